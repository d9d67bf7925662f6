/* Encodings of strings.
 *
 * Every encoding the interpreter knows has an index; the String's flags hold
 * it (string.h).  ASCII-8BIT, UTF-8 and US-ASCII are built in with the
 * indexes 0, 1 and 2.  Lookups by name ignore ASCII case; the first lookup of
 * a name not yet known reads enc/charsetlist, and a declared encoding's
 * definition is loaded on first use (so lookups may run the collector).
 * Nothing here runs script code; Encoding objects are made once per encoding.
 *
 * Every call here needs the interpreter lock, except the character
 * measures tagged "lock: any", which only call the record's functions.
 * Records and names returned belong to the interpreter and live as long as
 * the process.  A lookup that loads a module passes on what the module's
 * initialiser raises, LoadError excepted (the name is then unknown).
 */
#ifndef KESTRIN_ENCODING_H
#define KESTRIN_ENCODING_H

#include "kestrin/value.h"
#include "kestrin/onig.h"

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

typedef OnigEncodingType kx_encoding;

#define KX_ENCINDEX_ASCII_8BIT 0
#define KX_ENCINDEX_UTF_8 1
#define KX_ENCINDEX_US_ASCII 2

/* Registers a record under a name and writes its index into it; a record
 * already registered under another name is copied, so each keeps its index.
 * The record must live as long as the process.  [raises: NoMemoryError; gc: none; lock: held] */
int kx_enc_register(const char *name, OnigEncodingType *encoding);
/* Lookups that load on first use.  Block tag: [raises: what a module's
 * initialiser raises; gc: may run; lock: held; runs: the encoding module's Init] */
kx_encoding *kx_enc_find(const char *name);      /* NULL when unknown or not loadable */
int kx_enc_find_index(const char *name);         /* -1 when unknown; loads as kx_enc_find */
kx_encoding *kx_enc_from_index(int index);       /* NULL when out of range */

/* Declarations (enc/charsetlist): names defined on first use.  A declared
 * name's module is enc/<name in lower case, '-' as '_'> unless its
 * declaration names another source; a target not yet known is a forward
 * reference, resolved when it registers.  A name already known keeps the
 * source it has.  Block tag (declarations and kx_enc_set_base):
 * [raises: NoMemoryError; gc: none; lock: held] */
void kx_charsetlist_declare(const char *name);
/* Defined by entry_point of the module feature (one module, several encodings). */
void kx_charsetlist_declare_in(const char *name, const char *feature, const char *entry_point);
/* Defined with no module: ASCII-8BIT's byte structure under its own name. */
void kx_charsetlist_declare_single_byte(const char *name);
void kx_charsetlist_alias(const char *alias, const char *target);     /* another name of target */
void kx_charsetlist_replicate(const char *name, const char *target);  /* a copy of target's definition */
int kx_charsetlist_dummy(const char *name);      /* a name without a character definition; its index */
void kx_charsetlist_set_unicode(int index);      /* marks the encoding at index as Unicode */
void kx_enc_set_base(const char *name, const char *base);
/* Index reads and the built-in records.  Block tag: [raises: none; gc: none; lock: held] */
int kx_enc_to_index(kx_encoding *enc);
int kx_enc_get_index(VALUE obj);                 /* of a String, Symbol or Encoding; -1 if none */
kx_encoding *kx_enc_get(VALUE obj);
kx_encoding *kx_ascii8bit_encoding(void);
kx_encoding *kx_utf8_encoding(void);
kx_encoding *kx_usascii_encoding(void);
kx_encoding *kx_default_external(void);
kx_encoding *kx_default_internal(void);          /* NULL when unset */
int kx_enc_asciicompat(kx_encoding *enc);        /* min length 1 and not dummy */
const char *kx_enc_name(kx_encoding *enc);
/* Index writes; an index past the inline range is kept in a hidden ivar.
 * Block tag: [raises: RuntimeError when obj is frozen (the associate
 * forms), NoMemoryError; gc: none; lock: held] */
VALUE kx_enc_associate(VALUE obj, kx_encoding *enc);
VALUE kx_enc_associate_index(VALUE obj, int index);
void kx_enc_copy(VALUE dest, VALUE src);
void kx_enc_set_index(VALUE obj, int index);
/* The Encoding object, made on first use; nil for NULL.  [raises: NoMemoryError; gc: may run; lock: held] */
VALUE kx_enc_from_encoding(kx_encoding *enc);
/* From an Encoding or a name, loading as kx_enc_find.  [raises: ArgumentError
 * "unknown encoding name - X", TypeError, any; gc: may run; lock: held; runs: #to_str of a name] */
kx_encoding *kx_to_encoding(VALUE enc);
int kx_to_encoding_index(VALUE enc);
int kx_define_dummy_encoding(const char *name);  /* its index [raises: NoMemoryError; gc: none; lock: held] */
/* Character measures.  Block tag: [raises: none; gc: none; lock: any] */
int kx_enc_precise_mbclen(const char *p, const char *e, kx_encoding *enc);
int kx_enc_mbclen(const char *p, const char *e, kx_encoding *enc); /* at least 1 */
/* Checked forms.  [raises: ArgumentError "invalid codepoint 0xN in ENC" or
 * "invalid byte sequence in ENC"; gc: none; lock: held] */
int kx_enc_codelen(int code, kx_encoding *enc);
unsigned int kx_enc_codepoint(const char *p, const char *e, kx_encoding *enc);
/* Strings in an encoding.  Block tag: [raises: NoMemoryError, RuntimeError
 * when str is frozen; gc: may run; lock: held] */
VALUE kx_enc_str_new(const char *ptr, long len, kx_encoding *enc);
/* kx_sprintf with the result in enc.  [raises: any; gc: may run; lock: held; runs: #to_s, #inspect of "%li" arguments] */
VALUE kx_enc_sprintf(kx_encoding *enc, const char *fmt, ...);

#define ENCODING_GET(obj) kx_enc_get_index(obj)
#define ENCODING_SET(obj, i) kx_enc_set_index((obj), (i))
#define ENC_CODERANGE_CLEAR(obj) (KBASIC(obj)->flags &= ~KX_ENC_CODERANGE_MASK)

/* The encoding of the C library's LC_CTYPE locale (ASCII-8BIT when the
 * locale's codeset has no encoding here), and strings in it, for text that
 * goes to or comes from a terminal library.  [raises: NoMemoryError,
 * Encoding::UndefinedConversionError (export); gc: may run; lock: held] */
VALUE kx_locale_str_new(const char *ptr, long len);
VALUE kx_locale_str_new_cstr(const char *ptr);
VALUE kx_str_export_locale(VALUE str); /* str itself when already in the locale encoding or ASCII only */

KX_API_END
#ifdef __cplusplus
}
#endif

#endif

/* Strings and symbols.
 *
 * A String's bytes are always NUL-terminated after len.  A short String
 * may keep them inside its record, and a copy of a long one may read the
 * same buffer as the original until either is written; after kx_str_modify
 * (which every writer calls first) they are in a buffer of its own and
 * capa is the room for bytes, not counting the terminator.  The encoding index lives in the
 * flags word (KX_ENCODING_*); a String made from raw bytes is ASCII-8BIT.  Mutators raise RuntimeError "can't modify frozen
 * String" on a frozen String.  Calls that make objects may run the collector.
 *
 * Every call here needs the interpreter lock except the ones tagged "lock:
 * any" (the C printf forms and the character classes).  A pointer into a
 * String's bytes stays valid only until the next call that may modify or
 * collect it; it may be written only after kx_str_modify, kx_str_resize,
 * kx_str_modify_expand or kx_str_set_len on that String.  The "%li" and "%+li" directives of
 * the printf engine run the argument's to_s or inspect.
 */
#ifndef KESTRIN_STRING_H
#define KESTRIN_STRING_H

#include <stdarg.h>
#include "kestrin/value.h"
#include "kestrin/st.h"

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

typedef struct KString {
    KBasic basic;
    long len;
    char *ptr;
    long capa;
} KString;

#define KSTRING(obj) ((KString *)(obj))
#define KSTRING_PTR(str) (KSTRING(str)->ptr)
#define KSTRING_LEN(str) (KSTRING(str)->len)
#define KSTRING_END(str) (KSTRING(str)->ptr + KSTRING(str)->len)

/* Encoding index in the flags: bits 22 to 28; KX_ENCODING_INLINE_MAX
 * means the index is kept elsewhere. */
#define KX_ENCODING_SHIFT (KX_FL_USHIFT + 10)
#define KX_ENCODING_INLINE_MAX 127
#define KX_ENCODING_MASK (((VALUE)KX_ENCODING_INLINE_MAX) << KX_ENCODING_SHIFT)
#define KX_ENCODING_GET_INLINED(obj) ((int)((KBASIC(obj)->flags & KX_ENCODING_MASK) >> KX_ENCODING_SHIFT))
/* Code-range cache of a String (7bit, valid, broken), cleared by mutators. */
#define KX_ENC_CODERANGE_MASK (KX_FL_USER(8) | KX_FL_USER(9))

/* Construction: the bytes are copied.  Block tag, unless a line says
 * otherwise: [raises: NoMemoryError, ArgumentError "negative string size (or size too big)";
 * gc: may run; lock: held] */
VALUE kx_str_new(const char *ptr, long len);      /* ptr NULL: len writable bytes, zeroed */
VALUE kx_str_new_cstr(const char *ptr);
VALUE kx_usascii_str_new(const char *ptr, long len);
VALUE kx_usascii_str_new_cstr(const char *ptr);
VALUE kx_tainted_str_new(const char *ptr, long len);
VALUE kx_tainted_str_new_cstr(const char *ptr);
VALUE kx_external_str_new(const char *ptr, long len);  /* in the default external encoding */
VALUE kx_str_buf_new(long capa);                 /* empty, with unfilled room for capa bytes */
VALUE kx_str_tmp_new(long len);                  /* hidden (class 0) */
VALUE kx_str_dup(VALUE str);                     /* keeps the class word, 0 included */
VALUE kx_str_resurrect(VALUE str);               /* a visible String copy of a hidden one */
VALUE kx_str_new_frozen(VALUE str);              /* a frozen snapshot of str's bytes */
/* The interpreter's printf engine over C arguments.  Block tag: [raises:
 * any; gc: may run; lock: held; runs: #to_s, #inspect of "%li" arguments] */
VALUE kx_sprintf(const char *fmt, ...);
VALUE kx_vsprintf(const char *fmt, va_list ap);
VALUE kx_str_catf(VALUE str, const char *fmt, ...);   /* also raises RuntimeError when str is frozen */
/* C printf into buf, truncated to size, without the object directives;
 * the length the whole text needs.  [raises: none; gc: none; lock: any] */
int kestrin_snprintf(char *buf, size_t size, const char *fmt, ...);
int kestrin_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap);
/* Kernel#format.  [raises: ArgumentError "too few arguments", "malformed
 * format string - %X", TypeError, any; gc: may run; lock: held; runs: the
 * arguments' conversions (to_s, inspect, to_int, to_f, to_str)] */
VALUE kx_str_format(int argc, const VALUE *argv, VALUE fmt);
VALUE kx_f_sprintf(int argc, const VALUE *argv);              /* format first in argv; as kx_str_format */

/* Modification.  The mutators refuse a frozen String (RuntimeError "can't
 * modify frozen String") and, at safe level 4, an untainted one
 * (SecurityError); growing the buffer goes through kestrin_xrealloc.  Block
 * tag, unless a line says otherwise: [raises: RuntimeError, SecurityError,
 * NoMemoryError; gc: may run; lock: held] */
/* Code that writes through KSTRING_PTR calls kx_str_modify, kx_str_resize
 * or kx_str_set_len after its last write: they drop the cached code range. */
void kx_str_modify(VALUE str);
void kx_str_modify_expand(VALUE str, long expand); /* ensures room for expand more bytes */
void kx_str_set_len(VALUE str, long len);        /* len within capa, else ArgumentError "probable buffer overflow" */
VALUE kx_str_resize(VALUE str, long len);        /* grows or shrinks, keeps the bytes */
VALUE kx_str_cat(VALUE str, const char *ptr, long len);
VALUE kx_str_cat2(VALUE str, const char *ptr);
VALUE kx_str_cat_cstr(VALUE str, const char *ptr);
VALUE kx_str_buf_cat(VALUE str, const char *ptr, long len);
VALUE kx_str_buf_cat2(VALUE str, const char *ptr);
VALUE kx_str_buf_append(VALUE str, VALUE str2);
/* Bytes, taint and encoding compatibility.  [raises: as above, TypeError,
 * Encoding::CompatibilityError, any; gc: may run; lock: held; runs: #to_str of str2] */
VALUE kx_str_append(VALUE str, VALUE str2);
/* String#<<: a String (as kx_str_append) or a code point [raises: also RangeError "N out of char range"] */
VALUE kx_str_concat(VALUE str, VALUE obj);
/* New Strings.  [raises: TypeError, Encoding::CompatibilityError, ArgumentError, any;
 * gc: may run; lock: held; runs: #to_str of b, #to_int of times] */
VALUE kx_str_plus(VALUE a, VALUE b);
/* By character index.  [raises: as the mutators, IndexError, TypeError, any;
 * gc: may run; lock: held; runs: #to_str of val] */
VALUE kx_str_freeze(VALUE str);                  /* [raises: none; gc: none; lock: held] */

/* Access and comparison. */
/* Copies of a part.  Block tag: [raises: NoMemoryError; gc: may run; lock: held] */
VALUE kx_str_subseq(VALUE str, long beg, long len);   /* by byte */
VALUE kx_str_substr(VALUE str, long beg, long len);   /* by character; nil when out of range */
VALUE kx_str_inspect(VALUE str);                 /* quoted, escaped as String#inspect */
VALUE kx_str_dump(VALUE str);                    /* quoted, every non-ASCII byte escaped */
/* Reads of str's own bytes.  Block tag: [raises: none; gc: none; lock: held] */
VALUE kx_str_length(VALUE str);                  /* characters, as an Integer */
int kx_str_cmp(VALUE a, VALUE b);                /* -1, 0, 1 */
st_index_t kx_str_hash(VALUE str);
size_t kx_str_memsize(VALUE str);
/* Plain memory.  Block tag: [raises: none; gc: none; lock: any] */
st_index_t kx_memhash(const void *ptr, long len);
int kx_memcicmp(const void *a, const void *b, long len);
/* Qtrue or Qfalse; a non-String b that has to_str is asked b == a.
 * [raises: any; gc: may run; lock: held; runs: respond_to?, #== of b] */
VALUE kx_str_equal(VALUE a, VALUE b);
/* The Symbol.  [raises: SecurityError for a tainted String at level >= 1; gc: none; lock: held] */
VALUE kx_str_intern(VALUE str);
/* obj.to_str, checked.  [raises: TypeError, any; gc: may run; lock: held; runs: #to_str] */
VALUE kx_str_to_str(VALUE obj);

/* Conversion.  kx_string_value converts *ptr in place with to_str; the
 * pointer forms point into the String's buffer.  Block tag: [raises:
 * TypeError "can't convert X into String", any; gc: may run;
 * lock: held; runs: #to_str] */
VALUE kx_string_value(volatile VALUE *ptr);
char *kx_string_value_ptr(volatile VALUE *ptr);
char *kx_string_value_cstr(volatile VALUE *ptr);     /* also ArgumentError "string contains null byte" */
VALUE kx_check_string_type(VALUE obj);               /* a String, or nil when obj has no to_str */
#define StringValue(v) kx_string_value(&(v))
#define StringValuePtr(v) kx_string_value_ptr(&(v))
#define StringValueCStr(v) kx_string_value_cstr(&(v))
#define SafeStringValue(v) \
    do { StringValue(v); kx_check_safe_obj(v); } while (0)

/* ASCII character classes, independent of the C locale.  Block tag:
 * [raises: none; gc: none; lock: any] */
int kx_isspace(int c);
int kx_isdigit(int c);
int kx_isupper(int c);
int kx_islower(int c);
int kx_isprint(int c);
int kx_tolower(int c);
int kx_toupper(int c);

KX_API_END
#ifdef __cplusplus
}
#endif

#endif

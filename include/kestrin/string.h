/* Strings and symbols.
 *
 * A String keeps its bytes in a separate buffer, always NUL-terminated
 * after len; capa is the room for bytes, not counting the terminator.  The
 * encoding index lives in the flags word (KX_ENCODING_*); a String made from
 * raw bytes is ASCII-8BIT.  Mutators raise RuntimeError "can't modify frozen
 * String" on a frozen String.  Calls that make objects may run the collector.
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

/* Construction. */
VALUE kx_str_new(const char *ptr, long len);      /* ptr NULL: len writable bytes, zeroed */
VALUE kx_str_new_cstr(const char *ptr);
VALUE kx_str_new_static(const char *ptr, long len);
VALUE kx_usascii_str_new(const char *ptr, long len);
VALUE kx_usascii_str_new_cstr(const char *ptr);
VALUE kx_utf8_str_new(const char *ptr, long len);
VALUE kx_utf8_str_new_cstr(const char *ptr);
VALUE kx_tainted_str_new(const char *ptr, long len);
VALUE kx_tainted_str_new_cstr(const char *ptr);
VALUE kx_external_str_new(const char *ptr, long len);  /* in the default external encoding */
VALUE kx_str_buf_new(long capa);                 /* empty, with room for capa bytes */
VALUE kx_str_buf_new_cstr(const char *ptr);
VALUE kx_str_tmp_new(long len);                  /* hidden (class 0) */
VALUE kx_str_dup(VALUE str);                     /* keeps the class word, 0 included */
VALUE kx_str_resurrect(VALUE str);               /* a visible String copy of a hidden one */
VALUE kx_str_new_frozen(VALUE str);              /* a frozen snapshot of str's bytes */
VALUE kx_str_new_shared(VALUE str);
VALUE kx_str_new_with_class(VALUE obj, const char *ptr, long len);
VALUE kx_sprintf(const char *fmt, ...);          /* the interpreter's printf engine */
VALUE kx_vsprintf(const char *fmt, va_list ap);
VALUE kx_str_catf(VALUE str, const char *fmt, ...);
VALUE kx_str_vcatf(VALUE str, const char *fmt, va_list ap);
int kestrin_snprintf(char *buf, size_t size, const char *fmt, ...);
int kestrin_vsnprintf(char *buf, size_t size, const char *fmt, va_list ap);
VALUE kx_str_format(int argc, const VALUE *argv, VALUE fmt);   /* Kernel#format */
VALUE kx_f_sprintf(int argc, const VALUE *argv);              /* format first in argv */

/* Modification. */
void kx_str_modify(VALUE str);                   /* [raises: frozen] */
void kx_str_modify_expand(VALUE str, long expand); /* ensures room for expand more bytes */
void kx_str_set_len(VALUE str, long len);        /* len within capa */
VALUE kx_str_resize(VALUE str, long len);        /* grows or shrinks, keeps the bytes */
VALUE kx_str_cat(VALUE str, const char *ptr, long len);
VALUE kx_str_cat2(VALUE str, const char *ptr);
VALUE kx_str_cat_cstr(VALUE str, const char *ptr);
VALUE kx_str_buf_cat(VALUE str, const char *ptr, long len);
VALUE kx_str_buf_cat2(VALUE str, const char *ptr);
VALUE kx_str_buf_append(VALUE str, VALUE str2);
VALUE kx_str_append(VALUE str, VALUE str2);      /* bytes, taint and encoding compatibility */
VALUE kx_str_concat(VALUE str, VALUE obj);       /* String#<<: a String or a code point */
VALUE kx_str_plus(VALUE a, VALUE b);
VALUE kx_str_times(VALUE str, VALUE times);
VALUE kx_str_update(VALUE str, long beg, long len, VALUE val);  /* by character index */
VALUE kx_str_freeze(VALUE str);
void kx_str_free(VALUE str);                     /* drops the buffer of a String no one holds */
void kx_str_associate(VALUE str, VALUE add);

/* Access and comparison. */
VALUE kx_str_subseq(VALUE str, long beg, long len);   /* by byte */
VALUE kx_str_substr(VALUE str, long beg, long len);   /* by character; nil when out of range */
long kx_str_strlen(VALUE str);                   /* characters */
VALUE kx_str_length(VALUE str);                  /* characters, as an Integer */
int kx_str_cmp(VALUE a, VALUE b);                /* -1, 0, 1 */
VALUE kx_str_equal(VALUE a, VALUE b);            /* Qtrue or Qfalse */
st_index_t kx_str_hash(VALUE str);
st_index_t kx_memhash(const void *ptr, long len);
int kx_memcicmp(const void *a, const void *b, long len);
VALUE kx_str_intern(VALUE str);                  /* the Symbol */
VALUE kx_str_inspect(VALUE str);                 /* quoted, escaped as String#inspect */
VALUE kx_str_dump(VALUE str);                    /* quoted, every non-ASCII byte escaped */
VALUE kx_str_to_str(VALUE obj);
VALUE kx_str_split(VALUE str, const char *sep);
size_t kx_str_memsize(VALUE str);

/* Conversion.  kx_string_value converts *ptr in place with to_str. */
VALUE kx_string_value(volatile VALUE *ptr);          /* [raises: TypeError] */
char *kx_string_value_ptr(volatile VALUE *ptr);
char *kx_string_value_cstr(volatile VALUE *ptr);     /* [raises: ArgumentError "string contains null byte"] */
VALUE kx_check_string_type(VALUE obj);               /* a String, or nil when obj has no to_str */
#define StringValue(v) kx_string_value(&(v))
#define StringValuePtr(v) kx_string_value_ptr(&(v))
#define StringValueCStr(v) kx_string_value_cstr(&(v))
#define SafeStringValue(v) \
    do { StringValue(v); kx_check_safe_obj(v); } while (0)

/* ASCII character classes, independent of the C locale. */
int kx_isspace(int c);
int kx_isdigit(int c);
int kx_isalpha(int c);
int kx_isalnum(int c);
int kx_isupper(int c);
int kx_islower(int c);
int kx_isprint(int c);
int kx_isxdigit(int c);
int kx_tolower(int c);
int kx_toupper(int c);

KX_API_END
#ifdef __cplusplus
}
#endif

#endif

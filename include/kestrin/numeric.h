/* Integers, floats, rationals and complex numbers.
 *
 * An integer that fits the small-integer range is always a Fixnum; any
 * other is a Bignum (T_BIGNUM, 32-bit digits, see object.h).  Conversions
 * to C types check the range and raise RangeError "integer N too big to
 * convert to `int'" (or "too small"); TypeError for non-numeric values
 * ("no implicit conversion from nil to integer", "can't convert X into
 * Integer").  Calls that make objects may run the collector.
 *
 * Every call here needs the interpreter lock, except the plain text
 * scanners tagged "lock: any".  Conversions of objects that are not
 * numbers call their to_int, to_f or coerce, and so may raise anything.
 */
#ifndef KESTRIN_NUMERIC_H
#define KESTRIN_NUMERIC_H

#include <limits.h>

#include "kestrin/value.h"

#ifdef __cplusplus
extern "C" {
#endif
KX_API_BEGIN

/* C integers to Integers: a Bignum only when the value does not fit.
 * Block tag: [raises: NoMemoryError; gc: may run; lock: held] */
VALUE kx_int2inum(intptr_t n);
VALUE kx_uint2inum(uintptr_t n);
VALUE kx_ll2inum(long long n);
VALUE kx_ull2inum(unsigned long long n);
VALUE kx_ulong2num_inline(unsigned long n); /* [raises: NoMemoryError; gc: may run; lock: held] */
#define LONG2NUM(n) kx_int2inum((intptr_t)(n))
#define ULONG2NUM(n) kx_uint2inum((uintptr_t)(n))
#define INT2NUM(n) kx_int2inum((intptr_t)(n))
#define UINT2NUM(n) kx_uint2inum((uintptr_t)(n))
#define LL2NUM(n) kx_ll2inum((long long)(n))
#define ULL2NUM(n) kx_ull2inum((unsigned long long)(n))
#define SIZET2NUM(n) kx_uint2inum((uintptr_t)(n))
#define SSIZET2NUM(n) kx_int2inum((intptr_t)(n))
#define OFFT2NUM(n) kx_ll2inum((long long)(n))
#define UIDT2NUM(n) kx_uint2inum((uintptr_t)(n))
#define GIDT2NUM(n) kx_uint2inum((uintptr_t)(n))
#define PIDT2NUM(n) kx_int2inum((intptr_t)(n))

/* Integers (and Floats, truncated) to C integers; other objects through
 * to_int.  Block tag: [raises: RangeError, TypeError "no implicit conversion
 * from nil to integer", any; gc: may run; lock: held; runs: #to_int] */
long kx_num2long(VALUE val);
unsigned long kx_num2ulong(VALUE val);   /* negative values wrap, as the interpreter allows */
long kx_num2int(VALUE val);              /* range of int */
unsigned long kx_num2uint(VALUE val);
long kx_fix2int(VALUE val);
short kx_num2short(VALUE val);
unsigned short kx_num2ushort(VALUE val);
long long kx_num2ll(VALUE val);
unsigned long long kx_num2ull(VALUE val);
/* [raises: TypeError for nil, true, false, Strings, any; gc: may run; lock: held; runs: #to_f] */
double kx_num2dbl(VALUE val);
/* Inline forms of the conversions above.  Block tag: [raises: RangeError,
 * TypeError, any; gc: may run; lock: held; runs: #to_int] */
long kx_num2long_inline(VALUE val);
unsigned long kx_num2ulong_inline(VALUE val);  /* as kx_num2ulong */
long long kx_num2ll_inline(VALUE val);         /* as kx_num2ll */
char kx_num2char_inline(VALUE val);      /* first byte of a non-empty String, else the low byte of the integer */
#define NUM2LONG(x) (FIXNUM_P(x) ? FIX2LONG(x) : kx_num2long(x))
#define NUM2ULONG(x) kx_num2ulong(x)
/* A Fixnum in the range of int is answered without a call. */
static inline int kx_num2int_fixnum_first(VALUE x) {
    if (FIXNUM_P(x) && FIX2LONG(x) >= INT_MIN && FIX2LONG(x) <= INT_MAX) return (int)FIX2LONG(x);
    return (int)kx_num2int(x);
}
#define NUM2INT(x) kx_num2int_fixnum_first(x)
#define NUM2UINT(x) ((unsigned int)kx_num2uint(x))
#define FIX2INT(x) ((int)kx_fix2int(x))
#define NUM2SHORT(x) kx_num2short(x)
#define NUM2USHORT(x) kx_num2ushort(x)
#define NUM2LL(x) kx_num2ll(x)
#define NUM2ULL(x) kx_num2ull(x)
#define NUM2SIZET(x) ((size_t)kx_num2ulong(x))
#define NUM2SSIZET(x) ((ssize_t)kx_num2long(x))
#define NUM2DBL(x) kx_num2dbl(x)
#define NUM2OFFT(x) ((off_t)kx_num2ll(x))
#define NUM2UIDT(x) ((uid_t)kx_num2ulong(x))
#define NUM2GIDT(x) ((gid_t)kx_num2ulong(x))
#define NUM2PIDT(x) ((pid_t)kx_num2long(x))

/* Conversions of scripts' values.  Block tag: [raises: TypeError, ArgumentError,
 * any; gc: may run; lock: held; runs: the conversion named] */
VALUE kx_to_int(VALUE val);              /* to_int */
VALUE kx_check_to_integer(VALUE val, const char *method); /* the Integer method gives, or nil */
VALUE kx_Integer(VALUE val);             /* Kernel#Integer: to_int, then to_i */
/* Coercion.  Block tag: [raises: TypeError "X can't be coerced into Y", any;
 * gc: may run; lock: held; runs: #coerce of y, the operator] */
VALUE kx_num_coerce_bin(VALUE x, VALUE y, ID op);   /* y.coerce(x), then the operator */
VALUE kx_num_coerce_cmp(VALUE x, VALUE y, ID op);   /* the same; nil when coercion fails */
VALUE kx_num_coerce_relop(VALUE x, VALUE y, ID op); /* also ArgumentError "comparison of X with Y failed" */

/* Text to Integer: optional sign, "0x", "0b", "0o", "0" prefixes (base 0 or
 * matching base), underscores between digits.  With badcheck, trailing
 * garbage raises ArgumentError "invalid value for Integer(): \"TEXT\"".
 * Block tag: [raises: ArgumentError, TypeError, any (the VALUE forms run
 * #to_str); gc: may run; lock: held] */
VALUE kx_cstr_to_inum(const char *str, int base, int badcheck);
VALUE kx_cstr2inum(const char *str, int base);
VALUE kx_str_to_inum(VALUE str, int base, int badcheck);
double kx_cstr_to_dbl(const char *str, int badcheck);
/* Plain text scanners; errno ERANGE on overflow.  Block tag:
 * [raises: none; gc: none; lock: any] */
unsigned long kestrin_strtoul(const char *str, char **endptr, int base);
double kestrin_strtod(const char *str, char **endptr);   /* errno ERANGE on overflow */
unsigned long kestrin_scan_oct(const char *start, size_t len, size_t *retlen);
unsigned long kestrin_scan_hex(const char *start, size_t len, size_t *retlen);

/* Bignums. */
VALUE kx_big2str(VALUE x, int base);     /* [raises: ArgumentError "invalid radix N"; gc: may run; lock: held] */
/* To C types.  Block tag: [raises: RangeError "bignum too big to convert
 * into `long'"; gc: none; lock: held] */
unsigned long kx_big2ulong(VALUE x);

/* Floats. */
VALUE kx_float_new(double d);           /* [raises: NoMemoryError; gc: may run; lock: held] */
#define DBL2NUM(d) kx_float_new(d)
#define KFLOAT_VALUE_OF(v) kx_num2dbl(v)
double kx_float_value(VALUE flt);       /* the double of a Float (flt must be one) [raises: none; gc: none; lock: held] */
/* The text of Float#to_s ("1.0", "1.0e+20", "Infinity", "-Infinity",
 * "NaN") written to buf, which has room for KX_FLO_TEXT_MAX bytes; answers
 * its length (no NUL is written).  [raises: none; gc: none; lock: any] */
#define KX_FLO_TEXT_MAX 32
int kx_flo_text(double d, char *buf);

/* Rationals: numerator and denominator are Integers, always reduced, the
 * denominator positive; n/1 stays a Rational.  Modules may read the fields. */
typedef struct KRational {
    KBasic basic;
    VALUE num;
    VALUE den;
} KRational;
#define KRATIONAL(obj) ((KRational *)(obj))
/* Complex numbers: each part an Integer, Float or Rational. */
typedef struct KComplex {
    KBasic basic;
    VALUE real;
    VALUE imag;
} KComplex;
#define KCOMPLEX(obj) ((KComplex *)(obj))
/* The parts as given, not reduced (num, den: Integers, den nonzero).
 * [raises: NoMemoryError; gc: may run; lock: held] */
VALUE kx_rational_raw(VALUE num, VALUE den);
/* Reduced, the denominator made positive; never an Integer.
 * [raises: ZeroDivisionError "divided by 0", TypeError for non-Integers; gc: may run; lock: held] */
VALUE kx_rational_new(VALUE num, VALUE den);
#define kx_rational_raw1(x) kx_rational_raw((x), INT2FIX(1))
#define kx_rational_new1(x) kx_rational_new((x), INT2FIX(1))
/* Kernel#Rational(num, den): Integers, Floats (exactly), Strings and Rationals;
 * den may be Qundef for the one-argument form.  [raises: ZeroDivisionError,
 * ArgumentError "invalid value for convert(): \"TEXT\"", TypeError "can't
 * convert X into Rational"; gc: may run; lock: held] */
VALUE kx_Rational(VALUE num, VALUE den);

KX_API_END
#ifdef __cplusplus
}
#endif

#endif

// Shared by the numeric files (numeric.cc, bignum.cc, float.cc, strtonum.cc):
// the GMP bridge, the integer operators both Fixnum and Bignum answer, and the
// coercion and error helpers every operator falls back on.
#ifndef KESTRIN_HOST_NUMERIC_NUMERIC_INTERNAL_H
#define KESTRIN_HOST_NUMERIC_NUMERIC_INTERNAL_H

#include <gmp.h>

#include <string>

#include "internal.h"

namespace kx KX_HIDDEN {

// ---- The GMP bridge (bignum.cc) ------------------------------------------------
// An mpz that frees itself, so a raise between two GMP calls leaks nothing.
struct Mpz {
    mpz_t z;
    Mpz() { mpz_init(z); }
    explicit Mpz(VALUE integer);  // Fixnum or Bignum
    ~Mpz() { mpz_clear(z); }
    Mpz(const Mpz &) = delete;
    Mpz &operator=(const Mpz &) = delete;
};
// An mpq that frees itself, likewise.
struct Mpq {
    mpq_t q;
    Mpq() { mpq_init(q); }
    ~Mpq() { mpq_clear(q); }
    Mpq(const Mpq &) = delete;
    Mpq &operator=(const Mpq &) = delete;
};
void int_to_mpz(VALUE x, mpz_t out);      // x: Fixnum or Bignum
VALUE mpz_to_int(const mpz_t z);          // a Fixnum when it fits, else a trimmed Bignum

inline bool bignum_p(VALUE v) { return !SPECIAL_CONST_P(v) && BUILTIN_TYPE(v) == T_BIGNUM; }
inline bool float_p(VALUE v) { return !SPECIAL_CONST_P(v) && BUILTIN_TYPE(v) == T_FLOAT; }
inline bool integer_p(VALUE v) { return FIXNUM_P(v) || bignum_p(v); }
int int_sign(VALUE x);                    // -1, 0, 1
double int_to_dbl(VALUE x);               // correctly rounded; +-Infinity beyond the range
// -1, 0, 1 comparing an Integer with a double; 2 when d is NaN.
int int_cmp_dbl(VALUE x, double d);
// The Integer nearest below, above or at d, or truncated.  [raises: FloatDomainError]
VALUE dbl_to_int(double d);

// Integer operators, receivers Fixnum or Bignum (bignum.cc).  Each takes any
// operand: Integers exactly, Floats in floating point, others by coercion.
VALUE int_plus(VALUE x, VALUE y);
VALUE int_minus(VALUE x, VALUE y);
VALUE int_mul(VALUE x, VALUE y);
VALUE int_div(VALUE x, VALUE y);          // floor division
VALUE int_modulo(VALUE x, VALUE y);       // floor modulo
VALUE int_pow(VALUE x, VALUE y);
VALUE int_cmp(VALUE x, VALUE y);
VALUE int_and(VALUE x, VALUE y);
VALUE int_or(VALUE x, VALUE y);
VALUE int_xor(VALUE x, VALUE y);
VALUE int_lshift(VALUE x, VALUE y);
VALUE int_rshift(VALUE x, VALUE y);
VALUE int_to_s(VALUE x, int base);        // [raises: ArgumentError "invalid radix N"]
// x / y of two Integers rounded once, however large they are: the exact
// quotient scaled to 64 bits, a sticky bit standing for the remainder.
double int_quotient_dbl(VALUE x, VALUE y);
// Defines the operators on Fixnum or Bignum.
void define_integer_operators(VALUE klass);
// Integer#pow with an optional modulus (modular_power.cc).
void define_integer_pow();

// ---- Floats (float.cc) ---------------------------------------------------------
inline double flo_value(VALUE f) { return KFLOAT_VALUE(f); }
std::string dbl_to_text(double d);        // Float#to_s
// Floor division and modulo of doubles, as Float#divmod defines them.
void flo_divmod(double x, double y, double *div, double *mod);
// Whether d has no decimal digit left to round at 10**-ndigits.
bool digits_past_precision(double d, long ndigits);
// Float#round with a digit count: a Float for n > 0, an Integer otherwise.
VALUE flo_round_digits(double d, long ndigits);
// Integer#round with a negative digit count (halves away from zero).
VALUE int_round_digits(VALUE x, long ndigits);

// ---- Rationals (rational.cc) ----------------------------------------------------
inline bool rational_p(VALUE v) { return !SPECIAL_CONST_P(v) && BUILTIN_TYPE(v) == T_RATIONAL; }
inline bool complex_p(VALUE v) { return !SPECIAL_CONST_P(v) && BUILTIN_TYPE(v) == T_COMPLEX; }
// Integer#quo: an exact Rational for an Integer divisor.
VALUE int_quo(VALUE x, VALUE y);
// The exact value of a finite double.  [raises: FloatDomainError for NaN and infinities]
VALUE dbl_to_rational(double d);
// Integers and Rationals as GMP rationals; false for any other value.
bool exact_to_mpq(VALUE v, mpq_t out);
// A reduced rational as a Rational, or as an Integer when canonicalisation
// is on and the denominator is 1.
VALUE mpq_to_number(const mpq_t q);

// ---- Coercion and errors (numeric.cc) ------------------------------------------
[[noreturn]] void coerce_failed(VALUE x, VALUE y);
[[noreturn]] void cmp_failed(VALUE x, VALUE y);
// x == y for an operand that is no number: y == x, as the language asks.
VALUE num_equal_other(VALUE x, VALUE y);
inline VALUE bool_value(bool b) { return b ? Qtrue : Qfalse; }

// ---- Comparison operators, shared by Integer and Float -----------------------
// A comparison of two numbers gives -1, 0, 1 or one of these.
constexpr int kUnordered = 2;  // a NaN took part
constexpr int kForeign = 3;    // the operand is no Integer or Float: coerce it
template <int (*Compare)(VALUE, VALUE)>
struct ComparisonOps {
    static VALUE cmp(VALUE x, VALUE y) {
        int c = Compare(x, y);
        if (c == kForeign) return kx_num_coerce_cmp(x, y, kx_intern("<=>"));
        return c == kUnordered ? Qnil : LONG2FIX(c);
    }
    static VALUE eq(VALUE x, VALUE y) {
        int c = Compare(x, y);
        return c == kForeign ? num_equal_other(x, y) : bool_value(c == 0);
    }
    static VALUE relop(VALUE x, VALUE y, const char *op, bool (*holds)(int)) {
        int c = Compare(x, y);
        if (c == kForeign) return kx_num_coerce_relop(x, y, kx_intern(op));
        return bool_value(c != kUnordered && holds(c));
    }
    static VALUE lt(VALUE x, VALUE y) { return relop(x, y, "<", [](int c) { return c < 0; }); }
    static VALUE le(VALUE x, VALUE y) { return relop(x, y, "<=", [](int c) { return c <= 0; }); }
    static VALUE gt(VALUE x, VALUE y) { return relop(x, y, ">", [](int c) { return c > 0; }); }
    static VALUE ge(VALUE x, VALUE y) { return relop(x, y, ">=", [](int c) { return c >= 0; }); }
    static void define(VALUE klass) {
        static const kx_method_def comparison_methods[] = {
            {"<=>", KX_METHOD_FUNC(cmp), 1},
            {"==", KX_METHOD_FUNC(eq), 1},
            {"===", KX_METHOD_FUNC(eq), 1},
            {"<", KX_METHOD_FUNC(lt), 1},
            {"<=", KX_METHOD_FUNC(le), 1},
            {">", KX_METHOD_FUNC(gt), 1},
            {">=", KX_METHOD_FUNC(ge), 1},
        };
        kx_define_methods(klass, comparison_methods, std::size(comparison_methods));
    }
};
// The digit count argument of round: 0 when absent.
long digits_arg(int argc, const VALUE *argv);

// ---- Text (strtonum.cc) --------------------------------------------------------
// The invalid-text error: ArgumentError "invalid value for WHAT: \"TEXT\"".
[[noreturn]] void invalid_number_text(const char *what, const char *ptr, long len);

// Numeric#step (step.cc).
void define_numeric_step();

// Complex from text (complex_text.cc): the whole of str as Kernel#Complex
// reads it.
// [raises: ArgumentError "invalid value for convert(): \"TEXT\"", ZeroDivisionError]
VALUE str_to_complex_strict(VALUE str);

}  // namespace kx

#endif

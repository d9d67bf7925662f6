// Rational: exact fractions of Integers on GMP rationals, their arithmetic
// with Integers (exact) and Floats (in floating point), rounding, text, and
// the Kernel#Rational conversion.
#include <climits>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>

#include "collections/hash_code.h"
#include "kestrin/internal/concat.h"
#include "numeric/numeric_internal.h"

namespace kx {

namespace {

// Arithmetic tries machine words first, then Floats in doubles, then GMP, and hands foreign
// operands to coercion. Results are stored as a numerator and denominator that the rest of the
// code takes to be in lowest terms with a positive denominator, so whatever builds a value must
// reduce it beforehand. Text, doubles and C callers' parts enter through conversions that do this.
// The flag below is shared by everything here: it changes what mpq_to_number and small_result
// return, while mpq_to_rational and rational_of ignore it and give a Rational even for n/1.
bool canonicalize = false;  // n/1 results become Integers

// Starts at 0/1, a valid value, so an allocated object can be read before marshal_load fills in
// its parts.
VALUE rational_alloc(VALUE klass) {
    VALUE r = newobj(klass, T_RATIONAL);
    KRATIONAL(r)->num = LONG2FIX(0);
    KRATIONAL(r)->den = LONG2FIX(1);
    return r;
}

// Stores the parts unchecked and unreduced. Callers must pass Integers in lowest terms with den >
// 0.
VALUE rational_of(VALUE num, VALUE den) {
    VALUE r = rational_alloc(kx_cRational);
    KRATIONAL(r)->num = num;
    KRATIONAL(r)->den = den;
    return r;
}

// Needs q in canonical form, because the parts are copied as they stand. The result is a Rational
// whatever canonicalize says.
VALUE mpq_to_rational(const mpq_t q) {
    VALUE num = mpz_to_int(mpq_numref(q));
    VALUE den = mpz_to_int(mpq_denref(q));
    return rational_of(num, den);
}

// Skips mpq_canonicalize, relying on the stored parts being reduced already. GMP's mpq functions
// require canonical operands.
void rat_to_mpq(VALUE r, mpq_t out) {
    int_to_mpz(KRATIONAL(r)->num, mpq_numref(out));
    int_to_mpz(KRATIONAL(r)->den, mpq_denref(out));
}

double rat_to_dbl(VALUE r) {
    VALUE num = KRATIONAL(r)->num, den = KRATIONAL(r)->den;
    // A whole Fixnum value needs just the one rounding of the cast.
    if (FIXNUM_P(num) && den == LONG2FIX(1)) return (double)FIX2LONG(num);
    if (int_sign(num) == 0) return 0.0;
    // Converting both parts to double and dividing would round up to three times, and two huge
    // parts would give Infinity / Infinity, a NaN.
    return int_quotient_dbl(num, den);
}

VALUE coerce(VALUE x, VALUE y, const char *op) { return kx_num_coerce_bin(x, y, kx_intern(op)); }
// The operands Rational's operators take without coercion.
bool real_operand(VALUE y) { return float_p(y) || integer_p(y) || rational_p(y); }

enum class Op { Add, Sub, Mul, Div };

// The reduced n/d as a result.
VALUE small_result(long n, long d) {
    // Needs d > 0 and neither argument LONG_MIN, which small_arith checks. For 6/4 the gcd is 2
    // and the result 3/2; for n = 0 the gcd is d, which gives 0/1.
    long g = std::gcd(n, d);
    n /= g, d /= g;
    if (canonicalize && d == 1) return LONG2NUM(n);
    // The parts fit a long but may lie outside the Fixnum range, hence LONG2NUM and not LONG2FIX.
    return rational_of(LONG2NUM(n), LONG2NUM(d));
}

// x op y in machine words when every part is a Fixnum and nothing
// overflows, which is most arithmetic on everyday fractions.
bool small_arith(VALUE x, VALUE y, Op op, VALUE *out) {
    // On false *out is untouched and arith takes a slower path, so false means "not here" and is
    // no error. A zero divisor does raise from here.
    VALUE xn = KRATIONAL(x)->num, xd = KRATIONAL(x)->den, yn, yd;
    // An Integer y counts as y/1. A Bignum fails both this test and the next, and so leaves for
    // the GMP path.
    if (FIXNUM_P(y)) yn = y, yd = LONG2FIX(1);
    else if (rational_p(y)) yn = KRATIONAL(y)->num, yd = KRATIONAL(y)->den;
    else return false;
    if (!FIXNUM_P(xn) || !FIXNUM_P(xd) || !FIXNUM_P(yn) || !FIXNUM_P(yd)) return false;
    long a = FIX2LONG(xn), b = FIX2LONG(xd), c = FIX2LONG(yn), d = FIX2LONG(yd), n, dn, t;
    bool overflow = false;
    switch (op) {
    case Op::Add:
    case Op::Sub:
        // Cross-multiplies: 1/2 + 1/3 gives n = 1*3, t = 1*2, then n = 5 and dn = 6. The chain
        // stops at the first overflow and may leave dn unset, so the test after the switch must
        // look at overflow first.
        overflow = __builtin_mul_overflow(a, d, &n) || __builtin_mul_overflow(c, b, &t) ||
                   (op == Op::Add ? __builtin_add_overflow(n, t, &n) : __builtin_sub_overflow(n, t, &n)) ||
                   __builtin_mul_overflow(b, d, &dn);
        break;
    case Op::Mul:
        overflow = __builtin_mul_overflow(a, c, &n) || __builtin_mul_overflow(b, d, &dn);
        break;
    case Op::Div:
        // Must come before the products: a zero c would make dn zero, and small_result would build
        // a fraction over 0.
        if (c == 0) kx_num_zerodiv();
        overflow = __builtin_mul_overflow(a, d, &n) || __builtin_mul_overflow(b, c, &dn);
        break;
    }
    // LONG_MIN has no negation, which the sign change and gcd may need.
    if (overflow || n == LONG_MIN || dn == LONG_MIN) return false;
    // Only division can make dn negative, through a negative c: 1/2 divided by -1/3 gives 3/-2,
    // turned here into -3/2. The sign belongs on the numerator.
    if (dn < 0) n = -n, dn = -dn;
    *out = small_result(n, dn);
    return true;
}

// x op y for a Rational x: exact for Integers and Rationals, floating point
// for Floats, coercion for anything else.
VALUE arith(VALUE x, VALUE y, Op op, const char *name) {
    VALUE small;
    // Floats and foreign operands drop out of small_arith on its type test, so trying it first
    // changes no result for them.
    if (small_arith(x, y, op, &small)) return small;
    if (float_p(y)) {
        // The Rational is rounded to a double before the operation, so dividing by 0.0 gives an
        // infinity or NaN where an exact zero raises.
        double a = rat_to_dbl(x), b = flo_value(y);
        switch (op) {
        case Op::Add: return DBL2NUM(a + b);
        case Op::Sub: return DBL2NUM(a - b);
        case Op::Mul: return DBL2NUM(a * b);
        case Op::Div: return DBL2NUM(a / b);
        }
    }
    Mpq a, b;
    // exact_to_mpq refuses whatever is neither Integer nor Rational. Floats have already returned
    // above, so only foreign operands reach coercion.
    if (!exact_to_mpq(y, b.q)) return coerce(x, y, name);
    rat_to_mpq(x, a.q);
    switch (op) {
    case Op::Add: mpq_add(a.q, a.q, b.q); break;
    case Op::Sub: mpq_sub(a.q, a.q, b.q); break;
    case Op::Mul: mpq_mul(a.q, a.q, b.q); break;
    case Op::Div:
        // GMP traps on division by zero, so the language's error has to be raised before mpq_div.
        if (mpq_sgn(b.q) == 0) kx_num_zerodiv();
        mpq_div(a.q, a.q, b.q);
        break;
    }
    // No canonicalize call is needed, since GMP's mpq operations give canonical results for
    // canonical operands.
    return mpq_to_number(a.q);
}

VALUE rat_plus(VALUE x, VALUE y) { return arith(x, y, Op::Add, "+"); }
VALUE rat_minus(VALUE x, VALUE y) { return arith(x, y, Op::Sub, "-"); }
VALUE rat_mul(VALUE x, VALUE y) { return arith(x, y, Op::Mul, "*"); }
VALUE rat_div(VALUE x, VALUE y) { return arith(x, y, Op::Div, "/"); }
VALUE rat_fdiv(VALUE x, VALUE y) {
    // Divides two doubles even when y is exact, so a zero y gives an infinity or NaN and raises
    // nothing.
    if (real_operand(y)) return DBL2NUM(rat_to_dbl(x) / kx_num2dbl(y));
    return coerce(x, y, "fdiv");
}

// The modes differ on negatives and halves: -7/2 goes to -4 under Floor, to -3 under Ceil and
// Truncate, and to -4 under HalfUp.
enum class Rounding { Floor, Ceil, Truncate, HalfUp };

// The Integer that q rounds to.
VALUE round_mpq(const mpq_t q, Rounding mode) {
    Mpz r;
    switch (mode) {
    case Rounding::Floor: mpz_fdiv_q(r.z, mpq_numref(q), mpq_denref(q)); break;
    case Rounding::Ceil: mpz_cdiv_q(r.z, mpq_numref(q), mpq_denref(q)); break;
    case Rounding::Truncate: mpz_tdiv_q(r.z, mpq_numref(q), mpq_denref(q)); break;
    case Rounding::HalfUp: {
        // Halves away from zero: floor((2|n| + d) / 2d), then the sign.
        Mpz n, d;
        mpz_abs(n.z, mpq_numref(q));
        mpz_mul_2exp(n.z, n.z, 1);
        mpz_add(n.z, n.z, mpq_denref(q));
        mpz_mul_2exp(d.z, mpq_denref(q), 1);
        // For 5/2 this is floor(12 / 4) = 3, and for 7/3 floor(17 / 6) = 2. Working on |n| and
        // restoring the sign afterwards sends -5/2 to -3, where flooring the signed value would
        // give -2.
        mpz_fdiv_q(r.z, n.z, d.z);
        if (mpq_sgn(q) < 0) mpz_neg(r.z, r.z);
        break;
    }
    }
    return mpz_to_int(r.z);
}

// floor, ceil, truncate and round with an optional digit count: an Integer
// for none or n <= 0, else a Rational rounded to n decimal places.
VALUE round_to(int argc, const VALUE *argv, VALUE x, Rounding mode) {
    long digits = digits_arg(argc, argv);
    Mpq q;
    rat_to_mpq(x, q.q);
    if (digits == 0) return round_mpq(q.q, mode);
    Mpz scale;
    // The scale is 10**|digits| in both directions. The sign of digits decides below whether to
    // multiply or divide by it.
    mpz_ui_pow_ui(scale.z, 10, (unsigned long)std::labs(digits));
    Mpq s;
    mpq_set_z(s.q, scale.z);
    // Moves the wanted digit to the units place. 22/7 to 2 digits becomes 2200/7, rounds to 314
    // and returns as 314/100 = 157/50; 1234/1 to -2 digits becomes 617/50, floors to 12 and
    // returns as 1200.
    if (digits > 0) mpq_mul(q.q, q.q, s.q);
    else mpq_div(q.q, q.q, s.q);
    Mpz r;
    int_to_mpz(round_mpq(q.q, mode), r.z);
    mpq_set_z(q.q, r.z);
    if (digits > 0) {
        // mpq_div reduces the fraction again. A value that comes out whole is an Integer if
        // canonicalize is on.
        mpq_div(q.q, q.q, s.q);
        return mpq_to_number(q.q);
    }
    mpz_mul(r.z, r.z, scale.z);
    return mpz_to_int(r.z);
}

VALUE rat_floor(int argc, const VALUE *argv, VALUE x) { return round_to(argc, argv, x, Rounding::Floor); }
VALUE rat_ceil(int argc, const VALUE *argv, VALUE x) { return round_to(argc, argv, x, Rounding::Ceil); }
VALUE rat_truncate(int argc, const VALUE *argv, VALUE x) { return round_to(argc, argv, x, Rounding::Truncate); }
VALUE rat_round(int argc, const VALUE *argv, VALUE x) { return round_to(argc, argv, x, Rounding::HalfUp); }
VALUE rat_to_i(VALUE x) { return rat_truncate(0, nullptr, x); }

// Floor division, its remainder x - y * q, and both.
VALUE rat_idiv(VALUE x, VALUE y) {
    // The quotient may be a Rational, an Integer (with canonicalize on) or a Float, so floor is
    // dispatched by method call.
    if (real_operand(y)) return kx_funcall(rat_div(x, y), kx_intern("floor"), 0);
    return coerce(x, y, "div");
}
// Uses method calls because y can be an Integer, Rational or Float. With a floored q the result
// takes the divisor's sign: for -7/2 and 2, q is -2 and the remainder 1/2.
VALUE remainder_of(VALUE x, VALUE y, VALUE q) {
    return kx_funcall(x, kx_intern("-"), 1, kx_funcall(y, kx_intern("*"), 1, q));
}
VALUE rat_modulo(VALUE x, VALUE y) {
    if (!real_operand(y)) return coerce(x, y, "%");
    return remainder_of(x, y, rat_idiv(x, y));
}
VALUE rat_divmod(VALUE x, VALUE y) {
    if (!real_operand(y)) return coerce(x, y, "divmod");
    // The quotient is computed once and shared, so the pair satisfies x = y * q + r for exact
    // operands.
    VALUE q = rat_idiv(x, y);
    return kx_assoc_new(q, remainder_of(x, y, q));
}

VALUE rat_pow(VALUE x, VALUE y) {
    // An exponent such as 3/1 is unwrapped to 3, which keeps the result exact where a Rational
    // exponent would go through std::pow.
    if (rational_p(y) && KRATIONAL(y)->den == LONG2FIX(1)) y = KRATIONAL(y)->num;
    if (FIXNUM_P(y)) {
        long n = FIX2LONG(y);
        Mpq q;
        rat_to_mpq(x, q.q);
        // A negative power inverts the base first: (-2/3)**-3 becomes (-3/2)**3 = -27/8. Zero has
        // no inverse, so it must raise before mpq_inv.
        if (n < 0) {
            if (mpq_sgn(q.q) == 0) kx_num_zerodiv();
            mpq_inv(q.q, q.q);
        }
        unsigned long e = (unsigned long)std::labs(n);
        // Past a billion bits the result would exhaust memory; a Float says
        // what it is, as Integer#** does.
        size_t bits = std::max(mpz_sizeinbase(mpq_numref(q.q), 2), mpz_sizeinbase(mpq_denref(q.q), 2));
        // 0, 1 and -1 stay small under any exponent, so they are exempt from the size limit.
        bool unit = mpz_cmpabs_ui(mpq_numref(q.q), 1) <= 0 && mpz_cmp_ui(mpq_denref(q.q), 1) == 0;
        // bits * e estimates the larger part of the result: 3/2 has 2 bits, so exponents up to
        // 2**29 stay exact. The fallback takes the original x and the signed n, since q may
        // already be inverted.
        if (!unit && (double)bits * (double)e > 0x1p30) return DBL2NUM(std::pow(rat_to_dbl(x), (double)n));
        // Powers of coprime numbers are coprime, so raising each part separately keeps the
        // fraction reduced.
        mpz_pow_ui(mpq_numref(q.q), mpq_numref(q.q), e);
        mpz_pow_ui(mpq_denref(q.q), mpq_denref(q.q), e);
        return mpq_to_number(q.q);
    }
    // Fixnum exponents have returned by now. A Bignum exponent, or a Rational one that is not
    // whole, gives a Float.
    if (float_p(y) || rational_p(y) || bignum_p(y)) return DBL2NUM(std::pow(rat_to_dbl(x), kx_num2dbl(y)));
    return coerce(x, y, "**");
}

// Negating keeps the type: the result is a Rational even for n/1 with canonicalize on, and so is
// that of rat_abs.
VALUE rat_uminus(VALUE x) {
    Mpq q;
    rat_to_mpq(x, q.q);
    mpq_neg(q.q, q.q);
    return mpq_to_rational(q.q);
}
VALUE rat_abs(VALUE x) { return int_sign(KRATIONAL(x)->num) < 0 ? rat_uminus(x) : x; }

// -1, 0, 1, or kUnordered / kForeign as the comparison operators expect.
int compare(VALUE x, VALUE y) {
    Mpq a, b;
    if (float_p(y)) {
        double d = flo_value(y);
        // NaN and infinities must be settled before mpq_set_d, which has no value for them. Any
        // Rational lies strictly between the infinities.
        if (std::isnan(d)) return kUnordered;
        if (std::isinf(d)) return d > 0 ? -1 : 1;
        // The double is taken exactly, not rounded to a nearby fraction, so 1/10 compares below
        // 0.1, whose binary value is slightly larger than a tenth.
        mpq_set_d(b.q, d);
    } else if (!exact_to_mpq(y, b.q)) {
        return kForeign;
    }
    rat_to_mpq(x, a.q);
    int c = mpq_cmp(a.q, b.q);
    // mpq_cmp promises only the sign of its result. It must be cut to -1, 0 or 1, as 2 and 3 would
    // be read as kUnordered and kForeign.
    return (c > 0) - (c < 0);
}

// Stricter than ==: the operand must itself be a Rational, so 1/1 is == to 1 but not eql? to it.
VALUE rat_eql(VALUE x, VALUE y) { return bool_value(rational_p(y) && compare(x, y) == 0); }
VALUE rat_hash(VALUE x) {
    uint64_t h = hash_mix(hash_word(KRATIONAL(x)->num), hash_word(KRATIONAL(x)->den));
    return hash_finish(h);
}

// Answers [y, x] with both sides in one type, so the caller can retry its operator: an Integer is
// lifted to y/1, while a Float pulls x down to a double.
VALUE rat_coerce(VALUE x, VALUE y) {
    if (integer_p(y)) return kx_assoc_new(rational_of(y, LONG2FIX(1)), x);
    if (float_p(y)) return kx_assoc_new(y, DBL2NUM(rat_to_dbl(x)));
    if (rational_p(y)) return kx_assoc_new(y, x);
    coerce_failed(x, y);
}

VALUE rat_numerator(VALUE x) { return KRATIONAL(x)->num; }
VALUE rat_denominator(VALUE x) { return KRATIONAL(x)->den; }
VALUE rat_to_f(VALUE x) { return DBL2NUM(rat_to_dbl(x)); }
VALUE rat_to_r(VALUE x) { return x; }
VALUE rat_zero_p(VALUE x) { return bool_value(int_sign(KRATIONAL(x)->num) == 0); }

std::string rat_text(VALUE x) {
    // The denominator is written even when it is 1, so three reads "3/1".
    return to_std(kx_integer_to_s(KRATIONAL(x)->num, 10)) + "/" + to_std(kx_integer_to_s(KRATIONAL(x)->den, 10));
}
VALUE rat_to_s(VALUE x) {
    std::string text = rat_text(x);
    return kx_usascii_str_new(text.data(), (long)text.size());
}
VALUE rat_inspect(VALUE x) {
    std::string text = concat({"(", rat_text(x), ")"});
    return kx_usascii_str_new(text.data(), (long)text.size());
}

// The simplest rational in [a, b], 0 < a <= b: the shortest continued
// fraction whose value lies in the interval.
void simplest_between(mpq_t a, mpq_t b, mpq_t out) {
    // Overwrites a and b, so callers pass scratch copies. For [3/10, 2/5] the first term is 0, the
    // interval inverts to [5/2, 10/3], and 3 lies inside it; the terms 0 and 3 give 1/3.
    Mpz h0, h1, k0, k1, t, next;
    mpz_set_ui(h0.z, 0), mpz_set_ui(h1.z, 1);  // convergents h/k, two back and one back
    mpz_set_ui(k0.z, 1), mpz_set_ui(k1.z, 0);
    Mpq fl, lo, hi;
    for (;;) {
        mpz_fdiv_q(t.z, mpq_numref(a), mpq_denref(a));
        // The walk ends at the smallest integer in [a, b]: a itself when it is whole, otherwise
        // floor(a) + 1 if that does not pass b. When a equals b it ends once the continued
        // fraction of a is used up.
        bool last = mpz_cmp_ui(mpq_denref(a), 1) == 0;
        if (!last) {
            mpq_set_z(fl.q, t.z);
            // Adding to the numerator alone adds 1 because mpq_set_z has just set the denominator
            // to 1.
            mpz_add_ui(mpq_numref(fl.q), mpq_numref(fl.q), 1);
            if (mpq_cmp(fl.q, b) <= 0) mpz_add_ui(t.z, t.z, 1), last = true;
        }
        // Each term t extends the convergent by h = t * h1 + h0, and likewise for k. The swaps
        // shift the window by one, so h1/k1 is the newest convergent.
        mpz_mul(next.z, t.z, h1.z), mpz_add(next.z, next.z, h0.z), mpz_swap(h0.z, h1.z), mpz_swap(h1.z, next.z);
        mpz_mul(next.z, t.z, k1.z), mpz_add(next.z, next.z, k0.z), mpz_swap(k0.z, k1.z), mpz_swap(k1.z, next.z);
        if (last) break;
        // t < a <= b < t + 1: continue with 1 / (b - t) <= 1 / (a - t).
        mpq_set_z(fl.q, t.z);
        // Inverting reverses order, so the new lower end comes from b and the new upper end from
        // a. Both differences are positive because a is not whole at this point.
        mpq_sub(lo.q, b, fl.q);
        mpq_sub(hi.q, a, fl.q);
        mpq_inv(a, lo.q);
        mpq_inv(b, hi.q);
    }
    mpz_set(mpq_numref(out), h1.z);
    mpz_set(mpq_denref(out), k1.z);
    mpq_canonicalize(out);
}

// The simplest rational in [x - e, x + e] (e >= 0).
VALUE simplest_within(mpq_t x, mpq_t e) {
    Mpq a, b, r;
    // A negative bound counts by its size. This changes the caller's e.
    mpq_abs(e, e);
    mpq_sub(a.q, x, e);
    mpq_add(b.q, x, e);
    // Zero is the simplest rational of all, and r still holds its initial 0/1. Returning here also
    // guarantees simplest_between the strictly positive interval it needs.
    if (mpq_sgn(a.q) <= 0 && mpq_sgn(b.q) >= 0) return mpq_to_rational(r.q);
    bool negative = mpq_sgn(b.q) < 0;
    // Mirrors a negative interval to the positive side: [-2/5, -3/10] becomes [3/10, 2/5], and the
    // answer 1/3 is negated afterwards. The swap restores lower before upper.
    if (negative) {
        mpq_neg(a.q, a.q), mpq_neg(b.q, b.q);
        mpq_swap(a.q, b.q);
    }
    simplest_between(a.q, b.q, r.q);
    if (negative) mpq_neg(r.q, r.q);
    return mpq_to_rational(r.q);
}

VALUE rat_rationalize(int argc, const VALUE *argv, VALUE x) {
    if (argc > 1) kx_error_arity(argc, 0, 1);
    if (argc == 0) return x;
    Mpq q, e;
    rat_to_mpq(x, q.q);
    // The bound goes through its own to_r, so a Float bound is taken exactly. A result that is
    // neither Integer nor Rational raises.
    if (!exact_to_mpq(kx_funcall(argv[0], kx_intern("to_r"), 0), e.q)) kx_raise(kx_eTypeError, "not a real");
    return simplest_within(q.q, e.q);
}

// Marshal's user hooks: the parts as [num, den], and back.
VALUE rat_marshal_dump(VALUE x) { return kx_assoc_new(KRATIONAL(x)->num, KRATIONAL(x)->den); }
VALUE rat_marshal_load(VALUE x, VALUE ary) {
    kx_check_frozen(x);
    if (!KX_TYPE_P(ary, T_ARRAY) || KARRAY_LEN(ary) != 2) kx_raise(kx_eArgError, "marshaled rational must have an array whose length is 2");
    // Going through kx_rational_new rejects non-Integers and a zero denominator and reduces the
    // rest, so [2, -4] loads as -1/2. x is written only after these checks pass.
    VALUE r = kx_rational_new(KARRAY_PTR(ary)[0], KARRAY_PTR(ary)[1]);
    KRATIONAL(x)->num = KRATIONAL(r)->num;
    KRATIONAL(x)->den = KRATIONAL(r)->den;
    return x;
}

// ---- Text ------------------------------------------------------------------------

// "[sign]digits[.digits][e[sign]digits][/digits]" with underscores between
// digits and surrounding blanks; false when the text is anything else.
bool parse_rational(std::string_view text, mpq_t out) {
    size_t i = 0, n = text.size();
    auto blanks = [&] { while (i < n && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i; };
    // An underscore is taken only between two digits, so "1_000" reads as 1000 while "1__0" stops
    // after the 1 and fails the end-of-text test. Returns whether anything was read.
    auto digits = [&](std::string *into) {
        size_t start = i;
        while (i < n && (kx_isdigit((unsigned char)text[i]) || (text[i] == '_' && i > start && i + 1 < n && kx_isdigit((unsigned char)text[i + 1])))) {
            if (text[i] != '_') into->push_back(text[i]);
            ++i;
        }
        return i > start;
    };
    blanks();
    bool negative = i < n && text[i] == '-';
    if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
    std::string whole, frac, exp, den;
    if (!digits(&whole)) return false;
    // The point is consumed only if a digit follows. In "1." it stays unread, and the end-of-text
    // test rejects the string.
    if (i + 1 < n && text[i] == '.' && kx_isdigit((unsigned char)text[i + 1])) ++i, digits(&frac);
    bool exp_negative = false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        exp_negative = i < n && text[i] == '-';
        if (i < n && (text[i] == '-' || text[i] == '+')) ++i;
        // Nine digits at most, leading zeros included, keep std::stol within range below.
        if (!digits(&exp) || exp.size() > 9) return false;
    }
    if (i < n && text[i] == '/') {
        ++i;
        if (!digits(&den)) return false;
    }
    blanks();
    if (i != n) return false;
    Mpz num, scale;
    // The point is dropped and repaid through power: "1.25e1/3" gives 125 with power 1 - 2 = -1,
    // hence 125/10, then 125/30, reduced to 25/6.
    mpz_set_str(num.z, (whole + frac).c_str(), 10);
    if (negative) mpz_neg(num.z, num.z);
    long power = (exp.empty() ? 0 : (exp_negative ? -1 : 1) * std::stol(exp)) - (long)frac.size();
    mpz_ui_pow_ui(scale.z, 10, (unsigned long)std::labs(power));
    // Sets the denominator to 1, so whichever branch follows needs to change only one part.
    mpq_set_z(out, num.z);
    if (power >= 0) mpz_mul(mpq_numref(out), mpq_numref(out), scale.z);
    else mpz_set(mpq_denref(out), scale.z);
    if (!den.empty()) {
        Mpz d;
        mpz_set_str(d.z, den.c_str(), 10);
        // A zero denominator in well-formed text raises ZeroDivisionError instead of returning
        // false, and must do so before mpq_canonicalize divides by it.
        if (mpz_sgn(d.z) == 0) kx_num_zerodiv();
        mpz_mul(mpq_denref(out), mpq_denref(out), d.z);
    }
    mpq_canonicalize(out);
    return true;
}

// One argument of Kernel#Rational as an exact rational.
void rational_operand(VALUE v, mpq_t out) {
    if (exact_to_mpq(v, out)) return;
    if (float_p(v)) {
        // NaN and infinities raise FloatDomainError inside dbl_to_rational.
        rat_to_mpq(dbl_to_rational(flo_value(v)), out);
        return;
    }
    if (KX_TYPE_P(v, T_STRING)) {
        std::string_view text = str_view(v);
        if (text.find('\0') != std::string_view::npos || !parse_rational(text, out))
            kx_raise(kx_eArgError, "invalid value for convert(): %s", to_std(kx_inspect(v)).c_str());
        return;
    }
    if (NIL_P(v)) kx_raise(kx_eTypeError, "can't convert nil into Rational");
    VALUE label = kx_class_name(kx_obj_class(v));
    kx_raise(kx_eTypeError, "can't convert %s into Rational", to_std(label).c_str());
}

VALUE f_rational(int argc, const VALUE *argv, VALUE) {
    if (argc < 1 || argc > 2) kx_error_arity(argc, 1, 2);
    // Qundef marks an absent second argument, which keeps it apart from an explicit nil; nil
    // raises TypeError.
    return kx_Rational(argv[0], argc == 2 ? argv[1] : Qundef);
}

// ---- Integer and Float additions ---------------------------------------------------

VALUE int_to_r(VALUE x) { return rational_of(x, LONG2FIX(1)); }
// An Integer is already its own simplest form, so a bound is accepted but not looked at.
VALUE int_rationalize(int argc, const VALUE *, VALUE x) {
    if (argc > 1) kx_error_arity(argc, 0, 1);
    return int_to_r(x);
}
VALUE int_numerator(VALUE x) { return x; }
VALUE int_denominator(VALUE) { return LONG2FIX(1); }

VALUE flo_to_r(VALUE x) { return dbl_to_rational(flo_value(x)); }

// With no error bound: the simplest rational that reads back as the same
// double, within half a unit in the last place either side.
VALUE flo_rationalize(int argc, const VALUE *argv, VALUE x) {
    if (argc > 1) kx_error_arity(argc, 0, 1);
    double d = flo_value(x);
    Mpq q, e;
    rat_to_mpq(dbl_to_rational(d), q.q);
    if (argc == 1) {
        if (!exact_to_mpq(kx_funcall(argv[0], kx_intern("to_r"), 0), e.q)) kx_raise(kx_eTypeError, "not a real");
        return simplest_within(q.q, e.q);
    }
    // Whole values need no search. Beyond this point d has a fractional part.
    if (d == 0.0 || mpz_cmp_ui(mpq_denref(q.q), 1) == 0) return mpq_to_rational(q.q);
    int exp;
    // frexp gives |d| = m * 2**exp with m in [0.5, 1). For 0.1 exp is -3, the bound 2**-57, and
    // the simplest fraction that close is 1/10.
    std::frexp(d, &exp);
    // Half of the gap between doubles of this magnitude: 2**(exp - 54).
    mpq_set_ui(e.q, 1, 1);
    if (exp - 54 < 0) mpz_mul_2exp(mpq_denref(e.q), mpq_denref(e.q), (unsigned long)(54 - exp));
    else mpz_mul_2exp(mpq_numref(e.q), mpq_numref(e.q), (unsigned long)(exp - 54));
    return simplest_within(q.q, e.q);
}

VALUE flo_numerator(VALUE x) {
    double d = flo_value(x);
    // NaN and infinities have no fraction and answer themselves; the finite test also keeps
    // dbl_to_rational from raising.
    return std::isfinite(d) ? KRATIONAL(dbl_to_rational(d))->num : x;
}
VALUE flo_denominator(VALUE x) {
    double d = flo_value(x);
    if (std::isnan(d)) return x;
    return std::isinf(d) ? LONG2FIX(1) : KRATIONAL(dbl_to_rational(d))->den;
}

}  // namespace

// Floats are refused although they have an exact value, so that callers choose between floating
// point and an exact conversion. On false, out is unchanged.
bool exact_to_mpq(VALUE v, mpq_t out) {
    if (integer_p(v)) {
        int_to_mpz(v, mpq_numref(out));
        // Set explicitly because out may still hold the denominator of an earlier value.
        mpz_set_ui(mpq_denref(out), 1);
        return true;
    }
    if (rational_p(v)) {
        rat_to_mpq(v, out);
        return true;
    }
    return false;
}

// Needs q canonical: an unreduced 4/2 would miss the test for a denominator of 1.
VALUE mpq_to_number(const mpq_t q) {
    if (canonicalize && mpz_cmp_ui(mpq_denref(q), 1) == 0) return mpz_to_int(mpq_numref(q));
    return mpq_to_rational(q);
}

// Affects results made from now on; existing n/1 Rationals stay as they are.
void set_rational_canonicalization(bool on) { canonicalize = on; }

VALUE dbl_to_rational(double d) {
    // Has to precede mpq_set_d, since GMP rationals cannot hold NaN or an infinity.
    if (!std::isfinite(d)) kx_raise(kx_eFloatDomainError, "%s", dbl_to_text(d).c_str());
    Mpq q;
    mpq_set_d(q.q, d);  // exact: every double is a dyadic rational
    return mpq_to_rational(q.q);
}

VALUE int_quo(VALUE x, VALUE y) {
    if (float_p(y)) return DBL2NUM(int_to_dbl(x) / flo_value(y));
    Mpq a, b;
    if (!exact_to_mpq(y, b.q)) return coerce(x, y, "quo");
    if (mpq_sgn(b.q) == 0) kx_num_zerodiv();
    // The answer can be ignored because the receiver x is an Integer, which exact_to_mpq accepts.
    exact_to_mpq(x, a.q);
    mpq_div(a.q, a.q, b.q);
    return mpq_to_number(a.q);
}

void init_rational() {
    kx_cRational = kx_define_class("Rational", kx_cNumeric);
    kx_define_alloc_func(kx_cRational, rational_alloc);
    // Without new, scripts get Rationals from Rational(), to_r and arithmetic, which deliver
    // reduced parts.
    kx_undef_method(kx_singleton_class(kx_cRational), "new");
    static const kx_method_def methods[] = {
        {"+", KX_METHOD_FUNC(rat_plus), 1},
        {"-", KX_METHOD_FUNC(rat_minus), 1},
        {"*", KX_METHOD_FUNC(rat_mul), 1},
        {"/", KX_METHOD_FUNC(rat_div), 1},
        {"quo", KX_METHOD_FUNC(rat_div), 1},
        {"fdiv", KX_METHOD_FUNC(rat_fdiv), 1},
        {"div", KX_METHOD_FUNC(rat_idiv), 1},
        {"%", KX_METHOD_FUNC(rat_modulo), 1},
        {"modulo", KX_METHOD_FUNC(rat_modulo), 1},
        {"divmod", KX_METHOD_FUNC(rat_divmod), 1},
        {"**", KX_METHOD_FUNC(rat_pow), 1},
        {"-@", KX_METHOD_FUNC(rat_uminus), 0},
        {"abs", KX_METHOD_FUNC(rat_abs), 0},
        {"magnitude", KX_METHOD_FUNC(rat_abs), 0},
        {"floor", KX_METHOD_FUNC(rat_floor), -1},
        {"ceil", KX_METHOD_FUNC(rat_ceil), -1},
        {"truncate", KX_METHOD_FUNC(rat_truncate), -1},
        {"round", KX_METHOD_FUNC(rat_round), -1},
        {"to_i", KX_METHOD_FUNC(rat_to_i), 0},
        {"to_f", KX_METHOD_FUNC(rat_to_f), 0},
        {"to_r", KX_METHOD_FUNC(rat_to_r), 0},
        {"rationalize", KX_METHOD_FUNC(rat_rationalize), -1},
        {"to_s", KX_METHOD_FUNC(rat_to_s), 0},
        {"inspect", KX_METHOD_FUNC(rat_inspect), 0},
        {"numerator", KX_METHOD_FUNC(rat_numerator), 0},
        {"denominator", KX_METHOD_FUNC(rat_denominator), 0},
        {"zero?", KX_METHOD_FUNC(rat_zero_p), 0},
        {"coerce", KX_METHOD_FUNC(rat_coerce), 1},
        {"eql?", KX_METHOD_FUNC(rat_eql), 1},
        {"hash", KX_METHOD_FUNC(rat_hash), 0},
    };
    kx_define_methods(kx_cRational, methods, std::size(methods));
    // compare supplies the three-way result, and the template derives <=>, ==, === and the four
    // orderings from it.
    ComparisonOps<compare>::define(kx_cRational);
    static const kx_method_def marshal_hooks[] = {
        {"marshal_dump", KX_METHOD_FUNC(rat_marshal_dump), 0},
        {"marshal_load", KX_METHOD_FUNC(rat_marshal_load), 1},
    };
    kx_define_private_methods(kx_cRational, marshal_hooks, std::size(marshal_hooks));

    static const kx_method_def integer_methods[] = {
        {"to_r", KX_METHOD_FUNC(int_to_r), 0},
        {"rationalize", KX_METHOD_FUNC(int_rationalize), -1},
        {"numerator", KX_METHOD_FUNC(int_numerator), 0},
        {"denominator", KX_METHOD_FUNC(int_denominator), 0},
    };
    kx_define_methods(kx_cInteger, integer_methods, std::size(integer_methods));
    static const kx_method_def float_methods[] = {
        {"to_r", KX_METHOD_FUNC(flo_to_r), 0},
        {"rationalize", KX_METHOD_FUNC(flo_rationalize), -1},
        {"numerator", KX_METHOD_FUNC(flo_numerator), 0},
        {"denominator", KX_METHOD_FUNC(flo_denominator), 0},
    };
    kx_define_methods(kx_cFloat, float_methods, std::size(float_methods));
    kx_define_global_function("Rational", KX_METHOD_FUNC(f_rational), -1);
}

}  // namespace kx

// ---- The public interface -----------------------------------------------------------

using namespace kx;

extern "C" {

// Checks nothing: the caller vouches for Integer parts in lowest terms and a positive denominator.
// kx_rational_new is the checked way in.
VALUE kx_rational_raw(VALUE num, VALUE den) { return rational_of(num, den); }

VALUE kx_rational_new(VALUE num, VALUE den) {
    if (!integer_p(num) || !integer_p(den)) kx_raise(kx_eTypeError, "not an integer");
    // Must come before mpq_canonicalize, which divides by the denominator.
    if (int_sign(den) == 0) kx_num_zerodiv();
    Mpq q;
    int_to_mpz(num, mpq_numref(q.q));
    int_to_mpz(den, mpq_denref(q.q));
    // Reduces and moves the sign to the numerator: 6 and -4 become -3/2.
    mpq_canonicalize(q.q);
    return mpq_to_rational(q.q);
}

// Each argument is converted on its own and then divided, so "1/3" and 0.5 give 2/3. With
// canonicalize on, a whole result is an Integer.
VALUE kx_Rational(VALUE num, VALUE den) {
    Mpq a, b;
    rational_operand(num, a.q);
    if (den != Qundef) {
        rational_operand(den, b.q);
        if (mpq_sgn(b.q) == 0) kx_num_zerodiv();
        mpq_div(a.q, a.q, b.q);
    }
    return mpq_to_number(a.q);
}

}  // extern "C"

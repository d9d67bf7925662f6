// Integer arithmetic: Fixnum fast paths, GMP for everything larger, and the
// Bignum record (32-bit little-endian digits, sign in the flags).  Every
// result goes through mpz_to_int or kx_int2inum, so a value that fits the
// Fixnum range is never a Bignum.
#include <climits>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "numeric/numeric_internal.h"

namespace kx {

namespace {

// The largest result, in bits, that ** and << build before refusing: large
// enough for any honest computation, small enough not to exhaust memory.
constexpr unsigned long kMaxResultBits = 1UL << 30;

// A power of two, so the double holds it exactly and the range test in dbl_to_int has no rounding
// at its edges.
constexpr double kFixnumLimit = 0x1p62;  // -2**62 <= Fixnum < 2**62

}  // namespace

// ---- The record and the GMP bridge ---------------------------------------------

Mpz::Mpz(VALUE integer) {
    // int_to_mpz assigns into an existing mpz, so z has to be initialised first.
    mpz_init(z);
    int_to_mpz(integer, z);
}

void int_to_mpz(VALUE x, mpz_t out) {
    if (FIXNUM_P(x)) {
        mpz_set_si(out, FIX2LONG(x));
        return;
    }
    // The digits go in least significant first (-1) in native byte order and carry only the
    // magnitude, so the sign is applied afterwards.
    mpz_import(out, (size_t)KBIGNUM_LEN(x), -1, sizeof(BDIGIT), 0, 0, KBIGNUM_DIGITS(x));
    if (!KBIGNUM_POSITIVE_P(x)) mpz_neg(out, out);
}

VALUE mpz_to_int(const mpz_t z) {
    // Fitting a long is not enough: 2**62 fits one but is not FIXABLE, so it falls through to a
    // Bignum.
    if (mpz_fits_slong_p(z)) {
        long n = mpz_get_si(z);
        if (FIXABLE(n)) return LONG2FIX(n);
    }
    // Bits rounded up to whole 32-bit digits: 2**62 has 63 bits, and (63 + 31) / 32 gives 2
    // digits.
    size_t count = (mpz_sizeinbase(z, 2) + 31) / 32;
    VALUE big = kx_big_new((long)count, mpz_sgn(z) >= 0);
    size_t written = 0;
    mpz_export(KBIGNUM_DIGITS(big), &written, -1, sizeof(BDIGIT), 0, 0, z);
    KBIGNUM_LEN(big) = (long)written;
    return big;
}

int int_sign(VALUE x) {
    if (FIXNUM_P(x)) {
        long n = FIX2LONG(x);
        return (n > 0) - (n < 0);
    }
    // A Bignum record can hold zero, as kx_uint2big(0) does with length 0, so the sign flag alone
    // can't answer; without a nonzero digit the result is 0.
    for (long i = 0; i < KBIGNUM_LEN(x); i++)
        if (KBIGNUM_DIGITS(x)[i]) return KBIGNUM_POSITIVE_P(x) ? 1 : -1;
    return 0;
}

double int_to_dbl(VALUE x) {
    if (FIXNUM_P(x)) return (double)FIX2LONG(x);
    Mpz mag(x);
    bool negative = mpz_sgn(mag.z) < 0;
    mpz_abs(mag.z, mag.z);
    // Keep the top 64 bits with a sticky bit for everything below them, so
    // the one hardware conversion rounds to nearest exactly once.
    size_t bits = mpz_sizeinbase(mag.z, 2);
    // A 70-bit magnitude gets shift 6 and keeps its top 64 bits; one of 64 bits or fewer is taken
    // whole.
    size_t shift = bits > 64 ? bits - 64 : 0;
    // mpz_scan1 finds the lowest set bit; if it lies below shift, the division on the next line
    // discards something nonzero.
    bool sticky = shift > 0 && mpz_scan1(mag.z, 0) < shift;
    mpz_tdiv_q_2exp(mag.z, mag.z, shift);
    // Starts at zero because mpz_export writes no word at all for a zero value.
    uint64_t top = 0;
    mpz_export(&top, nullptr, -1, sizeof top, 0, 0, mag.z);
    // With 64 bits kept and 53 in a double, bit 0 lies well below the rounding point, so setting
    // it only stops a value just above a tie from being rounded as the tie.
    if (sticky) top |= 1;
    // At a shift of 4096 the result is already infinite, so the cap changes no answer and keeps
    // the cast to int in range.
    double d = std::ldexp((double)top, shift > 4096 ? 4096 : (int)shift);
    return negative ? -d : d;
}

// Answers -1, 0 or 1, or 2 when d is NaN and no order exists. NaN has to be caught first because
// mpz_cmp_d leaves it undefined, while it does accept infinities.
int int_cmp_dbl(VALUE x, double d) {
    if (std::isnan(d)) return 2;
    // Below 2**53 in magnitude the conversion of x is exact. Beyond that it could hide a
    // difference: 2**53 + 1 would round to 2.0**53 and compare equal, so GMP compares the exact
    // values.
    if (FIXNUM_P(x) && std::fabs(d) < 0x1p53) {
        long a = FIX2LONG(x);
        if (a > -(1L << 53) && a < (1L << 53)) {
            double da = (double)a;
            return (da > d) - (da < d);
        }
    }
    Mpz z(x);
    int c = mpz_cmp_d(z.z, d);
    return (c > 0) - (c < 0);
}

VALUE dbl_to_int(double d) {
    // The cast truncates toward zero. NaN fails both comparisons and so reaches kx_dbl2big, which
    // raises for it as for the infinities.
    if (d >= -kFixnumLimit && d < kFixnumLimit) return LONG2FIX((long)d);
    return kx_dbl2big(d);
}

// ---- Integer operators ------------------------------------------------------------

namespace {

VALUE coerce(VALUE x, VALUE y, const char *op) { return kx_num_coerce_bin(x, y, kx_intern(op)); }

[[noreturn]] void too_big(const char *what) { kx_raise(kx_eRangeError, "%s", what); }

// Floor division and modulo of two Integers; y must not be zero.
void int_divmod_exact(VALUE x, VALUE y, VALUE *div, VALUE *mod) {
    if (FIXNUM_P(x) && FIXNUM_P(y)) {
        long a = FIX2LONG(x), b = FIX2LONG(y);
        long q = a / b, r = a % b;  // no overflow: Fixnums are narrower than long
        // C division truncates, so when the remainder's sign differs from the divisor's both
        // results move one step: -7 by 2 gives q = -3, r = -1, corrected to -4 and 1.
        if (r != 0 && ((r < 0) != (b < 0))) {
            q -= 1;
            r += b;
        }
        // -2**62 divided by -1 is 2**62, one past the largest Fixnum, so the quotient needs the
        // range check. The remainder is smaller in magnitude than the divisor and does not.
        if (div) *div = kx_int2inum(q);
        if (mod) *mod = LONG2FIX(r);
        return;
    }
    Mpz a(x), b(y), q, r;
    mpz_fdiv_qr(q.z, r.z, a.z, b.z);
    if (div) *div = mpz_to_int(q.z);
    if (mod) *mod = mpz_to_int(r.z);
}

void check_divisor(VALUE y) {
    // Testing the sign also catches a Bignum record that holds zero, which would otherwise reach
    // GMP as a zero divisor.
    if (int_sign(y) == 0) kx_num_zerodiv();
}

double as_dbl(VALUE y) { return float_p(y) ? flo_value(y) : int_to_dbl(y); }

// x must be an Integer. Besides -1, 0 and 1 the answer can be the 2 of int_cmp_dbl for NaN, or
// kForeign when y is no number known here; ComparisonOps has to tell these apart.
int compare(VALUE x, VALUE y) {
    if (FIXNUM_P(x) && FIXNUM_P(y)) {
        long a = FIX2LONG(x), b = FIX2LONG(y);
        return (a > b) - (a < b);
    }
    if (integer_p(y)) {
        Mpz a(x), b(y);
        int c = mpz_cmp(a.z, b.z);
        return (c > 0) - (c < 0);
    }
    if (float_p(y)) return int_cmp_dbl(x, flo_value(y));
    return kForeign;
}

using IntComparison = ComparisonOps<compare>;

// Bitwise operands: Integers, or anything to_int makes one, but never Floats.
VALUE bit_operand(VALUE y) {
    if (integer_p(y)) return y;
    if (float_p(y)) kx_raise(kx_eTypeError, "can't convert Float into Integer");
    return kx_to_int(y);
}

enum class BitOp { And, Or, Xor };
VALUE bitop(VALUE x, VALUE y, BitOp op) {
    y = bit_operand(y);
    if (FIXNUM_P(x) && FIXNUM_P(y)) {
        long a = FIX2LONG(x), b = FIX2LONG(y);
        // Both operands are sign-extended from the Fixnum range, and and, or and xor keep that
        // extension, so the result needs no range check.
        return LONG2FIX(op == BitOp::And ? a & b : op == BitOp::Or ? a | b : a ^ b);
    }
    // GMP's bit functions treat negative numbers as two's complement of unlimited width, which
    // agrees with the machine operators above.
    Mpz a(x), b(y), r;
    if (op == BitOp::And) mpz_and(r.z, a.z, b.z);
    else if (op == BitOp::Or) mpz_ior(r.z, a.z, b.z);
    else mpz_xor(r.z, a.z, b.z);
    return mpz_to_int(r.z);
}

// x shifted left by n bits (right when n is negative); arithmetic shifts.
VALUE shift_by(VALUE x, VALUE n) {
    n = bit_operand(n);
    // A count this large can't be carried out bit by bit: zero stays zero, a left shift is
    // refused, and a right shift leaves only the sign, -1 or 0.
    if (bignum_p(n)) {
        if (int_sign(x) == 0) return LONG2FIX(0);
        if (KBIGNUM_POSITIVE_P(n)) too_big("shift width too big");
        return LONG2FIX(int_sign(x) < 0 ? -1 : 0);
    }
    long s = FIX2LONG(n);
    if (FIXNUM_P(x)) {
        long a = FIX2LONG(x);
        // C does not define shifts by the full width of a long or more, so counts from 63 up are
        // answered by sign: -5 shifted right by 100 is -1.
        if (s <= 0) return LONG2FIX(s <= -63 ? (a < 0 ? -1 : 0) : a >> -s);
        if (s < 62) {
            // Shifting as unsigned avoids signed overflow, and shifting back shows whether bits
            // were lost. 2 << 61 survives that test but equals 2**62, so FIXABLE sends it on to
            // GMP.
            long shifted = (long)((unsigned long)a << s);
            if ((shifted >> s) == a && FIXABLE(shifted)) return LONG2FIX(shifted);
        }
    }
    Mpz a(x), r;
    if (s < 0) {
        // Floor division matches the arithmetic shift of the Fixnum path, rounding toward minus
        // infinity. Adding 1 before negating and again after gives the magnitude of s without
        // overflow for any negative long.
        mpz_fdiv_q_2exp(r.z, a.z, (unsigned long)(-(s + 1)) + 1);
    }
    else {
        // The size is checked before GMP allocates: 1 << 2**30 would need 2**30 + 1 bits and is
        // refused. Zero is exempt, as it stays zero at any width.
        if (mpz_sgn(a.z) != 0 && mpz_sizeinbase(a.z, 2) + (unsigned long)s > kMaxResultBits)
            too_big("shift width too big");
        mpz_mul_2exp(r.z, a.z, (unsigned long)s);
    }
    return mpz_to_int(r.z);
}

// Both ways renormalise: -2**62 as a Fixnum becomes the Bignum 2**62, and that Bignum becomes the
// Fixnum again.
VALUE negated(VALUE n) { return FIXNUM_P(n) ? kx_int2inum(-FIX2LONG(n)) : int_minus(LONG2FIX(0), n); }

// x ** n for an Integer n >= 0.
VALUE pow_exact(VALUE x, VALUE n) {
    int sx = int_sign(x);
    // Parity sits in the lowest digit, whatever the sign or size of n.
    bool odd = FIXNUM_P(n) ? (FIX2LONG(n) & 1) : (KBIGNUM_LEN(n) && (KBIGNUM_DIGITS(n)[0] & 1));
    // 0 ** 0 is 1; zero to any positive power is 0.
    if (sx == 0) return LONG2FIX(int_sign(n) == 0 ? 1 : 0);
    // Handled before the size estimate, because 1 and -1 have a small exact answer even for a
    // Bignum exponent.
    if (FIXNUM_P(x) && (FIX2LONG(x) == 1 || FIX2LONG(x) == -1))
        return LONG2FIX(FIX2LONG(x) == -1 && odd ? -1 : 1);
    Mpz base(x);
    size_t bits = mpz_sizeinbase(base.z, 2);
    // The result has at most bits * n bits, and dividing the limit avoids overflow in that
    // product. For x = 2, bits is 2, so an exponent above 2**29 gives a warning and a Float, here
    // Infinity, instead of an exact Integer.
    if (bignum_p(n) || (unsigned long)FIX2LONG(n) > kMaxResultBits / bits) {
        kx_warning("in a**b, b may be too big");
        return DBL2NUM(std::pow(int_to_dbl(x), as_dbl(n)));
    }
    Mpz r;
    mpz_pow_ui(r.z, base.z, (unsigned long)FIX2LONG(n));
    return mpz_to_int(r.z);
}

VALUE int_uminus(VALUE x) { return negated(x); }
VALUE int_com(VALUE x) {
    // ~n is -n - 1, which maps the Fixnum range onto itself, so no range check is needed.
    if (FIXNUM_P(x)) return LONG2FIX(~FIX2LONG(x));
    Mpz a(x), r;
    mpz_com(r.z, a.z);
    return mpz_to_int(r.z);
}
VALUE int_abs(VALUE x) { return int_sign(x) < 0 ? negated(x) : x; }

VALUE int_idiv(VALUE x, VALUE y) {
    // Unlike int_div, a Float divisor still gives an Integer and a zero one raises: 7.div(2.0) is
    // 3, while 7 / 2.0 is 3.5.
    if (float_p(y)) {
        if (flo_value(y) == 0.0) kx_num_zerodiv();
        return dbl_to_int(std::floor(int_to_dbl(x) / flo_value(y)));
    }
    if (!integer_p(y)) return coerce(x, y, "div");
    return int_div(x, y);
}

VALUE int_divmod(VALUE x, VALUE y) {
    if (float_p(y)) {
        double d = flo_value(y), div, mod;
        // Only the Float case needs this test here; Integer divisors go through check_divisor
        // below.
        if (d == 0.0) kx_num_zerodiv();
        flo_divmod(int_to_dbl(x), d, &div, &mod);
        return kx_assoc_new(dbl_to_int(div), DBL2NUM(mod));
    }
    if (!integer_p(y)) return coerce(x, y, "divmod");
    check_divisor(y);
    VALUE q, r;
    int_divmod_exact(x, y, &q, &r);
    return kx_assoc_new(q, r);
}

// Truncating, so the result takes the sign of x: -7.remainder(2) is -1 where int_modulo gives 1.
// C's % and mpz_tdiv_r both work this way, and a Float zero yields NaN through fmod instead of
// raising.
VALUE int_remainder(VALUE x, VALUE y) {
    if (float_p(y)) return DBL2NUM(std::fmod(int_to_dbl(x), flo_value(y)));
    if (!integer_p(y)) return coerce(x, y, "remainder");
    check_divisor(y);
    if (FIXNUM_P(x) && FIXNUM_P(y)) return LONG2FIX(FIX2LONG(x) % FIX2LONG(y));
    Mpz a(x), b(y), r;
    mpz_tdiv_r(r.z, a.z, b.z);
    return mpz_to_int(r.z);
}

}  // namespace

// Divides the exact Integers and converts only the quotient, so operands too large for a double
// still work. y must not be zero; int_fdiv sees to that.
double int_quotient_dbl(VALUE x, VALUE y) {
    Mpz a(x), b(y);
    bool negative = (mpz_sgn(a.z) < 0) != (mpz_sgn(b.z) < 0);
    mpz_abs(a.z, a.z);
    mpz_abs(b.z, b.z);
    // Scales the operands so the integer quotient has 64 or 65 bits. For 1 / 3 the lengths are 1
    // and 2, shift is 65, and 2**65 / 3 has 64 bits. A negative shift enlarges the divisor
    // instead.
    long shift = 64 - ((long)mpz_sizeinbase(a.z, 2) - (long)mpz_sizeinbase(b.z, 2));
    if (shift > 0) mpz_mul_2exp(a.z, a.z, (unsigned long)shift);
    else mpz_mul_2exp(b.z, b.z, (unsigned long)-shift);
    Mpz q, r;
    mpz_tdiv_qr(q.z, r.z, a.z, b.z);  // q has 64 or 65 bits
    int extra = mpz_sizeinbase(q.z, 2) > 64 ? 1 : 0;
    // Both a remainder and the 65th bit about to be dropped count as lost low bits, and they are
    // folded into bit 0 so that rounding still sees them.
    bool sticky = mpz_sgn(r.z) != 0 || (extra && mpz_odd_p(q.z));
    mpz_tdiv_q_2exp(q.z, q.z, (unsigned long)extra);
    uint64_t top = 0;
    mpz_export(&top, nullptr, -1, sizeof top, 0, 0, q.z);
    if (sticky) top |= 1;
    // Undoes the scaling: the quotient is top * 2**(extra - shift). The bounds lie far outside the
    // exponent range of a double, so clamping still ends in infinity or zero and keeps the cast to
    // int valid.
    long exp = std::clamp(extra - shift, -100000L, 100000L);
    double d = std::ldexp((double)top, (int)exp);
    return negative ? -d : d;
}

namespace {

bool exact_in_double(VALUE x) {
    constexpr long kLimit = 1L << 53;
    return FIXNUM_P(x) && FIX2LONG(x) <= kLimit && FIX2LONG(x) >= -kLimit;
}

VALUE int_fdiv(VALUE x, VALUE y) {
    // When both operands convert exactly, one hardware division is accurate enough. Zeros also
    // take that path, so 1.fdiv(0) is Infinity and 0.fdiv(0) is NaN.
    if (integer_p(y) && int_sign(x) != 0 && int_sign(y) != 0 && !(exact_in_double(x) && exact_in_double(y)))
        return DBL2NUM(int_quotient_dbl(x, y));
    if (integer_p(y) || float_p(y)) return DBL2NUM(int_to_dbl(x) / as_dbl(y));
    return coerce(x, y, "fdiv");
}

VALUE int_eql(VALUE x, VALUE y) {
    // Stricter than ==: 1.eql?(1.0) is false. Comparing the representations is sound only while
    // small values are kept as Fixnums.
    return bool_value(integer_p(y) && FIXNUM_P(x) == FIXNUM_P(y) && compare(x, y) == 0);
}

VALUE int_hash(VALUE x) {
    // splitmix64 over the magnitude's digits, seeded by the sign.
    auto mix = [](uint64_t h) {
        h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
        h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
        return h ^ (h >> 31);
    };
    uint64_t h;
    if (FIXNUM_P(x)) {
        h = mix((uint64_t)FIX2LONG(x));
    }
    else {
        h = KBIGNUM_POSITIVE_P(x) ? 0x9e3779b97f4a7c15ULL : 0x3c6ef372fe94f82aULL;
        // Mixing after each digit makes their order count. Leading zero digits would change the
        // hash too, so equal values hash alike only when their records are normalised.
        for (long i = 0; i < KBIGNUM_LEN(x); i++) h = mix(h ^ KBIGNUM_DIGITS(x)[i]);
    }
    // The signed shift by one brings the 64-bit hash into the Fixnum range, -2**62 up to 2**62 -
    // 1.
    return LONG2FIX((SIGNED_VALUE)h >> 1);
}

VALUE int_to_f(VALUE x) {
    double d = int_to_dbl(x);
    if (std::isinf(d)) kx_warning("Bignum out of Float range");
    return DBL2NUM(d);
}

VALUE int_to_s_m(int argc, const VALUE *argv, VALUE x) {
    if (argc > 1) kx_error_arity(argc, 0, 1);
    return int_to_s(x, argc == 1 ? NUM2INT(argv[0]) : 10);
}

VALUE int_coerce(VALUE x, VALUE y) {
    // The pair is [y, x], the argument first; with anything but an Integer both sides become
    // Floats.
    if (integer_p(y)) return kx_assoc_new(y, x);
    return kx_assoc_new(kx_Float(y), kx_Float(x));
}

VALUE int_aref(VALUE x, VALUE n) {
    n = bit_operand(n);
    // A Bignum index lies past every stored bit, so only the sign shows there: 1 for negative x,
    // else 0. Negative indexes read 0.
    if (bignum_p(n))
        return LONG2FIX(!KBIGNUM_POSITIVE_P(n) || int_sign(x) >= 0 ? 0 : 1);
    long i = FIX2LONG(n);
    if (i < 0) return LONG2FIX(0);
    if (FIXNUM_P(x)) {
        long a = FIX2LONG(x);
        // From bit 63 up the sign bit repeats without end, so -1[100] is 1; answering by sign also
        // avoids an undefined shift.
        return LONG2FIX(i >= 63 ? (a < 0) : ((a >> i) & 1));
    }
    Mpz a(x);
    return LONG2FIX(mpz_tstbit(a.z, (mp_bitcnt_t)i));
}

VALUE int_size(VALUE x) {
    // In bytes, with a Bignum counted by the digits in use: 2**64 has three 4-byte digits and
    // answers 12.
    return LONG2FIX(FIXNUM_P(x) ? (long)sizeof(long) : KBIGNUM_LEN(x) * (long)sizeof(BDIGIT));
}

VALUE int_bit_length(VALUE x) {
    Mpz a(x);
    if (mpz_sgn(a.z) < 0) mpz_com(a.z, a.z);  // ~x = -x-1 has the same length
    // mpz_sizeinbase reports 1 for zero, hence the separate case: 0 and -1 (complemented to 0)
    // both have length 0.
    return LONG2FIX(mpz_sgn(a.z) == 0 ? 0 : (long)mpz_sizeinbase(a.z, 2));
}

bool int_odd(VALUE x) {
    if (FIXNUM_P(x)) return FIX2LONG(x) & 1;
    return KBIGNUM_LEN(x) > 0 && (KBIGNUM_DIGITS(x)[0] & 1);
}
VALUE int_odd_p(VALUE x) { return bool_value(int_odd(x)); }
VALUE int_even_p(VALUE x) { return bool_value(!int_odd(x)); }
VALUE int_zero_p(VALUE x) { return bool_value(int_sign(x) == 0); }

}  // namespace

VALUE int_plus(VALUE x, VALUE y) {
    // Two Fixnums sum to at least -2**63 and at most 2**63 - 2, so the long can't overflow.
    if (FIXNUM_P(x) && FIXNUM_P(y)) return kx_int2inum(FIX2LONG(x) + FIX2LONG(y));
    if (float_p(y)) return DBL2NUM(int_to_dbl(x) + flo_value(y));
    if (!integer_p(y)) return coerce(x, y, "+");
    Mpz a(x), b(y);
    mpz_add(a.z, a.z, b.z);
    return mpz_to_int(a.z);
}

VALUE int_minus(VALUE x, VALUE y) {
    if (FIXNUM_P(x) && FIXNUM_P(y)) return kx_int2inum(FIX2LONG(x) - FIX2LONG(y));
    if (float_p(y)) return DBL2NUM(int_to_dbl(x) - flo_value(y));
    if (!integer_p(y)) return coerce(x, y, "-");
    Mpz a(x), b(y);
    mpz_sub(a.z, a.z, b.z);
    return mpz_to_int(a.z);
}

VALUE int_mul(VALUE x, VALUE y) {
    long r;
    // A product that overflows the long fails this condition and falls through to GMP; one that
    // only exceeds the Fixnum range becomes a Bignum in kx_int2inum.
    if (FIXNUM_P(x) && FIXNUM_P(y) && !__builtin_mul_overflow(FIX2LONG(x), FIX2LONG(y), &r))
        return kx_int2inum(r);
    if (float_p(y)) return DBL2NUM(int_to_dbl(x) * flo_value(y));
    if (!integer_p(y)) return coerce(x, y, "*");
    Mpz a(x), b(y);
    mpz_mul(a.z, a.z, b.z);
    return mpz_to_int(a.z);
}

VALUE int_div(VALUE x, VALUE y) {
    if (float_p(y)) return DBL2NUM(int_to_dbl(x) / flo_value(y));
    if (!integer_p(y)) return coerce(x, y, "/");
    check_divisor(y);
    VALUE q;
    int_divmod_exact(x, y, &q, nullptr);
    return q;
}

VALUE int_modulo(VALUE x, VALUE y) {
    if (float_p(y)) {
        double div, mod;
        flo_divmod(int_to_dbl(x), flo_value(y), &div, &mod);
        return DBL2NUM(mod);
    }
    if (!integer_p(y)) return coerce(x, y, "%");
    check_divisor(y);
    VALUE r;
    int_divmod_exact(x, y, nullptr, &r);
    return r;
}

VALUE int_pow(VALUE x, VALUE y) {
    if (float_p(y)) return DBL2NUM(std::pow(int_to_dbl(x), flo_value(y)));
    if (!integer_p(y)) return coerce(x, y, "**");
    // Negative exponents give a Float, so pow_exact only sees n >= 0: 2 ** -1 is 0.5.
    if (int_sign(y) < 0) return DBL2NUM(std::pow(int_to_dbl(x), int_to_dbl(y)));
    return pow_exact(x, y);
}

VALUE int_cmp(VALUE x, VALUE y) { return IntComparison::cmp(x, y); }

VALUE int_and(VALUE x, VALUE y) { return bitop(x, y, BitOp::And); }
VALUE int_or(VALUE x, VALUE y) { return bitop(x, y, BitOp::Or); }
VALUE int_xor(VALUE x, VALUE y) { return bitop(x, y, BitOp::Xor); }
VALUE int_lshift(VALUE x, VALUE y) { return shift_by(x, y); }
VALUE int_rshift(VALUE x, VALUE y) {
    // Converted first because negated accepts Integers only; the shift itself is then a left shift
    // by the opposite count.
    y = bit_operand(y);
    return shift_by(x, negated(y));
}

VALUE int_to_s(VALUE x, int base) {
    if (base < 2 || base > 36) kx_raise(kx_eArgError, "invalid radix %d", base);
    if (FIXNUM_P(x)) {
        static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
        // The longest text, -2**62 in base 2, takes 63 digits and a sign. Digits come out lowest
        // first, so the buffer is filled from its end.
        char buf[72];
        char *p = buf + sizeof buf;
        long n = FIX2LONG(x);
        // The magnitude is formed in unsigned arithmetic, where negation can't overflow. The do
        // loops below run at least once, so zero prints as "0".
        unsigned long m = n < 0 ? 0UL - (unsigned long)n : (unsigned long)n;
        if (base == 10) {  // the common radix, divided by a constant: no division instruction per digit
            do {
                *--p = (char)('0' + m % 10);
                m /= 10;
            } while (m);
        } else {
            do {
                *--p = digits[m % (unsigned)base];
                m /= (unsigned)base;
            } while (m);
        }
        if (n < 0) *--p = '-';
        return kx_usascii_str_new(p, buf + sizeof buf - p);
    }
    Mpz a(x);
    // Two extra bytes leave room for a sign and the terminating NUL. mpz_sizeinbase may
    // overestimate by one, so the real length is measured afterwards.
    std::string text(mpz_sizeinbase(a.z, base) + 2, '\0');
    mpz_get_str(text.data(), base, a.z);
    return kx_usascii_str_new(text.c_str(), (long)std::strlen(text.c_str()));
}

// The same functions serve either Integer class, since each tests the representation of its
// operands. Arity -1 entries receive argc and argv; the comparison operators come from
// IntComparison.
void define_integer_operators(VALUE klass) {
    struct Op {
        const char *name;
        kx_method_func_t fn;
        int arity;
    };
    const Op ops[] = {
        {"+", KX_METHOD_FUNC(int_plus), 1},
        {"-", KX_METHOD_FUNC(int_minus), 1},
        {"*", KX_METHOD_FUNC(int_mul), 1},
        {"/", KX_METHOD_FUNC(int_div), 1},
        {"%", KX_METHOD_FUNC(int_modulo), 1},
        {"modulo", KX_METHOD_FUNC(int_modulo), 1},
        {"div", KX_METHOD_FUNC(int_idiv), 1},
        {"divmod", KX_METHOD_FUNC(int_divmod), 1},
        {"remainder", KX_METHOD_FUNC(int_remainder), 1},
        {"fdiv", KX_METHOD_FUNC(int_fdiv), 1},
        {"quo", KX_METHOD_FUNC(int_quo), 1},
        {"**", KX_METHOD_FUNC(int_pow), 1},
        {"-@", KX_METHOD_FUNC(int_uminus), 0},
        {"~", KX_METHOD_FUNC(int_com), 0},
        {"&", KX_METHOD_FUNC(int_and), 1},
        {"|", KX_METHOD_FUNC(int_or), 1},
        {"^", KX_METHOD_FUNC(int_xor), 1},
        {"<<", KX_METHOD_FUNC(int_lshift), 1},
        {">>", KX_METHOD_FUNC(int_rshift), 1},
        {"[]", KX_METHOD_FUNC(int_aref), 1},
        {"eql?", KX_METHOD_FUNC(int_eql), 1},
        {"hash", KX_METHOD_FUNC(int_hash), 0},
        {"abs", KX_METHOD_FUNC(int_abs), 0},
        {"magnitude", KX_METHOD_FUNC(int_abs), 0},
        {"to_s", KX_METHOD_FUNC(int_to_s_m), -1},
        {"inspect", KX_METHOD_FUNC(int_to_s_m), -1},
        {"to_f", KX_METHOD_FUNC(int_to_f), 0},
        {"coerce", KX_METHOD_FUNC(int_coerce), 1},
        {"size", KX_METHOD_FUNC(int_size), 0},
        {"bit_length", KX_METHOD_FUNC(int_bit_length), 0},
        {"zero?", KX_METHOD_FUNC(int_zero_p), 0},
        {"odd?", KX_METHOD_FUNC(int_odd_p), 0},
        {"even?", KX_METHOD_FUNC(int_even_p), 0},
    };
    for (const Op &op : ops) kx_define_method(klass, op.name, op.fn, op.arity);
    IntComparison::define(klass);
}

void init_bignum() { define_integer_operators(kx_cBignum); }

}  // namespace kx

// ---- The public interface -----------------------------------------------------------

using namespace kx;

extern "C" {

// A nonzero sign means positive. The digits start as zeros and the caller fills them in.
VALUE kx_big_new(long len, int sign) {
    VALUE big = newobj(kx_cBignum, T_BIGNUM | (sign ? KX_BIGNUM_SIGN : 0));
    if (len > 0) {
        // Set the length only once the digits exist: the collector may run
        // inside the allocation and must see a consistent record.
        BDIGIT *digits = (BDIGIT *)kestrin_xcalloc((size_t)len, sizeof(BDIGIT));
        KBIGNUM_DIGITS(big) = digits;
        KBIGNUM_LEN(big) = len;
    }
    return big;
}

// Trims leading zero digits of x in place, but a value in the Fixnum range comes back as a
// different VALUE, so callers must use the result and not x.
VALUE kx_big_norm(VALUE x) {
    if (!bignum_p(x)) return x;
    long len = KBIGNUM_LEN(x);
    const BDIGIT *d = KBIGNUM_DIGITS(x);
    while (len > 0 && d[len - 1] == 0) len--;
    KBIGNUM_LEN(x) = len;
    // Three or more digits after trimming mean at least 2**64, beyond any Fixnum.
    if (len > 2) return x;
    uint64_t mag = len == 0 ? 0 : len == 1 ? d[0] : ((uint64_t)d[1] << 32) | d[0];
    if (KBIGNUM_POSITIVE_P(x)) {
        if (mag <= (uint64_t)KX_FIXNUM_MAX) return LONG2FIX((long)mag);
    }
    else if (mag <= (uint64_t)KX_FIXNUM_MAX + 1) {
        // Reaches -2**62 without ever forming +2**62 as a Fixnum. A zero marked negative also
        // works: mag - 1 wraps to all ones, the cast gives -1, and the result is 0.
        return LONG2FIX(-(long)(mag - 1) - 1);
    }
    return x;
}

VALUE kx_int2big(intptr_t n) {
    // Always builds a Bignum record, even for small n, unlike kx_int2inum. Negating as unsigned
    // also covers the smallest intptr_t.
    VALUE big = kx_uint2big(n < 0 ? 0 - (uintptr_t)n : (uintptr_t)n);
    if (n < 0) KBASIC(big)->flags &= ~(VALUE)KX_BIGNUM_SIGN;
    return big;
}

VALUE kx_uint2big(uintptr_t n) {
    VALUE big = kx_big_new(2, 1);
    KBIGNUM_DIGITS(big)[0] = (BDIGIT)n;
    KBIGNUM_DIGITS(big)[1] = (BDIGIT)(n >> 32);
    // Unused high digits are trimmed: 5 keeps one digit and 0 keeps none, which int_sign and
    // int_odd allow for.
    long len = 2;
    while (len > 0 && KBIGNUM_DIGITS(big)[len - 1] == 0) len--;
    KBIGNUM_LEN(big) = len;
    return big;
}

VALUE kx_int2inum(intptr_t n) { return FIXABLE(n) ? LONG2FIX(n) : kx_int2big(n); }
VALUE kx_uint2inum(uintptr_t n) { return POSFIXABLE(n) ? LONG2FIX((long)n) : kx_uint2big(n); }
VALUE kx_ll2inum(long long n) { return kx_int2inum((intptr_t)n); }
VALUE kx_ull2inum(unsigned long long n) { return kx_uint2inum((uintptr_t)n); }

VALUE kx_big_from_bytes(const unsigned char *buf, size_t len, int negative) {
    Mpz z;
    // The bytes are a magnitude, least significant first: 00 01 is 256. The sign comes separately.
    mpz_import(z.z, len, -1, 1, 0, 0, buf);
    if (negative) mpz_neg(z.z, z.z);
    return mpz_to_int(z.z);
}

VALUE kx_big2str(VALUE x, int base) { return int_to_s(x, base); }
VALUE kx_integer_to_s(VALUE x, int base) { return int_to_s(x, base); }

long kx_big2long(VALUE x) {
    Mpz z(x);
    if (!mpz_fits_slong_p(z.z)) kx_raise(kx_eRangeError, "bignum too big to convert into `long'");
    return mpz_get_si(z.z);
}

unsigned long kx_big2ulong(VALUE x) {
    Mpz z(x);
    // mpz_sizeinbase ignores the sign, so this bounds the magnitude below 2**64 either way, and
    // the export below fits in one word.
    if (mpz_sizeinbase(z.z, 2) > 64)
        kx_raise(kx_eRangeError, "bignum too big to convert into `unsigned long'");
    mpz_abs(z.z, z.z);
    unsigned long mag = 0;
    mpz_export(&mag, nullptr, -1, sizeof mag, 0, 0, z.z);
    if (int_sign(x) >= 0) return mag;
    // Negative values wrap, as far as the magnitude of a long reaches.
    if (mag > (unsigned long)LONG_MAX + 1)
        kx_raise(kx_eRangeError, "bignum out of range of unsigned long");
    // -2**63, the lowest value accepted, becomes 2**63.
    return 0UL - mag;
}

unsigned long kx_big2ulong_pack(VALUE x) {
    Mpz z(x);
    // The floor remainder is never negative: -1 gives 2**64 - 1. Higher bits are dropped without
    // an error, unlike in kx_big2ulong.
    mpz_fdiv_r_2exp(z.z, z.z, 64);  // two's complement: the low word, for any sign
    unsigned long low = 0;
    mpz_export(&low, nullptr, -1, sizeof low, 0, 0, z.z);
    return low;
}

double kx_big2dbl(VALUE x) {
    double d = int_to_dbl(x);
    if (std::isinf(d)) kx_warning("Bignum out of Float range");
    return d;
}

VALUE kx_dbl2big(double d) {
    // mpz_set_d is undefined for NaN and the infinities, so they must raise first. Finite values
    // are truncated toward zero, and a small one comes back as a Fixnum.
    if (std::isnan(d)) kx_raise(kx_eFloatDomainError, "NaN");
    if (std::isinf(d)) kx_raise(kx_eFloatDomainError, d < 0 ? "-Infinity" : "Infinity");
    Mpz z;
    mpz_set_d(z.z, d);
    return mpz_to_int(z.z);
}

VALUE kx_big_cmp(VALUE x, VALUE y) { return int_cmp(x, y); }
VALUE kx_big_eq(VALUE x, VALUE y) { return IntComparison::eq(x, y); }
VALUE kx_big_plus(VALUE x, VALUE y) { return int_plus(x, y); }
VALUE kx_big_minus(VALUE x, VALUE y) { return int_minus(x, y); }
VALUE kx_big_mul(VALUE x, VALUE y) { return int_mul(x, y); }
VALUE kx_big_div(VALUE x, VALUE y) { return int_div(x, y); }
VALUE kx_big_modulo(VALUE x, VALUE y) { return int_modulo(x, y); }
VALUE kx_big_pow(VALUE x, VALUE y) { return int_pow(x, y); }
VALUE kx_big_and(VALUE x, VALUE y) { return int_and(x, y); }
VALUE kx_big_or(VALUE x, VALUE y) { return int_or(x, y); }
VALUE kx_big_xor(VALUE x, VALUE y) { return int_xor(x, y); }
VALUE kx_big_lshift(VALUE x, VALUE y) { return int_lshift(x, y); }
VALUE kx_big_rshift(VALUE x, VALUE y) { return int_rshift(x, y); }

}  // extern "C"

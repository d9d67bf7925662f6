// Numbers of any kind for the date code: small integers in machine
// arithmetic, everything else through the number's own operators.
#include "calendrum.h"

namespace calendrum {

namespace {

VALUE op(VALUE x, const char *name, VALUE y) { return kx_funcall(x, kx_intern(name), 1, y); }

}  // namespace

// Judges by type and not by value: a Rational or Float that happens to be whole does not count.
bool integer_p(VALUE x) { return FIXNUM_P(x) || KX_TYPE_P(x, T_BIGNUM); }

// x * m stays a small integer: the bounds follow the host's small integers.
bool safe_mul_p(VALUE x, long m) {
    if (!FIXNUM_P(x)) return false;
    long ix = FIX2LONG(x);
    // The bounds are strict and m must be positive. A value right at a bound takes the slower
    // path, which gives the same result.
    return KX_FIXNUM_MIN / m < ix && ix < KX_FIXNUM_MAX / m;
}

// Small integers give exactly -1, 0 or 1. Any other kind returns whatever its own <=> gives, nil
// included when the two do not compare, so callers must be ready for that.
VALUE f_cmp(VALUE x, VALUE y) {
    if (FIXNUM_P(x) && FIXNUM_P(y)) {
        long a = FIX2LONG(x), b = FIX2LONG(y);
        return INT2FIX(a < b ? -1 : a > b ? 1 : 0);
    }
    return kx_funcall(x, id_cmp, 1, y);
}

bool f_lt_p(VALUE x, VALUE y) {
    if (FIXNUM_P(x) && FIXNUM_P(y)) return FIX2LONG(x) < FIX2LONG(y);
    return KTEST(op(x, "<", y));
}

bool f_gt_p(VALUE x, VALUE y) {
    if (FIXNUM_P(x) && FIXNUM_P(y)) return FIX2LONG(x) > FIX2LONG(y);
    return KTEST(op(x, ">", y));
}

bool f_le_p(VALUE x, VALUE y) {
    if (FIXNUM_P(x) && FIXNUM_P(y)) return FIX2LONG(x) <= FIX2LONG(y);
    return KTEST(kx_funcall(x, id_le_p, 1, y));
}

bool f_ge_p(VALUE x, VALUE y) {
    if (FIXNUM_P(x) && FIXNUM_P(y)) return FIX2LONG(x) >= FIX2LONG(y);
    return KTEST(kx_funcall(x, id_ge_p, 1, y));
}

bool f_eqeq_p(VALUE x, VALUE y) {
    // Equal small integers are the same VALUE word, so no decoding is needed.
    if (FIXNUM_P(x) && FIXNUM_P(y)) return x == y;
    return KTEST(kx_funcall(x, id_eqeq_p, 1, y));
}

bool f_zero_p(VALUE x) {
    if (FIXNUM_P(x)) return FIX2LONG(x) == 0;
    // Zero is a small integer, so a big one cannot be zero and needs no call.
    if (KX_TYPE_P(x, T_BIGNUM)) return false;
    if (KX_TYPE_P(x, T_RATIONAL)) return KRATIONAL(x)->num == INT2FIX(0);
    return KTEST(kx_funcall(x, id_eqeq_p, 1, INT2FIX(0)));
}

bool f_negative_p(VALUE x) {
    if (FIXNUM_P(x)) return FIX2LONG(x) < 0;
    return KTEST(op(x, "<", INT2FIX(0)));
}

VALUE f_add(VALUE x, VALUE y) { return op(x, "+", y); }
VALUE f_sub(VALUE x, VALUE y) { return op(x, "-", y); }
VALUE f_mul(VALUE x, VALUE y) { return op(x, "*", y); }
VALUE f_quo(VALUE x, VALUE y) { return op(x, "quo", y); }
VALUE f_idiv(VALUE x, VALUE y) { return op(x, "div", y); }
// d_lite_rshift needs this remainder to be non-negative for a negative x as well, since it becomes
// a month.
VALUE f_mod(VALUE x, VALUE y) { return op(x, "%", y); }

namespace {

// Multiplies in machine arithmetic when the product is known to fit; big integers, Rationals and
// Floats use their own operator.
VALUE mul_small(VALUE x, long m) {
    if (safe_mul_p(x, m)) return LONG2FIX(FIX2LONG(x) * m);
    return f_mul(x, LONG2NUM(m));
}

}  // namespace

VALUE day_to_sec(VALUE d) { return mul_small(d, DAY_IN_SECONDS); }
VALUE sec_to_ms(VALUE s) { return mul_small(s, 1000); }
VALUE sec_to_ns(VALUE s) { return mul_small(s, 1000000000); }

// A small integer becomes an exact fraction of a day: 43200 gives 1/2.
VALUE sec_to_day(VALUE s) {
    if (FIXNUM_P(s)) return kx_rational_new(s, INT2FIX(DAY_IN_SECONDS));
    return f_quo(s, INT2FIX(DAY_IN_SECONDS));
}

VALUE isec_to_day(int s) { return sec_to_day(INT2FIX(s)); }

VALUE ns_to_day(VALUE n) {
    if (FIXNUM_P(n)) return kx_rational_new(n, day_in_nanoseconds);
    return f_quo(n, day_in_nanoseconds);
}

VALUE ns_to_sec(VALUE n) {
    if (FIXNUM_P(n)) return kx_rational_new(n, INT2FIX(1000000000));
    return f_quo(n, INT2FIX(1000000000));
}

// Rounds down, so the fraction is never negative: -1/4 gives day -1 and fraction 3/4. A null fr
// means the caller does not want the fraction.
VALUE div_day(VALUE d, VALUE *fr) {
    if (fr) *fr = f_mod(d, INT2FIX(1));
    return kx_funcall(d, kx_intern("floor"), 0);
}

VALUE div_df(VALUE d, VALUE *fr) {
    VALUE s = day_to_sec(d);
    if (fr) *fr = f_mod(s, INT2FIX(1));
    return kx_funcall(s, kx_intern("floor"), 0);
}

// Each remainder feeds the next smaller unit. For 5/4 the day is 1, the rest 1/4 gives 21600
// seconds, and nothing is left for nanoseconds. The nanoseconds are not rounded, so they may keep
// a fraction.
void decode_day(VALUE d, VALUE *jd, VALUE *df, VALUE *sf) {
    VALUE f;
    *jd = div_day(d, &f);
    VALUE fs;
    *df = div_df(f, &fs);
    *sf = sec_to_ns(fs);
}

}  // namespace calendrum

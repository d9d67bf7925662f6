// Exactum#sqrt, #power and #**, and the module BigMath with exp and log,
// whose series run on the class's own arithmetic methods, called directly.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "exactum_internal.h"

VALUE exactum_mBigMath;

namespace {

ID id_lt, id_eq, id_and, id_round, id_to_i, id_abs, id_lshift;

bool truthy(VALUE v) { return KTEST(v); }

bool is_integer(VALUE v) { return FIXNUM_P(v) || KX_TYPE_P(v, T_BIGNUM); }

bool is_negative(VALUE v) {
    if (FIXNUM_P(v)) return FIX2LONG(v) < 0;
    if (KX_TYPE_P(v, T_FLOAT)) return kx_float_value(v) < 0.0;
    return truthy(kx_funcall(v, id_lt, 1, INT2FIX(0)));
}

bool is_zero(VALUE v) {
    if (FIXNUM_P(v)) return FIX2LONG(v) == 0;
    if (KX_TYPE_P(v, T_BIGNUM)) return false;
    if (KX_TYPE_P(v, T_RATIONAL)) return KRATIONAL(v)->num == INT2FIX(0);
    return truthy(kx_funcall(v, id_eq, 1, INT2FIX(0)));
}

bool is_one(VALUE v) {
    if (FIXNUM_P(v)) return FIX2LONG(v) == 1;
    if (KX_TYPE_P(v, T_BIGNUM)) return false;
    if (KX_TYPE_P(v, T_RATIONAL)) return KRATIONAL(v)->num == INT2FIX(1) && KRATIONAL(v)->den == INT2FIX(1);
    return truthy(kx_funcall(v, id_eq, 1, INT2FIX(1)));
}

bool is_even(VALUE v) {
    if (FIXNUM_P(v)) return FIX2LONG(v) % 2 == 0;
    if (KX_TYPE_P(v, T_BIGNUM)) return kx_funcall(v, id_and, 1, INT2FIX(1)) == INT2FIX(0);
    return false;
}

VALUE special(size_t digits, const char *text, int16_t sign) {
    Real *p = VpCreateKxObject(digits, text);
    VALUE obj = p->obj;
    VpSetSpecial(p, sign);
    KB_GC_GUARD(obj);
    return ToValue(p);
}

VALUE value_of(size_t digits, const char *text) { return ToValue(VpCreateKxObject(digits, text)); }

// a.div(b, digits)
VALUE div_at(VALUE a, VALUE b, VALUE digits) {
    const VALUE argv[] = {b, digits};
    return Exactum_div2(2, argv, a);
}

// The term counter of a series, set in place for each term: the record a
// positive Integer of up to two words converts to, without the text.
struct Counter {
    RealHolder p{VpAlloc(2 * BASE_FIG + 1, "0")};
    const Real *at(long i) {
        uint64_t high = static_cast<uint64_t>(i) / BASE, low = static_cast<uint64_t>(i) % BASE;
        if (high == 0) {
            p->frac[0] = static_cast<uint32_t>(low), p->Prec = 1, p->exponent = 1;
        } else {
            p->frac[0] = static_cast<uint32_t>(high), p->frac[1] = static_cast<uint32_t>(low);
            p->Prec = low ? 2 : 1, p->exponent = 2;
        }
        VpSetSign(p, 1);
        return p;
    }
};

// A value of a series: the record of the value it starts from, then a work
// record of its own for each new value, its specials reported as the
// operators report theirs.
struct Term {
    const Real *p;
    RealHolder owned{nullptr};
    explicit Term(const Real *start) : p(start) {}
    void take(Real *next) {
        owned.reset(next);
        p = next;
        ReportSpecials(next);
    }
    // The value as an object: start is the object of the starting record.
    VALUE value(VALUE start) { return owned.p ? WrapRecord(owned.release()) : start; }
};

// The digits of the next series term: fewer as the terms shrink against the sum.
long term_digits(long n, const Real *y, const Real *d) {
    long m = n - static_cast<long>(std::labs(static_cast<long>(VpExponent10(y) - VpExponent10(d))));
    return m <= 0 ? 0 : std::max<long>(m, DBLE_FIG);
}

// Beyond this, e**|x| passes the largest decimal exponent a value can have.
constexpr double kExpRangeLimit = static_cast<double>(MAX_DECIMAL_EXPONENT) * 2.302585092994046 + 1;
constexpr ptrdiff_t kHalvingFromExponent10 = 4;  // |x| >= 1000

// The binary exponent below which exp's argument is halved for a result of
// prec digits: about the square root of the digits, where the squarings
// saved from the series and those added balance.
int reduction_for(long prec) { return static_cast<int>(std::sqrt(static_cast<double>(prec)) * 2 / 3); }

// |p| as a double, or HUGE_VAL past the double's range.
double magnitude_of(const Real *p) {
    double d;
    ptrdiff_t e;
    VpVtoD(&d, &e, p);
    return e > 300 ? HUGE_VAL : std::fabs(d) * std::pow(10.0, static_cast<double>(e));
}

// e**x for |x| past the range: what the engine's exponent checks report for
// a result too large or too small, decided before any series term is made.
VALUE exp_past_range(bool negative, long prec) {
    if (negative) {
        VpException(VP_EXCEPTION_UNDERFLOW, "Exponent underflow", 0);
        return value_of(static_cast<size_t>(prec), "0");
    }
    VpException(VP_EXCEPTION_OVERFLOW, "Exponent overflow", 0);
    return special(static_cast<size_t>(prec), "#0", VP_SIGN_POSITIVE_INFINITE);
}

VALUE BigMath_s_exp(VALUE, VALUE x, VALUE vprec) {
    long prec = NUM2LONG(vprec);
    if (prec <= 0) kx_raise(kx_eArgError, "Zero or negative precision for exp");
    Real *vx = nullptr;
    bool infinite = false, nan = false, negative = false;
    if (is_kind_of_Exactum(x)) {
        vx = GetRecord(x);
        negative = VpGetSign(vx) < 0, infinite = VpIsInf(vx), nan = VpIsNaN(vx);
    } else if (is_integer(x)) {
        vx = GetVpValue(x, false);
    } else if (KX_TYPE_P(x, T_FLOAT)) {
        double d = kx_float_value(x);
        negative = d < 0.0, infinite = std::isinf(d), nan = std::isnan(d);
        if (!infinite && !nan) vx = GetVpValueWithPrec(x, DBLE_FIG, false);
    } else if (KX_TYPE_P(x, T_RATIONAL)) {
        vx = GetVpValueWithPrec(x, prec, false);
    }
    if (infinite) {
        if (negative) return ToValue(GetVpValueWithPrec(INT2FIX(0), prec, true));
        return special(static_cast<size_t>(prec), "#0", VP_SIGN_POSITIVE_INFINITE);
    }
    if (nan) return special(static_cast<size_t>(prec), "#0", VP_SIGN_NaN);
    if (!vx) cannot_be_coerced_into_Exactum(kx_eArgError, x);

    negative = VpGetSign(vx) < 0;
    VALUE ax = negative ? kx_funcall(vx->obj, id_abs, 0) : vx->obj;
    SettingsScope settings;  // the series calls the engine directly from here on
    // The argument is halved until it lies below 2**-reduction and the sum
    // squared back as often: each halving shortens the series by about a
    // third of a term per digit, each squaring doubles the relative error,
    // which the guard digits absorb.  Under a precision limit the sums keep
    // only its digits, which the squarings would spoil: the argument is then
    // halved only from 1000 on, to just below 1, where the series alone
    // would need about e × |x| terms.
    int halvings = 0;
    if (!VpIsZero(GetRecord(ax))) {
        bool far = VpExponent10(GetRecord(ax)) >= kHalvingFromExponent10;
        double magnitude = magnitude_of(GetRecord(ax));
        if (far && magnitude > kExpRangeLimit) return exp_past_range(negative, prec);
        if (VpGetPrecLimit() == 0) halvings = std::max(0, std::ilogb(magnitude) + 1 + reduction_for(prec));
        else if (far) halvings = std::ilogb(magnitude) + 1;
    }
    long n = prec + DBLE_FIG + (halvings * 3 + 9) / 10 + 1;
    VALUE vn = LONG2NUM(n);
    if (halvings > 0) ax = div_at(ax, kx_funcall(INT2FIX(1), id_lshift, 1, INT2FIX(halvings)), vn);
    VALUE one = value_of(1, "1");
    const Real *one_r = GetRecord(one), *ax_r = GetRecord(ax);
    // Each term is the one before times x over its index: a product by x and
    // a division by a one-word integer, at the digits the term still needs.
    Term y(one_r), d(one_r);
    Counter counter;
    for (long i = 1; !VpIsZero(d.p); ++i) {
        long m = term_digits(n, y.p, d.p);
        if (m == 0) break;
        d.take(RecordMultAt(d.p, ax_r, static_cast<size_t>(m)));
        d.take(RecordDivAt(d.p, counter.at(i), static_cast<size_t>(m)));
        y.take(RecordAddSub(y.p, d.p, 1));
    }
    for (int i = 0; i < halvings; ++i) y.take(RecordMultAt(y.p, y.p, static_cast<size_t>(n)));
    KB_GC_GUARD(ax);
    if (negative) return WrapRecord(RecordDivAt(one_r, y.p, static_cast<size_t>(prec)));
    VALUE result = y.value(one);
    if (!VpIsDef(GetRecord(result))) return result;
    const VALUE places = LONG2NUM(prec - static_cast<long>(VpExponent10(GetRecord(result))));
    return Exactum_round(1, &places, result);
}

VALUE BigMath_s_log(VALUE klass, VALUE x, VALUE vprec) {
    if (!is_integer(vprec)) kx_raise(kx_eArgError, "precision must be an Integer");
    long prec = NUM2LONG(vprec);
    if (prec <= 0) kx_raise(kx_eArgError, "Zero or negative precision for exp");
    Real *vx = nullptr;
    bool zero = false, negative = false, infinite = false, nan = false;
    if (is_kind_of_Exactum(x)) {
        vx = GetRecord(x);
        zero = VpIsZero(vx), negative = VpGetSign(vx) < 0, infinite = VpIsInf(vx), nan = VpIsNaN(vx);
    } else if (is_integer(x)) {
        zero = is_zero(x), negative = is_negative(x);
        if (!zero && !negative) vx = GetVpValue(x, false);
    } else if (KX_TYPE_P(x, T_FLOAT)) {
        double d = kx_float_value(x);
        zero = d == 0.0, negative = d < 0.0, infinite = std::isinf(d), nan = std::isnan(d);
        if (!zero && !negative && !infinite && !nan) vx = GetVpValueWithPrec(x, DBLE_FIG, true);
    } else if (KX_TYPE_P(x, T_RATIONAL)) {
        zero = is_zero(x), negative = is_negative(x);
        if (!zero && !negative) vx = GetVpValueWithPrec(x, prec, true);
    } else if (KX_TYPE_P(x, T_COMPLEX)) {
        kx_raise(kx_eMathDomainError, "Complex argument for BigMath.log");
    }
    if (infinite && !negative) return special(static_cast<size_t>(prec), "#0", VP_SIGN_POSITIVE_INFINITE);
    if (nan) return special(static_cast<size_t>(prec), "#0", VP_SIGN_NaN);
    if (zero || negative) kx_raise(kx_eMathDomainError, "Zero or negative argument for log");
    if (!vx) cannot_be_coerced_into_Exactum(kx_eArgError, x);

    VALUE xv = ToValue(vx);
    SettingsScope settings;  // the series calls the engine directly from here on
    VALUE one = value_of(1, "1"), two = value_of(1, "2");
    long n = prec + DBLE_FIG;
    VALUE vn = LONG2NUM(n);
    long expo = static_cast<long>(VpExponent10(vx));
    if (expo < 0 || expo >= 3) {
        // Scale into [0.1, 1000) and add expo × log(10) at the end.
        char buf[32];
        std::snprintf(buf, sizeof buf, "1E%ld", -expo);
        xv = Exactum_mult2(xv, value_of(1, buf), vn);
    } else {
        expo = 0;
    }
    VALUE w = Exactum_sub(xv, one);
    xv = div_at(w, Exactum_add(xv, one), vn);
    const Real *start = GetRecord(xv);
    Term power(start), x2(start), y(start), d(start);
    x2.take(RecordMultAt(power.p, power.p, static_cast<size_t>(n)));
    Counter counter;
    for (long i = 1; !VpIsZero(d.p);) {
        long m = term_digits(n, y.p, d.p);
        if (m == 0) break;
        power.take(RecordMultAt(x2.p, power.p, static_cast<size_t>(n)));
        i += 2;
        d.take(RecordDivAt(power.p, counter.at(i), static_cast<size_t>(m)));
        y.take(RecordAddSub(y.p, d.p, 1));
    }
    VALUE sum = y.value(xv);
    KB_GC_GUARD(xv);
    VALUE y_two = Exactum_mult(sum, two);
    if (expo != 0) {
        VALUE log10 = BigMath_s_log(klass, INT2FIX(10), vprec);
        VALUE vexpo = GetVpValue(LONG2NUM(expo), true)->obj;
        y_two = Exactum_add(y_two, Exactum_mult(log10, vexpo));
    }
    return y_two;
}

// exp(exp × log(x)) at n digits.
VALUE decimal_power_by_exactum(const Real *x, const Real *exp, long n) {
    if (VpIsZero(exp)) return value_of(static_cast<size_t>(n), "1");
    VALUE log_x = BigMath_s_log(exactum_mBigMath, x->obj, LONG2NUM(n + 1));
    VALUE product = Exactum_mult2(exp->obj, log_x, LONG2NUM(n + 1));
    return BigMath_s_exp(exactum_mBigMath, product, LONG2NUM(n));
}

// x ** e for a finite, nonzero x whose result lies past the engine's
// exponent range whatever its digits (with a word to spare): the overflow or
// underflow the engine would report, decided before a record of |e| times
// x's digits is allocated.  Qundef when the result may be in range.
VALUE power_past_range(const Real *x, long e, size_t digits) {
    double ex = static_cast<double>(VpExponent10(x));  // 10**(ex − 1) <= |x| < 10**ex
    double m = static_cast<double>(e);
    double low = e > 0 ? m * (ex - 1) : m * ex, high = e > 0 ? m * ex : m * (ex - 1);
    bool negative = VpGetSign(x) < 0 && e % 2 != 0;
    if (low > static_cast<double>(MAX_DECIMAL_EXPONENT + BASE_FIG)) {
        VpException(VP_EXCEPTION_OVERFLOW, "Exponent overflow", 0);
        return special(digits, "0#", negative ? VP_SIGN_NEGATIVE_INFINITE : VP_SIGN_POSITIVE_INFINITE);
    }
    if (high < static_cast<double>(MIN_DECIMAL_EXPONENT - BASE_FIG)) {
        VpException(VP_EXCEPTION_UNDERFLOW, "Exponent underflow", 0);
        return value_of(digits, negative ? "-0" : "0");
    }
    return Qundef;
}

VALUE Exactum_sqrt(VALUE self, VALUE nFig) {
    Real *a = GetRecord(self);
    size_t mx = a->Prec * (BASE_FIG + 1);
    size_t n = GetPositiveInt(nFig) + DBLE_FIG + 1;
    Real *c = VpCreateKxObject(std::max(mx, n), "0");
    VALUE keep = c->obj;
    VpSqrt(c, a);
    KB_GC_GUARD(keep);
    return ToValue(c);
}

VALUE Exactum_power(int argc, const VALUE *argv, VALUE self) {
    VALUE vexp, prec;
    kx_scan_args(argc, argv, "11", &vexp, &prec);
    Real *x = GetRecord(self), *exp = nullptr;
    long n = NIL_P(prec) ? static_cast<long>(x->Prec * BASE_FIG) : NUM2LONG(prec);
    if (n < 0) n = 0;
    size_t digits = static_cast<size_t>(n);
    if (VpIsNaN(x)) return special(digits, "0#", VP_SIGN_NaN);

    for (bool again = true; again;) {
        again = false;
        switch (kx_type(vexp)) {
        case T_FIXNUM:
        case T_BIGNUM: break;
        case T_FLOAT: {
            double d = kx_float_value(vexp);
            if (std::isfinite(d) && d == std::round(d)) {
                vexp = kx_funcall(DBL2NUM(std::round(d)), id_to_i, 0);
                again = true;
            } else {
                exp = GetVpValueWithPrec(vexp, DBLE_FIG, true);
            }
            break;
        }
        case T_RATIONAL:
            if (is_zero(vexp) && !is_negative(vexp)) vexp = INT2FIX(0), again = true;
            else if (KRATIONAL(vexp)->den == INT2FIX(1)) vexp = KRATIONAL(vexp)->num, again = true;
            else exp = GetVpValueWithPrec(vexp, n, true);
            break;
        default:
            if (is_kind_of_Exactum(vexp)) {
                VALUE rounded = kx_funcall(vexp, id_round, 1, INT2FIX(0));
                if (truthy(kx_funcall(vexp, id_eq, 1, rounded))) vexp = kx_funcall(vexp, id_to_i, 0), again = true;
                else exp = GetRecord(vexp);
                break;
            }
            kx_raise(kx_eTypeError, "wrong argument type %s (expected scalar Numeric)", kx_obj_classname(vexp));
        }
    }
    VALUE keep_exp = exp ? exp->obj : Qnil;
    bool negative_base = VpGetSign(x) < 0;
    bool odd_integer = is_integer(vexp) && !is_even(vexp);

    if (VpIsZero(x)) {
        if (is_negative(vexp))
            return special(digits, "#0", negative_base && odd_integer ? VP_SIGN_NEGATIVE_INFINITE : VP_SIGN_POSITIVE_INFINITE);
        return value_of(digits, is_zero(vexp) ? "1" : "0");
    }
    if (is_zero(vexp)) return value_of(digits, "1");
    if (is_one(vexp)) return self;
    if (VpIsInf(x)) {
        if (is_negative(vexp)) return value_of(digits, negative_base && !(is_integer(vexp) && is_even(vexp)) ? "-0" : "0");
        if (negative_base && !is_integer(vexp)) kx_raise(kx_eMathDomainError, "a non-integral exponent for a negative base");
        return special(digits, "0#", negative_base && odd_integer ? VP_SIGN_NEGATIVE_INFINITE : VP_SIGN_POSITIVE_INFINITE);
    }
    if (exp) {
        VALUE result = decimal_power_by_exactum(x, exp, n);
        KB_GC_GUARD(keep_exp);
        return result;
    }
    if (KX_TYPE_P(vexp, T_BIGNUM)) {
        bool negative_result = negative_base && odd_integer;
        VALUE abs_value = kx_funcall(self, id_abs, 0);
        if (truthy(kx_funcall(abs_value, id_eq, 1, INT2FIX(1)))) return value_of(digits, negative_result ? "-1" : "1");
        bool below_one = truthy(kx_funcall(abs_value, id_lt, 1, INT2FIX(1)));
        if (below_one == is_negative(vexp))
            return special(digits, "0#", negative_result ? VP_SIGN_NEGATIVE_INFINITE : VP_SIGN_POSITIVE_INFINITE);
        return value_of(digits, negative_result ? "-0" : "0");
    }
    long e = FIX2LONG(vexp);
    VALUE past = power_past_range(x, e, digits);
    if (past != Qundef) return past;
    size_t times = e == 0 ? 1 : static_cast<size_t>(std::labs(e));
    size_t per = x->Prec * (BASE_FIG + 1);
    size_t room = times + 1 > SIZE_MAX / per ? SIZE_MAX : per * (times + 1);
    Real *y = VpIsDef(x) ? VpCreateKxObject(room, "0") : VpCreateKxObject(1, "0");
    VALUE keep = y->obj;
    VpPower(y, x, e);
    KB_GC_GUARD(keep);
    return ToValue(y);
}

VALUE Exactum_power_op(VALUE self, VALUE exp) { return Exactum_power(1, &exp, self); }

}  // namespace

void init_exactum_math(VALUE klass) {
    struct {
        ID *id;
        const char *name;
    } names[] = {{&id_lt, "<"},     {&id_eq, "=="},     {&id_and, "&"},
                 {&id_round, "round"}, {&id_to_i, "to_i"}, {&id_abs, "abs"}, {&id_lshift, "<<"}};
    for (auto &n : names) *n.id = kx_intern(n.name);
    static const kx_method_def methods[] = {
        {"sqrt", KX_METHOD_FUNC(Exactum_sqrt), 1},
        {"power", KX_METHOD_FUNC(Exactum_power), -1},
        {"**", KX_METHOD_FUNC(Exactum_power_op), 1},
    };
    kx_define_methods(klass, methods, std::size(methods));
    exactum_mBigMath = kx_define_module("BigMath");
    static const kx_method_def functions[] = {
        {"exp", KX_METHOD_FUNC(BigMath_s_exp), 2},
        {"log", KX_METHOD_FUNC(BigMath_s_log), 2},
    };
    kx_define_module_functions(exactum_mBigMath, functions, std::size(functions));
}

// Float: IEEE doubles in heap records, their arithmetic with any number,
// rounding to Integers, and the shortest text that reads back as the same
// double.
#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kestrin/internal/concat.h"
#include "numeric/numeric_internal.h"

namespace kx {

namespace {

// The operand as a double; false when it is no Integer or Float.
bool operand_dbl(VALUE y, double *out) {
    if (float_p(y)) *out = flo_value(y);
    else if (integer_p(y)) *out = int_to_dbl(y);
    else return false;
    return true;
}

VALUE coerce(VALUE x, VALUE y, const char *op) { return kx_num_coerce_bin(x, y, kx_intern(op)); }

// The shortest decimal digits of d (finite, nonzero, positive) that read
// back as d, and the position of the decimal point relative to them.
void shortest_digits(double d, std::string *digits, int *decpt) {
    // to_chars writes the shortest digits that read back as d (the nearest
    // of them when several qualify) as "D.DDDDe+XX" or "De+XX".
    char buf[40];
    // to_chars writes no terminator, so one byte is held back for the '\0' that strchr and atoi
    // rely on. 1234.5 comes out as "1.2345e+03", which gives the digits "12345" and decpt 3 + 1 =
    // 4.
    char *end = std::to_chars(buf, buf + sizeof buf - 1, d, std::chars_format::scientific).ptr;
    *end = '\0';
    const char *e = std::strchr(buf, 'e');
    digits->clear();
    for (const char *p = buf; p < e; p++)
        if (*p != '.') digits->push_back(*p);
    while (digits->size() > 1 && digits->back() == '0') digits->pop_back();
    *decpt = std::atoi(e + 1) + 1;
}

// The operators from here to flo_pow share one shape: a Float or Integer operand is computed
// directly in doubles, and anything else goes through coerce under the operator's own name.
VALUE flo_plus(VALUE x, VALUE y) {
    double b;
    return operand_dbl(y, &b) ? DBL2NUM(flo_value(x) + b) : coerce(x, y, "+");
}
VALUE flo_minus(VALUE x, VALUE y) {
    double b;
    return operand_dbl(y, &b) ? DBL2NUM(flo_value(x) - b) : coerce(x, y, "-");
}
VALUE flo_mul(VALUE x, VALUE y) {
    double b;
    return operand_dbl(y, &b) ? DBL2NUM(flo_value(x) * b) : coerce(x, y, "*");
}
VALUE flo_div(VALUE x, VALUE y) {
    double b;
    return operand_dbl(y, &b) ? DBL2NUM(flo_value(x) / b) : coerce(x, y, "/");
}
VALUE flo_fdiv(VALUE x, VALUE y) {
    double b;
    return operand_dbl(y, &b) ? DBL2NUM(flo_value(x) / b) : coerce(x, y, "fdiv");
}
VALUE flo_pow(VALUE x, VALUE y) {
    double b;
    return operand_dbl(y, &b) ? DBL2NUM(std::pow(flo_value(x), b)) : coerce(x, y, "**");
}

VALUE flo_mod(VALUE x, VALUE y) {
    double b, div, mod;
    if (!operand_dbl(y, &b)) return coerce(x, y, "%");
    flo_divmod(flo_value(x), b, &div, &mod);
    return DBL2NUM(mod);
}

VALUE flo_divmod_m(VALUE x, VALUE y) {
    double b, div, mod;
    if (!operand_dbl(y, &b)) return coerce(x, y, "divmod");
    // The quotient has to become an Integer, and a zero divisor would leave NaN, so this raises
    // before flo_divmod runs. flo_mod has no such test and returns the NaN.
    if (b == 0.0) kx_num_zerodiv();
    flo_divmod(flo_value(x), b, &div, &mod);
    return kx_assoc_new(dbl_to_int(div), DBL2NUM(mod));
}

VALUE flo_uminus(VALUE x) { return DBL2NUM(-flo_value(x)); }
VALUE flo_abs(VALUE x) { return DBL2NUM(std::fabs(flo_value(x))); }

int compare(VALUE x, VALUE y) {
    double a = flo_value(x);
    if (integer_p(y)) {
        // int_cmp_dbl has the Integer on the left, so its result is negated to put x there.
        // kUnordered is a marker, not an ordering, and must pass through with its value intact.
        int c = int_cmp_dbl(y, a);
        return c == kUnordered ? c : -c;
    }
    if (!float_p(y)) return kForeign;
    double b = flo_value(y);
    if (std::isnan(a) || std::isnan(b)) return kUnordered;
    return (a > b) - (a < b);
}


// 1.0.eql?(1) is false because the argument is no Float. NaN is not eql? to itself.
VALUE flo_eql(VALUE x, VALUE y) { return bool_value(float_p(y) && flo_value(x) == flo_value(y)); }

// Must agree with flo_eql: values that are eql? need the same hash. The bit pattern is mixed by
// shifts and multiplications, and the last signed shift right drops one bit to leave a 63-bit
// number for LONG2FIX.
VALUE flo_hash(VALUE x) {
    double d = flo_value(x);
    if (d == 0.0) d = 0.0;  // -0.0 eql? 0.0, so they hash alike
    uint64_t h;
    std::memcpy(&h, &d, sizeof h);
    h = (h ^ (h >> 33)) * 0xff51afd7ed558ccdULL;
    h = (h ^ (h >> 33)) * 0xc4ceb9fe1a85ec53ULL;
    return LONG2FIX((SIGNED_VALUE)(h ^ (h >> 33)) >> 1);
}

VALUE flo_to_s(VALUE x) { return kx_flo_to_s(x); }
VALUE flo_self(VALUE x) { return x; }
VALUE flo_truncate(VALUE x) { return dbl_to_int(std::trunc(flo_value(x))); }
// Floor and ceil to a digit count act on the float's shortest decimal text,
// the digits it prints as: 0.3.floor(1) is 0.3 although the double nearest
// 0.3 lies just below it.
VALUE flo_floor_ceil(int argc, const VALUE *argv, VALUE x, bool floor) {
    double d = flo_value(x);
    long ndigits = digits_arg(argc, argv);
    if (ndigits == 0 || !std::isfinite(d)) {
        if (ndigits > 0) return x;
        return dbl_to_int(floor ? std::floor(d) : std::ceil(d));
    }
    if (ndigits > 0 && digits_past_precision(d, ndigits)) return x;
    // Zero, or a power of ten past every finite double: nothing is kept.
    if (d == 0.0 || ndigits < -(DBL_MAX_10_EXP + 1)) return ndigits > 0 ? DBL2NUM(d) : LONG2FIX(0);
    std::string digits;
    int decpt;
    shortest_digits(std::fabs(d), &digits, &decpt);
    // The digits down to the unit 10**-ndigits; any dropped digit moves the
    // kept count one unit away from zero when rounding goes that way.
    long keep = decpt + ndigits;
    // kept counts whole units of 10**-ndigits. For 1234.5.floor(-2) the digits are "12345", decpt
    // is 4 and keep is 2, so kept is "12". With keep at zero or below, as for 0.05 at one digit
    // (decpt -1), kept is empty.
    std::string kept = keep > 0 ? digits.substr(0, (size_t)std::min<long>(keep, (long)digits.size())) : "";
    if (keep > (long)kept.size()) kept.append((size_t)(keep - (long)kept.size()), '0');
    // Floor moves away from zero for negatives and ceil for positives; the other two cases are
    // plain truncation. digits has no trailing zeros, so a digit left over means a nonzero part
    // was dropped.
    if ((long)digits.size() > keep && (d < 0) == floor) {
        // Adds one to the decimal string, turning trailing nines into zeros as the carry passes.
        // 9.95.ceil(1) keeps "99", which becomes "00" and then "100", read below as 100e-1 = 10.0.
        // An empty kept becomes "1", so 0.05.ceil(1) is 0.1.
        size_t i = kept.size();
        while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
        if (i == 0) kept.insert(kept.begin(), '1');
        else kept[i - 1]++;
    }
    if (kept.empty()) kept.assign(1, '0');
    std::string text = concat({d < 0 ? "-" : "", kept});
    // strtod picks the double nearest the decimal text, so no scaling error creeps in. For a
    // negative count the zeros are appended and the text is parsed as an Integer: "12" at -2
    // becomes "1200".
    if (ndigits > 0) return DBL2NUM(std::strtod((text + "e-" + std::to_string(ndigits)).c_str(), nullptr));
    return kx_cstr_to_inum(text.append((size_t)-ndigits, '0').c_str(), 10, 0);
}
VALUE flo_floor(int argc, const VALUE *argv, VALUE x) { return flo_floor_ceil(argc, argv, x, true); }
VALUE flo_ceil(int argc, const VALUE *argv, VALUE x) { return flo_floor_ceil(argc, argv, x, false); }
VALUE flo_round(int argc, const VALUE *argv, VALUE x) {
    return flo_round_digits(flo_value(x), digits_arg(argc, argv));
}

VALUE flo_nan_p(VALUE x) { return bool_value(std::isnan(flo_value(x))); }
VALUE flo_finite_p(VALUE x) { return bool_value(std::isfinite(flo_value(x))); }
VALUE flo_zero_p(VALUE x) { return bool_value(flo_value(x) == 0.0); }
VALUE flo_infinite_p(VALUE x) {
    double d = flo_value(x);
    return std::isinf(d) ? LONG2FIX(d < 0 ? -1 : 1) : Qnil;
}

VALUE flo_coerce(VALUE x, VALUE y) { return kx_assoc_new(kx_Float(y), x); }

}  // namespace

std::string dbl_to_text(double d) {
    char buf[KX_FLO_TEXT_MAX];
    return std::string(buf, (size_t)kx_flo_text(d, buf));
}

// Floored division: the remainder takes the sign of the divisor. For -7 and 3, fmod gives -1 and
// div is (-7 + 1) / 3 = -2; the signs differ, so they become 2 and -3, and 3 * -3 + 2 is -7 again.
void flo_divmod(double x, double y, double *divp, double *modp) {
    double mod = std::fmod(x, y);
    double div = (x - mod) / y;
    if (mod != 0.0) {
        if ((y < 0) != (mod < 0)) {
            mod += y;
            div -= 1.0;
        }
    }
    else {
        mod = std::copysign(0.0, y);
    }
    // (x - mod) / y is integral but for rounding error: take the nearest.
    if (div != 0.0) {
        double floordiv = std::floor(div);
        // floor alone would turn 2.9999999999999996 into 2; a distance above one half sends it to
        // 3.
        if (div - floordiv > 0.5) floordiv += 1.0;
        div = floordiv;
    }
    *divp = div;
    *modp = mod;
}

// Past the double's precision at this magnitude there is nothing left to
// round; the bound moves with the binary exponent.
bool digits_past_precision(double d, long ndigits) {
    int binexp;
    std::frexp(d, &binexp);
    // DBL_DIG + 2 is 17. A binary exponent is worth about 0.301 decimal digits, so dividing by 4
    // for large values and by 3 for small ones errs toward a larger bound. For 1e10 binexp is 34
    // and the bound is 17 - 8 = 9; for 0.001 it is -9 and the bound is 17 + 4 = 21.
    return ndigits >= (DBL_DIG + 2) - (binexp > 0 ? binexp / 4 : binexp / 3 - 1);
}

VALUE flo_round_digits(double d, long ndigits) {
    if (ndigits == 0) return dbl_to_int(std::round(d));
    // Dropping the fraction first cannot change the outcome, since half of 10, 100 and so on is a
    // whole number: 14.9 becomes 14 and rounds to 10 either way.
    if (ndigits < 0) return int_round_digits(dbl_to_int(std::trunc(d)), ndigits);
    if (!std::isfinite(d) || digits_past_precision(d, ndigits)) return DBL2NUM(d);
    // 10**ndigits itself would round: round the exact value instead.
    if (ndigits > DBL_DIG - 1)
        return DBL2NUM(kx_num2dbl(kx_funcall(dbl_to_rational(d), kx_intern("round"), 1, LONG2FIX(ndigits))));
    // Here ndigits is 1 to 14, and powers of ten that small are exact doubles, so rounding error
    // can come only from the multiplication and the division.
    double scale = std::pow(10.0, (double)ndigits);
    double scaled = d * scale;
    if (!std::isfinite(scaled)) return DBL2NUM(d);
    return DBL2NUM(std::round(scaled) / scale);
}

// Needs kx_cNumeric as the superclass, so init_numeric, which sets it, must run first.
void init_float() {
    kx_cFloat = kx_define_class("Float", kx_cNumeric);
    kx_undef_alloc_func(kx_cFloat);
    kx_undef_method(kx_singleton_class(kx_cFloat), "new");

    struct Method {
        const char *name;
        kx_method_func_t fn;
        int arity;
    };
    const Method methods[] = {
        {"+", KX_METHOD_FUNC(flo_plus), 1},
        {"-", KX_METHOD_FUNC(flo_minus), 1},
        {"*", KX_METHOD_FUNC(flo_mul), 1},
        {"/", KX_METHOD_FUNC(flo_div), 1},
        {"quo", KX_METHOD_FUNC(flo_fdiv), 1},
        {"fdiv", KX_METHOD_FUNC(flo_fdiv), 1},
        {"%", KX_METHOD_FUNC(flo_mod), 1},
        {"modulo", KX_METHOD_FUNC(flo_mod), 1},
        {"divmod", KX_METHOD_FUNC(flo_divmod_m), 1},
        {"**", KX_METHOD_FUNC(flo_pow), 1},
        {"-@", KX_METHOD_FUNC(flo_uminus), 0},
        {"eql?", KX_METHOD_FUNC(flo_eql), 1},
        {"hash", KX_METHOD_FUNC(flo_hash), 0},
        {"to_s", KX_METHOD_FUNC(flo_to_s), 0},
        {"inspect", KX_METHOD_FUNC(flo_to_s), 0},
        {"to_f", KX_METHOD_FUNC(flo_self), 0},
        {"to_i", KX_METHOD_FUNC(flo_truncate), 0},
        {"to_int", KX_METHOD_FUNC(flo_truncate), 0},
        {"truncate", KX_METHOD_FUNC(flo_truncate), 0},
        {"floor", KX_METHOD_FUNC(flo_floor), -1},
        {"ceil", KX_METHOD_FUNC(flo_ceil), -1},
        {"round", KX_METHOD_FUNC(flo_round), -1},
        {"nan?", KX_METHOD_FUNC(flo_nan_p), 0},
        {"infinite?", KX_METHOD_FUNC(flo_infinite_p), 0},
        {"finite?", KX_METHOD_FUNC(flo_finite_p), 0},
        {"zero?", KX_METHOD_FUNC(flo_zero_p), 0},
        {"abs", KX_METHOD_FUNC(flo_abs), 0},
        {"magnitude", KX_METHOD_FUNC(flo_abs), 0},
        {"coerce", KX_METHOD_FUNC(flo_coerce), 1},
    };
    for (const Method &m : methods) kx_define_method(kx_cFloat, m.name, m.fn, m.arity);
    // ComparisonOps takes compare as a template argument, so the methods it defines rest on that
    // one ordering.
    ComparisonOps<compare>::define(kx_cFloat);

    const struct {
        const char *name;
        VALUE value;
    } constants[] = {
        {"ROUNDS", LONG2FIX(FLT_ROUNDS)},
        {"RADIX", LONG2FIX(FLT_RADIX)},
        {"MANT_DIG", LONG2FIX(DBL_MANT_DIG)},
        {"DIG", LONG2FIX(DBL_DIG)},
        {"MIN_EXP", LONG2FIX(DBL_MIN_EXP)},
        {"MAX_EXP", LONG2FIX(DBL_MAX_EXP)},
        {"MIN_10_EXP", LONG2FIX(DBL_MIN_10_EXP)},
        {"MAX_10_EXP", LONG2FIX(DBL_MAX_10_EXP)},
    };
    for (const auto &c : constants) kx_define_const(kx_cFloat, c.name, c.value);
    // DBL_MIN is the smallest positive normal double, not the most negative number, which is
    // -DBL_MAX.
    kx_define_const(kx_cFloat, "MIN", DBL2NUM(DBL_MIN));
    kx_define_const(kx_cFloat, "MAX", DBL2NUM(DBL_MAX));
    kx_define_const(kx_cFloat, "EPSILON", DBL2NUM(DBL_EPSILON));
    kx_define_const(kx_cFloat, "INFINITY", DBL2NUM(HUGE_VAL));
    kx_define_const(kx_cFloat, "NAN", DBL2NUM(NAN));
}

}  // namespace kx

// ---- The public interface -----------------------------------------------------------

using namespace kx;

extern "C" {

VALUE kx_float_new(double d) {
    VALUE f = newobj(kx_cFloat, T_FLOAT);
    KFLOAT_VALUE(f) = d;
    return f;
}

double kx_float_value(VALUE flt) {
    KX_API_CHECK(flt, T_FLOAT);
    return flo_value(flt);
}

// Writes no terminator and returns the length, which callers must use to delimit the text. NaN is
// tested before the sign, so it prints without one, and signbit rather than d < 0 lets negative
// zero print as "-0.0".
int kx_flo_text(double d, char *buf) {
    char *o = buf;
    auto put = [&o](const char *text, size_t n) { o = (char *)std::memcpy(o, text, n) + n; };
    if (std::isnan(d)) return put("NaN", 3), (int)(o - buf);
    if (std::signbit(d)) *o++ = '-';
    if (std::isinf(d)) return put("Infinity", 8), (int)(o - buf);
    if (d == 0.0) return put("0.0", 3), (int)(o - buf);
    // to_chars writes the shortest digits that read back as d (the nearest
    // of them when several qualify) as "D.DDDDe+XX" or "De+XX".
    char sci[40];
    char *end = std::to_chars(sci, sci + sizeof sci - 1, std::fabs(d), std::chars_format::scientific).ptr;
    *end = '\0';
    char *e = std::strchr(sci, 'e');
    char digits[24];
    int ndigits = 0;
    for (const char *p = sci; p < e; p++)
        if (*p != '.') digits[ndigits++] = *p;
    while (ndigits > 1 && digits[ndigits - 1] == '0') ndigits--;
    int decpt = std::atoi(e + 1) + 1;
    // decpt is the number of digits before the point. 1e15 has decpt 16 and prints as
    // "1000000000000000.0"; 1e16 has 17 and prints as "1.0e+16".
    if (decpt > 0 && decpt <= DBL_DIG + 1) {
        // Fixed notation up to 16 integer digits.
        if (ndigits <= decpt) {
            put(digits, (size_t)ndigits);
            o = (char *)std::memset(o, '0', (size_t)(decpt - ndigits)) + (decpt - ndigits);
            put(".0", 2);
        } else {
            put(digits, (size_t)decpt);
            *o++ = '.';
            put(digits + decpt, (size_t)(ndigits - decpt));
        }
    } else if (decpt <= 0 && decpt > -4) {
        // Leading zeros are written out down to 0.0001: 0.00012 has decpt -3, giving "0.", "000"
        // and "12". 0.00001 has decpt -4 and takes the exponent form.
        put("0.", 2);
        o = (char *)std::memset(o, '0', (size_t)-decpt) + -decpt;
        put(digits, (size_t)ndigits);
    } else {
        *o++ = digits[0];
        *o++ = '.';
        if (ndigits > 1) put(digits + 1, (size_t)(ndigits - 1));
        else *o++ = '0';
        // One digit stands before the point, so the exponent is one less than decpt. It prints
        // with at least two digits and a third when needed, as in "1.0e-05" and "1.0e+100".
        int x = decpt - 1;
        *o++ = 'e';
        *o++ = x < 0 ? '-' : '+';
        if (x < 0) x = -x;
        if (x >= 100) *o++ = (char)('0' + x / 100);
        *o++ = (char)('0' + x / 10 % 10);
        *o++ = (char)('0' + x % 10);
    }
    return (int)(o - buf);
}

VALUE kx_flo_to_s(VALUE flt) {
    char buf[KX_FLO_TEXT_MAX];
    return kx_usascii_str_new(buf, kx_flo_text(flo_value(flt), buf));
}

VALUE kx_dbl_cmp(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return Qnil;
    return LONG2FIX((a > b) - (a < b));
}

}  // extern "C"

// The Math module: the C library's elementary functions over any real
// number, with Math::DomainError where the result would leave the reals.
#include <cmath>

#include "numeric/numeric_internal.h"

namespace kx {

namespace {

[[noreturn]] void domain_error(const char *name) {
    kx_raise(kx_eMathDomainError, "Numerical argument is out of domain - \"%s\"", name);
}

double arg_dbl(VALUE x) { return kx_num2dbl(x); }

// A logarithm of a real, Integers beyond the double range included: such
// an Integer is m * 2**e with m in [0.5, 1), so log(x) = log(m) + e log(2).
double log_of(VALUE x, double (*log)(double), const char *name) {
    // While the double is finite the ordinary path below is enough. A negative Integer fails the
    // sign test and reaches the domain check as a negative double.
    if (bignum_p(x) && int_sign(x) > 0 && std::isinf(int_to_dbl(x))) {
        Mpz z(x);
        long exp;
        double mant = mpz_get_d_2exp(&exp, z.z);
        // The function passed in also supplies the logarithm of 2 in its own base, so one formula
        // serves all three bases. With log2 and 2**2000, mant is 0.5 and exp is 2001, giving -1 +
        // 2001 * 1 = 2000.
        return log(mant) + (double)exp * log(2.0);
    }
    double d = arg_dbl(x);
    // Zero passes this test and gives -Infinity; NaN passes because it compares false.
    if (d < 0.0) domain_error(name);
    return log(d);
}

// std::log is overloaded and has no single address to pass as a pointer, so these wrappers fix the
// double version.
double c_log(double d) { return std::log(d); }
double c_log2(double d) { return std::log2(d); }
double c_log10(double d) { return std::log10(d); }

VALUE m_log(int argc, const VALUE *argv, VALUE) {
    if (argc < 1 || argc > 2) kx_error_arity(argc, 1, 2);
    double r = log_of(argv[0], c_log, "log");
    // The base goes through log_of too, so it may be a huge Integer, and a negative one raises.
    // log(8, 2) is 2.079 / 0.693 = 3.
    if (argc == 2) r /= log_of(argv[1], c_log, "log");
    return DBL2NUM(r);
}
VALUE m_log2(VALUE, VALUE x) { return DBL2NUM(log_of(x, c_log2, "log2")); }
VALUE m_log10(VALUE, VALUE x) { return DBL2NUM(log_of(x, c_log10, "log10")); }

VALUE m_sqrt(VALUE, VALUE x) {
    double d = arg_dbl(x);
    if (d < 0.0) domain_error("sqrt");
    return DBL2NUM(d == 0.0 ? d : std::sqrt(d));
}

// One-argument functions whose domain is [lo, hi] (NaN passes through).
template <double (*F)(double)>
VALUE bounded(VALUE x, double lo, double hi, const char *name) {
    double d = arg_dbl(x);
    if (d < lo || d > hi) domain_error(name);
    return DBL2NUM(F(d));
}
template <double (*F)(double)>
VALUE unbounded(VALUE, VALUE x) { return DBL2NUM(F(arg_dbl(x))); }

double c_cbrt(double d) { return std::cbrt(d); }
double c_exp(double d) { return std::exp(d); }
double c_sin(double d) { return std::sin(d); }
double c_cos(double d) { return std::cos(d); }
double c_tan(double d) { return std::tan(d); }
double c_atan(double d) { return std::atan(d); }
double c_sinh(double d) { return std::sinh(d); }
double c_cosh(double d) { return std::cosh(d); }
double c_tanh(double d) { return std::tanh(d); }
double c_asinh(double d) { return std::asinh(d); }
double c_erf(double d) { return std::erf(d); }
double c_erfc(double d) { return std::erfc(d); }
double c_asin(double d) { return std::asin(d); }
double c_acos(double d) { return std::acos(d); }
double c_acosh(double d) { return std::acosh(d); }
double c_atanh(double d) { return std::atanh(d); }

VALUE m_asin(VALUE, VALUE x) { return bounded<c_asin>(x, -1.0, 1.0, "asin"); }
VALUE m_acos(VALUE, VALUE x) { return bounded<c_acos>(x, -1.0, 1.0, "acos"); }
VALUE m_acosh(VALUE, VALUE x) { return bounded<c_acosh>(x, 1.0, HUGE_VAL, "acosh"); }
// The bounds are inclusive: 1 and -1 are accepted and give Infinity and -Infinity.
VALUE m_atanh(VALUE, VALUE x) { return bounded<c_atanh>(x, -1.0, 1.0, "atanh"); }

VALUE m_atan2(VALUE, VALUE y, VALUE x) { return DBL2NUM(std::atan2(arg_dbl(y), arg_dbl(x))); }
// std::hypot avoids overflow in the intermediate squares: 3e200 and 4e200 give about 5e200.
VALUE m_hypot(VALUE, VALUE x, VALUE y) { return DBL2NUM(std::hypot(arg_dbl(x), arg_dbl(y))); }

VALUE m_frexp(VALUE, VALUE x) {
    int exp;
    // Splits x into frac * 2**exp with the magnitude of frac in [0.5, 1): 8.0 gives [0.5, 4].
    double frac = std::frexp(arg_dbl(x), &exp);
    return kx_assoc_new(DBL2NUM(frac), LONG2FIX(exp));
}
VALUE m_ldexp(VALUE, VALUE x, VALUE n) { return DBL2NUM(std::ldexp(arg_dbl(x), NUM2INT(n))); }

// Negative whole numbers and -Infinity, where gamma has no value. Zero is not counted, so it goes
// on to tgamma and gives an infinity.
bool gamma_pole(double d) { return d == -HUGE_VAL || (d < 0.0 && std::floor(d) == d); }

VALUE m_gamma(VALUE, VALUE x) {
    double d = arg_dbl(x);
    if (gamma_pole(d)) domain_error("gamma");
    // Factorials are exact in a double up to 22!.
    if (d >= 1.0 && d <= 23.0 && std::floor(d) == d) {
        // gamma(n) is (n - 1)!, hence the loop stops short of d: for 5 it multiplies 2 * 3 * 4 =
        // 24, and for 1 and 2 it does not run and leaves 1. The limit of 23 corresponds to 22!.
        double f = 1.0;
        for (int i = 2; i < (int)d; i++) f *= i;
        return DBL2NUM(f);
    }
    return DBL2NUM(std::tgamma(d));
}

VALUE m_lgamma(VALUE, VALUE x) {
    double d = arg_dbl(x);
    if (d == -HUGE_VAL) domain_error("lgamma");
    int sign = 1;
    // lgamma_r returns log|gamma(d)| and hands the sign back through its argument instead of the
    // shared global signgam. For -0.5, where gamma is about -3.545, the pair is about [1.2655,
    // -1].
    double r = lgamma_r(d, &sign);
    return kx_assoc_new(DBL2NUM(r), LONG2FIX(sign < 0 ? -1 : 1));
}

}  // namespace

void init_math() {
    static const kx_method_def functions[] = {
        {"sqrt", KX_METHOD_FUNC(m_sqrt), 1},
        {"cbrt", KX_METHOD_FUNC(unbounded<c_cbrt>), 1},
        {"exp", KX_METHOD_FUNC(unbounded<c_exp>), 1},
        {"log", KX_METHOD_FUNC(m_log), -1},
        {"log2", KX_METHOD_FUNC(m_log2), 1},
        {"log10", KX_METHOD_FUNC(m_log10), 1},
        {"sin", KX_METHOD_FUNC(unbounded<c_sin>), 1},
        {"cos", KX_METHOD_FUNC(unbounded<c_cos>), 1},
        {"tan", KX_METHOD_FUNC(unbounded<c_tan>), 1},
        {"asin", KX_METHOD_FUNC(m_asin), 1},
        {"acos", KX_METHOD_FUNC(m_acos), 1},
        {"atan", KX_METHOD_FUNC(unbounded<c_atan>), 1},
        {"atan2", KX_METHOD_FUNC(m_atan2), 2},
        {"sinh", KX_METHOD_FUNC(unbounded<c_sinh>), 1},
        {"cosh", KX_METHOD_FUNC(unbounded<c_cosh>), 1},
        {"tanh", KX_METHOD_FUNC(unbounded<c_tanh>), 1},
        {"asinh", KX_METHOD_FUNC(unbounded<c_asinh>), 1},
        {"acosh", KX_METHOD_FUNC(m_acosh), 1},
        {"atanh", KX_METHOD_FUNC(m_atanh), 1},
        {"hypot", KX_METHOD_FUNC(m_hypot), 2},
        {"frexp", KX_METHOD_FUNC(m_frexp), 1},
        {"ldexp", KX_METHOD_FUNC(m_ldexp), 2},
        {"erf", KX_METHOD_FUNC(unbounded<c_erf>), 1},
        {"erfc", KX_METHOD_FUNC(unbounded<c_erfc>), 1},
        {"gamma", KX_METHOD_FUNC(m_gamma), 1},
        {"lgamma", KX_METHOD_FUNC(m_lgamma), 1},
    };
    // kx_mMath must already hold the module. The functions receive self first, hence their unnamed
    // leading or trailing VALUE parameter.
    kx_define_module_functions(kx_mMath, functions, std::size(functions));
    kx_define_const(kx_mMath, "PI", DBL2NUM(M_PI));
    kx_define_const(kx_mMath, "E", DBL2NUM(M_E));
}

}  // namespace kx

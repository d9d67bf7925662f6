// Math against python3's math on random arguments (the C library's own
// functions bit for bit, the ones python computes itself within a few
// units in the last place), arguments of every real class, domain errors.
#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kx_test.h"
#include "python_oracle.h"
#include "script_cases.h"

namespace {

// One row stands for 40 random calls. With args of 1 the second number is still drawn and written
// to the input line, but neither side passes it on. The exact flag picks the comparison: equality
// when set, otherwise a relative tolerance.
struct MathCase {
    const char *name;  // Math function
    int args;          // 1 or 2
    double lo, hi;     // argument range
    bool exact;        // the same libm call on both sides
};

// Each name must exist in both Math and python's math, because the script looks it up with
// getattr. The ranges stay inside the functions' domains, as a domain error on either side would
// end the comparison: log starts above 0, acosh at 1, asin and acos stay within -1 to 1. exp stops
// at 700, short of the overflow near 709.8. log appears twice, once alone and once with a base.
const MathCase kCases[] = {
    {"sqrt", 1, 0, 1e6, true},      {"cbrt", 1, -1e6, 1e6, true},  {"exp", 1, -700, 700, true},
    {"log", 1, 1e-300, 1e300, true}, {"log2", 1, 1e-9, 1e9, true},  {"log10", 1, 1e-9, 1e9, true},
    {"sin", 1, -100, 100, true},    {"cos", 1, -100, 100, true},   {"tan", 1, -100, 100, true},
    {"asin", 1, -1, 1, true},       {"acos", 1, -1, 1, true},      {"atan", 1, -1e3, 1e3, true},
    {"sinh", 1, -20, 20, true},     {"cosh", 1, -20, 20, true},    {"tanh", 1, -5, 5, true},
    {"asinh", 1, -1e3, 1e3, true},  {"acosh", 1, 1, 1e3, true},    {"atanh", 1, -1, 1, true},
    {"atan2", 2, -10, 10, true},    {"log", 2, 1e-3, 1e3, true},   {"hypot", 2, -1e3, 1e3, false},
    {"erf", 1, -4, 4, false},       {"erfc", 1, -4, 10, false},    {"gamma", 1, 0.01, 30, false},
};

TEST(MathOracle, FunctionsMatchPython) {
    std::mt19937_64 rng(2718);
    std::vector<std::string> input;
    // Entry i of input, actual and exact describes the same call, so the three vectors have to
    // grow together.
    std::vector<double> actual;
    std::vector<bool> exact;
    for (const MathCase &c : kCases) {
        std::uniform_real_distribution<double> dist(c.lo, c.hi);
        for (int i = 0; i < 40; i++) {
            double a = dist(rng), b = dist(rng);
            char line[128];
            // The line holds the name, the argument count and both arguments in lossless %a form.
            // The script splits it into exactly four fields, so b is written even for one-argument
            // functions.
            std::snprintf(line, sizeof line, "%s %d %a %a", c.name, c.args, a, b);
            input.push_back(line);
            VALUE r = c.args == 1 ? kxt::call(kxt::cls("Math"), c.name, {DBL2NUM(a)})
                                  : kxt::call(kxt::cls("Math"), c.name, {DBL2NUM(a), DBL2NUM(b)});
            actual.push_back(kx_float_value(r));
            exact.push_back(c.exact);
        }
    }
    // The results come back through hex(), again lossless, so the exact rows can be compared bit
    // for bit apart from the sign of zero.
    std::vector<std::string> expected = oracle::python(R"(
import math, sys
for line in open(sys.argv[1]).read().splitlines():
    name, args, a, b = line.split()
    a, b = float.fromhex(a), float.fromhex(b)
    f = getattr(math, name)
    print((f(a, b) if args == '2' else f(a)).hex())
)",
                                                       input);
    // Stops here if the script printed too few lines, before the loop reads expected[i].
    ASSERT_EQ(expected.size(), actual.size()) << "python3 failed";
    for (size_t i = 0; i < actual.size(); i++) {
        // strtod accepts the hexadecimal form that python's hex() prints, so no decimal rounding
        // enters.
        double want = std::strtod(expected[i].c_str(), nullptr);
        // The tolerance scales with the expected value: for a result of 100 the margin is 4e-13.
        // That is about 18 times the double epsilon, room for the few last-place units by which
        // two algorithms may differ.
        if (exact[i]) EXPECT_EQ(actual[i], want) << input[i];
        else EXPECT_NEAR(actual[i], want, std::fabs(want) * 4e-15) << input[i];
    }
}

TEST(Math, ArgumentsOfEveryRealClassAndSpecialValues) {
    // Arguments too large for a double still have logarithms: 10 ** 400 exceeds the largest
    // double, yet log10 must give 400.0 and log 400 times the natural logarithm of 10. Edges of a
    // domain give values, not errors: log(0) is -Infinity, atanh(1) is Infinity and sqrt(-0.0)
    // keeps its sign. frexp splits 1234.0 into 0.6025390625 * 2 ** 11, and ldexp puts it back.
    // lgamma also returns the sign of gamma, -1 at -0.5.
    kxt::check_scripts({
        {"Math.sqrt(4)", "2.0"},
        {"Math.sqrt(Rational(9, 4))", "1.5"},
        {"Math.sqrt(10 ** 40)", "1.0e+20"},
        {"Math.sqrt(-0.0)", "-0.0"},
        {"Math.sqrt(Float::INFINITY)", "Infinity"},
        {"Math.sqrt(Float::NAN).nan?", "true"},
        {"Math.cbrt(-64)", "-4.0"},
        {"Math.log(1)", "0.0"},
        {"Math.log(0)", "-Infinity"},
        {"Math.log(8, 2)", "3.0"},
        {"Math.log(10 ** 400)", "921.0340371976182"},
        {"Math.log(-(10 ** 400))", "Math::DomainError: Numerical argument is out of domain - \"log\""},
        {"Math.log10(10 ** 400)", "400.0"},
        {"Math.log2(2 ** 2000)", "2000.0"},
        {"Math.log2(8)", "3.0"},
        {"Math.log10(0.001)", "-3.0"},
        {"Math.exp(0)", "1.0"},
        {"Math.atan2(1, 1) * 4 == Math::PI", "true"},
        {"Math.atan2(-0.0, -1.0)", "-3.141592653589793"},
        {"Math.hypot(3, 4)", "5.0"},
        {"Math.frexp(1234.0)", "[0.6025390625, 11]"},
        {"Math.frexp(0.0)", "[0.0, 0]"},
        {"Math.ldexp(0.6025390625, 11)", "1234.0"},
        {"Math.ldexp(1, 1024)", "Infinity"},
        {"Math.gamma(1)", "1.0"},
        {"Math.gamma(5)", "24.0"},
        {"Math.gamma(23)", "1.1240007277776077e+21"},
        {"Math.lgamma(-0.5)", "[1.2655121234846454, -1]"},
        {"Math.erf(0)", "0.0"},
        {"Math.erfc(0)", "1.0"},
        {"Math.atanh(1)", "Infinity"},
        {"[Math::PI, Math::E]", "[3.141592653589793, 2.718281828459045]"},
    });
}

TEST(Math, DomainErrors) {
    // These arguments lie outside the domains, some just past an edge that the table above
    // accepts: atanh(1.01) fails where atanh(1) is Infinity. The message names the function
    // called, and log checks its base as well as its argument. A huge negative Bignum must give
    // the domain error too, not a conversion error. Arguments that are not real numbers fail with
    // other classes: TypeError for nil, true and strings, RangeError for a Complex with an
    // imaginary part.
    kxt::check_scripts({
        {"Math.sqrt(-1)", "Math::DomainError: Numerical argument is out of domain - \"sqrt\""},
        {"Math.log(-1)", "Math::DomainError: Numerical argument is out of domain - \"log\""},
        {"Math.log(2, -2)", "Math::DomainError: Numerical argument is out of domain - \"log\""},
        {"Math.log2(-0.5)", "Math::DomainError: Numerical argument is out of domain - \"log2\""},
        {"Math.log10(-(10 ** 400))", "Math::DomainError: Numerical argument is out of domain - \"log10\""},
        {"Math.acos(1.5)", "Math::DomainError: Numerical argument is out of domain - \"acos\""},
        {"Math.asin(-2)", "Math::DomainError: Numerical argument is out of domain - \"asin\""},
        {"Math.acosh(0)", "Math::DomainError: Numerical argument is out of domain - \"acosh\""},
        {"Math.atanh(1.01)", "Math::DomainError: Numerical argument is out of domain - \"atanh\""},
        {"Math.gamma(-2)", "Math::DomainError: Numerical argument is out of domain - \"gamma\""},
        {"Math.gamma(-Float::INFINITY)", "Math::DomainError: Numerical argument is out of domain - \"gamma\""},
        {"Math.lgamma(-Float::INFINITY)", "Math::DomainError: Numerical argument is out of domain - \"lgamma\""},
        {"Math::DomainError.superclass", "ArgumentError"},
        {"Math.sqrt(nil)", "TypeError: no implicit conversion to float from nil"},
        {"Math.sqrt(\"4\")", "TypeError: no implicit conversion to float from string"},
        {"Math.sqrt(true)", "TypeError: no implicit conversion to float from true"},
        {"Math.sqrt(Complex(1, 1))", "RangeError: can't convert 1+1i into Float"},
    });
}

}  // namespace

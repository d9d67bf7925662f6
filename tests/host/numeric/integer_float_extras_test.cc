// Integer#pow with a modulus, gcd and lcm against python3 on random
// operands; Float rounding at every magnitude, FloatDomainError where no
// Integer exists, and Float's constants against python3's sys.float_info.
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kx_test.h"
#include "python_oracle.h"
#include "script_cases.h"

namespace {

// Builds decimal text rather than a number, so one string feeds both kx_cstr_to_inum and python's
// int(). The length is 1 to 40 digits, which spans values of one machine word and values far
// beyond it. The first digit comes from 1 to 9, so the result has no leading zero and cannot be
// zero; the modulus drawn from here therefore cannot divide by zero. About one value in three is
// negative.
std::string random_integer(std::mt19937_64 &rng) {
    int digits = 1 + (int)(rng() % 40);
    std::string text = rng() % 3 == 0 ? "-" : "";
    for (int i = 0; i < digits; i++) text += (char)('0' + (i == 0 ? 1 + rng() % 9 : rng() % 10));
    return text;
}

TEST(IntegerOracle, PowModGcdLcmMatchPython) {
    // The fixed seed gives the same operands on each run, so a failure can be repeated.
    std::mt19937_64 rng(5);
    std::vector<std::string> input, actual;
    for (int i = 0; i < 200; i++) {
        std::string a = random_integer(rng), b = random_integer(rng), m = random_integer(rng);
        // A negative exponent with a modulus raises RangeError here (see 2.pow(-1, 5) below),
        // while python would look for a modular inverse, so the sign is dropped before the pair is
        // compared.
        if (b[0] == '-') b.erase(0, 1);
        // The plain power takes this small exponent, 0 to 8, since b itself may have 40 digits; a
        // 40-digit base to the 8th already has up to 320 digits.
        long k = i % 9;
        input.push_back(a + " " + b + " " + m + " " + std::to_string(k));
        VALUE x = kx_cstr_to_inum(a.c_str(), 10, 1), e = kx_cstr_to_inum(b.c_str(), 10, 1);
        VALUE mod = kx_cstr_to_inum(m.c_str(), 10, 1);
        // The four results are joined with single spaces in the order python's print writes them:
        // modular power, plain power, gcd, lcm. Changing the order on one side breaks the
        // comparison.
        actual.push_back(kxt::inspect(kxt::call(x, "pow", {e, mod})) + " " +
                         kxt::inspect(kxt::call(x, "pow", {LONG2FIX(k)})) + " " +
                         kxt::inspect(kxt::call(x, "gcd", {mod})) + " " + kxt::inspect(kxt::call(x, "lcm", {mod})));
    }
    // Each input line carries a, b, m and k, and the script prints one line for it, so line i of
    // the output belongs to entry i of actual.
    std::vector<std::string> expected = oracle::python(R"(
import math, sys
for line in open(sys.argv[1]).read().splitlines():
    a, b, m, k = map(int, line.split())
    print(pow(a, b, m), a ** k, math.gcd(a, m), math.lcm(a, m))
)",
                                                       input);
    // This must be an ASSERT: the loop below indexes expected by the size of actual and would run
    // past the end if the script had printed too little.
    ASSERT_EQ(expected.size(), actual.size()) << "python3 failed";
    for (size_t i = 0; i < actual.size(); i++) EXPECT_EQ(actual[i], expected[i]) << input[i];
}

TEST(Integer, PowWithModulusErrors) {
    // A modular result takes the sign of the modulus: 27 modulo -5 is -3, and -27 modulo 5 is 3.
    // The row with 10 ** 20 checks a huge exponent by Fermat's little theorem: 10 ** 9 + 7 is
    // prime, so the exponent may be reduced modulo 10 ** 9 + 6 without changing the answer.
    kxt::check_scripts({
        {"3.pow(4, 5)", "1"},
        {"3.pow(3, -5)", "-3"},
        {"-3.pow(3, 5)", "3"},
        {"2.pow(10 ** 20, 10 ** 9 + 7) == 2.pow(10 ** 20 % (10 ** 9 + 6), 10 ** 9 + 7)", "true"},
        {"2.pow(3)", "8"},
        {"2.pow(-1)", "0.5"},
        {"2.pow(3, 0)", "ZeroDivisionError: divided by 0"},
        {"2.pow(-1, 5)", "RangeError: Integer#pow() 1st argument cannot be negative when 2nd argument specified"},
        {"2.pow(1.5, 5)",
         "TypeError: Integer#pow() 2nd argument not allowed unless all arguments are integers"},
        {"2.pow", "ArgumentError: wrong number of arguments (0 for 1..2)"},
    });
}

TEST(Float, RoundingAndDomainErrors) {
    // Ties go away from zero, so 15 becomes 20 and -15 becomes -20, also for a Bignum: 5 * 10 ** 9
    // is half of 10 ** 10 and rounds up. Infinity survives round(2), whose result is a Float, but
    // raises where the result would be an Integer. 1e300.floor differs from 10 ** 300 because the
    // nearest double is not exactly that power; to_r gives the double's exact value.
    kxt::check_scripts({
        {"1.23456e-300.round(302)", "1.23e-300"},
        {"-9.87654e-200.round(203)", "-9.877e-200"},
        {"0.1.round(20)", "0.1"},
        {"3.14159.round(2)", "3.14"},
        {"2.5.round", "3"},
        {"-2.5.round", "-3"},
        {"12345.6789.round(-2)", "12300"},
        {"15.round(-1)", "20"},
        {"-15.round(-1)", "-20"},
        {"(10 ** 30 + 5 * 10 ** 9).round(-10)", "1000000000000000000010000000000"},
        {"1.0e20.round(2)", "1.0e+20"},
        {"Float::INFINITY.round(2)", "Infinity"},
        {"Float::INFINITY.floor", "FloatDomainError: Infinity"},
        {"(-Float::INFINITY).ceil", "FloatDomainError: -Infinity"},
        {"Float::NAN.floor", "FloatDomainError: NaN"},
        {"Float::NAN.round", "FloatDomainError: NaN"},
        {"Float::INFINITY.to_i", "FloatDomainError: Infinity"},
        {"Float::INFINITY.round(-1)", "FloatDomainError: Infinity"},
        {"1e300.floor == 10 ** 300", "false"},
        {"1e300.floor == 1e300.to_r", "true"},
    });
}

// Floor and ceil with a digit count go by the digits a float prints as:
// python3's decimal on repr(x) is the reference.
TEST(FloatOracle, FloorCeilDigitsMatchDecimal) {
    std::mt19937_64 rng(27);
    std::uniform_real_distribution<double> mantissa(-10.0, 10.0);
    std::vector<std::string> input, actual;
    for (int i = 0; i < 400; i++) {
        // Scales by a power of ten from -12 to 12. The cast to long comes before the subtraction,
        // because rng() is unsigned and a difference below zero would wrap.
        double x = mantissa(rng) * std::pow(10.0, (double)((long)(rng() % 25) - 12));
        if (i % 7 == 0) x = std::round(x * 1000.0) / 1000.0;  // short decimals such as 0.3
        // Digit counts run from -8 to 15, covering Integer results (n of 0 or less) as well as
        // Float ones.
        long n = (long)(rng() % 24) - 8;
        char line[64];
        // %a writes the double in hexadecimal without loss, so float.fromhex in the script gets
        // the same bits.
        std::snprintf(line, sizeof line, "%a %ld", x, n);
        input.push_back(line);
        VALUE f = DBL2NUM(x);
        actual.push_back(kxt::inspect(kxt::call(f, "floor", {LONG2FIX(n)})) + " " +
                         kxt::inspect(kxt::call(f, "ceil", {LONG2FIX(n)})));
    }
    // kFloatText goes in front because the script calls rb without defining it. Decimal(repr(x))
    // starts from the printed digits, not the binary value. The precision of 400 leaves quantize
    // room for the digits it must keep. The script prints a Float for n above 0 and an Integer
    // otherwise, the same split the methods make.
    std::vector<std::string> expected = oracle::python(std::string(oracle::kFloatText) + R"(
import sys
from decimal import Decimal, ROUND_FLOOR, ROUND_CEILING, localcontext
def to(x, n, mode):
    with localcontext() as ctx:
        ctx.prec = 400
        q = Decimal(repr(x)).quantize(Decimal(1).scaleb(-n), rounding=mode)
    return rb(float(q)) if n > 0 else str(int(q))
for line in open(sys.argv[1]).read().splitlines():
    a, n = line.split()
    x, n = float.fromhex(a), int(n)
    print(to(x, n, ROUND_FLOOR), to(x, n, ROUND_CEILING))
)",
                                                       input);
    ASSERT_EQ(expected.size(), actual.size()) << "python3 failed";
    for (size_t i = 0; i < actual.size(); i++) EXPECT_EQ(actual[i], expected[i]) << input[i];
    // 0.3 is stored slightly below three tenths, so a floor of the binary value at one digit would
    // give 0.2; going by the printed digits gives 0.3, and -0.3.ceil(1) stays -0.3 likewise. With
    // negative counts the step is a power of ten: -5.5.floor(-3) goes down to -1000, while
    // 5.5.floor(-3) gives 0.
    kxt::check_scripts({
        {"[0.3.floor(1), 1.1.floor(1), -0.3.ceil(1), 2.5.floor, 2.5.ceil(0)]", "[0.3, 1.1, -0.3, 2, 3]"},
        {"[12345.678.floor(-2), -12345.678.floor(-2), 12345.678.ceil(-2), 5.5.floor(-3), -5.5.floor(-3)]",
         "[12300, -12400, 12400, 0, -1000]"},
        {"[1e300.floor(2) == 1e300, 0.1.ceil(40), Float::INFINITY.floor(2)]", "[true, 0.1, Infinity]"},
        {"Float::NAN.ceil(-1)", "FloatDomainError: NaN"},
        {"1.5.floor(1, 2)", "ArgumentError: wrong number of arguments (2 for 0..1)"},
    });
}

TEST(FloatOracle, ConstantsMatchSysFloatInfo) {
    std::string mine;
    // The order of the names must match the list the script prints, since both sides are compared
    // as one line of space-separated text.
    for (const char *name : {"MAX", "MIN", "EPSILON", "DIG", "MANT_DIG", "MAX_EXP", "MIN_EXP", "MAX_10_EXP",
                             "MIN_10_EXP", "RADIX", "INFINITY"})
        mine += kxt::inspect(kxt::eval(std::string("Float::") + name)) + " ";
    // NaN is checked through nan?, and the script's list ends with a literal 'true' to match.
    mine += kxt::inspect(kxt::eval("Float::NAN.nan?"));
    std::vector<std::string> expected = oracle::python(std::string(oracle::kFloatText) + R"(
import sys
i = sys.float_info
print(' '.join([rb(i.max), rb(i.min), rb(i.epsilon), str(i.dig), str(i.mant_dig), str(i.max_exp), str(i.min_exp),
                str(i.max_10_exp), str(i.min_10_exp), str(i.radix), rb(float('inf')), 'true']))
)",
                                                       {});
    // The script reads no input and prints a single line; expected[0] below relies on that.
    ASSERT_EQ(expected.size(), 1u) << "python3 failed";
    EXPECT_EQ(mine, expected[0]);
}

}  // namespace

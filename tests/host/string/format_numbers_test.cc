// Numbers through the script format language: Bignums with "*" widths and
// precisions and %d of Rationals and Floats against python3's %; Integers
// at the Fixnum bounds and the floating-point conversions (on random
// doubles) against glibc's snprintf.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "kx_test.h"
#include "python_oracle.h"
#include "script_cases.h"

namespace {

VALUE format(const std::string &fmt, const std::vector<VALUE> &args) {
    return kx_str_format((int)args.size(), args.data(), kxt::str(fmt));
}

TEST(FormatNumbers, StarWidthsBignumsAndTruncationAgreeWithPython) {
    // Each line: format, width, precision, value kind (i integer, r n/d, f
    // float), value; python3 takes %d of a fraction or float as int() does.
    std::mt19937_64 rng(1234);
    const char *formats[] = {"%*d|", "%-*d|", "%0*d|", "%+*d|", "%*.*d|", "%*x|", "%*o|", "% *d|", "%-*.*d|"};
    std::vector<std::string> input, actual;
    for (int i = 0; i < 200; i++) {
        std::string fmt = formats[rng() % std::size(formats)];
        int width = (int)(rng() % 40) - (i % 7 == 0 ? 45 : 0), prec = (int)(rng() % 30);
        char kind = "irf"[rng() % 3];
        std::string value = rng() % 2 ? "-" : "";
        int digits = 1 + (int)(rng() % 40);
        for (int k = 0; k < digits; k++) value += (char)('0' + (k == 0 ? 1 + rng() % 9 : rng() % 10));
        VALUE v = kx_cstr_to_inum(value.c_str(), 10, 1);
        if (kind == 'r') {
            value.append("/").append(std::to_string(1 + rng() % 1000));
            v = kx_Rational(v, kx_cstr_to_inum(value.c_str() + value.find('/') + 1, 10, 1));
        } else if (kind == 'f') {
            value = std::to_string((double)(int64_t)(rng() >> 20) / 1024.0 * (rng() % 2 ? -1 : 1));
            v = DBL2NUM(std::strtod(value.c_str(), nullptr));
        }
        // The signed forms and %x of a negative value differ by design
        // (two's complement); keep python to the plain signs.
        if (fmt.find('x') != std::string::npos || fmt.find('o') != std::string::npos)
            if (value[0] == '-') value.erase(0, 1), v = kxt::call(v, "abs");
        input.push_back(fmt + "\t" + std::to_string(width) + "\t" + std::to_string(prec) + "\t" + kind + "\t" + value);
        bool two_stars = fmt.find("*.*") != std::string::npos;
        std::vector<VALUE> args = {LONG2FIX(width)};
        if (two_stars) args.push_back(LONG2FIX(prec));
        args.push_back(v);
        actual.push_back(kxt::text(format(fmt, args)));
    }
    std::vector<std::string> expected = oracle::python(R"(
import sys
from fractions import Fraction
for line in open(sys.argv[1]).read().splitlines():
    fmt, width, prec, kind, value = line.split('\t')
    v = int(value) if kind == 'i' else int(Fraction(value)) if kind == 'r' else int(float(value))
    args = (int(width), int(prec), v) if '*.*' in fmt else (int(width), v)
    print(fmt % args)
)",
                                                       input);
    ASSERT_EQ(expected.size(), actual.size()) << "python3 failed";
    for (size_t i = 0; i < actual.size(); i++) EXPECT_EQ(actual[i], expected[i]) << input[i];
}

TEST(FormatNumbers, FixnumsAndBignumsAtTheFixnumBoundsFollowC) {
    // Fixnums take their digits straight, Bignums through their String:
    // both sides of each bound, under every flag, width and precision
    // form, against glibc's snprintf of the same long long.
    const long long values[] = {0, 1, -1, 9, 10, -10, 255, -255, 2147483648LL, -2147483649LL,
                                4611686018427387903LL, -4611686018427387903LL - 1,  // the Fixnum bounds
                                4611686018427387904LL, -4611686018427387903LL - 2,  // the Bignums beside them
                                LLONG_MAX, LLONG_MIN};
    const char *formats[] = {"%d", "%016d", "%-8d|", "%+d", "% d", "%.5d", "%08.3d", "%+030d", "%.0d", "%5.0d|",
                             "%x", "%#x", "%#X", "%o", "%#o", "%-#12x|", "%025.20o", "%#.0o"};
    int fixnums = 0, bignums = 0;
    for (long long value : values) {
        VALUE v = LL2NUM(value);
        (FIXNUM_P(v) ? fixnums : bignums)++;
        for (std::string fmt : formats) {
            // A negative number in radix 8 or 16 is a two's complement of
            // no fixed width here, and a zero keeps its digit under a zero
            // precision: both below.
            if (value < 0 && fmt.find_first_of("xXo") != std::string::npos) continue;
            if (value == 0 && fmt.find(".0") != std::string::npos && fmt[1] != '#') continue;
            std::string c_fmt = fmt;
            c_fmt.insert(c_fmt.find_first_of("dxXo"), "ll");
            char want[128];
            std::snprintf(want, sizeof want, c_fmt.c_str(), value);
            EXPECT_EQ(kxt::text(format(fmt, {v})), want) << fmt << " " << value;
        }
    }
    EXPECT_EQ(fixnums, 12);
    EXPECT_EQ(bignums, 4);
    kxt::check_scripts({
        {"['%x' % -255, '%x' % -4611686018427387904, '%x' % -4611686018427387905, '%+x' % -255, '% o' % -8]",
         "[\"..f01\", \"..fc000000000000000\", \"..fbfffffffffffffff\", \"-ff\", \"-10\"]"},
        {"['%#o' % -8, '%b' % 4611686018427387903, '%#b' % -5, '%08b' % 5, '%+b' % -4611686018427387904]",
         "[\"..70\", \"11111111111111111111111111111111111111111111111111111111111111\", \"0b..1011\", "
         "\"00000101\", \"-100000000000000000000000000000000000000000000000000000000000000\"]"},
        {"['%.0d' % 0, '%5.0d|' % 0, '%.0x' % 0]", "[\"0\", \"    0|\", \"0\"]"},
    });
}

TEST(FormatNumbers, FloatConversionsFollowC) {
    std::mt19937_64 rng(42);
    const char *convs = "feEgGaA";
    const char *flags[] = {"", "-", "+", " ", "#", "0", "+0", "-#"};
    std::vector<double> values = {0.0, -0.0, 1.0, 0.5, 1e300, 4.9e-324, 2.5, -3.5, 1e-5, 123456789.0};
    while (values.size() < 400) {
        uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d) && std::fabs(d) < 1e200) values.push_back(rng() % 3 ? d : std::ldexp(d, -900));
    }
    for (size_t i = 0; i < values.size(); i++) {
        std::string fmt = std::string("%") + flags[rng() % std::size(flags)];
        if (rng() % 2) fmt += std::to_string(rng() % 30);
        if (rng() % 2) fmt.append(".").append(std::to_string(rng() % 25));
        fmt += convs[rng() % std::strlen(convs)];
        char want[1024];
        std::snprintf(want, sizeof want, fmt.c_str(), values[i]);
        EXPECT_EQ(kxt::text(format(fmt, {DBL2NUM(values[i])})), want) << fmt << " " << values[i];
        // A Rational or an Integer prints as its Float.
        if (i % 4 == 0 && values[i] != 0.0) {
            VALUE r = kxt::call(DBL2NUM(values[i]), "to_r");
            EXPECT_EQ(kxt::text(format(fmt, {r})), want) << fmt << " of the Rational " << values[i];
        }
    }
}

TEST(FormatNumbers, InterfaceFunctionsTakeBignumsAndStarWidths) {
    VALUE year = kx_cstr_to_inum("123456789012345678901", 10, 1);
    VALUE args[] = {kxt::str("%0*d-%s"), LONG2FIX(25), year, kxt::str("x")};
    EXPECT_EQ(kxt::text(kx_f_sprintf(4, args)), "0000123456789012345678901-x");
    VALUE m[] = {kxt::str("M%02d.%%m.%%d"), year};
    EXPECT_EQ(kxt::text(kx_f_sprintf(2, m)), "M123456789012345678901.%m.%d");
    VALUE frac[] = {LONG2FIX(9), kx_rational_new(LONG2FIX(123456789), LONG2FIX(1000))};
    EXPECT_EQ(kxt::text(kx_str_format(2, frac, kxt::str(".%0*d"))), ".000123456");
    EXPECT_EQ(kxt::text(kx_enc_sprintf(kx_utf8_encoding(), "%s %d %+d %c %02d %.0f", "a", 1, 2, 'z', 3, 2.5)),
              "a 1 +2 z 03 2");
    kxt::check_scripts({
        {"format('%d', Rational(-7, 2))", "\"-3\""},
        {"format('%d', -3.99)", "\"-3\""},
        {"format('%x', 2 ** 64)", "\"10000000000000000\""},
        {"format('%.3f', Rational(2, 3))", "\"0.667\""},
        {"format('%a', 1.0)", "\"0x1p+0\""},
        {"format('%*d', 2 ** 64, 1)", "RangeError: bignum too big to convert into `long'"},
        {"format('%d', Complex(1, 2))", "RangeError: can't convert 1+2i into Integer"},
    });
}

}  // namespace

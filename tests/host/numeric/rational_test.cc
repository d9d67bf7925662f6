// Rational: the arithmetic against python3's fractions on random operands,
// exact Float conversion against decimal, the simplest-rational search
// against a brute-force search, construction, errors and Marshal's hooks.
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

VALUE num(const std::string &text) { return kx_cstr_to_inum(text.c_str(), 10, 1); }
VALUE op(VALUE recv, const char *name, VALUE arg) { return kxt::call(recv, name, {arg}); }
std::string show(VALUE v) { return kxt::inspect(v); }
// The comparison with 0 gives -1, 0 or 1 as a Fixnum, which FIX2LONG requires. The oracle test
// uses it to foresee which operations must raise.
int int_sign_of(VALUE r) { return (int)FIX2LONG(kxt::call(r, "<=>", {LONG2FIX(0)})); }

// Decimal texts of Integers of a few sizes, zero and signs included.
std::string random_integer(std::mt19937_64 &rng, bool nonzero) {
    // 18 digits always fit a signed 64-bit word, 19 may or may not, and 30 or 45 never do, so both
    // small and big Integers turn up as operands.
    static const int kDigits[] = {1, 2, 6, 18, 19, 30, 45};
    for (;;) {
        int digits = kDigits[rng() % std::size(kDigits)];
        std::string text = rng() % 2 ? "-" : "";
        // The leading digit is 1 to 9, so the text keeps its length and never reads "-0".
        text += (char)('1' + rng() % 9);
        for (int i = 1; i < digits; i++) text += (char)('0' + rng() % 10);
        // About one text in eleven becomes zero, to reach the division and power errors. When
        // nonzero is set, such a text is thrown away and the loop draws again, which keeps
        // denominators valid.
        if (rng() % 11 == 0) text = "0";
        if (!nonzero || text != "0") return text;
    }
}

// Each input line yields one line of 26 fields, in the order in which ArithmeticMatchesFractions
// pushes its results, so a change to one side needs the same change to the other. 'Z' stands where
// the operation raises. rnd rounds halves away from zero, which python's round does not: for -5/2
// it takes floor(5/2 + 1/2) = 3 and returns -3.
const char *kFractionOracle = R"(
import math, sys
from fractions import Fraction as F
def rat(q): return '(%d/%d)' % (q.numerator, q.denominator)
def rnd(q): return (-1 if q < 0 else 1) * math.floor(abs(q) + F(1, 2))
for line in open(sys.argv[1]).read().splitlines():
    n1, d1, n2, d2, k, f, e = line.split()
    x, y, k, f, e = F(int(n1), int(d1)), F(int(n2), int(d2)), int(k), float.fromhex(f), int(e)
    out = [rat(x + y), rat(x - y), rat(x * y)]
    out += [rat(x / y), str(x // y), rat(x % y)] if y else ['Z'] * 3
    out += ['Z'] if x == 0 and e < 0 else [rat(x ** e)]
    out += [str((x > y) - (x < y)), str(x == y).lower(), str(math.floor(x)), str(math.ceil(x)),
            str(math.trunc(x)), str(rnd(x)), rat(F(rnd(x * 100), 100)), str(rnd(x / 1000) * 1000),
            rb(float(x)), rat(x + k), rat(k - x), rat(k * x), rb(float(x) + f), rb(f * float(x)),
            str((x > f) - (x < f)), rat(abs(x)), rat(-x), x.numerator.__str__(), str(x.denominator)]
    print(' '.join(out))
)";

TEST(RationalOracle, ArithmeticMatchesFractions) {
    std::mt19937_64 rng(20261226);
    std::vector<std::string> input, actual;
    for (int i = 0; i < 300; i++) {
        std::string n1 = random_integer(rng, false), d1 = random_integer(rng, true);
        std::string n2 = random_integer(rng, false), d2 = random_integer(rng, true);
        std::string k = random_integer(rng, false);
        // The top 53 random bits less 2**52 give a whole number from -2**52 to 2**52 - 1, which a
        // double holds exactly; ldexp then divides by a power of two up to 2**59, so nothing is
        // rounded.
        double f = std::ldexp((double)(int64_t)(rng() >> 11) - (double)(1LL << 52), -(int)(rng() % 60));
        long e = (long)(rng() % 7) - 3;
        char hex[64];
        // %a writes the double in hexadecimal without loss, and float.fromhex reads back the same
        // bits.
        std::snprintf(hex, sizeof hex, "%a", f);
        input.push_back(n1 + " " + d1 + " " + n2 + " " + d2 + " " + k + " " + hex + " " + std::to_string(e));

        // The two operands go through different constructors, so both must reduce fractions and
        // handle negative denominators.
        VALUE x = kx_rational_new(num(n1), num(d1)), y = kx_Rational(num(n2), num(d2));
        VALUE ki = num(k), fl = DBL2NUM(f);
        std::vector<std::string> out;
        for (const char *name : {"+", "-", "*"}) out.push_back(show(op(x, name, y)));
        // A zero divisor makes python print three Z fields. The raises are checked here instead,
        // and the same three placeholders keep the later columns aligned; divmod adds no field
        // because only its error is checked.
        if (int_sign_of(y)) {
            for (const char *name : {"/", "div", "%"}) out.push_back(show(op(x, name, y)));
        } else {
            for (const char *name : {"/", "div", "%", "divmod"})
                EXPECT_EQ(kxt::raised([&] { op(x, name, y); }), "ZeroDivisionError: divided by 0") << name;
            out.insert(out.end(), {"Z", "Z", "Z"});
        }
        // Zero to a negative power would divide by zero, so this case gets one Z on both sides. 0
        // ** 0 takes the other branch and gives (1/1).
        if (int_sign_of(x) == 0 && e < 0) {
            EXPECT_EQ(kxt::raised([&] { op(x, "**", LONG2FIX(e)); }), "ZeroDivisionError: divided by 0");
            out.push_back("Z");
        } else {
            out.push_back(show(op(x, "**", LONG2FIX(e))));
        }
        out.push_back(show(op(x, "<=>", y)));
        out.push_back(show(op(x, "==", y)));
        for (const char *name : {"floor", "ceil", "truncate", "round"}) out.push_back(show(kxt::call(x, name)));
        out.push_back(show(kxt::call(x, "round", {LONG2FIX(2)})));
        out.push_back(show(kxt::call(x, "round", {LONG2FIX(-3)})));
        out.push_back(show(kxt::call(x, "to_f")));
        out.push_back(show(op(x, "+", ki)));
        // With the Integer or the Float as receiver, the other class has to deal with a Rational
        // argument, which calls on x don't reach.
        out.push_back(show(op(ki, "-", x)));
        out.push_back(show(op(ki, "*", x)));
        out.push_back(show(op(x, "+", fl)));
        out.push_back(show(op(fl, "*", x)));
        out.push_back(show(op(x, "<=>", fl)));
        for (const char *name : {"abs", "-@", "numerator", "denominator"}) out.push_back(show(kxt::call(x, name)));
        std::string line;
        for (const std::string &field : out) line += (line.empty() ? "" : " ") + field;
        actual.push_back(line);
    }
    // The script calls rb without defining it, so kFloatText has to come before it.
    std::vector<std::string> expected = oracle::python(std::string(oracle::kFloatText) + kFractionOracle, input);
    // The sizes must agree before the loop indexes both vectors; otherwise a short answer would be
    // read past its end.
    ASSERT_EQ(expected.size(), actual.size()) << "python3 failed";
    for (size_t i = 0; i < actual.size(); i++) EXPECT_EQ(actual[i], expected[i]) << input[i];
}

TEST(RationalOracle, FloatToRIsExactAsDecimalSays) {
    std::mt19937_64 rng(7);
    std::vector<std::string> input, actual;
    // The fixed values take in negative zero, the smallest subnormal (4.9e-324) and the largest
    // finite double. For -0.0 the exact fraction is 0/1, so the sign is gone when it is turned
    // back into a Float.
    std::vector<double> values = {0.1, -0.0, 1.0, 0.5, 1e300, -1e-300, 4.9e-324, 1.7976931348623157e308, 3.0};
    while (values.size() < 300) {
        // Random bits, not random values, spread the doubles over the whole range of exponents.
        // Infinities and NaN are left out because to_r raises for them.
        uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (std::isfinite(d)) values.push_back(d);
    }
    for (double d : values) {
        char hex[64];
        std::snprintf(hex, sizeof hex, "%a", d);
        input.push_back(hex);
        VALUE f = DBL2NUM(d);
        VALUE r = kxt::call(f, "to_r");
        EXPECT_TRUE(KX_TYPE_P(r, T_RATIONAL)) << hex;
        actual.push_back(show(r) + " " + show(kxt::call(r, "to_f")) + " " + show(kxt::call(f, "numerator")) + " " +
                         show(kxt::call(f, "denominator")));
    }
    // Decimal(f) holds the exact binary value of the float, so the fraction built from it needs no
    // splitting into mantissa and exponent.
    std::vector<std::string> expected = oracle::python(std::string(oracle::kFloatText) + R"(
import sys
from decimal import Decimal
from fractions import Fraction
for line in open(sys.argv[1]).read().splitlines():
    f = float.fromhex(line)
    q = Fraction(Decimal(f))
    print('(%d/%d) %s %d %d' % (q.numerator, q.denominator, rb(float(q)), q.numerator, q.denominator))
)",
                                                       input);
    ASSERT_EQ(expected.size(), actual.size()) << "python3 failed";
    for (size_t i = 0; i < actual.size(); i++) EXPECT_EQ(actual[i], expected[i]) << input[i];
}

TEST(RationalOracle, RationalizeFindsTheSmallestDenominator) {
    // x and an error bound e, both as exact fractions n/d; the oracle tries
    // each denominator in turn.
    std::mt19937_64 rng(99);
    std::vector<std::string> input, actual;
    for (int i = 0; i < 120; i++) {
        // n lies from -100000 to 100000 and d from 1 to 5000. en may be 0; then the interval is
        // the single point x and the answer must be x itself.
        long n = (long)(rng() % 200001) - 100000, d = 1 + (long)(rng() % 5000);
        long en = (long)(rng() % 50), ed = 1 + (long)(rng() % 10000);
        input.push_back(std::to_string(n) + " " + std::to_string(d) + " " + std::to_string(en) + " " +
                        std::to_string(ed));
        VALUE x = kx_rational_new(LONG2FIX(n), LONG2FIX(d)), e = kx_rational_new(LONG2FIX(en), LONG2FIX(ed));
        actual.push_back(show(kxt::call(x, "rationalize", {e})));
    }
    // An interval that contains zero answers 0, and a negative one is mirrored. Otherwise, for
    // each q, ceil(lo * q) is the smallest numerator not below lo, and the first q whose fraction
    // is within hi wins. The search ends by q = 5000, since x itself is in the interval. For
    // 3.14159 and 1/100, q = 6 gives 19/6 = 3.167, too large, and q = 7 gives 22/7 = 3.143, below
    // 3.15159.
    std::vector<std::string> expected = oracle::python(R"(
import math, sys
from fractions import Fraction as F
def simplest(lo, hi):
    if lo <= 0 <= hi: return F(0)
    if hi < 0: return -simplest(-hi, -lo)
    q = 1
    while True:
        p = math.ceil(lo * q)
        if F(p, q) <= hi: return F(p, q)
        q += 1
for line in open(sys.argv[1]).read().splitlines():
    n, d, en, ed = map(int, line.split())
    x, e = F(n, d), F(en, ed)
    r = simplest(x - e, x + e)
    print('(%d/%d)' % (r.numerator, r.denominator))
)",
                                                       input);
    ASSERT_EQ(expected.size(), actual.size()) << "python3 failed";
    for (size_t i = 0; i < actual.size(); i++) EXPECT_EQ(actual[i], expected[i]) << input[i];
}

TEST(Rational, ConstructionAndText) {
    // Halves round away from zero at any digit: 25/100 is 2.5 tenths, so round(1) gives 3/10.
    // ceil(2) of 1/3 is 34/100, shown reduced as 17/50. A Float operand turns arithmetic into
    // Float, but comparison stays exact: 1/3 differs from 1.0 / 3, which converting to Float first
    // would call equal. Near the end, (2**62 - 1)/3 + (2**62 - 1)/5 has the numerator 8 * (2**62 -
    // 1) before it is reduced, which is beyond 64 bits.
    kxt::check_scripts({
        {"Rational(3, 6)", "(1/2)"},
        {"Rational(4, 2)", "(2/1)"},
        {"Rational(3, -6)", "(-1/2)"},
        {"Rational(-3, -6)", "(1/2)"},
        {"Rational(5)", "(5/1)"},
        {"Rational(0.75)", "(3/4)"},
        {"Rational(1.5, 2)", "(3/4)"},
        {"Rational(Rational(1, 2), Rational(3, 4))", "(2/3)"},
        {"Rational(\"0.75\")", "(3/4)"},
        {"Rational(\" -1_000/3 \")", "(-1000/3)"},
        {"Rational(\"1.5e-2\")", "(3/200)"},
        {"Rational(\"2/4\", 3)", "(1/6)"},
        {"Rational(10 ** 30, 10 ** 28)", "(100/1)"},
        {"Rational(1, 3).to_s", "\"1/3\""},
        {"Rational(-7, 1).to_s", "\"-7/1\""},
        {"0.1.to_r", "(3602879701896397/36028797018963968)"},
        {"7.quo(2)", "(7/2)"},
        {"6.quo(3)", "(2/1)"},
        {"7.quo(2.0)", "3.5"},
        {"(2 ** 70).quo(2 ** 72)", "(1/4)"},
        {"3.to_r", "(3/1)"},
        {"[Rational(1, 2).numerator, Rational(1, 2).denominator]", "[1, 2]"},
        {"0.5.rationalize", "(1/2)"},
        {"0.1.rationalize", "(1/10)"},
        {"0.333.rationalize", "(333/1000)"},
        {"3.14159.rationalize(Rational(1, 100))", "(22/7)"},
        {"-0.25.rationalize", "(-1/4)"},
        {"1e20.rationalize", "(100000000000000000000/1)"},
        {"Rational(7, 3).rationalize(Rational(1, 2))", "(2/1)"},
        {"Rational(1, 2) + 0.25", "0.75"},
        {"Rational(1, 2).to_f.class", "Float"},
        {"(Rational(1, 2) + Rational(1, 2)).class", "Rational"},
        {"Rational(5, 2).round", "3"},
        {"Rational(-5, 2).round", "-3"},
        {"Rational(-5, 2).floor", "-3"},
        {"Rational(-5, 2).ceil", "-2"},
        {"Rational(-5, 2).truncate", "-2"},
        {"Rational(-5, 2).to_i", "-2"},
        {"Rational(25, 100).round(1)", "(3/10)"},
        {"Rational(1, 3).floor(2)", "(33/100)"},
        {"Rational(1, 3).ceil(2)", "(17/50)"},
        {"Rational(1550).round(-2)", "1600"},
        {"Rational(7, 2).divmod(Rational(1, 3))", "[10, (1/6)]"},
        {"Rational(7, 2).divmod(1.5)", "[2, 0.5]"},
        {"Rational(1, 2) ** Rational(2)", "(1/4)"},
        {"Rational(1, 4) ** 0.5", "0.5"},
        {"Rational(4) ** Rational(1, 2)", "2.0"},
        {"2 ** Rational(2)", "(4/1)"},
        {"Rational(1, 2).fdiv(2)", "0.25"},
        {"Rational(1, 2) == 0.5", "true"},
        {"Rational(1, 3) == 1.0 / 3", "false"},
        {"Rational(1, 2) <=> Float::NAN", "nil"},
        {"Rational(10 ** 400) < Float::INFINITY", "true"},
        {"Rational(1, 2).eql?(Rational(2, 4))", "true"},
        {"Rational(1).eql?(1)", "false"},
        {"Rational(2, 4).hash == Rational(1, 2).hash", "true"},
        {"{Rational(1, 2) => :half}[Rational(3, 6)]", ":half"},
        {"Rational(1, 2).coerce(3)", "[(3/1), (1/2)]"},
        {"Rational(1, 2).coerce(0.5)", "[0.5, 0.5]"},
        {"Rational(0).zero?", "true"},
        {"Rational(1, 2).is_a?(Comparable)", "true"},
        {"Rational(1, 2).between?(0, 1)", "true"},
        {"[Rational(3), Rational(1, 2), 1, 0.75].sort", "[(1/2), 0.75, 1, (3/1)]"},
        // Word-sized parts whose results leave the word.
        {"Rational(-(2 ** 62), 3) * 2", "(-9223372036854775808/3)"},
        {"Rational(-(2 ** 62)) / Rational(-1, 2)", "(9223372036854775808/1)"},
        {"Rational(2 ** 62 - 1, 3) + Rational(2 ** 62 - 1, 5)", "(12297829382473034408/5)"},
        {"Rational(1, 2 ** 61) - Rational(1, 3 * 2 ** 60)", "(1/6917529027641081856)"},
    });
}

// A hash value is a Fixnum made without signed overflow, whatever the
// signs and sizes of the terms, so every Rational serves as a Hash key.
TEST(Rational, HashValuesServeAsKeys) {
    // 2**64 over -3 is stored with its sign moved to the numerator, so the lookup with -(2**64)
    // over 3 has to find it. A size of 4 shows that no key replaced another.
    kxt::check_scripts({
        {"[Rational(-1, 3), Rational(1, 3), Rational(-7, 2**70), Rational(2**64, -3)].map { |r| r.hash.class }.uniq",
         "[Fixnum]"},
        {"h = {}; [Rational(-1, 3), Rational(1, 3), Rational(-7, 2**70), Rational(2**64, -3)].each_with_index { |r, i| h[r] = i }; "
         "[h[Rational(-1, 3)], h[Rational(1, 3)], h[Rational(-7, 2**70)], h[Rational(-(2**64), 3)], h.size]",
         "[0, 1, 2, 3, 4]"},
        {"[Rational(-1, 3).hash == Rational(2, -6).hash, Rational(-1, 3).eql?(Rational(2, -6))]", "[true, true]"},
    });
}

TEST(Rational, Errors) {
    // Dividing by the Integer 0 raises, but 0.0 turns the operation into Float division and gives
    // Infinity. Equality with a String is just false, while ordering raises. marshal_dump is
    // private, which is why the Marshal tests go through send.
    kxt::check_scripts({
        {"Rational(1, 0)", "ZeroDivisionError: divided by 0"},
        {"Rational(1, 2) / 0", "ZeroDivisionError: divided by 0"},
        {"Rational(1, 2) / 0.0", "Infinity"},
        {"Rational(0) ** -1", "ZeroDivisionError: divided by 0"},
        {"1.quo(0)", "ZeroDivisionError: divided by 0"},
        {"Rational(1, 2).div(0)", "ZeroDivisionError: divided by 0"},
        {"Rational(\"1/0\")", "ZeroDivisionError: divided by 0"},
        {"Rational(\"abc\")", "ArgumentError: invalid value for convert(): \"abc\""},
        {"Rational(\"1/\")", "ArgumentError: invalid value for convert(): \"1/\""},
        {"Rational(\"1..2\")", "ArgumentError: invalid value for convert(): \"1..2\""},
        {"Rational(nil)", "TypeError: can't convert nil into Rational"},
        {"Rational(:a)", "TypeError: can't convert Symbol into Rational"},
        {"Rational(1, 2) + \"a\"", "TypeError: String can't be coerced into Rational"},
        {"Rational(1, 2) + nil", "TypeError: nil can't be coerced into Rational"},
        {"Rational(1, 2) < \"a\"", "ArgumentError: comparison of Rational with String failed"},
        {"Rational(1, 2) == \"a\"", "false"},
        {"Rational(1, 2).round(1, 2)", "ArgumentError: wrong number of arguments (2 for 0..1)"},
        {"Float::NAN.to_r", "FloatDomainError: NaN"},
        {"(-Float::INFINITY).rationalize", "FloatDomainError: -Infinity"},
        {"Rational(1, 2).marshal_dump", "NoMethodError: private method `marshal_dump' called for (1/2):Rational"},
        {"Rational.new(1, 2)", "NoMethodError: undefined method `new' for Rational:Class"},
    });
}

TEST(Rational, InterfaceKeepsTheRecordReducedAndUndemoted) {
    // 10 over -4 loses the common factor 2 and passes its sign to the numerator, giving -5 over 2.
    // Code that reads num and den directly depends on this form.
    VALUE r = kx_rational_new(LONG2FIX(10), LONG2FIX(-4));
    ASSERT_TRUE(KX_TYPE_P(r, T_RATIONAL));
    EXPECT_EQ(KRATIONAL(r)->num, LONG2FIX(-5));
    EXPECT_EQ(KRATIONAL(r)->den, LONG2FIX(2));
    VALUE whole = kx_rational_new(num("100000000000000000000000"), num("-10"));
    EXPECT_EQ(show(whole), "(-10000000000000000000000/1)");
    EXPECT_EQ(KRATIONAL(whole)->den, LONG2FIX(1));
    // kx_rational_raw stores the parts as given, 2 over 4 here, so its caller must have reduced
    // them and made the denominator positive.
    VALUE raw = kx_rational_raw(LONG2FIX(2), LONG2FIX(4));
    EXPECT_EQ(KRATIONAL(raw)->num, LONG2FIX(2));
    EXPECT_EQ(KRATIONAL(raw)->den, LONG2FIX(4));
    EXPECT_EQ(show(kx_Rational(DBL2NUM(-2.5), Qundef)), "(-5/2)");
    EXPECT_EQ(kxt::raised([] { kx_rational_new(LONG2FIX(1), LONG2FIX(0)); }), "ZeroDivisionError: divided by 0");
    EXPECT_EQ(kxt::raised([] { kx_rational_new(DBL2NUM(1.0), LONG2FIX(2)); }), "TypeError: not an integer");
    EXPECT_DOUBLE_EQ(kx_num2dbl(kx_rational_new(LONG2FIX(1), LONG2FIX(4))), 0.25);
    // The parts of a Rational survive collections that the Rational survives.
    VALUE big = kx_rational_new(num("123456789012345678901234567891"), num("2"));
    kx_gc_start();
    EXPECT_EQ(show(big), "(123456789012345678901234567891/2)");
}

TEST(Rational, MarshalHooksRebuildThroughAllocate) {
    // marshal_load fills the object that allocate made, in place, and applies the constructor's
    // rules: [6, -4] becomes -3/2, and a zero denominator raises. The array's length is checked as
    // well as the type of its parts.
    kxt::check_scripts({
        {"Rational(-3, 4).send(:marshal_dump)", "[-3, 4]"},
        {"Complex(1, Rational(1, 2)).send(:marshal_dump)", "[1, (1/2)]"},
        {"r = Rational.allocate; r.send(:marshal_load, [6, -4]); r", "(-3/2)"},
        {"c = Complex.allocate; c.send(:marshal_load, [1.5, 2]); c", "(1.5+2i)"},
        {"Rational.allocate.send(:marshal_load, [1, 0])", "ZeroDivisionError: divided by 0"},
        {"Rational.allocate.send(:marshal_load, [1])",
         "ArgumentError: marshaled rational must have an array whose length is 2"},
        {"Rational.allocate.send(:marshal_load, [\"1\", 2])", "TypeError: not an integer"},
        {"Complex.allocate.send(:marshal_load, 5)",
         "ArgumentError: marshaled complex must have an array whose length is 2"},
        {"Complex.allocate.send(:marshal_load, [nil, 1])", "TypeError: not a real"},
    });
}

TEST(Rational, CanonicalizationDemotesWholeResults) {
    // The library changes what the operators return, so it is loaded in a separate interpreter
    // run: here Rational(4, 2) prints 2 where the tests above expect (2/1). 1/3 + 1/6 is not whole
    // and stays (1/2), and to_r still gives (1/1).
    kxt::RunResult r = kxt::run_kestrin(
        {"-r", "quotix/rational", "-e",
         "p Rational(4, 2), Rational(1, 2) * 2, 6.quo(3), Rational(1, 3) + Rational(1, 6), 1.0.to_r"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2\n1\n2\n(1/2)\n(1/1)\n");
}

}  // namespace

// Complex: floating-point arithmetic against python3's complex and cmath on
// random operands, exact arithmetic of Integer and Rational parts, text
// forms and errors.
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kx_test.h"
#include "python_oracle.h"
#include "script_cases.h"

namespace {

std::string show(VALUE v) { return kxt::inspect(v); }

// The parts of a Complex result as two Float texts (or one for a real).
std::string parts(VALUE z) {
    // A result that is not a Complex has no parts to read, so it is shown whole. The comma keeps a
    // pair together as one field, because fields are joined with spaces.
    if (!KX_TYPE_P(z, T_COMPLEX)) return show(z);
    return show(KCOMPLEX(z)->real) + "," + show(KCOMPLEX(z)->imag);
}

// Each round sends its operands to python and keeps one line of results. Lines are compared as
// text with no tolerance, so the order and the formula of each field must agree with the script
// below.
TEST(ComplexOracle, FloatArithmeticMatchesCmath) {
    std::mt19937_64 rng(314159);
    std::uniform_real_distribution<double> dist(-1e3, 1e3);
    std::vector<std::string> input, actual;
    for (int i = 0; i < 300; i++) {
        double a = dist(rng), b = dist(rng), c = dist(rng), d = dist(rng);
        // Every tenth x has a zero imaginary part and every fifteenth y a negative zero one, and
        // both happen when i is a multiple of 30. Random draws would hardly ever hit these.
        if (i % 10 == 0) b = 0.0;
        if (i % 15 == 0) d = -0.0;
        // The cast comes before the subtraction because rng() is unsigned: 0 - 5 would wrap to a
        // huge number. The exponent runs from -5 to 5.
        long n = (long)(rng() % 11) - 5;
        // r stays within about 3.34 of zero, which suits its several uses as exponent, factor,
        // minuend and angle.
        double r = dist(rng) / 300.0;
        char line[256];
        // %a writes doubles in hexadecimal without loss, and float.fromhex reads back the
        // identical value. A rounded decimal would give python slightly different operands.
        std::snprintf(line, sizeof line, "%a %a %a %a %ld %a", a, b, c, d, n, r);
        input.push_back(line);
        VALUE x = kx_complex_new(DBL2NUM(a), DBL2NUM(b)), y = kx_complex_new(DBL2NUM(c), DBL2NUM(d));
        std::vector<std::string> out;
        for (const char *name : {"+", "-", "*", "/"}) out.push_back(parts(kxt::call(x, name, {y})));
        // An Integer exponent of 0 gives exact Integer parts, shown as "1,0", which is why the
        // oracle treats n == 0 apart from python's own floating result.
        out.push_back(parts(kxt::call(x, "**", {LONG2FIX(n)})));
        out.push_back(parts(kxt::call(x, "**", {DBL2NUM(r)})));
        // Dividing by 256, a power of two, is exact, so both sides use the same exponent, and its
        // parts stay below 4 in size.
        out.push_back(parts(kxt::call(x, "**", {kx_complex_new(DBL2NUM(c / 256), DBL2NUM(d / 256))})));
        // A real factor scales each part separately, as the oracle does, instead of being widened
        // to a Complex first.
        out.push_back(parts(kxt::call(x, "*", {DBL2NUM(r)})));
        // The imaginary part is 0 - b, not -b: for b = 0.0 the first gives 0.0 and the second
        // -0.0, and the texts would differ.
        out.push_back(parts(kxt::call(DBL2NUM(r), "-", {x})));
        out.push_back(show(kxt::call(x, "abs")));
        out.push_back(show(kxt::call(x, "arg")));
        out.push_back(parts(kx_complex_polar(DBL2NUM(a), DBL2NUM(r))));
        out.push_back(show(kxt::call(x, "==", {y})));
        std::string joined;
        for (const std::string &field : out) joined += (joined.empty() ? "" : " ") + field;
        actual.push_back(joined);
    }
    std::vector<std::string> expected = oracle::python(std::string(oracle::kFloatText) + R"(
import cmath, math, sys
def cx(z): return rb(z.real) + ',' + rb(z.imag)
for line in open(sys.argv[1]).read().splitlines():
    f = line.split()
    a, b, c, d = (float.fromhex(t) for t in f[:4])
    n, r = int(f[4]), float.fromhex(f[5])
    x, y = complex(a, b), complex(c, d)
    out = [cx(x + y), cx(x - y), cx(x * y), cx(x / y), ('1,0' if n == 0 else cx(x ** n)), cx(x ** r), cx(x ** complex(c / 256, d / 256)),
           cx(complex(a * r, b * r)), cx(complex(r - a, 0 - b)), rb(abs(x)), rb(cmath.phase(x)),
           cx(complex(a * math.cos(r), a * math.sin(r))), str(x == y).lower()]
    print(' '.join(out))
)",
                                                       input);
    // The comparison below indexes both lists, so their lengths must agree first.
    ASSERT_EQ(expected.size(), actual.size()) << "python3 failed";
    for (size_t i = 0; i < actual.size(); i++) EXPECT_EQ(actual[i], expected[i]) << input[i];
}

TEST(Complex, ExactPartsAndText) {
    kxt::check_scripts({
        {"Complex(1, 2) * Complex(0, 1)", "(-2+1i)"},
        {"Complex(1, 2) + Complex(3, -4)", "(4-2i)"},
        {"Complex(1, 2) - 1", "(0+2i)"},
        {"Complex(1, 2) / Complex(3, 4)", "((11/25)+(2/25)*i)"},
        {"Complex(4, 2) / 2", "((2/1)+(1/1)*i)"},
        {"Complex(1, 2) ** 2", "(-3+4i)"},
        {"Complex(1, 2) ** -1", "((1/5)-(2/5)*i)"},
        {"Complex(1, 1) ** 0", "(1+0i)"},
        {"Complex(0, 1) ** 4", "(1+0i)"},
        {"Complex(1, 1) ** 64", "(4294967296+0i)"},
        {"Complex(3, 4).abs", "5.0"},
        {"Complex(3, 4).abs2", "25"},
        {"Complex(0, 1).arg", "1.5707963267948966"},
        {"Complex(1, 2).conj", "(1-2i)"},
        {"Complex(1, 2).rectangular", "[1, 2]"},
        {"Complex(3, 4).polar", "[5.0, 0.9272952180016122]"},
        {"Complex.rect(1, 2) == Complex(1, 2)", "true"},
        {"Complex.rectangular(5)", "(5+0i)"},
        {"Complex.polar(2)", "(2+0i)"},
        {"Complex.polar(2, Math::PI / 2).real.abs < 1e-15", "true"},
        {"Complex(3, 0) == 3", "true"},
        {"3 == Complex(3, 0)", "true"},
        {"Complex(3, 1) == 3", "false"},
        {"1 + Complex(1, 1)", "(2+1i)"},
        {"2.5 * Complex(2, 1)", "(5.0+2.5i)"},
        {"Rational(1, 2) - Complex(1, 1)", "((-1/2)-1i)"},
        {"Complex(Rational(1, 2), 3).to_s", "\"1/2+3i\""},
        {"Complex(1, -0.0)", "(1-0.0i)"},
        {"Complex(1, Float::NAN)", "(1+NaN*i)"},
        {"Complex(1, -Float::INFINITY).to_s", "\"1-Infinity*i\""},
        {"Complex(1.5, 2).to_s", "\"1.5+2i\""},
        {"Complex(Complex(1, 2), Complex(3, 4))", "(-3+5i)"},
        {"Complex(Complex(1, 2))", "(1+2i)"},
        {"Complex::I * Complex::I", "(-1+0i)"},
        {"Complex(1, 2).real", "1"},
        {"Complex(1, 2).imaginary", "2"},
        {"Complex(1, 2).imag", "2"},
        {"Complex(1, 2).real?", "false"},
        {"5.real?", "true"},
        {"[5.imag, 5.real, -5.arg, 2.5.conj, -2.0.arg]", "[0, 5, 3.141592653589793, 2.5, 3.141592653589793]"},
        {"Complex(5, 0).to_i", "5"},
        {"Complex(5, Rational(0)).to_f", "5.0"},
        {"Complex(1, 2).eql?(Complex(1, 2))", "true"},
        {"Complex(1, 2).eql?(Complex(1.0, 2))", "false"},
        {"Complex(1, 2).hash == Complex(1, 2).hash", "true"},
        {"{Complex(1, 2) => 1}[Complex(1, 2)]", "1"},
        {"Complex(1, 2).coerce(3)", "[(3+0i), (1+2i)]"},
    });
}

// The text forms with Float parts against python3's complex(), which reads
// the same shapes with j for i.
TEST(ComplexOracle, TextMatchesPythonComplex) {
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> dist(-1e4, 1e4);
    // Writes one to eight digits after the point, in exponent or plain notation at random, so the
    // parser meets both.
    auto part = [&](double v) {
        char buf[48];
        std::snprintf(buf, sizeof buf, rng() % 2 ? "%.*e" : "%.*f", (int)(1 + rng() % 8), v);
        return std::string(buf);
    };
    // Both parts as Floats, zero unsigned: Integer parts and python's -0.0 compare alike.
    auto as_floats = [](VALUE z) {
        std::string out;
        for (VALUE v : {KCOMPLEX(z)->real, KCOMPLEX(z)->imag}) {
            // Adding 0.0 turns -0.0 into 0.0 and leaves other values alone; the oracle does the
            // same to its parts.
            double d = kx_num2dbl(v);
            out.append(out.empty() ? "" : ",").append(kxt::inspect(DBL2NUM(d + 0.0)));
        }
        return out;
    };
    std::vector<std::string> input, actual;
    for (int i = 0; i < 200; i++) {
        std::string re = part(dist(rng)), im = part(dist(rng));
        std::string text;
        // The four shapes are a lone real, a lone imaginary, both parts, and a bare unit with
        // blanks around the text.
        switch (i % 4) {
        case 0: text = re; break;
        case 1: text = im + "i"; break;
        // A negative imaginary part brings its own sign, so "+" is added only when there is none.
        case 2: text = re + (im[0] == '-' ? "" : "+") + im + "i"; break;
        default: text = " " + re + (i % 8 == 3 ? "-i" : "+i") + " "; break;
        }
        input.push_back(text);
        // Complex() has to accept the whole text, while to_c reads as far as it can and must stop
        // at the added "x1". Both should give the same number, so the oracle prints its answer
        // twice.
        VALUE strict = kxt::call(kx_mKernel, "Complex", {kx_str_new_cstr(text.c_str())});
        VALUE loose = kxt::call(kx_str_new_cstr((text + "x1").c_str()), "to_c");
        actual.push_back(as_floats(strict) + " " + as_floats(loose));
    }
    std::vector<std::string> expected = oracle::python(std::string(oracle::kFloatText) + R"(
import sys
for text in open(sys.argv[1]).read().split('\n')[:-1]:
    z = complex(text.replace('i', 'j'))
    s = rb(z.real + 0.0) + ',' + rb(z.imag + 0.0)
    print(s, s)
)",
                                                       input);
    ASSERT_EQ(expected.size(), actual.size()) << "python3 failed";
    for (size_t i = 0; i < actual.size(); i++) EXPECT_EQ(actual[i], expected[i]) << input[i];
}

// Complex() takes a whole text or raises: blanks are allowed around it but not inside, and
// underscores only singly between digits. to_c keeps the longest valid start instead, so '1+2'
// gives (1+0i) because the second number has no unit, and 'abc' gives zero. Text in two arguments
// combines as numbers do: (1+2i) + 3i*i is (-2+2i).
TEST(Complex, TextForms) {
    kxt::check_scripts({
        {"[Complex('3'), Complex('-2.5i'), Complex('1e3-4i'), Complex(' 1/2+3/4i ')]",
         "[(3+0i), (0-2.5i), (1000.0-4i), ((1/2)+(3/4)*i)]"},
        {"[Complex('i'), Complex('-I'), Complex('2+j'), Complex('1_000-2_0i'), Complex('1.5/2')]",
         "[(0+1i), (0-1i), (2+1i), (1000-20i), ((3/4)+0i)]"},
        {"[Complex('2@0'), Complex('1', '2'), Complex('1+2i', '3i')]", "[(2+0i), (1+2i), (-2+2i)]"},
        {"['12abc'.to_c, '1+2'.to_c, '1+2ix'.to_c, 'abc'.to_c, ''.to_c, ' -3e2i'.to_c]",
         "[(12+0i), (1+0i), (1+2i), (0+0i), (0+0i), (0-300.0i)]"},
        {"Complex('1 + 2i')", "ArgumentError: invalid value for convert(): \"1 + 2i\""},
        {"Complex('1+')", "ArgumentError: invalid value for convert(): \"1+\""},
        {"Complex('abc')", "ArgumentError: invalid value for convert(): \"abc\""},
        {"Complex('')", "ArgumentError: invalid value for convert(): \"\""},
        {"Complex('1__0')", "ArgumentError: invalid value for convert(): \"1__0\""},
        {"Complex(\"1\\0\")", "ArgumentError: invalid value for convert(): \"1\\u0000\""},
        {"Complex('1/0')", "ZeroDivisionError: divided by 0"},
    });
}

// Hash values combine the parts' without signed overflow: Complex values
// of any parts serve as Hash keys.
TEST(Complex, HashValuesServeAsKeys) {
    // Looking up z + 0 uses a new object equal to the key, so it is found only if equal parts give
    // equal hashes. The second script uses keys that differ only in signs and expects the absent
    // (1-1i) to find nothing.
    kxt::check_scripts({
        {"zs = [Complex(1, 1), Complex(-1, 1), Complex(-1, -1), Complex(1.5, -2), Complex(Rational(-1, 3), 2**70)]; "
         "[zs.map { |z| z.hash.class }.uniq, zs.each_with_index.map { |z, i| {z => i}[z + 0] }]",
         "[[Fixnum], [0, 1, 2, 3, 4]]"},
        {"h = {Complex(1, 1) => :a, Complex(-1, -1) => :b}; [h[Complex(-1, -1)], h[Complex(1, 1)], h[Complex(1, -1)]]",
         "[:b, :a, nil]"},
    });
}

// An exact power past a billion bits answers a Float, as Integer and
// Rational powers do (with the same warning); the units never grow.
TEST(Complex, HugeExactPowersAnswerFloats) {
    // The size of the base decides the limit: |2+1i| is above 1 and goes to Infinity, while
    // |1/3+1/3i| is about 0.47 and goes to 0.0. Units depend only on the exponent modulo 4, so
    // (0-1i) to 2**63 + 1 is itself. The last row stays exact: (1+1i)**2 is 2i, so the power
    // 100000 is 2**50000 * i**50000, and 50000 is a multiple of 4.
    kxt::check_scripts_in_child({
        {"(Complex(2, 1) ** (2**63)).abs", "Infinity"},
        {"(Complex(Rational(1, 2), 1) ** (2**62)).abs", "Infinity"},
        {"(Complex(Rational(1, 3), Rational(1, 3)) ** (2**62)).abs", "0.0"},
        {"(Complex(-3, 0) ** -(2**64)).abs", "0.0"},
        {"[Complex(0, 1) ** (2**63), Complex(0, -1) ** (2**63 + 1), Complex(-1, 0) ** (2**64 + 1)]",
         "[(1+0i), (0-1i), (-1+0i)]"},
        {"[Complex(2, 1) ** 3, Complex(1, 1) ** 100000 == Complex(2**50000, 0)]", "[(2+11i), true]"},
    });
    // Two warnings are expected, one from each outer power; 2**63 itself is small and adds none.
    kxt::RunResult r = kxt::run_kestrin_timed(20, {"-w", "-e", "p Complex(2, 1) ** (2**63) == 2 ** (2**63)"});
    EXPECT_EQ(r.out, "false\n");
    EXPECT_EQ(r.err, "-e:1: warning: in a**b, b may be too big\n-e:1: warning: in a**b, b may be too big\n");
}

// Only an exact zero counts as no imaginary part: Complex(1, 0.0).to_f raises, although the same
// call with Rational(0) succeeds. Complex numbers have no order, so < and floor are undefined
// methods rather than failing comparisons.
TEST(Complex, Errors) {
    kxt::check_scripts({
        {"Complex(1, 2) / 0", "ZeroDivisionError: divided by 0"},
        {"Complex(1, 2) / Complex(0, 0)", "ZeroDivisionError: divided by 0"},
        {"Complex(1, 2) < Complex(1, 3)", "NoMethodError: undefined method `<' for (1+2i):Complex"},
        {"Complex(1, 2).floor", "NoMethodError: undefined method `floor' for (1+2i):Complex"},
        {"Complex(1, 2).to_i", "RangeError: can't convert 1+2i into Integer"},
        {"Complex(1, 0.0).to_f", "RangeError: can't convert 1+0.0i into Float"},
        {"Complex(1, 2) + \"a\"", "TypeError: String can't be coerced into Complex"},
        {"Complex(nil)", "TypeError: can't convert nil into Complex"},
        {"Complex(:a, 2)", "TypeError: can't convert Symbol into Complex"},
        {"Complex.rect(1, Complex(1, 1))", "TypeError: not a real"},
        {"Complex.new(1, 2)", "NoMethodError: undefined method `new' for Complex:Class"},
        {"Complex(0, 0) ** Complex(-1, 0.5)", "ZeroDivisionError: 0.0 to a negative or complex power"},
    });
}

}  // namespace

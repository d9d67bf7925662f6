// The Exactum class from scripts: construction, coercion, the per-thread
// modes, marshalling, conversions, arithmetic, comparison, rounding and
// text forms; floor division, remainders, rounding and the conversions
// against python3's decimal and fractions on random operands.
#include <random>
#include <string>
#include <vector>

#include "concat.h"
#include "python_oracle.h"
#include "script_cases.h"

namespace {

// Modes and the limit are settings of the thread, not of a value, so a script that changes one
// would affect whatever runs next on that thread. The fixture therefore loads the extension once
// for the suite and puts the settings back after each test.
class ExactumClass : public testing::Test {
protected:
    // Must run before any script of the suite, because TearDown itself names constants of Exactum.
    static void SetUpTestSuite() { kxt::eval("require 'exactum'"); }
    void TearDown() override {
        // Puts back the state the tests assume: no exceptions, rounding mode 3 (half up) and limit
        // 0, which means no limit. If a limit of 5 stayed behind, 1.23456 + 1 would come out as
        // 2.2346 in a later test.
        kxt::eval("Exactum.mode(Exactum::EXCEPTION_ALL, false); Exactum.mode(Exactum::ROUND_MODE, 3); "
                  "Exactum.limit(0)");
    }
};

// A plain TEST without the fixture, since the work is done by a launched interpreter that gets the
// extension through -r and does not use this thread's settings.
TEST(ExactumLauncher, PrintsSumsAndTextForms) {
    // p prints the inspected form of each string on a line of its own, hence the quotes in the
    // expected output. The default text form has a zero before the point, so 3.3 reads 0.33E1.
    kxt::RunResult r = kxt::run_kestrin(
        {"-r", "exactum", "-e", R"(p (Exactum("1.1") + Exactum("2.2")).to_s, Exactum("1234.5").to_s("F"), Exactum("-0.001").to_s)"});
    EXPECT_EQ(r.out, "\"0.33E1\"\n\"1234.5\"\n\"-0.1E-2\"\n");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ExactumClass, OperatorsAndTextForms) {
    // Each pair is a script and the inspected value or the error it must give. 1/3 and 2/3 keep 18
    // digits, and the last digit of 2/3 is rounded up to 7. In to_s a number groups the digits
    // from the left, so with 3 the integer part 1234 becomes "123 4". A leading + or space in the
    // format marks values that are not negative.
    kxt::check_scripts({
        {"(Exactum('1') / Exactum('3')).to_s", "\"0.333333333333333333E0\""},
        {"(Exactum('2') / Exactum('3')).to_s", "\"0.666666666666666667E0\""},
        {"(Exactum('1') + Exactum('1E-20')).to_s('F')", "\"1.00000000000000000001\""},
        {"(Exactum('1.5') - Exactum('2.25')).to_s", "\"-0.75E0\""},
        {"(Exactum('123456789.123456789') * Exactum('987654321.987654321')).to_s('F')",
         "\"121932631356500531.347203169112635269\""},
        {"(Exactum('-1') / Exactum('0')).to_s", "\"-Infinity\""},
        {"Exactum('1234.5').to_s('+3F')", "\"+123 4.5\""},
        {"Exactum('1234.5').to_s(' ')", "\" 0.12345E4\""},
        {"Exactum('1234.5').to_s(3)", "\"0.123 45E4\""},
        {"Exactum(Exactum('7.5')).to_s", "\"0.75E1\""},
        {"Exactum('1', 10).to_s", "\"0.1E1\""},
        {"Exactum('1').to_s(-1)", "ArgumentError: argument must be positive"},
        {"Exactum('1', -1)", "ArgumentError: argument must be positive"},
    });
}

TEST_F(ExactumClass, ConstructionAndCoercion) {
    // A Float needs a precision, and 16 digits is the most accepted: 17 raises. A Float operand is
    // taken by + without one but refused by div with a digit count. With limit 5 the sum 2.23456
    // is rounded to 2.2346, while add with precision 3 gives 2.23. The new object made from an
    // Exactum is equal to it but not the same object.
    kxt::check_scripts({
        {"Exactum(1.5, 16).to_s", "\"0.15E1\""},
        {"Exactum(1.5)", "ArgumentError: can't omit precision for a Float."},
        {"Exactum(1.5, 17)", "ArgumentError: precision too large."},
        {"Exactum(Rational(1, 3), 10).to_s", "\"0.3333333333E0\""},
        {"Exactum(2 ** 70).to_s", "\"0.1180591620717411303424E22\""},
        {"Exactum(-12).to_s", "\"-0.12E2\""},
        {"x = Exactum('3'); y = Exactum(x); [y == x, y.equal?(x)]", "[true, false]"},
        {"Exactum(nil)", "TypeError: can't convert nil into String"},
        {"Exactum.limit(5); Exactum('1', 10).precs", "[9, 27]"},
        {"(1 + Exactum('2')).to_s", "\"0.3E1\""},
        {"(Exactum('2') * Rational(1, 4)).to_s", "\"0.5E0\""},
        {"Exactum('2').coerce(1.5)", "[1.5, 2.0]"},
        {"Exactum.limit(0); (Exactum('1') + 1.5).to_s", "\"0.25E1\""},
        {"Exactum('1') + nil", "TypeError: nil can't be coerced into Exactum"},
        {"Exactum('1').div(Exactum('3'), 5).to_s", "\"0.33333E0\""},
        {"Exactum('1').div(0.5, 5)", "ArgumentError: Float can't be coerced into Exactum without a precision"},
        {"Exactum.limit(5); (Exactum('1.23456') + 1).to_s", "\"0.22346E1\""},
        {"Exactum.limit(5); Exactum('1.23456').add(1, 3).to_s", "\"0.223E1\""},
        {"Exactum::INFINITY.to_s", "\"Infinity\""},
        {"Exactum::NAN.nan?", "true"},
    });
}

TEST_F(ExactumClass, ModesLimitsAndTheirRestoration) {
    // The setters answer differently: mode returns the value now in force, so switching on NaN
    // gives 2, while limit returns the one before, so limit(5) gives 0 at first. A nil limit reads
    // without changing. The save methods must restore the setting however the block ends, which is
    // why the scripts leave it normally, by an exception and by break. to_i on NaN and to_r on an
    // infinity raise without any mode being switched on in their scripts.
    kxt::check_scripts({
        // An operation reads the settings once and writes back only what it
        // changed: a limit suspended inside it stays the caller's, also when
        // it raises, and no other thread sees it.
        {"Exactum.save_limit { Exactum.save_exception_mode { Exactum.limit(30); "
         "Exactum.mode(Exactum::EXCEPTION_ZERODIVIDE, true); r = (Exactum('1').div(Exactum('0'), 5) rescue $!.class); "
         "[r, Exactum.limit, Thread.new { Exactum.limit }.value] } }",
         "[FloatDomainError, 30, 0]"},
        {"Thread.new { Exactum.mode(Exactum::EXCEPTION_NaN, true); Exactum.limit(3) }.join; "
         "[Exactum.mode(Exactum::EXCEPTION_NaN), Exactum.limit]",
         "[0, 0]"},
        {"Exactum.mode(Exactum::EXCEPTION_NaN)", "0"},
        {"Exactum.mode(Exactum::EXCEPTION_NaN, true)", "2"},
        {"Exactum.mode(Exactum::EXCEPTION_ALL, true)", "23"},
        {"Exactum.mode(Exactum::ROUND_MODE, :banker)", "7"},
        {"Exactum.mode(Exactum::ROUND_MODE, 8)", "ArgumentError: invalid rounding mode"},
        {"Exactum.mode(Exactum::ROUND_MODE, :sideways)", "ArgumentError: invalid rounding mode"},
        {"Exactum.mode(512)", "TypeError: first argument for Exactum#mode invalid"},
        {"Exactum.mode(Exactum::EXCEPTION_NaN, 1)", "ArgumentError: second argument must be true or false"},
        {"[Exactum.limit(5), Exactum.limit(nil), Exactum.limit]", "[0, 5, 5]"},
        {"Exactum.limit(-1)", "ArgumentError: argument must be positive"},
        {"Exactum.mode(256, 3); begin; Exactum.save_rounding_mode { Exactum.mode(256, :floor); raise 'x' }; rescue => e; end; "
         "[e.message, Exactum.mode(256)]",
         "[\"x\", 3]"},
        {"Exactum.limit(0); [Exactum.save_limit { Exactum.limit(7); :done }, Exactum.limit]", "[:done, 0]"},
        {"Exactum.mode(255, false); Exactum.save_exception_mode { Exactum.mode(1, true) }; Exactum.mode(1)", "0"},
        {"v = Exactum.save_limit { Exactum.limit(9); break 4 }; [v, Exactum.limit]", "[4, 0]"},
        {"Exactum.mode(Exactum::EXCEPTION_ZERODIVIDE, true); Exactum('1') / 0",
         "FloatDomainError: (VpDivd) Divide by zero"},
        {"Exactum.mode(Exactum::EXCEPTION_NaN, true); Exactum('NaN')",
         "FloatDomainError: Computation results to 'NaN'(Not a Number)"},
        {"Exactum('NaN').to_i", "FloatDomainError: Computation results to 'NaN'(Not a Number)"},
        {"Exactum('-Infinity').to_r", "FloatDomainError: Computation results to '-Infinity'"},
        {"[Exactum.double_fig, Exactum.ver]", "[16, \"1.1.0\"]"},
    });
}

TEST_F(ExactumClass, ArithmeticEdgeCasesAndComparisons) {
    // divmod and % floor the quotient, while remainder truncates it. For 7 and -2 the floored
    // quotient is -4 and the modulus 7 - 8 = -1; truncated, the quotient is -3 and the remainder 7
    // - 6 = 1. Some results must be the receiver itself, checked by equal?: the modulus of a
    // finite value by Infinity, and NaN + 1. round without arguments gives an integer, with a
    // place count an Exactum. The inspect text holds an address that varies, so it is matched by a
    // pattern and 0 is the match position.
    kxt::check_scripts({
        {"Exactum('7').divmod(-2).map(&:to_s)", "[\"-0.4E1\", \"-0.1E1\"]"},
        {"(Exactum('-7') % 2).to_s", "\"0.1E1\""},
        {"[Exactum('7').remainder(-2), Exactum('-7').remainder(2)].map(&:to_s)", "[\"0.1E1\", \"-0.1E1\"]"},
        {"Exactum('7').div(2)", "3"},
        {"Exactum('7') % 0", "ZeroDivisionError: divided by 0"},
        {"Exactum('Infinity').divmod(2).map(&:to_s)", "[\"Infinity\", \"NaN\"]"},
        {"x = Exactum('5'); q, m = x.divmod(Exactum('Infinity')); [q.to_s, m.equal?(x)]", "[\"0.0\", true]"},
        {"x = Exactum('NaN'); (x + 1).equal?(x)", "true"},
        {"[Exactum('NaN') == Exactum('NaN'), Exactum('NaN') <=> 1]", "[false, nil]"},
        {"[Exactum('1') == 1.0, Exactum('0') == Exactum('-0'), Exactum('1') < 2, Exactum('3') >= Rational(3)]",
         "[true, true, true, true]"},
        {"Exactum('1') < 'x'", "ArgumentError: comparison of Exactum with String failed"},
        {"(-Exactum('0')).sign", "-1"},
        {"[Exactum('-Infinity').abs.to_s, Exactum('-0').abs.sign]", "[\"Infinity\", 1]"},
        {"[Exactum('-3.75').fix.to_s, Exactum('-3.75').frac.to_s]", "[\"-0.3E1\", \"-0.75E0\"]"},
        {"[Exactum('2.5').round, Exactum('2.5').round(0, :banker).to_s, Exactum('1234.5678').round(-2).to_s]",
         "[3, \"0.2E1\", \"0.12E4\"]"},
        {"[Exactum('1.5').truncate, Exactum('-1.5').floor, Exactum('-1.5').ceil, Exactum('1.23456').floor(2).to_s]",
         "[1, -2, -1, \"0.123E1\"]"},
        {"Exactum.limit(3); Exactum('1.5').floor(1.5)", "TypeError: wrong argument type Float (expected Fixnum)"},
        {"[Exactum('0').zero?, Exactum('-0').zero?, Exactum('0').nonzero?, Exactum('2').nonzero?.to_s]",
         "[true, true, nil, \"0.2E1\"]"},
        {"Exactum('-0.00123').split", "[-1, \"123\", 10, -2]"},
        {"[Exactum('NaN').split, Exactum('-Infinity').split]", "[[0, \"NaN\", 10, 0], [-1, \"Infinity\", 10, 0]]"},
        {"[Exactum('0.001').exponent, Exactum('NaN').exponent, Exactum('1234').exponent]", "[-2, 0, 4]"},
        {"Exactum('1').inspect =~ /\\A#<Exactum:[0-9a-f]+,'0\\.1E1',9\\(18\\)>\\z/", "0"},
        {"[Exactum('1.0').hash == Exactum('1.000').hash, Exactum('1').eql?(Exactum('1.0'))]", "[true, true]"},
        {"[Exactum('-Infinity').infinite?, Exactum('1').infinite?, Exactum('NaN').finite?]", "[-1, nil, false]"},
    });
}

// Values that are eql? hash alike, so they meet as Hash keys and in uniq.
TEST_F(ExactumClass, EqualValuesHashAlike) {
    // The sign of a zero must not enter the hash, because 0 and -0 are eql?, but the sign of an
    // infinity must keep the two infinities unequal. The five values given to uniq fall into three
    // groups: the zeros, the ones and -1.
    kxt::check_scripts({
        {"[Exactum('0').eql?(Exactum('-0')), Exactum('0').hash == Exactum('-0').hash]", "[true, true]"},
        {"{Exactum('0') => :hit}[Exactum('-0')]", ":hit"},
        {"{Exactum('-0.000') => :hit}[Exactum('0E5')]", ":hit"},
        {"[Exactum('0'), Exactum('-0')].uniq.size", "1"},
        {"[Exactum('0'), Exactum('-0'), Exactum('1'), Exactum('1.0'), Exactum('-1')].uniq.size", "3"},
        {"[Exactum('Infinity').hash == Exactum('-Infinity').hash, Exactum('Infinity').eql?(Exactum('-Infinity'))]",
         "[false, false]"},
    });
}

TEST_F(ExactumClass, ConversionsAndMarshalling) {
    // A dump is the capacity in digits, a colon and the text. Loading '9:' with 27 digits gives
    // [36, 36] because words of nine digits are aligned at the decimal point: the 1 before it
    // takes one word and the 26 digits after it take three, so four words are in use. A capacity
    // prefix too large for a number is refused with the same error as a stray letter. An underflow
    // in to_f keeps the sign, so -1E-400 gives -0.0.
    kxt::check_scripts({
        {"Exactum('1E20').to_i", "100000000000000000000"},
        {"[Exactum('-1.9').to_i, Exactum('0.5').to_i]", "[-1, 0]"},
        // Large values truncate toward zero like the small ones.
        {"Exactum('-1234567890.5').to_i", "-1234567890"},
        {"[Exactum('0.125').to_r, Exactum('1E3').to_r]", "[(1/8), (1000/1)]"},
        {"[Exactum('1E400').to_f, Exactum('1E-400').to_f, Exactum('-1E-400').to_f]", "[Infinity, 0.0, -0.0]"},
        {"Exactum.mode(Exactum::EXCEPTION_OVERFLOW, true); Exactum('1E400').to_f",
         "FloatDomainError: Exactum to Float conversion"},
        {"Exactum('1')._dump", "\"18:0.1E1\""},
        {"x = Exactum._load('18:0.1E1'); [x.to_s, x.precs]", "[\"0.1E1\", [9, 18]]"},
        {"Exactum._load('1x:0.1E1')", "TypeError: load failed: invalid character in the marshaled string"},
        // A dumped capacity below the digits present keeps every digit.
        {"x = Exactum._load('9:0.123456789012345678901234567E1'); [x.to_s, x.dup.to_s, x.precs]",
         "[\"0.123456789012345678901234567E1\", \"0.123456789012345678901234567E1\", [36, 36]]"},
        {"Exactum._load('99999999999999999999999999:0.1E1')",
         "TypeError: load failed: invalid character in the marshaled string"},
        {"Marshal.load(Marshal.dump(Exactum('-12.5'))).to_s", "\"-0.125E2\""},
    });
}

// Returns text such as "-4.07E12": 1 to max_digits digits, a point at any position and an exponent
// from -30 to 30. Leading zeros are possible and so is a value of zero, so a caller that divides
// by the result has to check it.
std::string random_decimal(std::mt19937_64 &rng, int max_digits) {
    int n = std::uniform_int_distribution<int>(1, max_digits)(rng);
    std::string digits;
    for (int i = 0; i < n; ++i) digits.push_back(static_cast<char>('0' + rng() % 10));
    // Both ends are allowed: 0 puts the point before the first digit, n puts it after the last.
    int point = std::uniform_int_distribution<int>(0, n)(rng);
    std::string text = kxt::concat({rng() & 1 ? "-" : "", digits.substr(0, point), ".", digits.substr(point)});
    // With the point after the last digit the text ends in it, and the added zero leaves the value
    // as it was: "407." becomes "407.0".
    if (text.back() == '.') text += "0";
    return text + "E" + std::to_string(std::uniform_int_distribution<int>(-30, 30)(rng));
}

// Each operation is run here and written as a line of its name, the operands and the result.
// Python then recomputes the answer from the same operand text and prints one verdict per line.
TEST_F(ExactumClass, FloorDivisionRemaindersRoundingAndConversionsMatchPython) {
    // The fixed seed gives the same operands on every run, so a failing line can be reproduced.
    std::mt19937_64 rng(31);
    std::vector<std::string> lines;
    // These names are used twice, as the symbols passed to round and as keys of the dictionary in
    // the Python script, so a change must be made in both.
    const char *modes[] = {"up", "down", "half_up", "half_down", "ceiling", "floor", "half_even"};
    VALUE cls = kxt::cls("Exactum");
    for (int i = 0; i < 300; ++i) {
        std::string a = random_decimal(rng, 60), b = random_decimal(rng, 30);
        VALUE x = kxt::call(cls, "new", {kxt::str(a)}), y = kxt::call(cls, "new", {kxt::str(b)});
        // random_decimal can give a zero such as "00.0E5". divmod would raise ZeroDivisionError
        // for it, so the whole round is skipped.
        if (kxt::call(y, "zero?") == Qtrue) continue;
        VALUE qm = kxt::call(x, "divmod", {y});
        lines.push_back("divmod " + a + " " + b + " " + kxt::to_s(kxt::call(kxt::call(qm, "first"), "to_s")) + " " +
                        kxt::to_s(kxt::call(kxt::call(qm, "last"), "to_s")));
        lines.push_back("rem " + a + " " + b + " " + kxt::to_s(kxt::call(x, "remainder", {y})));
        // Negative places round to the left of the point, and up to 40 places can lie beyond the
        // last digit of the operand, where nothing is cut off.
        int places = std::uniform_int_distribution<int>(-10, 40)(rng);
        const char *mode = modes[i % 7];
        lines.push_back(std::string("round ") + a + " " + std::to_string(places) + " " + mode + " " +
                        kxt::to_s(kxt::call(x, "round", {INT2FIX(places), kxt::sym(mode)})));
        // The inspected rational, such as (1/8), holds no space, so it stays one field when the
        // script splits the line.
        lines.push_back("to_r " + a + " " + kxt::inspect(kxt::call(x, "to_r")));
        lines.push_back("to_i " + a + " " + kxt::inspect(kxt::call(x, "to_i")));
        lines.push_back("to_f " + a + " " + kxt::to_s(kxt::call(kxt::call(x, "to_f"), "inspect")));
    }
    // The precision of 500 leaves quantize enough room: operands of 60 digits with exponents up to
    // 30, rounded to at most 40 places, need about 130. The divmod check uses Fraction, whose //
    // floors exactly, and the rem check uses Decimal's %, which takes the sign of the dividend as
    // remainder does. The text put in front of the script supplies rb, which formats the floats.
    std::vector<std::string> out = oracle::python(std::string(oracle::kFloatText) + R"(
import sys
from decimal import *
from fractions import Fraction
setcontext(Context(prec=500, Emax=10**6, Emin=-10**6))
modes = {'up': ROUND_UP, 'down': ROUND_DOWN, 'half_up': ROUND_HALF_UP, 'half_down': ROUND_HALF_DOWN,
         'ceiling': ROUND_CEILING, 'floor': ROUND_FLOOR, 'half_even': ROUND_HALF_EVEN}
for line in open(sys.argv[1]):
    f = line.split(' ', 4) if line.startswith('round') else line.split()
    op, a = f[0], Decimal(f[1])
    if op == 'divmod':
        b = Decimal(f[2]); q = Fraction(a) // Fraction(b)
        ok = Decimal(f[3]) == q and Decimal(f[4]) == Fraction(a) - q * Fraction(b)
    elif op == 'rem':
        b = Decimal(f[2]); ok = Decimal(f[3]) == a % b
    elif op == 'round':
        ok = Decimal(f[4]) == a.quantize(Decimal(1).scaleb(-int(f[2])), rounding=modes[f[3]])
    elif op == 'to_r':
        fr = Fraction(a); ok = f[2] == '(%d/%d)' % (fr.numerator, fr.denominator)
    elif op == 'to_i':
        ok = int(f[2]) == int(a)
    else:
        ok = f[2] == rb(float(a))
    print('ok' if ok else 'BAD ' + line.strip())
)",
                                                  lines);
    // The loop below sees just the lines that came back, so output cut short by a failing script
    // would pass without this check.
    ASSERT_EQ(out.size(), lines.size());
    for (const std::string &line : out) EXPECT_EQ(line, "ok");
}

}  // namespace

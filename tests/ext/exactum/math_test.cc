// Exactum#sqrt, #power and #**, BigMath.exp and BigMath.log: the special
// values and errors, and the digits asked for against python3's decimal.
#include <random>
#include <string>
#include <vector>

#include "python_oracle.h"
#include "script_cases.h"

namespace {

// Drives Exactum's roots, powers, exponentials and logarithms through scripts and direct calls.
// Tables pair script text with the inspected result, or with an error's class and message, for
// kxt::check_scripts. Two other tests write one text line per case, pass the lines to an embedded
// python3 program and expect "ok" back for each. The last test compares BigMath with the same
// series written as script. All the tests share the modes and limit held by Exactum, so a script
// that changes them restores them itself.
class ExactumMath : public testing::Test {
protected:
    static void SetUpTestSuite() { kxt::eval("require 'exactum'"); }
};

TEST_F(ExactumMath, PowersOfSpecialValuesAndTheirErrors) {
    // Expected text is the inspected value, and to_s puts the first digit right after the point,
    // so 2 ** 10 = 1024 reads 0.1024E4. An odd exponent keeps the base's sign even when it is as
    // large as 2**70 + 1, while an even one drops it: -0 gives -Infinity for -3 and Infinity for
    // -2. A fractional power of -8 fails in the logarithm, but -Infinity has its own message. The
    // script that reads x after BigMath.exp checks that the argument keeps its value.
    kxt::check_scripts({
        {"(Exactum('2') ** 10).to_s", "\"0.1024E4\""},
        {"(Exactum('2') ** -2).to_s", "\"0.25E0\""},
        {"[Exactum('0') ** -1, Exactum('-0') ** -3, Exactum('-0') ** -2, Exactum('0') ** 0].map(&:to_s)",
         "[\"Infinity\", \"-Infinity\", \"Infinity\", \"0.1E1\"]"},
        {"[(Exactum('4') ** 0.5).to_s, (Exactum('4') ** 2.0).to_s]", "[\"0.2E1\", \"0.16E2\"]"},
        {"Exactum('-8') ** Rational(1, 3)", "Math::DomainError: Zero or negative argument for log"},
        {"[Exactum('-Infinity') ** 3, Exactum('-Infinity') ** -2].map(&:to_s)", "[\"-Infinity\", \"0.0\"]"},
        {"Exactum('-Infinity') ** 0.5", "Math::DomainError: a non-integral exponent for a negative base"},
        {"[Exactum('2') ** (2**70 + 1), Exactum('-2') ** (2**70 + 1), Exactum('0.5') ** (2**70), "
         "Exactum('-1') ** (2**70 + 1)].map(&:to_s)",
         "[\"Infinity\", \"-Infinity\", \"0.0\", \"-0.1E1\"]"},
        {"Exactum('2') ** 'x'", "TypeError: wrong argument type String (expected scalar Numeric)"},
        {"x = Exactum('3'); (x ** 1).equal?(x)", "true"},
        {"Exactum('NaN').power(2).nan?", "true"},
        {"(Exactum('1.1') ** 3).to_s", "\"0.1331E1\""},
        {"Exactum('2').sqrt(10).precs.last", "36"},
        {"[Exactum('-0').sqrt(1).to_s, Exactum('Infinity').sqrt(1).to_s]", "[\"-0.0\", \"Infinity\"]"},
        {"Exactum('-1').sqrt(5)", "FloatDomainError: (VpSqrt) SQRT(negative value)"},
        {"Exactum('NaN').sqrt(5)", "FloatDomainError: (VpSqrt) SQRT(NaN or negative value)"},
        {"[BigMath.exp(1, 10).to_s, BigMath.exp(-1, 10).to_s]", "[\"0.2718281828E1\", \"0.3678794412E0\"]"},
        {"x = Exactum('-1'); BigMath.exp(x, 10); x.to_s", "\"-0.1E1\""},
        {"[BigMath.exp(Exactum('-Infinity'), 5).to_s, BigMath.exp(Float::INFINITY, 5).to_s]", "[\"0.0\", \"Infinity\"]"},
        {"BigMath.exp(1, 0)", "ArgumentError: Zero or negative precision for exp"},
        {"BigMath.exp('1', 5)", "ArgumentError: String can't be coerced into Exactum"},
        {"BigMath.log(1, 10).to_s", "\"0.0\""},
        {"BigMath.log(0, 10)", "Math::DomainError: Zero or negative argument for log"},
        {"BigMath.log(-2, 10)", "Math::DomainError: Zero or negative argument for log"},
        {"BigMath.log(10, 1.5)", "ArgumentError: precision must be an Integer"},
        {"BigMath.log(2, 0)", "ArgumentError: Zero or negative precision for exp"},
        {"BigMath.log(Complex(1, 1), 5)", "Math::DomainError: Complex argument for BigMath.log"},
    });
}

TEST_F(ExactumMath, RootsExponentialsLogarithmsAndPowersHoldTheDigitsAskedFor) {
    // The fixed seed gives the same cases on each run of a build, so a failing line can be
    // reproduced.
    std::mt19937_64 rng(11);
    std::vector<std::string> lines;
    auto value_text = [](VALUE v) { return kxt::to_s(kxt::call(v, "to_s")); };
    VALUE cls = kxt::cls("Exactum"), big_math = kxt::cls("BigMath");
    for (int i = 0; i < 40; ++i) {
        // The integer part runs from 1 to 1000000000, so the value is positive and valid for the
        // root, the logarithm and the base of the power.
        std::string mantissa = std::to_string(rng() % 1000000000 + 1) + "." + std::to_string(rng() % 1000000);
        int n = static_cast<int>(10 + rng() % 50);
        // Roots across a wide exponent range, the series on moderate values.
        std::string wide = mantissa + "E" + std::to_string(static_cast<int>(rng() % 2001) - 1000);
        // The fraction is not padded: a draw of 7 gives 0.7. With exponents from -2 to 2 the value
        // stays below 100, which bounds the exponential and the power. The cast to int comes
        // before the subtraction because the generator's type is unsigned and 1 - 2 would wrap.
        std::string small = "0." + std::to_string(rng() % 100000000) + "E" + std::to_string(static_cast<int>(rng() % 5) - 2);
        VALUE w = kxt::call(cls, "new", {kxt::str(wide)}), s = kxt::call(cls, "new", {kxt::str(small)});
        lines.push_back("sqrt " + wide + " " + std::to_string(n) + " " + value_text(kxt::call(w, "sqrt", {INT2FIX(n)})));
        lines.push_back("exp " + small + " " + std::to_string(n) + " " +
                        value_text(kxt::call(big_math, "exp", {s, INT2FIX(n)})));
        lines.push_back("ln " + wide + " " + std::to_string(n) + " " +
                        value_text(kxt::call(big_math, "log", {w, INT2FIX(n)})));
        VALUE base = kxt::call(cls, "new", {kxt::str(mantissa)});
        // A power line has one field more than the others, the exponent, which is why the Python
        // side takes the digit count and the result from the end of the line.
        lines.push_back("pow " + mantissa + " " + small + " " + std::to_string(n) + " " +
                        value_text(kxt::call(base, "power", {s, INT2FIX(n)})));
    }
    // Python works with 200 digits, far above the 59 that can be asked for, so its own rounding
    // does not matter. The allowed relative error is 10 ** (1 - n), or 1E-9 for n = 10. The
    // operations are lambdas so that only the one named runs: exp on a root's argument near 1E1000
    // would overflow even this exponent range.
    std::vector<std::string> out = oracle::python(R"(
import sys
from decimal import *
setcontext(Context(prec=200, Emax=10**6, Emin=-10**6))
for line in open(sys.argv[1]):
    f = line.split()
    op, x, got = f[0], Decimal(f[1]), Decimal(f[-1])
    n = int(f[-2])
    want = {'sqrt': lambda: x.sqrt(), 'exp': lambda: x.exp(), 'ln': lambda: x.ln(),
            'pow': lambda: (Decimal(f[2]) * x.ln()).exp()}[op]()
    # exp(y × log(x)) carries log(x)'s relative error times |y × log(x)| into the result.
    scale = max(1, abs(Decimal(f[2]) * x.ln())) if op == 'pow' else 1
    ok = abs(got - want) <= abs(want) * scale * Decimal(10) ** (1 - n)
    print('ok' if ok else 'BAD ' + line.strip() + ' want ' + str(want))
)",
                                                  lines);
    // Stops here when Python printed too few lines; otherwise the loop below would pass on
    // whatever part of the output arrived.
    ASSERT_EQ(out.size(), lines.size());
    for (const std::string &line : out) EXPECT_EQ(line, "ok");
}

// Arguments halved before the series, large ones or decided from the range
// at once, each against python3's decimal at the same precision, rounding
// and exponent range.
TEST_F(ExactumMath, ExponentialsOfLargeArgumentsMatchPython) {
    // Each pair is an argument and the digits asked for. Some sit on either side of the exponent
    // range: exp(4.9E9) is about 10 ** 2128000000, below 2 ** 31 = 2147483648 in the exponent,
    // while exp(1E10) would need about 4343000000 and becomes Infinity.
    const std::vector<std::pair<std::string, int>> cases = {
        {"100000", 10}, {"-100000", 10}, {"1E10", 10}, {"-1E10", 10}, {"1000", 20},     {"999.5", 20},
        {"12345.6789", 40}, {"-7777.125", 30}, {"4.9E9", 10}, {"-4.9E9", 10}, {"2E9", 25}, {"1E100", 5},
        {"-1E100", 5}, {"314159.26535", 60}, {"65536", 15}, {"1.5", 100}, {"-2.75", 100}, {"0.000123", 100},
        {"1E-30", 50}, {"700.5", 100}, {"0.693147180559945309417232121458176568", 300},
    };
    std::vector<std::string> lines;
    for (auto &[x, n] : cases)
        lines.push_back(x + " " + std::to_string(n) + " " +
                        kxt::text(kxt::eval("BigMath.exp(Exactum('" + x + "'), " + std::to_string(n) + ").to_s")));
    // The comparison is exact, with no tolerance. Empty traps make Python return Infinity or zero
    // past the range instead of raising, so those cases compare like the rest. Python counts the
    // exponent from the first digit, so its Emax of 2 ** 31 - 2 is 2 ** 31 - 1 in the 0.1E form.
    std::vector<std::string> out = oracle::python(R"(
import sys
from decimal import *
for line in open(sys.argv[1]):
    x, n, got = line.split()
    c = Context(prec=int(n), rounding=ROUND_HALF_UP, Emax=2**31 - 2, Emin=-2**31, traps=[])
    want = c.exp(Decimal(x))
    print('ok' if Decimal(got) == want else 'BAD ' + line.strip() + ' want ' + str(want))
)",
                                                  lines);
    ASSERT_EQ(out.size(), lines.size());
    for (const std::string &line : out) EXPECT_EQ(line, "ok");
    // With the exception mode on, the range decision must raise instead of returning Infinity or
    // zero. The ensure clause switches the mode off before the error leaves the script, or later
    // tests would raise too. -10**10 means -(10**10), hence an underflow. The last case checks
    // that reducing a large argument leaves the caller's object unchanged.
    kxt::check_scripts({
        {"Exactum.mode(Exactum::EXCEPTION_OVERFLOW, true); begin; BigMath.exp(Exactum('1E10'), 10); ensure; "
         "Exactum.mode(Exactum::EXCEPTION_OVERFLOW, false); end",
         "FloatDomainError: Exponent overflow"},
        {"Exactum.mode(Exactum::EXCEPTION_UNDERFLOW, true); begin; BigMath.exp(-10**10, 10); ensure; "
         "Exactum.mode(Exactum::EXCEPTION_UNDERFLOW, false); end",
         "FloatDomainError: Exponent underflow"},
        {"x = Exactum('-100000'); BigMath.exp(x, 5); x.to_s", "\"-0.1E6\""},
    });
}

// A power past the exponent range is decided from the exponents: the same
// result the engine gives for smaller exponents, with no digits allocated.
TEST_F(ExactumMath, PowersPastTheRangeAreDecidedFromTheExponents) {
    // Raising 1E-100000000 to 21 gives 1E-2100000000, still inside the range and written
    // 0.1E-2099999999; raising it to 30 needs -3000000000 and gives zero. The second, far larger
    // exponent in each pair must agree with the first. Odd exponents such as 31 and
    // 4611686018427387903 keep the negative sign on zero and Infinity, and a negative exponent
    // swaps the two outcomes.
    kxt::check_scripts({
        {"[Exactum('1E-100000000') ** 30, Exactum('1E-100000000') ** 100000000000].map(&:to_s)", "[\"0.0\", \"0.0\"]"},
        {"[Exactum('-1E-100000000') ** 31, Exactum('-1E-100000000') ** 100000000001].map(&:to_s)",
         "[\"-0.0\", \"-0.0\"]"},
        {"[Exactum('1E100000000') ** 30, Exactum('1E100000000') ** 100000000000].map(&:to_s)",
         "[\"Infinity\", \"Infinity\"]"},
        {"[Exactum('-2E100000000') ** 31, Exactum('-2E100000000') ** 4611686018427387903].map(&:to_s)",
         "[\"-Infinity\", \"-Infinity\"]"},
        {"[Exactum('1E100000000') ** -100000000000, Exactum('3E-100000000') ** -100000000000].map(&:to_s)",
         "[\"0.0\", \"Infinity\"]"},
        {"(Exactum('1E-100000000') ** 21).to_s", "\"0.1E-2099999999\""},
        {"Exactum.mode(Exactum::EXCEPTION_UNDERFLOW, true); begin; Exactum('1E-100000000') ** 100000000000; ensure; "
         "Exactum.mode(Exactum::EXCEPTION_UNDERFLOW, false); end",
         "FloatDomainError: Exponent underflow"},
        {"Exactum.mode(Exactum::EXCEPTION_OVERFLOW, true); begin; Exactum('1E100000000') ** 100000000000; ensure; "
         "Exactum.mode(Exactum::EXCEPTION_OVERFLOW, false); end",
         "FloatDomainError: Exponent overflow"},
    });
}

// Every digit and the precision of results the series give at their
// rounding points, with a precision limit and another rounding mode.
TEST_F(ExactumMath, SeriesResultsKeepTheirDigitsAndPrecisions) {
    // These strings pin the exact output, including digits beyond the accuracy asked for. exp
    // rounds to the request, so 20 digits come back as 20, but log keeps the extra digits of its
    // sum: log(3) at 17 prints 50. The precs shown are multiples of nine, so those 20 digits
    // report 27. Under a limit of 30, results asked for 50 digits have at most 30.
    kxt::check_scripts({
        {"v = BigMath.exp(Exactum('1.5'), 99); [v.to_s, v.precs]", "[\"0.448168907033806482260205546011927581900574986836966705677265008278593667446671377298105383138245339E1\", [108, 162]]"},
        {"v = BigMath.exp(Exactum('-0.25'), 20); [v.to_s, v.precs]", "[\"0.77880078307140486825E0\", [27, 54]]"},
        {"v = BigMath.exp(Exactum('9.99'), 30); [v.to_s, v.precs]", "[\"0.21807298798230126461500076902E5\", [36, 72]]"},
        {"v = BigMath.exp(Rational(3, 7), 60); [v.to_s, v.precs]", "[\"0.153506300925520989744434916840977583744766138920493764198613E1\", [72, 117]]"},
        {"v = BigMath.log(Exactum('3'), 17); [v.to_s, v.precs]", "[\"0.10986122886681096913952452369225239999976176236618E1\", [63, 81]]"},
        {"v = BigMath.log(Exactum('0.1'), 10); [v.to_s, v.precs]", "[\"-0.230258509299404568401799130711643426652226E1\", [54, 81]]"},
        {"v = BigMath.log(Exactum('1.000001'), 5); [v.to_s, v.precs]", "[\"0.999999500000333333084333470833198150046874E-6\", [54, 81]]"},
        {"v = BigMath.log(Exactum('31415926535.8979'), 50); [v.to_s, v.precs]", "[\"0.24170580815789855983488666472406592631002111205300264438259125591095656364116540267E2\", [90, 117]]"},
        {"v = Exactum('0.001').power(Exactum('0.37'), 5); [v.to_s, v.precs]", "[\"0.77625E-1\", [9, 36]]"},
        {"v = Exactum('123.456').sqrt(101); [v.to_s, v.precs]", "[\"0.11111075555498666484621494041182192341186325190117600683859600261670975516153677523895412565464604681771509460597766211857142858E2\", [135, 135]]"},
        {"Exactum.limit(30); begin; [BigMath.exp(Exactum('1.5'), 50), BigMath.log(Exactum('2'), 50), Exactum('2').sqrt(50)].map(&:to_s); ensure; Exactum.limit(0); end",
         "[\"0.44816890703380648226020554601E1\", \"0.693147180559945309417232121458E0\", \"0.141421356237309504880168872421E1\"]"},
        {"Exactum.save_rounding_mode { Exactum.mode(Exactum::ROUND_MODE, :down); [BigMath.exp(Exactum('1.5'), 50), BigMath.log(Exactum('2'), 50), Exactum('2').sqrt(50)].map(&:to_s) }",
         "[\"0.44816890703380648226020554601192758190057498683696E1\", \"0.6931471805599453094172321214581765680755001343602552541206800094860578727296050908E0\", \"0.1414213562373095048801688724209698078569671875376948073176679737746031746E1\"]"},
    });
}

// The series keep their terms as engine records: each result, digits and
// precision, against the same series run on the operators from a script,
// under limits and rounding modes.
TEST_F(ExactumMath, SeriesOnRecordsMatchTheSeriesOnOperators) {
    // series_exp halves |x|, sums the terms until they fall below n digits, then squares once per
    // halving; a negative x takes the reciprocal. For x = 1.5 and prec = 40 without a limit,
    // reduction is 4 and frexp adds 1, so 5 halvings give 0.046875 and n = 59. Under a limit,
    // reduction is -Infinity and nothing is halved. series_log sums odd powers of (x - 1) / (x +
    // 1) and doubles the result. It first scales out the power of ten when the exponent is
    // negative or at least 3: 123.456 becomes 0.123456 plus 3 times log(10).
    kxt::eval(R"(
      def series_exp(x, prec)
        ax = x.abs
        reduction = Exactum.limit.zero? ? (Math.sqrt(prec) * 2 / 3).to_i : -Float::INFINITY
        halvings = ax.zero? ? 0 : [Math.frexp(ax.to_f)[1] + reduction, 0].max
        n = prec + 17 + (halvings * 3 + 9) / 10
        ax = ax.div(2**halvings, n) if halvings > 0
        one = Exactum("1")
        y = d = one
        i = 0
        until d.zero?
          m = [n - (y.exponent - d.exponent).abs, 16].max
          break if n - (y.exponent - d.exponent).abs <= 0
          i += 1
          d = d.mult(ax, m).div(i, m)
          y = y + d
        end
        halvings.times { y = y.mult(y, n) }
        return one.div(y, prec) if x < 0
        y.finite? ? y.round(prec - y.exponent) : y
      end
      def series_log(x, prec)
        n = prec + 16
        one, two = Exactum("1"), Exactum("2")
        expo = x.exponent
        if expo < 0 || expo >= 3
          x = x.mult(Exactum("1E#{-expo}"), n)
        else
          expo = 0
        end
        x = (x - one).div(x + one, n)
        x2 = x.mult(x, n)
        y = d = x
        i = 1
        until d.zero?
          m = n - (y.exponent - d.exponent).abs
          break if m <= 0
          x = x2.mult(x, n)
          i += 2
          d = x.div(i, [m, 16].max)
          y = y + d
        end
        y = y * two
        expo == 0 ? y : y + BigMath.log(10, prec) * expo
      end
      def both(x, prec)  # exp below 1000 only: from there BigMath checks the range first
        pairs = [[BigMath.log(x.abs, prec), series_log(x.abs, prec)]]
        pairs << [BigMath.exp(x, prec), series_exp(x, prec)] if x.abs < 1000
        pairs.map { |a, b| [a.to_s, a.precs] == [b.to_s, b.precs] ? true : [a.to_s, a.precs, b.to_s, b.precs] }
      end
      def all_agree(modes)
        %w[1.5 -0.25 9.99 0.001 -7 123.456 0.5 1.000001 31415926535.8979 999 1E-20].all? do |t|
          [1, 5, 40].all? { |prec| modes.all? { |limit, mode|
            Exactum.save_limit { Exactum.save_rounding_mode {
              Exactum.limit(limit)
              Exactum.mode(Exactum::ROUND_MODE, mode)
              both(Exactum(t), prec).all? { |ok| ok == true } or raise "#{t} #{prec} #{limit} #{mode}: #{both(Exactum(t), prec)}"
            } }
          } }
        end
      end
    )");
    // Eleven values at three precisions under five limit and rounding pairs make 165 combinations.
    // A disagreement raises with the value, precision, limit, mode and both results, so the
    // failure text identifies the case.
    kxt::check_scripts({
        {"all_agree([[0, :half_up], [30, :half_up], [0, :down], [7, :ceiling], [0, :half_even]])", "true"},
    });
}

}  // namespace

// Moving dates by days, fractions and months, differences, iteration and
// the three equalities, against python3's datetime over random instants
// and against the reform's known days.
#include <random>
#include <sstream>

#include "calendrum_test_support.h"
#include "python_oracle.h"

namespace calendrum_test {
namespace {

// Each input line is "plus JD US DELTA_US", "months JD N" or
// "minus JD1 US1 JD2 US2": a day number (Gregorian years 1700 to 9000),
// microseconds into the day, and the move.  python3 prints the result as
// the date strftime below prints it, or the difference as a fraction.
constexpr const char *kMoves = R"(
import sys, calendar, datetime
from fractions import Fraction
def at(jd, us):
    return datetime.datetime.fromordinal(jd - 1721425) + datetime.timedelta(microseconds=us)
for line in open(sys.argv[1]):
    w = line.split()
    if w[0] == 'plus':
        t = at(int(w[1]), int(w[2])) + datetime.timedelta(microseconds=int(w[3]))
        print(t.strftime('%Y-%m-%dT%H:%M:%S.') + '%06d' % t.microsecond)
    elif w[0] == 'months':
        d = at(int(w[1]), 0).date()
        y, m = divmod(d.year * 12 + d.month - 1 + int(w[2]), 12)
        print(d.replace(year=y, month=m + 1, day=min(d.day, calendar.monthrange(y, m + 1)[1])).isoformat())
    else:
        delta = at(int(w[1]), int(w[2])) - at(int(w[3]), int(w[4]))
        f = Fraction(delta.days) + Fraction(delta.seconds, 86400) + Fraction(delta.microseconds, 86400 * 10**6)
        print('(%d/%d)' % (f.numerator, f.denominator))
)";

// Builds source text for an instant, with the time of day as an exact fraction of the 86400000000
// microseconds in a day: 43200000000 becomes half a day. A float would lose the exactness that the
// comparisons rely on. The outer parentheses let the result stand as an operand on either side of
// a minus.
std::string date_at(long jd, long us) {
    return "(Date.jd(" + std::to_string(jd) + ") + Rational(" + std::to_string(us) + ", 86400000000))";
}

TEST(Moves, DaysFractionsMonthsAndDifferencesMatchPythonDatetime) {
    date_class();
    // The constant seed repeats the same sequence of draws on each run, so a mismatch can be
    // reproduced.
    std::mt19937_64 rng(2001);
    // Both ends of these ranges are included, hence the minus one that keeps the time of day below
    // a full day. The widest month move is 2400, or 200 years, which keeps python's results within
    // the years 1 to 9999 that datetime can hold.
    std::uniform_int_distribution<long> day(2341973, 5008847), us(0, 86400000000L - 1), months(-2400, 2400);
    std::uniform_int_distribution<long> delta(-400L * 86400000000L, 400L * 86400000000L);
    std::vector<std::string> input, code;
    for (int i = 0, n = oracle_samples(600); i < n; i++) {
        // A draw is always smaller than one day, so dividing by a full day makes it 0 for the
        // month cases, whose input line carries no time; the other cases divide by 1 and keep it.
        long jd = day(rng), u = us(rng) / (i % 3 == 0 ? 86400000000L : 1);
        std::string d = date_at(jd, u);
        // The three kinds of move take turns, so their shares differ by at most one whatever the
        // sample count. Each branch must push exactly one entry to both vectors, since input and
        // code are paired by index.
        switch (i % 3) {
        case 0: {
            long m = months(rng);
            input.push_back("months " + std::to_string(jd) + " " + std::to_string(m));
            code.push_back("(Date.jd(" + std::to_string(jd) + ") >> " + std::to_string(m) + ").to_s");
            break;
        }
        case 1: {
            long dl = delta(rng);
            // The amount may be negative; it then becomes the numerator of the Rational, so the
            // same plus expression covers moves in both directions.
            input.push_back("plus " + std::to_string(jd) + " " + std::to_string(u) + " " + std::to_string(dl));
            code.push_back("(" + d + " + Rational(" + std::to_string(dl) +
                           ", 86400000000)).strftime('%Y-%m-%dT%H:%M:%S.%6N')");
            break;
        }
        default: {
            long jd2 = day(rng), u2 = us(rng);
            input.push_back("minus " + std::to_string(jd) + " " + std::to_string(u) + " " + std::to_string(jd2) +
                            " " + std::to_string(u2));
            // Calling inspect turns the Rational into a string such as (3/2), the form python
            // prints from its reduced Fraction. All three kinds of case therefore end in a string,
            // which the comparison below depends on.
            code.push_back("(" + d + " - " + date_at(jd2, u2) + ").inspect");
        }
        }
    }
    std::vector<std::string> expect = oracle::python(kMoves, input);
    // The loop below indexes expect by the position in code, so a shorter reply from python has to
    // stop the test first.
    ASSERT_EQ(expect.size(), input.size());
    int mismatches = 0;
    for (size_t i = 0; i < code.size(); i++) {
        std::string got = kxt::script_outcome(code[i]);
        // The outcome of a string comes back in quotes, so they are added to python's line. The
        // counter goes up only on a mismatch, and only the first ten are printed in full; the
        // check after the loop still gives the total.
        if (got != "\"" + expect[i] + "\"" && ++mismatches <= 10)
            ADD_FAILURE() << input[i] << ": got " << got << ", python " << expect[i];
    }
    EXPECT_EQ(mismatches, 0);
}

// Exact and floating moves differ in precision: Rational(1, 3) stays a third of a day, while 1.0 /
// 3 lands on 28800 seconds and 0 nanoseconds. Taking away a quarter day goes back into the day
// before, leaving a fraction of 3/4. Moves of 2 ** 70 days must come back without loss.
TEST(Moves, NumbersOfEveryKind) {
    check({
        {"d = Date.new(2001, 2, 3) + 0.5; [d.class, d.day_fraction, d.mday]", "[Date, (1/2), 3]"},
        {"(Date.new(2001, 2, 3) + Rational(1, 2)).day_fraction", "(1/2)"},
        {"(Date.new(2001, 2, 3) + -1).to_s", "\"2001-02-02\""},
        {"(Date.new(2001, 2, 3) + 1.0 / 3).inspect",
         "\"#<Date: 2001-02-03 ((2451944j,28800s,0n),+0s,2299161j)>\""},
        {"(Date.new(2001, 2, 3) + Rational(1, 3)).day_fraction", "(1/3)"},
        {"(Date.new(2001, 2, 3) + Rational(1, 86400 * 1000000000 * 9)).inspect",
         "\"#<Date: 2001-02-03 ((2451944j,0s,(1/9)n),+0s,2299161j)>\""},
        {"(Date.new(2001, 2, 3) - 0.25).day_fraction", "(3/4)"},
        {"d = Date.new(2001, 2, 3); [(d + -213447717 * 2).jd, (d + -213447717.0 * 2).jd]",
         "[-424443490, -424443490]"},
        {"d = Date.new(2001, 2, 3); [(d + 2 ** 70).jd - 2 ** 70, (d + 2 ** 70 - 2 ** 70) == d]",
         "[2451944, true]"},
        {"(Date.new(2001, 2, 3) + -2 ** 70).jd + 2 ** 70", "2451944"},
        {"Date.new(2001, 2, 3) + Float::INFINITY", "FloatDomainError: Infinity"},
        {"Date.new(2001, 2, 3) + 'x'", "TypeError: expected numeric"},
        {"Date.new(2001, 2, 3) - nil", "TypeError: expected numeric"},
        {"d = Date.new(2001, 2, 3); [d.next_day.mday, d.prev_day(3).mday, d.next.mday, d.succ.mday]",
         "[4, 31, 4, 4]"},
        {"[Date.civil(579687, 12, 31) + 1 == Date.jd(213447755), Date.jd(213447754) - Date.civil(579687, 12, 31)]",
         "[true, (0/1)]"},
    });
}

// A day the target month lacks falls back to the last one before it that exists: January 31 gives
// February 28, and November 10 1582 less a month gives October 4, as October 10 was skipped. For
// the huge move, 10 ** 20 leaves 4 when divided by 12, so February becomes June.
TEST(Moves, MonthsAtMonthEndsAndAcrossTheReform) {
    check({
        {"(Date.new(2001, 1, 31) >> 1).to_s", "\"2001-02-28\""},
        {"(Date.new(2000, 1, 31) >> 1).to_s", "\"2000-02-29\""},
        {"(Date.new(2001, 3, 31) << 1).to_s", "\"2001-02-28\""},
        {"(Date.new(2001, 1, 31) >> 12).to_s", "\"2002-01-31\""},
        {"d = Date.new(2001, 3, 31); (d >> -1) == (d << 1)", "true"},
        {"(Date.new(1582, 11, 15) << 1).to_s", "\"1582-10-15\""},
        {"(Date.new(1582, 11, 10) << 1).to_s", "\"1582-10-04\""},
        {"(Date.new(1582, 10, 4) >> 1).to_s", "\"1582-11-04\""},
        {"d = Date.new(2001, 2, 3) + 0.25; [(d >> 1).day_fraction, (d >> 1).mon]", "[(1/4), 3]"},
        {"d = Date.new(2001, 2, 3); [d.next_month.mon, d.prev_month(2).mon, d.next_year.year, d.prev_year(3).year]",
         "[3, 12, 2002, 1998]"},
        {"d = Date.new(2001, 2, 3) >> 10 ** 20; [d.year - 10 ** 20 / 12, d.mon]", "[2001, 6]"},
        {"Date.new(2001, 2, 3) >> 1.5", "TypeError: expected an integer"},
        {"Date.new(2001, 2, 3) << Rational(1, 2)", "TypeError: expected an integer"},
    });
}

// The limit is included when a step lands on it and is never passed: from February 3 by -3 the
// last day is January 25, as the next would fall before the limit of January 24. A zero step does
// not end by itself, so its block breaks out at the fifth call.
TEST(Moves, IterationWithAndWithoutBlocks) {
    check({
        {"d = Date.new(2001, 2, 3); d.step(d + 3).map(&:mday)", "[3, 4, 5, 6]"},
        {"d = Date.new(2001, 2, 3); d.step(d - 10, -3).map(&:mday)", "[3, 31, 28, 25]"},
        {"d = Date.new(2001, 2, 3); d.step(d + 1, 0.5).map(&:day_fraction)", "[0, (1/2), 0]"},
        {"d = Date.new(2001, 2, 3); n = 0; r = d.step(d, 0) { |x| n += 1; break x if n == 5 }; [n, r == d]",
         "[5, true]"},
        {"d = Date.new(2001, 2, 3); a = []; r = d.upto(d + 2) { |x| a << x.mday }; [a, r.equal?(d)]",
         "[[3, 4, 5], true]"},
        {"d = Date.new(2001, 2, 3); d.upto(d - 1).to_a", "[]"},
        {"d = Date.new(2001, 2, 3); d.downto(d - 2).map(&:mday)", "[3, 2, 1]"},
        {"d = Date.new(2001, 2, 3); e = d.step(d + 7, 7); [e.class, e.to_a.size]", "[Enumerator, 2]"},
        {"d = Date.new(2001, 2, 3); o = Object.new; def o.<=>(x) nil; end; d.step(d + 1, o) { }",
         "ArgumentError: step must compare with 0 as -1, 0 or 1"},
        {"d = Date.new(2001, 2, 3); o = Object.new; def o.<=>(x) 2; end; d.step(d + 1, o) { }",
         "ArgumentError: step must compare with 0 as -1, 0 or 1"},
    });
}

// Comparing with a number by <=> uses the astronomical day, which for midnight is the day number
// less one half: 2451944 gives 4903887/2. The === operator looks at the whole day number instead,
// so 2451944 matches, as does a date 0.99 later. Dates that are eql? must also share a hash, even
// with a third of a nanosecond in them, or lookups by key would fail.
TEST(Moves, OrderSameDayAndEquality) {
    check({
        {"Date.new(2001, 2, 3) <=> Date.new(2001, 2, 4)", "-1"},
        {"Date.new(2001, 2, 3) <=> Rational(4903887, 2)", "0"},
        {"Date.new(2001, 2, 3) <=> 'x'", "nil"},
        {"Date.jd(-213447717 * 3) < Date.jd(-213447717 * 2)", "true"},
        {"Date.jd(213447717 * 3) > Date.jd(213447717 * 2 + 5)", "true"},
        {"Date.new(2001, 2, 3) === Date.new(2001, 2, 3) + 0.99", "true"},
        {"Date.new(2001, 2, 3) === 2451944", "true"},
        {"Date.new(2001, 2, 3) === Date.new(2001, 2, 4)", "false"},
        {"Date.civil(579687, 12, 31) === Date.jd(213447754)", "true"},
        {"Date.new(2001, 2, 3, Date::JULIAN) === Date.new(2001, 2, 16)", "true"},
        {"[Date.new(2001, 2, 3).eql?(Date.new(2001, 2, 3)), Date.new(2001, 2, 3).eql?(2451944)]", "[true, false]"},
        {"a = Date.new(2001, 2, 3) + Rational(1, 3 * 10 ** 9 * 86400); b = Date.new(2001, 2, 3) + Rational(1, 3 * 10 "
         "** 9 * 86400); [a.eql?(b), a.hash == b.hash]",
         "[true, true]"},
        {"{Date.civil(579687, 12, 31) => 1}[Date.jd(213447754)]", "1"},
    });
}

}  // namespace
}  // namespace calendrum_test

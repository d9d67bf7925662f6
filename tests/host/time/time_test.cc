// Time: instants at nanosecond precision, local fields under several TZ
// zones (one with leap seconds) against python3's time and zoneinfo,
// strftime against the C library, and the errors.
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "kx_test.h"
#include "python_oracle.h"
#include "script_cases.h"

namespace {

using kxt::call;
using kxt::inspect;
using kxt::str;
using kxt::text;

// Checks Time values, made through the runtime's C functions or by script calls, against fixed
// text, python3 output or the C library's strftime. Tests that ask python3 write one input line
// per case, get one or two lines back for each in the same order, and pair them with the cases by
// index, so the number of lines is asserted first. The shared state is the process's TZ: Zone sets
// it for a scope, and both sides of a local-time comparison must be worked out while that Zone is
// alive. Script tests hand source and expected text to check_scripts.
VALUE I(long long n) { return LL2NUM(n); }

// Sets TZ for the test's extent.
class Zone {
  public:
    // Copies the old value before setenv runs, because the pointer getenv returned may no longer
    // be good once the environment changes.
    explicit Zone(const std::string &tz) {
        const char *old = std::getenv("TZ");
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv("TZ", tz.c_str(), 1);
        // localtime_r is not required by POSIX to reread TZ, so without this call c_fields could
        // go on using the previous zone.
        tzset();
    }
    // Puts back the earlier state, unset included, and makes the C library reread it, so that a
    // test's zone doesn't leak into later tests or into the next turn of a loop.
    ~Zone() {
        if (had_) setenv("TZ", old_.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

  private:
    // Tells an unset TZ from one set to the empty string; old_ has a meaning only when this is
    // true.
    bool had_;
    std::string old_;
};

// Mixes whole-hour and half-hour offsets, zones with and without DST, and Lord Howe, whose DST
// shift is half an hour. The right/ prefix matters: the python3 script for local fields skips its
// zoneinfo cross-check for such names.
const std::vector<std::string> kZones = {"UTC", "Asia/Tokyo", "America/New_York", "Europe/London",
                                         "Australia/Lord_Howe", "Asia/Kolkata", "right/UTC"};
// Around DST changes, the epoch, before it, far ahead, and the leap second
// that ended 2008 (right/UTC counts it as second 60).
const std::vector<long long> kInstants = {0,          -1,         -86400 * 365L * 70, 951782400, 1173596400,
                                          1173592799, 1194155999, 1194156000,         1230768023, 1230768024,
                                          1700000000, 4102444800, 32503680000,        1616855400};

TEST(Time, InstantsRoundTripAtNanosecondPrecision) {
    // Seconds are floored and nanoseconds count forward from them, so {-1, 999999999} is one
    // nanosecond before the epoch. The last pair is the final nanosecond of the year 9999 in UTC.
    const std::vector<std::pair<long long, long>> cases = {
        {0, 0}, {0, 1}, {-1, 999999999}, {1234567890, 123456789}, {-12345678901LL, 5}, {253402300799LL, 999999999}};
    for (auto [sec, nsec] : cases) {
        VALUE t = kx_time_nano_new(static_cast<time_t>(sec), nsec);
        SCOPED_TRACE(inspect(t));
        EXPECT_EQ(NUM2LL(call(t, "to_i")), sec);
        EXPECT_EQ(NUM2LONG(call(t, "nsec")), nsec);
        // Plain division is enough because nsec is never negative here: 123456789 gives 123456,
        // for instants before the epoch too.
        EXPECT_EQ(NUM2LONG(call(t, "usec")), nsec / 1000);
        struct timespec ts = kx_time_timespec(t);
        EXPECT_EQ(ts.tv_sec, sec);
        EXPECT_EQ(ts.tv_nsec, nsec);
        struct timeval tv = kx_time_timeval(t);
        EXPECT_EQ(tv.tv_usec, nsec / 1000);
        EXPECT_TRUE(KTEST(call(call(kx_cTime, "at", {t}), "==", {t})));
        // The zone takes no part in eql?: the same instant read as UTC must still be equal.
        EXPECT_TRUE(KTEST(call(call(t, "getutc"), "eql?", {t})));
        EXPECT_TRUE(KTEST(call(call(kx_cTime, "at", {call(t, "to_r")}), "==", {t})));
        // Goes 400 days forward and back. The case at -1 second crosses the epoch both ways
        // (34559999 seconds in between), and the nanoseconds must come through unchanged.
        VALUE moved = call(call(t, "+", {I(86400 * 400)}), "-", {I(86400 * 400)});
        EXPECT_EQ(NUM2LONG(call(moved, "nsec")), nsec);
        EXPECT_TRUE(KTEST(call(moved, "==", {t})));
    }
}

// A Float's seconds are its exact binary value, floored to nanoseconds.
TEST(Time, FloatSecondsAreExactAgainstFractions) {
    // Decimal literals seldom are the value they show. The double 0.3 lies just below three
    // tenths, so its nanoseconds are 299999999; -0.3 floors to second -1 with 700000000
    // nanoseconds.
    const std::vector<double> floats = {0.3, 1.1, -0.3, 1234567890.123456789, 1e-9, -1e-9, 0.1 + 0.2, 2.5e9 + 0.75};
    std::vector<std::string> lines;
    for (double d : floats) {
        char buf[64];
        // %a writes the double in hexadecimal with no rounding, so float.fromhex in the script
        // gets back exactly the same value.
        std::snprintf(buf, sizeof buf, "%a", d);
        lines.push_back(buf);
    }
    // math.floor goes toward minus infinity, which keeps f - whole in the range from 0 up to 1 for
    // negative inputs as well.
    auto want = oracle::python(R"(
import sys, math
from fractions import Fraction
for line in open(sys.argv[1]):
    f = Fraction(float.fromhex(line.strip()))
    whole = math.floor(f)
    print(whole, math.floor((f - whole) * 10**9))
)", lines);
    // An assertion that ends the test, since the loop indexes want by i and would read past its
    // end if lines were missing.
    ASSERT_EQ(want.size(), floats.size());
    for (size_t i = 0; i < floats.size(); ++i) {
        VALUE t = call(kx_cTime, "at", {kx_float_new(floats[i])});
        EXPECT_EQ(kxt::to_s(call(t, "to_i")) + " " + kxt::to_s(call(t, "nsec")), want[i]) << lines[i];
    }
}

// Every reader, rounding, %N, a marshal round trip and a difference agree
// with python3's Fraction over the exact value each construction denotes.
TEST(Time, ExactValuesMatchPythonFractions) {
    // Both columns have to denote the same exact number. Time.at(7, 0.1) takes microseconds
    // second, hence 7 + F(0.1) / 10**6; Time.at(1.1) - 0.1 is F(1.1) - F(0.1), not the Fraction of
    // a Float difference that was already rounded.
    struct Case {
        const char *script, *fraction;  // a Time; its seconds in python3
    };
    const std::vector<Case> cases = {
        {"Time.at(Rational(1, 3))", "F(1, 3)"},
        {"Time.at(Rational(-1, 3))", "F(-1, 3)"},
        {"Time.at(1.1)", "F(1.1)"},
        {"Time.at(-0.3)", "F(-0.3)"},
        {"Time.at(2.5e-10)", "F(2.5e-10)"},
        {"Time.at(0.0015)", "F(0.0015)"},  // a binary point 62 bits down
        {"Time.at(-0.0015)", "F(-0.0015)"},
        {"Time.at(1.7e9 + 0.123)", "F(1.7e9 + 0.123)"},
        {"Time.at(Rational(5, 2))", "F(5, 2)"},
        {"Time.at(Rational(-5, 2))", "F(-5, 2)"},
        {"Time.at(0, Rational(1, 3))", "F(1, 3) / 10**6"},
        {"Time.at(7, 0.1)", "7 + F(0.1) / 10**6"},
        {"Time.at(1234567890, 123456.789)", "1234567890 + F(123456.789) / 10**6"},
        {"Time.at(0) + Rational(1, 3) + Rational(2, 3)", "F(1)"},
        {"Time.at(1.1) - 0.1", "F(1.1) - F(0.1)"},
        {"Time.at(Rational(1, 3)) + 1.1", "F(1, 3) + F(1.1)"},
        {"Time.at(Time.at(Rational(2, 3)).getlocal(3600))", "F(2, 3)"},
        {"Time.at(Rational(10 ** 18 + 1, 3 * 10 ** 9))", "F(10**18 + 1, 3 * 10**9)"},
        {"Time.at(10 ** 10 + Rational(1, 3)) - 86400 * 400", "10**10 + F(1, 3) - 86400 * 400"},
        {"Time.utc(2000, 1, 1, 0, 0, Rational(61, 3))", "timegm((2000, 1, 1, 0, 0, 0)) + F(61, 3)"},
        {"Time.utc(2000, 1, 1, 0, 0, 59.99, Rational(1, 7))", "timegm((2000, 1, 1, 0, 0, 0)) + F(59.99) + F(1, 7) / 10**6"},
        {"Time.gm(1969, 12, 31, 23, 59, Rational(119, 2))", "timegm((1969, 12, 31, 23, 59, 0)) + F(119, 2)"},
    };
    std::vector<std::string> lines;
    for (const Case &c : cases) lines.push_back(c.fraction);
    // Evaluates each fraction column as Python source and prints the twelve results in the form
    // inspect gives the script's array, with Rationals as (n/d) and a zero subsec as plain 0.
    // half_up adds one half and floors, so 5/2 rounds to 3 and -5/2 to -2. F(float(x)) is the
    // exact value after one rounding to a double, which is what to_f and a Time difference are
    // held to.
    auto want = oracle::python(R"(
import sys, math
from calendar import timegm
from fractions import Fraction as F
r = lambda x: '(%d/%d)' % (x.numerator, x.denominator)
for line in open(sys.argv[1]):
    x = F(eval(line))
    whole = math.floor(x)
    frac = x - whole
    half_up = lambda n: F(math.floor(x * 10**n + F(1, 2)), 10**n)
    print('[%s, %s, %d, %d, %d, %s, %s, %s, %s, "%015d", %s, %s]' % (
        r(x), r(frac) if frac else '0', math.floor(frac * 10**9), math.floor(frac * 10**6), whole, r(F(float(x))),
        r(half_up(0)), r(half_up(3)), r(half_up(10)), math.floor(frac * 10**15), r(x), r(F(float(x - F(1, 7))))))
)", lines);
    ASSERT_EQ(want.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        // The array's order must match the script's print above. to_f and the difference go
        // through to_r so that the comparison sees the exact double and not its shortest decimal
        // form.
        std::string got = kxt::script_outcome(
            std::string("t = ") + cases[i].script +
            "; [t.to_r, t.subsec, t.nsec, t.usec, t.to_i, t.to_f.to_r, t.round.to_r, t.round(3).to_r, t.round(10).to_r, "
            "t.strftime('%15N'), Marshal.load(Marshal.dump(t)).to_r, (t - Time.at(Rational(1, 7))).to_r]");
        EXPECT_EQ(got, want[i]) << cases[i].script;
    }
}

TEST(Time, ExactComparisonsAndRounding) {
    // The double 0.3333333333333333 is slightly less than one third, so the == case is false.
    // Among the last cases, 59 seconds with 999999.5 microseconds stays below a full second and
    // gives 999999500 nanoseconds, while 59.5 seconds with 500000 microseconds adds up to one and
    // is refused. Hour 24 is refused when any fraction of a second follows it.
    kxt::check_scripts({
        {"Time.at(Rational(1, 3)) <=> Time.at(Rational(1, 3) + Rational(1, 10 ** 15))", "-1"},
        {"[Time.at(Rational(2, 3)) > Time.at(0, 666666.666), Time.at(Rational(1, 3)) == Time.at(0.3333333333333333)]",
         "[true, false]"},
        {"a = Time.at(Rational(1, 3)); b = Time.at(0, Rational(1000000, 3)); [a == b, a.eql?(b), a.hash == b.hash, [a, b].uniq.size]",
         "[true, true, true, 1]"},
        {"[Time.at(1.1).to_f, Time.at(Rational(1, 3)) - Time.at(0), Time.at(2 ** 40 + Rational(1, 3)).to_f]",
         "[1.1, 0.3333333333333333, 1099511627776.3333]"},
        {"t = Time.at(Rational(1, 3)).getlocal('+09:00').round(1); [t.utc_offset, t.subsec, t.class]", "[32400, (3/10), Time]"},
        {"[Time.at(0).utc.round(2).utc?, Time.at(Rational(3, 2)).round(9).equal?(nil)]", "[true, false]"},
        {"Time.at(0).round(-1)", "ArgumentError: negative ndigits given"},
        {"Time.at(Rational(1, 3)).round(2 ** 40)", "RangeError: ndigits too big"},
        {"Time.utc(2000, 1, 1, 0, 0, 59, 999999.5).nsec", "999999500"},
        {"Time.utc(2000, 1, 1, 0, 0, Rational(119, 2), 500000)", "ArgumentError: argument out of range"},
        {"Time.utc(2000, 1, 1, 24, 0, Rational(1, 3))", "ArgumentError: argument out of range"},
    });
}

// The marshalled form carries a fixed offset and the rest of the last
// nanosecond as hidden instance variables of the dumped String.
TEST(Time, MarshalKeepsTheOffsetAndTheExactValue) {
    // Local time at +09:00 differs from the fixed offsets dumped below, so a load that lost the
    // offset would show 32400 instead of -19800.
    Zone zone("Asia/Tokyo");
    // A Time without a fixed offset is dumped without an offset entry and comes back in the zone
    // of the loading process, here JST. The cases that call sub change one part of an otherwise
    // valid dump, so the error named is the one for that part.
    kxt::check_scripts({
        {"t = Time.at(Rational(1, 3)).getlocal('-05:30'); u = Marshal.load(Marshal.dump(t)); "
         "[u == t, u.utc_offset, u.zone, u.to_s, u.subsec, u.utc?]",
         "[true, -19800, nil, \"1969-12-31 18:30:00 -0530\", (1/3), false]"},
        {"u = Marshal.load(Marshal.dump(Time.at(0).utc)); [u.utc?, u.utc_offset]", "[true, 0]"},
        {"u = Marshal.load(Marshal.dump(Time.at(0))); [u.zone, u.utc_offset, u.utc?]", "[\"JST\", 32400, false]"},
        {"Marshal.dump(Time.at(1).getlocal(3600))",
         "\"KXM\\x01u:\\x04TimeI\\\":\\nASCII-8BIT\\r\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00"
         "\\x01:\\x06offseti\\xA08\""},
        {"Marshal.dump(Time.at(2))", "\"KXM\\x01u:\\x04Time\\\":\\nASCII-8BIT\\r\\x02\\x00\\x00\\x00\\x00\\x00\\x00\\x00"
         "\\x00\\x00\\x00\\x00\\x00\""},
        {"Time.at(0).getlocal(3600).send(:_dump).instance_variables", "[]"},
        {"s = Marshal.dump(Time.at(Rational(1, 3))); Marshal.load(s.sub(\"nano_numi\\x02\", \"nano_numi\\x06\"))",
         "TypeError: marshaled time format differ"},
        {"s = Marshal.dump(Time.at(0).getlocal(3600)); "
         "Marshal.load(s.sub(\"offseti\\xA08\".force_encoding('BINARY'), \"offseti\\x80\\xC6\\x0A\".force_encoding('BINARY')))",
         "ArgumentError: utc_offset out of range"},
        {"s = Marshal.dump(Time.at(0).getlocal(3600)); Marshal.load(s.sub(\"\\x00\\x01:\\x06offset\", \"\\x01\\x01:\\x06offset\"))",
         "TypeError: marshaled time format differ"},
        // Other Strings take no hidden state, inside a Time's dump or not.
        {"Marshal.load(\"KXM\\x01I\\\":\\nASCII-8BIT\\x00\\x01:\\x06offseti\\x00\")",
         "ArgumentError: dump format error (instance variable name)"},
        {"Marshal.load(\"KXM\\x01u:\\x04Time[\\x01I\\\":\\nASCII-8BIT\\x00\\x01:\\x06offseti\\x00\")",
         "ArgumentError: dump format error (instance variable name)"},
    });
}

TEST(Time, MicrosecondArgumentAddsToSeconds) {
    // The second argument counts microseconds and may have a fraction: 123456.789 microseconds are
    // 123456789 nanoseconds.
    VALUE t = call(kx_cTime, "at", {I(1234567890), kx_float_new(123456.789)});
    EXPECT_EQ(NUM2LONG(call(t, "nsec")), 123456789);
    // A negative microsecond borrows from the seconds: 10 s less 1 µs is second 9 with 999999
    // microseconds.
    VALUE back = call(kx_cTime, "at", {I(10), I(-1)});
    // Seconds come first in to_a, so two characters are enough, and the hour and date, which
    // depend on the zone, stay out of the comparison.
    EXPECT_EQ(inspect(call(back, "to_a")).substr(0, 2), "[9");
    EXPECT_EQ(NUM2LONG(call(back, "usec")), 999999);
}

// Local fields and offsets through the C library under TZ, checked against
// python3's time (the same C library) and zoneinfo (its own TZif reader).
TEST(Time, LocalFieldsUnderZonesMatchPython) {
    // One line for each pair of zone and instant, 7 times 14, or 98 in all.
    std::vector<std::string> lines;
    for (const auto &tz : kZones)
        for (long long t : kInstants) lines.push_back(tz + " " + std::to_string(t));
    // Prints two lines per input: the fields, then the instant mktime finds for those fields with
    // their own DST flag. Python counts weekdays from Monday as 0, so (tm_wday + 1) % 7 turns them
    // into Sunday as 0. If zoneinfo disagrees on the offset, the assert stops the script before
    // that input's lines are printed.
    auto want = oracle::python(R"(
import os, sys, time, datetime, zoneinfo
for line in open(sys.argv[1]):
    tz, t = line.split()
    t = int(t)
    os.environ['TZ'] = tz
    time.tzset()
    tm = time.localtime(t)
    off = tm.tm_gmtoff
    if not tz.startswith('right/'):
        zi = datetime.datetime.fromtimestamp(t, zoneinfo.ZoneInfo(tz))
        assert int(zi.utcoffset().total_seconds()) == off, line
    print('%d %02d %02d %02d %02d %02d %d %s %s %d %d' % (tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min,
          tm.tm_sec, off, tm.tm_zone, 'true' if tm.tm_isdst > 0 else 'false', tm.tm_yday, (tm.tm_wday + 1) % 7))
    print(int(time.mktime((tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0, 0, tm.tm_isdst))))
)", lines);
    ASSERT_EQ(want.size(), 2 * lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string tz = lines[i].substr(0, lines[i].find(' '));
        // Made before the Time and kept until the end of the turn, because each field and the call
        // to Time.local below depend on TZ.
        Zone zone(tz);
        VALUE t = call(kx_cTime, "at", {I(std::stoll(lines[i].substr(tz.size() + 1)))});
        std::string got = text(call(t, "strftime", {str("%Y %m %d %H %M %S ")})) + kxt::to_s(call(t, "utc_offset")) +
                          " " + kxt::to_s(call(t, "zone")) + " " + inspect(call(t, "dst?")) + " " +
                          kxt::to_s(call(t, "yday")) + " " + kxt::to_s(call(t, "wday"));
        EXPECT_EQ(got, want[2 * i]) << lines[i];
        VALUE a = call(t, "to_a");
        // to_a starts with second, minute, hour, day, month, year, while Time.local takes the year
        // first, so the entries are passed from 5 down to 0.
        VALUE back = call(kx_cTime, "local",
                          {kx_ary_entry(a, 5), kx_ary_entry(a, 4), kx_ary_entry(a, 3), kx_ary_entry(a, 2),
                           kx_ary_entry(a, 1), kx_ary_entry(a, 0)});
        // An hour repeated at the end of DST maps to either instant; the
        // oracle is given the same DST flag through the fields' reading.
        if (!KTEST(call(t, "dst?")) || tz == "UTC") {
            // The standard-time half of a repeated hour is still checked: 1194156000 is 01:00:00
            // in New York on 2007-11-04, an hour that occurred twice, and Time.local must choose
            // the later instant, as mktime does with the flag at 0.
            EXPECT_EQ(kxt::to_s(call(back, "to_i")), want[2 * i + 1]) << lines[i];
        }
    }
}

TEST(Time, LeapSecondZoneReportsSecondSixty) {
    Zone zone("right/UTC");
    // Midnight of 2009-01-01 is 1230768000 when leap seconds aren't counted. right/UTC also counts
    // the 23 inserted before, so 1230768023 is the inserted second itself and 1230768024 is
    // midnight.
    VALUE t = call(kx_cTime, "at", {I(1230768023)});
    EXPECT_EQ(text(call(t, "to_s")), "2008-12-31 23:59:60 +0000");
    EXPECT_EQ(NUM2LONG(call(t, "sec")), 60);
    // The way back: second 60 is accepted as an argument and must lead to the leap second, not to
    // the midnight after it.
    VALUE made = call(kx_cTime, "local", {I(2008), I(12), I(31), I(23), I(59), I(60)});
    EXPECT_EQ(NUM2LL(call(made, "to_i")), 1230768023);
}

// Breaks an instant into C fields for strftime. With utc false the result depends on TZ, so the
// caller's Zone must be in force both here and while the fields are formatted.
struct tm c_fields(time_t t, bool utc) {
    struct tm tm;
    if (utc) gmtime_r(&t, &tm);
    else localtime_r(&t, &tm);
    return tm;
}

// The C directives, with flags and widths, as glibc's strftime writes them.
TEST(Time, StrftimeMatchesTheCLibrary) {
    // The expected text is whatever strftime writes at run time, so a format can be added without
    // working out its output. The list includes glibc's flags and widths, which standard C doesn't
    // define.
    const std::vector<std::string> formats = {
        "%a %A %b %B %h %c", "%C %d %D %e %F %H %I %j %k %l %m %M", "%n%t%% %p %r %R %S %T %u %U %V %w %W",
        "%x %X %y %Y %G %g %z %Z", "%-d %-m %-H %-j %_d %_m %_H %05d %10Y %3e", "%^a %^B %#p %^p %-I %_I",
        "%Ec %EY %Od %OH", "literal text %", "%10A|%_3S|%012c"};
    const std::vector<std::string> zones = {"UTC", "Asia/Tokyo", "America/New_York", "Australia/Lord_Howe"};
    for (const auto &tz : zones) {
        Zone zone(tz);
        for (long long sec : kInstants) {
            for (bool utc : {false, true}) {
                struct tm tm = c_fields(static_cast<time_t>(sec), utc);
                VALUE t = call(kx_cTime, "at", {I(sec)});
                if (utc) t = call(t, "utc");
                for (const auto &fmt : formats) {
                    // glibc names the zone of gmtime_r's fields GMT, where a UTC Time says UTC, so
                    // the format is cut before %Z. When %Z is absent, find returns npos and substr
                    // keeps the whole format.
                    std::string f = utc ? fmt.substr(0, fmt.find("%Z")) : fmt;
                    char buf[512];
                    // The count leaves out the terminating NUL, so the string built from buf and n
                    // holds just the formatted bytes.
                    size_t n = strftime(buf, sizeof buf, f.c_str(), &tm);
                    EXPECT_EQ(text(call(t, "strftime", {str(f)})), std::string(buf, n)) << tz << " " << sec << " " << f;
                }
            }
        }
    }
}

TEST(Time, StrftimeOwnDirectives) {
    Zone zone("Asia/Kolkata");
    // 12345678 nanoseconds have a leading zero when written in nine digits, so a missing pad would
    // show up in %N and %L.
    VALUE t = kx_time_nano_new(1234567890, 12345678);
    // A width on %N sets the number of digits: %3N cuts 012345678 to 012 and %12N adds zeros on
    // the right. For %z the sign counts toward the width, so %10z is a plus and nine digits.
    // Directives that aren't known, such as %Q, are copied as they stand.
    const std::vector<std::pair<const char *, const char *>> cases = {
        {"%L", "012"}, {"%N", "012345678"}, {"%3N", "012"}, {"%6N", "012345"}, {"%12N", "012345678000"},
        {"%1L", "0"}, {"%s", "1234567890"}, {"%z", "+0530"}, {"%:z", "+05:30"}, {"%::z", "+05:30:00"},
        {"%:::z", "+05:30"}, {"%10z", "+000000530"}, {"%_10z", "     +0530"}, {"%-z", "+530"},
        {"%:y", "%:y"}, {"%Q", "%Q"}, {"%^10B", "  FEBRUARY"}, {"%#Z", "IST"}, {"%15s", "000001234567890"},
        {"%v", "14-FEB-2009"}, {"%-10A|%-5N", "Saturday|01234"}, {"%+", "Sat Feb 14 05:01:30 IST 2009"}};
    for (auto [fmt, want] : cases) EXPECT_EQ(text(call(t, "strftime", {str(fmt)})), want) << fmt;
    // Century and year of century are floored: -1 is -1 * 100 + 99, so %C gives -1 and %y gives
    // 99.
    VALUE west = call(kx_cTime, "utc", {I(-1), I(12), I(31)});
    EXPECT_EQ(text(call(west, "strftime", {str("%Y %C %y %G")})), "-0001 -1 99 -0001");
    // The length of 5 is passed explicitly because the format has a NUL in the middle, which must
    // be copied and must not end the output.
    VALUE nul = call(t, "strftime", {kx_str_new("%Y\0%m", 5)});
    // The literal is split in two because \002 would be read as a single octal escape. The 7 bytes
    // are 2009, the NUL and 02.
    EXPECT_EQ(text(nul), std::string("2009\0" "02", 7));
}

TEST(Time, FieldsAndConversions) {
    Zone zone("America/New_York");
    // Clocks in New York went from 02:00 to 03:00 on this day, so 03:30 is already in DST. The
    // fraction of the Float second and the microseconds add up: 0.25 s and 500 µs make 250500000
    // nanoseconds.
    VALUE t = call(kx_cTime, "local", {I(2007), str("mar"), I(11), I(3), I(30), kx_float_new(15.25), I(500)});
    EXPECT_EQ(inspect(call(t, "to_a")), "[15, 30, 3, 11, 3, 2007, 0, 70, true, \"EDT\"]");
    EXPECT_EQ(NUM2LONG(call(t, "nsec")), 250500000);
    EXPECT_EQ(inspect(t), "2007-03-11 03:30:15 -0400");
    EXPECT_EQ(inspect(call(t, "getutc")), "2007-03-11 07:30:15 UTC");
    EXPECT_EQ(NUM2LONG(call(t, "utc_offset")), -4 * 3600);
    EXPECT_EQ(kx_float_value(call(t, "to_f")), 1173598215.2505);
    // Hour 24 is accepted when minutes and seconds are zero and means midnight of the next day, so
    // the difference from 1999-12-31 below is two days, 172800 seconds.
    VALUE u = call(kx_cTime, "gm", {I(2000), I(1), I(1), I(24)});
    EXPECT_EQ(inspect(u), "2000-01-02 00:00:00 UTC");
    EXPECT_EQ(inspect(call(call(u, "-", {call(kx_cTime, "utc", {I(1999), I(12), I(31)})}), "to_s")), "\"172800.0\"");
    EXPECT_EQ(inspect(call(call(u, "<=>", {call(u, "succ")}), "to_s")), "\"-1\"");
    EXPECT_EQ(call(u, "<=>", {I(1)}), Qnil);
    // Times that are eql? must have the same hash whatever their zone, or they would be separate
    // keys in a Hash.
    EXPECT_EQ(call(u, "hash"), call(call(u, "getlocal"), "hash"));
    EXPECT_EQ(call(u, "subsec"), INT2FIX(0));
    // localtime switches its receiver in place, so it is called on a copy; u has to remain UTC,
    // which shows that dup shares no zone state.
    VALUE copy = call(u, "dup");
    call(copy, "localtime");
    EXPECT_TRUE(KTEST(call(u, "utc?")));
    EXPECT_FALSE(KTEST(call(copy, "utc?")));
    EXPECT_TRUE(KTEST(call(call(kx_cTime, "now"), ">", {u})));
}

TEST(Time, Errors) {
    struct Case {
        const char *what;
        // Kept as a callable so that the error is raised inside kxt::raised in the loop, not while
        // the table is being built.
        std::function<VALUE()> run;
        const char *klass, *message;
    };
    // Several cases look alike but fail at different limits. 1 << 62 fits in 64 bits, yet its year
    // is out of range, which is an ArgumentError; 2 ** 64 already fails as an integer conversion,
    // which is a RangeError.
    const std::vector<Case> cases = {
        {"month 13", [] { return call(kx_cTime, "utc", {I(2000), I(13)}); }, "ArgumentError", "argument out of range"},
        {"second 61", [] { return call(kx_cTime, "utc", {I(2000), I(1), I(1), I(0), I(0), I(61)}); }, "ArgumentError", "argument out of range"},
        {"hour 24 with minutes", [] { return call(kx_cTime, "utc", {I(2000), I(1), I(1), I(24), I(1)}); }, "ArgumentError", "argument out of range"},
        {"year past an int", [] { return call(kx_cTime, "utc", {I(1LL << 40)}); }, "ArgumentError", "argument out of range"},
        {"year past the word", [] { return call(kx_cTime, "local", {kxt::eval("2 ** 80")}); }, "ArgumentError", "argument out of range"},
        {"seconds past the years", [] { return call(kx_cTime, "at", {I(1LL << 62)}); }, "ArgumentError", "time out of range"},
        {"seconds past time_t", [] { return call(kx_cTime, "at", {kxt::eval("2 ** 64")}); }, "RangeError", "bignum too big to convert into `long long'"},
        {"float past time_t", [] { return call(kx_cTime, "at", {kx_float_new(1e30)}); }, "RangeError", "float 1e+30 out of range of time_t"},
        {"NaN", [] { return call(kx_cTime, "at", {kx_float_new(NAN)}); }, "FloatDomainError", "NaN"},
        {"a String", [] { return call(kx_cTime, "at", {str("1")}); }, "TypeError", "can't convert String into an exact number"},
        {"time plus time", [] { VALUE t = call(kx_cTime, "now"); return call(t, "+", {t}); }, "TypeError", "time + time?"},
        {"no arguments", [] { return call(kx_cTime, "utc"); }, "ArgumentError", "wrong number of arguments (0 for 1..7)"},
        {"damaged dump", [] { return call(kx_cTime, "_load", {str("short")}); }, "TypeError", "marshaled time format differ"},
        {"huge width", [] { return call(call(kx_cTime, "now"), "strftime", {str("%99999999Y")}); }, "Errno::ERANGE", "Numerical result out of range - strftime"},
        {"negative interval", [] { kx_time_interval(I(-1)); return Qnil; }, "ArgumentError", "time interval must be positive"},
        {"frozen switch", [] { return call(call(call(kx_cTime, "now"), "freeze"), "utc"); }, "RuntimeError", "can't modify frozen Time"},
    };
    for (const auto &c : cases) EXPECT_EQ(kxt::raised([&] { c.run(); }), std::string(c.klass) + ": " + c.message) << c.what;
}

// Fixed offsets against python3's datetime with timezone(timedelta(...)):
// the fields of getlocal(offset), arithmetic keeping the offset, and
// Time.new with an offset back to the instant.  TZ is a zone with DST, so
// that local time differs from every offset tried.
TEST(Time, FixedOffsetsMatchPythonDatetime) {
    Zone zone("America/New_York");
    std::vector<std::string> lines;
    // All are whole minutes, since the +HH:MM form used below can't express seconds. The last is
    // 50340 seconds, or +13:59.
    const std::vector<long> offsets = {0, 32400, -18000, 19800, -34200, 49500, -43200, 3600 * 14 - 60};
    // The filter leaves out the instant 70 years before the epoch and the one far ahead, which
    // leaves 12 instants for each of the 8 offsets.
    for (long off : offsets)
        for (long long t : kInstants)
            if (t > -86400 * 365L * 60 && t < 4102444801) lines.push_back(std::to_string(t) + " " + std::to_string(off));
    // The hours and minutes come from abs(off), because floor division of a negative offset would
    // give the wrong hour: -34200 becomes 9 and 30 and is written -09:30. Adding 90061 seconds,
    // which is one day, one hour, one minute and one second, moves each of those fields.
    auto want = oracle::python(R"(
import sys, datetime
for line in open(sys.argv[1]):
    t, off = map(int, line.split())
    tz = datetime.timezone(datetime.timedelta(seconds=off))
    d = datetime.datetime.fromtimestamp(t, tz)
    later = datetime.datetime.fromtimestamp(t + 90061, tz)
    sign, a = ('-' if off < 0 else '+'), abs(off)
    arg = '%s%02d:%02d' % (sign, a // 3600, a % 3600 // 60)
    fmt = '%Y-%m-%d %H:%M:%S %z'
    print(arg, d.strftime(fmt + ' %j %w'), later.strftime(fmt), off, 'nil')
    print(int(datetime.datetime(d.year, d.month, d.day, d.hour, d.minute, d.second, tzinfo=tz).timestamp()))
)", lines);
    ASSERT_EQ(want.size(), 2 * lines.size()) << "python3 failed";
    for (size_t i = 0; i < lines.size(); ++i) {
        // The offset is always six characters, such as -09:30, and begins the first of each pair
        // of output lines.
        std::string arg = want[2 * i].substr(0, 6);
        // stoll stops at the space, so only the instant is read from the line.
        VALUE t = call(call(kx_cTime, "at", {I(std::stoll(lines[i]))}), "getlocal", {str(arg)});
        VALUE later = call(t, "+", {I(90061)});
        std::string got = arg + " " + text(call(t, "strftime", {str("%Y-%m-%d %H:%M:%S %z %j %w")})) + " " +
                          kxt::to_s(later) + " " + kxt::to_s(call(t, "utc_offset")) + " " + inspect(call(t, "zone"));
        EXPECT_EQ(got, want[2 * i]) << lines[i];
        VALUE a = call(t, "to_a");
        // With the offset given, fields name a single instant, so no case is skipped for DST as in
        // the test under TZ zones.
        VALUE back = call(kx_cTime, "new", {kx_ary_entry(a, 5), kx_ary_entry(a, 4), kx_ary_entry(a, 3), kx_ary_entry(a, 2),
                                            kx_ary_entry(a, 1), kx_ary_entry(a, 0), str(arg)});
        EXPECT_EQ(kxt::to_s(call(back, "to_i")), want[2 * i + 1]) << lines[i];
        EXPECT_EQ(kxt::to_s(back), kxt::to_s(t)) << lines[i];
    }
}

TEST(Time, FixedOffsetArgumentsAndSwitches) {
    Zone zone("Asia/Tokyo");
    // localtime changes and returns its receiver, while getlocal and getutc return other Times and
    // leave t at +01:00. Subtracting keeps the offset: one second before 01:00:00 +0100 has hour
    // 0. Without an argument, localtime and getlocal go back to the zone of TZ.
    kxt::check_scripts({
        {"t = Time.at(0); u = t.localtime('-05:30'); [u.equal?(t), t.inspect, t.utc_offset, t.zone, t.utc?]",
         "[true, \"1969-12-31 18:30:00 -0530\", -19800, nil, false]"},
        {"t = Time.at(0).getlocal(3600); [t.to_s, t.getlocal.to_s, t.getutc.to_s, t.dup.utc_offset, (t - 1).hour]",
         "[\"1970-01-01 01:00:00 +0100\", \"1970-01-01 09:00:00 +0900\", \"1970-01-01 00:00:00 UTC\", 3600, 0]"},
        {"t = Time.new(2000, 1, 2, 3, 4, 5, '+09:00'); [t.to_i, t.localtime.zone, t.utc.to_s]",
         "[946749845, \"JST\", \"2000-01-01 18:04:05 UTC\"]"},
        {"Time.at(0).getlocal('+24:00')", "ArgumentError: \"+HH:MM\" or \"-HH:MM\" expected for utc_offset"},
        {"Time.at(0).getlocal('0900')", "ArgumentError: \"+HH:MM\" or \"-HH:MM\" expected for utc_offset"},
        {"Time.new(2000, 1, 1, 0, 0, 0, 86400)", "ArgumentError: utc_offset out of range"},
        {"Time.at(0).freeze.localtime(60)", "RuntimeError: can't modify frozen Time"},
    });
}

TEST(Time, LauncherPrintsTheEpochInUtc) {
    // The launcher is given TZ in its own environment, so no Zone is needed here. p prints the
    // inspected String, hence the quotes in the expected output.
    auto r = kxt::run_kestrin({"-e", "p Time.at(0).utc.strftime(\"%Y-%m-%d %H:%M:%S %z\")"}, "", {"TZ=UTC"});
    EXPECT_EQ(r.out, "\"1970-01-01 00:00:00 +0000\"\n");
    EXPECT_EQ(r.status, 0);
}

}  // namespace

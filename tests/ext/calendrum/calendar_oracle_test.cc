// Day numbers, civil, ordinal and commercial dates over the whole range of
// a period, against python3's proleptic Gregorian calendar (extended by
// the 400-year cycle) and an integer Julian-calendar day count.
#include <cstdlib>
#include <random>
#include <sstream>

#include "calendrum_test_support.h"
#include "python_oracle.h"

namespace calendrum_test {
namespace {

// The product 146097 * 1461, so it holds a whole number of 400-year Gregorian cycles (146097
// days), of four-year Julian cycles (1461 days) and of weeks (146097 = 7 * 20871). Both calendars
// repeat exactly after it.
constexpr long kPeriodDays = 213447717;

// Collections at every allocation make each date cost a full sweep.
int sample_count() { return std::getenv("KESTRIN_GC_STRESS") ? 300 : 150000; }

std::vector<long> random_day_numbers(unsigned seed) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<long> pick(0, kPeriodDays - 1);
    // The fixed days count towards the sample, so they are tried even when it is only 300: both
    // ends of the period, 38 (-4712-01-01 Gregorian), 1721426 (python's ordinal 1), the days on
    // either side of the 1582 reform and the reform day of Date::ENGLAND.
    std::vector<long> jds = {0, 38, 1721426, 2299160, 2299161, 2361222, 2451545, kPeriodDays - 1};
    while ((int)jds.size() < sample_count()) jds.push_back(pick(rng));
    return jds;
}

// Rounds towards minus infinity where C++ division cuts towards zero: -1 / 4 is 0, floor_div(-1,
// 4) is -1. The divisor must be positive.
long floor_div(long a, long b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Julian-calendar day number of a civil date (valid for years from -4800).
long julian_calendar_jd(long y, long m, long d) {
    // January and February give a = 1 and count as the last months of the year before, which puts
    // a leap day at the year's end. For -4712-01-01, yy = 87 and mm = 10, and 1 + 306 + 31755 + 21
    // - 32083 = 0.
    long a = (14 - m) / 12;
    long yy = y + 4800 - a, mm = m + 12 * a - 3;
    return d + (153 * mm + 2) / 5 + 365 * yy + floor_div(yy, 4) - 32083;
}

struct Fields {
    long year, mon, mday, yday, cwyear, cweek, cwday, wday;
};

// The getters are listed in the order Fields declares its members, since the braces fill them by
// position.
Fields fields_of(VALUE date) {
    auto get = [&](const char *name) { return NUM2LONG(kxt::call(date, name)); };
    return {get("year"), get("mon"), get("mday"), get("yday"), get("cwyear"), get("cweek"), get("cwday"),
            get("wday")};
}

// python3 reads day numbers and prints the proleptic Gregorian fields,
// shifting each day into datetime's years 1..9999 by whole 400-year cycles.
constexpr const char *kGregorianFields = R"(
import sys, datetime
CYCLE = 146097
for line in open(sys.argv[1]):
    jd = int(line)
    ordinal = jd - 1721425
    k = (ordinal - 1) // CYCLE
    d = datetime.date.fromordinal(ordinal - k * CYCLE)
    iy, iw, iwd = d.isocalendar()
    yday = d.timetuple().tm_yday
    print(d.year + 400 * k, d.month, d.day, yday, iy + 400 * k, iw, iwd, (d.weekday() + 1) % 7)
)";

TEST(CalendarOracle, GregorianDaysMatchPythonProlepticCalendar) {
    VALUE cDate = date_class();
    VALUE gregorian = kxt::eval("Date::GREGORIAN");
    std::vector<long> jds = random_day_numbers(20011);
    std::vector<std::string> lines;
    for (long jd : jds) lines.push_back(std::to_string(jd));
    // One python run answers the whole batch. Day 38 has ordinal -1721387, so k = -12 and the
    // shifted ordinal 31777 is 0088-01-01; adding 400 * -12 gives year -4712.
    std::vector<std::string> expect = oracle::python(kGregorianFields, lines);
    ASSERT_EQ(expect.size(), jds.size());
    int mismatches = 0;
    for (size_t i = 0; i < jds.size(); i++) {
        VALUE jd = LONG2NUM(jds[i]);
        VALUE date = kxt::call(cDate, "jd", {jd, gregorian});
        Fields f = fields_of(date);
        std::ostringstream got;
        got << f.year << ' ' << f.mon << ' ' << f.mday << ' ' << f.yday << ' ' << f.cwyear << ' ' << f.cweek << ' '
            << f.cwday << ' ' << f.wday;
        VALUE y = LONG2NUM(f.year), cwy = LONG2NUM(f.cwyear);
        long civil = NUM2LONG(kxt::call(kxt::call(cDate, "civil", {y, LONG2NUM(f.mon), LONG2NUM(f.mday), gregorian}), "jd"));
        long ordinal = NUM2LONG(kxt::call(kxt::call(cDate, "ordinal", {y, LONG2NUM(f.yday), gregorian}), "jd"));
        long commercial = NUM2LONG(kxt::call(
            kxt::call(cDate, "commercial", {cwy, LONG2NUM(f.cweek), LONG2NUM(f.cwday), gregorian}), "jd"));
        // The printed fields must equal python's text, and each of the three constructors must
        // lead from those fields back to the same day.
        bool ok = got.str() == expect[i] && civil == jds[i] && ordinal == jds[i] && commercial == jds[i];
        // Every mismatch is counted, but only the first ten are printed.
        if (!ok && ++mismatches <= 10)
            ADD_FAILURE() << "jd " << jds[i] << ": got " << got.str() << " (back " << civil << ' ' << ordinal << ' '
                          << commercial << "), python " << expect[i];
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(CalendarOracle, JulianDaysMatchAnIntegerJulianDayCount) {
    VALUE cDate = date_class();
    VALUE julian = kxt::eval("Date::JULIAN");
    int mismatches = 0;
    for (long jd : random_day_numbers(4712)) {
        VALUE date = kxt::call(cDate, "jd", {LONG2NUM(jd), julian});
        Fields f = fields_of(date);
        long counted = julian_calendar_jd(f.year, f.mon, f.mday);
        long jan1 = julian_calendar_jd(f.year, 1, 1);
        VALUE y = LONG2NUM(f.year);
        long civil = NUM2LONG(kxt::call(kxt::call(cDate, "civil", {y, LONG2NUM(f.mon), LONG2NUM(f.mday), julian}), "jd"));
        long ordinal = NUM2LONG(kxt::call(kxt::call(cDate, "ordinal", {y, LONG2NUM(f.yday), julian}), "jd"));
        // The day count alone would accept 32 January as 1 February, hence the bounds on mday. Day
        // 0 is a Monday, so the weekday is (jd + 1) % 7 with Sunday as 0.
        bool ok = counted == jd && f.mday >= 1 && f.mday <= 31 && f.yday == jd - jan1 + 1 && civil == jd &&
                  ordinal == jd && f.wday == (jd + 1) % 7;
        if (!ok && ++mismatches <= 10)
            ADD_FAILURE() << "jd " << jd << ": " << f.year << '-' << f.mon << '-' << f.mday << " yday " << f.yday
                          << " counts as " << counted << ", back " << civil << ' ' << ordinal;
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace calendrum_test

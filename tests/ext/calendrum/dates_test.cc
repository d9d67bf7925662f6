// Reference days, the reform gaps, readers of both record forms, validity
// on the edges, the constructors and the comparison of period ends.
#include "calendrum_test_support.h"

namespace calendrum_test {
namespace {

// Without a start argument the reform day is 2299161: smaller day numbers read as Julian dates,
// the rest as Gregorian ones. That is why 1582-10-04 and 1582-10-15 are neighbours here, and why
// the same day 2299161 is still 5 October under Date::ENGLAND.
TEST(ReferenceDays, ConversionsAtTheKnownPoints) {
    // The year day counts real days, not calendar positions: 1582-01-01 is 2298884, so day 2299161
    // is number 278, ten fewer than in the pure Gregorian year. Rows past the period check that
    // years carry over: three periods are 3 * 584400 Gregorian years, and -4712 + 1753200 =
    // 1748488. The last row shows a start of 2299161.3 read back as 2299161.25, the nearest value
    // that single precision has at this size.
    check({
        {"Date.civil(1582, 10, 4).jd", "2299160"},
        {"Date.civil(1582, 10, 15).jd", "2299161"},
        {"d = Date.jd(0); [d.year, d.mon, d.mday, d.julian?]", "[-4712, 1, 1, true]"},
        {"d = Date.jd(2299161, Date::ENGLAND); [d.year, d.mon, d.mday]", "[1582, 10, 5]"},
        {"d = Date.jd(2299161, Date::GREGORIAN); [d.year, d.mon, d.mday]", "[1582, 10, 15]"},
        {"Date.civil(-4712, 1, 1, Date::GREGORIAN).jd", "38"},
        {"Date.civil(579687, 12, 31, Date::GREGORIAN).jd", "213447754"},
        {"Date.civil(2000, 2, 29).jd", "2451604"},
        {"d = Date.civil(2005, 1, 1); [d.cwyear, d.cweek, d.cwday]", "[2004, 53, 6]"},
        {"d = Date.civil(2008, 12, 29); [d.cwyear, d.cweek, d.cwday]", "[2009, 1, 1]"},
        {"Date.civil(1582, 1, 1).jd", "2298884"},
        {"Date.jd(2299161).yday", "278"},
        {"Date.jd(2299161, Date::GREGORIAN).yday", "288"},
        {"Date.ordinal(2001, 34).mday", "3"},
        {"d = Date.commercial(2001, 5, 6); [d.year, d.mon, d.mday]", "[2001, 2, 3]"},
        {"d = Date.civil(2001, 2, 3); [d.ajd, d.amjd, d.mjd, d.ld]", "[(4903887/2), (51943/1), 51943, 152784]"},
        {"d = Date.new; [d.jd, d.year, d.mon, d.mday]", "[0, -4712, 1, 1]"},
        {"Date.jd.jd", "0"},
        {"Date.civil(579676, 1, 1, Date::JULIAN).jd", "213447717"},
        {"Date.civil(579675, 12, 31, Date::JULIAN).jd", "213447716"},
        {"d = Date.jd(-1); [d.year, d.mon, d.mday, d.julian?]", "[-4713, 12, 31, true]"},
        {"d = Date.jd(213447717 * 3 + 40); [d.year, d.gregorian?]", "[1748488, true]"},
        {"Date.civil(-1000000, 1, 1, Date::GREGORIAN).year", "-1000000"},
        {"Date.jd(2451944, 2299161.3).start", "2299161.25"},
    });
}

// The days each reform removes, and the calendars without one.
TEST(ReferenceDays, ReformGaps) {
    // Each map prints one digit per day from 1 to 16, so the zeros show the gap: the 5th to the
    // 14th in October 1582, the 3rd to the 13th in September 1752. Losing ten days leaves 1582
    // with 355, hence the ordinal limit. A date inside the gap exists under either pure calendar,
    // ten days apart: 2299156 Gregorian and 2299166 Julian.
    check({
        {"(1..16).map { |d| Date.valid_civil?(1582, 10, d) ? 1 : 0 }.join",
         "\"1111000000000011\""},
        {"(1..16).map { |d| Date.valid_civil?(1752, 9, d, Date::ENGLAND) ? 1 : 0 }.join",
         "\"1100000000000111\""},
        {"Date.civil(1752, 9, 14, Date::ENGLAND).jd - Date.civil(1752, 9, 2, Date::ENGLAND).jd", "1"},
        {"Date.civil(1582, 10, 10, Date::GREGORIAN).jd", "2299156"},
        {"Date.civil(1582, 10, 10, Date::JULIAN).jd", "2299166"},
        {"Date.civil(1582, 10, 10)", "ArgumentError: invalid date"},
        {"Date.valid_ordinal?(1582, 355)", "true"},
        {"Date.valid_ordinal?(1582, 356)", "false"},
        {"[Date.civil(1582, 10, 4).julian?, Date.civil(1582, 10, 15).julian?]", "[true, false]"},
        {"Date.civil(2000, 1, 1, Date::JULIAN).julian?", "true"},
        {"d = Date.civil(1582, 10, 15); [d.england.mday, d.julian.mday, d.gregorian.mday, d.italy.mday]",
         "[5, 5, 15, 15]"},
        {"[1900, 2000].map { |y| [Date.civil(y, 1, 1, Date::JULIAN).leap?, Date.civil(y, 1, 1).leap?] }",
         "[[true, false], [true, true]]"},
    });
}

// Date.new reads its arguments in place: each kind of argument and each
// error as the general argument scan gives them (days from python3's
// proleptic ordinals plus 1721425).
TEST(Constructors, DateNewTakesEachKindOfArgument) {
    // A fraction is treated differently in each place: the month drops it (2.9 is February), the
    // day keeps it as a day fraction (3.5 is the 3rd at one half), and the year refuses it unless
    // it is zero (2000.0 passes, 2000.5 does not). Size differs too: a year may be 2**64, but a
    // month or day must fit an int. Negative months and days count from the end, so 2001, 2, -1 is
    // 28 February.
    check({
        {"Date.new.jd", "0"},
        {"[Date.new(2001).jd, Date.new(2001, 2).jd, Date.new(2001, 2, 3).jd]", "[2451911, 2451942, 2451944]"},
        {"[Date.new(2001, 2, -1).jd, Date.new(2001, -1, -1).jd]", "[2451969, 2452275]"},
        {"[Date.new(2001, Rational(5, 2), 3).jd, Date.new(2001, 2.9, 3).jd, Date.new(2000.0, 2, 29).jd]",
         "[2451944, 2451944, 2451604]"},
        {"[Date.new(2001, 2, 3.5).day_fraction, Date.new(2001, 2, Rational(7, 2)).day_fraction]",
         "[(1/2), (1/2)]"},
        {"Date.new(2**64, 1, 1).year", "18446744073709551616"},
        {"Date.new(1582, 10, 15, Date::ENGLAND).jd", "2299171"},
        {"Date.new(1, 2, 3, 4, 5)", "ArgumentError: wrong number of arguments (5 for 0..4)"},
        {"Date.new(2001, 2**40, 1)", "RangeError: integer 1099511627776 too big to convert to `int'"},
        {"Date.new(2001, 2, 2**40)", "RangeError: integer 1099511627776 too big to convert to `int'"},
        {"Date.new(2001, 2, 29)", "ArgumentError: invalid date"},
        {"Date.new(2000.5, 2, 29)", "ArgumentError: invalid date"},
        {"Date.new(2001, '2', 3)", "TypeError: can't convert String into Integer"},
        {"Date.new(2001, 2, 3, :x)", "TypeError: can't convert Symbol into Float"},
    });
}

// A plain civil date and one with a time of day or an offset must answer the same readers. The
// time readers are private on Date, so the scripts reach them through send, and the last row
// checks that a direct call fails.
TEST(Readers, SimpleAndComplexRecordsAnswerAlike) {
    // Changing the offset keeps the instant and moves the local fields. An offset of -05:30:15
    // turns midnight on the 3rd into 18:29:45 on the 2nd, while zone prints only hours and
    // minutes. The value of ajd lies half a day below the day number, so 2451944.5 gives exactly
    // 2451944.
    check({
        {"d = Date.civil(2001, 2, 3); [d.year, d.mon, d.month, d.mday, d.day, d.yday, d.wday, d.saturday?, "
         "d.sunday?, d.day_fraction]",
         "[2001, 2, 2, 3, 3, 34, 6, true, false, 0]"},
        {"d = Date.civil(2001, 2, 3); [d.send(:hour), d.send(:min), d.send(:sec), d.send(:sec_fraction), "
         "d.send(:offset), d.send(:zone)]",
         "[0, 0, 0, (0/1), (0/1), \"+00:00\"]"},
        {"d = Date.jd(2451944.5); [d.year, d.mon, d.mday, d.day_fraction, d.send(:hour), d.ajd]",
         "[2001, 2, 3, (1/2), 12, 2451944]"},
        {"d = Date.jd(Rational(4903889, 2)); [d.mday, d.day_fraction, d.jd]", "[3, (1/2), 2451944]"},
        {"d = Date.new(2001, 2, 3.5); [d.mday, d.send(:hour), d.day_fraction]", "[3, 12, (1/2)]"},
        {"d = Date.civil(2001, 2, 3).send(:new_offset, Rational(9, 24)); "
         "[d.mday, d.send(:hour), d.send(:zone), d.send(:offset), d.jd]",
         "[3, 9, \"+09:00\", (3/8), 2451944]"},
        {"d = Date.civil(2001, 2, 3).send(:new_offset, -Rational(5 * 3600 + 30 * 60 + 15, 86400)); "
         "[d.send(:zone), d.mday, d.send(:hour), d.send(:min)]",
         "[\"-05:30\", 2, 18, 29]"},
        {"Date.civil(2001, 2, 3).new_start(Date::JULIAN).mday", "21"},
        {"Date.civil(2001, 2, 3).start", "2299161.0"},
        {"begin; Date.civil(2001, 2, 3).hour; rescue NoMethodError; :private; end", ":private"},
    });
}

// The rows come in pairs on either side of a limit, so a check that is off by one fails one of the
// two.
TEST(Validity, EdgesOfMonthsDaysAndWeeks) {
    // Negative components count back from the end: in January -31 is the 1st and -32 is out, and
    // -13 is no month. Huge years still follow the 400-year rule: 10 ** 20 divides by 400 and is a
    // leap year, 10 ** 20 + 100 leaves 100 and is not. With a start of 0 the date 1582-10-10 is
    // valid, as it is with Date::GREGORIAN, although Date.new answers the same start with
    // 2299161.0.
    check({
        {"Date.valid_civil?(2001, 2, 29)", "false"},
        {"Date.valid_civil?(2000, 2, 29)", "true"},
        {"Date.valid_civil?(1900, 2, 29)", "false"},
        {"Date.valid_civil?(1900, 2, 29, Date::JULIAN)", "true"},
        {"Date.valid_civil?(2000, 2, -1)", "true"},
        {"Date.valid_civil?(2001, -1, 31)", "true"},
        {"Date.valid_civil?(2001, -13, 1)", "false"},
        {"Date.valid_civil?(2001, 13, 1)", "false"},
        {"Date.valid_civil?(2001, 0, 1)", "false"},
        {"Date.valid_civil?(2001, 1, 0)", "false"},
        {"Date.valid_civil?(2001, 1, 32)", "false"},
        {"Date.valid_civil?(2001, 1, -31)", "true"},
        {"Date.valid_civil?(2001, 1, -32)", "false"},
        {"Date.valid_date?(1582, 10, 10, Date::GREGORIAN)", "true"},
        {"Date.valid_civil?(1582, 10, 10, 0)", "true"},
        {"Date.valid_civil?(10 ** 20, 2, 29)", "true"},
        {"Date.valid_civil?(-10 ** 20, 2, 29)", "true"},
        {"Date.valid_civil?(10 ** 20 + 100, 2, 29)", "false"},
        {"Date.valid_jd?(nil)", "false"},
        {"[Date.valid_jd?(3.5), Date.valid_jd?(-10 ** 30)]", "[true, true]"},
        {"Date.valid_commercial?(2004, 53, 7)", "true"},
        {"Date.valid_commercial?(2005, 53, 1)", "false"},
        {"Date.valid_commercial?(2004, -1, -1)", "true"},
        {"Date.valid_commercial?(2001, 1, 0)", "false"},
        {"Date.valid_ordinal?(2001, 366)", "false"},
        {"Date.valid_ordinal?(2000, 366)", "true"},
        {"Date.valid_ordinal?(2001, -365)", "true"},
        {"Date.valid_ordinal?(2001, -366)", "false"},
        {"Date.valid_ordinal?(1582, 365)", "false"},
        {"[Date.julian_leap?(1900), Date.gregorian_leap?(1900), Date.leap?(2000), Date.leap?(-4)]",
         "[true, false, true, true]"},
    });
}

// Components far outside any calendar are refused before any machine
// arithmetic; those that do not fit a machine integer raise.
TEST(Validity, HugeComponentsAreInvalidOrRefused) {
    // The limits 2 ** 31 - 1 and -2 ** 31 still fit an int, so they are answered as invalid dates.
    // The last two rows do not fit: cut to 32 bits, 2 ** 32 + 3 would become day 3 and 4294967298
    // month 2, both valid, so they must raise instead.
    check({
        {"Date.valid_civil?(2001, 1, 2 ** 31 - 1)", "false"},
        {"Date.valid_civil?(2001, 2 ** 31 - 1, 1)", "false"},
        {"Date.valid_civil?(2001, 1, -2 ** 31)", "false"},
        {"Date.valid_commercial?(2001, 2 ** 31 - 1, 1)", "false"},
        {"Date.valid_commercial?(2001, 1, -2 ** 31)", "false"},
        {"Date.valid_ordinal?(2001, 2 ** 31 - 1)", "false"},
        {"Date.commercial(2001, 2 ** 31 - 1, 1)", "ArgumentError: invalid date"},
        {"Date.ordinal(2001, -2 ** 31)", "ArgumentError: invalid date"},
        {"Date.civil(2001, 1, 2 ** 32 + 3)", "RangeError: integer 4294967299 too big to convert to `int'"},
        {"Date.valid_civil?(2001, 4294967298, 3)", "RangeError: integer 4294967298 too big to convert to `int'"},
    });
}

TEST(Constructors, ArgumentsYearsAndStarts) {
    // Years and day numbers beyond machine size must survive a round trip: the civil fields of day
    // 10 ** 20 lead back to that day. A year given as a Float or Rational passes only when whole;
    // for 2001.5 the constructor raises where valid_civil? answers false.
    check({
        {"Date.new(2001, 2, 29)", "ArgumentError: invalid date"},
        {"d = Date.new(2001, -1, -1); [d.mon, d.mday]", "[12, 31]"},
        {"Date.new(2001, 2, 3, 0).start", "2299161.0"},
        {"Date.new(2001, 2, 3, Date::ENGLAND).start", "2361222.0"},
        {"Date.new(10 ** 20, 1, 1).year", "100000000000000000000"},
        {"Date.new(-10 ** 20, 12, 31).year", "-100000000000000000000"},
        {"d = Date.jd(10 ** 20); [d.jd, Date.civil(d.year, d.mon, d.mday).jd]",
         "[100000000000000000000, 100000000000000000000]"},
        {"Date.commercial(10 ** 20, 1, 1).cwyear", "100000000000000000000"},
        {"Date.civil(2001.0, 2, 3).jd", "2451944"},
        {"Date.civil(Rational(4002, 2), 2, 3).jd", "2451944"},
        {"Date.civil(2001.5, 2, 3)", "ArgumentError: invalid date"},
        {"Date.valid_civil?(2001.5, 2, 3)", "false"},
        {"Date.civil(\"2001\", 2, 3)", "TypeError: can't convert String into Integer"},
        {"Date.jd(2451944, \"x\")", "TypeError: no implicit conversion to float from string"},
        {"Date.today.class", "Date"},
    });
}

TEST(Constructors, TodayIsTheLocalCivilDate) {
    // Loads the module first, because the scripts below name Date directly.
    date_class();
    VALUE now = kxt::eval("t = Time.now; [t.year, t.mon, t.mday]");
    VALUE today = kxt::eval("d = Date.today; [d.year, d.mon, d.mday]");
    // The start only chooses the calendar in which a day is read, so today has the same day number
    // under either one.
    VALUE julian = kxt::eval("Date.today(Date::JULIAN).jd - Date.today.jd");
    // Midnight may pass between the two readings.
    if (kxt::inspect(now) == kxt::inspect(kxt::eval("t = Time.now; [t.year, t.mon, t.mday]"))) {
        // The clock was read before and after today was taken; equal readings mean the local day
        // did not change in between. Otherwise the comparison is skipped.
        EXPECT_EQ(kxt::inspect(today), kxt::inspect(now));
    }
    EXPECT_EQ(kxt::inspect(julian), "0");
}

// Unacceptable starts and offsets fall back with a warning in verbose mode
// only; the fallbacks themselves are checked above.
TEST(Constructors, FallbacksWarnInVerboseModeOnly) {
    // Five calls in a row each pass something unacceptable: two starts of 0, an offset of 0.00001
    // days (0.864 seconds, not a whole second), an unknown zone name and a NaN start. The closing
    // p 1 shows that none of them raised.
    const std::string script =
        "Date.new(2001, 2, 3, 0); Date.valid_civil?(1582, 10, 10, 0); d = Date.civil(2001, 2, 3); "
        "d.send(:new_offset, 0.00001); d.send(:new_offset, 'nowhere'); d.new_start(Float::NAN); p 1";
    kxt::RunResult verbose = kxt::run_kestrin({"-W2", "-r", "calendrum", "-e", script});
    EXPECT_EQ(verbose.out, "1\n");
    EXPECT_EQ(verbose.err,
              "-e:1: warning: invalid start is ignored\n-e:1: warning: invalid start is ignored\n"
              "-e:1: warning: fraction of offset is ignored\n-e:1: warning: invalid offset is ignored\n"
              "-e:1: warning: invalid start is ignored\n");
    // The same script without -W2 must give the same output and leave standard error empty.
    kxt::RunResult quiet = kxt::run_kestrin({"-r", "calendrum", "-e", script});
    EXPECT_EQ(quiet.out, "1\n");
    EXPECT_EQ(quiet.err, "");
}

// Year 579687 is the last of the 584400 Gregorian years counted from -4712, yet its last day lies
// 37 days past 213447717. The same day can thus be reached from a year in the first span or from a
// day number in the second, and both must compare and hash alike.
TEST(Comparison, PeriodEndsCompareAndHashAsTheirDay) {
    // A number is compared with the astronomical day, which starts at noon: midnight on day
    // 2451944 equals 4903887/2, or 2451943.5. A string gives nil and does not raise. The last row
    // needs hash and eql? to agree, or the lookup would miss.
    check({
        {"Date.civil(579687, 12, 31) == Date.jd(213447754)", "true"},
        {"Date.civil(579687, 12, 31).eql?(Date.jd(213447754))", "true"},
        {"Date.civil(579687, 12, 31).hash == Date.jd(213447754).hash", "true"},
        {"Date.civil(579687, 12, 31) <=> Date.jd(213447755)", "-1"},
        {"Date.civil(579688, 1, 1) <=> Date.jd(213447755)", "0"},
        {"Date.civil(2001, 2, 3) <=> Date.civil(2001, 2, 4)", "-1"},
        {"Date.civil(2001, 2, 3) == Date.jd(2451944.5)", "false"},
        {"Date.civil(2001, 2, 3) <=> Rational(4903887, 2)", "0"},
        {"Date.civil(2001, 2, 3) <=> \"x\"", "nil"},
        {"{Date.civil(2001, 2, 3) => 1}[Date.jd(2451944)]", "1"},
    });
}

TEST(Copying, InitializeCopyTakesOnlyDates) {
    // The source may be a plain date or one with a day fraction, and the copy keeps the fraction.
    // Anything that is not a date is refused with a TypeError before the receiver is used.
    check({
        {"d = Date.allocate; d.send(:initialize_copy, Date.civil(2001, 2, 3)); d.jd", "2451944"},
        {"Date.civil(2001, 2, 3).dup.mday", "3"},
        {"Date.jd(2451944.5).dup.day_fraction", "(1/2)"},
        {"Date.allocate.send(:initialize_copy, Object.new)", "TypeError: expected date"},
        {"Date.allocate.send(:initialize_copy, 3)", "TypeError: expected date"},
    });
}

TEST(Constants, NamesAndReformDays) {
    // MONTHNAMES begins with nil so that a month number indexes it directly, while the day names
    // begin at 0 with Sunday, as wday does. The infinite starts put the reform after every day for
    // Date::JULIAN and before every day for Date::GREGORIAN. Both the array and the strings in it
    // are frozen.
    check({
        {"Date::MONTHNAMES", "[nil, \"January\", \"February\", \"March\", \"April\", \"May\", \"June\", \"July\", "
                             "\"August\", \"September\", \"October\", \"November\", \"December\"]"},
        {"[Date::MONTHNAMES.frozen?, Date::MONTHNAMES[1].frozen?, Date::ABBR_DAYNAMES[0]]", "[true, true, \"Sun\"]"},
        {"[Date::ITALY, Date::ENGLAND, Date::JULIAN, Date::GREGORIAN]", "[2299161, 2361222, Infinity, -Infinity]"},
    });
}

}  // namespace
}  // namespace calendrum_test

// DateTime's constructors, marshalling with damaged forms, and the
// conversions among Time, Date and DateTime against python3's zoneinfo.
#include <random>

#include "calendrum_test_support.h"
#include "python_oracle.h"

namespace calendrum_test {
namespace {

// Only the last time component given may carry a fraction, which spills into the smaller units: an
// hour of 4.5 is 04:30, but 4.5 followed by a minute is an error. The offset and start do not
// count, so second 6.5 may stand before them.
TEST(DateTimeConstructors, FieldsFractionsAndErrors) {
    // Hour 24 is midnight of the next day and 25 is invalid; -1 counts back from the end, giving
    // 23:59:59. For 04:05:06 at +09:00 the fields and jd stay local while ajd follows the instant,
    // 19:05:06 UTC on the day before. The rows on DateTime.now use ranges because the clock moves
    // between calls.
    check({
        {"DateTime.jd(2451944.5).to_s", "\"2001-02-03T12:00:00+00:00\""},
        {"DateTime.jd(2451944.5, 1)", "ArgumentError: invalid fraction"},
        {"DateTime.civil(2001, 2, 3, 4, 5, 6.5, 0, 2299161).sec_fraction", "(1/2)"},
        {"DateTime.civil(2001, 2, 3, 24).to_s", "\"2001-02-04T00:00:00+00:00\""},
        {"DateTime.civil(2001, 2, 3, 4.5).to_s", "\"2001-02-03T04:30:00+00:00\""},
        {"DateTime.civil(2001, 2, 3, 4.5, 10)", "ArgumentError: invalid fraction"},
        {"DateTime.civil(2001, 2, 3.5, 1)", "ArgumentError: invalid fraction"},
        {"DateTime.civil(2001, 2, 3, 4, Rational(61, 2)).to_s", "\"2001-02-03T04:30:30+00:00\""},
        {"DateTime.civil(1582, 10, 10)", "ArgumentError: invalid date"},
        {"DateTime.civil(1582, 10, 10, 0, 0, 0, 0, Date::GREGORIAN).jd", "2299156"},
        {"DateTime.civil(2001, 2, 3, 25)", "ArgumentError: invalid date"},
        {"DateTime.civil(2001, 2, 3, -1, -1, -1).to_s", "\"2001-02-03T23:59:59+00:00\""},
        {"d = DateTime.new(2001, 2, 3, 4, 5, 6, '+09:00'); [d.hour, d.min, d.offset, d.zone, d.jd, d.ajd]",
         "[4, 5, (3/8), \"+09:00\", 2451944, (11769327817/4800)]"},
        {"DateTime.new(2001, 2, 3, 4, 5, 6, Rational(-7, 24)).to_s", "\"2001-02-03T04:05:06-07:00\""},
        {"DateTime.ordinal(2001, 34, 4, 5, 6, '+01:00').to_s", "\"2001-02-03T04:05:06+01:00\""},
        {"DateTime.commercial(2001, 5, 6, 4, 5, 6).to_s", "\"2001-02-03T04:05:06+00:00\""},
        {"DateTime.jd(2451944, 4, 5, 6, '-05:00').to_s", "\"2001-02-03T04:05:06-05:00\""},
        {"DateTime.new.to_s", "\"-4712-01-01T00:00:00+00:00\""},
        {"d = DateTime.new(2001, 2, 3, 12, 0, 0, '+09:00') + 0.5; [d.class, d.to_s]",
         "[DateTime, \"2001-02-04T00:00:00+09:00\"]"},
        {"DateTime.new(10 ** 20, 2, 3, 4, 5, 6).year", "100000000000000000000"},
        {"Class.new(DateTime).new(2001, 2, 3).class.superclass", "DateTime"},
        {"[DateTime.new(2001, 2, 3).hour, (Date.new(2001, 2, 3).hour rescue $!.class)]", "[0, NoMethodError]"},
        {"DateTime.today", "NoMethodError: undefined method `today' for DateTime:Class"},
        {"Date.today.class", "Date"},
        {"d = DateTime.now; [d.class, d.sec < 60, d.offset.abs <= 1, (DateTime.now - d).abs < 1]",
         "[DateTime, true, true, true]"},
        {"DateTime.now(Date::GREGORIAN).start", "-Infinity"},
    });
}

// Subtraction, == and <=> go by the instant, while === goes by the local calendar day of each
// side. The two can disagree, so both are checked on values with different offsets.
TEST(DateTimeComparisons, AcrossClassesOffsetsAndDays) {
    // Midnight at +09:00 is 15:00 UTC on the 2nd and 23:00 at -09:00 is 08:00 UTC on the 4th, yet
    // both are locally the 3rd, so === is true. 23:30 and 00:30 are an hour apart on different
    // days, so it is false. In the inspect row the day and seconds are UTC: 19:05:06 is 68706
    // seconds into day 2451943.
    check({
        {"DateTime.new(2001, 3, 1) - Date.new(2001, 2, 1)", "(28/1)"},
        {"DateTime.new(2001, 2, 3, 9, 0, 0, '+09:00') - DateTime.new(2001, 2, 3)", "(0/1)"},
        {"DateTime.new(2001, 2, 3) - Date.new(2001, 2, 2)", "(1/1)"},
        {"DateTime.new(2001, 2, 3, 6) - Date.new(2001, 2, 2)", "(5/4)"},
        {"DateTime.new(2001, 2, 3, 0, 0, 0, '+09:00') === DateTime.new(2001, 2, 3, 23, 0, 0, '-09:00')", "true"},
        {"DateTime.new(2001, 2, 3, 23, 30) === DateTime.new(2001, 2, 4, 0, 30)", "false"},
        {"[Date.new(2001, 2, 3).eql?(DateTime.new(2001, 2, 3)), Date.new(2001, 2, 3) == DateTime.new(2001, 2, 3)]",
         "[true, true]"},
        {"Date.new(2001, 2, 3).hash == DateTime.new(2001, 2, 3).hash", "true"},
        {"DateTime.new(2001, 2, 3, 12) <=> Date.new(2001, 2, 3)", "1"},
        {"DateTime.civil(579687, 12, 31, 12, 0, 0, 0, Date::GREGORIAN) == DateTime.jd(213447754, 12)", "true"},
        {"DateTime.new(2001, 2, 3, 4, 5, 6, '+09:00').inspect",
         "\"#<DateTime: 2001-02-03T04:05:06+09:00 ((2451943j,68706s,0n),+32400s,2299161j)>\""},
    });
}

// The dump has six elements: period, day within it, UTC seconds of that day, nanoseconds, offset
// in seconds and start. The round trips cover a plain date, another reform day, a huge year, a
// third of a nanosecond, non-zero offsets and a negative day number.
TEST(DateMarshal, RoundTripsOfEveryRecordKind) {
    // The seven round trips are reduced with uniq, so a single row of true values means that all
    // of them kept value, class, inspect text and start. The shorter arrays read their first
    // element differently: with two it is a day number and the flag picks the calendar (true gives
    // -Infinity, false or nil Infinity); with three it is an astronomical day, so 2451943.5 loads
    // as 2451944, and the offset is a fraction of a day, 9/24 giving 32400 seconds.
    check({
        {"Date.new(2001, 2, 3).marshal_dump", "[0, 2451944, 0, 0, 0, 2299161.0]"},
        {"DateTime.new(2001, 2, 3, 4, 5, Rational(13, 2), '+09:00').marshal_dump",
         "[0, 2451943, 68706, 500000000, 32400, 2299161.0]"},
        {"[Date.new(2001, 2, 3), Date.new(1582, 10, 4, Date::ENGLAND), Date.new(10 ** 20, 2, 29), "
         "Date.new(2001, 2, 3) + Rational(1, 3 * 10 ** 9 * 86400), DateTime.new(-4712, 1, 1, 0, 0, 0, '-11:00'), "
         "DateTime.new(2001, 2, 3, 4, 5, 6.25, '+05:30', Date::JULIAN), Date.jd(-213447717 * 5 - 3)]"
         ".map { |d| e = Marshal.load(Marshal.dump(d)); [e == d, e.class == d.class, e.inspect == d.inspect, "
         "e.start == d.start] }.uniq",
         "[[true, true, true, true]]"},
        {"d = Date.new(2001, 2, 3); d.instance_variable_set(:@note, 'x'); Marshal.load(Marshal.dump(d))"
         ".instance_variable_get(:@note)",
         "\"x\""},
        {"Date._load(Marshal.dump([0, 2451944, 0, 0, 0, 2299161.0])).to_s", "\"2001-02-03\""},
        {"DateTime._load(Marshal.dump([0, 2451944, 3600, 0, 0, 2299161.0])).to_s", "\"2001-02-03T01:00:00+00:00\""},
        {"d = Date.allocate.marshal_load([2451944, true]); [d.to_s, d.start]", "[\"2001-02-03\", -Infinity]"},
        {"[Date.allocate.marshal_load([2451944, nil]).start, Date.allocate.marshal_load([2451944, false]).start]",
         "[Infinity, Infinity]"},
        {"Date.allocate.marshal_load([2451944.5, true]).inspect",
         "\"#<Date: 2001-02-03 ((2451944j,43200s,0n),+0s,-infj)>\""},
        {"Date.allocate.marshal_load([2451943.5, 0, 2299161]).marshal_dump", "[0, 2451944, 0, 0, 0, 2299161.0]"},
        {"Date.allocate.marshal_load([Rational(4903887, 2), Rational(9, 24), 2299161]).marshal_dump",
         "[0, 2451944, 0, 0, 32400, 2299161.0]"},
    });
}

// Every field of the six-element form is checked before it reaches the
// record: hours and minutes derived from a df or offset beyond a day
// would overflow their bit fields into the month and day.
TEST(DateMarshal, DamagedFormsRaise) {
    // Arrays of two, three and six elements are taken, four is refused. The limits are tried from
    // both sides: 86400 seconds in a day fail and 86399 pass, an offset of 86401 fails and 86400
    // passes. A fraction of a nanosecond must be exact, so 0.5 is refused and Rational(1, 3)
    // accepted. The last row joins the largest values: a whole day of offset moves 23:59:59 on the
    // 3rd to the same time on the 4th, year day 35.
    check({
        {"Date.allocate.marshal_load({})", "TypeError: expected an array"},
        {"Date.allocate.marshal_load([1, 2, 3, 4])", "TypeError: invalid size"},
        {"Date.new(2001, 2, 3).marshal_load([0, 2451944, 3600, 0, 0, 2299161.0])",
         "ArgumentError: cannot load complex into simple"},
        {"DateTime.allocate.marshal_load([0, 2451944, 3600, 0, 0, 2299161.0]).to_s", "\"2001-02-03T01:00:00+00:00\""},
        {"Date.allocate.marshal_load(['0', 2451944, 0, 0, 0, 2299161.0])", "TypeError: invalid period number"},
        {"Date.allocate.marshal_load([0.5, 2451944, 0, 0, 0, 2299161.0])", "TypeError: invalid period number"},
        {"Date.allocate.marshal_load([0, 2 ** 40, 0, 0, 0, 2299161.0])",
         "RangeError: integer 1099511627776 too big to convert to `int'"},
        {"Date.allocate.marshal_load([0, 2451944, 86400, 0, 0, 2299161.0])", "ArgumentError: invalid day fraction"},
        {"Date.allocate.marshal_load([0, 2451944, 200000, 0, 0, 2299161.0])", "ArgumentError: invalid day fraction"},
        {"Date.allocate.marshal_load([0, 2451944, -1, 0, 0, 2299161.0])", "ArgumentError: invalid day fraction"},
        {"Date.allocate.marshal_load([0, 2451944, 0, 10 ** 9, 0, 2299161.0])",
         "ArgumentError: invalid second fraction"},
        {"Date.allocate.marshal_load([0, 2451944, 0, -1, 0, 2299161.0])", "ArgumentError: invalid second fraction"},
        {"Date.allocate.marshal_load([0, 2451944, 0, 0.5, 0, 2299161.0])", "ArgumentError: invalid second fraction"},
        {"Date.allocate.marshal_load([0, 2451944, 0, 'x', 0, 2299161.0])", "ArgumentError: invalid second fraction"},
        {"Date.allocate.marshal_load([0, 2451944, 0, 0, 86401, 2299161.0])", "ArgumentError: invalid offset"},
        {"Date.allocate.marshal_load([0, 2451944, 0, 0, -200000, 2299161.0])", "ArgumentError: invalid offset"},
        {"Date.allocate.marshal_load([0, 2451944, 0, 0, 0, 0.0])", "ArgumentError: invalid start"},
        {"Date.allocate.marshal_load([0, 2451944, 0, 0, 0, Float::NAN])", "ArgumentError: invalid start"},
        {"Date._load(Marshal.dump([0, 2451944, 90000, 0, 0, 2299161.0]))", "ArgumentError: invalid day fraction"},
        {"Date.allocate.marshal_load([2451944, 0, 2299161, 0])", "TypeError: invalid size"},
        {"Date.new(2001, 2, 3).freeze.marshal_load([0, 2451944, 0, 0, 0, 2299161.0])",
         "RuntimeError: can't modify frozen Date"},
        {"d = DateTime.allocate.marshal_load([0, 2451944, 86399, Rational(1, 3), 86400, 2299161.0]); "
         "[d.mon, d.mday, d.hour, d.min, d.sec, d.yday]",
         "[2, 4, 23, 59, 59, 35]"},
    });
}

// python3 prints the local civil time with nanoseconds and offset, the
// local date, and the offset of that date's local midnight, for each
// "ZONE SECS NS" line.
constexpr const char *kZoneTimes = R"(
import sys, datetime, zoneinfo
for line in open(sys.argv[1]):
    zone, secs, ns = line.split()
    z = zoneinfo.ZoneInfo(zone)
    t = datetime.datetime.fromtimestamp(int(secs), z)
    off = int(t.utcoffset().total_seconds())
    a = abs(off)
    tz = '%s%02d:%02d' % ('-' if off < 0 else '+', a // 3600, a % 3600 // 60)
    midnight = datetime.datetime(t.year, t.month, t.day, tzinfo=z).utcoffset().total_seconds()
    print('%s.%09d%s|%s|%d' % (t.strftime('%Y-%m-%dT%H:%M:%S'), int(ns), tz, t.date().isoformat(), midnight))
)";

// Each sample is one instant in one zone, sent to python as text and to the script as an exact
// number. The compared line joins the local time with its offset, the local date, and the offset
// at that date's midnight, which can differ from the first on a day when the clocks change.
TEST(TimeConversions, LocalTimesMatchPythonZoneinfo) {
    date_class();
    // The list mixes whole-hour and half-hour offsets, zones with and without summer time, and
    // Lord Howe, whose summer time shifts by only half an hour. Both loops pick a zone with i % 5,
    // so that expression and the length must change together.
    const char *zones[] = {"Asia/Tokyo", "America/New_York", "Australia/Lord_Howe", "Asia/Kolkata", "UTC"};
    std::mt19937_64 rng(1752);
    // Seconds from 1900-01-01 to 2100-01-01 UTC, so the range includes times before 1970, where
    // the count is negative.
    std::uniform_int_distribution<long long> secs(-2208988800LL, 4102444800LL);
    std::uniform_int_distribution<long> ns(0, 999999999);
    std::vector<std::string> lines;
    std::vector<std::pair<long long, long>> when;
    // Under collection stress this is 250 / 30 + 3 = 11 samples, still at least two for each zone.
    for (int i = 0, n = oracle_samples(250); i < n; i++) {
        // The braces fix the order of the two draws, seconds and then nanoseconds, so a given seed
        // keeps giving the same pairs.
        when.push_back({secs(rng), ns(rng)});
        lines.push_back(std::string(zones[i % 5]) + " " + std::to_string(when.back().first) + " " +
                        std::to_string(when.back().second));
    }
    std::vector<std::string> expect = oracle::python(kZoneTimes, lines);
    // Must stop the test here, because the loop below indexes expect by the position of each line.
    ASSERT_EQ(expect.size(), lines.size());
    int mismatches = 0;
    for (size_t i = 0; i < lines.size(); i++) {
        // TZ has to be set before the script makes its Time, as the local fields come from it. The
        // scope ends with each pass and restores the old value before the next zone is set.
        ZoneScope zone(zones[i % 5]);
        // The instant is built as a Rational over 10 ** 9, since a Float could not hold these
        // seconds together with nine decimals. The nanoseconds are added to negative seconds too,
        // which matches python's line, where they are printed unchanged after the whole second. A
        // failed return trip appends text to the result, so the one string comparison below
        // catches it as well.
        std::string got = kxt::script_outcome(
            "t = Time.at(Rational(" + std::to_string(when[i].first) + " * 10 ** 9 + " +
            std::to_string(when[i].second) +
            ", 10 ** 9)); dt = t.to_datetime; back = dt.to_time; "
            "[dt.strftime('%Y-%m-%dT%H:%M:%S.%N%:z'), t.to_date.to_s, t.to_date.to_time.utc_offset.to_s].join('|') + "
            "(back == t && back.utc_offset == t.utc_offset && dt.to_date == t.to_date ? '' : ' round trip lost')");
        // The outcome is the inspected string, hence the quotes added around python's line. Only
        // the first five mismatches are printed, though all are counted.
        if (got != "\"" + expect[i] + "\"" && ++mismatches <= 5)
            ADD_FAILURE() << lines[i] << ": got " << got << ", python " << expect[i];
    }
    EXPECT_EQ(mismatches, 0);
}

// Conversions keep the local calendar day: 23:00 at -09:00 on the 3rd stays the 3rd, although it
// is already the 4th in UTC. Converting a Date drops its time of day but keeps its offset, so
// 18:00 UTC seen at +09:00 becomes midnight on the 4th. Converting to the same class returns the
// object itself. Thirds of a second must come back whole, which a count of nanoseconds could not
// do.
TEST(TimeConversions, ReformLeapSecondAndLocalDays) {
    // This zone counts leap seconds, which the row on second 60 needs. With 23 of them before the
    // end of 2008, 1230768023 is 23:59:60 on 31 December; DateTime has no second 60 and gives 59.
    // The scope stays for the whole test, so every local time in it is UTC.
    ZoneScope zone("right/UTC");
    // to_date: python3's date(1500, 1, 1).toordinal() + 1721425 (Time counts
    // in the proleptic Gregorian calendar), which the Julian day count reads
    // as 1499-12-23.  to_datetime reads the same fields under the reform day,
    // as the Julian 1500-01-01: day d + (153 * 10 + 2) // 5 + 365 * 6299 +
    // 6299 // 4 - 32083 = 2268933 (the Julian day number of a Julian date).
    check({
        {"t = Time.utc(1500, 1, 1, 12); [t.to_date.jd, t.to_datetime.jd, t.to_date.to_s, t.to_datetime.to_date.to_s]",
         "[2268924, 2268933, \"1499-12-23\", \"1500-01-01\"]"},
        {"t = Time.utc(1500, 3, 1, 4, 5, 6); [t.to_datetime.to_s, t.to_datetime.to_time == t, t.to_datetime.to_time.utc.to_s]",
         "[\"1500-03-01T04:05:06+00:00\", true, \"1500-03-01 04:05:06 UTC\"]"},
        {"a = Time.utc(1582, 10, 4, 23, 59, 59).to_datetime; b = Time.utc(1582, 10, 15).to_datetime; [a.to_s, a.jd, b.to_s, b.jd]",
         "[\"1582-10-04T23:59:59+00:00\", 2299160, \"1582-10-15T00:00:00+00:00\", 2299161]"},
        {"t = Time.at(1230768023); [t.sec, t.to_datetime.sec, t.to_datetime.to_s]",
         "[60, 59, \"2008-12-31T23:59:59+00:00\"]"},
        {"DateTime.new(2001, 2, 3, 4, 5, 6, '+09:00').to_date.to_s", "\"2001-02-03\""},
        {"DateTime.new(2001, 2, 3, 23, 0, 0, '-09:00').to_date.to_s", "\"2001-02-03\""},
        {"d = Date.new(2001, 2, 3); [d.to_date.equal?(d), d.to_datetime.class, d.to_datetime.to_s]",
         "[true, DateTime, \"2001-02-03T00:00:00+00:00\"]"},
        {"d = (Date.new(2001, 2, 3) + 0.75).send(:new_offset, '+09:00').to_datetime; [d.to_s, d.to_date.to_s]",
         "[\"2001-02-04T00:00:00+09:00\", \"2001-02-04\"]"},
        {"d = DateTime.new(2001, 2, 3); d.to_datetime.equal?(d)", "true"},
        {"t = DateTime.new(2001, 2, 3, 4, 5, Rational(61, 10), '+09:00').to_time; [t.utc.to_s, t.subsec]",
         "[\"2001-02-02 19:05:06 UTC\", (1/10)]"},
        {"Time.utc(2001, 2, 3, 4, 5, 6).to_time.utc_offset", "0"},
        // A Rational second round trips whole both ways.
        {"t = Time.at(Rational(10 ** 18 + 1, 3 * 10 ** 9)).utc; d = t.to_datetime; "
         "[d.sec_fraction, d.to_time == t, d.to_time.to_r == t.to_r]",
         "[(1000000001/3000000000), true, true]"},
        {"d = DateTime.new(2001, 2, 3, 4, 5, Rational(7, 3), '+09:00'); t = d.to_time; "
         "[t.subsec, t.to_datetime == d, t.to_datetime.sec_fraction]",
         "[(1/3), true, (1/3)]"},
    });
}

}  // namespace
}  // namespace calendrum_test

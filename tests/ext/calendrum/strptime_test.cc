// strptime: python3's time.strptime over a table of formats and texts where
// the two agree, round trips through strftime for every conversion, and the
// reads that end at the text's length.
#include <random>

#include "calendrum_test_support.h"
#include "python_oracle.h"

namespace calendrum_test {
namespace {

// Each line "format<TAB>text<TAB>keys": the struct_time fields named by keys.
constexpr const char *kPythonFields = R"(
import sys, time
for line in open(sys.argv[1]):
    fmt, text, keys = line.rstrip('\n').split('\t')
    t = time.strptime(text, fmt)
    v = {'year': t.tm_year, 'mon': t.tm_mon, 'mday': t.tm_mday, 'hour': t.tm_hour, 'min': t.tm_min,
         'sec': t.tm_sec, 'wday': (t.tm_wday + 1) % 7, 'yday': t.tm_yday}
    print(' '.join('%s=%d' % (k, v[k]) for k in keys.split()))
)";

// Python's struct_time fills in defaults for whatever a format does not name, so the keys the
// engine set are sent along and only those fields are compared. For "1900 060" Python also works
// out 1 March, but just year and yday are printed.
TEST(Strptime, FieldsAgreeWithPython) {
    date_class();
    // Both strings go into single-quoted script literals and a tab-separated line, so neither may
    // contain a quote, tab or newline.
    struct Case {
        const char *format, *text;
    };
    // The pairs include the turning points of the rules: %y reads 69 as 1969 but 68 as 2068, 12:00
    // am is hour 0 while 12:30 pm stays 12, and second 60 is accepted. Sunday is 0 for %w but 6 in
    // Python's tm_wday, which the script maps back with (6 + 1) % 7 = 0.
    const Case cases[] = {
        {"%Y-%m-%d", "2001-02-03"}, {"%y-%m-%d", "01-02-03"}, {"%y-%m-%d", "99-02-03"},
        {"%y-%m-%d", "69-12-31"}, {"%y-%m-%d", "68-01-01"}, {"%Y%m%d", "20010203"},
        {"%d %B %Y", "3 February 2001"}, {"%d %b %Y", "03 feb 2001"}, {"%A %d %B", "saturday 3 February"},
        {"%a", "Sat"}, {"%I:%M %p", "10:20 PM"}, {"%I:%M %p", "12:00 am"}, {"%I:%M %p", "12:30 pm"},
        {"%H:%M:%S", "23:59:60"}, {"%j %Y", "366 2000"}, {"%d", "7"}, {"%m/%d/%y", "12/25/99"},
        {"%H:%M", "4:05"}, {"%c", "Sat Feb  3 04:05:06 2001"},
        {"%x %X", "02/03/01 04:05:06"}, {"%B %d, %Y %H:%M", "July 4, 1976 12:01"},
        {"%Y-%m-%dT%H:%M:%S", "1999-08-28T02:55:50"}, {"%d.%m.%Y", "31.12.1999"}, {"%w %Y", "0 2001"},
        {"%Y %j", "1900 060"}, {"%H%M%S", "235959"}, {"%y%m%d", "010203"}, {"%b %d %Y", "Dec 31 9999"},
    };
    std::vector<std::string> lines, got;
    for (const Case &c : cases) {
        VALUE h = kxt::eval(std::string("Date._strptime('") + c.text + "', '" + c.format + "')");
        // A failed parse returns nil, which has no keys, so the test has to stop before the next
        // script calls keys on it.
        ASSERT_FALSE(NIL_P(h)) << c.format << " " << c.text;
        // The intersection keeps the order of the hash's own keys and drops those Python has no
        // field for. With "%d %B %Y" the result is "mday mon year".
        std::string keys = kxt::text(kxt::eval(
            std::string("(Date._strptime('") + c.text + "', '" + c.format +
            "').keys & [:year, :mon, :mday, :hour, :min, :sec, :wday, :yday]).join(' ')"));
        // The hash is walked in its own order, the same order as in keys, and Python prints in the
        // order of keys. That is why neither side sorts.
        got.push_back(kxt::text(kxt::eval(std::string("h = Date._strptime('") + c.text + "', '" + c.format +
                                          "'); h.keys.select { |k| '" + keys +
                                          "'.split(' ').include?(k.to_s) }.map { |k| \"#{k}=#{h[k]}\" }.join(' ')")));
        lines.push_back(std::string(c.format) + "\t" + c.text + "\t" + keys);
    }
    std::vector<std::string> expect = oracle::python(kPythonFields, lines);
    ASSERT_EQ(expect.size(), lines.size());
    for (size_t i = 0; i < lines.size(); i++) EXPECT_EQ(got[i], expect[i]) << lines[i];
}

// Each conversion read back from what strftime wrote, over random instants.
TEST(Strptime, RoundTripsEveryConversion) {
    date_class();
    // The script expects d to be defined in front of it. Each entry pairs a format with the fields
    // it must give back; a format is listed as bad when the parse fails, a field differs or text
    // is left over, while extra fields are ignored. For %s, 4881175/2 is the astronomical Julian
    // day of the 1970 epoch, 2440587.5. %L keeps three digits of the fraction, so its expected
    // value comes from the formatted text and not from the full sec_fraction.
    const std::string checks = R"(
bad = []
[["%Y", {year: d.year}], ["%C %y", {year: d.year}], ["%m", {mon: d.mon}], ["%d", {mday: d.mday}],
 ["%e", {mday: d.mday}], ["%j", {yday: d.yday}], ["%H", {hour: d.hour}], ["%k", {hour: d.hour}],
 ["%I %p", {hour: d.hour}], ["%l %P", {hour: d.hour}], ["%M", {min: d.min}], ["%S", {sec: d.sec}],
 ["%a", {wday: d.wday}], ["%A", {wday: d.wday}], ["%b", {mon: d.mon}], ["%B", {mon: d.mon}],
 ["%h", {mon: d.mon}], ["%u", {cwday: d.cwday}], ["%w", {wday: d.wday}], ["%U", {wnum0: d.strftime("%U").to_i}],
 ["%W", {wnum1: d.strftime("%W").to_i}], ["%V", {cweek: d.cweek}], ["%G", {cwyear: d.cwyear}],
 ["%s", {seconds: ((d.ajd - Rational(4881175, 2)) * 86400).floor}], ["%Q", {seconds: Rational(d.strftime("%Q").to_i, 1000)}],
 ["%L", {sec_fraction: Rational(d.strftime("%L").to_i, 1000)}],
 ["%N", {sec_fraction: Rational(d.strftime("%N").to_i, 10 ** 9)}],
 ["%z", {offset: (d.offset * 86400).to_i}], ["%:z", {offset: (d.offset * 86400).to_i}],
 ["%::z", {offset: (d.offset * 86400).to_i}], ["%F", {year: d.year, mon: d.mon, mday: d.mday}],
 ["%T", {hour: d.hour, min: d.min, sec: d.sec}], ["%X", {hour: d.hour, min: d.min, sec: d.sec}],
 ["%R", {hour: d.hour, min: d.min}], ["%r", {hour: d.hour, min: d.min, sec: d.sec}],
 ["%c", {wday: d.wday, mon: d.mon, mday: d.mday, hour: d.hour, min: d.min, sec: d.sec, year: d.year}],
 ["%v", {mday: d.mday, mon: d.mon, year: d.year}], ["%+", {year: d.year, offset: (d.offset * 86400).to_i}],
 ["%Y%m%d%H%M%S", {year: d.year, mon: d.mon, mday: d.mday, hour: d.hour, min: d.min, sec: d.sec}],
 ["%G-W%V-%u", {cwyear: d.cwyear, cweek: d.cweek, cwday: d.cwday}],
 ["%FT%T.%N%:z", {year: d.year, sec: d.sec, sec_fraction: d.sec_fraction}]].each { |c, e|
  h = Date._strptime(d.strftime(c), c)
  bad << c unless h && e.all? { |k, v| h[k] == v } && !h.key?(:leftover)
}
bad.join(" ")
)";
    std::mt19937_64 rng(2001);
    // The bounds are the first second of year 1000 and the last of 9999, Gregorian and in UTC.
    // Years of four digits matter to %Y%m%d%H%M%S, where no separator marks the end of the year.
    std::uniform_int_distribution<long long> secs(-30610224000LL, 253402300799LL);
    std::uniform_int_distribution<long> ns(0, 999999999);
    // Whole minutes only, because %z and %:z write no seconds and could not give back a finer
    // offset.
    const int offsets[] = {0, 32400, -18000, 19800, -34200, 50400};
    int samples = oracle_samples(60);
    for (int i = 0; i < samples; i++) {
        long long s = secs(rng);
        // The 6 is the length of offsets and has to change with it.
        int of = offsets[i % 6];
        // Adding to a DateTime counts in days, so the instant is given as exact nanoseconds over
        // the nanoseconds in a day: 43200 seconds come to 1/2. new_offset then shifts the local
        // fields without moving the instant. The closing newline separates this assignment from
        // the checks appended to it.
        std::string d = "d = (DateTime.new(1970, 1, 1, 0, 0, 0, 0) + Rational(" + std::to_string(s) +
                        " * 10 ** 9 + " + std::to_string(ns(rng)) + ", 86400 * 10 ** 9)).new_offset(Rational(" +
                        std::to_string(of) + ", 86400))\n";
        std::string bad = kxt::text(kxt::eval(d + checks));
        // The failing formats appear as the actual value, and d is printed so that the instant can
        // be evaluated again by hand.
        EXPECT_EQ(bad, "") << d;
    }
}

TEST(Strptime, EngineEdges) {
    // %Y takes all the digits of 123456 when a dash follows. %C and %y combine in either order, 19
    // and 01 giving 1901. An unknown conversion such as %q or %Eq matches its own characters, but
    // %Ex is read as %x, so the text "%Ex" fails. %Q counts milliseconds, making -1500 equal to
    // -3/2 seconds. Unread text is returned under :leftover, whereas a conversion that finds no
    // valid value makes the whole result nil.
    check({
        {"Date._strptime('123456-01-01', '%Y-%m-%d')", "{:year=>123456, :mon=>1, :mday=>1}"},
        {"Date._strptime('32', '%d')", "nil"},
        {"Date._strptime('1000000000', '%s')", "{:seconds=>1000000000}"},
        {"Date._strptime('-1500', '%Q')", "{:seconds=>(-3/2)}"},
        {"Date._strptime('.5', '.%N')", "{:sec_fraction=>(1/2)}"},
        {"Date._strptime('+09:00', '%z')", "{:zone=>\"+09:00\", :offset=>32400}"},
        {"Date._strptime('2001-02-03 junk', '%Y-%m-%d')",
         "{:year=>2001, :mon=>2, :mday=>3, :leftover=>\" junk\"}"},
        {"Date._strptime('%q', '%q')", "{}"},
        {"Date._strptime('abc', '%Y')", "nil"},
        {"Date._strptime('abc', '')", "{:leftover=>\"abc\"}"},
        {"Date._strptime('%Ex', '%Ex')", "nil"},
        {"Date._strptime('%Eq', '%Eq')", "{}"},
        {"Date._strptime('2001', '%EY')", "{:year=>2001}"},
        {"Date._strptime('+9', '%:y')", "nil"},
        {"Date._strptime('19 01', '%C %y')", "{:year=>1901}"}, {"Date._strptime('01 20', '%y %C')", "{:year=>2001}"},
        {"Date._strptime('99 W05', '%g W%V')", "{:cwyear=>1999, :cweek=>5}"},
        {"Date._strptime('12345678901234567890', '%s')", "{:seconds=>12345678901234567890}"},
        {"Date._strptime('2001-02-03', '%Y-%m-%d%')", "nil"},
        {"Date._strptime('%', '%')", "{}"},
        {"Date._strptime('x', '%')", "nil"},
        // The text ends at its length: a NUL is a byte like another.
        {"Date._strptime(\"2001\\0-02\", '%Y')", "{:year=>2001, :leftover=>\"\\u0000-02\"}"},
        {"Date._strptime(\"2001\\0\", '%Y%n')", "{:year=>2001, :leftover=>\"\\u0000\"}"},
        {"Date._strptime(\"EST\\0x\", '%Z')", "{:zone=>\"EST\", :offset=>-18000, :leftover=>\"\\u0000x\"}"},
        {"Date._strptime('20', '%Y%m')", "nil"},
        {"Date._strptime('2001-02-03', 'x' * 0 + '%F', 1)", "ArgumentError: wrong number of arguments (3 for 1..2)"},
        {"Date._strptime('2001'.encode('UTF-16LE'))", "ArgumentError: string should have ASCII compatible encoding"},
        {"Date._strptime('2001', '%Y'.encode('UTF-16LE'))", "ArgumentError: format should have ASCII compatible encoding"},
        {"DateTime._strptime('2001-02-03T04:05:06+07:00')",
         "{:year=>2001, :mon=>2, :mday=>3, :hour=>4, :min=>5, :sec=>6, :zone=>\"+07:00\", :offset=>25200}"},
    });
}

}  // namespace
}  // namespace calendrum_test

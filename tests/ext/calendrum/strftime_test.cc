// strftime and the fixed formats: GNU date and glibc (through python3)
// over random instants and offsets, python3's isoformat and email.utils
// for the fixed formats, and the engine's own edges.
#include <random>

#include "calendrum_test_support.h"
#include "python_oracle.h"

namespace calendrum_test {
namespace {

struct Instant {
    long long secs;  // since 1970-01-01T00:00:00 UTC
    long ns;
    int offset;  // seconds east
};

// Years 1000 to 9999 (glibc and GNU date's composites leave shorter years
// unpadded), offsets with and without minutes and seconds.
std::vector<Instant> random_instants(unsigned seed, int count, long ns_step = 1) {
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<long long> secs(-30610224000LL + 86400, 253402300799LL - 86400);
    std::uniform_int_distribution<long> ns(0, 999999999);
    const int offsets[] = {0, 32400, -18000, 19800, -1800, 50400, -43200, 20700, 3600, 20730};
    // A nanosecond before the epoch is the last of 1969.
    std::vector<Instant> out = {{0, 0, 0}, {1000000000, 0, 0}, {-1, 999999999, 32400}};
    while ((int)out.size() < count) {
        long n = ns(rng) / ns_step * ns_step;
        out.push_back({secs(rng), n, offsets[out.size() % std::size(offsets)]});
    }
    return out;
}

std::string datetime_at(const Instant &t) {
    return "(DateTime.new(1970, 1, 1, 0, 0, 0, 0, Date::GREGORIAN) + Rational(" + std::to_string(t.secs) +
           " * 10 ** 9 + " + std::to_string(t.ns) + ", 86400 * 10 ** 9)).new_offset(Rational(" +
           std::to_string(t.offset) + ", 86400))";
}

std::string instant_line(const Instant &t) {
    return std::to_string(t.secs) + " " + std::to_string(t.ns) + " " + std::to_string(t.offset);
}

// The directives GNU date shares with the engine, with flags and widths
// (GNU date drops the hour's zero of %-z and %_z below one hour, and pads
// %5% and %-10z its own way).
constexpr const char *kSharedFormat =
    "%Y|%C|%y|%G|%g|%m|%d|%e|%j|%H|%k|%I|%l|%M|%S|%p|%#p|%^p|%P|%a|%A|%b|%B|%h|%^a|%^B|%#b|%#A|%u|%w|%U|%W|%V|"
    "%s|%z|%:z|%::z|%:::z|%10z|%N|%3N|%6N|%12N|%-m|%_m|%05d|%-5d|%-j|%_5d|%010Y|%10A|"
    "%-10A|%_3H|%Ey|%EY|%Oy|%OH|%Om|%c|%^c|%x|%X|%D|%F|%T|%R|%r|%n|%t|%%";

// python3 reads "SECS NS OFFSET" lines and prints GNU date's expansion of the
// format (in a file beside the data) for that instant under a zone of that fixed offset.
constexpr const char *kGnuDate = R"(
import sys, os, subprocess
fmt = open(sys.argv[1] + '.fmt').read()
for line in open(sys.argv[1]):
    secs, ns, off = map(int, line.split())
    total = secs * 10**9 + ns
    sign = '-' if total < 0 else ''
    a = abs(total)
    when = '@%s%d.%09d' % (sign, a // 10**9, a % 10**9)
    o = abs(off)
    tz = 'XXX%s%02d:%02d:%02d' % ('-' if off >= 0 else '+', o // 3600, o % 3600 // 60, o % 60)
    out = subprocess.run(['date', '-d', when, '+' + fmt], env=dict(os.environ, TZ=tz, LC_ALL='C'),
                         capture_output=True, text=True).stdout
    print(out[:-1].replace('\n', '\\n').replace('\t', '\\t'))
)";

std::string escaped(std::string s) {
    std::string out;
    for (char c : s) out += c == '\n' ? "\\n" : c == '\t' ? "\\t" : std::string(1, c);
    return out;
}

TEST(Strftime, SharedDirectivesMatchGnuDate) {
    date_class();
    std::vector<Instant> instants = random_instants(2001, oracle_samples(150));
    std::vector<std::string> lines;
    for (const Instant &t : instants) lines.push_back(instant_line(t));
    // The format travels in a file beside the data, removed afterwards.
    std::string prelude = std::string("import sys\nopen(sys.argv[1] + '.fmt', 'w').write('") + kSharedFormat + "')\n";
    std::vector<std::string> expect =
        oracle::python(prelude + kGnuDate + "import os\nos.remove(sys.argv[1] + '.fmt')\n", lines);
    ASSERT_EQ(expect.size(), instants.size());
    int mismatches = 0;
    for (size_t i = 0; i < instants.size(); i++) {
        std::string got = kxt::text(kxt::eval(datetime_at(instants[i]) + ".strftime('" + kSharedFormat + "')"));
        got = escaped(got);
        if (got != expect[i] && ++mismatches <= 5)
            ADD_FAILURE() << lines[i] << "\n got: " << got << "\ndate: " << expect[i];
    }
    EXPECT_EQ(mismatches, 0);
}

// The padding flags on text, composites and single characters: "_" pads
// with blanks and "0" with zeros, the flag itself never written (GNU date
// hands the flag of %D on to its year, so %D is left out).
constexpr const char *kPaddedTextFormat =
    "%_12B|%_10A|%_10a|%_6b|%_6h|%_5p|%_5P|%^_10a|%012B|%010A|%_12T|%_12X|%_30c|%_12x|%_12F|%_8R|%_14r|"
    "%012T|%_3t|%_3n|%03t";

TEST(Strftime, PaddingFlagsOnTextMatchGnuDate) {
    date_class();
    std::vector<Instant> instants = random_instants(1108, oracle_samples(40));
    std::vector<std::string> lines;
    for (const Instant &t : instants) lines.push_back(instant_line(t));
    std::string prelude = std::string("import sys\nopen(sys.argv[1] + '.fmt', 'w').write('") + kPaddedTextFormat + "')\n";
    std::vector<std::string> expect =
        oracle::python(prelude + kGnuDate + "import os\nos.remove(sys.argv[1] + '.fmt')\n", lines);
    ASSERT_EQ(expect.size(), instants.size());
    int mismatches = 0;
    for (size_t i = 0; i < instants.size(); i++) {
        std::string got = escaped(kxt::text(kxt::eval(datetime_at(instants[i]) + ".strftime('" + kPaddedTextFormat + "')")));
        if (got != expect[i] && ++mismatches <= 5)
            ADD_FAILURE() << lines[i] << "\n got: " << got << "\ndate: " << expect[i];
    }
    EXPECT_EQ(mismatches, 0);
}

// glibc's strftime through python3 for the directives it knows without a
// zone, on Dates and DateTimes at offset 0.
constexpr const char *kGlibc = R"(
import sys, time, datetime
FMT = '%Y %m %d %e %j %H %I %M %S %p %a %A %b %B %u %w %U %W %V %G %g %y %C %c %x %X %D %F %T %R %r %k %l'
for line in open(sys.argv[1]):
    secs, ns, off = map(int, line.split())
    t = datetime.datetime(1970, 1, 1) + datetime.timedelta(seconds=secs, microseconds=ns // 1000)
    print(time.strftime(FMT, t.timetuple()))
)";

TEST(Strftime, ZonelessDirectivesMatchGlibc) {
    date_class();
    std::vector<Instant> instants;
    std::vector<std::string> lines;
    for (Instant t : random_instants(1582, oracle_samples(300), 1000)) {
        t.offset = 0;
        instants.push_back(t);
        lines.push_back(instant_line(t));
    }
    std::vector<std::string> expect = oracle::python(kGlibc, lines);
    ASSERT_EQ(expect.size(), instants.size());
    const std::string fmt =
        "%Y %m %d %e %j %H %I %M %S %p %a %A %b %B %u %w %U %W %V %G %g %y %C %c %x %X %D %F %T %R %r %k %l";
    int mismatches = 0;
    for (size_t i = 0; i < instants.size(); i++) {
        std::string got = kxt::text(kxt::eval(datetime_at(instants[i]) + ".strftime('" + fmt + "')"));
        std::string day = kxt::text(kxt::eval(datetime_at(instants[i]) + ".to_date.strftime('%Y %j %U %W %V %G')"));
        std::string want_day = kxt::text(kxt::eval(datetime_at(instants[i]) + ".strftime('%Y %j %U %W %V %G')"));
        if ((got != expect[i] || day != want_day) && ++mismatches <= 5)
            ADD_FAILURE() << lines[i] << "\n  got: " << got << " / " << day << "\nglibc: " << expect[i];
    }
    EXPECT_EQ(mismatches, 0);
}

// python3 prints isoformat at 0, 3 and 6 digits, the HTTP date, the
// RFC 2822 form and asctime of each instant (given in whole microseconds).
constexpr const char *kFixedFormats = R"(
import sys, datetime, email.utils, time
for line in open(sys.argv[1]):
    secs, ns, off = map(int, line.split())
    tz = datetime.timezone(datetime.timedelta(seconds=off))
    t = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc) + datetime.timedelta(seconds=secs,
                                                                                      microseconds=ns // 1000)
    local = t.astimezone(tz)
    z = local.strftime('%z')
    print('|'.join([local.isoformat(timespec='seconds'), local.isoformat(timespec='milliseconds'),
                    local.isoformat(timespec='microseconds'), email.utils.format_datetime(t, usegmt=True),
                    local.strftime('%a, ') + str(local.day) + local.strftime(' %b %Y %H:%M:%S ') + z,
                    time.asctime(local.timetuple()), local.date().isoformat()]))
)";

TEST(Strftime, FixedFormatsMatchPythonIsoformatAndEmailUtils) {
    date_class();
    // Whole microseconds, offsets in whole minutes (python prints an
    // offset's seconds, %:z does not).
    std::vector<Instant> instants;
    for (Instant t : random_instants(1989, oracle_samples(300)))
        if (t.offset % 60 == 0) instants.push_back({t.secs, t.ns - t.ns % 1000, t.offset});
    std::vector<std::string> lines;
    for (const Instant &t : instants) lines.push_back(instant_line(t));
    std::vector<std::string> expect = oracle::python(kFixedFormats, lines);
    ASSERT_EQ(expect.size(), instants.size());
    int mismatches = 0;
    for (size_t i = 0; i < instants.size(); i++) {
        // Millisecond digits round in iso8601(3), so the instant is first
        // cut to whole milliseconds for that one.
        Instant ms = instants[i];
        ms.ns -= ms.ns % 1000000;
        std::string d = datetime_at(instants[i]);
        std::string got = kxt::text(kxt::eval(
            "d = " + d + "; m = " + datetime_at(ms) + "; [d.iso8601, m.xmlschema(3), d.rfc3339(6), d.httpdate, "
            "d.rfc2822, d.asctime, d.to_date.iso8601].join('|')"));
        if (got != expect[i] && ++mismatches <= 5)
            ADD_FAILURE() << lines[i] << "\n   got: " << got << "\npython: " << expect[i];
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Strftime, EdgesOfTheEngine) {
    check({
        {"Date.new(-1, 1, 1).strftime('%Y')", "\"-0001\""},
        {"Date.new(12345, 1, 1).strftime('%Y')", "\"12345\""},
        {"Date.new(10 ** 20, 1, 1).strftime('%Y %C %y|%-25Y|%025Y')",
         "\"100000000000000000000 1000000000000000000 00|100000000000000000000|0000100000000000000000000\""},
        {"Date.new(-10 ** 20 - 1, 1, 1).strftime('%Y %C %y')", "\"-100000000000000000001 -1000000000000000001 99\""},
        {"Date.new(-1, 1, 1).strftime('%C %y %G %g')", "\"-1 99 -0001 99\""},
        {"d = Date.new(2001, 2, 3); [d.strftime('%C%y'), (d >> -12 * 100).strftime('%C%y')]",
         "[\"2001\", \"1901\"]"},
        {"d = DateTime.new(2001, 2, 3, 4, 5, Rational(9999, 10000)); [d.strftime('%L %N %3N'), d.iso8601(3)]",
         "[\"999 999900000 999\", \"2001-02-03T04:05:00.1000+00:00\"]"},
        {"DateTime.new(2001, 2, 3, 4, 5, Rational(123456789, 10 ** 9)).strftime('%N|%3N|%12N|%20N|%1N')",
         "\"123456789|123|123456789000|12345678900000000000|1\""},
        {"DateTime.new(2001, 9, 9, 1, 46, 40).strftime('%s %Q')", "\"1000000000 1000000000000\""},
        {"(Date.new(2001, 2, 3) + Rational(1, 86400 * 10 ** 9 * 3)).strftime('%Q %N')", "\"981158400000 000000000\""},
        {"DateTime.new(2001, 2, 3, 0, 0, 0, '-00:30').strftime('%z %:z %-z')", "\"-0030 -00:30 -030\""},
        {"DateTime.new(2001, 2, 3, 0, 0, 0, '+05:30').strftime('%::z %:::z')", "\"+05:30:00 +05:30\""},
        {"DateTime.new(2001, 2, 3, 0, 0, 0, '+09:00').strftime('%z|%:z|%::z|%:::z|%-z|%_10z|%10z|%::::z')",
         "\"+0900|+09:00|+09:00:00|+09|+900|      +900|+000000900|%::::z\""},
        {"s = DateTime.new(2001, 2, 3, 0, 0, 0, '-05:30').strftime('%500z|%_500:z|%500::z'); "
         "[s.size, s[490, 20], s[-12..-1]]",
         "[1502, \"0000000530|         \", \"000005:30:00\"]"},
        {"Date.new(2001, 2, 3).strftime('%Ey|%Ez|%Oq|%5-d|%:x|%-|%')", "\"01|%Ez|%Oq|%5-d|%:x|%-|%\""},
        {"[Date.new(2001, 2, 3).strftime('%Z'), DateTime.new(2001, 2, 3, 0, 0, 0, '+09:00').strftime('%Z|%#Z|%^10Z')]",
         "[\"+00:00\", \"+09:00|+09:00|    +09:00\"]"},
        {"DateTime.new(2001, 2, 3, 12).strftime('%p %P %#p %^P %#P %I %l')", "\"PM pm pm PM PM 12 12\""},
        // GNU date reads a padded %% its own way: these follow the engine's rule.
        {"DateTime.new(2042, 6, 25).strftime('%_4%|%04%|%4%|%-4%|%_1%')", "\"   %|000%|   %|%|%\""},
        {"DateTime.new(2001, 2, 3, 0).strftime('%p %I|%v|%+|%^v')",
         "\"AM 12| 3-Feb-2001|Sat Feb  3 00:00:00 +00:00 2001| 3-FEB-2001\""},
        {"Date.new(2001, 2, 3).strftime(\"%d\\0%m\\0\\0%Y\")", "\"03\\u000002\\u0000\\u00002001\""},
        {"s = Date.new(2001, 2, 3).strftime(''); [s, s.encoding]", "[\"\", #<Encoding:UTF-8>]"},
        {"[Date.new(2001, 2, 3).strftime('%5000Y').size, Date.new(2001, 2, 3).strftime('%5000Y')[-4..-1]]",
         "[5000, \"2001\"]"},
        {"Date.new(2001, 2, 3).strftime('%100000Y')", "Errno::ERANGE: Numerical result out of range - %100000Y"},
        {"Date.new(2001, 2, 3).strftime('x%99999999999999999999Y')",
         "Errno::ERANGE: Numerical result out of range - x%99999999999999999999Y"},
        {"Date.new(2001, 2, 3).strftime('%999999999N')", "Errno::ERANGE: Numerical result out of range - %999999999N"},
        {"Date.new(2001, 2, 3).strftime('%Y'.encode('UTF-16LE'))",
         "ArgumentError: format should have ASCII compatible encoding"},
        {"[Date.new(2001, 2, 3).to_s.encoding, Date.new(2001, 2, 3).strftime('%Y'.force_encoding('ASCII-8BIT')).encoding]",
         "[#<Encoding:US-ASCII>, #<Encoding:ASCII-8BIT>]"},
        {"DateTime.new(2001, 2, 3, 4, 5, 6, '+09:00').httpdate", "\"Fri, 02 Feb 2001 19:05:06 GMT\""},
    });
}

TEST(Strftime, JapaneseErasAtTheirBoundaries) {
    check({
        {"Date.new(1872, 12, 31).jisx0301", "\"1872-12-31\""},
        {"Date.new(1873, 1, 1).jisx0301", "\"M06.01.01\""},
        {"Date.new(1912, 7, 29).jisx0301", "\"M45.07.29\""},
        {"Date.new(1912, 7, 30).jisx0301", "\"T01.07.30\""},
        {"Date.new(1926, 12, 24).jisx0301", "\"T15.12.24\""},
        {"Date.new(1926, 12, 25).jisx0301", "\"S01.12.25\""},
        {"Date.new(1989, 1, 7).jisx0301", "\"S64.01.07\""},
        {"Date.new(1989, 1, 8).jisx0301", "\"H01.01.08\""},
        {"Date.new(2019, 4, 30).jisx0301", "\"H31.04.30\""},
        {"Date.new(2019, 5, 1).jisx0301", "\"R01.05.01\""},
        {"Date.new(2026, 12, 27).jisx0301", "\"R08.12.27\""},
        {"DateTime.new(2019, 4, 30, 20, 0, 0, '-09:00').jisx0301(2)", "\"H31.04.30T20:00:00.00-09:00\""},
        {"DateTime.new(2019, 4, 30, 15, 0, 0).new_offset('+09:00').jisx0301", "\"R01.05.01T00:00:00+09:00\""},
    });
}

}  // namespace
}  // namespace calendrum_test

// Fragment hashes made into dates with a fixed today, the constructing
// class methods and their defaults, and the zone table against zoneinfo.
#include <sstream>

#include "calendrum_test_support.h"
#include "python_oracle.h"

namespace calendrum_test {
namespace {

// Today is Saturday 2001-02-03 for every case, in a process of its own.
TEST(FragCompletion, FixedToday) {
    // One row pairs an expression with the single line its evaluation must print. An expected
    // error is written as class, colon and message, the form in which the script below prints a
    // rescued exception, so results and failures are compared in the same way.
    struct Case {
        const char *code, *expect;
    };
    // Larger units missing from the text come from today, and smaller ones take their first value:
    // '15 10' keeps February 2001 and gives the 15th, while month '7' gives July 1. A weekday
    // picks a day of the week holding today, so 'Mon 10' goes back from Saturday to January 29.
    // Week 05 of 2001 starts on January 29 under %W, as January 1 was a Monday, but on February 4
    // under %U, which counts from the first Sunday, January 7. Epoch seconds round down: -86401 is
    // one second before December 31 1969 begins, hence the 30th.
    const Case cases[] = {
        {"Date.strptime('15 10', '%d %H')", "2001-02-15"},
        {"Date.strptime('Mon 10', '%a %H')", "2001-01-29"},
        {"Date.strptime('Sat', '%a')", "2001-02-03"},
        {"Date.strptime('Mon 10:00:00', '%a %T')", "ArgumentError: invalid date"},
        {"Date.strptime('2001 05', '%Y %W')", "2001-01-29"},
        {"Date.strptime('2001 05', '%Y %U')", "2001-02-04"},
        {"Date.strptime('2001 05 3', '%Y %U %u')", "2001-02-07"},
        {"Date.strptime('100', '%j')", "2001-04-10"},
        {"Date.strptime('7', '%m')", "2001-07-01"},
        {"Date.strptime('1999', '%Y')", "1999-01-01"},
        {"Date.strptime('10', '%V')", "2001-03-05"},
        {"Date.strptime('3', '%u')", "2001-01-31"},
        {"Date.strptime('2004 53 7', '%G %V %u')", "2005-01-02"},
        {"Date.parse('10:20')", "ArgumentError: invalid date"},
        {"DateTime.parse('10:20')", "2001-02-03T10:20:00+00:00"},
        {"DateTime.parse('Feb 10')", "2001-02-10T00:00:00+00:00"},
        {"DateTime.strptime('23:59:60', '%T')", "2001-02-03T23:59:59+00:00"},
        {"DateTime.parse('23:59:61')", "2001-02-03T23:59:59+00:00"},
        {"DateTime.strptime('2001-02-03 23:59:60', '%F %T')", "2001-02-03T23:59:59+00:00"},
        {"DateTime.parse('2001-02-03 23:59:61')", "ArgumentError: invalid date"},
        {"DateTime.parse('2001-02-03 24:00:00')", "2001-02-04T00:00:00+00:00"},
        {"DateTime.parse('2001-02-03 24:00:01')", "ArgumentError: invalid date"},
        {"DateTime.strptime('1000000000', '%s')", "2001-09-09T01:46:40+00:00"},
        {"DateTime.strptime('1000000000 +0900', '%s %z')", "2001-09-09T01:46:40+00:00"},
        {"DateTime.strptime('-1', '%s')", "1969-12-31T23:59:59+00:00"},
        {"DateTime.strptime('-1500', '%Q').sec_fraction", "1/2"},
        {"Date.strptime('-86401', '%s')", "1969-12-30"},
        {"Date.strptime('2001-02-29', '%F')", "ArgumentError: invalid date"},
        {"Date.strptime('x', '%Y')", "ArgumentError: invalid date"},
        {"Date.strptime('2001-02-03xyz', '%Y-%m-%d')", "2001-02-03"},
        {"Date.strptime", "-4712-01-01"},
        {"DateTime.strptime", "-4712-01-01T00:00:00+00:00"},
        {"Date.parse", "-4712-01-01"},
        {"DateTime.parse", "-4712-01-01T00:00:00+00:00"},
        {"Date.iso8601('x')", "ArgumentError: invalid date"},
        {"Date.iso8601", "-4712-01-01"},
        {"Date.rfc3339", "-4712-01-01"},
        {"Date.rfc2822", "-4712-01-01"},
        {"Date.rfc822", "-4712-01-01"},
        {"Date.httpdate", "-4712-01-01"},
        {"Date.jisx0301", "-4712-01-01"},
        {"Date.xmlschema", "-4712-01-01"},
        {"DateTime.rfc2822", "-4712-01-01T00:00:00+00:00"},
        {"DateTime.httpdate", "-4712-01-01T00:00:00+00:00"},
        {"DateTime.jisx0301", "-4712-01-01T00:00:00+00:00"},
        {"DateTime.iso8601('2001-02-03T04:05:06.5+07:00').sec_fraction", "1/2"},
        {"DateTime.rfc3339('2001-02-03T04:05:06+07:00')", "2001-02-03T04:05:06+07:00"},
        {"DateTime.xmlschema('2001-02-03T04:05:06-05:00')", "2001-02-03T04:05:06-05:00"},
        {"DateTime.rfc2822('Sat, 3 Feb 2001 04:05:06 EST')", "2001-02-03T04:05:06-05:00"},
        {"DateTime.httpdate('Sat, 03 Feb 2001 04:05:06 GMT')", "2001-02-03T04:05:06+00:00"},
        {"DateTime.jisx0301('H13.02.03T04:05:06+07:00')", "2001-02-03T04:05:06+07:00"},
        {"Date.jisx0301('R02.02.03')", "2020-02-03"},
        {"Date.parse('H13.02.03')", "2001-02-03"},
        {"Date.parse('Sat Aug 28 02:55:50 +09:00 1999')", "1999-08-28"},
        {"DateTime.parse('Sat Aug 28 02:55:50 +09:00 1999')", "1999-08-28T02:55:50+09:00"},
        {"DateTime.parse('2001-02-03T04:05:06 +25:00').offset", "0/1"},
        {"DateTime.parse('2001-02-03T04:05:06 +5.5').offset", "11/48"},
        {"Date.parse('2001-99999999999-01')", "RangeError: integer 99999999999 too big to convert to `int'"},
        {"Date.parse('Jan 1 100 BC').year", "-99"},
        {"Date.parse('2001-02-03', true, Date::GREGORIAN).start", "-Infinity"},
        {"Date.parse('2001-02-03', true, 100).start", "2299161.0"},
        {"Date.parse('2001-02-03'.encode('UTF-16LE'))", "ArgumentError: string should have ASCII compatible encoding"},
        {"Class.new(DateTime).parse('2001-02-03').class.superclass", "DateTime"},
    };
    // Redefining the class method pins the day that incomplete fragments are completed from, which
    // would otherwise change with the clock. The sg argument is passed on so that the caller's
    // calendar start still applies to the fixed date.
    std::string script = "def Date.today(sg = Date::ITALY); Date.civil(2001, 2, 3, sg); end\n";
    // Each expression gets its own begin and rescue, so one that raises still prints a line and
    // the next one runs. A case must print exactly one line: a result or message containing a
    // newline would shift every comparison after it.
    for (const Case &c : cases)
        script += "begin; puts((" + std::string(c.code) + ").to_s); rescue => e; puts \"#{e.class}: #{e.message}\"; end\n";
    date_class();
    // The -r option loads the extension before the -e text runs, so Date already exists when the
    // script replaces its today method. The replacement ends with the child process and cannot
    // reach other tests in this one.
    kxt::RunResult r = kxt::run_kestrin({"-r", "calendrum", "-e", script});
    // An exception that the bare rescue does not catch, or a syntax error in a row, ends the
    // script early. Stopping here shows the child's error text instead of a long run of mismatched
    // lines.
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream out(r.out);
    std::string line;
    // Output is matched to cases by position alone, so this walk has to follow the same array in
    // the same order as the loop that built the script.
    for (const Case &c : cases) {
        std::getline(out, line);
        EXPECT_EQ(line, c.expect) << c.code;
    }
}

// Each table name that zoneinfo knows: its standard offset there.
constexpr const char *kZoneinfo = R"(
import sys, datetime
from zoneinfo import ZoneInfo
for name in open(sys.argv[1]).read().strip().split('|'):
    for key in (name.upper(), name.title()):
        try:
            z = ZoneInfo(key)
        except Exception:
            continue
        d = datetime.datetime(2001, 1, 15, tzinfo=z)
        print('%s=%d' % (name, (d.utcoffset() - d.dst()).total_seconds()))
        break
)";

// Python tries each name as a zone key, first in upper case and then in title case, and prints
// name=seconds for the first that loads. Names that zoneinfo does not know are left out of its
// output, so only the shared ones are compared. Daylight saving time is subtracted there, which
// leaves the standard offset.
TEST(ZoneTable, AgreesWithZoneinfo) {
    const std::string names = "y|idlw|dateline|x|nt|samoa|w|ahst|cat|hast|hst|hawaiian|v|akst|hadt|hdt|yst|alaskan|pst|u|akdt|ydt|pacific|mst|pdt|t|mountain|us mountain|cst|mdt|s|canada central|central america|central|mexico|est|cdt|r|eastern|sa pacific|us eastern|edt|q|ast|clt|atlantic|pacific sa|sa western|nst|newfoundland|p|art|adt|brt|clst|e. south america|greenland|sa eastern|ndt|o|at|brst|mid-atlantic|n|azores|cape verde|ut|gmt|z|utc|wet|greenwich|a|bst|cet|fwt|met|mewt|mez|swt|wat|west|central europe|central european|romance|w. central africa|w. europe|b|cest|eet|fst|mest|mesz|sast|sst|e. europe|egypt|fle|gtb|jerusalem|south africa|c|bt|eat|eest|msk|arab|arabic|e. africa|russian|iran|d|msd|zp4|arabian|caucasus|afghanistan|e|zp5|ekaterinburg|west asia|ist|india|nepal|f|zp6|central asia|n. central asia|sri lanka|myanmar|g|wast|north asia|se asia|h|cct|sgt|wadt|china|north asia east|malay peninsula|taipei|w. australia|i|jst|kst|korea|tokyo|yakutsk|aus central|cen. australia|k|east|gst|aus eastern|e. australia|tasmania|vladivostok|west pacific|l|eadt|central pacific|m|idle|nzst|nzt|fiji|new zealand|nzdt|tonga";
    std::vector<std::string> expect = oracle::python(kZoneinfo, {names});
    // Without zone data python would print nothing and the loop below would pass having compared
    // nothing; this floor turns that into a failure.
    ASSERT_GE(expect.size(), 10u);
    date_class();
    for (const std::string &line : expect) {
        std::string name = line.substr(0, line.find('='));
        // Rebuilding the whole line keeps the zone's name in a failure message: 'egypt' has to
        // give egypt=7200 on both sides. The names stand inside single quotes in the evaluated
        // code, so a name with an apostrophe would need escaping.
        EXPECT_EQ(name + "=" + kxt::inspect(kxt::eval("Date._strptime('" + name + "', '%Z')[:offset]")), line);
        // The free-form parser is given a time in front of the name, so that the name is read as
        // the zone of that time; both parsers must give the same offset.
        EXPECT_EQ(name + "=" + kxt::inspect(kxt::eval("Date._parse('10:00 " + name + "')[:offset]")), line);
    }
}

}  // namespace
}  // namespace calendrum_test

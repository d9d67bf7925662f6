// The strict-format parsers against python3's datetime.fromisoformat and
// email.utils.parsedate_tz, and the published examples of the formats.
#include "calendrum_test_support.h"
#include "python_oracle.h"

namespace calendrum_test {
namespace {

// Checks the strict parsers in two ways: against the fields Python reads from the same text, and
// against fixed expected strings for forms and edges. Both tests bring the parsed hash to one line
// of key=value pairs sorted by name, which is also how the Python script prints its dictionary, so
// plain string comparison is enough. In the Python test, results are collected first and then
// paired with the output lines by index.
std::string sorted_frags(const std::string &call) {
    return kxt::text(kxt::eval("(" + call +
                               ").sort_by { |k, _| k.to_s }.map { |k, v| \"#{k}=#{v.inspect}\" }.join(' ')"));
}

// Each line "kind<TAB>text": the fields python3 reads, sorted by key.
constexpr const char *kPythonReads = R"(
import sys, datetime, email.utils
from fractions import Fraction
for line in open(sys.argv[1]):
    kind, text = line.rstrip('\n').split('\t')
    f = {}
    if kind == 'iso':
        d = datetime.datetime.fromisoformat(text)
        f = dict(year=d.year, mon=d.month, mday=d.day)
        if 'T' in text.upper() or ':' in text:
            f.update(hour=d.hour, min=d.minute, sec=d.second)
        if d.microsecond:
            f['sec_fraction'] = Fraction(d.microsecond, 10**6)
        if d.utcoffset() is not None:
            f['offset'] = int(d.utcoffset().total_seconds())
    elif kind == 'week':
        d = datetime.datetime.fromisoformat(text)
        y, w, wd = d.isocalendar()
        f = dict(cwyear=y, cweek=w, cwday=wd)
    else:
        t = email.utils.parsedate_tz(text)
        f = dict(year=t[0], mon=t[1], mday=t[2], hour=t[3], min=t[4], sec=t[5], offset=t[9])
    def show(v):
        if isinstance(v, Fraction): return '(%d/%d)' % (v.numerator, v.denominator)
        return str(v)
    print(' '.join('%s=%s' % (k, show(f[k])) for k in sorted(f)))
)";

TEST(StrictParse, AgreesWithPython) {
    date_class();
    // The kind picks both the Python reader and the set of keys compared, while the method names
    // the parser under test. The text is spliced into a single-quoted script literal and a
    // tab-separated line, so it must hold no quote, tab or newline.
    struct Case {
        const char *kind, *method, *text;
    };
    // "2004W536" is Saturday of week 53, which is 1 January 2005; Python's isocalendar still gives
    // the week-based year 2004, so the two sides agree. An offset such as -0130 becomes -(3600 +
    // 1800) = -5400 seconds.
    const Case cases[] = {
        {"iso", "_iso8601", "2001-02-03"},
        {"iso", "_iso8601", "2001-02-03T04:05:06"},
        {"iso", "_iso8601", "2001-02-03T04:05:06+07:00"},
        {"iso", "_iso8601", "2001-02-03T04:05:06.25-05:30"},
        {"iso", "_iso8601", "1999-12-31T23:59:59Z"},
        {"iso", "_iso8601", "20010203T040506"},
        {"iso", "_iso8601", "20010203T040506+0900"},
        {"iso", "_rfc3339", "2001-02-03T04:05:06+07:00"},
        {"iso", "_rfc3339", "1996-12-19T16:39:57-08:00"},
        {"iso", "_rfc3339", "1985-04-12T23:20:50.52Z"},
        {"iso", "_xmlschema", "2001-02-03T04:05:06.5+09:00"},
        {"iso", "_xmlschema", "2001-02-03"},
        {"week", "_iso8601", "2001-W05-6"},
        {"week", "_iso8601", "2004W536"},
        {"mail", "_rfc2822", "Sat, 3 Feb 2001 04:05:06 +0700"},
        {"mail", "_rfc2822", "Sat, 3 Feb 01 04:05:06 +0700"},
        {"mail", "_rfc2822", "3 Feb 1999 23:59:59 -0130"},
        {"mail", "_rfc2822", "Fri, 21 Nov 1997 09:55:06 -0600"},
        {"mail", "_rfc2822", "Tue, 1 Jul 2003 10:52:37 +0200"},
        {"mail", "_rfc2822", "Thu, 13 Feb 1969 23:32:54 -0330"},
        {"mail", "_rfc2822", "Mon, 24 Nov 97 14:22:01 -0800"},
        {"mail", "_rfc2822", "Sat, 3 Feb 2001 04:05:06 EST"},
        {"mail", "_rfc2822", "Sat, 3 Feb 2001 04:05:06 PDT"},
        {"mail", "_rfc2822", "Sat, 3 Feb 2001 04:05:06 GMT"},
        {"mail", "_httpdate", "Sun, 06 Nov 1994 08:49:37 GMT"},
    };
    std::vector<std::string> lines, got;
    for (const Case &c : cases) {
        lines.push_back(std::string(c.kind) + "\t" + c.text);
        // The Python side reports neither zone nor, for mail dates, the weekday, so those keys are
        // dropped from the parsed hash before comparing. A new field in the Python script has to
        // be added here too.
        std::string keys = std::string(c.kind) == "week" ? "[:cwyear, :cweek, :cwday]"
                                                         : "[:year, :mon, :mday, :hour, :min, :sec, :sec_fraction, :offset]";
        got.push_back(sorted_frags(std::string("Date.") + c.method + "('" + c.text + "').select { |k, _| " + keys +
                                   ".include?(k) }"));
    }
    // One Python run handles all the lines and prints one line for each in input order, which is
    // what lets index i pair the results.
    std::vector<std::string> expect = oracle::python(kPythonReads, lines);
    // This must stop the test on a short reply, since the loop below indexes expect by the number
    // of lines.
    ASSERT_EQ(expect.size(), lines.size());
    for (size_t i = 0; i < lines.size(); i++) EXPECT_EQ(got[i], expect[i]) << lines[i];
}

TEST(StrictParse, FormsAndEdges) {
    // Here call holds the method name with its quoted argument, and "Date." is put in front when
    // it is evaluated. Empty fields mean that the parser returned an empty hash instead of
    // raising.
    struct Case {
        const char *call, *fields;
    };
    // Two-digit years depend on the format: _rfc2822 reads 49 as 2049 and 50 as 1950. In _jisx0301
    // a year without an era letter counts as H, so 13 is 1988 + 13 = 2001; the other eras work
    // alike, with M45 as 1867 + 45 = 1912 and T15 as 1911 + 15 = 1926. Blanks around an ISO date
    // are accepted but trailing words empty the result, as does a missing zone in _rfc3339 or one
    // other than GMT in _httpdate.
    const Case cases[] = {
        {"_iso8601('01-02-03')", "mday=3 mon=2 year=2001"},
        {"_iso8601('99-02-03')", "mday=3 mon=2 year=1999"},
        {"_iso8601('--02-03')", "mday=3 mon=2"},
        {"_iso8601('2001-034')", "yday=34 year=2001"},
        {"_iso8601('-w-3')", "cwday=3"},
        {"_iso8601('2001--03T04:05')", "mday=3 year=2001"},
        {"_iso8601('20010203T040506Z')", "hour=4 mday=3 min=5 mon=2 offset=0 sec=6 year=2001 zone=\"Z\""},
        {"_iso8601('0405')", "hour=4 min=5"},
        {"_iso8601('04:05:06,5+09')", "hour=4 min=5 offset=32400 sec=6 sec_fraction=(1/2) zone=\"+09\""},
        {"_iso8601(' 2001-02-03 ')", "mday=3 mon=2 year=2001"},
        {"_iso8601('2001-02-03 junk')", ""},
        {"_iso8601('')", ""},
        {"_rfc3339('2001-02-03 04:05:06z')", "hour=4 mday=3 min=5 mon=2 offset=0 sec=6 year=2001 zone=\"z\""},
        {"_rfc3339('2001-02-03T04:05:06')", ""},
        {"_xmlschema('--02-03Z')", "mday=3 mon=2 offset=0 zone=\"Z\""},
        {"_xmlschema('---03')", "mday=3"},
        {"_xmlschema('04:05:06.050')", "hour=4 min=5 sec=6 sec_fraction=(1/20)"},
        {"_xmlschema('12001-02')", "mon=2 year=12001"},
        {"_rfc2822('Sat, 3 Feb 49 04:05:06 +0700')",
         "hour=4 mday=3 min=5 mon=2 offset=25200 sec=6 wday=6 year=2049 zone=\"+0700\""},
        {"_rfc2822('3 Feb 50 04:05 GMT')", "hour=4 mday=3 min=5 mon=2 offset=0 year=1950 zone=\"GMT\""},
        {"_rfc822('3 Feb 2001 04:05 Z')", "hour=4 mday=3 min=5 mon=2 offset=0 year=2001 zone=\"Z\""},
        {"_rfc2822('3 Feb 2001 04:05 J')", ""},
        {"_httpdate('Sunday, 06-Nov-94 08:49:37 GMT')",
         "hour=8 mday=6 min=49 mon=11 offset=0 sec=37 wday=0 year=1994 zone=\"GMT\""},
        {"_httpdate('Sun Nov  6 08:49:37 1994')", "hour=8 mday=6 min=49 mon=11 sec=37 wday=0 year=1994"},
        {"_httpdate('Sun, 06 Nov 1994 08:49:37 EST')", ""},
        {"_jisx0301('H13.02.03')", "mday=3 mon=2 year=2001"},
        {"_jisx0301('13.02.03')", "mday=3 mon=2 year=2001"},
        {"_jisx0301('R01.05.01')", "mday=1 mon=5 year=2019"},
        {"_jisx0301('M45.07.29')", "mday=29 mon=7 year=1912"},
        {"_jisx0301('T15.12.25')", "mday=25 mon=12 year=1926"},
        {"_jisx0301('S64.01.07')", "mday=7 mon=1 year=1989"},
        {"_jisx0301('H31.04.30T10:20:30.Z')",
         "hour=10 mday=30 min=20 mon=4 offset=0 sec=30 sec_fraction=(0/1) year=2019 zone=\"Z\""},
        {"_jisx0301('2001-02-03')", "mday=3 mon=2 year=2001"},
        {"_jisx0301('')", ""},
    };
    date_class();
    for (const Case &c : cases) EXPECT_EQ(sorted_frags(std::string("Date.") + c.call), c.fields) << c.call;
    // The first case runs one parse that succeeds and one on a text that is no date, and $~ must
    // still hold the caller's "b" after both. A stray invalid byte after a good date yields an
    // empty hash, not an exception.
    check({
        {"'abc' =~ /b/; Date._iso8601('2001-02-03'); Date._rfc2822('x'); $~[0]", "\"b\""},
        {"Date._iso8601(\"2001-02-03\\xFF\")", "{}"},
        {"Date._rfc3339('2001-02-03T04:05:06+07:00'.encode('UTF-8'))[:zone].encoding", "#<Encoding:UTF-8>"},
    });
}

}  // namespace
}  // namespace calendrum_test

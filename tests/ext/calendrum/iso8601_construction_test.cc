// Date.iso8601 and DateTime.iso8601 of the texts read directly against the
// same texts through the fragment hash (a text given through to_str takes
// that way), and against python3's datetime where it reads the same text.
#include "calendrum_test_support.h"
#include "python_oracle.h"

namespace calendrum_test {
namespace {

// Each text with the one python3 reads for the same instant: nullptr where
// python3 reads it otherwise (24:00:00 is the next day's start here).
struct EdgeText {
    const char *text, *python;
};

const EdgeText edge_texts[] = {
    {"2001-02-03T04:05:06", "2001-02-03T04:05:06"},
    {"2001-02-03", "2001-02-03"},
    {"0000-01-01T00:00:00", nullptr},  // python3's years start at 1
    {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z"},
    {"9999-12-31T23:59:59+14:00", "9999-12-31T23:59:59+14:00"},
    // A leap second counts as the second before it.
    {"2016-12-31T23:59:60", "2016-12-31T23:59:59"},
    {"2016-12-31T23:59:60Z", "2016-12-31T23:59:59Z"},
    {"2016-12-31T23:59:60-12:00", "2016-12-31T23:59:59-12:00"},
    // Offsets at the ends of the zones, and ones moving the UTC day.
    {"2001-02-03T04:05:06+14:00", "2001-02-03T04:05:06+14:00"},
    {"2001-02-03T23:05:06-12:00", "2001-02-03T23:05:06-12:00"},
    {"2001-01-01T00:00:00+00:01", "2001-01-01T00:00:00+00:01"},
    {"2000-12-31T23:59:59-00:59", "2000-12-31T23:59:59-00:59"},
    {"2001-02-03T04:05:06-00:00", "2001-02-03T04:05:06-00:00"},
    {"2001-02-03T04:05:06+05:45", "2001-02-03T04:05:06+05:45"},
    // Fractional seconds.
    {"2001-02-03T04:05:06.5", "2001-02-03T04:05:06.5"},
    {"2001-02-03T04:05:06,25Z", "2001-02-03T04:05:06,25Z"},
    {"2001-02-03T04:05:06.123456+07:00", "2001-02-03T04:05:06.123456+07:00"},
    {"2001-02-03T23:59:60.75Z", nullptr},
    // Week dates and ordinal dates.
    {"2001-W05-6", "2001-W05-6"},
    {"2004-W53-7T01:02:03", "2004-W53-7T01:02:03"},
    {"2001-034", "2001-034"},
    {"2000-366", "2000-366"},
    {"2001-366", "2001-366"},
    // Days that do not exist, times out of range.
    {"2001-02-29T00:00:00", "2001-02-29T00:00:00"},
    {"2000-02-29T00:00:00", "2000-02-29T00:00:00"},
    {"1900-02-29", "1900-02-29"},
    {"2001-04-31", "2001-04-31"},
    {"2001-13-01T00:00:00", "2001-13-01T00:00:00"},
    {"2001-00-10", "2001-00-10"},
    {"2001-02-00", "2001-02-00"},
    {"2001-02-03T25:00:00", "2001-02-03T25:00:00"},
    {"2001-02-03T04:60:00Z", "2001-02-03T04:60:00Z"},
    {"2001-02-03T04:05:61+01:00", "2001-02-03T04:05:61+01:00"},
    {"2001-02-03T24:00:00", nullptr},
    {"2001-02-03T24:00:01", "2001-02-03T24:00:01"},
    // The reform: the last Julian day, the days it skipped, the first
    // Gregorian day; and the English reform's.
    {"1582-10-04T12:00:00", nullptr},
    {"1582-10-05", nullptr},
    {"1582-10-14T23:59:59Z", nullptr},
    {"1582-10-15T00:00:00+01:00", "1582-10-15T00:00:00+01:00"},
    {"1752-09-02", nullptr},
    {"1752-09-10", nullptr},
    {"1752-09-14T00:00:00", "1752-09-14T00:00:00"},
    {"1000-02-29", nullptr},
    // Bytes next to the digits where digits belong; where the date is
    // whole and the rest is not, no date is read at all.
    {"200/-02-03", "200/-02-03"},
    {"2001-02-0:T04:05:06", "2001-02-0:T04:05:06"},
    {"2001-02-03T04:05:0/Z", nullptr},
    {"2001-02-03T04:05:06+0:00", nullptr},
    {"2001-02-03T04:05:06-07:/0", nullptr},
};

const char *const starts[] = {"", ", Date::GREGORIAN", ", Date::JULIAN", ", Date::ENGLAND", ", Date::ITALY + 1"};

TEST(Iso8601Construction, DirectReadingMakesTheDateOfTheFragmentHash) {
    date_class();
    kxt::eval("class IsoText; def initialize(t); @t = t; end; def to_str; @t; end; end\n"
              "def iso_datetime(*args); d = DateTime.iso8601(*args); [d.class, d.jd, d.ajd, d.start, d.offset, "
              "d.hour, d.min, d.sec, d.sec_fraction, d.day_fraction]; rescue => e; [e.class, e.message]; end\n"
              "def iso_date(*args); d = Date.iso8601(*args); [d.class, d.jd, d.ajd, d.start]; "
              "rescue => e; [e.class, e.message]; end");
    for (const EdgeText &row : edge_texts) {
        std::string t = kxt::inspect(kxt::str(row.text));
        for (const char *start : starts)
            for (const char *method : {"iso_datetime", "iso_date"})
                EXPECT_EQ(kxt::inspect(kxt::eval(std::string(method) + "(" + t + start + ")")),
                          kxt::inspect(kxt::eval(std::string(method) + "(IsoText.new(" + t + ")" + start + ")")))
                    << method << " " << t << start;
    }
}

// python3 prints, for each text it reads, the local day number, time of
// day, microseconds and offset, or "invalid"; then after a bar the day
// number of the date alone, which Date.iso8601 reads without the time.
// Ordinal dates go through strptime, as fromisoformat does not read them;
// strptime carries a day past the year's end into the next, read back.
constexpr const char *kIsoFields = R"(
import sys, datetime
def read(t):
    try:
        try:
            return datetime.datetime.fromisoformat(t)
        except ValueError:
            d = datetime.datetime.strptime(t, "%Y-%j")
            return d if d.strftime("%Y-%j") == t else None
    except ValueError:
        return None
for line in open(sys.argv[1]):
    t = line.rstrip("\n")
    d, day = read(t), read(t.split("T")[0])
    if d is None:
        fields = "invalid"
    else:
        offset = d.utcoffset()
        offset = int(offset.total_seconds()) if offset is not None else 0
        fields = f"{d.toordinal() + 1721425} {d.hour} {d.minute} {d.second} {d.microsecond} {offset}"
    print(fields + "|" + ("invalid" if day is None else str(day.toordinal() + 1721425)))
)";

TEST(Iso8601Construction, ProlepticDatesMatchPythonDatetime) {
    date_class();
    kxt::eval("def iso_fields(t); d = DateTime.iso8601(t, Date::GREGORIAN); "
              "[d.jd, d.hour, d.min, d.sec, (d.sec_fraction * 1000000).floor, (d.offset * 86400).to_i].join(' '); "
              "rescue ArgumentError; 'invalid'; end\n"
              "def iso_date_jd(t); Date.iso8601(t, Date::GREGORIAN).jd.to_s; rescue ArgumentError; 'invalid'; end");
    std::vector<std::string> texts, python_texts;
    for (const EdgeText &row : edge_texts)
        if (row.python) texts.push_back(row.text), python_texts.push_back(row.python);
    std::vector<std::string> expect = oracle::python(kIsoFields, python_texts);
    ASSERT_EQ(expect.size(), texts.size());
    for (size_t i = 0; i < texts.size(); i++) {
        std::string t = kxt::inspect(kxt::str(texts[i].c_str()));
        std::string got = kxt::text(kxt::eval("iso_fields(" + t + ") + '|' + iso_date_jd(" + t + ")"));
        EXPECT_EQ(got, expect[i]) << t;
    }
}

// Under the Italian reform, the published days either side of it.
TEST(Iso8601Construction, ReformDaysUnderTheDefaultStart) {
    check({
        {"DateTime.iso8601('1582-10-04T12:00:00').jd", "2299160"},
        {"DateTime.iso8601('1582-10-15T00:00:00Z').jd", "2299161"},
        {"DateTime.iso8601('1582-10-05T00:00:00')", "ArgumentError: invalid date"},
        {"DateTime.iso8601('1582-10-14T23:59:59+01:00')", "ArgumentError: invalid date"},
        {"Date.iso8601('1582-10-10')", "ArgumentError: invalid date"},
        {"DateTime.iso8601('1582-10-04T23:00:00-01:00').ajd", "(4598321/2)"},
        {"DateTime.iso8601('1000-02-29').jd", "2086367"},
        {"DateTime.iso8601('1752-09-02', Date::ENGLAND).next_day.to_s", "\"1752-09-14T00:00:00+00:00\""},
        {"DateTime.iso8601('1752-09-10', Date::ENGLAND)", "ArgumentError: invalid date"},
    });
}

}  // namespace
}  // namespace calendrum_test

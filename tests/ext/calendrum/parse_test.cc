// The free-form parser over a corpus of date texts in many shapes, each
// against the fields the text names; its bounds on hostile text.
#include <chrono>

#include "calendrum_test_support.h"

namespace calendrum_test {
namespace {

// Runs date texts through the parser from script code and compares what comes back as one line of
// text. Each case pairs a text with its expected fields; check_frags turns the text into a call
// and sorted_frags evaluates it and flattens the resulting hash. The later tests look at side
// effects on the caller and at the time long repetitive inputs take.
struct FragCase {
    const char *text;
    // Values are in inspect form, so a zone keeps its quotes and a fraction reads (1/4); an empty
    // string stands for an empty hash.
    const char *fields;  // key=value, sorted by key
};

// The parentheses make sort_by act on the result of the whole call. Sorting by name frees the
// expected text from the order in which the parser sets its keys.
std::string sorted_frags(const std::string &call) {
    return kxt::text(kxt::eval("(" + call +
                               ").sort_by { |k, _| k.to_s }.map { |k, v| \"#{k}=#{v.inspect}\" }.join(' ')"));
}

// The text is passed through inspect to become a script literal, so quotes and raw bytes such as
// \xFF need no escaping by hand in the table.
void check_frags(const char *method, std::initializer_list<FragCase> cases) {
    date_class();
    for (const FragCase &c : cases)
        EXPECT_EQ(sorted_frags(std::string("Date.") + method + "(" + kxt::inspect(kxt::str(c.text)) + ")"),
                  c.fields)
            << method << " " << c.text;
}

TEST(FreeFormParse, Corpus) {
    // Some values are derived. "10203" splits into year 10 and day 203, and 10 becomes 2010. H13
    // is 1988 + 13 = 2001, and 100 BC is 1 - 100 = -99. "est dst" is -18000 + 3600 = -14400. A
    // fractional "GMT+5.5" gives 5.5 * 3600 as a rational, hence (19800/1).
    check_frags("_parse", {
        {"Sat Aug 28 02:55:50 +09:00 1999",
         "hour=2 mday=28 min=55 mon=8 offset=32400 sec=50 wday=6 year=1999 zone=\"+09:00\""},
        {"3rd Feb 2001", "mday=3 mon=2 year=2001"},
        {"Feb 3 01", "mday=3 mon=2 year=2001"},
        {"February 3rd, 2001", "mday=3 mon=2 year=2001"},
        {"Saturday, 3 February 2001 4:05 pm", "hour=16 mday=3 min=5 mon=2 wday=6 year=2001"},
        {"2001-02-03T04:05:06+07:00", "hour=4 mday=3 min=5 mon=2 offset=25200 sec=6 year=2001 zone=\"+07:00\""},
        {"2001-02-03 04:05:06.25 UTC",
         "hour=4 mday=3 min=5 mon=2 offset=0 sec=6 sec_fraction=(1/4) year=2001 zone=\"UTC\""},
        {"H13.02.03", "mday=3 mon=2 year=2001"},
        {"R1.05.01", "mday=1 mon=5 year=2019"},
        {"s64.1.7", "mday=7 mon=1 year=1989"},
        {"10pm EST", "hour=22 offset=-18000 zone=\"EST\""},
        {"12am", "hour=0"},
        {"4 p.m. Eastern Daylight Time", "hour=16 offset=-14400 zone=\"Eastern Daylight Time\""},
        {"10:20:30 est dst", "hour=10 min=20 offset=-14400 sec=30 zone=\"est dst\""},
        {"9h 5m 7s", "hour=9 min=5 sec=7"},
        {"20010203T040506", "hour=4 mday=3 min=5 mon=2 sec=6 year=2001"},
        {"10203", "yday=203 year=2010"},
        {"123.45", "min=1 sec=23 sec_fraction=(9/20)"},
        {"12/25", "mday=25 mon=12"},
        {"25/12/1999", "mday=25 mon=12 year=1999"},
        {"1999/12/25", "mday=25 mon=12 year=1999"},
        {"25.12.1999", "mday=25 mon=12 year=1999"},
        {"99-w10-3", "cwday=3 cweek=10 cwyear=1999"},
        {"2001-W05-6", "cwday=6 cweek=5 cwyear=2001"},
        {"--02-03", "mday=3 mon=2"},
        {"2001-034", "yday=34 year=2001"},
        {"Jan 1 100 BC", "mday=1 mon=1 year=-99"},
        {"1 Jan 100 B.C.", "mday=1 mon=1 year=-99"},
        {"20010203 [-5:EST]", "mday=3 mon=2 offset=-18000 year=2001 zone=\"EST\""},
        {"20010203 [9]", "mday=3 mon=2 offset=32400 year=2001 zone=\"9\""},
        {"3-feb-2001", "mday=3 mon=2 year=2001"},
        {"feb-3-2001", "mday=3 mon=2 year=2001"},
        {"'99 Dec", "mon=12 year=1999"},
        {"Dec", "mon=12"},
        {"the 5th", "mday=5"},
        {"10:20 5", "hour=10 mday=5 min=20"},
        {"-0012-01-02", "mday=2 mon=1 year=-12"},
        {"Mon, 04 Mar 2013 10:20:30 GMT+5.5",
         "hour=10 mday=4 min=20 mon=3 offset=(19800/1) sec=30 wday=1 year=2013 zone=\"GMT+5.5\""},
        {"", ""},
        {"no date here", ""},
        {"\xFF\xFE 2001-02-03 \x80", "mday=3 mon=2 year=2001"},
    });
    // Passing false turns off century completion: 01 stays year 1, where the corpus above gets
    // 2001.
    EXPECT_EQ(sorted_frags("Date._parse('Feb 3 01', false)"), "mday=3 mon=2 year=1");
    EXPECT_EQ(sorted_frags("Date._parse('10203', false)"), "yday=203 year=10");
}

// The parser must leave $~ as the caller had it, whether that was a match or nil, and must not
// alter the string it is given.
TEST(FreeFormParse, KeepsTheCallersLastMatch) {
    check({
        {"'abc' =~ /b/; Date._parse('Sat Aug 28 02:55:50 +09:00 1999'); $~[0]", "\"b\""},
        {"'abc' =~ /z/; Date._parse('2001-02-03'); $~", "nil"},
        {"s = 'Sat 2001-02-03'; Date._parse(s); s", "\"Sat 2001-02-03\""},
        {"Date._parse('10:00 JST'.encode('UTF-8'))[:zone].encoding", "#<Encoding:UTF-8>"},
        {"Date._parse(1)", "TypeError: can't convert Fixnum into String"},
    });
}

// Texts that make a backtracking search slow: each parse stays well under
// a second and none raises.
TEST(FreeFormParse, HostileTextIsBounded) {
    date_class();
    // These are script expressions, each building 32766 or 32768 characters, mostly by repeating
    // the start of a date, time or zone form.
    const char *shapes[] = {
        "'1' * 16384 + 'x' * 16384", "'1' * 32767 + 'x'", "'a1' * 16384",  "'1:' * 16384",
        "'Jan' * 10922",             "'1-' * 16384",       "'1.' * 16384",   "'1/' * 16384",
        "'1 ' * 16384",              "'1 a' * 10922",      "'Jan1' * 8192",  "'1h ' * 10922",
        "\"'1\" * 16384",            "'-w' * 16384",       "'[1' * 16384",   "'1 x ' * 8192",
    };
    for (const char *shape : shapes) {
        // A steady clock is immune to system time changes; the measured span also includes
        // building the string.
        auto start = std::chrono::steady_clock::now();
        std::string out = kxt::script_outcome(std::string("Date._parse(") + shape + ").class");
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(out, "Hash") << shape;
        EXPECT_LT(secs, 1.0) << shape;
    }
}

}  // namespace
}  // namespace calendrum_test

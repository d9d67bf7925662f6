// The free-form and ISO 8601 parsers' direct reading of their most common
// shapes against their patterns alone: the same fragments, in the same
// order, for the shapes themselves, their near misses and every other
// family of text.
#include <dlfcn.h>

#include "calendrum_test_support.h"

namespace calendrum_test {
namespace {

typedef VALUE (*FragParser)(VALUE str, VALUE comp);
typedef VALUE (*StrictParser)(VALUE str);

template <typename Function>
Function module_function(const char *name) {
    date_class();
    void *lib = dlopen(KESTRIN_EXT_DIR "/calendrum.so", RTLD_NOW | RTLD_NOLOAD);
    EXPECT_NE(lib, nullptr) << dlerror();
    return lib ? reinterpret_cast<Function>(dlsym(lib, name)) : nullptr;
}

const char *const texts[] = {
        // ISO calendar dates and their near misses.
        "2001-02-03", "0000-00-00", "9999-13-45", "2001-02-3", "2001-2-03", "20011-02-03", "01-02-03",
        "-2001-02-03", "+2001-02-03", " 2001-02-03", "2001-02-03 ", "2001-02-03x", "2001/02/03", "2001-02-03-",
        // With a time.
        "2001-02-03T04:05:06", "2001-02-03t04:05:06", "2001-02-03 04:05:06", "2001-02-03T04:05",
        "2001-02-03T04:05:06Z", "2001-02-03T04:05:06+07:00", "2001-02-03T04:05:06.25", "2001-02-03T24:60:61",
        "2001-02-03T4:05:06", "2001-02-03T04:05:06 pm",
        // Mail dates and their near misses.
        "Sat, 03 Feb 2001 04:05:06 +0700", "sat, 3 feb 2001 04:05:06 -0000", "SUN, 31 DEC 1999 23:59:60 +1400",
        "Sat, 03 Feb 01 04:05:06 +0700", "Sat, 03 Feb 2001 04:05:06 GMT", "Sat, 03 Feb 2001 04:05:06 +07:00",
        "Sat, 03 Feb 2001 04:05:06 +070", "Xyz, 03 Feb 2001 04:05:06 +0700", "Sat, 03 Fex 2001 04:05:06 +0700",
        "Sat, 03 Feb 2001 04:05:06 +0700 ", "Sat,03 Feb 2001 04:05:06 +0700", "Sat, 123 Feb 2001 04:05:06 +0700",
        "Sat, 03 Feb 2001 4:05:06 +0700", "Sat, 03 February 2001 04:05:06 +0700", "Saturday, 03 Feb 2001",
        "Sat, 03 Feb 2001 04:05:06 +0700 (JST)", "Mon, 1 Jan -4712 00:00:00 +0000",
        // Every other family.
        "Sat Aug 28 02:55:50 +09:00 1999", "3rd Feb 2001", "Feb 3 01", "February 3rd, 2001", "H13.02.03",
        "10pm EST", "4 p.m. Eastern Daylight Time", "9h 5m 7s", "20010203T040506", "10203", "123.45", "12/25",
        "25.12.1999", "99-w10-3", "2001-W05-6", "-w-3", "--02-03", "2001-034", "-034", "'99", "Jan 1 100 BC",
        "3-feb-2001", "feb-3-2001", "20010203 [-5:EST]", "23:59:59.999999999 UTC", "",
        "garbage", "\xff\xfe 2001-02-03", "2001-02-03\n", "12", "Sat", "2001-02-29", "2000-02-29",
        "1582-10-10", "Sat, 31 Apr 2001 04:05:06 +0700",
        // The ISO 8601 forms beside the extended calendar date and time.
        "2001-02-03T04:05:06z", "2001-02-03T04:05:06-00:00", "2001-02-03T04:05:06+0700", "2001-02-03T04:05:06+07",
        "2001-02-03T04:05:06+24:00", "2001-02-03T04:05:06+99:99", "2001-02-03T04:05:06,5Z", "2001-02-03T23:59:60Z",
        "2001-02-03T04:05:06+07:00 ", "2001-02-03T04:05Z", "20010203", "2001034", "2001-W05", "-02-03", "--0203",
        "04:05:06", "040506", "T04:05:06", "2001-02-03T04:05:06.000000001+07:00",
        // Bytes next to the digits where digits belong.
        "200/-02-03", "2001-02-0:T04:05:06", "2001-02-03T04:05:0/Z", "2001-02-03T04:05:06+0:00",
        "2001-02-03T04:05:06-07:/0",
};

TEST(FreeFormShapes, GiveWhatThePatternChainGives) {
    auto parse = module_function<FragParser>("date__parse");
    auto by_patterns = module_function<FragParser>("date__parse_by_patterns");
    auto iso8601 = module_function<StrictParser>("date__iso8601");
    auto iso8601_by_patterns = module_function<StrictParser>("date__iso8601_by_patterns");
    ASSERT_TRUE(parse && by_patterns && iso8601 && iso8601_by_patterns);
    // The fragments, and the encoding the zone takes from the text.
    VALUE shown = kxt::eval("->(h) { [h, h[:zone] && h[:zone].encoding] }");
    auto show = [&](VALUE hash) { return kxt::inspect(kx_funcall(shown, kx_intern("call"), 1, hash)); };
    for (const char *text : texts) {
        std::string t = kxt::inspect(kxt::str(text));
        for (VALUE comp : {Qtrue, Qfalse})
            EXPECT_EQ(show(parse(kxt::str(text), comp)), show(by_patterns(kxt::str(text), comp)))
                << t << (comp == Qtrue ? "" : " without completion");
        for (const char *encoding : {"UTF-8", "ASCII-8BIT", "US-ASCII"}) {
            std::string as = t + ".dup.force_encoding('" + encoding + "')";
            EXPECT_EQ(show(iso8601(kxt::eval(as))), show(iso8601_by_patterns(kxt::eval(as)))) << as;
        }
    }
}

// Date.parse, Date.iso8601 and DateTime.iso8601 make a date of those shapes
// from its civil fragments alone; a text given through to_str takes the way
// through the fragment hash.
TEST(FreeFormShapes, DatesAreTheDatesOfTheirFragments) {
    date_class();
    kxt::eval("class DateText; def initialize(t); @t = t; end; def to_str; @t; end; end\n"
              "def shape_date(*args); d = Date.parse(*args); [d.jd, d.start, d.class]; "
              "rescue => e; [e.class, e.message]; end");
    kxt::eval("def shape_datetime(*args); d = DateTime.iso8601(*args); [d.jd, d.start, d.class, d.offset, d.hour, "
              "d.min, d.sec, d.sec_fraction]; rescue => e; [e.class, e.message]; end\n"
              "def shape_iso_date(*args); d = Date.iso8601(*args); [d.jd, d.start, d.class]; "
              "rescue => e; [e.class, e.message]; end");
    for (const char *text : texts) {
        std::string t = kxt::inspect(kxt::str(text));
        for (const char *start : {"", ", true, Date::GREGORIAN", ", false, Date::JULIAN", ", true, :bad"})
            EXPECT_EQ(kxt::inspect(kxt::eval("shape_date(" + t + start + ")")),
                      kxt::inspect(kxt::eval("shape_date(DateText.new(" + t + ")" + start + ")")))
                << t << start;
        for (const char *start : {"", ", Date::GREGORIAN", ", :bad"})
            for (const char *method : {"shape_datetime", "shape_iso_date"})
                EXPECT_EQ(kxt::inspect(kxt::eval(std::string(method) + "(" + t + start + ")")),
                          kxt::inspect(kxt::eval(std::string(method) + "(DateText.new(" + t + ")" + start + ")")))
                    << method << " " << t << start;
    }
}

}  // namespace
}  // namespace calendrum_test

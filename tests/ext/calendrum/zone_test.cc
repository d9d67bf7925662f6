// Zone texts to offsets: table names with their suffixes, numeric forms.
#include <dlfcn.h>

#include "calendrum_test_support.h"

namespace calendrum_test {
namespace {

// The module's exported function, from the library the host loaded.
VALUE date_zone_to_diff(VALUE zone) {
    // RTLD_NOLOAD only finds a library that is already resident, so the module has to be in the
    // process before the lookup below runs.
    date_class();
    // The lookup runs once per process and its result is kept, a null one included. After a failed
    // lookup each call records a test failure and returns Qundef.
    static auto fn = [] {
        void *lib = dlopen(KESTRIN_EXT_DIR "/calendrum.so", RTLD_NOW | RTLD_NOLOAD);
        return lib ? reinterpret_cast<VALUE (*)(VALUE)>(dlsym(lib, "date_zone_to_diff")) : nullptr;
    }();
    if (!fn) ADD_FAILURE() << "date_zone_to_diff not found: " << dlerror();
    return fn ? fn(zone) : Qundef;
}

TEST(ZoneToDiff, NamesAndNumericForms) {
    date_class();
    struct Case {
        const char *zone;
        const char *offset;
    };
    // Whole seconds come back as Integers, a decimal hour as a Rational: +5.5 is 5.5 * 3600, or
    // (19800/1). Digits without colons pair up from the right, so +93015 reads as 9:30:15, which
    // is 32400 + 1800 + 15 = 34215.
    const Case cases[] = {
        {"EST", "-18000"}, {"est dst", "-14400"}, {"Eastern Daylight Time", "-14400"},
        {"Tokyo Standard Time", "32400"}, {"  Central   European  ", "3600"}, {"+09:00", "32400"},
        {"-05:30", "-19800"}, {"+0530", "19800"}, {"-5", "-18000"}, {"+12:34:56", "45296"},
        {"GMT+9", "32400"}, {"utc+09", "32400"}, {"+5.5", "(19800/1)"}, {"+93015", "34215"},
        {"+093015", "34215"}, {"+", "0"}, {"-", "0"}, {"xyz", "nil"}, {"EST5EDT", "nil"},
        {"foo dst", "nil"}, {"", "nil"}, {"   ", "nil"}, {"NZDT", "46800"}, {"y", "-43200"},
        {"e. south america", "-10800"}, {"Z", "0"}, {"\xC3\x89ST", "nil"}, {"est\xA0", "nil"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kxt::inspect(date_zone_to_diff(kxt::str(c.zone))), c.offset) << c.zone;
}

TEST(ZoneToDiff, OffsetArgumentsOfNewOffset) {
    // An offset is a fraction of a day, so nine hours is 9/24 = 3/8. A whole day is still
    // accepted, while two days, NaN and an unknown name fall back to zero. 0.00001 of a day is
    // 0.864 seconds and rounds to one second, 1/86400.
    check({
        {"Date.civil(2001, 2, 3).send(:new_offset, \"+09:00\").send(:offset)", "(3/8)"},
        {"Date.civil(2001, 2, 3).send(:new_offset, \"JST\").send(:zone)", "\"+09:00\""},
        {"Date.civil(2001, 2, 3).send(:new_offset, \"nowhere\").send(:zone)", "\"+00:00\""},
        {"Date.civil(2001, 2, 3).send(:new_offset, 1).send(:offset)", "(1/1)"},
        {"Date.civil(2001, 2, 3).send(:new_offset, 2).send(:offset)", "(0/1)"},
        {"Date.civil(2001, 2, 3).send(:new_offset, 0.5).send(:offset)", "(1/2)"},
        {"Date.civil(2001, 2, 3).send(:new_offset, 0.00001).send(:offset)", "(1/86400)"},
        {"Date.civil(2001, 2, 3).send(:new_offset, Rational(2, 1)).send(:offset)", "(0/1)"},
        {"Date.civil(2001, 2, 3).send(:new_offset, 0.0 / 0.0).send(:offset)", "(0/1)"},
        {"Date.civil(2001, 2, 3).send(:new_offset, :x)", "TypeError: expected numeric"},
    });
}

}  // namespace
}  // namespace calendrum_test

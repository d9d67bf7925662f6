// The carriers' UTF-8 forms: the sample rows of the carriers' tables, the
// emoji no table names left undefined, every other character copied
// through each of the twelve records.
#include "transcode_test.h"

namespace {

using kxt::utf8_of;

std::string chars(std::initializer_list<unsigned> cps) {
    std::string s;
    for (unsigned cp : cps) s += utf8_of(cp);
    return s;
}

TEST(Emoji, SampleRows) {
    kxt::expect_conversions({
        {"UTF8-DoCoMo", "UTF-8", chars({0xE6E2}), econv_finished, chars({'1', 0x20E3}), ""},
        {"UTF8-DoCoMo", "UTF-8", chars({0xE643}), econv_undefined_conversion, "", chars({0xE643})},
        {"UTF-8", "UTF8-DoCoMo", chars({0xA9}), econv_finished, chars({0xE731}), ""},
        {"UTF-8", "UTF8-KDDI", chars({0xA9}), econv_finished, chars({0xE558}), ""},
        {"UTF-8", "UTF8-SoftBank", chars({0xA9}), econv_finished, chars({0xE24E}), ""},
        {"UTF-8", "UTF8-DoCoMo", chars({0x26C5}), econv_finished, chars({0xE63E, 0xE63F}), ""},
        {"UTF8-KDDI", "UTF-8", chars({0xE4CC}), econv_finished, chars({0x1F1EF, 0x1F1F5}), ""},
        {"UTF8-DoCoMo", "UTF8-KDDI", chars({0xE722}), econv_finished, chars({0xE471, 0xE5B1}), ""},
        {"UTF8-KDDI", "UTF8-DoCoMo", chars({0xE4CC}), econv_undefined_conversion, "", chars({0xE4CC})},
        {"UTF8-KDDI", "UTF8-SoftBank", chars({0xE4CC}), econv_finished, chars({0xE50B}), ""},
        {"UTF8-SoftBank", "UTF-8", chars({0xE50B}), econv_finished, chars({0x1F1EF, 0x1F1F5}), ""},
        {"UTF-8", "UTF8-SoftBank", chars({0x1F365}), econv_undefined_conversion, "", chars({0x1F365})},
        {"UTF8-DoCoMo", "UTF-8", "a\xE3", econv_incomplete_input, "a", "\xE3"},
    });
}

TEST(Emoji, OtherCharactersPassThroughEveryRecord) {
    const char *forms[] = {"UTF-8", "UTF8-DoCoMo", "UTF8-KDDI", "UTF8-SoftBank"};
    // ASCII, kana, a user-area value outside every carrier's range, a
    // supplementary ideograph.
    const std::string text = "a~" + chars({0x3042, 0xE000, 0xF8FF, 0x20B9F});
    for (const char *from : forms)
        for (const char *to : forms) {
            if (from == to) continue;
            kxt::Conversion c = kxt::convert(from, to, text);
            EXPECT_EQ(c.result, econv_finished) << from << " to " << to;
            EXPECT_EQ(c.out, text) << from << " to " << to;
        }
}

}  // namespace

// GB2312, GB12345, EUC-KR, CP949 and GBK to and from UTF-8.  The tables
// were made from python3's codecs and, for GB12345, perl's; here every code
// and every character of the Basic Multilingual Plane and plane 2 is checked
// against glibc's GB2312, EUC-KR, CP949 and GBK, with this system's
// departures from them listed.
#include "cjk_oracle.h"

namespace {

using kxt::utf8_of;
using Exceptions = std::map<std::string, std::string>;

const std::vector<std::string> &chars() {
    static const std::vector<std::string> all = cjk::characters();
    return all;
}

const std::vector<std::string> kCp949Codes = cjk::codes(0x81, 0xFE, {{0x41, 0x5A}, {0x61, 0x7A}, {0x81, 0xFE}});

std::vector<std::string> gbk_codes() {
    std::vector<std::string> codes = cjk::codes(0x81, 0xFE, {{0x40, 0x7E}, {0x80, 0xFE}});
    codes.push_back("\x80");
    return codes;
}

struct Set {
    const char *name, *glibc;
    std::vector<std::string> codes;
    size_t count;  // codes with a character, the 128 ASCII ones included
    Exceptions decoding, encoding;
};

const std::vector<Set> &sets() {
    static const std::vector<Set> all = {
        {"GB2312", "GB2312", cjk::euc_codes(), 7573,
         {{"\xA1\xA4", utf8_of(0xB7)}, {"\xA1\xAA", utf8_of(0x2014)}},
         cjk::without_c1({{utf8_of(0xB7), "\xA1\xA4"}, {utf8_of(0x2014), "\xA1\xAA"}})},
        // glibc also has the euro, registered and postal-code signs of the
        // later KS X 1001 and writes the won sign with the full-width one's code.
        {"EUC-KR", "EUC-KR", cjk::euc_codes(), 8352,
         {{"\xA2\xE6", ""}, {"\xA2\xE7", ""}, {"\xA2\xE8", ""}},
         cjk::without_c1({{utf8_of(0x20AC), ""}, {utf8_of(0xAE), ""}, {utf8_of(0x327E), ""}, {utf8_of(0x20A9), ""}})},
        {"CP949", "CP949", kCp949Codes, 17176, {}, cjk::without_c1({})},
        {"GBK", "GBK", gbk_codes(), 21920, {}, cjk::without_c1({})},
    };
    return all;
}

TEST(ChineseKorean, DecodersAsGlibc) {
    for (const Set &s : sets()) {
        size_t defined = cjk::expect_as(s.name, s.codes, cjk::ours(s.name, "UTF-8", s.codes),
                                        cjk::glibc(s.glibc, "UTF-8", s.codes), s.decoding);
        EXPECT_EQ(defined + 128, s.count) << s.name;
    }
}

// One set a test: each looks up every character.
class ChineseKoreanEncoder : public testing::TestWithParam<size_t> {};

TEST_P(ChineseKoreanEncoder, AsGlibc) {
    const Set &s = sets()[GetParam()];
    cjk::expect_as((std::string("UTF-8 to ") + s.name).c_str(), chars(), cjk::ours("UTF-8", s.name, chars()),
                   cjk::glibc("UTF-8", s.glibc, chars()), s.encoding);
}

INSTANTIATE_TEST_SUITE_P(Sets, ChineseKoreanEncoder, testing::Range<size_t>(0, 4));

// GB12345 is GB2312 with the traditional forms of 2145 characters of rows
// B0-F7 in their places and 103 codes of rows F8 and F9 added.
TEST(ChineseKorean, Gb12345IsGb2312WithTraditionalForms) {
    const std::vector<std::string> codes = cjk::euc_codes();
    std::vector<std::string> gb12345 = cjk::ours("GB12345", "UTF-8", codes);
    std::vector<std::string> gb2312 = cjk::ours("GB2312", "UTF-8", codes);
    ASSERT_EQ(gb12345.size(), codes.size());
    ASSERT_EQ(gb2312.size(), codes.size());
    size_t changed = 0, added = 0, lost = 0;
    for (size_t i = 0; i < codes.size(); i++) {
        unsigned row = (unsigned char)codes[i][0];
        if (gb12345[i] == gb2312[i]) continue;
        if (gb2312[i].empty()) added += row == 0xF8 || row == 0xF9;
        else if (gb12345[i].empty()) lost++;
        else changed += row >= 0xB0 && row <= 0xF7;
    }
    EXPECT_EQ(changed, 2145u);
    EXPECT_EQ(added, 103u);
    EXPECT_EQ(lost, 0u);
    kxt::expect_conversions({
        {"GB12345", "UTF-8", "\xB0\xAE\xB0\xA1", econv_finished, "\xE6\x84\x9B\xE5\x95\x8A", ""},  // 愛啊
        {"GB2312", "UTF-8", "\xB0\xAE", econv_finished, "\xE7\x88\xB1", ""},                      // 爱
        {"UTF-8", "GB12345", "\xE6\x84\x9B", econv_finished, "\xB0\xAE", ""},
        {"UTF-8", "GB2312", "\xE6\x84\x9B", econv_undefined_conversion, "", "\xE6\x84\x9B"},
    });
}

// Every code decodes and encodes back to itself; the characters of the
// changed GB2312 codes encode one way from their former characters too.
TEST(ChineseKorean, RoundTripsAndOneWayCodes) {
    struct Pair {
        const char *name;
        std::vector<std::string> codes;
    } pairs[] = {{"GB2312", cjk::euc_codes()}, {"GB12345", cjk::euc_codes()}, {"EUC-KR", cjk::euc_codes()},
                 {"CP949", kCp949Codes}, {"GBK", gbk_codes()}};
    for (const Pair &p : pairs) {
        std::vector<std::string> decoded = cjk::ours(p.name, "UTF-8", p.codes), codes, chars;
        for (size_t i = 0; i < decoded.size(); i++)
            if (!decoded[i].empty()) codes.push_back(p.codes[i]), chars.push_back(decoded[i]);
        kxt::expect_pieces_convert("UTF-8", p.name, chars, codes);
        kxt::expect_pieces_convert(p.name, "UTF-8", codes, chars);
    }
    for (const char *gb : {"GB2312", "GB12345"})
        kxt::expect_pieces_convert("UTF-8", gb, {utf8_of(0x30FB), utf8_of(0x2015)}, {"\xA1\xA4", "\xA1\xAA"});
}

TEST(ChineseKorean, Edges) {
    kxt::expect_conversions({
        {"GB2312", "UTF-8", "\xA1\xA4", econv_finished, "\xC2\xB7", ""},
        {"UTF-8", "GB2312", "\xE3\x83\xBB\xC2\xB7", econv_finished, "\xA1\xA4\xA1\xA4", ""},
        {"GB2312", "UTF-8", "\xF8\xA1", econv_undefined_conversion, "", "\xF8\xA1"},
        {"EUC-KR", "UTF-8", "\xA2\xE6", econv_undefined_conversion, "", "\xA2\xE6"},
        {"CP949", "UTF-8", "\xA2\xE6", econv_finished, "\xE2\x82\xAC", ""},
        {"EUC-KR", "UTF-8", "\xA4\xD4", econv_finished, "\xE3\x85\xA4", ""},
        {"UTF-8", "EUC-KR", "\xEA\xB0\x80", econv_finished, "\xB0\xA1", ""},
        {"CP949", "UTF-8", "\x81\x41", econv_finished, "\xEA\xB0\x82", ""},
        {"GBK", "UTF-8", "\x80", econv_finished, "\xE2\x82\xAC", ""},
        {"UTF-8", "GBK", "\xE2\x82\xAC", econv_finished, "\x80", ""},
        // Bytes that cannot start or end a character.
        {"GB2312", "UTF-8", "a\x80", econv_invalid_byte_sequence, "a", "\x80"},
        {"GB2312", "UTF-8", "\xB0\x41", econv_invalid_byte_sequence, "", "\xB0"},
        {"EUC-KR", "UTF-8", "\xFF", econv_invalid_byte_sequence, "", "\xFF"},
        {"CP949", "UTF-8", "\x81\x5B", econv_invalid_byte_sequence, "", "\x81"},
        {"GBK", "UTF-8", "\x81\x7F", econv_invalid_byte_sequence, "", "\x81"},
        {"GBK", "UTF-8", "\xFF", econv_invalid_byte_sequence, "", "\xFF"},
        {"GB12345", "UTF-8", "\xB0", econv_incomplete_input, "", "\xB0"},
    });
}

TEST(ChineseKorean, ScriptsConvertThroughThem) {
    EXPECT_EQ(kxt::inspect(kxt::eval(R"("\xB0\xA1".force_encoding("EUC-KR").encode("UTF-8"))")), R"("가")");
    EXPECT_EQ(kxt::inspect(kxt::eval(R"("\u554A\u20AC".encode("GBK").bytes)")), "[176, 161, 128]");
}

}  // namespace

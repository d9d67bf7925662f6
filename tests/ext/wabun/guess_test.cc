// WABUN.guess: samples of every encoding, short and ambiguous texts,
// byte-order marks, refinement by score, and a name that changes midway.
#include "wabun_test_support.h"

namespace {

class WabunGuess : public testing::Test {
  protected:
    static void SetUpTestSuite() { wabun_test::load(); }
};

TEST_F(WabunGuess, NamesTheEncodingOfEachSample) {
    struct Case {
        std::string bytes;
        const char *encoding;
    } cases[] = {
        {"", "US-ASCII"},
        {"plain text\n", "US-ASCII"},
        {"\xEF\xBB\xBF" "abc", "UTF-8"},
        {"\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86", "UTF-8"},
        {std::string("\xFF\xFE" "a\0", 4), "UTF-16"},
        {std::string("\xFE\xFF\0a", 4), "UTF-16"},
        {std::string("\xFF\xFE\0\0" "a\0\0\0", 8), "UTF-32"},
        {std::string("\0\0\xFE\xFF\0\0\0a", 8), "UTF-32"},
        {std::string("\xFE\xFF\0\0", 4), "UTF-32"},  // byte order 3412, not UTF-16
        {"\xA4\xA2\xA4\xA4", "EUC-JP"},              // also Shift_JIS: the tie goes to EUC-JP
        {"\x82\xA0\x82\xA2", "Shift_JIS"},
        {"\xB1\xB2\xB3", "Shift_JIS"},               // half-width katakana; EUC-JP ends mid-character
        {"\x1B$B$\"\x1B(B", "ISO-2022-JP"},
        {"\x1B(I12\x1B(B", "ISO-2022-JP"},
        {"\xEF\xA1\x8F\xA2\xAF", "eucJP-ms"},        // settled EUC-JP with a JIS X 0212 character
        {"\xEF\xA1\x8F\xA1\xA1", "EUC-JP"},          // JIS X 0213 plane 2: EUC-JIS-2004, based on EUC-JP
        {"\x82\xA0\xFA\x40", "Windows-31J"},         // an IBM extension code
        {"\xE3\x81\x82\x1B$B$\"\x1B(B", "ASCII-8BIT"},  // UTF-8, then an escape: two names
        {std::string(4000, '\xA4') + "\x82\xA0", "ASCII-8BIT"},  // beyond the look-ahead, EUC-JP breaks
    };
    for (const Case &c : cases) EXPECT_EQ(wabun_test::guess(c.bytes), c.encoding) << wabun_test::hex(c.bytes);
}

TEST_F(WabunGuess, ConstantsAreTheGuessedEncodingObjects) {
    VALUE m = wabun_test::module();
    struct Case {
        const char *constant;
        std::string sample;
    } cases[] = {
        {"EUC", "\xA4\xA2"},
        {"SJIS", "\x82\xA0"},
        {"UTF8", "\xE3\x81\x82"},
        {"JIS", "\x1B$B$\"\x1B(B"},
        {"ASCII", "a"},
        {"BINARY", "\xE3\x81\x82\x1B$B$\"\x1B(B"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kxt::call(m, "guess", {kxt::str(c.sample)}), kxt::call(m, "const_get", {kxt::sym(c.constant)}))
            << c.constant;
    EXPECT_EQ(kxt::to_s(kxt::call(m, "const_get", {kxt::sym("UTF16")})), "UTF-16BE");
    EXPECT_EQ(kxt::to_s(kxt::call(m, "const_get", {kxt::sym("UTF32")})), "UTF-32BE");
    for (const char *nil_constant : {"AUTO", "NOCONV", "UNKNOWN"})
        EXPECT_EQ(kxt::call(m, "const_get", {kxt::sym(nil_constant)}), Qnil) << nil_constant;
}

TEST_F(WabunGuess, BinaryDataAndTruncatedCharactersStillGiveAnEncoding) {
    for (const std::string &s : {std::string("\x80\x80\xFF"), std::string("\xE3\x81"), std::string("\x8F\xA2"),
                                 std::string("\x1B$"), std::string(3000, '\xFF')})
        EXPECT_FALSE(wabun_test::guess(s).empty()) << wabun_test::hex(s);
}

}  // namespace

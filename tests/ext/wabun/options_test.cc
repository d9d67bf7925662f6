// The option language and the binding: output encodings named by letters
// and long options, byte-order marks, marks of the text, errors, nested
// calls, and the mended corners (ISO-8859-1 into Unicode, clamped numbers,
// pairs outside the tables).
#include "wabun_test_support.h"

namespace {

using wabun_test::convert;
using wabun_test::hex;

class WabunOptions : public testing::Test {
  protected:
    static void SetUpTestSuite() { wabun_test::load(); }
};

const std::string kA = "\xA4\xA2";  // あ in EUC-JP

std::string encoding_of(VALUE s) { return kxt::to_s(kxt::call(s, "encoding")); }

TEST_F(WabunOptions, EachOptionGivesItsEncodingAndBytes) {
    struct Case {
        const char *opt;
        std::string text, bytes;
        const char *encoding;
    } cases[] = {
        {"-w", kA, "\xE3\x81\x82", "UTF-8"},
        {"-w8", kA, "\xE3\x81\x82", "UTF-8"},  // the mark variant gives its plain twin, no mark
        {"-w80", kA, "\xE3\x81\x82", "UTF-8"},
        {"-w16", kA, "\x30\x42", "UTF-16BE"},
        {"-w16L0", kA, "\x42\x30", "UTF-16LE"},
        {"-w32", kA, std::string("\0\0\x30\x42", 4), "UTF-32BE"},
        {"-w32L", kA, std::string("\x42\x30\0\0", 4), "UTF-32LE"},
        {"--oc=UTF-16", kA, "\xFE\xFF\x30\x42", "UTF-16"},
        {"-j", kA, "\x1B$B$\"\x1B(B", "ISO-2022-JP"},
        {"-j -i@ -oJ", kA, "\x1B$@$\"\x1B(J", "ISO-2022-JP"},
        {"--jis", kA, "\x1B$B$\"\x1B(B", "ISO-2022-JP"},
        {"-s", kA, "\x82\xA0", "Shift_JIS"},
        {"--sjis", kA, "\x82\xA0", "Shift_JIS"},
        {"-e", "\x82\xA0", kA, "EUC-JP"},
        {"--oc=EUC-JP", "\x82\xA0", kA, "EUC-JP"},
        {"--oc=X-SJIS", kA, "\x82\xA0", "Shift_JIS"},
        {"--oc=CP932", kA, "\x82\xA0", "Windows-31J"},
        {"'-w'", kA, "\xE3\x81\x82", "UTF-8"},
        {"\"-\"w", kA, "\xE3\x81\x82", "UTF-8"},
        {"-w --ic=Shift_JIS", "\x82\xA0", "\xE3\x81\x82", "UTF-8"},
        {"-x -w -S", kA, "\xEF\xBD\xA4\xEF\xBD\xA2", "UTF-8"},  // forced Shift_JIS: two half-width kana
        {"-s --prefix=!@", "\x1B$B%!\x1B(B", "\x83!\x40", "Shift_JIS"},  // ァ is 0x8340
        {"-w -- -s", kA, "\xE3\x81\x82", "UTF-8"},  // options after "--" are ignored
        {"-W -j --fb-html", "\xE2\x82\xAC", "&#8364;", "ISO-2022-JP"},
        {"-W -j --fb-xml", "\xE2\x82\xAC", "&#x20AC;", "ISO-2022-JP"},
        {"-W -j --fb-perl", "\xE2\x82\xAC", "\\x{20AC}", "ISO-2022-JP"},
        {"-W -j --fb-java", "\xF0\x9F\x98\x80", "\\U0001F600", "ISO-2022-JP"},
        {"-W -e --fb-subchar=0x41", "\xE2\x82\xAC", "A", "EUC-JP"},
        {"-W -e --fb-subchar=66", "\xE2\x82\xAC", "B", "EUC-JP"},
        {"-W -e", "\xE2\x82\xAC", "", "EUC-JP"},
    };
    for (const Case &c : cases) {
        VALUE r = wabun_test::convert_value(c.opt, c.text);
        EXPECT_EQ(hex(kxt::text(r)), hex(c.bytes)) << c.opt;
        EXPECT_EQ(encoding_of(r), c.encoding) << c.opt;
    }
}

TEST_F(WabunOptions, WithoutAnOutputEncodingTheCallRaises) {
    for (const char *opt : {"", "-E", "-- -w", "w", "--oc=x-sjis"})  // only a capital X- is dropped
        EXPECT_EQ(kxt::raised([&] { convert(opt, "a"); }), "ArgumentError: no output encoding given") << opt;
    EXPECT_EQ(kxt::raised([&] { wabun_test::convert_value(std::string(300, 'w').insert(0, "-"), "a"); }),
              "ArgumentError: no output encoding given");
}

TEST_F(WabunOptions, ResultIsCompleteBeyondItsFirstSizeAndCarriesTheMarks) {
    EXPECT_EQ(convert("-w32L0", std::string(100, 'a')).size(), 400u);
    VALUE text = kxt::str(kA);
    kxt::call(text, "taint");
    VALUE r = kxt::call(wabun_test::module(), "wabun", {kxt::str("-w"), text});
    EXPECT_EQ(kxt::call(r, "tainted?"), Qtrue);
    EXPECT_EQ(convert("-w", ""), "");
}

TEST_F(WabunOptions, SuccessiveCallsDoNotInfluenceEachOther) {
    EXPECT_EQ(hex(convert("-w16L0", kA)), "4230");
    EXPECT_EQ(hex(convert("-w16", kA)), "3042");
    EXPECT_EQ(hex(convert("-j -oJ", kA)), hex("\x1B$B$\"\x1B(J"));
    EXPECT_EQ(hex(convert("-j", kA)), hex("\x1B$B$\"\x1B(B"));
}

// A to_str that calls the filter itself runs before this call's state is
// set up, so the outer call keeps its options.
TEST_F(WabunOptions, NestedCallFromToStrLeavesTheOuterCallIntact) {
    VALUE r = kxt::eval(
        "class WabunOpt; def to_str; WABUN.wabun(\"-j\", \"x\"); \"-w16\"; end; end\n"
        "class WabunText; def to_str; WABUN.wabun(\"-e\", \"y\"); \"\\xA4\\xA2\"; end; end\n"
        "WABUN.wabun(WabunOpt.new, WabunText.new)");
    EXPECT_EQ(hex(kxt::text(r)), "3042");
    EXPECT_EQ(encoding_of(r), "UTF-16BE");
}

TEST_F(WabunOptions, IsoLatin1InputReachesEveryUnicodeOutput) {
    EXPECT_EQ(hex(convert("-l -w", "caf\xE9")), hex("caf\xC3\xA9"));
    EXPECT_EQ(hex(convert("-l -w16", "\xE9")), "00e9");
    EXPECT_EQ(hex(convert("-l -w32", "\xFF")), "000000ff");
}

TEST_F(WabunOptions, HugeNumbersInOptionsAreClamped) {
    // Folding, now in the chain, ends the last line with a newline.
    EXPECT_EQ(convert("-f99999999999999999999-99999999999999999999 -w", "abc"), "abc\n");
    EXPECT_EQ(convert("-h99999999999 -w", "abc"), "abc");
}

// Pairs outside every table are dropped, the same way for every output.
TEST_F(WabunOptions, PairsOutsideTheTablesAreDropped) {
    for (const char *opt : {"-s", "-e", "-j", "-w", "-w16", "--oc=CP932"}) {
        EXPECT_EQ(hex(convert(std::string("-J ") + opt, "\x1B$By \x1B(B")), hex(convert(opt, " "))) << opt;
        EXPECT_EQ(hex(convert(std::string("-J ") + opt, "\x1B(I\x60\x7E\x1B(B")), "") << opt;
    }
}

}  // namespace

// --debug names each code the input settles on, a line each on standard
// error; without it nothing is written there.
TEST(WabunDebug, NamesTheDetectedCodeOnStandardError) {
    struct Case {
        const char *program, *err;
    } cases[] = {
        {"WABUN.wabun('-w --debug', \"\\u3042\")", "UTF-8\n"},
        {"WABUN.wabun('-w --debug', \"\\xA4\\xA2\".force_encoding('BINARY'))", "EUC-JP\n"},
        // each designation names it
        {"WABUN.wabun('-w --debug', \"\\e$B$\\\"\\e(B\")", "ISO-2022-JP\nISO-2022-JP\n"},
        {"WABUN.wabun('-w', \"\\u3042\")", ""},
    };
    for (const Case &c : cases) {
        kxt::RunResult r = kxt::run_kestrin({"-r", "wabun", "-e", c.program});
        EXPECT_EQ(r.status, 0) << c.program << r.err;
        EXPECT_EQ(r.err, c.err) << c.program;
    }
}

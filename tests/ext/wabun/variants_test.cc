// The Microsoft mappings of Unicode: every CP932 character written as
// eucJP-MS and CP932 beside glibc's EUC-JP-MS and CP932, CP932's best fit
// of Latin-1 beside python3's decompositions, and the refusals of
// no-best-fit-chars and no-cp932ext.
#include <set>

#include "iconv_oracle.h"
#include "python_oracle.h"
#include "wabun_test_support.h"

namespace {

using wabun_test::convert;
using wabun_test::hex;
using wabun_test::unhex;

class WabunVariants : public testing::Test {
  protected:
    static void SetUpTestSuite() { wabun_test::load(); }

    // Every character python3's cp932 decodes from two bytes, and Latin-1,
    // as UTF-8.
    static std::vector<std::string> characters() {
        std::vector<std::string> out;
        for (const std::string &h : oracle::python(R"(
for lead in list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD)):
    for t in list(range(0x40, 0x7F)) + list(range(0x80, 0xFD)):
        try: print(bytes([lead, t]).decode('cp932').encode('utf-8').hex())
        except UnicodeDecodeError: pass
for c in range(0xA0, 0x100): print(chr(c).encode('utf-8').hex())
)",
                                                   {}))
            out.push_back(unhex(h));
        return out;
    }
};

std::vector<std::string> lines(const std::string &s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(s.substr(start, nl - start));
    return out;
}

// One character a line, so that a dropped one leaves an empty line.
void compare_with_glibc(const std::vector<std::string> &chars, const char *opt, const char *glibc_name,
                        const std::set<std::string> &own, bool read_back) {
    oracle::Iconv to_glibc(glibc_name, "UTF-8"), from_glibc("UTF-8", glibc_name);
    ASSERT_TRUE(to_glibc.ok() && from_glibc.ok()) << glibc_name;
    std::string text, encoded;
    for (const std::string &c : chars) text += c + "\n";
    std::vector<std::string> got = lines(convert(std::string("-W ") + opt, text));
    ASSERT_EQ(got.size(), chars.size());
    int compared = 0;
    for (size_t i = 0; i < chars.size(); i++) {
        if (own.count(chars[i])) continue;
        std::string want = to_glibc(chars[i]).value_or("");
        EXPECT_EQ(hex(got[i]), hex(want)) << glibc_name << " U+" << hex(chars[i]);
        if (!want.empty()) encoded += want + "\n", compared++;
    }
    EXPECT_GT(compared, 9000);
    if (!read_back) return;
    std::string in_opt = std::string(opt).replace(0, 4, "--ic");
    std::string decoded;
    for (const std::string &line : lines(encoded)) decoded += from_glibc(line).value_or("?") + "\n";
    EXPECT_EQ(hex(convert(in_opt + " -w", encoded)), hex(decoded)) << glibc_name;
}

TEST_F(WabunVariants, EveryCp932CharacterAsGlibcWritesIt) {
    std::vector<std::string> chars = characters();
    // eucJP-MS: the IBM extension characters in JIS X 0212 or the IBM area 8F F3..F4.
    compare_with_glibc(chars, "--oc=eucJP-MS", "EUC-JP-MS", {}, true);
    // CP932: the IBM codes where NEC-selected twins exist.  Latin-1 best fit
    // is the next test's; U+2014, U+2016, U+2212, U+301C and U+203E are not
    // CP932's, and U+3094 is 0x8394.
    std::set<std::string> own;
    for (const std::string &c : chars)
        if (static_cast<unsigned char>(c[0]) == 0xC2 || static_cast<unsigned char>(c[0]) == 0xC3) own.insert(c);
    for (const char *c : {"\u2014", "\u2016", "\u2212", "\u301C", "\u203E", "\u3094"}) own.insert(c);
    compare_with_glibc(chars, "--oc=CP932", "CP932", own, false);
}

TEST_F(WabunVariants, Cp932BestFitAndRefusals) {
    // Accented Latin-1 letters fit their base letter, as python3's NFKD
    // decomposition names it; the refusals are the characters python3's
    // cp932 cannot encode.
    std::vector<std::string> rows = oracle::python(R"(
import unicodedata
for c in range(0xC0, 0x100):
    d = unicodedata.normalize('NFKD', chr(c))
    if len(d) > 1 and d[0].isascii(): print(chr(c).encode('utf-8').hex(), d[0].encode().hex())
for c in (0x2014, 0x203E, 0xA4, 0xBF):
    try: chr(c).encode('cp932')
    except UnicodeEncodeError: print(chr(c).encode('utf-8').hex(), '-', c)
)",
                                                   {});
    ASSERT_GT(rows.size(), 54u);
    for (const std::string &row : rows) {
        size_t sp = row.find(' ');
        std::string ch = unhex(row.substr(0, sp)), rest = row.substr(sp + 1);
        if (rest[0] == '-') {
            EXPECT_EQ(convert("-W --oc=CP932", ch), "") << row;
            EXPECT_EQ(convert("-W --oc=CP932 --fb-html", ch), "&#" + rest.substr(2) + ";") << row;
        } else {
            EXPECT_EQ(hex(convert("-W --oc=CP932", ch)), rest) << row;
            EXPECT_EQ(convert("-W --oc=CP932 --no-best-fit-chars", ch), "") << row;
        }
    }
    // The fits outside the letters.
    EXPECT_EQ(hex(convert("-W --oc=CP932", "\u00AB\u00B5\u00BB\u00A6")), hex(convert("-W --oc=CP932", "\u226A\u03BC\u226B|")));
    // Yen and overline are the ASCII bytes under the Microsoft mappings.
    EXPECT_EQ(convert("-W --oc=eucJP-MS", "\u00A5\u203E"), "\\~");
}

TEST_F(WabunVariants, NoCp932ExtRefusesRow13AndTheIbmArea) {
    // U+2460 is NEC row 13, U+5FB7 in the IBM area of eucJP-MS.
    std::vector<std::string> want = oracle::python("print('\\u2460'.encode('cp932').hex())\n", {});
    ASSERT_EQ(want.size(), 1u);
    EXPECT_EQ(hex(convert("-W --oc=CP932", "\u2460")), want[0]);
    EXPECT_EQ(convert("-W --oc=CP932 --no-cp932ext --fb-xml", "\u2460a"), "&#x2460;a");
    EXPECT_EQ(hex(convert("-W --oc=eucJP-MS", "\u5FB7")), "8ff4be");
    EXPECT_EQ(convert("-W --oc=eucJP-MS --no-cp932ext --fb-xml", "\u5FB7"), "&#x5FB7;");
}

// CP51932 input reads the second plane through Shift_JIS: cedilla, macron
// and tilde become CP932's comma, overline and wave, the IBM extension
// characters stay.  Plain EUC-JP keeps JIS X 0212.
TEST_F(WabunVariants, Cp51932InputReadsTheSecondPlaneThroughShiftJis) {
    std::vector<std::string> want = oracle::python(
        "print(b'\\x81\\x60\\x81\\x43\\x81\\x50\\xfa\\x5c'.decode('cp932').encode('utf-8').hex())\n"
        "print(b'\\x8f\\xa2\\xb1\\x8f\\xa2\\xb4\\x8f\\xd4\\xe3'.decode('euc_jp').encode('utf-8').hex())\n",
        {});
    ASSERT_EQ(want.size(), 2u);
    const std::string g3 = "\x8F\xA2\xB7\x8F\xA2\xB1\x8F\xA2\xB4\x8F\xD4\xE3";
    EXPECT_EQ(hex(convert("--ic=CP51932 -w", g3)), want[0]);
    EXPECT_EQ(hex(convert("--ic=CP51932 --oc=CP932", g3)), "816081438150fa5c");
    EXPECT_EQ(hex(convert("-E -w", g3.substr(3))), want[1]);
}

// Outputs without the IBM codes (ISO-2022-JP, EUC-JP) hold a second-plane
// character only where CP932 has it: the IBM extensions as their NEC twins,
// three X 0212 signs as X 0208 cells; every other one goes to the fallback.
TEST_F(WabunVariants, SecondPlaneCharactersWithoutTheIbmCodes) {
    struct Case {
        const char *opt;
        std::string input, want;  // want in hex
    } cases[] = {
        {"-W -j --fb-html", "a\u00E9b", hex("a&#233;b")},
        {"-W -j --fb-xml", "\u00E9", hex("&#xE9;")},
        {"-W -j --fb-subchar", "\u00E9", hex("?")},
        {"-W -j", "\u00E9", ""},
        {"-W -e --fb-html", "\u00E9\u00C0", hex("&#233;&#192;")},
        {"-W -e", "\u2170", "fcf1"},   // an IBM extension: NEC row 92
        {"-W -e", "\uFF5E", "a1c1"},   // X 0212 2-23 back as 1-33
        {"-W --oc=eucJP-MS", "\u00E9", "8fabb1"},  // keeps JIS X 0212
        {"-S -e", "\xFA\x40", "fcf1"},  // by way of EE EF
        {"-S -e", "\xED\x40", "f9a1"},
        {"-S --oc=EUC-JP --cp932inv", "\xED\x40", "8fd4e3"},  // through FA 5C to JIS X 0212
        {"-S --oc=EUC-JP", "\xED\x40", "f9a1"},
        {"-E -j", "\x8F\xB0\xA1", "1b24284430211b2842"},  // an X 0212 kanji is designated, not lost
    };
    for (const Case &c : cases) EXPECT_EQ(hex(convert(c.opt, c.input)), c.want) << c.opt << ' ' << hex(c.input);
}

// Every CP932 code reads as python3's cp932 reads it.  An IBM extension or
// NEC-selected code read as Shift_JIS is written back as the IBM code of its
// character, where python3 would write the NEC code, unless X 0208 holds
// the character, whose code python3 and the filter both write.
TEST_F(WabunVariants, Cp932CodesReadAndWrittenBack) {
    std::vector<std::string> rows = oracle::python(R"(
codes = []
for lead in list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD)):
    for t in list(range(0x40, 0x7F)) + list(range(0x80, 0xFD)):
        b = bytes([lead, t])
        try: u = b.decode('cp932')
        except UnicodeDecodeError: continue
        if not 0xE000 <= ord(u) <= 0xF8FF: codes.append((b, u))
ibm = {}
for b, u in codes:
    if b[0] >= 0xFA: ibm.setdefault(u, b)
for b, u in codes:
    e = u.encode('cp932')
    back = e if e[0] < 0x87 or 0x88 <= e[0] < 0xED else ibm.get(u, e)
    print(b.hex(), back.hex(), u.encode('utf-8').hex())
)",
                                                   {});
    ASSERT_GT(rows.size(), 7700u);
    int ibm = 0;
    for (const std::string &row : rows) {
        std::string code = row.substr(0, 4), back = row.substr(5, 4), utf8 = row.substr(10);
        EXPECT_EQ(hex(convert("--ic=CP932 -w", unhex(code))), utf8) << row;
        if (code < "ed" || (code >= "ef" && code < "fa")) continue;
        EXPECT_EQ(hex(convert("-S -s", unhex(code))), back) << row;
        ibm++;
    }
    EXPECT_EQ(ibm, 374 + 388);
}

// The Mac variant has no reader on this machine; its own cells are the
// fixtures: the extension rows, row 13, the arrows and the single bytes.
TEST_F(WabunVariants, MacVariantBothWays) {
    struct Case {
        const char *sjis, *utf8;
        bool written;  // the character is written back to the same code
    } cases[] = {
        {"\x85\x40", "\u2460", true},   // 9-1
        {"\x87\x4D", "\u3231", true},   // 13-14
        {"\x87\x40", "\u65E5", false},  // 13-1, a twin of an X 0208 kanji
        {"\x86\xD3", "\u2192", false},  // 12-53, a twin of 2-10
        {"\x86\xD4", "\u2190", false},
        {"\x88\x9F", "\u4E9C", true},   // JIS X 0208
        {"\xA0", "\u00A0", true},
        {"\xFD", "\u00A9", true},
        {"\xFE", "\u2122", true},
        {"\xB1", "\uFF71", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(hex(convert("--ic=CP10001 -x -w", c.sjis)), hex(c.utf8)) << hex(c.sjis);
        if (c.written) {
            EXPECT_EQ(hex(convert("-W -x --oc=CP10001", c.utf8)), hex(c.sjis)) << hex(c.utf8);
        }
    }
    // Characters the Mac variant does not hold.
    EXPECT_EQ(convert("-W --oc=CP10001 --fb-xml", "\u2014\u2211"), "&#x2014;&#x2211;");
    // Without the Mac variant the extension rows read the same and are not written.
    EXPECT_EQ(hex(convert("--ic=CP932 -w", "\x85\x40")), hex("\u2460"));
    EXPECT_EQ(hex(convert("-W --oc=CP932", "\u2460")), "8740");
    // 13-94 reads as U+3299, which CP932 (python3's cp932 too) cannot write.
    EXPECT_EQ(convert("-W --oc=CP932 --fb-xml", "\u3299"), "&#x3299;");
}

}  // namespace

// The main loop's escapes and controls, the CP5022x user-defined rows, and
// guessed texts far longer than the look-ahead, against python3's codecs.
#include "python_oracle.h"
#include "wabun_test_support.h"

namespace {

using wabun_test::convert;
using wabun_test::hex;
using wabun_test::unhex;

class WabunMainLoop : public testing::Test {
  protected:
    static void SetUpTestSuite() { wabun_test::load(); }
};

// python3 writes the expected UTF-8 of each case, from code points or from
// its own decoders.
TEST_F(WabunMainLoop, EscapesAndControlsAsTheOracleWritesThem) {
    struct Case {
        const char *opt;
        std::string input;
        const char *python;  // a python expression of the expected text
    } cases[] = {
        // Shift_JIS carrier emoji: ESC $ letter, one character per byte, the ending byte consumed.
        {"-S -w", "\x1B$G!\"\x0F" "a", "'\\ue001\\ue002a'"},
        {"-S -w", "\x1B$E \x7A", "'\\ue100\\ue15a'"},
        {"-S -w", "\x1B$Q!\x7B" "b", "'\\ue501b'"},
        {"-S -w", "\x1B$Zc", "'\\x1b$Zc'"},
        {"-S -w", "\x1B" "d", "'\\x1bd'"},
        // With EUC-JP given, ESC, SO and SI are plain controls.
        {"-E -w", "\x1B$B\x0E\x0F", "'\\x1b$B\\x0e\\x0f'"},
        // ISO-8859-1 in G2: ESC . A, then ESC N and a byte.
        {"-w", "\x1B.A\x1BNi\x1BN)", "b'\\xe9\\xa9'.decode('iso8859_1')"},
        {"-w", "\x1BNx", "'\\x1bNx'"},
        {"-w", "\x1B.Bx", "'\\x1b.Bx'"},
        // Designations that do not parse are written through unless broken-escape handling is on.
        {"-w", "\x1B$Z0\"", "'\\x1b$Z0\"'"},
        {"-B1 -w", "\x1B$Z0\"\x1B(B.", "b'\\x1b$B0\"\\x1b(B.'.decode('iso2022_jp')"},
        {"-B1 -w", "\x1B$B0\"\x1B(Zab", "b'\\x1b$B0\"\\x1b(Bab'.decode('iso2022_jp')"},
        // CR and LF return to ASCII when asked.
        {"-w", "\x1B$B0\"\n0\"", "b'\\x1b$B0\"\\n0\"'.decode('iso2022_jp')"},
        {"-B2 -w", "\x1B$B0\"\n0\"", "b'\\x1b$B0\"\\x1b(B\\n0\"'.decode('iso2022_jp')"},
        // SO/SI katakana; 0x60 and above are dropped while shifted.
        {"-x -w", "\x0E" "12\x60\x0F" "3", "b'\\xb1\\xb2'.decode('cp932') + '3'"},
        // Half a JIS pair: the byte after it stands alone.
        {"-w", "\x1B$B0\n\x1B(Bx", "'\\nx'"},
        // Designations that lost their ESC get it back when asked.
        {"-B -w", "a$B0\"$$(Bb $x (", "b'a\\x1b$B0\"$$\\x1b(Bb $x ('.decode('iso2022_jp')"},
        {"-w", "a$B0\"(Bb", "'a$B0\"(Bb'"},
        {"-B -w", "abcd", "'abcd'"},  // the bytes read for a byte-order mark all come back
        // An ESC at the very end is written; ESC $ at the end is dropped.
        {"-w", "a\x1B", "'a\\x1b'"},
        {"-w", "a\x1B$", "'a'"},
    };
    std::vector<std::string> exprs;
    for (const Case &c : cases) exprs.push_back(c.python);
    std::vector<std::string> expected = oracle::python("import sys\nfor line in open(sys.argv[1]):\n"
                                                    "    print(eval(line).encode('utf-8').hex())\n",
                                                    exprs);
    ASSERT_EQ(expected.size(), std::size(cases));
    for (size_t i = 0; i < expected.size(); i++)
        EXPECT_EQ(hex(convert(cases[i].opt, cases[i].input)), expected[i]) << cases[i].opt << ' ' << hex(cases[i].input);
}

// CP5022x carries the user-defined rows 95-114 as first bytes 0x7F..0x92 of
// its JIS pairs; python's cp932 holds the same cells at Shift_JIS F0..F9.
TEST_F(WabunMainLoop, Cp5022xUserDefinedRowsAreThePrivateUseArea) {
    std::vector<std::string> rows = oracle::python(R"(
for r in (0x7F, 0x80, 0x88, 0x91, 0x92):
    for c in (0x21, 0x50, 0x7E):
        k = r - 0x21
        lead = (k >> 1) + 0xC1
        trail = c - 0x21 + 0x9F if k & 1 else c - 0x21 + 0x40 + (c >= 0x60)
        print(bytes([r, c]).hex(), bytes([lead, trail]).decode('cp932').encode('utf-8').hex())
)",
                                                {});
    ASSERT_EQ(rows.size(), 15u);
    for (const std::string &row : rows) {
        std::string pair = unhex(row.substr(0, 4)), utf8 = row.substr(5);
        for (const char *opt : {"--ic=CP50220 -w", "--ic=CP50221 -w", "--ic=CP50222 -w"})
            EXPECT_EQ(hex(convert(opt, "\x1B$B" + pair + "\x1B(B")), utf8) << opt << ' ' << row;
    }
    // Without the CP5022x input encoding the lead bytes 0x80..0x92 are not JIS.
    EXPECT_EQ(hex(convert("-J -w", "\x1B$B\x7F!\x1B(B")), "ee8080");
}

// Private-use characters go to the user-defined rows where the output
// encoding has them, and to the fallback where it does not.
TEST_F(WabunMainLoop, PrivateUseCharactersInEachOutput) {
    struct Case {
        const char *opt, *input;
        std::string want;  // in hex
    } cases[] = {
        {"-W --oc=CP50220", "\uE000", "1b24427f211b2842"},
        {"-W --oc=CP50221", "\uE757", "1b2442927e1b2842"},
        {"-W -j --fb-html", "\uE000", hex("&#57344;")},
        {"-W -s", "\uE000\uE03E\uE03F", "f040f07ef080"},
        {"-W --oc=eucJP-MS", "\uE000\uE3AC", "f5a18ff5a1"},
    };
    for (const Case &c : cases) EXPECT_EQ(hex(convert(c.opt, c.input)), c.want) << c.opt << ' ' << hex(c.input);
}

// A byte-order mark is due at the first output, the end of an empty text
// included.
TEST_F(WabunMainLoop, ByteOrderMarkOfAnEmptyText) {
    EXPECT_EQ(hex(convert("--oc=UTF-16", "")), "feff");
    EXPECT_EQ(hex(convert("--oc=UTF-32", "")), "0000feff");
    EXPECT_EQ(hex(convert("--oc=UTF-16", "a")), "feff0061");
    EXPECT_EQ(hex(convert("--oc=UTF-16BE", "")), "");
}

// Texts of many thousand characters, guessed: the look-ahead holds at most
// 2048 values and the rest is read after the replay.
TEST_F(WabunMainLoop, LongGuessedTextsDecodeCompletely) {
    std::vector<std::string> rows = oracle::python(R"(
import random
rng = random.Random(7)
kana = [chr(c) for c in range(0x3041, 0x3094)]
kanji = [bytes([r, c]).decode('euc_jp') for r in range(0xB0, 0xCF) for c in range(0xA1, 0xFF)]
text = ''.join(rng.choice(kana + kanji) if rng.random() < 0.9 else rng.choice('ab \n') for _ in range(6000))
for codec in ('euc_jp', 'shift_jis', 'utf_8'):
    print(codec, text.encode(codec).hex(), text.encode('utf_16_be').hex())
)",
                                                {});
    ASSERT_EQ(rows.size(), 3u);
    for (const std::string &row : rows) {
        size_t a = row.find(' '), b = row.find(' ', a + 1);
        std::string input = unhex(row.substr(a + 1, b - a - 1));
        EXPECT_EQ(hex(convert("-w16", input)), row.substr(b + 1)) << row.substr(0, a);
    }
}

}  // namespace

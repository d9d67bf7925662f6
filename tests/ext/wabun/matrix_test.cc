// Random Japanese text encoded by python3's codecs, converted by
// WABUN.wabun from every encoding to every other one and compared with
// python3's own encoding of the same text.
#include <map>

#include "python_oracle.h"
#include "wabun_test_support.h"

namespace {

using wabun_test::convert;
using wabun_test::hex;
using wabun_test::unhex;

// Characters are drawn from the kanji of both levels, hiragana, katakana,
// the symbol rows and ASCII; cells where the filter's mapping knowingly
// differs from python's are left to their own test.  Half-width katakana
// are drawn too, kept as they are (-x: by default they become full width,
// which the width filter's own tests check); the ISO-2022-JP codecs of
// python cannot hold those, and such texts are compared among the other
// encodings only.
const char *kGenerator = R"(
import random, sys
rng = random.Random(int(open(sys.argv[1]).read().split()[0]))
skip = {(1, 17), (1, 29), (1, 32), (1, 33), (1, 34), (1, 61), (1, 79), (1, 81), (1, 82), (2, 44)}
cells = []
for r in list(range(1, 9)) + list(range(16, 85)):
    for c in range(1, 95):
        if (r, c) in skip: continue
        try: cells.append(bytes([r + 0xA0, c + 0xA0]).decode('euc_jp'))
        except UnicodeDecodeError: pass
ascii = [chr(c) for c in range(0x20, 0x7F) if chr(c) not in '\\~'] + ['\n']
codecs = ['iso2022_jp', 'iso2022_jp_2004', 'euc_jp', 'euc_jis_2004', 'shift_jis', 'cp932',
          'shift_jis_2004', 'utf_8', 'utf_16', 'utf_32']
half = [chr(c) for c in range(0xFF61, 0xFFA0)]
def pick():
    x = rng.random()
    return rng.choice(cells) if x < 0.65 else rng.choice(half) if x < 0.75 else rng.choice(ascii)
def encode(text, codec):
    try: return text.encode(codec).hex()
    except UnicodeEncodeError: return '-'
for n in range(40):
    text = ''.join(pick() for _ in range(rng.randint(1, 60)))
    print(' '.join(encode(text, c) for c in codecs))
)";

struct codec {
    const char *python;  // python3's codec
    const char *input;   // the option that names it as input
    const char *output;  // the option that names it as output
    bool exact;          // the bytes are python's; else the text python decodes
                         // (JIS X 0213 designates even JIS X 0208 kanji as ESC $ ( Q)
};

const codec kCodecs[] = {
    {"iso2022_jp", "-J", "-j", false},
    {"iso2022_jp_2004", "--ic=ISO-2022-JP-2004", "--oc=ISO-2022-JP-2004", false},
    {"euc_jp", "-E", "--oc=EUC-JP", true},
    {"euc_jis_2004", "--ic=EUC-JIS-2004", "--oc=EUC-JIS-2004", true},
    {"shift_jis", "-S", "-s", true},
    {"cp932", "--ic=CP932", "--oc=CP932", true},
    {"shift_jis_2004", "--ic=Shift_JIS-2004", "--oc=Shift_JIS-2004", true},
    {"utf_8", "-W", "-w", true},
    {"utf_16", "--ic=UTF-16", "--oc=UTF-16", true},
    {"utf_32", "--ic=UTF-32", "--oc=UTF-32", true},
};

// The blank-separated fields of one line of the generator's output.
std::vector<std::string> fields(const std::string &line) {
    std::vector<std::string> row;
    for (size_t a = 0, b; a <= line.size(); a = b + 1) {
        b = line.find(' ', a);
        if (b == std::string::npos) b = line.size();
        row.push_back(line.substr(a, b - a));
    }
    return row;
}

class WabunMatrix : public testing::Test {
  protected:
    static void SetUpTestSuite() { wabun_test::load(); }
};

// python's utf_16 and utf_32 write a little-endian mark; the filter's UTF-16
// and UTF-32 outputs are big-endian with a mark.
std::string expected_output(const codec &to, const std::vector<std::string> &row, size_t to_index) {
    std::string bytes = unhex(row[to_index]);
    std::string name = to.python;
    if (name == "utf_16" || name == "utf_32") {
        size_t unit = name == "utf_16" ? 2 : 4;
        std::string be = unit == 2 ? std::string("\xFE\xFF", 2) : std::string("\0\0\xFE\xFF", 4);
        for (size_t i = unit; i + unit <= bytes.size(); i += unit)
            for (size_t k = unit; k-- > 0;) be += bytes[i + k];
        return be;
    }
    return bytes;
}

TEST_F(WabunMatrix, EveryEncodingToEveryOtherAgreesWithPython) {
    std::vector<std::string> lines = oracle::python(kGenerator, {"20261226"});
    ASSERT_EQ(lines.size(), 40u);
    const size_t n = sizeof kCodecs / sizeof *kCodecs;
    int compared = 0;
    std::vector<std::string> decode_batch, decode_want, decode_what;
    for (const std::string &line : lines) {
        std::vector<std::string> row = fields(line);
        ASSERT_EQ(row.size(), n);
        for (size_t from = 0; from < n; from++)
            for (size_t to = 0; to < n; to++) {
                if (row[from] == "-" || row[to] == "-") continue;
                std::string opt = std::string(kCodecs[from].input) + " -x " + kCodecs[to].output;
                std::string got = convert(opt, unhex(row[from]));
                std::string what = opt + " from " + kCodecs[from].python + " to " + kCodecs[to].python;
                if (kCodecs[to].exact) {
                    EXPECT_EQ(hex(got), hex(expected_output(kCodecs[to], row, to))) << what;
                } else {
                    decode_batch.push_back(hex(got));
                    decode_want.push_back(row[7]);
                    decode_what.push_back(what);
                }
                compared++;
            }
    }
    std::vector<std::string> decoded = oracle::python(
        "import sys\nfor l in open(sys.argv[1]):\n"
        "    print(bytes.fromhex(l.strip()).decode('iso2022_jp_2004').encode('utf_8').hex())\n",
        decode_batch);
    ASSERT_EQ(decoded.size(), decode_batch.size());
    for (size_t i = 0; i < decoded.size(); i++) EXPECT_EQ(decoded[i], decode_want[i]) << decode_what[i];
    EXPECT_GT(compared, 40 * 60);
}

// Guessed input decodes as python does for every byte encoding, once the
// text is long enough to tell them apart (a lone kanji is both EUC-JP and
// Shift_JIS, and the tie goes to EUC-JP).
TEST_F(WabunMatrix, GuessedInputDecodesAsPython) {
    std::vector<std::string> lines = oracle::python(kGenerator, {"7"});
    ASSERT_EQ(lines.size(), 40u);
    for (const std::string &line : lines) {
        std::vector<std::string> row = fields(line);
        const std::string utf8 = unhex(row[7]);
        if (utf8.size() < 40) continue;
        for (size_t from : {0, 2, 4, 7, 8}) {
            if (row[from] == "-") continue;
            EXPECT_EQ(hex(convert("-x -w", unhex(row[from]))), hex(utf8)) << kCodecs[from].python;
        }
    }
}

}  // namespace

namespace {

// Where the filter's tables knowingly part from python's codecs, and the
// user-defined rows that python refuses: each with python's answer beside.
TEST_F(WabunMatrix, KnownDifferencesFromPython) {
    struct Case {
        const char *opt;
        std::string in, out;
        const char *python;  // python3's decoding, for the record
    } cases[] = {
        {"-E -w", "\xA1\xB1", "\xE2\x80\xBE", "U+FFE3"},  // 1-17 overline
        {"-E -w", "\xA1\xBD", "\xE2\x80\x94", "U+2015"},  // 1-29 em dash
        {"-E -w", "\xA1\xEF", "\xC2\xA5", "U+FFE5"},      // 1-79 yen sign
        {"-E -w", "\xA1\xC0", "\xEF\xBC\xBC", "U+FF3C"},  // 1-32, as python and glibc have it
        {"--ic=CP932 -w", "\x81\x60", "\xEF\xBD\x9E", "U+FF5E"},
        {"-S -w", "\x81\x60", "\xE3\x80\x9C", "U+301C"},
        {"-E -w", "\x8F\xA2\xB7", "\xEF\xBD\x9E", "U+007E"},  // 2-23
        {"-E -w", "\x8F\xA2\xC3", "\xC2\xA6", "U+00A6"},      // 2-35 under the JIS mapping
        {"-E -w", "\xAD\xA1", "\xE2\x91\xA0", "refused"},     // NEC row 13
        {"-S -w", "\xF0\x40", "\xEE\x80\x80", "refused"},     // user-defined rows
        {"-E -w", "\xF5\xA1", "\xEE\x80\x80", "refused"},
        {"-W -s", "\xEE\x80\x80", "\xF0\x40", "refused"},
        {"-W --oc=EUC-JP", "\xEE\x80\x80", "\xF5\xA1", "refused"},
        {"-W -e", "\xEE\x80\x80", "", "refused"},  // eucJP-wabun has no user-defined rows
        {"-W -j", "\xEE\x80\x80", "", "refused"},
        {"-E -s", "\xF9\xA1", "\xFA\x5C", "refused"},  // NEC-selected row 89 as its IBM code
        {"-W --oc=CP932", "\xEF\xBD\x9E", "\x81\x60", "0x8160"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hex(convert(c.opt, c.in)), hex(c.out)) << c.opt << " " << hex(c.in) << " (python: " << c.python << ")";
}

}  // namespace

namespace {

// JIS X 0213:2004 text, both planes, characters beyond the BMP and the
// composed kana and letters, among the encodings that hold it.
const char *kX0213Generator = R"(
import random, sys
rng = random.Random(int(open(sys.argv[1]).read().split()[0]))
skip = {(1, 17), (1, 29), (1, 32), (1, 79), (2, 54), (2, 55)}
cells = []
for prefix in (b'', b'\x8f'):
    for r in range(1, 95):
        for c in range(1, 95):
            if not prefix and (r, c) in skip: continue
            try: cells.append((prefix + bytes([r + 0xA0, c + 0xA0])).decode('euc_jis_2004'))
            except UnicodeDecodeError: pass
    if prefix:
        cells = [ch for ch in cells if ch.encode('shift_jis_2004', 'replace') != b'?']
codecs = ['euc_jis_2004', 'shift_jis_2004', 'iso2022_jp_2004', 'utf_8', 'utf_16_be', 'utf_32_le']
for n in range(30):
    text = ''.join(rng.choice(cells) if rng.random() < 0.8 else chr(rng.randint(0x20, 0x7E)).replace('\\', 'a').replace('~', 'b')
                   for _ in range(rng.randint(1, 40)))
    print(' '.join(text.encode(c).hex() for c in codecs))
)";

TEST_F(WabunMatrix, JisX0213TextAgreesWithPython) {
    std::vector<std::string> lines = oracle::python(kX0213Generator, {"2004"});
    ASSERT_EQ(lines.size(), 30u);
    const codec x0213[] = {
        {"euc_jis_2004", "--ic=EUC-JIS-2004", "--oc=EUC-JIS-2004", true},
        {"shift_jis_2004", "--ic=Shift_JIS-2004", "--oc=Shift_JIS-2004", true},
        {"iso2022_jp_2004", "--ic=ISO-2022-JP-2004", "--oc=ISO-2022-JP-2004", false},
        {"utf_8", "-W", "-w", true},
        {"utf_16_be", "-W16", "-w16", true},
        {"utf_32_le", "-W32L", "-w32L0", true},
    };
    std::vector<std::string> batch, want, what;
    for (const std::string &line : lines) {
        std::vector<std::string> row = fields(line);
        ASSERT_EQ(row.size(), 6u);
        for (size_t from = 0; from < 6; from++)
            for (size_t to = 0; to < 6; to++) {
                std::string opt = std::string(x0213[from].input) + " " + x0213[to].output;
                std::string got = hex(convert(opt, unhex(row[from])));
                std::string label = opt + " from " + x0213[from].python;
                if (x0213[to].exact) {
                    EXPECT_EQ(got, row[to]) << label;
                } else {
                    batch.push_back(got);
                    want.push_back(row[3]);
                    what.push_back(label);
                }
            }
    }
    std::vector<std::string> decoded = oracle::python(
        "import sys\nfor l in open(sys.argv[1]):\n"
        "    print(bytes.fromhex(l.strip()).decode('iso2022_jp_2004').encode('utf_8').hex())\n",
        batch);
    ASSERT_EQ(decoded.size(), batch.size());
    for (size_t i = 0; i < decoded.size(); i++) EXPECT_EQ(decoded[i], want[i]) << what[i];
}

}  // namespace

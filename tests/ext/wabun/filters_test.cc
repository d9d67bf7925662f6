// The output filters: newline styles, ROT13/ROT47, katakana and hiragana,
// and the plain ISO-2022-JP check, against what python3 computes from the
// same text.
#include "python_oracle.h"
#include "wabun_test_support.h"

namespace {

using wabun_test::convert;
using wabun_test::hex;
using wabun_test::unhex;

class WabunFilters : public testing::Test {
  protected:
    static void SetUpTestSuite() { wabun_test::load(); }
};

// Each row: the options, the input in hex, the expected output in hex.
void run_rows(const std::vector<std::string> &rows, size_t at_least) {
    ASSERT_GE(rows.size(), at_least);
    for (const std::string &row : rows) {
        size_t c = row.rfind(' '), b = row.rfind(' ', c - 1);
        std::string opt = row.substr(0, b), in = unhex(row.substr(b + 1, c - b - 1)), want = row.substr(c + 1);
        EXPECT_EQ(hex(convert(opt, in)), want) << opt << ' ' << hex(in);
    }
}

TEST_F(WabunFilters, NewlineStyles) {
    run_rows(oracle::python(R"(
texts = ['a\rb\nc\r\nd', 'x\r\r\ny\n\n', '\r', 'no newline', 'end\r']
for opt, nl in (('-Lu', '\n'), ('-Lw', '\r\n'), ('-Lm', '\r')):
    for t in texts:
        want = nl.join(t.splitlines()) + (nl if t.endswith(('\r', '\n')) else '')
        print(opt, '-w', t.encode().hex(), want.encode().hex())
)",
                            {}),
             15);
}

TEST_F(WabunFilters, RotationTwiceGivesTheTextBack) {
    run_rows(oracle::python(R"(
import codecs, random
rng = random.Random(3)
kanji = [bytes([r, c]).decode('euc_jp') for r in range(0xB0, 0xCF) for c in range(0xA1, 0xFF)]
def rot47(b): return b + 0x2F if 0x21 <= b <= 0x4F else b - 0x2F if 0x50 <= b <= 0x7E else b
for n in range(8):
    text = ''.join(rng.choice(kanji) if rng.random() < 0.5 else rng.choice('AbcXyz nM!09') for _ in range(30))
    out = b''
    for ch in text:
        e = ch.encode('euc_jp')
        out += codecs.encode(ch, 'rot13').encode() if len(e) == 1 else bytes(rot47(x & 0x7F) | 0x80 for x in e)
    print('-E', '-e -r', text.encode('euc_jp').hex(), out.hex())
    print('-E', '-e -r', out.hex(), text.encode('euc_jp').hex())
)",
                            {}),
             16);
}

TEST_F(WabunFilters, KatakanaAndHiragana) {
    run_rows(oracle::python(R"(
kata = ''.join(chr(c) for c in range(0x30A1, 0x30F4)) + '\u30FD\u30FE'
hira = ''.join(chr(c) for c in range(0x3041, 0x3094)) + '\u309D\u309E'
print('-W', '-w -h1', (kata + 'abc').encode().hex(), (hira + 'abc').encode().hex())
print('-W', '-w -h2', (hira + '\u3094').encode().hex(), (kata + '\u30F4').encode().hex())
print('-W', '-w -h3', (kata + hira).encode().hex(), (hira + kata).encode().hex())
print('-W', '-w -h1', '\u30F4'.encode().hex(), '\u3094'.encode().hex())
print('-W', '-e -h1', '\u30F4'.encode().hex(), '\u30F4'.encode('euc_jp').hex())
)",
                            {}),
             5);
}

// Characters plain ISO-2022-JP cannot hold become the geta mark.
TEST_F(WabunFilters, PlainIso2022JpCheck) {
    run_rows(oracle::python(R"(
chars = [bytes([0x87, t]).decode('cp932') for t in range(0x40, 0x50)] + ['\u4e9c', 'a', '\u3042', '\u2252']
text = ''.join(chars)
def plain(c):
    try: c.encode('iso2022_jp'); return c
    except UnicodeEncodeError: return '\u3013'
print('--ic=CP932', '-w -I', text.encode('cp932').hex(), ''.join(plain(c) for c in chars).encode().hex())
)",
                            {}),
             1);
}

// The escape-decoding input stages, against python3's unquoting, a regular
// expression and its HTML unescaping.
TEST_F(WabunFilters, EscapedInput) {
    run_rows(oracle::python(R"(
import html, re, urllib.parse
text = '\u3042\u6f22\u5b57 abc'
url = ''.join('%%%02X' % b for b in text.encode('utf-8')) + '%zz%4'
print('--url-input -W -w', url.encode().hex(), urllib.parse.unquote_to_bytes(url).hex())
cap = ''.join(':%02x' % b for b in text.encode('shift_jis')) + ':g0:'
want = re.sub(r':([0-9A-Fa-f]{2})', lambda m: chr(int(m.group(1), 16)), cap).encode('latin-1')
print('--cap-input -S -s', cap.encode().hex(), want.hex())
refs = '&#12354;&#x6F22;&#X5B57;a&b&#65;&#x1F600;&#zz x'
print('--numchar-input -w', refs.encode().hex(), html.unescape(refs).encode().hex())
)",
                            {}),
             3);
    // A reference to no Unicode scalar value (NUL, a surrogate, beyond the
    // range) stays as it is, in UTF-8 and UTF-16 output alike.
    const std::string odd = "&#0;&#;&#xD800;&#57343;&#x110000;";
    EXPECT_EQ(convert("--numchar-input -w", odd + "&#1114111;"), odd + "\xF4\x8F\xBF\xBF");
    std::string odd16;
    for (char c : odd) odd16 += {'\0', c};
    EXPECT_EQ(convert("--numchar-input -w16B0", odd + "&#xD7FF;"), odd16 + "\xD7\xFF");
}

// Decomposed UTF-8 (UTF8-MAC) recomposed as python3's NFC does, for the
// Latin letters and the kana; a byte after the marks is kept.
TEST_F(WabunFilters, RecompositionOfDecomposedInput) {
    run_rows(oracle::python(R"(
import unicodedata
chars = [chr(u) for u in list(range(0xC0, 0x180)) + list(range(0x3040, 0x3100))]
for opt in ('--ic=UTF8-MAC -w', '-W --utf8mac-input -w'):
    for ch in chars:
        nfd = unicodedata.normalize('NFD', ch)
        if nfd != ch:
            print(opt, (nfd + 'x').encode().hex(), (unicodedata.normalize('NFC', nfd) + 'x').encode().hex())
)",
                            {}),
             2 * 200);
    // Where the filter's table parts from the standard: the first row the
    // search meets wins, single characters are rows too, Greek letters with
    // U+0301 are those of U+1Fxx, and Latin look-alikes of Cyrillic letters
    // become those (except at the very end of the text, where the search
    // cannot read on).
    const std::pair<const char *, const char *> quirks[] = {
        {"A\u0308\u0304x", "\u00C4\u0304x"}, {";x", "\u037Ex"}, {"`\u00B7x", "\u1FEF\u0387x"},       {"\u03B1\u0301x", "\u1F71x"},
        {"\u03B1\u030Dx", "\u03ACx"},       {"\u00C6x\u00C6", "\u04D4x\u00C6"}, {"a\u0301\u0301x", "\u00E1\u0341x"},
    };
    for (const auto &[in, want] : quirks) EXPECT_EQ(convert("--ic=UTF8-MAC -w", in), want) << in;
}

// Folding: words and Japanese lines joined, blanks collapsed, the margin
// keeping words and closing marks on their line.
TEST_F(WabunFilters, Folding) {
    struct Case {
        const char *opt, *in, *out;
    } cases[] = {
        {"-f10 -w", "abc\ndef", "abc def\n"},
        {"-f10 -w", "abc\n\ndef", "abc \n\ndef\n"},
        {"-f10 -w", "ab \t cd\r", "ab cd\n"},
        {"-f10 -w", "aaaa bbbbbbbbbbbbbbbbbbbbbbbbbb cc", "aaaa bbbbbbbbbbbbbbb\nbbbbbbbbbbb\ncc\n"},
        {"-f10 -w", "\u4e9c\u4e9c\u4e9c\u4e9c\u4e9c\u3001\u4e9c\u4e9c", "\u4e9c\u4e9c\u4e9c\u4e9c\u4e9c\u3001\n\u4e9c\u4e9c\n"},
        {"-f10 -w", "\u6f22\u5b57\n\u6f22\u5b57", "\u6f22\u5b57\u6f22\u5b57\n"},
        {"-f10-0 -w", "abcdefghijkl", "abcdefghij\nkl\n"},
        {"-F10 -w", "a\r\nb\rc\nd", "a\nb\nc\nd\n"},
        {"-F10 -Lw -w", "a\nb", "a\r\nb\r\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(convert(c.opt, c.in), c.out) << c.opt << ' ' << hex(c.in);
}

// The width filter against python3's compatibility normalization: -X makes
// half-width katakana full width, composing the sound marks; -Z makes
// full-width ASCII plain, -Z3 writes entities, -Z4 goes back to half width.
TEST_F(WabunFilters, WidthAsNormalizationGivesIt) {
    run_rows(oracle::python(R"(
import html, random, unicodedata
rng = random.Random(11)
half = [chr(c) for c in range(0xFF61, 0xFF9E)]
nfkc = lambda s: unicodedata.normalize('NFKC', s)
def jis0208(s):
    try: return len(s.encode('euc_jp')) == 2
    except UnicodeEncodeError: return False
# Marked kana that compose to one JIS X 0208 character (not the marked wa and wo).
marked = [h + m for h in half for m in '\uFF9E\uFF9F' if len(nfkc(h + m)) == 1 and jis0208(nfkc(h + m))]
for n in range(6):
    text = ''.join(rng.choice(half + marked) for _ in range(40)) + 'ab'
    print('-W -X -w', text.encode().hex(), nfkc(text).encode().hex())
# Full-width ASCII that JIS X 0208 holds in rows 1 and 3 and plain ASCII stands in for.
wide = [chr(c) for c in range(0xFF01, 0xFF5F)]
wide = [c for c in wide if len(nfkc(c)) == 1 and nfkc(c).isascii() and c not in '\uFF02\uFF07\uFF5E']
wide = [c for c in wide if len(c.encode('euc_jp', 'ignore')) == 2]
print('-W -Z -w', ''.join(wide).encode().hex(), nfkc(''.join(wide)).encode().hex())
text = 'a<b>&"c"'
print('-W -Z3 -w', text.encode().hex(), html.escape(text).encode().hex())
kata = [chr(c) for c in range(0x30A1, 0x30F7)]
back = {nfkc(h): h for h in half + marked}
kata = [k for k in kata if k in back]
print('-W -Z4 -w', ''.join(kata).encode().hex(), ''.join(back[k] for k in kata).encode().hex())
)",
                            {}),
             9);
    // Half-width katakana become full width by default, voiced marks composed;
    // -x keeps them, and so do the encodings that hold them (CP932).
    EXPECT_EQ(convert("-W -w", "\uFF76\uFF9E\uFF8A\uFF9F\uFF71"), "\u30AC\u30D1\u30A2");
    EXPECT_EQ(convert("-S -s", "\xB1"), "\x83\x41");
    EXPECT_EQ(convert("-W -x -w", "\uFF76\uFF9E"), "\uFF76\uFF9E");
    EXPECT_EQ(convert("-W --oc=CP932", "\uFF71"), "\xB1");
    // The ideographic space: two blanks with -Z2, one with -Z1.
    EXPECT_EQ(convert("-W -Z2 -w", "a\u3000b"), "a  b");
    EXPECT_EQ(convert("-W -Z1 -w", "a\u3000b"), "a b");
}

}  // namespace

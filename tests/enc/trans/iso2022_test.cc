// ISO-2022-JP, its stateless form and EUC-JP, and CP50220/CP50221 to and
// from CP51932: the escapes and shift states, errors where they occur,
// streaming, python3's iso2022_jp and iso2022_jp_ext codecs and NFKC as
// oracles, and the encoders' reset sizes.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "python_oracle.h"
#include "transcode_test.h"

namespace {

// The records the modules register, seen as they reach the host.
std::vector<const kx_transcoder *> registered;

}  // namespace

// The definition stands outside the unnamed namespace and has C linkage so that its symbol carries
// the plain name the modules look up. Their calls then arrive here first, and record_for can later
// search what was collected.
extern "C" void kx_register_transcoder(const kx_transcoder *tr) {
    using Register = void (*)(const kx_transcoder *);
    // RTLD_NEXT finds the next definition of the name after this one in the search order; a plain
    // lookup could return this function and recurse without end. The static keeps the answer, so
    // the lookup runs once.
    static Register host = reinterpret_cast<Register>(dlsym(RTLD_NEXT, "kx_register_transcoder"));
    // The pointer is stored, not a copy of the record, so a record must stay in memory for as long
    // as the tests use it.
    registered.push_back(tr);
    // Passing the record on keeps the converters working, since the host would otherwise not learn
    // of it.
    host(tr);
}

namespace {

using kxt::hex;
using kxt::unhex;

// The list holds int because values such as 0x92 do not fit a signed char and would be rejected as
// narrowing inside braces. Unlike a literal, the result may contain zero bytes, and a letter can
// follow a byte without being read as part of its escape.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back((char)b);
    return s;
}

using Case = kxt::ConversionCase;
// A row gives source, target, input, expected result, expected output and, last, the bytes an
// error is reported on, which are empty when the conversion finishes.
const auto check_cases = kxt::expect_conversions;

const int ESC = 0x1B;

TEST(Iso2022jp, EscapesStatesAndTheReturnToAsciiAtTheEnd) {
    const kx_econv_result_t ok = econv_finished;
    // ESC ( B selects ASCII and ESC $ B selects JIS X 0208; ESC $ @ below selects its older
    // edition.
    std::string back = bytes({ESC, 0x28, 0x42}), jis = bytes({ESC, 0x24, 0x42});
    // The stateless form replaces escapes by a prefix on each character: 92 for ESC $ B and 90 for
    // ESC $ @, then the two bytes with the high bit set, so 30 21 becomes 92 B0 A1. Going back, an
    // escape is written when the set changes, and ESC ( B before ASCII or at the end, so plain
    // ASCII and empty input gain nothing. EUC-JP has no place for the prefix: 90 and 92 both drop
    // out, and the way back picks 92.
    check_cases({
        {"ISO-2022-JP", "stateless-ISO-2022-JP", bytes({ESC, 0x24, 0x42, 0x30, 0x21, ESC, 0x28, 0x42, 'A'}), ok,
         bytes({0x92, 0xB0, 0xA1, 'A'}), ""},
        {"ISO-2022-JP", "stateless-ISO-2022-JP", bytes({ESC, 0x24, 0x40, 0x30, 0x21, 0x30, 0x22}), ok,
         bytes({0x90, 0xB0, 0xA1, 0x90, 0xB0, 0xA2}), ""},
        {"ISO-2022-JP", "stateless-ISO-2022-JP", bytes({ESC, 0x24, 0x42, 0x30, 0x21, ESC, 0x28, 0x4A, 0x5C, 0x7E}), ok,
         bytes({0x92, 0xB0, 0xA1, 0x5C, 0x7E}), ""},
        {"stateless-ISO-2022-JP", "ISO-2022-JP", bytes({0x90, 0xB0, 0xA1}), ok,
         bytes({ESC, 0x24, 0x40, 0x30, 0x21, ESC, 0x28, 0x42}), ""},
        {"stateless-ISO-2022-JP", "ISO-2022-JP",
         bytes({'a', 0x92, 0xB0, 0xA1, 0x90, 0xB0, 0xA1, 0x92, 0xA4, 0xA2, 'b'}), ok,
         "a" + jis + bytes({0x30, 0x21, ESC, 0x24, 0x40, 0x30, 0x21}) + jis + bytes({0x24, 0x22}) + back + "b", ""},
        {"stateless-ISO-2022-JP", "ISO-2022-JP", "plain", ok, "plain", ""},
        {"stateless-ISO-2022-JP", "ISO-2022-JP", "", ok, "", ""},
        {"stateless-ISO-2022-JP", "EUC-JP", bytes({'x', 0x92, 0xB0, 0xA1, 0x90, 0xA4, 0xA2}), ok,
         bytes({'x', 0xB0, 0xA1, 0xA4, 0xA2}), ""},
        {"EUC-JP", "stateless-ISO-2022-JP", bytes({'x', 0xB0, 0xA1}), ok, bytes({'x', 0x92, 0xB0, 0xA1}), ""},
        {"ISO-2022-JP", "EUC-JP", bytes({ESC, 0x24, 0x42, 0x24, 0x22, ESC, 0x28, 0x42}), ok, bytes({0xA4, 0xA2}), ""},
        {"EUC-JP", "ISO-2022-JP", bytes({0xA4, 0xA2, 'z'}), ok, jis + bytes({0x24, 0x22}) + back + "z", ""},
        {"EUC-JP", "ISO-2022-JP", bytes({'z', 0xA4, 0xA2}), ok, "z" + jis + bytes({0x24, 0x22}) + back, ""},
    });
}

TEST(Iso2022jp, ErrorsStopAtTheOffendingBytes) {
    const kx_econv_result_t invalid = econv_invalid_byte_sequence, undefined = econv_undefined_conversion;
    check_cases({
        // A newline inside a JIS X 0208 run.
        {"ISO-2022-JP", "stateless-ISO-2022-JP", bytes({ESC, 0x24, 0x42, 0x30, 0x21, '\n'}), invalid,
         bytes({0x92, 0xB0, 0xA1}), "\n"},
        {"ISO-2022-JP", "stateless-ISO-2022-JP", bytes({'a', 0x0E}), invalid, "a", bytes({0x0E})},
        {"ISO-2022-JP", "stateless-ISO-2022-JP", bytes({'a', 'b', 0x80}), invalid, "ab", bytes({0x80})},
        {"ISO-2022-JP", "stateless-ISO-2022-JP", bytes({'a', ESC, 0x28, 0x49, '1'}), invalid, "a", bytes({ESC, 0x28})},
        {"ISO-2022-JP", "stateless-ISO-2022-JP", bytes({ESC, 0x24, 0x42, 0x30}), econv_incomplete_input, "",
         bytes({0x30})},
        {"stateless-ISO-2022-JP", "ISO-2022-JP", bytes({'a', 0x1B}), invalid, "a", bytes({0x1B})},
        {"stateless-ISO-2022-JP", "ISO-2022-JP", bytes({0x92, 0xB0, 0xA1, 0x91}), invalid,
         bytes({ESC, 0x24, 0x42, 0x30, 0x21}), bytes({0x91})},
        {"stateless-ISO-2022-JP", "EUC-JP", bytes({'a', 0x8E, 0xB1}), invalid, "a", bytes({0x8E})},
        {"EUC-JP", "stateless-ISO-2022-JP", bytes({'a', 0x8E, 0xB1}), undefined, "a", bytes({0x8E, 0xB1})},
        {"EUC-JP", "stateless-ISO-2022-JP", bytes({0xB0, 0xA1, 0x8F, 0xB0, 0xA1}), undefined, bytes({0x92, 0xB0, 0xA1}),
         bytes({0x8F, 0xB0, 0xA1})},
        {"EUC-JP", "stateless-ISO-2022-JP", bytes({'a', 0x1B}), undefined, "a", bytes({0x1B})},
        {"EUC-JP", "stateless-ISO-2022-JP", bytes({'a', 0x90}), invalid, "a", bytes({0x90})},
    });
}

TEST(Cp5022x, ShiftsKanaAndFolding) {
    const kx_econv_result_t ok = econv_finished;
    std::string back = bytes({ESC, 0x28, 0x42}), jis = bytes({ESC, 0x24, 0x42});
    check_cases({
        {"CP50221", "cp51932", bytes({0x0E, 0x31, 0x0F}), ok, bytes({0x8E, 0xB1}), ""},
        {"CP50221", "cp51932", bytes({ESC, 0x28, 0x49, 0x31}), ok, bytes({0x8E, 0xB1}), ""},
        {"CP50221", "cp51932", bytes({0xB1}), ok, bytes({0x8E, 0xB1}), ""},
        {"CP50220", "cp51932", bytes({ESC, 0x24, 0x42, 0x30, 0x21, ESC, 0x28, 0x42, 'A'}), ok,
         bytes({0xB0, 0xA1, 'A'}), ""},
        {"CP50221", "cp51932", jis + bytes({0x2D, 0x21, 0x79, 0x21}), ok, bytes({0xAD, 0xA1, 0xF9, 0xA1}), ""},
        {"CP51932", "CP50220", bytes({0x8E, 0xB6, 0x8E, 0xDE}), ok, jis + bytes({0x25, 0x2C}) + back, ""},
        {"CP51932", "CP50220", bytes({0x8E, 0xCA, 0x8E, 0xDF}), ok, jis + bytes({0x25, 0x51}) + back, ""},
        {"CP51932", "CP50220", bytes({0x8E, 0xB1}), ok, jis + bytes({0x25, 0x22}) + back, ""},
        // A kana pending at the end, before ASCII, after JIS X 0208, and
        // followed by a mark it cannot take.
        {"CP51932", "CP50220", bytes({'a', 0x8E, 0xB6}), ok, "a" + jis + bytes({0x25, 0x2B}) + back, ""},
        {"CP51932", "CP50220", bytes({0x8E, 0xB6, 'a'}), ok, jis + bytes({0x25, 0x2B}) + back + "a", ""},
        {"CP51932", "CP50220", bytes({0xB0, 0xA1, 0x8E, 0xB6}), ok, jis + bytes({0x30, 0x21, 0x25, 0x2B}) + back, ""},
        {"CP51932", "CP50220", bytes({0x8E, 0xB6, 0x8E, 0xDF}), ok, jis + bytes({0x25, 0x2B, 0x21, 0x2C}) + back, ""},
        {"CP51932", "CP50220", bytes({0x8E, 0xB6, 0x8E, 0xB6, 0xB0, 0xA1}), ok,
         jis + bytes({0x25, 0x2B, 0x25, 0x2B, 0x30, 0x21}) + back, ""},
        {"CP51932", "CP50221", bytes({0x8E, 0xB1}), ok, bytes({ESC, 0x28, 0x49, 0x31}) + back, ""},
        {"CP51932", "CP50221", bytes({0x8E, 0xB1, 0xB0, 0xA1, 'x'}), ok,
         bytes({ESC, 0x28, 0x49, 0x31}) + jis + bytes({0x30, 0x21}) + back + "x", ""},
    });
}

// Bytes 80 to A0 stand for nothing in CP50220 and CP50221: copied into the
// EUC form they would start other characters there (8E B1 a kana).
TEST(Cp5022x, EightBitBytesBelowTheKanaAreInvalid) {
    std::vector<Case> cases;
    // The B1 after the bad byte is a valid kana by itself, so the expected error of just b also
    // shows that the decoder does not take the following byte along with it.
    for (const char *src : {"CP50220", "CP50221"})
        for (int b : {0x80, 0x8E, 0x8F, 0x92, 0x93, 0xA0})
            cases.push_back({src, "cp51932", bytes({'a', b, 0xB1}), econv_invalid_byte_sequence, "a", bytes({b})});
    check_cases(cases);
    // The decoder rejects these at the first byte that cannot fit: 29 is row 9, which has no
    // characters here, 60 lies past the last seven-bit kana 5F, and E0 past the last eight-bit
    // one, DF. In the other direction a three-byte 8F code is invalid, where EUC-JP as a source
    // reports it as undefined.
    check_cases({
        {"CP51932", "CP50221", bytes({'a', 0x1B}), econv_undefined_conversion, "a", bytes({0x1B})},
        {"CP51932", "CP50221", bytes({'a', 0x8F, 0xB0, 0xA1}), econv_invalid_byte_sequence, "a", bytes({0x8F})},
        {"CP50221", "cp51932", bytes({ESC, 0x24, 0x42, 0x29, 0x21}), econv_invalid_byte_sequence, "", bytes({0x29})},
        {"CP50221", "cp51932", bytes({0x0E, 0x60}), econv_invalid_byte_sequence, "", bytes({0x60})},
        {"CP50221", "cp51932", bytes({0xE0}), econv_invalid_byte_sequence, "", bytes({0xE0})},
    });
}

TEST(Iso2022jp, OneByteAtATimeGivesWhatOneCallGives) {
    struct Stream {
        const char *src, *dst;
        std::string text;
    } streams[] = {
        {"ISO-2022-JP", "stateless-ISO-2022-JP",
         bytes({'a', ESC, 0x24, 0x42, 0x30, 0x21, 0x24, 0x22, ESC, 0x24, 0x40, 0x30, 0x21, ESC, 0x28, 0x4A, 'b'})},
        {"stateless-ISO-2022-JP", "ISO-2022-JP",
         bytes({'a', 0x92, 0xB0, 0xA1, 0x90, 0xB0, 0xA1, 'b', 0x92, 0xA4, 0xA2})},
        {"EUC-JP", "ISO-2022-JP", bytes({0xA4, 0xA2, 'x', 0xB0, 0xA1})},
        {"CP50221", "cp51932",
         bytes({'a', 0x0E, 0x31, 0x0F, ESC, 0x24, 0x42, 0x30, 0x21, ESC, 0x28, 0x49, 0x32, 0xB3})},
        {"CP51932", "CP50220",
         bytes({'a', 0x8E, 0xB6, 0x8E, 0xDE, 0x8E, 0xCA, 0x8E, 0xDF, 0x8E, 0xB6, 'b', 0x8E, 0xB6})},
        {"CP51932", "CP50221", bytes({'a', 0x8E, 0xB6, 0xB0, 0xA1, 0x8E, 0xDE})},
    };
    for (const Stream &s : streams) {
        kxt::Conversion whole = kxt::convert(s.src, s.dst, s.text);
        // The whole conversion has to succeed first; otherwise two conversions that fail alike
        // would compare equal.
        ASSERT_EQ(whole.result, econv_finished) << s.src << " to " << s.dst;
        kxt::Conversion pieces = kxt::convert_bytewise(s.src, s.dst, s.text);
        EXPECT_EQ(pieces.result, econv_finished) << s.src << " to " << s.dst;
        EXPECT_EQ(hex(pieces.out), hex(whole.out)) << s.src << " to " << s.dst;
    }
}

// Lines "<EUC-JP hex> <other hex>" from python3 for every JIS X 0208 row:
// the row's characters around a newline, between ASCII letters.
std::vector<std::string> rows_from_python(const char *codec, bool with_kana) {
    // The newline makes the encoder leave the two-byte set and enter it again in mid-row.
    // Characters the codec cannot encode are dropped first, so the final encode does not raise.
    // half is not recomputed after the three kana go in, so they come right after the newline and
    // are followed by the rest of the row, which adds a switch from kana to JIS X 0208. The
    // remainder by 63 keeps them within U+FF61 to U+FF9F; for row byte A1 the first is 161 % 63 =
    // 35, U+FF84.
    std::string program = std::string("codec = '") + codec + "'\nkana = " + (with_kana ? "True" : "False") + R"(

def ok(c):
    try:
        c.encode(codec)
        return True
    except UnicodeError:
        return False
for a in range(0xA1, 0xF5):
    chars = []
    for c in range(0xA1, 0xFF):
        try:
            u = bytes([a, c]).decode('euc_jp')
        except UnicodeError:
            continue
        if ok(u):
            chars.append(u)
    if not chars:
        continue
    half = len(chars) // 2
    if kana:
        chars[half:half] = [chr(0xFF61 + (a + i) % 63) for i in range(3)]
    text = 'x' + ''.join(chars[:half]) + '\n' + ''.join(chars[half:]) + 'y'
    print(text.encode('euc_jp').hex(), text.encode(codec).hex())
)";
    return oracle::python(program, {});
}

TEST(Iso2022jp, EveryJisX0208RowBothWaysAsPython) {
    auto rows = rows_from_python("iso2022_jp", false);
    // Without this check a failed python3 run would give no rows and the loop would pass with
    // nothing compared.
    ASSERT_GT(rows.size(), 70u);
    for (const std::string &line : rows) {
        std::string euc = unhex(line.substr(0, line.find(' '))), iso = unhex(line.substr(line.find(' ') + 1));
        kxt::Conversion to = kxt::convert("EUC-JP", "ISO-2022-JP", euc);
        EXPECT_EQ(to.result, econv_finished);
        // Byte 0 of euc is the letter x, so byte 1 is the lead byte that names the row in the
        // message.
        EXPECT_EQ(hex(to.out), hex(iso)) << "row " << hex(euc.substr(1, 1));
        kxt::Conversion from = kxt::convert("ISO-2022-JP", "EUC-JP", iso);
        EXPECT_EQ(from.result, econv_finished);
        EXPECT_EQ(hex(from.out), hex(euc)) << "row " << hex(euc.substr(1, 1));
    }
}

// python3's iso2022_jp_ext knows JIS X 0208 and the kana set (ESC ( I); the
// CP5022x escapes agree with it there.
TEST(Cp5022x, Cp50221AsPythonIso2022jpExt) {
    auto rows = rows_from_python("iso2022_jp_ext", true);
    ASSERT_GT(rows.size(), 70u);
    for (const std::string &line : rows) {
        std::string euc = unhex(line.substr(0, line.find(' '))), ext = unhex(line.substr(line.find(' ') + 1));
        // The rows carry half-width kana, so this goes through CP50221, which keeps them; CP50220
        // would fold them to full-width and the way back could not restore them.
        kxt::Conversion to = kxt::convert("CP51932", "CP50221", euc);
        EXPECT_EQ(to.result, econv_finished);
        EXPECT_EQ(hex(to.out), hex(ext)) << "row " << hex(euc.substr(1, 1));
        kxt::Conversion from = kxt::convert("CP50221", "cp51932", ext);
        EXPECT_EQ(from.result, econv_finished);
        EXPECT_EQ(hex(from.out), hex(euc)) << "row " << hex(euc.substr(1, 1));
    }
}

// Every code the CP5022x decoders accept in JIS X 0208 (rows 1-8, the NEC
// row 13, 16-84 and the IBM rows 89-92, beyond python3's repertoire) and
// every kana comes back unchanged through CP50221.
TEST(Cp5022x, EveryAcceptedCodeRoundTripsThroughCp50221) {
    std::string euc = "a";
    for (int a = 0xA1; a <= 0xFE; a++) {
        int row = a - 0xA0;
        // The EUC lead byte is the row number plus A0, so row 13 is AD and row 89 is F9. The rows
        // left out are ones the decoders reject, and adding one would make the conversion stop
        // there.
        if (!(row <= 8 || row == 13 || (row >= 16 && row <= 84) || (row >= 89 && row <= 92))) continue;
        for (int c = 0xA1; c <= 0xFE; c++) euc += bytes({a, c});
        // Ending a row with a kana and a letter forces a change of set twice per row. The
        // remainder picks the kana: row 63 gives A1 and row 84 gives A1 + 21 = B6. Rows 9 to 12,
        // 14 and 15 are skipped above, but rows 72 to 75, 77 and 78 have the same remainders, so
        // all 63 kana still occur.
        euc += bytes({0x8E, 0xA1 + row % 63}) + "z";
    }
    kxt::Conversion there = kxt::convert("CP51932", "CP50221", euc);
    ASSERT_EQ(there.result, econv_finished);
    kxt::Conversion back = kxt::convert("CP50221", "cp51932", there.out);
    EXPECT_EQ(back.result, econv_finished);
    // A plain comparison inside EXPECT_TRUE avoids printing two strings of over 15000 bytes; the
    // offset of the first difference is shown instead.
    EXPECT_TRUE(back.out == euc) << "first difference at byte "
                                 << std::mismatch(euc.begin(), euc.end(), back.out.begin(), back.out.end()).first -
                                        euc.begin();
    kxt::Conversion pieces = kxt::convert_bytewise("CP50221", "cp51932", there.out);
    EXPECT_TRUE(pieces.out == euc);
}

// CP50220 folds half-width kana to full-width as NFKC does, a voiced or
// semi-voiced mark joining the kana before it; a mark that joins nothing
// becomes the spacing mark.  Deviation: U+FF73 U+FF9E (ｳﾞ) stays two
// characters, ウ゛, where NFKC gives ヴ.
TEST(Cp5022x, Cp50220FoldsKanaAsNfkc) {
    std::vector<std::string> inputs;
    std::string all;
    for (int t = 0xA1; t <= 0xDF; t++) {
        // Zero stands for no mark. With 63 values of t this makes 189 inputs, among them the marks
        // DE and DF as first characters with nothing to join but the letter a.
        for (int mark : {0, 0xDE, 0xDF}) {
            std::string in = bytes({'a', 0x8E, t});
            if (mark) in += bytes({0x8E, mark});
            inputs.push_back(hex(in));
            // The joined text leaves out the leading a, so kana and marks of neighbouring inputs
            // meet directly. The deviating pair B3 DE is kept out because the oracle would compose
            // it, and the special case further down covers that one input alone, not a longer text
            // containing it.
            if (!(t == 0xB3 && mark == 0xDE)) all += in.substr(1);
        }
    }
    inputs.push_back(hex(all));
    // NFKC can compose characters that JIS X 0208 lacks, such as U+30F7 from U+FF9C U+FF9E. Those
    // are taken apart again by NFD and the combining mark becomes the spacing one, U+309B. A mark
    // with no kana to join comes out of NFKC as a bare combining mark and is replaced in the same
    // way.
    auto expected = oracle::python(R"(
import sys, unicodedata
spacing = {'\u3099': '\u309b', '\u309a': '\u309c'}
for line in open(sys.argv[1]):
    text = unicodedata.normalize('NFKC', bytes.fromhex(line.strip()).decode('euc_jp'))
    out = ''
    for ch in text:
        try:
            ch.encode('iso2022_jp')
        except UnicodeError:
            ch = ''.join(spacing.get(c, c) for c in unicodedata.normalize('NFD', ch))
        out += spacing.get(ch, ch)
    print(out.encode('iso2022_jp').hex())
)",
                                   inputs);
    // The loop reads expected by the index of inputs, so the two must have the same length.
    ASSERT_EQ(expected.size(), inputs.size());
    const std::string deviation = hex(bytes({'a', 0x8E, 0xB3, 0x8E, 0xDE}));
    for (size_t i = 0; i < inputs.size(); i++) {
        kxt::Conversion got = kxt::convert("CP51932", "CP50220", unhex(inputs[i]));
        EXPECT_EQ(got.result, econv_finished);
        // 25 26 is the full-width U and 21 2B the spacing voiced mark, standing where the oracle
        // has the single composed character.
        std::string want = inputs[i] == deviation
                               ? hex(bytes({'a', ESC, 0x24, 0x42, 0x25, 0x26, 0x21, 0x2B, ESC, 0x28, 0x42}))
                               : expected[i];
        EXPECT_EQ(hex(got.out), want) << "of " << inputs[i];
    }
}

const kx_transcoder *record_for(const char *src, const char *dst) {
    // Opening a converter makes the library load the module, whose registration passes through
    // kx_register_transcoder above and fills registered. The converter itself is not needed
    // afterwards. Names are matched by strcmp, so the caller must use the module's own spelling,
    // upper and lower case included; a pair that was not registered gives nullptr.
    kx_econv_t *ec = kx_econv_open(src, dst, 0);  // loads the module
    if (ec) kx_econv_close(ec);
    for (const kx_transcoder *tr : registered)
        if (!strcmp(tr->src_encoding, src) && !strcmp(tr->dst_encoding, dst)) return tr;
    return nullptr;
}

// After each character an encoder's reset size is the length of what its
// reset would write then, a pending kana included.
TEST(Iso2022jp, ResetSizeIsWhatTheResetWrites) {
    // The characters are chosen so that the encoder passes through its different states, ASCII, a
    // two-byte set, the kana set and a held kana, with the reset checked after each one.
    struct Encoder {
        const char *src, *dst;
        std::vector<std::string> chars;
    } encoders[] = {
        {"stateless-ISO-2022-JP", "ISO-2022-JP",
         {"a", bytes({0x92, 0xB0, 0xA1}), bytes({0x90, 0xB0, 0xA1}), "b"}},
        {"CP51932", "CP50221", {bytes({0x8E, 0xB1}), "a", bytes({0xB0, 0xA1}), bytes({0x8E, 0xB6})}},
        {"CP51932", "CP50220",
         {bytes({0x8E, 0xB6}), "a", bytes({0xB0, 0xA1}), bytes({0x8E, 0xCA}), bytes({0x8E, 0xDF}), bytes({0x8E, 0xB1}),
          bytes({0x8E, 0xB6}), bytes({0x8E, 0xB6}), "b", bytes({0x8E, 0xCA})}},
    };
    for (const Encoder &e : encoders) {
        const kx_transcoder *tr = record_for(e.src, e.dst);
        ASSERT_NE(tr, nullptr) << e.src << " to " << e.dst;
        ASSERT_NE(tr->resetsize_func, nullptr);
        // Whole eight-byte words give the state suitable alignment, and the size is rounded up to
        // hold it: a state of 5 bytes takes one word, one of 9 bytes takes two. The functions of
        // the record are called directly here, so the test has to provide and initialise this
        // memory itself.
        std::vector<unsigned long long> state((tr->state_size + 7) / 8);
        tr->state_init_func(state.data());
        unsigned char out[64];
        std::string seen;
        for (const std::string &ch : e.chars) {
            seen += ch;
            // What is written to out does not matter here and the next call overwrites it; the
            // call is made for its effect on state.
            tr->func_so(state.data(), reinterpret_cast<const unsigned char *>(ch.data()), ch.size(), out, sizeof out);
            // The reset works on a copy, so the next character continues from the state this one
            // left and not from a fresh start.
            std::vector<unsigned long long> copy = state;
            // The size must be asked for before the reset, which changes the state it is worked
            // out from. After 92 B0 A1 towards ISO-2022-JP both numbers are 3, for ESC ( B, and
            // after the letter b both are 0. A second question after the reset must give 0, since
            // nothing is left to write.
            ssize_t announced = tr->resetsize_func(copy.data());
            ssize_t written = tr->resetstate_func(copy.data(), out, sizeof out);
            EXPECT_EQ(announced, written) << e.dst << " after " << hex(seen);
            EXPECT_EQ(tr->resetsize_func(copy.data()), 0) << e.dst << " after " << hex(seen) << " and a reset";
        }
    }
}

// A replacement in the middle of CP50220 output first ends the pending kana
// and returns to ASCII.
TEST(Cp5022x, ReplacementAfterAPendingKana) {
    // The escape character has no form in the target and is replaced. The expected bytes are ESC $
    // B, 25 2B for the held kana, ESC ( B and then 63, the question mark. finish returns an empty
    // string because the kana is already written and the output already in ASCII.
    EXPECT_EQ(kxt::inspect(kxt::eval(R"(c = Encoding::Converter.new("CP51932", "CP50220", undef: :replace);
                                        c.replacement = "?".force_encoding("CP51932");
                                        [c.convert("\x8E\xB6\e".force_encoding("CP51932")).bytes, c.finish])")),
              "[[27, 36, 66, 37, 43, 27, 40, 66, 63], \"\"]");
}

TEST(Iso2022jp, ScriptsConvertThroughTheStatelessForm) {
    // Between the escapes stand the bytes 24 22, a dollar sign and a quote that the script has to
    // escape; with the high bit set they are A4 A2, or 164 and 162.
    EXPECT_EQ(kxt::inspect(kxt::eval(R"("\e$B$\"\e(B".force_encoding("ISO-2022-JP").encode("EUC-JP").bytes)")),
              "[164, 162]");
    // The path has two steps through the stateless form, and the first step is where the escapes
    // are read.
    EXPECT_EQ(kxt::inspect(kxt::eval(R"(Encoding::Converter.search_convpath("ISO-2022-JP", "EUC-JP"))")),
              "[[#<Encoding:ISO-2022-JP (dummy)>, #<Encoding:stateless-ISO-2022-JP>], "
              "[#<Encoding:stateless-ISO-2022-JP>, #<Encoding:EUC-JP>]]");
    // The newline comes while the two-byte set is still selected, so the first step rejects it and
    // the message names ISO-2022-JP and not the stateless form.
    EXPECT_RAISES(kxt::eval(R"("\e$B0!\n\e(B".force_encoding("ISO-2022-JP").encode("EUC-JP"))"),
                  "Encoding::InvalidByteSequenceError", R"("\n" on ISO-2022-JP)");
}

}  // namespace

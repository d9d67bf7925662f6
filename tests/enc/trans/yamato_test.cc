// The Japanese table transcoders: every code of each decoder and every
// Unicode scalar value of each encoder against a source other than the one
// its table was made from (glibc's iconv, perl's Encode, python3's codecs),
// with this system's deviations from that source as the expected
// differences; the edge cases as one table; round trips of the preferred
// codes.
#include <set>

#include "japanese_oracles.h"

namespace {

using namespace jis_oracles;
using kxt::unhex;
using kxt::utf8_of;

// The Shift_JIS form of a two-byte EUC code of rows 1-94.
std::string euc_to_sjis(const std::string &euc) {
    unsigned row = (unsigned char)euc[0] - 0xA0, cell = (unsigned char)euc[1] - 0xA0;
    unsigned lead = (row + 1) / 2 + (row <= 62 ? 0x80 : 0xC0);
    unsigned trail = row % 2 ? cell + (cell <= 63 ? 0x3F : 0x40) : cell + 0x9E;
    return bytes({(int)lead, (int)trail});
}

// CP51932 decodes as code page 932 (glibc's CP932) moved into EUC form.
Oracle cp51932_oracle() {
    Oracle cp932 = glibc("UTF-8", "CP932");
    return [cp932](const std::string &code) -> std::optional<std::string> {
        if (code.size() == 2 && code[0] == '\x8E') return (unsigned char)code[1] <= 0xDF ? cp932(code.substr(1)) : std::nullopt;
        if (code.size() != 2) return std::nullopt;
        unsigned row = (unsigned char)code[0] - 0xA0;
        if (row > 84 && (row < 89 || row > 92)) return std::nullopt;
        return cp932(euc_to_sjis(code));
    };
}

// python3's euc_jis_2004 where it decodes JIS X 0213 into one character:
// it falls back to JIS X 0212 in the rows plane 2 leaves free, and it gives
// the codes of combined characters their two code points.
Oracle euc_jp_2004_oracle() {
    auto lines = oracle::python(R"(
import sys
for a in range(0xA1, 0xFF):
    for c in range(0xA1, 0xFF):
        for code in (bytes([a, c]), bytes([0x8F, a, c]), bytes([0x8E, c])):
            try:
                t = code.decode('euc_jis_2004')
            except UnicodeDecodeError:
                continue
            if len(t) == 1 and (a == 0xA1 or code[0] != 0x8E):
                print(code.hex(), '%x' % ord(t))
)",
                                {});
    EXPECT_GT(lines.size(), 11000u) << "python3 failed";
    Oracle table = table_oracle(lines);
    static const std::set<unsigned> plane2_rows = {1, 3, 4, 5, 8, 12, 13, 14, 15};
    return [table](const std::string &code) -> std::optional<std::string> {
        if (code.size() == 3) {
            unsigned row = (unsigned char)code[1] - 0xA0;
            if (!plane2_rows.count(row) && row < 78) return std::nullopt;
        }
        return table(code);
    };
}

const Deviations kC1 = unmapped({0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C,
                                 0x8D, 0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B,
                                 0x9C, 0x9D, 0x9E, 0x9F});

// The 25 EUC-JP-2004 codes of characters made of two code points.
Deviations euc_jp_2004_sequences() {
    Deviations d;
    for (const char *code : {"a4f7", "a4f8", "a4f9", "a4fa", "a4fb", "a5f7", "a5f8", "a5f9", "a5fa", "a5fb", "a5fc",
                             "a5fd", "a5fe", "a6f8", "abc4", "abc8", "abc9", "abca", "abcb", "abcc", "abcd", "abce",
                             "abcf", "abe5", "abe6"})
        d[unhex(code)] = std::nullopt;
    return d;
}

TEST(Yamato, DecodersAsAnotherSource) {
    expect_all("Shift_JIS", "UTF-8", sjis_codes(), perl_sjis("shiftjis"), {{"\x81\x5C", utf8_of(0x2014)}}, kFFFD);
    expect_all("Windows-31J", "UTF-8", sjis_codes(), perl_sjis("cp932"), {}, kFFFD);
    expect_all("EUC-JP", "UTF-8", euc_codes(), glibc("UTF-8", "EUC-JP"),
               {{"\xA1\xBD", utf8_of(0x2014)}, {"\x8F\xA2\xB7", "~"}}, kFFFD);
    expect_all("eucJP-ms", "UTF-8", euc_codes(), glibc("UTF-8", "EUC-JP-MS"), {}, kFFFD);
    expect_all("CP51932", "UTF-8", euc_codes(), cp51932_oracle(), {}, kFFFD);
    expect_all("EUC-JP-2004", "UTF-8", euc_codes(), euc_jp_2004_oracle(),
               with(euc_jp_2004_sequences(), {{"\xA1\xBD", utf8_of(0x2014)},
                                              {"\xA2\xD6", utf8_of(0xFF5F)},
                                              {"\xA2\xD7", utf8_of(0xFF60)}}),
               kFFFD);
}

// glibc's encoders also have one-way entries of their own (the Latin-1
// signs, the JIS X 0201 yen and overline, Microsoft's variants of the JIS
// dashes and signs), which these encoders leave unmapped.
TEST(Yamato, EncodersAsGlibc) {
    auto chars = scalar_values();
    expect_all("UTF-8", "Shift_JIS", chars, glibc("SHIFT_JIS", "UTF-8"),
               with(unmapped({0xA5, 0x203E, 0xFFE0, 0xFFE1, 0xFFE2}), {{utf8_of(0x2014), "\x81\x5C"}}), "?");
    expect_all("UTF-8", "Windows-31J", chars, glibc("WINDOWS-31J", "UTF-8"),
               unmapped({0xA2, 0xA3, 0xA5, 0xAC, 0x2014, 0x2016, 0x203E, 0x2212, 0x301C}), "?");
    expect_all("UTF-8", "EUC-JP", chars, glibc("EUC-JP", "UTF-8"),
               with(kC1, with(unmapped({0xA5, 0x203E, 0xFF5E}), {{utf8_of(0x2014), "\xA1\xBD"}})), "?");
    expect_all("UTF-8", "eucJP-ms", chars, glibc("EUC-JP-MS", "UTF-8"),
               with(kC1, unmapped({0xA2, 0xA3, 0xA5, 0xA6, 0xAC, 0x2014, 0x2016, 0x203E, 0x2212, 0x301C})), "?");
    expect_all("UTF-8", "EUC-JP-2004", chars, glibc("EUC-JISX0213", "UTF-8"), {{utf8_of(0x2015), "\xA1\xBD"}},
               "?");
}

// CP51932 has no encoder elsewhere: the inverse of code page 932 in EUC
// form, JIS X 0208 before row 13 before rows 89-92.
TEST(Yamato, Cp51932EncoderInvertsCodePage932) {
    auto rank = [](const std::string &code) {
        unsigned row = (unsigned char)code[0] - 0xA0;
        return code[0] == '\x8E' ? 0 : row == 13 ? 1 : row >= 89 ? 2 : 0;
    };
    expect_all("UTF-8", "CP51932", scalar_values(), inverse_of(euc_codes(), cp51932_oracle(), rank), {}, "?");
}

// Every character a decoder gives encodes to a code that decodes to it.
TEST(Yamato, PreferredCodesRoundTrip) {
    struct Form {
        const char *encoding;
        std::vector<std::string> codes;
    };
    for (const Form &f : {Form{"Shift_JIS", sjis_codes()}, Form{"Windows-31J", sjis_codes()},
                          Form{"EUC-JP", euc_codes()}, Form{"eucJP-ms", euc_codes()}, Form{"CP51932", euc_codes()},
                          Form{"EUC-JP-2004", euc_codes()}}) {
        std::string all;
        for (const std::string &code : f.codes) all += code;
        kxt::Conversion decoded = kxt::convert(f.encoding, "UTF-8", all, KX_ECONV_UNDEF_REPLACE);
        ASSERT_EQ(decoded.result, econv_finished) << f.encoding;
        std::string text;
        for (size_t at = 0; (at = decoded.out.find(kFFFD)) != std::string::npos;) decoded.out.erase(at, 3);
        text = decoded.out;
        kxt::Conversion encoded = kxt::convert("UTF-8", f.encoding, text);
        ASSERT_EQ(encoded.result, econv_finished) << f.encoding;
        kxt::Conversion back = kxt::convert(f.encoding, "UTF-8", encoded.out);
        ASSERT_EQ(back.result, econv_finished) << f.encoding;
        EXPECT_TRUE(back.out == text) << f.encoding;
    }
}

TEST(Yamato, EdgeCases) {
    const std::string fullwidth_backslash = utf8_of(0xFF3C);
    kxt::expect_conversions({
        {"Shift_JIS", "UTF-8", "\x82\xA0", econv_finished, utf8_of(0x3042), ""},
        {"Shift_JIS", "UTF-8", "\x81\x5C", econv_finished, utf8_of(0x2014), ""},
        {"UTF-8", "Shift_JIS", utf8_of(0x2014), econv_finished, "\x81\x5C", ""},
        {"UTF-8", "Shift_JIS", utf8_of(0x2015), econv_finished, "\x81\x5C", ""},
        {"Windows-31J", "UTF-8", "\x81\x5C", econv_finished, utf8_of(0x2015), ""},
        {"Windows-31J", "UTF-8", "\xF0\x40", econv_finished, utf8_of(0xE000), ""},
        {"Windows-31J", "UTF-8", "\xF9\xFC", econv_finished, utf8_of(0xE757), ""},
        {"Shift_JIS", "UTF-8", "\xF0\x40", econv_undefined_conversion, "", "\xF0\x40"},
        {"EUC-JP", "UTF-8", "\x8F\xA2\xB7", econv_finished, "~", ""},
        {"UTF-8", "EUC-JP", "~", econv_finished, "~", ""},
        {"UTF-8", "EUC-JP", utf8_of(0x2015), econv_finished, "\xA1\xBD", ""},
        {"eucJP-ms", "UTF-8", "\xF5\xA1", econv_finished, utf8_of(0xE000), ""},
        {"eucJP-ms", "UTF-8", "\x8F\xF5\xA1", econv_finished, utf8_of(0xE3AC), ""},
        {"UTF-8", "eucJP-ms", utf8_of(0xFF5E), econv_finished, "\xA1\xC1", ""},
        {"CP51932", "UTF-8", "\x8F\xB0\xA1", econv_undefined_conversion, "", "\x8F\xB0\xA1"},
        {"CP51932", "UTF-8", "\xF9\xA1", econv_finished, utf8_of(0x7E8A), ""},
        {"UTF-8", "CP51932", utf8_of(0x221A), econv_finished, "\xA2\xE5", ""},
        {"EUC-JP-2004", "UTF-8", "\xA4\xF7", econv_undefined_conversion, "", "\xA4\xF7"},
        {"EUC-JP-2004", "UTF-8", "\xA2\xD6", econv_finished, utf8_of(0xFF5F), ""},
        {"UTF-8", "EUC-JP-2004", utf8_of(0x2015), econv_finished, "\xA1\xBD", ""},
        {"UTF-8", "Windows-31J", utf8_of(0x2170), econv_finished, "\xFA\x40", ""},
        {"UTF-8", "Windows-31J", utf8_of(0xFFE2), econv_finished, "\x81\xCA", ""},
        {"UTF-8", "Windows-31J", utf8_of(0x2252), econv_finished, "\x81\xE0", ""},
        {"UTF-8", "Windows-31J", utf8_of(0x2160), econv_finished, "\x87\x54", ""},
        // JIS X 0208 0x2140 is the full-width reverse solidus.
        {"EUC-JP", "UTF-8", "\xA1\xC0", econv_finished, fullwidth_backslash, ""},
        {"Shift_JIS", "UTF-8", "\x81\x5F", econv_finished, fullwidth_backslash, ""},
        {"UTF-8", "EUC-JP", "\\", econv_finished, "\\", ""},
        // Bytes that start no character, and characters without a code.
        {"Shift_JIS", "UTF-8", "a\x80", econv_invalid_byte_sequence, "a", "\x80"},
        {"Windows-31J", "UTF-8", "\xA0", econv_invalid_byte_sequence, "", "\xA0"},
        {"Windows-31J", "UTF-8", "\xFD", econv_invalid_byte_sequence, "", "\xFD"},
        {"EUC-JP", "UTF-8", "\xFF", econv_invalid_byte_sequence, "", "\xFF"},
        {"EUC-JP", "UTF-8", "\xA4\xA2\xA4", econv_incomplete_input, utf8_of(0x3042), "\xA4"},
        {"UTF-8", "EUC-JP", utf8_of(0x10000), econv_undefined_conversion, "", utf8_of(0x10000)},
        {"UTF-8", "Shift_JIS", "\xC0\x80", econv_invalid_byte_sequence, "", "\xC0"},
    });
}

TEST(Yamato, ScriptLevel) {
    EXPECT_EQ(kxt::inspect(kxt::eval("\"\\x82\\xA0\".force_encoding(\"Shift_JIS\").encode(\"UTF-8\")")), "\"あ\"");
    EXPECT_EQ(kxt::inspect(kxt::eval("\"あ\".encode(\"EUC-JP\").bytes")), "[164, 162]");
}

}  // namespace

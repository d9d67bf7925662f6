// The single-byte transcoders over all 256 bytes, both ways, against perl's
// Encode tables (the tables were made from python3's codecs), with the rows
// where this system keeps the older Apple tables.
#include <iconv.h>

#include <cstdio>
#include <map>

#include "transcode_test.h"

namespace {

// The set's name in perl's Encode.
const std::map<std::string, std::string> kPerlNames = {
    {"ISO-8859-1", "iso-8859-1"},   {"ISO-8859-2", "iso-8859-2"},   {"ISO-8859-3", "iso-8859-3"},
    {"ISO-8859-4", "iso-8859-4"},   {"ISO-8859-5", "iso-8859-5"},   {"ISO-8859-6", "iso-8859-6"},
    {"ISO-8859-7", "iso-8859-7"},   {"ISO-8859-8", "iso-8859-8"},   {"ISO-8859-9", "iso-8859-9"},
    {"ISO-8859-10", "iso-8859-10"}, {"ISO-8859-11", "iso-8859-11"}, {"ISO-8859-13", "iso-8859-13"},
    {"ISO-8859-14", "iso-8859-14"}, {"ISO-8859-15", "iso-8859-15"}, {"ISO-8859-16", "iso-8859-16"},
    {"WINDOWS-874", "cp874"},       {"WINDOWS-1250", "cp1250"},     {"WINDOWS-1251", "cp1251"},
    {"WINDOWS-1252", "cp1252"},     {"WINDOWS-1253", "cp1253"},     {"WINDOWS-1254", "cp1254"},
    {"WINDOWS-1255", "cp1255"},     {"WINDOWS-1256", "cp1256"},     {"WINDOWS-1257", "cp1257"},
    {"IBM437", "cp437"},            {"IBM775", "cp775"},            {"IBM737", "cp737"},
    {"IBM852", "cp852"},            {"IBM855", "cp855"},            {"IBM857", "cp857"},
    {"IBM860", "cp860"},            {"IBM861", "cp861"},            {"IBM862", "cp862"},
    {"IBM863", "cp863"},            {"IBM865", "cp865"},            {"IBM866", "cp866"},
    {"IBM869", "cp869"},            {"MACCROATIAN", "MacCroatian"}, {"MACCYRILLIC", "MacCyrillic"},
    {"MACGREEK", "MacGreek"},       {"MACICELAND", "MacIcelandic"}, {"MACROMAN", "MacRoman"},
    {"MACROMANIA", "MacRomanian"},  {"MACTURKISH", "MacTurkish"},
    {"KOI8-U", "koi8-u"},           {"KOI8-R", "koi8-r"},           {"TIS-620", "TIS-620"},
    {"CP850", "cp850"},             {"CP852", "cp852"},             {"CP855", "cp855"},
};

// Rows where a set differs from the oracle's table, as this system gives
// them (-1: undefined).
const std::map<std::string, std::map<int, int>> kDeviations = {
    {"MACROMAN", {{0xBD, 0x2126}, {0xDB, 0x00A4}, {0xF0, -1}}},
    {"MACICELAND", {{0xBD, 0x2126}, {0xDB, 0x00A4}, {0xF0, -1}}},
    {"MACCROATIAN", {{0xBD, 0x2126}, {0xDB, 0x00A4}, {0xD8, -1}}},
    {"MACROMANIA", {{0xAF, 0x015E}, {0xBD, 0x2126}, {0xBF, 0x015F}, {0xDB, 0x00A4}, {0xDE, 0x0162},
                    {0xDF, 0x0163}, {0xF0, -1}}},
    {"MACTURKISH", {{0xBD, 0x2126}, {0xF0, -1}, {0xF5, -1}}},
    {"MACGREEK", {{0x9C, 0x00AD}, {0xAF, 0x0387}, {0xFF, -1}}},
    {"MACCYRILLIC", {{0xA2, 0x00A2}, {0xB6, 0x2202}, {0xFF, 0x00A4}}},
    {"TIS-620", {{0xA0, -1}}},  // perl gives U+00A0; TIS 620 leaves A0 unassigned
};

// glibc's table of a set, for the one perl's Encode gets wrong (its
// MacUkrainian decodes every high byte to U+FFFD).
std::vector<int> glibc_table(const char *charset) {
    // A byte keeps -1 unless it decodes to exactly one character, so an unassigned byte and a
    // failed conversion need no branches of their own.
    std::vector<int> table(256, -1);
    // With the byte order named in the encoding, iconv writes no byte order mark, and one
    // character is exactly four bytes.
    iconv_t cd = iconv_open("UTF-32LE", charset);
    // The empty table is the failure signal: the test asserts 256 entries before it reads any of
    // them.
    if (cd == (iconv_t)-1) return {};
    for (int b = 0; b < 256; b++) {
        char in = (char)b, out[8];
        char *ip = &in, *op = out;
        size_t il = 1, ol = sizeof out;
        // Puts the descriptor back into its initial state, so that nothing left over from one
        // byte, a rejected one included, can affect the next.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // The buffer has room for two characters, so a byte that gives two is seen as 8 bytes and
        // stays -1 instead of being cut to its first character.
        if (iconv(cd, &ip, &il, &op, &ol) != (size_t)-1 && op - out == 4) {
            unsigned char *u = reinterpret_cast<unsigned char *>(out);
            // Least significant byte first: 22 20 00 00 becomes 0x2022. The fourth byte is left
            // out because it is zero for every Unicode code point.
            table[b] = u[0] | u[1] << 8 | u[2] << 16;
        }
    }
    iconv_close(cd);
    return table;
}

// perl's code point for every byte of every set: table[set][byte], -1 undefined.
std::map<std::string, std::vector<int>> perl_tables() {
    std::string names;
    // The script splits this list at spaces and each entry at "=", and holds it in q{}, so a name
    // added to the map must contain no space, equals sign or brace.
    for (auto &[set, perl] : kPerlNames) names += set + "=" + perl + " ";
    // The shell gets the script in single quotes, so the script itself quotes with q{} and qq{}
    // only. For an unmapped byte the callback passed to decode returns an empty string, which has
    // no length and is printed as -1.
    std::string cmd = "perl -MEncode -e 'for (split / /, q{" + names +
                      "}) { ($s, $p) = split /=/; for $b (0..255) { $u = decode($p, chr($b), sub { q{} });"
                      " printf qq{%s %d %d\\n}, $s, $b, length($u) ? ord($u) : -1 } }'";
    std::map<std::string, std::vector<int>> tables;
    FILE *f = popen(cmd.c_str(), "r");
    char set[64];
    int byte, cp;
    // Ends at the first line that is not a name and two numbers, or at once if popen failed.
    // Either way sets are absent from the result, and the caller's count of the tables shows it.
    while (f && fscanf(f, "%63s %d %d", set, &byte, &cp) == 3) {
        auto &t = tables[set];
        // Takes effect on the first line of a set only; later lines find 256 entries and leave
        // them as they are.
        t.resize(256, -1);
        t[byte] = cp;
    }
    if (f) pclose(f);
    // The key is the name under which the transcoder is tested, the argument glibc's name for the
    // same set. The key is added even when glibc has no such table, so the test checks the size of
    // this entry separately.
    tables["MACUKRAINE"] = glibc_table("MACUKRAINIAN");
    return tables;
}

std::string utf8(int cp) {
    // The empty string carries the UTF-8 encoding, so the integer is appended as a character in
    // UTF-8. The code point must not be negative; the test skips undefined bytes before it calls
    // this.
    VALUE s = kx_enc_str_new(nullptr, 0, kx_utf8_encoding());
    kx_str_concat(s, INT2FIX(cp));
    return kxt::text(s);
}

TEST(Monocode, EveryByteOfEverySetBothWaysAsPerlWithTheKeptAppleRows) {
    auto tables = perl_tables();
    // The extra one is MACUKRAINE, which comes from glibc and has no entry among the perl names.
    ASSERT_EQ(tables.size(), kPerlNames.size() + 1) << "perl's Encode did not answer for every set";
    ASSERT_EQ(tables["MACUKRAINE"].size(), 256u) << "glibc has no MACUKRAINIAN";
    for (auto &[set, perl] : tables) {
        // A copy, since the lookup below uses operator[], which a const map does not have. A
        // deviation wins over the oracle: MACROMAN DB must give U+00A4 whatever perl says, and F0
        // with its -1 must be undefined.
        auto dev = kDeviations.count(set) ? kDeviations.at(set) : std::map<int, int>{};
        for (int b = 0; b < 256; b++) {
            // Every set copies ASCII (perl's Mac tables leave DEL unmapped).
            int cp = b < 0x80 ? b : dev.count(b) ? dev[b] : perl[b];
            std::string byte(1, (char)b);
            kxt::Conversion down = kxt::convert(set.c_str(), "UTF-8", byte);
            // An undefined byte has no character to convert back, so only the decoding is checked.
            if (cp < 0) {
                EXPECT_EQ(down.result, econv_undefined_conversion) << set << " byte " << b << " gave " << kxt::inspect(kxt::str(down.out));
                continue;
            }
            ASSERT_EQ(down.result, econv_finished) << set << " byte " << b;
            EXPECT_EQ(down.out, utf8(cp)) << set << " byte " << b;
            // Requiring the same byte back also means that no two bytes of a set may share a
            // character: the encoder could return only one of them.
            kxt::Conversion up = kxt::convert("UTF-8", set.c_str(), utf8(cp));
            EXPECT_EQ(up.result, econv_finished) << set << " U+" << std::hex << cp;
            EXPECT_EQ(up.out, byte) << set << " U+" << std::hex << cp;
        }
    }
}

// Pairs that are easily confused: byte 80 is invalid in US-ASCII but merely undefined from
// ASCII-8BIT, and A0 is undefined in TIS-620 but a no-break space in ISO-8859-11. U+FB2C to
// WINDOWS-1255 is the case where one character becomes three bytes, a letter and two marks, which
// the byte-by-byte test above cannot reach.
TEST(Monocode, EdgeCases) {
    struct Case {
        const char *src, *dst;
        std::string in;
        kx_econv_result_t result;
        std::string out;
    } cases[] = {
        {"US-ASCII", "UTF-8", "\x80", econv_invalid_byte_sequence, ""},
        {"ASCII-8BIT", "UTF-8", "\x80", econv_undefined_conversion, ""},
        {"ISO-8859-1", "UTF-8", "\x85", econv_finished, "\xC2\x85"},
        {"WINDOWS-1252", "UTF-8", "\x81", econv_undefined_conversion, ""},
        {"WINDOWS-1252", "UTF-8", "\x80", econv_finished, "\xE2\x82\xAC"},
        {"UTF-8", "MACROMAN", "\xE2\x82\xAC", econv_undefined_conversion, ""},
        {"TIS-620", "UTF-8", "\xA0", econv_undefined_conversion, ""},
        {"ISO-8859-11", "UTF-8", "\xA0", econv_finished, "\xC2\xA0"},
        {"UTF-8", "WINDOWS-1255", "\xEF\xAC\xAC", econv_finished, "\xF9\xCC\xD1"},
        {"UTF-8", "ISO-8859-5", "\xC0", econv_invalid_byte_sequence, ""},
        {"UTF-8", "US-ASCII", "abc", econv_finished, "abc"},
    };
    for (const Case &c : cases) {
        kxt::Conversion got = kxt::convert(c.src, c.dst, c.in);
        EXPECT_EQ(got.result, c.result) << c.src << " to " << c.dst;
        EXPECT_EQ(got.out, c.out) << c.src << " to " << c.dst;
    }
}

}  // namespace

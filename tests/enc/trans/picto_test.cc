// The carriers' Shift_JIS forms: each decoder as perl's cp932 with the
// carrier's redefined codes, each encoder as the inverse by the carriers'
// priority with its one-way entries, over the whole code space; the edge
// cases; round trips of the preferred codes.
#include <set>

#include "japanese_oracles.h"

namespace {

using namespace jis_oracles;
using kxt::utf8_of;

// The two-byte codes lead first .. lead last without trail 7F.
std::vector<std::string> run(int lead, int first, int last) {
    std::vector<std::string> codes;
    // A full run from 40 to FC therefore has 188 codes, not 189, the figure the counts below are
    // built on.
    for (int t = first; t <= last; t++)
        if (t != 0x7F) codes.push_back(bytes({lead, t}));
    return codes;
}

// The private use character code page 932 gives a code with lead F0 to F9, at 188 characters a
// lead from U+E000. Trails above the skipped 7F move down by one, so that F07E gives U+E03E and
// F080 U+E03F. For F941 it is E000 + 9 * 188 + 1 = U+E69D.
unsigned user_area_value(const std::string &code) {
    unsigned trail = (unsigned char)code[1];
    return 0xE000 + ((unsigned char)code[0] - 0xF0) * 188 + trail - (trail < 0x80 ? 0x40 : 0x41);
}

// NEC row 13, the NEC-selected IBM extensions, JIS X 0208, the IBM
// extensions, the user area.
int carrier_rank(const std::string &code) {
    // The lowest rank wins in inverse_of. U+2170 is at EEEF (rank 1) and FA40 (rank 3), so it
    // encodes to EEEF. The kana bytes have one byte only and fall under rank 2.
    unsigned lead = (unsigned char)code[0];
    if (lead >= 0xF0 && lead <= 0xF9) return 4;
    return lead == 0x87 ? 0 : lead == 0xED || lead == 0xEE ? 1 : lead >= 0xFA && lead <= 0xFC ? 3 : 2;
}

// What sets a carrier apart from code page 932. The decoder is checked against cp932 with decoded
// laid over it; the encoder against the inverse of that result, with one_way laid over it last. A
// nullopt in decoded makes the code undefined.
struct Carrier {
    const char *sjis, *utf8;
    Deviations decoded;  // code -> character where the carrier differs from code page 932
    // Each value must be set, since inverse_of dereferences it without a check. An entry here
    // replaces whatever code the inversion chose.
    Deviations one_way;  // character -> code
    // Settles which code a character gets when several decode to it: the lowest value, and among
    // equals the lowest code.
    std::function<int(const std::string &)> rank;
};

Carrier softbank() {
    Carrier c{"SJIS-SoftBank", "UTF8-SoftBank", {}, {}, nullptr};
    struct Range {
        int lead, first, last;
        unsigned cp;
    };
    // The characters the emoji codes decode to, kept so that the one-way entries below do not take
    // them over.
    std::set<unsigned> emoji;
    std::vector<std::string> user_codes;
    for (Range r : {Range{0xF9, 0x41, 0x9B, 0xE001}, Range{0xF7, 0x41, 0x9B, 0xE101}, Range{0xF7, 0xA1, 0xFA, 0xE201},
                    Range{0xF9, 0xA1, 0xED, 0xE301}, Range{0xFB, 0x41, 0x8D, 0xE401}, Range{0xFB, 0xA1, 0xDE, 0xE501}})
        for (const std::string &code : run(r.lead, r.first, r.last)) {
            emoji.insert(r.cp);
            c.decoded[code] = utf8_of(r.cp++);
            // The FB codes lie outside the user area, so user_area_value has no meaning for them.
            if (r.lead <= 0xF9) user_codes.push_back(code);
        }
    EXPECT_EQ(c.decoded.size(), 485u);
    // A redefined code still encodes the character it had in code page 932: F941 now decodes to
    // U+E001, yet U+E69D goes to F941. Left out are the 26 characters U+E525 to U+E53E, which are
    // emoji themselves, hence 347 - 26 = 321.
    for (const std::string &code : user_codes)
        if (!emoji.count(user_area_value(code))) c.one_way[utf8_of(user_area_value(code))] = code;
    EXPECT_EQ(c.one_way.size(), 321u);
    // Of two user-area codes the higher: rank the user area by code, downwards.
    c.rank = [](const std::string &code) {
        unsigned lead = (unsigned char)code[0];
        if (lead < 0xF0 || lead > 0xF9) return carrier_rank(code);
        // Stays above the other ranks, as even F9FC gives 0x604. U+E101 is at F186 by the user
        // area and at F741 as an emoji; F741 has the smaller value and is chosen.
        return 0x10000 - (int)(lead << 8 | (unsigned char)code[1]);
    };
    return c;
}

// KDDI's own codes: only the three whose emoji are known here decode.
Carrier kddi() {
    Carrier c{"SJIS-KDDI", "UTF8-KDDI", {}, {}, carrier_rank};
    // 188 codes of F3, 83 of F4 and 43 of F7 make the 314 checked below.
    std::vector<std::string> redefined = run(0xF3, 0x40, 0xFC);
    for (auto more : {run(0xF4, 0x40, 0x93), run(0xF7, 0xD2, 0xFC)}) redefined.insert(redefined.end(), more.begin(), more.end());
    EXPECT_EQ(redefined.size(), 314u);
    for (const std::string &code : redefined) {
        c.decoded[code] = std::nullopt;
        unsigned displaced = user_area_value(code);
        // The excluded range is exactly what F7D2 to F7FC displace, 43 characters, which leaves
        // 271. It contains U+E5CC and U+E5CD, and a one-way entry for either would override the
        // code that decodes to it.
        if (displaced < 0xE5B5 || displaced > 0xE5DF) c.one_way[utf8_of(displaced)] = code;
    }
    EXPECT_EQ(c.one_way.size(), 271u);
    // These must come after the loop, which has set all three codes to undefined.
    c.decoded["\xF3\x40"] = utf8_of(0xE5CD);
    c.decoded["\xF4\x40"] = utf8_of(0xEB3C);
    c.decoded["\xF7\xFC"] = utf8_of(0xE5CC);
    // A second private use character for each code, made from another high byte and the same
    // trail: U+EC40 goes to F340, U+EF40 to F640. The sum checked below holds only if none of
    // these characters is already among the displaced ones.
    for (auto [lead, high] : {std::pair{0xF3, 0xEC}, {0xF4, 0xED}, {0xF6, 0xEF}, {0xF7, 0xF0}})
        for (const std::string &code : run(lead, 0x40, lead == 0xF4 ? 0x93 : 0xFC))
            c.one_way[utf8_of((unsigned)high << 8 | (unsigned char)code[1])] = code;
    EXPECT_EQ(c.one_way.size(), 271u + 647u);
    return c;
}

std::vector<Carrier> carriers() {
    return {Carrier{"SJIS-DOCOMO", "UTF8-DOCOMO", {}, {}, carrier_rank}, kddi(), softbank()};
}

TEST(Picto, WholeCodeSpaceBothWays) {
    Oracle cp932 = perl_sjis("cp932");
    for (const Carrier &c : carriers()) {
        expect_all(c.sjis, c.utf8, sjis_codes(), cp932, c.decoded, kFFFD);
        // An entry that holds nullopt is returned as it is and does not fall back to cp932;
        // otherwise KDDI's undefined codes would seem assigned. The references captured are good
        // for long enough, as inverse_of calls decode only while it builds its map.
        Oracle decode = [&](const std::string &code) {
            auto it = c.decoded.find(code);
            return it != c.decoded.end() ? it->second : cp932(code);
        };
        expect_all(c.utf8, c.sjis, scalar_values(), inverse_of(sjis_codes(), decode, c.rank, c.one_way), {}, "?");
    }
}

TEST(Picto, PreferredCodesRoundTrip) {
    for (const Carrier &c : carriers()) {
        std::string all;
        for (const std::string &code : sjis_codes()) all += code;
        kxt::Conversion decoded = kxt::convert(c.sjis, c.utf8, all, KX_ECONV_UNDEF_REPLACE);
        ASSERT_EQ(decoded.result, econv_finished) << c.sjis;
        // The replacements stand for undefined codes and have to go, because the encoding that
        // follows runs without the replace flag and would stop at the first one.
        for (size_t at = 0; (at = decoded.out.find(kFFFD)) != std::string::npos;) decoded.out.erase(at, 3);
        kxt::Conversion encoded = kxt::convert(c.utf8, c.sjis, decoded.out);
        ASSERT_EQ(encoded.result, econv_finished) << c.sjis;
        // The text is compared, not the codes: where several codes share a character, encoding
        // yields just the preferred one, so encoded.out need not equal the original bytes.
        kxt::Conversion back = kxt::convert(c.sjis, c.utf8, encoded.out);
        EXPECT_TRUE(back.result == econv_finished && back.out == decoded.out) << c.sjis;
    }
}

// U+EC40 and U+E234 both encode to F340, but F340 decodes to U+E5CD, so one-way entries do not
// come back. The Windows-31J rows show what the same bytes mean without a carrier's changes.
TEST(Picto, EdgeCases) {
    kxt::expect_conversions({
        {"SJIS-DOCOMO", "UTF8-DOCOMO", "\xF8\x9F", econv_finished, utf8_of(0xE63E), ""},
        {"Windows-31J", "UTF-8", "\xF8\x9F", econv_finished, utf8_of(0xE63E), ""},
        {"SJIS-SoftBank", "UTF8-SoftBank", "\xF9\x41", econv_finished, utf8_of(0xE001), ""},
        {"UTF8-SoftBank", "SJIS-SoftBank", utf8_of(0xE001), econv_finished, "\xF9\x41", ""},
        {"Windows-31J", "UTF-8", "\xF9\x41", econv_finished, utf8_of(0xE69D), ""},
        {"Windows-31J", "UTF-8", "\xFB\x41", econv_finished, utf8_of(0x6DAC), ""},
        {"UTF8-KDDI", "SJIS-KDDI", utf8_of(0xEC40), econv_finished, "\xF3\x40", ""},
        {"SJIS-KDDI", "UTF8-KDDI", "\xF3\x40", econv_finished, utf8_of(0xE5CD), ""},
        {"UTF8-KDDI", "SJIS-KDDI", utf8_of(0xE234), econv_finished, "\xF3\x40", ""},
        {"SJIS-KDDI", "UTF8-KDDI", "\xF4\x40", econv_finished, utf8_of(0xEB3C), ""},
        {"SJIS-KDDI", "UTF8-KDDI", "\xF7\xFC", econv_finished, utf8_of(0xE5CC), ""},
        {"SJIS-KDDI", "UTF8-KDDI", "\xF6\x40", econv_finished, utf8_of(0xE468), ""},
        {"SJIS-KDDI", "UTF8-KDDI", "\xF3\x41", econv_undefined_conversion, "", "\xF3\x41"},
        {"UTF8-DOCOMO", "SJIS-DOCOMO", utf8_of(0x2252), econv_finished, "\x87\x90", ""},
        {"UTF8-DOCOMO", "SJIS-DOCOMO", utf8_of(0x2170), econv_finished, "\xEE\xEF", ""},
        {"SJIS-DOCOMO", "UTF8-DOCOMO", "\x80", econv_invalid_byte_sequence, "", "\x80"},
    });
}

}  // namespace

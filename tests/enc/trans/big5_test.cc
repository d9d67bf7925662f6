// Big5, CP950, Big5-HKSCS, CP951 and Big5-UAO to and from UTF-8.  The
// tables were made from python3's codecs; here every code and every
// character of the Basic Multilingual Plane and plane 2 is checked against
// glibc's BIG5, CP950 and BIG5-HKSCS, with this system's departures from
// them listed.
#include "cjk_oracle.h"

namespace {

using kxt::utf8_of;
using Exceptions = std::map<std::string, std::string>;

std::string code(unsigned c) { return c < 0x100 ? std::string(1, (char)c) : std::string{(char)(c >> 8), (char)c}; }

// CP950's user-defined areas, in the order they take the private-use code
// points from U+E000: FA-FE, 8E-A0 and 81-8D by 157 codes each, then
// C6A1-C8FE.
Exceptions user_defined_areas() {
    Exceptions areas;
    unsigned cp = 0xE000;
    auto lead_rows = [&](unsigned lo, unsigned hi) {
        for (const std::string &c : cjk::codes(lo, hi, {{0x40, 0x7E}, {0xA1, 0xFE}})) areas[c] = utf8_of(cp++);
    };
    lead_rows(0xFA, 0xFE);
    lead_rows(0x8E, 0xA0);
    lead_rows(0x81, 0x8D);
    for (const std::string &c : cjk::codes(0xC6, 0xC6, {{0xA1, 0xFE}})) areas[c] = utf8_of(cp++);
    lead_rows(0xC7, 0xC8);
    EXPECT_EQ(cp, 0xF849u);
    return areas;
}

// Each decoded table against glibc's (shared by the tests below).
struct Tables {
    std::vector<std::string> codes = cjk::big5_codes(), chars = cjk::characters();
    std::vector<std::string> glibc_cp950 = cjk::glibc("CP950", "UTF-8", codes);
    std::vector<std::string> glibc_hkscs = cjk::glibc("BIG5-HKSCS", "UTF-8", codes);
    Exceptions areas = user_defined_areas();

    // CP950 as glibc has it, with the user-defined areas.
    std::vector<std::string> cp950() const {
        std::vector<std::string> want = glibc_cp950;
        for (size_t i = 0; i < codes.size(); i++)
            if (areas.count(codes[i])) want[i] = areas.at(codes[i]);
        return want;
    }
};

const Tables &tables() {
    static const Tables t;
    return t;
}

TEST(Big5, DecodersAsGlibc) {
    const Tables &t = tables();
    // Big5: CP950's lead bytes A1-F9, C6A1-C8FE with their private-use values.
    std::vector<std::string> big5 = t.cp950();
    for (size_t i = 0; i < t.codes.size(); i++)
        if ((unsigned char)t.codes[i][0] < 0xA1 || (unsigned char)t.codes[i][0] > 0xF9) big5[i] = "";
    EXPECT_EQ(cjk::expect_as("Big5", t.codes, cjk::ours("Big5", "UTF-8", t.codes), big5), 14039u - 128);
    EXPECT_EQ(big5, cjk::glibc("BIG5", "UTF-8", t.codes)) << "glibc's Big5 is CP950 restricted likewise";
    EXPECT_EQ(cjk::expect_as("CP950", t.codes, cjk::ours("CP950", "UTF-8", t.codes), t.cp950()), 19848u - 128);

    // Big5-HKSCS: glibc's but for the codes whose character is a sequence
    // of two, the nineteen left undefined, and the later additions 877A-87DF.
    Exceptions hkscs;
    for (unsigned c : {0x8862, 0x8864, 0x88A3, 0x88A5, 0xA15A, 0xA1C3, 0xA1C5, 0xA1FE, 0xA240, 0xA2CC, 0xA2CE,
                       0xF9E9, 0xF9EA, 0xF9EB, 0xF9F9, 0xF9FA, 0xF9FB, 0xF9FC, 0xF9FD})
        hkscs[code(c)] = "";
    for (const std::string &c : cjk::codes(0x87, 0x87, {{0x7A, 0x7E}, {0xA1, 0xDF}})) hkscs[c] = "";
    EXPECT_EQ(cjk::expect_as("Big5-HKSCS", t.codes, cjk::ours("Big5-HKSCS", "UTF-8", t.codes), t.glibc_hkscs, hkscs),
              18511u - 128);
}

// CP951 and Big5-UAO are CP950 with characters in its user-defined areas
// that cannot all be had here: what is not known is undefined.
TEST(Big5, PartialTablesAreCp950WithTheUnknownUndefined) {
    const Tables &t = tables();
    std::vector<std::string> cp951 = t.cp950();
    size_t unknown = 0;
    auto is_private = [](const std::string &u) { return u.size() == 3 && u >= "\xEE\x80\x80" && u <= "\xEF\xA3\xBF"; };
    for (size_t i = 0; i < t.codes.size(); i++) {
        unsigned lead = (unsigned char)t.codes[i][0];
        bool cp951_lead = (lead >= 0x88 && lead <= 0xA0) || (lead >= 0xC6 && lead <= 0xC8) || lead >= 0xF9;
        const std::string &hk = t.glibc_hkscs[i];
        // An HKSCS character of the Basic Multilingual Plane over a private-use value.
        if (cp951_lead && is_private(cp951[i]) && hk.size() >= 2 && hk.size() <= 3 && !is_private(hk)) {
            cp951[i] = "";
            unknown++;
        }
    }
    EXPECT_EQ(unknown, 3166u);
    EXPECT_EQ(cjk::expect_as("CP951", t.codes, cjk::ours("CP951", "UTF-8", t.codes), cp951, {{"\x88\x56", "\xC4\x80"}}),
              19848u - 128 - 3166 + 1);

    std::vector<std::string> uao = t.cp950();
    for (size_t i = 0; i < t.codes.size(); i++)
        if (t.areas.count(t.codes[i])) uao[i] = "";
    Exceptions known = {{"\x81\x40", "\xE4\xB8\x97"}, {"\xA3\xC0", "\xE2\x90\x80"}, {"\xA3\xFC", "\xEF\xA1\xA3"},
                        {"\xA3\xFD", "\xEF\xA1\xA4"}, {"\xA3\xFE", "\xEF\xA1\xA5"}};
    EXPECT_EQ(cjk::expect_as("Big5-UAO", t.codes, cjk::ours("Big5-UAO", "UTF-8", t.codes), uao, known),
              19848u - 128 - 6217 + 5);
}

// The codes an encoder takes for the box-drawing characters and the two
// radicals, each of which has two codes.
const unsigned kBoxDrawing[] = {0x2550, 0x255E, 0x2561, 0x256A, 0x256D, 0x256E, 0x256F, 0x2570};
const unsigned kBoxLow[] = {0xA2A4, 0xA2A5, 0xA2A7, 0xA2A6, 0xA27E, 0xA2A1, 0xA2A3, 0xA2A2};
const unsigned kBoxF9[] = {0xF9F9, 0xF9E9, 0xF9EB, 0xF9EA, 0xF9FA, 0xF9FB, 0xF9FD, 0xF9FC};

Exceptions choices(const unsigned (&box)[8], unsigned radical_5341, unsigned radical_5345) {
    Exceptions e;
    for (int i = 0; i < 8; i++) e[utf8_of(kBoxDrawing[i])] = code(box[i]);
    e[utf8_of(0x5341)] = code(radical_5341);
    e[utf8_of(0x5345)] = code(radical_5345);
    return e;
}

// The nine characters glibc's HKSCS decodes from codes whose standard
// character is another: CP950 writes them with those codes one way.
const unsigned kNineSimilar[] = {0x00A2, 0x00A3, 0x00A5, 0x2022, 0x203E, 0x223C, 0x2609, 0x2641, 0xFF64};

TEST(Big5, Big5EncoderAsGlibc) {
    Exceptions big5 = cjk::without_c1();
    for (auto &[u, c] : choices(kBoxLow, 0xA451, 0xA4CA)) big5[u] = c;
    const std::vector<std::string> &chars = tables().chars;
    cjk::expect_as("UTF-8 to Big5", chars, cjk::ours("UTF-8", "Big5", chars), cjk::glibc("UTF-8", "BIG5", chars), big5);
}

std::vector<std::string> nine_similar() {
    std::vector<std::string> nine;
    for (unsigned cp : kNineSimilar) nine.push_back(utf8_of(cp));
    return nine;
}

TEST(Big5, Cp950EncoderAsGlibc) {
    Exceptions cp950 = cjk::without_c1();
    for (auto &[c, u] : tables().areas) cp950[u] = c;
    unsigned mixed[] = {0xF9F9, 0xF9E9, 0xF9EB, 0xF9EA, 0xA27E, 0xA2A1, 0xA2A3, 0xA2A2};
    for (auto &[u, c] : choices(mixed, 0xA451, 0xA4CA)) cp950[u] = c;
    std::vector<std::string> nine = nine_similar(), nine_codes = cjk::glibc("UTF-8", "BIG5-HKSCS", nine);
    for (size_t i = 0; i < nine.size(); i++) cp950[nine[i]] = nine_codes[i];
    cp950[utf8_of(0xA1)] = "!";
    cp950[utf8_of(0xA9)] = "c";
    cp950[utf8_of(0xC0)] = "A";
    EXPECT_EQ(cp950[utf8_of(0xA2)], "\xA2\x46");
    EXPECT_EQ(cp950[utf8_of(0xFF64)], "\xA1\x4E");
    const std::vector<std::string> &chars = tables().chars;
    cjk::expect_as("UTF-8 to CP950", chars, cjk::ours("UTF-8", "CP950", chars), cjk::glibc("UTF-8", "CP950", chars),
                   cp950);
}

// glibc's HKSCS encodes the later additions at 877A-87DF as they are written.
TEST(Big5, HkscsEncoderAsGlibc) {
    Exceptions hkscs = cjk::without_c1();
    for (auto &[u, c] : choices(kBoxF9, 0xA451, 0xA4CA)) hkscs[u] = c;
    const std::pair<unsigned, unsigned> one_way[] = {
        {0x00AF, 0xA1C2}, {0x02CD, 0xA1C5}, {0x2027, 0xA145}, {0x20AC, 0xA3E1}, {0x2215, 0xA241},
        {0x2295, 0xA1F2}, {0x2299, 0xA1F3}, {0x2574, 0xA15A}, {0xFE51, 0xA14E}, {0xFE68, 0xA242},
        {0xFF5E, 0xA1E3}, {0xFFE0, 0xA246}, {0xFFE1, 0xA247}, {0xFFE3, 0xA1C3}, {0xFFE5, 0xA244},
        {0xFF0F, 0xA1FE}, {0xFF3C, 0xA240}};
    for (auto [u, c] : one_way) hkscs[utf8_of(u)] = code(c);
    for (const std::string &u : nine_similar()) hkscs[u] = "";
    const std::vector<std::string> &chars = tables().chars;
    cjk::expect_as("UTF-8 to Big5-HKSCS", chars, cjk::ours("UTF-8", "Big5-HKSCS", chars),
                   cjk::glibc("UTF-8", "BIG5-HKSCS", chars), hkscs);
}

// Every code decodes and encodes back to itself but where the character
// has several codes: then the one the set prefers.
TEST(Big5, RoundTripsOfThePreferredCodes) {
    const Tables &t = tables();
    struct Pair {
        const char *name;
        Exceptions preferred;
    } pairs[] = {
        {"Big5", choices(kBoxLow, 0xA451, 0xA4CA)},
        {"CP950", choices(kBoxLow, 0xA451, 0xA4CA)},
        {"CP951", choices(kBoxF9, 0xA451, 0xA4CA)},
        {"Big5-UAO", choices(kBoxLow, 0xA2CC, 0xA2CE)},
    };
    unsigned cp950_mixed[] = {0xF9F9, 0xF9E9, 0xF9EB, 0xF9EA, 0xA27E, 0xA2A1, 0xA2A3, 0xA2A2};
    pairs[1].preferred = choices(cp950_mixed, 0xA451, 0xA4CA);
    for (const Pair &p : pairs) {
        std::vector<std::string> decoded = cjk::ours(p.name, "UTF-8", t.codes), codes, chars;
        for (size_t i = 0; i < decoded.size(); i++) {
            if (decoded[i].empty()) continue;
            auto preferred = p.preferred.find(decoded[i]);
            codes.push_back(preferred == p.preferred.end() ? t.codes[i] : preferred->second);
            chars.push_back(decoded[i]);
        }
        kxt::expect_pieces_convert("UTF-8", p.name, chars, codes);
    }
}

TEST(Big5, Edges) {
    kxt::expect_conversions({
        {"Big5", "UTF-8", "\xA4\x40", econv_finished, "\xE4\xB8\x80", ""},
        {"Big5", "UTF-8", "\x81\x40", econv_undefined_conversion, "", "\x81\x40"},
        {"CP950", "UTF-8", "\x81\x40", econv_finished, "\xEE\xBA\xB8", ""},
        {"Big5-UAO", "UTF-8", "\x81\x40", econv_finished, "\xE4\xB8\x97", ""},
        {"Big5", "UTF-8", "\xA3\xE1", econv_finished, "\xE2\x82\xAC", ""},
        {"CP950", "UTF-8", "\xA3\xE1", econv_finished, "\xE2\x82\xAC", ""},
        {"Big5-HKSCS", "UTF-8", "\xA3\xE1", econv_undefined_conversion, "", "\xA3\xE1"},
        {"UTF-8", "Big5", "\xE2\x82\xAC", econv_finished, "\xA3\xE1", ""},
        {"UTF-8", "CP950", "\xE2\x82\xAC", econv_finished, "\xA3\xE1", ""},
        {"UTF-8", "Big5-HKSCS", "\xE2\x82\xAC", econv_finished, "\xA3\xE1", ""},
        {"Big5-HKSCS", "UTF-8", "\x88\x62", econv_undefined_conversion, "", "\x88\x62"},
        {"UTF-8", "Big5-HKSCS", "\xC2\xA2", econv_undefined_conversion, "", "\xC2\xA2"},
        {"UTF-8", "CP950", "\xC3\x80", econv_finished, "A", ""},
        {"Big5", "UTF-8", "\xC6\xA1", econv_finished, "\xEF\x9A\xB1", ""},
        {"Big5", "UTF-8", "\xC8\xFE", econv_finished, "\xEF\xA1\x88", ""},
        {"UTF-8", "Big5", "\xE2\x95\x90\xE5\x8D\x81", econv_finished, "\xA2\xA4\xA4\x51", ""},
        {"UTF-8", "Big5-UAO", "\xE5\x8D\x81", econv_finished, "\xA2\xCC", ""},
        {"CP951", "UTF-8", "\x88\x56", econv_finished, "\xC4\x80", ""},
        {"Big5-UAO", "UTF-8", "\xA3\xC0", econv_finished, "\xE2\x90\x80", ""},
        {"Big5-HKSCS", "UTF-8", "\x87\x45", econv_finished, "\xF0\xA7\x89\xA7", ""},
        {"UTF-8", "Big5-HKSCS", "\xF0\xA7\x89\xA7", econv_finished, "\x87\x45", ""},
        {"UTF-8", "Big5-HKSCS", "\xE3\x93\xA6\xE3\xA1\xB5\xF0\xA0\xAA\x8A", econv_finished, "\x87\xBE\x87\x7A\x87\xA8",
         ""},
        {"Big5-HKSCS", "UTF-8", "\x87\xBE", econv_undefined_conversion, "", "\x87\xBE"},
        // Bytes that cannot start or end a character.
        {"Big5", "UTF-8", "a\x80", econv_invalid_byte_sequence, "a", "\x80"},
        {"CP950", "UTF-8", "\xFF", econv_invalid_byte_sequence, "", "\xFF"},
        {"Big5", "UTF-8", "\xA4\x7F", econv_invalid_byte_sequence, "", "\xA4"},
        {"Big5-HKSCS", "UTF-8", "\xA4\xA0", econv_invalid_byte_sequence, "", "\xA4"},
        {"CP951", "UTF-8", "\xA4", econv_incomplete_input, "", "\xA4"},
    });
}

TEST(Big5, ScriptsConvertThroughIt) {
    EXPECT_EQ(kxt::inspect(kxt::eval(R"("\xA4\x40\xA4\x48".force_encoding("Big5").encode("UTF-8"))")), R"("一人")");
    EXPECT_EQ(kxt::inspect(kxt::eval(R"("\u4E00\u2550".encode("CP950").bytes)")), "[164, 64, 249, 249]");
}

}  // namespace

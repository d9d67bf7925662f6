// KDDI's ISO-2022-JP form: every code of the stateless form both ways
// against glibc's EUC-JP and perl's cp932 moved into KDDI's rows, and the
// stateful form around it.
#include <tuple>

#include "concat.h"
#include "japanese_oracles.h"

namespace {

using namespace jis_oracles;
using kxt::utf8_of;

// The stateless code of a two-byte Shift_JIS code by the usual arithmetic,
// carried on past row 94.
std::string stateless_of_sjis(int lead, int trail) {
    int row = 2 * (lead - (lead < 0xE0 ? 0x70 : 0xB0)) - (trail < 0x9F ? 1 : 0);
    int cell = trail - (trail < 0x7F ? 0x1F : trail < 0x9F ? 0x20 : 0x7E);
    return bytes({0x92, row | 0x80, cell | 0x80});
}

// The stateless codes and the Shift_JIS code (perl's cp932 decodes) or the
// EUC-JP code (glibc's EUC-JP decodes) each stands for.
struct Layout {
    std::map<std::string, std::string> sjis, euc;
};

Layout layout() {
    Layout l;
    for (int row = 0xA1; row <= 0xF4; row++)
        for (int cell = 0xA1; cell <= 0xFE; cell++) l.euc[bytes({0x92, row, cell})] = bytes({row, cell});
    auto take = [&](int lead, int first, int last, int as_lead) {
        for (int t = first; t <= last; t++)
            if (t != 0x7F) l.sjis[stateless_of_sjis(as_lead, t)] = bytes({lead, t});
    };
    take(0x87, 0x40, 0xFC, 0x87);
    take(0xEE, 0x40, 0xFC, 0xEE);
    for (int lead = 0xFA; lead <= 0xFC; lead++) take(lead, 0x40, 0xFC, lead);
    // The emoji rows displace what arithmetic would put there.
    take(0xF3, 0x40, 0xFC, 0xED);
    take(0xF4, 0x40, 0x93, 0xEE);
    take(0xF6, 0x40, 0xFC, 0xEB);
    take(0xF7, 0x40, 0xFC, 0xEC);
    return l;
}

TEST(Pictod, StatelessFormBothWays) {
    Layout l = layout();
    Oracle cp932 = perl_sjis("cp932"), euc = glibc("UTF-8", "EUC-JP");
    const std::map<std::string, std::optional<std::string>> kddi_known = {
        {"\xF3\x40", utf8_of(0xE5CD)}, {"\xF4\x40", utf8_of(0xEB3C)}, {"\xF7\xFC", utf8_of(0xE5CC)}};
    Oracle decode = [&](const std::string &code) -> std::optional<std::string> {
        if (auto it = l.sjis.find(code); it != l.sjis.end()) {
            const std::string &sjis = it->second;
            unsigned lead = (unsigned char)sjis[0], trail = (unsigned char)sjis[1];
            if (auto k = kddi_known.find(sjis); k != kddi_known.end()) return k->second;
            // KDDI's own codes, whose table cannot be had here.
            if (lead == 0xF3 || lead == 0xF4 || (lead == 0xF7 && trail >= 0xD2)) return std::nullopt;
            return cp932(sjis);
        }
        if (auto it = l.euc.find(code); it != l.euc.end()) return code == "\x92\xA1\xBD" ? utf8_of(0x2014) : euc(it->second);
        return std::nullopt;
    };
    std::vector<std::string> codes;
    size_t assigned = 0;
    for (int row : {0x93, 0x94, 0x95, 0x96, 0x97})
        for (int cell = 0xA1; cell <= 0xFE; cell++) codes.push_back(bytes({0x92, row, cell}));
    for (int row = 0xA1; row <= 0xFE; row++)
        for (int cell = 0xA1; cell <= 0xFE; cell++) codes.push_back(bytes({0x92, row, cell}));
    for (const std::string &code : codes) assigned += decode(code) ? 1 : 0;
    EXPECT_EQ(assigned, 8100u - 311) << "codes, but KDDI's own unknown ones";
    expect_all("stateless-ISO-2022-JP-KDDI", "UTF8-KDDI", codes, decode, {}, kFFFD);

    Deviations alternatives;
    for (auto [lead, high, as_lead] : {std::tuple{0xF3, 0xEC, 0xED}, {0xF4, 0xED, 0xEE}, {0xF6, 0xEF, 0xEB}, {0xF7, 0xF0, 0xEC}})
        for (int t = 0x40; t <= (lead == 0xF4 ? 0x93 : 0xFC); t++)
            if (t != 0x7F) alternatives[utf8_of((unsigned)(high << 8 | t))] = stateless_of_sjis(as_lead, t);
    ASSERT_EQ(alternatives.size(), 647u);
    // Of two codes for one character, the higher.
    auto higher = [](const std::string &code) { return -((unsigned char)code[1] << 8 | (unsigned char)code[2]); };
    expect_all("UTF8-KDDI", "stateless-ISO-2022-JP-KDDI", scalar_values(), inverse_of(codes, decode, higher, alternatives),
               {}, "?");
}

TEST(Pictod, EdgeCases) {
    kxt::expect_conversions({
        {"UTF8-KDDI", "stateless-ISO-2022-JP-KDDI", utf8_of(0x2170), econv_finished, "\x92\xFC\xF1", ""},
        {"UTF8-KDDI", "stateless-ISO-2022-JP-KDDI", utf8_of(0xEC40), econv_finished, "\x92\xF9\xA1", ""},
        {"stateless-ISO-2022-JP-KDDI", "UTF8-KDDI", "\x92\xF9\xA1", econv_finished, utf8_of(0xE5CD), ""},
        {"stateless-ISO-2022-JP-KDDI", "UTF8-KDDI", "\x92\xF5\xA1", econv_finished, utf8_of(0xE468), ""},
        {"stateless-ISO-2022-JP-KDDI", "UTF8-KDDI", "\x92\xF9\xA2", econv_undefined_conversion, "", "\x92\xF9\xA2"},
        {"ISO-2022-JP-KDDI", "UTF8-KDDI", "a\x1B$B$\"|q\x1B(Bb", econv_finished,
         kxt::concat({"a", utf8_of(0x3042), utf8_of(0x2170), "b"}), ""},
        {"UTF8-KDDI", "ISO-2022-JP-KDDI", utf8_of(0xEC40) + "a", econv_finished, "\x1B$By!\x1B(Ba", ""},
        {"UTF8-KDDI", "ISO-2022-JP-KDDI", utf8_of(0x3042), econv_finished, "\x1B$B$\"\x1B(B", ""},
        {"ISO-2022-JP-KDDI", "UTF8-KDDI", "\x1B$B$\n", econv_invalid_byte_sequence, "", "$"},
    });
}

}  // namespace

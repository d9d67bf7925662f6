// EUC-JP to and from Shift_JIS: every 94 x 94 cell both ways, against
// python3's euc_jp and shift_jis codecs where they assign the cell, the
// half-width kana, and errors where they occur.
//
// Where this arithmetic and python3 part:
//   EUC-JP cells python3 leaves unassigned   converted by row and cell all the same
//   EUC-JP rows F5-FE                        land in Shift_JIS EB-EF (F5A1 > EB40, FEFE > EFFC)
//   Shift_JIS leads F0-FC                    undefined (no EUC-JP row is left for them)
#include <map>
#include <set>

#include "python_oracle.h"
#include "transcode_test.h"

namespace {

using kxt::hex;
using kxt::unhex;

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back((char)b);
    return s;
}

// Every EUC-JP cell with the Shift_JIS code python3 gives its character.
std::map<std::string, std::string> python_cells() {
    auto lines = oracle::python(R"(
for a in range(0xA1, 0xFF):
    for c in range(0xA1, 0xFF):
        e = bytes([a, c])
        try:
            print(e.hex(), e.decode('euc_jp').encode('shift_jis').hex())
        except UnicodeError:
            pass
for k in range(0xA1, 0xE0):
    e = bytes([0x8E, k])
    print(e.hex(), e.decode('euc_jp').encode('shift_jis').hex())
)",
                                {});
    std::map<std::string, std::string> cells;
    for (const std::string &l : lines) cells[unhex(l.substr(0, l.find(' ')))] = unhex(l.substr(l.find(' ') + 1));
    return cells;
}

TEST(Japanese, EveryCellBothWaysAsPython) {
    auto python = python_cells();
    ASSERT_EQ(python.size(), 6879u + 63u);
    std::set<std::string> sjis_seen;
    size_t agreed = 0;
    auto check = [&](const std::string &euc) {
        kxt::Conversion to = kxt::convert("EUC-JP", "Shift_JIS", euc);
        ASSERT_EQ(to.result, econv_finished) << hex(euc);
        EXPECT_TRUE(sjis_seen.insert(to.out).second) << hex(euc) << " gives a code already given: " << hex(to.out);
        auto it = python.find(euc);
        if (it != python.end()) {
            EXPECT_EQ(hex(to.out), hex(it->second)) << "of " << hex(euc);
            agreed++;
        }
        kxt::Conversion back = kxt::convert("Shift_JIS", "EUC-JP", to.out);
        EXPECT_EQ(back.result, econv_finished) << hex(to.out);
        EXPECT_EQ(hex(back.out), hex(euc)) << "of " << hex(to.out);
    };
    for (int a = 0xA1; a <= 0xFE; a++)
        for (int c = 0xA1; c <= 0xFE; c++) check(bytes({a, c}));
    for (int k = 0xA1; k <= 0xDF; k++) check(bytes({0x8E, k}));
    EXPECT_EQ(agreed, python.size());
    // The 94 x 94 cells fill exactly the Shift_JIS leads 81-9F and E0-EF.
    size_t double_byte = 0;
    for (const std::string &s : sjis_seen) {
        if (s.size() != 2) continue;
        double_byte++;
        unsigned char lead = (unsigned char)s[0], trail = (unsigned char)s[1];
        EXPECT_TRUE((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEF)) << hex(s);
        EXPECT_TRUE(trail >= 0x40 && trail <= 0xFC && trail != 0x7F) << hex(s);
    }
    EXPECT_EQ(double_byte, 94u * 94u);
}

TEST(Japanese, SamplesAndErrors) {
    kxt::expect_conversions({
        {"EUC-JP", "Shift_JIS", bytes({0xB0, 0xA1}), econv_finished, bytes({0x88, 0x9F}), ""},
        {"EUC-JP", "Shift_JIS", bytes({'a', 0x8E, 0xB1, 'b'}), econv_finished, bytes({'a', 0xB1, 'b'}), ""},
        {"EUC-JP", "Shift_JIS", bytes({0xF5, 0xA1, 0xFE, 0xFE}), econv_finished, bytes({0xEB, 0x40, 0xEF, 0xFC}), ""},
        {"EUC-JP", "Shift_JIS", bytes({'a', 0x8F, 0xB0, 0xA1}), econv_undefined_conversion, "a",
         bytes({0x8F, 0xB0, 0xA1})},
        {"EUC-JP", "Shift_JIS", bytes({0xB0, 0xA1, 0x8E, 0xE0}), econv_undefined_conversion, bytes({0x88, 0x9F}),
         bytes({0x8E, 0xE0})},
        {"EUC-JP", "Shift_JIS", bytes({'a', 'b', 0x80}), econv_invalid_byte_sequence, "ab", bytes({0x80})},
        {"EUC-JP", "Shift_JIS", bytes({'a', 0xA0}), econv_invalid_byte_sequence, "a", bytes({0xA0})},
        {"EUC-JP", "Shift_JIS", bytes({'a', 0xB0, 0x41}), econv_invalid_byte_sequence, "a", bytes({0xB0})},
        {"EUC-JP", "Shift_JIS", bytes({'a', 0xB0}), econv_incomplete_input, "a", bytes({0xB0})},
        {"Shift_JIS", "EUC-JP", bytes({0x88, 0x9F}), econv_finished, bytes({0xB0, 0xA1}), ""},
        {"Shift_JIS", "EUC-JP", bytes({0xB1, 'x'}), econv_finished, bytes({0x8E, 0xB1, 'x'}), ""},
        {"Shift_JIS", "EUC-JP", bytes({'a', 0xF0, 0x40}), econv_undefined_conversion, "a", bytes({0xF0, 0x40})},
        {"Shift_JIS", "EUC-JP", bytes({'a', 0x81, 0x7F}), econv_invalid_byte_sequence, "a", bytes({0x81})},
        {"Shift_JIS", "EUC-JP", bytes({'a', 0x80}), econv_invalid_byte_sequence, "a", bytes({0x80})},
        {"Shift_JIS", "EUC-JP", bytes({'a', 0xA0}), econv_invalid_byte_sequence, "a", bytes({0xA0})},
        {"Shift_JIS", "EUC-JP", bytes({'a', 0xFD}), econv_invalid_byte_sequence, "a", bytes({0xFD})},
    });
    EXPECT_RAISES(kxt::eval(R"("a\x81\x7F".force_encoding("Shift_JIS").encode("EUC-JP"))"),
                  "Encoding::InvalidByteSequenceError", R"("\x81" followed by "\x7F" on Shift_JIS)");
}

}  // namespace

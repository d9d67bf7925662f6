// The generated tables: remade by their generator byte for byte, and
// checked row by row against glibc's iconv, a source they were not made
// from.
#include <cstdio>
#include <set>
#include <utility>

#include "iconv_oracle.h"
#include "wabun_test_support.h"

namespace {

using wabun_test::convert;
using wabun_test::hex;

class WabunTables : public testing::Test {
  protected:
    static void SetUpTestSuite() { wabun_test::load(); }
};

std::string slurp(FILE *f) {
    std::string s;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    return s;
}

TEST_F(WabunTables, GeneratorRemakesTheCommittedTables) {
    const std::string src = KESTRIN_SOURCE_DIR;
    FILE *gen = popen(("python3 " + src + "/tools/gen_wabun_tables.py").c_str(), "r");
    ASSERT_NE(gen, nullptr);
    std::string made = slurp(gen);
    ASSERT_EQ(pclose(gen), 0);
    FILE *committed = std::fopen((src + "/ext/wabun/wabun_tables.cc").c_str(), "rb");
    ASSERT_NE(committed, nullptr);
    std::string kept = slurp(committed);
    std::fclose(committed);
    EXPECT_TRUE(made == kept) << "tools/gen_wabun_tables.py > ext/wabun/wabun_tables.cc";
}

// Each row's cells that glibc knows, one per line, decoded by the filter
// and by glibc; the filter's own choices are the listed cells.
void compare_rows(const char *glibc_name, const char *opt, int lead_lo, int lead_hi, bool shift_jis,
                  const std::set<std::pair<int, int>> &own, int *compared) {
    oracle::Iconv glibc("UTF-8", glibc_name);
    ASSERT_TRUE(glibc.ok()) << glibc_name;
    for (int lead = lead_lo; lead <= lead_hi; lead++) {
        std::string in, want;
        for (int trail = shift_jis ? 0x40 : 0xA1; trail <= (shift_jis ? 0xFC : 0xFE); trail++) {
            if (shift_jis && trail == 0x7F) continue;
            if (own.count({lead, trail})) continue;
            std::string cell = std::string(opt[1] == 'E' && lead >= 0x100 ? "\x8F" : "") +
                               std::string{(char)(lead & 0xFF), (char)trail};
            auto u = glibc(cell);
            if (!u) continue;
            in += cell + "\n";
            want += *u + "\n";
            ++*compared;
        }
        EXPECT_EQ(hex(convert(opt, in)), hex(want)) << glibc_name << " lead " << std::hex << lead;
    }
}

TEST_F(WabunTables, DecodingAgreesWithGlibc) {
    int compared = 0;
    // JIS X 0208: 1-17, 1-29 and 1-79 are the filter's U+203E, U+2014, U+00A5.
    compare_rows("EUC-JP", "-E -w", 0xA1, 0xFE, false, {{0xA1, 0xB1}, {0xA1, 0xBD}, {0xA1, 0xEF}}, &compared);
    // JIS X 0212 through the three-byte form (leads 0x1A1.. mark the 0x8F prefix).
    compare_rows("EUC-JP", "-E -w", 0x1A1, 0x1FE, false, {}, &compared);
    // Windows-31J, the NEC and IBM extensions and the user-defined rows included.
    compare_rows("WINDOWS-31J", "--ic=CP932 -w", 0x81, 0x9F, true, {}, &compared);
    compare_rows("WINDOWS-31J", "--ic=CP932 -w", 0xE0, 0xFC, true, {}, &compared);
    EXPECT_GT(compared, 6879 + 6067 + 7000);
}

}  // namespace

// Line counting into an installed coverage table.
#include <unistd.h>

#include <fstream>

#include "kestrin/internal/coverage.h"
#include "kx_test.h"

namespace {

// A hidden table installed for the extent of a test.
class CoverageTable : public testing::Test {
  protected:
    void SetUp() override {
        table_ = kx_hash_new();
        // With no class the table answers no method calls, so the tests read it through
        // kx_hash_lookup and kx_hash_size.
        KBASIC(table_)->klass = 0;
        kx_set_coverages(table_);
    }
    // InstallAndReset expects no table at its start, so a table left installed here would break
    // it.
    void TearDown() override { kx_reset_coverages(); }
    VALUE lines(const std::string &path) { return kx_hash_lookup(table_, kxt::str(path)); }
    VALUE table_ = Qnil;
};

std::string script(const std::string &text) {
    char path[] = "/tmp/kestrin-cov-XXXXXX";
    int fd = mkstemp(path);
    close(fd);
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the path is returned. The caller unlinks the file.
    std::ofstream(path) << text;
    return path;
}

TEST_F(CoverageTable, CountsStatementsOfLoadedScripts) {
    std::string path = script(
        "# comment\n"
        "x = 1\n"
        "\n"
        "3.times do |i|\n"
        "  x += i\n"
        "end\n"
        "if x > 100\n"
        "  x = 0\n"
        "else\n"
        "  x = 1; x = 2\n"
        "end\n");
    kx_load_file(kxt::str(path), 0);
    EXPECT_EQ(kxt::inspect(lines(path)), "[nil, 1, nil, 1, 3, nil, 1, 0, nil, 2, nil]");
    unlink(path.c_str());
}

TEST_F(CoverageTable, EvalTextIsNotCounted) {
    kxt::eval("1 + 1");
    EXPECT_EQ(kx_hash_size(table_), INT2FIX(0));
}

TEST_F(CoverageTable, HitsGrowAnEmptiedArray) {
    VALUE path = kxt::str("virtual.kx");
    kx_coverage_line_hit(path, 3);
    kx_coverage_line_hit(path, 3);
    EXPECT_EQ(kxt::inspect(lines("virtual.kx")), "[nil, nil, 2]");
    // The next hit must extend the cleared array itself and start counting again from 1.
    kx_ary_clear(lines("virtual.kx"));
    kx_coverage_line_hit(path, 2);
    EXPECT_EQ(kxt::inspect(lines("virtual.kx")), "[nil, 1]");
}

TEST(Coverage, InstallAndReset) {
    EXPECT_EQ(kx_get_coverages(), Qnil);
    VALUE table = kx_hash_new();
    kx_set_coverages(table);
    EXPECT_EQ(kx_get_coverages(), table);
    kx_reset_coverages();
    EXPECT_EQ(kx_get_coverages(), Qnil);
    kx_coverage_line_hit(kxt::str("f.kx"), 1);
    std::string path = script("x = 1\n");
    kx_load_file(kxt::str(path), 0);
    EXPECT_EQ(kx_hash_size(table), INT2FIX(0));
    unlink(path.c_str());
}

}  // namespace

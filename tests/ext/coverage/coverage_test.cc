// Coverage.start and Coverage.result over the interpreter's line counting.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "kestrin/internal/coverage.h"
#include "kx_test.h"

namespace {

// Requires the module on each call, so no test depends on another one having loaded it first.
VALUE coverage(const char *name) {
    kx_require("coverage");
    return kxt::call(kxt::cls("Coverage"), name);
}

void hit(const char *path, int line) {
    VALUE p = kxt::str(path);
    kx_coverage_line_hit(p, line);
    KB_GC_GUARD(p);
}

// The inspect text of one file's entry.  The table lives for the whole
// process, so each test counts files of its own.
std::string entry(VALUE table, const char *path) { return kxt::inspect(kx_hash_lookup(table, kxt::str(path))); }

const char kNotEnabled[] = "coverage measurement is not enabled";

class Coverage : public testing::Test {
  protected:
    // Every test starts and ends with measurement off.
    void SetUp() override { kx_reset_coverages(); }
    void TearDown() override { kx_reset_coverages(); }
};

TEST_F(Coverage, ResultWhileInactiveRaises) {
    EXPECT_RAISES(coverage("result"), "RuntimeError", kNotEnabled);
    // A successful result ends measurement, so the next one must fail just as it did before the
    // first start.
    coverage("start");
    coverage("result");
    EXPECT_RAISES(coverage("result"), "RuntimeError", kNotEnabled);
}

TEST_F(Coverage, SecondStartChangesNothing) {
    EXPECT_EQ(coverage("start"), Qnil);
    VALUE table = kx_get_coverages();
    ASSERT_TRUE(KX_TYPE_P(table, T_HASH));
    EXPECT_EQ(KBASIC_CLASS(table), 0u) << "the table is hidden from scripts";
    hit("twice.kx", 1);
    EXPECT_EQ(coverage("start"), Qnil);
    // The second start must neither swap the table nor clear it: the hit before it and the hit
    // after it add up to the [2] below.
    EXPECT_EQ(kx_get_coverages(), table);
    hit("twice.kx", 1);
    EXPECT_EQ(entry(coverage("result"), "twice.kx"), "[2]");
}

TEST_F(Coverage, ResultIsFrozenSnapshotAndEmptiesLiveArrays) {
    coverage("start");
    VALUE table = kx_get_coverages();
    hit("a.kx", 1);
    hit("a.kx", 3);
    hit("a.kx", 1);
    hit("b.kx", 2);
    VALUE result = coverage("result");
    EXPECT_EQ(entry(result, "a.kx"), "[2, nil, 1]");
    EXPECT_EQ(entry(result, "b.kx"), "[nil, 1]");
    // Compared with the live table and not with 2, since the table may still hold names from tests
    // that ran earlier in the process.
    EXPECT_EQ(kx_hash_size(result), kx_hash_size(table)) << "one entry per file of the table";
    EXPECT_EQ(kx_get_coverages(), Qnil) << "result ends measurement";

    VALUE lines = kx_hash_lookup(result, kxt::str("a.kx"));
    EXPECT_TRUE(OBJ_FROZEN(result));
    EXPECT_TRUE(OBJ_FROZEN(lines));
    struct Mutation {
        const char *what;
        std::function<void()> run;
        const char *message;
    } mutations[] = {
        {"store into the result", [&] { kx_hash_aset(result, kxt::str("c.kx"), Qnil); }, "can't modify frozen Hash"},
        {"push onto a line Array", [&] { kx_ary_push(lines, INT2FIX(1)); }, "can't modify frozen Array"},
        {"overwrite a count", [&] { kx_ary_store(lines, 0, INT2FIX(9)); }, "can't modify frozen Array"},
    };
    // The lambdas capture the result and the line Array by reference, and each must raise before
    // it changes anything. The inspect check after the loop confirms that the counts survived.
    for (const auto &m : mutations) EXPECT_RAISES(m.run(), "RuntimeError", m.message) << m.what;

    EXPECT_EQ(kxt::inspect(lines), "[2, nil, 1]");
    // Names stay, Arrays emptied in place.
    EXPECT_EQ(entry(table, "a.kx"), "[]");
    EXPECT_EQ(entry(table, "b.kx"), "[]");
}

TEST_F(Coverage, RestartReusesTheKeptTable) {
    coverage("start");
    VALUE table = kx_get_coverages();
    hit("kept.kx", 1);
    coverage("result");
    kx_gc();  // the module's root alone keeps the table
    coverage("start");
    EXPECT_EQ(kx_get_coverages(), table);
    EXPECT_EQ(entry(table, "kept.kx"), "[]");
    hit("kept.kx", 2);
    EXPECT_EQ(entry(coverage("result"), "kept.kx"), "[nil, 1]");
}

// A script file measured through the launcher.  Expected counts by hand:
// a line counts each run of a statement starting on it, nil marks lines
// without one.
TEST(CoverageScript, RequiredTwiceCountsOneRun) {
    char dir[] = "/tmp/kestrin-coverage-XXXXXX";
    // mkdtemp writes the final name over the X characters, which is why dir is a writable array
    // and not a pointer to a literal.
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string lib = std::string(dir) + "/lib";
    std::ofstream(lib + ".kx") << "x = 0\n"
                                  "3.times do |i|\n"
                                  "  x += i\n"
                                  "end\n"
                                  "if x > 100\n"
                                  "  x = 1\n"
                                  "end\n";
    // Measurement starts before the first require, because the counts expected below are those of
    // the file's one run. The second require must not run the file again, or the counts would
    // double.
    std::string program = "Coverage.start\n"
                          "require \"" + lib + "\"\n"
                          "require \"" + lib + "\"\n"
                          "r = Coverage.result\n"
                          "p r\n"
                          "p r.frozen?, r.values.all? { |a| a.frozen? }\n";
    auto run = kxt::run_kestrin({"-r", "coverage", "-e", program});
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "{\"" + lib + ".kx\"=>[1, 1, 3, nil, 1, 0, nil]}\ntrue\ntrue\n");
    EXPECT_EQ(run.status, 0);
    (void)!std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

}  // namespace

// Loading features: module libraries, native stand-ins, autoload and
// secondary entry points.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "kx_test.h"

namespace {

// The start-up trace of this process while the object lives: the feature
// switches made meanwhile, one line each.
class StartupTrace {
  public:
    // The pid in the name keeps test processes that run at the same time on separate files.
    // Whatever an earlier run left under that name is removed first, so counts start at zero.
    StartupTrace() : path_(testing::TempDir() + "load_test_trace." + std::to_string(getpid())) {
        std::remove(path_.c_str());
        setenv("KESTRIN_HOST_TRACE", path_.c_str(), 1);
    }
    ~StartupTrace() {
        unsetenv("KESTRIN_HOST_TRACE");
        std::remove(path_.c_str());
    }
    // A copy's destructor would unset the variable and delete the file while the first object
    // still counts on both.
    StartupTrace(const StartupTrace &) = delete;
    StartupTrace &operator=(const StartupTrace &) = delete;
    // How many lines of the trace so far are exactly `line`.
    int count(const std::string &line) const {
        // The file is opened afresh on each call, so lines added since the last count are seen; a
        // file that does not exist yet counts as 0.
        std::ifstream in(path_);
        int n = 0;
        for (std::string l; std::getline(in, l);) n += l == line;
        return n;
    }

  private:
    std::string path_;
};

const char kFiberSwitch[] = "Init_Fiber_as_Coroutine";
const char kContinuationSwitch[] = "Init_Continuation_body";
const char kRationalSwitch[] = "nurat_canonicalization 1";

// Never reset, so it counts the runs over the whole process.
int standin_runs = 0;
void standin_init() {
    ++standin_runs;
    kx_define_module("StandinLoaded");
}

TEST(Load, ModulesLoadOnceAndRunTheirEntryPoint) {
    StartupTrace trace;
    // True means this call loaded the feature, false that it was loaded already, so nothing
    // earlier in the process may have required it.
    EXPECT_EQ(kx_require("fiber"), Qtrue);
    EXPECT_EQ(kx_require("fiber"), Qfalse);
    EXPECT_EQ(trace.count(kFiberSwitch), 1);
    EXPECT_EQ(kx_require("continuation"), Qtrue);
    EXPECT_EQ(trace.count(kContinuationSwitch), 1);
    EXPECT_EQ(kx_require("quotix/rational"), Qtrue);
    EXPECT_EQ(trace.count(kRationalSwitch), 1);
    EXPECT_EQ(trace.count(kFiberSwitch), 1) << "each module switches its own feature alone";
    EXPECT_EQ(kx_provided("fiber"), 1);
}

TEST(Load, MissingFeaturesRaiseLoadError) {
    EXPECT_RAISES(kx_require("no/such/feature"), "LoadError", "cannot load such file -- no/such/feature");
    EXPECT_RAISES(kxt::call(kx_cObject, "require", {kxt::str("nope")}), "LoadError", "cannot load such file -- nope");
}

TEST(Load, NativeStandinsAndAutoload) {
    kx_register_builtin_feature("standin/feature", standin_init);
    kx_autoload(kx_cObject, kx_intern("StandinLoaded"), "standin/feature");
    EXPECT_EQ(kx_const_defined(kx_cObject, kx_intern("StandinLoaded")), 1);
    // Fetching the constant needs the module that standin_init defines, so by now the autoload
    // must have run it.
    VALUE mod = kx_const_get(kx_cObject, kx_intern("StandinLoaded"));
    EXPECT_EQ(KX_TYPE(mod), T_MODULE);
    EXPECT_EQ(standin_runs, 1);
    EXPECT_EQ(kx_require("standin/feature"), Qfalse);
    EXPECT_EQ(standin_runs, 1);
}

TEST(Load, SecondaryEntryPointsOfALoadedLibrary) {
    // Required before the trace begins, so the one switch counted below comes from the entry point
    // called by name and not from this load.
    kx_require("continuation");
    StartupTrace trace;
    EXPECT_EQ(kx_call_feature_entry("continuation", "Init_continuation"), 1);
    EXPECT_EQ(trace.count(kContinuationSwitch), 1);
    EXPECT_EQ(kx_call_feature_entry("continuation", "Init_nothing"), 0);
    EXPECT_EQ(kx_call_feature_entry("never/loaded", "Init_loaded"), 0);
}

}  // namespace

// Loading features: module libraries, native stand-ins, autoload and
// secondary entry points.
#include "kx_test.h"
#include "kestrin/internal/startup.h"

namespace {

int standin_runs = 0;
void standin_init() {
    ++standin_runs;
    kx_define_module("StandinLoaded");
}

TEST(Load, ModulesLoadOnceAndRunTheirEntryPoint) {
    EXPECT_EQ(kx_require("fiber"), Qtrue);
    EXPECT_EQ(kx_require("fiber"), Qfalse);
    EXPECT_EQ(kestrin_feature_switch_count("fiber"), 1);
    EXPECT_EQ(kx_require("continuation"), Qtrue);
    EXPECT_EQ(kestrin_feature_switch_count("continuation"), 1);
    EXPECT_EQ(kx_require("quotix/rational"), Qtrue);
    EXPECT_EQ(kestrin_feature_switch_count("rational"), 1);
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
    VALUE mod = kx_const_get(kx_cObject, kx_intern("StandinLoaded"));
    EXPECT_EQ(KX_TYPE(mod), T_MODULE);
    EXPECT_EQ(standin_runs, 1);
    EXPECT_EQ(kx_require("standin/feature"), Qfalse);
    EXPECT_EQ(standin_runs, 1);
}

TEST(Load, SecondaryEntryPointsOfALoadedLibrary) {
    kx_require("continuation");
    int before = kestrin_feature_switch_count("continuation");
    EXPECT_EQ(kx_call_feature_entry("continuation", "Init_continuation"), 1);
    EXPECT_EQ(kestrin_feature_switch_count("continuation"), before + 1);
    EXPECT_EQ(kx_call_feature_entry("continuation", "Init_nothing"), 0);
    EXPECT_EQ(kx_call_feature_entry("never/loaded", "Init_loaded"), 0);
}

}  // namespace

// The collector's pace: collections follow the bytes allocated, bodies
// included, against what survived the last one, so a loop of dropped large
// Strings holds a small heap and building a large structure collects only
// as often as the structure doubles.
#include <cstdlib>
#include <string>

#include "kx_test.h"

namespace {

bool stressed() { return std::getenv("KESTRIN_GC_STRESS") != nullptr; }

// The growth of the launcher's peak resident size over `loop`, in KiB, as
// the process reads it from its own status before and after.
long peak_growth_kib(const std::string &warm_up, const std::string &loop) {
    std::string code = "def hwm; File.read(\"/proc/self/status\")[/VmHWM:\\s*(\\d+)/, 1].to_i; end; " + warm_up +
                       "; before = hwm; " + loop + "; puts hwm - before";
    // The sanitizer's quarantine would keep every freed body.
    const char *inherited = std::getenv("ASAN_OPTIONS");
    std::string asan = std::string("ASAN_OPTIONS=") + (inherited ? inherited : "") + ":quarantine_size_mb=0";
    kxt::RunResult r = kxt::run_kestrin_timed(240, {"-e", code}, {asan});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0 ? std::stol(r.out) : -1;
}

TEST(CollectorPace, DroppedLargeStringsHoldABoundedHeap) {
    long n = stressed() ? 4096 : 65536;
    std::string body = ".times { (\"x\" * 16384).dup << \"y\" }";
    long growth = peak_growth_kib("16" + body, std::to_string(n) + body);
    EXPECT_GE(growth, 0);
    EXPECT_LT(growth, 8 * 1024) << "KiB of growth";
}

// Memory a module reports counts as allocated: enough of it starts a
// collection at the next allocation.
TEST(CollectorPace, ReportedMemoryCountsAsAllocated) {
    kx_gc_start();
    size_t before = kx_gc_count();
    kx_gc_adjust_memory_usage(ptrdiff_t{256} << 20);
    VALUE str = kx_str_new(nullptr, 0);
    EXPECT_GT(kx_gc_count(), before);
    kx_gc_adjust_memory_usage(-(ptrdiff_t{256} << 20));
    KB_GC_GUARD(str);
}

// The native bytes of live objects count among the survivors, whichever
// way marking reached them: after a collection that keeps one large body,
// allocating half as much again starts no collection.
TEST(CollectorPace, LiveBodiesCountAsSurvived) {
    if (stressed()) GTEST_SKIP() << "the stress mode collects at every allocation";
    constexpr long kBody = 64L << 20;
    struct Case {
        const char *what;
        VALUE (*make)();
    };
    const Case cases[] = {
        {"a String in an Array", [] { return kx_ary_new3(1, kx_str_new(nullptr, kBody)); }},
        {"a String in a Hash", [] {
             VALUE h = kx_hash_new();
             kx_hash_aset(h, Qtrue, kx_str_new(nullptr, kBody));
             return h;
         }},
        {"a Bignum in an Array", [] { return kx_ary_new3(1, kxt::eval("1 << (8 << 26)")); }},
        {"an Array's own body", [] { return kx_ary_new_capa(kBody / (long)sizeof(VALUE)); }},
    };
    for (const Case &c : cases) {
        VALUE holder = c.make();
        kx_gc_start();
        size_t before = kx_gc_count();
        for (int i = 0; i < 32; ++i) kestrin_xfree(kestrin_xmalloc(1 << 20));
        VALUE probe = kx_str_new(nullptr, 0);
        EXPECT_EQ(kx_gc_count(), before) << c.what;
        KB_GC_GUARD(holder);
        KB_GC_GUARD(probe);
    }
}

// Each collection waits for as much again as survived the last: building
// an Array of a million Strings collects a number of times that grows
// with the logarithm of its size, not with the size.
TEST(CollectorPace, BuildingALargeArrayCollectsLogarithmically) {
    if (stressed()) GTEST_SKIP() << "the stress mode collects at every allocation";
    kx_gc_start();
    size_t before = kx_gc_count();
    VALUE ary = kx_ary_new();
    for (long i = 0; i < (1L << 20); i++) kx_ary_push(ary, kx_str_new(nullptr, 96));
    EXPECT_LE(kx_gc_count() - before, 16u);
    EXPECT_EQ(KARRAY_LEN(ary), 1L << 20);
    KB_GC_GUARD(ary);
}

}  // namespace

// Heap regions: the heap grows with its live objects, emptied regions go
// back to the system, and neither a heap walk nor a stale word in a native
// local reads a region that is gone.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "kestrin/internal/heap.h"
#include "kx_test.h"

namespace {

bool stressed() { return std::getenv("KESTRIN_GC_STRESS") != nullptr; }

constexpr size_t kScrubBytes = 65536;
__attribute__((noinline)) void scrub_stack() {
    volatile char buf[kScrubBytes];
    for (auto &c : buf) c = 0;
}

// n Floats held by a registered root, made in frames well below the
// caller's, where the words they leave are scrubbed even from inside a
// walk's callback.  Returns one Float's address inverted: a word the
// stack scan does not take for a VALUE.
VALUE held = Qnil;
__attribute__((noinline)) uintptr_t make_floats(long n) {
    held = kx_ary_new();
    for (long i = 0; i < n; ++i) kx_ary_push(held, kx_float_new((double)i));
    return ~reinterpret_cast<uintptr_t>(KARRAY_PTR(held)[n / 2]);
}
__attribute__((noinline)) uintptr_t hold_floats(long n) {
    volatile char below_the_caller[kScrubBytes / 8];
    below_the_caller[0] = 0;
    return make_floats(n) + below_the_caller[0];
}
// Enough collections for the heap to shrink back to what start-up left.
__attribute__((noinline)) void drop_floats() {
    held = Qnil;
    scrub_stack();
    for (int i = 0; i < 8; ++i) kx_gc_start();
}

int count_regions_i(void *, void *, size_t, void *data) {
    ++*static_cast<int *>(data);
    return 0;
}
int region_count() {
    int n = 0;
    kx_heapscope_each_objects(count_regions_i, &n);
    return n;
}

// Each case fills a dozen regions: a collection per allocation would take
// minutes.
class Heap : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { kx_gc_register_address(&held); }
    void SetUp() override {
        if (stressed()) GTEST_SKIP() << "collections are forced";
    }
};

// The heap grows after each collection until as many slots as live ones
// are free: a million live objects cost about log2(1e6 / region)
// collections.
TEST_F(Heap, BuildingALiveHeapCostsLogarithmicallyManyCollections) {
    kx_gc_start();
    size_t before = kx_gc_count();
    hold_floats(1000000);
    EXPECT_LE(kx_gc_count() - before, 8u) << kx_gc_count() - before;
    drop_floats();
}

// Short-lived objects made beside a large live set: a collection (which
// marks the whole set) comes once per live set's worth of them, so three
// times the live set in garbage costs about three collections.
TEST_F(Heap, GarbageBesideALiveSetIsCollectedOncePerLiveSetOfIt) {
    hold_floats(300000);
    kx_gc_start();
    size_t before = kx_gc_count();
    for (long i = 0; i < 900000; ++i) kx_float_new((double)i);
    EXPECT_LE(kx_gc_count() - before, 4u) << kx_gc_count() - before;
    drop_floats();
}

// Regions whose objects all died are unmapped, half the surplus at each
// collection (the pages of the rest go back at once); a word that pointed
// into one then names no object, and telling so reads nothing there.
TEST_F(Heap, EmptiedRegionsAreReleased) {
    int start = region_count();
    uintptr_t inverted = hold_floats(300000);
    int peak = region_count();
    EXPECT_GT(peak, start + 8);
    drop_floats();
    EXPECT_LE(region_count(), start + 2);
    EXPECT_FALSE(kx_heapscope_markable_object_p(static_cast<VALUE>(~inverted)));
}

int live_objects_i(void *start, void *end, size_t stride, void *data) {
    for (char *p = static_cast<char *>(start); p < static_cast<char *>(end); p += stride)
        if (KBASIC(reinterpret_cast<VALUE>(p))->flags != 0) ++*static_cast<long *>(data);
    return 0;
}
long live_objects() {
    long n = 0;
    kx_heapscope_each_objects(live_objects_i, &n);
    return n;
}

// Every region spans 1 MiB; its slots past the walk's end were never used.
int heap_slots_i(void *, void *, size_t stride, void *data) {
    *static_cast<long *>(data) += static_cast<long>((size_t{1} << 20) / stride);
    return 0;
}
long heap_slots() {
    long n = 0;
    kx_heapscope_each_objects(heap_slots_i, &n);
    return n;
}

// A collection the byte pace starts leaves as many slots free as live, as
// one a full heap starts does: otherwise the heap, still full, would be
// collected again at the next few allocations.
TEST_F(Heap, ACollectionThePaceStartsLeavesRoomForTheLiveObjects) {
    hold_floats(300000);
    kx_gc_start();  // leaves the heap's size alone
    for (long i = heap_slots() - live_objects(); i > 1000; --i) kx_ary_push(held, kx_float_new((double)i));
    kx_gc_adjust_memory_usage(ptrdiff_t{1} << 30);
    size_t before = kx_gc_count();
    kx_ary_push(held, kx_float_new(0.5));
    kx_gc_adjust_memory_usage(-(ptrdiff_t{1} << 30));
    EXPECT_EQ(kx_gc_count(), before + 1);
    long live = live_objects();
    EXPECT_GE(heap_slots() - live, live);
    drop_floats();
}

// A structure of about 100 MB (a Hash of Arrays of Strings, short ones
// kept in their records and longer ones in buffers) built on a thread that
// then ends: once it is collected, the live objects and the mapped regions
// come back to within a region's worth of what they were.
TEST_F(Heap, ALargeStructureDroppedLeavesTheLiveHeapAsItWas) {
    drop_floats();
    long objects = live_objects();
    int regions = region_count();
    long peak = 0;
    kxt::on_ended_thread([&] {
        kxt::eval("$big = {}; 300_000.times { |i| $big[i] = [i.to_s, 'x' * (i % 400)] }");
        peak = live_objects();
        kxt::eval("$big = nil");
    });
    drop_floats();
    EXPECT_GT(peak - objects, 900000);
    EXPECT_LT(live_objects() - objects, 26000) << "peak " << peak;  // a 1 MiB region of 40-byte slots
    EXPECT_LE(region_count(), regions + 2);
}

// A walk's callback may run collections that empty regions it has still
// to visit: they stay mapped until the walk ends.
struct WalkState {
    int visited = 0;
    long slots = 0;
};
int drop_then_read_i(void *start, void *end, size_t stride, void *data) {
    auto *st = static_cast<WalkState *>(data);
    if (st->visited++ == 0) drop_floats();
    for (char *p = static_cast<char *>(start); p < static_cast<char *>(end); p += stride)
        if (KBASIC(reinterpret_cast<VALUE>(p))->flags != 0) ++st->slots;
    return 0;
}
TEST_F(Heap, WalksOutliveCollectionsThatEmptyRegions) {
    hold_floats(300000);
    WalkState st;
    kx_heapscope_each_objects(drop_then_read_i, &st);
    EXPECT_GT(st.visited, 8);
    EXPECT_GT(st.slots, 0);
    scrub_stack();
    drop_floats();  // the walk over, the emptied regions go
    EXPECT_LT(region_count(), st.visited / 2);
}

// Resident memory falls back once a million Strings, or a few large ones,
// die and are collected, their native buffers included.  (The sanitizers'
// allocator keeps freed memory on purpose.)
TEST(HeapMemory, ReturnsToTheSystemAfterObjectsDie) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator holds freed memory";
#endif
    if (stressed()) GTEST_SKIP() << "a million forced collections";
    const std::string status = "File.read('/proc/self/status')";
    const struct {
        const char *what;
        const char *fill;
    } cases[] = {
        {"Strings", "1_000_000.times { |i| a << i.to_s }"},
        {"Floats", "1_000_000.times { |i| a << i * 0.5 }"},
        {"large Strings", "50.times { a << 'x' * 1_000_000 }"},
    };
    for (const auto &c : cases) {
        // Made on a thread that then ends: no stack still names the Array.
        std::string code = "def fill; a = []; " + std::string(c.fill) + "; " + status + "; end; before = " + status +
                           "; peak = Thread.new { fill }.value; GC.start; puts before, peak, " + status;
        kxt::RunResult r = kxt::run_kestrin({"-e", code});
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        long rss[3] = {};
        size_t at = 0;
        for (long &kib : rss) {
            at = r.out.find("VmRSS:", at);
            ASSERT_NE(at, std::string::npos) << c.what << ": " << r.out;
            at += 6;
            kib = std::strtol(r.out.c_str() + at, nullptr, 10);
        }
        long before = rss[0], peak = rss[1], after = rss[2];
        EXPECT_GT(peak - before, 40000) << c.what;  // KiB: the objects were resident
        EXPECT_LT(after - before, 16000) << c.what << ": peak " << peak;
    }
}

}  // namespace

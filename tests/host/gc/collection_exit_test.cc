// A collection that a mark or free function ends with a raise leaves the
// collector usable: later allocations and collections work, and objects
// the aborted collection had begun to mark are marked afresh.
#include "kx_test.h"

namespace {

// The exception the failing functions raise, made (and raised once, so
// that it carries its backtrace) before any collection: raising it again
// allocates nothing.
VALUE prepared_error(const char *message) {
    VALUE exc = kx_exc_new2(kx_eRuntimeError, message);
    kxt::capture([&] { kx_exc_raise(exc); });
    return exc;
}

// Raises once, the first time it is armed, then behaves.
struct OneShot {
    VALUE exc = Qnil;
    bool armed = false;
    void fire() {
        if (!armed) return;
        armed = false;
        kx_exc_raise(exc);
    }
};

OneShot mark_failure, free_failure;
int plain_frees = 0;

void failing_mark(void *) { mark_failure.fire(); }
void failing_free(void *) { free_failure.fire(); }
void counting_free(void *) { ++plain_frees; }

VALUE rooted = Qnil;

// Garbage that dies together once the thread that made it has ended.
void make_garbage(int n) {
    kxt::on_ended_thread([n] {
        for (int i = 0; i < n; ++i) kx_data_object_alloc(kx_cObject, &plain_frees, nullptr, counting_free);
        kx_data_object_alloc(kx_cObject, &free_failure, nullptr, failing_free);
    });
}

// The element is left reachable through the array only.
__attribute__((noinline)) void fill_rooted() { rooted = kx_ary_new3(1, kxt::str("reached through the array")); }

__attribute__((noinline)) void scrub_stack() {
    volatile char buf[16384];
    for (auto &c : buf) c = 0;
}

TEST(CollectionExit, RaiseFromMarkFunctionLeavesCollectorUsable) {
    mark_failure.exc = prepared_error("mark failed");
    kx_gc_register_address(&mark_failure.exc);
    kx_gc_register_address(&rooted);
    // Reached from a root, so marking reaches it before the failing object
    // is drained: the aborted collection leaves its mark behind.
    fill_rooted();
    scrub_stack();
    VALUE failing = kx_data_object_alloc(kx_cObject, &mark_failure, failing_mark, nullptr);
    mark_failure.armed = true;
    EXPECT_EQ(kxt::raised([] { kx_gc_start(); }), "RuntimeError: mark failed");
    EXPECT_EQ(kxt::text(kxt::str("allocated after")), "allocated after");
    scrub_stack();
    for (int i = 0; i < 2; ++i) kx_gc_start();
    VALUE element = kx_ary_entry(rooted, 0);
    ASSERT_EQ(KX_TYPE(element), T_STRING);
    EXPECT_EQ(kxt::text(element), "reached through the array");
    KB_GC_GUARD(failing);
}

TEST(CollectionExit, RaiseFromFreeFunctionEndsTheSweepFirst) {
    free_failure.exc = prepared_error("free failed");
    kx_gc_register_address(&free_failure.exc);
    kx_gc_start();
    plain_frees = 0;
    // Armed first: under stress the collection that sweeps the failing
    // object may be one the thread's end or the join starts.
    free_failure.armed = true;
    std::string raised = kxt::raised([] {
        make_garbage(50);
        kx_gc_start();
    });
    EXPECT_EQ(raised, "RuntimeError: free failed");
    EXPECT_FALSE(free_failure.armed);
    EXPECT_EQ(plain_frees, 50);  // the rest of the sweep ran
    EXPECT_EQ(kxt::text(kxt::str("allocated after")), "allocated after");
    size_t before = kx_gc_count();
    kx_gc_start();
    EXPECT_EQ(kx_gc_count(), before + 1);
}

}  // namespace

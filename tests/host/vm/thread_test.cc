// Script threads under the interpreter lock: thread-local variables,
// join and value, exceptions carried to join, and the calls that let other
// threads run while one waits.
#include <malloc.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kx_test.h"
#include "test_pipe.h"

namespace {

using kxt::call;
using kxt::str;
using kxt::sym;
using kxt::text;

using BlockFn = VALUE (*)(VALUE, VALUE, int, const VALUE *, VALUE);

// Thread.new(*args) { fn(data, args) }.  Native blocks here are plain
// functions: the new thread may run them after this call returns.
VALUE start_thread(BlockFn fn, VALUE data = Qnil, std::vector<VALUE> args = {}) {
    return kx_block_call(kx_cThread, kx_intern("new"), (int)args.size(), args.data(), fn, data);
}

VALUE set_local_and_read(VALUE, VALUE, int, const VALUE *, VALUE) {
    VALUE before = call(kx_thread_current(), "[]", {sym("x")});
    call(kx_thread_current(), "[]=", {sym("x"), str("mine")});
    return kx_ary_new3(2, before, call(kx_thread_current(), "[]", {sym("x")}));
}

VALUE add_args(VALUE, VALUE, int argc, const VALUE *argv, VALUE) {
    long sum = 0;
    for (int i = 0; i < argc; ++i) sum += FIX2LONG(argv[i]);
    return LONG2FIX(sum);
}

VALUE raise_in_thread(VALUE, VALUE, int, const VALUE *, VALUE) {
    kx_raise(kx_eRuntimeError, "failed in thread");
}

// Writes one byte to the descriptor in data, holding the lock.
VALUE signal_fd(VALUE, VALUE fd, int, const VALUE *, VALUE) {
    (void)!write(FIX2INT(fd), "!", 1);
    return Qtrue;
}

VALUE wait_fd(VALUE, VALUE fd, int, const VALUE *, VALUE) {
    kx_thread_wait_fd(FIX2INT(fd));
    return Qtrue;
}

// Allocates and collects while the main thread waits in join.
VALUE churn(VALUE, VALUE, int, const VALUE *, VALUE) {
    VALUE keep = kx_ary_new();
    for (int i = 0; i < 200; ++i) {
        kx_ary_push(keep, kx_sprintf("item %d", i));
        if (i % 50 == 0) kx_gc();
    }
    return kx_ary_join(keep, str(","));
}

using kxt::Pipe;

void *poll_readable(void *p) {
    struct pollfd pfd = {*static_cast<int *>(p), POLLIN, 0};
    return reinterpret_cast<void *>(static_cast<intptr_t>(poll(&pfd, 1, 5000)));
}

TEST(Threads, LocalsJoinAndValue) {
    VALUE t = start_thread(set_local_and_read);
    EXPECT_EQ(call(t, "join"), t);
    EXPECT_EQ(kxt::inspect(call(t, "value")), "[nil, \"mine\"]") << "a new thread starts with no locals";
    EXPECT_EQ(call(t, "alive?"), Qfalse);
    EXPECT_EQ(call(t, "status"), Qfalse);
    EXPECT_EQ(call(kx_thread_current(), "[]", {sym("x")}), Qnil) << "locals are per thread";
    EXPECT_EQ(kx_thread_local_aref(t, kx_intern("x")), call(t, "[]", {str("x")}));
    EXPECT_EQ(kx_thread_current(), kx_thread_main());
    EXPECT_EQ(call(kx_cThread, "current"), kx_thread_main());

    EXPECT_EQ(call(start_thread(add_args, Qnil, {INT2FIX(2), INT2FIX(40)}), "value"), INT2FIX(42));
}

TEST(Threads, JoinReraises) {
    VALUE t = start_thread(raise_in_thread);
    EXPECT_RAISES(call(t, "join"), "RuntimeError", "failed in thread");
    EXPECT_RAISES(call(t, "value"), "RuntimeError", "failed in thread");
    EXPECT_EQ(call(t, "status"), Qnil) << "ended by an exception";
}

TEST(Threads, Errors) {
    EXPECT_RAISES(call(kx_cThread, "new"), "ThreadError", "must be called with a block");
    EXPECT_RAISES(call(kx_thread_current(), "join"), "ThreadError", "Target thread must not be current thread");
}

TEST(Threads, JoinWithTimeout) {
    Pipe p;
    VALUE t = start_thread(wait_fd, INT2FIX(p.r));
    EXPECT_EQ(call(t, "join", {kx_float_new(0.05)}), Qnil) << "still waiting";
    EXPECT_EQ(call(t, "alive?"), Qtrue);
    (void)!write(p.w, "x", 1);
    EXPECT_EQ(call(t, "join", {INT2FIX(5)}), t);
}

TEST(Threads, BlockingRegionLetsOthersRun) {
    Pipe p;
    start_thread(signal_fd, INT2FIX(p.w));
    // The thread can only write while this one is outside the lock.
    void *ready = kx_thread_call_without_gvl(poll_readable, &p.r, KX_UBF_IO, nullptr);
    EXPECT_EQ(reinterpret_cast<intptr_t>(ready), 1);
}

void *make_string_with_lock(void *) { return reinterpret_cast<void *>(kx_str_new_cstr("made")); }
void *back_under_lock(void *) { return kx_thread_call_with_gvl(make_string_with_lock, nullptr); }

TEST(Threads, CallWithLockFromBlockingRegion) {
    VALUE made = reinterpret_cast<VALUE>(kx_thread_call_without_gvl(back_under_lock, nullptr, KX_UBF_IO, nullptr));
    EXPECT_EQ(text(made), "made");
}

// Once the main thread sleeps, writes a byte to the descriptor in data
// and wakes the main thread.
VALUE signal_fd_and_wake_main(VALUE, VALUE fd, int, const VALUE *, VALUE) {
    while (kxt::to_s(call(kx_thread_main(), "status")) != "sleep") kx_thread_schedule();
    signal_fd(Qnil, fd, 0, nullptr, Qnil);
    return call(kx_thread_main(), "wakeup");
}

TEST(Threads, SleepLetsOthersRun) {
    Pipe p;
    VALUE t = start_thread(signal_fd_and_wake_main, INT2FIX(p.w));
    // A sleep that kept the lock would keep the thread from writing at all.
    EXPECT_LT(FIX2LONG(call(kx_cObject, "sleep", {INT2FIX(600)})), 600) << "woken";
    struct pollfd pfd = {p.r, POLLIN, 0};
    EXPECT_EQ(poll(&pfd, 1, 0), 1) << "the thread ran during the sleep";
    call(t, "join");
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(call(kx_cObject, "sleep", {kx_float_new(0.2)}), INT2FIX(0));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
    EXPECT_RAISES(call(kx_cObject, "sleep", {INT2FIX(-1)}), "ArgumentError", "time interval must be positive");
}

TEST(Threads, WaitForSingleFdTimesOutAndReports) {
    Pipe p;
    struct timeval tv = {0, 50000};
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kx_wait_for_single_fd(p.r, KX_WAITFD_IN, &tv), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
    EXPECT_EQ(kx_wait_for_single_fd(p.w, KX_WAITFD_IN | KX_WAITFD_OUT, &tv), KX_WAITFD_OUT);
    (void)!write(p.w, "x", 1);
    EXPECT_EQ(kx_wait_for_single_fd(p.r, KX_WAITFD_IN | KX_WAITFD_PRI, nullptr), KX_WAITFD_IN);
    struct timeval zero = {0, 0};
    EXPECT_EQ(kx_wait_for_single_fd(p.r, KX_WAITFD_IN, &zero), KX_WAITFD_IN);
    int closed = dup(p.r);
    close(closed);
    EXPECT_EQ(kx_wait_for_single_fd(closed, KX_WAITFD_IN, &zero), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(Threads, SleepRejectsWhatIsNoTimeInterval) {
    struct Bad {
        VALUE secs;
        const char *klass, *message;
    };
    const Bad cases[] = {
        {kx_float_new(NAN), "RangeError", "NaN out of Time range"},
        {kx_float_new(-0.5), "ArgumentError", "time interval must be positive"},
        {kx_float_new(-INFINITY), "ArgumentError", "time interval must be positive"},
        {INT2FIX(-1), "ArgumentError", "time interval must be positive"},
        {kxt::eval("-(2**70)"), "ArgumentError", "time interval must be positive"},
        {str("1"), "TypeError", "can't convert String into time interval"},
        {Qnil, "TypeError", "can't convert NilClass into time interval"},
        {sym("now"), "TypeError", "can't convert Symbol into time interval"},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(kxt::inspect(c.secs));
        EXPECT_RAISES(call(kx_cObject, "sleep", {c.secs}), c.klass, c.message);
    }
}

VALUE sleep_for(VALUE, VALUE secs, int, const VALUE *, VALUE) { return call(kx_cObject, "sleep", {secs}); }

// Durations past any clock's range sleep until something ends them.
TEST(Threads, HugeSleepsWaitUntilKilled) {
    VALUE durations[] = {kxt::eval("2**70"), kxt::eval("2**62 - 1"), kx_float_new(1e300), kx_float_new(INFINITY)};
    for (VALUE d : durations) {
        SCOPED_TRACE(kxt::inspect(d));
        VALUE t = start_thread(sleep_for, d);
        EXPECT_EQ(call(t, "join", {kx_float_new(0.1)}), Qnil) << "returned at once";
        call(t, "kill");
        EXPECT_EQ(call(t, "join", {INT2FIX(3)}), t);
    }
    EXPECT_EQ(call(kx_cObject, "sleep", {kx_float_new(0.0)}), INT2FIX(0));
}

TEST(Threads, CollectionScansWaitingThreads) {
    VALUE mine = kx_sprintf("kept by %s", "main");
    VALUE t = start_thread(churn);
    VALUE joined = call(t, "value");
    EXPECT_EQ(text(mine), "kept by main");
    std::string all = text(joined);
    EXPECT_EQ(all.substr(0, 14), "item 0,item 1,");
    EXPECT_EQ(all.substr(all.size() - 8), "item 199");
}

// Threads that give the lock up and take it back over and over, holding it
// for no time, a little (a waiter watching for the give catches it) or long
// (waiters give up watching and queue); one passes it on by scheduling.
// Whichever way each take goes, one holder at a time, and none left behind.
std::atomic<int> holders{0};
std::atomic<int> most_holders{0};
std::atomic<long> rounds_done{0};

void *nothing(void *) { return nullptr; }

VALUE take_and_hold(VALUE, VALUE hold_us, int, const VALUE *, VALUE) {
    for (int i = 0; i < 200; ++i) {
        if (hold_us == Qnil) kx_thread_schedule();
        else kx_thread_call_without_gvl(nothing, nullptr, KX_UBF_IO, nullptr);
        int now = ++holders;
        if (now > most_holders) most_holders = now;
        if (hold_us != Qnil) {
            auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(FIX2INT(hold_us));
            while (std::chrono::steady_clock::now() < until) {
            }
        }
        if (i % 64 == 0) kx_gc();
        --holders;
        ++rounds_done;
    }
    return Qtrue;
}

TEST(Threads, LockHasOneHolderHoweverItsWaitersWait) {
    const VALUE holds[] = {INT2FIX(0), INT2FIX(0), INT2FIX(5), INT2FIX(5), INT2FIX(300), INT2FIX(300), Qnil};
    VALUE threads = kx_ary_new();
    for (VALUE h : holds) kx_ary_push(threads, start_thread(take_and_hold, h));
    for (long i = 0; i < KARRAY_LEN(threads); ++i) EXPECT_EQ(call(KARRAY_PTR(threads)[i], "value"), Qtrue);
    EXPECT_EQ(most_holders.load(), 1);
    EXPECT_EQ(rounds_done.load(), 200L * (long)(sizeof holds / sizeof holds[0]));
}

// Allocates a buffer, then waits on the descriptor in data.
VALUE allocate_and_wait(VALUE, VALUE fd, int, const VALUE *, VALUE) {
    VALUE buf = kx_str_buf_new(64 * 1024);
    kx_thread_wait_fd(FIX2INT(fd));
    return LONG2FIX(KSTRING_LEN(buf));
}

// The C library's allocator's arenas, as its own report lists them.
int malloc_arenas() {
    char *text = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&text, &size);
    malloc_info(0, f);
    fclose(f);
    int n = 0;
    for (const char *p = text; (p = strstr(p, "<heap nr=")) != nullptr; ++p) ++n;
    free(text);
    return n;
}

// Threads that allocate, all alive at once, share a few arenas instead of
// taking one each.
TEST(Threads, ShareAFewMallocArenas) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer has an allocator of its own";
#endif
    Pipe p;
    VALUE threads = kx_ary_new();
    for (int i = 0; i < 12; ++i) kx_ary_push(threads, start_thread(allocate_and_wait, INT2FIX(p.r)));
    // Each has allocated once it waits.
    for (long i = 0; i < KARRAY_LEN(threads); ++i)
        while (kxt::to_s(call(KARRAY_PTR(threads)[i], "status")) != "sleep") kx_thread_schedule();
    EXPECT_LE(malloc_arenas(), 4);
    (void)!write(p.w, "x", 1);
    for (long i = 0; i < KARRAY_LEN(threads); ++i) EXPECT_EQ(call(KARRAY_PTR(threads)[i], "value"), INT2FIX(0));
}

}  // namespace

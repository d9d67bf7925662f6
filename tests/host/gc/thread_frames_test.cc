// A collection marks the frames of every thread: a thread parked outside
// the interpreter lock keeps the arguments of its running methods alive,
// though the only reference lies in an argument array on the native heap.
#include <poll.h>
#include <unistd.h>

#include <cstdlib>

#include "kx_test.h"

namespace {

struct Pipe {
    int r, w;
    Pipe() {
        int fds[2];
        if (pipe(fds) != 0) abort();
        r = fds[0];
        w = fds[1];
    }
    ~Pipe() {
        close(r);
        close(w);
    }
};

Pipe *collected = nullptr;

__attribute__((noinline)) void scrub_stack() {
    volatile char buf[16384];
    for (auto &c : buf) c = 0;
}

// Runs in another thread while the main thread waits: collects, then
// tells the main thread to go on.
VALUE collect_then_signal(VALUE, VALUE, int, const VALUE *, VALUE) {
    scrub_stack();
    for (int i = 0; i < 3; ++i) kx_gc();
    (void)!write(collected->w, "!", 1);
    return Qnil;
}

void *wait_collected(void *) {
    struct pollfd pfd = {collected->r, POLLIN, 0};
    poll(&pfd, 1, 10000);
    return nullptr;
}

// The method whose frame holds the argument: it starts the collecting
// thread and waits for it outside the lock.
VALUE park_while_others_collect(int, const VALUE *, VALUE) {
    VALUE t = kx_block_call(kx_cThread, kx_intern("new"), 0, nullptr, collect_then_signal, Qnil);
    kx_thread_call_without_gvl(wait_collected, nullptr, KX_UBF_IO, nullptr);
    return kx_funcall(t, kx_intern("join"), 0);
}

// Builds the argument in a frame of its own, straight into the array, so
// that no stack word of the caller holds it.
__attribute__((noinline)) void make_argument(VALUE *argv) {
    argv[0] = kx_sprintf("held by a parked frame, %d", 42);
}

TEST(ThreadFrames, ParkedThreadKeepsItsArguments) {
    Pipe pipe;
    collected = &pipe;
    VALUE holder = kx_define_class("ParkedFrameHolder", kx_cObject);
    kx_define_method(holder, "park", KX_METHOD_FUNC(park_while_others_collect), -1);
    VALUE recv = kx_class_new_instance(0, nullptr, holder);
    auto *argv = static_cast<VALUE *>(std::calloc(1, sizeof(VALUE)));
    make_argument(argv);
    scrub_stack();
    kx_funcall2(recv, kx_intern("park"), 1, argv);
    VALUE arg = argv[0];
    ASSERT_EQ(KX_TYPE(arg), T_STRING);
    EXPECT_EQ(kxt::text(arg), "held by a parked frame, 42");
    std::free(argv);
    KB_GC_GUARD(recv);
}

}  // namespace

// Interrupting a thread that waits outside the interpreter lock: Thread#kill
// and Thread#raise reach it in every kind of blocking wait, and the lock
// passes fairly between a thread that keeps retaking it and a waiter.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "kx_test.h"

namespace {

using kxt::call;
using kxt::str;
using kxt::text;

using Clock = std::chrono::steady_clock;

// The descriptors a blocking case waits on; created before the thread
// starts, closed after it has ended.
struct Fds {
    int a = -1, b = -1, c = -1;
    ~Fds() {
        for (int fd : {a, b, c})
            if (fd >= 0) close(fd);
    }
};

Fds *fds;       // of the case running now
VALUE io_pair;  // [reader, writer] from IO.pipe, for the IO layer's cases

void make_pipe(Fds &f) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    f.a = p[0];
    f.b = p[1];
}

void make_full_pipe(Fds &f) {
    make_pipe(f);
    fcntl(f.b, F_SETFL, O_NONBLOCK);
    static char chunk[4096];
    while (write(f.b, chunk, sizeof chunk) > 0) {
    }
    fcntl(f.b, F_SETFL, 0);
}

void make_unix_listener(Fds &f, int backlog) {
    f.a = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(f.a, 0);
    struct sockaddr_un sun = {};
    sun.sun_family = AF_UNIX;
    // An abstract name: nothing on disk to clean up.
    std::string name = "kestrin-interrupt-" + std::to_string(getpid());
    memcpy(sun.sun_path + 1, name.data(), name.size());
    socklen_t len = static_cast<socklen_t>(offsetof(struct sockaddr_un, sun_path) + 1 + name.size());
    ASSERT_EQ(bind(f.a, reinterpret_cast<struct sockaddr *>(&sun), len), 0);
    ASSERT_EQ(listen(f.a, backlog), 0);
    if (backlog == 0) {
        // One connection fills a backlog of 0; the next connect blocks.
        f.b = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_EQ(connect(f.b, reinterpret_cast<struct sockaddr *>(&sun), len), 0);
        f.c = socket(AF_UNIX, SOCK_STREAM, 0);
    }
}

void make_tcp_listener(Fds &f) {
    f.a = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(f.a, 0);
    struct sockaddr_in sin = {};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(f.a, reinterpret_cast<struct sockaddr *>(&sin), sizeof sin), 0);
    ASSERT_EQ(listen(f.a, 1), 0);
}

VALUE do_read(void *fd) {
    char c;
    return static_cast<VALUE>(read(*static_cast<int *>(fd), &c, 1));
}

VALUE do_accept(void *fd) { return static_cast<VALUE>(accept(*static_cast<int *>(fd), nullptr, nullptr)); }

VALUE do_connect(void *) {
    struct sockaddr_un sun;
    socklen_t len = sizeof sun;
    getsockname(fds->a, reinterpret_cast<struct sockaddr *>(&sun), &len);
    return static_cast<VALUE>(connect(fds->c, reinterpret_cast<struct sockaddr *>(&sun), len));
}

void *read_without_lock(void *fd) { return reinterpret_cast<void *>(do_read(fd)); }

// A wait that only its own unblock function ends.
void *spin_until_unblocked(void *flag) {
    auto *stop = static_cast<std::atomic<bool> *>(flag);
    auto give_up = Clock::now() + std::chrono::seconds(10);
    while (!*stop && Clock::now() < give_up) usleep(1000);
    return nullptr;
}
void unblock_spin(void *flag) { *static_cast<std::atomic<bool> *>(flag) = true; }
std::atomic<bool> spin_stop;

VALUE forever_thread;  // joined by the join case

struct BlockingCase {
    const char *name;
    void (*setup)(Fds &);
    void (*wait)();
};

const BlockingCase kCases[] = {
    {"read in an IO blocking region", make_pipe, [] { kx_thread_io_blocking_region(do_read, &fds->a, fds->a); }},
    {"read with the IO unblock", make_pipe,
     [] { kx_thread_blocking_region(do_read, &fds->a, KX_UBF_IO, nullptr); }},
    {"read without the lock", make_pipe,
     [] { kx_thread_call_without_gvl(read_without_lock, &fds->a, KX_UBF_IO, nullptr); }},
    {"IO#read of a pipe", [](Fds &) {}, [] { call(KARRAY_PTR(io_pair)[0], "read"); }},
    {"IO#write to a full pipe",
     [](Fds &) {
         int w = FIX2INT(call(KARRAY_PTR(io_pair)[1], "fileno"));
         fcntl(w, F_SETFL, O_NONBLOCK);
         static char chunk[4096];
         while (write(w, chunk, sizeof chunk) > 0) {
         }
         fcntl(w, F_SETFL, 0);
     },
     [] {
         call(KARRAY_PTR(io_pair)[1], "write", {str(std::string(1 << 16, 'x'))});
         call(KARRAY_PTR(io_pair)[1], "flush");
     }},
    {"accept on a UNIX socket", [](Fds &f) { make_unix_listener(f, 4); },
     [] { kx_thread_blocking_region(do_accept, &fds->a, KX_UBF_IO, nullptr); }},
    {"accept on loopback TCP", make_tcp_listener,
     [] { kx_thread_blocking_region(do_accept, &fds->a, KX_UBF_IO, nullptr); }},
    {"connect to a full backlog", [](Fds &f) { make_unix_listener(f, 0); },
     [] { kx_thread_blocking_region(do_connect, nullptr, KX_UBF_IO, nullptr); }},
    {"kx_thread_wait_fd", make_pipe, [] { kx_thread_wait_fd(fds->a); }},
    {"kx_wait_for_single_fd", make_pipe, [] { kx_wait_for_single_fd(fds->a, KX_WAITFD_IN, nullptr); }},
    {"kx_thread_fd_writable", make_full_pipe, [] { kx_thread_fd_writable(fds->b); }},
    {"kx_thread_wait_for an hour", [](Fds &) {}, [] { kx_thread_wait_for({3600, 0}); }},
    {"sleep", [](Fds &) {}, [] { call(kx_cObject, "sleep"); }},
    {"join", [](Fds &) {}, [] { call(forever_thread, "join"); }},
    {"its own unblock function",
     [](Fds &) { spin_stop = false; },
     [] { kx_thread_call_without_gvl(spin_until_unblocked, &spin_stop, unblock_spin, &spin_stop); }},
};

VALUE run_case(VALUE, VALUE index, int, const VALUE *, VALUE) {
    kCases[FIX2INT(index)].wait();
    return kx_str_new_cstr("returned");
}

VALUE block_on_pipe(VALUE, VALUE fd, int, const VALUE *, VALUE) {
    kx_thread_wait_fd(FIX2INT(fd));
    return Qnil;
}

VALUE start_thread(kx_block_call_func_t fn, VALUE data) {
    return kx_block_call(kx_cThread, kx_intern("new"), 0, nullptr, fn, data);
}

// Until the thread waits outside the lock, and a little longer so that it
// is inside the system call.
void wait_until_blocked(VALUE t) {
    auto give_up = Clock::now() + std::chrono::seconds(5);
    while (kxt::to_s(call(t, "status")) != "sleep" && Clock::now() < give_up)
        call(kx_cObject, "sleep", {kx_float_new(0.005)});
    call(kx_cObject, "sleep", {kx_float_new(0.02)});
}

enum class How { Kill, Raise };

class Interrupt : public ::testing::TestWithParam<How> {
  protected:
    void SetUp() override {
        ASSERT_EQ(pipe(forever_), 0);
        forever_thread = start_thread(block_on_pipe, INT2FIX(forever_[0]));
        kx_gc_register_address(&forever_thread);
        kx_gc_register_address(&io_pair);
    }
    void TearDown() override {
        (void)!write(forever_[1], "!", 1);
        call(forever_thread, "join");
        close(forever_[0]);
        close(forever_[1]);
        kx_gc_unregister_address(&io_pair);
        kx_gc_unregister_address(&forever_thread);
    }
    void interrupt_case(size_t i);
    int forever_[2];
};

TEST_P(Interrupt, EndsEveryBlockingWait) {
    for (size_t i = 0; i < sizeof kCases / sizeof kCases[0]; ++i) {
        const BlockingCase &c = kCases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kxt::raised([&] { interrupt_case(i); }), "");
    }
}

void Interrupt::interrupt_case(size_t i) {
    const BlockingCase &c = kCases[i];
    {
        Fds f;
        fds = &f;
        io_pair = call(kx_cIO, "pipe");
        c.setup(f);
        VALUE t = start_thread(run_case, INT2FIX(static_cast<int>(i)));
        wait_until_blocked(t);
        ASSERT_EQ(call(t, "alive?"), Qtrue) << "the wait did not block";
        auto start = Clock::now();
        if (GetParam() == How::Kill) {
            EXPECT_EQ(call(t, "kill"), t);
            EXPECT_EQ(call(t, "join", {INT2FIX(3)}), t) << "still blocked";
            EXPECT_EQ(call(t, "status"), Qfalse) << "killed, not ended by an exception";
            EXPECT_EQ(call(t, "value"), Qnil);
        } else {
            EXPECT_EQ(call(t, "raise", {kx_eIOError, str("stop waiting")}), Qnil);
            EXPECT_EQ(kxt::raised([&] { call(t, "join", {INT2FIX(3)}); }), "IOError: stop waiting");
        }
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
        // A case that failed leaves its thread blocked: let it go.
        spin_stop = true;
        call(KARRAY_PTR(io_pair)[0], "close");
        kxt::capture([] { call(KARRAY_PTR(io_pair)[1], "close"); });  // a cut-short write fails to flush
        if (f.b >= 0) {
            fcntl(f.b, F_SETFL, O_NONBLOCK);
            (void)!write(f.b, "!", 1);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Threads, Interrupt, ::testing::Values(How::Kill, How::Raise),
                         [](const auto &info) { return info.param == How::Kill ? "Kill" : "Raise"; });

VALUE ensure_then_block(VALUE, VALUE fd, int, const VALUE *, VALUE) {
    return kx_ensure(
        [](VALUE f) -> VALUE {
            kx_thread_wait_fd(FIX2INT(f));
            return Qnil;
        },
        fd,
        [](VALUE) -> VALUE {
            kx_gv_set("$kestrin_ensure_ran", Qtrue);
            return Qnil;
        },
        Qnil);
}

VALUE rescue_everything(VALUE, VALUE fd, int, const VALUE *, VALUE) {
    return kx_rescue2(
        [](VALUE f) -> VALUE {
            kx_thread_wait_fd(FIX2INT(f));
            return Qnil;
        },
        fd, [](VALUE, VALUE) -> VALUE { return kx_str_new_cstr("rescued"); }, Qnil, kx_eException, (VALUE)0);
}

TEST(Threads, KillRunsEnsureAndPassesRescue) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    kx_gv_set("$kestrin_ensure_ran", Qfalse);
    VALUE t = start_thread(ensure_then_block, INT2FIX(p[0]));
    wait_until_blocked(t);
    call(t, "kill");
    EXPECT_EQ(call(t, "join", {INT2FIX(3)}), t);
    EXPECT_EQ(kx_gv_get("$kestrin_ensure_ran"), Qtrue);

    VALUE r = start_thread(rescue_everything, INT2FIX(p[0]));
    wait_until_blocked(r);
    call(r, "kill");
    EXPECT_EQ(call(r, "join", {INT2FIX(3)}), r);
    EXPECT_EQ(call(r, "value"), Qnil) << "a kill is no exception to rescue";
    close(p[0]);
    close(p[1]);
}

TEST(Threads, InterruptsOfEndedAndUnstartedThreads) {
    VALUE t = start_thread([](VALUE, VALUE, int, const VALUE *, VALUE) -> VALUE { return Qtrue; }, Qnil);
    call(t, "join");
    EXPECT_EQ(call(t, "kill"), t);
    EXPECT_EQ(call(t, "raise", {str("late")}), Qnil);
    EXPECT_EQ(call(t, "value"), Qtrue) << "an ended thread keeps its value";
    EXPECT_RAISES(call(t, "wakeup"), "ThreadError", "killed thread");

    // Killed before its body ran: the body never runs.
    kx_gv_set("$kestrin_body_ran", Qfalse);
    VALUE u = start_thread(
        [](VALUE, VALUE, int, const VALUE *, VALUE) -> VALUE { return kx_gv_set("$kestrin_body_ran", Qtrue); },
        Qnil);
    call(u, "kill");
    EXPECT_EQ(call(u, "join", {INT2FIX(3)}), u);
    EXPECT_EQ(kx_gv_get("$kestrin_body_ran"), Qfalse);

    EXPECT_RAISES(call(kx_thread_current(), "raise", {kx_eTypeError, str("to myself")}), "TypeError",
                  "to myself");
}

// Gives the lock up and takes it back at once, for as long as asked.
std::atomic<bool> keep_retaking;
std::atomic<long> retakes;
VALUE nothing(void *) { return Qnil; }
VALUE retake_lock(VALUE, VALUE, int, const VALUE *, VALUE) {
    auto give_up = Clock::now() + std::chrono::seconds(5);
    while (keep_retaking && Clock::now() < give_up) {
        kx_thread_blocking_region(nothing, nullptr, nullptr, nullptr);
        ++retakes;
    }
    return Qnil;
}

TEST(Threads, RetakingTheLockLetsAWaiterIn) {
    keep_retaking = true;
    retakes = 0;
    VALUE t = start_thread(retake_lock, Qnil);
    auto started = Clock::now() + std::chrono::seconds(5);
    while (retakes == 0 && Clock::now() < started) call(kx_cObject, "sleep", {kx_float_new(0.001)});
    ASSERT_GT(retakes, 0);
    // Each region gives the lock up and asks for it back at once; the
    // retaker, asking again meanwhile, queues behind, so it gets about one
    // turn per region.  Only this thread being descheduled lets it get more.
    int overtaken = 0;
    for (int i = 0; i < 500; ++i) {
        long before = retakes;
        kx_thread_blocking_region(nothing, nullptr, nullptr, nullptr);
        if (retakes - before > 2) ++overtaken;
    }
    // A hand-over that ignores the waiter loses nearly all 500; a loaded
    // machine descheduling this thread costs a few dozen at most.
    EXPECT_LE(overtaken, 125) << "the retaker took the lock past this waiting thread";
    keep_retaking = false;
    call(t, "join");
}

TEST(Threads, WakeupEndsASleep) {
    for (const char *how : {"wakeup", "run"}) {
        SCOPED_TRACE(how);
        VALUE t = kxt::eval("Thread.new { sleep; :woke }");
        wait_until_blocked(t);
        EXPECT_EQ(call(t, how), t);
        EXPECT_EQ(call(t, "join", {INT2FIX(3)}), t);
        EXPECT_EQ(kxt::inspect(call(t, "value")), ":woke");
    }
}

}  // namespace

namespace {

// A child forked through the host runs threads of its own: its threads
// switch as the parent's do, though the parent's timer did not come along.
TEST(Threads, ForkedChildSwitchesThreads) {
    VALUE before = kxt::eval("Thread.new { :started_the_timer }");
    call(before, "join");
    pid_t pid = kx_fork();  // the child forgets the parent's other threads and their stacks
    if (pid == 0) {
        alarm(10);
        VALUE r = kxt::eval("t = Thread.new { while true; end }; sleep 0.05; t.kill; t.join; :switched");
        _exit(r == kxt::sym("switched") ? 0 : 1);
    }
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 1000 && (ended = waitpid(pid, &status, WNOHANG)) == 0; ++i) usleep(10000);
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the child hung";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace

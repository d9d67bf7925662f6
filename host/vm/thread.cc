// Threads and the interpreter lock.  Script threads are OS threads that run
// interpreter code only while holding the lock (a mutex-guarded flag and
// its condition).  A thread that gives the lock up first publishes its
// registers and stack pointer, so that a collection run by another thread
// scans the VALUEs still live in its frames.
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "gc/gc_internal.h"
#include "vm/vm_internal.h"

namespace kx {

namespace {

using Clock = std::chrono::steady_clock;

// The lock.  Never destroyed: threads still blocked in it at process exit
// must not find it torn down.
struct Gvl {
    std::mutex m;
    std::condition_variable free_cv;  // the lock became free
    std::condition_variable done_cv;  // a thread finished
    std::condition_variable took_cv;  // some thread took the lock
    bool locked = false;
    int waiting = 0;
    unsigned long takes = 0;
    std::atomic<bool> switch_wanted{false};
};
Gvl &gvl = *new Gvl;

// A thread that has waited this long asks the holder to pass the lock on.
constexpr auto kSwitchInterval = std::chrono::milliseconds(10);

enum class State { Runnable, Blocked, Done };

struct ThreadRec {
    VALUE self = Qnil;
    VALUE proc = Qnil;
    VALUE args = Qnil;
    VALUE value = Qnil;
    VALUE exc = Qnil;
    st_table *locals = nullptr;  // ID -> VALUE
    State state = State::Runnable;
    bool main = false;
    GcThreadStack stack;
};

thread_local ThreadRec *current = nullptr;
thread_local bool holds_lock = false;
std::atomic<bool> lock_ever_taken{false};  // before that, start-up runs alone
ThreadRec *main_rec = nullptr;
RootedValues *live_threads = nullptr;  // started and not yet finished

void thread_mark(void *p) {
    auto *t = static_cast<ThreadRec *>(p);
    kx_gc_mark(t->proc);
    kx_gc_mark(t->args);
    kx_gc_mark(t->value);
    kx_gc_mark(t->exc);
    kx_mark_tbl(t->locals);
}

void thread_free(void *p) {
    auto *t = static_cast<ThreadRec *>(p);
    if (t->locals) st_free_table(t->locals);
    delete t;
}

size_t thread_size(const void *) { return sizeof(ThreadRec); }

const kx_data_type_t thread_type = {"thread", {thread_mark, thread_free, thread_size, {}}, nullptr, nullptr};

ThreadRec *thread_rec(VALUE thread) {
    return static_cast<ThreadRec *>(kx_check_typeddata(thread, &thread_type));
}

// ---- The lock ----------------------------------------------------------------

__attribute__((noinline)) void save_stack() {
    GcThreadStack *ts = gc_current_thread_stack();
    if (ts) KX_GC_SAVE_STACK(ts);
}

void take_locked(std::unique_lock<std::mutex> &l) {
    ++gvl.waiting;
    while (gvl.locked) {
        if (gvl.free_cv.wait_for(l, kSwitchInterval) == std::cv_status::timeout && gvl.locked)
            gvl.switch_wanted = true;
    }
    --gvl.waiting;
    gvl.locked = true;
    ++gvl.takes;
    holds_lock = true;
    lock_ever_taken.store(true, std::memory_order_relaxed);
    gvl.took_cv.notify_all();
}

void give_locked() {
    save_stack();
    holds_lock = false;
    gvl.locked = false;
    gvl.free_cv.notify_one();
}

void gvl_acquire() {
    std::unique_lock<std::mutex> l(gvl.m);
    take_locked(l);
}

void gvl_release() {
    std::lock_guard<std::mutex> l(gvl.m);
    give_locked();
}

// Lets a waiting thread run, then takes the lock back.
void gvl_yield() {
    std::unique_lock<std::mutex> l(gvl.m);
    gvl.switch_wanted = false;
    if (gvl.waiting == 0) return;
    unsigned long takes = gvl.takes;
    give_locked();
    gvl.took_cv.wait(l, [&] { return gvl.takes != takes || gvl.waiting == 0; });
    take_locked(l);
}

// Gives the lock up for the extent of a scope; errno survives taking it back.
class WithoutLock {
  public:
    WithoutLock() : held_(holds_lock) {
        if (!held_) return;
        if (current) current->state = State::Blocked;
        gvl_release();
    }
    ~WithoutLock() {
        if (!held_) return;
        int saved = errno;
        gvl_acquire();
        if (current) current->state = State::Runnable;
        errno = saved;
    }
    WithoutLock(const WithoutLock &) = delete;
    WithoutLock &operator=(const WithoutLock &) = delete;

  private:
    bool held_;
};

// Releases the lock when the thread ends, after the thread's other
// thread-local state (constructed later, so destroyed earlier) is gone.
struct ExitRelease {
    bool armed = false;
    ~ExitRelease() {
        if (armed && holds_lock) gvl_release();
    }
};
thread_local ExitRelease exit_release;

// Waits for a thread to finish with the lock released; false on timeout.
bool wait_done(ThreadRec *t, const Clock::time_point *deadline) {
    std::unique_lock<std::mutex> l(gvl.m);
    if (current) current->state = State::Blocked;
    give_locked();
    bool timed_out = false;
    while (t->state != State::Done && !timed_out) {
        if (deadline) timed_out = gvl.done_cv.wait_until(l, *deadline) == std::cv_status::timeout;
        else gvl.done_cv.wait(l);
    }
    take_locked(l);
    if (current) current->state = State::Runnable;
    return t->state == State::Done;
}

// ---- Thread bodies ----------------------------------------------------------

void run_body(ThreadRec *t) {
    Frame f;
    f.self = t->self;
    FrameScope scope(f);
    std::exception_ptr jump;
    try {
        t->value = kx_proc_call(t->proc, t->args);
    } catch (...) {
        jump = std::current_exception();
    }
    if (jump) t->exc = translate_exit(jump).exception();
}

void *thread_start(void *p) {
    auto *t = static_cast<ThreadRec *>(p);
    exit_release.armed = true;  // constructed before any other thread-local state
    gvl_acquire();
    current = t;
    pthread_attr_t attr;
    void *low;
    size_t size;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    t->stack.high = static_cast<char *>(low) + size;
    gc_register_thread(&t->stack);
    run_body(t);
    auto &live = live_threads->v;
    for (auto it = live.begin(); it != live.end(); ++it) {
        if (*it == t->self) {
            live.erase(it);
            break;
        }
    }
    // From here on nothing allocates: the record may be collected once
    // this stack is no longer scanned.
    gc_unregister_thread(&t->stack);
    {
        std::lock_guard<std::mutex> l(gvl.m);
        t->state = State::Done;
        gvl.done_cv.notify_all();
    }
    current = nullptr;
    return nullptr;
}

VALUE thread_s_new(int argc, const VALUE *argv, VALUE klass) {
    if (!kx_block_given_p()) kx_raise(kx_eThreadError, "must be called with a block");
    VALUE proc = kx_block_proc();
    VALUE args = kx_ary_new_from_values(argc, argv);
    auto *t = new ThreadRec;
    VALUE thread = kx_data_typed_object_alloc(klass, t, &thread_type);
    t->self = thread;
    t->proc = proc;
    t->args = args;
    live_threads->v.push_back(thread);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int err = pthread_create(&tid, &attr, thread_start, t);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        live_threads->v.pop_back();
        t->state = State::Done;
        errno = err;
        kx_sys_fail("pthread_create");
    }
    return thread;
}

VALUE thread_join(int argc, const VALUE *argv, VALUE self) {
    VALUE limit;
    kx_scan_args(argc, argv, "01", &limit);
    ThreadRec *t = thread_rec(self);
    if (t == current) kx_raise(kx_eThreadError, "Target thread must not be current thread");
    if (t->main) kx_raise(kx_eThreadError, "Target thread must not be main thread");
    if (NIL_P(limit)) {
        wait_done(t, nullptr);
    }
    else {
        auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(NUM2DBL(limit)));
        if (!wait_done(t, &deadline)) return Qnil;
    }
    if (!NIL_P(t->exc)) kx_exc_raise(t->exc);
    return self;
}

VALUE thread_value(VALUE self) {
    thread_join(0, nullptr, self);
    return thread_rec(self)->value;
}

VALUE thread_alive_p(VALUE self) { return thread_rec(self)->state != State::Done ? Qtrue : Qfalse; }

VALUE thread_status(VALUE self) {
    ThreadRec *t = thread_rec(self);
    switch (t->state) {
    case State::Done: return NIL_P(t->exc) ? Qfalse : Qnil;
    case State::Blocked: return kx_str_new_cstr("sleep");
    default: return kx_str_new_cstr("run");
    }
}

VALUE thread_aref(VALUE self, VALUE key) { return kx_thread_local_aref(self, kx_to_id(key)); }
VALUE thread_aset(VALUE self, VALUE key, VALUE val) { return kx_thread_local_aset(self, kx_to_id(key), val); }

VALUE thread_key_p(VALUE self, VALUE key) {
    ThreadRec *t = thread_rec(self);
    st_data_t v;
    return t->locals && st_lookup(t->locals, kx_to_id(key), &v) ? Qtrue : Qfalse;
}

VALUE thread_inspect(VALUE self) {
    VALUE status = thread_status(self);
    const char *s = KX_TYPE_P(status, T_STRING) ? KSTRING_PTR(status) : "dead";
    char buf[128];
    snprintf(buf, sizeof buf, "#<%s:%p %s>", kx_obj_classname(self), reinterpret_cast<void *>(self), s);
    return kx_str_new_cstr(buf);
}

VALUE thread_s_current(VALUE) { return kx_thread_current(); }
VALUE thread_s_main(VALUE) { return kx_thread_main(); }

VALUE thread_s_pass(VALUE) {
    kx_thread_schedule();
    return Qnil;
}

VALUE thread_s_list(VALUE) {
    VALUE list = kx_ary_new();
    kx_ary_push(list, main_rec->self);
    for (VALUE t : live_threads->v) kx_ary_push(list, t);
    return list;
}

struct timeval to_timeval(double secs) {
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(secs);
    tv.tv_usec = static_cast<suseconds_t>((secs - static_cast<double>(tv.tv_sec)) * 1e6);
    return tv;
}

VALUE f_sleep(int argc, const VALUE *argv, VALUE) {
    VALUE secs;
    kx_scan_args(argc, argv, "01", &secs);
    auto start = Clock::now();
    if (NIL_P(secs)) {
        for (;;) kx_thread_sleep(3600);
    }
    double d = NUM2DBL(secs);
    if (d < 0) kx_raise(kx_eArgError, "time interval must be positive");
    kx_thread_wait_for(to_timeval(d));
    double slept = std::chrono::duration<double>(Clock::now() - start).count();
    return LONG2NUM(std::lround(slept));
}

// poll(2) with the lock released, retried after signals until the deadline.
int poll_fd(int fd, short events, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        struct pollfd p = {fd, events, 0};
        int n;
        {
            WithoutLock unlocked;
            n = poll(&p, 1, timeout_ms);
        }
        if (n >= 0) {
            if (n > 0 && (p.revents & POLLNVAL)) {
                errno = EBADF;
                return -1;
            }
            return n > 0 ? p.revents : 0;
        }
        if (errno != EINTR) return -1;
        kx_thread_check_ints();
        if (timeout_ms >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            timeout_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
    }
}

void *reap(void *p) {
    auto pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(p));
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return nullptr;
}

}  // namespace

bool lock_held_by_caller() { return holds_lock || !lock_ever_taken.load(std::memory_order_relaxed); }

void init_thread() {
    live_threads = new RootedValues;
    kx_cThread = kx_define_class("Thread", kx_cObject);
    kx_undef_alloc_func(kx_cThread);
    main_rec = new ThreadRec;
    main_rec->main = true;
    main_rec->self = kx_data_typed_object_alloc(kx_cThread, main_rec, &thread_type);
    kx_gc_register_mark_object(main_rec->self);
    current = main_rec;
    if (!holds_lock) gvl_acquire();

    VALUE c = kx_cThread;
    static const kx_method_def thread_singleton_methods[] = {
        {"new", KX_METHOD_FUNC(thread_s_new), -1},
        {"start", KX_METHOD_FUNC(thread_s_new), -1},
        {"fork", KX_METHOD_FUNC(thread_s_new), -1},
        {"current", KX_METHOD_FUNC(thread_s_current), 0},
        {"main", KX_METHOD_FUNC(thread_s_main), 0},
        {"pass", KX_METHOD_FUNC(thread_s_pass), 0},
        {"list", KX_METHOD_FUNC(thread_s_list), 0},
    };
    kx_define_singleton_methods(c, thread_singleton_methods, std::size(thread_singleton_methods));
    static const kx_method_def thread_methods[] = {
        {"join", KX_METHOD_FUNC(thread_join), -1},
        {"value", KX_METHOD_FUNC(thread_value), 0},
        {"alive?", KX_METHOD_FUNC(thread_alive_p), 0},
        {"status", KX_METHOD_FUNC(thread_status), 0},
        {"[]", KX_METHOD_FUNC(thread_aref), 1},
        {"[]=", KX_METHOD_FUNC(thread_aset), 2},
        {"key?", KX_METHOD_FUNC(thread_key_p), 1},
        {"inspect", KX_METHOD_FUNC(thread_inspect), 0},
        {"to_s", KX_METHOD_FUNC(thread_inspect), 0},
    };
    kx_define_methods(c, thread_methods, std::size(thread_methods));
    kx_define_global_function("sleep", KX_METHOD_FUNC(f_sleep), -1);
}

}  // namespace kx

using namespace kx;

extern "C" {

VALUE kx_thread_current(void) { return current ? current->self : Qnil; }
VALUE kx_thread_main(void) { return main_rec ? main_rec->self : Qnil; }

VALUE kx_thread_local_aref(VALUE thread, ID key) {
    ThreadRec *t = thread_rec(thread);
    st_data_t v;
    if (t->locals && st_lookup(t->locals, key, &v)) return static_cast<VALUE>(v);
    return Qnil;
}

VALUE kx_thread_local_aset(VALUE thread, ID key, VALUE val) {
    kx_check_frozen(thread);
    ThreadRec *t = thread_rec(thread);
    if (NIL_P(val)) {
        st_data_t k = key;
        if (t->locals) st_delete(t->locals, &k, nullptr);
        return val;
    }
    if (!t->locals) t->locals = st_init_numtable();
    st_insert(t->locals, key, val);
    return val;
}

void *kx_thread_call_without_gvl(void *(*func)(void *), void *data1, kx_unblock_function_t *, void *) {
    WithoutLock unlocked;
    return func(data1);
}

void *kx_thread_call_with_gvl(void *(*func)(void *), void *data1) {
    if (holds_lock) return func(data1);
    gvl_acquire();
    struct Release {
        ~Release() {
            int saved = errno;
            gvl_release();
            errno = saved;
        }
    } release;
    return func(data1);
}

VALUE kx_thread_blocking_region(kx_blocking_function_t *func, void *data1, kx_unblock_function_t *,
                                void *) {
    WithoutLock unlocked;
    return func(data1);
}

VALUE kx_thread_io_blocking_region(kx_blocking_function_t *func, void *data1, int) {
    WithoutLock unlocked;
    return func(data1);
}

void kx_thread_check_ints(void) {
    if (gvl.switch_wanted.load(std::memory_order_relaxed) && holds_lock) gvl_yield();
}

void kx_thread_schedule(void) {
    if (holds_lock) gvl_yield();
}

void kx_thread_wait_fd(int fd) { poll_fd(fd, POLLIN, -1); }

int kx_thread_fd_writable(int fd) {
    poll_fd(fd, POLLOUT, -1);
    return 1;
}

int kx_wait_for_single_fd(int fd, int events, struct timeval *tv) {
    short want = 0;
    if (events & KX_WAITFD_IN) want |= POLLIN;
    if (events & KX_WAITFD_PRI) want |= POLLPRI;
    if (events & KX_WAITFD_OUT) want |= POLLOUT;
    int timeout_ms = tv ? static_cast<int>(tv->tv_sec * 1000 + (tv->tv_usec + 999) / 1000) : -1;
    int revents = poll_fd(fd, want, timeout_ms);
    if (revents <= 0) return revents;
    int ready = 0;
    if (revents & (POLLIN | POLLHUP | POLLERR)) ready |= KX_WAITFD_IN;
    if (revents & POLLPRI) ready |= KX_WAITFD_PRI;
    if (revents & (POLLOUT | POLLERR)) ready |= KX_WAITFD_OUT;
    return ready & events;
}

void kx_thread_wait_for(struct timeval time) {
    struct timespec left = {time.tv_sec, static_cast<long>(time.tv_usec) * 1000};
    for (;;) {
        int r;
        {
            WithoutLock unlocked;
            r = nanosleep(&left, &left);
        }
        if (r == 0 || errno != EINTR) return;
        kx_thread_check_ints();
    }
}

void kx_thread_sleep(int sec) {
    struct timeval tv = {sec, 0};
    kx_thread_wait_for(tv);
}

VALUE kx_detach_process(int pid) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int err = pthread_create(&tid, &attr, reap, reinterpret_cast<void *>(static_cast<intptr_t>(pid)));
    pthread_attr_destroy(&attr);
    if (err != 0) {
        errno = err;
        kx_sys_fail("pthread_create");
    }
    return Qnil;
}

}  // extern "C"

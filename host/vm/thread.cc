// Threads and the interpreter lock.  Script threads are OS threads that run
// interpreter code only while holding the lock (a mutex-guarded flag and
// its condition).  A thread that gives the lock up first publishes its
// registers and stack pointer, so that a collection run by another thread
// scans the VALUEs still live in its frames.
//
// Interrupts (Thread#kill, Thread#raise, Thread#wakeup, signals for the main
// thread, the timer's request to pass the lock on) set bits in the target's
// interrupt word; the target handles them at its next safe point.  A target
// that waits outside the lock is woken through its wake-up descriptor (the
// host's own waits poll it) or the unblock function of its blocking region.
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "gc/gc_internal.h"
#include "vm/vm_internal.h"

namespace kx {

namespace {

using Clock = std::chrono::steady_clock;

struct ThreadRec;

// The lock, taken in ticket order so that a thread giving it up and asking
// again at once lets the waiters in first.  Never destroyed: threads still
// blocked in it at process exit must not find it torn down.
// Waiters for the lock sleep on the variable of their ticket's slot, so that
// passing the lock on wakes its next holder alone, not every waiter.
constexpr unsigned long kTicketSlots = 64;

struct Gvl {
    std::mutex m;
    std::condition_variable free_cv[kTicketSlots];  // the lock became free for the slot's ticket
    std::condition_variable done_cv;  // a thread finished, or a joiner was interrupted
    // Written under m; read without it by a thread spinning for the lock.
    std::atomic<bool> locked{false};
    ThreadRec *owner = nullptr;
    int waiting = 0;
    unsigned long next_ticket = 0;
    unsigned long serving = 0;
    unsigned long takes = 0;
    bool handoff = false;  // the next take is the first waiter's
    // The ticket told the lock is free and not yet back asleep: giving the
    // lock up again before it runs need not wake it again.
    unsigned long woken = kNoTicket;
    static constexpr unsigned long kNoTicket = ~0UL;
};
Gvl &gvl = *new Gvl;

// A holder that kept the lock for a whole tick while others wait is asked
// to pass it on.
constexpr int kTickMs = 10;

// Bits of ThreadRec::ints.
constexpr unsigned kIntSwitch = 1;   // pass the lock on
constexpr unsigned kIntPending = 2;  // a kill, raise or signal waits to be handled

// Sent to a thread blocked in a system call under KX_UBF_IO; its handler does
// nothing and is installed without SA_RESTART, so the call fails with EINTR.
constexpr int kWakeSignal = SIGVTALRM;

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
    void *stack_low = nullptr;  // with stack.high: the whole stack block, thread-locals included
    pthread_t tid{};
    int wake_fd = -1;  // eventfd that the host's own waits poll
    std::atomic<unsigned> ints{0};
    // Set and taken holding the lock.
    bool kill_pending = false;
    VALUE pending_exc = Qnil;
    std::atomic<bool> woken{false};  // Thread#wakeup, ends a sleep
    // The blocking region the thread is in; guarded by regions_m.
    bool in_region = false;
    kx_unblock_function_t *ubf = nullptr;
    void *ubf_data = nullptr;
    // The descriptor the thread waits on, guarded by fd_waits_m; set when
    // another thread closed it meanwhile.
    int waiting_fd = -1;
    std::atomic<bool> fd_closed{false};
    // Waiting with no deadline for another script thread (a join, a lock, a
    // queue); set and cleared holding the lock.
    bool waits_forever = false;
    ThreadRec *joining = nullptr;
    int priority = 0;
    bool abort_on_exception = false;
    std::vector<VALUE> mutexes;  // held now; released when the thread ends
};

KX_TLS_FAST thread_local ThreadRec *current = nullptr;
KX_TLS_FAST thread_local bool holds_lock = false;
std::atomic<bool> lock_ever_taken{false};  // before that, start-up runs alone
ThreadRec *main_rec = nullptr;

// The running thread's record, and its interrupt bits for the inline check.
void set_current(ThreadRec *t) {
    current = t;
    kx::current_interrupts = t ? &t->ints : nullptr;
}
RootedValues *live_threads = nullptr;  // started and not yet finished
bool abort_on_exception_all = false;   // Thread.abort_on_exception

void thread_mark(void *p) {
    auto *t = static_cast<ThreadRec *>(p);
    kx_gc_mark(t->proc);
    kx_gc_mark(t->args);
    kx_gc_mark(t->value);
    kx_gc_mark(t->exc);
    kx_gc_mark(t->pending_exc);
    kx_mark_tbl(t->locals);
    for (VALUE m : t->mutexes) kx_gc_mark(m);
}

void thread_free(void *p) {
    auto *t = static_cast<ThreadRec *>(p);
    if (t->locals) st_free_table(t->locals);
    if (t->wake_fd >= 0) close(t->wake_fd);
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

// The lock is held for a few microseconds between one thread's system
// calls, less than it takes to put a waiter to sleep and wake it again (on a
// busy machine often much less): a thread that finds it held watches it for
// a while before it queues, and so takes it as soon as it is given up.
constexpr auto kSpinLimit = std::chrono::microseconds(50);

void pause_cpu() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

void spin_while_locked() {
    static const bool worth_it = std::thread::hardware_concurrency() > 1;
    if (!worth_it || !gvl.locked.load(std::memory_order_relaxed)) return;
    auto until = Clock::now() + kSpinLimit;
    for (;;) {
        for (int i = 0; i < 32; ++i) {
            if (!gvl.locked.load(std::memory_order_relaxed)) return;
            pause_cpu();
        }
        if (Clock::now() >= until) return;
    }
}

// A free lock goes to whoever asks first, ahead of the queue, unless a
// waiter's turn was forced (handoff): a thread back from a short system call
// does not wait behind every other, which would make each such call a
// switch of threads.  Queued waiters keep their order.
void take_locked(std::unique_lock<std::mutex> &l, bool may_barge = true) {
    if (!may_barge || gvl.locked || gvl.handoff) {
        unsigned long ticket = gvl.next_ticket++;
        ++gvl.waiting;
        // Woken first in line and beaten to the lock, a waiter watches it
        // for the next give before it sleeps again (awake meanwhile: those
        // giving the lock up need not wake it).
        bool may_spin = false;
        while (gvl.locked || gvl.serving != ticket) {
            if (may_spin && gvl.serving == ticket) {
                may_spin = false;
                gvl.woken = ticket;
                l.unlock();
                spin_while_locked();
                l.lock();
                continue;
            }
            if (gvl.woken == ticket) gvl.woken = Gvl::kNoTicket;  // sleeps again
            gvl.free_cv[ticket % kTicketSlots].wait(l);
            may_spin = true;
        }
        --gvl.waiting;
        ++gvl.serving;
        gvl.handoff = false;
    }
    gvl.locked = true;
    gvl.owner = current;
    ++gvl.takes;
    holds_lock = true;
    lock_ever_taken.store(true, std::memory_order_relaxed);
}

// Frees the lock; the variable the next ticket holder sleeps on, to be
// notified (after gvl.m is released where the caller can, so that the
// woken thread does not run into gvl.m still held), or nullptr when no
// waiter needs waking.
std::condition_variable *give_locked() {
    save_stack();
    holds_lock = false;
    gvl.locked = false;
    gvl.owner = nullptr;
    if (gvl.waiting == 0 || gvl.woken == gvl.serving) return nullptr;
    gvl.woken = gvl.serving;
    return &gvl.free_cv[gvl.serving % kTicketSlots];  // the next ticket holder is among its sleepers
}

void notify(std::condition_variable *cv) {
    if (cv) cv->notify_all();
}

void gvl_acquire() {
    spin_while_locked();
    std::unique_lock<std::mutex> l(gvl.m);
    take_locked(l);
}

void gvl_release() {
    std::condition_variable *next;
    {
        std::lock_guard<std::mutex> l(gvl.m);
        next = give_locked();
    }
    notify(next);
}

// Lets the waiting threads run, then takes the lock back.
void gvl_yield() {
    std::unique_lock<std::mutex> l(gvl.m);
    if (gvl.waiting == 0) return;
    gvl.handoff = true;
    notify(give_locked());
    take_locked(l, false);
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

// ---- Interrupts -------------------------------------------------------------

void poke_timer();

// Threads outside the lock in a blocking region, for the timer to re-send
// their unblock while an interrupt stays pending.  Never destroyed.
std::mutex &regions_m = *new std::mutex;
std::vector<ThreadRec *> &regions = *new std::vector<ThreadRec *>;

void call_ubf(ThreadRec *t) {
    if (t->ubf == KX_UBF_IO) pthread_kill(t->tid, kWakeSignal);
    else if (t->ubf) t->ubf(t->ubf_data);
}

void enter_region(ThreadRec *t, kx_unblock_function_t *ubf, void *data) {
    std::lock_guard<std::mutex> l(regions_m);
    t->in_region = true;
    t->ubf = ubf;
    t->ubf_data = data;
    regions.push_back(t);
}

void leave_region(ThreadRec *t) {
    std::lock_guard<std::mutex> l(regions_m);
    t->in_region = false;
    t->ubf = nullptr;
    for (auto it = regions.begin(); it != regions.end(); ++it) {
        if (*it == t) {
            regions.erase(it);
            break;
        }
    }
}

// Async-signal-safe: makes the thread's own waits return.
void write_wake_fd(ThreadRec *t) {
    uint64_t one = 1;
    if (t->wake_fd >= 0) (void)!write(t->wake_fd, &one, sizeof one);
}

void drain_wake_fd(ThreadRec *t) {
    uint64_t n;
    if (t->wake_fd >= 0) (void)!read(t->wake_fd, &n, sizeof n);
}

// Wakes t wherever it waits: its own waits poll the descriptor; a join or
// a blocking region has its unblock function.
void wake(ThreadRec *t) {
    write_wake_fd(t);
    {
        std::lock_guard<std::mutex> l(regions_m);
        if (t->in_region) call_ubf(t);
    }
    poke_timer();
}

void post_interrupt(ThreadRec *t) {
    t->waits_forever = false;
    t->ints.fetch_or(kIntPending);
    wake(t);
}

bool pending(ThreadRec *t) { return t->ints.load() & kIntPending; }

// ---- Deadlock -------------------------------------------------------------------

bool all_wait_forever() {
    auto stuck = [](ThreadRec *t) { return t->waits_forever && !pending(t); };
    if (!stuck(main_rec)) return false;
    for (VALUE th : live_threads->v)
        if (!stuck(thread_rec(th))) return false;
    return true;
}

// Holding the lock, after a thread began to wait forever or ended: when
// every live thread waits for another, none can ever run again, so the
// main thread gets a fatal error.
void check_deadlock() {
    if (!all_wait_forever()) return;
    VALUE exc = kx_exc_new2(kx_eFatal, "No live threads left. Deadlock?");
    main_rec->waits_forever = false;
    if (current == main_rec) kx_exc_raise(exc);
    main_rec->pending_exc = exc;
    post_interrupt(main_rec);
}

// Holding the lock: t waits forever from here until woken.
void begin_forever_wait(ThreadRec *t) {
    t->waits_forever = true;
    check_deadlock();
}

[[noreturn]] void die_killed(ThreadRec *t) {
    if (t->main) kx_exit(EXIT_SUCCESS);
    throw ThreadKill();
}

// Holding the lock: passes it on when asked, then raises what is pending.
void handle_interrupts(ThreadRec *t) {
    if (t->ints.fetch_and(~kIntSwitch) & kIntSwitch) gvl_yield();
    if (!(t->ints.fetch_and(~kIntPending) & kIntPending)) return;
    if (t->kill_pending) {
        t->kill_pending = false;
        die_killed(t);
    }
    if (!NIL_P(t->pending_exc)) {
        VALUE exc = t->pending_exc;
        t->pending_exc = Qnil;
        if (t->main) t->ints.fetch_or(kIntPending);  // signals may be waiting too
        kx_exc_raise(exc);
    }
    if (t->main) signal_run_pending();
}

// ---- Waits on a descriptor --------------------------------------------------
// Closing a descriptor wakes the threads waiting on it, which then raise
// IOError, and closes it only once they have left: a number reused under
// them would make them wait on, or read, another file.

std::mutex &fd_waits_m = *new std::mutex;
std::condition_variable &fd_waits_left = *new std::condition_variable;
std::vector<ThreadRec *> &fd_waiters = *new std::vector<ThreadRec *>;

// The calling thread waits on fd for the extent of the scope.
class FdWait {
  public:
    explicit FdWait(int fd) : t_(fd >= 0 ? current : nullptr) {
        if (!t_) return;
        std::lock_guard<std::mutex> l(fd_waits_m);
        t_->waiting_fd = fd;
        t_->fd_closed = false;
        fd_waiters.push_back(t_);
    }
    ~FdWait() {
        if (!t_) return;
        std::lock_guard<std::mutex> l(fd_waits_m);
        t_->waiting_fd = -1;
        t_->fd_closed = false;
        for (auto it = fd_waiters.begin(); it != fd_waiters.end(); ++it) {
            if (*it == t_) {
                fd_waiters.erase(it);
                break;
            }
        }
        fd_waits_left.notify_all();
    }
    bool closed() const { return t_ && t_->fd_closed; }
    // Holding the lock.  [raises: IOError when another thread closed fd]
    void check() const {
        if (closed()) kx_raise(kx_eIOError, "stream closed");
    }
    FdWait(const FdWait &) = delete;
    FdWait &operator=(const FdWait &) = delete;

  private:
    ThreadRec *t_;
};

// Unblocks the threads waiting in a join.
void notify_joiners(void *) {
    std::lock_guard<std::mutex> l(gvl.m);
    gvl.done_cv.notify_all();
}

// Waits for a thread to finish with the lock released; false on timeout.
// An interrupt of the waiting thread ends the wait and raises.
bool wait_done(ThreadRec *t, const Clock::time_point *deadline) {
    ThreadRec *self = current;
    // A signal handler cannot notify the condition; the timer does, through
    // this region's unblock function.
    if (self) enter_region(self, notify_joiners, nullptr);
    {
        std::unique_lock<std::mutex> l(gvl.m);
        if (self) self->state = State::Blocked;
        notify(give_locked());
        bool timed_out = false;
        while (t->state != State::Done && !timed_out && !(self && pending(self))) {
            if (deadline) timed_out = gvl.done_cv.wait_until(l, *deadline) == std::cv_status::timeout;
            else gvl.done_cv.wait(l);
        }
        take_locked(l);
        if (self) self->state = State::Runnable;
    }
    if (self) leave_region(self);
    kx_thread_check_ints();
    return t->state == State::Done;
}

// ---- The timer --------------------------------------------------------------

int timer_pipe[2] = {-1, -1};
// The thread starts after its pipe: the pipe with the first handler a
// program installs (so descriptors number as they always have), the thread
// with the first blocking region that needs it.
bool timer_started = false;
// Set once the timer thread runs its own code, past the thread start-up
// of the C library and, in sanitized builds, of the sanitizer.
std::atomic<bool> timer_running{false};
std::atomic<int> started_threads{0};  // script threads besides the main one, not yet ended

// Async-signal-safe.
void poke_timer() {
    if (timer_pipe[1] >= 0) (void)!write(timer_pipe[1], "", 1);
}

// One tick; whether there is anything to watch.
bool timer_tick(unsigned long &last_takes) {
    bool active = started_threads.load() > 0;
    {
        std::lock_guard<std::mutex> l(gvl.m);
        if (gvl.locked && gvl.waiting > 0) {
            if (gvl.owner && gvl.takes == last_takes) gvl.owner->ints.fetch_or(kIntSwitch);
            last_takes = gvl.takes;
        }
        // A waiter passed over by others taking the free lock for a whole
        // tick gets the next turn.
        static unsigned long last_serving = 0;
        if (gvl.waiting > 0 && gvl.serving == last_serving) gvl.handoff = true;
        last_serving = gvl.serving;
    }
    std::lock_guard<std::mutex> l(regions_m);
    for (ThreadRec *t : regions) {
        if (!pending(t) && !t->fd_closed) continue;
        call_ubf(t);  // the last one may have come before the call blocked
        active = true;
    }
    return active;
}

void *timer_main(void *) {
    timer_running.store(true);
    timer_running.notify_all();
    unsigned long last_takes = 0;
    for (;;) {
        bool active = timer_tick(last_takes);
        struct pollfd p = {timer_pipe[0], POLLIN, 0};
        if (poll(&p, 1, active ? kTickMs : -1) > 0) {
            char buf[64];
            while (read(timer_pipe[0], buf, sizeof buf) > 0) {
            }
        }
    }
    return nullptr;
}

// Signals other than the faults and the wake-up signal go to the main
// thread: every other thread the host starts blocks them.
class SignalsToMainOnly {
  public:
    SignalsToMainOnly() {
        sigset_t set;
        sigfillset(&set);
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, kWakeSignal}) sigdelset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~SignalsToMainOnly() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsToMainOnly(const SignalsToMainOnly &) = delete;
    SignalsToMainOnly &operator=(const SignalsToMainOnly &) = delete;

  private:
    sigset_t saved_;
};

int start_detached(void *(*fn)(void *), void *arg) {
    SignalsToMainOnly masked;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int err = pthread_create(&tid, &attr, fn, arg);
    pthread_attr_destroy(&attr);
    return err;
}

// Holding the lock.
void make_timer_pipe() {
    if (timer_pipe[0] >= 0) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    timer_pipe[0] = fds[0];
    timer_pipe[1] = fds[1];
}

// Holding the lock.
void start_timer() {
    if (timer_started) return;
    make_timer_pipe();
    if (timer_pipe[0] >= 0) timer_started = start_detached(timer_main, nullptr) == 0;
}

// Fork with the host's mutexes in a known state (the timer takes them),
// and never while the timer thread is still starting: AddressSanitizer's
// allocator does not guard itself across fork, so a child forked then
// could inherit its locks held and hang at its first allocation or exit.
void lock_for_fork() {
    if (timer_started) timer_running.wait(false);
    regions_m.lock();
    gvl.m.lock();
}

void unlock_after_fork() {
    gvl.m.unlock();
    regions_m.unlock();
}

// A forked child has none of the parent's other threads, the timer
// included: the next thread it starts starts a timer of its own.
void forget_timer_in_child() {
    unlock_after_fork();
    for (int &fd : timer_pipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    timer_started = false;
    timer_running.store(false);
    started_threads = 0;
    regions.clear();
}

void on_wake_signal(int) {}

// ---- Waiting outside the lock -----------------------------------------------

// Runs fn without the lock as a blocking region that ubf can cut short.
// Interrupts pending before the region are raised instead of entering it;
// those that arrive during it are raised once the lock is back.
// Runs fn without the lock.  Interrupts are taken before it and after it,
// unless settled(result) says the result must reach the caller (bytes moved
// by a read or write): those interrupts wait for the next check.
template <class F, class Settled> auto in_region(kx_unblock_function_t *ubf, void *ubf_data, F fn, Settled settled) {
    ThreadRec *t = current;
    if (!t || !holds_lock) return fn();
    // The timer re-sends the unblock of a thread blocked here while an
    // interrupt stays pending: once a signal handler made its pipe (another
    // thread, which could raise here, started it already), it starts with
    // the first region that has an unblock, not with every program.
    if (ubf && !timer_started && timer_pipe[0] >= 0) start_timer();
    kx_thread_check_ints();
    enter_region(t, ubf, ubf_data);
    if (pending(t)) {
        leave_region(t);
        kx_thread_check_ints();
        enter_region(t, ubf, ubf_data);
    }
    auto result = [&] {
        WithoutLock unlocked;
        auto r = fn();
        leave_region(t);
        return r;
    }();
    if (settled(result)) return result;
    int saved = errno;
    kx_thread_check_ints();
    errno = saved;
    return result;
}

template <class F> auto in_region(kx_unblock_function_t *ubf, void *ubf_data, F fn) {
    return in_region(ubf, ubf_data, fn, [](const auto &) { return false; });
}

// poll(2) over fd (none when -1) and the thread's wake-up descriptor, without
// the lock; the revents of fd, 0 on timeout or wake-up, -1 with errno.
int poll_woken(ThreadRec *t, int fd, short events, const struct timespec *timeout) {
    struct pollfd p[2] = {{t->wake_fd, POLLIN, 0}, {fd, events, 0}};
    int n = in_region(nullptr, nullptr, [&] { return ppoll(p, fd >= 0 ? 2 : 1, timeout, nullptr); });
    if (n < 0) return errno == EINTR ? 0 : -1;
    if (p[0].revents) drain_wake_fd(t);
    if (fd < 0 || !p[1].revents) return 0;
    if (p[1].revents & POLLNVAL) {
        errno = EBADF;
        return -1;
    }
    return p[1].revents;
}

struct timespec timespec_left(Clock::time_point deadline) {
    auto left = deadline - Clock::now();
    if (left < Clock::duration::zero()) left = Clock::duration::zero();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
    auto nsecs = std::chrono::duration_cast<std::chrono::nanoseconds>(left - secs);
    return {static_cast<time_t>(secs.count()), static_cast<long>(nsecs.count())};
}

// A deadline that far away stands for "never": durations are clamped to it.
constexpr auto kForever = std::chrono::hours(24 * 365 * 100);

Clock::time_point deadline_after(double secs) {
    auto now = Clock::now();
    if (!(secs < std::chrono::duration<double>(kForever).count())) return now + kForever;
    return now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(secs));
}

// Sleeps until the deadline or Thread#wakeup; interrupts raise.
void sleep_until(Clock::time_point deadline) {
    ThreadRec *t = current;
    if (!t) {
        struct timespec ts = timespec_left(deadline);
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
        return;
    }
    t->woken = false;  // only a wakeup during this sleep ends it
    for (;;) {
        if (t->woken.exchange(false)) return;
        if (Clock::now() >= deadline) return;
        struct timespec ts = timespec_left(deadline);
        poll_woken(t, -1, 0, &ts);
    }
}

// Waits until fd has one of the events or the deadline (none: forever);
// the revents, 0 on timeout, -1 with errno.
int wait_fd_until(int fd, short events, const Clock::time_point *deadline) {
    ThreadRec *t = current;
    if (!t) {
        struct pollfd p = {fd, events, 0};
        int ms = deadline ? static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 *deadline - Clock::now()).count()) : -1;
        int n = poll(&p, 1, deadline && ms < 0 ? 0 : ms);
        return n > 0 ? p.revents : n;
    }
    // Listed first: a close while the interrupts run waits for this wait.
    FdWait waiting(fd);
    // A descriptor that is ready already needs no wait, and the lock stays.
    kx_thread_check_ints();
    waiting.check();
    struct pollfd ready = {fd, events, 0};
    if (fd >= 0 && poll(&ready, 1, 0) > 0 && !(ready.revents & POLLNVAL)) return ready.revents;
    for (;;) {
        struct timespec ts;
        if (deadline) ts = timespec_left(*deadline);
        waiting.check();
        int r = poll_woken(t, fd, events, deadline ? &ts : nullptr);
        waiting.check();
        if (r != 0) return r;
        if (deadline && Clock::now() >= *deadline) return 0;
    }
}

// ---- Thread bodies ----------------------------------------------------------

void run_body(ThreadRec *t) {
    Frame f;
    f.self = t->self;
    f.backref = &f.own_backref;  // a thread has its own last match
    FrameScope scope(f);
    std::exception_ptr jump;
    try {
        kx_thread_check_ints();  // killed or raised at before it ever ran
        t->value = kx_proc_call(t->proc, t->args);
    } catch (...) {
        jump = std::current_exception();
    }
    if (jump) t->exc = translate_exit(jump).exception();
}

// Holding the lock, once t has left the live threads: its joiners wait no
// longer for nothing, its exception may end the program, and the threads
// left may all be stuck.
void finish_waits_on(ThreadRec *t) {
    auto release = [t](ThreadRec *w) {
        if (w->joining == t) w->waits_forever = false;
    };
    release(main_rec);
    for (VALUE th : live_threads->v) release(thread_rec(th));
    if (!NIL_P(t->exc) && (t->abort_on_exception || abort_on_exception_all)) {
        main_rec->pending_exc = t->exc;
        post_interrupt(main_rec);
    }
    check_deadlock();
}

void *thread_start(void *p) {
    auto *t = static_cast<ThreadRec *>(p);
    exit_release.armed = true;  // constructed before any other thread-local state
    set_current(t);
    gvl_acquire();
    t->tid = pthread_self();
    void *low;
    size_t size;
    this_thread_stack_bounds(&low, &size);
    t->stack_low = low;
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
    std::vector<VALUE> held = std::move(t->mutexes);
    for (VALUE m : held) mutex_abandon(m);
    finish_waits_on(t);
    // From here on nothing allocates: the record may be collected once
    // this stack is no longer scanned.
    gc_unregister_thread(&t->stack);
    {
        std::lock_guard<std::mutex> l(gvl.m);
        t->state = State::Done;
        gvl.done_cv.notify_all();
    }
    started_threads.fetch_sub(1);
    set_current(nullptr);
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
    t->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (t->wake_fd < 0) kx_sys_fail("eventfd");
    start_timer();
    started_threads.fetch_add(1);
    poke_timer();
    live_threads->v.push_back(thread);
    int err = start_detached(thread_start, t);
    if (err != 0) {
        started_threads.fetch_sub(1);
        live_threads->v.pop_back();
        t->state = State::Done;
        errno = err;
        kx_sys_fail("pthread_create");
    }
    return thread;
}

// The extent of a join without a deadline, for the deadlock check.
class ForeverWait {
  public:
    explicit ForeverWait(ThreadRec *target) : self_(current) {
        if (target->state == State::Done) return;
        self_->joining = target;
        begin_forever_wait(self_);
    }
    ~ForeverWait() {
        self_->waits_forever = false;
        self_->joining = nullptr;
    }
    ForeverWait(const ForeverWait &) = delete;
    ForeverWait &operator=(const ForeverWait &) = delete;

  private:
    ThreadRec *self_;
};

VALUE thread_join(int argc, const VALUE *argv, VALUE self) {
    VALUE limit;
    kx_scan_args(argc, argv, "01", &limit);
    ThreadRec *t = thread_rec(self);
    if (t == current) kx_raise(kx_eThreadError, "Target thread must not be current thread");
    if (t->main) kx_raise(kx_eThreadError, "Target thread must not be main thread");
    if (NIL_P(limit)) {
        ForeverWait waiting(t);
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

VALUE thread_kill(VALUE self) {
    ThreadRec *t = thread_rec(self);
    if (t->state == State::Done) return self;
    if (t == current) die_killed(t);
    t->kill_pending = true;
    post_interrupt(t);
    return self;
}

VALUE thread_raise(int argc, const VALUE *argv, VALUE self) {
    ThreadRec *t = thread_rec(self);
    if (t->state == State::Done) return Qnil;
    VALUE exc = argc == 0 ? kx_exc_new2(kx_eRuntimeError, "unhandled exception") : kx_make_exception(argc, argv);
    if (t == current) kx_exc_raise(exc);
    t->pending_exc = exc;
    post_interrupt(t);
    return Qnil;
}

// Ends t's sleep, or makes its next wakeable sleep return at once.
void rouse(ThreadRec *t) {
    t->waits_forever = false;
    t->woken = true;
    wake(t);
}

VALUE thread_wakeup(VALUE self) {
    ThreadRec *t = thread_rec(self);
    if (t->state == State::Done) kx_raise(kx_eThreadError, "killed thread");
    rouse(t);
    return self;
}

VALUE thread_priority(VALUE self) { return INT2FIX(thread_rec(self)->priority); }

// The lock is handed out in turn, so priorities are recorded, in the
// range scripts expect, without weighting the turns.
VALUE thread_set_priority(VALUE self, VALUE prio) {
    long p = NUM2LONG(prio);
    thread_rec(self)->priority = (int)(p < -3 ? -3 : p > 3 ? 3 : p);
    return prio;
}

VALUE thread_abort_on_exception(VALUE self) { return thread_rec(self)->abort_on_exception ? Qtrue : Qfalse; }
VALUE thread_set_abort_on_exception(VALUE self, VALUE flag) {
    thread_rec(self)->abort_on_exception = KTEST(flag);
    return flag;
}
VALUE thread_s_abort_on_exception(VALUE) { return abort_on_exception_all ? Qtrue : Qfalse; }
VALUE thread_s_set_abort_on_exception(VALUE, VALUE flag) {
    abort_on_exception_all = KTEST(flag);
    return flag;
}

VALUE thread_run(VALUE self) {
    thread_wakeup(self);
    kx_thread_schedule();
    return self;
}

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

// Seconds of a sleep: non-negative, not NaN; huge values stand for forever.
double time_interval(VALUE secs) {
    if (SPECIAL_CONST_P(secs) ? !FIXNUM_P(secs) : !KTEST(kx_obj_is_kind_of(secs, kx_cNumeric)))
        kx_raise(kx_eTypeError, "can't convert %s into time interval", kx_obj_classname(secs));
    double d = NUM2DBL(secs);
    if (std::isnan(d)) kx_raise(kx_eRangeError, "NaN out of Time range");
    if (d < 0) kx_raise(kx_eArgError, "time interval must be positive");
    return d;
}

VALUE f_sleep(int argc, const VALUE *argv, VALUE) {
    VALUE secs;
    kx_scan_args(argc, argv, "01", &secs);
    auto start = Clock::now();
    sleep_until(argc == 0 ? start + kForever : deadline_after(time_interval(argv[0])));
    double slept = std::chrono::duration<double>(Clock::now() - start).count();
    return LONG2NUM(std::lround(slept));
}

short poll_events(int events) {
    short want = 0;
    if (events & KX_WAITFD_IN) want |= POLLIN;
    if (events & KX_WAITFD_PRI) want |= POLLPRI;
    if (events & KX_WAITFD_OUT) want |= POLLOUT;
    return want;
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

constinit KX_TLS_FAST thread_local const std::atomic<unsigned> *current_interrupts = nullptr;

void check_interrupts_slow() {
    ThreadRec *t = current;
    if (t && t->ints.load(std::memory_order_relaxed) != 0 && holds_lock) handle_interrupts(t);
}

void thread_prepare_timer() { make_timer_pipe(); }

void thread_signal_arrived() {
    if (!main_rec) return;
    main_rec->ints.fetch_or(kIntPending);
    write_wake_fd(main_rec);
    poke_timer();
}


void thread_sleep_until_woken(double timeout) {
    ThreadRec *t = current;
    struct Clear {
        ThreadRec *t;
        ~Clear() { t->waits_forever = false; }
    } clear{t};
    if (timeout >= 0) {
        sleep_until(deadline_after(timeout));
        return;
    }
    begin_forever_wait(t);
    sleep_until(Clock::now() + kForever);
}

void thread_wake(VALUE thread) { rouse(thread_rec(thread)); }

void thread_hold_mutex(VALUE mutex) { current->mutexes.push_back(mutex); }

void thread_drop_mutex(VALUE mutex) {
    auto &held = current->mutexes;
    for (auto it = held.end(); it != held.begin();) {
        if (*--it == mutex) {
            held.erase(it);
            return;
        }
    }
}

// Script threads allocate only holding the lock, one at a time, so an
// arena of the C library's allocator each (its default, up to eight per
// core) buys them nothing; it spreads their blocks over as many arenas, each
// grown anew since whichever thread collects frees them: 64 threads echoing
// 64 KiB buffers kept ten times the memory, every page of it faulted in.
// A few arenas still serve the work that native code does outside the lock.
constexpr int kMallocArenas = 4;

void init_thread() {
    mallopt(M_ARENA_MAX, kMallocArenas);
    live_threads = new RootedValues;
    kx_cThread = kx_define_class("Thread", kx_cObject);
    kx_undef_alloc_func(kx_cThread);
    main_rec = new ThreadRec;
    main_rec->main = true;
    main_rec->self = kx_data_typed_object_alloc(kx_cThread, main_rec, &thread_type);
    kx_gc_register_mark_object(main_rec->self);
    main_rec->tid = pthread_self();
    main_rec->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    set_current(main_rec);
    if (!holds_lock) gvl_acquire();
    struct sigaction sa = {};
    sa.sa_handler = on_wake_signal;  // no SA_RESTART: the blocked call returns EINTR
    sigemptyset(&sa.sa_mask);
    sigaction(kWakeSignal, &sa, nullptr);
    pthread_atfork(lock_for_fork, unlock_after_fork, forget_timer_in_child);

    VALUE c = kx_cThread;
    static const kx_method_def thread_singleton_methods[] = {
        {"new", KX_METHOD_FUNC(thread_s_new), -1},
        {"start", KX_METHOD_FUNC(thread_s_new), -1},
        {"fork", KX_METHOD_FUNC(thread_s_new), -1},
        {"current", KX_METHOD_FUNC(thread_s_current), 0},
        {"main", KX_METHOD_FUNC(thread_s_main), 0},
        {"pass", KX_METHOD_FUNC(thread_s_pass), 0},
        {"list", KX_METHOD_FUNC(thread_s_list), 0},
        {"abort_on_exception", KX_METHOD_FUNC(thread_s_abort_on_exception), 0},
        {"abort_on_exception=", KX_METHOD_FUNC(thread_s_set_abort_on_exception), 1},
    };
    kx_define_singleton_methods(c, thread_singleton_methods, std::size(thread_singleton_methods));
    static const kx_method_def thread_methods[] = {
        {"join", KX_METHOD_FUNC(thread_join), -1},
        {"value", KX_METHOD_FUNC(thread_value), 0},
        {"alive?", KX_METHOD_FUNC(thread_alive_p), 0},
        {"kill", KX_METHOD_FUNC(thread_kill), 0},
        {"terminate", KX_METHOD_FUNC(thread_kill), 0},
        {"exit", KX_METHOD_FUNC(thread_kill), 0},
        {"raise", KX_METHOD_FUNC(thread_raise), -1},
        {"wakeup", KX_METHOD_FUNC(thread_wakeup), 0},
        {"run", KX_METHOD_FUNC(thread_run), 0},
        {"status", KX_METHOD_FUNC(thread_status), 0},
        {"[]", KX_METHOD_FUNC(thread_aref), 1},
        {"[]=", KX_METHOD_FUNC(thread_aset), 2},
        {"key?", KX_METHOD_FUNC(thread_key_p), 1},
        {"inspect", KX_METHOD_FUNC(thread_inspect), 0},
        {"to_s", KX_METHOD_FUNC(thread_inspect), 0},
        {"priority", KX_METHOD_FUNC(thread_priority), 0},
        {"priority=", KX_METHOD_FUNC(thread_set_priority), 1},
        {"abort_on_exception", KX_METHOD_FUNC(thread_abort_on_exception), 0},
        {"abort_on_exception=", KX_METHOD_FUNC(thread_set_abort_on_exception), 1},
    };
    kx_define_methods(c, thread_methods, std::size(thread_methods));
    kx_define_global_function("sleep", KX_METHOD_FUNC(f_sleep), -1);
    init_mutex();
    init_queue();
}

void thread_after_fork_child() {
    ThreadRec *self = current;
    if (!self) return;
    // The tickets of threads that were waiting for the lock will never be
    // taken here.
    gvl.waiting = 0;
    gvl.serving = gvl.next_ticket;
    gvl.handoff = false;
    gvl.woken = Gvl::kNoTicket;
    // The wake-up descriptor must not be the parent's.
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd >= 0 && self->wake_fd >= 0) {
        dup3(fd, self->wake_fd, O_CLOEXEC);
        close(fd);
    } else if (fd >= 0) {
        self->wake_fd = fd;
    }
    // The other threads are gone, and the C library hands their stacks
    // (their thread-locals with them) to the next threads started: nothing
    // there may be read as roots or frames any more.
    for (VALUE v : live_threads->v) {
        ThreadRec *t = thread_rec(v);
        if (t == self) continue;
        t->state = State::Done;
        gc_unregister_thread(&t->stack);
        vm_forget_memory(t->stack_low, t->stack.high);
        gc_forget_memory(t->stack_low, t->stack.high);
    }
    live_threads->v.clear();
    // Nor do they wait on any descriptor here.
    std::erase_if(fd_waiters, [self](ThreadRec *t) { return t != self; });
    if (self != main_rec) {
        main_rec->state = State::Done;
        main_rec->main = false;
        self->main = true;
        main_rec = self;
        kx_gc_register_mark_object(self->self);  // as the first main thread is
        sigset_t none;
        sigemptyset(&none);
        pthread_sigmask(SIG_SETMASK, &none, nullptr);
    }
}

// A blocking region over fd that a close of fd cuts short with IOError;
// settled(result) as for in_region.
template <class Settled>
VALUE fd_region(int fd, kx_blocking_function_t *func, void *data, Settled settled) {
    FdWait waiting(fd);
    VALUE r = in_region(KX_UBF_IO, nullptr, [&] {
        // A close just before the call: the wake-up signal may have come
        // too soon, so the call is not made (the timer repeats it anyway).
        if (waiting.closed()) {
            errno = EINTR;
            return static_cast<VALUE>(-1);
        }
        return func(data);
    }, settled);
    if (!settled(r)) waiting.check();
    return r;
}

VALUE io_transfer_region(int fd, kx_blocking_function_t *func, void *data) {
    return fd_region(fd, func, data, [](VALUE moved) { return static_cast<SIGNED_VALUE>(moved) > 0; });
}

// The calling thread may wait on fd itself (a trap run inside its wait
// closed it): it is not in the system call now, and raises once back.
void thread_fd_close(int fd) {
    ThreadRec *self = current;
    auto others_wait = [fd, self] {
        for (ThreadRec *t : fd_waiters)
            if (t->waiting_fd == fd && t != self) return true;
        return false;
    };
    {
        std::lock_guard<std::mutex> l(fd_waits_m);
        for (ThreadRec *t : fd_waiters) {
            if (t->waiting_fd != fd) continue;
            t->fd_closed = true;
            if (t != self) wake(t);
        }
        if (!others_wait()) return;
    }
    WithoutLock unlocked;
    std::unique_lock<std::mutex> l(fd_waits_m);
    fd_waits_left.wait(l, [&] { return !others_wait(); });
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

void *kx_thread_call_without_gvl(void *(*func)(void *), void *data1, kx_unblock_function_t *ubf,
                                 void *data2) {
    return in_region(ubf, data2, [&] { return func(data1); });
}

void *kx_thread_call_with_gvl(void *(*func)(void *), void *data1) {
    if (holds_lock) return func(data1);
    // The region is suspended while func runs: no unblock for a thread that
    // holds the lock.
    struct Resume {
        ThreadRec *t = current;
        bool in_region = t && t->in_region;
        kx_unblock_function_t *ubf = in_region ? t->ubf : nullptr;
        void *ubf_data = in_region ? t->ubf_data : nullptr;
        ~Resume() {
            int saved = errno;
            gvl_release();
            if (in_region) enter_region(t, ubf, ubf_data);
            errno = saved;
        }
    } resume;
    if (resume.in_region) leave_region(resume.t);
    gvl_acquire();
    return func(data1);
}

VALUE kx_thread_blocking_region(kx_blocking_function_t *func, void *data1, kx_unblock_function_t *ubf,
                                void *data2) {
    return in_region(ubf, data2, [&] { return func(data1); });
}

VALUE kx_thread_io_blocking_region(kx_blocking_function_t *func, void *data1, int fd) {
    return fd_region(fd, func, data1, [](VALUE) { return false; });
}

void kx_thread_check_ints(void) { kx::check_interrupts(); }

void kx_thread_schedule(void) {
    if (holds_lock) gvl_yield();
}

void kx_thread_wait_fd(int fd) { wait_fd_until(fd, POLLIN, nullptr); }

int kx_thread_fd_writable(int fd) {
    wait_fd_until(fd, POLLOUT, nullptr);
    return 1;
}

int kx_wait_for_single_fd(int fd, int events, struct timeval *tv) {
    Clock::time_point deadline;
    if (tv) deadline = deadline_after(static_cast<double>(tv->tv_sec) + static_cast<double>(tv->tv_usec) / 1e6);
    int revents = wait_fd_until(fd, poll_events(events), tv ? &deadline : nullptr);
    if (revents <= 0) return revents;
    int ready = 0;
    if (revents & (POLLIN | POLLHUP | POLLERR)) ready |= KX_WAITFD_IN;
    if (revents & POLLPRI) ready |= KX_WAITFD_PRI;
    if (revents & (POLLOUT | POLLERR)) ready |= KX_WAITFD_OUT;
    return ready & events;
}

void kx_thread_wait_for(struct timeval time) {
    sleep_until(deadline_after(static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6));
}

void kx_thread_sleep(int sec) {
    struct timeval tv = {sec, 0};
    kx_thread_wait_for(tv);
}

VALUE kx_detach_process(int pid) {
    int err = start_detached(reap, reinterpret_cast<void *>(static_cast<intptr_t>(pid)));
    if (err != 0) {
        errno = err;
        kx_sys_fail("pthread_create");
    }
    return Qnil;
}

}  // extern "C"

// The dispatcher's interface to the rest of the host: frames, blocks and method
// entries.
#ifndef KESTRIN_HOST_VM_VM_INTERNAL_H
#define KESTRIN_HOST_VM_VM_INTERNAL_H

#include <atomic>
#include <deque>
#include <exception>
#include <functional>
#include <vector>

#include "internal.h"
#include "kestrin/internal/coverage.h"
#include "method_entry.h"

namespace kx KX_HIDDEN {

// ---- Blocks and frames ------------------------------------------------------
struct Frame;

struct Block {
    kx_block_call_func_t fn = nullptr;
    VALUE data = Qnil;
    VALUE self = Qnil;   // self inside the block
    // The parameters the block declares, counted as a lambda counts them
    // (-1: any) and as a proc does (optional ones without a rest left out).
    int arity = -1;
    int proc_arity = -1;
    VALUE proc = Qnil;   // the Proc when the block came from one
    // A lambda checks its argument count and is the target of its own
    // return and break.
    bool lambda = false;
    // For native blocks: the frame that made the block.  While the block
    // runs, yields and frame queries inside it answer for that frame, as
    // they would in the method's own body.
    const struct Frame *home = nullptr;
    // For native blocks: what a break from the block ends, the call that
    // made it, also when a copy of it runs (a Proc a script block captured).
    const void *break_target = nullptr;
};

struct Frame {
    VALUE self = Qnil;
    ID mid = 0;            // the method's own name
    ID callee = 0;         // the name it was called by
    VALUE owner = Qnil;    // the class or module that defines the method
    VALUE found_in = Qnil; // where lookup found it (an include record for modules)
    const Block *block = nullptr;
    int argc = 0;
    const VALUE *argv = nullptr;
    Frame *prev = nullptr;
    const char *file = nullptr;  // script position, for backtraces
    int line = 0;
    // Set by a bare public, private, protected or module_function called
    // from this frame's body: how the defs that follow in it are made.
    int def_visibility = KX_METHOD_PUBLIC;
    bool def_module_function = false;
    // The last-match slot ($~) this frame's code shares: a script frame
    // points it at own_backref (or a block at its method's); a native
    // method's frame leaves it null and uses its caller's.
    VALUE *backref = nullptr;
    VALUE own_backref = Qnil;
    // A method made from a block (define_method): that block, which runs
    // as the method (super inside it calls the method's super).
    const Block *method_body = nullptr;
    // The running entry's body: what a native method that serves several
    // (a script method) reads to know which it runs.  Kept by the frame,
    // as a redefinition may drop the entry while it runs.
    VALUE entry_body = Qnil;
};

// The frame chain's head and the running block (for kx_iter_break) of the
// state the thread runs, a fiber's or its own: read at every call and yield.
struct RunningState {
    Frame *frame = nullptr;
    const Block *running_block = nullptr;
};
extern constinit KX_TLS_FAST thread_local RunningState *running_state;
// Makes the thread's own state the running one, on its first use.
RunningState *running_state_first();
inline RunningState &running() {
    RunningState *s = running_state;
    return __builtin_expect(s != nullptr, 1) ? *s : *running_state_first();
}
inline Frame *current_frame() { return running().frame; }
inline const Block *running_block() { return running().running_block; }
// The last-match slot of the nearest frame that has one.
VALUE *backref_slot();
// Pushes a frame for the extent of a native call; a frame without a
// script position takes its caller's.
class FrameScope {
  public:
    explicit FrameScope(Frame &f) : saved_(running().frame) {
        f.prev = saved_;
        if (!f.file && saved_) {
            f.file = saved_->file;
            f.line = saved_->line;
        }
        running().frame = &f;
    }
    ~FrameScope() { running().frame = saved_; }
    FrameScope(const FrameScope &) = delete;
    FrameScope &operator=(const FrameScope &) = delete;
  private:
    Frame *saved_;
};


// Calls a block with argc values.  [raises: anything]
VALUE yield_block(const Block *blk, int argc, const VALUE *argv, VALUE blockarg = Qnil);
// Runs the current frame's block with self rebound (instance_eval).
VALUE yield_under(VALUE self);
// Wraps a Block in a Proc object, or returns its Proc.
VALUE block_to_proc(const Block *blk);
// The Block of a Proc, or nullptr when obj is none.
const Block *proc_block(VALUE proc);
// proc itself when it is a lambda, else a lambda running the same block.
VALUE proc_as_lambda(VALUE proc);

// ---- Interpreter state and fibers -----------------------------------------------
// The frame chain, running block, catch tags and $! of one fiber.
struct ThreadVm;
ThreadVm *vm_state_new();
void vm_state_delete(ThreadVm *state);
// Makes state the calling thread's running one; returns the one it replaces.
ThreadVm *vm_state_switch(ThreadVm *state);
// Marks the receivers and arguments of a state's frames.
void vm_state_mark(const ThreadVm *state);

// The body of a fiber made by the host: args is the Array that the first
// resume passed.  [raises: anything; gc: may run]
using FiberBody = VALUE (*)(VALUE data, VALUE args);
// A new Fiber that runs body(data, args) when first resumed.  [gc: may run]
VALUE fiber_new(FiberBody body, VALUE data);
// Fiber#resume and Fiber.yield: each returns what the other side passes
// (nothing: nil; one value: it; more: an Array).  [raises: FiberError, and
// whatever the fiber raised; gc: may run]
VALUE fiber_resume(VALUE fiber, int argc, const VALUE *argv);
VALUE fiber_yield(int argc, const VALUE *argv);
bool fiber_alive(VALUE fiber);
// The identity of the fiber the calling code runs on.
const void *running_fiber();
// The bounds of the machine stack the calling code runs on: the running
// fiber's own, or its thread's.
void current_stack_bounds(void **low, void **high);
// The part initialisers of Fiber, of the fiber feature and of Continuation.
void init_fiber();
void init_fiber_feature();
void init_continuation();

// Ends the process for a raise that no script can see: one during start-up
// or while the command line is read.  Prints "[FATAL] MESSAGE", status 1.
[[noreturn]] void fatal_before_program(VALUE exc);

// True when the calling thread holds the interpreter lock, or before
// threads exist (start-up runs on the main thread alone).
bool lock_held_by_caller();

// ---- Methods (their entries: method_entry.h) ---------------------------------
// Lookups are remembered in a direct-mapped table whose entries carry the
// method state they were made in.  Anything that can change a lookup's
// answer (a method table, an ancestry, a new class record, which may sit
// where a swept one was) moves the state on, retiring every entry at once;
// a collection changes no answer and leaves the table alone.
struct MethodCacheEntry {
    VALUE klass;
    ID mid;
    uint64_t state;  // 0: never filled
    const MethodEntry *me;
    VALUE found_in;
};
constexpr unsigned kMethodCacheBits = 12;
extern MethodCacheEntry method_cache[size_t{1} << kMethodCacheBits];
inline MethodCacheEntry &method_cache_slot(VALUE klass, ID mid) {
    uint64_t h = ((klass >> 3) ^ mid) * 0x9E3779B97F4A7C15ull;
    return method_cache[h >> (64 - kMethodCacheBits)];
}
// Walks klass's ancestors for mid and remembers the answer in e.
void method_cache_fill(MethodCacheEntry &e, VALUE klass, ID mid);
// Finds a method along klass's ancestors; *found_in gets the class or
// include record that holds it.  nullptr when undefined or undef'd.
inline const MethodEntry *method_lookup(VALUE klass, ID mid, VALUE *found_in = nullptr) {
    MethodCacheEntry &e = method_cache_slot(klass, mid);
    if (__builtin_expect(e.state != method_state_serial || e.klass != klass || e.mid != mid, 0))
        method_cache_fill(e, klass, mid);
    if (found_in) *found_in = e.found_in;
    return e.me;
}
void add_method(VALUE klass, ID mid, const MethodEntry &me);
// Raises NoMethodError "undefined method `mid' for RECV".
[[noreturn]] void raise_no_method(VALUE recv, ID mid, int argc, const VALUE *argv);
[[noreturn]] void raise_method_missing(VALUE recv, ID mid, int argc, const VALUE *argv, const char *fmt,
                                       VALUE klass);

enum class CallScope { Function /* private allowed */, Public };
// The dispatcher: finds and runs recv.mid(*argv) with block blk.
VALUE call_method(VALUE recv, ID mid, int argc, const VALUE *argv, const Block *blk,
                  CallScope scope);
// call_method through a call site's cache: no lookup while the site
// meets the receiver class and method state it last saw.
VALUE call_method_cached(CallCache &cache, VALUE recv, ID mid, int argc, const VALUE *argv, const Block *blk,
                         CallScope scope);
// Runs a found entry as recv's method (no lookup).
VALUE invoke_method(VALUE recv, ID mid, const MethodEntry *me, VALUE found_in, int argc,
                    const VALUE *argv, const Block *blk);

// ---- Threads and signals ----------------------------------------------------
// kx_thread_check_ints for the host's own safe points: a flag test unless
// an interrupt is pending.  [raises: what the interrupt raises]
void check_interrupts_slow();
// The calling thread's pending-interrupt bits, or null before it runs scripts.
extern constinit KX_TLS_FAST thread_local const std::atomic<unsigned> *current_interrupts;
inline void check_interrupts() {
    const std::atomic<unsigned> *ints = current_interrupts;
    if (ints && __builtin_expect(ints->load(std::memory_order_relaxed) != 0, 0)) check_interrupts_slow();
}
// Async-signal-safe: the main thread has a recorded signal to handle.
void thread_signal_arrived();
// Makes what the host thread that asks lock holders to pass the lock on and
// repeats unblock functions waits on; the thread itself starts with the
// first blocking region that needs it.  Idempotent.
void thread_prepare_timer();
// Holding the lock: sleeps until thread_wake, Thread#wakeup or the timeout
// (seconds; negative: none).  A sleep without timeout waits for another
// thread: when all live threads wait so, the main thread gets fatal "No
// live threads left. Deadlock?".  [raises: interrupts, fatal; gc: may run]
void thread_sleep_until_woken(double timeout);
// Ends thread's sleep (or its next one at once).  [raises: none]
void thread_wake(VALUE thread);
// The calling thread took or let go a Mutex; those it holds when it ends
// go to mutex_abandon (mutex.cc), which unlocks them for their waiters.
void thread_hold_mutex(VALUE mutex);
void thread_drop_mutex(VALUE mutex);
void mutex_abandon(VALUE mutex);

// Threads waiting on a synchronisation object, first come first; the
// owner marks them.  A woken thread rechecks what it waits for.
class WaitList {
  public:
    // Sleeps on the list as thread_sleep_until_woken does.  A thread that
    // leaves by an exception after being woken passes the wake on.
    void wait(double timeout);
    void add(VALUE thread) { threads_.push_back(thread); }
    // Whether thread was still on the list.
    bool remove(VALUE thread);
    void wake_one();
    void wake_all();
    long size() const { return (long)threads_.size(); }
    void mark() const;

  private:
    std::deque<VALUE> threads_;
};
// The part initialisers of Mutex and ConditionVariable, and of the queues.
void init_mutex();
void init_queue();
// On the main thread holding the lock: runs the handler of one recorded
// signal.  [raises: what the handler raises]
void signal_run_pending();

// ---- The native stack -----------------------------------------------------
// At start-up: raises the main thread's soft stack limit and runs the
// program again with argv when the limit is small (returns when it cannot).
void stack_grow_main(char **argv);
// Whether the calling thread's stack is near its end (kx_stack_check raises then).
bool stack_exhausted();
// The lowest stack address a check lets the calling thread reach; 0 until
// known, 1 when the bounds cannot be learnt (no check).
extern constinit KX_TLS_FAST thread_local uintptr_t stack_floor;
// Learns the bounds, or raises when they are reached.
void stack_check_slow();
// kx_stack_check, for the host's own calls: one compare, as the evaluator
// checks at every node.  [raises: SystemStackError]
inline void stack_check() {
    // An unknown floor (0) wraps to the largest address: the slow path learns it.
    if (__builtin_expect(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) <= stack_floor - 1, 0))
        stack_check_slow();
}
// The running stack changes (a fiber switch) to the one at low of size bytes.
void stack_switch(const void *low, size_t size);
// An exception of klass with the message, made without calling `new`: no
// method runs, so it can be made where calls are refused.
VALUE exc_new_plain(VALUE klass, const char *message);

// ---- Line counts for the coverage table ------------------------------------
// Starts counting a script file about to run, when a table is installed:
// table[path] = Array of nlines slots, 0 for the lines in code_lines (index
// line-1), nil for the others.  Returns whether counting is on.  [gc: may run]
bool coverage_start_file(VALUE path, const std::vector<bool> &code_lines, long nlines);

// ---- Processes --------------------------------------------------------------
// In a forked child: the forking thread becomes the main and only thread.
void thread_after_fork_child();
// In a forked child: drops the interpreter states kept in [low, high), the
// memory of a thread the fork did not copy.
void vm_forget_memory(const void *low, const void *high);
// The signal number of a name (with or without SIG), Symbol or Integer
// [raises: ArgumentError].
int signal_number(VALUE sig);
// The name without SIG of a signal number, or nullptr.
const char *signal_name(int signo);
// Runs the end procs, last registered first, each once; on_exit gets the
// non-local exit that ended each one that did not return.
void run_end_procs(const std::function<void(std::exception_ptr)> &on_exit);
// Runs body(arg) as a whole program runs (end procs, the report of an
// uncaught exception); the exit status.
int run_to_exit(VALUE (*body)(VALUE), VALUE arg);
// Runs the command trapped for EXIT, once.  [raises: what it raises]
void signal_run_exit_trap();
// The signal a program that exc ends must end by: the signo of a
// SignalException other than Interrupt (whose report and status 1 stay);
// 0 for any other exception.
int signal_ending(VALUE exc);
// Ends the process by signo with the system's action for it; returns only
// when that action does not end a process.
void end_by_signal(int signo);
// Process.detach: a Thread whose value is the child's Process::Status.
VALUE process_detach(int pid);
void init_process_status();

}  // namespace kx

#endif

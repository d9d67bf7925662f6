// Fibers: blocks that run on machine stacks of their own and hand control
// back and forth with resume, yield and transfer.  A thread runs one fiber
// at a time; its root fiber is the thread's own stack.  A switch exchanges
// the machine context, the interpreter state of the fiber (frames, running
// block, catch tags, $!), the C++ runtime's record of caught exceptions,
// and tells the collector which stack runs and which stay live.
//
// No exception unwinds across a switch: a fiber's entry catches whatever
// ends its body and the fiber it returns to re-throws it.  A suspended
// fiber that nothing references any more is kept through the sweep that
// finds it, unwound at the next fiber operation (its ensure clauses run,
// its native frames release what they hold), and then freed.
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <exception>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif

#include "gc/gc_internal.h"
#include "vm/vm_internal.h"

// The C++ runtime's per-thread record of caught and uncaught exceptions.
// A fiber that switches away inside a handler (an ensure clause runs in
// one) keeps its own, so that handlers end in the fiber that entered them.
struct EhGlobals {
    void *caught;
    unsigned int uncaught;
};
extern "C" EhGlobals *__cxa_get_globals() noexcept;

// The machine switch: pushes the callee-saved registers and the
// floating-point control words, stores the stack pointer in *save_sp, takes
// to_sp as the stack pointer and pops the same from there.  A fresh stack
// is laid out by lay_out_stack so that the pops end in fiber_entry.
extern "C" KX_HIDDEN void kx_fiber_swap(void **save_sp, void *to_sp);
asm(R"(
    .text
    .globl kx_fiber_swap
    .hidden kx_fiber_swap
    .type kx_fiber_swap, @function
kx_fiber_swap:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size kx_fiber_swap, .-kx_fiber_swap
)");

namespace {

using namespace kx;

#ifdef __SANITIZE_ADDRESS__
constexpr size_t kStackSize = 8u << 20;  // instrumented frames are several times larger
#else
constexpr size_t kStackSize = 1u << 20;
#endif

VALUE cFiber = Qnil, eFiberError = Qnil;

enum class Status {
    Created,    // never resumed
    Resumed,    // running, or waiting for the fiber it resumed
    Suspended,  // yielded or transferred away from
    Terminated,
};

struct FiberRec {
    VALUE self = Qnil;
    VALUE proc = Qnil;          // the block it runs, or
    FiberBody body = nullptr;   // a host body with its data
    VALUE body_data = Qnil;
    VALUE thread = Qnil;        // the thread that made it
    Status status = Status::Created;
    bool root = false;
    bool transferred = false;
    bool doomed = false;        // unreachable while suspended: waits to be unwound
    bool dying = false;         // being unwound
    bool orphaned = false;      // a root fiber whose thread has ended
    FiberRec *prev = nullptr;   // the fiber that resumed it, until it yields or ends
    char *map = nullptr;        // the stack with its guard page
    size_t map_size = 0;
    GcThreadStack stack{};      // high: its top; saved_sp: where it was switched away
    ThreadVm *vm = nullptr;
    EhGlobals eh{};
    const char *file = nullptr;  // where it was made, for its frame
    int line = 0;
    const void *stack_low = nullptr;
    size_t stack_size = 0;
#ifdef __SANITIZE_ADDRESS__
    void *fake_stack = nullptr;
#endif
};

// Per thread: its root fiber, the running one, and what is in passage
// during a switch.
struct FiberThread {
    FiberRec *root;
    FiberRec *current;
    RootedValues held;  // v[0]: the running fiber, v[1]: the values in passage, v[2]: the root's object
    std::exception_ptr error;  // what ended the fiber that just returned
    FiberRec *finished = nullptr;  // that fiber, whose stack can go once left
    FiberThread();
    ~FiberThread();
};

// Fibers with a stack, for the collector; unreachable suspended ones
// waiting to be unwound.
std::vector<FiberRec *> &stacked_fibers = *new std::vector<FiberRec *>();
std::vector<FiberRec *> &doomed_fibers = *new std::vector<FiberRec *>();

// Thrown inside a fiber that is being unwound; its entry stops it.
struct FiberKill {};

FiberThread &fiber_thread() {
    thread_local FiberThread t;
    return t;
}

FiberThread::FiberThread() : root(new FiberRec), current(root) {
    held.v.assign(3, Qnil);
    root->root = true;
    root->status = Status::Resumed;
    root->thread = kx_thread_current();
    pthread_attr_t attr;
    void *low;
    size_t size;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    root->stack_low = low;
    root->stack_size = size;
    GcThreadStack *ts = gc_current_thread_stack();
    root->stack.high = ts ? ts->high : static_cast<char *>(low) + size;
}

FiberThread::~FiberThread() {
    // The root's object, if any, may outlive the thread; its free function then deletes the record.
    if (NIL_P(root->self)) delete root;
    else root->orphaned = true;
}

void fiber_mark(void *p) {
    auto *f = static_cast<FiberRec *>(p);
    kx_gc_mark(f->proc);
    kx_gc_mark(f->body_data);
    kx_gc_mark(f->thread);
    if (f->prev) {
        kx_gc_mark(f->prev->self);
        if (f->prev->vm) vm_state_mark(f->prev->vm);
    }
    if (f->vm) vm_state_mark(f->vm);
    if (f->status == Status::Suspended && !f->root) gc_scan_stack(&f->stack);
}

void unmap_stack(FiberRec *f) {
    if (!f->map) return;
    for (auto it = stacked_fibers.begin(); it != stacked_fibers.end(); ++it) {
        if (*it == f) {
            stacked_fibers.erase(it);
            break;
        }
    }
#ifdef __SANITIZE_ADDRESS__
    __lsan_unregister_root_region(f->stack_low, f->stack_size);
    ASAN_UNPOISON_MEMORY_REGION(f->map, f->map_size);
#endif
    munmap(f->map, f->map_size);
    f->map = nullptr;
}

void fiber_free(void *p) {
    auto *f = static_cast<FiberRec *>(p);
    if (f->root) {
        f->self = Qnil;
        if (f->orphaned) delete f;
        return;
    }
    unmap_stack(f);
    if (f->vm) vm_state_delete(f->vm);
    delete f;
}

size_t fiber_memsize(const void *p) {
    auto *f = static_cast<const FiberRec *>(p);
    return sizeof(FiberRec) + f->map_size;
}

const kx_data_type_t fiber_type = {"fiber", {fiber_mark, fiber_free, fiber_memsize, {}}, nullptr, nullptr};

FiberRec *fiber_rec(VALUE fiber) { return static_cast<FiberRec *>(kx_check_typeddata(fiber, &fiber_type)); }

// What a switch hands over: nothing is nil, one value is itself, more an Array.
VALUE passed_value(VALUE args) {
    long n = KARRAY_LEN(args);
    if (n == 0) return Qnil;
    if (n == 1) return KARRAY_PTR(args)[0];
    return args;
}

// ---- Switching -------------------------------------------------------------

VALUE switch_to(FiberRec *to, VALUE args, bool resuming);

// Where control goes when a fiber yields or ends: its resumer, else the root.
FiberRec *return_target(FiberRec *f) {
    FiberRec *target = f->prev;
    f->prev = nullptr;
    return target ? target : fiber_thread().root;
}

void fiber_entry() {
#ifdef __SANITIZE_ADDRESS__
    __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
    FiberRec *self = fiber_thread().current;
    VALUE result = Qnil;
    std::exception_ptr error;
    try {
        VALUE args = fiber_thread().held.v[1];
        fiber_thread().held.v[1] = Qnil;
        Frame f;
        f.self = self->self;
        f.file = self->file;
        f.line = self->line;
        FrameScope scope(f);
        result = self->body ? self->body(self->body_data, args) : kx_proc_call(self->proc, args);
    } catch (FiberKill &) {
    } catch (BreakException &) {
        // Fiber.new has returned long since: there is no call left to break out of.
        if (!self->dying)
            error = std::make_exception_ptr(RaiseException(kx_exc_new2(kx_eLocalJumpError, "break from proc-closure")));
    } catch (...) {
        // A fiber being unwound has no one to report to.
        if (!self->dying) error = std::current_exception();
    }
    self->status = Status::Terminated;
    FiberRec *back = return_target(self);
    FiberThread &t = fiber_thread();
    t.error = std::move(error);
    t.finished = self;
    VALUE passing = t.error ? kx_ary_new() : kx_ary_new3(1, result);
    switch_to(back, passing, false);
    kx_bug("a finished fiber was resumed");
}

// What kx_fiber_swap pops on a fresh stack: the control words, six zero
// registers, then fiber_entry as the return address, entered as if called
// (the stack pointer 8 off 16-byte alignment), with a zero return address
// above it to end backtraces.
void lay_out_stack(FiberRec *f) {
    constexpr uint32_t kDefaultMxcsr = 0x1F80;  // all exceptions masked, round to nearest
    constexpr uint16_t kDefaultFpuCw = 0x037F;  // the same for the x87 unit, extended precision
    auto *top = reinterpret_cast<uint64_t *>(f->stack.high);  // page-aligned
    uint64_t *sp = top - 9;
    sp[0] = kDefaultMxcsr | uint64_t{kDefaultFpuCw} << 32;
    for (int i = 1; i <= 6; ++i) sp[i] = 0;
    sp[7] = reinterpret_cast<uint64_t>(&fiber_entry);
    sp[8] = 0;
    f->stack.saved_sp = sp;
}

void map_stack(FiberRec *f) {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t size = kStackSize + page;
    int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE;
    void *m = mmap(nullptr, size, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (m == MAP_FAILED) kx_raise(eFiberError, "can't alloc machine stack to fiber");
    // The lowest page stays inaccessible, so that an overflow faults at once.
    mprotect(m, page, PROT_NONE);
    f->map = static_cast<char *>(m);
    f->map_size = size;
    f->stack_low = f->map + page;
    f->stack_size = kStackSize;
    f->stack.high = f->map + size;
    lay_out_stack(f);
    stacked_fibers.push_back(f);
#ifdef __SANITIZE_ADDRESS__
    // The leak checker does not scan mappings: what the fiber's frames hold stays reachable.
    __lsan_register_root_region(f->stack_low, f->stack_size);
#endif
}

// Runs `to` until some fiber switches back here; returns the Array it
// passes.  The state of the destination is installed by the side that
// leaves, so that both directions go through this one function.
__attribute__((noinline)) VALUE switch_to(FiberRec *to, VALUE args, bool resuming) {
    FiberThread &t = fiber_thread();
    FiberRec *from = t.current;
    if (!to->map && !to->root) map_stack(to);
    t.held.v[0] = to->self;
    t.held.v[1] = args;
    bool leaving_for_good = from->status == Status::Terminated;
    if (!leaving_for_good) from->status = resuming ? Status::Resumed : Status::Suspended;
    to->status = Status::Resumed;

    GcThreadStack *ts = gc_current_thread_stack();
    // The root and a resumer stay live whatever references them.
    if (resuming || from->root) gc_park_stack(&from->stack);
    gc_unpark_stack(&to->stack);
    ts->high = to->stack.high;
    ThreadVm *outgoing = vm_state_switch(to->vm);
    if (!from->vm) from->vm = outgoing;
    EhGlobals *eh = __cxa_get_globals();
    from->eh = *eh;
    *eh = to->eh;
    t.current = to;
    stack_switch(to->stack_low, to->stack_size);
#ifdef __SANITIZE_ADDRESS__
    __sanitizer_start_switch_fiber(leaving_for_good ? nullptr : &from->fake_stack, to->stack_low, to->stack_size);
#endif
    // The collector scans a switched-away stack from the registers the switch pushed up.
    kx_fiber_swap(&from->stack.saved_sp, to->stack.saved_sp);
#ifdef __SANITIZE_ADDRESS__
    __sanitizer_finish_switch_fiber(from->fake_stack, nullptr, nullptr);
#endif
    // Back on this fiber, possibly on another thread when it was unwound from there.
    stack_switch(from->stack_low, from->stack_size);
    FiberThread &now = fiber_thread();
    if (now.finished) {
        unmap_stack(now.finished);
        now.finished = nullptr;
    }
    if (from->dying) throw FiberKill{};
    if (now.error) {
        std::exception_ptr e = std::move(now.error);
        now.error = nullptr;
        std::rethrow_exception(e);
    }
    VALUE passed = now.held.v[1];
    now.held.v[1] = Qnil;
    return passed;
}

// Unwinds the fibers the collector found unreachable: each runs from where
// it stopped until its entry, then its stack goes.
void unwind_abandoned() {
    while (!doomed_fibers.empty()) {
        FiberRec *f = doomed_fibers.back();
        doomed_fibers.pop_back();
        if (f->status != Status::Suspended) continue;
        f->dying = true;
        f->prev = fiber_thread().current;
        switch_to(f, kx_ary_new(), true);
    }
}

void check_thread(FiberRec *f) {
    if (f->thread != kx_thread_current()) kx_raise(eFiberError, "fiber called across threads");
    if (f->status == Status::Terminated) kx_raise(eFiberError, "dead fiber called");
}

VALUE fiber_object(FiberRec *f) {
    if (NIL_P(f->self)) {
        f->self = kx_data_typed_object_alloc(cFiber, f, &fiber_type);
        if (f->root) {
            fiber_thread().held.v[2] = f->self;
            f->thread = kx_thread_current();  // the record may predate the thread's object
        }
    }
    return f->self;
}

FiberRec *new_fiber_rec(VALUE klass) {
    unwind_abandoned();
    auto *f = new FiberRec;
    VALUE obj = kx_data_typed_object_alloc(klass, f, &fiber_type);
    f->self = obj;
    f->thread = kx_thread_current();
    f->vm = vm_state_new();
    if (Frame *caller = current_frame()) {
        f->file = caller->file;
        f->line = caller->line;
    }
    return f;
}

// ---- Methods -----------------------------------------------------------------

VALUE fiber_s_new(int argc, const VALUE *, VALUE klass) {
    if (argc > 0) kx_error_arity(argc, 0, 0);
    VALUE proc = kx_block_proc();
    FiberRec *f = new_fiber_rec(klass);
    f->proc = proc;
    return f->self;
}

VALUE fiber_m_resume(int argc, const VALUE *argv, VALUE self) { return fiber_resume(self, argc, argv); }

VALUE fiber_s_yield(int argc, const VALUE *argv, VALUE) { return fiber_yield(argc, argv); }

VALUE fiber_m_alive_p(VALUE self) { return fiber_alive(self) ? Qtrue : Qfalse; }

VALUE fiber_m_transfer(int argc, const VALUE *argv, VALUE self) {
    unwind_abandoned();
    FiberRec *f = fiber_rec(self);
    check_thread(f);
    VALUE args = kx_ary_new4(argc, argv);
    f->transferred = true;
    if (f == fiber_thread().current) return passed_value(args);
    return passed_value(switch_to(f, args, false));
}

VALUE fiber_s_current(VALUE) { return fiber_object(fiber_thread().current); }

}  // namespace

namespace kx {

VALUE fiber_new(FiberBody body, VALUE data) {
    FiberRec *f = new_fiber_rec(cFiber);
    f->body = body;
    f->body_data = data;
    return f->self;
}

VALUE fiber_resume(VALUE fiber, int argc, const VALUE *argv) {
    unwind_abandoned();
    FiberRec *f = fiber_rec(fiber);
    if (f->prev || f->root || f == fiber_thread().current) kx_raise(eFiberError, "double resume");
    if (f->transferred) kx_raise(eFiberError, "cannot resume transferred Fiber");
    check_thread(f);
    VALUE args = kx_ary_new4(argc, argv);
    f->prev = fiber_thread().current;
    return passed_value(switch_to(f, args, true));
}

VALUE fiber_yield(int argc, const VALUE *argv) {
    FiberRec *self = fiber_thread().current;
    if (self->dying) throw FiberKill{};
    if (self->root) kx_raise(eFiberError, "can't yield from root fiber");
    VALUE args = kx_ary_new4(argc, argv);
    return passed_value(switch_to(return_target(self), args, false));
}

bool fiber_alive(VALUE fiber) { return fiber_rec(fiber)->status != Status::Terminated; }

const void *running_fiber() { return fiber_thread().current; }

void current_stack_bounds(void **low, void **high) {
    FiberRec *f = fiber_thread().current;
    *low = const_cast<void *>(f->stack_low);
    *high = static_cast<char *>(*low) + f->stack_size;
}

void keep_unfinished_fibers() {
    for (FiberRec *f : stacked_fibers) {
        if (f->status != Status::Suspended || gc_marked(f->self)) continue;
        kx_gc_mark(f->self);
        if (!f->doomed) {
            f->doomed = true;
            doomed_fibers.push_back(f);
        }
    }
}

void init_fiber() {
    cFiber = kx_define_class("Fiber", kx_cObject);
    kx_gc_register_address(&cFiber);
    kx_undef_alloc_func(cFiber);
    eFiberError = kx_define_class("FiberError", kx_eStandardError);
    kx_gc_register_address(&eFiberError);
    kx_define_singleton_method(cFiber, "new", KX_METHOD_FUNC(fiber_s_new), -1);
    kx_define_singleton_method(cFiber, "yield", KX_METHOD_FUNC(fiber_s_yield), -1);
    kx_define_method(cFiber, "resume", KX_METHOD_FUNC(fiber_m_resume), -1);
    kx_define_method(cFiber, "alive?", KX_METHOD_FUNC(fiber_m_alive_p), 0);
}

void init_fiber_feature() {
    kx_define_singleton_method(cFiber, "current", KX_METHOD_FUNC(fiber_s_current), 0);
    kx_define_method(cFiber, "transfer", KX_METHOD_FUNC(fiber_m_transfer), -1);
}

}  // namespace kx

// The dispatcher, frames, blocks and non-local exits.
#include <cstdarg>
#include <exception>
#include <mutex>

#include "gc/gc_internal.h"
#include "vm/vm_internal.h"

namespace kx {

// The state of the running interpreter, per thread and, within a thread,
// per fiber.  The threads' own states are listed, so that a collection
// marks the frames of every thread, those parked outside the interpreter
// lock included, and of the fiber each is running.
struct ThreadVm : RunningState {
    // The exit that the last kx_protect stopped, kept whole so that kx_jump_tag can rethrow it.
    // Null when none is pending; setting $! to nil drops it.
    std::exception_ptr saved_jump;
    std::vector<VALUE> catch_tags;  // identities only; the tags live in catch frames' locals
    // Slot 0 is read and written without a size check, so the constructor must fill it before the
    // state is used.
    RootedValues roots;             // roots.v[0]: $! (errinfo)
    const ThreadVm *running = nullptr;  // a thread's: the fiber state it runs, if not its own
    // True for a thread's own state, which joins thread_vms. False for a fiber's, which the
    // collector reaches through a thread's running pointer or through vm_state_mark.
    bool listed;
    // Links of the thread_vms list, changed only with thread_vms_lock held.
    ThreadVm *prev = nullptr, *next = nullptr;
    explicit ThreadVm(bool listed);
    ~ThreadVm();
    ThreadVm(const ThreadVm &) = delete;
    ThreadVm &operator=(const ThreadVm &) = delete;
};
}  // namespace kx

namespace {

using namespace kx;

// Threads come and go while another thread collects.
std::mutex &thread_vms_lock = *new std::mutex;
// Head of a doubly linked list of the threads' own states; the head's prev is null.
ThreadVm *thread_vms = nullptr;

}  // namespace

// Slot 0 of roots is filled before the state is listed. A fiber's state stops there and takes no
// lock.
kx::ThreadVm::ThreadVm(bool listed) : listed(listed) {
    roots.v.push_back(Qnil);
    if (!listed) return;
    std::lock_guard<std::mutex> g(thread_vms_lock);
    next = thread_vms;
    if (thread_vms) thread_vms->prev = this;
    thread_vms = this;
}

// Unlinks the listed states whose address lies in [low, high) without destroying them. It goes by
// address alone, so it suits memory whose threads will not run their own destructors.
void kx::vm_forget_memory(const void *low, const void *high) {
    std::lock_guard<std::mutex> g(thread_vms_lock);
    // p points at the link that leads to t, the head pointer or some state's next, so removing the
    // first state needs no case of its own. After a removal *p already names the following state,
    // hence the continue without an advance.
    for (ThreadVm **p = &thread_vms; *p;) {
        ThreadVm *t = *p;
        if (static_cast<const void *>(t) >= low && static_cast<const void *>(t) < high) {
            *p = t->next;
            if (t->next) t->next->prev = t->prev;
            continue;
        }
        p = &t->next;
    }
}

// A fiber's state was never linked, so it leaves the list alone. For a listed one, a null prev
// means it is the head, and thread_vms must move on to next.
kx::ThreadVm::~ThreadVm() {
    if (!listed) return;
    std::lock_guard<std::mutex> g(thread_vms_lock);
    if (prev) prev->next = next;
    else thread_vms = next;
    if (next) next->prev = prev;
}

namespace {

// A null block is allowed, as most callers pass whatever the frame holds.
void mark_block(const Block *blk) {
    if (!blk) return;
    kx_gc_mark(blk->data);
    kx_gc_mark(blk->self);
    kx_gc_mark(blk->proc);
}

// A thread's frames: receivers, arguments wherever they live, and blocks.
void mark_frames(const ThreadVm &t) {
    // Goes from the innermost frame outwards until prev is null.
    for (const Frame *f = t.frame; f; f = f->prev) {
        kx_gc_mark(f->self);
        kx_gc_mark(f->owner);
        kx_gc_mark(f->found_in);
        // The frame merely points at the caller's argument array, so the values are marked from
        // here and not through an owner.
        for (int i = 0; i < f->argc; ++i) kx_gc_mark(f->argv[i]);
        mark_block(f->block);
        kx_gc_mark(f->own_backref);
        // Keeps a method's body alive while it runs, even if the method is redefined or removed
        // meanwhile.
        kx_gc_mark(f->entry_body);
    }
    // The block being run need not be one that a frame on the chain holds, so it is marked on its
    // own.
    mark_block(t.running_block);
}

// The thread's own state, and the one of the fiber it runs.
ThreadVm &own_vm() {
    // Built on each thread's first use, which lists it; the destructor unlists it when the thread
    // ends.
    thread_local ThreadVm state(true);
    return state;
}

// The downcast holds because running_state_first and vm_state_switch store nothing but ThreadVm
// objects in running_state.
ThreadVm &vm() { return static_cast<ThreadVm &>(running()); }

// Set by init_vm. Until then they are 0, and dispatch could not tell a call of method_missing from
// other calls.
ID id_method_missing, id_respond_to, id_initialize, id_call, id_inspect;

using F_1 = VALUE (*)(int, const VALUE *, VALUE);
using F0 = VALUE (*)(VALUE);
using F1 = VALUE (*)(VALUE, VALUE);
using F2 = VALUE (*)(VALUE, VALUE, VALUE);
using F3 = VALUE (*)(VALUE, VALUE, VALUE, VALUE);
using F4 = VALUE (*)(VALUE, VALUE, VALUE, VALUE, VALUE);
using F5 = VALUE (*)(VALUE, VALUE, VALUE, VALUE, VALUE, VALUE);
using F6 = VALUE (*)(VALUE, VALUE, VALUE, VALUE, VALUE, VALUE, VALUE);
using F7 = VALUE (*)(VALUE, VALUE, VALUE, VALUE, VALUE, VALUE, VALUE, VALUE);

// Casts through void (*)(void), the function type compilers accept as a neutral step between
// unrelated signatures. The type F must be the one the function was really defined with, or the
// call is undefined.
template <typename F>
F as(kx_method_func_t f) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)(void)>(f));
}

// Arity -1 hands over the count, the array and then the receiver. A fixed arity passes the
// receiver first and the arguments one by one, after checking the count: arity 2 called with 3
// arguments raises "wrong number of arguments (3 for 2)".
VALUE call_cfunc(const MethodEntry *me, VALUE recv, int argc, const VALUE *argv) {
    kx_method_func_t f = me->func;
    if (me->arity == -1) return as<F_1>(f)(argc, argv, recv);
    if (argc != me->arity) kx_error_arity(argc, me->arity, me->arity);
    const VALUE *a = argv;
    switch (me->arity) {
    case 0: return as<F0>(f)(recv);
    case 1: return as<F1>(f)(recv, a[0]);
    case 2: return as<F2>(f)(recv, a[0], a[1]);
    case 3: return as<F3>(f)(recv, a[0], a[1], a[2]);
    case 4: return as<F4>(f)(recv, a[0], a[1], a[2], a[3]);
    case 5: return as<F5>(f)(recv, a[0], a[1], a[2], a[3], a[4]);
    case 6: return as<F6>(f)(recv, a[0], a[1], a[2], a[3], a[4], a[5]);
    case 7: return as<F7>(f)(recv, a[0], a[1], a[2], a[3], a[4], a[5], a[6]);
    }
    // Reached for an arity of 8 or more whose count matched. An arity of -2 does not get here,
    // since no argc equals it and the check above raises first.
    kx_bug("method arity %d out of range", me->arity);
}

// The object description of NoMethodError and NameError texts: its
// inspect when short, then ":Class" unless the text already reads "#<...>".
// An object without inspect (a BasicObject) reads "#<Class:0x...>": asking
// it would fail the same way again.
VALUE describe_receiver(VALUE obj) {
    VALUE klass = kx_class_of(obj);
    // Looks inspect up before calling it, so a missing inspect does not lead into another
    // NoMethodError while this one is being built.
    if (!klass || !method_lookup(klass, id_inspect)) return kx_any_to_s(obj);
    VALUE d = kx_inspect(obj);
    // A text of length 65 is kept and one of 66 is replaced by the plain form.
    if (KSTRING_LEN(d) > 65) d = kx_any_to_s(obj);
    if (KSTRING_LEN(d) > 0 && KSTRING_PTR(d)[0] == '#') return d;
    const char *cname = kx_obj_classname(obj);
    // For example, an object of class Foo whose inspect is "[1]" reads "[1]:Foo".
    return kx_sprintf("%li:%s", d, cname ? cname : "");
}

}  // namespace

namespace kx {
// fmt must take two objects, the method name and the receiver's description, in that order. The
// exception is made with the message alone, and its name and arguments are stored afterwards; the
// other order would not work, because initialize sets both to nil when they are not passed.
[[noreturn]] void raise_method_missing(VALUE recv, ID mid, int argc, const VALUE *argv, const char *fmt,
                                       VALUE klass) {
    VALUE msg = kx_sprintf(fmt, kx_id2str(mid), describe_receiver(recv));  // the whole name, NULs too
    VALUE exc = kx_exc_new3(klass, msg);
    kx_ivar_set(exc, kx_intern("@name"), ID2SYM(mid));
    if (klass == kx_eNoMethodError) kx_ivar_set(exc, kx_intern("@args"), kx_ary_new4(argc, argv));
    kx_exc_raise(exc);
}

// Raises the plain error at once, without giving the receiver's method_missing a chance.
void raise_no_method(VALUE recv, ID mid, int argc, const VALUE *argv) {
    raise_method_missing(recv, mid, argc, argv, "undefined method `%li' for %li", kx_eNoMethodError);
}
}  // namespace kx

namespace {

// Turns a failed call foo(1) into method_missing(:foo, 1) with the same block. Function scope lets
// a private method_missing answer. If that is not found either, call_found raises, which ends the
// recursion.
VALUE method_missing(VALUE recv, ID mid, int argc, const VALUE *argv, const Block *blk) {
    CallValues args;
    args.push_back(ID2SYM(mid));
    args.append(argv, (size_t)argc);
    return call_method(recv, id_method_missing, args.size(), args.data(), blk, CallScope::Function);
}

}  // namespace

namespace kx {

// The state the thread runs: a fiber's, or the thread's own once first used.
constinit KX_TLS_FAST thread_local RunningState *running_state = nullptr;

// Points the thread at its own state and returns it, for a thread that has not yet run any fiber.
RunningState *running_state_first() { return running_state = &own_vm(); }

// The new state is not on the thread list. While no thread runs it, its owner must have it marked
// through vm_state_mark, or the values in its frames may be collected.
ThreadVm *vm_state_new() { return new ThreadVm(false); }
void vm_state_delete(ThreadVm *state) { delete state; }

// Makes state the running one, or goes back to the thread's own when state is null. Returns the
// state that ran before, which is the thread's own state and not null if no fiber was running.
ThreadVm *vm_state_switch(ThreadVm *state) {
    ThreadVm *previous = &vm();
    running_state = state ? state : &own_vm();
    // Tells the collector which fiber state to mark besides the thread's own; null means there is
    // none.
    own_vm().running = state;
    return previous;
}

// For a fiber that is not running: marks its frames and its running block.
void vm_state_mark(const ThreadVm *state) { mark_frames(*state); }

void mark_vm_roots() {
    mark_globals();
    {
        // Held for the whole walk, so a thread that starts or ends waits until its neighbours are
        // marked. The mutex is not recursive, so marking must not itself create or end a listed
        // state.
        std::lock_guard<std::mutex> g(thread_vms_lock);
        for (const ThreadVm *t = thread_vms; t; t = t->next) {
            mark_frames(*t);
            if (t->running) mark_frames(*t->running);
        }
    }
}

namespace {
// The body of invoke_method, once the frame is pushed.
VALUE run_method_entry(VALUE recv, const MethodEntry *me, int argc, const VALUE *argv, const Block *blk) {
    // Picks the way to run the entry by its kind. Accessors check their own argument count, as no
    // native function does it for them.
    switch (me->kind) {
    case MethodKind::CFunc:
        return call_cfunc(me, recv, argc, argv);
    case MethodKind::AttrReader:
        if (argc != 0) kx_error_arity(argc, 0, 0);
        return kx_ivar_get(recv, me->attr_id);
    case MethodKind::AttrWriter:
        if (argc != 1) kx_error_arity(argc, 1, 1);
        return kx_ivar_set(recv, me->attr_id, argv[0]);
    case MethodKind::ProcBody: {
        const Block *body = proc_block(me->body);
        // The caller's block goes to the body as a proc in the block argument, nil when there is
        // none. The body itself is run as a block.
        VALUE blockarg = blk ? block_to_proc(blk) : Qnil;
        return yield_block(body, argc, argv, blockarg);
    }
    case MethodKind::Undefined:
        break;
    }
    // An Undefined entry has nothing to run, so it must be weeded out before the call.
    kx_bug("invoking an undefined method entry");
}
}  // namespace

// Pushes a frame for the call and runs the entry. It checks no visibility, so callers such as
// call_found do that first, while kx_call_super goes without. The interrupt and stack checks come
// before the push, so an error raised there shows the caller as the innermost frame.
VALUE invoke_method(VALUE recv, ID mid, const MethodEntry *me, VALUE found_in, int argc,
                    const VALUE *argv, const Block *blk) {
    check_interrupts();  // a safe point: another thread may ask for the lock
    stack_check();
    Frame f;
    f.self = recv;
    // If an entry whose original_id is a is called as b, mid is a and callee is b. Backtraces and
    // super go by a, while kx_frame_callee answers b.
    f.mid = me->original_id;
    f.callee = mid;
    f.owner = me->owner;
    f.found_in = found_in;
    f.block = blk;
    f.argc = argc;
    f.argv = argv;
    if (me->kind == MethodKind::ProcBody) f.method_body = proc_block(me->body);
    f.entry_body = me->body;
    FrameScope scope(f);
    // Translated here, where the method's frame names it in the backtrace.
    return with_host_exits([&] { return run_method_entry(recv, me, argc, argv, blk); });
}

namespace {
// The rest of a call once lookup has answered: method_missing, the
// visibility check, the run.
VALUE call_found(VALUE recv, ID mid, const MethodEntry *me, VALUE found_in, int argc, const VALUE *argv,
                 const Block *blk, CallScope scope) {
    if (!me) {
        // method_missing itself was not found. Its first argument is the name first asked for:
        // with argv [:foo, 1] the error names foo and carries the arguments [1]. With no leading
        // symbol it names method_missing.
        if (mid == id_method_missing) {
            ID name = argc > 0 && SYMBOL_P(argv[0]) ? SYM2ID(argv[0]) : mid;
            raise_method_missing(recv, name, argc > 0 ? argc - 1 : 0, argv + 1, "undefined method `%li' for %li",
                                 kx_eNoMethodError);
        }
        return method_missing(recv, mid, argc, argv, blk);
    }
    // Function scope skips this whole check, which is how native code calls private methods. A
    // refused call raises directly and does not go to method_missing.
    if (scope == CallScope::Public && me->visibility != KX_METHOD_PUBLIC) {
        if (me->visibility == KX_METHOD_PRIVATE)
            raise_method_missing(recv, mid, argc, argv, "private method `%li' called for %li", kx_eNoMethodError);
        // The method's own frame is not pushed yet, so the current frame is the caller's. Its self
        // must be a kind of the class that owns the protected method; outside any frame self
        // counts as nil.
        Frame *f = current_frame();
        VALUE self = f ? f->self : Qnil;
        if (!KTEST(kx_obj_is_kind_of(self, kx_class_real(me->owner))))
            raise_method_missing(recv, mid, argc, argv, "protected method `%li' called for %li", kx_eNoMethodError);
    }
    return invoke_method(recv, mid, me, found_in, argc, argv, blk);
}
}  // namespace

// kx_class_of without a call for the common case, an object in the heap.
inline VALUE class_of(VALUE obj) { return SPECIAL_CONST_P(obj) ? kx_class_of(obj) : KBASIC(obj)->klass; }

// Looks the method up anew at each call. A receiver without a class is treated like one without
// the method.
VALUE call_method(VALUE recv, ID mid, int argc, const VALUE *argv, const Block *blk, CallScope scope) {
    VALUE klass = class_of(recv);
    VALUE found_in = Qnil;
    const MethodEntry *me = klass ? method_lookup(klass, mid, &found_in) : nullptr;
    return call_found(recv, mid, me, found_in, argc, argv, blk, scope);
}

// As call_method, but keeps the last lookup in cache. The test covers the class and the method
// state, not mid, so one cache must serve one method name; sharing it between names would run the
// wrong method.
VALUE call_method_cached(CallCache &cache, VALUE recv, ID mid, int argc, const VALUE *argv, const Block *blk,
                         CallScope scope) {
    VALUE klass = class_of(recv);
    if (__builtin_expect(cache.klass != klass || cache.state != method_state_serial, 0)) {
        VALUE found_in = Qnil;
        const MethodEntry *me = klass ? method_lookup(klass, mid, &found_in) : nullptr;
        // A miss is stored too, with a null me, so repeated calls that end in method_missing also
        // skip the lookup.
        cache = {klass, method_state_serial, me, found_in};
    }
    return call_found(recv, mid, cache.me, cache.found_in, argc, argv, blk, scope);
}

// Yields to the current frame's block with another self, which is also its one argument. The
// change is made to a copy, so the original block keeps its self, and proc is cleared because an
// existing proc object stands for the original.
VALUE yield_under(VALUE self) {
    Frame *f = current_frame();
    if (!f || !f->block) kx_raise(kx_eLocalJumpError, "no block given");
    Block blk = *f->block;
    blk.self = self;
    blk.proc = Qnil;
    return yield_block(&blk, 1, &self);
}

// Runs a block and returns its value, or the value of a NextException that ends it. running_block
// names the block meanwhile, which kx_iter_break_value relies on, so it is put back on each way
// out: return, next and any other exception.
VALUE yield_block(const Block *blk, int argc, const VALUE *argv, VALUE blockarg) {
    check_interrupts();  // a safe point, as at method calls
    stack_check();
    ThreadVm &t = vm();
    const Block *saved = t.running_block;
    t.running_block = blk;
    VALUE result;
    try {
        if (blk->home) {
            // The block sees the frame it was made in, with that frame's self and block. A copy is
            // pushed, so the home frame keeps its own place in the chain.
            Frame f = *blk->home;
            FrameScope scope(f);
            result = blk->fn(argc > 0 ? argv[0] : Qnil, blk->data, argc, argv, blockarg);
        } else {
            result = blk->fn(argc > 0 ? argv[0] : Qnil, blk->data, argc, argv, blockarg);
        }
    } catch (NextException &e) {
        result = e.value();
    } catch (...) {
        t.running_block = saved;
        throw;
    }
    t.running_block = saved;
    return result;
}

}  // namespace kx

extern "C" {

// Function scope: private and protected methods can be called too.
VALUE kx_funcall2(VALUE recv, ID mid, int argc, const VALUE *argv) {
    return call_method(recv, mid, argc, argv, nullptr, CallScope::Function);
}

// Variadic arguments are gathered on the stack, where the collector sees them.
constexpr int kMaxVarargs = 16;

// Reads exactly n arguments as VALUE, so each must be passed with that width; a plain int would be
// misread. A count of 17 or a negative one stops the process before the array is touched.
static void gather_varargs(VALUE *args, int n, va_list ap) {
    if (n < 0 || n > kMaxVarargs) kx_bug("%d variadic VALUEs, more than %d", n, kMaxVarargs);
    for (int i = 0; i < n; ++i) args[i] = va_arg(ap, VALUE);
}

VALUE kx_funcall(VALUE recv, ID mid, int argc, ...) {
    VALUE args[kMaxVarargs];
    va_list ap;
    va_start(ap, argc);
    gather_varargs(args, argc, ap);
    va_end(ap);
    return call_method(recv, mid, argc, args, nullptr, CallScope::Function);
}

// Public scope: a private method raises NoMethodError, and a protected one does too unless the
// current self is of a fitting class.
VALUE kx_funcall3(VALUE recv, ID mid, int argc, const VALUE *argv) {
    return call_method(recv, mid, argc, argv, nullptr, CallScope::Public);
}

VALUE kx_public_send(VALUE recv, ID mid, int argc, const VALUE *argv) { return kx_funcall3(recv, mid, argc, argv); }

// Hands on the block that the running native method was given, or none when there is no frame.
VALUE kx_funcall_passing_block(VALUE recv, ID mid, int argc, const VALUE *argv) {
    Frame *f = current_frame();
    return call_method(recv, mid, argc, argv, f ? f->block : nullptr, CallScope::Public);
}

// Returns Qundef, which is not a script value, when recv does not take the call; a method that
// returns nil can thus be told from one that is absent.
VALUE kx_check_funcall(VALUE recv, ID mid, int argc, const VALUE *argv) {
    VALUE klass = kx_class_of(recv);
    VALUE found_in;
    if (!klass || !method_lookup(klass, mid, &found_in)) {
        // Kernel's own native respond_to? is not asked, as the lookup has just failed. Any other
        // one may promise names that method_missing handles.
        const MethodEntry *rt = klass ? method_lookup(klass, id_respond_to, nullptr) : nullptr;
        // A script respond_to? that answers true lets method_missing take the call.
        if (!rt || rt->kind != MethodKind::CFunc || rt->owner != kx_mKernel) {
            if (!KTEST(kx_funcall(recv, id_respond_to, 2, ID2SYM(mid), Qtrue))) return Qundef;
        } else {
            return Qundef;
        }
    }
    // Where respond_to? answered true for a method that was not found, this call fails its lookup
    // again and so reaches method_missing.
    return call_method(recv, mid, argc, argv, nullptr, CallScope::Function);
}

// Searches on from the superclass of found_in, where the running method was found, for the same
// mid, self and block. Starting from the receiver's class would find the running method again. A
// miss raises at once, without method_missing.
VALUE kx_call_super(int argc, const VALUE *argv) {
    Frame *f = current_frame();
    if (!f || !f->mid) kx_raise(kx_eRuntimeError, "super called outside of method");
    VALUE start = KCLASS_SUPER(f->found_in);
    VALUE found_in = Qnil;
    const MethodEntry *me = start ? method_lookup(start, f->mid, &found_in) : nullptr;
    if (!me) {
        raise_method_missing(f->self, f->mid, argc, argv, "super: no superclass method `%li' for %li",
                             kx_eNoMethodError);
    }
    return invoke_method(f->self, f->mid, me, found_in, argc, argv, f->block);
}

// args must already be an array; nothing is converted here.
VALUE kx_apply(VALUE recv, ID mid, VALUE args) {
    return kx_funcall2(recv, mid, (int)KARRAY_LEN(args), KARRAY_PTR(args));
}

ID kx_frame_this_func(void) {
    Frame *f = current_frame();
    return f ? f->mid : 0;
}
ID kx_frame_callee(void) {
    Frame *f = current_frame();
    return f ? f->callee : 0;
}
VALUE kx_frame_self(void) {
    Frame *f = current_frame();
    return f ? f->self : Qnil;
}

// Tells whether the native method now running was called with a block, since the current frame is
// its own.
int kx_block_given_p(void) {
    Frame *f = current_frame();
    return f && f->block != nullptr;
}

void kx_need_block(void) {
    if (!kx_block_given_p()) kx_raise(kx_eLocalJumpError, "no block given");
}

VALUE kx_yield_values2(int argc, const VALUE *argv) {
    Frame *f = current_frame();
    if (!f || !f->block) kx_raise(kx_eLocalJumpError, "no block given (yield)");
    return yield_block(f->block, argc, argv);
}

// Qundef stands for no argument at all, whereas nil is passed on as one argument.
VALUE kx_yield(VALUE val) {
    if (val == Qundef) return kx_yield_values2(0, nullptr);
    return kx_yield_values2(1, &val);
}

VALUE kx_yield_values(int n, ...) {
    VALUE args[kMaxVarargs];
    va_list ap;
    va_start(ap, n);
    gather_varargs(args, n, ap);
    va_end(ap);
    return kx_yield_values2(n, args);
}

// Spreads the array: [1, 2] gives the block two arguments, where kx_yield would give it one array.
VALUE kx_yield_splat(VALUE ary) {
    VALUE a = kx_ary_to_ary(ary);
    return kx_yield_values2((int)KARRAY_LEN(a), KARRAY_PTR(a));
}

// Calls a method with fn as its block, or with the current frame's block when fn is null. The
// Block lives on this stack frame, so it is valid just until the call returns, and its address
// serves as the identity that a break aims at.
VALUE kx_block_call(VALUE obj, ID mid, int argc, const VALUE *argv, kx_block_call_func_t fn, VALUE data) {
    if (!fn) {
        Frame *f = current_frame();
        return call_method(obj, mid, argc, argv, f ? f->block : nullptr, CallScope::Function);
    }
    Block blk;
    blk.fn = fn;
    blk.data = data;
    blk.self = kx_frame_self();
    blk.home = current_frame();
    blk.break_target = &blk;
    try {
        return call_method(obj, mid, argc, argv, &blk, CallScope::Function);
    } catch (BreakException &e) {
        // A break aimed at another block goes on to the call that owns it.
        if (e.target != &blk) throw;
        return e.value();
    }
}

VALUE kx_iterate(VALUE (*it_proc)(VALUE), VALUE data1, kx_block_call_func_t bl_proc, VALUE data2) {
    Block blk;
    blk.fn = bl_proc;
    blk.data = data2;
    blk.self = kx_frame_self();
    blk.home = current_frame();
    blk.break_target = &blk;
    // it_proc is a plain function, without a frame of its own. A copy of the current frame that
    // holds the new block is pushed, so that kx_yield or kx_each inside it_proc finds that block.
    // Outside any frame a default one is used.
    Frame f;
    Frame *cur = current_frame();
    if (cur) f = *cur;
    f.block = &blk;
    try {
        FrameScope scope(f);
        return it_proc(data1);
    } catch (BreakException &e) {
        if (e.target != &blk) throw;
        return e.value();
    }
}

// Used inside kx_iterate's it_proc, this runs obj's each with the block given to kx_iterate.
VALUE kx_each(VALUE obj) { return kx_funcall_passing_block(obj, kx_intern("each"), 0, nullptr); }

void kx_iter_break(void) { kx_iter_break_value(Qnil); }

// Ends the call that owns the running block and makes it return val. A block without a
// break_target is its own target.
void kx_iter_break_value(VALUE val) {
    const Block *blk = running_block();
    if (!blk) kx_raise(kx_eLocalJumpError, "break from proc-closure");
    throw BreakException(blk->break_target ? blk->break_target : blk, val);
}

// Protection.

VALUE kx_protect(VALUE (*func)(VALUE), VALUE arg, int *state) {
    ThreadVm &t = vm();
    Frame *frame = t.frame;
    const Block *running = t.running_block;
    int st = 0;
    VALUE result = Qnil;
    std::exception_ptr jump;
    try {
        result = func(arg);
    } catch (...) {
        jump = std::current_exception();
    }
    if (jump) {
        const HostExit &e = translate_exit(jump);
        st = e.state();
        // Just a raise sets $!; a break or a throw leaves it as it was.
        if (st == KX_TAG_RAISE) t.roots.v[0] = e.exception();
        t.saved_jump = jump;
    }
    t.frame = frame;
    t.running_block = running;
    // state may be null for a caller that does not care how func ended.
    if (state) *state = st;
    return result;
}

// Resumes the exit kept by kx_protect, whatever number is passed. Without one, a raise state
// re-raises $!, and anything else becomes a RuntimeError.
void kx_jump_tag(int state) {
    ThreadVm &t = vm();
    if (t.saved_jump) {
        std::exception_ptr p = t.saved_jump;
        // Cleared before the rethrow, so that one saved exit is resumed once; p keeps it alive
        // until then.
        t.saved_jump = nullptr;
        std::rethrow_exception(p);
    }
    if (state == KX_TAG_RAISE && !NIL_P(t.roots.v[0])) kx_exc_raise(t.roots.v[0]);
    kx_raise(kx_eRuntimeError, "unknown jump (state %d)", state);
}

VALUE kx_errinfo(void) { return vm().roots.v[0]; }
void kx_set_errinfo(VALUE err) {
    vm().roots.v[0] = err;
    // Clearing $! means the error has been dealt with, so a later kx_jump_tag must not bring it
    // back.
    if (NIL_P(err)) vm().saved_jump = nullptr;
}

// The class list ends with a 0 of VALUE width, as kx_rescue passes it; without it the loop would
// read past the arguments.
static bool exception_matches(VALUE exc, va_list classes) {
    for (VALUE klass = va_arg(classes, VALUE); klass; klass = va_arg(classes, VALUE))
        if (KTEST(kx_obj_is_kind_of(exc, klass))) return true;
    return false;
}

// Runs body and, if it raises one of the listed classes, returns what rescue gives, or nil when
// rescue is null. Breaks and throws are not RaiseExceptions and pass through.
VALUE kx_rescue2(VALUE (*body)(VALUE), VALUE data1, VALUE (*rescue)(VALUE, VALUE), VALUE data2, ...) {
    ThreadVm &t = vm();
    Frame *frame = t.frame;
    const Block *running = t.running_block;
    VALUE exc;
    try {
        return with_host_exits([&] { return body(data1); });
    } catch (RaiseException &e) {
        exc = e.exc();
        va_list ap;
        va_start(ap, data2);
        bool match = exception_matches(exc, ap);
        va_end(ap);
        if (!match) throw;
    }
    t.frame = frame;
    t.running_block = running;
    VALUE saved = t.roots.v[0];
    // rescue sees the exception as $!; once it returns, the former value comes back.
    t.roots.v[0] = exc;
    VALUE result = rescue ? rescue(data2, exc) : Qnil;
    t.roots.v[0] = saved;
    return result;
}

VALUE kx_rescue(VALUE (*body)(VALUE), VALUE data1, VALUE (*rescue)(VALUE, VALUE), VALUE data2) {
    // Stands for a plain rescue: exceptions outside StandardError, such as SystemExit, pass
    // through.
    return kx_rescue2(body, data1, rescue, data2, kx_eStandardError, (VALUE)0);
}

// Runs ensure once, whether body returns or exits, and drops its value. On an exit the frame and
// running block are put back first, so ensure runs in the caller's setting, and then the exit goes
// on. An exit out of ensure itself takes its place.
VALUE kx_ensure(VALUE (*body)(VALUE), VALUE data1, VALUE (*ensure)(VALUE), VALUE data2) {
    ThreadVm &t = vm();
    Frame *frame = t.frame;
    const Block *running = t.running_block;
    VALUE result;
    try {
        result = body(data1);
    } catch (...) {
        t.frame = frame;
        t.running_block = running;
        ensure(data2);
        throw;
    }
    ensure(data2);
    return result;
}

VALUE kx_catch_obj(VALUE tag, kx_block_call_func_t func, VALUE data) {
    ThreadVm &t = vm();
    Frame *frame = t.frame;
    const Block *running = t.running_block;
    t.catch_tags.push_back(tag);
    // With two tags already open depth is 3, and each way out cuts the list back to 2, which drops
    // this tag and anything left above it.
    size_t depth = t.catch_tags.size();
    try {
        VALUE result = func(tag, data, 1, &tag, Qnil);
        t.catch_tags.resize(depth - 1);
        return result;
    } catch (ThrowException &e) {
        t.catch_tags.resize(depth - 1);
        // Tags match by identity. Another tag's throw goes on to an outer catch, as does a
        // continuation's, which uses the same exception type.
        if (e.tag() != tag) throw;
        t.frame = frame;
        t.running_block = running;
        return e.value();
    } catch (...) {
        t.catch_tags.resize(depth - 1);
        throw;
    }
}

VALUE kx_catch(const char *tag, kx_block_call_func_t func, VALUE data) {
    // Equal names intern to the same symbol, so kx_throw with the same text finds this catch.
    return kx_catch_obj(ID2SYM(kx_intern(tag)), func, data);
}

// Checks for an open catch before throwing, so a stray throw is an ArgumentError raised on the
// spot instead of an exception that unwinds everything. The tags belong to the running fiber, so a
// catch opened in another one does not count.
void kx_throw_obj(VALUE tag, VALUE val) {
    auto &tags = vm().catch_tags;
    bool caught = false;
    for (VALUE t : tags) caught = caught || t == tag;
    if (!caught) kx_raise(kx_eArgError, "uncaught throw %+li", tag);
    throw ThrowException(tag, val);
}

void kx_throw(const char *tag, VALUE val) { kx_throw_obj(ID2SYM(kx_intern(tag)), val); }

}  // extern "C"

namespace kx {

// Must run before the first method call, since call_found and describe_receiver compare or look up
// these names.
void init_vm() {
    id_method_missing = kx_intern("method_missing");
    id_respond_to = kx_intern("respond_to?");
    id_initialize = kx_intern("initialize");
    id_call = kx_intern("call");
    id_inspect = kx_intern("inspect");
}

}  // namespace kx

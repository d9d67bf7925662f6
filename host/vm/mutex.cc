// Mutex and ConditionVariable.  Both live under the interpreter lock, so
// their state needs no lock of its own: a waiter sleeps on a wait list and
// checks again once woken.
#include <chrono>
#include <cmath>

#include "vm/vm_internal.h"

namespace kx {
namespace {

// Implements locks and condition variables as typed data objects, each with a wait list of
// sleeping threads. A lock is free when its owner is nil; locking waits until then and takes it,
// and unlocking clears the owner and wakes one waiter. A woken thread is not handed the lock but
// has to compete for it again. Waiting on a condition variable goes through the mutex's own sleep
// method, which gives the lock up and takes it back before returning.
struct MutexRec {
    VALUE owner = Qnil;  // the thread that holds it
    WaitList waiters;
};

void mutex_mark(void *p) {
    auto *m = static_cast<MutexRec *>(p);
    // Keeps the owning thread's object alive for as long as the mutex names it.
    kx_gc_mark(m->owner);
    m->waiters.mark();
}
void mutex_free(void *p) { delete static_cast<MutexRec *>(p); }
size_t mutex_size(const void *) { return sizeof(MutexRec); }
const kx_data_type_t mutex_type = {"mutex", {mutex_mark, mutex_free, mutex_size, {}}, nullptr, nullptr};

VALUE mutex_alloc(VALUE klass) {
    VALUE obj = kx_data_typed_object_alloc(klass, nullptr, &mutex_type);
    KTYPEDDATA(obj)->data = new MutexRec;
    return obj;
}

MutexRec *mutex_rec(VALUE self) { return static_cast<MutexRec *>(kx_check_typeddata(self, &mutex_type)); }

// Makes no check of its own: the caller must have seen a nil owner, with nothing in between that
// could let another thread run.
void take(MutexRec *m, VALUE self, VALUE me) {
    thread_hold_mutex(self);
    m->owner = me;
}

// Never waits, and returns false even when the calling thread is itself the owner.
VALUE mutex_try_lock(VALUE self) {
    MutexRec *m = mutex_rec(self);
    if (!NIL_P(m->owner)) return Qfalse;
    take(m, self, kx_thread_current());
    return Qtrue;
}

// Clears the owner before waking, so the woken thread finds the mutex free unless another thread
// has taken it meanwhile.
void release(MutexRec *m) {
    m->owner = Qnil;
    m->waiters.wake_one();
}

VALUE mutex_unlock(VALUE self) {
    MutexRec *m = mutex_rec(self);
    if (NIL_P(m->owner)) kx_raise(kx_eThreadError, "Attempt to unlock a mutex which is not locked");
    if (m->owner != kx_thread_current())
        kx_raise(kx_eThreadError, "Attempt to unlock a mutex which is locked by another thread");
    // Undoes the thread_hold_mutex made in take, so the thread no longer counts this mutex among
    // those it holds.
    thread_drop_mutex(self);
    release(m);
    return self;
}

VALUE mutex_locked_p(VALUE self) { return NIL_P(mutex_rec(self)->owner) ? Qfalse : Qtrue; }
VALUE mutex_owned_p(VALUE self) { return mutex_rec(self)->owner == kx_thread_current() ? Qtrue : Qfalse; }

// Locks, waiting for the owner to let go.
void lock_waiting(MutexRec *m, VALUE self, VALUE me) {
    while (!NIL_P(m->owner)) m->waiters.wait(-1);
    // Reached only with a nil owner. The wait sits in a loop because a running thread can take the
    // mutex between the wake-up and the moment the woken thread runs.
    take(m, self, me);
}

VALUE mutex_lock(VALUE self) {
    MutexRec *m = mutex_rec(self);
    VALUE me = kx_thread_current();
    // Without this check the thread would wait for itself in lock_waiting and never wake.
    if (m->owner == me) kx_raise(kx_eThreadError, "deadlock; recursive locking");
    lock_waiting(m, self, me);
    return self;
}

VALUE mutex_synchronize(VALUE self) {
    if (!kx_block_given_p()) kx_raise(kx_eThreadError, "must be called with a block");
    mutex_lock(self);
    VALUE v;
    try {
        v = kx_yield(Qundef);
    } catch (...) {
        // Catching everything also covers a break or other non-local exit that travels as a C++
        // exception. The block must leave the mutex held by this thread, or mutex_unlock raises.
        mutex_unlock(self);
        throw;
    }
    mutex_unlock(self);
    return v;
}

// Unlocks, sleeps until woken or the timeout (nil: none), locks again,
// even when the sleep ends by an exception.  The whole seconds slept.
VALUE mutex_sleep(int argc, const VALUE *argv, VALUE self) {
    VALUE timeout;
    kx_scan_args(argc, argv, "01", &timeout);
    double secs = NIL_P(timeout) ? -1 : NUM2DBL(timeout);
    // Written as !(secs >= 0) so that NaN is refused too. The test comes before the unlock, so a
    // bad argument leaves the mutex held.
    if (!NIL_P(timeout) && !(secs >= 0)) kx_raise(kx_eArgError, "time interval must not be negative");
    // Raises unless the calling thread owns the mutex, so sleep can be used only while holding it.
    mutex_unlock(self);
    MutexRec *m = mutex_rec(self);
    VALUE me = kx_thread_current();
    auto start = std::chrono::steady_clock::now();
    try {
        thread_sleep_until_woken(secs);
    } catch (...) {
        // Callers such as synchronize unlock on their way out, so the mutex must be held again
        // before the exception goes on.
        lock_waiting(m, self, me);
        throw;
    }
    lock_waiting(m, self, me);
    // Measured after the mutex is retaken, so the wait for it counts: 1.2 s asleep plus 0.4 s
    // waiting is 1.6, which rounds to 2. The steady clock is not moved by changes to the system
    // time.
    double slept = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return LONG2NUM(std::lround(slept));
}

// ---- ConditionVariable ------------------------------------------------------------

struct CondRec {
    WaitList waiters;
};

void cond_mark(void *p) { static_cast<CondRec *>(p)->waiters.mark(); }
void cond_free(void *p) { delete static_cast<CondRec *>(p); }
size_t cond_size(const void *) { return sizeof(CondRec); }
const kx_data_type_t cond_type = {"condition_variable", {cond_mark, cond_free, cond_size, {}}, nullptr, nullptr};

VALUE cond_alloc(VALUE klass) {
    VALUE obj = kx_data_typed_object_alloc(klass, nullptr, &cond_type);
    KTYPEDDATA(obj)->data = new CondRec;
    return obj;
}

CondRec *cond_rec(VALUE self) { return static_cast<CondRec *>(kx_check_typeddata(self, &cond_type)); }

// wait(mutex, timeout = nil): the mutex's own sleep releases and retakes it.
VALUE cond_wait(int argc, const VALUE *argv, VALUE self) {
    VALUE mutex, timeout;
    kx_scan_args(argc, argv, "11", &mutex, &timeout);
    CondRec *c = cond_rec(self);
    VALUE me = kx_thread_current();
    // Listed before the mutex is given up, so a thread that takes the mutex next and signals will
    // find this one.
    c->waiters.add(me);
    struct Leave {
        CondRec *c;
        VALUE me;
        // Runs after a signal, a timeout or an exception alike, so a thread that has stopped
        // waiting does not stay listed and use up a later wake_one.
        ~Leave() { c->waiters.remove(me); }
    } leave{c, me};
    VALUE args[1] = {timeout};
    // sleep is called by name, so the mutex argument may be any object that has such a method. The
    // result does not tell a signal from a timeout, and callers should test their condition again.
    kx_funcall2(mutex, kx_intern("sleep"), NIL_P(timeout) ? 0 : 1, args);
    return self;
}

// Does not check that the caller holds the mutex.
VALUE cond_signal(VALUE self) {
    cond_rec(self)->waiters.wake_one();
    return self;
}

VALUE cond_broadcast(VALUE self) {
    cond_rec(self)->waiters.wake_all();
    return self;
}

}  // namespace

// Frees the mutex with no owner check and without thread_drop_mutex, so the thread's own record of
// held mutexes is left to the caller.
void mutex_abandon(VALUE mutex) { release(mutex_rec(mutex)); }

void init_mutex() {
    VALUE mutex = kx_define_class_under(kx_cThread, "Mutex", kx_cObject);
    // The same class object is reachable as Thread::Mutex and as plain Mutex.
    kx_define_const(kx_cObject, "Mutex", mutex);
    kx_define_alloc_func(mutex, mutex_alloc);
    static const kx_method_def mutex_methods[] = {
        {"lock", KX_METHOD_FUNC(mutex_lock), 0},
        {"try_lock", KX_METHOD_FUNC(mutex_try_lock), 0},
        {"unlock", KX_METHOD_FUNC(mutex_unlock), 0},
        {"locked?", KX_METHOD_FUNC(mutex_locked_p), 0},
        {"owned?", KX_METHOD_FUNC(mutex_owned_p), 0},
        {"synchronize", KX_METHOD_FUNC(mutex_synchronize), 0},
        {"sleep", KX_METHOD_FUNC(mutex_sleep), -1},
    };
    kx_define_methods(mutex, mutex_methods, std::size(mutex_methods));

    VALUE cond = kx_define_class_under(kx_cThread, "ConditionVariable", kx_cObject);
    kx_define_const(kx_cObject, "ConditionVariable", cond);
    kx_define_alloc_func(cond, cond_alloc);
    static const kx_method_def cond_methods[] = {
        {"wait", KX_METHOD_FUNC(cond_wait), -1},
        {"signal", KX_METHOD_FUNC(cond_signal), 0},
        {"broadcast", KX_METHOD_FUNC(cond_broadcast), 0},
    };
    kx_define_methods(cond, cond_methods, std::size(cond_methods));
}

}  // namespace kx

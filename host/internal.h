// Host-internal interfaces shared by the files of host/.  C++ only; modules
// never include this.  Everything here has hidden visibility.
#ifndef KESTRIN_HOST_INTERNAL_H
#define KESTRIN_HOST_INTERNAL_H

#include <cstdarg>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host_api.h"
#include "kestrin.h"
#include "kestrin/internal/host_api.h"

#define KX_HIDDEN __attribute__((visibility("hidden")))
// A thread_local of the host library reached at a fixed offset from the
// thread pointer, without a __tls_get_addr call: for trivially constructed
// values on the per-call paths.
#define KX_TLS_FAST __attribute__((tls_model("initial-exec")))

namespace kx KX_HIDDEN {

// ---- Non-local exits ------------------------------------------------------
// Every in-flight exception object registers the VALUEs it carries with the
// collector, since the C++ runtime keeps thrown objects in memory that the
// stack scan does not see.
struct PinnedValues {
    PinnedValues(std::initializer_list<VALUE> vals);
    PinnedValues(const PinnedValues &other);
    PinnedValues &operator=(const PinnedValues &other);
    ~PinnedValues();
    VALUE vals[2] = {Qnil, Qnil};
    PinnedValues *prev = nullptr, *next = nullptr;
};

// The base of every non-local exit.  An exit that finds no target ends as
// the exception it stands for.
struct HostExit {
    virtual ~HostExit() = default;
    virtual int state() const = 0;         // its KX_TAG_* in kx_protect
    virtual VALUE exception() const = 0;   // where nothing catches it [gc: may run]
};

// A raised exception object.
struct RaiseException : HostExit {
    explicit RaiseException(VALUE exc) : pin{exc} {}
    VALUE exc() const { return pin.vals[0]; }
    int state() const override;
    VALUE exception() const override;
    PinnedValues pin;
};
// Kernel#throw, caught by the catch with the identical tag.
struct ThrowException : HostExit {
    ThrowException(VALUE tag, VALUE val) : pin{tag, val} {}
    VALUE tag() const { return pin.vals[0]; }
    VALUE value() const { return pin.vals[1]; }
    int state() const override;
    VALUE exception() const override;
    PinnedValues pin;
};
// break out of a block: ends the call that was given the block `target`.
struct BreakException : HostExit {
    BreakException(const void *target, VALUE val) : target(target), pin{val} {}
    const void *target;
    VALUE value() const { return pin.vals[0]; }
    int state() const override;
    VALUE exception() const override;
    PinnedValues pin;
};
// next in a block: ends this run of the block with a value.
struct NextException : HostExit {
    explicit NextException(VALUE val) : pin{val} {}
    VALUE value() const { return pin.vals[0]; }
    int state() const override;
    VALUE exception() const override;
    PinnedValues pin;
};

// Makes the exception p a host exit and returns that exit: a host exit
// stays as it is; std::bad_alloc and std::length_error become a raise of
// NoMemoryError, any other C++ exception a raise of RuntimeError naming
// it (p then holds the raise).  [gc: may run]
const HostExit &translate_exit(std::exception_ptr &p);
// Rethrows the exception in flight as a host exit.  Call it in a catch.
[[noreturn]] void rethrow_as_exit();
// fn(), with a foreign C++ exception leaving it as its host exit.
template <class F> auto with_host_exits(F fn) -> decltype(fn()) {
    try {
        return fn();
    } catch (const HostExit &) {
        throw;
    } catch (...) {
        rethrow_as_exit();
    }
}
// NoMemoryError "failed to allocate memory".  [gc: may run]
VALUE no_memory_error();
// Thread#kill: ends a script thread past every rescue; ensure clauses run.
// Nothing stands for it where nothing catches it: the thread just ends.
struct ThreadKill : HostExit {
    int state() const override;
    VALUE exception() const override;
};

[[noreturn]] void raise_exc(VALUE exc);
[[noreturn]] void raise_str(VALUE klass, VALUE msg);
[[noreturn]] void raise_fmt(VALUE klass, const char *fmt, ...) KX_PRINTF(2, 3);

// ---- Objects ----------------------------------------------------------------
// A fresh zeroed slot with the given header.  [gc: may run]
VALUE newobj(VALUE klass, VALUE flags);
// Slot stride of the heap: every record fits.
constexpr size_t kSlotSize = 40;
bool is_heap_pointer(VALUE v);  // v is the start of a live heap slot

// A vector of VALUEs that the collector marks while it exists.  Use it for
// any VALUE the host keeps in native memory across calls that may allocate.
class RootedValues {
  public:
    RootedValues();
    ~RootedValues();
    RootedValues(const RootedValues &) = delete;
    RootedValues &operator=(const RootedValues &) = delete;
    std::vector<VALUE> v;
    RootedValues *prev = nullptr, *next = nullptr;
};

// The VALUEs one call gathers, for the call's extent: the first few inside
// the object itself, on the machine stack where the conservative scan sees
// them, so that a short list takes no lock and no allocation; past those,
// all of them in a RootedValues.  Only for a local variable.
class CallValues {
  public:
    CallValues() = default;
    CallValues(const CallValues &) = delete;
    CallValues &operator=(const CallValues &) = delete;
    void push_back(VALUE val) {
        if (!spilled_ && size_ < kInline) inline_[size_] = val;
        else spill().push_back(val);
        ++size_;
    }
    void append(const VALUE *vals, size_t n) {
        for (size_t i = 0; i < n; ++i) push_back(vals[i]);
    }
    const VALUE *data() const { return spilled_ ? spilled_->v.data() : inline_; }
    int size() const { return static_cast<int>(size_); }
  private:
    static constexpr size_t kInline = 8;
    std::vector<VALUE> &spill() {
        if (!spilled_) {
            spilled_ = std::make_unique<RootedValues>();
            spilled_->v.assign(inline_, inline_ + size_);
        }
        return spilled_->v;
    }
    VALUE inline_[kInline];
    size_t size_ = 0;
    std::unique_ptr<RootedValues> spilled_;
};

// ---- Interface checks -------------------------------------------------------
// With KESTRIN_CHECK=1 in the environment (read once at start-up), public
// entry points check their preconditions: the calling thread holds the
// interpreter lock, no collection is running and the VALUE argument has
// the type the function works on.  A failed check is a fatal report
// naming the function, then abort.  Off, a check costs one flag test.
extern bool api_checks_enabled;
void api_check(const char *func, VALUE obj, int type);  // type T_NONE: no argument to check
#define KX_API_CHECK(obj, type)                                                   \
    do {                                                                          \
        if (__builtin_expect(::kx::api_checks_enabled, 0)) ::kx::api_check(__func__, (obj), (type)); \
    } while (0)
// An entry point tagged [raises: none] opens with KX_API_NO_RAISE(): in the
// checking mode an exception leaving it is a fatal report, so a false tag
// shows in the test suite.  Off, the guard costs one flag test each way.
class NoRaiseGuard {
  public:
    explicit NoRaiseGuard(const char *func)
        : func_(func), in_flight_(api_checks_enabled ? std::uncaught_exceptions() : -1) {}
    ~NoRaiseGuard() {
        if (__builtin_expect(in_flight_ >= 0, 0) && std::uncaught_exceptions() > in_flight_) raised_anyway(func_);
    }
    NoRaiseGuard(const NoRaiseGuard &) = delete;
    NoRaiseGuard &operator=(const NoRaiseGuard &) = delete;

  private:
    [[noreturn]] static void raised_anyway(const char *func);
    const char *func_;
    int in_flight_;  // exceptions already unwinding at entry; -1 when not checking
};
#define KX_API_NO_RAISE() ::kx::NoRaiseGuard kx_no_raise_guard_(__func__)

// ---- Strings and formatting ------------------------------------------------
VALUE str_from(std::string_view s);                    // ASCII-8BIT String
VALUE usascii_from(std::string_view s);
std::string_view str_view(VALUE str);                  // the bytes of a String
std::string to_std(VALUE str);
std::string inspect_std(VALUE obj);                    // obj.inspect as text
std::string to_s_std(VALUE obj);                       // obj.to_s as text
// Appends the printf-style text to out; %li prints an object's to_s, %+li
// its inspect.
void vformat(std::string &out, const char *fmt, va_list ap);
const char *type_name_of(VALUE obj);                   // "nil", "String", ... for messages

// ---- Machine stacks ----------------------------------------------------------
// The calling thread's machine stack: its lowest address and size.  False
// when the system cannot tell (both then zero).
bool this_thread_stack_bounds(void **low, size_t *size);

// ---- Blocking regions ----------------------------------------------------------
// kx_thread_io_blocking_region for a read or write: func's result, the bytes
// it moved, reaches the caller even when an interrupt (a trap that raises,
// Thread#raise) arrives meanwhile; that interrupt is taken at the next check.
// A close of fd by another thread meanwhile ends the region with IOError
// "stream closed" (unless bytes moved).
VALUE io_transfer_region(int fd, kx_blocking_function_t *func, void *data);
// Holding the lock, about to close fd: wakes the threads waiting on it
// (each then raises IOError "stream closed") and returns once they have
// left it, the lock released meanwhile.  [raises: none]
void thread_fd_close(int fd);

// ---- Misc -------------------------------------------------------------------
void define_alloc(VALUE klass, kx_alloc_func_t fn);
VALUE class_alloc(VALUE meta, VALUE flags);            // a class record
void init_all();                                       // every core class, in order
// True while init_all runs: only the host's own classes and methods exist,
// so the class hooks (inherited, included, extended) are still the
// Module and Class no-ops and need no call.
extern bool host_booting;
void startup_trace(const std::string &line);           // a line of the start-up trace
void register_global_roots();

// Part initialisers of the core classes, called by init_all in this order.
void init_symbols();
void init_object_ids();
void init_vm();
void init_method();
void init_object();
void init_error();
void init_gc();
void init_numeric();
void init_bignum();
void init_float();
void init_rational();
void init_complex();
void init_complex_text();  // String#to_c, once String exists
void init_math();
void init_random();  // Random, Kernel#rand and #srand
// Rational results with denominator 1 become Integers (quotix/rational).
void set_rational_canonicalization(bool on);
void init_string();
void init_symbol_class();
void init_array();
void init_hash();
void init_range();
void init_struct();
void init_enumerable();
void init_enumerator();
void init_comparable();
void init_proc();
void init_encoding();
void init_string_encoding();
void init_transcode();
void init_gc_module();
void init_io();
// Writes out what every open IO still buffers, never raising: the end of
// the program.
void io_flush_all();
// At the very end of the program, before the last flush: closes the IOs
// with nothing to write, so that output into a pipe or socket whose only
// reader was this program fails at once instead of waiting for ever.
void io_close_idle_records();
void init_load();
void init_thread();
void init_signal();
// Process-wide dispositions a running program starts with (SIGINT raises
// Interrupt; SIGHUP, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1 and SIGUSR2 raise
// SignalException), for the signals it did not inherit ignored.
void install_default_signal_handlers();
void init_lang();
void init_time();
void init_marshal();
void init_regexp();
// Process, Process::Status, spawning (io/spawn.cc), ENV (core/env.cc), IO.popen (io/popen.cc).
void init_process();
void init_spawn();
void init_env();
void init_popen();
// Array#pack and String#unpack (string/pack.cc).
void init_pack();

// Changes with every change to a method table or an ancestor chain, so a
// cached conclusion about method lookup holds while it stays the same.
extern uint64_t method_state_serial;

// A call site's last lookup, good while method_state_serial is unchanged.
// It keeps nothing alive and needs no marking: klass is only compared with
// the class of a live receiver (a class record made at a swept one's
// address moves the state on), and the entry and its holder are read only
// on a match, when that receiver's ancestry keeps them.
struct MethodEntry;
struct CallCache {
    VALUE klass = 0;
    uint64_t state = 0;
    const MethodEntry *me = nullptr;
    VALUE found_in = 0;
};

// Changes with every constant set, removed or given an autoload, so a
// cached constant lookup holds while it and method_state_serial (which
// moves with every ancestor chain changed and every class record made)
// stay the same.
extern uint64_t const_state_serial;
// Finds constant id from klass as kx_const_get (include_object) or
// kx_const_get_from does, autoloading on the way; false, with nothing
// raised or called, when there is none.  [raises: what an autoload raises]
bool const_find(VALUE klass, ID id, bool include_object, VALUE *val);

}  // namespace kx

#endif

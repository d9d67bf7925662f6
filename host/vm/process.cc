// The Process module: identities, signals to other processes, waiting,
// fork, detach and clocks; $$.
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vm/vm_internal.h"

namespace kx {

namespace {

// Exposes process calls to scripts, mostly as thin wrappers that turn a negative result into a
// system error exception. The waiting functions go through kx_waitpid and then read the status
// object from kx_last_status_get, so that read has to follow the wait directly. Forking goes
// through kx_fork, which flushes output before the split and repairs thread state in the child.
// Detaching starts a thread whose value is the child's status.
int pid_arg(VALUE v) { return NUM2INT(v); }

VALUE proc_pid(VALUE) { return INT2FIX(getpid()); }
VALUE proc_ppid(VALUE) { return INT2FIX(getppid()); }
VALUE proc_uid(VALUE) { return INT2FIX(getuid()); }
VALUE proc_gid(VALUE) { return INT2FIX(getgid()); }
VALUE proc_euid(VALUE) { return INT2FIX(geteuid()); }
VALUE proc_egid(VALUE) { return INT2FIX(getegid()); }
VALUE proc_getpgrp(VALUE) { return INT2FIX(getpgrp()); }

// A pid of 0 asks for the group of the calling process, as POSIX defines it.
VALUE proc_getpgid(VALUE, VALUE pid) {
    pid_t g = getpgid(pid_arg(pid));
    if (g < 0) kx_sys_fail(nullptr);
    return INT2FIX(g);
}

// Fails with EPERM when the caller already leads a process group, which is why it is usually
// called in a forked child.
VALUE proc_setsid(VALUE) {
    pid_t s = setsid();
    if (s < 0) kx_sys_fail(nullptr);
    return INT2FIX(s);
}

// Process.kill(signal, pid, ...): a negative signal (or a name with a
// leading "-") signals process groups.  The number of processes signalled.
VALUE proc_kill(int argc, const VALUE *argv, VALUE) {
    // The -1 stands for no upper limit: a signal and at least one pid are needed.
    if (argc < 2) kx_error_arity(argc, 2, -1);
    VALUE sig = argv[0];
    bool group = false;
    if (FIXNUM_P(sig) && FIX2LONG(sig) < 0) {
        group = true;
        // The sign only selects group mode and is then removed. kill(-15, 200) becomes killpg(200,
        // 15), and "-TERM" becomes "TERM" with group mode on.
        sig = INT2FIX(-FIX2LONG(sig));
    } else if (KX_TYPE_P(sig, T_STRING) && KSTRING_LEN(sig) > 0 && KSTRING_PTR(sig)[0] == '-') {
        group = true;
        sig = kx_str_new(KSTRING_PTR(sig) + 1, KSTRING_LEN(sig) - 1);
    }
    // Signal 0 sends nothing and only tests whether the target exists and may be signalled, so it
    // bypasses the signal lookup.
    int signo = FIXNUM_P(sig) && FIX2LONG(sig) == 0 ? 0 : signal_number(sig);
    for (int i = 1; i < argc; ++i) {
        int pid = pid_arg(argv[i]);
        // The first failure raises: pids before it have already been signalled, and those after it
        // are not tried.
        if ((group ? killpg(pid, signo) : kill(pid, signo)) < 0) kx_sys_fail(nullptr);
    }
    // A signal sent to this process is handled before kill returns.
    kx_thread_check_ints();
    return INT2FIX(argc - 1);
}

// wait(pid = -1, flags = 0): the pid, or nil when WNOHANG found nothing.
int wait_args(int argc, const VALUE *argv, int *status) {
    VALUE pid, flags;
    kx_scan_args(argc, argv, "02", &pid, &flags);
    // A pid of -1 waits for any child.
    int p = NIL_P(pid) ? -1 : pid_arg(pid);
    int f = NIL_P(flags) ? 0 : NUM2INT(flags);
    int r = kx_waitpid(p, status, f);
    // Zero is not an error; it means that WNOHANG was given and no child has changed state yet,
    // and the callers turn it into nil.
    if (r < 0) kx_sys_fail(nullptr);
    return r;
}

VALUE proc_wait(int argc, const VALUE *argv, VALUE) {
    int status;
    int pid = wait_args(argc, argv, &status);
    return pid == 0 ? Qnil : INT2FIX(pid);
}

VALUE proc_wait2(int argc, const VALUE *argv, VALUE) {
    int status;
    int pid = wait_args(argc, argv, &status);
    if (pid == 0) return Qnil;
    // The status object is read right after the wait, before another wait can replace it.
    return kx_assoc_new(INT2FIX(pid), kx_last_status_get());
}

// Every child: [[pid, status], ...].
VALUE proc_waitall(VALUE) {
    VALUE all = kx_ary_new();
    for (;;) {
        int status;
        int pid = kx_waitpid(-1, &status, 0);
        if (pid < 0) {
            // ECHILD means no children are left, which is the normal end of the loop. A process
            // without children gets an empty array.
            if (errno == ECHILD) break;
            kx_sys_fail(nullptr);
        }
        kx_ary_push(all, kx_assoc_new(INT2FIX(pid), kx_last_status_get()));
    }
    return all;
}

VALUE proc_detach(VALUE, VALUE pid) { return process_detach(pid_arg(pid)); }

// Gives yield the signature that run_to_exit expects.
VALUE fork_block(VALUE) { return kx_yield(Qundef); }

// fork { ... } runs the block in the child, which then exits; fork
// without one returns nil in the child.
VALUE f_fork(VALUE) {
    int pid = kx_fork();
    // A nonzero pid means this is the parent; the lines below run only in the child.
    if (pid != 0) return INT2FIX(pid);
    if (!kx_block_given_p()) return Qnil;
    // std::exit does not return, so the child never goes on into the code after the fork call. Its
    // exit status is the result of run_to_exit.
    std::exit(run_to_exit(fork_block, Qnil));
}

// Accepts only small integers, such as the CLOCK_ constants defined in init_process; anything else
// raises.
long clock_of(VALUE id) {
    if (FIXNUM_P(id)) return FIX2LONG(id);
    kx_raise(kx_eArgError, "unknown clock");
}

// clock_gettime(clock, unit = :float_second).
VALUE proc_clock_gettime(int argc, const VALUE *argv, VALUE) {
    VALUE id, unit;
    kx_scan_args(argc, argv, "11", &id, &unit);
    struct timespec ts;
    if (clock_gettime(static_cast<clockid_t>(clock_of(id)), &ts) < 0) kx_sys_fail("clock_gettime");
    std::string u = NIL_P(unit) ? "float_second" : kx_id2name(kx_to_id(unit));
    // The integer units are derived from this 64-bit count rather than from secs, because a double
    // cannot hold a present-day time to the nanosecond.
    long long ns = static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    double secs = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    if (u == "float_second") return kx_float_new(secs);
    if (u == "float_millisecond") return kx_float_new(secs * 1e3);
    if (u == "float_microsecond") return kx_float_new(secs * 1e6);
    if (u == "second") return LL2NUM(ts.tv_sec);
    // Integer division drops the remainder: 5 s and 1999999 ns make ns 5001999999, which gives
    // 5001 milliseconds or 5001999 microseconds. The float units keep the fraction.
    if (u == "millisecond") return LL2NUM(ns / 1000000);
    if (u == "microsecond") return LL2NUM(ns / 1000);
    if (u == "nanosecond") return LL2NUM(ns);
    kx_raise(kx_eArgError, "unexpected unit: %s", u.c_str());
}

// Process.exit, exit! and abort are Kernel's.
VALUE proc_kernel_exit(int argc, const VALUE *argv, VALUE) {
    // One function serves three names: it asks the frame which name it was called by and calls
    // that one on Kernel with the same arguments.
    return kx_funcall2(kx_mKernel, kx_frame_this_func(), argc, argv);
}

// Asks the system on each read, so $$ is right in a forked child as well.
VALUE pid_getter(ID, void *) { return INT2FIX(getpid()); }

// The body of a detach thread: waits for the child with the lock released.
VALUE detach_body(VALUE, VALUE pid, int, const VALUE *, VALUE) {
    int status;
    while (kx_waitpid(FIX2INT(pid), &status, 0) < 0) {
        // An interrupted wait is tried again. Any other error, such as ECHILD when the child has
        // already been reaped elsewhere, ends the thread with nil.
        if (errno != EINTR) return Qnil;
    }
    return kx_last_status_get();
}

}  // namespace

VALUE process_detach(int pid) {
    // Equivalent to Thread.new with detach_body as its block. The pid travels as a small integer
    // in the block's data, and the caller gets the new thread back.
    return kx_block_call(kx_cThread, kx_intern("new"), 0, nullptr, detach_body, INT2FIX(pid));
}

void init_process() {
    kx_mProcess = kx_define_module("Process");
    static const kx_method_def process_functions[] = {
        {"pid", KX_METHOD_FUNC(proc_pid), 0},
        {"ppid", KX_METHOD_FUNC(proc_ppid), 0},
        {"uid", KX_METHOD_FUNC(proc_uid), 0},
        {"gid", KX_METHOD_FUNC(proc_gid), 0},
        {"euid", KX_METHOD_FUNC(proc_euid), 0},
        {"egid", KX_METHOD_FUNC(proc_egid), 0},
        {"getpgrp", KX_METHOD_FUNC(proc_getpgrp), 0},
        {"getpgid", KX_METHOD_FUNC(proc_getpgid), 1},
        {"setsid", KX_METHOD_FUNC(proc_setsid), 0},
        {"kill", KX_METHOD_FUNC(proc_kill), -1},
        {"wait", KX_METHOD_FUNC(proc_wait), -1},
        {"waitpid", KX_METHOD_FUNC(proc_wait), -1},
        {"wait2", KX_METHOD_FUNC(proc_wait2), -1},
        {"waitpid2", KX_METHOD_FUNC(proc_wait2), -1},
        {"waitall", KX_METHOD_FUNC(proc_waitall), 0},
        {"detach", KX_METHOD_FUNC(proc_detach), 1},
        {"fork", KX_METHOD_FUNC(f_fork), 0},
        {"clock_gettime", KX_METHOD_FUNC(proc_clock_gettime), -1},
    };
    kx_define_module_functions(kx_mProcess, process_functions, std::size(process_functions));
    // The same function is also installed on Kernel, so a plain fork and Process.fork behave
    // alike.
    kx_define_module_function(kx_mKernel, "fork", KX_METHOD_FUNC(f_fork), 0);
    for (const char *name : {"exit", "exit!", "abort"})
        kx_define_module_function(kx_mProcess, name, KX_METHOD_FUNC(proc_kernel_exit), -1);
    static const struct {
        const char *name;
        long value;
    } constants[] = {
        {"WNOHANG", WNOHANG},
        {"WUNTRACED", WUNTRACED},
        {"CLOCK_REALTIME", CLOCK_REALTIME},
        {"CLOCK_MONOTONIC", CLOCK_MONOTONIC},
        {"CLOCK_PROCESS_CPUTIME_ID", CLOCK_PROCESS_CPUTIME_ID},
        {"CLOCK_THREAD_CPUTIME_ID", CLOCK_THREAD_CPUTIME_ID},
    };
    // These values are small enough to become fixnums, the form clock_of requires.
    for (const auto &c : constants) kx_define_const(kx_mProcess, c.name, LONG2NUM(c.value));
    kx_define_virtual_variable("$$", pid_getter, nullptr);
    init_process_status();
    init_spawn();
}

}  // namespace kx

using namespace kx;

extern "C" {

int kx_fork(void) {
    // Whatever is still buffered is written once, here: the child would
    // otherwise write its copy again when it ends.
    io_flush_all();
    pid_t pid = fork();
    // On failure there is no child, and the error is raised in the calling process.
    if (pid < 0) kx_sys_fail("fork");
    // Only the thread that called fork exists in the child, so the interpreter's thread records
    // are adjusted before any script code runs there.
    if (pid == 0) thread_after_fork_child();
    return pid;
}

}  // extern "C"

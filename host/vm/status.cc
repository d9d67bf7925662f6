// Process::Status, the last status of each thread ($?), and waiting for
// children with the lock released.
#include <sys/wait.h>

#include <cerrno>
#include <string>

#include "vm/vm_internal.h"

namespace kx {

namespace {

// Wraps the raw word from waitpid in a script object and decodes it on demand with the wait
// macros. kx_waitpid makes the blocking call outside the lock, retries it after EINTR, and when it
// collects a child stores a new frozen object in the calling thread's locals, which the getter for
// $? reads back. init_process_status must run first, because it sets the class and the key that
// these functions share.
VALUE cStatus;
ID id_last_status;

struct Status {
    int pid;
    int status;  // as wait(2) reports it
};

void status_free(void *p) { delete static_cast<Status *>(p); }
size_t status_size(const void *) { return sizeof(Status); }

// The mark slot is null because a Status holds no VALUEs.
const kx_data_type_t status_type = {"process_status", {nullptr, status_free, status_size, {}}, nullptr, nullptr};

const Status &status_of(VALUE self) { return *static_cast<Status *>(kx_check_typeddata(self, &status_type)); }

VALUE status_alloc(VALUE klass) { return kx_data_typed_object_alloc(klass, new Status{0, 0}, &status_type); }

VALUE status_pid(VALUE self) { return INT2FIX(status_of(self).pid); }
VALUE status_to_i(VALUE self) { return INT2FIX(status_of(self).status); }

VALUE status_exited(VALUE self) { return WIFEXITED(status_of(self).status) ? Qtrue : Qfalse; }
// Nil unless the child exited by itself. On Linux a raw status of 768 (3 << 8) gives 3.
VALUE status_exitstatus(VALUE self) {
    int st = status_of(self).status;
    return WIFEXITED(st) ? INT2FIX(WEXITSTATUS(st)) : Qnil;
}
// Has three answers: a child that was killed or stopped yields nil, not false.
VALUE status_success(VALUE self) {
    int st = status_of(self).status;
    if (!WIFEXITED(st)) return Qnil;
    return WEXITSTATUS(st) == 0 ? Qtrue : Qfalse;
}
VALUE status_signaled(VALUE self) { return WIFSIGNALED(status_of(self).status) ? Qtrue : Qfalse; }
VALUE status_termsig(VALUE self) {
    int st = status_of(self).status;
    return WIFSIGNALED(st) ? INT2FIX(WTERMSIG(st)) : Qnil;
}
VALUE status_stopped(VALUE self) { return WIFSTOPPED(status_of(self).status) ? Qtrue : Qfalse; }
VALUE status_stopsig(VALUE self) {
    int st = status_of(self).status;
    return WIFSTOPPED(st) ? INT2FIX(WSTOPSIG(st)) : Qnil;
}
VALUE status_coredump(VALUE self) {
    int st = status_of(self).status;
    // WCOREDUMP has meaning only for a child ended by a signal, hence the test before it.
    return WIFSIGNALED(st) && WCOREDUMP(st) ? Qtrue : Qfalse;
}

// The pid takes no part: two children that both exited with 3 compare equal. Anything but a Status
// is compared with the raw word as an integer.
VALUE status_equal(VALUE self, VALUE other) {
    if (KX_TYPE_P(other, T_DATA) && kx_typeddata_is_kind_of(other, &status_type))
        return status_of(self).status == status_of(other).status ? Qtrue : Qfalse;
    return kx_equal(INT2FIX(status_of(self).status), other);
}
VALUE status_and(VALUE self, VALUE mask) { return INT2FIX(status_of(self).status & NUM2INT(mask)); }
VALUE status_rshift(VALUE self, VALUE n) { return INT2FIX(status_of(self).status >> NUM2INT(n)); }

std::string signal_text(int signo) {
    const char *name = signal_name(signo);
    std::string s = name ? "SIG" + std::string(name) + " " : "";
    return s + "(signal " + std::to_string(signo) + ")";
}

// "exit 3", "SIGKILL (signal 9)", "stopped SIGSTOP (signal 19)".
std::string status_text(const Status &s) {
    int st = s.status;
    if (WIFSTOPPED(st)) return "stopped " + signal_text(WSTOPSIG(st));
    if (WIFSIGNALED(st)) return signal_text(WTERMSIG(st)) + (WCOREDUMP(st) ? " (core dumped)" : "");
    if (WIFEXITED(st)) return "exit " + std::to_string(WEXITSTATUS(st));
    // Reached on Linux by a continued child, for example, whose word 65535 matches none of the
    // three tests.
    return "status " + std::to_string(st);
}

VALUE status_to_s(VALUE self) {
    const Status &s = status_of(self);
    std::string text = "pid " + std::to_string(s.pid) + " " + status_text(s);
    return kx_usascii_str_new(text.data(), static_cast<long>(text.size()));
}

VALUE status_inspect(VALUE self) {
    const Status &s = status_of(self);
    std::string text = "#<Process::Status: pid " + std::to_string(s.pid) + " " + status_text(s) + ">";
    return kx_usascii_str_new(text.data(), static_cast<long>(text.size()));
}

VALUE last_status_getter(ID, void *) { return kx_last_status_get(); }

struct WaitCall {
    int pid, flags, status, result, err;
};

// Runs without the lock, so it touches only the WaitCall and no VALUEs. errno is copied at once,
// before later calls can change it.
void *wait_without_lock(void *p) {
    auto *w = static_cast<WaitCall *>(p);
    w->result = waitpid(w->pid, &w->status, w->flags);
    w->err = errno;
    return nullptr;
}

}  // namespace

void init_process_status() {
    id_last_status = kx_intern("$?");
    cStatus = kx_define_class_under(kx_mProcess, "Status", kx_cObject);
    kx_define_alloc_func(cStatus, status_alloc);
    kx_undef_method(kx_singleton_class(cStatus), "new");
    static const kx_method_def status_methods[] = {
        {"pid", KX_METHOD_FUNC(status_pid), 0},
        {"to_i", KX_METHOD_FUNC(status_to_i), 0},
        {"exited?", KX_METHOD_FUNC(status_exited), 0},
        {"exitstatus", KX_METHOD_FUNC(status_exitstatus), 0},
        {"success?", KX_METHOD_FUNC(status_success), 0},
        {"signaled?", KX_METHOD_FUNC(status_signaled), 0},
        {"termsig", KX_METHOD_FUNC(status_termsig), 0},
        {"stopped?", KX_METHOD_FUNC(status_stopped), 0},
        {"stopsig", KX_METHOD_FUNC(status_stopsig), 0},
        {"coredump?", KX_METHOD_FUNC(status_coredump), 0},
        {"==", KX_METHOD_FUNC(status_equal), 1},
        {"&", KX_METHOD_FUNC(status_and), 1},
        {">>", KX_METHOD_FUNC(status_rshift), 1},
        {"to_s", KX_METHOD_FUNC(status_to_s), 0},
        {"inspect", KX_METHOD_FUNC(status_inspect), 0},
    };
    kx_define_methods(cStatus, status_methods, std::size(status_methods));
    kx_define_virtual_variable("$?", last_status_getter, nullptr);
}

}  // namespace kx

using namespace kx;

extern "C" {

VALUE kx_process_status_new(int pid, int status) {
    // The object starts as {0, 0} and is filled in before it is frozen.
    VALUE st = status_alloc(cStatus);
    *static_cast<Status *>(KTYPEDDATA(st)->data) = Status{pid, status};
    kx_obj_freeze(st);
    return st;
}

// Takes status before pid, the reverse of kx_process_status_new. Each call stores a new object, so
// a $? saved earlier keeps its values.
void kx_last_status_set(int status, int pid) {
    kx_thread_local_aset(kx_thread_current(), id_last_status, kx_process_status_new(pid, status));
}

// Nil outside a script thread, and in a thread that has recorded no status yet.
VALUE kx_last_status_get(void) {
    VALUE thread = kx_thread_current();
    return NIL_P(thread) ? Qnil : kx_thread_local_aref(thread, id_last_status);
}

int kx_waitpid(int pid, int *status, int flags) {
    WaitCall w{pid, flags, 0, -1, 0};
    for (;;) {
        // A trap handler runs when the wait is cut short, then the wait goes on.
        kx_thread_call_without_gvl(wait_without_lock, &w, KX_UBF_IO, nullptr);
        // The result is tested first: a successful waitpid need not clear errno, and a stale EINTR
        // would start a second wait for a child already collected.
        if (w.result >= 0 || w.err != EINTR) break;
        kx_thread_check_ints();
    }
    // Zero means WNOHANG found no child ready, and $? stays as it was. The result is stored rather
    // than pid, which may be -1 for any child.
    if (w.result > 0) kx_last_status_set(w.status, w.result);
    // Also written when no child was collected, normally as 0, which decodes as a clean exit;
    // callers must check the return value first.
    if (status) *status = w.status;
    // Restored last, since storing the status allocates and may change errno.
    errno = w.err;
    return w.result;
}

}  // extern "C"

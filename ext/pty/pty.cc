// pty: programs on new pseudo-terminals, bare master/slave pairs, and
// polling a child for a change of state.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "kestrin.h"

namespace {

// Runs programs on pseudo-terminals of their own. pty_getpty has establishShell allocate a pair,
// fork the command onto the slave and hand back the master, which it wraps as one port for reading
// and another for writing. pty_open wraps both ends of a bare pair and starts nothing. Given a
// block, both yield their array and clean up afterwards: the first detaches the child, the second
// closes the two ends. pty_check polls a child without waiting and can raise ChildExited carrying
// the status.
VALUE cPTY, eChildExited;

// Room for any name the system gives: a name that does not fit fails the
// allocation, so a child never opens a terminal other than the pair's.
constexpr size_t kSlaveNameSize = 128;

struct pty_info {
    int fd;
    int child_pid;
};

// What chfunc needs after the fork. slavename points into the caller's buffer and eargp comes from
// execarg_obj, so both must outlive the fork call.
struct child_info {
    int master, slave;
    const char *slavename;
    VALUE execarg_obj;
    const struct kx_execarg *eargp;
};

void close_if_open(int fd) {
    if (fd >= 0) close(fd);
}

// One allocation attempt; 0 and both descriptors, or -1 (or the raise when
// fail is set) with nothing left open.
int get_device_once(int *master, int *slave, char *slave_name, int nomesg, int fail) {
    int masterfd = -1, slavefd = -1;
    struct sigaction dfl, old;
    memset(&dfl, 0, sizeof(dfl));
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);

    bool ok = false;
    if ((masterfd = posix_openpt(O_RDWR | O_NOCTTY)) >= 0 && sigaction(SIGCHLD, &dfl, &old) == 0) {
        // grantpt may run a helper child that a SIGCHLD handler must not reap.
        bool granted = grantpt(masterfd) == 0;
        if (granted) kx_fd_fix_cloexec(masterfd);
        // Restoring the old handler comes first in the chain, so it happens even when grantpt
        // failed; the later steps stop at the first failure.
        ok = sigaction(SIGCHLD, &old, nullptr) == 0 && granted && unlockpt(masterfd) == 0 &&
             ptsname_r(masterfd, slave_name, kSlaveNameSize) == 0 && (!nomesg || chmod(slave_name, 0600) == 0) &&
             (slavefd = kx_cloexec_open(slave_name, O_RDWR | O_NOCTTY, 0)) >= 0;
    }
    if (ok) {
        kx_update_max_fd(slavefd);
        *master = masterfd;
        *slave = slavefd;
        return 0;
    }
    close_if_open(slavefd);
    close_if_open(masterfd);
    if (fail) kx_raise(kx_eRuntimeError, "can't get Master/Slave device");
    return -1;
}

// Unreachable IO objects may still hold descriptors, so a failed first attempt is followed by a
// collection and a second attempt, which raises if it fails too.
void getDevice(int *master, int *slave, char *slave_name, int nomesg) {
    if (get_device_once(master, slave, slave_name, nomesg, 0) < 0) {
        kx_gc();
        get_device_once(master, slave, slave_name, nomesg, 1);
    }
}

// Runs in the forked child: system calls only, nothing allocated or raised.
int chfunc(void *data, char *errbuf, size_t errbuf_len) {
    const child_info *carg = static_cast<const child_info *>(data);
    // Only a session leader without a controlling terminal can acquire one, so the new session has
    // to exist before the slave is opened.
    setsid();
    close(carg->slave);
    // Opened without O_NOCTTY: the slave becomes the new session's
    // controlling terminal (TIOCSCTTY makes sure of it).
    int slave = kx_cloexec_open(carg->slavename, O_RDWR, 0);
    if (slave < 0) {
        strncpy(errbuf, "open: pty slave", errbuf_len);
        if (errbuf_len) errbuf[errbuf_len - 1] = '\0';
        return -1;
    }
    ioctl(slave, TIOCSCTTY, 0);
    kx_update_max_fd(slave);
    close(carg->master);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    // The standard streams now refer to the terminal. The extra descriptor goes, unless it is
    // itself 0, 1 or 2, where closing it would shut a stream again.
    if (slave > 2) close(slave);
    if (seteuid(getuid()) != 0) {
        // The effective user stays as it was; the exec goes on.
    }
    return kx_exec_async_signal_safe(carg->eargp, errbuf, errbuf_len);
}

// Starts argv on a new pair, or with no arguments the shell from SHELL, the password entry or
// /bin/sh, in that order. On success info holds the child and the master, which the caller then
// owns; if the fork fails, both descriptors are closed before the raise.
void establishShell(int argc, const VALUE *argv, pty_info *info, char *slave_name) {
    VALUE shell_argv;
    if (argc == 0) {
        const char *shellname = getenv("SHELL");
        if (!shellname) {
            struct passwd *pwent = getpwuid(getuid());
            shellname = pwent && pwent->pw_shell ? pwent->pw_shell : "/bin/sh";
        }
        shell_argv = kx_str_new_cstr(shellname);
        argc = 1;
        argv = &shell_argv;
    }
    // The command is worked out before the fork, because the child may neither allocate nor raise.
    VALUE execarg_obj = kx_execarg_new(argc, argv, 1);
    const struct kx_execarg *eargp = kx_execarg_get(execarg_obj);
    kx_execarg_fixup(execarg_obj);

    int master, slave;
    getDevice(&master, &slave, slave_name, 0);

    child_info carg = {master, slave, slave_name, execarg_obj, eargp};
    char errbuf[32];
    errbuf[0] = '\0';
    int status = 0;
    int pid = kx_fork_async_signal_safe(&status, chfunc, &carg, Qnil, errbuf, sizeof(errbuf));
    if (pid < 0) {
        // The close calls below may overwrite errno, which the raise still needs.
        int e = errno;
        close(master);
        close(slave);
        errno = e;
        if (status) kx_jump_tag(status);
        kx_sys_fail(errbuf[0] ? errbuf : "fork failed");
    }
    // If the parent kept a slave descriptor open, the master would not see the terminal hang up
    // when the child exits.
    close(slave);
    KB_GC_GUARD(execarg_obj);
    info->child_pid = pid;
    info->fd = master;
}

// A File or IO object with a fresh record over fd.
VALUE new_io_object(VALUE klass, int fd, int mode, VALUE path) {
    VALUE io = kx_obj_alloc(klass);
    kx_io_t *fptr = kx_io_make_open_file(io);
    fptr->fd = fd;
    fptr->mode = mode;
    fptr->pathv = path;
    return io;
}

VALUE pty_detach_process(VALUE pid) {
    kx_detach_process(NUM2INT(pid));
    return Qnil;
}

VALUE pty_getpty(int argc, const VALUE *argv, VALUE) {
    VALUE rport = kx_obj_alloc(kx_cFile);
    VALUE wport = kx_obj_alloc(kx_cFile);
    kx_io_t *rfptr = kx_io_make_open_file(rport);
    kx_io_t *wfptr = kx_io_make_open_file(wport);

    pty_info info;
    char slave_name[kSlaveNameSize];
    establishShell(argc, argv, &info, slave_name);

    rfptr->mode = kx_io_modestr_fmode("r");
    rfptr->fd = info.fd;
    rfptr->pathv = kx_str_new_frozen(kx_str_new_cstr(slave_name));

    wfptr->mode = kx_io_modestr_fmode("w") | KX_IO_SYNC;
    // Each port has a descriptor of its own, so closing one leaves the other usable.
    wfptr->fd = kx_cloexec_dup(info.fd);
    if (wfptr->fd == -1) kx_sys_fail("dup()");
    kx_update_max_fd(wfptr->fd);
    wfptr->pathv = rfptr->pathv;

    VALUE res = kx_ary_new();
    kx_ary_push(res, rport);
    kx_ary_push(res, wport);
    kx_ary_push(res, LONG2NUM((long)info.child_pid));
    if (kx_block_given_p()) {
        kx_ensure(kx_yield, res, pty_detach_process, INT2FIX(info.child_pid));
        return Qnil;
    }
    return res;
}

// Runs after pty_open's block, which may have closed either end already; such an end is skipped.
VALUE pty_close_pty(VALUE assoc) {
    for (long i = 0; i < 2; i++) {
        VALUE io = kx_ary_entry(assoc, i);
        if (KX_TYPE_P(io, T_FILE) && KFILE(io)->fptr && KFILE(io)->fptr->fd >= 0) kx_io_close(io);
    }
    return Qnil;
}

VALUE pty_open(VALUE) {
    int master, slave;
    char slave_name[kSlaveNameSize];
    getDevice(&master, &slave, slave_name, 1);

    VALUE master_io = new_io_object(kx_cIO, master, KX_IO_READWRITE | KX_IO_SYNC | KX_IO_DUPLEX,
                                    kx_str_new_frozen(kx_sprintf("masterpty:%s", slave_name)));
    VALUE slave_file = new_io_object(kx_cFile, slave, KX_IO_READWRITE | KX_IO_SYNC | KX_IO_DUPLEX | KX_IO_TTY,
                                     kx_str_new_frozen(kx_str_new_cstr(slave_name)));
    VALUE assoc = kx_assoc_new(master_io, slave_file);
    if (kx_block_given_p()) return kx_ensure(kx_yield, assoc, pty_close_pty, assoc);
    return assoc;
}

// The child has already been waited for. A stop is told by its status; otherwise signal 0 probes
// for the process, and a child that was reaped is normally gone, which gives "exited".
[[noreturn]] void raise_from_check(int pid, int status) {
    const char *state;
    if (WIFSTOPPED(status)) state = "stopped";
    else if (kill(pid, 0) == 0) state = "changed";
    else state = "exited";
    char buf[1024];
    kestrin_snprintf(buf, sizeof(buf), "pty - %s: %ld", state, (long)pid);
    VALUE exc = kx_exc_new2(eChildExited, buf);
    kx_iv_set(exc, "status", kx_last_status_get());
    kx_exc_raise(exc);
}

VALUE pty_check(int argc, const VALUE *argv, VALUE) {
    VALUE pid, exc;
    kx_scan_args(argc, argv, "11", &pid, &exc);
    int status;
    int cpid = kx_waitpid((int)NUM2LONG(pid), &status, WNOHANG | WUNTRACED);
    // Zero means no change of state to report and -1 that the wait failed; both give nil.
    if (cpid == -1 || cpid == 0) return Qnil;
    if (!KTEST(exc)) return kx_last_status_get();
    raise_from_check(cpid, status);
}

VALUE echild_status(VALUE self) { return kx_ivar_get(self, kx_intern("status")); }

}  // namespace

extern "C" KX_EXPORT void Init_pty(void) {
    cPTY = kx_define_module("PTY");
    kx_define_module_function(cPTY, "getpty", KX_METHOD_FUNC(pty_getpty), -1);
    kx_define_module_function(cPTY, "spawn", KX_METHOD_FUNC(pty_getpty), -1);
    kx_define_singleton_method(cPTY, "check", KX_METHOD_FUNC(pty_check), -1);
    kx_define_singleton_method(cPTY, "open", KX_METHOD_FUNC(pty_open), 0);
    eChildExited = kx_define_class_under(cPTY, "ChildExited", kx_eRuntimeError);
    kx_define_method(eChildExited, "status", KX_METHOD_FUNC(echild_status), 0);
}

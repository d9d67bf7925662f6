// IO methods over the descriptor itself: fcntl, ioctl, close-on-exec,
// autoclose, dup (initialize_copy), reopen, and IO.sysopen.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/io_internal.h"

namespace kx {

namespace {

// The argument of fcntl/ioctl: an Integer passes as is; a String passes
// its buffer, grown to the size the request writes (or a default when the
// request does not say) plus a sentinel byte that must survive the call;
// nil and false are 0, true 1.
struct ControlArg {
    VALUE str = Qnil;
    long num = 0;
    void *ptr() const { return NIL_P(str) ? reinterpret_cast<void *>(num) : KSTRING_PTR(str); }
};

constexpr long kControlBufSize = 256;
constexpr char kSentinel = 17;

ControlArg control_arg(VALUE arg, long need) {
    ControlArg a;
    if (NIL_P(arg) || arg == Qfalse) return a;
    if (arg == Qtrue) {
        a.num = 1;
        return a;
    }
    VALUE s = kx_check_string_type(arg);
    if (NIL_P(s)) {
        a.num = NUM2LONG(arg);
        return a;
    }
    kx_str_modify(s);
    long len = KSTRING_LEN(s);
    if (len < need + 1) {
        kx_str_resize(s, need + 1);
        std::memset(KSTRING_PTR(s) + len, 0, static_cast<size_t>(need + 1 - len));
    }
    KSTRING_PTR(s)[KSTRING_LEN(s) - 1] = kSentinel;
    a.str = s;
    return a;
}

// After the call: the sentinel says whether the request wrote past the buffer.
void check_sentinel(const ControlArg &a) {
    if (NIL_P(a.str)) return;
    char *last = KSTRING_PTR(a.str) + KSTRING_LEN(a.str) - 1;
    if (*last != kSentinel) kx_raise(kx_eArgError, "return value overflowed string");
    *last = '\0';
}

VALUE io_fcntl(int argc, const VALUE *argv, VALUE io) {
    VALUE cmd, arg;
    kx_scan_args(argc, argv, "11", &cmd, &arg);
    kx_io_t *f = io_open_fptr(io);
    ControlArg a = control_arg(arg, kControlBufSize);
    int c = NUM2INT(cmd);
    int r = NIL_P(a.str) ? fcntl(f->fd, c, a.num) : fcntl(f->fd, c, a.ptr());
    if (r < 0) kx_sys_fail_path(f->pathv);
    check_sentinel(a);
    // The host keeps its own descriptors close-on-exec past F_DUPFD.
    if (c == F_DUPFD) kx_fd_fix_cloexec(r);
    return INT2FIX(r);
}

VALUE io_ioctl(int argc, const VALUE *argv, VALUE io) {
    VALUE cmd, arg;
    kx_scan_args(argc, argv, "11", &cmd, &arg);
    kx_io_t *f = io_open_fptr(io);
    auto request = static_cast<unsigned long>(NUM2ULONG(cmd));
    long size = static_cast<long>(_IOC_SIZE(request));
    ControlArg a = control_arg(arg, size > 0 ? size : kControlBufSize);
    int r = ioctl(f->fd, request, a.ptr());
    if (r < 0) kx_sys_fail_path(f->pathv);
    check_sentinel(a);
    return INT2FIX(r);
}

VALUE io_close_on_exec_p(VALUE io) {
    kx_io_t *f = io_open_fptr(io);
    int flags = fcntl(f->fd, F_GETFD);
    if (flags < 0) kx_sys_fail_path(f->pathv);
    return (flags & FD_CLOEXEC) ? Qtrue : Qfalse;
}

VALUE io_set_close_on_exec(VALUE io, VALUE on) {
    kx_io_t *f = io_open_fptr(io);
    int flags = fcntl(f->fd, F_GETFD);
    if (flags < 0) kx_sys_fail_path(f->pathv);
    int want = KTEST(on) ? flags | FD_CLOEXEC : flags & ~FD_CLOEXEC;
    if (want != flags && fcntl(f->fd, F_SETFD, want) < 0) kx_sys_fail_path(f->pathv);
    return on;
}

VALUE io_autoclose_p(VALUE io) { return (io_open_fptr(io)->mode & kIoNoAutoclose) ? Qfalse : Qtrue; }

VALUE io_set_autoclose(VALUE io, VALUE on) {
    kx_io_t *f = io_open_fptr(io);
    if (KTEST(on)) f->mode &= ~kIoNoAutoclose;
    else f->mode |= kIoNoAutoclose;
    return on;
}

// Before the descriptor is shared or replaced: nothing buffered may be
// lost or read twice.
void settle(kx_io_t *f) {
    if (f->wbuf.len > 0) io_flush_wbuf(f);
    if (f->rbuf.len > 0 && lseek(f->fd, -static_cast<off_t>(f->rbuf.len), SEEK_CUR) >= 0)
        f->rbuf.off = f->rbuf.len = 0;
}

// dup and clone: a new descriptor onto the same open file.
VALUE io_init_copy(VALUE dest, VALUE orig) {
    if (dest == orig) return dest;
    kx_obj_init_copy(dest, orig);
    kx_io_t *o = io_open_fptr(orig);
    settle(o);
    // The record first: nothing may fail between the dup and its owner.
    kx_io_t *f = kx_io_make_open_file(dest);
    int fd = kx_cloexec_dup(o->fd);
    if (fd < 0) kx_sys_fail_path(o->pathv);
    f->fd = fd;
    f->mode = o->mode & ~kIoNoAutoclose;
    f->pathv = o->pathv;
    f->lineno = o->lineno;
    f->encs.enc = o->encs.enc;
    f->encs.enc2 = o->encs.enc2;
    f->encs.ecflags = o->encs.ecflags;
    return dest;
}

// Points io's descriptor at fd's open file (fd is then closed), keeping
// io's descriptor number; io takes mode and path.
void take_over(VALUE io, int fd, int mode, VALUE path) {
    kx_io_t *f = kx_io_get_fptr(io);
    if (f->fd < 0) {
        f->fd = fd;
        kx_fd_fix_cloexec(fd);
    }
    else {
        settle(f);
        int r = kx_cloexec_dup2(fd, f->fd);
        int err = errno;
        close(fd);
        if (r < 0) {
            errno = err;
            kx_sys_fail_path(path);
        }
    }
    f->rbuf.off = f->rbuf.len = 0;
    f->mode = (mode & ~(KX_IO_CREATE | KX_IO_TRUNC)) | (f->mode & kIoNoAutoclose);
    if (isatty(f->fd)) f->mode |= KX_IO_TTY;
    f->pathv = path;
    f->lineno = 0;
}

// reopen(other_io), or reopen(path, mode = the current mode).
VALUE io_reopen(int argc, const VALUE *argv, VALUE io) {
    VALUE target, mode, opts = Qnil;
    if (argc > 1 && KX_TYPE_P(argv[argc - 1], T_HASH)) opts = argv[--argc];
    kx_scan_args(argc, argv, "11", &target, &mode);
    kx_io_t *f = kx_io_get_fptr(io);
    static ID to_io = kx_intern("to_io");
    if (KX_TYPE_P(target, T_FILE) || (!KX_TYPE_P(target, T_STRING) && kx_respond_to(target, to_io))) {
        VALUE other = KX_TYPE_P(target, T_FILE) ? target : kx_funcall(target, to_io, 0);
        kx_io_t *o = io_open_fptr(other);
        if (o == f) return io;
        settle(o);
        int fd = kx_cloexec_dup(o->fd);
        if (fd < 0) kx_sys_fail_path(o->pathv);
        take_over(io, fd, o->mode, o->pathv);
        return io;
    }
    VALUE path = io_path_arg(target);
    int dflt = f->fd >= 0 ? f->mode & (KX_IO_READWRITE | KX_IO_APPEND | KX_IO_BINMODE) : KX_IO_READABLE;
    int fmode = io_mode_arg(mode, dflt);
    VALUE frozen = kx_str_new_frozen(path);
    int fd = kx_cloexec_open(KSTRING_PTR(path), io_fmode_oflags(fmode), 0666);
    if (fd < 0) kx_sys_fail_path(path);
    take_over(io, fd, fmode, frozen);
    if (KX_TYPE_P(mode, T_STRING)) io_set_mode_encodings(f, KSTRING_PTR(mode));
    kx_encoding *enc, *enc2;
    if (kx_io_extract_encoding_option(opts, &enc, &enc2, nullptr)) {
        f->encs.enc = enc;
        f->encs.enc2 = enc2;
    }
    return io;
}

// IO.sysopen(path, mode = "r", perm = 0666): a bare descriptor.
VALUE io_to_io(VALUE io) { return io; }

VALUE io_s_sysopen(int argc, const VALUE *argv, VALUE) {
    VALUE path, mode, perm;
    kx_scan_args(argc, argv, "12", &path, &mode, &perm);
    path = io_path_arg(path);
    int oflags = FIXNUM_P(mode) ? FIX2INT(mode) : io_fmode_oflags(io_mode_arg(mode, KX_IO_READABLE));
    int fd = kx_cloexec_open(KSTRING_PTR(path), oflags, NIL_P(perm) ? 0666 : NUM2UINT(perm));
    if (fd < 0) kx_sys_fail_path(path);
    return INT2FIX(fd);
}

}  // namespace

void init_io_fd_methods() {
    static const kx_method_def io_methods[] = {
        {"fcntl", KX_METHOD_FUNC(io_fcntl), -1},
        {"ioctl", KX_METHOD_FUNC(io_ioctl), -1},
        {"close_on_exec?", KX_METHOD_FUNC(io_close_on_exec_p), 0},
        {"close_on_exec=", KX_METHOD_FUNC(io_set_close_on_exec), 1},
        {"autoclose?", KX_METHOD_FUNC(io_autoclose_p), 0},
        {"autoclose=", KX_METHOD_FUNC(io_set_autoclose), 1},
        {"initialize_copy", KX_METHOD_FUNC(io_init_copy), 1},
        {"reopen", KX_METHOD_FUNC(io_reopen), -1},
        {"to_io", KX_METHOD_FUNC(io_to_io), 0},
    };
    kx_define_methods(kx_cIO, io_methods, std::size(io_methods));
    kx_define_singleton_method(kx_cIO, "sysopen", KX_METHOD_FUNC(io_s_sysopen), -1);
}

}  // namespace kx

// io/wait: bytes ready to read, and waits for a descriptor to become
// readable or writable, with an optional timeout.
#include <sys/ioctl.h>
#include <sys/time.h>

#include "kestrin.h"

namespace {

// The descriptor's FIONREAD count, or -1 when the request fails.
int unread_bytes(int fd) {
    int n;
    return ioctl(fd, FIONREAD, &n) < 0 ? -1 : n;
}

// The optional timeout argument: nullptr for none (nil or absent).
struct timeval *timeout_arg(int argc, const VALUE *argv, struct timeval *tv) {
    VALUE timeout;
    kx_scan_args(argc, argv, "01", &timeout);
    if (NIL_P(timeout)) return nullptr;
    *tv = kx_time_interval(timeout);
    return tv;
}

VALUE io_nread(VALUE io) {
    kx_io_t *fptr = kx_io_open_record(io);
    kx_io_check_readable(fptr);
    int len = kx_io_read_pending(fptr);
    if (len > 0) return INT2FIX(len);
    int n = unread_bytes(fptr->fd);
    return INT2FIX(n > 0 ? n : 0);
}

VALUE io_ready_p(VALUE io) {
    kx_io_t *fptr = kx_io_open_record(io);
    kx_io_check_readable(fptr);
    if (kx_io_read_pending(fptr)) return Qtrue;
    int n = unread_bytes(fptr->fd);
    if (n < 0) return Qnil;
    return n > 0 ? Qtrue : Qfalse;
}

VALUE io_wait_readable(int argc, const VALUE *argv, VALUE io) {
    kx_io_t *fptr = kx_io_open_record(io);
    kx_io_check_readable(fptr);
    struct timeval tv;
    struct timeval *tvp = timeout_arg(argc, argv, &tv);
    if (kx_io_read_pending(fptr)) return Qtrue;
    int fd = fptr->fd;
    if (kx_wait_for_single_fd(fd, KX_WAITFD_IN, tvp) < 0) kx_sys_fail(nullptr);
    // Another thread may have closed the IO while this one waited.
    fptr = kx_io_open_record(io);
    int n = unread_bytes(fptr->fd);
    if (n < 0) kx_sys_fail(nullptr);
    return n > 0 ? io : Qnil;
}

VALUE io_wait_writable(int argc, const VALUE *argv, VALUE io) {
    kx_io_t *fptr = kx_io_open_record(io);
    kx_io_check_writable(fptr);
    struct timeval tv;
    struct timeval *tvp = timeout_arg(argc, argv, &tv);
    int ready = kx_wait_for_single_fd(fptr->fd, KX_WAITFD_OUT, tvp);
    if (ready < 0) kx_sys_fail(nullptr);
    kx_io_open_record(io);
    return (ready & KX_WAITFD_OUT) ? io : Qnil;
}

}  // namespace

extern "C" KX_EXPORT void Init_wait(void) {
    kx_define_method(kx_cIO, "nread", KX_METHOD_FUNC(io_nread), 0);
    kx_define_method(kx_cIO, "ready?", KX_METHOD_FUNC(io_ready_p), 0);
    kx_define_method(kx_cIO, "wait", KX_METHOD_FUNC(io_wait_readable), -1);
    kx_define_method(kx_cIO, "wait_readable", KX_METHOD_FUNC(io_wait_readable), -1);
    kx_define_method(kx_cIO, "wait_writable", KX_METHOD_FUNC(io_wait_writable), -1);
}

// The socket I/O core shared by every socket class: descriptors and their IO
// records, receiving, connecting, accepting and the blocking sends.  Blocking
// calls run in the descriptor-bound blocking region; the non-blocking forms
// call the system directly, holding the lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "socket.h"

// Carries the system calls beneath the socket classes. A blocking operation packs its arguments
// into a struct, runs a small callback on it through kx_thread_io_blocking_region, then reads the
// result and errno to decide whether to return, wait and retry, or raise. New descriptors are
// marked close-on-exec, and ksock_init_sock ties one to a socket object and its IO record. The
// variable here is the default for reverse lookup, copied into each record at that moment.
// ksock_socket and ksock_connect report failure as -1 with errno, while the receiving, accepting
// and listening functions raise.
int ksock_do_not_reverse_lookup = 1;

namespace {

// The blocking region returns a VALUE, so a count or -1 crosses it as raw bits, not as a script
// number. blocking_value undoes the cast; NUM2LONG would misread it.
VALUE blocking_result(long n) { return (VALUE)n; }
long blocking_value(VALUE v) { return (long)v; }

// ---- receiving ----------------------------------------------------------------------

struct recvfrom_arg {
    int fd;
    int flags;
    VALUE str;
    long maxlen;
    socklen_t alen;
    struct sockaddr_storage buf;
};

VALUE recvfrom_blocking(void *data) {
    auto *arg = static_cast<recvfrom_arg *>(data);
    return blocking_result(recvfrom(arg->fd, KSTRING_PTR(arg->str), (size_t)arg->maxlen, arg->flags,
                                    (struct sockaddr *)&arg->buf, &arg->alen));
}

struct recv_request {
    long maxlen;
    int flags;
};

// The length is required and the flags optional. NUM2INT limits the length to an int.
recv_request recv_arguments(int argc, const VALUE *argv) {
    VALUE len, flg;
    kx_scan_args(argc, argv, "11", &len, &flg);
    return {NUM2INT(len), NIL_P(flg) ? 0 : NUM2INT(flg)};
}

// The received bytes: the buffer's length set to what arrived, so that no
// byte past them is ever seen; tainted.
void finish_buffer(VALUE str, long count) {
    kx_str_set_len(str, count);
    kx_obj_taint(str);
}

// A sender address only when the system reported one.
VALUE ip_sender(const recvfrom_arg &arg, const kx_io_t *fptr) {
    // alen starts as sizeof(buf), 128 bytes on Linux, and an IPv4 sender brings it back as 16. A
    // value still at 128 means the kernel wrote no address, as can happen on connected streams.
    if (arg.alen == 0 || arg.alen == sizeof(arg.buf)) return Qnil;
    return ksock_ipaddr((const struct sockaddr *)&arg.buf, fptr->mode & KSOCK_IO_NOREVLOOKUP);
}

// ---- connecting ---------------------------------------------------------------------

struct connect_arg {
    int fd;
    const struct sockaddr *sockaddr;
    socklen_t len;
};

VALUE connect_blocking(void *data) {
    auto *arg = static_cast<connect_arg *>(data);
    return blocking_result(connect(arg->fd, arg->sockaddr, arg->len));
}

// The socket's pending error into errno: -1 when there is one (or reading it
// failed), 0 when there is none.
int pending_error(int fd) {
    int sockerr = 0;
    socklen_t len = sizeof(sockerr);
    // Reading SO_ERROR also clears it, so the error must be put into errno now; a second call
    // would find 0.
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &sockerr, &len) < 0) return -1;
    if (sockerr != 0) {
        errno = sockerr;
        return -1;
    }
    return 0;
}

// Waits without a time limit until the connection attempt has ended. Readiness alone does not tell
// success from refusal, so the verdict comes from the socket's pending error. An interrupted wait
// starts again.
int wait_connectable(int fd) {
    for (;;) {
        int revents = kx_wait_for_single_fd(fd, KX_WAITFD_IN | KX_WAITFD_OUT, nullptr);
        if (revents < 0 && errno != EINTR) return -1;
        if (revents > 0 && (revents & (KX_WAITFD_IN | KX_WAITFD_OUT))) return pending_error(fd);
    }
}

// ---- accepting ----------------------------------------------------------------------

struct accept_arg {
    int fd;
    struct sockaddr *sockaddr;
    socklen_t *len;
};

// Accepts with close-on-exec set in the same call, leaving no gap in which another thread's fork
// and exec could inherit the descriptor.
int cloexec_accept(int fd, struct sockaddr *sockaddr, socklen_t *len) {
    socklen_t given = len ? *len : 0;
    int ret = accept4(fd, sockaddr, len, SOCK_CLOEXEC);
    if (ret < 0) return ret;
    // The kernel may report more than it stored: with room for 16 bytes and a 28-byte IPv6
    // address, *len comes back as 28 and is cut to 16.
    if (len && *len > given) *len = given;
    kx_maygvl_fd_fix_cloexec(ret);
    return ret;
}

VALUE accept_blocking(void *data) {
    auto *arg = static_cast<accept_arg *>(data);
    return blocking_result(cloexec_accept(arg->fd, arg->sockaddr, arg->len));
}

void make_fd_nonblock(int fd) {
    // The present flags are read first so that adding O_NONBLOCK keeps the others.
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1) kx_sys_fail(nullptr);
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) kx_sys_fail(nullptr);
}

VALUE accepted_socket(VALUE klass, int fd) {
    kx_update_max_fd(fd);
    // A klass of 0 asks for the bare descriptor number instead of a socket object; the caller then
    // owns it.
    if (!klass) return INT2NUM(fd);
    return ksock_init_sock(kx_obj_alloc(klass), fd);
}

// The process or the whole system is out of descriptors. Callers answer this by running the
// collector and trying once more.
bool descriptor_shortage(int e) { return e == EMFILE || e == ENFILE; }

}  // namespace

// Binds fd to sock and gives it a fresh read-write record. If fd cannot be examined or is not a
// socket, it raises before touching sock's old record, and fd stays open.
VALUE ksock_init_sock(VALUE sock, int fd) {
    struct stat sbuf;
    if (fstat(fd, &sbuf) < 0) kx_sys_fail(nullptr);
    kx_update_max_fd(fd);
    if (!S_ISSOCK(sbuf.st_mode)) kx_raise(kx_eArgError, "not a socket file descriptor");
    // An object set up a second time closes its earlier descriptor before the new record takes its
    // place.
    if (KFILE(sock)->fptr) kx_io_close(sock);
    kx_io_t *fptr;
    MakeOpenFile(sock, fptr);
    fptr->fd = fd;
    fptr->mode = KX_IO_READABLE | KX_IO_WRITABLE | KX_IO_DUPLEX;
    kx_io_ascii8bit_binmode(sock);
    if (ksock_do_not_reverse_lookup) fptr->mode |= KSOCK_IO_NOREVLOOKUP;
    kx_io_synchronized(fptr);
    return sock;
}

int ksock_socket(int domain, int type, int proto) {
    int fd = -1;
    for (int attempt = 0; attempt < 2; attempt++) {
        fd = socket(domain, type | SOCK_CLOEXEC, proto);
        // Leaves the loop on success, on an error that collecting cannot help, or after the second
        // try; errno then still belongs to socket().
        if (fd >= 0 || !descriptor_shortage(errno) || attempt == 1) break;
        kx_gc();
    }
    if (fd < 0) return -1;
    kx_fd_fix_cloexec(fd);
    kx_update_max_fd(fd);
    return fd;
}

// Calls connect until it succeeds, fails for good, or reports EISCONN, which after a wait means
// the earlier attempt went through and counts as success.
int ksock_connect(int fd, const struct sockaddr *sockaddr, socklen_t len) {
    connect_arg arg{fd, sockaddr, len};
    // Allows one EINVAL after a wait. At -1 the first EINVAL is final; a wait sets it to 1, so one
    // EINVAL lowers it to 0 and retries, and the next one fails.
    int wait_in_progress = -1;
    for (;;) {
        int status = (int)blocking_value(kx_thread_io_blocking_region(connect_blocking, &arg, fd));
        if (status >= 0) return status;
        switch (errno) {
        case EINTR:
#ifdef ERESTART
        case ERESTART:
#endif
            continue;
        case EAGAIN:
        case EINPROGRESS:
            // An error already pending on the socket ends the attempt here instead of after a
            // wait.
            if (pending_error(fd) < 0) return -1;
            [[fallthrough]];
        case EALREADY:
            wait_in_progress = 1;
            if (wait_connectable(fd) != 0) return -1;
            errno = 0;
            continue;
        case EINVAL:
            if (wait_in_progress-- > 0) {
                if (pending_error(fd) < 0) return -1;
                // A pause of 100000 microseconds, a tenth of a second, before connect is tried
                // again.
                struct timeval tv = {0, 100000};
                kx_thread_wait_for(tv);
                continue;
            }
            errno = EINVAL;
            return -1;
        case EISCONN:
            errno = 0;
            return 0;
        default:
            return -1;
        }
    }
}

VALUE ksock_s_recvfrom(VALUE sock, int argc, const VALUE *argv, enum sock_recv_type from) {
    recv_request req = recv_arguments(argc, argv);
    kx_io_taint_check(sock);
    kx_io_t *fptr;
    GetOpenFile(sock, fptr);
    kx_io_check_closed(fptr);
    // Bytes already read ahead into the IO buffer come before those in the kernel, so receiving
    // directly would deliver data out of order.
    if (kx_io_read_pending(fptr)) kx_raise(kx_eIOError, "recv for buffered IO");
    recvfrom_arg arg;
    arg.fd = fptr->fd;
    arg.flags = req.flags;
    arg.alen = (socklen_t)sizeof(arg.buf);
    arg.str = kx_str_buf_new(req.maxlen);
    arg.maxlen = req.maxlen;
    VALUE str = arg.str;
    const char *room = KSTRING_PTR(str);  // a short buffer's room lies in its own record
    VALUE klass = KBASIC_CLASS(str);
    KBASIC(str)->klass = 0;  // hidden from scripts while the kernel writes into it
    long slen;
    // The first try does not wait (unless the caller asks for all bytes at
    // once): data that is there already then costs one call outside the
    // lock, not a readiness poll holding it as well.
    bool first_try = !(req.flags & MSG_WAITALL);
    for (;;) {
        // Repeated on each pass, because another thread can close the socket while this one waits.
        kx_io_check_closed(fptr);
        if (!first_try) kx_thread_wait_fd(arg.fd);
        arg.flags = first_try ? req.flags | MSG_DONTWAIT : req.flags;
        slen = blocking_value(kx_thread_io_blocking_region(recvfrom_blocking, &arg, arg.fd));
        if (slen >= 0) break;
        // Nothing was there on the first try, so the next pass waits for readiness and then
        // receives with the caller's own flags. Other errors go to kx_io_wait_readable, which
        // decides between retrying and raising.
        if (first_try && (errno == EAGAIN || errno == EWOULDBLOCK)) first_try = false;
        else if (!kx_io_wait_readable(arg.fd)) kx_sys_fail("recvfrom(2)");
        // The next try writes up to maxlen bytes into the same string, so it must still be hidden,
        // empty and at the same address.
        if (KBASIC_CLASS(str) != 0 || KSTRING_LEN(str) != 0 || KSTRING_PTR(str) != room)
            kx_raise(kx_eRuntimeError, "buffer string modified");
    }
    KBASIC(str)->klass = klass;
    finish_buffer(str, slen);
    switch (from) {
    case RECV_RECV: return str;
    case RECV_IP: return kx_assoc_new(str, ip_sender(arg, fptr));
    case RECV_UNIX:
        return kx_assoc_new(str, ksock_unixaddr((const struct sockaddr_un *)&arg.buf, arg.alen));
    case RECV_SOCKET:
        return kx_assoc_new(str, ksock_io_socket_addrinfo(sock, (struct sockaddr *)&arg.buf, arg.alen));
    }
    kx_bug("ksock_s_recvfrom called with bad value");
}

// Makes a single attempt without the blocking region. Unlike ksock_s_recvfrom it has no RECV_UNIX
// form; that value ends in kx_bug.
VALUE ksock_s_recvfrom_nonblock(VALUE sock, int argc, const VALUE *argv, enum sock_recv_type from) {
    recv_request req = recv_arguments(argc, argv);
    req.flags |= MSG_DONTWAIT;
    kx_io_taint_check(sock);
    kx_io_t *fptr;
    GetOpenFile(sock, fptr);
    kx_io_check_closed(fptr);
    if (kx_io_read_pending(fptr)) kx_raise(kx_eIOError, "recvfrom for buffered IO");
    VALUE str = kx_str_buf_new(req.maxlen);
    kx_io_check_closed(fptr);
    kx_io_set_nonblock(fptr);
    struct sockaddr_storage buf;
    socklen_t alen = sizeof(buf);
    long slen = recvfrom(fptr->fd, KSTRING_PTR(str), (size_t)req.maxlen, req.flags, (struct sockaddr *)&buf, &alen);
    if (slen < 0) {
        // Mixing in kx_mWaitReadable lets scripts tell "try again once readable" from a real
        // failure.
        if (errno == EAGAIN || errno == EWOULDBLOCK) kx_mod_sys_fail(kx_mWaitReadable, "recvfrom(2) would block");
        kx_sys_fail("recvfrom(2)");
    }
    finish_buffer(str, slen);
    switch (from) {
    case RECV_RECV: return str;
    case RECV_IP:
        if (alen == 0 || alen == sizeof(buf)) return kx_assoc_new(str, Qnil);
        return kx_assoc_new(str, ksock_ipaddr((const struct sockaddr *)&buf, fptr->mode & KSOCK_IO_NOREVLOOKUP));
    case RECV_SOCKET: return kx_assoc_new(str, ksock_io_socket_addrinfo(sock, (struct sockaddr *)&buf, alen));
    case RECV_UNIX: break;
    }
    kx_bug("ksock_s_recvfrom_nonblock called with bad value");
}

VALUE ksock_s_accept(VALUE klass, int fd, struct sockaddr *sockaddr, socklen_t *len) {
    kx_secure(3);
    accept_arg arg{fd, sockaddr, len};
    socklen_t given = len ? *len : 0;
    bool retried_shortage = false;
    for (;;) {
        kx_thread_wait_fd(fd);
        // accept overwrites *len, and cloexec_accept reads it as the room available, so each pass
        // must start from the original size.
        if (len) *len = given;
        int fd2 = (int)blocking_value(kx_thread_io_blocking_region(accept_blocking, &arg, fd));
        if (fd2 >= 0) return accepted_socket(klass, fd2);
        if (descriptor_shortage(errno)) {
            // One collection per shortage: a second shortage in a row raises. A wait after some
            // other error resets the count.
            if (retried_shortage) kx_sys_fail(nullptr);
            retried_shortage = true;
            kx_gc();
            continue;
        }
        if (!kx_io_wait_readable(fd)) kx_sys_fail(nullptr);
        retried_shortage = false;
    }
}

VALUE ksock_s_accept_nonblock(VALUE klass, kx_io_t *fptr, struct sockaddr *sockaddr, socklen_t *len) {
    kx_secure(3);
    kx_io_set_nonblock(fptr);
    int fd2 = cloexec_accept(fptr->fd, sockaddr, len);
    if (fd2 < 0) {
        // ECONNABORTED and EPROTO mean that a waiting connection died before it was taken; the
        // listener is still usable, so the caller is told to wait and retry.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EPROTO)
            kx_mod_sys_fail(kx_mWaitReadable, "accept(2) would block");
        kx_sys_fail("accept(2)");
    }
    kx_update_max_fd(fd2);
    // On Linux an accepted socket does not inherit O_NONBLOCK from its listener, so it is set
    // separately.
    make_fd_nonblock(fd2);
    return ksock_init_sock(kx_obj_alloc(klass), fd2);
}

// Returns 0, the value of AF_UNSPEC, instead of raising when the address cannot be read; level and
// option names are then resolved as for a non-IP socket.
int ksock_getfamily(int fd) {
    struct sockaddr_storage ss;
    socklen_t len = sizeof(ss);
    ss.ss_family = 0;
    if (getsockname(fd, (struct sockaddr *)&ss, &len) < 0) return 0;
    return ss.ss_family;
}

// Runs inside the blocking region and only reports the outcome; waiting, retrying and raising are
// left to the caller's loop.
VALUE ksock_send_blocking(void *data) {
    auto *arg = static_cast<ksock_send_arg *>(data);
    return blocking_result(send(arg->fd, KSTRING_PTR(arg->mesg), (size_t)KSTRING_LEN(arg->mesg), arg->flags));
}

VALUE ksock_sendto_blocking(void *data) {
    auto *arg = static_cast<ksock_send_arg *>(data);
    return blocking_result(sendto(arg->fd, KSTRING_PTR(arg->mesg), (size_t)KSTRING_LEN(arg->mesg), arg->flags,
                                  arg->to, arg->tolen));
}

// For cleaning up after a failed call: close may set errno itself and would hide the error that
// the caller is about to report.
void ksock_close_keeping_errno(int fd) {
    int saved = errno;
    close(fd);
    errno = saved;
}

VALUE ksock_sock_listen(VALUE sock, VALUE backlog) {
    kx_secure(4);
    int n = NUM2INT(backlog);
    kx_io_t *fptr;
    GetOpenFile(sock, fptr);
    kx_io_check_closed(fptr);
    if (listen(fptr->fd, n) < 0) kx_sys_fail("listen(2)");
    return INT2FIX(0);
}

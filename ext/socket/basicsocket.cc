// BasicSocket: what every socket adds to IO — half-closing and shutdown,
// options, the local and peer addresses, peer credentials, send and recv,
// and the reverse-lookup switches.
#include <cerrno>
#include <cstring>
#include <iterator>

#include "socket.h"

namespace {

// Backs the methods that scripts call on a socket object and registers them in
// ksock_init_basicsocket. The usual path is to check the safe level where the action needs it,
// fetch the IO record, hand its descriptor to a system call, then return a script value or raise
// from errno. The address methods share query_name, and the receiving ones only pass a RECV_RECV
// tag to the core. State sits in the record's mode bits, which half-closing and the reverse-lookup
// switch change, and in the process-wide ksock_do_not_reverse_lookup.
void check_may_close(VALUE sock, const char *message) {
    if (kx_safe_level() >= 4 && !OBJ_TAINTED(sock)) kx_raise(kx_eSecurityError, "%s", message);
}

VALUE bsock_s_do_not_reverse_lookup(VALUE) { return ksock_do_not_reverse_lookup ? Qtrue : Qfalse; }

// Affects only sockets set up later: ksock_init_sock copies this flag into the new record's mode,
// so an existing socket keeps its own setting.
VALUE bsock_s_set_do_not_reverse_lookup(VALUE, VALUE val) {
    kx_secure(4);
    ksock_do_not_reverse_lookup = KTEST(val) ? 1 : 0;
    return val;
}

// Wraps a descriptor that is already open; ksock_init_sock raises unless it is a socket. The
// object comes straight from kx_obj_alloc, since initialize is undefined on this class.
VALUE bsock_s_for_fd(VALUE klass, VALUE fd) {
    VALUE sock = ksock_init_sock(kx_obj_alloc(klass), NUM2INT(fd));
    kx_io_open_record(sock);
    return sock;
}

// With no writing side left, closing the reading side closes the whole IO. Otherwise only the
// readable bit goes and the descriptor stays open for writing.
VALUE bsock_close_read(VALUE sock) {
    check_may_close(sock, "Insecure: can't close socket");
    kx_io_t *fptr = kx_io_open_record(sock);
    shutdown(fptr->fd, SHUT_RD);
    if (!(fptr->mode & KX_IO_WRITABLE)) return kx_io_close(sock);
    fptr->mode &= ~KX_IO_READABLE;
    return Qnil;
}

VALUE bsock_close_write(VALUE sock) {
    check_may_close(sock, "Insecure: can't close socket");
    kx_io_t *fptr = kx_io_open_record(sock);
    // Once close_read has cleared the readable bit, this test turns close_write into a full close,
    // so the two calls release the descriptor in either order.
    if (!(fptr->mode & KX_IO_READABLE)) return kx_io_close(sock);
    shutdown(fptr->fd, SHUT_WR);
    fptr->mode &= ~KX_IO_WRITABLE;
    return Qnil;
}

// Acts on the connection only: the descriptor stays open and the mode bits are untouched, unlike
// in close_read and close_write. Without an argument both directions are shut.
VALUE bsock_shutdown(int argc, const VALUE *argv, VALUE sock) {
    check_may_close(sock, "Insecure: can't shutdown socket");
    VALUE howto;
    kx_scan_args(argc, argv, "01", &howto);
    int how = SHUT_RDWR;
    if (!NIL_P(howto)) {
        how = ksock_shutdown_how_arg(howto);
        // A number passes through ksock_shutdown_how_arg unchecked, so 7 would arrive here as 7
        // and must be refused before the system call.
        if (how != SHUT_RD && how != SHUT_WR && how != SHUT_RDWR)
            kx_raise(kx_eArgError, "`how' should be either :SHUT_RD, :SHUT_WR, :SHUT_RDWR");
    }
    kx_io_t *fptr = kx_io_open_record(sock);
    if (shutdown(fptr->fd, how) < 0) kx_sys_fail(nullptr);
    return INT2FIX(0);
}

VALUE bsock_setsockopt(int argc, const VALUE *argv, VALUE sock) {
    VALUE lev, optname, val;
    // A single argument is an option object that supplies level, optname and data itself; any
    // other count must be exactly three values.
    if (argc == 1) {
        lev = kx_funcall(argv[0], kx_intern("level"), 0);
        optname = kx_funcall(argv[0], kx_intern("optname"), 0);
        val = kx_funcall(argv[0], kx_intern("data"), 0);
    } else {
        kx_scan_args(argc, argv, "30", &lev, &optname, &val);
    }
    kx_secure(2);
    kx_io_t *fptr = kx_io_open_record(sock);
    // The family decides which names are understood: "TCP" works as a level on an IPv4 or IPv6
    // socket but not on a UNIX one. The level must be resolved before the option name, which
    // depends on it.
    int family = ksock_getfamily(fptr->fd);
    int level = ksock_level_arg(family, lev);
    int option = ksock_optname_arg(family, level, optname);
    int i;
    // Integers and booleans travel as a native int, so true sends the four bytes of 1. Anything
    // else must be a string, whose bytes go to the kernel as they are, which suits options that
    // take a struct.
    const void *bytes = &i;
    socklen_t len = sizeof(i);
    if (FIXNUM_P(val)) i = NUM2INT(val);
    else if (val == Qfalse) i = 0;
    else if (val == Qtrue) i = 1;
    else {
        kx_string_value(&val);
        bytes = KSTRING_PTR(val);
        len = (socklen_t)KSTRING_LEN(val);
    }
    // Checked after the conversions, directly before the descriptor is used again.
    kx_io_check_closed(fptr);
    if (setsockopt(fptr->fd, level, option, bytes, len) < 0) kx_sys_fail_path(fptr->pathv);
    return INT2FIX(0);
}

// The local or peer address of the socket's descriptor.
struct socket_name {
    struct sockaddr_storage buf;
    socklen_t len;
};

// Runs getsockname or getpeername, which share a signature, and raises with label on failure. The
// optional fd hands back the descriptor, so that callers building an address object need not fetch
// the record again.
socket_name query_name(VALUE sock, int (*query)(int, struct sockaddr *, socklen_t *), const char *label,
                       int *fd = nullptr) {
    kx_io_t *fptr = kx_io_open_record(sock);
    socket_name name;
    memset(&name.buf, 0, sizeof(name.buf));
    name.len = sizeof(name.buf);
    if (query(fptr->fd, (struct sockaddr *)&name.buf, &name.len) < 0) kx_sys_fail(label);
    // The kernel reports the address's full length even when it had to cut it to fit, so the
    // length is capped to keep callers from reading past buf.
    if (name.len > sizeof(name.buf)) name.len = sizeof(name.buf);
    if (fd) *fd = fptr->fd;
    return name;
}

VALUE bsock_getsockname(VALUE sock) {
    socket_name n = query_name(sock, getsockname, "getsockname(2)");
    return kx_str_new((const char *)&n.buf, n.len);
}

VALUE bsock_getpeername(VALUE sock) {
    socket_name n = query_name(sock, getpeername, "getpeername(2)");
    return kx_str_new((const char *)&n.buf, n.len);
}

VALUE bsock_local_address(VALUE sock) {
    int fd;
    socket_name n = query_name(sock, getsockname, "getsockname(2)", &fd);
    return ksock_fd_socket_addrinfo(fd, (struct sockaddr *)&n.buf, n.len);
}

VALUE bsock_remote_address(VALUE sock) {
    int fd;
    socket_name n = query_name(sock, getpeername, "getpeername(2)", &fd);
    return ksock_fd_socket_addrinfo(fd, (struct sockaddr *)&n.buf, n.len);
}

// Linux names the peer's credentials, taken when it connected, through
// SO_PEERCRED.
VALUE bsock_getpeereid(VALUE sock) {
    kx_io_t *fptr = kx_io_open_record(sock);
    struct ucred cred;
    socklen_t len = sizeof(cred);
    if (getsockopt(fptr->fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) < 0) kx_sys_fail("getsockopt(SO_PEERCRED)");
    return kx_assoc_new(UIDT2NUM(cred.uid), GIDT2NUM(cred.gid));
}

VALUE bsock_recv(int argc, const VALUE *argv, VALUE sock) { return ksock_s_recvfrom(sock, argc, argv, RECV_RECV); }

VALUE bsock_recv_nonblock(int argc, const VALUE *argv, VALUE sock) {
    return ksock_s_recvfrom_nonblock(sock, argc, argv, RECV_RECV);
}

VALUE bsock_do_not_reverse_lookup(VALUE sock) {
    return (kx_io_open_record(sock)->mode & KSOCK_IO_NOREVLOOKUP) ? Qtrue : Qfalse;
}

VALUE bsock_set_do_not_reverse_lookup(VALUE sock, VALUE state) {
    kx_secure(4);
    kx_io_t *fptr = kx_io_open_record(sock);
    // Changes this socket alone; the receiving code reads the bit when it formats an IP sender's
    // address.
    if (KTEST(state)) fptr->mode |= KSOCK_IO_NOREVLOOKUP;
    else fptr->mode &= ~KSOCK_IO_NOREVLOOKUP;
    return sock;
}

}  // namespace

// Sends once and returns the number of bytes the kernel took, which on a stream can be less than
// the message; the caller must send the rest. With a destination the call becomes sendto.
VALUE ksock_bsock_send(int argc, const VALUE *argv, VALUE sock) {
    kx_secure(4);
    VALUE mesg, flags, to;
    kx_scan_args(argc, argv, "21", &mesg, &flags, &to);
    kx_string_value(&mesg);
    ksock_send_arg arg;
    kx_blocking_function_t *func = ksock_send_blocking;
    arg.to = nullptr;
    arg.tolen = 0;
    if (!NIL_P(to)) {
        ksock_sockaddr_string_value(&to);
        // arg.to points into this string's bytes, hence the frozen string: the address must not
        // change while the send waits.
        to = kx_str_new_frozen(to);
        arg.to = (struct sockaddr *)KSTRING_PTR(to);
        arg.tolen = (socklen_t)KSTRING_LEN(to);
        func = ksock_sendto_blocking;
    }
    kx_io_t *fptr = kx_io_open_record(sock);
    arg.fd = fptr->fd;
    arg.flags = NUM2INT(flags);
    arg.mesg = kx_str_new_frozen(mesg);
    for (;;) {
        kx_thread_fd_writable(arg.fd);
        long n = (long)kx_thread_io_blocking_region(func, &arg, arg.fd);
        if (n >= 0) return LONG2NUM(n);
        // A true result means the failure was one to wait out, and the loop tries again; otherwise
        // errno is raised.
        if (!kx_io_wait_writable(arg.fd)) kx_sys_fail("send(2)");
    }
}

void ksock_init_basicsocket(void) {
    kx_undef_method(ksock_cBasicSocket, "initialize");
    // The number after each handler is its argument count; -1 selects the (argc, argv, self) form,
    // used where arguments are optional.
    static const kx_method_def class_methods[] = {
        {"do_not_reverse_lookup", KX_METHOD_FUNC(bsock_s_do_not_reverse_lookup), 0},
        {"do_not_reverse_lookup=", KX_METHOD_FUNC(bsock_s_set_do_not_reverse_lookup), 1},
        {"for_fd", KX_METHOD_FUNC(bsock_s_for_fd), 1},
    };
    kx_define_singleton_methods(ksock_cBasicSocket, class_methods, std::size(class_methods));
    static const kx_method_def methods[] = {
        {"close_read", KX_METHOD_FUNC(bsock_close_read), 0},
        {"close_write", KX_METHOD_FUNC(bsock_close_write), 0},
        {"shutdown", KX_METHOD_FUNC(bsock_shutdown), -1},
        {"setsockopt", KX_METHOD_FUNC(bsock_setsockopt), -1},
        {"getsockname", KX_METHOD_FUNC(bsock_getsockname), 0},
        {"getpeername", KX_METHOD_FUNC(bsock_getpeername), 0},
        {"getpeereid", KX_METHOD_FUNC(bsock_getpeereid), 0},
        {"local_address", KX_METHOD_FUNC(bsock_local_address), 0},
        {"remote_address", KX_METHOD_FUNC(bsock_remote_address), 0},
        {"send", KX_METHOD_FUNC(ksock_bsock_send), -1},
        {"recv", KX_METHOD_FUNC(bsock_recv), -1},
        {"recv_nonblock", KX_METHOD_FUNC(bsock_recv_nonblock), -1},
        {"do_not_reverse_lookup", KX_METHOD_FUNC(bsock_do_not_reverse_lookup), 0},
        {"do_not_reverse_lookup=", KX_METHOD_FUNC(bsock_set_do_not_reverse_lookup), 1},
        {"sendmsg", KX_METHOD_FUNC(ksock_bsock_sendmsg), -1},
        {"sendmsg_nonblock", KX_METHOD_FUNC(ksock_bsock_sendmsg_nonblock), -1},
        {"recvmsg", KX_METHOD_FUNC(ksock_bsock_recvmsg), -1},
        {"recvmsg_nonblock", KX_METHOD_FUNC(ksock_bsock_recvmsg_nonblock), -1},
    };
    kx_define_methods(ksock_cBasicSocket, methods, std::size(methods));
}

// Socket: the low-level socket of any family, type and protocol, with
// connect, bind, listen, accept and recvfrom on packed addresses, and
// socket pairs.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "socket.h"

namespace {

// Gives Socket its instance methods and its pair constructor, working on addresses that arrive as
// packed strings. Apart from sock_initialize, the instance methods defined here reach the
// descriptor through the socket's IO record. connect and bind pass the string's bytes straight to
// the system and raise from errno on failure, while the three accept methods share accepted_pair
// to join their result to the peer's address. ksock_init_socket_class registers the methods and
// needs ksock_cSocket to be defined already.
int open_fd(VALUE sock) { return kx_io_open_record(sock)->fd; }

struct socket_args {
    int domain, type, protocol;
};

socket_args scan_socket_args(int argc, const VALUE *argv) {
    VALUE domain, type, protocol;
    kx_scan_args(argc, argv, "21", &domain, &type, &protocol);
    // The braced list is evaluated left to right, so a bad domain is reported before a bad type.
    // An omitted protocol becomes 0, which lets the system pick its default, such as TCP for an
    // AF_INET stream socket.
    return {ksock_family_arg(domain), ksock_socktype_arg(type), NIL_P(protocol) ? 0 : NUM2INT(protocol)};
}

VALUE sock_initialize(int argc, VALUE *argv, VALUE sock) {
    socket_args a = scan_socket_args(argc, argv);
    kx_secure(3);
    int fd = ksock_socket(a.domain, a.type, a.protocol);
    if (fd < 0) kx_sys_fail("socket(2)");
    return ksock_init_sock(sock, fd);
}

VALUE close_quietly_body(VALUE sock) { return kx_funcall(sock, kx_intern("close"), 0); }
VALUE close_quietly_rescue(VALUE, VALUE) { return Qnil; }

VALUE pair_yield(VALUE pair) { return kx_yield(pair); }

// Clean-up step of the block form. Each end has its own rescue, so an error from closing the
// second socket does not keep the first one open.
VALUE pair_close(VALUE pair) {
    for (long i = 1; i >= 0; i--) kx_rescue(close_quietly_body, kx_ary_entry(pair, i), close_quietly_rescue, Qnil);
    return Qnil;
}

// connect's address as a frozen snapshot: its bytes stay put while the
// lock is released.
VALUE connect_address(VALUE addr) {
    ksock_sockaddr_string_value(&addr);
    return kx_str_new_frozen(addr);
}

VALUE sock_connect(VALUE sock, VALUE addr) {
    VALUE snapshot = connect_address(addr);
    // Fetched after the address is converted, so whatever the conversion does to the socket is
    // over before the descriptor is read.
    int fd = open_fd(sock);
    if (ksock_connect(fd, (const struct sockaddr *)KSTRING_PTR(snapshot), (socklen_t)KSTRING_LEN(snapshot)) < 0)
        kx_sys_fail("connect(2)");
    // The call above holds only a raw pointer into the string, so the guard keeps the snapshot
    // itself reachable until then.
    KB_GC_GUARD(snapshot);
    return INT2FIX(0);
}

VALUE sock_connect_nonblock(VALUE sock, VALUE addr) {
    VALUE snapshot = connect_address(addr);
    kx_io_t *fptr = kx_io_open_record(sock);
    // Has to come before connect, which would otherwise wait for the connection to complete. The
    // mode is not reset afterwards.
    kx_io_set_nonblock(fptr);
    if (connect(fptr->fd, (const struct sockaddr *)KSTRING_PTR(snapshot), (socklen_t)KSTRING_LEN(snapshot)) < 0) {
        // EINPROGRESS means the connection attempt goes on in the background. The exception
        // carries kx_mWaitWritable, so a caller can rescue that module and wait until the socket
        // is writable.
        if (errno == EINPROGRESS) kx_mod_sys_fail(kx_mWaitWritable, "connect(2) would block");
        kx_sys_fail("connect(2)");
    }
    KB_GC_GUARD(snapshot);
    return INT2FIX(0);
}

VALUE sock_bind(VALUE sock, VALUE addr) {
    ksock_sockaddr_string_value(&addr);
    int fd = open_fd(sock);
    if (bind(fd, (const struct sockaddr *)KSTRING_PTR(addr), (socklen_t)KSTRING_LEN(addr)) < 0)
        kx_sys_fail("bind(2)");
    return INT2FIX(0);
}

// The new socket or descriptor with the peer's Addrinfo.
VALUE accepted_pair(VALUE accepted, struct sockaddr_storage *buf, socklen_t len) {
    return kx_assoc_new(accepted, ksock_io_socket_addrinfo(accepted, (struct sockaddr *)buf, len));
}

VALUE sock_accept(VALUE sock) {
    int fd = open_fd(sock);
    struct sockaddr_storage buf;
    // Goes in as the room in buf and comes back as the length of the peer's address, which
    // accepted_pair needs.
    socklen_t len = sizeof(buf);
    VALUE accepted = ksock_s_accept(ksock_cSocket, fd, (struct sockaddr *)&buf, &len);
    return accepted_pair(accepted, &buf, len);
}

VALUE sock_accept_nonblock(VALUE sock) {
    kx_io_t *fptr = kx_io_open_record(sock);
    struct sockaddr_storage buf;
    socklen_t len = sizeof(buf);
    VALUE accepted = ksock_s_accept_nonblock(ksock_cSocket, fptr, (struct sockaddr *)&buf, &len);
    return accepted_pair(accepted, &buf, len);
}

VALUE sock_sysaccept(VALUE sock) {
    int fd = open_fd(sock);
    struct sockaddr_storage buf;
    socklen_t len = sizeof(buf);
    // Class 0 asks for the bare descriptor, so no Socket object is there to close it for the
    // caller.
    VALUE accepted = ksock_s_accept(0, fd, (struct sockaddr *)&buf, &len);
    return accepted_pair(accepted, &buf, len);
}

VALUE sock_recvfrom(int argc, VALUE *argv, VALUE sock) {
    open_fd(sock);
    return ksock_s_recvfrom(sock, argc, argv, RECV_SOCKET);
}

VALUE sock_recvfrom_nonblock(int argc, VALUE *argv, VALUE sock) {
    open_fd(sock);
    return ksock_s_recvfrom_nonblock(sock, argc, argv, RECV_SOCKET);
}

}  // namespace

int ksock_socketpair(int domain, int type, int protocol, int sv[2]) {
    int ret = socketpair(domain, type | SOCK_CLOEXEC, protocol, sv);
    // The process (EMFILE) or the system (ENFILE) is out of descriptors. A collection can finalize
    // unreachable IO objects and so free some; if the single retry fails too, its errno reaches
    // the caller.
    if (ret < 0 && (errno == EMFILE || errno == ENFILE)) {
        kx_gc();
        ret = socketpair(domain, type | SOCK_CLOEXEC, protocol, sv);
    }
    if (ret == 0) {
        for (int i = 0; i < 2; i++) {
            kx_fd_fix_cloexec(sv[i]);
            kx_update_max_fd(sv[i]);
        }
    }
    return ret;
}

VALUE ksock_sock_s_socketpair(int argc, const VALUE *argv, VALUE klass) {
    socket_args a = scan_socket_args(argc, argv);
    int sv[2];
    if (ksock_socketpair(a.domain, a.type, a.protocol, sv) < 0) kx_sys_fail("socketpair(2)");
    VALUE s1 = ksock_init_sock(kx_obj_alloc(klass), sv[0]);
    VALUE s2 = ksock_init_sock(kx_obj_alloc(klass), sv[1]);
    VALUE pair = kx_assoc_new(s1, s2);
    // Without a block the caller closes both sockets. With one, pair_close runs however the block
    // ends, so sockets kept from it are of no further use.
    if (!kx_block_given_p()) return pair;
    return kx_ensure(pair_yield, pair, pair_close, pair);
}

void ksock_init_socket_class(void) {
    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(sock_initialize), -1},
        {"connect", KX_METHOD_FUNC(sock_connect), 1},
        {"connect_nonblock", KX_METHOD_FUNC(sock_connect_nonblock), 1},
        {"bind", KX_METHOD_FUNC(sock_bind), 1},
        {"listen", KX_METHOD_FUNC(ksock_sock_listen), 1},
        {"accept", KX_METHOD_FUNC(sock_accept), 0},
        {"accept_nonblock", KX_METHOD_FUNC(sock_accept_nonblock), 0},
        {"sysaccept", KX_METHOD_FUNC(sock_sysaccept), 0},
        {"recvfrom", KX_METHOD_FUNC(sock_recvfrom), -1},
        {"recvfrom_nonblock", KX_METHOD_FUNC(sock_recvfrom_nonblock), -1},
    };
    kx_define_methods(ksock_cSocket, methods, std::size(methods));
    static const kx_method_def class_methods[] = {
        {"socketpair", KX_METHOD_FUNC(ksock_sock_s_socketpair), -1},
        {"pair", KX_METHOD_FUNC(ksock_sock_s_socketpair), -1},
    };
    kx_define_singleton_methods(ksock_cSocket, class_methods, std::size(class_methods));
    ksock_init_socket_resolve_methods();
    ksock_init_socket_address_methods();
}

// UNIXSocket and UNIXServer: local-domain stream sockets connected to or
// bound to a path, their addresses, socket pairs and the server's accept.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "socket.h"

// Gives scripts stream sockets named by a path, both the connecting and the listening kind, and
// reports their addresses. Both initialize methods lead to ksock_init_unixsock, which checks the
// path, makes the socket, binds or connects it and only then gives the descriptor to the object.
// The path is cached in the object's record as pathv: a server stores it when it opens, and
// unix_path fills it on first use otherwise. ksock_init_unixsocket has to run before
// ksock_init_unixserver, which takes ksock_cUNIXSocket as superclass.
VALUE ksock_cUNIXSocket, ksock_cUNIXServer;

namespace {

// Closes the descriptor when an exception leaves the scope before it is
// handed to its object.
struct pending_fd {
    // -1 means nothing to close, either because socket failed or because the object has taken the
    // descriptor over.
    int fd;
    ~pending_fd() {
        if (fd >= 0) ksock_close_keeping_errno(fd);
    }
};

VALUE unix_init(VALUE sock, VALUE path) { return ksock_init_unixsock(sock, path, 0); }
VALUE unix_server_init(VALUE sock, VALUE path) { return ksock_init_unixsock(sock, path, 1); }

VALUE unix_path(VALUE sock) {
    kx_io_t *fptr = kx_io_open_record(sock);
    if (NIL_P(fptr->pathv)) {
        struct sockaddr_un addr;
        socklen_t len = sizeof(addr);
        memset(&addr, 0, sizeof(addr));
        if (getsockname(fptr->fd, (struct sockaddr *)&addr, &len) < 0) kx_sys_fail(nullptr);
        // The kernel reports the full length of an address even when it had to cut it to fit, so
        // the length is bounded to keep later reads inside addr.
        if (len > (socklen_t)sizeof(addr)) len = sizeof(addr);
        fptr->pathv = kx_obj_freeze(ksock_unixpath_str(&addr, len));
    }
    // The caller gets a copy, so changing the returned String leaves the frozen cached one as it
    // is.
    return kx_str_dup(fptr->pathv);
}

using name_call = int (*)(int, struct sockaddr *, socklen_t *);

// Shared by unix_addr and unix_peeraddr, which differ in the system call they pass and in the
// label its failure is raised with.
VALUE unix_name(VALUE sock, name_call call, const char *label) {
    kx_io_t *fptr = kx_io_open_record(sock);
    struct sockaddr_un addr;
    socklen_t len = sizeof(addr);
    memset(&addr, 0, sizeof(addr));
    if (call(fptr->fd, (struct sockaddr *)&addr, &len) < 0) kx_sys_fail(label);
    if (len > (socklen_t)sizeof(addr)) len = sizeof(addr);
    return ksock_unixaddr(&addr, len);
}

VALUE unix_addr(VALUE sock) { return unix_name(sock, getsockname, "getsockname(2)"); }
VALUE unix_peeraddr(VALUE sock) { return unix_name(sock, getpeername, "getpeername(2)"); }

VALUE unix_recvfrom(int argc, VALUE *argv, VALUE sock) {
    kx_io_open_record(sock);
    return ksock_s_recvfrom(sock, argc, argv, RECV_UNIX);
}

VALUE unix_s_socketpair(int argc, VALUE *argv, VALUE klass) {
    VALUE type, protocol;
    kx_scan_args(argc, argv, "02", &type, &protocol);
    // The family is fixed and the rest has defaults: without arguments the call becomes PF_UNIX,
    // SOCK_STREAM, protocol 0.
    VALUE args[3] = {INT2FIX(PF_UNIX), NIL_P(type) ? INT2FIX(SOCK_STREAM) : type,
                     NIL_P(protocol) ? INT2FIX(0) : protocol};
    return ksock_sock_s_socketpair(3, args, klass);
}

VALUE unix_accept(VALUE server) {
    int fd = kx_io_open_record(server)->fd;
    struct sockaddr_un from;
    socklen_t len = sizeof(from);
    return ksock_s_accept(ksock_cUNIXSocket, fd, (struct sockaddr *)&from, &len);
}

VALUE unix_accept_nonblock(VALUE server) {
    kx_io_t *fptr = kx_io_open_record(server);
    struct sockaddr_un from;
    socklen_t len = sizeof(from);
    return ksock_s_accept_nonblock(ksock_cUNIXSocket, fptr, (struct sockaddr *)&from, &len);
}

VALUE unix_sysaccept(VALUE server) {
    int fd = kx_io_open_record(server)->fd;
    struct sockaddr_un from;
    socklen_t len = sizeof(from);
    // The 0 stands where unix_accept passes ksock_cUNIXSocket, so no class is given for the
    // accepted descriptor.
    return ksock_s_accept(0, fd, (struct sockaddr *)&from, &len);
}

}  // namespace

void ksock_check_unix_path(VALUE path) {
    // The kernel ends a file-system path at its first NUL, so such a path
    // would name another file than the script gave; an abstract name (one
    // that starts with NUL) is taken whole.
    if (KSTRING_LEN(path) > 0 && KSTRING_PTR(path)[0] != '\0') kx_string_value_cstr(&path);
}

VALUE ksock_init_unixsock(VALUE sock, VALUE path, int server) {
    kx_string_value(&path);
    kx_check_safe_obj(path);
    ksock_check_unix_path(path);
    // From here each raise, including the one for a path that is too long, closes the socket
    // through pending_fd.
    pending_fd fd{ksock_socket(AF_UNIX, SOCK_STREAM, 0)};
    if (fd.fd < 0) kx_sys_fail("socket(2)");
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    // A path of exactly sizeof(sun_path) bytes is accepted. It fills the array with no NUL after
    // it, so the length passed along with the address has to mark its end.
    if ((size_t)KSTRING_LEN(path) > sizeof(addr.sun_path))
        kx_raise(kx_eArgError, "too long unix socket path (%ldbytes given but %dbytes max)", (long)KSTRING_LEN(path),
                 (int)sizeof(addr.sun_path));
    memcpy(addr.sun_path, KSTRING_PTR(path), (size_t)KSTRING_LEN(path));
    socklen_t len = ksock_unix_sockaddr_len(path);
    int status = server ? bind(fd.fd, (struct sockaddr *)&addr, len)
                        : ksock_connect(fd.fd, (struct sockaddr *)&addr, len);
    if (status < 0) {
        // kx_inspect runs other code that may change errno, and kx_sys_fail_str needs the value
        // left by bind or connect.
        int saved = errno;
        VALUE label = kx_inspect(path);
        errno = saved;
        kx_sys_fail_str(label);
    }
    if (server && listen(fd.fd, SOMAXCONN) < 0) kx_sys_fail("listen(2)");
    ksock_init_sock(sock, fd.fd);
    // Given up only after ksock_init_sock has returned: if that call raises, pending_fd still
    // closes the descriptor, and clearing it here prevents a second close later.
    fd.fd = -1;
    // Keeps the path the script gave, so unix_path answers for a server without asking the kernel.
    // The frozen string is unaffected by later changes to the script's own.
    if (server) kx_io_open_record(sock)->pathv = kx_str_new_frozen(path);
    return sock;
}

void ksock_init_unixsocket(void) {
    kx_gc_register_address(&ksock_cUNIXSocket);
    ksock_cUNIXSocket = kx_define_class("UNIXSocket", ksock_cBasicSocket);
    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(unix_init), 1},
        {"path", KX_METHOD_FUNC(unix_path), 0},
        {"addr", KX_METHOD_FUNC(unix_addr), 0},
        {"peeraddr", KX_METHOD_FUNC(unix_peeraddr), 0},
        {"recvfrom", KX_METHOD_FUNC(unix_recvfrom), -1},
    };
    kx_define_methods(ksock_cUNIXSocket, methods, std::size(methods));
    // Adds send_io and recv_io to ksock_cUNIXSocket, so the class has to exist by now.
    ksock_init_unix_descriptor_passing();
    static const kx_method_def class_methods[] = {
        {"socketpair", KX_METHOD_FUNC(unix_s_socketpair), -1},
        {"pair", KX_METHOD_FUNC(unix_s_socketpair), -1},
    };
    // Both names, socketpair and pair, run the same function.
    kx_define_singleton_methods(ksock_cUNIXSocket, class_methods, std::size(class_methods));
}

void ksock_init_unixserver(void) {
    kx_gc_register_address(&ksock_cUNIXServer);
    ksock_cUNIXServer = kx_define_class("UNIXServer", ksock_cUNIXSocket);
    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(unix_server_init), 1},
        {"accept", KX_METHOD_FUNC(unix_accept), 0},
        {"accept_nonblock", KX_METHOD_FUNC(unix_accept_nonblock), 0},
        {"sysaccept", KX_METHOD_FUNC(unix_sysaccept), 0},
        {"listen", KX_METHOD_FUNC(ksock_sock_listen), 1},
    };
    kx_define_methods(ksock_cUNIXServer, methods, std::size(methods));
}

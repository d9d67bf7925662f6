// TCPSocket and TCPServer, and the opener they share: resolve, then try
// each address in turn (socket, bind or connect), then listen for a server.
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "socket.h"

// Opens stream sockets over IP for scripts, as connecting clients or as listening servers, and
// accepts connections for the servers. Both initialize methods reduce their arguments to hosts and
// services and go through init_inetsock, which keeps the resolver lists and the unfinished
// descriptor in one inetsock_arg on its stack. The script's object receives the descriptor last,
// once connect or listen has succeeded. ksock_init_tcpserver uses ksock_cTCPSocket as superclass,
// so ksock_init_tcpsocket has to run before it.
VALUE ksock_cTCPSocket, ksock_cTCPServer;

namespace {

enum inetsock_type { INET_CLIENT, INET_SERVER };

// One opening.  Until the object owns the descriptor it is closed here, and
// both result lists are released however the opening ends.
struct inetsock_arg {
    VALUE sock;
    struct {
        VALUE host, serv;
        struct addrinfo *res;
    } remote, local;
    inetsock_type type;
    // -1 while there is nothing to close: before the first socket, between two addresses, and once
    // the descriptor has been taken out for ksock_init_sock.
    int fd;
    ~inetsock_arg() {
        if (remote.res) ksock_freeaddrinfo(remote.res);
        if (local.res) ksock_freeaddrinfo(local.res);
        if (fd >= 0) close(fd);
    }
};

VALUE init_inetsock_internal(inetsock_arg *arg) {
    bool server = arg->type == INET_SERVER;
    // For a lookup without a host, AI_PASSIVE asks for the wildcard address, which a server can
    // bind; without the flag the answer would be the loopback address.
    arg->remote.res = ksock_addrinfo(arg->remote.host, arg->remote.serv, SOCK_STREAM, server ? AI_PASSIVE : 0);
    if (!server && (!NIL_P(arg->local.host) || !NIL_P(arg->local.serv)))
        arg->local.res = ksock_addrinfo(arg->local.host, arg->local.serv, SOCK_STREAM, 0);
    // Starts as a failure, so that a list without entries ends in the raise below and does not
    // reach listen with no descriptor.
    int status = -1;
    const char *syscall = "socket(2)";
    for (struct addrinfo *res = arg->remote.res; res; res = res->ai_next) {
        int fd = ksock_socket(res->ai_family, res->ai_socktype, res->ai_protocol);
        // Set again on each pass, because the previous address may have left "bind(2)" or
        // "connect(2)" here and the raise names the call that failed last.
        syscall = "socket(2)";
        if (fd < 0) {
            status = -1;
            continue;
        }
        arg->fd = fd;
        if (server) {
            int on = 1;
            // Lets a restarted server bind its port while connections of the earlier run are still
            // in TIME_WAIT.
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
            status = bind(fd, res->ai_addr, res->ai_addrlen);
            syscall = "bind(2)";
        } else {
            status = 0;
            // The first local address serves for each remote one. If it cannot be bound, connect
            // is skipped and the loop goes on to the next remote address.
            if (arg->local.res) {
                status = bind(fd, arg->local.res->ai_addr, arg->local.res->ai_addrlen);
                syscall = "bind(2)";
            }
            if (status >= 0) {
                status = ksock_connect(fd, res->ai_addr, res->ai_addrlen);
                syscall = "connect(2)";
            }
        }
        if (status >= 0) break;
        // errno has to survive the close, since kx_sys_fail reports it if this was the last
        // address.
        ksock_close_keeping_errno(fd);
        arg->fd = -1;
    }
    if (status < 0) kx_sys_fail(syscall);
    int fd = arg->fd;
    // Takes the descriptor away from the destructor, so the listen failure below has to close it
    // itself.
    arg->fd = -1;
    if (server && listen(fd, SOMAXCONN) < 0) {
        ksock_close_keeping_errno(fd);
        kx_sys_fail("listen(2)");
    }
    return ksock_init_sock(arg->sock, fd);
}

VALUE init_inetsock(VALUE sock, VALUE remote_host, VALUE remote_serv, VALUE local_host, VALUE local_serv,
                    inetsock_type type) {
    inetsock_arg arg{sock, {remote_host, remote_serv, nullptr}, {local_host, local_serv, nullptr}, type, -1};
    return init_inetsock_internal(&arg);
}

VALUE tcp_init(int argc, const VALUE *argv, VALUE sock) {
    VALUE remote_host, remote_serv, local_host, local_serv;
    kx_scan_args(argc, argv, "22", &remote_host, &remote_serv, &local_host, &local_serv);
    return init_inetsock(sock, remote_host, remote_serv, local_host, local_serv, INET_CLIENT);
}

VALUE tcp_sockaddr(struct sockaddr *addr, socklen_t) { return ksock_make_ipaddr(addr); }

VALUE tcp_s_gethostbyname(VALUE, VALUE host) {
    kx_secure(3);
    return ksock_make_hostent(host, ksock_addrinfo(host, Qnil, SOCK_STREAM, AI_CANONNAME), tcp_sockaddr);
}

VALUE tcp_svr_init(int argc, const VALUE *argv, VALUE sock) {
    VALUE hostname, port;
    kx_scan_args(argc, argv, "11", &hostname, &port);
    // A single argument is the port, though the scan stored it as the hostname: for
    // TCPServer.new(8080) hostname is 8080 and port nil, and the swap gives host nil, port 8080.
    if (argc == 1) {
        port = hostname;
        hostname = Qnil;
    }
    return init_inetsock(sock, hostname, port, Qnil, Qnil, INET_SERVER);
}

VALUE tcp_accept(VALUE sock) {
    kx_io_t *fptr = kx_io_open_record(sock);
    struct sockaddr_storage from;
    socklen_t fromlen = sizeof(from);
    return ksock_s_accept(ksock_cTCPSocket, fptr->fd, (struct sockaddr *)&from, &fromlen);
}

VALUE tcp_accept_nonblock(VALUE sock) {
    kx_io_t *fptr = kx_io_open_record(sock);
    struct sockaddr_storage from;
    socklen_t fromlen = sizeof(from);
    return ksock_s_accept_nonblock(ksock_cTCPSocket, fptr, (struct sockaddr *)&from, &fromlen);
}

VALUE tcp_sysaccept(VALUE sock) {
    kx_io_t *fptr = kx_io_open_record(sock);
    struct sockaddr_storage from;
    socklen_t fromlen = sizeof(from);
    // Passes 0 where tcp_accept passes ksock_cTCPSocket, so there is no class here to wrap the new
    // descriptor in.
    return ksock_s_accept(0, fptr->fd, (struct sockaddr *)&from, &fromlen);
}

}  // namespace

void ksock_init_tcpsocket(void) {
    kx_gc_register_address(&ksock_cTCPSocket);
    ksock_cTCPSocket = kx_define_class("TCPSocket", ksock_cIPSocket);
    kx_define_singleton_method(ksock_cTCPSocket, "gethostbyname", KX_METHOD_FUNC(tcp_s_gethostbyname), 1);
    kx_define_method(ksock_cTCPSocket, "initialize", KX_METHOD_FUNC(tcp_init), -1);
}

void ksock_init_tcpserver(void) {
    kx_gc_register_address(&ksock_cTCPServer);
    ksock_cTCPServer = kx_define_class("TCPServer", ksock_cTCPSocket);
    static const kx_method_def methods[] = {
        {"accept", KX_METHOD_FUNC(tcp_accept), 0},
        {"accept_nonblock", KX_METHOD_FUNC(tcp_accept_nonblock), 0},
        {"sysaccept", KX_METHOD_FUNC(tcp_sysaccept), 0},
        {"initialize", KX_METHOD_FUNC(tcp_svr_init), -1},
        {"listen", KX_METHOD_FUNC(ksock_sock_listen), 1},
    };
    kx_define_methods(ksock_cTCPServer, methods, std::size(methods));
}

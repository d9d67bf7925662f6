// UDPSocket: datagram sockets that connect, bind and send to a host and
// port, trying each resolved address in turn.
#include <sys/socket.h>

#include <iterator>

#include "socket.h"

// Gives scripts datagram sockets over IP. udp_init makes the descriptor for one address family,
// and it stays the same afterwards. Connecting, binding and sending to a host each look the name
// up anew, hold the list in a udp_addresses and return at the first address that works. When none
// does, the errno of the last attempt is raised under the name of the system call.
VALUE ksock_cUDPSocket;

namespace {

// The resolver's list, released however the call ends.
struct udp_addresses {
    struct addrinfo *res;
    // If the lookup raises, construction has not finished and the destructor does not run, so it
    // never sees an unset list.
    udp_addresses(VALUE host, VALUE port) : res(ksock_addrinfo(host, port, SOCK_DGRAM, 0)) {}
    ~udp_addresses() { ksock_freeaddrinfo(res); }
};

VALUE udp_init(int argc, const VALUE *argv, VALUE sock) {
    kx_secure(3);
    VALUE arg;
    // IPv4 unless the script names a family. IPv6 addresses in a resolved list then fail on this
    // descriptor and the loops pass over them.
    int family = AF_INET;
    if (kx_scan_args(argc, argv, "01", &arg) == 1) family = ksock_family_arg(arg);
    int fd = ksock_socket(family, SOCK_DGRAM, 0);
    if (fd < 0) kx_sys_fail("socket(2) - udp");
    return ksock_init_sock(sock, fd);
}

VALUE udp_connect(VALUE sock, VALUE host, VALUE port) {
    kx_secure(3);
    udp_addresses list(host, port);
    int fd = kx_io_open_record(sock)->fd;
    // One descriptor serves for all the addresses, unlike the TCP opener, because a datagram
    // socket can be connected again after a failed attempt.
    for (struct addrinfo *res = list.res; res; res = res->ai_next)
        if (ksock_connect(fd, res->ai_addr, res->ai_addrlen) >= 0) return INT2FIX(0);
    kx_sys_fail("connect(2)");
}

VALUE udp_bind(VALUE sock, VALUE host, VALUE port) {
    kx_secure(3);
    udp_addresses list(host, port);
    int fd = kx_io_open_record(sock)->fd;
    for (struct addrinfo *res = list.res; res; res = res->ai_next)
        if (bind(fd, res->ai_addr, res->ai_addrlen) >= 0) return INT2FIX(0);
    kx_sys_fail("bind(2)");
}

VALUE udp_send(int argc, const VALUE *argv, VALUE sock) {
    // Two or three arguments carry no host and port pair, so the general send handles them without
    // a lookup here.
    if (argc == 2 || argc == 3) return ksock_bsock_send(argc, argv, sock);
    kx_secure(4);
    VALUE mesg, flags, host, port;
    kx_scan_args(argc, argv, "40", &mesg, &flags, &host, &port);
    kx_string_value(&mesg);
    udp_addresses list(host, port);
    ksock_send_arg arg;
    arg.fd = kx_io_open_record(sock)->fd;
    arg.flags = NUM2INT(flags);
    // A frozen string, so that the bytes cannot change under sendto while other threads run during
    // the blocking region.
    arg.mesg = kx_str_new_frozen(mesg);
    for (struct addrinfo *res = list.res; res; res = res->ai_next) {
        arg.to = res->ai_addr;
        arg.tolen = res->ai_addrlen;
        // Repeats the same address as long as kx_io_wait_writable reports that a retry makes
        // sense; otherwise the break moves on to the next address.
        for (;;) {
            kx_thread_fd_writable(arg.fd);
            long n = (long)kx_thread_io_blocking_region(ksock_sendto_blocking, &arg, arg.fd);
            if (n >= 0) return LONG2NUM(n);
            if (!kx_io_wait_writable(arg.fd)) break;
        }
    }
    kx_sys_fail("sendto(2)");
}

VALUE udp_recvfrom_nonblock(int argc, const VALUE *argv, VALUE sock) {
    return ksock_s_recvfrom_nonblock(sock, argc, argv, RECV_IP);
}

}  // namespace

void ksock_init_udpsocket(void) {
    kx_gc_register_address(&ksock_cUDPSocket);
    ksock_cUDPSocket = kx_define_class("UDPSocket", ksock_cIPSocket);
    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(udp_init), -1},
        {"connect", KX_METHOD_FUNC(udp_connect), 2},
        {"bind", KX_METHOD_FUNC(udp_bind), 2},
        {"send", KX_METHOD_FUNC(udp_send), -1},
        {"recvfrom_nonblock", KX_METHOD_FUNC(udp_recvfrom_nonblock), -1},
    };
    kx_define_methods(ksock_cUDPSocket, methods, std::size(methods));
}

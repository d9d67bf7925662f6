// IPSocket: the address queries and receive of internet sockets, and the
// reverse-lookup flag that their address methods take.
#include <cstring>
#include <iterator>

#include "socket.h"

// Answers a socket's own and its peer's address, receives data, and looks up a host's address, and
// settles whether an address answer includes a reverse name lookup. Both address queries run
// through one helper that takes the system call as a parameter, works out the lookup flag and
// hands the raw address to ksock_ipaddr. ksock_init_ipsocket has to run first, since it creates
// the class and interns the two names that the flag check compares against.
VALUE ksock_cIPSocket;

namespace {

ID id_numeric, id_hostname;

VALUE ip_address_array(int argc, const VALUE *argv, VALUE sock, int (*query)(int, struct sockaddr *, socklen_t *),
                       const char *label) {
    kx_io_taint_check(sock);
    kx_io_t *fptr;
    GetOpenFile(sock, fptr);
    kx_io_check_closed(fptr);
    int norevlookup;
    // With no argument, or with nil, the socket's own mode bit decides. That bit need not be 1;
    // ksock_ipaddr tests it just for zero.
    if (argc < 1 || !ksock_revlookup_flag(argv[0], &norevlookup)) norevlookup = fptr->mode & KSOCK_IO_NOREVLOOKUP;
    struct sockaddr_storage addr;
    socklen_t len = sizeof(addr);
    memset(&addr, 0, sizeof(addr));
    if (query(fptr->fd, (struct sockaddr *)&addr, &len) < 0) kx_sys_fail(label);
    return ksock_ipaddr((struct sockaddr *)&addr, norevlookup);
}

VALUE ip_addr(int argc, const VALUE *argv, VALUE sock) {
    return ip_address_array(argc, argv, sock, getsockname, "getsockname(2)");
}

VALUE ip_peeraddr(int argc, const VALUE *argv, VALUE sock) {
    return ip_address_array(argc, argv, sock, getpeername, "getpeername(2)");
}

VALUE ip_recvfrom(int argc, const VALUE *argv, VALUE sock) { return ksock_s_recvfrom(sock, argc, argv, RECV_IP); }

VALUE ip_s_getaddress(VALUE, VALUE host) {
    struct addrinfo *res = ksock_addrinfo(host, Qnil, SOCK_STREAM, 0);
    struct sockaddr_storage addr;
    size_t len = res->ai_addrlen < sizeof(addr) ? res->ai_addrlen : sizeof(addr);
    memset(&addr, 0, sizeof(addr));
    // ai_addr points into the resolver's list, so the first result is copied out before the list
    // is freed. The free comes before ksock_make_ipaddr, which can raise and would then leave the
    // list behind.
    memcpy(&addr, res->ai_addr, len);
    ksock_freeaddrinfo(res);
    return ksock_make_ipaddr((struct sockaddr *)&addr);
}

}  // namespace

// Returns 1 with the flag set, 0 for nil with the flag left untouched, and raises for other
// values. The sense is inverted: true and :hostname store 0, meaning do the lookup.
int ksock_revlookup_flag(VALUE revlookup, int *norevlookup) {
    if (revlookup == Qtrue) {
        *norevlookup = 0;
        return 1;
    }
    if (revlookup == Qfalse) {
        *norevlookup = 1;
        return 1;
    }
    if (NIL_P(revlookup)) return 0;
    kx_check_type(revlookup, T_SYMBOL);
    ID id = SYM2ID(revlookup);
    if (id == id_numeric) {
        *norevlookup = 1;
        return 1;
    }
    if (id == id_hostname) {
        *norevlookup = 0;
        return 1;
    }
    kx_raise(kx_eArgError, "invalid reverse_lookup flag: :%s", kx_id2name(id));
}

void ksock_init_ipsocket(void) {
    kx_gc_register_address(&ksock_cIPSocket);
    ksock_cIPSocket = kx_define_class("IPSocket", ksock_cBasicSocket);
    static const kx_method_def methods[] = {
        {"addr", KX_METHOD_FUNC(ip_addr), -1},
        {"peeraddr", KX_METHOD_FUNC(ip_peeraddr), -1},
        {"recvfrom", KX_METHOD_FUNC(ip_recvfrom), -1},
    };
    kx_define_methods(ksock_cIPSocket, methods, std::size(methods));
    kx_define_singleton_method(ksock_cIPSocket, "getaddress", KX_METHOD_FUNC(ip_s_getaddress), 1);
    kx_undef_method(ksock_cIPSocket, "getpeereid");
    id_numeric = kx_intern("numeric");
    id_hostname = kx_intern("hostname");
}

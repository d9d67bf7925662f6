// The address class methods of Socket: packing and unpacking internet and
// local-domain addresses, and the list of the host's interface addresses.
#include <ifaddrs.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>
#include <iterator>

#include "socket.h"

namespace {

// Converts between packed socket addresses and their readable parts, and lists the addresses of
// the host's interfaces. The pack methods build a binary string in the layout of the system's own
// structure, which connect and bind can take as it is. The unpack methods go the other way and
// check length and family before they read any further field. Taint on an argument is passed on to
// the string made from it. The interface list yields Addrinfo objects instead of strings.
VALUE sock_s_pack_sockaddr_in(VALUE, VALUE port, VALUE host) {
    ksock_addrinfo_list list{ksock_addrinfo(host, port, 0, 0)};
    // Only the first result of the resolver is packed. The bytes are copied into the string, so
    // the list can be freed on return.
    VALUE addr = kx_str_new((const char *)list.res->ai_addr, (long)list.res->ai_addrlen);
    OBJ_INFECT(addr, port);
    OBJ_INFECT(addr, host);
    return addr;
}

VALUE sock_s_unpack_sockaddr_in(VALUE, VALUE addr) {
    const auto *sa = reinterpret_cast<const struct sockaddr *>(ksock_sockaddr_string_value_ptr(&addr));
    long len = KSTRING_LEN(addr);
    // The family field itself must lie inside the string before it can be read to choose the full
    // length required below.
    if (len < (long)(offsetof(struct sockaddr, sa_family) + sizeof(sa->sa_family)))
        kx_raise(kx_eArgError, "too short sockaddr");
    if (sa->sa_family != AF_INET && sa->sa_family != AF_INET6)
        kx_raise(kx_eArgError, "not an AF_INET/AF_INET6 sockaddr");
    // The port and address are read from the whole structure of the family.
    long need = sa->sa_family == AF_INET6 ? (long)sizeof(struct sockaddr_in6) : (long)sizeof(struct sockaddr_in);
    if (len < need) kx_raise(kx_eArgError, "too short sockaddr");
    VALUE host = ksock_make_ipaddr(sa);
    OBJ_INFECT(host, addr);
    // Both structures keep the port at the same offset, so the IPv4 view serves IPv6 too. It is
    // stored in network order: bytes 0x1F 0x90 give 8080.
    int port = ntohs(reinterpret_cast<const struct sockaddr_in *>(sa)->sin_port);
    return kx_assoc_new(INT2NUM(port), host);
}

VALUE sock_s_pack_sockaddr_un(VALUE, VALUE path) {
    kx_string_value(&path);
    struct sockaddr_un sun;
    memset(&sun, 0, sizeof(sun));
    sun.sun_family = AF_UNIX;
    // A path that fills sun_path exactly is accepted and then has no terminating NUL; a shorter
    // one is followed by the zeros of the memset. This check must stay ahead of the memcpy, which
    // relies on it for its bound.
    if ((size_t)KSTRING_LEN(path) > sizeof(sun.sun_path))
        kx_raise(kx_eArgError, "too long unix socket path (%zu bytes given but %zu bytes max)",
                 (size_t)KSTRING_LEN(path), sizeof(sun.sun_path));
    ksock_check_unix_path(path);
    memcpy(sun.sun_path, KSTRING_PTR(path), (size_t)KSTRING_LEN(path));
    VALUE addr = kx_str_new((const char *)&sun, ksock_unix_sockaddr_len(path));
    OBJ_INFECT(addr, path);
    return addr;
}

VALUE sock_s_unpack_sockaddr_un(VALUE, VALUE addr) {
    const auto *sun = reinterpret_cast<const struct sockaddr_un *>(ksock_sockaddr_string_value_ptr(&addr));
    long len = KSTRING_LEN(addr);
    if (len < (long)(offsetof(struct sockaddr_un, sun_family) + sizeof(sun->sun_family)))
        kx_raise(kx_eArgError, "too short sockaddr");
    if (sun->sun_family != AF_UNIX) kx_raise(kx_eArgError, "not an AF_UNIX sockaddr");
    if (len > (long)sizeof(struct sockaddr_un))
        kx_raise(kx_eTypeError, "too long sockaddr_un - %ld longer than %d", len, (int)sizeof(struct sockaddr_un));
    // The length goes along because the path need not end in a NUL, so its end cannot be found
    // from the bytes alone.
    VALUE path = ksock_unixpath_str(sun, (socklen_t)len);
    OBJ_INFECT(path, addr);
    return path;
}

bool ipv6_link_local(const struct sockaddr_in6 *sin6) {
    const uint8_t *b = sin6->sin6_addr.s6_addr;
    // Tests the ten-bit prefix fe80::/10. The second byte may run from 0x80 to 0xbf: 0xbf & 0xc0
    // is 0x80 and matches, while 0xc0 & 0xc0 is 0xc0 and does not.
    return b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
}

// Every IPv4 and IPv6 address of every interface, in the order the system
// lists them; a link-local IPv6 address carries its interface as scope.
VALUE sock_s_ip_address_list(VALUE) {
    struct ifaddrs *ifa = nullptr;
    if (getifaddrs(&ifa) < 0) kx_sys_fail("getifaddrs");
    struct list_guard {
        struct ifaddrs *list;
        ~list_guard() {
            // Freeing the list must not disturb the errno of a failure that is ending the scope.
            int saved = errno;
            freeifaddrs(list);
            errno = saved;
        }
    } guard{ifa};
    VALUE list = kx_ary_new();
    for (struct ifaddrs *p = ifa; p; p = p->ifa_next) {
        // An interface without an address is listed with a null pointer here.
        if (!p->ifa_addr) continue;
        int family = p->ifa_addr->sa_family;
        if (family == AF_INET) {
            kx_ary_push(list, ksock_addrinfo_new(p->ifa_addr, sizeof(struct sockaddr_in), family, 0, 0, Qnil, Qnil));
        } else if (family == AF_INET6) {
            struct sockaddr_in6 sin6;
            memcpy(&sin6, p->ifa_addr, sizeof(sin6));
            // A link-local address is ambiguous without its interface, so a missing scope is
            // filled in from the interface's name; one the system already set is kept. The change
            // is made to a copy, leaving the system's list as it was. If the lookup fails, the
            // whole call raises and no partial list is returned.
            if (ipv6_link_local(&sin6) && sin6.sin6_scope_id == 0) {
                sin6.sin6_scope_id = if_nametoindex(p->ifa_name);
                if (sin6.sin6_scope_id == 0) kx_sys_fail("if_nametoindex");
            }
            kx_ary_push(list, ksock_addrinfo_new(reinterpret_cast<const struct sockaddr *>(&sin6), sizeof(sin6),
                                                 family, 0, 0, Qnil, Qnil));
        }
    }
    return list;
}

}  // namespace

void ksock_init_socket_address_methods(void) {
    static const kx_method_def class_methods[] = {
        {"sockaddr_in", KX_METHOD_FUNC(sock_s_pack_sockaddr_in), 2},
        {"pack_sockaddr_in", KX_METHOD_FUNC(sock_s_pack_sockaddr_in), 2},
        {"unpack_sockaddr_in", KX_METHOD_FUNC(sock_s_unpack_sockaddr_in), 1},
        {"sockaddr_un", KX_METHOD_FUNC(sock_s_pack_sockaddr_un), 1},
        {"pack_sockaddr_un", KX_METHOD_FUNC(sock_s_pack_sockaddr_un), 1},
        {"unpack_sockaddr_un", KX_METHOD_FUNC(sock_s_unpack_sockaddr_un), 1},
        {"ip_address_list", KX_METHOD_FUNC(sock_s_ip_address_list), 0},
    };
    kx_define_singleton_methods(ksock_cSocket, class_methods, std::size(class_methods));
}

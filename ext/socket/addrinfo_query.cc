// Addrinfo's read-only side: attributes, the packed address, the family and
// address-class predicates, name lookup, the local path and inspection.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "socket.h"

namespace {

// Answers questions about an Addrinfo without changing its record. Every method fetches the record
// through ksock_get_addrinfo and takes the address family from the stored bytes through
// ksock_ai_afamily, which reports 0 when the length does not reach the family field. Because
// scripts can supply addresses of odd lengths, the length is checked before the bytes are read as
// an IPv4, IPv6 or local address. Predicates answer false for the wrong family, accessors raise,
// and inspection describes the defect in its text.
bool has_family_field(const ksock_addrinfo_t *rai) {
    return rai->sockaddr_len >= offsetof(struct sockaddr, sa_family) + sizeof(sa_family_t);
}

int get_afamily(VALUE self) { return ksock_ai_afamily(ksock_get_addrinfo(self)); }

VALUE addrinfo_afamily(VALUE self) { return INT2NUM(get_afamily(self)); }
// The protocol family is a field of its own, set at construction, and may differ from the family
// in the address bytes.
VALUE addrinfo_pfamily(VALUE self) { return INT2NUM(ksock_get_addrinfo(self)->pfamily); }
VALUE addrinfo_socktype(VALUE self) { return INT2NUM(ksock_get_addrinfo(self)->socktype); }
VALUE addrinfo_protocol(VALUE self) { return INT2NUM(ksock_get_addrinfo(self)->protocol); }
// Returns the stored string itself, not a copy, or nil when there is none.
VALUE addrinfo_canonname(VALUE self) { return ksock_get_addrinfo(self)->canonname; }

VALUE bool_value(bool b) { return b ? Qtrue : Qfalse; }

VALUE addrinfo_ip_p(VALUE self) {
    int f = get_afamily(self);
    return bool_value(f == AF_INET || f == AF_INET6);
}
VALUE addrinfo_ipv4_p(VALUE self) { return bool_value(get_afamily(self) == AF_INET); }
VALUE addrinfo_ipv6_p(VALUE self) { return bool_value(get_afamily(self) == AF_INET6); }
VALUE addrinfo_unix_p(VALUE self) { return bool_value(get_afamily(self) == AF_UNIX); }

// Returns [host, service] as strings; a resolver error raises.
VALUE nameinfo(const ksock_addrinfo_t *rai, int flags) {
    char hbuf[1024], pbuf[1024];
    // Service names can depend on the transport: port 514 is "syslog" for UDP but "shell" for TCP.
    // Without this flag a datagram address would get the stream name.
    if (rai->socktype == SOCK_DGRAM) flags |= NI_DGRAM;
    int error = getnameinfo((const struct sockaddr *)&rai->addr, rai->sockaddr_len, hbuf, sizeof(hbuf), pbuf,
                            sizeof(pbuf), flags);
    if (error) ksock_raise_socket_error("getnameinfo", error);
    VALUE ary = kx_ary_new();
    kx_ary_push(ary, kx_str_new_cstr(hbuf));
    kx_ary_push(ary, kx_str_new_cstr(pbuf));
    return ary;
}

VALUE addrinfo_getnameinfo(int argc, const VALUE *argv, VALUE self) {
    VALUE vflags;
    kx_scan_args(argc, argv, "01", &vflags);
    // With no flags given, names are preferred over numbers, so this call may query name service,
    // unlike the numeric accessors below.
    return nameinfo(ksock_get_addrinfo(self), NIL_P(vflags) ? 0 : NUM2INT(vflags));
}

// Guards the accessors that make sense only for IP addresses; it raises where the predicates would
// say false.
const ksock_addrinfo_t *ip_addrinfo(VALUE self) {
    const ksock_addrinfo_t *rai = ksock_get_addrinfo(self);
    int f = ksock_ai_afamily(rai);
    if (f != AF_INET && f != AF_INET6) kx_raise(ksock_eSocket, "need IPv4 or IPv6 address");
    return rai;
}

VALUE addrinfo_ip_unpack(VALUE self) {
    VALUE ret = nameinfo(ip_addrinfo(self), NI_NUMERICHOST | NI_NUMERICSERV);
    VALUE port = kx_ary_entry(ret, 1);
    kx_ary_store(ret, 1, INT2NUM(atoi(KSTRING_PTR(port))));
    return ret;
}

VALUE addrinfo_ip_address(VALUE self) {
    return kx_ary_entry(nameinfo(ip_addrinfo(self), NI_NUMERICHOST | NI_NUMERICSERV), 0);
}

// Reads the port from the structure without going through getnameinfo, so the length must match
// the structure exactly. The port is in network order: bytes 0x1f 0x90 give 8080.
VALUE addrinfo_ip_port(VALUE self) {
    const ksock_addrinfo_t *rai = ip_addrinfo(self);
    if (ksock_ai_afamily(rai) == AF_INET) {
        if (rai->sockaddr_len != sizeof(struct sockaddr_in)) kx_raise(ksock_eSocket, "unexpected sockaddr size for IPv4");
        return INT2NUM(ntohs(((const struct sockaddr_in *)&rai->addr)->sin_port));
    }
    if (rai->sockaddr_len != sizeof(struct sockaddr_in6)) kx_raise(ksock_eSocket, "unexpected sockaddr size for IPv6");
    return INT2NUM(ntohs(((const struct sockaddr_in6 *)&rai->addr)->sin6_port));
}

// The host-order IPv4 address, or false when the record holds none; a
// record too short for the address has none.
bool extract_in_addr(VALUE self, uint32_t *addrp) {
    const ksock_addrinfo_t *rai = ksock_get_addrinfo(self);
    if (ksock_ai_afamily(rai) != AF_INET || rai->sockaddr_len < sizeof(struct sockaddr_in)) return false;
    *addrp = ntohl(((const struct sockaddr_in *)&rai->addr)->sin_addr.s_addr);
    return true;
}

bool in_net(VALUE self, uint32_t net, int bits) {
    uint32_t a;
    return extract_in_addr(self, &a) && (a >> (32 - bits)) == (net >> (32 - bits));
}

VALUE addrinfo_ipv4_private_p(VALUE self) {
    return bool_value(in_net(self, 0x0a000000, 8) || in_net(self, 0xac100000, 12) || in_net(self, 0xc0a80000, 16));
}
VALUE addrinfo_ipv4_loopback_p(VALUE self) { return bool_value(in_net(self, 0x7f000000, 8)); }
VALUE addrinfo_ipv4_multicast_p(VALUE self) { return bool_value(in_net(self, 0xe0000000, 4)); }

// Returns a pointer into the record, valid only while self is alive, or null when the family is
// not IPv6 or the address is cut short.
const struct in6_addr *extract_in6_addr(VALUE self) {
    const ksock_addrinfo_t *rai = ksock_get_addrinfo(self);
    if (ksock_ai_afamily(rai) != AF_INET6 || rai->sockaddr_len < sizeof(struct sockaddr_in6)) return nullptr;
    return &((const struct sockaddr_in6 *)&rai->addr)->sin6_addr;
}

using in6_test = bool (*)(const struct in6_addr *);

// Makes one method function per test, so the table below can list each predicate directly.
// Addresses that are not IPv6 answer false and never reach the test.
template <in6_test test>
VALUE ipv6_predicate(VALUE self) {
    const struct in6_addr *a = extract_in6_addr(self);
    return bool_value(a && test(a));
}


bool zero_bytes(const uint8_t *b, int n) {
    for (int i = 0; i < n; i++)
        if (b[i]) return false;
    return true;
}

bool unspecified(const struct in6_addr *a) { return zero_bytes(a->s6_addr, 16); }
bool loopback(const struct in6_addr *a) { return zero_bytes(a->s6_addr, 15) && a->s6_addr[15] == 1; }
bool multicast(const struct in6_addr *a) { return a->s6_addr[0] == 0xff; }
// The mask keeps the two bits that complete the 10-bit prefix fe80::/10. A second byte of 0x9f
// still gives 0x80 and matches, while 0xc0 belongs to the site-local range tested next.
bool linklocal(const struct in6_addr *a) { return a->s6_addr[0] == 0xfe && (a->s6_addr[1] & 0xc0) == 0x80; }
bool sitelocal(const struct in6_addr *a) { return a->s6_addr[0] == 0xfe && (a->s6_addr[1] & 0xc0) == 0xc0; }
// The mask drops the lowest bit, so both 0xfc and 0xfd match, which is fc00::/7.
bool unique_local(const struct in6_addr *a) { return (a->s6_addr[0] & 0xfe) == 0xfc; }
// The form ::ffff:a.b.c.d, with the IPv4 address in the last four bytes.
bool v4mapped(const struct in6_addr *a) {
    return zero_bytes(a->s6_addr, 10) && a->s6_addr[10] == 0xff && a->s6_addr[11] == 0xff;
}

bool v4compat(const struct in6_addr *a) {
    const uint8_t *b = a->s6_addr;
    if (!zero_bytes(b, 12)) return false;
    static const uint8_t zero[4] = {0, 0, 0, 0}, one[4] = {0, 0, 0, 1};
    return memcmp(b + 12, zero, 4) != 0 && memcmp(b + 12, one, 4) != 0;
}

// The low four bits of the second byte hold the scope, the high four hold flags and are ignored:
// ff02::1 and ff12::1 both have scope 2.
template <int scope>
bool mc_scope(const struct in6_addr *a) { return a->s6_addr[0] == 0xff && (a->s6_addr[1] & 0x0f) == scope; }

VALUE addrinfo_ipv6_to_ipv4(VALUE self) {
    const struct in6_addr *a = extract_in6_addr(self);
    if (!a || !(v4mapped(a) || v4compat(a))) return Qnil;
    const ksock_addrinfo_t *rai = ksock_get_addrinfo(self);
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof(sin));
    sin.sin_family = AF_INET;
    // Both sides are in network byte order, so the bytes are copied without conversion.
    memcpy(&sin.sin_addr, a->s6_addr + 12, 4);
    return ksock_addrinfo_new((struct sockaddr *)&sin, sizeof(sin), PF_INET, rai->socktype, rai->protocol,
                              rai->canonname, rai->inspectname);
}

VALUE addrinfo_unix_path(VALUE self) {
    const ksock_addrinfo_t *rai = ksock_get_addrinfo(self);
    if (ksock_ai_afamily(rai) != AF_UNIX) kx_raise(ksock_eSocket, "need AF_UNIX address");
    const size_t start = offsetof(struct sockaddr_un, sun_path);
    // Both bounds are tested before the path is extracted, since its length is the record length
    // less the offset of sun_path.
    if (rai->sockaddr_len < start)
        kx_raise(ksock_eSocket, "too short AF_UNIX address: %zu bytes given for minimum %zu bytes.",
                 (size_t)rai->sockaddr_len, start);
    if (rai->sockaddr_len > sizeof(struct sockaddr_un))
        kx_raise(ksock_eSocket, "too long AF_UNIX path (%zu bytes given but %zu bytes max)",
                 (size_t)rai->sockaddr_len - start, sizeof(((struct sockaddr_un *)nullptr)->sun_path));
    return ksock_unixpath_str((const struct sockaddr_un *)&rai->addr, rai->sockaddr_len);
}

VALUE addrinfo_to_sockaddr(VALUE self) { return ksock_addrinfo_to_sockaddr(self); }

void append_too_long(VALUE ret, socklen_t len, size_t size) {
    // Only the excess is reported: a 20-byte address where 16 bytes suffice adds "(sockaddr 4
    // bytes too long)".
    if (len > size) kx_str_catf(ret, "(sockaddr %d bytes too long)", (int)(len - size));
}

void append_unix_sockaddr(VALUE ret, const ksock_addrinfo_t *rai) {
    const size_t start = offsetof(struct sockaddr_un, sun_path);
    const auto *un = (const struct sockaddr_un *)&rai->addr;
    // A record may be shorter than the path field starts; its path is empty.
    size_t n = rai->sockaddr_len > start ? rai->sockaddr_len - start : 0;
    // The record's storage can be longer than sun_path, so the count is limited to the field.
    // Trailing NULs are then dropped: a 110-byte Linux record holding "/tmp/s" goes from 108 bytes
    // to 6.
    if (n > sizeof(un->sun_path)) n = sizeof(un->sun_path);
    const unsigned char *p = (const unsigned char *)un->sun_path;
    while (n > 0 && p[n - 1] == '\0') n--;
    if (n == 0) {
        kx_str_cat2(ret, "empty-path-AF_UNIX-sockaddr");
    } else {
        bool printable = true;
        // One unprintable or space character switches the whole path to hex, which keeps the
        // inspected text unambiguous.
        for (size_t i = 0; i < n; i++)
            if (!kx_isprint(p[i]) || kx_isspace(p[i])) printable = false;
        if (printable) {
            // An absolute path is recognizable by its slash; any other gets the family name in
            // front.
            if (p[0] != '/') kx_str_cat2(ret, "AF_UNIX ");
            kx_str_cat(ret, (const char *)p, (long)n);
        } else {
            kx_str_cat2(ret, "AF_UNIX");
            // An abstract Linux name made of NUL, "a" and "b" comes out as "AF_UNIX:00:61:62".
            for (size_t i = 0; i < n; i++) kx_str_catf(ret, ":%02x", p[i]);
        }
    }
    append_too_long(ret, rai->sockaddr_len, sizeof(struct sockaddr_un));
}

// Appends a description to ret. The checks run from the shortest case up: no bytes, no complete
// family field, then too few bytes for the family found. Each structure is read only after its
// length has been checked.
void inspect_sockaddr(const ksock_addrinfo_t *rai, VALUE ret) {
    if (rai->sockaddr_len == 0) {
        kx_str_cat2(ret, "empty-sockaddr");
        return;
    }
    if (!has_family_field(rai)) {
        kx_str_cat2(ret, "too-short-sockaddr");
        return;
    }
    int family = ksock_ai_afamily(rai);
    switch (family) {
    case AF_INET: {
        if (rai->sockaddr_len < sizeof(struct sockaddr_in)) {
            kx_str_cat2(ret, "too-short-AF_INET-sockaddr");
            return;
        }
        const auto *sin = (const struct sockaddr_in *)&rai->addr;
        const auto *b = (const unsigned char *)&sin->sin_addr;
        // The address is stored in network order, so its bytes are already in printing order.
        kx_str_catf(ret, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
        // Port 0 counts as no port and is left out.
        if (ntohs(sin->sin_port)) kx_str_catf(ret, ":%d", ntohs(sin->sin_port));
        append_too_long(ret, rai->sockaddr_len, sizeof(struct sockaddr_in));
        return;
    }
    case AF_INET6: {
        if (rai->sockaddr_len < sizeof(struct sockaddr_in6)) {
            kx_str_cat2(ret, "too-short-AF_INET6-sockaddr");
            return;
        }
        const auto *sin6 = (const struct sockaddr_in6 *)&rai->addr;
        char hbuf[1024];
        // Only the host is requested, in numeric form, so nothing is looked up; getnameinfo
        // supplies the shortened IPv6 notation.
        int error = getnameinfo((const struct sockaddr *)&rai->addr, rai->sockaddr_len, hbuf, sizeof(hbuf), nullptr,
                                0, NI_NUMERICHOST | NI_NUMERICSERV);
        if (error) ksock_raise_socket_error("getnameinfo", error);
        // The brackets separate the port from the colons of the address: "[::1]:80", but plain
        // "::1" without a port.
        if (ntohs(sin6->sin6_port) == 0) kx_str_cat2(ret, hbuf);
        else kx_str_catf(ret, "[%s]:%d", hbuf, ntohs(sin6->sin6_port));
        append_too_long(ret, rai->sockaddr_len, sizeof(struct sockaddr_in6));
        return;
    }
    case AF_UNIX:
        append_unix_sockaddr(ret, rai);
        return;
    default: {
        ID id = ksock_intern_family(family);
        if (id) kx_str_catf(ret, "%s address format unknown", kx_id2name(id));
        else kx_str_catf(ret, "unknown address family %d", family);
    }
    }
}

VALUE addrinfo_inspect_sockaddr(VALUE self) {
    VALUE ret = kx_str_new("", 0);
    inspect_sockaddr(ksock_get_addrinfo(self), ret);
    return ret;
}

VALUE addrinfo_inspect(VALUE self) {
    const ksock_addrinfo_t *rai = ksock_get_addrinfo(self);
    VALUE ret = kx_sprintf("#<%s: ", kx_obj_classname(self));
    inspect_sockaddr(rai, ret);
    // The protocol family is shown only when it is set and disagrees with the address, so the
    // ordinary case stays short.
    if (rai->pfamily && rai->pfamily != ksock_ai_afamily(rai)) {
        ID id = ksock_intern_protocol_family(rai->pfamily);
        if (id) kx_str_catf(ret, " %s", kx_id2name(id));
        else kx_str_catf(ret, " PF_\?\?\?(%d)", rai->pfamily);
    }
    bool internet = rai->pfamily == PF_INET || rai->pfamily == PF_INET6;
    // Protocol 0 means the default for the socket type, so a stream socket with 0 is shown as TCP
    // just like one with IPPROTO_TCP.
    if (internet && rai->socktype == SOCK_STREAM && (rai->protocol == 0 || rai->protocol == IPPROTO_TCP)) {
        kx_str_cat2(ret, " TCP");
    } else if (internet && rai->socktype == SOCK_DGRAM && (rai->protocol == 0 || rai->protocol == IPPROTO_UDP)) {
        kx_str_cat2(ret, " UDP");
    } else {
        if (rai->socktype) {
            ID id = ksock_intern_socktype(rai->socktype);
            if (id) kx_str_catf(ret, " %s", kx_id2name(id));
            else kx_str_catf(ret, " SOCK_\?\?\?(%d)", rai->socktype);
        }
        if (rai->protocol) {
            // Protocol numbers are named only for the internet families; with other families the
            // number itself is printed.
            ID id = internet ? ksock_intern_ipproto(rai->protocol) : 0;
            if (id) kx_str_catf(ret, " %s", kx_id2name(id));
            else kx_str_catf(ret, " UNKNOWN_PROTOCOL(%d)", rai->protocol);
        }
    }
    if (!NIL_P(rai->canonname)) kx_str_catf(ret, " %li", rai->canonname);
    if (!NIL_P(rai->inspectname)) kx_str_catf(ret, " (%li)", rai->inspectname);
    kx_str_cat2(ret, ">");
    return ret;
}

}  // namespace

// The family is 0 when the record is too short to hold one. Callers can therefore compare the
// result without checking the length first.
int ksock_ai_afamily(const ksock_addrinfo_t *rai) { return has_family_field(rai) ? rai->addr.ss_family : 0; }

// Copies exactly sockaddr_len bytes, binary content included, and passes on the object's taint.
VALUE ksock_addrinfo_to_sockaddr(VALUE self) {
    const ksock_addrinfo_t *rai = ksock_get_addrinfo(self);
    VALUE ret = kx_str_new((const char *)&rai->addr, rai->sockaddr_len);
    if (KTEST(kx_obj_tainted(self))) kx_obj_taint(ret);
    return ret;
}

// Called from ksock_init_addrinfo once the class exists. The packed address is registered under
// both "to_sockaddr" and "to_s", so converting an Addrinfo to a string gives raw bytes; the
// readable form comes from "inspect_sockaddr".
void ksock_init_addrinfo_queries(void) {
#define M(name, fn, arity) {name, KX_METHOD_FUNC(fn), arity}
    static const kx_method_def methods[] = {
        M("inspect", addrinfo_inspect, 0),
        M("inspect_sockaddr", addrinfo_inspect_sockaddr, 0),
        M("afamily", addrinfo_afamily, 0),
        M("pfamily", addrinfo_pfamily, 0),
        M("socktype", addrinfo_socktype, 0),
        M("protocol", addrinfo_protocol, 0),
        M("canonname", addrinfo_canonname, 0),
        M("ipv4?", addrinfo_ipv4_p, 0),
        M("ipv6?", addrinfo_ipv6_p, 0),
        M("unix?", addrinfo_unix_p, 0),
        M("ip?", addrinfo_ip_p, 0),
        M("ip_unpack", addrinfo_ip_unpack, 0),
        M("ip_address", addrinfo_ip_address, 0),
        M("ip_port", addrinfo_ip_port, 0),
        M("ipv4_private?", addrinfo_ipv4_private_p, 0),
        M("ipv4_loopback?", addrinfo_ipv4_loopback_p, 0),
        M("ipv4_multicast?", addrinfo_ipv4_multicast_p, 0),
        M("ipv6_unspecified?", ipv6_predicate<unspecified>, 0),
        M("ipv6_loopback?", ipv6_predicate<loopback>, 0),
        M("ipv6_multicast?", ipv6_predicate<multicast>, 0),
        M("ipv6_linklocal?", ipv6_predicate<linklocal>, 0),
        M("ipv6_sitelocal?", ipv6_predicate<sitelocal>, 0),
        M("ipv6_unique_local?", ipv6_predicate<unique_local>, 0),
        M("ipv6_v4mapped?", ipv6_predicate<v4mapped>, 0),
        M("ipv6_v4compat?", ipv6_predicate<v4compat>, 0),
        M("ipv6_mc_nodelocal?", ipv6_predicate<mc_scope<0x1>>, 0),
        M("ipv6_mc_linklocal?", ipv6_predicate<mc_scope<0x2>>, 0),
        M("ipv6_mc_sitelocal?", ipv6_predicate<mc_scope<0x5>>, 0),
        M("ipv6_mc_orglocal?", ipv6_predicate<mc_scope<0x8>>, 0),
        M("ipv6_mc_global?", ipv6_predicate<mc_scope<0xe>>, 0),
        M("ipv6_to_ipv4", addrinfo_ipv6_to_ipv4, 0),
        M("unix_path", addrinfo_unix_path, 0),
        M("to_sockaddr", addrinfo_to_sockaddr, 0),
        M("to_s", addrinfo_to_sockaddr, 0),
        M("getnameinfo", addrinfo_getnameinfo, -1),
    };
#undef M
    kx_define_methods(ksock_cAddrinfo, methods, std::size(methods));
}

// The resolver class methods of Socket: host name, host entries, services,
// and getaddrinfo and getnameinfo in array form.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <iterator>

#include "socket.h"

namespace {

// Answers name, service and address queries through the system resolver and returns the results as
// strings, numbers and nested arrays. getaddrinfo and getnameinfo are near opposites: the first
// turns a host and port into array entries, and the second accepts such an array, or a packed
// address, and gives back a host and service name. For an array, getnameinfo first resolves it to
// a list with resolve_array, then names each result with lookup_name. Resolver failures are raised
// as exceptions, most of them SocketError.
VALUE sock_s_gethostname(VALUE) {
    kx_secure(3);
    char buf[1024 + 1];
    if (gethostname(buf, sizeof(buf) - 1) < 0) kx_sys_fail("gethostname");
    // A name that was cut to fit may come back without a terminator, so the last byte, which
    // gethostname was not offered, supplies one.
    buf[sizeof(buf) - 1] = '\0';
    return kx_str_new_cstr(buf);
}

// Address formatter passed to ksock_make_hostent: it yields the bare address in network order, 4
// bytes for IPv4 and 16 for IPv6, without port or family.
VALUE raw_address(struct sockaddr *addr, socklen_t) {
    switch (addr->sa_family) {
    case AF_INET: {
        const auto *sin = reinterpret_cast<const struct sockaddr_in *>(addr);
        return kx_str_new((const char *)&sin->sin_addr, sizeof(sin->sin_addr));
    }
    case AF_INET6: {
        const auto *sin6 = reinterpret_cast<const struct sockaddr_in6 *>(addr);
        return kx_str_new((const char *)&sin6->sin6_addr, sizeof(sin6->sin6_addr));
    }
    default: kx_raise(ksock_eSocket, "unknown socket family:%d", addr->sa_family);
    }
}

VALUE sock_s_gethostbyname(VALUE, VALUE host) {
    kx_secure(3);
    // Asking for one socket type keeps an address from being listed once per type, and
    // AI_CANONNAME requests the official name. ksock_make_hostent frees the list, so it must not
    // be put in a ksock_addrinfo_list here.
    return ksock_make_hostent(host, ksock_addrinfo(host, Qnil, SOCK_STREAM, AI_CANONNAME), raw_address);
}

VALUE sock_s_gethostbyaddr(int argc, VALUE *argv, VALUE) {
    VALUE addr, family;
    kx_scan_args(argc, argv, "11", &addr, &family);
    kx_string_value(&addr);
    // Without a family the length decides: 16 bytes are taken as IPv6 and any other length as
    // IPv4.
    int t = NIL_P(family) ? (KSTRING_LEN(addr) == 16 ? AF_INET6 : AF_INET) : ksock_family_arg(family);
    struct hostent *h = gethostbyaddr(KSTRING_PTR(addr), (socklen_t)KSTRING_LEN(addr), t);
    if (!h) kx_raise(ksock_eSocket, "host not found");
    // The result is flat: name, array of aliases, family number, then one packed string per
    // address. The strings are copied out because h points to storage that a later lookup may
    // overwrite.
    VALUE ary = kx_ary_new();
    kx_ary_push(ary, kx_str_new_cstr(h->h_name));
    VALUE names = kx_ary_new();
    for (char **alias = h->h_aliases; alias && *alias; alias++) kx_ary_push(names, kx_str_new_cstr(*alias));
    kx_ary_push(ary, names);
    kx_ary_push(ary, INT2NUM(h->h_addrtype));
    for (char **pch = h->h_addr_list; pch && *pch; pch++) kx_ary_push(ary, kx_str_new(*pch, h->h_length));
    return ary;
}

VALUE sock_s_getservbyname(int argc, VALUE *argv, VALUE) {
    VALUE service, proto;
    kx_scan_args(argc, argv, "11", &service, &proto);
    const char *servicename = kx_string_value_cstr(&service);
    const char *protoname = NIL_P(proto) ? "tcp" : kx_string_value_cstr(&proto);
    if (struct servent *sp = getservbyname(servicename, protoname)) return INT2FIX((uint16_t)ntohs(sp->s_port));
    char *end;
    // A name missing from the services database may still be a number written as text. The whole
    // text has to be consumed, so "80" is accepted, while "80x" stops early and an empty text
    // consumes nothing.
    unsigned long port = kestrin_strtoul(servicename, &end, 0);
    // A number past the port range names no service either.
    if (*end != '\0' || end == servicename || port > UINT16_MAX)
        kx_raise(ksock_eSocket, "no such service %s/%s", servicename, protoname);
    return INT2FIX(port);
}

VALUE sock_s_getservbyport(int argc, VALUE *argv, VALUE) {
    VALUE port, proto;
    kx_scan_args(argc, argv, "11", &port, &proto);
    long portnum = NUM2LONG(port);
    // The cast keeps the low 16 bits, so a value outside 0 to 65535 no longer equals itself: 70000
    // becomes 4464 and is reported as too big, -1 becomes 65535 and is reported as too small.
    if (portnum != (uint16_t)portnum)
        kx_raise(kx_eRangeError, "integer %ld too %s to convert into `int16_t'", portnum,
                 portnum > 0 ? "big" : "small");
    const char *protoname = NIL_P(proto) ? "tcp" : kx_string_value_cstr(&proto);
    struct servent *sp = getservbyport(htons((uint16_t)portnum), protoname);
    if (!sp) kx_raise(ksock_eSocket, "no such service for port %d/%s", (int)portnum, protoname);
    return kx_tainted_str_new_cstr(sp->s_name);
}

VALUE sock_s_getaddrinfo(int argc, VALUE *argv, VALUE) {
    VALUE host, port, family, socktype, protocol, flags, revlookup;
    kx_scan_args(argc, argv, "25", &host, &port, &family, &socktype, &protocol, &flags, &revlookup);
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = NIL_P(family) ? AF_UNSPEC : ksock_family_arg(family);
    if (!NIL_P(socktype)) hints.ai_socktype = ksock_socktype_arg(socktype);
    if (!NIL_P(protocol)) hints.ai_protocol = NUM2INT(protocol);
    if (!NIL_P(flags)) hints.ai_flags = NUM2INT(flags);
    int norevlookup;
    // ksock_revlookup_flag fills norevlookup only when it returns 1. In the other cases the
    // module-wide setting is used, so the variable is set on both paths.
    if (NIL_P(revlookup) || !ksock_revlookup_flag(revlookup, &norevlookup)) norevlookup = ksock_do_not_reverse_lookup;
    ksock_addrinfo_list list{ksock_getaddrinfo(host, port, &hints, 0)};
    if (!list.res) kx_raise(ksock_eSocket, "host not found");
    VALUE base = kx_ary_new();
    for (const struct addrinfo *ai = list.res; ai; ai = ai->ai_next) {
        VALUE entry = ksock_ipaddr(ai->ai_addr, norevlookup);
        // Index 2 is the host element of the entry, replaced here by the canonical name. The
        // resolver supplies that name on the first result only, and only if the flags asked for
        // it.
        if (ai->ai_canonname) kx_ary_store(entry, 2, kx_str_new_cstr(ai->ai_canonname));
        kx_ary_push(entry, INT2FIX(ai->ai_family));
        kx_ary_push(entry, INT2FIX(ai->ai_socktype));
        kx_ary_push(entry, INT2FIX(ai->ai_protocol));
        kx_ary_push(base, entry);
    }
    return base;
}

// getnameinfo takes the length its family implies.
socklen_t family_sockaddr_len(int family) {
    return family == AF_INET6 ? sizeof(struct sockaddr_in6) : sizeof(struct sockaddr_in);
}

// Text of an element of the array form into buf; a text that does not fit
// is refused rather than cut to another name.
const char *array_text(VALUE v, char *buf, size_t len, const char *toolong) {
    kx_string_value(&v);
    size_t n = (size_t)KSTRING_LEN(v);
    kx_string_value_cstr(&v);
    // Equality is refused as well, to leave room for the terminator: a buffer of 1024 takes at
    // most 1023 bytes.
    if (n >= len) kx_raise(kx_eArgError, "%s (%zu)", toolong, n);
    memcpy(buf, KSTRING_PTR(v), n);
    buf[n] = '\0';
    return buf;
}

// Resolves the array form [family, port, host] or [family, port, host,
// numeric address] to a list.
struct addrinfo *resolve_array(VALUE ary, int flags) {
    long n = KARRAY_LEN(ary);
    if (n < 3) kx_raise(kx_eArgError, "array size should be 3 or 4, %ld given", n);
    VALUE family = kx_ary_entry(ary, 0), port = kx_ary_entry(ary, 1), host = kx_ary_entry(ary, 2);
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    if (n >= 4 && !NIL_P(kx_ary_entry(ary, 3))) {
        host = kx_ary_entry(ary, 3);
        hints.ai_flags |= AI_NUMERICHOST;
    }
    char hbuf[1024], pbuf[1024];
    const char *hostp = NIL_P(host) ? nullptr : array_text(host, hbuf, sizeof(hbuf), "hostname too long");
    const char *portp = nullptr;
    // The resolver takes the service as text, so 80 is passed as "80". A nil port stays a null
    // pointer.
    if (FIXNUM_P(port)) {
        kestrin_snprintf(pbuf, sizeof(pbuf), "%ld", FIX2LONG(port));
        portp = pbuf;
    } else if (!NIL_P(port)) {
        portp = array_text(port, pbuf, sizeof(pbuf), "service name too long");
    }
    // The caller's getnameinfo flags choose the type, so a service name is resolved for the same
    // kind of transport it will be reported for.
    hints.ai_socktype = (flags & NI_DGRAM) ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_family = NIL_P(family) ? AF_UNSPEC : ksock_family_arg(family);
    struct addrinfo *res = nullptr;
    int error = ksock_sys_getaddrinfo(hostp, portp, &hints, &res);
    if (error) {
        if (res) freeaddrinfo(res);
        ksock_raise_socket_error("getaddrinfo", error);
    }
    // The caller owns this list and must free it.
    return res;
}

struct name_texts {
    char host[1024];
    char serv[1024];
};

void lookup_name(const struct sockaddr *sa, int flags, name_texts *out) {
    int error = ksock_sys_getnameinfo(sa, family_sockaddr_len(sa->sa_family), out->host, sizeof(out->host), out->serv,
                               sizeof(out->serv), flags);
    if (error) ksock_raise_socket_error("getnameinfo", error);
}

VALUE sock_s_getnameinfo(int argc, VALUE *argv, VALUE) {
    VALUE sa, vflags;
    kx_scan_args(argc, argv, "11", &sa, &vflags);
    int flags = NIL_P(vflags) ? 0 : NUM2INT(vflags);
    // Zeroed first: a String shorter than the family field leaves no
    // unwritten bytes to read the family from.
    struct sockaddr_storage ss;
    memset(&ss, 0, sizeof(ss));
    const struct sockaddr *sap;
    // Declared outside the branches because sap may point into it until the end. It stays empty
    // for a packed address, which also skips the comparison loop below.
    ksock_addrinfo_list list;
    VALUE packed = ksock_check_sockaddr_string_type(sa);
    if (!NIL_P(packed)) {
        if (KSTRING_LEN(packed) > (long)sizeof(ss)) kx_raise(kx_eTypeError, "sockaddr length too big");
        memcpy(&ss, KSTRING_PTR(packed), (size_t)KSTRING_LEN(packed));
        // The length must be exactly that of the family, 28 bytes for AF_INET6 and 16 for the rest
        // on Linux. A packed local-domain address of another length is therefore refused.
        if ((socklen_t)KSTRING_LEN(packed) != family_sockaddr_len(ss.ss_family))
            kx_raise(kx_eTypeError, "sockaddr size differs - should not happen");
        sap = reinterpret_cast<const struct sockaddr *>(&ss);
    } else {
        VALUE ary = kx_check_array_type(sa);
        if (NIL_P(ary)) kx_raise(kx_eTypeError, "expecting String or Array");
        list.res = resolve_array(ary, flags);
        sap = list.res->ai_addr;
    }
    name_texts first;
    lookup_name(sap, flags, &first);
    if (list.res) {
        // An array can resolve to several addresses, but the result holds one pair. The others are
        // looked up as well and must give the same host and service: if one address maps to
        // "a.example" and the next to "b.example", the call raises instead of choosing.
        for (const struct addrinfo *ai = list.res->ai_next; ai; ai = ai->ai_next) {
            name_texts other;
            lookup_name(ai->ai_addr, flags, &other);
            if (strcmp(first.host, other.host) != 0 || strcmp(first.serv, other.serv) != 0)
                kx_raise(ksock_eSocket, "sockaddr resolved to multiple nodename");
        }
    }
    KB_GC_GUARD(packed);
    return kx_assoc_new(kx_str_new_cstr(first.host), kx_str_new_cstr(first.serv));
}

}  // namespace

void ksock_init_socket_resolve_methods(void) {
    static const kx_method_def class_methods[] = {
        {"gethostname", KX_METHOD_FUNC(sock_s_gethostname), 0},
        {"gethostbyname", KX_METHOD_FUNC(sock_s_gethostbyname), 1},
        {"gethostbyaddr", KX_METHOD_FUNC(sock_s_gethostbyaddr), -1},
        {"getservbyname", KX_METHOD_FUNC(sock_s_getservbyname), -1},
        {"getservbyport", KX_METHOD_FUNC(sock_s_getservbyport), -1},
        {"getaddrinfo", KX_METHOD_FUNC(sock_s_getaddrinfo), -1},
        {"getnameinfo", KX_METHOD_FUNC(sock_s_getnameinfo), -1},
    };
    kx_define_singleton_methods(ksock_cSocket, class_methods, std::size(class_methods));
}

// The bridge to the system resolver: script host and port values to the
// resolver's texts, getaddrinfo and getnameinfo outside the interpreter
// lock, resolver failures as SocketError, and the address arrays.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "socket.h"

namespace {

// Turns script host and port values into socket addresses, and addresses back into text. host_str
// and port_str write the resolver's input into buffers of their caller, ksock_getaddrinfo joins
// them with the hints, and the two ksock_sys_ functions carry the arguments in a struct to a
// callback that runs without the interpreter lock and leaves its result in ret. Resolver error
// codes become exceptions in ksock_raise_socket_error. The list that ksock_getaddrinfo returns is
// the caller's to free with ksock_freeaddrinfo, while ksock_make_hostent frees the one it is
// given.
struct getaddrinfo_arg {
    const char *node;
    const char *service;
    const struct addrinfo *hints;
    struct addrinfo **res;
    int ret;
};

void *nogvl_getaddrinfo(void *ptr) {
    auto *arg = static_cast<getaddrinfo_arg *>(ptr);
    arg->ret = getaddrinfo(arg->node, arg->service, arg->hints, arg->res);
    return nullptr;
}

struct getnameinfo_arg {
    const struct sockaddr *sa;
    socklen_t salen;
    char *host;
    size_t hostlen;
    char *serv;
    size_t servlen;
    int flags;
    int ret;
};

void *nogvl_getnameinfo(void *ptr) {
    auto *arg = static_cast<getnameinfo_arg *>(ptr);
    arg->ret = getnameinfo(arg->sa, arg->salen, arg->host, (socklen_t)arg->hostlen, arg->serv,
                           (socklen_t)arg->servlen, arg->flags);
    return nullptr;
}

void make_inetaddr(uint32_t host, char *buf, size_t buflen) {
    struct sockaddr_in sin;
    memset(&sin, 0, sizeof(sin));
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = host;
    int error = ksock_sys_getnameinfo((struct sockaddr *)&sin, sizeof(sin), buf, buflen, nullptr, 0, NI_NUMERICHOST);
    if (error) ksock_raise_socket_error("getnameinfo", error);
}

// Returns null for nil and otherwise hbuf, so the result lives only as long as the caller's
// buffer. Integers and the special names are written as numeric text and set AI_NUMERICHOST, which
// spares a name lookup: 2130706433 is 0x7F000001 and becomes 127.0.0.1.
const char *host_str(VALUE host, char *hbuf, size_t hbuflen, int *flags_ptr) {
    if (NIL_P(host)) return nullptr;
    if (KTEST(kx_obj_is_kind_of(host, kx_cInteger))) {
        // An IPv4 address is 32 bits wide (negative values wrap, as an
        // unsigned 32-bit conversion does); a wider number must not wrap.
        bool negative = FIXNUM_P(host) && FIX2LONG(host) < 0;
        long long addr = negative ? (long long)FIX2LONG(host) : (long long)kx_num2ulong(host);
        // The last test catches an unsigned value too big for long long, which shows up as
        // negative. A host of -1 passes and wraps to 0xFFFFFFFF, that is 255.255.255.255.
        if (addr > (long long)UINT32_MAX || addr < (long long)INT32_MIN || (!negative && addr < 0))
            kx_raise(kx_eRangeError, "integer %+li out of range of an IPv4 address", host);
        make_inetaddr(htonl((uint32_t)addr), hbuf, hbuflen);
        if (flags_ptr) *flags_ptr |= AI_NUMERICHOST;
        return hbuf;
    }
    kx_string_value(&host);
    kx_check_safe_obj(host);
    const char *name = KSTRING_PTR(host);
    size_t len = (size_t)KSTRING_LEN(host);
    uint32_t special;
    if (len == 0 || (len == 5 && memcmp(name, "<any>", 5) == 0)) special = INADDR_ANY;
    else if (len == 11 && memcmp(name, "<broadcast>", 11) == 0) special = INADDR_BROADCAST;
    else {
        // The resolver reads up to the first NUL; a name holding one is refused.
        kx_string_value_cstr(&host);
        // The length must stay below the buffer size to leave room for the terminator.
        if (len >= hbuflen) kx_raise(kx_eArgError, "hostname too long (%zu)", len);
        memcpy(hbuf, name, len);
        hbuf[len] = '\0';
        return hbuf;
    }
    make_inetaddr(htonl(special), hbuf, hbuflen);
    if (flags_ptr) *flags_ptr |= AI_NUMERICHOST;
    return hbuf;
}

const char *port_str(VALUE port, char *pbuf, size_t pbuflen, int *flags_ptr) {
    if (NIL_P(port)) return nullptr;
    if (FIXNUM_P(port)) {
        snprintf(pbuf, pbuflen, "%ld", FIX2LONG(port));
        if (flags_ptr) *flags_ptr |= AI_NUMERICSERV;
        return pbuf;
    }
    kx_string_value(&port);
    kx_check_safe_obj(port);
    size_t len = (size_t)KSTRING_LEN(port);
    kx_string_value_cstr(&port);
    if (len >= pbuflen) kx_raise(kx_eArgError, "service name too long (%zu)", len);
    memcpy(pbuf, KSTRING_PTR(port), len);
    pbuf[len] = '\0';
    return pbuf;
}

bool str_is_number(const char *p) {
    if (!p || !*p) return false;
    char *end;
    errno = 0;
    // strtoul accepts leading blanks and a sign, so " 80" counts as a number while "80x" does not.
    strtoul(p, &end, 10);
    return errno == 0 && *end == '\0';
}

// The size comes from the family because the callers pass no length; every family but AF_INET6
// gets the IPv4 size.
socklen_t inet_sockaddr_len(const struct sockaddr *addr) {
    return addr->sa_family == AF_INET6 ? sizeof(struct sockaddr_in6) : sizeof(struct sockaddr_in);
}

// The resolver takes a service text that strtoul reads whole as a port number
// and keeps its low 16 bits, so 70000 would quietly become port 4464.
void check_port_number(const char *service) {
    if (!service) return;
    char *end;
    errno = 0;
    long long port = strtoll(service, &end, 10);
    if (end == service || *end != '\0') return;  // a service name
    // A number too large for long long sets ERANGE and is refused too. A sign is read as part of
    // the number, so "-1" is out of range and not a service name.
    if (errno == ERANGE || port < 0 || port > 65535)
        kx_raise(ksock_eSocket, "getaddrinfo: port number outside 0..65535: %s", service);
}

}  // namespace

void ksock_raise_socket_error(const char *reason, int error) {
    // EAI_SYSTEM means that the real cause is in errno, so it is raised as a system error;
    // kx_sys_fail does not return.
    if (error == EAI_SYSTEM) kx_sys_fail(reason);
    kx_raise(ksock_eSocket, "%s: %s", reason, gai_strerror(error));
}

int ksock_sys_getaddrinfo(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **res) {
    // Checked while the lock is still held, because a bad port raises and code that runs without
    // the lock must not.
    check_port_number(service);
    getaddrinfo_arg arg{node, service, hints, res, 0};
    kx_thread_call_without_gvl(nogvl_getaddrinfo, &arg, KX_UBF_IO, nullptr);
    return arg.ret;
}

int ksock_sys_getnameinfo(const struct sockaddr *sa, socklen_t salen, char *host, size_t hostlen, char *serv,
                   size_t servlen, int flags) {
    getnameinfo_arg arg{sa, salen, host, hostlen, serv, servlen, flags, 0};
    kx_thread_call_without_gvl(nogvl_getnameinfo, &arg, KX_UBF_IO, nullptr);
    return arg.ret;
}

struct addrinfo *ksock_getaddrinfo(VALUE host, VALUE port, struct addrinfo *hints, int socktype_hack) {
    char hbuf[NI_MAXHOST], pbuf[NI_MAXSERV];
    int additional_flags = 0;
    const char *hostp = host_str(host, hbuf, sizeof(hbuf), &additional_flags);
    const char *portp = port_str(port, pbuf, sizeof(pbuf), &additional_flags);
    // Without a socket type the resolver lists an address once for each type that fits a numeric
    // port; fixing one type gives a single entry per address. The caller's hints are changed in
    // place.
    if (socktype_hack && hints->ai_socktype == 0 && str_is_number(portp)) hints->ai_socktype = SOCK_DGRAM;
    hints->ai_flags |= additional_flags;
    struct addrinfo *res = nullptr;
    int error = ksock_sys_getaddrinfo(hostp, portp, hints, &res);
    if (error) {
        // Looked at only after a failure, to give a clearer message for a name that was read from
        // a line with its newline still on.
        if (hostp && hostp[0] && hostp[strlen(hostp) - 1] == '\n')
            kx_raise(ksock_eSocket, "newline at the end of hostname");
        ksock_raise_socket_error("getaddrinfo", error);
    }
    return res;
}

struct addrinfo *ksock_addrinfo(VALUE host, VALUE port, int socktype, int flags) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = socktype;
    hints.ai_flags = flags;
    return ksock_getaddrinfo(host, port, &hints, 1);
}

VALUE ksock_ipaddr(const struct sockaddr *sockaddr, int norevlookup) {
    ID id = ksock_intern_family(sockaddr->sa_family);
    VALUE family = id ? kx_str_dup(kx_id2str(id)) : kx_sprintf("unknown:%d", sockaddr->sa_family);
    socklen_t len = inet_sockaddr_len(sockaddr);
    char hbuf[1024], pbuf[1024];
    VALUE name = Qnil;
    // A failed reverse lookup is no error: name stays nil and is replaced by the numeric text. The
    // name must become a string here, as the next call writes into the same hbuf.
    if (!norevlookup && ksock_sys_getnameinfo(sockaddr, len, hbuf, sizeof(hbuf), nullptr, 0, 0) == 0)
        name = kx_str_new_cstr(hbuf);
    int error = ksock_sys_getnameinfo(sockaddr, len, hbuf, sizeof(hbuf), pbuf, sizeof(pbuf), NI_NUMERICHOST | NI_NUMERICSERV);
    if (error) ksock_raise_socket_error("getnameinfo", error);
    VALUE numeric = kx_str_new_cstr(hbuf);
    if (NIL_P(name)) name = numeric;
    VALUE ary = kx_ary_new();
    kx_ary_push(ary, family);
    kx_ary_push(ary, INT2NUM(atoi(pbuf)));
    kx_ary_push(ary, name);
    kx_ary_push(ary, numeric);
    return ary;
}

VALUE ksock_make_ipaddr(const struct sockaddr *addr) {
    char hbuf[1024];
    int error = ksock_sys_getnameinfo(addr, inet_sockaddr_len(addr), hbuf, sizeof(hbuf), nullptr, 0, NI_NUMERICHOST);
    if (error) ksock_raise_socket_error("getnameinfo", error);
    return kx_str_new_cstr(hbuf);
}

VALUE ksock_unixpath_str(const struct sockaddr_un *sockaddr, socklen_t len) {
    const size_t start = offsetof(struct sockaddr_un, sun_path);
    if (len <= start) return kx_str_new("", 0);
    const char *path = sockaddr->sun_path;
    // Trailing NULs are cut, while a leading one before other bytes stays. With sun_path at offset
    // 2, a length of 9 for "/tmp/s" gives 7 bytes, then 6 once the terminator goes.
    size_t n = len - start;
    while (n > 0 && path[n - 1] == '\0') n--;
    return kx_str_new(path, (long)n);
}

VALUE ksock_unixaddr(const struct sockaddr_un *sockaddr, socklen_t len) {
    VALUE ary = kx_ary_new();
    kx_ary_push(ary, kx_str_new_cstr("AF_UNIX"));
    kx_ary_push(ary, ksock_unixpath_str(sockaddr, len));
    return ary;
}

socklen_t ksock_unix_sockaddr_len(VALUE) { return sizeof(struct sockaddr_un); }

VALUE ksock_freeaddrinfo(struct addrinfo *addr) {
    freeaddrinfo(addr);
    return Qnil;
}

VALUE ksock_make_hostent(VALUE host, struct addrinfo *res, VALUE (*ipaddr)(struct sockaddr *, socklen_t)) {
    // Ties the list to this scope: it is read up to the last loop, so it can be released only when
    // the function is left.
    struct released_list {
        struct addrinfo *res;
        ~released_list() { ksock_freeaddrinfo(res); }
    } list{res};
    VALUE ary = kx_ary_new();
    VALUE names = kx_ary_new();
    if (res->ai_canonname) {
        kx_ary_push(ary, kx_str_new_cstr(res->ai_canonname));
        // The classic resolver is the one that knows a name's aliases.
        if (struct hostent *h = gethostbyname(res->ai_canonname))
            for (char **alias = h->h_aliases; alias && *alias; alias++) kx_ary_push(names, kx_str_new_cstr(*alias));
    } else {
        char hbuf[NI_MAXHOST];
        kx_ary_push(ary, kx_str_new_cstr(host_str(host, hbuf, sizeof(hbuf), nullptr)));
    }
    kx_ary_push(ary, names);
    kx_ary_push(ary, INT2NUM(res->ai_family));
    // The result is flat: name, alias array and family, then one element for each address in the
    // list.
    for (struct addrinfo *ai = res; ai; ai = ai->ai_next) kx_ary_push(ary, ipaddr(ai->ai_addr, ai->ai_addrlen));
    return ary;
}

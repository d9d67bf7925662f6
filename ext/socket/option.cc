// Socket::Option: one socket option as family, level, option name and the
// option's raw bytes, with typed constructors, readers and a decoding
// inspection text; BasicSocket#getsockopt, which reads one.
#include <net/if.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <sys/time.h>

#include <cstring>
#include <iterator>

#include "socket.h"

// Wraps socket option values so that scripts can build them, read them back and print them. An
// object holds four instance variables, written together by sockopt_fill from either initialize or
// ksock_sockopt_new; the typed constructors and getsockopt use the latter. The value stays as raw
// bytes in the machine's own layout, and the typed readers check its size before copying it into a
// C type. Inspection finds a decoder by level and option name and dumps the bytes when none fits.
// ksock_init_sockopt has to run before the rest, since it interns the keys and creates the class.
VALUE ksock_cSockOpt;

namespace {

ID id_family, id_level, id_optname, id_data, id_unpack;

// Stores data as given, so both callers convert it to a string beforehand.
void sockopt_fill(VALUE self, int family, int level, int optname, VALUE data) {
    kx_ivar_set(self, id_family, INT2NUM(family));
    kx_ivar_set(self, id_level, INT2NUM(level));
    kx_ivar_set(self, id_optname, INT2NUM(optname));
    kx_ivar_set(self, id_data, data);
}

struct coerced_names {
    int family, level, optname;
};

// The order matters: the level is resolved with the family in hand, and the option name with both,
// so each step needs the results before it.
coerced_names coerce_names(VALUE vfamily, VALUE vlevel, VALUE voptname) {
    coerced_names c;
    c.family = ksock_family_arg(vfamily);
    c.level = ksock_level_arg(c.family, vlevel);
    c.optname = ksock_optname_arg(c.family, c.level, voptname);
    return c;
}

VALUE sockopt_initialize(VALUE self, VALUE vfamily, VALUE vlevel, VALUE voptname, VALUE data) {
    // The arguments are converted before the first field is written, so a failed conversion leaves
    // the object as it was.
    coerced_names c = coerce_names(vfamily, vlevel, voptname);
    kx_string_value(&data);
    sockopt_fill(self, c.family, c.level, c.optname, data);
    return self;
}

int sockopt_family(VALUE self) { return NUM2INT(kx_attr_get(self, id_family)); }
int sockopt_level(VALUE self) { return NUM2INT(kx_attr_get(self, id_level)); }
int sockopt_optname(VALUE self) { return NUM2INT(kx_attr_get(self, id_optname)); }

VALUE sockopt_data(VALUE self) {
    VALUE v = kx_attr_get(self, id_data);
    kx_string_value(&v);
    return v;
}

VALUE sockopt_family_m(VALUE self) { return kx_attr_get(self, id_family); }
VALUE sockopt_level_m(VALUE self) { return INT2NUM(sockopt_level(self)); }
VALUE sockopt_optname_m(VALUE self) { return INT2NUM(sockopt_optname(self)); }

VALUE sockopt_s_int(VALUE, VALUE vfamily, VALUE vlevel, VALUE voptname, VALUE vint) {
    coerced_names c = coerce_names(vfamily, vlevel, voptname);
    // The bytes are those of a native int, the form that data_as_int reads back: with four-byte
    // little-endian ints, 1 is stored as 01 00 00 00.
    int i = NUM2INT(vint);
    return ksock_sockopt_new(c.family, c.level, c.optname, kx_str_new((const char *)&i, sizeof(i)));
}

VALUE sockopt_s_bool(VALUE, VALUE vfamily, VALUE vlevel, VALUE voptname, VALUE vbool) {
    coerced_names c = coerce_names(vfamily, vlevel, voptname);
    int i = KTEST(vbool) ? 1 : 0;
    return ksock_sockopt_new(c.family, c.level, c.optname, kx_str_new((const char *)&i, sizeof(i)));
}

int data_as_int(VALUE self) {
    VALUE data = sockopt_data(self);
    int i;
    // The length must match exactly; otherwise memcpy would read past a short string or silently
    // drop part of a long one.
    if (KSTRING_LEN(data) != (long)sizeof(i))
        kx_raise(kx_eTypeError, "size differ.  expected as sizeof(int)=%d but %ld", (int)sizeof(i),
                 (long)KSTRING_LEN(data));
    memcpy(&i, KSTRING_PTR(data), sizeof(i));
    return i;
}

VALUE sockopt_int(VALUE self) { return INT2NUM(data_as_int(self)); }
VALUE sockopt_bool(VALUE self) { return data_as_int(self) ? Qtrue : Qfalse; }

VALUE sockopt_s_linger(VALUE, VALUE vonoff, VALUE vsecs) {
    struct linger l;
    memset(&l, 0, sizeof(l));
    // An argument that converts to an integer is kept as that number, so 2 stores an l_onoff of 2.
    // For the rest, such as true or false, truthiness gives 1 or 0.
    VALUE onoff = kx_check_to_integer(vonoff, "to_int");
    l.l_onoff = NIL_P(onoff) ? (KTEST(vonoff) ? 1 : 0) : NUM2INT(onoff);
    l.l_linger = NUM2INT(vsecs);
    return ksock_sockopt_new(AF_UNSPEC, SOL_SOCKET, SO_LINGER, kx_str_new((const char *)&l, sizeof(l)));
}

VALUE sockopt_linger(VALUE self) {
    if (sockopt_level(self) != SOL_SOCKET || sockopt_optname(self) != SO_LINGER)
        kx_raise(kx_eTypeError, "linger socket option expected");
    VALUE data = sockopt_data(self);
    struct linger l;
    if (KSTRING_LEN(data) != (long)sizeof(l))
        kx_raise(kx_eTypeError, "size differ.  expected as sizeof(struct linger)=%d but %ld", (int)sizeof(l),
                 (long)KSTRING_LEN(data));
    memcpy(&l, KSTRING_PTR(data), sizeof(l));
    // Only 0 and 1 become booleans. Other values stay numbers, so an l_onoff of 2 survives a trip
    // back through the constructor.
    VALUE onoff = l.l_onoff == 0 ? Qfalse : l.l_onoff == 1 ? Qtrue : INT2NUM(l.l_onoff);
    return kx_assoc_new(onoff, INT2NUM(l.l_linger));
}

VALUE sockopt_unpack(VALUE self, VALUE tmpl) { return kx_funcall(sockopt_data(self), id_unpack, 1, tmpl); }

// ---- inspection --------------------------------------------------------------------

// The text of an interface index: prefix and name, or the other prefix and
// the number when the index names no interface.
void if_index_text(const char *found, const char *missing, unsigned int ifindex, char *buf, size_t len) {
    char name[IFNAMSIZ];
    // if_indextoname returns null for an index without an interface, 0 among them; the number is
    // then printed after the other prefix.
    if (if_indextoname(ifindex, name)) kestrin_snprintf(buf, len, "%s%s", found, name);
    else kestrin_snprintf(buf, len, "%s%u", missing, ifindex);
}

// Fails without touching out unless the data has exactly the size of T. The decoders call it
// before they append, so a false result means ret is unchanged and sockopt_inspect can still dump
// the bytes. Copying also avoids reading the string through a pointer that may not be aligned for
// T.
template <typename T>
bool read_exact(VALUE data, T *out) {
    if (KSTRING_LEN(data) != (long)sizeof(T)) return false;
    memcpy(out, KSTRING_PTR(data), sizeof(T));
    return true;
}

bool inspect_int(VALUE ret, VALUE data) {
    int i;
    if (!read_exact(data, &i)) return false;
    kx_str_catf(ret, " %d", i);
    return true;
}

// Reads the same bytes as inspect_int but unsigned, so 32 set bits print as 4294967295 and not as
// -1.
bool inspect_uint(VALUE ret, VALUE data) {
    unsigned int i;
    if (!read_exact(data, &i)) return false;
    kx_str_catf(ret, " %u", i);
    return true;
}

bool inspect_errno(VALUE ret, VALUE data) {
    int e;
    if (!read_exact(data, &e)) return false;
    kx_str_catf(ret, " %s (%d)", strerror(e), e);
    return true;
}

bool inspect_socktype(VALUE ret, VALUE data) {
    int t;
    if (!read_exact(data, &t)) return false;
    if (ID id = ksock_intern_socktype(t)) kx_str_catf(ret, " %s", kx_id2name(id));
    else kx_str_catf(ret, " %d", t);
    return true;
}

// An l_onoff of 1 with 5 seconds prints as " on 5sec"; an l_onoff of 2 prints as " on(2) 5sec", so
// an unusual value stays visible.
bool inspect_linger(VALUE ret, VALUE data) {
    struct linger l;
    if (!read_exact(data, &l)) return false;
    if (l.l_onoff == 0) kx_str_cat_cstr(ret, " off");
    else if (l.l_onoff == 1) kx_str_cat_cstr(ret, " on");
    else kx_str_catf(ret, " on(%d)", l.l_onoff);
    kx_str_catf(ret, " %dsec", l.l_linger);
    return true;
}

bool inspect_timeval(VALUE ret, VALUE data) {
    struct timeval tv;
    if (!read_exact(data, &tv)) return false;
    // Microseconds are padded to six digits so that the fraction reads right: 2 seconds and 5000
    // microseconds give 2.005000sec, where an unpadded 2.5000 would look like two and a half.
    kx_str_catf(ret, " %ld.%06ldsec", (long)tv.tv_sec, (long)tv.tv_usec);
    return true;
}

void append_address(VALUE ret, int family, const void *addr) {
    char buf[INET6_ADDRSTRLEN];
    if (inet_ntop(family, addr, buf, sizeof(buf))) kx_str_catf(ret, " %s", buf);
    else kx_str_cat_cstr(ret, " invalid-address");
}

bool inspect_ipv4_mreq(VALUE ret, VALUE data) {
    struct ip_mreq m;
    if (!read_exact(data, &m)) return false;
    append_address(ret, AF_INET, &m.imr_multiaddr);
    append_address(ret, AF_INET, &m.imr_interface);
    return true;
}

bool inspect_ipv6_multicast_if(VALUE ret, VALUE data) {
    unsigned int ifindex;
    if (!read_exact(data, &ifindex)) return false;
    char buf[48];
    if_index_text(" ", " ", ifindex, buf, sizeof(buf));
    kx_str_cat_cstr(ret, buf);
    return true;
}

bool inspect_ipv6_mreq(VALUE ret, VALUE data) {
    struct ipv6_mreq m;
    if (!read_exact(data, &m)) return false;
    append_address(ret, AF_INET6, &m.ipv6mr_multiaddr);
    char buf[48];
    // The longer prefix has 11 characters and a 32-bit index adds at most 10 digits, which fits in
    // 48 bytes with its terminator. Index 0 prints as " interface:0".
    if_index_text(" ", " interface:", m.ipv6mr_interface, buf, sizeof(buf));
    kx_str_cat_cstr(ret, buf);
    return true;
}

using value_decoder = bool (*)(VALUE ret, VALUE data);

// Ties one level and option name to the decoder for its value. A decoder either appends a space
// and its text and returns true, or returns false with nothing appended.
struct decoder_entry {
    int level;
    int optname;
    value_decoder decode;
};

// Both numbers are needed to pick a row, since option numbers repeat between levels: on Linux
// SO_DEBUG and TCP_NODELAY are both 1. The decoder has to match the size of the value the kernel
// hands out, or inspection falls back to the dump.
const decoder_entry decoders[] = {
    {SOL_SOCKET, SO_DEBUG, inspect_int},
    {SOL_SOCKET, SO_ACCEPTCONN, inspect_int},
    {SOL_SOCKET, SO_REUSEADDR, inspect_int},
    {SOL_SOCKET, SO_KEEPALIVE, inspect_int},
    {SOL_SOCKET, SO_DONTROUTE, inspect_int},
    {SOL_SOCKET, SO_BROADCAST, inspect_int},
    {SOL_SOCKET, SO_OOBINLINE, inspect_int},
    {SOL_SOCKET, SO_SNDBUF, inspect_int},
    {SOL_SOCKET, SO_RCVBUF, inspect_int},
    {SOL_SOCKET, SO_SNDLOWAT, inspect_int},
    {SOL_SOCKET, SO_RCVLOWAT, inspect_int},
    {SOL_SOCKET, SO_LINGER, inspect_linger},
    {SOL_SOCKET, SO_RCVTIMEO, inspect_timeval},
    {SOL_SOCKET, SO_SNDTIMEO, inspect_timeval},
    {SOL_SOCKET, SO_ERROR, inspect_errno},
    {SOL_SOCKET, SO_TYPE, inspect_socktype},
    {IPPROTO_IP, IP_ADD_MEMBERSHIP, inspect_ipv4_mreq},
    {IPPROTO_IP, IP_DROP_MEMBERSHIP, inspect_ipv4_mreq},
    {IPPROTO_TCP, TCP_NODELAY, inspect_int},
    {IPPROTO_IPV6, IPV6_UNICAST_HOPS, inspect_int},
    {IPPROTO_IPV6, IPV6_MULTICAST_HOPS, inspect_int},
    {IPPROTO_IPV6, IPV6_V6ONLY, inspect_int},
    {IPPROTO_IPV6, IPV6_MULTICAST_IF, inspect_ipv6_multicast_if},
    {IPPROTO_IPV6, IPV6_MULTICAST_LOOP, inspect_uint},
    {IPPROTO_IPV6, IPV6_JOIN_GROUP, inspect_ipv6_mreq},
    {IPPROTO_IPV6, IPV6_LEAVE_GROUP, inspect_ipv6_mreq},
};

bool inet_family(int family) { return family == AF_INET || family == AF_INET6; }

// The decoder for the option; at the socket level it holds for any family,
// at the protocol levels only for the internet families.
value_decoder find_decoder(int family, int level, int optname) {
    if (level != SOL_SOCKET && !inet_family(family)) return nullptr;
    for (const decoder_entry &d : decoders)
        if (d.level == level && d.optname == optname) return d.decode;
    return nullptr;
}

// An ID of 0 means that the number has no known name. The number is then printed after its label,
// so an unnamed family 99 gives " family:99".
void append_name(VALUE ret, ID name, const char *unnamed, int number) {
    if (name) kx_str_catf(ret, " %s", kx_id2name(name));
    else kx_str_catf(ret, " %s:%d", unnamed, number);
}

ID inet_optname(int level, int optname) {
    // Option numbers mean different things in each protocol, so each level has its own lookup; a
    // result of 0 makes append_name print the number.
    switch (level) {
    case IPPROTO_IP: return ksock_intern_ip_optname(optname);
    case IPPROTO_TCP: return ksock_intern_tcp_optname(optname);
    case IPPROTO_UDP: return ksock_intern_udp_optname(optname);
    case IPPROTO_IPV6: return ksock_intern_ipv6_optname(optname);
    default: return 0;
    }
}

void append_level_and_optname(VALUE ret, int family, int level, int optname) {
    if (level == SOL_SOCKET) {
        kx_str_cat_cstr(ret, " SOCKET");
        append_name(ret, ksock_intern_so_optname(optname), "optname", optname);
    } else if (family == AF_UNIX) {
        kx_str_catf(ret, " level:%d", level);
        append_name(ret, ksock_intern_local_optname(optname), "optname", optname);
    } else if (inet_family(family)) {
        append_name(ret, ksock_intern_iplevel(level), "level", level);
        append_name(ret, inet_optname(level, optname), "optname", optname);
    } else {
        kx_str_catf(ret, " level:%d optname:%d", level, optname);
    }
}

VALUE sockopt_inspect(VALUE self) {
    int family = sockopt_family(self);
    int level = sockopt_level(self);
    int optname = sockopt_optname(self);
    VALUE data = sockopt_data(self);
    const char *classname = kx_obj_classname(self);
    VALUE ret = kx_sprintf("#<%s:", classname ? classname : "");
    append_name(ret, ksock_intern_family_noprefix(family), "family", family);
    append_level_and_optname(ret, family, level, optname);
    value_decoder decode = find_decoder(family, level, optname);
    if (!decode || !decode(ret, data)) {
        kx_str_cat_cstr(ret, " ");
        kx_str_append(ret, kx_str_dump(data));
    }
    kx_str_cat_cstr(ret, ">");
    // Keeps data alive to this point: the code above works on raw pointers into it, which alone
    // might not hold it against the collector.
    KB_GC_GUARD(data);
    return ret;
}

// BasicSocket#getsockopt: the option's current bytes as a Socket::Option
// of the socket's own family.
VALUE bsock_getsockopt(VALUE sock, VALUE vlevel, VALUE voptname) {
    kx_io_t *fptr = kx_io_open_record(sock);
    int family = ksock_getfamily(fptr->fd);
    int level = ksock_level_arg(family, vlevel);
    int optname = ksock_optname_arg(family, level, voptname);
    char buf[256];
    // getsockopt takes len as the room in buf and writes back the number of bytes it filled, so
    // the string holds just the value. An int option yields sizeof(int) bytes, which the int
    // reader accepts.
    socklen_t len = sizeof(buf);
    kx_io_check_closed(fptr);
    if (getsockopt(fptr->fd, level, optname, buf, &len) < 0) kx_sys_fail_path(fptr->pathv);
    return ksock_sockopt_new(family, level, optname, kx_str_new(buf, (long)len));
}

}  // namespace

// Builds the object without calling initialize, so names are not resolved here: the three numbers
// must already be final.
VALUE ksock_sockopt_new(int family, int level, int optname, VALUE data) {
    VALUE obj = kx_obj_alloc(ksock_cSockOpt);
    kx_string_value(&data);
    sockopt_fill(obj, family, level, optname, data);
    return obj;
}

void ksock_init_sockopt(void) {
    id_family = kx_intern("family");
    id_level = kx_intern("level");
    id_optname = kx_intern("optname");
    id_data = kx_intern("data");
    id_unpack = kx_intern("unpack");
    kx_gc_register_address(&ksock_cSockOpt);
    // ksock_cSocket and, further down, ksock_cBasicSocket must already exist when this runs.
    ksock_cSockOpt = kx_define_class_under(ksock_cSocket, "Option", kx_cObject);
    static const kx_method_def methods[] = {
        {"initialize", KX_METHOD_FUNC(sockopt_initialize), 4},
        {"family", KX_METHOD_FUNC(sockopt_family_m), 0},
        {"level", KX_METHOD_FUNC(sockopt_level_m), 0},
        {"optname", KX_METHOD_FUNC(sockopt_optname_m), 0},
        {"data", KX_METHOD_FUNC(sockopt_data), 0},
        {"inspect", KX_METHOD_FUNC(sockopt_inspect), 0},
        {"int", KX_METHOD_FUNC(sockopt_int), 0},
        {"bool", KX_METHOD_FUNC(sockopt_bool), 0},
        {"linger", KX_METHOD_FUNC(sockopt_linger), 0},
        {"unpack", KX_METHOD_FUNC(sockopt_unpack), 1},
        {"to_s", KX_METHOD_FUNC(sockopt_data), 0},
    };
    kx_define_methods(ksock_cSockOpt, methods, std::size(methods));
    static const kx_method_def class_methods[] = {
        {"int", KX_METHOD_FUNC(sockopt_s_int), 4},
        {"bool", KX_METHOD_FUNC(sockopt_s_bool), 4},
        {"linger", KX_METHOD_FUNC(sockopt_s_linger), 2},
    };
    kx_define_singleton_methods(ksock_cSockOpt, class_methods, std::size(class_methods));
    kx_define_method(ksock_cBasicSocket, "getsockopt", KX_METHOD_FUNC(bsock_getsockopt), 2);
}

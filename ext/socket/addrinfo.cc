// Addrinfo: the record of one socket address with its protocol family,
// socket type and protocol, its constructors and its marshalled form.
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "socket.h"

// Builds Addrinfo objects from resolver results, packed address strings, arrays or marshalled
// data. An object starts with a null data pointer; attach_fresh_record gives it one zeroed record,
// once, and init_addrinfo fills that record with a copy of the address. Lookups go through
// call_getaddrinfo, which raises instead of returning null, and an addrinfo_list owns the result.
// Marshalling turns the record into an array of names and numeric strings and back, and the two
// directions must agree on the element order. The remaining entry points let other socket code
// create records or accept an Addrinfo wherever a packed address string will do.
VALUE ksock_cAddrinfo;

namespace {

// The two strings are referenced only from this malloc'd record, so the collector learns of them
// here. The null test covers an object that was allocated but not yet initialized.
void addrinfo_mark(void *ptr) {
    auto *rai = static_cast<ksock_addrinfo_t *>(ptr);
    if (!rai) return;
    kx_gc_mark(rai->inspectname);
    kx_gc_mark(rai->canonname);
}

size_t addrinfo_memsize(const void *ptr) { return ptr ? sizeof(ksock_addrinfo_t) : 0; }

// The record is a single block that owns no other memory, so the default free is enough.
const kx_data_type_t addrinfo_type = {
    "socket/addrinfo", {addrinfo_mark, KX_TYPED_DEFAULT_FREE, addrinfo_memsize, {nullptr, nullptr}}, nullptr, nullptr};

// The null data pointer is what marks an object as uninitialized: attach_fresh_record insists on
// it and ksock_get_addrinfo rejects it.
VALUE addrinfo_s_allocate(VALUE klass) { return TypedData_Wrap_Struct(klass, &addrinfo_type, nullptr); }

ksock_addrinfo_t *alloc_addrinfo() {
    auto *rai = static_cast<ksock_addrinfo_t *>(kestrin_xmalloc(sizeof(ksock_addrinfo_t)));
    memset(rai, 0, sizeof(*rai));
    // The name fields get an explicit nil because readers test them with NIL_P.
    rai->inspectname = Qnil;
    rai->canonname = Qnil;
    return rai;
}

// Enforces one initialization per object. Replacing an existing record would leak it and break
// pointers that ksock_get_addrinfo has handed out.
ksock_addrinfo_t *attach_fresh_record(VALUE self) {
    if (kx_check_typeddata(self, &addrinfo_type)) kx_raise(kx_eTypeError, "already initialized socket address");
    ksock_addrinfo_t *rai = alloc_addrinfo();
    KTYPEDDATA(self)->data = rai;
    return rai;
}

void init_addrinfo(ksock_addrinfo_t *rai, const struct sockaddr *sa, socklen_t len, int pfamily, int socktype,
                   int protocol, VALUE canonname, VALUE inspectname) {
    // The length may come straight from a script's string, so it is bounded before the copy.
    // Length 0 passes and leaves an empty address, whose family then reads as 0.
    if (len > sizeof(rai->addr)) kx_raise(kx_eArgError, "sockaddr string too big");
    memcpy(&rai->addr, sa, len);
    // The true length is kept because readers compare it with the size of each sockaddr type
    // before they look at the fields.
    rai->sockaddr_len = len;
    rai->pfamily = pfamily;
    rai->socktype = socktype;
    rai->protocol = protocol;
    rai->canonname = canonname;
    rai->inspectname = inspectname;
}

// Turns script values into resolver hints; a nil leaves its hint at zero, meaning no restriction.
// Callers dereference the result without a test, since a null one raises here. They must release
// it, which they do by placing it in an addrinfo_list.
struct addrinfo *call_getaddrinfo(VALUE node, VALUE service, VALUE family, VALUE socktype, VALUE protocol,
                                  VALUE flags, int socktype_hack) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = NIL_P(family) ? PF_UNSPEC : ksock_family_arg(family);
    if (!NIL_P(socktype)) hints.ai_socktype = ksock_socktype_arg(socktype);
    if (!NIL_P(protocol)) hints.ai_protocol = NUM2INT(protocol);
    if (!NIL_P(flags)) hints.ai_flags = NUM2INT(flags);
    struct addrinfo *res = ksock_getaddrinfo(node, service, &hints, socktype_hack);
    if (!res) kx_raise(ksock_eSocket, "host not found");
    return res;
}

// The resolver's list is released however the body leaves.
struct addrinfo_list {
    struct addrinfo *res;
    ~addrinfo_list() {
        if (res) freeaddrinfo(res);
    }
};

// The resolver fills ai_canonname only on request, so nil is the usual result. The string is
// frozen because the record later hands out this same object and may share it with a converted
// address.
VALUE canonname_of(const struct addrinfo *ai) {
    if (!ai->ai_canonname) return Qnil;
    return kx_obj_freeze(kx_tainted_str_new_cstr(ai->ai_canonname));
}

// The host and service as the script named them, less what the numeric
// address already shows.
VALUE make_inspectname(VALUE node, VALUE service, const struct addrinfo *res) {
    if (res) {
        char hbuf[NI_MAXHOST], pbuf[NI_MAXSERV];
        if (ksock_sys_getnameinfo(res->ai_addr, res->ai_addrlen, hbuf, sizeof(hbuf), pbuf, sizeof(pbuf),
                           NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
            if (KX_TYPE_P(node, T_STRING) && strcmp(hbuf, KSTRING_PTR(node)) == 0) node = Qnil;
            if (KX_TYPE_P(service, T_STRING) && strcmp(pbuf, KSTRING_PTR(service)) == 0) service = Qnil;
            else if (FIXNUM_P(service) && atoi(pbuf) == FIX2LONG(service)) service = Qnil;
        }
    }
    VALUE inspectname = Qnil;
    if (KX_TYPE_P(node, T_STRING)) inspectname = kx_str_dup(node);
    if (KX_TYPE_P(service, T_STRING)) {
        // Without a node the service stands alone with its colon, as in ":http".
        if (NIL_P(inspectname)) inspectname = kx_sprintf(":%.*s", (int)KSTRING_LEN(service), KSTRING_PTR(service));
        else kx_str_catf(inspectname, ":%.*s", (int)KSTRING_LEN(service), KSTRING_PTR(service));
    } else if (FIXNUM_P(service) && FIX2LONG(service) != 0) {
        // Port 0 is normally dropped by the comparison above; the nonzero test also keeps it out
        // when the numeric lookup failed.
        if (NIL_P(inspectname)) inspectname = kx_sprintf(":%ld", FIX2LONG(service));
        else kx_str_catf(inspectname, ":%ld", FIX2LONG(service));
    }
    if (!NIL_P(inspectname)) {
        // Taint is judged on node and service as they stand after the dropping above.
        if (KTEST(kx_obj_tainted(node)) || KTEST(kx_obj_tainted(service))) kx_obj_taint(inspectname);
        // Frozen because addrinfo_list_new stores this one string in every record it makes.
        kx_obj_freeze(inspectname);
    }
    return inspectname;
}

// Uses just the head of the resolver's list. The new record copies the address, so the list can be
// freed on return.
VALUE addrinfo_firstonly_new(VALUE node, VALUE service, VALUE family, VALUE socktype, VALUE protocol,
                             VALUE flags) {
    addrinfo_list list{call_getaddrinfo(node, service, family, socktype, protocol, flags, 0)};
    const struct addrinfo *ai = list.res;
    VALUE inspectname = make_inspectname(node, service, ai);
    return ksock_addrinfo_new(ai->ai_addr, ai->ai_addrlen, ai->ai_family, ai->ai_socktype, ai->ai_protocol,
                              canonname_of(ai), inspectname);
}

VALUE addrinfo_list_new(VALUE node, VALUE service, VALUE family, VALUE socktype, VALUE protocol, VALUE flags) {
    addrinfo_list list{call_getaddrinfo(node, service, family, socktype, protocol, flags, 0)};
    // Computed once, against the first result, and shared by all records of the list.
    VALUE inspectname = make_inspectname(node, service, list.res);
    VALUE ret = kx_ary_new();
    // The array keeps the resolver's order, which is its order of preference.
    for (const struct addrinfo *ai = list.res; ai; ai = ai->ai_next)
        kx_ary_push(ret, ksock_addrinfo_new(ai->ai_addr, ai->ai_addrlen, ai->ai_family, ai->ai_socktype,
                                            ai->ai_protocol, canonname_of(ai), inspectname));
    return ret;
}

VALUE addrinfo_s_getaddrinfo(int argc, const VALUE *argv, VALUE) {
    VALUE node, service, family, socktype, protocol, flags;
    // Node and service are required but may be nil; the four others default to nil, which
    // call_getaddrinfo reads as no hint.
    kx_scan_args(argc, argv, "24", &node, &service, &family, &socktype, &protocol, &flags);
    return addrinfo_list_new(node, service, family, socktype, protocol, flags);
}

// The resolver reports a concrete socket type and protocol even when the hints leave them open.
// Both are cleared afterwards so that the record describes a host and no particular transport.
VALUE addrinfo_s_ip(VALUE, VALUE host) {
    VALUE ret = addrinfo_firstonly_new(host, Qnil, INT2FIX(0), INT2FIX(0), INT2FIX(0), INT2FIX(0));
    ksock_addrinfo_t *rai = ksock_get_addrinfo(ret);
    rai->socktype = 0;
    rai->protocol = 0;
    return ret;
}

// Fixing both socket type and protocol keeps the resolver from offering entries for other
// transports.
VALUE addrinfo_s_tcp(VALUE, VALUE host, VALUE port) {
    return addrinfo_firstonly_new(host, port, INT2FIX(0), INT2FIX(SOCK_STREAM), INT2FIX(IPPROTO_TCP), INT2FIX(0));
}

VALUE addrinfo_s_udp(VALUE, VALUE host, VALUE port) {
    return addrinfo_firstonly_new(host, port, INT2FIX(0), INT2FIX(SOCK_DGRAM), INT2FIX(IPPROTO_UDP), INT2FIX(0));
}

// Fills the record for a local path. The structure is zeroed first so that bytes after the path
// are NUL.
void init_unix_addrinfo(ksock_addrinfo_t *rai, VALUE path, int socktype) {
    kx_string_value(&path);
    struct sockaddr_un un;
    size_t len = (size_t)KSTRING_LEN(path);
    // A path that exactly fills sun_path is accepted, so no terminating NUL is guaranteed. On
    // Linux that is 108 bytes; 109 raise.
    if (len > sizeof(un.sun_path))
        kx_raise(kx_eArgError, "too long unix socket path (%zu bytes given but %zu bytes max)", len,
                 sizeof(un.sun_path));
    ksock_check_unix_path(path);
    memset(&un, 0, sizeof(un));
    un.sun_family = AF_UNIX;
    memcpy(un.sun_path, KSTRING_PTR(path), len);
    init_addrinfo(rai, (struct sockaddr *)&un, ksock_unix_sockaddr_len(path), PF_UNIX, socktype, 0, Qnil, Qnil);
}

// The socket type defaults to SOCK_STREAM. The object is made from ksock_cAddrinfo, whatever class
// received the call.
VALUE addrinfo_s_unix(int argc, const VALUE *argv, VALUE) {
    VALUE path, vsocktype;
    kx_scan_args(argc, argv, "11", &path, &vsocktype);
    int socktype = NIL_P(vsocktype) ? SOCK_STREAM : ksock_socktype_arg(vsocktype);
    VALUE addr = addrinfo_s_allocate(ksock_cAddrinfo);
    init_unix_addrinfo(attach_fresh_record(addr), path, socktype);
    if (KTEST(kx_obj_tainted(path))) kx_obj_taint(addr);
    return addr;
}

VALUE addrinfo_initialize(int argc, const VALUE *argv, VALUE self) {
    ksock_addrinfo_t *rai = attach_fresh_record(self);
    VALUE sockaddr_arg, pfamily, socktype, protocol;
    kx_scan_args(argc, argv, "13", &sockaddr_arg, &pfamily, &socktype, &protocol);
    int i_pfamily = NIL_P(pfamily) ? PF_UNSPEC : ksock_family_arg(pfamily);
    int i_socktype = NIL_P(socktype) ? 0 : ksock_socktype_arg(socktype);
    int i_protocol = NIL_P(protocol) ? 0 : NUM2INT(protocol);

    // The array test comes first because the string conversion below is the last resort and raises
    // on anything it can't convert.
    VALUE sockaddr_ary = kx_check_array_type(sockaddr_arg);
    if (NIL_P(sockaddr_ary)) {
        VALUE str = sockaddr_arg;
        kx_string_value(&str);
        // The bytes are stored as given. The address family is later read from them, while pfamily
        // is whatever the argument said.
        init_addrinfo(rai, (const struct sockaddr *)KSTRING_PTR(str), (socklen_t)KSTRING_LEN(str), i_pfamily,
                      i_socktype, i_protocol, Qnil, Qnil);
        // Only a raw pointer into str is in use above, so the guard keeps the string alive until
        // its bytes are copied.
        KB_GC_GUARD(str);
        return self;
    }
    VALUE afamily = kx_ary_entry(sockaddr_ary, 0);
    kx_string_value(&afamily);
    int af;
    if (ksock_family_to_int(KSTRING_PTR(afamily), KSTRING_LEN(afamily), &af) == -1)
        kx_raise(ksock_eSocket, "unknown address family: %.*s", (int)KSTRING_LEN(afamily), KSTRING_PTR(afamily));
    if (af == AF_INET || af == AF_INET6) {
        // The round trip through int insists on a numeric port and gives make_inspectname an
        // integer to compare.
        VALUE service = INT2NUM(NUM2INT(kx_ary_entry(sockaddr_ary, 1)));
        VALUE nodename = kx_ary_entry(sockaddr_ary, 2);
        if (!NIL_P(nodename)) kx_string_value(&nodename);
        VALUE numericnode = kx_ary_entry(sockaddr_ary, 3);
        kx_string_value(&numericnode);
        // Both numeric flags are set, so no name service is asked: the node must already be a
        // literal address. The array's own family serves as the hint when no protocol family was
        // given.
        addrinfo_list list{call_getaddrinfo(numericnode, service, INT2NUM(i_pfamily ? i_pfamily : af),
                                            INT2NUM(i_socktype), INT2NUM(i_protocol),
                                            INT2FIX(AI_NUMERICHOST | AI_NUMERICSERV), 1)};
        VALUE inspectname = (!NIL_P(nodename) && KTEST(kx_str_equal(numericnode, nodename)))
                                ? Qnil
                                : make_inspectname(nodename, service, list.res);
        // The address comes from the resolver, but family, type and protocol are stored as the
        // caller gave them, so an omitted one stays 0.
        init_addrinfo(rai, list.res->ai_addr, list.res->ai_addrlen, i_pfamily, i_socktype, i_protocol,
                      canonname_of(list.res), inspectname);
    } else if (af == AF_UNIX) {
        // This form fixes the protocol family to PF_UNIX and the type to SOCK_STREAM.
        init_unix_addrinfo(rai, kx_ary_entry(sockaddr_ary, 1), SOCK_STREAM);
    } else {
        kx_raise(ksock_eSocket, "unexpected address family");
    }
    return self;
}

// The copy keeps the dumped array from sharing the string that belongs to the ID.
VALUE reverse_name(ID id) { return kx_str_dup(kx_id2str(id)); }

// Writes constants as names because their numbers differ between platforms: AF_INET6 is 10 on
// Linux and 30 on macOS. A number without a known name raises, since it could not be read back.
VALUE addrinfo_mdump(VALUE self) {
    ksock_addrinfo_t *rai = ksock_get_addrinfo(self);
    int afamily_int = ksock_ai_afamily(rai);
    ID id = ksock_intern_protocol_family(rai->pfamily);
    if (!id) kx_raise(ksock_eSocket, "unknown protocol family: %d", rai->pfamily);
    VALUE pfamily = reverse_name(id);
    // An unset type or protocol is dumped as the integer 0, not as a name; addrinfo_mload tests
    // for exactly that value.
    VALUE socktype = INT2FIX(0);
    if (rai->socktype) {
        id = ksock_intern_socktype(rai->socktype);
        if (!id) kx_raise(ksock_eSocket, "unknown socktype: %d", rai->socktype);
        socktype = reverse_name(id);
    }
    VALUE protocol = INT2FIX(0);
    if (rai->protocol) {
        // Protocol names are looked up among the IP protocols, so a nonzero protocol with any
        // other family can't be expressed.
        if (afamily_int != AF_INET && afamily_int != AF_INET6)
            kx_raise(ksock_eSocket, "unknown protocol: %d", rai->protocol);
        id = ksock_intern_ipproto(rai->protocol);
        if (!id) kx_raise(ksock_eSocket, "unknown IP protocol: %d", rai->protocol);
        protocol = reverse_name(id);
    }
    id = ksock_intern_family(afamily_int);
    if (!id) kx_raise(ksock_eSocket, "unknown address family: %d", afamily_int);
    VALUE afamily = reverse_name(id);

    VALUE sockaddr;
    if (afamily_int == AF_UNIX) {
        sockaddr = ksock_unixpath_str((const struct sockaddr_un *)&rai->addr, rai->sockaddr_len);
    } else {
        char hbuf[NI_MAXHOST], pbuf[NI_MAXSERV];
        int error = getnameinfo((const struct sockaddr *)&rai->addr, rai->sockaddr_len, hbuf, sizeof(hbuf), pbuf,
                                sizeof(pbuf), NI_NUMERICHOST | NI_NUMERICSERV);
        if (error) ksock_raise_socket_error("getnameinfo", error);
        sockaddr = kx_ary_new();
        kx_ary_push(sockaddr, kx_str_new_cstr(hbuf));
        kx_ary_push(sockaddr, kx_str_new_cstr(pbuf));
    }
    VALUE ret = kx_ary_new_capa(7);
    // This order is the marshalled format. addrinfo_mload reads the same positions, 0 to 6, so a
    // change here must be made there too and makes existing dumps unreadable.
    const VALUE fields[] = {afamily, sockaddr, pfamily, socktype, protocol, rai->canonname, rai->inspectname};
    for (VALUE v : fields) kx_ary_push(ret, v);
    return ret;
}

// Element idx of a marshalled form, a family or type name read by matcher.
int mload_name(VALUE ary, long idx, ksock_matcher matcher, const char *errmsg) {
    VALUE v = kx_ary_entry(ary, idx);
    kx_string_value(&v);
    int ret;
    // A matcher returns -1 for an unknown name and otherwise stores the number in ret.
    if (matcher(KSTRING_PTR(v), KSTRING_LEN(v), &ret) == -1) kx_raise(kx_eTypeError, "%s", errmsg);
    return ret;
}

// Nil passes through as "no name"; other values must convert to a string.
VALUE optional_string(VALUE v) {
    if (!NIL_P(v)) kx_string_value(&v);
    return v;
}

// Parses and checks the whole array before a record is attached, so malformed data leaves the
// object uninitialized.
VALUE addrinfo_mload(VALUE self, VALUE arg) {
    if (kx_check_typeddata(self, &addrinfo_type)) kx_raise(kx_eTypeError, "already initialized socket address");
    VALUE ary = kx_check_array_type(arg);
    if (NIL_P(ary)) kx_raise(kx_eTypeError, "can't convert %s into Array", kx_obj_classname(arg));
    int afamily = mload_name(ary, 0, ksock_family_to_int, "unexpected address family");
    int pfamily = mload_name(ary, 2, ksock_family_to_int, "unexpected protocol family");
    int socktype = 0, protocol = 0;
    // Integer 0 stands for "unset" and is skipped; anything else has to be a known name.
    if (kx_ary_entry(ary, 3) != INT2FIX(0)) socktype = mload_name(ary, 3, ksock_socktype_to_int, "unexpected socktype");
    if (kx_ary_entry(ary, 4) != INT2FIX(0)) {
        if (afamily != AF_INET && afamily != AF_INET6) kx_raise(kx_eTypeError, "unexpected protocol");
        protocol = mload_name(ary, 4, ksock_ipproto_to_int, "unexpected protocol");
    }
    VALUE canonname = optional_string(kx_ary_entry(ary, 5));
    VALUE inspectname = optional_string(kx_ary_entry(ary, 6));

    struct sockaddr_storage ss;
    socklen_t len;
    VALUE v = kx_ary_entry(ary, 1);
    if (afamily == AF_UNIX) {
        struct sockaddr_un un;
        kx_string_value(&v);
        size_t plen = (size_t)KSTRING_LEN(v);
        // Same bound as in init_unix_addrinfo: a path of exactly sizeof(un.sun_path) bytes still
        // fits.
        if (plen > sizeof(un.sun_path))
            kx_raise(ksock_eSocket, "too long AF_UNIX path (%zu bytes given but %zu bytes max)", plen,
                     sizeof(un.sun_path));
        memset(&un, 0, sizeof(un));
        un.sun_family = AF_UNIX;
        memcpy(un.sun_path, KSTRING_PTR(v), plen);
        memcpy(&ss, &un, sizeof(un));
        // The length covers the whole structure, not just the path; inspection trims the trailing
        // NULs.
        len = sizeof(un);
    } else {
        VALUE pair = kx_check_array_type(v);
        if (NIL_P(pair)) kx_raise(kx_eTypeError, "can't convert %s into Array", kx_obj_classname(v));
        // The numeric flags make loading independent of name service; a host name in the pair
        // fails instead of being looked up.
        addrinfo_list list{call_getaddrinfo(kx_ary_entry(pair, 0), kx_ary_entry(pair, 1), INT2NUM(pfamily),
                                            INT2NUM(socktype), INT2NUM(protocol),
                                            INT2FIX(AI_NUMERICHOST | AI_NUMERICSERV), 1)};
        if (list.res->ai_addrlen > sizeof(ss)) kx_raise(kx_eArgError, "sockaddr string too big");
        memcpy(&ss, list.res->ai_addr, list.res->ai_addrlen);
        len = list.res->ai_addrlen;
    }
    ksock_addrinfo_t *rai = attach_fresh_record(self);
    init_addrinfo(rai, (struct sockaddr *)&ss, len, pfamily, socktype, protocol, canonname, inspectname);
    return self;
}

}  // namespace

// The common gate to a record. A null pointer means the object was allocated but never
// initialized, so callers get a usable record or an exception.
ksock_addrinfo_t *ksock_get_addrinfo(VALUE self) {
    auto *rai = static_cast<ksock_addrinfo_t *>(kx_check_typeddata(self, &addrinfo_type));
    if (!rai) kx_raise(kx_eTypeError, "uninitialized socket address");
    return rai;
}

// The address is copied, so the caller may pass a stack buffer or a resolver entry it frees
// afterwards. The family argument is stored as the protocol family.
VALUE ksock_addrinfo_new(const struct sockaddr *addr, socklen_t len, int family, int socktype, int protocol,
                         VALUE canonname, VALUE inspectname) {
    VALUE a = addrinfo_s_allocate(ksock_cAddrinfo);
    init_addrinfo(attach_fresh_record(a), addr, len, family, socktype, protocol, canonname, inspectname);
    return a;
}

// Asks the descriptor for its socket type and leaves the protocol at 0, which inspection accepts
// as the default for TCP or UDP.
VALUE ksock_fd_socket_addrinfo(int fd, struct sockaddr *addr, socklen_t len) {
    int socktype;
    socklen_t optlen = sizeof(socktype);
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &socktype, &optlen) < 0) kx_sys_fail("getsockopt(SO_TYPE)");
    // A length that ends before the family field, such as 0 for a peer without an address, yields
    // family 0 instead of a read of unset bytes.
    int family = len < offsetof(struct sockaddr, sa_family) + sizeof(addr->sa_family) ? 0 : addr->sa_family;
    return ksock_addrinfo_new(addr, len, family, socktype, 0, Qnil, Qnil);
}

// Takes an IO object or a plain descriptor number. An IO is checked for being closed before its
// descriptor is used.
VALUE ksock_io_socket_addrinfo(VALUE io, struct sockaddr *addr, socklen_t len) {
    if (KX_TYPE_P(io, T_FILE)) {
        kx_io_taint_check(io);
        kx_io_t *fptr;
        GetOpenFile(io, fptr);
        kx_io_check_closed(fptr);
        return ksock_fd_socket_addrinfo(fptr->fd, addr, len);
    }
    if (FIXNUM_P(io) || KX_TYPE_P(io, T_BIGNUM)) return ksock_fd_socket_addrinfo(NUM2INT(io), addr, len);
    kx_raise(kx_eTypeError, "neither IO nor file descriptor");
}

// Replaces the caller's variable with the packed string, so the string stays referenced while the
// caller uses its bytes.
VALUE ksock_sockaddr_string_value(volatile VALUE *v) {
    if (kx_typeddata_is_kind_of(*v, &addrinfo_type)) *v = ksock_addrinfo_to_sockaddr(*v);
    return kx_string_value(v);
}

// The pointer leads into the string now held in *v and is good only while that string is alive and
// unmodified.
char *ksock_sockaddr_string_value_ptr(volatile VALUE *v) {
    ksock_sockaddr_string_value(v);
    return KSTRING_PTR(*v);
}

// The variant for callers that only probe: it returns the result and leaves their variable alone.
VALUE ksock_check_sockaddr_string_type(VALUE val) {
    if (kx_typeddata_is_kind_of(val, &addrinfo_type)) return ksock_addrinfo_to_sockaddr(val);
    return kx_check_string_type(val);
}

void ksock_init_addrinfo(void) {
    // The class is held in a C++ global, so its address is registered with the collector.
    kx_gc_register_address(&ksock_cAddrinfo);
    ksock_cAddrinfo = kx_define_class("Addrinfo", kx_cData);
    kx_define_alloc_func(ksock_cAddrinfo, addrinfo_s_allocate);
    kx_define_method(ksock_cAddrinfo, "initialize", KX_METHOD_FUNC(addrinfo_initialize), -1);
    // Has to follow the class definition, because it adds its methods to ksock_cAddrinfo.
    ksock_init_addrinfo_queries();
    static const kx_method_def class_methods[] = {
        {"getaddrinfo", KX_METHOD_FUNC(addrinfo_s_getaddrinfo), -1},
        {"ip", KX_METHOD_FUNC(addrinfo_s_ip), 1},
        {"tcp", KX_METHOD_FUNC(addrinfo_s_tcp), 2},
        {"udp", KX_METHOD_FUNC(addrinfo_s_udp), 2},
        {"unix", KX_METHOD_FUNC(addrinfo_s_unix), -1},
    };
    kx_define_singleton_methods(ksock_cAddrinfo, class_methods, std::size(class_methods));
    static const kx_method_def marshal_methods[] = {
        {"marshal_dump", KX_METHOD_FUNC(addrinfo_mdump), 0},
        {"marshal_load", KX_METHOD_FUNC(addrinfo_mload), 1},
    };
    kx_define_methods(ksock_cAddrinfo, marshal_methods, std::size(marshal_methods));
}

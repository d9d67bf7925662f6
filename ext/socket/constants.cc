// The socket constants: their definitions on Socket and Socket::Constants,
// the name matchers that let scripts pass names for numbers, and the
// reverse tables that turn numbers back into names for inspection.
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/tcp.h>

#include <cstring>
#include <iterator>
#include <string_view>
#include <unordered_map>

#include "socket.h"

// Builds one table of constants from constants.inc and uses it in both directions. Going in, the
// ksock_*_arg functions turn a script's symbol, string or number into an int through a matcher
// that searches one group of the table. Going out, the ksock_intern_* functions look a number up
// in hash tables and give its name's ID, or 0. ksock_init_socket_constants must run first, after
// ksock_cSocket exists, because it defines the script constants and fills those hash tables; until
// then each reverse lookup gives 0.
VALUE ksock_mSockConst;

namespace {

// One row of the table. The views point at string literals made by the macro below, so rows own
// nothing and stay valid for the whole run.
struct sock_const {
    std::string_view group;
    std::string_view name;
    long long value;
};

// IPv4 addresses are unsigned 32-bit values; everything else a native int.
template <typename T>
constexpr long long const_value(std::string_view group, T v) {
    // A long long holds both kinds: the address 0xffffffff stays 4294967295, where the int cast
    // would make it -1.
    return group == "inaddr" ? (long long)(uint32_t)v : (long long)(int)v;
}

const sock_const constants[] = {
#define KSOCK_CONST(g, n) {#g, #n, const_value(#g, n)},
#include "constants.inc"
#undef KSOCK_CONST
};

// The prefix must already be known to match, as both callers check with starts_with; nothing is
// tested here.
std::string_view bare_form(std::string_view name, std::string_view prefix) {
    return name.substr(prefix.size());
}

// Matches the names of group that start with prefix, and, when bare, the
// same names without it.
int match(std::string_view group, std::string_view prefix, bool bare, const char *str, long len, int *valp) {
    std::string_view text(str, (size_t)len);
    for (const sock_const &c : constants) {
        // The prefix test matters as well as the group, since the family group holds both AF_ and
        // PF_ names. The first hit in table order wins, and *valp is left unset when nothing
        // matches.
        if (c.group != group || !c.name.starts_with(prefix)) continue;
        if (text == c.name || (bare && text == bare_form(c.name, prefix))) {
            *valp = (int)c.value;
            return 0;
        }
    }
    return -1;
}

using reverse_table = std::unordered_map<int, ID>;

reverse_table family_names, family_noprefix_names, protocol_family_names, socktype_names, ipproto_names,
    iplevel_names, so_optnames, ip_optnames, ipv6_optnames, tcp_optnames, udp_optnames, scm_optnames,
    local_optnames;

// Enters a group's names in reverse definition order, so that of the names
// sharing a number the one defined first stays; a later call replaces, so
// bare forms entered after the prefixed names win.
void enter(reverse_table &table, std::string_view group, std::string_view prefix, bool bare) {
    for (auto it = std::rbegin(constants); it != std::rend(constants); ++it) {
        if (it->group != group || !it->name.starts_with(prefix)) continue;
        std::string_view name = bare ? bare_form(it->name, prefix) : it->name;
        table[(int)it->value] = kx_intern2(name.data(), (long)name.size());
    }
}

// Both passes cover the same numbers, so the bare name is the one that lookup returns afterwards.
void enter_both(reverse_table &table, std::string_view group, std::string_view prefix) {
    enter(table, group, prefix, false);
    enter(table, group, prefix, true);
}

// Uses find rather than indexing, so that asking for an unknown number does not add an entry; 0
// stands for no name.
ID lookup(const reverse_table &table, int val) {
    auto it = table.find(val);
    return it == table.end() ? 0 : it->second;
}

void fill_reverse_tables() {
    enter(family_names, "family", "AF_", false);
    enter_both(family_noprefix_names, "family", "AF_");
    enter(protocol_family_names, "family", "PF_", false);
    enter(socktype_names, "socktype", "SOCK_", false);
    enter(ipproto_names, "ipproto", "IPPROTO_", false);
    // The order of these four calls sets the priority, as later ones replace earlier ones. With
    // IPPROTO_ICMP and SOL_SOCKET both 1, the entry for 1 goes from IPPROTO_ICMP to SOL_SOCKET to
    // ICMP and ends as SOCKET.
    enter(iplevel_names, "ipproto", "IPPROTO_", false);
    enter(iplevel_names, "sol", "SOL_", false);
    enter(iplevel_names, "ipproto", "IPPROTO_", true);
    enter(iplevel_names, "sol", "SOL_", true);
    enter_both(so_optnames, "so", "SO_");
    enter_both(ip_optnames, "ip", "IP_");
    enter_both(ipv6_optnames, "ipv6", "IPV6_");
    enter_both(tcp_optnames, "tcp", "TCP_");
    enter_both(scm_optnames, "scm", "SCM_");
}

// Addresses need the unsigned conversion to reach scripts as positive numbers; the rest may be
// negative.
VALUE const_number(const sock_const &c) {
    return c.group == "inaddr" ? kx_uint2inum((unsigned long)c.value) : kx_int2inum((long)c.value);
}

// Resolves a script argument to an int. Symbols and strings must match a name or the call raises
// with errmsg; anything else is taken as a number and is not checked against the table, so callers
// that need a known value must test it themselves.
int constant_arg(VALUE arg, ksock_matcher matcher, const char *errmsg) {
    VALUE str;
    if (SYMBOL_P(arg)) {
        str = kx_sym_to_s(arg);
    } else {
        str = kx_check_string_type(arg);
        // Range-checked: a wider number must not wrap onto another constant.
        if (NIL_P(str)) return NUM2INT(arg);
    }
    kx_check_safe_obj(str);
    int ret;
    if (matcher(KSTRING_PTR(str), KSTRING_LEN(str), &ret) == -1)
        kx_raise(ksock_eSocket, "%s: %.*s", errmsg, (int)KSTRING_LEN(str), KSTRING_PTR(str));
    // The matcher and the error message work on str's raw pointer, so the object must stay
    // reachable up to here.
    KB_GC_GUARD(str);
    return ret;
}

bool inet_family(int family) { return family == AF_INET || family == AF_INET6; }

}  // namespace

// "INET" and "AF_INET" match in the first search; "PF_INET" needs the second, which accepts only
// the full name.
int ksock_family_to_int(const char *s, long n, int *v) {
    return match("family", "AF_", true, s, n, v) == 0 ? 0 : match("family", "PF_", false, s, n, v);
}
int ksock_socktype_to_int(const char *s, long n, int *v) { return match("socktype", "SOCK_", true, s, n, v); }
int ksock_ipproto_to_int(const char *s, long n, int *v) { return match("ipproto", "IPPROTO_", true, s, n, v); }
int ksock_unknown_level_to_int(const char *s, long n, int *v) { return match("sol", "SOL_", true, s, n, v); }
// Protocol names are tried first, so "TCP" gives IPPROTO_TCP, while "SOCKET" fails there and is
// found as SOL_SOCKET.
int ksock_ip_level_to_int(const char *s, long n, int *v) {
    return ksock_ipproto_to_int(s, n, v) == 0 ? 0 : ksock_unknown_level_to_int(s, n, v);
}
int ksock_so_optname_to_int(const char *s, long n, int *v) { return match("so", "SO_", true, s, n, v); }
int ksock_ip_optname_to_int(const char *s, long n, int *v) { return match("ip", "IP_", true, s, n, v); }
int ksock_ipv6_optname_to_int(const char *s, long n, int *v) { return match("ipv6", "IPV6_", true, s, n, v); }
int ksock_tcp_optname_to_int(const char *s, long n, int *v) { return match("tcp", "TCP_", true, s, n, v); }
// Matches no name, so a UDP option given as a string or symbol raises in constant_arg; numbers do
// not come this way.
int ksock_udp_optname_to_int(const char *, long, int *) { return -1; }
int ksock_shutdown_how_to_int(const char *s, long n, int *v) { return match("shut", "SHUT_", true, s, n, v); }
int ksock_scm_optname_to_int(const char *s, long n, int *v) { return match("scm", "SCM_", true, s, n, v); }

ID ksock_intern_family(int val) { return lookup(family_names, val); }
ID ksock_intern_family_noprefix(int val) { return lookup(family_noprefix_names, val); }
ID ksock_intern_protocol_family(int val) { return lookup(protocol_family_names, val); }
ID ksock_intern_socktype(int val) { return lookup(socktype_names, val); }
ID ksock_intern_ipproto(int val) { return lookup(ipproto_names, val); }
ID ksock_intern_iplevel(int val) { return lookup(iplevel_names, val); }
ID ksock_intern_so_optname(int val) { return lookup(so_optnames, val); }
ID ksock_intern_ip_optname(int val) { return lookup(ip_optnames, val); }
ID ksock_intern_ipv6_optname(int val) { return lookup(ipv6_optnames, val); }
ID ksock_intern_tcp_optname(int val) { return lookup(tcp_optnames, val); }
ID ksock_intern_udp_optname(int val) { return lookup(udp_optnames, val); }
ID ksock_intern_scm_optname(int val) { return lookup(scm_optnames, val); }
ID ksock_intern_local_optname(int val) { return lookup(local_optnames, val); }

int ksock_family_arg(VALUE domain) { return constant_arg(domain, ksock_family_to_int, "unknown socket domain"); }
int ksock_socktype_arg(VALUE type) { return constant_arg(type, ksock_socktype_to_int, "unknown socket type"); }
int ksock_shutdown_how_arg(VALUE how) {
    return constant_arg(how, ksock_shutdown_how_to_int, "unknown shutdown argument");
}

int ksock_level_arg(int family, VALUE level) {
    return constant_arg(level, inet_family(family) ? ksock_ip_level_to_int : ksock_unknown_level_to_int,
                        "unknown protocol level");
}

namespace {

// Ties a protocol level to the matchers and error texts for its option names and its control
// message types.
struct level_names {
    int level;
    bool inet_only;
    ksock_matcher optname;
    const char *optname_msg;
    ksock_matcher cmsg;
    const char *cmsg_msg;
};

// Only SOL_SOCKET uses different name sets for the two: SO_ for options, SCM_ for control
// messages.
const level_names levels[] = {
    {IPPROTO_IP, true, ksock_ip_optname_to_int, "unknown IP level option name", ksock_ip_optname_to_int,
     "unknown IP control message"},
    {IPPROTO_TCP, true, ksock_tcp_optname_to_int, "unknown TCP level option name", ksock_tcp_optname_to_int,
     "unknown TCP control message"},
    {IPPROTO_UDP, true, ksock_udp_optname_to_int, "unknown UDP level option name", ksock_udp_optname_to_int,
     "unknown UDP control message"},
    {IPPROTO_IPV6, true, ksock_ipv6_optname_to_int, "unknown IPv6 level option name", ksock_ipv6_optname_to_int,
     "unknown IPv6 control message"},
    {SOL_SOCKET, false, ksock_so_optname_to_int, "unknown socket level option name", ksock_scm_optname_to_int,
     "unknown UNIX control message"},
};

const level_names *find_level(int family, int level) {
    for (const level_names &l : levels)
        if (l.level == level && (!l.inet_only || inet_family(family))) return &l;
    return nullptr;
}

}  // namespace

int ksock_optname_arg(int family, int level, VALUE optname) {
    const level_names *l = find_level(family, level);
    // Without a row there are no names to match, so the option has to be a number.
    return l ? constant_arg(optname, l->optname, l->optname_msg) : NUM2INT(optname);
}

int ksock_cmsg_type_arg(int family, int level, VALUE type) {
    const level_names *l = find_level(family, level);
    return l ? constant_arg(type, l->cmsg, l->cmsg_msg) : NUM2INT(type);
}

void ksock_init_socket_constants(void) {
    kx_gc_register_address(&ksock_mSockConst);
    ksock_mSockConst = kx_define_module_under(ksock_cSocket, "Constants");
    for (const sock_const &c : constants) {
        // kx_define_const takes a C string, and a string_view does not promise a terminator, hence
        // the copy.
        std::string name(c.name);
        kx_define_const(ksock_cSocket, name.c_str(), const_number(c));
        kx_define_const(ksock_mSockConst, name.c_str(), const_number(c));
    }
    fill_reverse_tables();
}

// Shared declarations of the socket module's source units.
#ifndef KESTRIN_EXT_SOCKET_SOCKET_H
#define KESTRIN_EXT_SOCKET_SOCKET_H

#include <kestrin.h>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>

extern VALUE ksock_eSocket, ksock_cSocket, ksock_cBasicSocket, ksock_mSockConst, ksock_cAddrinfo;
extern VALUE ksock_cIPSocket, ksock_cTCPSocket, ksock_cTCPServer, ksock_cUDPSocket;

// ---- the socket I/O core ----------------------------------------------------------

// Mode bit of a socket's IO record: report addresses without reverse lookup.
#define KSOCK_IO_NOREVLOOKUP 0x100

// Nonzero: sockets created from now on get KSOCK_IO_NOREVLOOKUP.
extern int ksock_do_not_reverse_lookup;

enum sock_recv_type { RECV_RECV, RECV_IP, RECV_UNIX, RECV_SOCKET };

// The blocking sends, run by their callers in the descriptor-bound blocking
// region; mesg is a frozen snapshot, so its bytes hold still without the lock.
struct ksock_send_arg {
    int fd;
    int flags;
    VALUE mesg;
    struct sockaddr *to;
    socklen_t tolen;
};
VALUE ksock_send_blocking(void *data);
VALUE ksock_sendto_blocking(void *data);

VALUE ksock_init_sock(VALUE sock, int fd);
int ksock_socket(int domain, int type, int proto);  // -1 with errno
int ksock_connect(int fd, const struct sockaddr *sockaddr, socklen_t len);  // -1 with errno
VALUE ksock_s_recvfrom(VALUE sock, int argc, const VALUE *argv, enum sock_recv_type from);
VALUE ksock_s_recvfrom_nonblock(VALUE sock, int argc, const VALUE *argv, enum sock_recv_type from);
VALUE ksock_s_accept(VALUE klass, int fd, struct sockaddr *sockaddr, socklen_t *len);
VALUE ksock_s_accept_nonblock(VALUE klass, kx_io_t *fptr, struct sockaddr *sockaddr, socklen_t *len);
int ksock_getfamily(int fd);
// close(2) for clean-up before a raise: the failure being reported keeps its errno.
void ksock_close_keeping_errno(int fd);
VALUE ksock_sock_listen(VALUE sock, VALUE backlog);

// ---- BasicSocket ------------------------------------------------------------------

VALUE ksock_bsock_send(int argc, const VALUE *argv, VALUE sock);
VALUE ksock_bsock_sendmsg(int argc, const VALUE *argv, VALUE sock);
VALUE ksock_bsock_sendmsg_nonblock(int argc, const VALUE *argv, VALUE sock);
VALUE ksock_bsock_recvmsg(int argc, const VALUE *argv, VALUE sock);
VALUE ksock_bsock_recvmsg_nonblock(int argc, const VALUE *argv, VALUE sock);
// sendmsg(2) and recvmsg(2) without the interpreter lock; ksock_recvmsg is
// the plain call, for code already outside it.
ssize_t ksock_sys_sendmsg(int fd, struct msghdr *msg, int flags);
ssize_t ksock_sys_recvmsg(int fd, struct msghdr *msg, int flags);
ssize_t ksock_recvmsg(int fd, struct msghdr *msg, int flags);
void ksock_init_basicsocket(void);

// ---- constants and argument coercion ----------------------------------------------

// A matcher stores the number of a name of its group and returns 0, or -1.
using ksock_matcher = int (*)(const char *, long, int *);

int ksock_family_to_int(const char *str, long len, int *valp);
int ksock_socktype_to_int(const char *str, long len, int *valp);
int ksock_ipproto_to_int(const char *str, long len, int *valp);
int ksock_ip_level_to_int(const char *str, long len, int *valp);
int ksock_unknown_level_to_int(const char *str, long len, int *valp);
int ksock_so_optname_to_int(const char *str, long len, int *valp);
int ksock_ip_optname_to_int(const char *str, long len, int *valp);
int ksock_ipv6_optname_to_int(const char *str, long len, int *valp);
int ksock_tcp_optname_to_int(const char *str, long len, int *valp);
int ksock_udp_optname_to_int(const char *str, long len, int *valp);
int ksock_shutdown_how_to_int(const char *str, long len, int *valp);
int ksock_scm_optname_to_int(const char *str, long len, int *valp);

// Reverse lookups: the interned name of a number, 0 when the table lacks it.
ID ksock_intern_family(int val);
ID ksock_intern_family_noprefix(int val);
ID ksock_intern_protocol_family(int val);
ID ksock_intern_socktype(int val);
ID ksock_intern_ipproto(int val);
ID ksock_intern_iplevel(int val);
ID ksock_intern_so_optname(int val);
ID ksock_intern_ip_optname(int val);
ID ksock_intern_ipv6_optname(int val);
ID ksock_intern_tcp_optname(int val);
ID ksock_intern_udp_optname(int val);
ID ksock_intern_scm_optname(int val);
ID ksock_intern_local_optname(int val);

int ksock_family_arg(VALUE domain);
int ksock_socktype_arg(VALUE type);
int ksock_level_arg(int family, VALUE level);
int ksock_optname_arg(int family, int level, VALUE optname);
int ksock_cmsg_type_arg(int family, int level, VALUE type);
int ksock_shutdown_how_arg(VALUE how);

void ksock_init_socket_constants(void);

// ---- resolution -------------------------------------------------------------------

[[noreturn]] void ksock_raise_socket_error(const char *reason, int error);
int ksock_sys_getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                   struct addrinfo **res);
int ksock_sys_getnameinfo(const struct sockaddr *sa, socklen_t salen, char *host, size_t hostlen,
                   char *serv, size_t servlen, int flags);
struct addrinfo *ksock_getaddrinfo(VALUE host, VALUE port, struct addrinfo *hints, int socktype_hack);
struct addrinfo *ksock_addrinfo(VALUE host, VALUE port, int socktype, int flags);
VALUE ksock_ipaddr(const struct sockaddr *sockaddr, int norevlookup);
VALUE ksock_make_ipaddr(const struct sockaddr *addr);
VALUE ksock_unixpath_str(const struct sockaddr_un *sockaddr, socklen_t len);
VALUE ksock_unixaddr(const struct sockaddr_un *sockaddr, socklen_t len);
socklen_t ksock_unix_sockaddr_len(VALUE path);
VALUE ksock_freeaddrinfo(struct addrinfo *addr);
// [name, aliases, family, ipaddr(address) for each result]; frees res.
VALUE ksock_make_hostent(VALUE host, struct addrinfo *res, VALUE (*ipaddr)(struct sockaddr *, socklen_t));
// 1 and the choice in *norevlookup for true, false, :numeric and :hostname;
// 0 for nil (the socket's own setting).
int ksock_revlookup_flag(VALUE revlookup, int *norevlookup);

// ---- Addrinfo ---------------------------------------------------------------------

struct ksock_addrinfo_t {
    VALUE inspectname;
    VALUE canonname;
    int pfamily;
    int socktype;
    int protocol;
    socklen_t sockaddr_len;
    struct sockaddr_storage addr;
};

ksock_addrinfo_t *ksock_get_addrinfo(VALUE self);  // raises TypeError when no record is attached
int ksock_ai_afamily(const ksock_addrinfo_t *rai);
VALUE ksock_addrinfo_new(const struct sockaddr *addr, socklen_t len, int family, int socktype,
                         int protocol, VALUE canonname, VALUE inspectname);
VALUE ksock_addrinfo_to_sockaddr(VALUE self);
VALUE ksock_fd_socket_addrinfo(int fd, struct sockaddr *addr, socklen_t len);
VALUE ksock_io_socket_addrinfo(VALUE io, struct sockaddr *addr, socklen_t len);
VALUE ksock_sockaddr_string_value(volatile VALUE *v);
char *ksock_sockaddr_string_value_ptr(volatile VALUE *v);
VALUE ksock_check_sockaddr_string_type(VALUE val);

void ksock_init_ipsocket(void);
void ksock_init_tcpsocket(void);
void ksock_init_tcpserver(void);
void ksock_init_udpsocket(void);
void ksock_init_addrinfo(void);
void ksock_init_addrinfo_queries(void);

// ---- Socket::Option ---------------------------------------------------------------

extern VALUE ksock_cSockOpt;
VALUE ksock_sockopt_new(int family, int level, int optname, VALUE data);
void ksock_init_sockopt(void);

// ---- Socket class -----------------------------------------------------------------

// A resolver list released however the scope is left.
struct ksock_addrinfo_list {
    struct addrinfo *res = nullptr;
    ~ksock_addrinfo_list() {
        if (res) freeaddrinfo(res);
    }
};
// socketpair(2) with close-on-exec, one collection and retry on descriptor
// exhaustion; -1 with errno.
int ksock_socketpair(int domain, int type, int protocol, int sv[2]);
// Socket.socketpair: [socket, socket] of klass, or the block's value.
VALUE ksock_sock_s_socketpair(int argc, const VALUE *argv, VALUE klass);
void ksock_init_socket_class(void);
void ksock_init_socket_resolve_methods(void);
void ksock_init_socket_address_methods(void);

// ---- UNIXSocket and UNIXServer ----------------------------------------------------

extern VALUE ksock_cUNIXSocket, ksock_cUNIXServer;
// Refuses a file-system path holding a NUL (ArgumentError); abstract
// names, which start with one, pass whole.
void ksock_check_unix_path(VALUE path);
// Connects (server 0) or binds and listens (server 1) at path.
VALUE ksock_init_unixsock(VALUE sock, VALUE path, int server);
void ksock_init_unixsocket(void);
void ksock_init_unixserver(void);
void ksock_init_unix_descriptor_passing(void);

#endif

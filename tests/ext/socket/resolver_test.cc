// Name resolution: Addrinfo.getaddrinfo against python3's
// socket.getaddrinfo in the same namespace, numeric and hosts-file names
// only, and the host and service arguments' special forms and limits.
#include "socket_test_support.h"

namespace {

using socket_test::SocketTest;

// One lookup written for both languages. The fields are source text pasted in unevaluated, so
// strings carry their own quotes and nil is paired with None. Family and socktype are shared:
// python drops the part up to "::" and looks the rest up in its socket module.
struct Lookup {
    const char *host;     // script literal
    const char *service;  // script literal
    const char *family;   // Socket constant name, or 0
    const char *socktype;
    const char *py_host;  // python literal
    const char *py_service;
};

// Some rows are meant to fail on both sides, such as an IPv4 literal asked for as AF_INET6 or an
// unknown service. Where family and socktype are 0, several addresses can come back, and their
// order is compared as well.
const Lookup lookups[] = {
    {"\"127.0.0.1\"", "80", "0", "0", "'127.0.0.1'", "80"},
    {"\"::1\"", "\"443\"", "Socket::AF_INET6", "Socket::SOCK_STREAM", "'::1'", "'443'"},
    {"\"localhost\"", "80", "Socket::AF_INET", "0", "'localhost'", "80"},
    {"\"vm\"", "\"smtp\"", "0", "Socket::SOCK_STREAM", "'vm'", "'smtp'"},
    {"\"runsc\"", "\"domain\"", "0", "0", "'runsc'", "'domain'"},
    {"nil", "8080", "Socket::AF_INET", "Socket::SOCK_DGRAM", "None", "8080"},
    {"\"127.0.0.1\"", "nil", "0", "Socket::SOCK_RAW", "'127.0.0.1'", "None"},
    {"\"127.0.0.1\"", "80", "Socket::AF_INET6", "0", "'127.0.0.1'", "80"},
    {"\"127.0.0.1\"", "\"nosuchservice\"", "0", "Socket::SOCK_STREAM", "'127.0.0.1'", "'nosuchservice'"},
};

TEST_F(SocketTest, GetaddrinfoMatchesPython) {
    std::vector<std::string> got, input;
    for (const Lookup &l : lookups) {
        // The fields follow the order of python's format string: family, address, port, socket
        // type, protocol. Addresses are joined with ";" so that a lookup always fills one line,
        // however many it finds.
        std::string code = std::string("Addrinfo.getaddrinfo(") + l.host + ", " + l.service + ", " + l.family + ", " +
                           l.socktype + ").map { |a| \"#{a.afamily} #{a.ip_address} #{a.ip_port} #{a.socktype} " +
                           "#{a.protocol}\" }.join(\";\")";
        std::string out;
        // If the script raises, out stays empty and the error text takes its place, in the same
        // "SocketError: getaddrinfo: ..." form that python prints for a gaierror.
        std::string err = kxt::raised([&] { out = kxt::text(kxt::eval(code)); });
        got.push_back(err.empty() ? out : err);
        // Python splits this line into exactly four parts, so no field of the table may contain a
        // bar.
        input.push_back(std::string(l.py_host) + "|" + l.py_service + "|" + l.family + "|" + l.socktype);
    }
    auto expect = oracle::python(R"(
import socket, sys
for line in open(sys.argv[1]):
    host, service, family, socktype = line.rstrip('\n').split('|')
    const = lambda t: 0 if t == '0' else getattr(socket, t.split('::')[1])
    try:
        res = socket.getaddrinfo(eval(host), eval(service), const(family), const(socktype))
        print(';'.join('%d %s %d %d %d' % (f, sa[0], sa[1], t, p) for f, t, p, _, sa in res))
    except socket.gaierror as e:
        print('SocketError: getaddrinfo: ' + e.strerror)
)",
                                 input);
    EXPECT_EQ(got, expect);
}

// A datagram address is named with the datagram service of its port.
TEST_F(SocketTest, GetnameinfoMatchesPython) {
    // Ports 512 and 513 are used because their service names usually differ by protocol; 512 is
    // commonly exec over TCP and biff over UDP. The script passes no datagram flag, while python
    // has to be given NI_DGRAM for the same answer.
    std::vector<std::string> got;
    for (const char *code : {"Addrinfo.udp(\"127.0.0.1\", 512).getnameinfo(Socket::NI_NUMERICHOST)",
                             "Addrinfo.tcp(\"127.0.0.1\", 512).getnameinfo(Socket::NI_NUMERICHOST)",
                             "Addrinfo.udp(\"::1\", 513).getnameinfo(Socket::NI_NUMERICHOST)",
                             "Addrinfo.tcp(\"127.0.0.1\", 513).getnameinfo"})
        got.push_back(kxt::inspect(kxt::eval(code)));
    auto expect = oracle::python(R"(
import socket
N, D = socket.NI_NUMERICHOST, socket.NI_DGRAM
for addr, flags in [(('127.0.0.1', 512), N | D), (('127.0.0.1', 512), N), (('::1', 513), N | D), (('127.0.0.1', 513), 0)]:
    print('["%s", "%s"]' % socket.getnameinfo(addr, flags))
)",
                                 {});
    EXPECT_EQ(got, expect);
}

TEST_F(SocketTest, HostAndServiceArguments) {
    kxt::check_scripts({
        {"Addrinfo.tcp(\"\", 1).inspect_sockaddr", "\"0.0.0.0:1\""},
        {"Addrinfo.tcp(\"<any>\", 1).inspect_sockaddr", "\"0.0.0.0:1\""},
        {"Addrinfo.udp(\"<broadcast>\", 1).inspect_sockaddr", "\"255.255.255.255:1\""},
        {"Addrinfo.tcp(2130706433, 80).inspect", "\"#<Addrinfo: 127.0.0.1:80 TCP>\""},
        {"Addrinfo.tcp(-1, 80).inspect_sockaddr", "\"255.255.255.255:80\""},
        // A number wider than an IPv4 address must not wrap onto one.
        {"Addrinfo.tcp(2 ** 32 + 2130706433, 80)", "RangeError: integer 6425673729 out of range of an IPv4 address"},
        {"Addrinfo.tcp(\"a\" * 1025, 80)", "ArgumentError: hostname too long (1025)"},
        {"Addrinfo.tcp(\"127.0.0.1\", \"s\" * 32)", "ArgumentError: service name too long (32)"},
        {"Addrinfo.tcp(\"127.0.0.1\", \"s\" * 31)",
         "SocketError: getaddrinfo: Servname not supported for ai_socktype"},
        {"Addrinfo.tcp(\"127.0.0.1\", 1.5)", "TypeError: can't convert Float into String"},
    });
}

}  // namespace

// The socket constants against python3's socket module, and the names
// scripts may pass for families and socket types.
#include <sstream>

#include "socket_test_support.h"

namespace {

using socket_test::SocketTest;

// Every constant python3 knows by the same name has the same value, on
// Socket and on Socket::Constants; INADDR_ values are unsigned.
TEST_F(SocketTest, ConstantValuesMatchPython) {
    auto names = oracle::python(R"(
import socket, sys
for line in open(sys.argv[1]):
    n = line.strip()
    if hasattr(socket, n): print(n, int(getattr(socket, n)) & (0xffffffff if n.startswith('INADDR_') else -1))
)",
                                {"SOCK_STREAM", "SOCK_DGRAM", "SOCK_RAW", "SOCK_RDM", "SOCK_SEQPACKET", "AF_UNSPEC",
                                 "PF_UNSPEC", "AF_INET", "AF_INET6", "PF_INET6", "AF_UNIX", "AF_IPX", "AF_APPLETALK",
                                 "AF_SNA", "AF_ROUTE", "PF_KEY", "MSG_OOB", "MSG_PEEK", "MSG_DONTROUTE", "MSG_EOR",
                                 "MSG_TRUNC", "MSG_CTRUNC", "MSG_WAITALL", "MSG_DONTWAIT", "SOL_SOCKET", "IPPROTO_IP",
                                 "IPPROTO_ICMP", "IPPROTO_TCP", "IPPROTO_UDP", "IPPROTO_IPV6", "IPPROTO_HOPOPTS",
                                 "IPPROTO_RAW", "IPPROTO_MAX", "IPPORT_RESERVED", "IPPORT_USERRESERVED", "INADDR_ANY",
                                 "INADDR_BROADCAST", "INADDR_LOOPBACK", "INADDR_NONE", "INADDR_MAX_LOCAL_GROUP",
                                 "IP_OPTIONS", "IP_TOS", "IP_TTL", "IP_MULTICAST_LOOP", "IP_PKTINFO", "IP_RECVTTL",
                                 "MCAST_JOIN_GROUP", "MCAST_INCLUDE", "SO_DEBUG", "SO_REUSEADDR", "SO_TYPE", "SO_ERROR",
                                 "SO_LINGER", "SO_RCVTIMEO", "SO_ACCEPTCONN", "TCP_NODELAY", "TCP_MAXSEG",
                                 "EAI_ADDRFAMILY", "EAI_AGAIN", "EAI_NONAME", "EAI_OVERFLOW", "EAI_SYSTEM",
                                 "AI_PASSIVE", "AI_CANONNAME", "AI_NUMERICSERV", "AI_ADDRCONFIG", "AI_V4MAPPED",
                                 "NI_MAXHOST", "NI_MAXSERV", "NI_NAMEREQD", "NI_DGRAM", "SHUT_RD", "SHUT_RDWR",
                                 "IPV6_JOIN_GROUP", "IPV6_V6ONLY", "IPV6_RECVPKTINFO", "IPV6_TCLASS",
                                 "IPV6_RTHDR_TYPE_0", "SOMAXCONN", "SCM_RIGHTS"});
    ASSERT_GT(names.size(), 70u);
    for (const std::string &line : names) {
        std::istringstream in(line);
        std::string name, value;
        in >> name >> value;
        EXPECT_EQ(kxt::inspect(kxt::eval("Socket::" + name)), value) << name;
        EXPECT_EQ(kxt::inspect(kxt::eval("Socket::Constants::" + name)), value) << name;
    }
}

// Names the system lacks are left out rather than given a value of the
// module's own.
TEST_F(SocketTest, NamesTheSystemLacksAreNotDefined) {
    kxt::check_scripts({
        {"Socket.const_defined?(:AF_IMPLINK)", "false"},
        {"Socket.const_defined?(:SO_USELOOPBACK)", "false"},
        {"Socket.const_defined?(:AI_DEFAULT)", "false"},
        {"Socket.const_defined?(:IFNAMSIZ)", "true"},
        {"Socket::INET6_ADDRSTRLEN", "46"},
        {"Socket.const_defined?(:IPPROTO_MAX)", "true"},
    });
}

// Families and socket types as Integers, Symbols and Strings, with and
// without their prefix; other spellings raise SocketError naming the text.
TEST_F(SocketTest, FamilyAndSocketTypeArguments) {
    kxt::check_scripts({
        {"a = Addrinfo.new(\"\", 2, 1); [a.pfamily, a.socktype]", "[2, 1]"},
        {"a = Addrinfo.new(\"\", :INET6, :DGRAM); [a.pfamily, a.socktype]", "[10, 2]"},
        {"a = Addrinfo.new(\"\", \"AF_INET6\", \"SOCK_DGRAM\"); [a.pfamily, a.socktype]", "[10, 2]"},
        {"a = Addrinfo.new(\"\", :PF_UNIX, :SOCK_SEQPACKET); [a.pfamily, a.socktype]", "[1, 5]"},
        {"Addrinfo.new(\"\", \"UNIX\").pfamily", "1"},
        {"Addrinfo.new(\"\", :PF_KEY).pfamily", "15"},
        {"Addrinfo.new(\"\", :KEY)", "SocketError: unknown socket domain: KEY"},
        {"Addrinfo.new(\"\", :PF_UNIXX)", "SocketError: unknown socket domain: PF_UNIXX"},
        {"Addrinfo.new(\"\", \"inet\")", "SocketError: unknown socket domain: inet"},
        {"Addrinfo.new(\"\", \"INET\\0\")", "SocketError: unknown socket domain: INET\u0000"},
        {"Addrinfo.new(\"\", \" INET\")", "SocketError: unknown socket domain:  INET"},
        {"Addrinfo.new(\"\", :INET, :STREAMS)", "SocketError: unknown socket type: STREAMS"},
        {"Addrinfo.new(\"\", 99999).pfamily", "99999"},
        // A number wider than int must not wrap onto another family.
        {"Addrinfo.new(\"\", 2 ** 32 + 2)", "RangeError: integer 4294967298 too big to convert to `int'"},
        {"Addrinfo.unix(\"/s\", :DGRAM).socktype", "2"},
        {"Addrinfo.unix(\"/s\", \"SOCK_RAW\").socktype", "3"},
    });
}

}  // namespace

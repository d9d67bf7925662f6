// UDPSocket against a python3 datagram peer on loopback, IPv4 and IPv6:
// sends to a host and port, to an Addrinfo and after connect; the receive
// forms and the argument rules of send.
#include <string>

#include "python_peer.h"
#include "socket_test_support.h"

namespace {

using socket_test::PythonPeer;
using socket_test::run;
using socket_test::SocketTest;

// Answers each datagram with its upper-case form, to its sender, and
// reports what came from which port.
constexpr const char *kUpcasePeer = R"(
import socket, sys
family, host = (socket.AF_INET6, '::1') if sys.argv[1] == '6' else (socket.AF_INET, '127.0.0.1')
s = socket.socket(family, socket.SOCK_DGRAM)
s.bind((host, 0))
print(s.getsockname()[1], flush=True)
for _ in range(int(sys.argv[2])):
    data, addr = s.recvfrom(65536)
    s.sendto(data.upper(), addr)
    print(len(data), data[:8].decode(), addr[1], flush=True)
)";

// The peer answers each of the four sends, and a receive takes each reply before the next send, so
// a single reply is waiting at a time.
TEST_F(SocketTest, DatagramsWithPython) {
    PythonPeer peer(kUpcasePeer, {"4", "4"});
    std::string port = std::to_string(peer.port());
    run("$u = UDPSocket.new; $port = " + port);
    // Binding ahead of the first send fixes the port the peer will report as sender.
    std::string mine = kxt::inspect(run("$u.bind(\"127.0.0.1\", 0); $u.addr[1]"));
    std::string from = "[\"AF_INET\", " + port + ", \"127.0.0.1\", \"127.0.0.1\"]";
    // connect lets send leave out the destination. Asking for 3 bytes of "THREE" gives "THR" and
    // drops the rest of the datagram, so the next receive finds nothing. select has to come first,
    // as the reply may not have arrived.
    kxt::check_scripts({
        {"$u.send(\"one\", 0, \"127.0.0.1\", $port)", "3"},
        {"$u.recvfrom(10)", ("[\"ONE\", " + from + "]").c_str()},
        {"$u.send(\"two\", 0, Addrinfo.udp(\"127.0.0.1\", $port))", "3"},
        {"d = $u.recvfrom(10)[0]; [d, d.tainted?]", "[\"TWO\", true]"},
        {"[$u.connect(\"127.0.0.1\", $port), $u.send(\"three\", 0)]", "[0, 5]"},
        {"IO.select([$u]); $u.recvfrom_nonblock(3)", ("[\"THR\", " + from + "]").c_str()},
        {"$u.recvfrom_nonblock(10)", "Errno::EAGAIN: Resource temporarily unavailable - recvfrom(2) would block"},
        {"$u.send(\"x\" * 10000, 0)", "10000"},
        {"d, a, c = $u.recvmsg; [d == \"X\" * 10000, a.ip_port, c]", ("[true, " + port + ", nil]").c_str()},
    });
    EXPECT_EQ(peer.finish(), "3 one " + mine + "\n3 two " + mine + "\n5 three " + mine + "\n10000 xxxxxxxx " + mine +
                                 "\n");
    run("$u.close");
}

TEST_F(SocketTest, DatagramsOverIPv6) {
    PythonPeer peer(kUpcasePeer, {"6", "1"});
    std::string port = std::to_string(peer.port());
    kxt::check_scripts({
        {("$u = UDPSocket.new(:INET6); [$u.bind(\"::1\", 0), $u.send(\"six\", 0, \"::1\", " + port + ")]").c_str(),
         "[0, 3]"},
        {"d, a = $u.recvfrom(10); [d, a[0], a[1], a[3]]", ("[\"SIX\", \"AF_INET6\", " + port + ", \"::1\"]").c_str()},
    });
    // The line ends in the sender's port, which was left to the kernel and is not read here, so
    // the comparison stops after the six characters before it.
    EXPECT_EQ(peer.finish().substr(0, 6), "3 six ");
    run("$u.close");
}

TEST_F(SocketTest, UdpArgumentsAndFailures) {
    run("$u = UDPSocket.new");
    // send takes a message and flags, followed by an Addrinfo, by a host and port, or by nothing
    // once connected; one or five arguments are refused. $u keeps its port while the second socket
    // tries to bind to it.
    kxt::check_scripts({
        {"$u.send(\"x\")", "ArgumentError: wrong number of arguments (1 for 4)"},
        {"$u.send(\"x\", 0, \"127.0.0.1\", 9, 1)", "ArgumentError: wrong number of arguments (5 for 4)"},
        {"UDPSocket.new(:NOPE)", "SocketError: unknown socket domain: NOPE"},
        {"[UDPSocket.new(:INET).addr[0], UDPSocket.new(Socket::AF_INET6).addr[0]]", "[\"AF_INET\", \"AF_INET6\"]"},
        {"$u.bind(\"127.0.0.1\", 0); s = UDPSocket.new; s.bind(\"127.0.0.1\", $u.addr[1])",
         "Errno::EADDRINUSE: Address already in use - bind(2)"},
        {"$u.connect(\"127.0.0.1\", \"nosuchservice\")",
         "SocketError: getaddrinfo: Servname not supported for ai_socktype"},
    });
    run("$u.close");
    // Needs the close above: the call has to meet a closed socket.
    kxt::check_scripts({{"$u.send(\"x\", 0)", "IOError: closed stream"}});
}

}  // namespace

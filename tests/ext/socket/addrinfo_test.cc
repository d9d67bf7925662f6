// Addrinfo: constructors, inspection texts, queries, packed addresses
// against python3's struct packing, and the marshalled form.
#include "socket_test_support.h"

namespace {

using socket_test::SocketTest;

// A row pairs a script with the text its result must show, so a String result carries its own
// quotes. A port of 0 is left out, and the brackets around an IPv6 address go with it: port 53
// gives [::1]:53, port 0 gives ::1. The name in parentheses appears when the host or service given
// differs from the numeric form.
TEST_F(SocketTest, InspectTexts) {
    // Raw strings start with the family in two bytes, low byte first: \x11\x00 is 17, and a single
    // byte cannot hold a family, which then reads as 0. An IPv4 record takes 16 bytes, so four are
    // too short and 16 plus "abcd" is 4 too long. A path with a space or tab is shown as hex bytes
    // instead. In the last row the AF_UNIX array yields type 1 although :DGRAM was passed.
    kxt::check_scripts({
        {"Addrinfo.tcp(\"127.0.0.1\", 80).inspect", "\"#<Addrinfo: 127.0.0.1:80 TCP>\""},
        {"Addrinfo.tcp(\"localhost\", 80).inspect", "\"#<Addrinfo: 127.0.0.1:80 TCP (localhost)>\""},
        {"Addrinfo.tcp(\"localhost\", \"smtp\").inspect", "\"#<Addrinfo: 127.0.0.1:25 TCP (localhost:smtp)>\""},
        {"Addrinfo.udp(\"::1\", 53).inspect", "\"#<Addrinfo: [::1]:53 UDP>\""},
        {"Addrinfo.tcp(\"::1\", 0).inspect", "\"#<Addrinfo: ::1 TCP>\""},
        {"Addrinfo.ip(\"127.0.0.1\").inspect", "\"#<Addrinfo: 127.0.0.1>\""},
        {"Addrinfo.unix(\"/tmp/s\").inspect", "\"#<Addrinfo: /tmp/s SOCK_STREAM>\""},
        {"Addrinfo.unix(\"rel\").inspect_sockaddr", "\"AF_UNIX rel\""},
        {"Addrinfo.unix(\"a b\").inspect_sockaddr", "\"AF_UNIX:61:20:62\""},
        {"Addrinfo.unix(\"a\\tb\", :DGRAM).inspect", "\"#<Addrinfo: AF_UNIX:61:09:62 SOCK_DGRAM>\""},
        {"Addrinfo.unix(\"\").inspect_sockaddr", "\"empty-path-AF_UNIX-sockaddr\""},
        {"Addrinfo.new(\"\").inspect", "\"#<Addrinfo: empty-sockaddr>\""},
        {"a = Addrinfo.new(\"x\"); [a.afamily, a.inspect_sockaddr]", "[0, \"too-short-sockaddr\"]"},
        {"Addrinfo.new(\"\\x02\\x00\\x00\\x00\").inspect_sockaddr", "\"too-short-AF_INET-sockaddr\""},
        {"Addrinfo.new(\"\\x0a\\x00\\x00\\x00\").inspect_sockaddr", "\"too-short-AF_INET6-sockaddr\""},
        {"Addrinfo.new(Addrinfo.tcp(\"10.1.2.3\", 0).to_sockaddr).inspect", "\"#<Addrinfo: 10.1.2.3>\""},
        {"Addrinfo.new(Addrinfo.tcp(\"10.1.2.3\", 7).to_sockaddr + \"abcd\").inspect_sockaddr",
         "\"10.1.2.3:7(sockaddr 4 bytes too long)\""},
        {"Addrinfo.new(Addrinfo.tcp(\"127.0.0.1\", 0).to_sockaddr, :INET, :RAW, 1).inspect",
         "\"#<Addrinfo: 127.0.0.1 SOCK_RAW IPPROTO_ICMP>\""},
        {"Addrinfo.new(Addrinfo.tcp(\"127.0.0.1\", 0).to_sockaddr, :INET6, :RAW, 200).inspect",
         "\"#<Addrinfo: 127.0.0.1 PF_INET6 SOCK_RAW UNKNOWN_PROTOCOL(200)>\""},
        {"Addrinfo.new(\"\\x11\\x00\\x00\\x00\").inspect_sockaddr", "\"unknown address family 17\""},
        {"Addrinfo.new(\"\\x10\\x00\\x00\\x00\").inspect_sockaddr", "\"AF_ROUTE address format unknown\""},
        {"Addrinfo.new([\"AF_INET\", 80, \"localhost\", \"127.0.0.1\"], :INET, :STREAM).inspect",
         "\"#<Addrinfo: 127.0.0.1:80 TCP (localhost)>\""},
        {"Addrinfo.new([\"AF_INET\", 80, \"127.0.0.1\", \"127.0.0.1\"], :INET, :STREAM).inspect",
         "\"#<Addrinfo: 127.0.0.1:80 TCP>\""},
        {"Addrinfo.new([\"AF_UNIX\", \"/p\"], :INET, :DGRAM).socktype", "1"},
    });
}

// Accessors that return a path or a port raise SocketError for an address of the wrong family,
// whereas the yes-or-no queries answer false. Service names such as domain for port 53 come from
// the system's services database.
TEST_F(SocketTest, Queries) {
    kxt::check_scripts({
        {"a = Addrinfo.tcp(\"127.0.0.1\", 8080); [a.afamily, a.pfamily, a.socktype, a.protocol, a.canonname]",
         "[2, 2, 1, 6, nil]"},
        {"a = Addrinfo.udp(\"::1\", 53); [a.ip?, a.ipv4?, a.ipv6?, a.unix?, a.ip_unpack, a.ip_address, a.ip_port]",
         "[true, false, true, false, [\"::1\", 53], \"::1\", 53]"},
        {"Addrinfo.udp(\"127.0.0.1\", 53).getnameinfo(Socket::NI_NUMERICHOST)", "[\"127.0.0.1\", \"domain\"]"},
        {"Addrinfo.unix(\"/tmp/x\").unix_path", "\"/tmp/x\""},
        {"Addrinfo.new(\"\\x01\\x00/p\\0\\0\").unix_path", "\"/p\""},
        {"Addrinfo.new(\"\\x01\").unix_path", "SocketError: need AF_UNIX address"},
        {"Addrinfo.tcp(\"127.0.0.1\", 1).unix_path", "SocketError: need AF_UNIX address"},
        {"Addrinfo.unix(\"/x\").ip_port", "SocketError: need IPv4 or IPv6 address"},
        {"Addrinfo.new(Addrinfo.tcp(\"1.2.3.4\", 5).to_sockaddr + \"abcd\").ip_port",
         "SocketError: unexpected sockaddr size for IPv4"},
        {"%w[172.31.255.255 172.32.0.0 10.0.0.1 192.168.9.9 127.8.0.1 224.0.0.1].map { |h| a = Addrinfo.ip(h); "
         "[a.ipv4_private?, a.ipv4_loopback?, a.ipv4_multicast?] }",
         "[[true, false, false], [false, false, false], [true, false, false], [true, false, false], "
         "[false, true, false], [false, false, true]]"},
        {"%w[:: ::1 ::10.0.0.1 ::ffff:1.2.3.4 fe80::1 fec0::1 fd00::1 ff01::1 ff02::1 ff05::1 ff08::1 ff0e::1]"
         ".map { |h| a = Addrinfo.ip(h); %w[ipv6_unspecified? ipv6_loopback? ipv6_multicast? ipv6_linklocal? "
         "ipv6_sitelocal? ipv6_unique_local? ipv6_v4mapped? ipv6_v4compat? ipv6_mc_nodelocal? ipv6_mc_linklocal? "
         "ipv6_mc_sitelocal? ipv6_mc_orglocal? ipv6_mc_global?].select { |m| a.send(m) } }",
         "[[\"ipv6_unspecified?\"], [\"ipv6_loopback?\"], [\"ipv6_v4compat?\"], [\"ipv6_v4mapped?\"], "
         "[\"ipv6_linklocal?\"], [\"ipv6_sitelocal?\"], [\"ipv6_unique_local?\"], "
         "[\"ipv6_multicast?\", \"ipv6_mc_nodelocal?\"], [\"ipv6_multicast?\", \"ipv6_mc_linklocal?\"], "
         "[\"ipv6_multicast?\", \"ipv6_mc_sitelocal?\"], [\"ipv6_multicast?\", \"ipv6_mc_orglocal?\"], "
         "[\"ipv6_multicast?\", \"ipv6_mc_global?\"]]"},
        {"Addrinfo.ip(\"1.2.3.4\").ipv6_loopback?", "false"},
        // A record cut short holds no address to test.
        {"Addrinfo.new(\"\\x02\\x00\\x00\\x00\\x7f\").ipv4_loopback?", "false"},
        {"Addrinfo.new(Addrinfo.ip(\"::1\").to_sockaddr[0, 24]).ipv6_loopback?", "false"},
        {"Addrinfo.new(Addrinfo.ip(\"::ffff:1.2.3.4\").to_sockaddr[0, 27]).ipv6_to_ipv4", "nil"},
        {"Addrinfo.tcp(\"::ffff:192.0.2.1\", 80).ipv6_to_ipv4.inspect", "\"#<Addrinfo: 192.0.2.1 TCP>\""},
        {"Addrinfo.ip(\"fe80::1\").ipv6_to_ipv4", "nil"},
    });
}

TEST_F(SocketTest, ConstructorErrors) {
    std::string p108(108, 'p');
    // Limits are tested at the largest accepted size and one byte past it. The family of a string
    // of x is its first two bytes, 0x7878, or 120 * 256 + 120 = 30840. A Unix path may fill its
    // 108 bytes with no NUL after it. AF_MAX is a known name but not a family the array form
    // takes, hence a different message from AF_FOO, which is not found at all.
    kxt::check_scripts({
        {"Addrinfo.new(\"x\" * 128).afamily", "30840"},
        {"Addrinfo.new(\"x\" * 129)", "ArgumentError: sockaddr string too big"},
        {"Addrinfo.unix(\"/\" * 108).unix_path.size", "108"},
        {"Addrinfo.unix(\"/\" * 109)",
         "ArgumentError: too long unix socket path (109 bytes given but 108 bytes max)"},
        {"a = Addrinfo.unix(\"/x\"); a.send(:initialize, \"\")", "TypeError: already initialized socket address"},
        {"Addrinfo.allocate.afamily", "TypeError: uninitialized socket address"},
        {"Addrinfo.new([\"AF_MAX\", 1])", "SocketError: unexpected address family"},
        {"Addrinfo.new([\"AF_FOO\", 1])", "SocketError: unknown address family: AF_FOO"},
        {"Addrinfo.tcp(\"localhost\", \"nosuchservice\")", "SocketError: getaddrinfo: Servname not supported for ai_socktype"},
    });
}

// The kernel and the resolver end names at the first NUL; a name that holds
// one is refused instead of naming something else.
TEST_F(SocketTest, NamesWithNulAreRefused) {
    kxt::check_scripts({
        {"Addrinfo.tcp(\"127.0.0.1\\0.evil\", 80)", "ArgumentError: string contains null byte"},
        {"Addrinfo.tcp(\"127.0.0.1\", \"80\\0\")", "ArgumentError: string contains null byte"},
        {"Addrinfo.unix(\"/tmp/a\\0b\")", "ArgumentError: string contains null byte"},
        {"Addrinfo.new([\"AF_UNIX\", \"/tmp/a\\0b\"])", "ArgumentError: string contains null byte"},
    });
}

// The resolver keeps only the low 16 bits of a numeric service, so a port
// outside 0..65535 must be refused before it is asked.
TEST_F(SocketTest, PortsOutsideSixteenBitsAreRefused) {
    // With 16 bits kept, 65616 would become port 80 (65616 - 65536), -1 would become 65535 and
    // 2**40 would become 0. Numeric strings meet the same check, even with a leading space and
    // more digits than 64 bits can hold; the message repeats the text as given, hence the two
    // spaces. The bounds 0 and 65535 pass, and a service name such as http is still looked up.
    kxt::check_scripts({
        {"Addrinfo.tcp(\"127.0.0.1\", 65616)", "SocketError: getaddrinfo: port number outside 0..65535: 65616"},
        {"Addrinfo.tcp(\"127.0.0.1\", \"65616\")", "SocketError: getaddrinfo: port number outside 0..65535: 65616"},
        {"Addrinfo.udp(\"127.0.0.1\", -1)", "SocketError: getaddrinfo: port number outside 0..65535: -1"},
        {"Addrinfo.tcp(\"::1\", 2**40)", "SocketError: getaddrinfo: port number outside 0..65535: 1099511627776"},
        {"Addrinfo.tcp(\"127.0.0.1\", \" 99999999999999999999\")",
         "SocketError: getaddrinfo: port number outside 0..65535:  99999999999999999999"},
        {"Addrinfo.new([\"AF_INET\", 70000, \"127.0.0.1\", \"127.0.0.1\"])",
         "SocketError: getaddrinfo: port number outside 0..65535: 70000"},
        {"Socket.sockaddr_in(65536, \"127.0.0.1\")", "SocketError: getaddrinfo: port number outside 0..65535: 65536"},
        {"Socket.getnameinfo([\"AF_INET\", 65536, \"127.0.0.1\"])",
         "SocketError: getaddrinfo: port number outside 0..65535: 65536"},
        {"TCPServer.new(\"127.0.0.1\", 70000)", "SocketError: getaddrinfo: port number outside 0..65535: 70000"},
        {"[Addrinfo.tcp(\"127.0.0.1\", 65535).ip_port, Addrinfo.tcp(\"127.0.0.1\", \"0\").ip_port]", "[65535, 0]"},
        {"Addrinfo.tcp(\"127.0.0.1\", \"http\").ip_port", "80"},
    });
}

// An abstract name (one that starts with NUL) is taken whole, NULs and all.
TEST_F(SocketTest, AbstractUnixNamesAreTakenWhole) {
    // The name comes back with its leading and inner NULs but without the padding that fills the
    // record. The string constructor, the array form and Socket.sockaddr_un must agree on this.
    kxt::check_scripts({
        {"Addrinfo.unix(\"\\0abc\").unix_path", "\"\\x00abc\""},
        {"Addrinfo.unix(\"\\0a\\0b\", :DGRAM).unix_path", "\"\\x00a\\x00b\""},
        {"Addrinfo.unix(\"\\0abc\").to_sockaddr == Socket.sockaddr_un(\"\\0abc\")", "true"},
        {"Addrinfo.new([\"AF_UNIX\", \"\\0abc\"]).unix_path", "\"\\x00abc\""},
    });
    std::string got = kxt::text(kxt::eval("Addrinfo.unix(\"\\0a\\0b\").to_sockaddr.unpack(\"H*\")[0]"));
    // The record is 110 bytes: two for the family, then the name padded to 108. A name cut at its
    // inner NUL would lose the final b and differ here.
    auto expect = oracle::python(R"(
import socket, struct
print((struct.pack('=H', socket.AF_UNIX) + b'\0a\0b'.ljust(108, b'\0')).hex())
)",
                                 {});
    EXPECT_EQ(std::vector<std::string>{got}, expect);
}

// Packed addresses byte for byte against python3's struct and socket packing.
TEST_F(SocketTest, PackedAddressesMatchPython) {
    std::vector<std::string> got;
    // Keep this list in the same order as the one in the python script, since the results are
    // compared by position.
    for (const char *code : {"Addrinfo.tcp(\"127.0.0.1\", 80)", "Addrinfo.udp(\"10.20.30.40\", 65535)",
                             "Addrinfo.tcp(\"::1\", 443)", "Addrinfo.udp(\"2001:db8::7\", 1)",
                             "Addrinfo.unix(\"/tmp/sock\")", "Addrinfo.unix(\"r\" * 108)"})
        got.push_back(kxt::text(kxt::eval(code + std::string(".to_sockaddr.unpack(\"H*\")[0]"))));
    auto expect = oracle::python(R"(
import socket, struct
def v4(h, p): return struct.pack('=H', socket.AF_INET) + struct.pack('!H', p) + socket.inet_aton(h) + bytes(8)
def v6(h, p): return struct.pack('=H', socket.AF_INET6) + struct.pack('!HI', p, 0) + socket.inet_pton(socket.AF_INET6, h) + struct.pack('=I', 0)
def un(path): return struct.pack('=H', socket.AF_UNIX) + path.encode().ljust(108, b'\0')
for b in [v4('127.0.0.1', 80), v4('10.20.30.40', 65535), v6('::1', 443), v6('2001:db8::7', 1), un('/tmp/sock'), un('r' * 108)]:
    print(b.hex())
)",
                                 {});
    EXPECT_EQ(got, expect);
}

TEST_F(SocketTest, MarshalRoundTrips) {
    // The dump holds names for the family, type and protocol, while 0 stays a number. Its last
    // element keeps the host and service as given when they differ from the numeric form. A number
    // without a name cannot be dumped: 6 is refused under PF_UNIX though it is TCP for the
    // internet families. In the last row the receiver already has an address, and that is reported
    // before the empty array matters.
    kxt::check_scripts({
        {"Addrinfo.tcp(\"127.0.0.1\", 80).marshal_dump",
         "[\"AF_INET\", [\"127.0.0.1\", \"80\"], \"PF_INET\", \"SOCK_STREAM\", \"IPPROTO_TCP\", nil, nil]"},
        {"Addrinfo.udp(\"localhost\", \"domain\").marshal_dump",
         "[\"AF_INET\", [\"127.0.0.1\", \"53\"], \"PF_INET\", \"SOCK_DGRAM\", \"IPPROTO_UDP\", nil, "
         "\"localhost:domain\"]"},
        {"Addrinfo.unix(\"/tmp/s\", :DGRAM).marshal_dump", "[\"AF_UNIX\", \"/tmp/s\", \"PF_UNIX\", \"SOCK_DGRAM\", 0, nil, nil]"},
        {"Addrinfo.ip(\"::1\").marshal_dump", "[\"AF_INET6\", [\"::1\", \"0\"], \"PF_INET6\", 0, 0, nil, nil]"},
        {"Addrinfo.new(Addrinfo.unix(\"/s\").to_sockaddr, :UNIX, :STREAM, 6).marshal_dump",
         "SocketError: unknown protocol: 6"},
        {"Addrinfo.new(\"\\x11\\x00\", 17).marshal_dump", "SocketError: unknown protocol family: 17"},
        {"Addrinfo.allocate.marshal_load([\"AF_INET\", [\"1.2.3.4\", \"5\"], \"PF_INET\", \"SOCK_BAD\", 0, nil, nil])",
         "TypeError: unexpected socktype"},
        {"Addrinfo.allocate.marshal_load([\"AF_UNIX\", \"/s\", \"PF_UNIX\", 0, \"IPPROTO_TCP\", nil, nil])",
         "TypeError: unexpected protocol"},
        {"Addrinfo.allocate.marshal_load([\"AF_UNIX\", \"/\" * 109, \"PF_UNIX\", 0, 0, nil, nil])",
         "SocketError: too long AF_UNIX path (109 bytes given but 108 bytes max)"},
        {"Addrinfo.unix(\"/s\").marshal_load([])", "TypeError: already initialized socket address"},
    });
    // Some cases carry state the packed address does not hold: the name localhost:domain, the
    // SEQPACKET type, the zero type and protocol of Addrinfo.ip.
    for (const char *code : {"Addrinfo.tcp(\"127.0.0.1\", 80)", "Addrinfo.udp(\"localhost\", \"domain\")",
                             "Addrinfo.tcp(\"::1\", 443)", "Addrinfo.unix(\"/tmp/s\", :SEQPACKET)",
                             "Addrinfo.ip(\"10.0.0.1\")"}) {
        // inspect is among the compared values because it shows the remembered name, which
        // to_sockaddr leaves out.
        auto fields = [](const std::string &make) {
            return kxt::script_outcome("a = " + make + "; [a.inspect, a.to_sockaddr, a.pfamily, a.socktype, a.protocol]");
        };
        std::string direct = fields(code);
        EXPECT_EQ(fields("Marshal.load(Marshal.dump(" + std::string(code) + "))"), direct) << code;
        // The value marshal_load returns is used as the address, so it must return its receiver
        // and not just fill it in.
        EXPECT_EQ(fields("Addrinfo.allocate.marshal_load(" + std::string(code) + ".marshal_dump)"), direct) << code;
    }
}

}  // namespace

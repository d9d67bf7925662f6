// Socket's class methods: the resolver calls and the address packers
// against python3's socket module (and struct for the packed layouts) in
// the same private namespace, the interface list against iproute2.

#include <set>
#include <sstream>

#include "socket_test_support.h"

namespace {

using socket_test::open_descriptors;
using socket_test::SocketTest;

// Script expressions beside the python3 expressions that must print the
// same text.
struct OracleCase {
    // Evaluated through script_outcome, so the text compared is the inspected value or, after an
    // exception, its class and message.
    const char *script;
    // Must stay on one line once its literals are joined, because python reads the cases line by
    // line. It can use the helpers rb, hexs and gai defined in check_against_python.
    const char *python;
};

// Runs the script sides first, then sends the python sides to a single python process and compares
// the answers by position.
void check_against_python(const std::vector<OracleCase> &cases) {
    std::vector<std::string> got, input;
    for (const OracleCase &c : cases) {
        // An exception becomes text here, so one failing case shows up as a mismatch and the
        // remaining cases still run.
        got.push_back(kxt::script_outcome(c.script));
        input.push_back(c.python);
    }
    // rb prints python values the way the script language inspects them, testing bool first so
    // that True becomes true. hexs matches the result of unpack('H*'), and gai builds the rows of
    // Socket.getaddrinfo. A python exception is printed as a line of its own, which keeps later
    // answers aligned with their cases.
    auto expect = oracle::python(R"(
import socket, struct, sys
S = socket
def rb(v):
    if isinstance(v, bool): return 'true' if v else 'false'
    if isinstance(v, str): return '"' + v + '"'
    if isinstance(v, (list, tuple)): return '[' + ', '.join(rb(x) for x in v) + ']'
    return str(v)
def hexs(b): return '["' + b.hex() + '"]'
def gai(host, port, family=0, socktype=0, flags=0, rev=False):
    out = []
    for f, t, p, canon, sa in S.getaddrinfo(host, port, family, socktype, 0, flags):
        name = S.getnameinfo(sa, 0)[0] if rev else sa[0]
        out.append([S.AddressFamily(f).name, sa[1], canon or name, sa[0], int(f), int(t), p])
    return rb(out)
for line in open(sys.argv[1]):
    try:
        print(eval(line))
    except Exception as e:
        print('python: %r' % e)
)",
                                 input);
    // This has to stop the test, because the loop indexes expect by the length of got and would
    // read past its end if python printed fewer lines.
    ASSERT_EQ(got.size(), expect.size());
    for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i], expect[i]) << cases[i].script;
}

// gethostbyname returns the name, the aliases, the family and then one packed address per entry,
// which is why the first case maps over h[3..-1]. In the array form of getnameinfo, a fourth
// element is the address used, so 'ignored' in third place has no effect; with three elements the
// third is resolved.
TEST_F(SocketTest, ResolverClassMethodsMatchPython) {
    // The packed layouts mix byte orders: the family is in host order, the port in network order.
    // An IPv4 address takes 2 + 2 + 4 + 8 = 16 bytes, an IPv6 one 2 + 2 + 4 + 16 + 4 = 28, and a
    // UNIX one 2 + 108 = 110. A path of 108 bytes fills its field with no terminating null.
    check_against_python({
        {"Socket.gethostname", "rb(S.gethostname())"},
        {"h = Socket.gethostbyname('localhost'); [h[0], h[1], h[2]] + h[3..-1].map { |a| a.unpack('H*')[0] }",
         "(lambda e: rb([e[0], e[1], S.AF_INET] + [S.inet_aton(a).hex() for a in e[2]]))"
         "(S.gethostbyname_ex('localhost'))"},
        {"h = Socket.gethostbyname('127.0.0.1'); [h[0], h[2], h[3].unpack('H*')[0]]",
         "rb(['127.0.0.1', S.AF_INET, S.inet_aton('127.0.0.1').hex()])"},
        {"h = Socket.gethostbyname('::1'); [h[0], h[2], h[3].unpack('H*')[0]]",
         "rb(['::1', S.AF_INET6, S.inet_pton(S.AF_INET6, '::1').hex()])"},
        {"h = Socket.gethostbyaddr([127, 0, 0, 1].pack('C*')); [h[0], h[1], h[2], h[3].unpack('H*')[0]]",
         "(lambda e: rb([e[0], e[1], S.AF_INET, S.inet_aton(e[2][0]).hex()]))(S.gethostbyaddr('127.0.0.1'))"},
        {"Socket.getservbyname('http')", "str(S.getservbyname('http'))"},
        {"Socket.getservbyname('domain', 'udp')", "str(S.getservbyname('domain', 'udp'))"},
        {"Socket.getservbyname('smtp', 'tcp')", "str(S.getservbyname('smtp', 'tcp'))"},
        {"Socket.getservbyport(80)", "rb(S.getservbyport(80))"},
        {"Socket.getservbyport(53, 'udp')", "rb(S.getservbyport(53, 'udp'))"},
        {"Socket.getnameinfo(['AF_INET', 80, '127.0.0.1'], Socket::NI_NUMERICHOST | Socket::NI_NUMERICSERV)",
         "rb(S.getnameinfo(('127.0.0.1', 80), S.NI_NUMERICHOST | S.NI_NUMERICSERV))"},
        {"Socket.getnameinfo(['AF_INET', 25, 'ignored', '127.0.0.1'])", "rb(S.getnameinfo(('127.0.0.1', 25), 0))"},
        {"Socket.getnameinfo(['AF_INET', 'domain', 'localhost'], Socket::NI_DGRAM)",
         "rb(S.getnameinfo(('127.0.0.1', 53), S.NI_DGRAM))"},
        {"Socket.getnameinfo(['AF_INET6', 443, nil, '::1', :extra], Socket::NI_NUMERICHOST)",
         "rb(S.getnameinfo(('::1', 443), S.NI_NUMERICHOST))"},
        {"Socket.getnameinfo(Socket.sockaddr_in(110, '127.0.0.1'))", "rb(S.getnameinfo(('127.0.0.1', 110), 0))"},
        {"Socket.getnameinfo(Addrinfo.tcp('::1', 22), Socket::NI_NUMERICHOST)",
         "rb(S.getnameinfo(('::1', 22), S.NI_NUMERICHOST))"},
        {"Socket.sockaddr_in(80, '127.0.0.1').unpack('H*')",
         "hexs(struct.pack('=H', S.AF_INET) + struct.pack('>H', 80) + S.inet_aton('127.0.0.1') + bytes(8))"},
        {"Socket.pack_sockaddr_in('https', '::1').unpack('H*')",
         "hexs(struct.pack('=H', S.AF_INET6) + struct.pack('>HI', 443, 0) + S.inet_pton(S.AF_INET6, '::1') + "
         "struct.pack('=I', 0))"},
        {"Socket.sockaddr_un('/tmp/sock').unpack('H*')", "hexs(struct.pack('=H108s', S.AF_UNIX, b'/tmp/sock'))"},
        {"Socket.pack_sockaddr_un('a' * 108).unpack('H*')", "hexs(struct.pack('=H108s', S.AF_UNIX, b'a' * 108))"},
    });
}

// The third field of a row is the canonical name if one was returned, else the looked-up name or
// the plain address. The seventh argument decides between those two: true and :hostname ask for
// the reverse lookup, while :numeric or leaving it out keeps the address.
TEST_F(SocketTest, GetaddrinfoMatchesPython) {
    check_against_python({
        {"Socket.getaddrinfo('localhost', 80, nil, :STREAM)", "gai('localhost', 80, 0, S.SOCK_STREAM)"},
        {"Socket.getaddrinfo('127.0.0.1', 'domain', :INET, :DGRAM)",
         "gai('127.0.0.1', 'domain', S.AF_INET, S.SOCK_DGRAM)"},
        {"Socket.getaddrinfo(nil, 8080, 'INET6', :STREAM, nil, Socket::AI_PASSIVE)",
         "gai(None, 8080, S.AF_INET6, S.SOCK_STREAM, S.AI_PASSIVE)"},
        {"Socket.getaddrinfo('localhost', 25, :INET, :STREAM, nil, Socket::AI_CANONNAME)",
         "gai('localhost', 25, S.AF_INET, S.SOCK_STREAM, S.AI_CANONNAME)"},
        {"Socket.getaddrinfo('127.0.0.1', 80, nil, :STREAM, nil, 0, true)",
         "gai('127.0.0.1', 80, 0, S.SOCK_STREAM, 0, True)"},
        {"Socket.getaddrinfo('127.0.0.1', 80, nil, :STREAM, nil, 0, :hostname)",
         "gai('127.0.0.1', 80, 0, S.SOCK_STREAM, 0, True)"},
        {"Socket.getaddrinfo('127.0.0.1', 80, nil, :STREAM, nil, 0, :numeric)",
         "gai('127.0.0.1', 80, 0, S.SOCK_STREAM)"},
        {"Socket.getaddrinfo('::1', nil)", "gai('::1', None)"},
    });
    // These messages are written out because python words its own exceptions differently.
    // AI_NUMERICHOST makes 'bogus' fail without a name lookup, so the result does not depend on a
    // name server.
    kxt::check_scripts({
        {"Socket.getaddrinfo('127.0.0.1', 80, nil, nil, nil, 0, :bogus)",
         "ArgumentError: invalid reverse_lookup flag: :bogus"},
        {"Socket.getaddrinfo('127.0.0.1', 'nosuchservice', nil, :STREAM)",
         "SocketError: getaddrinfo: Servname not supported for ai_socktype"},
        {"Socket.getaddrinfo('bogus', 80, nil, nil, nil, Socket::AI_NUMERICHOST)",
         "SocketError: getaddrinfo: Name or service not known"},
    });
}

// A UNIX path starting with a null byte is an abstract name, and further nulls belong to it; in an
// ordinary path such as "/tmp/a\0b" a null is refused. The limit is met from both sides: 108 bytes
// survive the round trip and 109 raise.
TEST_F(SocketTest, AddressPackersRoundTripAndRefuse) {
    // Cutting an IPv4 sockaddr to 8 of its 16 bytes keeps the port and address, yet it is still
    // refused, so the full structure size is required. At the other end, a packed UNIX address is
    // 110 bytes and one extra byte makes it too long. Taint on the input carries over to the
    // results.
    kxt::check_scripts({
        {"Socket.unpack_sockaddr_in(Socket.sockaddr_in(80, '127.0.0.1'))", "[80, \"127.0.0.1\"]"},
        {"Socket.unpack_sockaddr_in(Socket.sockaddr_in('8080', '::1'))", "[8080, \"::1\"]"},
        {"Socket.unpack_sockaddr_in(Addrinfo.udp('127.0.0.1', 53))", "[53, \"127.0.0.1\"]"},
        {"Socket.unpack_sockaddr_un(Socket.sockaddr_un('/tmp/sock'))", "\"/tmp/sock\""},
        {"Socket.unpack_sockaddr_un(Socket.sockaddr_un('b' * 108)).size", "108"},
        {"Socket.unpack_sockaddr_un(Addrinfo.unix('/tmp/a'))", "\"/tmp/a\""},
        {"Socket.unpack_sockaddr_un(Socket.sockaddr_un(\"\\0abstract\"))", "\"\\x00abstract\""},
        {"Socket.sockaddr_un('/x'.taint).tainted?", "true"},
        {"Socket.sockaddr_un(\"/tmp/a\\0b\")", "ArgumentError: string contains null byte"},
        {"Socket.unpack_sockaddr_un(Socket.sockaddr_un(\"\\0ab\\0c\"))", "\"\\x00ab\\x00c\""},
        {"Socket.unpack_sockaddr_in(Socket.sockaddr_in(80, '127.0.0.1').taint)[1].tainted?", "true"},
        {"Socket.sockaddr_un('a' * 109)",
         "ArgumentError: too long unix socket path (109 bytes given but 108 bytes max)"},
        {"Socket.unpack_sockaddr_in('x')", "ArgumentError: too short sockaddr"},
        {"Socket.unpack_sockaddr_in(Socket.sockaddr_un('/tmp/a'))",
         "ArgumentError: not an AF_INET/AF_INET6 sockaddr"},
        // The port and address are never read past the bytes given.
        {"Socket.unpack_sockaddr_in(Socket.sockaddr_in(80, '127.0.0.1')[0, 8])", "ArgumentError: too short sockaddr"},
        {"Socket.unpack_sockaddr_in(Socket.sockaddr_in(80, '::1')[0, 20])", "ArgumentError: too short sockaddr"},
        {"Socket.unpack_sockaddr_un('x')", "ArgumentError: too short sockaddr"},
        {"Socket.unpack_sockaddr_un(Socket.sockaddr_in(80, '127.0.0.1'))", "ArgumentError: not an AF_UNIX sockaddr"},
        {"Socket.unpack_sockaddr_un(Socket.sockaddr_un('/a') + 'x')",
         "TypeError: too long sockaddr_un - 111 longer than 110"},
    });
}

// A service name that is entirely a number is returned as that port, in hex too: '0x1F' gives 31.
// Trailing characters, an empty string or a value above 65535 such as 70000 fall through to "no
// such service". For getservbyport the accepted range ends at 65535, although the message speaks
// of int16_t.
TEST_F(SocketTest, ResolverClassMethodErrors) {
    kxt::check_scripts({
        {"Socket.getservbyname('8080')", "8080"},
        {"Socket.getservbyname('0x1F', 'udp')", "31"},
        {"Socket.getservbyname('80x')", "SocketError: no such service 80x/tcp"},
        {"Socket.getservbyname('')", "SocketError: no such service /tcp"},
        {"Socket.getservbyname('70000')", "SocketError: no such service 70000/tcp"},
        {"Socket.getservbyname(\"http\\0\")", "ArgumentError: string contains null byte"},
        {"Socket.getservbyport(80).tainted?", "true"},
        {"Socket.getservbyport(65536)", "RangeError: integer 65536 too big to convert into `int16_t'"},
        {"Socket.getservbyport(-1)", "RangeError: integer -1 too small to convert into `int16_t'"},
        {"Socket.getservbyport(1, 'nosuchproto')", "SocketError: no such service for port 1/nosuchproto"},
        {"Socket.gethostbyaddr(\"\\0\" * 15 + \"\\1\")", "SocketError: host not found"},
        {"Socket.gethostbyaddr(\"\\x7f\\0\\0\\1\" * 4, :INET)", "SocketError: host not found"},
        {"Socket.getnameinfo(['AF_INET', 80])", "ArgumentError: array size should be 3 or 4, 2 given"},
        {"Socket.getnameinfo(42)", "TypeError: expecting String or Array"},
        {"Socket.getnameinfo(Socket.sockaddr_un('/tmp/a'))", "TypeError: sockaddr size differs - should not happen"},
        {"Socket.getnameinfo(\"\\2\")", "TypeError: sockaddr size differs - should not happen"},
        {"Socket.getnameinfo('x' * 129)", "TypeError: sockaddr length too big"},
        {"Socket.getnameinfo(['AF_INET', 80, nil, 'bogus'])",
         "SocketError: getaddrinfo: Name or service not known"},
        // An over-long name is refused, not cut to another name and looked up.
        {"Socket.getnameinfo(['AF_INET', 80, 'h' * 1024])", "ArgumentError: hostname too long (1024)"},
        {"Socket.getnameinfo(['AF_INET', 's' * 1024, '127.0.0.1'])", "ArgumentError: service name too long (1024)"},
        // Both loopback addresses answer for no host; their names differ.
        {"Socket.getnameinfo([nil, 80, nil], Socket::NI_NUMERICHOST)",
         "SocketError: sockaddr resolved to multiple nodename"},
    });
}

// iproute2 lists the same addresses; a link-local address added to
// loopback comes back with the interface's index as scope.
TEST_F(SocketTest, IpAddressListMatchesIproute) {
    // Adding the address fails when an earlier run has already done so, and the second command
    // then accepts the one that is there. The scope check at the end needs this address, so the
    // test stops if neither command succeeds.
    ASSERT_EQ(system("ip addr add fe80::1/64 dev lo 2>/dev/null || ip -6 addr show dev lo | grep -q fe80::1"), 0);
    // The set keeps the addresses in byte order, matching the sort in the script, so the order in
    // which the two sides list interfaces does not matter.
    std::set<std::string> expect;
    FILE *p = popen("ip -o addr show", "r");
    ASSERT_TRUE(p);
    char line[512];
    while (fgets(line, sizeof(line), p)) {
        std::istringstream words(line);
        std::string index, dev, family, addr;
        words >> index >> dev >> family >> addr;
        // If there is no slash, find returns npos and substr keeps the whole word.
        addr = addr.substr(0, addr.find('/'));
        // ip_address shows a link-local address with its interface, so the address added above is
        // expected as fe80::1%lo.
        expect.insert(addr.rfind("fe80", 0) == 0 ? addr + "%" + dev : addr);
    }
    pclose(p);
    // Counted after pclose, so the pipe to ip is not included. No filter is passed here, so a
    // descriptor of another kind left open by the listing would show as well as a socket.
    int before = open_descriptors();
    std::string got = kxt::text(kxt::eval("Socket.ip_address_list.map { |a| a.ip_address }.sort.join(' ')"));
    EXPECT_EQ(open_descriptors(), before);
    std::string want;
    for (const std::string &a : expect) want += (want.empty() ? "" : " ") + a;
    EXPECT_EQ(got, want);
    // The index is asked of python rather than assumed to be 1, and the size check guards the
    // scope[0] used below.
    std::vector<std::string> scope = oracle::python("import socket; print(socket.if_nametoindex('lo'))", {});
    ASSERT_EQ(scope.size(), 1u);
    // The scope id is the last field of an IPv6 sockaddr, after 2 + 2 + 4 + 16 = 24 bytes, and is
    // stored in host order, which 'L' reads. With index 1 the joined text is "1 0 0", the zeros
    // showing that a listed address has no socket type or protocol.
    EXPECT_EQ(kxt::text(kxt::eval("a = Socket.ip_address_list.find { |a| a.ipv6_linklocal? }; "
                                  "[a.to_sockaddr[24, 4].unpack('L')[0], a.socktype, a.protocol].join(' ')")),
              scope[0] + " 0 0");
}

}  // namespace

// Socket::Option over the bytes python3's getsockopt reads from real
// sockets (and a few structures it packs), with the names and decoded
// values python3 gives for them; the constructors and reader errors.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "socket_test_support.h"

namespace {

using socket_test::SocketTest;

// Each line: family level optname hex-bytes|inspect text|int value or "-".
// The names in the inspect text come from python3's constant names.
constexpr const char *kOptionsFromPython = R"(
import os, socket, struct
S = socket
def line(sock_family, level_name, opt_name, data, value_text, int_text=None):
    level = getattr(S, level_name)
    opt = getattr(S, opt_name)
    fam = {S.AF_INET: 'INET', S.AF_INET6: 'INET6', S.AF_UNIX: 'UNIX'}[sock_family]
    lvl = 'SOCKET' if level == S.SOL_SOCKET else level_name.split('_', 1)[1]
    name = opt_name.split('_', 1)[1]
    if int_text is None:
        int_text = str(struct.unpack('i', data)[0]) if len(data) == 4 else '-'
    print('%d %d %d %s|#<Socket::Option: %s %s %s %s>|%s' % (sock_family, level, opt, data.hex(), fam, lvl, name,
                                                          value_text, int_text))
def get(sock, level_name, opt_name, size=4, text=None):
    data = sock.getsockopt(getattr(S, level_name), getattr(S, opt_name), size)
    line(sock.family, level_name, opt_name, data, text if text is not None else str(struct.unpack('i', data)[0]))

tcp = S.socket(S.AF_INET, S.SOCK_STREAM)
tcp.setsockopt(S.SOL_SOCKET, S.SO_KEEPALIVE, 1)
tcp.setsockopt(S.SOL_SOCKET, S.SO_REUSEADDR, 1)
tcp.setsockopt(S.SOL_SOCKET, S.SO_SNDBUF, 65536)
tcp.setsockopt(S.IPPROTO_TCP, S.TCP_NODELAY, 1)
tcp.setsockopt(S.SOL_SOCKET, S.SO_LINGER, struct.pack('ii', 1, 7))
tcp.setsockopt(S.SOL_SOCKET, S.SO_RCVTIMEO, struct.pack('ll', 3, 250000))
for opt in ['SO_KEEPALIVE', 'SO_REUSEADDR', 'SO_SNDBUF', 'SO_RCVBUF', 'SO_DEBUG', 'SO_OOBINLINE', 'SO_RCVLOWAT']:
    get(tcp, 'SOL_SOCKET', opt)
get(tcp, 'IPPROTO_TCP', 'TCP_NODELAY')
get(tcp, 'SOL_SOCKET', 'SO_TYPE', text='SOCK_STREAM')
lin = tcp.getsockopt(S.SOL_SOCKET, S.SO_LINGER, 8)
onoff, secs = struct.unpack('ii', lin)
line(S.AF_INET, 'SOL_SOCKET', 'SO_LINGER', lin, 'on %dsec' % secs)
tv = tcp.getsockopt(S.SOL_SOCKET, S.SO_RCVTIMEO, struct.calcsize('ll'))
sec, usec = struct.unpack('ll', tv)
line(S.AF_INET, 'SOL_SOCKET', 'SO_RCVTIMEO', tv, '%d.%06dsec' % (sec, usec))

# A refused connect leaves its error in SO_ERROR.
probe = S.socket(); probe.bind(('127.0.0.1', 0)); port = probe.getsockname()[1]; probe.close()
tcp.setblocking(False)
try: tcp.connect(('127.0.0.1', port))
except OSError: pass
import select; select.select([], [tcp], [], 5)
err = tcp.getsockopt(S.SOL_SOCKET, S.SO_ERROR, 4)
e = struct.unpack('i', err)[0]
line(S.AF_INET, 'SOL_SOCKET', 'SO_ERROR', err, '%s (%d)' % (os.strerror(e), e))

udp = S.socket(S.AF_INET, S.SOCK_DGRAM)
get(udp, 'SOL_SOCKET', 'SO_TYPE', text='SOCK_DGRAM')
get(udp, 'SOL_SOCKET', 'SO_BROADCAST')
mreq = S.inet_aton('224.0.0.1') + S.inet_aton('127.0.0.1')
line(S.AF_INET, 'IPPROTO_IP', 'IP_ADD_MEMBERSHIP', mreq, '224.0.0.1 127.0.0.1')
line(S.AF_INET, 'IPPROTO_IP', 'IP_DROP_MEMBERSHIP', mreq, '224.0.0.1 127.0.0.1')

v6 = S.socket(S.AF_INET6, S.SOCK_DGRAM)
v6.setsockopt(S.IPPROTO_IPV6, S.IPV6_V6ONLY, 1)
v6.setsockopt(S.IPPROTO_IPV6, S.IPV6_UNICAST_HOPS, 9)
v6.setsockopt(S.IPPROTO_IPV6, S.IPV6_MULTICAST_IF, 1)
for opt in ['IPV6_V6ONLY', 'IPV6_UNICAST_HOPS', 'IPV6_MULTICAST_HOPS']:
    get(v6, 'IPPROTO_IPV6', opt)
get(v6, 'IPPROTO_IPV6', 'IPV6_MULTICAST_LOOP', text=str(struct.unpack('I', v6.getsockopt(S.IPPROTO_IPV6,
    S.IPV6_MULTICAST_LOOP, 4))[0]))
get(v6, 'IPPROTO_IPV6', 'IPV6_MULTICAST_IF', text=S.if_indextoname(1))
line(S.AF_INET6, 'IPPROTO_IPV6', 'IPV6_MULTICAST_IF', struct.pack('I', 4000), '4000')
group = S.inet_pton(S.AF_INET6, 'ff02::1')
line(S.AF_INET6, 'IPPROTO_IPV6', 'IPV6_JOIN_GROUP', group + struct.pack('I', 1), 'ff02::1 ' + S.if_indextoname(1))
line(S.AF_INET6, 'IPPROTO_IPV6', 'IPV6_LEAVE_GROUP', group + struct.pack('I', 4000), 'ff02::1 interface:4000')

unix = S.socket(S.AF_UNIX, S.SOCK_STREAM)
get(unix, 'SOL_SOCKET', 'SO_TYPE', text='SOCK_STREAM')
get(unix, 'SOL_SOCKET', 'SO_SNDBUF')
)";

// Python reads options from live sockets or packs their bytes, and the script side builds a
// Socket::Option from those same bytes. Buffer sizes and the pending connect error come from the
// kernel, so no expected value is fixed here. The whole input line is added to a failed check to
// show which option it was.
TEST_F(SocketTest, OptionReadsWhatPythonGetsockoptReturns) {
    std::vector<std::string> lines = oracle::python(kOptionsFromPython, {});
    // A python program that stops early prints few lines or none, and the loop below would then
    // pass with little or nothing checked. A full run prints 26 lines, so the bound leaves a
    // little room for options being dropped from the list.
    ASSERT_GT(lines.size(), 20u);
    for (const std::string &line : lines) {
        // The inspect text contains spaces, so it is cut out by its bars before the rest is split
        // on blanks. On a little-endian host a line such as "2 1 9 01000000|#<Socket::Option: INET
        // SOCKET KEEPALIVE 1>|1" gives four fields, the inspect text and the int "1".
        size_t bar1 = line.find('|'), bar2 = line.rfind('|');
        std::istringstream fields(line.substr(0, bar1));
        std::string family, level, optname, hex;
        fields >> family >> level >> optname >> hex;
        // The three numbers go into the script as integer literals, and the hex goes through
        // pack("H*") to become raw bytes again. The sample line above turns into
        // Socket::Option.new(2, 1, 9, ["01000000"].pack("H*")), so names in the inspect text must
        // be found from the numbers alone.
        std::string opt = "Socket::Option.new(" + family + ", " + level + ", " + optname + ", [\"" + hex +
                          "\"].pack(\"H*\"))";
        std::string expect_int = line.substr(bar2 + 1);
        EXPECT_EQ(kxt::text(kxt::eval(opt + ".inspect")), line.substr(bar1 + 1, bar2 - bar1 - 1)) << line;
        // A "-" stands for data that is not four bytes long, such as the 8-byte linger or the
        // 20-byte IPv6 group request. The int and bool readers raise a TypeError for such sizes,
        // which OptionErrors checks, so they are not called here.
        if (expect_int != "-") {
            EXPECT_EQ(kxt::inspect(kxt::eval(opt + ".int")), expect_int) << line;
            // Zero is the one integer that reads as false; a buffer size or an error number reads
            // as true just as 1 does.
            EXPECT_EQ(kxt::inspect(kxt::eval(opt + ".bool")), expect_int == "0" ? "false" : "true") << line;
            EXPECT_EQ(kxt::inspect(kxt::eval(opt + ".unpack(\"i\")")), "[" + expect_int + "]") << line;
        }
        // This check also runs for the structured options, so their bytes are known to pass
        // through unchanged even where no integer can be read from them.
        EXPECT_EQ(kxt::inspect(kxt::eval(opt + ".to_s.unpack(\"H*\")")), "[\"" + hex + "\"]") << line;
    }
}

// The typed constructors against python3's struct packing of the same values.
TEST_F(SocketTest, OptionConstructorsPackNativeBytes) {
    // The results are gathered in the order of the python list below, because the two vectors are
    // compared whole. A new constructor call needs its packed counterpart at the same position.
    std::vector<std::string> got;
    // Truth follows the script language: nil packs as 0, but the number 0 counts as true, so bool
    // with 0 packs as 1. The on/off argument of linger is looser: true becomes 1, nil becomes 0,
    // and an integer such as 5 is stored as it is.
    for (const char *code :
         {"Socket::Option.int(:INET, :SOCKET, :KEEPALIVE, -2).data", "Socket::Option.bool(:INET, :SOCKET, :REUSEADDR, nil).data",
          "Socket::Option.bool(\"INET6\", \"IPV6\", \"V6ONLY\", 0).data", "Socket::Option.linger(true, 10).data",
          "Socket::Option.linger(5, 10).data", "Socket::Option.linger(nil, 0).data"})
        got.push_back(kxt::inspect(kxt::eval(std::string(code) + ".unpack(\"H*\")")));
    // The formats 'i' and 'ii' use the host's own int size and byte order, so the expected hex
    // follows the machine; -2 is feffffff on a little-endian one. The brackets and quotes imitate
    // the inspect text of the one-element array that unpack returns.
    std::vector<std::string> expect = oracle::python(R"(
import struct
for data in [struct.pack('i', -2), struct.pack('i', 0), struct.pack('i', 1), struct.pack('ii', 1, 10),
             struct.pack('ii', 5, 10), struct.pack('ii', 0, 0)]:
    print('["%s"]' % data.hex())
)",
                                                     {});
    EXPECT_EQ(got, expect);
}

// Names are printed only where the family, level and option numbers lead to one; otherwise the
// number appears, as in level:77 or optname:999. The family matters for the level: 6 is TCP under
// INET but stays level:6 under APPLETALK. Data that does not fit the option's type, such as three
// bytes for KEEPALIVE, is shown as a quoted string instead of raising.
TEST_F(SocketTest, OptionReadersAndInspection) {
    // The expected text is the inspected result, so a string returned by inspect is quoted and
    // escaped a second time. The linger reader gives true for a stored 1 but the number itself for
    // another nonzero value, hence [5, 10] and "on(5)". The last row shows that calling int on a
    // subclass still yields a plain Socket::Option.
    kxt::check_scripts({
        {"Socket::Option.int(:INET, :SOCKET, :KEEPALIVE, 1).inspect", "\"#<Socket::Option: INET SOCKET KEEPALIVE 1>\""},
        {"o = Socket::Option.int(:INET, :SOCKET, :KEEPALIVE, 1); [o.family, o.level, o.optname, o.int, o.bool]",
         "[2, 1, 9, 1, true]"},
        {"Socket::Option.bool(:INET, :SOCKET, :REUSEADDR, nil).bool", "false"},
        {"o = Socket::Option.linger(true, 10); [o.family, o.linger, o.inspect]",
         "[0, [true, 10], \"#<Socket::Option: UNSPEC SOCKET LINGER on 10sec>\"]"},
        {"o = Socket::Option.linger(5, 10); [o.linger, o.inspect]",
         "[[5, 10], \"#<Socket::Option: UNSPEC SOCKET LINGER on(5) 10sec>\"]"},
        {"Socket::Option.linger(nil, 0).inspect", "\"#<Socket::Option: UNSPEC SOCKET LINGER off 0sec>\""},
        {"Socket::Option.int(:INET, :IP, :TTL, 64).inspect", "\"#<Socket::Option: INET IP TTL \\\"@\\\\x00\\\\x00\\\\x00\\\">\""},
        {"Socket::Option.new(:UNIX, 0, 3, \"ab\").inspect", "\"#<Socket::Option: UNIX level:0 optname:3 \\\"ab\\\">\""},
        {"Socket::Option.new(:INET, :SOCKET, :TYPE, [99].pack(\"i\")).inspect",
         "\"#<Socket::Option: INET SOCKET TYPE 99>\""},
        {"Socket::Option.new(:INET, :SOCKET, :KEEPALIVE, \"abc\").inspect",
         "\"#<Socket::Option: INET SOCKET KEEPALIVE \\\"abc\\\">\""},
        {"Socket::Option.new(:INET, :TCP, 999, \"\").inspect", "\"#<Socket::Option: INET TCP optname:999 \\\"\\\">\""},
        {"Socket::Option.new(:INET, 77, 5, \"\").inspect", "\"#<Socket::Option: INET level:77 optname:5 \\\"\\\">\""},
        {"Socket::Option.new(:APPLETALK, 6, 5, \"\").inspect",
         "\"#<Socket::Option: APPLETALK level:6 optname:5 \\\"\\\">\""},
        {"Socket::Option.new(99, :SOCKET, :RCVBUF, [7].pack(\"i\")).inspect",
         "\"#<Socket::Option: family:99 SOCKET RCVBUF 7>\""},
        {"Class.new(Socket::Option).int(:INET, :SOCKET, :KEEPALIVE, 1).class", "Socket::Option"},
    });
}

// setsockopt takes a built option whole; the kernel's getsockopt reads
// back what it set, and so does the socket's own getsockopt.
TEST_F(SocketTest, BuiltOptionsSetTheSocket) {
    // The socket is kept in a global because later scripts in this test use it again, and the C
    // calls below need its descriptor to stay open.
    kxt::eval("$s = Socket.new(:INET, :STREAM); "
              "$s.setsockopt(Socket::Option.bool(:INET, :SOCKET, :KEEPALIVE, true)); "
              "$s.setsockopt(Socket::Option.linger(true, 7)); "
              "$s.setsockopt(Socket::Option.int(:INET, :TCP, :NODELAY, 1))");
    // The descriptor is borrowed: $s still owns it, so this function must not close it and may use
    // it only until the script closes $s.
    int fd = NUM2INT(kxt::eval("$s.fileno"));
    // Everything starts at zero, so the ones and the seven expected below can come only from the
    // kernel.
    int keepalive = 0, nodelay = 0;
    struct linger l = {0, 0};
    // getsockopt takes the buffer size in len and overwrites it with the size it wrote, so len is
    // set again before every call. For the linger struct it has to be the larger size, or the
    // kernel would fill in just part of it.
    socklen_t len = sizeof(int);
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &keepalive, &len), 0);
    len = sizeof(int);
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    len = sizeof(l);
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_LINGER, &l, &len), 0);
    EXPECT_EQ(keepalive, 1);
    EXPECT_EQ(nodelay, 1);
    EXPECT_EQ(l.l_onoff, 1);
    EXPECT_EQ(l.l_linger, 7);
    // The kernel picks the receive buffer size, so it is read here and becomes the expected text
    // for the script's own getsockopt below.
    int rcvbuf = 0;
    len = sizeof(int);
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, &len), 0);
    // The c_str() of the temporary buffer size text stays valid because the temporary lives until
    // the end of this whole call; storing the table in a variable first would leave a dangling
    // pointer. The UNIX pair is closed inside its own script, before its result is returned.
    kxt::check_scripts({
        {"$s.getsockopt(:SOCKET, :KEEPALIVE).inspect", "\"#<Socket::Option: INET SOCKET KEEPALIVE 1>\""},
        {"$s.getsockopt(:SOCKET, :LINGER).linger", "[true, 7]"},
        {"$s.getsockopt('TCP', 'NODELAY').bool", "true"},
        {"$s.getsockopt(Socket::SOL_SOCKET, Socket::SO_TYPE).inspect",
         "\"#<Socket::Option: INET SOCKET TYPE SOCK_STREAM>\""},
        {"$s.getsockopt(:SOCKET, :RCVBUF).int", std::to_string(rcvbuf).c_str()},
        {"u = UNIXSocket.pair; r = u[0].getsockopt(:SOCKET, :TYPE).inspect; u.each(&:close); r",
         "\"#<Socket::Option: UNIX SOCKET TYPE SOCK_STREAM>\""},
        {"$s.getsockopt(:SOCKET, :NOSUCH)", "SocketError: unknown socket level option name: NOSUCH"},
        {"$s.getsockopt(:IP, 9999)", "Errno::ENOPROTOOPT: Protocol not available"},
    });
    // Once closed, the socket must refuse with an IOError. Asking the kernel about the old
    // descriptor number could reach some other file that has since been given that number.
    kxt::eval("$s.close");
    EXPECT_EQ(kxt::script_outcome("$s.getsockopt(:SOCKET, :TYPE)"), "IOError: closed stream");
}

// The option's kind is checked before its size: KEEPALIVE with four bytes is wrong for linger on
// both counts, yet the message is about the kind. Sizes must match exactly, so 8 bytes and 0 bytes
// are both refused for an int, and 4 bytes for the 8-byte linger.
TEST_F(SocketTest, OptionErrors) {
    // The value 2 ** 31 is one more than the largest 32-bit int, 2147483647, and must raise rather
    // than wrap to a negative number. Data given as the integer 5 is refused too, since new takes
    // packed bytes and leaves packing to the typed constructors.
    kxt::check_scripts({
        {"Socket::Option.int(:INET, :SOCKET, :KEEPALIVE, 1).linger", "TypeError: linger socket option expected"},
        {"Socket::Option.new(:INET, :SOCKET, :KEEPALIVE, \"12345678\").int",
         "TypeError: size differ.  expected as sizeof(int)=4 but 8"},
        {"Socket::Option.new(:INET, :SOCKET, :KEEPALIVE, \"\").bool",
         "TypeError: size differ.  expected as sizeof(int)=4 but 0"},
        {"Socket::Option.new(:INET, :SOCKET, :LINGER, \"1234\").linger",
         "TypeError: size differ.  expected as sizeof(struct linger)=8 but 4"},
        {"Socket::Option.new(:NOSUCH, :SOCKET, :LINGER, \"\")", "SocketError: unknown socket domain: NOSUCH"},
        {"Socket::Option.new(:INET, :NOSUCH, :LINGER, \"\")", "SocketError: unknown protocol level: NOSUCH"},
        {"Socket::Option.int(:INET, :SOCKET, :NOSUCH, 1)", "SocketError: unknown socket level option name: NOSUCH"},
        {"Socket::Option.new(:INET, :SOCKET, :LINGER, 5)", "TypeError: can't convert Fixnum into String"},
        {"Socket::Option.int(:INET, :SOCKET, :KEEPALIVE, 2 ** 31)", "RangeError: integer 2147483648 too big to convert to `int'"},
    });
}

}  // namespace

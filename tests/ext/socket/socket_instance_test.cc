// Socket objects: opening by name or number, bind, listen, accept and
// sysaccept serving python3 clients, connect to a python3 server, datagrams
// with recvfrom, socket pairs, and the failures each call reports.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "python_peer.h"
#include "socket_test_support.h"

namespace {

using socket_test::PythonPeer;
using socket_test::open_descriptors;
using socket_test::SocketTest;

// Scripts run inside the test process through kxt::eval, so a descriptor number that a script
// reports can be handed straight to getsockopt and fcntl here, and results are judged from both
// sides. Script globals carry a socket from one eval to the next, and the lines a python peer
// prints tell the test how far the other side has come. Tests of failures compare descriptor
// counts taken before and after. The shortage test runs a separate interpreter, since it has to
// lower the descriptor limit.
int sockopt(int fd, int opt) {
    // A failed getsockopt leaves v at -1, which matches none of the expected values; starting from
    // 0 would let a failure pass as the protocol of the AF_UNIX case.
    int v = -1;
    socklen_t len = sizeof(v);
    getsockopt(fd, SOL_SOCKET, opt, &v, &len);
    return v;
}

// The kernel's view of each socket opened by a script.
TEST_F(SocketTest, NewOpensWhatTheArgumentsName) {
    struct Case {
        const char *args;
        int domain, type, protocol;
    };
    // Domain and type are given as symbols, strings and constants, with and without their prefix.
    // A protocol that is left out, nil or 0 leaves the choice to the kernel, which then reports
    // TCP or UDP for the internet cases and 0 for AF_UNIX.
    const Case cases[] = {
        {":INET, :STREAM", AF_INET, SOCK_STREAM, IPPROTO_TCP},
        {"Socket::AF_INET, Socket::SOCK_STREAM, 0", AF_INET, SOCK_STREAM, IPPROTO_TCP},
        {"'INET', 'DGRAM', nil", AF_INET, SOCK_DGRAM, IPPROTO_UDP},
        {":PF_INET6, :SOCK_DGRAM, Socket::IPPROTO_UDP", AF_INET6, SOCK_DGRAM, IPPROTO_UDP},
        {"'AF_UNIX', :SEQPACKET", AF_UNIX, SOCK_SEQPACKET, 0},
    };
    for (const Case &c : cases) {
        kxt::eval(std::string("$s = Socket.new(") + c.args + ")");
        int fd = NUM2INT(kxt::eval("$s.fileno"));
        EXPECT_EQ(sockopt(fd, SO_DOMAIN), c.domain) << c.args;
        EXPECT_EQ(sockopt(fd, SO_TYPE), c.type) << c.args;
        EXPECT_EQ(sockopt(fd, SO_PROTOCOL), c.protocol) << c.args;
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << c.args;
        EXPECT_EQ(kxt::inspect(kxt::eval("$s.class")), "Socket");
        kxt::eval("$s.close");
    }
}

TEST_F(SocketTest, ListeningSocketServesPythonClients) {
    // Port 0 has the kernel pick a free port, so the number can be read with getsockname only
    // after bind. The listener is ready before the peer starts, so the peer's connect cannot come
    // too early.
    kxt::eval("$l = Socket.new(:INET, :STREAM); $l.bind(Addrinfo.tcp('127.0.0.1', 0)); $l.listen(5); "
              "$port = Socket.unpack_sockaddr_in($l.getsockname)[0]");
    std::string port = kxt::inspect(kxt::eval("$port"));
    PythonPeer peer(R"(
import socket, sys
for word in ['accept', 'sysaccept']:
    c = socket.create_connection(('127.0.0.1', int(sys.argv[1])))
    print(c.getsockname()[1], flush=True)
    c.sendall(word.encode() + b'\n')
    print(c.makefile('rb').readline().decode().rstrip(), flush=True)
    c.close()
)",
                    {port});
    std::string client_port = peer.line();
    // gets keeps the newline, so the upper-cased reply is "ACCEPT\n" and ends the client's
    // readline. The address has to carry the port the client printed as its own.
    EXPECT_EQ(kxt::text(kxt::eval("s, a = $l.accept; w = s.gets; s.write(w.upcase); s.close; "
                                  "[s.class, a.class, a.ip_address, a.ip_port, a.socktype == Socket::SOCK_STREAM, w]"
                                  ".inspect")),
              "[Socket, Addrinfo, \"127.0.0.1\", " + client_port + ", true, \"accept\\n\"]");
    EXPECT_EQ(peer.line(), "ACCEPT");
    client_port = peer.line();
    // sysaccept gives a bare descriptor number that no object owns; IO.for_fd below takes it over,
    // and closing that IO closes it.
    kxt::eval("$fd, $a = $l.sysaccept");
    int fd = NUM2INT(kxt::eval("$fd"));
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(kxt::text(kxt::eval("s = IO.for_fd($fd); w = s.gets; s.write(w.upcase); s.close; "
                                  "[$fd.class, $a.ip_port, w].inspect")),
              "[Fixnum, " + client_port + ", \"sysaccept\\n\"]");
    EXPECT_EQ(peer.finish(), "SYSACCEPT\n");
    kxt::eval("$l.close");
    // A subclass's accept still makes a plain Socket.
    EXPECT_EQ(kxt::text(kxt::eval("sub = Class.new(Socket); l = sub.new(:INET, :STREAM); "
                                  "l.bind(Addrinfo.tcp('127.0.0.1', 0)); l.listen(1); c = Socket.new(:INET, :STREAM); "
                                  "c.connect(l.getsockname); s, = l.accept; r = [l.class == sub, s.class].inspect; "
                                  "[s, c, l].each(&:close); r")),
              "[true, Socket]");
}

TEST_F(SocketTest, ConnectReachesPythonServer) {
    PythonPeer peer(R"(
import socket
s = socket.socket(); s.bind(('127.0.0.1', 0)); s.listen(2)
print(s.getsockname()[1], flush=True)
for _ in range(2):
    c, _ = s.accept()
    data = c.makefile('rb').readline()
    c.sendall(data.upper())
    c.close()
    print(data.decode().rstrip(), flush=True)
)");
    std::string port = peer.line();
    // The newline ends the server's readline, and c.read returns once the server has closed its
    // side.
    EXPECT_EQ(kxt::inspect(kxt::eval("c = Socket.new(:INET, :STREAM); r = c.connect(Socket.sockaddr_in(" + port +
                                     ", '127.0.0.1')); c.write(\"blocking\\n\"); r = [r, c.read]; c.close; r")),
              "[0, \"BLOCKING\\n\"]");
    // A non-blocking connect is refused as in progress; once writable, the
    // repeated call reports the completed connection.
    EXPECT_EQ(kxt::inspect(kxt::eval(
                  "c = Socket.new(:INET, :STREAM); a = Addrinfo.tcp('127.0.0.1', " + port +
                  "); e = begin; c.connect_nonblock(a); rescue IO::WaitWritable => x; [x.class, x.message]; end; "
                  "IO.select(nil, [c]); r = c.connect_nonblock(a); "
                  "c.write(\"nonblocking\\n\"); r = [e, r, c.read]; c.close; r")),
              "[[Errno::EINPROGRESS, \"Operation now in progress - connect(2) would block\"], 0, "
              "\"NONBLOCKING\\n\"]");
    EXPECT_EQ(peer.finish(), "blocking\nnonblocking\n");
}

TEST_F(SocketTest, DatagramsWithRecvfrom) {
    // Bound before the peer starts, so the port can be passed to it and its datagram has a socket
    // to arrive at.
    kxt::eval("$d = Socket.new(:INET, :DGRAM); $d.bind(Socket.sockaddr_in(0, '127.0.0.1')); "
              "$port = Socket.unpack_sockaddr_in($d.getsockname)[0]");
    PythonPeer peer(R"(
import socket, sys
d = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); d.bind(('127.0.0.1', 0))
print(d.getsockname()[1], flush=True)
d.sendto(b'first datagram', ('127.0.0.1', int(sys.argv[1])))
print(d.recv(100).decode())
)",
                    {kxt::inspect(kxt::eval("$port"))});
    std::string py_port = peer.line();
    // recvfrom waits for the datagram and names its sender. Connecting to that address gives write
    // a destination. The peer sends a single datagram, so the non-blocking receive finds the queue
    // empty and reports that it would block.
    EXPECT_EQ(kxt::text(kxt::eval("m, a = $d.recvfrom(100); $d.connect(a); $d.write(m.reverse); "
                                  "e = begin; $d.recvfrom_nonblock(10); rescue IO::WaitReadable => x; x.message; end; "
                                  "$d.close; [m, a.ip_address, a.ip_port, a.socktype == Socket::SOCK_DGRAM, e]"
                                  ".inspect")),
              "[\"first datagram\", \"127.0.0.1\", " + py_port +
                  ", true, \"Resource temporarily unavailable - recvfrom(2) would block\"]");
    EXPECT_EQ(peer.finish(), "margatad tsrif\n");
}

TEST_F(SocketTest, PairsAndTheirBlock) {
    int before = open_descriptors();
    // The block form gives the block's value and closes both ends, also when the block has closed
    // one itself or raises; $p takes the pair out of the block so that closed? can be asked
    // afterwards. A stream pair in the internet domain is refused by the kernel.
    kxt::check_scripts({
        {"a, b = Socket.pair(:UNIX, :STREAM); a.write('x'); r = [a.class, b.class, b.read(1)]; a.close; b.close; r",
         "[Socket, Socket, \"x\"]"},
        {"a, b = Socket.socketpair('UNIX', 'DGRAM', 0); a.write('dg'); r = b.recvfrom(5); a.close; b.close; "
         "[r[0], r[1].class]",
         "[\"dg\", Addrinfo]"},
        {"$p = nil; r = Socket.pair(:UNIX, :STREAM) { |a, b| $p = [a, b]; a.write('hi'); a.close; b.read(2) }; "
         "[r, $p.map(&:closed?)]",
         "[\"hi\", [true, true]]"},
        {"$p = nil; begin; Socket.pair(:UNIX, :STREAM) { |a, b| $p = [a, b]; raise 'inside' }; "
         "rescue => e; [e.message, $p.map(&:closed?)]; end",
         "[\"inside\", [true, true]]"},
        {"Socket.pair(:INET, :STREAM)", "Errno::EOPNOTSUPP: Operation not supported - socketpair(2)"},
    });
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(SocketTest, FailuresNameTheirCall) {
    int before = open_descriptors();
    // The first case needs a port that nobody listens on: it binds a second socket to a port of
    // the kernel's choice, notes the address and closes it before connecting. The bind case uses
    // an address from the range reserved for documentation. The ensure clauses close the socket
    // while the error passes on, so the count below stays exact.
    kxt::check_scripts({
        {"s = Socket.new(:INET, :STREAM); l = Socket.new(:INET, :STREAM); l.bind(Addrinfo.tcp('127.0.0.1', 0)); "
         "a = Addrinfo.new(l.getsockname); l.close; begin; s.connect(a); ensure; s.close; end",
         "Errno::ECONNREFUSED: Connection refused - connect(2)"},
        {"s = Socket.new(:INET, :STREAM); begin; s.bind(Socket.sockaddr_in(0, '192.0.2.1')); ensure; s.close; end",
         "Errno::EADDRNOTAVAIL: Cannot assign requested address - bind(2)"},
        {"s = Socket.new(:INET, :DGRAM); begin; s.listen(1); ensure; s.close; end",
         "Errno::EOPNOTSUPP: Operation not supported - listen(2)"},
        {"s = Socket.new(:INET, :STREAM); s.close; s.listen(1)", "IOError: closed stream"},
        {"s = Socket.new(:INET, :STREAM); s.close; s.accept", "IOError: closed stream"},
        {"Socket.new(:INET, :STREAM, Socket::IPPROTO_UDP)", "Errno::EPROTONOSUPPORT: Protocol not supported - socket(2)"},
        {"Socket.new(:NOSUCH, :STREAM)", "SocketError: unknown socket domain: NOSUCH"},
        {"Socket.new(:INET, :NOSUCH)", "SocketError: unknown socket type: NOSUCH"},
        {"s = Socket.new(:INET, :STREAM); s.bind(Addrinfo.tcp('127.0.0.1', 0)); s.listen(1); "
         "begin; s.accept_nonblock; rescue IO::WaitReadable => e; e.message; ensure; s.close; end",
         "\"Resource temporarily unavailable - accept(2) would block\""},
    });
    EXPECT_EQ(open_descriptors(), before);
}

// With every descriptor taken by sockets nothing refers to any more, a
// pair is still made: one collection closes them, and the call is tried
// once more.  The sockets are made and dropped on threads that have ended,
// so no stale word on the main stack keeps them.
TEST_F(SocketTest, PairRetriesAfterCollectingOnShortage) {
#ifdef __SANITIZE_ADDRESS__
    // The checkers' runtime probes memory through a pipe of its own and
    // reports falsely once the descriptor table is full.
    GTEST_SKIP() << "needs a descriptor table the sanitizer runtime does not share";
#endif
    // fill opens sockets until the table is full and gives their number and the error's message,
    // dropping the array as it returns. Each pair call needs a fill of its own, as the collection
    // made for the first one has freed the sockets. The text goes inside double quotes in a shell
    // command, so it must hold no double quote, dollar sign or backtick.
    std::string script =
        "def fill; a = []; begin; loop { a << Socket.new(:UNIX, :DGRAM) }; rescue Errno::EMFILE => e; end; "
        "[a.size, e.message]; end; "
        "n, message = Thread.new { fill }.value; x, y = Socket.pair(:UNIX, :STREAM); "
        "Thread.new { fill }.join; u, v = UNIXSocket.pair; puts [message, n > 10, x.class, u.class].inspect";
    // The limit is set in the shell that popen starts, so this process keeps its own. exec puts
    // the launcher in the shell's place, and pclose then gives the launcher's own exit status.
    std::string cmd = std::string("ulimit -n 64 && exec ") + KESTRIN_LAUNCHER + " -r socket -e \"" + script + "\"";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::string out;
    for (int c; (c = std::fgetc(p)) != EOF;) out.push_back((char)c);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(out, "[\"Too many open files - socket(2)\", true, Socket, UNIXSocket]\n");
}

}  // namespace

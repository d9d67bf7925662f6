// The socket core and BasicSocket over descriptors the test makes itself
// (socketpair(2)), the kernel's view read back with the system calls.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "concat.h"
#include "socket_test_support.h"

namespace {

using socket_test::SocketTest;

// Both ends of a socketpair: the test keeps `peer`, the script gets
// $s = BasicSocket.for_fd(mine).
struct Pair {
    int mine = -1, peer = -1;
    // The script's $s takes over `mine`, which C++ uses afterwards just to query the kernel, while
    // `peer` stays with this struct. $s is one global, so two Pairs must not be alive at once: the
    // second would replace the first one's socket.
    explicit Pair(int type = SOCK_STREAM) {
        int sv[2];
        if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, sv) == 0) mine = sv[0], peer = sv[1];
        kxt::eval("$s = BasicSocket.for_fd(" + std::to_string(mine) + ")");
    }
    // A test may have closed $s already, for instance by closing both halves. Closing $s also
    // closes `mine`, so `peer` is what remains.
    ~Pair() {
        kxt::eval("$s.close unless $s.closed?");
        close(peer);
    }
    // A short send fails here rather than as a puzzling mismatch later. ASSERT_EQ leaves this
    // function but not the calling test, which carries on.
    void send(const std::string &bytes) const { ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size()); }
    // What the script sent, without waiting.
    std::string received() const {
        char buf[65536];
        // An error, such as no data waiting, becomes "(nothing)", while a return of 0 becomes "",
        // which on a stream means the script's side has stopped writing.
        ssize_t n = recv(peer, buf, sizeof(buf), MSG_DONTWAIT);
        return n < 0 ? "(nothing)" : std::string(buf, (size_t)n);
    }
};

TEST_F(SocketTest, ReceiveForms) {
    Pair p;
    kxt::check_scripts({
        {"$s.recv_nonblock(4)", "Errno::EAGAIN: Resource temporarily unavailable - recvfrom(2) would block"},
        {"begin; $s.recv_nonblock(4); rescue IO::WaitReadable; :waits; end", ":waits"},
        {"$s.recvmsg_nonblock", "Errno::EAGAIN: Resource temporarily unavailable - recvmsg(2) would block"},
        {"$s.recv(-1)", "ArgumentError: negative string size (or size too big)"},
        {"$s.recv(2**32)", "RangeError: integer 4294967296 too big to convert to `int'"},
    });
    p.send("hello world");
    // recv(0) takes nothing from the stream, so "hello" is still there for recv(5). MSG_PEEK
    // leaves " world" in place, which is why the third call gets it again.
    kxt::check_scripts({
        {"[$s.recv(0), $s.recv(0).tainted?]", "[\"\", true]"},
        {"[$s.recv(5), $s.recv(100, Socket::MSG_PEEK), $s.recv(100).tainted?]", "[\"hello\", \" world\", true]"},
    });
    p.send("buffered");
    // getc pulls the waiting bytes into the read buffer and hands out one. A receive straight from
    // the kernel would skip the other seven, so it is refused until read(7) has emptied the
    // buffer.
    kxt::check_scripts({
        {"$s.getc", "\"b\""},
        {"$s.recv(1)", "IOError: recv for buffered IO"},
        {"$s.recv_nonblock(1)", "IOError: recvfrom for buffered IO"},
        {"$s.recvmsg", "IOError: recvmsg for buffered IO"},
        {"$s.read(7)", "\"uffered\""},
    });
}

// A receive into a 64 KiB room that gets three bytes shows those three,
// after a full one whose freed buffer the next String may reuse.
TEST_F(SocketTest, ShortReceivesShowOnlyWhatArrived) {
    // SOCK_SEQPACKET keeps message boundaries, so the two sends below arrive as two receives
    // instead of running together.
    Pair p(SOCK_SEQPACKET);
    for (const char *form : {"$s.recv(65536)", "$s.recv_nonblock(65536)"}) {
        p.send(std::string(65536, 'A'));
        p.send("xyz");
        std::string code = std::string("a = ") + form + "; b = " + form + "; [a.count('A'), b, b.bytesize]";
        EXPECT_EQ(kxt::script_outcome(code), "[65536, \"xyz\", 3]") << form;
    }
}

TEST_F(SocketTest, WrappingDescriptors) {
    int file = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_RAISES(kxt::eval("BasicSocket.for_fd(" + std::to_string(file) + ")"), "ArgumentError",
                  "not a socket file descriptor");
    // A refused descriptor still belongs to the caller, so for_fd must not close it; fcntl would
    // return -1 if it had.
    EXPECT_NE(fcntl(file, F_GETFD), -1) << "the descriptor stays open";
    close(file);
    Pair p;
    kxt::check_scripts({
        {"[$s.class, $s.sync, $s.binmode?, $s.external_encoding]", "[BasicSocket, true, true, #<Encoding:ASCII-8BIT>]"},
        {"BasicSocket.new", "NoMethodError: undefined method `initialize' for #<BasicSocket:(closed)>"},
        {"[BasicSocket.do_not_reverse_lookup, $s.do_not_reverse_lookup]", "[true, true]"},
        {"$s.do_not_reverse_lookup = false; $s.do_not_reverse_lookup", "false"},
    });
    // The module-wide switch reaches only sockets made after it changed.
    int other = dup(p.peer);
    // The switch is put back to true before anything is read, so t's false shows that a socket
    // copies the setting when it is made. The false from $s comes from the row above, which set it
    // directly. t wraps a dup, so closing it leaves p.peer open.
    std::string code = "BasicSocket.do_not_reverse_lookup = false; t = BasicSocket.for_fd(" + std::to_string(other) +
                       "); BasicSocket.do_not_reverse_lookup = true; r = [t.do_not_reverse_lookup, " +
                       "$s.do_not_reverse_lookup]; t.close; r";
    EXPECT_EQ(kxt::inspect(kxt::eval(code)), "[false, false]");
}

TEST_F(SocketTest, HalfClosingAndShutdown) {
    {
        // The inner blocks end each Pair, and with it $s, before the next one is made.
        Pair p;
        kxt::check_scripts({{"[$s.close_read, $s.closed?]", "[nil, false]"},
                            {"$s.read(1)", "IOError: not opened for reading"},
                            {"$s.write(\"still\")", "5"}});
        EXPECT_EQ(p.received(), "still");
        kxt::check_scripts({{"[$s.close_write, $s.closed?]", "[nil, true]"}});
    }
    {
        Pair p;
        kxt::check_scripts({{"$s.close_write", "nil"}, {"$s.write(\"x\")", "IOError: not opened for writing"}});
        EXPECT_EQ(p.received(), "") << "the peer reads the end of the stream";
        p.send("back");
        kxt::check_scripts({{"$s.recv(10)", "\"back\""}, {"[$s.close_read, $s.closed?]", "[nil, true]"}});
    }
    {
        Pair p;
        kxt::check_scripts({
            {"$s.shutdown(5)", "ArgumentError: `how' should be either :SHUT_RD, :SHUT_WR, :SHUT_RDWR"},
            {"$s.shutdown(:BOTH)", "SocketError: unknown shutdown argument: BOTH"},
            {"$s.shutdown(:WR)", "0"},
        });
        EXPECT_EQ(p.received(), "");
        // Without an argument shutdown ends both directions, yet the descriptor stays open, so
        // recv returns an empty string instead of raising.
        kxt::check_scripts({{"[$s.shutdown, $s.recv(5)]", "[0, \"\"]"}});
    }
}

TEST_F(SocketTest, SetsockoptPassesIntsAndBytes) {
    Pair p;
    // Reads the option through the raw descriptor, past the script's own view. v starts at -1 so
    // that a failed call cannot pass for 0 or 1.
    auto option = [&](int name) {
        int v = -1;
        socklen_t len = sizeof(v);
        getsockopt(p.mine, SOL_SOCKET, name, &v, &len);
        return v;
    };
    kxt::check_scripts({{"$s.setsockopt(:SOCKET, :KEEPALIVE, true)", "0"}});
    EXPECT_EQ(option(SO_KEEPALIVE), 1);
    kxt::check_scripts({{"$s.setsockopt(Socket::SOL_SOCKET, \"SO_KEEPALIVE\", false)", "0"}});
    EXPECT_EQ(option(SO_KEEPALIVE), 0);
    kxt::check_scripts({{"$s.setsockopt(:SOCKET, :SNDBUF, 8192)", "0"}});
    EXPECT_EQ(option(SO_SNDBUF), 2 * 8192) << "socket(7): the kernel doubles the value given";
    // A String is passed as raw bytes: these eight are two little-endian ints, 1 and 7, laid out
    // as struct linger.
    kxt::check_scripts({{"$s.setsockopt(:SOCKET, :LINGER, \"\\x01\\0\\0\\0\\x07\\0\\0\\0\")", "0"}});
    struct linger l = {0, 0};
    socklen_t len = sizeof(l);
    getsockopt(p.mine, SOL_SOCKET, SO_LINGER, &l, &len);
    EXPECT_EQ(l.l_onoff, 1);
    EXPECT_EQ(l.l_linger, 7);
    // A single object with level, optname and data stands in for the three arguments. KEEPALIVE
    // was last set to false, so reading 1 afterwards shows this call took effect.
    kxt::check_scripts({{"o = Object.new; def o.level; :SOCKET; end; def o.optname; :KEEPALIVE; end; "
                         "def o.data; 1; end; $s.setsockopt(o)", "0"}});
    EXPECT_EQ(option(SO_KEEPALIVE), 1);
    kxt::check_scripts({
        {"$s.setsockopt(:SOCKET, :KEEPALIVE)", "ArgumentError: wrong number of arguments (2 for 3)"},
        {"$s.setsockopt(:SOCKET, :NOSUCH, 1)", "SocketError: unknown socket level option name: NOSUCH"},
    });
}

TEST_F(SocketTest, AddressesAndCredentials) {
    Pair p;
    std::string ids = kxt::concat({"[", std::to_string(geteuid()), ", ", std::to_string(getegid()), "]"});
    // Both ends belong to this process, so the peer's ids are its own. Socketpair ends have no
    // name: their address is just the two family bytes, and the path is empty rather than an
    // error.
    kxt::check_scripts({
        {"$s.getpeereid", ids.c_str()},
        {"[$s.getsockname, $s.getpeername]", "[\"\\x01\\x00\", \"\\x01\\x00\"]"},
        {"a = $s.local_address; [a.afamily, a.socktype]", "[1, 1]"},
        {"$s.remote_address.unix_path", "\"\""},
    });
}

TEST_F(SocketTest, SendAndMessages) {
    Pair p;
    kxt::check_scripts({{"$s.send(\"abc\", 0)", "3"}});
    EXPECT_EQ(p.received(), "abc");
    kxt::check_scripts({
        {"$s.sendmsg(\"x\", 0, nil, :control)", "NotImplementedError: control message for sendmsg is unimplemented"},
        {"$s.sendmsg", "ArgumentError: mesg argument required"},
        {"$s.recvmsg(nil, 0, 10)", "ArgumentError: control message not supported"},
        {"$s.send(\"x\")", "ArgumentError: wrong number of arguments (1 for 2..3)"},
    });
    EXPECT_EQ(p.received(), "(nothing)") << "a refused message sends nothing";
    kxt::check_scripts({{"$s.sendmsg(\"message\")", "7"}, {"$s.sendmsg_nonblock(\"more\", 0)", "4"}});
    EXPECT_EQ(p.received(), "messagemore");
    // A stream gives at most the buffer's worth, without peeking first.
    p.send(std::string(10000, 's'));
    // The default buffer is 4096 bytes, so 10000 - 4096 = 5904 are left for the second call. On
    // this stream the sender's address comes back empty, with family 0.
    kxt::check_scripts({{"d, a, c = $s.recvmsg; [d.size, d.tainted?, a.afamily, c]", "[4096, true, 0, nil]"},
                        {"$s.recvmsg(6000)[0].size", "5904"}});
}

// A datagram larger than the default buffer arrives whole: the buffer grows
// under MSG_PEEK until it fits.
TEST_F(SocketTest, RecvmsgTakesWholeDatagrams) {
    Pair p(SOCK_DGRAM);
    std::string big;
    for (int i = 0; i < 10000; i++) big.push_back((char)('a' + i % 26));
    p.send(big);
    // Queued behind the large datagram to show that peeking took that one off the queue exactly
    // once.
    p.send("next");
    VALUE d = kxt::eval("$s.recvmsg[0]");
    EXPECT_EQ(kxt::text(d), big);
    kxt::check_scripts({{"d = $s.recvmsg[0]; [d, d.class]", "[\"next\", String]"}});
    p.send(big);
    // An explicit length turns the growing off: the datagram is cut to 100 bytes.
    kxt::check_scripts({{"$s.recvmsg(100)[0].size", "100"}});
}

}  // namespace

namespace {

// The kernel copies a blocked send's bytes while the lock is released and
// other threads run: a change they make to the message meanwhile (once the
// sender waits, with the peer reading nothing) must not reach the peer.
TEST_F(SocketTest, BlockedSendsSendTheMessageAsItWas) {
    // The small send buffer and a peer that is not reading keep a million-byte send from finishing
    // at once.
    socket_test::run("$srv = TCPServer.new(\"127.0.0.1\", 0); $c = TCPSocket.new(\"127.0.0.1\", $srv.addr[1]); "
                     "$a = $srv.accept; $c.setsockopt(:SOCKET, :SNDBUF, 4096)");
    for (const char *call : {"$c.send(m, 0)", "$c.sendmsg(m)"}) {
        // The loop yields until the sender leaves the "run" state, then the last ten bytes are
        // overwritten before the peer drains anything. If the change leaked through, the count of
        // a would be 999990 instead of 1000000.
        std::string code = std::string("m = \"a\" * 1_000_000; t = Thread.new { ") + call +
                           " }; Thread.pass while t.status == \"run\"; m[-10, 10] = \"b\" * 10; got = \"\"; "
                           "got << $a.recv(65536) while got.size < 1_000_000; [t.value, got.count(\"a\")]";
        EXPECT_EQ(kxt::script_outcome(code), "[1000000, 1000000]") << call;
    }
    socket_test::run("$a.close; $c.close; $srv.close");
}

}  // namespace

// UNIXSocket and UNIXServer with python3's socket module on the other end:
// stream and datagram traffic, path and abstract addresses, descriptor
// passing both ways (socket.send_fds / recv_fds), peer credentials, and the
// errors of opening; no descriptor is left behind by a failure.
#include <fcntl.h>

#include "python_peer.h"
#include "socket_test_support.h"

namespace {

using socket_test::PythonPeer;
using socket_test::open_descriptors;
using socket_test::SocketTest;

// Puts a listening or bound socket at one end and a python process, or the same interpreter, at
// the other, and compares what both report. The fixture gives each test a socket path of its own,
// which scripts get as a quoted literal through script_text. Python peers print a line once they
// listen, or start after the script side has bound, so no connect comes too early. Tests that
// could hang on a blocking call run their scripts in a child. Where descriptors are at stake,
// their number is compared before and after.
std::string script_text(const std::string &s) { return kxt::inspect(kxt::str(s)); }

// Holds a socket path per test. The counter is static because a new fixture object is made for
// each test, and a plain member would start at 0 every time.
class UnixTest : public SocketTest {
  protected:
    void SetUp() override {
        SocketTest::SetUp();
        path_ = kxt::temp_path("unix_" + std::to_string(counter_++));
        // Clears files left at these paths by an earlier run: bind reports an address in use when
        // the name already exists, even with no socket behind it.
        TearDown();
    }
    void TearDown() override {
        // Tests that need further servers add "2" or "3" to the path; remove simply fails for a
        // path that was not created.
        for (const char *suffix : {"", "2", "3"}) std::remove((path_ + suffix).c_str());
    }
    std::string path_;
    static inline int counter_ = 0;
};

TEST_F(UnixTest, ServerAnswersPythonClient) {
    kxt::eval("$server = UNIXServer.new(" + script_text(path_) + ")");
    PythonPeer peer(R"(
import socket, sys
c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
c.connect(sys.argv[1])
c.sendall(b'ping from python\n')
print(c.makefile('rb').readline().decode().rstrip())
)",
                    {path_});
    // The accepted socket has the server's path as its own address, while the python client did
    // not bind, so peeraddr has an empty path.
    std::string got = kxt::text(kxt::eval(
        "s = $server.accept; line = s.gets; s.write(line.upcase); "
        "r = [s.class, $server.path, s.path, s.addr, s.peeraddr, line].inspect; s.close; $server.close; r"));
    EXPECT_EQ(got, "[UNIXSocket, " + script_text(path_) + ", " + script_text(path_) + ", [\"AF_UNIX\", " +
                       script_text(path_) + "], [\"AF_UNIX\", \"\"], \"ping from python\\n\"]");
    EXPECT_EQ(peer.finish(), "PING FROM PYTHON\n");
}

TEST_F(UnixTest, ClientTalksToPythonServer) {
    PythonPeer peer(R"(
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(sys.argv[1]); s.listen(1)
print('ready', flush=True)
c, _ = s.accept()
data = c.makefile('rb').readline()
c.sendall(data[::-1])
print(data.decode().rstrip())
)",
                    {path_});
    ASSERT_EQ(peer.line(), "ready");
    std::string got = kxt::text(kxt::eval("c = UNIXSocket.new(" + script_text(path_) +
                                          "); c.write(\"kestrin\\n\"); r = [c.read, c.path, c.addr, c.peeraddr]"
                                          ".inspect; c.close; r"));
    EXPECT_EQ(got, "[\"\\nnirtsek\", \"\", [\"AF_UNIX\", \"\"], [\"AF_UNIX\", " + script_text(path_) + "]]");
    EXPECT_EQ(peer.finish(), "kestrin\n");
}

// The whole sockaddr_un is the address, so an abstract name is the given
// bytes padded with zeros to sun_path's size.
TEST_F(UnixTest, AbstractAddressesBothWays) {
    std::string name = "kestrin-abstract-" + std::to_string(getpid());
    // pad gives 1 + len + (107 - len) = 108 bytes, the full size of sun_path; a shorter address in
    // python would name a different socket.
    PythonPeer peer(R"(
import socket, sys
pad = lambda n: b'\0' + n.encode() + b'\0' * (107 - len(n))
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.bind(pad(sys.argv[1] + '-py')); s.listen(1)
print('ready', flush=True)
c, _ = s.accept(); c.sendall(b'from python server'); c.close()
k = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
k.connect(pad(sys.argv[1] + '-kx'))
print(k.recv(100).decode())
)",
                    {name});
    ASSERT_EQ(peer.line(), "ready");
    // Made before the connect on the next line, because the peer, once it has served that
    // connection, goes straight on to connect to this name.
    kxt::eval("$server = UNIXServer.new(\"\\0" + name + "-kx\")");
    std::string got = kxt::text(kxt::eval("c = UNIXSocket.new(\"\\0" + name + "-py\"); r = c.read; c.close; r"));
    EXPECT_EQ(got, "from python server");
    kxt::eval("s = $server.accept; s.write('from kestrin server'); s.close; $server.close");
    EXPECT_EQ(peer.finish(), "from kestrin server\n");
}

TEST_F(UnixTest, DatagramsWithPython) {
    std::string py_path = path_ + ".py";
    // This path is not among those TearDown removes, so the test deletes it itself, first to let
    // the peer bind and again at the end.
    std::remove(py_path.c_str());
    kxt::eval("$d = Socket.new(:UNIX, :DGRAM); $d.bind(Socket.sockaddr_un(" + script_text(path_) + "))");
    PythonPeer peer(R"(
import socket, sys
d = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
d.bind(sys.argv[2])
d.sendto(b'datagram one', sys.argv[1])
d.sendto(b'datagram two', sys.argv[1])
print(d.recv(100).decode())
)",
                    {path_, py_path});
    // recvfrom(5) cuts the second datagram to "datag". The peer bound a path of its own, which
    // makes from an address that can be connected to for the reply.
    std::string got = kxt::text(kxt::eval(
        "a, from = $d.recvfrom(100); b, = $d.recvfrom(5); "
        "$d.connect(from); $d.write(a.upcase); $d.close; [a, b, from.unix_path].inspect"));
    EXPECT_EQ(got, "[\"datagram one\", \"datag\", " + script_text(py_path) + "]");
    EXPECT_EQ(peer.finish(), "DATAGRAM ONE\n");
    std::remove(py_path.c_str());
    EXPECT_EQ(kxt::inspect(kxt::eval("a, b = UNIXSocket.pair(:DGRAM); a.write('x'); b.write('yz'); "
                                     "r = [b.recvfrom(9), a.recvfrom(9)]; a.close; b.close; r")),
              "[[\"x\", [\"AF_UNIX\", \"\"]], [\"yz\", [\"AF_UNIX\", \"\"]]]");
}

// Each side hands the other an open file; the receiver reads what the
// sender wrote, through a descriptor of its own that is close-on-exec.
TEST_F(UnixTest, DescriptorsPassBothWaysWithPython) {
    std::string file_a = path_ + ".a", file_b = path_ + ".b";
    std::ofstream(file_b) << "written by python";
    kxt::eval("$server = UNIXServer.new(" + script_text(path_) + ")");
    // pread from offset 0 is needed because the passed descriptor shares its file offset with the
    // sender's, which stands at the end after writing. Comparing inodes shows it is the same file.
    // The final recv keeps the peer alive until the script writes to it.
    PythonPeer peer(R"(
import fcntl, os, socket, sys
c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
c.connect(sys.argv[1])
msg, fds, flags, addr = socket.recv_fds(c, 10, 4)
print(msg, len(fds), os.pread(fds[0], 100, 0).decode(), os.fstat(fds[0]).st_ino == os.stat(sys.argv[2]).st_ino)
f = open(sys.argv[3], 'rb')
socket.send_fds(c, [b'\0'], [f.fileno()])
f.close()
socket.send_fds(c, [b'\0'], [sys.stdin.fileno()])
c.recv(1)
)",
                    {path_, file_a, file_b});
    kxt::eval("$s = $server.accept");
    int before = open_descriptors();
    // flush puts the text in the file before the other side reads it, and f can be closed after
    // send_io since the message in transit keeps the file open. recv_io(nil) gives the bare number
    // instead of an IO.
    std::string got = kxt::text(kxt::eval(
        "f = File.open(" + script_text(file_a) +
        ", 'w+'); f.write('written by kestrin'); f.flush; $s.send_io(f); f.close; "
        "io = $s.recv_io; $fd = $s.recv_io(nil); r = [io.class, io.read, $fd.class].inspect; $fd_io = io; r"));
    EXPECT_EQ(got, "[IO, \"written by python\", Fixnum]");
    int received = NUM2INT(kxt::eval("$fd_io.fileno")), integer_fd = NUM2INT(kxt::eval("$fd"));
    EXPECT_TRUE(fcntl(received, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(fcntl(integer_fd, F_GETFD) & FD_CLOEXEC);
    // A plain number has no owner to close it, and leaving it open would upset the count below.
    close(integer_fd);
    kxt::eval("$fd_io.close");
    EXPECT_EQ(open_descriptors(), before);
    kxt::eval("$s.write('x'); $s.close; $server.close");
    EXPECT_EQ(peer.finish(), "b'\\x00' 1 written by kestrin True\n");
    std::remove(file_a.c_str());
    std::remove(file_b.c_str());
}

// Whatever goes wrong after a message arrived, the descriptors it carried
// are closed: too many of them, or a class whose for_fd refuses.
TEST_F(UnixTest, RecvIoLeavesNoDescriptorBehind) {
    kxt::eval("$server = UNIXServer.new(" + script_text(path_) + ")");
    // Six messages, then the end of the stream: two descriptors, three, one each for three
    // messages, and a byte that carries none. The table below makes one recv_io call for each, in
    // this order.
    PythonPeer peer(R"(
import socket, sys
c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
c.connect(sys.argv[1])
for fds in ([0, 1], [0, 1, 2], [0], [0], [0]):
    socket.send_fds(c, [b'\0'], fds)
c.sendall(b'\0')
c.close()
)",
                    {path_});
    kxt::eval("$s = $server.accept");
    int before = open_descriptors();
    // A descriptor takes 4 bytes, so two give the length 8. Three would be 12, but the expected
    // figure is still 8: the receive has room for two at most. The next three calls do get one
    // descriptor and fail afterwards, at the mode, at the missing for_fd and at a for_fd that
    // raises. The last two find no descriptor, hence length 0.
    kxt::check_scripts({
        {"$s.recv_io", "SocketError: file descriptor was not passed (accrightslen) : 8 != 4"},
        {"$s.recv_io", "SocketError: file descriptor was not passed (accrightslen) : 8 != 4"},
        {"$s.recv_io(IO, 'no such mode')", "ArgumentError: invalid access mode no such mode"},
        {"$s.recv_io(String)", "NoMethodError: undefined method `for_fd' for String:Class"},
        {"c = Class.new(IO); def c.for_fd(fd, mode); raise IOError, \"refused #{mode}\"; end; $s.recv_io(c, 'r')",
         "IOError: refused r"},
        {"$s.recv_io", "SocketError: file descriptor was not passed (accrightslen) : 0 != 4"},
        {"$s.recv_io", "SocketError: file descriptor was not passed (accrightslen) : 0 != 4"},
    });
    EXPECT_EQ(open_descriptors(), before);
    kxt::eval("$s.close; $server.close");
    EXPECT_EQ(peer.finish(), "");
}

TEST_F(UnixTest, PeerCredentialsMatchThePeerProcess) {
    kxt::eval("$server = UNIXServer.new(" + script_text(path_) + ")");
    // SO_PEERCRED fills three ints, pid, uid and gid, hence 12 bytes. The pid should be that of
    // the test process, the peer's parent; a mismatch prints the number instead of True.
    PythonPeer peer(R"(
import os, socket, struct, sys
c = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
c.connect(sys.argv[1])
pid, uid, gid = struct.unpack('3i', c.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))
print('[%d, %d] [%d, %d] %s' % (os.geteuid(), os.getegid(), uid, gid, pid == os.getppid() or pid))
c.recv(1)
)",
                    {path_});
    std::string got = kxt::text(kxt::eval("$s = $server.accept; $s.getpeereid.inspect"));
    // This connection is not accepted; it waits in the server's queue, which is enough for connect
    // to succeed and for the credentials to be known.
    std::string mine = kxt::text(kxt::eval("c = UNIXSocket.new(" + script_text(path_) +
                                           "); r = c.getpeereid.inspect; c.close; r"));
    kxt::eval("$s.write('x'); $s.close; $server.close");
    std::string seen = peer.finish();
    ASSERT_EQ(peer.status(), 0);
    seen.pop_back();
    // The python peer's own ids, as it reports them, and ours as it sees them.
    EXPECT_EQ(got, seen.substr(0, seen.find(']') + 1));
    // With "[7, 7] [8, 8] True" the first ']' is at index 5, so the peer's own ids are the first 6
    // characters and the rest starts at index 7.
    EXPECT_EQ(seen.substr(seen.find(']') + 2),
              kxt::text(kxt::eval("[Process.euid, Process.egid].inspect")) + " True");
    EXPECT_EQ(mine, kxt::text(kxt::eval("[Process.euid, Process.egid].inspect")));
    EXPECT_EQ(kxt::inspect(kxt::eval("a, b = UNIXSocket.pair; r = a.getpeereid; a.close; b.close; r")),
              kxt::inspect(kxt::eval("[Process.euid, Process.egid]")));
}

TEST_F(UnixTest, ServerAcceptsAndPairs) {
    // Each server case has its own path, since closing a server leaves its file behind and a
    // second bind there would fail.
    std::string p = script_text(path_), p2 = script_text(path_ + "2"), p3 = script_text(path_ + "3");
    // Whichever of close_write and shutdown(1) takes effect, it ends the data so that b.read
    // returns. A sequenced-packet pair keeps message boundaries: each sysread(10) gives one
    // message, not "onetwo".
    kxt::check_scripts({
        {("s = UNIXServer.new(" + p + "); c = UNIXSocket.new(" + p +
          "); a = s.accept; r = [s.class, a.class, a.path == s.path, c.path]; [a, c, s].each(&:close); r")
             .c_str(),
         "[UNIXServer, UNIXSocket, true, \"\"]"},
        {("s = UNIXServer.new(" + p2 + "); begin; s.accept_nonblock; rescue IO::WaitReadable => e; "
          "r = [e.class, e.message]; end; s.close; r")
             .c_str(),
         "[Errno::EAGAIN, \"Resource temporarily unavailable - accept(2) would block\"]"},
        {("s = UNIXServer.new(" + p3 + "); s.listen(1); c = UNIXSocket.new(" + p3 +
          "); fd = s.sysaccept; io = IO.for_fd(fd); r = [fd.class, io.close_on_exec?]; [io, c, s].each(&:close); r")
             .c_str(),
         "[Fixnum, true]"},
        {"a, b = UNIXSocket.pair; a.write('ping'); a.close_write rescue a.shutdown(1); "
         "r = [a.class, b.class, b.read]; a.close; b.close; r",
         "[UNIXSocket, UNIXSocket, \"ping\"]"},
        {"a, b = UNIXSocket.socketpair(Socket::SOCK_SEQPACKET, 0); a.write('one'); a.write('two'); "
         "r = [b.sysread(10), b.sysread(10)]; a.close; b.close; r",
         "[\"one\", \"two\"]"},
    });
}

// A thread blocked in accept, recvfrom or recv_io leaves the lock to the
// others, which make the call return (or kill the thread); run in a child
// so that a call holding the lock shows as a timeout, not a hung test.
TEST_F(UnixTest, BlockingCallsLetOtherThreadsRun) {
    std::string p = script_text(path_), p2 = script_text(path_ + "2");
    std::string req = "require 'socket'; ";
    // The short sleep gives the thread time to block before the main thread acts. File.unlink
    // gives 1 for the one file removed, so the socket path is cleared within the script.
    kxt::check_scripts_in_child({
        {(req + "a, b = UNIXSocket.pair; t = Thread.new { b.recv_io }; sleep 0.1; "
                "a.send_io(STDIN); [t.value.class, t.value.fileno != 0]")
             .c_str(),
         "[IO, true]"},
        {(req + "a, b = UNIXSocket.pair; t = Thread.new { b.recv_io }; sleep 0.1; t.kill; t.join; t.status").c_str(),
         "false"},
        {(req + "s = UNIXServer.new(" + p + "); t = Thread.new { s.accept }; sleep 0.1; "
                "c = UNIXSocket.new(" + p + "); [t.value.class, File.unlink(" + p + ")]")
             .c_str(),
         "[UNIXSocket, 1]"},
        {(req + "l = Socket.new(:UNIX, :STREAM); l.bind(Socket.sockaddr_un(" + p2 + ")); l.listen(1); "
                "t = Thread.new { l.sysaccept }; sleep 0.1; Socket.new(:UNIX, :STREAM).connect(l.getsockname); "
                "[t.value.map(&:class), File.unlink(" + p2 + ")]")
             .c_str(),
         "[[Fixnum, Addrinfo], 1]"},
        {(req + "x, y = Socket.pair(:UNIX, :DGRAM); t = Thread.new { y.recvfrom(10)[0] }; sleep 0.1; "
                "x.write('late'); t.value")
             .c_str(),
         "\"late\""},
        {(req + "x, y = UNIXSocket.pair; t = Thread.new { y.recvfrom(10)[0] }; sleep 0.1; x.write('late'); t.value")
             .c_str(),
         "\"late\""},
        // Nothing there at the first try, and a buffer short enough to lie
        // in its String's own record: the wait keeps the buffer as it was.
        {(req + "x, y = UNIXSocket.pair(:DGRAM); t = Thread.new { y.recvfrom(5)[0] }; "
                "Thread.pass while t.status == 'run'; x.write('hello world'); t.value")
             .c_str(),
         "\"hello\""},
        // Part of the bytes there already: a receive asking for all of them
        // still waits for the rest.
        {(req + "x, y = UNIXSocket.pair; x.write('abc'); t = Thread.new { y.recv(6, Socket::MSG_WAITALL) }; "
                "Thread.pass until t.status == 'sleep'; x.write('def'); t.value")
             .c_str(),
         "\"abcdef\""},
    });
}

// Closing a socket that another thread waits on wakes that thread with
// IOError, whichever call it waits in.
TEST_F(UnixTest, CloseWakesTheThreadWaitingOnTheSocket) {
    std::string p = script_text(path_);
    // Builds a script that opens the sockets, starts a thread in the given call and goes on once
    // its status is 'sleep', so the close added by each case meets a thread that is already
    // waiting. The thread's value is the message of the IOError.
    auto waiter = [](const std::string &open, const std::string &call) {
        return "require 'socket'; " + open + "; t = Thread.new { begin; " + call +
               "; rescue IOError => e; e.message; end }; Thread.pass until t.status == 'sleep'; ";
    };
    // A thread that was waiting gets "stream closed", unlike the "closed stream" of a call on a
    // socket closed earlier.
    kxt::check_scripts_in_child({
        {(waiter("a, b = UNIXSocket.pair", "b.recv(10)") + "b.close; t.value").c_str(), "\"stream closed\""},
        {(waiter("a, b = UNIXSocket.pair", "b.recvmsg(10)") + "b.close; t.value").c_str(), "\"stream closed\""},
        {(waiter("a, b = UNIXSocket.pair", "b.recvfrom(10)") + "b.close; t.value").c_str(), "\"stream closed\""},
        {(waiter("a, b = UNIXSocket.pair", "b.gets") + "b.close; t.value").c_str(), "\"stream closed\""},
        {(waiter("s = UNIXServer.new(" + p + ")", "s.accept") + "s.close; [t.value, File.unlink(" + p + ")]").c_str(),
         "[\"stream closed\", 1]"},
    });
}

// recvmsg's buffer holds what the one call can return: the bytes the stream
// holds or the next datagram, not the maximum asked.
TEST_F(UnixTest, RecvmsgReservesWhatTheCallCanReturn) {
    kx_require("socket");
    // Each call asks for 2**30 bytes, one gibibyte. In the second script two datagrams are queued,
    // and the result must be the first alone.
    const char *reads[][2] = {
        {"a, b = UNIXSocket.pair; a.send('stream', 0); b.recvmsg(2**30)[0]", "stream"},
        {"x, y = Socket.pair(:UNIX, :DGRAM); x.send('dgram', 0); x.send('second', 0); y.recvmsg(2**30)[0]", "dgram"},
        {"x, y = Socket.pair(:UNIX, :DGRAM); x.send('dgram', 0); y.recvmsg_nonblock(2**30)[0]", "dgram"},
    };
    for (auto &r : reads) {
        SCOPED_TRACE(r[0]);
        VALUE s = kxt::eval(r[0]);
        EXPECT_EQ(kxt::text(s), r[1]);
        // 65536 leaves ample room for a few bytes of text and its record, yet a string that kept
        // the 2**30 bytes asked for would exceed it by far.
        EXPECT_LT(kx_str_memsize(s), size_t{1} << 16);
    }
}

// A connect that waits on a full backlog and is cut short by Thread#kill
// closes the socket it opened.  A thread shows as asleep once it waits in
// the connect, its socket open.
TEST_F(UnixTest, InterruptedConnectClosesItsSocket) {
    std::string p = script_text(path_);
    // With listen(0), $c takes the place in the queue and $w has to wait. $c is not accepted, so
    // the queue stays full for the thread started later.
    kxt::eval("$s = UNIXServer.new(" + p + "); $s.listen(0); $c = UNIXSocket.new(" + p + "); "
              "$w = Thread.new { UNIXSocket.new(" + p + ") }; Thread.pass while $w.status == 'run'");
    int before = open_descriptors("socket:");
    // The loop also ends if the thread has finished; the count of one more socket shows that it is
    // still inside the connect.
    kxt::eval("$t = Thread.new { UNIXSocket.new(" + p + ") }; Thread.pass while $t.status == 'run'");
    EXPECT_EQ(open_descriptors("socket:"), before + 1);
    EXPECT_EQ(kxt::inspect(kxt::eval("$t.kill; $t.join; $t.status")), "false");
    EXPECT_EQ(open_descriptors("socket:"), before);
    kxt::eval("$w.kill; $w.join; $c.close; $s.close");
}

TEST_F(UnixTest, NonblockingAcceptGivesNonblockingSocket) {
    std::string p = script_text(path_);
    // connect returns once the connection is queued on the server, so accept_nonblock finds it
    // without a select.
    kxt::eval("$s = UNIXServer.new(" + p + "); $c = UNIXSocket.new(" + p + "); $a = $s.accept_nonblock");
    EXPECT_EQ(kxt::inspect(kxt::eval("$a.class")), "UNIXSocket");
    EXPECT_TRUE(fcntl(NUM2INT(kxt::eval("$a.fileno")), F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(NUM2INT(kxt::eval("$a.fileno")), F_GETFD) & FD_CLOEXEC);
    kxt::eval("$a.write('abc'); $a.close; r = $c.read; $c.close; $s.close; r");
}

TEST_F(UnixTest, OpeningErrorsNameThePath) {
    std::string p = script_text(path_);
    // 5 + 103 = 108 bytes, the size of sun_path. The file lies outside path_, so this test removes
    // it before and after.
    std::string longest = "/tmp/" + std::string(103, 'k');
    std::remove(longest.c_str());
    int before = open_descriptors();
    // The first three cases depend on their order: no file exists at first; then a server is
    // opened and closed, and its file remains without a listener, so connecting is refused; a bind
    // to the same name then finds it in use.
    kxt::check_scripts({
        {("UNIXSocket.new(" + p + ")").c_str(), ("Errno::ENOENT: No such file or directory - " + p).c_str()},
        {("UNIXServer.new(" + p + ").close; UNIXSocket.new(" + p + ")").c_str(),
         ("Errno::ECONNREFUSED: Connection refused - " + p).c_str()},
        {("UNIXServer.new(" + p + ")").c_str(), ("Errno::EADDRINUSE: Address already in use - " + p).c_str()},
        {("UNIXSocket.new('/' * 109)"), "ArgumentError: too long unix socket path (109bytes given but 108bytes max)"},
        {("UNIXServer.new('/' * 109)"), "ArgumentError: too long unix socket path (109bytes given but 108bytes max)"},
        {"UNIXSocket.new(nil)", "TypeError: can't convert nil into String"},
        // The kernel would stop at the NUL and use another path.
        {("UNIXServer.new(" + p + " + \"\\0.evil\")").c_str(), "ArgumentError: string contains null byte"},
        {("UNIXSocket.new(" + p + " + \"\\0.evil\")").c_str(), "ArgumentError: string contains null byte"},
        {"a, b = UNIXSocket.pair; begin; a.send_io('x'); ensure; a.close; b.close; end",
         "TypeError: neither IO nor file descriptor"},
        {"a, b = UNIXSocket.pair; a.close; b.close; a.send_io(1)", "IOError: closed stream"},
        {"a, b = UNIXSocket.pair; b.close; begin; a.recv_io; ensure; a.close; end",
         "SocketError: file descriptor was not passed (accrightslen) : 0 != 4"},
        // A path as long as sun_path is used whole, without a terminator.
        {("s = UNIXServer.new(" + script_text(longest) + "); c = UNIXSocket.new(" + script_text(longest) +
          "); r = [s.path.size, c.peeraddr[1] == s.path]; c.close; s.close; r")
             .c_str(),
         "[108, true]"},
    });
    EXPECT_EQ(open_descriptors(), before);
    std::remove(longest.c_str());
}

}  // namespace

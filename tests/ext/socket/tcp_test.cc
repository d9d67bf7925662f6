// TCPServer and TCPSocket against python3's socket module on loopback: each
// side serving the other, the accept forms, the failure labels, and the
// descriptor retry after a shortage.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "python_peer.h"
#include "socket_test_support.h"

namespace {

using socket_test::open_descriptors;
using socket_test::PythonPeer;
using socket_test::run;
using socket_test::SocketTest;

// Each test opens real sockets on loopback, checks what scripts see of them and, where a python
// peer takes part, what the peer saw. A step goes through run(), which turns an unexpected raise
// into a test failure, or through a table of scripts whose entries share the globals set earlier,
// so the order of both matters. fileno_of evaluates a global's fileno, giving the C calls the
// descriptor behind it. The shortage test instead starts whole programs in a child under a lower
// descriptor limit.
int fileno_of(const char *global) { return (int)NUM2INT(run(std::string(global) + ".fileno")); }

TEST_F(SocketTest, KestrinServerAnswersPythonClient) {
    run("$srv = TCPServer.new(\"127.0.0.1\", 0)");
    int port = (int)NUM2INT(run("$srv.addr[1]"));
    // The client sends 15 bytes of pings and 2 more, then shuts down its sending side only: the
    // server's read can end while the client still receives the answer, until close_write below
    // ends that too.
    PythonPeer client(R"(
import socket, sys
c = socket.create_connection(('127.0.0.1', int(sys.argv[1])))
print(c.getsockname()[1], flush=True)
c.sendall(b'ping\n' * 3 + b'\x00\xff')
c.shutdown(socket.SHUT_WR)
data = b''
while True:
    chunk = c.recv(65536)
    if not chunk: break
    data += chunk
print(repr(data))
)",
                      {std::to_string(port)});
    run("$conn = $srv.accept");
    int client_port = client.port();
    int seen_port = (int)NUM2INT(run("$conn.peeraddr[1]"));
    // These calls use up the 17 bytes in order: 5 for recv, 5 for recvfrom, the third line for
    // gets and the last 2 for read. recvfrom gives nil as the address on a TCP connection. The two
    // sends add 4 and 70000, hence 70004.
    kxt::check_scripts({
        {"$conn.class", "TCPSocket"},
        {"a = $conn.peeraddr; [a[0], a[2], a[3]]", "[\"AF_INET\", \"127.0.0.1\", \"127.0.0.1\"]"},
        {"$conn.recv(5)", "\"ping\\n\""},
        {"$conn.recvfrom(5)", "[\"ping\\n\", nil]"},
        {"[$conn.gets, $conn.read]", "[\"ping\\n\", \"\\x00\\xFF\"]"},
        {"$conn.send(\"pong\", 0) + $conn.write(\"!\" * 70000)", "70004"},
        {"$conn.close_write", "nil"},
    });
    EXPECT_EQ(seen_port, client_port);
    EXPECT_EQ(client.finish(), "b'pong" + std::string(70000, '!') + "'\n");
    int reuse = 0;
    socklen_t len = sizeof(reuse);
    getsockopt(fileno_of("$srv"), SOL_SOCKET, SO_REUSEADDR, &reuse, &len);
    EXPECT_EQ(reuse, 1) << "a server socket may take over a port in TIME_WAIT";
    run("$conn.close; $srv.close");
}

TEST_F(SocketTest, KestrinClientTalksToPythonServer) {
    PythonPeer server(R"(
import socket
s = socket.create_server(('127.0.0.1', 0))
print(s.getsockname()[1], flush=True)
c, addr = s.accept()
print(addr[1], flush=True)
data = b''
while True:
    chunk = c.recv(65536)
    if not chunk: break
    data += chunk
c.sendall(b'got %d bytes' % len(data))
c.close()
print(repr(data[:12]), data == bytes(range(256)) * 1000)
)");
    int port = server.port();
    run("$c = TCPSocket.new(\"localhost\", " + std::to_string(port) + ")");
    int seen_port = std::stoi(server.line());
    EXPECT_EQ((int)NUM2INT(run("$c.addr[1]")), seen_port);
    // The 256 byte values repeated 1000 times make 256000 bytes. Once the server has answered and
    // closed, read takes everything up to the end and a further recv gives an empty string, not
    // nil.
    kxt::check_scripts({
        {"$c.write((0..255).map(&:chr).join * 1000)", "256000"},
        {"$c.close_write", "nil"},
        {"[$c.read, $c.recv(10)]", "[\"got 256000 bytes\", \"\"]"},
    });
    EXPECT_EQ(server.finish(), "b'\\x00\\x01\\x02\\x03\\x04\\x05\\x06\\x07\\x08\\t\\n\\x0b' True\n");
    run("$c.close");
}

TEST_F(SocketTest, AcceptForms) {
    run("$srv = TCPServer.new(\"127.0.0.1\", 0)");
    std::string port = kxt::inspect(run("$srv.addr[1]"));
    // No client has been started yet, so the queue is empty. The error is an Errno::EAGAIN that
    // IO::WaitReadable rescues too.
    kxt::check_scripts({
        {"$srv.accept_nonblock", "Errno::EAGAIN: Resource temporarily unavailable - accept(2) would block"},
        {"begin; $srv.accept_nonblock; rescue IO::WaitReadable; :waits; end", ":waits"},
    });
    // Both connections are made before the peer prints its line, and waiting on its standard input
    // keeps them open while they are accepted.
    PythonPeer clients(R"(
import socket, sys
cs = [socket.create_connection(('127.0.0.1', int(sys.argv[1]))) for _ in range(2)]
print('connected', flush=True)
sys.stdin.read()
)",
                       {port});
    EXPECT_EQ(clients.line(), "connected");
    run("IO.select([$srv]); $a = $srv.accept_nonblock; $fd = $srv.sysaccept");
    int accepted = fileno_of("$a");
    // accept_nonblock puts the accepted socket itself in non-blocking mode, while the descriptor
    // from sysaccept below stays blocking; both are close-on-exec.
    EXPECT_TRUE(fcntl(accepted, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(accepted, F_GETFD) & FD_CLOEXEC);
    int fd = (int)NUM2INT(run("$fd"));
    EXPECT_FALSE(fcntl(fd, F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    kxt::check_scripts({{"[$a.class, $fd.class]", "[TCPSocket, Fixnum]"}, {"$srv.listen(5)", "0"}});
    // sysaccept gave a plain number, which no object closes.
    close(fd);
    run("$a.close; $srv.close");
}

TEST_F(SocketTest, OpeningFailuresNameTheirCall) {
    int before = open_descriptors();
    // Closing the server leaves a port that nobody listens on, so connecting to it is refused.
    run("$srv = TCPServer.new(\"127.0.0.1\", 0); $port = $srv.addr[1]; $srv.close");
    run("$busy = TCPServer.new(\"127.0.0.1\", 0)");
    // The fourth argument is the local port, so the second case fails at bind, before any connect.
    // A server socket sets SO_REUSEADDR, yet a port with a live listener is still refused.
    kxt::check_scripts({
        {"TCPSocket.new(\"127.0.0.1\", $port)", "Errno::ECONNREFUSED: Connection refused - connect(2)"},
        {"TCPSocket.new(\"127.0.0.1\", $port, \"127.0.0.1\", $busy.addr[1])",
         "Errno::EADDRINUSE: Address already in use - bind(2)"},
        {"TCPServer.new(\"127.0.0.1\", $busy.addr[1])", "Errno::EADDRINUSE: Address already in use - bind(2)"},
        {"TCPSocket.new(\"127.0.0.1\", \"nosuchservice\")",
         "SocketError: getaddrinfo: Servname not supported for ai_socktype"},
        {"TCPSocket.new(\"127.0.0.1\")", "ArgumentError: wrong number of arguments (1 for 2..4)"},
    });
    run("$busy.close");
    EXPECT_EQ(open_descriptors(), before) << "failed openings leave no descriptor behind";
}

TEST_F(SocketTest, ReopeningASocketClosesItsOldDescriptor) {
    run("$srv = TCPServer.new(\"127.0.0.1\", 0); $c = TCPSocket.new(\"127.0.0.1\", $srv.addr[1])");
    int old_fd = fileno_of("$c");
    // __send__ calls initialize again on a socket that is already open. The new connection is made
    // while the old descriptor still exists, so the two numbers differ and the old one can be
    // tested for being closed.
    run("$c.__send__(:initialize, \"127.0.0.1\", $srv.addr[1])");
    EXPECT_NE(fileno_of("$c"), old_fd);
    EXPECT_EQ(fcntl(old_fd, F_GETFD), -1) << "the replaced record's descriptor is closed";
    run("$c.close; $srv.close");
}

TEST_F(SocketTest, AddressesAndReverseLookupFlags) {
    run("$srv = TCPServer.new(\"127.0.0.1\", 0); $c = TCPSocket.new(\"127.0.0.1\", $srv.addr[1]); "
              "$a = $srv.accept");
    // The names of loopback depend on the machine's resolver, so python is asked for them, the
    // second line written the way inspect shows an array.
    auto names = oracle::python(R"(
import socket
print(socket.gethostbyaddr('127.0.0.1')[0])
print('["%s", %s, "%s"]' % (lambda n: (n[0], n[1], n[2][0]))(socket.gethostbyname_ex('localhost')))
)",
                                {});
    ASSERT_EQ(names.size(), 2u);
    std::string host = "\"" + names[0] + "\"";
    std::vector<std::pair<std::string, std::string>> flags = {
        {":numeric", "\"127.0.0.1\""}, {"false", "\"127.0.0.1\""}, {"nil", "\"127.0.0.1\""},
        {":hostname", host},           {"true", host},
    };
    for (const auto &[flag, expect] : flags)
        EXPECT_EQ(kxt::script_outcome("$c.peeraddr(" + flag + ")[2]"), expect) << flag;
    kxt::check_scripts({
        {"$c.addr(:bogus)", "ArgumentError: invalid reverse_lookup flag: :bogus"},
        {"$c.addr(\"numeric\")", "TypeError: wrong argument type String (expected Symbol)"},
        {"$c.do_not_reverse_lookup = false; $c.addr[2] == $c.addr(true)[2]", "true"},
        {"[TCPSocket.method_defined?(:getpeereid), BasicSocket.method_defined?(:getpeereid)]", "[false, true]"},
        {"[$c.addr[1] == $a.peeraddr[1], $a.addr(nil, :extra)[1] == $srv.addr[1]]", "[true, true]"},
        {"IPSocket.getaddress(\"localhost\")", "\"127.0.0.1\""},
    });
    EXPECT_EQ(kxt::script_outcome("h = TCPSocket.gethostbyname(\"localhost\"); [h[0], h[1], h[3]]"), names[1]);
    run("$a.close; $c.close; $srv.close");
}

// socket(2) and accept(2) meet a full descriptor table: one collection
// frees the descriptors of dead IO objects and the call is tried again; with
// every descriptor still in use the shortage is raised.
TEST_F(SocketTest, DescriptorShortageRetriesOnce) {
    auto run = [](const std::string &code) {
        // Gives the first line of what a child interpreter printed when run with at most 48
        // descriptors. preexec_fn sets the limit in the child alone, and newlines in the output
        // become ' | ' so that one line holds the result.
        auto out = oracle::python(R"(
import os, resource, subprocess, sys
code = open(sys.argv[1]).read()
limit = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (48, 48))
# Dead files must wait for the collection the shortage asks for: a collector
# running at every allocation would never let the table fill.
env = {k: v for k, v in os.environ.items() if k != 'KESTRIN_GC_STRESS'}
r = subprocess.run([')" + std::string(KESTRIN_LAUNCHER) + R"(', '-r', 'socket', '-e', code], preexec_fn=limit,
                   capture_output=True, text=True, env=env)
print(r.stdout.strip().replace('\n', ' | ') + r.stderr.strip())
)",
                                  {code});
        return out.empty() ? std::string("(no output)") : out[0];
    };
    // The undefined-behaviour checker reads memory through a pipe when it
    // first meets a type, which it cannot make once the table is full: one
    // rescue beforehand has it know the interpreter's exception type.
    std::string warm_up = "begin; loop { raise IOError }; rescue IOError; end; ";
    // The opened files are referred to by nothing, so a collection can close them; in kept, $keep
    // holds them and a collection frees none of their descriptors.
    std::string garbage = warm_up + "begin; loop { File.open(\"/dev/null\") }; rescue Errno::EMFILE; end; ";
    std::string kept =
        warm_up + "$keep = []; begin; loop { $keep << File.open(\"/dev/null\") }; rescue Errno::EMFILE; end; ";
    // The server and its client are opened before the table is filled, which leaves accept as the
    // one call that needs a new descriptor.
    std::string server = "s = TCPServer.new(\"127.0.0.1\", 0); c = TCPSocket.new(\"127.0.0.1\", s.addr[1]); ";
    EXPECT_EQ(run(garbage + "p UDPSocket.new.class"), "UDPSocket");
    EXPECT_EQ(run(kept + "begin; UDPSocket.new; rescue => e; p e; end; $keep.each(&:close)"),
              "#<Errno::EMFILE: Too many open files - socket(2) - udp>");
    EXPECT_EQ(run(server + garbage + "p s.accept.class"), "TCPSocket");
    EXPECT_EQ(run(server + kept + "begin; s.accept; rescue => e; p e; end; $keep.each(&:close)"),
              "#<Errno::EMFILE: Too many open files>");
}

}  // namespace

namespace {

// A connect that waits on a listener whose queue is full gives way to an
// interrupt from another thread, and the opening's clean-up closes the
// descriptor it had made.
TEST_F(SocketTest, InterruptedConnectLeavesNoDescriptor) {
    socket_test::run("$srv = TCPServer.new(\"127.0.0.1\", 0); $srv.listen(0); $queued = []");
    int before = socket_test::open_descriptors("socket:");
    // Up to five threads connect in turn. One that is done within 0.3 seconds goes into $queued,
    // and the first still alive after that is the one waiting. It is stopped with raise, and join
    // passes the exception on, which gives the message "stop".
    std::string code = R"(
t = nil
5.times do
  t = Thread.new { TCPSocket.new("127.0.0.1", $srv.addr[1]) }
  sleep 0.3
  break if t.alive?
  $queued << t.value
end
waiting = t.alive?
t.raise(RuntimeError, "stop")
[waiting, (t.join rescue $!.message)]
)";
    EXPECT_EQ(kxt::script_outcome(code), "[true, \"stop\"]");
    // Closing the queued connections first leaves the interrupted socket as the one that could
    // still raise the count.
    int queued = (int)NUM2INT(socket_test::run("$queued.each(&:close).size"));
    EXPECT_EQ(socket_test::open_descriptors("socket:"), before);
    EXPECT_GE(queued, 1);
    socket_test::run("$srv.close");
}

// One argument is the port, on the wildcard address the resolver gives a
// passive lookup first.
TEST_F(SocketTest, ServerOnTheWildcardAddress) {
    auto first = oracle::python(R"(
import socket
print(socket.getaddrinfo(None, 0, type=socket.SOCK_STREAM, flags=socket.AI_PASSIVE)[0][4][0])
)",
                                {});
    ASSERT_EQ(first.size(), 1u);
    // a[3] is the numeric address; port 0 was replaced by one the kernel chose, hence above 0.
    EXPECT_EQ(kxt::script_outcome("s = TCPServer.new(0); a = s.addr; s.close; [a[3], a[1] > 0]"),
              "[\"" + first[0] + "\", true]");
}

}  // namespace

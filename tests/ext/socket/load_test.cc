// A kestrin echo server with one thread per client under load from python3
// clients: many at once with every byte checked, and clients that vanish in
// the middle of a transfer (reset, half-close) without harming the others
// or leaving descriptors behind.

#include <string>

#include "python_peer.h"
#include "socket_test_support.h"

namespace {

using socket_test::open_descriptors;
using socket_test::PythonPeer;
using socket_test::run;
using socket_test::SocketTest;

// Serves $clients connections, each echoed by a thread of its own until
// the client's end of the stream or a connection failure; returns the
// per-connection byte counts and failures, sorted.
constexpr const char *kEchoServer = R"(
$threads = $clients.times.map do
  Thread.new($srv.accept) do |c|
    n = 0
    begin
      while (d = c.recv(65536)) != ""
        c.write(d)
        n += d.size
      end
      n
    rescue Errno::ECONNRESET, Errno::EPIPE => e
      e.class.name
    ensure
      c.close
    end
  end
end
$threads.map(&:value).map(&:to_s).sort
)";

// Client i sends `size` bytes of its own pattern from one thread and reads
// the echo in another; "ok" when every byte came back.
constexpr const char *kClients = R"(
import socket, sys, threading
port, count, size = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
results = [None] * count
def pattern(i):
    block = bytes((i * 31 + k) % 251 for k in range(4096))
    return (block * (size // 4096 + 1))[:size]
def client(i):
    data = pattern(i)
    c = socket.create_connection(('127.0.0.1', port))
    def send():
        for off in range(0, size, 65536):
            c.sendall(data[off:off + 65536])
        c.shutdown(socket.SHUT_WR)
    sender = threading.Thread(target=send)
    sender.start()
    got = bytearray()
    while True:
        chunk = c.recv(1 << 20)
        if not chunk: break
        got += chunk
    sender.join()
    c.close()
    results[i] = 'ok' if got == data else 'bad %d of %d bytes' % (len(got), size)
threads = [threading.Thread(target=client, args=(i,)) for i in range(count)]
for t in threads: t.start()
for t in threads: t.join()
print(' '.join(sorted(set(results))), results.count('ok'))
)";

TEST_F(SocketTest, ManyClientsAtOnceGetEveryByteBack) {
    const int clients = 48, size = 1 << 20;
    run("$srv = TCPServer.new(\"127.0.0.1\", 0); $clients = " + std::to_string(clients));
    int before = open_descriptors("socket:");
    PythonPeer peer(kClients, {kxt::inspect(run("$srv.addr[1]")), std::to_string(clients), std::to_string(size)});
    std::string counts = kxt::inspect(run(kEchoServer));
    EXPECT_EQ(peer.finish(), "ok " + std::to_string(clients) + "\n");
    std::string expect = "[";
    for (int i = 0; i < clients; i++) expect += std::string(i ? ", " : "") + "\"" + std::to_string(size) + "\"";
    EXPECT_EQ(counts, expect + "]");
    EXPECT_EQ(open_descriptors("socket:"), before);
    run("$srv.close");
}

// Good clients beside clients that reset the connection or half-close and
// leave mid-transfer: the good ones get all their bytes, the server notes the
// others' failures, and every accepted descriptor is closed.
TEST_F(SocketTest, ServerSurvivesClientsVanishingMidTransfer) {
    run("$srv = TCPServer.new(\"127.0.0.1\", 0); $clients = 24");
    int before = open_descriptors("socket:");
    PythonPeer peer(R"(
import socket, struct, sys, threading, time
port = int(sys.argv[1])
results = []
def good(i):
    data = bytes((i + k) % 256 for k in range(1 << 18))
    c = socket.create_connection(('127.0.0.1', port))
    t = threading.Thread(target=lambda: (c.sendall(data), c.shutdown(socket.SHUT_WR)))
    t.start()
    got = bytearray()
    while True:
        chunk = c.recv(65536)
        if not chunk: break
        got += chunk
    t.join()
    results.append('ok' if got == data else 'bad')
def reset(i):
    c = socket.create_connection(('127.0.0.1', port))
    c.settimeout(1.0)
    try:
        c.sendall(b'r' * 300000)  # more than the server can echo into a socket nobody reads
    except socket.timeout:
        pass
    c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack('ii', 1, 0))
    c.close()
def half_close(i):
    c = socket.create_connection(('127.0.0.1', port))
    c.sendall(b'h' * 1000)
    c.shutdown(socket.SHUT_WR)
    c.recv(10)
    c.close()
kinds = [good, reset, half_close]
threads = [threading.Thread(target=kinds[i % 3], args=(i,)) for i in range(24)]
for t in threads: t.start()
for t in threads: t.join()
print(results.count('ok'), len(results))
)",
                    {kxt::inspect(run("$srv.addr[1]"))});
    VALUE outcomes = run(kEchoServer);
    EXPECT_EQ(peer.finish(), "8 8\n");
    // Each good client's 262144 bytes came back; a reset surfaces as
    // ECONNRESET or EPIPE, or as a short count when it fell between calls.
    EXPECT_EQ(kxt::inspect(run("$threads.map(&:value).count { |v| v == 262144 }")), "8");
    EXPECT_EQ(kxt::inspect(kxt::call(outcomes, "size")), "24");
    EXPECT_EQ(open_descriptors("socket:"), before);
    run("$srv.close");
}

}  // namespace

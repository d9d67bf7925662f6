#!/usr/bin/env python3
"""Loopback echo throughput: the same load (CLIENTS clients at once, each
sending BYTES bytes in 64 KiB writes and checking every echoed byte, driven by
echo_client) against three echo servers in the same run: kestrin with one
thread per client, kestrin over IO.select, and python3's threaded
socketserver.  Runs in a private network namespace (it enters one with
unshare when it is not in one).

Usage: bench/socket/run.py <build dir> [clients, default 64] [MiB per client, default 16] [runs, default 3]
MB/s counts the bytes echoed (each byte goes out and comes back once); each
figure is the median over the runs, the servers' runs taken in turn."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

SYSTEM_PYTHON = benchlib.PYTHON3
WRITE = 64 * 1024

KESTRIN_THREADED = """
srv = TCPServer.new("127.0.0.1", 0)
puts srv.addr[1]
STDOUT.flush
loop do
  Thread.new(srv.accept) do |c|
    begin
      while (d = c.recv(65536)) != ""
        c.write(d)
      end
    ensure
      c.close
    end
  end
end
"""

# Reads are paused for a client whose unsent echo exceeds 1 MiB, so a slow
# reader cannot make the server buffer without bound.
KESTRIN_SELECT = """
srv = TCPServer.new("127.0.0.1", 0)
puts srv.addr[1]
STDOUT.flush
clients = []
pending = {}
done = {}
loop do
  readers = [srv] + clients.select { |c| !done[c] && pending[c].size < 1 << 20 }
  writers = clients.select { |c| !pending[c].empty? }
  r, w = IO.select(readers, writers)
  r.each do |s|
    if s.equal?(srv)
      begin
        c = srv.accept_nonblock
      rescue IO::WaitReadable
        next
      end
      clients << c
      pending[c] = ""
      next
    end
    begin
      d = s.recv_nonblock(65536)
    rescue IO::WaitReadable
      next
    end
    if d.empty?
      done[s] = true
    else
      pending[s] << d
    end
  end
  w.each do |c|
    begin
      n = c.write_nonblock(pending[c])
      pending[c] = pending[c].byteslice(n, pending[c].size - n)
    rescue IO::WaitWritable
    end
  end
  clients.select { |c| done[c] && pending[c].empty? }.each do |c|
    c.close
    clients.delete(c)
    pending.delete(c)
    done.delete(c)
  end
end
"""

PYTHON_THREADED = """
import socket, socketserver, sys
class Echo(socketserver.BaseRequestHandler):
    def handle(self):
        while True:
            d = self.request.recv(65536)
            if not d: break
            self.request.sendall(d)
class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    request_queue_size = 128
srv = Server(('127.0.0.1', 0), Echo)
print(srv.server_address[1], flush=True)
srv.serve_forever()
"""


def in_private_namespace():
    with open("/proc/self/net/dev") as f:
        names = [line.split(":")[0].strip() for line in f.readlines()[2:]]
    return names == ["lo"]


def measure(command, client, clients, size):
    server = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    try:
        port = server.stdout.readline().strip()
        out = subprocess.run([client, port, str(clients), str(size), str(WRITE)], capture_output=True, text=True)
        if out.returncode != 0:
            sys.exit("echo_client failed against %s:\n%s" % (command[0], out.stderr))
        seconds, total, _ = out.stdout.split()
        return int(total) / float(seconds) / 1e6
    finally:
        server.kill()
        server.wait()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    if not in_private_namespace():
        os.execvp("unshare", ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$0" "$@"',
                              sys.executable, os.path.abspath(__file__)] + sys.argv[1:])
    build = os.path.abspath(sys.argv[1])
    clients = int(sys.argv[2]) if len(sys.argv) > 2 else 64
    size = (int(sys.argv[3]) if len(sys.argv) > 3 else 16) << 20
    launcher = os.path.join(build, "kestrin")
    client = os.path.join(build, "bench", "socket", "socket_echo_client")
    runs = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    servers = [
        ("thread per client", [launcher, "-r", "socket", "-e", KESTRIN_THREADED]),
        ("IO.select", [launcher, "-r", "socket", "-e", KESTRIN_SELECT]),
        ("python3, threaded", [SYSTEM_PYTHON, "-c", PYTHON_THREADED]),
    ]
    rates = [[] for _ in servers]
    for _ in range(runs):
        for got, (_, command) in zip(rates, servers):
            got.append(measure(command, client, clients, size))
    medians = [sorted(r)[len(r) // 2] for r in rates]
    python = medians[-1]
    print("%d clients x %d MiB in %d KiB writes, every byte checked; medians of %d" % (
        clients, size >> 20, WRITE >> 10, runs))
    for i, ((name, _), rate) in enumerate(zip(servers, medians)):
        print("%-28s %9.1f MB/s  time %5.2fx python3" % (name if i == 2 else "kestrin, " + name, rate, python / rate))
        if i < 2:
            benchlib.table_row("socket echo, %d clients: %s" % (clients, name), "python3 socketserver (threads)",
                               python / rate, 0.67)

main()

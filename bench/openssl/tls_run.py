"""The runner of bench/openssl/tls.sh, inside a private network namespace:
a kestrin TLS server (tls_server.kx) beside `openssl s_server` on the same
certificate, driven by the same clients, each timed as whole processes by
the wall clock:

  handshakes per second, new and resumed, from `openssl s_time`;
  bulk: one `openssl s_client` fetching a 64 MiB file;
  64 python3 ssl clients at once, each sending 256 KiB in lines and
  checking every byte of the reversed lines it gets back.

Prints one line per figure: name, kestrin, s_server, ratio (time ours/peer,
so rates are inverted), each the median of three runs."""
import hashlib
import os
import re
import select
import ssl
import socket
import statistics
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import table_row  # noqa: E402

build, work = sys.argv[1], sys.argv[2]
here = os.path.dirname(os.path.abspath(__file__))
SECONDS = 5
PORTS = iter(range(45000, 46000))


def start(argv, port):
    """Starts a server and waits until its port takes a connection."""
    p = subprocess.Popen(argv, cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL)
    while p.poll() is None:
        try:
            socket.create_connection(("127.0.0.1", port)).close()
            return p
        except ConnectionRefusedError:
            select.select([], [], [], 0.01)  # the server is still starting
    raise SystemExit("server did not start: %r" % argv)


def kestrin(mode, port):
    return start([build + "/kestrin", here + "/tls_server.kx", mode, work, str(port)], port)


def s_server(mode, port):
    extra = {"handshake": [], "www": ["-WWW"], "rev": ["-rev"]}[mode]
    return start(["openssl", "s_server", "-accept", "127.0.0.1:%d" % port, "-cert", "server.pem",
                  "-key", "server.key", "-quiet"] + extra, port)


def handshakes(port, how):
    t0 = time.perf_counter()
    out = subprocess.run(["openssl", "s_time", "-connect", "127.0.0.1:%d" % port, "-time", str(SECONDS)] + how,
                         cwd=work, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True).stdout
    wall = time.perf_counter() - t0
    found = re.findall(r"(\d+) connections in [\d.]+s", out)
    if not found:
        raise SystemExit("s_time failed:\n" + out)
    n = int(found[-1])
    return wall / n  # seconds per handshake


def bulk(port):
    t0 = time.perf_counter()
    got = subprocess.run(["openssl", "s_client", "-quiet", "-ign_eof", "-connect", "127.0.0.1:%d" % port],
                         cwd=work, input=b"GET /big.bin HTTP/1.0\r\n\r\n", capture_output=True).stdout
    wall = time.perf_counter() - t0
    body = got[got.index(b"\r\n\r\n") + 4:]
    assert hashlib.sha256(body).hexdigest() == big_digest, "bulk bytes differ"
    return wall


def concurrent(port):
    ctx = ssl.create_default_context(cafile=work + "/ca.pem")
    ctx.check_hostname = False
    errors = []

    def client(k):
        try:
            lines = [(b"%03d-%06d-" % (k, i)) + bytes(range(48, 48 + 40)) * 25 for i in range(256)]
            s = ctx.wrap_socket(socket.create_connection(("127.0.0.1", port)))
            s.sendall(b"\n".join(lines) + b"\n")
            want = b"".join(line[::-1] + b"\n" for line in lines)
            got = b""
            while len(got) < len(want):
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
            s.close()
            if got != want:
                errors.append(k)
        except Exception as e:  # a failed client is a failed run
            errors.append((k, e))

    t0 = time.perf_counter()
    threads = [threading.Thread(target=client, args=(k,)) for k in range(64)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wall = time.perf_counter() - t0
    assert not errors, errors
    return wall


def measure(mode, run):
    figures = []
    for server in (kestrin, s_server):
        samples = []
        for _ in range(3):
            port = next(PORTS)
            p = server(mode, port)
            try:
                samples.append(run(port))
            finally:
                p.kill()
                p.wait()
        figures.append(statistics.median(samples))
    return figures


big_digest = hashlib.sha256(open(work + "/big.bin", "rb").read()).hexdigest()
rows = [
    ("handshakes_new_tls13_per_s", "handshake", lambda p: handshakes(p, ["-new"]), True),
    ("handshakes_new_tls12_per_s", "handshake", lambda p: handshakes(p, ["-new", "-tls1_2"]), True),
    ("handshakes_resumed_tls12_per_s", "handshake", lambda p: handshakes(p, ["-reuse", "-tls1_2"]), True),
    ("bulk_64MiB_MB_per_s", "www", bulk, True),
    ("concurrent_64_clients_s", "rev", concurrent, False),
]
for name, mode, run, rate in rows:
    ours, peer = measure(mode, run)
    if rate:
        scale = 64 * 1.048576 if name.startswith("bulk") else 1.0
        print("%s kestrin %.1f s_server %.1f ratio %.2f" % (name, scale / ours, scale / peer, ours / peer))
    else:
        print("%s kestrin %.3f s_server %.3f ratio %.2f" % (name, ours, peer, ours / peer))
    table_row(f"TLS {name}", "openssl s_server", ours / peer, 1.0)
    sys.stdout.flush()

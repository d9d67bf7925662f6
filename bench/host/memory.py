#!/usr/bin/env python3
"""Memory-bound costs of the host beside Debian's python3, in one run.

Every figure is timed inside each process around the same work, and is the
median of several runs; peak memory is the process's peak resident set.
JSON.parse is run at three sizes of one document: its cost per byte should
not grow with the size; the collector's share is the time parsing with the
collector disabled saves.

Usage: bench/host/memory.py <build dir> [runs]
"""
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import PYTHON3, arguments, launcher, table_row  # noqa: E402

BUILD, RUNS = arguments("build-rel", 3)
KESTRIN = [launcher(BUILD)]
PYTHON = [PYTHON3]
N = 1_000_000
BIG = 10 << 20     # bytes of the ASCII String whose size is asked
CJK = 64 << 20     # bytes of three-byte characters walked by each_char
SIZE_CALLS = 1_000_000

K_RSS = 'File.read("/proc/self/status")[/VmRSS:\\s*(\\d+)/, 1].to_i / 1024.0'
P_RSS = 'int(open("/proc/self/status").read().split("VmRSS:")[1].split()[0]) / 1024'


def run(argv):
    """The figures one run prints, and its peak resident set in MiB."""
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    out, err = proc.stdout.read(), proc.stderr.read()
    if status != 0:
        sys.exit(f"{argv[0]} failed: {err.decode(errors='replace')}")
    return [float(x) for x in out.split()], usage.ru_maxrss / 1024


def median(argv):
    runs = [run(argv) for _ in range(RUNS)]
    figures = [statistics.median(column) for column in zip(*(r[0] for r in runs))]
    return figures, statistics.median(r[1] for r in runs)


def kestrin(prog, *features):
    return KESTRIN + [x for f in features for x in ("-r", f)] + ["-e", prog]


def python(prog):
    return PYTHON + ["-c", "import time, gc\n" + prog]


def timed_k(work, setup=""):
    return kestrin(f"{setup}; t = Time.now; {work}; puts Time.now - t")


def timed_p(work, setup="pass"):
    return python(f"{setup}\nt = time.perf_counter()\n{work}\nprint(time.perf_counter() - t)")


def document(size):
    rng = random.Random(1)
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10)))
             for _ in range(2000)]
    items, n = [], 0
    while n < size:
        items.append({"id": rng.randint(0, 10 ** 9), "name": rng.choice(words), "score": rng.random() * 100,
                      "tags": [rng.choice(words) for _ in range(rng.randint(0, 5))],
                      "nested": {"x": rng.randint(-1000, 1000), "y": None,
                                 "label": " ".join(rng.choice(words) for _ in range(4))}})
        n += 160
    return json.dumps(items)


def row(name, unit, ours, peer, goal, peaks=None):
    ratio = ours / peer if unit != "MB/s" else peer / ours
    peak = f"  peak MiB {peaks[0]:6.0f} {peaks[1]:6.0f} ({peaks[0] / peaks[1]:.2f}x)" if peaks else ""
    print(f"{name:34} {unit:>9} {ours:10.3f} {peer:10.3f} {ratio:6.2f}x  goal {goal:10}{peak}")


def main():
    print(f"{'row':34} {'unit':>9} {'kestrin':>10} {'python3':>10} {'ratio':>7}")
    builds = [
        ("Array of 1e6 Strings", f"a = []; {N}.times {{ |i| a << i.to_s }}",
         f"a = []\nfor i in range({N}): a.append(str(i))"),
        ("Hash of 1e6 String keys", f"h = {{}}; {N}.times {{ |i| h[i.to_s] = i }}",
         f"h = {{}}\nfor i in range({N}): h[str(i)] = i"),
    ]
    for name, ours, peer in builds:
        (k,), kpeak = median(timed_k(ours))
        (p,), ppeak = median(timed_p(peer))
        row(name, "s", k, p, "<= 1.0x", (kpeak, ppeak))
    (k,), _ = median(kestrin(f"a = []; {N}.times {{ |i| a << i.to_s }}; a = nil; GC.start; puts {K_RSS}"))
    (p,), _ = median(python(f"a = [str(i) for i in range({N})]\na = None\ngc.collect()\nprint({P_RSS})"))
    row("RSS after 1e6 Strings dropped", "MiB", k, p, "<= 1.2x")

    per_byte = []
    with tempfile.TemporaryDirectory() as tmp:
        for size in (750_000, 7_500_000, 75_000_000):
            path = os.path.join(tmp, f"{size}.json")
            with open(path, "w") as f:
                f.write(document(size))
            nbytes = os.path.getsize(path)
            parse = f"d = File.read({path!r}); c = GC.count; t = Time.now; v = JSON.parse(d); e = Time.now - t"
            (k, count), _ = median(kestrin(f"{parse}; puts e, GC.count - c", "json"))
            (k_off,), _ = median(kestrin(f"GC.disable; {parse}; puts e", "json"))
            (p,), _ = median(timed_p("v = json.loads(d)", f"import json\nd = open({path!r}).read()"))
            print(f"  JSON.parse {nbytes / 1e6:5.1f} MB: {k * 1e9 / nbytes:6.1f} ns/byte, python3 "
                  f"{p * 1e9 / nbytes:6.1f} ({k / p:.2f}x); {count:.0f} collections, collector "
                  f"{max(0.0, 1 - k_off / k) * 100:4.1f}% of the time")
            per_byte.append(k / nbytes)
    table_row("JSON.parse per byte, 75 MB over 0.75 MB", "-", per_byte[-1] / per_byte[0], 1.2)

    (k,), _ = median(timed_k(f"{SIZE_CALLS}.times {{ s.size }}", f's = "a" * {BIG}; s.size'))
    (k_short,), _ = median(timed_k(f"{SIZE_CALLS}.times {{ s.size }}", 's = "a" * 10; s.size'))
    (p,), _ = median(timed_p(f"for i in range({SIZE_CALLS}): len(s)", f"s = 'a' * {BIG}"))
    row("String#size of 10 MB ASCII", "us/call", k * 1e6 / SIZE_CALLS, p * 1e6 / SIZE_CALLS, "O(1)")
    # O(1): a call costs what it costs on a String of ten bytes.
    table_row("String#size of 10 MB ASCII over 10 bytes' (O(1))", "-", k / k_short, 1.2)
    chars = CJK // 3
    (k,), _ = median(timed_k("s.each_char { }", f's = "\\u4e2d" * {chars}'))
    (p,), _ = median(timed_p("for c in s: pass", f"s = '\\u4e2d' * {chars}"))
    row("each_char over 64 MiB CJK", "MB/s", CJK / k / 1e6, CJK / p / 1e6, ">= 150")
    table_row("each_char over 64 MiB CJK (UTF-8)", "-", CJK / k / 1e6, 150, "MB/s")


if __name__ == "__main__":
    main()

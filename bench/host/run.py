#!/usr/bin/env python3
"""Script-level costs of the host beside python3 and perl, in one run.

Each row runs the same work written in each language as a fresh process and
takes the best of several runs, less the start-up time of an empty program in
the same language.  Memory is the process's peak resident set; the last row is
the resident set after a million objects were made, dropped and collected.

Usage: bench/host/run.py <build dir> [runs]
"""
import os
import subprocess
import sys
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build-rel"
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 3
N = 1_000_000
LOOPS = 10_000_000
EUC_JP_CHARS = 8 << 20   # two bytes each: 16 MiB of text

KESTRIN = [os.path.join(BUILD, "kestrin")]
RSS_K = 'puts File.read("/proc/self/status")'
RSS_PY = 'print(open("/proc/self/status").read())'
RSS_PL = 'open(my $f, "<", "/proc/self/status"); print <$f>;'

# name: (unit, per, {language: (argv prefix, program)})
ROWS = [
    ("times { }", "ns/iteration", LOOPS, {
        "kestrin": (KESTRIN + ["-e"], f"{LOOPS}.times {{ }}"),
        "python3": (["python3", "-c"], f"for i in range({LOOPS}): pass"),
        "perl": (["perl", "-e"], f"for my $i (1..{LOOPS}) {{ }}"),
    }),
    ("while i < n; i += 1", "ns/iteration", LOOPS, {
        "kestrin": (KESTRIN + ["-e"], f"i = 0; while i < {LOOPS}; i += 1; end"),
        "python3": (["python3", "-c"], f"i = 0\nwhile i < {LOOPS}: i += 1"),
        "perl": (["perl", "-e"], f"my $i = 0; while ($i < {LOOPS}) {{ $i += 1 }}"),
    }),
    ("Array of 1e6 Strings", "s", 1, {
        "kestrin": (KESTRIN + ["-e"], f"a = []; {N}.times {{ |i| a << i.to_s }}"),
        "python3": (["python3", "-c"], f"a = []\nfor i in range({N}): a.append(str(i))"),
        "perl": (["perl", "-e"], f"my @a; push @a, \"$_\" for 0..{N - 1};"),
    }),
    ("Hash of 1e6 String keys", "s", 1, {
        "kestrin": (KESTRIN + ["-e"], f"h = {{}}; {N}.times {{ |i| h[i.to_s] = i }}"),
        "python3": (["python3", "-c"], f"h = {{}}\nfor i in range({N}): h[str(i)] = i"),
        "perl": (["perl", "-e"], f"my %h; $h{{\"$_\"}} = $_ for 0..{N - 1};"),
    }),
    ("1e6 SHA256.hexdigest of 16 bytes", "us/digest", N, {
        "kestrin": (KESTRIN + ["-r", "digest/sha2", "-e"],
                    f's = "0123456789abcdef"; {N}.times {{ Digest::SHA256.hexdigest(s) }}'),
        "python3": (["python3", "-c"],
                    f"import hashlib\ns = b'0123456789abcdef'\nfor i in range({N}): hashlib.sha256(s).hexdigest()"),
        "perl": (["perl", "-MDigest::SHA=sha256_hex", "-e"],
                 f"my $s = '0123456789abcdef'; sha256_hex($s) for 1..{N};"),
    }),
    ("each_char over EUC-JP", "MB/s", 2 * EUC_JP_CHARS, {
        "kestrin": (KESTRIN + ["-e"],
                    f's = ("\\xA4\\xA2" * {EUC_JP_CHARS}).force_encoding("EUC-JP"); s.each_char {{ }}'),
        "python3": (["python3", "-c"],
                    f"s = (b'\\xa4\\xa2' * {EUC_JP_CHARS}).decode('euc_jp')\nfor c in s: pass"),
    }),
    ("RSS after dropping 1e6 objects", "MiB", 0, {
        "kestrin": (KESTRIN + ["-e"], f"a = []; {N}.times {{ |i| a << i.to_s }}; a = nil; GC.start; {RSS_K}"),
        "python3": (["python3", "-c"],
                    f"import gc\na = [str(i) for i in range({N})]\na = None\ngc.collect()\n{RSS_PY}"),
        "perl": (["perl", "-e"], f"my @a = map {{ \"$_\" }} 0..{N - 1}; @a = (); undef @a; {RSS_PL}"),
    }),
    ("1e6 Queue push and pop", "ns/iteration", N, {
        "kestrin": (KESTRIN + ["-e"], f"q = Queue.new; {N}.times {{ |i| q << i; q.pop }}"),
        "python3": (["python3", "-c"], f"import queue\nq = queue.Queue()\nfor i in range({N}):\n q.put(i)\n q.get()"),
    }),
    ("1e6 Mutex lock and unlock", "ns/iteration", N, {
        "kestrin": (KESTRIN + ["-e"], f"m = Mutex.new; {N}.times {{ m.lock; m.unlock }}"),
        "python3": (["python3", "-c"],
                    f"import threading\nm = threading.Lock()\nfor i in range({N}):\n m.acquire()\n m.release()"),
    }),
    ("1e6 Mutex#synchronize { }", "ns/iteration", N, {
        "kestrin": (KESTRIN + ["-e"], f"m = Mutex.new; {N}.times {{ m.synchronize {{ }} }}"),
        "python3": (["python3", "-c"], f"import threading\nm = threading.Lock()\nfor i in range({N}):\n with m: pass"),
    }),
]
EMPTY = {"kestrin": (KESTRIN + ["-e"], "nil"), "python3": (["python3", "-c"], "pass"),
         "perl": (["perl", "-e"], "1;")}


def run(argv):
    """Wall time, peak RSS in MiB and standard output of one run."""
    t0 = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = proc.communicate()
    elapsed = time.perf_counter() - t0
    if proc.returncode != 0:
        sys.exit(f"{argv[0]} failed: {err.decode(errors='replace')}")
    return elapsed, out.decode(errors="replace")


def peak_rss(argv):
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.execvp(argv[0], argv)
    _, _, usage = os.wait4(pid, 0)
    return usage.ru_maxrss / 1024


def vm_rss(text):
    for line in text.splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    return float("nan")


def best(argv):
    return min(run(argv)[0] for _ in range(RUNS))


def main():
    start = {lang: best(argv + [prog]) for lang, (argv, prog) in EMPTY.items()}
    print(f"{'row':36} {'unit':>13} " + " ".join(f"{lang:>10}" for lang in EMPTY)
          + f" {'vs python3':>11} {'peak MiB':>28}")
    for name, unit, per, progs in ROWS:
        values, peaks = {}, {}
        for lang, (argv, prog) in progs.items():
            cmd = argv + [prog]
            if unit == "MiB":
                values[lang] = min(vm_rss(run(cmd)[1]) for _ in range(RUNS))
                continue
            t = max(best(cmd) - start[lang], 1e-9)
            peaks[lang] = peak_rss(cmd)
            values[lang] = {"ns/iteration": t * 1e9 / per, "us/digest": t * 1e6 / per, "s": t,
                            "MB/s": per / t / 1e6}[unit]
        ratio = values["kestrin"] / values["python3"]
        if unit == "MB/s":
            ratio = 1 / ratio
        cells = " ".join(f"{values[lang]:10.2f}" if lang in values else f"{'-':>10}" for lang in EMPTY)
        peak = " ".join(f"{peaks[lang]:8.0f}" if lang in peaks else f"{'-':>8}" for lang in EMPTY)
        print(f"{name:36} {unit:>13} {cells} {ratio:10.2f}x {peak:>28}")
    print("ratio: kestrin's cost over python3's (above 1: slower, or more memory)")


if __name__ == "__main__":
    main()

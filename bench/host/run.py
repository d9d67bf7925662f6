#!/usr/bin/env python3
"""The host's costs beside python3 and perl, in one run.

Script rows run the same work written in each language as a fresh process
and take the median of several runs, less the median start-up time of an
empty program in the same language; the start-up row is that empty
program's whole run.  Native rows time C-level calls in process
(call_bench) beside the nearest CPython C-API work.  Memory is the
process's peak resident set; the RSS row is the resident set after a
million objects were made, dropped and collected.  python3 is Debian's
/usr/bin/python3, named in full.

Usage: bench/host/run.py <build dir> [runs] [text the names of the rows to run contain]
"""
import json
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import PYTHON3, arguments, launcher, table_row  # noqa: E402

BUILD, RUNS, ONLY = arguments("build-rel", 3, "")
N = 1_000_000
LOOPS = 10_000_000
CALLS = 3_000_000
EUC_JP_CHARS = 8 << 20   # two bytes each: 16 MiB of text

KESTRIN = [launcher(BUILD)]
CALL_BENCH = os.path.join(BUILD, "bench", "host", "call_bench")
K, PY, PL = KESTRIN + ["-e"], [PYTHON3, "-c"], ["perl", "-e"]
RSS_K = 'puts File.read("/proc/self/status")'
RSS_PY = 'print(open("/proc/self/status").read())'
RSS_PL = 'open(my $f, "<", "/proc/self/status"); print <$f>;'


def script(name, unit, per, progs, goal=""):
    """A row of whole programs, start-up subtracted: progs maps a language
    to (argv prefix, program)."""
    return {"kind": "script", "name": name, "unit": unit, "per": per, "progs": progs, "goal": goal}


def native(name, ours, theirs, goal=""):
    """A row of call_bench figures: our benchmark beside CPython's, ns each."""
    return {"kind": "native", "name": name, "unit": "ns/call", "ours": ours, "theirs": theirs, "goal": goal}


# One entry per row; a new row is one more entry.
ROWS = [
    script("n.times { }", "ns/iteration", LOOPS, {
        "kestrin": (K, f"{LOOPS}.times {{ }}"),
        "python3": (PY, f"for i in range({LOOPS}): pass"),
        "perl": (PL, f"for my $i (1..{LOOPS}) {{ }}"),
    }, "<= 1.0x"),
    script("while i < n; i += 1", "ns/iteration", LOOPS, {
        "kestrin": (K, f"i = 0; while i < {LOOPS}; i += 1; end"),
        "python3": (PY, f"i = 0\nwhile i < {LOOPS}: i += 1"),
        "perl": (PL, f"my $i = 0; while ($i < {LOOPS}) {{ $i += 1 }}"),
    }),
    script("f(i) in a while loop", "ns/call", CALLS, {
        "kestrin": (K, f"def f(x); x; end; i = 0; while i < {CALLS}; f(i); i += 1; end"),
        "python3": (PY, f"def f(x): return x\ni = 0\nwhile i < {CALLS}:\n f(i)\n i += 1"),
        "perl": (PL, f"sub f {{ return $_[0] }} my $i = 0; while ($i < {CALLS}) {{ f($i); $i += 1 }}"),
    }, "<= 1.0x"),
    script("o.m(i) in times", "ns/call", CALLS, {
        "kestrin": (K, f"class O; def m(x); x; end; end; o = O.new; {CALLS}.times {{ |i| o.m(i) }}"),
        "python3": (PY, f"class O:\n def m(self, x): return x\no = O()\nfor i in range({CALLS}): o.m(i)"),
        "perl": (PL, "package O; sub new { bless {}, shift } sub m { return $_[1] } package main; "
                     f"my $o = O->new; for my $i (0..{CALLS - 1}) {{ $o->m($i) }}"),
    }, "<= 1.0x"),
    native("kx_funcall of a native method by name", "BM_KestrinFuncall", "BM_PythonVectorcall", "<= 10 ns"),
    native("yield to a native block", "BM_KestrinYield", "BM_PythonIterate", "<= 7 ns"),
    {"kind": "startup", "name": "start-up: an empty program", "unit": "ms", "goal": "<= 5 ms",
     "progs": {"kestrin": (K, "1"), "python3": (PY, "1"), "perl": (PL, "1")}},
    script("Array of 1e6 Strings", "s", 1, {
        "kestrin": (K, f"a = []; {N}.times {{ |i| a << i.to_s }}"),
        "python3": (PY, f"a = []\nfor i in range({N}): a.append(str(i))"),
        "perl": (PL, f"my @a; push @a, \"$_\" for 0..{N - 1};"),
    }, "<= 1.0x"),
    script("Hash of 1e6 String keys", "s", 1, {
        "kestrin": (K, f"h = {{}}; {N}.times {{ |i| h[i.to_s] = i }}"),
        "python3": (PY, f"h = {{}}\nfor i in range({N}): h[str(i)] = i"),
        "perl": (PL, f"my %h; $h{{\"$_\"}} = $_ for 0..{N - 1};"),
    }, "<= 1.0x"),
    script("1e6 SHA256.hexdigest of 16 bytes", "us/digest", N, {
        "kestrin": (KESTRIN + ["-r", "digest/sha2", "-e"],
                    f's = "0123456789abcdef"; {N}.times {{ Digest::SHA256.hexdigest(s) }}'),
        "python3": (PY, f"import hashlib\ns = b'0123456789abcdef'\nfor i in range({N}): hashlib.sha256(s).hexdigest()"),
        "perl": (["perl", "-MDigest::SHA=sha256_hex", "-e"],
                 f"my $s = '0123456789abcdef'; sha256_hex($s) for 1..{N};"),
    }),
    script("each_char over EUC-JP", "MB/s", 2 * EUC_JP_CHARS, {
        "kestrin": (K, f's = ("\\xA4\\xA2" * {EUC_JP_CHARS}).force_encoding("EUC-JP"); s.each_char {{ }}'),
        "python3": (PY, f"s = (b'\\xa4\\xa2' * {EUC_JP_CHARS}).decode('euc_jp')\nfor c in s: pass"),
    }, ">= 150 MB/s"),
    script("RSS after dropping 1e6 objects", "MiB", 0, {
        "kestrin": (K, f"a = []; {N}.times {{ |i| a << i.to_s }}; a = nil; GC.start; {RSS_K}"),
        "python3": (PY, f"import gc\na = [str(i) for i in range({N})]\na = None\ngc.collect()\n{RSS_PY}"),
        "perl": (PL, f"my @a = map {{ \"$_\" }} 0..{N - 1}; @a = (); undef @a; {RSS_PL}"),
    }, "<= 1.2x"),
    script("1e6 Queue push and pop", "ns/iteration", N, {
        "kestrin": (K, f"q = Queue.new; {N}.times {{ |i| q << i; q.pop }}"),
        "python3": (PY, f"import queue\nq = queue.Queue()\nfor i in range({N}):\n q.put(i)\n q.get()"),
    }),
    script("1e6 Mutex lock and unlock", "ns/iteration", N, {
        "kestrin": (K, f"m = Mutex.new; {N}.times {{ m.lock; m.unlock }}"),
        "python3": (PY, f"import threading\nm = threading.Lock()\nfor i in range({N}):\n m.acquire()\n m.release()"),
    }),
    script("1e6 Mutex#synchronize { }", "ns/iteration", N, {
        "kestrin": (K, f"m = Mutex.new; {N}.times {{ m.synchronize {{ }} }}"),
        "python3": (PY, f"import threading\nm = threading.Lock()\nfor i in range({N}):\n with m: pass"),
    }),
]
# The call rows, in the suite's summary table: a script row as its ratio to
# python3, a native row in ns beside its goal.
SUMMARY = {"n.times { }": 1.0, "f(i) in a while loop": 1.0, "o.m(i) in times": 1.0,
           "kx_funcall of a native method by name": 10.0, "yield to a native block": 7.0}
EMPTY = {"kestrin": (K, "nil"), "python3": (PY, "pass"), "perl": (PL, "1;")}
LANGS = list(EMPTY)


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


def median_time(argv):
    return statistics.median(run(argv)[0] for _ in range(RUNS))


def call_bench(names):
    """Median ns per item of each call_bench benchmark named."""
    out = subprocess.run([CALL_BENCH, "--benchmark_filter=^(" + "|".join(names) + ")$",
                          f"--benchmark_repetitions={RUNS}", "--benchmark_format=json"],
                         check=True, capture_output=True, text=True).stdout
    result = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        ns = b["real_time"] * {"ns": 1, "us": 1e3, "ms": 1e6}[b["time_unit"]]
        if "items_per_second" in b:  # one iteration walks many items
            ns = 1e9 / b["items_per_second"]
        result[b["run_name"]] = ns
    return result


def measure(row, start):
    """The row's value per language, and peak MiB per language."""
    values, peaks = {}, {}
    if row["kind"] == "native":
        got = call_bench([row["ours"], row["theirs"]])
        return {"kestrin": got[row["ours"]], "python3": got[row["theirs"]]}, peaks
    for lang, (argv, prog) in row["progs"].items():
        cmd = argv + [prog]
        if row["kind"] == "startup":
            values[lang] = median_time(cmd) * 1e3
            continue
        unit, per = row["unit"], row["per"]
        if unit == "MiB":
            values[lang] = statistics.median(vm_rss(run(cmd)[1]) for _ in range(RUNS))
            continue
        t = max(median_time(cmd) - start[lang], 1e-9)
        peaks[lang] = peak_rss(cmd)
        values[lang] = {"ns/iteration": t * 1e9 / per, "ns/call": t * 1e9 / per, "us/digest": t * 1e6 / per,
                        "s": t, "MB/s": per / t / 1e6}[unit]
    return values, peaks


def main():
    start = {lang: median_time(argv + [prog]) for lang, (argv, prog) in EMPTY.items()}
    print(f"{'row':40} {'unit':>13} " + " ".join(f"{lang:>10}" for lang in LANGS)
          + f" {'vs python3':>11} {'vs perl':>8} {'goal':>12} {'peak MiB':>28}")
    for row in (r for r in ROWS if ONLY in r["name"]):
        values, peaks = measure(row, start)
        inverse = row["unit"] == "MB/s"  # a rate: higher is better

        def ratio(peer):
            if peer not in values:
                return f"{'-':>8}"
            r = values["kestrin"] / values[peer]
            return f"{(1 / r if inverse else r):7.2f}x"
        cells = " ".join(f"{values[lang]:10.2f}" if lang in values else f"{'-':>10}" for lang in LANGS)
        peak = " ".join(f"{peaks[lang]:8.0f}" if lang in peaks else f"{'-':>8}" for lang in LANGS)
        print(f"{row['name']:40} {row['unit']:>13} {cells} {ratio('python3'):>11} {ratio('perl'):>8} "
              f"{row['goal']:>12} {peak:>28}", flush=True)
        if row["name"] in SUMMARY:
            native_row = row["kind"] == "native"
            figure = values["kestrin"] if native_row else values["kestrin"] / values["python3"]
            table_row(row["name"], PYTHON3, figure, SUMMARY[row["name"]], "ns" if native_row else "x")
    print(f"ratio: kestrin's cost over the peer's (above 1: slower, or more memory); python3 is {PYTHON3};"
          f" medians of {RUNS} runs")


if __name__ == "__main__":
    main()

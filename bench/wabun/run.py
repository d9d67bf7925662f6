#!/usr/bin/env python3
"""WABUN.wabun over 64 MiB texts and WABUN.guess over 1 MiB samples
(wabun_bench) beside python3's codecs on the same files: decode and encode
for a conversion, a decode attempt per candidate until one succeeds for
guessing.  Both sides are timed in process, the text in memory; each figure
is the median of three runs.

Usage: bench/wabun/run.py <build dir> [runs]
"""
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

benchlib.run_under_system_python()
BUILD, RUNS = benchlib.arguments("build-rel", 3)
BENCH = os.path.join(BUILD, "bench", "wabun", "wabun_bench")
CONVERSIONS = [("EUC-JP>UTF-8", "euc_jp", "utf_8", "euc_jp.txt"),
               ("Shift_JIS>ISO-2022-JP", "shift_jis", "iso2022_jp", "shift_jis.txt"),
               ("UTF-8>Shift_JIS", "utf_8", "shift_jis", "utf_8.txt")]
CANDIDATES = ("euc_jp", "shift_jis", "utf_8")


def write_texts(d):
    """Lines of 40 characters, four in five kanji or kana of the two-byte
    set's rows that every codec here holds, the rest ASCII."""
    rng = random.Random(20261226)
    cells = []
    for r in list(range(1, 9)) + list(range(16, 85)):
        for c in range(1, 95):
            try:
                cells.append(bytes([r + 0xA0, c + 0xA0]).decode("euc_jp"))
            except UnicodeDecodeError:
                pass
    cells = [ch for ch in cells if ch.encode("shift_jis", "ignore") and ch.encode("iso2022_jp", "ignore")]
    ascii = [chr(c) for c in range(0x20, 0x7F)]

    def text(n):
        parts, size = [], 0
        while size < n:
            line = "".join(rng.choice(cells) if rng.random() < 0.8 else rng.choice(ascii) for _ in range(40)) + "\n"
            parts.append(line)
            size += len(line.encode("euc_jp"))
        return "".join(parts)

    big, small = text(64 << 20), text(1 << 20)
    for codec in CANDIDATES:
        open(f"{d}/{codec}.txt", "wb").write(big.encode(codec))
        open(f"{d}/sample_{codec}.txt", "wb").write(small.encode(codec))


def median_seconds(f):
    runs = []
    for _ in range(RUNS):
        started = time.perf_counter()
        f()
        runs.append(time.perf_counter() - started)
    return statistics.median(runs)


def guess(data):
    for c in CANDIDATES:
        try:
            data.decode(c)
            return c
        except UnicodeDecodeError:
            pass
    return None


def main():
    with tempfile.TemporaryDirectory() as d:
        write_texts(d)
        out = subprocess.run([BENCH, "--benchmark_format=json", f"--benchmark_repetitions={RUNS}"], check=True,
                             capture_output=True, text=True, env=dict(os.environ, WABUN_BENCH_DIR=d)).stdout
        ours = {}
        for b in json.loads(out)["benchmarks"]:
            if b.get("run_type") == "iteration":
                ours.setdefault(b["run_name"], []).append(b["real_time"] / 1e3)  # ms
        rows = []
        for name, src, dst, file in CONVERSIONS:
            data = open(f"{d}/{file}", "rb").read()
            rows.append((f"wabun {name}", f"wabun/{name}", median_seconds(lambda: data.decode(src).encode(dst))))
        for codec in CANDIDATES:
            data = open(f"{d}/sample_{codec}.txt", "rb").read()
            rows.append((f"wabun guess {codec}", f"guess/{codec}", median_seconds(lambda: guess(data))))
        print(f"WABUN beside python3's codecs, median of {RUNS}; ms per call")
        print(f"{'work':<34}{'kestrin':>9}{'python3':>9}{'ratio':>7}")
        for path, bench, p in rows:
            k = statistics.median(ours[bench])
            print(f"{path:<34}{k * 1e3:>9.2f}{p * 1e3:>9.2f}{k / p:>7.2f}")
            benchlib.table_row(path, "python3 codecs", k / p, 1.0)
        print("ratio: our time / python3's (at or below 1.0 meets the goal)")


if __name__ == "__main__":
    main()

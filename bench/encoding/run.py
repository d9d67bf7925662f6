#!/usr/bin/env python3
"""String#length over 64 MiB of EUC-JP, Shift_JIS, GB18030 and UTF-16LE
text (encoding_bench), as GB/s of text: the bytes over the median wall-clock
time of three runs.  The goal is a share of memory bandwidth, so there is no
peer program.

Usage: bench/encoding/run.py <build dir> [runs]
"""
import json
import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

BUILD, RUNS = benchlib.arguments("build-rel", 3)
BENCH = os.path.join(BUILD, "bench", "encoding", "encoding_bench")
GOALS = {"EUC-JP": 1.0, "Shift_JIS": 1.0, "GB18030": 1.0, "UTF-16LE": 2.0}
TEXT_BYTES = 64 << 20  # each text, as encoding_bench makes it


def main():
    out = subprocess.run([BENCH, "--benchmark_format=json", f"--benchmark_repetitions={RUNS}",
                          "--benchmark_filter=^length/"], check=True, capture_output=True, text=True).stdout
    runs = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") == "iteration":
            runs.setdefault(b["run_name"], []).append(TEXT_BYTES / (b["real_time"] / 1e3))  # real_time in ms
    print(f"String#length of 64 MiB, median of {RUNS}; GB/s of text (wall clock)")
    for name, goal in GOALS.items():
        rate = statistics.median(runs[f"length/{name}"]) / 1e9
        print(f"{name:<12}{rate:>8.2f}   goal >= {goal:.1f}")
        benchlib.table_row(f"String#length 64 MiB {name}", "memory bandwidth", rate, goal, "GB/s")


if __name__ == "__main__":
    main()

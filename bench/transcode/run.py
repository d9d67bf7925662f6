#!/usr/bin/env python3
"""String#encode over 64 MiB texts beside glibc's iconv(3) and python3's
codecs on the same bytes.  transcode_bench times encode and iconv (into a
fresh buffer per conversion, as encode makes a new String) in its process;
python3's bytes.decode(...).encode(...) is timed in this one.  Each figure
is the median of three runs of the conversion alone, the text in memory.

Usage: bench/transcode/run.py <build dir> [runs]
"""
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

benchlib.run_under_system_python()
BUILD, RUNS = benchlib.arguments("build-rel", 3)
BENCH = os.path.join(BUILD, "bench", "transcode", "transcode_bench")
CODECS = {"UTF-8": "utf-8", "UTF-16LE": "utf-16-le", "ISO-8859-1": "latin-1", "GB18030": "gb18030",
          "EUC-JP": "euc_jp", "Shift_JIS": "shift_jis"}
ROWS = ["UTF-8>UTF-16LE", "UTF-16LE>UTF-8", "ISO-8859-1>UTF-8", "GB18030>UTF-8", "UTF-8>Shift_JIS"]
PAIRS = ROWS + ["EUC-JP>UTF-8"]


def bench_medians(env):
    """Seconds per run of each benchmark, the median of RUNS repetitions."""
    out = subprocess.run([BENCH, "--benchmark_format=json", f"--benchmark_repetitions={RUNS}",
                          "--benchmark_filter=^(encode|iconv)/"], check=True, capture_output=True, text=True,
                         env=env).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type") == "iteration":
            times.setdefault(b["run_name"], []).append(b["real_time"] / 1e3)  # ms
    return {name: statistics.median(t) for name, t in times.items()}


def python_median(data, src, dst):
    runs = []
    for _ in range(RUNS):
        started = time.perf_counter()
        data.decode(src).encode(dst)
        runs.append(time.perf_counter() - started)
    return statistics.median(runs)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        ours = bench_medians(dict(os.environ, TRANSCODE_BENCH_DIR=tmp))
        print(f"String#encode of 64 MiB, median of {RUNS}; ms per conversion")
        print(f"{'pair':<20}{'kestrin':>9}{'iconv':>9}{'python3':>9}{'k/iconv':>9}{'k/py':>7}")
        for pair in PAIRS:
            src, dst = pair.split(">")
            data = open(os.path.join(tmp, pair.replace(">", "_") + ".txt"), "rb").read()
            k, i = ours[f"encode/{pair}"], ours[f"iconv/{pair}"]
            p = python_median(data, CODECS[src], CODECS[dst])
            print(f"{pair:<20}{k * 1e3:>9.1f}{i * 1e3:>9.1f}{p * 1e3:>9.1f}{k / i:>9.2f}{k / p:>7.2f}")
            if pair in ROWS:
                path = f"String#encode {src}->{dst}"
                benchlib.table_row(path, "glibc iconv", k / i, 1.0)
                benchlib.table_row(path, "python3 codecs", k / p, 1.0)
        print("ratio: our time / peer time (at or below 1.0 meets the goal)")


if __name__ == "__main__":
    main()

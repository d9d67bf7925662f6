#!/usr/bin/env python3
"""Memtape line reading beside python3's text in-memory stream, in one run.

Both sides build the same 64 MiB of source-like lines, then time only the
loop that reads them back line by line (best of several runs, in-process
clocks), so the figures compare the readers and not the start-up.

Usage: bench/memtape/run.py <build dir> [runs]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import PYTHON3, arguments, best_timings, kestrin_timed, launcher, python_timed, table_row  # noqa: E402

BUILD, RUNS = arguments("build-rel", 3)
SIZE = 64 << 20

LINE = "    total = compute(alpha, beta) + 42  # a comment of some length\n"
REPEAT = SIZE // len(LINE)

KESTRIN_GETS = kestrin_timed(f"m = Memtape.new({LINE!r} * {REPEAT})", "n = 0\nwhile m.gets; n += 1; end")
PYTHON_GETS = python_timed(f"import io\nf = io.StringIO({LINE!r} * {REPEAT})", "n = 0\nwhile f.readline(): n += 1")


def best(argv):
    return best_timings(argv, RUNS)[0]


def main():
    mib = SIZE / 1048576
    k = best([launcher(BUILD), "-r", "memtape", "-e", KESTRIN_GETS])
    p = best([PYTHON3, "-c", PYTHON_GETS])
    print(f"gets over {mib:.0f} MiB of lines: kestrin {mib / k:.0f} MiB/s, python3 readline {mib / p:.0f} MiB/s, "
          f"ratio {p / k:.2f}x (best of {RUNS})")
    table_row("memtape gets over lines", "python3 io.StringIO.readline", k / p, 1.0)


main()

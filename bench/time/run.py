#!/usr/bin/env python3
"""Time.now and Time#strftime beside python3's time.localtime and
time.strftime in one run, timed inside each program; medians of RUNS runs.

Usage: bench/time/run.py <build dir> [runs]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import PYTHON3, arguments, median_timings, kestrin_per_call, launcher, print_ns_table, python_per_call  # noqa: E402

BUILD, RUNS = arguments("build-rel", 3)
N = 1_000_000
FMT = "%Y-%m-%d %H:%M:%S %z %a %b %j"

KESTRIN = kestrin_per_call(N, [("", "Time.now"), (f't = Time.now; f = "{FMT}"', "t.strftime(f)")])
PYTHON = python_per_call(N, [("", "time.localtime(time.time())"), (f'tm = time.localtime()\nf = "{FMT}"', "time.strftime(f, tm)")])


def best(argv):
    return median_timings(argv, RUNS, env=dict(os.environ, TZ=os.environ.get("TZ", "Europe/London")))


k = best([launcher(BUILD), "-e", KESTRIN])
p = best([PYTHON3, "-c", PYTHON])
print_ns_table(("Time.now / time.localtime(time())", "strftime"), k, p, width=36)

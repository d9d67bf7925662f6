#!/usr/bin/env python3
"""Time.now and Time#strftime beside python3's time.localtime and
time.strftime in one run, timed inside each program; best of RUNS processes.

Usage: bench/time/run.py <build dir> [runs]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import PYTHON3, arguments, best_timings, launcher, print_ns_table  # noqa: E402

BUILD, RUNS = arguments("build-rel", 3)
N = 1_000_000
FMT = "%Y-%m-%d %H:%M:%S %z %a %b %j"

KESTRIN = f'''
t0 = Time.now
{N}.times {{ Time.now }}
t1 = Time.now
f = "{FMT}"
{N}.times {{ t1.strftime(f) }}
t2 = Time.now
puts (t1 - t0) / {N}
puts (t2 - t1) / {N}
'''

PYTHON = f'''
import time
t0 = time.perf_counter()
for _ in range({N}): time.localtime(time.time())
t1 = time.perf_counter()
tm = time.localtime()
f = "{FMT}"
for _ in range({N}): time.strftime(f, tm)
t2 = time.perf_counter()
print((t1 - t0) / {N})
print((t2 - t1) / {N})
'''


def best(argv):
    return best_timings(argv, RUNS, env=dict(os.environ, TZ=os.environ.get("TZ", "Europe/London")))


k = best([launcher(BUILD), "-e", KESTRIN])
p = best([PYTHON3, "-c", PYTHON])
print_ns_table(("Time.now / time.localtime(time())", "strftime"), k, p, width=36)

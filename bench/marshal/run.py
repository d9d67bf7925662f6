#!/usr/bin/env python3
"""Marshal.dump and Marshal.load of a nested structure of about 1 MiB beside
python3's pickle (its C implementation, the default protocol) in one run.

Both sides build the same structure (Symbols become str in python3), then
time REPS dumps and REPS loads inside the program (start-up excluded on both
sides); each figure is the median of RUNS processes.

Usage: bench/marshal/run.py <build dir> [runs]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import PYTHON3, arguments, launcher, median_timings, table_row  # noqa: E402

BUILD, RUNS = arguments("build-rel", 3)
ITEMS = 6000
REPS = 20

KESTRIN = f'''
data = []
{ITEMS}.times {{ |i| data << {{"name" => "item-#{{i}}", "id" => i, "big" => i * 4611686018427387904, "score" => i * 1.5, "tags" => [:alpha, :beta, "t#{{i % 7}}"], "nested" => {{"xs" => [i, i + 1, i + 2], "flag" => i % 2 == 0, "none" => nil}}}} }}
bytes = Marshal.dump(data)
t0 = Process.clock_gettime(Process::CLOCK_MONOTONIC)
{REPS}.times {{ Marshal.dump(data) }}
t1 = Process.clock_gettime(Process::CLOCK_MONOTONIC)
{REPS}.times {{ Marshal.load(bytes) }}
t2 = Process.clock_gettime(Process::CLOCK_MONOTONIC)
puts bytes.bytesize
puts (t1 - t0) / {REPS}
puts (t2 - t1) / {REPS}
'''

PYTHON = f'''
import pickle, time
data = []
for i in range({ITEMS}):
    data.append({{"name": "item-%d" % i, "id": i, "big": i * 4611686018427387904, "score": i * 1.5,
                 "tags": ["alpha", "beta", "t%d" % (i % 7)],
                 "nested": {{"xs": [i, i + 1, i + 2], "flag": i % 2 == 0, "none": None}}}})
b = pickle.dumps(data)
t0 = time.perf_counter()
for _ in range({REPS}): pickle.dumps(data)
t1 = time.perf_counter()
for _ in range({REPS}): pickle.loads(b)
t2 = time.perf_counter()
print(len(b))
print((t1 - t0) / {REPS})
print((t2 - t1) / {REPS})
'''


k = median_timings([launcher(BUILD), "-e", KESTRIN], RUNS)
p = median_timings([PYTHON3, "-c", PYTHON], RUNS)
print(f"{'':24}{'kestrin':>12}{'python3':>12}{'ratio':>8}")
print(f"{'bytes':24}{k[0]:>12.0f}{p[0]:>12.0f}")
for name, i in (("dump ms", 1), ("load ms", 2)):
    print(f"{name:24}{k[i] * 1e3:>12.2f}{p[i] * 1e3:>12.2f}{k[i] / p[i]:>8.2f}")
print("ratio: kestrin time / python3 time (below 1: kestrin faster)")
table_row("Marshal.dump", "pickle", k[1] / p[1], 1.0)
table_row("Marshal.load", "pickle", k[2] / p[2], 1.0)

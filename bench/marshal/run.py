#!/usr/bin/env python3
"""Marshal.dump and Marshal.load of a nested structure of about 1 MiB beside
python3's pickle (its C implementation, the default protocol) in one run.

Both sides build the same structure (Symbols become str in python3), then
time REPS dumps and REPS loads inside the program (start-up excluded on both
sides); each figure is the median of RUNS processes.

The structures are not the same object graph: a Hash of ours keeps its own
frozen copy of each String key, so every record has nine key Strings to write,
while python3's records share the key literals and pickle writes each of them
once and a back-reference after.  The "same graph" rows time python3 again on
records whose keys are copies of their own (as ours are), so both sides write
one String per key; the strings and memo entries pickle writes are counted
beside them.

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
# What the bytes hold, counted by a load that sees every value: the Strings,
# and every object written (numbered, so that a second reference links).
strings = objects = 0
Marshal.load(bytes, proc {{ |v| strings += 1 if String === v; objects += 1 if [String, Array, Hash, Float, Bignum].any? {{ |c| c === v }}; v }})
puts bytes.bytesize, strings, objects
puts (t1 - t0) / {REPS}
puts (t2 - t1) / {REPS}
'''

PYTHON = f'''
import pickle, pickletools, time
def own(key):  # a copy of the key no other record shares (a slice makes a new str)
    return (key + ".")[:-1]
def build(k):
    data = []
    for i in range({ITEMS}):
        data.append({{k("name"): "item-%d" % i, k("id"): i, k("big"): i * 4611686018427387904, k("score"): i * 1.5,
                     k("tags"): ["alpha", "beta", "t%d" % (i % 7)],
                     k("nested"): {{k("xs"): [i, i + 1, i + 2], k("flag"): i % 2 == 0, k("none"): None}}}})
    return data
for data in (build(lambda key: key), build(own)):
    b = pickle.dumps(data)
    t0 = time.perf_counter()
    for _ in range({REPS}): pickle.dumps(data)
    t1 = time.perf_counter()
    for _ in range({REPS}): pickle.loads(b)
    t2 = time.perf_counter()
    ops = [op.name for op, _, _ in pickletools.genops(b)]
    print(len(b), ops.count("SHORT_BINUNICODE") + ops.count("BINUNICODE"), ops.count("MEMOIZE"))
    print((t1 - t0) / {REPS})
    print((t2 - t1) / {REPS})
'''


k = median_timings([launcher(BUILD), "-e", KESTRIN], RUNS)
p = median_timings([PYTHON3, "-c", PYTHON], RUNS)
shared, same = p[:5], p[5:]
print(f"{'':32}{'kestrin':>12}{'python3':>12}{'ratio':>8}")
print(f"{'bytes':32}{k[0]:>12.0f}{shared[0]:>12.0f}")
for name, i in (("dump ms", 3), ("load ms", 4)):
    print(f"{name:32}{k[i] * 1e3:>12.2f}{shared[i] * 1e3:>12.2f}{k[i] / shared[i]:>8.2f}")
print(f"{'same graph: bytes':32}{k[0]:>12.0f}{same[0]:>12.0f}")
for name, i in (("same graph: dump ms", 3), ("same graph: load ms", 4)):
    print(f"{name:32}{k[i] * 1e3:>12.2f}{same[i] * 1e3:>12.2f}{k[i] / same[i]:>8.2f}")
print(f"written: ours {k[1]:.0f} strings, {k[2]:.0f} objects; pickle {shared[1]:.0f} strings, "
      f"{shared[2]:.0f} memo entries; {same[1]:.0f} and {same[2]:.0f} with keys of their own")
print("ratio: kestrin time / python3 time (below 1: kestrin faster)")
table_row("Marshal.dump", "pickle", k[3] / shared[3], 1.0)
table_row("Marshal.load", "pickle", k[4] / shared[4], 1.0)
table_row("Marshal.dump, same graph", "pickle", k[3] / same[3], 1.0)
table_row("Marshal.load, same graph", "pickle", k[4] / same[4], 1.0)

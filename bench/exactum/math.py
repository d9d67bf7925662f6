#!/usr/bin/env python3
"""Exactum#sqrt, BigMath.exp and BigMath.log at 100 and 1,000 digits beside
python3's decimal (libmpdec) at the same precision, each timed inside its
own program over the same loop; medians of RUNS runs.

Usage: bench/exactum/math.py <build dir> [runs]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import PYTHON3, arguments, launcher, median_timings, table_row  # noqa: E402

BUILD, RUNS = arguments("build-rel", 3)
# digits: repetitions of each operation
SIZES = {100: 400, 1000: 8}
OPS = ("sqrt(2)", "exp(1.5)", "log(2)")

KESTRIN = """
def per_call(reps)
  t = Process.clock_gettime(Process::CLOCK_MONOTONIC)
  reps.times { yield }
  (Process.clock_gettime(Process::CLOCK_MONOTONIC) - t) / reps
end
two, x = Exactum("2"), Exactum("1.5")
""" + "".join(f"""
puts per_call({reps}) {{ two.sqrt({n}) }}
puts per_call({reps}) {{ BigMath.exp(x, {n}) }}
puts per_call({reps}) {{ BigMath.log(two, {n}) }}
""" for n, reps in SIZES.items())

PYTHON = """
import time
from decimal import Decimal, getcontext
def per_call(reps, f):
    t = time.monotonic()
    for _ in range(reps): f()
    return (time.monotonic() - t) / reps
two, x = Decimal(2), Decimal("1.5")
""" + "".join(f"""
getcontext().prec = {n}
print(per_call({reps}, two.sqrt))
print(per_call({reps}, x.exp))
print(per_call({reps}, two.ln))
""" for n, reps in SIZES.items())


def main():
    ours = median_timings([launcher(BUILD), "-r", "exactum", "-e", KESTRIN], RUNS)
    theirs = median_timings([PYTHON3, "-c", PYTHON], RUNS)
    print(f"{'operation':<18}{'exactum us':>12}{'decimal us':>12}{'ratio':>8}   (median of {RUNS})")
    rows = [(op, n) for n in SIZES for op in OPS]
    for (op, n), k, p in zip(rows, ours, theirs):
        print(f"{op + '/' + str(n):<18}{k * 1e6:>12.1f}{p * 1e6:>12.1f}{k / p:>8.2f}")
        if op != "sqrt(2)" and (n == 100 or op == "log(2)"):
            table_row(f"BigMath.{op.split('(')[0]} at {n:,} digits", "python3 decimal", k / p, 1.4)
    print("ratio: exactum's time over decimal's")


main()

#!/usr/bin/env python3
"""Exactum#sqrt, BigMath.exp and BigMath.log at 100 and 1,000 digits beside
python3's decimal (libmpdec) at the same precision, each timed inside its
own program (best of several runs), both in the same run.

Usage: bench/exactum/math.py <build dir> [runs]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import PYTHON3, arguments, best_timings, launcher  # noqa: E402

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
    ours = best_timings([launcher(BUILD), "-r", "exactum", "-e", KESTRIN], RUNS)
    theirs = best_timings([PYTHON3, "-c", PYTHON], RUNS)
    print(f"{'operation':<18}{'exactum op/s':>14}{'decimal op/s':>14}{'ratio':>8}   (best of {RUNS})")
    rows = [f"{op}/{n}" for n in SIZES for op in OPS]
    for name, k, p in zip(rows, ours, theirs):
        print(f"{name:<18}{1 / k:>14.1f}{1 / p:>14.1f}{p / k:>8.2f}")
    print("ratio: exactum's rate over decimal's (0.7 and above meets the goal)")


main()

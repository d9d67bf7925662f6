"""What the bench runners share: the timings a program prints, best of several runs."""
import os
import subprocess
import sys

# The peer every runner measures against: Debian's own python3, named in
# full, never whichever python3 comes first on PATH (a user's build can be
# slower and flatter the ratios).
PYTHON3 = "/usr/bin/python3"


def _timing_rows(argv, runs, env):
    """Runs argv `runs` times; each run prints its figures as blank-separated
    numbers.  Answers one row of figures per run."""
    return [[float(x) for x in subprocess.run(argv, check=True, capture_output=True, text=True,
                                              env=env).stdout.split()]
            for _ in range(runs)]


def best_timings(argv, runs, env=None):
    """The least of each figure over `runs` runs of argv."""
    return [min(column) for column in zip(*_timing_rows(argv, runs, env))]


def median_timings(argv, runs=3, env=None):
    """The median of each figure over `runs` runs of argv."""
    return [sorted(column)[len(column) // 2] for column in zip(*_timing_rows(argv, runs, env))]


def run_under_system_python():
    """For a runner that times python3 work in its own process: runs it
    again under PYTHON3 when another interpreter started it."""
    if os.path.realpath(sys.executable) != os.path.realpath(PYTHON3):
        os.execv(PYTHON3, [PYTHON3] + sys.argv)


def print_medians_us(work, runs=3, prefix="python3_"):
    """Times each entry of work, {name: (f, count)}, in this process: calls f
    count times, `runs` times over, and prints 'PREFIXname T us' with the
    median of the microseconds per call."""
    import statistics
    import time
    for name, (f, count) in work.items():
        per_call = []
        for _ in range(runs):
            t0 = time.perf_counter()
            for _ in range(count):
                f()
            per_call.append((time.perf_counter() - t0) / count * 1e6)
        print("%s%s %.3f us" % (prefix, name, statistics.median(per_call)))

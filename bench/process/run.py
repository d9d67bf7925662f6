#!/usr/bin/env python3
"""Cost of starting and waiting for a child process, beside python3.

Each row starts the same command N times in one process of each language,
timed inside that process with its monotonic clock; the median of several
runs, in microseconds per child.

Usage: bench/process/run.py <build dir> [children] [runs]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import PYTHON3, arguments, kestrin_timed, launcher, median_timings, python_timed, table_row  # noqa: E402

BUILD, N, RUNS = arguments("build-rel", 1000, 3)
KESTRIN = launcher(BUILD)

# name: (kestrin body, python3 body)
ROWS = [
    ("program, no shell", 'system("/bin/true")', 'subprocess.run(["/bin/true"])'),
    ("shell command line", 'system("exit 0")', 'os.system("exit 0")'),
    ("output captured", 'send(:"`", "echo hi")', 'subprocess.run(["echo", "hi"], capture_output=True)'),
    ("pipe read to the end", 'IO.popen(["echo", "hi"]) { |io| io.read }',
     'subprocess.Popen(["echo", "hi"], stdout=subprocess.PIPE).communicate()'),
]


def median(argv):
    return median_timings(argv, RUNS)[0]


print(f"{'':24}{'kestrin':>12}{'python3':>12}{'ratio':>8}   (us per child, {N} children, median of {RUNS})")
for name, k_body, py_body in ROWS:
    k = median([KESTRIN, "-e", kestrin_timed("", f"{N}.times {{ {k_body} }}")]) / N * 1e6
    py = median([PYTHON3, "-c", python_timed("import os, subprocess", f"for i in range({N}): {py_body}")]) / N * 1e6
    print(f"{name:24}{k:12.1f}{py:12.1f}{k / py:8.2f}")
    table_row(f"child process: {name}", "python3 subprocess", k / py, 1.0)

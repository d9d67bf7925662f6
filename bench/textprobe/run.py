#!/usr/bin/env python3
"""StringScanner tokenising source-like text beside python3's re, in one run.

Both sides build the same 64 MiB of text and time only the tokenising loop
(best of several runs, in-process clocks): identifiers, numbers, blanks and
single punctuation characters, tried in that order at each position, as a
python3 scanner loop does with compiled patterns and match(text, pos).

Usage: bench/textprobe/run.py <build dir> [runs]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import PYTHON3, arguments, best_timings, kestrin_timed, launcher, python_timed, table_row  # noqa: E402

BUILD, RUNS = arguments("build-rel", 3)
SIZE = 64 << 20

LINE = "    total = compute(alpha, beta) + 42; # note\n"
REPEAT = SIZE // len(LINE)

KESTRIN_SCAN = kestrin_timed(f"s = StringScanner.new({LINE!r} * {REPEAT})", """n = 0
until s.eos?
  s.skip(/[A-Za-z_]\\w*/) || s.skip(/\\d+/) || s.skip(/\\s+/) || s.skip(/./m)
  n += 1
end""")

PYTHON_SCAN = python_timed(f"""import re
text = {LINE!r} * {REPEAT}
pats = [re.compile(p).match for p in (r'[A-Za-z_]\\w*', r'\\d+', r'\\s+', r'(?s).')]""", """pos, end, n = 0, len(text), 0
while pos < end:
    for m in pats:
        r = m(text, pos)
        if r:
            pos = r.end()
            break
    n += 1""")


def best(argv):
    return best_timings(argv, RUNS)[0]


def main():
    mib = SIZE / 1048576
    k = best([launcher(BUILD), "-r", "textprobe", "-e", KESTRIN_SCAN])
    p = best([PYTHON3, "-c", PYTHON_SCAN])
    print(f"tokenising {mib:.0f} MiB: kestrin StringScanner {mib / k:.1f} MiB/s, python3 re {mib / p:.1f} MiB/s, "
          f"ratio {p / k:.2f}x (best of {RUNS})")
    table_row("StringScanner tokenising", "python3 re", k / p, 1.0)


main()

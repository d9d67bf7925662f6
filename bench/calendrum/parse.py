#!/usr/bin/env python3
"""Date.parse and Date.strptime of typical texts beside python3's
datetime.strptime and email.utils.parsedate_to_datetime in one run, timed
inside each program, best of RUNS processes; and the worst case, Date._parse
of 32 KiB of hostile digits and letters.

Usage: bench/calendrum/parse.py <build dir> [runs]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import PYTHON3, arguments, best_timings, kestrin_per_call, launcher, python_per_call  # noqa: E402

BUILD, RUNS = arguments("build-rel", 3)
N = 50_000
MAIL = "Sat, 03 Feb 2001 04:05:06 +0700"
ISO = "2001-02-03T04:05:06"
HOSTILE = ['"1" * 16384 + "x" * 16384', '"1" * 32767 + "x"', '"a1" * 16384', '"1:" * 16384',
           '"Jan1" * 8192', '"1 a" * 10922', '"\'1" * 16384', '"1-" * 16384']

KESTRIN = kestrin_per_call(N, [
    ("", f'Date.parse("{MAIL}")'),
    ("", f'Date.strptime("{ISO}", "%Y-%m-%dT%H:%M:%S")'),
    ("", f'Date.parse("{ISO}")'),
]) + f"""worst = 0
[{", ".join(HOSTILE)}].each {{ |s| a = Time.now; Date._parse(s); d = Time.now - a; worst = d if d > worst }}
puts worst
"""

PYTHON = python_per_call(N, [
    ("import datetime, email.utils", f'email.utils.parsedate_to_datetime("{MAIL}")'),
    ("", f'datetime.datetime.strptime("{ISO}", "%Y-%m-%dT%H:%M:%S")'),
    ("", f'datetime.datetime.fromisoformat("{ISO}")'),
])


k = best_timings([launcher(BUILD), "-r", "calendrum", "-e", KESTRIN], RUNS)
p = best_timings([PYTHON3, "-c", PYTHON], RUNS)
rows = [("Date.parse(mail) / email.utils.parsedate_to_datetime", k[0], p[0]),
        ("Date.strptime / datetime.strptime", k[1], p[1]),
        ("Date.parse(ISO) / datetime.fromisoformat", k[2], p[2])]
for name, kt, pt in rows:
    print(f"{name:55} {kt * 1e6:8.2f} us {pt * 1e6:8.2f} us  python/kestrin {pt / kt:5.2f}x")
print(f"worst Date._parse of 32 KiB hostile text: {k[3]:.4f} s")

#!/usr/bin/env python3
"""Date.parse, Date.strptime and DateTime.iso8601 of typical texts beside
python3's email.utils.parsedate_to_datetime, datetime.strptime and
fromisoformat, each side timed inside its own program over the same loop,
medians of RUNS runs; and the worst case, Date._parse of 32 KiB of hostile
digits and letters.

Usage: bench/calendrum/parse.py <build dir> [runs]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import PYTHON3, arguments, kestrin_per_call, launcher, median_timings, python_per_call, table_row  # noqa: E402

BUILD, RUNS = arguments("build-rel", 3)
N = 50_000
MAIL = "Sat, 03 Feb 2001 04:05:06 +0700"
ISO = "2001-02-03T04:05:06"
ISO_ZONED = "2001-02-03T04:05:06+07:00"
ISO_DATE = "2001-02-03"
HOSTILE = ['"1" * 16384 + "x" * 16384', '"1" * 32767 + "x"', '"a1" * 16384', '"1:" * 16384',
           '"Jan1" * 8192', '"1 a" * 10922', '"\'1" * 16384', '"1-" * 16384']

KESTRIN = kestrin_per_call(N, [
    ("", f'Date.parse("{MAIL}")'),
    ("", f'Date.strptime("{ISO}", "%Y-%m-%dT%H:%M:%S")'),
    ("", f'Date.parse("{ISO_DATE}")'),
    ("", f'DateTime.iso8601("{ISO}")'),
    ("", f'DateTime.iso8601("{ISO_ZONED}")'),
]) + f"""worst = 0
[{", ".join(HOSTILE)}].each {{ |s| a = Time.now; Date._parse(s); d = Time.now - a; worst = d if d > worst }}
puts worst
"""

PYTHON = python_per_call(N, [
    ("import datetime, email.utils", f'email.utils.parsedate_to_datetime("{MAIL}")'),
    ("", f'datetime.datetime.strptime("{ISO}", "%Y-%m-%dT%H:%M:%S")'),
    ("", f'datetime.date.fromisoformat("{ISO_DATE}")'),
    ("", f'datetime.datetime.fromisoformat("{ISO}")'),
    ("", f'datetime.datetime.fromisoformat("{ISO_ZONED}")'),
])


k = median_timings([launcher(BUILD), "-r", "calendrum", "-e", KESTRIN], RUNS)
p = median_timings([PYTHON3, "-c", PYTHON], RUNS)
rows = [("Date.parse of a mail date", "email.utils.parsedate_to_datetime", 0.5),
        ("Date.strptime", "datetime.strptime", None),
        ("Date.parse of ISO text", "date.fromisoformat", 2.0),
        ("DateTime.iso8601", "datetime.fromisoformat", 1.0),
        ("DateTime.iso8601 with an offset", "datetime.fromisoformat", None)]
for (name, peer, goal), kt, pt in zip(rows, k, p):
    print(f"{name + ' / ' + peer:60} {kt * 1e6:8.2f} us {pt * 1e6:8.2f} us  ratio {kt / pt:5.2f}")
    if goal:
        table_row(name, peer, kt / pt, goal)
print("ratio: kestrin's time over python3's")
print(f"worst Date._parse of 32 KiB hostile text: {k[len(rows)]:.4f} s")

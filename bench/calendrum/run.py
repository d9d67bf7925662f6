#!/usr/bin/env python3
"""DateTime#strftime, Date#+ and Date#>> beside python3's datetime.strftime,
date + timedelta and a month shift in one run, timed inside each program;
best of RUNS processes.

Usage: bench/calendrum/run.py <build dir> [runs]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import PYTHON3, arguments, best_timings, launcher, print_ns_table  # noqa: E402

BUILD, RUNS = arguments("build-rel", 3)
N = 200_000
FMT = "%Y-%m-%dT%H:%M:%S.%N %z %a %b %j"

KESTRIN = f'''
d = DateTime.new(2001, 2, 3, 4, 5, 6, "+09:00")
f = "{FMT}"
t0 = Time.now
{N}.times {{ d.strftime(f) }}
t1 = Time.now
day = Date.new(2001, 2, 3)
{N}.times {{ |i| day + i }}
t2 = Time.now
{N}.times {{ |i| day >> (i % 1200) }}
t3 = Time.now
puts (t1 - t0) / {N}
puts (t2 - t1) / {N}
puts (t3 - t2) / {N}
'''

PYTHON = f'''
import calendar, datetime, time
tz = datetime.timezone(datetime.timedelta(hours=9))
d = datetime.datetime(2001, 2, 3, 4, 5, 6, tzinfo=tz)
f = "{FMT}".replace("%N", "%f")
t0 = time.perf_counter()
for _ in range({N}): d.strftime(f)
t1 = time.perf_counter()
day = datetime.date(2001, 2, 3)
for i in range({N}): day + datetime.timedelta(days=i)
t2 = time.perf_counter()
for i in range({N}):
    y, m = divmod(day.year * 12 + day.month - 1 + i % 1200, 12)
    day.replace(year=y, month=m + 1, day=min(day.day, calendar.monthrange(y, m + 1)[1]))
t3 = time.perf_counter()
print((t1 - t0) / {N})
print((t2 - t1) / {N})
print((t3 - t2) / {N})
'''


k = best_timings([launcher(BUILD), "-r", "calendrum", "-e", KESTRIN], RUNS)
p = best_timings([PYTHON3, "-c", PYTHON], RUNS)
print_ns_table(("DateTime#strftime / datetime.strftime", "Date#+ / date + timedelta", "Date#>> / month shift"), k, p)

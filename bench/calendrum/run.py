#!/usr/bin/env python3
"""DateTime#strftime, Date#+ and Date#>> beside python3's datetime.strftime,
date + timedelta and a month shift in one run, timed inside each program;
medians of RUNS runs.

Usage: bench/calendrum/run.py <build dir> [runs]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import PYTHON3, arguments, median_timings, kestrin_per_call, launcher, print_ns_table, python_per_call  # noqa: E402

BUILD, RUNS = arguments("build-rel", 3)
N = 200_000
FMT = "%Y-%m-%dT%H:%M:%S.%N %z %a %b %j"

KESTRIN = kestrin_per_call(N, [
    (f'd = DateTime.new(2001, 2, 3, 4, 5, 6, "+09:00"); f = "{FMT}"', "d.strftime(f)"),
    ("day = Date.new(2001, 2, 3)", "day + i"),
    ("", "day >> (i % 1200)"),
])

PYTHON = python_per_call(N, [
    ("import calendar, datetime\ntz = datetime.timezone(datetime.timedelta(hours=9))\n"
     f"d = datetime.datetime(2001, 2, 3, 4, 5, 6, tzinfo=tz)\nf = \"{FMT}\".replace(\"%N\", \"%f\")", "d.strftime(f)"),
    ("day = datetime.date(2001, 2, 3)", "day + datetime.timedelta(days=i)"),
    ("", "y, m = divmod(day.year * 12 + day.month - 1 + i % 1200, 12)\n"
         "day.replace(year=y, month=m + 1, day=min(day.day, calendar.monthrange(y, m + 1)[1]))"),
])


k = median_timings([launcher(BUILD), "-r", "calendrum", "-e", KESTRIN], RUNS)
p = median_timings([PYTHON3, "-c", PYTHON], RUNS)
print_ns_table(("DateTime#strftime / datetime.strftime", "Date#+ / date + timedelta", "Date#>> / month shift"), k, p)

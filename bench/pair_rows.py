#!/usr/bin/env python3
"""Passes a benchmark script's output through and adds a summary-table row
for each operation it times on both sides: a Google Benchmark median line
"module_NAME_median T us ..." beside a peer line "python3_NAME T us".

Usage: <script> | bench/pair_rows.py <row label> <peer>
"""
import re
import sys

from benchlib import table_row

UNITS = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}
OURS = re.compile(r"^module_(\w+?)_median\s+([\d.]+) (ns|us|ms|s)\b")
PEER = re.compile(r"^python3_(\w+) ([\d.]+) (ns|us|ms|s)\b")


def main():
    label, peer = sys.argv[1], sys.argv[2]
    ours, theirs = {}, {}
    for line in sys.stdin:
        sys.stdout.write(line)
        for pattern, found in ((OURS, ours), (PEER, theirs)):
            m = pattern.match(line)
            if m:
                found[m.group(1)] = float(m.group(2)) * UNITS[m.group(3)]
    for name, us in ours.items():
        if name in theirs:
            table_row(f"{label}: {name.replace('_', ' ')}", peer, us / theirs[name], 1.0)


if __name__ == "__main__":
    main()

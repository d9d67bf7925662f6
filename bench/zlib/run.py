#!/usr/bin/env python3
"""Deflate (levels 6 and 1), inflate and gzip line reading of mixed text,
through the launcher beside raw zlib from C (zlib_raw) and python3's zlib
and gzip, in one run.  Each figure is the median of three runs of the work
itself, timed inside each process on the monotonic clock once the input is
in memory (line reading includes the file's reading and decompression).
Ratios are our time over the peer's.

Usage: bench/zlib/run.py <build dir> [MiB] [runs]
"""
import os
import random
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import PYTHON3, arguments, kestrin_timed, launcher, median_timings, python_timed, table_row  # noqa: E402

BUILD, MIB, RUNS = arguments("build-rel", 64, 3)
KESTRIN = launcher(BUILD)
RAW = os.path.join(BUILD, "bench", "zlib", "zlib_raw")


def mixed_text(size):
    rng = random.Random(1)
    words = [("".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))))
             for _ in range(5000)]
    parts, n = [], 0
    while n < size:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(3, 15)))
        line += " %d\n" % rng.randint(0, 10 ** 6)
        parts.append(line)
        n += len(line)
    return "".join(parts).encode()[:size]


def seconds(argv):
    """The median seconds of the work; each program prints them first."""
    return median_timings(argv, RUNS)[0]


def kestrin(work, path):
    return [KESTRIN, "-r", "zlib", "-e", kestrin_timed(f"d = File.binread({path!r})", work)]


def python(work, path):
    return [PYTHON3, "-c", python_timed(f"import zlib, gzip\nd = open({path!r}, 'rb').read()", work)]


def main():
    with tempfile.TemporaryDirectory() as tmp:
        text, packed, gz = (os.path.join(tmp, n) for n in ("text", "text.z", "text.gz"))
        data = mixed_text(MIB << 20)
        open(text, "wb").write(data)
        open(packed, "wb").write(zlib.compress(data, 6))
        subprocess.run(f"gzip -6 -c {text} > {gz}", shell=True, check=True)
        del data
        lines = f"n = 0; Zlib::GzipReader.open({gz!r}) {{ |g| g.each_line {{ n += 1 }} }}"
        # name, summary row (path, peer, goal) or None, raw, ours, python's
        rows = [
            ("deflate level 6", ("zlib deflate level 6", "raw zlib from C", 1.05), [RAW, "deflate", "6", text],
             kestrin("Zlib::Deflate.deflate(d, 6)", text), python("zlib.compress(d, 6)", text)),
            ("deflate level 1", ("zlib deflate level 1", "raw zlib from C", 1.05), [RAW, "deflate", "1", text],
             kestrin("Zlib::Deflate.deflate(d, 1)", text), python("zlib.compress(d, 1)", text)),
            ("inflate", None, [RAW, "inflate", packed],
             kestrin("Zlib::Inflate.inflate(d)", packed), python("zlib.decompress(d)", packed)),
            ("GzipReader lines", ("GzipReader line reading", "raw gzgets", 1.05), [RAW, "gzlines", gz],
             kestrin(lines, text), python(f"n = sum(1 for _ in gzip.open({gz!r}))", text)),
        ]
        print(f"{MIB} MiB of mixed text, median of {RUNS}; seconds; ratio = kestrin time / peer time")
        print(f"{'work':<18}{'raw zlib':>10}{'kestrin':>10}{'python3':>10}{'k/raw':>8}{'k/py':>8}")
        for name, summary, raw, kx, py in rows:
            r, k, p = (seconds(c) for c in (raw, kx, py))
            print(f"{name:<18}{r:>10.3f}{k:>10.3f}{p:>10.3f}{k / r:>8.2f}{k / p:>8.2f}")
            if summary:
                path, peer, goal = summary
                table_row(path, peer, k / r, goal)


main()

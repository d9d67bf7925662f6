#!/usr/bin/env python3
"""Deflate (levels 6 and 1), inflate and gzip line reading of mixed text,
through the launcher beside raw zlib from C (zlib_raw) and python3's zlib, in
one run.  Each figure is the best of several runs of the work itself, timed
inside each process after the input is in memory (line reading includes the
file's reading and decompression).

Usage: bench/zlib/run.py <build dir> [MiB] [runs]
"""
import os
import random
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import PYTHON3, arguments, best_timings, launcher  # noqa: E402

BUILD, MIB, RUNS = arguments("build-rel", 256, 3)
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


def best(cmd):
    return best_timings(cmd, RUNS)[0]


def kestrin(body, path):
    prog = (f"d = File.binread({path!r}); t = Time.now; r = ({body}); "
            "puts format('%.4f', Time.now - t), r")
    return [KESTRIN, "-r", "zlib", "-e", prog]


def python(body, path):
    prog = (f"import time, zlib, gzip\nd = open({path!r}, 'rb').read()\nt = time.perf_counter()\n"
            f"r = {body}\nprint('%.4f' % (time.perf_counter() - t), r)")
    return [PYTHON3, "-c", prog]


def main():
    with tempfile.TemporaryDirectory() as tmp:
        text, packed, gz = (os.path.join(tmp, n) for n in ("text", "text.z", "text.gz"))
        data = mixed_text(MIB << 20)
        open(text, "wb").write(data)
        open(packed, "wb").write(zlib.compress(data, 6))
        subprocess.run(f"gzip -6 -c {text} > {gz}", shell=True, check=True)
        del data
        rows = [
            ("deflate level 6", text, [RAW, "deflate", "6", text],
             kestrin("Zlib::Deflate.deflate(d, 6).bytesize", text), python("len(zlib.compress(d, 6))", text)),
            ("deflate level 1", text, [RAW, "deflate", "1", text],
             kestrin("Zlib::Deflate.deflate(d, 1).bytesize", text), python("len(zlib.compress(d, 1))", text)),
            ("inflate", text, [RAW, "inflate", packed],
             kestrin("Zlib::Inflate.inflate(d).bytesize", packed), python("len(zlib.decompress(d))", packed)),
            ("GzipReader lines", text, [RAW, "gzlines", gz],
             kestrin(f"n = 0; Zlib::GzipReader.open({gz!r}) {{ |g| g.each_line {{ n += 1 }} }}; n", text),
             python(f"sum(1 for _ in gzip.open({gz!r}))", text)),
        ]
        size = MIB << 20
        print(f"{MIB} MiB of mixed text, best of {RUNS}; MB/s of uncompressed bytes")
        print(f"{'work':<18}{'raw zlib':>10}{'kestrin':>10}{'python3':>10}{'k/raw':>8}{'k/py':>8}")
        for name, _, raw, kx, py in rows:
            r, k, p = (size / 1e6 / best(c) for c in (raw, kx, py))
            print(f"{name:<18}{r:>10.1f}{k:>10.1f}{p:>10.1f}{k / r:>8.2f}{k / p:>8.2f}")


main()

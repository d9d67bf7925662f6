#!/usr/bin/env python3
"""File and directory work of the IO layer beside python3, in one run.

Each row runs the same work in each language as a fresh process over the same
files in a scratch directory and takes the median of several runs, less the
median start-up time of an empty program.

Usage: bench/io/run.py <build dir> [runs]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import PYTHON3, arguments, launcher, table_row  # noqa: E402

BUILD, RUNS = arguments("build-rel", 3)
KESTRIN = [launcher(BUILD), "-e"]
PYTHON = [PYTHON3, "-c"]
DIRS, FILES_PER_DIR = 200, 50
BIG_MB = 64
GLOBS, READS = 20, 10  # repeated so that the work outweighs start-up noise
LINES = 1_000_000
STATS = 200_000


def make_tree(root):
    for d in range(DIRS):
        sub = os.path.join(root, "tree", f"d{d // 20}", f"e{d}")
        os.makedirs(sub)
        for f in range(FILES_PER_DIR):
            open(os.path.join(sub, f"f{f}.{'c' if f % 2 else 'h'}"), "w").close()
    with open(os.path.join(root, "big"), "wb") as f:
        f.write(b"x" * (BIG_MB << 20))
    with open(os.path.join(root, "lines"), "w") as f:
        f.write("a line of text\n" * LINES)


def rows(root):
    tree, big, lines = (os.path.join(root, n) for n in ("tree", "big", "lines"))
    return [
        (f"Dir.glob('**/*.c'), {DIRS * FILES_PER_DIR} files", "ms", GLOBS,
         f"{GLOBS}.times {{ Dir.glob('{tree}/**/*.c').size }}",
         f"import glob\nfor i in range({GLOBS}): len(glob.glob('{tree}/**/*.c', recursive=True))"),
        (f"File.binread of {BIG_MB} MiB", "MB/s", READS * (BIG_MB << 20),
         f"{READS}.times {{ File.binread('{big}').size }}",
         f"for i in range({READS}): len(open('{big}', 'rb').read())"),
        ("IO.readlines of 1e6 lines", "ns/line", LINES, f"IO.readlines('{lines}').size",
         f"len(open('{lines}').readlines())"),
        ("File.stat", "ns/call", STATS, f"p = '{big}'; {STATS}.times {{ File.stat(p).size }}",
         f"import os\np = '{big}'\nfor i in range({STATS}): os.stat(p).st_size"),
    ]


def run(argv):
    t0 = time.perf_counter()
    proc = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        sys.exit(f"{argv[0]} failed: {proc.stderr.decode(errors='replace')}")
    return time.perf_counter() - t0


def median(argv):
    return sorted(run(argv) for _ in range(RUNS))[RUNS // 2]


def main():
    root = tempfile.mkdtemp(prefix="kx_io_bench.")
    try:
        make_tree(root)
        start = {"kestrin": median(KESTRIN + ["nil"]), "python3": median(PYTHON + ["pass"])}
        print(f"{'row':30} {'unit':>8} {'kestrin':>10} {'python3':>10} {'vs python3':>11}")
        for name, unit, per, k_prog, p_prog in rows(root):
            values = {}
            for lang, argv in (("kestrin", KESTRIN + [k_prog]), ("python3", PYTHON + [p_prog])):
                t = max(median(argv) - start[lang], 1e-9)
                values[lang] = {"ms": t * 1e3 / per, "MB/s": per / t / 1e6, "ns/line": t * 1e9 / per,
                                "ns/call": t * 1e9 / per}[unit]
            ratio = values["kestrin"] / values["python3"]
            if unit == "MB/s":
                ratio = 1 / ratio
            print(f"{name:30} {unit:>8} {values['kestrin']:10.2f} {values['python3']:10.2f} {ratio:10.2f}x")
            table_row(f"IO: {name}", "python3", ratio, 1.0)
        print("ratio: kestrin's cost over python3's (above 1: slower)")
    finally:
        shutil.rmtree(root)


if __name__ == "__main__":
    main()

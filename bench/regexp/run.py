#!/usr/bin/env python3
"""String#scan over 64 MiB of log lines through the launcher, beside
python3's re.findall on the same text.  Each side is a whole program that
reads the text, then times one scan inside its process on the monotonic
clock; the figure is the median of three runs.  Ratio = our time over
python3's.  (regexp_bench times more regexp work beside an embedded python,
whose shared libpython runs slower than Debian's /usr/bin/python3.)

Usage: bench/regexp/run.py <build dir> [runs]
"""
import os
import random
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import PYTHON3, arguments, kestrin_timed, launcher, median_timings, python_timed, table_row  # noqa: E402

BUILD, RUNS = arguments("build-rel", 3)
KESTRIN = launcher(BUILD)
TEXT_BYTES = 64 << 20

# name, pattern, summary row (path, goal) or None
JOBS = [
    ("scan words", "[a-z]+", ("regexp scan(/[a-z]+/)", 0.5)),
    ("scan pairs", r"(\w+)=(\d+)", None),
]


def log_text():
    rng = random.Random(20261226)
    levels = ["INFO", "WARN", "DEBUG", "ERROR"]
    users = ["alice", "bob", "carol", "dave", "erin", "mallory"]
    paths = ["/api/v1/items/", "/static/img/", "/login?next=/home&id=", "/search?q=widget&page="]
    lines, size = [], 0
    while size < TEXT_BYTES:
        line = (f"2026-12-{rng.randint(1, 28):02} {rng.randrange(24):02}:{rng.randrange(60):02}:"
                f"{rng.randrange(60):02}.{rng.randrange(1000):03} {rng.choice(levels)} [worker-{rng.randrange(32)}] "
                f"GET {rng.choice(paths)}{rng.randrange(100000)} status={rng.choice((200, 404))} "
                f"user={rng.choice(users)} bytes={rng.randrange(65536)}\n")
        lines.append(line)
        size += len(line)
    return "".join(lines)[:TEXT_BYTES]


def main():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "log.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write(log_text())
        print(f"{TEXT_BYTES >> 20} MiB of log lines, median of {RUNS}; ms; ratio = kestrin time / python3 time")
        print(f"{'work':<14}{'kestrin':>10}{'python3':>10}{'ratio':>8}")
        for name, pattern, summary in JOBS:
            ours = kestrin_timed(f"text = File.read({path!r}, encoding: 'UTF-8'); re = /{pattern}/",
                                 "found = text.scan(re)")
            peer = python_timed(f"import re\ntext = open({path!r}, encoding='utf-8').read()\n"
                                f"rx = re.compile({pattern!r})", "found = rx.findall(text)")
            k = median_timings([KESTRIN, "-e", ours], RUNS)[0]
            p = median_timings([PYTHON3, "-c", peer], RUNS)[0]
            print(f"{name:<14}{k * 1e3:>10.1f}{p * 1e3:>10.1f}{k / p:>8.2f}")
            if summary:
                table_row(summary[0], "python3 re", k / p, summary[1])


main()

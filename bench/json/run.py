#!/usr/bin/env python3
"""JSON parse and generate of two documents of about 64 MiB each, one of mixed
objects, arrays, numbers and strings and one mostly of long strings with
escapes, through the launcher beside python3's json module (its C
accelerator) on the same text, in one run.  Each figure is the median of
several runs, timed inside each process after the text is in memory (start-up
excluded on both sides); MB/s counts the bytes of the JSON text.

Usage: bench/json/run.py <build dir> [MiB] [runs]
"""
import json
import os
import random
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import PYTHON3, arguments, launcher, median_timings, table_row  # noqa: E402

BUILD, MIB, RUNS = arguments("build-rel", 64, 3)
KESTRIN = launcher(BUILD)


def mixed(size):
    rng = random.Random(1)
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))) for _ in range(2000)]
    items, n = [], 0
    while n < size:
        item = {"id": rng.randint(0, 10 ** 9), "name": rng.choice(words), "score": rng.random() * 100,
                "tags": [rng.choice(words) for _ in range(rng.randint(0, 5))], "active": rng.random() < 0.5,
                "nested": {"x": rng.randint(-1000, 1000), "y": None, "label": " ".join(rng.choice(words) for _ in range(4))}}
        items.append(item)
        n += 170
    return json.dumps(items)


def strings(size):
    rng = random.Random(2)
    pool = "abcdefghij klmnop\"\\\n\t/é€"
    items, n = [], 0
    while n < size:
        s = "".join(rng.choice(pool) for _ in range(rng.randint(200, 2000)))
        items.append(s)
        n += len(s) + 40
    return json.dumps(items, ensure_ascii=False)


PEER = "python3 json (C)"
GOAL = 0.5
ROWS = {"mixed": ("JSON.parse, mixed", "JSON.generate, mixed"), "strings": ("JSON.parse, long strings", None)}


def median(cmd):
    return median_timings(cmd, RUNS)[:2]


def kestrin(path):
    clock = "Process.clock_gettime(Process::CLOCK_MONOTONIC)"
    prog = (f"d = File.read({path!r}); t = {clock}; v = JSON.parse(d); p1 = {clock} - t; "
            f"t = {clock}; s = JSON.generate(v); g = {clock} - t; puts format('%.4f %.4f', p1, g)")
    return [KESTRIN, "-r", "json", "-e", prog]


def python(path):
    prog = (f"import json, time\nd = open({path!r}, encoding='utf-8').read()\nt = time.perf_counter()\n"
            "v = json.loads(d)\np = time.perf_counter() - t\nt = time.perf_counter()\n"
            "s = json.dumps(v, separators=(',', ':'), ensure_ascii=False)\ng = time.perf_counter() - t\n"
            "print('%.4f %.4f' % (p, g))")
    return [PYTHON3, "-c", prog]


def main():
    with tempfile.TemporaryDirectory() as tmp:
        for name, make in (("mixed", mixed), ("strings", strings)):
            text = make(MIB << 20)
            path = os.path.join(tmp, name + ".json")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            mb = os.path.getsize(path) / 1e6
            kp, kg = median(kestrin(path))
            pp, pg = median(python(path))
            print(f"{name:8} {mb:6.1f} MB  parse: kestrin {mb / kp:7.1f} MB/s python3 {mb / pp:7.1f} MB/s "
                  f"ratio {kp / pp:4.2f}x   generate: kestrin {mb / kg:7.1f} MB/s python3 {mb / pg:7.1f} MB/s "
                  f"ratio {kg / pg:4.2f}x")
            parse_row, generate_row = ROWS[name]
            table_row(parse_row, PEER, kp / pp, GOAL)
            if generate_row:
                table_row(generate_row, PEER, kg / pg, GOAL)
    print("ratio: kestrin time / python3 time (below 1: kestrin faster)")


if __name__ == "__main__":
    main()

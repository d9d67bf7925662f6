#!/usr/bin/env python3
"""JSON parse and generate of two documents of about 64 MiB each, one of mixed
objects, arrays, numbers and strings and one mostly of long strings with
escapes, through the launcher beside python3's json module (its C
accelerator) on the same text, in one run.  Each figure is the best of
several runs, timed inside each process after the text is in memory; MB/s
counts the bytes of the JSON text.

Usage: bench/json/run.py <build dir> [MiB] [runs]
"""
import json
import os
import random
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import PYTHON3, arguments, best_timings, launcher  # noqa: E402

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


def best(cmd):
    return best_timings(cmd, RUNS)[:2]


def kestrin(path):
    prog = (f"d = File.read({path!r}); t = Time.now; v = JSON.parse(d); p1 = Time.now - t; "
            "t = Time.now; s = JSON.generate(v); g = Time.now - t; puts format('%.4f %.4f', p1, g)")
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
            kp, kg = best(kestrin(path))
            pp, pg = best(python(path))
            print(f"{name:8} {mb:6.1f} MB  parse: kestrin {mb / kp:7.1f} MB/s python3 {mb / pp:7.1f} MB/s "
                  f"ratio {pp / kp:4.2f}x   generate: kestrin {mb / kg:7.1f} MB/s python3 {mb / pg:7.1f} MB/s "
                  f"ratio {pg / kg:4.2f}x")


if __name__ == "__main__":
    main()

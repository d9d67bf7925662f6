#!/usr/bin/env python3
"""YAML event parsing and emitting over libyaml beside python3's libyaml binding.

Over one 32 MiB document, in one run, best of RUNS interleaved runs:
  parse, native handler   psych_bench parse (a C++ handler counting events)
                          beside collections.deque(yaml.parse(..., Loader=CLoader), maxlen=0)
  parse, script handler   a handler class in script code counting events (the
                          launcher's run less its run without the parse) beside
                          a python loop counting yaml.parse(..., Loader=CLoader)
  parse and emit          every parsed event copied into Psych::Emitter, beside
                          yaml.emit(yaml.parse(..., Loader=CLoader), Dumper=CDumper),
                          both writing to a sink that counts the bytes
The python3 is Debian's (/usr/bin/python3), whose yaml module is linked with
the same libyaml.

Usage: bench/psych/run.py <build dir> [runs]
"""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import PYTHON3, arguments, launcher, table_row  # noqa: E402

BUILD, RUNS = arguments("build-rel", 3)
SIZE = 32 << 20
PYTHON = PYTHON3
HERE = os.path.dirname(os.path.abspath(__file__))


def document():
    """Block and flow collections, every scalar style, anchors and aliases."""
    parts, size, i = [], 0, 0
    while size < SIZE:
        item = (f"- id: {i}\n  name: 'item {i}'\n  text: \"line {i}\\twith escapes\"\n"
                f"  tags: [alpha, beta, {i % 97}]\n  base: &a{i} {{x: {i}, y: plain words}}\n"
                f"  copy: *a{i}\n  note: |\n    literal {i}\n    second line\n")
        parts.append(item)
        size += len(item)
        i += 1
    return "".join(parts).encode()


PY_PARSE = """
import collections, sys, time, yaml
data = open(sys.argv[1], 'rb').read()
t = time.perf_counter()
collections.deque(yaml.parse(data, Loader=yaml.CLoader), maxlen=0)
print(time.perf_counter() - t)
"""
PY_LOOP = """
import sys, time, yaml
data = open(sys.argv[1], 'rb').read()
t = time.perf_counter()
n = 0
for e in yaml.parse(data, Loader=yaml.CLoader):
    n += 1
print(time.perf_counter() - t)
"""
PY_EMIT = """
import sys, time, yaml
class Sink:
    n = 0
    def write(self, b): self.n += len(b)
data = open(sys.argv[1], 'rb').read()
t = time.perf_counter()
yaml.emit(yaml.parse(data, Loader=yaml.CLoader), Sink(), Dumper=yaml.CDumper, allow_unicode=True)
print(time.perf_counter() - t)
"""


def seconds(argv):
    out = subprocess.run(argv, check=True, capture_output=True, text=True).stdout.split()
    return float(out[-1])


def wall(argv):
    t = time.perf_counter()
    subprocess.run(argv, check=True, capture_output=True)
    return time.perf_counter() - t


def best_pair(ours, theirs):
    """The best time of each, their runs interleaved so both meet the same machine load."""
    a, b = [], []
    for _ in range(RUNS):
        a.append(ours())
        b.append(theirs())
    return min(a), min(b)


def main():
    bench = os.path.join(BUILD, "bench", "psych", "psych_bench")
    kestrin = [launcher(BUILD), "-r", "psych", os.path.join(HERE, "count_events.kx")]
    with tempfile.NamedTemporaryFile(suffix=".yml") as f:
        f.write(document())
        f.flush()
        path = f.name
        mb = os.path.getsize(path) / 1e6
        rows = [
            ("parse, native handler", lambda: seconds([bench, "parse", path]),
             lambda: seconds([PYTHON, "-c", PY_PARSE, path])),
            ("parse, script handler",
             lambda: wall(kestrin + [path]) - wall(kestrin + [path, "start"]),
             lambda: seconds([PYTHON, "-c", PY_LOOP, path])),
            ("parse and emit", lambda: seconds([bench, "emit", path]),
             lambda: seconds([PYTHON, "-c", PY_EMIT, path])),
        ]
        print(f"{mb:.1f} MB of YAML, best of {RUNS}")
        print(f"{'':24} {'kestrin MB/s':>13} {'python3 MB/s':>13} {'ratio':>7}")
        for name, ours, theirs in rows:
            a, b = best_pair(ours, theirs)
            print(f"{name:24} {mb / a:13.1f} {mb / b:13.1f} {b / a:7.2f}")
            table_row(f"YAML {name}", "python3 yaml (libyaml)", a / b, 1.0)


main()

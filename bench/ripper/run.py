#!/usr/bin/env python3
"""Source parsing with the event parser beside python3's own parser.

A generated program of about 10 MiB (methods, classes, blocks, calls,
operators, strings with interpolation, conditionals and loops), in one run,
best of RUNS interleaved runs, as MB/s.  Both sides build a tree of the
whole program: Ripper with a handler that answers every parser event with
[event, *values] and every scanner event with its text, in script code, as
a user builds one; python3 with ast.parse over a Python program of the same
size and shape.  Ripper#parse with no handlers (no tree) is shown beside
them for what the parser alone costs.

Usage: bench/ripper/run.py <build dir> [runs]
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import PYTHON3, arguments, best_interleaved, launcher, table_row  # noqa: E402

BUILD, RUNS = arguments("build-rel", 3)
SIZE = 10 << 20


def program(item):
    """Items item(0), item(1), ... up to SIZE bytes."""
    parts, size, i = [], 0, 0
    while size < SIZE:
        parts.append(item(i))
        size += len(parts[-1])
        i += 1
    return "".join(parts)


def kestrin_item(i):
    return (f"class Item{i} < Base\n  def compute(a, b = {i}, *rest)\n    total = a * b + {i} - rest.size\n"
            f"    rest.each {{ |x| total += x ** 2 if x > {i % 7} }}\n"
            f"    while total > 100 do total = total / 2 end\n"
            f"    \"item #{{a}} has #{{total}}\" + 'done'\n  end\nend\n"
            f"obj{i} = Item{i}.new.compute(1, 2, 3) rescue nil\n")


def python_item(i):
    return (f"class Item{i}(Base):\n    def compute(self, a, b={i}, *rest):\n"
            f"        total = a * b + {i} - len(rest)\n"
            f"        for x in rest:\n            if x > {i % 7}:\n                total += x ** 2\n"
            f"        while total > 100:\n            total = total / 2\n"
            f"        return f\"item {{a}} has {{total}}\" + 'done'\n"
            f"obj{i} = Item{i}().compute(1, 2, 3)\n")


KESTRIN = r"""
class Sx < Ripper
  PARSER_EVENT_TABLE.each_key { |ev| define_method("on_#{ev}") { |*a| [ev, *a] } }
  SCANNER_EVENT_TABLE.each_key { |ev| define_method("on_#{ev}") { |t| t } }
end
src = File.read(ARGV[0])
t = Process.clock_gettime(Process::CLOCK_MONOTONIC)
Ripper.new(src).parse
u = Process.clock_gettime(Process::CLOCK_MONOTONIC)
Sx.new(src).parse
v = Process.clock_gettime(Process::CLOCK_MONOTONIC)
puts "#{u - t} #{v - u}"
"""

PY = """
import ast, sys, time
src = open(sys.argv[1]).read()
t = time.perf_counter()
ast.parse(src)
print(time.perf_counter() - t)
"""


def main():
    with tempfile.TemporaryDirectory() as tmp:
        kx_src, py_src = os.path.join(tmp, "prog.kx"), os.path.join(tmp, "prog.py")
        open(kx_src, "w").write(program(kestrin_item))
        open(py_src, "w").write(program(python_item))
        mb_kx, mb_py = os.path.getsize(kx_src) / 1e6, os.path.getsize(py_src) / 1e6
        kx, py = best_interleaved([[launcher(BUILD), "-r", "ripper", "-e", KESTRIN, kx_src],
                                   [PYTHON3, "-c", PY, py_src]], RUNS)
        tree, peer_tree = mb_kx / kx[1], mb_py / py[0]
        print(f"{'Ripper, S-expression tree':30s} {tree:8.2f} MB/s   ast.parse {peer_tree:8.2f} MB/s   "
              f"time ratio {peer_tree / tree:5.2f}")
        print(f"{'Ripper#parse, no handlers':30s} {mb_kx / kx[0]:8.2f} MB/s   (builds no tree)")
        table_row("Ripper, S-expression tree", "python3 ast.parse", peer_tree / tree, 1.0)


main()

#!/usr/bin/env python3
"""Times the decimal engine's addition, multiplication and division beside
python3's decimal (libmpdec) on the same operands, in the same run, and
prints the operations per second of both and their ratio.

Usage: bench/exactum/run.py <build dir>   (a build with -DKESTRIN_TESTS=OFF)

python3's context precision is the number of digits the engine's result
holds for that operation: the exact sum and product, and for the quotient
the words the Exactum division allocates."""
import json, os, random, subprocess, sys, tempfile, timeit

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import run_under_system_python  # noqa: E402

run_under_system_python()  # python3's side is timed in this process
from decimal import Context, Decimal, ROUND_HALF_UP

build = sys.argv[1]
sizes = [1000, 10000]
rng = random.Random(2026)

def operand(n):
    digits = str(rng.randint(1, 9)) + ''.join(rng.choice('0123456789') for _ in range(n - 1))
    return digits[: n // 2] + '.' + digits[n // 2:]

cases = {n: (operand(n), operand(n)) for n in sizes}
with tempfile.NamedTemporaryFile('w', delete=False) as f:
    for n, (a, b) in cases.items():
        f.write(f'{n} {a} {b}\n')
    path = f.name
try:
    out = subprocess.run([os.path.join(build, 'bench/exactum/exactum_bench'), path,
                          '--benchmark_format=json', '--benchmark_min_time=0.5s'],
                         check=True, capture_output=True, text=True).stdout
finally:
    os.unlink(path)
ours = {b['name']: 1e9 / b['real_time'] if b['time_unit'] == 'ns' else None
        for b in json.loads(out)['benchmarks']}

def python_rate(stmt, ctx, a, b):
    number, total = 1, 0.0
    while total < 0.5:
        number *= 2
        total = min(timeit.repeat(lambda: stmt(ctx, a, b), number=number, repeat=3))
    return number / total

def words(n):  # words of a record holding n digits split around the point
    return (n // 2 + 8) // 9 + (n - n // 2 + 8) // 9

print(f"{'operation':<14}{'engine op/s':>14}{'decimal op/s':>14}{'ratio':>8}")
for n, (a, b) in cases.items():
    da, db = Decimal(a), Decimal(b)
    w = words(n)
    precs = {'add': 9 * (w + 1), 'mult': 9 * 2 * w, 'div': 9 * (w + (n // 2 + 8) // 9 + 2)}
    ops = {'add': Context.add, 'mult': Context.multiply, 'div': Context.divide}
    for name, op in ops.items():
        ctx = Context(prec=precs[name], rounding=ROUND_HALF_UP)
        theirs = python_rate(op, ctx, da, db)
        mine = ours[f'{name}/{n}']
        print(f"{name + '/' + str(n):<14}{mine:>14.0f}{theirs:>14.0f}{mine / theirs:>8.2f}")

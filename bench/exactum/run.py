#!/usr/bin/env python3
"""Exactum addition, multiplication and division at 1,000 and 10,000 digits
beside python3's decimal (libmpdec) on the same operands.  Both sides are
programs that call the operators as a user does (a + b, a * b, a / b), each
timed inside its own process over the same loop; medians of RUNS runs.

Usage: bench/exactum/run.py <build dir> [runs]

python3's context precision is the number of digits our result holds for
that operation: the exact sum and product, and for the quotient the digits
Exactum#/ gives (one word more than the wider operand spans)."""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import PYTHON3, arguments, kestrin_per_call, launcher, median_timings, python_per_call, table_row  # noqa: E402

BUILD, RUNS = arguments("build-rel", 3)
# digits: repetitions of add, mult and div
SIZES = {1000: (200_000, 5_000, 5_000), 10000: (20_000, 100, 200)}
OPS = ("add", "mult", "div")
SYMBOL = {"add": "+", "mult": "*", "div": "/"}
rng = random.Random(2026)


def operand(n):
    digits = str(rng.randint(1, 9)) + "".join(rng.choice("0123456789") for _ in range(n - 1))
    return digits[: n // 2] + "." + digits[n // 2:]


def words(n):  # words of a record holding n digits split around the point
    return (n // 2 + 8) // 9 + (n - n // 2 + 8) // 9


CASES = {n: (operand(n), operand(n)) for n in SIZES}

KESTRIN = "".join(
    kestrin_per_call(reps, [(f'a, b = Exactum("{a}"), Exactum("{b}")' if op == "add" else "",
                             f"a {SYMBOL[op]} b")])
    for n, (a, b) in CASES.items() for op, reps in zip(OPS, SIZES[n]))


def python_setup(n, op):
    w = words(n)
    prec = {"add": 9 * (w + 1), "mult": 9 * 2 * w, "div": 9 * (w + (n // 2 + 8) // 9 + 2)}[op]
    a, b = CASES[n]
    load = f'a, b = Decimal("{a}"), Decimal("{b}")\n' if op == "add" else ""
    return f"{load}setcontext(Context(prec={prec}, rounding=ROUND_HALF_UP))"


PYTHON = "from decimal import Context, Decimal, ROUND_HALF_UP, setcontext\n" + "".join(
    python_per_call(reps, [(python_setup(n, op), f"a {SYMBOL[op]} b")])
    for n in CASES for op, reps in zip(OPS, SIZES[n]))


def main():
    ours = median_timings([launcher(BUILD), "-r", "exactum", "-e", KESTRIN], RUNS)
    theirs = median_timings([PYTHON3, "-c", PYTHON], RUNS)
    names = [(op, n) for n in SIZES for op in OPS]
    print(f"{'operation':<14}{'exactum us':>12}{'decimal us':>12}{'ratio':>8}   (median of {RUNS})")
    for (op, n), k, p in zip(names, ours, theirs):
        print(f"{op + '/' + str(n):<14}{k * 1e6:>12.2f}{p * 1e6:>12.2f}{k / p:>8.2f}")
        if (op, n) in (("div", 1000), ("div", 10000), ("mult", 10000)):
            table_row(f"Exactum#{SYMBOL[op]} at {n:,} digits", "python3 decimal", k / p, 1.4)
    print("ratio: exactum's time over decimal's")


main()

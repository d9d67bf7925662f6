#!/usr/bin/env python3
"""Cuts, reversal, indexing and hashing of 16 KiB Strings beside python3's str.

Each side times its loops in its own process (start-up excluded), per call
on the monotonic clock; the figure of a row is the median of three runs.
The ASCII text is 7bit; the UTF-8 text has characters of one to four bytes,
so character offsets differ from byte offsets.  python3's str is immutable:
its cut in place is the piece taken and the rest joined anew.

Usage: bench/strings/run.py <build dir>
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from benchlib import (PYTHON3, arguments, kestrin_per_call, launcher, median_timings,  # noqa: E402
                      print_ns_table, python_per_call, table_row)

BUILD, = arguments("build-rel")
N = 20000
TEXTS = {"ASCII": "abcdefgh", "UTF-8": "a\u00e9\u20ac\U0001d11ebcd\u00e9x"}  # 8 and 16 bytes
REPEATS = {"ASCII": 2048, "UTF-8": 1024}  # 16 KiB each


def escaped(text):
    """text as our literal writes it, each character by its code point."""
    return "".join("\\u{%x}" % ord(c) for c in text)


def rows():
    """(name, our setup, our body, python setup, python body) of each row."""
    out = []
    for kind, unit in TEXTS.items():
        k_setup = f"t = \"{escaped(unit)}\" * {REPEATS[kind]}"
        p_setup = f"t = {unit!r} * {REPEATS[kind]}"
        out += [
            (f"slice!(0, 16) of 16 KiB {kind}", k_setup, "s = t.dup; s.slice!(0, 16)",
             p_setup, "s = t; piece = s[:16]; s = s[16:]"),
            (f"slice!(2..40) of 16 KiB {kind}", k_setup, "s = t.dup; s.slice!(2..40)",
             p_setup, "s = t; piece = s[2:41]; s = s[:2] + s[41:]"),
            (f"reverse of 16 KiB {kind}", k_setup, "t.reverse", p_setup, "t[::-1]"),
            (f"[i] of 16 KiB {kind}", k_setup + "; n = t.length", "t[i % n]",
             p_setup + "; n = len(t)", "t[i % n]"),
            (f"[-i] of 16 KiB {kind}", k_setup + "; n = t.length", "t[-1 - i % n]",
             p_setup + "; n = len(t)", "t[-1 - i % n]"),
        ]
    keys = "[\"key-%d-of-a-table-of-strings\" % j for j in range(1000)]"
    out.append(("Hash#[] of 1000 String keys",
                f"keys = (0...1000).map {{ |j| \"key-#{{j}}-of-a-table-of-strings\" }}; "
                "h = {}; keys.each { |k| h[k] = 1 }", "h[keys[i % 1000]]",
                f"keys = {keys}; h = {{k: 1 for k in keys}}", "h[keys[i % 1000]]"))
    return out


def main():
    table = rows()
    ours = median_timings([launcher(BUILD), "-e", kestrin_per_call(N, [(r[1], r[2]) for r in table])])
    peers = median_timings([PYTHON3, "-c", python_per_call(N, [(r[3], r[4]) for r in table])])
    names = [r[0] for r in table]
    print_ns_table(names, ours, peers)
    for name, k, p in zip(names, ours, peers):
        table_row(f"Strings: {name}", "python3", k / p, 1.0)


if __name__ == "__main__":
    main()

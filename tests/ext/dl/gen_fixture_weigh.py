#!/usr/bin/env python3
"""Writes fixture_weigh.inc (beside this script, or the path given):
fx_weighN for every argument count of the dispatcher."""
import pathlib
import sys

lines = []
for n in range(21):
    params = ", ".join(f"uintptr_t a{i}" for i in range(n)) or "void"
    body = " + ".join(f"{i + 1} * a{i}" for i in range(n)) or "0"
    lines.append(f"EXPORT uintptr_t fx_weigh{n}({params}) {{ return 1000 * {n} + {body}; }}")
out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).with_name("fixture_weigh.inc")
out.write_text("/* fx_weighN: 1000 * N plus the sum of (k + 1) * word k, so a word in the\n"
               " * wrong place or a missing one changes the result.  Made by\n"
               " * gen_fixture_weigh.py. */\n" + "\n".join(lines) + "\n")

#!/usr/bin/env python3
"""The host library exports exactly its public API: every dynamic symbol it
defines is a C name of the API's prefixes that a header under include/
declares, apart from the few the linker itself defines.

Usage: exports_test.py LIBRARY INCLUDE_DIR
"""
import pathlib
import re
import subprocess
import sys

PREFIX = re.compile(r"(kx_|kestrin_|st_|onig|Onig)")
LINKER_DEFINED = {"_init", "_fini", "__bss_start", "_edata", "_end"}
# A few names any working build exports, so that an empty listing fails.
ESSENTIAL = {"kx_define_class", "kx_raise", "kestrin_init", "st_init_numtable", "onigenc_mbclen_approximate"}


def exported(library):
    out = subprocess.run(["nm", "-D", "--defined-only", library], check=True, capture_output=True, text=True).stdout
    return {line.split()[-1].split("@")[0] for line in out.splitlines() if line.strip()}


def declared_words(include_dir):
    words = set()
    for header in pathlib.Path(include_dir).rglob("*.h"):
        words.update(re.findall(r"[A-Za-z_][A-Za-z_0-9]*", header.read_text()))
    return words


def main():
    library, include_dir = sys.argv[1], sys.argv[2]
    names = exported(library) - LINKER_DEFINED
    words = declared_words(include_dir)
    foreign = sorted(n for n in names if not PREFIX.match(n))
    undeclared = sorted(n for n in names if PREFIX.match(n) and n not in words)
    missing = sorted(ESSENTIAL - names)
    for title, found in (("not of the API's prefixes", foreign), ("declared by no public header", undeclared),
                         ("expected but not exported", missing)):
        if found:
            print(f"{len(found)} symbol(s) {title}:")
            for name in found:
                print("  " + name)
    return 1 if foreign or undeclared or missing else 0


if __name__ == "__main__":
    sys.exit(main())

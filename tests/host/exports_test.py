#!/usr/bin/env python3
"""The host library exports exactly the interface its users call: every
dynamic symbol it defines is a C name of the API's prefixes that a header
under include/ declares, apart from the few the linker itself defines; every
one is called from outside the library (by a module, the launcher, a test or
a benchmark); and one that a public header declares is called by a module or
the launcher, or stands behind one of its macros.  What only tests call is declared in the internal tier
(include/kestrin/internal/); what nothing outside calls is not exported at
all (host/host_api.h).

Usage: exports_test.py LIBRARY INCLUDE_DIR EXTENSION_DIR LAUNCHER BINARY_DIR
"""
import os
import pathlib
import re
import subprocess
import sys

PREFIX = re.compile(r"(kx_|kestrin_|st_|onig|Onig)")
LINKER_DEFINED = {"_init", "_fini", "__bss_start", "_edata", "_end"}
# A few names any working build exports, so that an empty listing fails.
ESSENTIAL = {"kx_define_class", "kx_raise", "kestrin_init", "st_init_numtable", "onigenc_mbclen_approximate"}


def dynamic_symbols(path, which):
    out = subprocess.run(["nm", "-D", which, str(path)], check=True, capture_output=True, text=True).stdout
    return {line.split()[-1].split("@")[0] for line in out.splitlines() if line.strip()}


def declared_words(headers):
    """The words of the headers' code, their comments left out."""
    words = set()
    for header in headers:
        code = re.sub(r"/\*.*?\*/|//[^\n]*", " ", header.read_text(), flags=re.S)
        words.update(re.findall(r"[A-Za-z_][A-Za-z_0-9]*", code))
    return words


def macro_words(headers):
    """The words of the headers' macro definitions: what a macro expands to
    belongs to the interface of the header that defines the macro."""
    words = set()
    for header in headers:
        for body in re.findall(r"^#\s*define\s+\w+(.*(?:\\\n.*)*)", header.read_text(), flags=re.M):
            words.update(re.findall(r"[A-Za-z_][A-Za-z_0-9]*", body))
    return words


def is_elf(path):
    if not path.is_file() or path.is_symlink():
        return False
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def called_by(paths, programs=False):
    """The library's names the binaries refer to.  A program's reference to
    a variable of the library is a copy relocation, which the program
    itself defines."""
    names = set()
    for path in paths:
        names |= dynamic_symbols(path, "--undefined-only")
        if programs:
            names |= dynamic_symbols(path, "--defined-only")
    return names


def main():
    library, include_dir, ext_dir, launcher, binary_dir = map(pathlib.Path, sys.argv[1:6])
    names = dynamic_symbols(library, "--defined-only") - LINKER_DEFINED
    headers = list(include_dir.rglob("*.h"))
    internal_dir = include_dir / "kestrin" / "internal"
    public_headers = [h for h in headers if internal_dir not in h.parents]
    public_words = declared_words(public_headers)
    behind_macros = macro_words(public_headers)
    words = declared_words(headers)

    modules = [p for p in ext_dir.rglob("*.so") if is_elf(p)]
    drivers = [p for d in ("tests", "bench") for p in (binary_dir / d).rglob("*")
               if is_elf(p) and os.access(p, os.X_OK) and p.suffix not in (".so", ".o", ".a")]
    by_modules = called_by(modules) | called_by([launcher], programs=True)
    by_anyone = by_modules | called_by(drivers, programs=True)

    foreign = sorted(n for n in names if not PREFIX.match(n))
    undeclared = sorted(n for n in names if PREFIX.match(n) and n not in words)
    uncalled = sorted(n for n in names if PREFIX.match(n) and n not in by_anyone and n not in behind_macros)
    public_for_tests = sorted(n for n in names if n in public_words and n in by_anyone and n not in by_modules
                              and n not in behind_macros)
    missing = sorted(ESSENTIAL - names)
    problems = (("not of the API's prefixes", foreign), ("declared by no header under include/", undeclared),
                ("called from nowhere outside the library (declare it in host/host_api.h)", uncalled),
                ("declared by a public header but called by no module or the launcher "
                 "(declare it in include/kestrin/internal/host_api.h)", public_for_tests),
                ("expected but not exported", missing))
    for title, found in problems:
        if found:
            print(f"{len(found)} symbol(s) {title}:")
            for name in found:
                print("  " + name)
    if not modules or not drivers:
        print(f"found {len(modules)} module(s) and {len(drivers)} test or benchmark program(s): build them all first")
        return 1
    print(f"{len(names)} exported symbols")
    return 1 if any(found for _, found in problems) else 0


if __name__ == "__main__":
    sys.exit(main())

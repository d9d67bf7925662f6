#!/usr/bin/env python3
"""A committed generated file is what its generator writes today: runs the
generator into a scratch directory and compares byte for byte, so an edit
to the file alone, or to the generator alone, fails here.

Usage: regenerated_test.py SOURCE_DIR KIND
  unicode      tools/gen_unicode.py -> host/encoding/unicode_data.cc
  single_byte  tools/gen_single_byte.pl -> every enc/*.cc that names it
  dl_fixture   tests/ext/dl/gen_fixture_weigh.py -> tests/ext/dl/fixture_weigh.inc
(wabun's tables and ripper's parse tables have their own checks, in the
wabun and ripper tests.)
"""
import pathlib
import subprocess
import sys
import tempfile

# The Unicode data follow the unicodedata of Debian's own python3.
PYTHON = "/usr/bin/python3"


def committed_single_byte(src):
    return sorted(p for p in (src / "enc").glob("*.cc") if "tools/gen_single_byte.pl" in p.read_text())


def main():
    src, kind = pathlib.Path(sys.argv[1]), sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        out = pathlib.Path(tmp)
        if kind == "unicode":
            command = [PYTHON, src / "tools/gen_unicode.py", out / "unicode_data.cc"]
            pairs = [(out / "unicode_data.cc", src / "host/encoding/unicode_data.cc")]
        elif kind == "single_byte":
            command = ["perl", src / "tools/gen_single_byte.pl", out]
            pairs = None
        elif kind == "dl_fixture":
            command = [PYTHON, src / "tests/ext/dl/gen_fixture_weigh.py", out / "fixture_weigh.inc"]
            pairs = [(out / "fixture_weigh.inc", src / "tests/ext/dl/fixture_weigh.inc")]
        else:
            sys.exit(f"unknown kind {kind}")
        run = subprocess.run([str(c) for c in command], cwd=src, capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(f"{' '.join(map(str, command))} failed:\n{run.stderr}")
        if pairs is None:
            made = sorted(out.glob("*.cc"))
            committed = committed_single_byte(src)
            if [p.name for p in made] != [p.name for p in committed]:
                sys.exit(f"the generator writes {[p.name for p in made]}, the tree holds {[p.name for p in committed]}")
            pairs = [(m, src / "enc" / m.name) for m in made]
        stale = [str(kept.relative_to(src)) for made, kept in pairs if made.read_bytes() != kept.read_bytes()]
        if stale:
            sys.exit("differs from what " + str(command[1]) + " writes: " + ", ".join(stale))
        print(f"{len(pairs)} file(s) as generated")


main()

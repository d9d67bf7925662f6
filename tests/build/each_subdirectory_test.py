#!/usr/bin/env python3
"""kestrin_add_each_subdirectory: every directory beside the calling list
file is built, and one without a CMakeLists.txt stops the configuration
with its name instead of dropping out of the build.

Usage: each_subdirectory_test.py CMAKE RULE_FILE
"""
import pathlib
import subprocess
import sys
import tempfile


def configure(cmake, source, build):
    return subprocess.run([cmake, "-S", str(source), "-B", str(build)], capture_output=True, text=True)


def main():
    cmake, rule = sys.argv[1], sys.argv[2]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp) / "project"
        (root / "parts").mkdir(parents=True)
        (root / "CMakeLists.txt").write_text(
            "cmake_minimum_required(VERSION 3.25)\nproject(probe NONE)\n"
            f'include("{rule}")\nadd_subdirectory(parts)\n')
        (root / "parts" / "CMakeLists.txt").write_text("kestrin_add_each_subdirectory()\n")
        (root / "parts" / "notes.txt").write_text("a file, not a directory: ignored\n")
        for part in ("alpha", "beta"):
            (root / "parts" / part).mkdir()
            (root / "parts" / part / "CMakeLists.txt").write_text(f'message(STATUS "built: {part}")\n')
        (root / "parts" / "gamma").mkdir()  # no CMakeLists.txt yet

        r = configure(cmake, root, pathlib.Path(tmp) / "b1")
        if r.returncode == 0:
            failures.append("a directory without CMakeLists.txt was accepted")
        if "parts/gamma has no CMakeLists.txt" not in r.stderr:
            failures.append("the error does not name the directory:\n" + r.stderr)

        (root / "parts" / "gamma" / "CMakeLists.txt").write_text('message(STATUS "built: gamma")\n')
        r = configure(cmake, root, pathlib.Path(tmp) / "b2")
        if r.returncode != 0:
            failures.append("configuration failed with every directory complete:\n" + r.stderr)
        built = sorted(line.split("built: ")[1] for line in r.stdout.splitlines() if "built: " in line)
        if built != ["alpha", "beta", "gamma"]:
            failures.append(f"directories built: {built}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Inserts then random lookups of 16-byte keys and 100-byte values: PAGEDB and
DBM through the launcher, beside Debian python3's dbm.ndbm (Berkeley DB, the
library DBM uses) and dbm.gnu (GDBM), in the same run.

Usage: bench/databases/run.py <build dir> [pairs, default 1000000] [runs, default 3]
Each side prints its own CPU time (user and system, from /proc/self/stat) after
opening, after the inserts and after the lookups: CPU time, which the load of
a shared machine does not inflate as it does wall time.  The figures are
medians over the runs, the sides' runs taken in turn."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import benchlib  # noqa: E402

SYSTEM_PYTHON = benchlib.PYTHON3

# Key i is "%016d" % i, its value 100 bytes; lookups visit i * 7919 mod n, a
# permutation of all keys since 7919 is a prime not dividing n.  DBM opens
# with the flags of python's 'n' (read-write, create, truncate), so both
# ndbm sides make the same calls on the same kind of file.
KESTRIN = """
n = {n}
db = {cls}.open({path!r}, 0644{flags})
v = "v" * 100
def cpu
  f = File.read("/proc/self/stat").split(" ")
  puts f[13].to_i + f[14].to_i
end
cpu
i = 0
while i < n
  db["%016d" % i] = v
  i += 1
end
cpu
i = 0
miss = 0
while i < n
  miss += 1 if db["%016d" % (i * 7919 % n)].nil?
  i += 1
end
cpu
p miss
db.close
"""

PYTHON = """
import dbm.{mod} as m, sys
n = {n}
db = m.open({path!r}, 'n', 0o644)
v = b"v" * 100
def cpu():
    f = open("/proc/self/stat").read().split(" ")
    print(int(f[13]) + int(f[14]), flush=True)
cpu()
for i in range(n):
    db[b"%016d" % i] = v
cpu()
miss = 0
for i in range(n):
    if db.get(b"%016d" % (i * 7919 % n)) is None:
        miss += 1
cpu()
print(miss)
db.close()
"""


def phases(cmd):
    """CPU seconds of the inserts and of the lookups; no lookup may miss."""
    out = subprocess.run(cmd, stdout=subprocess.PIPE, text=True, check=True).stdout.split()
    if len(out) != 4 or out[3] != "0":
        sys.exit("failed: %s %r" % (cmd[0], out))
    tick = os.sysconf("SC_CLK_TCK")
    opened, inserted, looked_up = (int(t) / tick for t in out[:3])
    return inserted - opened, looked_up - inserted


def fresh(work, name):
    """A database path in work with no files of an earlier run."""
    subprocess.run("rm -f %s/%s*" % (work, name), shell=True, check=True)
    return os.path.join(work, name)


def median(xs):
    return sorted(xs)[len(xs) // 2]


def main():
    build = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    launcher = os.path.join(build, "kestrin")
    # On a memory file system when there is one: the figures then measure the
    # code, not the shared disk.
    work = tempfile.mkdtemp(prefix="kx-dbbench-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    sides = {
        "PAGEDB": lambda: [launcher, "-r", "pagedb", "-e", KESTRIN.format(n=n, cls="PAGEDB", flags="", path=fresh(work, "pagedb"))],
        "DBM": lambda: [launcher, "-r", "dbm", "-e", KESTRIN.format(n=n, cls="DBM", flags=", DBM::NEWDB", path=fresh(work, "dbm"))],
        "python3 dbm.ndbm": lambda: [SYSTEM_PYTHON, "-c", PYTHON.format(n=n, mod="ndbm", path=fresh(work, "ndbm"))],
        "python3 dbm.gnu": lambda: [SYSTEM_PYTHON, "-c", PYTHON.format(n=n, mod="gnu", path=fresh(work, "gdbm"))],
    }
    seconds = {name: [] for name in sides}
    for _ in range(runs):
        for name, cmd in sides.items():
            seconds[name].append(phases(cmd()))
    subprocess.run(["rm", "-rf", work], check=True)
    # Median CPU seconds of each phase: (inserts, lookups).
    times = {name: tuple(median([r[k] for r in rs]) for k in (0, 1)) for name, rs in seconds.items()}
    for name, (ins, look) in times.items():
        print("%-18s inserts %9.0f/s  lookups %9.0f/s  (CPU time, median of %d)" % (name, n / ins, n / look, runs))
    nd, gd = times["python3 dbm.ndbm"], times["python3 dbm.gnu"]
    print("ratios, our time / peer time:")
    for phase, k in (("inserts", 0), ("lookups", 1)):
        print("%s: DBM/ndbm %.2fx, PAGEDB/gnu %.2fx, PAGEDB/faster peer %.2fx" % (
            phase, times["DBM"][k] / nd[k], times["PAGEDB"][k] / gd[k], times["PAGEDB"][k] / min(nd[k], gd[k])))
    benchlib.table_row("PAGEDB random lookups", "python3 dbm.gnu", times["PAGEDB"][1] / gd[1], 1.0)
    benchlib.table_row("PAGEDB inserts", "python3 dbm.gnu", times["PAGEDB"][0] / gd[0], 1.0)
    benchlib.table_row("DBM lookups", "python3 dbm.ndbm", times["DBM"][1] / nd[1], 1.0)
    benchlib.table_row("DBM inserts", "python3 dbm.ndbm", times["DBM"][0] / nd[0], 1.0)


if __name__ == "__main__":
    main()

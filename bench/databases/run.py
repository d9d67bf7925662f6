#!/usr/bin/env python3
"""Inserts then random lookups of 16-byte keys and 100-byte values: PAGEDB and
DBM through the launcher, beside Debian python3's dbm.ndbm (Berkeley DB, the
library DBM uses) and dbm.gnu (GDBM), in the same run.

Usage: bench/databases/run.py <build dir> [pairs, default 1000000]
Each side runs three times: opening only, with the inserts, and with the
inserts and the lookups; a phase costs the difference of the processes' CPU
time (user and system), which the load of a shared machine does not inflate
as it does wall time."""
import os
import subprocess
import sys
import tempfile

SYSTEM_PYTHON = "/usr/bin/python3"

# Key i is "%016d" % i, its value 100 bytes; lookups visit i * 7919 mod n, a
# permutation of all keys since 7919 is a prime not dividing n.
KESTRIN = """
n = {n}
db = {cls}.open({path!r}, 0644)
v = "v" * 100
i = 0
while i < n && {phase} > 0
  db["%016d" % i] = v
  i += 1
end
i = 0
miss = 0
while i < n && {phase} > 1
  miss += 1 if db["%016d" % (i * 7919 % n)].nil?
  i += 1
end
p miss
db.close
"""

PYTHON = """
import dbm.{mod} as m, sys
n = {n}
db = m.open({path!r}, 'n', 0o644)
v = b"v" * 100
if {phase} > 0:
    for i in range(n):
        db[b"%016d" % i] = v
miss = 0
if {phase} > 1:
    for i in range(n):
        if db.get(b"%016d" % (i * 7919 % n)) is None:
            miss += 1
print(miss)
db.close()
"""


def cpu_seconds(cmd):
    """CPU time of the command; its output must be 0 (no lookup missed)."""
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    if status != 0 or out.strip() != "0":
        sys.exit("failed: %s %r" % (cmd[0], out))
    return usage.ru_utime + usage.ru_stime


def phases(make_cmd):
    """CPU seconds of the inserts and of the lookups."""
    opening, inserting, looking = (cpu_seconds(make_cmd(phase)) for phase in range(3))
    return inserting - opening, looking - inserting


def fresh(work, name):
    """A database path in work with no files of an earlier run."""
    subprocess.run("rm -f %s/%s*" % (work, name), shell=True, check=True)
    return os.path.join(work, name)


def main():
    build = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
    launcher = os.path.join(build, "kestrin")
    # On a memory file system when there is one: the figures then measure the
    # code, not the shared disk.
    work = tempfile.mkdtemp(prefix="kx-dbbench-", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    runs = {
        "PAGEDB": lambda ph: [launcher, "-r", "pagedb", "-e",
                              KESTRIN.format(n=n, phase=ph, cls="PAGEDB", path=fresh(work, "pagedb"))],
        "DBM": lambda ph: [launcher, "-r", "dbm", "-e", KESTRIN.format(n=n, phase=ph, cls="DBM", path=fresh(work, "dbm"))],
        "python3 dbm.ndbm": lambda ph: [SYSTEM_PYTHON, "-c",
                                        PYTHON.format(n=n, phase=ph, mod="ndbm", path=fresh(work, "ndbm"))],
        "python3 dbm.gnu": lambda ph: [SYSTEM_PYTHON, "-c",
                                       PYTHON.format(n=n, phase=ph, mod="gnu", path=fresh(work, "gdbm"))],
    }
    rates = {}
    for name, make_cmd in runs.items():
        ins, look = phases(make_cmd)
        rates[name] = (n / ins, n / look)
        print("%-18s inserts %9.0f/s  lookups %9.0f/s  (CPU time)" % (name, n / ins, n / look))
    subprocess.run(["rm", "-rf", work], check=True)
    nd, gd = rates["python3 dbm.ndbm"], rates["python3 dbm.gnu"]
    for phase, k in (("inserts", 0), ("lookups", 1)):
        print("%s: DBM/ndbm %.2fx, PAGEDB/faster peer %.2fx" % (phase, rates["DBM"][k] / nd[k],
                                                                rates["PAGEDB"][k] / max(nd[k], gd[k])))


if __name__ == "__main__":
    main()

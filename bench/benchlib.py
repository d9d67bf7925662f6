"""What the bench runners share: the timings a program prints, best of several runs."""
import os
import subprocess
import sys
import textwrap

# The peer every runner measures against: Debian's own python3, named in
# full, never whichever python3 comes first on PATH (a user's build can be
# slower and flatter the ratios).
PYTHON3 = "/usr/bin/python3"


def arguments(*defaults):
    """The runner's command-line arguments, one for each default in order:
    the default where the argument is left out, else the argument as the
    default's type (a whole number where the default is one)."""
    given = sys.argv[1:]
    return [type(d)(given[i]) if i < len(given) else d for i, d in enumerate(defaults)]


def launcher(build):
    """The launcher in a build directory."""
    return os.path.join(build, "kestrin")


_CLOCK = "Process.clock_gettime(Process::CLOCK_MONOTONIC)"


def kestrin_timed(setup, work):
    """A program of ours that runs setup, then prints the seconds work takes
    on the monotonic clock."""
    return f"{setup}\nstarted = {_CLOCK}\n{work}\nputs {_CLOCK} - started\n"


def python_timed(setup, work):
    """The same program for python3."""
    return f"import time\n{setup}\nstarted = time.monotonic()\n{work}\nprint(time.monotonic() - started)\n"


def kestrin_per_call(n, loops):
    """A program of ours that times each (setup, body) of loops: setup once,
    then body n times with i the count, printing the seconds per call."""
    return "".join(f"{setup}\nstarted = {_CLOCK}\n{n}.times {{ |i| {body} }}\nputs ({_CLOCK} - started) / {n}\n"
                   for setup, body in loops)


def python_per_call(n, loops):
    """The same program for python3; a body of several lines is indented
    under its loop."""
    return "import time\n" + "".join(
        f"{setup}\nstarted = time.perf_counter()\nfor i in range({n}):\n{textwrap.indent(body, '    ')}\n"
        f"print((time.perf_counter() - started) / {n})\n" for setup, body in loops)


def _timing_rows(argv, runs, env):
    """Runs argv `runs` times; each run prints its figures as blank-separated
    numbers.  Answers one row of figures per run."""
    return [[float(x) for x in subprocess.run(argv, check=True, capture_output=True, text=True,
                                              env=env).stdout.split()]
            for _ in range(runs)]


def best_timings(argv, runs, env=None):
    """The least of each figure over `runs` runs of argv."""
    return [min(column) for column in zip(*_timing_rows(argv, runs, env))]


def median_timings(argv, runs=3, env=None):
    """The median of each figure over `runs` runs of argv."""
    return [sorted(column)[len(column) // 2] for column in zip(*_timing_rows(argv, runs, env))]


def best_interleaved(argvs, runs):
    """best_timings of each argv, the programs' runs taken in turn so that
    all meet the same machine load."""
    rows = [[] for _ in argvs]
    for _ in range(runs):
        for row, argv in zip(rows, argvs):
            row += _timing_rows(argv, 1, None)
    return [[min(column) for column in zip(*row)] for row in rows]


def print_ns_table(names, ours, peers, width=40):
    """One row a name of kestrin's and python3's seconds per call, as ns,
    and kestrin's time over python3's."""
    print(f"{'ns per call':{width}}{'kestrin':>10}{'python3':>10}{'ratio':>8}")
    for name, k, p in zip(names, ours, peers):
        print(f"{name:{width}}{k * 1e9:>10.0f}{p * 1e9:>10.0f}{k / p:>8.2f}")
    print("ratio: kestrin time / python3 time (below 1: kestrin faster)")


def run_under_system_python():
    """For a runner that times python3 work in its own process: runs it
    again under PYTHON3 when another interpreter started it."""
    if os.path.realpath(sys.executable) != os.path.realpath(PYTHON3):
        os.execv(PYTHON3, [PYTHON3] + sys.argv)


def print_medians_us(work, runs=3, prefix="python3_"):
    """Times each entry of work, {name: (f, count)}, in this process: calls f
    count times, `runs` times over, and prints 'PREFIXname T us' with the
    median of the microseconds per call."""
    import statistics
    import time
    for name, (f, count) in work.items():
        per_call = []
        for _ in range(runs):
            t0 = time.perf_counter()
            for _ in range(count):
                f()
            per_call.append((time.perf_counter() - t0) / count * 1e6)
        print("%s%s %.3f us" % (prefix, name, statistics.median(per_call)))


# bench/run-all.sh names a file here; each runner adds one line per row of
# the summary table to it, so the script can print every runner's rows as one.
TABLE_ENV = "KESTRIN_BENCH_TABLE"


def table_row(path, peer, figure, goal, unit="x"):
    """Adds one row to the summary table: path's figure beside its goal and
    the peer it is measured against.  Unit "x" is a ratio, our time over the
    peer's; a unit ending in "/s" is a rate, met at or above its goal; any
    other unit (ns, ms, MiB) is met at or below it.  Without run-all.sh the
    row is not kept: each runner prints its own table as well."""
    target = os.environ.get(TABLE_ENV)
    if target:
        with open(target, "a", encoding="utf-8") as table:
            table.write(f"{path}\t{peer}\t{figure!r}\t{goal!r}\t{unit}\n")


def row_met(figure, goal, unit):
    """Whether a summary row meets its goal."""
    return figure >= goal if unit.endswith("/s") else figure <= goal


def _shown(value, unit):
    return f"{value:.2f}x" if unit == "x" else f"{value:.2f} {unit}"


def print_table(path):
    """Prints the summary rows the runners added to path."""
    rows = [line.rstrip("\n").split("\t") for line in open(path, encoding="utf-8") if line.strip()]
    width = max([len(r[0]) for r in rows] + [4]) + 2
    peer_width = max([len(r[1]) for r in rows] + [4]) + 2
    print(f"{'path':{width}}{'peer':{peer_width}}{'figure':>14}{'goal':>17}  met")
    for name, peer, figure, goal, unit in rows:
        figure, goal = float(figure), float(goal)
        sign = ">=" if unit.endswith("/s") else "<="
        print(f"{name:{width}}{peer:{peer_width}}{_shown(figure, unit):>14}{sign:>4} {_shown(goal, unit):>12}"
              f"  {'yes' if row_met(figure, goal, unit) else 'no'}")
    met = sum(row_met(float(r[2]), float(r[3]), r[4]) for r in rows)
    print(f"{met} of {len(rows)} rows at their goal; ratio x = our time over the peer's; python3 is {PYTHON3}")

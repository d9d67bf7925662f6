"""What the bench runners share: the timings a program prints, best of several runs."""
import subprocess


def best_timings(argv, runs, env=None):
    """Runs argv `runs` times; each run prints its figures as blank-separated
    numbers.  Answers the least of each figure over the runs."""
    rows = [[float(x) for x in subprocess.run(argv, check=True, capture_output=True, text=True,
                                              env=env).stdout.split()]
            for _ in range(runs)]
    return [min(column) for column in zip(*rows)]


def median_timings(argv, runs=3, env=None):
    """As best_timings, but the median of each figure over the runs."""
    rows = [[float(x) for x in subprocess.run(argv, check=True, capture_output=True, text=True,
                                              env=env).stdout.split()]
            for _ in range(runs)]
    return [sorted(column)[len(column) // 2] for column in zip(*rows)]

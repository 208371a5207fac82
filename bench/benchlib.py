"""Shared by the benchmark scripts: timing whole runs of a command."""
import os
import subprocess
import sys
import time


def timed(command, directory, env=None):
    """Runs the command in the directory (with the environment `env`, or
    this process's); returns the wall time and the finished process. A
    failing command ends the benchmark with its error."""
    start = time.perf_counter()
    proc = subprocess.run(command, cwd=directory, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL, env=env)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"{command[0]} failed ({proc.returncode}): {proc.stderr[-2000:]}")
    return elapsed, proc


def best_of(runs, command, directory):
    """The fastest of `runs` runs, with the last run's process."""
    best, proc = None, None
    for _ in range(runs):
        elapsed, proc = timed(command, directory)
        best = elapsed if best is None else min(best, elapsed)
    return best, proc


# The 100,000-sphere hierarchies queue more candidates per ray than the
# default queue holds.
LARGE_QUEUE_INI = "max_queue_size 4000\n"


def write_files(directory, files):
    """Writes each {name: text} into the directory."""
    for name, text in files.items():
        with open(os.path.join(directory, name), "w") as f:
            f.write(text)

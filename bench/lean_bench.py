#!/usr/bin/python3
"""Trace CPU of the nearest-hit search against POV-Ray 3.7 on matched
scenes (bench/scenes.py: the 1000-sphere grid, 97,000 spheres, 10,000
smooth patches, 25 tori, 16 solid-geometry differences), one light with
shadows, no antialiasing, one thread, 1024 x 1024 by default.

Runs are paired and pinned: for each round, vextrel and then povray on the
same core (taskset -c CORE). Our trace CPU is the render's CPU time (user +
system) less that of a 1 x 1 render of the same scene (the parse and the
hierarchy); POV-Ray's is the CPU-seconds it reports for its trace. Each
figure is the median of --runs rounds; the ratio is ours over POV-Ray's.
The whole-process ratio is our render's CPU time over POV-Ray's reported
parse, bounding and trace CPU.
The machine's load average is printed before and after: on a shared
machine the figures are only as good as the core that was free.

    bench/lean_bench.py [--vextrel build/vextrel] [--size 1024] [--runs 5]
                        [--core 2] [--scenes grid,block97k,patches,tori,csg]
"""
import argparse
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import scenes  # noqa: E402


def cpu_of(command, directory):
    """CPU seconds (user + system) of the command; the finished process."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    proc = subprocess.run(command, cwd=directory, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    if proc.returncode != 0:
        sys.exit(f"{command[0]} failed ({proc.returncode}): {proc.stderr[-2000:]}")
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime), proc


def vextrel_cpu(args, directory, name, size, max_objects):
    command = ["taskset", "-c", str(args.core), args.vextrel, name + ".vx", "-j", "1",
               "-o", "bench.tga", "-x", str(size), "-y", str(size), "-t", "0", "-P",
               "-M", str(max_objects)]
    return cpu_of(command, directory)[0]


def povray_cpu(args, directory, name, size):
    """POV-Ray's reported CPU seconds: (trace, parse + bounding + trace)."""
    command = ["taskset", "-c", str(args.core), "povray", f"+I{name}.pov", "+Obench_pov.png",
               f"+W{size}", f"+H{size}", "+WT1", "-D", "-V", "-A", "+FN"]
    _, proc = cpu_of(command, directory)
    out = proc.stderr + proc.stdout
    times = {}
    for phase in ("Parse", "Bounding", "Trace"):
        m = re.search(phase + r" Time:.*?\n\s*using \d+ thread\(s\) with ([\d.]+) CPU-seconds", out)
        if not m:
            sys.exit(f"povray: no {phase.lower()} CPU time in its output")
        times[phase] = float(m.group(1))
    return times["Trace"], sum(times.values())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vextrel", default=os.path.join(HERE, "..", "build", "vextrel"))
    ap.add_argument("--size", type=int, default=1024)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--core", type=int, default=2)
    ap.add_argument("--scenes", default="grid,block97k,patches,tori,csg")
    args = ap.parse_args()
    args.vextrel = os.path.abspath(args.vextrel)
    if not shutil.which("povray"):
        sys.exit("povray is not installed: no comparison")
    names = args.scenes.split(",")
    print(f"load average before: {' '.join('%.2f' % x for x in os.getloadavg())}")
    print(f"{args.size} x {args.size}, one thread on core {args.core}, medians of {args.runs}")
    print(f"{'scene':26s} {'vextrel trace CPU s':>20s} {'povray trace CPU s':>19s} {'ratio':>6s}"
          f" {'whole-process ratio':>20s}")
    with tempfile.TemporaryDirectory() as d:
        scenes.write_all(d, args.size, names)
        for name in names:
            label, _, _, max_objects = scenes.SCENES[name]
            setup = statistics.median(vextrel_cpu(args, d, name, 1, max_objects)
                                      for _ in range(3))
            ours, theirs, whole, pov_whole = [], [], [], []
            for _ in range(args.runs):
                whole.append(vextrel_cpu(args, d, name, args.size, max_objects))
                ours.append(whole[-1] - setup)
                trace, total = povray_cpu(args, d, name, args.size)
                theirs.append(trace)
                pov_whole.append(total)
            a, b = statistics.median(ours), statistics.median(theirs)
            w = statistics.median(whole) / statistics.median(pov_whole)
            print(f"{label:26s} {a:20.3f} {b:19.3f} {a / b:6.2f} {w:20.2f}", flush=True)
    print(f"load average after: {' '.join('%.2f' % x for x in os.getloadavg())}")


if __name__ == "__main__":
    main()

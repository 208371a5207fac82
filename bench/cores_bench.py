#!/usr/bin/python3
"""What more threads cost and give, on the 1000-sphere grid of
spheres_bench.py and the 97,000-sphere block of million_bench.py (one light
with shadows, three axis slab directions, no antialiasing, --size square):

- trace CPU: the CPU seconds (user + system, from wait4) of a whole render
  minus those of a 1 x 1 render of the same scene (the parse, the
  hierarchy and the release), at -j 1 and at -j N; the ratio N threads over
  one is what the threads lose to each other (false sharing, waiting);
- wall: the seconds of a whole render at -j 1 and at every core given
  (--cores), and how many times faster the second is.

Runs are paired (one thread, then N threads, then all cores, in turn) and
pinned with taskset: the one-thread run to the first core of --cores, the
others to the first N cores or all of them. Each figure is the median of
--runs. The load average is printed before and after: on a shared machine
the wall figures are only as good as the cores were free, and CPU seconds
rise too when other processes share the cores' caches. Usage:

    bench/cores_bench.py [--vextrel build/vextrel] [--size 1024] [--runs 5]
                         [--threads 8] [--cores 0-14] [--scenes grid,97k]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import million_bench  # noqa: E402
from benchlib import LARGE_QUEUE_INI, write_files  # noqa: E402
import spheres_bench  # noqa: E402

SCENES = {
    "grid": ("1000-sphere grid", lambda: spheres_bench.scene(True), 4096),
    "97k": ("97,000 spheres", lambda: million_bench.vextrel_scene(97000), 200000),
}


def core_list(text):
    cores = []
    for part in text.split(","):
        if "-" in part:
            a, b = part.split("-")
            cores += list(range(int(a), int(b) + 1))
        else:
            cores.append(int(part))
    return cores


def run(vextrel, directory, name, size, threads, objects, cores):
    """(CPU seconds, wall seconds) of one pinned render."""
    command = ["taskset", "-c", ",".join(map(str, cores)), vextrel, name, "-o", "bench.tga",
               "-x", str(size), "-y", str(size), "-M", str(objects), "-j", str(threads)]
    start = time.perf_counter()
    child = subprocess.Popen(command, cwd=directory, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    err = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"vextrel failed ({os.waitstatus_to_exitcode(status)}): {err[-2000:]}")
    cpu = usage.ru_utime + usage.ru_stime
    return cpu, wall


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vextrel", default=os.path.join(HERE, "..", "build", "vextrel"))
    ap.add_argument("--size", type=int, default=1024)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--threads", type=int, default=8)
    ap.add_argument("--cores", default=f"0-{len(os.sched_getaffinity(0)) - 1}")
    ap.add_argument("--scenes", default="grid,97k")
    args = ap.parse_args()
    args.vextrel = os.path.abspath(args.vextrel)
    cores = core_list(args.cores)
    if len(cores) < args.threads:
        sys.exit(f"--cores gives {len(cores)} cores, fewer than --threads {args.threads}")
    print(f"{args.size} x {args.size}, medians of {args.runs}, one thread on core {cores[0]}, "
          f"{args.threads} threads on cores {cores[0]}-{cores[args.threads - 1]}, all "
          f"{len(cores)} cores; load average before: "
          f"{' '.join('%.2f' % x for x in os.getloadavg())}")
    print(f"{'scene':18s} {'setup CPU':>9s} {'trace CPU 1':>11s} {'trace CPU N':>11s} "
          f"{'N / 1':>6s} {'wall 1':>8s} {'wall all':>8s} {'speed-up':>8s}")
    with tempfile.TemporaryDirectory() as d:
        for key in args.scenes.split(","):
            label, make, objects = SCENES[key]
            name = key + ".vx"
            write_files(d, {"vextrel.ini": LARGE_QUEUE_INI, name: make()})
            setup, one, many, wall_one, wall_all = [], [], [], [], []
            for _ in range(args.runs):
                setup.append(run(args.vextrel, d, name, 1, 1, objects, cores[:1])[0])
                cpu, wall = run(args.vextrel, d, name, args.size, 1, objects, cores[:1])
                one.append(cpu)
                wall_one.append(wall)
                many.append(run(args.vextrel, d, name, args.size, args.threads, objects,
                                cores[:args.threads])[0])
                wall_all.append(run(args.vextrel, d, name, args.size, len(cores), objects,
                                    cores)[1])
            s = statistics.median(setup)
            t1 = statistics.median(one) - s
            tn = statistics.median(many) - s
            w1 = statistics.median(wall_one)
            wa = statistics.median(wall_all)
            print(f"{label:18s} {s:>9.3f} {t1:>11.3f} {tn:>11.3f} {tn / t1:>6.3f} "
                  f"{w1:>8.3f} {wa:>8.3f} {w1 / wa:>7.2f}x")
    print(f"load average after: {' '.join('%.2f' % x for x in os.getloadavg())}")


if __name__ == "__main__":
    main()

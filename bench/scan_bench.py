#!/usr/bin/python3
"""Scan conversion (-S) against ray tracing without shading rays (-q 0):
wall time of whole renders through the vextrel binary.

1. The 1000-sphere grid of spheres_bench.py (one light, three slab
   directions) at --size x --size (default 1024), one thread each: paired
   runs pinned to one core with taskset, alternating the two renderers, the
   median of --runs pairs of each. The target is -S in at most a third of
   the ray tracer's time. If povray is installed it renders the same grid
   pinned to the same core in the same runs, as the speed peer.
2. Every scene of examples/ at its own resolution: ray traced -q 0 and -S,
   one thread (pinned) and every core (-j 0), medians of --runs runs.

The machine may be shared: the load average is printed before and after,
and the figures are only as good as the cores that were free.

    bench/scan_bench.py [--vextrel build/vextrel] [--size 1024] [--runs 3]
                        [--core N] [--no-examples] [--no-grid]
"""
import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import benchlib  # noqa: E402
import spheres_bench  # noqa: E402
import threads_bench  # noqa: E402


def pinned(core, command):
    if core is None or not shutil.which("taskset"):
        return command
    return ["taskset", "-c", str(core)] + command


def vextrel_command(vextrel, scene, scan, threads, extra):
    cmd = [vextrel, scene, "-o", "bench.tga", "-j", str(threads), "-M", "4096"] + extra
    return cmd + (["-S"] if scan else ["-q", "0"])


def median_pairs(runs, commands, directory, strict=True):
    """Runs the commands in turn, `runs` rounds; the median time of each.
    A failing command ends the benchmark, or with strict off gives None
    (its message is printed)."""
    times = [[] for _ in commands]
    for _ in range(runs):
        for i, cmd in enumerate(commands):
            if strict:
                times[i].append(benchlib.timed(cmd, directory)[0])
                continue
            start = time.perf_counter()
            proc = subprocess.run(cmd, cwd=directory, capture_output=True, text=True,
                                  stdin=subprocess.DEVNULL)
            if proc.returncode != 0:
                print(f"  ({' '.join(cmd[-3:])}: {proc.stderr.strip()[-200:]})")
                return None
            times[i].append(time.perf_counter() - start)
    return [statistics.median(t) for t in times]


def load():
    try:
        return "%.2f %.2f %.2f" % os.getloadavg()
    except OSError:
        return "unknown"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vextrel", default=os.path.join(HERE, "..", "build", "vextrel"))
    ap.add_argument("--size", type=int, default=1024)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--core", type=int, default=None,
                    help="core for the one-thread runs (default: the last one allowed)")
    ap.add_argument("--no-examples", action="store_true")
    ap.add_argument("--no-grid", action="store_true")
    args = ap.parse_args()
    vextrel = os.path.abspath(args.vextrel)
    core = args.core
    if core is None:
        allowed = sorted(os.sched_getaffinity(0))
        core = allowed[-1] if allowed else None
    print(f"load average before: {load()}; one-thread runs pinned to core {core}")

    with tempfile.TemporaryDirectory() as d:
        if not args.no_grid:
            with open(os.path.join(d, "grid.vx"), "w") as f:
                f.write(spheres_bench.scene(True))
            size = ["-x", str(args.size), "-y", str(args.size)]
            commands = [pinned(core, vextrel_command(vextrel, "grid.vx", False, 1, size)),
                        pinned(core, vextrel_command(vextrel, "grid.vx", True, 1, size))]
            have_pov = shutil.which("povray") is not None
            if have_pov:
                with open(os.path.join(d, "grid.pov"), "w") as f:
                    f.write(threads_bench.pov_scene(args.size))
                commands.append(pinned(core, [
                    "povray", "+Igrid.pov", "+Obench_pov.tga", "+FT", f"+W{args.size}",
                    f"+H{args.size}", "-D", "-V", "-A", "+WT1"]))
            medians = median_pairs(args.runs, commands, d)
            traced, scan = medians[0], medians[1]
            print(f"\nthe 1000-sphere grid at {args.size} x {args.size}, one thread, "
                  f"median of {args.runs} paired runs (wall seconds):")
            print(f"  ray traced -q 0   {traced:8.2f}")
            print(f"  scan converted -S {scan:8.2f}   ratio {scan / traced:.3f} "
                  f"({'within' if scan <= traced / 3 else 'OVER'} the third)")
            if have_pov:
                pov = medians[2]
                print(f"  povray (peer)     {pov:8.2f}   -S / povray {scan / pov:.3f}, "
                      f"ray traced / povray {traced / pov:.3f}")
            else:
                print("  povray is not installed: no peer figure")

        if not args.no_examples:
            print(f"\nevery example, median of {args.runs} runs (wall seconds):")
            print(f"  {'example':18} {'traced 1':>9} {'-S 1':>9} {'ratio':>6}   "
                  f"{'traced all':>10} {'-S all':>9} {'ratio':>6}")
            examples = os.path.join(HERE, "..", "examples")
            for scene in sorted(glob.glob(os.path.join(examples, "*.vx"))):
                name = os.path.basename(scene)[:-3]
                for extra in glob.glob(os.path.join(examples, "*.tga")):
                    shutil.copy(extra, d)
                src = os.path.abspath(scene)
                one = median_pairs(args.runs, [
                    pinned(core, vextrel_command(vextrel, src, False, 1, [])),
                    pinned(core, vextrel_command(vextrel, src, True, 1, []))], d, strict=False)
                every = one and median_pairs(args.runs, [
                    vextrel_command(vextrel, src, False, 0, []),
                    vextrel_command(vextrel, src, True, 0, [])], d, strict=False)
                if not one or not every:
                    print(f"  {name:18} failed")
                    continue
                print(f"  {name:18} {one[0]:9.3f} {one[1]:9.3f} {one[1] / one[0]:6.2f}   "
                      f"{every[0]:10.3f} {every[1]:9.3f} {every[1] / every[0]:6.2f}")
    print(f"\nload average after: {load()}")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""A lathe of 20 points (a straight-line profile) at 1024 x 1024, one light,
seen from a little above its middle: the time of whole renders through the
vextrel binary (the fastest of a few runs), and, when povray is installed,
the trace time POV-Ray prints for its lathe (linear_spline) of the same
points and view on one thread (+WT1). POV-Ray's start-up (about 0.7 s of
idling) is outside its trace time but inside its wall time; both are shown.
Usage:

    bench/lathe_bench.py [--vextrel build/vextrel] [--runs 3] [--size 1024]
                         [--points 20] [--quadratic] [--no-pov]
"""
import argparse
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

FROM = (0, 2.2, -7)
AT = (0, 1.1, 0)
ANGLE = 40
LIGHT = (-8, 10, -10)


def profile(n):
    """n points from the axis at the foot round a vase-like side to the axis
    at the top, heights increasing."""
    pts = [(0.0, 0.0)]
    inner = n - 2
    for i in range(inner):
        s = i / (inner - 1)
        h = 2.2 * s
        r = 0.5 + 0.55 * math.sin(math.pi * s * 1.6) + 0.15 * math.cos(7 * s)
        pts.append((round(max(r, 0.1), 5), round(h, 5)))
    pts.append((0.0, 2.2))
    return pts


def vextrel_scene(pts, kind):
    text = ", ".join(f"<{x}, {y}, 0>" for x, y in pts)
    return f"""viewpoint {{ from <{FROM[0]}, {FROM[1]}, {FROM[2]}> at <{AT[0]}, {AT[1]}, {AT[2]}>
  up <0, 1, 0> angle {ANGLE} }}
background <0.2, 0.25, 0.35>
light <{LIGHT[0]}, {LIGHT[1]}, {LIGHT[2]}>
object {{ lathe {kind}, <0, 1, 0>, {len(pts)}, {text}
  texture {{ surface {{ color <0.8, 0.5, 0.3> ambient 0.15 diffuse 0.8 }} }} }}
"""


def pov_scene(pts):
    text = ", ".join(f"<{x}, {y}>" for x, y in pts)
    return f"""#version 3.7;
global_settings {{ assumed_gamma 1.0 }}
camera {{ perspective location <{FROM[0]}, {FROM[1]}, {FROM[2]}> look_at <{AT[0]}, {AT[1]}, {AT[2]}>
  right x up y angle {ANGLE} }}
background {{ rgb <0.2, 0.25, 0.35> }}
light_source {{ <{LIGHT[0]}, {LIGHT[1]}, {LIGHT[2]}> rgb 1 }}
lathe {{ linear_spline {len(pts)}, {text}
  pigment {{ rgb <0.8, 0.5, 0.3> }} finish {{ ambient 0.15 diffuse 0.8 }} }}
"""


def best_of(runs, fn):
    results = [fn() for _ in range(runs)]
    return min(results, key=lambda r: r[0])


def run_vextrel(vextrel, directory, size):
    start = time.perf_counter()
    proc = subprocess.run([vextrel, "lathe.vx", "-j", "1", "-o", "lathe.tga", "-x", str(size), "-y",
                           str(size), "-p", "24"], cwd=directory, capture_output=True,
                          text=True, stdin=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"vextrel failed ({proc.returncode}): {proc.stderr}")
    return (elapsed,)


def run_pov(directory, size):
    start = time.perf_counter()
    proc = subprocess.run(["povray", "+Ilathe.pov", "+Olathe_pov.png", f"+W{size}",
                           f"+H{size}", "+WT1", "-D", "-V", "+FN", "-A"], cwd=directory,
                          capture_output=True, text=True, stdin=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"povray failed ({proc.returncode}): {proc.stderr[-2000:]}")
    m = re.search(r"Trace Time:.*?\(\s*([\d.]+) seconds\)", proc.stderr + proc.stdout)
    trace = float(m.group(1)) if m else float("nan")
    return (trace, elapsed)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vextrel", default=os.path.join(HERE, "..", "build", "vextrel"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--size", type=int, default=1024)
    ap.add_argument("--points", type=int, default=20)
    ap.add_argument("--quadratic", action="store_true",
                    help="render vextrel's quadratic profile of the same points as well")
    ap.add_argument("--no-pov", action="store_true")
    args = ap.parse_args()
    args.vextrel = os.path.abspath(args.vextrel)
    pts = profile(args.points)
    with tempfile.TemporaryDirectory() as d:
        kinds = [(1, "linear")] + ([(2, "quadratic")] if args.quadratic else [])
        times = {}
        for kind, label in kinds:
            with open(os.path.join(d, "lathe.vx"), "w") as f:
                f.write(vextrel_scene(pts, kind))
            (elapsed,) = best_of(args.runs, lambda: run_vextrel(args.vextrel, d, args.size))
            times[label] = elapsed
            print(f"vextrel lathe {label:9s} {len(pts)} points {args.size}x{args.size}: "
                  f"{elapsed:.3f} s whole render")
        if not args.no_pov and shutil.which("povray"):
            with open(os.path.join(d, "lathe.pov"), "w") as f:
                f.write(pov_scene(pts))
            trace, wall = best_of(args.runs, lambda: run_pov(d, args.size))
            print(f"povray  lathe linear_spline {len(pts)} points {args.size}x{args.size}, +WT1: "
                  f"{trace:.3f} s trace time ({wall:.3f} s wall)")
            print(f"vextrel whole render / povray trace time: {times['linear'] / trace:.2f}")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Whole-render times of the algebraic shapes at 1024 x 1024 with one light
and the three axis bounding-slab directions: 25 tori (a 5 x 5 grid, each
turned differently) and a blob of 50 components (spheres and cylinders).
With --povray, the matched scenes are also traced by POV-Ray on one thread
(+WT1) and its own trace time is set beside ours (its start-up is not in
it).

Takes the fastest of a few runs. Usage:

    bench/algebraic_bench.py [--vextrel build/vextrel] [--runs 3] [--size 1024]
                             [--povray /usr/bin/povray]
"""
import argparse
import math
import os
import random
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

CAMERA_FROM, CAMERA_AT, ANGLE = (0, 12, -16), (0, 0, 0), 40
LIGHT = (-20, 30, -30)
COLOR = (0.8, 0.6, 0.3)


def tori():
    """(centre, rotation in degrees) of each torus; R = 1, r = 0.3."""
    out = []
    for i in range(5):
        for j in range(5):
            out.append(((3 * (i - 2), 0, 3 * (j - 2)), (20 * i + 10, 15 * j, 7 * (i + j))))
    return out


def blob_parts():
    """(kind, a, b, strength, radius): 35 spheres and 15 cylinders."""
    rng = random.Random(5)
    parts = []
    for k in range(50):
        a = (rng.uniform(-6, 6), rng.uniform(-3, 3), rng.uniform(-6, 6))
        if k % 10 < 7:
            parts.append(("sphere", a, None, 1.0, rng.uniform(0.8, 1.6)))
        else:
            b = tuple(a[n] + rng.uniform(-2.5, 2.5) for n in range(3))
            parts.append(("cylinder", a, b, 1.0, rng.uniform(0.5, 0.9)))
    return parts


def v(p):
    return f"<{p[0]:.6g}, {p[1]:.6g}, {p[2]:.6g}>"


def vextrel_scene(kind):
    lines = [
        f"viewpoint {{ from {v(CAMERA_FROM)} at {v(CAMERA_AT)} up <0, 1, 0> angle {ANGLE} }}",
        "background <0.1, 0.1, 0.2>",
        f"light {v(LIGHT)}",
        f"define paint texture {{ surface {{ color {v(COLOR)} ambient 0.15 diffuse 0.75 }} }}",
        "bounding_slab <1, 0, 0>", "bounding_slab <0, 1, 0>", "bounding_slab <0, 0, 1>",
    ]
    if kind == "torus":
        for c, r in tori():
            lines.append(f"object {{ torus 1, 0.3, <0, 0, 0>, <0, 1, 0> rotate {v(r)} "
                         f"translate {v(c)} paint }}")
    else:
        comps = []
        for k, a, b, s, r in blob_parts():
            comps.append(f"sphere {v(a)}, {s}, {r}" if k == "sphere"
                         else f"cylinder {v(a)}, {v(b)}, {s}, {r}")
        lines.append("object { blob 0.5: " + ",\n  ".join(comps) + " paint }")
    return "\n".join(lines) + "\n"


def pov_scene(kind, size):
    lines = [
        "#version 3.7;",
        "global_settings { assumed_gamma 1 }",
        f"camera {{ location {v(CAMERA_FROM)} look_at {v(CAMERA_AT)} angle {ANGLE} "
        "right x up y }",
        "background { rgb <0.1, 0.1, 0.2> }",
        f"light_source {{ {v(LIGHT)} rgb 1 }}",
        f"#declare Paint = texture {{ pigment {{ rgb {v(COLOR)} }} "
        "finish { ambient 0.15 diffuse 0.75 } }",
    ]
    if kind == "torus":
        for c, r in tori():
            # Rotations about x, then y, then z, as ours.
            lines.append(f"torus {{ 1, 0.3 rotate x*{r[0]} rotate y*{r[1]} rotate z*{r[2]} "
                         f"translate {v(c)} texture {{ Paint }} }}")
    else:
        comps = []
        for k, a, b, s, r in blob_parts():
            comps.append(f"sphere {{ {v(a)}, {r}, {s} }}" if k == "sphere"
                         else f"cylinder {{ {v(a)}, {v(b)}, {r}, {s} }}")
        lines.append("blob { threshold 0.5\n  " + "\n  ".join(comps) + "\n  texture { Paint } }")
    return "\n".join(lines) + "\n"


def time_vextrel(vextrel, directory, name, size):
    start = time.perf_counter()
    proc = subprocess.run([vextrel, name, "-j", "1", "-o", "bench.tga", "-x", str(size), "-y", str(size),
                           "-p", "24", "-u"], cwd=directory, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"vextrel failed ({proc.returncode}): {proc.stdout}{proc.stderr}")
    return elapsed


def time_povray(povray, directory, name, size):
    """POV-Ray's own trace time and the whole run's wall time."""
    start = time.perf_counter()
    proc = subprocess.run([povray, f"+I{name}", "+Obench_pov.png", f"+W{size}", f"+H{size}",
                           "+WT1", "-D", "-V", "+A0.0", "-A", "+FN"], cwd=directory,
                          capture_output=True, text=True, stdin=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"povray failed ({proc.returncode}): {proc.stderr[-2000:]}")
    m = re.search(r"Trace Time:\s+(\d+) hours?\s+(\d+) minutes?\s+(\d+) seconds? \((\d+\.\d+) "
                  r"seconds\)", proc.stderr)
    if not m:
        sys.exit("povray: no trace time in its output")
    return float(m.group(4)), elapsed


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vextrel", default=os.path.join(HERE, "..", "build", "vextrel"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--size", type=int, default=1024)
    ap.add_argument("--povray", default=None, help="also trace the matched POV-Ray scenes")
    args = ap.parse_args()
    args.vextrel = os.path.abspath(args.vextrel)
    with tempfile.TemporaryDirectory() as d:
        print(f"{'scene':10s} {'vextrel s':>10s}" +
              (f" {'povray trace s':>15s} {'povray wall s':>14s} {'ratio':>6s}"
               if args.povray else ""))
        for kind in ("torus", "blob"):
            with open(os.path.join(d, kind + ".vx"), "w") as f:
                f.write(vextrel_scene(kind))
            ours = min(time_vextrel(args.vextrel, d, kind + ".vx", args.size)
                       for _ in range(args.runs))
            line = f"{kind:10s} {ours:10.3f}"
            if args.povray:
                with open(os.path.join(d, kind + ".pov"), "w") as f:
                    f.write(pov_scene(kind, args.size))
                runs = [time_povray(args.povray, d, kind + ".pov", args.size)
                        for _ in range(args.runs)]
                trace = min(r[0] for r in runs)
                wall = min(r[1] for r in runs)
                line += f" {trace:15.3f} {wall:14.3f} {ours / trace:6.2f}"
            print(line)


if __name__ == "__main__":
    main()

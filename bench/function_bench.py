#!/usr/bin/python3
"""A bounded function surface, a sphere with sine bumps
    x*x + y*y + z*z - 1 + 0.08 sin(12 x) sin(12 y) sin(12 z)
in the box from <-1.2, -1.2, -1.2> to <1.2, 1.2, 1.2>, one light, at
1024 x 1024. Times whole renders through the vextrel binary (the fastest of
a few runs) and, when povray is installed, renders its isosurface of the
same function and box on one thread with a max_gradient above the
function's largest gradient (so no root is skipped) and prints the trace
time it reports. Usage:

    bench/function_bench.py [--vextrel build/vextrel] [--runs 3] [--size 1024]
                            [--no-pov]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

FUNCTION = "x*x + y*y + z*z - 1 + 0.08 * sin(12 * x) * sin(12 * y) * sin(12 * z)"
# |grad| <= 2 |p| + 0.08 * 12 * sqrt(3) <= 2 * 1.2 * sqrt(3) + 1.67 < 5.84
MAX_GRADIENT = 6


def vextrel_scene(size):
    return f"""viewpoint {{ from <0, 0, -4> at <0, 0, 0> up <0, 1, 0> angle 45
  resolution {size}, {size} }}
background <0.05, 0.05, 0.1>
light <-10, 10, -10>
object {{
  function {FUNCTION}
  bounds object {{ box <-1.2, -1.2, -1.2>, <1.2, 1.2, 1.2> }}
  texture {{ surface {{ color <0.95, 0.75, 0.3> ambient 0.15 diffuse 0.8 }} }}
}}
"""


def pov_scene(max_gradient=MAX_GRADIENT):
    return f"""#version 3.7;
global_settings {{ assumed_gamma 1 }}
camera {{ location <0, 0, -4> look_at <0, 0, 0> right x up y angle 45 }}
background {{ rgb <0.05, 0.05, 0.1> }}
light_source {{ <-10, 10, -10> rgb 1 }}
isosurface {{
  function {{ {FUNCTION} }}
  contained_by {{ box {{ -1.2, 1.2 }} }}
  max_gradient {max_gradient}
  accuracy 0.001
  pigment {{ rgb <0.95, 0.75, 0.3> }}
  finish {{ ambient 0.15 diffuse 0.8 }}
}}
"""


def best_of(runs, f):
    best = None
    for _ in range(runs):
        t = f()
        best = t if best is None else min(best, t)
    return best


def time_vextrel(vextrel, directory):
    start = time.perf_counter()
    proc = subprocess.run([vextrel, "f.vx", "-j", "1", "-o", "f.tga"], cwd=directory, capture_output=True,
                          text=True, stdin=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"vextrel failed ({proc.returncode}): {proc.stdout}{proc.stderr}")
    return elapsed


def pov_times(directory, size):
    """(POV's own trace time, the whole run) in seconds."""
    start = time.perf_counter()
    proc = subprocess.run(["povray", "+If.pov", "+Of.png", f"+W{size}", f"+H{size}", "+WT1",
                           "-D", "-A", "-P", "File_Gamma=1.0"], cwd=directory, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    text = proc.stdout + proc.stderr
    if proc.returncode != 0:
        sys.exit(f"povray failed ({proc.returncode}): {text[-2000:]}")
    m = re.search(r"Trace Time:\s+(\d+) hours?\s+(\d+) minutes?\s+(\d+) seconds?\s+\(([\d.]+) seconds\)",
                  text)
    if not m:
        sys.exit("no trace time in povray's output")
    g = re.search(r"maximum gradient found was ([\d.]+)", text)
    return float(m.group(4)), elapsed, float(g.group(1)) if g else None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vextrel", default=os.path.join(HERE, "..", "build", "vextrel"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--size", type=int, default=1024)
    ap.add_argument("--no-pov", action="store_true")
    ap.add_argument("--max-gradient", type=float, default=MAX_GRADIENT,
                    help="povray's max_gradient (default: a bound of the gradient in the box)")
    args = ap.parse_args()
    vextrel = os.path.abspath(args.vextrel)
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "f.vx"), "w") as f:
            f.write(vextrel_scene(args.size))
        with open(os.path.join(d, "f.pov"), "w") as f:
            f.write(pov_scene(args.max_gradient))
        ours = best_of(args.runs, lambda: time_vextrel(vextrel, d))
        print(f"vextrel function surface {args.size}x{args.size}: {ours:.3f} s (whole render)")
        if args.no_pov or not shutil.which("povray"):
            return
        trace = whole = found = None
        for _ in range(args.runs):
            t, w, found = pov_times(d, args.size)
            if trace is None or t < trace:
                trace, whole = t, w
        print(f"povray isosurface (+WT1)  {args.size}x{args.size}: {trace:.3f} s trace time "
              f"({whole:.3f} s whole run), max_gradient {args.max_gradient:g}"
              + (f", largest gradient met {found:g}" if found is not None else ""))
        print(f"vextrel / povray trace time: {ours / trace:.2f}")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Eye rays per second on 1000 spheres (a 10 x 10 x 10 grid, one light) at
512 x 512, with the three axis bounding-slab directions and without them.
The object table is raised to 4096 (-M) to hold the hierarchy's nodes.

Times whole renders of a generated scene through the vextrel binary and
takes the fastest of a few runs. Usage:

    bench/spheres_bench.py [--vextrel build/vextrel] [--runs 3] [--size 512]
                           [--no-plain]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def scene(slabs):
    lines = [
        "viewpoint { from <0, 6, -30> at <0, 0, 0> up <0, 1, 0> angle 40 }",
        "background <0.1, 0.1, 0.2>",
        "light <-20, 30, -30>",
        "define ball surface { color <0.8, 0.6, 0.3> ambient 0.15 diffuse 0.75 "
        "specular <1, 1, 1>, 0.4 microfacet Phong 10 }",
    ]
    if slabs:
        lines += ["bounding_slab <1, 0, 0>", "bounding_slab <0, 1, 0>", "bounding_slab <0, 0, 1>"]
    for i in range(10):
        for j in range(10):
            for k in range(10):
                lines.append(f"object {{ sphere <{(i - 4.5) * 1.6}, {(j - 4.5) * 1.6}, "
                             f"{(k - 4.5) * 1.6}>, 0.5 texture {{ ball }} }}")
    return "\n".join(lines) + "\n"


def render(vextrel, directory, name, size):
    start = time.perf_counter()
    proc = subprocess.run([vextrel, name, "-j", "1", "-o", "bench.tga", "-x", str(size), "-y", str(size),
                           "-t", "1", "-M", "4096"], cwd=directory, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"vextrel failed ({proc.returncode}): {proc.stderr}")
    rays = int(re.search(r"number of eye rays cast:\s+(\d+)", proc.stdout).group(1))
    return elapsed, rays


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vextrel", default=os.path.join(HERE, "..", "build", "vextrel"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--size", type=int, default=512)
    ap.add_argument("--no-plain", action="store_true", help="skip the render without slabs")
    args = ap.parse_args()
    args.vextrel = os.path.abspath(args.vextrel)
    with tempfile.TemporaryDirectory() as d:
        variants = [("three slab directions", True)]
        if not args.no_plain:
            variants.append(("no slab directions", False))
        for label, slabs in variants:
            name = "slabs.vx" if slabs else "plain.vx"
            with open(os.path.join(d, name), "w") as f:
                f.write(scene(slabs))
            best = None
            for _ in range(args.runs):
                elapsed, rays = render(args.vextrel, d, name, args.size)
                best = elapsed if best is None else min(best, elapsed)
            print(f"{label:24s} {args.size}x{args.size}: {rays} eye rays, "
                  f"{best:.3f} s, {rays / best:,.0f} eye rays/s")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Whole renders of 16 solid-geometry differences (a 4 x 4 grid of spheres,
each with a box cut out of its near upper corner), one light, the three
axis bounding-slab directions, at 1024 x 1024 by default.

Times the vextrel binary on a generated scene and takes the fastest of a few
runs. When povray is on the path, the same scene written in its language
(`difference` of a sphere and a box, same camera, light and finish) is
timed the same way with one render thread, and both times are printed.
Usage:

    bench/csg_bench.py [--vextrel build/vextrel] [--runs 3] [--size 1024]
                       [--povray povray] [--pov-threads 1]
"""
import argparse
import os
import re
import shutil
import tempfile

from benchlib import best_of

HERE = os.path.dirname(os.path.abspath(__file__))

FROM, AT, ANGLE = (0, 2, -14), (0, 0, 0), 45
LIGHT = (-10, 15, -20)
RADIUS = 1.0
# The cut: the box's corners relative to each sphere's centre.
CUT_LO, CUT_HI = (-0.2, 0.2, -2.0), (2.0, 2.0, 0.3)


def centres():
    for i in range(4):
        for j in range(4):
            yield ((i - 1.5) * 2.6, (j - 1.5) * 2.6, 0.0)


def shifted(c, d):
    return tuple(c[k] + d[k] for k in range(3))


def vec(v):
    return f"<{v[0]}, {v[1]}, {v[2]}>"


def vextrel_scene():
    lines = [
        f"viewpoint {{ from {vec(FROM)} at {vec(AT)} up <0, 1, 0> angle {ANGLE} }}",
        "background <0.1, 0.1, 0.2>",
        f"light {vec(LIGHT)}",
        "define ball texture { surface { color <0.8, 0.6, 0.3> ambient 0.15 diffuse 0.75 "
        "specular <1, 1, 1>, 0.4 microfacet Phong 10 } }",
        "bounding_slab <1, 0, 0>", "bounding_slab <0, 1, 0>", "bounding_slab <0, 0, 1>",
    ]
    for c in centres():
        lines.append(f"object {{ object {{ sphere {vec(c)}, {RADIUS} }} - "
                     f"object {{ box {vec(shifted(c, CUT_LO))}, {vec(shifted(c, CUT_HI))} }} "
                     "ball }")
    return "\n".join(lines) + "\n"


def pov_scene(size):
    # The camera's full angle spans the image width, as the vextrel camera's
    # does for a square picture.
    lines = [
        f"camera {{ location {vec(FROM)} look_at {vec(AT)} up y right x angle {ANGLE} }}",
        "background { color rgb <0.1, 0.1, 0.2> }",
        f"light_source {{ {vec(LIGHT)} color rgb <1, 1, 1> }}",
        "#declare Ball = texture { pigment { color rgb <0.8, 0.6, 0.3> } "
        "finish { ambient 0.15 diffuse 0.75 phong 0.4 phong_size 10 } }",
    ]
    for c in centres():
        lines.append(f"difference {{ sphere {{ {vec(c)}, {RADIUS} }} "
                     f"box {{ {vec(shifted(c, CUT_LO))}, {vec(shifted(c, CUT_HI))} }} "
                     "texture { Ball } }")
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vextrel", default=os.path.join(HERE, "..", "build", "vextrel"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--size", type=int, default=1024)
    ap.add_argument("--povray", default=shutil.which("povray"))
    ap.add_argument("--pov-threads", type=int, default=1)
    args = ap.parse_args()
    args.vextrel = os.path.abspath(args.vextrel)
    size = args.size
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "csg.vx"), "w") as f:
            f.write(vextrel_scene())
        best, proc = best_of(args.runs, [args.vextrel, "csg.vx", "-j", "1", "-o", "bench.tga", "-x",
                                         str(size), "-y", str(size), "-t", "1"], d)
        rays = int(re.search(r"number of eye rays cast:\s+(\d+)", proc.stdout).group(1))
        print(f"vextrel  16 differences {size}x{size}: {best:.3f} s, "
              f"{rays / best:,.0f} eye rays/s")
        if not args.povray:
            print("povray   not found; no comparison")
            return
        with open(os.path.join(d, "csg.pov"), "w") as f:
            f.write(pov_scene(size))
        best_pov, _ = best_of(args.runs, [args.povray, "+Icsg.pov", "+Obench.png", f"+W{size}",
                                          f"+H{size}", "-D", "-A", "-P", "-V",
                                          f"+WT{args.pov_threads}"], d)
        print(f"povray   16 differences {size}x{size}: {best_pov:.3f} s "
              f"({args.pov_threads} render thread{'s' if args.pov_threads != 1 else ''})")
        print(f"ratio    vextrel / povray: {best / best_pov:.2f}")


if __name__ == "__main__":
    main()

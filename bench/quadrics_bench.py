#!/usr/bin/python3
"""Whole-render times of 100 turned open cylinders and cones (a 10 x 10
grid of alternating kinds, each turned at random with a fixed seed, one
light) at 1024 x 1024 with the three axis bounding-slab directions.

When `povray` is on the path, the matched scene (open `cylinder` and `cone`
objects with the same placement, camera, light and shading terms) is
rendered too, on one thread unless --pov-threads says otherwise, and both
times are printed. Takes the fastest of a few runs. Usage:

    bench/quadrics_bench.py [--vextrel build/vextrel] [--runs 3] [--size 1024]
                            [--pov-threads 1] [--no-pov]
"""
import argparse
import os
import random
import shutil
import tempfile

from benchlib import best_of

HERE = os.path.dirname(os.path.abspath(__file__))

FROM, AT = (0, 2, -26), (0, 0, 0)
ANGLE = 40
LIGHT = (-20, 30, -30)
COLOR = (0.8, 0.6, 0.3)


def shapes(seed=1):
    """(kind, end1, radius1, end2, radius2, rotation, offset) for each object."""
    rng = random.Random(seed)
    out = []
    for i in range(10):
        for j in range(10):
            rot = tuple(round(rng.uniform(-180, 180), 3) for _ in range(3))
            at = ((i - 4.5) * 2.2, (j - 4.5) * 2.2, round(rng.uniform(-1, 1), 3))
            if (i + j) % 2:
                out.append(("cylinder", (0, -0.8, 0), 0.5, (0, 0.8, 0), 0.5, rot, at))
            else:
                out.append(("cone", (0, -0.8, 0), 0.15, (0, 0.8, 0), 0.7, rot, at))
    return out


def vec(v):
    return f"<{v[0]}, {v[1]}, {v[2]}>"


def vextrel_scene():
    lines = [
        f"viewpoint {{ from {vec(FROM)} at {vec(AT)} up <0, 1, 0> angle {ANGLE} }}",
        "background <0.1, 0.1, 0.2>",
        f"light {vec(LIGHT)}",
        f"define metal surface {{ color {vec(COLOR)} ambient 0.15 diffuse 0.75 "
        "specular <1, 1, 1>, 0.4 microfacet Phong 10 }",
        "bounding_slab <1, 0, 0>", "bounding_slab <0, 1, 0>", "bounding_slab <0, 0, 1>",
    ]
    for kind, a, ra, b, rb, rot, at in shapes():
        shape = (f"cylinder {vec(a)}, {vec(b)}, {ra}" if kind == "cylinder"
                 else f"cone {vec(a)}, {ra}, {vec(b)}, {rb}")
        lines.append(f"object {{ {shape} rotate {vec(rot)} translate {vec(at)} "
                     "texture { metal } }")
    return "\n".join(lines) + "\n"


def pov_scene(size):
    lines = [
        f"camera {{ location {vec(FROM)} look_at {vec(AT)} up y right x angle {ANGLE} }}",
        "background { color rgb <0.1, 0.1, 0.2> }",
        f"light_source {{ {vec(LIGHT)} color rgb <1, 1, 1> }}",
        f"#declare Metal = texture {{ pigment {{ color rgb {vec(COLOR)} }} "
        "finish { ambient 0.15 diffuse 0.75 phong 0.4 phong_size 10 } }",
    ]
    for kind, a, ra, b, rb, rot, at in shapes():
        shape = (f"cylinder {{ {vec(a)}, {vec(b)}, {ra} open" if kind == "cylinder"
                 else f"cone {{ {vec(a)}, {ra}, {vec(b)}, {rb} open")
        lines.append(f"{shape} texture {{ Metal }} rotate {vec(rot)} translate {vec(at)} }}")
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vextrel", default=os.path.join(HERE, "..", "build", "vextrel"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--size", type=int, default=1024)
    ap.add_argument("--pov-threads", type=int, default=1)
    ap.add_argument("--no-pov", action="store_true", help="skip the matched POV-Ray render")
    args = ap.parse_args()
    args.vextrel = os.path.abspath(args.vextrel)
    size = str(args.size)
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "quadrics.vx"), "w") as f:
            f.write(vextrel_scene())
        t, _ = best_of(args.runs, [args.vextrel, "quadrics.vx", "-j", "1", "-o", "vx.tga", "-x", size,
                                "-y", size, "-t", "1"], d)
        print(f"vextrel  100 open cylinders and cones {size}x{size}: {t:.3f} s")
        povray = shutil.which("povray")
        if args.no_pov:
            return
        if not povray:
            print("povray   not installed: no comparison")
            return
        with open(os.path.join(d, "quadrics.pov"), "w") as f:
            f.write(pov_scene(args.size))
        t_pov, _ = best_of(args.runs, [povray, "+Iquadrics.pov", "+Opov.tga", "+FT", f"+W{size}",
                                    f"+H{size}", "-D", "-A", "-GA", "-P",
                                    f"+WT{args.pov_threads}"], d)
        print(f"povray   the matched scene, {args.pov_threads} thread(s): {t_pov:.3f} s"
              f"  (vextrel / povray = {t / t_pov:.2f})")


if __name__ == "__main__":
    main()

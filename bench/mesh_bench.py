#!/usr/bin/python3
"""Whole renders of a mesh of 10,000 smooth triangle patches (a wavy sheet
over a 100 x 50 grid, each cell two patches with the surface's normals at
their corners, one light with shadows) at 1024 x 1024, with the three axis
bounding-slab directions. The object table is raised (-M) to hold the
hierarchy's nodes.

When a `povray` executable is on the path (or given with --povray), the
same scene written as 10,000 separate smooth_triangle objects, with the
same camera, light and finish, is rendered by it too, on one thread and
without antialiasing, and both times are printed. Each figure is the
fastest of a few runs. Usage:

    bench/mesh_bench.py [--vextrel build/vextrel] [--runs 3] [--size 1024]
                        [--povray PATH | --no-povray]
"""
import argparse
import math
import os
import re
import shutil
import tempfile

from benchlib import best_of

HERE = os.path.dirname(os.path.abspath(__file__))

COLS, ROWS = 100, 50
FROM, AT, ANGLE = (0, 7, -11), (0, -0.5, 0), 45
LIGHT = (-10, 20, -15)
COLOR, AMBIENT, DIFFUSE = (0.3, 0.6, 0.9), 0.1, 0.9


def height(x, z):
    return 0.35 * math.sin(1.3 * x) * math.cos(1.1 * z) + 0.2 * math.sin(0.7 * x + 0.9 * z)


def normal(x, z):
    dx = 0.35 * 1.3 * math.cos(1.3 * x) * math.cos(1.1 * z) + 0.2 * 0.7 * math.cos(0.7 * x + 0.9 * z)
    dz = -0.35 * 1.1 * math.sin(1.3 * x) * math.sin(1.1 * z) + 0.2 * 0.9 * math.cos(0.7 * x + 0.9 * z)
    n = (-dx, 1.0, -dz)
    s = math.sqrt(n[0] ** 2 + n[1] ** 2 + n[2] ** 2)
    return (n[0] / s, n[1] / s, n[2] / s)


def triangles():
    """10,000 triangles of the sheet over x in [-6, 6], z in [-3, 3]: each
    a list of three (point, normal) corners."""
    sx, sz = 12.0 / COLS, 6.0 / ROWS
    out = []
    for i in range(COLS):
        for j in range(ROWS):
            x0, z0 = -6 + i * sx, -3 + j * sz
            quad = [(x0, z0), (x0 + sx, z0), (x0 + sx, z0 + sz), (x0, z0 + sz)]
            for a, b, c in ((0, 1, 2), (0, 2, 3)):
                out.append([((x, height(x, z), z), normal(x, z))
                            for x, z in (quad[a], quad[b], quad[c])])
    return out


def v(p):
    # Fixed decimals: the scene language has no exponent notation.
    return "<" + ", ".join(f"{c:.9f}" for c in p) + ">"


def vextrel_scene(tris):
    lines = [
        f"viewpoint {{ from {v(FROM)} at {v(AT)} up <0, 1, 0> angle {ANGLE} }}",
        "background <0.1, 0.1, 0.2>",
        f"light {v(LIGHT)}",
        "bounding_slab <1, 0, 0>", "bounding_slab <0, 1, 0>", "bounding_slab <0, 0, 1>",
        f"define sheet surface {{ color {v(COLOR)} ambient {AMBIENT} diffuse {DIFFUSE} }}",
    ]
    for t in tris:
        corners = ", ".join(f"{v(p)}, {v(n)}" for p, n in t)
        lines.append(f"object {{ patch {corners} texture {{ sheet }} }}")
    return "\n".join(lines) + "\n"


def povray_scene(tris):
    lines = [
        f"camera {{ location {v(FROM)} look_at {v(AT)} up y right x angle {ANGLE} }}",
        "background { color rgb <0.1, 0.1, 0.2> }",
        f"light_source {{ {v(LIGHT)} color rgb 1 }}",
        f"#declare Sheet = texture {{ pigment {{ color rgb {v(COLOR)} }} "
        f"finish {{ ambient {AMBIENT} diffuse {DIFFUSE} }} }}",
    ]
    for t in tris:
        corners = ", ".join(f"{v(p)}, {v(n)}" for p, n in t)
        lines.append(f"smooth_triangle {{ {corners} texture {{ Sheet }} }}")
    return "\n".join(lines) + "\n"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vextrel", default=os.path.join(HERE, "..", "build", "vextrel"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--size", type=int, default=1024)
    ap.add_argument("--povray", default=shutil.which("povray"))
    ap.add_argument("--no-povray", action="store_true")
    args = ap.parse_args()
    args.vextrel = os.path.abspath(args.vextrel)
    tris = triangles()
    assert len(tris) == 10000
    size = str(args.size)
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "mesh.vx"), "w") as f:
            f.write(vextrel_scene(tris))
        best, proc = best_of(args.runs, [args.vextrel, "mesh.vx", "-j", "1", "-o", "mesh.tga", "-x", size,
                                         "-y", size, "-t", "1", "-M", "30000"], d)
        rays = int(re.search(r"number of eye rays cast:\s+(\d+)", proc.stdout).group(1))
        print(f"vextrel  {len(tris)} patches {size}x{size}: {best:.3f} s, "
              f"{rays / best:,.0f} eye rays/s")
        if args.povray and not args.no_povray:
            with open(os.path.join(d, "mesh.pov"), "w") as f:
                f.write(povray_scene(tris))
            best, _ = best_of(args.runs, [args.povray, "-Imesh.pov", "-Omesh.png", f"+W{size}",
                                          f"+H{size}", "-D", "-A", "+WT1", "-V", "-GA"], d)
            print(f"povray   {len(tris)} smooth_triangles {size}x{size} (one thread): "
                  f"{best:.3f} s, {args.size * args.size / best:,.0f} pixels/s")
        else:
            print("povray   not found: no comparison")


if __name__ == "__main__":
    main()

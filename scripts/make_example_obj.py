#!/usr/bin/env python3
"""Writes the example mesh examples/ring.obj: a torus of smooth quads with
their normals (group "ring") standing on a hexagonal plinth of flat faces
without normals, written with negative indices (group "plinth"). Then
scripts/obj2vx.py turns it into examples/ring.inc, which examples/ring.vx
includes:

    scripts/make_example_obj.py && scripts/obj2vx.py examples/ring.obj
"""
import math
import os
import sys

MAJOR, MINOR = 1.0, 0.35
AROUND, ACROSS = 24, 12


def torus():
    """Vertices and normals of the torus standing upright (its axis along z),
    centred 1.45 above the ground; the quads in index order."""
    lines = ["g ring"]
    for i in range(AROUND):
        a = 2 * math.pi * i / AROUND
        for j in range(ACROSS):
            b = 2 * math.pi * j / ACROSS
            nx, ny, nz = math.cos(a) * math.cos(b), math.sin(a) * math.cos(b), math.sin(b)
            x = (MAJOR + MINOR * math.cos(b)) * math.cos(a)
            y = (MAJOR + MINOR * math.cos(b)) * math.sin(a) + 1.45
            z = MINOR * math.sin(b)
            lines.append(f"v {x:.6f} {y:.6f} {z:.6f}")
            lines.append(f"vn {nx:.6f} {ny:.6f} {nz:.6f}")
    for i in range(AROUND):
        for j in range(ACROSS):
            k = [1 + ((i + di) % AROUND) * ACROSS + (j + dj) % ACROSS
                 for di, dj in ((0, 0), (1, 0), (1, 1), (0, 1))]
            lines.append("f " + " ".join(f"{v}//{v}" for v in k))
    return lines


def plinth():
    """A hexagonal prism: two six-cornered caps and six quad sides, each face
    written right after its own vertices with negative indices."""
    lines = ["g plinth"]
    r, low, high = 0.9, 0.0, 0.12
    ring = [(r * math.cos(2 * math.pi * k / 6), r * math.sin(2 * math.pi * k / 6) * 0.6)
            for k in range(6)]
    for y in (low, high):
        for x, z in ring:
            lines.append(f"v {x:.6f} {y:.6f} {z:.6f}")
    # -12 .. -7 the bottom ring, -6 .. -1 the top ring.
    lines.append("f " + " ".join(str(-12 + k) for k in range(6)))
    lines.append("f " + " ".join(str(-1 - k) for k in range(6)))
    for k in range(6):
        n = (k + 1) % 6
        lines.append(f"f {-12 + k} {-12 + n} {-6 + n} {-6 + k}")
    return lines


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "examples", "ring.obj")
    text = ["# A ring on a plinth, made by scripts/make_example_obj.py"] + torus() + plinth()
    with open(path, "w") as f:
        f.write("\n".join(text) + "\n")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Turns a Wavefront OBJ mesh into a vextrel include file.

    obj2vx.py mesh.obj [-o mesh.inc] [--prefix NAME] [--triangles] [--flat]

Reads vertices (v), normals (vn) and faces (f, of any number of corners,
with the forms v, v/vt, v//vn and v/vt/vn, and negative indices counting
back from the last vertex read); texture coordinates, materials and
smoothing groups are skipped. Each group (g or o; faces before the first
one form the group "default") becomes one object, defined under the name
PREFIX_GROUP (PREFIX defaults to the file's name):

    define mesh_body object { ... }

so that a scene places it with its own texture:

    include "mesh.inc"
    object { mesh_body texture { surface { color <0.8, 0.5, 0.2> } } }

A face whose corners all carry normals becomes smooth triangle patches
(`patch`, the polygon cut into a fan from its first corner); a face without
normals becomes one flat `polygon` when its corners lie in one plane, and a
fan of three-corner polygons when they do not (or always, with
--triangles). Corners that repeat, zero-area triangles and zero-length
normals (the triangle's own normal takes their place) are mended or dropped
and counted on the error output. The faces of a group are joined in a union
whose tree is balanced and sorted in space, so that each level's bounding
box encloses nearby faces; --flat writes each face as a top-level object
instead (no define), for large meshes in scenes with bounding_slab
directions. Errors (a bad number, an index out of range, no faces) name the
line and end with status 1.
"""
import argparse
import math
import os
import re
import sys

# Corners of a face are in one plane when each lies within this distance,
# relative to the face's size, of the plane through the face.
PLANE_TOLERANCE = 1e-6


class ObjError(Exception):
    pass


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def length(a):
    return math.sqrt(dot(a, a))


def number(text, line_no):
    try:
        v = float(text)
    except ValueError:
        raise ObjError(f"line {line_no}: not a number: {text!r}")
    if not math.isfinite(v):
        raise ObjError(f"line {line_no}: not a finite number: {text!r}")
    return v


def index(text, count, what, line_no):
    """An OBJ index (1-based, or negative counting back from the last one
    read) as a 0-based list index."""
    try:
        i = int(text)
    except ValueError:
        raise ObjError(f"line {line_no}: bad {what} index {text!r}")
    k = i - 1 if i > 0 else count + i
    if i == 0 or not 0 <= k < count:
        raise ObjError(f"line {line_no}: {what} index {i} is out of range (1 to {count} read)")
    return k


def read_obj(lines):
    """The groups of the mesh, in order of first appearance: a list of
    (name, faces), each face a list of (point, normal or None)."""
    points, normals = [], []
    groups = {}
    order = []
    current = "default"
    for line_no, raw in enumerate(lines, 1):
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        words = line.split()
        key, rest = words[0], words[1:]
        if key == "v":
            if len(rest) < 3:
                raise ObjError(f"line {line_no}: a vertex needs three coordinates")
            points.append(tuple(number(t, line_no) for t in rest[:3]))
        elif key == "vn":
            if len(rest) < 3:
                raise ObjError(f"line {line_no}: a normal needs three coordinates")
            normals.append(tuple(number(t, line_no) for t in rest[:3]))
        elif key in ("g", "o"):
            current = "_".join(rest) if rest else "default"
        elif key == "f":
            if len(rest) < 3:
                raise ObjError(f"line {line_no}: a face needs at least three corners")
            face = []
            for corner in rest:
                parts = corner.split("/")
                p = points[index(parts[0], len(points), "vertex", line_no)]
                n = None
                if len(parts) >= 3 and parts[2] != "":
                    n = normals[index(parts[2], len(normals), "normal", line_no)]
                face.append((p, n))
            if current not in groups:
                groups[current] = []
                order.append(current)
            groups[current].append(face)
        # vt, vp, l, p, s, usemtl, mtllib and others are not drawn.
    if not order:
        raise ObjError("the file has no faces")
    return [(name, groups[name]) for name in order]


def fmt(v):
    return "<%s>" % ", ".join(("%.9g" % c) if c != 0 else "0" for c in v)


class Counts:
    def __init__(self):
        self.dropped = 0
        self.mended_normals = 0
        self.split = 0


def triangles(face):
    """The fan of a face from its first corner."""
    return [(face[0], face[i], face[i + 1]) for i in range(1, len(face) - 1)]


def plane_normal(points):
    """Newell's normal of a polygon (not normalised)."""
    n = [0.0, 0.0, 0.0]
    for i, a in enumerate(points):
        b = points[(i + 1) % len(points)]
        n[0] += (a[1] - b[1]) * (a[2] + b[2])
        n[1] += (a[2] - b[2]) * (a[0] + b[0])
        n[2] += (a[0] - b[0]) * (a[1] + b[1])
    return tuple(n)


def planar(points):
    n = plane_normal(points)
    ln = length(n)
    if ln == 0:
        return False
    size = max(length(sub(p, points[0])) for p in points)
    return all(abs(dot(sub(p, points[0]), n)) / ln <= PLANE_TOLERANCE * size for p in points)


def shapes_of_face(face, force_triangles, counts):
    """The shape statements of one face."""
    # Corners repeated one after another add nothing.
    corners = []
    for c in face:
        if not corners or c[0] != corners[-1][0]:
            corners.append(c)
    if len(corners) > 1 and corners[0][0] == corners[-1][0]:
        corners.pop()
    if len(corners) < 3:
        counts.dropped += 1
        return []
    out = []
    if all(n is not None for _, n in corners):
        for a, b, c in triangles(corners):
            own = cross(sub(b[0], a[0]), sub(c[0], a[0]))
            if length(own) == 0:
                counts.dropped += 1
                continue
            parts = []
            for p, n in (a, b, c):
                if length(n) == 0:
                    counts.mended_normals += 1
                    n = own
                parts += [fmt(p), fmt(n)]
            out.append("patch " + ", ".join(parts))
        return out
    points = [p for p, _ in corners]
    if len(points) > 3 and not force_triangles and planar(points):
        return [f"polygon {len(points)}, " + ", ".join(fmt(p) for p in points)]
    if len(points) > 3:
        counts.split += 1
    for a, b, c in triangles(corners):
        if length(cross(sub(b[0], a[0]), sub(c[0], a[0]))) == 0:
            counts.dropped += 1
            continue
        out.append("polygon 3, " + ", ".join(fmt(p[0]) for p in (a, b, c)))
    return out


def centre(shape_points):
    n = len(shape_points)
    return tuple(sum(p[k] for p in shape_points) / n for k in range(3))


def balanced_union(items, indent):
    """The union of the (centre, text) items as the text inside an object's
    braces: a balanced tree split at the median along the axis where the
    centres spread most, each half an object of its own."""
    if len(items) == 1:
        return items[0][1]
    spread = [max(c[k] for c, _ in items) - min(c[k] for c, _ in items) for k in range(3)]
    axis = spread.index(max(spread))
    items = sorted(items, key=lambda it: it[0][axis])
    half = len(items) // 2
    inner = indent + "  "
    left = balanced_union(items[:half], inner)
    right = balanced_union(items[half:], inner)
    return (f"\n{indent}object {{ {left} }}\n{indent}+\n{indent}object {{ {right} }}\n"
            f"{indent[:-2]}")


def identifier(text):
    name = re.sub(r"[^A-Za-z0-9_]", "_", text)
    if not name or not (name[0].isalpha() or name[0] == "_"):
        name = "m_" + name
    return name


POINT = re.compile(r"<([^>]*)>")


def convert(lines, prefix, force_triangles=False, flat=False):
    """The include file's text and the counts of mended faces."""
    counts = Counts()
    out = ["// Made by obj2vx.py; every group is one object."]
    used = set()
    for group, faces in read_obj(lines):
        shapes = []
        for face in faces:
            shapes += shapes_of_face(face, force_triangles, counts)
        if not shapes:
            continue
        if flat:
            out.append(f"// group {group}")
            out += [f"object {{ {s} }}" for s in shapes]
            continue
        name = identifier(f"{prefix}_{group}")
        base, k = name, 2
        while name in used:
            name, k = f"{base}_{k}", k + 1
        used.add(name)
        items = []
        for s in shapes:
            pts = [tuple(float(x) for x in m.split(",")) for m in POINT.findall(s)]
            if s.startswith("patch"):
                pts = pts[0::2]
            items.append((centre(pts), s))
        out.append(f"// group {group}: {len(shapes)} shapes")
        out.append(f"define {name} object {{ {balanced_union(items, '  ')} }}")
    if len(out) == 1:
        raise ObjError("no face is left to draw")
    return "\n".join(out) + "\n", counts


def main(argv=None):
    ap = argparse.ArgumentParser(description="Wavefront OBJ to a vextrel include file")
    ap.add_argument("obj")
    ap.add_argument("-o", "--output", help="the include file (default: the OBJ name with .inc)")
    ap.add_argument("--prefix", help="the start of every defined name (default: the file name)")
    ap.add_argument("--triangles", action="store_true",
                    help="faces without normals as three-corner polygons")
    ap.add_argument("--flat", action="store_true",
                    help="one top-level object per face instead of a define per group")
    args = ap.parse_args(argv)
    output = args.output or os.path.splitext(args.obj)[0] + ".inc"
    prefix = args.prefix or identifier(os.path.splitext(os.path.basename(args.obj))[0])
    try:
        with open(args.obj, encoding="utf-8", errors="replace") as f:
            text, counts = convert(f.read().splitlines(), prefix, args.triangles, args.flat)
    except OSError as e:
        print(f"obj2vx: {args.obj}: {e.strerror}", file=sys.stderr)
        return 1
    except ObjError as e:
        print(f"obj2vx: {args.obj}: {e}", file=sys.stderr)
        return 1
    for count, what in ((counts.dropped, "degenerate faces or triangles dropped"),
                        (counts.mended_normals, "zero-length normals replaced by the face's own"),
                        (counts.split, "faces not in one plane cut into triangles")):
        if count:
            print(f"obj2vx: {args.obj}: {count} {what}", file=sys.stderr)
    try:
        with open(output, "w") as f:
            f.write(text)
    except OSError as e:
        print(f"obj2vx: {output}: {e.strerror}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

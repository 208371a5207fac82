"""Polygons and smooth triangle patches through the vextrel binary: the
silhouette of a concave star in two planes, a smooth bump of patches
against the shading reference pixel by pixel, and the messages and exit
status of bad polygons and patches."""

import math
import os
import re
import subprocess
import sys
import unittest

from test_render import (Scene, add, camera_rays, cross, dot, mul, norm, sub, surface,
                         to_byte)

VEXTREL = os.environ.get("VEXTREL", "vextrel")
SOURCE = os.environ.get("VEXTREL_SOURCE_DIR",
                        os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "data", "image"))

import tga  # noqa: E402
from render_runs import InTempDir  # noqa: E402

EXIT_PARSE_ERROR = 255


def vec(v):
    # Fixed decimals: the scene language has no exponent notation.
    return "<" + ", ".join(f"{c:.12f}" for c in v) + ">"


def star(outer, inner, tips=5):
    """Outline of a star in its own (x, y) plane, the first tip on +y."""
    pts = []
    for i in range(2 * tips):
        a = math.pi / 2 + i * math.pi / tips
        r = outer if i % 2 == 0 else inner
        pts.append((r * math.cos(a), r * math.sin(a)))
    return pts


def winding(outline, x, y):
    w = 0
    for (ax, ay), (bx, by) in zip(outline, outline[1:] + outline[:1]):
        side = (bx - ax) * (y - ay) - (x - ax) * (by - ay)
        if ay <= y < by and side > 0:
            w += 1
        if by <= y < ay and side < 0:
            w -= 1
    return w


def edge_distance(outline, x, y):
    best = float("inf")
    for (ax, ay), (bx, by) in zip(outline, outline[1:] + outline[:1]):
        ex, ey = bx - ax, by - ay
        s = max(0.0, min(1.0, ((x - ax) * ex + (y - ay) * ey) / (ex * ex + ey * ey)))
        best = min(best, math.hypot(x - ax - s * ex, y - ay - s * ey))
    return best


class Patch:
    """A smooth triangle for the shading reference: edges included, the
    normal blended from the corners by the barycentric weights."""

    def __init__(self, p, n, surf):
        self.p, self.n, self.surface = p, [norm(v) for v in n], surf
        self.margin = float("inf")

    def hit(self, o, d, tmin, tmax):
        e1, e2 = sub(self.p[1], self.p[0]), sub(self.p[2], self.p[0])
        h = cross(d, e2)
        a = dot(e1, h)
        if abs(a) < 1e-12:
            return None
        s = sub(o, self.p[0])
        u = dot(s, h) / a
        q = cross(s, e1)
        v = dot(d, q) / a
        t = dot(e2, q) / a
        if not tmin < t < tmax:
            return None
        # How close the ray passes to an edge: rounding may decide there.
        self.margin = min(self.margin, abs(u), abs(v), abs(1 - u - v))
        if u < 0 or v < 0 or u + v > 1:
            return None
        n = add(add(mul(self.n[0], 1 - u - v), mul(self.n[1], u)), mul(self.n[2], v))
        return t, add(o, mul(d, t)), n


class FacetedRender(InTempDir):
    def run_scene(self, text, *options):
        return self.run_text(text, *options)

    def render(self, text, *options):
        r = self.run_scene(text, "-p", "24", "-u", *options)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        return tga.decode(os.path.join(self.dir, "out.tga"))

    VIEW = ("viewpoint {{ from <0, 0, -5> at <0, 0, 0> up <0, 1, 0> angle {angle} "
            "resolution {w}, {h} }}\n")

    # --- the star polygon ----------------------------------------------

    def check_star(self, origin, ex, ey, size):
        """A star placed at origin + x ex + y ey, drawn in flat ambient colour
        on a background: its pixels are those whose eye ray meets its plane
        inside the outline."""
        outline = star(1.5, 0.6)
        points = [add(origin, add(mul(ex, x), mul(ey, y))) for x, y in outline]
        text = (self.VIEW.format(angle=40, w=size, h=size) + "background <0.1, 0.2, 0.3>\n"
                "object { polygon 10, " + ", ".join(vec(p) for p in points) +
                " texture { surface { color <1, 0.5, 0.25> ambient 1 diffuse 0 } } }\n")
        w, h, rows = self.render(text)
        self.assertEqual((w, h), (size, size))
        star_colour = (to_byte(1), to_byte(0.5), to_byte(0.25))
        background = (to_byte(0.1), to_byte(0.2), to_byte(0.3))
        normal = cross(ex, ey)
        frm = (0, 0, -5)
        counted = {True: 0, False: 0}
        for x, y, d in camera_rays(frm, (0, 0, 0), (0, 1, 0), 40, size, size):
            t = dot(sub(origin, frm), normal) / dot(d, normal)
            rel = sub(add(frm, mul(d, t)), origin)
            px, py = dot(rel, ex), dot(rel, ey)
            if edge_distance(outline, px, py) < 1e-6:
                continue
            inside = winding(outline, px, py) != 0
            counted[inside] += 1
            self.assertEqual(rows[y][x], star_colour if inside else background, (x, y))
        # Both sides of the silhouette are well represented, the notches too.
        self.assertGreater(counted[True], size * size // 16)
        self.assertGreater(counted[False], size * size // 4)

    def test_star_facing_the_camera(self):
        self.check_star((0, 0, 0), (1, 0, 0), (0, 1, 0), 48)

    def test_star_in_a_tilted_plane(self):
        # The plane's normal is nearest the x axis: the crossing test runs in
        # the (y, z) projection.
        c, s = math.cos(math.radians(50)), math.sin(math.radians(50))
        self.check_star((0.2, -0.1, 0.5), (c, 0, s), (0, 1, 0), 40)

    # --- the smooth bump ---------------------------------------------

    @staticmethod
    def bump_mesh(cells, half=1.2, height=0.8, spread=0.5):
        """Triangle patches of the surface z = -height exp(-(x^2 + y^2) /
        spread) over a grid of cells, with the surface's own normals at the
        corners (pointing towards -z, the camera)."""
        def point(x, y):
            return (x, y, -height * math.exp(-(x * x + y * y) / spread))

        def normal(x, y):
            e = height * math.exp(-(x * x + y * y) / spread)
            return (2 * x / spread * e, 2 * y / spread * e, -1)

        step = 2 * half / cells
        tris = []
        for i in range(cells):
            for j in range(cells):
                x0, y0 = -half + i * step, -half + j * step
                a, b, c, d = (x0, y0), (x0 + step, y0), (x0 + step, y0 + step), (x0, y0 + step)
                for tri in ((a, b, c), (a, c, d)):
                    tris.append(([point(*q) for q in tri], [normal(*q) for q in tri]))
        return tris

    def test_smooth_bump_matches_the_shading_reference(self):
        tris = self.bump_mesh(6)
        lines = [self.VIEW.format(angle=40, w=40, h=40), "background <0, 0, 0.2>",
                 "light <0, 0, -5>",
                 "bounding_slab <1, 0, 0>", "bounding_slab <0, 1, 0>", "bounding_slab <0, 0, 1>",
                 "define bump surface { color <0.9, 0.7, 0.3> ambient 0.1 "
                 "diffuse 0.9 }"]
        for p, n in tris:
            corners = ", ".join(f"{vec(p[k])}, {vec(n[k])}" for k in range(3))
            lines.append(f"object {{ patch {corners} texture {{ bump }} }}")
        w, h, rows = self.render("\n".join(lines) + "\n")
        s = surface((0.9, 0.7, 0.3), ambient=0.1, diffuse=0.9)
        patches = [Patch(p, n, s) for p, n in tris]
        scene = Scene(patches, [((1, 1, 1), (0, 0, -5))], background=(0, 0, 0.2))
        frm = (0, 0, -5)
        compared = on_mesh = 0
        shades = {}  # the pixel values seen on each patch
        for x, y, d in camera_rays(frm, (0, 0, 0), (0, 1, 0), 40, w, h):
            for p in patches:
                p.margin = float("inf")
            color = scene.trace(frm, d)
            if min(p.margin for p in patches) < 1e-9:
                continue
            want = tuple(to_byte(c) for c in color)
            got = rows[y][x]
            for k in range(3):
                slack = 1 if abs(color[k] * 256 - round(color[k] * 256)) < 1e-6 else 0
                self.assertLessEqual(abs(got[k] - want[k]), slack, (x, y, got, want))
            compared += 1
            found = scene.nearest(frm, d, 0.001, 1e6)
            if found:
                on_mesh += 1
                shades.setdefault(id(found[1]), set()).add(got)
        self.assertGreater(compared, 1200)
        self.assertGreater(on_mesh, 400)
        # Smooth shading varies across a facet: most facets seen on several
        # pixels show more than one shade.
        seen = [v for v in shades.values() if len(v) > 1]
        self.assertGreater(len(seen), len(shades) // 2)

    # --- bad input ---------------------------------------------------

    def test_bad_polygons_and_patches(self):
        up = "<0, 0, 1>"
        cases = [
            ("polygon 2, <0,0,0>, <1,0,0>", "polygons must have at least 3 sides\n", ","),
            ("polygon 4, <0,0,0>, <1,0,0>, <0,1,0>", "Too few points for the polygon: 1 more "
             "expected\n", "}"),
            ("polygon 3, <0,0,0>, <1,0,0>, <0,1,0>, <1,1,0>", "Too many points for the polygon\n", "}"),
            ("polygon 4, <0,0,0>, <1,0,0>, <1,1,0>, <0,1,1>",
             "Polygon points are not coplanar: point 1 <0, 0, 0> is 0.204124 from the plane", "}"),
            ("polygon 3, <0,0,0>, <1,1,1>, <2,2,2>",
             "Degenerate polygon: all of its points lie on one line", "}"),
            (f"patch <0,0,0>, {up}, <1,0,0>, {up}, <2,0,0>, {up}",
             "Degenerate patch: its corners lie on one line", "}"),
            (f"patch <0,0,0>, {up}, <1,0,0>, {up}, <1,0,0>, {up}",
             "Degenerate patch: its corners lie on one line", "}"),
        ]
        for shape, message, near in cases:
            with self.subTest(shape=shape):
                r = self.run_scene("viewpoint { resolution 4, 4 }\n"
                                   f"object {{ {shape} }}\nobject {{ sphere <0,0,0>, 1 }}\n")
                self.assertEqual(r.returncode, EXIT_PARSE_ERROR, r.stderr)
                m = re.fullmatch(r"(\S+): error at line (\d+) of file (\S+)\n\1: (.*)\n\1: near '(.*)'\n",
                                 r.stderr, re.S)
                self.assertIsNotNone(m, r.stderr)
                self.assertEqual((m.group(2), m.group(3)), ("2", "scene.vx"))
                self.assertEqual(m.group(4), message)
                self.assertEqual(m.group(5), near)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "out.tga")))


if __name__ == "__main__":
    unittest.main()

"""Discs, open cylinders, cones and parabolas through the vextrel binary:
the silhouettes of turned shapes against a mask computed here from the
shapes' equations and the camera model, and the messages and exit statuses
of degenerate shapes."""

import math
import os
import subprocess
import sys
import unittest

VEXTREL = os.environ.get("VEXTREL", "vextrel")
SOURCE = os.environ.get("VEXTREL_SOURCE_DIR",
                        os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "data", "image"))

import tga  # noqa: E402
from render_runs import InTempDir  # noqa: E402
from test_render import add, camera_rays, cross, dot, mul, norm, sub  # noqa: E402


def rotate(p, degrees):
    """The object rotation: about x, then y, then z, right-handed."""
    x, y, z = p
    ax, ay, az = (a * math.pi / 180 for a in degrees)
    y, z = y * math.cos(ax) - z * math.sin(ax), y * math.sin(ax) + z * math.cos(ax)
    z, x = z * math.cos(ay) - x * math.sin(ay), z * math.sin(ay) + x * math.cos(ay)
    x, y = x * math.cos(az) - y * math.sin(az), x * math.sin(az) + y * math.cos(az)
    return (x, y, z)


def place(p, degrees, offset):
    return add(rotate(p, degrees), offset)


def roots(a2, a1, a0):
    if abs(a2) < 1e-12:
        return [] if abs(a1) < 1e-12 else [-a0 / a1]
    disc = a1 * a1 - 4 * a2 * a0
    if disc < 0:
        return []
    s = math.sqrt(disc)
    return [(-a1 - s) / (2 * a2), (-a1 + s) / (2 * a2)]


class Revolved:
    """A surface of revolution about the segment from start to end, open at
    both ends: rho^2 = (r0 + k h)^2 (cylinder k = 0, cone) or
    rho^2 = c h (parabola), for heights h from 0 to the length."""

    def __init__(self, start, end, r0=0.0, r1=0.0, bowl=None):
        self.start = start
        axis = sub(end, start)
        self.length = math.sqrt(dot(axis, axis))
        self.axis = mul(axis, 1 / self.length)
        self.r0, self.k = r0, (r1 - r0) / self.length
        self.c = None if bowl is None else bowl * bowl / self.length

    def hits(self, o, d):
        w0 = sub(o, self.start)
        h0, hd = dot(w0, self.axis), dot(d, self.axis)
        # |w|^2 - h^2 along the ray.
        a2, a1, a0 = 1 - hd * hd, 2 * (dot(w0, d) - h0 * hd), dot(w0, w0) - h0 * h0
        if self.c is None:
            r, k = self.r0, self.k
            a2, a1, a0 = a2 - k * k * hd * hd, a1 - 2 * k * hd * (r + k * h0), a0 - (r + k * h0) ** 2
        else:
            a1, a0 = a1 - self.c * hd, a0 - self.c * h0
        return [t for t in roots(a2, a1, a0) if 0 <= h0 + t * hd <= self.length]


class Ring:
    def __init__(self, center, normal, inner, outer):
        self.center, self.normal, self.inner, self.outer = center, norm(normal), inner, outer

    def hits(self, o, d):
        k = dot(self.normal, d)
        if abs(k) < 1e-6:
            return []
        t = dot(self.normal, sub(self.center, o)) / k
        r = sub(add(o, mul(d, t)), self.center)
        return [t] if self.inner ** 2 <= dot(r, r) <= self.outer ** 2 else []


def nearest(shapes, o, d):
    best, which = None, None
    for i, s in enumerate(shapes):
        for t in s.hits(o, d):
            if t > 0.001 and (best is None or t < best):
                best, which = t, i
    return which


class QuadricsTest(InTempDir):
    def run_scene(self, text, *options):
        return self.run_text(text, *options, out="q.tga")

    # Silhouettes -----------------------------------------------------------

    COLORS = [(1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 1, 0), (0, 1, 1), (1, 0, 1)]

    def check_silhouettes(self, statements, shapes, frm, at, angle, w, h):
        """Each shape is flat-coloured (ambient only): every pixel shows the
        colour of the nearest shape its eye ray hits, or black. Pixels whose
        ray lies within a hair of an edge (rays moved by 1e-7 disagree) may
        go either way."""
        objects = "".join(
            f"object {{ {s} texture {{ surface {{ color <{c[0]}, {c[1]}, {c[2]}> "
            f"ambient 1 diffuse 0 }} }} }}\n" for s, c in zip(statements, self.COLORS))
        r = self.run_scene(
            f"viewpoint {{ from <{frm[0]}, {frm[1]}, {frm[2]}> at <{at[0]}, {at[1]}, {at[2]}> "
            f"up <0, 1, 0> angle {angle} resolution {w}, {h} }}\n" + objects,
            "-p", "24", "-u")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        _, _, rows = tga.decode(os.path.join(self.dir, "q.tga"))
        forward = norm(sub(at, frm))
        right = norm(cross((0, 1, 0), forward))
        upv = norm(cross(forward, right))
        colours = [tuple(255 * c for c in col) for col in self.COLORS]
        edge, seen = 0, set()
        for x, y, d in camera_rays(frm, at, (0, 1, 0), angle, w, h):
            want = nearest(shapes, frm, d)
            moved = {nearest(shapes, frm, norm(add(d, mul(v, e))))
                     for v in (right, upv) for e in (1e-7, -1e-7)}
            if moved != {want}:
                edge += 1
                continue
            expected = (0, 0, 0) if want is None else colours[want]
            seen.add(want)
            self.assertEqual(rows[y][x], expected, f"pixel {x},{y}")
        # Every shape and the background show, and edge pixels are few.
        self.assertEqual(seen, set(range(len(shapes))) | {None})
        self.assertLess(edge, w * h // 100)

    def test_turned_open_cylinders_and_cones(self):
        statements = [
            # A tube seen almost down its axis: the background shows through it.
            "cylinder <0, 0, -1>, <0, 0, 1>, 0.6 rotate <6, 10, 0> translate <-1.6, 0.9, 0>",
            "cylinder <-1, 0, 0>, <1, 0, 0>, 0.3 rotate <0, 30, 40> translate <1.5, 1, 1>",
            # A pointed cone with its open end toward the camera, and a
            # truncated one lying across.
            "cone <0, 0, 1>, 0, <0, 0, -1>, 0.8 rotate <-20, 25, 0> translate <-1.4, -1.2, 0>",
            "cone <-1.2, 0, 0>, 0.2, <1.2, 0, 0>, 0.7 rotate <30, -35, 20> translate <1.4, -1, 0.5>",
        ]
        shapes = [
            Revolved(place((0, 0, -1), (6, 10, 0), (-1.6, 0.9, 0)),
                     place((0, 0, 1), (6, 10, 0), (-1.6, 0.9, 0)), 0.6, 0.6),
            Revolved(place((-1, 0, 0), (0, 30, 40), (1.5, 1, 1)),
                     place((1, 0, 0), (0, 30, 40), (1.5, 1, 1)), 0.3, 0.3),
            Revolved(place((0, 0, 1), (-20, 25, 0), (-1.4, -1.2, 0)),
                     place((0, 0, -1), (-20, 25, 0), (-1.4, -1.2, 0)), 0, 0.8),
            Revolved(place((-1.2, 0, 0), (30, -35, 20), (1.4, -1, 0.5)),
                     place((1.2, 0, 0), (30, -35, 20), (1.4, -1, 0.5)), 0.2, 0.7),
        ]
        self.check_silhouettes(statements, shapes, (0, 0, -10), (0, 0, 0), 30, 120, 100)

    def test_discs_and_a_parabola(self):
        statements = [
            "disc <0, 0, 0>, <0, 0, 1>, 0.4, 1 rotate <30, 40, 0> translate <-1.5, 0.8, 0>",
            "disc <0, 0, 0>, <1, 1, -1>, 0.9 translate <1.5, 1, 0.5>",
            # A bowl tipped toward the camera: its inside shows through the rim.
            "parabola <0, -1, 0>, <0, 1, 0>, 1 rotate <-40, 0, 20> translate <0, -1, 0.5>",
        ]
        shapes = [
            Ring(place((0, 0, 0), (30, 40, 0), (-1.5, 0.8, 0)), rotate((0, 0, 1), (30, 40, 0)),
                 0.4, 1),
            Ring((1.5, 1, 0.5), (1, 1, -1), 0, 0.9),
            Revolved(place((0, -1, 0), (-40, 0, 20), (0, -1, 0.5)),
                     place((0, 1, 0), (-40, 0, 20), (0, -1, 0.5)), bowl=1),
        ]
        self.check_silhouettes(statements, shapes, (0, 0, -10), (0, 0, 0), 30, 120, 100)

    # Degenerate shapes -----------------------------------------------------

    def test_degenerate_shapes_stop_with_their_message(self):
        cases = [
            ("disc <0, 0, 0>, <0, 1, 0>, 0", "Degenerate disc.\n"),
            ("disc <0, 0, 0>, <0, 0, 0>, 1", "Degenerate disc.\n"),
            ("disc <0, 0, 0>, <0, 1, 0>, -0.5, 1", "Degenerate disc.\n"),
            ("cylinder <0, 0, 0>, <0, 1, 0>, 0", "Degenerate Cylinder\n"),
            ("cylinder <0, 0, 0>, <0, 1, 0>, 0 / 0", "Degenerate Cylinder\n"),
            ("cylinder <1, 2, 3>, <1, 2, 3>, 1", "Degenerate cyl\n"),
            ("cone <1, 2, 3>, 0.5, <1, 2, 3>, 1", "Degenerate cone\n"),
            ("cone <0, 0, 0>, -1, <0, 1, 0>, 1", "Degenerate cone\n"),
            ("cone <0, 0, 0>, 1, <0, 1, 0>, 1 / 0", "Degenerate cone\n"),
            ("cone <0, 0, 0>, 0, <0, 1, 0>, 0", "Degenerate Cylinder\n"),
            ("parabola <0, 0, 0>, <0, 1, 0>, 0", "Degenerate parabola\n"),
            ("parabola <0, 0, 0>, <0, 0, 0>, 1", "Degenerate parabola\n"),
        ]
        for statement, message in cases:
            with self.subTest(statement=statement):
                r = self.run_scene("viewpoint { resolution 8, 8 }\n"
                                   f"object {{ {statement} }}\n")
                self.assertEqual((r.returncode, r.stderr), (1, message))
                self.assertFalse(os.path.exists(os.path.join(self.dir, "q.tga")))

    def test_shapes_that_are_accepted(self):
        # A ring whose hole is wider than its rim is never hit; nearly equal
        # cone radii make a cylinder; both render without a message.
        for statement in ("disc <0, 0, 0>, <0, 0, 1>, 2, 1",
                          "cone <-1, 0, 0>, 1, <1, 0, 0>, 1.00005"):
            with self.subTest(statement=statement):
                r = self.run_scene("viewpoint { from <0, 0, -5> at <0, 0, 0> up <0, 1, 0> "
                                   "resolution 8, 8 }\nlight <0, 5, -5>\n"
                                   f"object {{ {statement} }}\n", "-p", "24", "-u")
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                _, _, rows = tga.decode(os.path.join(self.dir, "q.tga"))
                lit = sum(p != (0, 0, 0) for row in rows for p in row)
                self.assertEqual(lit == 0, statement.startswith("disc"))


if __name__ == "__main__":
    unittest.main()

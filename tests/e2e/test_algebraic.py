"""The algebraic shapes through the vextrel binary: the silhouettes of a
torus, of the same torus written as a polynomial and of a blob against masks
computed here from the shapes' own definitions, and the messages and exit
statuses of statements that cannot build them."""

import math
import os
import subprocess
import sys
import tempfile
import unittest

from test_render import add, camera_rays, dot, mul, sub

VEXTREL = os.environ.get("VEXTREL", "vextrel")
SOURCE = os.environ.get("VEXTREL_SOURCE_DIR",
                        os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "data", "image"))

import tga  # noqa: E402

FROM, AT, ANGLE, SIZE = (0, 4, -6), (0, 0, 0), 40, 40
MAJOR, MINOR = 1.5, 0.5

VIEW = f"""viewpoint {{ from <{FROM[0]}, {FROM[1]}, {FROM[2]}> at <{AT[0]}, {AT[1]}, {AT[2]}>
  up <0, 1, 0> angle {ANGLE} resolution {SIZE}, {SIZE} }}
background <0, 0, 0>
light <-5, 10, -5>
define white texture {{ surface {{ color <1, 1, 1> ambient 0.3 diffuse 0.7 }} }}
"""

TORUS = f"object {{ torus {MAJOR}, {MINOR}, <0, 0, 0>, <0, 1, 0> white }}\n"
POLY_TORUS = f"""define big {MAJOR}
define small {MINOR}
object {{
  polynomial (x*x + y*y + z*z + big*big - small*small)^2 - 4*big*big*(x*x + z*z)
  bounds object {{ box <-2.1, -0.6, -2.1>, <2.1, 0.6, 2.1> }}
  white
}}
"""

# Spheres and a cylinder (hemispherical ends): (kind, a, b, strength, radius).
BLOB_PARTS = [("sphere", (-1.2, 0, 0), None, 1, 1.0),
              ("sphere", (1.3, 0.2, 0.3), None, 1, 0.9),
              ("cylinder", (-1.2, 0, 0), (0.2, 0.1, 1.5), 1, 0.6)]
THRESHOLD = 0.4


def blob_text():
    parts = []
    for kind, a, b, s, r in BLOB_PARTS:
        if kind == "sphere":
            parts.append(f"sphere <{a[0]}, {a[1]}, {a[2]}>, {s}, {r}")
        else:
            parts.append(f"cylinder <{a[0]}, {a[1]}, {a[2]}>, <{b[0]}, {b[1]}, {b[2]}>, {s}, {r}")
    return f"object {{ blob {THRESHOLD}: {', '.join(parts)} white }}\n"


def torus_margin(p):
    """Distance of p outside the torus tube (negative inside)."""
    ring = math.hypot(p[0], p[2]) - MAJOR
    return math.hypot(ring, p[1]) - MINOR


def blob_density(p):
    total = 0.0
    for kind, a, b, s, r in BLOB_PARTS:
        if kind == "sphere":
            d = sub(p, a)
        else:
            axis = sub(b, a)
            h = max(0.0, min(1.0, dot(sub(p, a), axis) / dot(axis, axis)))
            d = sub(p, add(a, mul(axis, h)))
        d2 = dot(d, d)
        if d2 < r * r:
            total += s * (1 - d2 / (r * r)) ** 2
    return total


def lowest(f, lo, hi, steps=600):
    """The least value of f on [lo, hi]: sampled, then refined around the
    best sample by ternary search."""
    dt = (hi - lo) / steps
    best = min(range(steps + 1), key=lambda i: f(lo + i * dt))
    a, b = max(lo, lo + (best - 1) * dt), min(hi, lo + (best + 1) * dt)
    for _ in range(60):
        m1, m2 = a + (b - a) / 3, b - (b - a) / 3
        if f(m1) < f(m2):
            b = m2
        else:
            a = m1
    return f((a + b) / 2)


def mask(inside_margin, slack):
    """Per pixel True (hit), False (miss) or None (too close to call): the
    eye ray hits where inside_margin goes below 0."""
    out = {}
    for x, y, d in camera_rays(FROM, AT, (0, 1, 0), ANGLE, SIZE, SIZE):
        m = lowest(lambda t: inside_margin(add(FROM, mul(d, t))), 3, 12)
        out[(x, y)] = None if abs(m) < slack else m < 0
    return out


class AlgebraicShapes(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def run_scene(self, text):
        with open(os.path.join(self.dir, "scene.vx"), "w") as f:
            f.write(text)
        return subprocess.run([VEXTREL, "scene.vx", "-o", "out.tga", "-p", "24", "-u"],
                              cwd=self.dir, capture_output=True, text=True, timeout=120,
                              stdin=subprocess.DEVNULL)

    def render(self, text):
        r = self.run_scene(text)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        _, _, rows = tga.decode(os.path.join(self.dir, "out.tga"))
        return rows

    def silhouette(self, rows):
        return {(x, y): rows[y][x] != (0, 0, 0) for y in range(SIZE) for x in range(SIZE)}

    def assert_silhouette(self, rows, want):
        got = self.silhouette(rows)
        decided = [k for k, v in want.items() if v is not None]
        self.assertGreater(len(decided), 0.97 * len(want))
        wrong = [k for k in decided if got[k] != want[k]]
        self.assertEqual(wrong, [])
        # Both inside and outside pixels are there: not a blank picture.
        self.assertGreater(sum(want[k] for k in decided), 150)
        self.assertGreater(sum(not want[k] for k in decided), 150)

    def test_torus_silhouette(self):
        self.assert_silhouette(self.render(VIEW + TORUS), mask(torus_margin, 1e-3))

    def test_polynomial_torus_matches_the_torus(self):
        torus = self.render(VIEW + TORUS)
        poly = self.render(VIEW + POLY_TORUS)
        self.assertEqual(self.silhouette(poly), self.silhouette(torus))
        self.assert_silhouette(poly, mask(torus_margin, 1e-3))
        # Same normals up to their length: the shading agrees too.
        for y in range(SIZE):
            for x in range(SIZE):
                for k in range(3):
                    self.assertLessEqual(abs(poly[y][x][k] - torus[y][x][k]), 1, (x, y))

    def test_sturm_torus_gives_the_same_picture(self):
        torus = self.render(VIEW + TORUS)
        sturm = self.render(VIEW + TORUS.replace(" white }", " root_solver Sturm white }"))
        self.assertEqual(sturm, torus)

    def test_blob_silhouette(self):
        rows = self.render(VIEW + blob_text())
        self.assert_silhouette(rows, mask(lambda p: THRESHOLD - blob_density(p), 1e-3))

    def test_bad_input(self):
        cases = [
            ("torus 1, 0.5, <0, 0, 0>, <0, 0, 0>", 1, "", "Bad direction for torus\n"),
            ("polynomial x^8 + y - 1", 1, "",
             "Polynomial of order 8 cannot be intersected: the highest order is 7\n"),
            ("polynomial (x + y)^35", 1,
             "Polynomial is of order 35, this would require more memory\n"
             "that can be handled at one time.\n", ""),
            ("polynomial x^y + 1", 1, "Invalid expression as power: y\n", ""),
            ("blob 0.5: sphere <0, 0, 0>, 1, 0", 1, "", "Degenerate blob element: radius 0\n"),
            ("blob 0.5: cylinder <1, 1, 1>, <1, 1, 1>, 1, 1", 1, "",
             "Degenerate cylindrical blob\n"),
        ]
        for body, status, out, err in cases:
            with self.subTest(body=body):
                r = self.run_scene(VIEW + f"object {{ {body} }}\n")
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                self.assertTrue(r.stdout.endswith(out), r.stdout)
                self.assertEqual(r.stderr, err)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "out.tga")))

    def test_constant_polynomial_warns_and_renders_the_background(self):
        r = self.run_scene(VIEW + "object { polynomial 5 }\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "Polynomial of order 0 has no surface\n")
        _, _, rows = tga.decode(os.path.join(self.dir, "out.tga"))
        self.assertTrue(all(p == (0, 0, 0) for row in rows for p in row))


if __name__ == "__main__":
    unittest.main()

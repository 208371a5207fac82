"""Solid geometry through the vextrel binary: the picture of a sphere minus a
box against the shapes' equations, and the errors of solid-geometry text
with their messages and exit statuses."""

import math
import os
import re
import subprocess
import sys
import unittest

VEXTREL = os.environ.get("VEXTREL", "vextrel")
SOURCE = os.environ.get("VEXTREL_SOURCE_DIR",
                        os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "data", "image"))

import tga  # noqa: E402
from render_runs import InTempDir  # noqa: E402
from test_render import add, camera_rays, dot, mul, sub  # noqa: E402

EXIT_PARSE_ERROR = 255


def sphere_hits(c, r, o, d):
    ll = sub(c, o)
    b = dot(ll, d)
    disc = b * b - dot(ll, ll) + r * r
    if disc < 0:
        return []
    s = math.sqrt(disc)
    return [b - s, b + s]


def box_hits(lo, hi, o, d):
    tnear, tfar = -math.inf, math.inf
    for i in range(3):
        if abs(d[i]) < 1e-12:
            if not lo[i] <= o[i] <= hi[i]:
                return []
            continue
        t1, t2 = (lo[i] - o[i]) / d[i], (hi[i] - o[i]) / d[i]
        tnear, tfar = max(tnear, min(t1, t2)), min(tfar, max(t1, t2))
    return [tnear, tfar] if tnear <= tfar else []


class CsgRun(InTempDir):
    def run_scene(self, text, *options):
        return self.run_text(text, *options)

    def assert_parse_error(self, result, line, message, near):
        """The two lines of the report, then the token where the reading stopped."""
        self.assertEqual(result.returncode, EXIT_PARSE_ERROR, result.stderr)
        m = re.fullmatch(r"(\S+): error at line (\d+) of file scene\.vx\n\1: (.*)\n\1: near '(.*)'\n",
                         result.stderr, re.S)
        self.assertIsNotNone(m, result.stderr)
        self.assertEqual(int(m.group(2)), line, result.stderr)
        self.assertEqual(m.group(3), message)
        self.assertEqual(m.group(4), near)

    # --- the picture ----------------------------------------------------

    CENTER, RADIUS = (0.0, 0.0, 0.0), 1.2
    LO, HI = (0.2, 0.2, -3.0), (3.0, 3.0, 0.4)
    RED, GREEN, BLUE = (204, 0, 0), (0, 204, 0), (0, 0, 204)

    def expected(self, o, d):
        """The colour of the nearest hit of the sphere minus the box: the
        sphere's hits outside the box are red, the box's hits inside the
        sphere green, no hit the blue background."""
        def in_sphere(p):
            q = sub(p, self.CENTER)
            return dot(q, q) <= self.RADIUS ** 2 + 0.001

        def in_box(p):
            return all(self.LO[i] <= p[i] <= self.HI[i] for i in range(3))

        best = None
        for t in sphere_hits(self.CENTER, self.RADIUS, o, d):
            if t > 0 and not in_box(add(o, mul(d, t))) and (best is None or t < best[0]):
                best = (t, self.RED)
        for t in box_hits(self.LO, self.HI, o, d):
            if t > 0 and in_sphere(add(o, mul(d, t))) and (best is None or t < best[0]):
                best = (t, self.GREEN)
        return best[1] if best else self.BLUE

    def test_sphere_minus_box_silhouette(self):
        frm, at, angle, w, h = (0.6, 0.8, -5.0), (0.0, 0.0, 0.0), 40, 64, 64
        scene = f"""viewpoint {{ from <{frm[0]}, {frm[1]}, {frm[2]}> at <0, 0, 0> up <0, 1, 0>
  angle {angle} resolution {w}, {h} }}
background <0, 0, 0.8>
define flat_red texture {{ surface {{ color <0.8, 0, 0> ambient 1 diffuse 0 }} }}
define flat_green texture {{ surface {{ color <0, 0.8, 0> ambient 1 diffuse 0 }} }}
object {{
  object {{ sphere <0, 0, 0>, {self.RADIUS} }}
    - object {{ box <{self.LO[0]}, {self.LO[1]}, {self.LO[2]}>, <{self.HI[0]}, {self.HI[1]}, {self.HI[2]}>
                flat_green }}
  flat_red
}}
"""
        r = self.run_scene(scene, "-p", "24", "-u")
        self.assertEqual(r.returncode, 0, r.stderr)
        width, height, rows = tga.decode(os.path.join(self.dir, "out.tga"))
        self.assertEqual((width, height), (w, h))
        counts = {self.RED: 0, self.GREEN: 0, self.BLUE: 0}
        wrong = []
        for x, y, d in camera_rays(frm, at, (0, 1, 0), angle, w, h):
            want = self.expected(frm, d)
            counts[want] += 1
            if tuple(rows[y][x]) != want:
                wrong.append((x, y, rows[y][x], want))
        self.assertEqual(wrong, [])
        # The cut shows: every colour covers a fair part of the picture.
        for colour, n in counts.items():
            self.assertGreater(n, 200, colour)

    def test_too_many_hits_warn_once_and_render(self):
        spheres = " + ".join(f"object {{ sphere <0, 0, {2.5 * i}>, 1 }}" for i in range(40))
        scene = ("viewpoint { from <0, 0, -5> at <0, 0, 0> up <0, 1, 0> angle 30 "
                 "resolution 8, 8 }\nlight <0, 0, -10>\n"
                 f"object {{ {spheres} }}\n")
        r = self.run_scene(scene)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr.count("Information loss: too many intersections\n"), 1,
                         r.stderr)

    def test_deepest_nesting_renders(self):
        # Each name holds the previous one as a leaf, down to the depth
        # limit; one level more is refused.
        lines = ["viewpoint { from <0, 0, -5> at <0, 0, 0> up <0, 1, 0> angle 30 "
                 "resolution 6, 6 }", "light <0, 0, -10>",
                 "define c0 object { object { sphere <0, 0, 0>, 1 } * "
                 "object { sphere <0, 0, 0>, 2 } }"]
        depth, i = 2, 1
        while depth + 2 <= 1000:
            lines.append(f"define c{i} object {{ c{i - 1} * object {{ sphere <0, 0, 0>, 3 }} }}")
            depth, i = depth + 2, i + 1
        text = "\n".join(lines) + "\n"
        r = self.run_scene(text + f"c{i - 1}\n", "-p", "24", "-u")
        self.assertEqual(r.returncode, 0, r.stderr)
        _, _, rows = tga.decode(os.path.join(self.dir, "out.tga"))
        self.assertNotEqual(rows[3][3], (0, 0, 0))
        self.assertEqual(rows[0][0], (0, 0, 0))
        r = self.run_scene(text + f"object {{ c{i - 1} + object {{ sphere <0, 0, 0>, 1 }} }}\n")
        self.assert_parse_error(r, len(lines) + 1, "CSG tree too deep: more than 1000 levels", "+")

    def test_example_renders(self):
        r = subprocess.run([VEXTREL, os.path.join(SOURCE, "examples", "csg.vx"), "-o", "e.tga",
                            "-x", "80", "-y", "60"], cwd=self.dir, capture_output=True,
                           text=True, timeout=120, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")

    # --- errors in the text ---------------------------------------------

    def test_errors(self):
        leaf = "object { sphere <0, 0, 0>, 1 }"
        # Unions and differences in turn: a tree that really nests (a run
        # of one operation would be rebalanced).
        deep = "ball" + "".join((" + " if i % 2 else " - ") + "ball" for i in range(1000))
        cases = [
            ("a tree deeper than 1000 levels",
             f"define ball {leaf}\n\nobject {{ {deep} }}\n", 3,
             "CSG tree too deep: more than 1000 levels", "+"),
            ("an operator without its operand",
             f"object {{ {leaf} +\n}}\n", 2, "Syntax error", "}"),
            ("an unbalanced parenthesis",
             f"object {{ ({leaf} * {leaf}\n}}\n", 2, "Syntax error", "}"),
            ("an unknown name as an operand",
             f"object {{ {leaf} - nothing }}\n", 1, "Syntax error", "nothing"),
        ]
        for label, text, line, message, near in cases:
            with self.subTest(label):
                r = self.run_scene(text)
                self.assert_parse_error(r, line, message, near)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "out.tga")))

    def test_named_leaf_that_is_not_an_object(self):
        r = self.run_scene("define glass texture { surface { color <1, 1, 1> } }\n"
                           "object { object { sphere <0, 0, 0>, 1 } - glass }\n")
        self.assertEqual(r.returncode, EXIT_PARSE_ERROR, r.stderr)
        self.assertIn("Syntax error", r.stderr)


if __name__ == "__main__":
    unittest.main()

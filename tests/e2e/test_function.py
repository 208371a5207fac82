"""Function surfaces through the vextrel binary: silhouettes of a sphere
written as a function and of a sphere with sine bumps, in place, moved and
turned, against masks computed here; the messages and exit statuses of
functions that cannot be searched."""

import math
import os
import subprocess
import sys
import tempfile
import unittest

from test_render import camera_rays, norm

VEXTREL = os.environ.get("VEXTREL", "vextrel")
SOURCE = os.environ.get("VEXTREL_SOURCE_DIR",
                        os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "data", "image"))

import tga  # noqa: E402

FROM = (0.0, 0.0, -5.0)
AT = (0.0, 0.0, 0.0)
ANGLE = 40
SIZE = 40

SPHERE = "x*x + y*y + z*z - 1"
BUMPS = SPHERE + " + 0.08 * sin(12 * x) * sin(12 * y) * sin(12 * z)"


def bumps(p):
    x, y, z = p
    return x * x + y * y + z * z - 1 + 0.08 * math.sin(12 * x) * math.sin(12 * y) * math.sin(12 * z)


def rotate_axis(p, axis, degrees):
    """Turns p about one axis (0 x, 1 y, 2 z), right-handed."""
    c, s = math.cos(math.radians(degrees)), math.sin(math.radians(degrees))
    a, b = (axis + 1) % 3, (axis + 2) % 3
    q = list(p)
    q[a] = c * p[a] - s * p[b]
    q[b] = s * p[a] + c * p[b]
    return tuple(q)


def to_object(p, rotate, translate, direction=False):
    """A world point (or direction) carried into the object's own space:
    the object was turned about x, then y, then z, then moved."""
    if not direction:
        p = (p[0] - translate[0], p[1] - translate[1], p[2] - translate[2])
    for axis in (2, 1, 0):
        p = rotate_axis(p, axis, -rotate[axis])
    return p


def box_range(o, d, lo, hi):
    """Distances [t0, t1] within the box, or None."""
    t0, t1 = -1e30, 1e30
    for k in range(3):
        if abs(d[k]) < 1e-12:
            if not lo[k] <= o[k] <= hi[k]:
                return None
            continue
        a, b = (lo[k] - o[k]) / d[k], (hi[k] - o[k]) / d[k]
        t0, t1 = max(t0, min(a, b)), min(t1, max(a, b))
    return (max(t0, 0.0), t1) if t0 <= t1 and t1 > 0 else None


def inside_box(p, lo, hi, margin):
    return all(lo[k] + margin <= p[k] <= hi[k] - margin for k in range(3))


def near_box_face(p, lo, hi, margin):
    return inside_box(p, lo, hi, -margin) and not inside_box(p, lo, hi, margin)


def sphere_pixel(o, d, lo, hi):
    """True, False, or None where the pixel lies on an edge of the mask."""
    b = sum(o[k] * d[k] for k in range(3))
    c = sum(o[k] * o[k] for k in range(3)) - 1
    disc = b * b - c
    if abs(disc) < 2e-3:
        return None
    if disc < 0:
        return False
    for t in (-b - math.sqrt(disc), -b + math.sqrt(disc)):
        p = tuple(o[k] + t * d[k] for k in range(3))
        if near_box_face(p, lo, hi, 2e-3):
            return None
        if inside_box(p, lo, hi, 0):
            return True
    return False


def bumps_pixel(o, d, lo, hi):
    """Marches the ray through the box; None where the surface is only
    grazed (the nearest approach is within a hair of zero)."""
    r = box_range(o, d, lo, hi)
    if r is None:
        return False
    t, end = r
    step = 0.004
    least = float("inf")
    prev = bumps(tuple(o[k] + t * d[k] for k in range(3)))
    while t < end:
        t += step
        f = bumps(tuple(o[k] + t * d[k] for k in range(3)))
        if (f < 0) != (prev < 0):
            return True
        least = min(least, abs(f))
        prev = f
    return None if least < 0.01 else False


class FunctionSurfaceTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def run_scene(self, text):
        with open(os.path.join(self.dir, "s.vx"), "w") as f:
            f.write(text)
        proc = subprocess.run([VEXTREL, "s.vx", "-o", "s.tga", "-p", "24", "-u"], cwd=self.dir,
                              capture_output=True, text=True, timeout=120,
                              stdin=subprocess.DEVNULL)
        return proc.returncode, proc.stdout, proc.stderr

    def view(self, frm=FROM):
        return (f"viewpoint {{ from <{frm[0]}, {frm[1]}, {frm[2]}> at <0, 0, 0> up <0, 1, 0> "
                f"angle {ANGLE} resolution {SIZE}, {SIZE} }}\nbackground <0, 0, 0>\n")

    def silhouette(self, function, lo, hi, rotate, translate, frm=FROM):
        """The rendered mask: the object glows white on black."""
        scene = self.view(frm) + f"""object {{
  function {function}
  bounds object {{ box <{lo[0]}, {lo[1]}, {lo[2]}>, <{hi[0]}, {hi[1]}, {hi[2]}> }}
  rotate <{rotate[0]}, {rotate[1]}, {rotate[2]}>
  translate <{translate[0]}, {translate[1]}, {translate[2]}>
  texture {{ surface {{ color <1, 1, 1> ambient 1 diffuse 0 }} }}
}}
"""
        status, out, err = self.run_scene(scene)
        self.assertEqual(status, 0, out + err)
        w, h, rows = tga.decode(os.path.join(self.dir, "s.tga"))
        self.assertEqual((w, h), (SIZE, SIZE))
        return rows

    def check_mask(self, function, pixel, lo, hi, rotate=(0, 0, 0), translate=(0, 0, 0),
                   frm=FROM):
        rows = self.silhouette(function, lo, hi, rotate, translate, frm)
        o = to_object(frm, rotate, translate)
        covered = checked = 0
        for x, y, d in camera_rays(frm, AT, (0, 1, 0), ANGLE, SIZE, SIZE):
            want = pixel(o, norm(to_object(d, rotate, translate, True)), lo, hi)
            if want is None:
                continue
            got = sum(rows[y][x]) > 0
            self.assertEqual(got, want, f"pixel {x},{y}")
            checked += 1
            covered += want
        # The object fills a good part of the picture, and the edge pixels
        # left out are few.
        self.assertGreater(covered, SIZE * SIZE // 10)
        self.assertGreater(checked, SIZE * SIZE * 9 // 10)

    def test_sphere_in_place(self):
        self.check_mask(SPHERE, sphere_pixel, (-1.5,) * 3, (1.5,) * 3)

    def test_sphere_cut_by_its_bounds_moved_and_turned(self):
        # The box cuts the sphere flat at x = 0.4 in its own space, so the
        # turn shows in the silhouette.
        self.check_mask(SPHERE, sphere_pixel, (-1.5, -1.5, -1.5), (0.4, 1.5, 1.5),
                        rotate=(20, 50, 30), translate=(0.3, -0.2, 0.5))

    def test_camera_inside_the_bounds(self):
        # Seen from inside the box, the sphere's inner side fills the view.
        self.check_mask(SPHERE, sphere_pixel, (-3, -3, -3), (3, 3, 3), frm=(0.0, 0.0, -2.0))

    def test_bumps_in_place(self):
        self.check_mask(BUMPS, bumps_pixel, (-1.2,) * 3, (1.2,) * 3)

    def test_bumps_moved_and_turned(self):
        self.check_mask(BUMPS, bumps_pixel, (-1.2, -1.2, -1.2), (1.2, 0.5, 1.2),
                        rotate=(-30, 25, 40), translate=(0.2, 0.3, -0.4))

    def test_partly_undefined_function_renders(self):
        # sqrt(x + 0.5) is undefined on part of every ray through the box.
        scene = self.view() + """object { function sqrt(x + 0.5) + y*y + z*z - 1
  bounds object { box <-1, -1, -1>, <1, 1, 1> } }
light <0, 5, -10>
"""
        status, out, err = self.run_scene(scene)
        self.assertEqual(status, 0, out + err)
        w, h, rows = tga.decode(os.path.join(self.dir, "s.tga"))
        self.assertGreater(sum(1 for row in rows for p in row if sum(p) > 0), 100)

    def test_unbounded_search_ends_at_one_hundred(self):
        scene = "object { function " + SPHERE + " texture { surface { color <1, 1, 1> ambient 1 } } }\n"
        status, out, err = self.run_scene(self.view((0.0, 0.0, -50.0)) + scene)
        self.assertEqual(status, 0, out + err)
        w, h, rows = tga.decode(os.path.join(self.dir, "s.tga"))
        self.assertTrue(any(sum(p) > 0 for row in rows for p in row))
        status, out, err = self.run_scene(self.view((0.0, 0.0, -150.0)) + scene)
        self.assertEqual(status, 0, out + err)
        w, h, rows = tga.decode(os.path.join(self.dir, "s.tga"))
        self.assertFalse(any(sum(p) > 0 for row in rows for p in row))

    def test_bad_functions(self):
        # 400 terms of two nodes each and 399 sums: 1199 nodes.
        deep = " + ".join(["sin(x)"] * 400)
        cases = [
            ("floor(x) + y", 255, "Bad expression type: 308"),
            # The centre ray runs along x = 0.
            ("1 / x - 2", 1, "Zero divisor in evaluate_divide1"),
        ]
        for function, status, message in cases:
            with self.subTest(function=function[:20]):
                scene = self.view() + f"object {{ function {function}\n" \
                    "  bounds object { box <-1, -1, -1>, <1, 1, 1> } }\n"
                got, out, err = self.run_scene(scene)
                self.assertEqual(got, status, out + err)
                self.assertIn(message, out + err)
        # A large tree is a surface like any other.
        scene = self.view() + f"object {{ function 0.5 - ({deep}) / 400\n" \
            "  bounds object { box <-1, -1, -1>, <1, 1, 1> } }\n"
        got, out, err = self.run_scene(scene)
        self.assertEqual(got, 0, out + err)


if __name__ == "__main__":
    unittest.main()

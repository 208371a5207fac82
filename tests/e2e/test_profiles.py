"""Sweeps and lathes through the vextrel binary: the silhouettes of a sweep
and a lathe of each type (the lathes also seen exactly side-on, where the
middle row of eye rays is perpendicular to the axis) against masks
computed here from the profiles, and the messages and exit statuses of bad
profiles."""

import math
import os
import subprocess
import sys
import unittest

VEXTREL = os.environ.get("VEXTREL", "vextrel")
SOURCE = os.environ.get("VEXTREL_SOURCE_DIR",
                        os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "data", "image"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import tga  # noqa: E402
from render_runs import InTempDir  # noqa: E402
import test_render as ref  # noqa: E402

# Decisions closer than this (object units) to changing are not compared.
MARGIN = 2e-3
BACKGROUND = (0, 0, 255)


def quadratic_pieces(points):
    """The pieces of the quadratic profile as (a, b, c) with P(s) = a s^2 + b s + c."""
    n = len(points)
    pieces = []
    for i in range(n - 2):
        a, b, c = points[i], points[i + 1], points[i + 2]
        if i >= 1:
            a = ((a[0] + b[0]) / 2, (a[1] + b[1]) / 2)
        if i < n - 3:
            c = ((b[0] + c[0]) / 2, (b[1] + c[1]) / 2)
        pieces.append(((a[0] - 2 * b[0] + c[0], a[1] - 2 * b[1] + c[1]),
                       (2 * (b[0] - a[0]), 2 * (b[1] - a[1])), a))
    return pieces


def profile_polyline(points, quadratic, steps=400):
    """The profile as a dense polyline (the quadratic pieces sampled)."""
    if not quadratic:
        return list(points)
    line = []
    for a, b, c in quadratic_pieces(points):
        for k in range(steps + (1 if not line else 0)):
            s = k / steps if not line else (k + 1) / steps
            line.append((a[0] * s * s + b[0] * s + c[0], a[1] * s * s + b[1] * s + c[1]))
    return line


def radius_table(line, low, high, n=4000):
    """The profile's largest radius at each of n + 1 heights from low to high."""
    table = [0.0] * (n + 1)
    for (x0, y0), (x1, y1) in zip(line, line[1:]):
        lo, hi = sorted((y0, y1))
        k0 = max(0, math.ceil((lo - low) / (high - low) * n))
        k1 = min(n, math.floor((hi - low) / (high - low) * n))
        for k in range(k0, k1 + 1):
            y = low + (high - low) * k / n
            x = max(abs(x0), abs(x1)) if hi == lo else abs(x0 + (x1 - x0) * (y - y0) / (y1 - y0))
            table[k] = max(table[k], x)
    return table


def lathe_decision(o, d, table, low, high, rmax):
    """+1 hit, -1 miss, 0 too close to call: whether the ray enters the solid
    of revolution about y, by the least of (distance from the axis - profile
    radius) along the ray within the heights."""
    n = len(table) - 1
    # The stretch of the ray within the bounding cylinder and the heights.
    a = d[0] * d[0] + d[2] * d[2]
    b = o[0] * d[0] + o[2] * d[2]
    c = o[0] * o[0] + o[2] * o[2] - (rmax + 0.01) ** 2
    disc = b * b - a * c
    if a < 1e-15 or disc <= 0:
        return -1
    t0, t1 = (-b - math.sqrt(disc)) / a, (-b + math.sqrt(disc)) / a
    if abs(d[1]) > 1e-15:
        ta, tb = sorted(((low - o[1]) / d[1], (high - o[1]) / d[1]))
        t0, t1 = max(t0, ta), min(t1, tb)
    elif not low <= o[1] <= high:
        return -1
    if t1 <= t0:
        return -1

    def f(t):
        y = o[1] + t * d[1]
        u = min(max((y - low) / (high - low) * n, 0), n)
        k = min(int(u), n - 1)
        r = table[k] + (table[k + 1] - table[k]) * (u - k)
        return math.hypot(o[0] + t * d[0], o[2] + t * d[2]) - r

    samples = 300
    best, bt = None, t0
    for i in range(samples + 1):
        t = t0 + (t1 - t0) * i / samples
        v = f(t)
        if best is None or v < best:
            best, bt = v, t
    # Refine the least value within the neighbouring samples.
    h = (t1 - t0) / samples
    lo, hi = max(t0, bt - h), min(t1, bt + h)
    for _ in range(40):
        m1, m2 = lo + (hi - lo) / 3, hi - (hi - lo) / 3
        if f(m1) < f(m2):
            hi = m2
        else:
            lo = m1
    best = min(best, f((lo + hi) / 2))
    return 0 if abs(best) < MARGIN else (1 if best < 0 else -1)


def point_segment_distance(p, a, b):
    ex, ey = b[0] - a[0], b[1] - a[1]
    ll = ex * ex + ey * ey
    s = 0 if ll == 0 else max(0, min(1, ((p[0] - a[0]) * ex + (p[1] - a[1]) * ey) / ll))
    return math.hypot(p[0] - a[0] - s * ex, p[1] - a[1] - s * ey)


def segments_cross(a, b, c, d):
    def side(p, q, r):
        return (q[0] - p[0]) * (r[1] - p[1]) - (q[1] - p[1]) * (r[0] - p[0])
    return (side(a, b, c) > 0) != (side(a, b, d) > 0) and \
        (side(c, d, a) > 0) != (side(c, d, b) > 0)


def sweep_decision(o, d, line, length):
    """Whether the ray meets the walls of the profile swept along z from 0 to
    length: its stretch within the heights, seen along z, crosses the
    profile. 0 where an end of that stretch, or a near miss, lies within the
    margin of the profile."""
    if abs(d[2]) < 1e-15:
        return -1
    ta, tb = sorted(((0 - o[2]) / d[2], (length - o[2]) / d[2]))
    ta = max(ta, 0.0)
    if tb <= ta:
        return -1
    p = (o[0] + ta * d[0], o[1] + ta * d[1])
    q = (o[0] + tb * d[0], o[1] + tb * d[1])
    near = min(point_segment_distance(e, a, b) for e in (p, q) for a, b in zip(line, line[1:]))
    if near < MARGIN:
        return 0
    if any(segments_cross(p, q, a, b) for a, b in zip(line, line[1:])):
        return 1
    if min(point_segment_distance(v, p, q) for v in line) < MARGIN:
        return 0
    return -1


class ProfileShapes(InTempDir):
    def run_scene(self, text, *options):
        return self.run_text(text, "-p", "24", "-u", *options)

    def render_mask(self, shape, frm, at, angle, w, h):
        r = self.run_scene(f"""viewpoint {{ from <{frm[0]}, {frm[1]}, {frm[2]}>
  at <{at[0]}, {at[1]}, {at[2]}> up <0, 1, 0> angle {angle} resolution {w}, {h} }}
background <0, 0, 1>
light <-10, 20, -20>
object {{ {shape} texture {{ surface {{ color <1, 0.4, 0.1> ambient 0.3 diffuse 0.7 }} }} }}
""")
        self.assertEqual(r.returncode, 0, r.stderr)
        width, height, rows = tga.decode(os.path.join(self.dir, "out.tga"))
        self.assertEqual((width, height), (w, h))
        for row in rows:
            for p in row:
                # Lit or not, the shape is red; the background pure blue.
                self.assertTrue(p == BACKGROUND or p[0] > 0, p)
        return rows

    def check_silhouette(self, shape, decide, frm, at, angle=40, w=40, h=40):
        rows = self.render_mask(shape, frm, at, angle, w, h)
        compared = hits = 0
        wrong = []
        for x, y, d in ref.camera_rays(frm, at, (0, 1, 0), angle, w, h):
            want = decide(frm, d)
            if want == 0:
                continue
            compared += 1
            got = rows[y][x] != BACKGROUND
            hits += got
            if got != (want > 0):
                wrong.append((x, y, got))
        self.assertEqual(wrong, [], f"pixels (x, y, drawn) off the mask of {shape}")
        self.assertGreater(compared, 0.9 * w * h)
        self.assertGreater(hits, 0.1 * w * h)
        return rows

    def check_lathe(self, kind, points, frm, at):
        quadratic = kind == 2
        line = profile_polyline(points, quadratic)
        low = min(p[1] for p in points)
        high = max(p[1] for p in points)
        rmax = max(abs(p[0]) for p in points)
        table = radius_table(line, low, high)
        text = ", ".join(f"<{x}, {y}, 0>" for x, y in points)
        shape = f"lathe {kind}, <0, 1, 0>, {len(points)}, {text}"
        return self.check_silhouette(
            shape, lambda o, d: lathe_decision(o, d, table, low, high, rmax), frm, at)

    VASE = [(0, 0), (0.8, 0), (1.1, 0.5), (0.45, 1.2), (0.6, 1.7), (0.75, 1.8), (0, 1.8)]

    def test_linear_lathe_seen_side_on(self):
        # The camera at mid-height looks along -z... the middle row of eye
        # rays is exactly perpendicular to the axis.
        rows = self.check_lathe(1, self.VASE, (0, 0.9, -6), (0, 0.9, 0))
        middle = rows[20]
        drawn = [x for x in range(40) if middle[x] != BACKGROUND]
        # The row at height 0.9 is one unbroken run across the vase.
        self.assertGreater(len(drawn), 4)
        self.assertEqual(drawn, list(range(drawn[0], drawn[-1] + 1)))

    def test_linear_lathe_from_above(self):
        self.check_lathe(1, self.VASE, (1.5, 4, -5), (0, 0.8, 0))

    QUADRATIC_VASE = [(0, 0), (1, 0), (1.4, 0.5), (0.4, 1.2), (0.9, 2), (0, 2)]

    def test_quadratic_lathe_seen_side_on(self):
        rows = self.check_lathe(2, self.QUADRATIC_VASE, (0, 1, -7), (0, 1, 0))
        middle = rows[20]
        drawn = [x for x in range(40) if middle[x] != BACKGROUND]
        self.assertGreater(len(drawn), 4)
        self.assertEqual(drawn, list(range(drawn[0], drawn[-1] + 1)))

    def test_quadratic_lathe_from_below(self):
        self.check_lathe(2, self.QUADRATIC_VASE, (-2, -2.5, -5), (0, 1, 0))

    def check_sweep(self, kind, points, length, frm, at):
        line = profile_polyline(points, kind == 2)
        text = ", ".join(f"<{x}, {y}, 0>" for x, y in points)
        shape = f"sweep {kind}, <0, 0, {length}>, {len(points)}, {text}"
        self.check_silhouette(shape, lambda o, d: sweep_decision(o, d, line, length), frm, at)

    # A letter L, closed.
    LETTER = [(0, 0), (1.2, 0), (1.2, 0.35), (0.35, 0.35), (0.35, 1.5), (0, 1.5), (0, 0)]

    def test_linear_sweep(self):
        self.check_sweep(1, self.LETTER, 1.0, (2.5, 3, -4), (0.5, 0.7, 0.5))

    # A rounded letter D, closed: the control polygon returns to its start.
    ROUNDED = [(0, 0), (0.8, 0), (1.5, 0.2), (1.5, 1.3), (0.8, 1.5), (0, 1.5), (0, 0)]

    def test_quadratic_sweep(self):
        self.check_sweep(2, self.ROUNDED, 1.2, (-2, 2.5, -4), (0.7, 0.7, 0.6))

    def test_profile_of_coincident_points_draws_nothing(self):
        rows = self.render_mask("lathe 1, <0, 1, 0>, 3, <1, 0, 0>, <1, 0, 0>, <1, 0, 0>",
                                (0, 0, -5), (0, 0, 0), 40, 8, 8)
        self.assertTrue(all(p == BACKGROUND for row in rows for p in row))

    # Bad profiles ------------------------------------------------------

    def test_bad_profiles(self):
        cases = [
            ("lathe 1, <0, 1, 0>, 1, <1, 0, 0>", 255,
             "Bad surface of revolution, must be at least 2 points"),
            ("lathe 1, <0, 1, 0>, 2, <1, 0, 0>, <-1, 1, 0>", 255,
             "Bad surface of revolution, segments may not cross y-axis"),
            ("lathe 2, <0, 0, 0>, 3, <0, 0, 0>, <1, 1, 0>, <0, 2, 0>", 255,
             "Degenerate lathe axis"),
            ("lathe 1, <0, 1, 0>, 2, <1, 1, 0>, <2, 1, 0>", 1, "Degenerate cone"),
            ("lathe 1, <0, 1, 0>, 3, <0, 0, 0>, <1/0, 1, 0>, <0, 2, 0>", 255,
             "Point 2 of the lathe profile is not a finite number"),
            ("lathe 1, <0, 1, 0>, 4, <0, 0, 0>, <1, 1, 0>, <0, 2, 0>", 255,
             "Too few points for the lathe: 1 more expected"),
            ("sweep 1, <0, 0, 0>, 2, <0, 0, 0>, <1, 0, 0>", 1, "Degenerate sweep"),
            ("sweep 3, <0, 0, 1>, 2, <0, 0, 0>, <1, 0, 0>", 255,
             "Only linear (type 1) and quadratic (type 2) sweeps allowed"),
            ("sweep 1, <0, 0, 1>, 1, <0, 0, 0>", 255, "sweeps must have at least 1 side"),
            ("sweep 2, <0, 0, 1>, 2, <0, 0, 0>, <1, 0, 0>", 255,
             "quadratic sweeps must have at least 3 points"),
        ]
        for shape, status, message in cases:
            with self.subTest(shape=shape):
                r = self.run_scene("viewpoint { resolution 8, 8 }\nobject { " + shape + " }\n")
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertIn(message, r.stderr)
                if status == 255:
                    self.assertIn("error at line 2 of file scene.vx", r.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "out.tga")))


if __name__ == "__main__":
    unittest.main()

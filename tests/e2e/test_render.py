"""The ray-traced image through the vextrel binary: pixels of simple scenes
against values computed here from the shading formulas, the sampling of
each antialiasing mode, the start row, and resuming a cut or stopped
image."""

import math
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

VEXTREL = os.environ.get("VEXTREL", "vextrel")
SOURCE = os.environ.get("VEXTREL_SOURCE_DIR",
                        os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "data", "image"))

import tga  # noqa: E402

HEADER = 18 + len("Vextrel ray tracer version 1.4") + 1


# Vector helpers on tuples.
def add(a, b):
    return (a[0] + b[0], a[1] + b[1], a[2] + b[2])


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def mul(a, s):
    return (a[0] * s, a[1] * s, a[2] * s)


def vmul(a, b):
    return (a[0] * b[0], a[1] * b[1], a[2] * b[2])


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def norm(v):
    s = dot(v, v)
    n = math.sqrt(s)
    return (v[0] / n, v[1] / n, v[2] / n)


class Sphere:
    def __init__(self, center, radius, surface):
        self.c, self.r, self.surface = center, radius, surface

    def hit(self, o, d, tmin, tmax):
        ll = sub(self.c, o)
        b = dot(ll, d)
        disc = b * b - dot(ll, ll) + self.r * self.r
        if disc < 0:
            return None
        s = math.sqrt(disc)
        for t in (b - s, b + s):
            if tmin < t < tmax:
                w = add(o, mul(d, t))
                return t, w, sub(w, self.c)
        return None


class Box:
    def __init__(self, lo, hi, surface):
        self.lo, self.hi, self.surface = lo, hi, surface

    def normal(self, p):
        lo, hi = self.lo, self.hi
        for i in range(3):
            for bound, sign in ((hi, 1), (lo, -1)):
                if abs(p[i] - bound[i]) < 1e-4:
                    n = [0, 0, 0]
                    n[i] = sign
                    return tuple(n)
        return (0, 0, 1)

    def hit(self, o, d, tmin, tmax):
        tnear, tfar = tmin, tmax
        for i in range(3):
            if d[i] < -1e-4 or d[i] > 1e-4:
                first, second = (self.lo, self.hi) if d[i] < 0 else (self.hi, self.lo)
                t = (first[i] - o[i]) / d[i]
                if t < tnear:
                    return None
                if t <= tfar:
                    tfar = t
                t = (second[i] - o[i]) / d[i]
                if t >= tnear:
                    if t > tfar:
                        return None
                    tnear = t
            elif o[i] < self.lo[i] or o[i] > self.hi[i]:
                return None
        for t in (tnear, tfar):
            if tmin < t < tmax:
                w = add(o, mul(d, t))
                return t, w, self.normal(w)
        return None


def surface(color, ambient=0.1, diffuse=0.9, specular=None, spec_scale=0.0, angle=10.0,
            reflection=0.0):
    theta = angle * math.pi / 180
    return {
        "ambient": color, "ambient_scale": ambient,
        "diffuse": color, "diffuse_scale": diffuse,
        "specular": specular or color, "specular_scale": spec_scale,
        "reflect": color, "reflect_scale": reflection,
        "phong": -math.log(2) / math.log(math.cos(2 * theta)),
    }


class Scene:
    """A reference for the shading formulas: ambient, reflection, then per
    light (share sqrt(n)/n) the diffuse term and the Phong highlight,
    with opaque shadows."""

    def __init__(self, objects, lights, background=(0, 0, 0), max_level=5):
        self.objects, self.lights, self.background = objects, lights, background
        self.max_level = max_level

    def nearest(self, o, d, tmin, tmax):
        best = None
        for obj in self.objects:
            h = obj.hit(o, d, tmin, tmax)
            if h and (best is None or h[0] < best[0][0]):
                best = (h, obj)
        return best

    def trace(self, o, d, level=0, weight=1.0):
        if level >= self.max_level:
            return (0, 0, 0)
        tmin, tmax = (0.001, 1000000) if level else (0.001, 1000000)
        found = self.nearest(o, d, tmin, tmax)
        if found is None:
            return self.background
        (t, w, n), obj = found
        return self.shade(obj.surface, level, weight, d, w, n)

    def shade(self, s, level, weight, d, p, n):
        v = mul(d, -1)
        n = norm(n)
        color = mul(s["ambient"], s["ambient_scale"])
        if s["reflect_scale"] > 0:
            n2 = mul(n, -1) if dot(n, d) >= 0 else n
            wr = s["reflect_scale"] * weight
            if wr > 0.01:
                r = norm(sub(mul(n2, 2 * dot(v, n2)), v))
                c = self.trace(p, r, level + 1, wr)
                color = add(color, mul(vmul(s["reflect"], c), s["reflect_scale"]))
        share = math.sqrt(len(self.lights)) / len(self.lights)
        for light_color, pos in self.lights:
            l = sub(pos, p)
            dist = math.sqrt(dot(l, l))
            l = norm(l)
            c = dot(n, l)
            if c <= 0:
                c = -c
                n = mul(n, -1)
            if self.nearest(p, l, 0.001, dist):
                continue
            color = add(color, mul(s["diffuse"], c * s["diffuse_scale"] * share))
            r = norm(sub(mul(n, 2 * dot(v, n)), v))
            rl = dot(r, l)
            spec = rl ** s["phong"] if rl >= 0 else 0
            color = add(color, mul(vmul(s["specular"], light_color),
                                   spec * s["specular_scale"] * share))
        return color


def camera_rays(frm, at, up, angle, width, height, aspect=1.0):
    forward = norm(sub(at, frm))
    right = norm(cross(up, forward))
    upv = norm(cross(forward, right))
    t = math.tan(angle / 2 * math.pi / 180)
    screen_up = mul(upv, -t)
    screen_right = mul(right, aspect * t)
    for y in range(height):
        for x in range(width):
            u = 2 * x / width - 1
            v = 2 * y / height - 1
            yield x, y, norm(add(add(forward, mul(screen_right, u)), mul(screen_up, v)))


def to_byte(c):
    s = c * 256
    return 0 if s < 0 else 255 if s >= 256 else int(s)


class RenderTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)

    def run_vextrel(self, *args):
        proc = subprocess.run([VEXTREL] + list(args), cwd=self.dir, capture_output=True,
                              text=True, timeout=120, stdin=subprocess.DEVNULL)
        return proc.returncode, proc.stdout, proc.stderr

    def render(self, scene, out, *options):
        self.write("scene.vx", scene)
        status, stdout, err = self.run_vextrel("scene.vx", "-o", out, *options)
        self.assertEqual(status, 0, err)
        return stdout, err

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def stat(self, stdout, label):
        for line in stdout.splitlines():
            if line.startswith(label):
                return int(line[len(label):].split()[0])
        return 0

    # Pixels against the reference ------------------------------------

    VIEW = """viewpoint {{ from <{f[0]}, {f[1]}, {f[2]}> at <{a[0]}, {a[1]}, {a[2]}> up <0, 1, 0>
  angle {angle} resolution {w}, {h} }}
"""

    def check_pixels(self, text, scene, frm, at, angle, w, h):
        self.render(self.VIEW.format(f=frm, a=at, angle=angle, w=w, h=h) + text, "p.tga",
                    "-p", "24", "-u")
        width, height, rows = tga.decode(self.path("p.tga"))
        self.assertEqual((width, height), (w, h))
        for x, y, d in camera_rays(frm, at, (0, 1, 0), angle, w, h):
            color = scene.trace(frm, d)
            got = rows[y][x]
            for k in range(3):
                want = to_byte(color[k])
                # A value within a hair of a byte boundary may round either way.
                slack = 1 if abs(color[k] * 256 - round(color[k] * 256)) < 1e-6 else 0
                self.assertLessEqual(abs(got[k] - want), slack,
                                     f"pixel {x},{y} component {k}: {got} vs {color}")

    def test_lit_sphere_without_highlight(self):
        s = surface((0.8, 0.5, 0.2), ambient=0.1, diffuse=0.7)
        scene = Scene([Sphere((0, 0, 0), 1, s)], [((1, 1, 1), (-3, 4, -6))],
                      background=(0.1, 0.2, 0.3))
        self.check_pixels("""background <0.1, 0.2, 0.3>
light <-3, 4, -6>
object { sphere <0, 0, 0>, 1 texture { surface { color <0.8, 0.5, 0.2> ambient 0.1 diffuse 0.7 } } }
""", scene, (0, 0, -5), (0, 0, 0), 30, 16, 12)

    def test_sphere_with_highlight_and_two_lights(self):
        s = surface((0.3, 0.4, 0.9), ambient=0.15, diffuse=0.6, specular=(1, 1, 1),
                    spec_scale=0.7, angle=12)
        scene = Scene([Sphere((0.2, 0, 0), 1.2, s)],
                      [((1, 0.5, 0.25), (-3, 4, -6)), ((0.5, 1, 1), (4, 1, -5))])
        self.check_pixels("""light <1, 0.5, 0.25>, <-3, 4, -6>
light <0.5, 1, 1>, <4, 1, -5>
object { sphere <0.2, 0, 0>, 1.2
  texture { surface { color <0.3, 0.4, 0.9> ambient 0.15 diffuse 0.6
                      specular <1, 1, 1>, 0.7 microfacet Phong 12 } } }
""", scene, (0, 0.5, -5), (0, 0, 0), 40, 20, 20)

    def test_shadow_on_a_box(self):
        ball = surface((0.9, 0.9, 0.9), ambient=0.2, diffuse=0.8)
        floor = surface((0.2, 0.8, 0.3), ambient=0.25, diffuse=0.75)
        scene = Scene([Sphere((0, 0, 0), 1, ball), Box((-5, -2, -5), (5, -1.5, 5), floor)],
                      [((1, 1, 1), (1, 10, -1))], background=(0, 0, 0.2))
        self.check_pixels("""background <0, 0, 0.2>
light <1, 10, -1>
object { sphere <0, 0, 0>, 1 texture { surface { color <0.9, 0.9, 0.9> ambient 0.2 diffuse 0.8 } } }
object { box <-5, -2, -5>, <5, -1.5, 5>
  texture { surface { color <0.2, 0.8, 0.3> ambient 0.25 diffuse 0.75 } } }
""", scene, (0, 3, -7), (0, -1, 0), 50, 24, 18)
        # The shadow is there: the floor right under the ball has only its ambient term.
        _, _, rows = tga.decode(self.path("p.tga"))
        shadowed = [p for row in rows for p in row
                    if p == (to_byte(0.05), to_byte(0.2), to_byte(0.075))]
        self.assertGreater(len(shadowed), 3)

    def test_reflection(self):
        # A mirror wall facing the camera shows a sphere behind the camera
        # that eye rays never reach; the sphere has only an ambient term.
        mirror = surface((0.6, 0.6, 0.6), ambient=0.1, diffuse=0.3, reflection=0.5)
        ball = surface((1, 0.2, 0.2), ambient=0.5, diffuse=0.0)
        scene = Scene([Box((-3, -3, 0), (3, 3, 1), mirror), Sphere((0, 0, -10), 2, ball)],
                      [((1, 1, 1), (5, 5, -20))], background=(0.2, 0.2, 0.2))
        self.check_pixels("""background <0.2, 0.2, 0.2>
light <5, 5, -20>
object { box <-3, -3, 0>, <3, 3, 1>
  texture { surface { color <0.6, 0.6, 0.6> ambient 0.1 diffuse 0.3 reflection 0.5 } } }
object { sphere <0, 0, -10>, 2 texture { surface { color <1, 0.2, 0.2> ambient 0.5 diffuse 0 } } }
""", scene, (0, 0, -5), (0, 0, 0), 60, 16, 16)
        _, _, rows = tga.decode(self.path("p.tga"))
        # The centre shows the reflected sphere: red raised above green.
        centre = rows[8][8]
        self.assertGreater(centre[0], centre[1] + 20)

    # Sampling of the antialiasing modes ------------------------------

    EDGE = """viewpoint { from <0, 0, -5> at <0, 0, 0> up <0, 1, 0> angle 30 resolution 10, 8 }
background <0, 0, 0.5>
light <-3, 4, -6>
object { sphere <0, 0, 0>, 1 texture { surface { color <1, 0.8, 0.2> } } }
"""
    FLAT = """viewpoint { from <0, 0, -5> at <0, 0, 0> up <0, 1, 0> angle 30 resolution 10, 8 }
background <0.25, 0.5, 0.75>
"""

    def test_eye_rays_of_each_mode(self):
        w, h = 10, 8
        cases = [
            ((), w * h),
            (("-a",), (w + 1) * (h + 1)),
            (("-J", "-s", "3"), 3 * w * h),
            (("-A",), (w + 2) * (h + 2)),
        ]
        for options, rays in cases:
            with self.subTest(options=options):
                out, _ = self.render(self.FLAT, "m.tga", "-t", "1", "-p", "24", *options)
                self.assertEqual(self.stat(out, "number of eye rays cast:"), rays)
                self.assertEqual(self.stat(out, "number of jittered rays:"), 0)
                _, _, rows = tga.decode(self.path("m.tga"))
                self.assertEqual({p for row in rows for p in row}, {(64, 128, 192)})

    def test_adaptive_refines_only_at_edges(self):
        out, _ = self.render(self.EDGE, "a.tga", "-t", "1", "-A", "-s", "4", "-p", "24")
        refined = self.stat(out, "number of jittered rays:")
        self.assertGreater(refined, 0)
        self.assertLess(refined, 80)
        self.assertEqual(self.stat(out, "number of eye rays cast:"), 12 * 10 + 4 * refined)
        # A threshold above every colour distance refines nothing.
        out, _ = self.render(self.EDGE, "b.tga", "-t", "1", "-A", "-T", "10")
        self.assertEqual(self.stat(out, "number of jittered rays:"), 0)

    def test_filter_is_the_mean_of_corner_samples(self):
        self.render(self.EDGE, "f.tga", "-p", "24", "-u", "-a")
        scene = Scene([Sphere((0, 0, 0), 1, surface((1, 0.8, 0.2)))],
                      [((1, 1, 1), (-3, 4, -6))], background=(0, 0, 0.5))
        frm, at = (0, 0, -5), (0, 0, 0)
        forward = norm(sub(at, frm))
        right = norm(cross((0, 1, 0), forward))
        upv = norm(cross(forward, right))
        t = math.tan(15 * math.pi / 180)

        def corner(x, y):
            u, v = 2 * x / 10 - 1, 2 * y / 8 - 1
            d = norm(add(add(forward, mul(right, t * u)), mul(upv, -t * v)))
            return scene.trace(frm, d)

        _, _, rows = tga.decode(self.path("f.tga"))
        for y in range(8):
            for x in range(10):
                c = mul(add(add(corner(x, y), corner(x + 1, y)),
                            add(corner(x, y + 1), corner(x + 1, y + 1))), 0.25)
                for k in range(3):
                    self.assertLessEqual(abs(rows[y][x][k] - to_byte(c[k])), 1, (x, y))

    def test_jitter_is_reproducible(self):
        self.render(self.EDGE, "j1.tga", "-J", "-s", "5")
        self.render(self.EDGE, "j2.tga", "-J", "-s", "5")
        self.assertEqual(self.read("j1.tga"), self.read("j2.tga"))
        self.render(self.EDGE, "n.tga")
        self.assertNotEqual(self.read("j1.tga"), self.read("n.tga"))

    def test_progress_lines(self):
        self.write("s.vx", "viewpoint { resolution 3, 2 }\n")

        def err_of(*options):
            # Bytes, so that the carriage returns arrive as written.
            proc = subprocess.run([VEXTREL, "s.vx", "-o", "s.tga", *options], cwd=self.dir,
                                  capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
            self.assertEqual(proc.returncode, 0)
            return proc.stderr.decode()

        self.assertEqual(err_of("-t", "2"), "\r0 \r1 \n")
        self.assertEqual(err_of("-t", "3", "-v"),
                         "".join(f"\r[{y}, {x}]     " for y in (1, 0) for x in range(3)) + "\n")
        # The filter reports each row of corner samples.
        self.assertEqual(err_of("-t", "2", "-a"), "\r0 \r1 \r2 \n")
        self.assertEqual(err_of("-t", "1", "-A"), "")

    # Examples and animation ----------------------------------------------

    def test_examples_render(self):
        examples = os.path.join(SOURCE, "examples")
        for name in sorted(os.listdir(examples)):
            if not name.endswith(".vx") or name == "orbit.vx":
                continue
            with self.subTest(example=name):
                status, out, err = self.run_vextrel(os.path.join(examples, name), "-o", "e.tga",
                                                    "-x", "40", "-y", "30", "-t", "1")
                self.assertEqual((status, err), (0, ""))
                w, h, rows = tga.decode(self.path("e.tga"))
                self.assertEqual((w, h), (40, 30))
                self.assertGreater(len({p for row in rows for p in row}), 20)

    def test_animation_frames(self):
        status, out, err = self.run_vextrel(os.path.join(SOURCE, "examples", "orbit.vx"),
                                            "-x", "32", "-y", "24", "-t", "1", "-p", "24")
        self.assertEqual((status, err), (0, ""))
        names = [f"orbit{i:03d}.tga" for i in range(4)]
        self.assertEqual(sorted(f for f in os.listdir(self.dir) if f.endswith(".tga")), names)
        # The statistics of every frame count its own eye rays.
        self.assertEqual(out.count("number of eye rays cast:   768 "), 4)
        self.assertIn('Outputfile = "orbit000.tga"', out)
        self.assertIn('Outputfile = "orbit003.tga"', out)
        # The small sphere moves: every frame is a different picture.
        pictures = [tga.decode(self.path(n))[2] for n in names]
        for i in range(4):
            for j in range(i + 1, 4):
                self.assertNotEqual(pictures[i], pictures[j], (i, j))

    # Start row and resume -----------------------------------------------

    def test_start_row_writes_only_the_remaining_rows(self):
        for order in ((), ("-v",)):
            with self.subTest(order=order):
                self.render(self.EDGE, "full.tga", "-p", "24", "-u", *order)
                self.render(self.EDGE, "part.tga", "-p", "24", "-u", "-z", "3", *order)
                full, part = self.read("full.tga"), self.read("part.tga")
                self.assertEqual(part[:HEADER], full[:HEADER])
                # Rows 3 to 7 in processing order; with -v processing runs from the bottom.
                self.assertEqual(len(part), HEADER + 5 * 10 * 3)
                self.assertEqual(part[HEADER:], full[HEADER + 3 * 10 * 3:])

    def test_resume_after_a_cut_equals_an_uninterrupted_render(self):
        # Modes without random draws (adaptive above every colour distance
        # refines nothing) resume to the same bytes.
        modes = [(), ("-a",), ("-A", "-T", "10")]
        for encoding in ((), ("-u",)):
            for order in ((), ("-v",)):
                for mode in modes:
                    options = ("-p", "24") + encoding + order + mode
                    self.render(self.EDGE, "full.tga", *options)
                    full = self.read("full.tga")
                    for cut in (5, HEADER, HEADER + 1, HEADER + 40, len(full) // 2,
                                len(full) - 2):
                        with self.subTest(options=options, cut=cut):
                            with open(self.path("cut.tga"), "wb") as f:
                                f.write(full[:cut])
                            _, err = self.render(self.EDGE, "cut.tga", "-R", *options)
                            self.assertEqual(self.read("cut.tga"), full)
                    # A complete file is left alone.
                    _, err = self.render(self.EDGE, "full.tga", "-R", *options)
                    self.assertIn("is already complete", err)
                    self.assertEqual(self.read("full.tga"), full)

    def test_resume_after_a_break(self):
        # A scene slow enough to be stopped part way.
        spheres = "\n".join(
            f"object {{ sphere <{x - 4.5}, {y - 4.5}, 0>, 0.6 "
            f"texture {{ surface {{ color <{x / 10}, {y / 10}, 0.5> reflection 0.3 }} }} }}"
            for x in range(10) for y in range(10))
        scene = """viewpoint { from <0, 0, -12> at <0, 0, 0> up <0, 1, 0> angle 50
  resolution 200, 200 }
light <-5, 5, -10>
""" + spheres + "\n"
        for encoding in (("-u",), ()):
            with self.subTest(encoding=encoding):
                options = ("-p", "24") + encoding
                self.render(scene, "full.tga", *options)
                full = self.read("full.tga")
                self.write("scene.vx", scene)
                if os.path.exists(self.path("stop.tga")):
                    os.remove(self.path("stop.tga"))
                proc = subprocess.Popen([VEXTREL, "scene.vx", "-o", "stop.tga", "-B"] +
                                        list(options), cwd=self.dir,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
                # Stop once some rows are in the file (-B flushes each row).
                deadline = time.time() + 60
                while time.time() < deadline:
                    try:
                        if os.path.getsize(self.path("stop.tga")) > HEADER + 40:
                            break
                    except OSError:
                        pass
                    time.sleep(0.005)
                proc.send_signal(signal.SIGINT)
                proc.communicate(timeout=60)
                self.assertEqual(proc.returncode, 0)
                stopped = self.read("stop.tga")
                if len(stopped) >= len(full):
                    self.skipTest("the render finished before the break")
                self.assertEqual(stopped[:HEADER], full[:HEADER])
                self.render(scene, "stop.tga", "-R", *options)
                if encoding:
                    self.assertEqual(self.read("stop.tga"), full)
                else:
                    # The stopped packer was emptied into the file; the
                    # resumed writer starts a new packet, so compare pixels.
                    self.assertEqual(tga.decode(self.path("stop.tga")),
                                     tga.decode(self.path("full.tga")))


if __name__ == "__main__":
    unittest.main()

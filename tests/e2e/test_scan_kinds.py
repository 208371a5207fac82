"""Every shape kind drawn by the scan converter (-S) through the vextrel
binary: each shape alone, turned, scaled unevenly and moved, flat-coloured,
covers nearly the pixels the ray tracer's picture of the same scene covers
(more nearly with finer steps); the shapes that cannot be drawn say so with
their exit statuses; and a scene of every kind is drawn the same on any
number of threads."""

import os
import subprocess
import sys
import tempfile
import unittest

VEXTREL = os.environ.get("VEXTREL", "vextrel")
SOURCE = os.environ.get("VEXTREL_SOURCE_DIR",
                        os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "data", "image"))

import tga  # noqa: E402
from render_runs import InTempDir  # noqa: E402

PLACE = "rotate <25, -35, 15> scale <1.2, 0.8, 1.1> translate <0.2, -0.1, 0.3>"
FLAT = "texture { surface { color white ambient 1 diffuse 0 } }"

# name: (statement, drawn by its own polygons)
KINDS = {
    "sphere": ("sphere <0, 0, 0>, 1", False),
    "box": ("box <-1, -0.7, -0.5>, <1, 0.7, 0.5>", True),
    "disc": ("disc <0, 0, 0>, <0.3, 0.2, 1>, 0.3, 1", False),
    "cylinder": ("cylinder <0, -1, 0>, <0, 1, 0>, 0.7", False),
    "cone": ("cone <0, -1, 0>, 0.3, <0, 1, 0>, 1", False),
    "parabola": ("parabola <0, -1, 0>, <0, 1, 0>, 1", False),
    "torus": ("torus 1, 0.35, <0, 0, 0>, <0, 1, 0>", False),
    "polygon": ("polygon 10, <0, 1.4, 0>, <-0.33, 0.45, 0>, <-1.33, 0.43, 0>, "
                "<-0.53, -0.17, 0>, <-0.82, -1.13, 0>, <0, -0.56, 0>, <0.82, -1.13, 0>, "
                "<0.53, -0.17, 0>, <1.33, 0.43, 0>, <0.33, 0.45, 0>", True),
    "patch": ("patch <-1, -1, 0>, <0, 0.3, -1>, <1, -1, 0>, <0, 0.3, -1>, "
              "<0, 1, 0.3>, <0, 0, -1>", True),
    "height_fn": ("height_fn 24, 24, -1, 1, -1, 1, 0.3 * sin(3 * x) * cos(2 * z) "
                  "rotate <-50, 0, 0>", True),
    "bezier": ("bezier 2, 0.01, 5, 5, <-1.5, -1, 0>, <-0.5, -1, 1>, <0.5, -1, -1>, "
               "<1.5, -1, 0>, <-1.5, -0.3, 1>, <-0.5, -0.3, 2>, <0.5, -0.3, 0>, "
               "<1.5, -0.3, 1>, <-1.5, 0.3, 0>, <-0.5, 0.3, -1>, <0.5, 0.3, 1>, "
               "<1.5, 0.3, 0>, <-1.5, 1, 0>, <-0.5, 1, 1>, <0.5, 1, 0>, <1.5, 1, -1>", True),
    "sweep": ("sweep 2, <0, 0, 1.2>, 6, <0, -1, 0>, <1, -0.5, 0>, <1, 0.8, 0>, "
              "<-0.3, 1, 0>, <-1, 0, 0>, <0, -1, 0>", False),
    "sweep_linear": ("sweep 1, <0, 0, 1>, 5, <-1, -1, 0>, <1, -1, 0>, <0.6, 1, 0>, "
                     "<-0.6, 1, 0>, <-1, -1, 0>", True),
    "lathe": ("lathe 2, <0, 1, 0>, 9, <0, -1.2, 0>, <0.9, -1.2, 0>, <1.3, -0.6, 0>, "
              "<1.1, 0.3, 0>, <0.35, 0.8, 0>, <0.35, 1.2, 0>, <0.7, 1.5, 0>, "
              "<0.6, 1.55, 0>, <0, 1.55, 0>", False),
    "lathe_linear": ("lathe 1, <0, 1, 0>, 5, <0, -1, 0>, <1, -1, 0>, <1.2, 0, 0>, "
                     "<0.6, 1, 0>, <0, 1, 0>", False),
    "function": ("function x*x + y*y + z*z - 1 + 0.08 * sin(5 * x) * sin(5 * y) * sin(5 * z) "
                 "bounds object { box <-1.2, -1.2, -1.2>, <1.2, 1.2, 1.2> }", False),
    "polynomial": ("polynomial (x*x + y*y + z*z + 0.49 - 0.09)^2 - 1.96*(x*x + z*z) "
                   "bounds object { box <-1.05, -0.35, -1.05>, <1.05, 0.35, 1.05> }", False),
    "blob": ("blob 0.5: sphere <-0.6, 0, 0>, 1, 0.8, sphere <0.6, 0, 0>, 1, 0.8, "
             "cylinder <-0.6, 0, 0>, <0, 1, 0>, 1, 0.4", False),
}

SIZE = 160


def scene(body, steps="", lights=""):
    return (f"viewpoint {{ from <0, 0, -5.5> at <0, 0, 0> up <0, 1, 0> angle 30 "
            f"resolution {SIZE}, {SIZE} }}\nbackground <0, 0, 0>\n{lights}"
            f"object {{ {body} {steps} {PLACE} {FLAT} }}\n")


def mask(rows):
    return [[px != (0, 0, 0) for px in row] for row in rows]


def overlap(a, b):
    both = either = 0
    for ra, rb in zip(a, b):
        for x, y in zip(ra, rb):
            both += x and y
            either += x or y
    return both / either if either else 1.0


class ScanKindsTest(InTempDir):
    @classmethod
    def setUpClass(cls):
        # Builds without the scan converter refuse -S; nothing to test then.
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "probe.vx"), "w") as f:
                f.write(scene("sphere <0, 0, 0>, 1"))
            probe = subprocess.run([VEXTREL, "probe.vx", "-S", "-o", "probe.tga"], cwd=d,
                                   capture_output=True, text=True, timeout=60,
                                   stdin=subprocess.DEVNULL)
        if "not available" in probe.stdout + probe.stderr:
            raise unittest.SkipTest("this build has no scan converter")

    def picture(self, text, *args):
        r = self.run_text(text, "-p", "24", "-u", *args, out="k.tga")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        _, _, rows = tga.decode(self.path("k.tga"))
        return rows

    def test_each_kind_covers_what_rays_see(self):
        # The two renderers sample a pixel at different points (its corner
        # and its centre), so outlines differ by up to a pixel; the shapes
        # drawn by their own polygons and every shape at 64 steps overlap
        # more closely than the tessellated shapes at their default steps.
        for name, (body, exact) in KINDS.items():
            with self.subTest(kind=name):
                traced = mask(self.picture(scene(body), "-q", "0"))
                drawn = mask(self.picture(scene(body), "-S"))
                fine = mask(self.picture(scene(body, "u_steps 64 v_steps 64"), "-S"))
                self.assertGreater(sum(map(sum, traced)), SIZE * SIZE // 20)
                self.assertGreaterEqual(overlap(traced, drawn), 0.92 if exact else 0.85)
                self.assertGreaterEqual(overlap(traced, fine), 0.92)

    def test_steps_sharpen_the_outline(self):
        body = KINDS["sphere"][0]
        traced = mask(self.picture(scene(body), "-q", "0"))
        coarse = mask(self.picture(scene(body, "u_steps 4 v_steps 2"), "-S"))
        fine = mask(self.picture(scene(body, "u_steps 64 v_steps 64"), "-S"))
        self.assertLess(overlap(traced, coarse), 0.8)
        self.assertGreater(overlap(traced, fine), overlap(traced, coarse) + 0.1)

    def test_unbounded_surfaces_say_so_and_the_frame_is_written(self):
        for body, message in [
                ("polynomial x*x + y*y + z*z - 1", "Cant render unbounded polynomial\n"),
                ("function x*x + y*y + z*z - 1", "Cant render unbounded function\n")]:
            with self.subTest(body=body):
                text = scene(body) + f"object {{ sphere <0, 0, 0>, 0.5 {FLAT} }}\n"
                r = self.run_text(text, "-S", "-p", "24", "-u", out="u.tga")
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertEqual(r.stderr.count(message), 1, r.stderr)
                _, _, rows = tga.decode(self.path("u.tga"))
                # The sphere drawn after it shows.
                self.assertGreater(min(rows[SIZE // 2][SIZE // 2]), 200)

    def test_lathe_of_an_unknown_type_ends_the_run(self):
        body = "lathe 3, <0, 1, 0>, 3, <0.5, 0, 0>, <1.5, 1, 0>, <0.5, 2, 0>"
        r = self.run_text(scene(body), "-S", out="l.tga")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("Bad revolve type: 3\n", r.stdout)
        # Ray traced, the same lathe is a quadratic one.
        r = self.run_text(scene(body), "-q", "0", out="l.tga")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_every_kind_in_one_scene_is_the_same_on_any_thread_count(self):
        light = "light <-10, 10, -10>\n"
        objects = []
        for i, (body, _) in enumerate(KINDS.values()):
            x, y = i % 5 * 2.6 - 5.2, i // 5 * 2.6 - 3.9
            objects.append(f"object {{ {body} {PLACE} translate <{x}, {y}, 6> "
                           f"texture {{ surface {{ color <{i % 3 / 2}, 0.6, {i % 4 / 3}> "
                           f"ambient 0.2 diffuse 0.8 }} }} }}\n")
        text = (f"viewpoint {{ from <0, 0, -12> at <0, 0, 6> up <0, 1, 0> angle 40 "
                f"resolution 200, 160 }}\nbackground <0.1, 0.1, 0.3>\n{light}" + "".join(objects))
        pictures = []
        for jobs in ("1", "3", "8"):
            r = self.run_text(text, "-S", "-j", jobs, out=f"j{jobs}.tga")
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            pictures.append(self.read(f"j{jobs}.tga"))
        self.assertEqual(pictures[0], pictures[1])
        self.assertEqual(pictures[0], pictures[2])
        # Something of every kind is drawn: the picture is not mostly
        # background.
        _, _, rows = tga.decode(self.path("j1.tga"))
        background = sum(px == (25, 25, 76) for row in rows for px in row)
        self.assertLess(background, 200 * 160 * 0.9)


if __name__ == "__main__":
    unittest.main()

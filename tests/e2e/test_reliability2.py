"""Bounded work for every input, signals that act at once, inputs that claim
too much, valid scenes that must render, and pictures that must match an
equivalent scene, through the vextrel binary."""

import os
import resource
import signal
import subprocess
import sys
import time
import unittest

from render_runs import InTempDir, SOURCE, VEXTREL

sys.path.insert(0, os.path.join(SOURCE, "tests", "data", "image"))

import tga  # noqa: E402
from PIL import Image  # noqa: E402

SCENES = os.path.join(SOURCE, "tests", "scenes")
VIEW = "viewpoint { from <0, 0, -5> at <0, 0, 0> up <0, 1, 0> angle 40 resolution 4, 3 }\n"


class FunctionSurfaces(InTempDir):
    def test_open_bounds_over_an_undefined_range_are_searched_briefly(self):
        # The disc is crossed once, so the search runs from it onwards; where
        # sqrt(y) is undefined below the disc the pieces are dropped whole.
        # Before, one ray split a million units of undefined range down to
        # 0.001 and the picture took minutes.
        text = ("viewpoint { from <0, 2, -8> at <0, 0, 0> up <0, 1, 0> angle 40 resolution 16, 12 }\n"
                "light <5, 10, -5>\n"
                "object { function sqrt(y) - 0.5 bounds object { disc <0, 0, 0>, <0, 1, 0>, 1 } }\n")
        r = self.run_text(text)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_sum_of_44_smooth_bumps_is_drawn(self):
        # 1449 nodes: once refused as too complex to bound (at most 1024).
        import math
        bumps = []
        for k in range(44):
            a = 2 * math.pi * k / 44
            cx, cy = 1.2 * math.cos(a), 1.2 * math.sin(a)
            bumps.append("exp(-((x - %.4f)*(x - %.4f) + (y - %.4f)*(y - %.4f) + (z - 0)*(z - 0)) * 8)"
                         % (cx, cx, cy, cy))
        text = ("viewpoint { from <0, 0, -5> at <0, 0, 0> up <0, 1, 0> angle 50 resolution 24, 24 }\n"
                "light <5, 5, -5>\nobject { function 0.3 - (%s)\n"
                "  bounds object { box <-2, -2, -1>, <2, 2, 1> } }\n" % " + ".join(bumps))
        r = self.run_text(text, "-j", "3")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        rows = tga.decode(self.path("out.tga"))[2]
        # The ring is drawn, its hole and the corners are not.
        self.assertGreater(sum(p[0] for p in rows[12][0:6]), 0)
        self.assertEqual(rows[12][12], (0, 0, 0))
        self.assertEqual(rows[0][0], (0, 0, 0))

    def test_function_depth_is_limited_not_its_size(self):
        # The walks recurse as deep as the tree: a chain of 3000 sums is
        # refused by its depth; 2000 sums render.
        for n, status in ((2000, 0), (3000, 255)):
            text = (VIEW + "object { function x*x + y*y + z*z - 1%s\n"
                    "  bounds object { box <-2, -2, -2>, <2, 2, 2> } }\n" % (" + 0*x" * n))
            r = self.run_text(text, "-j", "3")
            self.assertEqual(r.returncode, status, r.stdout + r.stderr)
            if status:
                self.assertIn("Function nested too deeply to bound: 3005 levels, at most 2048",
                              r.stderr)

    def test_shadow_matches_the_polynomial_surface_of_the_same_function(self):
        # The bounding box of the surface cuts through the floor. A shadow ray
        # from a floor point just outside the box lost the box's entry to the
        # near limit, looked as if it started inside and was searched from the
        # box's exit on: lit pixels inside the shadow.
        with open(os.path.join(SCENES, "shadow_function.scn")) as f:
            text = f.read()
        self.assertIn("function ", text)
        images = {}
        for kind in ("function", "polynomial"):
            r = self.run_text(text.replace("function ", kind + " "), "-j", "3",
                              out=kind + ".tga")
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            images[kind] = tga.decode(self.path(kind + ".tga"))[2]
        func, poly = images["function"], images["polynomial"]
        shadow = [(x, y) for y, row in enumerate(poly) for x, p in enumerate(row)
                  if p[0] == p[1] == p[2] and 0 < p[0] < 40]
        self.assertGreater(len(shadow), 5000)
        lit = [(x, y) for x, y in shadow if func[y][x][0] >= 40]
        self.assertEqual(lit, [])


# A polynomial whose expansion takes minutes: the order of the difference
# is 0, so nothing refuses it before it is multiplied out.
SLOW_POLYNOMIAL = ("object { polynomial ((x + y + z + 1)^7)^4 - ((x + y + z + 1)^7)^4 "
                   "bounds object { sphere <0, 0, 0>, 1 } }\n")


class Refusals(InTempDir):
    def test_order_of_nested_powers_is_known_before_expanding(self):
        # Each case once multiplied out its powers before the order was
        # seen: minutes and gigabytes for the nested power.
        cases = (
            ("((x + y + z + 1)^7)^4", 1,
             "Polynomial of order 28 cannot be intersected: the highest order is 7\n"),
            ("((x + y + z + 1)^7)^6", 1,
             "Polynomial is of order 42, this would require more memory\n"),
            ("(x + y)^5 * ((x + 1)^2)^2", 1,
             "Polynomial of order 9 cannot be intersected: the highest order is 7\n"),
            # Leading terms that cancel leave an order the surface takes.
            ("(x + 1)^8 - x^8", 0, None),
        )
        for expr, status, message in cases:
            with self.subTest(expr=expr):
                r = self.run_text(VIEW + "object { polynomial %s bounds object { sphere <0, 0, 0>, 1 } }\n"
                                  % expr)
                self.assertEqual(r.returncode, status, r.stdout + r.stderr)
                if message:
                    self.assertIn(message, r.stdout + r.stderr)


def csg_operands(n):
    """n spheres for a union: pairs at the same place, the first of each
    pair red and the second green, so that which of two hits at equal
    distances is kept shows in the picture."""
    out = []
    for i in range(n):
        k = i // 2
        x, y = (k % 23) * 0.2 - 2.2, (k // 23) * 0.2 - 2.2
        color = "<1, 0, 0>" if i % 2 == 0 else "<0, 1, 0>"
        out.append("object { sphere <%g, %g, 0>, 0.15 texture { surface { color %s "
                   "ambient 1 diffuse 0 } } }" % (x, y, color))
    return out


def tilted_square(k):
    """A unit square turned about two axes by angles that depend on k, its
    corners written with three decimals."""
    import math
    a, b = 0.37 * k + 0.1, 0.23 * k + 0.2
    corners = []
    for x, y in ((0, 0), (1, 0), (1, 1), (0, 1)):
        # About x by a, then about y by b.
        y1, z1 = y * math.cos(a), y * math.sin(a)
        x2, z2 = x * math.cos(b) + z1 * math.sin(b), -x * math.sin(b) + z1 * math.cos(b)
        corners.append("<%.3f, %.3f, %.3f>" % (x2, y1, z2))
    return "object { polygon 4, %s }\n" % ", ".join(corners)


class ValidScenes(InTempDir):
    def test_long_unions_render_as_their_grouping_does(self):
        # A chain a + b + c + ... nests one level per operand: 1001 of them
        # were refused as too deep. Rebalanced, the picture is that of the
        # same operands grouped by hand (each group below the depth limit).
        view = ("viewpoint { from <0, 0, -12> at <0, 0, 0> up <0, 1, 0> angle 40 "
                "resolution 48, 48 }\n")
        for n, kind in ((1002, "+"), (3000, "+"), (1200, "*")):
            with self.subTest(n=n, kind=kind):
                ops = csg_operands(n)
                if kind == "*":
                    # Intersections of spheres at one place: the last pair's.
                    ops = [ops[0], ops[1]] * (n // 2)
                chain = view + "object { %s }\n" % (" %s " % kind).join(ops)
                groups = [ops[i:i + 500] for i in range(0, n, 500)]
                grouped = view + "object { %s }\n" % (" %s " % kind).join(
                    "(%s)" % (" %s " % kind).join(g) for g in groups)
                r = self.run_text(chain, out="chain.tga")
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                r = self.run_text(grouped, out="grouped.tga")
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                self.assertEqual(self.read("chain.tga"), self.read("grouped.tga"))
                rows = tga.decode(self.path("chain.tga"))[2]
                self.assertTrue(any(p != (0, 0, 0) for row in rows for p in row))
        # Trees that really nest keep the limit: unions and differences in
        # turn leave no run of one operation to rebalance.
        ops = csg_operands(1001)
        nested = ops[0] + "".join((" + " if i % 2 else " - ") + op for i, op in enumerate(ops[1:]))
        r = self.run_text(VIEW + "object { %s }\n" % nested)
        self.assertEqual(r.returncode, 255)
        self.assertIn("CSG tree too deep: more than 1000 levels", r.stderr)

    def test_polygons_slightly_off_their_plane_render(self):
        text = VIEW + "light <5, 5, -5>\n" + "".join(tilted_square(k) for k in range(40))
        text += "object { polygon 4, <0,0,0>, <1,0,0>, <1,1,0>, <0,1,0.0001> }\n"
        r = self.run_text(text)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        # Plainly not one plane: still refused.
        r = self.run_text(VIEW + "object { polygon 4, <0,0,0>, <1,0,0>, <1,1,0>, <0,1,0.5> }\n")
        self.assertEqual(r.returncode, 255)
        self.assertIn("Polygon points are not coplanar", r.stderr)

    def test_patch_with_a_zero_corner_normal_renders_with_the_flat_normal(self):
        # Lit from the front, a patch whose corner normals are all zero looks
        # like the flat triangle with the same corners.
        corners = ("<-1, -1, 0>", "<1, -1, 0>", "<0, 1, 0>")
        images = []
        for normal in ("<0, 0, 0>", "<0, 0, -1>"):
            text = (VIEW + "light <0, 0, -5>\nobject { patch %s }\n"
                    % ", ".join("%s, %s" % (c, normal) for c in corners))
            r = self.run_text(text)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            images.append(self.read("out.tga"))
        self.assertEqual(images[0], images[1])


class Signals(InTempDir):
    def start(self, text, *args):
        with open(self.path("scene.vx"), "w") as f:
            f.write(text)
        return subprocess.Popen([VEXTREL, "scene.vx", "-o", "out.tga", *args], cwd=self.dir,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                stdin=subprocess.DEVNULL)

    def test_signal_during_the_parse_acts_at_once(self):
        # A scene of many statements (the reader) and one whose polynomial
        # takes minutes to multiply out (the expression builders).
        # (Big enough that reading it takes seconds: a few hundred thousand
        # statements are read in well under the wait below.)
        many = VIEW + "object{sphere<0,0,0>,1}\n" * 3000000
        scenes = (("statements", many), ("expansion", VIEW + SLOW_POLYNOMIAL))
        for (name, text), sig, status in zip(scenes * 2,
                                             (signal.SIGTERM, signal.SIGINT, signal.SIGHUP,
                                              signal.SIGTERM),
                                             (143, 0, 129, 143)):
            with self.subTest(scene=name, signal=sig):
                proc = self.start(text)
                self.addCleanup(lambda p=proc: p.poll() is None and (p.kill(), p.wait()))
                time.sleep(0.3)
                self.assertIsNone(proc.poll(), "the scene was read before the signal")
                sent = time.time()
                proc.send_signal(sig)
                out, err = proc.communicate(timeout=30)
                self.assertLess(time.time() - sent, 1.0)
                self.assertEqual(proc.returncode, status, err)
                self.assertIn("vextrel: render stopped by %s while the scene was read; no image "
                              "exists yet: run the same command again\n" % signal.Signals(sig).name,
                              err)
                self.assertFalse(os.path.exists(self.path("out.tga")))

    def test_signal_after_the_last_pixel_lets_the_png_finish(self):
        # The break is sent once the work file holds every pixel, while the
        # PNG is made from it: the picture is complete and says so.
        for frames, size in ((None, 1500), (None, 2500), ("2", 1500), ("2", 2500)):
            scene = ("viewpoint { from <0, 0, -5> at <0, 0, 0> up <0, 1, 0> angle 40 "
                     "resolution %d, %d }\nbackground <0.2, 0.4, 0.6>\n" % (size, size))
            if frames:
                scene += "total_frames %s\nend_frame 1\n" % frames
            with open(self.path("scene.vx"), "w") as f:
                f.write(scene)
            png = "b000.png" if frames else "b.png"
            work = self.path(png + ".tga")
            full = 18 + len("Vextrel ray tracer version 1.4") + 1 + size * size * 3
            proc = subprocess.Popen([VEXTREL, "scene.vx", "-o", "b.png", "-u", "-p", "24"],
                                    cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    text=True, stdin=subprocess.DEVNULL)
            deadline = time.time() + 60
            while time.time() < deadline and proc.poll() is None:
                if os.path.exists(work) and os.path.getsize(work) >= full:
                    break
                time.sleep(0.001)
            if proc.poll() is not None:
                proc.communicate()
                continue  # finished before the break could be sent
            proc.send_signal(signal.SIGTERM)
            out, err = proc.communicate(timeout=60)
            self.assertNotIn("keeps every finished pixel", err)
            self.assertTrue(os.path.exists(self.path(png)), err)
            self.assertFalse(os.path.exists(work))
            with Image.open(self.path(png)) as im:
                im.load()
                self.assertEqual(im.size, (size, size))
                self.assertEqual(im.getpixel((size - 1, size - 1))[:3], (51, 102, 153))
            if frames:
                self.assertEqual(proc.returncode, 143, err)
                self.assertIn("vextrel: render stopped by SIGTERM after frame 0 was finished; run "
                              "the same command with -R -F 1 to go on\n", err)
                self.assertFalse(os.path.exists(self.path("b001.png")))
            else:
                self.assertEqual(proc.returncode, 0, err)
                self.assertEqual(err, "")
            return
        self.skipTest("every picture was finished before the break could be sent")

    def test_png_is_made_row_by_row(self):
        # A 4000 x 4000 picture: its work file holds 48 MB of pixels, which a
        # conversion through whole copies of the picture (the file read
        # back, then the PNG rows) needed twice over. Row by row the peak
        # stays far below one copy. Measured in a process of its own, whose
        # children are only this run.
        scene = ("viewpoint { from <0, 0, -5> at <0, 0, 0> up <0, 1, 0> angle 40 "
                 "resolution 4000, 4000 }\nbackground <0.2, 0.4, 0.6>\n")
        with open(self.path("scene.vx"), "w") as f:
            f.write(scene)
        probe = ("import resource, subprocess, sys\n"
                 "r = subprocess.run(sys.argv[1:], capture_output=True)\n"
                 "print(r.returncode, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n")
        r = subprocess.run([sys.executable, "-c", probe, VEXTREL, "scene.vx", "-o", "big.png",
                            "-p", "24"], cwd=self.dir, capture_output=True, text=True, timeout=120)
        status, peak_kb = (int(v) for v in r.stdout.split())
        self.assertEqual(status, 0, r.stderr)
        # The sanitizer build keeps freed memory in quarantine: its peak
        # says nothing about the conversion.
        if "ASAN_OPTIONS" not in os.environ:
            self.assertLess(peak_kb, 40 * 1024)
        with Image.open(self.path("big.png")) as im:
            im.load()
            self.assertEqual(im.size, (4000, 4000))
            self.assertEqual(im.getpixel((3999, 3999)), (51, 102, 153))
        self.assertFalse(os.path.exists(self.path("big.png.tga")))

    def test_file_size_limit_gives_the_write_error(self):
        # Without ignoring SIGXFSZ itself the program was killed by it: status
        # 153 and no message.
        def limited():
            resource.setrlimit(resource.RLIMIT_FSIZE, (1500, 1500))

        text = ("viewpoint { from <0, 0, -5> at <0, 0, 0> up <0, 1, 0> angle 40 resolution 40, 40 }\n"
                "background <0.2, 0.4, 0.6>\n")
        with open(self.path("scene.vx"), "w") as f:
            f.write(text)
        r = subprocess.run([VEXTREL, "scene.vx", "-o", "out.tga", "-u", "-p", "24"], cwd=self.dir,
                           capture_output=True, text=True, timeout=60, preexec_fn=limited)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stderr, "FATAL: Failed writing image file out.tga: File too large\n")
        r = subprocess.run([VEXTREL, "scene.vx", "-o", "out.tga", "-u", "-p", "24", "-R"],
                           cwd=self.dir, capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(os.path.getsize(self.path("out.tga")),
                         18 + len("Vextrel ray tracer version 1.4") + 1 + 40 * 40 * 3)


HEADER = 18 + len("Vextrel ray tracer version 1.4") + 1


class Resume(InTempDir):
    SCENE = ("viewpoint { from <0, 0, -5> at <0, 0, 0> up <0, 1, 0> angle 40 resolution 64, 48 }\n"
             "background <x, z, 0.5>\n")

    def test_resumed_file_keeps_its_size_for_everything(self):
        # The background depends on the column and row over the resolution:
        # resumed with other -x and -y, every pixel must still be the file's.
        r = self.run_text(self.SCENE, "-u", out="ref.tga")
        self.assertEqual(r.returncode, 0, r.stderr)
        ref = self.read("ref.tga")
        self.write("cut.tga", ref[:HEADER + 64 * 20 * 3])
        r = self.run_text(self.SCENE, "-u", "-R", "-x", "80", "-y", "60", out="cut.tga")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("WARNING: Overriding image resolution (80x60) to match original (64x48)",
                      r.stderr)
        self.assertEqual(r.stderr.count("Overriding image resolution"), 1)
        self.assertEqual(self.read("cut.tga"), ref)

    def test_resumed_file_claiming_too_much_is_refused_untouched(self):
        r = self.run_text(self.SCENE, "-u", out="ref.tga")
        self.assertEqual(r.returncode, 0, r.stderr)
        ref = bytearray(self.read("ref.tga"))
        for width, height in ((65535, 65535), (40000, 2), (2, 32768)):
            with self.subTest(size=(width, height)):
                data = bytearray(ref)
                data[12:16] = bytes((width & 255, width >> 8, height & 255, height >> 8))
                for name in ("big.tga", "big.png.tga"):
                    self.write(name, bytes(data))
                    r = self.run_text(self.SCENE, "-u", "-R", out=name.replace(".png.tga", ".png"))
                    self.assertEqual(r.returncode, 1, r.stderr)
                    self.assertIn("FATAL: %s claims %dx%d pixels: at most 32767x32767 can be "
                                  "resumed\n" % (name, width, height), r.stderr)
                    self.assertEqual(self.read(name), bytes(data))


class InitializationFile(InTempDir):
    def test_long_comment_is_one_line(self):
        ini = ("// " + "a comment that goes on well past sixty-three characters, " * 2 +
               "max_lights 0\n")
        self.write("vextrel.ini", ini.encode())
        r = self.run_text(VIEW)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.write("vextrel.ini", b"// short\n" + b"x" * 5000 + b" 1\n")
        r = self.run_text(VIEW)
        self.assertEqual(r.returncode, 1)
        self.assertIn("Line 2 of vextrel.ini is longer than 4096 characters\n", r.stderr)


class Frames(InTempDir):
    def test_still_scene_renders_one_frame_whatever_its_frame_range(self):
        for statements in ("end_frame 30000\n", "start_frame 3\nend_frame 5\n",
                           "start_frame 2\n"):
            with self.subTest(statements=statements):
                text = VIEW + "background <frame / 10, 0, 0>\n" + statements
                r = self.run_text(text)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("The scene is not an animation: start_frame and end_frame are "
                              "ignored\n", r.stderr)
                # One frame, frame 0 (a later one would be red), into the one
                # file.
                self.assertEqual(sorted(os.listdir(self.dir)), ["out.tga", "scene.vx"])
                self.assertEqual(tga.decode(self.path("out.tga"))[2][0][0], (0, 0, 0))
        os.remove(self.path("out.tga"))
        r = self.run_text(VIEW + "total_frames 2\nstart_frame 1\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("not an animation", r.stderr)
        self.assertEqual(sorted(os.listdir(self.dir)), ["out001.tga", "out002.tga", "scene.vx"])


if __name__ == "__main__":
    unittest.main()

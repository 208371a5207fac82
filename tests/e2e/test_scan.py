"""The scan converter (-S) through the vextrel binary: the Targa and PNG
files it writes (decoded by Pillow and ImageMagick as well as by our own
reader), its status lines, the row order of -v, the same bytes for any
thread count, silhouettes that agree with the ray tracer's, animations with
a fresh set of buffers per frame, and stops that still write the whole
picture."""

import os
import signal
import subprocess
import sys
import time
import unittest

from PIL import Image

from render_runs import HEADER, SOURCE, VEXTREL, InTempDir

sys.path.insert(0, os.path.join(SOURCE, "tests", "data", "image"))
import tga  # noqa: E402

BACKGROUND = (0.2, 0.4, 0.6)
VIEW = ("viewpoint { from <0, 2, -8> at <0, 0, 0> up <0, 1, 0> angle 30 }\n"
        "background <%g, %g, %g>\n" % BACKGROUND +
        "light <-10, 10, -10>\n")
SHAPES = VIEW + """
object { sphere <-1.5, 0, 0>, 1 texture { surface { color <1, 0.2, 0.2> ambient 0.2 diffuse 0.8 } } }
object { box <0.5, -1, -1>, <2.5, 1, 1> texture { surface { color <0.2, 1, 0.2> ambient 0.2 diffuse 0.8 } } }
"""
CSG = VIEW + """
define ball object { sphere <0, 0, 0>, 1.4 u_steps 64 v_steps 64 }
define cube object { box <-1, -1, -1>, <1, 1, 1> }
object { object { cube } - object { ball } texture { surface { color <1, 0.6, 0.2> ambient 0.2 diffuse 0.8 } } rotate <20, 30, 0> }
object { object { sphere <2.5, 0, 0>, 0.8 } * object { box <2, -2, -2>, <4, 2, 2> } }
"""


def decode(path):
    """(width, height, rows) of a Targa by our reader or of a PNG by Pillow."""
    if path.endswith(".png"):
        with Image.open(path) as im:
            rgb = im.convert("RGB")
            w, h = rgb.size
            flat = list(rgb.getdata())
        return w, h, [flat[y * w:(y + 1) * w] for y in range(h)]
    return tga.decode(path)


def mask(rows, background):
    """The pixels that are not the background colour."""
    return [[p != background for p in row] for row in rows]


def overlap(a, b):
    """Intersection over union of two masks."""
    inter = union = 0
    for ra, rb in zip(a, b):
        for x, y in zip(ra, rb):
            inter += x and y
            union += x or y
    return inter / union if union else 1.0


class ScanConversion(InTempDir):
    def render(self, text, *args, out="out.tga"):
        r = self.run_text(text, "-S", *args, out=out)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        return r

    def test_writes_targa_and_png_that_other_decoders_read(self):
        self.render(SHAPES, "-x", "64", "-y", "48", "-p", "24", "-u", out="s.tga")
        w, h, rows = tga.decode(self.path("s.tga"))
        self.assertEqual((w, h), (64, 48))
        with Image.open(self.path("s.tga")) as im:
            self.assertEqual(list(im.convert("RGB").getdata()), [p for row in rows for p in row])
        magick = tga.decode_magick(self.path("s.tga"))
        if magick is not None:
            self.assertEqual(magick, (w, h, rows))
        # Packed and 16-bit files hold the same picture (16 bits: 5 per component).
        self.render(SHAPES, "-x", "64", "-y", "48", "-p", "24", out="packed.tga")
        self.assertEqual(tga.decode(self.path("packed.tga")), (w, h, rows))
        self.render(SHAPES, "-x", "64", "-y", "48", out="short.tga")
        _, _, short = tga.decode(self.path("short.tga"))
        for srow, row in zip(short, rows):
            for s, p in zip(srow, row):
                self.assertEqual(tuple(c >> 3 for c in s), tuple(c >> 3 for c in p))
        # A ".png" name: the same pixels, and no work file left.
        self.render(SHAPES, "-x", "64", "-y", "48", "-p", "24", out="s.png")
        self.assertEqual(decode(self.path("s.png")), (w, h, rows))
        self.assertFalse(os.path.exists(self.path("s.png.tga")))
        # Both shapes and the background are in the picture.
        colours = {p for row in rows for p in row}
        self.assertIn(tuple(int(c * 255) for c in BACKGROUND), colours)
        self.assertTrue(any(r > 2 * g for r, g, _ in colours), "no red sphere")
        self.assertTrue(any(g > 2 * r for r, g, _ in colours), "no green box")

    def test_empty_scene_is_the_background_times_255(self):
        self.render("background <0.5, 0.25, 1>\n", "-x", "5", "-y", "3", "-p", "24", "-u")
        w, h, rows = tga.decode(self.path("out.tga"))
        self.assertEqual((w, h), (5, 3))
        self.assertEqual({p for row in rows for p in row}, {(127, 63, 255)})

    def test_status_lines_name_each_object_and_skip_slab_nodes(self):
        text = SHAPES + "bounding_slab <1, 0, 0>\nbounding_slab <0, 1, 0>\n"
        # Shadows need the hierarchy: its nodes are in the table and skipped.
        r = self.render(text, "-x", "16", "-y", "16", "-t", "2", "-q", "1")
        self.assertIn("Initializing Z-buffer, S-buffer\n", r.stdout)
        # (The text mode of the test turns each "\r" into a line end.)
        self.assertIn("\n0 \n1 \n2 Skipping object type: 18\n", r.stdout)
        # Without shadows, reflection or transmission there is no hierarchy.
        r = self.render(text, "-x", "16", "-y", "16", "-t", "2", "-q", "24")
        self.assertIn("\n0 \n1 \n", r.stdout)
        self.assertNotIn("Skipping object type", r.stdout)
        # No ray counts for this renderer.
        self.assertNotIn("number of eye rays cast", r.stdout)
        self.assertIn("tracing time", r.stdout)

    def test_bottom_first_rows_with_v(self):
        self.render(SHAPES, "-x", "40", "-y", "30", "-p", "24", "-u", out="top.tga")
        self.render(SHAPES, "-x", "40", "-y", "30", "-p", "24", "-u", "-v", out="bottom.tga")
        top, bottom = self.read("top.tga"), self.read("bottom.tga")
        self.assertEqual(top[17], 32)
        self.assertEqual(bottom[17], 0)
        row = 40 * 3
        top_rows = [top[HEADER + i * row:HEADER + (i + 1) * row] for i in range(30)]
        bottom_rows = [bottom[HEADER + i * row:HEADER + (i + 1) * row] for i in range(30)]
        self.assertEqual(bottom_rows, top_rows[::-1])
        self.assertNotEqual(top_rows, top_rows[::-1])
        self.assertEqual(tga.decode(self.path("top.tga")), tga.decode(self.path("bottom.tga")))

    def test_same_bytes_for_any_thread_count(self):
        for name, text in (("shapes", SHAPES), ("csg", CSG)):
            pictures = []
            for j in ("1", "3", "8"):
                out = "%s_%s.tga" % (name, j)
                self.render(text, "-x", "96", "-y", "72", "-q", "31", "-j", j, out=out)
                pictures.append(self.read(out))
            self.assertEqual(pictures[1], pictures[0], name)
            self.assertEqual(pictures[2], pictures[0], name)

    def test_silhouettes_agree_with_the_ray_tracer(self):
        background = tuple(int(c * 255) for c in BACKGROUND)
        traced_background = tuple(min(255, int(c * 256)) for c in BACKGROUND)
        # The facets of a tessellated surface and the half pixel between the
        # two renderers' sample points differ along the edges only: the
        # cut-open cube, all edges, is compared at a larger size.
        for name, text, least, size in (("shapes", SHAPES, 0.97, ("160", "120")),
                                        ("csg", CSG, 0.90, ("320", "240"))):
            self.render(text, "-x", size[0], "-y", size[1], "-p", "24", "-u", out=name + "_s.tga")
            r = self.run_text(text, "-x", size[0], "-y", size[1], "-p", "24", "-u", "-q", "0",
                              out=name + "_r.tga")
            self.assertEqual(r.returncode, 0, r.stderr)
            _, _, scan = tga.decode(self.path(name + "_s.tga"))
            _, _, traced = tga.decode(self.path(name + "_r.tga"))
            iou = overlap(mask(scan, background), mask(traced, traced_background))
            self.assertGreaterEqual(iou, least, name)

    def test_sideways_up_turns_the_picture_as_the_ray_tracer_does(self):
        text = SHAPES.replace("up <0, 1, 0>", "up <1, 0, 0>")
        self.render(text, "-x", "80", "-y", "80", "-p", "24", "-u", out="s.tga")
        r = self.run_text(text, "-x", "80", "-y", "80", "-p", "24", "-u", "-q", "0", out="r.tga")
        self.assertEqual(r.returncode, 0, r.stderr)
        background = tuple(int(c * 255) for c in BACKGROUND)
        traced_background = tuple(min(255, int(c * 256)) for c in BACKGROUND)
        iou = overlap(mask(tga.decode(self.path("s.tga"))[2], background),
                      mask(tga.decode(self.path("r.tga"))[2], traced_background))
        self.assertGreaterEqual(iou, 0.95)

    def test_animation_sets_the_buffers_up_for_every_frame(self):
        # The sphere moves and the background changes with the frame: each
        # frame must show only its own sphere on its own background.
        text = ("total_frames 2\noutfile \"anim\"\n"
                "viewpoint { from <0, 0, -5> at <0, 0, 0> up <0, 1, 0> angle 30 }\n"
                "background <frame / 2, 0, 0>\n"
                "object { sphere <frame - 1, 0, 0>, 0.5 }\n")
        self.render(text, "-x", "40", "-y", "40", "-p", "24", "-u")
        for frame in range(3):
            single = text.replace("total_frames 2\noutfile \"anim\"\n", "").replace(
                "frame", str(frame))
            self.render(single, "-x", "40", "-y", "40", "-p", "24", "-u",
                        out="single%d.tga" % frame)
            got = tga.decode(self.path("anim%03d.tga" % frame))
            self.assertEqual(got, tga.decode(self.path("single%d.tga" % frame)), frame)
            self.assertEqual(got[2][0][0], (int(frame / 2 * 255), 0, 0))

    def test_resume_option_renders_a_fresh_picture(self):
        self.render(SHAPES, "-x", "32", "-y", "24", "-p", "24", "-u", out="full.tga")
        full = self.read("full.tga")
        self.write("cut.tga", full[:HEADER + 100])
        self.render(SHAPES, "-x", "32", "-y", "24", "-p", "24", "-u", "-R", out="cut.tga")
        self.assertEqual(self.read("cut.tga"), full)

    def test_object_dither_draws_on_one_thread_in_drawing_order(self):
        text = SHAPES.replace("object { sphere <-1.5, 0, 0>, 1", "object { sphere <-1.5, 0, 0>, 1 dither 0.5")
        pictures = []
        for j in ("1", "3"):
            r = self.render(text, "-x", "48", "-y", "36", "-t", "1", "-j", j, out="d%s.tga" % j)
            if j == "3":
                self.assertIn("Rendering on one thread: the scene uses object dither\n", r.stdout)
            pictures.append(self.read("d%s.tga" % j))
        self.assertEqual(pictures[0], pictures[1])
        # About half the sphere's pixels are drawn.
        self.render(SHAPES, "-x", "48", "-y", "36", "-p", "24", "-u", out="plain.tga")
        self.render(text, "-x", "48", "-y", "36", "-p", "24", "-u", out="dith.tga")
        background = tuple(int(c * 255) for c in BACKGROUND)
        plain = tga.decode(self.path("plain.tga"))[2]
        dith = tga.decode(self.path("dith.tga"))[2]
        red = sum(1 for row in plain for p in row if p[0] > 2 * p[1])
        kept = sum(1 for row in dith for p in row if p[0] > 2 * p[1])
        self.assertGreater(kept, red // 4)
        self.assertLess(kept, red)
        self.assertTrue(any(p == background for row, prow in zip(dith, plain)
                            for p, q in zip(row, prow) if q[0] > 2 * q[1]))

    def test_eye_at_the_point_of_interest_is_refused(self):
        r = self.run_text("viewpoint { from <1, 1, 1> at <1, 1, 1> }\n", "-S", "-x", "8", "-y", "8")
        self.assertEqual(r.returncode, 1)
        self.assertIn("Eye position is same as point of interest\n", r.stdout)

    def test_background_expression_is_drawn_as_the_ray_tracer_draws_it(self):
        text = "background <x, z, 0.5>\n"
        self.render(text, "-x", "20", "-y", "10", "-p", "24", "-u", out="s.tga")
        r = self.run_text(text, "-x", "20", "-y", "10", "-p", "24", "-u", out="r.tga")
        self.assertEqual(r.returncode, 0, r.stderr)
        _, _, scan = tga.decode(self.path("s.tga"))
        _, _, traced = tga.decode(self.path("r.tga"))
        for srow, trow in zip(scan, traced):
            for s, t in zip(srow, trow):
                for a, b in zip(s, t):
                    self.assertLessEqual(abs(a - b), 1)
        self.assertNotEqual(scan[0][0], scan[-1][-1])


# A render of several seconds: many spheres with reflections, large.
SLOW = VIEW + "".join(
    "object { sphere <%g, %g, %g>, 0.3 texture { surface { color <1, 1, 1> ambient 0.1 "
    "diffuse 0.5 reflection 0.5 } } }\n" % ((i % 10) * 0.7 - 3.2, (i // 10 % 10) * 0.7 - 3.2,
                                          (i // 100) * 0.7)
    for i in range(400))


class ScanStops(InTempDir):
    def stop_with(self, sig):
        with open(self.path("scene.vx"), "w") as f:
            f.write(SLOW)
        size = 1000
        proc = subprocess.Popen([VEXTREL, "scene.vx", "-S", "-q", "31", "-x", str(size), "-y",
                                 str(size), "-p", "24", "-u", "-j", "2", "-o", "out.tga"],
                                cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True, stdin=subprocess.DEVNULL)
        deadline = time.time() + 30
        while time.time() < deadline and not os.path.exists(self.path("out.tga")):
            time.sleep(0.01)
        time.sleep(0.3)
        self.assertIsNone(proc.poll(), "the picture was finished before the stop")
        proc.send_signal(sig)
        out, err = proc.communicate(timeout=60)
        data = self.read("out.tga")
        # The whole picture is in the file, readable by others too.
        self.assertEqual(len(data), HEADER + size * size * 3)
        w, h, rows = tga.decode(self.path("out.tga"))
        self.assertEqual((w, h), (size, size))
        with Image.open(self.path("out.tga")) as im:
            im.load()
        self.assertIn("render stopped by %s; 'out.tga' holds the picture drawn so far"
                      % signal.Signals(sig).name, err)
        self.assertNotIn("-R", err)
        return proc.returncode

    def test_console_break_writes_the_whole_picture(self):
        self.assertEqual(self.stop_with(signal.SIGINT), 0)

    def test_terminate_writes_the_whole_picture(self):
        self.assertEqual(self.stop_with(signal.SIGTERM), 128 + signal.SIGTERM)


if __name__ == "__main__":
    unittest.main()

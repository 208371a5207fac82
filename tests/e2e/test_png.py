"""PNG output through the vextrel binary: a ".png" name gives an 8-bit RGB
picture (RGBA at -p 32) that Pillow and ImageMagick decode to the pixels of
the equivalent 24- or 32-bit Targa render; while the frame renders its
pixels go to a Targa work file beside it, which a resume completes; write
failures end the run with one clear line and status 1."""

import os
import resource
import signal
import subprocess
import sys
import unittest

from PIL import Image

import render_runs
from render_runs import SCENE, SOURCE, VEXTREL, InTempDir, run

sys.path.insert(0, os.path.join(SOURCE, "tests", "data", "image"))
import tga  # noqa: E402

ANIMATION = """total_frames 2
outfile "anim"
viewpoint { from <0, 0, -5> at <0, 0, 0> up <0, 1, 0> angle 30 resolution 6, 4 }
light <0, 0, -10>
object { sphere <frame - 1, 0, 0>, 1 texture { surface { color <1, 0.5, 0.25> } } }
"""


def png_pixels(path):
    """(mode, width, height, rows of (r, g, b)) as Pillow decodes the PNG."""
    with Image.open(path) as im:
        im.load()
        fmt, mode = im.format, im.mode
        alpha = set(im.getchannel("A").getdata()) if mode == "RGBA" else None
        rgb = im.convert("RGB")
        w, h = rgb.size
        flat = list(rgb.getdata())
    assert fmt == "PNG", fmt
    return mode, alpha, w, h, [flat[y * w:(y + 1) * w] for y in range(h)]


class PngOutput(InTempDir):
    def reference(self, bits):
        """The rows of the equivalent Targa render at 24 or 32 bits."""
        self.whole("ref.tga", ["-p", str(bits)])
        return tga.decode(self.path("ref.tga"))

    def assert_png_equals(self, name, ref, mode):
        got_mode, alpha, w, h, rows = png_pixels(self.path(name))
        self.assertEqual(got_mode, mode)
        if mode == "RGBA":
            # The Targa's fourth byte is no coverage: the picture is opaque.
            self.assertEqual(alpha, {255})
        self.assertEqual((w, h, rows), ref)
        magick = tga.decode_magick(self.path(name))
        if magick is not None:
            self.assertEqual(magick, ref)
        self.assertFalse(os.path.exists(self.path(name + ".tga")), "the work file stays")

    def test_every_depth_encoding_and_order(self):
        ref24, ref32 = self.reference(24), self.reference(32)
        for bits, ref, mode in ((16, ref24, "RGB"), (24, ref24, "RGB"), (32, ref32, "RGBA")):
            for extra in ([], ["-u"], ["-v"], ["-u", "-v", "-B"], ["-j", "3"]):
                with self.subTest(bits=bits, extra=extra):
                    r = run(["-o", "p.png", "-p", str(bits)] + extra, self.dir)
                    self.assertEqual((r.returncode, r.stderr), (0, ""))
                    self.assert_png_equals("p.png", ref, mode)
        # The extension is found in any case.
        r = run(["-o", "UP.PNG", "-p", "24"], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_png_equals("UP.PNG", ref24, "RGB")

    def test_antialiased_picture(self):
        args = ["-A", "-s", "3", "-p", "24"]
        self.whole("ref.tga", args)
        ref = tga.decode(self.path("ref.tga"))
        r = run(["-o", "a.png"] + args, self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_png_equals("a.png", ref, "RGB")

    def test_resume_from_the_work_file(self):
        ref = self.reference(24)
        whole = self.read("ref.tga")
        # A work file cut anywhere, even inside the header, completes.
        for cut in (10, render_runs.HEADER + 5, len(whole) // 2, len(whole) - 1):
            with self.subTest(cut=cut):
                self.write("r.png.tga", whole[:cut])
                r = run(["-o", "r.png", "-p", "24", "-R"], self.dir)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assert_png_equals("r.png", ref, "RGB")
        # A complete work file renders nothing and gives its PNG.
        self.write("c.png.tga", whole)
        r = run(["-o", "c.png", "-p", "24", "-R"], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("WARNING: file c.png.tga is already complete\n", r.stderr)
        self.assert_png_equals("c.png", ref, "RGB")
        # Without a work file -R renders the whole picture.
        r = run(["-o", "n.png", "-p", "24", "-R"], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_png_equals("n.png", ref, "RGB")

    def test_break_leaves_a_work_file_that_resumes(self):
        args = ["-J", "-s", "16", "-x", "480", "-y", "384", "-p", "24", "-B"]
        ref = self.whole("ref.tga", args)
        ref = tga.decode(self.path("ref.tga"))
        work = self.path("b.png.tga")
        p = subprocess.Popen([VEXTREL, SCENE, "-o", "b.png", "-j", "2"] + args, cwd=self.dir,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        render_runs.break_when_written(self, p, work, 2000)
        self.assertEqual(p.returncode, 0)
        self.assertFalse(os.path.exists(self.path("b.png")))
        self.assertTrue(os.path.exists(work))
        r = run(["-o", "b.png", "-R", "-j", "2"] + args, self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_png_equals("b.png", ref, "RGB")

    def test_size_limit_then_resume(self):
        ref = self.reference(24)

        def limited():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (1500, 1500))

        r = run(["-o", "s.png", "-p", "24", "-u", "-B"], self.dir, preexec_fn=limited)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "FATAL: Failed writing image file s.png.tga: File too large\n")
        self.assertFalse(os.path.exists(self.path("s.png")))
        r = run(["-o", "s.png", "-p", "24", "-u", "-R"], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_png_equals("s.png", ref, "RGB")

    def test_png_write_failures(self):
        ref = self.reference(24)
        # The PNG cannot be created: the finished work file stays, and a
        # resume writes the PNG once it can.
        os.mkdir(self.path("d.png"))
        r = run(["-o", "d.png", "-p", "24"], self.dir)
        self.assertEqual(r.returncode, 1)
        self.assertIn("\nFATAL: Failed to open image file\n", r.stdout)
        self.assertEqual(r.stderr, "d.png: Is a directory\n")
        self.assertEqual(tga.decode(self.path("d.png.tga")), ref)
        os.rmdir(self.path("d.png"))
        r = run(["-o", "d.png", "-p", "24", "-R"], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assert_png_equals("d.png", ref, "RGB")
        # A full device.
        os.symlink("/dev/full", self.path("f.png"))
        r = run(["-o", "f.png", "-p", "24"], self.dir)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "FATAL: Failed writing image file f.png: "
                                   "No space left on device\n")
        self.assertTrue(os.path.islink(self.path("f.png")))
        self.assertEqual(tga.decode(self.path("f.png.tga")), ref)

    def test_slice_stays_a_work_file(self):
        # Rows from -z on are a part of the picture, not a picture.
        r = run(["-o", "z.png", "-p", "24", "-u", "-z", "8"], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.exists(self.path("z.png")))
        self.assertEqual(len(self.read("z.png.tga")), render_runs.HEADER + 40 * 24 * 3)

    def test_animation_frames(self):
        self.write("anim.vx", ANIMATION.encode())
        r = run(["-p", "24", "-u"], self.dir, scene="anim.vx")
        self.assertEqual(r.returncode, 0, r.stderr)
        refs = [tga.decode(self.path("anim%03d.tga" % f)) for f in range(3)]
        self.assertNotEqual(refs[0], refs[2])
        # A PNG output name makes the frames PNG pictures of the base name.
        r = run(["-p", "24", "-o", "frames.png"], self.dir, scene="anim.vx")
        self.assertEqual(r.returncode, 0, r.stderr)
        for f in range(3):
            self.assert_png_equals("anim%03d.png" % f, refs[f], "RGB")
        self.assertEqual(sorted(n for n in os.listdir(self.dir) if n.endswith(".png")),
                         ["anim000.png", "anim001.png", "anim002.png"])


if __name__ == "__main__":
    unittest.main()

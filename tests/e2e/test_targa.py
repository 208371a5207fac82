"""The Targa files the vextrel binary writes, decoded by Pillow and
ImageMagick: every
depth, both encodings and both row orders give the same picture; flushing
options; resuming files that are broken or are not images at all."""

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

IDENT = b"Vextrel ray tracer version 1.4\x00"
HEADER = 18 + len(IDENT)

SCENE = """viewpoint { from <0, 1, -6> at <0, 0, 0> up <0, 1, 0> angle 40 resolution 150, 7 }
background <0.1, 0.3, 0.6>
light <-4, 6, -5>
object { sphere <0, 0, 0>, 1.5 texture { surface { color <1, 0.5, 0.25> } } }
object { box <-1, -0.3, -2.5>, <3, 0.2, -2>
         texture { surface { color <0.2, 0.9, 0.2> ambient 0.3 diffuse 0.5 } } }
"""


class TargaTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        with open(self.path("scene.vx"), "w") as f:
            f.write(SCENE)

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_vextrel(self, *args):
        proc = subprocess.run([VEXTREL, "scene.vx"] + list(args), cwd=self.dir,
                              capture_output=True, text=True, timeout=120,
                              stdin=subprocess.DEVNULL)
        return proc.returncode, proc.stdout, proc.stderr

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def test_every_depth_encoding_and_order_gives_the_same_picture(self):
        status, _, err = self.run_vextrel("-o", "ref.tga", "-p", "24", "-u")
        self.assertEqual(status, 0, err)
        _, _, ref = tga.decode(self.path("ref.tga"))
        for bits in (16, 24, 32):
            for encoding in ((), ("-u",)):
                for order in ((), ("-v",)):
                    with self.subTest(bits=bits, encoding=encoding, order=order):
                        name = "x.tga"
                        status, _, err = self.run_vextrel("-o", name, "-p", str(bits),
                                                          *encoding, *order)
                        self.assertEqual(status, 0, err)
                        data = self.read(name)
                        self.assertEqual(data[0], len(IDENT))
                        self.assertEqual(data[18:HEADER], IDENT)
                        self.assertEqual(data[2], 2 if encoding else 10)
                        self.assertEqual(data[16], bits)
                        self.assertEqual(data[17], 0 if order else 32)
                        if encoding:
                            self.assertEqual(len(data), HEADER + 150 * 7 * bits // 8)
                        w, h, rows = tga.decode(self.path(name))
                        self.assertEqual((w, h), (150, 7))
                        # A second independent decoder reads the file as written.
                        magick = tga.decode_magick(self.path(name))
                        if magick is not None:
                            self.assertEqual(magick[:2], (w, h))
                            if bits == 16:
                                self.assertEqual(
                                    [[tuple(c >> 3 for c in p) for p in r] for r in magick[2]],
                                    [[tuple(c >> 3 for c in p) for p in r] for r in rows])
                            else:
                                self.assertEqual(magick[2], rows)
                        for y in range(h):
                            for x in range(w):
                                got, want = rows[y][x], ref[y][x]
                                if bits == 16:
                                    got = tuple(c >> 3 for c in got)
                                    want = tuple(c >> 3 for c in want)
                                self.assertEqual(got, want, (x, y))

    def test_packets_run_across_rows(self):
        # The background fills whole rows; with packets a run continues into
        # the next row instead of ending at the row end.
        status, _, err = self.run_vextrel("-o", "r.tga", "-p", "24")
        self.assertEqual(status, 0, err)
        data = self.read("r.tga")
        first = data[HEADER]
        self.assertEqual(first, 255)  # a run of 128 background pixels
        second = data[HEADER + 4]
        self.assertTrue(second & 128)
        self.assertGreater((second & 127) + 1, 150 - 128)  # runs on into row 1
        self.assertLess(len(data), HEADER + 150 * 7 * 3)

    def test_flush_options_leave_the_same_file(self):
        status, _, err = self.run_vextrel("-o", "plain.tga", "-p", "24")
        self.assertEqual(status, 0, err)
        for options in (("-B",), ("-b", "1"), ("-b", "100")):
            with self.subTest(options=options):
                status, _, err = self.run_vextrel("-o", "f.tga", "-p", "24", *options)
                self.assertEqual(status, 0, err)
                self.assertEqual(self.read("f.tga"), self.read("plain.tga"))

    def test_resume_of_files_that_are_not_whole_images(self):
        status, _, err = self.run_vextrel("-o", "ref.tga", "-p", "24")
        self.assertEqual(status, 0, err)
        ref = self.read("ref.tga")
        cases = [
            (b"", "broken in the header"),
            (b"not an image", "broken in the header"),
            (ref[:30], "broken in the id field"),
        ]
        for content, warning in cases:
            with self.subTest(content=content[:12]):
                with open(self.path("r.tga"), "wb") as f:
                    f.write(content)
                status, _, err = self.run_vextrel("-o", "r.tga", "-p", "24", "-R")
                self.assertEqual(status, 0, err)
                self.assertIn(warning, err)
                self.assertIn("Entire image file will be rebuilt", err)
                self.assertEqual(self.read("r.tga"), ref)
        # A missing file is simply rendered.
        status, _, err = self.run_vextrel("-o", "new.tga", "-p", "24", "-R")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(self.read("new.tga"), ref)

    def test_resume_of_a_text_file_is_refused_or_rebuilt_never_a_crash(self):
        texts = [b"this is a plain text file and not an image at all\n" * 3,
                 bytes(range(256)), b"\xff" * 64]
        for content in texts:
            with self.subTest(content=content[:12]):
                with open(self.path("t.tga"), "wb") as f:
                    f.write(content)
                status, _, err = self.run_vextrel("-o", "t.tga", "-R")
                self.assertIn(status, (0, 1, 255), err)
                self.assertGreaterEqual(status, 0)

    def test_resume_with_other_settings_keeps_the_file_settings(self):
        status, _, err = self.run_vextrel("-o", "ref.tga", "-p", "32", "-u", "-v")
        self.assertEqual(status, 0, err)
        ref = self.read("ref.tga")
        with open(self.path("r.tga"), "wb") as f:
            f.write(ref[:HEADER + 4 * 200 + 3])
        status, _, err = self.run_vextrel("-o", "r.tga", "-p", "16", "-R", "-x", "20", "-y", "20")
        self.assertEqual(status, 0, err)
        self.assertIn("WARNING: Overriding image resolution (20x20) to match original (150x7)",
                      err)
        self.assertIn("WARNING: Overriding file type (10) to match original (2)", err)
        self.assertIn("WARNING: Overriding file orientation to match original", err)
        self.assertIn("WARNING: Overriding Bits/pixel (16) to match original (32)", err)
        self.assertEqual(self.read("r.tga"), ref)

    def test_unwritable_output(self):
        status, out, err = self.run_vextrel("-o", "no-such-dir/x.tga")
        self.assertEqual(status, 1)
        self.assertIn("\nFATAL: Failed to open image file\n", out)
        self.assertIn("no-such-dir/x.tga: No such file or directory", err)


if __name__ == "__main__":
    unittest.main()

"""PNG pictures read by image maps and height fields, through the vextrel
binary: every colour type and depth gives the picture that the Targa file
of the same pixels gives (compared byte for byte), the file is chosen by its
signature, and bad files end the run with a message naming the file."""

import os
import random
import shutil
import subprocess
import sys
import unittest

from render_runs import InTempDir, SOURCE, VEXTREL

sys.path.insert(0, os.path.join(SOURCE, "tests", "data", "image"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "data", "prims"))

import hf_targa  # noqa: E402
import png_make  # noqa: E402
from png_make import GREY, GREY_ALPHA, PALETTE, RGB, RGBA  # noqa: E402

W, H = 5, 4

# The top face of a unit box seen from above, coloured by the image map
# alone: each picture pixel covers a block of the image.
MAP_SCENE = """viewpoint { from <0.5, 3, 0.5> at <0.5, 0, 0.5> up <0, 0, 1> angle 12 resolution 24, 24 }
background <0, 0, 0.25>
define pic image("%s")
object { box <0, -1, 0>, <1, 0, 1>
  texture { special surface { color planar_imagemap(pic, P) ambient 1 diffuse 0 } } }
"""

HF_SCENE = """viewpoint { from <0.3, 1.2, -5> at <0, 0.5, 0> up <0, 1, 0> angle 40 resolution 40, 32 }
background <0, 0, 0.25>
light <-3, 6, -6>
object { height_field "%s" scale <4, 0.5, 4> translate <-2, 0, -2>
  texture { surface { color <1, 0.8, 0.6> ambient 0.2 diffuse 0.8 } } }
"""


def targa24(rgb_rows):
    """A plain 24-bit Targa of the (red, green, blue) pixels, top row first."""
    pixels = b"".join(bytes((b, g, r)) for row in rgb_rows for (r, g, b) in row)
    return hf_targa.targa(len(rgb_rows[0]), len(rgb_rows), pixels)


class PngInputTest(InTempDir):
    def render(self, scene, picture_name, picture):
        self.write(picture_name, picture)
        r = self.run_text(scene % picture_name, "-p", "24", "-u", "-j", "2")
        self.assertEqual(r.returncode, 0, r.stderr)
        return self.read("out.tga")

    def test_image_maps_of_every_colour_type_match_the_targa(self):
        rnd = random.Random(7)
        rgb = [[tuple(rnd.randrange(256) for _ in range(3)) for _ in range(W)] for _ in range(H)]
        grey = [[rnd.randrange(256) for _ in range(W)] for _ in range(H)]
        reference = self.render(MAP_SCENE, "ref.tga", targa24(rgb))
        grey_ref = self.render(MAP_SCENE, "gref.tga",
                               targa24([[(g, g, g) for g in row] for row in grey]))
        # The picture is not one colour: the map is really looked up.
        self.assertGreater(len(set(reference[100:])), 8)

        def flat(rows):
            return [[s for p in row for s in p] for row in rows]

        # Sixteen-bit samples keep their most significant byte; the low byte
        # is noise that must not show.
        rgb16 = [[tuple(c * 256 + rnd.randrange(256) for c in p) for p in row] for row in rgb]
        alpha = [[p + (rnd.randrange(256),) for p in row] for row in rgb]
        palette = sorted({p for row in rgb for p in row})
        indexed = [[palette.index(p) for p in row] for row in rgb]
        cases = [
            ("rgb8", png_make.png(W, H, RGB, 8, flat(rgb)), reference),
            ("rgba8", png_make.png(W, H, RGBA, 8, flat(alpha)), reference),
            ("rgb16", png_make.png(W, H, RGB, 16, flat(rgb16)), reference),
            ("rgba16", png_make.png(W, H, RGBA, 16,
                                    [[s * 257 for s in r] for r in flat(alpha)]), reference),
            ("palette8", png_make.png(W, H, PALETTE, 8, indexed, palette=palette), reference),
            ("grey8", png_make.png(W, H, GREY, 8, grey), grey_ref),
            ("grey16", png_make.png(W, H, GREY, 16,
                                    [[g * 256 + rnd.randrange(256) for g in r] for r in grey]),
             grey_ref),
            ("grey_alpha8", png_make.png(W, H, GREY_ALPHA, 8,
                                         [[s for g in r for s in (g, 99)] for r in grey]),
             grey_ref),
        ]
        for name, data, want in cases:
            with self.subTest(name):
                # The name says Targa: the signature decides.
                self.assertEqual(self.render(MAP_SCENE, name + ".tga", data), want)

    def test_low_grey_depths_and_small_palettes_expand(self):
        rnd = random.Random(3)
        for depth in (1, 2, 4):
            with self.subTest(depth=depth):
                top = (1 << depth) - 1
                levels = [[rnd.randrange(top + 1) for _ in range(W)] for _ in range(H)]
                # A grey of depth d is scaled to 8 bits as v * 255 / (2^d - 1).
                want = self.render(MAP_SCENE, "g.tga", targa24(
                    [[(v * 255 // top,) * 3 for v in row] for row in levels]))
                got = self.render(MAP_SCENE, "g.png", png_make.png(W, H, GREY, depth, levels))
                self.assertEqual(got, want)
                palette = [(rnd.randrange(256), rnd.randrange(256), rnd.randrange(256))
                           for _ in range(top + 1)]
                want = self.render(MAP_SCENE, "p.tga", targa24(
                    [[palette[v] for v in row] for row in levels]))
                got = self.render(MAP_SCENE, "p.png",
                                  png_make.png(W, H, PALETTE, depth, levels, palette=palette))
                self.assertEqual(got, want)

    @unittest.skipIf(shutil.which("convert") is None, "ImageMagick is not installed")
    def test_interlaced_png_reads_as_the_plain_one(self):
        rnd = random.Random(11)
        rgb = [[tuple(rnd.randrange(256) for _ in range(3)) for _ in range(W)] for _ in range(H)]
        self.write("plain.png", png_make.png(W, H, RGB, 8, [[s for p in r for s in p] for r in rgb]))
        subprocess.run(["convert", "plain.png", "-interlace", "PNG", "PNG24:laced.png"],
                       cwd=self.dir, check=True, timeout=60)
        self.assertTrue(self.read("laced.png")[28] == 1, "ImageMagick wrote no interlaced file")
        self.assertEqual(self.render(MAP_SCENE, "laced.png", self.read("laced.png")),
                         self.render(MAP_SCENE, "ref.tga", targa24(rgb)))

    def test_height_fields_read_heights_as_the_targa_bytes(self):
        rnd = random.Random(5)
        cols, rows = 6, 5
        # (integer byte, fraction byte) per vertex, as the 24-bit Targa's
        # red and green.
        hf = [[(rnd.randrange(127, 132), rnd.randrange(256)) for _ in range(cols)]
              for _ in range(rows)]

        def targa_of(pairs):
            return hf_targa.targa(cols, rows, b"".join(bytes((0, lo, hi)) for row in pairs
                                                       for (hi, lo) in row))

        reference = self.render(HF_SCENE, "hf.tga", targa_of(hf))
        self.assertGreater(len(set(reference[100:])), 8)
        grey8 = [[hi for (hi, _) in row] for row in hf]
        grey8_ref = self.render(HF_SCENE, "hf8.tga",
                                targa_of([[(hi, 0) for (hi, _) in row] for row in hf]))
        colours = [[(hi, lo, rnd.randrange(256)) for (hi, lo) in row] for row in hf]
        palette = sorted({c for row in colours for c in row})
        cases = [
            # 16-bit grey: all 16 bits, v / 256 - 128.
            ("grey16", png_make.png(cols, rows, GREY, 16, [[hi * 256 + lo for (hi, lo) in row]
                                                           for row in hf]), reference),
            ("grey_alpha16", png_make.png(cols, rows, GREY_ALPHA, 16,
                                          [[s for (hi, lo) in row for s in (hi * 256 + lo, 7)]
                                           for row in hf]), reference),
            # 8-bit grey: g - 128.
            ("grey8", png_make.png(cols, rows, GREY, 8, grey8), grey8_ref),
            # Colour: red and green as the Targa's bytes; blue is not used.
            ("rgb8", png_make.png(cols, rows, RGB, 8, [[s for c in row for s in c]
                                                       for row in colours]), reference),
            ("rgb16", png_make.png(cols, rows, RGB, 16, [[s * 256 + 255 for c in row for s in c]
                                                         for row in colours]), reference),
            ("palette", png_make.png(cols, rows, PALETTE, 8,
                                     [[palette.index(c) for c in row] for row in colours],
                                     palette=palette), reference),
        ]
        for name, data, want in cases:
            with self.subTest(name):
                self.assertEqual(self.render(HF_SCENE, name + ".img", data), want)

    def check_refused(self, scene, name, data, message):
        self.write(name, data)
        r = self.run_text(scene % name)
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertIn(message, r.stderr)
        self.assertFalse(os.path.exists(self.path("out.tga")))

    def test_bad_png_files_name_the_file_and_the_reason(self):
        good = png_make.png(W, H, RGB, 8, [[9] * (3 * W)] * H)
        idat = good.index(b"IDAT")
        broken_crc = bytearray(good)
        broken_crc[idat + 6] ^= 0xFF
        cases = [
            ("signature.png", png_make.SIGNATURE, "ERROR: Bad PNG file signature.png: "),
            ("cut.png", good[:idat + 10], "ERROR: Bad PNG file cut.png: "),
            ("crc.png", bytes(broken_crc), "ERROR: Bad PNG file crc.png: "),
            ("zero.png", png_make.header_only(0, 4), "ERROR: Bad PNG file zero.png: "),
            ("depth.png", png_make.header_only(4, 4, RGB, 4), "ERROR: Bad PNG file depth.png: "),
            # A side beyond 16 bits, refused before libpng sizes its rows.
            ("wide.png", png_make.header_only(70000, 1), "ERROR: Bad PNG file wide.png: "),
            ("vast.png", png_make.header_only(0x26000003, 2), "ERROR: Bad PNG file vast.png: "),
            # A header that claims far more pixels than the file can hold.
            ("claim.png", png_make.header_only(4000, 4000, RGB, 8, b"x" * 20),
             "ERROR: Bad PNG file claim.png: 4000x4000 pixels cannot come from a file of"),
        ]
        for scene in (MAP_SCENE, HF_SCENE):
            for name, data, message in cases:
                with self.subTest(name, scene=scene[:60]):
                    self.check_refused(scene, name, data, message)

    def test_size_limits_name_the_file(self):
        huge = png_make.header_only(5000, 5000, GREY, 8)
        self.check_refused(MAP_SCENE, "huge.png", huge,
                           "ERROR: Image huge.png is too large: 5000x5000 pixels, at most 16777216\n")
        self.check_refused(HF_SCENE, "huge.png", huge,
                           "Grid size: (5000,5000) in huge.png is too large, at most 16777216 "
                           "vertices\n")

    def test_targa_image_map_messages_name_the_file(self):
        rle = hf_targa.targa(65535, 65535, b"\xff\0\0\0" * 1000, image_type=10)
        cases = [
            ("grey.tga", hf_targa.targa(2, 2, b"\0" * 4, image_type=3, depth=8),
             "ERROR: Unsupported Targa type: 3 in grey.tga\n"),
            ("short.tga", targa24([[(1, 2, 3)] * 4] * 4)[:-5],
             "ERROR: Premature EOF in image file short.tga\n"),
            ("wide.tga", hf_targa.targa(4097, 4096, b""),
             "ERROR: Image wide.tga is too large: 4097x4096 pixels, at most 16777216\n"),
            # Run-length pixels: too few packets for the size, refused before
            # anything is decoded.
            ("rle.tga", hf_targa.targa(4000, 4000, b"\xff\0\0\0" * 1000, image_type=10),
             "ERROR: Premature EOF in image file rle.tga: 4000x4000 pixels need at least 500000 "
             "bytes of pixel data, the file holds 4000\n"),
            ("huge_rle.tga", rle, "ERROR: Image huge_rle.tga is too large: 65535x65535 pixels"),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                self.check_refused(MAP_SCENE, name, data, message)

    def test_missing_picture(self):
        r = self.run_text(MAP_SCENE % "none.png")
        self.assertEqual(r.returncode, 1)
        self.assertIn("none.png: No such file or directory\n", r.stderr)


if __name__ == "__main__":
    unittest.main()

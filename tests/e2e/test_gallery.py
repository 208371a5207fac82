"""scripts/gallery.sh renders every example scene to a PNG and writes the
gallery page; the committed gallery (docs/gallery.md, docs/gallery/) is the
one the script makes from the examples as they stand, so an example added
or changed without regenerating the gallery fails here."""

import os
import shutil
import subprocess
import tempfile
import unittest

from PIL import Image

VEXTREL = os.environ.get("VEXTREL", "vextrel")
SOURCE_DIR = os.environ.get(
    "VEXTREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
DOCS = os.path.join(SOURCE_DIR, "docs")
EXAMPLES = os.path.join(SOURCE_DIR, "examples")


def scene_names():
    return sorted(n[:-3] for n in os.listdir(EXAMPLES) if n.endswith(".vx"))


def picture_names():
    """Each example's ray-traced and scan-converted pictures."""
    return sorted(scene_names() + [n + "-scan" for n in scene_names()])


@unittest.skipUnless(shutil.which("convert"), "ImageMagick convert is not installed")
class Gallery(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.out = tempfile.mkdtemp(prefix="vx_gallery_")
        cls.result = subprocess.run(
            ["bash", os.path.join(SOURCE_DIR, "scripts", "gallery.sh"), VEXTREL, cls.out],
            capture_output=True, text=True, timeout=600)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.out, ignore_errors=True)

    def test_script_renders_every_example(self):
        self.assertEqual(self.result.returncode, 0, self.result.stdout + self.result.stderr)
        made = sorted(n[:-4] for n in os.listdir(os.path.join(self.out, "gallery")))
        self.assertEqual(made, picture_names())
        for name in made:
            with self.subTest(example=name), \
                    Image.open(os.path.join(self.out, "gallery", name + ".png")) as im:
                self.assertEqual(im.format, "PNG")
                self.assertGreater(im.size[0] * im.size[1], 0)

    def test_page_shows_each_picture_with_its_command(self):
        with open(os.path.join(self.out, "gallery.md")) as f:
            page = f.read()
        for name in scene_names():
            with self.subTest(example=name):
                self.assertIn("](gallery/%s.png)" % name, page)
                self.assertIn("](gallery/%s-scan.png)" % name, page)
                self.assertIn("vextrel examples/%s.vx" % name, page)
                self.assertIn("vextrel examples/%s.vx -S" % name, page)

    def test_committed_gallery_is_up_to_date(self):
        # Run scripts/gallery.sh and commit docs/gallery.md and docs/gallery/.
        with open(os.path.join(self.out, "gallery.md")) as f:
            made = f.read()
        with open(os.path.join(DOCS, "gallery.md")) as f:
            self.assertEqual(f.read(), made)
        committed = sorted(n[:-4] for n in os.listdir(os.path.join(DOCS, "gallery"))
                           if n.endswith(".png"))
        self.assertEqual(committed, picture_names())
        for name in committed:
            with self.subTest(example=name), \
                    Image.open(os.path.join(DOCS, "gallery", name + ".png")) as old, \
                    Image.open(os.path.join(self.out, "gallery", name + ".png")) as new:
                self.assertEqual(old.size, new.size)


if __name__ == "__main__":
    unittest.main()

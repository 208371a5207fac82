"""Every scene example of the language reference (docs/language.md) runs
through the binary at a tiny size, so that the reference cannot drift from
the program.

Fenced blocks marked `vx` are scenes or scene fragments: a fragment without
a viewpoint gets a small one, and one without a light gets a light. Each must
end with status 0, print nothing on the error output and no warning on the
standard output. Blocks marked `vx file=NAME` are not run: they are written
into the working folder under that name, for the examples that include them.
Blocks marked `vx-error` show a mistake: their first line is
`// message: TEXT`, and the run must fail with TEXT in its output. Blocks
marked `vx-warning` start the same way; the run must end with status 0
and TEXT in its output."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

VEXTREL = os.environ.get("VEXTREL", "vextrel")
SOURCE_DIR = os.environ.get(
    "VEXTREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
REFERENCE = os.path.join(SOURCE_DIR, "docs", "language.md")

FENCE = re.compile(r"^```(vx[^\n]*)\n(.*?)^```[ \t]*$", re.M | re.S)
VIEWPOINT = ("viewpoint { from <0, 1, -8> at <0, 0, 0> up <0, 1, 0> angle 40 "
             "aspect 1.3333 resolution 8, 6 }\n")
LIGHT = "light <-10, 10, -10>\n"
# Both sizes given: the scene's own resolution is ignored.
SIZE = ["-x", "8", "-y", "6", "-t", "0"]


def examples():
    """(line number, info string, text) of each marked block, in order."""
    with open(REFERENCE, encoding="utf-8") as f:
        doc = f.read()
    for m in FENCE.finditer(doc):
        yield doc.count("\n", 0, m.start()) + 1, m.group(1).strip(), m.group(2)


def wrap(text):
    scene = text
    if not re.search(r"\b(light|spot_light)\b", text):
        scene = LIGHT + scene
    if not re.search(r"\bviewpoint\b", text):
        scene = VIEWPOINT + scene
    return scene


class LanguageExamples(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="vx_language_")
        # The image-map examples read a small picture named map.tga.
        with open(os.path.join(cls.work, "map_scene.vx"), "w") as f:
            f.write("background <0.2, 0.5, 0.8>\nviewpoint { from <0, 0, -5> at <0, 0, 0> "
                    "up <0, 1, 0> resolution 4, 4 }\n"
                    "object { sphere <0, 0, 0>, 1.5 texture { surface { color red } } }\n")
        subprocess.run([VEXTREL, "map_scene.vx", "-o", "map.tga", "-p", "24", "-u"],
                       cwd=cls.work, capture_output=True, check=True, timeout=60)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def run_scene(self, name, scene):
        folder = os.path.join(self.work, name)
        os.makedirs(folder, exist_ok=True)
        for entry in os.listdir(self.work):
            path = os.path.join(self.work, entry)
            if os.path.isfile(path):
                shutil.copy(path, folder)
        with open(os.path.join(folder, "example.vx"), "w") as f:
            f.write(scene)
        result = subprocess.run([VEXTREL, "example.vx", *SIZE], cwd=folder,
                                capture_output=True, text=True, timeout=120)
        images = [n for n in os.listdir(folder) if n.endswith(".tga") and n != "map.tga"]
        return result, images

    def test_reference_has_examples(self):
        kinds = [info.split()[0] for _, info, _ in examples()]
        self.assertGreater(kinds.count("vx"), 20)
        self.assertGreater(kinds.count("vx-error"), 5)
        self.assertGreater(kinds.count("vx-warning"), 1)

    def test_every_example_runs(self):
        for line, info, text in examples():
            words = info.split()
            with self.subTest(line=line):
                if words[0] == "vx" and len(words) > 1:
                    self.assertTrue(words[1].startswith("file="), info)
                    with open(os.path.join(self.work, words[1][5:]), "w") as f:
                        f.write(text)
                    continue
                if words[0] == "vx":
                    result, images = self.run_scene("line%d" % line, wrap(text))
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    self.assertEqual(result.stderr, "")
                    self.assertLessEqual(len(result.stdout.splitlines()), 1, result.stdout)
                    self.assertTrue(images, "no image written")
                elif words[0] in ("vx-error", "vx-warning"):
                    first, _, _ = text.partition("\n")
                    m = re.fullmatch(r"// message: (.*)", first)
                    self.assertTrue(m, "the block starts with // message: TEXT")
                    result, _ = self.run_scene("line%d" % line, wrap(text))
                    output = result.stdout + result.stderr
                    if words[0] == "vx-error":
                        self.assertNotEqual(result.returncode, 0, output)
                    else:
                        self.assertEqual(result.returncode, 0, output)
                    self.assertIn(m.group(1), output)
                else:
                    self.fail("unknown block kind " + info)


if __name__ == "__main__":
    unittest.main()

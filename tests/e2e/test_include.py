"""Include files through the vextrel binary: a name is looked up in the
working directory first and, when it is not there, next to the including
file; errors inside a file found that way name the path that was read."""

import os
import subprocess
import unittest

from render_runs import VEXTREL, InTempDir

MAIN = """viewpoint { from <0, 0, -5> at <0, 0, 0> up <0, 1, 0> angle 30 resolution 4, 4 }
include "materials.vx"
object { sphere <0, 0, 0>, 1 paint }
light <0, 0, -10>
"""


class IncludeTest(InTempDir):
    def write(self, name, text):
        os.makedirs(os.path.dirname(self.path(name)), exist_ok=True)
        super().write(name, text.encode())

    def run_vextrel(self, *args):
        return subprocess.run([VEXTREL, *args], cwd=self.dir, capture_output=True, text=True,
                              timeout=60, stdin=subprocess.DEVNULL)

    def centre(self, name):
        """The colour bytes of the centre pixel of a 24-bit uncompressed image."""
        data = self.read(name)
        start = 18 + data[0] + (2 * 4 + 2) * 3
        b, g, r = data[start:start + 3]
        return r, g, b

    def test_include_next_to_the_including_file(self):
        self.write("scene/main.vx", MAIN)
        self.write("scene/materials.vx", 'include "colours/red.vx"\n')
        # A nested include is looked up next to the file that includes it.
        self.write("scene/colours/red.vx",
                   "define paint texture { surface { color <1, 0, 0> ambient 1 diffuse 0 } }\n")
        r = self.run_vextrel("scene/main.vx", "-o", "a.tga", "-p", "24", "-u")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertNotIn("Failed to open include file", r.stdout)
        self.assertEqual(self.centre("a.tga"), (255, 0, 0))

    def test_the_working_directory_comes_first(self):
        self.write("scene/main.vx", MAIN)
        self.write("scene/materials.vx",
                   "define paint texture { surface { color <1, 0, 0> ambient 1 diffuse 0 } }\n")
        self.write("materials.vx",
                   "define paint texture { surface { color <0, 0, 1> ambient 1 diffuse 0 } }\n")
        r = self.run_vextrel("scene/main.vx", "-o", "a.tga", "-p", "24", "-u")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(self.centre("a.tga"), (0, 0, 255))

    def test_error_in_a_file_found_next_to_the_scene_names_its_path(self):
        self.write("scene/main.vx", MAIN)
        self.write("scene/materials.vx", "\ndefine paint texture { surface { color } }\n")
        r = self.run_vextrel("scene/main.vx", "-o", "a.tga")
        self.assertEqual(r.returncode, 255)
        self.assertEqual(r.stderr, "vextrel: error at line 2 of file scene/materials.vx\n"
                                   "vextrel: Syntax error\nvextrel: near '}'\n")

    def test_missing_everywhere_keeps_the_message(self):
        self.write("scene/main.vx", MAIN.replace(" paint }", " }"))
        r = self.run_vextrel("scene/main.vx", "-o", "a.tga")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertIn("Failed to open include file: 'materials.vx'\n", r.stdout)
        # An absolute name is not looked up anywhere else.
        self.write("scene/abs.vx", MAIN.replace("materials.vx", "/nonexistent/materials.vx")
                   .replace(" paint }", " }"))
        r = self.run_vextrel("scene/abs.vx", "-o", "a.tga")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertIn("Failed to open include file: '/nonexistent/materials.vx'\n", r.stdout)


if __name__ == "__main__":
    unittest.main()

"""Scene files run through the vextrel binary: parse errors with their file
and line, statement errors with their exit status, and the images that the
statements produce."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from PIL import Image

VEXTREL = os.environ.get("VEXTREL", "vextrel")
SOURCE_DIR = os.environ.get(
    "VEXTREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SCENES = os.path.join(SOURCE_DIR, "tests", "scenes")

EXIT_PARSE_ERROR = 255


class SceneRun(unittest.TestCase):
    def setUp(self):
        # Each run works in a copy of the scene folder, so that include
        # names are found relative to the working directory and the images
        # are written outside the source tree.
        self.work = tempfile.mkdtemp(prefix="vx_scene_")
        for name in os.listdir(SCENES):
            shutil.copy(os.path.join(SCENES, name), self.work)

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def run_scene(self, scene, *options):
        return subprocess.run([VEXTREL, scene, *options], cwd=self.work,
                              capture_output=True, text=True, timeout=60)

    def assert_parse_error(self, result, line, file_name, message, near):
        """The two lines of the report, then the token where the reading
        stopped (near None: the end of the input)."""
        self.assertEqual(result.returncode, EXIT_PARSE_ERROR, result.stderr)
        m = re.fullmatch(r"(\S+): error at line (\d+) of file (\S+)\n\1: (.*)\n\1: ([^\n]*)\n",
                         result.stderr, re.S)
        self.assertIsNotNone(m, result.stderr)
        self.assertTrue(m.group(1).endswith("vextrel"), m.group(1))
        self.assertEqual(int(m.group(2)), line, result.stderr)
        self.assertEqual(m.group(3), file_name)
        self.assertEqual(m.group(4), message)
        self.assertEqual(m.group(5), "at the end of the input" if near is None else f"near '{near}'")

    def pixel(self, name, x, y):
        with Image.open(os.path.join(self.work, name)) as im:
            return im.convert("RGB").getpixel((x, y))

    # --- parse errors ---------------------------------------------------

    def test_syntax_error_names_the_line_of_the_next_token(self):
        r = self.run_scene("syntax_error.scn")
        self.assert_parse_error(r, 7, "syntax_error.scn", "Syntax error", "}")
        self.assertFalse(os.path.exists(os.path.join(self.work, "out.tga")))

    def test_syntax_error_inside_an_included_file(self):
        r = self.run_scene("include_error.scn")
        self.assert_parse_error(r, 2, "include_bad.inc", "Syntax error", ")")

    def test_lines_count_in_the_including_file_again(self):
        r = self.run_scene("error_after_include.scn")
        self.assert_parse_error(r, 4, "error_after_include.scn", "Syntax error", "}")

    def test_empty_scene_is_a_syntax_error(self):
        with open(os.path.join(self.work, "empty.scn"), "w") as f:
            f.write("// nothing but a comment\n")
        r = self.run_scene("empty.scn")
        self.assert_parse_error(r, 2, "empty.scn", "Syntax error", None)

    def test_trace_depth_out_of_range(self):
        r = self.run_scene("trace_depth.scn")
        self.assert_parse_error(r, 4, "trace_depth.scn",
                                "maxlevel must be between 1 and 63", "}")

    def test_parser_stack_overflow(self):
        with open(os.path.join(self.work, "deep.scn"), "w") as f:
            f.write("define a " + "(" * 200 + "1" + ")" * 200 + "\n")
        r = self.run_scene("deep.scn")
        self.assert_parse_error(r, 1, "deep.scn", "Parser stack overflow", "(")

    def test_argument_of_the_wrong_kind(self):
        with open(os.path.join(self.work, "bad_point.scn"), "w") as f:
            f.write("viewpoint { resolution 8, 8 }\nlight 1 + 2\nlight <0, 0, 1>\n")
        r = self.run_scene("bad_point.scn")
        self.assertEqual(r.returncode, EXIT_PARSE_ERROR, r.stderr)
        # The message brings its own newline.
        self.assertRegex(r.stderr, r"^\S*vextrel: error at line 3 of file bad_point.scn\n"
                                   r"\S*vextrel: Bad point expression\n\n"
                                   r"\S*vextrel: near 'light'\n$")

    # --- statement errors with their own messages -------------------------

    def test_too_many_lights(self):
        r = self.run_scene("too_many_lights.scn")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stderr, "Too many lights: 5\n")

    def test_object_name_without_an_object(self):
        r = self.run_scene("redefined_object.scn")
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertEqual(r.stderr, "FATAL: Object 'thing' not found in symbol table\n")

    # --- scenes that render ------------------------------------------------

    def test_sphere_scene_renders(self):
        r = self.run_scene("sphere.scn", "-p", "24", "-u")
        self.assertEqual(r.returncode, 0, r.stderr)
        with Image.open(os.path.join(self.work, "out.tga")) as im:
            self.assertEqual(im.size, (16, 16))
        self.assertEqual(self.pixel("out.tga", 0, 0), (0, 0, 255))
        red, green, blue = self.pixel("out.tga", 8, 8)
        self.assertGreater(red, 100)
        self.assertEqual((green, blue), (0, 0))

    def test_only_the_true_branches_take_effect(self):
        r = self.run_scene("branches.scn", "-p", "24", "-u")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("missing_file.inc", r.stdout)
        self.assertEqual(self.pixel("out.tga", 3, 3), (0, 255, 0))

    def test_outfile_names_the_frames_of_an_animation(self):
        r = self.run_scene("animation.scn", "-p", "24", "-u")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.work, "out.tga")))
        reds = [self.pixel("anim%03d.tga" % i, 0, 0)[0] for i in range(3)]
        self.assertEqual(reds, [0, 128, 255])


if __name__ == "__main__":
    unittest.main()

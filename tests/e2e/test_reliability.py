"""Scenes that once ended the run outside its designed statuses, through the
vextrel binary: visible() inside visible(), deep nesting of objects and
textures, named expressions that stand for huge trees, out-of-range numbers,
runaway inclusion, the background across frames, and the place and form of
render-time messages."""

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

EXIT_PARSE_ERROR = 255
VIEW = "viewpoint { from <0, 0, -5> at <0, 0, 0> up <0, 1, 0> angle 40 resolution 3, 3 }\n"


def parse_error_lines(line, file, message):
    return ("vextrel: error at line %d of file %s\nvextrel: %s\n" % (line, file, message))


class Reliability(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w", encoding="latin-1") as f:
            f.write(text)

    def run_scene(self, text, *options, timeout=300):
        self.write("scene.vx", text)
        return subprocess.run([VEXTREL, "scene.vx", "-o", "out.tga", *options], cwd=self.dir,
                              capture_output=True, text=True, timeout=timeout,
                              stdin=subprocess.DEVNULL, errors="replace")

    def pixel(self, column, row, name="out.tga"):
        """(r, g, b) of a pixel, row 0 at the top."""
        _, _, rows = tga.decode(os.path.join(self.dir, name))
        return rows[row][column]

    def render_ok(self, text, *options):
        """Runs the scene, which must render with status 0."""
        run = self.run_scene(text, *options)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        return run

    def assert_parse_error(self, run, line, message):
        self.assertEqual(run.returncode, EXIT_PARSE_ERROR, run.stdout + run.stderr)
        self.assertIn(parse_error_lines(line, "scene.vx", message), run.stderr)

    # visible() whose ray crosses a surface that calls visible() again.

    def test_visible_inside_visible_answers_visible_without_tracing(self):
        # The sphere's transmission is visible() along a line through the
        # sphere itself. Inside that test the sphere's surface asks again;
        # the inner call answers 1 (visible), so the sphere is transparent
        # to the outer test, the outer call answers 1 and the green
        # background shows through the red sphere.
        text = (VIEW + "background <0, 1, 0>\n"
                "object { sphere <0, 0, 0>, 1 texture { special surface {\n"
                "  color <1, 0, 0> ambient 1 diffuse 0\n"
                "  transmission <1, 1, 1>, visible(<0, 0, -5>, <0, 0, 5>), 1 } } }\n")
        run = self.render_ok(text)
        r, g, b = self.pixel(1, 1)
        self.assertEqual((r, b), (255, 0))
        self.assertGreater(g, 0)

    def test_visible_in_the_ambient_of_the_object_it_looks_through(self):
        # The scene of the report: the inner call answers 1 without tracing,
        # the sphere is opaque, so the outer call answers 0 and the ambient
        # term is black.
        text = (VIEW + "background <0, 0, 1>\n"
                "object { sphere <0, 0, 0>, 1 texture { special surface {\n"
                "  color white ambient visible(<0, 0, -5>, <0, 0, 5>) } } }\n")
        run = self.render_ok(text)
        self.assertEqual(self.pixel(1, 1), (0, 0, 0))
        self.assertEqual(self.pixel(0, 0), (0, 0, 255))

    # Nesting built by redefinition.

    def chain(self, first, line, times, use):
        return VIEW + first + line * times + use

    def test_bounding_and_clipping_chains_stop_at_the_nesting_limit(self):
        for word in ("bounds", "clips"):
            line = "define b object { sphere <0, 0, 0>, 1 %s b }\n" % word
            first = "define b object { sphere <0, 0, 0>, 1 }\n"
            run = self.run_scene(self.chain(first, line, 4000, "b\n"))
            # Reported at the next line, which the reader has looked at.
            self.assert_parse_error(run, 1002, "Objects nested too deeply (more than 1000 levels)")

    def test_the_deepest_chain_allowed_renders(self):
        # 1000 levels: every ray recurses through all of them.
        line = "define b object { sphere <0, 0, 0>, 1 bounds b }\n"
        first = "define b object { sphere <0, 0, 0>, 1 }\n"
        run = self.run_scene(self.chain(first, line, 999, "b\nlight <0, 0, -5>\n"))
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertNotEqual(self.pixel(1, 1), (0, 0, 0))

    def test_nested_textures_stop_at_the_nesting_limit(self):
        first = "define t texture { surface { color <1, 0, 0> ambient 1 } }\n"
        line = "define t texture { checker t, t }\n"
        use = "object { sphere <0, 0, 0>, 1 t }\n"
        run = self.run_scene(self.chain(first, line, 100000, use))
        self.assert_parse_error(run, 1002, "Textures nested too deeply (more than 1000 levels)")
        # The deepest allowed renders.
        run = self.run_scene(self.chain(first, line, 999, use))
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(self.pixel(1, 1), (255, 0, 0))

    # Sizes: shared trees, and limits on what a short scene may ask for.

    def test_doubling_expression_is_refused_by_its_written_out_size(self):
        text = VIEW + "define a x\n" + "define a a + a\n" * 26 + "background <a, 0, 0>\n"
        run = self.run_scene(text)
        self.assert_parse_error(run, 22, "Expression too large (more than 1000000 nodes written out)")

    def test_long_linear_chain_of_expressions_takes_little_memory(self):
        text = VIEW + "define a 0\n" + "define a a + 0.0001\n" * 3000 + "background <a, 0, 0>\n"
        self.write("scene.vx", text)
        child = subprocess.Popen([VEXTREL, "scene.vx", "-o", "out.tga"], cwd=self.dir,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0)
        # 0.3 (76 of 255) in a 16-bit pixel, read back.
        self.assertEqual(self.pixel(0, 0), (74, 0, 0))
        # Shared trees: far below the gigabyte that copies took (maxrss in kB;
        # the sanitizer build needs more for itself).
        self.assertLess(usage.ru_maxrss, 400 * 1024)

    def test_copies_that_multiply_are_refused_by_count(self):
        cases = (
            ("define c object { sphere <0, 0, 0>, 1 }\n", "define c object { c + c }\n",
             "Too many objects (more than 2000000 in the scene)"),
            ("define t texture { surface { color <1, 0, 0> } }\n",
             "define t texture { checker t { translate <1, 0, 0> }, t { translate <1, 0, 0> } }\n",
             "Too many textures (more than 2000000 in the scene)"),
        )
        for first, line, message in cases:
            run = self.run_scene(VIEW + first + line * 40)
            self.assertEqual(run.returncode, EXIT_PARSE_ERROR, run.stdout + run.stderr)
            self.assertIn("vextrel: " + message + "\n", run.stderr)

    def test_function_surface_with_an_infinite_near_limit_renders(self):
        # Found by the generated-scene fuzzing: with the near limit at
        # infinity the root search of a function surface halved a range
        # whose ends no halving could separate, until the stack overflowed
        # (the sanitizer build, on a worker thread).
        scene = ('viewpoint { from <0, 0, -8> at <0, 0, 0> up <0, 1, 0> angle 40 resolution 4, 4 }\ndefine o0 object { function x * x + y * y - z shear 0.5, 0.5, 0, 0, 0, 2 shear 0.5, -1, 0, 0, 0, 0.5 shear 1.5, 2, 0, 0, 0, 2147483648 }\ndefine e0 (N % y)\nlight <0.5, -1, 2>, <0.5, -1, 1>\nviewpoint { hither 1.e400 }\ndefine c0 object { sphere <0, 0, 0>, 1 }\ndefine c0 object { sphere <0, 0, 0>, 1 bounds c0 }\ndefine c0 object { sphere <0, 0, 0>, 1 bounds c0 }\ndefine c0 object { sphere <0, 0, 0>, 1 bounds c0 }\nc0\no0\no0 { translate <3, 0.5, -1> }\no0\n')
        for threads in ("1", "3"):
            run = self.run_scene(scene, "-j", threads)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    def test_failures_found_by_fuzzing_end_with_their_status(self):
        # Each once left memory behind (the sanitizer build reports that as
        # a failure of its own): a name defined as itself, and an argument
        # whose evaluation ends the run while the scene is read.
        run = self.render_ok("define e 1\ndefine e e\nbackground <e, 0, 0>\n", "-x", "2", "-y", "2")
        self.assertEqual(self.pixel(0, 0), (255, 0, 0))
        run = self.run_scene("light <color_map([0, 1, <1, 1, 1>, <1, 1, 1>]), 0, 0>\n")
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("Unknown expression type: 278 in eval at line ", run.stderr)

    # Numbers checked at full width.

    def test_numbers_that_do_not_fit_their_settings_are_refused(self):
        cases = (
            ("viewpoint { resolution 70000, 2 }\n", "Resolution 70000x2 too large: at most 32767x32767"),
            ("viewpoint { resolution 2, 1.e400 }\n", "Resolution 2xinf too large: at most 32767x32767"),
            ("total_frames 1.e400\n", "total_frames must be between 0 and 32767"),
            ("total_frames -5\n", "total_frames must be between 0 and 32767"),
            ("start_frame 40000\n", "start_frame must be between -32768 and 32767"),
            ("end_frame -1.e400\n", "end_frame must be between -32768 and 32767"),
            ("object { sphere <0, 0, 0>, 1 u_steps 70000 }\n", "u_steps must be between -32768 and 32767"),
            ("object { sphere <0, 0, 0>, 1 shading_flags 65536 }\n",
             "shading_flags must be between 0 and 65535"),
            ("object { sphere <0, 0, 0>, 1 texture { radial 70000, 0.5, 0, 0, texture { surface { } },"
             " texture { surface { } } } }\n",
             "The wedge count of a radial texture must be between -32768 and 32767"),
        )
        for text, message in cases:
            run = self.run_scene(text)
            self.assertEqual(run.returncode, EXIT_PARSE_ERROR, text)
            self.assertIn("vextrel: error at line ", run.stderr, text)
            self.assertIn("\nvextrel: " + message + "\n", run.stderr, text)
        # The largest values that fit are kept.
        run = self.run_scene("total_frames 32767\nend_frame 0\nobject { sphere <0, 0, 0>, 1 }\n",
                             "-x", "2", "-y", "2")
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)

    # Includes: only runaway inclusion is refused.

    def test_valid_inclusion_is_read_and_runaway_inclusion_refused(self):
        self.write("e.vx", "define q 1\n")
        run = self.run_scene('include "e.vx"\n' * 10001 + "object { sphere <0, 0, 0>, 1 }\n",
                             "-x", "2", "-y", "2")
        self.assertEqual(run.returncode, 0, run.stdout[-300:] + run.stderr)
        self.write("self4.vx", 'include "self4.vx"\n' * 4)
        run = self.run_scene('include "self4.vx"\nobject { sphere <0, 0, 0>, 1 }\n',
                             "-x", "2", "-y", "2")
        self.assertEqual(run.returncode, 0, run.stderr)
        # Eight inclusions of itself: more than two million includes read.
        self.write("self8.vx", 'include "self8.vx"\n' * 8)
        run = self.run_scene('include "self8.vx"\n', "-x", "2", "-y", "2")
        self.assertEqual(run.returncode, EXIT_PARSE_ERROR)
        self.assertIn("vextrel: Too many includes (more than 1000000)\n", run.stderr)

    def test_unprintable_bytes_of_a_name_are_shown_escaped(self):
        run = self.run_scene('include "\x01bad\xe9"\nobject { sphere <0, 0, 0>, 1 }\n',
                             "-x", "2", "-y", "2")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("Failed to open include file: '\\x01bad\\xe9'\n", run.stdout)

    # The background across frames.

    def test_background_expression_and_colour_persist_alike(self):
        for background in ("<x * 0 + 0.9, 0, 0>", "<0.9, 0, 0>"):
            text = ("total_frames 1\nviewpoint { resolution 2, 2 }\n"
                    "if (frame < 1) { background %s }\n" % background)
            run = self.run_scene(text)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            for frame in ("out000.tga", "out001.tga"):
                self.assertEqual(self.pixel(0, 0, frame), (230, 0, 0), (background, frame))

    # Messages of the ray path.

    def test_subscript_out_of_bounds_while_rendering_names_its_line(self):
        text = (VIEW + "\nobject { sphere <0, 0, 0>, 1\n"
                "  texture { special surface { color <1, 1, (<1, 2, 3>)[x * 0 + 3]> } } }\n")
        run = self.run_scene(text)
        self.assertEqual(run.returncode, 1)
        self.assertIn("Subscript out of bounds in eval\nIndex 3 of the subscript at line 4\n",
                      run.stdout)

    def test_failing_vector_component_is_reported_while_rendering_only(self):
        # While the scene is read <x, 0, z> fails quietly (the background
        # keeps the tree); while rendering a component that fails is reported.
        text = (VIEW + "background <x, 0, z>\n"
                "object { sphere <0, 0, 0>, 1 texture { special surface {\n"
                "  color <1, 1 + <1, 1, 1>, 0> } } }\n")
        run = self.render_ok(text)
        # Once for every hit of the sphere, where the colour is evaluated;
        # never for the background read with the scene.
        hits = run.stdout.count("Bad vector in generate_surface\n")
        self.assertGreater(hits, 0)
        self.assertEqual(run.stdout.count("Invalid vector expression in eval_node\n"), hits,
                         run.stdout)


if __name__ == "__main__":
    unittest.main()

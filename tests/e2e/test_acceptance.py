"""Acceptance tests of the whole program, run as a user runs it: scene files
through the vextrel binary in a fresh working directory, checking the exit
status, the exact messages and streams, and the pictures written (decoded by
Pillow and by ImageMagick, never by our own reader)."""

import math
import os
import random
import re
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

VEXTREL = os.path.abspath(os.environ.get("VEXTREL", "vextrel"))
SOURCE = os.path.abspath(os.environ.get("VEXTREL_SOURCE_DIR",
                                        os.path.join(os.path.dirname(__file__), "..", "..")))
DATA = os.path.join(SOURCE, "tests", "data", "qa")
sys.path.insert(0, os.path.join(SOURCE, "tests", "data", "image"))

import tga  # noqa: E402
from render_runs import production_built  # noqa: E402

BANNER = "Vextrel version 1.4\n"
IDENT = b"Vextrel ray tracer version 1.4\0"
HEADER = 18 + len(IDENT)

# The sanitizer build reports leaks at exit; these tests look at messages.
ENV = dict(os.environ)
ENV["ASAN_OPTIONS"] = ENV.get("ASAN_OPTIONS", "") + ":detect_leaks=0"

PARSE_ERROR = re.compile(r"vextrel: error at line (\d+) of file (.*)\nvextrel: (.*)\n"
                         r"vextrel: (near '.+'|at the end of the input)\n", re.S)


def parse_error(line, name, message, near):
    """The report: its two lines, then the token where the reading stopped
    (near None: the end of the input)."""
    last = "at the end of the input" if near is None else "near '%s'" % near
    return "vextrel: error at line %d of file %s\nvextrel: %s\nvextrel: %s\n" % (
        line, name, message, last)


class Run:
    def __init__(self, proc):
        self.status = proc.returncode
        self.out = proc.stdout.decode("latin-1")
        self.err = proc.stderr.decode("latin-1")


class Case(unittest.TestCase):
    """A fresh working directory per test, with helpers to write scenes and
    run the binary in it."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        mode = "wb" if isinstance(data, bytes) else "w"
        with open(self.path(name), mode) as f:
            f.write(data)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_vextrel(self, *args, timeout=60):
        proc = subprocess.run([VEXTREL] + [str(a) for a in args], cwd=self.dir, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout, env=ENV)
        return Run(proc)

    def scene(self, text, *args, name="s.vx"):
        self.write(name, text)
        return self.run_vextrel(name, *args)

    def assert_clean(self, run):
        """No crash of any kind: a known exit status and no sanitizer report."""
        self.assertIn(run.status, (0, 1, 255), run.err[-2000:])
        self.assertNotIn("Sanitizer", run.err)
        self.assertNotIn("runtime error", run.err)

    def pixels(self, name):
        w, h, rows = tga.decode(self.path(name))
        return w, h, rows


def data_file(name):
    with open(os.path.join(DATA, name), "rb") as f:
        return f.read()


def byte(c):
    """The output byte of one colour component."""
    s = c * 256.0
    if not s >= 0:
        return 0
    return 255 if s >= 256 else int(s)


def rgb(c):
    return tuple(byte(v) for v in c)


WHITE = 252 / 255  # the colour name white is not quite 1

# A 2 x 2 image whose pixel (1, 1) looks straight along +z at the origin.
CENTRE_VIEW = "viewpoint { from <0, 0, -5> at <0, 0, 0> up <0, 1, 0> angle 40 resolution 2, 2 }\n"


class StartTest(Case):
    def test_alone_prints_banner_and_usage_with_status_255(self):
        run = self.run_vextrel()
        self.assertEqual(run.status, 255)
        self.assertTrue(run.out.startswith(BANNER + "Syntax: vextrel filename (options)\n"))
        self.assertTrue(run.out.endswith("     -Q                 [ Abort if any key is hit during trace  ]\n\n"
                                         "Every option of this version: vextrel --help\n"))
        self.assertEqual(run.err, "")

    def test_bad_resolutions_are_refused_before_a_file_is_written(self):
        self.write("s.vx", "object { sphere <0, 0, 0>, 1 }\n")
        for x, shown in (("0", "0"), ("-3", "-3"), ("40000", "-25536")):
            run = self.run_vextrel("s.vx", "-x", x, "-y", "2", "-o", "bad.tga")
            self.assertEqual(run.status, 1, x)
            self.assertEqual(run.err, "\nFATAL: Bad image resolution %sx2\n" % shown, x)
            self.assertFalse(os.path.exists(self.path("bad.tga")), x)

    def test_one_by_one_image_looks_at_the_upper_left_corner(self):
        # A small bright sphere exactly on the corner ray of a 1 x 1 image,
        # and another on the centre line that the single ray must miss.
        t = math.tan(20 * math.pi / 180)
        corner = (-t * 3, t * 3, -2)  # forward - right + up, 3 units out
        text = ("viewpoint { from <0, 0, -5> at <0, 0, 0> up <0, 1, 0> angle 40 resolution 1, 1 }\n"
                "object { sphere <%r, %r, %r>, 0.05 texture { surface { color <1, 0, 0> ambient 1 diffuse 0 } } }\n"
                "object { sphere <0, 0, 0>, 1 texture { surface { color <0, 1, 0> ambient 1 diffuse 0 } } }\n"
                % corner)
        run = self.scene(text, "-p", "24")
        self.assertEqual(run.status, 0, run.err)
        self.assertEqual(self.pixels("out.tga"), (1, 1, [[(255, 0, 0)]]))


class SceneErrorTest(Case):
    def check(self, text, status, err, out=BANNER, files=None):
        for name, data in (files or {}).items():
            self.write(name, data)
        run = self.scene(text, "-x", "2", "-y", "2")
        self.assertEqual((run.status, run.err), (status, err), text)
        self.assertEqual(run.out, out, text)

    def test_messages_and_statuses(self):
        obj = "object { sphere <0, 0, 0>, 1 }\n"
        cases = [
            # (scene, status, error output)
            ("", 255, parse_error(1, "s.vx", "Syntax error", None)),
            ("// nothing but a comment\n", 255, parse_error(2, "s.vx", "Syntax error", None)),
            (obj + "light <0, 0, -4> # no newline", 255, parse_error(2, "s.vx", "Syntax error", "#")),
            (obj + "if (1 != 2) light <0, 0, -4>\n", 255, parse_error(2, "s.vx", "Syntax error", "!=")),
            (obj + "light <0, 0, -4>\ndistance\n", 255, parse_error(3, "s.vx", "Syntax error", "distance")),
            (obj + "light <1.5e+3, 0, 0>\n", 255, parse_error(2, "s.vx", "Syntax error", "e")),
            (obj + "light <1e5, 0, 0>\n", 255, parse_error(2, "s.vx", 'Token undefined: "1e5"\n', ",")),
            (obj + "background sin\n", 255, parse_error(3, "s.vx", 'Wrong # of arguments (0) for: "sin"\n', None)),
            (obj + "background foo(1, 2, 3, 4)\n", 255, parse_error(2, "s.vx", "Too many arguments\n", ")")),
            (obj + "light x\n", 255, parse_error(3, "s.vx", "Bad point expression\n", None)),
            (obj + "light <1, 1, 1> + 1\n", 255, parse_error(3, "s.vx", "Bad point expression\n", None)),
            (obj + "total_frames <1, 2, 3>\n", 255, parse_error(3, "s.vx", "Bad fexper expression\n", None)),
            (obj + "bounding_slab <0, 0, 0>\n", 255, parse_error(3, "s.vx", "Bad bounding slab\n", None)),
            (obj + "viewpoint { max_trace_depth 64 }\n", 255,
             parse_error(2, "s.vx", "maxlevel must be between 1 and 63", "}")),
            (obj + "viewpoint { max_trace_depth 0 }\n", 255,
             parse_error(2, "s.vx", "maxlevel must be between 1 and 63", "}")),
            (obj + "viewpoint { }\n", 255, parse_error(2, "s.vx", "Syntax error", "}")),
            (obj + "define w " + "w" * 200 + "\n", 255,
             parse_error(2, "s.vx", "Token longer than 199 characters", "w" * 40 + "...")),
            ("object { box <0, 0, 0>, <1, 0, 1> }\n", 1, "Degenerate box.\n"),
            (obj + "light <0, 0, -4>\n" * 6, 1, "Too many lights: 5\n"),
            (obj + "background (x > 2 ? <1, 0, 0> : 1)\n" + CENTRE_VIEW.replace("from <0, 0, -5>", "from <0, 0, -9>"),
             1, "Unresolved background expression\n"),
        ]
        for text, status, err in cases:
            with self.subTest(scene=text):
                self.check(text, status, err)

    def test_characters_as_the_scanner_sees_them(self):
        obj = "object { sphere <0, 0, 0>, 1 }\n"
        cases = [
            # (scene, status, error output)
            (obj + "light <0, 0, -4> // no newline", 255, parse_error(2, "s.vx", "Syntax error", "/")),
            (obj + "light <0, 0, -4>\f\n", 255, parse_error(2, "s.vx", "Syntax error", "\\x0c")),
            (obj.replace("\n", "\r\n") + "light <0, 0, -4>\r\n", 0, ""),
            (obj + "light <0, 0, -4>\0 ( this is never read", 0, ""),
            # The scene is written as UTF-8: the character U+0080 arrives as the bytes c2 80.
            (obj + "light <0, 0, -4> \x80\n", 255, parse_error(2, "s.vx", "Syntax error", "\\xc2")),
            ("define Sphere 1\n" + obj + "light <SPHERE, 0, -4>\n", 0, ""),
            ("define Sphere 1\n" + obj + "light <sphere, 0, -4>\n", 255, parse_error(3, "s.vx", "Syntax error", "sphere")),
            (obj + "light <1.e5, 2.5e-3, 3>\n", 0, ""),
            (obj + "light <.5, 0, 0>\n", 255, parse_error(2, "s.vx", "Syntax error", ".")),
            (obj + "light <3d, 0, 0>\n", 255, parse_error(2, "s.vx", 'Token undefined: "3d"\n', ",")),
            (obj + 'define s "unterminated\n', 255, parse_error(2, "s.vx", "Syntax error", '"')),
            (obj + "define " + "n" * 199 + " 1\n", 0, ""),
        ]
        for text, status, err in cases:
            with self.subTest(scene=text):
                self.check(text, status, err)

    def test_full_object_table_without_room_for_the_hierarchy(self):
        text = "".join("object { sphere <%d, 0, 0>, 1 }\n" % i for i in range(4)) + "bounding_slab <1, 0, 0>\n"
        run = self.scene(text, "-M", "4", "-x", "2", "-y", "2", "-H", "reference")
        self.assertEqual((run.status, run.err), (1, "too many primitives, max is 4\n"
                         "The scene needs 5: give -M 5, or the line \"max_primitives 5\" in vextrel.ini\n"))
        self.assertFalse(os.path.exists(self.path("out.tga")))
        self.assertEqual(self.scene(text, "-M", "5", "-x", "2", "-y", "2", "-H", "reference").status, 0)
        # The node table is the slab tree's: the production hierarchy has none.
        if production_built():
            run = self.scene(text, "-M", "4", "-x", "2", "-y", "2", "-H", "production")
            self.assertEqual((run.status, run.err), (0, ""))
        # Objects beyond the table are discarded; without slabs the rest is rendered.
        run = self.scene(text.replace("bounding_slab <1, 0, 0>\n", ""), "-M", "2", "-x", "2", "-y", "2")
        # The first discarded object is named, then the count and what the scene needs.
        self.assertEqual((run.status, run.err), (0, "Discarding object: 2\n"
                         "Discarded 2 objects in all: the scene has 4, the limit is 2\n"
                         "The scene needs 4: give -M 4, or the line \"max_primitives 4\" in vextrel.ini\n"))

    def test_undefined_names_are_fatal(self):
        # The name is read as an object name before the second definition
        # takes effect, so the lookup finds an expression.
        self.check("define o object { sphere <0, 0, 0>, 1 }\ndefine o 5 o\n", 1,
                   "FATAL: Object 'o' not found in symbol table\n",
                   out=BANNER + "Duplicate name, overloading: 'o'\n")

    def test_trace_depth_just_below_64_is_accepted(self):
        self.check("object { sphere <0, 0, 0>, 1 }\nviewpoint { max_trace_depth 63.9 }\n", 0, "")

    def test_syntax_error_lines_across_included_files(self):
        files = {name: data_file(name).decode() for name in ("outer.vx", "inner.vx", "innermost.vx")}
        for name, data in files.items():
            self.write(name, data)
        run = self.run_vextrel("outer.vx", "-x", "2", "-y", "2")
        self.assertEqual((run.status, run.err), (255, parse_error(3, "innermost.vx", "Syntax error", ")")))
        # After the included files end, the including file's own lines count again.
        self.write("inner.vx", files["inner.vx"].replace('include "innermost.vx"', ""))
        self.write("outer.vx", files["outer.vx"] + "\n)\n")
        run = self.run_vextrel("outer.vx", "-x", "2", "-y", "2")
        self.assertEqual((run.status, run.err), (255, parse_error(7, "outer.vx", "Syntax error", ")")))

    def test_unknown_shape_word_is_a_syntax_error(self):
        for text, near in (("object { spher <0, 0, 0>, 1 }\n", "spher"), ("object { 1 }\n", "1"),
                           ("object { }\n", "}")):
            with self.subTest(scene=text):
                self.check(text, 255, parse_error(1, "s.vx", "Syntax error", near))

    def test_every_prefix_of_a_scene_ends_cleanly(self):
        text = data_file("mixed.vx")
        self.write("whole.vx", text)
        whole = self.run_vextrel("whole.vx", "-p", "24")
        self.assertEqual((whole.status, whole.err), (0, ""))
        for cut in range(len(text)):
            self.write("s.vx", text[:cut])
            run = self.run_vextrel("s.vx", "-p", "24")
            with self.subTest(cut=cut):
                self.assert_clean(run)
                if run.status == 255:
                    self.assertRegex(run.err, PARSE_ERROR)
                else:
                    self.assertEqual(run.status, 0, run.err)

    def test_random_token_streams_end_cleanly(self):
        rnd = random.Random(20261220)
        words = ("object sphere box light spot_light define if else include texture surface "
                 "special noise checker color ambient diffuse specular reflection transmission "
                 "microfacet Phong Blinn viewpoint from at up angle resolution background "
                 "bounding_slab total_frames frame x y z red white sqrt sin noise visible "
                 "translate scale rotate shear transform bounds clips dither").split()
        marks = list("{}()<>[],:+-*/%^.|~!?") + ["&&", "||", "<=", ">=", "==", "\"", "#", "\n"]
        numbers = ["0", "1", "2", "0.5", "1.e5", "1e5", "3", "64", "0.0", "99999999"]
        for k in range(120):
            parts = []
            for _ in range(rnd.randint(1, 30)):
                c = rnd.random()
                parts.append(rnd.choice(words) if c < 0.4 else rnd.choice(marks) if c < 0.7
                             else rnd.choice(numbers))
            text = " ".join(parts)
            self.write("s.vx", text)
            run = self.run_vextrel("s.vx", "-x", "3", "-y", "2")
            with self.subTest(scene=text):
                self.assert_clean(run)
                if run.status == 255:
                    self.assertRegex(run.err, PARSE_ERROR)

    def test_binary_junk_ends_cleanly(self):
        rnd = random.Random(7)
        for k in range(60):
            data = bytes(rnd.randrange(256) for _ in range(rnd.randint(1, 300)))
            self.write("s.vx", data)
            run = self.run_vextrel("s.vx", "-x", "2", "-y", "2")
            with self.subTest(data=data):
                self.assert_clean(run)

    def test_deep_nesting_is_reported_not_crashed(self):
        obj = "object { sphere <0, 0, 0>, 1 }\n"
        cases = [
            (obj + "light <" + "(" * 300 + "1" + ")" * 300 + ", 1, 1>\n", "Parser stack overflow", "("),
            (obj + "if (1 < 2) { " * 19 + "light <0, 0, -3>" + " }" * 19 + "\n",
             "Too many nested if statements (at most 18)\n", ")"),
            (obj + "object { sphere <0, 0, 0>, 1 " + "translate <0, 0, 0> " * 200 + "}\n",
             "Parser stack overflow", ">"),
        ]
        for text, message, near in cases:
            with self.subTest(message=message):
                run = self.scene(text, "-x", "2", "-y", "2")
                self.assertEqual((run.status, run.err), (255, parse_error(2, "s.vx", message, near)))
        # Within the limits the same constructs are accepted.
        run = self.scene(obj + "if (1 < 2) { " * 18 + "light <0, 0, -3>" + " }" * 18 + "\n"
                         + "light <" + "(" * 60 + "1" + ")" * 60 + ", 1, 1>\n", "-x", "2", "-y", "2")
        self.assertEqual((run.status, run.err), (0, ""))


class OptionMixTest(Case):
    def test_random_option_sets_end_cleanly(self):
        rnd = random.Random(31)
        self.write("s.vx", data_file("mixed.vx"))
        flags = ["-a", "-A", "-J", "-v", "-u", "-B", "-R", "-Q", "-W"]
        valued = [("-p", ["16", "24", "32"]), ("-s", ["1", "2", "9", "0", "-1"]), ("-T", ["0", "0.01", "-1", "5"]),
                  ("-D", ["0", "0.5", "1"]), ("-d", ["0", "0.5", "1"]), ("-q", ["0", "1", "7", "16", "31"]),
                  ("-z", ["0", "1", "2", "5", "-1"]), ("-b", ["1", "3", "0"]), ("-t", ["0", "1", "2", "3"])]
        for k in range(60):
            options = ["-x", rnd.choice(["1", "2", "3", "5", "17"]), "-y", rnd.choice(["1", "2", "4", "7"])]
            options += [f for f in flags if rnd.random() < 0.25]
            for name, values in valued:
                if rnd.random() < 0.3:
                    options += [name, rnd.choice(values)]
            if "-R" in options and os.path.exists(self.path("out.tga")):
                data = self.read("out.tga")
                self.write("out.tga", data[:rnd.randrange(len(data) + 1)])
            run = self.run_vextrel("s.vx", *options)
            with self.subTest(options=options):
                self.assert_clean(run)
                self.assertEqual(run.status, 0, run.err)


class IncludeTest(Case):
    def test_missing_include_is_reported_and_parsing_goes_on(self):
        run = self.scene('object { sphere <0, 0, 0>, 1 }\ninclude "nowhere.vx"\nlight <0, 0, -4>\n',
                         "-x", "2", "-y", "2", "-t", "1")
        self.assertEqual(run.status, 0, run.err)
        self.assertIn("Failed to open include file: 'nowhere.vx'\n", run.out)
        self.assertIn("Primitives = 1, Lights = 1, Slabs = 0\n", run.out)

    def test_include_of_a_directory(self):
        os.mkdir(self.path("sub"))
        run = self.scene('object { sphere <0, 0, 0>, 1 }\ninclude "sub"\nlight <0, 0, -4>\n',
                         "-x", "2", "-y", "2")
        self.assertEqual(run.status, 0, run.err)
        self.assertIn("Failed to open include file: 'sub'\n", run.out)

    def test_self_inclusion_stops_at_the_depth_limit_once(self):
        run = self.scene('include "s.vx"\nobject { sphere <0, 0, 0>, 1 }\n',
                         "-x", "2", "-y", "2", "-t", "1")
        self.assertEqual(run.status, 0, run.err)
        self.assertEqual(run.out.count("Include files nested too deep\n"), 1)
        # Eight open files, each with its sphere.
        self.assertIn("Primitives = 8, Lights = 0, Slabs = 0\n", run.out)


class ShadingTest(Case):
    """Pixel (1, 1) of a 2 x 2 image: the ray along +z through the origin."""

    def centre(self, text, *options):
        run = self.scene(CENTRE_VIEW + text, "-p", "24", "-u", *options)
        self.assertEqual((run.status, run.err), (0, ""), text)
        return self.pixels("out.tga")[2][1][1]

    def test_sphere_lit_by_one_light(self):
        # Hit (0, 0, -1), normal (0, 0, -1); light at (0, 4, -4): L = (0, 4, -3) / 5.
        c = 0.6
        base = (1, 0.5, 0.25)
        plain = [0.1 * b + 0.9 * c * b for b in base]
        sphere = "light <0, 4, -4>\nobject { sphere <0, 0, 0>, 1 texture { surface { color <1, 0.5, 0.25> %s } } }\n"
        self.assertEqual(self.centre(sphere % ""), rgb(plain))
        # Phong at 30 degrees has the parameter 1: the highlight is R.L = 0.6.
        lit = [p + 0.6 * 0.5 * WHITE for p in plain]
        self.assertEqual(self.centre(sphere % "specular white, 0.5 microfacet Phong 30"), rgb(lit))
        # The same highlight tinted by a red light; the diffuse term is not.
        red = [plain[0] + 0.6 * 0.5 * WHITE, plain[1], plain[2]]
        self.assertEqual(self.centre((sphere % "specular white, 0.5 microfacet Phong 30")
                                     .replace("light <0, 4, -4>", "light <1, 0, 0>, <0, 4, -4>")), rgb(red))

    def test_light_shares_and_spot_lights(self):
        base = (1, 0.5, 0.25)
        sphere = "object { sphere <0, 0, 0>, 1 texture { surface { color <1, 0.5, 0.25> } } }\n"
        # Three equal point lights share sqrt(3) / 3 each.
        three = "light <0, 4, -4>\n" * 3
        self.assertEqual(self.centre(three + sphere),
                         rgb([0.1 * b + 3 * 0.9 * 0.6 * b * math.sqrt(3) / 3 for b in base]))

        # A spot light on the eye, aimed 45 degrees above the hit point.
        def spot(exponent, a1, a2):
            a = math.sqrt(0.5)
            i = a ** exponent
            c1, c2 = math.cos(math.radians(a1)), math.cos(math.radians(a2))
            if a < c2:
                i = 0
            elif a <= c1:
                m = (a - c2) / (c1 - c2)
                i *= m * m * (3 - 2 * m)
            return rgb([0.1 * b + 0.9 * i * b for b in base])

        for e, a1, a2 in ((1, 40, 50), (3, 40, 50), (1, 10, 20), (2, 50, 60)):
            with self.subTest(exponent=e, angles=(a1, a2)):
                light = "spot_light <1, 1, 1>, <0, 0, -5>, <0, 5, 0>, %d, %d, %d\n" % (e, a1, a2)
                self.assertEqual(self.centre(light + sphere), spot(e, a1, a2))

    def test_shadow_on_a_box(self):
        # The wall point (0, 0, 1) sees the light at (0, 4, -3) past a small
        # sphere on the segment between them; the eye ray passes it by.
        wall = "light <0, 4, -3>\nobject { box <-3, -3, 1>, <3, 3, 2> }\n"
        blocker = "object { sphere <0, 2, -1>, 0.3 }\n"
        lit = rgb([0.2 + 0.8 * math.sqrt(0.5)] * 3)
        self.assertEqual(self.centre(wall), lit)
        self.assertEqual(self.centre(wall + blocker), rgb([0.2] * 3))
        # Without the shadow bit, or with a blocker that casts none, the light gets through.
        self.assertEqual(self.centre(wall + blocker, "-q", "30"), lit)
        self.assertEqual(self.centre(wall + blocker.replace("0.3 }", "0.3 shading_flags 15 }")), lit)
        # A half-transparent blocker has two surfaces on the way: a quarter
        # of the light gets through.
        glass = blocker.replace("0.3 }", "0.3 texture { surface { transmission 0.5, 1 } } }")
        self.assertEqual(self.centre(wall + glass), rgb([0.2 + 0.25 * 0.8 * math.sqrt(0.5)] * 3))

    def test_two_sided_lighting(self):
        # A light behind the wall: lit through the flipped normal only with
        # the two-sided bit on, globally and on the object (shadows off).
        wall = "light <0, 0, 10>\nobject { box <-3, -3, 1>, <3, 3, 2> %s }\n"
        self.assertEqual(self.centre(wall % "", "-q", "30"), (255, 255, 255))
        self.assertEqual(self.centre(wall % "", "-q", "22"), rgb([0.2] * 3))
        self.assertEqual(self.centre(wall % "shading_flags 23", "-q", "30"), rgb([0.2] * 3))
        # With shadows on, the wall itself is in the way.
        self.assertEqual(self.centre(wall % ""), rgb([0.2] * 3))

    def test_reflection(self):
        # A black mirror at z = 1 sends the ray back along -z to a sphere
        # behind the eye, lit only by its own ambient term.
        mirror = ("background <0.2, 0.4, 0.6>\n"
                  "object { box <-3, -3, 1>, <3, 3, 2>\n"
                  "         texture { surface { color <0, 0, 0> reflection white, 0.5 } } }\n")
        behind = "object { sphere <0, 0, -10>, 1 texture { surface { color <1, 0.5, 0> ambient 1 diffuse 0 } } }\n"
        self.assertEqual(self.centre(mirror + behind), rgb([0.5 * WHITE * 1, 0.5 * WHITE * 0.5, 0]))
        self.assertEqual(self.centre(mirror), rgb([0.5 * WHITE * 0.2, 0.5 * WHITE * 0.4, 0.5 * WHITE * 0.6]))
        # No reflected ray without the reflection bit, or at trace depth 1.
        self.assertEqual(self.centre(mirror + behind, "-q", "29"), (0, 0, 0))
        self.assertEqual(self.centre(mirror + behind + "viewpoint { max_trace_depth 1 }\n"), (0, 0, 0))


class AntialiasTest(Case):
    # Neighbouring samples of this background differ by exactly 0.25.
    RAMP = "viewpoint { resolution 4, 3 }\nbackground <x, 0, 0>\nobject { sphere <0, 0, 100>, 0.0001 }\n"

    def counts(self, *options):
        run = self.scene(self.RAMP, "-t", "1", *options)
        self.assertEqual((run.status, run.err), (0, ""))
        eye = int(re.search(r"number of eye rays cast: +(\d+)", run.out).group(1))
        jittered = re.search(r"number of jittered rays: +(\d+)", run.out)
        return eye, int(jittered.group(1)) if jittered else 0

    def test_ray_counts_of_each_mode(self):
        self.assertEqual(self.counts(), (12, 0))
        self.assertEqual(self.counts("-a"), (5 * 4, 0))
        self.assertEqual(self.counts("-J", "-s", "3"), (12 * 3, 0))
        # Adaptive: a distance equal to the threshold does not refine.
        self.assertEqual(self.counts("-A", "-T", "0.25"), (6 * 5, 0))
        self.assertEqual(self.counts("-A", "-T", "0.2499"), (6 * 5 + 12 * 4, 12))
        self.assertEqual(self.counts("-A", "-T", "0.2499", "-s", "2"), (6 * 5 + 12 * 2, 12))

    def test_modes_agree_on_a_flat_picture(self):
        flat = "viewpoint { resolution 5, 3 }\nbackground <0.3, 0.6, 0.9>\nobject { sphere <0, 0, 100>, 0.0001 }\n"
        pictures = []
        for options in ((), ("-a",), ("-J",), ("-A", "-T", "0")):
            run = self.scene(flat, "-p", "24", *options)
            self.assertEqual((run.status, run.err), (0, ""))
            pictures.append(self.pixels("out.tga"))
        self.assertEqual(pictures[0], (5, 3, [[rgb((0.3, 0.6, 0.9))] * 5] * 3))
        for p in pictures[1:]:
            self.assertEqual(p, pictures[0])


class MetamorphicTest(Case):
    """Pairs of scenes that say the same thing in different words must give
    the same picture, byte for byte."""

    VIEW = ("viewpoint { from <0, 1, -8> at <0, 0, 0> up <0, 1, 0> angle 30 resolution 24, 18 }\n"
            "light <-5, 6, -6>\nlight <0.3, 0.3, 0.3>, <5, 2, -6>\n")
    T = "texture { surface { color <0.8, 0.5, 0.3> specular white, 0.5 microfacet Phong 15 } }"
    CHECKER = "checker texture { surface { color red } }, texture { surface { color blue } }"

    def picture(self, text):
        run = self.scene(self.VIEW + text, "-p", "24", "-u", "-o", "m.tga")
        self.assertEqual((run.status, run.err), (0, ""), text)
        return self.pixels("m.tga")

    def test_equivalent_scenes(self):
        t, checker = self.T, self.CHECKER
        pairs = [
            ("object { sphere <0, 0, 0>, 1 translate <1, 0.5, 0> %s }" % t, "object { sphere <1, 0.5, 0>, 1 %s }" % t),
            ("object { sphere <0, 0, 0>, 1 scale <2, 2, 2> %s }" % t, "object { sphere <0, 0, 0>, 2 %s }" % t),
            ("object { box <-1, -2, -0.5>, <1, 2, 0.5> rotate <0, 0, 90> %s }" % t,
             "object { box <-2, -1, -0.5>, <2, 1, 0.5> %s }" % t),
            ("object { box <-1, -0.5, -2>, <1, 0.5, 2> rotate <0, 90, 0> %s }" % t,
             "object { box <-2, -0.5, -1>, <2, 0.5, 1> %s }" % t),
            ("object { box <1, 1, 1>, <-1, -1, -1> %s }" % t, "object { box <-1, -1, -1>, <1, 1, 1> %s }" % t),
            ("define t transform { translate <1, 0, 0> scale <1, 2, 1> } object { sphere <0, 0, 0>, 1 t %s }" % t,
             "object { sphere <0, 0, 0>, 1 translate <1, 0, 0> scale <1, 2, 1> %s }" % t),
            ("define o object { sphere <0, 0, 0>, 1 %s } o { translate <1, 0, 0> }" % t,
             "object { sphere <1, 0, 0>, 1 %s }" % t),
            ("object { sphere <0, 0, 0>, 1 %s }\nbounding_slab <1, 0, 0>\nbounding_slab <0, 1, 0>" % t,
             "object { sphere <0, 0, 0>, 1 %s }" % t),
            ("object { sphere <0, 0, 0>, 1 %s bounds object { box <-2, -2, -2>, <2, 2, 2> } translate <1, 0, 0> }" % t,
             "object { sphere <1, 0, 0>, 1 %s }" % t),
            ("object { sphere <0, 0, 0>, 1 texture { %s } translate <0.5, 0, 0> }" % checker,
             "object { sphere <0.5, 0, 0>, 1 texture { %s translate <0.5, 0, 0> } }" % checker),
            ("object { sphere <0, 0, 0>, 1 texture { %s scale <0.5, 0.5, 0.5> } }" % checker,
             "object { sphere <0, 0, 0>, 1 texture { %s scale <0.25, 0.25, 0.25> scale <2, 2, 2> } }" % checker),
            ("object { sphere <0, 0, 0>, 1 texture { special surface { color <x, y, z> } } translate <1, 0, 0> }",
             "object { sphere <1, 0, 0>, 1 texture { special surface { color <x, y, z> - <1, 0, 0> } } }"),
            ("object { sphere <0, 0, 0>, 1 clips object { box <-2, 0, -2>, <2, 2, 2> } translate <1, 0, 0> }",
             "object { sphere <1, 0, 0>, 1 clips object { box <-1, 0, -2>, <3, 2, 2> } }"),
            ("object { sphere <0, 0, 0>, 1 clips object { box <-2, 0, -2>, <2, 2, 2> } rotate <0, 0, 180> }",
             "object { sphere <0, 0, 0>, 1 clips object { box <-2, -2, -2>, <2, 0, 2> } }"),
            ("object { sphere <0, 0, 0>, 1 clips object { box <-2, 0, -2>, <2, 2, 2> } }",
             "object { sphere <0, 0, 0>, 1 clips object { box <-2, 0, -2>, <2, 2, 2> } "
             "bounds object { sphere <0, 0, 0>, 1.1 } }"),
            ("define c <0.8, 0.5, 0.3>\nobject { sphere <0, 0, 0>, 1 texture { surface { color c } } }",
             "object { sphere <0, 0, 0>, 1 texture { surface { color <0.8, 0.5, 0.3> ambient 0.1 diffuse 0.9 } } }"),
        ]
        for a, b in pairs:
            with self.subTest(scene=a):
                self.assertEqual(self.picture(a), self.picture(b))


class ResumeTest(Case):
    SCENE = ("viewpoint { from <0, 0, -5> at <0, 0, 0> up <0, 1, 0> angle 40 resolution 7, 5 }\n"
             "background <0.2, 0.3, 0.4>\nlight <3, 4, -5>\n"
             "object { sphere <0, 0, 0>, 1.2 texture { surface { color <1, 0.5, 0.25> "
             "specular white, 0.5 microfacet Phong 20 } } }\n"
             "object { box <-3, -2, -1>, <3, -1.2, 3> }\n")

    def test_a_file_cut_at_any_byte_is_completed_exactly(self):
        self.write("s.vx", self.SCENE)
        settings = [("-p", "16"), ("-p", "24"), ("-p", "32"), ("-p", "16", "-u"), ("-p", "24", "-u", "-v"),
                    ("-p", "32", "-v"), ("-p", "24", "-a"), ("-p", "16", "-a", "-v", "-u"),
                    ("-p", "24", "-A", "-T", "100"), ("-p", "16", "-A", "-T", "100", "-v")]
        for options in settings:
            run = self.run_vextrel("s.vx", "-o", "full.tga", *options)
            self.assertEqual(run.status, 0, run.err)
            full = self.read("full.tga")
            for cut in range(len(full) + 1):
                self.write("cut.tga", full[:cut])
                run = self.run_vextrel("s.vx", "-o", "cut.tga", "-R", *options)
                with self.subTest(options=options, cut=cut):
                    self.assertEqual(run.status, 0, run.err)
                    self.assertEqual(self.read("cut.tga"), full)

    def test_fatal_error_during_a_render_keeps_the_finished_pixels(self):
        # The background fails below the middle of the image; the same
        # scene with a valid expression there completes the file.
        bad = ("viewpoint { resolution 6, 6 }\nobject { sphere <0, 0, 10>, 1 }\n"
               "background (z > 0.5 ? <1, 0, 0> : 1)\n")
        good = bad.replace(": 1)", ": <0, x, 1>)")
        self.write("bad.vx", bad)
        self.write("good.vx", good)
        for options in (("-u",), (), ("-u", "-a"), ("-A",), ("-u", "-v")):
            with self.subTest(options=options):
                self.assertEqual(self.run_vextrel("good.vx", "-o", "full.tga", *options).status, 0)
                run = self.run_vextrel("bad.vx", "-o", "part.tga", *options)
                self.assertEqual((run.status, run.err), (1, "Unresolved background expression\n"))
                self.assertLess(len(self.read("part.tga")), len(self.read("full.tga")))
                run = self.run_vextrel("good.vx", "-o", "part.tga", "-R", *options)
                self.assertEqual(run.status, 0, run.err)
                self.assertEqual(self.pixels("part.tga"), self.pixels("full.tga"))
                if "-u" in options:
                    self.assertEqual(self.read("part.tga"), self.read("full.tga"))

    def big_scene(self):
        rnd = random.Random(5)
        lines = ["viewpoint { from <0, 0, -12> at <0, 0, 0> angle 50 resolution 100, 100 }",
                 "light <5, 5, -10>"]
        for _ in range(300):
            lines.append("object { sphere <%.3f, %.3f, %.3f>, %.3f texture { surface { color <%.2f, %.2f, %.2f> "
                         "reflection 0.3 } } }" % (rnd.uniform(-5, 5), rnd.uniform(-5, 5), rnd.uniform(0, 6),
                                                   rnd.uniform(0.2, 0.6), rnd.random(), rnd.random(), rnd.random()))
        self.write("big.vx", "\n".join(lines) + "\n")

    def stop_and_resume(self, stop, extra=(), stdin=subprocess.DEVNULL):
        """Renders big.vx whole, then again stopped by stop(process) once the
        status header is out and a quarter of the render time has passed,
        then resumes the stopped file: the pixels (and, without packets,
        the bytes) must be those of the whole render."""
        self.big_scene()
        for options in (("-u",), ("-p", "24")):
            with self.subTest(options=options):
                begin = time.monotonic()
                self.assertEqual(self.run_vextrel("big.vx", "-o", "full.tga", *options).status, 0)
                whole = time.monotonic() - begin
                proc = subprocess.Popen([VEXTREL, "big.vx", "-o", "part.tga", "-t", "1"] + list(extra)
                                        + list(options), cwd=self.dir, stdin=stdin, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=ENV)
                seen = b""
                while b"Free memory" not in seen:
                    chunk = proc.stdout.read1(4096)
                    if not chunk:
                        break
                    seen += chunk
                time.sleep(whole / 4)
                stop(proc)
                out, err = proc.communicate(timeout=120)
                self.assertEqual(proc.returncode, 0, err)
                self.assertIn(b"number of eye rays cast:", seen + out)
                if len(self.read("part.tga")) == len(self.read("full.tga")):
                    self.skipTest("the render ended before it was stopped")
                run = self.run_vextrel("big.vx", "-o", "part.tga", "-R", *options)
                self.assertEqual(run.status, 0, run.err)
                self.assertEqual(self.pixels("part.tga"), self.pixels("full.tga"))
                if "-u" in options:
                    self.assertEqual(self.read("part.tga"), self.read("full.tga"))

    def test_file_stopped_inside_a_run_resumes_to_the_same_picture(self):
        # The stop falls inside a run of red pixels that goes on past it.
        # With packets the resumed file starts a new packet after the one
        # written at the stop, so only the pixels are compared; without
        # packets the bytes are.
        bad = ("viewpoint { resolution 6, 6 }\nobject { sphere <0, 0, 10>, 1 }\n"
               "background (z > 0.5 ? <1, 0, 0> : (x < 0.5 ? <1, 0, 0> : 1))\n")
        good = bad.replace("(x < 0.5 ? <1, 0, 0> : 1)", "(x < 0.75 ? <1, 0, 0> : <0, 0, 1>)")
        self.write("bad.vx", bad)
        self.write("good.vx", good)
        for options in ((), ("-u",)):
            with self.subTest(options=options):
                self.assertEqual(self.run_vextrel("good.vx", "-o", "full.tga", *options).status, 0)
                self.assertEqual(self.run_vextrel("bad.vx", "-o", "part.tga", *options).status, 1)
                self.assertEqual(self.run_vextrel("good.vx", "-o", "part.tga", "-R", *options).status, 0)
                self.assertEqual(self.pixels("part.tga"), self.pixels("full.tga"))
                if options:
                    self.assertEqual(self.read("part.tga"), self.read("full.tga"))

    def test_break_during_a_render_then_resume(self):
        self.stop_and_resume(lambda proc: proc.send_signal(signal.SIGINT))

    def test_key_with_abort_test_during_a_render_then_resume(self):
        import pty
        master, slave = pty.openpty()
        try:
            self.stop_and_resume(lambda proc: os.write(master, b"q"), extra=("-Q",), stdin=slave)
        finally:
            os.close(master)
            os.close(slave)

    def test_resume_into_a_device(self):
        self.write("s.vx", self.SCENE)
        run = self.run_vextrel("s.vx", "-o", "/dev/null", "-R")
        self.assertEqual(run.status, 0, run.err)

    def test_resume_of_unusual_files(self):
        self.write("s.vx", self.SCENE)
        self.assertEqual(self.run_vextrel("s.vx", "-o", "full.tga").status, 0)
        full = self.read("full.tga")
        # Missing: rendered from scratch.
        run = self.run_vextrel("s.vx", "-o", "new.tga", "-R")
        self.assertEqual((run.status, run.err), (0, ""))
        self.assertEqual(self.read("new.tga"), full)
        # Complete: left alone.
        run = self.run_vextrel("s.vx", "-o", "full.tga", "-R")
        self.assertEqual((run.status, run.err), (0, "\nWARNING: file full.tga is already complete\n"
                                                    "         no new processing will occur\n"))
        self.assertEqual(self.read("full.tga"), full)
        # Text: rebuilt.
        self.write("text.tga", "this is not a picture at all\n")
        run = self.run_vextrel("s.vx", "-o", "text.tga", "-R")
        self.assertEqual(run.status, 0, run.err)
        self.assertIn("Entire image file will be rebuilt\n", run.err)
        self.assertEqual(self.read("text.tga"), full)
        # Another size: the file's size wins.
        self.assertEqual(self.run_vextrel("s.vx", "-o", "small.tga", "-x", "3", "-y", "2", "-p", "24").status, 0)
        small = self.read("small.tga")
        self.write("small.tga", small[:HEADER + 4])
        run = self.run_vextrel("s.vx", "-o", "small.tga", "-R", "-x", "9", "-y", "9")
        self.assertEqual(run.status, 0, run.err)
        self.assertIn("\nWARNING: Overriding image resolution (9x9) to match original (3x2)\n", run.err)
        self.assertEqual(self.pixels("small.tga")[:2], (3, 2))
        # Eight bits per pixel cannot be continued.
        self.write("eight.tga", struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, 7, 5, 8, 32) + bytes(10))
        run = self.run_vextrel("s.vx", "-o", "eight.tga", "-R", "-p", "24", "-u")
        self.assertEqual(run.status, 255)
        self.assertTrue(run.err.endswith("Bad pixel size 1 in get_pixel\n"), run.err)


class TargaTest(Case):
    def test_every_format_decodes_alike_in_two_decoders(self):
        self.write("s.vx", ResumeTest.SCENE)
        pictures = {}
        for options in (("-p", "16"), ("-p", "24"), ("-p", "32"), ("-p", "24", "-u"), ("-p", "32", "-v"),
                        ("-p", "24", "-v", "-u")):
            with self.subTest(options=options):
                run = self.run_vextrel("s.vx", "-o", "p.tga", *options)
                self.assertEqual(run.status, 0, run.err)
                data = self.read("p.tga")
                self.assertEqual(data[18:HEADER], IDENT)
                self.assertEqual(data[12:17], bytes([7, 0, 5, 0, int(options[1])]))
                self.assertEqual(data[17], 0 if "-v" in options else 32)
                self.assertEqual(data[2], 2 if "-u" in options else 10)
                decoded = self.pixels("p.tga")
                magick = tga.decode_magick(self.path("p.tga"))
                if magick is not None:
                    self.assertEqual(magick, decoded)
                pictures[options] = decoded
        # The 24- and 32-bit pictures are the same; 16 bits keep the top five
        # bits (the decoder fills the low three bits its own way).
        self.assertEqual(pictures[("-p", "24")], pictures[("-p", "32")])
        self.assertEqual(pictures[("-p", "24")], pictures[("-p", "24", "-u")])
        self.assertEqual(pictures[("-p", "24")], pictures[("-p", "32", "-v")])
        w, h, rows = pictures[("-p", "24")]
        top = [[tuple(c >> 3 for c in p) for p in row] for row in rows]
        self.assertEqual([[tuple(c >> 3 for c in p) for p in row] for row in pictures[("-p", "16")][2]], top)


class FrameTest(Case):
    BASE = "object { sphere <frame, 0, 0>, 1 }\nlight <0, 0, -5>\nviewpoint { resolution 2, 2 }\n"

    def frames(self, text, *options):
        run = self.scene(self.BASE + text, "-t", "1", *options)
        files = sorted(f for f in os.listdir(self.dir) if f.endswith(".tga"))
        return run, files

    def test_frame_ranges(self):
        cases = [
            ("total_frames 3\n", ["out000.tga", "out001.tga", "out002.tga", "out003.tga"], [0, 3]),
            ("total_frames 5 start_frame 1 end_frame 2 outfile anim\n", ["anim001.tga", "anim002.tga"], [1, 2]),
            ("total_frames 3 start_frame 2 end_frame 1\n", [], []),
            ("total_frames 3 start_frame -2 end_frame 0\n", ["out-01.tga", "out-02.tga", "out000.tga"], [-2, 0]),
            ("total_frames 2\nstart_frame 1000\nend_frame 1001\n", ["out1000.tga", "out1001.tga"], [1000, 1001]),
        ]
        for text, files, headed in cases:
            with self.subTest(scene=text):
                for f in os.listdir(self.dir):
                    if f.endswith(".tga"):
                        os.remove(self.path(f))
                run, written = self.frames(text, "-o", "ignored.tga")
                self.assertEqual((run.status, run.err), (0, ""))
                self.assertEqual(written, files)
                self.assertEqual([int(m) for m in re.findall(r"^Frame (-?\d+) ", run.out, re.M)], headed)
                self.assertEqual(run.out.count("Inputfile  = "), len(headed))
                self.assertEqual(run.out.count("tracing time"), len(files))
                for f in files:
                    self.assertEqual(self.pixels(f)[:2], (2, 2))

    def test_frames_differ_by_their_frame_number(self):
        run, files = self.frames("total_frames 2\n", "-p", "24")
        self.assertEqual(run.status, 0, run.err)
        pictures = [self.pixels(f) for f in files]
        self.assertEqual(len(set(str(p) for p in pictures)), 3)

    def test_animation_stopped_in_a_frame_is_resumed_frame_by_frame(self):
        good = ("viewpoint { resolution 8, 6 }\ntotal_frames 3\noutfile anim\n"
                "object { sphere <frame * 0.1, 0, 3>, 1 }\nlight <0, 0, -5>\n"
                "background <x, frame / 3, z>\n")
        bad = good.replace("background <x, frame / 3, z>", "background (frame == 2 && z < 0.5 ? 1 : <x, frame / 3, z>)")
        os.mkdir(self.path("whole"))
        self.write("whole/good.vx", good)
        proc = subprocess.run([VEXTREL, "good.vx", "-u"], cwd=self.path("whole"), stdin=subprocess.DEVNULL,
                              capture_output=True, env=ENV)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        names = ["anim00%d.tga" % i for i in range(4)]
        run = self.scene(bad, "-u", name="bad.vx")
        self.assertEqual((run.status, run.err), (1, "Unresolved background expression\n"))
        self.assertEqual(sorted(f for f in os.listdir(self.dir) if f.endswith(".tga")), names[:3])
        run = self.scene(good, "-u", "-R", name="good.vx")
        self.assertEqual(run.status, 0, run.err)
        self.assertEqual(run.err, "".join("\nWARNING: file %s is already complete\n"
                                          "         no new processing will occur\n" % n for n in names[:2]))
        for n in names:
            with open(os.path.join(self.path("whole"), n), "rb") as f:
                self.assertEqual(self.read(n), f.read(), n)

    def test_start_row_writes_the_remaining_rows_of_the_whole_picture(self):
        self.write("s.vx", ResumeTest.SCENE)
        for options in ((), ("-v",), ("-a",), ("-a", "-v"), ("-A", "-T", "100")):
            run = self.run_vextrel("s.vx", "-o", "full.tga", "-u", "-p", "24", *options)
            self.assertEqual(run.status, 0, run.err)
            full = self.read("full.tga")
            for row in (1, 3, 4):
                with self.subTest(options=options, row=row):
                    run = self.run_vextrel("s.vx", "-o", "z.tga", "-u", "-p", "24", "-z", row, *options)
                    self.assertEqual((run.status, run.err), (0, ""))
                    self.assertEqual(self.read("z.tga"), full[:HEADER] + full[HEADER + row * 7 * 3:])

    def test_start_row_beyond_the_image_writes_no_pixel(self):
        run = self.scene(self.BASE, "-z", "9", "-u")
        self.assertEqual((run.status, run.err), (0, ""))
        self.assertEqual(len(self.read("out.tga")), HEADER)


class IniTest(Case):
    def ini(self, text, *options):
        self.write("vextrel.ini", text)
        return self.scene("object { sphere <0, 0, 0>, 1 }\n", "-x", "2", "-y", "2", *options)

    def test_line_forms(self):
        cases = [
            ("MAX_PRIMITIVES 2000\r\n", 0, ""),
            ("   \n\ndisplay\n// a comment line\nantialias Jitter trailing words\n", 0, ""),
            ("#  hash\n", 1, "Unknown key: # in vextrel.ini\n"),
            ("//joined 1\n", 1, "Unknown key: //joined in vextrel.ini\n"),
            ("max_level 100\n", 0, "Maxlevel must be less than 64\n"),
            ("antialias 2\n", 1, "Bad initialization value for 'antialias', at line 1\n"),
            ("pixel_size 8\n", 1, "Pixel size must be 16, 24, or 32 bits\n"
                                  "Bad initialization value for 'pixel_size', at line 1\n"),
            ("\n\nSTATUS Lines\n", 1, "Bad initialization value for 'status', at line 3\n"),
            # A line of more than 63 characters is read whole: its first word
            # is the key.
            ("x" * 62 + " max_lights 3\n", 1, "Unknown key: " + "x" * 62 + " in vextrel.ini\n"),
            ("// " + "x" * 62 + " max_lights 0\n", 0, ""),
            (" " * 62 + " max_lights 0\n", 1, "Bad initialization value for 'max_lights', at line 1\n"),
            ("MAX_PRIMS 0\n", 1, "Bad initialization value for 'max_prims', at line 1\n"),
            ("Foo_Bar 1\n", 1, "Unknown key: foo_bar in vextrel.ini\n"),
            ("Max_Level 64\n", 0, "Maxlevel must be less than 64\n"),
            ("max_slab_count 0\nmax_slab_count -1\n", 1,
             "Bad initialization value for 'max_slab_count', at line 2\n"),
        ]
        for text, status, err in cases:
            with self.subTest(ini=text):
                run = self.ini(text)
                self.assertEqual((run.status, run.err), (status, err))


if __name__ == "__main__":
    unittest.main()

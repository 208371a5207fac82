"""The image loop on several threads through the vextrel binary: the same
bytes for every thread count in every antialiasing mode; resumed, stopped
and sliced pictures with the uninterrupted picture's pixels; scenes with
random draws that cannot be counted on one thread; a fatal error in a
worker; the thread-count option and initialization key."""

import os
import subprocess
import unittest

import render_runs
from render_runs import HEADER, SCENE, VEXTREL, InTempDir, production_built, run

MODES = {"plain": [], "filter": ["-a"], "jitter": ["-J", "-s", "3"],
         "adaptive": ["-A", "-s", "3", "-T", "0.1"]}
ROW = 40 * 3  # bytes of a row of the test scene at 24 bits


class Threads(InTempDir):
    def test_same_bytes_for_every_thread_count(self):
        for name, mode in MODES.items():
            for extra in ([], ["-v", "-u"]):
                with self.subTest(mode=name, extra=extra):
                    one = self.whole("one.tga", mode + extra + ["-j", "1"])
                    for j in ("2", "3", "8"):
                        self.assertEqual(self.whole("many.tga", mode + extra + ["-j", j]), one,
                                         f"-j {j}")

    def test_statistics_do_not_depend_on_the_thread_count(self):
        def counts(j):
            r = run(["-o", "s.tga", "-t", "1", "-A", "-j", j], self.dir)
            self.assertEqual(r.returncode, 0, r.stderr)
            return [line for line in r.stdout.splitlines() if line.startswith("number")]
        one = counts("1")
        self.assertTrue(any("jittered" in line for line in one))
        self.assertEqual(counts("4"), one)

    def test_status_lines_do_not_depend_on_the_thread_count(self):
        for name, mode in MODES.items():
            for level in ("2", "3"):
                with self.subTest(mode=name, level=level):
                    outputs = []
                    for j in ("1", "4"):
                        r = run(["-o", "t.tga", "-x", "9", "-y", "5", "-t", level, "-j", j] + mode,
                                self.dir)
                        self.assertEqual(r.returncode, 0, r.stderr)
                        outputs.append(r.stderr)
                    # (Read as text, each carriage return is a line end.)
                    last = "4 " if level == "2" else "[4, 8]     "
                    self.assertIn(last, outputs[0].splitlines())
                    self.assertEqual(outputs[1], outputs[0])

    def test_cut_file_resumes_to_the_uninterrupted_picture(self):
        for name in ("jitter", "adaptive"):
            for extra in (["-u", "-p", "24"], ["-p", "24"], ["-u", "-p", "24", "-v"]):
                whole = self.whole("whole.tga", MODES[name] + extra + ["-j", "2"])
                for cut in (HEADER + 3 * ROW + 5, HEADER + 17 * ROW, len(whole) - 2):
                    with self.subTest(mode=name, extra=extra, cut=cut):
                        self.write("cut.tga", whole[:cut])
                        r = run(["-o", "cut.tga", "-R", "-j", "3"] + MODES[name] + extra,
                                self.dir)
                        self.assertEqual(r.returncode, 0, r.stderr)
                        self.assertEqual(self.read("cut.tga"), whole)

    def test_row_slices_stitch_to_the_uninterrupted_picture(self):
        for name in ("jitter", "adaptive"):
            with self.subTest(mode=name):
                args = MODES[name] + ["-u", "-p", "24"]
                whole = self.whole("whole.tga", args)
                pixels = b""
                for first, j in ((0, "1"), (11, "3"), (20, "8")):
                    r = run(["-o", "slice.tga", "-z", str(first), "-j", j] + args, self.dir)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    data = self.read("slice.tga")[HEADER:]
                    self.assertEqual(data, whole[HEADER + first * ROW:])
                    pixels = pixels[:first * ROW] + data
                self.assertEqual(pixels, whole[HEADER:])

    def test_break_then_resume(self):
        # A picture that takes long enough to be stopped while it renders.
        for name in ("jitter", "adaptive"):
            with self.subTest(mode=name):
                args = MODES[name] + ["-x", "480", "-y", "384", "-u", "-p", "24", "-B",
                                      "-s", "16", "-T", "0"]
                whole = self.whole("whole.tga", args + ["-j", "4"])
                path = self.path("stop.tga")
                if os.path.exists(path):
                    os.remove(path)
                p = subprocess.Popen([VEXTREL, SCENE, "-o", "stop.tga", "-j", "2"] + args,
                                     cwd=self.dir, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
                render_runs.break_when_written(self, p, path, HEADER + 3 * 480 * 3)
                self.assertEqual(p.returncode, 0)
                stopped = self.read("stop.tga")
                # Whole rows only, each one the uninterrupted picture's.
                self.assertEqual((len(stopped) - HEADER) % (480 * 3), 0)
                self.assertLess(len(stopped), len(whole))
                self.assertEqual(stopped, whole[:len(stopped)])
                r = run(["-o", "stop.tga", "-R", "-j", "2"] + args, self.dir)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.read("stop.tga"), whole)

    def scene_with(self, name, old, new):
        with open(SCENE) as f:
            text = f.read()
        self.assertIn(old, text)
        path = self.path(name)
        with open(path, "w") as f:
            f.write(text.replace(old, new))
        return path

    def test_uncountable_draws_render_on_one_thread(self):
        hexagon = "object { sphere <0, 0.3, 2>, 0.8 texture {"
        cases = [
            ("object dither", SCENE, ["-d", "0.8"]),
            ("ray dither", SCENE, ["-D", "0.9"]),
            ("object dither",
             self.scene_with("dither.vx", hexagon, "object { sphere <0, 0.3, 2>, 0.8 dither 0.6 texture {"),
             []),
            ("object dither",
             self.scene_with("csg_dither.vx", hexagon,
                             "object { object { sphere <0, 0.3, 2>, 0.8 dither 0.6 } + "
                             "object { sphere <0.5, 0.3, 2>, 0.5 } }\n"
                             "object { sphere <0, 5, 9>, 0.1 texture {"),
             []),
            ("brownian in an expression",
             self.scene_with("brownian.vx", "background <0.1, 0.1, 0.3>",
                             "background brownian(<x, 0.1, z>, 0.05)"),
             []),
            ("brownian in an expression",
             self.scene_with("special.vx", hexagon,
                             "object { sphere <0, 0.3, 2>, 0.8 texture { special surface { "
                             "color brownian(P, 0.3) ambient 0.3 diffuse 0.7 } } }\n"
                             "object { sphere <0, 5, 9>, 0.1 texture {"),
             []),
        ]
        for why, scene, args in cases:
            for mode in (["-J", "-s", "2"], ["-A"]):
                with self.subTest(why=why, scene=os.path.basename(scene), mode=mode):
                    outputs = []
                    for j in ("1", "2", "8"):
                        r = run(["-o", "d.tga", "-t", "1", "-j", j] + mode + args, self.dir,
                                scene=scene)
                        self.assertEqual(r.returncode, 0, r.stderr)
                        said = [line for line in r.stdout.splitlines() if "one thread" in line]
                        expected = [] if j == "1" else [
                            f"Rendering on one thread: the scene uses {why}"]
                        self.assertEqual(said, expected)
                        outputs.append(self.read("d.tga"))
                    self.assertEqual(outputs[1], outputs[0])
                    self.assertEqual(outputs[2], outputs[0])

    def test_countable_scene_says_nothing(self):
        r = run(["-o", "c.tga", "-t", "1", "-j", "4", "-J"], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("one thread", r.stdout)

    def test_queue_overflow_in_a_worker(self):
        whole = self.whole("whole.tga", ["-u", "-p", "24"])
        with open(self.path("vextrel.ini"), "w") as f:
            f.write("max_queue_size 4\nhierarchy reference\n")
        kept = []
        for j in ("1", "2", "8"):
            with self.subTest(j=j):
                r = run(["-o", "q.tga", "-u", "-p", "24", "-j", j], self.dir)
                self.assertEqual(r.returncode, 1)
                # The message once, however many workers overflowed.
                self.assertEqual(r.stderr.splitlines(), [
                    "Exhausted priority queue space, 4 too small",
                    "Set 'max_queue_size' in VEXTREL.INI to correct"])
                data = self.read("q.tga")
                # Every row before the failing one, and only those.
                self.assertGreater(len(data), HEADER + ROW)
                self.assertEqual((len(data) - HEADER) % ROW, 0)
                self.assertEqual(data, whole[:len(data)])
                kept.append(len(data))
        self.assertEqual(kept, [kept[0]] * 3)
        # The queue is the slab search's: the production hierarchy renders
        # the whole picture with the same settings.
        if production_built():
            for j in ("1", "8"):
                r = run(["-o", "p.tga", "-u", "-p", "24", "-j", j, "-H", "production"], self.dir)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertEqual(self.read("p.tga"), whole)

    def test_worker_messages_come_in_row_order(self):
        # Zero normals on bands of the spheres: every hit there prints a
        # warning on the standard output from the worker tracing it, while
        # the writing thread prints the pixel status lines on the error
        # output. Read through one pipe, the two interleave the same way
        # for every thread count: each row's warnings just before its
        # pixels.
        text = ("viewpoint { from <0, 0, -5> at <0, 0, 0> up <0, 1, 0> angle 30 }\n"
                "light <-10, 10, -10>\n"
                "object { sphere <0, 0, 0>, 1 texture { special surface { color <1, 0.5, 0.2> "
                "normal N * floor(x * 3 + 0.3 * y) } } }\n"
                "object { sphere <0.5, 0.5, -1.5>, 0.2 texture { special surface { "
                "color <x, y, 0.5> normal N * floor(y * 5) } } }\n")
        with open(self.path("warn.vx"), "w") as f:
            f.write(text)
        for name, mode in MODES.items():
            with self.subTest(mode=name):
                merged = []
                for j in ("1", "3", "8"):
                    r = subprocess.run([VEXTREL, "warn.vx", "-o", "w.tga", "-x", "24", "-y", "16",
                                        "-t", "3", "-j", j] + mode, cwd=self.dir,
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                       timeout=120, stdin=subprocess.DEVNULL)
                    self.assertEqual(r.returncode, 0, r.stdout)
                    text = r.stdout.decode()
                    # Only the timing lines may differ.
                    merged.append([line for line in text.replace("\r", "\n").splitlines()
                                   if "time " not in line and "memory" not in line])
                warnings = [line for line in merged[0] if line.startswith("Bad length")]
                self.assertGreater(len(warnings), 10)
                self.assertEqual(merged[1], merged[0])
                self.assertEqual(merged[2], merged[0])
                # The first warning comes after the status line of a pixel
                # of an earlier row, never before the image starts.
                first = merged[0].index(warnings[0])
                self.assertTrue(any(line.startswith("[") for line in merged[0][:first]))

    def test_thread_count_option_and_key(self):
        r = run(["-o", "x.tga", "-j", "-1"], self.dir)
        self.assertEqual(r.returncode, 1)
        self.assertIn("Thread count must be 0 (every core) or more", r.stderr)
        one = self.whole("one.tga", ["-J", "-j", "1"])
        with open(self.path("vextrel.ini"), "w") as f:
            f.write("threads 3\n")
        self.assertEqual(self.whole("ini.tga", ["-J"]), one)
        self.assertEqual(self.whole("zero.tga", ["-J", "-j", "0"]), one)
        with open(self.path("vextrel.ini"), "w") as f:
            f.write("threads -2\n")
        r = run(["-o", "x.tga"], self.dir)
        self.assertEqual(r.returncode, 1)
        self.assertIn("Bad initialization value for 'threads', at line 1", r.stderr)


if __name__ == "__main__":
    unittest.main()

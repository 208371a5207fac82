"""Run control through the vextrel binary: stops by signals with their
statuses and the resume line, numbers of the options and vextrel.ini
checked at full width, --help and --version, the progress line on a
terminal, frame ranges and row slices joined into the whole picture."""

import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import time
import unittest

from render_runs import HEADER, SCENE, SOURCE, VEXTREL, InTempDir, run

JOIN = os.path.join(SOURCE, "scripts", "join_slices.py")
MODES = {"plain": [], "filter": ["-a"], "jitter": ["-J", "-s", "3"],
         "adaptive": ["-A", "-s", "3", "-T", "0.1"]}
# A picture that takes long enough to be stopped, or to show progress.
SLOW = ["-x", "480", "-y", "384", "-J", "-s", "16", "-u", "-p", "24", "-B"]
ROW = 480 * 3

ANIMATION = """total_frames 3
outfile "f"
viewpoint { from <0, 0, -5> at <0, 0, 0> up <0, 1, 0> angle 40 resolution 12, 10 }
light <-10, 10, -10>
object { sphere <frame * 0.3 - 0.5, 0, 0>, 1 texture { surface { color red diffuse 0.7 } } }
object { box <-3, -1.2, -1>, <3, -1, 3>
  texture { checker texture { surface { color white } }, texture { surface { color blue } } } }
"""


class Signals(InTempDir):
    def stop_with(self, sig, extra=()):
        """Starts a slow render, sends sig once rows are written; returns the
        finished process's status and error output."""
        path = self.path("stop.tga")
        p = subprocess.Popen([VEXTREL, SCENE, "-o", "stop.tga", "-j", "2"] + SLOW + list(extra),
                             cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
        deadline = time.time() + 30
        while time.time() < deadline and p.poll() is None:
            if os.path.exists(path) and os.path.getsize(path) > HEADER + 3 * ROW:
                break
            time.sleep(0.002)
        self.assertIsNone(p.poll(), "the picture was finished before the signal")
        p.send_signal(sig)
        _, err = p.communicate(timeout=60)
        return p.returncode, err

    def test_each_signal_stops_resumably_with_its_status_and_one_line(self):
        whole = self.whole("whole.tga", SLOW + ["-j", "4"])
        for sig, status, name in ((signal.SIGTERM, 143, "SIGTERM"), (signal.SIGHUP, 129, "SIGHUP"),
                                  (signal.SIGINT, 0, "SIGINT")):
            with self.subTest(signal=name):
                if os.path.exists(self.path("stop.tga")):
                    os.remove(self.path("stop.tga"))
                code, err = self.stop_with(sig)
                self.assertEqual(code, status, err)
                lines = err.splitlines()
                self.assertEqual(len(lines), 1, err)
                self.assertIn("stopped by " + name, lines[0])
                self.assertIn("'stop.tga'", lines[0])
                self.assertIn("-R", lines[0])
                stopped = self.read("stop.tga")
                self.assertLess(len(stopped), len(whole))
                self.assertEqual(stopped, whole[:len(stopped)])
                r = run(["-o", "stop.tga", "-R"] + SLOW, self.dir)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.read("stop.tga"), whole)

    def test_a_stopped_frame_of_an_animation_names_its_frame(self):
        self.write("anim.vx", ("total_frames 2\noutfile \"a\"\n"
                               "viewpoint { resolution 480, 384 }\n"
                               "light <0, 10, -10>\nobject { sphere <0, 0, 0>, 0.5 }\n").encode())
        p = subprocess.Popen([VEXTREL, "anim.vx", "-J", "-s", "16", "-B", "-u", "-F", "1"],
                             cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
        path = self.path("a001.tga")
        deadline = time.time() + 30
        while time.time() < deadline and p.poll() is None:
            if os.path.exists(path) and os.path.getsize(path) > HEADER + 3 * 480 * 2:
                break
            time.sleep(0.002)
        self.assertIsNone(p.poll())
        p.send_signal(signal.SIGTERM)
        _, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 143)
        self.assertIn("'a001.tga'", err)
        self.assertIn("-R -F 1", err)
        self.assertFalse(os.path.exists(self.path("a002.tga")))
        # The command the line gives completes the run with the whole run's frames.
        args = ["-J", "-s", "16", "-B", "-u"]
        r = subprocess.run([VEXTREL, "anim.vx"] + args + ["-F", "1", "-R"], cwd=self.dir,
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        os.makedirs(self.path("whole"))
        r = subprocess.run([VEXTREL, "../anim.vx"] + args, cwd=self.path("whole"),
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        for name in ("a001.tga", "a002.tga"):
            self.assertEqual(self.read(name), self.read(os.path.join("whole", name)), name)


class Numbers(InTempDir):
    def run_with_ini(self, text, *args):
        self.write("vextrel.ini", text.encode("latin-1"))
        return run(["-o", "n.tga", "-x", "4", "-y", "3"] + list(args), self.dir)

    def test_initialization_numbers_beyond_their_fields_are_refused(self):
        for line in ("max_lights 65537", "max_level -65535", "max_slab_count 65536",
                     "max_queue_size 65537", "max_samples 65537", "max_prims 4294967297",
                     "pixel_size 65552", "shade_flags 257", "max_lights 99999999999999999999999"):
            with self.subTest(line=line):
                r = self.run_with_ini(line + "\n")
                self.assertEqual(r.returncode, 1, r.stderr)
                key = line.split()[0]
                self.assertIn(f"Bad initialization value for '{key}', at line 1", r.stderr)

    def test_a_deep_trace_level_is_clamped_at_full_width(self):
        for value in ("64", "65536", "4294967297"):
            with self.subTest(value=value):
                r = self.run_with_ini(f"max_level {value}\n")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("Maxlevel must be less than 64", r.stderr)

    def test_unknown_key_shows_unprintable_bytes_escaped(self):
        r = self.run_with_ini("k\x01\xff\x1b\\ 3\n")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "Unknown key: k\\x01\\xff\\x1b\\x5c in vextrel.ini\n")

    def test_option_numbers_beyond_their_fields(self):
        cases = [
            (["-x", "70000"], 1, "Image width must be at most 32767: 70000\n"),
            (["-y", "-70000"], 1, "Image height must be at most 32767: -70000\n"),
            (["-M", "4294967297"], 1, "At most 4294967295 primitives: 4294967297\n"),
            (["-b", "4294967297"], 1, "Flush count must be 0 to 2147483647 pixels: 4294967297\n"),
            (["-q", "287"], 1, "Too many bits set in shade flag\n"),
            (["-q", "-300"], 1, "Shade flag must be > 0\n"),
            (["-F", "70000"], 1, "Frame number of -F must be 0 to 32767: 70000\n"),
            (["-L", "-1"], 1, "Frame number of -L must be 0 to 32767: -1\n"),
            (["-s", "65540"], 0, "Samples must be at most 32767, reset to it\n"),
            (["-s", "-65535"], 0, "Samples must be > 0, reset to 4\n"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                r = run(["-o", "n.tga", "-x", "4", "-y", "3"] + args, self.dir)
                self.assertEqual(r.returncode, status, r.stderr)
                self.assertEqual(r.stderr, message)

    def test_start_rows_beyond_sixteen_bits_do_not_wrap(self):
        whole = self.whole("w.tga", ["-x", "40", "-y", "32", "-u", "-p", "24"])
        for row, pixels in (("70000", b""), ("-65535", whole[HEADER:])):
            with self.subTest(row=row):
                r = run(["-o", "z.tga", "-x", "40", "-y", "32", "-u", "-p", "24", "-z", row],
                        self.dir)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.read("z.tga")[HEADER:], pixels)


class HelpAndVersion(InTempDir):
    def test_help_lists_every_option_with_status_0(self):
        with open(os.path.join(SOURCE, "src", "driver", "options.h")) as f:
            from_header = f.read()
        letters = from_header.split('kOptionString = "')[1].split('"')[0].replace(":", "")
        for word in ("--help", "-h"):
            with self.subTest(word=word):
                r = subprocess.run([VEXTREL, word], capture_output=True, text=True, cwd=self.dir)
                self.assertEqual(r.returncode, 0)
                self.assertEqual(r.stderr, "")
                lines = r.stdout.splitlines()
                self.assertEqual(lines[0], "Vextrel version 1.4")
                self.assertTrue(lines[1].startswith("Usage: vextrel scene-file"))
                for letter in letters:
                    self.assertEqual(sum(line.startswith("  -" + letter + " ") for line in lines),
                                     1, letter)

    def test_version(self):
        r = subprocess.run([VEXTREL, "--version"], capture_output=True, text=True, cwd=self.dir)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, "Vextrel version 1.4\n", ""))

    def test_other_first_words_are_scene_files(self):
        for word in ("--helpx", "-help", "--Version"):
            with self.subTest(word=word):
                r = subprocess.run([VEXTREL, word], capture_output=True, text=True, cwd=self.dir)
                self.assertEqual(r.returncode, 255)
                self.assertEqual(r.stderr, f"vextrel: cannot open {word}\n")


def run_on_terminal(args, cwd):
    """Runs vextrel with its error output on a pseudo-terminal; returns the
    status, what the terminal received and the seconds the run took."""
    master, slave = pty.openpty()
    start = time.time()
    p = subprocess.Popen([VEXTREL, SCENE] + args, cwd=cwd, stdout=subprocess.DEVNULL,
                         stderr=slave, stdin=subprocess.DEVNULL)
    os.close(slave)
    received = b""
    while True:
        ready, _, _ = select.select([master], [], [], 60)
        if not ready:
            break
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal is closed once the process ends
            break
        if not chunk:
            break
        received += chunk
    p.wait(timeout=60)
    os.close(master)
    return p.returncode, received.decode(), time.time() - start


class Progress(InTempDir):
    ARGS = ["-o", "p.tga", "-x", "480", "-y", "384", "-J", "-s", "16"]

    def test_line_on_a_terminal_redraws_and_is_cleared(self):
        for extra in (["-j", "1"], ["-j", "3"], ["-t", "1", "-A", "-T", "0", "-s", "16", "-j", "2"]):
            with self.subTest(extra=extra):
                status, text, seconds = run_on_terminal(self.ARGS + extra, self.dir)
                self.assertEqual(status, 0, text)
                draws = [d for d in text.split("\r") if "% done" in d]
                self.assertGreater(len(draws), 0, text)
                self.assertLessEqual(len(draws), 10 * seconds + 1)
                for d in draws:
                    self.assertRegex(d, r"^ *\d+\.\d% done, rows \d+/384, [0-9.]+[kM]? rays/s, "
                                        r"elapsed \d+:\d\d, left (\d+:\d\d|\?)\x1b\[K$")
                self.assertTrue(text.endswith("\r\x1b[K"), repr(text[-40:]))

    def test_no_line_when_turned_off_or_with_row_status(self):
        self.write("off.ini", b"progress off\n")
        cases = {"-P": ["-P"], "-t 2": ["-t", "2"], "-t 3": ["-t", "3", "-x", "48", "-y", "8"]}
        for name, extra in cases.items():
            with self.subTest(case=name):
                status, text, _ = run_on_terminal(self.ARGS + extra, self.dir)
                self.assertEqual(status, 0)
                self.assertNotIn("% done", text)
        os.rename(self.path("off.ini"), self.path("vextrel.ini"))
        status, text, _ = run_on_terminal(self.ARGS, self.dir)
        self.assertEqual((status, text), (0, ""))

    def test_no_line_without_a_terminal(self):
        r = run(self.ARGS, self.dir)
        self.assertEqual((r.returncode, r.stderr), (0, ""))


class FramesAndSlices(InTempDir):
    def join(self, output, slices):
        return subprocess.run([sys.executable, JOIN, output] + slices, cwd=self.dir,
                              capture_output=True, text=True)

    def test_joined_slices_equal_the_whole_picture(self):
        for name, mode in MODES.items():
            for extra in (["-u"], [], ["-u", "-v"], ["-p", "16"]):
                with self.subTest(mode=name, extra=extra):
                    args = mode + ["-p", "24"] + extra
                    whole = self.whole("whole.tga", args + ["-u"])
                    parts = []
                    for k, (first, last, j) in enumerate(((0, 6, "1"), (7, 7, "2"),
                                                          (8, 22, "3"), (23, None, "4"))):
                        limits = ["-z", str(first)] + ([] if last is None else ["-Z", str(last)])
                        r = run(["-o", f"s{k}.tga", "-j", j] + args + limits, self.dir)
                        self.assertEqual(r.returncode, 0, r.stderr)
                        parts.append(f"s{k}.tga")
                    r = self.join("joined.tga", parts)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertEqual(self.read("joined.tga"), whole)

    def test_a_slice_ending_before_its_first_row_is_refused(self):
        r = run(["-o", "s.tga", "-z", "10", "-Z", "9"], self.dir)
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "The last row 9 of the slice is before its first row 10\n")
        self.assertFalse(os.path.exists(self.path("s.tga")))

    def test_join_refuses_slices_that_do_not_make_the_image(self):
        args = ["-u", "-p", "24"]
        for k, limits in enumerate((["-Z", "9"], ["-z", "10"], ["-z", "5"])):
            r = run(["-o", f"s{k}.tga"] + args + limits, self.dir)
            self.assertEqual(r.returncode, 0, r.stderr)
        self.whole("small.tga", ["-x", "8", "-y", "4"])
        for parts, message in ((["s0.tga"], "the slices hold 10 rows, the image has 32"),
                               (["s0.tga", "s1.tga", "s2.tga"],
                                "the slices hold 59 rows, the image has 32"),
                               (["s0.tga", "small.tga"], "not a slice of the same image")):
            with self.subTest(parts=parts):
                r = self.join("j.tga", parts)
                self.assertEqual(r.returncode, 1)
                self.assertIn(message, r.stderr)

    def frames(self, folder, args):
        os.makedirs(self.path(folder), exist_ok=True)
        r = subprocess.run([VEXTREL, "../anim.vx", "-u", "-p", "24"] + args,
                           cwd=self.path(folder), capture_output=True, text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        return {n: self.read(os.path.join(folder, n)) for n in os.listdir(self.path(folder))}

    def test_frames_rendered_alone_equal_the_whole_run(self):
        self.write("anim.vx", ANIMATION.encode())
        for name, mode in MODES.items():
            with self.subTest(mode=name):
                mode = mode + (["-T", "0.05"] if name == "adaptive" else [])
                whole = self.frames(name + "-whole", mode)
                self.assertEqual(sorted(whole), ["f000.tga", "f001.tga", "f002.tga", "f003.tga"])
                alone = self.frames(name + "-2", mode + ["-F", "2", "-L", "2"])
                self.assertEqual(alone, {"f002.tga": whole["f002.tga"]})
                tail = self.frames(name + "-tail", mode + ["-F", "1"])
                self.assertEqual(tail, {k: v for k, v in whole.items() if k != "f000.tga"})
                head = self.frames(name + "-head", mode + ["-L", "0"])
                self.assertEqual(head, {"f000.tga": whole["f000.tga"]})
        # No scratch file is left behind.
        self.assertEqual([n for n in os.listdir(self.dir) if n.startswith("vextrel-frame")], [])

    def test_adaptive_frame_alone_on_any_thread_count_equals_the_whole_run(self):
        # The earlier frames' draws are counted from their corner samples on
        # the run's threads; the count must not depend on how many.
        self.write("anim.vx", ANIMATION.encode())
        mode = ["-A", "-s", "5", "-T", "0.02"]
        whole = self.frames("whole", mode + ["-j", "1"])
        for threads in ("1", "3", "8"):
            with self.subTest(threads=threads):
                alone = self.frames("alone" + threads, mode + ["-F", "3", "-j", threads])
                self.assertEqual(alone, {"f003.tga": whole["f003.tga"]})

    def test_frame_options_on_a_still_scene_are_ignored_with_a_warning(self):
        r = run(["-o", "still.tga", "-x", "4", "-y", "3", "-F", "2", "-L", "5"], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "The scene is not an animation: -F and -L are ignored\n")
        self.assertEqual(sorted(os.listdir(self.dir)), ["still.tga"])

    def test_frame_ranges_are_held_to_the_scene_frames(self):
        self.write("anim.vx", ANIMATION.encode())
        whole = self.frames("whole", [])
        cases = [
            # (range options, warning, frames written)
            (["-F", "2", "-L", "9"], "Frames 2 to 9 reach outside the scene's frames 0 to 3: "
                                     "rendering 2 to 3\n", ["f002.tga", "f003.tga"]),
            (["-F", "4", "-L", "7"], "Frames 4 to 7 lie outside the scene's frames 0 to 3: "
                                     "nothing to render\n", []),
            (["-F", "1", "-L", "3"], "", ["f001.tga", "f003.tga", "f002.tga"]),
        ]
        for k, (args, warning, names) in enumerate(cases):
            with self.subTest(args=args):
                os.makedirs(self.path(f"r{k}"))
                r = subprocess.run([VEXTREL, "../anim.vx", "-u", "-p", "24"] + args,
                                   cwd=self.path(f"r{k}"), capture_output=True, text=True,
                                   timeout=120)
                self.assertEqual((r.returncode, r.stderr), (0, warning))
                got = sorted(os.listdir(self.path(f"r{k}")))
                self.assertEqual(got, sorted(names))
                for n in got:
                    self.assertEqual(self.read(os.path.join(f"r{k}", n)), whole[n], n)
        # A scene that starts later: a range from 0 starts at its first frame.
        self.write("late.vx", ANIMATION.replace("total_frames 3", "total_frames 3 start_frame 2")
                   .encode())
        r = run(["-F", "0", "-L", "2", "-u", "-p", "24"], self.dir, scene="late.vx")
        self.assertEqual((r.returncode, r.stderr),
                         (0, "Frames 0 to 2 reach outside the scene's frames 2 to 3: "
                             "rendering 2 to 2\n"))
        self.assertEqual(self.read("f002.tga"), whole["f002.tga"])
        self.assertFalse(os.path.exists(self.path("f000.tga")))

    def test_a_first_frame_after_the_last_is_refused(self):
        self.write("anim.vx", ANIMATION.encode())
        r = run(["-F", "3", "-L", "1"], self.dir, scene="anim.vx")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "The first frame 3 is after the last frame 1\n")


@unittest.skipUnless(shutil.which("parallel"), "GNU parallel is not installed")
class RenderFarmRecipe(InTempDir):
    """The GNU parallel commands of docs/render-farm.md, as written there."""

    def recipe(self, name):
        with open(os.path.join(SOURCE, "docs", "render-farm.md")) as f:
            text = f.read()
        marker = f"<!-- recipe: {name} -->\n```sh\n"
        self.assertIn(marker, text)
        return text.split(marker)[1].split("```")[0]

    def run_recipe(self, name, env):
        r = subprocess.run(["bash", "-euo", "pipefail", "-c", self.recipe(name)], cwd=self.dir,
                           capture_output=True, text=True, timeout=300,
                           env=dict(os.environ, PATH=os.path.dirname(VEXTREL) + os.pathsep +
                                    os.environ["PATH"], **env))
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_frames_across_cores(self):
        self.write("anim.vx", ANIMATION.encode())
        os.makedirs(self.path("whole"))
        r = subprocess.run([VEXTREL, "../anim.vx", "-J", "-s", "3"], cwd=self.path("whole"),
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.run_recipe("frames", {"SCENE": "anim.vx", "FIRST": "0", "LAST": "3",
                                   "OPTIONS": "-J -s 3"})
        for n in ("f000.tga", "f001.tga", "f002.tga", "f003.tga"):
            self.assertEqual(self.read(n), self.read(os.path.join("whole", n)), n)

    def test_slices_across_cores(self):
        shutil.copy(SCENE, self.path("scene.vx"))
        whole = self.whole("whole.tga", ["-A", "-s", "3", "-u"])
        self.run_recipe("slices", {"SCENE": "scene.vx", "HEIGHT": "32", "ROWS": "5",
                                   "OUTPUT": "joined.tga", "OPTIONS": "-A -s 3",
                                   "JOIN": JOIN})
        self.assertEqual(self.read("joined.tga"), whole)


if __name__ == "__main__":
    unittest.main()

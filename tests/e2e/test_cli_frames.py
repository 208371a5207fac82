"""Start-up and the frame loop through the vextrel binary on small scenes:
image sizes and names, the status header and statistics, the renderer and
display settings, parse errors, and the console break."""

import os
import pty
import shutil
import signal
import struct
import subprocess
import tempfile
import termios
import unittest

VEXTREL = os.environ.get("VEXTREL", "vextrel")
SOURCE = os.environ.get("VEXTREL_SOURCE_DIR",
                        os.path.join(os.path.dirname(__file__), "..", ".."))
DATA = os.path.join(SOURCE, "tests", "data", "driver")


def targa_header(path):
    """Image type, width, height, bits per pixel and descriptor of a Targa file."""
    with open(path, "rb") as f:
        head = f.read(18)
    kind = head[2]
    width, height = struct.unpack("<HH", head[12:16])
    return kind, width, height, head[16], head[17]


class FramesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        for name in os.listdir(DATA):
            shutil.copy(os.path.join(DATA, name), self.dir)

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, text):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_vextrel(self, *args, env=None):
        proc = subprocess.run([VEXTREL] + list(args), cwd=self.dir, capture_output=True,
                              text=True, timeout=120, stdin=subprocess.DEVNULL, env=env)
        return proc.returncode, proc.stdout, proc.stderr

    def test_single_frame_writes_the_output_name(self):
        status, out, err = self.run_vextrel("tiny.vx", "-o", "pic.tga")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, "Vextrel version 1.4\n")
        kind, w, h, bits, _ = targa_header(self.path("pic.tga"))
        self.assertEqual((w, h, bits), (4, 4, 16))
        self.assertFalse(os.path.exists(self.path("out.tga")))

    def test_default_output_name(self):
        status, _, _ = self.run_vextrel("tiny.vx")
        self.assertEqual(status, 0)
        self.assertTrue(os.path.exists(self.path("out.tga")))

    def test_both_resolution_options_override_the_scene(self):
        self.assertEqual(self.run_vextrel("tiny.vx", "-x", "6", "-y", "5")[0], 0)
        self.assertEqual(targa_header(self.path("out.tga"))[1:3], (6, 5))
        # One of the two alone leaves the scene's resolution in force.
        self.assertEqual(self.run_vextrel("tiny.vx", "-x", "6")[0], 0)
        self.assertEqual(targa_header(self.path("out.tga"))[1:3], (4, 4))

    def test_pixel_options_reach_the_image(self):
        self.assertEqual(self.run_vextrel("tiny.vx", "-p", "24", "-u", "-v")[0], 0)
        kind, _, _, bits, descriptor = targa_header(self.path("out.tga"))
        self.assertEqual((kind, bits, descriptor & 0x20), (2, 24, 0))
        self.assertEqual(self.run_vextrel("tiny.vx", "-p", "32")[0], 0)
        kind, _, _, bits, descriptor = targa_header(self.path("out.tga"))
        self.assertEqual((kind, bits, descriptor & 0x20), (10, 32, 0x20))

    def test_animation_renders_every_frame_and_ignores_o(self):
        status, out, err = self.run_vextrel("anim.vx", "-o", "ignored.tga")
        self.assertEqual((status, err), (0, ""))
        files = sorted(f for f in os.listdir(self.dir) if f.endswith(".tga"))
        self.assertEqual(files, ["anim000.tga", "anim001.tga", "anim002.tga", "anim003.tga"])

    def test_loop_ends_after_the_highest_frame_number(self):
        status, _, err = self.run_vextrel("last_frame.vx")
        self.assertEqual((status, err), (0, ""))
        files = sorted(f for f in os.listdir(self.dir) if f.endswith(".tga"))
        self.assertEqual(files, ["w32766.tga", "w32767.tga"])

    def test_header_for_first_and_last_frame_statistics_for_every_frame(self):
        status, out, err = self.run_vextrel("anim.vx", "-t", "1")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.count("Inputfile  = "), 2)
        self.assertIn('Inputfile  = "anim.vx", Outputfile = "anim000.tga"\n', out)
        self.assertIn('Inputfile  = "anim.vx", Outputfile = "anim003.tga"\n', out)
        self.assertIn("Frame 0 (in [0, 3], out of 3 total frames)\n", out)
        self.assertIn("Frame 3 (in [0, 3], out of 3 total frames)\n", out)
        self.assertEqual(out.count("preprocess time            "), 4)
        self.assertEqual(out.count("Remaining memory "), 4)
        self.assertIn("Primitives = 1, Lights = 1, Slabs = 0\n", out)
        self.assertIn("Resolution = 2x2, Aspect ratio = 1, Shade Flags = 1f\n", out)
        self.assertIn("number of eye rays cast:   4       \n", out)

    def test_slab_directions_build_the_hierarchy_and_report_the_queue(self):
        status, out, err = self.run_vextrel("slabs.vx", "-t", "1")
        self.assertEqual((status, err), (0, ""))
        self.assertIn("Primitives = 3, Lights = 1, Slabs = 2\n", out)
        for label in ("number of queue inserts:   ", "number of queue resets:    ",
                      "avg number of queues/ray:  ", "max queue size:            ",
                      "number of bound checks:    ", "number of bound queued:    "):
            self.assertIn(label, out)
        # Without slab directions there are no queue lines.
        status, out, _ = self.run_vextrel("tiny.vx", "-t", "1")
        self.assertNotIn("queue", out)

    def test_jittered_counter_runs_over_the_whole_animation(self):
        # Adaptive refinement counts jittered pixels; that counter is not cleared between
        # frames, unlike the eye-ray counter.
        status, out, _ = self.run_vextrel("anim.vx", "-A", "-T", "0", "-t", "1")
        self.assertEqual(status, 0)
        eye = [int(line.split()[-1]) for line in out.splitlines()
               if line.startswith("number of eye rays cast:")]
        jittered = [int(line.split()[-1]) for line in out.splitlines()
                    if line.startswith("number of jittered rays:")]
        self.assertEqual(len(eye), 4)
        self.assertEqual(len(set(eye)), 1)
        self.assertEqual(len(jittered), 4)
        self.assertGreater(jittered[0], 0)
        self.assertEqual(jittered, sorted(set(jittered)))

    def test_status_header_of_a_single_frame(self):
        status, out, _ = self.run_vextrel("tiny.vx", "-t", "1", "-q", "7", "-B")
        self.assertEqual(status, 0)
        lines = out.splitlines()
        self.assertEqual(lines[1], 'Inputfile  = "tiny.vx", Outputfile = "out.tga", '
                                   'Flush every 4 pixels')
        self.assertEqual(lines[2], "Primitives = 1, Lights = 1, Slabs = 0")
        self.assertEqual(lines[3], "Resolution = 4x4, Aspect ratio = 1, Shade Flags = 7")
        self.assertTrue(lines[4].startswith("Free memory "))
        self.assertGreater(int(lines[4].split()[2]), 0)
        self.assertNotIn("Frame ", out)

    def test_initialization_file_settings_reach_the_run(self):
        self.write("vextrel.ini", "status totals\npixel_size 24\npixel_encoding none\n"
                                  "shade_flags 3\n")
        status, out, _ = self.run_vextrel("tiny.vx")
        self.assertEqual(status, 0)
        self.assertIn("Shade Flags = 3\n", out)
        kind, _, _, bits, _ = targa_header(self.path("out.tga"))
        self.assertEqual((kind, bits), (2, 24))
        # The command line overrides the file.
        status, out, _ = self.run_vextrel("tiny.vx", "-t", "0", "-q", "5")
        self.assertEqual((status, out), (0, "Vextrel version 1.4\n"))

    def test_table_sizes_from_the_initialization_file(self):
        self.write("vextrel.ini", "max_prims 1\nstatus totals\n")
        status, out, err = self.run_vextrel("two_lights.vx")
        self.assertEqual(status, 0)
        # The second object is discarded but still counted in the header.
        self.assertIn("Discarding object: 1\n", err)
        self.assertIn("Primitives = 2, Lights = 2, Slabs = 0\n", out)
        self.write("vextrel.ini", "maxlights 1\n")
        status, out, err = self.run_vextrel("two_lights.vx")
        self.assertEqual(status, 1)
        self.assertIn("Too many lights: ", err)

    def test_scan_conversion_is_set_up_after_the_first_parse(self):
        status, out, err = self.run_vextrel("tiny.vx", "-S", "-t", "2")
        self.assertEqual(status, 0, err)
        self.assertTrue(out.startswith("Vextrel version 1.4\nInitializing Z-buffer, S-buffer\n"))
        self.assertTrue(os.path.exists(self.path("out.tga")))
        with open(self.path("out.tga"), "rb") as f:
            by_option = f.read()
        os.remove(self.path("out.tga"))
        # The initialization key selects the same renderer.
        self.write("vextrel.ini", "renderer scan_convert\n")
        status, out, err = self.run_vextrel("tiny.vx")
        self.assertEqual((status, out, err), (0, "Vextrel version 1.4\n", ""))
        with open(self.path("out.tga"), "rb") as f:
            self.assertEqual(f.read(), by_option)

    def test_preview_without_a_display_warns_once_and_every_frame_is_rendered(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        status, out, err = self.run_vextrel("anim.vx", "-V", "2", "-W", env=env)
        self.assertEqual(status, 0)
        self.assertEqual(err.count("rendering without it"), 1, err)
        self.assertEqual(len([f for f in os.listdir(self.dir) if f.startswith("anim0")]), 4)

    def test_parse_error_report(self):
        status, out, err = self.run_vextrel("syntax.vx")
        self.assertEqual(status, 255)
        self.assertEqual(err, "vextrel: error at line 4 of file syntax.vx\nvextrel: Syntax error\n"
                              "vextrel: near '1'\n")

    def test_unreadable_scene_file(self):
        os.mkdir(self.path("adir.vx"))
        status, _, err = self.run_vextrel("adir.vx")
        self.assertEqual((status, err), (255, "vextrel: cannot open adir.vx\n"))

    def test_break_stops_the_image_and_the_loop(self):
        # The break comes once the first frame's header is out.
        proc = subprocess.Popen([VEXTREL, "big.vx", "-t", "1"], cwd=self.dir,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        seen = b""
        while b"Free memory" not in seen:
            chunk = proc.stdout.read1(4096)
            if not chunk:
                break
            seen += chunk
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=120)
        out = seen + out
        self.assertEqual(proc.returncode, 0, err)
        # The statistics of the stopped frame are printed, and no later frame is started.
        files = [f for f in os.listdir(self.dir) if f.startswith("big") and f.endswith(".tga")]
        self.assertLess(len(files), 5)
        self.assertEqual(out.count(b"preprocess time"), len(files))

    def test_abort_on_key_without_a_terminal_never_stops(self):
        status, _, err = self.run_vextrel("anim.vx", "-Q")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(len([f for f in os.listdir(self.dir) if f.startswith("anim0")]), 4)

    def test_abort_on_key_at_a_terminal(self):
        master, slave = pty.openpty()
        try:
            before = termios.tcgetattr(slave)
            proc = subprocess.Popen([VEXTREL, "big.vx", "-Q", "-t", "1"], cwd=self.dir,
                                    stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            seen = b""
            while b"Free memory" not in seen:
                chunk = proc.stdout.read1(4096)
                if not chunk:
                    break
                seen += chunk
            os.write(master, b"q")
            out, err = proc.communicate(timeout=120)
            self.assertEqual(proc.returncode, 0, err)
            files = [f for f in os.listdir(self.dir) if f.startswith("big") and f.endswith(".tga")]
            self.assertLess(len(files), 5)
            self.assertEqual((seen + out).count(b"preprocess time"), len(files))
            # The line a Ctrl-C prints names the stopped frame and how to finish it.
            last = max(files)
            frame = int(last[3:6])
            self.assertEqual(err.decode().splitlines()[-1],
                             f"vextrel: render stopped by a key; '{last}' keeps every finished "
                             f"pixel: run the same command with -R -F {frame} to finish it")
            # The terminal has its own mode back.
            self.assertEqual(termios.tcgetattr(slave), before)
        finally:
            os.close(master)
            os.close(slave)


if __name__ == "__main__":
    unittest.main()

"""The screen preview window (-V) under a virtual X server: its picture
(palette colours at the scaled positions), the key wait of -W, the stop of
-Q by a key in the window or by closing it (then -R completes the file),
and that the image is the same with and without a preview or a display.

The X server (Xvfb) is started for this module and stopped by its pid;
without Xvfb, xdotool or ImageMagick's import the window tests are skipped.
"""

import os
import pty
import select
import shutil
import subprocess
import sys
import termios
import time
import unittest

from PIL import Image

sys.path.insert(0, os.path.dirname(__file__))
import render_runs  # noqa: E402

VEXTREL = render_runs.VEXTREL
SOURCE = render_runs.SOURCE
TOOLS = ("Xvfb", "xdotool", "import")

SCENE = """\
viewpoint { from <0, 0, -10> at <0, 0, 0> up <0, 1, 0> angle 20 }
background <0.2, 0.45, 0.9>
light <-10, 10, -10>
object { sphere <-2.5, 0.5, 0>, 1.2 texture { surface { color <1, 0.1, 0.1> ambient 1 diffuse 0 } } }
object { sphere <0, -0.6, 0>, 1 texture { surface { color <0.2, 0.9, 0.3> ambient 1 diffuse 0 } } }
object { sphere <2.6, 0.4, 0>, 1.1 texture { surface { color <0.95, 0.9, 0.2> ambient 0.3 diffuse 0.7 } } }
"""


def palette_rgb(index):
    """The shown colour of a palette index: DAC levels (r*8, g*8, b*16) of 63 in 8 bits."""
    r, g, b = index >> 5, (index >> 2) & 7, index & 3
    return tuple(round(v * 255 / 63) for v in (r * 8, g * 8, b * 16))


def palette_index(rgb):
    r, g, b = rgb
    return (r >> 5) * 32 + (g >> 5) * 4 + (b >> 6)


def expected_screen(picture, screen_size):
    """The preview screen of a picture drawn top row first: each pixel at its
    scaled position (shrunk to fit, never enlarged), the last one drawn at a
    position staying; black elsewhere."""
    sw, sh = screen_size
    w, h = picture.size
    scale = min(sw / w if w > sw else 1.0, sh / h if h > sh else 1.0)
    screen = Image.new("RGB", (sw, sh), (0, 0, 0))
    src = picture.load()
    dst = screen.load()
    for y in range(h):
        Y = min(int(scale * y), sh - 1)
        for x in range(w):
            X = min(int(scale * x), sw - 1)
            dst[X, Y] = palette_rgb(palette_index(src[x, y]))
    return screen


class XServer:
    """One Xvfb for the module; it picks a free display number itself."""

    def __init__(self):
        self.proc = None
        self.display = None

    def start(self):
        read, write = os.pipe()
        try:
            self.proc = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                 "-noreset", "-r"], pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            os.close(write)
            write = None
            text = b""
            deadline = time.time() + 20
            while not text.endswith(b"\n") and time.time() < deadline:
                ready, _, _ = select.select([read], [], [], 0.2)
                if ready:
                    chunk = os.read(read, 64)
                    if not chunk:
                        break
                    text += chunk
            if not text.strip():
                raise RuntimeError("Xvfb did not report its display")
            self.display = ":" + text.decode().strip()
        finally:
            os.close(read)
            if write is not None:
                os.close(write)

    def stop(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def without_display():
    return {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}


class NoDisplayTest(render_runs.InTempDir):
    """No display named: one warning, the image of a run without -V."""

    def run_scene(self, *args, env=None):
        return subprocess.run([VEXTREL, "scene.vx", "-x", "160", "-y", "100", "-p", "24", *args],
                              cwd=self.dir, capture_output=True, text=True, timeout=120,
                              stdin=subprocess.DEVNULL, env=env)

    def test_one_warning_and_the_same_image(self):
        with open(self.path("scene.vx"), "w") as f:
            f.write(SCENE)
        plain = self.run_scene("-o", "plain.tga")
        self.assertEqual((plain.returncode, plain.stderr), (0, ""))
        for mode in ("1", "2"):
            with self.subTest(mode=mode):
                r = self.run_scene("-o", "shown.tga", "-V", mode, "-W", "-Q", env=without_display())
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stderr, "The screen preview cannot open a display (neither DISPLAY "
                                           "nor WAYLAND_DISPLAY is set); rendering without it\n")
                self.assertEqual(self.read("shown.tga"), self.read("plain.tga"))

    def test_a_mode_without_a_screen_warns_once_per_run(self):
        with open(self.path("scene.vx"), "w") as f:
            f.write("total_frames 2\noutfile \"f\"\n" + SCENE)
        r = self.run_scene("-V", "5")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr,
                         "The screen preview has no mode 5 (1 VGA, 2 Super VGA); rendering without it\n")
        self.assertEqual(sorted(f for f in os.listdir(self.dir) if f.endswith(".tga")),
                         ["f000.tga", "f001.tga", "f002.tga"])


@unittest.skipUnless(all(shutil.which(t) for t in TOOLS),
                     "needs Xvfb, xdotool and ImageMagick's import")
class WindowCase(render_runs.InTempDir):
    """The X server of a test class, the binary run on it, its window."""
    server = None

    @classmethod
    def setUpClass(cls):
        cls.server = XServer()
        cls.addClassCleanup(cls.server.stop)
        cls.server.start()
        cls.env = dict(without_display(), DISPLAY=cls.server.display)

    def setUp(self):
        super().setUp()
        self.procs = []
        with open(self.path("scene.vx"), "w") as f:
            f.write(SCENE)

    def tearDown(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait()
        super().tearDown()

    # The binary, a window of it, its picture and the keys sent to it.

    def start(self, *args, scene="scene.vx", stdin=subprocess.DEVNULL):
        p = subprocess.Popen([VEXTREL, scene, *args], cwd=self.dir, env=self.env,
                             stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
        self.procs.append(p)
        return p

    def tool(self, *args, check=True):
        return subprocess.run(list(args), env=self.env, capture_output=True, timeout=30, check=check)

    def window_of(self, proc, timeout=20):
        """The id of the process's window, polled for until it appears."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            r = self.tool("xdotool", "search", "--pid", str(proc.pid), check=False)
            ids = r.stdout.split()
            if ids:
                return ids[0].decode()
            if proc.poll() is not None:
                self.fail("the run ended without a window: " + proc.stderr.read())
            time.sleep(0.05)
        self.fail("no preview window appeared")

    def screenshot(self, window):
        r = self.tool("import", "-window", window, "png:" + self.path("shot.png"))
        self.assertEqual(r.returncode, 0)
        with Image.open(self.path("shot.png")) as im:
            return im.convert("RGB")

    @staticmethod
    def first_difference(shot, expected):
        a, b = shot.load(), expected.load()
        for y in range(shot.size[1]):
            for x in range(shot.size[0]):
                if a[x, y] != b[x, y]:
                    return f"at {(x, y)} {a[x, y]} where {b[x, y]} was expected"
        return "none"

    def key(self, window, key="space"):
        # The key's release may find the window gone already, and xdotool
        # then leaves the key pressed: it is released without a window.
        self.tool("xdotool", "key", "--window", window, key, check=False)
        self.tool("xdotool", "keyup", key, check=False)

    def finish(self, proc, timeout=30):
        out, err = proc.communicate(timeout=timeout)
        self.assertEqual(proc.returncode, 0, err)
        return out, err

    def wait_for_size(self, name, size, proc, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(self.path(name)) and os.path.getsize(self.path(name)) >= size:
                return
            self.assertIsNone(proc.poll(), "the run ended early")
            time.sleep(0.02)
        self.fail(f"{name} did not reach {size} bytes")

    def render_plain(self, name, *args):
        r = subprocess.run([VEXTREL, "scene.vx", "-o", name, *args], cwd=self.dir, env=self.env,
                           capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0, r.stderr)
        return self.read(name)

    def shown_screen(self, args, screen_size, wait_for_match=True):
        """Renders with -W, waits for the whole picture in the window, and
        returns the window's picture reduced to one pixel per screen pixel,
        the picture rendered, and the process (still waiting for its key)."""
        if os.path.exists(self.path("shown.tga")):
            os.remove(self.path("shown.tga"))
        proc = self.start("-o", "shown.tga", "-p", "24", "-u", "-W", *args)
        window = self.window_of(proc)
        w, h = (int(args[args.index(o) + 1]) for o in ("-x", "-y"))
        self.wait_for_size("shown.tga", render_runs.HEADER + 3 * w * h, proc)
        with Image.open(self.path("shown.tga")) as im:
            picture = im.convert("RGB")
        expected = expected_screen(picture, screen_size)
        deadline = time.time() + (15 if wait_for_match else 0)
        while True:
            shot = self.screenshot(window)
            factor = shot.size[0] // screen_size[0]
            self.assertGreaterEqual(factor, 1)
            self.assertEqual(shot.size, (screen_size[0] * factor, screen_size[1] * factor))
            # Every screen pixel is one block of its colour.
            blocks = expected.resize(shot.size, Image.NEAREST)
            if shot.tobytes() == blocks.tobytes() or time.time() > deadline:
                break
            time.sleep(0.1)
        self.assertIsNone(proc.poll(), "-W did not keep the window open")
        return shot, blocks, factor, proc, window


class WindowTest(WindowCase):

    def test_palette_colours_at_the_scaled_positions(self):
        cases = [
            # mode, screen, image: 160 x 100 unscaled in the corner, 640 x 480
            # scaled by 0.41667 on the 320 x 200 screen.
            ("1", (320, 200), (160, 100)),
            ("1", (320, 200), (640, 480)),
            ("2", (640, 480), (160, 100)),
            ("2", (640, 480), (640, 480)),
        ]
        for mode, screen, (w, h) in cases:
            with self.subTest(mode=mode, image=(w, h)):
                shot, blocks, factor, proc, window = self.shown_screen(
                    ["-V", mode, "-x", str(w), "-y", str(h)], screen)
                self.assertEqual(shot.tobytes(), blocks.tobytes(),
                                 f"window {shot.size} at {factor}: " + self.first_difference(shot, blocks))
                # A few positions by hand: the background in the corner, and
                # black beyond the image on the screen.
                background = palette_rgb(palette_index((int(0.2 * 256), int(0.45 * 256), int(0.9 * 256))))
                self.assertEqual(shot.getpixel((0, 0)), background)
                scale = min(1.0, screen[0] / w, screen[1] / h)
                last_x, last_y = int(scale * (w - 1)), int(scale * (h - 1))
                if last_x + 1 < screen[0]:
                    self.assertEqual(shot.getpixel(((last_x + 1) * factor, 0)), (0, 0, 0))
                if last_y + 1 < screen[1]:
                    self.assertEqual(shot.getpixel((0, (last_y + 1) * factor)), (0, 0, 0))
                self.key(window)
                self.finish(proc)

    def test_scan_conversion_plots_its_drawn_pixels(self):
        # -S shows each drawn pixel in its palette colour; the background is
        # not drawn, so the screen stays black there.
        proc = self.start("-o", "scan.tga", "-p", "24", "-u", "-W", "-S", "-V", "1",
                          "-x", "160", "-y", "100")
        window = self.window_of(proc)
        self.wait_for_size("scan.tga", render_runs.HEADER + 3 * 160 * 100, proc)
        with Image.open(self.path("scan.tga")) as im:
            expected = expected_screen(im.convert("RGB"), (320, 200))
        deadline = time.time() + 15
        while True:
            shot = self.screenshot(window)
            factor = shot.size[0] // 320
            screen = shot.resize((320, 200), Image.NEAREST)
            a, b = screen.load(), expected.load()
            drawn = [(x, y) for y in range(100) for x in range(160) if a[x, y] != (0, 0, 0)]
            wrong = [(x, y) for (x, y) in drawn if a[x, y] != b[x, y]]
            if (len(drawn) > 1000 and not wrong) or time.time() > deadline:
                break
            time.sleep(0.1)
        self.assertGreaterEqual(factor, 1)
        self.assertGreater(len(drawn), 1000, "the drawn pixels did not reach the window")
        self.assertEqual(wrong[:3], [])
        self.key(window)
        self.finish(proc)

    def test_wait_for_a_key_in_the_window_then_the_window_goes(self):
        _, _, _, proc, window = self.shown_screen(["-V", "1", "-x", "160", "-y", "100"], (320, 200))
        time.sleep(0.3)
        self.assertIsNone(proc.poll(), "-W did not wait for a key")
        self.key(window, "q")
        self.finish(proc)
        r = self.tool("xdotool", "search", "--pid", str(proc.pid), check=False)
        self.assertEqual(r.stdout.split(), [])

    def test_a_key_on_the_terminal_ends_the_wait_too(self):
        master, slave = pty.openpty()
        try:
            original = termios.tcgetattr(slave)
            proc = self.start("-o", "shown.tga", "-x", "160", "-y", "100", "-p", "24", "-u", "-V", "1",
                              "-W", stdin=slave)
            self.window_of(proc)
            self.wait_for_size("shown.tga", render_runs.HEADER + 3 * 160 * 100, proc)
            time.sleep(0.3)
            self.assertIsNone(proc.poll(), "-W did not wait for a key")
            os.write(master, b"x")
            self.finish(proc)
            # The terminal is left as it was found.
            self.assertEqual(termios.tcgetattr(slave), original)
        finally:
            os.close(master)
            os.close(slave)

    def test_without_wait_the_run_ends_and_the_image_is_the_same(self):
        plain = self.render_plain("plain.tga", "-x", "160", "-y", "100", "-p", "24")
        for threads in ("1", "3", "8"):
            with self.subTest(threads=threads):
                proc = self.start("-o", "shown.tga", "-x", "160", "-y", "100", "-p", "24", "-V", "2",
                                  "-j", threads)
                _, err = self.finish(proc)
                self.assertEqual(err, "")
                self.assertEqual(self.read("shown.tga"), plain)

    def test_the_preview_is_the_same_for_any_thread_count(self):
        # The jitter mode shows its pixels; the filter and adaptive modes
        # show their samples as they are traced. The window's picture does
        # not depend on the threads.
        for mode in ("-J", "-a", "-A"):
            pictures, files = [], []
            for threads in ("1", "3", "8"):
                with self.subTest(mode=mode, threads=threads):
                    shot, blocks, _, proc, window = self.shown_screen(
                        ["-V", "1", "-x", "96", "-y", "64", mode, "-j", threads], (320, 200),
                        wait_for_match=mode == "-J")
                    if mode == "-J":
                        self.assertEqual(shot.tobytes(), blocks.tobytes())
                    else:
                        # Until two pictures in a row agree.
                        previous = None
                        while shot.tobytes() != previous:
                            previous = shot.tobytes()
                            time.sleep(0.3)
                            shot = self.screenshot(window)
                    self.key(window)
                    self.finish(proc)
                    pictures.append(shot.tobytes())
                    files.append(self.read("shown.tga"))
            self.assertEqual(len(set(files)), 1, mode)
            self.assertEqual(len(set(pictures)), 1, mode)

    def test_an_animation_clears_the_screen_each_frame(self):
        # Frame 0 covers the whole screen; frame 1 is smaller: the screen
        # after it shows black outside frame 1's picture.
        with open(self.path("anim.vx"), "w") as f:
            f.write("total_frames 1\noutfile \"fr\"\n"
                    "viewpoint { resolution (frame == 0 ? 320 : 100), (frame == 0 ? 200 : 50) }\n"
                    + SCENE)
        proc = self.start("-p", "24", "-u", "-W", "-V", "1", scene="anim.vx")
        window = self.window_of(proc)
        self.wait_for_size("fr001.tga", render_runs.HEADER + 3 * 100 * 50, proc)
        deadline = time.time() + 15
        while True:
            shot = self.screenshot(window)
            factor = shot.size[0] // 320
            with Image.open(self.path("fr001.tga")) as im:
                expected = expected_screen(im.convert("RGB"), (320, 200)).resize(shot.size, Image.NEAREST)
            if shot.tobytes() == expected.tobytes() or time.time() > deadline:
                break
            time.sleep(0.1)
        self.assertEqual(shot.getpixel((150 * factor, 100 * factor)), (0, 0, 0))
        self.assertEqual(shot.tobytes(), expected.tobytes())
        self.key(window)
        self.finish(proc)


class StopTest(WindowCase):
    """-Q: a key in the window, or the window going, stops a long render with
    every finished pixel in the file; -R completes it to the uninterrupted
    render's bytes."""

    LONG = ("-x", "320", "-y", "200", "-J", "-s", "150", "-M", "4096", "-p", "24", "-u")
    full = None

    def setUp(self):
        super().setUp()
        sys.path.insert(0, os.path.join(SOURCE, "bench"))
        import spheres_bench
        with open(self.path("grid.vx"), "w") as f:
            f.write(spheres_bench.scene(True))
        if StopTest.full is None:
            r = subprocess.run([VEXTREL, "grid.vx", "-o", "full.tga", "-j", "2", *self.LONG],
                               cwd=self.dir, capture_output=True, timeout=300, stdin=subprocess.DEVNULL)
            self.assertEqual(r.returncode, 0, r.stderr)
            StopTest.full = self.read("full.tga")

    def stop_and_resume(self, how, threads):
        proc = self.start("-o", "part.tga", "-V", "2", "-Q", "-j", threads, *self.LONG,
                          scene="grid.vx")
        window = self.window_of(proc)
        # A few rows are in the file (the writer's buffer reached it).
        self.wait_for_size("part.tga", render_runs.HEADER + 3 * 320 * 8, proc)
        how(window)
        out, err = proc.communicate(timeout=60)
        self.assertEqual(proc.returncode, 0, err)
        part = self.read("part.tga")
        if part == self.full:
            self.skipTest("the render ended before it was stopped")
        self.assertLess(len(part), len(self.full))
        self.assertGreaterEqual(len(part), render_runs.HEADER + 3 * 320)
        self.assertEqual((len(part) - render_runs.HEADER) % 3, 0)
        self.assertEqual(part, self.full[:len(part)])
        r = subprocess.run([VEXTREL, "grid.vx", "-o", "part.tga", "-R", "-j", threads, *self.LONG],
                           cwd=self.dir, capture_output=True, text=True, timeout=300,
                           stdin=subprocess.DEVNULL)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(self.read("part.tga"), self.full)

    def test_key_in_the_window_stops_the_render(self):
        self.stop_and_resume(lambda w: self.key(w, "q"), "2")

    def test_closing_the_window_stops_the_render(self):
        # Destroyed from outside, and its client connection cut.
        for command, threads in (("windowclose", "1"), ("windowkill", "3")):
            with self.subTest(command=command):
                self.stop_and_resume(lambda w: self.tool("xdotool", command, w, check=False), threads)


if __name__ == "__main__":
    unittest.main()

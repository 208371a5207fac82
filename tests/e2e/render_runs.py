"""Shared by the end-to-end tests of the image loop: running the binary on
the thread-count test scene in a temporary directory."""

import os
import signal
import subprocess
import tempfile
import time
import unittest

VEXTREL = os.environ.get("VEXTREL", "vextrel")
SOURCE = os.environ.get("VEXTREL_SOURCE_DIR",
                        os.path.join(os.path.dirname(__file__), "..", ".."))
SCENE = os.path.join(SOURCE, "tests", "data", "render", "threads.vx")
HEADER = 18 + len("Vextrel ray tracer version 1.4") + 1


def run(args, cwd, scene=SCENE, **kwargs):
    return subprocess.run([VEXTREL, scene] + args, cwd=cwd, capture_output=True,
                          text=True, timeout=120, **kwargs)


_production = []


def production_built():
    """True when the binary has the production hierarchy: asked for it, a
    build without one says so."""
    if not _production:
        with tempfile.TemporaryDirectory() as d:
            r = run(["-H", "production", "-x", "1", "-y", "1", "-o", "one.tga"], d,
                    stdin=subprocess.DEVNULL)
        _production.append(r.returncode == 0 and "no production hierarchy" not in r.stderr)
    return _production[0]


def break_when_written(test, proc, path, size):
    """Sends a console break to the running proc once the file at path holds
    more than size bytes, and waits for the process to end."""
    deadline = time.time() + 30
    while time.time() < deadline and proc.poll() is None:
        if os.path.exists(path) and os.path.getsize(path) > size:
            break
        time.sleep(0.002)
    test.assertIsNone(proc.poll(), "the picture was finished before the break")
    proc.send_signal(signal.SIGINT)
    proc.communicate(timeout=60)


class InTempDir(unittest.TestCase):
    """Each test runs the binary in a fresh directory of its own."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_text(self, text, *args, out="out.tga"):
        """Writes the scene text to scene.vx and runs the binary on it."""
        with open(self.path("scene.vx"), "w") as f:
            f.write(text)
        return subprocess.run([VEXTREL, "scene.vx", "-o", out, *args], cwd=self.dir,
                              capture_output=True, text=True, timeout=120,
                              stdin=subprocess.DEVNULL)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def whole(self, name, args, scene=SCENE):
        """Renders a complete picture and returns its bytes."""
        r = run(["-o", name] + args, self.dir, scene=scene)
        self.assertEqual(r.returncode, 0, r.stderr)
        return self.read(name)

"""Failed writes of the output image through the vextrel binary: a full
device and a file-size limit in the middle of a frame end the run with one
clear line and status 1, and what reached the file resumes to the
uninterrupted picture's bytes."""

import os
import resource
import signal
import subprocess
import tempfile
import unittest

VEXTREL = os.environ.get("VEXTREL", "vextrel")
SOURCE = os.environ.get("VEXTREL_SOURCE_DIR",
                        os.path.join(os.path.dirname(__file__), "..", ".."))
SCENE = os.path.join(SOURCE, "tests", "data", "render", "threads.vx")


def run(args, cwd, limit=None):
    def limited():
        # An ignored SIGXFSZ stays ignored across exec: the write then fails
        # with "File too large" instead of killing the process.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    return subprocess.run([VEXTREL, SCENE] + args, cwd=cwd, capture_output=True,
                          text=True, timeout=60,
                          preexec_fn=limited if limit is not None else None)


class WriteErrors(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def whole(self, name, args):
        r = run(["-o", name] + args, self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.path(name), "rb") as f:
            return f.read()

    def test_full_device(self):
        for args in (["-p", "24"], ["-u"], ["-B"], ["-J", "-s", "2"]):
            with self.subTest(args=args):
                r = run(["-o", "/dev/full", "-t", "1"] + args, self.dir)
                self.assertEqual(r.returncode, 1)
                lines = r.stderr.strip().splitlines()
                self.assertEqual(lines, ["FATAL: Failed writing image file /dev/full: "
                                         "No space left on device"])
                # A failed frame prints no statistics.
                self.assertNotIn("eye rays", r.stdout)

    def test_size_limit_then_resume(self):
        cases = [(["-p", "24", "-u", "-B"], 2000), (["-p", "24", "-B"], 1500),
                 (["-p", "16", "-b", "7"], 700), (["-p", "32", "-u"], 4100)]
        for args, limit in cases:
            with self.subTest(args=args):
                expected = self.whole("whole.tga", args)
                self.assertGreater(len(expected), limit)
                r = run(["-o", "cut.tga"] + args, self.dir, limit=limit)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stderr.strip().splitlines(),
                                 ["FATAL: Failed writing image file cut.tga: File too large"])
                with open(self.path("cut.tga"), "rb") as f:
                    cut = f.read()
                self.assertLessEqual(len(cut), limit)
                self.assertEqual(cut, expected[:len(cut)])
                r = run(["-o", "cut.tga", "-R"] + args, self.dir)
                self.assertEqual(r.returncode, 0, r.stderr)
                with open(self.path("cut.tga"), "rb") as f:
                    self.assertEqual(f.read(), expected)


if __name__ == "__main__":
    unittest.main()

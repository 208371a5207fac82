"""Failed writes of the output image through the vextrel binary: a full
device and a file-size limit in the middle of a frame end the run with one
clear line and status 1, and what reached the file resumes to the
uninterrupted picture's bytes."""

import resource
import signal
import unittest

import render_runs
from render_runs import InTempDir


def run(args, cwd, limit=None):
    def limited():
        # An ignored SIGXFSZ stays ignored across exec: the write then fails
        # with "File too large" instead of killing the process.
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    return render_runs.run(args, cwd, preexec_fn=limited if limit is not None else None)


class WriteErrors(InTempDir):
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
                 (["-p", "16", "-b", "7"], 700), (["-p", "32", "-u"], 4100),
                 (["-p", "24", "-u", "-B", "-A", "-j", "4"], 2500)]
        for args, limit in cases:
            with self.subTest(args=args):
                expected = self.whole("whole.tga", args)
                self.assertGreater(len(expected), limit)
                r = run(["-o", "cut.tga"] + args, self.dir, limit=limit)
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertEqual(r.stderr.strip().splitlines(),
                                 ["FATAL: Failed writing image file cut.tga: File too large"])
                cut = self.read("cut.tga")
                self.assertLessEqual(len(cut), limit)
                self.assertEqual(cut, expected[:len(cut)])
                r = run(["-o", "cut.tga", "-R"] + args, self.dir)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(self.read("cut.tga"), expected)


if __name__ == "__main__":
    unittest.main()

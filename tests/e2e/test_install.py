"""`cmake --install` into a temporary prefix installs the program, its
manual page, the language reference and the example scenes; the installed
program renders an installed example. The manual page formats without
warnings and documents every option letter the program accepts."""

import filecmp
import os
import re
import shutil
import subprocess
import tempfile
import unittest

VEXTREL = os.environ.get("VEXTREL", "vextrel")
SOURCE_DIR = os.environ.get(
    "VEXTREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD_DIR = os.path.dirname(os.path.abspath(VEXTREL))
MAN_PAGE = os.path.join(SOURCE_DIR, "docs", "vextrel.1")


@unittest.skipUnless(shutil.which("cmake"), "cmake is not installed")
class Install(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="vx_install_")
        cls.result = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", cls.prefix],
                                    capture_output=True, text=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def installed(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_install_succeeds(self):
        self.assertEqual(self.result.returncode, 0, self.result.stdout + self.result.stderr)

    def test_program_is_installed_and_runs(self):
        program = self.installed("bin", "vextrel")
        self.assertTrue(os.access(program, os.X_OK), program)
        work = tempfile.mkdtemp(prefix="vx_installed_run_")
        try:
            scene = self.installed("share", "vextrel", "examples", "spheres.vx")
            run = subprocess.run([program, scene, "-x", "16", "-y", "12", "-o", "s.tga"],
                                 cwd=work, capture_output=True, text=True, timeout=120)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            self.assertGreater(os.path.getsize(os.path.join(work, "s.tga")), 18)
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def test_manual_page_is_installed(self):
        page = self.installed("share", "man", "man1", "vextrel.1")
        self.assertTrue(filecmp.cmp(page, MAN_PAGE, shallow=False))

    def test_every_example_is_installed(self):
        examples = os.path.join(SOURCE_DIR, "examples")
        names = sorted(os.listdir(examples))
        self.assertIn("spheres.vx", names)
        for name in names:
            with self.subTest(example=name):
                copy = self.installed("share", "vextrel", "examples", name)
                self.assertTrue(filecmp.cmp(copy, os.path.join(examples, name), shallow=False))

    def test_reference_is_installed_with_the_shape_pages(self):
        docs = self.installed("share", "doc", "vextrel")
        self.assertTrue(os.path.isfile(os.path.join(docs, "language.md")))
        # The reference links the shape pages next to it.
        self.assertTrue(os.path.isfile(os.path.join(docs, "shapes", "README.md")))
        # And the pages the manual page and the reference name.
        for name in ("render-farm.md", "limits.md"):
            with self.subTest(page=name):
                self.assertTrue(filecmp.cmp(os.path.join(docs, name),
                                            os.path.join(SOURCE_DIR, "docs", name),
                                            shallow=False))

    def test_scripts_are_installed_and_run(self):
        scripts = self.installed("share", "vextrel", "scripts")
        for name in ("join_slices.py", "obj2vx.py"):
            with self.subTest(script=name):
                path = os.path.join(scripts, name)
                self.assertTrue(os.access(path, os.X_OK), path)
                self.assertTrue(filecmp.cmp(path, os.path.join(SOURCE_DIR, "scripts", name),
                                            shallow=False))
        # The installed converter works on the installed example mesh.
        work = tempfile.mkdtemp(prefix="vx_installed_obj_")
        try:
            mesh = self.installed("share", "vextrel", "examples", "ring.obj")
            run = subprocess.run([os.path.join(scripts, "obj2vx.py"), mesh, "-o", "ring.inc"],
                                 cwd=work, capture_output=True, text=True, timeout=60)
            self.assertEqual(run.returncode, 0, run.stderr)
            with open(os.path.join(work, "ring.inc")) as f:
                self.assertIn("define ring_ring object", f.read())
            run = subprocess.run([os.path.join(scripts, "join_slices.py")], cwd=work,
                                 capture_output=True, text=True, timeout=60)
            self.assertNotEqual(run.returncode, 0)
            self.assertIn("join_slices.py", run.stderr + run.stdout)
        finally:
            shutil.rmtree(work, ignore_errors=True)


class ManualPage(unittest.TestCase):
    def read(self):
        with open(MAN_PAGE, encoding="utf-8") as f:
            return f.read()

    @unittest.skipUnless(shutil.which("groff"), "groff is not installed")
    def test_formats_without_warnings(self):
        run = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", MAN_PAGE],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 0)
        self.assertEqual(run.stderr, "")

    @unittest.skipUnless(shutil.which("man"), "man is not installed")
    def test_man_reads_it(self):
        run = subprocess.run(["man", "-l", MAN_PAGE], capture_output=True, text=True,
                             timeout=60, env=dict(os.environ, MANPAGER="cat", PAGER="cat"))
        self.assertEqual(run.returncode, 0, run.stderr)
        for section in ("OPTIONS", "INITIALIZATION FILE", "FILES", "EXIT STATUS"):
            self.assertIn(section, run.stdout)

    def test_documents_every_option_letter(self):
        # The letters of the option scanner, as the program declares them.
        with open(os.path.join(SOURCE_DIR, "src", "driver", "options.h")) as f:
            m = re.search(r'kOptionString\s*=\s*"([^"]*)"', f.read())
        self.assertTrue(m, "option string not found")
        page = self.read()
        for letter in m.group(1).replace(":", ""):
            with self.subTest(option=letter):
                self.assertRegex(page, r"\.B[I]? \\-%s\b" % letter)


if __name__ == "__main__":
    unittest.main()

"""The README's links and pictures point at files of the repository, and its
scene in brief renders."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

VEXTREL = os.environ.get("VEXTREL", "vextrel")
SOURCE_DIR = os.environ.get(
    "VEXTREL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


def read(*parts):
    with open(os.path.join(SOURCE_DIR, *parts), encoding="utf-8") as f:
        return f.read()


class Readme(unittest.TestCase):
    def test_links_lead_to_files(self):
        readme = read("README.md")
        targets = re.findall(r"\]\(([^)#]+)\)", readme)
        self.assertIn("docs/language.md", targets)
        self.assertTrue(any(t.startswith("docs/gallery/") for t in targets), "no picture")
        for target in targets:
            if "://" in target:
                continue
            with self.subTest(link=target):
                self.assertTrue(os.path.exists(os.path.join(SOURCE_DIR, target)))

    def test_quick_start_is_two_commands_that_write_a_smooth_picture(self):
        readme = read("README.md")
        section = readme.split("## Quick start", 1)[1].split("\n## ", 1)[0]
        commands = re.findall(r"^    (\S.*)$", section, re.M)
        self.assertEqual(len(commands), 2, commands)
        render = commands[0].split("&&")[-1].split()
        # A 16-bit Targa bands visibly: the first picture is a PNG or 24 bits.
        output = render[render.index("-o") + 1]
        self.assertTrue(output.endswith(".png") or "-p" in render, render)
        work = tempfile.mkdtemp(prefix="vx_quick_")
        try:
            render = [VEXTREL if w == "./build/vextrel" else w for w in render]
            render = [os.path.join(SOURCE_DIR, w) if w.startswith("examples/") else w
                      for w in render]
            run = subprocess.run(render + ["-x", "32", "-y", "24"], cwd=work,
                                 capture_output=True, text=True, timeout=60)
            self.assertEqual(run.returncode, 0, run.stderr)
            self.assertTrue(os.path.isfile(os.path.join(work, output)))
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def test_reference_links_lead_to_files_and_sections(self):
        doc = read("docs", "language.md")
        anchors = set()
        for title in re.findall(r"^#+ (.*)$", doc, re.M):
            anchors.add(re.sub(r"[^\w\- ]", "", title.lower()).replace(" ", "-"))
        for target in re.findall(r"\]\(([^)]+)\)", doc):
            with self.subTest(link=target):
                path, _, anchor = target.partition("#")
                if path:
                    self.assertTrue(os.path.exists(os.path.join(SOURCE_DIR, "docs", path)))
                else:
                    self.assertIn(anchor, anchors)

    def test_scene_in_brief_renders(self):
        readme = read("README.md")
        section = readme.split("## The scene language in brief", 1)[1]
        block = re.search(r"\n((?:    .*\n)(?:    .*\n|\n)*)", section).group(1)
        scene = "\n".join(line[4:] for line in block.splitlines())
        self.assertIn("viewpoint", scene)
        work = tempfile.mkdtemp(prefix="vx_readme_")
        try:
            with open(os.path.join(work, "brief.vx"), "w") as f:
                f.write(scene)
            run = subprocess.run([VEXTREL, "brief.vx", "-x", "16", "-y", "12"], cwd=work,
                                 capture_output=True, text=True, timeout=60)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            self.assertEqual(run.stderr, "")
            self.assertTrue(os.path.isfile(os.path.join(work, "out.tga")))
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()

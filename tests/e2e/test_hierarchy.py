"""The two nearest-hit searches through the program: the slab search (the
reference, -H reference) and the production hierarchy (the default where
built). Both draw the same bytes; the statistics and the searches' own
draws choose the reference; the queue and node-table limits are the slab
search's."""

import collections
import glob
import os
import shutil
import subprocess
import unittest

from PIL import Image

from render_runs import SOURCE, VEXTREL, InTempDir, production_built

EXAMPLES = sorted(glob.glob(os.path.join(SOURCE, "examples", "*.vx")))
SEARCHES = ("reference", "production")


def grid(origin, slabs=True):
    """The 10 x 10 x 10 sphere grid seen from `origin`."""
    lines = [f"viewpoint {{ from {origin} at <0, 0, 0> up <0, 1, 0> angle 40 }}",
             "light <-20, 30, -30>"]
    if slabs:
        lines += ["bounding_slab <1, 0, 0>", "bounding_slab <0, 1, 0>", "bounding_slab <0, 0, 1>"]
    for i in range(10):
        for j in range(10):
            for k in range(10):
                lines.append(f"object {{ sphere <{(i - 4.5) * 1.6:g}, {(j - 4.5) * 1.6:g}, "
                             f"{(k - 4.5) * 1.6:g}>, 0.5 }}")
    return "\n".join(lines) + "\n"


# Coincident surfaces: a red box and a larger green one share the face at
# z = 0, a blue and a yellow sphere are the same sphere. The earlier object
# in the scene is the one drawn, through either search.
COINCIDENT = """viewpoint { from <0, 0, -10> at <0, 0, 0> up <0, 1, 0> angle 40 }
%s
object { box <-2, -2, 0>, <2, 2, 1> texture { surface { color <1, 0, 0> ambient 1 diffuse 0 } } }
object { box <-3, -3, 0>, <3, 3, 2> texture { surface { color <0, 1, 0> ambient 1 diffuse 0 } } }
object { sphere <0, 0, 0>, 1.5 texture { surface { color <0, 0, 1> ambient 1 diffuse 0 } } }
object { sphere <0, 0, 0>, 1.5 texture { surface { color <1, 1, 0> ambient 1 diffuse 0 } } }
"""
SLABS = "bounding_slab <1, 0, 0>\nbounding_slab <0, 1, 0>\nbounding_slab <0, 0, 1>"


@unittest.skipUnless(production_built(), "built without the production hierarchy")
class BothSearches(InTempDir):

    def render(self, scene_text, *args, out="out.tga"):
        r = self.run_text(scene_text, "-u", "-p", "24", *args, out=out)
        self.assertEqual(r.returncode, 0, r.stderr)
        return self.read(out)

    def test_examples_in_every_mode_and_thread_count(self):
        # Every example, in the four antialiasing modes: the reference on
        # one thread, the production hierarchy on 1, 3 and 8, byte for byte.
        for scene in EXAMPLES:
            name = os.path.basename(scene)
            work = os.path.join(self.dir, name[:-3])
            os.mkdir(work)
            for extra in glob.glob(os.path.join(SOURCE, "examples", "*.tga")):
                shutil.copy(extra, work)
            for mode in ([], ["-a"], ["-J"], ["-A"]):
                runs = [("reference", "1"), ("production", "1"), ("production", "3"),
                        ("production", "8")]
                pictures = []
                for search, j in runs:
                    out = f"{search}{j}.tga"
                    r = subprocess.run([VEXTREL, scene, "-x", "40", "-y", "30", "-p", "24", "-o",
                                        out, "-j", j, "-H", search, *mode], cwd=work,
                                       capture_output=True, text=True, timeout=120,
                                       stdin=subprocess.DEVNULL)
                    self.assertEqual(r.returncode, 0, (name, mode, search, j, r.stderr))
                    frames = sorted(f for f in os.listdir(work) if f.endswith(".tga")
                                    and f != "height_field.tga")
                    with open(os.path.join(work, out if out in frames else frames[-1]), "rb") as f:
                        pictures.append(f.read())
                    for f in frames:
                        if f != "height_field.tga":
                            os.remove(os.path.join(work, f))
                with self.subTest(scene=name, mode=mode):
                    self.assertGreater(len(pictures[0]), 18)
                    for p in pictures[1:]:
                        self.assertEqual(p, pictures[0])

    def test_queue_limit_is_the_slab_search_s(self):
        text = grid("<0, 0, -30>")
        # The slab search runs out of queue space (with room for its nodes).
        r = self.run_text(text, "-x", "48", "-y", "48", "-M", "4096", "-H", "reference")
        self.assertEqual(r.returncode, 1)
        self.assertEqual(r.stderr, "Exhausted priority queue space, 100 too small\n"
                                   "Set 'max_queue_size' in VEXTREL.INI to correct\n")
        # The production hierarchy renders it with the default settings.
        r = self.run_text(text, "-x", "48", "-y", "48", "-u", "-p", "24", "-H", "production",
                          out="p.tga")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        # The same picture as the slab search draws with a larger queue.
        with open(self.path("vextrel.ini"), "w") as f:
            f.write("max_queue_size 1000\n")
        r = self.run_text(text, "-x", "48", "-y", "48", "-u", "-p", "24", "-M", "4096",
                          "-H", "reference", out="r.tga")
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        self.assertEqual(self.read("p.tga"), self.read("r.tga"))
        # And the picture shows the grid.
        colours = collections.Counter(Image.open(self.path("p.tga")).convert("RGB").getdata())
        self.assertGreater(len(colours), 20)

    def test_coincident_faces_go_to_the_earlier_object(self):
        for slabs in ("", SLABS):
            for search in SEARCHES:
                with self.subTest(slabs=bool(slabs), search=search):
                    self.render(COINCIDENT % slabs, "-x", "32", "-y", "32", "-H", search,
                                out=f"{search}.tga")
                    colours = collections.Counter(
                        Image.open(self.path(f"{search}.tga")).convert("RGB").getdata())
                    # Red and blue are seen, green only around the red box,
                    # yellow nowhere.
                    self.assertGreater(colours[(255, 0, 0)], 100)
                    self.assertGreater(colours[(0, 0, 255)], 100)
                    self.assertGreater(colours[(0, 255, 0)], 100)
                    self.assertEqual(colours[(255, 255, 0)], 0)
            self.assertEqual(self.read("reference.tga"), self.read("production.tga"))

    def test_statistics_come_from_the_slab_search(self):
        text = grid("<0, 6, -30>")
        quiet = self.render(text, "-x", "40", "-y", "40", "-M", "4096", out="quiet.tga")
        lines = {}
        for search in SEARCHES:
            r = self.run_text(text, "-x", "40", "-y", "40", "-M", "4096", "-u", "-p", "24",
                              "-t", "1", "-H", search, out=f"{search}.tga")
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn("queue inserts", r.stdout)
            lines[search] = [line for line in r.stdout.splitlines()
                             if "queue" in line or "bound" in line or "rays" in line]
            self.assertEqual(self.read(f"{search}.tga"), quiet)
        # At status 1 both choices run the slab search: the same counts.
        self.assertEqual(lines["reference"], lines["production"])
        self.assertGreater(len(lines["reference"]), 3)

    def test_object_dither_keeps_the_slab_search(self):
        # Draws per visited object, in the slab search's order: the same
        # picture whichever search is asked for.
        text = grid("<0, 6, -30>")
        pictures = [self.render(text, "-x", "32", "-y", "32", "-M", "4096", "-d", "0.5",
                                "-H", search, out=f"{search}.tga") for search in SEARCHES]
        self.assertEqual(pictures[0], pictures[1])
        dithered = grid("<0, 6, -30>").replace("0.5 }", "0.5 dither 0.7 }", 3)
        pictures = [self.render(dithered, "-x", "32", "-y", "32", "-M", "4096",
                                "-H", search, out=f"d{search}.tga") for search in SEARCHES]
        self.assertEqual(pictures[0], pictures[1])

    def test_unbounded_objects_beside_the_tree(self):
        # A plane (a polynomial without bounds) under the grid, and the
        # camera inside a huge sphere seen from within.
        text = grid("<0, 6, -30>", slabs=False) + (
            "object { polynomial y + 8 texture { surface { color <0.2, 0.8, 0.2> } } }\n"
            "object { sphere <0, 0, 0>, 500000 texture { surface { color <0.3, 0.3, 0.9> } } }\n")
        pictures = [self.render(text, "-x", "40", "-y", "40", "-H", search, out=f"{search}.tga")
                    for search in SEARCHES]
        self.assertEqual(pictures[0], pictures[1])

    def test_bound_that_does_not_enclose_its_object(self):
        # The big sphere's bound is a small box inside it: rays through the
        # box see the sphere's near side, outside the box, nearer than the
        # small sphere between them. Without slab directions the reference
        # tries every object, and so must the production hierarchy.
        text = grid("<0, 6, -30>", slabs=False) + (
            "object { sphere <0, 0, -14>, 3 bounds object { box <-0.5, -0.5, -12.5>, "
            "<0.5, 0.5, -11.5> } texture { surface { color <0.9, 0.2, 0.2> } } }\n"
            "object { sphere <0, 0.3, -13.6>, 0.4 }\n")
        pictures = [self.render(text, "-x", "64", "-y", "64", "-H", search, out=f"{search}.tga")
                    for search in SEARCHES]
        self.assertEqual(pictures[0], pictures[1])
        colours = collections.Counter(Image.open(self.path("production.tga")).convert("RGB").getdata())
        self.assertGreater(sum(n for (r, g, b), n in colours.items() if r > 2 * g + 20), 10)


class Choice(InTempDir):

    def test_option_and_key(self):
        r = self.run_text("object { sphere <0, 0, 0>, 1 }\n", "-x", "4", "-y", "4", "-H", "fast")
        self.assertEqual((r.returncode, r.stderr), (1, "Search must be reference or production: fast\n"))
        with open(self.path("vextrel.ini"), "w") as f:
            f.write("hierarchy fastest\n")
        r = self.run_text("object { sphere <0, 0, 0>, 1 }\n", "-x", "4", "-y", "4")
        self.assertEqual((r.returncode, r.stderr),
                         (1, "Bad initialization value for 'hierarchy', at line 1\n"))
        # Both words are taken by the key, in any case, and by the option.
        for word in ("reference", "PRODUCTION"):
            with open(self.path("vextrel.ini"), "w") as f:
                f.write(f"hierarchy {word}\n")
            r = self.run_text("object { sphere <0, 0, 0>, 1 }\n", "-x", "4", "-y", "4")
            self.assertEqual(r.returncode, 0, r.stderr)
        r = subprocess.run([VEXTREL, "--help"], capture_output=True, text=True)
        self.assertIn("-H search", r.stdout)


if __name__ == "__main__":
    unittest.main()

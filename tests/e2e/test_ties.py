"""Hits at exactly equal distances through the vextrel binary: coincident
objects of different colours (identical spheres, coplanar squares) show the
colour of the object written first in the scene, with and without bounding
slabs, on any number of threads; written in the other order, the other
colour. Pictures decoded with Pillow."""

import collections
import unittest

from PIL import Image

from render_runs import InTempDir

COLOURS = [(1, 0, 0), (0, 1, 0), (0, 0, 1), (1, 1, 0), (0, 1, 1), (1, 0, 1), (1, 1, 1),
           (0.5, 0, 0), (0, 0.5, 0)]
HEAD = ["viewpoint { from <0, 0, -10> at <0, 0, 0> up <0, 1, 0> angle 30 }",
        "background <0, 0, 0>", "light <0, 0, -20>"]
SLABS = ["bounding_slab <1, 0, 0>", "bounding_slab <0, 1, 0>", "bounding_slab <0, 0, 1>"]


def paint(c):
    return f"texture {{ surface {{ color <{c[0]}, {c[1]}, {c[2]}> ambient 1 diffuse 0 }} }}"


def rgb(c):
    return tuple(round(255 * v) for v in c)


def spheres(colours):
    """One sphere at the origin per colour, with scattered small spheres
    before and after them so that the copies fall into several nodes."""
    lines = []
    for i in range(12):
        lines.append(f"object {{ sphere <{i - 6}, 3, 5>, 0.2 {paint((0.2, 0.2, 0.2))} }}")
    lines += [f"object {{ sphere <0, 0, 0>, 1 {paint(c)} }}" for c in colours]
    for i in range(12):
        lines.append(f"object {{ sphere <{i - 6}, -3, 5>, 0.2 {paint((0.2, 0.2, 0.2))} }}")
    return lines


def squares(colours):
    """Squares in the plane z = 0, each 0.3 to the right of the one before."""
    lines = []
    for k, c in enumerate(colours):
        x = k * 0.3 - 0.6
        lines.append(f"object {{ polygon 4, <{x - 1}, -1, 0>, <{x + 1}, -1, 0>, <{x + 1}, 1, 0>, "
                     f"<{x - 1}, 1, 0> {paint(c)} }}")
    return lines


class Ties(InTempDir):
    def render(self, objects, slabs, *args):
        text = "\n".join(HEAD + (SLABS if slabs else []) + objects) + "\n"
        r = self.run_text(text, "-x", "48", "-y", "36", "-p", "24", "-u", "-t", "0", *args)
        self.assertEqual(r.returncode, 0, r.stderr)
        return self.read("out.tga")

    def pixels(self):
        with Image.open(self.path("out.tga")) as im:
            return im.convert("RGB")

    def test_identical_spheres_show_the_first(self):
        for order in (COLOURS, COLOURS[::-1]):
            with self.subTest(first=order[0]):
                pictures = set()
                for slabs in (True, False):
                    for j in ("1", "3", "8"):
                        pictures.add(self.render(spheres(order), slabs, "-j", j))
                        seen = collections.Counter(self.pixels().getdata())
                        others = [rgb(c) for c in order[1:]]
                        self.assertGreater(seen[rgb(order[0])], 150)
                        self.assertFalse(any(seen[c] for c in others), seen)
                # One picture with the tree and without it, on any thread count.
                self.assertEqual(len(pictures), 1)

    def test_coplanar_squares_show_the_first_where_they_overlap(self):
        colours = COLOURS[:5]
        forward = squares(colours)
        # Written left to right, the left-most square covers all of itself;
        # written right to left, the right-most does.
        for lines, first in ((forward, colours[0]), (forward[::-1], colours[-1])):
            with self.subTest(first=first):
                pictures = set()
                for slabs in (True, False):
                    for mode in ([], ["-a"], ["-J"], ["-A"]):
                        pictures.add((tuple(mode), self.render(lines, slabs, *mode)))
                        if mode:
                            continue
                        im = self.pixels()
                        # The middle row, left to right: each square where it
                        # starts to cover the row (its left edge) in both orders.
                        row = [im.getpixel((x, 18)) for x in range(48)]
                        runs = [c for i, c in enumerate(row)
                                if c != (0, 0, 0) and (i == 0 or row[i - 1] != c)]
                        self.assertEqual(runs, [rgb(c) for c in colours])
                        seen = collections.Counter(row)
                        for c in colours:
                            if c != first:
                                self.assertGreater(seen[rgb(first)], 4 * seen[rgb(c)], seen)
                # Each antialiasing mode: one picture with and without slabs.
                self.assertEqual(len(pictures), 4)

if __name__ == "__main__":
    unittest.main()

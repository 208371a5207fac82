"""Bounded work for every input, signals that act at once, inputs that claim
too much, valid scenes that must render, and pictures that must match an
equivalent scene, through the vextrel binary."""

import os
import signal
import subprocess
import sys
import time
import unittest

from render_runs import InTempDir, SOURCE, VEXTREL

sys.path.insert(0, os.path.join(SOURCE, "tests", "data", "image"))

import tga  # noqa: E402

SCENES = os.path.join(SOURCE, "tests", "scenes")
VIEW = "viewpoint { from <0, 0, -5> at <0, 0, 0> up <0, 1, 0> angle 40 resolution 4, 3 }\n"


class FunctionSurfaces(InTempDir):
    def test_open_bounds_over_an_undefined_range_are_searched_briefly(self):
        # The disc is crossed once, so the search runs from it onwards; where
        # sqrt(y) is undefined below the disc the pieces are dropped whole.
        # Before, one ray split a million units of undefined range down to
        # 0.001 and the picture took minutes.
        text = ("viewpoint { from <0, 2, -8> at <0, 0, 0> up <0, 1, 0> angle 40 resolution 16, 12 }\n"
                "light <5, 10, -5>\n"
                "object { function sqrt(y) - 0.5 bounds object { disc <0, 0, 0>, <0, 1, 0>, 1 } }\n")
        r = self.run_text(text)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_shadow_matches_the_polynomial_surface_of_the_same_function(self):
        # The bounding box of the surface cuts through the floor. A shadow ray
        # from a floor point just outside the box lost the box's entry to the
        # near limit, looked as if it started inside and was searched from the
        # box's exit on: lit pixels inside the shadow.
        with open(os.path.join(SCENES, "shadow_function.scn")) as f:
            text = f.read()
        self.assertIn("function ", text)
        images = {}
        for kind in ("function", "polynomial"):
            r = self.run_text(text.replace("function ", kind + " "), "-j", "3",
                              out=kind + ".tga")
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            images[kind] = tga.decode(self.path(kind + ".tga"))[2]
        func, poly = images["function"], images["polynomial"]
        shadow = [(x, y) for y, row in enumerate(poly) for x, p in enumerate(row)
                  if p[0] == p[1] == p[2] and 0 < p[0] < 40]
        self.assertGreater(len(shadow), 5000)
        lit = [(x, y) for x, y in shadow if func[y][x][0] >= 40]
        self.assertEqual(lit, [])


if __name__ == "__main__":
    unittest.main()

"""scripts/obj2vx.py: Wavefront OBJ meshes turned into include files and
rendered through the vextrel binary, against scenes written by hand; the
example mesh of examples/ made again from its script."""

import os
import subprocess
import sys
import unittest

from render_runs import InTempDir, SOURCE, VEXTREL

sys.path.insert(0, os.path.join(SOURCE, "tests", "data", "image"))

import tga  # noqa: E402

OBJ2VX = os.path.join(SOURCE, "scripts", "obj2vx.py")
MAKE_EXAMPLE = os.path.join(SOURCE, "scripts", "make_example_obj.py")

VIEW = """viewpoint { from <2.5, 2, -4> at <0, 0, 0> up <0, 1, 0> angle 30 resolution 48, 40 }
background <0, 0, 0.25>
light <-4, 6, -5>
"""
FLAT = "texture { surface { color <1, 1, 1> ambient 1 diffuse 0 } }"
LIT = "texture { surface { color <0.9, 0.5, 0.2> ambient 0.2 diffuse 0.7 } }"

CUBE = """# a unit cube, corners counter-clockwise seen from outside
v -1 -1 -1
v 1 -1 -1
v 1 1 -1
v -1 1 -1
v -1 -1 1
v 1 -1 1
v 1 1 1
v -1 1 1
g cube
f 1 4 3 2
f 5 6 7 8
f 1 2 6 5
f 4 8 7 3
f 1 5 8 4
f 2 3 7 6
"""

# One quad with a normal at each corner, written twice: with positive and
# with negative indices, and with the v/vt/vn form.
QUAD = """v -1 -1 0
v 1 -1 0
v 1 1 0.5
v -1 1 0
vt 0 0
vn -0.3 -0.3 -1
vn 0.3 -0.3 -1
vn 0.3 0.3 -1
vn -0.3 0.3 -1
f 1//1 2//2 3//3 4//4
"""
QUAD_NEGATIVE = QUAD.replace("f 1//1 2//2 3//3 4//4", "f -4/1/-4 -3/1/-3 -2/1/-2 -1/1/-1")


class Obj2VxTest(InTempDir):
    def convert(self, text, *args, name="mesh.obj", status=0):
        self.write(name, text.encode())
        r = subprocess.run([sys.executable, OBJ2VX, name, *args], cwd=self.dir,
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, status, r.stderr)
        return r

    def render(self, scene, name="out.tga"):
        r = self.run_text(VIEW + scene, "-p", "24", "-u", out=name)
        self.assertEqual(r.returncode, 0, r.stderr)
        return self.read(name)

    def test_cube_of_quads_renders_as_the_box(self):
        self.convert(CUBE)
        inc = self.read("mesh.inc").decode()
        self.assertEqual(inc.count("polygon 4,"), 6)
        self.assertIn("define mesh_cube object", inc)
        self.render(f'include "mesh.inc"\nobject {{ mesh_cube {FLAT} }}\n', "mesh.tga")
        self.render(f"object {{ box <-1, -1, -1>, <1, 1, 1> {FLAT} }}\n", "box.tga")
        _, _, a = tga.decode(self.path("mesh.tga"))
        _, _, b = tga.decode(self.path("box.tga"))
        pixels = [(p, q) for ra, rb in zip(a, b) for p, q in zip(ra, rb)]
        lit = sum(p == (255, 255, 255) for p, _ in pixels)
        self.assertGreater(lit, len(pixels) // 6)
        # Only pixels on the outline may differ.
        self.assertLessEqual(sum(p != q for p, q in pixels), len(pixels) // 100)

    def test_smooth_quad_is_the_fan_of_its_patches(self):
        self.convert(QUAD, "--prefix", "q")
        by_hand = ("object { object { patch <-1, -1, 0>, <-0.3, -0.3, -1>, <1, -1, 0>, "
                   "<0.3, -0.3, -1>, <1, 1, 0.5>, <0.3, 0.3, -1> } + object { patch <-1, -1, 0>, "
                   "<-0.3, -0.3, -1>, <1, 1, 0.5>, <0.3, 0.3, -1>, <-1, 1, 0>, <-0.3, 0.3, -1> } "
                   f"{LIT} }}\n")
        mesh = self.render(f'include "mesh.inc"\nobject {{ q_default {LIT} }}\n', "mesh.tga")
        self.assertEqual(mesh, self.render(by_hand, "hand.tga"))
        self.assertGreater(len(set(mesh[100:])), 8)
        # Negative indices and v/vt/vn name the same corners.
        first = self.read("mesh.inc")
        self.convert(QUAD_NEGATIVE, "--prefix", "q")
        self.assertEqual(self.read("mesh.inc"), first)

    def test_faces_of_any_size_and_groups(self):
        text = """v 0 0 0
v 1 0 0
v 1.5 1 0
v 0.5 1.6 0
v -0.5 1 0
v 0 0 1
g flat five
f 1 2 3 4 5
o bent
f 1 2 3 6
g flat five
f 3 4 5
"""
        self.convert(text)
        inc = self.read("mesh.inc").decode()
        # A group met again adds to the same object; "g a b" joins the words.
        self.assertEqual(inc.count("define mesh_flat_five object"), 1)
        self.assertEqual(inc.count("define mesh_bent object"), 1)
        self.assertEqual(inc.count("polygon 5,"), 1)
        # The quad that is not in one plane is cut into two triangles.
        self.assertEqual(inc.count("polygon 3,"), 3)
        self.convert(text, "--triangles", "-o", "tri.inc")
        self.assertEqual(self.read("tri.inc").decode().count("polygon 3,"), 6)
        self.convert(text, "--flat", "-o", "flat.inc")
        flat = self.read("flat.inc").decode()
        self.assertNotIn("define", flat)
        self.assertEqual(flat.count("object { polygon"), 4)
        for inc_name, use in (("mesh.inc", "object { mesh_flat_five }\nobject { mesh_bent }\n"),
                              ("tri.inc", "object { mesh_flat_five }\nobject { mesh_bent }\n"),
                              ("flat.inc", "")):
            with self.subTest(inc_name):
                self.render(f'include "{inc_name}"\n{use}')

    def test_degenerate_faces_and_zero_normals_are_mended(self):
        text = """v 0 0 0
v 1 0 0
v 0 1 0
v 2 0 0
vn 0 0 -1
vn 0 0 0
f 1//1 2//2 3//1
f 1 2 4
f 1 1 2
"""
        r = self.convert(text)
        self.assertIn("2 degenerate faces or triangles dropped", r.stderr)
        self.assertIn("1 zero-length normals replaced by the face's own", r.stderr)
        inc = self.read("mesh.inc").decode()
        self.assertEqual(inc.count("patch"), 1)
        self.assertNotIn("<0, 0, 0>, <0, 0, 0>", inc)
        self.render('include "mesh.inc"\nobject { mesh_default }\n')

    def test_bad_files_name_the_line(self):
        cases = [
            ("v 0 0 0\nv 1 0 0\nf 1 2 3\n", "mesh.obj: line 3: vertex index 3 is out of range "
                                            "(1 to 2 read)"),
            ("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1//4 2 3\n", "line 4: normal index 4 is out of range"),
            ("v 0 zero 0\n", "line 1: not a number: 'zero'"),
            ("v 0 0 0\nf 1 1\n", "line 2: a face needs at least three corners"),
            ("v 0 0 0\n", "the file has no faces"),
            ("v 0 0 0\nv 1 0 0\nf 1 2 -1 0\n", "line 3: vertex index 0 is out of range"),
        ]
        for text, message in cases:
            with self.subTest(message):
                r = self.convert(text, status=1)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(self.path("mesh.inc")))

    def test_example_mesh_is_made_again_and_renders(self):
        examples = os.path.join(SOURCE, "examples")
        subprocess.run([sys.executable, MAKE_EXAMPLE, self.path("ring.obj")], check=True,
                       timeout=60)
        with open(os.path.join(examples, "ring.obj"), "rb") as f:
            self.assertEqual(self.read("ring.obj"), f.read())
        subprocess.run([sys.executable, OBJ2VX, "ring.obj"], cwd=self.dir, check=True,
                       timeout=60)
        with open(os.path.join(examples, "ring.inc"), "rb") as f:
            self.assertEqual(self.read("ring.inc"), f.read())
        with open(os.path.join(examples, "ring.vx")) as f:
            self.write("ring.vx", f.read().encode())
        r = subprocess.run([VEXTREL, "ring.vx", "-o", "ring.tga", "-x", "64", "-y", "48",
                            "-p", "24"], cwd=self.dir, capture_output=True, text=True,
                           timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        _, _, rows = tga.decode(self.path("ring.tga"))
        # The ring's orange fills a good part of the picture.
        orange = sum(r_ > b_ + 60 for row in rows for (r_, g_, b_) in row)
        self.assertGreater(orange, 64 * 48 // 8)


if __name__ == "__main__":
    unittest.main()

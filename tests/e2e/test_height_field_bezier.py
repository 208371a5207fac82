"""Height fields and Bezier patches through the vextrel binary: the
silhouettes of a height field from a Targa image, one from a function and a
Bezier patch of each type against masks computed here, and the messages and
exit statuses of bad input."""

import math
import os
import struct
import sys
import unittest

from test_acceptance import SOURCE, Case

sys.path.insert(0, os.path.join(SOURCE, "tests", "data", "prims"))

import hf_targa  # noqa: E402

WHITE = (255, 255, 255)
BACKGROUND = (0, 0, 64)
EXIT_PARSE_ERROR = 255

# An unlit surface: hit pixels take the colour itself.
FLAT_WHITE = "texture { surface { color <1, 1, 1> ambient 1 diffuse 0 } }"


def sub(a, b):
    return (a[0] - b[0], a[1] - b[1], a[2] - b[2])


def dot(a, b):
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]


def cross(a, b):
    return (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])


def norm(v):
    n = math.sqrt(dot(v, v))
    return (v[0] / n, v[1] / n, v[2] / n)


def camera_rays(frm, at, angle, width, height):
    """The eye ray of every pixel as the camera makes it without
    antialiasing (up is +y, aspect 1)."""
    forward = norm(sub(at, frm))
    right = norm(cross((0, 1, 0), forward))
    upv = norm(cross(forward, right))
    t = math.tan(angle / 2 * math.pi / 180)
    for y in range(height):
        for x in range(width):
            u = 2 * x / width - 1
            v = 2 * y / height - 1
            d = tuple(forward[k] + right[k] * t * u - upv[k] * t * v for k in range(3))
            yield x, y, norm(d)


def triangle_hit(o, d, a, b, c, slack):
    """Whether the ray meets the triangle, its edges widened (slack > 0) or
    narrowed (slack < 0) by the given amount of the barycentric range."""
    e1, e2 = sub(b, a), sub(c, a)
    p = cross(d, e2)
    det = dot(e1, p)
    if abs(det) < 1e-14:
        return False
    s = sub(o, a)
    u = dot(s, p) / det
    q = cross(s, e1)
    v = dot(d, q) / det
    t = dot(e2, q) / det
    return t > 1e-6 and u >= -slack and v >= -slack and u + v <= 1 + slack


def mask(triangles, frm, at, angle, w, h, slack=1e-6):
    """Per pixel: True (met), False (missed) or None (within the slack of an
    edge of the silhouette, where either answer is right)."""
    out = {}
    for x, y, d in camera_rays(frm, at, angle, w, h):
        wide = any(triangle_hit(frm, d, *t, slack) for t in triangles)
        narrow = any(triangle_hit(frm, d, *t, -slack) for t in triangles)
        out[x, y] = wide if wide == narrow else None
    return out


def grid_triangles(heights, place):
    """The two triangles of every cell; place(j, i, h) gives the vertex."""
    rows, cols = len(heights), len(heights[0])
    tris = []
    for i in range(rows - 1):
        for j in range(cols - 1):
            a = place(j, i, heights[i][j])
            b = place(j + 1, i, heights[i][j + 1])
            c = place(j, i + 1, heights[i + 1][j])
            d = place(j + 1, i + 1, heights[i + 1][j + 1])
            tris += [(a, b, c), (b, d, c)]
    return tris


def float32(v):
    return struct.unpack("f", struct.pack("f", v))[0]


class HeightFieldBezierTest(Case):
    def run_scene(self, text):
        run = self.scene(text, "-o", "out.tga", "-p", "24", "-u")
        self.assert_clean(run)
        return run

    VIEW = ("viewpoint {{ from <{f[0]}, {f[1]}, {f[2]}> at <{a[0]}, {a[1]}, {a[2]}> "
            "up <0, 1, 0> angle {angle} resolution {w}, {h} }}\n"
            "background <0, 0, 0.25>\n")

    def check_silhouette(self, text, triangles, frm, at, angle=40, w=40, h=32):
        r = self.run_scene(self.VIEW.format(f=frm, a=at, angle=angle, w=w, h=h) + text)
        self.assertEqual(r.status, 0, r.err)
        width, height, rows = self.pixels("out.tga")
        self.assertEqual((width, height), (w, h))
        want = mask(triangles, frm, at, angle, w, h)
        met = 0
        for (x, y), inside in want.items():
            if inside is None:
                continue
            met += inside
            self.assertEqual(rows[y][x], WHITE if inside else BACKGROUND, f"pixel {x},{y}")
        # The shape fills part of the picture, not all of it.
        self.assertGreater(met, w * h // 10)
        self.assertLess(met, w * h * 9 // 10)

    def test_height_field_from_a_targa_image(self):
        heights = [[0, 1, 2, 1, 0, 0.5],
                   [1, 3, 1.5, 0, 2, 1],
                   [0.5, 0, 2.5, -2, 1, 0],
                   [0, 1, 0, 0.25, 3.5, 1],
                   [2, 1, 0, 1, 0, 0]]
        self.write("hf.tga", hf_targa.height_field_targa(heights, 24))
        cols, rows = len(heights[0]), len(heights)
        # Grid column j at x = j / columns, scaled by 4 and moved by -2.
        tris = grid_triangles(heights, lambda j, i, y: (4 * j / cols - 2, 0.5 * y,
                                                        4 * i / rows - 2))
        self.check_silhouette(
            f'object {{ height_field "hf.tga" scale <4, 0.5, 4> translate <-2, 0, -2> '
            f'{FLAT_WHITE} }}\n', tris, (0.3, 1.2, -5), (0, 0.5, 0))

    def test_image_found_next_to_the_scene_file(self):
        os.mkdir(self.path("sub"))
        self.write("sub/hf.tga", hf_targa.height_field_targa([[0, 1], [1, 0]], 24))
        self.write("sub/s.vx", self.VIEW.format(f=(0.5, 3, -2), a=(0.5, 0, 0.5), angle=40, w=8,
                                                h=8)
                   + f'object {{ height_field "hf.tga" {FLAT_WHITE} }}\n')
        r = self.run_vextrel("sub/s.vx", "-o", "out.tga", "-p", "24", "-u")
        self.assertEqual(r.status, 0, r.err)
        _, _, rows = self.pixels("out.tga")
        self.assertIn(WHITE, [p for row in rows for p in row])
        # The working directory comes first.
        self.write("hf.tga", b"")
        r = self.run_vextrel("sub/s.vx", "-o", "out.tga")
        self.assertEqual(r.status, 1)
        self.assertIn("Couldn't read header from Targa file: hf.tga\n", r.err)

    def test_height_field_from_a_function(self):
        nx, nz, x0, x1, z0, z1 = 9, 7, -1.5, 1.5, -1, 1

        def f(x, z):
            return 0.4 * math.sin(3 * x) * z + 0.5

        dx, dz = (x1 - x0) / (nx - 1), (z1 - z0) / (nz - 1)
        heights = []
        z = z0
        for i in range(nz):
            row, x = [], x0
            for j in range(nx):
                row.append(float32(f(x, z)))
                x += dx
            heights.append(row)
            z += dz
        tris = grid_triangles(heights, lambda j, i, y: (x0 + j * dx, y, z0 + i * dz))
        self.check_silhouette(
            f"object {{ height_fn {nx}, {nz}, {x0}, {x1}, {z0}, {z1}, "
            f"0.4 * sin(3 * x) * z + 0.5 {FLAT_WHITE} }}\n", tris, (0, 1.5, -4), (0, 0.3, 0))

    def bezier_scene(self, patch_type):
        # Straight boundary in the plane z = 0 around the unit square, the
        # inner points pushed away from the camera: from the front its
        # outline is exactly the square, however finely it is divided.
        pts = []
        for r in range(4):
            for c in range(4):
                inner = 0 < r < 3 and 0 < c < 3
                pts.append(f"<{c / 3}, {r / 3}, {0.8 if inner else 0}>")
        return (f"object {{ bezier {patch_type}, 0.01, 5, 5, {', '.join(pts)} "
                f"translate <-0.5, -0.5, 0> {FLAT_WHITE} }}\n")

    def test_bezier_patch_of_each_type(self):
        square = [((-0.5, -0.5, 0), (0.5, -0.5, 0), (0.5, 0.5, 0)),
                  ((-0.5, -0.5, 0), (0.5, 0.5, 0), (-0.5, 0.5, 0))]
        images = []
        for patch_type in (1, 2):
            self.check_silhouette(self.bezier_scene(patch_type), square, (0.2, 0.1, -3),
                                  (0, 0, 0))
            images.append(self.read("out.tga"))
        self.assertEqual(images[0], images[1])

    def test_shaded_bezier_types_give_the_same_bytes(self):
        lit = ("light <-3, 4, -6>\n" + self.bezier_scene(1).replace(
            FLAT_WHITE, "texture { surface { color <1, 0.6, 0.2> ambient 0.2 diffuse 0.8 } }"))
        images = []
        for patch_type in (1, 2):
            text = self.VIEW.format(f=(0.4, 0.8, -2.5), a=(0, 0, 0.3), angle=40, w=32, h=32)
            r = self.run_scene(text + lit.replace("bezier 1,", f"bezier {patch_type},"))
            self.assertEqual(r.status, 0, r.err)
            images.append(self.read("out.tga"))
        self.assertEqual(images[0], images[1])

    # --- bad input -------------------------------------------------------

    def check_error(self, text, status, message):
        r = self.run_scene(self.VIEW.format(f=(0, 2, -4), a=(0, 0, 0), angle=40, w=8, h=8)
                           + text)
        self.assertEqual(r.status, status, r.err)
        self.assertIn(message, r.err)

    def test_bad_height_field_images(self):
        good = hf_targa.height_field_targa([[0, 1, 2], [1, 0, 1]], 24)
        self.write("short.tga", good[:-4])
        self.write("rle.tga", good[:2] + bytes([10]) + good[3:])
        self.write("thin.tga", hf_targa.height_field_targa([[0], [1], [2]], 24))
        self.write("huge.tga", hf_targa.targa(60000, 60000, b"\0" * 30))
        self.write("grey.tga", hf_targa.targa(2, 2, b"\0" * 4, image_type=1, depth=8,
                                                    cmap=b"\0" * 6, cmap_bits=24))
        self.write("head.tga", good[:12])
        cases = [
            ("nope.tga", 'Cannot open heightfield file "nope.tga".'),
            ("short.tga", "Premature EOF in height file short.tga at [1, 1]\n"),
            ("rle.tga", "ERROR: Unsupported Targa type: 10 in rle.tga\n"),
            ("thin.tga", "Grid size: (1,3) in thin.tga is too small, must be larger than 2\n"),
            ("huge.tga", "Grid size: (60000,60000) in huge.tga is too large, at most 16777216 vertices\n"),
            ("grey.tga", "8 bits/pixel not supported in height field grey.tga\n"
                         "The format must be 16 or 24 bit\n"),
            ("head.tga", "Couldn't read header from Targa file: head.tga\n"),
        ]
        for name, message in cases:
            with self.subTest(name):
                self.check_error(f'object {{ height_field "{name}" }}\n', 1, message)

    def test_bad_height_functions(self):
        self.check_error("object { height_fn 1, 5, x * z }\n", 1,
                         "Grid size: (1,5) is too small, must be larger than 2\n")
        self.check_error("object { height_fn 0, 0, x * z }\n", 1,
                         "Grid size: (0,0) is too small, must be larger than 2\n")
        self.check_error("object { height_fn 100000, 100000, x * z }\n", 1, "is too large")
        self.check_error("object { height_fn 4, 4, -1, 1, 2, 2, x * z }\n", EXIT_PARSE_ERROR,
                         "Degenerate height field - bound(s) are equal\n")

    def test_bad_bezier_patches(self):
        fifteen = ", ".join(f"<{i % 4}, {i // 4}, 0>" for i in range(15))
        sixteen = fifteen + ", <3, 3, 0>"
        self.check_error(f"object {{ bezier 1, 0.1, 2, 2, {fifteen} }}\n", 1,
                         "Must be 16 points on a Bezier patch, there are only: 15\n")
        self.check_error(f"object {{ bezier 1, 0.1, 2, 2, {sixteen}, <0, 0, 0> }}\n",
                         EXIT_PARSE_ERROR, "Too many points for the Bezier patch")
        self.check_error(f"object {{ bezier 3, 0.1, 2, 2, {sixteen} }}\n", 1,
                         "Bad patch type: 3\n")
        self.check_error(f"object {{ bezier 2, 0, 40, 40, {sixteen} }}\n", 1,
                         "Bezier patch divides into more than 262144 pieces")


if __name__ == "__main__":
    unittest.main()

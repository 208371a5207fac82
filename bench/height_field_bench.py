#!/usr/bin/python3
"""Whole renders of a 512 x 512 height field (a generated 24-bit Targa image
of rolling hills) at 1024 x 1024, one light, through the vextrel binary;
takes the fastest of a few runs. When the povray program is installed, the
same grid is rendered by its height_field too (one work thread, and its
default thread count) and both times are printed. Usage:

    bench/height_field_bench.py [--vextrel build/vextrel] [--runs 3] [--grid 512]
                                [--size 1024]
"""
import argparse
import math
import os
import re
import shutil
import struct
import tempfile

from benchlib import best_of

HERE = os.path.dirname(os.path.abspath(__file__))

# The heights span 0 .. 40 image units; the scenes scale them by 0.02.
HEIGHT_SCALE = 0.02


def height_image(n):
    """A true-colour Targa of n x n heights: red - 128 + green / 256."""
    pixels = bytearray()
    for i in range(n):
        z = i / n
        for j in range(n):
            x = j / n
            h = 20 + 10 * math.sin(7 * x) * math.cos(5 * z) + 6 * math.sin(23 * x + 17 * z) \
                + 3 * math.cos(41 * z - 11 * x)
            whole = math.floor(h)
            pixels += bytes([0, min(255, int((h - whole) * 256)), whole + 128])
    head = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, n, n, 24, 32)
    return head + bytes(pixels)


VEXTREL_SCENE = f"""viewpoint {{ from <0, 3, -4.5> at <0, 0.2, 0> up <0, 1, 0> angle 50 }}
background <0.45, 0.6, 0.85>
light <-8, 12, -6>
object {{
  height_field "hf.tga"
  translate <-0.5, 0, -0.5>
  scale <6, {HEIGHT_SCALE}, 6>
  texture {{ surface {{ color <0.35, 0.6, 0.25> ambient 0.2 diffuse 0.8 }} }}
}}
"""

# The same picture: its height field maps red * 256 + green onto 0 .. 1 and
# puts the image's first row at the far edge, so it is first stretched back
# to image units and turned front to back; its camera is given a square
# aspect.
POV_SCENE = f"""camera {{ location <0, 3, -4.5> look_at <0, 0.2, 0> right x up y angle 50 }}
background {{ color rgb <0.45, 0.6, 0.85> }}
light_source {{ <-8, 12, -6> color rgb 1 }}
height_field {{
  tga "hf.tga"
  scale <1, 256, -1> translate <0, -128, 1>
  translate <-0.5, 0, -0.5>
  scale <6, {HEIGHT_SCALE}, 6>
  pigment {{ color rgb <0.35, 0.6, 0.25> }}
  finish {{ ambient 0.2 diffuse 0.8 }}
}}
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vextrel", default=os.path.join(HERE, "..", "build", "vextrel"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--grid", type=int, default=512)
    ap.add_argument("--size", type=int, default=1024)
    args = ap.parse_args()
    vextrel = os.path.abspath(args.vextrel)
    size = str(args.size)
    with tempfile.TemporaryDirectory() as d:
        with open(os.path.join(d, "hf.tga"), "wb") as f:
            f.write(height_image(args.grid))
        with open(os.path.join(d, "hf.vx"), "w") as f:
            f.write(VEXTREL_SCENE)
        best, proc = best_of(args.runs, [vextrel, "hf.vx", "-j", "1", "-o", "out.tga", "-x", size, "-y", size,
                                         "-t", "1"], d)
        m = re.search(r"number of eye rays cast:\s+(\d+)", proc.stdout)
        rays = int(m.group(1)) if m else args.size * args.size
        print(f"vextrel  {args.grid}x{args.grid} height field at {size}x{size}: "
              f"{best:.3f} s, {rays / best:,.0f} eye rays/s")

        povray = shutil.which("povray")
        if povray is None:
            print("povray   not installed: no comparison")
            return
        with open(os.path.join(d, "hf.pov"), "w") as f:
            f.write(POV_SCENE)
        base = [povray, "+Ihf.pov", "+Opov.tga", "+FT", f"+W{size}", f"+H{size}", "-D", "-P",
                "-A", "-V", "-GA"]
        for label, extra in (("1 thread", ["+WT1"]), ("default threads", [])):
            best, _ = best_of(args.runs, base + extra, d)
            print(f"povray   {args.grid}x{args.grid} height field at {size}x{size} "
                  f"({label}): {best:.3f} s, {args.size * args.size / best:,.0f} eye rays/s")


if __name__ == "__main__":
    main()

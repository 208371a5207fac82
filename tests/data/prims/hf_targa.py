#!/usr/bin/python3
"""Targa images of height grids for the height-field tests, and the two
small fixtures next to this file. A height h is stored as its integer part
plus 128 in the high byte and its fraction times 256 in the low byte (red and
green of a 24-bit pixel, the second and first byte of a 16-bit pixel).

    tests/data/prims/hf_targa.py    (rewrites the fixtures)
"""
import math
import os
import struct


def targa(width, height, pixels, image_type=2, depth=24, cmap=b"", cmap_bits=0, ident=b""):
    """The bytes of a Targa file: the header, the identification field, the
    colour map and the pixel bytes as given."""
    cmap_length = len(cmap) // max(1, cmap_bits // 8) if cmap else 0
    head = struct.pack("<BBBHHBHHHHBB", len(ident), 1 if cmap else 0, image_type, 0,
                       cmap_length, cmap_bits, 0, 0, width, height, depth, 32)
    return head + ident + cmap + bytes(pixels)


def height_bytes(h, depth):
    whole = math.floor(h)
    high = whole + 128
    low = int(round((h - whole) * 256))
    if not (0 <= high <= 255 and 0 <= low <= 255):
        raise ValueError(f"height {h} cannot be stored")
    return bytes([0, low, high]) if depth == 24 else bytes([low, high])


def height_field_targa(rows, depth=24):
    """A true-colour image of the grid: rows[i][j] is the height of vertex
    (j, i), the rows in file order."""
    pixels = b"".join(height_bytes(h, depth) for row in rows for h in row)
    return targa(len(rows[0]), len(rows), pixels, depth=depth)


# The fixtures of the unit tests.
GRID_24 = [[0, 1, 2, 1],
           [1, 3, 1.5, 0],
           [0.5, 0, 2.5, -2]]
GRID_16 = [[0.25, 1, 0],
           [2, -1.5, 0.5]]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "hf_4x3_24.tga"), "wb") as f:
        f.write(height_field_targa(GRID_24, 24))
    with open(os.path.join(here, "hf_3x2_16.tga"), "wb") as f:
        f.write(height_field_targa(GRID_16, 16))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Joins row slices of one image into the whole image.

    join_slices.py whole.tga slice1.tga slice2.tga ...

Each slice is a Targa file written by `vextrel ... -z first -Z last` (or
just -z for the last slice); give them in row order, the first from row 0.
Every slice holds whole rows; together they must hold every row of the
image, each once. The joined file has the first slice's header and its
pixels without run-length packets (-u), so it is byte for byte the whole
render made with -u, and its pixels are the whole render's in every case.
"""

import sys

HEADER = 18


class SliceError(Exception):
    pass


def read_slice(path):
    """The header bytes (with the identification field) and the pixels of a
    slice, unpacked, as (header, width, height, pixel size, data)."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < HEADER:
        raise SliceError(f"{path}: not a Targa file (too short)")
    id_length, colour_map, image_type = data[0], data[1], data[2]
    if colour_map != 0 or image_type not in (2, 10):
        raise SliceError(f"{path}: not a true-colour Targa file of vextrel")
    width = data[12] | data[13] << 8
    height = data[14] | data[15] << 8
    size = data[16] // 8
    if size not in (2, 3, 4) or width == 0 or height == 0:
        raise SliceError(f"{path}: bad image size or pixel size")
    start = HEADER + id_length
    header = bytearray(data[:start])
    body = data[start:]
    if image_type == 2:
        pixels = body[:len(body) // size * size]
    else:
        out = bytearray()
        i = 0
        while i < len(body):
            count = (body[i] & 0x7F) + 1
            if body[i] & 0x80:
                pixel = body[i + 1:i + 1 + size]
                if len(pixel) < size:
                    break
                out += pixel * count
                i += 1 + size
            else:
                chunk = body[i + 1:i + 1 + count * size]
                out += chunk[:len(chunk) // size * size]
                i += 1 + count * size
        pixels = bytes(out)
    return header, width, height, size, pixels


def join(output, slices):
    joined = bytearray()
    first = None
    for path in slices:
        header, width, height, size, pixels = read_slice(path)
        if first is None:
            first = (header, width, height, size)
        elif (width, height, size) != first[1:]:
            raise SliceError(f"{path}: not a slice of the same image as {slices[0]}")
        row = width * size
        if len(pixels) % row != 0:
            raise SliceError(f"{path}: holds a part of a row ({len(pixels) // size} pixels)")
        joined += pixels
    header, width, height, size = first
    rows = len(joined) // (width * size)
    if rows != height:
        raise SliceError(f"the slices hold {rows} rows, the image has {height}")
    header[2] = 2  # no run-length packets
    with open(output, "wb") as f:
        f.write(bytes(header) + bytes(joined))


def main(argv):
    if len(argv) < 3:
        print("usage: join_slices.py whole.tga slice1.tga [slice2.tga ...]", file=sys.stderr)
        return 2
    try:
        join(argv[1], argv[2:])
    except (OSError, SliceError) as e:
        print(f"join_slices.py: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

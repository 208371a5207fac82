"""Decodes a Targa file with Pillow and writes its pixels as raw RGB bytes
(width and height as two 16-bit numbers, then the rows from the top of the
picture down). Exit status 2 when Pillow is missing, 3 for a bad file.

Pillow's run-length decoder stops at row ends, while our packets may run on
into the next row; a run-length file is therefore first expanded here, with
a decoder written from the file format alone, into the equivalent
uncompressed file, which Pillow then reads."""
import io
import sys

try:
    from PIL import Image
except ImportError:
    sys.exit(2)


def expand(data):
    if data[2] != 10:
        return data
    width = data[12] | data[13] << 8
    height = data[14] | data[15] << 8
    bpp = data[16] // 8
    pos = 18 + data[0]
    pixels = bytearray()
    total = width * height * bpp
    while len(pixels) < total:
        header = data[pos]
        count = (header & 127) + 1
        pos += 1
        if header & 128:
            pixels += data[pos:pos + bpp] * count
            pos += bpp
        else:
            pixels += data[pos:pos + count * bpp]
            pos += count * bpp
    if pos != len(data) or len(pixels) != total:
        sys.exit(3)
    out = bytearray(data[:18 + data[0]])
    out[2] = 2
    return bytes(out) + bytes(pixels)


with open(sys.argv[1], "rb") as f:
    raw = expand(f.read())
with Image.open(io.BytesIO(raw)) as im:
    im.load()
    rgb = im.convert("RGB")
    with open(sys.argv[2], "wb") as out:
        out.write(bytes([rgb.width & 255, rgb.width >> 8, rgb.height & 255, rgb.height >> 8]))
        out.write(rgb.tobytes())

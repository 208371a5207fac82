"""Targa decoding for the end-to-end tests: Pillow decodes the pixels, after
our own run-length packets (which may run on from one row into the next,
something Pillow's decoder refuses) have been expanded into the equivalent
uncompressed file by a decoder written from the file format alone."""
import io

from PIL import Image


class TargaError(Exception):
    pass


def header(data):
    if len(data) < 18:
        raise TargaError("short header")
    return {
        "id_length": data[0],
        "image_type": data[2],
        "width": data[12] | data[13] << 8,
        "height": data[14] | data[15] << 8,
        "depth": data[16],
        "descriptor": data[17],
    }


def expand(data):
    """The uncompressed equivalent of a type-10 file (other files unchanged).
    Raises TargaError when the packets do not cover the image exactly or
    bytes follow the last packet."""
    h = header(data)
    if h["image_type"] != 10:
        return data
    bpp = h["depth"] // 8
    pos = 18 + h["id_length"]
    total = h["width"] * h["height"] * bpp
    pixels = bytearray()
    while len(pixels) < total:
        if pos >= len(data):
            raise TargaError("file ends inside the pixel data")
        head = data[pos]
        count = (head & 127) + 1
        pos += 1
        if head & 128:
            pixels += data[pos:pos + bpp] * count
            pos += bpp
        else:
            pixels += data[pos:pos + count * bpp]
            pos += count * bpp
    if pos != len(data) or len(pixels) != total:
        raise TargaError("packets do not end with the image")
    out = bytearray(data[:18 + h["id_length"]])
    out[2] = 2
    return bytes(out) + bytes(pixels)


def decode(path):
    """(width, height, rows) with rows a list of lists of (r, g, b) tuples,
    the top row of the picture first."""
    with open(path, "rb") as f:
        data = f.read()
    with Image.open(io.BytesIO(expand(data))) as im:
        im.load()
        rgb = im.convert("RGB")
        w, h = rgb.size
        flat = list(rgb.getdata())
    return w, h, [flat[y * w:(y + 1) * w] for y in range(h)]


def save_png(path, png_path):
    with open(path, "rb") as f:
        data = f.read()
    with Image.open(io.BytesIO(expand(data))) as im:
        im.convert("RGB").save(png_path)


MAGICK = "/usr/bin/convert"


def decode_magick(path):
    """The same as decode() through ImageMagick, which reads packets that run
    across rows directly; None when ImageMagick is not installed."""
    import os
    import subprocess
    if not os.path.exists(MAGICK):
        return None
    ppm = subprocess.run([MAGICK, path, "-auto-orient", "-depth", "8", "ppm:-"], capture_output=True,
                         check=True, timeout=60).stdout
    # P6 header: magic, width, height, maximum, each followed by white space;
    # a comment (the identification text) runs from "#" to the line end.
    fields, pos = [], 0
    while len(fields) < 4:
        while ppm[pos:pos + 1].isspace() or ppm[pos:pos + 1] == b"#":
            if ppm[pos:pos + 1] == b"#":
                while ppm[pos:pos + 1] not in (b"\n", b""):
                    pos += 1
            pos += 1
        start = pos
        while not ppm[pos:pos + 1].isspace():
            pos += 1
        fields.append(ppm[start:pos])
    pos += 1
    w, h = int(fields[1]), int(fields[2])
    data = ppm[pos:pos + w * h * 3]
    flat = [tuple(data[i:i + 3]) for i in range(0, len(data), 3)]
    return w, h, [flat[y * w:(y + 1) * w] for y in range(h)]

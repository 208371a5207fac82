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

"""Pictures for end-to-end tests: reading PPM, BMP and PNG files, the screen
as an independent grab sees it, pixel comparison at a screen's precision, and
waiting until a file the program writes is complete."""

import os
import subprocess

import e2elib


def read_ppm(data):
    """(width, height, rgb bytes) of a binary 8-bit PPM."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b"P6" and fields[3] == b"255", fields
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def to_ppm(display, source, crop=None):
    """Any image file ImageMagick reads (or "x:root" style sources) as PPM data."""
    args = ["convert", source]
    if crop:
        args += ["-crop", "%dx%d+%d+%d" % crop, "+repage"]
    return read_ppm(display.run(args + ["-depth", "8", "ppm:-"], binary=True))


def grab_screen(display, crop=None):
    """The screen as ImageMagick's import sees it: (width, height, rgb).
    crop: (width, height, x, y)."""
    args = ["import", "-window", "root"]
    if crop:
        args += ["-crop", "%dx%d+%d+%d" % crop, "+repage"]
    return read_ppm(display.run(args + ["-depth", "8", "ppm:-"], binary=True))


def crop_rgb(image, x, y, width, height):
    """The rgb bytes of a rectangle of (width, height, rgb)."""
    full_width, _, rgb = image
    out = bytearray()
    for row in range(y, y + height):
        out += rgb[3 * (row * full_width + x):3 * (row * full_width + x + width)]
    return bytes(out)


def still_image(display, window, move_pointer=True, drawn=False):
    """The window's client area once it has stopped changing: two grabs in a
    row that agree (with drawn, also showing more than one colour). The
    pointer is moved out of the way first unless move_pointer is false."""
    if move_pointer:
        display.run(["xdotool", "mousemove", "0", "0"])
    x, y, w, h = display.geometry(window)
    last = [None]

    def settled():
        image = grab_screen(display, (w, h, x, y))
        same = image == last[0] and (not drawn or image[2] != image[2][:3] * (w * h))
        last[0] = image
        return same and image

    return e2elib.wait_for(settled, timeout=15, interval=0.2, what="a still window")


def read_bmp(path):
    """(width, height, bits, palette, rows) of an uncompressed BMP; rows top row
    first as bytes (padding removed), palette as a list of (r, g, b)."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:2] == b"BM", "not a BMP"
    off = int.from_bytes(data[10:14], "little")
    hsize = int.from_bytes(data[14:18], "little")
    width = int.from_bytes(data[18:22], "little", signed=True)
    height = int.from_bytes(data[22:26], "little", signed=True)
    bits = int.from_bytes(data[28:30], "little")
    used = int.from_bytes(data[46:50], "little")
    entries = (used or (1 << bits)) if bits <= 8 else 0
    palette = []
    for i in range(entries):
        p = 14 + hsize + 4 * i
        palette.append((data[p + 2], data[p + 1], data[p]))
    stride = ((width * bits + 31) // 32) * 4
    rows = []
    for r in range(abs(height)):
        start = off + r * stride
        rows.append(data[start:start + (width * bits + 7) // 8])
    if height > 0:
        rows.reverse()
    return width, abs(height), bits, palette, rows


def bmp_rgb(path):
    """(width, height, bits, rgb bytes top row first) of a BMP file."""
    width, height, bits, palette, rows = read_bmp(path)
    out = bytearray()
    for row in rows:
        if bits == 8:
            for index in row:
                out += bytes(palette[index])
        elif bits == 24:
            for x in range(width):
                b, g, r = row[3 * x:3 * x + 3]
                out += bytes((r, g, b))
        else:
            raise AssertionError("unexpected BMP depth %d" % bits)
    return width, height, bits, bytes(out)


def png_size(data):
    """(width, height) from the header of PNG data."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    return int.from_bytes(data[16:20], "big"), int.from_bytes(data[20:24], "big")


def channel_bits(depth):
    """Bits per channel (red, green, blue) of a TrueColor screen of this depth."""
    return {8: (8, 8, 8), 15: (5, 5, 5), 16: (5, 6, 5), 24: (8, 8, 8), 30: (8, 8, 8)}[depth]


def mismatches(a, b, depth, limit=5):
    """Pixels of two RGB byte strings that differ at the screen's precision:
    channels of 15- and 16-bit screens are compared in their own bits. A 30-bit
    screen keeps 10 bits, of which an 8-bit file holds the top 8; programs round
    them either way, so one step is allowed there."""
    assert len(a) == len(b), (len(a), len(b))
    bits = channel_bits(depth)
    tolerance = 1 if depth == 30 else 0
    wrong = []
    for i in range(0, len(a), 3):
        for c in range(3):
            shift = 8 - bits[c]
            if abs((a[i + c] >> shift) - (b[i + c] >> shift)) > tolerance:
                wrong.append(i // 3)
                break
        if len(wrong) >= limit:
            break
    return wrong


def photo(path, width, height, seed=7):
    """A photo-like still picture: a plasma fractal, smoothed a little."""
    subprocess.run(["convert", "-seed", str(seed), "-size", "%dx%d" % (width, height),
                    "plasma:fractal", "-blur", "0x1", path], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wait_file(path, complete, timeout=20):
    """Waits until the file exists and complete(its bytes) is true."""
    def done():
        try:
            with open(path, "rb") as f:
                return complete(f.read())
        except OSError:
            return False
    e2elib.wait_for(done, timeout=timeout, what=os.path.basename(path))


def bmp_complete(width, height, bits):
    """A test of a BMP file's bytes: all there for this size and depth."""
    stride = (width * bits + 31) // 32 * 4
    size = 54 + (1024 if bits == 8 else 0) + stride * height
    return lambda data: len(data) == size


def jpeg_complete(data):
    return len(data) > 4 and data.endswith(b"\xff\xd9")

#!/usr/bin/env python3
"""Writes the browser test's images into dir/img/: a PNG, a JPEG and a GIF of known sizes.

    python3 tests/browser_site/make_images.py

The PNG and the GIF are built here byte by byte; the JPEG is encoded by cjpeg (Debian
package libjpeg-turbo-progs), which is needed only to make the files again, not to test.
The images are committed; their sizes are what the browser test expects to see decoded.
"""

import os
import struct
import subprocess
import zlib

IMG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dir", "img")

PNG_SIZE = (12, 8)
JPEG_SIZE = (16, 10)
GIF_SIZE = (10, 6)


def pixels(width, height):
    """An RGB gradient, row by row."""
    return [[(x * 255 // max(width - 1, 1), y * 255 // max(height - 1, 1), 128)
             for x in range(width)] for y in range(height)]


def png(width, height):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = b"".join(b"\x00" + bytes(c for px in row for c in px)
                   for row in pixels(width, height))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)  # 8-bit RGB
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def gif(width, height):
    """A four-colour GIF whose LZW stream restarts with a clear code every two pixels.

    With a minimum code size of 2 the codes are 3 bits wide: 0-3 the colours, 4 clear,
    5 end. Two codes after a clear add a single table entry, so the width never grows.
    """
    palette = bytes([255, 0, 0, 0, 160, 0, 0, 0, 255, 255, 255, 255])
    colours = [(x + y) % 4 for y in range(height) for x in range(width)]
    codes = []
    for i in range(0, len(colours), 2):
        codes.append(4)
        codes.extend(colours[i:i + 2])
    codes.append(5)
    bits, nbits, data = 0, 0, bytearray()
    for code in codes:
        bits |= code << nbits
        nbits += 3
        while nbits >= 8:
            data.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        data.append(bits & 0xFF)
    blocks = b"".join(bytes([len(data[i:i + 255])]) + bytes(data[i:i + 255])
                      for i in range(0, len(data), 255))
    return (b"GIF89a" + struct.pack("<HHBBB", width, height, 0x81, 0, 0) + palette +
            b"," + struct.pack("<HHHHB", 0, 0, width, height, 0) +
            b"\x02" + blocks + b"\x00;")


def jpeg(width, height):
    ppm = b"P6\n%d %d\n255\n" % (width, height) + bytes(
        c for row in pixels(width, height) for px in row for c in px)
    return subprocess.run(["cjpeg", "-quality", "90"], input=ppm, check=True,
                          capture_output=True, timeout=30).stdout


def main():
    os.makedirs(IMG, exist_ok=True)
    for name, data in (("gradient.png", png(*PNG_SIZE)),
                       ("gradient.jpg", jpeg(*JPEG_SIZE)),
                       ("checks.gif", gif(*GIF_SIZE))):
        with open(os.path.join(IMG, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Writes the images the resource fixture script names into the folder given:
fixture.bmp, 64 x 48 at 8 bits with a 256-colour palette (4,136 bytes without its file
header), and fixture.ico with two 32-bit images (16 x 16 and 32 x 32)."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from image_files import bitmap_file, icon_file, icon_image, info_header  # noqa: E402


def bitmap():
    width, height = 64, 48
    palette = b''.join(struct.pack('<BBBB', i, 255 - i, i // 2, 0) for i in range(256))
    pixels = bytes((x + 3 * y) % 256 for y in range(height) for x in range(width))
    body = info_header(width, height, 8, 256) + palette + pixels
    assert len(body) == 4136
    return bitmap_file(body, len(palette))


def icon():
    def colours(size):
        return bytes((x * 7 + y * 3 + c) % 256 for y in range(size) for x in range(size) for c in range(4))
    return icon_file([(size, icon_image(size, colours(size))) for size in (16, 32)])


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in (('fixture.bmp', bitmap()), ('fixture.ico', icon())):
        with open(os.path.join(folder, name), 'wb') as out:
            out.write(data)


main()

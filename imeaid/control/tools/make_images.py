#!/usr/bin/python3
"""Writes the reading control's toolbox bitmap (readctl2.bmp, 16 x 15 at 24 bits: a speech
balloon) and its icon (readctl2.ico, 16 x 16 and 32 x 32 at 32 bits) into the folder given."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "platform", "res", "tools"))
from image_files import bitmap_file, icon_file, icon_image, info_header  # noqa: E402


def inside(x, y, size):
    # A balloon: an ellipse in the upper part, a tail below its left half.
    cx, cy, rx, ry = size / 2, size * 0.6, size * 0.45, size * 0.3
    if ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1:
        return True
    return size * 0.25 <= x <= size * 0.4 and y < size * 0.35 and y >= size * 0.35 - (x - size * 0.25)


def bitmap():
    width, height = 16, 15
    stride = (width * 24 + 31) // 32 * 4
    rows = b''
    for y in range(height):
        row = b''.join(b'\x40\x40\x40' if inside(x, y, width) else b'\xc0\xc0\xc0' for x in range(width))
        rows += row + bytes(stride - len(row))
    return bitmap_file(info_header(width, height, 24) + rows)


def icon():
    def colours(size):
        return b''.join(b'\x30\x30\x30\xff' if inside(x, y, size) else b'\x00\x00\x00\x00'
                        for y in range(size) for x in range(size))
    return icon_file([(size, icon_image(size, colours(size))) for size in (16, 32)])


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in (('readctl2.bmp', bitmap()), ('readctl2.ico', icon())):
        with open(os.path.join(folder, name), 'wb') as out:
            out.write(data)


main()

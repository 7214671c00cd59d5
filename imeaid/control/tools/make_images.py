#!/usr/bin/python3
"""Writes the reading control's toolbox bitmap (readctl2.bmp, 16 x 15 at 24 bits: a speech
balloon) and its icon (readctl2.ico, 16 x 16 and 32 x 32 at 32 bits) into the folder given."""
import os
import struct
import sys


def info_header(width, height, bits):
    stride = (width * bits + 31) // 32 * 4
    return struct.pack('<IiiHHIIiiII', 40, width, height, 1, bits, 0, stride * abs(height), 2835, 2835, 0, 0)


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
    body = info_header(width, height, 24) + rows
    return b'BM' + struct.pack('<IHHI', 14 + len(body), 0, 0, 54) + body


def icon_image(size):
    header = info_header(size, size * 2, 32)
    colours = b''.join(b'\x30\x30\x30\xff' if inside(x, y, size) else b'\x00\x00\x00\x00'
                       for y in range(size) for x in range(size))
    mask = bytes(((size + 31) // 32 * 4) * size)
    return header + colours + mask


def icon():
    images = [icon_image(16), icon_image(32)]
    directory = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b''
    for size, image in zip((16, 32), images):
        entries += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return directory + entries + b''.join(images)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in (('readctl2.bmp', bitmap()), ('readctl2.ico', icon())):
        with open(os.path.join(folder, name), 'wb') as out:
            out.write(data)


main()

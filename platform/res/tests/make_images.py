#!/usr/bin/python3
"""Writes the images the resource fixture script names into the folder given:
fixture.bmp, 64 x 48 at 8 bits with a 256-colour palette (4,136 bytes without its file
header), and fixture.ico with two 32-bit images (16 x 16 and 32 x 32)."""
import os
import struct
import sys


def info_header(width, height, bits, colors=0):
    stride = (width * bits + 31) // 32 * 4
    return struct.pack('<IiiHHIIiiII', 40, width, height, 1, bits, 0, stride * abs(height), 2835, 2835, colors, 0)


def bitmap():
    width, height = 64, 48
    palette = b''.join(struct.pack('<BBBB', i, 255 - i, i // 2, 0) for i in range(256))
    pixels = bytes((x + 3 * y) % 256 for y in range(height) for x in range(width))
    body = info_header(width, height, 8, 256) + palette + pixels
    assert len(body) == 4136
    return b'BM' + struct.pack('<IHHI', 14 + len(body), 0, 0, 14 + 40 + len(palette)) + body


def icon_image(size):
    header = info_header(size, size * 2, 32)
    colours = bytes((x * 7 + y * 3 + c) % 256 for y in range(size) for x in range(size) for c in range(4))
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
    for name, data in (('fixture.bmp', bitmap()), ('fixture.ico', icon())):
        with open(os.path.join(folder, name), 'wb') as out:
            out.write(data)


main()

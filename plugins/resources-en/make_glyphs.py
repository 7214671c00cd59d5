#!/usr/bin/python3
"""Draws the glyphs of the panel's buttons into the folder given (glyph201.bmp ...), and the
program's icon (program.ico: a record button over a book, at 16, 24, 32 and 48 pixels and 32
bits). The glyphs are 64 x 48
at 8 bits with a 256-colour palette (4,136 bytes without the file header). Four colours: light
grey 0xC0C0C0 is transparent, black the body, white its lit top-left edge, 0x806060 (a
COLORREF, so red 0x60, green 0x60, blue 0x80) its shaded bottom-right edge. The files are
kept in the tree; run this again after changing a shape."""
import os
import struct
import sys

WIDTH, HEIGHT = 64, 48
GREY, BLACK, WHITE, SHADOW = 0, 1, 2, 3


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x <= x1 and y0 <= y <= y1


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def right(x0, y0, x1, y1):
    """A triangle pointing right inside the box."""
    mid, half = (y0 + y1) / 2, (y1 - y0) / 2
    return lambda x, y: x0 <= x <= x1 and abs(y - mid) <= half * (x1 - x) / (x1 - x0)


def left(x0, y0, x1, y1):
    mid, half = (y0 + y1) / 2, (y1 - y0) / 2
    return lambda x, y: x0 <= x <= x1 and abs(y - mid) <= half * (x - x0) / (x1 - x0)


def up(x0, y0, x1, y1):
    mid, half = (x0 + x1) / 2, (x1 - x0) / 2
    return lambda x, y: y0 <= y <= y1 and abs(x - mid) <= half * (y - y0) / (y1 - y0)


def down(x0, y0, x1, y1):
    mid, half = (x0 + x1) / 2, (x1 - x0) / 2
    return lambda x, y: y0 <= y <= y1 and abs(x - mid) <= half * (y1 - y) / (y1 - y0)


def ring(cx, cy, r, inner):
    return lambda x, y: inner * inner < (x - cx) ** 2 + (y - cy) ** 2 <= r * r


GLYPHS = {
    201: [circle(32, 24, 15)],                                       # record
    202: [rect(20, 9, 28, 39), rect(36, 9, 44, 39)],                 # pause
    203: [rect(12, 10, 16, 38), left(18, 10, 50, 38)],               # previous section
    204: [right(14, 10, 46, 38), rect(48, 10, 52, 38)],              # next section
    205: [left(16, 14, 46, 34)],                                     # previous phrase
    206: [right(18, 14, 48, 34)],                                    # next phrase
    207: [up(16, 8, 48, 24), rect(27, 24, 37, 40)],                  # level up
    208: [rect(27, 8, 37, 24), down(16, 24, 48, 40)],                # level down
    209: [rect(14, 10, 24, 38), rect(27, 10, 37, 38), rect(40, 10, 50, 38)],  # group
    210: [rect(18, 8, 46, 40)],                                      # page
    211: [down(20, 8, 44, 40)],                                      # mark
    212: [left(10, 12, 30, 36), left(32, 12, 52, 36)],               # slower
    213: [right(12, 12, 32, 36), right(34, 12, 54, 36)],             # faster
    214: [ring(32, 24, 16, 9)],                                      # record mode
    215: [rect(16, 8, 48, 12), up(16, 14, 48, 40)],                  # top
    216: [down(16, 8, 48, 34), rect(16, 36, 48, 40)],                # bottom
    217: [rect(18, 10, 46, 38)],                                     # stop
    218: [left(8, 12, 30, 36), left(30, 12, 52, 36), rect(53, 12, 56, 36)],  # rewind
    219: [right(20, 8, 48, 40)],                                     # play
    221: [right(8, 12, 30, 36), right(30, 12, 52, 36), rect(53, 12, 56, 36)],  # fast forward
}


def inside(shapes, x, y):
    return 0 <= x < WIDTH and 0 <= y < HEIGHT and any(shape(x, y) for shape in shapes)


def pixel(shapes, x, y):
    if not inside(shapes, x, y):
        return GREY
    if not inside(shapes, x - 1, y) or not inside(shapes, x, y - 1):
        return WHITE
    if not inside(shapes, x + 1, y) or not inside(shapes, x, y + 1):
        return SHADOW
    return BLACK


def bitmap(shapes):
    palette = [(0xC0, 0xC0, 0xC0), (0, 0, 0), (0xFF, 0xFF, 0xFF), (0x80, 0x60, 0x60)]  # blue, green, red
    palette += [(0, 0, 0)] * (256 - len(palette))
    colours = b''.join(struct.pack('<BBBB', b, g, r, 0) for b, g, r in palette)
    # Rows bottom-up, as a DIB stores them.
    pixels = bytes(pixel(shapes, x, y) for y in reversed(range(HEIGHT)) for x in range(WIDTH))
    header = struct.pack('<IiiHHIIiiII', 40, WIDTH, HEIGHT, 1, 8, 0, len(pixels), 2835, 2835, 256, 4)
    body = header + colours + pixels
    assert len(body) == 4136
    return b'BM' + struct.pack('<IHHI', 14 + len(body), 0, 0, 14 + 40 + len(colours)) + body


def icon_image(size):
    """One 32-bit icon image: a dark blue book with a red record dot, on a clear ground."""
    def colour(x, y):
        u, v = x / size, y / size
        if (u - 0.68) ** 2 + (v - 0.68) ** 2 <= 0.22 ** 2:
            return (0x20, 0x20, 0xD0, 0xFF)  # blue, green, red, alpha
        if 0.12 <= u <= 0.72 and 0.1 <= v <= 0.85:
            return (0x80, 0x40, 0x20, 0xFF) if u > 0.2 else (0xE0, 0xE0, 0xE0, 0xFF)
        return (0, 0, 0, 0)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b''.join(bytes(colour(x, y)) for y in reversed(range(size)) for x in range(size))
    mask_stride = (size + 31) // 32 * 4
    return header + pixels + bytes(mask_stride * size)


def icon(sizes=(16, 24, 32, 48)):
    images = [icon_image(size) for size in sizes]
    directory = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b''
    for size, image in zip(sizes, images):
        entries += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return directory + entries + b''.join(images)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for number, shapes in GLYPHS.items():
        with open(os.path.join(folder, 'glyph%d.bmp' % number), 'wb') as out:
            out.write(bitmap(shapes))
    with open(os.path.join(folder, 'program.ico'), 'wb') as out:
        out.write(icon())


if __name__ == '__main__':
    main()

#!/usr/bin/env python3
"""Writes the program's own pictures as uncompressed 24-bit bitmaps: the two pictures of the
about box (220, the program's picture: an open book with a sound wave; 254, the maker's
mark) and the toolbar strip (102, one 16 x 15 image per button in the toolbar's order).
Run it from this folder; the bitmaps are kept in the repository."""
import struct

def write_bmp(path, width, height, pixel):
    row = (width * 3 + 3) & ~3
    data = bytearray()
    for y in range(height - 1, -1, -1):          # bottom-up rows
        line = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            line += bytes((b, g, r))
        data += line + bytes(row - len(line))
    header = struct.pack('<2sIHHI', b'BM', 14 + 40 + len(data), 0, 0, 14 + 40)
    info = struct.pack('<IiiHHIIiiII', 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, 'wb') as f:
        f.write(header + info + data)

WHITE, BLACK, BLUE, GREY, RED = (255, 255, 255), (0, 0, 0), (0, 64, 160), (128, 128, 128), (192, 0, 0)

def book(x, y):
    # Two pages of an open book, a spine in the middle, a wave across the lower half.
    if 8 <= y <= 40 and 6 <= x <= 57:
        if x in (6, 57) or y in (8, 40) or x == 31 or x == 32:
            return BLACK
        wave = 30 + int(6 * __import__('math').sin((x - 6) / 4.0))
        if abs(y - wave) <= 1:
            return BLUE
        return WHITE
    return GREY

def mark(x, y):
    # A ring with the letter K inside.
    dx, dy = x - 32, y - 24
    d = (dx * dx + dy * dy) ** 0.5
    if 18 <= d <= 21:
        return RED
    if 14 <= y <= 34 and (x in (24, 25) or abs((x - 26) - abs(y - 24)) <= 1 and 26 <= x <= 38):
        return BLACK
    return WHITE

# Toolbar images: new, open, cut, copy, paste, build book, CD write, about.
def toolbar(x, y):
    button, px = divmod(x, 16)
    shapes = {
        0: lambda: 3 <= px <= 11 and 1 <= y <= 13 and (px in (3, 11) or y in (1, 13)),
        1: lambda: 1 <= px <= 14 and 4 <= y <= 12 and (px in (1, 14) or y in (4, 12) or (y == 3 and px <= 6)),
        2: lambda: (abs(px - 4 - (y - 2) // 2) == 0 or abs(px - 11 + (y - 2) // 2) == 0) and y <= 9 or (y >= 10 and (abs(px - 4) + abs(y - 11) <= 2 or abs(px - 11) + abs(y - 11) <= 2)),
        3: lambda: (2 <= px <= 9 and 1 <= y <= 9 and (px in (2, 9) or y in (1, 9))) or (6 <= px <= 13 and 5 <= y <= 13 and (px in (6, 13) or y in (5, 13))),
        4: lambda: 2 <= px <= 13 and 3 <= y <= 13 and (px in (2, 13) or y in (3, 13) or (y == 2 and 5 <= px <= 10)),
        5: lambda: 2 <= px <= 13 and 2 <= y <= 12 and (px in (2, 13, 7, 8) or y in (2, 12)),
        6: lambda: 3 <= ((px - 7.5) ** 2 + (y - 7) ** 2) ** 0.5 <= 6.5 or ((px - 7.5) ** 2 + (y - 7) ** 2) ** 0.5 <= 1,
        7: lambda: (px in (7, 8) and (y in (2, 3) or 6 <= y <= 12)),
    }
    return BLACK if shapes[button]() else (192, 192, 192)

write_bmp('picture220.bmp', 64, 48, book)
write_bmp('picture254.bmp', 64, 48, mark)
write_bmp('toolbar102.bmp', 16 * 8, 15, toolbar)

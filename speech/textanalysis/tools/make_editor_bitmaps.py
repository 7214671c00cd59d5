#!/usr/bin/python3
"""Draws the faces of the user dictionary editor's two speak buttons into the folder given:
speak_up.bmp (BITMAP_1, the button at rest) and speak_down.bmp (BITMAP_2, pressed): a
loudspeaker with two sound waves on a raised or sunken face, 24 x 20 pixels at 24 bits.
The page stretches them to its buttons. The files are kept in the tree; run this again
after changing a shape."""
import os
import sys

from bitmap24 import write as write_bitmap

WIDTH, HEIGHT = 24, 20
FACE, LIT, SHADE, INK = (0xD4, 0xD0, 0xC8), (0xFF, 0xFF, 0xFF), (0x80, 0x80, 0x80), (0x10, 0x20, 0x60)


def speaker(x, y, shift):
    """The loudspeaker and its waves, moved down and right by `shift` when pressed."""
    x, y = x - shift, y - shift
    if 5 <= x <= 7 and 8 <= y <= 11:
        return True  # the magnet
    if 8 <= x <= 11 and abs(y - 9.5) <= (x - 6) + 0.5:
        return True  # the cone
    for radius in (4, 7):
        distance = ((x - 11) ** 2 + (y - 9.5) ** 2) ** 0.5
        if x > 12 and abs(distance - radius) < 0.7:
            return True
    return False


def face(pressed):
    def colour(x, y):
        edge_top_left = x == 0 or y == 0
        edge_bottom_right = x == WIDTH - 1 or y == HEIGHT - 1
        if edge_top_left and not edge_bottom_right:
            return SHADE if pressed else LIT
        if edge_bottom_right:
            return LIT if pressed else SHADE
        return INK if speaker(x, y, 1 if pressed else 0) else FACE
    return colour


def write(path, colour):
    write_bitmap(path, WIDTH, HEIGHT, colour)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "bitmaps")
    os.makedirs(folder, exist_ok=True)
    write(os.path.join(folder, "speak_up.bmp"), face(False))
    write(os.path.join(folder, "speak_down.bmp"), face(True))


if __name__ == "__main__":
    main()

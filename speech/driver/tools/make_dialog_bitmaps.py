#!/usr/bin/python3
"""Draws the voice settings dialog's sample button faces into the folder given: button102.bmp
(the mask: white over the button's rounded face, black around it), button103.bmp (the face
up) and button104.bmp (the face down, pressed in), each white around the face. 40 x 24
pixels at 24 bits. The dialog draws the mask with OR, then a face with AND: inside the face
the mask's white lets the face's colours through, around it the black of the mask and the
white of the face leave the background as it was. The files are kept in the tree; run this again after changing a
shape."""
import os
import sys

# The writer the speech modules' pictures share, beside the text analysis's tools.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "textanalysis", "tools"))
from bitmap24 import write as write_bitmap  # noqa: E402

WIDTH, HEIGHT = 40, 24
WHITE, BLACK = (255, 255, 255), (0, 0, 0)
FACE, LIT, SHADE = (0x60, 0xA0, 0xE0), (0xC0, 0xE0, 0xFF), (0x30, 0x50, 0x80)


def inside(x, y):
    """The face: a rectangle with its corners rounded off by a radius of 5."""
    r = 5
    cx = min(max(x, r), WIDTH - 1 - r)
    cy = min(max(y, r), HEIGHT - 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def face(pressed):
    def colour(x, y):
        if not inside(x, y):
            return WHITE
        top_left = x < 3 or y < 3
        bottom_right = x > WIDTH - 4 or y > HEIGHT - 4
        if top_left and not bottom_right:
            return SHADE if pressed else LIT
        if bottom_right and not top_left:
            return LIT if pressed else SHADE
        return FACE
    return colour


def mask(x, y):
    return WHITE if inside(x, y) else BLACK


def write(path, colour):
    write_bitmap(path, WIDTH, HEIGHT, colour)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "bitmaps")
    os.makedirs(folder, exist_ok=True)
    write(os.path.join(folder, "button102.bmp"), mask)
    write(os.path.join(folder, "button103.bmp"), face(False))
    write(os.path.join(folder, "button104.bmp"), face(True))


if __name__ == "__main__":
    main()

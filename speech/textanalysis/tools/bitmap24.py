"""Writes a 24-bit Windows bitmap file from a colour function, for the pictures the speech
modules' resource scripts take in (the editor's speak buttons, the voice dialog's faces)."""
import struct


def write(path, width, height, colour):
    """Writes `path`: `colour(x, y)` gives each pixel's (r, g, b), y down from the top."""
    row_bytes = (width * 3 + 3) & ~3
    pixels = bytearray()
    for y in range(height - 1, -1, -1):  # bottom-up rows
        row = bytearray()
        for x in range(width):
            r, g, b = colour(x, y)
            row += bytes((b, g, r))
        row += bytes(row_bytes - len(row))
        pixels += row
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    with open(path, "wb") as out:
        out.write(header + info + pixels)

"""The bytes of the image files resource scripts name, for the scripts that draw them at
build time: a BITMAPINFOHEADER, a .bmp file around a header and its pixels, and a .ico file
of 32-bit images."""
import struct


def info_header(width, height, bits, colors=0):
    stride = (width * bits + 31) // 32 * 4
    return struct.pack('<IiiHHIIiiII', 40, width, height, 1, bits, 0, stride * abs(height), 2835, 2835, colors, 0)


def bitmap_file(body, palette_bytes=0):
    """A .bmp file of `body` (its info header, palette and pixels)."""
    return b'BM' + struct.pack('<IHHI', 14 + len(body), 0, 0, 14 + 40 + palette_bytes) + body


def icon_image(size, colours):
    """One 32-bit icon image of size x size: `colours` the bottom-up BGRA pixels, no mask."""
    mask = bytes(((size + 31) // 32 * 4) * size)
    return info_header(size, size * 2, 32) + colours + mask


def icon_file(images):
    """A .ico file of (size, image) pairs."""
    directory = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b''
    for size, image in images:
        entries += struct.pack('<BBBBHHII', size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return directory + entries + b''.join(image for _, image in images)

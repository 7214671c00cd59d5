"""Prints the class of every single byte (256 lines) and every double-byte code (65,536
lines), then the Unicode code point of every single byte's full-width form (256 lines, 0
for none; CP932 holds some of them twice, so the character is compared, not the code), as decided
from Python's cp932 codec and the Unicode character database, for the C++ classifier to be
compared against."""
import unicodedata


def double_byte_class(code):
    try:
        text = bytes([code >> 8, code & 0xFF]).decode("cp932")
    except UnicodeDecodeError:
        return 16
    if len(text) != 1:
        return 16
    name = unicodedata.name(text, "")
    if name.startswith("FULLWIDTH DIGIT"):
        return 11
    if name.startswith("FULLWIDTH LATIN CAPITAL LETTER"):
        return 12
    if name.startswith("FULLWIDTH LATIN SMALL LETTER"):
        return 13
    if name == "KATAKANA-HIRAGANA PROLONGED SOUND MARK":
        return 17
    if name.startswith("KATAKANA LETTER") and code >> 8 == 0x83:
        return 14
    if name.startswith("HIRAGANA LETTER"):
        return 15
    return 16


def single_byte_class(value):
    if value < 0x80:
        character = chr(value)
        if character.isdigit():
            return 1
        if character.isupper():
            return 2
        if character.islower():
            return 3
        return 5
    try:
        character = bytes([value]).decode("cp932")
    except UnicodeDecodeError:
        return 5
    return 4 if unicodedata.name(character, "").startswith("HALFWIDTH") else 5


def full_width(value):
    if value == 0x20:
        wide = "\u3000"
    elif 0x21 <= value <= 0x7E:
        wide = chr(0xFF01 + value - 0x21)
    elif 0xA1 <= value <= 0xDF:
        wide = unicodedata.normalize("NFKC", bytes([value]).decode("cp932"))
        # The sound marks normalise to combining marks; their spacing forms stand alone.
        wide = {"\u3099": "\u309b", "\u309a": "\u309c"}.get(wide, wide)
    else:
        return 0
    return ord(wide)


for value in range(256):
    print(single_byte_class(value))
for code in range(65536):
    print(double_byte_class(code))
for value in range(256):
    print(full_width(value))

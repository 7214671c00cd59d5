#!/usr/bin/python3
"""Writes a corpus of valid CP932 text for the typed-character tests, judged by Python's
cp932 codec: pairs of lines, the text (UTF-8) and the characters a listener hears of it
(printable ASCII but the blank, and half-width katakana), separated by U+001F."""
import random
import sys


def double_byte_characters():
    """Every double-byte code the codec decodes, trail bytes in 0x40-0x7E included."""
    found = []
    for lead in list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD)):
        for trail in list(range(0x40, 0x7F)) + list(range(0x80, 0xFD)):
            try:
                character = bytes([lead, trail]).decode("cp932")
            except UnicodeDecodeError:
                continue
            # Only characters that come back as the same single pair stay (NEC and IBM
            # duplicates come back as another pair, still one character).
            if len(character) == 1 and len(character.encode("cp932")) == 2:
                found.append(character)
    return found


def main(path):
    rng = random.Random(932)
    ascii_chars = [chr(c) for c in range(0x20, 0x7F)]
    kana = [bytes([c]).decode("cp932") for c in range(0xA1, 0xE0)]
    doubles = double_byte_characters()
    # Characters whose trail byte is a letter, a digit or "\" are the ones a byte-wise
    # reader would say by halves.
    tricky = [c for c in doubles if 0x40 <= c.encode("cp932")[1] <= 0x7E]
    lines = []
    for _ in range(40):
        text = []
        for _ in range(rng.randint(5, 30)):
            pool = rng.choice([ascii_chars, kana, doubles, tricky, tricky])
            text.append(rng.choice(pool))
        text = "".join(text)
        said = [c for c in text if len(c.encode("cp932")) == 1 and c != " "]
        lines.append(text)
        lines.append("\x1f".join(said))
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])

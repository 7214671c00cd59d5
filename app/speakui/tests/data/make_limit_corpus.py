#!/usr/bin/python3
"""Writes a corpus for the character-limit tests, judged by Python's cp932 codec: one line
per case, "text<TAB>n<TAB>cut", the texts as hex of their CP932 bytes and the cut being the
text's bytes up to the end of its n-th character. The texts mix ASCII, half-width katakana
and double-byte characters, rows 0x87 (NEC specials), 0xED-0xEE (NEC-selected IBM
extensions) and 0xFA-0xFC (IBM extensions) included: codes that do not survive a round
trip through UTF-16 unchanged."""
import codecs
import random
import sys


def valid_pairs(leads):
    pairs = []
    for lead in leads:
        for trail in list(range(0x40, 0x7F)) + list(range(0x80, 0xFD)):
            raw = bytes([lead, trail])
            try:
                if len(raw.decode("cp932")) == 1:
                    pairs.append(raw)
            except UnicodeDecodeError:
                pass
    return pairs


def characters(raw):
    """The text's characters as the codec reads them, each as its own bytes."""
    decoder = codecs.getincrementaldecoder("cp932")()
    out, pending = [], b""
    for byte in raw:
        pending += bytes([byte])
        if decoder.decode(bytes([byte])):
            out.append(pending)
            pending = b""
    assert not pending and decoder.decode(b"", final=True) == ""
    return out


def main(path):
    rng = random.Random(87)
    pools = [
        [bytes([c]) for c in range(0x20, 0x7F)],
        [bytes([c]) for c in range(0xA1, 0xE0)],
        valid_pairs([0x87]),
        valid_pairs([0xED, 0xEE]),
        valid_pairs([0xFA, 0xFB, 0xFC]),
        valid_pairs(list(range(0x81, 0xA0)) + list(range(0xE0, 0xED))),
    ]
    lines = []
    for _ in range(200):
        raw = b"".join(rng.choice(rng.choice(pools)) for _ in range(rng.randint(0, 24)))
        chars = characters(raw)
        for n in sorted({1, rng.randint(1, 30), len(chars), len(chars) + 1} - {0}):
            cut = b"".join(chars[:n])
            lines.append("%s\t%d\t%s" % (raw.hex(), n, cut.hex()))
    with open(path, "w", encoding="ascii", newline="\n") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])

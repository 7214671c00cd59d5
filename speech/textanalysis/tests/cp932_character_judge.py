#!/usr/bin/python3
"""Judges the character reader and the key normaliser with Python's cp932 codec and
unicodedata. Reads the results the test wrote, one per line:
  R <input hex> <bytes taken> <class> <half-width hex | - none | . empty>
  N <input hex> <keep case 0|1> <output hex> <input consumed>
  H <input hex> <bytes taken> <kind> <half-width hex | . empty>   (VMIsHankaku)
  C <input hex> <output hex | . empty>                            (VMConvertHankaku)
Classes come from the Unicode names (HIRAGANA LETTER 2, KATAKANA LETTER 3, FULLWIDTH DIGIT
5, FULLWIDTH LATIN 6), else from the lead byte (0x81 symbols 4, 0x83 and 0x84 7, others 8);
U+3000 and the ASCII space are 1, single bytes 0. Half-width forms: FULLWIDTH characters
whose NFKC is one ASCII character, hiragana as katakana, and NFKC read backwards over
U+FF61-U+FF9F (with the voiced and semi-voiced pairs). Full-width forms compare as text:
what the test wrote is decoded with cp932, "ﾞ" and "ﾟ" alone stand for ゛ and ゜.

usage: cp932_character_judge.py RESULTS   (prints disagreements; exit 1 on any)"""

import sys
import unicodedata

HALF = {}
for code in range(0xFF61, 0xFFA0):
    HALF.setdefault(unicodedata.normalize("NFKC", chr(code)), chr(code))
for code in range(0xFF61, 0xFFA0):
    for mark in ("\uff9e", "\uff9f"):
        full = unicodedata.normalize("NFKC", chr(code) + mark)
        if len(full) == 1:
            HALF.setdefault(full, chr(code) + mark)


def expected_read(data):
    single = len(data) == 1 or data[1] == 0
    if single:
        b = data[0]
        if b == 0:
            return 1, 0, "."
        if b == 0x20:
            return 1, 1, "20"
        if b < 0x80:
            return 1, 0, "%02x" % b
        try:
            ch = bytes([b]).decode("cp932")
        except UnicodeDecodeError:
            return 1, 0, "-"
        return 1, 0, ("%02x" % b) if unicodedata.name(ch, "").startswith("HALFWIDTH") else "-"
    lead = data[0]
    try:
        ch = data.decode("cp932")
        name = unicodedata.name(ch, "")
    except UnicodeDecodeError:
        ch, name = None, ""
    if ch == "\u3000":
        cls = 1
    elif name.startswith("HIRAGANA LETTER"):
        cls = 2
    elif name.startswith("KATAKANA LETTER"):
        cls = 3
    elif name.startswith("FULLWIDTH DIGIT"):
        cls = 5
    elif name.startswith("FULLWIDTH LATIN"):
        cls = 6
    elif lead == 0x81:
        cls = 4
    elif lead in (0x83, 0x84):
        cls = 7
    else:
        cls = 8
    half = None
    if ch == "\u3000":
        half = " "
    elif ch is not None:
        nfkc = unicodedata.normalize("NFKC", ch)
        if name.startswith("FULLWIDTH") and len(nfkc) == 1 and 0x21 <= ord(nfkc) <= 0x7E:
            half = nfkc
        elif name.startswith("HIRAGANA LETTER"):
            half = HALF.get(chr(ord(ch) + 0x60))
        else:
            half = HALF.get(ch)
    return 2, cls, half.encode("cp932").hex() if half else "-"


def cp932_has(c):
    try:
        c.encode("cp932")
        return True
    except UnicodeEncodeError:
        return False


def expected_key(data, keep):
    """ASCII to its FULLWIDTH form (upper case unless kept), half-width katakana by NFKC
    and then composed with a following voicing mark where Unicode has the pair."""
    out = []
    for c in data.decode("cp932"):
        if "!" <= c <= "~":
            out.append(chr(ord(c if keep else c.upper()) - 0x21 + 0xFF01))
        elif "\uff61" <= c <= "\uff9f":
            out.append(unicodedata.normalize("NFKC", c))
        else:
            out.append(c)
    # A kana and its mark become one character only where code page 932 has it (no ヷ, ヺ).
    full = "".join(c if cp932_has(c) else unicodedata.normalize("NFD", c)
                   for c in unicodedata.normalize("NFC", "".join(out)))
    return full.replace("\u3099", "\u309b").replace("\u309a", "\u309c"), len(data)


def expected_hankaku(data):
    """One character's half-width form and kind: the class when above 0, else by the form's
    first byte (digit 5, letter 6, 0xA0-0xDF 3, anything else or none 4); the bytes taken."""
    taken, cls, half = expected_read(data)
    form = "." if half == "-" else half
    if cls == 0:
        first = bytes.fromhex(form)[0] if form != "." else 0
        if 0x30 <= first <= 0x39:
            cls = 5
        elif 0x41 <= first <= 0x5A or 0x61 <= first <= 0x7A:
            cls = 6
        elif 0xA0 <= first <= 0xDF:
            cls = 3
        else:
            cls = 4
    return taken, cls, form


def expected_convert(data):
    """The forms of the characters of classes below 7, in order."""
    out = ""
    at = 0
    while at < len(data):
        lead = 0x81 <= data[at] <= 0x9F or 0xE0 <= data[at] <= 0xFC
        taken, cls, half = expected_read(data[at:at + (2 if lead and at + 1 < len(data) else 1)])
        if cls < 7 and half not in ("-", "."):
            out += half
        at += taken
    return out or "."


def main():
    disagreements = 0
    lines = 0
    with open(sys.argv[1], encoding="ascii") as results:
        for line in results:
            fields = line.split()
            lines += 1
            if fields[0] == "H":
                got = (int(fields[2]), int(fields[3]), fields[4])
                want = expected_hankaku(bytes.fromhex(fields[1]))
            elif fields[0] == "C":
                got = fields[2]
                want = expected_convert(bytes.fromhex(fields[1]))
            elif fields[0] == "R":
                data = bytes.fromhex(fields[1])
                got = (int(fields[2]), int(fields[3]), fields[4])
                want = expected_read(data)
            else:
                data = bytes.fromhex(fields[1])
                got = (bytes.fromhex(fields[3]).decode("cp932"), int(fields[4]))
                want = expected_key(data, fields[2] == "1")
            if got != want:
                disagreements += 1
                if disagreements <= 30:
                    print("%s: got %r, judge says %r" % (line.strip(), got, want))
    print("%d results judged, %d disagreements" % (lines, disagreements))
    sys.exit(1 if disagreements or lines == 0 else 0)


if __name__ == "__main__":
    main()

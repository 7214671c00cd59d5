#!/usr/bin/python3
"""Phrase dictionaries for the tests, written with struct alone (apart from the C++ loader).

Command:
  phrasedic.py write DIR
      DIR/good-le.hmk, DIR/good-be.hmk: the carrier phrases below in both byte orders;
      DIR/good.txt: what a loader must read from them, one line an entry or item:
          entry KEY
          item V1 V2 V3 V4 V5 KIND RULE PAUSE CODES...   (codes as FIRST:SECOND)
      DIR/broken/NAME-le.hmk and -be.hmk: twins with one fault each (the names say which).

Layout (all integers 32-bit in the file's byte order unless told):
  header, 20 bytes: "HMK", flags (bit 7: big-endian), size, version (16-bit), 0 (16-bit),
  entry count, entry area offset;
  entry area: its length, then the entries;
  entry: length (with itself), key, item count, count of items that pause, items;
  item: b (bytes after it), five accent values (0x80000000: the standard one), kind
  (0 fixed part, 1 slot), n, 2n bytes of codes padded to 4, accent rule, pause after.
"""

import os
import struct
import sys

KEEP = 0x80000000
KEEP_ACCENT, LAST_FLAT, FLAT_ON_LAST, FLAT_ON_NEXT, ALWAYS_FLAT, FLAT_TWO_AFTER = range(0x80000001, 0x80000007)
NO_PAUSE, SHORT_PAUSE = 0x80000001, 0x80000002

# Katakana morae of the fixed parts as (consonant class, vowel code); 255 = no consonant.
VOWEL = {"a": 32, "i": 33, "u": 34, "e": 35, "o": 36}
CLASS = {"": 255, "ch": 27, "r": 1, "w": 3, "y": 4, "n": 5, "m": 7, "z": 11, "b": 13, "d": 15, "g": 17,
         "h": 24, "s": 25, "sh": 26, "t": 22, "ts": 28, "k": 29, "p": 30}


def codes(romaji):
    """Mora codes of space-separated romaji morae ("tsu gi wa"); "N" is the moraic nasal."""
    out = []
    for mora in romaji.split():
        if mora == "N":
            out.append((255, 31))
        else:
            out.append((CLASS[mora[:-1]], VOWEL[mora[-1]]))
    return out


def fixed(romaji, rule=0, pause=NO_PAUSE, values=(KEEP,) * 5):
    return {"values": list(values), "kind": 0, "codes": codes(romaji), "rule": rule, "pause": pause}


def slot(rule=KEEP_ACCENT, pause=NO_PAUSE, values=(KEEP,) * 5):
    return {"values": list(values), "kind": 1, "codes": [], "rule": rule, "pause": pause}


# The carrier phrases. Keys are the tests' own numbers.
PHRASES = [
    # A fixed part, a slot and a fixed part, pausing around the slot.
    (1, [fixed("tsu gi wa", 2, 500), slot(KEEP_ACCENT, 500), fixed("de su", 1, 400)]),
    # Two slots.
    (2, [fixed("ka ra", 1, 300), slot(0, SHORT_PAUSE), fixed("to"), slot(1, 300), fixed("ma de", 1, 500)]),
    # Every accent rule of a slot and every kind of pause, with accent values of its own.
    (3, [slot(0, SHORT_PAUSE), fixed("to", 0, NO_PAUSE),
         slot(2, 0), fixed("no", 0x101),
         slot(KEEP_ACCENT, 200, (-200, 250, 200, 80, 45)),
         slot(LAST_FLAT), fixed("ga"),
         slot(FLAT_ON_LAST, SHORT_PAUSE, (KEEP, KEEP, KEEP, KEEP, 20)),
         slot(FLAT_ON_NEXT), fixed("o"),
         slot(ALWAYS_FLAT, 100),
         slot(FLAT_TWO_AFTER), fixed("ni mo", 0, 80)]),
    # Pauses long and short, the second longer than a one-byte count of tens of ms.
    (4, [fixed("a o", 1, 500), fixed("a o", 1, 3000), fixed("a o", 1, 300)]),
    # A second entry with key 1: the first one wins.
    (1, [fixed("chi ga u", 0, 300)]),
]


def item_bytes(item, e, n_override=None, b_delta=0):
    code_bytes = b"".join(bytes(c) for c in item["codes"])
    code_bytes += b"\0" * (-len(code_bytes) % 4)
    n = len(item["codes"]) if n_override is None else n_override
    body = struct.pack(e + "5I", *[v & 0xFFFFFFFF for v in item["values"]])
    body += struct.pack(e + "iI", item["kind"], n & 0xFFFFFFFF) + code_bytes
    body += struct.pack(e + "II", item["rule"] & 0xFFFFFFFF, item["pause"] & 0xFFFFFFFF)
    return struct.pack(e + "I", (len(body) + b_delta) & 0xFFFFFFFF) + body


def entry_bytes(key, items, e, pausing_delta=0, item_hook=None):
    blob = b""
    for k, item in enumerate(items):
        blob += item_hook(k, item, e) if item_hook else item_bytes(item, e)
    pausing = sum(1 for i in items if i["pause"] != NO_PAUSE) + pausing_delta
    head = struct.pack(e + "iII", key, len(items), pausing & 0xFFFFFFFF)
    return struct.pack(e + "I", 4 + len(head) + len(blob)) + head + blob


def dictionary(phrases, big, header=None, area_delta=0, entry_hook=None):
    e = ">" if big else "<"
    area = b"".join(entry_hook(key, items, e) if entry_hook else entry_bytes(key, items, e)
                    for key, items in phrases)
    h = {"magic": b"HMK", "flags": 0x80 if big else 0x00, "size": 20, "version": 1, "zero": 0,
         "count": len(phrases), "offset": 24}
    h.update(header or {})
    out = h["magic"] + bytes([h["flags"]]) + struct.pack(e + "IHHII", h["size"], h["version"], h["zero"],
                                                         h["count"] & 0xFFFFFFFF, h["offset"])
    out += b"\0" * 4  # a gap before the area: the offset is followed, not assumed
    out += struct.pack(e + "I", (len(area) + area_delta) & 0xFFFFFFFF) + area
    return out


def dump(phrases):
    lines = []
    for key, items in phrases:
        lines.append("entry %d" % key)
        for i in items:
            signed = [v - (1 << 32) if v >= 0x80000000 else v for v in i["values"] + [i["rule"], i["pause"]]]
            lines.append("item %s %d %s %s%s" % (" ".join(map(str, signed[:5])), i["kind"], signed[5], signed[6],
                                                "".join(" %d:%d" % c for c in i["codes"])))
    return "\n".join(lines) + "\n"


def broken():
    """Each fault as a function of the byte order's prefix giving a whole file."""
    p = PHRASES

    def with_item(entry_index, item_index, **kw):
        def entry_hook(key, items, e):
            if key != p[entry_index][0] or items is not p[entry_index][1]:
                return entry_bytes(key, items, e)
            return entry_bytes(key, items, e, item_hook=lambda k, item, e2:
                               item_bytes(item, e2, **kw) if k == item_index else item_bytes(item, e2))
        return entry_hook

    def changed(entry_index, item_index, **fields):
        copy = [(key, [dict(i) for i in items]) for key, items in p]
        copy[entry_index][1][item_index].update(fields)
        return copy

    def pausing_off(key, items, e):
        return entry_bytes(key, items, e, pausing_delta=1 if items is p[2][1] else 0)

    long_fixed = [(9, [fixed(" ".join(["a"] * 129), 0, 100)])]
    return {
        "b35": lambda big: dictionary(p, big, entry_hook=with_item(0, 1, b_delta=-1)),
        "kind2": lambda big: dictionary(changed(1, 1, kind=2), big),
        "second-count": lambda big: dictionary(p, big, entry_hook=pausing_off),
        "last-no-pause": lambda big: dictionary(changed(0, 2, pause=NO_PAUSE), big),
        "last-short-pause": lambda big: dictionary(changed(3, 2, pause=SHORT_PAUSE), big),
        "codes129": lambda big: dictionary(long_fixed, big),
        "n-huge": lambda big: dictionary(p, big, entry_hook=with_item(0, 0, n_override=0x40000000)),
        "n-negative": lambda big: dictionary(p, big, entry_hook=with_item(0, 0, n_override=-1)),
        "rule-unknown": lambda big: dictionary(changed(2, 0, rule=0x80000007), big),
        "rule-keep-value": lambda big: dictionary(changed(2, 0, rule=0x80000000), big),
        "pause-negative": lambda big: dictionary(changed(0, 0, pause=0xFFFFFFFB), big),
        "area-longer": lambda big: dictionary(p, big, area_delta=1),
        "area-huge": lambda big: dictionary(p, big, area_delta=0x7FFFFF00),
        "magic": lambda big: dictionary(p, big, header={"magic": b"HMJ"}),
        "size": lambda big: dictionary(p, big, header={"size": 19}),
        "version": lambda big: dictionary(p, big, header={"version": 2}),
        "zero": lambda big: dictionary(p, big, header={"zero": 1}),
        "count-zero": lambda big: dictionary(p, big, header={"count": 0}),
        "count-more": lambda big: dictionary(p, big, header={"count": len(p) + 1}),
        "count-huge": lambda big: dictionary(p, big, header={"count": 0x7FFFFFFF}),
        "offset-low": lambda big: dictionary(p, big, header={"offset": 19}),
        "offset-beyond": lambda big: dictionary(p, big, header={"offset": 0xFFFFFFF0}),
        "item-beyond-entry": lambda big: dictionary(p, big, entry_hook=with_item(3, 2, b_delta=4)),
        "item-count-huge": lambda big: dictionary(
            p, big, entry_hook=lambda key, items, e: entry_bytes(key, items, e)[:8] + struct.pack(e + "I", 0x7FFFFFFF)
            + entry_bytes(key, items, e)[12:]),
        "entry-short": lambda big: dictionary(
            p, big, entry_hook=lambda key, items, e: struct.pack(e + "I", 19) + entry_bytes(key, items, e)[4:]),
    }


def main(argv):
    if len(argv) != 3 or argv[1] != "write":
        print(__doc__, file=sys.stderr)
        return 2
    out = argv[2]
    os.makedirs(os.path.join(out, "broken"), exist_ok=True)
    for big, suffix in ((False, "le"), (True, "be")):
        with open(os.path.join(out, "good-%s.hmk" % suffix), "wb") as f:
            f.write(dictionary(PHRASES, big))
        for name, make in broken().items():
            with open(os.path.join(out, "broken", "%s-%s.hmk" % (name, suffix)), "wb") as f:
                f.write(make(big))
    with open(os.path.join(out, "good.txt"), "w") as f:
        f.write(dump(PHRASES))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

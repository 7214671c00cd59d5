#!/usr/bin/python3
"""Independent writer and reader of unit voice database files (docs/unit-voice-database.md).

Written apart from the C++ reader, with Python's struct, so each judges the other. A voice
is a plain dict (JSON-friendly):

  type_code   header byte 1, bits 0-1        rate        sample rate in Hz
  coding      0 linear, 1 mu-law, 3 mu-law with the halves of each byte exchanged
  base_pitch  five raw values in 1/64 Hz     value98     16-bit value kept as stored
  work_area   bytes of the expansion area for coded samples
  pairs       rows of 41 entries             consonants  rows of 7 entries
  bounds      run bounds                     wrap        the wrap index W
  references  [unit, position] pairs
  units       [{"phonemes": [{"symbol": "7", "level": 1500, "segments": [...]}]}]
              segments: ["silence", n] | ["voiced", at, n] | ["unvoiced", at, n]
                        | ["pitch", at, [period, ...]]
  samples     the sample area: int16 values (coding 0) or code bytes (1, 3)
  layout      optional order of the areas after the header (default below)

Commands (used by the C++ tests):
  voicedb.py write SPEC.json OUT     write a voice from a JSON spec
  voicedb.py dump FILE               print the reader's view, one fact a line
  voicedb.py sample OUT [--coding N] [--type-code N] [--small]   (--small: no wrapped runs)
  voicedb.py mulaw OUT --coding 1|3  one voiced piece holding the 256 code bytes in order
  voicedb.py many-units OUT COUNT REFERENCED_UNIT
  voicedb.py hostile DIR             damaged twins of a valid voice; prints their names
"""

import json
import os
import struct
import sys

HEADER_BYTES = 256
SYMBOLS = "6789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^"  # "6" .. "^", the 41 columns
KINDS = {"silence": 0, "voiced": 1, "unvoiced": 2, "pitch": 3}
KIND_NAMES = {v: k for k, v in KINDS.items()}
DEFAULT_LAYOUT = ["index", "units", "levels", "segments", "samples"]
WRAP_ADD = 65500
MAX_UNITS = 1025


# ---------------------------------------------------------------------------------------
# Writing

def _segment_bytes(segment):
    kind = segment[0]
    if kind == "silence":
        return struct.pack("<I", segment[1] & 0x1FFFFFFF)
    code = KINDS[kind]
    if kind in ("voiced", "unvoiced"):
        return struct.pack("<IH", code << 29 | segment[1], segment[2])
    periods = segment[2]
    return struct.pack("<IB", code << 29 | segment[1], len(periods)) + struct.pack("<%dH" % len(periods), *periods)


def _chain_bytes(segments):
    out = b""
    for i, segment in enumerate(segments):
        record = bytearray(_segment_bytes(segment))
        if i + 1 < len(segments):
            record[3] |= 0x80  # bit 31: another record follows
        out += bytes(record)
    return out


def _index_bytes(voice):
    out = struct.pack("<HH", len(voice["pairs"]), len(voice["consonants"]))
    for row in voice["pairs"]:
        assert len(row) == 41
        out += struct.pack("<41H", *row)
    for row in voice["consonants"]:
        assert len(row) == 7
        out += struct.pack("<7H", *row)
    out += struct.pack("<HH", len(voice["bounds"]), voice["wrap"])
    out += struct.pack("<%dH" % len(voice["bounds"]), *voice["bounds"])
    refs = voice["references"]
    out += struct.pack("<I", voice.get("reference_count", len(refs)))
    out += struct.pack("<%dH" % len(refs), *[r[0] for r in refs])
    out += bytes(r[1] for r in refs)
    return out


def build(voice):
    """The bytes of a voice file, and the file offset of every area and record (for
    tests that damage one field)."""
    layout = voice.get("layout", DEFAULT_LAYOUT)
    segments = b""
    chain_at = []  # per unit, per phoneme: offset inside the segment area
    for unit in voice["units"]:
        offsets = []
        for phoneme in unit["phonemes"]:
            offsets.append(len(segments))
            segments += _chain_bytes(phoneme["segments"])
        chain_at.append(offsets)
    levels = b""
    for unit in voice["units"]:
        values = [p["level"] for p in unit["phonemes"]]
        levels += struct.pack("<B%dH" % len(values), len(values), *values)
    if voice["coding"] == 0:
        samples = struct.pack("<%dh" % len(voice["samples"]), *voice["samples"])
    else:
        samples = bytes(voice["samples"])
    index = _index_bytes(voice)

    # Areas in layout order; the unit strings need the segment area's offset first.
    sizes = {"index": len(index), "levels": len(levels), "segments": len(segments), "samples": len(samples),
             "units": sum(1 + 4 * len(u["phonemes"]) for u in voice["units"])}
    at = {}
    position = HEADER_BYTES
    for area in layout:
        if area == "samples" and voice["coding"] == 0 and position % 2:
            position += 1  # linear samples start at an even file offset
        at[area] = position
        position += sizes[area]
    units = b""
    for unit, offsets in zip(voice["units"], chain_at):
        units += bytes([len(unit["phonemes"])])
        for phoneme, offset in zip(unit["phonemes"], offsets):
            symbol = SYMBOLS.index(phoneme["symbol"])
            area_offset = at["segments"] - HEADER_BYTES + offset
            assert area_offset < 1 << 26
            units += struct.pack("<I", symbol << 26 | area_offset)
    data = {"index": index, "units": units, "levels": levels, "segments": segments, "samples": samples}

    out = bytearray(position)
    for area in layout:
        out[at[area]:at[area] + sizes[area]] = data[area]
    header = bytearray(HEADER_BYTES)
    header[0] = 0x80
    header[1] = 0x80 | voice["type_code"]
    header[2] = 3
    header[3] = 4
    area = lambda name: at[name] - HEADER_BYTES
    struct.pack_into("<I", header, 8, area("index"))
    struct.pack_into("<II", header, 16, area("units"), sizes["units"])
    struct.pack_into("<II", header, 24, area("levels"), sizes["levels"])
    struct.pack_into("<II", header, 32, area("segments"), sizes["segments"])
    struct.pack_into("<I", header, 40, area("samples"))
    struct.pack_into("<I", header, 48, voice["rate"])
    header[84], header[85], header[86] = 2, 5, voice["coding"]
    struct.pack_into("<5H", header, 88, *voice["base_pitch"])
    struct.pack_into("<H", header, 98, voice["value98"] & 0xFFFF)
    struct.pack_into("<I", header, 100, voice["work_area"])
    out[:HEADER_BYTES] = header
    places = {"areas": at, "sizes": sizes, "chains": [[at["segments"] + o for o in offs] for offs in chain_at]}
    return bytes(out), places


# ---------------------------------------------------------------------------------------
# Reading

class Malformed(Exception):
    pass


def _take(data, at, fmt):
    size = struct.calcsize(fmt)
    if at < 0 or at + size > len(data):
        raise Malformed("%s at %d runs past the end (%d)" % (fmt, at, len(data)))
    return struct.unpack_from(fmt, data, at), at + size


def parse(data):
    """The voice dict a file holds (layout aside); Malformed when it is not readable."""
    if len(data) < HEADER_BYTES:
        raise Malformed("short header")
    if data[0] != 0x80 or not data[1] & 0x80 or data[2] != 3 or data[3] <= 1:
        raise Malformed("bad tag")
    if data[84] != 2 or data[85] != 5 or data[86] not in (0, 1, 3):
        raise Malformed("bad format bytes")
    voice = {"type_code": data[1] & 3, "coding": data[86]}
    (index_at,), _ = _take(data, 8, "<I")
    (units_at, units_len, levels_at, levels_len, segs_at, segs_len, samples_at), _ = _take(data, 16, "<7I")
    (voice["rate"],), _ = _take(data, 48, "<I")
    voice["base_pitch"] = list(struct.unpack_from("<5H", data, 88))
    (voice["value98"],) = struct.unpack_from("<H", data, 98)
    (voice["work_area"],) = struct.unpack_from("<I", data, 100)

    at = HEADER_BYTES + index_at
    (pair_count, consonant_count), at = _take(data, at, "<HH")
    voice["pairs"] = []
    for _ in range(pair_count):
        row, at = _take(data, at, "<41H")
        voice["pairs"].append(list(row))
    voice["consonants"] = []
    for _ in range(consonant_count):
        row, at = _take(data, at, "<7H")
        voice["consonants"].append(list(row))
    (bound_count, voice["wrap"]), at = _take(data, at, "<HH")
    bounds, at = _take(data, at, "<%dH" % bound_count)
    voice["bounds"] = list(bounds)
    (reference_count,), at = _take(data, at, "<I")
    if reference_count & 0x40000000:
        raise Malformed("no unit numbers")
    numbers, at = _take(data, at, "<%dH" % reference_count)
    positions, at = _take(data, at, "<%dB" % reference_count)
    voice["references"] = [[n, p] for n, p in zip(numbers, positions)]

    segments_start = HEADER_BYTES + segs_at
    segments_end = segments_start + segs_len
    if segments_end > len(data):
        raise Malformed("segment area past the end")
    units = []
    at, end = HEADER_BYTES + units_at, HEADER_BYTES + units_at + units_len
    if end > len(data):
        raise Malformed("unit strings past the end")
    level_at, level_end = HEADER_BYTES + levels_at, HEADER_BYTES + levels_at + levels_len
    if level_end > len(data):
        raise Malformed("level table past the end")
    while at < end and len(units) < MAX_UNITS:
        (count,), at = _take(data[:end], at, "<B")
        words, at = _take(data[:end], at, "<%dI" % count)
        (level_count,), level_at = _take(data[:level_end], level_at, "<B")
        if level_count != count:
            raise Malformed("levels do not match the unit")
        levels, level_at = _take(data[:level_end], level_at, "<%dH" % count)
        phonemes = []
        for word, level in zip(words, levels):
            symbol = (word >> 26) + 0x36
            chain = HEADER_BYTES + (word & 0x3FFFFFF)
            phonemes.append({"symbol": chr(symbol), "level": level,
                             "segments": _read_chain(data[:segments_end], chain, segments_start)})
        units.append({"phonemes": phonemes})
    voice["units"] = units
    # The samples run to the next area after them, or to the end of the file.
    sample_start = HEADER_BYTES + samples_at
    sample_end = min([HEADER_BYTES + a for a in (index_at, units_at, levels_at, segs_at)
                      if HEADER_BYTES + a > sample_start] + [len(data)])
    sample_bytes = data[sample_start:sample_end]
    if voice["coding"] == 0:
        voice["samples"] = list(struct.unpack("<%dh" % (len(sample_bytes) // 2), sample_bytes[:len(sample_bytes) // 2 * 2]))
    else:
        voice["samples"] = list(sample_bytes)
    return voice


def _read_chain(area, at, start):
    if at < start:
        raise Malformed("chain before the segment area")
    segments = []
    while True:
        (word,), at = _take(area, at, "<I")
        kind = word >> 29 & 3
        value = word & 0x1FFFFFFF
        if kind == 0:
            segments.append(["silence", value])
        elif kind in (1, 2):
            (length,), at = _take(area, at, "<H")
            segments.append([KIND_NAMES[kind], value, length])
        else:
            (count,), at = _take(area, at, "<B")
            periods, at = _take(area, at, "<%dH" % count)
            segments.append(["pitch", value, list(periods)])
        if not word & 0x80000000:
            return segments


def runs(voice):
    """Each run's (first, end) in the reference list: run W gets 65,500 more length and
    every run after it is moved by 65,500."""
    out, start = [], 0
    for k, bound in enumerate(voice["bounds"]):
        end = bound + (WRAP_ADD if k >= voice["wrap"] else 0)
        out.append((start, end))
        start = end
    return out


def pieces(segments):
    """The pieces a chain resolves to: [kind, first sample, left, right]."""
    out = []
    for segment in segments:
        kind = segment[0]
        if kind == "silence":
            out.append(["silence", None, segment[1] // 2, segment[1] - segment[1] // 2])
        elif kind in ("voiced", "unvoiced"):
            out.append([kind, segment[1], segment[2] // 2, segment[2] - segment[2] // 2])
        else:
            start, periods = segment[1], segment[2]
            for k in range(len(periods) - 1):
                out.append(["pitch", start, periods[k], periods[k + 1]])
                start += periods[k]
    # Silences before a record end where it starts; those after the last record follow
    # the record (or silence) before them, the first one at 0.
    for i in range(len(out) - 2, -1, -1):
        if out[i][1] is None and out[i + 1][1] is not None:
            out[i][1] = max(0, out[i + 1][1] - out[i][2] - out[i][3])
    for i, piece in enumerate(out):
        if piece[1] is None:
            before = out[i - 1] if i > 0 else None
            piece[1] = before[1] + before[2] + before[3] if before else 0
    return out


def dump(voice):
    """One fact a line; the C++ test prints the same lines from its reader."""
    lines = ["type_code %d" % voice["type_code"], "rate %d" % voice["rate"], "coding %d" % voice["coding"],
             "base_pitch %s" % " ".join(map(str, voice["base_pitch"])), "value98 %d" % voice["value98"],
             "work_area %d" % voice["work_area"], "pairs %d" % len(voice["pairs"])]
    for r, row in enumerate(voice["pairs"]):
        lines += ["pair %d %d %d" % (r, c, v) for c, v in enumerate(row) if v]
    lines.append("consonants %d" % len(voice["consonants"]))
    for r, row in enumerate(voice["consonants"]):
        lines += ["consonant %d %d %d" % (r, c, v) for c, v in enumerate(row) if v]
    for k, (first, end) in enumerate(runs(voice)):
        lines.append("run %d %d %d" % (k, first, end))
    for i, (unit, position) in enumerate(voice["references"]):
        lines.append("reference %d %d %d" % (i, unit, position))
    lines.append("units %d" % len(voice["units"]))
    for u, unit in enumerate(voice["units"]):
        lines.append("unit %d %s" % (u, "".join(p["symbol"] for p in unit["phonemes"])))
        for p, phoneme in enumerate(unit["phonemes"]):
            lines.append("level %d %d %d" % (u, p, phoneme["level"]))
            for kind, first, left, right in pieces(phoneme["segments"]):
                lines.append("piece %d %d %s %d %d %d" % (u, p, kind, first, left, right))
    lines.append("sample_count %d" % len(voice["samples"]))
    if voice["coding"] == 0:
        lines.append("samples %s" % " ".join(map(str, voice["samples"])))
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------------------
# Voices the tests use

def sample_voice(coding=1, type_code=2, wrapped=True):
    """Three units over one sample area, with every segment kind, both index tables and
    (wrapped) a run list past 65,535 references. The last record of the segment area is a
    pitch-marked stretch and the last sample belongs to a piece, so any cut or overrun
    shows."""
    units = [
        {"phonemes": [  # 6 K a 6  ("@" + 28 = "\\" is K's class 29)
            {"symbol": "6", "level": 10, "segments": [["silence", 40]]},
            {"symbol": "\\", "level": 300, "segments": [["silence", 30], ["unvoiced", 0, 25]]},
            {"symbol": "7", "level": 2400, "segments": [["pitch", 25, [20, 21, 22, 20]]]},
            {"symbol": "6", "level": 12, "segments": [["silence", 41]]},
        ]},
        {"phonemes": [  # 6 a N 6
            {"symbol": "6", "level": 11, "segments": [["silence", 10], ["silence", 11]]},
            {"symbol": "7", "level": 2000, "segments": [["pitch", 108, [19, 19, 19]], ["voiced", 165, 10]]},
            {"symbol": ">", "level": 1900, "segments": [["voiced", 175, 30]]},
            {"symbol": "6", "level": 9, "segments": [["silence", 7]]},
        ]},
        {"phonemes": [  # 6 S o
            {"symbol": "6", "level": 5, "segments": [["silence", 3]]},
            {"symbol": "X", "level": 800, "segments": [["unvoiced", 205, 35]]},
            {"symbol": ";", "level": 2100, "segments": [["pitch", 240, [30, 31, 29, 30, 30]]]},
        ]},
    ]
    sample_count = 240 + 150
    if coding == 0:
        samples = [((i * 2654435761) % 65536) - 32768 for i in range(sample_count)]
    else:
        samples = [(i * 37 + 11) % 256 for i in range(sample_count)]
    pairs = [[0] * 41 for _ in range(3)]
    pairs[0][SYMBOLS.index("\\")] = 0x4000 | 0   # "6" K: run 0
    pairs[0][SYMBOLS.index("7")] = 0x8000 | 2    # "6" a: continue in pair row 2
    pairs[2][SYMBOLS.index(">")] = 0x4000 | 1    # "6" a N: run 1
    pairs[1][SYMBOLS.index("6")] = 0xC000 | 0    # continue in consonant row 0
    consonants = [[0] * 7 for _ in range(2)]
    consonants[0][0] = 0x4000 | 2                # K a: run 2 (the wrapped one)
    consonants[1][4] = 0x8000 | 1
    references = [[0, 0], [1, 0], [0, 1]] + [[2, i % 3] for i in range(3, 70004)]
    return {
        "type_code": type_code, "rate": 11025, "coding": coding, "base_pitch": [5120, 5760, 6400, 7168, 8000],
        "value98": 58982, "work_area": 2 * 61, "pairs": pairs, "consonants": consonants,
        # run 0: 0-1, run 1: 1-2, run 2 (W): 2-(4500+65500), run 3: -(4504+65500)
        "bounds": [1, 2, 4500, 4504] if wrapped else [1, 2, 6, 10], "wrap": 2 if wrapped else 4,
        "references": references[:70004 if wrapped else 10],
        "units": units, "samples": samples,
        "layout": ["index", "units", "levels", "samples", "segments"],
    }


def mulaw_voice(coding):
    voice = sample_voice(coding=coding)
    voice["units"] = [{"phonemes": [{"symbol": "7", "level": 1, "segments": [["voiced", 0, 256]]}]}]
    voice["samples"] = list(range(256))
    voice["work_area"] = 512
    voice["references"] = [[0, 0]]
    voice["bounds"], voice["wrap"] = [1], 1
    voice["pairs"], voice["consonants"] = [], []
    return voice


def many_units(count, referenced):
    voice = mulaw_voice(1)
    voice["units"] = [{"phonemes": [{"symbol": "6", "level": 0, "segments": [["silence", 1]]}]}] * (count - 1)
    voice["units"].append({"phonemes": [{"symbol": "7", "level": 1, "segments": [["voiced", 0, 256]]}]})
    voice["references"] = [[referenced, 0]]
    return voice


def hostile(directory):
    """Twins of the sample voice, each with one field wrong or one limit passed by one;
    every one of them must be refused. Returns their names."""
    made = []

    def save(name, data):
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)
        made.append(name)

    def patched(name, changes, voice=None):
        data, places = build(voice or sample_voice())
        data = bytearray(data)
        for at, fmt, value in changes(places, data):
            struct.pack_into(fmt, data, at, value)
        save(name, bytes(data))

    base, places = build(sample_voice())
    for at, value, label in [(0, 0x81, "tag-byte-0"), (1, 0x02, "type-bit-7"), (2, 4, "byte-2"),
                             (3, 1, "byte-3"), (84, 3, "byte-84"), (85, 4, "byte-85"), (86, 2, "coding-2"),
                             (86, 4, "coding-4")]:
        patched(label, lambda p, d, at=at, value=value: [(at, "<B", value)])
    patched("rate-0", lambda p, d: [(48, "<I", 0)])
    patched("base-pitch-0", lambda p, d: [(92, "<H", 0)])

    end = len(base) - HEADER_BYTES  # the area offset just past the file
    sizes = places["sizes"]
    # Each area moved so that it ends one byte past the file (its offset one past its limit).
    patched("index-offset", lambda p, d: [(8, "<I", end - sizes["index"] + 1)])
    patched("units-offset", lambda p, d: [(16, "<I", end - sizes["units"] + 1)])
    patched("levels-offset", lambda p, d: [(24, "<I", end - sizes["levels"] + 1)])
    patched("segments-offset", lambda p, d: [(32, "<I", end - sizes["segments"] + 1)])
    patched("segments-length", lambda p, d: [(36, "<I", sizes["segments"] + 1)])
    patched("units-length", lambda p, d: [(20, "<I", sizes["units"] + 1)])
    patched("levels-length", lambda p, d: [(28, "<I", sizes["levels"] + 1)])
    # The sample area one sample on: the last piece then ends one sample past the file.
    patched("samples-offset", lambda p, d: [(40, "<I", places["areas"]["samples"] - HEADER_BYTES + 1)])

    # Counts of the index block, each one more (the index placed last, so it overruns).
    last_index = sample_voice()
    last_index["layout"] = ["units", "levels", "samples", "segments", "index"]
    _, lp = build(last_index)
    index_at = lp["areas"]["index"]
    rows_end = index_at + 4 + 82 * 3 + 14 * 2
    patched("pair-count", lambda p, d: [(index_at, "<H", 4)], last_index)
    patched("consonant-count", lambda p, d: [(index_at + 2, "<H", 3)], last_index)
    patched("bound-count", lambda p, d: [(rows_end, "<H", 5)], last_index)
    patched("reference-count", lambda p, d: [(rows_end + 4 + 8, "<I", 70005)], last_index)

    # Entries naming what is not there.
    voice_index = places["areas"]["index"]
    pair = lambda row, column: voice_index + 4 + 82 * row + 2 * column
    consonant = lambda row, column: voice_index + 4 + 82 * 3 + 14 * row + 2 * column
    patched("pair-row-past", lambda p, d: [(pair(0, 1), "<H", 0x8000 | 3)])
    patched("consonant-row-past", lambda p, d: [(pair(0, 1), "<H", 0xC000 | 2)])
    patched("run-past", lambda p, d: [(consonant(1, 2), "<H", 0x4000 | 4)])
    bounds_at = voice_index + 4 + 82 * 3 + 14 * 2 + 4
    patched("bound-past-references", lambda p, d: [(bounds_at + 6, "<H", 4505)])
    patched("bounds-falling", lambda p, d: [(bounds_at + 2, "<H", 0)])
    patched("reference-count-bit-30", lambda p, d: [(bounds_at + 8, "<I", 0x40000000 | 70004)])
    numbers_at = bounds_at + 8 + 4
    positions_at = numbers_at + 2 * 70004
    patched("unit-number-past", lambda p, d: [(numbers_at + 2 * 5, "<H", 3)])
    patched("position-past", lambda p, d: [(positions_at + 3, "<B", 3)])

    # Unit strings, levels and segments.
    units_at = places["areas"]["units"]
    word = lambda unit_offset, p: units_at + unit_offset + 1 + 4 * p
    first_word = struct.unpack_from("<I", base, word(0, 0))[0]
    segments_end = places["areas"]["segments"] + sizes["segments"] - HEADER_BYTES
    patched("chain-past-area", lambda p, d: [(word(0, 0), "<I", (first_word & ~0x3FFFFFF) | segments_end)])
    patched("chain-before-area", lambda p, d: [(word(0, 0), "<I", (first_word & ~0x3FFFFFF) | 0)])
    patched("unit-count-zero", lambda p, d: [(units_at + 17 + 17, "<B", 0)])
    levels_at = places["areas"]["levels"]
    patched("level-count", lambda p, d: [(levels_at, "<B", 5)])
    # The last record of the area is a pitch-marked stretch: one more period runs past it.
    last_chain = places["chains"][2][2]
    patched("period-count", lambda p, d: [(last_chain + 4, "<B", 6)])
    # The piece [205, 240) of unit 2 grown until it passes the last sample.
    unvoiced = places["chains"][2][1]
    patched("piece-past-samples", lambda p, d: [(unvoiced + 4, "<H", 390 - 205 + 1)])
    patched("stretch-past-samples", lambda p, d: [(last_chain, "<I", 3 << 29 | 241)])
    patched("work-area-short", lambda p, d: [(100, "<I", 2 * 61 - 1)])
    patched("chain-unended", lambda p, d: [(last_chain + 3, "<B", 0xE0)])
    odd = sample_voice(coding=0)
    odd["layout"] = ["index", "units", "levels", "segments", "samples"]
    data, op = build(odd)
    data = bytearray(data)
    struct.pack_into("<I", data, 40, op["areas"]["samples"] - HEADER_BYTES - 1)
    save("linear-samples-odd", bytes(data))
    return made


def main(argv):
    command = argv[1] if len(argv) > 1 else ""
    option = lambda name, default: int(argv[argv.index(name) + 1]) if name in argv else default
    if command == "write":
        with open(argv[2]) as f:
            voice = json.load(f)
        data, _ = build(voice)
        with open(argv[3], "wb") as f:
            f.write(data)
    elif command == "dump":
        with open(argv[2], "rb") as f:
            sys.stdout.write(dump(parse(f.read())))
    elif command in ("sample", "mulaw", "many-units"):
        if command == "sample":
            voice = sample_voice(coding=option("--coding", 1), type_code=option("--type-code", 2),
                                 wrapped="--small" not in argv)
        elif command == "mulaw":
            voice = mulaw_voice(option("--coding", 1))
        else:
            voice = many_units(int(argv[3]), int(argv[4]))
        data, _ = build(voice)
        read = parse(data)
        if len(voice["units"]) > MAX_UNITS:
            assert read["units"] == voice["units"][:MAX_UNITS], "reads back the units a reader takes"
        else:
            assert read == {k: v for k, v in voice.items() if k != "layout"}, "reads back what it wrote"
        with open(argv[2], "wb") as f:
            f.write(data)
    elif command == "hostile":
        for name in hostile(argv[2]):
            print(name)
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

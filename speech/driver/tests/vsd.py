#!/usr/bin/python3
"""An independent writer and reader of the driver's voice dictionaries (".vsd"), written from
docs/voice-dictionary.md with struct only, to judge the driver's loader and its builder.

  vsd.py write OUT SPEC.json       a dictionary from a spec (below)
  vsd.py sample OUT [--coding N] [--rate R] [--damage NAME]
                                   the small fixture, whole or with one fault
  vsd.py dump FILE                 what a reader finds, in the lines the loader's dump prints
  vsd.py decode FILE FIRST COUNT   pool samples, one per line

A spec: {"rate": 11025, "coding": 0|1|2, "format": 128, "flags": 128,
         "pool": [[samples of region 0], ...],
         "sections": {"1": {"entries": [[[kind, region, a, b], ...up to 3], ...],
                            "contexts": [[previous, current, next, entry], ...],
                            "marks": [[delta, ...], ...]}}}
Each region is stored whole (ADPCM coded from a clean state, padded to even length); an
entry part's position is its region's first sample plus 16.
"""
import json
import struct
import sys

HEADER = 256
CODES = 50
NO_ROW = 0xFFFF
JOIN = 16

STEPS = [7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45, 50, 55, 60, 66, 73, 80,
         88, 97, 107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307, 337, 371, 408, 449, 494, 544, 598,
         658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066, 2272, 2499, 2749, 3024, 3327,
         3660, 4026, 4428, 4871, 5358, 5894, 6484, 7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899, 15289,
         16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767]
INDEX_CHANGE = [-1, -1, -1, -1, 2, 4, 6, 8]


def mulaw_decode(code):
    code = ~code & 0xFF
    magnitude = (((code & 0x0F) << 3) + 0x84) << ((code & 0x70) >> 4)
    return 0x84 - magnitude if code & 0x80 else magnitude - 0x84


MULAW_CODES = None


def mulaw_encode_fast(sample):
    global MULAW_CODES
    if MULAW_CODES is None:
        MULAW_CODES = sorted((mulaw_decode(c), c) for c in range(256))
    lo, hi = 0, len(MULAW_CODES) - 1
    while lo < hi:
        mid = (lo + hi) // 2
        if MULAW_CODES[mid][0] < sample:
            lo = mid + 1
        else:
            hi = mid
    candidates = [MULAW_CODES[i] for i in (lo - 1, lo) if 0 <= i < len(MULAW_CODES)]
    return min(candidates, key=lambda vc: abs(vc[0] - sample))[1]


def ima_step(state, code):
    predictor, index = state
    magnitude = code & 7
    difference = ((2 * magnitude + 1) * STEPS[index]) >> 3
    if code & 8:
        difference = -difference
    predictor = max(-32768, min(32767, predictor + difference))
    index = max(0, min(88, index + INDEX_CHANGE[magnitude]))
    return predictor, index


def ima_encode(samples):
    state = (0, 0)
    nibbles = []
    for s in samples:
        best = min(range(16), key=lambda c: abs(ima_step(state, c)[0] - s))
        state = ima_step(state, best)
        nibbles.append(best)
    if len(nibbles) % 2:
        nibbles.append(0)
    return bytes(nibbles[i] << 4 | nibbles[i + 1] for i in range(0, len(nibbles), 2))


def ima_decode(data, count):
    state = (0, 0)
    out = []
    for i in range(count):
        byte = data[i // 2]
        state = ima_step(state, byte >> 4 if i % 2 == 0 else byte & 15)
        out.append(state[0])
    return out


def encode_pool(coding, regions):
    """The pool bytes and each region's first sample."""
    starts = []
    data = bytearray()
    samples = 0
    for region in regions:
        if coding == 2 and samples % 2:
            data += b"\0"  # never: regions are padded even below
        starts.append(samples)
        if coding == 0:
            data += struct.pack("<%dh" % len(region), *region)
            samples += len(region)
        elif coding == 1:
            data += bytes(mulaw_encode_fast(s) for s in region)
            samples += len(region)
        else:
            padded = list(region) + ([0] if len(region) % 2 else [])
            data += ima_encode(padded)
            samples += len(padded)
    return bytes(data), starts


def build_section(spec, starts):
    entries = spec.get("entries", [])
    contexts = spec.get("contexts", [])
    marks = spec.get("marks", [])
    # Three levels (previous, current, next), identical rows stored once.
    level3_rows, level3_index = [], {}
    level2_rows, level2_index = [], {}
    by_previous = {}
    for previous, current, nxt, entry in contexts:
        by_previous.setdefault(previous, {}).setdefault(current, {})[nxt] = entry

    def intern(rows, index, row):
        key = tuple(row)
        if key not in index:
            index[key] = len(rows)
            rows.append(list(row))
        return index[key]

    level1 = [NO_ROW] * CODES
    for previous in sorted(by_previous):
        row2 = [NO_ROW] * CODES
        for current in sorted(by_previous[previous]):
            row3 = [NO_ROW] * CODES
            for nxt, entry in by_previous[previous][current].items():
                row3[nxt] = entry
            row2[current] = intern(level3_rows, level3_index, row3)
        level1[previous] = intern(level2_rows, level2_index, row2)
    for override in spec.get("cells", []):  # [level, row, code, value]: damage
        level, row, code, value = override
        (level1 if level == 1 else (level2_rows if level == 2 else level3_rows)[row])[code] = value

    body = bytearray()
    for row in [level1] + level2_rows + level3_rows:
        body += struct.pack("<%dH" % CODES, *row)
    for entry in entries:
        parts = list(entry) + [[0, None, 0, 0]] * (3 - len(entry))
        for kind, region, a, b in parts:
            if region is None:
                position = 0
            elif isinstance(region, dict):
                position = region["position"]
            else:
                position = starts[region] + JOIN
            body += struct.pack("<B", kind) + struct.pack("<I", position)[:3] + struct.pack("<HH", a, b)
    area = bytearray(struct.pack("<%dI" % len(marks), *([0] * len(marks))))
    offsets = []
    for deltas in marks:
        offsets.append(len(area))
        area += struct.pack("<H", len(deltas)) + struct.pack("<%db" % len(deltas), *deltas)
    area[0:4 * len(marks)] = struct.pack("<%dI" % len(marks), *offsets)
    head_bytes = 20
    marks_at = head_bytes + len(body)
    head = b"VSEC" + struct.pack("<HHHHII", len(level2_rows), len(level3_rows), len(entries), len(marks),
                                 marks_at, len(area))
    return head + bytes(body) + bytes(area)


def write(spec):
    coding = spec.get("coding", 0)
    pool, starts = encode_pool(coding, spec.get("pool", []))
    sections = {}
    for number, section in spec.get("sections", {}).items():
        sections[int(number)] = build_section(section, starts)
    header = bytearray(HEADER)
    header[0] = spec.get("format", 0x80)
    header[1] = spec.get("flags", 0x80)
    struct.pack_into("<I", header, 12, spec.get("pool_bytes", len(pool)))
    data = bytearray(pool)
    for number, at in ((1, 16), (2, 32)):
        if number in sections:
            offset = len(data)
            data += sections[number]
            struct.pack_into("<II", header, at, spec.get("offset%d" % number, offset), len(sections[number]))
    struct.pack_into("<I", header, 48, spec.get("rate", 11025))
    header[86] = spec.get("coding_byte", coding)
    out = bytes(header) + bytes(data)
    if "truncate" in spec:
        out = out[:spec["truncate"]]
    return out


def sample_spec(coding, rate, damage):
    """The small fixture: three regions (steady, pitch-marked, unvoiced), two sections."""
    import math
    steady = [int(8000 * math.sin(2 * math.pi * i / 50)) for i in range(200 + 2 * JOIN)]
    periods = [100, 102, 99, 100]
    marked = []
    for p in [JOIN] + periods + [JOIN]:
        marked += [int(12000 * math.exp(-k / 20.0)) for k in range(p)]
    seed = 12345
    noise = []
    for _ in range(300 + 2 * JOIN):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        noise.append((seed >> 16) % 4001 - 2000)
    marks = [[2, -3, 1]]
    entries = [
        [[3, 1, 100, 0], [3, 1, 100, 1], [3, 1, 100, 0]],  # a vowel: start, marked middle, end
        [[1, 0, 200, 0]],  # steady
        [[2, 1, 100, 0], [2, 2, 300, 0]],  # an unvoiced consonant: period, then frication
    ]
    contexts = [[0, 0, 0, 1], [0, 32, 0, 0], [32, 25, 33, 2], [25, 33, 0, 0], [0, 33, 0, 0], [49, 32, 49, 0]]
    spec = {"rate": rate, "coding": coding, "pool": [steady, marked, noise],
            "sections": {"1": {"entries": entries, "contexts": contexts, "marks": marks},
                         "2": {"entries": entries[:2], "contexts": contexts[:2], "marks": marks}}}
    s1 = spec["sections"]["1"]
    if damage == "short":
        spec["truncate"] = 200
    elif damage == "header-only":
        spec["truncate"] = HEADER
    elif damage == "flag":
        spec["flags"] = 0
    elif damage == "format0":
        spec["format"] = 0
        spec["coding"] = 1
        spec["coding_byte"] = 7  # ignored: format 0 is mu-law
    elif damage == "coding":
        spec["coding_byte"] = 3
    elif damage == "rate0":
        spec["rate"] = 0
    elif damage == "pool-past-end":
        spec["pool_bytes"] = 1 << 30
    elif damage == "section-past-end":
        spec["offset2"] = 1 << 20
    elif damage == "unit-outside":
        s1["entries"][1] = [[1, {"position": 900000}, 200, 0]]
    elif damage == "unit-before-pool":
        s1["entries"][1] = [[1, {"position": 3}, 200, 0]]
    elif damage == "unit-past-buffer":
        spec["pool"].append([0] * 6000)
        s1["entries"][1] = [[1, 3, 5480, 0]]
    elif damage == "row-out-of-range":
        s1["cells"] = [[2, 0, 7, 40]]
    elif damage == "entry-out-of-range":
        s1["cells"] = [[3, 0, 9, 3]]
    elif damage == "level1-out-of-range":
        s1["cells"] = [[1, 0, 12, 9]]
    elif damage == "marks-too-long":
        s1["marks"] = s1["marks"] + [[0] * 384]
    elif damage == "mark-list-missing":
        s1["entries"][0] = [[3, 1, 100, 0], [3, 1, 100, 2]]
    elif damage == "no-first-part":
        s1["entries"][1] = [[0, 0, 200, 0], [1, 0, 200, 0]]
    elif damage == "part-after-gap":
        s1["entries"][0] = [[3, 1, 100, 0], [0, None, 0, 0], [3, 1, 100, 0]]
    elif damage == "odd-adpcm":
        spec["coding"] = 2
        s1["entries"][1] = [[1, {"position": 17}, 200, 0]]
    elif damage == "no-sections":
        spec["sections"] = {}
    elif damage == "female-only":
        del spec["sections"]["1"]
    elif damage:
        raise SystemExit("unknown damage " + damage)
    return spec


class Reader:
    def __init__(self, data):
        self.data = data
        if len(data) < HEADER:
            raise ValueError("short")
        self.format, self.flags = data[0], data[1]
        self.coding = 1 if self.format == 0 else data[86]
        self.rate = struct.unpack_from("<I", data, 48)[0]
        self.pool_bytes = struct.unpack_from("<I", data, 12)[0]
        self.pool_samples = {0: self.pool_bytes // 2, 1: self.pool_bytes, 2: 2 * self.pool_bytes}[self.coding]
        self.sections = {}
        for number, at in ((1, 16), (2, 32)):
            offset, size = struct.unpack_from("<II", data, at)
            if size:
                self.sections[number] = self.read_section(HEADER + offset)

    def read_section(self, at):
        d = self.data
        assert d[at:at + 4] == b"VSEC"
        rows2, rows3, entries, lists, marks_at, marks_bytes = struct.unpack_from("<HHHHII", d, at + 4)
        p = at + 20
        level1 = list(struct.unpack_from("<%dH" % CODES, d, p))
        p += 2 * CODES
        level2 = [list(struct.unpack_from("<%dH" % CODES, d, p + 2 * CODES * r)) for r in range(rows2)]
        p += 2 * CODES * rows2
        level3 = [list(struct.unpack_from("<%dH" % CODES, d, p + 2 * CODES * r)) for r in range(rows3)]
        p += 2 * CODES * rows3
        ents = []
        for e in range(entries):
            parts = []
            for k in range(3):
                q = p + 24 * e + 8 * k
                kind = d[q]
                position = d[q + 1] | d[q + 2] << 8 | d[q + 3] << 16
                a, b = struct.unpack_from("<HH", d, q + 4)
                parts.append((kind, position, a, b))
            ents.append(parts)
        area = at + marks_at
        mark_lists = []
        for k in range(lists):
            off = struct.unpack_from("<I", d, area + 4 * k)[0]
            n = struct.unpack_from("<H", d, area + off)[0]
            mark_lists.append(list(struct.unpack_from("<%db" % n, d, area + off + 2)))
        return {"level1": level1, "level2": level2, "level3": level3, "entries": ents, "marks": mark_lists}

    def periods(self, section, a, b):
        out = [a]
        if b:
            for delta in self.sections[section]["marks"][b - 1]:
                out.append(out[-1] + delta)
        return out

    def samples(self, first, count):
        pool = self.data[HEADER:HEADER + self.pool_bytes]
        if self.coding == 0:
            return list(struct.unpack_from("<%dh" % count, pool, 2 * first))
        if self.coding == 1:
            return [mulaw_decode(c) for c in pool[first:first + count]]
        return ima_decode(pool[first // 2:], count)


def checksum(samples):
    total = 0
    for i, s in enumerate(samples):
        total = (total + (i + 1) * (s & 0xFFFF)) & 0xFFFFFFFF
    return total


def dump(reader):
    lines = ["format %d" % reader.format, "flags %d" % reader.flags, "rate %d" % reader.rate,
             "coding %d" % reader.coding, "pool_samples %d" % reader.pool_samples]
    for number in (1, 2):
        s = reader.sections.get(number)
        if not s:
            continue
        lines.append("section %d rows2 %d rows3 %d entries %d marklists %d" % (
            number, len(s["level2"]), len(s["level3"]), len(s["entries"]), len(s["marks"])))
        for code, cell in enumerate(s["level1"]):
            if cell != NO_ROW:
                lines.append("l1 %d %d %d" % (number, code, cell))
        for r, row in enumerate(s["level2"]):
            for code, cell in enumerate(row):
                if cell != NO_ROW:
                    lines.append("l2 %d %d %d %d" % (number, r, code, cell))
        for r, row in enumerate(s["level3"]):
            for code, cell in enumerate(row):
                if cell != NO_ROW:
                    lines.append("l3 %d %d %d %d" % (number, r, code, cell))
        for e, parts in enumerate(s["entries"]):
            for k, (kind, position, a, b) in enumerate(parts):
                if not kind:
                    continue
                periods = reader.periods(number, a, b) if kind == 3 else [a]
                span = sum(periods)
                samples = reader.samples(position - JOIN, span + 2 * JOIN)
                lines.append("part %d %d %d kind %d position %d a %d b %d periods %s sum %d" % (
                    number, e, k, kind, position, a, b, ",".join(map(str, periods)), checksum(samples)))
    return "\n".join(lines) + "\n"


def main(argv):
    command = argv[1]
    if command == "write":
        with open(argv[3]) as f:
            spec = json.load(f)
        with open(argv[2], "wb") as f:
            f.write(write(spec))
    elif command == "sample":
        options = dict(zip(argv[3::2], argv[4::2]))
        spec = sample_spec(int(options.get("--coding", 0)), int(options.get("--rate", 11025)),
                           options.get("--damage", ""))
        with open(argv[2], "wb") as f:
            f.write(write(spec))
    elif command == "dump":
        with open(argv[2], "rb") as f:
            sys.stdout.write(dump(Reader(f.read())))
    elif command == "decode":
        with open(argv[2], "rb") as f:
            reader = Reader(f.read())
        for s in reader.samples(int(argv[3]), int(argv[4])):
            print(s)
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main(sys.argv)

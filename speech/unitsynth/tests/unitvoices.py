#!/usr/bin/python3
"""Voices for the tests of the unit search, the placement and the waveform maker, written
through voicedb.py (docs/unit-voice-database.md). Independent of the C++ code: the index
is built here as a trie from the units' phoneme strings, by the rules the C++ walk reads.

Commands:
  unitvoices.py strings SPEC.json OUT
      SPEC: {"units": ["67\\\\76", ...],   phoneme strings, one per unit
             "depth": 3,                    longest context the index keeps
             "rate": 16000,                 optional
             "index": {...},                optional: pairs / consonants / bounds / wrap /
                                            references given outright instead of built
             "overrides": [[u, p, {...}]],  optional: a phoneme's "level" or "segments"
             "sample_count": 640}           optional: samples in the sample area
      Vowels, the moraic nasal and voiced consonants are pitch-marked stretches of four
      80-sample periods (unit u's from sample 80 x (u mod 4)), voiceless stops a closure
      and a burst, other consonants unvoiced pieces, silences silence; levels 1,500.
  unitvoices.py sawtooth OUT [--coding 0|1|3] [--value98 N] [--preemphasis C] [--level L]
                             [--rms R]
      One unit "6 7 6" (silence, a, silence) at 16,000 Hz whose "a" is a pitch-marked
      stretch of 100 periods cut from a 100 Hz sawtooth that sox makes (marks exactly
      every 160 samples), scaled to RMS R (default 1,500), level entry L (default 1,500).
      --preemphasis C stores x[i] - C x[i-1] (a coding-3 voice's samples); --value98 sets
      header offset 98.
"""

import json
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import voicedb  # noqa: E402

SYMBOLS = voicedb.SYMBOLS
VOWELS = SYMBOLS[1:8]  # "7" .. "="


def is_consonant(s):
    return "@" <= s <= "]"


def is_voiceless_stop(s):
    return "T" <= s <= "V" or "Z" <= s <= "]"


def is_pitch_marked(s):
    # vowels a..o, the moraic nasal, and the voiced consonants (nasals, R W Y Z J B D G)
    return s in "789:;>" or s in "@ABCDEFGHIJKLMNOPQ"


# ---------------------------------------------------------------------------------------
# The index: a trie over every position of every unit

def build_index(strings, depth):
    pairs = [[0] * 41 for _ in range(41)]
    consonants = [[0] * 7 for _ in range(30)]
    bounds, references = [], []

    def new_run(refs):
        references.extend([u, p] for u, p in refs)
        bounds.append(len(references))
        return 0x4000 | (len(bounds) - 1)

    def fill(table, row, refs, consumed):
        groups = {}
        for u, p in refs:
            groups.setdefault(strings[u][p + consumed], []).append((u, p))
        for symbol, group in groups.items():
            if table is consonants:
                if symbol not in VOWELS:
                    continue
                column = VOWELS.index(symbol)
            else:
                column = SYMBOLS.index(symbol)
            taken = consumed + 1
            ends = any(p + taken >= len(strings[u]) for u, p in group)
            if taken >= depth or ends:
                table[row][column] = new_run(group)
                continue
            # A consonant is followed by its vowel: its row is a consonant row when every
            # unit has a vowel next.
            if is_consonant(symbol) and all(strings[u][p + taken] in VOWELS for u, p in group):
                consonants.append([0] * 7)
                table[row][column] = 0xC000 | (len(consonants) - 1)
                fill(consonants, len(consonants) - 1, group, taken)
            else:
                pairs.append([0] * 41)
                table[row][column] = 0x8000 | (len(pairs) - 1)
                fill(pairs, len(pairs) - 1, group, taken)

    first = {}
    for u, string in enumerate(strings):
        for p in range(len(string) - 1):
            first.setdefault(string[p], []).append((u, p))
    for symbol, refs in first.items():
        if is_consonant(symbol):
            fill(consonants, ord(symbol) - ord("@"), refs, 1)
        else:
            fill(pairs, SYMBOLS.index(symbol), refs, 1)
    return {"pairs": pairs, "consonants": consonants, "bounds": bounds, "wrap": len(bounds),
            "references": references}


# ---------------------------------------------------------------------------------------
# Voices

PERIOD = 80


def strings_voice(spec):
    strings = spec["units"]
    rate = spec.get("rate", 16000)
    count = spec.get("sample_count", 8 * PERIOD)
    samples = [int(8000 * ((i % PERIOD) / PERIOD - 0.5)) + 100 * (i // PERIOD % 8) for i in range(count)]
    units = []
    for u, string in enumerate(strings):
        phonemes = []
        for s in string:
            if s in "6^":
                segments = [["silence", 2 * PERIOD]]
            elif is_pitch_marked(s):
                # each unit's stretch starts a period further on (of four), so tests can
                # tell units apart by their offsets
                segments = [["pitch", (u % 4) * PERIOD, [PERIOD] * 4]]
            elif is_voiceless_stop(s):
                segments = [["silence", PERIOD], ["unvoiced", 4 * PERIOD, PERIOD]]
            else:
                segments = [["unvoiced", 5 * PERIOD, 2 * PERIOD]]
            phonemes.append({"symbol": s, "level": 1500, "segments": segments})
        units.append({"phonemes": phonemes})
    for u, position, fields in spec.get("overrides", []):
        units[u]["phonemes"][position].update(fields)
    voice = {"type_code": 2, "rate": rate, "coding": 0, "base_pitch": [6400] * 5, "value98": 0,
             "work_area": 0, "units": units, "samples": samples}
    voice.update(build_index(strings, spec.get("depth", 3)))
    voice.update(spec.get("index", {}))
    return voice


def mulaw_code(sample):
    """G.711 mu-law of a 16-bit sample (the reader's table decodes it)."""
    sign = 0x80 if sample < 0 else 0
    magnitude = min(abs(sample), 32635) + 0x84
    exponent = max(0, (magnitude >> 7).bit_length() - 1)
    mantissa = (magnitude >> (exponent + 3)) & 0x0F
    return ~(sign | exponent << 4 | mantissa) & 0xFF


SAW_RATE = 16000
SAW_PERIOD = SAW_RATE // 100
SAW_CYCLES = 100


def sawtooth(seconds):
    """sox's 100 Hz sawtooth at 16,000 Hz, 16-bit, no dither."""
    with tempfile.TemporaryDirectory() as work:
        raw = os.path.join(work, "saw.raw")
        subprocess.run(["sox", "-D", "-n", "-r", str(SAW_RATE), "-b", "16", "-e", "signed-integer", "-c", "1",
                        "-t", "raw", raw, "synth", str(seconds), "sawtooth", "100"], check=True)
        with open(raw, "rb") as f:
            data = f.read()
    return list(struct.unpack("<%dh" % (len(data) // 2), data))


def sawtooth_voice(coding, value98, preemphasis, level, rms):
    wave = sawtooth((SAW_CYCLES + 2) / 100)[:SAW_PERIOD * (SAW_CYCLES + 2)]
    scale = rms / (sum(v * v for v in wave) / len(wave)) ** 0.5
    samples = [int(round(v * scale)) for v in wave]
    if preemphasis:
        samples = [samples[0]] + [int(round(samples[i] - preemphasis * samples[i - 1])) for i in range(1, len(samples))]
    samples = [max(-32768, min(32767, v)) for v in samples]
    if coding:
        samples = [mulaw_code(v) for v in samples]
        if coding == 3:
            samples = [(c & 0x0F) << 4 | c >> 4 for c in samples]
    silence = {"symbol": "6", "level": 10, "segments": [["silence", 2 * SAW_PERIOD]]}
    vowel = {"symbol": "7", "level": level, "segments": [["pitch", 0, [SAW_PERIOD] * (SAW_CYCLES + 1)]]}
    voice = {"type_code": 2, "rate": SAW_RATE, "coding": coding, "base_pitch": [6400] * 5, "value98": value98,
             "work_area": 2 * len(samples) if coding else 0, "units": [{"phonemes": [silence, vowel, silence]}],
             "samples": samples}
    voice.update(build_index(["676"], 3))
    return voice


def main(argv):
    option = lambda name, default: type(default)(argv[argv.index(name) + 1]) if name in argv else default
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    if argv[1] == "strings":
        with open(argv[2]) as f:
            voice = strings_voice(json.load(f))
        out = argv[3]
    elif argv[1] == "sawtooth":
        voice = sawtooth_voice(option("--coding", 0), option("--value98", 0), option("--preemphasis", 0.0),
                               option("--level", 1500), option("--rms", 1500.0))
        out = argv[2]
    else:
        sys.stderr.write(__doc__)
        return 2
    data, _ = voicedb.build(voice)
    assert voicedb.parse(data)["units"] == voice["units"], "reads back the units it wrote"
    with open(out, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

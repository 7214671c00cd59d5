#!/usr/bin/python3
"""Voices for the tests of the unit search, the placement and the waveform maker, written
through voicedb.py (docs/unit-voice-database.md). Independent of the C++ code: the index
is built here as a trie from the units' phoneme strings, by the rules the C++ walk reads.

Commands:
  unitvoices.py strings SPEC.json OUT
      SPEC: {"units": ["67\\\\76", ...],   phoneme strings, one per unit
             "depth": 3,                    longest context the index keeps
             "rate": 16000,                 optional
             "index": {...}}                optional: pairs / consonants / bounds / wrap /
                                            references given outright instead of built
      Vowels, the moraic nasal and voiced consonants are pitch-marked stretches, voiceless
      stops a closure and a burst, other consonants unvoiced pieces, silences silence.
"""

import json
import os
import sys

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
    samples = [int(8000 * ((i % PERIOD) / PERIOD - 0.5)) for i in range(8 * PERIOD)]
    units = []
    for string in strings:
        phonemes = []
        for s in string:
            if s in "6^":
                segments = [["silence", 2 * PERIOD]]
            elif is_pitch_marked(s):
                segments = [["pitch", 0, [PERIOD] * 4]]
            elif is_voiceless_stop(s):
                segments = [["silence", PERIOD], ["unvoiced", 4 * PERIOD, PERIOD]]
            else:
                segments = [["unvoiced", 5 * PERIOD, 2 * PERIOD]]
            phonemes.append({"symbol": s, "level": 1500, "segments": segments})
        units.append({"phonemes": phonemes})
    voice = {"type_code": 2, "rate": rate, "coding": 0, "base_pitch": [6400] * 5, "value98": 0,
             "work_area": 0, "units": units, "samples": samples}
    voice.update(build_index(strings, spec.get("depth", 3)))
    voice.update(spec.get("index", {}))
    return voice


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    if argv[1] == "strings":
        with open(argv[2]) as f:
            voice = strings_voice(json.load(f))
        out = argv[3]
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

#!/usr/bin/python3
"""Judges the driver's clause timing formulas, computed here from their definitions in
Python's unbounded integers.

usage: prosody_formulas.py pause FILE   lines "S value ms": a pause of `value` at speed S
       prosody_formulas.py tempo FILE   lines "S j k D a": the tempo factor of a phrase
Prints every line that disagrees and exits 1 when one does.
"""

import sys

# F(S): how long one unit of 40 ms lasts at speed S, in 1/65536.
PAUSE_UNIT = [14336, 12466, 11027, 9887, 8960, 8192, 4702, 2928, 1942, 1638]

# c by speed (rows) and morae to the next pause 1..8 (columns).
TEMPO = [
    [38152, 37690, 36765, 35146, 33990, 33297, 33065, 32834],
    [33176, 32774, 31969, 30562, 29557, 28953, 28752, 28551],
    [29348, 28992, 28281, 27036, 26146, 25613, 25435, 25257],
    [26312, 25993, 25355, 24239, 23442, 22963, 22804, 22644],
    [23845, 23556, 22978, 21966, 21244, 20810, 20666, 20521],
    [21801, 21537, 21009, 20084, 19423, 19027, 18894, 18762],
    [18771, 18544, 18089, 17292, 16723, 16382, 16268, 16155],
    [15588, 15399, 15021, 14360, 13888, 13604, 13510, 13415],
    [12922, 12765, 12452, 11904, 11512, 11277, 11199, 11121],
    [9810, 9692, 9453, 9037, 8739, 8561, 8502, 8442],
]


def pause_ms(speed, value):
    """value x 40 ms scaled by F(S)/65536, rounded half up."""
    exact = value * 40 * PAUSE_UNIT[speed]
    return exact // 65536 + (1 if exact % 65536 >= 32768 else 0)


def tempo(speed, j, k, total):
    c = TEMPO[speed][min(max(j, 1), 8) - 1]
    if j == 1:
        c = c + (c + 1) // 3
    ratio = (k * 1015808 // total + 8192) % 65536
    return c * ratio // 65536


def main():
    mode, path = sys.argv[1], sys.argv[2]
    bad = 0
    lines = 0
    with open(path) as f:
        for line in f:
            fields = [int(x) for x in line.split()]
            if not fields:
                continue
            lines += 1
            if mode == "pause":
                s, value, got = fields
                want = pause_ms(s, value)
            else:
                s, j, k, total, got = fields
                want = tempo(s, j, k, total)
            if got != want:
                bad += 1
                print(f"{line.strip()}: expected {want}")
    print(f"{lines} lines, {bad} differ")
    sys.exit(1 if bad or lines == 0 else 0)


if __name__ == "__main__":
    main()

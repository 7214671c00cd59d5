#!/usr/bin/python3
"""Judges the song records written by the song score tests, independently of the C++ code.

  song_points.py points FILE N1 D1 N2 D2 [DETUNE]
      FILE holds the pitch points of a score of two notes (note numbers N1, N2 after
      transposition, durations D1, D2 in ms) between the 100 ms silences the song opens and
      closes with. The points are computed here from the formulas (raised-cosine glides of
      hold 90 and span 10 per step, drift and vibrato) and compared after rounding.
  song_points.py layout EVENTS POINTS DUMP
      EVENTS and POINTS are the raw arrays, DUMP the records as the C++ side read them (one
      "e kind text code value" or "p kind value" per line); both must agree when the bytes
      are read with struct as 10-byte and 4-byte little-endian records.
Exit status 0 when everything agrees; otherwise the differences are printed.
"""
import math
import struct
import sys


def freq(note):
    return 440.0 * 2.0 ** ((min(max(note, 0), 69) - 45) / 12.0)


def contour(t, d, prev_note, note, next_note, hold=90, span=10):
    f0, f1, f2 = freq(prev_note), freq(note), freq(next_note)
    s1 = 1 if abs(prev_note - note) <= 6 else 2
    s2 = 1 if abs(next_note - note) <= 6 else 2
    if t < s1 * span:
        return f0 + (1 - math.cos(math.pi * (t + hold * s1) / ((hold + span) * s1))) * (f1 - f0) / 2
    if t >= d - hold * s2:
        return f1 + (1 - math.cos(math.pi * (t - (d - hold * s2)) / ((hold + span) * s2))) * (f2 - f1) / 2
    drift = (0.0055 * math.sin(2 * math.pi * t / 997) + 0.003 * math.sin(2 * math.pi * t / 503)
             + 0.0015 * math.sin(2 * math.pi * t / 307))
    vibrato = min(t / 1000.0, 1.0) * math.sin(2 * math.pi * t / 167) * 0.02
    return f1 * math.exp(drift + vibrato)


def rounded(hz):
    return int(math.floor(hz + 0.5))


def expected_points(n1, d1, n2, d2, detune):
    scale = 2.0 ** (detune / 1200.0)
    points = []

    def level(note, d):
        points.extend((0, rounded(scale * freq(note))) for _ in range(0, d, 8))

    level(n1, 50)            # the opening silence's first half, then the phrase ends
    points.append((1, 0))
    level(n1, 50)            # its second half
    points.extend((0, rounded(scale * contour(t, d1, n1, n1, n2))) for t in range(0, d1, 8))
    points.extend((0, rounded(scale * contour(t, d2, n1, n2, n2))) for t in range(0, d2, 8))
    level(n2, 50)            # the closing silence, cut in two phrases
    points.append((1, 0))
    level(n2, 50)
    points.append((1, 0))
    points.append((2, 0))
    return points


def check_points(path, n1, d1, n2, d2, detune):
    data = open(path, 'rb').read()
    got = list(struct.iter_unpack('<hh', data))
    want = expected_points(n1, d1, n2, d2, detune)
    if got == want:
        return 0
    print(f'{len(got)} points written, {len(want)} expected')
    for index, (g, w) in enumerate(zip(got, want)):
        if g != w:
            print(f'point {index}: written {g}, expected {w}')
    return 1


def check_layout(events_path, points_path, dump_path):
    events = [(kind, text.decode('ascii'), code, value)
              for kind, text, code, value in struct.iter_unpack('<h3sxhh', open(events_path, 'rb').read())]
    points = list(struct.iter_unpack('<hh', open(points_path, 'rb').read()))
    dumped_events, dumped_points = [], []
    for line in open(dump_path, encoding='ascii').read().splitlines():
        fields = line.split('|')
        if fields[0] == 'e':
            dumped_events.append((int(fields[1]), fields[2] + '\0', int(fields[3]), int(fields[4])))
        else:
            dumped_points.append((int(fields[1]), int(fields[2])))
    status = 0
    if events != dumped_events:
        print('events differ:', events, dumped_events)
        status = 1
    if points != dumped_points:
        print('points differ:', points, dumped_points)
        status = 1
    if not events or events[-1][0] != 2 or not points or points[-1][0] != 2:
        print('an array does not end with its kind-2 record')
        status = 1
    return status


def main(argv):
    if len(argv) >= 7 and argv[1] == 'points':
        detune = int(argv[7]) if len(argv) > 7 else 0
        return check_points(argv[2], int(argv[3]), int(argv[4]), int(argv[5]), int(argv[6]), detune)
    if len(argv) == 5 and argv[1] == 'layout':
        return check_layout(argv[2], argv[3], argv[4])
    print(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))

#!/usr/bin/python3
"""Pitch and duration of speech played faster or slower, judged with numpy.

  speed_pitch.py <rate Hz> <cases file> [<lowest pitch Hz>]
      Each line of the cases file: <name> <speed> <input raw> <output raw> (16-bit mono).
      Prints one line per case: <name> <median pitch shift, cents> <octave jumps, % of voiced
      frames> <duration error, %> <voiced frames compared>.

The pitch track is YIN's (the cumulative mean normalised difference, first dip below 0.2, or a
dip below 0.35 at a half or a third of its lag, a parabola through it) on 40 ms frames every
10 ms, 60 to 500 Hz (given a lower pitch, from there, on frames 2.4 of its periods long: 60 ms
for 40 Hz, which espeak-ng's lowest male voice reaches); frames 40 dB below the loudest are
silent, and a frame that a pause cuts (a 5 ms stretch of it 40 dB below its loudest) is not
judged: near silence matches itself at every short lag. Input and output are tracked alike. Each voiced output frame is compared with the voiced input frames within
150 ms of where it came from (its time x the speed): its shift is the difference in cents from
the nearest of them in time, and the median of the shifts is the case's shift (the medians of
the two whole tracks would differ with which frames a faster output leaves voiced). An octave
jump is a frame more than half an octave from all of them, counted where the input's pitch
there is steady (within 400 cents): speech moves its pitch, but not by an octave in that time,
and where the voice itself leaps, a track cannot tell a converter's fault from its own. The duration error compares the
output's length x the speed with the input's length.
"""
import sys

import numpy as np

FRAME = 0.040
HOP = 0.010
LOWEST, HIGHEST = 60.0, 500.0
THRESHOLD = 0.2
SUBMULTIPLE = 0.35
NEARBY = 0.150
STEADY = 400.0


def read_raw(path):
    return np.fromfile(path, dtype="<i2").astype(np.float64)


def track(x, rate):
    """Pitch in Hz of every frame, 0 where unvoiced or silent."""
    n = int(max(FRAME, 2.4 / LOWEST) * rate)
    hop = int(HOP * rate)
    shortest, longest = int(rate / HIGHEST), int(rate / LOWEST)
    w = n - longest
    starts = np.arange(0, max(len(x) - n, 0), hop)
    if len(starts) == 0:
        return np.zeros(0)
    frames = np.stack([x[s:s + n] for s in starts])
    size = 1 << int(np.ceil(np.log2(2 * n)))
    # d(tau) = sum of (x[j] - x[j + tau])^2 over the first w samples, from correlations.
    correlation = np.fft.irfft(np.conj(np.fft.rfft(frames[:, :w], size)) * np.fft.rfft(frames, size), size)
    squares = np.concatenate([np.zeros((len(frames), 1)), np.cumsum(frames * frames, axis=1)], axis=1)
    taus = np.arange(longest + 1)
    difference = squares[:, w][:, None] + squares[:, taus + w] - squares[:, taus] - 2 * correlation[:, :longest + 1]
    difference = np.maximum(difference, 0)
    normalised = np.ones_like(difference)
    normalised[:, 1:] = difference[:, 1:] * taus[1:] / np.maximum(np.cumsum(difference[:, 1:], axis=1), 1e-9)
    pitch = np.zeros(len(frames))
    for i, row in enumerate(normalised):
        below = np.nonzero(row[shortest:longest] < THRESHOLD)[0]
        if len(below) == 0:
            continue
        t = shortest + below[0]
        while t + 1 < longest and row[t + 1] < row[t]:
            t += 1
        # A dip at half or a third of the lag nearly as deep is the period, the found one a
        # multiple of it (weakly periodic frames reach the threshold only there).
        for part in (3, 2):
            lag = int(round(t / part))
            if lag - 2 < shortest:
                continue
            low = lag - 2 + int(np.argmin(row[lag - 2:lag + 3]))
            if row[low] < SUBMULTIPLE:
                t = low
                break
        left, centre, right = row[t - 1], row[t], row[t + 1]
        curve = left - 2 * centre + right
        pitch[i] = rate / (t + (0.5 * (left - right) / curve if curve > 0 else 0.0))
    energy = squares[:, w] / w
    pitch[energy < energy.max() * 1e-4] = 0
    # A frame that a pause cuts (a 5 ms stretch 40 dB below its loudest) compares near silence
    # with itself at every short lag: its dip there says nothing of a pitch.
    piece = int(0.005 * rate)
    pieces = squares[:, piece:n + 1:piece] - squares[:, 0:n + 1 - piece:piece]
    pitch[pieces.min(axis=1) < pieces.max(axis=1) * 1e-4] = 0
    return pitch


def judge(rate, speed, source, given, played):
    heard = track(played, rate)
    voiced = heard > 0
    shifts = []
    jumps = steadyFrames = 0
    reach = int(NEARBY / HOP)
    for i in np.nonzero(voiced)[0]:
        k = int(round(i * speed))
        first = max(0, k - reach)
        near = given[first:k + reach + 1]
        where = np.nonzero(near > 0)[0]
        if len(where) == 0:
            continue
        cents = 1200 * np.log2(heard[i] / near[where])
        shifts.append(cents[np.argmin(np.abs(first + where - k))])  # the nearest voiced input frame
        steady = 1200 * np.log2(near[where].max() / near[where].min()) <= STEADY
        if steady:
            steadyFrames += 1
            if np.min(np.abs(cents)) > 600:
                jumps += 1
    duration = 100 * (len(played) * speed / len(source) - 1)
    return np.median(shifts), 100.0 * jumps / max(steadyFrames, 1), duration, len(shifts)


def main():
    global LOWEST
    rate = int(sys.argv[1])
    if len(sys.argv) > 3:
        LOWEST = float(sys.argv[3])
    tracks = {}  # of each input, once
    with open(sys.argv[2]) as cases:
        for line in cases:
            name, speed, source, played = line.split()
            samples = read_raw(source)
            if source not in tracks:
                tracks[source] = track(samples, rate)
            figures = judge(rate, float(speed), samples, tracks[source], read_raw(played))
            print(name, "%.1f %.2f %.3f %d" % figures)


main()

#!/usr/bin/python3
"""Rate-conversion quality with numpy: test signals, and what a converter made of them.

  resample_quality.py make <folder> <in Hz>:<out Hz> ...
      Writes the test signals of every rate pair as raw 16-bit mono files into the folder and
      prints one case per line: <name> <in Hz> <out Hz> <kind> <input file>.
  resample_quality.py judge <folder> <cases file> <converter> ...
      Reads <name>.<converter>.raw for every case (and every converter named) and prints one
      line per case: <name> <kind> and one figure in dB per converter.
  resample_quality.py ideal <folder> <cases file>
      Writes <name>.ideal.raw for every case: the ideal conversion of its input (below), rounded
      to 16 bits, the least error any 16-bit output can have.
  resample_quality.py table <folder> <cases file> <converter> ...
      The same figures summed up per rate pair, one line each: <in Hz> <out Hz>, then for every
      converter: the pass band (the level of a tone at 0.9 of the lower Nyquist), the worst alias
      (the highest of the alias, image and sweep figures) and the in-band signal-to-noise ratio
      (the lowest of the tones').

Kinds and their figures:
  tone F     a tone at F Hz below both Nyquists: signal-to-noise ratio against the exact tone at
             the output's sample times (so a wrong level or a wrong time counts as noise).
  pass F     a tone at 0.9 of the lower Nyquist: its level in the output against the input's
             (0 dB: flat there).
  alias F    a tone above the output's Nyquist (lowering): the level of its alias (the tone at
             out Hz - F) in the output against the tone's.
  image F    a tone just below the input's Nyquist (raising): the level of its images (the tones
             at k x in Hz +- F below the output's Nyquist) in the output against the tone's.
  Both measure the folded tones themselves: the test signal is rounded to 16 bits, and that
  rounding's own noise (about -92 dB of the tone, most of it passed to the output as the
  input's content it is, then rounded once more) would otherwise be read as aliasing.
  sweep      a linear sweep from 20 Hz to 99 % of the input's Nyquist: the strongest component, frame
             by frame, away from the sweep's own frequency (all of it once the sweep is above the
             output's Nyquist), against the sweep's level.

A converter's output sample i is taken to lie at input time i / out Hz exactly (ours places its
outputs there at every pair of rates the cases use, whose ratios reduce to small terms).

The ideal conversion is computed in double precision by one transform of the whole 16-bit input
(its first and last 40 ms tapered, inside the judges' edges): its spectrum kept flat to 0.91 of
the lower Nyquist, brought to nothing at that Nyquist by a raised cosine, no phase change, and
transformed back at the output rate. Rounded to 16 bits, it is what a converter with no error of
its own gives; its figures show how far the 16-bit rounding alone moves each figure.
"""
import sys

import numpy as np

AMPLITUDE = 16000.0
SECONDS = 1.5
SWEEP_SECONDS = 3.0
EDGE = 0.15  # seconds left out at either end: the filters' start and end


def cases_for(fin, fout):
    """(kind, parameter) of the signals for one rate pair."""
    low = min(fin, fout) / 2
    cases = [("tone", f) for f in (1000, 4000, 8000) if f < low]
    cases.append(("pass", round(0.9 * low)))
    # The folded tones' tests lie 7 Hz off the round figures: a tone whose period is a few
    # samples at either rate rounds to 16 bits with harmonics of that short period, and one of
    # them can fall right on the folded tone (17.6 kHz at 48 kHz repeats every 30 samples, and
    # its 1.6 kHz harmonics take in 14.4 kHz, its alias at 32 kHz).
    if fout < fin:
        for share in (1.01, 1.1, 1.5):
            f = share * fout / 2
            if f < 0.99 * fin / 2:
                cases.append(("alias", round(f) + 7))
    else:
        for share in (0.9, 0.97):
            cases.append(("image", round(share * fin / 2) + 7))
    cases.append(("sweep", 0))
    return cases


def signal(kind, parameter, rate):
    if kind == "sweep":
        t = np.arange(int(SWEEP_SECONDS * rate)) / rate
        top = 0.99 * rate / 2
        return AMPLITUDE * np.sin(2 * np.pi * (20 * t + (top - 20) * t * t / (2 * SWEEP_SECONDS)))
    t = np.arange(int(SECONDS * rate)) / rate
    return AMPLITUDE * np.sin(2 * np.pi * parameter * t)


def write_raw(path, samples, dithered=False):
    if dithered:
        # Triangular dither of one step, from a fixed seed: the signal's rounding to 16 bits then
        # leaves white noise, not harmonics of the signal that the figures would read as the
        # converter's own folding (a converter's rounding of its output is decorrelated the same way).
        rng = np.random.default_rng(197)
        samples = samples + rng.uniform(-0.5, 0.5, len(samples)) + rng.uniform(-0.5, 0.5, len(samples))
    np.round(samples).clip(-32768, 32767).astype("<i2").tofile(path)


def read_raw(path):
    return np.fromfile(path, dtype="<i2").astype(np.float64)


def db(ratio):
    return 10 * np.log10(max(ratio, 1e-30))


def times(count, fin, fout, converter):
    """The input times (seconds) of the output samples."""
    return np.arange(count) / fout


def middle(count, fout, seconds_edge=EDGE):
    edge = int(seconds_edge * fout)
    return slice(edge, max(edge, count - edge))


def fit(samples, t, frequency):
    """Least-squares amplitude fit of a tone at `frequency` at times t; returns the fitted tone."""
    basis = np.stack([np.sin(2 * np.pi * frequency * t), np.cos(2 * np.pi * frequency * t)], axis=1)
    coefficients, *_ = np.linalg.lstsq(basis, samples, rcond=None)
    return basis @ coefficients


def judge_tone(out, fin, fout, converter, frequency):
    t = times(len(out), fin, fout, converter)
    keep = middle(len(out), fout)
    exact = AMPLITUDE * np.sin(2 * np.pi * frequency * t[keep])
    return db(np.sum(exact ** 2) / np.sum((out[keep] - exact) ** 2))


def judge_pass(out, fin, fout, converter, frequency):
    t = times(len(out), fin, fout, converter)
    keep = middle(len(out), fout)
    tone = fit(out[keep], t[keep], frequency)
    return db(np.mean(tone ** 2) / (AMPLITUDE ** 2 / 2))


def judge_alias(out, fin, fout, converter, frequency):
    t = times(len(out), fin, fout, converter)
    keep = middle(len(out), fout)
    folded = fit(out[keep], t[keep], fout - frequency)
    return db(np.mean(folded ** 2) / (AMPLITUDE ** 2 / 2))


def judge_image(out, fin, fout, converter, frequency):
    t = times(len(out), fin, fout, converter)
    keep = middle(len(out), fout)
    images = [k * fin + sign * frequency for k in range(1, int(fout / fin) + 2) for sign in (-1, 1)]
    images = [f for f in images if 0 < f < fout / 2]
    basis = [np.sin(2 * np.pi * f * t[keep]) for f in [frequency] + images] + \
            [np.cos(2 * np.pi * f * t[keep]) for f in [frequency] + images]
    basis = np.stack(basis, axis=1)
    coefficients, *_ = np.linalg.lstsq(basis, out[keep], rcond=None)
    n = 1 + len(images)
    power = sum(coefficients[i] ** 2 + coefficients[n + i] ** 2 for i in range(1, n)) / 2
    return db(power / (AMPLITUDE ** 2 / 2))


def judge_sweep(out, fin, fout, converter):
    """Strongest spurious component over the frames, in dB against the sweep's level."""
    size, hop = 4096, 1024
    # Kaiser, beta 16: side lobes about 120 dB down, main lobe about five bins either side. (A
    # window whose side lobes are 92 dB down reads its own leakage of the sweep beside the
    # sweep as a stray component at -91 dB, right at the goal.)
    window = np.kaiser(size, 16.0)
    reference = (AMPLITUDE * window.sum() / 2) ** 2
    t = times(len(out), fin, fout, converter)
    top = 0.99 * fin / 2
    rate_of_sweep = (top - 20) / SWEEP_SECONDS
    bin_hz = fout / size
    worst = -300.0
    keep = middle(len(out), fout)
    for first in range(keep.start, keep.stop - size, hop):
        power = np.abs(np.fft.rfft(out[first:first + size] * window)) ** 2
        low = 20 + rate_of_sweep * t[first]
        high = 20 + rate_of_sweep * t[first + size - 1]
        frequencies = np.arange(len(power)) * bin_hz
        spurious = np.ones(len(power), dtype=bool)
        if low < fout / 2:
            spurious &= ~((frequencies > low - 12 * bin_hz) & (frequencies < high + 12 * bin_hz))
        spurious[:8] = False  # the window's own leakage at DC
        if spurious.any():
            worst = max(worst, db(power[spurious].max() / reference))
    return worst


def ideal(samples, fin, fout):
    """The ideal conversion of `samples` (see the module's notes), before rounding."""
    count = len(samples) * fout // fin
    unit = fin // np.gcd(fin, fout)  # input samples of a whole number of outputs
    padded = np.concatenate([samples, np.zeros((-len(samples)) % unit)])
    taper = np.ones(len(padded))
    ramp = 0.5 - 0.5 * np.cos(np.pi * np.arange(int(0.04 * fin)) / int(0.04 * fin))
    taper[:len(ramp)] = ramp
    taper[len(samples) - len(ramp):len(samples)] = ramp[::-1]
    spectrum = np.fft.rfft(padded * taper)
    nyquist = min(fin, fout) / 2
    share = np.clip((np.fft.rfftfreq(len(padded), 1 / fin) - 0.91 * nyquist) / (0.09 * nyquist), 0.0, 1.0)
    spectrum *= 0.5 + 0.5 * np.cos(np.pi * share)
    outputs = len(padded) * fout // fin
    resampled = np.zeros(outputs // 2 + 1, dtype=complex)
    kept = min(len(spectrum), len(resampled))
    resampled[:kept] = spectrum[:kept]
    return (np.fft.irfft(resampled, outputs) * (outputs / len(padded)))[:count]


def write_ideal(folder, cases_file):
    with open(cases_file) as cases:
        for line in cases:
            name, fin, fout, _, _, path = line.split()
            np.round(ideal(read_raw(path), int(fin), int(fout))).clip(-32768, 32767).astype("<i2").tofile(
                "%s/%s.ideal.raw" % (folder, name))


def make(folder, pairs):
    for pair in pairs:
        fin, fout = (int(x) for x in pair.split(":"))
        for kind, parameter in cases_for(fin, fout):
            name = "%d-%d-%s-%d" % (fin, fout, kind, parameter)
            path = "%s/%s.in.raw" % (folder, name)
            write_raw(path, signal(kind, parameter, fin), dithered=kind in ("alias", "image", "sweep"))
            print(name, fin, fout, kind, parameter, path)


def figures_of(folder, cases_file, converters):
    """(name, in Hz, out Hz, kind, [figure per converter]) of every case."""
    with open(cases_file) as cases:
        for line in cases:
            name, fin, fout, kind, parameter, _ = line.split()
            fin, fout, parameter = int(fin), int(fout), float(parameter)
            figures = []
            for converter in converters:
                out = read_raw("%s/%s.%s.raw" % (folder, name, converter))
                if kind == "tone":
                    figures.append(judge_tone(out, fin, fout, converter, parameter))
                elif kind == "pass":
                    figures.append(judge_pass(out, fin, fout, converter, parameter))
                elif kind == "alias":
                    figures.append(judge_alias(out, fin, fout, converter, parameter))
                elif kind == "image":
                    figures.append(judge_image(out, fin, fout, converter, parameter))
                else:
                    figures.append(judge_sweep(out, fin, fout, converter))
            yield name, fin, fout, kind, figures


def judge(folder, cases_file, converters):
    for name, _, _, kind, figures in figures_of(folder, cases_file, converters):
        print(name, kind, " ".join("%.1f" % f for f in figures))


def table(folder, cases_file, converters):
    pairs = {}
    for _, fin, fout, kind, figures in figures_of(folder, cases_file, converters):
        pair = pairs.setdefault((fin, fout), {"pass": [None] * len(converters), "alias": [-300.0] * len(converters),
                                              "snr": [300.0] * len(converters)})
        for i, figure in enumerate(figures):
            if kind == "pass":
                pair["pass"][i] = figure
            elif kind == "tone":
                pair["snr"][i] = min(pair["snr"][i], figure)
            else:
                pair["alias"][i] = max(pair["alias"][i], figure)
    for (fin, fout), pair in pairs.items():
        print(fin, fout, " ".join("%.2f %.1f %.1f" % (pair["pass"][i], pair["alias"][i], pair["snr"][i])
                                  for i in range(len(converters))))


def main():
    if sys.argv[1] == "make":
        make(sys.argv[2], sys.argv[3:])
    elif sys.argv[1] == "ideal":
        write_ideal(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "table":
        table(sys.argv[2], sys.argv[3], sys.argv[4:])
    else:
        judge(sys.argv[2], sys.argv[3], sys.argv[4:])


main()

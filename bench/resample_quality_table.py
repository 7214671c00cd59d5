#!/usr/bin/python3
"""The resampler's quality table: every pair of 8, 11.025, 16, 22.05, 32, 44.1 and 48 kHz, ours
beside `sox rate` and `sox rate -v` as sox writes a 16-bit file (with its default triangular
dither, as libsoxr gives 16-bit output by default) and the same run with -D (no dither: soxr's
output rounded to 16 bits as ours is, the resampler alone).

  resample_quality_table.py <kelm_resample_bench> [<in Hz>:<out Hz> ...]

Test signals and figures come from lib/audio/tests/resample_quality.py (make, table): per pair,
the pass band (the level of a tone at 0.9 of the lower Nyquist, dB), the worst alias (the highest
figure of the tones above the output's Nyquist, the images of tones near the input's and the
sweep's strongest stray component, dB against the signal) and the in-band signal-to-noise ratio
(the lowest of tones at 1, 4 and 8 kHz that both rates carry, dB). Ours converts through the
benchmark's --convert mode, as the playback source does. Prints one line per pair and, last,
how many pairs meet each rule against each peer:
  goal: the pass band within 0.5 dB of flat, the worst alias at or below -90 dB and the
        signal-to-noise ratio at least the peer's;
  every figure: at least as good as the peer on each of the three figures.

The last column is the ideal conversion of the same input rounded to 16 bits (resample_quality.py
ideal): what a converter with no error of its own before the rounding gives. Every output here is
rounded to 16 bits, so each undithered figure sits near the rounding's floor (and the aliases
near the floor of the test signals' own dither, which every converter passes on alike), and
which rounded sample lands where moves it by a few tenths of a dB; the ideal's counts, judged by
the same rules, show how many pairs the rounding alone leaves a perfect converter. The column
takes no part in ours' counts.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
QUALITY = os.path.join(HERE, "..", "lib", "audio", "tests", "resample_quality.py")
RATES = (8000, 11025, 16000, 22050, 32000, 44100, 48000)
# (column, sox's options before the files, the rate effect's options)
PEERS = (("rate", [], []), ("rate-v", [], ["-v"]), ("rate-D", ["-D"], []), ("rate-v-D", ["-D"], ["-v"]))
TITLES = ("sox rate", "sox rate -v", "sox -D rate", "sox -D rate -v")


def main():
    bench = sys.argv[1]
    pairs = sys.argv[2:] or ["%d:%d" % (a, b) for a in RATES for b in RATES if a != b]
    with tempfile.TemporaryDirectory(prefix="kelm-resample-quality-") as folder:
        made = subprocess.run(["/usr/bin/python3", QUALITY, "make", folder] + pairs, check=True,
                              capture_output=True, text=True).stdout
        cases = os.path.join(folder, "cases.txt")
        with open(cases, "w") as f:
            f.write(made)
        for line in made.splitlines():
            name, fin, fout, _, _, source = line.split()
            subprocess.run([bench, "--convert", fin, fout, source, "%s/%s.ours.raw" % (folder, name)], check=True)
            for peer, sox_options, rate_options in PEERS:
                subprocess.run(["sox"] + sox_options + ["-t", "raw", "-r", fin, "-e", "signed", "-b", "16", "-c", "1",
                                source, "-t", "raw", "-r", fout, "-e", "signed", "-b", "16", "-c", "1",
                                "%s/%s.%s.raw" % (folder, name, peer), "rate"] + rate_options, check=True)
        subprocess.run(["/usr/bin/python3", QUALITY, "ideal", folder, cases], check=True)
        table = subprocess.run(["/usr/bin/python3", QUALITY, "table", folder, cases, "ours"] +
                               [peer for peer, _, _ in PEERS] + ["ideal"],
                               check=True, capture_output=True, text=True).stdout
    print("%-13s" % "pair" + "".join("%-21s" % title for title in
                                     ("ours: pass alias SNR",) + TITLES + ("ideal, rounded",)))
    rules = (("goal", meets_goal), ("every figure", at_least_as_good))
    counts = {(who, rule, i): 0 for who in ("ours", "ideal") for rule, _ in rules for i in range(len(PEERS))}
    rows = 0
    for line in table.splitlines():
        fields = line.split()
        fin, fout = int(fields[0]), int(fields[1])
        figures = [float(x) for x in fields[2:]]
        columns = [figures[i:i + 3] for i in range(0, len(figures), 3)]
        ours, peers, ideal = columns[0], columns[1:-1], columns[-1]
        rows += 1
        for rule, judge in rules:
            for i, peer in enumerate(peers):
                counts[("ours", rule, i)] += judge(ours, peer)
                counts[("ideal", rule, i)] += judge(ideal, peer)
        print("%5d-%5d  " % (fin, fout) + "".join(" %6.2f %6.1f %5.1f  " % tuple(column) for column in columns))
    for who, heading in (("ours", "ours"), ("ideal", "the ideal, rounded")):
        for rule, _ in rules:
            print("%s, pairs meeting the rule '%s': " % (heading, rule) +
                  ", ".join("%d of %d against %s" % (counts[(who, rule, i)], rows, TITLES[i])
                            for i in range(len(PEERS))))


def meets_goal(figures, peer):
    """Pass band within 0.5 dB of flat, alias at or below -90 dB, SNR at least the peer's."""
    return abs(figures[0]) <= 0.5 and figures[1] <= -90.0 and figures[2] >= peer[2]


def at_least_as_good(figures, peer):
    """Pass band: nearer 0 dB (within 0.05 dB counts as equal); alias: lower; SNR: higher."""
    return abs(figures[0]) <= abs(peer[0]) + 0.05 and figures[1] <= peer[1] and figures[2] >= peer[2]


main()

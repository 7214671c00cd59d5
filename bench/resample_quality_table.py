#!/usr/bin/python3
"""The resampler's quality table: every pair of 8, 11.025, 16, 22.05, 32, 44.1 and 48 kHz, ours
beside `sox rate` and `sox rate -v`, both run with -D (no dither). The peer being compared is
soxr, sox's resampler; dither belongs to sox's output stage, not to the resampler, and sox's default
dither adds its own random noise to the peer's figures. Undithered, sox's output is soxr's own,
rounded to 16 bits as ours is.

  resample_quality_table.py <kelm_resample_bench> [<in Hz>:<out Hz> ...]

Test signals and figures come from lib/audio/tests/resample_quality.py (make, table): per pair,
the pass band (the level of a tone at 0.9 of the lower Nyquist, dB), the worst alias (the highest
figure of the tones above the output's Nyquist, the images of tones near the input's and the
sweep's strongest stray component, dB against the signal) and the in-band signal-to-noise ratio
(the lowest of tones at 1, 4 and 8 kHz that both rates carry, dB). Ours converts through the
benchmark's --convert mode, as the playback source does. Prints one line per pair and, last,
how many pairs are at least as good as each peer on every figure.

The last column, beside the peers, is the ideal conversion of the same input rounded to 16 bits
(resample_quality.py ideal): what a converter with no error of its own before the rounding
gives. Every output here is rounded to 16 bits, so each figure sits near the rounding's floor,
and which rounded sample lands where moves it by a few tenths of a dB; the ideal's count
against each peer, judged by the same rule as ours, shows how many pairs the rounding alone
leaves a perfect converter. The column takes no part in ours' count.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
QUALITY = os.path.join(HERE, "..", "lib", "audio", "tests", "resample_quality.py")
RATES = (8000, 11025, 16000, 22050, 32000, 44100, 48000)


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
            for peer, option in (("rate", []), ("rate-v", ["-v"])):
                subprocess.run(["sox", "-D", "-t", "raw", "-r", fin, "-e", "signed", "-b", "16", "-c", "1", source,
                                "-t", "raw", "-r", fout, "-e", "signed", "-b", "16", "-c", "1",
                                "%s/%s.%s.raw" % (folder, name, peer), "rate"] + option, check=True)
        subprocess.run(["/usr/bin/python3", QUALITY, "ideal", folder, cases], check=True)
        table = subprocess.run(["/usr/bin/python3", QUALITY, "table", folder, cases, "ours", "rate", "rate-v", "ideal"],
                               check=True, capture_output=True, text=True).stdout
    print("%-13s %-23s %-23s %-23s %-23s" % ("pair", "ours: pass alias SNR", "sox rate", "sox rate -v", "ideal, rounded"))
    better = [0, 0]
    ideal_better = [0, 0]
    rows = 0
    for line in table.splitlines():
        fields = line.split()
        fin, fout = int(fields[0]), int(fields[1])
        figures = [float(x) for x in fields[2:]]
        ours, peers, ideal = figures[0:3], (figures[3:6], figures[6:9]), figures[9:12]
        rows += 1
        for i, peer in enumerate(peers):
            better[i] += at_least_as_good(ours, peer)
            ideal_better[i] += at_least_as_good(ideal, peer)
        print("%5d-%5d   %6.2f %6.1f %5.1f    %6.2f %6.1f %5.1f    %6.2f %6.1f %5.1f    %6.2f %6.1f %5.1f" %
              (fin, fout, *ours, *peers[0], *peers[1], *ideal))
    print("pairs at least as good on every figure: %d of %d against sox rate, %d of %d against sox rate -v" %
          (better[0], rows, better[1], rows))
    print("the ideal, rounded, by the same rule: %d of %d against sox rate, %d of %d against sox rate -v" %
          (ideal_better[0], rows, ideal_better[1], rows))


def at_least_as_good(figures, peer):
    """Pass band: nearer 0 dB (within 0.05 dB counts as equal); alias: lower; SNR: higher."""
    return abs(figures[0]) <= abs(peer[0]) + 0.05 and figures[1] <= peer[1] and figures[2] >= peer[2]


main()

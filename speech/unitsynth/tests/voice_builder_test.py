#!/usr/bin/python3
"""tovask4-mkvoice build on a small folder of labelled speech made here (a 120 Hz sawtooth
for the voiced sounds, seeded noise for the voiceless ones, at 22,050 Hz, built at
16,000 Hz), judged by the independent Python reader (voicedb.py) and by sox. Run by CTest
(unitsynth_voice_builder) with KELM_MKVOICE naming the program.

  voice_builder_test.py folder DIR   writes the labelled speech into DIR (for the C++ tests)"""

import json
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import voicedb  # noqa: E402

MKVOICE = os.environ.get("KELM_MKVOICE", "")
SOURCE_RATE = 22050
RATE = 16000
F0 = 120

# Each file: its phonemes and their sounds ("silence", "voiced", "noise", "stop": a closure
# then a burst) with lengths in seconds.
FILES = {
    "001": [("6", "silence", 0.10), ("7", "voiced", 0.15), ("\\", "stop", 0.07), ("7", "voiced", 0.15),
            ("6", "silence", 0.10)],
    "002": [("6", "silence", 0.08), ("D", "voiced", 0.06), ("8", "voiced", 0.12), ("X", "noise", 0.09),
            ("9", "voiced", 0.12), ("6", "silence", 0.08)],
    "003": [("6", "silence", 0.08), (";", "voiced", 0.14), ("?", "silence", 0.06), ("\\", "stop", 0.06),
            (":", "voiced", 0.13), (">", "voiced", 0.10), ("6", "silence", 0.08)],
}


def sound(kind, seconds, noise, phase):
    n = int(round(seconds * SOURCE_RATE))
    if kind == "silence":
        return [0] * n
    if kind == "noise":
        return [int(noise.gauss(0, 900)) for _ in range(n)]
    if kind == "stop":
        closure = n * 2 // 3
        return [0] * closure + [int(noise.gauss(0, 2500)) for _ in range(n - closure)]
    return [int(5000 * (((phase + i) * F0 / SOURCE_RATE) % 1.0 - 0.5)) for i in range(n)]


def write_wav(path, samples, rate):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(struct.pack("<%dh" % len(samples), *samples))


def read_wav(path):
    with wave.open(path, "rb") as w:
        data = w.readframes(w.getnframes())
    return list(struct.unpack("<%dh" % (len(data) // 2), data))


def make_folder(folder):
    noise = random.Random(116)
    for name, phonemes in FILES.items():
        samples, lines = [], []
        for symbol, kind, seconds in phonemes:
            start = len(samples)
            samples += sound(kind, seconds, noise, start)
            lines.append("%.6f %.6f %s" % (start / SOURCE_RATE, len(samples) / SOURCE_RATE, symbol))
        write_wav(os.path.join(folder, name + ".wav"), samples, SOURCE_RATE)
        with open(os.path.join(folder, name + ".lab"), "w") as f:
            f.write("\n".join(lines) + "\n")


def build(folder, out, coding=0):
    return subprocess.run([MKVOICE, "build", "--rate", str(RATE), "--coding", str(coding), "--type", "2", folder,
                           "-o", out], capture_output=True, text=True)


def sox_resampled(path, work):
    out = os.path.join(work, "resampled.wav")
    subprocess.run(["sox", "-D", path, "-b", "16", "-e", "signed-integer", "-c", "1", out, "rate", "-v", str(RATE)],
                   check=True)
    return read_wav(out)


def index_paths(voice):
    """Every path of the trie: (context symbols, run number)."""
    symbols = voicedb.SYMBOLS
    vowels = symbols[1:8]
    out = []

    def walk(table, row, path):
        columns = vowels if table == "consonants" else symbols
        for column, entry in enumerate(voice[table][row]):
            step = path + columns[column]
            if 0x4000 <= entry < 0x8000:
                out.append((step, entry & 0x3FFF))
            elif entry >= 0xC000:
                walk("consonants", entry & 0x3FFF, step)
            elif entry >= 0x8000:
                walk("pairs", entry & 0x3FFF, step)

    for row in range(41):
        walk("pairs", row, symbols[row])
    for row in range(30):
        walk("consonants", row, chr(ord("@") + row))
    return out


@unittest.skipUnless(MKVOICE and shutil.which("sox"), "needs KELM_MKVOICE and sox")
class VoiceBuilderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="mkvoice-")
        cls.folder = os.path.join(cls.work, "speech")
        os.mkdir(cls.folder)
        make_folder(cls.folder)
        cls.files = {}
        for coding in (0, 1, 3):
            out = os.path.join(cls.work, "c%d.voice" % coding)
            result = build(cls.folder, out, coding)
            assert result.returncode == 0, result.stderr
            with open(out, "rb") as f:
                data = f.read()
            with open(out + ".json") as f:
                manifest = json.load(f)
            cls.files[coding] = (voicedb.parse(data), manifest)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def test_the_reader_reads_back_exactly_the_manifest(self):
        for coding, (voice, manifest) in self.files.items():
            with self.subTest(coding=coding):
                for key in ("type_code", "rate", "coding", "base_pitch", "value98", "work_area", "pairs", "consonants",
                            "bounds", "wrap", "references", "units"):
                    self.assertEqual(voice[key], manifest[key], key)
                self.assertEqual(len(voice["samples"]), manifest["sample_count"])
                strings = ["".join(p["symbol"] for p in u["phonemes"]) for u in voice["units"]]
                self.assertEqual(strings, ["".join(p[0] for p in FILES[n]) for n in sorted(FILES)])

    def test_every_index_path_names_units_holding_its_context(self):
        voice, _ = self.files[0]
        strings = ["".join(p["symbol"] for p in u["phonemes"]) for u in voice["units"]]
        runs = voicedb.runs(voice)
        paths = index_paths(voice)
        found = set()
        for context, run in paths:
            first, end = runs[run]
            self.assertLess(first, end, context)
            for unit, position in voice["references"][first:end]:
                self.assertEqual(strings[unit][position:position + len(context)], context)
                found.add((unit, position))
        # Every position but a unit's last starts a context.
        self.assertEqual(found, {(u, p) for u, s in enumerate(strings) for p in range(len(s) - 1)})

    def test_segments_hold_the_resampled_and_scaled_source(self):
        voice, manifest = self.files[0]
        scale = manifest["scale"]
        samples = voice["samples"]
        base = 0
        kinds = set()
        for name, unit in zip(sorted(FILES), voice["units"]):
            source = sox_resampled(os.path.join(self.folder, name + ".wav"), self.work)
            for phoneme in unit["phonemes"]:
                for segment in phoneme["segments"]:
                    kinds.add((phoneme["symbol"], segment[0]))
                    if segment[0] == "silence":
                        continue
                    at = segment[1]
                    length = segment[2] if segment[0] != "pitch" else sum(segment[2])
                    for t in range(at, at + length):
                        expected = max(-32768, min(32767, round(source[t - base] * scale)))
                        self.assertLessEqual(abs(samples[t] - expected), 1, (name, t))
            base += len(source)
        self.assertEqual(base, len(samples))
        # Vowels, nasals and voiced consonants pitch-marked; stops a closure and a burst.
        for expected in [("7", "pitch"), ("D", "pitch"), (">", "pitch"), ("X", "unvoiced"), ("\\", "silence"),
                         ("\\", "unvoiced"), ("?", "silence"), ("6", "silence")]:
            self.assertIn(expected, kinds)

    def sox_mu_law(self, linear):
        raw = os.path.join(self.work, "linear.raw")
        coded = os.path.join(self.work, "ulaw.raw")
        with open(raw, "wb") as f:
            f.write(struct.pack("<%dh" % len(linear), *linear))
        subprocess.run(["sox", "-D", "-V1", "-t", "raw", "-r", str(RATE), "-e", "signed-integer", "-b", "16", "-c", "1",
                        raw, "-t", "raw", "-e", "u-law", "-b", "8", coded], check=True)
        with open(coded, "rb") as f:
            return list(f.read())

    def test_coded_samples_are_sox_mu_law(self):
        sox_codes = self.sox_mu_law(self.files[0][0]["samples"])
        self.assertEqual(self.files[1][0]["samples"], sox_codes)
        self.assertEqual(self.files[3][0]["samples"], [(c & 0x0F) << 4 | c >> 4 for c in sox_codes])

    def test_every_sample_value_codes_as_sox_codes_it(self):
        # One voiceless stretch through all 65,536 values (no vowel: scale 1.0), longer
        # than one piece holds.
        folder = os.path.join(self.work, "ramp")
        os.mkdir(folder)
        ramp = list(range(-32768, 32768))
        write_wav(os.path.join(folder, "ramp.wav"), [0] * 160 + ramp, RATE)
        with open(os.path.join(folder, "ramp.lab"), "w") as f:
            f.write("0 0.01 6\n0.01 %.6f X\n" % ((160 + len(ramp)) / RATE))
        out = os.path.join(self.work, "ramp.voice")
        result = build(folder, out, coding=1)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out, "rb") as f:
            voice = voicedb.parse(f.read())
        self.assertEqual(voice["samples"][160:], self.sox_mu_law(ramp))
        self.assertEqual(voice["units"][0]["phonemes"][1]["segments"],
                         [["unvoiced", 160, 65535], ["unvoiced", 160 + 65535, 1]])

    def test_pitch_marks_follow_the_periods_and_base_pitch_is_the_median(self):
        voice, manifest = self.files[0]
        period = RATE / F0
        periods = [p for u in voice["units"] for ph in u["phonemes"] for s in ph["segments"] if s[0] == "pitch"
                   for p in s[2]]
        near = sum(1 for p in periods if abs(p - period) <= 0.1 * period)
        self.assertGreaterEqual(near, 0.95 * len(periods))
        self.assertAlmostEqual(voice["base_pitch"][2] / 64, F0, delta=0.03 * F0)
        for factor, value in zip((0.8, 0.9, 1.0, 1.12, 1.25), voice["base_pitch"]):
            self.assertLessEqual(abs(value - voice["base_pitch"][2] * factor), 1)
        # Vowels come out near their level targets (one factor for the whole voice).
        levels = [ph["level"] / {"7": 2470, "8": 1775, "9": 1700, ":": 2000, ";": 2200}[ph["symbol"]]
                  for u in voice["units"] for ph in u["phonemes"] if ph["symbol"] in "789:;"]
        self.assertAlmostEqual(math.exp(sum(math.log(v) for v in levels) / len(levels)), 1.0, delta=0.01)

    def test_pitch_marks_keep_one_place_in_the_cycle_across_phonemes_and_files(self):
        # Two voiced sounds whose strongest peaks lie half a cycle apart: sin + cos 2x / 2
        # peaks at -1.5 (3/4 into the cycle), sin - cos 2x / 2 at +1.5 (1/4 into it). Each
        # file's waves run on in phase across its labels.
        folder = os.path.join(self.work, "phases")
        os.mkdir(folder)
        shapes = {"low": -1, "high": 1}
        files = {"p1": [("6", None, 0.08), ("7", "low", 0.15), ("9", "high", 0.15), ("6", None, 0.08)],
                 "p2": [("6", None, 0.08), (";", "high", 0.12), (">", "low", 0.12), ("6", None, 0.08)]}
        for name, phonemes in files.items():
            samples, lines = [], []
            for symbol, shape, seconds in phonemes:
                start = len(samples)
                for i in range(start, start + int(round(seconds * SOURCE_RATE))):
                    x = 2 * math.pi * F0 * i / SOURCE_RATE
                    samples.append(0 if shape is None else
                                   int(round(4000 * (math.sin(x) + shapes[shape] * 0.5 * math.cos(2 * x)))))
                lines.append("%.6f %.6f %s" % (start / SOURCE_RATE, len(samples) / SOURCE_RATE, symbol))
            write_wav(os.path.join(folder, name + ".wav"), samples, SOURCE_RATE)
            with open(os.path.join(folder, name + ".lab"), "w") as f:
                f.write("\n".join(lines) + "\n")
        out = os.path.join(self.work, "phases.voice")
        result = build(folder, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(out, "rb") as f:
            voice = voicedb.parse(f.read())
        with open(out + ".json") as f:
            sign = json.load(f)["mark_sign"]
        period = RATE / F0
        signs = set()
        for name, unit in zip(sorted(files), voice["units"]):
            marked = []  # per voiced phoneme: its marks and the periods before the first and after the last
            for phoneme in unit["phonemes"][1:-1]:
                segments = phoneme["segments"]
                self.assertEqual([s[0] for s in segments], ["pitch"], (name, phoneme["symbol"]))
                at, periods = segments[0][1], segments[0][2]
                marks = [at + sum(periods[:k + 1]) for k in range(len(periods) - 1)]
                marked.append((marks, periods[0], periods[-1]))
                signs.update(1 if voice["samples"][m] > 0 else -1 for m in marks)
            (first_marks, _, after), (second_marks, before, _) = marked
            # The second phoneme's first mark a period after the first's last (within a
            # tenth: the cycle changes its shape there; marked apart, they lay half a
            # period off), and both record that period.
            gap = second_marks[0] - first_marks[-1]
            self.assertLessEqual(abs(gap - period), 0.1 * period, name)
            self.assertEqual((after, before), (gap, gap), name)
        # Every mark on a peak of the voice's one sign.
        self.assertEqual(signs, {sign})

    def test_bad_labels_fail_naming_file_and_line_and_write_nothing(self):
        cases = [
            ("times that fall back", 3, lambda lines: lines[:2] + ["0.050000 0.300000 \\"] + lines[3:]),
            ("an empty phoneme", 2, lambda lines: lines[:1] + [" ".join(lines[1].split()[:1] * 2 + ["7"])] + lines[2:]),
            ("past the end", 5, lambda lines: lines[:4] + ["%s 9.000000 6" % lines[4].split()[0]]),
            ("a symbol outside 6..^", 2, lambda lines: lines[:1] + [lines[1][:-1] + "_"] + lines[2:]),
            ("a line that does not read", 4, lambda lines: lines[:3] + ["0.1 a"] + lines[4:]),
        ]
        for label, line, change in cases:
            with self.subTest(label):
                folder = os.path.join(self.work, "bad")
                shutil.rmtree(folder, ignore_errors=True)
                shutil.copytree(self.folder, folder)
                lab = os.path.join(folder, "001.lab")
                with open(lab) as f:
                    lines = f.read().splitlines()
                with open(lab, "w") as f:
                    f.write("\n".join(change(lines)) + "\n")
                out = os.path.join(self.work, "bad.voice")
                result = build(folder, out)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("001.lab:%d: " % line, result.stderr)
                self.assertFalse(os.path.exists(out))
                self.assertFalse(os.path.exists(out + ".json"))
                self.assertEqual([n for n in os.listdir(self.work) if n.endswith(".tmp")], [])


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "folder":
        os.makedirs(sys.argv[2], exist_ok=True)
        make_folder(sys.argv[2])
    else:
        unittest.main()

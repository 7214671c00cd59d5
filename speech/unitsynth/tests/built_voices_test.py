#!/usr/bin/python3
"""The voices the build makes from espeak-ng's speech of the corpus (build/speech/voices),
judged by the independent Python reader (voicedb.py) and sox, and tovask4-mkvoice label on
lines it must refuse. Run by CTest (unitsynth_built_voices) with KELM_VOICES naming the
voices' folder and KELM_MKVOICE the program."""

import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "voice"))
import kana_symbols  # noqa: E402
import voicedb  # noqa: E402
from voice_builder_test import index_paths  # noqa: E402

VOICES = os.environ.get("KELM_VOICES", "")
MKVOICE = os.environ.get("KELM_MKVOICE", "")
VOCABULARY = os.path.join(HERE, "..", "..", "testing", "vocabulary-ja.tsv")
# name: (speech folder, rate, coding, type code)
BUILT = {
    "ja-m-11k": ("ja-m", 11025, 1, 2),
    "ja-m-11k-c3": ("ja-m", 11025, 3, 2),
    "ja-f-16k": ("ja-f", 16000, 0, 1),
}
# Morae espeak-ng says as other sounds: the corpus holds none of them.
MISSING_MORAE = kana_symbols.UNSPEAKABLE_MORAE


def read_wav(path):
    with wave.open(path, "rb") as w:
        return list(struct.unpack("<%dh" % w.getnframes(), w.readframes(w.getnframes())))


def sox(args):
    subprocess.run(["sox", "-D", "-V1"] + args, check=True)


def unit_strings(voice):
    return ["".join(p["symbol"] for p in u["phonemes"]) for u in voice["units"]]


@unittest.skipUnless(VOICES and MKVOICE and shutil.which("sox"), "needs KELM_VOICES, KELM_MKVOICE and sox")
class BuiltVoicesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="voices-")
        cls.voices = {}
        for name in BUILT:
            path = os.path.join(VOICES, name + ".voice")
            with open(path, "rb") as f:
                data = f.read()
            with open(path + ".json") as f:
                cls.voices[name] = (voicedb.parse(data), json.load(f))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def test_each_voice_reads_back_as_its_manifest_and_header(self):
        for name, (folder, rate, coding, type_code) in BUILT.items():
            with self.subTest(name):
                voice, manifest = self.voices[name]
                for key in ("type_code", "rate", "coding", "base_pitch", "value98", "work_area", "pairs", "consonants",
                            "bounds", "wrap", "references", "units"):
                    self.assertEqual(voice[key], manifest[key], key)
                self.assertEqual((voice["rate"], voice["coding"], voice["type_code"]), (rate, coding, type_code))
                self.assertEqual(len(voice["samples"]), manifest["sample_count"])
                # Each unit framed by silences; the nasal g copies are their g units relabelled.
                strings = unit_strings(voice)
                for s in strings:
                    self.assertEqual((s[0], s[-1]), ("6", "6"), s)
                self.assertTrue(manifest["nasal_g_copies"])
                for copy, source in manifest["nasal_g_copies"]:
                    self.assertEqual(strings[copy], strings[source].replace("P", "H").replace("Q", "I"))
                    self.assertEqual([p["segments"] for p in voice["units"][copy]["phonemes"]],
                                     [p["segments"] for p in voice["units"][source]["phonemes"]])

    def test_every_index_path_names_units_holding_its_context(self):
        for name in ("ja-m-11k", "ja-f-16k"):
            with self.subTest(name):
                voice, _ = self.voices[name]
                strings = unit_strings(voice)
                runs = voicedb.runs(voice)
                found = set()
                for context, run in index_paths(voice):
                    first, end = runs[run]
                    self.assertLess(first, end, context)
                    for unit, position in voice["references"][first:end]:
                        self.assertEqual(strings[unit][position:position + len(context)], context)
                        found.add((unit, position))
                self.assertEqual(found, {(u, p) for u, s in enumerate(strings) for p in range(len(s) - 1)})

    def source_at(self, folder, source, rate):
        """The source file resampled by sox as the builder resamples it."""
        out = os.path.join(self.work, "resampled.wav")
        sox([os.path.join(VOICES, folder, source), "-b", "16", "-e", "signed-integer", "-c", "1", out, "rate", "-v",
             str(rate)])
        return read_wav(out)

    def mu_law(self, linear, rate):
        raw, coded = os.path.join(self.work, "linear.raw"), os.path.join(self.work, "ulaw.raw")
        with open(raw, "wb") as f:
            f.write(struct.pack("<%dh" % len(linear), *linear))
        sox(["-t", "raw", "-r", str(rate), "-e", "signed-integer", "-b", "16", "-c", "1", raw, "-t", "raw", "-e",
             "u-law", "-b", "8", coded])
        with open(coded, "rb") as f:
            return list(f.read())

    def test_segments_hold_soxs_resampled_and_scaled_source(self):
        # Linear (ja-f-16k) within 1; mu-law (ja-m-11k) as sox codes the same samples, and
        # its twin with the halves of each byte exchanged.
        for name in ("ja-f-16k", "ja-m-11k"):
            voice, manifest = self.voices[name]
            folder, rate, coding, _ = BUILT[name]
            twin = self.voices["ja-m-11k-c3"][0]["samples"] if coding == 1 else None
            base = 0
            for source, unit in zip(manifest["sources"], voice["units"]):
                with self.subTest(name=name, source=source):
                    scaled = [max(-32768, min(32767, round(s * manifest["scale"])))
                              for s in self.source_at(folder, source, rate)]
                    expected = scaled if coding == 0 else self.mu_law(scaled, rate)
                    for phoneme in unit["phonemes"]:
                        for segment in phoneme["segments"]:
                            if segment[0] == "silence":
                                continue
                            at = segment[1]
                            length = segment[2] if segment[0] != "pitch" else sum(segment[2])
                            got = voice["samples"][at:at + length]
                            want = expected[at - base:at - base + length]
                            if coding == 0:
                                self.assertLessEqual(max(abs(a - b) for a, b in zip(got, want)), 1)
                            else:
                                self.assertEqual(got, want)
                                self.assertEqual(twin[at:at + length], [(c & 0x0F) << 4 | c >> 4 for c in want])
                    base += len(scaled)
            self.assertEqual(base, len(voice["samples"]))

    def resolves(self, voice):
        starts = {context[:2] for context, _ in index_paths(voice)}
        return lambda pair: pair in starts

    def test_the_vocabulary_and_every_mora_find_units(self):
        words = []
        with open(VOCABULARY, encoding="utf-8") as f:
            for line in f:
                if line.strip() and not line.startswith("#"):
                    words.append(line.split("\t")[1])
        morae = [m for m in kana_symbols.MORAE if m not in MISSING_MORAE and m != "っ"]
        for name in ("ja-m-11k", "ja-f-16k"):
            found = self.resolves(self.voices[name][0])
            for word in words:
                symbols = "6" + kana_symbols.symbols(word) + "6"
                for pair in kana_symbols.pairs(symbols):
                    self.assertTrue(found(pair), (name, word, pair))
            for mora in morae:
                s = kana_symbols.MORAE[mora]
                # A mora's consonant and vowel; a lone vowel after a silence or a vowel; the
                # moraic nasal after a vowel and before a silence.
                pairs = [s] if len(s) == 2 else ["7>", ">6"] if s == ">" else ["6" + s, "7" + s]
                for pair in pairs:
                    self.assertTrue(found(pair), (name, mora, pair))
            for nasal in ("H7", "H8", "H9", "H:", "H;", "I7", "I9", "I;", "7H", ">H"):
                self.assertTrue(found(nasal), (name, nasal))

    def test_lines_the_labeller_cannot_label_are_named_and_left_out(self):
        corpus = os.path.join(self.work, "corpus.txt")
        with open(corpus, "w", encoding="utf-8") as f:
            f.write("# kept: comments and empty lines\n\nさかみち\n漢字\nふゅう\nらーめん\nおかあさん\n"
                    "りゃく\nしゅうりょう\nふぁいる\nうぃんどう\nちぇっく\n")
        out = os.path.join(self.work, "labelled")
        result = subprocess.run([MKVOICE, "label", "--espeak", "ja", "--corpus", corpus, "--out", out],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        errors = result.stderr.splitlines()
        self.assertEqual(len(errors), 3, result.stderr)
        self.assertIn(corpus + ":4: 漢字: ", errors[0])
        self.assertIn(corpus + ":5: ふゅう: ", errors[1])
        self.assertIn("espeak-ng: p\\ u u u", errors[1])
        self.assertIn("coder: S99", errors[1])
        self.assertIn(corpus + ":6: らーめん: ", errors[2])
        self.assertIn("long vowels doubled", errors[2])
        self.assertEqual(sorted(os.listdir(out)), ["%03d.%s" % (n, e) for n in (1, 5, 6, 7, 8, 9, 10) for e in ("lab", "wav")])

        def symbols(number):
            with open(os.path.join(out, "%03d.lab" % number)) as f:
                return "".join(line.split()[2] for line in f)
        # りゃ りゅ りょ, which espeak-ng reads with an "a" too many, spoken from its phonemes
        # without it; the loanword morae as espeak-ng reads them.
        self.assertEqual(symbols(6), "6A7\\96")
        self.assertEqual(symbols(7), "6Y99A;96")
        self.assertEqual(symbols(8), "6R78@96")
        self.assertEqual(symbols(9), "6B8>N;96")
        self.assertEqual(symbols(10), "6Z:?\\96")
        # The long vowel of おかあさん split in the middle; the word framed by silences.
        with open(os.path.join(out, "005.lab")) as f:
            labels = [line.split() for line in f]
        self.assertEqual("".join(l[2] for l in labels), "6;\\77X7>6")
        a1, a2 = labels[3], labels[4]
        self.assertEqual(a1[1], a2[0])
        # Halves within one sample, and the microsecond each printed time is rounded to.
        self.assertAlmostEqual(float(a1[1]) - float(a1[0]), float(a2[1]) - float(a2[0]), delta=1 / 22050 + 1e-6)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""The judge of the agreement harness on tables (tools/mora_agreement.py), and the
reference readings (tools/reference_readings.py) pinned by hand against MeCab and kakasi.
Run by CTest (quolib_agreement_tools) with KELM_MECAB_DIR naming MeCab's dictionary folder
and KELM_AGREEMENT_MISSING saying why MeCab or kakasi cannot be run, when so."""

import json
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import mora_agreement  # noqa: E402
import reference_readings  # noqa: E402
from mora_agreement import KAKASI, MECAB, compare, compare_accents, to_morae  # noqa: E402

MISSING = os.environ.get("KELM_AGREEMENT_MISSING", "") or (
    "" if os.environ.get("KELM_MECAB_DIR") else "KELM_MECAB_DIR is not set")


def record(mecab, kakasi=None, no_reference="", section="", tokens=None):
    return {"section": section, "text": "", "mecab": mecab, "kakasi": mecab if kakasi is None else kakasi,
            "tokens": tokens or [], "no_reference": no_reference}


class MoraeTest(unittest.TestCase):
    def test_spellings_that_read_alike_give_the_same_morae(self):
        cases = [
            ("ﾄｰｷｮｰ", "トウキョウ"),        # long o written with ー or ウ
            ("ｹｰｷ", "ケイキ"),              # long e written with ー or イ
            ("ﾄｰｷｮｰ", "とうきょう"),        # hiragana as katakana
            ("ｺ^ｰﾋｰ", "コーヒー"),          # marks dropped, half-width widened
            ("ﾃﾞ^ｽ#｡ ", "デス’。"),          # devoicing marks, spaces, punctuation dropped
            ("ﾊﾅﾁﾞ", "ハナジ"),             # ヂ as ジ
            ("ﾂﾂﾞｸ", "ツズク"),             # ヅ as ズ
            ("ｶﾞｯｺｰ", "ガッコウ"),
        ]
        for ours, theirs in cases:
            with self.subTest(ours=ours, theirs=theirs):
                self.assertEqual(to_morae(ours), to_morae(theirs))

    def test_morae_are_counted_with_small_kana_joined(self):
        cases = [
            ("ｷｮｰ", ["キョ", "オ"]),
            ("ｼﾞｪｯﾄｺｰｽﾀｰ", ["ジェ", "ッ", "ト", "コ", "オ", "ス", "タ", "ア"]),
            ("ﾃﾞｨｽｸ", ["ディ", "ス", "ク"]),
            ("ﾝｰ", ["ン", "ー"]),            # no vowel before ー: it stays
            ("ｵｵｷｲ", ["オ", "オ", "キ", "イ"]),
            ("ｴｲｶﾞ", ["エ", "エ", "ガ"]),
        ]
        for reading, morae in cases:
            with self.subTest(reading=reading):
                self.assertEqual(to_morae(reading), morae)

    def test_spellings_that_read_differently_stay_apart(self):
        for ours, theirs in [("ｷﾖ", "キョ"), ("ｵｳ", "オイ"), ("ﾊｼ", "ワシ"), ("ｶﾞ", "カ")]:
            with self.subTest(ours=ours, theirs=theirs):
                self.assertNotEqual(to_morae(ours), to_morae(theirs))


class AgreementTest(unittest.TestCase):
    def test_agreement_over_sentences(self):
        ten = "ｱｲｳｴｵｶｷｸｹｺ"
        cases = [
            ("identical", [record(ten)], [ten], 100.0),
            ("one mora wrong in ten", [record(ten)], ["ｱｲｳｴｵｶｷｸｹｻ"], 90.0),
            ("one mora missing in ten", [record(ten)], [ten[:-1]], 90.0),
            ("summed over sentences, not averaged", [record("ｱｲ"), record("ｱｲｳｴｵｶｷｸ")], ["ｶｷ", "ｱｲｳｴｵｶｷｸ"], 80.0),
            ("long-vowel spellings", [record("ﾄｰｷｮｰ ｴ")], ["ﾄｳｷｮｳｴ"], 100.0),
            ("nothing read", [record(ten)], [""], 0.0),
        ]
        for name, records, readings, expected in cases:
            with self.subTest(name):
                tally, _ = compare(records, readings, MECAB)
                self.assertAlmostEqual(tally.agreement(), expected)

    def test_particle_spellings_fold_against_kakasi_only(self):
        records = [record("ﾜﾀｼ ﾜ ｶﾞｯｺｰ ｴ", kakasi="ワタシハガッコウヘ")]
        for reading in ("ﾜﾀｼﾜｶﾞｯｺｰｴ", "ﾜﾀｼﾊｶﾞｯｺｰﾍ"):
            with self.subTest(reading):
                against_kakasi, _ = compare(records, [reading], KAKASI)
                self.assertEqual(against_kakasi.agreement(), 100.0)
        against_mecab, _ = compare(records, ["ﾜﾀｼﾊｶﾞｯｺｰﾍ"], MECAB)
        self.assertEqual((against_mecab.distance, against_mecab.morae), (2, 9))

    def test_sentences_without_reference_are_counted_not_judged(self):
        records = [record("ｱｲｳ"), record("", no_reference="MeCab cannot read 2024"),
                   record("", no_reference="the tag section")]
        tally, per_sentence = compare(records, ["ｱｲｳ", "ﾆｾﾝﾆｼﾞｭｰﾖﾈﾝ", "ﾄｰｷｮｰ"], MECAB)
        self.assertEqual((tally.sentences, tally.no_reference, tally.morae), (1, 2, 3))
        self.assertEqual(tally.agreement(), 100.0)
        self.assertEqual(per_sentence, [(0, 3), None, None])

    def test_accent_is_the_first_mark_after_mecabs_mora_n(self):
        words = [
            record("ﾄｰｷｮｰ", section="words", tokens=[["東京", "ﾄｰｷｮｰ", "0/4"]]),
            record("ﾃﾝｷ", section="words", tokens=[["天気", "ﾃﾝｷ", "1/3"]]),
            record("ｳﾂｸｼｲ", section="words", tokens=[["美しい", "ｳﾂｸｼｲ", "4/5"]]),
            record("ｺｰﾋｰ", section="words", tokens=[["コーヒー", "ｺｰﾋｰ", "3/4"]]),
        ]
        cases = [
            ("all agree", ["ﾄｰｷｮｰ", "ﾃ^ﾝｷ", "ｳﾂｸｼ^ｲ", "ｺｰﾋ^ｰ"], (4, 4)),
            ("a mark on a flat word", ["ﾄ^ｰｷｮｰ", "ﾃ^ﾝｷ", "ｳﾂｸｼ^ｲ", "ｺｰﾋ^ｰ"], (3, 4)),
            ("a fall one mora late", ["ﾄｰｷｮｰ", "ﾃﾝ^ｷ", "ｳﾂｸｼｲ^", "ｺｰﾋ^ｰ"], (2, 4)),
            ("the right fall on the wrong morae", ["ﾄｰｷｮｰ", "ﾃ^ﾝｺ", "ｳﾂｸｼ^ｲ", "ｺｳﾋ^ｲ"], (3, 4)),
            ("only the first mark counts", ["ﾄｰｷｮｰ", "ﾃ^ﾝ^ｷ", "ｳ^ﾂｸｼ^ｲ", "ｺｰﾋ^ｰ"], (3, 4)),
        ]
        for name, readings, expected in cases:
            with self.subTest(name):
                self.assertEqual(compare_accents(words, readings), expected)

    def test_accent_judges_single_token_words_with_a_reference_only(self):
        records = [
            record("ﾃﾝｷ", section="words", tokens=[["天気", "ﾃﾝｷ", "1/3"]]),
            record("ﾃﾝｷ", section="particles", tokens=[["天気", "ﾃﾝｷ", "1/3"]]),
            record("ｳﾂｸｼｶｯ ﾀ", section="words", tokens=[["美しかっ", "ｳﾂｸｼｶｯ", "4/5"], ["た", "ﾀ", "0/1"]]),
            record("", section="words", no_reference="MeCab cannot read ＸＹＺ", tokens=[["ＸＹＺ", "", ""]]),
        ]
        self.assertEqual(compare_accents(records, ["ﾃ^ﾝｷ"] * 4), (1, 1))


class FloorTest(unittest.TestCase):
    def test_floors_are_figures_rounded_down_to_a_tenth(self):
        for value, floor in [(95.0, 95.0), (94.99, 94.9), (33.33, 33.3), (100.0, 100.0), (0.05, 0.0)]:
            with self.subTest(value):
                self.assertAlmostEqual(mora_agreement.floor_of(value), floor)

    def test_floor_file_lines_name_reference_corpus_and_measure(self):
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False, encoding="utf-8") as f:
            f.write("# comment\n\nmecab-openjtalk corpus-ja agreement 41.2  # why\nmecab-openjtalk corpus-ja accent 7.5\n")
        try:
            self.assertEqual(mora_agreement.read_floors(f.name), {
                ("mecab-openjtalk", "corpus-ja", "agreement"): 41.2,
                ("mecab-openjtalk", "corpus-ja", "accent"): 7.5})
        finally:
            os.unlink(f.name)


# A stand-in for quoread with two readers: "old" reads every sentence as its MeCab reference
# would be read (it echoes the kana given), "new" reads nothing.
FAKE_QUOREAD = """#!/bin/sh
case "$1" in
  --list) printf 'old\\nnew\\n' ;;
  --reader) if [ "$2" = old ]; then cat; else sed 's/.*//'; fi ;;
esac
"""


class HarnessTest(unittest.TestCase):
    def test_newest_reader_below_a_floor_fails_and_every_reader_is_reported(self):
        with tempfile.TemporaryDirectory() as folder:
            quoread = os.path.join(folder, "quoread")
            with open(quoread, "w", encoding="utf-8") as f:
                f.write(FAKE_QUOREAD)
            os.chmod(quoread, 0o755)
            refs = os.path.join(folder, "c.refs.jsonl")
            with open(refs, "w", encoding="utf-8") as f:
                for text, no_reference in (("ｱｲｳ", ""), ("ｶｷｸｹ", ""), ("2024", "MeCab cannot read 2024")):
                    f.write(json.dumps({"section": "", "text": text, "mecab": text, "kakasi": text, "tokens": [],
                                        "no_reference": no_reference}, ensure_ascii=False) + "\n")
            report = os.path.join(folder, "agreement.txt")
            command = [sys.executable, os.path.join(os.path.dirname(mora_agreement.__file__), "mora_agreement.py"),
                       "--quoread", quoread, "--dict", folder, "--refs", "c=" + refs, "--out", report, "--floor"]
            cases = [("met", "mecab-openjtalk c agreement 0.0\n", 0), ("missed", "kakasi c agreement 0.1\n", 1),
                     ("no such figure", "mecab-openjtalk c accent 0.0\n", 1)]
            for name, floors, code in cases:
                with self.subTest(name):
                    floor = os.path.join(folder, "floor.txt")
                    with open(floor, "w", encoding="utf-8") as f:
                        f.write(floors)
                    run = subprocess.run(command + [floor], capture_output=True, text=True)
                    self.assertEqual(run.returncode, code, run.stdout + run.stderr)
                    with open(report, encoding="utf-8") as f:
                        lines = f.read().split("\n")
                    self.assertIn("mecab-openjtalk c reader=old agreement=100.0% morae=7 sentences=2 no-reference=1", lines)
                    self.assertIn("kakasi c reader=new agreement=0.0% morae=7 sentences=2 no-reference=1", lines)
                    self.assertIn("mecab-openjtalk c agreement 0.0", lines)  # the newest reader's floor


class JudgedReadingsTest(unittest.TestCase):
    TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testdata", "judged-readings.tsv")
    BY_HAND = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testdata", "by-hand-readings.tsv")

    @staticmethod
    def corpora():
        dated = dict(record("ｻﾝ ﾆﾁ ﾏｴ ﾆ ｻﾝ ﾆﾁ", kakasi="ミッカマエニサンニチ"), text="三日前に三日")
        return [("c", [dated, dict(record("ｻﾝ ﾆﾁ"), text="三日"),
                       dict(record("", no_reference="no reading"), text="三日後")])]

    def test_the_judged_reading_takes_mecabs_place_in_its_sentence_only(self):
        corpora = self.corpora()
        changed = mora_agreement.apply_judged(corpora, [("三日前に三日", "三日", "サンニチ", "ミッカ", "ミッカ")])
        self.assertEqual(changed, 1)
        dated, other, _ = corpora[0][1]
        self.assertEqual(to_morae(dated["mecab"]), to_morae("ミッカマエニサンニチ"))  # the first place only
        self.assertEqual(other["mecab"], "ｻﾝ ﾆﾁ")
        tally, _ = compare([dated], ["ﾐｯｶ ﾏｴ ﾆ ｻﾝﾆﾁ"], MECAB)
        self.assertAlmostEqual(tally.agreement(), 100.0)

    def test_a_row_that_no_longer_fits_its_sentence_stops_the_judge(self):
        cases = [
            ("sentence in no corpus", ("十日", "十日", "ジューニチ", "トオカ", "トオカ")),
            ("sentence without a reference", ("三日後", "三日", "サンニチ", "ミッカ", "ミッカ")),
            ("MeCab reads it otherwise now", ("三日前に三日", "三日", "ミッカ", "ミッカ", "ミッカ")),
            ("kakasi reads it otherwise", ("三日前に三日", "三日", "サンニチ", "ミッカ", "ミカ")),
        ]
        for name, row in cases:
            with self.subTest(name):
                with self.assertRaises(ValueError):
                    mora_agreement.apply_judged(self.corpora(), [row])

    def test_the_projects_table_agrees_with_kakasi(self):
        rows = mora_agreement.read_judged(self.TABLE)
        self.assertTrue(rows)
        for sentence, written, mecab, judged, kakasi in rows:
            with self.subTest(sentence=sentence, written=written):
                self.assertIn(written, sentence)
                self.assertNotEqual(to_morae(mecab), to_morae(judged))
                self.assertEqual(to_morae(judged, True), to_morae(kakasi, True))

    def test_a_row_judged_by_hand_alone_asks_kakasi_nothing(self):
        corpora = self.corpora()
        self.assertEqual(mora_agreement.apply_judged(corpora, [("三日前に三日", "三日", "サンニチ", "ミッカ", None)]), 1)
        with self.assertRaises(ValueError):  # but it must still fit MeCab's reading
            mora_agreement.apply_judged(self.corpora(), [("三日前に三日", "三日", "ミッカ", "ミッカ", None)])

    def test_the_projects_by_hand_table_is_short_reasoned_and_apart(self):
        with open(self.BY_HAND, encoding="utf-8") as f:
            reasons = [line.rstrip("\n").split("\t")[4] for line in f if line.strip() and not line.startswith("#")]
        rows = mora_agreement.read_by_hand(self.BY_HAND)
        kakasi_judged = {(row[0], row[1]) for row in mora_agreement.read_judged(self.TABLE)}
        self.assertTrue(rows)
        for (sentence, written, mecab, judged, kakasi), reason in zip(rows, reasons):
            with self.subTest(sentence=sentence, written=written):
                self.assertIsNone(kakasi)
                self.assertIn(written, sentence)
                self.assertNotEqual(to_morae(mecab), to_morae(judged))
                self.assertGreater(len(reason.split()), 3)
                self.assertNotIn((sentence, written), kakasi_judged)


class CorpusTest(unittest.TestCase):
    def test_sections_and_comments(self):
        with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False, encoding="utf-8") as f:
            f.write("# about\nbefore\n## particles\n私は行く。\n\n# a note\n## words\n東京\r\n")
        try:
            self.assertEqual(reference_readings.read_corpus(f.name),
                             [("", "before"), ("particles", "私は行く。"), ("words", "東京")])
        finally:
            os.unlink(f.name)


@unittest.skipIf(MISSING, MISSING)
class MeCabReferenceTest(unittest.TestCase):
    """MeCab's readings pinned by hand: what the figure against MeCab means."""

    def test_words_pinned_by_hand(self):
        cases = [("東京", "ﾄｰｷｮｰ", "0/4"), ("天気", "ﾃﾝｷ", "1/3"), ("美しい", "ｳﾂｸｼｲ", "4/5"), ("です", "ﾃﾞｽ’", "1/2")]
        results = reference_readings.mecab_references([w for w, _, _ in cases], os.environ["KELM_MECAB_DIR"])
        for (word, pronunciation, accent), (string, tokens, reason) in zip(cases, results):
            with self.subTest(word):
                self.assertEqual(reason, "")
                self.assertEqual(string, pronunciation)
                self.assertEqual(tokens, [[word, pronunciation, accent]])

    def test_what_mecab_cannot_read_leaves_a_sentence_without_reference(self):
        corpus = [
            ("dates", "2024年に生まれた。"),         # ASCII digits
            ("latin", "その映画はStarsです。"),       # an unknown Latin word
            ("symbols", "※詳しくは係員まで。"),       # a symbol MeCab leaves unread
            ("tags", "＜発音：東京：トウキョウ＞へ行く。"),
            ("symbols", "「一・二」と言った…。"),     # silent symbols: judged
            ("particles", "私は学校へ行きます。"),
        ]
        records = reference_readings.references(corpus, os.environ["KELM_MECAB_DIR"])
        reasons = [r["no_reference"] for r in records]
        self.assertEqual(reasons[0], "MeCab cannot read 2024")
        self.assertEqual(reasons[1], "MeCab cannot read Stars")
        self.assertEqual(reasons[2], "MeCab cannot read ※")
        self.assertEqual(reasons[3], "the tag section")
        self.assertEqual(reasons[4:], ["", ""])
        self.assertEqual(records[5]["mecab"], "ﾜﾀｼ ﾜ ｶﾞｯｺｰ ｴ ｲｷ ﾏｽ’ ｡")
        self.assertEqual(records[5]["kakasi"], "ワタシハガッコウヘイキマス。")

    def test_kakasi_against_mecab_differs_where_kakasi_reads_otherwise(self):
        corpus = [("", "私は学校へ行きます。"), ("", "今日は良い天気ですね。"), ("", "駅から家まで歩いて帰った。")]
        records = reference_readings.references(corpus, os.environ["KELM_MECAB_DIR"])
        ceiling, per_sentence = compare(records, [r["kakasi"] for r in records], MECAB, kakasi_spelling=True)
        # The particles ハ and ヘ are folded; kakasi reads 今日 as コンニチ (キョ オ against
        # コ ン ニ チ: 4), and leaves out a kanji whose okurigana starts with っ (帰っ: 3).
        self.assertEqual(per_sentence, [(0, 13), (4, 11), (3, 16)])
        self.assertEqual(ceiling.sentences, 3)


if __name__ == "__main__":
    unittest.main()

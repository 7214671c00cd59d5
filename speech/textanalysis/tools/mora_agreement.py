#!/usr/bin/python3
"""The agreement harness: how close each reader of quoread comes, mora by mora, to the
reference readings of tools/reference_readings.py (MeCab over the Open JTalk dictionary,
and kakasi). It never calls the library: readings come from quoread, the comparison is
written here once.

Comparison (both sides alike):
 1. To full-width katakana (NFKC; hiragana as katakana); marks, spaces, punctuation and
    anything else not katakana dropped.
 2. Morae: each kana, a small kana (ァィゥェォャュョヮ) joined to the mora before it; ッ, ン
    and ー are morae. ヂ ヅ read as ジ ズ.
 3. Long vowels: ー becomes the vowel of the mora before it, and ウ after an o-row mora,
    イ after an e-row mora become オ, エ, so ｵｰ = ｵｳ and ｴｰ = ｴｲ.
 4. Against kakasi, which spells particles as written, ハ ヘ ヲ also read as ワ エ オ.
Agreement = 1 - (summed mora edit distance / summed reference morae) over the sentences
that have a reference; sentences without one are counted apart. Accent (single words of
the "words" section, where MeCab gives one token): a word agrees when its morae are the
reference's and its first "^" stands after MeCab's mora n (no "^" for n = 0).

A table of hand-judged readings (--judged, testdata/judged-readings.tsv) puts the reading a
sentence's context needs in place of MeCab's where MeCab misreads it and kakasi reads it so;
a second, smaller table (--by-hand, testdata/by-hand-readings.tsv) does the same where
kakasi misreads it too, each row with its reason, judged by hand alone. A row of either
that no longer fits its sentence stops the harness.

usage: mora_agreement.py --quoread PATH --dict FOLDER --refs NAME=REFS.jsonl ...
                         --floor FLOORS --out REPORT [--judged TABLE] [--by-hand TABLE]
                         [--worst 50]
Writes the report (one line per reference, corpus and reader; accent lines; kakasi read
against MeCab, the ceiling of a second opinion; floors for the newest reader; the worst
sentences of the newest reader against MeCab) and exits 1 when the newest reader falls
below a floor of FLOORS (lines "reference corpus measure percent").
"""

import argparse
import json
import math
import subprocess
import sys
import tempfile
import unicodedata

MECAB = "mecab-openjtalk"
KAKASI = "kakasi"
WORDS_SECTION = "words"

SMALL = set("ァィゥェォャュョヮ")
KAKASI_SPELLINGS = {"ハ": "ワ", "ヘ": "エ", "ヲ": "オ"}
VOWEL_ROWS = {
    "ア": "アカガサザタダナハバパマヤャラワァヮ",
    "イ": "イキギシジチヂニヒビピミリヰィ",
    "ウ": "ウクグスズツヅヌフブプムユュルゥヴ",
    "エ": "エケゲセゼテデネヘベペメレヱェ",
    "オ": "オコゴソゾトドノホボポモヨョロヲォ",
}
VOWEL_OF = {kana: vowel for vowel, row in VOWEL_ROWS.items() for kana in row}


def katakana(text):
    """Step 1: full-width katakana and ー only."""
    out = []
    for c in unicodedata.normalize("NFKC", text):
        if "\u3041" <= c <= "\u3096":
            c = chr(ord(c) + 0x60)
        if "\u30a1" <= c <= "\u30fa" or c == "ー":
            out.append(c)
    return "".join(out)


def to_morae(reading, kakasi_spelling=False):
    """The morae of a reading after steps 1-4 (step 4 with `kakasi_spelling`)."""
    morae = []
    for c in katakana(reading).replace("ヂ", "ジ").replace("ヅ", "ズ"):
        if c in SMALL and morae and morae[-1] not in ("ッ", "ン", "ー"):
            morae[-1] += c
        else:
            morae.append(c)
    if kakasi_spelling:
        morae = [KAKASI_SPELLINGS.get(m, m) for m in morae]
    for i in range(1, len(morae)):
        vowel = VOWEL_OF.get(morae[i - 1][-1])
        if vowel is None:
            continue
        if morae[i] == "ー" or (morae[i] == "ウ" and vowel == "オ") or (morae[i] == "イ" and vowel == "エ"):
            morae[i] = vowel
    return morae


def edit_distance(a, b):
    """Levenshtein distance of two mora lists."""
    previous = list(range(len(b) + 1))
    for i, x in enumerate(a, 1):
        current = [i]
        for j, y in enumerate(b, 1):
            current.append(min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (x != y)))
        previous = current
    return previous[-1]


class Tally:
    """Summed distance and reference morae over the judged sentences."""

    def __init__(self):
        self.distance = 0
        self.morae = 0
        self.sentences = 0
        self.no_reference = 0

    def add(self, distance, morae):
        self.distance += distance
        self.morae += morae
        self.sentences += 1

    def agreement(self):
        return 100.0 * (1.0 - self.distance / self.morae) if self.morae else 100.0


def reference_of(record, reference):
    """The reference reading of a record: MeCab's pronunciation or kakasi's reading."""
    return record["mecab"] if reference == MECAB else record["kakasi"]


def compare(records, readings, reference, kakasi_spelling=None):
    """Tally of `readings` (one per record) against a reference, kakasi's spellings folded
    against kakasi (or as `kakasi_spelling` says); per sentence (distance, reference morae)
    for the judged ones, None for the others."""
    tally = Tally()
    per_sentence = []
    spelling = reference == KAKASI if kakasi_spelling is None else kakasi_spelling
    for record, reading in zip(records, readings):
        if record["no_reference"]:
            tally.no_reference += 1
            per_sentence.append(None)
            continue
        expected = to_morae(reference_of(record, reference), spelling)
        distance = edit_distance(to_morae(reading, spelling), expected)
        tally.add(distance, len(expected))
        per_sentence.append((distance, len(expected)))
    return tally, per_sentence


def read_judged(path):
    """Rows of the hand-judged table: (sentence, written, MeCab's, judged, kakasi's)."""
    return read_table(path)


def read_by_hand(path):
    """Rows of the by-hand table (sentence, written, MeCab's, judged, reason) as rows of the
    hand-judged table whose kakasi reading is None: kakasi is no judge of them."""
    return [row[:4] + (None,) for row in read_table(path)]


def read_table(path):
    """The rows of five tab-separated fields of a judged table, comments left out."""
    rows = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.startswith("#"):
                continue
            fields = line.split("\t")
            if len(fields) != 5 or not all(fields):
                raise ValueError("%s:%d: five tab-separated fields expected" % (path, number))
            rows.append(tuple(fields))
    return rows


def apply_judged(corpora, rows):
    """MeCab's references with each row's judged reading in place of MeCab's reading (full-width
    katakana, the first place it stands); the number of sentences changed. ValueError when a
    row's sentence is in no corpus, or MeCab's or kakasi's reading of it (unless None) is not
    found there."""
    changed = set()
    for sentence, written, mecab, judged, kakasi in rows:
        found = False
        for corpus, records in corpora:
            for index, record in enumerate(records):
                if record["text"] != sentence or record["no_reference"]:
                    continue
                found = True
                reference = katakana(record["mecab"])
                if katakana(mecab) not in reference:
                    raise ValueError("judged %s in %s: MeCab no longer reads %s" % (written, sentence, mecab))
                if kakasi is not None and katakana(kakasi) not in katakana(record["kakasi"]):
                    raise ValueError("judged %s in %s: kakasi no longer reads %s" % (written, sentence, kakasi))
                record["mecab"] = reference.replace(katakana(mecab), katakana(judged), 1)
                changed.add((corpus, index))
        if not found:
            raise ValueError("judged %s: no corpus holds %s with a reference" % (written, sentence))
    return len(changed)


def accent_nucleus(reading):
    """Mora after which the first "^" of a reading stands; 0 when it has none."""
    at = reading.find("^")
    return 0 if at < 0 else len(to_morae(reading[:at]))


def compare_accents(records, readings):
    """(agreeing words, judged words) of the single words MeCab reads as one token."""
    agreeing = judged = 0
    for record, reading in zip(records, readings):
        if record["section"] != WORDS_SECTION or record["no_reference"] or len(record["tokens"]) != 1:
            continue
        _, pronunciation, accent = record["tokens"][0]
        nucleus, _, _ = accent.partition("/")
        if not nucleus.isdigit():
            continue
        judged += 1
        if to_morae(reading) == to_morae(pronunciation) and accent_nucleus(reading) == int(nucleus):
            agreeing += 1
    return agreeing, judged


def read_records(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def run_reader(quoread, dict_folder, reader, texts):
    """quoread's readings of the texts, one per text."""
    with tempfile.TemporaryFile() as sentences:
        sentences.write("".join(t + "\n" for t in texts).encode("utf-8"))
        sentences.seek(0)
        out = subprocess.run([quoread, "--reader", reader, "--dict", dict_folder], stdin=sentences,
                             capture_output=True, check=True).stdout.decode("utf-8")
    lines = out.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if len(lines) != len(texts):
        raise RuntimeError("quoread --reader %s gave %d lines for %d sentences" % (reader, len(lines), len(texts)))
    return lines


def floor_of(value):
    """A percentage rounded down to a tenth."""
    return math.floor(value * 10) / 10


def percent(value):
    return "%.1f%%" % floor_of(value)


def read_floors(path):
    floors = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#")[0].split()
            if line:
                floors[tuple(line[:3])] = float(line[3])
    return floors


def report(corpora, readers, quoread, dict_folder, worst_count):
    """Report lines and the newest reader's figures {(reference, corpus, measure): percent}."""
    lines = []
    figures = {}
    newest = readers[-1]
    worst = []
    for corpus, records in corpora:
        texts = [r["text"] for r in records]
        for reader in readers:
            readings = run_reader(quoread, dict_folder, reader, texts)
            for reference in (MECAB, KAKASI):
                tally, per_sentence = compare(records, readings, reference)
                lines.append("%s %s reader=%s agreement=%s morae=%d sentences=%d no-reference=%d" % (
                    reference, corpus, reader, percent(tally.agreement()), tally.morae, tally.sentences,
                    tally.no_reference))
                if reader == newest:
                    figures[(reference, corpus, "agreement")] = tally.agreement()
                if reader == newest and reference == MECAB:
                    for record, reading, judged in zip(records, readings, per_sentence):
                        if judged and judged[0]:
                            worst.append((judged[0] / max(1, judged[1]), judged[0], corpus, record, reading))
            agreeing, judged = compare_accents(records, readings)
            if judged:
                value = 100.0 * agreeing / judged
                lines.append("%s %s reader=%s accent=%s words=%d" % (MECAB, corpus, reader, percent(value), judged))
                if reader == newest:
                    figures[(MECAB, corpus, "accent")] = value
        # kakasi read against MeCab: the ceiling of a second opinion.
        ceiling, _ = compare(records, [r["kakasi"] for r in records], MECAB, kakasi_spelling=True)
        lines.append("%s %s reader=kakasi agreement=%s morae=%d sentences=%d no-reference=%d" % (
            MECAB, corpus, percent(ceiling.agreement()), ceiling.morae, ceiling.sentences, ceiling.no_reference))

    lines.append("")
    lines.append("# floors of reader=%s, lines of testdata/agreement-floor.txt (its figures rounded down)" % newest)
    for (reference, corpus, measure), value in figures.items():
        lines.append("%s %s %s %.1f" % (reference, corpus, measure, floor_of(value)))
    lines.append("")
    worst.sort(key=lambda w: (-w[0], -w[1]))
    lines.append("# the %d worst sentences of reader=%s against %s (edit distance / reference morae)" % (
        min(worst_count, len(worst)), newest, MECAB))
    for share, distance, corpus, record, reading in worst[:worst_count]:
        lines.append("%5.1f%% %s %s" % (100.0 * share, corpus, record["text"]))
        lines.append("    %-8s %s" % ("mecab:", record["mecab"]))
        lines.append("    %-8s %s" % (newest + ":", reading))
    return lines, figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quoread", required=True)
    parser.add_argument("--dict", required=True)
    parser.add_argument("--refs", action="append", required=True, help="NAME=REFS.jsonl")
    parser.add_argument("--floor", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--worst", type=int, default=50)
    parser.add_argument("--judged", help="hand-judged readings put in place of MeCab's")
    parser.add_argument("--by-hand", help="readings judged by hand alone put in place of MeCab's")
    args = parser.parse_args()

    corpora = []
    for item in args.refs:
        name, _, path = item.partition("=")
        corpora.append((name, read_records(path)))
    judged = {}
    for path, read, kind in ((args.judged, read_judged, "hand-judged readings"),
                             (args.by_hand, read_by_hand, "readings judged by hand alone")):
        if path:
            try:
                judged[(path, kind)] = apply_judged(corpora, read(path))
            except ValueError as error:
                print("%s: %s" % (path, error))
                sys.exit(2)
    readers = subprocess.run([args.quoread, "--list"], capture_output=True, check=True, text=True).stdout.split()
    lines, figures = report(corpora, readers, args.quoread, args.dict, args.worst)
    if judged:
        lines.append("")
    for (path, kind), count in judged.items():
        lines.append("# MeCab's references of %d sentences hold %s (%s)" % (count, kind, path))
    with open(args.out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")

    failed = []
    for key, floor in sorted(read_floors(args.floor).items()):
        value = figures.get(key)
        if value is None:
            failed.append("%s: no figure" % " ".join(key))
        elif value < floor:
            failed.append("%s: %.3f%% is below the floor %.1f%%" % (" ".join(key), value, floor))
    print("\n".join(line for line in lines if " reader=" in line and not line.startswith((" ", "#"))))
    if failed:
        print("reader=%s falls below its floors (%s):" % (readers[-1], args.floor))
        print("\n".join("  " + f for f in failed))
        sys.exit(1)


if __name__ == "__main__":
    main()

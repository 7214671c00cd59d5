#!/usr/bin/python3
"""Judges the inflection grammar against naist-jdic's conjugation table: for COUNT seeded
verb and adjective stems of the generated basic dictionary, every form the word list gives
for the same base form and conjugation type (活用型), of the forms the grammar claims, must
read as the list's reading (morae folded as the agreement harness folds them).

  inflection_forms.py cases --csv CSV --dict BASIC.tsv --seed N --count N --out CASES
      CASES: id TAB rest (UTF-8 text after the stem) TAB flags TAB kind TAB stem reading
             TAB the list's reading of the whole word
  inflection_forms.py cforms --cforms CFORMS.cha --out CASES
      the same for the endings ChaSen's conjugation table gives each claimed type, after an
      empty stem (a type the table lacks fails)
  inflection_forms.py judge --cases CASES --results RESULTS
      RESULTS: id TAB bytes matched TAB reading (UTF-8); exit 1 on any disagreement.

A form that is no word alone is judged with the auxiliary that follows it (未然形 + ない,
連用形 + ます, 連用タ接続 + た or だ, 仮定形 + ば, ...). Forms the grammar does not claim
(仮定縮約, 文語基本形, 体言接続特殊, ガル接続, 未然ヌ接続, 未然特殊, 連用ゴザイ接続, 体言接続,
the imperatives of adjectives, 一段's 連用タ接続 "認めっ") are left out: they are old or colloquial spellings the sentence pass reads otherwise."""

import argparse
import collections
import os
import random
import re
import sys
import unicodedata

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from mecab_jdic import VERB_CLASSES, VERB_ENDINGS, read_rows, run_mecab  # noqa: E402
from mora_agreement import to_morae  # noqa: E402

VOICED_ONBIN = {2, 5, 6, 7}  # -gu, -nu, -bu, -mu: 泳いだ, 死んだ, 遊んだ, 読んだ


def suffix(kind, form, surface):
    """The auxiliary (text, reading) a form is judged with; None for a form not claimed."""
    if kind == 0 and form.startswith("命令"):  # 丸かれ: no imperative of adjectives today
        return None
    if kind == 10 and form == "連用タ接続":  # 認めっ: the list's own spelling; 認めた is 連用形 + た
        return None
    if form in ("基本形", "命令ｅ", "命令ｒｏ", "命令ｙｏ", "命令ｉ"):
        return "", ""
    if form == "未然形":
        if surface.endswith("さ"):
            return "れる", "レル"
        if surface.endswith("せ"):
            return "ず", "ズ"
        return "ない", "ナイ"
    if form == "未然ウ接続":
        return "う", "ウ"
    if form == "未然レル接続":
        return ("られる", "ラレル") if surface.endswith("せ") else ("れる", "レル")
    if form == "連用形":
        return "ます", "マス"
    if form == "連用タ接続":
        return ("だ", "ダ") if kind in VOICED_ONBIN else ("た", "タ")
    if form == "連用テ接続":
        return ("", "") if surface.endswith("く") else ("て", "テ")
    if form == "仮定形":
        return "ば", "バ"
    return None


def stems_of(dict_path):
    """(stem, flags, kind, reading) of every verb and adjective reading of the dictionary."""
    stems = []
    with open(dict_path, encoding="utf-8") as f:
        for line in f:
            headword, _, entry = line.rstrip("\n").partition("\t")
            for reading in entry.split("|"):
                code = ord(reading[0]) & 0x3F
                kind = int(reading[1], 16) if reading[1] in "0123456789ABCDEF" else -1
                if code == 1 and 1 <= kind <= 12:
                    stems.append((headword, 1, kind, reading[2:]))
                elif code == 8:
                    stems.append((headword, 8, 0, reading[2:]))
    return stems


def make_cases(args):
    counts = collections.Counter()
    rows = read_rows(args.csv, counts)
    by_base = collections.defaultdict(list)
    for row in rows:
        by_base[row.base].append(row)
    stems = stems_of(args.dict)
    chosen = random.Random(args.seed).sample(stems, min(args.count, len(stems)))
    cases = 0
    with open(args.out, "w", encoding="utf-8") as out:
        for stem, flags, kind, reading in chosen:
            if flags == 1:
                base = stem + VERB_ENDINGS[kind][0] if kind != 12 or stem.endswith("来") else None
                same_type = lambda row: VERB_CLASSES.get(row.ctype) == kind  # noqa: E731
            else:
                base = stem + "い"
                same_type = lambda row: row.ctype.startswith("形容詞")  # noqa: E731
            if base is None:
                continue
            # Rows of the same spelling with another reading (酷い ムゴイ and ヒドイ) are
            # another word.
            stem_kana = unicodedata.normalize("NFKC", reading.replace("^", "").replace("#", ""))
            seen = set()
            for row in by_base.get(base, []):
                if not same_type(row) or not row.surface.startswith(stem) or row.surface == stem:
                    continue
                if to_morae(row.reading)[:len(to_morae(stem_kana))] != to_morae(stem_kana):
                    continue
                # A kana ending reads as written, so a row whose reading is not the stem's
                # and its ending's belongs to another verb of the same spelling whose reading
                # merely starts alike (摘む: つまむ ツマ, and つむ, whose 摘まない is ツマナイ).
                ending = row.surface[len(stem):]
                if kind != 12 and all("\u3041" <= c <= "\u3096" for c in ending) and \
                        to_morae(row.reading) != to_morae(stem_kana + ending):
                    continue
                tail = suffix(kind if flags == 1 else 0, row.cform, row.surface)
                if tail is None:
                    continue
                rest = row.surface[len(stem):] + tail[0]
                if rest in seen:
                    continue
                seen.add(rest)
                out.write("%d\t%s\t%d\t%d\t%s\t%s\n" % (cases, rest, flags, kind, reading, row.reading + tail[1]))
                cases += 1
    print("%d cases of %d stems" % (cases, len(chosen)))


ADJECTIVE_TYPES = ("形容詞・アウオ段", "形容詞・イ段")


def read_cforms(path):
    """{conjugation type: [(form, ending, reading)]} of ChaSen's cforms.cha ("*": none)."""
    table = {}
    current = None
    with open(path, encoding="euc_jp") as f:
        for line in f:
            line = line.split(";")[0].rstrip()
            head = re.match(r"^\((\S+)\s*$", line)
            if head:
                current = table.setdefault(head.group(1), [])
                continue
            form = re.search(r"\(\s*([^\s()]+)\s+([^\s()]+)(?:\s+([^\s()]+))?\s*\)", line)
            if form and current is not None:
                ending = "" if form.group(2) == "*" else form.group(2)
                reading = "" if (form.group(3) or "*") == "*" else form.group(3)
                current.append((form.group(1), ending, reading))
    return table


def make_cform_cases(args):
    """The endings of every conjugation type the grammar claims, after an empty stem."""
    table = read_cforms(args.cforms)
    claimed = [(ctype, 1, kind) for ctype, kind in VERB_CLASSES.items()] + [(t, 8, 0) for t in ADJECTIVE_TYPES]
    missing = [ctype for ctype, _, _ in claimed if ctype not in table]
    if missing:
        print("cforms.cha lacks the types %s" % ", ".join(missing))
        sys.exit(1)
    cases = 0
    with open(args.out, "w", encoding="utf-8") as out:
        for ctype, flags, kind in claimed:
            forms = [(form, ending[1:] if ending.startswith("来") else ending, reading)  # 来 is the stem
                     for form, ending, reading in table[ctype]]
            basic = [ending for form, ending, _ in forms if form == "基本形"]
            if flags == 1 and basic != [VERB_ENDINGS[kind][0]]:
                continue  # 一段・クレル: the table cuts the stem before く, the dictionary after れ
            for form, ending, reading in forms:
                tail = suffix(kind, form, ending if ending else "-")
                if tail is None or (flags == 8 and form == "基本形" and not ending):
                    continue
                if not ending + tail[0]:
                    continue
                out.write("%d\t%s\t%d\t%d\t\t%s\n" % (cases, ending + tail[0], flags, kind, reading + tail[1]))
                cases += 1
    print("%d cases of %d types" % (cases, len(claimed)))


def make_corpus_cases(args):
    """The conjugated words of a corpus section as MeCab groups them (a verb, adjective or
    adjectival noun and the auxiliaries, dependent verbs and て, で, ば after it), each
    after the longest stem of its class the dictionary holds; words whose stem is not
    there are counted apart."""
    sentences = []
    with open(args.corpus, encoding="utf-8") as f:
        inside = False
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("## "):
                inside = line[3:].strip() == args.section
            elif inside and line and not line.startswith("#"):
                sentences.append(line)
    stems = {}
    for stem, flags, kind, reading in stems_of(args.dict):
        stems.setdefault(stem, []).append((flags, kind, reading))
    with open(args.dict, encoding="utf-8") as f:
        for line in f:
            headword, _, entry = line.rstrip("\n").partition("\t")
            for reading in entry.split("|"):
                if ord(reading[0]) & 0x3F == 4:
                    stems.setdefault(headword, []).append((4, 0, reading[2:]))
    cases = unjudged = 0
    with open(args.out, "w", encoding="utf-8") as out:
        for nodes in run_mecab(sentences, args.mecab_dir):
            i = 0
            while i < len(nodes):
                surface, fields = nodes[i]
                starts = (fields[0] in ("動詞", "形容詞") and fields[1] == "自立") or fields[1] == "形容動詞語幹"
                if not starts:
                    i += 1
                    continue
                j = i + 1
                while j < len(nodes):
                    s2, f2 = nodes[j]
                    if f2[0] == "助動詞" or (f2[0] in ("動詞", "形容詞") and f2[1] in ("非自立", "接尾")) or \
                            (f2[0] == "助詞" and f2[1] == "接続助詞" and s2 in ("て", "で", "ば")):
                        j += 1
                    else:
                        break
                group = nodes[i:j]
                i = j
                if len(group) == 1 and fields[1] == "形容動詞語幹":
                    continue
                word = "".join(s for s, _ in group)
                expected = "".join(f[8] if len(f) > 8 else "?" for _, f in group).replace("’", "")
                kind = VERB_CLASSES.get(fields[4], -1) if fields[0] == "動詞" else 0
                flags = 1 if fields[0] == "動詞" else 8 if fields[0] == "形容詞" else 4
                found = None
                for end in range(len(surface), 0, -1):
                    for entry in stems.get(word[:end], []):
                        if entry[0] == flags and (flags != 1 or entry[1] == kind):
                            found = (word[:end], entry)
                            break
                    if found:
                        break
                if not found:
                    unjudged += 1
                    continue
                stem, (flags, kind, reading) = found
                out.write("%d\t%s\t%d\t%d\t%s\t%s\n" % (cases, word[len(stem):], flags, kind, reading, expected))
                cases += 1
    print("%d words, %d without their stem in the dictionary" % (cases, unjudged))


def judge(args):
    with open(args.cases, encoding="utf-8") as f:
        cases = [line.rstrip("\n").split("\t") for line in f]
    with open(args.results, encoding="utf-8") as f:
        results = {fields[0]: fields for fields in (line.rstrip("\n").split("\t") for line in f)}
    disagreements = 0
    for case_id, rest, _, _, stem_reading, expected in cases:
        got = results.get(case_id)
        whole = len(rest.encode("cp932"))
        ours = unicodedata.normalize("NFKC", got[2].replace("^", "").replace("#", "")) if got else ""
        if not got or int(got[1]) != whole or to_morae(ours) != to_morae(expected):
            disagreements += 1
            if disagreements <= 40:
                print("%s (stem %s): matched %s of %d bytes, ours %s, the list's %s" %
                      (rest, stem_reading, got[1] if got else "-", whole, ours, expected))
    print("%d forms judged, %d disagreements" % (len(cases), disagreements))
    sys.exit(1 if disagreements or not cases else 0)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    cases = sub.add_parser("cases")
    cases.add_argument("--csv", required=True)
    cases.add_argument("--dict", required=True)
    cases.add_argument("--seed", type=int, required=True)
    cases.add_argument("--count", type=int, required=True)
    cases.add_argument("--out", required=True)
    cforms = sub.add_parser("cforms")
    cforms.add_argument("--cforms", required=True)
    cforms.add_argument("--out", required=True)
    corpus = sub.add_parser("corpus")
    corpus.add_argument("--corpus", required=True)
    corpus.add_argument("--section", required=True)
    corpus.add_argument("--dict", required=True)
    corpus.add_argument("--mecab-dir", required=True)
    corpus.add_argument("--out", required=True)
    judged = sub.add_parser("judge")
    judged.add_argument("--cases", required=True)
    judged.add_argument("--results", required=True)
    args = parser.parse_args()
    {"cases": make_cases, "cforms": make_cform_cases, "corpus": make_corpus_cases, "judge": judge}[args.command](args)


if __name__ == "__main__":
    main()

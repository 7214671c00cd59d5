#!/usr/bin/python3
"""Makes the generated corpus of the agreement harness: sentence patterns filled, by a
seeded draw, with words the basic dictionary holds: common nouns, verbs and adjectives in
the forms naist-jdic.csv lists for them, joined by particles and auxiliaries.

The dictionary is read from its source (UTF-8 TSV: headword TAB entry, as
tools/make_basic_dict.py writes it or `quodict dump` prints it). Nouns are headwords whose
first reading is a common noun, written in kanji and kana only (so that MeCab can read
them); verbs and adjectives are stems whose dictionary form (stem + the class's ending, or
stem + い) the word list conjugates. The same seed, dictionary and word list give the same
corpus.

usage: make_corpus.py --dict TSV --csv naist-jdic.csv --seed N [--count N] --out FILE
"""

import argparse
import collections
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mecab_jdic import VERB_CLASSES, VERB_ENDINGS, read_rows  # noqa: E402

# Slots: N noun, V:form verb, A:form adjective; "{ta}" is た or だ after the verb before it.
PATTERNS = [
    "{N}は{N}です。",
    "{N}が{A:基本形}。",
    "{N}を{V:連用形}ます。",
    "{N}で{N}を{V:連用タ接続}{ta}。",
    "{N}に{V:未然形}ない。",
    "{A:連用テ接続}ない{N}です。",
    "{N}の{N}と{N}。",
    "{N}から{N}まで{V:基本形}。",
    "{N}も{A:連用タ接続}た。",
    "{V:仮定形}ば{N}が{A:基本形}。",
    "{A:基本形}{N}を{V:連用形}ます。",
    "{N}へ{N}を{V:基本形}。",
    "{N}や{N}が{V:連用タ接続}{ta}。",
    "{A:仮定形}ば{N}に{V:連用形}ます。",
]
# Godan classes whose past is voiced (泳いだ, 死んだ, 遊んだ, 読んだ).
VOICED_PAST = {2, 5, 6, 7}
COMMON_NOUN = "`0"


def is_kanji_or_kana(text):
    return all("\u3041" <= c <= "\u3096" or "\u30a1" <= c <= "\u30fa" or c == "ー" or "\u4e00" <= c <= "\u9fff"
               or c == "々" for c in text)


def read_dictionary(path):
    """(nouns, verb stems with their class, adjective stems) of a dictionary source."""
    nouns, verbs, adjectives = [], [], []
    with open(path, encoding="utf-8") as f:
        for line in f:
            headword, _, entry = line.rstrip("\n").partition("\t")
            readings = entry.split("|")
            if readings[0].startswith(COMMON_NOUN) and is_kanji_or_kana(headword):
                nouns.append(headword)
            for reading in readings:
                if reading.startswith("A") and int(reading[1], 16) in VERB_ENDINGS:
                    verbs.append((headword, int(reading[1], 16)))
                    break
                if reading.startswith("H"):
                    adjectives.append(headword)
                    break
    return nouns, verbs, adjectives


def word_forms(rows, verbs, adjectives):
    """Conjugated forms the word list gives: {(kind, stem, verb class): {form name: surface}}
    for the verbs ("V") and adjectives ("A", class 0) of the dictionary; the cheapest row of
    a form wins."""
    wanted = {}
    for stem, verb_class in verbs:
        wanted[(stem + VERB_ENDINGS[verb_class][0], "動詞")] = ("V", stem, verb_class)
    for stem in adjectives:
        wanted[(stem + "い", "形容詞")] = ("A", stem, 0)
    forms = collections.defaultdict(dict)
    for row in rows:
        kept = wanted.get((row.base, row.pos1))
        if kept is None:
            continue
        kind, stem, verb_class = kept
        if kind == "V" and VERB_CLASSES.get(row.ctype) != verb_class:
            continue
        forms[(kind, stem, verb_class)].setdefault(row.cform, row.surface)
    return forms


def fill(pattern, random_source, nouns, forms_by_kind):
    """The pattern with its slots filled, or None when a drawn word lacks a form."""
    out = []
    last_verb_class = 0
    rest = pattern
    while rest:
        start = rest.find("{")
        if start < 0:
            out.append(rest)
            break
        out.append(rest[:start])
        end = rest.index("}", start)
        slot = rest[start + 1:end]
        rest = rest[end + 1:]
        if slot == "N":
            out.append(random_source.choice(nouns))
        elif slot == "ta":
            out.append("だ" if last_verb_class in VOICED_PAST else "た")
        else:
            kind, form = slot.split(":")
            (stem, verb_class), forms = random_source.choice(forms_by_kind[kind])
            if form not in forms:
                return None
            out.append(forms[form])
            last_verb_class = verb_class
    return "".join(out)


def make_corpus(nouns, forms, seed, count):
    random_source = random.Random(seed)
    forms_by_kind = {"V": [], "A": []}
    for (kind, stem, verb_class), conjugated in sorted(forms.items()):
        forms_by_kind[kind].append(((stem, verb_class), conjugated))
    sentences = []
    while len(sentences) < count:
        sentence = fill(random_source.choice(PATTERNS), random_source, nouns, forms_by_kind)
        if sentence is not None:
            sentences.append(sentence)
    return sentences


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--dict", required=True)
    parser.add_argument("--csv", required=True)
    parser.add_argument("--seed", type=int, required=True)
    parser.add_argument("--count", type=int, default=3000)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    nouns, verbs, adjectives = read_dictionary(args.dict)
    forms = word_forms(read_rows(args.csv, collections.Counter()), verbs, adjectives)
    if not nouns or not any(k == "V" for k, _, _ in forms) or not any(k == "A" for k, _, _ in forms):
        sys.exit("make_corpus: the dictionary holds no nouns, verbs or adjectives the word list conjugates")
    sentences = make_corpus(nouns, forms, args.seed, args.count)
    work = args.out + ".tmp"
    with open(work, "w", encoding="utf-8") as f:
        f.write("# Generated by make_corpus.py --seed %d from %d nouns, %d verbs and %d adjectives.\n"
                % (args.seed, len(nouns), sum(k == "V" for k, _, _ in forms), sum(k == "A" for k, _, _ in forms)))
        for sentence in sentences:
            f.write(sentence + "\n")
    os.replace(work, args.out)


if __name__ == "__main__":
    main()

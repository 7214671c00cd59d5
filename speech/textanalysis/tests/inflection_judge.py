#!/usr/bin/python3
"""Judges readings of whole conjugated words against MeCab over the Open JTalk dictionary:
each line of RESULTS is "word TAB reading [TAB asked]" (UTF-8, the reading half-width with
"^" and "#"); MeCab's best path over the word (or over `asked`, the same word spelled so
that MeCab's dictionary does not misread it), its nodes' pronunciations joined, must give
the same morae, folded as the agreement harness folds them (long vowels).

usage: inflection_judge.py RESULTS MECAB_DIR   (prints disagreements; exit 1 on any)"""

import os
import sys
import unicodedata

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from mecab_jdic import has_reading, run_mecab  # noqa: E402
from mora_agreement import to_morae  # noqa: E402


def main():
    results, mecab_dir = sys.argv[1], sys.argv[2]
    pairs = []
    with open(results, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            pairs.append((fields[0], fields[1], fields[2] if len(fields) > 2 else fields[0]))
    disagreements = 0
    for (word, reading, _), nodes in zip(pairs, run_mecab([asked for _, _, asked in pairs], mecab_dir)):
        if not all(has_reading(fields) for _, fields in nodes):
            print("%s: MeCab cannot read it" % word)
            disagreements += 1
            continue
        theirs = "".join(fields[8] for _, fields in nodes).replace("’", "")
        ours = unicodedata.normalize("NFKC", reading.replace("^", "").replace("#", ""))
        if to_morae(ours) != to_morae(theirs):
            print("%s: ours %s, MeCab %s" % (word, ours, theirs))
            disagreements += 1
    print("%d words judged, %d disagreements" % (len(pairs), disagreements))
    sys.exit(1 if disagreements or not pairs else 0)


if __name__ == "__main__":
    main()

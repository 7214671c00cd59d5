#!/usr/bin/python3
"""Judges the readings of a dumped dictionary (UTF-8 TSV: headword TAB entry) against MeCab:
for SAMPLE seeded headwords that are whole words (not verb or adjective stems), the first
reading, made full-width, must be the pronunciation of a MeCab node spanning the headword
(its "’" removed), with the same number of morae, the accent "^" after MeCab's mora n of
n/m (none for 0) and "#" after the morae MeCab marks "’".

usage: mecab_accent_judge.py DUMP.tsv MECAB_DIR SEED SAMPLE
Prints the tally; exits 1 on any disagreement or when fewer than 90% could be judged."""

import os
import random
import sys
import unicodedata

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from mecab_jdic import full_width_morae, has_reading, run_mecab  # noqa: E402


def our_morae(reading):
    """Morae of a half-width reading: ｱ..ﾝ, ｦ, ｰ, ｯ count; the mora after which "^" and each
    "#" stand."""
    count = 0
    accent = 0
    devoiced = []
    for c in reading:
        if c == "^":
            accent = count
        elif c == "#":
            devoiced.append(count)
        elif "\uff71" <= c <= "\uff9d" or c in "\uff66\uff70\uff6f":
            count += 1
    return count, accent, devoiced


def main():
    dump, mecab_dir, seed, sample = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
    words = []
    with open(dump, encoding="utf-8") as f:
        for line in f:
            headword, _, entry = line.rstrip("\n").partition("\t")
            first = entry.split("|")[0]
            if first[:1] in ("A", "H"):  # verb and adjective stems are no words of their own
                continue
            surface = headword[1:] if headword[:1] in "!#$" else headword
            words.append((surface, first[2:]))
    chosen = random.Random(seed).sample(words, min(sample, len(words)))
    nodes = [[fields for node_surface, fields in line_nodes if node_surface == surface and has_reading(fields)]
             for (surface, _), line_nodes in zip(chosen, run_mecab([s for s, _ in chosen], mecab_dir, all_nodes=True))]

    judged = unjudged = 0
    disagreements = []
    for (surface, reading), candidates in zip(chosen, nodes):
        plain = unicodedata.normalize("NFKC", reading.replace("^", "").replace("#", ""))
        same = [f for f in candidates if f[8].replace("’", "") == plain]
        if not same:
            unjudged += 1
            continue
        judged += 1
        count, accent, devoiced = our_morae(reading)
        verdicts = []
        for f in same:
            n, _, m = f[9].partition("/")
            mecab_count, mecab_devoiced = full_width_morae(f[8])
            verdicts.append(n.isdigit() and m.isdigit() and int(m) == count == mecab_count
                            and int(n) == accent and mecab_devoiced == devoiced)
        if not any(verdicts):
            disagreements.append("%s %s: MeCab %s" % (surface, reading,
                                                      " ".join(f[8] + " " + f[9] for f in same)))
    print("judged %d, not known to MeCab as written %d, disagreeing %d" % (judged, unjudged, len(disagreements)))
    for d in disagreements[:20]:
        print(d)
    sys.exit(1 if disagreements or judged < 0.9 * len(chosen) else 0)


if __name__ == "__main__":
    main()

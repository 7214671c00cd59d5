#!/usr/bin/python3
"""Measures the katakana accent of the fallback reading against MeCab: naist-jdic's
katakana nouns, each read alone by quoread's numbers reader over a dictionary that holds
none of them (so the fallback reads it), against the accent MeCab gives the word over the
Open JTalk dictionary (all morphs, the node of the same surface and pronunciation). Prints
the share whose "^" stands after the same mora; a figure, not a test.

usage: katakana_accent.py --quoread PATH --quodict PATH --csv naist-jdic.csv --mecab-dir DIR
                          [--mecab mecab] [--count 3000] [--seed 122]
"""

import argparse
import collections
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mecab_jdic import morae, read_rows, run_mecab  # noqa: E402


def is_katakana(text):
    return text and all("ァ" <= c <= "ヶ" or c == "ー" for c in text)


def fall_after(reading):
    """The mora after which the first "^" of a half-width reading stands (0: none)."""
    count = 0
    for c in reading:
        if c == "^":
            return count
        if "ｱ" <= c <= "ﾝ" or c in "ｦｰｯ":
            count += 1
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quoread", required=True)
    parser.add_argument("--quodict", required=True)
    parser.add_argument("--csv", required=True)
    parser.add_argument("--mecab-dir", required=True)
    parser.add_argument("--mecab", default="mecab")
    parser.add_argument("--count", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=122)
    args = parser.parse_args()

    rows = [r for r in read_rows(args.csv, collections.Counter())
            if r.pos1 == "名詞" and r.pos2 != "固有名詞" and is_katakana(r.surface) and r.surface == r.reading]
    words = sorted({r.surface for r in rows})
    random.Random(args.seed).shuffle(words)
    words = words[:args.count]
    nodes = run_mecab(words, args.mecab_dir, args.mecab, all_nodes=True)
    expected = {}
    for word, candidates in zip(words, nodes):
        match = next((f for s, f in candidates if s == word and len(f) > 9 and f[0] == "名詞"), None)
        if match is None or "/" not in match[9]:
            continue
        accent, _, count = match[9].partition("/")
        tokens = morae(match[8])
        if not accent.isdigit() or tokens is None or int(count) != len(tokens):
            continue
        expected[word] = int(accent)
    judged = [w for w in words if w in expected]
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "none.tsv")
        with open(source, "w", encoding="utf-8") as out:
            out.write("東京\t`1ﾄｰｷｮｰ\n")
        subprocess.run([args.quodict, "build", "--basic", source, os.path.join(folder, "VC1.DIC")], check=True)
        run = subprocess.run([args.quoread, "--reader", "numbers", "--dict", folder], input="".join(w + "\n" for w in judged),
                             capture_output=True, text=True, check=True, env=dict(os.environ, XDG_RUNTIME_DIR=folder))
    readings = run.stdout.split("\n")
    same = sum(1 for w, r in zip(judged, readings) if fall_after(r) == expected[w])
    flat = sum(1 for w in judged if expected[w] == 0)
    print(f"{same} of {len(judged)} katakana nouns ({100.0 * same / max(len(judged), 1):.1f}%) have their fall where MeCab puts it;"
          f" {flat} of them are flat in MeCab, which the rule never is")
    return 0


if __name__ == "__main__":
    sys.exit(main())

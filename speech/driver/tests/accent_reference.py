#!/usr/bin/python3
"""The driver's accents against an outside reference: MeCab with Open JTalk's dictionary
gives nouns of two to four morae their accent type (0: no fall, n: the pitch falls after
mora n); each reading is written with our accent mark after that mora, said with the
particle "ga" in the same accent phrase ("ハシ’ガ アリマス。"), and quodrv-contour's contour
is judged on the voiced morae of the word and particle (not a geminate's closure):
- type n: mora n reaches the word's highest frame, and the next voiced mora lies on
  average at least 8 index steps (about 2 semitones) below that;
- type 0: the first mora stays below the word's highest frame, and no mora of the word
  lies on average 8 steps below the highest frame of the one before.
Nouns are taken in the order of naist-jdic.csv (common nouns, every STEP-th entry), each
analysed alone; kept when MeCab reads it as one noun with one accent type 0..3 no greater
than its morae, its pronunciation all katakana; 25 of each type. Prints the agreement and
every word that disagrees; fails below 95 %.
"""

import argparse
import os
import subprocess
import sys

SMALL = set("ャュョァィゥェォヮ")
KATAKANA = set(chr(c) for c in range(ord("ァ"), ord("ヴ") + 1)) | {"ー"}
PER_TYPE = 25
FLOOR = 0.95
FALL = 8


def morae_of(kana):
    morae = []
    for c in kana:
        if c in SMALL and morae:
            morae[-1] += c
        else:
            morae.append(c)
    return morae


def candidates(csv_path, step):
    seen = set()
    with open(csv_path, encoding="euc_jp", errors="replace") as f:
        for n, line in enumerate(f):
            fields = line.rstrip("\n").split(",")
            if len(fields) < 13 or fields[4] != "名詞" or fields[5] != "一般" or n % step:
                continue
            surface = fields[0]
            if surface not in seen:
                seen.add(surface)
                yield surface


def accents(mecab_dir, surfaces):
    """(surface, pronunciation, type, morae) for surfaces MeCab reads as one noun with one
    accent type."""
    text = "".join(s + "\n" for s in surfaces)
    run = subprocess.run(["mecab", "-d", mecab_dir], input=text.encode(), capture_output=True, check=True)
    sentences = run.stdout.decode().split("EOS\n")
    for surface, out in zip(surfaces, sentences):
        tokens = [line for line in out.splitlines() if line]
        if len(tokens) != 1:
            continue
        word, feature = tokens[0].split("\t")
        fields = feature.split(",")
        if word != surface or fields[0] != "名詞" or len(fields) < 10:
            continue
        pron, accent = fields[8], fields[9]
        if "/" not in accent or not pron or any(c not in KATAKANA for c in pron):
            continue
        kind, count = accent.split("/")
        if not kind.isdigit() or not count.isdigit():
            continue
        yield surface, pron, int(kind), int(count)


def contours(tool, readings):
    lines = b"".join(b"5 2 3 0\t" + r.encode("cp932") + b"\n" for r in readings)
    run = subprocess.run([tool], input=lines, capture_output=True, check=True)
    clauses = []
    for line in run.stdout.decode().splitlines():
        kind, *fields = line.split()
        if kind == "clause":
            clauses.append({"items": []})
        elif kind == "item":
            clauses[-1]["items"].append([int(x) for x in fields])
        elif kind == "contour":
            clauses[-1]["contour"] = [int(x) for x in fields]
    return clauses


def judge(clause, kind):
    """None when the contour agrees with the accent type, else what is wrong."""
    contour = clause["contour"]
    voiced = []  # per mora of the first accent phrase: (top, mean) or None (a geminate)
    for code, value, consonant, vowel, start in clause["items"]:
        if 64 <= code <= 69:
            break
        first, last = (start + consonant + 4) // 8, (start + consonant + vowel + 4) // 8
        if value == 48 or last <= first:
            voiced.append(None)
            continue
        frames = contour[first:last]
        voiced.append((max(frames), sum(frames) / len(frames)))
    word = voiced[:-1]  # the particle last
    highest = max(v[0] for v in word if v)

    def fall_after(m):
        following = [v for v in voiced[m + 1:] if v]
        return word[m][0] - following[0][1]

    if kind > 0:
        if not word[kind - 1] or word[kind - 1][0] != highest:
            return f"mora {kind} below the highest frame"
        if fall_after(kind - 1) < FALL:
            return f"fall after mora {kind} only {fall_after(kind - 1):.1f} steps"
        return None
    if word[0] and word[0][0] >= highest:
        return "highest frame in the first mora"
    for m in range(len(word) - 1):
        if word[m] and fall_after(m) >= FALL:
            return f"falls {fall_after(m):.1f} steps after mora {m + 1}"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", required=True, help="quodrv-contour")
    parser.add_argument("--mecab-dir", required=True, help="Open JTalk's dictionary with a dicrc")
    parser.add_argument("--csv", required=True, help="naist-jdic.csv (EUC-JP)")
    parser.add_argument("--step", type=int, default=97)
    args = parser.parse_args()
    if os.environ.get("KELM_AGREEMENT_MISSING"):
        print("skipped: " + os.environ["KELM_AGREEMENT_MISSING"])
        return
    surfaces = list(candidates(args.csv, args.step))
    chosen = {k: [] for k in range(4)}
    for surface, pron, kind, count in accents(args.mecab_dir, surfaces):
        morae = morae_of(pron)
        if len(morae) != count or not 2 <= count <= 4 or kind > 3 or kind > count:
            continue
        if len(chosen[kind]) < PER_TYPE:
            chosen[kind].append((surface, morae, kind))
    words = [w for k in range(4) for w in chosen[k]]
    readings = []
    for surface, morae, kind in words:
        marked = morae[:kind] + (["’"] if kind else []) + morae[kind:]
        readings.append("".join(marked) + "ガ アリマス。")
    clauses = contours(args.tool, readings)
    agree = 0
    by_type = {k: [0, 0] for k in range(4)}
    for (surface, morae, kind), reading, clause in zip(words, readings, clauses):
        wrong = judge(clause, kind)
        by_type[kind][1] += 1
        if wrong is None:
            agree += 1
            by_type[kind][0] += 1
        else:
            print(f"{surface} {reading} (type {kind}): {wrong}")
    share = agree / len(words) if words else 0
    print("by type: " + ", ".join(f"{k}: {a}/{n}" for k, (a, n) in by_type.items()))
    print(f"{len(words)} nouns, agreement {100 * share:.2f} %")
    sys.exit(0 if len(words) >= 100 and share >= FLOOR else 1)


if __name__ == "__main__":
    main()

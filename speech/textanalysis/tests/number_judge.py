#!/usr/bin/python3
"""Numbers read by the numbers reader of quoread, judged by num2words (Debian's
python3-num2words, Japanese readings): seeded integers of 1 to 20 digits written plain,
with thousands commas, in full-width digits and in num2words's own kanji form, and
decimals. The two readings must have the same morae once both are folded alike: katakana,
marks dropped, the long vowels of the plain digits 2 and 5 (ﾆｰ, ｺﾞｰ) shortened, every
other long vowel written as its vowel.

The reader reads over a dictionary of the judge's own, built with quodict: the place words
十 百 千 as numeral words, which is what lets them start a number.

usage: number_judge.py --quoread PATH --quodict PATH [--count 5000] [--seed 121]
"""

import argparse
import random
import os
import subprocess
import sys
import tempfile
import unicodedata
from decimal import Decimal

try:
    from num2words import num2words
except ImportError:
    print("skipped: the judge needs python3-num2words (scripts/install-packages)")
    sys.exit(0)

# Where our rules read otherwise than num2words, each rewrite of its reading with the reason.
KNOWN_DIFFERENCES = [
    # Before 兆 and 京 the digit takes the thousands row: 1 and 8 shortened (ｲ^ｯ, ﾊ^ｯ), and
    # the tens word is that row's 10 (ｼﾞｭ^ｯ).
    ("いちちょう", "いっちょう"),
    ("はちちょう", "はっちょう"),
    ("いちけい", "いっけい"),
    ("はちけい", "はっけい"),
    ("じゅうちょう", "じゅっちょう"),
    ("じゅうけい", "じゅっけい"),
    # The digit before 京 takes the thousands row (ﾛｸ^), not a shortened ろっ.
    ("ろっけい", "ろくけい"),
    # 百 before 京 keeps its full reading ﾋｬｸ.
    ("ひゃっけい", "ひゃくけい"),
    # The plain row reads 0 as ｾﾞﾛ.
    ("れい", "ぜろ"),
]

O_ROW = set("オコゴソゾトドノホボポモヨョロヲ")
E_ROW = set("エケゲセゼテデネヘベペメレ")
VOWEL_OF = {}
for vowel, row in (("ア", "アカガサザタダナハバパマヤャラワ"), ("イ", "イキギシジチヂニヒビピミリ"),
                   ("ウ", "ウクグスズツヅヌフブプムユュル"), ("エ", "エケゲセゼテデネヘベペメレ"),
                   ("オ", "オコゴソゾトドノホボポモヨョロヲ")):
    for kana in row:
        VOWEL_OF[kana] = vowel


def fold(text):
    """Katakana only; ニー and ゴー shortened; other long vowels as vowels, オウ as オオ, エイ as エエ."""
    text = unicodedata.normalize("NFKC", text)
    text = "".join(chr(ord(c) + 0x60) if "ぁ" <= c <= "ゖ" else c for c in text)
    text = "".join(c for c in text if "ァ" <= c <= "ヶ" or c == "ー")
    text = text.replace("ニー", "ニ").replace("ゴー", "ゴ")
    out = []
    for c in text:
        previous = out[-1] if out else ""
        if c == "ー" and previous in VOWEL_OF:
            c = VOWEL_OF[previous]
        elif c == "ウ" and previous in O_ROW:
            c = "オ"
        elif c == "イ" and previous in E_ROW:
            c = "エ"
        out.append(c)
    return "".join(out)


def expected(reading):
    for theirs, ours in KNOWN_DIFFERENCES:
        reading = reading.replace(theirs, ours)
    return fold(reading)


def cases(count, seed):
    rng = random.Random(seed)
    full = str.maketrans("0123456789,", "０１２３４５６７８９，")
    out = []
    for _ in range(count):
        digits = rng.randint(1, 20)
        n = rng.randint(10 ** (digits - 1) if digits > 1 else 1, 10 ** digits - 1)
        reading = num2words(n, lang="ja", reading=True)
        form = rng.randrange(4)
        if form == 0:
            text = str(n)
        elif form == 1:
            text = f"{n:,}"
        elif form == 2:
            text = f"{n:,}".translate(full) if rng.randrange(2) else str(n).translate(full)
        else:
            text = num2words(n, lang="ja")
        out.append((text, reading))
    for _ in range(count // 10):
        value = Decimal(rng.randint(0, 99999)) / Decimal(10 ** rng.randint(1, 4))
        text = format(value, "f")
        if "." not in text:
            continue
        out.append((text, num2words(Decimal(text), lang="ja", reading=True)))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quoread", required=True)
    parser.add_argument("--quodict", required=True)
    parser.add_argument("--count", type=int, default=5000)
    parser.add_argument("--seed", type=int, default=121)
    args = parser.parse_args()
    judged = cases(args.count, args.seed)
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "numerals.tsv")
        with open(source, "w", encoding="utf-8") as out:
            out.write("十\t`8ｼﾞｭ^ｰ\n百\t`8ﾋｬｸ^\n千\t`8ｾ^ﾝ\n")
        subprocess.run([args.quodict, "build", "--basic", source, os.path.join(folder, "VC1.DIC")], check=True)
        run = subprocess.run([args.quoread, "--reader", "numbers", "--dict", folder],
                             input="".join(text + "\n" for text, _ in judged), capture_output=True, text=True, check=False,
                             env=dict(os.environ, XDG_RUNTIME_DIR=folder))
    if run.returncode != 0:
        print(run.stderr, file=sys.stderr)
        return 1
    readings = run.stdout.split("\n")[:len(judged)]
    wrong = [(text, ours, theirs) for (text, theirs), ours in zip(judged, readings) if fold(ours) != expected(theirs)]
    for text, ours, theirs in wrong[:20]:
        print(f"{text}: ours {ours} ({fold(ours)}), num2words {theirs} ({expected(theirs)})")
    print(f"{len(judged) - len(wrong)} of {len(judged)} numbers agree")
    return 1 if wrong or len(readings) != len(judged) else 0


if __name__ == "__main__":
    sys.exit(main())

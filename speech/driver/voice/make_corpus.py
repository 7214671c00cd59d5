#!/usr/bin/python3
"""Chooses the driver's voice corpus (corpus-driver.txt): hiragana nonsense words that put
every mora of the kana table in vowel contexts, for the dictionaries quodrv-mkdict builds.

Rules (seed 10103, Python's random):
1. Every mora the mora coder reads from hiragana (unitsynth/voice/kana_symbols.MORAE: the
   vowels, the plain, voiced and half-voiced rows, the palatal rows), but the RY morae,
   which espeak-ng reads as r + j, gets one word V1 + mora + V2, V1 and V2 drawn from
   a i u e o. The first five words of the list double each vowel once (V2 the mora's own
   vowel), so each long vowel, written doubled, is heard.
2. ん before each consonant row and before a vowel: V1 + ん + mora + V2.
3. っ before each voiceless row: V1 + っ + mora + V2.
4. The small-kana morae of the kana table the coder reads (ふぁ, てぃ, でゅ, くぁ ...) get one
   word V1 + mora + V2 each; those espeak-ng misreads are left out by the labeller, named.
Words come out in that order, one a line; a second run with the same seed writes the same
file.

  make_corpus.py > corpus-driver.txt"""

import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "unitsynth", "voice"))
import kana_symbols  # noqa: E402

SEED = 10103
VOWELS = "あいうえお"
VOWEL_OF_SYMBOL = dict(zip("789:;", VOWELS))
MISREAD = ("りゃ", "りゅ", "りょ")
NASAL_BEFORE = ["か", "さ", "た", "な", "は", "ま", "や", "ら", "わ", "が", "ざ", "だ", "ば", "ぱ", "あ", "い"]
SMALL_KANA = ["ふぁ", "ふぃ", "ふぇ", "ふぉ", "てぃ", "でぃ", "とぅ", "どぅ", "でゅ", "ゔぁ", "くぁ", "ぐぁ", "つぁ", "しぇ",
              "ちぇ", "じぇ", "いぇ", "うぃ", "うぇ"]
GEMINATE_BEFORE = ["か", "き", "く", "さ", "し", "す", "た", "ち", "つ", "て", "ぱ", "ぴ", "きゃ", "しゃ", "ちゃ"]


def vowel_of(mora):
    return VOWEL_OF_SYMBOL.get(kana_symbols.MORAE[mora][-1], "あ")


def main():
    rng = random.Random(SEED)
    morae = [m for m in kana_symbols.MORAE if m not in MISREAD and m not in ("ん", "っ")]
    words = []
    doubled = set()
    for mora in morae:
        v1 = rng.choice(VOWELS)
        v2 = rng.choice(VOWELS)
        own = vowel_of(mora)
        if len(doubled) < 5 and own not in doubled:
            v2 = own
            doubled.add(own)
        words.append(v1 + mora + v2)
    for mora in NASAL_BEFORE:
        words.append(rng.choice(VOWELS) + "ん" + mora + rng.choice(VOWELS))
    for mora in GEMINATE_BEFORE:
        words.append(rng.choice(VOWELS) + "っ" + mora + rng.choice(VOWELS))
    for mora in SMALL_KANA:
        words.append(rng.choice(VOWELS) + mora + rng.choice(VOWELS))
    print("# The driver's voice corpus, made by make_corpus.py (seed %d): every mora in vowel" % SEED)
    print("# contexts, ん and っ before the consonant rows, the small-kana morae. One hiragana word a line.")
    for word in words:
        print(word)


if __name__ == "__main__":
    main()

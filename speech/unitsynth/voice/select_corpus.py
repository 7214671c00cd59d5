#!/usr/bin/python3
"""Chooses the voice corpus (corpus-ja.txt) once from Debian edict's kana headwords: words
of two to five morae in plain kana (katakana written as hiragana, a long vowel mark as the
vowel again), in two passes.
 1. Words without the morae of loanwords (ふぁ, てぃ, うぃ...) and without りゃ りゅ りょ are
    greedily picked until every symbol pair these candidates hold (silence and the word's
    ends included, devoiced vowels as labelled) is in some word, then topped up to 150 words
    with those that add second examples of the rarest pairs.
 2. Words holding those morae (but none espeak-ng cannot say, kana_symbols.UNSPEAKABLE_MORAE)
    are greedily picked until every pair they hold that the first pass left out is in some
    word (no second examples: each word costs build time).
The first pass alone gives the first 150 words as they were before the second was added.
No word of the speech judge's vocabulary is taken, so the judge hears joins, not recorded
words. Words espeak-ng misreads (tovask4-mkvoice label rejects them) are left out and the
choice made again.

  select_corpus.py MKVOICE [EDICT] > corpus-ja.txt"""

import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import kana_symbols  # noqa: E402

VOCABULARY = os.path.join(HERE, "..", "..", "testing", "vocabulary-ja.tsv")
# Morae of the second pass: espeak-ng reads りゃ with an "a" too many (r _j a a), which the
# labeller's phoneme input works around (tools/Labeller.h).
SECOND_PASS_MORAE = set(kana_symbols.LOANWORD_MORAE) | {"りゃ", "りゅ", "りょ"}
MINIMUM, MAXIMUM = 150, 300


def as_hiragana(kana):
    """Katakana as hiragana, "ー" as the vowel before it written again; None where that fails."""
    out = ""
    for c in kana:
        if "\u30a1" <= c <= "\u30f4":
            out += chr(ord(c) - 0x60)
        elif c == "ー":
            m = kana_symbols.morae(out)
            vowel = kana_symbols.MORAE[m[-1]][-1] if m else ""
            if vowel not in "789:;":
                return None
            out += "あいうえお"["789:;".index(vowel)]
        else:
            out += c
    return out


def headwords(path):
    words = set()
    with open(path, "rb") as f:
        for raw in f:
            line = raw.decode("euc-jp", "replace")
            m = re.match(r"^(\S+) (?:\[([^\]]+)\] )?/", line)
            if not m:
                continue
            kana = as_hiragana(m.group(2) or m.group(1))
            if kana is None:
                continue
            priority = "(P)" in line
            words.add((kana, priority))
    return words


def candidates(edict, vocabulary, rejected, second_pass=False):
    """{word: common} of a pass: words with no mora of SECOND_PASS_MORAE, or (second_pass)
    words with one and none espeak-ng cannot say."""
    out = {}
    for word, priority in headwords(edict):
        if word in vocabulary or word in rejected:
            continue
        m = kana_symbols.morae(word)
        if m is None or not 2 <= len(m) <= 5 or m[0] in ("っ", "ん") or m[-1] == "っ":
            continue
        if bool(SECOND_PASS_MORAE & set(m)) != second_pass or kana_symbols.UNSPEAKABLE_MORAE & set(m):
            continue
        out[word] = out.get(word, False) or priority
    return out


def choose(words):
    pairs = {w: kana_symbols.pairs(kana_symbols.labelled(w)) for w in words}
    wanted = set().union(*pairs.values())
    # Common words first, then shorter ones, then in kana order: the same list every run.
    order = sorted(words, key=lambda w: (not words[w], len(w), w))
    chosen, covered = [], set()
    while covered != wanted:
        best = max(order, key=lambda w: len(pairs[w] - covered))
        chosen.append(best)
        covered |= pairs[best]
        order.remove(best)
    count = {}
    for w in chosen:
        for p in pairs[w]:
            count[p] = count.get(p, 0) + 1
    while len(chosen) < MINIMUM:
        best = max(order, key=lambda w: sum(1 for p in pairs[w] if count[p] < 2))
        chosen.append(best)
        order.remove(best)
        for p in pairs[best]:
            count[p] += 1
    return chosen, wanted


def choose_second(words, chosen):
    """The second pass: the pairs of `words` that no word of `chosen` holds, covered greedily,
    in order: common words first, then shorter ones."""
    pairs = {w: kana_symbols.pairs(kana_symbols.labelled(w)) for w in words}
    covered = set().union(*(kana_symbols.pairs(kana_symbols.labelled(w)) for w in chosen))
    wanted = set().union(*pairs.values()) - covered
    order = sorted(words, key=lambda w: (not words[w], len(w), w))
    picked, got = [], set()
    while got != wanted:
        best = max(order, key=lambda w: len((pairs[w] & wanted) - got))
        picked.append(best)
        got |= pairs[best] & wanted
        order.remove(best)
    return picked


def rejects(mkvoice, words):
    with tempfile.TemporaryDirectory() as work:
        corpus = os.path.join(work, "corpus.txt")
        with open(corpus, "w") as f:
            f.write("\n".join(words) + "\n")
        out = set()
        for voice in ("ja", "ja+f3"):
            result = subprocess.run([mkvoice, "label", "--espeak", voice, "--corpus", corpus, "--out",
                                     os.path.join(work, voice)], capture_output=True, text=True)
            for line in result.stderr.splitlines():
                m = re.match(r"^.*?:\d+: (\S+): ", line)
                if m:
                    out.add(m.group(1))
        return out


def main():
    mkvoice = sys.argv[1]
    edict = sys.argv[2] if len(sys.argv) > 2 else "/usr/share/edict/edict"
    vocabulary = set()
    with open(VOCABULARY, encoding="utf-8") as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                vocabulary.add(line.split("\t")[1])
    rejected = set()
    while True:
        words = candidates(edict, vocabulary, rejected)
        chosen, wanted = choose(words)
        bad = rejects(mkvoice, chosen)
        if not bad:
            break
        print("rejected: " + " ".join(sorted(bad)), file=sys.stderr)
        rejected |= bad
    while True:
        second = choose_second(candidates(edict, vocabulary, rejected, second_pass=True), chosen)
        bad = rejects(mkvoice, second)
        if not bad:
            break
        print("rejected: " + " ".join(sorted(bad)), file=sys.stderr)
        rejected |= bad
    assert len(chosen) + len(second) <= MAXIMUM, len(chosen) + len(second)
    pairs = set().union(*(kana_symbols.pairs(kana_symbols.labelled(w)) for w in chosen + second))
    print("# The voice corpus: one hiragana word a line (long vowels written doubled), chosen by")
    print("# select_corpus.py from Debian edict's kana headwords to hold every symbol pair of %d;" % len(wanted))
    print("# from word %d on, the loanword morae and リャ リュ リョ (%d pairs in all)." % (len(chosen) + 1, len(pairs)))
    for w in chosen + second:
        print(w)


if __name__ == "__main__":
    main()

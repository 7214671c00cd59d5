#!/usr/bin/python3
"""Reference readings of a corpus from two analysers the project did not write: MeCab over
the Open JTalk dictionary (pronunciation and accent of each token) and kakasi (kanji and
hiragana to katakana, EUC-JP in and out), for tools/mora_agreement.py to judge readers by.

A corpus is UTF-8 text, one sentence a line; "## name" starts a section, other lines
beginning with "#" and empty lines are skipped. Writes one JSON object a line (UTF-8):
  section, text     the sentence and its section ("" before any)
  mecab             MeCab's pronunciations in half-width katakana, tokens joined by spaces
                    ("’" after a devoiced mora kept)
  tokens            [surface, half-width pronunciation, accent "n/m"] of each token
                    (pronunciation and accent "" for a token MeCab cannot read)
  kakasi            kakasi's reading, as it writes it
  no_reference      "" when the sentence is judged, else why not: a token MeCab cannot read
                    (ASCII digits, unknown Latin or half-width words, symbols it leaves
                    unread) or the tag section; such sentences are counted, not judged.

usage: reference_readings.py --corpus FILE --mecab-dir DIR [--mecab PATH] [--kakasi PATH] --out FILE
"""

import argparse
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mecab_jdic import half_width, has_reading, run_mecab  # noqa: E402

UNJUDGED_SECTIONS = {"tags": "the tag section"}
# Symbols that are silent in a reading: MeCab gives them no pronunciation, rightly.
SILENT_SYMBOL_CLASSES = {"句点", "読点", "括弧開", "括弧閉", "空白"}
SILENT_SYMBOLS = set("・…‥！？!?")


def read_corpus(path):
    """(section, sentence) pairs of a corpus file, in order."""
    sentences = []
    section = ""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\r\n")
            if line.startswith("## "):
                section = line[3:].strip()
            elif line and not line.startswith("#"):
                sentences.append((section, line))
    return sentences


def is_kana(c):
    return "\u30a1" <= c <= "\u30fa" or c == "ー"


def unread_token(surface, fields):
    """True when MeCab gives a token that is spoken no pronunciation."""
    if not has_reading(fields):
        return True
    if any(is_kana(c) for c in fields[8]):
        return False
    silent_class = fields[0] == "記号" and fields[1] in SILENT_SYMBOL_CLASSES
    return not silent_class and not all(c in SILENT_SYMBOLS for c in surface)


def mecab_references(sentences, mecab_dir, mecab="mecab"):
    """Per sentence: (pronunciation string, tokens, reason it has no reference or "")."""
    results = []
    for nodes in run_mecab(sentences, mecab_dir, mecab):
        tokens = []
        unread = []
        for surface, fields in nodes:
            if unread_token(surface, fields):
                unread.append(surface)
                tokens.append([surface, "", ""])
            else:
                tokens.append([surface, half_width(fields[8]), fields[9] if has_reading(fields) else ""])
        pronunciation = " ".join(token[1] for token in tokens if token[1])
        reason = "MeCab cannot read " + " ".join(unread) if unread else ""
        results.append((pronunciation, tokens, reason))
    return results


def kakasi_readings(sentences, kakasi="kakasi"):
    """kakasi's katakana reading of each sentence (characters EUC-JP lacks become "?")."""
    text = "".join(s + "\n" for s in sentences).encode("euc_jp", errors="replace")
    out = subprocess.run([kakasi, "-JK", "-HK", "-ieuc", "-oeuc"], input=text, capture_output=True,
                         check=True).stdout.decode("euc_jp", errors="replace")
    lines = out.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if len(lines) != len(sentences):
        raise RuntimeError("kakasi gave %d lines for %d sentences" % (len(lines), len(sentences)))
    return lines


def references(corpus, mecab_dir, mecab="mecab", kakasi="kakasi"):
    """The reference records of a list of (section, sentence) pairs."""
    texts = [text for _, text in corpus]
    records = []
    for (section, text), (pronunciation, tokens, reason), kana in zip(
            corpus, mecab_references(texts, mecab_dir, mecab), kakasi_readings(texts, kakasi)):
        records.append({"section": section, "text": text, "mecab": pronunciation, "tokens": tokens,
                        "kakasi": kana, "no_reference": UNJUDGED_SECTIONS.get(section, reason)})
    return records


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--mecab-dir", required=True)
    parser.add_argument("--mecab", default="mecab")
    parser.add_argument("--kakasi", default="kakasi")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    records = references(read_corpus(args.corpus), args.mecab_dir, args.mecab, args.kakasi)
    work = args.out + ".tmp"
    with open(work, "w", encoding="utf-8") as f:
        for record in records:
            f.write(json.dumps(record, ensure_ascii=False) + "\n")
    os.replace(work, args.out)


if __name__ == "__main__":
    main()

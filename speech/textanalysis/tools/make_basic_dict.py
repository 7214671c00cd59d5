#!/usr/bin/python3
"""Makes the sources of a basic dictionary and a symbol dictionary from Debian's
naist-jdic word list (EUC-JP CSV), with accents and devoiced morae from MeCab over the
Open JTalk dictionary. Writes UTF-8 TSV (headword TAB entry) for `quodict build`.

Rules:
 1. Rows are taken by rising cost until COUNT headwords are kept; every kept row of a
    headword becomes one reading, in cost order, each distinct reading once.
 2. Headwords are full-width (ASCII and half-width katakana widened), as dictionary keys
    are; EUC-JP's 〜 − ‖ ¢ £ ¬ become CP932's ～ － ∥ ￠ ￡ ￢; a row with any other
    character CP932 lacks is left out and counted.
 3. A reading is MeCab's pronunciation of the row's word (the node of the same surface and
    reading), in half-width katakana, "’" turned into "#" (after the devoiced mora) and
    "^" after mora n of MeCab's accent n/m (none for 0). A row MeCab does not know, or
    whose mora count differs from m, is left out and counted.
 4. Part of speech and kind: verbs (dictionary form) become stems of class 1-12 (code 1),
    adjectives stems without い (code 8), the stem keeping a "^" that falls inside it;
    nouns code 32 (proper kind 1, numeral kind 8), suru-nouns 16, adjectival nouns 4;
    particles, auxiliaries and the other classes code 2; counters "$" + word and
    prefixes before a number "#" + word, other prefixes "!" + word (code 0).
 5. Symbols (記号) with a kana reading go to the symbol dictionary instead.
"""

import argparse
import collections
import csv
import io
import subprocess
import sys
import unicodedata

EUC_TO_CP932 = str.maketrans({"\u301c": "\uff5e", "\u2212": "\uff0d", "\u2016": "\u2225",
                              "\u00a2": "\uffe0", "\u00a3": "\uffe1", "\u00ac": "\uffe2"})

VERB_CLASSES = {
    "五段・カ行イ音便": 1, "五段・カ行促音便": 1, "五段・カ行促音便ユク": 1,
    "五段・ガ行": 2, "五段・サ行": 3, "五段・タ行": 4, "五段・ナ行": 5, "五段・バ行": 6,
    "五段・マ行": 7, "五段・ラ行": 8, "五段・ラ行特殊": 8,
    "五段・ワ行促音便": 9, "五段・ワ行ウ音便": 9,
    "一段": 10, "一段・クレル": 10, "一段・得ル": 10,
    "サ変・−スル": 11, "カ変・クル": 12, "カ変・来ル": 12,
}
# Written and spoken ending of each class's dictionary form.
VERB_ENDINGS = {1: ("く", "ク"), 2: ("ぐ", "グ"), 3: ("す", "ス"), 4: ("つ", "ツ"), 5: ("ぬ", "ヌ"),
                6: ("ぶ", "ブ"), 7: ("む", "ム"), 8: ("る", "ル"), 9: ("う", "ウ"), 10: ("る", "ル"),
                11: ("する", "スル"), 12: ("る", "クル")}
OTHER_CLASSES = {"助詞", "助動詞", "副詞", "連体詞", "接続詞", "感動詞", "フィラー", "その他"}
MARKERS = "!@#$"

POS_VERB, POS_OTHER, POS_ADJ_NOUN, POS_ADJECTIVE, POS_SURU_NOUN, POS_NOUN = 1, 2, 4, 8, 16, 32


def half_width_table():
    """Full-width katakana (and marks) to half-width: NFKC read backwards."""
    table = {}
    singles = [chr(c) for c in range(0xFF61, 0xFFA0)]
    for h in singles:
        table.setdefault(unicodedata.normalize("NFKC", h), h)
    for h in singles:
        for mark in ("\uff9e", "\uff9f"):
            full = unicodedata.normalize("NFKC", h + mark)
            if len(full) == 1:
                table.setdefault(full, h + mark)
    for full, half in (("ヰ", "ｲ"), ("ヱ", "ｴ"), ("ヮ", "ﾜ"), ("ヵ", "ｶ"), ("ヶ", "ｹ")):
        table[full] = half
    return table


HALF = half_width_table()
SMALL_OR_MARK = set("ｧｨｩｪｫｬｭｮﾞﾟ#")


def widen(text):
    """ASCII and half-width katakana to full-width, as keys are stored."""
    out = []
    for c in text:
        if "!" <= c <= "~":
            out.append(chr(ord(c) - 0x21 + 0xFF01))
        elif "\uff61" <= c <= "\uff9f":
            if c in "\uff9e\uff9f" and out:
                out[-1] = unicodedata.normalize("NFKC", out[-1] + c)
            else:
                out.append(unicodedata.normalize("NFKC", c))
        else:
            out.append(c)
    return "".join(out)


def is_katakana(text):
    return bool(text) and all("\u30a1" <= c <= "\u30fa" or c == "ー" for c in text)


def morae(pronunciation):
    """Half-width morae of a full-width pronunciation, marks attached to their mora; None
    when a character has no half-width form."""
    tokens = []
    for c in pronunciation:
        half = "#" if c == "’" else HALF.get(c)
        if half is None:
            return None
        if tokens and half[0] in SMALL_OR_MARK:
            tokens[-1] += half
        else:
            tokens.append(half)
    return tokens


def cp932_ok(text):
    try:
        text.encode("cp932")
        return True
    except UnicodeEncodeError:
        return False


class Row:
    __slots__ = ("surface", "cost", "pos1", "pos2", "pos3", "ctype", "cform", "reading", "index")

    def __init__(self, fields, index):
        self.surface = fields[0]
        self.cost = int(fields[3])
        self.pos1, self.pos2, self.pos3 = fields[4], fields[5], fields[6]
        self.ctype, self.cform = fields[8], fields[9]
        self.reading = fields[11]
        self.index = index


def classify(row):
    """(headword, code, kind, verb class or 0, is_symbol) or None when the row is not kept."""
    if row.pos1 == "記号":
        return (row.surface, POS_NOUN, 0, 0, True) if is_katakana(row.reading) else None
    if row.pos1 == "動詞":
        verb_class = VERB_CLASSES.get(row.ctype)
        if row.cform != "基本形" or not verb_class:
            return None
        written = VERB_ENDINGS[verb_class][0]
        if not row.surface.endswith(written) or len(row.surface) == len(written):
            return None
        return (row.surface[:-len(written)], POS_VERB, verb_class, verb_class, False)
    if row.pos1 == "形容詞":
        if row.cform != "基本形" or not row.ctype.startswith("形容詞・") or not row.surface.endswith("い"):
            return None
        if len(row.surface) == 1:
            return None
        return (row.surface[:-1], POS_ADJECTIVE, 0, -1, False)
    if row.pos1 == "名詞":
        if row.pos2 == "固有名詞":
            return (row.surface, POS_NOUN, 1, 0, False)
        if row.pos2 == "数":
            return (row.surface, POS_NOUN, 8, 0, False)
        if row.pos2 == "サ変接続":
            return (row.surface, POS_SURU_NOUN, 0, 0, False)
        if row.pos2 == "形容動詞語幹":
            return (row.surface, POS_ADJ_NOUN, 0, 0, False)
        if row.pos2 == "接尾" and row.pos3 == "助数詞":
            return ("$" + row.surface, 0, 0, 0, False)
        return (row.surface, POS_NOUN, 0, 0, False)
    if row.pos1 == "接頭詞":
        return (("#" if row.pos2 == "数接続" else "!") + row.surface, 0, 0, 0, False)
    if row.pos1 in OTHER_CLASSES:
        return (row.surface, POS_OTHER, 0, 0, False)
    return None


def read_rows(path, counts):
    rows = []
    with open(path, "rb") as f:
        for index, raw in enumerate(f):
            try:
                text = raw.decode("euc_jp")
            except UnicodeDecodeError:
                counts["rows EUC-JP cannot decode"] += 1
                continue
            fields = next(csv.reader(io.StringIO(text.translate(EUC_TO_CP932))))
            if len(fields) < 13:
                counts["rows with too few fields"] += 1
                continue
            rows.append(Row(fields, index))
    rows.sort(key=lambda r: (r.cost, r.index))
    return rows


def mecab_nodes(mecab, mecab_dir, surfaces):
    """surface -> MeCab's feature lists of the nodes that span the whole surface."""
    text = "".join(s + "\n" for s in surfaces)
    out = subprocess.run([mecab, "-d", mecab_dir, "-a"], input=text.encode("utf-8"),
                         capture_output=True, check=True).stdout.decode("utf-8")
    nodes = collections.defaultdict(list)
    line_index = 0
    for line in out.split("\n"):
        if line == "EOS":
            line_index += 1
            continue
        if not line or line_index >= len(surfaces):
            continue
        surface, _, feature = line.partition("\t")
        fields = feature.split(",")
        if surface == surfaces[line_index] and len(fields) >= 10:
            nodes[surface].append(fields)
    return nodes


def reading_of(row, nodes, verb_class):
    """The half-width reading with its marks, or a reason it cannot be made."""
    candidates = nodes.get(row.surface, [])
    match = next((f for f in candidates if f[7] == row.reading and f[0] == row.pos1), None)
    match = match or next((f for f in candidates if f[7] == row.reading), None)
    if match is None:
        return None, "rows MeCab does not know"
    tokens = morae(match[8])
    if tokens is None:
        return None, "rows whose pronunciation has no half-width form"
    accent, _, count = match[9].partition("/")
    if not accent.isdigit() or not count.isdigit() or int(count) != len(tokens) or int(accent) > len(tokens):
        return None, "rows whose morae differ from MeCab's count"
    accent = int(accent)
    if accent:
        tokens[accent - 1] += "^"
    if verb_class:
        spoken = VERB_ENDINGS[verb_class][1] if verb_class > 0 else "イ"
        ending = morae(spoken)
        plain = [t.replace("^", "").replace("#", "") for t in tokens[-len(ending):]]
        if len(tokens) < len(ending) or plain != ending:
            return None, "stems whose pronunciation does not end as their class"
        tokens = tokens[:-len(ending)]
    return "".join(tokens), None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--csv", required=True)
    parser.add_argument("--mecab", default="mecab")
    parser.add_argument("--mecab-dir", required=True)
    parser.add_argument("--count", type=int, default=60000)
    parser.add_argument("--out-basic", required=True)
    parser.add_argument("--out-kigou", required=True)
    parser.add_argument("--report")
    args = parser.parse_args()

    counts = collections.Counter()
    rows = read_rows(args.csv, counts)
    # Candidate rows in cost order; MeCab is asked about a pool larger than needed, since
    # some rows are left out.
    candidates = []
    pool = set()
    for row in rows:
        kept = classify(row)
        if kept is None:
            continue
        headword, code, kind, verb_class, symbol = kept
        headword = headword if symbol or headword[0] in MARKERS else widen(headword)
        if headword[0] in MARKERS and (code != 0 or symbol):
            counts["headwords beginning with a marker"] += 1
            continue
        if any(c in " \t\n|" or c < " " for c in headword):
            counts["headwords with spaces or control characters"] += 1
            continue
        if not cp932_ok(headword):
            counts["rows CP932 cannot hold"] += 1
            continue
        candidates.append((row, headword, code, kind, verb_class, symbol))
        if not symbol:
            pool.add(headword)
            if len(pool) >= args.count * 3 // 2:
                break
    surfaces = sorted({c[0].surface for c in candidates})
    nodes = mecab_nodes(args.mecab, args.mecab_dir, surfaces)

    basic = collections.OrderedDict()
    kigou = collections.OrderedDict()
    for row, headword, code, kind, verb_class, symbol in candidates:
        target = kigou if symbol else basic
        if not symbol and headword not in basic and len(basic) >= args.count:
            continue
        text, why = reading_of(row, nodes, verb_class)
        if why:
            counts[why] += 1
            continue
        if symbol and not text:
            continue
        reading = chr(0x40 | code) + "0123456789ABCDEF"[kind] + text
        readings = target.setdefault(headword, [])
        if reading not in readings:
            readings.append(reading)

    for path, words in ((args.out_basic, basic), (args.out_kigou, kigou)):
        with open(path, "w", encoding="utf-8") as f:
            for headword, readings in words.items():
                f.write(headword + "\t" + "|".join(readings) + "\n")
    counts["headwords of the basic dictionary"] = len(basic)
    counts["headwords of the symbol dictionary"] = len(kigou)
    report = "".join("%s: %d\n" % item for item in sorted(counts.items()))
    if args.report:
        with open(args.report, "w", encoding="utf-8") as f:
            f.write(report)
    sys.stdout.write(report)


if __name__ == "__main__":
    main()

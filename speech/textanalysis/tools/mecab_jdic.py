"""Debian's naist-jdic word list and MeCab over the Open JTalk dictionary, read the one way
the dictionary tools, the reference readings and their judges share: the word list's rows,
MeCab's nodes, and pronunciations turned into half-width katakana morae.

MeCab is always run with -d FOLDER: the default dictionary changes with what is installed.
Feature fields of the Open JTalk dictionary (0-based): 0-5 part of speech and conjugation,
6 base form, 7 reading, 8 pronunciation ("’" after a devoiced mora), 9 accent "n/m" (the
nucleus after mora n, 0 for none, m morae); an unknown word has only the first seven."""

import csv
import io
import subprocess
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
# Written and spoken ending of each verb class's dictionary form.
VERB_ENDINGS = {1: ("く", "ク"), 2: ("ぐ", "グ"), 3: ("す", "ス"), 4: ("つ", "ツ"), 5: ("ぬ", "ヌ"),
                6: ("ぶ", "ブ"), 7: ("む", "ム"), 8: ("る", "ル"), 9: ("う", "ウ"), 10: ("る", "ル"),
                11: ("する", "スル"), 12: ("る", "クル")}

DEVOICED = "’"
SMALL = set("ァィゥェォャュョヮ")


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


def morae(pronunciation):
    """Half-width morae of a full-width pronunciation, each "’" turned into "#" and marks
    attached to their mora; None when a character has no half-width form."""
    tokens = []
    for c in pronunciation:
        half = "#" if c == DEVOICED else HALF.get(c)
        if half is None:
            return None
        if tokens and half[0] in SMALL_OR_MARK:
            tokens[-1] += half
        else:
            tokens.append(half)
    return tokens


def half_width(text):
    """Full-width katakana to half-width, other characters ("’" among them) kept."""
    return "".join(HALF.get(c, c) for c in text)


def full_width_morae(pronunciation):
    """MeCab's count of morae (each kana but the small ones) and the mora index of each "’"."""
    count = 0
    devoiced = []
    for c in pronunciation:
        if c == DEVOICED:
            devoiced.append(count)
        elif c not in SMALL:
            count += 1
    return count, devoiced


def has_reading(fields):
    """True when MeCab's node carries a pronunciation and an accent."""
    return len(fields) >= 10


class Row:
    """One row of naist-jdic.csv."""
    __slots__ = ("surface", "cost", "pos1", "pos2", "pos3", "ctype", "cform", "base", "reading", "index")

    def __init__(self, fields, index):
        self.surface = fields[0]
        self.cost = int(fields[3])
        self.pos1, self.pos2, self.pos3 = fields[4], fields[5], fields[6]
        # The type names keep MeCab's spelling: the mapping to CP932 turns the minus of
        # "サ変・−スル" into a full-width one, and every suru verb written with する (達する,
        # 値する) would find no class.
        self.ctype, self.cform = fields[8].replace("\uff0d", "\u2212"), fields[9]
        self.base = fields[10]
        self.reading = fields[11]
        self.index = index


def read_rows(path, counts):
    """The rows of the EUC-JP word list, by rising cost (file order on ties), its characters
    mapped to CP932's; rows that cannot be read are counted in `counts`."""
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


def run_mecab(lines, mecab_dir, mecab="mecab", all_nodes=False):
    """MeCab's nodes of each line, as (surface, feature fields) pairs: the best path, or with
    `all_nodes` every node of the lattice (-a). Lines must hold no line break."""
    options = [mecab, "-d", mecab_dir] + (["-a"] if all_nodes else [])
    text = "".join(line + "\n" for line in lines)
    out = subprocess.run(options, input=text.encode("utf-8"), capture_output=True,
                         check=True).stdout.decode("utf-8")
    nodes = [[] for _ in lines]
    index = 0
    for line in out.split("\n"):
        if line == "EOS":
            index += 1
        elif line and index < len(lines):
            surface, _, feature = line.partition("\t")
            nodes[index].append((surface, feature.split(",")))
    return nodes

#!/usr/bin/python3
"""Makes the sources of a basic dictionary and a symbol dictionary from Debian's
naist-jdic word list (EUC-JP CSV), with accents and devoiced morae from MeCab over the
Open JTalk dictionary. Writes UTF-8 TSV (headword TAB entry) for `quodict build`.

Rules:
 1. Rows are taken in two tiers, each by rising cost: first the closed and inflecting
    classes (particles, auxiliaries, verbs, adjectives, adverbs, counters, suffixes), then
    the common and proper nouns, a name's cost raised by PROPER_NOUN_COST. Headwords are
    kept until their lines would pass BYTES (what the index's 1,008 blocks of 2,047 bytes
    hold, less the room lost at block ends) or COUNT headwords are kept. MeCab's cost is
    no measure of how common a word is (山 and 見る cost more than most compound nouns),
    so a cut by cost alone loses the everyday words; names are half the word list.
    A noun or other row spelled as any form ending in kana of a cheaper verb or adjective is left out
    (高い コウイ would hide the adjective, 続い ソクイ the verb's 続いた: the longest
    headword wins), and so is a noun spelled as a verb's て form and one kana (出てい:
    TE_FORM_MARGIN). A suru-noun whose し form is a cheaper verb's is kept as a plain
    noun (目指 モクシ: 目指して is the verb's, not モクシシテ).
    Every kept row of a headword becomes one reading, each distinct reading once: the
    readings that are no verb or adjective stem first, then the stems, each group by
    cost (the sentence pass takes a stem whose ending follows when the first reading
    takes none: 帰 ｷ, but 帰った ｶｴｯﾀ); a numeral's reading goes after a common noun's
    where the headword is written in no numerals (数 カズ before スウ), and a counter of
    the days-of-the-month row takes カ first (DAYS_ROW: 日, and 日間 with a カ form of its own).
    Among a headword's common nouns the one MeCab reads for the word alone comes first
    (後 アト, 土 ツチ), and it goes with the first tier when the headword has a row there
    (月 ツキ beside the suffix ガツ). A few everyday words dearer than the cut go with the
    first tier too (EVERYDAY_WORDS); HAND_WORDS and FIRST_READINGS add what the list lacks
    (令和; 何人 ナンニン), FIRST_READINGS also putting a reading the list has first (行 ギョウ). A numeral and 分 read as tenths (五分 ゴブ) is left out, so the
    number reader gives the minutes; counters of time get a twin with 後 (AFTER_COUNTERS:
    分後 フンゴ).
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
    particles, auxiliaries and the other classes code 2; counters "$" + word (kind: the
    row of the counter table, COUNTER_ROWS or 1; also the suffixes of COUNTER_SUFFIXES and
    the counters of HAND_COUNTERS, which the word list lacks or reads otherwise first;
    1つ .. 9つ as nouns)
    and prefixes before a number "#" + word,
    other prefixes "!" + word (code 0). A noun suffix with a kanji (名 中 版 値 時 体, not
    a counter) is kept as a noun and also as "@" + word, read after a noun: code the class
    of the compound it makes (suru-noun for 化, adjectival noun for 的, else noun), kind its
    connection class (SUFFIX_CLASSES).
 5. Symbols (記号) with a kana reading go to the symbol dictionary instead.
"""

import argparse
import collections
import os
import sys
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mecab_jdic import VERB_CLASSES, VERB_ENDINGS, has_reading, morae, read_rows, run_mecab  # noqa: E402

OTHER_CLASSES = {"助詞", "助動詞", "副詞", "連体詞", "接続詞", "感動詞", "フィラー", "その他"}
MARKERS = "!@#$"
# Bytes of CP932 lines ("headword SPACE entry LF") the plain basic dictionary is given: its
# index holds 1,008 blocks of at most 2,047 bytes of whole lines; 6 % is left for the room
# lines leave unused at block ends.
BYTES_MAX = 1008 * 2047 * 94 // 100
# Noun classes that hold most of the word list; every other class (particles, verbs,
# adjectives, counters, suffixes...) is small and comes first.
OPEN_NOUN_CLASSES = {"一般", "固有名詞", "サ変接続", "形容動詞語幹"}
# Place, person and organisation names the corpus of a reader meets (東京 3451, 山田 3919)
# cost as little as common nouns, but the list holds twice as many names: 1,500 puts a
# name of cost 5,000 beside a common noun of 6,500. Other proper nouns (eras, holidays:
# 平成 6151, 元日 7108) are few and read as common nouns are.
PROPER_NOUN_COST = 1500
PROPER_NAME_CLASSES = {"人名", "地域", "組織"}

# A counter's kind is its row of the number reader's counter table: how 1-10 sound before
# it. Row 0 is the plain number (2 and 5 long: ﾆ^ｰ, ｺﾞ^ｰ), which no counter takes; the
# counters the rows were made for take theirs, every other counter row 1 (ｲﾁ ﾆ ｻﾝ ﾖﾝ ｺﾞ
# ﾛｸ ﾅﾅ ﾊﾁ ｷｭｰ ｼﾞｭｰ: 2 and 5 short, no sound change).
COUNTER_ROW = 1
# 日 takes the days-of-the-month row: カ after the native counts (ミッカ, トオカ, ジュウヨッカ),
# its second reading ニチ after the others.
DAYS_ROW = 22
# 日間 counts days as 日 does (ミッカカン, トオカカン; イチニチカン after 1 and the larger
# numbers): the word list holds only its ニチカン, so its カ form is written here.
DAY_COUNT_READINGS = {"日間": "ｶ^ｶﾝ"}
COUNTER_ROWS = {"秒": 1, "店舗": 2, "トン": 3, "海里": 4, "冊": 5, "回": 6, "発": 7, "月": 8, "日": DAYS_ROW, "夜": 10,
                "時": 11, "度": 12, "年生": 13, "色": 14, "所": 15, "束": 16, "回り": 17, "通り": 18, "役": 19,
                "日間": DAYS_ROW}
KIND_CHARACTERS = "0123456789ABCDEFGHIJKLM"  # kinds 0-22
NUMERAL_KANJI = "〇一二三四五六七八九十百千万億兆京"
# Suffixes that are counters too though the word list does not say so: 月 after a number
# names a month (12月 ジュウニガツ; the list's only counter reading is ツキ, as in 一月 ひと
# つき, which MeCab takes for 12月 too).
COUNTER_SUFFIXES = {"月"}
# Counters the word list lacks, written here (headword: row, reading): ℃ (ド, row 12 of 度);
# 人目 (ニンメ), so a numeral word takes it whole (数人目 スウニンメ, not the noun ヒトメ).
# 行 counts lines (サンギョウ, 何行, as MeCab reads it), the list's cheaper コウ (banks) put
# after; 行目 (ギョウメ) likewise takes a numeral word whole (一行目 イチギョウメ, not the noun
# 一行 イッコウ, a party of travellers).
HAND_COUNTERS = {"℃": (12, "ﾄﾞ"), "人目": (COUNTER_ROW, "ﾆ^ﾝﾒ"), "行": (COUNTER_ROW, "ｷﾞｮ^ｰ"),
                 "行目": (COUNTER_ROW, "ｷﾞｮ^ｰﾒ")}
# Counters of time that take 後 after them as one counter, each reading with ゴ after it
# (5分後 ゴフンゴ, 三日後 ミッカゴ): read apart, 後 after a number would be the noun アト.
AFTER_COUNTERS = ("分", "秒", "年", "週間", "か月", "ヶ月", "カ月", "箇月", "日")
# The native counts 1つ .. 9つ in digits (ASCII and full-width), nouns read as MeCab reads
# 一つ .. 九つ: no row of the counter table gives ミッツ ヨッツ ムッツ ヤッツ. Common nouns, not
# numerals: the word search reads a number in their place only when it is longer.
NATIVE_COUNTS = ["ﾋﾄ^ﾂ", "ﾌﾀﾂ^", "ﾐｯﾂ^", "ﾖｯﾂ^", "ｲﾂ^ﾂ", "ﾑｯﾂ^", "ﾅﾅ^ﾂ", "ﾔｯﾂ^", "ｺｺ^ﾉﾂ"]

POS_VERB, POS_OTHER, POS_ADJ_NOUN, POS_ADJECTIVE, POS_SURU_NOUN, POS_NOUN = 1, 2, 4, 8, 16, 32
# Noun suffixes read after a noun ("@" headwords): naist-jdic's class of each (its third
# part-of-speech field) as the kind, and the class of the compound as the code. Suffixes
# written in kana alone (さ, み, そう, ごろ) stay with the inflection rules.
SUFFIX_CLASSES = {"一般": (0, POS_NOUN), "人名": (1, POS_NOUN), "地域": (2, POS_NOUN), "副詞可能": (3, POS_NOUN),
                  "サ変接続": (4, POS_SURU_NOUN), "形容動詞語幹": (5, POS_ADJ_NOUN)}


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


def cp932_ok(text):
    try:
        text.encode("cp932")
        return True
    except UnicodeEncodeError:
        return False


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
        if verb_class == 11 and all(is_kana(c) for c in row.surface):
            return None  # a kana stem before する reads as its kana anyway, and would take particles (か, い)
        if verb_class == 12 and is_kana(row.surface[-2]):
            # くる written in kana (やってくる, くる) reads as its kana: its stem く would take
            # the forms of 来 written with no kana after it (来ます) as its own spelling, so
            # やってください read as やってく and ださい.
            return None
        return (row.surface[:-len(written)], POS_VERB, verb_class, verb_class, False)
    if row.pos1 == "形容詞":
        if row.cform != "基本形" or not row.ctype.startswith("形容詞・") or not row.surface.endswith("い"):
            return None
        if len(row.surface) == 1:
            return None
        return (row.surface[:-1], POS_ADJECTIVE, 0, -1, False)
    if row.pos1 == "名詞":
        if row.pos2 != "形容動詞語幹" and is_mixed_spelling(row.surface):
            return None
        if row.pos2 == "固有名詞":
            return (row.surface, POS_NOUN, 1, 0, False)
        if row.pos2 == "数":
            return (row.surface, POS_NOUN, 8, 0, False)
        if row.pos2 == "サ変接続":
            return (row.surface, POS_SURU_NOUN, 0, 0, False)
        if row.pos2 == "形容動詞語幹":
            return (row.surface, POS_ADJ_NOUN, 0, 0, False)
        if row.pos2 == "接尾" and (row.pos3 == "助数詞" or row.surface in COUNTER_SUFFIXES):
            return ("$" + row.surface, 0, COUNTER_ROWS.get(row.surface, COUNTER_ROW), 0, False)
        return (row.surface, POS_NOUN, 0, 0, False)
    if row.pos1 == "接頭詞":
        return (("#" if row.pos2 == "数接続" else "!") + row.surface, 0, 0, 0, False)
    if row.pos1 in OTHER_CLASSES:
        return (row.surface, POS_OTHER, 0, 0, False)
    return None


# Common nouns of one kanji and the kana of a particle written in place of a second kanji
# (朝か for 朝霞, 光は for 光波, 国か for 国家, 月よ for 月夜, 欠か for 欠課): read longest
# first they would take the kanji and the particle after it (朝から, 光は, 月より, 欠かせない)
# far more often than they are meant. Adjectival nouns (静か) keep their kana.
PARTICLE_KANA = set("はがをにへともでかやよ")


def is_mixed_spelling(surface):
    return len(surface) == 2 and "\u4e00" <= surface[0] <= "\u9fff" and surface[1] in PARTICLE_KANA


def is_kana(c):
    return "\u3041" <= c <= "\u30fa" or c == "ー"


def suffix_of(row):
    """The "@" headword of a noun suffix (rule 4) as classify gives it, or None."""
    if row.pos1 != "名詞" or row.pos2 != "接尾" or row.pos3 not in SUFFIX_CLASSES:
        return None
    if all(is_kana(c) for c in row.surface):
        return None
    kind, code = SUFFIX_CLASSES[row.pos3]
    return ("@" + row.surface, code, kind, 0, False)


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


def cost_of(row):
    """A row's cost, a name's raised by PROPER_NOUN_COST."""
    return row.cost + (PROPER_NOUN_COST if row.pos2 == "固有名詞" and row.pos3 in PROPER_NAME_CLASSES else 0)


# Everyday words the cost cut of rule 1 loses (平成 6151 and 元日 7372 are proper nouns
# dearer than the cut, ごみ 6157, すき間 6255), kept with the closed classes.
EVERYDAY_WORDS = {"平成", "大正", "昭和", "明治", "元日", "元旦", "ごみ", "すき間"}
# Headwords whose readings keep the order of their costs though MeCab reads the word alone
# otherwise: 間 stays カン, which a counter before it needs (一時間), not アイダ; 者 stays シャ,
# which it is after a noun (研究者たち, where the suffix takes an ending), not モノ.
COST_ORDER_KEPT = {"間", "者"}
# Words the word list lacks, written here (headword: reading, as MeCab reads them apart;
# 異音 as kakasi reads it, MeCab taking 異 for a prefix before the noun オト). ◯ is the mark
# ○ drawn larger; × the mark バツ (the sentence pass reads it カケル between numbers).
# 再試行 is 再 and 試行 (サイシコウ), not the list's 再試 (a second exam) and 行. 一行ずつ
# counts lines one at a time (イチギョウズツ); 一行 before anything else stays the noun イッコウ
# (一行は駅に着いた), which the sentence alone cannot tell from one line.
# 先頭行 and 最終行 are lines too (the suffix 行 after a noun is イキ, bound for: 東京行).
# 一番上 and 一番下 are 一番 and the nouns ウエ and シタ, not the suffixes ジョウ and カ. 主な is
# the adnominal オモナ (the noun 主 alone is アルジ); けが人 is written with kana the word list
# keeps only beyond its cost cut. 単三形 and 単四形 are battery sizes (ガタ, not the noun カタチ
# after the numeral).
HAND_WORDS = {"令和": "`0ﾚ^ｰﾜ", "離席": "P0ﾘｾｷ", "異音": "`0ｲｵﾝ", "◯": "`0ﾏﾙ", "×": "`0ﾊﾞ^ﾂ",
              "○×": "`0ﾏﾙﾊﾞﾂ", "再試行": "P0ｻｲｼｺｰ", "一行ずつ": "`0ｲﾁｷﾞｮｰｽﾞﾂ",
              "先頭行": "`0ｾﾝﾄｰｷﾞｮｰ", "最終行": "`0ｻｲｼｭｰｷﾞｮｰ", "一番上": "`0ｲﾁﾊﾞﾝｳｴ", "一番下": "`0ｲﾁﾊﾞﾝｼﾀ",
              "主な": "B0ｵ^ﾓﾅ", "けが人": "`0ｹｶﾞﾆﾝ", "単三形": "`0ﾀﾝｻﾝｶﾞﾀ", "単四形": "`0ﾀﾝﾖﾝｶﾞﾀ"}
# Readings put before the word list's others (headword: reading, added when the list lacks
# it): 何人 counts people (ナンニン, as MeCab reads 何 and 人), where the list has only
# ナニビト (what nationality); ○ used as a mark is マル (MeCab's), its numeral レイ being
# read by the number reader inside a number. 行 alone is a line of text (ギョウ: 次の行,
# 行の先頭), where MeCab reads the literary クダリ (a passage); so are the lines of 各行
# (カクギョウ, not カクコウ), 数行 (スウギョウ, not スウコウ), 行末 (ギョウマツ, where MeCab
# reads ユクスエ, which is written 行く末) and 百行 (ヒャクギョウ, not the list's ヒャッコウ).
FIRST_READINGS = {"何人": "`0ﾅ^ﾝﾆﾝ", "○": "`0ﾏﾙ", "行": "`0ｷﾞｮｰ", "各行": "`0ｶｸｷﾞｮｰ", "数行": "`0ｽｰｷﾞｮｰ",
                  "行末": "`0ｷﾞｮｰﾏﾂ", "百行": "`0ﾋｬｸｷﾞｮｰ"}


def priority(row, first_tier=frozenset()):
    """Sort key of rule 1: the closed and inflecting classes first, then the nouns by cost
    (cost_of). A noun row of `first_tier`, (surface, reading) pairs, goes with the first."""
    if row.pos1 != "名詞" or row.pos2 not in OPEN_NOUN_CLASSES or row.surface in EVERYDAY_WORDS:
        return (0, row.cost)
    if (row.surface, row.reading) in first_tier:
        return (0, row.cost)
    return (1, cost_of(row))


def is_common_noun(row):
    return row.pos1 == "名詞" and row.pos2 in ("一般", "副詞可能")


def alone_readings(rows, mecab_dir, mecab):
    """{surface: katakana reading} MeCab gives a surface read alone as one word, for the
    surfaces of common nouns and of nouns ending in kana: the common noun a closed-class
    spelling also is (月 ツキ, kept beside the suffix ガツ; 後 アト); the surfaces of `first`,
    those with a row of the first tier; and {surface: reading} of those read alone as a
    verb's form (合い アイ, which the suru-noun ゴウイ would hide in 合います)."""
    first = {row.surface for row in rows if priority(row)[0] == 0}
    wanted = sorted({row.surface for row in rows if row.surface in first and priority(row)[0] == 1}
                    | {row.surface for row in rows if is_common_noun(row)})
    verbs = {}
    wanted = sorted(set(wanted) | {row.surface for row in rows if row.pos1 == "名詞" and is_kana(row.surface[-1])
                                   and not all(is_kana(c) for c in row.surface)})
    readings = {}
    for surface, nodes in zip(wanted, run_mecab(wanted, mecab_dir, mecab)):
        if len(nodes) == 1 and nodes[0][0] == surface and has_reading(nodes[0][1]):
            readings[surface] = nodes[0][1][7]
            if nodes[0][1][0] == "動詞":
                verbs[surface] = nodes[0][1][7]
    return readings, first, verbs


def inflecting_forms(rows):
    """{written form: its cheapest cost} of every form ending in kana (dictionary,
    continuative, ...) of the verbs and adjectives rule 4 keeps as stems."""
    kept_lemmas = set()
    for row in rows:
        kept = classify(row)
        if kept and kept[3]:
            kept_lemmas.add((row.pos1, row.surface))
    forms = {}
    for row in rows:
        # Only forms that end in kana: a bare stem (空, the adjective stem of 空しい's
        # forms) is a noun in its own right. Classical forms (文語: 少し as the old form of
        # 少ない) are no reason to leave out the word everyone means by the spelling.
        if ((row.pos1, row.base) in kept_lemmas and len(row.surface) > 1 and is_kana(row.surface[-1])
                and not row.cform.startswith("文語")):
            forms[row.surface] = min(row.cost, forms.get(row.surface, row.cost))
    return forms


def form_readings(rows):
    """{written form: its readings} of every kana-ending form of a kept verb (書き カキ)."""
    kept_lemmas = {row.surface for row in rows if row.pos1 == "動詞" and (classify(row) or (0, 0, 0, 0))[3]}
    forms = collections.defaultdict(set)
    for row in rows:
        if row.pos1 == "動詞" and row.base in kept_lemmas and len(row.surface) > 1 and is_kana(row.surface[-1]):
            forms[row.surface].add(row.reading)
    return forms


# Voiced nouns kept though a verb's form is spelled alike: 引き ビキ follows a number or a
# rate (三割引き, ３０％引き), where a noun suffix is not read.
VOICED_KEPT = {"引き"}


def voiced_form(row, forms):
    """Whether a noun is a verb's form read with its first sound voiced (書き ガキ, 作り
    ヅクリ: the second part of a compound, 下書き, 手作り), which the compound's own headword
    reads; alone, the spelling is the verb's (書きます, 作ります)."""
    if row.pos1 != "名詞" or row.surface in VOICED_KEPT:
        return False
    first = unicodedata.normalize("NFD", row.reading[:1])
    return any(r != row.reading and r[1:] == row.reading[1:] and len(first) == 2 and first[0] == r[:1]
               for r in forms.get(row.surface, ()))


# A noun spelled as a verb's て form and one kana is left out when the form costs at most
# this much more than the noun: 出てい シュッテイ (出 4693, the noun 3980) goes, so 出ている
# reads as the verb; 補てん ホテン stays (補, 補る's short spelling, costs 5530 against 3791).
TE_FORM_MARGIN = 1000


def te_forms(rows):
    """{continuative form + て or で: its cost} of every kept verb (出て, 書いて, 読んで):
    what a noun spelled as one of them plus a kana (出てい シュッテイ) would hide, 出ている
    read as that noun and る."""
    kept_lemmas = {row.surface for row in rows if row.pos1 == "動詞" and (classify(row) or (0, 0, 0, 0))[3]}
    forms = {}
    for row in rows:
        if row.pos1 != "動詞" or row.base not in kept_lemmas:
            continue
        if row.cform == "連用タ接続" or (row.cform == "連用形" and not row.ctype.startswith("五段")):
            te = "で" if row.surface.endswith("ん") or row.ctype in ("五段・ガ行",) else "て"
            forms[row.surface + te] = min(row.cost, forms.get(row.surface + te, row.cost))
    return forms


def sound_change_forms(rows):
    """{written form: its readings} of the イ音便 forms of the kept verbs of the ka and ga
    rows (着い, 注い, 驚い: the form before た and て) and of every kept verb's volitional
    form (行こう, 試そう)."""
    kept_lemmas = {row.surface for row in rows if row.pos1 == "動詞" and (classify(row) or (0, 0, 0, 0))[3]}
    forms = collections.defaultdict(set)
    for row in rows:
        if row.pos1 != "動詞" or row.base not in kept_lemmas or len(row.surface) < 2:
            continue
        if row.cform == "連用タ接続" and row.ctype in ("五段・カ行イ音便", "五段・ガ行") and row.surface.endswith("い"):
            forms[row.surface].add(row.reading)
        elif row.cform == "未然ウ接続":
            forms[row.surface + "う"].add(row.reading + "ウ")
    return forms


def spelled_as_sound_change(row, forms):
    """Whether a noun of a kanji and kana is spelled as a verb's イ音便 or volitional form
    but read otherwise: a kanji's on reading and kana written for a second kanji (着い チャクイ,
    注い チュウイ, 行こう ギョウコウ, 試そう シソウ). The spelling is the verb's (着いた, 注いで,
    行こう), however cheap the noun; 向い ムカイ and 見よう ミヨウ sound as the verb's form and stay."""
    return (row.pos1 == "名詞" and not is_kana(row.surface[0]) and row.surface in forms
            and row.reading not in forms[row.surface])


def godan_su_stems(rows):
    """The stems of the godan verbs in す (表す: 表), whose forms 表し 表さ 表せ a suru verb of
    the same stem (表する ヒョウスル) would take too."""
    return {row.surface[:-1] for row in rows if row.pos1 == "動詞" and row.cform == "基本形" and row.ctype == "五段・サ行"
            and row.surface.endswith("す")}


def hidden_by_verb(row, verb_class, inflecting, te):
    """Whether a row hides a cheaper verb or adjective: spelled as one of its forms, or a
    noun spelled as the て form of a verb not much dearer and one kana (出てい)."""
    if verb_class:
        return False
    surface = row.surface
    if inflecting.get(surface, row.cost) < row.cost:
        return True
    return (row.pos1 == "名詞" and len(surface) > 2 and is_kana(surface[-1]) and not is_kana(surface[0])
            and te.get(surface[:-1], row.cost + TE_FORM_MARGIN + 1) <= row.cost + TE_FORM_MARGIN)


def reading_order(headword, reading, cost, alone=False):
    """Sort key of a headword's readings (rule 1): a verb or adjective stem after the
    other readings, each by cost; a numeral's reading after a common noun's where the
    headword is no number written in numerals (数 カズ before スウ, as in 数が多い; 万
    keeps マン); カ first for a counter of the days-of-the-month row. The common noun
    MeCab reads for the word alone (`alone`: 後 アト before the suffix's ゴ, 土 ツチ before
    ド) is given the cost of the headword's cheapest plain noun (written_costs)."""
    numeral = reading[:2] == chr(0x40 | POS_NOUN) + KIND_CHARACTERS[8] and not any(c in NUMERAL_KANJI for c in headword)
    day_second = headword[0] == "$" and reading[1] == KIND_CHARACTERS[DAYS_ROW] and not reading[2:].startswith("ｶ")
    return (reading[0] in "AH", numeral, day_second, cost, not alone)


def written_costs(headword, readings, reading_cost, preferred):
    """{reading: the cost it is ordered by}: its own, but a preferred plain noun takes the
    cheapest plain noun's or adjectival noun's of another sound, so it moves ahead of them (端
    ハシ before the adjectival noun ハシタ) and of nothing else; and a verb stem that sounds
    as a noun of the headword takes the cheapest stem's (汚れ: the noun ヨゴレ puts the verb
    ヨゴレル's stem before ケガレル's)."""
    costs = {r: reading_cost[(headword, r)] for r in readings}
    own = dict(costs)
    noun = chr(0x40 | POS_NOUN)
    adjectival = chr(0x40 | POS_ADJ_NOUN)
    for r in readings:
        if (headword, r) in preferred and r[0] == noun:
            # An adjectival noun of the same sound keeps its place: it takes な and に as
            # its endings (急に, 適切な).
            costs[r] = min(own[o] for o in readings
                           if o[0] == noun or (o[0] == adjectival and plain(o[2:]) != plain(r[2:])))
    noun_sounds = {plain(r[2:]) for r in readings if r[0] == noun}
    stems = [r for r in readings if r[0] == chr(0x40 | POS_VERB)]
    cheapest = min((costs[s] for s in stems), default=0)
    for r in stems:
        if plain(r[2:]) in noun_sounds:
            costs[r] = cheapest - 1  # ahead of a stem of the same cost too (汚れる: 5470 each)
    return costs


def plain(text):
    return text.replace("^", "").replace("#", "")


def is_fraction(row):
    """A noun of a kanji numeral and 分 read as tenths (五分 ゴブ, 一分 イチブ): prose means
    minutes far more often, which the number reader gives (ゴフン, as MeCab reads 五 and 分)."""
    return (row.pos1 == "名詞" and row.pos2 in ("一般", "副詞可能") and len(row.surface) == 2 and row.surface[0] in NUMERAL_KANJI
            and row.surface[1] == "分" and row.reading.endswith("ブ"))


def line_bytes(headword, readings):
    """CP932 bytes of the dictionary line of a headword: headword, space, the readings
    joined by "|" (half-width katakana and marks, one byte each), line feed."""
    return len(headword.encode("cp932")) + 1 + sum(len(r) for r in readings) + len(readings) - 1 + 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--csv", required=True)
    parser.add_argument("--mecab", default="mecab")
    parser.add_argument("--mecab-dir", required=True)
    parser.add_argument("--count", type=int, default=1000000)
    parser.add_argument("--bytes", type=int, default=BYTES_MAX)
    parser.add_argument("--out-basic", required=True)
    parser.add_argument("--out-kigou", required=True)
    parser.add_argument("--report")
    args = parser.parse_args()

    counts = collections.Counter()
    rows = read_rows(args.csv, counts)
    alone, first, alone_verbs = alone_readings(rows, args.mecab_dir, args.mecab)
    first_readings = {(row.surface, row.reading) for row in rows
                      if priority(row)[0] == 0 and (classify(row) or "!")[0][0] not in MARKERS}
    first_tier = frozenset((row.surface, row.reading) for row in rows if row.surface in first
                           and alone.get(row.surface) == row.reading and is_common_noun(row)
                           and (row.surface, row.reading) not in first_readings
                           and not all(is_kana(c) for c in row.surface))
    rows.sort(key=lambda row: priority(row, first_tier))
    # Candidate rows in the order of rule 1; MeCab is asked about a pool larger than
    # needed, since some rows are left out.
    candidates = []
    pool = set()
    pool_bytes = 0
    inflecting = inflecting_forms(rows)
    forms = form_readings(rows)
    te = te_forms(rows)
    sound_changes = sound_change_forms(rows)
    su_stems = godan_su_stems(rows)
    for row, kept in ((row, kept) for row in rows for kept in (classify(row), suffix_of(row))):
        if kept is None:
            continue
        headword, code, kind, verb_class, symbol = kept
        if code == POS_SURU_NOUN and inflecting.get(row.surface + "し", row.cost) < row.cost:
            code = POS_NOUN  # its し form is a cheaper verb's (目指して, 話した): a plain noun
        if headword[0] != "@" and voiced_form(row, forms):
            counts["nouns read as a verb's form with its first sound voiced"] += 1
            continue
        if (row.pos1 == "名詞" and headword[0] != "@" and is_kana(row.surface[-1])
                and alone_verbs.get(row.surface, row.reading) != row.reading):
            counts["nouns MeCab reads alone as a verb's form"] += 1
            continue
        if is_fraction(row):
            counts["numerals and 分 read as tenths"] += 1
            continue
        if (row.pos1 == "感動詞" or row.ctype == "特殊・ヤ") and row.surface.endswith("っ") and row.surface in inflecting:
            # An exclamation (あっ) or the dialect copula's form (やっ, as in やった for だった)
            # spelled as a verb's form before た and て cuts the verb short (やってください read
            # やっ, てく, ださい); read as kana they sound the same without the entry.
            counts["exclamations spelled as a verb's form"] += 1
            continue
        if verb_class == 11 and headword in su_stems:
            counts["suru verbs spelled as a godan verb in す"] += 1
            continue
        if headword[0] != "@" and spelled_as_sound_change(row, sound_changes):
            counts["nouns spelled as a verb's イ音便 or volitional form"] += 1
            continue
        # A noun suffix is looked up only after a noun, where no verb's form is hidden (外付け
        # ソトヅケ, though 付け is a form of 付ける).
        if headword[0] != "@" and hidden_by_verb(row, verb_class, inflecting, te):
            counts["rows spelled as a cheaper verb or adjective"] += 1
            continue
        headword = headword if symbol or headword[0] in MARKERS else widen(headword)
        if headword[0] in MARKERS and (symbol or (code != 0 and headword[0] != "@")):
            counts["headwords beginning with a marker"] += 1
            continue
        if any(c in " \t\n|" or c < " " for c in headword):
            counts["headwords with spaces or control characters"] += 1
            continue
        if not cp932_ok(headword):
            counts["rows CP932 cannot hold"] += 1
            continue
        candidates.append((row, headword, code, kind, verb_class, symbol))
        if not symbol and headword not in pool:
            pool.add(headword)
            pool_bytes += line_bytes(headword, [row.reading])
            if len(pool) >= args.count * 3 // 2 or pool_bytes >= args.bytes * 3 // 2:
                break
    surfaces = sorted({c[0].surface for c in candidates})
    nodes = collections.defaultdict(list)
    for surface, line_nodes in zip(surfaces, run_mecab(surfaces, args.mecab_dir, args.mecab, all_nodes=True)):
        nodes[surface] = [fields for node_surface, fields in line_nodes if node_surface == surface and has_reading(fields)]

    basic = collections.OrderedDict()
    kigou = collections.OrderedDict()
    basic_bytes = 0
    full = False
    reading_cost = {}
    preferred = set()
    for row, headword, code, kind, verb_class, symbol in candidates:
        target = kigou if symbol else basic
        if not symbol and headword not in basic and full:
            continue
        text, why = reading_of(row, nodes, verb_class)
        if why:
            counts[why] += 1
            continue
        if symbol and not text:
            continue
        reading = chr(0x40 | code) + KIND_CHARACTERS[kind] + text
        readings = target.get(headword, [])
        cost = cost_of(row)
        if (is_common_noun(row) and code == POS_NOUN and alone.get(row.surface) == row.reading
                and row.surface not in COST_ORDER_KEPT):
            preferred.add((headword, reading))
        if reading in readings:
            reading_cost[(headword, reading)] = min(cost, reading_cost[(headword, reading)])
            continue
        if not symbol:
            grown = basic_bytes - (line_bytes(headword, readings) if readings else 0) + line_bytes(headword, readings + [reading])
            if grown > args.bytes or (not readings and len(basic) >= args.count):
                full = full or not readings
                continue
            basic_bytes = grown
        readings.append(reading)
        target[headword] = readings
        reading_cost[(headword, reading)] = cost

    for digit, reading in enumerate(NATIVE_COUNTS, 1):
        for number in (str(digit), widen(str(digit))):
            basic[number + "つ"] = [chr(0x40 | POS_NOUN) + KIND_CHARACTERS[0] + reading]
            reading_cost[(number + "つ", basic[number + "つ"][0])] = 0
    for counter, reading in DAY_COUNT_READINGS.items():
        headword = "$" + counter
        if headword in basic:
            basic[headword].insert(0, chr(0x40) + KIND_CHARACTERS[DAYS_ROW] + reading)
            reading_cost[(headword, basic[headword][0])] = 0
    for headword, reading in HAND_WORDS.items():
        basic.setdefault(widen(headword), [reading])
        reading_cost[(widen(headword), reading)] = 0
    for headword, reading in FIRST_READINGS.items():
        if headword not in basic:
            continue
        if reading not in basic[headword]:
            basic[headword].append(reading)
        reading_cost[(headword, reading)] = 0
        preferred.difference_update((headword, r) for r in basic[headword])
        preferred.add((headword, reading))
    for counter in AFTER_COUNTERS:
        if "$" + counter in basic:
            headword = "$" + counter + "後"
            basic[headword] = []
            for reading in basic["$" + counter]:
                basic[headword].append(reading + "ｺﾞ")
                reading_cost[(headword, reading + "ｺﾞ")] = reading_cost[("$" + counter, reading)]
    for counter, (row, reading) in HAND_COUNTERS.items():
        reading = chr(0x40) + KIND_CHARACTERS[row] + reading
        readings = [r for r in basic.get("$" + counter, []) if r != reading]
        basic["$" + counter] = [reading] + readings
        reading_cost[("$" + counter, basic["$" + counter][0])] = 0
    for path, words in ((args.out_basic, basic), (args.out_kigou, kigou)):
        with open(path, "w", encoding="utf-8") as f:
            for headword, readings in words.items():
                costs = written_costs(headword, readings, reading_cost, preferred)
                readings = sorted(readings, key=lambda r: reading_order(headword, r, costs[r], (headword, r) in preferred))
                f.write(headword + "\t" + "|".join(readings) + "\n")
    counts["headwords of the basic dictionary"] = len(basic)
    counts["bytes of the basic dictionary's lines"] = basic_bytes
    counts["headwords of the symbol dictionary"] = len(kigou)
    report = "".join("%s: %d\n" % item for item in sorted(counts.items()))
    if args.report:
        with open(args.report, "w", encoding="utf-8") as f:
            f.write(report)
    sys.stdout.write(report)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Makes the word lists of the detailed-reading library from Debian's dictionaries.

Kanji.org, one line per kanji of kanjidic: the kanji, a space, its detail word and, after a
space, its first English meaning. The detail word is a common edict word holding the kanji,
in katakana, then "ノ~" and the kanji's reading in that word (歩道橋 gives
"ホドウキョウノ~キョウ"); a kanji no common word explains gets its kun reading, "ノ~" and
its on reading ("ハシノ~キョウ"). Then the names of the full-width symbols typed as
single bytes (＃ "シャープ"); the last line is "、".

Eigo.org, one line per English word: the word in upper case, its half-width katakana
reading and "0", space-separated, from edict's katakana headwords whose first gloss is one
English word (common entries first, then the shortest katakana, so COFFEE reads コーヒー and
not コーヒーブラウン), sorted descending by their CP932 bytes; the last line is
"AARDVARK ｱｰﾄﾞﾊﾞｰｸ 0".

Both are CP932 and scrambled line by line with the mask of WordListScramble.h.
"""

import argparse
import os
import re
import sys
import unicodedata

MAX_ENGLISH_LINES = 80000
ENGLISH_END_LINE = "AARDVARK ｱｰﾄﾞﾊﾞｰｸ 0"
KANJI_END_LINE = "、"


def read_scramble_factors(header):
    text = open(header, encoding="utf-8").read()
    factors = []
    for name in ("kScrambleLineFactor", "kScrambleColumnFactor", "kScrambleOffset"):
        match = re.search(name + r"\s*=\s*(\d+)", text)
        if not match:
            sys.exit("%s: %s not found" % (header, name))
        factors.append(int(match.group(1)))
    return factors


def scramble(line_bytes, line_index, factors):
    line_factor, column_factor, offset = factors
    out = bytearray(line_bytes)
    for column, byte in enumerate(out):
        if byte >= 0x20:
            out[column] = byte ^ ((line_factor * line_index + column_factor * column + offset) % 32)
    return bytes(out)


def write_list(path, lines, factors):
    with open(path + ".tmp", "wb") as out:
        for index, line in enumerate(lines):
            out.write(scramble(line.encode("cp932"), index, factors) + b"\n")
    os.replace(path + ".tmp", path)


def to_katakana(text):
    return "".join(chr(ord(c) + 0x60) if "\u3041" <= c <= "\u3096" else c for c in text)


def to_hiragana(text):
    return "".join(chr(ord(c) - 0x60) if "\u30a1" <= c <= "\u30f6" else c for c in text)


# Full-width katakana to half-width, built from the half-width block itself.
HALF_WIDTH = {}
for code in range(0xFF61, 0xFFA0):
    half = chr(code)
    HALF_WIDTH[unicodedata.normalize("NFKC", half)] = half
for code in range(0x30A1, 0x30F7):
    full = chr(code)
    base = unicodedata.normalize("NFD", full)
    if full not in HALF_WIDTH and len(base) == 2 and base[0] in HALF_WIDTH:
        mark = {"\u3099": "ﾞ", "\u309a": "ﾟ"}.get(base[1])
        if mark:
            HALF_WIDTH[full] = HALF_WIDTH[base[0]] + mark


def half_width(katakana):
    try:
        return "".join(HALF_WIDTH[c] for c in katakana)
    except KeyError:
        return None


def cp932_ok(text):
    try:
        text.encode("cp932")
        return True
    except UnicodeEncodeError:
        return False


# The markers edict puts before a gloss: parts of speech, sense numbers, usage and field.
# A parenthesised word that is none of them ("(brown) coffee") belongs to the gloss.
KNOWN_TAGS = set("""
adj-f adj-i adj-ix adj-kari adj-ku adj-na adj-nari adj-no adj-pn adj-shiku adj-t adv adv-to
aux aux-adj aux-v conj cop ctr exp int n n-adv n-pr n-pref n-suf n-t num pn pref prt suf
unc v1 v1-s v2a-s v4h v4r v5aru v5b v5g v5k v5k-s v5m v5n v5r v5r-i v5s v5t v5u v5u-s v5uru
vi vk vn vr vs vs-c vs-i vs-s vt vz uk uK ateji abbr arch col derog fam fem hon hum id joc
m-sl male obs obsc on-mim poet pol rare sens sl vulg X yoji ok oK ik iK io gikun eK P
food comp ling math med music sports biol bot chem geom zool Buddh MA anat archit astron
baseb biz econ engr finc geol law mil physics shogi sumo mahj go print Christn
""".split())
SHUNNED_TAGS = {"derog", "sl", "joc", "vulg", "X", "m-sl", "arch", "obs", "obsc"}


def split_tags(gloss):
    """(tags, gloss text) of one gloss, notes in trailing parentheses dropped; tags None
    when a leading parenthesised group is not a set of known markers."""
    tags = set()
    text = gloss.strip()
    while True:
        match = re.match(r"^[({]([^)}]*)[)}]\s*", text)
        if not match:
            break
        items = [item.strip() for item in match.group(1).split(",")]
        if not all(item in KNOWN_TAGS or item.isdigit() for item in items):
            return None, text
        tags.update(items)
        text = text[match.end():]
    text = re.sub(r"(\s*\([^)]*\))+$", "", text).strip()
    return tags, text


def read_edict(path):
    """(headword, reading in hiragana or katakana, first gloss, common) per entry."""
    entries = []
    with open(path, "rb") as source:
        for raw in source:
            line = raw.decode("euc_jp", errors="replace").rstrip("\n")
            match = re.match(r"^(\S+)(?: \[(\S+)\])? /(.*)/$", line)
            if not match:
                continue
            head, reading, body = match.groups()
            glosses = body.split("/")
            common = "(P)" in glosses
            tags, first = split_tags(glosses[0])
            if tags is None or tags & SHUNNED_TAGS:
                continue
            entries.append((head, reading or head, first, common))
    return entries


def english_lines(edict):
    best = {}
    for head, reading, gloss, common in edict:
        # A katakana headword, or a word whose reading is written in katakana (珈琲 [コーヒー]).
        if not re.fullmatch(r"[\u30a1-\u30f6\u30fc]+", reading):
            continue
        head = reading
        if not re.fullmatch(r"[A-Za-z]+", gloss):
            continue
        word = gloss.upper()
        if word.encode("ascii") <= b"AARDVARK":
            continue  # would sort after the end line
        half = half_width(head)
        if half is None:
            continue
        rank = (not common, len(head), head)
        if word not in best or rank < best[word][0]:
            best[word] = (rank, half)
    lines = ["%s %s 0" % (word, best[word][1]) for word in best]
    lines.sort(key=lambda line: line.encode("cp932"), reverse=True)
    return lines[: MAX_ENGLISH_LINES - 1] + [ENGLISH_END_LINE]


RENDAKU = str.maketrans("かきくけこさしすせそたちつてとはひふへほ", "がぎぐげござじずぜぞだぢづでどばびぶべぼ")
HANDAKU = str.maketrans("はひふへほ", "ぱぴぷぺぽ")


def reading_variants(reading):
    variants = {reading}
    if reading:
        variants.add(reading[0].translate(RENDAKU) + reading[1:])
        variants.add(reading[0].translate(HANDAKU) + reading[1:])
        if len(reading) >= 2 and reading[-1] in "つくちき":
            variants.add(reading[:-1] + "っ")
    return variants


def align(head, reading, readings_of):
    """The reading of each character of head within reading, or None."""
    if not head:
        return [] if not reading else None
    first = head[0]
    if first in readings_of:
        candidates = readings_of[first]
    else:
        candidates = {to_hiragana(first)}
    for candidate in sorted(candidates, key=len, reverse=True):
        if candidate and reading.startswith(candidate):
            rest = align(head[1:], reading[len(candidate):], readings_of)
            if rest is not None:
                return [candidate] + rest
    return None


def read_kanjidic(path):
    """(kanji, on readings, kun readings, first meaning) per kanji, in file order."""
    kanji = []
    with open(path, "rb") as source:
        for raw in source:
            line = raw.decode("euc_jp", errors="replace").rstrip("\n")
            if line.startswith("#") or not line:
                continue
            character = line[0]
            meanings = re.findall(r"\{([^}]*)\}", line)
            fields = re.sub(r"\{[^}]*\}", "", line).split()[1:]
            fields = fields[: fields.index("T1")] if "T1" in fields else fields
            on = [f for f in fields if re.fullmatch(r"[\u30a1-\u30f6\u30fc]+", f)]
            kun = [f.strip("-") for f in fields if re.fullmatch(r"-?[\u3041-\u3096.]+-?", f)]
            kanji.append((character, on, kun, meanings[0] if meanings else ""))
    return kanji


# Names of the full-width symbols whose single-byte forms a user types: the key echo of "#"
# says the name of ＃. The space has its own name; 、 is the list's end line.
SYMBOL_NAMES = {
    "\u3000": "スペース", "！": "ビックリマーク", "＃": "シャープ", "＄": "ドル", "％": "パーセント",
    "＆": "アンド", "（": "カッコ", "）": "カッコトジ", "＊": "アスタリスク", "＋": "プラス", "，": "カンマ",
    "－": "マイナス", "．": "ピリオド", "／": "スラッシュ", "：": "コロン", "；": "セミコロン",
    "＜": "ショウナリ", "＝": "イコール", "＞": "ダイナリ", "？": "クエスチョン", "＠": "アットマーク",
    "［": "ダイカッコ", "＼": "バックスラッシュ", "］": "ダイカッコトジ", "＾": "キゴウノ~ヤマ",
    "＿": "アンダーバー", "｛": "チュウカッコ", "｜": "タテボウ", "｝": "チュウカッコトジ",
}


def kanji_lines(kanjidic, edict):
    readings_of = {}
    plain_readings_of = {}
    for character, on, kun, _ in kanjidic:
        plain_readings_of[character] = {to_hiragana(r) for r in on} | {r.split(".")[0] for r in kun}
        forms = set()
        for r in on:
            forms |= reading_variants(to_hiragana(r))
        for r in kun:
            forms |= reading_variants(r.split(".")[0])
        readings_of[character] = forms
    # Candidate words per kanji: common, written in kanji and kana only, read in kana.
    words = {}
    for head, reading, _, common in edict:
        if not common or head == reading or not re.fullmatch(r"[\u3041-\u3096\u30a1-\u30fc\u4e00-\u9fff々]+", head):
            continue
        if not re.fullmatch(r"[\u3041-\u3096\u30fc]+", reading):
            continue
        for character in set(head):
            if character in readings_of:
                words.setdefault(character, []).append((head, reading))
    lines = []
    for character, on, kun, meaning in kanjidic:
        if not cp932_ok(character) or len(character.encode("cp932")) != 2:
            continue
        # A compound tells the kanji apart; the kanji alone ("ハシノ~ハシ") would not. The
        # shortest compound wins, one where the kanji keeps its own reading (no voicing, no
        # small tsu) before one where it changes.
        best = None
        for head, reading in words.get(character, []):
            if len(head) < 2:
                continue
            parts = align(head, reading, readings_of)
            if parts is None:
                continue
            piece = parts[head.index(character)]
            rank = (piece not in plain_readings_of[character], len(head), len(reading), head)
            if best is None or rank < best[0]:
                best = (rank, to_katakana(reading) + "ノ~" + to_katakana(piece))
        detail = best[1] if best else None
        if detail is None:
            kun_reading = to_katakana(kun[0].split(".")[0]) if kun else ""
            on_reading = on[0] if on else ""
            if kun_reading and on_reading:
                detail = kun_reading + "ノ~" + on_reading
            else:
                detail = kun_reading or on_reading or character
        meaning = meaning if cp932_ok(meaning) else ""
        text = "%s %s %s" % (character, detail, meaning)
        if not cp932_ok(text):
            text = "%s %s" % (character, detail)
        lines.append(text.rstrip())
    lines += ["%s %s" % (symbol, name) for symbol, name in SYMBOL_NAMES.items()]
    return lines + [KANJI_END_LINE]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kanjidic", required=True)
    parser.add_argument("--edict", required=True)
    parser.add_argument("--scramble-header", required=True)
    parser.add_argument("--out", required=True, help="folder for Kanji.org and Eigo.org")
    args = parser.parse_args()

    factors = read_scramble_factors(args.scramble_header)
    edict = read_edict(args.edict)
    os.makedirs(args.out, exist_ok=True)
    write_list(os.path.join(args.out, "Eigo.org"), english_lines(edict), factors)
    write_list(os.path.join(args.out, "Kanji.org"), kanji_lines(read_kanjidic(args.kanjidic), edict), factors)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The word list generator on small hand-written dictionaries: which edict entry gives an
English word its reading, which word explains a kanji, and the lists' order and end lines.

Usage: make_wordlists_check.py TOOLS_FOLDER
"""
import os
import sys
import tempfile

sys.path.insert(0, sys.argv[1])
import make_wordlists  # noqa: E402

EDICT = """\
　？？？ /EDICT, EDICT_SUB(P), EDICT2 Japanese-English Electronic Dictionary Files/
コーヒーブラウン /(n) (brown) coffee/
珈琲 [コーヒー] /(ateji) (n,adj-no) (uk) coffee (eng: coffee, dut: koffie)/(P)/
トンキン /(n) (joc) (derog) (sl) Tokyo/
ブレッド /(n) bread/
パン /(n) bread/(P)/
ヴィオラ /(n) viola/
ヱビス /(n) Yebisu/
アップル /(n) apple/
エー /(n) A/
鉄橋 [てっきょう] /(n) railway bridge/(P)/
橋 [はし] /(n) bridge/(P)/
歩道橋 [ほどうきょう] /(n) pedestrian bridge/(P)/
割り箸 [わりばし] /(n) disposable chopsticks/(P)/
"""

KANJIDIC = """\
# KANJIDIC JIS X 0208 Kanji Dictionary
橋 3636 U6a4b B75 G3 S16 キョウ はし T1 ばせ {bridge}
箸 4822 U7bb8 B118 S15 チョ チャク はし {chopsticks} {counter for pairs (of chopsticks)}
鉄 4653 U9244 B167 G3 S13 テツ くろがね {iron}
歩 4A62 U6b69 B77 G2 S8 ホ ブ フ ある.く あゆ.む {walk} {counter for steps}
道 463B U9053 B162 G2 S12 ドウ トウ みち {road-way}
割 3384 U5272 B18 G6 S12 カツ わ.る わり わ.り {proportion}
亀 3535 U4e80 B213 S11 キ キュウ キン かめ {tortoise}
"""

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


with tempfile.TemporaryDirectory() as folder:
    edict_path = os.path.join(folder, "edict")
    kanjidic_path = os.path.join(folder, "kanjidic")
    open(edict_path, "wb").write(EDICT.encode("euc_jp"))
    open(kanjidic_path, "wb").write(KANJIDIC.encode("euc_jp"))
    edict = make_wordlists.read_edict(edict_path)

    english = make_wordlists.english_lines(edict)
    readings = {line.split(" ")[0]: line.split(" ")[1] for line in english}
    check(readings.get("COFFEE") == "ｺｰﾋｰ", "COFFEE reads %r, not ｺｰﾋｰ" % readings.get("COFFEE"))
    check(readings.get("BREAD") == "ﾊﾟﾝ", "the common entry wins: BREAD %r" % readings.get("BREAD"))
    check("TOKYO" not in readings, "a slang entry gives no reading")
    check(readings.get("VIOLA") == "ｳﾞｨｵﾗ", "ヴ in half-width: %r" % readings.get("VIOLA"))
    check("YEBISU" not in readings, "ヱ has no half-width form: the word is left out")
    check("A" not in readings, "a word sorting after AARDVARK is left out")
    check(english[-1] == "AARDVARK ｱｰﾄﾞﾊﾞｰｸ 0", "end line %r" % english[-1])
    keys = [line.encode("cp932") for line in english]
    check(keys == sorted(keys, reverse=True), "descending by CP932 bytes")

    kanji = {line.split(" ")[0]: line for line in make_wordlists.kanji_lines(
        make_wordlists.read_kanjidic(kanjidic_path), edict)}
    check(kanji.get("橋") == "橋 テッキョウノ~キョウ bridge",
          "the shortest compound where the kanji keeps its reading: %r" % kanji.get("橋"))
    check(kanji.get("箸") == "箸 ワリバシノ~バシ chopsticks", "a voiced reading when no other word: %r" % kanji.get("箸"))
    check(kanji.get("亀") == "亀 カメノ~キ tortoise", "kun and on without a word: %r" % kanji.get("亀"))
    check(kanji.get("、") == "、", "end line")
    check(list(kanji)[-1] == "、", "the end line last")

    # The lists as written: scrambled with the header's factors, one line end each.
    factors = (7, 13, 5)
    out = os.path.join(folder, "Eigo.org")
    make_wordlists.write_list(out, english, factors)
    lines = open(out, "rb").read().split(b"\n")
    check(lines[-1] == b"" and len(lines) == len(english) + 1, "one line end per line")
    back = [make_wordlists.scramble(line, index, factors).decode("cp932") for index, line in enumerate(lines[:-1])]
    check(back == english, "scrambling round trip")

for failure in failures:
    print("FAILED: " + failure)
print("%d checks failed" % len(failures))
sys.exit(1 if failures else 0)

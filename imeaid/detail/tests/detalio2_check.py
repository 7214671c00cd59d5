#!/usr/bin/python3
"""detalio2.so seen from outside, through ctypes, with the word lists the build made beside
it, judged against Debian's kanjidic and edict and kakasi's Hepburn romaji.

Usage: detalio2_check.py LIBRARY TOOLS_FOLDER SCRAMBLE_HEADER EDICT KANJIDIC
"""
import ctypes
import os
import re
import subprocess
import sys
import tempfile
import unicodedata

library_path, tools, header, edict_path, kanjidic_path = sys.argv[1:6]
sys.path.insert(0, tools)
import make_wordlists  # noqa: E402  (the scrambling and the half-width table)

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


library = ctypes.CDLL(library_path)
library.Load_detalio.argtypes = [ctypes.c_char_p]
library.eigo_nameraka.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
library.key_echo.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
library.detalio_c.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
WORD_CAPACITY, KEY_ECHO_CAPACITY, READING_CAPACITY = 256, 256, 20480


def call(function, capacity, text):
    out = ctypes.create_string_buffer(capacity)
    result = function(out, text.encode("cp932"))
    return result, out.value.decode("cp932")


folder = os.path.dirname(os.path.abspath(library_path)) + "/"
factors = make_wordlists.read_scramble_factors(header)


def descrambled(name):
    raw = open(folder + name, "rb").read().split(b"\n")
    return [make_wordlists.scramble(line, index, factors).decode("cp932") for index, line in enumerate(raw) if line]


kanji_lines = descrambled("Kanji.org")
hashi = next(line for line in kanji_lines if line.startswith("橋 "))
hashi_word = hashi[2:].split(" ")[0].replace("~", " ", 1)

# A detailed reading before any Load_detalio finds the lists beside the library itself.
_, reading = call(library.detalio_c, READING_CAPACITY, "橋")
check(reading == hashi_word, "detalio_c of 橋 before Load_detalio: %r, the list says %r" % (reading, hashi_word))
check(library.Load_detalio(folder.encode()) == 1, "Load_detalio after the automatic load")

# Loaded from its own folder; a second load has nothing new to do.
check(library.UnLoad_detalio() == 0, "UnLoad_detalio")
check(library.Load_detalio(folder.encode()) == 0, "Load_detalio of the library's folder")
check(library.Load_detalio(folder.encode()) == 1, "Load_detalio twice")
_, reading = call(library.detalio_c, READING_CAPACITY, "橋")
check(reading == hashi_word, "detalio_c of 橋: %r, the list says %r" % (reading, hashi_word))
print("detalio_c(橋) = %s" % reading)

# Every English entry, the first and the last included, is found with a reading edict gives
# its word.
edict_readings = {}
with open(edict_path, "rb") as source:
    for raw in source:
        line = raw.decode("euc_jp", errors="replace")
        match = re.match(r"^(\S+)(?: \[(\S+)\])? /(.*)/$", line.rstrip("\n"))
        if match:
            head, kana, body = match.groups()
            glosses = {g.strip().lower() for g in re.split(r"[/;,()]", body)}
            edict_readings.setdefault(kana or head, set()).update(glosses)
english = descrambled("Eigo.org")
missing = wrong = unsupported = 0
for line in english:
    word, kana, _ = line.split(" ")
    found, got = call(library.eigo_nameraka, WORD_CAPACITY, word)
    missing += found != 1
    wrong += found == 1 and got != kana
    full = unicodedata.normalize("NFKC", kana)
    unsupported += word.lower() not in edict_readings.get(full, set())
check(english[-1] == "AARDVARK ｱｰﾄﾞﾊﾞｰｸ 0", "end line of Eigo.org")
check(missing == 0 and wrong == 0, "English entries: %d not found, %d read wrongly" % (missing, wrong))
check(unsupported == 0, "English entries whose reading edict does not give the word: %d" % unsupported)
print("English entries found: %d of %d (first %s, last %s)" %
      (len(english) - missing, len(english), english[0].split(" ")[0], english[-1].split(" ")[0]))

# Every kanji of kanjidic that CP932 holds echoes its detail word.
details = {line[0]: line[2:].split(" ")[0].replace("~", " ", 1) for line in kanji_lines if len(line) > 2}
kanji_total = kanji_bad = 0
with open(kanjidic_path, "rb") as source:
    for raw in source:
        line = raw.decode("euc_jp", errors="replace")
        if line.startswith("#") or not line.strip():
            continue
        character = line[0]
        try:
            if len(character.encode("cp932")) != 2:
                continue
        except UnicodeEncodeError:
            continue
        kanji_total += 1
        _, echo = call(library.key_echo, KEY_ECHO_CAPACITY, character)
        if not echo or echo != details.get(character):
            kanji_bad += 1
check(kanji_bad == 0, "kanji without their detail word: %d of %d" % (kanji_bad, kanji_total))

# Typed symbols are named through their full-width forms.
for typed, name in (("#", "シャープ"), ("!", "ビックリマーク"), (" ", "スペース"), ("^", "キゴウノ ヤマ")):
    _, echo = call(library.key_echo, KEY_ECHO_CAPACITY, typed)
    check(echo == name, "key_echo of %r: %r" % (typed, echo))
print("kanji with detail words: %d of %d" % (kanji_total - kanji_bad, kanji_total))

# Romaji: 1,000 edict words in hiragana through kakasi's Hepburn romaji and back through the
# library (no English list loaded, so the romaji conversion answers).
library.UnLoad_detalio()
with tempfile.TemporaryDirectory() as empty:
    check(library.Load_detalio((empty + "/").encode()) == 1, "Load_detalio of an empty folder")
    words = []
    with open(edict_path, "rb") as source:
        for raw in source:
            head = raw.decode("euc_jp", errors="replace").split(" ")[0]
            if re.fullmatch(r"[\u3041-\u3093]{3,8}", head):
                words.append(head)
    words = words[:: max(1, len(words) // 1000)][:1000]
    romaji = subprocess.run(["kakasi", "-iutf8", "-outf8", "-Ha", "-rhepburn"], input="\n".join(words) + "\n",
                            capture_output=True, text=True, check=True).stdout.split("\n")
    label = "半角ローマ字 "
    covered = agreeing = 0
    for word, latin in zip(words, romaji):
        if not re.fullmatch(r"[a-z]{4,}", latin):
            continue
        _, reading = call(library.detalio_c, READING_CAPACITY, latin)
        if not reading.startswith(label) or reading[len(label):] == latin:
            continue  # a syllable the table does not cover: read as letters
        covered += 1
        agreeing += reading[len(label):] == make_wordlists.half_width(make_wordlists.to_katakana(word))
    print("romaji: %d of %d kakasi spellings covered by the table, %d of them (%.1f%%) give the word's kana back" %
          (covered, len(words), agreeing, 100.0 * agreeing / max(covered, 1)))
    check(covered >= 300 and agreeing >= 0.9 * covered, "romaji agreement")
library.UnLoad_detalio()

for failure in failures:
    print("FAILED: " + failure)
sys.exit(1 if failures else 0)

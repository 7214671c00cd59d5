"""Phoneme symbols of hiragana words as the mora coder reads them (as katakana), and the
devoiced labels tovask4-mkvoice label gives them. For the corpus selection and the voice
tests; the labeller itself checks every corpus word against the coder."""

VOWELS = {"あ": "7", "い": "8", "う": "9", "え": ":", "お": ";"}
_ROWS = {
    "か": "\\", "が": "P", "さ": "X", "ざ": "J", "た": "U", "だ": "N", "な": "D", "は": "W", "ば": "L", "ぱ": "]",
    "ま": "F", "ら": "@",
}
_KANA_ROWS = "あいうえお"
_TABLE = {
    "か": "かきくけこ", "が": "がぎぐげご", "さ": "さしすせそ", "ざ": "ざじずぜぞ", "た": "たちつてと",
    "だ": "だぢづでど", "な": "なにぬねの", "は": "はひふへほ", "ば": "ばびぶべぼ", "ぱ": "ぱぴぷぺぽ",
    "ま": "まみむめも", "ら": "らりるれろ",
}
MORAE = dict(VOWELS)
for row, kana in _TABLE.items():
    for k, vowel in zip(kana, "78 9:;".replace(" ", "")):
        MORAE[k] = _ROWS[row] + vowel
MORAE.update({"し": "Y8", "ち": "Z8", "つ": "[9", "じ": "K8", "ぢ": "K8", "づ": "J9",
              "や": "C7", "ゆ": "C9", "よ": "C;", "わ": "B7", "ん": ">", "っ": "?"})
_PALATAL = {"き": "T", "し": "Y", "ち": "Z", "に": "E", "ひ": "S", "み": "G", "り": "A", "ぎ": "Q", "じ": "K",
            "ぢ": "K", "び": "M", "ぴ": "V"}
for k, c in _PALATAL.items():
    for small, vowel in zip("ゃゅょ", "79;"):
        MORAE[k + small] = c + vowel
# The sounds of loanwords: a kana and a small vowel (or small y-kana) as the coder reads them.
LOANWORD_MORAE = {
    "ふぁ": "R7", "ふぃ": "R8", "ふぇ": "R:", "ふぉ": "R;", "てぃ": "U8", "とぅ": "U9", "でぃ": "N8", "どぅ": "N9",
    "でゅ": "O9", "うぃ": "B8", "うぇ": "B:", "うぉ": "B;", "ちぇ": "Z:", "しぇ": "Y:", "じぇ": "K:", "つぁ": "[7",
    "つぃ": "[8", "つぇ": "[:", "つぉ": "[;", "いぇ": "C:", "ふゅ": "S9", "てゅ": "Z9", "ゔ": "L9", "ゔぁ": "L7",
    "ゔぃ": "L8", "ゔぇ": "L:", "ゔぉ": "L;", "ゔゅ": "M9",
}
MORAE.update(LOANWORD_MORAE)
# Morae espeak-ng reads as another sound, so no recording of them can be labelled: ふゅ as
# p\ u, てゅ and ゔゅ as t _j u and v _j u (no palatal t or v in the coder), つぃ as t_s w i.
UNSPEAKABLE_MORAE = {"ふゅ", "てゅ", "ゔゅ", "つぃ"}

VOICELESS = set("RSTUVWXYZ[\\]")


def morae(word):
    """The morae of a hiragana word, or None when one is not in the table."""
    out, i = [], 0
    while i < len(word):
        if word[i:i + 2] in MORAE:
            out.append(word[i:i + 2])
            i += 2
        elif word[i] in MORAE:
            out.append(word[i])
            i += 1
        else:
            return None
    return out


def symbols(word):
    """The coder's symbols of a hiragana word (no silences), or None."""
    m = morae(word)
    return None if m is None else "".join(MORAE[k] for k in m)


def labelled(word):
    """The labels' symbols with the silences at both ends and the devoiced vowels."""
    s = symbols(word)
    if s is None:
        return None
    s = list("6" + s + "6")
    for j in range(1, len(s) - 1):
        if s[j] not in "89" or s[j - 1] not in VOICELESS or s[j - 2] in "<=":
            continue
        if s[j + 1] in VOICELESS or (s[j + 1] == "6" and s[j - 1] in "XY"):
            s[j] = "<" if s[j] == "8" else "="
    return "".join(s)


def pairs(text):
    return {text[i:i + 2] for i in range(len(text) - 1)}

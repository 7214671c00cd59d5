#!/usr/bin/python3
"""Judges the driver's pitch commands and contour against a model of their formulas written
here from their definitions (Python's integers), reading only the timed items quodrv-contour
prints for each clause.

usage: contour_model.py --tool QUODRV_CONTOUR
Runs the sentences below at several speeds, intonations and voices; prints each clause
where a command or a frame's index differs, and exits 1 when one does.
"""

import argparse
import subprocess
import sys

# Readings (UTF-8 here, CP932 to the tool): plain, accented, emphasised and weakened words,
# pauses of every kind, each clause end, a long clause with several phrases.
SENTENCES = [
    "コンニチワ/ イイ テ’ンキ デ’スネ。",
    "<ア’メガ/ フ’ッテ イマ’ス、ワタシワ//カ＊サオ モッテ イ”キマス。",
    "キョ’ーワ/ ナ’ンヨービ デスカ？",
    "ハ’シ/ ハシ’/ ハシ・ニホンゴノ/ オンセ’エ/ ゴ’ーセエ/ システムワ/ タノシ’イ/ デス：ワ’タシ。",
    "ア、",
    "@20// カ’キ@05/ ク’リ@00//ナシ．",
    "アイウ/カキク//。",
    "ガッコー",
]
SETTINGS = [(5, 2, 3, 0), (0, 0, 1, 0), (9, 3, 5, 1), (2, 1, 2, 1), (7, 2, 4, 0)]

# Accent rule timing by speed (every class and consonant class alike).
R1 = [-70, -61, -54, -48, -44, -40, -34, -29, -24, -20]
R2 = [123, 107, 94, 84, 77, 70, 60, 50, 41, 35]  # twice as long for a fall after mora 3+
# Fall offset inside a word by the consonant class at the fall point (none, voiced,
# voiceless); 0 for a fall at the phrase end.
G1 = [[-18, -15, -13, -12, -11, -10, -9, -7, -6, -5], [-53, -46, -40, -36, -33, -30, -26, -21, -18, -15],
      [-105, -92, -81, -72, -66, -60, -51, -43, -35, -30]]
G2 = [140, 122, 108, 97, 88, 80, 69, 57, 47, 40]
CLASS0 = [[108, 97, 88, 80, 69, 57], [2228, 3342, 1337, 2006, 557, 835],
          [2785, 4178, 1671, 2507, 696, 1044], [3342, 5014, 2005, 3008, 835, 1253]]
# Our classes 1..15: class 0 scaled (half up) by these fractions.
SCALE = [(1, 1), (9, 10), (4, 5), (6, 5), (6, 5), (11, 10), (6, 5), (6, 5), (11, 10),
         (6, 5), (6, 5), (11, 10), (9, 10), (4, 5), (11, 10), (11, 10)]

PHRASE_R = {0: [-210, -183, -162, -145, -131, -120, -103, -86, -71, -60],
            3: [-263, -228, -202, -181, -164, -150, -129, -107, -89, -75],
            4: [-350, -304, -269, -241, -219, -200, -172, -143, -119, -100]}
PHRASE_P = {0: [298, 259, 229, 205, 186, 170, 146, 122, 101, 85],
            3: [350, 304, 269, 241, 219, 200, 172, 143, 119, 100],
            4: [438, 380, 337, 302, 273, 250, 215, 179, 148, 125]}
HB = [263, 228, 202, 181, 164, 150, 129, 107, 89, 75]
L = [88, 76, 67, 69, 55, 50, 43, 36, 30, 25]
PHRASE_AMP = [[202, 2032, 2540, 3048], [202, 2097, 2621, 3145], [202, 1658, 2703, 3244],
              [202, 2294, 2867, 3440], [202, 2490, 3113, 3736]]
QUESTION = [123, 107, 94, 84, 77, 70, 60, 50, 41, 35]
QUESTION_AMP = [round(3932 * 108 / 2228), 3932, 4915, 5898]
MALE = [2425, 3845, 5265, 6684, 8104]
FEMALE = [7078, 8498, 9918, 11337, 12757]


def frame(ms):
    return (ms + 4) // 8


def is_mora(code):
    return code == 255 or 1 <= code <= 30


def is_accent(code):
    return 64 <= code <= 69


def is_pause(code):
    return code in (80, 81)


def is_end(code):
    return code in (89, 90, 91, 95)


def cclass(code):
    """The consonant class: 0 none, 1 codes 1..18, 2 codes 19..30."""
    return 1 if 1 <= code <= 18 else 2 if 19 <= code <= 30 else 0


def amplitude(h, i, kind):
    num, den = SCALE[h]
    return (2 * CLASS0[i][kind] * num + den) // (2 * den)


def commands(items, s, i):
    """items: (code, value, c, v, start). Returns accents, phrases, ends."""
    accents, phrases, ends = [], [], []
    prev_flat_long = False
    first_accent = True
    morae = []          # of the accent phrase
    phrase_morae = []   # since the last boundary
    boundary = 0
    for n, (code, value, c, v, start) in enumerate(items):
        if is_mora(code):
            morae.append(n)
            phrase_morae.append(n)
        elif is_accent(code):
            if not morae:
                continue
            k = len(morae)
            g = 0 if first_accent else 2 if n + 1 < len(items) and is_end(items[n + 1][0]) else 1
            first_accent = False
            p = value
            if p > k or (p == k and p > 1):
                p = 0
            if p == 0:
                h = (13 if k == 1 else 12 if k == 2 else 0) if g == 0 else g
            else:
                h = g + (3 if p == 1 else 6 if p == 2 else 9)
            m1 = items[morae[0]]
            t0 = m1[4]
            second = t0 + m1[2] + m1[3] + items[morae[1]][2] if k > 1 else t0 + m1[2]
            second_code = items[morae[1]][0] if k > 1 else m1[0]
            if p == 0:  # the fall offset is 0 at the phrase end
                onset, d = second, None
                last = items[morae[-1]]
                fall = last[4] + last[2] + last[3]
            elif p == 1:
                onset = t0 if prev_flat_long else t0 + m1[2]
                fall, d = second, cclass(second_code)
            else:
                onset = second
                acc, nxt = items[morae[p - 1]], items[morae[p]]
                fall, d = acc[4] + acc[2] + acc[3] + nxt[2], cclass(nxt[0])
            st = onset + R1[s]
            re = st + (2 * R2[s] if h in (9, 10, 11, 14, 15) else R2[s])
            he = max(fall + (0 if d is None else G1[d][s]), re)
            en = he + G2[s]
            accents.append((frame(st), frame(re), frame(he), frame(en), amplitude(h, i, code - 64)))
            prev_flat_long = p == 0 and k > 1
            morae = []
        elif is_pause(code) or is_end(code):
            morae = []
            if phrase_morae:
                b = {81: 1, 89: 2, 90: 3, 91: 4, 95: 4}.get(code, 0)
                rows = 0 if b <= 2 else b
                first = items[phrase_morae[0]]
                pend = start
                st = boundary + first[2] + first[3] + PHRASE_R[rows][s]
                re = st + PHRASE_P[rows][s]
                he = re + (HB[s] // 2 if len(phrase_morae) < 4 else HB[s])
                if pend - L[s] >= re:
                    he = min(he, pend - L[s])
                hf, ef = frame(he), frame(pend)
                en = frame(pend - HB[s])
                if hf >= en:
                    en = (ef + hf + 1) // 2
                elif en - hf <= 50:
                    en = ef
                phrases.append((frame(st), frame(re), hf, en, PHRASE_AMP[b][i]))
                last = items[phrase_morae[-1]]
                if code == 91:
                    src = items[phrase_morae[-2]] if len(phrase_morae) > 1 else last
                    ends.append((frame(src[4]), frame(src[4] + HB[s]), -819))
                elif code == 95:
                    st = last[4] + last[2] * 3 // 10
                    ends.append((frame(st), frame(st + QUESTION[s]), QUESTION_AMP[i]))
            phrase_morae = []
            boundary = start + c + v
    if phrases:  # the clause's last phrase
        amp = phrases[-1][4]
        phrases[-1] = phrases[-1][:4] + (amp - (amp + 2) // 5,)
    return accents, phrases, ends


def contour(frames, accents, phrases, ends, base):
    acc = [0] * frames
    phr = [0] * frames

    def put(buf, f, val):
        if 0 <= f < frames:
            buf[f] = max(buf[f], val)

    def trunc(a, b):  # C division, toward zero
        q = abs(a) // abs(b)
        return q if (a >= 0) == (b > 0) else -q

    for buf, cmds, exact in ((acc, accents, False), (phr, phrases, True)):
        for st, re, he, en, amp in cmds:
            for f in range(st, re):
                put(buf, f, trunc(amp, re - st) * (f - st))
            for f in range(re, he):
                put(buf, f, amp)
            if en <= he:
                continue
            if not exact:
                step = trunc(amp, en - he)
                for f in range(he, en):
                    put(buf, f, amp - step * (f - he))
            else:
                val = step = 0
                for f in range(he, en):
                    if (f - he) % 128 == 0:
                        val = trunc(amp * (en - f), en - he)
                        step = trunc(val, en - f)
                    put(buf, f, val)
                    val -= step
    for st, en, amp in ends:
        step = trunc(amp, en - st) if en > st else 0
        for f in range(max(st, 0), frames):
            phr[f] += step * (f - st) if f < en else amp
    return [((base + acc[f] + phr[f] + 64) >> 7) & 511 for f in range(frames)]


def parse(text):
    clauses = []
    for line in text.splitlines():
        kind, *fields = line.split()
        values = [int(x) for x in fields]
        if kind == "clause":
            clauses.append({"head": values, "items": [], "accent": [], "phrase": [], "end": []})
        elif kind == "item":
            clauses[-1]["items"].append(tuple(values))
        elif kind == "contour":
            clauses[-1]["contour"] = values
        else:
            clauses[-1][kind].append(tuple(values))
    return clauses


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--tool", required=True)
    args = parser.parse_args()
    lines = b"".join(f"{s} {i} {voice} {female}\t".encode() + text.encode("cp932") + b"\n"
                     for s, i, voice, female in SETTINGS for text in SENTENCES)
    run = subprocess.run([args.tool], input=lines, capture_output=True, check=True)
    clauses = parse(run.stdout.decode())
    bad = 0
    frames_checked = 0
    for clause in clauses:
        s, i, voice, female, frames = clause["head"]
        items = clause["items"]
        total = items[-1][2] + items[-1][3] + items[-1][4] if items else 0
        want_frames = min(total // 8 + 1, 7168)
        accents, phrases, ends = commands(items, s, i)
        base = (FEMALE if female else MALE)[voice - 1]
        want = contour(want_frames, accents, phrases, ends, base)
        got = {"accent": clause["accent"], "phrase": clause["phrase"], "end": clause["end"]}
        for name, mine in (("accent", accents), ("phrase", phrases), ("end", ends)):
            if got[name] != mine:
                bad += 1
                print(f"S{s} I{i}: {name} commands {got[name]}, expected {mine}; items {items}")
        if frames != want_frames or clause["contour"] != want:
            bad += 1
            diff = [f for f in range(min(len(want), len(clause["contour"]))) if want[f] != clause["contour"][f]]
            print(f"S{s} I{i}: {frames} frames (expected {want_frames}), first frames differing {diff[:10]}")
        frames_checked += len(want)
    print(f"{len(clauses)} clauses, {frames_checked} frames, {bad} differ")
    sys.exit(1 if bad or not clauses else 0)


if __name__ == "__main__":
    main()

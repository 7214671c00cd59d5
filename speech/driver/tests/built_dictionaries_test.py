#!/usr/bin/python3
"""The driver's built voice dictionaries judged from outside: vsd.py's reader against each
manifest; the stored samples against sox's resampling of the labelled speech (linear ones
exactly; mu-law codes decoded by sox; ADPCM parts decoded by sox's raw "ima" reader); every
phoneme code the prosody emits found in both sections; the stored pitch periods against
praat's pulses; the median F0 against praat's; the speaker phrase files read back by iconv;
the builder refusing a voice that lacks a phoneme code and a phrase file that is not
reading strings, writing nothing.

  built_dictionaries_test.py VOICEDATA"""
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import vsd  # noqa: E402

CODES = list(range(0, 39)) + [48, 49]
SUBSET = 5  # sources judged by sox and praat: every fifth of each voice
FILES = {"Low11.vsd": (11025, 2), "Std11.vsd": (11025, 1), "High11.vsd": (11025, 0), "High16.vsd": (16000, 0)}
PULSES_SCRIPT = """form Pulses
  sentence List
endform
files = Read Strings from raw text file: list$
n = Get number of strings
for f to n
  selectObject: files
  name$ = Get string: f
  sound = Read from file: name$
  pp = To PointProcess (periodic, cc): 60, 500
  count = Get number of points
  appendInfoLine: "file ", name$
  for i to count
    t = Get time from index: i
    appendInfoLine: "pulse ", t
  endfor
  removeObject: sound, pp
endfor
"""

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def run(args, data=None):
    return subprocess.run(args, input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True).stdout


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    at = 12
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if tag == b"data":
            return list(struct.unpack_from("<%dh" % (size // 2), data, at + 8))
        at += 8 + size + (size & 1)
    raise ValueError(path)


def lround(x):
    return int(x + 0.5) if x >= 0 else -int(-x + 0.5)


def refusals(voicedata, work):
    """Bad input to quodrv-mkdict: a voice of a few words lacks most phoneme codes, so the
    build fails naming one and writes no file; a phrase line that is not a reading string
    fails and writes nothing."""
    mkdict = os.environ.get("KELM_QUODRV_MKDICT")
    labels = os.path.join(voicedata, "..", "labels", "m")
    if not mkdict or not os.path.isdir(labels):
        print("SKIP (refusals): needs KELM_QUODRV_MKDICT and the build's labelled speech")
        return
    few = os.path.join(work, "few")
    os.makedirs(few)
    for name in sorted(os.listdir(labels))[:6]:
        shutil.copy(os.path.join(labels, name), few)
    out = os.path.join(work, "refused")
    result = subprocess.run([mkdict, "build", "--male", few, "--female", few, "--out", out],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check(result.returncode != 0 and b"no unit for phoneme code" in result.stderr,
          "a voice of a few words was not refused by its missing code: %r" % result.stderr)
    check(not os.path.exists(out) or not os.listdir(out), "a failed build wrote %s" % out)

    source = os.path.join(work, "bad.txt")
    with open(source, "w", encoding="utf-8") as f:
        f.write("\uff71\uff72\n\u3042\u3044\n")  # a good line, then hiragana
    target = os.path.join(work, "bad.dat")
    result = subprocess.run([mkdict, "phrases", source, target], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check(result.returncode != 0 and b"line 2" in result.stderr, "hiragana phrases accepted: %r" % result.stderr)
    check(not os.path.exists(target), "a refused phrase file was written")


def main(voicedata):
    if not shutil.which("sox") or not shutil.which("praat") or not shutil.which("iconv"):
        print("SKIP: needs sox, praat and iconv")
        return 0
    if not os.path.exists(os.path.join(voicedata, "High11.vsd")):
        print("SKIP: the dictionaries were not built (no espeak-ng?)")
        return 0
    work = tempfile.mkdtemp()
    resampled = {}

    def source_at(path, rate):
        key = (path, rate)
        if key not in resampled:
            out = os.path.join(work, "%d-%d.wav" % (len(resampled), rate))
            run(["sox", "-D", path, "-b", "16", "-e", "signed-integer", "-c", "1", out, "rate", "-v", str(rate)])
            resampled[key] = (out, read_wav(out))
        return resampled[key]

    readers = {}
    for name, (rate, coding) in FILES.items():
        path = os.path.join(voicedata, name)
        with open(path, "rb") as f:
            reader = vsd.Reader(f.read())
        with open(path + ".json") as f:
            manifest = json.load(f)
        readers[name] = (reader, manifest)
        check(reader.rate == rate and reader.coding == coding and manifest["rate"] == rate, name + ": header")
        for number in (1, 2):
            section = reader.sections[number]
            units = manifest["sections"][str(number)]["units"]
            check(len(section["entries"]) == len(units), "%s %d: entries" % (name, number))
            sources = sorted({u["source"] for u in units})
            judged = set(sources[::SUBSET])
            for unit in units:
                entry = section["entries"][unit["entry"]]
                for k, part in enumerate(unit["parts"]):
                    kind, position, a, b = entry[k]
                    where = "%s %d entry %d part %d" % (name, number, unit["entry"], k)
                    check(kind == part["kind"] and a == part["a"] and (b != 0) == (part["deltas"] > 0), where)
                    periods = reader.periods(number, a, b) if kind == 3 else [a]
                    count = sum(periods) + 2 * vsd.JOIN
                    check(part["to"] - part["from"] == count, where + ": stored range")
                    if part["marks"] and kind == 3:
                        marks = part["marks"]
                        check([marks[i + 1] - marks[i] for i in range(len(marks) - 1)] == periods, where + ": periods")
                    if coding != 0 or unit["source"] not in judged:
                        continue
                    _, samples = source_at(unit["source"], rate)
                    cut = [samples[i] if 0 <= i < len(samples) else 0 for i in range(part["from"], part["to"])]
                    cut = [max(-32768, min(32767, lround(s * part["scale"]))) for s in cut]
                    check(reader.samples(position - vsd.JOIN, count) == cut, where + ": samples differ from sox's")
        # Every code the prosody emits, in every context, in both sections.
        for number in (1, 2):
            s = reader.sections[number]
            missing = 0
            for p in CODES:
                two = s["level1"][p]
                for c in CODES:
                    three = s["level2"][two][c] if two != vsd.NO_ROW else vsd.NO_ROW
                    for n in CODES:
                        if three == vsd.NO_ROW or s["level3"][three][n] == vsd.NO_ROW:
                            missing += 1
            check(missing == 0, "%s %d: %d contexts without a unit" % (name, number, missing))
            info = manifest["sections"][str(number)]
            print("%s section %d (%s): %d units, %d of %d contexts backed off (%.1f%%)" % (
                name, number, info["voice"], len(info["units"]), info["backed_off"], info["contexts"],
                100.0 * info["backed_off"] / info["contexts"]))
        print("%s rejected words: %s" % (name, "; ".join(manifest["rejected"]) or "none"))

    # Coded twins: the mu-law and ADPCM parts decoded by sox equal vsd.py's decoding, which
    # stays near the linear twin's samples.
    linear, manifest = readers["High11.vsd"]
    mulaw, _ = readers["Std11.vsd"]
    adpcm, _ = readers["Low11.vsd"]
    pool = mulaw.data[vsd.HEADER:vsd.HEADER + mulaw.pool_bytes]
    sox_mulaw = struct.unpack("<%dh" % len(pool), run(["sox", "-t", "raw", "-e", "mu-law", "-b", "8", "-c", "1", "-r",
                                                       "11025", "-", "-t", "raw", "-e", "signed-integer", "-b", "16",
                                                       "-L", "-"], bytes(pool)))
    check(list(sox_mulaw) == mulaw.samples(0, mulaw.pool_samples), "mu-law pool: sox decodes it otherwise")
    judged_parts = 0
    noise, signal = 0.0, 0.0
    for number in (1, 2):
        for e, parts in enumerate(adpcm.sections[number]["entries"]):
            for k, (kind, position, a, b) in enumerate(parts):
                if not kind:
                    continue
                periods = adpcm.periods(number, a, b) if kind == 3 else [a]
                count = sum(periods) + 2 * vsd.JOIN
                first = position - vsd.JOIN
                ours = adpcm.samples(first, count)
                l_parts = linear.sections[number]["entries"][e][k]
                reference = linear.samples(l_parts[1] - vsd.JOIN, count)
                noise += sum((x - y) ** 2 for x, y in zip(ours, reference))
                signal += sum(y * y for y in reference)
                if e % 10 == 0:
                    nibbles = adpcm.data[vsd.HEADER + first // 2:vsd.HEADER + (first + count + 1) // 2]
                    decoded = run(["sox", "-t", "ima", "-r", "11025", "-c", "1", "-", "-t", "raw", "-e",
                                   "signed-integer", "-b", "16", "-L", "-"], bytes(nibbles))
                    by_sox = list(struct.unpack("<%dh" % (len(decoded) // 2), decoded))[:count]
                    check(by_sox == ours, "Low11 %d entry %d part %d: sox's ima decoding differs" % (number, e, k))
                    judged_parts += 1
    snr = 10 * __import__("math").log10(signal / max(noise, 1))
    print("ADPCM: %d parts decoded by sox alike; signal to noise against the linear twin %.1f dB" % (judged_parts, snr))
    check(snr > 12, "ADPCM signal to noise %.1f dB" % snr)

    # Pitch marks against praat's pulses, and the median F0 of each section.
    script = os.path.join(work, "pulses.praat")
    with open(script, "w") as f:
        f.write(PULSES_SCRIPT)
    for name in ("High11.vsd", "High16.vsd"):
        reader, manifest = readers[name]
        rate = manifest["rate"]
        for number in (1, 2):
            units = manifest["sections"][str(number)]["units"]
            sources = sorted({u["source"] for u in units})[::SUBSET]
            listing = os.path.join(work, "list-%s-%d.txt" % (name, number))
            with open(listing, "w") as f:
                f.write("\n".join(source_at(s, rate)[0] for s in sources) + "\n")
            pulses, current = {}, None
            for line in run(["praat", "--run", script, listing]).decode().splitlines():
                if line.startswith("file "):
                    current = line[5:]
                    pulses[current] = []
                elif line.startswith("pulse "):
                    pulses[current].append(float(line[6:]) * rate)
            by_source = {s: pulses[source_at(s, rate)[0]] for s in sources}
            good = total = 0
            praat_f0 = []
            for s in sources:
                p = by_source[s]
                praat_f0 += [rate / (p[i + 1] - p[i]) for i in range(len(p) - 1) if 0 < p[i + 1] - p[i] < rate / 60]
            for unit in units:
                if unit["source"] not in by_source or unit["note"]:
                    continue
                p = by_source[unit["source"]]
                for part in unit["parts"]:
                    marks = part["marks"]
                    if part["kind"] != 3 or len(marks) < 3:
                        continue
                    for i in range(len(marks) - 1):
                        period = marks[i + 1] - marks[i]
                        near = [x for x in p if marks[i] - period / 2 <= x < marks[i + 1] + period / 2]
                        spacing = [near[j + 1] - near[j] for j in range(len(near) - 1)]
                        total += 1
                        if spacing and min(abs(period - d) for d in spacing) <= period / 10:
                            good += 1
            share = 100.0 * good / max(total, 1)
            ours = manifest["sections"][str(number)]["median_f0"]
            theirs = statistics.median(praat_f0)
            print("%s section %d: %d of %d stored periods within a tenth of praat's (%.1f%%); median F0 ours %.1f Hz, "
                  "praat %.1f Hz" % (name, number, good, total, share, ours, theirs))
            check(total > 100 and share >= 97, "%s %d: %.1f%% of periods agree with praat" % (name, number, share))
            check(abs(ours - theirs) <= 0.1 * theirs, "%s %d: median F0 %.1f against praat's %.1f" % (
                name, number, ours, theirs))

    # Speaker phrase files: CP932 with CR LF lines, read back by iconv to their sources.
    for number in ("01", "02", "03"):
        dat = os.path.join(voicedata, "spdata%s.dat" % number)
        with open(dat, "rb") as f:
            raw = f.read()
        text = run(["iconv", "-f", "CP932", "-t", "UTF-8", dat]).decode()
        with open(os.path.join(HERE, "..", "voice", "spdata%s.txt" % number), encoding="utf-8") as f:
            source = f.read()
        check(raw.count(b"\r\n") == raw.count(b"\n") and text.replace("\r\n", "\n") == source,
              "spdata%s.dat: iconv reads it otherwise" % number)
        for line in source.splitlines():
            check(all("\uff61" <= c <= "\uff9f" or c in " '*/,.?!^%@#;:()=0123456789FMSVTEIRW" for c in line),
                  "spdata%s: %s is not a half-width katakana reading string" % (number, line))
    refusals(voicedata, work)
    shutil.rmtree(work)
    for failure in failures[:40]:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))

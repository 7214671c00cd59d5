#!/usr/bin/python3
"""The driver's kana reading against an independent count: the conversion (libquolib32.so
through ctypes) reads sentences of its corpus into reading strings; quodrv-morae counts the
morae the driver's prosody items hold in each, tools/mora_agreement.py's to_morae counts
the morae of the same string. Prints the agreement and every sentence where they differ;
fails below the floor.

Agreement = 1 - (summed |driver morae - counted morae| / summed counted morae).
"""

import argparse
import ctypes
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "textanalysis", "tools"))
from mora_agreement import to_morae  # noqa: E402

SKIPPED_SECTIONS = {"tags"}  # inline tags: control words, not readings


def corpus_sentences(path, count):
    sentences = []
    section = ""
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("## "):
                section = line[3:].strip()
                continue
            if not line.strip() or line.startswith("#") or section in SKIPPED_SECTIONS:
                continue
            sentences.append(line)
            if len(sentences) == count:
                break
    return sentences


def convert(library, sentence):
    """The reading strings VMConvert gives for a sentence, one a call."""
    text = sentence.encode("cp932")
    readings = []
    out = ctypes.create_string_buffer(241)
    while text:
        taken = library.VMConvert(text, out)
        if taken <= 0:
            break
        if out.value:
            readings.append(out.value)
        text = text[taken:]
    return readings


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--lib", required=True)
    parser.add_argument("--dict", required=True)
    parser.add_argument("--morae", required=True, help="quodrv-morae")
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--count", type=int, default=200)
    parser.add_argument("--floor", type=float, default=99.0)
    args = parser.parse_args()
    if os.environ.get("KELM_AGREEMENT_MISSING"):
        print("skipped: " + os.environ["KELM_AGREEMENT_MISSING"])
        return 0

    library = ctypes.CDLL(args.lib)
    library.VMDictSet.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    library.VMConvert.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    sentences = corpus_sentences(args.corpus, args.count)
    pairs = []  # (sentence, reading bytes)
    with tempfile.TemporaryDirectory() as runtime, tempfile.TemporaryDirectory() as user:
        os.environ["XDG_RUNTIME_DIR"] = runtime
        if library.VMDictSet(args.dict.encode(), user.encode()) != 1:
            print("the dictionaries in %s do not open" % args.dict)
            return 1
        for sentence in sentences:
            for reading in convert(library, sentence):
                pairs.append((sentence, reading))
        library.VMDictClose()

    run = subprocess.run([args.morae], input=b"".join(r + b"\n" for _, r in pairs), capture_output=True, check=True)
    counted = run.stdout.decode("ascii").split("\n")
    if len(counted) < len(pairs):
        print("quodrv-morae gave %d lines for %d readings" % (len(counted), len(pairs)))
        return 1

    total = 0
    off = 0
    differ = 0
    for (sentence, reading), line in zip(pairs, counted):
        ours, spelled = line.split("\t", 1)
        theirs = to_morae(reading.decode("cp932"))
        total += len(theirs)
        off += abs(int(ours) - len(theirs))
        if int(ours) != len(theirs):
            differ += 1
            print("differs: %s | %s | driver %s: %s | counted %d: %s"
                  % (sentence, reading.decode("cp932"), ours, spelled.strip(), len(theirs), " ".join(theirs)))
    agreement = 100.0 * (1 - off / total) if total else 0.0
    print("%d sentences, %d reading strings, %d morae counted; %d strings differ; agreement %.2f %% (floor %.1f %%)"
          % (len(sentences), len(pairs), total, differ, agreement, args.floor))
    return 0 if total and agreement >= args.floor else 1


if __name__ == "__main__":
    sys.exit(main())

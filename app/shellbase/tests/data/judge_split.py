#!/usr/bin/python3
# Judges SplitString: each case (separator byte, then the CP932 text) is decoded with
# Python's cp932 codec, split at runs of the separator character, and each field encoded
# back; the fields the program found must be exactly these. A field cut inside a
# double-byte character would neither decode nor match.
import sys

folder = sys.argv[1]
cases = open(folder + "/cases.bin", "rb").read().split(b"\n")[:-1]
results = open(folder + "/results.bin", "rb").read().split(b"\n")[:-1]
if len(cases) != len(results):
    sys.exit("case and result counts differ")
bad = 0
for number, (case, result) in enumerate(zip(cases, results)):
    separator = chr(case[0])
    text = case[1:].decode("cp932")
    expected = [field for field in text.split(separator) if field]
    got = [field.decode("cp932") for field in result.split(b"\t")[:-1]]
    if got != expected:
        bad += 1
        print(f"case {number}: {text!r} split at {separator!r}: got {got!r}, expected {expected!r}")
sys.exit(1 if bad else 0)

#!/usr/bin/python3
"""libquolib32.so as an outside program sees it: Debian's python3 loads it with ctypes, reads
its version, opens the generated dictionaries and converts a sentence, whose morae must equal
MeCab's (over the Open JTalk dictionary) after the harness's folding of spellings."""

import argparse
import ctypes
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from mecab_jdic import run_mecab  # noqa: E402
from mora_agreement import to_morae  # noqa: E402

SENTENCE = "東京の天気は晴れです。"


def parse_arguments(description, *extra):
    """--lib, --dict, --mecab-dir, --mecab and the `extra` required options."""
    parser = argparse.ArgumentParser(description=description)
    for name in ("--lib", "--dict", "--mecab-dir") + extra:
        parser.add_argument(name, required=True)
    parser.add_argument("--mecab", default="mecab")
    return parser.parse_args()


def mecab_reading(sentence, mecab_dir, mecab):
    """MeCab's pronunciation of the sentence, over the Open JTalk dictionary."""
    return "".join(fields[8] for _, fields in run_mecab([sentence], mecab_dir, mecab)[0] if len(fields) > 8)


def main():
    args = parse_arguments(__doc__.split("\n\n")[0])
    if os.environ.get("KELM_AGREEMENT_MISSING"):
        print("skipped: " + os.environ["KELM_AGREEMENT_MISSING"])
        return 0

    library = ctypes.CDLL(args.lib)
    library.VMQUOLIBVersion.restype = ctypes.c_int
    library.VMDictSet.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    library.VMConvert.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    version = library.VMQUOLIBVersion()
    if version != 576:
        print("version %d, not 576" % version)
        return 1
    with tempfile.TemporaryDirectory() as runtime, tempfile.TemporaryDirectory() as user:
        os.environ["XDG_RUNTIME_DIR"] = runtime
        opened = library.VMDictSet(args.dict.encode(), user.encode())
        if opened != 1:
            print("VMDictSet gave %d" % opened)
            return 1
        text = SENTENCE.encode("cp932")
        out = ctypes.create_string_buffer(241)
        taken = library.VMConvert(text, out)
        library.VMDictClose()
    reading = out.value.decode("cp932")
    print("VMConvert: %d of %d bytes, %s" % (taken, len(text), reading))
    if taken != len(text):
        return 1
    expected = mecab_reading(SENTENCE, args.mecab_dir, args.mecab)
    print("MeCab: %s" % expected)
    if to_morae(reading) != to_morae(expected):
        print("the morae differ: %s / %s" % (to_morae(reading), to_morae(expected)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Speak from an outside program: Debian's python3 loads libquolib32.so with ctypes (which
finds libquodrv32.so beside it), points the front at a folder holding the generated basic
dictionary and the driver's voice data, and speaks a sentence through the test wave device
(KELM_AUDIO=test), heard into a WAV file. soxi -D must give 1 to 5 s; the reading strings
the front hands the driver (VMfConvert's chunks) must hold MeCab's morae, and the speech
must last a plausible time per mora. A port 0 is refused by the driver."""

import ctypes
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from mora_agreement import to_morae  # noqa: E402
from quolib_ctypes_test import SENTENCE, mecab_reading, parse_arguments  # noqa: E402


def chunks(library, text):
    """The reading strings Speak gives VMOut: VMfConvert's chunks of the text."""
    out = ctypes.create_string_buffer(256)
    readings = []
    while text:
        taken = library.VMfConvert(text, out)
        if taken <= 0:
            break
        text = text[taken:]
        if out.value:
            readings.append(out.value.decode("cp932"))
    return readings


def main():
    args = parse_arguments(__doc__.split("\n\n")[0], "--voices")
    if os.environ.get("KELM_AGREEMENT_MISSING"):
        print("skipped: " + os.environ["KELM_AGREEMENT_MISSING"])
        return 0

    with tempfile.TemporaryDirectory() as work:
        folder = os.path.join(work, "engine")
        os.mkdir(folder)
        for name in ("VC1.DIC", "KIGOU.DIC"):
            os.symlink(os.path.join(args.dict, name), os.path.join(folder, name))
        for name in os.listdir(args.voices):
            os.symlink(os.path.join(args.voices, name), os.path.join(folder, name))
        heard = os.path.join(work, "heard")
        os.mkdir(heard)
        # Read when the library and the driver first need them.
        os.environ["XDG_RUNTIME_DIR"] = work
        os.environ["XDG_CONFIG_HOME"] = work
        os.environ["KELM_AUDIO"] = "test"
        os.environ["KELM_TEST_AUDIO_OUT"] = os.path.join(heard, "device%d.wav")

        # Without the driver beside it the library asks with a message box, which waits for
        # an answer no test gives: say what is missing instead of hanging.
        driver = os.path.join(os.path.dirname(args.lib), "libquodrv32.so")
        if not os.path.exists(driver):
            print("the synthesis driver is not built: " + driver)
            return 1
        library = ctypes.CDLL(args.lib)
        library.OnseiDictPath.argtypes = [ctypes.c_char_p]
        library.Speak.argtypes = [ctypes.c_char_p]
        library.OnseiSpeak.argtypes = [ctypes.c_int, ctypes.c_char_p]
        library.VMfConvert.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        library.VMDictSet.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
        library.OnseiDictPath(folder.encode())
        text = SENTENCE.encode("cp932")
        spoken = library.Speak(text)
        if spoken != 1:
            print("Speak gave %d" % spoken)
            return 1
        refused = library.OnseiSpeak(0, "ｱ".encode("cp932"))
        if refused != 0:
            print("OnseiSpeak on port 0 gave %d" % refused)
            return 1
        if library.VMDictSet(folder.encode(), folder.encode()) < 1:
            print("the dictionaries did not open again")
            return 1
        readings = chunks(library, text)
        library.VMDictClose()

        devices = sorted((f for f in os.listdir(heard) if f.startswith("device")), key=lambda f: int(f[6:-4]))
        if not devices:
            print("the test device heard nothing")
            return 1
        wav = os.path.join(heard, devices[-1])  # format queries at the open come first
        seconds = float(subprocess.run(["soxi", "-D", wav], capture_output=True, text=True, check=True).stdout)

    expected = mecab_reading(SENTENCE, args.mecab_dir, args.mecab)
    morae = to_morae("".join(readings))
    print("heard %.2f s; readings %s; MeCab %s" % (seconds, readings, expected))
    failed = False
    if not 1.0 <= seconds <= 5.0:
        print("soxi -D gave %.2f s, not 1 to 5 s" % seconds)
        failed = True
    if morae != to_morae(expected):
        print("the morae differ: %s / %s" % (morae, to_morae(expected)))
        failed = True
    per_mora = seconds / max(1, len(to_morae(expected)))
    if not 0.06 <= per_mora <= 0.35:
        print("%.3f s a mora is no speech rate" % per_mora)
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

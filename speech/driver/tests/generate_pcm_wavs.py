#!/usr/bin/python3
"""libquodrv32.so as another program uses it to render speech by itself: Debian's python3
loads it through ctypes, sets the voice data folder and the dictionary, opens a port with no
window, and renders each line of a CP932 file of reading strings through VMGeneratePcm,
4,096 bytes a call, into NNN.wav (16-bit mono at the driver's rate, Python's wave module).
Before the port is opened it writes "ｺﾝﾆﾁﾜ｡" to file.wav through WaveFileMakeOpen,
WaveFileMake and WaveFileMakeClose; at the end it speaks the same through the port on the
test wave device (KELM_AUDIO=test), heard into spoken.wav, and checks that the speak, with
no window, returned done: VMWait 1, then VMBusyCheck 0.

usage: generate_pcm_wavs.py LIBRARY VOICE_FOLDER DICT_INFO READINGS OUT_FOLDER"""
import ctypes
import os
import sys
import tempfile
import wave


def main(library, voices, info, readings, out):
    # Read when the driver first needs a wave device.
    os.environ["KELM_AUDIO"] = "test"
    os.environ["KELM_TEST_AUDIO_OUT"] = os.path.join(out, "device%d.wav")
    driver = ctypes.CDLL(library)
    if driver.SetWaveDataFilePath(os.path.join(voices, "").encode()) != 1:
        print("SetWaveDataFilePath refused the folder")
        return 1
    driver.SetDictInfoA(int(info))
    # A WAV file straight from the driver, before any port is open.
    made = [driver.WaveFileMakeOpen(os.path.join(out, "file.wav").encode()),
            driver.WaveFileMake("ｺﾝﾆﾁﾜ｡".encode("cp932"), -1), driver.WaveFileMakeClose()]
    if made != [0, 0, 0]:
        print(f"WaveFileMakeOpen, WaveFileMake, WaveFileMakeClose gave {made}")
        return 1
    port = driver.VMOpen(None, 0)
    if port == 0:
        print("VMOpen failed")
        return 1
    rate = driver.GetSamplesPerSec()
    buffer = ctypes.create_string_buffer(4096)
    length = ctypes.c_int(0)
    with open(readings, "rb") as f:
        lines = [line.rstrip(b"\r\n") for line in f if line.strip()]
    for number, text in enumerate(lines):
        pcm = bytearray()
        continuation = 0
        for _ in range(100000):
            result = driver.VMGeneratePcm(text, continuation, buffer, len(buffer), ctypes.byref(length), 16)
            if result < 0:
                print(f"line {number + 1}: VMGeneratePcm gave {result}")
                return 1
            pcm += buffer.raw[:length.value]
            continuation = 1
            if result == 0:
                break
        with wave.open(os.path.join(out, "%03d.wav" % number), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(bytes(pcm))
    spoken = [driver.VMOut(port, "ｺﾝﾆﾁﾜ｡".encode("cp932")), driver.VMWait(port), driver.VMBusyCheck(port)]
    if spoken != [1, 1, 0]:
        print(f"VMOut, VMWait, VMBusyCheck gave {spoken}")
        return 1
    driver.VMCloseA(port)
    # The device's last output is the speech (format queries at the open come first).
    heard = sorted((f for f in os.listdir(out) if f.startswith("device")), key=lambda f: int(f[6:-4]))
    if not heard:
        print("the test device heard nothing")
        return 1
    os.replace(os.path.join(out, heard[-1]), os.path.join(out, "spoken.wav"))
    print(f"{len(lines)} files at {rate} Hz")
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 6:
        print(__doc__)
        sys.exit(2)
    with tempfile.TemporaryDirectory() as runtime:
        os.environ["XDG_RUNTIME_DIR"] = runtime
        sys.exit(main(*sys.argv[1:]))

#!/usr/bin/python3
"""libquodrv32.so as another program loads it: Debian's python3 through ctypes reads the
fixed answers and the settings at load, applies a voice record and reads it back, and nm
lists the exports (with the resource table of the driver's own dialog) and no other symbol."""
import ctypes
import os
import subprocess
import sys
import tempfile

EXPORTS = """SetWaveDataStereo GetWaveDataStereo GetSamplesPerSec VMGetSampleSize VMSetSampleSize
VMOEM VMName VMVersion SetWaveDataFilePath GetWaveDataFilePath VMOpen VMCloseA
VMOut VMOut1 VMOut2 VMOut3 VMOut4 VMStop VMBusyCheck VMWait WaveDataOut SetVMPort SetVMPProc GetVMPort
VMGetSupport VMGetFunction VMSetFunction VMSetCommand SetVMOnsei VM_pcmgGetParam VM_pcmgSetParam
VMGetSpkDataOpen VMGetSpkData VMGetSpkDataClose SetWaveDataMemMode GetWaveDataMemMode
SetHayaokuriMode GetHayaokuriMode SetWaveDataEchoMode GetWaveDataEchoMode
SetDownSamplingMode GetDownSamplingMode SetDictInfoA GetDictInfoA VMGeneratePcm VMGeneratePcmReset
WaveFileMakeSampSize WaveFileMakeOpen WaveFileMake WaveFileMakeClose GetPlayTime WaveOutCallBack
VLSingDataMake VLSongParamInitialize VLSongInitOct VLGenerateSong VLGetSongParam VLSongParamInitializeEX
VLSongWaveFileMakeParam VLSongWaveFileMakeParam1 VLSongWaveFileMake VLSongWaveFileMix SongToPcm_Mix
VM_DirectSoundOn VM_DS3DSetPosition VM_SetDSGlobalFocus KvrResourceTable""".split()

failures = []


def check(what, got, expected):
    if got != expected:
        failures.append(f"{what}: {got!r}, expected {expected!r}")


def main(library, runtime):
    os.environ["XDG_RUNTIME_DIR"] = runtime
    os.environ["KELM_AUDIO"] = "null"  # no wave device: the driver still opens ports
    driver = ctypes.CDLL(library)
    driver.VMName.restype = ctypes.c_char_p
    driver.GetWaveDataFilePath.restype = ctypes.c_char_p
    check("VMOEM", driver.VMOEM(), 2)
    check("VMVersion", driver.VMVersion(), 512)
    check("VMName lines", len(driver.VMName().split(b"\r\n")), 2)
    check("settings at load", [driver.VMGetFunction(t) for t in range(9)], [0, 2, 0, 5, 7, 2, 0, 0, 0])

    port = driver.VMOpen(None, 0)
    check("first port", port, 1)
    # plain female voice 3, speed 8, high tone 1, volume 4, echo 1, Q 0
    record = (ctypes.c_int32 * 16)(3, 1, 8, 1, 4, 1, 0, *([77] * 8), 1)
    check("VMSetCommand", driver.VMSetCommand(port, record), 1)
    check("settings read back", [driver.VMGetFunction(t) for t in range(9)], [1, 3, 1, 8, 4, 2, 1, 0, 0])
    check("record untouched", list(record), [3, 1, 8, 1, 4, 1, 0] + [77] * 8 + [1])
    check("VMSetFunction out of range", driver.VMSetFunction(port, 3, 10), 1)
    check("speed kept", driver.VMGetFunction(3), 8)
    # No voice data: the string's tokens are read, nothing is said.
    check("VMOut without a voice", driver.VMOut(port, "=S3=ｱﾒ".encode("cp932")), 0)
    check("speed from a token", driver.VMGetFunction(3), 3)
    check("SetWaveDataFilePath", driver.SetWaveDataFilePath(b"voices"), 1)
    check("GetWaveDataFilePath", driver.GetWaveDataFilePath(), b"voices\\")
    check("VMCloseA", driver.VMCloseA(port), 1)
    # The settings dialog refuses a null record before making anything.
    check("SetVMOnsei without a record", driver.SetVMOnsei(None, None), 1)

    listing = subprocess.run(["nm", "-D", "--defined-only", library], check=True, capture_output=True,
                             text=True).stdout
    names = [line.split()[-1] for line in listing.splitlines() if line.strip()]
    check("exported names", sorted(names), sorted(EXPORTS))
    for name in names:
        if name.startswith("_Z"):
            failures.append(f"a C++ symbol is exported: {name}")

    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    with tempfile.TemporaryDirectory() as folder:
        status = main(sys.argv[1], folder)
    sys.exit(status)

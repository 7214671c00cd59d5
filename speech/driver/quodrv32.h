/* The functions of the speech synthesis driver libquodrv32.so for other programs. Plain C,
 * CP932 (Shift-JIS) strings, 32-bit int results; nothing is thrown across this boundary.
 *
 * Linux has one calling convention and an ELF name cannot hold "@", so the Windows names'
 * decorations are dropped: each function notes the Windows form it stands for. */
#ifndef KELM_SPEECH_QUODRV32_H
#define KELM_SPEECH_QUODRV32_H

#ifdef __cplusplus
extern "C" {
#endif

/* Sample format. */

/* SetWaveDataStereo (stdcall): stores the stereo setting (0 mono, 1 left only, 2 right
 * only, 3 both) and returns what was stored: 0 for any other value, and always 0 while
 * the wave device offers no stereo. GetWaveDataStereo (stdcall) returns it. */
int SetWaveDataStereo(int stereo);
int GetWaveDataStereo(void);

/* GetSamplesPerSec (_GetSamplesPerSec@0): the output sampling rate, that of the voice
 * dictionary loaded last (11,025 before any). */
int GetSamplesPerSec(void);

/* VMGetSampleSize (stdcall): the device sample size in effect, 8 or 16 bits.
 * VMSetSampleSize (stdcall): asks for 0 (the device's best), 8 or 16 bits at the next first
 * open of a port; other values are ignored. */
int VMGetSampleSize(void);
void VMSetSampleSize(int bits);

#ifdef __cplusplus
}
#endif

#endif

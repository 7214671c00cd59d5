// The Windows multimedia wave devices (waveOut, waveIn) our audio code is written against:
// device handles, buffer headers that are prepared, queued and handed back one by one
// through a callback. The sound goes to the backend chosen for the process (ALSA, the test
// device or none; see platform/audio/WaveBackend.h).
//
// Design notes:
// (1) Each open device has one device thread. It alone talks to the backend, moves bytes
//     between the headers and the backend, and issues every callback of that device,
//     strictly in queue order and never while the layer holds its own lock.
// (2) A header belongs to the layer from waveOutWrite/waveInAddBuffer until WHDR_DONE is set;
//     the caller may read or free it once its callback ran, or once a reset returned.
// (3) waveOutReset and waveInReset are synchronous: on return every header is DONE and its
//     callback was issued. Called from the device's own callback they return with every
//     header DONE, and the callbacks follow as soon as the current one returns.
// (4) Every function may be called from any thread, including from a callback of the same
//     or another device; none of them waits for a callback to finish except open (for the
//     open callback) and reset, pause, restart, start, stop and close called from outside
//     that device's thread.
#pragma once

#include <cstdint>

#include "platform/WinTypes.h"

#define MMSYSERR_NOERROR 0u
#define MMSYSERR_ERROR 1u
#define MMSYSERR_BADDEVICEID 2u
#define MMSYSERR_ALLOCATED 4u
#define MMSYSERR_INVALHANDLE 5u
#define MMSYSERR_NODRIVER 6u
#define MMSYSERR_NOMEM 7u
#define MMSYSERR_INVALFLAG 10u
#define MMSYSERR_INVALPARAM 11u
#define WAVERR_BADFORMAT 32u
#define WAVERR_STILLPLAYING 33u
#define WAVERR_UNPREPARED 34u

struct HWAVEOUT__;
struct HWAVEIN__;
typedef HWAVEOUT__* HWAVEOUT;
typedef HWAVEIN__* HWAVEIN;
typedef HWAVEOUT* LPHWAVEOUT;
typedef HWAVEIN* LPHWAVEIN;

#define WAVE_MAPPER (static_cast<UINT>(-1))

#define WAVE_FORMAT_PCM 1
/// PCM format of a device: 8-bit unsigned or 16-bit signed little-endian, interleaved.
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
typedef WAVEFORMATEX* LPWAVEFORMATEX;
typedef const WAVEFORMATEX* LPCWAVEFORMATEX;

#define WHDR_DONE 0x00000001u
#define WHDR_PREPARED 0x00000002u
#define WHDR_BEGINLOOP 0x00000004u
#define WHDR_ENDLOOP 0x00000008u
#define WHDR_INQUEUE 0x00000010u

/// One buffer of a device. The caller owns the header and its data; dwUser, lpNext and
/// reserved are the caller's own (the layer never touches them). Loops are not played:
/// a buffer is played once whatever dwLoops says.
struct WAVEHDR {
    LPSTR lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    DWORD dwLoops;
    WAVEHDR* lpNext;
    DWORD_PTR reserved;
};
typedef WAVEHDR* LPWAVEHDR;

#define TIME_MS 0x0001u
#define TIME_SAMPLES 0x0002u
#define TIME_BYTES 0x0004u
#define TIME_TICKS 0x0020u
struct MMTIME {
    UINT wType;
    union {
        DWORD ms;
        DWORD sample;
        DWORD cb;
        DWORD ticks;
    } u;
};
typedef MMTIME* LPMMTIME;

// Callback messages; the MM_ values are the same numbers as window messages.
#define MM_WOM_OPEN 0x3BBu
#define MM_WOM_CLOSE 0x3BCu
#define MM_WOM_DONE 0x3BDu
#define MM_WIM_OPEN 0x3BEu
#define MM_WIM_CLOSE 0x3BFu
#define MM_WIM_DATA 0x3C0u
#define WOM_OPEN MM_WOM_OPEN
#define WOM_CLOSE MM_WOM_CLOSE
#define WOM_DONE MM_WOM_DONE
#define WIM_OPEN MM_WIM_OPEN
#define WIM_CLOSE MM_WIM_CLOSE
#define WIM_DATA MM_WIM_DATA

// Open flags. Function and window callbacks (or none) are offered.
#define CALLBACK_TYPEMASK 0x00070000u
#define CALLBACK_NULL 0x00000000u
#define CALLBACK_WINDOW 0x00010000u
#define CALLBACK_THREAD 0x00020000u
#define CALLBACK_FUNCTION 0x00030000u
#define CALLBACK_EVENT 0x00050000u
#define WAVE_FORMAT_QUERY 0x0001u
#define WAVE_ALLOWSYNC 0x0002u
#define WAVE_MAPPED 0x0004u

/// Device callback: runs on the device's own thread (design note 1). dwParam1 is the
/// finished WAVEHDR* for WOM_DONE and WIM_DATA, 0 otherwise; dwParam2 is 0. With
/// CALLBACK_WINDOW the same messages are posted to the window instead, wParam the device
/// handle and lParam the header (0 for open and close), in the same order.
typedef void(CALLBACK* LPWAVEOUTPROC)(HWAVEOUT device, UINT message, DWORD_PTR instance,
                                      DWORD_PTR param1, DWORD_PTR param2);
typedef void(CALLBACK* LPWAVEINPROC)(HWAVEIN device, UINT message, DWORD_PTR instance,
                                     DWORD_PTR param1, DWORD_PTR param2);

/// Output devices of the current backend: 1 when its device answers, 0 without one.
UINT waveOutGetNumDevs() noexcept;
/// Opens device 0 or WAVE_MAPPER for 8- or 16-bit PCM. BADDEVICEID for another id,
/// BADFORMAT for a format the device does not take, NODRIVER without a device, ALLOCATED
/// when it is busy, INVALFLAG for a callback kind other than CALLBACK_FUNCTION/WINDOW/NULL
/// (and for CALLBACK_WINDOW while no window layer is loaded), INVALPARAM for a null
/// function or window.
/// WAVE_FORMAT_QUERY only tests the format (device may be null). WOM_OPEN has been issued
/// when the call returns.
MMRESULT waveOutOpen(LPHWAVEOUT device, UINT deviceId, LPCWAVEFORMATEX format,
                     DWORD_PTR callback, DWORD_PTR instance, DWORD flags) noexcept;
/// Marks a header prepared (again is harmless). INVALPARAM for a null header or data,
/// or a size below sizeof(WAVEHDR).
MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize) noexcept;
/// WAVERR_STILLPLAYING while the header is queued; an unprepared header is left as it is.
MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize) noexcept;
/// Queues a prepared header behind the others. UNPREPARED when it was not prepared,
/// STILLPLAYING when it is queued already, NODRIVER after the device was lost. Nothing is
/// heard while the device is paused, also before the first write.
MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT headerSize) noexcept;
/// Stops the sound where it is; queued headers wait. Pausing again is harmless.
MMRESULT waveOutPause(HWAVEOUT device) noexcept;
/// Resumes after waveOutPause; harmless when not paused.
MMRESULT waveOutRestart(HWAVEOUT device) noexcept;
/// Stops the sound, returns every queued header DONE with its callback (design note 3) and
/// sets the position to 0; a paused device stays paused.
MMRESULT waveOutReset(HWAVEOUT device) noexcept;
/// WAVERR_STILLPLAYING while headers are queued; else issues WOM_CLOSE and frees the
/// handle (later calls with it give INVALHANDLE).
MMRESULT waveOutClose(HWAVEOUT device) noexcept;
/// The played position since open or the last reset, in TIME_BYTES, TIME_SAMPLES or
/// TIME_MS; any other kind is answered in TIME_BYTES (wType says so).
MMRESULT waveOutGetPosition(HWAVEOUT device, LPMMTIME time, UINT timeSize) noexcept;

/// Input devices of the current backend: 1 when its device answers, 0 without one.
UINT waveInGetNumDevs() noexcept;
/// As waveOutOpen, for capture. Capture begins with waveInStart; WIM_OPEN has been issued
/// when the call returns.
MMRESULT waveInOpen(LPHWAVEIN device, UINT deviceId, LPCWAVEFORMATEX format,
                    DWORD_PTR callback, DWORD_PTR instance, DWORD flags) noexcept;
MMRESULT waveInPrepareHeader(HWAVEIN device, LPWAVEHDR header, UINT headerSize) noexcept;
/// WAVERR_STILLPLAYING while the header is queued.
MMRESULT waveInUnprepareHeader(HWAVEIN device, LPWAVEHDR header, UINT headerSize) noexcept;
/// Queues an empty prepared header (dwBytesRecorded := 0). Codes as waveOutWrite. A header
/// is handed back with WIM_DATA when full; while no header is queued, captured frames are
/// dropped and counted (kelm::platform::WaveInDroppedFrames).
MMRESULT waveInAddBuffer(HWAVEIN device, LPWAVEHDR header, UINT headerSize) noexcept;
/// Starts capturing; harmless when started.
MMRESULT waveInStart(HWAVEIN device) noexcept;
/// Stops capturing; a header partly filled is handed back with its bytes, empty ones stay
/// queued for the next start.
MMRESULT waveInStop(HWAVEIN device) noexcept;
/// Stops capturing and hands back every header (design note 3): the one being filled with
/// its bytes recorded, the others with 0.
MMRESULT waveInReset(HWAVEIN device) noexcept;
/// WAVERR_STILLPLAYING while headers are queued; else stops, issues WIM_CLOSE, frees the
/// handle.
MMRESULT waveInClose(HWAVEIN device) noexcept;

namespace kelm::platform {
/// Posts a device message to a window for CALLBACK_WINDOW (PostMessageA). The window layer
/// installs it when it loads; null takes it away. Called on the device thread.
using WaveWindowPoster = BOOL (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void SetWaveWindowPoster(WaveWindowPoster poster) noexcept;

/// Frames captured while no header was queued, since the device was opened; 0 for an
/// invalid handle.
uint64_t WaveInDroppedFrames(HWAVEIN device) noexcept;
}  // namespace kelm::platform

// The format record of a sound stream that every audio class of the library and the main
// program hand to each other, always copied whole.
#pragma once

#include "platform/WinTypes.h"

/// Coding kinds of KELMSOUNDINFO::dwCodingKind. Stored in project files: keep the values.
inline constexpr DWORD KELM_CODING_PCM = 0;       // PCM WAV
inline constexpr DWORD KELM_CODING_ADPCM = 1;     // WAV of our four-bit IMA ADPCM variant
inline constexpr DWORD KELM_CODING_MP3 = 2;
inline constexpr DWORD KELM_CODING_TVQ = 3;       // the book's ".tvq" files: no encoder here writes them
inline constexpr DWORD KELM_CODING_CDDA = 5;      // CD audio track
inline constexpr DWORD KELM_CODING_MPEG = 7;      // other MPEG audio (layer 1 or 2)
inline constexpr DWORD KELM_CODING_NOFILE = 8;    // recorded, but written to no file

/// Format of a sound stream: nine 32-bit fields (36 bytes), copied whole, never referenced.
struct KELMSOUNDINFO {
    DWORD dwSamplesPerSec;   // 44,100, 22,050, 16,000 ... Hz
    DWORD dwChannels;        // 1 mono, 2 stereo
    DWORD dwBytesPerSample;  // per channel: 2 for 16-bit, 1 for 8-bit
    DWORD dwBlockLength;     // bytes of one device buffer or processing block
    DWORD dwAvgBytesPerSec;  // samples per second x block align
    DWORD dwBlockAlign;      // channels x bytes per sample
    DWORD dwReserved;        // carried along, not interpreted by the audio engine
    DWORD dwCodingKind;      // KELM_CODING_*
    DWORD dwBitRate;         // bits per second of the coded stream, all channels
};

static_assert(sizeof(KELMSOUNDINFO) == 36, "nine 32-bit fields");

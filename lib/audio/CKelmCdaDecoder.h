// The decoder of CD audio track files (".cda" paths): raw 44,100 Hz stereo 16-bit PCM.
#pragma once

#include "lib/audio/CKelmAudioDecoder.h"

/// Treats the bytes its file stream delivers as raw CD digital audio, without a header.
/// SetFileStream is where a stream that reads the track from a drive is attached. Thread
/// rules are the base's.
class CKelmCdaDecoder : public CKelmAudioDecoder {
public:
    static constexpr DWORD kBytesPerSecond = 176400;

    CKelmCdaDecoder();
    ~CKelmCdaDecoder() override;

    /// Positions at startMs (whole 4-byte frames) and returns the bytes of [startMs, endMs]
    /// (endMs 0: to the end of the data window), not limited by the data; -1 when the file
    /// cannot be opened or the start cannot be reached.
    DWORD InitAudioDecodeCore(const char* name, DWORD startMs, DWORD endMs, KELMSOUNDINFO* info) override;
    DWORD GetNextPcmCore(BYTE* buffer, DWORD bytes) override;
    /// The data window's size in ms (truncated); 0 when the file cannot be opened.
    DWORD GetPlayTimeCore(const char* name, DWORD dataStart, DWORD dataEnd) override;
    void EndDecodeCore() override;
};

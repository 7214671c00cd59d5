// The decoder of CD audio track files (".cda" paths): raw 44,100 Hz stereo 16-bit PCM.
#pragma once

#include "lib/audio/CKelmAudioDecoder.h"

/// Treats the bytes its file stream delivers as raw CD digital audio, without a header.
/// Its own stream reads a track of a disc (a path "SOURCE/TrackNN.cda" whose SOURCE is a
/// drive or a disc image) by sectors, and any other path (a stand-in track) as a file;
/// SetFileStream puts another source under it. Thread rules are the base's.
class CKelmCdaDecoder : public CKelmAudioDecoder {
public:
    static constexpr DWORD kBytesPerSecond = 176400;

    CKelmCdaDecoder();
    ~CKelmCdaDecoder() override;

    // The decoder's own stream: disc tracks through the platform's CD track calls, other
    // paths through the base's file calls. CloseHandle closes either kind.
    HANDLE OnOpenInputFile(const char* name) override;
    BOOL OnReadInputFile(HANDLE file, void* buffer, DWORD bytes, DWORD* read) override;
    DWORD OnSetInputFilePointer(HANDLE file, DWORD position) override;
    DWORD OnGetFileSize(HANDLE file, DWORD* high) override;

    /// Positions at startMs (whole 4-byte frames) and returns the bytes of [startMs, endMs]
    /// (endMs 0: to the end of the data window), not limited by the data; -1 when the file
    /// cannot be opened or the start cannot be reached.
    DWORD InitAudioDecodeCore(const char* name, DWORD startMs, DWORD endMs, KELMSOUNDINFO* info) override;
    DWORD GetNextPcmCore(BYTE* buffer, DWORD bytes) override;
    /// The data window's size in ms (truncated); 0 when the file cannot be opened.
    DWORD GetPlayTimeCore(const char* name, DWORD dataStart, DWORD dataEnd) override;
    void EndDecodeCore() override;
};

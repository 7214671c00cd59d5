// Writes RIFF WAVE PCM files block by block.
#pragma once

#include "lib/audio/CKelmAudioEncoder.h"

/// A WAV encoder: writes a 44-byte PCM header with provisional sizes (RIFF 36, data
/// 838,860,800) so that an unfinished recording still opens, appends the PCM it is given,
/// and on finishing writes the header again with the real sizes. Readers limit a data size
/// to the file, so a file left unfinished reads to its last whole block.
class CKelmWavEncoder : public CKelmAudioEncoder {
public:
    /// Data size in the header of a file not finished yet.
    static constexpr DWORD kUnfinishedDataBytes = 838860800;

    CKelmWavEncoder();
    /// Closes a file still open without finishing it (its header keeps the provisional sizes).
    ~CKelmWavEncoder() override;

    /// Opens `path` and writes the provisional header: 0, or -1 while encoding, when the
    /// file cannot be opened or the header write fails (the file is then closed).
    int InitAudioEncode(const char* path, const KELMSOUNDINFO* format) override;
    /// Appends a block (0), or finishes for null data: the header is written again with the
    /// data size and the file closed (0). -1 when not encoding, or when a write fails: the
    /// file is closed and the encoding ends; a block that failed is cut off and the header
    /// finished with the blocks before it.
    int Encode(const BYTE* data, DWORD bytes) override;

private:
    KELMSOUNDINFO m_format{};
    DWORD m_dwDataBytes = 0;
};

// The decoder of RIFF WAVE files: linear PCM and our IMA ADPCM variant.
#pragma once

#include <vector>

#include "lib/audio/CKelmAudioDecoder.h"

/// Decodes WAV files holding 8- or 16-bit PCM (tag 1, 0x1FFF, or WAVE_FORMAT_EXTENSIBLE
/// with the PCM sub-format) at any rate and channel count, or the IMA ADPCM variant (tag
/// 0xDA03, one or two channels) to 16-bit PCM. Other formats are refused (-1, duration 0),
/// so that a caller can try the next decoder. Thread rules are the base's.
class CKelmWavDecoder : public CKelmAudioDecoder {
public:
    CKelmWavDecoder();
    ~CKelmWavDecoder() override;

    /// Positions at startMs (raised to a whole sample frame) and returns the PCM bytes of
    /// [startMs, endMs] that the file holds from there (endMs 0: to the end); -1 when the
    /// file cannot be opened, its header is refused or the start cannot be reached.
    DWORD InitAudioDecodeCore(const char* name, DWORD startMs, DWORD endMs, KELMSOUNDINFO* info) override;
    /// Up to `bytes` of PCM in whole sample frames; 0 at the end of the data or after a
    /// read error (GetLastReadError then gives -1).
    DWORD GetNextPcmCore(BYTE* buffer, DWORD bytes) override;
    /// The duration in ms (whole ms, truncated); 0 when the file is refused.
    DWORD GetPlayTimeCore(const char* name, DWORD dataStart, DWORD dataEnd) override;
    void EndDecodeCore() override;

private:
    /// Parses the header once per open file.
    [[nodiscard]] bool SearchHeader();
    [[nodiscard]] bool DecodeSeek(DWORD startMs);
    DWORD DecodePcm(BYTE* buffer, DWORD bytes);
    DWORD DecodeAdpcm(BYTE* buffer, DWORD bytes);

    KELMSOUNDINFO m_format{};
    bool m_bAdpcm = false;
    DWORD m_dwDataOffset = 0;    // file offset of the data chunk's first byte
    DWORD m_dwDataBytes = 0;     // bytes of the data chunk the file holds
    DWORD m_dwDecodedBytes = 0;  // PCM bytes the whole data decodes to
    DWORD m_dwDataRead = 0;      // bytes of the data chunk consumed
    DWORD m_dwStartOffset = 0;   // decoded bytes before the start of the current decode
    // ADPCM: the decoded block being handed out, and decoded bytes to drop after a seek.
    std::vector<BYTE> m_blockBytes;
    std::vector<short> m_blockSamples;
    size_t m_nBlockOffset = 0;
    size_t m_nBlockLength = 0;
    DWORD m_dwDropBytes = 0;
};

// What the MP3 benchmarks share: our encoder fed with mono speech the way the recorder
// feeds it (the recorder's format record, blocks of 100 ms).
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "lib/audio/CKelmMp3UchEnc.h"

namespace kelm::bench {

/// Encodes mono 16-bit `speech` at `rate` into an MP3 file at `path` through CKelmMp3UchEnc
/// (high quality); false when any step fails.
inline bool EncodeMonoMp3(const std::string& path, const std::vector<short>& speech, DWORD rate, DWORD bitRate)
{
    KELMSOUNDINFO format{};
    format.dwSamplesPerSec = rate;
    format.dwChannels = 1;
    format.dwBytesPerSample = 2;
    format.dwBlockAlign = 2;
    format.dwAvgBytesPerSec = rate * 2;
    format.dwCodingKind = KELM_CODING_MP3;
    format.dwBitRate = bitRate;
    const size_t blockBytes = rate / 10 * 2;
    const BYTE* pcm = reinterpret_cast<const BYTE*>(speech.data());
    const size_t bytes = speech.size() * 2;
    CKelmMp3UchEnc encoder;
    encoder.SetQuality(0);
    if (encoder.InitAudioEncode(path.c_str(), &format) != 0) return false;
    for (size_t at = 0; at < bytes; at += blockBytes)
        if (encoder.Encode(pcm + at, DWORD(std::min(blockBytes, bytes - at))) != 0) return false;
    return encoder.Encode(nullptr, 0) == 0;
}

}  // namespace kelm::bench

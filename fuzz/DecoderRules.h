// The rules every audio decoder keeps over any bytes: the length, a whole decode and a
// decode from the middle; a decode hands out whole sample frames and never more than its
// start promised.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "lib/audio/CKelmAudioDecoder.h"

namespace kelm::fuzz {

inline void CheckDecoder(CKelmAudioDecoder& decoder, const std::string& path)
{
    const DWORD lengthMs = decoder.GetPlayTime(path.c_str(), 0, 0);
    std::vector<BYTE> buffer(4096);
    for (const DWORD startMs : {DWORD{0}, lengthMs / 2}) {
        KELMSOUNDINFO info{};
        const DWORD promised = decoder.InitAudioDecode(path.c_str(), startMs, 0, &info);
        if (promised == CKelmAudioDecoder::kDecodeFailed) continue;
        Rule(info.dwBlockAlign > 0 && info.dwAvgBytesPerSec > 0, "a started decode has a frame size and a rate");
        uint64_t total = 0;
        for (int reads = 0; reads < 100000; ++reads) {
            const DWORD got = decoder.GetNextPcm(buffer.data(), static_cast<DWORD>(buffer.size()));
            if (got == 0) break;
            Rule(got % info.dwBlockAlign == 0, "whole sample frames", std::to_string(got));
            total += got;
        }
        Rule(total <= promised, "no more than promised", std::to_string(total) + " > " + std::to_string(promised));
        decoder.EndDecode();
    }
    decoder.CloseAudioFile();
}

}  // namespace kelm::fuzz

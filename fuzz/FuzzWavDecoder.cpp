// The WAV decoder (PCM and the ADPCM variant) over any bytes, under the decoders' rules.
#include <cstdint>

#include "fuzz/DecoderRules.h"
#include "lib/audio/CKelmWavDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CKelmWavDecoder decoder;
    kelm::fuzz::CheckDecoder(decoder, kelm::fuzz::WriteInput("audio.wav", data, size));
    return 0;
}

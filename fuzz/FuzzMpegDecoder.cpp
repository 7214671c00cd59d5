// The MPEG audio decoder over any bytes, under the decoders' rules.
#include <cstdint>

#include "fuzz/DecoderRules.h"
#include "lib/audio/CKelmMp3MulDec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CKelmMp3MulDec decoder;
    kelm::fuzz::CheckDecoder(decoder, kelm::fuzz::WriteInput("audio.mp3", data, size));
    return 0;
}

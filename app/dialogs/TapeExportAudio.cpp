/*
 * Makes the file names, the audio and the list lines of tape sides. Silence and book audio both
 * reach the encoder as 16-bit PCM in the output's rate and channels, so calls of EncodeSilence and
 * EncodeSpan can follow one another on the same encoder. Neither opens or closes that encoder,
 * which is left to the caller, whereas EncodeSpan opens and closes the reader itself.
 */
#include "app/dialogs/TapeExportAudio.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "app/dialogs/CAudioSourceReader.h"
#include "lib/audio/CKelmAudioEncoder.h"

namespace kelm::dialogs {

namespace {

constexpr DWORD kBytesPerSample = 2;
constexpr size_t kBlockBytes = 16384;

/// The PCM the encoder takes for `output`: its rate and channels, 16-bit.
KELMSOUNDINFO PcmOf(const KELMSOUNDINFO& output)
{
    KELMSOUNDINFO pcm{};
    pcm.dwSamplesPerSec = output.dwSamplesPerSec;
    pcm.dwChannels = output.dwChannels;
    pcm.dwBytesPerSample = kBytesPerSample;
    // For 44100 Hz stereo this is 2 x 2 = 4 bytes a frame, and 176400 bytes a second below.
    pcm.dwBlockAlign = output.dwChannels * kBytesPerSample;
    pcm.dwAvgBytesPerSec = output.dwSamplesPerSec * pcm.dwBlockAlign;
    pcm.dwCodingKind = KELM_CODING_PCM;
    return pcm;
}

}  // namespace

std::string TapeSideFileName(bool sideA, int tape, std::string_view prefix, DWORD codingKind)
{
    // The prefix is printed by its length, since a string_view need not end in a null. A name
    // longer than 63 characters is cut.
    char name[64];
    std::snprintf(name, sizeof name, "%c%03d%.*s.%s", sideA ? 'A' : 'B', tape, static_cast<int>(prefix.size()),
                  prefix.data(), codingKind == KELM_CODING_MP3 ? "MP3" : "WAV");
    return name;
}

int EncodeSilence(CKelmAudioEncoder& encoder, const KELMSOUNDINFO& output, DWORD ms)
{
    static constexpr std::array<BYTE, kBlockBytes> kZeros{};
    const ULONGLONG frameBytes = ULONGLONG{output.dwChannels} * kBytesPerSample;
    // Without channels the division below would be by zero.
    if (frameBytes == 0) return -1;
    // Adding 500 rounds to the nearest frame: 33 ms at 22050 Hz is 727650, then 728150, which
    // gives 728 frames. The product is taken in 64 bits, as it can outgrow a DWORD.
    const ULONGLONG frames = (ULONGLONG{output.dwSamplesPerSec} * ms + 500) / 1000;
    // The most whole frames that fit a block, so that no call splits a frame: with six channels,
    // 16384 / 12 is 1365 frames, or 16380 bytes.
    const ULONGLONG blockBytes = kBlockBytes / frameBytes * frameBytes;
    for (ULONGLONG left = frames * frameBytes; left > 0;) {
        const auto bytes = static_cast<DWORD>(std::min(left, blockBytes));
        if (encoder.Encode(kZeros.data(), bytes) != 0) return -1;
        left -= bytes;
    }
    return 0;
}

int EncodeSpan(CAudioSourceReader& reader, CKelmAudioEncoder& encoder, LPCSTR path, const KELMSOUNDINFO& output,
               DWORD startMs, DWORD endMs)
{
    KELMSOUNDINFO source{};
    KELMSOUNDINFO target = PcmOf(output);
    if (reader.OpenConvert(path, &source, &target, startMs, endMs) < 0) {
        reader.Close();
        return -1;
    }
    int result = 0;
    for (;;) {
        BYTE* block = nullptr;
        const DWORD bytes = reader.DecodeBlock(&block);
        if (bytes == 0) break;
        if (encoder.Encode(block, bytes) != 0) {
            result = -1;
            break;
        }
    }
    reader.Close();
    return result;
}

std::string TapeCsvLine(std::string_view fileName, int firstSection, int firstPhrase, int lastSection, int lastPhrase,
                        ULONGLONG lengthMs)
{
    // Part seconds are dropped: 65999 ms is 65 seconds and prints as 0:01:05. The hours are not
    // wrapped at 24.
    const unsigned long long seconds = lengthMs / 1000;
    // Room for the longest numbers: four of 11 characters, 13 digits of hours and the separators
    // come to 69. The file name is joined outside this buffer, so its length does not matter.
    char tail[96];
    std::snprintf(tail, sizeof tail, ",%d_%d,%d_%d,%llu:%02llu:%02llu\n", firstSection, firstPhrase, lastSection,
                  lastPhrase, seconds / 3600, seconds / 60 % 60, seconds % 60);
    return std::string(fileName) + tail;
}

}  // namespace kelm::dialogs

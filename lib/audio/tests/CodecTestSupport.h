// Helpers for the tests of the audio files, encoders and decoders: RIFF files built chunk
// by chunk, test signals, what ffprobe and mpg123 make of a file, and failing streams.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/audio/CKelmAudioDecoder.h"
#include "lib/audio/IKelmAudioFileStream.h"
#include "lib/audio/KelmSoundInfo.h"
#include "platform/testing/TestSupport.h"

namespace kelm::codectest {

/// Builds a RIFF WAVE file chunk by chunk, in the order given; Build() fills the RIFF size
/// (or riffSize when given) and adds the pad byte after each odd-sized chunk.
class RiffBuilder {
public:
    RiffBuilder& Chunk(const std::string& id, const std::string& body);
    /// A chunk whose declared size differs from its body (a size left unfinished).
    RiffBuilder& ChunkDeclaring(const std::string& id, uint32_t declaredSize, const std::string& body);
    /// A 16-byte "fmt " chunk, plus `extra` bytes when given (with its size).
    RiffBuilder& Format(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t blockAlign = 0,
                        const std::string& extra = "");
    std::string Build() const;

private:
    std::string m_chunks;
};

std::string Le16(uint16_t value);
std::string Le32(uint32_t value);

/// A format record as the recorder fills it.
KELMSOUNDINFO SoundInfo(uint32_t rate, uint32_t channels, uint32_t bytesPerSample, uint32_t bitRate = 64000);

/// Interleaved test signal: a tone per channel (440 Hz, 660 Hz ...), amplitude 8,000, with
/// a little noise from a fixed seed so that coders have something to do.
std::vector<short> TestSignal(uint32_t rate, uint32_t channels, uint32_t frames);

struct ProbeInfo {
    bool ok = false;
    std::string codec;
    int sampleRate = 0;
    int channels = 0;
    double durationSeconds = 0;
    long bitRate = 0;    // of the stream; 0 when ffprobe gives none
    std::string output;  // what ffprobe printed, for failure messages
};

/// ffprobe's view of the first audio stream (duration from the stream, else the format).
ProbeInfo Ffprobe(const std::string& path);

/// mpg123's decode of every frame of an MPEG audio file (no gapless trimming) as raw
/// 16-bit samples, the judge of our MPEG decoder; empty (with a failure) when it fails.
std::string Mpg123Decode(const kelm::testing::TempDir& dir, const std::string& path);

/// A mono 22,050 Hz 16-bit WAV holding `pcm` behind a LIST chunk of odd size (made by
/// ffmpeg with a title, then given its last entry's odd size, so that the pad byte follows
/// the chunk as the RIFF rules lay it out).
std::string OddListWav(const kelm::testing::TempDir& dir, const std::string& pcm);

/// Everything a decoder hands out for a range, asked for in pieces of `piece` bytes, each
/// checked to be whole sample frames; "(failed)" when the start fails.
std::string DecodeRange(CKelmAudioDecoder& decoder, const std::string& path, DWORD startMs, DWORD endMs,
                        DWORD piece = 4000, DWORD* rangeBytes = nullptr, KELMSOUNDINFO* info = nullptr);

/// A decoder's file stream over the file layer that can fail its n-th read or report a size
/// of 0, as a stream in front of a drive may.
class TestStream : public IKelmAudioFileStream {
public:
    int failRead = 0;  // the n-th read fails (1-based); 0: none
    bool reportZeroSize = false;
    int reads = 0;

    HANDLE OnOpenInputFile(const char* name) override;
    BOOL OnReadInputFile(HANDLE file, void* buffer, DWORD bytes, DWORD* read) override;
    DWORD OnSetInputFilePointer(HANDLE file, DWORD position) override;
    DWORD OnGetFileSize(HANDLE file, DWORD* high) override;
    void OnCloseInputFile(HANDLE file) override;
    void OnStartBuffering() override {}
};

/// Block size of our IMA ADPCM variant.
inline constexpr size_t kImaBlock = 1152;

/// The same IMA ADPCM audio (TestSignal) in two files: standard, for sox, and our variant.
struct ImaFixture {
    std::string standard;  // WAVE_FORMAT_IMA_ADPCM (0x11), for sox
    std::string variant;   // tag 0xDA03, high nibble first, for our decoder
};
/// Encodes with ffmpeg (its block size must be a power of two, so 2,048) and keeps the first
/// 1,152 bytes of each block: a block's prefix is a valid block. The last block is cut to
/// `lastBlockBytes` when given.
ImaFixture MakeImaFixture(const kelm::testing::TempDir& dir, uint32_t rate, uint32_t channels, uint32_t frames,
                          size_t blocks, size_t lastBlockBytes);

}  // namespace kelm::codectest

// MPEG audio decoding of 60 s of speech (the speed benchmark's espeak-ng speech; needs
// espeak-ng and sox on PATH), encoded by our encoder at 64 kbps mono: our decoder (file
// reads in 1,152-byte pieces through the decoder base, the lock, frame by frame) against
// the bare libmpg123 calls our decoder makes (the feed interface: the file read in the same
// pieces, each frame decoded in place and copied out in pieces of 100 ms), so the figure
// shows what the wrapper costs. The file lies in a folder of this run's own, so runs at once
// never share it.
#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/Mp3BenchSupport.h"
#include "bench/SpeechSignal.h"
#include "lib/audio/CKelmMp3MulDec.h"
#include "platform/testing/TestSupport.h"

namespace {

constexpr int kRate = kelm::bench::kSpeechRate;
constexpr DWORD kPieceBytes = 8820;  // 100 ms, as the playback source asks for it

constexpr size_t kFeedBytes = 1152;  // the pieces our decoder reads the file in

// The file both decoders read: written once per run into a folder of its own, removed with
// it at the run's end.
struct TempMp3File {
    std::unique_ptr<kelm::testing::TempDir> dir = std::make_unique<kelm::testing::TempDir>();
    std::string path;
};

const std::string& Mp3File()
{
    static const TempMp3File made = [] {
        TempMp3File file;
        const std::string path = file.dir->File("decode.mp3");
        const std::vector<short> speech = kelm::bench::MakeBenchSpeech();
        if (!speech.empty() && kelm::bench::EncodeMonoMp3(path, speech, kRate, 64000)) file.path = path;
        return file;
    }();
    return made.path;
}

void BM_Mp3DecodeBareLibrary(benchmark::State& state)
{
    const std::string& path = Mp3File();
    if (path.empty()) {
        state.SkipWithError("the MP3 file could not be made (espeak-ng and sox make its speech)");
        return;
    }
    std::vector<unsigned char> pcm(kPieceBytes);
    std::vector<unsigned char> input(kFeedBytes);
    int64_t samples = 0;
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "rb");
        mpg123_handle* handle = mpg123_new(nullptr, nullptr);
        mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
        mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
        mpg123_format_none(handle);
        mpg123_format(handle, kRate, MPG123_MONO, MPG123_ENC_SIGNED_16);
        if (!file || mpg123_open_feed(handle) != MPG123_OK) state.SkipWithError("the MP3 file cannot be decoded");
        size_t filled = 0;  // of the piece handed out next
        bool inputEnded = false;
        for (;;) {
            off_t frameNumber = 0;
            unsigned char* audio = nullptr;
            size_t bytes = 0;
            const int result = mpg123_decode_frame(handle, &frameNumber, &audio, &bytes);
            if (result == MPG123_OK || result == MPG123_NEW_FORMAT) {
                // Copied out into pieces of 100 ms, as our decoder hands them to the player.
                while (audio && bytes > 0) {
                    const size_t take = std::min(bytes, pcm.size() - filled);
                    std::memcpy(pcm.data() + filled, audio, take);
                    audio += take;
                    bytes -= take;
                    filled += take;
                    if (filled == pcm.size()) {
                        samples += int64_t(filled / 2);
                        filled = 0;
                    }
                }
                continue;
            }
            if (result != MPG123_NEED_MORE || inputEnded) break;
            const size_t got = file ? std::fread(input.data(), 1, input.size(), file) : 0;
            if (got == 0) {
                inputEnded = true;
                continue;
            }
            if (mpg123_feed(handle, input.data(), got) != MPG123_OK) break;
        }
        samples += int64_t(filled / 2);
        mpg123_close(handle);
        mpg123_delete(handle);
        if (file) std::fclose(file);
    }
    state.SetItemsProcessed(samples);
}

void BM_Mp3DecodeOurDecoder(benchmark::State& state)
{
    const std::string& path = Mp3File();
    if (path.empty()) {
        state.SkipWithError("the MP3 file could not be made (espeak-ng and sox make its speech)");
        return;
    }
    std::vector<BYTE> pcm(kPieceBytes);
    int64_t samples = 0;
    for (auto _ : state) {
        CKelmMp3MulDec decoder;
        KELMSOUNDINFO format{};
        if (decoder.InitAudioDecode(path.c_str(), 0, 0, &format) == CKelmAudioDecoder::kDecodeFailed)
            state.SkipWithError("InitAudioDecode failed");
        while (const DWORD got = decoder.GetNextPcm(pcm.data(), kPieceBytes)) samples += got / 2;
        decoder.EndDecode();
    }
    state.SetItemsProcessed(samples);
}

}  // namespace

BENCHMARK(BM_Mp3DecodeBareLibrary)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Mp3DecodeOurDecoder)->Unit(benchmark::kMillisecond)->MinTime(3.0);

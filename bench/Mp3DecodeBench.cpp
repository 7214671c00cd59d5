// MPEG audio decoding of 60 s of speech (the speed benchmark's espeak-ng speech; needs
// espeak-ng and sox on PATH), encoded by our encoder at 64 kbps mono: our decoder (file
// reads in 1,152-byte pieces through the decoder base, the lock, frame by frame) against
// the bare libmpg123 calls reading the same file with the same settings, so the figure
// shows what the wrapper costs.
#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/Mp3BenchSupport.h"
#include "bench/SpeechSignal.h"
#include "lib/audio/CKelmMp3MulDec.h"

namespace {

constexpr int kRate = kelm::bench::kSpeechRate;
constexpr DWORD kPieceBytes = 8820;  // 100 ms, as the playback source asks for it

// The file both decoders read: written once per run, removed at its end.
struct TempMp3File {
    std::string path;
    ~TempMp3File()
    {
        if (!path.empty()) std::filesystem::remove(path);
    }
};

const std::string& Mp3File()
{
    static const TempMp3File made = [] {
        const std::string file = (std::filesystem::temp_directory_path() / "kelm-bench-decode.mp3").string();
        const std::vector<short> speech = kelm::bench::MakeBenchSpeech();
        const bool ok = !speech.empty() && kelm::bench::EncodeMonoMp3(file, speech, kRate, 64000);
        return TempMp3File{ok ? file : std::string()};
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
    int64_t samples = 0;
    for (auto _ : state) {
        mpg123_handle* handle = mpg123_new(nullptr, nullptr);
        mpg123_param(handle, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
        mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
        mpg123_format_none(handle);
        mpg123_format(handle, kRate, MPG123_MONO, MPG123_ENC_SIGNED_16);
        if (mpg123_open(handle, path.c_str()) != MPG123_OK) state.SkipWithError("mpg123_open failed");
        for (;;) {
            size_t done = 0;
            const int result = mpg123_read(handle, pcm.data(), pcm.size(), &done);
            samples += int64_t(done / 2);
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT) break;
        }
        mpg123_close(handle);
        mpg123_delete(handle);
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

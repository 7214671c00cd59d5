// MP3 encoding of 60 s of speech (the speed benchmark's espeak-ng speech; needs espeak-ng
// and sox on PATH): our encoder (file writes included) against the bare libmp3lame calls
// with the same settings writing the same file, so the figure shows what the wrapper costs.
// Each writes into a folder of this run's own, so runs at once never share a file.
#include <benchmark/benchmark.h>
#include <lame/lame.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "bench/Mp3BenchSupport.h"
#include "bench/SpeechSignal.h"
#include "platform/testing/TestSupport.h"

namespace {

constexpr int kRate = kelm::bench::kSpeechRate;
constexpr int kBitRate = 64000;

const std::vector<short>& Speech()
{
    static const std::vector<short> samples = kelm::bench::MakeBenchSpeech();
    return samples;
}

// A file in this run's own folder, removed with it at the run's end.
std::string OutputPath(const char* name)
{
    static const kelm::testing::TempDir dir;
    return dir.File(name);
}

void BM_Mp3EncodeOurEncoder(benchmark::State& state)
{
    const std::vector<short>& speech = Speech();
    if (speech.empty()) {
        state.SkipWithError("espeak-ng and sox are needed to make the speech");
        return;
    }
    const std::string path = OutputPath("kelm-bench-ours.mp3");
    for (auto _ : state)
        if (!kelm::bench::EncodeMonoMp3(path, speech, kRate, kBitRate)) state.SkipWithError("encoding failed");
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(speech.size()));
}

void BM_Mp3EncodeBareLibrary(benchmark::State& state)
{
    const std::vector<short>& speech = Speech();
    if (speech.empty()) {
        state.SkipWithError("espeak-ng and sox are needed to make the speech");
        return;
    }
    const std::string path = OutputPath("kelm-bench-bare.mp3");
    std::vector<unsigned char> mp3(16384);
    for (auto _ : state) {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        lame_global_flags* flags = lame_init();
        lame_set_in_samplerate(flags, kRate);
        lame_set_num_channels(flags, 1);
        lame_set_mode(flags, MONO);
        lame_set_brate(flags, kBitRate / 1000);
        lame_set_quality(flags, 2);
        lame_set_bWriteVbrTag(flags, 0);
        lame_init_params(flags);
        for (size_t at = 0; at < speech.size(); at += 1152) {
            const int count = int(std::min<size_t>(1152, speech.size() - at));
            short* in = const_cast<short*>(speech.data() + at);
            const int produced = lame_encode_buffer(flags, in, in, count, mp3.data(), int(mp3.size()));
            std::fwrite(mp3.data(), 1, size_t(produced), out);
        }
        const int flushed = lame_encode_flush(flags, mp3.data(), int(mp3.size()));
        std::fwrite(mp3.data(), 1, size_t(flushed), out);
        lame_close(flags);
        std::fclose(out);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(speech.size()));
}

}  // namespace

BENCHMARK(BM_Mp3EncodeBareLibrary)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Mp3EncodeOurEncoder)->Unit(benchmark::kMillisecond)->MinTime(3.0);

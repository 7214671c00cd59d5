// The stage chain against the same library calls made by hand: 60 s of speech (the speed
// benchmark's espeak-ng speech; needs espeak-ng and sox on PATH) in a 22,050 Hz WAV, mono and
// stereo, decoded, resampled to 44,100 Hz, changed in speed (1x, 2x, 0.75x), toned (+3 dB
// treble) and high-pass filtered, in chunks of a tenth of a second as the playback source reads
// them. Each iteration runs both ways in turn and times each, so a loaded machine slows both
// alike: `ratio` is the time by hand / the chain's (1 is equal, above 1 the chain is faster);
// the benchmark's own time is the chain's. Times are processor time, so that what other
// programs take of a busy machine counts for neither.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/InTurns.h"
#include "bench/SpeechSignal.h"
#include "lib/audio/CKelmWavDecoder.h"
#include "lib/audio/RiffWave.h"
#include "lib/audio/tests/StageRuns.h"

namespace {

using kelm::audiotest::ChainSetup;
using kelm::audiotest::Planes;

constexpr DWORD kFileRate = 22050;

// The two WAV files (mono, stereo) both ways read: written once per run, removed at its end.
struct TempWavFiles {
    std::string mono, stereo;
    ~TempWavFiles()
    {
        for (const std::string& path : {mono, stereo})
            if (!path.empty()) std::filesystem::remove(path);
    }
};

bool WriteWav(const std::string& path, const std::vector<short>& samples, DWORD channels)
{
    KELMSOUNDINFO format{};
    format.dwSamplesPerSec = kFileRate;
    format.dwChannels = channels;
    format.dwBytesPerSample = 2;
    format.dwBlockAlign = 2 * channels;
    format.dwAvgBytesPerSec = kFileRate * format.dwBlockAlign;
    const DWORD dataBytes = static_cast<DWORD>(samples.size() * 2);
    const auto header = kelm::audio::MakeWavHeader(format, dataBytes + kelm::audio::kWavHeaderBytes - 8, dataBytes);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(header.data()), header.size());
    file.write(reinterpret_cast<const char*>(samples.data()), dataBytes);  // little-endian PCM
    return bool(file);
}

const TempWavFiles& WavFiles()
{
    static const TempWavFiles made = [] {
        TempWavFiles files;
        const std::vector<short> speech = kelm::bench::MakeBenchSpeech();
        if (speech.empty()) return files;
        // Down to the file rate by taking every second sample of a 44.1 kHz signal that has
        // little above 11 kHz: a benchmark input, not a listening one.
        std::vector<short> mono, stereo;
        for (size_t n = 0; n < speech.size(); n += 2) {
            mono.push_back(speech[n]);
            stereo.push_back(speech[n]);
            stereo.push_back(static_cast<short>(n >= 74 ? speech[n - 74] * 3 / 5 : 0));
        }
        const auto folder = std::filesystem::temp_directory_path();
        const std::string monoPath = (folder / "kelm-bench-stage-mono.wav").string();
        const std::string stereoPath = (folder / "kelm-bench-stage-stereo.wav").string();
        if (WriteWav(monoPath, mono, 1) && WriteWav(stereoPath, stereo, 2)) {
            files.mono = monoPath;
            files.stereo = stereoPath;
        }
        return files;
    }();
    return made;
}

void BM_StageChainAgainstByHand(benchmark::State& state)
{
    const bool stereo = state.range(0) == 2;
    const int step = static_cast<int>(state.range(1));
    const std::string& path = stereo ? WavFiles().stereo : WavFiles().mono;
    if (path.empty()) {
        state.SkipWithError("the WAV files could not be made (espeak-ng and sox make their speech)");
        return;
    }
    ChainSetup setup = kelm::audiotest::FullSetup(step, 9, 100.0);
    setup.chunkFrames = kFileRate / 10;

    CKelmWavDecoder decoder;
    Planes byHand, byChain;
    kelm::bench::InTurns turns;
    for (auto _ : state) {
        bool chainOk = false, handOk = false;
        turns.Iteration(state, [&] { chainOk = kelm::audiotest::ConvertByChain(decoder, path, setup, byChain); },
                        [&] { handOk = kelm::audiotest::ConvertByHand(decoder, path, setup, byHand); });
        if (!chainOk || !handOk) state.SkipWithError("the conversion did not start");
    }
    if (byChain.frames != byHand.frames) state.SkipWithError("the two ways gave different lengths");
    turns.Report(state, byChain.frames, kelm::bench::kSpeechSeconds, "ratio");
    const double runs = double(state.iterations());
    state.counters["chain_ms"] = benchmark::Counter(1000.0 * turns.OursSeconds() / runs);
    state.counters["by_hand_ms"] = benchmark::Counter(1000.0 * turns.TheirsSeconds() / runs);
}

}  // namespace

// Arguments: channels, speed step (2: 1x, 6: 2x, 1: 0.75x).
BENCHMARK(BM_StageChainAgainstByHand)
    ->ArgNames({"channels", "step"})
    ->ArgsProduct({{1, 2}, {2, 6, 1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

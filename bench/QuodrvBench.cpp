// The speech synthesis driver speaking a Japanese paragraph of about 300 morae (the unit
// synthesis benchmark's paragraph as half-width reading strings) through VMGeneratePcm from
// the built Std11.vsd, against libespeak-ng speaking the same paragraph in hiragana in the
// same process; beside them the unit synthesis library on the same paragraph. Counters:
// x_realtime (seconds of speech made per second of work) and ratio_vs_espeak (over
// espeak-ng's). Pin it to one core when timing:
//   taskset -c 2 build/bench/kelm_quodrv_bench
#include <cstdlib>
#include <filesystem>

#include "bench/SpeechParagraph.h"
#include "speech/driver/quodrv32.h"
#include "speech/textanalysis/Characters.h"

namespace {

using kelm::bench::Clock;
using kelm::bench::Seconds;

void BM_QuodrvParagraph(benchmark::State& state)
{
    // The open lock lives in the runtime folder: one of our own when the session has none.
    static const std::string runtime = [] {
        const char* given = std::getenv("XDG_RUNTIME_DIR");
        if (given && *given) return std::string(given);
        const std::string made = (std::filesystem::temp_directory_path() / "kelm_quodrv_bench").string();
        std::filesystem::create_directories(made);
        setenv("XDG_RUNTIME_DIR", made.c_str(), 1);
        return made;
    }();
    SetWaveDataFilePath(KELM_DRIVER_VOICES "/");
    SetDictInfoA(2);
    const int port = VMOpen(nullptr, 0);
    if (!port) return state.SkipWithError("no port");
    const double rate = GetSamplesPerSec();
    std::vector<std::string> texts;
    for (const char* sentence : kelm::unitsynth::voicebuild::SampleSentences()) {
        std::string reading;
        if (kelm::speech::ToHalfWidthText(kelm::unitsynth::voicebuild::SampleReading(sentence), reading) != 0)
            return state.SkipWithError("the paragraph has no reading");
        texts.push_back(reading);
    }
    std::vector<char> buffer(1 << 16);
    double samples = 0;
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        for (const std::string& text : texts) {
            int length = 0;
            for (int result = 1, continuation = 0; result == 1; continuation = 1) {
                result = VMGeneratePcm(text.c_str(), continuation, buffer.data(), static_cast<int>(buffer.size()), &length, 16);
                if (result < 0) return state.SkipWithError("VMGeneratePcm failed (dictionaries not built?)");
                samples += length / 2;
                benchmark::DoNotOptimize(buffer.data());
            }
        }
    }
    const double elapsed = Seconds(start);
    VMCloseA(port);
    state.counters["speech_seconds"] = samples / rate / static_cast<double>(state.iterations());
    kelm::bench::ReportRealtime(state, samples, rate, elapsed);
}

void BM_Tovask4Paragraph(benchmark::State& state) { kelm::bench::Tovask4Paragraph(state, KELM_VOICES); }

}  // namespace

// espeak-ng first: the ratios are taken against its figure.
BENCHMARK(kelm::bench::BM_EspeakParagraph)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuodrvParagraph)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tovask4Paragraph)->Unit(benchmark::kMillisecond);

// How soon a text queued for the guidance voice reaches its engine: the voice interface of
// the voice plug-in on the scripted engine (its audio begins at once and lasts 1 ms), on the
// real clock, in a private registry. Each iteration queues one text on an idle voice and
// takes the time from AddTail to the engine's TextData (the manual time); between
// iterations the voice is waited idle, outside the time. `median_ms` is the median of the
// iterations, as a user meets a key's echo.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/com/TtsProvider.h"
#include "platform/com/ScriptedTts.h"
#include "plugins/voice-sapi4/CVIFDlg.h"
#include "plugins/voice-sapi4/tests/VoiceTestSupport.h"

namespace {

void AddTailToTextData(benchmark::State& state)
{
    kelm::voicetest::TestRegistry registry;
    kelm::testing::ScopedEnvironment language("LC_ALL", "en_US.UTF-8");
    auto engine = std::make_shared<kelm::com::ScriptedTtsProvider>();
    engine->SetStandard({0, 1, kelm::com::ScriptedFault::None});
    kelm::com::SetTtsProviders({engine});
    {
        kelm::voicetest::NoticeWindow owner;
        CVIFDlg voice;
        if (!voice.Open(owner.Get(), nullptr)) {
            state.SkipWithError("the voice interface did not open");
        } else {
            std::vector<double> latenciesMs;
            size_t texts = 0;
            for (auto _ : state) {
                voice.Wait();
                const auto queued = std::chrono::steady_clock::now();
                if (voice.AddTail("key echo") != 1) {
                    state.SkipWithError("the text was refused");
                    break;
                }
                std::chrono::steady_clock::time_point arrival;
                if (!engine->WaitForTextData(++texts, 30'000, &arrival)) {
                    state.SkipWithError("the text never reached the engine");
                    break;
                }
                const std::chrono::duration<double> latency = arrival - queued;
                state.SetIterationTime(latency.count());
                latenciesMs.push_back(latency.count() * 1000);
            }
            voice.Close();
            if (!latenciesMs.empty()) {
                std::nth_element(latenciesMs.begin(), latenciesMs.begin() + latenciesMs.size() / 2, latenciesMs.end());
                state.counters["median_ms"] = latenciesMs[latenciesMs.size() / 2];
            }
        }
    }
    kelm::com::SetTtsProviders({});
}
BENCHMARK(AddTailToTextData)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace

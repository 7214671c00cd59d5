// The paragraph benchmarks the speech benches share: libespeak-ng speaking the paragraph of
// about 300 morae in hiragana, and the unit synthesis library (libtovask4.so) speaking it
// with the built voice ja-m-11k. Each gives x_realtime (seconds of speech made per second of
// work); espeak-ng's figure is kept so that later benchmarks of the same process report
// ratio_vs_espeak against it. Register espeak-ng first.
#pragma once

#include <benchmark/benchmark.h>
#include <espeak-ng/speak_lib.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "speech/unitsynth/Tovask4.h"
#include "speech/unitsynth/tools/SampleParagraph.h"

namespace kelm::bench {

inline std::string Hiragana()
{
    std::string out;
    for (const char* s : kelm::unitsynth::voicebuild::SampleSentences()) out += s;
    return out;
}

// Seconds of speech per second of wall time, of the last run of each.
inline double g_espeakRealtime = 0;

using Clock = std::chrono::steady_clock;
inline double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

inline int CountSamples(short*, int count, espeak_EVENT* events)
{
    if (events && events->user_data) *static_cast<double*>(events->user_data) += count;
    return 0;
}

inline void BM_EspeakParagraph(benchmark::State& state)
{
    // The library starts once a process: benchmark calls this function several times.
    static const int rate = [] {
        const int r = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
        if (r > 0) espeak_SetSynthCallback(CountSamples);
        return r > 0 && espeak_SetVoiceByName("ja") == EE_OK ? r : 0;
    }();
    if (rate <= 0) return state.SkipWithError("espeak-ng does not start");
    const std::string text = Hiragana();
    double samples = 0;
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &samples);
        espeak_Synchronize();
    }
    const double elapsed = Seconds(start);
    g_espeakRealtime = samples / rate / elapsed;
    state.counters["x_realtime"] = g_espeakRealtime;
}

/// Sets the counters of a speaker that made `samples` at `rate` in `elapsed` seconds.
inline void ReportRealtime(benchmark::State& state, double samples, double rate, double elapsed)
{
    const double realtime = samples / rate / elapsed;
    state.counters["x_realtime"] = realtime;
    if (g_espeakRealtime > 0) state.counters["ratio_vs_espeak"] = realtime / g_espeakRealtime;
}

/// The unit synthesis library with the voice ja-m-11k of `voicesFolder`.
inline void Tovask4Paragraph(benchmark::State& state, const std::string& voicesFolder)
{
    void* h = SYT_syntheInit((voicesFolder + "/ja-m-11k.voice").c_str(), 1, 0, nullptr, 1);
    if (!h) return state.SkipWithError("the voice ja-m-11k is missing (the build makes it)");
    const std::string text = kelm::unitsynth::voicebuild::SampleReading(Hiragana());
    std::vector<char> buffer(1 << 16);
    double samples = 0;
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        if (SYT_generatePcmStart(h, text.c_str(), 0) != SYT_OK) return state.SkipWithError("start failed");
        for (int32_t result = SYT_MORE, got = 0; result == SYT_MORE;) {
            result = SYT_generatePcm(h, buffer.data(), static_cast<int32_t>(buffer.size()), &got);
            if (result < 0) return state.SkipWithError("generation failed");
            samples += got / 2;
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    const double elapsed = Seconds(start);
    SYT_syntheEnd(h);
    ReportRealtime(state, samples, 11025.0, elapsed);
}


}  // namespace kelm::bench

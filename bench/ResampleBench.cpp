// Rate conversion of 60 s of speech (the speed benchmark's espeak-ng speech; needs espeak-ng
// and sox on PATH) at six rate pairs: ours (CKelmResample) against libsoxr at its very high
// quality, the engine behind `sox rate -v`, measured only. Both convert mono 16-bit in calls
// of a tenth of a second of input, as the playback source feeds the resampler. Each iteration
// runs both in turn and times each, so a loaded machine slows both alike. Counters:
// x_realtime (ours), soxr_x_realtime, and ratio_vs_soxr = soxr's time / ours (above 1 we are
// faster); the benchmark's own time is ours. Times are processor time, so that what other
// programs take of a busy machine counts for neither.
#include <benchmark/benchmark.h>
#include <soxr.h>

#include <map>
#include <utility>
#include <vector>

#include "bench/InTurns.h"
#include "bench/SpeechSignal.h"
#include "lib/audio/CKelmResample.h"

namespace {

constexpr int kSeconds = kelm::bench::kSpeechSeconds;

// soxr at very high quality, linear phase: what `sox rate -v` runs.
soxr_t MakeSoxr(int outRate, int inRate)
{
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_t soxr = soxr_create(inRate, outRate, 1, &error, &io, &quality, &runtime);
    return error ? nullptr : soxr;
}

// The speech at `rate`, converted once from the 44.1 kHz original by soxr (input only).
const std::vector<short>& Speech(int rate)
{
    static std::map<int, std::vector<short>> made;
    auto found = made.find(rate);
    if (found != made.end()) return found->second;
    std::vector<short> speech = kelm::bench::MakeBenchSpeech();
    if (!speech.empty() && rate != kelm::bench::kSpeechRate) {
        std::vector<short> converted(size_t(double(speech.size()) * rate / kelm::bench::kSpeechRate) + 16);
        size_t done = 0;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        soxr_oneshot(kelm::bench::kSpeechRate, rate, 1, speech.data(), speech.size(), nullptr, converted.data(),
                     converted.size(), &done, &io, &quality, nullptr);
        converted.resize(done);
        speech = std::move(converted);
    }
    return made.emplace(rate, std::move(speech)).first->second;
}

size_t ConvertOurs(const std::vector<short>& in, int outRate, int inRate, std::vector<short>& out)
{
    CKelmResample resample;
    resample.Initialize(outRate, inRate);
    const size_t call = size_t(inRate) / 10;
    size_t written = 0;
    for (size_t at = 0; at < in.size(); at += call) {
        const int count = static_cast<int>(std::min(call, in.size() - at));
        written += size_t(resample.Resampling(out.data() + written, in.data() + at, count));
    }
    return written;
}

size_t ConvertSoxr(const std::vector<short>& in, int outRate, int inRate, std::vector<short>& out)
{
    soxr_t soxr = MakeSoxr(outRate, inRate);
    if (!soxr) return 0;
    const size_t call = size_t(inRate) / 10;
    size_t written = 0;
    for (size_t at = 0; at <= in.size(); at += call) {
        const bool end = at == in.size();
        const size_t count = end ? 0 : std::min(call, in.size() - at);
        size_t used = 0, done = 0;
        soxr_process(soxr, end ? nullptr : in.data() + at, count, &used, out.data() + written, out.size() - written, &done);
        written += done;
        if (end) break;
    }
    soxr_delete(soxr);
    return written;
}

void BM_Resample(benchmark::State& state)
{
    const int inRate = static_cast<int>(state.range(0));
    const int outRate = static_cast<int>(state.range(1));
    const std::vector<short>& in = Speech(inRate);
    if (in.empty()) {
        state.SkipWithError("the speech could not be made (espeak-ng and sox make it)");
        return;
    }
    std::vector<short> out(size_t(double(in.size()) * outRate / inRate) + 65536);
    kelm::bench::InTurns turns;
    for (auto _ : state) {
        size_t ours = 0, theirs = 0;
        turns.Iteration(state, [&] { ours = ConvertOurs(in, outRate, inRate, out); },
                        [&] { theirs = ConvertSoxr(in, outRate, inRate, out); });
        if (ours == 0 || theirs == 0) state.SkipWithError("a conversion gave nothing");
    }
    turns.Report(state, in.size(), kSeconds, "ratio_vs_soxr");
    state.counters["soxr_x_realtime"] = benchmark::Counter(kSeconds * double(state.iterations()) / turns.TheirsSeconds());
}

}  // namespace

// Arguments: input rate, output rate.
BENCHMARK(BM_Resample)
    ->ArgNames({"in", "out"})
    ->Args({44100, 48000})
    ->Args({48000, 44100})
    ->Args({44100, 22050})
    ->Args({22050, 44100})
    ->Args({44100, 16000})
    ->Args({16000, 44100})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

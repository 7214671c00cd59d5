// Rate conversion of 60 s of speech (the speed benchmark's espeak-ng speech; needs espeak-ng
// and sox on PATH) at every pair of 8, 11.025, 16, 22.05, 32, 44.1 and 48 kHz: ours
// (CKelmResample) against libsoxr at high quality (what `sox rate` runs) and at very high
// quality (`sox rate -v`), linear phase, measured only. All convert mono 16-bit in calls of a
// tenth of a second of input, as the playback source feeds the resampler. soxr runs twice at
// each quality: as it gives 16-bit output by default, with triangular dither (as sox writes a
// 16-bit file), and undithered (SOXR_NO_DITHER), the resampler alone, as ours is; the dither
// costs soxr about a tenth of its time. Each round runs the five in turn, the first of them
// changing from round to round, and times each in processor time, so that what other programs
// take of a busy machine counts for none; the counters are medians over the rounds: x_realtime
// (ours), ratio_vs_sox_rate and ratio_vs_sox_rate_v = soxr's time with its dither / ours,
// ratio_undithered and ratio_undithered_v the same without (above 1 we are faster). The
// benchmark's own time is ours.
#include <benchmark/benchmark.h>
#include <soxr.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bench/InTurns.h"
#include "bench/SpeechSignal.h"
#include "lib/audio/CKelmResample.h"

namespace {

constexpr int kSeconds = kelm::bench::kSpeechSeconds;

// soxr at high quality (`sox rate`) or very high quality (`sox rate -v`), linear phase, with its
// default dither of 16-bit output or without.
soxr_t MakeSoxr(int outRate, int inRate, unsigned long recipe, bool dithered)
{
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    if (!dithered) io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(recipe, 0);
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

size_t ConvertSoxr(const std::vector<short>& in, int outRate, int inRate, unsigned long recipe, bool dithered,
                   std::vector<short>& out)
{
    soxr_t soxr = MakeSoxr(outRate, inRate, recipe, dithered);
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
    // Ours, then soxr as `sox rate` and `sox rate -v` with their dither and without; each round
    // starts with the next of them.
    constexpr int kSides = 5;
    std::vector<double> seconds[kSides];
    int first = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < kSides; ++turn) {
            const int side = (first + turn) % kSides;
            const std::clock_t start = std::clock();
            const size_t written = side == 0 ? ConvertOurs(in, outRate, inRate, out)
                                             : ConvertSoxr(in, outRate, inRate, side % 2 ? SOXR_HQ : SOXR_VHQ,
                                                           side <= 2, out);
            const double taken = double(std::clock() - start) / CLOCKS_PER_SEC;
            seconds[side].push_back(taken);
            if (side == 0) state.SetIterationTime(taken);
            if (written == 0) state.SkipWithError("a conversion gave nothing");
        }
        first = (first + 1) % kSides;
    }
    const double ours = kelm::bench::Median(seconds[0]);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.size()));
    state.counters["x_realtime"] = benchmark::Counter(kSeconds / ours);
    state.counters["ratio_vs_sox_rate"] = benchmark::Counter(kelm::bench::Median(seconds[1]) / ours);
    state.counters["ratio_vs_sox_rate_v"] = benchmark::Counter(kelm::bench::Median(seconds[2]) / ours);
    state.counters["ratio_undithered"] = benchmark::Counter(kelm::bench::Median(seconds[3]) / ours);
    state.counters["ratio_undithered_v"] = benchmark::Counter(kelm::bench::Median(seconds[4]) / ours);
}

// Arguments: input rate, output rate; every pair of the rates a book or a device uses.
void EveryPair(benchmark::internal::Benchmark* bench)
{
    const int rates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
    for (int in : rates)
        for (int out : rates)
            if (in != out) bench->Args({in, out});
}

}  // namespace

BENCHMARK(BM_Resample)
    ->ArgNames({"in", "out"})
    ->Apply(EveryPair)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7);

namespace {

// --convert IN_HZ OUT_HZ INPUT OUTPUT: converts raw 16-bit mono as the playback source does (calls
// of a tenth of a second, flushed at the end), for bench/resample_quality_table.py.
int ConvertFile(int inRate, int outRate, const char* inputPath, const char* outputPath)
{
    const std::string bytes = kelm::testing::ReadFileBytes(inputPath);
    std::vector<short> in(bytes.size() / 2);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<short>(static_cast<unsigned char>(bytes[2 * i]) | (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    CKelmResample resample;
    if (resample.Initialize(outRate, inRate) != 1) return 1;
    std::vector<short> out(size_t(double(in.size()) * outRate / inRate) + 64 + size_t(resample.FlushBound()));
    size_t written = 0;
    const size_t call = size_t(inRate) / 10;
    for (size_t at = 0; at < in.size(); at += call)
        written += size_t(resample.Resampling(out.data() + written, in.data() + at, int(std::min(call, in.size() - at))));
    written += size_t(resample.Flush(out.data() + written));
    std::string result(written * 2, '\0');
    for (size_t i = 0; i < written; ++i) {
        result[2 * i] = static_cast<char>(out[i] & 0xFF);
        result[2 * i + 1] = static_cast<char>((out[i] >> 8) & 0xFF);
    }
    kelm::testing::WriteFileBytes(outputPath, result);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::string(argv[1]) == "--convert")
        return ConvertFile(std::atoi(argv[2]), std::atoi(argv[3]), argv[4], argv[5]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// The recording consumer on 60 s of speech (the speed benchmark's espeak-ng speech; needs
// espeak-ng and sox on PATH), fed in 9,216-byte pieces as the recorder feeds it, with the DC
// high-pass (50 Hz, order 2), phrase detection and the WAV encoder writing a temporary file.
// Times are process CPU time over all threads, the time the work takes on one core:
// x_realtime is seconds of audio per second of it, ratio_vs_sox our speed over that of
// `sox ... highpass 50` writing the same WAV (its user and system time, best of five).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/SpeechSignal.h"
#include "lib/audio/CAudioDemand.h"
#include "lib/audio/CKelmWavEncoder.h"
#include "platform/testing/TestSupport.h"

namespace {

constexpr int kRate = kelm::bench::kSpeechRate;
constexpr size_t kPieceBytes = 9216;

const std::vector<short>& Speech()
{
    static const std::vector<short> samples = kelm::bench::MakeBenchSpeech();
    return samples;
}

std::string TempPath(const char* name) { return (std::filesystem::temp_directory_path() / name).string(); }

// sox's CPU seconds (user + system) for the same work, the best of five runs; 0 on failure.
double SoxSeconds(const std::vector<short>& speech)
{
    using kelm::testing::ShellQuote;
    const std::string raw = TempPath("kelm-bench-speech.raw");
    const std::string wav = TempPath("kelm-bench-sox.wav");
    kelm::testing::WriteFileBytes(raw, std::string(reinterpret_cast<const char*>(speech.data()), speech.size() * 2));
    const std::string sox = "sox -D -t raw -r " + std::to_string(kRate) + " -e signed-integer -b 16 -c 1 -L " +
                            ShellQuote(raw) + " " + ShellQuote(wav) + " highpass 50";
    const std::string timed = "bash -c " + ShellQuote("TIMEFORMAT='%3U %3S'; time " + sox) + " 2>&1";
    double best = 0;
    for (int run = 0; run < 5; ++run) {
        const kelm::testing::CommandResult result = kelm::testing::RunCommand(timed);
        double user = 0, system = 0;
        if (result.exitCode != 0 || std::sscanf(result.output.c_str(), "%lf %lf", &user, &system) != 2) return 0;
        best = run == 0 ? user + system : std::min(best, user + system);
    }
    std::filesystem::remove(raw);
    std::filesystem::remove(wav);
    return best;
}

void BM_RecordConsumer(benchmark::State& state)
{
    const std::vector<short>& speech = Speech();
    if (speech.empty()) {
        state.SkipWithError("espeak-ng and sox are needed to make the speech");
        return;
    }
    static const double soxSeconds = SoxSeconds(speech);
    const std::string path = TempPath("kelm-bench-consumer.wav");
    std::vector<UCHAR> pcm(reinterpret_cast<const UCHAR*>(speech.data()),
                           reinterpret_cast<const UCHAR*>(speech.data() + speech.size()));
    KELMSOUNDINFO format{};
    format.dwSamplesPerSec = kRate;
    format.dwChannels = 1;
    format.dwBytesPerSample = 2;
    format.dwCodingKind = KELM_CODING_PCM;
    format.dwBitRate = 64000;

    CKelmWavEncoder encoder;
    CAudioDemand demand(nullptr, 0, 0);
    demand.SetHiPassFilter(1, 50, 2);
    const std::clock_t started = std::clock();
    for (auto _ : state) {
        if (demand.InitFeedData(path.c_str(), &format, &encoder, kPieceBytes, 1) != 1) {
            state.SkipWithError("InitFeedData failed");
            break;
        }
        for (size_t at = 0; at < pcm.size(); at += kPieceBytes) {
            ULONG length = ULONG(std::min(kPieceBytes, pcm.size() - at));
            demand.FeedRecordData(pcm.data() + at, &length);
        }
        ULONG none = 0;
        demand.FeedRecordData(nullptr, &none);
    }
    const double ourSeconds = double(std::clock() - started) / CLOCKS_PER_SEC / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(speech.size()));
    state.counters["x_realtime"] =
        benchmark::Counter(double(kelm::bench::kSpeechSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
    if (soxSeconds > 0 && ourSeconds > 0) state.counters["ratio_vs_sox"] = soxSeconds / ourSeconds;
    std::filesystem::remove(path);
}

}  // namespace

BENCHMARK(BM_RecordConsumer)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->MinTime(3.0);

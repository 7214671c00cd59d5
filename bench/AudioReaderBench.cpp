// The program's audio import path: a 10-minute 44.1 kHz stereo MP3 (the audio benchmarks'
// espeak-ng speech ten times over, the right side 0.3 s behind the left, encoded by lame at
// 128 kbps) read as 16-bit mono 22,050 Hz through CAudioSourceReader::OpenConvert and Read,
// against the same conversion by `sox` and by `mpg123`, each writing raw PCM to /dev/null.
// Five rounds, the three in a rotating order in every round; the median of each, reported as
// their time / ours (above 1 ours is faster), by wall clock and by processor time (ours
// in-process, theirs the child's). Needs espeak-ng, sox with its MP3 format
// (libsox-fmt-mp3), lame and mpg123 on PATH.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/dialogs/CAudioSourceReader.h"
#include "bench/InTurns.h"
#include "bench/SpeechSignal.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

constexpr int kMinutes = 10;
constexpr int kRounds = 5;

struct Mp3File {
    std::unique_ptr<kelm::testing::TempDir> dir = std::make_unique<kelm::testing::TempDir>();
    std::string path;
};

const std::string& LongMp3()
{
    static const Mp3File made = [] {
        Mp3File file;
        const std::vector<short> speech = kelm::bench::MakeBenchSpeech();
        if (speech.empty()) return file;
        const std::string raw = file.dir->File("speech.raw"), wav = file.dir->File("long.wav");
        const std::string mp3 = file.dir->File("long.mp3");
        kelm::testing::WriteFileBytes(raw, std::string(reinterpret_cast<const char*>(speech.data()), speech.size() * 2));
        if (RunCommand("sox -D -t raw -r " + std::to_string(kelm::bench::kSpeechRate) +
                       " -e signed-integer -b 16 -c 1 -L " + ShellQuote(raw) + " -c 2 " + ShellQuote(wav) +
                       " repeat " + std::to_string(kMinutes * 60 / kelm::bench::kSpeechSeconds - 1) +
                       " remix 1 1 delay 0 0.3 trim 0 " + std::to_string(kMinutes * 60))
                    .exitCode != 0 ||
            RunCommand("lame --silent -b 128 " + ShellQuote(wav) + " " + ShellQuote(mp3)).exitCode != 0)
            return file;
        file.path = mp3;
        return file;
    }();
    return made.path;
}

double ChildProcessorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double OwnProcessorSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

/// Our conversion of the whole file; the bytes it gave (0 on failure).
size_t ConvertOurs(const std::string& path)
{
    CAudioSourceReader reader;
    KELMSOUNDINFO source{};
    KELMSOUNDINFO target{};
    target.dwSamplesPerSec = 22050;
    target.dwChannels = 1;
    target.dwBytesPerSample = 2;
    target.dwBlockAlign = 2;
    target.dwAvgBytesPerSec = 44100;
    if (reader.OpenConvert(path.c_str(), &source, &target) < 0) return 0;
    std::vector<BYTE> buffer(65536);
    size_t total = 0;
    for (DWORD got; (got = reader.Read(buffer.data(), DWORD(buffer.size()))) != 0;) {
        benchmark::DoNotOptimize(buffer.data());
        total += got;
    }
    return total;
}

void BM_ConvertMp3ToBookFormat(benchmark::State& state)
{
    const std::string& mp3 = LongMp3();
    if (mp3.empty()) return state.SkipWithError("the MP3 could not be made (espeak-ng, sox, lame)");
    const std::array<std::string, 2> commands = {
        "sox " + ShellQuote(mp3) + " -r 22050 -c 1 -b 16 -t raw - > /dev/null 2>&1",
        "mpg123 -q -s -m -r 22050 " + ShellQuote(mp3) + " > /dev/null 2>&1",
    };
    std::array<std::vector<double>, 3> wall, processor;  // ours, sox, mpg123
    int round = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 3; ++turn) {
            const int who = (turn + round) % 3;
            const auto start = std::chrono::steady_clock::now();
            double cpu = 0;
            if (who == 0) {
                const double before = OwnProcessorSeconds();
                bytes = ConvertOurs(mp3);
                cpu = OwnProcessorSeconds() - before;
                if (bytes == 0) return state.SkipWithError("our conversion failed");
            } else {
                const double before = ChildProcessorSeconds();
                if (std::system(commands[size_t(who - 1)].c_str()) != 0)
                    return state.SkipWithError(who == 1 ? "sox failed (libsox-fmt-mp3?)" : "mpg123 failed");
                cpu = ChildProcessorSeconds() - before;
            }
            wall[size_t(who)].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            processor[size_t(who)].push_back(cpu);
            if (who == 0) state.SetIterationTime(wall[0].back());
        }
        ++round;
    }
    using kelm::bench::Median;
    state.SetBytesProcessed(int64_t(bytes) * state.iterations());
    state.counters["x_realtime"] = benchmark::Counter(kMinutes * 60 / Median(wall[0]));
    state.counters["sox_wall/ours"] = benchmark::Counter(Median(wall[1]) / Median(wall[0]));
    state.counters["mpg123_wall/ours"] = benchmark::Counter(Median(wall[2]) / Median(wall[0]));
    state.counters["sox_cpu/ours"] = benchmark::Counter(Median(processor[1]) / Median(processor[0]));
    state.counters["mpg123_cpu/ours"] = benchmark::Counter(Median(processor[2]) / Median(processor[0]));
}
BENCHMARK(BM_ConvertMp3ToBookFormat)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

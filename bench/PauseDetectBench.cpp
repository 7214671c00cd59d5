// Pause detection over one hour of 44.1 kHz stereo speech-like audio (seeded tone bursts of
// 0.3 to 2.5 s with harmonics and fades, between pauses of 0.15 to 1.2 s of faint noise): one
// DetectPhraseEnd over the whole file against sox's silence effect finding and removing every
// pause of 400 ms below -31 dB in the same file, its output thrown away. The file is written
// once (not timed); the two sides take turns, each first in every other round, wall clock,
// medians of 5. Needs sox on PATH.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/dialogs/CPauseDetector.h"
#include "bench/InTurns.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

constexpr int kRate = 44100;
constexpr int kChannels = 2;
constexpr DWORD kSeconds = 3600;
constexpr int kRounds = 5;

void PutLe(std::string& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

/// Writes the hour as a 16-bit PCM WAV, field by field; false when it cannot be written.
bool WriteSpeechLikeWav(const std::string& path)
{
    const uint32_t frames = kSeconds * kRate;
    const uint32_t dataBytes = frames * kChannels * 2;
    std::string header = "RIFF";
    PutLe(header, 36 + dataBytes, 4);
    header += "WAVEfmt ";
    PutLe(header, 16, 4);
    PutLe(header, 1, 2);
    PutLe(header, kChannels, 2);
    PutLe(header, kRate, 4);
    PutLe(header, kRate * kChannels * 2, 4);
    PutLe(header, kChannels * 2, 2);
    PutLe(header, 16, 2);
    header += "data";
    PutLe(header, dataBytes, 4);
    std::ofstream out(path, std::ios::binary);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));

    std::mt19937 random(20261214);
    std::uniform_real_distribution<double> burstSeconds(0.3, 2.5), pauseSeconds(0.15, 1.2), pitch(110.0, 320.0),
        loudness(0.15, 0.6);
    std::normal_distribution<double> noise(0.0, 0.0005);
    std::vector<int16_t> block;
    uint32_t written = 0;
    bool voice = true;
    while (written < frames) {
        const double seconds = voice ? burstSeconds(random) : pauseSeconds(random);
        const uint32_t length = std::min<uint32_t>(frames - written, static_cast<uint32_t>(seconds * kRate));
        const double f0 = pitch(random), amplitude = loudness(random);
        block.assign(static_cast<size_t>(length) * kChannels, 0);
        for (uint32_t i = 0; i < length; ++i) {
            double sample = noise(random);
            if (voice) {
                const double t = double(i) / kRate;
                const double fade = std::min({1.0, t / 0.01, double(length - i) / kRate / 0.01});
                sample += amplitude * fade *
                          (0.6 * std::sin(2 * M_PI * f0 * t) + 0.3 * std::sin(4 * M_PI * f0 * t) +
                           0.1 * std::sin(6 * M_PI * f0 * t));
            }
            const auto value = static_cast<int16_t>(std::lround(std::clamp(sample, -1.0, 1.0) * 32767));
            block[2 * i] = value;
            block[2 * i + 1] = static_cast<int16_t>(value / 2);  // the right side a little quieter
        }
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
        written += length;
        voice = !voice;
    }
    return static_cast<bool>(out);
}

void BM_DetectPhraseEnd(benchmark::State& state)
{
    if (!kelm::testing::HaveProgram("sox")) return state.SkipWithError("sox is missing");
    const kelm::testing::TempDir dir;
    const std::string wav = dir.File("hour.wav");
    if (!WriteSpeechLikeWav(wav)) return state.SkipWithError("the audio could not be written");
    const std::string sox = "sox " + ShellQuote(wav) + " -n silence -l 1 0.01 -31d -1 0.4 -31d";
    CPauseDetector detector(400, -31.0F);
    std::vector<double> ours, theirs;
    DWORD result = 0;
    int round = 0;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool oursNow = (turn + round) % 2 == 0;
            const auto start = std::chrono::steady_clock::now();
            if (oursNow) {
                result = detector.DetectPhraseEnd(wav.c_str(), 0, kSeconds * 1000);
            } else if (RunCommand(sox).exitCode != 0) {
                return state.SkipWithError("sox failed");
            }
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            (oursNow ? ours : theirs).push_back(seconds);
            if (oursNow) state.SetIterationTime(seconds);
        }
        ++round;
    }
    if (result >= kSeconds * 1000) return state.SkipWithError("the detector could not read the file");
    using kelm::bench::Median;
    state.counters["ours_s"] = benchmark::Counter(Median(ours));
    state.counters["sox_s"] = benchmark::Counter(Median(theirs));
    state.counters["x_realtime"] = benchmark::Counter(kSeconds / Median(ours));
    state.counters["sox_x_realtime"] = benchmark::Counter(kSeconds / Median(theirs));
    state.counters["sox/ours"] = benchmark::Counter(Median(theirs) / Median(ours));
}
BENCHMARK(BM_DetectPhraseEnd)->Iterations(kRounds)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

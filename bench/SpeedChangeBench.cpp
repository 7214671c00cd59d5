// Speed change without change of pitch, against SoundTouch and Rubber Band, on the same
// 60 s of speech (espeak-ng, a male then a female voice, 44.1 kHz mono) at 0.75, 2 and
// 3 times. Google Benchmark times each converter; a table then gives the speed as a ratio
// to SoundTouch's, the duration reached and two distances in dB: of the output's long-term
// spectrum to the input's, and of its short-term band spectrum to Rubber Band R3's output
// (the finest of the three, taken as the reference). Needs espeak-ng and sox on PATH.
#include <benchmark/benchmark.h>

#include <rubberband/RubberBandStretcher.h>
#include <SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/SpeechSignal.h"
#include "lib/audio/CKelmSpeedPlay.h"
#include "lib/audio/tests/Spectrum.h"
#include "platform/testing/TestSupport.h"

namespace {

constexpr int kRate = kelm::bench::kSpeechRate;
constexpr int kSeconds = kelm::bench::kSpeechSeconds;
constexpr int kBlock = 4410;  // the playback source converts a tenth of a second at a time

using Signal = std::vector<float>;  // samples on the 16-bit scale
using Converter = std::function<Signal(const std::vector<short>&, double speed)>;

struct Speed {
    double speed;
    short step;  // our step for it
};
const Speed kSpeeds[] = {{0.75, 1}, {2.0, 6}, {3.0, 10}};

Signal ConvertKelm(const std::vector<short>& input, double speed)
{
    short step = 2;
    for (const Speed& s : kSpeeds)
        if (s.speed == speed) step = s.step;
    CKelmSpeedPlay converter;
    if (converter.Initialize(kBlock, kRate) != 1)
        return {};
    std::vector<short> block(2 * kBlock + 4 * kBlock);
    Signal output;
    output.reserve(static_cast<size_t>(input.size() / speed) + kBlock);
    for (size_t at = 0; at < input.size(); at += kBlock) {
        const int count = static_cast<int>(std::min<size_t>(kBlock, input.size() - at));
        const int written = converter.ConvSpeed(block.data(), input.data() + at, static_cast<short>(count), step);
        output.insert(output.end(), block.begin(), block.begin() + written);
    }
    return output;
}

Signal ConvertSoundTouch(const std::vector<short>& input, double speed)
{
    soundtouch::SoundTouch stretcher;
    stretcher.setSampleRate(kRate);
    stretcher.setChannels(1);
    stretcher.setTempo(speed);
    std::vector<float> block(kBlock);
    Signal output;
    output.reserve(static_cast<size_t>(input.size() / speed) + kBlock);
    auto receive = [&] {
        for (;;) {
            const size_t at = output.size();
            output.resize(at + kBlock);
            const unsigned got = stretcher.receiveSamples(output.data() + at, kBlock);
            output.resize(at + got);
            if (got == 0) break;
        }
    };
    for (size_t at = 0; at < input.size(); at += kBlock) {
        const size_t count = std::min<size_t>(kBlock, input.size() - at);
        for (size_t i = 0; i < count; ++i) block[i] = input[at + i] / 32768.0f;
        stretcher.putSamples(block.data(), static_cast<unsigned>(count));
        receive();
    }
    stretcher.flush();
    receive();
    for (float& sample : output) sample *= 32768.0f;
    return output;
}

Signal ConvertRubberBand(const std::vector<short>& input, double speed, bool finer)
{
    using RubberBand::RubberBandStretcher;
    RubberBandStretcher stretcher(kRate, 1,
                                  RubberBandStretcher::OptionProcessOffline |
                                      (finer ? RubberBandStretcher::OptionEngineFiner
                                             : RubberBandStretcher::OptionEngineFaster),
                                  1.0 / speed);
    std::vector<float> samples(input.size());
    for (size_t i = 0; i < input.size(); ++i) samples[i] = input[i] / 32768.0f;
    stretcher.setExpectedInputDuration(samples.size());
    const float* whole = samples.data();
    stretcher.study(&whole, samples.size(), true);
    Signal output;
    output.reserve(static_cast<size_t>(input.size() / speed) + kBlock);
    auto receive = [&] {
        for (int ready; (ready = stretcher.available()) > 0;) {
            const size_t at = output.size();
            output.resize(at + ready);
            float* into = output.data() + at;
            stretcher.retrieve(&into, ready);
        }
    };
    for (size_t at = 0; at < samples.size(); at += kBlock) {
        const size_t count = std::min<size_t>(kBlock, samples.size() - at);
        const float* from = samples.data() + at;
        stretcher.process(&from, count, at + count == samples.size());
        receive();
    }
    receive();
    for (float& sample : output) sample *= 32768.0f;
    return output;
}

// --- Quality measures -------------------------------------------------------------------

constexpr size_t kFrame = 2048;
constexpr size_t kHop = 1024;

// Power spectra (bins 0 ... kFrame / 2) of the frames of a signal.
std::vector<std::vector<double>> FramePowers(const Signal& signal)
{
    std::vector<std::vector<double>> frames;
    for (size_t first = 0; first + kFrame <= signal.size(); first += kHop) {
        const auto spectrum = kelm::audiotest::WindowedSpectrum(signal, first, kFrame, kFrame);
        std::vector<double> power(kFrame / 2 + 1);
        for (size_t k = 0; k < power.size(); ++k) power[k] = std::norm(spectrum[k]);
        frames.push_back(std::move(power));
    }
    return frames;
}

double Total(const std::vector<double>& power)
{
    double sum = 0;
    for (double p : power) sum += p;
    return sum;
}

// Frames within 40 dB of the loudest: speech, not the silence between phrases.
std::vector<bool> Active(const std::vector<std::vector<double>>& frames)
{
    double loudest = 0;
    for (const auto& frame : frames) loudest = std::max(loudest, Total(frame));
    std::vector<bool> active;
    for (const auto& frame : frames) active.push_back(Total(frame) > loudest * 1e-4);
    return active;
}

size_t Bin(double hz)
{
    return static_cast<size_t>(hz * kFrame / kRate);
}

// Long-term spectrum of the active frames, in dB per bin.
std::vector<double> LongTermSpectrum(const Signal& signal)
{
    const auto frames = FramePowers(signal);
    const auto active = Active(frames);
    std::vector<double> sum(kFrame / 2 + 1, 1e-9);
    size_t used = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (!active[i]) continue;
        for (size_t k = 0; k < sum.size(); ++k) sum[k] += frames[i][k];
        ++used;
    }
    for (double& p : sum) p = 10 * std::log10(p / std::max<size_t>(used, 1));
    return sum;
}

// RMS difference in dB of two long-term spectra between 60 Hz and 8 kHz.
double SpectralDistance(const std::vector<double>& a, const std::vector<double>& b)
{
    double sum = 0;
    size_t n = 0;
    for (size_t k = Bin(60); k <= Bin(8000); ++k, ++n) sum += (a[k] - b[k]) * (a[k] - b[k]);
    return std::sqrt(sum / double(n));
}

// Energies in dB of third-octave bands from 63 Hz to 8 kHz, frame by frame.
std::vector<std::vector<double>> BandFrames(const Signal& signal, std::vector<bool>& active)
{
    const auto frames = FramePowers(signal);
    active = Active(frames);
    std::vector<std::vector<double>> bands;
    for (const auto& power : frames) {
        std::vector<double> frame;
        for (double centre = 63; centre <= 8000; centre *= std::pow(2.0, 1.0 / 3)) {
            double energy = 1e-9;
            for (size_t k = Bin(centre / std::pow(2.0, 1.0 / 6)); k < Bin(centre * std::pow(2.0, 1.0 / 6)) + 1; ++k)
                energy += power[k];
            frame.push_back(10 * std::log10(energy));
        }
        bands.push_back(std::move(frame));
    }
    return bands;
}

// Mean over the frames active in both of the RMS band difference in dB.
double BandDistance(const Signal& a, const Signal& b)
{
    std::vector<bool> activeA, activeB;
    const auto bandsA = BandFrames(a, activeA);
    const auto bandsB = BandFrames(b, activeB);
    double sum = 0;
    size_t frames = 0;
    for (size_t i = 0; i < std::min(bandsA.size(), bandsB.size()); ++i) {
        if (!activeA[i] || !activeB[i]) continue;
        double squares = 0;
        for (size_t j = 0; j < bandsA[i].size(); ++j)
            squares += (bandsA[i][j] - bandsB[i][j]) * (bandsA[i][j] - bandsB[i][j]);
        sum += std::sqrt(squares / double(bandsA[i].size()));
        ++frames;
    }
    return frames ? sum / double(frames) : 0.0;
}

// --- Timing -----------------------------------------------------------------------------

// Keeps each run's real time per iteration beside the usual console report.
class TimeCollector : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> msPerRun;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration)
                msPerRun[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

struct Entry {
    const char* name;
    Converter convert;
};

std::string BenchName(const Entry& entry, double speed)
{
    char text[64];
    std::snprintf(text, sizeof text, "%s/%.2fx", entry.name, speed);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    const std::vector<short> speech = kelm::bench::MakeBenchSpeech();
    if (speech.size() != static_cast<size_t>(kSeconds) * kRate) {
        std::fprintf(stderr, "speed_change_bench: espeak-ng and sox are needed to make the speech\n");
        return 1;
    }
    const Entry entries[] = {
        {"kelm", ConvertKelm},
        {"soundtouch", ConvertSoundTouch},
        {"rubberband-r2", [](const std::vector<short>& in, double s) { return ConvertRubberBand(in, s, false); }},
        {"rubberband-r3", [](const std::vector<short>& in, double s) { return ConvertRubberBand(in, s, true); }},
    };
    for (const Speed& speed : kSpeeds) {
        for (const Entry& entry : entries) {
            benchmark::RegisterBenchmark(BenchName(entry, speed.speed).c_str(),
                                         [&entry, &speech, speed](benchmark::State& state) {
                                             for (auto _ : state) {
                                                 Signal out = entry.convert(speech, speed.speed);
                                                 benchmark::DoNotOptimize(out.data());
                                             }
                                             state.SetItemsProcessed(state.iterations() * int64_t(speech.size()));
                                             state.counters["x_realtime"] = benchmark::Counter(
                                                 double(kSeconds) * double(state.iterations()),
                                                 benchmark::Counter::kIsRate);
                                         })
                ->Unit(benchmark::kMillisecond);
        }
    }
    TimeCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    Signal input(speech.begin(), speech.end());
    const std::vector<double> inputSpectrum = LongTermSpectrum(input);
    std::printf("\n60 s of speech, 44.1 kHz mono. speed: SoundTouch's time / this one's (above 1 is faster).\n"
                "LTS dB: long-term spectrum against the input's; vs R3 dB: band spectra frame by frame\n"
                "against Rubber Band R3's output (lower is closer).\n\n");
    std::printf("%-6s %-14s %9s %10s %9s %10s %8s %9s\n", "speed", "converter", "ms/run", "x realtime",
                "vs ST", "duration", "LTS dB", "vs R3 dB");
    for (const Speed& speed : kSpeeds) {
        const Signal reference = ConvertRubberBand(speech, speed.speed, true);
        const double soundTouchMs = collector.msPerRun[BenchName(entries[1], speed.speed)];
        for (const Entry& entry : entries) {
            const Signal out = entry.convert(speech, speed.speed);
            const double ms = collector.msPerRun[BenchName(entry, speed.speed)];
            const double duration = double(out.size()) * speed.speed / double(speech.size());
            std::printf("%-6.2f %-14s %9.1f %10.0f %9.2f %9.2f%% %8.2f %9.2f\n", speed.speed, entry.name, ms,
                        ms > 0 ? kSeconds * 1000.0 / ms : 0.0, ms > 0 ? soundTouchMs / ms : 0.0,
                        100.0 * duration, SpectralDistance(LongTermSpectrum(out), inputSpectrum),
                        BandDistance(out, reference));
        }
    }
    return 0;
}

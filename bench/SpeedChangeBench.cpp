// Speed change without change of pitch on 60 s of speech per voice (espeak-ng: a male and a
// female English voice and a Japanese one, 44.1 kHz mono) at 0.75, 1.5, 2 and 3 times: ours
// against SoundTouch (with its default settings, made for music, and its settings for speech)
// and Rubber Band R2 and R3, each offline (two passes over the whole input) and in real-time
// mode (streaming, as we do). All stream in blocks of a tenth of a second. Needs espeak-ng, sox
// and /usr/bin/python3 with numpy.
//
// Every iteration runs the converter and, in turn, SoundTouch with its default settings, and
// times both in processor time, so the counter vs_soundtouch (SoundTouch's time / this one's;
// above 1 is faster) holds on a busy machine and under --benchmark_repetitions. Quality, once per
// converter, voice and speed, against the input (not against another converter):
//   duration_pct      output length x speed / input length - 1, in %;
//   lts_db            RMS difference of the long-term spectra, 60 Hz to 8 kHz;
//   bands_db          third-octave band spectra frame by frame, each output frame against the
//                     input frame it came from (its time x the speed), mean RMS difference;
//   pitch_cents       median pitch shift, octave_jumps_pct: octave jumps in % of the voiced frames
//                     (lib/audio/tests/speed_pitch.py, a YIN track, as the speed change's test).
#include <benchmark/benchmark.h>

#include <rubberband/RubberBandStretcher.h>
#include <SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "bench/InTurns.h"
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
    const char* label;
};
const Speed kSpeeds[] = {{0.75, 1, "0.75x"}, {1.5, 4, "1.5x"}, {2.0, 6, "2x"}, {3.0, 10, "3x"}};

struct Voice {
    const char* name;
    const char* espeak;
    const char* text;
};
const Voice kVoices[] = {{"male", "en", kelm::bench::kMaleText},
                         {"female", "en+f3", kelm::bench::kFemaleText},
                         {"japanese", "ja", kelm::bench::kJapaneseText}};

const std::vector<short>& VoiceSpeech(const Voice& voice)
{
    static std::map<std::string, std::vector<short>> made;
    auto found = made.find(voice.name);
    if (found == made.end())
        found = made.emplace(voice.name, kelm::bench::MakeBenchVoices({{voice.espeak, voice.text}}, 4)).first;
    return found->second;
}

// --- The converters ---------------------------------------------------------------------

Signal ConvertKelm(const std::vector<short>& input, double speed)
{
    short step = CKelmSpeedPlay::kNormalStep;
    for (const Speed& s : kSpeeds)
        if (s.speed == speed) step = s.step;
    CKelmSpeedPlay converter;
    if (converter.Initialize(kBlock, kRate) != 1) return {};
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

Signal ConvertSoundTouch(const std::vector<short>& input, double speed, bool speechSettings)
{
    soundtouch::SoundTouch stretcher;
    stretcher.setSampleRate(kRate);
    stretcher.setChannels(1);
    stretcher.setTempo(speed);
    if (speechSettings) {
        // The library's suggestion for speech: shorter sequences, seek window and overlap.
        stretcher.setSetting(SETTING_SEQUENCE_MS, 40);
        stretcher.setSetting(SETTING_SEEKWINDOW_MS, 15);
        stretcher.setSetting(SETTING_OVERLAP_MS, 8);
    }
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

Signal ConvertRubberBand(const std::vector<short>& input, double speed, bool finer, bool realTime)
{
    using RubberBand::RubberBandStretcher;
    RubberBandStretcher stretcher(kRate, 1,
                                  (realTime ? RubberBandStretcher::OptionProcessRealTime
                                            : RubberBandStretcher::OptionProcessOffline) |
                                      (finer ? RubberBandStretcher::OptionEngineFiner
                                             : RubberBandStretcher::OptionEngineFaster),
                                  1.0 / speed);
    std::vector<float> samples(input.size());
    for (size_t i = 0; i < input.size(); ++i) samples[i] = input[i] / 32768.0f;
    size_t drop = 0;  // real time: the start delay, after the padding its docs ask for
    if (realTime) {
        stretcher.setMaxProcessSize(kBlock);
        const std::vector<float> pad(stretcher.getPreferredStartPad(), 0.0f);
        const float* padding = pad.data();
        if (!pad.empty()) stretcher.process(&padding, pad.size(), false);
        drop = stretcher.getStartDelay();
    } else {
        stretcher.setExpectedInputDuration(samples.size());
        const float* whole = samples.data();
        stretcher.study(&whole, samples.size(), true);
    }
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
    output.erase(output.begin(), output.begin() + static_cast<long>(std::min(drop, output.size())));
    for (float& sample : output) sample *= 32768.0f;
    return output;
}

struct Entry {
    const char* name;
    Converter convert;
};
const Entry kEntries[] = {
    {"kelm", ConvertKelm},
    {"soundtouch-music", [](const std::vector<short>& in, double s) { return ConvertSoundTouch(in, s, false); }},
    {"soundtouch-speech", [](const std::vector<short>& in, double s) { return ConvertSoundTouch(in, s, true); }},
    {"rubberband-r2-offline", [](const std::vector<short>& in, double s) { return ConvertRubberBand(in, s, false, false); }},
    {"rubberband-r3-offline", [](const std::vector<short>& in, double s) { return ConvertRubberBand(in, s, true, false); }},
    {"rubberband-r2-realtime", [](const std::vector<short>& in, double s) { return ConvertRubberBand(in, s, false, true); }},
    {"rubberband-r3-realtime", [](const std::vector<short>& in, double s) { return ConvertRubberBand(in, s, true, true); }},
};

// --- Quality measures -------------------------------------------------------------------

constexpr size_t kFrame = 2048;
constexpr size_t kHop = 1024;

// Power spectra (bins 0 ... kFrame / 2) of the frames of a signal.
template <typename Sample>
std::vector<std::vector<double>> FramePowers(const std::vector<Sample>& signal)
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
std::vector<double> LongTermSpectrum(const std::vector<std::vector<double>>& frames)
{
    const auto active = Active(frames);
    std::vector<double> sum(kFrame / 2 + 1, 1e-9);
    size_t used = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (!active[i]) continue;
        for (size_t k = 0; k < sum.size(); ++k) sum[k] += frames[i][k];
        ++used;
    }
    for (double& p : sum) p = 10 * std::log10(p / double(std::max<size_t>(used, 1)));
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
std::vector<std::vector<double>> Bands(const std::vector<std::vector<double>>& frames)
{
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

// Mean over the active output frames of the RMS band difference in dB from the input frame
// each came from (its time x the speed), where that one is active too.
double AlignedBandDistance(const std::vector<std::vector<double>>& input, const std::vector<std::vector<double>>& output,
                           double speed)
{
    const auto bandsIn = Bands(input), bandsOut = Bands(output);
    const auto activeIn = Active(input), activeOut = Active(output);
    double sum = 0;
    size_t frames = 0;
    for (size_t i = 0; i < bandsOut.size(); ++i) {
        const size_t k = static_cast<size_t>(std::lround(double(i) * speed));
        if (k >= bandsIn.size() || !activeOut[i] || !activeIn[k]) continue;
        double squares = 0;
        for (size_t j = 0; j < bandsOut[i].size(); ++j)
            squares += (bandsOut[i][j] - bandsIn[k][j]) * (bandsOut[i][j] - bandsIn[k][j]);
        sum += std::sqrt(squares / double(bandsOut[i].size()));
        ++frames;
    }
    return frames ? sum / double(frames) : 0.0;
}

struct Quality {
    double durationPercent = 0, ltsDb = 0, bandsDb = 0, pitchCents = 0, jumpsPercent = 0;
};

void WriteRaw(const std::string& path, const Signal& signal)
{
    std::string bytes(signal.size() * 2, '\0');
    for (size_t i = 0; i < signal.size(); ++i) {
        const auto value = static_cast<unsigned short>(static_cast<short>(std::clamp(std::lround(signal[i]), -32768L, 32767L)));
        bytes[2 * i] = static_cast<char>(value & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(value >> 8);
    }
    kelm::testing::WriteFileBytes(path, bytes);
}

// The quality of one output, measured once and kept for the repetitions.
const Quality& Measure(const std::string& key, const std::vector<short>& input, const Signal& output, double speed)
{
    static std::map<std::string, Quality> measured;
    auto found = measured.find(key);
    if (found != measured.end()) return found->second;
    Quality quality;
    quality.durationPercent = 100.0 * (double(output.size()) * speed / double(input.size()) - 1.0);
    const auto framesIn = FramePowers(input), framesOut = FramePowers(output);
    quality.ltsDb = SpectralDistance(LongTermSpectrum(framesOut), LongTermSpectrum(framesIn));
    quality.bandsDb = AlignedBandDistance(framesIn, framesOut, speed);
    const kelm::testing::TempDir dir;
    const std::string source = dir.File("in.raw"), played = dir.File("out.raw"), cases = dir.File("cases.txt");
    WriteRaw(source, Signal(input.begin(), input.end()));
    WriteRaw(played, output);
    char line[512];
    std::snprintf(line, sizeof line, "case %g %s %s\n", speed, source.c_str(), played.c_str());
    kelm::testing::WriteFileBytes(cases, line);
    const auto judged = kelm::testing::RunCommand(
        "/usr/bin/python3 " + kelm::testing::ShellQuote(std::string(KELM_SOURCE_DIR) + "/lib/audio/tests/speed_pitch.py") +
        " " + std::to_string(kRate) + " " + kelm::testing::ShellQuote(cases));
    std::istringstream figures(judged.output);
    std::string name;
    double duration = 0;
    int frames = 0;
    if (!(figures >> name >> quality.pitchCents >> quality.jumpsPercent >> duration >> frames))
        quality.pitchCents = quality.jumpsPercent = NAN;
    return measured.emplace(key, quality).first->second;
}

void BM_SpeedChange(benchmark::State& state, const Entry* entry, const Voice* voice, Speed speed)
{
    const std::vector<short>& input = VoiceSpeech(*voice);
    if (input.empty()) {
        state.SkipWithError("the speech could not be made (espeak-ng and sox make it)");
        return;
    }
    Signal output;
    kelm::bench::InTurns turns;
    for (auto _ : state) {
        turns.Iteration(state, [&] { output = entry->convert(input, speed.speed); },
                        [&] { benchmark::DoNotOptimize(ConvertSoundTouch(input, speed.speed, false).data()); });
    }
    turns.Report(state, input.size(), kSeconds, "vs_soundtouch");
    const Quality& quality =
        Measure(std::string(entry->name) + "/" + voice->name + "/" + speed.label, input, output, speed.speed);
    state.counters["duration_pct"] = benchmark::Counter(quality.durationPercent);
    state.counters["lts_db"] = benchmark::Counter(quality.ltsDb);
    state.counters["bands_db"] = benchmark::Counter(quality.bandsDb);
    state.counters["pitch_cents"] = benchmark::Counter(quality.pitchCents);
    state.counters["octave_jumps_pct"] = benchmark::Counter(quality.jumpsPercent);
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    for (const Voice& voice : kVoices) {
        for (const Speed& speed : kSpeeds) {
            for (const Entry& entry : kEntries) {
                const std::string name = std::string(entry.name) + "/" + voice.name + "/" + speed.label;
                benchmark::RegisterBenchmark(name.c_str(), BM_SpeedChange, &entry, &voice, speed)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

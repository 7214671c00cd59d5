// A seeded, speech-like test signal for the codec benchmarks: voiced syllables (a pulse
// train at a wandering pitch through three formant resonators) separated by short pauses.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace kelm::bench {

/// `seconds` of mono 16-bit speech-like signal at `rate`; the same for the same seed.
inline std::vector<short> MakeSpeechLikeSignal(int rate, int seconds, uint32_t seed = 2024)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const size_t total = size_t(rate) * seconds;
    std::vector<short> samples(total);
    // Two-pole resonators at three formants, retuned per syllable.
    struct Resonator {
        double a1 = 0, a2 = 0, gain = 0, y1 = 0, y2 = 0;
        void Tune(double frequency, double bandwidth, int rate)
        {
            const double r = std::exp(-M_PI * bandwidth / rate);
            a1 = 2 * r * std::cos(2 * M_PI * frequency / rate);
            a2 = -r * r;
            gain = 1 - r;
        }
        double Step(double x)
        {
            const double y = gain * x + a1 * y1 + a2 * y2;
            y2 = y1;
            y1 = y;
            return y;
        }
    };
    Resonator formants[3];
    size_t n = 0;
    double phase = 0;
    while (n < total) {
        const size_t syllable = size_t(rate * (0.12 + 0.25 * uniform(random)));
        const size_t pause = uniform(random) < 0.3 ? size_t(rate * (0.05 + 0.4 * uniform(random))) : 0;
        const double pitch = 100 + 120 * uniform(random);
        formants[0].Tune(300 + 600 * uniform(random), 80, rate);
        formants[1].Tune(900 + 1500 * uniform(random), 120, rate);
        formants[2].Tune(2400 + 800 * uniform(random), 200, rate);
        for (size_t i = 0; i < syllable && n < total; ++i, ++n) {
            phase += pitch * (1 + 0.05 * std::sin(2 * M_PI * 3 * double(i) / rate)) / rate;
            const double pulse = phase >= 1 ? (phase -= 1, 1.0) : 0.0;
            const double excitation = pulse + 0.02 * (uniform(random) - 0.5);
            const double envelope = std::sin(M_PI * double(i) / double(syllable));
            double value = 0;
            for (Resonator& formant : formants) value += formant.Step(excitation);
            samples[n] = static_cast<short>(std::lround(std::clamp(value * envelope * 60000, -32768.0, 32767.0)));
        }
        for (size_t i = 0; i < pause && n < total; ++i, ++n)
            samples[n] = static_cast<short>(std::lround(30 * (uniform(random) - 0.5)));
    }
    return samples;
}

}  // namespace kelm::bench

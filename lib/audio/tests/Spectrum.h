// Spectral measurement for the audio tests and benchmarks: a radix-2 FFT and the power
// spectrum of a Hann-windowed frame. Test and benchmark code only.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <utility>
#include <vector>

namespace kelm::audiotest {

/// In-place FFT; data.size() must be a power of two.
inline void Fft(std::vector<std::complex<double>>& data)
{
    const size_t size = data.size();
    for (size_t i = 1, j = 0; i < size; ++i) {
        size_t bit = size >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(data[i], data[j]);
    }
    for (size_t length = 2; length <= size; length <<= 1) {
        const std::complex<double> unit = std::polar(1.0, -2.0 * std::numbers::pi / double(length));
        for (size_t start = 0; start < size; start += length) {
            std::complex<double> w = 1.0;
            for (size_t k = 0; k < length / 2; ++k, w *= unit) {
                const std::complex<double> even = data[start + k];
                const std::complex<double> odd = data[start + k + length / 2] * w;
                data[start + k] = even + odd;
                data[start + k + length / 2] = even - odd;
            }
        }
    }
}

/// Spectrum (complex bins 0 ... paddedSize - 1) of `window` samples from samples[first],
/// Hann-windowed and zero-padded to paddedSize (a power of two); missing samples count as 0.
template <typename Sample>
std::vector<std::complex<double>> WindowedSpectrum(const std::vector<Sample>& samples, size_t first,
                                                   size_t window, size_t paddedSize)
{
    std::vector<std::complex<double>> data(paddedSize);
    for (size_t n = 0; n < window && first + n < samples.size(); ++n) {
        const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(n) / double(window));
        data[n] = hann * double(samples[first + n]);
    }
    Fft(data);
    return data;
}

}  // namespace kelm::audiotest

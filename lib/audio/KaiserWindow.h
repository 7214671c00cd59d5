// The Kaiser window the digital filters and the resampler design their FIR low-passes with.
// Internal to lib/audio.
#pragma once

#include <cmath>

namespace kelm::audio::detail {

/// The modified Bessel function of order 0 by its power series, 1 + sum over k = 1 ... 19 of
/// ((x / 2)^k / k!)^2: plenty for the beta of an attenuation up to about 150 dB.
inline double BesselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1; k < 20; ++k) {
        term *= (x / 2.0) / k;
        sum += term * term;
    }
    return sum;
}

/// The window's beta for a stop band `attenuationDb` down (Kaiser's formula).
inline double KaiserBeta(double attenuationDb)
{
    if (attenuationDb >= 50.0) return 0.1102 * (attenuationDb - 8.7);
    if (attenuationDb >= 21.0) return 0.5842 * std::pow(attenuationDb - 21.0, 0.4) + 0.07886 * (attenuationDb - 21.0);
    return 0.0;
}

}  // namespace kelm::audio::detail

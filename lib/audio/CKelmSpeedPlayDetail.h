// Internal to the speed converter (CKelmSpeedPlay.cpp and its tests); not for other modules.
#pragma once

namespace kelm::audio::speed_detail {

/// Writes `fadeOut` faded linearly into `fadeIn` and returns fadeInCount. Over
/// L = min(fadeOutCount, fadeInCount) samples out[n] = (1 - n/(L-1)) x fadeOut[n] +
/// n/(L-1) x fadeIn[n], truncated toward zero, so the output starts on fadeOut's first
/// sample and reaches fadeIn exactly at n = L - 1; the rest of fadeIn follows unchanged.
/// With L below 2 there is nothing to fade over and fadeIn is copied. `out` may be neither
/// input.
int CrossFadeSegments(short* out, const short* fadeOut, int fadeOutCount, const short* fadeIn,
                      int fadeInCount) noexcept;

}  // namespace kelm::audio::speed_detail

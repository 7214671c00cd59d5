// The speech provider over libespeak-ng: one voice mode per espeak-ng voice, spoken to the
// wave device or written to the file destination. Built when pkg-config finds espeak-ng
// and uuid (KELM_HAVE_ESPEAK).
//
// Design notes:
// (1) libespeak-ng is one global instance that is not thread-safe, so one provider thread
//     owns it for the life of the process: it lists the voices, loads them and
//     synthesises (synchronous output, mono 16-bit). The centrals' engine threads hand it
//     one text at a time and wait; texts of all modes run one after the other in the
//     order they reach it.
// (2) Every text sets its mode's voice, rate, pitch and volume first, so one mode's
//     attributes never reach another's text.
// (3) Mode ids are name-based UUIDs (version 5) of a namespace of ours and the voice's file
//     identifier ("gmw/en-US"): stored ids find the same voice on every run and release.
// (4) On the wave device synthesis stays a few pieces ahead of what is heard; an
//     AudioReset ends synthesis at its next piece and resets the device, so a long text
//     stops as fast as a short one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/com/TtsProvider.h"

namespace kelm::com {

/// The namespace of the mode ids: uuid5(kEspeakModeNamespace, identifier).
inline constexpr GUID kEspeakModeNamespace = {0x3F6A2C14, 0x9B7E, 0x4D21, {0xA8, 0x5C, 0x71, 0x0E, 0x2B, 0x94, 0xD3, 0x6F}};

/// Limits of every espeak-ng mode: pitch 0-100 (50), speed in words per minute 80-450
/// (175), volume per channel 0-0xFFFF (0xFFFF, which is espeak-ng's 100).
TtsLimits EspeakLimits();

/// The mode id of an espeak-ng voice file identifier.
GUID EspeakModeId(const std::string& identifier);

/// The provider; its modes are empty (traced) when espeak-ng or its data cannot be loaded.
std::shared_ptr<TtsProvider> MakeEspeakTtsProvider();

}  // namespace kelm::com

// Why a run of the program will be silent, in words a user reads on the terminal before the
// screen is taken and again after the program ends: a guidance voice that did not open, or
// no sound device, each with the setting that cures it.
#pragma once

#include <string>
#include <vector>

class CVoiceGuidance;

namespace kelm::shell {

/// The reasons nothing will be heard, one line each ("" none). `guidance` is the frame's
/// speaker (null counts as no voice). The sound device is asked whether it answers; a run
/// silenced on purpose (KELM_AUDIO=null, guidance switched off in the settings) gives none.
std::vector<std::string> SilenceReasons(const CVoiceGuidance* guidance);

/// Writes the reasons to the terminal (standard output), the program's name before each,
/// and rings the bell once when `ring`. Nothing without reasons.
void PrintSilenceReasons(const std::vector<std::string>& reasons, const char* program, bool ring);

}  // namespace kelm::shell

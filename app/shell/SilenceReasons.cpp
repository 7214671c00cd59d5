/*
 * Works out from the environment, the guidance object and the count of output devices why a run
 * would be silent, and prints what it found. Two early returns for intended silence come before
 * the checks. The voice and the device are then checked independently, so one run can have both
 * reasons, the voice first.
 */
#include "app/shell/SilenceReasons.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/speakui/CVoiceGuidance.h"
#include "platform/audio/WaveDevice.h"

namespace kelm::shell {

std::vector<std::string> SilenceReasons(const CVoiceGuidance* guidance)
{
    std::vector<std::string> reasons;
    const char* audio = std::getenv("KELM_AUDIO");
    const std::string_view backend = audio ? audio : "";
    if (backend == "null") return reasons;  // silent on purpose
    // Guidance that is off excuses the silence just when a voice did open; off and without a
    // voice, the checks below still run.
    if (guidance && !guidance->IsGuidanceOn() && guidance->GetVoice()) return reasons;  // switched off by the user
    if (!guidance || !guidance->GetVoice()) {
        const char* data = std::getenv("ESPEAK_DATA_PATH");
        // A variable set to empty text counts as unset and gets the package advice.
        if (data && *data) {
            reasons.push_back(std::string("no voice opened: ESPEAK_DATA_PATH=") + data +
                              " holds no espeak-ng voice data; unset ESPEAK_DATA_PATH or point it at the folder "
                              "espeak-ng-data");
        } else {
            reasons.push_back("no voice opened: espeak-ng's voice data was not found; install the Debian package "
                              "espeak-ng-data, or set ESPEAK_DATA_PATH to the folder that holds espeak-ng-data");
        }
    }
    if (waveOutGetNumDevs() == 0) {
        // With KELM_AUDIO=alsa:NAME the text names that setting; unset or empty, it names ALSA's
        // default instead.
        reasons.push_back("no sound device answers" +
                          (backend.empty() ? std::string(" (ALSA's \"default\")")
                                           : " (KELM_AUDIO=" + std::string(backend) + ")") +
                          "; set KELM_AUDIO=alsa:NAME to a device that plays (aplay -L lists them)");
    }
    return reasons;
}

void PrintSilenceReasons(const std::vector<std::string>& reasons, const char* program, bool ring)
{
    if (reasons.empty()) return;
    for (const std::string& reason : reasons)
        std::fprintf(stdout, "%s: nothing will be heard: %s.\n", program ? program : "kelmrec", reason.c_str());
    if (ring) std::fputc('\a', stdout);
    // Flushed at once, so the lines are out before the screen is taken.
    std::fflush(stdout);
}

}  // namespace kelm::shell

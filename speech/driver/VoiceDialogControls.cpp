/*
 * Translates between the driver's voice record and the dialog's control values, one function for
 * each direction. Reading picks the voice type by name while writing computes it from the enum's
 * number, so the two agree only while that numbering stands.
 */
#include "speech/driver/VoiceDialogControls.h"

#include <algorithm>

namespace kelm::driver {

VoiceControls ControlsOf(const VoiceCommand& record) noexcept
{
    VoiceControls controls;
    const bool female = record.female != 0;
    if (record.plainVoice != 0) controls.type = female ? VoiceType::Hanako : VoiceType::Taro;
    else controls.type = female ? VoiceType::RoboKo : VoiceType::RoboTaro;
    controls.height = std::clamp(record.voice, 0, kHeightSteps - 1);
    controls.speed = std::clamp(record.speed, 0, kSpeedSteps - 1);
    controls.volume = std::clamp(record.volume, 0, kVolumeSteps - 1);
    controls.highTone = record.highTone != 0;
    controls.echo = record.echo != 0;
    controls.young = record.q != 0;
    return controls;
}

void ApplyControls(const VoiceControls& controls, VoiceCommand& record) noexcept
{
    const int type = static_cast<int>(controls.type);
    // The number splits into two flags: RoboKo is 3, so plainVoice becomes 0 and female becomes 3
    // % 2 = 1. Reordering VoiceType would break both lines.
    record.plainVoice = type < 2 ? 1 : 0;
    record.female = type % 2;
    record.voice = std::clamp(controls.height, 0, kHeightSteps - 1);
    record.speed = std::clamp(controls.speed, 0, kSpeedSteps - 1);
    record.volume = std::clamp(controls.volume, 0, kVolumeSteps - 1);
    record.highTone = controls.highTone ? 1 : 0;
    record.echo = controls.echo ? 1 : 0;
    record.q = controls.young ? 1 : 0;
}

}  // namespace kelm::driver

// What the voice settings dialog's controls show of a voice record, and what they write
// back: the voice type list against the female and plain-voice words, the three trackbars
// and the three check boxes. Words out of their ranges are shown clamped, so they are
// written back clamped; the words the dialog has no control for are left as they are.
#pragma once

#include "speech/driver/DriverSettings.h"

namespace kelm::driver {

/// The voice types of the dialog's list, in its order.
enum class VoiceType : int { Taro = 0, Hanako = 1, RoboTaro = 2, RoboKo = 3 };

/// The controls' values.
struct VoiceControls {
    VoiceType type = VoiceType::Taro;
    int height = 0;  ///< trackbar 0..4 (word 0); its label shows height + 1
    int speed = 0;   ///< trackbar 0..9 (word 2)
    int volume = 0;  ///< trackbar 0..9 (word 4)
    bool highTone = false;
    bool echo = false;
    bool young = false;  ///< the Q flag (word 6)
    bool operator==(const VoiceControls&) const = default;
};

inline constexpr int kHeightSteps = 5;
inline constexpr int kSpeedSteps = 10;
inline constexpr int kVolumeSteps = 10;

/// The controls for `record`: plain voices are types 0 and 1 by the female flag, the robot
/// voices 2 and 3; every value clamped into its control's range, every flag 0 or 1.
VoiceControls ControlsOf(const VoiceCommand& record) noexcept;
/// Writes the controls into `record` (words 0..6 and 15); the others are kept.
void ApplyControls(const VoiceControls& controls, VoiceCommand& record) noexcept;

}  // namespace kelm::driver

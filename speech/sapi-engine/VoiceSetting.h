// A voice's setting record and the attributes of the mode object that speaks with it: what
// the control tags of a client's text change.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/WinTypes.h"

namespace kelm::velsapi {

/// One voice's settings: thirteen 32-bit words, stored as "SAPI%d" strings by the mode
/// object. Words 0..5 drive the synthesis driver; 6..11 steer the text preparation.
struct VoiceSetting {
    enum Word : size_t {
        kVoiceStep,       ///< 0..4: pitch = 50 + 30 x step
        kSpeedStep,       ///< 0..9: speed = 60 + 20 x step
        kHighTone,        ///< 0/1 (the Angry style)
        kVolumeStep,      ///< 0..9: each half of the volume = 6554 x step
        kEcho,            ///< 0/1 (the Happy style)
        kPValue,          ///< the driver's P setting
        kSpaceHandling,   ///< nonzero: spaces between wide characters are dropped
        kLineHandling,    ///< nonzero: line breaks become pauses or vanish
        kEmailContext,    ///< nonzero: e-mail date lines ("+0900") read as Japanese dates
        kNumbersContext,  ///< nonzero: slash dates read as Japanese dates
        kNumbersOrder,    ///< 1 year/month/day, 2 month/day/year, else decided by the numbers
        kAddressContext,  ///< nonzero: digits read one by one
        kUnusedWord,
        kWordCount
    };

    std::array<int32_t, kWordCount> word{0, 6, 0, 7, 0, 0, 1, 0, 0, 0, 0, 0, 0};

    int32_t& operator[](Word index) noexcept { return word[index]; }
    int32_t operator[](Word index) const noexcept { return word[index]; }
};

/// Which attribute a tag changed, as the mode object's attribute message numbers them.
enum class Attribute : int { Pitch = 1, Speed = 2, Volume = 3 };

/// The mode object as the tag interpreter sees it. Called on the thread that interprets
/// the tag (the mode's worker, or the client's thread for injected tags), never two at
/// once for one mode; the mode object serialises against its other users itself.
class IModeAttributes {
public:
    virtual ~IModeAttributes() = default;

    /// The record of the mode's voice; the tags change its words in place.
    virtual VoiceSetting& Setting() = 0;

    virtual WORD Pitch() const = 0;    ///< 50..200
    virtual DWORD Speed() const = 0;   ///< words per minute, 60..260
    virtual DWORD Volume() const = 0;  ///< low half left, high half right
    virtual void SetPitch(WORD pitch) = 0;
    virtual void SetSpeed(DWORD speed) = 0;
    virtual void SetVolume(DWORD volume) = 0;
    /// Tells the mode that an attribute changed (it stores it in the record and notifies
    /// its clients).
    virtual void AttributeChanged(Attribute which) = 0;
    /// Applies the voice settings to the driver port again.
    virtual void ApplyVoiceSettings() = 0;

    /// Emphasis pending: the next converted phrase is stressed.
    virtual void SetEmphasis(bool pending) = 0;

    virtual bool EngineCommandsAllowed() const = 0;
    virtual void SetEngineCommandsAllowed(bool allowed) = 0;
    /// Gives CP932 engine command text to the driver port as setting tokens only: the
    /// settings it carries are stored, nothing is spoken. The text is lent for the call.
    virtual void ApplyEngineCommand(std::string_view cp932) = 0;
};

}  // namespace kelm::velsapi

// The driver's current voice settings, per process: the store VMGetFunction reads, the
// pending prefix of the setting tokens, the support table, and the two ways settings come
// in: tokens built from a type and a value (VMSetFunction, VMSetCommand) and tokens read
// by the front step of every string (VMOut, VMOut1, VMOut2). Callers in one process use it
// from one thread at a time; nothing here is locked.
//
// Design notes:
// (1) A token is "=" letter digit "=". Building one for a value outside its type's range
//     gives no token and stores nothing; a type outside 0..8 gives "==".
// (2) Reading a token stores S V T E P Q and the voice (F M W R) at once; I only goes to
//     the pending prefix, the stored intonation changes through type 5 alone.
// (3) The pending prefix lives from string to string: tokens with no text after them (a
//     VMOut2, a VMSetFunction) are written in front of the next text run spoken.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "speech/textanalysis/FrontStep.h"

namespace kelm::driver {

inline constexpr int kFeatureTypes = 9;  ///< setting types 0..8

/// The current settings (`VMGetFunction` types in brackets), with their values at load.
struct VoiceSettings {
    int32_t female = 0;        ///< [0] 1 female, 0 male
    int32_t voice = 2;         ///< [1] voice number 0..5 (the token digit is one more)
    int32_t highTone = 0;      ///< [2] T 0/1
    int32_t speed = 5;         ///< [3] S 0..9
    int32_t volume = 7;        ///< [4] V 0..9
    int32_t intonation = 2;    ///< [5] I 0..3
    int32_t echo = 0;          ///< [6] E 0/1
    int32_t pan = 0;           ///< [7] P 0 centre, 1 left, 2 right
    int32_t q = 0;             ///< [8] Q 0/1: the Q filter before the other post-processing
    int32_t savedSpeed = -1;   ///< the speed kept while fast-forward is on (-1: none)

    /// The value of a type 0..8; 0 for any other.
    int32_t Get(int type) const noexcept;
    bool operator==(const VoiceSettings&) const = default;
};

/// Whether each type 0..8 is supported (all are); VMSetCommand builds tokens for those only.
struct SupportTable {
    std::array<int32_t, kFeatureTypes> supported{1, 1, 1, 1, 1, 1, 1, 1, 1};

    /// The word of a type 0..8; 0 for any other.
    int32_t Get(int type) const noexcept { return type >= 0 && type < kFeatureTypes ? supported[type] : 0; }
};

using TokenPrefix = kelm::speech::TokenPrefix;

/// The voice record of VMSetCommand and of the settings dialog: sixteen 32-bit words passed
/// by pointer between libraries, so its layout is fixed.
struct VoiceCommand {
    int32_t voice;        ///< word 0: voice number (0..4 from the dialog)
    int32_t female;       ///< word 1
    int32_t speed;        ///< word 2: 0..9
    int32_t highTone;     ///< word 3: 0/1
    int32_t volume;       ///< word 4: 0..9
    int32_t echo;         ///< word 5: 0/1
    int32_t q;            ///< word 6: 0/1
    int32_t other[8];     ///< words 7..14: not read by the driver, kept for the dialog
    int32_t plainVoice;   ///< word 15: 1 for the two plain voices, 0 for the two robot ones
};
static_assert(sizeof(VoiceCommand) == 64 && alignof(VoiceCommand) == 4, "sixteen 32-bit words");

/// The PCM generator's record: eleven 32-bit words.
struct PcmGenParams {
    int32_t tuning[6];      ///< the waveform engine's tuning words (their low 16 bits count)
    int32_t echo;
    int32_t sampleSize;     ///< bits, as VMSetSampleSize takes them
    int32_t q;
    int32_t fastForward;
    int32_t downSampling;
};
static_assert(sizeof(PcmGenParams) == 44, "eleven 32-bit words");

/// What the front step made of one string.
struct FrontStepResult {
    std::string reading;  ///< the text runs rewritten, each after its prefix, ":" between
    int echo = -1;        ///< the string's echo and pan (-1: unset)
    int pan = -1;
};

/// The process's settings, pending prefix and support table.
class DriverSettings {
public:
    const VoiceSettings& Current() const noexcept { return m_settings; }
    const TokenPrefix& Pending() const noexcept { return m_pending; }
    const SupportTable& Support() const noexcept { return m_support; }

    /// The token of a type and value (note 1), storing the value when a token is made:
    /// "" for a value out of range, "==" for a type outside 0..8.
    std::string BuildToken(int type, int value);
    /// The tokens of a voice record, F/M T S V I E Q (no P), each only for a supported type.
    std::string BuildCommand(const VoiceCommand& record);
    /// Reads the tokens of a string and rewrites its text runs (notes 2, 3).
    FrontStepResult FrontStep(std::string_view text);

    /// The six tuning words and the fast-forward and down-sampling flags of PcmGenParams.
    std::array<int32_t, 6>& Tuning() noexcept { return m_tuning; }
    int32_t& FastForward() noexcept { return m_fastForward; }
    int32_t& DownSampling() noexcept { return m_downSampling; }
    void SetEcho(int32_t echo) noexcept { m_settings.echo = echo; }
    void SetQ(int32_t q) noexcept { m_settings.q = q; }
    /// The speed kept while fast-forward is on (-1: none).
    int32_t& SavedSpeed() noexcept { return m_settings.savedSpeed; }
    /// The dictionary choice of the next engine start (0: the best there is, 1..4 a file).
    int32_t& DictInfo() noexcept { return m_dictInfo; }
    /// Forgets the tokens waiting for the next text (the engine starts afresh).
    void ResetPending() noexcept { m_pending.Reset(); }

    /// Back to the values at load (tests).
    void Reset() noexcept { *this = DriverSettings(); }

private:
    VoiceSettings m_settings;
    TokenPrefix m_pending;
    SupportTable m_support;
    std::array<int32_t, 6> m_tuning{};
    int32_t m_fastForward = 0;
    int32_t m_downSampling = 0;
    int32_t m_dictInfo = 0;
};

/// The one store of this process.
DriverSettings& Settings() noexcept;

}  // namespace kelm::driver

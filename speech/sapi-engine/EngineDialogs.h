// The engine's own dialogs, offered to a client through ITTSDialogs: the version box, the
// lexicon (a word and its reading into the user dictionary), the general voice settings
// and the reading rules of the translation. Each is modal over the client's window and
// works on one mode's voice through IDialogVoice.
//
// Design notes:
// (1) A reading is refused in the dialog, before the dictionary sees it, when it holds
//     anything but kana, "ー" and "＾" (half-width forms too) or passes 127 characters: the
//     dictionary would keep it and its rules reject it at every later conversion.
// (2) A field of blanks counts as empty: the add button stays disabled (the dictionary
//     refuses a blank headword anyway).
// (3) Every add that writes nothing (the dictionary's 0 for no room, as well as its
//     negative answers) shows the "辞書登録" box and keeps both fields as typed.
// (4) Speaking goes through the mode's own queue (TextData), so a dialog with no sound
//     device or a refusing destination says nothing and carries on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/com/Sapi4.h"
#include "speech/sapi-engine/VoiceSetting.h"

namespace kelm::velsapi {

/// The mode a dialog works on. Called on the dialog's thread (the client's).
class IDialogVoice {
public:
    virtual ~IDialogVoice() = default;
    virtual size_t ModeNumber() const = 0;
    /// A copy of the mode's voice record.
    virtual VoiceSetting ReadSetting() = 0;
    /// Stores the record; with `attributes` the pitch, speed and volume follow its words
    /// 0, 1 and 3.
    virtual void StoreSetting(const VoiceSetting& setting, bool attributes) = 0;
    /// Applies the record to the driver (TtsModeObject::ApplyVoiceSettings).
    virtual void ApplyVoiceSettings() = 0;
    /// Ends what the voice is saying (ITTSCentral::AudioReset).
    virtual void ResetAudio() = 0;
    /// Queues CP932 text (charset 0) or an engine phonetic reading (charset 2).
    virtual void Speak(VOICECHARSET charset, std::string_view cp932) = 0;
};

/// The reading of the lexicon as the dictionary takes it: hiragana and katakana become
/// half-width katakana, a voiced or half-voiced kana with its own ﾞ or ﾟ, "ー" ｰ and "＾"
/// ^; half-width kana, ｰ and ^ stay. Nothing (design note 1) for any other character, an
/// empty reading or one over 127 characters.
std::optional<std::string> HalfWidthReading(std::string_view cp932);

/// The longest reading the lexicon takes, in characters.
inline constexpr size_t kReadingCharsMax = 127;
/// The longest word, in characters.
inline constexpr size_t kWordCharsMax = 31;

/// The dialogs; each returns when its window has gone (IDOK or IDCANCEL, -1 when it could
/// not be made). The captions of the general and translation dialogs name the mode.
INT_PTR RunAboutDialog(HWND parent);
INT_PTR RunLexiconDialog(HWND parent, IDialogVoice& voice);
INT_PTR RunGeneralDialog(HWND parent, IDialogVoice& voice);
INT_PTR RunTranslateDialog(HWND parent, IDialogVoice& voice);

}  // namespace kelm::velsapi

// The program's settings: one value each under one per-user registry key, read and written
// one at a time. There is no cache: every reader asks when it needs a value and supplies its
// own default when the read does not answer 0.
#pragma once

#include <string>

#include "platform/Registry.h"
#include "platform/WinTypes.h"

/// The key every setting of the program lives under (HKEY_CURRENT_USER).
inline constexpr char KELMREC_SETTINGS_KEY[] = "SOFTWARE\\Kelmvoce_RS\\KELMREC";

/// Reads value `name` into `buffer` of `size` bytes (a held value, HoldUserRegValue, when
/// the stored one cannot be read). 0 on success; -2 when the key cannot be opened; -1 when the value is absent, does not fit, or is not of `expectedType`. The key is
/// opened for reading only, so settings that can be read but not written still read.
/// With an expected type (every reader of the program passes one):
///   REG_DWORD: read only into exactly 4 bytes from a value of exactly 4 bytes;
///   REG_SZ: read only when the text and a terminator fit; the text is always terminated
///   and the rest of the buffer zeroed. A stored text without terminator (the one-byte drive
///   letter) counts as the same text with one.
/// REG_NONE takes the bytes as stored, whatever their type (the buffer's tail untouched).
[[nodiscard]] LONG ReadUserRegValue(LPCSTR name, LPVOID buffer, DWORD size, DWORD expectedType = REG_NONE) noexcept;

/// Stores `size` bytes of `data` as value `name` of type `type`, creating the key when it is
/// missing. 0 on success, else the error of the create or of the save (a full disk, a
/// settings folder without write bits): a failed write never reads as success.
[[nodiscard]] LONG WriteUserRegValue(LPCSTR name, const void* data, DWORD size, DWORD type) noexcept;

/// Holds `size` bytes of `data` as value `name` for this run only: a reader that cannot read
/// the stored value gets these bytes instead (by the same rules), so a default that could
/// not be stored (an unwritable settings folder) still counts. A successful write of the
/// value drops what was held. Any thread.
void HoldUserRegValue(LPCSTR name, const void* data, DWORD size, DWORD type);
/// Drops every held value (tests start each run clean).
void ForgetHeldUserRegValues();

/// A DWORD setting, or `fallback` when it cannot be read as one.
DWORD ReadUserRegDword(LPCSTR name, DWORD fallback) noexcept;
/// Stores a DWORD setting; the result of WriteUserRegValue.
[[nodiscard]] LONG WriteUserRegDword(LPCSTR name, DWORD value) noexcept;

/// Remembers the folder of the project file `projectPath` as "DefaultFolder", in the form
/// File Open starts from: the folder with its final separator. The same folder again writes
/// nothing. 0, else the error of the write.
[[nodiscard]] LONG RememberDefaultFolder(LPCSTR projectPath) noexcept;

/// A real setting kept as text ("-31.0"), read the same in every locale: `fallback` when it
/// is absent or its text is not a finite number as a whole.
double ReadUserRegReal(LPCSTR name, double fallback) noexcept;
/// The text a real setting is kept as: one decimal, a point whatever the locale ("-28.0").
std::string RealSettingText(double value);

// The names of the values, with their stored types and defaults.
namespace kelm::shell::reg {
inline constexpr char kNoiseLevel[] = "NoiseLevel";              // REG_SZ "%.1f" dB, "-31.0"
inline constexpr char kPauseTime[] = "PauseTime";                // REG_DWORD ms, 400
inline constexpr char kAutoAddSection[] = "AutoAddSection";      // REG_DWORD, 0
inline constexpr char kAutoCreateFile[] = "AutogCreateFile";     // REG_DWORD, 1 (stored name kept)
inline constexpr char kAutoRecordStop[] = "AutoRecordStop";      // REG_DWORD, 0 = off
inline constexpr char kRecordSpeed[] = "RecordSpeed";            // REG_DWORD, 1
inline constexpr char kSoundBoost[] = "SoundBoost";              // REG_SZ "%.1f" dB, "0.0"
inline constexpr char kDcOffsetCancel[] = "DcOffsetCancel";      // REG_DWORD
inline constexpr char kEncodeQuality[] = "EncodeQuarty";         // REG_DWORD (stored name kept)
inline constexpr char kRecordStart[] = "RecordStart";            // REG_DWORD
inline constexpr char kCdOnTheFly[] = "CdOnTheFly";              // REG_DWORD, 0
inline constexpr char kCdMakeKind[] = "CdMakeKind";              // REG_DWORD, 0 at every start
inline constexpr char kSessionInfo[] = "SessionInfo";            // REG_DWORD, 0 at every start
inline constexpr char kCdDriveLetter[] = "CdDriveLetter";        // REG_SZ, one or three bytes
inline constexpr char kVoiceGuidance[] = "VoiceGuidance";        // REG_DWORD, 0 on, 1 off
inline constexpr char kRecordingGuidance[] = "RecordingGuidance";// REG_DWORD, 0
inline constexpr char kListFontId[] = "ListFontID";              // REG_DWORD 0-3, 2
inline constexpr char kMsgFontId[] = "MsgFontID";                // REG_DWORD 0-3, 2
inline constexpr char kSectionWidthFormat[] = "SectionWidth%d";  // REG_DWORD, columns 0-6
inline constexpr char kPhraseWidthFormat[] = "PhraseWidth%d";    // REG_DWORD, columns 0-8
inline constexpr char kPlaySpeed[] = "PlaySpeed";                // REG_DWORD 0-4, 1
inline constexpr char kRecordMode[] = "RecordMode";              // REG_DWORD, 1
inline constexpr char kDefaultFolder[] = "DefaultFolder";        // REG_SZ, ends with "\"
inline constexpr char kCreationFolder[] = "CreationFolder";      // REG_SZ
inline constexpr char kTapeAudio[] = "TapeAudio";                // tape export: REG_DWORD
inline constexpr char kTapeSize[] = "TapeSize";
inline constexpr char kTapeFile[] = "TapeFile";                  // REG_SZ
inline constexpr char kTapeFolder[] = "TapeFolder";              // REG_SZ
inline constexpr char kTapeNoVocA1[] = "TapeNoVocA1";
inline constexpr char kTapeNoVocA2[] = "TapeNoVocA2";
inline constexpr char kTapeNoVocB1[] = "TapeNoVocB1";
inline constexpr char kTapeNoVocB2[] = "TapeNoVocB2";
inline constexpr char kTapeAdjustB[] = "TapeAdjustB";
inline constexpr char kTapeGuideTop[] = "TapeGuideTop";
inline constexpr char kTapeGuideTail[] = "TapeGuideTail";
inline constexpr char kTapeGuideTail2[] = "TapeGuideTail2";
inline constexpr char kTapeGuideTimeTop[] = "TapeGuideTimeTop";
inline constexpr char kTapeGuideTimeTail[] = "TapeGuideTimeTail";
inline constexpr char kTapeGuideTimeTail2[] = "TapeGuideTimeTail2";
}  // namespace kelm::shell::reg

// The voice settings store: per user and purpose, which voice mode to use with which pitch,
// speed and volume, under HKEY_CURRENT_USER "Software\Qvx". "Guidance", "TextImport" and
// "TapeExport" are written by the plug-in; "Default" (an administrator's choice) is only
// read; "Skip" names modes never offered.
//
// Design notes:
// (1) Every function opens its keys per call and closes them before returning. A key that
//     cannot be opened counts as all its values absent; a write that fails is traced and
//     otherwise ignored: speech goes on with what it has.
// (2) "ModeID" is REG_SZ "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; anything else (another
//     type, longer than 40 bytes, a malformed text) counts as absent.
// (3) "Pitch", "Speed" and "Volume" are REG_DWORDs; absent, another type or 0 is not
//     applied, so the engine keeps its own value. Volume is kept in percent.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/voice-sapi4/CTTSMode.h"

/// The plug-in's key below HKEY_CURRENT_USER (and below HKEY_USERS ".Default").
inline constexpr char kVoiceSettingsKey[] = "Software\\Qvx";
inline constexpr char kGuidanceSubKey[] = "Guidance";
inline constexpr char kTextImportSubKey[] = "TextImport";
inline constexpr char kTapeExportSubKey[] = "TapeExport";
inline constexpr char kDefaultSubKey[] = "Default";
inline constexpr char kSkipSubKey[] = "Skip";

/// Opens the mode saved under `subKey` on the wave mapper with its saved pitch, speed and
/// volume; a null `subKey` gives DefaultMode. Null when "ModeID" is absent or malformed or
/// the mode does not open (traced).
std::unique_ptr<CTTSMode> LoadMode(const char* subKey);
/// Saves `mode`'s id, pitch, speed and volume (percent) under `subKey`, creating the keys
/// as needed. A failed write is traced and ignored.
void SaveMode(const char* subKey, const CTTSMode& mode);
/// The voice to use when nothing else is asked for: "Guidance", else "Default", else the
/// first offered mode of the user's primary language that opens, else the first offered
/// mode that opens. Null when none opens.
std::unique_ptr<CTTSMode> DefaultMode();

/// The "ModeID" saved under `subKey`; false when the key or the value is absent or the
/// value is malformed (design note 2).
[[nodiscard]] bool ReadSavedModeId(const char* subKey, GUID* id);

/// The ids of the modes listed under "Skip" with a non-zero value (a value that is not a
/// DWORD counts as 1). Names that are no mode id are left out.
std::vector<GUID> ReadSkipList();

/// Makes sure the current user has the plug-in's key. When it is missing, it is created
/// and the default user's tree (HKEY_USERS ".Default" "Software\Qvx") is copied into it,
/// every value and sub-key whole; a user who has the key is left alone. Call it once
/// before the first voice is opened.
void EnsureVoiceSettingsKey();

/// Parses a mode id text (note 2); false for anything but the exact form.
[[nodiscard]] bool ParseModeId(std::string_view text, GUID* id);
/// The mode id text as it is stored.
std::string FormatModeId(REFGUID id);

/// A volume (left in the low half) as a stored percent: low half / 655.
DWORD VolumeToPercent(DWORD volume);
/// A stored percent as a volume: percent x 0xFFFF / 100 in both halves (above 100: 100).
DWORD VolumeFromPercent(DWORD percent);

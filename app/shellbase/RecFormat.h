// The recording formats the program offers, the conversion between the project record's
// format codes and the coding kinds of KELMSOUNDINFO, the text that describes a sound
// format, and byte and millisecond conversions of a sound format.
#pragma once

#include "lib/audio/KelmSoundInfo.h"
#include "lib/book/ImdRecords.h"
#include "platform/CString.h"
#include "platform/WinTypes.h"

class CComboBox;

/// One offered recording format: the four numeric fields of IMDBOOK_PRJ_INFO it stands for.
struct RecFormatRow {
    const char* name;
    DWORD dwFormat;      // project format code
    DWORD dwBitRate;     // bits per second; 0 for PCM
    DWORD dwSampleRate;  // Hz
    DWORD dwChannels;
};

inline constexpr int REC_FORMAT_COUNT = 10;
inline constexpr int REC_FORMAT_DEFAULT = 7;  // "MP3 32kbps Mono"
extern const RecFormatRow g_recFormats[REC_FORMAT_COUNT];

/// The coding kind of a project format code (1 PCM, 2 ADPCM, 3 MPEG, 4 MP3, 5 TVQ); FALSE
/// for any other code, `kind` untouched.
BOOL FormatCodeToCodingKind(DWORD format, DWORD* kind) noexcept;
/// The project format code of a coding kind; FALSE for a kind no project stores.
BOOL CodingKindToFormatCode(DWORD kind, DWORD* format) noexcept;

/// Fills `combo` (may be null) with the row names in order; returns the default row.
int FillRecFormatCombo(CComboBox* combo);
/// Copies row `row`'s code, bit rate, sample rate and channels into `info`: 1; 0 with
/// `info` untouched for a row outside 0-9 or a null record.
int SetRecFormat(int row, IMDBOOK_PRJ_INFO* info) noexcept;
/// The first row that `sound` matches (code, bit rate and channels; for PCM and ADPCM the
/// sample rate too), or -1.
int FindRecFormat(const KELMSOUNDINFO* sound) noexcept;
/// " PCM 22.05kHz Mono", " MP3 32kbps Stereo"...; empty for kinds without a text. FALSE when
/// empty.
BOOL GetAudioFormatText(const KELMSOUNDINFO* sound, CString& text);

/// Bytes to milliseconds at the format's byte rate (the coded rate of MP3 and MPEG unless
/// `pcmRate`); 0, traced, when the rate is 0 (kind 8, a zeroed record).
ULONGLONG SoundBytesToMs(const KELMSOUNDINFO* sound, ULONGLONG bytes, BOOL pcmRate) noexcept;
/// Milliseconds to bytes at the same rate; 0, traced, when the rate is 0.
ULONGLONG SoundMsToBytes(const KELMSOUNDINFO* sound, ULONGLONG ms, BOOL pcmRate) noexcept;
/// The encoder's delay: 0 for PCM and ADPCM; else 83 ms at 16000 Hz, 60 at 22050, 30 others.
DWORD GetEncodeDelayMs(const KELMSOUNDINFO* sound) noexcept;

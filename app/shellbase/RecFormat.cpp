/*
 * Translates between the recording formats a user can pick, the project's format fields and the
 * sound records of the audio code. One table of rows serves the combo box, the copy into a project
 * and the lookup back from a sound record, while a second table pairs format codes with coding
 * kinds. The byte and millisecond conversions share one byte rate, where 0 means that no
 * conversion is possible.
 */
#include "app/shellbase/RecFormat.h"

#include <cstdio>
#include <string>

#include "platform/Trace.h"
#include "platform/ui/WinUI.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("Sound format");

struct CodeKind {
    DWORD format;
    DWORD kind;
};
// Project format codes and coding kinds: stored on both sides, so the values stay.
constexpr CodeKind kCodeKinds[] = {
    {1, KELM_CODING_PCM}, {2, KELM_CODING_ADPCM}, {3, KELM_CODING_MPEG}, {4, KELM_CODING_MP3}, {5, KELM_CODING_TVQ}};

/// The other side of the pair whose `key` field equals `value`; FALSE (out untouched) when none.
BOOL FindPair(DWORD CodeKind::* key, DWORD value, DWORD CodeKind::* other, DWORD* out) noexcept
{
    for (const CodeKind& pair : kCodeKinds)
        if (pair.*key == value) {
            // A null out is allowed, so a caller can merely ask whether the value has a partner.
            if (out) *out = pair.*other;
            return TRUE;
        }
    return FALSE;
}

// Bytes per second: MP3 and MPEG count by bit rate, so 128000 gives 16000. Other kinds, or any
// kind with pcmRate set, count by samples: 44100 Hz, 2 channels and 2 bytes give 176400.
ULONGLONG ByteRate(const KELMSOUNDINFO& sound, BOOL pcmRate)
{
    if (!pcmRate && (sound.dwCodingKind == KELM_CODING_MP3 || sound.dwCodingKind == KELM_CODING_MPEG))
        return sound.dwBitRate / 8;
    // The cast comes first so that the whole product is computed in 64 bits.
    return static_cast<ULONGLONG>(sound.dwSamplesPerSec) * sound.dwChannels * sound.dwBytesPerSample;
}

/// The byte rate of a conversion; 0, traced with what was to be converted, when there is none
/// (kind 8, a zeroed record), so callers answer 0 instead of dividing by it.
ULONGLONG ByteRateOrTrace(const KELMSOUNDINFO* sound, BOOL pcmRate, ULONGLONG amount, const char* unit) noexcept
{
    const ULONGLONG rate = sound ? ByteRate(*sound, pcmRate) : 0;
    if (rate == 0)
        kTrace("no byte rate for coding kind %u: %llu %s taken as 0", sound ? sound->dwCodingKind : 0u,
               static_cast<unsigned long long>(amount), unit);
    return rate;
}

/// "%f" of value / 1000 without trailing zeros and without a trailing point.
std::string Thousandths(DWORD value)
{
    // 22050 prints as "22.050000" and ends as "22.05"; 128000 ends as "128". The point stops the
    // zero stripping, so the zeros of a whole number survive.
    char number[64];
    std::snprintf(number, sizeof number, "%f", value / 1000.0);
    std::string text(number);
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

}  // namespace

// The position of a row is its number in SetRecFormat and FindRecFormat, and the combo is filled
// in this order, so moving a row changes what a row number means. PCM rows keep bit rate 0, which
// FindRecFormat relies on.
const RecFormatRow g_recFormats[REC_FORMAT_COUNT] = {
    {"PCM 44.1kHz Stereo", 1, 0, 44100, 2},    {"PCM 44.1kHz Mono", 1, 0, 44100, 1},
    {"PCM 22.05kHz Mono", 1, 0, 22050, 1},     {"MP3 256kbps Stereo", 4, 256000, 44100, 2},
    {"MP3 128kbps Stereo", 4, 128000, 44100, 2}, {"MP3 64kbps Mono", 4, 64000, 44100, 1},
    {"MP3 48kbps Mono", 4, 48000, 22050, 1},   {"MP3 32kbps Mono", 4, 32000, 22050, 1},
    {"MP3 24kbps Mono", 4, 24000, 16000, 1},   {"MP3 16kbps Mono", 4, 16000, 16000, 1},
};

BOOL FormatCodeToCodingKind(DWORD format, DWORD* kind) noexcept
{
    return FindPair(&CodeKind::format, format, &CodeKind::kind, kind);
}

BOOL CodingKindToFormatCode(DWORD kind, DWORD* format) noexcept
{
    return FindPair(&CodeKind::kind, kind, &CodeKind::format, format);
}

int FillRecFormatCombo(CComboBox* combo)
{
    // Without a combo the call still answers the default row.
    if (combo)
        for (const RecFormatRow& row : g_recFormats) combo->AddString(row.name);
    return REC_FORMAT_DEFAULT;
}

int SetRecFormat(int row, IMDBOOK_PRJ_INFO* info) noexcept
{
    // A row outside the table, such as -1 for no selection, leaves the record untouched.
    if (row < 0 || row >= REC_FORMAT_COUNT || info == nullptr) return 0;
    const RecFormatRow& format = g_recFormats[row];
    info->dwFormat = format.dwFormat;
    info->dwBitRate = format.dwBitRate;
    info->dwSampleRate = format.dwSampleRate;
    info->dwChannels = format.dwChannels;
    return 1;
}

int FindRecFormat(const KELMSOUNDINFO* sound) noexcept
{
    if (sound == nullptr) return -1;
    DWORD format = 0, bitRate = sound->dwBitRate;
    switch (sound->dwCodingKind) {
    // The record's own bit rate is dropped because the PCM rows hold 0 and would otherwise not
    // match.
    case KELM_CODING_PCM: format = 1; bitRate = 0; break;
    case KELM_CODING_ADPCM: format = 2; bitRate = 0; break;
    case KELM_CODING_MP3: format = 4; break;
    case KELM_CODING_TVQ: format = 5; break;
    default: return -1;
    }
    for (int row = 0; row < REC_FORMAT_COUNT; ++row) {
        const RecFormatRow& candidate = g_recFormats[row];
        if (candidate.dwFormat != format || candidate.dwBitRate != bitRate || candidate.dwChannels != sound->dwChannels)
            continue;
        // The sample rate decides only for PCM and ADPCM. An MP3 record matches by bit rate and
        // channels alone, so 128000 in stereo finds row 4 at any sample rate.
        if ((format == 1 || format == 2) && candidate.dwSampleRate != sound->dwSamplesPerSec) continue;
        return row;
    }
    return -1;
}

BOOL GetAudioFormatText(const KELMSOUNDINFO* sound, CString& text)
{
    // Cleared first, so every FALSE return leaves an empty text.
    text.Empty();
    if (sound == nullptr) return FALSE;
    const char* name = nullptr;
    const char* unit = "kHz";
    DWORD value = sound->dwSamplesPerSec;
    switch (sound->dwCodingKind) {
    case KELM_CODING_PCM: name = "PCM"; break;
    case KELM_CODING_ADPCM: name = "ADPCM"; break;
    case KELM_CODING_MP3: name = "MP3"; unit = "kbps"; value = sound->dwBitRate; break;
    case KELM_CODING_MPEG: name = "MP2"; unit = "kbps"; value = sound->dwBitRate; break;
    default: return FALSE;
    }
    // MP3 at 128000 in stereo gives " MP3 128kbps Stereo", with the leading space. Any channel
    // count other than 2 reads as Mono.
    const std::string described = std::string(" ") + name + " " + Thousandths(value) + unit +
                                  (sound->dwChannels == 2 ? " Stereo" : " Mono");
    text = CString(described);
    return TRUE;
}

ULONGLONG SoundBytesToMs(const KELMSOUNDINFO* sound, ULONGLONG bytes, BOOL pcmRate) noexcept
{
    const ULONGLONG rate = ByteRateOrTrace(sound, pcmRate, bytes, "bytes");
    // Multiplying before dividing keeps the part below a second: 8000 bytes at 16000 per second
    // give 500 ms. The result is rounded down.
    return rate == 0 ? 0 : bytes * 1000 / rate;
}

ULONGLONG SoundMsToBytes(const KELMSOUNDINFO* sound, ULONGLONG ms, BOOL pcmRate) noexcept
{
    const ULONGLONG rate = ByteRateOrTrace(sound, pcmRate, ms, "ms");
    // Rounded down to a byte, not to a sample frame: 3 ms at 176400 bytes per second give 529.
    return rate == 0 ? 0 : ms * rate / 1000;
}

DWORD GetEncodeDelayMs(const KELMSOUNDINFO* sound) noexcept
{
    // PCM and ADPCM have no delay, nor does a null record; for other kinds the sample rate alone
    // chooses the value, and 30 covers every rate not named.
    if (sound == nullptr || sound->dwCodingKind == KELM_CODING_PCM || sound->dwCodingKind == KELM_CODING_ADPCM)
        return 0;
    if (sound->dwSamplesPerSec == 16000) return 83;
    if (sound->dwSamplesPerSec == 22050) return 60;
    return 30;
}

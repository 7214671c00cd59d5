// RIFF WAVE files: the one chunk walker that every reader of WAV files uses (the audio
// file object, the WAV decoder, the MPEG decoder for MPEG data wrapped in RIFF), the
// 44-byte header our writers put in front of PCM, and which formats we can decode.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>

#include "lib/audio/KelmSoundInfo.h"
#include "platform/WinTypes.h"

namespace kelm::audio {

/// Reads up to buffer.size() bytes at a byte offset of a file; returns the bytes read
/// (fewer at the end of the file) or -1 when the read failed. Called on the caller's thread.
using ReadAtFunction = std::function<int64_t(uint64_t offset, std::span<BYTE> buffer)>;

inline constexpr WORD kWaveTagPcm = 0x0001;
inline constexpr WORD kWaveTagMpegLayer3 = 0x0055;  // MPEG audio in a RIFF wrapper
inline constexpr WORD kWaveTagPcmOld = 0x1FFF;      // an old tag of PCM, read as tag 1
inline constexpr WORD kWaveTagImaVariant = 0xDA03;  // our four-bit IMA ADPCM variant
inline constexpr WORD kWaveTagExtensible = 0xFFFE;

inline constexpr DWORD kWavHeaderBytes = 44;

/// What the "fmt " and "data" chunks of a RIFF WAVE file say.
struct RiffWaveLayout {
    WORD formatTag = 0;
    WORD channels = 0;
    DWORD samplesPerSec = 0;
    DWORD avgBytesPerSec = 0;
    WORD blockAlign = 0;
    WORD bitsPerSample = 0;
    /// For kWaveTagExtensible: the tag inside a sub-format GUID of the standard form; else 0.
    WORD subFormatTag = 0;
    /// Offset of the first data byte in the file.
    DWORD dataOffset = 0;
    /// Size of the data chunk, limited to the bytes the file holds after dataOffset (an
    /// unfinished recording declares far more than it has).
    DWORD dataBytes = 0;
};

enum class RiffStatus {
    Ok,
    ReadFailed,   // a read failed or came short inside a chunk header or the format chunk
    NotRiffWave,  // no "RIFF"/"riff" ... "WAVE"/"wave" at the start
    NoFormat,     // no "fmt " chunk of at least 16 bytes
    NoData,       // no "data" chunk
};

/// Walks the chunks of a RIFF WAVE file of fileBytes bytes through readAt. Ids are taken in
/// either case as the system always has ("RIFF"/"riff", "WAVE"/"wave", "fmt"/"FMT" whatever
/// the fourth byte, "data"/"DATA"). Each chunk is skipped by its size plus the pad byte that
/// follows an odd size; other chunks may stand before "fmt " ("JUNK", "LIST", "fact"), and
/// "data" may come before "fmt ". The walk ends at the first "data" once "fmt " is known.
[[nodiscard]] RiffStatus ReadRiffWave(const ReadAtFunction& readAt, uint64_t fileBytes, RiffWaveLayout* layout);

/// How a WAV file's samples are coded, for the readers that decode them.
enum class WaveCoding { Pcm, ImaVariant, Unsupported };

/// Pcm: tag 1, 0x1FFF or WAVE_FORMAT_EXTENSIBLE with the PCM sub-format, with 8 or 16 bits;
/// ImaVariant: tag 0xDA03 with one or two channels. Everything else, and any format without
/// a channel or with a rate of 0, is Unsupported: float, 24/32-bit, A-law, mu-law and the
/// other ADPCM kinds would play as noise.
[[nodiscard]] WaveCoding ClassifyWave(const RiffWaveLayout& layout) noexcept;

/// The 44-byte PCM header (tag 1) for `format`'s rate, channels and bytes per sample, with
/// the given RIFF size (offset 4) and data size (offset 40).
std::array<BYTE, kWavHeaderBytes> MakeWavHeader(const KELMSOUNDINFO& format, DWORD riffBytes, DWORD dataBytes) noexcept;

}  // namespace kelm::audio

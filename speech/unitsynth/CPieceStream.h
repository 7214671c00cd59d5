// The piece stream of one sentence: the placement's records of which recorded pieces play
// where, in committed page memory, as the waveform maker reads them back.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/WinTypes.h"

namespace kelm::unitsynth {

/// Record codes of the stream; every record starts with its 16-bit code, all fields
/// little-endian. The placement writes 192 (the working volume) and 193 (0) at the
/// start, and 194 around the first piece of each join of two units; the waveform maker
/// reads all three.
namespace piece {
constexpr WORD kSilence = 224;       ///< 4 bytes: 16-bit length in samples
constexpr WORD kOldSilence = 128;    ///< read as kSilence
constexpr WORD kVoiced = 129;        ///< 16 bytes: gain, byte offset, left, right, spacing
constexpr WORD kUnvoiced = 130;      ///< 16 bytes, as kVoiced
constexpr WORD kPitchUnit = 132;     ///< 16 bytes, as kVoiced (also the zero-gain placeholder)
constexpr WORD kHeldUnit = 136;      ///< 528 bytes: gain, byte offset, left, right, count, 257 periods
constexpr WORD kVolumeBase = 192;    ///< 4 bytes: the base volume level
constexpr WORD kVolumeOffset = 193;  ///< 4 bytes: a signed offset to it
constexpr WORD kFade = 194;          ///< 4 bytes: fade steps of the joins that follow (0: the voice's own)
constexpr WORD kEnd = 225;           ///< 2 bytes
constexpr size_t kHeldPeriods = 257;
constexpr size_t kSmallBytes = 4;
constexpr size_t kPieceBytes = 16;
constexpr size_t kHeldBytes = 528;
}  // namespace piece

/// One record as read back.
struct PieceRecord {
    WORD code = 0;
    WORD value = 0;         ///< silence length, or the value of 192..194
    WORD gain = 0;          ///< 1,024 = 1.0
    DWORD byteOffset = 0;   ///< of the piece's first sample, 2 per sample
    WORD left = 0;
    WORD right = 0;
    DWORD spacing = 0;      ///< to the next piece's centre, samples
    std::vector<WORD> periods;  ///< a held unit's
};

/// The stream: 64 KiB of committed page memory at first, grown by 64 KiB (contents copied,
/// old block released) whenever the next record would not fit. One writer thread; a
/// growth that fails leaves the stream as it was and the write answers false.
class CPieceStream {
public:
    static constexpr DWORD kGrowthBytes = 64 * 1024;

    CPieceStream() = default;
    ~CPieceStream();
    CPieceStream(const CPieceStream&) = delete;
    CPieceStream& operator=(const CPieceStream&) = delete;

    /// Empties the stream for the next sentence (the block is kept).
    void Reset() noexcept;

    [[nodiscard]] bool WriteSilence(WORD samples);
    /// kVoiced, kUnvoiced or kPitchUnit. Spacing is held to 16 bits by the caller.
    [[nodiscard]] bool WritePiece(WORD code, WORD gain, DWORD byteOffset, WORD left, WORD right, DWORD spacing);
    /// Opens a held-unit record with no periods yet; one at a time.
    [[nodiscard]] bool OpenHeld(WORD gain, DWORD byteOffset, WORD left, WORD right);
    bool HeldOpen() const noexcept { return m_heldAt != kNone; }
    /// Adds a period to the open held record; false when none is open or it is full.
    bool AddHeldPeriod(WORD period) noexcept;
    void CloseHeld() noexcept { m_heldAt = kNone; }
    [[nodiscard]] bool WriteValue(WORD code, WORD value);
    [[nodiscard]] bool WriteEnd();

    std::span<const BYTE> Bytes() const noexcept { return {m_pBlock, m_nUsed}; }
    DWORD RecordCount() const noexcept { return m_dwRecords; }
    size_t Capacity() const noexcept { return m_nCapacity; }

private:
    static constexpr size_t kNone = SIZE_MAX;
    // Room for `bytes` more, growing the block as needed; false when it cannot grow.
    bool Reserve(size_t bytes);
    BYTE* Append(size_t bytes);

    BYTE* m_pBlock = nullptr;
    size_t m_nCapacity = 0;
    size_t m_nUsed = 0;
    DWORD m_dwRecords = 0;
    size_t m_heldAt = kNone;
};

/// Reads a stream back record by record, never past its bytes.
class PieceStreamReader {
public:
    explicit PieceStreamReader(std::span<const BYTE> bytes) : m_bytes(bytes) {}
    /// The next record; false at kEnd, at the end of the bytes (`Broken()` tells a record
    /// cut short from a stream without its end), or at a code no record has (`Broken()`).
    bool Next(PieceRecord& record);
    bool Broken() const noexcept { return m_broken; }
    WORD BrokenCode() const noexcept { return m_brokenCode; }

private:
    std::span<const BYTE> m_bytes;
    size_t m_at = 0;
    bool m_broken = false;
    WORD m_brokenCode = 0;
};

}  // namespace kelm::unitsynth

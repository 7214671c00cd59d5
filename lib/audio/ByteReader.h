// Fixed-width reads and writes of file layouts: little-endian for RIFF, big-endian for the
// MPEG audio frame headers' VBR fields. Bounds are checked; nothing is cast from a struct.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "platform/WinTypes.h"

namespace kelm::audio {

/// Reads up to buffer.size() bytes at a byte offset of a file; returns the bytes read
/// (fewer at the end of the file) or -1 when the read failed. Called on the caller's thread.
using ReadAtFunction = std::function<int64_t(uint64_t offset, std::span<BYTE> buffer)>;

/// A cursor over a byte span. A read past the end yields 0 and makes Ok() false for good,
/// so a parser checks once after a run of reads.
class ByteReader {
public:
    explicit ByteReader(std::span<const BYTE> bytes, size_t position = 0) noexcept
        : m_bytes(bytes), m_position(position), m_ok(position <= bytes.size())
    {
    }

    bool Ok() const noexcept { return m_ok; }

    BYTE U8() noexcept { return static_cast<BYTE>(Take(1, false)); }
    WORD Le16() noexcept { return static_cast<WORD>(Take(2, false)); }
    DWORD Le32() noexcept { return static_cast<DWORD>(Take(4, false)); }
    DWORD Be32() noexcept { return static_cast<DWORD>(Take(4, true)); }
    void Skip(size_t count) noexcept
    {
        if (!m_ok || count > m_bytes.size() - m_position) {
            m_ok = false;
            return;
        }
        m_position += count;
    }
    /// True when the next bytes equal `tag` (no move, no failure).
    bool LooksAt(std::span<const char> tag) const noexcept
    {
        if (!m_ok || tag.size() > m_bytes.size() - m_position) return false;
        for (size_t i = 0; i < tag.size(); ++i)
            if (m_bytes[m_position + i] != static_cast<BYTE>(tag[i])) return false;
        return true;
    }

private:
    uint32_t Take(size_t count, bool bigEndian) noexcept
    {
        if (!m_ok || count > m_bytes.size() - m_position) {
            m_ok = false;
            return 0;
        }
        uint32_t value = 0;
        for (size_t i = 0; i < count; ++i) {
            const uint32_t byte = m_bytes[m_position + i];
            value |= bigEndian ? byte << (8 * (count - 1 - i)) : byte << (8 * i);
        }
        m_position += count;
        return value;
    }

    std::span<const BYTE> m_bytes;
    size_t m_position;
    bool m_ok;
};

/// Little-endian stores into a buffer the caller has sized.
inline void StoreLe16(BYTE* at, WORD value) noexcept
{
    at[0] = static_cast<BYTE>(value);
    at[1] = static_cast<BYTE>(value >> 8);
}

inline void StoreLe32(BYTE* at, DWORD value) noexcept
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<BYTE>(value >> (8 * i));
}

}  // namespace kelm::audio

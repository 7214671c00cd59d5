// Fixed-width fields of stored and exchanged layouts, read and written one by one: little-endian
// for RIFF, project records and ISO 9660's "both-endian" halves, big-endian for SCSI command
// blocks, MPEG headers and the other ISO 9660 halves. Bounds are checked; nothing is ever
// cast from a struct. Header-only and free of OS headers, so every layer may use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/WinTypes.h"

namespace kelm::platform {

/// The n-byte unsigned value at `at`, in either byte order; n from 1 to 8.
inline uint64_t LoadLe(const BYTE* at, size_t count) noexcept
{
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) value |= static_cast<uint64_t>(at[i]) << (8 * i);
    return value;
}

inline uint64_t LoadBe(const BYTE* at, size_t count) noexcept
{
    uint64_t value = 0;
    for (size_t i = 0; i < count; ++i) value = value << 8 | at[i];
    return value;
}

/// Stores the low `count` bytes of `value` at `at`, in either byte order.
inline void StoreLe(BYTE* at, uint64_t value, size_t count) noexcept
{
    for (size_t i = 0; i < count; ++i) at[i] = static_cast<BYTE>(value >> (8 * i));
}

inline void StoreBe(BYTE* at, uint64_t value, size_t count) noexcept
{
    for (size_t i = 0; i < count; ++i) at[count - 1 - i] = static_cast<BYTE>(value >> (8 * i));
}

inline WORD LoadLe16(const BYTE* at) noexcept { return static_cast<WORD>(LoadLe(at, 2)); }
inline DWORD LoadLe32(const BYTE* at) noexcept { return static_cast<DWORD>(LoadLe(at, 4)); }
inline WORD LoadBe16(const BYTE* at) noexcept { return static_cast<WORD>(LoadBe(at, 2)); }
inline DWORD LoadBe32(const BYTE* at) noexcept { return static_cast<DWORD>(LoadBe(at, 4)); }
inline void StoreLe16(BYTE* at, WORD value) noexcept { StoreLe(at, value, 2); }
inline void StoreLe32(BYTE* at, DWORD value) noexcept { StoreLe(at, value, 4); }
inline void StoreBe16(BYTE* at, WORD value) noexcept { StoreBe(at, value, 2); }
inline void StoreBe32(BYTE* at, DWORD value) noexcept { StoreBe(at, value, 4); }

/// A cursor over a byte span. A read past the end yields 0 (or leaves the output untouched)
/// and makes Ok() false for good, so a parser checks once after a run of reads.
class ByteReader {
public:
    explicit ByteReader(std::span<const BYTE> bytes, size_t position = 0) noexcept
        : m_bytes(bytes), m_position(position), m_ok(position <= bytes.size())
    {
    }

    [[nodiscard]] bool Ok() const noexcept { return m_ok; }
    size_t Position() const noexcept { return m_position; }
    size_t Remaining() const noexcept { return m_ok ? m_bytes.size() - m_position : 0; }

    BYTE U8() noexcept { return static_cast<BYTE>(Take(1, false)); }
    WORD Le16() noexcept { return static_cast<WORD>(Take(2, false)); }
    DWORD Le32() noexcept { return static_cast<DWORD>(Take(4, false)); }
    uint64_t Le64() noexcept { return Take(8, false); }
    WORD Be16() noexcept { return static_cast<WORD>(Take(2, true)); }
    DWORD Be32() noexcept { return static_cast<DWORD>(Take(4, true)); }
    uint64_t Be64() noexcept { return Take(8, true); }
    /// A 32-bit little-endian field read as the signed value stored in it.
    int32_t LeInt32() noexcept { return static_cast<int32_t>(Le32()); }

    /// Copies the next out.size() bytes into `out`.
    void Bytes(std::span<BYTE> out) noexcept
    {
        if (const BYTE* from = Advance(out.size()); from && !out.empty())
            std::memcpy(out.data(), from, out.size());
    }
    void Bytes(char* out, size_t count) noexcept
    {
        Bytes(std::span<BYTE>(reinterpret_cast<BYTE*>(out), count));
    }
    void Skip(size_t count) noexcept { Advance(count); }

    /// True when the next bytes equal `tag` (no move, no failure).
    bool LooksAt(std::span<const char> tag) const noexcept
    {
        if (!m_ok || tag.size() > m_bytes.size() - m_position) return false;
        return tag.empty() || std::memcmp(m_bytes.data() + m_position, tag.data(), tag.size()) == 0;
    }

private:
    const BYTE* Advance(size_t count) noexcept
    {
        if (!m_ok || count > m_bytes.size() - m_position) {
            m_ok = false;
            return nullptr;
        }
        const BYTE* from = m_bytes.data() + m_position;
        m_position += count;
        return from;
    }
    uint64_t Take(size_t count, bool bigEndian) noexcept
    {
        const BYTE* from = Advance(count);
        if (!from) return 0;
        return bigEndian ? LoadBe(from, count) : LoadLe(from, count);
    }

    std::span<const BYTE> m_bytes;
    size_t m_position;
    bool m_ok;
};

/// The writing twin of ByteReader over a span the caller has sized. A write past the end
/// writes nothing and makes Ok() false for good.
class ByteWriter {
public:
    explicit ByteWriter(std::span<BYTE> out, size_t position = 0) noexcept
        : m_out(out), m_position(position), m_ok(position <= out.size())
    {
    }

    [[nodiscard]] bool Ok() const noexcept { return m_ok; }
    size_t Position() const noexcept { return m_position; }

    void U8(BYTE value) noexcept { Put(value, 1, false); }
    void Le16(WORD value) noexcept { Put(value, 2, false); }
    void Le32(DWORD value) noexcept { Put(value, 4, false); }
    void Le64(uint64_t value) noexcept { Put(value, 8, false); }
    void Be16(WORD value) noexcept { Put(value, 2, true); }
    void Be32(DWORD value) noexcept { Put(value, 4, true); }
    void Be64(uint64_t value) noexcept { Put(value, 8, true); }
    /// A signed value stored in a 32-bit little-endian field.
    void LeInt32(int32_t value) noexcept { Le32(static_cast<DWORD>(value)); }

    void Bytes(std::span<const BYTE> bytes) noexcept
    {
        if (BYTE* to = Advance(bytes.size()); to && !bytes.empty())
            std::memcpy(to, bytes.data(), bytes.size());
    }
    void Bytes(const char* bytes, size_t count) noexcept
    {
        Bytes(std::span<const BYTE>(reinterpret_cast<const BYTE*>(bytes), count));
    }
    /// `count` copies of `value` (padding, blank-filled text fields).
    void Fill(BYTE value, size_t count) noexcept
    {
        if (BYTE* to = Advance(count); to && count != 0) std::memset(to, value, count);
    }

private:
    BYTE* Advance(size_t count) noexcept
    {
        if (!m_ok || count > m_out.size() - m_position) {
            m_ok = false;
            return nullptr;
        }
        BYTE* to = m_out.data() + m_position;
        m_position += count;
        return to;
    }
    void Put(uint64_t value, size_t count, bool bigEndian) noexcept
    {
        if (BYTE* to = Advance(count)) bigEndian ? StoreBe(to, value, count) : StoreLe(to, value, count);
    }

    std::span<BYTE> m_out;
    size_t m_position;
    bool m_ok;
};

}  // namespace kelm::platform

// The scrambling of the reading aid's word lists ("Kanji.org", "Eigo.org"): every byte of
// a line whose value is 0x20 or more is XORed with a 5-bit mask of the line's index (from
// 0, over every line of the file) and the byte's column (from 0); bytes below 0x20 are
// kept. Only the low five bits change, so a byte stays at 0x20 or more, a scrambled line
// never holds a line end, and the same routine scrambles and descrambles.
//
// tools/make_wordlists.py reads the three factors below from this file, so the lists it
// writes and the library that reads them cannot disagree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kelm::imeaid {

inline constexpr uint32_t kScrambleLineFactor = 7;
inline constexpr uint32_t kScrambleColumnFactor = 13;
inline constexpr uint32_t kScrambleOffset = 5;

constexpr uint8_t ScrambleMask(uint32_t lineIndex, size_t column) noexcept
{
    return static_cast<uint8_t>((kScrambleLineFactor * lineIndex + kScrambleColumnFactor * column + kScrambleOffset) % 32);
}

/// Scrambles (or descrambles) one line in place; the line holds no line end.
inline void ScrambleLine(std::span<char> line, uint32_t lineIndex) noexcept
{
    for (size_t column = 0; column < line.size(); ++column) {
        const auto byte = static_cast<uint8_t>(line[column]);
        if (byte >= 0x20) line[column] = static_cast<char>(byte ^ ScrambleMask(lineIndex, column));
    }
}

}  // namespace kelm::imeaid

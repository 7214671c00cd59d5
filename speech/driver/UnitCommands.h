// The unit command stream the chunk generator plays: records of 16-bit little-endian words,
// each beginning with its type, written by the speech engine and the song generator.
//
//   128 pause          type, length (samples)                                       4 bytes
//   129 voiced steady  type, length, position (24 bits + a zero byte), a, b         12 bytes
//   130 unvoiced       as 129                                                       12 bytes
//   132 one period     as 129; length is the period laid (played as a 136 of one)  12 bytes
//   136 periods        type, first period, position + zero byte, a, b, count n,
//                      n signed period differences, zero bytes to a multiple of 4  13 + n, rounded up
//   192, 193 gain      type, value (the factor in the high byte, 128 = 1.0)          4 bytes
//   194 tone           type, value (the signed coefficient in the high byte)         4 bytes
//   224, 225 end       type, length of the closing silence                           4 bytes
//
// position, a and b are copied from a unit part of the dictionary (VoiceDictionary.h).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/WinTypes.h"

namespace kelm::driver {

enum class UnitCommand : WORD {
    Pause = 128,
    VoicedSteady = 129,
    Unvoiced = 130,
    OnePeriod = 132,
    Periods = 136,
    GainOne = 192,
    GainTwo = 193,
    Tone = 194,
    End = 224,
    EndOther = 225,
};

/// Bytes of a 136 record with `deltas` differences.
constexpr size_t PeriodsRecordBytes(size_t deltas) noexcept { return (13 + deltas + 3) / 4 * 4; }

/// Appends records to a stream (tests, the speech engine, the song generator).
class UnitCommandWriter {
public:
    void Pause(WORD lengthSamples);
    /// 129, 130 or 132.
    void Unit(UnitCommand type, WORD lengthSamples, DWORD position, WORD a, WORD b);
    /// A 136 record: periods first, first + d1, first + d1 + d2, ... (at most 255 deltas).
    void Periods(WORD firstPeriod, DWORD position, WORD a, WORD b, std::span<const int8_t> deltas);
    /// 192 or 193 with the factor in the high byte; 194 with the signed coefficient.
    void Gain(UnitCommand type, BYTE factor);
    void Tone(int8_t coefficient);
    void End(WORD lengthSamples, UnitCommand type = UnitCommand::End);
    /// Any two words (tests of unknown records).
    void Raw(WORD type, WORD value);

    const std::vector<BYTE>& Bytes() const noexcept { return m_bytes; }

private:
    void Word(WORD value);
    std::vector<BYTE> m_bytes;
};

}  // namespace kelm::driver

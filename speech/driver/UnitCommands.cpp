/*
 * Builds a stream of unit commands by appending words, low byte first, to one growing byte vector.
 * Fixed-size records go through Raw or Unit, and Periods extends a Unit record with its
 * differences.
 */
#include "speech/driver/UnitCommands.h"

#include <algorithm>

namespace kelm::driver {

void UnitCommandWriter::Word(WORD value)
{
    m_bytes.push_back(static_cast<BYTE>(value));
    m_bytes.push_back(static_cast<BYTE>(value >> 8));
}

void UnitCommandWriter::Pause(WORD lengthSamples) { Raw(static_cast<WORD>(UnitCommand::Pause), lengthSamples); }

void UnitCommandWriter::Unit(UnitCommand type, WORD lengthSamples, DWORD position, WORD a, WORD b)
{
    Word(static_cast<WORD>(type));
    Word(lengthSamples);
    Word(static_cast<WORD>(position));
    // Position 0x123456 is written as the words 0x3456 and 0x0012; bits above the 24th are
    // dropped.
    Word(static_cast<WORD>(position >> 16 & 0xFF));
    Word(a);
    Word(b);
}

void UnitCommandWriter::Periods(WORD firstPeriod, DWORD position, WORD a, WORD b, std::span<const int8_t> deltas)
{
    const size_t count = std::min<size_t>(deltas.size(), 255);
    const size_t start = m_bytes.size();
    Unit(UnitCommand::Periods, firstPeriod, position, a, b);
    m_bytes.push_back(static_cast<BYTE>(count));
    for (size_t i = 0; i < count; ++i) m_bytes.push_back(static_cast<BYTE>(deltas[i]));
    // Pads with zeros: five differences make 18 bytes, filled up to 20.
    m_bytes.resize(start + PeriodsRecordBytes(count), 0);
}

// A factor of 128 is written as 0x8000.
void UnitCommandWriter::Gain(UnitCommand type, BYTE factor) { Raw(static_cast<WORD>(type), static_cast<WORD>(factor << 8)); }

void UnitCommandWriter::Tone(int8_t coefficient)
{
    // Going through BYTE keeps just the eight bits of a negative value: -2 is written as 0xFE00.
    Raw(static_cast<WORD>(UnitCommand::Tone), static_cast<WORD>(static_cast<BYTE>(coefficient) << 8));
}

void UnitCommandWriter::End(WORD lengthSamples, UnitCommand type) { Raw(static_cast<WORD>(type), lengthSamples); }

void UnitCommandWriter::Raw(WORD type, WORD value)
{
    Word(type);
    Word(value);
}

}  // namespace kelm::driver

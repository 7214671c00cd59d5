/*
 * Maps pitch indices to periods and frequencies back to indices through one constant table.
 * Lookups clamp the index first, so any int is accepted. The reverse search counts entries and
 * therefore depends on the table never rising.
 */
#include "speech/driver/PitchPeriods.h"

#include <algorithm>

namespace kelm::driver {

namespace {

// Neighbours may be equal near the short end (57, 57), but no entry may exceed the one before it.
constexpr std::array<WORD, kPitchPeriodCount> kPeriods = {
    247, 243, 239, 236, 232, 228, 225, 221, 218, 214, 211, 208,  //
    205, 201, 198, 195, 192, 189, 186, 183, 181, 178, 175, 172,  //
    170, 167, 164, 162, 159, 157, 154, 152, 150, 147, 145, 143,  //
    140, 138, 136, 134, 132, 130, 128, 126, 124, 122, 120, 118,  //
    116, 115, 113, 111, 109, 108, 106, 104, 103, 101, 99,  98,   //
    96,  95,  93,  92,  91,  89,  88,  86,  85,  84,  82,  81,   //
    80,  79,  77,  76,  75,  74,  73,  72,  70,  69,  68,  67,   //
    66,  65,  64,  63,  62,  61,  60,  59,  58,  57,  57,  56,   //
    55,  54,  53,  52,  51,  51,  50,  49,  48,  48,  47,  46,   //
    45,  45,  44,  43,  43,  42,  41,  41,  40,  39,  39,  38,   //
    38,  37,  36,  36,  35,  35,  34,  34,  33,  33,  32,  32,   //
    31,  31,  30,  30,  29,  29,  28,  28,  27,  27,  27,  26,   //
    26,  25,  25,  25,  24,  24,  23,  23,  23,  22,  22,  22,   //
    21,  21,  21,  20,  20,  20,  19,  19,  19,  19,  18,  18};

}  // namespace

const std::array<WORD, kPitchPeriodCount>& PitchPeriodTable() noexcept { return kPeriods; }

WORD PitchPeriodAt(int index) noexcept { return kPeriods[static_cast<size_t>(ClampPitchIndex(index))]; }

int PitchIndexOfHz(double hz) noexcept
{
    // Written as a negation so that NaN is turned away along with zero and negative values.
    if (!(hz > 0)) return 0;
    const double period = kPitchTableRate / hz;
    // In a falling table the count is the index of the first period not above the wanted one. 100
    // Hz asks for 110.25 samples; 52 entries are greater, and entry 52 is 109. Above the highest
    // pitch all 168 count, which the clamp brings to 167.
    const auto greater = std::count_if(kPeriods.begin(), kPeriods.end(), [&](WORD p) { return p > period; });
    return ClampPitchIndex(static_cast<int>(greater));
}

DWORD PitchPeriodAtRate(int index, DWORD rate) noexcept
{
    // Multiplied in 64 bits before dividing, so the product cannot overflow: 247 at 8,000 Hz gives
    // 179.
    const DWORD period = static_cast<DWORD>(uint64_t{PitchPeriodAt(index)} * rate / kPitchTableRate);
    return std::max<DWORD>(period, 1);
}

}  // namespace kelm::driver

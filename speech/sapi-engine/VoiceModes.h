// The eight voices the engine offers a speech client: their ids, their mode records and how
// a client's wish is matched to one of them.
#pragma once

#include <array>
#include <optional>

#include "platform/com/Sapi4.h"

namespace kelm::velsapi {

inline constexpr size_t kModeCount = 8;

/// Mode m's id: the engine id with F41..F47 for modes 0..6 and F4C for mode 7.
GUID ModeId(size_t mode) noexcept;
/// The mode number of an id; nothing for any other id.
std::optional<size_t> ModeIndexOf(REFGUID modeId) noexcept;

/// The wide record of mode m (< kModeCount).
const TTSMODEINFOW& ModeRecordW(size_t mode) noexcept;
/// The ANSI (CP932) form of a wide record.
TTSMODEINFOA ToAnsiRecord(const TTSMODEINFOW& wide);
/// The wide form of an ANSI record (what a client's wish in ANSI means).
TTSMODEINFOW ToWideRecord(const TTSMODEINFOA& ansi);

/// Telephone voices (modes 6 and 7) speak at 8,000 Hz.
inline bool IsTelephoneMode(size_t mode) noexcept { return mode == 6 || mode == 7; }

/// The mode that fits a client's wish: the one with its mode id; else the first whose name
/// begins with one of the persona words (Telephone female, Telephone male, Robot female,
/// Robot male, Child female, Child male, Standard female, Standard male, in that order)
/// that the wished name begins with; else mode 0.
size_t FindMode(const TTSMODEINFOW& wanted) noexcept;

}  // namespace kelm::velsapi

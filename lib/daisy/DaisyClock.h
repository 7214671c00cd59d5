// Clock values read from DAISY books (SMIL clip times and durations, NCC and SMIL head
// times), told apart from text that is not a clock value, so a damaged time reads as "not
// known" instead of as 0 ms.
#pragma once

#include <string_view>

#include "platform/WinTypes.h"

namespace kelm::daisy {

/// Reads a SMIL clock value into milliseconds. Accepted, with blanks around and an
/// optional "npt=" before the value:
///   full clock   "h:mm:ss" (hours any number of digits),
///   partial      "mm:ss",
///   time count   "n" with the unit "h", "min", "s", "ms" or none (seconds),
/// each with an optional fraction ".d..." (of the seconds, or of the count), cut to whole
/// milliseconds. Minutes and seconds of the clock forms are one or two digits below 60
/// (books written with "%d" give "0:0:5"). Anything else, and values of 0xFFFFFFFF ms or
/// more, give false with *ms untouched.
[[nodiscard]] bool ParseClockValue(std::string_view text, DWORD* ms);

}  // namespace kelm::daisy

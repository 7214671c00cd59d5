// Small text helpers every DAISY test uses: the system's text from a UTF-8 literal, and a
// time of the readers as a failure message shows it.
#pragma once

#include <string>

#include "platform/CodePage.h"
#include "platform/WinTypes.h"

namespace kelm::daisytest {

/// A time the readers did not find (0xFFFFFFFF).
inline constexpr DWORD kUnknownMs = 0xFFFFFFFF;

/// `utf8` as the system's CP932.
inline std::string Cp932(const char* utf8) { return kelm::platform::Utf8ToCp932(utf8); }

/// Milliseconds as digits, "?" for kUnknownMs.
inline std::string MsText(DWORD ms) { return ms == kUnknownMs ? "?" : std::to_string(ms); }

}  // namespace kelm::daisytest

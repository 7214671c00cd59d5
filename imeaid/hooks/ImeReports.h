// What the reading aid's hook library tells the reading control: reports of what the input
// method did, worked out from the messages a window receives and from the window's input
// context. Each report is a code and a CP932 text of at most 255 bytes, cut at a character
// boundary.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/WinUser.h"

namespace kelm::imeaid {

enum ReportCode : DWORD {
    kKeyReport = 1001,              ///< key name or the character the key types
    kCompositionReport = 1002,      ///< the whole composition; empty when cleared
    kResultReport = 1003,           ///< the result just committed
    kInputModeReport = 1004,        ///< input-mode text
    kConversionModeReport = 1005,   ///< conversion-mode text; empty when it does not apply
    kTargetReport = 1006,           ///< the target clause's bytes; empty when none
    kSetWatchedWindowReport = 256,  ///< sent to the control by others, never by the hooks
};

/// The most bytes of text a report carries.
constexpr size_t kReportTextLimit = 255;

struct Report {
    DWORD code;
    std::string text;  // CP932
    bool operator==(const Report&) const = default;
};
using Reports = std::vector<Report>;

/// The name of a key going down, else the one character it types with that key state (a
/// Japanese 106-key layout), else "".
std::string KeyName(UINT virtualKey, const BYTE* keyState);

/// The conversion-mode text of a sentence mode ("%x" of an unknown one).
std::string ConversionModeText(DWORD sentence);

/// The reports of a message that reached `source` (WM_IME_COMPOSITION, WM_IME_ENDCOMPOSITION,
/// WM_IME_NOTIFY), read from the window's input context; none for other messages.
Reports ReportsOf(HWND source, UINT message, WPARAM wParam, LPARAM lParam);

/// The bytes of the characters of `composition` whose attribute byte (missing ones read as
/// ATTR_INPUT) is ATTR_TARGET_CONVERTED, in order.
std::string TargetClause(std::string_view composition, std::string_view attributes);

}  // namespace kelm::imeaid

// The keys that make a speaking window announce itself again, in every dialog and browser.
#pragma once

#include "platform/WinTypes.h"

/// True for F9 and F12.
constexpr bool IsGuidanceKey(UINT virtualKey) noexcept { return virtualKey == 0x78 || virtualKey == 0x7B; }

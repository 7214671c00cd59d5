// The keys that make a speaking window announce itself again, in every dialog and browser.
#pragma once

#include "platform/WinTypes.h"
#include "platform/res/ResourceDefs.h"

/// True for F9 and F12.
constexpr bool IsGuidanceKey(UINT virtualKey) noexcept { return virtualKey == VK_F9 || virtualKey == VK_F12; }

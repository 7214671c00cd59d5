// Fonts of windows: the cell model of the canvas (platform/canvas/Gdi.h) measured
// through a window's device context, and the font a window is given (WM_SETFONT), which it
// holds as a counted reference until it is given another or goes.
#pragma once

#include "platform/canvas/Gdi.h"
#include "platform/ui/WinUser.h"

#define WM_SETFONT 0x0030u
#define WM_GETFONT 0x0031u

/// A device context on the window's image when the window layer gives one
/// (kelm::canvas::OpenWindowDc), else one for measuring in the window, with the system font
/// selected, as on Win32; ReleaseDC frees it. Null for a stale window.
HDC GetDC(HWND window) noexcept;
int ReleaseDC(HWND window, HDC dc) noexcept;

namespace kelm::ui {

using kelm::canvas::CellOfFont;
using kelm::canvas::FontCell;
using kelm::canvas::HeightOfPoints;
using kelm::canvas::SystemFontCell;

}  // namespace kelm::ui

// Fonts over a fixed-cell model of ours, so measuring gives the same numbers on every
// machine and in the terminal: a font's cell is as high as its height and half as wide
// (rounded up), a double-byte character takes two cells.
#pragma once

#include "platform/ui/WinUser.h"
#include "platform/ui/canvas/Gdi.h"

namespace kelm::ui {

/// The cell of a font: its text height (tmHeight) and the width of a single-byte
/// character (tmAveCharWidth).
struct FontCell {
    LONG height = 0;
    LONG width = 0;
};

/// The cell of a font asked for with a LOGFONT height (negative: the character height,
/// positive: the cell height; both the same here; 0: the system font's 16) and width (0:
/// half the height, rounded up).
FontCell CellOfFont(LONG height, LONG width = 0) noexcept;
/// The LOGFONT height of a font of `points` at 96 pixels per inch (negative).
LONG HeightOfPoints(int points) noexcept;
/// The system font's cell (dialogs without a font of their own).
FontCell SystemFontCell() noexcept;

}  // namespace kelm::ui

// What the terminal shows, as cells: the window layer's windows drawn as text, one cell
// 8 x 16 pixels of the layer's geometry. The front end copies the cells to the terminal;
// tests read them as text.
//
// Design notes:
// (1) Text comes in CP932 and is kept per cell in UTF-8; a double-byte character takes two
//     cells, and one that would be cut at a clip edge is left out whole.
// (2) DrawWindow draws a top-level window and its visible children at their places: a
//     dialog as a box with its caption in the top edge, statics as their text, push
//     buttons as "[ OK ]" (the default one "[<OK>]", an owner-drawn one by its name: window
//     text, else the string of its control id), check boxes "[x]", radio buttons "(*)",
//     group boxes as boxes, edits as their text, combo boxes as "[text v]", progress bars
//     with their percentage and sliders with their value. Disabled controls are dim, the
//     focused one reversed; the cursor stands on the focused control (in an edit, on its
//     caret), so a screen magnifier follows it. Mnemonic "&" marks are not shown.
// (3) Colours: each control is shown in the colours its parent answers to WM_CTLCOLOR*
//     (platform/ui/ControlColors.h), as the nearest of the terminal's eight; a control
//     left at the system colours keeps the terminal's own. In high contrast nothing is
//     coloured: the whole screen is white on black.
// (4) A dropped combo box shows its list in a box under it, the selected item reversed
//     and the cursor on it; the list lies over the controls below.
// (5) The tooltip text handed to DrawWindow stands on the row under the focused control,
//     reversed (a terminal has no hover; the front end asks for it when the focus moves).
// UI thread (DrawWindow reads windows of the calling thread).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/WinUI.h"

namespace kelm::ui::terminal {

constexpr int kCellWidth = 8;
constexpr int kCellHeight = 16;

/// A terminal colour: 0-7 as ANSI numbers them (bit 0 red, bit 1 green, bit 2 blue), or
/// kDefaultColor for the terminal's own.
constexpr short kDefaultColor = -1;
/// The nearest of the eight colours to a COLORREF.
short NearestTerminalColor(DWORD colorRef);

enum CellStyle : unsigned {
    kPlain = 0,
    kDim = 1,
    kReverse = 2,
};

class CellScreen {
public:
    CellScreen(int columns, int rows);

    int Columns() const { return m_columns; }
    int Rows() const { return m_rows; }
    /// Clears every cell and the view origin.
    void Clear();
    /// Writes CP932 text from (column, row) up to the column `right` (exclusive; -1: the
    /// screen's edge); returns the column after the text.
    int Put(int column, int row, std::string_view cp932, int right = -1, unsigned style = kPlain);
    /// A box with the CP932 caption in its top edge, over cells [left, right) x [top, bottom).
    void Box(int left, int top, int right, int bottom, std::string_view caption = {});
    void SetCursor(int column, int row);
    int CursorColumn() const { return m_cursorColumn; }
    int CursorRow() const { return m_cursorRow; }
    /// The cell a terminal smaller than the screen shows at its top left (0, 0 unless the
    /// front end scrolled the focused control into view).
    void SetViewOrigin(int column, int row);
    int ViewColumn() const { return m_viewColumn; }
    int ViewRow() const { return m_viewRow; }
    /// A row as UTF-8 text, trailing blanks cut.
    std::string Row(int row) const;
    /// All rows, each ending with "\n".
    std::string Text() const;
    unsigned StyleAt(int column, int row) const;
    /// Colours the cells [left, right) x [top, bottom) (design note 3).
    void Paint(int left, int top, int right, int bottom, short foreground, short background);
    short ForegroundAt(int column, int row) const;
    short BackgroundAt(int column, int row) const;
    /// A cell's character (UTF-8); empty for the right half of a wide one or a bad place.
    const std::string& CellText(int column, int row) const;

private:
    struct Cell {
        std::string text = " ";  // UTF-8; empty for the right half of a wide character
        unsigned style = kPlain;
        short foreground = kDefaultColor;
        short background = kDefaultColor;
    };
    const Cell* Find(int column, int row) const;
    Cell* At(int column, int row);

    int m_columns;
    int m_rows;
    std::vector<Cell> m_cells;
    int m_cursorColumn = 0;
    int m_cursorRow = 0;
    int m_viewColumn = 0;
    int m_viewRow = 0;
};

/// Design notes 2 to 5: `focusTip` is the focused control's tooltip text (CP932), shown
/// when that control is in this window.
void DrawWindow(CellScreen& screen, HWND window, std::string_view focusTip = {});

/// Whether high contrast is on (SPI_GETHIGHCONTRAST).
bool HighContrastOn();

}  // namespace kelm::ui::terminal

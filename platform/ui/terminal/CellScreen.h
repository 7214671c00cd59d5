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
// UI thread (DrawWindow reads windows of the calling thread).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/WinUI.h"

namespace kelm::ui::terminal {

constexpr int kCellWidth = 8;
constexpr int kCellHeight = 16;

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
    /// Clears every cell.
    void Clear();
    /// Writes CP932 text from (column, row) up to the column `right` (exclusive; -1: the
    /// screen's edge); returns the column after the text.
    int Put(int column, int row, std::string_view cp932, int right = -1, unsigned style = kPlain);
    /// A box with the CP932 caption in its top edge, over cells [left, right) x [top, bottom).
    void Box(int left, int top, int right, int bottom, std::string_view caption = {});
    void SetCursor(int column, int row);
    int CursorColumn() const { return m_cursorColumn; }
    int CursorRow() const { return m_cursorRow; }
    /// A row as UTF-8 text, trailing blanks cut.
    std::string Row(int row) const;
    /// All rows, each ending with "\n".
    std::string Text() const;
    unsigned StyleAt(int column, int row) const;
    /// A cell's character (UTF-8); empty for the right half of a wide one or a bad place.
    const std::string& CellText(int column, int row) const;

private:
    struct Cell {
        std::string text = " ";  // UTF-8; empty for the right half of a wide character
        unsigned style = kPlain;
    };
    Cell* At(int column, int row);

    int m_columns;
    int m_rows;
    std::vector<Cell> m_cells;
    int m_cursorColumn = 0;
    int m_cursorRow = 0;
};

/// Design note 2.
void DrawWindow(CellScreen& screen, HWND window);

}  // namespace kelm::ui::terminal

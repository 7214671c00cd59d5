/*
 * Draws a window and its controls as text in a grid of character cells. CellScreen holds the grid,
 * the cursor and the view origin; Put, Box and Paint change cells inside the grid and pass over
 * those outside it. DrawWindow is the way in: it draws the window's box, walks the visible
 * children through DrawChildren and DrawControl, and then lays the tooltip, dropped combo lists
 * and menus on top, so that what is drawn later covers what came before. While it runs, two
 * thread-local records carry the pixel-to-cell origin and the things put off until the controls
 * are done. Text comes from the controls as CP932 and is kept in the cells as UTF-8.
 */
#include "platform/ui/terminal/CellScreen.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/CodePage.h"
#include "platform/res/Resource.h"
#include "platform/ui/ToolTips.h"
#include "platform/ui/TreeView.h"

namespace kelm::ui::terminal {

// Negative sizes become 0, which gives an empty grid. The cell count is taken from the clamped
// members, so the class must declare m_columns and m_rows before m_cells.
CellScreen::CellScreen(int columns, int rows)
    : m_columns(std::max(columns, 0)), m_rows(std::max(rows, 0)),
      m_cells(static_cast<size_t>(m_columns) * static_cast<size_t>(m_rows))
{
}

void CellScreen::Clear()
{
    std::fill(m_cells.begin(), m_cells.end(), Cell{});
    m_viewColumn = 0;
    m_viewRow = 0;
}

// The one bounds check for the grid: a place outside gives nullptr, which lets the drawing code
// run over the edges and skip those cells. Cells lie row after row, so on a 120-column screen
// column 5 of row 2 is cell 2 * 120 + 5 = 245.
CellScreen::Cell* CellScreen::At(int column, int row)
{
    if (column < 0 || row < 0 || column >= m_columns || row >= m_rows) return nullptr;
    return &m_cells[static_cast<size_t>(row) * static_cast<size_t>(m_columns) + static_cast<size_t>(column)];
}

// Writes characters up to the exclusive edge `right` (negative means the screen's width) and
// returns the column after the last one, so calls can be chained. Text and style change, while
// colours painted earlier stay. Characters that start left of column 0 are not drawn but still
// take up their width.
int CellScreen::Put(int column, int row, std::string_view cp932, int right, unsigned style)
{
    const int edge = right < 0 ? m_columns : std::min(right, m_columns);
    for (size_t at = 0; at < cp932.size();) {
        const size_t length = kelm::platform::Cp932CharLength(cp932, at);
        const int width = static_cast<int>(length);  // a double-byte character is two cells wide
        // A wide character is not split at the edge: with `right` 10 and "a表" put at column 8, the
        // "a" goes to 8, the next would need 9 and 10, and the call returns 9.
        if (column + width > edge) break;
        if (column >= 0) {
            if (Cell* cell = At(column, row)) {
                cell->text = kelm::platform::Cp932ToUtf8(cp932.substr(at, length));
                cell->style = style;
            }
            // The second cell of a wide character holds empty text, so that joining a row's cells
            // gives the character once, but it takes the style too so that a highlight covers both
            // halves.
            if (width == 2) {
                if (Cell* half = At(column + 1, row)) {
                    half->text.clear();
                    half->style = style;
                }
            }
        }
        column += width;
        at += length;
    }
    return column;
}

// Right and bottom are exclusive. The inside is blanked, so a box must be drawn before whatever
// belongs in it. Each cell is replaced whole, which also drops colours painted there before.
void CellScreen::Box(int left, int top, int right, int bottom, std::string_view caption)
{
    if (right - left < 2 || bottom - top < 2) return;
    const auto set = [this](int column, int row, const char* text) {
        if (Cell* cell = At(column, row)) *cell = Cell{text, kPlain};
    };
    for (int column = left + 1; column < right - 1; ++column) {
        set(column, top, "─");
        set(column, bottom - 1, "─");
    }
    for (int row = top + 1; row < bottom - 1; ++row) {
        set(left, row, "│");
        set(right - 1, row, "│");
        for (int column = left + 1; column < right - 1; ++column) set(column, row, " ");
    }
    set(left, top, "┌");
    set(right - 1, top, "┐");
    set(left, bottom - 1, "└");
    set(right - 1, bottom - 1, "┘");
    // The caption stops one cell earlier than the blank after it, so a cut caption still has that
    // blank. In a box from 0 to 10, "abcdefgh" shows "abcd" in columns 3 to 6, a blank in 7, and
    // line and corner in 8 and 9.
    if (!caption.empty()) {
        const int end = Put(left + 2, top, " ", right - 2);
        Put(Put(end, top, caption, right - 3), top, " ", right - 2);
    }
}

// Clamped into the grid; the inner max keeps the upper limit at 0 for an empty grid, as std::clamp
// needs a limit no lower than the first.
void CellScreen::SetViewOrigin(int column, int row)
{
    m_viewColumn = std::clamp(column, 0, std::max(m_columns - 1, 0));
    m_viewRow = std::clamp(row, 0, std::max(m_rows - 1, 0));
}

// The place is clamped into the grid. There is one cursor, so during a draw the last call wins;
// the drawing order decides where it ends up.
void CellScreen::SetCursor(int column, int row)
{
    m_cursorColumn = std::clamp(column, 0, std::max(m_columns - 1, 0));
    m_cursorRow = std::clamp(row, 0, std::max(m_rows - 1, 0));
}

std::string CellScreen::Row(int row) const
{
    std::string text;
    if (row < 0 || row >= m_rows) return text;
    for (int column = 0; column < m_columns; ++column)
        text += m_cells[static_cast<size_t>(row) * static_cast<size_t>(m_columns) + static_cast<size_t>(column)].text;
    // For a row of nothing but blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole text is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string CellScreen::Text() const
{
    std::string text;
    for (int row = 0; row < m_rows; ++row) text += Row(row) + "\n";
    return text;
}

// The cast lets const readers share the bounds check in At, which itself changes nothing.
const CellScreen::Cell* CellScreen::Find(int column, int row) const
{
    return const_cast<CellScreen*>(this)->At(column, row);
}

unsigned CellScreen::StyleAt(int column, int row) const
{
    const Cell* cell = Find(column, row);
    return cell ? cell->style : kPlain;
}

// Sets colours over a half-open rectangle and leaves text and style alone, so it can follow the
// drawing of a control.
void CellScreen::Paint(int left, int top, int right, int bottom, short foreground, short background)
{
    for (int row = top; row < bottom; ++row)
        for (int column = left; column < right; ++column)
            if (Cell* cell = At(column, row)) {
                cell->foreground = foreground;
                cell->background = background;
            }
}

short CellScreen::ForegroundAt(int column, int row) const
{
    const Cell* cell = Find(column, row);
    return cell ? cell->foreground : kDefaultColor;
}

short CellScreen::BackgroundAt(int column, int row) const
{
    const Cell* cell = Find(column, row);
    return cell ? cell->background : kDefaultColor;
}

// Returns a reference, so a place outside the grid needs a string that outlives the call; the
// static one serves for that.
const std::string& CellScreen::CellText(int column, int row) const
{
    static const std::string none;
    const Cell* cell = Find(column, row);
    return cell ? cell->text : none;
}

// Reads a COLORREF, with red in the lowest byte, and makes each channel one bit: red 1, green 2,
// blue 4. A channel counts from 0x80 up, so RGB(255, 128, 0) gives 1 + 2 = 3, the terminal's
// yellow, and 0x7F in all three gives 0.
short NearestTerminalColor(DWORD colorRef)
{
    const bool red = (colorRef & 0xFFu) > 0x7Fu;
    const bool green = ((colorRef >> 8) & 0xFFu) > 0x7Fu;
    const bool blue = ((colorRef >> 16) & 0xFFu) > 0x7Fu;
    return static_cast<short>((red ? 1 : 0) | (green ? 2 : 0) | (blue ? 4 : 0));
}

bool HighContrastOn()
{
    // The structure's size must be filled in before the call. If the query fails, the answer is
    // false.
    HIGHCONTRASTA contrast{sizeof(HIGHCONTRASTA), 0, nullptr};
    return SystemParametersInfoA(SPI_GETHIGHCONTRAST, sizeof contrast, &contrast, 0) &&
           (contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

namespace {

std::string ClassOf(HWND window) { return kelm::ui::ClassNameOf(window); }
std::string TextOf(HWND window) { return kelm::ui::WindowTextOf(window); }

/// The text without its mnemonic marks ("&&" stays one "&").
std::string WithoutMnemonics(std::string_view text)
{
    std::string shown;
    for (size_t at = 0; at < text.size();) {
        const size_t length = kelm::platform::Cp932CharLength(text, at);
        // A single mark is dropped and a pair leaves one: "&File" becomes "File", and "Save &&
        // E&xit" becomes "Save & Exit".
        if (length == 1 && text[at] == '&') {
            if (at + 1 < text.size() && text[at + 1] == '&') shown += '&', ++at;
            ++at;
            continue;
        }
        shown.append(text.substr(at, length));
        at += length;
    }
    return shown;
}

/// Where the top-level window being drawn has its client area: in pixels on the screen and
/// in cells (inside its box, under its menu bar), so its children's places count from there
/// whatever the frame model's borders and caption measure.
struct ClientOrigin {
    // Subtracted from a control's screen pixels before they are divided into cells.
    POINT pixels{0, 0};
    // Added to the result of that division.
    POINT cells{0, 0};
};
// Set by DrawWindow twice: first to zero, so that the window's own box is measured from the
// screen's corner, then to its client area before the children are drawn. CellsOf depends on it,
// so its result means something only in the matching stage.
thread_local ClientOrigin t_origin;

/// What DrawWindow draws over the controls once they are all drawn.
struct Overlays {
    // Read once for each window drawn; while it is set, PaintControl leaves the cells alone and
    // DrawWindow colours the whole window at the end.
    bool highContrast = false;
    // A view of the caller's text, not a copy, so it must not be used after DrawWindow returns.
    std::string_view focusTip;
    std::vector<std::pair<HWND, RECT>> droppedCombos;  // with their cells
    // Set when the focused control has been drawn and there is a tip to show; it is the cell under
    // the control's left end. Without it no tip is drawn.
    std::optional<POINT> tipAt;
    int tipRight = -1;
};
// Filled by DrawControl, used up by DrawWindow, and reset at both ends so that nothing carries
// over from one window to the next.
thread_local Overlays t_overlays;

// Rounds towards minus infinity, where plain division rounds towards zero. With a divisor of 8, -1
// gives -((1 + 7) / 8) = -1 and not 0, so a control slightly left of or above the origin does not
// slip into the first cell.
int FloorDiv(int value, int divisor) { return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor); }

/// A window's rectangle as cells of the screen.
RECT CellsOf(HWND window)
{
    RECT rect{};
    GetWindowRect(window, &rect);
    const int left = rect.left - t_origin.pixels.x;
    const int top = rect.top - t_origin.pixels.y;
    const int right = rect.right - t_origin.pixels.x;
    const int bottom = rect.bottom - t_origin.pixels.y;
    // Left and top round down and right and bottom round up, so a cell touched in part counts as
    // covered. If a cell were 8 pixels wide, pixels 4 to 20 would become cells 0 to 3, the right
    // one exclusive.
    return RECT{t_origin.cells.x + FloorDiv(left, kCellWidth), t_origin.cells.y + FloorDiv(top, kCellHeight),
                t_origin.cells.x + FloorDiv(right + kCellWidth - 1, kCellWidth),
                t_origin.cells.y + FloorDiv(bottom + kCellHeight - 1, kCellHeight)};
}

/// The classes drawn as one control even when they hold windows (a combo box's edit).
bool IsControlClass(const std::string& kind)
{
    // Without its class here, a combo box that holds an edit would be passed over by DrawChildren,
    // which would draw the inner edit in its place. The comparison ignores case, as Win32 class
    // names do.
    for (const char* known : {"Button", "Edit", "Static", "ComboBox", "ListBox", "SysListView32", "SysTreeView32",
                              "msctls_progress32", "msctls_trackbar32", "msctls_updown32", "ScrollBar"})
        if (kelm::platform::EqualsNoCase(kind, known)) return true;
    return false;
}

/// A report list: headings on its first line, then the rows the list asks its parent for;
/// selected rows reversed, the focused row marked ">".
void DrawList(CellScreen& screen, HWND list, const RECT& cells, unsigned look)
{
    const kelm::ui::ListPage page = kelm::ui::ListPageOf(list);
    const auto putColumns = [&](int row, const std::vector<std::string>& texts, unsigned style) {
        // The first cell of each line is kept free for the ">" mark.
        int column = cells.left + 1;
        for (size_t index = 0; index < page.columns.size() && column < cells.right; ++index) {
            const int width = std::max(page.columns[index].width / kCellWidth, 1);
            const std::string text = index < texts.size() ? texts[index] : std::string();
            // The blanks fill the column's full width, so the reversed look runs unbroken across a
            // selected row. The text then stops one cell short, which keeps neighbouring columns
            // apart.
            screen.Put(column, row, std::string(static_cast<size_t>(width), ' '), std::min<int>(column + width, cells.right), style);
            screen.Put(column, row, text, std::min<int>(column + width - 1, cells.right), style);
            column += width;
        }
    };
    std::vector<std::string> headings;
    for (const kelm::ui::ListColumn& column : page.columns) headings.push_back(column.heading);
    putColumns(cells.top, headings, look == kDim ? kDim : kPlain);
    // Where the cursor goes when none of the rows drawn has the focus mark: the line under the
    // headings.
    int cursorRow = cells.top + 1;
    for (size_t index = 0; index < page.rows.size(); ++index) {
        const int row = cells.top + 1 + static_cast<int>(index);
        if (row >= cells.bottom) break;
        // There may be fewer states than rows; a row without one is drawn as neither selected nor
        // focused.
        const UINT state = index < page.states.size() ? page.states[index] : 0;
        putColumns(row, page.rows[index], look == kDim ? kDim : ((state & LVIS_SELECTED) ? kReverse : kPlain));
        if (state & LVIS_FOCUSED) {
            screen.Put(cells.left, row, ">", cells.right, look == kDim ? kDim : kPlain);
            cursorRow = row;
        }
    }
    if (GetFocus() == list) screen.SetCursor(cells.left, cursorRow);
}

/// A folder tree: its visible items as the tree gives them, as many as fit, so that the
/// selected one (reversed, the cursor on it) is shown.
void DrawTree(CellScreen& screen, HWND tree, const RECT& cells, unsigned look)
{
    std::vector<std::string> rows = kelm::ui::FolderTreeRows(tree);
    // FolderTreeRows marks the selected row by this ending. It is cut off before drawing, and the
    // row's index is kept in its place.
    const std::string mark = " *";
    size_t selected = 0;
    for (size_t index = 0; index < rows.size(); ++index) {
        std::string& row = rows[index];
        if (row.size() >= mark.size() && row.compare(row.size() - mark.size(), mark.size(), mark) == 0) {
            row.resize(row.size() - mark.size());
            selected = index;
        }
    }
    const size_t height = static_cast<size_t>(std::max<int>(cells.bottom - cells.top, 1));
    // Scrolls just far enough to put the selection on the last line: with 5 lines and row 7
    // selected, drawing starts at 7 - 5 + 1 = 3 and shows rows 3 to 7.
    const size_t top = selected < height ? 0 : selected - height + 1;
    for (size_t index = top; index < rows.size() && index < top + height; ++index) {
        const int row = cells.top + static_cast<int>(index - top);
        const unsigned style = look == kDim ? kDim : (index == selected ? kReverse : kPlain);
        screen.Put(cells.left, row, rows[index], cells.right, style);
        if (index == selected && GetFocus() == tree) screen.SetCursor(cells.left, row);
    }
}

/// A combo or list box's item (CP932) whole, asked by its length and text messages; empty
/// for a bad index.
std::string ItemText(HWND control, LRESULT index, UINT lengthMessage, UINT textMessage)
{
    const LRESULT length = SendMessageA(control, lengthMessage, static_cast<WPARAM>(index), 0);
    // The list and combo box messages answer a bad index with a negative value, which must not
    // reach the conversion to size_t below.
    if (index < 0 || length < 0) return {};
    // One byte more than the length, for the terminating zero the control writes. The reported
    // length can exceed the real text, so the string is then cut at that zero.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    SendMessageA(control, textMessage, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(std::strlen(text.c_str()));
    return text;
}

/// A list box: its items from its top index (moved so the selection shows in the rows
/// there are), each cut at the right edge, the selection reversed with the cursor on it.
void DrawListBox(CellScreen& screen, HWND list, const RECT& cells, unsigned look)
{
    const int rows = std::max<int>(cells.bottom - cells.top, 1);
    const int count = static_cast<int>(std::max<LRESULT>(SendMessageA(list, LB_GETCOUNT, 0, 0), 0));
    const int selected = static_cast<int>(SendMessageA(list, LB_GETCURSEL, 0, 0));
    int first = static_cast<int>(std::max<LRESULT>(SendMessageA(list, LB_GETTOPINDEX, 0, 0), 0));
    // The control's own top index is kept as far as the selection allows. With 4 rows, item 9
    // selected and top index 2, the limits are 6 and 9, so items 6 to 9 are drawn. With no
    // selection (-1) the top index stands. The control itself is not scrolled.
    if (selected >= 0) first = std::clamp(first, std::max(selected - rows + 1, 0), selected);
    const int width = std::max<int>(cells.right - cells.left, 0);
    int cursorRow = cells.top;
    for (int line = 0; line < rows && first + line < count; ++line) {
        const int index = first + line;
        const int row = cells.top + line;
        const unsigned style = look == kDim ? kDim : (index == selected ? kReverse : kPlain);
        screen.Put(cells.left, row, std::string(static_cast<size_t>(width), ' '), cells.right, style);
        screen.Put(cells.left, row, ItemText(list, index, LB_GETTEXTLEN, LB_GETTEXT), cells.right, style);
        if (index == selected) cursorRow = row;
    }
    if (GetFocus() == list) screen.SetCursor(cells.left, cursorRow);
}

/// The colours the control's parent chose, over the control's cells (design note 3).
void PaintControl(CellScreen& screen, HWND control, const RECT& area)
{
    // DrawWindow paints the whole window in two colours at the end, so the parent's choice would
    // be lost anyway.
    if (t_overlays.highContrast) return;
    const kelm::ui::ControlColors colors = kelm::ui::AskControlColors(control);
    if (!colors.message) return;
    DWORD background = colors.background;
    LOGBRUSH brush{};
    // With a transparent background mode the text's background colour is not used and the brush
    // shows through, so the brush's colour is taken. If the brush can't be read, the background
    // colour stays.
    if (colors.backgroundMode == TRANSPARENT && colors.brush && GetObjectA(colors.brush, sizeof brush, &brush))
        background = brush.lbColor;
    const bool systemText = colors.text == GetSysColor(COLOR_WINDOWTEXT) || colors.text == GetSysColor(COLOR_BTNTEXT);
    const bool systemBack = background == GetSysColor(COLOR_WINDOW) || background == GetSysColor(COLOR_BTNFACE);
    // System colours are left to the terminal's defaults. Text and background are judged apart, so
    // red text on the window colour changes the foreground alone.
    if (systemText && systemBack) return;
    screen.Paint(area.left, area.top, area.right, area.bottom,
                 systemText ? kDefaultColor : NearestTerminalColor(colors.text),
                 systemBack ? kDefaultColor : NearestTerminalColor(background));
}

/// A combo box's string (CP932), empty for a bad index.
std::string ComboText(HWND combo, LRESULT index) { return ItemText(combo, index, CB_GETLBTEXTLEN, CB_GETLBTEXT); }

/// A dropped combo box's list in a box under it (design note 4).
void DrawDroppedList(CellScreen& screen, HWND combo, const RECT& cells)
{
    constexpr int kMostRows = 8;
    const int count = static_cast<int>(std::max<LRESULT>(SendMessageA(combo, CB_GETCOUNT, 0, 0), 0));
    const int selected = static_cast<int>(SendMessageA(combo, CB_GETCURSEL, 0, 0));
    // An empty list still gets one blank line, so the box stays visible.
    const int rows = std::clamp(count, 1, kMostRows);
    // The selection is kept in view, on the last line once the list must scroll: with 20 items and
    // item 11 selected, 11 - 8 + 1 = 4, so items 4 to 11 show. Without a selection the sum is
    // negative and the clamp starts at 0.
    const int first = std::clamp(selected - rows + 1, 0, std::max(count - rows, 0));
    const int top = cells.top + 1;
    screen.Box(cells.left, top, cells.right, top + rows + 2);
    for (int line = 0; line < rows && first + line < count; ++line) {
        const int index = first + line;
        const unsigned look = index == selected ? kReverse : kPlain;
        std::string text = ComboText(combo, index);
        const int inside = static_cast<int>(std::max<LONG>(cells.right - cells.left - 2, 0));
        screen.Put(cells.left + 1, top + 1 + line, std::string(static_cast<size_t>(inside), ' '), cells.right - 1, look);
        screen.Put(cells.left + 1, top + 1 + line, text, cells.right - 1, look);
        if (index == selected) screen.SetCursor(cells.left + 1, top + 1 + line);
    }
}

// Draws one control by its class. Most kinds take a single row and go on to the colours, cursor
// and tip at the end; group boxes, list boxes, report lists and trees use their full height and
// return early, so they set no tip.
void DrawControl(CellScreen& screen, HWND control, const RECT& clip)
{
    const RECT cells = CellsOf(control);
    const int right = std::min<int>(cells.right, clip.right);
    const int row = cells.top;
    // The first row decides: a control that starts above or below the clip is left out whole, even
    // if later rows of it would fall inside.
    if (row < clip.top || row >= clip.bottom) return;
    const std::string kind = ClassOf(control);
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrA(control, GWL_STYLE));
    const bool focused = GetFocus() == control;
    // Disabled comes before focused, so a disabled control is dimmed whatever else is true of it.
    const unsigned look = !IsWindowEnabled(control) ? kDim : (focused ? kReverse : kPlain);
    const std::string text = TextOf(control);
    int cursor = cells.left;

    if (kelm::platform::EqualsNoCase(kind, "Button")) {
        const UINT type = style & 0x0Fu;
        const bool checked = SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
        // Box blanks its inside, so a group box must come before the controls it frames in the
        // child order, or it would wipe them out.
        if (type == BS_GROUPBOX) {
            screen.Box(cells.left, cells.top, right, std::min<int>(cells.bottom, clip.bottom), WithoutMnemonics(text));
            return;
        }
        std::string face;
        if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE)
            face = std::string(checked ? "[x] " : "[ ] ") + WithoutMnemonics(text);
        else if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON)
            face = std::string(checked ? "(*) " : "( ) ") + WithoutMnemonics(text);
        else {
            std::string name = WithoutMnemonics(text);
            // An owner-drawn button may carry no caption because its picture says what it is. Its
            // name is then looked up as the string resource numbered like the control; if there is
            // none, the zeroed buffer leaves the name empty.
            if (name.empty() && type == BS_OWNERDRAW) {
                char buffer[256] = {};
                LoadStringA(nullptr, static_cast<UINT>(GetDlgCtrlID(control)), buffer, sizeof buffer);
                name = buffer;
            }
            face = (type == BS_DEFPUSHBUTTON ? "[<" : "[ ") + name + (type == BS_DEFPUSHBUTTON ? ">]" : " ]");
        }
        screen.Put(cells.left, row, face, right, look);
        // Inside the bracket, on the check mark or the first letter.
        cursor = cells.left + 1;
    } else if (kelm::platform::EqualsNoCase(kind, "Edit")) {
        // Underscores show how far the field reaches, and the text is laid over them. A focused
        // edit is not reversed; the cursor marks it.
        screen.Put(cells.left, row, std::string(static_cast<size_t>(std::max<int>(right - cells.left, 0)), '_'),
                   right, look == kReverse ? kPlain : look);
        screen.Put(cells.left, row, text, right, look == kReverse ? kPlain : look);
        DWORD start = 0;
        SendMessageA(control, EM_GETSEL, reinterpret_cast<WPARAM>(&start), 0);
        // The caret counts characters; find its column in the CP932 text.
        int column = cells.left;
        size_t at = 0;
        // With "abc表" and the caret after 4 characters, the widths 1 + 1 + 1 + 2 put the cursor 5
        // columns from the left edge. It is then held to the field's last cell when the text is
        // longer than the field.
        for (DWORD counted = 0; counted < start && at < text.size(); ++counted) {
            const size_t length = kelm::platform::Cp932CharLength(text, at);
            column += static_cast<int>(length);
            at += length;
        }
        cursor = std::min<int>(column, right - 1);
    } else if (kelm::platform::EqualsNoCase(kind, "Static")) {
        screen.Put(cells.left, row, (style & SS_NOPREFIX) ? text : WithoutMnemonics(text), right, look);
    } else if (kelm::platform::EqualsNoCase(kind, "msctls_progress32")) {
        const auto position = static_cast<int>(SendMessageA(control, PBM_GETPOS, 0, 0));
        // TRUE asks for the low limit and FALSE for the high one.
        const auto low = static_cast<int>(SendMessageA(control, PBM_GETRANGE, TRUE, 0));
        const auto high = static_cast<int>(SendMessageA(control, PBM_GETRANGE, FALSE, 0));
        // An empty range would divide by zero, so it shows 0%. A position of 20 in 0 to 50 gives
        // 40.
        const int percent = high > low ? std::clamp((position - low) * 100 / (high - low), 0, 100) : 0;
        const std::string label = " " + std::to_string(percent) + "%";
        // What is left after the two brackets and the label. In 20 cells with " 40%" the bar has
        // 14, of which 14 * 40 / 100 = 5 are filled.
        const int bar = std::max<int>(right - cells.left - static_cast<int>(label.size()) - 2, 0);
        const int filled = bar * percent / 100;
        screen.Put(cells.left, row,
                   "[" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(bar - filled), ' ') +
                       "]" + label,
                   right, look);
    } else if (kelm::platform::EqualsNoCase(kind, "msctls_trackbar32")) {
        const auto position = static_cast<int>(SendMessageA(control, TBM_GETPOS, 0, 0));
        const auto low = static_cast<int>(SendMessageA(control, TBM_GETRANGEMIN, 0, 0));
        const auto high = static_cast<int>(SendMessageA(control, TBM_GETRANGEMAX, 0, 0));
        const std::string label = " " + std::to_string(position);
        const int track = std::max<int>(right - cells.left - static_cast<int>(label.size()) - 2, 1);
        // The ends of the range fall on the first and last cell of the track, hence track - 1.
        // With 16 cells and a range of 0 to 4, position 2 stands at 2 * 15 / 4 = 7.
        const int at = high > low ? (position - low) * (track - 1) / (high - low) : 0;
        std::string line(static_cast<size_t>(track), '-');
        line[static_cast<size_t>(std::clamp(at, 0, track - 1))] = '|';
        screen.Put(cells.left, row, "[" + line + "]" + label, right, look);
        cursor = cells.left + 1 + at;
    } else if (kelm::platform::EqualsNoCase(kind, "ComboBox")) {
        // A combo with an edit shows what the edit holds, typed or chosen; a list its choice.
        const bool editable = (GetWindowLongPtrA(control, GWL_STYLE) & 0x3) != CBS_DROPDOWNLIST;
        const auto selected = SendMessageA(control, CB_GETCURSEL, 0, 0);
        const std::string shown = editable       ? TextOf(control)
                                  : selected >= 0 ? ComboText(control, selected)
                                                  : std::string();
        // Four cells go to the "[" in front and the " v]" behind.
        const int width = std::max<int>(right - cells.left - 4, 0);
        screen.Put(cells.left, row, "[", right, look);
        screen.Put(cells.left + 1, row, shown, cells.left + 1 + width, look);
        screen.Put(std::max<int>(right - 3, cells.left + 1), row, " v]", right, look);
        // Drawn now, the list would be covered by controls that come later in the child order, so
        // the combo is only noted with its cells.
        if (SendMessageA(control, CB_GETDROPPEDSTATE, 0, 0))
            t_overlays.droppedCombos.emplace_back(control, RECT{cells.left, row, right, row + 1});
    } else if (kelm::platform::EqualsNoCase(kind, "ListBox")) {
        const RECT area{cells.left, cells.top, right, std::min<int>(cells.bottom, clip.bottom)};
        DrawListBox(screen, control, area, look == kReverse ? kPlain : look);
        // The whole area is coloured here, and the return skips the single-row colouring and the
        // cursor placement below, as the list has already set its own cursor.
        PaintControl(screen, control, area);
        return;
    } else if (kelm::platform::EqualsNoCase(kind, "msctls_updown32")) {
        screen.Put(cells.left, row, "^v", right, look);
    } else if (kelm::platform::EqualsNoCase(kind, "SysListView32")) {
        const RECT area{cells.left, cells.top, right, std::min<int>(cells.bottom, clip.bottom)};
        DrawList(screen, control, area, look);
        PaintControl(screen, control, area);
        return;
    } else if (kelm::platform::EqualsNoCase(kind, "SysTreeView32")) {
        DrawTree(screen, control, RECT{cells.left, cells.top, right, std::min<int>(cells.bottom, clip.bottom)}, look);
        return;
    } else {
        screen.Put(cells.left, row, WithoutMnemonics(text), right, look);
    }
    PaintControl(screen, control, RECT{cells.left, row, right, row + 1});
    if (focused) {
        screen.SetCursor(cursor, row);
        if (!t_overlays.focusTip.empty()) {
            // Noted, not drawn, because a control drawn later may stand on the row below.
            t_overlays.tipAt = POINT{cells.left, row + 1};
            t_overlays.tipRight = static_cast<int>(clip.right);
        }
    }
}

/// The children of `window` inside `clip`, depth first: a child that holds controls of its
/// own (a form view, a page) is drawn through them.
void DrawChildren(CellScreen& screen, HWND window, const RECT& clip)
{
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        // A hidden child takes everything inside it along, as its own children are not visited.
        if (!IsWindowVisible(child)) continue;
        // The container's own text and frame are not drawn. The same clip and origin serve at
        // every depth, because CellsOf works from screen pixels and not from the parent.
        if (GetWindow(child, GW_CHILD) && !IsControlClass(ClassOf(child)))
            DrawChildren(screen, child, clip);
        else
            DrawControl(screen, child, clip);
    }
}

/// The menu bar on `row`, and the popups open in the menu loop under their titles.
void DrawMenus(CellScreen& screen, HWND window, HMENU bar, int left, int row, int right)
{
    const kelm::ui::MenuState state = kelm::ui::MenuStateOf();
    // The menu loop may belong to another window. Without this test its highlight and popups would
    // be drawn here too.
    const bool ours = state.active && state.owner == window && state.bar == bar;
    int column = left;
    int titleColumn = left;
    const int count = GetMenuItemCount(bar);
    for (int position = 0; position < count; ++position) {
        char title[128] = {};
        GetMenuStringA(bar, static_cast<UINT>(position), title, sizeof title, MF_BYPOSITION);
        const bool grayed = (GetMenuState(bar, static_cast<UINT>(position), MF_BYPOSITION) & MF_GRAYED) != 0;
        const bool lit = ours && state.title == position;
        if (lit) titleColumn = column;
        // Put returns the next free column, so each title starts where the one before ended.
        column = screen.Put(column, row, " " + WithoutMnemonics(title) + " ", right,
                            lit ? kReverse : (grayed ? kDim : kPlain));
        if (lit) screen.SetCursor(titleColumn + 1, row);
    }
    if (!ours) return;
    int popupLeft = titleColumn;
    int popupTop = row + 1;
    for (const kelm::ui::MenuState::Level& level : state.open) {
        const int items = GetMenuItemCount(level.menu);
        int width = 4;
        std::vector<std::pair<std::string, std::string>> texts;
        for (int position = 0; position < items; ++position) {
            char text[256] = {};
            GetMenuStringA(level.menu, static_cast<UINT>(position), text, sizeof text, MF_BYPOSITION);
            std::string_view whole(text);
            const size_t tab = whole.find('\t');
            std::string name = WithoutMnemonics(whole.substr(0, tab));
            std::string keys = tab == std::string_view::npos ? std::string() : std::string(whole.substr(tab + 1));
            // The 4 are the two cells of the check mark in front and the two of the " >" behind;
            // shortcut keys add their length and a gap of 2. "Open dialog..." has 14 characters
            // and so makes the popup 18 cells wide inside.
            width = std::max<int>(width, static_cast<int>(name.size() + (keys.empty() ? 0 : keys.size() + 2)) + 4);
            texts.emplace_back(std::move(name), std::move(keys));
        }
        // Two more cells for the borders, cut at the screen's right edge.
        const int boxRight = std::min(popupLeft + width + 2, screen.Columns());
        screen.Box(popupLeft, popupTop, boxRight, popupTop + items + 2);
        int highlightRow = popupTop + 1;
        for (int position = 0; position < items; ++position) {
            const int line = popupTop + 1 + position;
            const UINT itemState = GetMenuState(level.menu, static_cast<UINT>(position), MF_BYPOSITION);
            if (itemState & MF_SEPARATOR) {
                screen.Put(popupLeft + 1, line, std::string(static_cast<size_t>(std::max(boxRight - popupLeft - 2, 0)), '-'),
                           boxRight - 1);
                continue;
            }
            const bool lit = level.highlight == position;
            const unsigned look = lit ? kReverse : ((itemState & MF_GRAYED) ? kDim : kPlain);
            std::string line_text = std::string((itemState & MF_CHECKED) ? "* " : "  ") + texts[static_cast<size_t>(position)].first;
            if (itemState & MF_POPUP) line_text += " >";
            // Padding to the inner width lets the highlight run from border to border and gives
            // the shortcut keys a place at the right.
            line_text.resize(static_cast<size_t>(std::max(boxRight - popupLeft - 2, 0)), ' ');
            const std::string& keys = texts[static_cast<size_t>(position)].second;
            // The keys end one cell before the border. In 16 cells "Ctrl+O" starts at 16 - 6 - 1 =
            // 9 and cell 15 stays blank.
            if (!keys.empty() && keys.size() + 1 < line_text.size())
                line_text.replace(line_text.size() - keys.size() - 1, keys.size(), keys);
            screen.Put(popupLeft + 1, line, line_text, boxRight - 1, look);
            if (lit) highlightRow = line;
        }
        // Each deeper level moves the cursor on, so it ends in the innermost open popup.
        screen.SetCursor(popupLeft + 1, highlightRow);
        // The next popup shares this one's right border, and its top is one row above the
        // highlighted item, so that its first item stands level with it.
        popupLeft = boxRight - 1;
        popupTop = highlightRow - 1;
    }
}

}  // namespace

// Draws one visible window over what the screen already holds; it does not clear the grid. The
// steps must keep their order, since each later one covers the earlier: box, controls, tip,
// dropped lists, menu bar with its popups, and last the high contrast colours.
void DrawWindow(CellScreen& screen, HWND window, std::string_view focusTip)
{
    if (!IsWindow(window) || !IsWindowVisible(window)) return;
    t_overlays = Overlays{};
    t_overlays.highContrast = HighContrastOn();
    t_overlays.focusTip = focusTip;
    // The box: the window's place on the screen, in cells.
    t_origin = ClientOrigin{};
    const RECT cells = CellsOf(window);
    screen.Box(cells.left, cells.top, cells.right, cells.bottom, TextOf(window));
    const RECT inside{cells.left + 1, cells.top + 1, cells.right - 1, cells.bottom - 1};
    const HMENU bar = GetMenu(window);
    POINT client{0, 0};
    ClientToScreen(window, &client);
    // From here on CellsOf counts from the client area. Its first pixel maps to the first cell
    // inside the box, or one row lower when there is a menu bar, so the controls leave that row
    // free.
    t_origin = ClientOrigin{client, POINT{inside.left, inside.top + (bar ? 1 : 0)}};
    DrawChildren(screen, window, RECT{inside.left, inside.top + (bar ? 1 : 0), inside.right, inside.bottom});
    if (t_overlays.tipAt) {
        const int cursorColumn = screen.CursorColumn();
        const int cursorRow = screen.CursorRow();
        screen.Put(t_overlays.tipAt->x, t_overlays.tipAt->y, " " + std::string(focusTip) + " ", t_overlays.tipRight, kReverse);
        screen.SetCursor(cursorColumn, cursorRow);
    }
    for (const auto& [combo, cells] : t_overlays.droppedCombos) DrawDroppedList(screen, combo, cells);
    // The bar goes last: an open popup lies over the client area.
    if (bar) DrawMenus(screen, window, bar, inside.left, inside.top, inside.right);
    // White on black in the numbering of NearestTerminalColor. Styles are kept, so the selection
    // and disabled items can still be told apart.
    if (t_overlays.highContrast) screen.Paint(cells.left, cells.top, cells.right, cells.bottom, 7, 0);
    t_origin = ClientOrigin{};
    t_overlays = Overlays{};
}

}  // namespace kelm::ui::terminal

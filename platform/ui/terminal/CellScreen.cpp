#include "platform/ui/terminal/CellScreen.h"

#include <algorithm>

#include "platform/CodePage.h"
#include "platform/res/Resource.h"

namespace kelm::ui::terminal {

CellScreen::CellScreen(int columns, int rows)
    : m_columns(std::max(columns, 0)), m_rows(std::max(rows, 0)),
      m_cells(static_cast<size_t>(m_columns) * static_cast<size_t>(m_rows))
{
}

void CellScreen::Clear() { std::fill(m_cells.begin(), m_cells.end(), Cell{}); }

CellScreen::Cell* CellScreen::At(int column, int row)
{
    if (column < 0 || row < 0 || column >= m_columns || row >= m_rows) return nullptr;
    return &m_cells[static_cast<size_t>(row) * static_cast<size_t>(m_columns) + static_cast<size_t>(column)];
}

int CellScreen::Put(int column, int row, std::string_view cp932, int right, unsigned style)
{
    const int edge = right < 0 ? m_columns : std::min(right, m_columns);
    for (size_t at = 0; at < cp932.size();) {
        const size_t length = kelm::platform::Cp932CharLength(cp932, at);
        const int width = static_cast<int>(length);  // a double-byte character is two cells wide
        if (column + width > edge) break;
        if (column >= 0) {
            if (Cell* cell = At(column, row)) {
                cell->text = kelm::platform::Cp932ToUtf8(cp932.substr(at, length));
                cell->style = style;
            }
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
    if (!caption.empty()) {
        const int end = Put(left + 2, top, " ", right - 2);
        Put(Put(end, top, caption, right - 3), top, " ", right - 2);
    }
}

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
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string CellScreen::Text() const
{
    std::string text;
    for (int row = 0; row < m_rows; ++row) text += Row(row) + "\n";
    return text;
}

unsigned CellScreen::StyleAt(int column, int row) const
{
    if (column < 0 || row < 0 || column >= m_columns || row >= m_rows) return kPlain;
    return m_cells[static_cast<size_t>(row) * static_cast<size_t>(m_columns) + static_cast<size_t>(column)].style;
}

namespace {

std::string ClassOf(HWND window)
{
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

std::string TextOf(HWND window)
{
    std::string text(static_cast<size_t>(GetWindowTextLengthA(window)) + 1, '\0');
    text.resize(static_cast<size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

/// The text without its mnemonic marks ("&&" stays one "&").
std::string WithoutMnemonics(std::string_view text)
{
    std::string shown;
    for (size_t at = 0; at < text.size();) {
        const size_t length = kelm::platform::Cp932CharLength(text, at);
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

/// A window's rectangle as cells of the screen.
RECT CellsOf(HWND window)
{
    RECT rect{};
    GetWindowRect(window, &rect);
    return RECT{rect.left / kCellWidth, rect.top / kCellHeight, (rect.right + kCellWidth - 1) / kCellWidth,
                (rect.bottom + kCellHeight - 1) / kCellHeight};
}

void DrawControl(CellScreen& screen, HWND control, const RECT& clip)
{
    const RECT cells = CellsOf(control);
    const int right = std::min<int>(cells.right, clip.right);
    const int row = cells.top;
    if (row < clip.top || row >= clip.bottom) return;
    const std::string kind = ClassOf(control);
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrA(control, GWL_STYLE));
    const bool focused = GetFocus() == control;
    const unsigned look = !IsWindowEnabled(control) ? kDim : (focused ? kReverse : kPlain);
    const std::string text = TextOf(control);
    int cursor = cells.left;

    if (kelm::platform::EqualsNoCase(kind, "Button")) {
        const UINT type = style & 0x0Fu;
        const bool checked = SendMessageA(control, BM_GETCHECK, 0, 0) == BST_CHECKED;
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
            if (name.empty() && type == BS_OWNERDRAW) {
                char buffer[256] = {};
                LoadStringA(nullptr, static_cast<UINT>(GetDlgCtrlID(control)), buffer, sizeof buffer);
                name = buffer;
            }
            face = (type == BS_DEFPUSHBUTTON ? "[<" : "[ ") + name + (type == BS_DEFPUSHBUTTON ? ">]" : " ]");
        }
        screen.Put(cells.left, row, face, right, look);
        cursor = cells.left + 1;
    } else if (kelm::platform::EqualsNoCase(kind, "Edit")) {
        screen.Put(cells.left, row, std::string(static_cast<size_t>(std::max<int>(right - cells.left, 0)), '_'),
                   right, look == kReverse ? kPlain : look);
        screen.Put(cells.left, row, text, right, look == kReverse ? kPlain : look);
        DWORD start = 0;
        SendMessageA(control, EM_GETSEL, reinterpret_cast<WPARAM>(&start), 0);
        // The caret counts characters; find its column in the CP932 text.
        int column = cells.left;
        size_t at = 0;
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
        const auto low = static_cast<int>(SendMessageA(control, PBM_GETRANGE, TRUE, 0));
        const auto high = static_cast<int>(SendMessageA(control, PBM_GETRANGE, FALSE, 0));
        const int percent = high > low ? std::clamp((position - low) * 100 / (high - low), 0, 100) : 0;
        const std::string label = " " + std::to_string(percent) + "%";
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
        const int at = high > low ? (position - low) * (track - 1) / (high - low) : 0;
        std::string line(static_cast<size_t>(track), '-');
        line[static_cast<size_t>(std::clamp(at, 0, track - 1))] = '|';
        screen.Put(cells.left, row, "[" + line + "]" + label, right, look);
        cursor = cells.left + 1 + at;
    } else if (kelm::platform::EqualsNoCase(kind, "ComboBox")) {
        std::string shown;
        const auto selected = SendMessageA(control, CB_GETCURSEL, 0, 0);
        if (selected >= 0) {
            shown.resize(static_cast<size_t>(SendMessageA(control, CB_GETLBTEXTLEN, selected, 0)) + 1);
            SendMessageA(control, CB_GETLBTEXT, selected, reinterpret_cast<LPARAM>(shown.data()));
            shown.resize(std::strlen(shown.c_str()));
        }
        const int width = std::max<int>(right - cells.left - 4, 0);
        screen.Put(cells.left, row, "[", right, look);
        screen.Put(cells.left + 1, row, shown, cells.left + 1 + width, look);
        screen.Put(std::max<int>(right - 3, cells.left + 1), row, " v]", right, look);
    } else {
        screen.Put(cells.left, row, WithoutMnemonics(text), right, look);
    }
    if (focused) screen.SetCursor(cursor, row);
}

}  // namespace

void DrawWindow(CellScreen& screen, HWND window)
{
    if (!IsWindow(window) || !IsWindowVisible(window)) return;
    const RECT cells = CellsOf(window);
    screen.Box(cells.left, cells.top, cells.right, cells.bottom, TextOf(window));
    const RECT inside{cells.left + 1, cells.top + 1, cells.right - 1, cells.bottom - 1};
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsWindowVisible(child)) continue;
        DrawControl(screen, child, inside);
    }
}

}  // namespace kelm::ui::terminal

// The single-line edit control (platform/ui/Controls.h, design note 3).
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "platform/CodePage.h"
#include "platform/NoThrow.h"
#include "platform/Trace.h"
#include "platform/ui/Clipboard.h"
#include "platform/ui/ControlState.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Input.h"
#include "platform/ui/Menus.h"
#include "platform/ui/MessageQueue.h"

using kelm::ui::detail::NotifyParent;
using kelm::ui::detail::TrackState;

namespace {

// Runs the "Edit" window class over CP932 text, and lets CEdit drive it by sending messages. The
// text itself lives in the window, while EditState holds the byte offsets, limit, undo snapshot
// and half-typed character that go with it. EditProc receives the messages; typing, deleting and
// pasting meet in ReplaceSelection, which applies the limit, saves the undo snapshot, stores the
// text and notifies the parent. Offsets are bytes inside and characters in the EM_ messages, so
// those handlers convert. Helpers fetch a fresh copy of the text, and a copy taken before
// StoreText is stale after it.
constexpr kelm::platform::TraceTag kTrace("Edit");
constexpr size_t kDefaultLimit = 0x7FFFFFFE;

// The selection is the range between anchor and caret, in either order; equal values mean no
// selection. Shift and dragging move only the caret, so code that needs start and end takes the
// min and max.
struct EditState {
    size_t anchor = 0;  // byte offsets, always at character starts
    size_t caret = 0;
    size_t limit = kDefaultLimit;  // characters
    int pendingLead = -1;          // a typed lead byte waiting for its trail byte
    bool mouseDown = false;
    bool canUndo = false;
    std::string undoText;
    size_t undoAnchor = 0, undoCaret = 0;
};

std::string TextOf(HWND edit)
{
    // GetWindowTextA also writes a terminator, hence the + 1. The second resize trims to the bytes
    // really copied, since the reported length may be larger than the text.
    std::string text(static_cast<size_t>(GetWindowTextLengthA(edit)), '\0');
    if (!text.empty()) text.resize(static_cast<size_t>(GetWindowTextA(edit, text.data(), static_cast<int>(text.size()) + 1)));
    return text;
}

/// Stores the text as the window's (so any thread reads it) without the edit's own
/// WM_SETTEXT handling.
void StoreText(HWND edit, const std::string& text)
{
    // Sending WM_SETTEXT instead would reach EditProc, which puts the caret at 0, forgets the undo
    // snapshot and sends EN_CHANGE. Callers therefore set the offsets and notify the parent
    // themselves.
    DefWindowProcA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    InvalidateRect(edit, nullptr, FALSE);
}

size_t CharacterCount(std::string_view text)
{
    // A double-byte character counts once: the bytes 0x83 0x41 0x42 are two characters.
    size_t count = 0;
    for (size_t i = 0; i < text.size(); i += kelm::platform::Cp932CharLength(text, i)) ++count;
    return count;
}

/// The byte offset of UTF-16 unit `units` (one per CP932 character), clamped to the end.
size_t ByteOfUnits(std::string_view text, size_t units)
{
    // With one double-byte character followed by "B", 1 unit gives byte 2, and 5 units stop at the
    // end, byte 3.
    size_t at = 0;
    for (; at < text.size() && units > 0; --units) at += kelm::platform::Cp932CharLength(text, at);
    return at;
}

size_t UnitsOfByte(std::string_view text, size_t byte)
{
    return CharacterCount(text.substr(0, std::min(byte, text.size())));
}

size_t PreviousCharacter(std::string_view text, size_t at)
{
    // The walk starts at the front because a trail byte can have the same value as a single-byte
    // character, so looking back from `at` could land inside a character. For characters starting
    // at 0, 2 and 3, `at` 3 gives 2; `at` 0 gives 0.
    size_t previous = 0;
    for (size_t i = 0; i < at; i += kelm::platform::Cp932CharLength(text, i)) previous = i;
    return previous;
}

size_t NextCharacter(std::string_view text, size_t at)
{
    return at < text.size() ? at + kelm::platform::Cp932CharLength(text, at) : at;
}

/// The character boundary nearest to `x` (client pixels) in the edit's font.
size_t ByteAtPoint(HWND edit, int x)
{
    const std::string text = TextOf(edit);
    const LONG width = kelm::canvas::CellOfFontObject(reinterpret_cast<HFONT>(SendMessageA(edit, WM_GETFONT, 0, 0))).width;
    size_t at = 0;
    LONG left = 0;
    while (at < text.size()) {
        const size_t length = kelm::platform::Cp932CharLength(text, at);
        // A character is as many cells wide as it has bytes. With 8-pixel cells "A" covers 0 to 8
        // and its middle is 4: x 3 gives the offset before it, x 4 the one after. A negative x
        // gives 0, an x past the text its end.
        const LONG right = left + static_cast<LONG>(length) * width;
        if (x < (left + right) / 2) break;
        at += length;
        left = right;
    }
    return at;
}

bool ReadOnly(HWND edit)
{
    // The style bit is the only record of this state; EM_SETREADONLY changes it there.
    return (GetWindowLongPtrA(edit, GWL_STYLE) & ES_READONLY) != 0;
}

/// Replaces the selection with `inserted`, cut to the limit; false when nothing changed.
bool ReplaceSelection(HWND edit, EditState& state, std::string_view inserted, bool keepUndo = true)
{
    // Takes the kept text's characters from the limit and inserts whole characters into what
    // remains. With limit 5, "abcd" with "bc" selected and "wxyz" inserted: 2 are kept, 3 fit, the
    // text becomes "awxyd" with the caret at 4, and EN_MAXTEXT reports the cut. Read-only is not
    // checked here; callers acting for the user check it first.
    const std::string text = TextOf(edit);
    const size_t start = std::min({state.anchor, state.caret, text.size()});
    const size_t end = std::min(std::max(state.anchor, state.caret), text.size());
    const size_t kept = CharacterCount(text.substr(0, start)) + CharacterCount(std::string_view(text).substr(end));
    // Text already over the limit gives no room; the test keeps the unsigned subtraction from
    // wrapping.
    const size_t room = state.limit > kept ? state.limit - kept : 0;
    size_t fits = 0, characters = 0;
    while (fits < inserted.size() && characters < room) {
        fits += kelm::platform::Cp932CharLength(inserted, fits);
        ++characters;
    }
    const bool cut = fits < inserted.size();
    // With nothing selected and nothing fitting, the text and the undo snapshot stay untouched. A
    // selection is still deleted when nothing fits or `inserted` is empty, which is how the delete
    // commands work.
    if (start == end && fits == 0) {
        if (cut) NotifyParent(edit, EN_MAXTEXT);
        return false;
    }
    if (keepUndo) {
        state.undoText = text;
        state.undoAnchor = state.anchor;
        state.undoCaret = state.caret;
        state.canUndo = true;
    }
    std::string changed = text.substr(0, start);
    changed.append(inserted.substr(0, fits));
    changed.append(text, end);
    // The offsets are set before the notifications, so a parent asking for the selection in its
    // EN_CHANGE handler gets offsets that match the new text.
    state.anchor = state.caret = start + fits;
    StoreText(edit, changed);
    if (cut) NotifyParent(edit, EN_MAXTEXT);
    NotifyParent(edit, EN_CHANGE);
    return true;
}

std::string Selected(HWND edit, const EditState& state)
{
    const std::string text = TextOf(edit);
    const size_t start = std::min({state.anchor, state.caret, text.size()});
    const size_t end = std::min(std::max(state.anchor, state.caret), text.size());
    return text.substr(start, end - start);
}

void Copy(HWND edit, const EditState& state)
{
    const std::string selected = Selected(edit, state);
    // Returning before EmptyClipboard keeps the present clipboard contents when there is nothing
    // to copy.
    if (selected.empty() || !OpenClipboard(edit)) return;
    EmptyClipboard();
    if (const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, selected.size() + 1)) {
        std::memcpy(GlobalLock(memory), selected.c_str(), selected.size() + 1);
        GlobalUnlock(memory);
        // Once SetClipboardData succeeds the system owns the block, so it is freed here only on
        // failure.
        if (!SetClipboardData(CF_TEXT, memory)) GlobalFree(memory);
    }
    CloseClipboard();
}

void Paste(HWND edit, EditState& state)
{
    if (ReadOnly(edit) || !OpenClipboard(edit)) return;
    std::string text;
    if (const HANDLE memory = GetClipboardData(CF_TEXT)) {
        const auto* bytes = static_cast<const char*>(GlobalLock(memory));
        // The scan for the terminator is bounded by the block's size. The bytes are copied out
        // because the block belongs to the clipboard and may not be used after CloseClipboard.
        if (bytes) text.assign(bytes, strnlen(bytes, GlobalSize(memory)));
        GlobalUnlock(memory);
    }
    CloseClipboard();
    // A single-line edit takes the first line only.
    text.resize(std::min(text.find_first_of("\r\n"), text.size()));
    // Data that starts with a line break leaves an empty first line, and then the selection stays
    // as it is rather than being deleted.
    if (!text.empty()) ReplaceSelection(edit, state, text);
}

void Undo(HWND edit, EditState& state)
{
    if (!state.canUndo) return;
    // Text and offsets are swapped with the snapshot and canUndo stays set, so a second Undo
    // brings the undone change back.
    std::string previous = std::exchange(state.undoText, TextOf(edit));
    const size_t anchor = std::exchange(state.undoAnchor, state.anchor);
    const size_t caret = std::exchange(state.undoCaret, state.caret);
    StoreText(edit, previous);
    state.anchor = std::min(anchor, previous.size());
    state.caret = std::min(caret, previous.size());
    NotifyParent(edit, EN_CHANGE);
}

/// A byte is a CP932 trail byte when it may follow a lead byte.
bool IsTrailByte(BYTE value)
{
    // The lower range overlaps ASCII letters (0x41 is also "A"), so the answer means something
    // only while a lead byte is pending.
    return (value >= 0x40 && value <= 0x7E) || (value >= 0x80 && value <= 0xFC);
}

void DropPendingLead(EditState& state, const char* why)
{
    if (state.pendingLead < 0) return;
    kTrace("lead byte 0x%02X dropped: %s", state.pendingLead, why);
    state.pendingLead = -1;
}

void TypeByte(HWND edit, EditState& state, BYTE value)
{
    // A double-byte character arrives as two bytes in separate calls. The lead waits in
    // pendingLead and the pair is inserted in one go, so it counts as one character against the
    // limit and is one undo step. After 0x83, 0x41 completes the pair; 0x20 cannot, so the lead is
    // dropped and the space is then handled as usual.
    if (state.pendingLead >= 0) {
        if (IsTrailByte(value)) {
            const char pair[2] = {static_cast<char>(state.pendingLead), static_cast<char>(value)};
            state.pendingLead = -1;
            ReplaceSelection(edit, state, std::string_view(pair, 2));
            return;
        }
        DropPendingLead(state, "no trail byte followed");
    }
    switch (value) {
    case 0x08:  // Backspace
        if (ReadOnly(edit)) return;
        if (state.anchor == state.caret) {
            const std::string text = TextOf(edit);
            if (state.caret == 0) return;
            // Stretching the selection over the character before the caret lets ReplaceSelection
            // delete it like any other selection.
            state.anchor = PreviousCharacter(text, state.caret);
        }
        ReplaceSelection(edit, state, {});
        return;
    case 0x03: Copy(edit, state); return;                    // Ctrl+C
    case 0x18:                                               // Ctrl+X
        Copy(edit, state);
        if (!ReadOnly(edit)) ReplaceSelection(edit, state, {});
        return;
    case 0x16: Paste(edit, state); return;                   // Ctrl+V
    case 0x1A: if (!ReadOnly(edit)) Undo(edit, state); return;  // Ctrl+Z
    default: break;
    }
    // Control characters without a case above, such as Tab and Enter, insert nothing.
    if (value < 0x20 || value == 0x7F || ReadOnly(edit)) return;
    if (IsDBCSLeadByte(value)) {
        state.pendingLead = value;
        return;
    }
    const char single = static_cast<char>(value);
    ReplaceSelection(edit, state, std::string_view(&single, 1));
}

void KeyDown(HWND edit, EditState& state, WPARAM key)
{
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    const std::string text = TextOf(edit);
    size_t caret = state.caret;
    switch (key) {
    case VK_LEFT:
        // Without Shift, an arrow first collapses the selection to its end on that side instead of
        // moving a character. With anchor 1 and caret 4, Left goes to 1 and Right to 4.
        if (!shift && state.anchor != state.caret) caret = std::min(state.anchor, state.caret);
        else caret = PreviousCharacter(text, caret);
        break;
    case VK_RIGHT:
        if (!shift && state.anchor != state.caret) caret = std::max(state.anchor, state.caret);
        else caret = NextCharacter(text, caret);
        break;
    case VK_HOME: caret = 0; break;
    case VK_END: caret = text.size(); break;
    case VK_DELETE:
        if (ReadOnly(edit)) return;
        if (shift) {  // Shift+Delete cuts
            Copy(edit, state);
        } else if (state.anchor == state.caret) {
            if (state.caret >= text.size()) return;
            // Only the caret moves, which selects the next character for the ReplaceSelection
            // below; at the end of the text there is none, hence the return before it.
            state.caret = NextCharacter(text, state.caret);
        }
        ReplaceSelection(edit, state, {});
        return;
    case VK_INSERT:
        if (shift) Paste(edit, state);
        else if (GetKeyState(VK_CONTROL) < 0) Copy(edit, state);
        return;
    default:
        return;
    }
    state.caret = caret;
    // With Shift held the anchor stays, so the selection grows or shrinks with the caret.
    if (!shift) state.anchor = caret;
    InvalidateRect(edit, nullptr, FALSE);
}

/// The edit's own menu, each item grayed as the edit's state says; the chosen command is
/// the message it stands for, sent to the edit. Its WM_MENUSELECT goes to the edit.
void ShowEditMenu(HWND edit, EditState& state)
{
    const std::string text = TextOf(edit);
    const bool readOnly = ReadOnly(edit);
    const bool selected = state.anchor != state.caret;
    const bool allSelected = std::min(state.anchor, state.caret) == 0 && std::max(state.anchor, state.caret) >= text.size();
    // The command items use message numbers as their ids, so the chosen id can be sent to the edit
    // as it is.
    const auto gray = [](bool available) { return available ? MF_ENABLED : MF_GRAYED; };
    const HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING | gray(state.canUndo && !readOnly), WM_UNDO, "&Undo");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING | gray(selected && !readOnly), WM_CUT, "Cu&t");
    AppendMenuA(menu, MF_STRING | gray(selected), WM_COPY, "&Copy");
    AppendMenuA(menu, MF_STRING | gray(!readOnly && IsClipboardFormatAvailable(CF_TEXT)), WM_PASTE, "&Paste");
    AppendMenuA(menu, MF_STRING | gray(selected && !readOnly), WM_CLEAR, "&Delete");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING | gray(!text.empty() && !allSelected), EM_SETSEL, "Select &All");
    RECT place{};
    GetWindowRect(edit, &place);
    // TPM_RETURNCMD makes the call return the chosen id, or 0 when the menu is dismissed. The menu
    // runs its own message loop, so the edit may change meanwhile; nothing after this uses `text`
    // or `state`, and the command is handled as a fresh message.
    const UINT command = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, place.left, place.bottom, 0, edit, nullptr));
    DestroyMenu(menu);
    // Select All needs its range, 0 to -1; the other commands take no parameters.
    if (command == EM_SETSEL) SendMessageA(edit, EM_SETSEL, 0, -1);
    else if (command) SendMessageA(edit, command, 0, 0);
}

LRESULT CALLBACK EditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam)
{
    EditState* state = TrackState<EditState>(edit, message);
    if (!state) return DefWindowProcA(edit, message, wParam, lParam);
    // Gates typing, keys, mouse presses and the menu. Messages such as EM_REPLACESEL or WM_PASTE
    // still work on a disabled edit.
    const bool enabled = IsWindowEnabled(edit);
    switch (message) {
    case WM_GETDLGCODE:
        // In a dialog this keeps letters and arrows with the edit and has its whole text selected
        // when Tab enters it. DLGC_WANTTAB is left out, so Tab moves on to the next control.
        return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    case WM_SETTEXT: {
        const LRESULT stored = DefWindowProcA(edit, message, wParam, lParam);
        // The old offsets and the undo snapshot belong to the replaced text, and a waiting lead
        // byte must not join a byte typed after it.
        state->anchor = state->caret = 0;
        state->canUndo = false;
        state->pendingLead = -1;
        InvalidateRect(edit, nullptr, FALSE);
        NotifyParent(edit, EN_CHANGE);
        return stored;
    }
    case EM_GETSEL: {
        const std::string text = TextOf(edit);
        const auto start = static_cast<DWORD>(UnitsOfByte(text, std::min(state->anchor, state->caret)));
        const auto end = static_cast<DWORD>(UnitsOfByte(text, std::max(state->anchor, state->caret)));
        if (auto* out = reinterpret_cast<DWORD*>(wParam)) *out = start;
        if (auto* out = reinterpret_cast<DWORD*>(lParam)) *out = end;
        // The packed result has 16 bits for each end, so larger values are capped: 70000 comes
        // back as 65535. The two pointers receive the full values.
        return MAKELONG(std::min<DWORD>(start, 0xFFFF), std::min<DWORD>(end, 0xFFFF));
    }
    case EM_SETSEL: {
        const std::string text = TextOf(edit);
        const auto start = static_cast<int>(wParam), end = static_cast<int>(lParam);
        if (start < 0) {
            state->anchor = state->caret;  // the selection goes, the caret stays
        } else {
            // Start becomes the anchor and end the caret, even when start is the larger. 0 and -1
            // select everything, and values past the end are clamped by ByteOfUnits.
            state->anchor = ByteOfUnits(text, static_cast<size_t>(start));
            state->caret = end < 0 ? text.size() : ByteOfUnits(text, static_cast<size_t>(end));
        }
        InvalidateRect(edit, nullptr, FALSE);
        return 0;
    }
    case EM_REPLACESEL: {
        const auto* text = reinterpret_cast<LPCSTR>(lParam);
        // wParam says whether the change can be undone. A program may change a read-only edit this
        // way.
        ReplaceSelection(edit, *state, text ? text : "", wParam != 0);
        return 0;
    }
    case EM_LIMITTEXT:
        // The limit holds only for later insertions; text already present or set by WM_SETTEXT is
        // not cut.
        state->limit = wParam == 0 ? kDefaultLimit : static_cast<size_t>(wParam);
        return 0;
    case EM_GETLIMITTEXT:
        return static_cast<LRESULT>(state->limit);
    case EM_SETREADONLY: {
        const LONG_PTR style = GetWindowLongPtrA(edit, GWL_STYLE);
        SetWindowLongPtrA(edit, GWL_STYLE, wParam ? (style | ES_READONLY) : (style & ~static_cast<LONG_PTR>(ES_READONLY)));
        InvalidateRect(edit, nullptr, FALSE);
        return TRUE;
    }
    case EM_CANUNDO:
        return state->canUndo;
    case EM_UNDO:
    case WM_UNDO:
        if (!state->canUndo) return FALSE;
        Undo(edit, *state);
        return TRUE;
    case EM_EMPTYUNDOBUFFER:
        state->canUndo = false;
        state->undoText.clear();
        return 0;
    case WM_COPY:
        Copy(edit, *state);
        return 0;
    case WM_CUT:
        Copy(edit, *state);
        [[fallthrough]];
    case WM_CLEAR:
        // A cut falls through to here, so on a read-only edit it copies and deletes nothing.
        if (!ReadOnly(edit)) ReplaceSelection(edit, *state, {});
        return 0;
    case WM_PASTE:
        Paste(edit, *state);
        return 0;
    case WM_CHAR:
        if (enabled) TypeByte(edit, *state, static_cast<BYTE>(wParam));
        return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (!enabled) return 0;
        // Windows delivers F10 as WM_SYSKEYDOWN, which is why both key messages share this test.
        // The -1, -1 position is the usual mark of a menu opened from the keyboard.
        if (wParam == VK_APPS || (wParam == VK_F10 && GetKeyState(VK_SHIFT) < 0)) {
            SendMessageA(edit, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(edit), MAKELPARAM(-1, -1));
            return 0;
        }
        if (message == WM_KEYDOWN) {
            KeyDown(edit, *state, wParam);
            return 0;
        }
        break;
    case WM_CONTEXTMENU:
        if (enabled) ShowEditMenu(edit, *state);
        return 0;
    case WM_LBUTTONDOWN:
        if (!enabled) return 0;
        SetFocus(edit);
        // The cast to SHORT keeps the sign: a point left of the client area must stay negative,
        // not become a large x that selects to the end.
        state->caret = ByteAtPoint(edit, static_cast<SHORT>(LOWORD(lParam)));
        if (!(wParam & MK_SHIFT)) state->anchor = state->caret;
        state->mouseDown = true;
        InvalidateRect(edit, nullptr, FALSE);
        return 0;
    case WM_MOUSEMOVE:
        // Both tests are needed: mouseDown ignores a drag that began in another window, and
        // MK_LBUTTON stops selecting when the button's release never reached the edit.
        if (!state->mouseDown || !(wParam & MK_LBUTTON)) break;
        state->caret = ByteAtPoint(edit, static_cast<SHORT>(LOWORD(lParam)));  // dragging selects
        InvalidateRect(edit, nullptr, FALSE);
        return 0;
    case WM_LBUTTONUP:
        state->mouseDown = false;
        return 0;
    case WM_SETFOCUS:
        NotifyParent(edit, EN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        DropPendingLead(*state, "the edit lost the focus");
        NotifyParent(edit, EN_KILLFOCUS);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(edit, message, wParam, lParam);
}

// The comma expression registers the class during static initialization and leaves the flag true.
// The order of initializers across source files is not fixed, so another file's static initializer
// cannot count on the class being there.
const bool g_registered = (kelm::ui::detail::RegisterControlClass("Edit", &EditProc), true);

}  // namespace

BOOL CEdit::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id)
{
    (void)g_registered;
    // CreateEx takes a position and a size: a rect of 10, 20, 110, 44 becomes 100 by 24 at 10, 20.
    // For a child window the menu argument carries the control id.
    return CreateEx(0, "Edit", "", style, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                    parent ? parent->m_hWnd : nullptr, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)));
}

void CEdit::GetSel(int& start, int& end) const
{
    // EM_GETSEL writes DWORDs through these pointers, which avoids the 16-bit cap of its return
    // value.
    DWORD first = 0, last = 0;
    ::SendMessageA(m_hWnd, EM_GETSEL, reinterpret_cast<WPARAM>(&first), reinterpret_cast<LPARAM>(&last));
    start = static_cast<int>(first);
    end = static_cast<int>(last);
}

// The third parameter is ignored. A negative value survives the cast to WPARAM and back, so
// SetSel(-1, 0) drops the selection and leaves the caret.
void CEdit::SetSel(int start, int end, BOOL) { SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end); }
void CEdit::ReplaceSel(LPCSTR text, BOOL canUndo) { SendMessage(EM_REPLACESEL, canUndo, reinterpret_cast<LPARAM>(text)); }
// Passing 0 restores the default limit rather than forbidding input.
void CEdit::LimitText(int characters) { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(characters)); }
UINT CEdit::GetLimitText() const { return static_cast<UINT>(::SendMessageA(m_hWnd, EM_GETLIMITTEXT, 0, 0)); }
BOOL CEdit::SetReadOnly(BOOL readOnly) { return static_cast<BOOL>(SendMessage(EM_SETREADONLY, readOnly)); }
BOOL CEdit::CanUndo() const { return static_cast<BOOL>(::SendMessageA(m_hWnd, EM_CANUNDO, 0, 0)); }
BOOL CEdit::Undo() { return static_cast<BOOL>(SendMessage(EM_UNDO)); }
void CEdit::Cut() { SendMessage(WM_CUT); }
void CEdit::Copy() { SendMessage(WM_COPY); }
void CEdit::Paste() { SendMessage(WM_PASTE); }
void CEdit::Clear() { SendMessage(WM_CLEAR); }

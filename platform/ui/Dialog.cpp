/*
 * Builds dialogs from binary templates, runs them modal or modeless and gives them their keyboard
 * behaviour. The creating functions lead to Build, which makes the window and its controls and
 * sends WM_INITDIALOG; the DialogBox functions then pass the window to RunModal, which pumps
 * messages until EndDialog marks the dialog's state as ended. That state sits in a locked table
 * keyed by window, where DefDlgProcA finds the dialog procedure to ask before it falls back on the
 * defaults. In the modal loop IsDialogMessageA turns Tab, arrows, Enter, Escape and mnemonics into
 * focus moves and WM_COMMAND. A modeless dialog has no loop here, so its creator's message loop
 * must call IsDialogMessageA to get the same keys.
 */
#include "platform/ui/Dialog.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/CodePage.h"
#include "platform/NoThrow.h"
#include "platform/RuntimeHelpers.h"
#include "platform/Trace.h"
#include "platform/res/ResourceFormats.h"
#include "platform/ui/ControlColors.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Font.h"
#include "platform/ui/Input.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowCore.h"

using kelm::platform::FailWith;
using kelm::platform::NoThrow;

namespace {

constexpr kelm::platform::TraceTag kTrace("Dialog");

// Held through shared_ptr: a modal run or a dialog procedure still on the stack keeps its state
// readable after WM_NCDESTROY has taken the entry out of the table.
struct DialogState {
    // Null is allowed: DefDlgProcA then goes straight to its default handling.
    DLGPROC proc = nullptr;
    LPARAM param = 0;
    kelm::ui::FontCell cell;   // the dialog font's, for dialog units
    int defaultId = 0;         // DM_SETDEFID's; 0: none set
    HWND lastFocus = nullptr;  // the focus when the dialog was last active
    // Decides whether EndDialog hides the window and wakes a loop, or only records the result.
    // RunModal sets it too, for a dialog that was created modeless and is run later.
    bool modal = false;
    HWND disabledOwner = nullptr;  // the owner a modal run disabled, enabled again at its end
    // Ends RunModal's loop. Set during WM_INITDIALOG it also keeps the dialog from ever being
    // shown, and the loop is then not entered at all.
    bool ended = false;
    INT_PTR result = 0;
    int templateId = 0;  // the number the template was found by; 0: a name or in memory
};

// The lock covers the map alone and is released before any message is sent or procedure called.
// The mutex is not recursive, so a procedure that looks up a dialog while the lock was held would
// block.
struct DialogTable {
    std::mutex lock;
    std::map<HWND, std::shared_ptr<DialogState>> dialogs;
};

DialogTable& Dialogs()
{
    static DialogTable* table = new DialogTable;  // never destroyed: threads may outlive main
    return *table;
}

std::shared_ptr<DialogState> FindDialog(HWND dialog)
{
    DialogTable& table = Dialogs();
    std::lock_guard<std::mutex> guard(table.lock);
    const auto found = table.dialogs.find(dialog);
    return found == table.dialogs.end() ? nullptr : found->second;
}

void ForgetDialog(HWND dialog)
{
    DialogTable& table = Dialogs();
    std::lock_guard<std::mutex> guard(table.lock);
    table.dialogs.erase(dialog);
}

// Any thread may build the first dialog, hence call_once. DLGWINDOWEXTRA reserves the window
// memory in which DefDlgProcA keeps DWLP_MSGRESULT.
void EnsureDialogClass()
{
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSA dialogClass{};
        dialogClass.lpfnWndProc = &DefDlgProcA;
        dialogClass.cbWndExtra = DLGWINDOWEXTRA;
        dialogClass.lpszClassName = "#32770";
        kelm::ui::RegisterSystemClass(dialogClass);
    });
}

DWORD StyleOf(HWND window)
{
    return static_cast<DWORD>(GetWindowLongPtrA(window, GWL_STYLE));
}

bool IsPushButton(HWND window)
{
    if (!kelm::ui::detail::IsWindowClass(window, "Button")) return false;
    // The low four bits of a button's style are its type, a number and not a set of flags, so it
    // is compared whole after masking.
    const DWORD type = StyleOf(window) & 0x0Fu;
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

std::vector<HWND> ChildrenOf(HWND dialog)
{
    std::vector<HWND> children;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        children.push_back(child);
    return children;
}

/// The direct child of `dialog` that holds `window` (itself or an ancestor), or null.
HWND ChildHolding(HWND dialog, HWND window)
{
    while (window && window != dialog) {
        const HWND parent = GetParent(window);
        // An owned popup also names the dialog as its parent, so only WS_CHILD tells a real child.
        // The next test stops the climb at a popup for the same reason: its owner does not contain
        // it.
        if (parent == dialog) return (StyleOf(window) & WS_CHILD) ? window : nullptr;
        if (!(StyleOf(window) & WS_CHILD)) return nullptr;
        window = parent;
    }
    return nullptr;
}

bool Reachable(HWND window)
{
    return IsWindowVisible(window) && IsWindowEnabled(window);
}

bool IsControlParent(HWND window)
{
    return (static_cast<DWORD>(GetWindowLongPtrA(window, GWL_EXSTYLE)) & WS_EX_CONTROLPARENT) != 0;
}

/// The dialog's controls in Tab order: its children in stacking order, where a reachable
/// WS_EX_CONTROLPARENT child (a child dialog, a page) stands for its own controls.
void CollectControls(HWND parent, std::vector<HWND>& controls)
{
    for (HWND child : ChildrenOf(parent)) {
        // Example: children A, a control-parent page with B and C, then D give A, B, C, D. The
        // page itself is not listed, and a hidden or disabled page drops out with its contents.
        // Plain controls are listed even when hidden or disabled; callers test that themselves.
        if (!(StyleOf(child) & WS_CHILD)) continue;
        if (IsControlParent(child)) {
            if (Reachable(child)) CollectControls(child, controls);
        } else {
            controls.push_back(child);
        }
    }
}

std::vector<HWND> ControlsOf(HWND dialog)
{
    std::vector<HWND> controls;
    CollectControls(dialog, controls);
    return controls;
}

/// The control of `controls` that is `window` or holds it, or null.
HWND ControlHolding(const std::vector<HWND>& controls, HWND dialog, HWND window)
{
    // Climbs from the window to the first ancestor in the list, so focus on a window nested inside
    // a control counts as focus on that control.
    for (; window && window != dialog; window = GetParent(window)) {
        if (std::find(controls.begin(), controls.end(), window) != controls.end()) return window;
        if (!(StyleOf(window) & WS_CHILD)) return nullptr;
    }
    return nullptr;
}

/// Dialog units to pixels through a font's cell.
RECT PixelsOf(const kelm::ui::FontCell& cell, LONG x, LONG y, LONG cx, LONG cy)
{
    // A horizontal unit is a quarter of the cell's width, a vertical one an eighth of its height.
    // The size is converted apart from the position, so equal sizes stay equal wherever they lie:
    // with a cell 7 wide, x 5 gives 9 and cx 10 gives 18, so right is 27, while converting the
    // edge 15 directly would give 26.
    const LONG left = MulDiv(x, cell.width, 4), top = MulDiv(y, cell.height, 8);
    return RECT{left, top, left + MulDiv(cx, cell.width, 4), top + MulDiv(cy, cell.height, 8)};
}

std::string TitleOf(const kelm::res::NameOrId& title)
{
    return title.isId ? std::string() : title.text;
}

/// The top-level window of `window` (itself when it is one).
HWND TopLevelOf(HWND window)
{
    while (window && (StyleOf(window) & WS_CHILD)) window = GetParent(window);
    return window;
}

/// Fills the dialog's combo and list boxes from its DLGINIT list; false when the list is
/// broken.
bool RunDlgInit(HWND dialog, std::span<const BYTE> bytes)
{
    kelm::res::FormatError error;
    const auto entries = kelm::res::ReadDlgInit(bytes, &error);
    if (!entries) {
        kTrace("broken initialisation list: %s", error.message.c_str());
        return false;
    }
    for (const kelm::res::DlgInitEntry& entry : *entries) {
        // The stored list names the add-string messages by their old 16-bit numbers.
        UINT message = entry.message;
        if (message == 0x0403) message = CB_ADDSTRING;
        if (message == 0x0401) message = LB_ADDSTRING;
        std::string text = entry.data;
        // The stored data may carry its own terminator; it is dropped here because c_str()
        // supplies one. An entry for a control the dialog lacks has no effect, since
        // SendDlgItemMessageA then sends nothing.
        if (!text.empty() && text.back() == '\0') text.pop_back();
        SendDlgItemMessageA(dialog, entry.control, message, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    return true;
}

/// A modal run disables its owner's top-level window while it lasts (before WM_INITDIALOG
/// for DialogBox*, so the dialog procedure sees it disabled).
void DisableOwner(DialogState& state, HWND parent)
{
    const HWND owner = TopLevelOf(parent);
    // An owner that is already disabled is not recorded, so the end of this run does not enable a
    // window someone else disabled. The first test makes a second call harmless: Build calls this
    // for DialogBox* and RunModal calls it again.
    if (state.disabledOwner || !owner || !IsWindowEnabled(owner)) return;
    EnableWindow(owner, FALSE);
    state.disabledOwner = owner;
}

// Makes the window hidden, registers its state, sets the font, adds the controls and their list
// entries, and only then sends WM_INITDIALOG, so the procedure finds a complete dialog. Null on
// failure. The dialog returned may already have been ended by its procedure, which RunModal
// checks.
HWND Build(HINSTANCE module, std::span<const BYTE> bytes, std::span<const BYTE> dlgInit, HWND parent, DLGPROC procedure,
           LPARAM param, bool modal)
{
    EnsureDialogClass();
    kelm::res::FormatError error;
    const auto dialogTemplate = kelm::res::ReadDialog(bytes, &error);
    if (!dialogTemplate) {
        kTrace("broken template: %s", error.message.c_str());
        return FailWith(ERROR_INVALID_DATA, HWND{nullptr});
    }
    const kelm::res::DialogTemplate& form = *dialogTemplate;
    // A template with DS_SETFONT but a point size of 0 is measured and shown in the system font.
    const bool ownFont = (form.style & DS_SETFONT) && form.pointSize != 0;
    const kelm::ui::FontCell cell =
        ownFont ? kelm::ui::CellOfFont(kelm::ui::HeightOfPoints(form.pointSize)) : kelm::ui::SystemFontCell();

    std::string className = kelm::res::ControlClassName(form.windowClass);
    if (form.windowClass.Empty()) className = "#32770";
    // An absent class means the standard dialog class, set just above; still empty here means the
    // template gave a class that has no name.
    if (className.empty()) {
        kTrace("template names a class by a number of no class");
        return FailWith(ERROR_CANNOT_FIND_WND_CLASS, HWND{nullptr});
    }

    // The client area from dialog units, then the window around it; a top-level dialog is
    // placed from its owner's client area, or centred.
    const DWORD style = form.style & ~WS_VISIBLE;
    // A dialog placed in another as a control lends its controls to the outer Tab order.
    const DWORD exStyle = form.exStyle | ((form.style & DS_CONTROL) ? WS_EX_CONTROLPARENT : 0);
    RECT client = PixelsOf(cell, form.x, form.y, form.cx, form.cy);
    RECT frame = RECT{0, 0, client.right - client.left, client.bottom - client.top};
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    // The template places the client area, so the window starts further out by its border and
    // caption. With client.left 30 and a border of 3, frame.left is -3 and the window starts at
    // 27.
    POINT at{client.left + frame.left, client.top + frame.top};
    const LONG width = frame.right - frame.left, height = frame.bottom - frame.top;
    // A child keeps its place relative to its parent's client area. DS_CENTER wins over the
    // template's position, for example an owner from 0 to 800 and a width of 300 give a left of
    // 250; DS_ABSALIGN keeps the position as screen coordinates.
    if (!(style & WS_CHILD)) {
        if (form.style & DS_CENTER) {
            RECT around{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
            if (parent) GetWindowRect(TopLevelOf(parent), &around);
            at = POINT{around.left + (around.right - around.left - width) / 2,
                       around.top + (around.bottom - around.top - height) / 2};
        } else if (parent && !(form.style & DS_ABSALIGN)) {
            ClientToScreen(parent, &at);
        }
    }

    auto state = std::make_shared<DialogState>();
    state->proc = procedure;
    state->param = param;
    state->cell = cell;
    state->modal = modal;
    // Messages sent while this call runs find no state in the table yet, so the dialog procedure
    // does not see the creation messages; DefDlgProcA gives them its default handling.
    const HWND dialog = CreateWindowExA(exStyle, className.c_str(), form.title.c_str(), style, at.x, at.y, width,
                                        height, parent, nullptr, module, nullptr);
    if (!dialog) {
        kTrace("the dialog window of class \"%s\" was not made", className.c_str());
        return nullptr;
    }
    {
        DialogTable& table = Dialogs();
        std::lock_guard<std::mutex> guard(table.lock);
        table.dialogs[dialog] = state;
    }
    // The template's font: the dialog and its controls hold it, so it goes with the last.
    HFONT font = nullptr;
    // Uses the same height as the cell measured above, so the controls' sizes in dialog units fit
    // the text they show.
    if (ownFont) {
        LOGFONTA wanted{};
        wanted.lfHeight = kelm::ui::HeightOfPoints(form.pointSize);
        wanted.lfWeight = form.weight;
        wanted.lfItalic = form.italic;
        wanted.lfCharSet = form.charset;
        // The structure was zeroed, so copying at most LF_FACESIZE - 1 characters leaves a
        // terminator after a name that is too long.
        std::strncpy(wanted.lfFaceName, form.typeface.c_str(), LF_FACESIZE - 1);
        font = CreateFontIndirectA(&wanted);
        SendMessageA(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    // Drops the creator's own hold on the font on every way out of Build, failures and exceptions
    // included.
    struct FontReference {
        HFONT font;
        ~FontReference()
        {
            if (font) DeleteObject(font);
        }
    } creatorsReference{font};
    // Undoes a half-built dialog; destroying it takes the controls made so far with it. The table
    // entry is erased here as well, which does nothing if WM_NCDESTROY already did it. The error
    // is set last, after calls that may change it.
    const auto fail = [&](DWORD why) {
        if (state->disabledOwner) EnableWindow(state->disabledOwner, TRUE);
        DestroyWindow(dialog);
        ForgetDialog(dialog);
        return FailWith(why, HWND{nullptr});
    };

    for (const kelm::res::DialogItem& item : form.items) {
        const std::string itemClass = kelm::res::ControlClassName(item.windowClass);
        const RECT place = PixelsOf(cell, item.x, item.y, item.cx, item.cy);
        const std::string title = TitleOf(item.title);
        // For a child window the menu argument carries the control's id, which GetDlgItem looks
        // for later. The extra bytes point into the parsed template, which lives only until Build
        // returns, so a control that needs them later must copy them.
        const HWND control = itemClass.empty()
                                 ? nullptr
                                 : CreateWindowExA(item.exStyle, itemClass.c_str(), title.c_str(), item.style | WS_CHILD,
                                                   place.left, place.top, place.right - place.left,
                                                   place.bottom - place.top, dialog,
                                                   reinterpret_cast<HMENU>(static_cast<UINT_PTR>(item.id)), module,
                                                   item.extra.empty() ? nullptr : const_cast<BYTE*>(item.extra.data()));
        if (!control) {
            // Read before the trace, which could change the last error. Without a reason given,
            // the failure is reported as an unknown class.
            const DWORD why = GetLastError();
            kTrace("control %u of class \"%s\" was not made", static_cast<unsigned>(item.id),
                   itemClass.empty() ? "?" : itemClass.c_str());
            return fail(why ? why : ERROR_CANNOT_FIND_WND_CLASS);
        }
        if (font) SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    if (!dlgInit.empty() && !RunDlgInit(dialog, dlgInit)) return fail(ERROR_INVALID_DATA);
    if (modal) DisableOwner(*state, parent);

    const HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE);
    const LRESULT focus = SendMessageA(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), param);
    // The procedure may have destroyed the dialog during WM_INITDIALOG. RunModal is then never
    // reached, so the owner has to be enabled again here.
    if (!IsWindow(dialog)) {
        if (state->disabledOwner) EnableWindow(state->disabledOwner, TRUE);
        return FailWith(ERROR_INVALID_WINDOW_HANDLE, HWND{nullptr});
    }
    // A nonzero answer asks for the default focus; zero means the procedure has placed the focus
    // itself and it must stay there.
    if (focus && first) SetFocus(first);
    const HWND focused = GetFocus();
    // Remembered so that the first WM_ACTIVATE returns to this control instead of choosing a new
    // one.
    if (ChildHolding(dialog, focused)) state->lastFocus = focused;
    // WS_VISIBLE was taken out of the style at creation, so nothing shows before the controls and
    // WM_INITDIALOG are done. A dialog that ended itself there stays hidden.
    if ((form.style & WS_VISIBLE) && !state->ended) ShowWindow(dialog, SW_SHOW);
    return dialog;
}

std::span<const BYTE> Bytes(LPCVOID data, size_t size)
{
    return data ? std::span<const BYTE>(static_cast<const BYTE*>(data), size) : std::span<const BYTE>();
}

using kelm::ui::ModalIdleHandler;

std::mutex g_idleLock;
ModalIdleHandler g_idleHandler;

// Returns a copy, so the handler runs without the lock and may itself call SetModalIdleHandler.
ModalIdleHandler IdleHandler()
{
    std::lock_guard<std::mutex> guard(g_idleLock);
    return g_idleHandler;
}

// Pumps this thread's messages until the dialog ends, then destroys it. Gives EndDialog's result,
// IDCANCEL when the thread is told to quit, or -1 when the window has no state or was destroyed
// without EndDialog.
INT_PTR RunModal(HWND dialog, HWND parent, const std::function<BOOL(MSG*)>& filter)
{
    const std::shared_ptr<DialogState> state = FindDialog(dialog);
    if (!state) return FailWith(ERROR_INVALID_WINDOW_HANDLE, INT_PTR{-1});
    state->modal = true;
    DisableOwner(*state, parent);
    if (!state->ended) {
        ShowWindow(dialog, SW_SHOW);
        SetForegroundWindow(dialog);
    }
    while (!state->ended && IsWindow(dialog)) {
        MSG message{};
        // The queue is only peeked at, so a waiting message stays for GetMessageA. The handler
        // runs just when the queue is empty; if it returns false, GetMessageA blocks until
        // something arrives. It is fetched anew on each pass, so a change takes effect during a
        // run.
        if (const ModalIdleHandler idle = IdleHandler(); idle && !PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE)) {
            if (idle(dialog)) continue;  // it answered or ended the dialog: look again
        }
        const BOOL got = GetMessageA(&message, nullptr, 0, 0);
        if (got == 0) {
            // WM_QUIT has been taken from the queue here, so it is posted again for the loop
            // outside; nested modal runs thus end one after the other.
            PostQuitMessage(static_cast<int>(message.wParam));
            state->result = IDCANCEL;
            break;
        }
        if (got == -1) break;
        if (filter && filter(&message)) continue;
        if (!IsDialogMessageA(dialog, &message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    // The owner is enabled before the dialog goes: a disabled window cannot be activated, and
    // destroying the dialog first would pass the activation to some other window.
    const HWND owner = std::exchange(state->disabledOwner, nullptr);
    if (owner) EnableWindow(owner, TRUE);
    // Must be worked out before DestroyWindow, after which the window is gone in every case.
    const bool closedElsewhere = !state->ended && !IsWindow(dialog);
    DestroyWindow(dialog);
    if (owner && IsWindow(owner)) SetForegroundWindow(owner);
    return closedElsewhere ? -1 : state->result;
}

void NoteTemplateId(HWND dialog, LPCSTR name)
{
    // A name below 65536 is a number in a pointer's place; other names leave the id at 0. The
    // callers do this after Build, so DialogTemplateId still gives 0 during WM_INITDIALOG.
    if (!dialog || !IS_INTRESOURCE(name)) return;
    if (const std::shared_ptr<DialogState> state = FindDialog(dialog))
        state->templateId = static_cast<int>(reinterpret_cast<ULONG_PTR>(name));
}

std::span<const BYTE> NamedTemplate(HINSTANCE module, LPCSTR name, std::span<const BYTE>& dlgInit)
{
    const std::span<const BYTE> bytes = kelm::res::FindResourceBytes(module, name, RT_DIALOG);
    if (bytes.empty()) return bytes;
    // The initialisation list is optional. The last error is put back so that a failed search for
    // it does not show after a successful one for the template.
    const DWORD error = GetLastError();
    dlgInit = kelm::res::FindResourceBytes(module, name, RT_DLGINIT);
    SetLastError(error);
    return bytes;
}

/// The control whose text marks `key` with "&", or null.
HWND MnemonicControl(HWND dialog, BYTE key)
{
    const char wanted = kelm::platform::AsciiLower(static_cast<char>(key));
    for (HWND child : ControlsOf(dialog)) {
        if (!Reachable(child)) continue;
        // With SS_NOPREFIX the "&" is plain text and marks no key.
        if (kelm::ui::detail::IsWindowClass(child, "Static") && (StyleOf(child) & SS_NOPREFIX)) continue;
        char text[256] = {};
        GetWindowTextA(child, text, sizeof text);
        const std::string_view view(text);
        // A doubled "&" is a literal one, and the first single "&" decides. In "Save && E&xit" the
        // pair is skipped and x is the key; other letters leave this control and try the next. An
        // "&" at the very end marks nothing.
        for (size_t i = 0; i + 1 < view.size(); i += kelm::platform::Cp932CharLength(view, i)) {
            if (view[i] != '&') continue;
            if (view[i + 1] == '&') {
                ++i;
                continue;
            }
            if (kelm::platform::AsciiLower(view[i + 1]) == wanted) return child;
            break;
        }
    }
    return nullptr;
}

void Click(HWND dialog, int id)
{
    const HWND control = GetDlgItem(dialog, id);
    // A disabled button swallows the command. An id with no control still sends WM_COMMAND, with a
    // null lParam, so Escape reaches a dialog that has no Cancel button.
    if (control && !IsWindowEnabled(control)) return;
    SetLastError(0);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
}

/// Alt+letter, or the letter alone: TRUE when a control answered to it.
bool Mnemonic(HWND dialog, BYTE key)
{
    const HWND control = MnemonicControl(dialog, key);
    if (!control) return false;
    // A push button is focused and clicked; other buttons only take the focus. Labels and group
    // boxes pass it to the next Tab stop after them, which is how a label's key reaches its field.
    // The key counts as used even if no such stop exists.
    if (IsPushButton(control)) {
        SetFocus(control);
        Click(dialog, GetDlgCtrlID(control));
    } else if (kelm::ui::detail::IsWindowClass(control, "Button") && (StyleOf(control) & 0x0Fu) != BS_GROUPBOX) {
        SetFocus(control);
    } else if (const HWND next = GetNextDlgTabItem(dialog, control, FALSE)) {
        SetFocus(next);
    }
    return true;
}

}  // namespace

HWND CreateDialogIndirectParamA(HINSTANCE module, LPCVOID templateBytes, size_t size, HWND parent, DLGPROC procedure,
                                LPARAM param) noexcept
{
    // The function is noexcept, so an exception from parsing or allocating must end here; the
    // caller gets null instead.
    return NoThrow<HWND>(nullptr, [&] {
        return Build(module, Bytes(templateBytes, size), {}, parent, procedure, param, false);
    });
}

HWND CreateDialogParamA(HINSTANCE module, LPCSTR name, HWND parent, DLGPROC procedure, LPARAM param) noexcept
{
    return NoThrow<HWND>(nullptr, [&]() -> HWND {
        std::span<const BYTE> dlgInit;
        const std::span<const BYTE> bytes = NamedTemplate(module, name, dlgInit);
        if (bytes.empty()) return nullptr;
        const HWND dialog = Build(module, bytes, dlgInit, parent, procedure, param, false);
        NoteTemplateId(dialog, name);
        return dialog;
    });
}

// Rewrites the stored template as a child's and builds from the new bytes. WS_CHILD makes Build
// skip the centring and owner offset, and DS_CONTROL makes it add WS_EX_CONTROLPARENT, so the
// page's controls join the sheet's Tab order.
HWND kelm::ui::CreatePageDialog(HINSTANCE module, LPCSTR name, HWND parent, DLGPROC procedure, LPARAM param)
{
    return NoThrow<HWND>(nullptr, [&]() -> HWND {
        std::span<const BYTE> dlgInit;
        const std::span<const BYTE> bytes = NamedTemplate(module, name, dlgInit);
        if (bytes.empty()) return nullptr;
        kelm::res::FormatError error;
        auto form = kelm::res::ReadDialog(bytes, &error);
        if (!form) {
            kTrace("broken page template: %s", error.message.c_str());
            return FailWith(ERROR_INVALID_DATA, HWND{nullptr});
        }
        // A page lies inside its sheet: a child holding its controls, at the sheet's place.
        form->style = (form->style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME | WS_VISIBLE |
                                       DS_CENTER | DS_ABSALIGN)) |
                      WS_CHILD | DS_CONTROL;
        form->exStyle &= ~(WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE);
        form->menu = kelm::res::NameOrId{};
        form->x = form->y = 0;
        const std::vector<BYTE> childBytes = kelm::res::WriteDialog(*form);
        const HWND dialog = Build(module, childBytes, dlgInit, parent, procedure, param, false);
        NoteTemplateId(dialog, name);
        return dialog;
    });
}

INT_PTR DialogBoxIndirectParamA(HINSTANCE module, LPCVOID templateBytes, size_t size, HWND parent, DLGPROC procedure,
                                LPARAM param) noexcept
{
    return NoThrow<INT_PTR>(-1, [&]() -> INT_PTR {
        const HWND dialog = Build(module, Bytes(templateBytes, size), {}, parent, procedure, param, true);
        return dialog ? RunModal(dialog, parent, nullptr) : -1;
    });
}

INT_PTR DialogBoxParamA(HINSTANCE module, LPCSTR name, HWND parent, DLGPROC procedure, LPARAM param) noexcept
{
    return NoThrow<INT_PTR>(-1, [&]() -> INT_PTR {
        std::span<const BYTE> dlgInit;
        const std::span<const BYTE> bytes = NamedTemplate(module, name, dlgInit);
        if (bytes.empty()) return -1;
        const HWND dialog = Build(module, bytes, dlgInit, parent, procedure, param, true);
        NoteTemplateId(dialog, name);
        return dialog ? RunModal(dialog, parent, nullptr) : -1;
    });
}

int kelm::ui::DialogTemplateId(HWND dialog)
{
    const std::shared_ptr<DialogState> state = FindDialog(dialog);
    return state ? state->templateId : 0;
}

// Returns the handler that was set before, so a caller can put it back afterwards.
kelm::ui::ModalIdleHandler kelm::ui::SetModalIdleHandler(ModalIdleHandler handler)
{
    std::lock_guard<std::mutex> guard(g_idleLock);
    return std::exchange(g_idleHandler, std::move(handler));
}

INT_PTR kelm::ui::RunModalDialog(HWND dialog, HWND owner, const std::function<BOOL(MSG*)>& filter)
{
    return NoThrow<INT_PTR>(-1, [&] { return RunModal(dialog, owner, filter); });
}

// Destroys nothing: a modal dialog is hidden and destroyed by RunModal once its loop sees the
// mark, so the procedure can go on using the window after this call. A modeless dialog only gets
// its result recorded and must be destroyed by its owner. If called twice, the later result
// stands.
BOOL EndDialog(HWND dialog, INT_PTR result) noexcept
{
    const std::shared_ptr<DialogState> state = FindDialog(dialog);
    if (!state) return FailWith(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    state->result = result;
    state->ended = true;
    if (state->modal) {
        ShowWindow(dialog, SW_HIDE);
        PostMessageA(dialog, WM_NULL, 0, 0);  // wakes the run's loop
    }
    return TRUE;
}

LRESULT DefDlgProcA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    return NoThrow<LRESULT>(0, [&]() -> LRESULT {
        const std::shared_ptr<DialogState> state = FindDialog(dialog);
        if (state && state->proc) {
            // Cleared first so that a procedure that returns TRUE without setting it answers 0. A
            // message sent to the same dialog from inside the procedure clears it again, so the
            // procedure should set it just before returning.
            SetWindowLongPtrA(dialog, DWLP_MSGRESULT, 0);
            const INT_PTR taken = state->proc(dialog, message, wParam, lParam);
            // These answer with what the procedure returns, not through DWLP_MSGRESULT.
            if (message == WM_INITDIALOG) return taken;
            if (taken && kelm::ui::detail::IsControlColorMessage(message)) return taken;
            // The procedure may have destroyed the window, whose memory can then no longer be
            // read.
            if (taken) return IsWindow(dialog) ? GetWindowLongPtrA(dialog, DWLP_MSGRESULT) : 0;
        }
        switch (message) {
        case WM_CLOSE:
            // Closing is turned into Cancel and the window is not destroyed here. While a Cancel
            // button exists but is disabled, closing does nothing.
            Click(dialog, IDCANCEL);
            return 0;
        case DM_GETDEFID: {
            if (!state) return 0;
            // An id set by DM_SETDEFID wins; otherwise the first direct child styled as the
            // default button counts. An answer of 0 lacks DC_HASDEFID in its high word, and Enter
            // then falls back on IDOK.
            if (state->defaultId) return MAKELONG(state->defaultId, DC_HASDEFID);
            for (HWND child : ChildrenOf(dialog))
                if (kelm::ui::detail::IsWindowClass(child, "Button") && (StyleOf(child) & 0x0Fu) == BS_DEFPUSHBUTTON)
                    return MAKELONG(GetDlgCtrlID(child), DC_HASDEFID);
            return 0;
        }
        case DM_SETDEFID:
            // Only the number is kept; no button changes its style. Setting 0 returns to the
            // search for a default-styled button.
            if (state) state->defaultId = static_cast<int>(wParam);
            return TRUE;
        case WM_ACTIVATE:
            if (!state) break;
            // Leaving saves the focused control and coming back restores it. If that control has
            // since been destroyed, hidden or disabled, the first Tab stop takes the focus, and
            // without one the dialog itself.
            if (LOWORD(wParam) == WA_INACTIVE) {
                const HWND focus = GetFocus();
                if (ChildHolding(dialog, focus)) state->lastFocus = focus;
                return 0;
            }
            if (state->lastFocus && IsWindow(state->lastFocus) && Reachable(state->lastFocus))
                SetFocus(state->lastFocus);
            else if (const HWND first = GetNextDlgTabItem(dialog, nullptr, FALSE))
                SetFocus(first);
            else
                SetFocus(dialog);
            return 0;
        case WM_NCDESTROY:
            ForgetDialog(dialog);
            break;
        default:
            break;
        }
        return DefWindowProcA(dialog, message, wParam, lParam);
    });
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) noexcept
{
    return NoThrow<HWND>(nullptr, [&]() -> HWND {
        const std::vector<HWND> controls = ControlsOf(dialog);
        const size_t count = controls.size();
        if (count == 0) return nullptr;
        const HWND from = ControlHolding(controls, dialog, control);
        // With four controls and no start, forward begins at 3, so step 1 gives (3 + 1) % 4 = 0;
        // backward begins at 0 and gives (0 + 4 - 1) % 4 = 3.
        size_t at = previous ? 0 : count - 1;  // without a start: the first (last) one next
        for (size_t i = 0; i < count; ++i)
            if (controls[i] == from) at = i;
        // Runs up to count, not count - 1, so the last step returns to the start: a lone Tab stop
        // finds itself and not null.
        for (size_t step = 1; step <= count; ++step) {
            const size_t index = previous ? (at + count - step % count) % count : (at + step) % count;
            const HWND candidate = controls[index];
            if ((StyleOf(candidate) & WS_TABSTOP) && Reachable(candidate)) return candidate;
        }
        return nullptr;
    });
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) noexcept
{
    return NoThrow<HWND>(nullptr, [&]() -> HWND {
        const std::vector<HWND> controls = ControlsOf(dialog);
        const HWND from = ControlHolding(controls, dialog, control);
        if (!from) return nullptr;
        // A group is a run of siblings from a WS_GROUP control up to the next one.
        std::vector<HWND> siblings;
        // The list may mix controls of the dialog and of its pages. Keeping to one parent stops a
        // group from running on from a page into the controls around it.
        const HWND parent = GetParent(from);
        for (HWND candidate : controls)
            if (GetParent(candidate) == parent) siblings.push_back(candidate);
        const size_t at = static_cast<size_t>(std::find(siblings.begin(), siblings.end(), from) - siblings.begin());
        // Example: R1 (WS_GROUP), R2, R3, OK (WS_GROUP). From R3 the walk back stops at R1 and the
        // walk forward at OK, so first is 0, size 3 and offset 2; the next item is (2 + 1) % 3 =
        // 0, R1 again.
        size_t first = at;
        while (first > 0 && !(StyleOf(siblings[first]) & WS_GROUP)) --first;
        size_t end = at + 1;
        while (end < siblings.size() && !(StyleOf(siblings[end]) & WS_GROUP)) ++end;
        const size_t size = end - first, offset = at - first;
        for (size_t step = 1; step <= size; ++step) {
            const size_t index = first + (previous ? (offset + size - step % size) % size : (offset + step) % size);
            if (Reachable(siblings[index])) return siblings[index];
        }
        return from;
    });
}

// TRUE means the message is used up, dispatched or not, so the caller must not dispatch it again.
// FALSE leaves it to the caller, as for a message to a window outside the dialog.
BOOL IsDialogMessageA(HWND dialog, LPMSG message) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (!message || !dialog || !message->hwnd) return FALSE;
        if (message->hwnd != dialog && !IsChild(dialog, message->hwnd)) return FALSE;
        const bool altDown = GetKeyState(VK_MENU) < 0;
        // With Alt up, a WM_SYSKEYDOWN is treated as an ordinary key. With Alt down it goes on to
        // TranslateMessage, whose WM_SYSCHAR then comes back for the mnemonic test.
        const bool keyDown = message->message == WM_KEYDOWN || (message->message == WM_SYSKEYDOWN && !altDown);
        // The message is passed along so that a control can decide by the key in question.
        const auto wants = [&]() {
            return static_cast<UINT>(SendMessageA(message->hwnd, WM_GETDLGCODE, message->wParam,
                                                  reinterpret_cast<LPARAM>(message)));
        };
        if (keyDown) {
            const UINT code = wants();
            if (!(code & DLGC_WANTALLKEYS)) {
                switch (message->wParam) {
                case VK_TAB:
                    // Leaving the switch, here and for the arrows, sends the key on to the control
                    // by way of the dispatch at the end.
                    if (code & DLGC_WANTTAB) break;
                    if (const HWND next = GetNextDlgTabItem(dialog, GetFocus(), GetKeyState(VK_SHIFT) < 0)) {
                        SetFocus(next);
                        // A field reached by Tab shows its whole text selected.
                        if (SendMessageA(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageA(next, EM_SETSEL, 0, -1);
                    }
                    return TRUE;
                case VK_LEFT:
                case VK_UP:
                case VK_RIGHT:
                case VK_DOWN:
                    if (code & DLGC_WANTARROWS) break;
                    if (const HWND next = GetNextDlgGroupItem(dialog, GetFocus(),
                                                              message->wParam == VK_LEFT || message->wParam == VK_UP)) {
                        SetFocus(next);
                        // Arrowing through radio buttons selects the one reached, as the
                        // keyboard user expects; a click checks an automatic one.
                        if (GetFocus() == next && (SendMessageA(next, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON))
                            SendMessageA(next, BM_CLICK, 0, 0);
                    }
                    return TRUE;
                case VK_RETURN: {
                    const HWND focus = GetFocus();
                    int id = IDOK;
                    // Enter clicks the focused push button, else the button DM_GETDEFID names,
                    // else IDOK. The default is asked by message, so the dialog procedure can
                    // answer it itself.
                    if (focus && ControlHolding(ControlsOf(dialog), dialog, focus) == focus && IsPushButton(focus)) {
                        id = GetDlgCtrlID(focus);
                    } else {
                        const LRESULT defId = SendMessageA(dialog, DM_GETDEFID, 0, 0);
                        if (HIWORD(defId) == DC_HASDEFID) id = LOWORD(defId);
                    }
                    Click(dialog, id);
                    return TRUE;
                }
                case VK_ESCAPE:
                    Click(dialog, IDCANCEL);
                    return TRUE;
                default:
                    break;
                }
            }
        } else if (message->message == WM_SYSCHAR) {
            if (Mnemonic(dialog, static_cast<BYTE>(message->wParam))) return TRUE;
        } else if (message->message == WM_CHAR) {
            // Letters alone work as mnemonics only where the control takes no characters. The
            // bound leaves out the space and control characters such as Enter and Tab, so Space
            // still reaches a focused button.
            if (!(wants() & (DLGC_WANTCHARS | DLGC_WANTALLKEYS)) && message->wParam > ' ' &&
                Mnemonic(dialog, static_cast<BYTE>(message->wParam)))
                return TRUE;
        }
        TranslateMessage(message);
        DispatchMessageA(message);
        return TRUE;
    });
}

// Uses the cell Build measured for this dialog, so the result fits its own font. With a cell 8
// wide and 16 high, the point 10, 10 becomes 20, 20.
BOOL MapDialogRect(HWND dialog, LPRECT rect) noexcept
{
    const std::shared_ptr<DialogState> state = FindDialog(dialog);
    if (!state || !rect) return FailWith(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    const kelm::ui::FontCell& cell = state->cell;
    *rect = RECT{MulDiv(rect->left, cell.width, 4), MulDiv(rect->top, cell.height, 8), MulDiv(rect->right, cell.width, 4),
                 MulDiv(rect->bottom, cell.height, 8)};
    return TRUE;
}

// Width in the low word, height in the high word, of the system font's cell. A dialog with a font
// of its own needs MapDialogRect instead.
LONG GetDialogBaseUnits() noexcept
{
    const kelm::ui::FontCell cell = kelm::ui::SystemFontCell();
    return MAKELONG(cell.width, cell.height);
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    const HWND control = GetDlgItem(dialog, id);
    return control ? SendMessageA(control, message, wParam, lParam) : 0;
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) noexcept
{
    const HWND control = GetDlgItem(dialog, id);
    return control ? SetWindowTextA(control, text) : FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int bufferLength) noexcept
{
    const HWND control = GetDlgItem(dialog, id);
    if (!control) {
        // A missing control still leaves an empty string, so the caller can read the buffer
        // without checking the result.
        if (buffer && bufferLength > 0) buffer[0] = '\0';
        return 0;
    }
    return static_cast<UINT>(GetWindowTextA(control, buffer, bufferLength));
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) noexcept
{
    // Sixteen bytes hold the longest case, "-2147483648" with its terminator, which is 12.
    char text[16];
    if (isSigned)
        std::snprintf(text, sizeof text, "%d", static_cast<int>(value));
    else
        std::snprintf(text, sizeof text, "%u", value);
    return SetDlgItemTextA(dialog, id, text);
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) noexcept
{
    // Set first so that each early return below reports failure; the value 0 alone does not tell a
    // failure from a field holding "0".
    if (translated) *translated = FALSE;
    char text[64] = {};
    const HWND control = GetDlgItem(dialog, id);
    // A text that would not fit with its terminator is refused, since a number cut short would
    // read as a different one.
    if (!control || GetWindowTextLengthA(control) >= static_cast<int>(sizeof text)) return 0;
    GetWindowTextA(control, text, sizeof text);
    std::string_view view(text);
    while (!view.empty() && view.front() == ' ') view.remove_prefix(1);
    while (!view.empty() && view.back() == ' ') view.remove_suffix(1);
    if (view.empty()) return 0;
    UINT value = 0;
    if (isSigned) {
        int number = 0;
        // The whole trimmed text must be a number in range: " 42 " gives 42, while "12a", "+5" and
        // an overflow fail. A minus sign is taken only in this signed branch, where "-5" comes
        // back as the same bits in a UINT.
        const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), number);
        if (error != std::errc() || end != view.data() + view.size()) return 0;
        value = static_cast<UINT>(number);
    } else {
        const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
        if (error != std::errc() || end != view.data() + view.size()) return 0;
    }
    if (translated) *translated = TRUE;
    return value;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) noexcept
{
    const HWND control = GetDlgItem(dialog, id);
    if (!control) return FALSE;
    SendMessageA(control, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) noexcept
{
    // A missing control reads as 0, the same as an unchecked one.
    return static_cast<UINT>(SendDlgItemMessageA(dialog, id, BM_GETCHECK, 0, 0));
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) noexcept
{
    // Sets every button in the range, so at most the one with the id `check` ends up checked; an
    // id outside the range leaves them all unchecked. Gaps in the numbering are skipped.
    for (int id = first; id <= last; ++id)
        if (GetDlgItem(dialog, id)) SendDlgItemMessageA(dialog, id, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    return TRUE;
}

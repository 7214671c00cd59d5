/*
 * Shows message boxes as ordinary modal dialogs. RunBox picks the buttons from the type, measures
 * the text, builds a dialog template in memory and runs it; BoxProc ends the dialog with the id of
 * the button pressed. The two share a BoxState on RunBox's stack, which is enough because the
 * dialog call returns only after the box has closed. MessageBoxDialog is registered with the
 * platform layer during static initialisation, and a result of 0 from it means that no box was
 * shown. The AfxMessageBox forms go through MessageBoxA with the program's title.
 */
#include "platform/ui/MessageBox.h"

#include <errno.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"
#include "platform/NoThrow.h"
#include "platform/res/Resource.h"
#include "platform/res/ResourceFormats.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Input.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowCore.h"
#include "platform/WinSync.h"

namespace {

// The text label's id. It equals no button id, so HasButton cannot take the label for an answer.
constexpr WORD kTextId = 0xFFFF;
// Dialog units of the system font's cell (8 x 16 pixels): a character is 4 across, a
// line 8 down.
constexpr SHORT kCharUnits = 4, kLineUnits = 8, kMargin = 7, kButtonWidth = 50, kButtonHeight = 14, kGap = 6;

// A button's answer and its label; the label points at a string literal and is turned into CP932
// only when the template is built.
struct Button {
    int id;
    const char* utf8;
};

/// The buttons of a type (design note 1); empty for an unknown type.
std::vector<Button> ButtonsOf(UINT type)
{
    static const Button ok{IDOK, "OK"}, cancel{IDCANCEL, "キャンセル"}, abort{IDABORT, "中止(&A)"},
        retry{IDRETRY, "再試行(&R)"}, ignore{IDIGNORE, "無視(&I)"}, yes{IDYES, "はい(&Y)"}, no{IDNO, "いいえ(&N)"};
    // The order is that on screen and also has meaning: the default button is counted from the
    // left, and the last button is the answer of a failed box without Cancel, so IDNO for
    // MB_YESNO.
    switch (type & MB_TYPEMASK) {
    case MB_OK: return {ok};
    case MB_OKCANCEL: return {ok, cancel};
    case MB_ABORTRETRYIGNORE: return {abort, retry, ignore};
    case MB_YESNOCANCEL: return {yes, no, cancel};
    case MB_YESNO: return {yes, no};
    case MB_RETRYCANCEL: return {retry, cancel};
    default: return {};
    }
}

struct BoxState {
    std::vector<Button> buttons;
    int defaultId = 0;
};

bool HasButton(const BoxState& box, int id)
{
    return std::any_of(box.buttons.begin(), box.buttons.end(), [&](const Button& button) { return button.id == id; });
}

INT_PTR CALLBACK BoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        const auto* box = reinterpret_cast<const BoxState*>(lParam);
        SetWindowLongPtrA(dialog, GWLP_USERDATA, lParam);
        // The focus is set by hand, so the FALSE below is needed: TRUE would let the dialog
        // manager move it to the first button.
        SetFocus(GetDlgItem(dialog, box->defaultId));
        return FALSE;
    }
    if (message != WM_COMMAND) return FALSE;
    const auto* box = reinterpret_cast<const BoxState*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
    // A command can arrive before WM_INITDIALOG has stored the pointer.
    if (!box) return FALSE;
    const int id = LOWORD(wParam);
    // Escape arrives as IDCANCEL. In a box without Cancel, such as MB_YESNO, it matches no button
    // and the box stays open.
    if (HasButton(*box, id))
        EndDialog(dialog, id);
    else if (id == IDCANCEL && box->buttons.size() == 1 && box->buttons[0].id == IDOK)
        EndDialog(dialog, IDOK);  // Escape in a box of OK alone (design note 2)
    return TRUE;
}

/// The widest line's characters and the number of lines of a CP932 text.
std::pair<int, int> Extent(std::string_view text)
{
    // Cells are bytes, so a double-byte character counts as two columns. "OK?\r\n再試行" gives a
    // widest line of 6 and 2 lines; an empty text gives 0 and 1.
    int widest = 0, lines = 1, cells = 0;
    for (size_t i = 0; i < text.size(); i += kelm::platform::Cp932CharLength(text, i)) {
        if (text[i] == '\n') {
            ++lines;
            cells = 0;
            continue;
        }
        if (text[i] == '\r') continue;
        cells += static_cast<int>(kelm::platform::Cp932CharLength(text, i));
        widest = std::max(widest, cells);
    }
    return {widest, lines};
}

int RunBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    // Only a thread that has its queue already can run a modal loop; a bare worker thread
    // is left to the notifier, as is a type of no buttons.
    if (!kelm::ui::detail::HasQueue(GetCurrentThreadId())) return 0;
    BoxState box;
    box.buttons = ButtonsOf(type);
    if (box.buttons.empty()) return 0;
    // The mask and shift turn the default-button flag into an index, 0x100 into 1. It is limited
    // to the last button: the third as default in an OK and Cancel box gives index 1, Cancel.
    const size_t defaultIndex = std::min<size_t>((type & MB_DEFMASK) >> 8, box.buttons.size() - 1);
    box.defaultId = box.buttons[defaultIndex].id;

    const std::string_view body = text ? text : "";
    const auto [widest, lines] = Extent(body);
    const SHORT count = static_cast<SHORT>(box.buttons.size());
    const SHORT rowWidth = static_cast<SHORT>(count * kButtonWidth + (count - 1) * kGap);
    // The limit is applied while the value is still an int, so a very long text cannot overflow
    // the SHORT.
    const SHORT textWidth = static_cast<SHORT>(std::min(widest * kCharUnits, 600));
    const SHORT textHeight = static_cast<SHORT>(std::min(lines * kLineUnits, 400));
    // The wider of text and button row decides. Yes, No and Cancel need 3*50 + 2*6 = 162, a line
    // of 20 characters only 80, so the box is 162 + 14 = 176 wide and the buttons start at x = 7.
    const SHORT width = static_cast<SHORT>(std::max(textWidth, rowWidth) + 2 * kMargin);

    kelm::res::DialogTemplate form;
    form.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
    form.cx = width;
    form.cy = static_cast<SHORT>(kMargin + textHeight + kGap + kButtonHeight + kMargin);
    form.title = caption ? caption : kelm::platform::Utf8ToCp932("エラー");
    kelm::res::DialogItem label;
    // SS_NOPREFIX shows an "&" in the message as it is, where the button labels use it for their
    // mnemonics.
    label.style = WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX;
    label.id = kTextId;
    label.windowClass = kelm::res::NameOrId::Text("Static");
    label.title = kelm::res::NameOrId::Text(std::string(body));
    label.x = kMargin;
    label.y = kMargin;
    label.cx = textWidth;
    label.cy = textHeight;
    form.items.push_back(label);
    SHORT x = static_cast<SHORT>((width - rowWidth) / 2);
    for (size_t i = 0; i < box.buttons.size(); ++i) {
        kelm::res::DialogItem button;
        // Only the first button starts a group, so the arrow keys move among the buttons.
        button.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | (i == 0 ? WS_GROUP : 0) |
                       (i == defaultIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        button.id = static_cast<DWORD>(box.buttons[i].id);
        button.windowClass = kelm::res::NameOrId::Text("Button");
        button.title = kelm::res::NameOrId::Text(kelm::platform::Utf8ToCp932(box.buttons[i].utf8));
        button.x = x;
        button.y = static_cast<SHORT>(kMargin + textHeight + kGap);
        button.cx = kButtonWidth;
        button.cy = kButtonHeight;
        form.items.push_back(button);
        x = static_cast<SHORT>(x + kButtonWidth + kGap);
    }
    const std::vector<BYTE> bytes = kelm::res::WriteDialog(form);
    const INT_PTR answer = DialogBoxIndirectParamA(nullptr, bytes.data(), bytes.size(), owner, &BoxProc,
                                                   reinterpret_cast<LPARAM>(&box));
    // A box that could not run (or was closed from outside) answers as Escape would.
    if (answer <= 0) return HasButton(box, IDCANCEL) ? IDCANCEL : box.buttons.back().id;
    return static_cast<int>(answer);
}

int MessageBoxDialog(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    // An exception while building the box gives 0, the same answer as a box that was not shown.
    return kelm::platform::NoThrow<int>(0, [&] { return RunBox(owner, text, caption, type); });
}

// The window layer shows message boxes from the moment it is loaded.
const bool g_installed = (kelm::platform::SetMessageBoxDialog(&MessageBoxDialog), true);

std::string ProgramTitle()
{
    char title[256] = {};
    // The program's string resource comes first; without one the name of the executable serves as
    // the title.
    if (LoadStringA(nullptr, AFX_IDS_APP_TITLE, title, sizeof title) > 0) return title;
    return program_invocation_short_name ? program_invocation_short_name : "";
}

}  // namespace

int AfxMessageBox(LPCSTR text, UINT type, UINT) noexcept
{
    return kelm::platform::NoThrow<int>(IDOK, [&] {
        (void)g_installed;
        // The temporary title lives until the end of this statement, so its pointer stays valid
        // for as long as the box is open.
        return MessageBoxA(GetActiveWindow(), text, ProgramTitle().c_str(), type);
    });
}

int AfxMessageBox(UINT promptId, UINT type, UINT helpId) noexcept
{
    // Zero-filled, so the buffer is a valid empty string to begin with; the result of the load is
    // not checked and the box is shown either way.
    char prompt[1024] = {};
    LoadStringA(nullptr, promptId, prompt, sizeof prompt);
    return AfxMessageBox(prompt, type, helpId);
}

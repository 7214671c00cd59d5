// kelm_uidemo: the window layer on the terminal, until the shell runs there. A frame with a
// menu bar (File: Open dialog..., Sheet..., Exit) over a list of 1,000 rows; the dialog
// holds an edit, a combo box, a slider, a progress bar, OK and Cancel; the sheet's first
// page a list box and a slider with an up-down that steps it, its second page an edit. It speaks the control that
// takes the focus and each menu item highlighted, through the text-to-speech layer
// (espeak-ng where it is built; KELM_SPEECH_LOG records what is spoken).
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <string>

#include "platform/CodePage.h"
#include "platform/RuntimeHelpers.h"
#include "platform/WinSync.h"
#include "platform/com/Sapi4.h"
#include "platform/ui/ToolTips.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/terminal/FrontEnd.h"

namespace {

constexpr int kRows = 1000;
constexpr UINT kOpenDialog = 40001;
constexpr UINT kExit = 40002;
constexpr UINT kOpenSheet = 40003;
constexpr int kListId = 1;

/// One voice, opened on the default wave device; every new text cuts the one before.
class Speaker {
public:
    // Any failing step (no enumerator, no voice, no audio device, a refused Select) leaves
    // m_central null. Say then does nothing and the demo runs on in silence.
    Speaker()
    {
        CoInitialize(nullptr);
        ITTSEnum* modes = nullptr;
        if (CoCreateInstance(CLSID_TTSEnumerator, nullptr, CLSCTX_ALL, IID_ITTSEnum, reinterpret_cast<void**>(&modes)) != S_OK)
            return;
        // An English voice where there is one, else the first.
        TTSMODEINFO mode{};
        TTSMODEINFO chosen{};
        bool found = false;
        while (modes->Next(1, &mode, nullptr) == S_OK) {
            // The low ten bits of a language ID are the primary language, so US English 0x0409 and
            // British English 0x0809 both give 0x09.
            const bool english = (mode.language.LanguageID & 0x3FFu) == 0x09u;
            // The first voice is the fallback; the first English one replaces it, and later
            // English ones do not.
            if (!found || (english && (chosen.language.LanguageID & 0x3FFu) != 0x09u)) chosen = mode;
            found = true;
        }
        IAudioMultiMediaDevice* device = nullptr;
        if (found && CoCreateInstance(CLSID_MMAudioDest, nullptr, CLSCTX_ALL, IID_IAudioMultiMediaDevice,
                                      reinterpret_cast<void**>(&device)) == S_OK) {
            // All ones is WAVE_MAPPER, which leaves the choice of output device to the system.
            device->DeviceNumSet(0xFFFFFFFFu);
            if (modes->Select(chosen.gModeID, &m_central, device) != S_OK) m_central = nullptr;
            device->Release();
        }
        modes->Release();
    }
    ~Speaker()
    {
        // The engine has to be released before CoUninitialize, as COM objects must not be used
        // after it.
        if (m_central) {
            m_central->AudioReset();
            m_central->Release();
        }
        CoUninitialize();
    }
    Speaker(const Speaker&) = delete;
    Speaker& operator=(const Speaker&) = delete;

    void Say(const std::string& cp932)
    {
        if (!m_central || cp932.empty()) return;
        // A CP932 byte yields at most one UTF-16 unit, so the byte count is room enough. The
        // string is then cut to the real length, or to nothing if the conversion fails.
        std::u16string wide(cp932.size() + 1, u'\0');
        const int length = MultiByteToWideChar(932, 0, cp932.data(), static_cast<int>(cp932.size()),
                                               reinterpret_cast<LPWSTR>(wide.data()), static_cast<int>(wide.size()));
        wide.resize(static_cast<size_t>(std::max(length, 0)));
        m_central->AudioReset();
        // The size is in bytes and counts the closing NUL: "OK" is (2 + 1) * 2 = 6.
        SDATA data{wide.data(), static_cast<DWORD>((wide.size() + 1) * sizeof(char16_t))};
        m_central->TextData(CHARSET_TEXT, 0, data, nullptr, IID_ITTSBufNotifySink);
    }

private:
    ITTSCentral* m_central = nullptr;
};

// Points at main's Speaker while the message loop runs. The focus hook and the frame procedure
// test it for null before speaking.
Speaker* g_speaker = nullptr;

// Text beyond 511 bytes is cut, as the buffer keeps one for the NUL.
std::string TextOf(HWND window)
{
    char text[512] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

/// A label or menu text as spoken: no "&" marks, nothing after a tab.
std::string Spoken(std::string text)
{
    // Without a tab, find returns npos and the whole text is kept.
    text = text.substr(0, text.find('\t'));
    std::string plain;
    for (size_t at = 0; at < text.size(); ++at) {
        // The mark is skipped and the next character taken as it is, so "E&xit" becomes "Exit" and
        // "&&" a single "&". A lone "&" at the very end stays.
        if (text[at] == '&' && at + 1 < text.size()) ++at;
        plain += text[at];
    }
    return plain;
}

/// The static just before a control in the tab order names it.
std::string LabelOf(HWND control)
{
    const HWND before = GetWindow(control, GW_HWNDPREV);
    // The space at the end separates the label from the kind that callers append.
    if (before && kelm::platform::EqualsNoCase(kelm::ui::ClassNameOf(before), "Static")) return Spoken(TextOf(before)) + " ";
    return {};
}

std::string Described(HWND control);

/// What is said when a control takes the focus: its label, kind and value.
std::string Describe(HWND control)
{
    std::string text = Described(control);
    // An empty edit gives "edit " with a trailing space, removed here. For text of spaces alone
    // npos + 1 is 0, so everything goes and Say ignores the empty result.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Picks the wording by window class, compared without case as Windows treats class names. Classes
// not named here are described by their own text.
std::string Described(HWND control)
{
    const std::string kind = kelm::ui::ClassNameOf(control);
    const auto is = [&](const char* name) { return kelm::platform::EqualsNoCase(kind, name); };
    if (is("Edit")) return LabelOf(control) + "edit " + TextOf(control);
    if (is("Button")) return Spoken(TextOf(control)) + " button";
    if (is("ComboBox")) {
        const LRESULT selected = SendMessageA(control, CB_GETCURSEL, 0, 0);
        char text[256] = {};
        // With nothing selected the index is negative and `text` stays empty, so only the label
        // and "combo box" are spoken.
        if (selected >= 0) SendMessageA(control, CB_GETLBTEXT, static_cast<WPARAM>(selected), reinterpret_cast<LPARAM>(text));
        return LabelOf(control) + "combo box " + text;
    }
    if (is("msctls_trackbar32"))
        return LabelOf(control) + "slider " + std::to_string(SendMessageA(control, TBM_GETPOS, 0, 0));
    if (is("SysListView32")) return "Rows list";
    if (is("ListBox")) {
        const LRESULT selected = SendMessageA(control, LB_GETCURSEL, 0, 0);
        char text[256] = {};
        if (selected >= 0) SendMessageA(control, LB_GETTEXT, static_cast<WPARAM>(selected), reinterpret_cast<LPARAM>(text));
        return LabelOf(control) + "list box " + text;
    }
    if (is("msctls_updown32")) return "up-down";
    return Spoken(TextOf(control));
}

// A CBT hook is told of a focus change before it happens, with the window about to gain the focus
// in wParam, or null when none does. Returning the next hook's answer leaves the change itself
// alone.
LRESULT CALLBACK WatchFocus(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_SETFOCUS && wParam && g_speaker) g_speaker->Say(Describe(reinterpret_cast<HWND>(wParam)));
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

INT_PTR CALLBACK DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: {
        const HWND voice = GetDlgItem(dialog, 1003);
        for (const char* name : {"Alice", "Bob", "Carol", "Dave"})
            SendMessageA(voice, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name));
        SendMessageA(voice, CB_SETCURSEL, 0, 0);
        SendDlgItemMessageA(dialog, 1005, TBM_SETRANGE, TRUE, MAKELPARAM(0, 10));
        SendDlgItemMessageA(dialog, 1005, TBM_SETPOS, TRUE, 5);
        // The range is not set, so the progress bar's default of 0 to 100 applies and 40 shows as
        // 40 percent.
        SendDlgItemMessageA(dialog, 1006, PBM_SETPOS, 40, 0);
        // Makes the controls ask for their tip text through the TTN_NEEDTEXTA notice answered
        // under WM_NOTIFY.
        CWnd::FromHandle(dialog)->EnableToolTips(TRUE);
        return TRUE;
    }
    case WM_NOTIFY: {
        // The tooltips of the edit and the combo box, shown as they take the focus.
        auto* tip = reinterpret_cast<NMTTDISPINFOA*>(lParam);
        // Other notices carry other structures, so only the common header is read until the code
        // matches. TTF_IDISHWND says that idFrom is a window handle, which is why it is turned
        // into a control ID below.
        if (tip->hdr.code != TTN_NEEDTEXTA || !(tip->uFlags & TTF_IDISHWND)) break;
        const int id = GetDlgCtrlID(reinterpret_cast<HWND>(tip->hdr.idFrom));
        // The tooltip reads this pointer after the handler returns; a string literal lives long
        // enough. The cast is needed only because the field is not const.
        if (id == 1001) tip->lpszText = const_cast<LPSTR>("Type a name");
        if (id == 1003) tip->lpszText = const_cast<LPSTR>("Choose a voice");
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            // The button's ID becomes the result of the modal call that opened the dialog.
            EndDialog(dialog, LOWORD(wParam));
            return TRUE;
        }
        break;
    default:
        break;
    }
    return FALSE;
}

/// The sheet's first page: choosing a word moves the slider to it, and the up-down steps
/// the slider (and the word) by one.
class CWordsPage : public CPropertyPage {
public:
    CWordsPage() : CPropertyPage(101) {}

protected:
    BOOL OnInitDialog() override
    {
        CPropertyPage::OnInitDialog();
        for (const char* word : {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel"})
            SendDlgItemMessageA(m_hWnd, 1010, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(word));
        // Positions 0 to 7 match the indices of the eight words, so a slider position serves
        // directly as a list index.
        SendDlgItemMessageA(m_hWnd, 1011, TBM_SETRANGE, TRUE, MAKELPARAM(0, 7));
        SendDlgItemMessageA(m_hWnd, 1012, UDM_SETRANGE, 0, MAKELONG(1, 2));
        SendDlgItemMessageA(m_hWnd, 1012, UDM_SETPOS, 0, MAKELONG(1, 0));
        return TRUE;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // By the Win32 rules LB_SETCURSEL sends no LBN_SELCHANGE, so Show selecting the word does
        // not lead back here.
        if (message == WM_COMMAND && LOWORD(wParam) == 1010 && HIWORD(wParam) == LBN_SELCHANGE)
            Show(static_cast<int>(SendDlgItemMessageA(m_hWnd, 1010, LB_GETCURSEL, 0, 0)));
        // Only the step is taken from the up-down; the slider's position is what counts. From 3, a
        // delta of 1 shows word 4. Returning 0 lets the up-down carry on with its own change.
        if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == UDN_DELTAPOS) {
            const auto* step = reinterpret_cast<NMUPDOWN*>(lParam);
            Show(static_cast<int>(SendDlgItemMessageA(m_hWnd, 1011, TBM_GETPOS, 0, 0)) + step->iDelta);
            return 0;
        }
        return CPropertyPage::WindowProc(message, wParam, lParam);
    }

private:
    void Show(int word)
    {
        // Holds a step past either end at the first or last word, and turns the -1 of an empty
        // selection into 0.
        word = std::clamp(word, 0, 7);
        SendDlgItemMessageA(m_hWnd, 1011, TBM_SETPOS, TRUE, word);
        SendDlgItemMessageA(m_hWnd, 1010, LB_SETCURSEL, static_cast<WPARAM>(word), 0);
    }
};

// The sheet keeps pointers to its pages. They can live on the stack because DoModal returns only
// once the sheet is closed, and the sheet, declared last, is destroyed first.
void RunSheet(HWND frame)
{
    CWordsPage words;
    CPropertyPage options(102);
    CPropertySheet sheet("Settings", CWnd::FromHandle(frame));
    sheet.AddPage(&words);
    sheet.AddPage(&options);
    sheet.DoModal();
}

LRESULT CALLBACK FrameProc(HWND frame, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SIZE:
        // Sizes can arrive while the frame is being created, before the list exists.
        if (const HWND list = GetDlgItem(frame, kListId))
            SetWindowPos(list, nullptr, 0, 0, LOWORD(lParam), HIWORD(lParam), SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    case WM_SETFOCUS:
        // The frame passes the focus on to its list, and that change also runs the focus hook.
        SetFocus(GetDlgItem(frame, kListId));
        return 0;
    case WM_NOTIFY: {
        auto* info = reinterpret_cast<NMLVDISPINFOA*>(lParam);
        // The list is owner-data: it stores no rows and asks for each cell's text when it needs
        // it. Item 0 gives "1" in the first column and "Row 1" in the second; lstrcpynA cuts the
        // text to the list's buffer.
        if (info->hdr.code == LVN_GETDISPINFOA && (info->item.mask & LVIF_TEXT)) {
            const std::string text = info->item.iSubItem == 0 ? std::to_string(info->item.iItem + 1)
                                                              : "Row " + std::to_string(info->item.iItem + 1);
            lstrcpynA(info->item.pszText, text.c_str(), info->item.cchTextMax);
        }
        return 0;
    }
    case WM_MENUSELECT: {
        const UINT flags = HIWORD(wParam);
        const auto menu = reinterpret_cast<HMENU>(lParam);
        // Flags of 0xFFFF with a null menu mean that the menu has closed, so there is nothing to
        // read out.
        if (flags == 0xFFFF || !menu || !g_speaker) return 0;
        char text[256] = {};
        // For an item that opens a submenu the low word is its position; for others it is the
        // command ID. The lookup flag has to follow suit.
        GetMenuStringA(menu, LOWORD(wParam), text, sizeof text, (flags & MF_POPUP) ? MF_BYPOSITION : MF_BYCOMMAND);
        g_speaker->Say(Spoken(text));
        return 0;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == kOpenDialog) DialogBoxParamA(nullptr, MAKEINTRESOURCEA(100), frame, &DialogProc, 0);
        if (LOWORD(wParam) == kOpenSheet) RunSheet(frame);
        // Leads to WM_DESTROY, whose PostQuitMessage ends the loop in main.
        if (LOWORD(wParam) == kExit) DestroyWindow(frame);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcA(frame, message, wParam, lParam);
    }
}

HWND MakeFrame()
{
    WNDCLASSA frameClass{};
    frameClass.lpfnWndProc = &FrameProc;
    frameClass.lpszClassName = "KelmDemoFrame";
    RegisterClassA(&frameClass);
    // 80 by 24 cells of 8 by 16 pixels, the system font's cell: 640 by 384.
    const HWND frame = CreateWindowExA(0, "KelmDemoFrame", "Kelm demo", WS_OVERLAPPEDWINDOW, 0, 0, 80 * 8, 24 * 16,
                                       nullptr, nullptr, nullptr, nullptr);
    if (!frame) return nullptr;
    SetMenu(frame, LoadMenuA(nullptr, MAKEINTRESOURCEA(200)));
    const HWND list = CreateWindowExA(0, "SysListView32", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA,
                                      0, 0, 80 * 8, 20 * 16, frame, reinterpret_cast<HMENU>(kListId), nullptr, nullptr);
    LVCOLUMNA column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.cx = 8 * 8;
    column.pszText = const_cast<LPSTR>("No.");
    // wParam is the column's index, which comes back as iSubItem when the list asks for text.
    SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
    column.cx = 30 * 8;
    column.pszText = const_cast<LPSTR>("Text");
    SendMessageA(list, LVM_INSERTCOLUMNA, 1, reinterpret_cast<LPARAM>(&column));
    // The count has to be set before the state below, since item 0 must exist to be selected.
    SendMessageA(list, LVM_SETITEMCOUNT, kRows, 0);
    LVITEMA first{};
    first.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
    first.state = LVIS_FOCUSED | LVIS_SELECTED;
    SendMessageA(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&first));
    return frame;
}

}  // namespace

int main()
{
    // Takes only the character set from the environment; number formats and the rest stay as in
    // the C locale.
    std::setlocale(LC_CTYPE, "");
    Speaker speaker;
    g_speaker = &speaker;
    const HWND frame = MakeFrame();
    if (!frame) {
        std::fprintf(stderr, "kelm_uidemo: the frame could not be made\n");
        return 1;
    }
    // Installed before the first SetFocus below, so that the list is announced at the start. It
    // covers this thread only.
    const HHOOK focusHook = SetWindowsHookExA(WH_CBT, &WatchFocus, nullptr, GetCurrentThreadId());
    auto front = kelm::ui::terminal::FrontEnd::Start(frame, {});
    if (!front) {
        std::fprintf(stderr, "kelm_uidemo: this terminal cannot be used\n");
        DestroyWindow(frame);
        return 1;
    }
    ShowWindow(frame, SW_SHOW);
    SetForegroundWindow(frame);
    SetFocus(GetDlgItem(frame, kListId));
    MSG message{};
    int status = 0;
    for (;;) {
        const BOOL got = GetMessageA(&message, nullptr, 0, 0);
        // GetMessageA gives 0 for WM_QUIT and -1 for an error, so a plain truth test would loop on
        // errors. An error ends with status 1, a quit with the posted code.
        if (got <= 0) {
            status = got == 0 ? static_cast<int>(message.wParam) : 1;
            break;
        }
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    // The front end goes first, then the hook. The pointer is cleared before `speaker` is
    // destroyed on return, so nothing can speak through a dead object.
    front.reset();
    UnhookWindowsHookEx(focusHook);
    g_speaker = nullptr;
    return status;
}

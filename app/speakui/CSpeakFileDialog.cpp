/*
 * Runs a file open or save dialog that speaks what has the focus and hands its result back in an
 * OPENFILENAME structure. DoModal builds the template and installs two thread hooks; OnInitDialog
 * fills the controls, and a posted message starts the speech once the window is up. OpenFolder
 * reloads the entries, from which the list draws its text on demand. Focus, activation and key
 * events arrive through the hooks, which find their dialog in a file-wide pointer, so one dialog
 * is served at a time. Choose checks the typed name, and WriteResult stores the paths that the
 * getters read after the window has gone.
 */
#include "app/speakui/CSpeakFileDialog.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

#include "app/speakui/CSpeakDialog.h"
#include "app/speakui/GuidanceKey.h"
#include "app/speakui/SpeechText.h"
#include "platform/CodePage.h"
#include "platform/DateTimeFormat.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/res/ResourceFormats.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Hooks.h"
#include "platform/ui/Input.h"
#include "platform/ui/ListView.h"
#include "platform/ui/TemplateItem.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("File dialog");
CSpeakFileDialog* g_current = nullptr;  // the dialog the hooks serve (design note 1)
// Both handles are set only while DoModal runs and are null again when it returns.
HHOOK g_cbtHook = nullptr;
HHOOK g_messageHook = nullptr;

/// Posted to the dialog once it is shown: the first focus and the first announcement.
constexpr UINT kStartMessage = WM_USER + 300;
constexpr char kListHostClass[] = "KelmFileListHost";

/// The list's container: passes the list's notices to the dialog and the focus to the list.
LRESULT CALLBACK ListHostProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The list is a child of this container, so Windows sends its notices here and not to the
    // dialog. Passing them on with their return value lets OnListNotify answer the list, for
    // example with the row found by a type-ahead search.
    switch (message) {
    case WM_NOTIFY:
    case WM_COMMAND:
        return ::SendMessageA(::GetParent(window), message, wParam, lParam);
    case WM_SETFOCUS:
        if (const HWND list = ::GetWindow(window, GW_CHILD)) ::SetFocus(list);
        return 0;
    default:
        return ::DefWindowProcA(window, message, wParam, lParam);
    }
}

// The class is registered on the first call and the outcome is kept in a static, because
// registering the same class name a second time would fail. DoModal makes no dialog when this
// returns false, since the template could not create its list container.
bool RegisterListHost()
{
    static const bool registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = ListHostProc;
        windowClass.lpszClassName = kListHostClass;
        return RegisterClassA(&windowClass) != 0;
    }();
    return registered;
}

kelm::res::DialogItem Item(const char* windowClass, const CString& text, int id, DWORD style, SHORT x, SHORT y,
                           SHORT cx, SHORT cy, DWORD exStyle = 0)
{
    return kelm::ui::TemplateItem(windowClass, static_cast<LPCSTR>(text), id, style, x, y, cx, cy, exStyle);
}

// The extra byte is room for the NUL that GetWindowTextA writes. The string is then cut to the
// count really copied, so a null or empty window gives an empty string and no stray NUL stays at
// the end.
std::string WindowText(HWND window)
{
    const int length = ::GetWindowTextLengthA(window);
    std::string text(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
    const int got = ::GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(std::max(got, 0)));
    return text;
}

using kelm::ui::AbsoluteFolder;

// Changes just the state bits named in the mask and leaves the others as they are. A row of -1
// applies the change to all rows at once, which OpenFolder uses to clear the old selection.
void SetRowState(HWND list, int row, UINT state, UINT mask)
{
    LVITEMA item{};
    item.state = state;
    item.stateMask = mask;
    ::SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
}

}  // namespace

// ---- Construction and results ----

CSpeakFileDialog::CSpeakFileDialog(BOOL openFileDialog, LPCSTR defaultExtension, LPCSTR fileName, DWORD flags,
                                   LPCSTR filter, CWnd* parent)
    : CDialog(static_cast<LPCSTR>(nullptr), parent),
      m_bOpenFileDialog(openFileDialog),
      m_fileBuffer(std::make_unique<char[]>(kNameLimit + 1)),
      m_fileTitle(std::make_unique<char[]>(MAX_PATH)),
      m_defaultExtension(defaultExtension ? defaultExtension : ""),
      m_pGuidance(kelm::speakui::GetDialogSpeaker())
{
    // Turns the "|" form of the filter into the NUL-separated form that OPENFILENAME expects.
    // "Text|*.txt" becomes "Text", NUL, "*.txt", NUL, and the string's own terminator supplies the
    // second NUL that ends the list. A plain "Text" becomes the pair "Text" and "*".
    if (filter && *filter) {
        m_filter = filter;
        if (m_filter.find('|') == std::string::npos) {
            m_filter += '\0';
            m_filter += '*';  // a filter without "|" is one entry that shows every file
            m_filter += '\0';
        } else {
            std::replace(m_filter.begin(), m_filter.end(), '|', '\0');
        }
        m_filter += '\0';
    }
    if (fileName) {
        // The buffer keeps room for the terminator: cut at a character boundary.
        const std::string_view name(fileName);
        // The count is in bytes, and a double-byte character is two of them. Cutting at a plain
        // byte count could leave half a character at the end. The buffer starts zeroed, so the
        // copied name is already terminated.
        const size_t kept = kelm::platform::Cp932PrefixLength(name, kNameLimit);
        std::memcpy(m_fileBuffer.get(), name.data(), kept);
    }
    m_ofn.lStructSize = sizeof m_ofn;
    m_ofn.hwndOwner = parent ? parent->GetSafeHwnd() : nullptr;
    // The structure keeps bare pointers into members of this object: the filter, the name buffers
    // and the default extension. Those members must not be reassigned or resized later, or the
    // pointers would dangle.
    m_ofn.lpstrFilter = m_filter.empty() ? nullptr : m_filter.c_str();
    m_ofn.nFilterIndex = 1;
    m_ofn.lpstrFile = m_fileBuffer.get();
    m_ofn.nMaxFile = kNameLimit + 1;
    m_ofn.lpstrFileTitle = m_fileTitle.get();
    m_ofn.nMaxFileTitle = MAX_PATH;
    m_ofn.lpstrDefExt = m_defaultExtension.empty() ? nullptr : m_defaultExtension.c_str();
    m_ofn.Flags = flags | OFN_EXPLORER | OFN_ENABLEHOOK | OFN_ENABLESIZING;
    m_ofn.dwReserved = openFileDialog ? 1 : 0;
    if (m_pGuidance) m_pGuidance->Stop();
    g_current = this;
}

CSpeakFileDialog::~CSpeakFileDialog()
{
    // Another dialog may have taken over the pointer since this one was made, so it is cleared
    // only when it still points here.
    if (g_current == this) g_current = nullptr;
}

// While the window exists the answer follows what is typed at the moment, and an empty edit gives
// the open folder. Afterwards it is the first string in the result buffer, which after a multiple
// choice is the folder alone; GetNextPathName gives the full paths then.
CString CSpeakFileDialog::GetPathName() const
{
    if (m_hWnd) {
        const std::string typed = WindowText(m_nameEdit.GetSafeHwnd());
        return CString(typed.empty() ? m_folder : kelm::ui::ResolvePath(m_folder, typed));
    }
    return CString(m_ofn.lpstrFile ? m_ofn.lpstrFile : "");
}

CString CSpeakFileDialog::GetFileName() const
{
    if (m_hWnd) return CString(WindowText(m_nameEdit.GetSafeHwnd()));
    return CString(m_ofn.lpstrFileTitle ? m_ofn.lpstrFileTitle : "");
}

// The extension is returned without its dot: "a.txt" gives "txt", and a name without an extension
// gives an empty string.
CString CSpeakFileDialog::GetFileExt() const
{
    const CString name = GetFileName();
    const std::string_view extension = kelm::platform::SplitPath(static_cast<LPCSTR>(name)).extension;
    return CString(std::string(extension.empty() ? extension : extension.substr(1)));
}

// A POSITION here is simply a pointer into the result buffer. It stays valid only as long as that
// buffer is neither rewritten nor freed, and an empty buffer gives null, so a loop over the paths
// does not start.
POSITION CSpeakFileDialog::GetStartPosition() const
{
    if (!m_ofn.lpstrFile || !*m_ofn.lpstrFile) return nullptr;
    return reinterpret_cast<POSITION>(m_ofn.lpstrFile);
}

// Walks the layout that WriteResult leaves. With "/docs", "a.txt" and "b.txt" in the buffer, each
// followed by a NUL, the first call skips the folder and returns the path joined from "/docs" and
// "a.txt"; the second returns the one for "b.txt" and sets the position to null, because the next
// byte is the closing NUL.
CString CSpeakFileDialog::GetNextPathName(POSITION& position) const
{
    const char* at = reinterpret_cast<const char*>(position);
    if (!at || !m_ofn.lpstrFile) {
        position = nullptr;
        return CString();
    }
    const char* start = m_ofn.lpstrFile;
    const char* afterFirst = start + std::strlen(start) + 1;
    // A single path is followed by a second NUL, which tells it apart from a folder followed by
    // names even when multiple selection is allowed.
    if (!(m_ofn.Flags & OFN_ALLOWMULTISELECT) || !*afterFirst) {
        // One path: the buffer holds it whole.
        position = nullptr;
        return CString(start);
    }
    if (at == start) at = afterFirst;  // the folder comes first, then the names
    const std::string name(at);
    const char* next = at + name.size() + 1;
    position = *next ? reinterpret_cast<POSITION>(const_cast<char*>(next)) : nullptr;
    return CString(kelm::platform::JoinPath(start, name));
}

// ---- Running ----

INT_PTR CSpeakFileDialog::DoModal()
{
    // The work goes in a fixed order: silence the host, reset the speech state, build the
    // template, install the hooks, run the window, remove the hooks, then speak the outcome. The
    // same object can be run again, since the state is reset at each start.
    ISpeakingHost* host = m_pGuidance ? m_pGuidance->GetHost() : nullptr;
    if (host) {
        host->StopPlayOrRecord();
        if (const HWND view = host->GetViewWindow())
            ::PostMessageA(view, kelm::speakui::kViewStatusMessage, kelm::speakui::kStatusUpdateCommand, 0);
    }
    // Set again although the constructor did so, because another dialog object made in between
    // would have taken the pointer.
    g_current = this;
    m_bActivated = false;
    m_hMessageBox = nullptr;
    // Controls how a row is spoken. 0 keeps the dialog quiet before OnStart and after WM_DESTROY,
    // 2 queues the next row's name behind what is being said, and 1 lets a row's name interrupt,
    // as it should when the user moves through the list.
    m_nAnnounceState = 0;
    m_nLastItem = -1;

    ParseFilter();
    const CString title = m_ofn.lpstrTitle ? CString(m_ofn.lpstrTitle)
                                            : Text(m_bOpenFileDialog ? IDS_OPEN_FILE : IDS_SAVE_FILE);
    // The check box exists only in an open dialog that does not hide it. The form is then 12 units
    // taller, 164 instead of 152, to hold the box at 148 with its height of 10. Later code tests
    // for the control's window before it uses the box.
    const bool readOnlyBox = m_bOpenFileDialog && !(m_ofn.Flags & OFN_HIDEREADONLY);
    kelm::res::DialogTemplate form;
    form.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    form.cx = 264;
    form.cy = readOnlyBox ? 164 : 152;
    form.title = static_cast<LPCSTR>(title);
    using Items = std::vector<kelm::res::DialogItem>;
    // The order of the items is also the Tab order. The combo boxes must stay unsorted, because
    // their row numbers are used directly as indexes into m_levels and m_filters.
    form.items = Items{
        Item("Static", Text(m_bOpenFileDialog ? IDS_FILE_LOOK_IN : IDS_FILE_SAVE_IN), -1, SS_LEFT, 4, 4, 44, 8),
        Item("ComboBox", "", kFolderComboId, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_GROUP, 48, 2, 150, 96),
        Item(kListHostClass, "", kListHostId, WS_GROUP, 4, 16, 256, 96, WS_EX_CONTROLPARENT),
        Item("Static", Text(IDS_FILE_NAME_LABEL), -1, SS_LEFT | WS_GROUP, 4, 118, 64, 8),
        Item("Edit", "", kNameEditId, ES_AUTOHSCROLL | WS_TABSTOP | WS_BORDER, 68, 116, 132, 12),
        Item("Static", Text(IDS_FILE_TYPES_LABEL), -1, SS_LEFT | WS_GROUP, 4, 134, 64, 8),
        Item("ComboBox", "", kTypesComboId, CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_GROUP, 68, 132, 132, 64),
    };
    if (readOnlyBox)
        form.items.push_back(Item("Button", Text(IDS_FILE_READ_ONLY), kReadOnlyId,
                                  BS_AUTOCHECKBOX | WS_TABSTOP | WS_GROUP, 68, 148, 132, 10));
    form.items.push_back(Item("Button", Text(m_bOpenFileDialog ? IDS_FILE_OPEN_BUTTON : IDS_FILE_SAVE_BUTTON), IDOK,
                              BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 208, 116, 52, 14));
    form.items.push_back(Item("Button", Text(IDS_CANCEL), IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 208, 132, 52, 14));

    INT_PTR result = IDCANCEL;
    if (RegisterListHost()) {
        // Both hooks go in before the window is created, so that its first activation is seen and
        // counted by OnActivate. They are limited to this thread, which is why no module handle is
        // needed.
        g_cbtHook = SetWindowsHookExA(WH_CBT, &CbtHook, nullptr, GetCurrentThreadId());
        g_messageHook = SetWindowsHookExA(WH_GETMESSAGE, &MessageHook, nullptr, GetCurrentThreadId());
        const std::vector<BYTE> bytes = kelm::res::WriteDialog(form);
        const HWND parent = m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : m_ofn.hwndOwner;
        const HWND dialog = CreateDialogIndirectParamA(nullptr, bytes.data(), bytes.size(), parent, &AfxDlgProc,
                                                       reinterpret_cast<LPARAM>(this));
        if (dialog) {
            // Messages are first offered to the windows' own pre-translate step, so that the
            // subclassed controls can see keys before the normal dialog handling.
            result = kelm::ui::RunModalDialog(dialog, parent, [dialog](MSG* message) {
                return CWnd::WalkPreTranslateTree(dialog, message);
            });
            if (::IsWindow(dialog)) ::DestroyWindow(dialog);
        } else {
            kTrace("the dialog could not be made (%lu)", static_cast<unsigned long>(GetLastError()));
        }
        // The hooks come off after the window is destroyed, and the handles are cleared so that no
        // later code uses a removed hook.
        if (g_cbtHook) UnhookWindowsHookEx(g_cbtHook);
        if (g_messageHook) UnhookWindowsHookEx(g_messageHook);
        g_cbtHook = g_messageHook = nullptr;
    }
    m_hMessageBox = nullptr;
    m_hList = nullptr;
    // Any other end value, such as a failed creation, counts as a cancel, so the caller and the
    // closing words have just two cases.
    result = result == IDOK ? IDOK : IDCANCEL;
    if (m_pGuidance) {
        // Old speech is stopped and waited for before the outcome is queued, so the last words
        // heard name what happened.
        m_pGuidance->Stop();
        m_pGuidance->Wait();
        m_pGuidance->SpeakQueuedString(result == IDOK ? (m_bOpenFileDialog ? IDS_OPEN : IDS_CREATE) : IDS_CANCEL);
    }
    return result;
}

// The controls are subclassed first, because labels, limits and selections are set through their
// wrapper objects. Everything here runs while m_nAnnounceState is 0, so filling the list and
// moving the focus says nothing; OnStart does the talking later.
BOOL CSpeakFileDialog::OnInitDialog()
{
    CDialog::OnInitDialog();
    SubclassDlgItem(kNameEditId, &m_nameEdit);
    SubclassDlgItem(kTypesComboId, &m_typesCombo);
    SubclassDlgItem(kFolderComboId, &m_folderCombo);
    if (::GetDlgItem(m_hWnd, kReadOnlyId)) {
        SubclassDlgItem(kReadOnlyId, &m_readOnly);
        m_readOnly.SetSpeechText(CString(kelm::speakui::WithoutAccessMarks(static_cast<LPCSTR>(Text(IDS_FILE_READ_ONLY)))));
        m_readOnly.SetCheck((m_ofn.Flags & OFN_READONLY) ? BST_CHECKED : BST_UNCHECKED);
    }
    m_nameEdit.SetLabel(Text(IDS_INPUT_FILE_NAME));
    m_nameEdit.LimitText(kNameLimit);
    m_typesCombo.SetLabel(Text(IDS_SELECT_FILE_TYPES));
    m_folderCombo.SetLabel(Text(m_bOpenFileDialog ? IDS_SELECT_FOLDER_FOR_OPEN : IDS_SELECT_FOLDER_FOR_SAVING));

    const HWND host = ::GetDlgItem(m_hWnd, kListHostId);
    RECT area{};
    ::GetClientRect(host, &area);
    // LVS_OWNERDATA means the list holds a row count and no text: it asks for each cell with
    // LVN_GETDISPINFO, answered from m_entries. The list and that vector must therefore change
    // together, as OpenFolder does. LVS_SINGLESEL is left out only when the caller allows several
    // files.
    const DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS |
                        ((m_ofn.Flags & OFN_ALLOWMULTISELECT) ? 0 : LVS_SINGLESEL);
    m_hList = ::CreateWindowExA(0, WC_LISTVIEWA, "", style, 0, 0, area.right, area.bottom, host,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kListId)), nullptr, nullptr);
    // The last column takes what the other two leave, so rounding loses no pixel: a width of 500
    // gives 250, 83 and 167.
    const std::pair<UINT, int> columns[] = {{IDS_FILE_COLUMN_NAME, area.right / 2},
                                            {IDS_FILE_COLUMN_SIZE, area.right / 6},
                                            {IDS_FILE_COLUMN_DATE, area.right - area.right / 2 - area.right / 6}};
    for (int i = 0; i < 3; ++i) {
        CString heading = Text(columns[i].first);
        LVCOLUMNA column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
        column.fmt = i == 1 ? LVCFMT_RIGHT : LVCFMT_LEFT;
        column.cx = columns[i].second;
        column.pszText = heading.GetBuffer(0);
        ::SendMessageA(m_hList, LVM_INSERTCOLUMNA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
        heading.ReleaseBuffer();
    }

    for (const kelm::ui::FileFilter& entry : m_filters) m_typesCombo.AddString(entry.description.c_str());
    // nFilterIndex counts from 1 and the combo box from 0. A value of 0 or one beyond the last
    // entry falls back to the first entry.
    const int filterIndex = static_cast<int>(m_ofn.nFilterIndex) - 1;
    m_typesCombo.SetCurSel(filterIndex >= 0 && filterIndex < static_cast<int>(m_filters.size()) ? filterIndex : 0);

    // The initial folder: the caller's, else the initial name's own, else the current one.
    std::string name(m_ofn.lpstrFile ? m_ofn.lpstrFile : "");
    std::string folder = m_ofn.lpstrInitialDir && *m_ofn.lpstrInitialDir ? m_ofn.lpstrInitialDir : "";
    const std::string_view nameFolder = kelm::platform::FolderOfPath(name);
    // A path in the initial name is always split off, even when the caller's folder wins: folder
    // "/docs" with name "/tmp/a.txt" opens "/docs" and shows "a.txt".
    if (!nameFolder.empty()) {
        if (folder.empty()) folder = nameFolder;
        name = kelm::platform::NameOfPath(name);
    }
    m_nameEdit.SetWindowText(name.c_str());
    OpenFolder(AbsoluteFolder(folder));
    CenterWindow();
    ::PostMessageA(m_hWnd, kStartMessage, 0, 0);
    return TRUE;
}

// The focus moves while the announce state is still 0, so OnFocus ignores it and the field is not
// said twice. SpeakFocus then gives the title and the field's label, and the initial name is
// queued after them.
void CSpeakFileDialog::OnStart()
{
    ::SetFocus(m_nameEdit.GetSafeHwnd());
    m_nameEdit.SetSel(0, -1);
    m_nameEdit.EnableSpeech(TRUE, TRUE);
    m_typesCombo.EnableSpeech(TRUE);
    m_folderCombo.EnableSpeech(TRUE);
    m_readOnly.EnableSpeech(TRUE);
    m_nAnnounceState = 2;
    SpeakFocus();
    const std::string name = WindowText(m_nameEdit.GetSafeHwnd());
    if (m_pGuidance && !name.empty()) m_pGuidance->SpeakQueued(name.c_str());
    // SpeakFocus may have changed the state if the focus was on the list, so it is put back: the
    // first row met later is queued and not cut in.
    m_nAnnounceState = 2;
    m_nLastItem = -1;
}

// Notices from the list are answered here and go no further. Commands from controls reach the base
// class before OnCommandFrom, while OK and Cancel are left to the base class, which leads to OnOK
// and OnCancel.
LRESULT CSpeakFileDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case kStartMessage:
        OnStart();
        return 0;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header && header->hwndFrom == m_hList && m_hList) {
            LRESULT result = 0;
            OnListNotify(*header, lParam, result);
            return result;
        }
        break;
    }
    case WM_COMMAND:
        if (lParam && static_cast<int>(LOWORD(wParam)) != IDOK && static_cast<int>(LOWORD(wParam)) != IDCANCEL) {
            const LRESULT result = CDialog::WindowProc(message, wParam, lParam);  // the combos hear it first
            OnCommandFrom(static_cast<int>(LOWORD(wParam)), static_cast<int>(HIWORD(wParam)));
            return result;
        }
        break;
    case WM_DESTROY:
        // Destroying the window moves the focus and the activation about. Setting the state to 0
        // keeps OnFocus quiet during that.
        if (m_pGuidance) m_pGuidance->Stop();
        m_nAnnounceState = 0;
        m_nLastItem = -1;
        break;
    default:
        break;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

// A new file type reloads the same folder with other patterns. For the folder combo, an open
// drop-down acts only when a row is accepted, while a closed one acts on each change made with the
// keys. The comparison with m_folder avoids a second reload when both notices arrive for one
// choice.
void CSpeakFileDialog::OnCommandFrom(int id, int code)
{
    // The combo has said its item: the list changes without a word.
    if (id == kTypesComboId && code == CBN_SELCHANGE) {
        m_ofn.nFilterIndex = static_cast<DWORD>(m_typesCombo.GetCurSel() + 1);
        OpenFolder(m_folder, {}, false);
    } else if (id == kFolderComboId && (code == CBN_SELENDOK || (code == CBN_SELCHANGE && !m_folderCombo.GetDroppedState()))) {
        const int chosen = m_folderCombo.GetCurSel();
        if (chosen >= 0 && chosen < static_cast<int>(m_levels.size()) && m_levels[static_cast<size_t>(chosen)] != m_folder)
            OpenFolder(m_levels[static_cast<size_t>(chosen)], {}, false);
    }
}

// When Choose returns FALSE the dialog stays open: a folder was entered, no name was given, the
// overwrite question was refused or the result did not fit.
void CSpeakFileDialog::OnOK()
{
    if (Choose()) EndDialog(IDOK);
}

void CSpeakFileDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

// ---- The folder and its list ----

CString CSpeakFileDialog::Text(UINT id) const
{
    // Without a guidance object there is no source for the strings, and the result is an empty
    // text that callers can still use.
    CString text;
    if (m_pGuidance) m_pGuidance->LoadString(id, text);
    return text;
}

void CSpeakFileDialog::ParseFilter() { m_filters = kelm::ui::ParseFileFilter(m_ofn.lpstrFilter); }

// Reads the folder into m_entries but does not tell the list, so the caller must update the row
// count. No selection in the combo box, which is -1, counts as the first filter; m_filters must
// hold at least one entry, so ParseFilter has to run first.
void CSpeakFileDialog::ListFolder()
{
    const int index = m_typesCombo.GetSafeHwnd() ? m_typesCombo.GetCurSel() : 0;
    const std::string& patterns =
        m_filters[static_cast<size_t>(index >= 0 && index < static_cast<int>(m_filters.size()) ? index : 0)].patterns;
    m_entries = kelm::ui::ListFolderEntries(m_folder, patterns);
}

// Row n of the combo box stands for m_levels[n], which OnCommandFrom relies on. The open folder is
// the last level and is the one selected. The root is shown as "/" and the others by their last
// name.
void CSpeakFileDialog::FillFolderCombo()
{
    m_levels = kelm::ui::FolderLevels(m_folder);
    m_folderCombo.ResetContent();
    for (const std::string& level : m_levels) {
        const std::string_view name = level == "/" ? std::string_view(level) : kelm::platform::NameOfPath(level);
        m_folderCombo.AddString(std::string(name).c_str());
    }
    m_folderCombo.SetCurSel(static_cast<int>(m_levels.size()) - 1);
}

// The one way to change or reload the folder. The focus goes to the row called focusName, or to
// the first row if there is none, but no row is selected, so the name field keeps its text. An
// empty folder gets no focused row.
void CSpeakFileDialog::OpenFolder(const std::string& folder, const std::string& focusName, bool announce)
{
    // The copy must come first: the argument may be an element of m_levels, which FillFolderCombo
    // replaces below.
    m_folder = folder;
    // Until this is cleared, list notices neither change the name field nor speak. They could
    // otherwise refer to old rows while m_entries already holds the new ones.
    m_bRefilling = true;
    ListFolder();
    FillFolderCombo();
    const int count = static_cast<int>(m_entries.size());
    SetRowState(m_hList, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    ::SendMessageA(m_hList, LVM_SETITEMCOUNT, static_cast<WPARAM>(count), 0);
    int focus = 0;
    for (int row = 0; row < count; ++row)
        if (!focusName.empty() && m_entries[static_cast<size_t>(row)].name == focusName) focus = row;
    if (count > 0) {
        SetRowState(m_hList, focus, LVIS_FOCUSED, LVIS_FOCUSED);
        ::SendMessageA(m_hList, LVM_SETSELECTIONMARK, 0, focus);
        ::SendMessageA(m_hList, LVM_ENSUREVISIBLE, static_cast<WPARAM>(focus), FALSE);
    }
    m_bRefilling = false;
    // The same row number now means another file, so the memory of the last spoken row is dropped.
    m_nLastItem = -1;
    if (m_nAnnounceState == 0 || !m_pGuidance || !announce) return;
    m_folderCombo.ReArm();
    m_folderCombo.SpeakItem(m_folderCombo.GetCurSel(), nullptr, TRUE);
    if (::GetFocus() == m_hList) {
        // The row is queued so that it follows the folder's name instead of cutting it off.
        m_nAnnounceState = 2;
        AnnounceFile();
    }
}

int CSpeakFileDialog::FocusedRow() const
{
    if (!m_hList) return -1;
    return static_cast<int>(::SendMessageA(m_hList, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
}

// Each search starts after the row found before and ends at -1, so the rows come out in ascending
// order.
std::vector<int> CSpeakFileDialog::SelectedRows() const
{
    std::vector<int> rows;
    int row = -1;
    while (m_hList &&
           (row = static_cast<int>(::SendMessageA(m_hList, LVM_GETNEXTITEM, static_cast<WPARAM>(row), LVNI_SELECTED))) >= 0)
        rows.push_back(row);
    return rows;
}

// Column 0 is the name, column 1 the size, and any other column the last write time in local time.
// A row out of range, a folder's size or a time that cannot be converted gives an empty text.
std::string CSpeakFileDialog::EntryText(int row, int column) const
{
    if (row < 0 || row >= static_cast<int>(m_entries.size())) return {};
    const kelm::ui::FileEntry& entry = m_entries[static_cast<size_t>(row)];
    if (column == 0) return entry.name;
    if (column == 1) return entry.folder ? std::string() : std::string(CVoiceGuidance::FormatSize(entry.size));
    FILETIME local{};
    SYSTEMTIME at{};
    if (!FileTimeToLocalFileTime(&entry.lastWrite, &local) || !FileTimeToSystemTime(&local, &at)) return {};
    char date[64] = {}, time[64] = {};
    GetDateFormatA(LOCALE_USER_DEFAULT, 0, &at, nullptr, date, sizeof date);
    GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &at, nullptr, time, sizeof time);
    return std::string(date) + " " + time;
}

// Handles the list's notices. The result matters for the search, where it is the row found or -1;
// the other cases leave the value they were given.
void CSpeakFileDialog::OnListNotify(const NMHDR& header, LPARAM lParam, LRESULT& result)
{
    switch (header.code) {
    case LVN_GETDISPINFOA: {
        auto* info = reinterpret_cast<NMLVDISPINFOA*>(lParam);
        if ((info->item.mask & LVIF_TEXT) && info->item.pszText && info->item.cchTextMax > 0) {
            const std::string text = EntryText(info->item.iItem, info->item.iSubItem);
            // cchTextMax counts the NUL as well, so a buffer of 260 takes at most 259 bytes of
            // text, again cut at a character boundary.
            const size_t kept = kelm::platform::Cp932PrefixLength(text, static_cast<size_t>(info->item.cchTextMax - 1));
            std::memcpy(info->item.pszText, text.data(), kept);
            info->item.pszText[kept] = '\0';
        }
        break;
    }
    case LVN_ODFINDITEMA: {
        const auto* find = reinterpret_cast<const NMLVFINDITEMA*>(lParam);
        result = -1;
        const std::string_view wanted = find->lvfi.psz ? find->lvfi.psz : "";
        const int count = static_cast<int>(m_entries.size());
        // Searches from the given start and wraps round: with 5 rows and a start of 3 the order is
        // 3, 4, 0, 1, 2. With no rows the loop does not run, so the remainder is never taken by
        // zero.
        for (int i = 0; i < count && !wanted.empty(); ++i) {
            const int row = (std::max(find->iStart, 0) + i) % count;
            if (kelm::platform::BeginsNoCase(m_entries[static_cast<size_t>(row)].name, wanted)) {
                result = row;
                break;
            }
        }
        break;
    }
    case LVN_ITEMCHANGED: {
        const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
        if (m_bRefilling) break;
        // The exclusive or shows whether the selected bit changed in either direction. The next
        // test wants a row that has just gained the focus, and speaks only if the list itself has
        // the keyboard.
        if ((change->uNewState ^ change->uOldState) & LVIS_SELECTED) ShowSelectionInName();
        if ((change->uNewState & LVIS_FOCUSED) && !(change->uOldState & LVIS_FOCUSED) && m_nAnnounceState != 0 &&
            ::GetFocus() == m_hList)
            AnnounceFile();
        break;
    }
    // An owner-data list can report a whole range of rows with this single notice, for example
    // after Shift with an arrow key or a click, so the name field is refreshed here too.
    case LVN_ODSTATECHANGED:
        if (!m_bRefilling) ShowSelectionInName();
        break;
    case LVN_KEYDOWN: {
        const auto* key = reinterpret_cast<const NMLVKEYDOWN*>(lParam);
        if (key->wVKey == VK_BACK && m_folder != "/") {
            // The name is copied before OpenFolder changes m_folder. It puts the focus in the
            // parent folder on the folder just left.
            const std::string from(kelm::platform::NameOfPath(m_folder));
            OpenFolder(kelm::ui::ParentFolder(m_folder), from);
        }
        break;
    }
    case NM_DBLCLK: {
        const int row = FocusedRow();
        if (row >= 0 && row < static_cast<int>(m_entries.size()) && m_entries[static_cast<size_t>(row)].folder)
            OpenFolder(kelm::ui::ResolvePath(m_folder, m_entries[static_cast<size_t>(row)].name));
        else if (row >= 0)
            OnOK();
        break;
    }
    default:
        break;
    }
}

// One file is shown bare as a.txt, and several as "a.txt" "b.txt", the quoted form that TypedNames
// takes apart again. Folders are skipped, and if no file is selected the field is left alone, so a
// typed name survives moving over folders.
void CSpeakFileDialog::ShowSelectionInName()
{
    std::vector<std::string> names;
    for (const int row : SelectedRows())
        if (!m_entries[static_cast<size_t>(row)].folder) names.push_back(m_entries[static_cast<size_t>(row)].name);
    if (names.empty()) return;
    std::string text;
    if (names.size() == 1) {
        text = names[0];
    } else {
        for (const std::string& name : names) text += (text.empty() ? "\"" : " \"") + name + "\"";
    }
    m_nameEdit.SetWindowText(text.c_str());
}

// ---- Speech ----

void CSpeakFileDialog::AnnounceFile()
{
    // Says the focused row once: a repeat of m_nLastItem is dropped, and callers set that to -1
    // when the row should be heard again. The name interrupts or is queued according to
    // m_nAnnounceState; the size, date and time are queued behind it. A folder ends after its
    // name.
    const int row = FocusedRow();
    if (!m_pGuidance || row < 0 || row >= static_cast<int>(m_entries.size()) || row == m_nLastItem) return;
    m_nLastItem = row;
    const kelm::ui::FileEntry& entry = m_entries[static_cast<size_t>(row)];
    m_strSpoken = CString(entry.name);
    if (entry.folder) m_strSpoken = CString(entry.name + " " + static_cast<LPCSTR>(Text(IDS_FOLDER)));
    if (m_nAnnounceState == 1) {
        m_pGuidance->SpeakNow(m_strSpoken);
    } else {
        m_pGuidance->SpeakQueued(m_strSpoken);
        m_nAnnounceState = 1;
    }
    if (entry.folder) return;
    // Every started kilobyte counts: 1 to 1,024 bytes are one kilobyte.
    const uint64_t kilobytes = (entry.size + 1023) / 1024;
    m_pGuidance->SpeakQueued(m_pGuidance->FormatString(IDS_KILO_BYTES_COUNT,
                                                       static_cast<int>(std::min<uint64_t>(kilobytes, INT_MAX))));
    FILETIME local{};
    SYSTEMTIME at{};
    if (!FileTimeToLocalFileTime(&entry.lastWrite, &local) || !FileTimeToSystemTime(&local, &at)) return;
    LANGID language = m_pGuidance->GetLangID();
    // A speaker without a definite language falls back to the user's own, so the date and time can
    // still be formatted.
    if (language == 0 || language == 0xFFFF) language = GetUserDefaultLangID();
    const LCID locale = MAKELCID(language, SORT_DEFAULT);
    char text[128] = {};
    if (GetDateFormatA(locale, 0, &at, Text(IDS_DATE_FORMAT), text, sizeof text) > 0) m_pGuidance->SpeakQueued(text);
    if (GetTimeFormatA(locale, 0, &at, Text(IDS_TIME_FORMAT), text, sizeof text) > 0) m_pGuidance->SpeakQueued(text);
}

// Answers "where am I": the dialog's title interrupts, then the focused control is queued. OnStart
// uses it for the first announcement and OnQueueMessage for the guidance key. For the list the
// last row is forgotten first, or an unchanged row would be left out.
void CSpeakFileDialog::SpeakFocus()
{
    if (!m_pGuidance) return;
    m_pGuidance->SpeakNowString(m_bOpenFileDialog ? IDS_OPEN_FILE : IDS_SAVE_FILE);
    const HWND focus = ::GetFocus();
    if (!focus) return;
    if (focus == m_hList) {
        m_pGuidance->SpeakQueuedString(IDS_SELECT_FILE);
        m_nLastItem = -1;
        m_nAnnounceState = 2;
        AnnounceFile();
    } else if (focus == m_nameEdit.GetSafeHwnd()) {
        m_pGuidance->SpeakQueuedString(IDS_INPUT_FILE_NAME);
    } else if (focus == m_typesCombo.GetSafeHwnd()) {
        m_pGuidance->SpeakQueuedString(IDS_SELECT_FILE_TYPES);
    } else if (focus == m_folderCombo.GetSafeHwnd()) {
        m_pGuidance->SpeakQueuedString(m_bOpenFileDialog ? IDS_SELECT_FOLDER_FOR_OPEN : IDS_SELECT_FOLDER_FOR_SAVING);
    } else if (focus == m_readOnly.GetSafeHwnd()) {
        m_readOnly.SpeakButtonQueued();
    } else if (::GetParent(focus) == m_hWnd && ::GetDlgCtrlID(focus) == IDOK) {
        m_pGuidance->SpeakQueuedString(m_bOpenFileDialog ? IDS_OPEN_BUTTON : IDS_SAVE_BUTTON);
    } else if (::GetParent(focus) == m_hWnd && ::GetDlgCtrlID(focus) == IDCANCEL) {
        m_pGuidance->SpeakQueuedString(IDS_CANCEL_BUTTON);
    }
}

// Says the box's title at once and queues the question. The texts are read from the box's own
// child windows, so this works for the first announcement and for a repeat with the guidance key.
void CSpeakFileDialog::SpeakMessageBox()
{
    if (!m_pGuidance || !m_hMessageBox) return;
    m_pGuidance->SpeakNow(WindowText(m_hMessageBox).c_str());
    // Its first plain text that is no format: the question itself.
    for (HWND child = ::GetWindow(m_hMessageBox, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        char className[32] = {};
        ::GetClassNameA(child, className, sizeof className);
        const std::string text = WindowText(child);
        if (kelm::platform::EqualsNoCase(className, "Static") && !text.empty() && text.find('%') == std::string::npos) {
            m_pGuidance->SpeakQueued(text.c_str());
            break;
        }
    }
}

// After the first activation, coming back to the dialog means that another window, such as the
// overwrite question, has closed. The title is said again and the box is forgotten, so that a
// later box is announced even if Windows gives it the same handle.
void CSpeakFileDialog::OnActivate(HWND window)
{
    if (window == m_hWnd) {
        if (!m_bActivated) {
            m_bActivated = true;  // the first activation: OnStart announces the dialog
            return;
        }
        if (m_pGuidance) m_pGuidance->SpeakNowString(m_bOpenFileDialog ? IDS_OPEN_FILE : IDS_SAVE_FILE);
        m_hMessageBox = nullptr;
        m_nLastItem = -1;
    } else {
        NoteMessageBox(window);
    }
}

void CSpeakFileDialog::NoteMessageBox(HWND window)
{
    // A message box is a window the dialog owns; it is said once, when first met: its focus
    // may come before its activation.
    if (!m_hWnd || !window || window == m_hMessageBox || ::GetWindow(window, GW_OWNER) != m_hWnd) return;
    m_hMessageBox = window;
    // Cleared for each new box, so its first button waits for the question to be spoken.
    m_bBoxButtonSaid = false;
    SpeakMessageBox();
}

// The hook calls this before the focus has actually moved, so the code must use the window it is
// given; GetFocus would still name the old one. Nothing is said while the announce state is 0.
void CSpeakFileDialog::OnFocus(HWND window)
{
    if (m_nAnnounceState == 0 || !m_pGuidance || !window) return;
    // The focus in a message box lands on a button, so it is the button's parent that may be a new
    // box.
    NoteMessageBox(::GetParent(window));
    if (m_hMessageBox && ::IsChild(m_hMessageBox, window)) {
        const CString said = m_pGuidance->FormatString(IDS_BUTTON, kelm::speakui::WithoutAccessMarks(WindowText(window)));
        // The first button is said after the question; moving on interrupts.
        if (m_bBoxButtonSaid)
            m_pGuidance->SpeakNow(said);
        else
            m_pGuidance->SpeakQueued(said);
        m_bBoxButtonSaid = true;
        return;
    }
    if (window == m_hList || window == ::GetDlgItem(m_hWnd, kListHostId)) {
        if (window != m_hList) return;  // the container hands the focus on to the list
        m_pGuidance->SpeakNowString(IDS_SELECT_FILE);
        m_nLastItem = -1;
        // State 2 queues the row behind the list's label. It is set to 1 afterwards because
        // AnnounceFile leaves it unchanged when there is no row to say, as in an empty folder.
        m_nAnnounceState = 2;
        AnnounceFile();
        m_nAnnounceState = 1;
        return;
    }
    if (::GetParent(window) != m_hWnd) return;
    switch (::GetDlgCtrlID(window)) {
    case IDOK:
        m_pGuidance->SpeakNowString(m_bOpenFileDialog ? IDS_OPEN_BUTTON : IDS_SAVE_BUTTON);
        break;
    case IDCANCEL:
        m_pGuidance->SpeakNowString(IDS_CANCEL_BUTTON);
        break;
    case kNameEditId:
        m_pGuidance->Stop();  // the edit says its label and text itself
        break;
    default:
        break;  // the combo boxes and the check box speak for themselves
    }
}

// Sees key messages as they leave the queue, including those fetched by a message box's own loop,
// which the dialog's loop never handles. It returns FALSE for a message that must go no further;
// windows outside the dialog and its box are left alone.
BOOL CSpeakFileDialog::OnQueueMessage(MSG& message)
{
    if (!m_hWnd || !message.hwnd) return TRUE;
    const bool inBox = m_hMessageBox && (message.hwnd == m_hMessageBox || ::IsChild(m_hMessageBox, message.hwnd));
    const bool inDialog = message.hwnd == m_hWnd || ::IsChild(m_hWnd, message.hwnd);
    if (!inBox && !inDialog) return TRUE;
    const bool keyUp = message.message == WM_KEYUP || message.message == WM_SYSKEYUP;
    if (inBox) {
        // Alt+N goes to the name field and is consumed. The guidance key acts on release, and
        // repeats the question in a box or the focused control in the dialog. Releasing Tab
        // forgets the last row, so that the same row can be said again.
        if (keyUp && IsGuidanceKey(static_cast<UINT>(message.wParam))) SpeakMessageBox();
    } else if (message.message == WM_SYSKEYDOWN && message.wParam == 'N') {
        ::SetFocus(m_nameEdit.GetSafeHwnd());
        m_nameEdit.SetSel(0, -1);
        return FALSE;
    } else if (keyUp && IsGuidanceKey(static_cast<UINT>(message.wParam))) {
        SpeakFocus();
    } else if (message.message == WM_KEYUP && message.wParam == VK_TAB) {
        m_nLastItem = -1;
    }
    if (m_pGuidance && CVoiceGuidance::IsKeyAnnouncementMessage(message.message)) m_pGuidance->SpeakKey(&message);
    return TRUE;
}

// Windows lets a nonzero return from this hook refuse the activation or focus change, so the
// result of the next hook is passed back unchanged.
LRESULT CALLBACK CSpeakFileDialog::CbtHook(int code, WPARAM wParam, LPARAM lParam)
{
    if (g_current && code == HCBT_ACTIVATE) g_current->OnActivate(reinterpret_cast<HWND>(wParam));
    if (g_current && code == HCBT_SETFOCUS) g_current->OnFocus(reinterpret_cast<HWND>(wParam));
    return CallNextHookEx(g_cbtHook, code, wParam, lParam);
}

LRESULT CALLBACK CSpeakFileDialog::MessageHook(int code, WPARAM wParam, LPARAM lParam)
{
    // A message that is only peeked at stays in the queue and would come by again. Acting on
    // removal alone keeps a key from being handled twice.
    if (g_current && code == HC_ACTION && wParam == PM_REMOVE && lParam) {
        MSG& message = *reinterpret_cast<MSG*>(lParam);
        // This hook cannot remove a message, only change it, so a consumed one is turned into
        // WM_NULL, which windows ignore.
        if (!g_current->OnQueueMessage(message)) message.message = WM_NULL;
    }
    return CallNextHookEx(g_messageHook, code, wParam, lParam);
}

// ---- Choosing ----

std::vector<std::string> CSpeakFileDialog::TypedNames() const
{
    // With multiple selection and a quote in the field, the names are the quoted parts and text
    // between them is ignored; a missing last quote takes the rest of the field. Otherwise the
    // whole field is one name with its outer spaces removed, and a field of spaces gives no name.
    const std::string typed = WindowText(m_nameEdit.GetSafeHwnd());
    std::vector<std::string> names;
    if ((m_ofn.Flags & OFN_ALLOWMULTISELECT) && typed.find('"') != std::string::npos) {
        size_t at = 0;
        // For "a.txt" "b.txt" the quotes are at 0 and 6, so five characters from 1 are taken. The
        // search goes on at 7, past the closing quote, which would otherwise open the next name.
        while ((at = typed.find('"', at)) != std::string::npos) {
            const size_t end = typed.find('"', at + 1);
            const std::string name = typed.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
            if (!name.empty()) names.push_back(name);
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return names;
    }
    std::string name = typed;
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    if (!name.empty()) names.push_back(name);
    return names;
}

// Decides what OK means. A folder, focused in the list or typed as a single name, is opened and
// the dialog stays; otherwise the names become paths for WriteResult. TRUE means the result has
// been stored and the dialog may close.
BOOL CSpeakFileDialog::Choose()
{
    // Enter on a folder row opens it.
    const int row = FocusedRow();
    if (::GetFocus() == m_hList && row >= 0 && row < static_cast<int>(m_entries.size()) &&
        m_entries[static_cast<size_t>(row)].folder) {
        OpenFolder(kelm::ui::ResolvePath(m_folder, m_entries[static_cast<size_t>(row)].name));
        return FALSE;
    }
    const std::vector<std::string> names = TypedNames();
    if (names.empty()) return FALSE;
    if (names.size() == 1) {
        std::string path = kelm::ui::ResolvePath(m_folder, names[0]);
        if (kelm::ui::IsFolderPath(path)) {  // a folder's name opens it
            m_nameEdit.SetWindowText("");
            OpenFolder(path);
            return FALSE;
        }
        // The folder test comes before this, so a folder's name never gets an extension. With
        // "txt" as the default, saving "notes" gives "notes.txt"; opening does the same only if no
        // "notes" exists as typed.
        if (!m_defaultExtension.empty() && kelm::platform::SplitPath(kelm::platform::NameOfPath(path)).extension.empty() &&
            (!m_bOpenFileDialog || !kelm::ui::PathExists(path)))
            path += "." + m_defaultExtension;
        // The test runs on the final path, after the default extension was added, so the question
        // is about the file that will be returned.
        if (!m_bOpenFileDialog && (m_ofn.Flags & OFN_OVERWRITEPROMPT) && kelm::ui::PathExists(path)) {
            const CString prompt = m_pGuidance ? m_pGuidance->FormatString(IDS_FILE_REPLACE_PROMPT,
                                                                           std::string(kelm::platform::NameOfPath(path)))
                                               : CString(path);
            const std::string title = WindowText(m_hWnd);
            // The box is owned by the dialog, which is how NoteMessageBox recognises it and has it
            // spoken. Any answer but Yes returns to the name field.
            if (MessageBoxA(m_hWnd, prompt, title.c_str(), MB_YESNO | MB_ICONEXCLAMATION) != IDYES) {
                ::SetFocus(m_nameEdit.GetSafeHwnd());
                return FALSE;
            }
        }
        return WriteResult({path}) ? TRUE : FALSE;
    }
    std::vector<std::string> paths;
    for (const std::string& name : names) paths.push_back(kelm::ui::ResolvePath(m_folder, name));
    return WriteResult(paths) ? TRUE : FALSE;
}

// Fills the structure in the layout of the Windows dialog and needs at least one path. It must run
// while the controls exist, because the filter and the check box are read from them; OnOK
// therefore calls Choose before EndDialog.
bool CSpeakFileDialog::WriteResult(const std::vector<std::string>& paths)
{
    std::string result;
    std::string name;
    if (paths.size() == 1) {
        result = paths[0];
        result += '\0';
        name = kelm::platform::NameOfPath(paths[0]);
        // For "/docs/a.txt" the text with its NUL is 12 bytes, and 12 - 1 - 5 gives 6, the index
        // of the "a".
        m_ofn.nFileOffset = static_cast<WORD>(std::min<size_t>(result.size() - 1 - name.size(), 0xFFFF));
    } else {
        // Several names of one folder: the folder, then each name, each ending in a NUL.
        result = m_folder;
        result += '\0';
        // The first name starts right after the folder's NUL: "/docs" gives an offset of 6.
        m_ofn.nFileOffset = static_cast<WORD>(std::min<size_t>(result.size(), 0xFFFF));
        for (const std::string& path : paths) {
            result += kelm::platform::NameOfPath(path);
            result += '\0';
        }
        name = kelm::platform::NameOfPath(paths[0]);
    }
    // The second NUL ends the list. "/docs" with "a.txt" and "b.txt" comes to 6 + 6 + 6 + 1 = 19
    // bytes, and GetNextPathName stops on that last byte.
    result += '\0';
    // The size is tested before the copy, so names that do not fit leave the path buffer as it was
    // and the dialog open.
    if (result.size() > m_ofn.nMaxFile || !m_ofn.lpstrFile) {
        kTrace("%zu bytes of names do not fit %lu", result.size(),
                   static_cast<unsigned long>(m_ofn.nMaxFile));
        return false;
    }
    std::memcpy(m_ofn.lpstrFile, result.data(), result.size());
    const std::string_view extension = kelm::platform::SplitPath(name).extension;
    // Points just past the dot: in "/docs/a.txt" it is 6 + 5 - 4 + 1 = 8, the first "t". A name
    // without an extension stores 0.
    m_ofn.nFileExtension =
        extension.empty() ? 0 : static_cast<WORD>(std::min<size_t>(m_ofn.nFileOffset + name.size() - extension.size() + 1, 0xFFFF));
    if (m_ofn.lpstrFileTitle && m_ofn.nMaxFileTitle > 0) {
        const size_t kept = kelm::platform::Cp932PrefixLength(name, m_ofn.nMaxFileTitle - 1);
        std::memcpy(m_ofn.lpstrFileTitle, name.data(), kept);
        m_ofn.lpstrFileTitle[kept] = '\0';
    }
    m_ofn.nFilterIndex = static_cast<DWORD>(std::max(m_typesCombo.GetCurSel(), 0) + 1);
    // Without the check box the caller's OFN_READONLY flag stays as it was given.
    if (m_readOnly.GetSafeHwnd()) {
        if (m_readOnly.GetCheck() == BST_CHECKED)
            m_ofn.Flags |= OFN_READONLY;
        else
            m_ofn.Flags &= ~OFN_READONLY;
    }
    return true;
}

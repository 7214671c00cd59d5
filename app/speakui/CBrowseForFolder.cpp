/*
 * Builds a dialog template in memory, runs it as a modal folder browser and hands back the path
 * selected in its tree. Browse passes the object to BrowseDialogProc, which attaches it to the new
 * window; from then on WindowProc turns tree notices into OnSelChanged and the buttons into OnOK
 * or OnCancel. The current selection is kept apart from the resulting path, which is replaced only
 * after OK, so a cancelled run leaves the start folder in place. The tree handle is set only while
 * the dialog runs, and methods that need the tree or the window do nothing at other times.
 */
#include "app/speakui/CBrowseForFolder.h"

#include <vector>

#include "platform/CodePage.h"
#include "platform/SettingsFolder.h"
#include "platform/WinFile.h"
#include "platform/res/ResourceFormats.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/TemplateItem.h"
#include "platform/ui/TreeView.h"

namespace {

// The browser's layout, in dialog units.
constexpr SHORT kMargin = 7;
constexpr SHORT kTreeWidth = 200;
constexpr SHORT kTreeHeight = 120;
constexpr SHORT kStatusHeight = 10;
constexpr SHORT kButtonWidth = 50;
constexpr SHORT kButtonHeight = 14;
constexpr SHORT kGap = 4;

kelm::res::DialogItem Item(const char* windowClass, const char* text, DWORD style, int id, SHORT x, SHORT y, SHORT cx,
                           SHORT cy)
{
    return kelm::ui::TemplateItem(windowClass, text, id, style, x, y, cx, cy);
}

/// The browser's template: the tree, the status line when asked for, OK and Cancel.
std::vector<BYTE> BrowserTemplate(LPCSTR title, bool statusLine)
{
    kelm::res::DialogTemplate form;
    form.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
    form.title = title;
    SHORT y = kMargin;
    form.items.push_back(Item("SysTreeView32", "", WS_BORDER | WS_TABSTOP, kBrowseTreeId, kMargin, y, kTreeWidth,
                              kTreeHeight));
    y = static_cast<SHORT>(y + kTreeHeight + kGap);
    if (statusLine) {
        form.items.push_back(Item("Static", "", SS_LEFT | SS_NOPREFIX, kBrowseStatusId, kMargin, y, kTreeWidth,
                                  kStatusHeight));
        y = static_cast<SHORT>(y + kStatusHeight + kGap);
    }
    // Places the buttons from the right so that Cancel ends level with the tree: OK starts at 7 +
    // 200 - 100 - 4 = 103, Cancel at 157, and Cancel ends at 207.
    const SHORT okX = static_cast<SHORT>(kMargin + kTreeWidth - 2 * kButtonWidth - kGap);
    form.items.push_back(Item("Button", "OK", WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, IDOK, okX, y, kButtonWidth,
                              kButtonHeight));
    form.items.push_back(Item("Button", "Cancel", WS_TABSTOP | BS_PUSHBUTTON, IDCANCEL,
                              static_cast<SHORT>(okX + kButtonWidth + kGap), y, kButtonWidth, kButtonHeight));
    form.cx = static_cast<SHORT>(kTreeWidth + 2 * kMargin);
    // Here y is the top of the buttons: 131 without the status line and 145 with it, so the form
    // is 152 or 166 units high.
    form.cy = static_cast<SHORT>(y + kButtonHeight + kMargin);
    return kelm::res::WriteDialog(form);
}

/// An absolute CP932 path for a start folder: a relative one is taken from the current folder.
std::string Absolute(const CString& path)
{
    const std::string given(static_cast<LPCSTR>(path));
    if (!given.empty() && kelm::platform::IsPathSeparator(given.front())) return given;
    // Called without a buffer, it returns the size needed including the final zero; the second
    // call returns the length without it. A second result not below the size means failure or a
    // folder that has meanwhile become longer, and "/" is then used instead.
    const DWORD needed = GetCurrentDirectoryA(0, nullptr);
    std::string current(needed, '\0');
    const DWORD length = GetCurrentDirectoryA(needed, current.data());
    current.resize(length < needed ? length : 0);
    return kelm::platform::JoinPath(current.empty() ? std::string("/") : current, given);
}

}  // namespace

// Needed only for WM_INITDIALOG, whose lParam is the object given by Browse. The window is
// attached and the tree handle stored before OnInitialized, because selecting the start folder and
// writing the status line depend on both.
INT_PTR CALLBACK BrowseDialogProc(HWND dialog, UINT message, WPARAM, LPARAM lParam)
{
    if (message != WM_INITDIALOG) return FALSE;
    auto* browser = reinterpret_cast<CBrowseForFolder*>(lParam);
    browser->SubclassWindow(dialog);
    browser->m_hTreeView = GetDlgItem(dialog, kBrowseTreeId);
    browser->OnInitialized();
    return TRUE;  // the tree, the first tab stop, takes the focus
}

// The owner's handle is read here and not in Browse, so an owner whose window is made later does
// not become the dialog's owner.
CBrowseForFolder::CBrowseForFolder(CWnd* owner, LPCSTR title, UINT flags)
    : m_strTitle(title ? title : ""), m_hOwner(owner ? owner->GetSafeHwnd() : nullptr), m_uFlags(flags)
{
}

CBrowseForFolder::~CBrowseForFolder()
{
    // A browser that ended normally is detached already (its window is gone).
    if (GetSafeHwnd()) UnsubclassWindow();
}

void CBrowseForFolder::EnableOK(BOOL enable)
{
    if (GetSafeHwnd()) ::EnableWindow(::GetDlgItem(GetSafeHwnd(), IDOK), enable);
}

void CBrowseForFolder::SetSelection(LPCSTR path)
{
    if (m_hTreeView) kelm::ui::FolderTreeSelect(m_hTreeView, Absolute(CString(path ? path : "")));
}

void CBrowseForFolder::SetInitialFolder(LPCSTR path) { m_strPath = path ? path : ""; }

// The pointer is to the object's own string, so copy the text before SetInitialFolder or another
// Browse replaces it.
LPCSTR CBrowseForFolder::GetFolderPath() const { return m_strPath; }

void CBrowseForFolder::SetStatusText(LPCSTR text)
{
    // Without the flag the template has no status control to write to.
    if ((m_uFlags & BIF_STATUSTEXT) && GetSafeHwnd()) SetDlgItemTextA(GetSafeHwnd(), kBrowseStatusId, text);
}

// Ends with a selection on record even at the root, where OnSelChanged is called directly.
// Otherwise m_strSelected would stay empty and Browse would report OK as a cancel.
void CBrowseForFolder::OnInitialized()
{
    if (!m_hTreeView) return;
    const bool started = !m_strPath.IsEmpty();
    const std::string start = started ? Absolute(m_strPath) : kelm::platform::GetHomeFolder();
    kelm::ui::FolderTreeSelect(m_hTreeView, start.empty() ? "/" : start);
    // The root is where the tree starts: it gives no notice of its own.
    if (kelm::ui::FolderTreeSelection(m_hTreeView).empty()) OnSelChanged({});
}

// Both are empty steps for derived classes. WindowProc calls them before EndDialog, so the window
// and its tree can still be used in them.
void CBrowseForFolder::OnOK() {}
void CBrowseForFolder::OnCancel() {}

// The names are not used here; the path is read from the tree itself, and Browse later takes it
// from m_strSelected.
void CBrowseForFolder::OnSelChanged(std::span<const std::string>)
{
    m_strSelected = kelm::ui::FolderTreePath(m_hTreeView).c_str();
    SetStatusText(m_strSelected);
}

LRESULT CBrowseForFolder::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY) {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header && header->hwndFrom == m_hTreeView && header->code == TVN_SELCHANGEDA) {
            const std::vector<std::string> names = kelm::ui::FolderTreeSelection(m_hTreeView);
            OnSelChanged(names);
            return 0;
        }
    }
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        const bool chosen = LOWORD(wParam) == IDOK;
        if (chosen) {
            // A disabled OK cannot be pressed, not even by Enter.
            if (!::IsWindowEnabled(::GetDlgItem(GetSafeHwnd(), IDOK))) return 0;
            OnOK();
        } else {
            OnCancel();
        }
        ::EndDialog(GetSafeHwnd(), chosen ? 1 : 0);
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

int CBrowseForFolder::Browse()
{
    const std::vector<BYTE> bytes = BrowserTemplate(m_strTitle, (m_uFlags & BIF_STATUSTEXT) != 0);
    // Forgets the selection of an earlier run, which could otherwise be returned if this one
    // records none.
    m_strSelected.Empty();
    const INT_PTR result = DialogBoxIndirectParamA(nullptr, bytes.data(), bytes.size(), m_hOwner, &BrowseDialogProc,
                                                   reinterpret_cast<LPARAM>(this));
    m_hTreeView = nullptr;
    if (GetSafeHwnd()) UnsubclassWindow();
    // The result is 1 only after OK; a cancel gives 0 and a dialog that could not be made gives
    // -1. In those cases m_strPath is untouched, while a chosen folder also becomes the start of
    // the next run.
    if (result != 1 || m_strSelected.IsEmpty()) return 0;
    m_strPath = m_strSelected;
    return 1;
}

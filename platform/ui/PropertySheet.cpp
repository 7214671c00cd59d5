// The framework's property sheet and its pages (platform/ui/PropertySheet.h).
#include "platform/ui/PropertySheet.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/res/ResourceFormats.h"
#include "platform/res/Menu.h"
#include "platform/res/Resource.h"
#include "platform/ui/Input.h"
#include "platform/ui/Menus.h"
#include "platform/ui/TemplateItem.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("Property sheet");

// The sheet's layout in dialog units: the tab row, the pages under it, the buttons below.
constexpr SHORT kMargin = 4;
// The tab text itself is made two units shorter than this row, which leaves a gap above the page.
// With the margin of 4, pages start at unit 14.
constexpr SHORT kTabRowHeight = 10;
constexpr SHORT kPagesTop = kMargin + kTabRowHeight;
constexpr SHORT kButtonWidth = 56;
constexpr SHORT kButtonHeight = 14;

CString LoadedString(UINT id)
{
    // The buffer starts zeroed, so an id with no string gives an empty CString. A string longer
    // than 511 bytes is cut to fit with its terminator.
    char text[512] = {};
    LoadStringA(AfxGetResourceHandle(), id, text, sizeof text);
    return CString(text);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The page.

CPropertyPage::CPropertyPage(UINT templateId, UINT captionId) : CDialog(templateId)
{
    // Without a caption id the caption stays empty, which is the sign DoModal looks for before
    // taking the template's title.
    if (captionId) m_strCaption = LoadedString(captionId);
}

CPropertyPage::CPropertyPage(LPCSTR templateName, UINT captionId) : CDialog(templateName)
{
    if (captionId) m_strCaption = LoadedString(captionId);
}

BOOL CPropertyPage::OnSetActive()
{
    // The flag is true again at the start of each DoModal run, so the reload is skipped once per
    // run, not once in the page's life.
    if (m_bFirstSetActive) m_bFirstSetActive = false;
    else UpdateData(FALSE);
    return TRUE;
}

BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }

BOOL CPropertyPage::OnApply()
{
    // Nothing is validated here. By default the members were already filled by OnKillActive,
    // either when the user left the page or at the start of OnSheetOK.
    OnOK();
    m_bModified = false;
    return TRUE;
}

void CPropertyPage::OnReset() { OnCancel(); }

void CPropertyPage::OnOK() {}

void CPropertyPage::OnCancel() {}

BOOL CPropertyPage::PreTranslateMessage(MSG* message) { return CWnd::PreTranslateMessage(message); }

// ---------------------------------------------------------------------------------------
// The sheet.

CPropertySheet::CPropertySheet(LPCSTR caption, CWnd* parent, UINT selectPage)
    : m_strCaption(caption ? caption : ""), m_pParentWnd(parent)
{
    m_psh.dwSize = sizeof m_psh;
    m_psh.nStartPage = selectPage;
}

// The temporary CString lives until the other constructor returns, and that one copies the text
// into a std::string, so no pointer to it is kept.
CPropertySheet::CPropertySheet(UINT captionId, CWnd* parent, UINT selectPage)
    : CPropertySheet(static_cast<LPCSTR>(LoadedString(captionId)), parent, selectPage)
{
}

CPropertySheet::~CPropertySheet()
{
    if (m_hWnd) Detach();
}

void CPropertySheet::AddPage(CPropertyPage* page)
{
    if (page) m_pages.push_back(page);
}

CPropertyPage* CPropertySheet::GetPage(int index) const
{
    return index >= 0 && index < GetPageCount() ? m_pages[static_cast<size_t>(index)] : nullptr;
}

CPropertyPage* CPropertySheet::GetActivePage() const { return m_hWnd ? GetPage(m_nActive) : nullptr; }

BOOL CPropertySheet::SetActivePage(int index)
{
    if (index < 0 || index >= GetPageCount()) return FALSE;
    // Before the sheet runs this only records the start page, and the index is checked against the
    // pages added so far, so add the pages first.
    if (!m_hWnd) {
        m_psh.nStartPage = static_cast<UINT>(index);
        return TRUE;
    }
    return Activate(index);
}

BOOL CPropertySheet::SetActivePage(CPropertyPage* page)
{
    // A null pointer or a page that was not added is not found and gives FALSE.
    const auto at = std::find(m_pages.begin(), m_pages.end(), page);
    return at == m_pages.end() ? FALSE : SetActivePage(static_cast<int>(at - m_pages.begin()));
}

void CPropertySheet::SetTitle(LPCSTR caption)
{
    m_strCaption = caption ? caption : "";
    if (m_hWnd) ::SetWindowTextA(m_hWnd, m_strCaption.c_str());
}

void CPropertySheet::EndDialog(int result)
{
    if (m_hWnd) ::EndDialog(m_hWnd, result);
}

std::string CPropertySheet::TabRowText() const
{
    std::string row;
    for (int index = 0; index < GetPageCount(); ++index) {
        const std::string caption(static_cast<LPCSTR>(m_pages[static_cast<size_t>(index)]->m_strCaption));
        // Spaces stand where the inactive tabs would have brackets, so the row keeps its length
        // whichever page is active. Captions A, B and C with B active give " A  [B]  C ".
        if (!row.empty()) row += ' ';
        row += index == m_nActive ? "[" + caption + "]" : " " + caption + " ";
    }
    return row;
}

void CPropertySheet::ShowTabs() { ::SetDlgItemTextA(m_hWnd, AFX_IDC_TAB_CONTROL, TabRowText().c_str()); }

INT_PTR CPropertySheet::DoModal()
{
    // A set m_hWnd means the sheet is already running, so a nested call is refused.
    if (m_hWnd || m_pages.empty()) return -1;
    const HINSTANCE module = AfxGetResourceHandle();
    SHORT width = 0, height = 0;
    for (CPropertyPage* page : m_pages) {
        const std::span<const BYTE> bytes = kelm::res::FindResourceBytes(module, page->m_lpszTemplateName, RT_DIALOG);
        const std::optional<kelm::res::DialogTemplate> form =
            bytes.empty() ? std::nullopt : kelm::res::ReadDialog(bytes);
        if (!form) {
            kTrace("a page's template is missing or broken");
            // Pages earlier in the list may have loaded their menus already. The exchange sets
            // each handle to null, so no later cleanup destroys it a second time.
            for (CPropertyPage* made : m_pages)
                if (made->m_hMenu) ::DestroyMenu(std::exchange(made->m_hMenu, nullptr));
            return -1;
        }
        width = std::max(width, form->cx);
        height = std::max(height, form->cy);
        // The title is stored in the page itself, so it is still there after the run and a later
        // run does not replace it.
        if (page->m_strCaption.IsEmpty()) page->m_strCaption = CString(form->title.c_str());
        if (!form->menu.Empty())
            page->m_hMenu = LoadMenuA(module, form->menu.isId ? MAKEINTRESOURCEA(form->menu.id) : form->menu.text.c_str());
        page->m_bFirstSetActive = true;
    }

    kelm::res::DialogTemplate sheet;
    sheet.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    // For a largest page of 200 by 100 units, the width is 208, the buttons start at 14 + 100 + 4
    // = 118 and the height is 118 + 14 + 4 = 136. Cancel then starts at 208 - 4 - 56 = 148 and OK
    // at 88.
    sheet.cx = static_cast<SHORT>(width + 2 * kMargin);
    const SHORT buttonsTop = static_cast<SHORT>(kPagesTop + height + kMargin);
    sheet.cy = static_cast<SHORT>(buttonsTop + kButtonHeight + kMargin);
    sheet.title = m_strCaption;
    const SHORT cancelLeft = static_cast<SHORT>(sheet.cx - kMargin - kButtonWidth);
    // SS_NOPREFIX keeps an ampersand in a caption visible instead of turning it into an underline.
    sheet.items = {
        kelm::ui::TemplateItem("Static", "", AFX_IDC_TAB_CONTROL, SS_LEFT | SS_NOPREFIX, kMargin, kMargin, width, kTabRowHeight - 2),
        kelm::ui::TemplateItem("Button", "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP,
                  static_cast<SHORT>(cancelLeft - kMargin - kButtonWidth), buttonsTop, kButtonWidth, kButtonHeight),
        kelm::ui::TemplateItem("Button", kelm::platform::Utf8ToCp932("キャンセル"), IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, cancelLeft,
                  buttonsTop, kButtonWidth, kButtonHeight),
    };
    const std::vector<BYTE> bytes = kelm::res::WriteDialog(sheet);
    const HWND parent = m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : m_psh.hwndParent;
    // With no active page, Activate neither takes the start page for one already shown nor asks a
    // leaving page.
    m_nActive = -1;
    const HWND window =
        CreateDialogIndirectParamA(module, bytes.data(), bytes.size(), parent, &SheetProc, reinterpret_cast<LPARAM>(this));
    INT_PTR result = -1;
    // SheetProc handles WM_INITDIALOG before the create call returns, so a negative index here
    // means the first page could not be made. The loop is then skipped and the result stays -1.
    if (window && m_nActive >= 0) {
        // The page keys are tried before the normal translation, which could otherwise use
        // Ctrl+Tab as a plain Tab.
        result = kelm::ui::RunModalDialog(window, parent, [this, window](MSG* message) {
            if (PageKey(*message)) return TRUE;
            return CWnd::WalkPreTranslateTree(window, message);
        });
    }
    // Windows destroys a menu that is still attached to a window along with that window. Taking it
    // off first leaves the page's menu to be destroyed exactly once, in the loop below.
    if (window && ::IsWindow(window)) ::SetMenu(window, nullptr);
    for (CPropertyPage* page : m_pages) {
        if (page->m_hWnd) page->DestroyWindow();
        if (page->m_hMenu) ::DestroyMenu(std::exchange(page->m_hMenu, nullptr));
    }
    // Detaching comes before the window is destroyed, so SheetProc ignores the messages sent
    // during destruction.
    if (m_hWnd) Detach();
    if (window && ::IsWindow(window)) ::DestroyWindow(window);
    m_nActive = -1;
    return result;
}

INT_PTR CALLBACK CPropertySheet::SheetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto* sheet = reinterpret_cast<CPropertySheet*>(lParam);
        ::SetWindowLongPtrA(window, GWLP_USERDATA, lParam);
        // Attach must come before Activate, which uses m_hWnd as the parent of the page it makes.
        sheet->Attach(window);
        // A start index past the end becomes the last page: 7 with three pages gives 2. The
        // subtraction cannot wrap, as DoModal refuses a sheet with no pages.
        const int start = static_cast<int>(std::min<UINT>(sheet->m_psh.nStartPage, static_cast<UINT>(sheet->GetPageCount() - 1)));
        if (!sheet->Activate(start)) kTrace("the first page could not be made");
        return FALSE;  // the page put the focus
    }
    auto* sheet = reinterpret_cast<CPropertySheet*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    // Messages that arrive before WM_INITDIALOG find no stored pointer and are left to the default
    // handling.
    if (!sheet || sheet->m_hWnd != window) return FALSE;
    CPropertyPage* page = sheet->GetActivePage();
    switch (message) {
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            sheet->OnSheetOK();
        } else if (LOWORD(wParam) == IDCANCEL) {
            sheet->OnSheetCancel();
        } else if (page) {
            ::SendMessageA(page->m_hWnd, WM_COMMAND, wParam, lParam);
        }
        return TRUE;
    case WM_INITMENUPOPUP:
        if (page) ::SendMessageA(page->m_hWnd, message, wParam, lParam);
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL CPropertySheet::Activate(int index)
{
    if (index < 0 || index >= GetPageCount()) return FALSE;
    // Choosing the page already shown succeeds without OnKillActive, so it validates nothing.
    if (index == m_nActive) return TRUE;
    CPropertyPage* leaving = GetActivePage();
    if (leaving && !leaving->OnKillActive()) return FALSE;
    CPropertyPage* page = m_pages[static_cast<size_t>(index)];
    if (!page->m_hWnd) {
        const HWND made = kelm::ui::CreatePageDialog(AfxGetResourceHandle(), page->m_lpszTemplateName, m_hWnd,
                                                     &AfxDlgProc, reinterpret_cast<LPARAM>(page));
        // The old page is hidden only after the new one exists, so on failure it stays visible and
        // m_nActive is unchanged.
        if (!made) return FALSE;
        // Under the tab row, and in the Tab order before the sheet's buttons.
        RECT place{kMargin, kPagesTop, 0, 0};
        ::MapDialogRect(m_hWnd, &place);
        ::SetWindowPos(made, ::GetDlgItem(m_hWnd, AFX_IDC_TAB_CONTROL), place.left, place.top, 0, 0,
                       SWP_NOSIZE | SWP_NOACTIVATE);
    }
    if (leaving) ::ShowWindow(leaving->m_hWnd, SW_HIDE);
    // The index changes before ShowTabs and OnSetActive, so both the tab row and the page's own
    // code see the new page as active.
    m_nActive = index;
    ::ShowWindow(page->m_hWnd, SW_SHOW);
    ::SetMenu(m_hWnd, page->m_hMenu);
    ShowTabs();
    page->OnSetActive();
    if (const HWND first = ::GetNextDlgTabItem(page->m_hWnd, nullptr, FALSE)) ::SetFocus(first);
    return TRUE;
}

BOOL CPropertySheet::PageKey(const MSG& message)
{
    if (message.message != WM_KEYDOWN || GetKeyState(VK_CONTROL) >= 0) return FALSE;
    // IsChild is false for the window itself, so the sheet is compared separately. Keys for other
    // windows pass through.
    if (message.hwnd != m_hWnd && !::IsChild(m_hWnd, message.hwnd)) return FALSE;
    int step = 0;
    if (message.wParam == VK_TAB) step = GetKeyState(VK_SHIFT) < 0 ? -1 : 1;
    else if (message.wParam == VK_NEXT) step = 1;
    else if (message.wParam == VK_PRIOR) step = -1;
    else return FALSE;
    const int count = GetPageCount();
    // Adding the count keeps the left side from going negative: with three pages, back from 0 is
    // (0 - 1 + 3) % 3 = 2. The key counts as taken even if the page refuses to be left.
    Activate((m_nActive + step + count) % count);
    return TRUE;
}

void CPropertySheet::OnSheetOK()
{
    CPropertyPage* active = GetActivePage();
    if (active && !active->OnKillActive()) return;
    for (int index = 0; index < GetPageCount(); ++index) {
        CPropertyPage* page = m_pages[static_cast<size_t>(index)];
        // A page never shown has no window, so it gets no OnApply and its members stay as the
        // caller set them.
        if (!page->m_hWnd) continue;
        if (!page->OnApply()) {
            // Pages before this one have already been applied. Activate goes through the active
            // page's OnKillActive again, unless the refusing page is the active one.
            Activate(index);
            return;
        }
    }
    EndDialog(IDOK);
}

void CPropertySheet::OnSheetCancel()
{
    // OnKillActive is not called on this path, so invalid input cannot stop a cancel.
    for (CPropertyPage* page : m_pages)
        if (page->m_hWnd) page->OnReset();
    EndDialog(IDCANCEL);
}

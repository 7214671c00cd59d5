/*
 * Makes a dialog window from a template, binds it to its CDialog object and moves values between
 * members and controls. MakeWindow passes the object as the creation parameter, and AfxDlgProc
 * attaches it on WM_INITDIALOG before calling OnInitDialog, whose UpdateData(FALSE) fills the
 * controls. OnOK runs the same DoDataExchange the other way and closes the dialog only if no step
 * failed. The DDX functions share one CDataExchange, whose m_failed turns the remaining steps into
 * no-ops.
 */
#include "platform/ui/CDialog.h"

#include <cstdio>

INT_PTR CALLBACK AfxDlgProc(HWND window, UINT message, WPARAM, LPARAM lParam)
{
    // FALSE leaves the message to the dialog manager's default handling; lParam holds the object
    // only in WM_INITDIALOG.
    if (message != WM_INITDIALOG) return FALSE;
    auto* dialog = reinterpret_cast<CDialog*>(lParam);
    if (!dialog || !dialog->SubclassWindow(window)) return TRUE;
    // The result goes to the dialog manager: TRUE lets it set the initial focus, FALSE says
    // OnInitDialog has already placed it.
    return dialog->OnInitDialog();
}

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, OnOK)
    ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT templateId, CWnd* parent) : m_lpszTemplateName(MAKEINTRESOURCEA(templateId)), m_pParentWnd(parent)
{
}

// Only the pointer is kept, so a name string must stay valid until DoModal has used it.
CDialog::CDialog(LPCSTR templateName, CWnd* parent) : m_lpszTemplateName(templateName), m_pParentWnd(parent) {}

HWND CDialog::MakeWindow(LPCSTR templateName, CWnd* parent)
{
    // The null comes out of DoModal as -1 and out of Create as FALSE, and the existing window is
    // left alone.
    if (m_hWnd) return nullptr;  // one window per object
    return CreateDialogParamA(AfxGetResourceHandle(), templateName, parent ? parent->GetSafeHwnd() : nullptr,
                              &AfxDlgProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CDialog::DoModal()
{
    const HWND parent = m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : nullptr;
    const HWND dialog = MakeWindow(m_lpszTemplateName, m_pParentWnd);
    if (!dialog) return -1;
    return kelm::ui::RunModalDialog(dialog, parent, [dialog](MSG* message) {
        return CWnd::WalkPreTranslateTree(dialog, message);
    });
}

BOOL CDialog::Create(UINT templateId, CWnd* parent)
{
    return Create(MAKEINTRESOURCEA(templateId), parent);
}

BOOL CDialog::Create(LPCSTR templateName, CWnd* parent)
{
    m_lpszTemplateName = templateName;
    m_pParentWnd = parent;
    return MakeWindow(templateName, parent) ? TRUE : FALSE;
}

void CDialog::EndDialog(int result)
{
    ::EndDialog(m_hWnd, result);
}

BOOL CDialog::OnInitDialog()
{
    // An override that skips this base call leaves the controls unfilled and any DDX_Control
    // members unattached until a later UpdateData.
    UpdateData(FALSE);
    return TRUE;
}

BOOL CDialog::PreTranslateMessage(MSG* message)
{
    // IsDialogMessageA turns Esc into an IDCANCEL command, which the message map brings to
    // OnCancel.
    if (message->message >= WM_KEYFIRST && message->message <= WM_KEYLAST) return ::IsDialogMessageA(m_hWnd, message);
    return FALSE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

void CDialog::OnOK()
{
    // A refused value keeps the dialog open, with the focus where Fail put it.
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

BOOL CDialog::UpdateData(BOOL saveAndValidate)
{
    CDataExchange exchange(this, saveAndValidate);
    DoDataExchange(&exchange);
    return exchange.m_failed ? FALSE : TRUE;
}

BOOL CDialog::SubclassDlgItem(UINT id, CWnd* control)
{
    const HWND item = ::GetDlgItem(m_hWnd, static_cast<int>(id));
    return item && control ? control->SubclassWindow(item) : FALSE;
}

void CDialog::CenterWindow(CWnd* alternateOwner)
{
    // GetParent gives the parent of a child window but the owner of an owned popup; with neither,
    // the screen rectangle below stays in use.
    HWND around = alternateOwner ? alternateOwner->GetSafeHwnd() : ::GetParent(m_hWnd);
    RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (around) ::GetWindowRect(around, &area);
    RECT self{};
    ::GetWindowRect(m_hWnd, &self);
    const LONG width = self.right - self.left, height = self.bottom - self.top;
    // For an area from 100 to 900 and a dialog 300 wide, left is 100 + (800 - 300) / 2 = 350. A
    // dialog wider than the area gets a negative offset and overhangs on both sides.
    POINT at{area.left + (area.right - area.left - width) / 2, area.top + (area.bottom - area.top - height) / 2};
    // GetWindowRect works in screen coordinates, but SetWindowPos places a child relative to its
    // parent's client area.
    if (GetStyle() & WS_CHILD) ::ScreenToClient(::GetParent(m_hWnd), &at);
    ::SetWindowPos(m_hWnd, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CDataExchange::Fail(int id)
{
    // The flag is set before the control is looked up, so the exchange fails even when no control
    // has that id.
    m_failed = true;
    if (const HWND control = ::GetDlgItem(m_pDlgWnd->GetSafeHwnd(), id)) ::SetFocus(control);
}

namespace {

/// Runs the exchange step unless an earlier one failed.
bool Going(CDataExchange* exchange)
{
    return exchange && exchange->m_pDlgWnd && !exchange->m_failed;
}

}  // namespace

void DDX_Text(CDataExchange* exchange, int id, CString& value)
{
    if (!Going(exchange)) return;
    const HWND dialog = exchange->m_pDlgWnd->GetSafeHwnd();
    if (exchange->m_bSaveAndValidate) {
        const HWND control = ::GetDlgItem(dialog, id);
        if (!control) return exchange->Fail(id);
        // The length leaves out the terminating null, while GetWindowTextA's count includes it,
        // hence length + 1.
        const int length = ::GetWindowTextLengthA(control);
        ::GetWindowTextA(control, value.GetBuffer(length), length + 1);
        value.ReleaseBuffer();
    } else {
        ::SetDlgItemTextA(dialog, id, value);
    }
}

void DDX_Text(CDataExchange* exchange, int id, int& value)
{
    if (!Going(exchange)) return;
    const HWND dialog = exchange->m_pDlgWnd->GetSafeHwnd();
    if (exchange->m_bSaveAndValidate) {
        BOOL translated = FALSE;
        // The number goes to a local first because GetDlgItemInt returns 0 on failure, which would
        // otherwise overwrite the member. Empty text and numbers out of range also count as
        // failures.
        const int read = static_cast<int>(::GetDlgItemInt(dialog, id, &translated, TRUE));
        if (!translated) return exchange->Fail(id);
        value = read;
    } else {
        ::SetDlgItemInt(dialog, id, static_cast<UINT>(value), TRUE);
    }
}

void DDX_Text(CDataExchange* exchange, int id, UINT& value)
{
    if (!Going(exchange)) return;
    const HWND dialog = exchange->m_pDlgWnd->GetSafeHwnd();
    if (exchange->m_bSaveAndValidate) {
        BOOL translated = FALSE;
        // The last argument FALSE reads the text as unsigned, so "-5" is refused here though the
        // int overload accepts it.
        const UINT read = ::GetDlgItemInt(dialog, id, &translated, FALSE);
        if (!translated) return exchange->Fail(id);
        value = read;
    } else {
        ::SetDlgItemInt(dialog, id, value, FALSE);
    }
}

namespace {

void ExchangeByMessage(CDataExchange* exchange, int id, int& value, UINT get, UINT set)
{
    if (!Going(exchange)) return;
    const HWND control = ::GetDlgItem(exchange->m_pDlgWnd->GetSafeHwnd(), id);
    // A missing control fails the exchange in both directions, whereas the DDX_Text functions
    // notice one only when saving.
    if (!control) return exchange->Fail(id);
    if (exchange->m_bSaveAndValidate)
        value = static_cast<int>(::SendMessageA(control, get, 0, 0));
    else
        ::SendMessageA(control, set, static_cast<WPARAM>(value), 0);
}

}  // namespace

void DDX_Check(CDataExchange* exchange, int id, int& value)
{
    ExchangeByMessage(exchange, id, value, BM_GETCHECK, BM_SETCHECK);
}

// With nothing selected the index reads as -1, and writing -1 back clears the selection.
void DDX_CBIndex(CDataExchange* exchange, int id, int& value)
{
    ExchangeByMessage(exchange, id, value, CB_GETCURSEL, CB_SETCURSEL);
}

void DDX_LBIndex(CDataExchange* exchange, int id, int& value)
{
    ExchangeByMessage(exchange, id, value, LB_GETCURSEL, LB_SETCURSEL);
}

void DDX_Control(CDataExchange* exchange, int id, CWnd& control)
{
    // UpdateData runs this step on each exchange, so a control that already has its window is
    // passed over rather than subclassed again.
    if (!Going(exchange) || control.GetSafeHwnd()) return;
    if (!exchange->m_pDlgWnd->SubclassDlgItem(static_cast<UINT>(id), &control)) exchange->Fail(id);
}

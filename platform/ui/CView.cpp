/*
 * Gives a frame its views: plain child windows and forms built from dialog templates, each able to
 * show a document. Create enters the view into the context's document before the window is made
 * and takes it out again when that fails. Commands try the view first and then its document. When
 * the window is gone, m_bInCreate and m_pDeleteAfter decide whether the creator, the frame or the
 * view itself deletes the object. The form view also remembers its focused control and returns the
 * focus to it.
 */
#include "platform/ui/CView.h"

#include <algorithm>

#include "platform/Trace.h"
#include "platform/res/Resource.h"
#include "platform/ui/CFrameWnd.h"
#include "platform/ui/Dialog.h"

IMPLEMENT_DYNAMIC(CView, CWnd)
IMPLEMENT_DYNAMIC(CFormView, CView)

BEGIN_MESSAGE_MAP(CView, CWnd)
    ON_WM_DESTROY()
END_MESSAGE_MAP()

BEGIN_MESSAGE_MAP(CFormView, CView)
    ON_WM_SETFOCUS()
END_MESSAGE_MAP()

namespace {

/// Create's guard: the object is not deleted if its window goes before Create returns.
class CreatingScope {
public:
    explicit CreatingScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~CreatingScope() { m_flag = false; }

private:
    bool& m_flag;
};

}  // namespace

LPCSTR kelm::ui::FrameworkWindowClass()
{
    static const bool registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = &DefWindowProcA;
        windowClass.lpszClassName = "AfxFrameOrView";
        return RegisterClassA(&windowClass) != 0;
    }();
    (void)registered;
    return "AfxFrameOrView";
}

namespace {

/// The form view's dialog procedure: the view takes the dialog's messages from
/// WM_INITDIALOG on; the focus is set when the view is activated, not here.
INT_PTR CALLBACK FormViewDlgProc(HWND window, UINT message, WPARAM, LPARAM lParam)
{
    if (message != WM_INITDIALOG) return FALSE;
    // Create passes the view as lParam; attaching it here sets its m_hWnd, which Create then
    // checks.
    if (auto* view = reinterpret_cast<CFormView*>(lParam)) view->SubclassWindow(window);
    return FALSE;
}

}  // namespace

CView::~CView()
{
    // Keeps the document from holding a pointer to a deleted view.
    if (m_pDocument) m_pDocument->RemoveView(this);
}

CFrameWnd* CView::GetParentFrame() const
{
    for (HWND window = ::GetParent(m_hWnd); window; window = ::GetParent(window))
        if (auto* frame = dynamic_cast<CFrameWnd*>(CWnd::FromHandlePermanent(window))) return frame;
    return nullptr;
}

BOOL CView::Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                   CCreateContext* context)
{
    CreatingScope creating(m_bInCreate);
    // Added first, so that the view is already in the document's list while its creation messages
    // arrive.
    if (context && context->m_pCurrentDoc) context->m_pCurrentDoc->AddView(this);
    const BOOL made = CWnd::CreateEx(0, className ? className : kelm::ui::FrameworkWindowClass(), windowName, style | WS_CHILD,
                                     rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                                     parent ? parent->GetSafeHwnd() : nullptr,
                                     reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), context);
    if (!made && m_pDocument) m_pDocument->RemoveView(this);
    return made;
}

void CView::OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }

void CView::OnUpdate(CView*, LPARAM, CObject*) { Invalidate(TRUE); }

void CView::OnActivateView(BOOL activate, CView* activateView, CView*)
{
    if (!activate || activateView != this) return;
    const HWND active = GetActiveWindow();
    // The focus is taken only inside the active window, so a view activated in a background frame
    // does not pull it over.
    if (active && (active == m_hWnd || ::IsChild(active, m_hWnd))) SetFocus();
}

BOOL CView::OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* handlerInfo)
{
    if (CWnd::OnCmdMsg(id, code, extra, handlerInfo)) return TRUE;
    return m_pDocument ? m_pDocument->OnCmdMsg(id, code, extra, handlerInfo) : FALSE;
}

void CView::OnDestroy()
{
    // Otherwise the frame would go on routing commands to a view that is going away; no
    // OnActivateView is sent to it.
    if (CFrameWnd* frame = GetParentFrame(); frame && frame->GetActiveView() == this)
        frame->SetActiveView(nullptr, FALSE);
    Default();
}

void CView::PostNcDestroy()
{
    // Tested first: CreateView still holds a failed object and deletes it, so queueing or deleting
    // it here would free it twice.
    if (m_bInCreate) return;  // the creator deletes an object whose Create failed
    if (m_pDeleteAfter) {
        m_pDeleteAfter->m_viewsToDelete.push_back(this);  // design note 1
        return;
    }
    delete this;  // a view owns itself once its frame made it
}

CFormView::CFormView(UINT templateId) : m_lpszTemplateName(MAKEINTRESOURCEA(templateId)) {}
// Just the pointer is kept, so the string must stay valid until Create has used it.
CFormView::CFormView(LPCSTR templateName) : m_lpszTemplateName(templateName) {}

BOOL CFormView::Create(LPCSTR, LPCSTR, DWORD, const RECT& rect, CWnd* parent, UINT id, CCreateContext* context)
{
    if (m_hWnd || !parent) return FALSE;
    CreatingScope creating(m_bInCreate);
    if (context && context->m_pCurrentDoc) context->m_pCurrentDoc->AddView(this);
    const HWND window = CreateDialogParamA(AfxGetResourceHandle(), m_lpszTemplateName, parent->GetSafeHwnd(),
                                           &FormViewDlgProc, reinterpret_cast<LPARAM>(this));
    const bool child = window && (GetWindowLongPtrA(window, GWL_STYLE) & WS_CHILD);
    // The template must yield a WS_CHILD window to serve as a pane, and m_hWnd must show that
    // FormViewDlgProc attached it. Destroying the window here leaves the object alive, since the
    // creating guard is still in scope.
    if (!window || !child || m_hWnd != window) {
        kelm::platform::TraceFormat("Form view: template %s cannot make a child window",
                                    IS_INTRESOURCE(m_lpszTemplateName) ? "by number" : m_lpszTemplateName);
        if (window) ::DestroyWindow(window);
        if (m_pDocument) m_pDocument->RemoveView(this);
        return FALSE;
    }
    RECT made{};
    ::GetWindowRect(window, &made);
    // Measured before the move below, as ResizeParentToFit needs the template's size and not the
    // pane's.
    m_totalSize = SIZE{made.right - made.left, made.bottom - made.top};
    // RecalcLayout looks for the pane by this id, which the dialog template does not supply.
    SetWindowLongPtrA(window, GWLP_ID, static_cast<LONG_PTR>(id));
    if (rect.right > rect.left && rect.bottom > rect.top)
        ::MoveWindow(window, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
    ::ShowWindow(window, SW_SHOW);
    return TRUE;
}

void CFormView::OnInitialUpdate() { CView::OnInitialUpdate(); }

void CFormView::SaveFocusControl()
{
    const HWND focus = ::GetFocus();
    // When the focus is outside the form, the control saved before stays.
    if (focus && ::IsChild(m_hWnd, focus)) m_hWndFocus = focus;
}

void CFormView::OnActivateView(BOOL activate, CView* activateView, CView* deactiveView)
{
    if (!activate && deactiveView == this) SaveFocusControl();
    CView::OnActivateView(activate, activateView, deactiveView);
}

void CFormView::OnSetFocus(CWnd*)
{
    // The saved control may have been destroyed since; the first tab stop then takes its place.
    HWND target = (m_hWndFocus && ::IsWindow(m_hWndFocus) && ::IsChild(m_hWnd, m_hWndFocus)) ? m_hWndFocus : nullptr;
    if (!target) target = GetNextDlgTabItem(m_hWnd, nullptr, FALSE);
    if (target && ::IsWindowVisible(target) && ::IsWindowEnabled(target)) ::SetFocus(target);
}

BOOL CFormView::PreTranslateMessage(MSG* message)
{
    if (message->message < WM_KEYFIRST || message->message > WM_KEYLAST) return FALSE;
    if (message->hwnd != m_hWnd && !::IsChild(m_hWnd, message->hwnd)) return FALSE;
    // The frame's accelerators come first: the dialog manager would take every key.
    for (CFrameWnd* frame = GetParentFrame(); frame;) {
        if (frame->PreTranslateMessage(message)) return TRUE;
        // A frame may itself sit in another frame, so the accelerators of outer frames are tried
        // as well.
        const HWND above = ::GetParent(frame->GetSafeHwnd());
        frame = above ? dynamic_cast<CFrameWnd*>(CWnd::FromHandlePermanent(above)) : nullptr;
    }
    return IsDialogMessageA(m_hWnd, message);
}

void CFormView::ResizeParentToFit(BOOL shrinkOnly)
{
    CFrameWnd* frame = GetParentFrame();
    if (!frame) return;
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    // The frame changes by the difference between wanted and present client size: a 400-wide form
    // in a 640-wide client area takes a 656-wide frame to 416. With shrinkOnly, a client area 300
    // wide keeps its width, since min(400, 300) is 300.
    int width = m_totalSize.cx;
    int height = m_totalSize.cy;
    if (shrinkOnly) {
        width = std::min<int>(width, client.right);
        height = std::min<int>(height, client.bottom);
    }
    RECT outer{};
    ::GetWindowRect(frame->GetSafeHwnd(), &outer);
    ::SetWindowPos(frame->GetSafeHwnd(), nullptr, 0, 0, outer.right - outer.left + width - client.right,
                   outer.bottom - outer.top + height - client.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

/*
 * Runs a single-document main window: the frame loads its resources, makes the view, places the
 * bars around it and sends commands to whoever handles them. LoadFrame leads to OnCreate, which
 * attaches the menu and makes the view; InitialUpdateFrame then picks the active view, which heads
 * the command route. The same route serves running a command and asking for its state, so menus,
 * toolbar buttons and OnCommand agree on what is enabled. Frames and their views are heap objects
 * deleted through PostNcDestroy, while bars are left to whoever made them.
 */
#include "platform/ui/CFrameWnd.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/res/Resource.h"
#include "platform/ui/CWinApp.h"

IMPLEMENT_DYNAMIC(CControlBar, CWnd)
IMPLEMENT_DYNAMIC(CToolBar, CControlBar)
IMPLEMENT_DYNAMIC(CStatusBar, CControlBar)
IMPLEMENT_DYNCREATE(CFrameWnd, CWnd)

BEGIN_MESSAGE_MAP(CFrameWnd, CWnd)
    ON_WM_CREATE()
    ON_WM_DESTROY()
    ON_WM_CLOSE()
    ON_WM_SIZE()
    ON_WM_SETFOCUS()
    ON_WM_ACTIVATE()
    ON_WM_MENUSELECT()
    ON_WM_INITMENUPOPUP()
    ON_NOTIFY_EX_RANGE(TTN_NEEDTEXTA, 0, 0xFFFFFFFFu, OnToolTipText)
    ON_NOTIFY_EX_RANGE(TTN_NEEDTEXTW, 0, 0xFFFFFFFFu, OnToolTipText)
END_MESSAGE_MAP()

namespace {

constexpr UINT kFirstSystemCommand = 0xF000u;
constexpr UINT kLastSystemCommand = 0xF1EFu;

/// A string of the resource module, or empty.
CString LoadResourceString(UINT id)
{
    // Id 0 stands for no string; OnMenuSelect relies on this to blank the message pane.
    if (id == 0) return CString();
    char buffer[1024] = {};
    LoadStringA(AfxGetResourceHandle(), id, buffer, sizeof buffer);
    return CString(buffer);
}

/// The `index`th "\n"-separated part of `text`.
std::string_view Line(std::string_view text, int index)
{
    // Each round drops one line from the front: in "Open a file\nOpen", index 0 gives "Open a
    // file", index 1 gives "Open", and index 2 finds no further break and gives an empty view.
    for (; index > 0; --index) {
        const size_t end = text.find('\n');
        if (end == std::string_view::npos) return {};
        text.remove_prefix(end + 1);
    }
    return text.substr(0, text.find('\n'));
}

/// Records whether an update handler grayed the command, without any menu or button.
class CTestCmdUI : public CCmdUI {
public:
    // Starts TRUE, so a command whose handlers say nothing about its state counts as enabled.
    BOOL m_bEnabled = TRUE;
    void Enable(BOOL on) override
    {
        m_bEnableChanged = TRUE;
        m_bEnabled = on;
    }
    void SetCheck(int) override {}
    void SetRadio(BOOL) override {}
    void SetText(LPCSTR) override {}
};

}  // namespace

/// A toolbar button being updated.
class CToolCmdUI : public CCmdUI {
public:
    void Enable(BOOL on) override
    {
        m_bEnableChanged = TRUE;
        Button().enabled = on != FALSE;
    }
    void SetCheck(int check) override { Button().checked = check != 0; }
    void SetRadio(BOOL on) override { SetCheck(on ? 1 : 0); }
    void SetText(LPCSTR) override {}

private:
    // m_pOther must be a CToolBar and m_nIndex one of its buttons, since neither is checked;
    // OnUpdateCmdUI sets both before DoUpdate. CToolBar's friend declaration names a class of the
    // global namespace, so this class cannot move into the unnamed one.
    CToolBar::Button& Button() { return static_cast<CToolBar*>(m_pOther)->m_buttons[m_nIndex]; }
};

// -- Control bars -------------------------------------------------------------------

BOOL CControlBar::CreateBar(CWnd* parent, DWORD style, UINT id)
{
    if (!parent || m_hWnd) return FALSE;
    m_dwStyle = style & CBRS_ALL;
    // The window starts at zero size and gets its place from the frame's RecalcLayout. For
    // WS_VISIBLE | CBRS_ALIGN_TOP the bar style becomes 0x2000 and the window gets WS_VISIBLE |
    // WS_CHILD.
    return CWnd::CreateEx(0, kelm::ui::FrameworkWindowClass(), "", (style & ~CBRS_ALL) | WS_CHILD, 0, 0, 0, 0,
                          parent->GetSafeHwnd(), reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)));
}

BOOL CToolBar::CreateEx(CWnd* parent, DWORD controlStyle, DWORD style, RECT borders, UINT id)
{
    m_borders = borders;
    if (!CreateBar(parent, style, id)) return FALSE;
    // The control style is added after creation because CreateBar would strip it: TBSTYLE_FLAT
    // (0x0800) lies inside CBRS_ALL.
    ModifyStyle(0, controlStyle);
    return TRUE;
}

BOOL CToolBar::LoadToolBar(UINT id)
{
    const HMODULE module = AfxGetResourceHandle();
    const HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), RT_TOOLBAR);
    const auto* bytes = found ? static_cast<const BYTE*>(LockResource(LoadResource(module, found))) : nullptr;
    if (!bytes) {
        kelm::platform::TraceFormat("Toolbar: no toolbar resource %u", id);
        return FALSE;
    }
    const auto toolbar = kelm::res::ReadToolbar(std::span<const BYTE>(bytes, SizeofResource(module, found)));
    if (!toolbar) {
        kelm::platform::TraceFormat("Toolbar: toolbar resource %u is broken", id);
        return FALSE;
    }
    // The old buttons go only once the resource has been read, so a failed load keeps them. New
    // buttons count as enabled and unchecked until the next update.
    m_buttons.clear();
    for (WORD command : toolbar->commands) m_buttons.push_back(Button{command, true, false});
    // A 16x15 image gives a 23x21 button, and CalcFixedHeight then makes the bar 25 high without
    // borders. The height can change here, hence the new layout below.
    m_buttonSize = SIZE{toolbar->width + 7, toolbar->height + 6};
    if (CFrameWnd* frame = dynamic_cast<CFrameWnd*>(GetParent())) frame->RecalcLayout();
    return TRUE;
}

UINT CToolBar::GetItemID(int index) const
{
    return index >= 0 && index < GetCount() ? m_buttons[static_cast<size_t>(index)].id : 0;
}

int CToolBar::CommandToIndex(UINT id) const
{
    for (int index = 0; index < GetCount(); ++index)
        if (id != 0 && m_buttons[static_cast<size_t>(index)].id == id) return index;
    return -1;
}

BOOL CToolBar::IsButtonEnabled(UINT id) const
{
    const int index = CommandToIndex(id);
    return index >= 0 && m_buttons[static_cast<size_t>(index)].enabled;
}

BOOL CToolBar::IsButtonChecked(UINT id) const
{
    const int index = CommandToIndex(id);
    return index >= 0 && m_buttons[static_cast<size_t>(index)].checked;
}

BOOL CToolBar::ClickButton(int index)
{
    const UINT id = GetItemID(index);
    if (id == 0 || !m_buttons[static_cast<size_t>(index)].enabled) return FALSE;
    const HWND owner = ::GetParent(m_hWnd);
    if (!owner) return FALSE;
    ::SendMessageA(owner, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(m_hWnd));
    return TRUE;
}

std::string CToolBar::GetButtonTipText(int index) const
{
    return kelm::ui::AskToolTipTextById(::GetParent(m_hWnd), GetItemID(index));
}

int CToolBar::CalcFixedHeight() const { return m_buttonSize.cy + m_borders.top + m_borders.bottom + 4; }

void CToolBar::OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler)
{
    bool changed = false;
    for (size_t index = 0; index < m_buttons.size(); ++index) {
        if (m_buttons[index].id == 0) continue;
        const Button before = m_buttons[index];
        CToolCmdUI state;
        state.m_nID = before.id;
        state.m_nIndex = static_cast<UINT>(index);
        state.m_pOther = this;
        state.DoUpdate(target, disableIfNoHandler);
        changed = changed || before.enabled != m_buttons[index].enabled || before.checked != m_buttons[index].checked;
    }
    // This runs at idle, so an unconditional Invalidate would redraw the bar every time.
    if (changed) Invalidate(FALSE);
}

BOOL CStatusBar::Create(CWnd* parent, DWORD style, UINT id)
{
    if (!CreateBar(parent, style, id)) return FALSE;
    SetPaneText(0, LoadResourceString(AFX_IDS_IDLEMESSAGE));
    return TRUE;
}

BOOL CStatusBar::SetIndicators(const UINT* ids, int count)
{
    if (!ids || count <= 0) return FALSE;
    // The assign below replaces all panes, so the message is copied out first. With ids
    // {ID_SEPARATOR, X} it returns to pane 0 and pane 1 gets string X.
    const CString message = m_panes.empty() ? CString() : m_panes[0];
    m_panes.assign(static_cast<size_t>(count), CString());
    for (int index = 0; index < count; ++index)
        if (ids[index] != ID_SEPARATOR) m_panes[static_cast<size_t>(index)] = LoadResourceString(ids[index]);
    if (ids[0] == ID_SEPARATOR) m_panes[0] = message;  // the message pane keeps its text
    SetWindowText(m_panes[0]);
    return TRUE;
}

BOOL CStatusBar::SetPaneText(int index, LPCSTR text)
{
    if (index < 0 || index >= GetCount()) return FALSE;
    m_panes[static_cast<size_t>(index)] = text ? text : "";
    if (index == 0 && m_hWnd) SetWindowText(m_panes[0]);
    Invalidate(FALSE);
    return TRUE;
}

CString CStatusBar::GetPaneText(int index) const
{
    return index >= 0 && index < GetCount() ? m_panes[static_cast<size_t>(index)] : CString();
}

int CStatusBar::CalcFixedHeight() const { return 20; }

// -- Frame --------------------------------------------------------------------------

BOOL CFrameWnd::LoadFrame(UINT id, DWORD style, CWnd* parent, CCreateContext* context)
{
    m_nIDHelp = id;
    const HMODULE module = AfxGetResourceHandle();
    const CString documentString = LoadResourceString(id);
    HMENU menu = LoadMenuA(module, MAKEINTRESOURCEA(id));
    if (documentString.IsEmpty() || !menu) {
        kelm::platform::TraceFormat("Frame: resource %u lacks its %s", id, menu ? "document string" : "menu");
        if (menu) DestroyMenu(menu);
        PostNcDestroy();  // no window will come: the object goes now, as after a window
        return FALSE;
    }
    // Line gives a view with no terminator at the line's end; going through std::string keeps the
    // rest of the document string out of the title.
    m_strTitle = CString(std::string(Line(std::string_view(documentString), 0)).c_str());
    m_hMenuDefault = menu;
    m_hAccelTable = LoadAcceleratorsA(module, MAKEINTRESOURCEA(id));
    // PreCreateWindow fills in the null class and the CW_USEDEFAULT values. FWS_ADDTOTITLE is the
    // framework's own flag and must not reach the window as a style bit. The context travels as
    // the creation parameter to OnCreate.
    return CWnd::CreateEx(0, nullptr, m_strTitle, style & ~FWS_ADDTOTITLE, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, parent ? parent->GetSafeHwnd() : nullptr, nullptr, context);
    // A refused creation destroyed the window; PostNcDestroy deleted the object.
}

BOOL CFrameWnd::PreCreateWindow(CREATESTRUCTA& create)
{
    if (!create.lpszClass) create.lpszClass = kelm::ui::FrameworkWindowClass();
    if (create.x == CW_USEDEFAULT) create.x = 0;
    if (create.y == CW_USEDEFAULT) create.y = 0;
    if (create.cx == CW_USEDEFAULT) create.cx = 640;
    if (create.cy == CW_USEDEFAULT) create.cy = 480;
    return TRUE;
}

BOOL CFrameWnd::PreTranslateMessage(MSG* message)
{
    if (message->message < WM_KEYFIRST || message->message > WM_KEYLAST || !m_hAccelTable) return FALSE;
    // A match sends WM_COMMAND with no sender window, so it passes the enabled check in OnCommand
    // like a menu choice. TRUE means the key is used up.
    return TranslateAcceleratorA(m_hWnd, m_hAccelTable, message) != 0;
}

BOOL CFrameWnd::OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* handlerInfo)
{
    // The view passes the command on to its document, so the frame does not ask the document
    // itself; without an active view the document is left out of the route.
    if (m_pViewActive && m_pViewActive->OnCmdMsg(id, code, extra, handlerInfo)) return TRUE;
    if (CWnd::OnCmdMsg(id, code, extra, handlerInfo)) return TRUE;
    CWinApp* app = AfxGetApp();
    return app && app->OnCmdMsg(id, code, extra, handlerInfo);
}

BOOL CFrameWnd::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const UINT id = LOWORD(wParam);
    const auto sender = reinterpret_cast<HWND>(lParam);
    // Menus and accelerators send no window, and bars count as the same kind of source.
    // Notifications from other child controls skip the state check.
    const bool fromBar = sender && dynamic_cast<CControlBar*>(CWnd::FromHandlePermanent(sender));
    if (id != 0 && (!sender || fromBar)) {
        CTestCmdUI state;
        state.m_nID = id;
        OnCmdMsg(id, CN_UPDATE_COMMAND_UI, &state, nullptr);
        if (!state.m_bEnabled) {
            kelm::platform::TraceFormat("Frame: command %u is disabled and does not run", id);
            return TRUE;
        }
    }
    return CWnd::OnCommand(wParam, lParam);
}

// Destroys the view windows ahead of the frame's own, so their WM_DESTROY handlers still find a
// whole frame.
BOOL CFrameWnd::DestroyWindow()
{
    if (!m_hWnd) return FALSE;
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child;) {
        const HWND next = ::GetWindow(child, GW_HWNDNEXT);
        if (auto* view = dynamic_cast<CView*>(CWnd::FromHandlePermanent(child))) {
            // Makes the view's PostNcDestroy queue the object in m_viewsToDelete instead of
            // deleting it, so it lasts until the frame's PostNcDestroy.
            view->m_pDeleteAfter = this;
            ::DestroyWindow(child);
        }
        child = next;
    }
    return CWnd::DestroyWindow();
}

void CFrameWnd::PostNcDestroy()
{
    // Clearing m_pMainWnd is also the sign by which OnClose learns that this object is gone.
    if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) {
        app->m_pMainWnd = nullptr;
        PostQuitMessage(0);
    }
    // A view's destructor calls RemoveView on its document, so the document must still exist here.
    for (CView* view : m_viewsToDelete) delete view;  // their windows went before ours
    m_viewsToDelete.clear();
    delete this;  // a frame owns itself once its template made it
}

// Stacks the visible bars from the top or bottom edge and gives the pane the rest. In a client
// area 480 high, a 25-pixel toolbar takes 0 to 25, a 20-pixel status bar 460 to 480, and the view
// the 435 between. Bars without CBRS_ALIGN_BOTTOM count as top bars.
void CFrameWnd::RecalcLayout(BOOL)
{
    if (!m_hWnd) return;
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    const int width = client.right;
    int top = 0;
    int bottom = client.bottom;
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        auto* bar = dynamic_cast<CControlBar*>(CWnd::FromHandlePermanent(child));
        // The bar's own style: a frame not shown yet still lays out its bars.
        if (!bar || !(bar->GetStyle() & WS_VISIBLE)) continue;
        const int height = bar->CalcFixedHeight();
        if (bar->GetBarStyle() & CBRS_ALIGN_BOTTOM) {
            bottom -= height;
            ::MoveWindow(child, 0, bottom, width, height, TRUE);
        } else {
            ::MoveWindow(child, 0, top, width, height, TRUE);
            top += height;
        }
    }
    // The pane is found by control id, so a view made with another id is not placed here. Its
    // height stops at 0 when the bars need more room than there is.
    if (const HWND pane = ::GetDlgItem(m_hWnd, static_cast<int>(AFX_IDW_PANE_FIRST)))
        ::MoveWindow(pane, 0, top, width, std::max(0, bottom - top), TRUE);
}

void CFrameWnd::SetActiveView(CView* view, BOOL notify)
{
    CView* previous = m_pViewActive;
    if (view == previous) return;
    // Set before the calls, so both handlers already see the new active view in the frame.
    m_pViewActive = view;
    if (notify && previous) previous->OnActivateView(FALSE, view, previous);
    if (notify && view) view->OnActivateView(TRUE, view, previous);
}

CDocument* CFrameWnd::GetActiveDocument() const { return m_pViewActive ? m_pViewActive->GetDocument() : nullptr; }

CWnd* CFrameWnd::CreateView(CCreateContext* context, UINT id)
{
    if (!context || !context->m_pNewViewClass) return nullptr;
    CObject* made = context->m_pNewViewClass->CreateObject();
    auto* view = dynamic_cast<CView*>(made);
    if (!view) {
        kelm::platform::TraceFormat("Frame: class %s makes no view", context->m_pNewViewClass->m_lpszClassName);
        delete made;
        return nullptr;
    }
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    if (!view->Create(nullptr, nullptr, AFX_WS_DEFAULT_VIEW, client, this, id, context)) {
        delete view;  // Create leaves a failed object to its maker
        return nullptr;
    }
    return view;
}

void CFrameWnd::InitialUpdateFrame(CDocument* document, BOOL makeVisible)
{
    CView* first = nullptr;
    if (document) {
        for (CView* view : document->GetViews())
            if (view->GetParentFrame() == this && !first) first = view;
    }
    // No notice yet: the window may still be hidden, and the activation is sent below once it is
    // shown.
    if (first && !m_pViewActive) SetActiveView(first, FALSE);
    // Comes before the updates, so that OnInitialUpdate finds the pane at its laid-out size.
    RecalcLayout();
    if (document) {
        // A copy, because an OnInitialUpdate that adds or removes a view would change the
        // document's list under the loop.
        const std::vector<CView*> views = document->GetViews();
        for (CView* view : views)
            if (view->GetParentFrame() == this) view->OnInitialUpdate();
    }
    if (makeVisible) {
        ActivateFrame();
        // Comes after ActivateFrame because CView takes the focus only when its window lies in the
        // active one.
        if (m_pViewActive) m_pViewActive->OnActivateView(TRUE, m_pViewActive, m_pViewActive);
    }
}

void CFrameWnd::ActivateFrame(int cmdShow)
{
    ShowWindow(cmdShow == -1 ? SW_SHOW : cmdShow);
    ::SetForegroundWindow(m_hWnd);
}

void CFrameWnd::DockControlBar(CControlBar* bar)
{
    if (!bar) return;
    if (!(bar->GetBarStyle() & CBRS_ALIGN_ANY)) bar->SetBarStyle(bar->GetBarStyle() | CBRS_ALIGN_TOP);
    RecalcLayout();
}

void CFrameWnd::SetMessageText(LPCSTR text)
{
    const HWND found = ::GetDlgItem(m_hWnd, static_cast<int>(AFX_IDW_STATUS_BAR));
    if (auto* bar = dynamic_cast<CStatusBar*>(CWnd::FromHandlePermanent(found))) bar->SetPaneText(0, text);
}

void CFrameWnd::SetMessageText(UINT id)
{
    CString message;
    GetMessageString(id, message);
    SetMessageText(message);
}

void CFrameWnd::GetMessageString(UINT id, CString& message) const
{
    const CString full = LoadResourceString(id);
    message = CString(std::string(Line(std::string_view(full), 0)).c_str());
}

void CFrameWnd::OnIdleUpdateCmdUI()
{
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
        if (auto* bar = dynamic_cast<CControlBar*>(CWnd::FromHandlePermanent(child))) bar->OnUpdateCmdUI(this, TRUE);
}

BOOL CFrameWnd::OnCreateClient(LPCREATESTRUCTA, CCreateContext* context)
{
    if (!context || !context->m_pNewViewClass) return TRUE;
    return CreateView(context) != nullptr;
}

int CFrameWnd::OnCreate(LPCREATESTRUCTA create)
{
    // The menu is attached before the view is made, so the client area CreateView measures already
    // excludes the menu bar. A menu the window already has is kept.
    if (m_hMenuDefault && !::GetMenu(m_hWnd)) ::SetMenu(m_hWnd, m_hMenuDefault);
    if (Default() == -1) return -1;
    auto* context = static_cast<CCreateContext*>(create->lpCreateParams);
    if (!OnCreateClient(create, context)) {
        kelm::platform::TraceFormat("Frame: the view was not made");
        return -1;
    }
    return 0;
}

void CFrameWnd::OnDestroy()
{
    // The menus are the frame's: the bar in use (if another) and the default one.
    const HMENU current = ::GetMenu(m_hWnd);
    ::SetMenu(m_hWnd, nullptr);
    // Windows destroys a menu still attached to a dying window, so the detaching above keeps each
    // handle from being destroyed twice.
    if (current && current != m_hMenuDefault) DestroyMenu(current);
    if (m_hMenuDefault) DestroyMenu(m_hMenuDefault);
    m_hMenuDefault = nullptr;
    Default();
}

void CFrameWnd::OnClose()
{
    CDocument* document = GetActiveDocument();
    if (document && !document->CanCloseFrame(this)) return;
    CWinApp* app = AfxGetApp();
    if (app && app->m_pMainWnd == this) {
        // Closing the main window closes the documents, which destroys this frame (and
        // deletes this object): touch no member afterwards.
        app->CloseAllDocuments(FALSE);
        // PostNcDestroy cleared the pointer, so null means this object is already deleted; app is
        // a local and can still be read. Otherwise the frame is still there and is destroyed
        // below.
        if (app->m_pMainWnd == nullptr) return;
    } else if (document && document->GetViews().size() == 1 && document->GetViews().front()->GetParentFrame() == this) {
        document->OnCloseDocument();  // our view was its last: the document goes with us
        return;
    }
    DestroyWindow();
}

void CFrameWnd::OnSize(UINT, int, int) { RecalcLayout(); }

void CFrameWnd::OnSetFocus(CWnd*)
{
    if (m_pViewActive && ::IsWindow(m_pViewActive->GetSafeHwnd()))
        m_pViewActive->SetFocus();
    else
        Default();
}

void CFrameWnd::OnActivate(UINT state, CWnd*, BOOL)
{
    if (state == WA_INACTIVE) {
        // Saved while the control still has the focus. On the way back, the default WM_ACTIVATE
        // handling focuses the frame, OnSetFocus passes it to the form, and the form restores the
        // control.
        if (auto* form = dynamic_cast<CFormView*>(m_pViewActive)) form->SaveFocusControl();
    }
    Default();
}

void CFrameWnd::OnMenuSelect(UINT item, UINT flags, HMENU menu)
{
    // For a popup the item is a position and not a command id, so it must not be looked up as a
    // string.
    UINT id = item;
    // Tested first because 0xFFFF also contains the MF_POPUP bit: the next test would blank the
    // text instead of showing the idle message.
    if (flags == 0xFFFFu && !menu)
        id = AFX_IDS_IDLEMESSAGE;  // the menu closed
    else if (flags & (MF_POPUP | MF_SEPARATOR))
        id = 0;
    else if (item >= kFirstSystemCommand && item <= kLastSystemCommand)
        id = 0;
    SetMessageText(id);
}

void CFrameWnd::OnInitMenuPopup(CMenu* popup, UINT, BOOL sysMenu)
{
    if (sysMenu || !popup) return;
    const HMENU menu = popup->GetSafeHmenu();
    const int count = ::GetMenuItemCount(menu);
    for (int index = 0; index < count; ++index) {
        const UINT id = ::GetMenuItemID(menu, index);
        // Skips separators (0), submenus (-1 as an unsigned value) and the system range.
        if (id == 0 || id == 0xFFFFFFFFu || (id >= kFirstSystemCommand && id <= kLastSystemCommand)) continue;
        CCmdUI state;
        state.m_hMenu = menu;
        state.m_nIndex = static_cast<UINT>(index);
        state.m_nID = id;
        state.DoUpdate(this, TRUE);
    }
}

BOOL CFrameWnd::OnToolTipText(UINT, NMHDR* header, LRESULT* result)
{
    // The two structures hold text buffers of different byte size ahead of uFlags, so the flags
    // must be read through the matching type.
    const bool wide = header->code == TTN_NEEDTEXTW;
    const UINT flags = wide ? reinterpret_cast<NMTTDISPINFOW*>(header)->uFlags
                            : reinterpret_cast<NMTTDISPINFOA*>(header)->uFlags;
    // With TTF_IDISHWND, idFrom is the tool's window handle, whose control id serves as the string
    // id; otherwise it is the id itself.
    const UINT id = (flags & TTF_IDISHWND) ? static_cast<UINT>(::GetDlgCtrlID(reinterpret_cast<HWND>(header->idFrom)))
                                           : static_cast<UINT>(header->idFrom);
    const CString full = LoadResourceString(id);
    kelm::ui::FillToolTipText(header, Line(std::string_view(full), 1));
    *result = 0;
    return TRUE;
}

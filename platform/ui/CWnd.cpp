/*
 * Binds CWnd objects to windows and carries each window's messages to its object. The window
 * record holds a permanent object, set by Attach, or a temporary one made on demand by FromHandle;
 * both are read and changed under UiLock. AfxWndProc finds the permanent object and calls
 * WindowProc, which tries OnWndMsg and the message map and then falls back to the procedure the
 * window had before, kept in m_pfnSuper. Commands and notifications are offered to the child
 * control's object first and then to OnCmdMsg. WM_NCDESTROY ends the binding, after which
 * PostNcDestroy may delete the object.
 */
#include "platform/ui/CWnd.h"

#include <mutex>
#include <utility>

#include "platform/Trace.h"
#include "platform/ui/Controls.h"
#include "platform/ui/WindowCore.h"

using kelm::ui::detail::LookupWindowLocked;
using kelm::ui::detail::UiLock;
using kelm::ui::detail::WindowPtr;

namespace {

// AfxWndProc saves and restores it around each message, so after a nested SendMessage the outer
// handler's Default still sees its own message. The time and point fields stay zero.
thread_local MSG t_currentMessage{};  // the message AfxWndProc is handling on this thread

/// The creation hook of CWnd::CreateEx: the object takes the new window's messages before
/// its first one.
void AttachCreated(void* context, HWND window)
{
    auto* object = static_cast<CWnd*>(context);
    // Fails when the object already has a window or the new window already has an object; the
    // window then keeps its own procedure.
    if (!object->Attach(window)) return;
    const auto previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
    // AfxWndProc is never stored as the previous procedure: DefWindowProc would call it again for
    // the same message without end.
    if (previous != &AfxWndProc) object->m_pfnSuper = previous;
}

}  // namespace

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

const AFX_MSGMAP* CWnd::GetThisMessageMap()
{
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP messageMap = {&CCmdTarget::GetThisMessageMap, entries};
    return &messageMap;
}

const AFX_MSGMAP* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

CWnd::~CWnd()
{
    // Only the permanent object destroys its window. By now the derived parts are gone, so
    // messages sent during the destruction reach CWnd's own virtual functions: a derived OnDestroy
    // does not run, and the empty CWnd::PostNcDestroy does not delete the object a second time.
    if (m_hWnd && FromHandlePermanent(m_hWnd) == this) {
        kelm::platform::TraceFormat("CWnd: object deleted while its window %p lives; the window is destroyed",
                                    m_hWnd);
        ::DestroyWindow(m_hWnd);
        if (m_hWnd) Detach();  // the destruction was refused: never leave the window a dangling object
    }
}

CWnd* CWnd::FromHandlePermanent(HWND window)
{
    // UiLock is a plain mutex that must not be taken twice by one thread, so functions holding it
    // use LookupWindowLocked and not each other. The lock covers the lookup only, not the life of
    // the object returned.
    std::lock_guard<std::mutex> guard(UiLock());
    const WindowPtr found = LookupWindowLocked(window);
    return found ? found->permanent : nullptr;
}

CWnd* CWnd::FromHandle(HWND window)
{
    std::lock_guard<std::mutex> guard(UiLock());
    const WindowPtr found = LookupWindowLocked(window);
    if (!found) return nullptr;
    // A permanent object wins even when a temporary one was made earlier. The temporary belongs to
    // the window's record, and later calls return the same one, so callers must not delete it.
    if (found->permanent) return found->permanent;
    if (!found->temporary) {
        // A temporary object stands for the window only: it never destroys it.
        found->temporary = std::shared_ptr<CWnd>(new CWnd, [](CWnd* object) {
            // With the handle cleared, ~CWnd skips its block and so does not take UiLock.
            object->m_hWnd = nullptr;
            delete object;
        });
        found->temporary->m_hWnd = window;
    }
    return found->temporary.get();
}

BOOL CWnd::Attach(HWND window)
{
    std::lock_guard<std::mutex> guard(UiLock());
    const WindowPtr found = LookupWindowLocked(window);
    // One window has at most one permanent object and one object at most one window; a refusal
    // changes neither side.
    if (!found || found->permanent || m_hWnd) return FALSE;
    found->permanent = this;
    m_hWnd = window;
    return TRUE;
}

HWND CWnd::Detach()
{
    std::lock_guard<std::mutex> guard(UiLock());
    const WindowPtr found = LookupWindowLocked(m_hWnd);
    // The record is cleared only if it names this object, so a detach cannot cut off another
    // object's binding.
    if (found && found->permanent == this) found->permanent = nullptr;
    return std::exchange(m_hWnd, nullptr);
}

BOOL CWnd::SubclassWindow(HWND window)
{
    // The object is attached before the procedure is swapped, because AfxWndProc must find it from
    // the first message on. PreSubclassWindow therefore runs with the handle valid but the old
    // procedure still in place.
    if (!Attach(window)) return FALSE;
    PreSubclassWindow();
    const auto previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
    if (!previous) {  // refused (another thread's window)
        Detach();
        return FALSE;
    }
    if (previous != &AfxWndProc) m_pfnSuper = previous;
    return TRUE;
}

HWND CWnd::UnsubclassWindow()
{
    // The old procedure returns before the object lets go. Where none was stored, the window keeps
    // its procedure; AfxWndProc without an object passes messages to DefWindowProcA.
    if (m_pfnSuper) SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    m_pfnSuper = nullptr;
    return Detach();
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU idOrMenu, LPVOID param)
{
    // The fields follow CREATESTRUCTA's order, with height before width and y before x.
    // PreCreateWindow may change them, and the call below reads them back from here, not from the
    // arguments.
    CREATESTRUCTA create{param,  nullptr, idOrMenu, parent, height, width, y, x, static_cast<LONG>(style),
                         windowName, className, exStyle};
    if (!PreCreateWindow(create)) return FALSE;
    kelm::ui::detail::SetCreationHook(&AttachCreated, this);
    const HWND window = CreateWindowExA(create.dwExStyle, create.lpszClass, create.lpszName,
                                        static_cast<DWORD>(create.style), create.x, create.y, create.cx, create.cy,
                                        create.hwndParent, create.hMenu, create.hInstance, create.lpCreateParams);
    kelm::ui::detail::SetCreationHook(nullptr, nullptr);  // unused when the class was unknown
    // No member is touched after creation: if it fails once the object was attached, WM_NCDESTROY
    // may already have led PostNcDestroy to delete the object.
    return window ? TRUE : FALSE;
}

BOOL CWnd::DestroyWindow() { return m_hWnd ? ::DestroyWindow(m_hWnd) : FALSE; }

BOOL CWnd::WalkPreTranslateTree(HWND stop, MSG* message)
{
    // Goes from the target window up through its parents, skipping windows without a permanent
    // object. The stop window is still asked before the walk ends. A thread message has no window,
    // so it gives FALSE.
    for (HWND window = message->hwnd; window; window = ::GetParent(window)) {
        CWnd* object = FromHandlePermanent(window);
        if (object && object->PreTranslateMessage(message)) return TRUE;
        if (window == stop) break;
    }
    return FALSE;
}

const MSG* CWnd::GetCurrentMessage() { return &t_currentMessage; }

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
    return result;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (m_pfnSuper) return CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    if (message == WM_COMMAND) {
        // FALSE here means that nobody took the command, and WindowProc then hands the message to
        // the default procedure.
        if (!OnCommand(wParam, lParam)) return FALSE;
        *result = 1;
        return TRUE;
    }
    if (message == WM_NOTIFY) {
        LRESULT notifyResult = 0;
        if (!lParam || !OnNotify(wParam, lParam, &notifyResult)) return FALSE;
        *result = notifyResult;
        return TRUE;
    }
    if (message == WM_DRAWITEM && lParam) {
        // An owner-drawn control draws itself when its object takes the reflected request.
        CWnd* child = FromHandlePermanent(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)->hwndItem);
        LRESULT drawn = 0;
        // If the child does not take it, the request falls through to this window's own map, so a
        // parent can draw the item with an ordinary WM_DRAWITEM entry.
        if (child && child != this && child->SendChildNotifyLastMsg(message, wParam, lParam, &drawn)) {
            *result = TRUE;
            return TRUE;
        }
    }
    const AFX_MSGMAP_ENTRY* entry = FindEntry([&](const AFX_MSGMAP_ENTRY& each) { return each.nMessage == message; });
    // A handler that returns FALSE counts as not having handled the message, so the default
    // procedure still runs.
    return entry ? entry->pfn(this, wParam, lParam, result) : FALSE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // The low word is the id and the high word the code: 0x03000064 from an edit control is id 100
    // with code 0x0300 (EN_CHANGE). An accelerator sends 1 in the high word, which is reset to 0
    // below so that it matches the same entry as a menu item.
    const UINT id = LOWORD(wParam);
    int code = HIWORD(wParam);
    const auto control = reinterpret_cast<HWND>(lParam);
    if (control) {
        LRESULT ignored = 0;
        CWnd* child = FromHandlePermanent(control);
        if (child && child != this && child->SendChildNotifyLastMsg(WM_COMMAND, wParam, lParam, &ignored))
            return TRUE;  // the control took its own notification
        // A control with id 0 cannot be told apart by id, so its notification is not routed as a
        // command.
        if (id == 0) return FALSE;
    } else {
        code = 0;  // a menu item or an accelerator: the command itself
    }
    return OnCmdMsg(id, code, nullptr, nullptr);
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* result)
{
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    CWnd* child = FromHandlePermanent(header->hwndFrom);
    if (child && child != this && child->SendChildNotifyLastMsg(WM_NOTIFY, header->idFrom, lParam, result))
        return TRUE;
    AFX_NOTIFY notify{result, header};
    // Packs the notification code into the low word and WM_NOTIFY (0x004E) into the high word, so
    // it cannot be mistaken for a WM_COMMAND code: NM_CLICK (-2) becomes 0x004EFFFE. The handler
    // answers through the result pointer in `notify`.
    return OnCmdMsg(static_cast<UINT>(header->idFrom), static_cast<int>(MAKELONG(header->code, WM_NOTIFY)), &notify,
                    nullptr);
}

BOOL CWnd::SendChildNotifyLastMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    return OnChildNotify(message, wParam, lParam, result);
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // Reflected messages are looked up in the control's own map under a shifted number, which
    // keeps them apart from the same message sent by the control's own children. WM_COMMAND and
    // WM_NOTIFY entries must match the notification code too; for others the number is enough.
    const UINT reflected = WM_REFLECT_BASE + message;
    const AFX_MSGMAP_ENTRY* entry = FindEntry([&](const AFX_MSGMAP_ENTRY& each) {
        if (each.nMessage != reflected) return false;
        if (message == WM_COMMAND) return each.nCode == HIWORD(wParam);
        if (message == WM_NOTIFY) return SameNotifyCode(each.nCode, reinterpret_cast<const NMHDR*>(lParam)->code);
        return true;
    });
    return entry ? entry->pfn(this, wParam, lParam, result) : FALSE;
}

// Returning FALSE from an override stops CreateEx before any window exists.
BOOL CWnd::PreCreateWindow(CREATESTRUCTA&) { return TRUE; }
void CWnd::PreSubclassWindow() {}
// The default deletes nothing, so an object on the stack or inside another outlives its window; a
// class whose objects free themselves does it in its override.
void CWnd::PostNcDestroy() {}

// The result may be a temporary object, which is a plain CWnd whatever the control's class, so it
// must not be cast down to a control type.
CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
int CWnd::GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
DWORD CWnd::GetStyle() const { return static_cast<DWORD>(GetWindowLongPtrA(m_hWnd, GWL_STYLE)); }
DWORD CWnd::GetExStyle() const { return static_cast<DWORD>(GetWindowLongPtrA(m_hWnd, GWL_EXSTYLE)); }
void CWnd::SetWindowText(LPCSTR text) { ::SetWindowTextA(m_hWnd, text); }

void CWnd::GetWindowText(CString& text) const
{
    const int length = ::GetWindowTextLengthA(m_hWnd);
    // The extra 1 is for the terminating null. The reported length can be larger than the text, so
    // the string is cut to the count actually copied.
    const int copied = ::GetWindowTextA(m_hWnd, text.GetBuffer(length), length + 1);
    text.ReleaseBuffer(copied);
}

int CWnd::GetWindowText(LPSTR buffer, int bufferLength) const { return ::GetWindowTextA(m_hWnd, buffer, bufferLength); }
int CWnd::GetWindowTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }
BOOL CWnd::EnableWindow(BOOL enable) { return ::EnableWindow(m_hWnd, enable); }
BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
BOOL CWnd::ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT)
{
    if (!::IsWindow(m_hWnd)) return FALSE;
    const DWORD style = GetStyle();
    // Bits are removed first and added second, so a bit named in both ends up set.
    SetWindowLongPtrA(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>((style & ~remove) | add));
    return TRUE;
}

void CWnd::GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
void CWnd::GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint)
{
    ::MoveWindow(m_hWnd, x, y, width, height, repaint);
}
void CWnd::Invalidate(BOOL erase) { ::InvalidateRect(m_hWnd, nullptr, erase); }
CWnd* CWnd::SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
CWnd* CWnd::GetFocus() { return FromHandle(::GetFocus()); }
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    return ::PostMessageA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default()
{
    // Passes on the message as it arrived: changes a handler made to its own parameters do not
    // count. It belongs inside a handler, since elsewhere the stored message is not one meant for
    // this object.
    const MSG& current = t_currentMessage;
    return DefWindowProc(current.message, current.wParam, current.lParam);
}

// The result matters: -1 from WM_CREATE makes the window's creation fail.
int CWnd::OnCreate(LPCREATESTRUCTA) { return static_cast<int>(Default()); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnSetFocus(CWnd*) { Default(); }
void CWnd::OnKillFocus(CWnd*) { Default(); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }
void CWnd::OnEnable(BOOL) { Default(); }
void CWnd::OnActivate(UINT, CWnd*, BOOL) { Default(); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnKeyUp(UINT, UINT, UINT) { Default(); }
void CWnd::OnSysKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnSysKeyUp(UINT, UINT, UINT) { Default(); }
void CWnd::OnChar(UINT, UINT, UINT) { Default(); }
void CWnd::OnLButtonDown(UINT, POINT) { Default(); }
void CWnd::OnMenuSelect(UINT, UINT, HMENU) { Default(); }
void CWnd::OnInitMenuPopup(CMenu*, UINT, BOOL) { Default(); }
void CWnd::OnGetMinMaxInfo(MINMAXINFO*) { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnSysColorChange() { Default(); }
void CWnd::OnSettingChange(UINT, LPCSTR) { Default(); }

CMenu* CWnd::GetMenu() const { return CMenu::FromHandle(::GetMenu(m_hWnd)); }
BOOL CWnd::SetMenu(CMenu* menu) { return ::SetMenu(m_hWnd, menu ? menu->GetSafeHmenu() : nullptr); }
void CWnd::DrawMenuBar() { ::DrawMenuBar(m_hWnd); }

LRESULT CALLBACK AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    CWnd* object = CWnd::FromHandlePermanent(window);
    if (!object) return ::DefWindowProcA(window, message, wParam, lParam);
    // Stored before the object sees the message, since Default reads it from there.
    const MSG previous = std::exchange(t_currentMessage, MSG{window, message, wParam, lParam, 0, {0, 0}});
    const LRESULT result = object->WindowProc(message, wParam, lParam);
    // Checked again because a handler may have detached or deleted the object; comparing the
    // pointer does not touch it. The old procedure is forgotten so that the object can take a new
    // window later.
    if (message == WM_NCDESTROY && CWnd::FromHandlePermanent(window) == object) {
        object->Detach();
        object->m_pfnSuper = nullptr;
        object->PostNcDestroy();  // may delete the object
    }
    // From here on the object may be gone, so only the thread's message and the local result are
    // used.
    t_currentMessage = previous;
    return result;
}

BOOL AfxPumpMessage()
{
    MSG message;
    if (GetMessageA(&message, nullptr, 0, 0) <= 0) return FALSE;
    // Unlike the application's loop, the walk has no stop window and goes up to the topmost
    // parent. FALSE from this function means WM_QUIT was taken off the queue or GetMessageA
    // failed, so a caller's own loop must end then.
    if (!CWnd::WalkPreTranslateTree(nullptr, &message)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return TRUE;
}

// The framework's window object: a C++ object attached to a window, whose messages reach
// handlers listed in per-class message maps, with control notifications reflected to the
// control's own object and a pre-translation walk from a message's window up through its
// parents.
//
// Design notes:
// (1) A CWnd is attached to one window (Attach, or SubclassWindow, which also routes the
//     window's messages to it); the window layer keeps the link, so FromHandlePermanent
//     finds it on any thread. FromHandle of a window without an object gives a temporary
//     one that the layer frees with the window.
// (2) A message map is a table per class (BEGIN_MESSAGE_MAP ... END_MESSAGE_MAP) chained to
//     its base class's table; each entry is a window message, a command or control
//     notification (WM_COMMAND by id and code), a WM_NOTIFY code, or a reflected message.
//     The most derived class's entry wins. A message no entry takes goes to DefWindowProc:
//     the procedure the window had before it was subclassed, else ::DefWindowProcA.
// (3) Reflection: a parent's WM_COMMAND or WM_NOTIFY from a control is first offered to the
//     control's own object (ON_CONTROL_REFLECT, ON_NOTIFY_REFLECT). A plain reflect entry
//     takes the notification, so the parent's map never sees it; an _EX entry returns
//     FALSE to let the parent handle it too. A parent's WM_DRAWITEM is offered to the
//     item's own object the same way (CButton::DrawItem draws an owner-draw button).
// (4) After WM_NCDESTROY the object is detached and PostNcDestroy runs (an object that
//     owns itself deletes itself there). Deleting an object whose window still lives
//     destroys the window.
// A CWnd is used on its window's thread.
#pragma once

#include "platform/CString.h"
#include "platform/ui/CCmdTarget.h"
#include "platform/res/Menu.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Input.h"
#include "platform/ui/Menus.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/Window.h"

class CWnd;

/// LRESULT memberFxn(WPARAM, LPARAM)
#define ON_MESSAGE(message, memberFxn) \
    AFX_ENTRY_(message, 0, 0, 0, *result = self->memberFxn(wParam, lParam); return TRUE)
/// void memberFxn() for a control notification code from control `id`.
#define ON_CONTROL(code, id, memberFxn) AFX_ENTRY_(WM_COMMAND, code, id, id, self->memberFxn(); return TRUE)
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
/// void memberFxn(NMHDR*, LRESULT*)
#define ON_NOTIFY(code, id, memberFxn) \
    AFX_ENTRY_(WM_NOTIFY, code, id, id, self->memberFxn(reinterpret_cast<NMHDR*>(lParam), result); return TRUE)
/// void memberFxn(): the control's own entry for a notification its parent received.
#define ON_CONTROL_REFLECT(code, memberFxn) \
    AFX_ENTRY_(WM_REFLECT_BASE + WM_COMMAND, code, 0, 0, self->memberFxn(); return TRUE)
/// BOOL memberFxn(): FALSE lets the parent handle the notification too.
#define ON_CONTROL_REFLECT_EX(code, memberFxn) \
    AFX_ENTRY_(WM_REFLECT_BASE + WM_COMMAND, code, 0, 0, return self->memberFxn())
/// void memberFxn(NMHDR*, LRESULT*)
#define ON_NOTIFY_REFLECT(code, memberFxn)                                                                  \
    AFX_ENTRY_(WM_REFLECT_BASE + WM_NOTIFY, code, 0, 0, self->memberFxn(reinterpret_cast<NMHDR*>(lParam), \
                                                                         result);                          \
               return TRUE)
/// BOOL memberFxn(NMHDR*, LRESULT*)
#define ON_NOTIFY_REFLECT_EX(code, memberFxn) \
    AFX_ENTRY_(WM_REFLECT_BASE + WM_NOTIFY, code, 0, 0, return self->memberFxn(reinterpret_cast<NMHDR*>(lParam), result))

/// int OnCreate(LPCREATESTRUCT): -1 refuses the window.
#define ON_WM_CREATE() \
    AFX_ENTRY_(WM_CREATE, 0, 0, 0, *result = self->OnCreate(reinterpret_cast<LPCREATESTRUCTA>(lParam)); return TRUE)
#define ON_WM_DESTROY() AFX_ENTRY_(WM_DESTROY, 0, 0, 0, self->OnDestroy(); return TRUE)
#define ON_WM_CLOSE() AFX_ENTRY_(WM_CLOSE, 0, 0, 0, self->OnClose(); return TRUE)
#define ON_WM_SETFOCUS() \
    AFX_ENTRY_(WM_SETFOCUS, 0, 0, 0, self->OnSetFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam))); return TRUE)
#define ON_WM_KILLFOCUS() \
    AFX_ENTRY_(WM_KILLFOCUS, 0, 0, 0, self->OnKillFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam))); return TRUE)
#define ON_WM_SHOWWINDOW() \
    AFX_ENTRY_(WM_SHOWWINDOW, 0, 0, 0, self->OnShowWindow(static_cast<BOOL>(wParam), static_cast<UINT>(lParam)); return TRUE)
#define ON_WM_ENABLE() AFX_ENTRY_(WM_ENABLE, 0, 0, 0, self->OnEnable(static_cast<BOOL>(wParam)); return TRUE)
#define ON_WM_ACTIVATE()                                                                           \
    AFX_ENTRY_(WM_ACTIVATE, 0, 0, 0,                                                               \
               self->OnActivate(LOWORD(wParam), CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), \
                                HIWORD(wParam) != 0);                                             \
               return TRUE)
#define AFX_KEY_ENTRY_(message, memberFxn)                                                              \
    AFX_ENTRY_(message, 0, 0, 0,                                                                        \
               self->memberFxn(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam)); return TRUE)
/// void OnKeyDown(UINT key, UINT repeatCount, UINT flags), and the same for the others.
#define ON_WM_KEYDOWN() AFX_KEY_ENTRY_(WM_KEYDOWN, OnKeyDown)
#define ON_WM_KEYUP() AFX_KEY_ENTRY_(WM_KEYUP, OnKeyUp)
#define ON_WM_SYSKEYDOWN() AFX_KEY_ENTRY_(WM_SYSKEYDOWN, OnSysKeyDown)
#define ON_WM_SYSKEYUP() AFX_KEY_ENTRY_(WM_SYSKEYUP, OnSysKeyUp)
#define ON_WM_CHAR() AFX_KEY_ENTRY_(WM_CHAR, OnChar)
/// void OnLButtonDown(UINT keys, POINT point): MK_ flags and the client point.
#define ON_WM_LBUTTONDOWN()                                                                                  \
    AFX_ENTRY_(WM_LBUTTONDOWN, 0, 0, 0,                                                                      \
               self->OnLButtonDown(static_cast<UINT>(wParam),                                               \
                                   POINT{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))}); \
               return TRUE)

/// void OnMenuSelect(UINT item, UINT flags, HMENU menu): the command (or a popup's position)
/// highlighted, MF_* flags (0xFFFF with a null menu when the menu closed).
#define ON_WM_MENUSELECT()                                                                         \
    AFX_ENTRY_(WM_MENUSELECT, 0, 0, 0,                                                             \
               self->OnMenuSelect(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HMENU>(lParam)); \
               return TRUE)
/// void OnInitMenuPopup(CMenu* popup, UINT index, BOOL sysMenu)
#define ON_WM_INITMENUPOPUP()                                                                      \
    AFX_ENTRY_(WM_INITMENUPOPUP, 0, 0, 0,                                                          \
               self->OnInitMenuPopup(CMenu::FromHandle(reinterpret_cast<HMENU>(wParam)), LOWORD(lParam), \
                                     HIWORD(lParam) != 0);                                         \
               return TRUE)
/// void OnSysColorChange()
#define ON_WM_SYSCOLORCHANGE() AFX_ENTRY_(WM_SYSCOLORCHANGE, 0, 0, 0, self->OnSysColorChange(); return TRUE)
/// void OnSettingChange(UINT flags, LPCSTR section)
#define ON_WM_SETTINGCHANGE()                                                                        \
    AFX_ENTRY_(WM_SETTINGCHANGE, 0, 0, 0,                                                            \
               self->OnSettingChange(static_cast<UINT>(wParam), reinterpret_cast<LPCSTR>(lParam)); \
               return TRUE)
/// void OnContextMenu(CWnd* window, POINT screen): the window the menu was asked for in and
/// the screen point; (-1, -1) when it was asked for from the keyboard.
#define ON_WM_CONTEXTMENU()                                                                          \
    AFX_ENTRY_(WM_CONTEXTMENU, 0, 0, 0,                                                              \
               self->OnContextMenu(CWnd::FromHandle(reinterpret_cast<HWND>(wParam)),                 \
                                   POINT{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))}); \
               return TRUE)
/// void OnHScroll(UINT code, UINT position, CWnd* bar): the scroll code, the position of the
/// thumb codes, and the bar or slider that sent it (null: the window's own bar).
#define ON_WM_HSCROLL()                                                                              \
    AFX_ENTRY_(WM_HSCROLL, 0, 0, 0,                                                                  \
               self->OnHScroll(LOWORD(wParam), HIWORD(wParam), CWnd::FromHandle(reinterpret_cast<HWND>(lParam))); \
               return TRUE)
/// void OnGetMinMaxInfo(MINMAXINFO*)
#define ON_WM_GETMINMAXINFO() \
    AFX_ENTRY_(WM_GETMINMAXINFO, 0, 0, 0, self->OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam)); return TRUE)
/// void OnSize(UINT type, int cx, int cy)
#define ON_WM_SIZE()                                                                                 \
    AFX_ENTRY_(WM_SIZE, 0, 0, 0,                                                                     \
               self->OnSize(static_cast<UINT>(wParam), static_cast<SHORT>(LOWORD(lParam)),           \
                            static_cast<SHORT>(HIWORD(lParam)));                                     \
               return TRUE)
/// BOOL memberFxn(UINT id, NMHDR*, LRESULT*): FALSE lets the next target of the route try.
#define ON_NOTIFY_EX(code, id, memberFxn)                                                                \
    AFX_ENTRY_(WM_NOTIFY, code, id, id,                                                                  \
               return self->memberFxn(static_cast<UINT>(wParam), reinterpret_cast<NMHDR*>(lParam), result))
#define ON_NOTIFY_EX_RANGE(code, firstId, lastId, memberFxn)                                             \
    AFX_ENTRY_(WM_NOTIFY, code, firstId, lastId,                                                         \
               return self->memberFxn(static_cast<UINT>(wParam), reinterpret_cast<NMHDR*>(lParam), result))

class CWnd : public CCmdTarget {
    DECLARE_DYNAMIC(CWnd)

public:
    CWnd() = default;
    /// Destroys a window still attached (design note 4).
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd = nullptr;
    /// The procedure the window had before this object took its messages; null for a window
    /// made by CreateEx of a class whose procedure is ::DefWindowProcA.
    WNDPROC m_pfnSuper = nullptr;

    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return GetSafeHwnd(); }

    /// The object attached to a window, or null.
    static CWnd* FromHandlePermanent(HWND window);
    /// The attached object, else a temporary one the layer frees with the window; null for
    /// null or a stale window.
    static CWnd* FromHandle(HWND window);
    /// Links the object and the window without taking its messages; FALSE when either is
    /// already attached.
    BOOL Attach(HWND window);
    /// Unlinks them; the window, which lives on, is returned.
    HWND Detach();
    /// Attach, then route the window's messages to this object (PreSubclassWindow first).
    BOOL SubclassWindow(HWND window);
    /// Gives the window its previous procedure back and detaches.
    HWND UnsubclassWindow();

    /// Creates a window whose messages reach this object from WM_NCCREATE on; PreCreateWindow
    /// may change the parameters first. FALSE when the window was not made.
    BOOL CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                  int height, HWND parent, HMENU idOrMenu, LPVOID param = nullptr);
    virtual BOOL DestroyWindow();

    /// Walks from the message's window up through its parents (GetParent: the owner of a
    /// popup), offering the message to each attached object's PreTranslateMessage, and
    /// stops after `stop`; TRUE when one took it.
    static BOOL WalkPreTranslateTree(HWND stop, MSG* message);
    /// The message being handled on this thread (what Default passes on).
    static const MSG* GetCurrentMessage();

    virtual BOOL PreTranslateMessage(MSG* message);
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    /// The map lookup behind WindowProc; TRUE when an entry took the message.
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    /// WM_COMMAND: reflected to the control first (design note 3), then OnCmdMsg.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    /// WM_NOTIFY: reflected to the control first, then OnCmdMsg.
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
    /// A notification reflected from the parent; TRUE when this object's map took it.
    virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    virtual BOOL PreCreateWindow(CREATESTRUCTA& create);
    virtual void PreSubclassWindow();
    virtual void PostNcDestroy();

    CWnd* GetParent() const;
    CWnd* GetDlgItem(int id) const;
    int GetDlgCtrlID() const;
    DWORD GetStyle() const;
    DWORD GetExStyle() const;
    void SetWindowText(LPCSTR text);
    void GetWindowText(CString& text) const;
    int GetWindowText(LPSTR buffer, int bufferLength) const;
    int GetWindowTextLength() const;
    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL ShowWindow(int command);
    BOOL IsWindowVisible() const;
    /// Removes, then adds window style bits; FALSE for a window that is gone.
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    void GetClientRect(LPRECT rect) const;
    void GetWindowRect(LPRECT rect) const;
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void Invalidate(BOOL erase = TRUE);
    /// The window's menu bar (a temporary CMenu unless one owns it), or null.
    CMenu* GetMenu() const;
    /// Puts `menu` (null: none) as the window's menu bar; the previous one is not destroyed.
    BOOL SetMenu(CMenu* menu);
    void DrawMenuBar();
    /// Lets the window answer TTN_NEEDTEXT for its controls (kelm::ui::AskToolTipText).
    BOOL EnableToolTips(BOOL enable = TRUE);
    CWnd* SetFocus();
    static CWnd* GetFocus();
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

protected:
    const AFX_MSGMAP* GetMessageMap() const override;
    static const AFX_MSGMAP* GetThisMessageMap();
    /// The default handling of the message being handled.
    LRESULT Default();

    afx_msg int OnCreate(LPCREATESTRUCTA create);
    afx_msg void OnDestroy();
    afx_msg void OnClose();
    afx_msg void OnSetFocus(CWnd* oldWnd);
    afx_msg void OnKillFocus(CWnd* newWnd);
    afx_msg void OnShowWindow(BOOL show, UINT status);
    afx_msg void OnEnable(BOOL enable);
    afx_msg void OnActivate(UINT state, CWnd* other, BOOL minimised);
    afx_msg void OnKeyDown(UINT key, UINT repeatCount, UINT flags);
    afx_msg void OnKeyUp(UINT key, UINT repeatCount, UINT flags);
    afx_msg void OnSysKeyDown(UINT key, UINT repeatCount, UINT flags);
    afx_msg void OnSysKeyUp(UINT key, UINT repeatCount, UINT flags);
    afx_msg void OnChar(UINT key, UINT repeatCount, UINT flags);
    afx_msg void OnLButtonDown(UINT keys, POINT point);
    afx_msg void OnMenuSelect(UINT item, UINT flags, HMENU menu);
    afx_msg void OnInitMenuPopup(CMenu* popup, UINT index, BOOL sysMenu);
    afx_msg void OnGetMinMaxInfo(MINMAXINFO* info);
    afx_msg void OnSize(UINT type, int cx, int cy);
    afx_msg void OnSysColorChange();
    afx_msg void OnSettingChange(UINT flags, LPCSTR section);

private:
    friend LRESULT CALLBACK AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    /// Offers a notification this window's parent received to this control's object.
    BOOL SendChildNotifyLastMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
};

/// The procedure of every window whose messages go to a CWnd.
LRESULT CALLBACK AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

/// Takes one message out of the calling thread's queue (waiting for it), offers it to the
/// objects on its window's way up (CWnd::WalkPreTranslateTree), and translates and
/// dispatches it when none took it. FALSE after WM_QUIT.
BOOL AfxPumpMessage();

// The framework's object roots: CObject with its run-time class (so a document template
// can make documents, frames and views by class), and CCmdTarget, whose per-class message
// map takes commands, notifications and command updates (CCmdUI). CWnd, CDocument and
// CWinApp are command targets; a frame routes a command through several of them.
//
// Design notes:
// (1) A message map is a table per class (BEGIN_MESSAGE_MAP ... END_MESSAGE_MAP) chained
//     to its base class's table; the most derived class's entry wins.
// (2) OnCmdMsg(id, code, extra, handlerInfo) looks for a command entry: code CN_COMMAND (0)
//     for a command, a control notification code, CN_UPDATE_COMMAND_UI with `extra` the
//     CCmdUI, or MAKELONG(code, WM_NOTIFY) with `extra` the AFX_NOTIFY. With `handlerInfo`
//     set it only answers whether a handler exists and calls nothing.
// (3) CCmdUI::DoUpdate asks the target's route for an update handler; when none changed the
//     item's enabling and `disableIfNoHandler` is set, the item is enabled exactly when a
//     command handler exists, so a command nobody handles is grayed.
// Command targets are used on the UI thread.
#pragma once

#include "platform/CString.h"
#include "platform/ui/WinUser.h"

class CCmdTarget;
class CObject;
class CWnd;

/// A class as the framework knows it at run time: its name, its base and, for classes
/// declared DECLARE_DYNCREATE, a way to make one.
struct CRuntimeClass {
    LPCSTR m_lpszClassName;
    CRuntimeClass* m_pBaseClass;
    CObject* (*m_pfnCreateObject)();
    /// A new object of the class (the caller owns it), or null for a class without a maker.
    CObject* CreateObject() const;
    /// Whether this class is `base` or derives from it.
    BOOL IsDerivedFrom(const CRuntimeClass* base) const;
};

#define RUNTIME_CLASS(theClass) (&theClass::class##theClass)

/// In a class: its run-time class and maker (IMPLEMENT_DYNCREATE defines them).
#define DECLARE_DYNCREATE(theClass)                         \
public:                                                     \
    static CRuntimeClass class##theClass;                   \
    static CObject* CreateObject();                         \
    CRuntimeClass* GetRuntimeClass() const override;

/// In a class: its run-time class, without a maker (an abstract or framework base).
#define DECLARE_DYNAMIC(theClass)           \
public:                                     \
    static CRuntimeClass class##theClass;   \
    CRuntimeClass* GetRuntimeClass() const override;

#define IMPLEMENT_DYNAMIC(theClass, baseClass)                                                  \
    CRuntimeClass theClass::class##theClass = {#theClass, RUNTIME_CLASS(baseClass), nullptr};   \
    CRuntimeClass* theClass::GetRuntimeClass() const { return RUNTIME_CLASS(theClass); }

#define IMPLEMENT_DYNCREATE(theClass, baseClass)                                                        \
    CObject* theClass::CreateObject() { return new theClass; }                                          \
    CRuntimeClass theClass::class##theClass = {#theClass, RUNTIME_CLASS(baseClass), &theClass::CreateObject}; \
    CRuntimeClass* theClass::GetRuntimeClass() const { return RUNTIME_CLASS(theClass); }

/// The root of the framework's objects.
class CObject {
public:
    virtual ~CObject() = default;
    static CRuntimeClass classCObject;
    virtual CRuntimeClass* GetRuntimeClass() const;
    BOOL IsKindOf(const CRuntimeClass* base) const { return GetRuntimeClass()->IsDerivedFrom(base); }
};

/// The reflected form of a message in a message map (a control's own entry for what its
/// parent received).
#define WM_REFLECT_BASE 0xBC00u

#define CN_COMMAND 0
#define CN_UPDATE_COMMAND_UI (-1)

/// One entry of a message map. `pfn` calls the handler with the message's words; for a
/// command, wParam is the id and lParam the CCmdUI of an update; for WM_NOTIFY, lParam is
/// the NMHDR. It answers whether the entry took the message and stores the handler's result.
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;  // window message, WM_COMMAND, WM_NOTIFY, or WM_REFLECT_BASE + one of those
    UINT nCode;     // control notification code (WM_COMMAND, WM_NOTIFY and their reflections)
    UINT nID;       // first control or command id
    UINT nLastID;   // last id of a range (equal to nID for one)
    BOOL (*pfn)(CCmdTarget* target, WPARAM wParam, LPARAM lParam, LRESULT* result);
};

/// What OnCmdMsg gets as `extra` for a WM_NOTIFY.
struct AFX_NOTIFY {
    LRESULT* pResult;
    NMHDR* pNMHDR;
};

/// Filled by OnCmdMsg when asked only whether a handler exists (design note 2).
struct AFX_CMDHANDLERINFO {
    CCmdTarget* pTarget = nullptr;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;  // ends with an entry whose pfn is null
};

#define afx_msg

/// In a class: the declarations its BEGIN_MESSAGE_MAP defines. Leaves the access protected.
#define DECLARE_MESSAGE_MAP()                         \
protected:                                            \
    static const AFX_MSGMAP* GetThisMessageMap();     \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                       \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap()                                   \
    {                                                                                 \
        typedef theClass ThisClass;                                                   \
        typedef baseClass TheBaseClass;                                               \
        (void)static_cast<ThisClass*>(nullptr); /* an empty map uses no handler */    \
        static const AFX_MSGMAP_ENTRY entries[] = {
#define END_MESSAGE_MAP()                                                         \
    {0, 0, 0, 0, nullptr}};                                                       \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, entries}; \
    return &messageMap;                                                           \
    }

// Entries. Each is a lambda that casts the target to the map's class and calls the handler
// with the message's words cracked as the framework does.
#define AFX_ENTRY_(message, code, first, last, call)                                                        \
    {static_cast<UINT>(message), static_cast<UINT>(code), static_cast<UINT>(first), static_cast<UINT>(last), \
     [](CCmdTarget* target, WPARAM wParam, LPARAM lParam, LRESULT* result) -> BOOL {                         \
         ThisClass* self = static_cast<ThisClass*>(target);                                                 \
         (void)self;                                                                                        \
         (void)wParam;                                                                                      \
         (void)lParam;                                                                                      \
         (void)result;                                                                                      \
         call;                                                                                              \
     }},

/// void memberFxn() for a menu, accelerator or toolbar command or a control's BN_CLICKED.
#define ON_COMMAND(id, memberFxn) AFX_ENTRY_(WM_COMMAND, 0, id, id, self->memberFxn(); return TRUE)
/// void memberFxn(UINT id)
#define ON_COMMAND_RANGE(firstId, lastId, memberFxn) \
    AFX_ENTRY_(WM_COMMAND, 0, firstId, lastId, self->memberFxn(static_cast<UINT>(wParam)); return TRUE)
/// void memberFxn(CCmdUI*): enables, checks or names the command's menu item or button.
#define ON_UPDATE_COMMAND_UI(id, memberFxn)                                                   \
    AFX_ENTRY_(WM_COMMAND, CN_UPDATE_COMMAND_UI, id, id, self->memberFxn(reinterpret_cast<CCmdUI*>(lParam)); \
               return TRUE)
#define ON_UPDATE_COMMAND_UI_RANGE(firstId, lastId, memberFxn)                                         \
    AFX_ENTRY_(WM_COMMAND, CN_UPDATE_COMMAND_UI, firstId, lastId,                                        \
               self->memberFxn(reinterpret_cast<CCmdUI*>(lParam)); return TRUE)

class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)

public:
    /// Design note 2: TRUE when an entry of this object's route took (or, with
    /// `handlerInfo`, would take) the command.
    virtual BOOL OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* handlerInfo);

protected:
    virtual const AFX_MSGMAP* GetMessageMap() const;
    static const AFX_MSGMAP* GetThisMessageMap();
    /// Whether a WM_NOTIFY entry is for that code (the map keeps its low word, as the
    /// framework does, since the codes are negative numbers).
    static bool SameNotifyCode(UINT entryCode, UINT code) { return LOWORD(entryCode) == LOWORD(code); }
    /// The first entry of the maps from this class down to CCmdTarget that `matches`.
    template <class Matches>
    const AFX_MSGMAP_ENTRY* FindEntry(Matches matches) const
    {
        for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
            for (const AFX_MSGMAP_ENTRY* entry = map->lpEntries; entry->pfn; ++entry)
                if (matches(*entry)) return entry;
        }
        return nullptr;
    }
};

/// One menu item or toolbar button being updated: the handler says whether its command is
/// enabled, checked, chosen in a radio group, and what it reads.
class CCmdUI {
public:
    virtual ~CCmdUI() = default;
    UINT m_nID = 0;
    UINT m_nIndex = 0;         // position in the menu or toolbar
    HMENU m_hMenu = nullptr;   // the popup holding the item, or null
    CWnd* m_pOther = nullptr;  // the toolbar, or null
    BOOL m_bEnableChanged = FALSE;

    virtual void Enable(BOOL on = TRUE);
    /// 0 unchecked, 1 checked (2, indeterminate, shows as checked).
    virtual void SetCheck(int check = 1);
    virtual void SetRadio(BOOL on = TRUE);
    /// The item's text (CP932); a toolbar button keeps no text.
    virtual void SetText(LPCSTR text);
    /// Design note 3.
    BOOL DoUpdate(CCmdTarget* target, BOOL disableIfNoHandler);
};

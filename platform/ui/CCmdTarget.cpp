/*
 * Answers run-time class queries by following base links, and finds the message map entry for a
 * command, notification or command update. DoUpdate sends the CCmdUI through the target's
 * OnCmdMsg; a handler found there calls back Enable, SetCheck, SetRadio or SetText, which change
 * the item at m_nIndex of m_hMenu. DoUpdate then reads m_bEnableChanged to decide whether it must
 * set the enabling itself.
 */
#include "platform/ui/CCmdTarget.h"

#include "platform/res/Menu.h"
#include "platform/ui/CWnd.h"

CRuntimeClass CObject::classCObject = {"CObject", nullptr, nullptr};

CRuntimeClass* CObject::GetRuntimeClass() const { return &classCObject; }

CObject* CRuntimeClass::CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const
{
    for (const CRuntimeClass* each = this; each; each = each->m_pBaseClass)
        if (each == base) return TRUE;
    return FALSE;
}

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap()
{
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    // The null base function ends FindEntry's walk, and the lone null-pfn entry makes this map
    // match nothing.
    static const AFX_MSGMAP messageMap = {nullptr, entries};
    return &messageMap;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

BOOL CCmdTarget::OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* handlerInfo)
{
    // The high word tells the two uses of code apart: MAKELONG(code, WM_NOTIFY) carries WM_NOTIFY
    // there, while CN_UPDATE_COMMAND_UI, being -1, has 0xFFFF and stays a WM_COMMAND lookup.
    const bool notify = HIWORD(static_cast<UINT>(code)) == WM_NOTIFY && extra;
    const UINT message = notify ? WM_NOTIFY : WM_COMMAND;
    const AFX_MSGMAP_ENTRY* entry = FindEntry([&](const AFX_MSGMAP_ENTRY& each) {
        if (each.nMessage != message || id < each.nID || id > each.nLastID) return false;
        return notify ? SameNotifyCode(each.nCode, static_cast<UINT>(code)) : each.nCode == static_cast<UINT>(code);
    });
    if (!entry) return FALSE;
    if (handlerInfo) {
        handlerInfo->pTarget = this;
        return TRUE;
    }
    if (notify) {
        const auto* carried = static_cast<AFX_NOTIFY*>(extra);
        return entry->pfn(this, id, reinterpret_cast<LPARAM>(carried->pNMHDR), carried->pResult);
    }
    LRESULT ignored = 0;
    return entry->pfn(this, id, reinterpret_cast<LPARAM>(extra), &ignored);
}

void CCmdUI::Enable(BOOL on)
{
    m_bEnableChanged = TRUE;
    if (m_hMenu) ::EnableMenuItem(m_hMenu, m_nIndex, MF_BYPOSITION | (on ? MF_ENABLED : MF_GRAYED));
}

void CCmdUI::SetCheck(int check)
{
    if (m_hMenu) ::CheckMenuItem(m_hMenu, m_nIndex, MF_BYPOSITION | (check ? MF_CHECKED : MF_UNCHECKED));
}

void CCmdUI::SetRadio(BOOL on)
{
    if (!m_hMenu) return;
    // The radio range is this one item, so its neighbours keep their marks until their own update
    // clears them.
    if (on)
        ::CheckMenuRadioItem(m_hMenu, m_nIndex, m_nIndex, m_nIndex, MF_BYPOSITION);
    else
        ::CheckMenuItem(m_hMenu, m_nIndex, MF_BYPOSITION | MF_UNCHECKED);
}

void CCmdUI::SetText(LPCSTR text)
{
    if (!m_hMenu) return;
    // ModifyMenuA replaces the item's flags, so the grayed, disabled and checked bits are read
    // first and passed back.
    const UINT state = ::GetMenuState(m_hMenu, m_nIndex, MF_BYPOSITION);
    if (state == 0xFFFFFFFFu) return;
    ::ModifyMenuA(m_hMenu, m_nIndex, MF_BYPOSITION | MF_STRING | (state & (MF_GRAYED | MF_DISABLED | MF_CHECKED)),
                  m_nID, text);
}

BOOL CCmdUI::DoUpdate(CCmdTarget* target, BOOL disableIfNoHandler)
{
    if (m_nID == 0 || !target) return TRUE;  // a separator, or nothing to ask
    m_bEnableChanged = FALSE;
    const BOOL handled = target->OnCmdMsg(m_nID, CN_UPDATE_COMMAND_UI, this, nullptr);
    // A handler that called Enable keeps its choice, even FALSE; an id with neither an update nor
    // a command entry ends up grayed.
    if (disableIfNoHandler && !m_bEnableChanged) {
        AFX_CMDHANDLERINFO info;
        Enable(target->OnCmdMsg(m_nID, CN_COMMAND, this, &info));
    }
    return handled;
}

#include "lib/book/CHrdQueue.h"

using kelm::platform::CriticalSectionGuard;

CHrdQueue::CHrdQueue() noexcept
{
    InitializeCriticalSection(&m_lock);
}

CHrdQueue::~CHrdQueue()
{
    DeleteCriticalSection(&m_lock);
}

void CHrdQueue::SetCursor(CProtoElement* item, UINT position) noexcept
{
    m_pCursor = item;
    m_nCursorPos = item ? position : 0;
}

// A consumer waiting on an empty queue finds the first item that arrives under the cursor.
void CHrdQueue::CursorOnTailIfNone()
{
    if (!m_pCursor)
        SetCursor(m_queueList.GetTail(), m_queueList.GetCount());
}

UINT CHrdQueue::AddEmptyElement(CProtoElement* item)
{
    return m_emptyList.AddTail(item);
}

CProtoElement* CHrdQueue::GetSetElement(int take)
{
    return take != 0 ? m_emptyList.RemoveHead(0) : m_emptyList.GetHead();
}

UINT CHrdQueue::SetElement()
{
    CriticalSectionGuard lock(m_lock);
    if (CProtoElement* item = m_emptyList.RemoveHead(0)) {
        m_queueList.AddTail(item);
        CursorOnTailIfNone();
    }
    return m_queueList.GetCount();
}

UINT CHrdQueue::AddElement(CProtoElement* item)
{
    CriticalSectionGuard lock(m_lock);
    if (item) {
        m_queueList.AddTail(item);
        CursorOnTailIfNone();
    }
    return m_queueList.GetCount();
}

UINT CHrdQueue::AddTopElement(CProtoElement* item)
{
    CriticalSectionGuard lock(m_lock);
    if (item) {
        m_queueList.AddHead(item);
        if (m_pCursor)
            ++m_nCursorPos;  // the new item stands in front of the cursor
        else
            CursorOnTailIfNone();
    }
    return m_queueList.GetCount();
}

UINT CHrdQueue::InsertElementAt(CProtoElement* item, UINT n)
{
    CriticalSectionGuard lock(m_lock);
    const UINT before = m_queueList.GetCount();
    const UINT after = m_queueList.InsertAt(item, n);
    if (after != before) {
        // The item took place n; the cursor item moved on when it stood at n or later.
        if (m_pCursor && n <= m_nCursorPos)
            ++m_nCursorPos;
        else
            CursorOnTailIfNone();
    }
    return after;
}

// Finishes a release of an unlinked item: to the pool, deleted, or handed back.
CProtoElement* CHrdQueue::Release(CProtoElement* item, int toPool, int destroy)
{
    if (toPool != 0) {
        m_emptyList.AddTail(item);
        return item;
    }
    if (destroy != 0) {
        delete item;  // the queue owned the item
        return nullptr;
    }
    return item;
}

CProtoElement* CHrdQueue::ReleaseElement(int toPool, int destroy)
{
    CriticalSectionGuard lock(m_lock);
    CProtoElement* item = m_queueList.RemoveHead(0);
    if (!item)
        return nullptr;
    if (item == m_pCursor)
        SetCursor(m_queueList.GetHead(), 1);
    else if (m_pCursor)
        --m_nCursorPos;  // the cursor stood behind the head, so at position 2 or later
    return Release(item, toPool, destroy);
}

CProtoElement* CHrdQueue::ReleaseTailElement(int toPool, int destroy)
{
    CriticalSectionGuard lock(m_lock);
    CProtoElement* item = m_queueList.RemoveTail(0);
    if (!item)
        return nullptr;
    if (item == m_pCursor)
        SetCursor(m_queueList.GetTail(), m_queueList.GetCount());
    return Release(item, toPool, destroy);
}

void CHrdQueue::ReleaseAllElement(int toPool, int destroy)
{
    CriticalSectionGuard lock(m_lock);
    while (CProtoElement* item = m_queueList.RemoveHead(0))
        Release(item, toPool, destroy);
    SetCursor(nullptr, 0);
}

void CHrdQueue::ClearQueue(int destroy)
{
    CriticalSectionGuard lock(m_lock);
    m_emptyList.RemoveAll(destroy);
    m_queueList.RemoveAll(destroy);
    SetCursor(nullptr, 0);  // the cursor item is gone (or no longer queued)
}

UINT CHrdQueue::GetQueueCount()
{
    return m_queueList.GetCount();
}

UINT CHrdQueue::GetEmptyCount()
{
    return m_emptyList.GetCount();
}

CProtoElement* CHrdQueue::GetElement()
{
    CriticalSectionGuard lock(m_lock);
    return m_pCursor;
}

CProtoElement* CHrdQueue::GetTopElement()
{
    CriticalSectionGuard lock(m_lock);
    SetCursor(m_queueList.GetHead(), 1);
    return m_pCursor;
}

CProtoElement* CHrdQueue::GetLastElement()
{
    CriticalSectionGuard lock(m_lock);
    SetCursor(m_queueList.GetTail(), m_queueList.GetCount());
    return m_pCursor;
}

CProtoElement* CHrdQueue::GetAtElement(UINT n)
{
    CriticalSectionGuard lock(m_lock);
    SetCursor(m_queueList.GetAt(n), n);
    return m_pCursor;
}

CProtoElement* CHrdQueue::GetNextElement()
{
    CriticalSectionGuard lock(m_lock);
    if (m_pCursor)
        SetCursor(m_pCursor->m_pNext, m_nCursorPos + 1);
    return m_pCursor;
}

UINT CHrdQueue::GetElementPos(CProtoElement* item)
{
    CriticalSectionGuard lock(m_lock);
    if (!item)
        return m_nCursorPos;
    // Every change to the queue's links happens under m_lock, so the walk is safe here.
    UINT position = 1;
    for (CProtoElement* queued = m_queueList.GetHead(); queued; queued = queued->m_pNext, ++position) {
        if (queued == item)
            return position;
    }
    return 0;
}

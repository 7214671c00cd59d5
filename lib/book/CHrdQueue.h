// A locked queue with a pool of empty items for reuse and a read cursor: the hand-over
// between producer and consumer threads (playback data, waveform display points).
#pragma once

#include "lib/book/CHrdList.h"
#include "platform/WinSync.h"
#include "platform/WinTypes.h"

/// Queue of filled CProtoElement items (oldest at the head) plus a pool of empty ones.
/// Items circulate: taken from the pool (GetSetElement, SetElement), filled, queued,
/// consumed, and handed back to the pool (ReleaseElement(1, ...)).
///
/// The cursor points at one queued item or is null; its position is the item's 1-based place
/// in the queue, 0 exactly when there is no cursor. Every operation keeps the two in step:
/// an item arriving in front of the cursor moves the position up, one leaving in front of it
/// moves it down, and a removed cursor item moves the cursor to the new head or tail.
///
/// Ownership: items in the queue or the pool belong to this object; releasing hands them
/// back (destroy == 0) or deletes them through their virtual destructor. The destructor
/// frees only the locks: owners call ClearQueue(1) or ReleaseAllElement first.
///
/// Threads: a producer (SetElement, AddElement) and a consumer (GetElement, GetNextElement,
/// ReleaseElement) may share the queue. The queue's own lock is always taken before the
/// locks of its two lists. AddEmptyElement and GetSetElement touch only the pool (which
/// locks itself) and belong to the thread that fills items.
class CHrdQueue {
public:
    CHrdQueue() noexcept;
    /// Frees the locks only; queued and pooled items are left as they are.
    virtual ~CHrdQueue();
    CHrdQueue(const CHrdQueue&) = delete;
    CHrdQueue& operator=(const CHrdQueue&) = delete;

    /// Appends an empty item to the pool; null changes nothing. Returns the pool count.
    UINT AddEmptyElement(CProtoElement* item);
    /// take != 0: removes and returns the pool's head; take == 0: returns it and leaves it.
    /// Null when the pool is empty.
    CProtoElement* GetSetElement(int take);
    /// Moves the pool's head to the queue's tail (nothing when the pool is empty). Returns
    /// the queue count.
    UINT SetElement();
    /// Appends the item to the queue; null changes nothing. Returns the queue count.
    UINT AddElement(CProtoElement* item);
    /// Puts the item at the queue's head, in front of the cursor; null changes nothing.
    /// Returns the queue count.
    UINT AddTopElement(CProtoElement* item);
    /// Inserts the item so that it becomes the n-th (CHrdList::InsertAt rules: 1..count + 1,
    /// else nothing). Returns the queue count.
    UINT InsertElementAt(CProtoElement* item, UINT n);

    /// Removes the queue's head: toPool != 0 appends it to the pool and returns it; else
    /// destroy != 0 deletes it (null); else returns it unlinked. Empty queue: null.
    CProtoElement* ReleaseElement(int toPool, int destroy);
    /// The same for the queue's tail.
    CProtoElement* ReleaseTailElement(int toPool, int destroy);
    /// Every queued item goes to the pool, or is deleted, or is only unlinked; no cursor.
    void ReleaseAllElement(int toPool, int destroy);
    /// Empties pool and queue (CHrdList::RemoveAll(destroy) on both); no cursor.
    void ClearQueue(int destroy);

    /// Number of queued items.
    UINT GetQueueCount();
    /// Number of pooled items.
    UINT GetEmptyCount();

    /// The cursor item, or null.
    CProtoElement* GetElement();
    /// Puts the cursor on the queue's head (position 1) and returns it; null when empty.
    CProtoElement* GetTopElement();
    /// Puts the cursor on the queue's tail (position = count) and returns it; null when empty.
    CProtoElement* GetLastElement();
    /// Puts the cursor on the n-th item and returns it; n == 0 or past the end: no cursor,
    /// null.
    CProtoElement* GetAtElement(UINT n);
    /// Moves the cursor one item on and returns it; past the tail the cursor becomes null.
    /// Without a cursor: null.
    CProtoElement* GetNextElement();
    /// Null item: the cursor position (0 without a cursor). Otherwise the item's 1-based
    /// position in the queue, 0 when it is not queued.
    UINT GetElementPos(CProtoElement* item);

private:
    // Helpers below run with m_lock held.
    void SetCursor(CProtoElement* item, UINT position) noexcept;
    void CursorOnTailIfNone();
    CProtoElement* Release(CProtoElement* item, int toPool, int destroy);

    CHrdList m_emptyList;               ///< the pool of empty items
    CHrdList m_queueList;               ///< filled items, oldest at the head
    CProtoElement* m_pCursor = nullptr;  ///< a queued item or null
    UINT m_nCursorPos = 0;              ///< 1-based position of m_pCursor, 0 when null
    CRITICAL_SECTION m_lock;
};

// The intrusive doubly linked list that carries every list of the library and the main
// program (undo steps, clipboard items, file-name lists, audio and disc blocks).
#pragma once

#include <atomic>

#include "lib/book/CProtoElement.h"
#include "platform/WinSync.h"
#include "platform/WinTypes.h"

/// Doubly linked list of CProtoElement items with its own lock. Positions are 1-based; 0
/// means none.
///
/// Ownership: the list owns an item while it is linked in. The Remove* operations either
/// hand it back with its links cleared (destroy == 0) or delete it through its virtual
/// destructor (destroy != 0). The destructor frees only the lock: owners empty the list
/// first (RemoveAll), since items may live in pools the list must not delete.
/// An item given to an Add or Insert operation must not be linked in any list.
///
/// Threads: every operation takes the list's lock, so threads may share a list; the lock is
/// recursive. A sort holds it for its whole run (Compare is called under it) and stops
/// early when another thread calls CancelSort. Walking the items through m_pNext is safe
/// only while no other thread changes the list.
class CHrdList {
public:
    CHrdList() noexcept;
    /// Frees the lock only; linked items are neither unlinked nor deleted.
    virtual ~CHrdList();
    CHrdList(const CHrdList&) = delete;
    CHrdList& operator=(const CHrdList&) = delete;

    /// First item, or null when empty.
    CProtoElement* GetHead();
    /// Last item, or null when empty.
    CProtoElement* GetTail();
    /// Number of linked items.
    UINT GetCount();

    /// Links the item at the head; a null item changes nothing. Returns the new count.
    UINT AddHead(CProtoElement* item);
    /// Links the item at the tail; a null item changes nothing. Returns the new count.
    UINT AddTail(CProtoElement* item);
    /// Links the item after pos (pos the tail: as AddTail); null pos or item: nothing.
    UINT AddNext(CProtoElement* pos, CProtoElement* item);
    /// Links the item before pos (pos the head: as AddHead); null pos or item: nothing.
    UINT AddPrev(CProtoElement* pos, CProtoElement* item);

    /// Unlinks the head. destroy == 0: returns it with cleared links; else deletes it and
    /// returns the new head (null when the list emptied). Empty list: null.
    CProtoElement* RemoveHead(int destroy);
    /// Mirror of RemoveHead for the tail; with destroy returns the new tail.
    CProtoElement* RemoveTail(int destroy);
    /// Unlinks every item, deleting each when destroy != 0, else clearing its links (so the
    /// items must still be alive).
    void RemoveAll(int destroy);
    /// Unlinks the n-th item: n == 1 and n == count act as RemoveHead / RemoveTail; n == 0,
    /// n > count or an empty list: null, no change; otherwise returns the item with cleared
    /// links, or deletes it and returns null.
    CProtoElement* RemoveAt(UINT n, int destroy);
    /// Unlinks the item: the head / tail act as RemoveHead / RemoveTail; an item without a
    /// next or a previous link (so not inside this list) comes back unchanged; otherwise
    /// returns it with cleared links, or deletes it and returns null. Null: null.
    CProtoElement* RemoveElement(CProtoElement* item, int destroy);

    /// The n-th item, walked from the nearer end; null for n == 0, n > count, empty list.
    CProtoElement* GetAt(UINT n);
    /// Links the item so that it becomes the n-th: n == 1 adds at the head, n == count + 1
    /// at the tail; any other n outside 1..count + 1, or a null item, changes nothing.
    /// Returns the count.
    UINT InsertAt(CProtoElement* item, UINT n);
    /// Recounts from the head along the next links, makes the last item reached the tail
    /// and returns the count.
    UINT SetCount();

    /// Sorts in place by Compare (quick sort, pivot the first item of each range; the
    /// recursion takes the smaller part, so a sorted or all-equal list cannot exhaust the
    /// stack). Quadratic on sorted input: meant for short lists. Clears the abort flag first.
    void QuickSort();
    /// Sorts in place by Compare (comb sort, gap shrinking by 10/13). Clears the abort flag
    /// first. A strict Compare, which would swap equal items for ever, is stopped once
    /// count + 1 passes at gap 1 have run and traced.
    void ComSort();
    /// Makes a running sort return at its next check, leaving the items partly sorted but all
    /// linked. May be called from any thread; before a sort it has no effect.
    void CancelSort() noexcept;

    /// Exchanges the items at positions a and b (1-based); nothing when a == b or either
    /// position is out of range.
    void Swap(int a, int b);
    /// Exchanges two items of this list by relinking (in either order, neighbours or not);
    /// nothing when either is null or both are the same item.
    void Swap(CProtoElement* a, CProtoElement* b);

private:
    // Helpers below run with m_lock held.
    void LinkAfter(CProtoElement* pos, CProtoElement* item) noexcept;
    void LinkBefore(CProtoElement* pos, CProtoElement* item) noexcept;
    void Unlink(CProtoElement* item) noexcept;
    CProtoElement* Walk(UINT n) const noexcept;
    CProtoElement* RemoveLinked(CProtoElement* item, int destroy);
    void SwapLinked(CProtoElement* a, CProtoElement* b) noexcept;
    template <class SortRun>
    void SortAsArray(const char* name, SortRun run);

    std::atomic<int> m_nAbort{0};  ///< nonzero stops a running sort (set from any thread)
    UINT m_nCount = 0;
    CProtoElement* m_pHead = nullptr;
    CProtoElement* m_pTail = nullptr;
    CRITICAL_SECTION m_lock;
};

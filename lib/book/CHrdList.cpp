#include "lib/book/CHrdList.h"

#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "platform/Trace.h"

using kelm::platform::CriticalSectionGuard;

namespace {

constexpr kelm::platform::TraceTag kTrace("CHrdList");

using Items = std::vector<CProtoElement*>;

// Quick sort of items[lo..hi] (inclusive) with the first item of each range as pivot:
// items that may stand before the pivot gather behind it, then the pivot moves between the
// two parts. The smaller part recurses and the larger one loops, so the depth stays below
// log2(count) even when every partition is one-sided (sorted or all-equal input).
void QuickSortRange(Items& items, int64_t lo, int64_t hi, const std::atomic<int>& abort)
{
    while (lo < hi && !abort.load(std::memory_order_relaxed)) {
        int64_t last = lo;
        for (int64_t i = lo + 1; i <= hi; ++i) {
            if (abort.load(std::memory_order_relaxed))
                return;
            if (items[i]->Compare(items[lo]) != 0) {
                ++last;
                std::swap(items[i], items[last]);
            }
        }
        std::swap(items[lo], items[last]);
        if (last - lo < hi - last) {
            QuickSortRange(items, lo, last - 1, abort);
            lo = last + 1;
        } else {
            QuickSortRange(items, last + 1, hi, abort);
            hi = last - 1;
        }
    }
}

// Comb sort: passes over pairs `gap` apart, the gap shrinking by 10/13 down to 1, until a
// pass at gap 1 swaps nothing. A pair is swapped when the first may not stand before the
// second. With a valid Compare, count + 1 passes at gap 1 always suffice (it is then a
// bubble sort); more means Compare is strict and would swap equal items for ever.
void CombSort(Items& items, const std::atomic<int>& abort)
{
    const uint64_t count = items.size();
    uint64_t gap = count;
    uint64_t passesAtGapOne = 0;
    bool swapped = false;
    do {
        gap = (gap * 10 + 3) / 13;
        if (gap == 1 && ++passesAtGapOne > count + 1) {
            kTrace("ComSort: Compare swaps equal items; sort stopped");
            return;
        }
        swapped = false;
        for (uint64_t c = 0; c + gap < count; ++c) {
            if (abort.load(std::memory_order_relaxed))
                return;
            if (items[c]->Compare(items[c + gap]) == 0) {
                std::swap(items[c], items[c + gap]);
                swapped = true;
            }
        }
    } while ((swapped || gap >= 2) && !abort.load(std::memory_order_relaxed));
}

void ClearLinks(CProtoElement* item) noexcept
{
    item->m_pNext = nullptr;
    item->m_pPrev = nullptr;
}

}  // namespace

CHrdList::CHrdList() noexcept
{
    InitializeCriticalSection(&m_lock);
}

CHrdList::~CHrdList()
{
    DeleteCriticalSection(&m_lock);
}

CProtoElement* CHrdList::GetHead()
{
    CriticalSectionGuard lock(m_lock);
    return m_pHead;
}

CProtoElement* CHrdList::GetTail()
{
    CriticalSectionGuard lock(m_lock);
    return m_pTail;
}

UINT CHrdList::GetCount()
{
    CriticalSectionGuard lock(m_lock);
    return m_nCount;
}

void CHrdList::LinkAfter(CProtoElement* pos, CProtoElement* item) noexcept
{
    item->m_pPrev = pos;
    item->m_pNext = pos ? pos->m_pNext : m_pHead;
    if (item->m_pNext)
        item->m_pNext->m_pPrev = item;
    else
        m_pTail = item;
    if (pos)
        pos->m_pNext = item;
    else
        m_pHead = item;
    ++m_nCount;
}

void CHrdList::LinkBefore(CProtoElement* pos, CProtoElement* item) noexcept
{
    LinkAfter(pos ? pos->m_pPrev : m_pTail, item);
}

void CHrdList::Unlink(CProtoElement* item) noexcept
{
    if (item->m_pPrev)
        item->m_pPrev->m_pNext = item->m_pNext;
    else
        m_pHead = item->m_pNext;
    if (item->m_pNext)
        item->m_pNext->m_pPrev = item->m_pPrev;
    else
        m_pTail = item->m_pPrev;
    ClearLinks(item);
    --m_nCount;
}

CProtoElement* CHrdList::Walk(UINT n) const noexcept
{
    if (n == 0 || n > m_nCount)
        return nullptr;
    CProtoElement* item = nullptr;
    if (n > m_nCount / 2) {
        item = m_pTail;
        for (UINT step = m_nCount - n; step > 0; --step)
            item = item->m_pPrev;
    } else {
        item = m_pHead;
        for (UINT step = n - 1; step > 0; --step)
            item = item->m_pNext;
    }
    return item;
}

UINT CHrdList::AddHead(CProtoElement* item)
{
    CriticalSectionGuard lock(m_lock);
    if (item)
        LinkAfter(nullptr, item);
    return m_nCount;
}

UINT CHrdList::AddTail(CProtoElement* item)
{
    CriticalSectionGuard lock(m_lock);
    if (item)
        LinkAfter(m_pTail, item);
    return m_nCount;
}

UINT CHrdList::AddNext(CProtoElement* pos, CProtoElement* item)
{
    CriticalSectionGuard lock(m_lock);
    if (pos && item)
        LinkAfter(pos, item);
    return m_nCount;
}

UINT CHrdList::AddPrev(CProtoElement* pos, CProtoElement* item)
{
    CriticalSectionGuard lock(m_lock);
    if (pos && item)
        LinkBefore(pos, item);
    return m_nCount;
}

// Unlinks a linked item and finishes the removal: hands it back, or deletes it (the list
// owned it) and answers what RemoveHead / RemoveTail promise: the new head when it was the
// head, the new tail when it was the tail, else null.
CProtoElement* CHrdList::RemoveLinked(CProtoElement* item, int destroy)
{
    const bool wasHead = item == m_pHead;
    const bool wasTail = item == m_pTail;
    Unlink(item);
    if (destroy == 0)
        return item;
    delete item;
    return wasHead ? m_pHead : wasTail ? m_pTail : nullptr;
}

CProtoElement* CHrdList::RemoveHead(int destroy)
{
    CriticalSectionGuard lock(m_lock);
    return m_pHead ? RemoveLinked(m_pHead, destroy) : nullptr;
}

CProtoElement* CHrdList::RemoveTail(int destroy)
{
    CriticalSectionGuard lock(m_lock);
    return m_pTail ? RemoveLinked(m_pTail, destroy) : nullptr;
}

void CHrdList::RemoveAll(int destroy)
{
    CriticalSectionGuard lock(m_lock);
    CProtoElement* item = m_pHead;
    m_pHead = m_pTail = nullptr;
    m_nCount = 0;
    while (item) {
        CProtoElement* next = item->m_pNext;
        ClearLinks(item);
        if (destroy != 0)
            delete item;  // the list owned the item
        item = next;
    }
}

CProtoElement* CHrdList::RemoveAt(UINT n, int destroy)
{
    CriticalSectionGuard lock(m_lock);
    if (n == 0 || n > m_nCount)
        return nullptr;
    return RemoveLinked(Walk(n), destroy);
}

CProtoElement* CHrdList::RemoveElement(CProtoElement* item, int destroy)
{
    CriticalSectionGuard lock(m_lock);
    if (!item)
        return nullptr;
    if (item == m_pHead || item == m_pTail)
        return RemoveLinked(item, destroy);
    // Inside a list both links are set; Unlink clears them, so a second removal of the same
    // item ends here instead of counting it out twice.
    if (!item->m_pNext || !item->m_pPrev)
        return item;
    return RemoveLinked(item, destroy);
}

CProtoElement* CHrdList::GetAt(UINT n)
{
    CriticalSectionGuard lock(m_lock);
    return Walk(n);
}

UINT CHrdList::InsertAt(CProtoElement* item, UINT n)
{
    CriticalSectionGuard lock(m_lock);
    if (!item || n == 0 || n > m_nCount + 1)
        return m_nCount;
    if (n == m_nCount + 1)
        LinkAfter(m_pTail, item);
    else
        LinkBefore(Walk(n), item);
    return m_nCount;
}

UINT CHrdList::SetCount()
{
    CriticalSectionGuard lock(m_lock);
    UINT count = 0;
    CProtoElement* last = nullptr;
    for (CProtoElement* item = m_pHead; item; item = item->m_pNext) {
        last = item;
        ++count;
    }
    m_pTail = last;
    m_nCount = count;
    return m_nCount;
}

// Runs a sort over an array of the items and relinks the list in the array's order (also
// after an abort: every item stays linked). Sorting through positional walks on the links
// would cost a walk per comparison; the array keeps the order of operations the same.
template <class SortRun>
void CHrdList::SortAsArray(const char* name, SortRun run)
{
    CriticalSectionGuard lock(m_lock);
    m_nAbort.store(0);
    if (m_nCount < 2)
        return;
    Items items;
    try {
        items.reserve(m_nCount);
    } catch (const std::bad_alloc&) {
        kTrace("%s: out of memory, list left unsorted", name);
        return;
    }
    for (CProtoElement* item = m_pHead; item; item = item->m_pNext)
        items.push_back(item);
    run(items);
    m_pHead = m_pTail = nullptr;
    m_nCount = 0;
    for (CProtoElement* item : items)
        LinkAfter(m_pTail, item);
}

void CHrdList::QuickSort()
{
    SortAsArray("QuickSort", [this](Items& items) {
        QuickSortRange(items, 0, static_cast<int64_t>(items.size()) - 1, m_nAbort);
    });
}

void CHrdList::ComSort()
{
    SortAsArray("ComSort", [this](Items& items) { CombSort(items, m_nAbort); });
}

void CHrdList::CancelSort() noexcept
{
    m_nAbort.store(1);
}

void CHrdList::Swap(int a, int b)
{
    CriticalSectionGuard lock(m_lock);
    if (a == b || a < 1 || b < 1)
        return;
    SwapLinked(Walk(static_cast<UINT>(a)), Walk(static_cast<UINT>(b)));
}

void CHrdList::Swap(CProtoElement* a, CProtoElement* b)
{
    CriticalSectionGuard lock(m_lock);
    SwapLinked(a, b);
}

void CHrdList::SwapLinked(CProtoElement* a, CProtoElement* b) noexcept
{
    if (!a || !b || a == b)
        return;
    if (b->m_pNext == a)
        std::swap(a, b);  // from here on a stands before b when they are neighbours
    CProtoElement* aPrev = a->m_pPrev;
    CProtoElement* bNext = b->m_pNext;
    if (a->m_pNext == b) {
        b->m_pPrev = aPrev;
        b->m_pNext = a;
        a->m_pPrev = b;
        a->m_pNext = bNext;
        (aPrev ? aPrev->m_pNext : m_pHead) = b;
        (bNext ? bNext->m_pPrev : m_pTail) = a;
        return;
    }
    CProtoElement* aNext = a->m_pNext;
    CProtoElement* bPrev = b->m_pPrev;
    a->m_pPrev = bPrev;
    a->m_pNext = bNext;
    b->m_pPrev = aPrev;
    b->m_pNext = aNext;
    (aPrev ? aPrev->m_pNext : m_pHead) = b;
    (aNext ? aNext->m_pPrev : m_pTail) = b;
    (bPrev ? bPrev->m_pNext : m_pHead) = a;
    (bNext ? bNext->m_pPrev : m_pTail) = a;
}

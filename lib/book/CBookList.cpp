#include "lib/book/CBookList.h"

using kelm::platform::CriticalSectionGuard;

// Design notes:
// (1) Each chain holds exactly the elements linked into it, in reading order, so a chain
//     neighbour can be found by scanning the list back to the nearest member.
// (2) An element in no chain has both chain links null and m_chain None; removing any
//     element relinks its list and chain neighbours around it alone, and an emptied list or
//     chain has both ends null.

CBookElement::~CBookElement() = default;

namespace {

void ClearLinks(CBookElement* e) noexcept
{
    e->m_pNextList = e->m_pPrevList = nullptr;
    e->m_pNextChain = e->m_pPrevChain = nullptr;
}

}  // namespace

CBookList::CBookList() noexcept
{
    InitializeCriticalSection(&m_lock);
}

CBookList::~CBookList()
{
    DeleteCriticalSection(&m_lock);
}

CBookList::ChainEnds& CBookList::EndsOf(Chain chain) noexcept
{
    return chain == Chain::Heading ? m_headings : m_pages;
}

CBookElement* CBookList::InitElement(CBookElement* e)
{
    if (e) {
        ClearLinks(e);
        e->m_wFlags = 0;
        e->m_chain = Chain::None;
    }
    return e;
}

CBookElement* CBookList::GetListHead()
{
    CriticalSectionGuard lock(m_lock);
    return m_pListHead;
}

CBookElement* CBookList::GetListTail()
{
    CriticalSectionGuard lock(m_lock);
    return m_pListTail;
}

CBookElement* CBookList::GetHeadingHead()
{
    CriticalSectionGuard lock(m_lock);
    return m_headings.pHead;
}

CBookElement* CBookList::GetHeadingTail()
{
    CriticalSectionGuard lock(m_lock);
    return m_headings.pTail;
}

CBookElement* CBookList::GetPageHead()
{
    CriticalSectionGuard lock(m_lock);
    return m_pages.pHead;
}

CBookElement* CBookList::GetPageTail()
{
    CriticalSectionGuard lock(m_lock);
    return m_pages.pTail;
}

int CBookList::GetListCount()
{
    CriticalSectionGuard lock(m_lock);
    return m_nListCount;
}

int CBookList::GetHeadingCount()
{
    CriticalSectionGuard lock(m_lock);
    return m_headings.nCount;
}

int CBookList::GetPageCount()
{
    CriticalSectionGuard lock(m_lock);
    return m_pages.nCount;
}

CBookElement* CBookList::GetNextList(CBookElement* e)
{
    CriticalSectionGuard lock(m_lock);
    return e ? e->m_pNextList : nullptr;
}

CBookElement* CBookList::GetPrevList(CBookElement* e)
{
    CriticalSectionGuard lock(m_lock);
    return e ? e->m_pPrevList : nullptr;
}

CBookElement* CBookList::GetNextElement(CBookElement* e)
{
    CriticalSectionGuard lock(m_lock);
    return e ? e->m_pNextChain : nullptr;
}

CBookElement* CBookList::GetPrevElement(CBookElement* e)
{
    CriticalSectionGuard lock(m_lock);
    return e ? e->m_pPrevChain : nullptr;
}

// Links e into the list after pos (null pos: at the head), with no chain yet.
void CBookList::LinkListAfter(CBookElement* pos, CBookElement* e) noexcept
{
    ClearLinks(e);
    e->m_chain = Chain::None;
    e->m_pPrevList = pos;
    e->m_pNextList = pos ? pos->m_pNextList : m_pListHead;
    if (e->m_pNextList)
        e->m_pNextList->m_pPrevList = e;
    else
        m_pListTail = e;
    if (pos)
        pos->m_pNextList = e;
    else
        m_pListHead = e;
    ++m_nListCount;
}

// Links e into the chain after pred (null pred: at the chain's head).
void CBookList::LinkChainAfter(Chain chain, CBookElement* pred, CBookElement* e) noexcept
{
    ChainEnds& ends = EndsOf(chain);
    e->m_chain = chain;
    e->m_pPrevChain = pred;
    e->m_pNextChain = pred ? pred->m_pNextChain : ends.pHead;
    if (e->m_pNextChain)
        e->m_pNextChain->m_pPrevChain = e;
    else
        ends.pTail = e;
    if (pred)
        pred->m_pNextChain = e;
    else
        ends.pHead = e;
    ++ends.nCount;
}

// The nearest member of the chain at or before e in reading order, or null (note 1).
CBookElement* CBookList::ChainMemberAtOrBefore(Chain chain, CBookElement* e) const noexcept
{
    while (e && e->m_chain != chain)
        e = e->m_pPrevList;
    return e;
}

int CBookList::AddAtEnd(Chain chain, CBookElement* e, bool atHead)
{
    CriticalSectionGuard lock(m_lock);
    if (e) {
        LinkListAfter(atHead ? nullptr : m_pListTail, e);
        if (chain != Chain::None)
            LinkChainAfter(chain, atHead ? nullptr : EndsOf(chain).pTail, e);
    }
    return chain == Chain::None ? m_nListCount : EndsOf(chain).nCount;
}

int CBookList::Insert(Chain chain, CBookElement* pos, CBookElement* e, bool after)
{
    CriticalSectionGuard lock(m_lock);
    if (pos && e) {
        LinkListAfter(after ? pos : pos->m_pPrevList, e);
        if (chain != Chain::None)
            LinkChainAfter(chain, ChainMemberAtOrBefore(chain, e->m_pPrevList), e);
    }
    return chain == Chain::None ? m_nListCount : EndsOf(chain).nCount;
}

int CBookList::AddListHead(CBookElement* e)
{
    return AddAtEnd(Chain::None, e, true);
}

int CBookList::AddListTail(CBookElement* e)
{
    return AddAtEnd(Chain::None, e, false);
}

int CBookList::AddHeadingHead(CBookElement* e)
{
    return AddAtEnd(Chain::Heading, e, true);
}

int CBookList::AddHeadingTail(CBookElement* e)
{
    return AddAtEnd(Chain::Heading, e, false);
}

int CBookList::AddPageHead(CBookElement* e)
{
    return AddAtEnd(Chain::Page, e, true);
}

int CBookList::AddPageTail(CBookElement* e)
{
    return AddAtEnd(Chain::Page, e, false);
}

int CBookList::InsertNextList(CBookElement* pos, CBookElement* e)
{
    return Insert(Chain::None, pos, e, true);
}

int CBookList::InsertPrevList(CBookElement* pos, CBookElement* e)
{
    return Insert(Chain::None, pos, e, false);
}

int CBookList::InsertNextHeading(CBookElement* pos, CBookElement* e)
{
    return Insert(Chain::Heading, pos, e, true);
}

int CBookList::InsertPrevHeading(CBookElement* pos, CBookElement* e)
{
    return Insert(Chain::Heading, pos, e, false);
}

int CBookList::InsertNextPage(CBookElement* pos, CBookElement* e)
{
    return Insert(Chain::Page, pos, e, true);
}

int CBookList::InsertPrevPage(CBookElement* pos, CBookElement* e)
{
    return Insert(Chain::Page, pos, e, false);
}

// Takes e out of the list and out of its chain, relinking the neighbours around it alone,
// and clears its links (note 2).
void CBookList::Unlink(CBookElement* e) noexcept
{
    (e->m_pPrevList ? e->m_pPrevList->m_pNextList : m_pListHead) = e->m_pNextList;
    (e->m_pNextList ? e->m_pNextList->m_pPrevList : m_pListTail) = e->m_pPrevList;
    --m_nListCount;
    if (e->m_chain != Chain::None) {
        ChainEnds& ends = EndsOf(e->m_chain);
        (e->m_pPrevChain ? e->m_pPrevChain->m_pNextChain : ends.pHead) = e->m_pNextChain;
        (e->m_pNextChain ? e->m_pNextChain->m_pPrevChain : ends.pTail) = e->m_pPrevChain;
        --ends.nCount;
    }
    ClearLinks(e);
    e->m_chain = Chain::None;
}

// Removes e (an end of the list, or of the chain endsOf) and answers as the Remove
// operations promise: e itself, or after deleting it the new end at the same side.
CBookElement* CBookList::Remove(CBookElement* e, int destroy, bool headEnd, Chain endsOf)
{
    if (!e)
        return nullptr;
    Unlink(e);
    if (destroy == 0)
        return e;
    delete e;  // the caller asked the list to end the element's life
    if (endsOf == Chain::None)
        return headEnd ? m_pListHead : m_pListTail;
    return headEnd ? EndsOf(endsOf).pHead : EndsOf(endsOf).pTail;
}

CBookElement* CBookList::RemoveListHead(int destroy)
{
    CriticalSectionGuard lock(m_lock);
    return Remove(m_pListHead, destroy, true, Chain::None);
}

CBookElement* CBookList::RemoveListTail(int destroy)
{
    CriticalSectionGuard lock(m_lock);
    return Remove(m_pListTail, destroy, false, Chain::None);
}

CBookElement* CBookList::RemoveHeadingHead(int destroy)
{
    CriticalSectionGuard lock(m_lock);
    return Remove(m_headings.pHead, destroy, true, Chain::Heading);
}

CBookElement* CBookList::RemoveHeadingTail(int destroy)
{
    CriticalSectionGuard lock(m_lock);
    return Remove(m_headings.pTail, destroy, false, Chain::Heading);
}

CBookElement* CBookList::RemovePageHead(int destroy)
{
    CriticalSectionGuard lock(m_lock);
    return Remove(m_pages.pHead, destroy, true, Chain::Page);
}

CBookElement* CBookList::RemovePageTail(int destroy)
{
    CriticalSectionGuard lock(m_lock);
    return Remove(m_pages.pTail, destroy, false, Chain::Page);
}

void CBookList::RemoveAll(int destroy)
{
    CriticalSectionGuard lock(m_lock);
    CBookElement* e = m_pListHead;
    m_pListHead = m_pListTail = nullptr;
    m_nListCount = 0;
    m_headings = ChainEnds{};
    m_pages = ChainEnds{};
    while (e) {
        CBookElement* next = e->m_pNextList;
        ClearLinks(e);
        e->m_chain = Chain::None;
        if (destroy != 0)
            delete e;  // the caller asked the list to end the elements' lives
        e = next;
    }
}

// The n-th element of the list (chain None) or of a chain, from the nearer end.
CBookElement* CBookList::Walk(Chain chain, int n) noexcept
{
    const bool inList = chain == Chain::None;
    const int count = inList ? m_nListCount : EndsOf(chain).nCount;
    if (n < 1 || n > count)
        return nullptr;
    if (n < count / 2) {
        CBookElement* e = inList ? m_pListHead : EndsOf(chain).pHead;
        for (int step = n - 1; step > 0; --step)
            e = inList ? e->m_pNextList : e->m_pNextChain;
        return e;
    }
    CBookElement* e = inList ? m_pListTail : EndsOf(chain).pTail;
    for (int step = count - n; step > 0; --step)
        e = inList ? e->m_pPrevList : e->m_pPrevChain;
    return e;
}

CBookElement* CBookList::GetListAt(int n)
{
    CriticalSectionGuard lock(m_lock);
    return Walk(Chain::None, n);
}

CBookElement* CBookList::GetHeadingAt(int n)
{
    CriticalSectionGuard lock(m_lock);
    return Walk(Chain::Heading, n);
}

CBookElement* CBookList::GetPageAt(int n)
{
    CriticalSectionGuard lock(m_lock);
    return Walk(Chain::Page, n);
}

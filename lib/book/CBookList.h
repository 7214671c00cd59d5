// The element list of a book's navigation file: every element in reading order, with the
// headings and the pages threaded through the same elements as two chains, so a reader can
// walk the list, the headings or the pages without searching.
#pragma once

#include <cstdint>

#include "platform/WinSync.h"
#include "platform/WinTypes.h"

/// One element of a CBookList. Derived classes carry the content; the owner sets the kind
/// flags (0x1 heading; 0x2, 0x4, 0x8 a page of one of three kinds) before linking.
/// The list links run in reading order; the chain links connect the element to its
/// neighbours in the heading chain or the page chain (both null for other elements). Which
/// chain an element is in is decided by the operation that linked it (AddHeading*,
/// InsertNextPage ...), not by its flags, so stray flag bits cannot corrupt a chain.
/// Only the CBookList holding the element changes its links.
class CBookElement {
public:
    /// Flags and links cleared.
    CBookElement() noexcept = default;
    /// Copy and assignment take the flags and all four links as they are (the copy is then
    /// not itself linked: give it to a list only after CBookList::InitElement).
    CBookElement(const CBookElement&) noexcept = default;
    CBookElement& operator=(const CBookElement&) noexcept = default;
    virtual ~CBookElement();

    WORD m_wFlags = 0;                      ///< kind flags, set by the owner
    CBookElement* m_pNextList = nullptr;    ///< next element in reading order
    CBookElement* m_pPrevList = nullptr;    ///< previous element in reading order
    CBookElement* m_pNextChain = nullptr;   ///< next heading (page) of the chain
    CBookElement* m_pPrevChain = nullptr;   ///< previous heading (page) of the chain

private:
    friend class CBookList;
    enum class Chain : uint8_t { None, Heading, Page };
    Chain m_chain = Chain::None;  ///< the chain the element was linked into
};

/// Locked doubly linked list of CBookElements in reading order, with a heading chain and a
/// page chain threaded through the same elements; both chains keep reading order.
/// Positions are 1-based; counts are signed 32-bit.
///
/// Ownership: the list never copies an element. It deletes elements (through their virtual
/// destructor) only when a Remove operation is asked to (destroy != 0); otherwise removed
/// elements come back with their four links cleared. The destructor frees only the lock:
/// owners empty the list first (RemoveAll), passing 0 for pooled elements. An element given
/// to an Add or Insert operation must not be linked in any list; pos must be in this one.
/// Not copyable: a copy would share the lock and the elements.
///
/// Threads: every operation takes the list's lock (recursive), so one thread may build the
/// list while another polls its counts and walks what is there through the accessors.
class CBookList {
public:
    CBookList() noexcept;
    /// Frees the lock only; linked elements are left as they are.
    virtual ~CBookList();
    CBookList(const CBookList&) = delete;
    CBookList& operator=(const CBookList&) = delete;

    /// Clears e's four links and its flags; returns e. e must not be linked in a list.
    CBookElement* InitElement(CBookElement* e);

    /// Ends of the list and of the two chains; null when empty.
    CBookElement* GetListHead();
    CBookElement* GetListTail();
    CBookElement* GetHeadingHead();
    CBookElement* GetHeadingTail();
    CBookElement* GetPageHead();
    CBookElement* GetPageTail();
    /// Number of elements, of headings, of pages.
    int GetListCount();
    int GetHeadingCount();
    int GetPageCount();

    /// e's neighbours in reading order; null at the ends or for a null e.
    CBookElement* GetNextList(CBookElement* e);
    CBookElement* GetPrevList(CBookElement* e);
    /// e's neighbours in its chain; null at the chain's ends, for other elements, for null.
    CBookElement* GetNextElement(CBookElement* e);
    CBookElement* GetPrevElement(CBookElement* e);

    /// Links e at the head / tail of the list, in no chain. Returns the element count.
    int AddListHead(CBookElement* e);
    int AddListTail(CBookElement* e);
    /// Links e at the head / tail of the list and of the heading chain. Returns the heading
    /// count.
    int AddHeadingHead(CBookElement* e);
    int AddHeadingTail(CBookElement* e);
    /// Links e at the head / tail of the list and of the page chain. Returns the page count.
    int AddPageHead(CBookElement* e);
    int AddPageTail(CBookElement* e);

    /// Links e after / before pos in the list only. Null pos or e: nothing. Returns the
    /// element count.
    int InsertNextList(CBookElement* pos, CBookElement* e);
    int InsertPrevList(CBookElement* pos, CBookElement* e);
    /// Links e after / before pos in the list and into the heading chain between the nearest
    /// headings before and after it. Null pos or e: nothing. Returns the heading count.
    int InsertNextHeading(CBookElement* pos, CBookElement* e);
    int InsertPrevHeading(CBookElement* pos, CBookElement* e);
    /// The same for the page chain. Returns the page count.
    int InsertNextPage(CBookElement* pos, CBookElement* e);
    int InsertPrevPage(CBookElement* pos, CBookElement* e);

    /// Unlinks the list's first / last element from the list and from its chain.
    /// destroy != 0: deletes it and returns the new first / last element; destroy == 0:
    /// returns it with its links cleared. Empty list: null.
    CBookElement* RemoveListHead(int destroy);
    CBookElement* RemoveListTail(int destroy);
    /// Unlinks the heading chain's first / last element from the chain and from the list
    /// (the elements around it stay). destroy != 0: deletes it and returns the chain's new
    /// first / last element; else returns it with cleared links. Empty chain: null.
    CBookElement* RemoveHeadingHead(int destroy);
    CBookElement* RemoveHeadingTail(int destroy);
    /// The same for the page chain.
    CBookElement* RemovePageHead(int destroy);
    CBookElement* RemovePageTail(int destroy);
    /// Unlinks every element, deleting each when destroy != 0, else clearing its links (so
    /// the elements must still be alive); the list and both chains become empty.
    void RemoveAll(int destroy);

    /// The n-th element of the list / heading chain / page chain, walked from the nearer end;
    /// null for n < 1, n above the count or an empty list.
    CBookElement* GetListAt(int n);
    CBookElement* GetHeadingAt(int n);
    CBookElement* GetPageAt(int n);

private:
    struct ChainEnds {
        CBookElement* pHead = nullptr;
        CBookElement* pTail = nullptr;
        int nCount = 0;
    };
    using Chain = CBookElement::Chain;

    // Helpers below run with m_lock held.
    ChainEnds& EndsOf(Chain chain) noexcept;
    void LinkListAfter(CBookElement* pos, CBookElement* e) noexcept;
    void LinkChainAfter(Chain chain, CBookElement* pred, CBookElement* e) noexcept;
    CBookElement* ChainMemberAtOrBefore(Chain chain, CBookElement* e) const noexcept;
    int Insert(Chain chain, CBookElement* pos, CBookElement* e, bool after);
    int AddAtEnd(Chain chain, CBookElement* e, bool atHead);
    void Unlink(CBookElement* e) noexcept;
    CBookElement* Remove(CBookElement* e, int destroy, bool headEnd, Chain endsOf);
    CBookElement* Walk(Chain chain, int n) noexcept;

    int m_nListCount = 0;
    CBookElement* m_pListHead = nullptr;
    CBookElement* m_pListTail = nullptr;
    ChainEnds m_headings;
    ChainEnds m_pages;
    CRITICAL_SECTION m_lock;
};

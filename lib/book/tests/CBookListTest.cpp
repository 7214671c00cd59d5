#include "lib/book/CBookList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <type_traits>
#include <vector>

namespace {

static_assert(!std::is_copy_constructible_v<CBookList> && !std::is_copy_assignable_v<CBookList>,
              "a copy would share the lock and the elements");

enum class Kind { Plain, Heading, Page };

struct Elem : CBookElement {
    Elem(int elementId, Kind elementKind, WORD flags) : id(elementId), kind(elementKind)
    {
        m_wFlags = flags;
        ++LiveCount();
    }
    ~Elem() override { --LiveCount(); }
    static std::atomic<int>& LiveCount()
    {
        static std::atomic<int> live{0};
        return live;
    }
    int id;
    Kind kind;
};

int IdOf(const CBookElement* e)
{
    return e ? static_cast<const Elem*>(e)->id : -1;
}

// Checks the list against the expected reading order: list links both ways, both chains
// exactly the headings (pages) of that order, both ways, every end, count and position
// lookup, and null chain links on plain elements.
void CheckBook(CBookList& list, const std::vector<Elem*>& order)
{
    std::vector<int> expectedIds;
    for (const Elem* e : order)
        expectedIds.push_back(e->id);
    std::vector<int> ids;
    const CBookElement* previous = nullptr;
    for (CBookElement* e = list.GetListHead(); e && ids.size() <= order.size(); e = list.GetNextList(e)) {
        EXPECT_EQ(list.GetPrevList(e), previous) << "list back link of " << IdOf(e);
        ids.push_back(IdOf(e));
        previous = e;
    }
    ASSERT_EQ(ids, expectedIds);
    EXPECT_EQ(list.GetListTail(), order.empty() ? nullptr : order.back());
    EXPECT_EQ(list.GetListCount(), static_cast<int>(order.size()));
    for (size_t i = 0; i < order.size(); ++i)
        EXPECT_EQ(list.GetListAt(static_cast<int>(i) + 1), order[i]);
    EXPECT_EQ(list.GetListAt(0), nullptr);
    EXPECT_EQ(list.GetListAt(static_cast<int>(order.size()) + 1), nullptr);

    struct ChainView {
        Kind kind;
        CBookElement* head;
        CBookElement* tail;
        int count;
        CBookElement* (CBookList::*at)(int);
    };
    const ChainView chains[] = {
        {Kind::Heading, list.GetHeadingHead(), list.GetHeadingTail(), list.GetHeadingCount(), &CBookList::GetHeadingAt},
        {Kind::Page, list.GetPageHead(), list.GetPageTail(), list.GetPageCount(), &CBookList::GetPageAt},
    };
    for (const ChainView& chain : chains) {
        SCOPED_TRACE(chain.kind == Kind::Heading ? "heading chain" : "page chain");
        std::vector<CBookElement*> expected;
        for (Elem* e : order)
            if (e->kind == chain.kind)
                expected.push_back(e);
        std::vector<CBookElement*> walked;
        const CBookElement* before = nullptr;
        for (CBookElement* e = chain.head; e && walked.size() <= expected.size(); e = list.GetNextElement(e)) {
            EXPECT_EQ(list.GetPrevElement(e), before) << "chain back link of " << IdOf(e);
            walked.push_back(e);
            before = e;
        }
        EXPECT_EQ(walked, expected);
        EXPECT_EQ(chain.tail, expected.empty() ? nullptr : expected.back());
        EXPECT_EQ(chain.count, static_cast<int>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ((list.*chain.at)(static_cast<int>(i) + 1), expected[i]);
        EXPECT_EQ((list.*chain.at)(0), nullptr);
        EXPECT_EQ((list.*chain.at)(static_cast<int>(expected.size()) + 1), nullptr);
    }
    for (Elem* e : order) {
        if (e->kind == Kind::Plain) {
            EXPECT_EQ(e->m_pNextChain, nullptr);
            EXPECT_EQ(e->m_pPrevChain, nullptr);
        }
    }
}

enum class B {
    AddHead, AddTail,            // of the kind given
    InsertNext, InsertPrev,      // of the kind given, next to the element at position `pos`
    RemoveListHead, RemoveListTail,
    RemoveChainHead, RemoveChainTail,  // of the kind given (Heading or Page)
};

// Applies steps to a CBookList and to a plain vector of the reading order, checking after
// each step. Every element is owned by the script until linked, and again once handed back.
class BookScript {
public:
    ~BookScript()
    {
        m_list.RemoveAll(1);
        EXPECT_EQ(Elem::LiveCount(), m_liveBefore);
    }

    // Runs one step; `flags` lets an element carry kind bits of another chain, which must
    // not matter. Returns what the operation returned (count, or id of the element, -1 null).
    int Step(B op, Kind kind, int pos = 0, int destroy = 0, WORD flags = 0)
    {
        const int result = Apply(op, kind, pos, destroy, flags);
        CheckBook(m_list, m_order);
        return result;
    }
    const std::vector<Elem*>& Order() const { return m_order; }
    int CountOf(Kind kind) const
    {
        return static_cast<int>(std::count_if(m_order.begin(), m_order.end(),
                                              [kind](const Elem* e) { return e->kind == kind; }));
    }
    CBookList& List() { return m_list; }

private:
    int Apply(B op, Kind kind, int pos, int destroy, WORD flags)
    {
        switch (op) {
        case B::AddHead:
        case B::AddTail:
        case B::InsertNext:
        case B::InsertPrev:
            return Link(op, kind, pos, flags);
        case B::RemoveListHead:
        case B::RemoveListTail:
        case B::RemoveChainHead:
        case B::RemoveChainTail:
            return Remove(op, kind, destroy);
        }
        return -1;
    }

    int Link(B op, Kind kind, int pos, WORD flags)
    {
        auto e = std::make_unique<Elem>(m_nextId++, kind, flags);
        const bool insert = op == B::InsertNext || op == B::InsertPrev;
        CBookElement* at = insert ? m_list.GetListAt(pos) : nullptr;
        const int result = insert ? Insert(kind, op == B::InsertNext, at, e.get()) : Add(kind, op == B::AddTail, e.get());
        if (insert && !at) {
            EXPECT_EQ(result, kind == Kind::Plain ? static_cast<int>(m_order.size()) : CountOf(kind));
            return result;  // no position: nothing linked, the element is still ours
        }
        size_t index = 0;
        if (op == B::AddTail)
            index = m_order.size();
        else if (op == B::InsertNext)
            index = static_cast<size_t>(pos);
        else if (op == B::InsertPrev)
            index = static_cast<size_t>(pos) - 1;
        m_order.insert(m_order.begin() + static_cast<std::ptrdiff_t>(index), e.release());
        EXPECT_EQ(result, kind == Kind::Plain ? static_cast<int>(m_order.size()) : CountOf(kind));
        return result;
    }

    int Add(Kind kind, bool atTail, CBookElement* e)
    {
        switch (kind) {
        case Kind::Plain:
            return atTail ? m_list.AddListTail(e) : m_list.AddListHead(e);
        case Kind::Heading:
            return atTail ? m_list.AddHeadingTail(e) : m_list.AddHeadingHead(e);
        case Kind::Page:
            return atTail ? m_list.AddPageTail(e) : m_list.AddPageHead(e);
        }
        return -1;
    }

    int Insert(Kind kind, bool next, CBookElement* pos, CBookElement* e)
    {
        switch (kind) {
        case Kind::Plain:
            return next ? m_list.InsertNextList(pos, e) : m_list.InsertPrevList(pos, e);
        case Kind::Heading:
            return next ? m_list.InsertNextHeading(pos, e) : m_list.InsertPrevHeading(pos, e);
        case Kind::Page:
            return next ? m_list.InsertNextPage(pos, e) : m_list.InsertPrevPage(pos, e);
        }
        return -1;
    }

    int Remove(B op, Kind kind, int destroy)
    {
        // Where the removed element sits in the reading order, by the model.
        auto first = std::find_if(m_order.begin(), m_order.end(), [kind](const Elem* e) { return e->kind == kind; });
        auto last = std::find_if(m_order.rbegin(), m_order.rend(), [kind](const Elem* e) { return e->kind == kind; });
        std::vector<Elem*>::iterator victim = m_order.end();
        CBookElement* returned = nullptr;
        switch (op) {
        case B::RemoveListHead:
            victim = m_order.begin();
            break;
        case B::RemoveListTail:
            victim = m_order.empty() ? m_order.end() : m_order.end() - 1;
            break;
        case B::RemoveChainHead:
            victim = first;
            break;
        case B::RemoveChainTail:
            victim = last == m_order.rend() ? m_order.end() : std::prev(last.base());
            break;
        default:
            break;
        }
        const WORD flagsBefore = victim != m_order.end() ? (*victim)->m_wFlags : 0;
        const bool heading = kind == Kind::Heading;
        switch (op) {
        case B::RemoveListHead:
            returned = m_list.RemoveListHead(destroy);
            break;
        case B::RemoveListTail:
            returned = m_list.RemoveListTail(destroy);
            break;
        case B::RemoveChainHead:
            returned = heading ? m_list.RemoveHeadingHead(destroy) : m_list.RemovePageHead(destroy);
            break;
        case B::RemoveChainTail:
            returned = heading ? m_list.RemoveHeadingTail(destroy) : m_list.RemovePageTail(destroy);
            break;
        default:
            break;
        }
        if (victim == m_order.end()) {
            EXPECT_EQ(returned, nullptr) << "nothing to remove";
            return IdOf(returned);
        }
        Elem* removed = *victim;
        m_order.erase(victim);
        if (destroy == 0) {
            EXPECT_EQ(returned, removed);
            EXPECT_EQ(removed->m_pNextList, nullptr);
            EXPECT_EQ(removed->m_pPrevList, nullptr);
            EXPECT_EQ(removed->m_pNextChain, nullptr);
            EXPECT_EQ(removed->m_pPrevChain, nullptr);
            EXPECT_EQ(removed->m_wFlags, flagsBefore) << "flags are the owner's";
            const int id = removed->id;
            delete removed;
            return id;
        }
        // Destroyed: the answer is the new end on the same side.
        const Elem* newEnd = nullptr;
        const bool headSide = op == B::RemoveListHead || op == B::RemoveChainHead;
        const bool listSide = op == B::RemoveListHead || op == B::RemoveListTail;
        std::vector<const Elem*> side;
        for (const Elem* e : m_order)
            if (listSide || e->kind == kind)
                side.push_back(e);
        if (!side.empty())
            newEnd = headSide ? side.front() : side.back();
        EXPECT_EQ(returned, newEnd);
        return IdOf(returned);
    }

    const int m_liveBefore = Elem::LiveCount();
    CBookList m_list;
    std::vector<Elem*> m_order;
    int m_nextId = 1;
};

constexpr WORD kHeadingFlag = 0x1;
constexpr WORD kPageFlag = 0x2;

TEST(CBookListTest, HeadingsAndPagesChainedThroughAddInsertAndRemove)
{
    BookScript book;
    // Building: every Add and Insert at both ends and in the middle.
    EXPECT_EQ(book.Step(B::AddTail, Kind::Heading, 0, 0, kHeadingFlag), 1);  // all four ends
    book.Step(B::AddTail, Kind::Plain);
    book.Step(B::AddTail, Kind::Page, 0, 0, kPageFlag);
    book.Step(B::AddTail, Kind::Plain);
    book.Step(B::AddTail, Kind::Heading, 0, 0, kHeadingFlag);
    book.Step(B::AddTail, Kind::Page, 0, 0, 0x4);
    book.Step(B::AddHead, Kind::Page, 0, 0, 0x8);
    book.Step(B::AddHead, Kind::Heading, 0, 0, kHeadingFlag);
    book.Step(B::AddHead, Kind::Plain);
    // reading order now: plain, H, p, H, plain, p, plain, H, p
    book.Step(B::InsertNext, Kind::Heading, 5, 0, kHeadingFlag);   // after a plain element, between headings
    book.Step(B::InsertPrev, Kind::Heading, 4, 0, kHeadingFlag);   // before a heading
    book.Step(B::AddTail, Kind::Plain);
    book.Step(B::InsertNext, Kind::Heading, 12, 0, kHeadingFlag);  // after a plain element past the last heading
    book.Step(B::InsertPrev, Kind::Page, 1, 0, kPageFlag);         // before the list head: new page head
    book.Step(B::InsertNext, Kind::Page, 14, 0, kPageFlag);        // after the list tail
    book.Step(B::InsertNext, Kind::Plain, 7);
    book.Step(B::InsertPrev, Kind::Plain, 1);
    EXPECT_EQ(book.Step(B::InsertNext, Kind::Heading, 0, 0, kHeadingFlag), book.CountOf(Kind::Heading));  // no pos
    ASSERT_EQ(book.Order().size(), 17u);

    // Removing from every end; the chain removals take one element out of the middle of
    // the list and leave its neighbours linked.
    book.Step(B::RemoveChainHead, Kind::Heading, 0, 0);
    book.Step(B::RemoveChainTail, Kind::Heading, 0, 1);
    book.Step(B::RemoveChainHead, Kind::Page, 0, 1);
    book.Step(B::RemoveChainTail, Kind::Page, 0, 0);
    book.Step(B::RemoveListHead, Kind::Plain, 0, 1);
    book.Step(B::RemoveListTail, Kind::Plain, 0, 0);
    // Empty each chain completely: both of its ends become null, the rest of the list stays.
    while (book.CountOf(Kind::Heading) > 0)
        book.Step(B::RemoveChainTail, Kind::Heading, 0, 1);
    book.Step(B::RemoveChainTail, Kind::Heading, 0, 1);  // empty chain: null
    while (book.CountOf(Kind::Page) > 0)
        book.Step(B::RemoveChainHead, Kind::Page, 0, 0);
    EXPECT_GT(book.Order().size(), 0u);
    while (!book.Order().empty())
        book.Step(B::RemoveListHead, Kind::Plain, 0, 1);
    EXPECT_EQ(book.Step(B::RemoveListTail, Kind::Plain, 0, 1), -1);
}

TEST(CBookListTest, RemoveListHeadOfOneHeadingEmptiesEverything)
{
    for (int destroy : {0, 1}) {
        SCOPED_TRACE(destroy);
        BookScript book;
        book.Step(B::AddTail, Kind::Heading, 0, 0, kHeadingFlag);
        book.Step(B::RemoveListHead, Kind::Plain, 0, destroy);  // checker: every end null, counts 0
    }
}

TEST(CBookListTest, ChainMembershipFollowsTheLinkingCallNotStrayFlags)
{
    BookScript book;
    book.Step(B::AddTail, Kind::Plain, 0, 0, 0x09);    // kind bits, but linked in no chain
    book.Step(B::AddTail, Kind::Page, 0, 0, 0x09);     // a heading bit, yet in the page chain
    book.Step(B::AddTail, Kind::Heading, 0, 0, 0x0F);
    book.Step(B::InsertNext, Kind::Heading, 1, 0, kHeadingFlag);
    book.Step(B::RemoveListHead, Kind::Plain, 0, 0);
    book.Step(B::RemoveListHead, Kind::Plain, 0, 0);
    book.Step(B::RemoveListHead, Kind::Plain, 0, 0);
}

// Random steps of every kind, checked after each; the flags are random too.
TEST(CBookListTest, RandomOperationsKeepListAndChainsConsistent)
{
    BookScript book;
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> pick(0, 99);
    for (int step = 0; step < 1500; ++step) {
        SCOPED_TRACE(step);
        const Kind kind = static_cast<Kind>(pick(random) % 3);
        const WORD flags = static_cast<WORD>(pick(random) % 16);
        const int size = static_cast<int>(book.Order().size());
        const int roll = pick(random);
        if (roll < 20)
            book.Step(roll < 10 ? B::AddHead : B::AddTail, kind, 0, 0, flags);
        else if (roll < 60)
            book.Step(roll < 40 ? B::InsertNext : B::InsertPrev, kind, size ? 1 + pick(random) % size : 0, 0, flags);
        else if (roll < 75)
            book.Step(roll < 67 ? B::RemoveListHead : B::RemoveListTail, kind, 0, pick(random) % 2);
        else
            book.Step(roll < 87 ? B::RemoveChainHead : B::RemoveChainTail,
                      kind == Kind::Plain ? Kind::Heading : kind, 0, pick(random) % 2);
        if (testing::Test::HasFatalFailure())
            return;
    }
}

TEST(CBookListTest, RemoveAllHandsBackClearedElementsOrDestroysThem)
{
    const int liveBefore = Elem::LiveCount();
    std::vector<std::unique_ptr<Elem>> pool;
    CBookList list;
    for (int i = 0; i < 6; ++i)
        pool.push_back(std::make_unique<Elem>(i, Kind::Plain, static_cast<WORD>(1 << (i % 3))));
    list.AddHeadingTail(pool[0].get());
    list.AddPageTail(pool[1].get());
    list.AddListTail(pool[2].get());
    list.AddHeadingTail(pool[3].get());
    list.RemoveAll(0);  // pooled elements: unlinked, not deleted
    CheckBook(list, {});
    for (const auto& e : pool) {
        EXPECT_EQ(e->m_pNextList, nullptr);
        EXPECT_EQ(e->m_pNextChain, nullptr);
        EXPECT_EQ(e->m_pPrevChain, nullptr);
    }
    EXPECT_EQ(list.InitElement(pool[0].get()), pool[0].get());
    EXPECT_EQ(pool[0]->m_wFlags, 0);
    for (auto& e : pool)
        list.AddPageHead(e.release());
    EXPECT_EQ(list.GetPageCount(), 6);
    list.RemoveAll(1);
    CheckBook(list, {});
    EXPECT_EQ(Elem::LiveCount(), liveBefore);
}

// One thread builds the list while another polls the count and walks what is there, as
// the NCC model's builder and navigator do.
TEST(CBookListTest, ReaderWalksWhileBuilderAppends)
{
    constexpr int kElements = 5000;
    CBookList list;
    std::thread builder([&list] {
        for (int id = 1; id <= kElements; ++id) {
            const Kind kind = id % 7 == 0 ? Kind::Heading : id % 5 == 0 ? Kind::Page : Kind::Plain;
            Elem* e = new Elem(id, kind, 0);
            if (kind == Kind::Heading)
                list.AddHeadingTail(e);
            else if (kind == Kind::Page)
                list.AddPageTail(e);
            else
                list.AddListTail(e);
        }
    });
    // Walks on from the last element seen, so each element is visited once.
    int seen = 0;
    int wrongIds = 0;
    CBookElement* last = nullptr;
    while (seen < kElements) {
        CBookElement* next = last ? list.GetNextList(last) : list.GetListHead();
        if (!next) {
            std::this_thread::yield();  // the builder has not got further yet
            continue;
        }
        wrongIds += IdOf(next) != ++seen;
        last = next;
    }
    builder.join();
    EXPECT_EQ(wrongIds, 0);
    EXPECT_EQ(list.GetHeadingCount(), kElements / 7);
    list.RemoveAll(1);
}

}  // namespace

/*
 * Checks the linking, removing, lookup, recounting and swapping of CHrdList, and its use from
 * several threads. Most single operations are rows of a table: a row's start values fill a list,
 * RunListCase performs the operation, and OperationTable compares the answer, the remaining values
 * and the number of items destroyed. Ownership is the thread running through it: an item belongs
 * either to the list or to the test, and IntItem::LiveCount shows whether one was leaked or
 * destroyed unexpectedly. The separate tests cover what needs several calls or hand-made links.
 */
#include "lib/book/CHrdList.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "lib/book/tests/TestItems.h"

using kelm::booktest::CheckedValues;
using kelm::booktest::Fill;
using kelm::booktest::IntItem;
using kelm::booktest::ValueOf;

namespace {

constexpr int kNew = 99;       // value of the item an Add or Insert links
constexpr int kNone = -1;      // a null result
// Has the same number as kNone without a clash, because this one is used as an arg and kNone as a
// result.
constexpr int kForeign = -1;   // RemoveElement argument: an item in no list

// The order matters: OperationTable treats everything up to InsertAt as an operation that makes a
// new item. One that links an item belongs before InsertAt, one that does not belongs after it.
enum class Op { AddHead, AddTail, AddNext, AddPrev, InsertAt, RemoveHead, RemoveTail, RemoveAt, RemoveElement, GetAt };

// One operation on a list built from `start`. `arg` is the position n, or for AddNext,
// AddPrev and RemoveElement the 1-based index of the item passed (0: null, kForeign: an
// unlinked item). `result` is the count returned, or the value of the item returned.
struct ListCase {
    const char* name;
    std::vector<int> start;
    Op op;
    int arg;
    // Passed on to the Remove operations: 0 hands the item back, 1 has the list destroy it. The
    // other operations ignore it.
    int destroy;
    int result;
    std::vector<int> after;
    int destroyed;
};

// A removal with destroy 0 answers the removed item. With destroy 1 it answers the new head or
// tail when an end was removed, and null for an item in the middle: from {1, 2, 3}, RemoveAt 1
// answers 2 and RemoveAt 2 answers null.
const ListCase kListCases[] = {
    {"AddHead on empty", {}, Op::AddHead, 0, 0, 1, {kNew}, 0},
    {"AddHead", {1, 2}, Op::AddHead, 0, 0, 3, {kNew, 1, 2}, 0},
    {"AddTail", {1, 2}, Op::AddTail, 0, 0, 3, {1, 2, kNew}, 0},
    {"AddNext in the middle", {1, 2}, Op::AddNext, 1, 0, 3, {1, kNew, 2}, 0},
    {"AddNext after the tail", {1, 2}, Op::AddNext, 2, 0, 3, {1, 2, kNew}, 0},
    {"AddNext with null pos", {1, 2}, Op::AddNext, 0, 0, 2, {1, 2}, 0},
    {"AddPrev before the head", {1, 2}, Op::AddPrev, 1, 0, 3, {kNew, 1, 2}, 0},
    {"AddPrev in the middle", {1, 2}, Op::AddPrev, 2, 0, 3, {1, kNew, 2}, 0},
    {"AddPrev with null pos", {1, 2}, Op::AddPrev, 0, 0, 2, {1, 2}, 0},
    {"InsertAt 1 on empty", {}, Op::InsertAt, 1, 0, 1, {kNew}, 0},
    {"InsertAt 1", {1, 2, 3}, Op::InsertAt, 1, 0, 4, {kNew, 1, 2, 3}, 0},
    {"InsertAt 2", {1, 2, 3}, Op::InsertAt, 2, 0, 4, {1, kNew, 2, 3}, 0},
    {"InsertAt count", {1, 2, 3}, Op::InsertAt, 3, 0, 4, {1, 2, kNew, 3}, 0},
    {"InsertAt count + 1 appends", {1, 2, 3}, Op::InsertAt, 4, 0, 4, {1, 2, 3, kNew}, 0},
    {"InsertAt count + 2 does nothing", {1, 2, 3}, Op::InsertAt, 5, 0, 3, {1, 2, 3}, 0},
    {"InsertAt 0 does nothing", {1, 2, 3}, Op::InsertAt, 0, 0, 3, {1, 2, 3}, 0},
    {"InsertAt walking from the tail", {1, 2, 3, 4, 5, 6}, Op::InsertAt, 5, 0, 7, {1, 2, 3, 4, kNew, 5, 6}, 0},
    {"RemoveHead hands back", {1, 2}, Op::RemoveHead, 0, 0, 1, {2}, 0},
    {"RemoveHead destroys, answers new head", {1, 2}, Op::RemoveHead, 0, 1, 2, {2}, 1},
    {"RemoveHead destroys the only item", {1}, Op::RemoveHead, 0, 1, kNone, {}, 1},
    {"RemoveHead on empty", {}, Op::RemoveHead, 0, 0, kNone, {}, 0},
    {"RemoveTail hands back", {1, 2, 3}, Op::RemoveTail, 0, 0, 3, {1, 2}, 0},
    {"RemoveTail destroys, answers new tail", {1, 2, 3}, Op::RemoveTail, 0, 1, 2, {1, 2}, 1},
    {"RemoveTail on empty", {}, Op::RemoveTail, 0, 1, kNone, {}, 0},
    {"RemoveAt middle hands back", {1, 2, 3}, Op::RemoveAt, 2, 0, 2, {1, 3}, 0},
    {"RemoveAt middle destroys, answers null", {1, 2, 3}, Op::RemoveAt, 2, 1, kNone, {1, 3}, 1},
    {"RemoveAt 1 acts as RemoveHead", {1, 2, 3}, Op::RemoveAt, 1, 1, 2, {2, 3}, 1},
    {"RemoveAt count acts as RemoveTail", {1, 2, 3}, Op::RemoveAt, 3, 1, 2, {1, 2}, 1},
    {"RemoveAt 0", {1, 2, 3}, Op::RemoveAt, 0, 1, kNone, {1, 2, 3}, 0},
    {"RemoveAt count + 1", {1, 2, 3}, Op::RemoveAt, 4, 1, kNone, {1, 2, 3}, 0},
    {"RemoveAt on empty", {}, Op::RemoveAt, 1, 1, kNone, {}, 0},
    {"RemoveAt walking from the tail", {1, 2, 3, 4, 5, 6}, Op::RemoveAt, 5, 0, 5, {1, 2, 3, 4, 6}, 0},
    {"RemoveElement middle hands back", {1, 2, 3}, Op::RemoveElement, 2, 0, 2, {1, 3}, 0},
    {"RemoveElement middle destroys", {1, 2, 3}, Op::RemoveElement, 2, 1, kNone, {1, 3}, 1},
    {"RemoveElement head destroys, answers new head", {1, 2, 3}, Op::RemoveElement, 1, 1, 2, {2, 3}, 1},
    {"RemoveElement tail hands back", {1, 2, 3}, Op::RemoveElement, 3, 0, 3, {1, 2}, 0},
    {"RemoveElement of an unlinked item", {1, 2, 3}, Op::RemoveElement, kForeign, 1, kNew, {1, 2, 3}, 0},
    {"RemoveElement of null", {1, 2, 3}, Op::RemoveElement, 0, 1, kNone, {1, 2, 3}, 0},
    {"GetAt 0", {1, 2, 3}, Op::GetAt, 0, 0, kNone, {1, 2, 3}, 0},
    {"GetAt 1", {1, 2, 3}, Op::GetAt, 1, 0, 1, {1, 2, 3}, 0},
    {"GetAt count", {1, 2, 3}, Op::GetAt, 3, 0, 3, {1, 2, 3}, 0},
    {"GetAt count + 1", {1, 2, 3}, Op::GetAt, 4, 0, kNone, {1, 2, 3}, 0},
    {"GetAt on empty", {}, Op::GetAt, 1, 0, kNone, {}, 0},
    {"GetAt below half from the head", {1, 2, 3, 4, 5, 6}, Op::GetAt, 3, 0, 3, {1, 2, 3, 4, 5, 6}, 0},
    {"GetAt above half from the tail", {1, 2, 3, 4, 5, 6}, Op::GetAt, 4, 0, 4, {1, 2, 3, 4, 5, 6}, 0},
};

// Runs one case and answers the count or the value the operation returned. Items the
// list did not keep (handed back, or never linked) go to `outside`, so every item the case
// made is either in the list, in `outside`, or destroyed by the list.
int RunListCase(const ListCase& c, CHrdList& list, std::vector<std::unique_ptr<IntItem>>& outside)
{
    // Index 0 and kForeign become null before the cast, which would otherwise turn -1 into a huge
    // position.
    auto itemAt = [&](int index) { return index > 0 ? list.GetAt(static_cast<UINT>(index)) : nullptr; };
    // The new item is owned by `outside` before the list sees it, so an operation that declines to
    // link it leaks nothing.
    auto fresh = [&outside] {
        outside.push_back(std::make_unique<IntItem>(kNew));
        return outside.back().get();
    };
    // A changed count is the sign that the item was linked. AddNext with a null position goes from
    // 2 to 2, so the new item stays in `outside` and the answer is 2.
    auto keepIfLinked = [&outside](UINT countBefore, UINT countAfter) {
        if (countAfter != countBefore) {
            // Without the release, pop_back would delete an item that the list still links.
            outside.back().release();  // linked: the list owns it now
            outside.pop_back();
        }
        return static_cast<int>(countAfter);
    };
    // Only an item handed back may move to `outside`. After a destroying RemoveHead on {1, 2} the
    // answer is item 2, which is still linked and would otherwise get two owners.
    auto takeBack = [&](CProtoElement* item, bool handedBack) {
        if (item && handedBack) {
            EXPECT_EQ(item->m_pNext, nullptr);
            EXPECT_EQ(item->m_pPrev, nullptr);
            if (ValueOf(item) != kNew)  // an unlinked kNew item is in `outside` already
                outside.emplace_back(static_cast<IntItem*>(item));
        }
        return ValueOf(item);
    };
    const UINT countBefore = list.GetCount();
    switch (c.op) {
    case Op::AddHead:
        return keepIfLinked(countBefore, list.AddHead(fresh()));
    case Op::AddTail:
        return keepIfLinked(countBefore, list.AddTail(fresh()));
    case Op::AddNext:
        return keepIfLinked(countBefore, list.AddNext(itemAt(c.arg), fresh()));
    case Op::AddPrev:
        return keepIfLinked(countBefore, list.AddPrev(itemAt(c.arg), fresh()));
    case Op::InsertAt:
        return keepIfLinked(countBefore, list.InsertAt(fresh(), static_cast<UINT>(c.arg)));
    case Op::RemoveHead:
        return takeBack(list.RemoveHead(c.destroy), c.destroy == 0);
    case Op::RemoveTail:
        return takeBack(list.RemoveTail(c.destroy), c.destroy == 0);
    case Op::RemoveAt:
        return takeBack(list.RemoveAt(static_cast<UINT>(c.arg), c.destroy), c.destroy == 0);
    case Op::RemoveElement:
        // An item in no list is answered unchanged even with destroy 1, so it counts as handed
        // back and its links must be null.
        if (c.arg == kForeign)
            return takeBack(list.RemoveElement(fresh(), c.destroy), true);
        return takeBack(list.RemoveElement(itemAt(c.arg), c.destroy), c.destroy == 0);
    case Op::GetAt:
        return ValueOf(list.GetAt(static_cast<UINT>(c.arg)));
    }
    return kNone;
}

TEST(CHrdListTest, OperationTable)
{
    for (const ListCase& c : kListCases) {
        SCOPED_TRACE(c.name);
        // Measured as a baseline, so that only the items of this case count in the differences
        // below.
        const int liveBefore = IntItem::LiveCount();
        {
            CHrdList list;
            Fill(list, c.start);
            std::vector<std::unique_ptr<IntItem>> outside;
            EXPECT_EQ(RunListCase(c, list, outside), c.result);
            EXPECT_EQ(CheckedValues(list), c.after);
            // Example: RemoveAt 2 with destroy on {1, 2, 3} makes 3 items and leaves 2 in the list
            // and 0 outside, so 1 was destroyed. Removing an unlinked item makes 4 and leaves 3 +
            // 1, so 0 were.
            const int made = static_cast<int>(c.start.size()) +
                             (c.op <= Op::InsertAt || (c.op == Op::RemoveElement && c.arg == kForeign) ? 1 : 0);
            const int alive = static_cast<int>(list.GetCount() + outside.size());
            EXPECT_EQ(made - alive, c.destroyed) << "items destroyed";
            // Checks the same sum against the real number of live items, which would expose an
            // item that was unlinked but not deleted.
            EXPECT_EQ(IntItem::LiveCount() - liveBefore, alive);
            list.RemoveAll(1);
        }
        EXPECT_EQ(IntItem::LiveCount(), liveBefore);
    }
}

TEST(CHrdListTest, RemoveElementTwiceCountsTheItemOutOnce)
{
    CHrdList list;
    Fill(list, {1, 2, 3});
    CProtoElement* middle = list.GetAt(2);
    ASSERT_EQ(list.RemoveElement(middle, 0), middle);
    EXPECT_EQ(list.RemoveElement(middle, 0), middle);  // no longer linked: unchanged
    EXPECT_EQ(CheckedValues(list), (std::vector<int>{1, 3}));
    delete middle;
    list.RemoveAll(1);
}

TEST(CHrdListTest, RemoveAllHandsBackUnlinkedItemsOrDestroysThem)
{
    const int liveBefore = IntItem::LiveCount();
    std::vector<std::unique_ptr<IntItem>> owned;
    CHrdList list;
    for (int value : {1, 2, 3}) {
        owned.push_back(std::make_unique<IntItem>(value));
        list.AddTail(owned.back().get());
    }
    // The list only borrowed these items, as `owned` still holds them. Argument 0 is therefore
    // required: destroying them here would make the unique_ptrs delete them again.
    list.RemoveAll(0);
    EXPECT_TRUE(CheckedValues(list).empty());
    for (const auto& item : owned) {
        EXPECT_EQ(item->m_pNext, nullptr);
        EXPECT_EQ(item->m_pPrev, nullptr);
    }
    // Unlinked items can go into another list at once.
    CHrdList other;
    // Release passes ownership to the other list, whose RemoveAll(1) then destroys the items.
    // Adding each at the head reverses them to 3, 2, 1.
    for (auto& item : owned)
        other.AddHead(item.release());
    EXPECT_EQ(CheckedValues(other), (std::vector<int>{3, 2, 1}));
    other.RemoveAll(1);
    EXPECT_EQ(IntItem::LiveCount(), liveBefore);
}

TEST(CHrdListTest, SetCountRecountsItemsLinkedByHand)
{
    CHrdList list;
    Fill(list, {1, 2});
    IntItem* extra = new IntItem(3);
    // The links are set directly, bypassing the Add methods, so the list's count knows nothing of
    // the third item until SetCount.
    extra->m_pPrev = list.GetTail();
    list.GetTail()->m_pNext = extra;
    EXPECT_EQ(list.SetCount(), 3u);
    EXPECT_EQ(CheckedValues(list), (std::vector<int>{1, 2, 3}));
    list.RemoveAll(1);
}

TEST(CHrdListTest, SwapByPositionsTable)
{
    struct Case {
        int a, b;
        std::vector<int> after;
    };
    // Neighbours have their own rows because their links point at each other, and the ends because
    // head and tail must change too. Equal positions, and any position outside 1 to 5, leave the
    // list as it was.
    const Case cases[] = {
        {1, 5, {5, 2, 3, 4, 1}}, {5, 1, {5, 2, 3, 4, 1}}, {1, 2, {2, 1, 3, 4, 5}},
        {3, 2, {1, 3, 2, 4, 5}}, {4, 5, {1, 2, 3, 5, 4}}, {2, 4, {1, 4, 3, 2, 5}},
        {3, 3, {1, 2, 3, 4, 5}}, {0, 2, {1, 2, 3, 4, 5}}, {2, 6, {1, 2, 3, 4, 5}},
        {-1, 2, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Swap(" << c.a << ", " << c.b << ")");
        CHrdList list;
        Fill(list, {1, 2, 3, 4, 5});
        list.Swap(c.a, c.b);
        EXPECT_EQ(CheckedValues(list), c.after);
        list.RemoveAll(1);
    }
}

TEST(CHrdListTest, SwapByItemsInEitherOrder)
{
    CHrdList list;
    Fill(list, {1, 2, 3});
    list.Swap(list.GetAt(2), list.GetAt(1));  // neighbours, later one first
    EXPECT_EQ(CheckedValues(list), (std::vector<int>{2, 1, 3}));
    // Positions are looked up afresh after the first swap: in {2, 1, 3} the third item is 3 and
    // the first is 2.
    list.Swap(list.GetAt(3), list.GetAt(1));  // ends, later one first
    EXPECT_EQ(CheckedValues(list), (std::vector<int>{3, 1, 2}));
    list.Swap(list.GetAt(1), nullptr);
    EXPECT_EQ(CheckedValues(list), (std::vector<int>{3, 1, 2}));
    list.RemoveAll(1);
}

TEST(CHrdListTest, ThreadsAppendingAndRemovingKeepTheListWhole)
{
    constexpr int kPerThread = 2000;
    // Larger than kPerThread, so the two value ranges cannot overlap and a value tells which
    // thread appended it.
    constexpr int kSecondBase = 100000;
    CHrdList list;
    auto append = [&list](int base) {
        for (int i = 0; i < kPerThread; ++i)
            list.AddTail(new IntItem(base + i));
    };
    auto removeSome = [&list] {
        for (int i = 0; i < kPerThread / 2; ++i)
            delete list.RemoveHead(0);  // null while the list is empty
    };
    std::thread first(append, 0);
    std::thread second(append, kSecondBase);
    std::thread third(removeSome);
    first.join();
    second.join();
    third.join();
    const std::vector<int> values = CheckedValues(list);
    // 4000 items are appended and at most 1000 removed. More than 3000 can remain, because a
    // removal that meets an empty list is not repeated.
    EXPECT_GE(values.size(), static_cast<size_t>(kPerThread + kPerThread / 2));
    // Each thread's items stay in the order it appended them.
    int lastFirst = -1;
    int lastSecond = -1;
    for (int value : values) {
        int& last = value >= kSecondBase ? lastSecond : lastFirst;
        // Strictly rising values rule out a doubled item as well as a changed order.
        EXPECT_GT(value, last);
        last = value;
    }
    // The last item of each thread must survive: 1999 items of its own thread stand before it, and
    // at most 1000 are taken from the head.
    EXPECT_EQ(lastFirst, kPerThread - 1);
    EXPECT_EQ(lastSecond, kSecondBase + kPerThread - 1);
    list.RemoveAll(1);
}

}  // namespace

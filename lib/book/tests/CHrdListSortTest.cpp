/*
 * Compares both sorts of CHrdList with std::sort, then tests them when cancelled, on long lists
 * that split one-sidedly, and with a Compare that breaks its contract. A test fills a list, sorts
 * it, and reads the order back with CheckedValues. The item types derived from IntItem override
 * Compare because a running sort calls it, which lets a test act or measure from inside the sort.
 * RemoveAll(1) ends a round by destroying the items.
 */
#include "lib/book/CHrdList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <vector>

#include "lib/book/tests/TestItems.h"
#include "platform/Trace.h"

using kelm::booktest::CheckedValues;
using kelm::booktest::Fill;
using kelm::booktest::IntItem;

namespace {

enum class Sort { Quick, Comb };

void RunSort(CHrdList& list, Sort sort)
{
    if (sort == Sort::Quick)
        list.QuickSort();
    else
        list.ComSort();
}

const char* NameOf(Sort sort)
{
    return sort == Sort::Quick ? "QuickSort" : "ComSort";
}

std::vector<int> RandomValues(size_t count, int range, uint32_t seed)
{
    std::mt19937 random(seed);
    // Both bounds are included, hence range - 1: a range of 1000 gives 0 to 999, so 10,000 values
    // repeat about ten times each. range must be at least 1.
    std::uniform_int_distribution<int> value(0, range - 1);
    std::vector<int> values(count);
    for (int& v : values)
        v = value(random);
    return values;
}

std::vector<int> Ascending(int count)
{
    std::vector<int> values(count);
    for (int i = 0; i < count; ++i)
        values[i] = i;
    return values;
}

// Sorts the values with both sorts in both directions and checks the result against
// std::sort, and that the very same items are still linked (nothing lost, nothing doubled).
void ExpectSortsLikeStdSort(const std::vector<int>& values)
{
    for (Sort sort : {Sort::Quick, Sort::Comb}) {
        for (bool descending : {false, true}) {
            SCOPED_TRACE(testing::Message() << NameOf(sort) << (descending ? " descending" : " ascending")
                                            << ", " << values.size() << " items");
            CHrdList list;
            Fill(list, values, descending);
            // The sets hold addresses, so items of equal value still count separately; comparing
            // values alone would miss an item replaced by another of the same value.
            std::set<const CProtoElement*> itemsBefore;
            for (const CProtoElement* item = list.GetHead(); item; item = item->m_pNext)
                itemsBefore.insert(item);

            RunSort(list, sort);

            std::vector<int> expected = values;
            if (descending)
                std::sort(expected.begin(), expected.end(), std::greater<int>());
            else
                std::sort(expected.begin(), expected.end());
            EXPECT_EQ(CheckedValues(list), expected);
            std::set<const CProtoElement*> itemsAfter;
            for (const CProtoElement* item = list.GetHead(); item; item = item->m_pNext)
                itemsAfter.insert(item);
            EXPECT_EQ(itemsAfter, itemsBefore);
            list.RemoveAll(1);
        }
    }
}

TEST(CHrdListSortTest, SortsMatchStdSortTable)
{
    const std::vector<int> cases[] = {
        {},
        {7},
        {2, 1},
        {1, 2},
        {3, 1, 2, 3, 1},
        {5, 5, 5, 5},
        {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
        RandomValues(10000, 1000, 1),     // many duplicates
        RandomValues(10000, 1 << 30, 2),  // nearly all distinct
    };
    for (const std::vector<int>& values : cases)
        ExpectSortsLikeStdSort(values);
}

TEST(CHrdListSortTest, CancelBeforeSortHasNoEffect)
{
    for (Sort sort : {Sort::Quick, Sort::Comb}) {
        SCOPED_TRACE(NameOf(sort));
        CHrdList list;
        Fill(list, {4, 3, 2, 1});
        // No sort is running when this request is made. The full order expected below shows that
        // it does not carry over to the next sort.
        list.CancelSort();
        RunSort(list, sort);
        EXPECT_EQ(CheckedValues(list), (std::vector<int>{1, 2, 3, 4}));
        list.RemoveAll(1);
    }
}

// Cancels the sort of its list from inside Compare after a number of calls.
struct CancellingItem : IntItem {
    CancellingItem(int itemValue, CHrdList* owner, int* callsLeft)
        : IntItem(itemValue), list(owner), compareCallsLeft(callsLeft)
    {
    }
    int Compare(const CProtoElement* other) const override
    {
        // The items share one counter, which keeps falling below zero, so testing for exactly 0
        // requests the cancel once: at the 50th call when it starts at 50.
        if (--*compareCallsLeft == 0)
            list->CancelSort();
        return IntItem::Compare(other);
    }
    CHrdList* list;
    int* compareCallsLeft;
};

TEST(CHrdListSortTest, CancelDuringSortLeavesEveryItemLinked)
{
    for (Sort sort : {Sort::Quick, Sort::Comb}) {
        SCOPED_TRACE(NameOf(sort));
        CHrdList list;
        // Declared inside the loop so that each sort starts with a fresh 50. That is far too few
        // calls to order 1000 reversed items, as merely confirming their order takes 999
        // comparisons.
        int callsLeft = 50;
        for (int value = 1000; value > 0; --value)
            list.AddTail(new CancellingItem(value, &list, &callsLeft));
        RunSort(list, sort);
        // Zero or less proves that the cancel was requested while sorting; otherwise the checks
        // below would say nothing about cancelling.
        EXPECT_LE(callsLeft, 0);
        const std::vector<int> values = CheckedValues(list);
        ASSERT_EQ(values.size(), 1000u);
        EXPECT_FALSE(std::is_sorted(values.begin(), values.end()));  // stopped early
        std::vector<int> sorted = values;
        std::sort(sorted.begin(), sorted.end());
        std::vector<int> oneToThousand = Ascending(1000);
        for (int& v : oneToThousand)
            ++v;
        EXPECT_EQ(sorted, oneToThousand);  // the same items, only partly sorted
        list.RemoveAll(1);
    }
}

// Records how deep the stack went while comparing, below the test's own frame.
struct DepthProbeItem : IntItem {
    using IntItem::IntItem;
    int Compare(const CProtoElement* other) const override
    {
        const auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
        // The stack is taken to grow towards lower addresses, so the smallest frame address is the
        // deepest call.
        LowestFrame() = std::min(LowestFrame(), frame);
        return IntItem::Compare(other);
    }
    static uintptr_t& LowestFrame()
    {
        static uintptr_t lowest = UINTPTR_MAX;
        return lowest;
    }
};

TEST(CHrdListSortTest, QuickSortOfLongSortedOrEqualListsUsesLittleStack)
{
    // Pivoting on the first item splits these lists one-sidedly at every step: a recursion
    // on the larger part would nest 10,000 deep.
    constexpr int kCount = 10000;
    // Spread over 10,000 levels this would be about 6.5 bytes a level, too little for a call
    // frame.
    constexpr uintptr_t kStackLimitBytes = 64 * 1024;  // a 10,000-deep recursion needs far more
    std::vector<int> descending = Ascending(kCount);
    std::reverse(descending.begin(), descending.end());
    const std::vector<int> allEqual(kCount, 7);
    const std::vector<int>* inputs[] = {&descending, &allEqual};
    for (const std::vector<int>* values : inputs) {
        SCOPED_TRACE(values == &allEqual ? "all equal" : "descending");
        CHrdList list;
        for (int value : *values)
            list.AddTail(new DepthProbeItem(value));
        const auto testFrame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
        // The mark is static and shared by the items, so without this reset the second input would
        // inherit the depth of the first. Starting at testFrame also keeps the unsigned
        // subtraction below from wrapping, since the mark can only fall.
        DepthProbeItem::LowestFrame() = testFrame;
        list.QuickSort();
        EXPECT_LT(testFrame - DepthProbeItem::LowestFrame(), kStackLimitBytes);
        std::vector<int> expected = *values;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(CheckedValues(list), expected);
        list.RemoveAll(1);
    }
}

// A strict Compare (a < b) breaks the contract: the comb sort would swap equal items for ever.
struct StrictItem : IntItem {
    using IntItem::IntItem;
    int Compare(const CProtoElement* other) const override
    {
        // Two items of value 3 give 3 < 3, which is 0, whichever comes first, so neither order of
        // the pair is accepted.
        return value < static_cast<const IntItem*>(other)->value;
    }
};

TEST(CHrdListSortTest, ComSortWithStrictCompareOnEqualItemsEnds)
{
    kelm::platform::TraceCapture trace;
    CHrdList list;
    for (int i = 0; i < 5; ++i)
        list.AddTail(new StrictItem(3));
    list.ComSort();
    EXPECT_EQ(CheckedValues(list), (std::vector<int>{3, 3, 3, 3, 3}));
    EXPECT_TRUE(trace.Contains("Compare swaps equal items"));
    list.RemoveAll(1);
}

}  // namespace

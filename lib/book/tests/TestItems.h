// Items and checks shared by the list, sort and queue tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "lib/book/CHrdList.h"

namespace kelm::booktest {

/// A list item holding an int. Compare is the not-after test in the chosen direction.
/// LiveCount() counts items alive, so a test sees exactly what a list destroyed.
struct IntItem : CProtoElement {
    explicit IntItem(int itemValue, bool sortDescending = false)
        : value(itemValue), descending(sortDescending)
    {
        ++LiveCount();
    }
    ~IntItem() override { --LiveCount(); }
    int Compare(const CProtoElement* other) const override
    {
        const int otherValue = static_cast<const IntItem*>(other)->value;
        return descending ? value >= otherValue : value <= otherValue;
    }
    static std::atomic<int>& LiveCount()
    {
        static std::atomic<int> live{0};
        return live;
    }

    int value;
    bool descending;
};

inline int ValueOf(const CProtoElement* item)
{
    return item ? static_cast<const IntItem*>(item)->value : -1;
}

/// The values from head to tail, after checking that the list is well formed: back links
/// mirror the next links, the tail is the last item and the count is the number of items.
inline std::vector<int> CheckedValues(CHrdList& list)
{
    std::vector<int> values;
    const CProtoElement* previous = nullptr;
    for (const CProtoElement* item = list.GetHead(); item; item = item->m_pNext) {
        EXPECT_EQ(item->m_pPrev, previous) << "back link of item " << ValueOf(item);
        values.push_back(ValueOf(item));
        previous = item;
        if (values.size() > list.GetCount() + 1u)
            break;  // a cycle: stop, the count check below fails
    }
    EXPECT_EQ(list.GetTail(), previous);
    EXPECT_EQ(list.GetCount(), values.size());
    return values;
}

/// Appends new items with the given values.
inline void Fill(CHrdList& list, const std::vector<int>& values, bool descending = false)
{
    for (int value : values)
        list.AddTail(new IntItem(value, descending));
}

}  // namespace kelm::booktest

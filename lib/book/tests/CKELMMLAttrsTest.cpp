// The attribute pool of the XML layer: exhaustion, bad indexes, reuse.
#include "lib/book/CKELMMLAttrs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the fixed pool of attribute records through the calls its users make. GetEmptyElement
// lends a blank record, the caller fills it with Set, and AddAttrsList puts it on the used list,
// which is read by an index that starts at 1. ClearAttrsList and AddEmptyList bring records back
// for reuse.
TEST(CKELMMLAttrsTest, PoolHandsOutHundredRecordsThenNull)
{
    CKELMMLAttrs attributes;
    std::vector<CAttributes*> taken;
    for (int i = 0; i < CKELMMLAttrs::kPoolSize; ++i) {
        CAttributes* record = attributes.GetEmptyElement();
        ASSERT_NE(record, nullptr) << i;
        EXPECT_STREQ(record->m_szQName, "");
        EXPECT_EQ(record->m_dwValueOffset, static_cast<DWORD>(-1));
        record->Set(("n" + std::to_string(i)).c_str(), "v");
        EXPECT_EQ(attributes.AddAttrsList(record), i + 1);
        taken.push_back(record);
    }
    EXPECT_EQ(attributes.GetEmptyElement(), nullptr);
    // Null, a record already listed and one from outside the pool are refused without an error
    // code: the call just returns the unchanged count.
    EXPECT_EQ(attributes.AddAttrsList(nullptr), CKELMMLAttrs::kPoolSize);
    EXPECT_EQ(attributes.AddAttrsList(taken[0]), CKELMMLAttrs::kPoolSize);  // already listed
    CAttributes foreign;
    EXPECT_EQ(attributes.AddAttrsList(&foreign), CKELMMLAttrs::kPoolSize);
    EXPECT_STREQ(attributes.GetQName(100), "n99");

    EXPECT_EQ(attributes.ClearAttrsList(), 0);
    EXPECT_EQ(attributes.GetAttrsCount(), 0);
    CAttributes* again = attributes.GetEmptyElement();
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again->m_szQName, "");  // cleared on the way out
    EXPECT_EQ(again->m_iQNameLength, -1);
    // The result is the number of free records, so giving back the only one taken yields the full
    // pool size.
    EXPECT_EQ(attributes.AddEmptyList(again), CKELMMLAttrs::kPoolSize);
}

TEST(CKELMMLAttrsTest, BadIndexesGiveNull)
{
    CKELMMLAttrs attributes;
    // Lookups count from 1, so on this empty list 1 and 2 must fail just as -1 and 0 do.
    for (int index : {-1, 0, 1, 2}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(attributes.GetAttrsElement(index), nullptr);
        EXPECT_EQ(attributes.GetQName(index), nullptr);
        EXPECT_EQ(attributes.GetValume(index), nullptr);
    }
    CAttributes* record = attributes.GetEmptyElement();
    record->Set("id", "x");
    attributes.AddAttrsList(record);
    EXPECT_STREQ(attributes.GetValume(1), "x");
    EXPECT_EQ(attributes.GetValume(2), nullptr);
    // A used record given back leaves the used list too.
    EXPECT_EQ(attributes.AddEmptyList(record), CKELMMLAttrs::kPoolSize);
    EXPECT_EQ(attributes.GetAttrsCount(), 0);
}

TEST(CKELMMLAttrsTest, SetCutsLongTextsAtTheFieldSize)
{
    CAttributes record;
    const std::string longValue(300, 'v');
    // FALSE reports the cut, yet the text is still stored: of 300 bytes the first 255 remain.
    EXPECT_EQ(record.Set("name", longValue.c_str()), FALSE);
    EXPECT_EQ(std::string(record.m_szValue), std::string(255, 'v'));
    EXPECT_EQ(record.Set("name", "value"), TRUE);
    EXPECT_EQ(record.Set(nullptr, nullptr), TRUE);
    EXPECT_STREQ(record.m_szQName, "");
}

}  // namespace

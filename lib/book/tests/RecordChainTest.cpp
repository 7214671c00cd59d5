// The record chain shared by sections and phrases: links both ways after every operation,
// the ends its owner keeps, the order of its writes, and the group bit a phrase gives up
// when it becomes its chain's first. Over an in-memory store, for both record kinds.
#include "lib/book/RecordChain.h"

#include <gtest/gtest.h>

#include <map>
#include <type_traits>
#include <string>
#include <vector>

namespace {

using kelm::book::BookStatus;
using kelm::book::PhraseChainTraits;
using kelm::book::RecordChain;
using kelm::book::SectionChainTraits;

/// Records by id, with every write listed in order ("w3" wrote record 3).
template <class Record>
struct MemoryStore {
    std::map<int, Record> records;
    std::vector<std::string> writes;
    int failWrite = 0;  ///< the n-th write fails (0: none)

    BookStatus Read(int id, Record& record)
    {
        const auto found = records.find(id);
        if (found == records.end()) return BookStatus::IdBeyondEnd;
        record = found->second;
        return BookStatus::Ok;
    }
    BookStatus Write(int id, const Record& record)
    {
        writes.push_back("w" + std::to_string(id));
        if (static_cast<int>(writes.size()) == failWrite) return BookStatus::Write;
        records[id] = record;
        return BookStatus::Ok;
    }
};

/// One operation on the chain 1-2-3 (ids 1, 2, 3 in that order), adding record 9.
enum class Op { AppendBehindLast, InsertBehindFirst, InsertBeforeFirst, InsertBeforeLast, UnlinkFirst,
                UnlinkMiddle, UnlinkLast, UnlinkMiddleKeepingPrevious };

struct Case {
    const char* name;
    Op op;
    std::vector<int> order;            ///< the chain afterwards
    std::vector<std::string> writes;   ///< in this order
};

const Case kCases[] = {
    {"append behind the last", Op::AppendBehindLast, {1, 2, 3, 9}, {"w9", "w3"}},
    {"insert behind the first", Op::InsertBehindFirst, {1, 9, 2, 3}, {"w9", "w1", "w2"}},
    {"insert before the first", Op::InsertBeforeFirst, {9, 1, 2, 3}, {"w9", "w1"}},
    {"insert before the last", Op::InsertBeforeLast, {1, 2, 9, 3}, {"w9", "w2", "w3"}},
    {"unlink the first", Op::UnlinkFirst, {2, 3}, {"w2"}},
    {"unlink the middle", Op::UnlinkMiddle, {1, 3}, {"w1", "w3"}},
    {"unlink the last", Op::UnlinkLast, {1, 2}, {"w2"}},
    {"unlink with the previous record held", Op::UnlinkMiddleKeepingPrevious, {1, 3}, {"w1", "w3"}},
};

template <class Traits>
class RecordChainTest : public ::testing::Test {
protected:
    using Record = typename Traits::Record;

    /// Records 1-2-3; 2 and 3 start groups where the kind has them (a first record never does).
    void Reset()
    {
        store = {};
        for (int id = 1; id <= 3; ++id) {
            Record record{};
            Traits::Own(record) = id;
            Traits::Prev(record) = id - 1;
            Traits::Next(record) = id == 3 ? 0 : id + 1;
            if (id > 1) SetGroup(record);
            store.records[id] = record;
        }
        first = 1;
        last = 3;
    }

    static void SetGroup(Record& record)
    {
        if constexpr (std::is_same_v<Record, IMD_PHRASE_DATA>) record.dwFlags = IMD_PHRASE_GROUP | 7;
    }
    static void Mark(Record& record)
    {
        if constexpr (std::is_same_v<Record, IMD_PHRASE_DATA>)
            record.dwEnd = 4242;
        else
            record.dwDuration = 4242;
    }
    static bool Marked(const Record& record)
    {
        if constexpr (std::is_same_v<Record, IMD_PHRASE_DATA>)
            return record.dwEnd == 4242;
        else
            return record.dwDuration == 4242;
    }
    static bool HasGroup(const Record& record)
    {
        if constexpr (std::is_same_v<Record, IMD_PHRASE_DATA>)
            return (record.dwFlags & IMD_PHRASE_GROUP) != 0;
        else
            return true;
    }

    BookStatus Run(Op op)
    {
        RecordChain<Traits, MemoryStore<Record>> chain(store, first, last, 100);
        Record added{};
        Traits::Own(added) = 9;
        SetGroup(added);
        Record r1 = store.records[1], r2 = store.records[2], r3 = store.records[3];
        switch (op) {
        case Op::AppendBehindLast: return chain.LinkAfter(&r3, added);
        case Op::InsertBehindFirst: return chain.LinkAfter(&r1, added);
        case Op::InsertBeforeFirst: return chain.LinkBefore(r1, added);
        case Op::InsertBeforeLast: return chain.LinkBefore(r3, added);
        case Op::UnlinkFirst: return chain.Unlink(r1);
        case Op::UnlinkMiddle: return chain.Unlink(r2);
        case Op::UnlinkLast: return chain.Unlink(r3);
        case Op::UnlinkMiddleKeepingPrevious:
            Mark(r1);  // a change of the caller's that goes to the file with the new link
            return chain.Unlink(r2, &r1);
        }
        return BookStatus::Write;
    }

    /// The chain by its next links from first, checking every previous link and the ends.
    std::vector<int> WalkBothWays()
    {
        std::vector<int> order;
        RecordChain<Traits, MemoryStore<Record>> chain(store, first, last, 100);
        int previous = 0;
        EXPECT_EQ(chain.Walk([&](Record& record) {
            EXPECT_EQ(Traits::Prev(record), previous) << "record " << Traits::Own(record);
            order.push_back(Traits::Own(record));
            previous = Traits::Own(record);
            return true;
        }), BookStatus::Ok);
        EXPECT_EQ(last, previous);
        return order;
    }

    MemoryStore<Record> store;
    int first = 0;
    int last = 0;
};

using Kinds = ::testing::Types<SectionChainTraits, PhraseChainTraits>;
TYPED_TEST_SUITE(RecordChainTest, Kinds);

TYPED_TEST(RecordChainTest, EveryOperationLeavesLinksBothWaysAndWritesTheNewRecordFirst)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        this->Reset();
        ASSERT_EQ(this->Run(c.op), BookStatus::Ok);
        EXPECT_EQ(this->WalkBothWays(), c.order);
        EXPECT_EQ(this->store.writes, c.writes);
        EXPECT_EQ(TestFixture::Marked(this->store.records[1]), c.op == Op::UnlinkMiddleKeepingPrevious);
        // Only the record that became the chain's first gave up its group start (record 1
        // never had one).
        for (size_t i = 0; i < c.order.size(); ++i)
            EXPECT_EQ(TestFixture::HasGroup(this->store.records[c.order[i]]),
                      ((i > 0 && c.order[i] != 1) || std::is_same_v<TypeParam, SectionChainTraits>))
                << "record " << c.order[i];
    }
}

TYPED_TEST(RecordChainTest, AFailedWriteStopsWithEveryEarlierPrefixStillAChain)
{
    // Whatever write fails, the records written before it still walk forward as the chain
    // before or after the operation (the links that make a new record reachable come after
    // the record itself).
    for (const Case& c : kCases) {
        for (int n = 1; n <= static_cast<int>(c.writes.size()); ++n) {
            SCOPED_TRACE(std::string(c.name) + ", write " + std::to_string(n) + " fails");
            this->Reset();
            const int firstBefore = this->first;
            this->store.failWrite = n;
            EXPECT_EQ(this->Run(c.op), BookStatus::Write);
            // The owner is written by the caller, after the chain: as on disk, it keeps
            // its old ends.
            this->first = firstBefore;
            std::vector<int> forward;
            for (int id = this->first, steps = 0; id > 0 && steps < 10; ++steps) {
                forward.push_back(id);
                id = TypeParam::Next(this->store.records[id]);
            }
            const std::vector<int> before = {1, 2, 3};
            EXPECT_TRUE(forward == before || forward == c.order)
                << ::testing::PrintToString(forward);
        }
    }
}

TYPED_TEST(RecordChainTest, AWalkEndsOnALoopAndReportsAFailedRead)
{
    this->Reset();
    TypeParam::Next(this->store.records[3]) = 1;  // 1-2-3-1-...
    int visits = 0;
    RecordChain<TypeParam, MemoryStore<typename TypeParam::Record>> chain(this->store, this->first, this->last, 3);
    EXPECT_EQ(chain.Walk([&](auto&) { return ++visits < 100; }), BookStatus::Ok);
    EXPECT_EQ(visits, 3);

    TypeParam::Next(this->store.records[2]) = 7;  // no such record
    visits = 0;
    EXPECT_EQ(chain.Walk([&](auto&) { return ++visits < 100; }), BookStatus::IdBeyondEnd);
    EXPECT_EQ(visits, 2);
}

}  // namespace

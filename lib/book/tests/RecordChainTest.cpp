// The record chain shared by sections and phrases: links both ways after every operation,
// the ends its owner keeps, the order of its writes, and the group bit a phrase gives up
// when it becomes its chain's first. Over an in-memory store, for both record kinds.
#include "lib/book/RecordChain.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <type_traits>
#include <string>
#include <utility>
#include <vector>

namespace {

using kelm::book::BookStatus;
using kelm::book::PhraseChainTraits;
using kelm::book::RecordChain;
using kelm::book::SectionChainTraits;

/// The two ends an owner stores (0: an empty chain).
struct Ends {
    int first = 0;
    int last = 0;
    bool operator==(const Ends&) const = default;
};

/// Records by id and the ends of two owners ('A' and 'B'), with every write listed in
/// order ("w3" wrote record 3, "wA" owner A). Each write first keeps what it overwrites,
/// as the book's undo step does.
template <class Record>
struct MemoryStore {
    std::map<int, Record> records;
    std::map<char, Ends> owners;  ///< as written
    std::vector<std::string> writes;
    int failWrite = 0;  ///< the n-th write fails (0: none)
    std::vector<std::pair<int, Record>> keptRecords;
    std::vector<std::pair<char, Ends>> keptOwners;

    BookStatus Read(int id, Record& record)
    {
        const auto found = records.find(id);
        if (found == records.end()) return BookStatus::IdBeyondEnd;
        record = found->second;
        return BookStatus::Ok;
    }
    BookStatus Write(int id, const Record& record)
    {
        if (const auto old = records.find(id); old != records.end()) keptRecords.emplace_back(id, old->second);
        writes.push_back("w" + std::to_string(id));
        if (static_cast<int>(writes.size()) == failWrite) return BookStatus::Write;
        records[id] = record;
        return BookStatus::Ok;
    }
    BookStatus WriteOwner(char owner, const Ends& ends)
    {
        keptOwners.emplace_back(owner, owners[owner]);
        writes.push_back(std::string("w") + owner);
        if (static_cast<int>(writes.size()) == failWrite) return BookStatus::Write;
        owners[owner] = ends;
        return BookStatus::Ok;
    }
    /// Writes every kept copy back, newest first.
    void Undo()
    {
        for (auto kept = keptRecords.rbegin(); kept != keptRecords.rend(); ++kept) records[kept->first] = kept->second;
        for (auto kept = keptOwners.rbegin(); kept != keptOwners.rend(); ++kept) owners[kept->first] = kept->second;
    }
};

/// One operation on the chain A = 1-2-3 (ids 1, 2, 3 in that order), adding record 9, or
/// with the chain B of another owner: empty, or 4-5 for a splice of it.
enum class Op { AppendBehindLast, InsertBehindFirst, InsertBeforeFirst, InsertBeforeLast, UnlinkFirst,
                UnlinkMiddle, UnlinkLast, UnlinkMiddleKeepingPrevious, UnlinkFirstWritingTheOwner,
                UnlinkLastWritingTheOwner, UnlinkLastKeepingPreviousWritingTheOwner, SplitAfterFirst,
                SplitAfterMiddle, SplitAfterLast, SpliceBehindLast, SpliceIntoAnEmptyChain, SpliceAnEmptyChain };

/// Chain B holds 4-5 (else it is empty).
bool SplicesB(Op op)
{
    return op == Op::SpliceBehindLast;
}

struct Case {
    const char* name;
    Op op;
    std::vector<int> order;            ///< chain A afterwards
    std::vector<std::string> writes;   ///< in this order
    std::vector<int> other = {};       ///< chain B afterwards
};

const Case kCases[] = {
    {"append behind the last", Op::AppendBehindLast, {1, 2, 3, 9}, {"w9", "w3"}},
    {"insert behind the first", Op::InsertBehindFirst, {1, 9, 2, 3}, {"w9", "w1", "w2"}},
    {"insert before the first", Op::InsertBeforeFirst, {9, 1, 2, 3}, {"w9", "w1"}},
    {"insert before the last", Op::InsertBeforeLast, {1, 2, 9, 3}, {"w9", "w2", "w3"}},
    {"unlink the first", Op::UnlinkFirst, {2, 3}, {"w2"}},
    {"unlink the middle", Op::UnlinkMiddle, {1, 3}, {"w3", "w1"}},
    {"unlink the last", Op::UnlinkLast, {1, 2}, {"w2"}},
    {"unlink with the previous record held", Op::UnlinkMiddleKeepingPrevious, {1, 3}, {"w3", "w1"}},
    {"unlink the first, the owner written", Op::UnlinkFirstWritingTheOwner, {2, 3}, {"wA", "w2"}},
    {"unlink the last, the owner written", Op::UnlinkLastWritingTheOwner, {1, 2}, {"wA", "w2"}},
    {"unlink the last with the previous held, the owner written", Op::UnlinkLastKeepingPreviousWritingTheOwner,
     {1, 2}, {"wA", "w2"}},
    {"split after the first", Op::SplitAfterFirst, {1}, {"wB", "wA", "w1", "w2"}, {2, 3}},
    {"split after the middle", Op::SplitAfterMiddle, {1, 2}, {"wB", "wA", "w2", "w3"}, {3}},
    {"split after the last", Op::SplitAfterLast, {1, 2, 3}, {"wB", "wA"}},
    {"splice behind the last", Op::SpliceBehindLast, {1, 2, 3, 4, 5}, {"w3", "w4", "wA", "wB"}},
    {"splice into an empty chain", Op::SpliceIntoAnEmptyChain, {}, {"wB", "wA"}, {1, 2, 3}},
    {"splice an empty chain", Op::SpliceAnEmptyChain, {1, 2, 3}, {"wA", "wB"}},
};

template <class Traits>
class RecordChainTest : public ::testing::Test {
protected:
    using Record = typename Traits::Record;
    using Chain = RecordChain<Traits, MemoryStore<Record>>;

    /// Records 1-2-3 in chain A, and 4-5 in chain B for a splice of B; records after the
    /// first of a chain start groups where the kind has them (a first record never does).
    void Reset(Op op = Op::AppendBehindLast)
    {
        store = {};
        other = {};
        auto chain = [&](int from, int to) {
            for (int id = from; id <= to; ++id) {
                Record record{};
                Traits::Own(record) = id;
                Traits::Prev(record) = id == from ? 0 : id - 1;
                Traits::Next(record) = id == to ? 0 : id + 1;
                if (id > from) SetGroup(record);
                store.records[id] = record;
            }
            return Ends{from, to};
        };
        const Ends a = chain(1, 3);
        first = a.first;
        last = a.last;
        if (SplicesB(op)) other = chain(4, 5);
        store.owners = {{'A', a}, {'B', other}};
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
    /// The record as its file holds it.
    static std::vector<BYTE> Bytes(const Record& record)
    {
        if constexpr (std::is_same_v<Record, IMD_PHRASE_DATA>) {
            std::array<BYTE, IMD_PHRASE_DATA_SIZE> bytes{};
            kelm::book::EncodePhraseData(record, bytes);
            return {bytes.begin(), bytes.end()};
        } else {
            std::array<BYTE, IMD_SECTION_DATA_SIZE> bytes{};
            kelm::book::EncodeSectionData(record, bytes);
            return {bytes.begin(), bytes.end()};
        }
    }

    BookStatus Run(Op op)
    {
        Chain chain(store, first, last, 100);
        Chain chainB(store, other.first, other.last, 100);
        auto writeA = [&] { return store.WriteOwner('A', Ends{first, last}); };
        auto writeB = [&] { return store.WriteOwner('B', Ends{other.first, other.last}); };
        // Owners in the order the book writes them: the new or receiving owner first.
        auto newOwnerFirst = [&] {
            const BookStatus status = writeB();
            return status == BookStatus::Ok ? writeA() : status;
        };
        auto receivingOwnerFirst = [&] {
            const BookStatus status = writeA();
            return status == BookStatus::Ok ? writeB() : status;
        };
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
        case Op::UnlinkFirstWritingTheOwner: return chain.Unlink(r1, nullptr, writeA);
        case Op::UnlinkLastWritingTheOwner: return chain.Unlink(r3, nullptr, writeA);
        case Op::UnlinkLastKeepingPreviousWritingTheOwner: return chain.Unlink(r3, &r2, writeA);
        case Op::SplitAfterFirst: return chain.SplitAfter(r1, chainB, newOwnerFirst);
        case Op::SplitAfterMiddle: return chain.SplitAfter(r2, chainB, newOwnerFirst);
        case Op::SplitAfterLast: return chain.SplitAfter(r3, chainB, newOwnerFirst);
        case Op::SpliceBehindLast:
        case Op::SpliceAnEmptyChain: return chain.Splice(chainB, receivingOwnerFirst);
        case Op::SpliceIntoAnEmptyChain:
            return chainB.Splice(chain, [&] {
                const BookStatus status = writeB();
                return status == BookStatus::Ok ? writeA() : status;
            });
        }
        return BookStatus::Write;
    }

    /// A chain by its next links from first, checking every previous link and the ends.
    std::vector<int> WalkBothWays(int& from, int& to)
    {
        std::vector<int> order;
        Chain chain(store, from, to, 100);
        int previous = 0;
        EXPECT_EQ(chain.Walk([&](Record& record) {
            EXPECT_EQ(Traits::Prev(record), previous) << "record " << Traits::Own(record);
            order.push_back(Traits::Own(record));
            previous = Traits::Own(record);
            return true;
        }), BookStatus::Ok);
        EXPECT_EQ(to, previous);
        return order;
    }
    std::vector<int> WalkBothWays() { return WalkBothWays(first, last); }

    /// The chains of A and B as the repair on opening takes them from what was written:
    /// each owner's chain forward from its first record, ending at a record already taken
    /// or at the first record of the other owner. Every record is reached at most once.
    std::pair<std::vector<int>, std::vector<int>> ChainsAsRepaired()
    {
        std::set<int> taken;
        auto walk = [&](char owner, char otherOwner) {
            std::vector<int> order;
            const int otherFirst = store.owners[otherOwner].first;
            for (int id = store.owners[owner].first; id > 0 && !taken.count(id) && store.records.count(id);) {
                if (!order.empty() && id == otherFirst) break;
                taken.insert(id);
                order.push_back(id);
                id = Traits::Next(store.records.at(id));
            }
            return order;
        };
        std::vector<int> a = walk('A', 'B');
        std::vector<int> b = walk('B', 'A');
        return {a, b};
    }

    MemoryStore<Record> store;
    int first = 0;
    int last = 0;
    Ends other;  ///< chain B's ends, as its owner holds them in memory
};

using Kinds = ::testing::Types<SectionChainTraits, PhraseChainTraits>;
TYPED_TEST_SUITE(RecordChainTest, Kinds);

TYPED_TEST(RecordChainTest, EveryOperationLeavesLinksBothWaysAndWritesTheNewRecordFirst)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        this->Reset(c.op);
        ASSERT_EQ(this->Run(c.op), BookStatus::Ok);
        EXPECT_EQ(this->WalkBothWays(), c.order);
        EXPECT_EQ(this->WalkBothWays(this->other.first, this->other.last), c.other);
        EXPECT_EQ(this->store.writes, c.writes);
        EXPECT_EQ(TestFixture::Marked(this->store.records[1]), c.op == Op::UnlinkMiddleKeepingPrevious);
        // Only a record that became a chain's first gave up its group start (records 1
        // and 4 never had one).
        for (const std::vector<int>* chain : {&c.order, &c.other})
            for (size_t i = 0; i < chain->size(); ++i) {
                const int id = (*chain)[i];
                EXPECT_EQ(TestFixture::HasGroup(this->store.records[id]),
                          ((i > 0 && id != 1 && id != 4) || std::is_same_v<TypeParam, SectionChainTraits>))
                    << "record " << id;
            }
    }
}

TYPED_TEST(RecordChainTest, AFailedWriteStopsWithEveryEarlierPrefixStillAChain)
{
    // Whatever write fails, the records and owners written before it still walk as the
    // chains before or after the operation (the links that make a new record reachable
    // come after the record itself; a split names the parts in both owners before it cuts
    // them, a splice joins them before the owners change): each record is reached once,
    // so nothing is unreachable and the counts are those of one of them. Undoing what was
    // kept puts back every record and owner byte for byte.
    for (const Case& c : kCases) {
        for (int n = 1; n <= static_cast<int>(c.writes.size()); ++n) {
            SCOPED_TRACE(std::string(c.name) + ", write " + std::to_string(n) + " fails");
            this->Reset(c.op);
            const auto records = this->store.records;
            const auto owners = this->store.owners;
            const auto before = this->ChainsAsRepaired();
            this->store.failWrite = n;
            EXPECT_EQ(this->Run(c.op), BookStatus::Write);
            const auto found = this->ChainsAsRepaired();
            EXPECT_TRUE(found == before || found == std::make_pair(c.order, c.other))
                << ::testing::PrintToString(found.first) << " " << ::testing::PrintToString(found.second);

            this->store.Undo();
            EXPECT_EQ(this->store.owners, owners);
            for (const auto& [id, record] : records)
                EXPECT_EQ(TestFixture::Bytes(this->store.records[id]), TestFixture::Bytes(record)) << "record " << id;
            EXPECT_EQ(this->ChainsAsRepaired(), before);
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

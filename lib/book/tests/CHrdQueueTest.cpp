#include "lib/book/CHrdQueue.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "lib/book/tests/TestItems.h"
#include "platform/WinSync.h"

using kelm::booktest::IntItem;
using kelm::booktest::ValueOf;

namespace {

constexpr int kNone = -1;  // no item: a null result, no cursor

enum class Q {
    Pool,        // AddEmptyElement(item a)           -> pool count
    Take,        // GetSetElement(1)                  -> item
    Peek,        // GetSetElement(0)                  -> item
    Set,         // SetElement()                      -> queue count
    Add,         // AddElement(item a)                -> queue count
    AddTop,      // AddTopElement(item a)             -> queue count
    Insert,      // InsertElementAt(item a, n b)      -> queue count
    Release,     // ReleaseElement(a, b)              -> item
    ReleaseTail, // ReleaseTailElement(a, b)          -> item
    ReleaseAll,  // ReleaseAllElement(a, b)           -> pool count afterwards
    Clear,       // ClearQueue(a)                     -> pool count afterwards
    Top,         // GetTopElement()                   -> item
    Last,        // GetLastElement()                  -> item
    At,          // GetAtElement(a)                   -> item
    Next,        // GetNextElement()                  -> item
    Pos,         // GetElementPos(item a, kNone: null) -> position
};

// One step and the state it must leave: queue values from the head, pool count, cursor
// item and cursor position. Items are named by their values; "item a" is the existing
// item of that value, or a new one.
struct Step {
    Q op;
    int a;
    int b;
    int result;
    std::vector<int> queue;
    UINT poolCount;
    int cursor;
    UINT cursorPos;
};

// Runs steps on a queue, owning every item that is neither queued nor pooled, and checks
// after each step that the cursor position is the cursor's true place in the queue.
class QueueScript {
public:
    ~QueueScript()
    {
        m_queue.ClearQueue(1);
        for (IntItem* item : m_outside)
            delete item;
    }

    void Run(const std::vector<Step>& steps)
    {
        for (size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "step " << i + 1);
            const Step& s = steps[i];
            EXPECT_EQ(Apply(s), s.result);
            EXPECT_EQ(QueueValues(), s.queue);
            EXPECT_EQ(m_queue.GetEmptyCount(), s.poolCount);
            EXPECT_EQ(ValueOf(m_queue.GetElement()), s.cursor);
            EXPECT_EQ(m_queue.GetElementPos(nullptr), s.cursorPos);
            if (CProtoElement* cursor = m_queue.GetElement()) {
                EXPECT_EQ(m_queue.GetElementPos(cursor), s.cursorPos) << "position is the cursor's place";
            }
        }
    }

private:
    // The item of that value, made (and owned by the script) when there is none yet.
    IntItem* Item(int value)
    {
        IntItem*& item = m_byValue[value];
        if (!item) {
            item = new IntItem(value);
            m_outside.insert(item);
        }
        return item;
    }
    // Linking hands the item to the queue; a failed link leaves it with the script.
    int Linked(IntItem* item, UINT countBefore, UINT countAfter)
    {
        if (countAfter != countBefore)
            m_outside.erase(item);
        return static_cast<int>(countAfter);
    }
    // A released item: back with the script (handed back), in the pool, or destroyed.
    int Released(CProtoElement* item, int toPool, int destroy, int expectedValue)
    {
        if (item && toPool == 0 && destroy == 0)
            m_outside.insert(static_cast<IntItem*>(item));
        if (!item && toPool == 0 && destroy != 0 && expectedValue != kNone)
            m_byValue.erase(expectedValue);  // the queue deleted it
        return ValueOf(item);
    }
    int Apply(const Step& s)
    {
        const UINT queued = m_queue.GetQueueCount();
        switch (s.op) {
        case Q::Pool: {
            IntItem* item = Item(s.a);
            const UINT pooled = m_queue.GetEmptyCount();
            return Linked(item, pooled, m_queue.AddEmptyElement(item));
        }
        case Q::Take: {
            CProtoElement* item = m_queue.GetSetElement(1);
            if (item)
                m_outside.insert(static_cast<IntItem*>(item));
            return ValueOf(item);
        }
        case Q::Peek:
            return ValueOf(m_queue.GetSetElement(0));
        case Q::Set:
            return static_cast<int>(m_queue.SetElement());
        case Q::Add: {
            IntItem* item = Item(s.a);
            return Linked(item, queued, m_queue.AddElement(item));
        }
        case Q::AddTop: {
            IntItem* item = Item(s.a);
            return Linked(item, queued, m_queue.AddTopElement(item));
        }
        case Q::Insert: {
            IntItem* item = Item(s.a);
            return Linked(item, queued, m_queue.InsertElementAt(item, static_cast<UINT>(s.b)));
        }
        case Q::Release: {
            const int head = ValueOf(m_queue.GetQueueCount() ? HeadItem() : nullptr);
            return Released(m_queue.ReleaseElement(s.a, s.b), s.a, s.b, head);
        }
        case Q::ReleaseTail: {
            const int tail = ValueOf(m_queue.GetQueueCount() ? TailItem() : nullptr);
            return Released(m_queue.ReleaseTailElement(s.a, s.b), s.a, s.b, tail);
        }
        case Q::ReleaseAll: {
            const std::vector<int> queuedValues = QueueValues();
            m_queue.ReleaseAllElement(s.a, s.b);
            for (int value : queuedValues) {
                if (s.a == 0 && s.b != 0)
                    m_byValue.erase(value);  // destroyed
                else if (s.a == 0)
                    m_outside.insert(m_byValue[value]);  // handed back
            }
            return static_cast<int>(m_queue.GetEmptyCount());
        }
        case Q::Clear:
            EXPECT_NE(s.a, 0) << "the script follows ClearQueue(1) only";
            m_queue.ClearQueue(s.a);
            m_byValue.clear();  // every queued and pooled item was destroyed
            return static_cast<int>(m_queue.GetEmptyCount());
        case Q::Top:
            return ValueOf(m_queue.GetTopElement());
        case Q::Last:
            return ValueOf(m_queue.GetLastElement());
        case Q::At:
            return ValueOf(m_queue.GetAtElement(static_cast<UINT>(s.a)));
        case Q::Next:
            return ValueOf(m_queue.GetNextElement());
        case Q::Pos:
            return static_cast<int>(m_queue.GetElementPos(s.a == kNone ? nullptr : Item(s.a)));
        }
        return kNone;
    }
    std::vector<int> QueueValues()
    {
        std::vector<int> values;
        for (UINT position = 1; position <= m_queue.GetQueueCount(); ++position) {
            // GetElementPos walks the queue under its lock; find each value by position.
            for (const auto& [value, item] : m_byValue) {
                if (item && m_queue.GetElementPos(item) == position)
                    values.push_back(value);
            }
        }
        return values;
    }
    CProtoElement* HeadItem()
    {
        for (const auto& [value, item] : m_byValue)
            if (item && m_queue.GetElementPos(item) == 1)
                return item;
        return nullptr;
    }
    CProtoElement* TailItem()
    {
        for (const auto& [value, item] : m_byValue)
            if (item && m_queue.GetElementPos(item) == m_queue.GetQueueCount())
                return item;
        return nullptr;
    }

    CHrdQueue m_queue;
    std::map<int, IntItem*> m_byValue;
    std::set<IntItem*> m_outside;
};

TEST(CHrdQueueTest, CursorFollowsArrivalsAndDepartures)
{
    QueueScript script;
    script.Run({
        {Q::Add, 1, 0, 1, {1}, 0, 1, 1},                    // the first arrival takes the cursor
        {Q::Add, 2, 0, 2, {1, 2}, 0, 1, 1},
        {Q::AddTop, 0, 0, 3, {0, 1, 2}, 0, 1, 2},           // in front of the cursor
        {Q::Insert, 5, 2, 4, {0, 5, 1, 2}, 0, 1, 3},        // in front of the cursor
        {Q::Insert, 6, 4, 5, {0, 5, 1, 6, 2}, 0, 1, 3},     // behind it
        {Q::Insert, 7, 3, 6, {0, 5, 7, 1, 6, 2}, 0, 1, 4},  // at the cursor's place
        {Q::Insert, 8, 8, 6, {0, 5, 7, 1, 6, 2}, 0, 1, 4},  // out of range: nothing
        {Q::Release, 0, 1, kNone, {5, 7, 1, 6, 2}, 0, 1, 3},
        {Q::ReleaseTail, 0, 0, 2, {5, 7, 1, 6}, 0, 1, 3},
        {Q::Next, 0, 0, 6, {5, 7, 1, 6}, 0, 6, 4},
        {Q::Next, 0, 0, kNone, {5, 7, 1, 6}, 0, kNone, 0},  // past the tail
        {Q::Next, 0, 0, kNone, {5, 7, 1, 6}, 0, kNone, 0},
        {Q::Add, 9, 0, 5, {5, 7, 1, 6, 9}, 0, 9, 5},
        {Q::ReleaseTail, 1, 0, 9, {5, 7, 1, 6}, 1, 6, 4},   // cursor item to the pool
        {Q::Top, 0, 0, 5, {5, 7, 1, 6}, 1, 5, 1},
        {Q::Release, 1, 0, 5, {7, 1, 6}, 2, 7, 1},          // cursor item to the pool
        {Q::At, 3, 0, 6, {7, 1, 6}, 2, 6, 3},
        {Q::At, 4, 0, kNone, {7, 1, 6}, 2, kNone, 0},
        {Q::At, 0, 0, kNone, {7, 1, 6}, 2, kNone, 0},
        {Q::Last, 0, 0, 6, {7, 1, 6}, 2, 6, 3},
        {Q::Pos, 7, 0, 1, {7, 1, 6}, 2, 6, 3},
        {Q::Pos, 5, 0, 0, {7, 1, 6}, 2, 6, 3},              // pooled, not queued
        {Q::Pos, kNone, 0, 3, {7, 1, 6}, 2, 6, 3},
        {Q::ReleaseAll, 1, 0, 5, {}, 5, kNone, 0},
        {Q::Set, 0, 0, 1, {9}, 4, 9, 1},                    // the pool's head comes first
        {Q::Release, 0, 0, 9, {}, 4, kNone, 0},
    });
}

TEST(CHrdQueueTest, ReleasingWithoutCursorKeepsPositionZero)
{
    QueueScript script;
    script.Run({
        {Q::Add, 1, 0, 1, {1}, 0, 1, 1},
        {Q::Add, 2, 0, 2, {1, 2}, 0, 1, 1},
        {Q::Add, 3, 0, 3, {1, 2, 3}, 0, 1, 1},
        {Q::Last, 0, 0, 3, {1, 2, 3}, 0, 3, 3},
        {Q::Next, 0, 0, kNone, {1, 2, 3}, 0, kNone, 0},
        {Q::Release, 0, 1, kNone, {2, 3}, 0, kNone, 0},  // no cursor: nothing to lower
        {Q::ReleaseTail, 0, 1, kNone, {2}, 0, kNone, 0},
        {Q::Release, 0, 0, 2, {}, 0, kNone, 0},
        {Q::Release, 0, 0, kNone, {}, 0, kNone, 0},      // empty queue
        {Q::ReleaseTail, 1, 0, kNone, {}, 0, kNone, 0},
        {Q::Top, 0, 0, kNone, {}, 0, kNone, 0},
    });
}

TEST(CHrdQueueTest, PoolHandsOutItsHeadAndClearQueueDropsTheCursor)
{
    QueueScript script;
    script.Run({
        {Q::Pool, 1, 0, 1, {}, 1, kNone, 0},
        {Q::Pool, 2, 0, 2, {}, 2, kNone, 0},
        {Q::Pool, 3, 0, 3, {}, 3, kNone, 0},
        {Q::Peek, 0, 0, 1, {}, 3, kNone, 0},
        {Q::Take, 0, 0, 1, {}, 2, kNone, 0},
        {Q::Set, 0, 0, 1, {2}, 1, 2, 1},
        {Q::Add, 1, 0, 2, {2, 1}, 1, 2, 1},            // the item taken, filled and queued
        {Q::Release, 1, 0, 2, {1}, 2, 1, 1},           // back to the pool's tail
        {Q::Set, 0, 0, 2, {1, 3}, 1, 1, 1},
        {Q::Set, 0, 0, 3, {1, 3, 2}, 0, 1, 1},
        {Q::Set, 0, 0, 3, {1, 3, 2}, 0, 1, 1},         // empty pool: nothing moves
        {Q::Take, 0, 0, kNone, {1, 3, 2}, 0, 1, 1},
        {Q::Pool, 4, 0, 1, {1, 3, 2}, 1, 1, 1},
        {Q::Clear, 1, 0, 0, {}, 0, kNone, 0},          // the cursor item is gone
        {Q::Next, 0, 0, kNone, {}, 0, kNone, 0},
    });
}

TEST(CHrdQueueTest, ReleaseAllHandsBackOrDestroys)
{
    const int liveBefore = IntItem::LiveCount();
    {
        QueueScript script;
        script.Run({
            {Q::Add, 1, 0, 1, {1}, 0, 1, 1},
            {Q::Add, 2, 0, 2, {1, 2}, 0, 1, 1},
            {Q::ReleaseAll, 0, 0, 0, {}, 0, kNone, 0},  // handed back unlinked
            {Q::Add, 1, 0, 1, {1}, 0, 1, 1},            // so they can be queued again
            {Q::Add, 2, 0, 2, {1, 2}, 0, 1, 1},
            {Q::ReleaseAll, 0, 1, 0, {}, 0, kNone, 0},  // destroyed
        });
        EXPECT_EQ(IntItem::LiveCount(), liveBefore);
    }
    EXPECT_EQ(IntItem::LiveCount(), liveBefore);
}

// A producer fills pooled items with a sequence number and queues them; a consumer reads
// them at the cursor and hands them back to the pool. Four items circulate 20,000 times.
TEST(CHrdQueueTest, ProducerAndConsumerThreadsPassEveryItemInOrder)
{
    constexpr int kMessages = 20000;
    CHrdQueue queue;
    for (int i = 0; i < 4; ++i)
        queue.AddEmptyElement(new IntItem(-1));
    HANDLE queued = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE pooled = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(queued, nullptr);
    ASSERT_NE(pooled, nullptr);

    std::thread producer([&] {
        for (int sequence = 0; sequence < kMessages; ++sequence) {
            CProtoElement* item = nullptr;
            while (!(item = queue.GetSetElement(1)))
                WaitForSingleObject(pooled, INFINITE);
            static_cast<IntItem*>(item)->value = sequence;
            queue.AddElement(item);
            SetEvent(queued);
        }
    });
    int expected = 0;
    int outOfOrder = 0;
    while (expected < kMessages) {
        CProtoElement* item = queue.GetElement();
        if (!item) {
            WaitForSingleObject(queued, INFINITE);
            continue;
        }
        outOfOrder += ValueOf(item) != expected;
        ++expected;
        if (queue.ReleaseElement(1, 0) != item)
            ++outOfOrder;  // the cursor is always the oldest item here
        SetEvent(pooled);
    }
    producer.join();
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(queue.GetQueueCount(), 0u);
    EXPECT_EQ(queue.GetEmptyCount(), 4u);
    queue.ClearQueue(1);
    CloseHandle(queued);
    CloseHandle(pooled);
}

}  // namespace

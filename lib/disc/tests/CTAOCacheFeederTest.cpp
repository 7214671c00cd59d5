// The data feed against a scripted client: each block filled carries its pass and sequence
// number, so the client sees what was sent, in which order, and when sending began.
#include "lib/disc/CTAOCacheFeeder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "lib/disc/CTAOWriteList.h"
#include "platform/ByteCodec.h"

namespace {

using namespace kelm::disc;

constexpr DWORD kBlockBytes = 64;
/// Only a bound on how long a broken feed may hang a test, never a timing assertion.
constexpr auto kPatience = std::chrono::seconds(60);

/// A block that counts the blocks alive, so a test sees what the feed freed.
class CountedBlock : public CTAOWriteList {
public:
    explicit CountedBlock(std::atomic<int>& alive) : CTAOWriteList(kBlockBytes), m_alive(alive) { ++m_alive; }
    ~CountedBlock() override { --m_alive; }

private:
    std::atomic<int>& m_alive;
};

/// What one pass should meet: data of `dataBlocks` blocks, and the 1-based fill or send
/// call that fails (0: none).
struct Script {
    int dataBlocks = 0;
    int failFill = 0;
    int failSend = 0;
};

class ScriptedClient : public ITmkCache {
public:
    std::atomic<int> alive{0};

    /// Sets up the next pass and forgets what the last one saw.
    void Next(const Script& script)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_script = script;
        ++m_pass;
        m_nextSequence = 0;
        m_fillCalls = m_sendCalls = 0;
        m_firstSendFilled = -1;
        m_sent.clear();
        m_fillEnds = m_sendEnds = 0;
    }

    int OnRequestCache(CProtoElement** block) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (++m_blocksMade == m_failBlock) return 0;
        *block = m_nullBlock == m_blocksMade ? nullptr : new CountedBlock(alive);
        return 1;
    }

    int OnRequestData(CTAOWriteList* block, int, DWORD* added) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!block) {
            ++m_fillEnds;
            return 1;
        }
        if (++m_fillCalls == m_script.failFill) return 0;
        if (m_nextSequence >= m_script.dataBlocks) {
            *added = 0;
            return 1;
        }
        kelm::platform::StoreLe32(block->m_pBuffer.get(), Tag(m_pass, m_nextSequence++));
        block->m_dwFill = block->m_dwCapacity;
        *added = block->m_dwFill;
        return 1;
    }

    int OnSendData(CTAOWriteList* block, int filledCount, DWORD* written) override
    {
        if (!block) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_sendEnds;
            return 1;
        }
        if (m_holdSends) {
            // A drive that stays busy: the call returns only when the test lets it.
            std::unique_lock<std::mutex> lock(m_mutex);
            m_holding = true;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return !m_holdSends; });
            block->m_pBuffer[0] ^= 0xFF;  // the block must still be ours to touch
            block->m_pBuffer[0] ^= 0xFF;
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_firstSendFilled < 0) m_firstSendFilled = filledCount;
        if (++m_sendCalls == m_script.failSend) return 0;
        m_sent.push_back(kelm::platform::LoadLe32(block->m_pBuffer.get()));
        *written = block->m_dwFill;
        block->m_dwFill = 0;
        return 1;
    }

    int OnSendMessage(int code) override
    {
        std::function<void(int)> hook;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_results.push_back(code);
            hook = m_onMessage;
        }
        m_changed.notify_all();
        if (hook) hook(code);
        return 1;
    }

    static DWORD Tag(int pass, int sequence) { return static_cast<DWORD>(pass) << 16 | static_cast<DWORD>(sequence); }

    /// Waits until `count` results have come; false when they never did.
    bool WaitForResults(size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [&] { return m_results.size() >= count; });
    }
    bool WaitUntilHolding()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [&] { return m_holding; });
    }
    void HoldSends(bool hold)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_holdSends = hold;
        }
        m_changed.notify_all();
    }
    void FailBlock(int made, bool null)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        (null ? m_nullBlock : m_failBlock) = made;
    }
    void OnMessage(std::function<void(int)> hook)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_onMessage = std::move(hook);
    }

    std::vector<int> Results()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_results;
    }
    std::vector<DWORD> Sent()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    /// Tags of sequence numbers 0..count-1 of this pass.
    std::vector<DWORD> Expected(int count)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<DWORD> tags;
        for (int i = 0; i < count; ++i) tags.push_back(Tag(m_pass, i));
        return tags;
    }
    int FirstSendFilled()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_firstSendFilled;
    }
    int FillEnds()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_fillEnds;
    }
    int SendEnds()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sendEnds;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Script m_script;
    int m_pass = 0;
    int m_nextSequence = 0;
    int m_fillCalls = 0;
    int m_sendCalls = 0;
    int m_firstSendFilled = -1;
    int m_fillEnds = 0;
    int m_sendEnds = 0;
    int m_blocksMade = 0;
    int m_failBlock = 0;
    int m_nullBlock = 0;
    bool m_holdSends = false;
    bool m_holding = false;
    std::vector<DWORD> m_sent;
    std::vector<int> m_results;
    std::function<void(int)> m_onMessage;
};

TEST(CTAOCacheFeederTest, PassesEndWithAllSentAndSendingWaitsForAFullCache)
{
    struct Case {
        const char* what;
        int dataBlocks;
        int firstSendFilled;  // -1: nothing sent
    };
    // Four blocks, the threshold the whole cache: sending starts with all blocks full, or
    // with what there is when the data ends first.
    const Case cases[] = {{"data longer than the cache", 11, 4},
                          {"data shorter than the cache", 2, 2},
                          {"no data at all", 0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedClient client;
        {
            CTAOCacheFeeder feeder;
            ASSERT_EQ(feeder.Start(&client, 4, 4), 1);
            EXPECT_EQ(client.alive.load(), 4);
            client.Next(Script{c.dataBlocks});
            ASSERT_EQ(feeder.Run(FALSE), 1);
            ASSERT_TRUE(client.WaitForResults(1));
            EXPECT_EQ(feeder.Stop(), 1);
            EXPECT_EQ(client.Results(), std::vector<int>{kFeedAllSent});
            EXPECT_EQ(client.Sent(), client.Expected(c.dataBlocks));
            EXPECT_EQ(client.FirstSendFilled(), c.firstSendFilled);
            EXPECT_EQ(client.FillEnds(), 1);
            EXPECT_EQ(client.SendEnds(), 1);
            EXPECT_EQ(client.alive.load(), 0);
        }
    }
}

TEST(CTAOCacheFeederTest, FailuresEndThePassWithTheirOwnResult)
{
    struct Case {
        const char* what;
        Script script;
        int result;
        int fillEnds;
        int sendEnds;
    };
    const Case cases[] = {
        // The fill side fails: its end notice runs, the send side's never does.
        {"the third fill fails", Script{11, 3, 0}, kFeedFillFailed, 1, 0},
        {"the fill that would end the data fails", Script{2, 3, 0}, kFeedFillFailed, 1, 0},
        // The send side fails: its end notice runs once; the fill side just stops.
        {"the second send fails", Script{11, 0, 2}, kFeedSendFailed, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedClient client;
        CTAOCacheFeeder feeder;
        ASSERT_EQ(feeder.Start(&client, 4, 4), 1);
        client.Next(c.script);
        ASSERT_EQ(feeder.Run(FALSE), 1);
        ASSERT_TRUE(client.WaitForResults(1));
        ASSERT_EQ(feeder.Stop(), 1);  // the threads have ended: nothing more can come
        EXPECT_EQ(client.Results(), std::vector<int>{c.result});
        EXPECT_EQ(client.FillEnds(), c.fillEnds);
        EXPECT_EQ(client.SendEnds(), c.sendEnds);
        EXPECT_EQ(client.alive.load(), 0);
    }
}

TEST(CTAOCacheFeederTest, FillFailureRacingTheEndOfTheDataIsNeverAllSent)
{
    // The data is one block; the fill call that would report its end fails, while the send
    // thread has the filled queue empty and is looking for more.
    ScriptedClient client;
    CTAOCacheFeeder feeder;
    ASSERT_EQ(feeder.Start(&client, 4, 1), 1);
    for (int pass = 1; pass <= 50; ++pass) {
        SCOPED_TRACE(pass);
        client.Next(Script{1, 2, 0});
        ASSERT_EQ(feeder.Run(TRUE), 1);
        ASSERT_TRUE(client.WaitForResults(static_cast<size_t>(pass)));
        EXPECT_EQ(client.Results().back(), kFeedFillFailed);
    }
    ASSERT_EQ(feeder.Stop(), 1);
    EXPECT_EQ(client.Results().size(), 50u);
    EXPECT_EQ(client.SendEnds(), 0);
}

TEST(CTAOCacheFeederTest, RunWithRequeueFillsTheLeftBlocksAgain)
{
    ScriptedClient client;
    CTAOCacheFeeder feeder;
    ASSERT_EQ(feeder.Start(&client, 4, 4), 1);
    // A pass whose first send fails leaves four filled blocks behind.
    client.Next(Script{11, 0, 1});
    ASSERT_EQ(feeder.Run(FALSE), 1);
    ASSERT_TRUE(client.WaitForResults(1));

    // The next pass sends only its own data, from its start, in order.
    client.Next(Script{6});
    ASSERT_EQ(feeder.Run(TRUE), 1);
    ASSERT_TRUE(client.WaitForResults(2));
    EXPECT_EQ(client.Results(), (std::vector<int>{kFeedSendFailed, kFeedAllSent}));
    EXPECT_EQ(client.Sent(), client.Expected(6));
    EXPECT_EQ(client.alive.load(), 4);
    ASSERT_EQ(feeder.Stop(), 1);
}

TEST(CTAOCacheFeederTest, StartRunAndStopRefuseWhatTheyCannotDo)
{
    ScriptedClient client;
    CTAOCacheFeeder feeder;
    EXPECT_EQ(feeder.Run(FALSE), 0);  // before Start
    EXPECT_EQ(feeder.Stop(), 0);
    ASSERT_EQ(feeder.Start(&client, 2, 2), 1);
    EXPECT_EQ(feeder.Start(&client, 2, 2), 0);  // a second Start without Stop
    ASSERT_EQ(feeder.Stop(), 1);
    EXPECT_EQ(feeder.Run(FALSE), 0);  // after Stop

    // No blocks at all: both queues empty.
    ASSERT_EQ(feeder.Start(&client, 0, 0), 1);
    EXPECT_EQ(feeder.Run(TRUE), 0);
    ASSERT_EQ(feeder.Stop(), 1);

    // A block that fails, or a null one, fails the Start and frees what was made.
    for (bool null : {false, true}) {
        SCOPED_TRACE(null ? "null block" : "failed block");
        ScriptedClient failing;
        failing.FailBlock(3, null);
        EXPECT_EQ(feeder.Start(&failing, 4, 4), 0);
        EXPECT_EQ(failing.alive.load(), 0);
        EXPECT_EQ(feeder.Run(FALSE), 0);
    }
    // And the feed starts again afterwards.
    ASSERT_EQ(feeder.Start(&client, 2, 2), 1);
    client.Next(Script{3});
    ASSERT_EQ(feeder.Run(FALSE), 1);
    ASSERT_TRUE(client.WaitForResults(1));
    EXPECT_EQ(client.Results(), std::vector<int>{kFeedAllSent});
    EXPECT_EQ(feeder.Stop(), 1);
}

TEST(CTAOCacheFeederTest, ResultsPostedBeforeTheMessageThreadTakesThemMerge)
{
    ScriptedClient client;
    CTAOCacheFeeder feeder;
    ASSERT_EQ(feeder.Start(&client, 1, 1), 1);
    // Two results posted while the first one is being delivered: only the last comes.
    client.OnMessage([&](int code) {
        if (code != 5) return;
        feeder.PostResult(7);
        feeder.PostResult(8);
    });
    feeder.PostResult(5);
    ASSERT_TRUE(client.WaitForResults(2));
    ASSERT_EQ(feeder.Stop(), 1);
    feeder.PostResult(9);  // after Stop: dropped
    client.OnMessage(nullptr);
    EXPECT_EQ(client.Results(), (std::vector<int>{5, 8}));
}

TEST(CTAOCacheFeederTest, StopNeverFreesTheBlockOfABusySend)
{
    ScriptedClient client;
    std::optional<CTAOCacheFeeder> feeder;
    feeder.emplace();
    ASSERT_EQ(feeder->Start(&client, 3, 3), 1);
    client.HoldSends(true);
    client.Next(Script{9});
    ASSERT_EQ(feeder->Run(FALSE), 1);
    ASSERT_TRUE(client.WaitUntilHolding());

    // Stop gives up on the send thread after its wait and frees the queued blocks only.
    EXPECT_EQ(feeder->Stop(), 1);
    EXPECT_EQ(client.alive.load(), 1);

    // The destructor waits for the busy thread, which frees its block on its way out and
    // calls the client no more.
    std::thread destroy([&] { feeder.reset(); });
    client.HoldSends(false);
    destroy.join();
    EXPECT_EQ(client.alive.load(), 0);
    EXPECT_EQ(client.SendEnds(), 0);
    EXPECT_TRUE(client.Results().empty());
}

TEST(CTAOCacheFeederTest, WaitForStoppedReturnsOnceABusyThreadHasLetGo)
{
    ScriptedClient client;
    CTAOCacheFeeder feeder;
    feeder.WaitForStopped();  // nothing lingers: at once
    ASSERT_EQ(feeder.Start(&client, 3, 3), 1);
    client.HoldSends(true);
    client.Next(Script{9});
    ASSERT_EQ(feeder.Run(FALSE), 1);
    ASSERT_TRUE(client.WaitUntilHolding());
    EXPECT_EQ(feeder.Stop(), 1);

    // What the client lent the busy thread is free to go only once it has ended.
    std::thread release([&] { client.HoldSends(false); });
    feeder.WaitForStopped();
    EXPECT_EQ(client.alive.load(), 0);
    release.join();
    EXPECT_EQ(client.SendEnds(), 0);
}

TEST(CTAOCacheFeederTest, DestructorEndsEveryThreadOfAFeedNeverStopped)
{
    ScriptedClient client;
    {
        CTAOCacheFeeder feeder;
        ASSERT_EQ(feeder.Start(&client, 2, 2), 1);
        client.Next(Script{5});
        ASSERT_EQ(feeder.Run(FALSE), 1);
        ASSERT_TRUE(client.WaitForResults(1));
    }
    EXPECT_EQ(client.alive.load(), 0);
    EXPECT_EQ(client.Results(), std::vector<int>{kFeedAllSent});
}

TEST(CTAOCacheFeederTest, AHundredPassesInARow)
{
    ScriptedClient client;
    CTAOCacheFeeder feeder;
    ASSERT_EQ(feeder.Start(&client, 5, 5), 1);
    const int sizes[] = {0, 1, 4, 5, 6, 17};
    for (int pass = 1; pass <= 100; ++pass) {
        SCOPED_TRACE(pass);
        const int dataBlocks = sizes[pass % 6];
        client.Next(Script{dataBlocks});
        ASSERT_EQ(feeder.Run(TRUE), 1);
        ASSERT_TRUE(client.WaitForResults(static_cast<size_t>(pass)));
        ASSERT_EQ(client.Results().size(), static_cast<size_t>(pass));  // one result a pass
        EXPECT_EQ(client.Results().back(), kFeedAllSent);
        EXPECT_EQ(client.Sent(), client.Expected(dataBlocks));
        EXPECT_EQ(client.FirstSendFilled(), dataBlocks == 0 ? -1 : std::min(dataBlocks, 5));
    }
    EXPECT_EQ(client.alive.load(), 5);
    ASSERT_EQ(feeder.Stop(), 1);
    EXPECT_EQ(client.alive.load(), 0);
}

}  // namespace

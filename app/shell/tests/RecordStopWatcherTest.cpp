// The automatic stop's watcher on the fake clock: armed by a pause, it asks once the silence
// has lasted longer than the time set; voice at the arm or after the request keeps the
// recording going. Run under ThreadSanitizer.
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/RecordStopWatcher.h"
#include "platform/Clock.h"

namespace {

/// The watcher with the requests it made.
struct Watched {
    Watched()
        : watcher([this](uint32_t generation) {
              const std::lock_guard<std::mutex> hold(lock);
              requests.push_back(generation);
          })
    {
    }
    std::vector<uint32_t> Requests()
    {
        const std::lock_guard<std::mutex> hold(lock);
        return requests;
    }

    std::mutex lock;
    std::vector<uint32_t> requests;
    CRecordStopWatcher watcher;  // last: its thread ends before the rest goes
};

TEST(RecordStopWatcherTest, ASilenceLongerThanTheTimeSetAsksOnceAndVoiceAfterTheRequestCancelsIt)
{
    kelm::platform::FakeClock clock;
    Watched w;
    w.watcher.Arm(3000);
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(3000);
    EXPECT_TRUE(w.Requests().empty());  // not yet longer than 3 s
    clock.Advance(20);
    ASSERT_EQ(w.Requests().size(), 1u);
    const uint32_t generation = w.Requests().front();
    EXPECT_TRUE(w.watcher.StillSilent(generation));
    clock.Advance(1000);
    EXPECT_EQ(w.Requests().size(), 1u);  // once per silence
    // Voice that comes before the request is handled: the recording goes on.
    w.watcher.Disarm();
    EXPECT_FALSE(w.watcher.StillSilent(generation));

    // A new pause times again from its own start.
    w.watcher.Arm(500);
    ASSERT_TRUE(clock.WaitForWaiters(1));
    clock.Advance(510);
    ASSERT_EQ(w.Requests().size(), 2u);
    EXPECT_NE(w.Requests().back(), generation);
    EXPECT_TRUE(w.watcher.StillSilent(w.Requests().back()));
}

TEST(RecordStopWatcherTest, VoiceAtTheArmOrATimeOfZeroNeverAsks)
{
    kelm::platform::FakeClock clock;
    Watched w;
    for (int round = 0; round < 50; ++round) {
        w.watcher.Arm(100);
        w.watcher.Disarm();  // voice at once
        clock.Advance(300);
    }
    w.watcher.Arm(0);
    clock.Advance(10000);
    EXPECT_TRUE(w.Requests().empty());

    // Arms and voice from another thread while the clock runs: no request outlives its voice.
    std::thread voice([&] {
        for (int round = 0; round < 200; ++round) {
            w.watcher.Arm(50);
            w.watcher.Disarm();
        }
    });
    for (int step = 0; step < 20; ++step) clock.Advance(10);
    voice.join();
    clock.Advance(200);
    for (const uint32_t generation : w.Requests()) EXPECT_FALSE(w.watcher.StillSilent(generation));
}

}  // namespace

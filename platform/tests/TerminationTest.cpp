// The termination listener on signals this process raises at itself: the first one reaches
// the callback and ends nothing, a second one takes the former action, and the former
// actions are back once the listener goes.
#include "platform/Termination.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>

#include <gtest/gtest.h>

namespace {

std::atomic<int> g_formerCalls{0};
std::atomic<int> g_formerSignal{0};

void FormerAction(int signal)
{
    g_formerCalls.fetch_add(1);
    g_formerSignal.store(signal);
}

/// Installs FormerAction for SIGTERM and SIGHUP while it lives, then the default again.
struct FormerActions {
    FormerActions()
    {
        g_formerCalls.store(0);
        g_formerSignal.store(0);
        for (const int signal : {SIGTERM, SIGHUP}) std::signal(signal, FormerAction);
    }
    ~FormerActions()
    {
        for (const int signal : {SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
    }
};

}  // namespace

TEST(TerminationListenerTest, TheFirstSignalReachesTheCallbackASecondTakesTheFormerAction)
{
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const FormerActions former;
        std::promise<int> heard;
        auto listener = kelm::platform::ListenForTermination([&heard](int number) { heard.set_value(number); });
        ASSERT_NE(listener, nullptr);
        EXPECT_EQ(kelm::platform::ListenForTermination([](int) {}), nullptr) << "one listener at a time";

        ASSERT_EQ(std::raise(signal), 0);
        std::future<int> request = heard.get_future();
        // A bounded wait on the listener's thread, not a pause: it answers at once.
        ASSERT_EQ(request.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(request.get(), signal);
        EXPECT_EQ(g_formerCalls.load(), 0);

        // The program has not closed yet: the next request is the former action's.
        ASSERT_EQ(std::raise(signal), 0);
        EXPECT_EQ(g_formerCalls.load(), 1);
        EXPECT_EQ(g_formerSignal.load(), signal);
    }
}

TEST(TerminationListenerTest, TheFormerActionsAreBackWhenTheListenerGoes)
{
    const FormerActions former;
    std::atomic<int> calls{0};
    {
        auto listener = kelm::platform::ListenForTermination([&calls](int) { calls.fetch_add(1); });
        ASSERT_NE(listener, nullptr);
    }
    ASSERT_EQ(std::raise(SIGHUP), 0);
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_EQ(g_formerCalls.load(), 2);
    EXPECT_EQ(calls.load(), 0);
    // A new listener may be made once the last one has gone.
    EXPECT_NE(kelm::platform::ListenForTermination([](int) {}), nullptr);
}

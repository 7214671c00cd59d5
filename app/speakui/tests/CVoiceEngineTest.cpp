// The voice plug-in binder over the recording test voice's variants: opening with missing
// entries, their defaults, the order in which a voice is closed and freed, and the waiting
// close that ends without a count and within its bound when a text never ends.
#include "app/speakui/CVoiceEngine.h"

#include <atomic>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "app/speakui/tests/VoiceProgram.h"
#include "platform/Clock.h"

using kelm::speakui::testing::MakeOwnerWindow;
using kelm::speakui::testing::VoiceProgram;
using Verbs = std::vector<std::string>;

namespace {

TEST(CVoiceEngineTest, OpenOverEachVariantGivesItsResultAndTheMissingEntriesDefaults)
{
    struct Case {
        const char* variant;  // empty: no plug-in file
        bool opens;
        int error;            // 99: untouched
        int speaks;           // AddTail and Interrupt of a text
        LANGID language;
        int busy;             // idle
        int count;            // idle
        int text2Audio;       // OpenText2Audio
    };
    const Case cases[] = {
        {"TestVoiceAll", true, 99, 1, 0x0409, 0, 0, 0},
        {"TestVoiceOpenOnly", true, 99, 0, 0xFFFF, -1, -1, -1},
        // The default of a missing VoiceOpen counts as opened; the voice itself is not.
        {"TestVoiceNoOpen", true, 99, 0, 0, 0, 0, 0},
        {"TestVoiceOpenFails", false, -4, 0, 0xFFFF, -1, -1, -1},
        {"", false, -4, 0, 0xFFFF, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        VoiceProgram program(c.variant);
        const HWND owner = MakeOwnerWindow();
        CVoiceEngine engine;
        int error = 99;
        CVoiceHandle* handle = engine.Open(owner, &error);
        EXPECT_EQ(handle != nullptr, c.opens);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(engine.Plugin().IsLoaded() != FALSE, c.opens) << "nothing stays loaded after a failed open";
        if (handle) {
            EXPECT_EQ(handle->GetOwner(), owner);
            EXPECT_EQ(handle->GetEngine(), &engine);
        }
        EXPECT_EQ(engine.GetLangID(), c.language);
        EXPECT_EQ(engine.IsBusy(), c.busy);
        EXPECT_EQ(engine.GetCount(handle), c.count);
        EXPECT_EQ(engine.OpenText2Audio(owner, nullptr, TRUE), c.text2Audio);
        EXPECT_EQ(engine.AddTail(handle, "Hello"), c.speaks);
        EXPECT_EQ(engine.Interrupt(handle, "Again"), c.speaks);
        engine.Close(handle, FALSE);
        EXPECT_FALSE(engine.Plugin().IsLoaded());
        EXPECT_TRUE(program.ReleaseAndIsUnloaded()) << "the binder holds no load of the plug-in";
        DestroyWindow(owner);
    }
}

TEST(CVoiceEngineTest, ANullHandleSpeaksNothingAndClosesNothing)
{
    VoiceProgram program("TestVoiceAll");
    CVoiceEngine engine;
    EXPECT_EQ(engine.AddTail(nullptr, "Hello"), 0);
    EXPECT_EQ(engine.Interrupt(nullptr, "Hello"), 0);
    EXPECT_EQ(engine.Stop(nullptr), 0);
    EXPECT_FALSE(engine.IsOpen(nullptr));
    engine.Close(nullptr, TRUE);
    EXPECT_TRUE(program.Verbs().empty());
}

TEST(CVoiceEngineTest, CloseStopsClosesTwiceAndFreesAndWaitsOnlyWhenAsked)
{
    struct Case {
        const char* variant;
        BOOL wait;
        bool speaking;  // a text still speaks when Close is called
        Verbs verbs;
    };
    const Case cases[] = {
        {"TestVoiceAll", FALSE, true, {"stop", "close", "close"}},
        {"TestVoiceAll", TRUE, false, {"wait", "stop", "close", "close"}},
        // Without VoiceGetCount the missing count is no reason to wait on.
        {"TestVoiceNoCount", TRUE, false, {"wait", "stop", "close", "close"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variant) + (c.wait ? " waiting" : " not waiting"));
        VoiceProgram program(c.variant);
        const HWND owner = MakeOwnerWindow();
        CVoiceEngine engine;
        CVoiceHandle* handle = engine.Open(owner, nullptr);
        ASSERT_NE(handle, nullptr);
        if (c.speaking) {
            ASSERT_EQ(engine.AddTail(handle, "Still speaking"), 1);
        }
        program.ClearLog();
        engine.Close(handle, c.wait);
        EXPECT_EQ(program.Verbs(), c.verbs);
        EXPECT_FALSE(engine.Plugin().IsLoaded());
        EXPECT_TRUE(program.ReleaseAndIsUnloaded());
        DestroyWindow(owner);
    }
}

TEST(CVoiceEngineTest, AWaitingCloseGivesUpOnATextThatNeverEndsAtItsBound)
{
    for (const char* variant : {"TestVoiceAll", "TestVoiceNoCount"}) {
        SCOPED_TRACE(variant);
        VoiceProgram program(variant);
        const HWND owner = MakeOwnerWindow();
        CVoiceEngine engine;
        CVoiceHandle* handle = engine.Open(owner, nullptr);
        ASSERT_NE(handle, nullptr);
        // The test voice's manual mode: a text speaks until the test releases it.
        ASSERT_EQ(engine.AddTail(handle, "A text that never ends"), 1);
        ASSERT_EQ(engine.AddTail(handle, "and one waiting"), 1);
        program.ClearLog();

        std::optional<kelm::platform::FakeClock> clock(std::in_place);
        std::atomic<bool> closed{false};
        std::thread closer([&] {
            engine.Close(handle, TRUE);
            closed = true;
        });
        ASSERT_TRUE(clock->WaitForWaiters(1));
        clock->Advance(CVoiceEngine::kCloseWaitMs - 100);
        EXPECT_FALSE(closed) << "closed before the bound";
        clock->Advance(100);
        EXPECT_TRUE(closed) << "still waiting at the bound";
        clock.reset();
        closer.join();

        EXPECT_EQ(program.Verbs(), (Verbs{"stop", "close", "close"}));
        bool traced = false;
        for (const std::string& line : program.Trace()) traced |= line.find("still speaks") != std::string::npos;
        EXPECT_TRUE(traced);
        EXPECT_TRUE(program.ReleaseAndIsUnloaded());
        DestroyWindow(owner);
    }
}

}  // namespace

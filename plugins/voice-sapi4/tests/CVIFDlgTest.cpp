// The voice interface on the scripted engine and a stepped clock: what callers may queue,
// the order and overlap of what the engine speaks, the speech-finished messages, and the
// time-outs that re-create a voice that misbehaves.
#include "plugins/voice-sapi4/CVIFDlg.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/audio/TestWaveDevice.h"
#include "platform/com/ScriptedTts.h"
#include "plugins/voice-sapi4/VoiceSettings.h"
#include "VoiceTestSupport.h"

namespace {

using kelm::com::ScriptedFault;
using kelm::com::ScriptedSpeech;
using kelm::com::ScriptedText;
using kelm::com::ScriptedTtsProvider;
using kelm::platform::FakeClock;
using kelm::testing::ScopedEnvironment;
using kelm::voicetest::NoticeWindow;
using kelm::voicetest::ThreadCount;
using kelm::voicetest::ThreadCountBecomes;
using kelm::voicetest::TestRegistry;

class VoiceInterfaceTest : public ::testing::Test {
public:
    void SetUp() override
    {
        m_engine = std::make_shared<ScriptedTtsProvider>();
        m_engine->SetStandard({10, 100, ScriptedFault::None});
        kelm::com::SetTtsProviders({m_engine});
    }
    void TearDown() override
    {
        m_voice.reset();
        kelm::com::SetTtsProviders({});
    }

    /// The speech-finished messages that reached the owner; takes them out.
    int TakeDone()
    {
        int count = 0;
        MSG msg;
        while (PeekMessageA(&msg, m_owner.Get(), kVoiceDoneMessage, kVoiceDoneMessage, PM_REMOVE)) ++count;
        return count;
    }
    /// The texts the engine was handed, in order.
    std::vector<std::string> Spoken() const
    {
        std::vector<std::string> texts;
        for (const ScriptedSpeech& speech : m_engine->Speech()) texts.push_back(speech.text);
        return texts;
    }
    /// The texts handed to the engine (TextData), in order, spoken or not yet.
    std::vector<std::string> Handed() const
    {
        std::vector<std::string> texts;
        for (const std::string& call : m_engine->Calls())
            if (call.rfind("Accept ", 0) == 0) texts.push_back(call.substr(7));
        return texts;
    }
    /// How often a voice was made on the engine.
    int VoicesMade() const
    {
        int count = 0;
        for (const std::string& call : m_engine->Calls()) count += call.rfind("CreateVoice", 0) == 0;
        return count;
    }
    /// No text began before the one before it ended.
    void ExpectOneAtATime() const
    {
        const auto speech = m_engine->Speech();
        for (size_t i = 1; i < speech.size(); ++i)
            EXPECT_GE(speech[i].startMs, speech[i - 1].endMs) << speech[i].text << " overlaps " << speech[i - 1].text;
    }
    /// Opens the voice. Its window thread and worker wait without a time-out while nothing
    /// is out (the worker for its wake event), which the stepped clock does not count: give
    /// them real time to get there, so that steps find them waiting.
    void OpenOn(FakeClock&)
    {
        ASSERT_TRUE(m_voice->Open(m_owner.Get(), nullptr));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    /// One step of the clock: 10 ms, then a moment of real time for the window thread, whose
    /// message waits the clock does not pace, so that the voice's notices are handled at
    /// about the time they came and no step runs ahead into a notice time-out.
    static void Step(FakeClock& clock)
    {
        clock.Advance(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    /// Moves the clock on in 10 ms steps until `done` holds, giving the threads each step
    /// woke up to 200 ms of real time to finish; the fake milliseconds it took, or
    /// `limitMs` + 1 when it never held.
    uint64_t StepUntil(FakeClock& clock, const std::function<bool()>& done, uint64_t limitMs)
    {
        for (uint64_t ms = 0; ms <= limitMs; ms += 10) {
            for (int i = 0; i < 40 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (done()) return ms;
            Step(clock);
        }
        return limitMs + 1;
    }
    /// Runs `call` on a thread of its own while the clock moves on in steps until it returns.
    void WhileStepping(FakeClock& clock, const std::function<void()>& call, uint64_t limitMs = 120'000)
    {
        std::atomic<bool> done{false};
        std::thread caller([&] {
            call();
            done = true;
        });
        for (uint64_t ms = 0; !done; ms += 10) {
            if (ms == limitMs) {
                ADD_FAILURE() << "still running after " << limitMs << " ms: busy " << m_voice->IsBusy() << ", "
                              << m_voice->GetCount() << " queued, " << Spoken().size() << " spoken";
                for (const auto& c : m_engine->Calls()) ADD_FAILURE() << c;
                m_voice->Stop();
            }
            Step(clock);
        }
        caller.join();
    }

    TestRegistry m_registry;
    ScopedEnvironment m_language{"LC_ALL", "en_US.UTF-8"};
    std::shared_ptr<ScriptedTtsProvider> m_engine;
    NoticeWindow m_owner;
    std::unique_ptr<CVIFDlg> m_voice = std::make_unique<CVIFDlg>();
};

TEST_F(VoiceInterfaceTest, AClosedVoiceRefusesEverythingAndPostsNothing)
{
    EXPECT_EQ(m_voice->AddTail("hello"), 0);
    EXPECT_EQ(m_voice->Interrupt("hello"), 0);
    m_voice->Stop();
    m_voice->Wait();
    EXPECT_EQ(m_voice->IsBusy(), 0);
    EXPECT_EQ(m_voice->GetCount(), 0);
    EXPECT_EQ(m_voice->GetLangID(), 0);
    m_voice->Close();
    m_voice->Close();
    EXPECT_EQ(TakeDone(), 0);
    EXPECT_EQ(VoicesMade(), 0);
}

TEST_F(VoiceInterfaceTest, TextsOfTheWrongSizeOrOneBlankAreRefused)
{
    FakeClock clock;
    OpenOn(clock);
    EXPECT_EQ(m_voice->GetLangID(), 0x0409);
    // A text out on the engine (its start awaited, as the clock stands still) keeps every
    // later one in the queue, so the queue's limits show.
    ASSERT_EQ(m_voice->AddTail("out"), 1);
    ASSERT_TRUE(m_engine->WaitForTextData(1));
    const std::string bytes254(254, 'a');
    const std::string bytes255 = bytes254 + "b";
    const struct {
        const char* text;
        int addTail;
        int interrupt;
    } cases[] = {
        {nullptr, 0, 0}, {"", 0, 0}, {" ", 0, 0}, {bytes254.c_str(), 1, 1}, {bytes255.c_str(), 0, 0},
    };
    for (const auto& c : cases) {
        const std::string shown = c.text ? std::to_string(std::strlen(c.text)) + " bytes" : "null";
        EXPECT_EQ(m_voice->AddTail(c.text), c.addTail) << shown;
        EXPECT_EQ(m_voice->Interrupt(c.text), c.interrupt) << shown;
    }
    // The last interrupt's text goes to the engine once the stopped one ends, on the
    // voice's own threads and at their pace: wait for it to leave the queue, so that the
    // limits below count from an empty queue whatever the load. Ten 254-byte texts then
    // fill 2,550 bytes, so 11 more bytes would pass 2,560 and 10 fill it.
    const auto waitForEmptyQueue = [&] {
        const auto waitUntil = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m_voice->GetCount() != 0 && std::chrono::steady_clock::now() < waitUntil)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    waitForEmptyQueue();
    ASSERT_EQ(m_voice->GetCount(), 0) << "the interrupt's text never reached the engine";
    for (int i = 0; i < 10; ++i) ASSERT_EQ(m_voice->AddTail(bytes254.c_str()), 1);
    EXPECT_EQ(m_voice->AddTail("1234567890"), 0);
    EXPECT_EQ(m_voice->AddTail("123456789"), 1);
    EXPECT_EQ(m_voice->GetCount(), 11);

    m_voice->Stop();
    EXPECT_EQ(m_voice->GetCount(), 0);
    // Again a text out on the engine first, so that none of the next ones leaves the queue
    // while they are counted.
    ASSERT_EQ(m_voice->AddTail("out again"), 1);
    waitForEmptyQueue();
    ASSERT_EQ(m_voice->GetCount(), 0) << "the text never reached the engine";
    for (int i = 0; i < kVoiceQueueTexts; ++i) ASSERT_EQ(m_voice->AddTail("short"), 1) << i;
    EXPECT_EQ(m_voice->AddTail("short"), 0) << "the 21st";
}

TEST_F(VoiceInterfaceTest, TextsWrappingTheRingAreSpokenWholeInOrderOneAtATimeEachWithItsDone)
{
    FakeClock clock;
    OpenOn(clock);
    std::vector<std::string> expected;
    auto queue = [&](int n) {
        std::string text = "text " + std::to_string(n) + " " + std::string(190, static_cast<char>('a' + n % 26));
        ASSERT_EQ(m_voice->AddTail(text.c_str()), 1) << n;
        expected.push_back(text);
    };
    for (int n = 0; n < 12; ++n) queue(n);  // 2,412 bytes
    while (Spoken().size() < 6) Step(clock);
    for (int n = 12; n < 18; ++n) queue(n);  // past the ring's end
    WhileStepping(clock, [&] { m_voice->Wait(); });

    EXPECT_EQ(Spoken(), expected);
    ExpectOneAtATime();
    EXPECT_EQ(TakeDone(), 18);
    EXPECT_EQ(m_voice->IsBusy(), 0);
    m_voice->Close();
}

TEST_F(VoiceInterfaceTest, AWindowThreadBusyForAWhileStillHandsOneTextAtATime)
{
    FakeClock clock;
    std::atomic<int> handings{0};
    m_voice->SetWindowHook([&](UINT message) {
        if (message == kSpeakNextMessage && handings++ == 0) Sleep(200);
    });
    OpenOn(clock);
    for (const char* text : {"one", "two", "three"}) ASSERT_EQ(m_voice->AddTail(text), 1);
    WhileStepping(clock, [&] { m_voice->Wait(); });

    EXPECT_EQ(Spoken(), (std::vector<std::string>{"one", "two", "three"}));
    ExpectOneAtATime();
    EXPECT_EQ(TakeDone(), 3);
    m_voice->Close();
}

TEST_F(VoiceInterfaceTest, InterruptStopsTheTextAndOnlyTheNewOneEndsWithDone)
{
    FakeClock clock;
    OpenOn(clock);
    m_engine->Script({10, 5000, ScriptedFault::None});
    ASSERT_EQ(m_voice->AddTail("a long text"), 1);
    ASSERT_EQ(m_voice->AddTail("waiting"), 1);
    ASSERT_TRUE(m_engine->WaitForTextData(1));
    for (int step = 0; step < 10; ++step) Step(clock);

    EXPECT_EQ(m_voice->Interrupt("news"), 1);
    WhileStepping(clock, [&] { m_voice->Wait(); });

    EXPECT_EQ(Spoken(), (std::vector<std::string>{"a long text", "news"}));
    EXPECT_TRUE(m_engine->Speech()[0].reset);
    EXPECT_LT(m_engine->Speech()[0].endMs - m_engine->Speech()[0].startMs, 1000u);
    EXPECT_EQ(TakeDone(), 1) << "none for the text stopped while another waited";
    m_voice->Close();
}

// The worker is woken, not polled: a text queued while idle, and an interrupt, reach the
// engine while the layer's clock stands still, and the next queued text follows the end of
// the one before at once.
TEST_F(VoiceInterfaceTest, TextsReachTheEngineWithoutTheClockMoving)
{
    FakeClock clock;
    OpenOn(clock);
    m_engine->SetStandard({0, 5000, ScriptedFault::None});  // audio at once, then long
    ASSERT_EQ(m_voice->AddTail("first"), 1);
    ASSERT_TRUE(m_engine->WaitForTextData(1)) << "queued while idle";
    ASSERT_EQ(m_voice->AddTail("behind"), 1);
    ASSERT_EQ(m_voice->Interrupt("second"), 1);
    ASSERT_TRUE(m_engine->WaitForTextData(2)) << "the interrupt stopped the first";
    m_voice->Stop();
    EXPECT_EQ(Handed(), (std::vector<std::string>{"first", "second"}));
    m_engine->SetStandard({0, 0, ScriptedFault::None});
    for (const char* text : {"a", "b", "c"}) ASSERT_EQ(m_voice->AddTail(text), 1);
    ASSERT_TRUE(m_engine->WaitForTextData(5)) << "each text after the end of the one before";
    EXPECT_EQ(Handed(), (std::vector<std::string>{"first", "second", "a", "b", "c"}));
    EXPECT_TRUE(m_engine->Speech()[0].reset) << "the interrupt stopped the first";
    EXPECT_EQ(clock.Now(), 0u) << "the clock never moved";
    // The close waits for the voice's notices, which the clock paces.
    WhileStepping(clock, [&] { m_voice->Close(); });
}

TEST_F(VoiceInterfaceTest, InterruptWithOneBlankStopsAndClearsButQueuesNothing)
{
    FakeClock clock;
    OpenOn(clock);
    m_engine->Script({10, 5000, ScriptedFault::None});
    ASSERT_EQ(m_voice->AddTail("a long text"), 1);
    ASSERT_EQ(m_voice->AddTail("never spoken"), 1);
    ASSERT_TRUE(m_engine->WaitForTextData(1));
    Step(clock);  // to the engine's start, whose notice the window thread handles in real time
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    EXPECT_EQ(m_voice->Interrupt(" "), 0);
    EXPECT_EQ(m_voice->GetCount(), 0);
    // Busy or not at this moment depends on how soon the engine's thread takes the stop;
    // what holds is that the voice ends idle with the text cut short.
    WhileStepping(clock, [&] { m_voice->Wait(); });
    EXPECT_EQ(m_voice->IsBusy(), 0);

    EXPECT_EQ(Spoken(), std::vector<std::string>{"a long text"});
    EXPECT_TRUE(m_engine->Speech()[0].reset);
    EXPECT_EQ(TakeDone(), 1) << "the owner learns that speech is over";
    m_voice->Close();
}

TEST_F(VoiceInterfaceTest, TextsOfferedDuringAWaitAreRefused)
{
    FakeClock clock;
    OpenOn(clock);
    m_engine->Script({10, 1000, ScriptedFault::None});
    ASSERT_EQ(m_voice->AddTail("first"), 1);
    ASSERT_TRUE(m_engine->WaitForTextData(1));
    Step(clock);  // to the engine's start, whose notice the window thread handles in real time
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const size_t before = clock.Waiters();
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        m_voice->Wait();
        done = true;
    });
    ASSERT_TRUE(clock.WaitForWaiters(before + 1));
    EXPECT_EQ(m_voice->AddTail("during"), 0);
    EXPECT_EQ(m_voice->Interrupt("during"), 0);
    while (!done) Step(clock);
    waiter.join();
    EXPECT_EQ(m_voice->AddTail("after"), 1);
    WhileStepping(clock, [&] { m_voice->Wait(); });
    EXPECT_EQ(Spoken(), (std::vector<std::string>{"first", "after"}));
    m_voice->Close();
}

TEST_F(VoiceInterfaceTest, AVoiceThatNeverReportsTheStartIsRecreatedAfterThreeSeconds)
{
    FakeClock clock;
    OpenOn(clock);
    ASSERT_EQ(VoicesMade(), 1);
    m_engine->Script({10, 100, ScriptedFault::RefuseText});
    ASSERT_EQ(m_voice->AddTail("lost"), 1);
    ASSERT_TRUE(m_engine->WaitForTextData(1)) << "handed at once, refused by the engine";
    clock.Advance(2900);
    EXPECT_EQ(VoicesMade(), 1);
    EXPECT_EQ(m_voice->IsBusy(), 1);
    EXPECT_LE(StepUntil(clock, [&] { return VoicesMade() == 2 && !m_voice->IsBusy(); }, 500), 500u);
    EXPECT_EQ(TakeDone(), 1) << "the owner does not wait for ever for a text that was lost";

    ASSERT_EQ(m_voice->AddTail("heard"), 1);
    WhileStepping(clock, [&] { m_voice->Wait(); });
    EXPECT_EQ(Spoken(), std::vector<std::string>{"heard"});
    EXPECT_EQ(TakeDone(), 1);
    m_voice->Close();
}

TEST_F(VoiceInterfaceTest, AVoiceThatNeverEndsIsRecreatedAfterTheSpeakingTimeAndCloseReturns)
{
    EXPECT_EQ(CVIFDlg::SpeakingTimeoutMs(1), 10'000u);
    EXPECT_EQ(CVIFDlg::SpeakingTimeoutMs(100), 18'000u);

    FakeClock clock;
    OpenOn(clock);
    m_engine->Script({10, 0, ScriptedFault::Hang});
    ASSERT_EQ(m_voice->AddTail("stuck"), 1);
    ASSERT_TRUE(m_engine->WaitForTextData(1));
    // The speaking time counts from the engine's start notice (10 ms on), which the window
    // thread handles in real time: let it, then stop 100 ms short of the time.
    Step(clock);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    clock.Advance(9'900);
    EXPECT_EQ(m_voice->IsBusy(), 1);
    EXPECT_EQ(VoicesMade(), 1);
    EXPECT_LE(StepUntil(clock, [&] { return VoicesMade() == 2 && !m_voice->IsBusy(); }, 500), 500u);
    EXPECT_EQ(TakeDone(), 1);

    // The same while the host closes: the close waits for the time-out, then ends.
    m_engine->Script({10, 0, ScriptedFault::Hang});
    ASSERT_EQ(m_voice->AddTail("stuck again"), 1);
    WhileStepping(clock, [&] { m_voice->Close(); });
    EXPECT_FALSE(m_voice->IsOpen());
    EXPECT_EQ(VoicesMade(), 3);
}

// A registered engine that speaks for itself gets no notice made for it by the speech layer:
// one that starts a text and never ends it (the toy engine's "no-done") is bounded by the
// text's speaking time all the same.
TEST_F(VoiceInterfaceTest, ARegisteredEngineThatNeverEndsItsTextIsRecreatedAfterTheSpeakingTime)
{
    ASSERT_EQ("", kelm::voicetest::RegisterToyEngine(m_registry, KELM_REGSVR, KELM_TOY_ENGINE));
    const std::string log = m_registry.Dir().File("toy.log");
    ScopedEnvironment toyLog("KELM_TOY_ENGINE_LOG", log.c_str());
    ScopedEnvironment fault("KELM_TOY_ENGINE", "no-done");
    kelm::voicetest::SetText("Guidance", "ModeID", FormatModeId(kelm::voicetest::ToyMode(0)));
    const auto selects = [&] { return kelm::voicetest::LogLines(log, "Select").size(); };
    auto device = std::make_shared<kelm::platform::TestWaveDevice>();  // the toy's destination plays there
    kelm::platform::SetWaveBackend(device);

    FakeClock clock;
    OpenOn(clock);
    ASSERT_EQ(selects(), 1u);
    ASSERT_EQ(m_voice->AddTail("stuck"), 1);
    const uint64_t speakingMs = CVIFDlg::SpeakingTimeoutMs(5);
    for (uint64_t ms = 0; ms + 200 < speakingMs; ms += 10) Step(clock);
    EXPECT_EQ(selects(), 1u) << "the engine's start was seen: no notice time-out";
    EXPECT_EQ(m_voice->IsBusy(), 1);
    EXPECT_LE(StepUntil(clock, [&] { return selects() == 2 && !m_voice->IsBusy(); }, 500), 500u);
    EXPECT_EQ(TakeDone(), 1);
    m_voice->Close();
    CoFreeUnusedLibraries();
    kelm::platform::SetWaveBackend(nullptr);
}

TEST_F(VoiceInterfaceTest, ASecondOpenClosesTheFirstAndCloseLeavesNoThread)
{
    std::thread([] {}).join();  // a sanitizer's runtime starts its own thread with the first one
    const int before = ThreadCount();
    ASSERT_TRUE(m_voice->Open(m_owner.Get(), nullptr));
    const int open = ThreadCount();
    EXPECT_GT(open, before);
    ASSERT_TRUE(m_voice->Open(m_owner.Get(), nullptr));
    EXPECT_TRUE(ThreadCountBecomes(open)) << "never two windows or workers";
    EXPECT_EQ(VoicesMade(), 2);
    m_voice->Close();
    EXPECT_TRUE(ThreadCountBecomes(before));
    m_voice->Close();
    EXPECT_TRUE(ThreadCountBecomes(before));
}

TEST_F(VoiceInterfaceTest, OpenFailsWithNothingLeftWithoutAVoiceOrTemplate)
{
    std::thread([] {}).join();  // a sanitizer's runtime starts its own thread with the first one
    const int before = ThreadCount();
    kelm::com::SetTtsProviders({});
    EXPECT_FALSE(m_voice->Open(m_owner.Get(), nullptr));
    EXPECT_TRUE(ThreadCountBecomes(before));
    EXPECT_EQ(m_voice->AddTail("nobody"), 0);

    kelm::com::SetTtsProviders({m_engine});
    HMODULE noTemplates = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x7777));
    EXPECT_FALSE(m_voice->Open(m_owner.Get(), noTemplates));
    EXPECT_TRUE(ThreadCountBecomes(before));
    EXPECT_FALSE(m_voice->IsOpen());
}

TEST_F(VoiceInterfaceTest, ThreadsSpeakingStoppingAndAskingAtOnceLeaveItConsistent)
{
    m_engine->SetStandard({1, 5, ScriptedFault::None});
    ASSERT_TRUE(m_voice->Open(m_owner.Get(), nullptr));
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; !stop; ++i) m_voice->AddTail(("tail " + std::to_string(i)).c_str());
    });
    threads.emplace_back([&] {
        for (int i = 0; !stop; ++i) {
            m_voice->Interrupt(("now " + std::to_string(i)).c_str());
            Sleep(3);
        }
    });
    threads.emplace_back([&] {
        while (!stop) EXPECT_LE(m_voice->GetCount(), kVoiceQueueTexts);
    });
    threads.emplace_back([&] {
        while (!stop) EXPECT_LE(m_voice->IsBusy(), 1);
    });
    Sleep(500);
    stop = true;
    for (std::thread& thread : threads) thread.join();
    m_voice->Stop();
    m_voice->Wait();
    EXPECT_EQ(m_voice->IsBusy(), 0);
    ASSERT_EQ(m_voice->AddTail("last"), 1);
    m_voice->Wait();
    EXPECT_EQ(Spoken().back(), "last");
    m_voice->Close();
}

}  // namespace

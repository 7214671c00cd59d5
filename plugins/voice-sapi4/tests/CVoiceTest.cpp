// The guidance voice on the scripted engine: the notices its window gets, in order, and a
// voice without a mode.
#include <gtest/gtest.h>

#include "platform/com/ScriptedTts.h"
#include "plugins/voice-sapi4/CVoice.h"
#include "plugins/voice-sapi4/VoiceSettings.h"
#include "VoiceTestSupport.h"

namespace {

using kelm::com::ScriptedFault;
using kelm::com::ScriptedTtsProvider;
using kelm::testing::ScopedEnvironment;
using kelm::voicetest::NoticeWindow;
using kelm::voicetest::SetText;
using kelm::voicetest::TestRegistry;
using Notices = std::vector<WPARAM>;

constexpr WPARAM kStarted = kVoiceNoticeStarted;
constexpr WPARAM kStopped = kVoiceNoticeStopped;

// Tests name a voice by its position in the scripted engine's list; 0 is the default for an
// American English user, 4 speaks German (0x0407).
GUID Fixture(size_t index) { return ScriptedTtsProvider::FixtureModes()[index].id; }

// GUID_NULL stands for both no mode and a failing ModeGet, so a voice that lost its mode fails the
// comparison with a fixture id instead of crashing the test.
GUID IdOf(const CVoice& voice)
{
    TTSMODEINFO info{};
    if (!voice.GetMode() || FAILED(voice.GetMode()->ModeGet(&info))) return GUID_NULL;
    return info.gModeID;
}

// Each test gets its own scripted engine and keeps a pointer to it, so it can script faults and
// read back calls while the voice uses the same object.
class VoiceTest : public ::testing::Test {
public:
    void SetUp() override
    {
        m_engine = std::make_shared<ScriptedTtsProvider>();
        kelm::com::SetTtsProviders({m_engine});
    }
    // The provider list is global, so it is emptied here to keep this engine out of the next test.
    void TearDown() override { kelm::com::SetTtsProviders({}); }

    TestRegistry m_registry;
    // The default voice follows the user's language, so the locale is pinned; otherwise the 0x0409
    // expected below would depend on the machine.
    ScopedEnvironment m_language{"LC_ALL", "en_US.UTF-8"};
    std::shared_ptr<ScriptedTtsProvider> m_engine;
    NoticeWindow m_window;
};

TEST_F(VoiceTest, EachTextBringsItsStartThenItsEndToTheWindow)
{
    CVoice voice;
    ASSERT_TRUE(voice.Create(m_window.Get()));
    EXPECT_TRUE(IsEqualGUID(IdOf(voice), Fixture(0)));
    EXPECT_EQ(voice.GetLangID(), 0x0409);

    EXPECT_EQ(voice.Speak(u"hello"), S_OK);
    EXPECT_EQ(m_window.Wait(2), (Notices{kStarted, kStopped}));

    // The three texts are queued without waiting in between. Six notices in strict pairs show that
    // a text starts only after the one before it has ended.
    for (const char16_t* text : {u"one", u"two", u"three"}) EXPECT_EQ(voice.Speak(text), S_OK);
    EXPECT_EQ(m_window.Wait(6), (Notices{kStarted, kStopped, kStarted, kStopped, kStarted, kStopped}));
    // Notices don't say which text they belong to, so the engine's call log shows that the last
    // one reached it.
    const auto calls = m_engine->Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "Speak three"), calls.end());
}

TEST_F(VoiceTest, StopEndsAHangingTextWithItsEndNotice)
{
    CVoice voice;
    ASSERT_TRUE(voice.Create(m_window.Get()));
    // The fault has to be scripted before Speak, so that this text starts but never ends by
    // itself.
    m_engine->Script({10, 0, ScriptedFault::Hang});
    ASSERT_EQ(voice.Speak(u"a text that never ends"), S_OK);
    EXPECT_EQ(m_window.Wait(1), Notices{kStarted});
    EXPECT_EQ(m_window.Wait(1, 100), Notices{}) << "the text goes on until it is stopped";
    voice.Stop();
    EXPECT_EQ(m_window.Wait(1), Notices{kStopped});
}

TEST_F(VoiceTest, AVoiceWithoutAModeRefusesToSpeakAndTellsTheUsersLanguage)
{
    ScopedEnvironment japanese("LC_ALL", "ja_JP.UTF-8");
    CVoice voice;
    EXPECT_EQ(voice.Speak(u"nothing"), -1);
    // Without a mode only the primary language is given: 0x0011 is Japanese with no sublanguage,
    // while the opened voice gives 0x0411, which is (1 << 10) | 0x11.
    EXPECT_EQ(voice.GetLangID(), 0x0011);
    voice.Stop();
    voice.Close();

    ASSERT_TRUE(voice.Create(m_window.Get()));
    EXPECT_EQ(voice.GetLangID(), 0x0411) << "a Japanese user gets the Japanese voice";
    // A null mode returns false but still drops the current one, so the voice is back in the state
    // it had before Create.
    EXPECT_FALSE(voice.SetMode(nullptr));
    EXPECT_EQ(voice.GetMode(), nullptr);
    EXPECT_EQ(voice.Speak(u"nothing"), -1);
    EXPECT_EQ(voice.GetLangID(), 0x0011);
    m_window.Wait(1, 100);
    EXPECT_EQ(m_window.Take(), Notices{}) << "no text, no notice";
}

TEST_F(VoiceTest, CreateFailsWithoutAnEngineOrAModeThatOpens)
{
    kelm::com::SetTtsProviders({});
    CVoice voice;
    EXPECT_FALSE(voice.Create(m_window.Get()));
    EXPECT_EQ(voice.Speak(u"hello"), -1);

    kelm::com::SetTtsProviders({m_engine});
    m_engine->FailSelect(true);
    EXPECT_FALSE(voice.Create(m_window.Get()));
}

TEST_F(VoiceTest, ResetTakesTheSavedGuidanceVoiceAndSpeaksWithIt)
{
    CVoice voice;
    ASSERT_TRUE(voice.Create(m_window.Get()));
    EXPECT_TRUE(IsEqualGUID(IdOf(voice), Fixture(0)));

    SetText("Guidance", "ModeID", FormatModeId(Fixture(4)));
    ASSERT_TRUE(voice.Reset());
    EXPECT_TRUE(IsEqualGUID(IdOf(voice), Fixture(4)));
    EXPECT_EQ(voice.GetLangID(), 0x0407);
    EXPECT_EQ(voice.Speak(u"guten Tag"), S_OK);
    EXPECT_EQ(m_window.Wait(2), (Notices{kStarted, kStopped}));

    // A saved voice that is gone: the default voice instead.
    SetText("Guidance", "ModeID", "{00000000-1111-2222-3333-444455556666}");
    ASSERT_TRUE(voice.Reset());
    EXPECT_TRUE(IsEqualGUID(IdOf(voice), Fixture(0)));
}

TEST_F(VoiceTest, SetModeMovesTheSinkToTheNewMode)
{
    CVoice voice;
    ASSERT_TRUE(voice.Create(m_window.Get()));
    // The hang keeps the old mode in mid-text when the switch comes.
    m_engine->Script({10, 0, ScriptedFault::Hang});
    ASSERT_EQ(voice.Speak(u"old voice"), S_OK);
    EXPECT_EQ(m_window.Wait(1), Notices{kStarted});

    // The old mode is silenced and let go: its end notice comes at most once, and only if
    // the engine gave it before the sink was unregistered.
    ASSERT_TRUE(voice.SetMode(CTTSMode::CreateMode(Fixture(3), nullptr)));
    // This also takes a late end notice off the window, so the Wait(2) below sees just the new
    // mode's pair.
    const Notices afterSwitch = m_window.Wait(1, 200);
    EXPECT_TRUE(afterSwitch.empty() || afterSwitch == Notices{kStopped});
    EXPECT_EQ(voice.Speak(u"new voice"), S_OK);
    EXPECT_EQ(m_window.Wait(2), (Notices{kStarted, kStopped}));
}

}  // namespace

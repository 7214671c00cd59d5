// The guidance voice with espeak-ng's voices: an English user gets American English, its
// notices come in order, what it plays is speech of the right length (soxi against
// espeak-ng's own rendering), and Stop ends a long text early. The wave destination plays
// on the test device in real time, so no sound card is needed.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/audio/TestWaveDevice.h"
#include "platform/audio/WaveBackend.h"
#include "platform/com/EspeakTts.h"
#include "plugins/voice-sapi4/CVoice.h"
#include "VoiceTestSupport.h"

namespace {

using kelm::testing::RunCommand;
using kelm::testing::ScopedEnvironment;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;
using kelm::voicetest::NoticeWindow;
using kelm::voicetest::SoxiSeconds;
using kelm::voicetest::TestRegistry;
using Notices = std::vector<WPARAM>;
using Clock = std::chrono::steady_clock;

class EspeakVoiceTest : public ::testing::Test {
public:
    void SetUp() override
    {
        kelm::com::SetTtsProviders({kelm::com::MakeEspeakTtsProvider()});
        m_device = std::make_shared<kelm::platform::TestWaveDevice>();
        m_device->SetOutputFile(m_dir.File("played-%d.wav"));
        kelm::platform::SetWaveBackend(m_device);
    }
    void TearDown() override
    {
        kelm::com::SetTtsProviders({});
        kelm::platform::SetWaveBackend(nullptr);
    }

    TempDir m_dir;
    TestRegistry m_registry;
    ScopedEnvironment m_language{"LC_ALL", "en_US.UTF-8"};
    std::shared_ptr<kelm::platform::TestWaveDevice> m_device;
    NoticeWindow m_window;
};

TEST_F(EspeakVoiceTest, AnEnglishUserHearsHelloInAmericanEnglish)
{
    CVoice voice;
    ASSERT_TRUE(voice.Create(m_window.Get()));
    TTSMODEINFO info{};
    ASSERT_EQ(voice.GetMode()->ModeGet(&info), S_OK);
    EXPECT_TRUE(IsEqualGUID(info.gModeID, kelm::com::EspeakModeId("gmw/en-US")));
    EXPECT_EQ(voice.GetLangID(), 0x0409);

    ASSERT_EQ(voice.Speak(u"hello"), S_OK);
    EXPECT_EQ(m_window.Wait(2), (Notices{kVoiceNoticeStarted, kVoiceNoticeStopped}));
    voice.Close();

    const std::string reference = m_dir.File("reference.wav");
    ASSERT_EQ(RunCommand("espeak-ng -v en-us -w " + ShellQuote(reference) + " hello").exitCode, 0);
    const double expected = SoxiSeconds(reference);
    // The device closes its file when the voice lets it go.
    double played = -1;
    for (int tries = 0; tries < 500 && played <= 0; ++tries) {
        played = SoxiSeconds(m_dir.File("played-0.wav"));
        if (played <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(expected, 0);
    EXPECT_GT(played, 0);
    EXPECT_NEAR(played, expected, expected * 0.15);
}

TEST_F(EspeakVoiceTest, StopEndsALongTextEarly)
{
    CVoice voice;
    ASSERT_TRUE(voice.Create(m_window.Get()));
    const std::u16string text =
        u"This sentence is long enough to be spoken for many seconds, so that stopping it early is plain to hear, "
        u"and it goes on and on about nothing in particular until somebody finally stops it.";
    const auto began = Clock::now();
    ASSERT_EQ(voice.Speak(text.c_str()), S_OK);
    ASSERT_EQ(m_window.Wait(1), Notices{kVoiceNoticeStarted});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    voice.Stop();
    EXPECT_EQ(m_window.Wait(1), Notices{kVoiceNoticeStopped});
    // The whole text takes over ten seconds; the stop notice comes long before that.
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - began).count(), 6.0);
}

}  // namespace

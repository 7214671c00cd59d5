// Text import through the system's own Japanese engine: the text-to-audio job with the
// saved "TextImport" choice of "Standard female" renders a three-line CP932 file into one
// WAV, each line done once, as long as the three lines rendered one by one (soxi).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/LockFile.h"
#include "platform/Module.h"
#include "platform/audio/TestWaveDevice.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Input.h"
#include "platform/ui/MessageQueue.h"
#include "plugins/voice-sapi4/CText2Audio.h"
#include "plugins/voice-sapi4/CVIFDlg.h"
#include "plugins/voice-sapi4/VoiceSettings.h"
#include "VoiceTestSupport.h"

namespace {

using kelm::testing::RunCommand;
using kelm::testing::ScopedEnvironment;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;
using kelm::voicetest::NoticeWindow;
using kelm::voicetest::TestRegistry;

// The same id that VelloranMode(0x42) builds in VelSapiVoiceTest.cpp.
constexpr GUID kStandardFemale = {0xE6339F42, 0xFD66, 0x11D2, {0xBC, 0xBF, 0x00, 0xC0, 0xF6, 0xB0, 0x5B, 0x93}};

// The length in seconds as soxi prints it, or -1 when soxi fails, which no real WAV can give.
double SoxiSeconds(const std::string& path)
{
    const auto result = RunCommand("soxi -D " + ShellQuote(path) + " 2>/dev/null");
    return result.exitCode == 0 ? std::stod(result.output) : -1;
}

class VelSapiText2AudioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string module = KELM_VELSAPI;
        // Checked before anything is set up. TearDown still runs after a skip, which is why it
        // tests m_resources for null.
        if (!std::filesystem::exists(module.substr(0, module.rfind('/')) + "/VC1.DIC"))
            GTEST_SKIP() << "the build put no dictionaries beside the engine";
        // Static, so that the folder stays for the whole process and does not vanish under an
        // engine still loaded after a test.
        static const TempDir runtime;  // the dictionary store apart from other programs'
        kelm::platform::SetRuntimeFolder(runtime.Path());
        // With no built-in providers, the registered engine is the one source of voices.
        kelm::com::SetTtsProviders({});
        // The voice choice opens modes on the wave device: the test device takes them.
        kelm::platform::SetWaveBackend(m_device);
        ASSERT_EQ("", kelm::voicetest::RegisterToyEngine(m_registry, KELM_REGSVR, KELM_VELSAPI));
        // Written before Open, which is given the same sub-key and finds the choice there.
        kelm::voicetest::SetText(kTextImportSubKey, "ModeID", FormatModeId(kStandardFemale));
        m_resources = LoadLibraryA(KELM_KVR_ENG);
        ASSERT_NE(m_resources, nullptr);
        // The saved choice is offered first: Enter takes it.
        kelm::ui::SetModalIdleHandler([pressed = false](HWND) mutable {
            // The handler can run many times while the dialog waits; the captured flag lets it
            // press Enter once only, so that no second key reaches whatever comes next.
            if (!pressed) kelm::ui::InjectKey(VK_RETURN);
            pressed = true;
            return true;
        });
        // Open shows the voice choice and returns 0 once a voice is taken. The handler is removed
        // straight after, so that it does not answer a later dialog.
        ASSERT_EQ(0, m_job->Open(m_notify.Get(), m_resources, FALSE, kTextImportSubKey));
        kelm::ui::SetModalIdleHandler(nullptr);
    }
    void TearDown() override
    {
        kelm::ui::SetModalIdleHandler(nullptr);
        // The job was given a pointer to m_guidance, so it goes first. The resource library is
        // freed after both, and the wave backend is withdrawn last of what they used.
        m_job.reset();
        m_guidance->Close();
        if (m_resources) FreeLibrary(m_resources);
        kelm::platform::SetWaveBackend(nullptr);
        kelm::com::ChooseTtsProvidersFromEnvironment();
    }

    /// Renders CP932 `text` into `wav`; the lines done.
    int Render(const std::string& text, const std::string& wav)
    {
        // The counter gives each rendering a text file of its own: text0.txt, text1.txt and so on.
        const std::string file = m_dir.File("text" + std::to_string(m_files++) + ".txt");
        // The contents and both paths are turned into CP932, the form in which the job takes them.
        kelm::testing::WriteFileBytes(file, kelm::platform::Utf8ToCp932(text));
        EXPECT_EQ(0, m_job->Start(m_notify.Get(), kelm::platform::Utf8ToCp932(file).c_str(),
                                  kelm::platform::Utf8ToCp932(wav).c_str()));
        int done = 0;
        // Next() is asked for only after the current line has reported done, and 1 means that
        // another line has begun. For three lines it returns 1, 1 and then another value, which
        // leaves `done` at 3.
        for (int next = 1; next == 1;) {
            if (!TakeLineDone()) {
                ADD_FAILURE() << "no line done within 60 s";
                break;
            }
            ++done;
            next = m_job->Next();
        }
        // Reached after a timeout as well. It closes the WAV before soxi measures it and leaves
        // the job ready for the next Start.
        m_job->CloseFile();
        return done;
    }
    // Waits up to 60 s for one line-done notice and pumps this thread's messages meanwhile. A
    // plain wait would not do: the engine's window needs its messages dispatched here to make
    // progress.
    bool TakeLineDone()
    {
        const ULONGLONG deadline = GetTickCount64() + 60'000;
        while (GetTickCount64() < deadline) {
            MSG msg;
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                // Job notices are taken straight from the queue and not dispatched. Those other
                // than line-done are dropped.
                if (msg.hwnd == m_notify.Get() && msg.message == kText2AudioMessage) {
                    if (msg.wParam == kText2AudioLineDone) return true;
                    continue;
                }
                DispatchMessageA(&msg);  // the engine's own window
            }
            Sleep(5);
        }
        return false;
    }

    TempDir m_dir;
    TestRegistry m_registry;
    std::shared_ptr<kelm::platform::TestWaveDevice> m_device = std::make_shared<kelm::platform::TestWaveDevice>();
    ScopedEnvironment m_language{"LC_ALL", "en_US.UTF-8"};
    HMODULE m_resources = nullptr;
    NoticeWindow m_notify;
    std::unique_ptr<CVIFDlg> m_guidance = std::make_unique<CVIFDlg>();
    // Declared after m_guidance because its initializer uses that pointer.
    std::unique_ptr<CText2Audio> m_job = std::make_unique<CText2Audio>(m_guidance.get());
    int m_files = 0;
};

TEST_F(VelSapiText2AudioTest, AThreeLineJapaneseFileBecomesOneWavOfItsLines)
{
    const std::vector<std::string> lines = {"今日は良い天気です。", "明日は雨が降るでしょう。", "本を読みましょう。"};
    const std::string whole = m_dir.File("whole.wav");
    EXPECT_EQ(3, Render(lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] + "\r\n", whole));
    // The same job renders each line by itself, which gives the length to expect without a fixed
    // number that would tie the test to the engine's timing.
    double alone = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string wav = m_dir.File("line" + std::to_string(i) + ".wav");
        EXPECT_EQ(1, Render(lines[i] + "\r\n", wav));
        alone += SoxiSeconds(wav);
    }
    const double seconds = SoxiSeconds(whole);
    // Also rules out the -1 that SoxiSeconds returns when it cannot read the file.
    ASSERT_GT(seconds, 1.0) << "soxi reads the WAV";
    // The 15 % leaves room for different pauses between lines: 6.0 s alone allows 5.1 to 6.9 s. A
    // lost or doubled line of about a third of the length falls outside.
    EXPECT_NEAR(alone, seconds, 0.15 * alone);
}

}  // namespace

// The built plug-in "QvxSAPI4.qvx" as the program binds it: what it exports, the threads it
// leaves after closing and unloading, and, with espeak-ng, what a user hears when the
// guidance speaker says the file dialog's phrases (soxi and pocketsphinx judge the sound).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/speakui/CVoiceGuidance.h"
#include "platform/Module.h"
#include "platform/VoicePluginAbi.h"
#include "platform/audio/TestWaveDevice.h"
#include "platform/audio/WaveBackend.h"
#ifdef KELM_HAVE_ESPEAK
#include "platform/com/EspeakTts.h"
#endif
#include "platform/com/ScriptedTts.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Input.h"
#include "plugins/voice-sapi4/VoiceSettings.h"
#include "VoiceTestSupport.h"

namespace {

using kelm::testing::RunCommand;
using kelm::testing::ScopedEnvironment;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;
using kelm::voicetest::NoticeWindow;
using kelm::voicetest::SoxiSeconds;
using kelm::voicetest::ThreadCount;
using kelm::voicetest::ThreadCountBecomes;
using kelm::voicetest::TestRegistry;

const std::string kBin = KELM_BIN_DIR;
const std::string kPlugin = kBin + "/" + kVoicePluginFileName;

/// The next modal dialog gets one Enter as soon as it waits for input (its default button).
void PressEnterInTheNextDialog()
{
    kelm::ui::SetModalIdleHandler([pressed = false](HWND) mutable {
        if (pressed) return false;
        kelm::ui::InjectKey(VK_RETURN);
        pressed = true;
        return true;
    });
}

TEST(VoicePluginFileTest, ExportsTheVoiceEntriesByNameAndNothingElse)
{
    const auto result = RunCommand("nm -D --defined-only " + ShellQuote(kPlugin));
    ASSERT_EQ(result.exitCode, 0) << result.output;
    std::set<std::string> names;
    std::istringstream lines(result.output);
    for (std::string address, kind, name; lines >> address >> kind >> name;) names.insert(name);
    const std::set<std::string> expected{"VoiceOpen",     "VoiceClose",     "VoiceAddTail",   "VoiceInterrupt",
                                         "VoiceStop",     "VoiceIsBusy",    "VoiceWait",      "VoiceGetCount",
                                         "VoiceGetLangID", "VoiceSetting",  "KvrResourceTable",
                                         "OpenText2Audio", "OpenText2AudioTape", "StartText2Audio", "NextText2Audio",
                                         "CloseFileText2Audio", "CloseText2Audio"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(names.count(kVoiceComvertName), 0u);
}

/// The guidance speaker of a program whose folder is build/bin, owned by a window of the
/// test's thread, over the engine the test installs.
class BuiltPluginTest : public ::testing::Test {
public:
    void TearDown() override
    {
        kelm::com::SetTtsProviders({});
        kelm::platform::SetWaveBackend(nullptr);
    }
    /// The process's threads once the voice has been opened and closed: threads a runtime
    /// starts for itself at the first threads of the process (a sanitizer's) are not the
    /// plug-in's.
    int BaseThreadCount()
    {
        CVoiceGuidance warmUp(nullptr, TRUE);
        EXPECT_TRUE(warmUp.OpenVoice(m_owner.Get()));
        warmUp.CloseVoice(TRUE);
        return kelm::voicetest::SettledThreadCount();
    }
    int TakeDone()
    {
        int count = 0;
        MSG msg;
        while (PeekMessageA(&msg, m_owner.Get(), kVoiceDoneMessage, kVoiceDoneMessage, PM_REMOVE)) ++count;
        return count;
    }

    TempDir m_dir;
    TestRegistry m_registry;
    ScopedEnvironment m_language{"LC_ALL", "en_US.UTF-8"};
    kelm::platform::ScopedProgramPath m_program{kBin};
    NoticeWindow m_owner;
};

TEST_F(BuiltPluginTest, SpeaksThroughTheBinderAndLeavesNoThreadAfterClosingAndUnloading)
{
    auto engine = std::make_shared<kelm::com::ScriptedTtsProvider>();
    kelm::com::SetTtsProviders({engine});
    const int before = BaseThreadCount();
    {
        CWnd owner;
        owner.Attach(m_owner.Get());
        CVoiceGuidance speaker(&owner, TRUE);
        ASSERT_TRUE(speaker.OpenVoice(m_owner.Get()));
        EXPECT_EQ(speaker.GetLangID(), 0x0409);
        EXPECT_EQ(speaker.SpeakQueued("one"), 1);
        EXPECT_EQ(speaker.SpeakQueued("two"), 1);
        speaker.Wait();
        EXPECT_EQ(TakeDone(), 2);
        speaker.CloseVoice(TRUE);  // VoiceStop, then VoiceClose twice, then the library goes
        EXPECT_EQ(GetModuleHandleA(kVoicePluginFileName), nullptr);
        EXPECT_TRUE(ThreadCountBecomes(before));
        owner.Detach();
    }
    std::vector<std::string> spoken;
    for (const auto& speech : engine->Speech()) spoken.push_back(speech.text);
    EXPECT_EQ(spoken, (std::vector<std::string>{"one", "two"}));
}

/// VoiceSetting through the binder: the dialog runs on the plug-in's window thread while
/// the caller waits; keys come from the dialog's idle turns.
TEST_F(BuiltPluginTest, VoiceSettingSavesTheChoiceOnOkAndSaysOkOrCancelInTheVoiceThenInUse)
{
    auto engine = std::make_shared<kelm::com::ScriptedTtsProvider>();
    kelm::com::SetTtsProviders({engine});
    const HMODULE resources = LoadLibraryA(KELM_KVR_ENG);
    ASSERT_NE(resources, nullptr);
    CVoiceGuidance speaker(nullptr, TRUE);
    ASSERT_TRUE(speaker.OpenVoice(m_owner.Get()));

    struct Case {
        UINT key;  // after choosing the next mode
        const char* said;
        const char* savedName;  // the mode saved under "Guidance"
    };
    const std::vector<kelm::com::ScriptedMode> modes = kelm::com::ScriptedTtsProvider::FixtureModes();
    for (const Case& c : {Case{VK_RETURN, "OK", "Scripted Haruka (Japanese)"}, Case{VK_ESCAPE, "Cancel", nullptr}}) {
        SCOPED_TRACE(c.said);
        std::vector<UINT> keys{VK_DOWN, c.key};
        size_t next = 0;
        kelm::ui::SetModalIdleHandler([&](HWND) {
            if (next >= keys.size()) return false;
            kelm::ui::InjectKey(keys[next++]);
            return true;
        });
        const size_t spokenBefore = engine->Speech().size();
        EXPECT_EQ(speaker.Setting(m_owner.Get(), resources), 1);
        kelm::ui::SetModalIdleHandler(nullptr);
        const auto speech = engine->Speech();
        ASSERT_GT(speech.size(), spokenBefore);
        EXPECT_EQ(speech.back().text, c.said);
        EXPECT_TRUE(speech.back().started);
        if (c.savedName) {
            EXPECT_EQ(kelm::voicetest::GetText("Guidance", "ModeID"), FormatModeId(modes[3].id));
        }
    }
    // Cancel went back to the saved choice.
    EXPECT_EQ(speaker.GetLangID(), 0x0411);
    speaker.CloseVoice(TRUE);
    FreeLibrary(resources);
}

TEST_F(BuiltPluginTest, TextToAudioEntriesWithoutAJobAnswerMinusOne)
{
    kelm::com::SetTtsProviders({std::make_shared<kelm::com::ScriptedTtsProvider>()});
    CVoiceGuidance speaker(nullptr, TRUE);
    ASSERT_TRUE(speaker.OpenVoice(m_owner.Get()));
    const std::string text = m_dir.File("in.txt");
    kelm::testing::WriteFileBytes(text, "one\n");
    EXPECT_EQ(speaker.StartText2Audio(m_owner.Get(), text.c_str(), m_dir.File("out.wav").c_str()), -1);
    EXPECT_EQ(speaker.NextText2Audio(), -1);
    EXPECT_EQ(speaker.CloseFileText2Audio(), -1);
    EXPECT_EQ(speaker.CloseText2Audio(), 0);
    EXPECT_EQ(speaker.StartText2Audio(m_owner.Get(), text.c_str(), m_dir.File("out.wav").c_str()), -1)
        << "closed again";
    speaker.CloseVoice(TRUE);
}

TEST_F(BuiltPluginTest, AJobLeftOpenIsClosedWithTheVoiceBeforeTheLibraryGoes)
{
    kelm::com::SetTtsProviders({std::make_shared<kelm::com::ScriptedTtsProvider>()});
    const HMODULE resources = LoadLibraryA(KELM_KVR_ENG);
    ASSERT_NE(resources, nullptr);
    const int before = BaseThreadCount();
    {
        CVoiceGuidance speaker(nullptr, TRUE);
        ASSERT_TRUE(speaker.OpenVoice(m_owner.Get()));
        PressEnterInTheNextDialog();
        EXPECT_EQ(speaker.OpenText2AudioTape(m_owner.Get(), resources), 0);
        kelm::ui::SetModalIdleHandler(nullptr);
        const std::string text = m_dir.File("in.txt");
        kelm::testing::WriteFileBytes(text, "one\ntwo\n");
        EXPECT_EQ(speaker.StartText2Audio(m_owner.Get(), text.c_str(), m_dir.File("out.wav").c_str()), 0);
        speaker.CloseVoice(TRUE);  // the library goes with the job and its file still open
        EXPECT_EQ(GetModuleHandleA(kVoicePluginFileName), nullptr);
    }
    EXPECT_TRUE(ThreadCountBecomes(before)) << "no engine thread of the job is left";
    EXPECT_GE(SoxiSeconds(m_dir.File("out.wav")), 0) << "the file was completed";
    FreeLibrary(resources);
}

#ifdef KELM_HAVE_ESPEAK
/// The file dialog's phrases as a grammar for pocketsphinx, with its en-us dictionary.
class PhraseJudge {
public:
    explicit PhraseJudge(const TempDir& dir) : m_dir(dir)
    {
        std::ofstream grammar(dir.File("phrases.jsgf"));
        grammar << "#JSGF V1.0;\ngrammar phrases;\npublic <phrase> = ";
        for (size_t i = 0; i < std::size(kPhrases); ++i) grammar << (i ? " | " : "") << kPhrases[i];
        grammar << ";\n";
    }
    static bool Available()
    {
        return RunCommand("command -v pocketsphinx_continuous sox >/dev/null").exitCode == 0 &&
               std::ifstream(std::string(kModel) + "/cmudict-en-us.dict").good();
    }
    /// The phrase heard in a WAV file (lower case), made 16 kHz mono and brought to one
    /// peak level first: the grammar's decoder misses a phrase whose level differs by a
    /// few percent from espeak-ng's own rendering.
    std::string Heard(const std::string& wav) const
    {
        const std::string input = m_dir.File("heard.wav");
        if (RunCommand("sox -D " + ShellQuote(wav) + " -r 16000 -c 1 -b 16 " + ShellQuote(input) + " pad 0.3 0.3 norm -6").exitCode != 0)
            return "<sox failed>";
        const auto result = RunCommand("pocketsphinx_continuous -infile " + ShellQuote(input) + " -jsgf " +
                                       ShellQuote(m_dir.File("phrases.jsgf")) + " -dict " +
                                       ShellQuote(std::string(kModel) + "/cmudict-en-us.dict") + " -hmm " +
                                       ShellQuote(std::string(kModel) + "/en-us") +
                                       " -remove_noise no -logfn /dev/null 2>/dev/null");
        std::istringstream words(result.output);
        std::string heard;
        for (std::string word; words >> word;) heard += (heard.empty() ? "" : " ") + word;
        return heard;
    }

    static constexpr const char* kPhrases[] = {"open file",       "select file",  "select file types", "input file name",
                                               "cancel button",   "ok button",    "save file",         "file name",
                                               "look in",         "select folder for saving"};
    static constexpr const char* kModel = "/usr/share/pocketsphinx/model/en-us";

private:
    const TempDir& m_dir;
};

TEST_F(BuiltPluginTest, TheFileDialogsPhrasesAreHeardAsEspeakNgSaysThem)
{
    if (!PhraseJudge::Available()) GTEST_SKIP() << "needs pocketsphinx, pocketsphinx-en-us and sox";
    kelm::com::SetTtsProviders({kelm::com::MakeEspeakTtsProvider()});
    auto device = std::make_shared<kelm::platform::TestWaveDevice>();
    device->SetOutputFile(m_dir.File("played-%d.wav"));
    kelm::platform::SetWaveBackend(device);
    PhraseJudge judge(m_dir);

    CWnd owner;
    owner.Attach(m_owner.Get());
    CVoiceGuidance speaker(&owner, TRUE);
    ASSERT_TRUE(speaker.OpenVoice(m_owner.Get()));
    const char* const texts[] = {"Open file.", "Select file.", "Select file types.", "Input file name.", "Cancel button."};
    for (size_t i = 0; i < std::size(texts); ++i) {
        SCOPED_TRACE(texts[i]);
        ASSERT_EQ(speaker.SpeakQueued(texts[i]), 1);
        speaker.Wait();
        // Each text opens the device anew; its file is complete once the device is closed.
        const std::string played = m_dir.File("played-" + std::to_string(i) + ".wav");
        double seconds = -1;
        for (int tries = 0; tries < 1000 && seconds <= 0; ++tries) {
            seconds = SoxiSeconds(played);
            if (seconds <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::string reference = m_dir.File("reference-" + std::to_string(i) + ".wav");
        ASSERT_EQ(RunCommand("espeak-ng -v en-us -w " + ShellQuote(reference) + " " + ShellQuote(texts[i])).exitCode, 0);
        const double expected = SoxiSeconds(reference);
        ASSERT_GT(expected, 0);
        EXPECT_GT(seconds, 0);
        EXPECT_NEAR(seconds, expected, expected * 0.15);

        std::string phrase = texts[i];
        phrase.pop_back();  // the full stop
        for (char& c : phrase) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(judge.Heard(reference), phrase) << "espeak-ng's own rendering";
        EXPECT_EQ(judge.Heard(played), phrase) << "what the plug-in played";
    }
    EXPECT_EQ(TakeDone(), 5);
    speaker.CloseVoice(TRUE);
    owner.Detach();
}
/// Text import as a user gets it: the voice picked through the guidance speaker (OK said
/// by the guidance voice), then text files rendered by espeak-ng into WAV files.
TEST_F(BuiltPluginTest, TextFilesRenderedByEspeakNgSoundAsEspeakNgSaysTheirLines)
{
    if (!PhraseJudge::Available()) GTEST_SKIP() << "needs pocketsphinx, pocketsphinx-en-us and sox";
    kelm::com::SetTtsProviders({kelm::com::MakeEspeakTtsProvider()});
    auto device = std::make_shared<kelm::platform::TestWaveDevice>();
    kelm::platform::SetWaveBackend(device);
    PhraseJudge judge(m_dir);
    const HMODULE resources = LoadLibraryA(KELM_KVR_ENG);
    ASSERT_NE(resources, nullptr);

    CWnd owner;
    owner.Attach(m_owner.Get());
    CVoiceGuidance speaker(&owner, TRUE);
    ASSERT_TRUE(speaker.OpenVoice(m_owner.Get()));
    PressEnterInTheNextDialog();
    ASSERT_EQ(speaker.OpenText2Audio(m_owner.Get(), resources), 0);
    kelm::ui::SetModalIdleHandler(nullptr);

    // Renders `lines` as one file (each ending in a line feed) as the program's callers do.
    const auto render = [&](const std::vector<std::string>& lines, const std::string& wav) {
        const std::string text = wav + ".txt";
        std::string bytes;
        for (const std::string& line : lines) bytes += line + "\n";
        kelm::testing::WriteFileBytes(text, bytes);
        ASSERT_EQ(speaker.StartText2Audio(m_owner.Get(), text.c_str(), wav.c_str()), 0);
        for (int next = 1; next == 1;) {
            bool done = false;
            for (int tries = 0; tries < 6000 && !done; ++tries) {
                MSG msg;
                while (!done && PeekMessageA(&msg, m_owner.Get(), kText2AudioMessage, kText2AudioMessage, PM_REMOVE))
                    done = msg.wParam == kText2AudioLineDone;
                if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ASSERT_TRUE(done) << "a line was not done within 60 s";
            next = speaker.NextText2Audio();
        }
        EXPECT_EQ(speaker.CloseFileText2Audio(), 0);
    };
    const auto reference = [&](const std::string& line, const std::string& wav) {
        EXPECT_EQ(RunCommand("espeak-ng -v en-us -w " + ShellQuote(wav) + " " + ShellQuote(line)).exitCode, 0);
        return SoxiSeconds(wav);
    };

    const std::string one = m_dir.File("one.wav");
    render({"Select folder for saving."}, one);
    EXPECT_EQ(RunCommand("soxi -b " + ShellQuote(one)).output, "16\n");
    EXPECT_GT(SoxiSeconds(one), 0);
    ASSERT_GT(reference("Select folder for saving.", m_dir.File("one-reference.wav")), 0);
    EXPECT_EQ(judge.Heard(m_dir.File("one-reference.wav")), "select folder for saving") << "espeak-ng's own rendering";
    EXPECT_EQ(judge.Heard(one), "select folder for saving") << "the rendered file";

    // A second start on another file, with the voice chosen once.
    const std::vector<std::string> lines{"Open file.", "Input file name.", "Look in."};
    const std::string three = m_dir.File("three.wav");
    render(lines, three);
    double expected = 0;
    for (size_t i = 0; i < lines.size(); ++i) expected += reference(lines[i], m_dir.File("line-" + std::to_string(i) + ".wav"));
    EXPECT_NEAR(SoxiSeconds(three), expected, expected * 0.15);

    EXPECT_EQ(speaker.CloseText2Audio(), 0);
    speaker.CloseVoice(TRUE);
    owner.Detach();
    FreeLibrary(resources);
}
#endif  // KELM_HAVE_ESPEAK

}  // namespace

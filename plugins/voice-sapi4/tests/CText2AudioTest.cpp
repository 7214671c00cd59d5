// The text-to-audio job on the scripted engine: the voice picked in the voice choice dialog
// (driven by keys), the lines the engine is handed and the progress the notify window is
// told, the WAV files (judged by soxi), and the failures of a start.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <ostream>

#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/com/ScriptedTts.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Input.h"
#include "platform/ui/MessageQueue.h"
#include "plugins/voice-sapi4/CText2Audio.h"
#include "plugins/voice-sapi4/CVIFDlg.h"
#include "plugins/voice-sapi4/VoiceSettings.h"
#include "VoiceTestSupport.h"

namespace {

using kelm::com::ScriptedTtsProvider;
using kelm::testing::RunCommand;
using kelm::testing::ScopedEnvironment;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;
using kelm::voicetest::GetText;
using kelm::voicetest::NoticeWindow;
using kelm::voicetest::SetText;
using kelm::voicetest::TestRegistry;
using Texts = std::vector<std::string>;

GUID Fixture(size_t index) { return ScriptedTtsProvider::FixtureModes()[index].id; }
// The modes a user is offered, in the dialog's order; Mary is the default of an English user.
constexpr size_t kMary = 0, kHaruka = 3, kGreta = 4;

/// One message of the job to its notify window.
struct Post {
    WPARAM what;
    LPARAM value = 0;
    bool operator==(const Post&) const = default;
};
// GoogleTest finds this by argument lookup and prints a failed comparison as "what/value" instead
// of raw bytes.
void PrintTo(const Post& post, std::ostream* out) { *out << post.what << "/" << post.value; }
using Posts = std::vector<Post>;
// Its value is 0 and the comparison covers both members, so a line-done post carrying anything
// else would not match.
const Post kDone{kText2AudioLineDone};
Post Progress(LPARAM percent) { return {kText2AudioProgress, percent}; }

/// UTF-8 text as a UTF-16LE file with its byte-order mark.
std::string Utf16File(const std::string& utf8)
{
    // The little-endian mark, followed below by the low byte of each unit first: U+4E16 is written
    // as 16 4E.
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : kelm::com::Utf8ToUtf16(utf8)) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

class Text2AudioTest : public ::testing::Test {
public:
    void SetUp() override
    {
        kelm::com::SetTtsProviders({m_engine});
        // The module with the dialog's resources, handed to Open by Pick. The assertion ends the
        // test here, and TearDown therefore checks for null before freeing it.
        m_resources = LoadLibraryA(KELM_KVR_ENG);
        ASSERT_NE(m_resources, nullptr);
    }
    void TearDown() override
    {
        // Runs even after a failed assertion. The job goes before the guidance voice is closed
        // because it was given a raw pointer to it, and the providers go last, when no voice of
        // this fixture is in use.
        kelm::ui::SetModalIdleHandler(nullptr);
        m_job.reset();
        m_guidance->Close();
        if (m_resources) FreeLibrary(m_resources);
        kelm::com::SetTtsProviders({});
    }

    /// Opens the job's voice under `subKey`, pressing `keys` in the dialog one per idle turn;
    /// a dialog still open after them fails the test and is cancelled.
    int Pick(const char* subKey, std::deque<UINT> keys, BOOL speak = FALSE)
    {
        // The handler holds `keys` by reference, so it must be removed again before this function
        // returns.
        kelm::ui::SetModalIdleHandler([&keys](HWND running) {
            if (keys.empty()) {
                ADD_FAILURE() << "the voice choice dialog is still open";
                // Without this a dialog that waits for more input would keep Open from returning,
                // and the test run would hang.
                EndDialog(running, IDCANCEL);
                return true;
            }
            // One key per turn lets the dialog deal with it before the next arrives.
            kelm::ui::InjectKey(keys.front());
            keys.pop_front();
            return true;
        });
        const int result = m_job->Open(m_notify.Get(), m_resources, speak, subKey);
        kelm::ui::SetModalIdleHandler(nullptr);
        // Leftover keys mean the dialog closed early, or never ran, and the result is then not the
        // one the test asked for.
        EXPECT_TRUE(keys.empty()) << "the dialog ended before every key was pressed";
        return result;
    }

    /// Renders a text file of `bytes` into `wav` (a UTF-8 path) as a caller does, the paths
    /// in CP932: Next after each kText2AudioLineDone until it answers 0. The posts
    /// (kText2AudioStarted counted apart).
    Posts Render(const std::string& bytes, const std::string& wav, int* started = nullptr)
    {
        // A fresh name for each call, with Japanese characters so that the conversion of paths to
        // CP932 is exercised as well.
        const std::string text = m_dir.File("テキスト-" + std::to_string(m_files++) + ".txt");
        kelm::testing::WriteFileBytes(text, bytes);
        EXPECT_EQ(m_job->Start(m_notify.Get(), kelm::platform::Utf8ToCp932(text).c_str(),
                               kelm::platform::Utf8ToCp932(wav).c_str()),
                  0);
        Posts posts;
        // For "one\ntwo\n" the loop runs twice: 25 and done, then 50 and done. The second Next
        // answers 0 and posts the closing 100, which is picked up after the loop. A negative
        // answer fails the test and also ends the loop.
        for (int next = 1; next == 1;) {
            const Posts taken = Take(kText2AudioLineDone);
            posts.insert(posts.end(), taken.begin(), taken.end());
            // Take returns what it has when time runs out, so the last post shows whether the line
            // was really finished.
            if (taken.empty() || taken.back() != kDone) {
                ADD_FAILURE() << "no line done within 30 s";
                break;
            }
            next = m_job->Next();
            EXPECT_GE(next, 0);
        }
        // With no time to wait, this collects what is already queued, here the closing progress.
        for (const Post& post : Take(0, 0)) posts.push_back(post);
        if (started) *started = m_started;
        // Cleared so that the next Render counts its own starts of audio.
        m_started = 0;
        return posts;
    }

    /// Takes the job's posts until one with wParam `until` came (or `timeoutMs` passed);
    /// kText2AudioStarted is counted in m_started, not returned.
    Posts Take(WPARAM until, int timeoutMs = 30'000)
    {
        Posts posts;
        const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeoutMs);
        for (;;) {
            MSG msg;
            // Filtered to the notify window and the job's message, so other messages of the thread
            // stay in the queue.
            while (PeekMessageA(&msg, m_notify.Get(), kText2AudioMessage, kText2AudioMessage, PM_REMOVE)) {
                if (msg.wParam == kText2AudioStarted) {
                    ++m_started;
                    continue;
                }
                posts.push_back({msg.wParam, msg.lParam});
                // Returns at the first match and leaves later posts queued for the next call,
                // which lets Render step line by line.
                if (msg.wParam == until) return posts;
            }
            // Checked after the queue has been drained, so a timeout of 0 still delivers the posts
            // that are waiting.
            if (GetTickCount64() >= deadline) return posts;
            Sleep(5);
        }
    }

    /// The texts the engine accepted since the last call.
    Texts Accepted() { return kelm::voicetest::CallsSince(*m_engine, "Accept ", &m_seenCalls); }
    /// The modes opened since the last call (their ids).
    Texts VoicesMade() { return kelm::voicetest::CallsSince(*m_engine, "CreateVoice ", &m_seenVoices); }

    TempDir m_dir;
    TestRegistry m_registry;
    // Makes the user English, so that the default voice is Mary wherever the tests run.
    ScopedEnvironment m_language{"LC_ALL", "en_US.UTF-8"};
    std::shared_ptr<ScriptedTtsProvider> m_engine = std::make_shared<ScriptedTtsProvider>();
    HMODULE m_resources = nullptr;
    NoticeWindow m_notify;
    std::unique_ptr<CVIFDlg> m_guidance = std::make_unique<CVIFDlg>();
    // Holds a plain pointer to the guidance voice and is declared after it, so it is also
    // destroyed first.
    std::unique_ptr<CText2Audio> m_job = std::make_unique<CText2Audio>(m_guidance.get());
    int m_files = 0;
    int m_started = 0;
    size_t m_seenCalls = 0;
    size_t m_seenVoices = 0;
};

/// A WAV file's sample count by soxi; -1 when soxi refuses it.
long long SoxiSamples(const std::string& path)
{
    const auto result = RunCommand("soxi -s " + ShellQuote(path) + " 2>/dev/null");
    // The number is read up to soxi's line feed. The -1 can't be mistaken for a length, while 0 is
    // a valid file without sound.
    return result.exitCode == 0 ? std::stoll(result.output) : -1;
}

TEST_F(Text2AudioTest, LinesAreHandedOverOneAtATimeWithTheirProgressAndTheWavHoldsThem)
{
    struct Case {
        const char* name;
        std::string bytes;
        Posts posts;
        Texts handed;
    };
    const std::string japanese = "こんにちは\r\n\r\n　世界\r\n";  // an ideographic space before 世界
    const Case cases[] = {
        {"three lines each ending in a line feed count five",
         "one\ntwo\nthree\n",
         {Progress(20), kDone, Progress(40), kDone, Progress(60), kDone, Progress(100)},
         {"one", "two", "three"}},
        {"carriage returns, blank and white-space lines are counted, never handed over",
         "one\r\n\r\n \t\r\nfour\r\n",
         {Progress(17), kDone, Progress(67), kDone, Progress(100)},
         {"one", "four"}},
        {"a last line without a line feed",
         "one\ntwo",
         {Progress(33), kDone, Progress(67), kDone, Progress(100)},
         {"one", "two"}},
        {"UTF-16 with its mark reaches the engine as it is, also what CP932 cannot hold",
         Utf16File("Café crème\r\nnoël\n"),
         {Progress(25), kDone, Progress(50), kDone, Progress(100)},
         {"Café crème", "noël"}},
        {"CP932 text", kelm::platform::Utf8ToCp932(japanese),
         {Progress(20), kDone, Progress(60), kDone, Progress(100)},
         {"こんにちは", "　世界"}},
        {"its UTF-16 twin gives the same lines", Utf16File(japanese),
         {Progress(20), kDone, Progress(60), kDone, Progress(100)},
         {"こんにちは", "　世界"}},
        {"an empty file still gets its line done", "", {Progress(100), kDone, Progress(100)}, {}},
        {"a file of white space only likewise", "  \r\n\t\r\n", {Progress(100), kDone, Progress(100)}, {}},
    };
    // Return accepts the first voice offered. One pick serves all the cases, since the job keeps
    // its voice from one file to the next.
    ASSERT_EQ(Pick(kTextImportSubKey, {VK_RETURN}), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the texts of earlier cases, so the comparison below sees this file's lines alone.
        Accepted();
        const std::string wav = m_dir.File("出力.wav");
        int started = 0;
        EXPECT_EQ(Render(c.bytes, wav, &started), c.posts);
        EXPECT_EQ(Accepted(), c.handed);
        EXPECT_EQ(started, static_cast<int>(c.handed.size())) << "one start of audio per line";
        // Asking again after the end is harmless: it answers 0 once more and repeats the closing
        // 100, which the next line takes out of the queue so that it can't leak into the following
        // case.
        EXPECT_EQ(m_job->Next(), 0) << "nothing is left";
        EXPECT_EQ(Take(0, 0), Posts{Progress(100)});
        // The file is closed before soxi reads it, because its length has to be final by then.
        m_job->CloseFile();
        const long long samples = SoxiSamples(wav);
        if (c.handed.empty()) {
            // A text without a spoken line still has to leave a WAV file soxi accepts; -1 would
            // mean that it was refused.
            EXPECT_EQ(samples, 0);
        } else {
            // The scripted engine writes 100 ms of tone per line at 22,050 Hz.
            EXPECT_NEAR(samples, static_cast<long long>(c.handed.size()) * 2205, 2);
        }
        // The sample width must be 16 bits, also in the files without any sound.
        EXPECT_EQ(RunCommand("soxi -b " + ShellQuote(wav)).output, "16\n");
    }
}

TEST_F(Text2AudioTest, AFailedStartLeavesNoFileOpenAndKeepsTheVoice)
{
    const std::string text = m_dir.File("good.txt");
    kelm::testing::WriteFileBytes(text, "one\n");
    const std::string huge = m_dir.File("huge.txt");
    // 268435456 bytes are 256 x 1024 x 1024. The file takes up hardly any disk space, and the job
    // is expected to refuse it like a text it can't read.
    ASSERT_EQ(RunCommand("truncate -s 268435456 " + ShellQuote(huge)).exitCode, 0);  // sparse
    const std::string wav = m_dir.File("out.wav");
    const std::string unwritten = m_dir.File("missing-folder/out.wav");

    // The files are good here, so the -1 comes from the missing voice alone.
    EXPECT_EQ(m_job->Start(m_notify.Get(), text.c_str(), wav.c_str()), -1) << "no voice picked yet";
    ASSERT_EQ(Pick(kTextImportSubKey, {VK_RETURN}), 0);

    struct Case {
        const char* name;
        std::string text;
        std::string wav;
        int result;
    };
    // The result tells which side failed: -4 for the text file, -2 for the wave file. In each row
    // just one of the two is bad.
    const Case cases[] = {
        {"a missing text file", m_dir.File("none.txt"), wav, -4},
        {"a folder as the text file", m_dir.Path(), wav, -4},
        {"a text file of 256 MiB", huge, wav, -4},
        {"a wave file in a missing folder", text, unwritten, -2},
        {"a folder as the wave file", text, m_dir.Path(), -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared first, so that a wave file found afterwards can only come from the failed start.
        std::filesystem::remove(wav);
        EXPECT_EQ(m_job->Start(m_notify.Get(), c.text.c_str(), c.wav.c_str()), c.result);
        EXPECT_EQ(m_job->Next(), 0) << "no file is open";
        EXPECT_FALSE(std::filesystem::exists(wav)) << "the wave file is not touched";
    }
    EXPECT_FALSE(std::filesystem::exists(unwritten));

    // The voice does not open on the file destination; the engine takes no notify sink.
    m_engine->FailSelect(true);
    // The same -1 as without a voice; the code for a refused notify sink below is -5. Each fault
    // is switched off again before the next step, so that one cause is tested at a time.
    EXPECT_EQ(m_job->Start(m_notify.Get(), text.c_str(), wav.c_str()), -1);
    m_engine->FailSelect(false);
    m_engine->FailRegister(true);
    EXPECT_EQ(m_job->Start(m_notify.Get(), text.c_str(), wav.c_str()), -5);
    m_engine->FailRegister(false);
    EXPECT_FALSE(std::filesystem::exists(wav));

    // The voice is still there.
    Take(0, 0);
    // Works without another Pick, which proves the voice outlived all the failures. One line feed
    // makes three, hence 33 for the only line.
    EXPECT_EQ(Render("one\n", wav), (Posts{Progress(33), kDone, Progress(100)}));
}

TEST_F(Text2AudioTest, ALineTheEngineRefusesIsStillDoneSoTheJobGoesOn)
{
    ASSERT_EQ(Pick(kTextImportSubKey, {VK_RETURN}), 0);
    // The fault hits the first text alone. The second line is spoken normally, as the single start
    // of audio shows.
    m_engine->Script({10, 100, kelm::com::ScriptedFault::RefuseText});
    int started = 0;
    // The same posts as for two lines that are spoken: a refused line must report its progress and
    // its end, or a caller waiting for it would never call Next.
    EXPECT_EQ(Render("one\ntwo\n", m_dir.File("out.wav"), &started),
              (Posts{Progress(25), kDone, Progress(50), kDone, Progress(100)}));
    EXPECT_EQ(started, 1) << "only the second line made audio";
}

TEST_F(Text2AudioTest, ASecondStartCompletesTheFirstFileAndReusesTheVoice)
{
    ASSERT_EQ(Pick(kTextImportSubKey, {VK_DOWN, VK_RETURN}), 0);  // Haruka
    // Skips the voices opened for the dialog, so the list checked at the end holds those of the
    // two starts.
    VoicesMade();
    const std::string first = m_dir.File("first.wav");
    const std::string text = m_dir.File("first.txt");
    kelm::testing::WriteFileBytes(text, "one\ntwo\n");
    ASSERT_EQ(m_job->Start(m_notify.Get(), text.c_str(), first.c_str()), 0);
    // Waits for the first line to be finished but doesn't call Next, so "two" is never handed over
    // and the first file must end after one line, at 2205 samples.
    ASSERT_FALSE(Take(kText2AudioLineDone).empty());

    const std::string second = m_dir.File("second.wav");
    // Starts again while the first file is still open; this start has to complete that file before
    // its own begins.
    EXPECT_EQ(Render("three\n", second), (Posts{Progress(33), kDone, Progress(100)}));
    m_job->CloseFile();
    EXPECT_EQ(SoxiSamples(first), 2205) << "the first file holds its first line, complete";
    EXPECT_EQ(SoxiSamples(second), 2205);
    EXPECT_EQ(VoicesMade(), (Texts{FormatModeId(Fixture(kHaruka)), FormatModeId(Fixture(kHaruka))}))
        << "each start opens the chosen voice on its file";
}

TEST_F(Text2AudioTest, TextImportAndTapeExportKeepTheirOwnChoices)
{
    // The list begins with Mary, so one step down is Haruka. Accepting writes the choice under the
    // sub-key given to Open.
    ASSERT_EQ(Pick(kTextImportSubKey, {VK_DOWN, VK_RETURN}), 0);
    EXPECT_EQ(GetText(kTextImportSubKey, "ModeID"), FormatModeId(Fixture(kHaruka)));

    ASSERT_EQ(Pick(kTapeExportSubKey, {VK_DOWN, VK_DOWN, VK_RETURN}), 0);  // from Mary, the default
    EXPECT_EQ(GetText(kTapeExportSubKey, "ModeID"), FormatModeId(Fixture(kGreta)));
    // Choosing for the tape export must not touch what was saved for the text import.
    EXPECT_EQ(GetText(kTextImportSubKey, "ModeID"), FormatModeId(Fixture(kHaruka)));
    VoicesMade();
    EXPECT_EQ(Render("one\n", m_dir.File("tape.wav")), (Posts{Progress(33), kDone, Progress(100)}));
    // The job speaks with the voice picked last, whichever purpose it was picked for, and opens it
    // once for the file.
    EXPECT_EQ(VoicesMade(), (Texts{FormatModeId(Fixture(kGreta))}));

    // Cancel keeps the saved choice and leaves the job without a voice.
    EXPECT_EQ(Pick(kTextImportSubKey, {VK_DOWN, VK_ESCAPE}), -1);
    EXPECT_FALSE(m_job->HasVoice());
    EXPECT_EQ(GetText(kTextImportSubKey, "ModeID"), FormatModeId(Fixture(kHaruka)));
    // Return without moving takes the first entry. That it is Haruka and not Mary shows the saved
    // voice is offered first.
    ASSERT_EQ(Pick(kTextImportSubKey, {VK_RETURN}), 0);
    EXPECT_EQ(GetText(kTextImportSubKey, "ModeID"), FormatModeId(Fixture(kHaruka))) << "the saved one came first";
}

TEST_F(Text2AudioTest, TheFirstVoiceOfferedIsTheSavedOneThenTheGuidanceVoiceThenTheDefault)
{
    struct Case {
        const char* name;
        int saved;             // under "TextImport", -1 none
        int guidance;          // the guidance voice opened on it, -1 closed
        int guidanceAfterwards;  // "Guidance" rewritten after it opened, -1 as it was
        size_t offered;
    };
    // The second row tells the two sources apart: the guidance voice is opened on Haruka, its
    // setting is then changed to Greta, and Haruka must still be offered. Reading the setting
    // again would give Greta.
    const Case cases[] = {
        {"saved", kGreta, kHaruka, -1, kGreta},
        {"a copy of the guidance voice, not what its settings say now", -1, kHaruka, kGreta, kHaruka},
        {"the default voice without a guidance voice", -1, -1, -1, kMary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case leaves its accepted voice saved under "TextImport", so both settings are
        // removed or the next case would find that one first.
        for (const char* subKey : {kTextImportSubKey, kGuidanceSubKey}) kelm::voicetest::DeleteValue(subKey, "ModeID");
        if (c.saved >= 0) SetText(kTextImportSubKey, "ModeID", FormatModeId(Fixture(c.saved)));
        if (c.guidance >= 0) {
            SetText(kGuidanceSubKey, "ModeID", FormatModeId(Fixture(c.guidance)));
            // The setting has to be written before this, since the voice is opened from it; the
            // rewrite that follows must come after.
            ASSERT_TRUE(m_guidance->Open(m_notify.Get(), nullptr));
            if (c.guidanceAfterwards >= 0) SetText(kGuidanceSubKey, "ModeID", FormatModeId(Fixture(c.guidanceAfterwards)));
        }
        EXPECT_EQ(Pick(kTextImportSubKey, {VK_RETURN}), 0);
        EXPECT_EQ(GetText(kTextImportSubKey, "ModeID"), FormatModeId(Fixture(c.offered)));
        // The last case expects no guidance voice, so it can't be left open from the one before.
        m_guidance->Close();
    }
}

TEST_F(Text2AudioTest, WithoutAnyVoiceNoDialogRunsAndThereIsNoVoice)
{
    kelm::com::SetTtsProviders({});
    // No keys are given, so a dialog that did open would fail the test in Pick's handler. The -1
    // must come without one.
    EXPECT_EQ(Pick(kTextImportSubKey, {}), -1);
    EXPECT_FALSE(m_job->HasVoice());
}

TEST_F(Text2AudioTest, WithSpeakingTheGuidanceVoiceHasSaidOkOrCancelWhenItReturns)
{
    // Opened once for all the cases; the job speaks through it when `speak` is set.
    ASSERT_TRUE(m_guidance->Open(m_notify.Get(), nullptr));
    struct Case {
        UINT key;
        BOOL speak;
        int result;
        const char* said;  // the guidance voice's last text, null: nothing
    };
    // Cancel is announced as well, although Open then returns -1. The last row shows that nothing
    // is said without `speak`.
    const Case cases[] = {
        {VK_RETURN, TRUE, 0, "OK"},
        {VK_ESCAPE, TRUE, -1, "Cancel"},
        {VK_RETURN, FALSE, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key == VK_RETURN ? "OK" : "Cancel");
        // The engine's record of texts grows over the cases, so the count from before tells a new
        // announcement from one of an earlier case.
        const size_t before = m_engine->Speech().size();
        EXPECT_EQ(Pick(kTapeExportSubKey, {c.key}, c.speak), c.result);
        const auto speech = m_engine->Speech();
        const bool said = speech.size() > before && (speech.back().text == "OK" || speech.back().text == "Cancel");
        if (c.said) {
            ASSERT_TRUE(said);
            EXPECT_EQ(speech.back().text, c.said);
            EXPECT_TRUE(speech.back().started);
            // Read straight after Open has returned, without waiting, so an announcement still
            // being spoken would fail here and at the busy check below.
            EXPECT_NE(speech.back().endMs, 0u) << "spoken to its end";
            EXPECT_EQ(m_guidance->IsBusy(), 0);
        } else {
            EXPECT_FALSE(said);
        }
    }
}

}  // namespace

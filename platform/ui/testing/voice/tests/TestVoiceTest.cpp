// The recording test voice as the program's binder meets it: loaded by file name from the
// program's folder, its refusals, the speech-finished messages it posts, VoiceWait and
// VoiceClose, its automatic mode on the layer's clock, the text-to-audio entries and the
// names each variant exports.
#include <dirent.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/VoicePluginAbi.h"
#include "platform/WinSync.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/testing/voice/TestVoiceControl.h"

using kelm::testing::TempDir;
using Lines = std::vector<std::string>;

namespace {

// The build passes this folder in. It holds one "<variant>.qvx" per variant, which LoadedVoice
// copies and the variant test also reads with nm.
const std::string kVoices = KELM_TEST_VOICE_DIR;

// The variant test compares exported names with this list as a set, so an entry added to or
// dropped from the voice must be changed here as well.
const char* const kEntries[] = {"VoiceOpen",           "VoiceClose",        "VoiceAddTail",   "VoiceInterrupt",
                                "VoiceStop",           "VoiceIsBusy",       "VoiceWait",      "VoiceSetting",
                                "VoiceGetCount",       "VoiceGetLangID",    "OpenText2Audio", "OpenText2AudioTape",
                                "StartText2Audio",     "NextText2Audio",    "CloseFileText2Audio",
                                "CloseText2Audio"};
// Unlike the entries above, these are expected from every variant, including the one whose only
// entry is VoiceOpen.
const char* const kControls[] = {"TestVoiceReset",     "TestVoiceCopyLog",   "TestVoiceClearLog",
                                 "TestVoiceRelease",   "TestVoiceCurrent",   "TestVoiceSetLangID",
                                 "TestVoiceSetAutomatic", "TestVoiceHoldWait", "TestVoiceIsWaiting",
                                 "TestVoiceSetResult", "TestVoiceScript", "TestVoiceRenderTones",
                                 "TestVoiceSetRender"};

// The tests pick posted messages out of the queue and never dispatch them, so this procedure sees
// only what Windows sends directly, such as the creation messages.
LRESULT CALLBACK Ignore(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

/// A window of the test's thread that only collects what is posted to it.
HWND MakeOwner()
{
    // A second registration of the same class name would fail. The static keeps the first result,
    // so later calls in the same process only create another window.
    static const bool registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = Ignore;
        windowClass.lpszClassName = "TestVoiceOwner";
        return RegisterClassA(&windowClass) != 0;
    }();
    EXPECT_TRUE(registered);
    return CreateWindowExA(0, "TestVoiceOwner", "owner", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

/// Takes every posted `message` for `window` out of the queue; their (wParam, lParam).
std::vector<std::pair<WPARAM, LPARAM>> Take(HWND window, UINT message)
{
    // The filter's lower and upper bound are the same message, so all others stay queued.
    // PeekMessageA reads the calling thread's queue, so this must run on the thread that made the
    // window.
    std::vector<std::pair<WPARAM, LPARAM>> taken;
    MSG msg;
    while (PeekMessageA(&msg, window, message, message, PM_REMOVE)) taken.emplace_back(msg.wParam, msg.lParam);
    return taken;
}

// Counting also removes the notices, so each check sees only those posted since the previous one.
size_t TakeDone(HWND window) { return Take(window, kVoiceDoneMessage).size(); }

/// The voice's automatic-mode threads alive in this process (it names them).
int VoiceThreads()
{
    int count = 0;
    // Linux lists one folder per thread here, and its "comm" file holds the thread's name. Linux
    // keeps at most 15 characters of a name; "kelm-testvoice" has 14 and so arrives uncut.
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            // A thread may end between the listing and this read. The read then fails and the
            // thread is not counted.
            if (std::getline(comm, name) && name == "kelm-testvoice") ++count;
        }
        closedir(tasks);
    }
    return count;
}

/// One variant copied beside the program as "QvxSAPI4.qvx" and loaded by that bare name,
/// as the binder loads it, with its entries and controls resolved.
class LoadedVoice {
public:
    // The order matters: the copy must be in place and the program path must point at its folder
    // before the bare name is looked up. A failed load leaves the module null, which the tests
    // check through Module().
    explicit LoadedVoice(const std::string& variant)
    {
        std::filesystem::copy_file(kVoices + "/" + variant + ".qvx", m_folder.Path() + "/" + kVoicePluginFileName);
        m_program.emplace(kelm::platform::Utf8ToCp932(m_folder.Path()));
        m_module = LoadLibraryA(kVoicePluginFileName);
    }
    ~LoadedVoice()
    {
        // This runs before the members are destroyed, so the module is unloaded while its file and
        // the program path still exist.
        if (m_module) FreeLibrary(m_module);
    }
    // A copy would free the same module a second time.
    LoadedVoice(const LoadedVoice&) = delete;
    LoadedVoice& operator=(const LoadedVoice&) = delete;

    HMODULE Module() const { return m_module; }
    // The cast is unchecked, so the caller must give the function type that belongs to the name. A
    // name the variant does not export gives null, which the variant tests use to skip a call.
    template <typename Entry>
    Entry Get(const char* name) const
    {
        return reinterpret_cast<Entry>(GetProcAddress(m_module, name));
    }

private:
    // Members are destroyed in reverse order, so the program path is put back before the folder it
    // names is removed.
    TempDir m_folder;
    // Optional because it can be built only in the constructor's body, after the plug-in has been
    // copied.
    std::optional<kelm::platform::ScopedProgramPath> m_program;
    HMODULE m_module = nullptr;
};

// Each test loads its own copy of the full variant and starts with the voice closed. No test calls
// TestVoiceReset; the empty log and the default settings come from the fresh load.
class TestVoiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(m_voice.Module(), nullptr) << GetLastError();
        open = m_voice.Get<PFN_VoiceOpen>("VoiceOpen");
        close = m_voice.Get<PFN_VoiceClose>("VoiceClose");
        addTail = m_voice.Get<PFN_VoiceAddTail>("VoiceAddTail");
        interrupt = m_voice.Get<PFN_VoiceInterrupt>("VoiceInterrupt");
        stop = m_voice.Get<PFN_VoiceStop>("VoiceStop");
        isBusy = m_voice.Get<PFN_VoiceIsBusy>("VoiceIsBusy");
        wait = m_voice.Get<PFN_VoiceWait>("VoiceWait");
        getCount = m_voice.Get<PFN_VoiceGetCount>("VoiceGetCount");
        getLangID = m_voice.Get<PFN_VoiceGetLangID>("VoiceGetLangID");
        copyLog = m_voice.Get<PFN_TestVoiceCopyLog>("TestVoiceCopyLog");
        clearLog = m_voice.Get<PFN_TestVoiceClearLog>("TestVoiceClearLog");
        release = m_voice.Get<PFN_TestVoiceRelease>("TestVoiceRelease");
        current = m_voice.Get<PFN_TestVoiceCurrent>("TestVoiceCurrent");
        ASSERT_TRUE(open && close && addTail && interrupt && stop && isBusy && wait && getCount && getLangID &&
                    copyLog && clearLog && release && current);
        m_owner = MakeOwner();
        ASSERT_NE(m_owner, nullptr);
    }
    void TearDown() override
    {
        // Closing comes first so that the voice has let go of the window before it is destroyed. A
        // test that has already closed the voice, or never opened it, may still pass through here,
        // because a further close only answers 0.
        close();
        DestroyWindow(m_owner);
    }

    // Returns the lines logged since the last call and empties the log. A line logged by another
    // thread between the copy and the clearing would be lost, so call it when no other thread is
    // using the voice.
    Lines TakeLog()
    {
        // The first call only measures. The second passes one byte more because the copy is cut to
        // size - 1: the log "stop\t1\n" has 7 bytes and needs a size of 8. The closing NUL lands
        // on the string's own terminator.
        std::string text(static_cast<size_t>(copyLog(nullptr, 0)), '\0');
        copyLog(text.data(), static_cast<int>(text.size()) + 1);
        clearLog();
        Lines lines;
        std::istringstream in(text);
        // Every log line ends in a newline, so no empty line follows the last one, and an empty
        // log gives an empty list.
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::string Current()
    {
        // The longest text the voice accepts is 254 bytes, 255 with its NUL, so nothing is cut
        // here.
        char buffer[300];
        return current(buffer, sizeof buffer) < 0 ? "(none)" : buffer;
    }
    // Builds the handle as the log writes it, "0x" and lower-case hex digits, for use in expected
    // lines.
    std::string OwnerHex() const
    {
        std::ostringstream out;
        out << "0x" << std::hex << reinterpret_cast<uintptr_t>(m_owner);
        return out.str();
    }
    // Drops the "open" line so that a test's expected log starts with its own calls. A test that
    // wants to see that line calls open itself.
    void OpenVoice()
    {
        ASSERT_NE(open(m_owner), 0);
        clearLog();
    }

    // Built before SetUp and destroyed after TearDown, so the code behind the pointers below stays
    // loaded for the whole test.
    LoadedVoice m_voice{"TestVoiceAll"};
    HWND m_owner = nullptr;
    PFN_VoiceOpen open = nullptr;
    PFN_VoiceClose close = nullptr;
    PFN_VoiceAddTail addTail = nullptr;
    PFN_VoiceInterrupt interrupt = nullptr;
    PFN_VoiceStop stop = nullptr;
    PFN_VoiceIsBusy isBusy = nullptr;
    PFN_VoiceWait wait = nullptr;
    PFN_VoiceGetCount getCount = nullptr;
    PFN_VoiceGetLangID getLangID = nullptr;
    PFN_TestVoiceCopyLog copyLog = nullptr;
    PFN_TestVoiceClearLog clearLog = nullptr;
    PFN_TestVoiceRelease release = nullptr;
    PFN_TestVoiceCurrent current = nullptr;
};

TEST_F(TestVoiceTest, RefusesTextsByTheVoiceRulesAndLogsEachCall)
{
    // These two lengths sit on either side of the limit: 254 bytes is the longest text accepted,
    // 255 is refused.
    const std::string text254(254, 'a');
    const std::string text255(255, 'b');
    struct Case {
        const char* what;
        const char* text;  // null: a null text
        int queued;
    };
    const Case cases[] = {
        {"254 bytes", text254.c_str(), 1}, {"255 bytes", text255.c_str(), 0}, {"empty", "", 0},
        {"null", nullptr, 0},              {"one blank", " ", 0},             {"two blanks", "  ", 1},
    };
    // Closed: every text is refused, before VoiceOpen and after VoiceClose alike.
    EXPECT_EQ(addTail("early"), 0);
    EXPECT_EQ(interrupt("early"), 0);
    EXPECT_EQ(isBusy(), 0);
    EXPECT_EQ(TakeLog(), (Lines{"queued\t0\tearly", "now\t0\tearly"}));

    OpenVoice();
    // With one text speaking, each accepted case has to wait, so it shows up in the count checked
    // below.
    ASSERT_EQ(addTail("speaking"), 1);
    TakeLog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(addTail(c.text), c.queued);
        // A null text is logged like an empty one: the tab is there with nothing after it.
        EXPECT_EQ(TakeLog(), Lines{std::string("queued\t") + std::to_string(c.queued) + "\t" + (c.text ? c.text : "")});
    }
    // A refused VoiceInterrupt clears nothing: the announcement goes on.
    EXPECT_EQ(interrupt(text255.c_str()), 0);
    EXPECT_EQ(interrupt(""), 0);
    EXPECT_EQ(interrupt(nullptr), 0);
    EXPECT_EQ(Current(), "speaking");
    // Two cases were accepted and still wait, the 254 bytes and the two blanks. The text being
    // spoken is not counted.
    EXPECT_EQ(getCount(), 2);
    TakeLog();

    close();
    EXPECT_EQ(addTail("late"), 0);
    EXPECT_EQ(getCount(), 0);
    // The two waiting texts went with the close, and no log line tells of them. The count query
    // leaves no line either.
    EXPECT_EQ(TakeLog(), (Lines{"close\t1", "queued\t0\tlate"}));
}

TEST_F(TestVoiceTest, QueueHoldsTwentyWaitingTextsOf2560BytesWithTheirNuls)
{
    OpenVoice();
    ASSERT_EQ(addTail("speaking"), 1);
    // These 20 texts take 9 * 7 + 11 * 8 = 151 bytes with their NULs, far below the byte limit, so
    // the refusal that follows comes from the number of texts alone.
    for (int i = 1; i <= 20; ++i) ASSERT_EQ(addTail(("text " + std::to_string(i)).c_str()), 1) << i;
    EXPECT_EQ(getCount(), 20);
    EXPECT_EQ(addTail("the 21st waiting"), 0);
    EXPECT_EQ(TakeLog().back(), "queued\t0\tthe 21st waiting");
    // One ends, the next starts, and a place is free again.
    EXPECT_EQ(release(1), 1);
    EXPECT_EQ(Current(), "text 1");
    EXPECT_EQ(addTail("fits again"), 1);

    // Stopping also drops the waiting texts, so the byte limit is tested from an empty queue.
    stop();
    ASSERT_EQ(addTail("speaking"), 1);
    // Ten of these take 10 * 255 = 2550 bytes and leave room for exactly 10 more.
    const std::string text254(254, 'x');  // 255 bytes with its NUL
    for (int i = 0; i < 10; ++i) ASSERT_EQ(addTail(text254.c_str()), 1);
    EXPECT_EQ(addTail("ten bytes!"), 0) << "2550 + 11 bytes is over 2560";
    EXPECT_EQ(addTail("nine byte"), 1) << "2550 + 10 bytes fills it exactly";
    // Even one letter needs 2 bytes with its NUL. Only 11 texts wait, so this refusal comes from
    // the bytes, not the number of texts.
    EXPECT_EQ(addTail("a"), 0);
    EXPECT_EQ(getCount(), 11);
}

TEST_F(TestVoiceTest, FinishedTextsPostOneNoticeEachButAStoppedTextWithOthersWaitingNone)
{
    OpenVoice();
    EXPECT_EQ(addTail("one"), 1);
    EXPECT_EQ(addTail("two"), 1);
    EXPECT_EQ(addTail("three"), 1);
    EXPECT_EQ(isBusy(), 1);
    EXPECT_EQ(TakeDone(m_owner), 0u) << "nothing ends before the test releases it";

    EXPECT_EQ(release(1), 1);
    EXPECT_EQ(TakeDone(m_owner), 1u);
    EXPECT_EQ(Current(), "two");

    // Interrupted while a text waits: the stopped one ends silently, the new one speaks.
    EXPECT_EQ(interrupt("news"), 1);
    EXPECT_EQ(TakeDone(m_owner), 0u);
    EXPECT_EQ(Current(), "news");
    // "three" was waiting and is dropped by the interruption, without a notice of its own.
    EXPECT_EQ(getCount(), 0);

    // One blank: cleared and stopped, nothing queued; nothing waits, so the stop is told.
    EXPECT_EQ(addTail("later"), 1);
    // The answer is 0 as for a refused text, but the effect differs: an empty, null or overlong
    // text leaves the speech alone, while one blank silences it.
    EXPECT_EQ(interrupt(" "), 0);
    EXPECT_EQ(TakeDone(m_owner), 1u);
    EXPECT_EQ(Current(), "(none)");
    EXPECT_EQ(isBusy(), 0);

    // VoiceStop with nothing waiting tells the stop; with nothing speaking, nothing.
    EXPECT_EQ(addTail("a"), 1);
    stop();
    // Nothing speaks any more, so this call posts nothing, yet it is logged with the same result
    // as the first.
    stop();
    EXPECT_EQ(TakeDone(m_owner), 1u);

    EXPECT_EQ(addTail("x"), 1);
    EXPECT_EQ(addTail("y"), 1);
    // Zero means every text, so "y" ends too although it never got its turn to speak.
    EXPECT_EQ(release(0), 2);
    EXPECT_EQ(TakeDone(m_owner), 2u);
    EXPECT_EQ(release(0), 0);

    // Releasing texts, asking whether the voice is busy and reading the current text leave no
    // lines; only the logged plug-in calls appear, in call order.
    EXPECT_EQ(TakeLog(), (Lines{"queued\t1\tone", "queued\t1\ttwo", "queued\t1\tthree", "now\t1\tnews",
                                "queued\t1\tlater", "now\t0\t ", "queued\t1\ta", "stop\t1", "stop\t1",
                                "queued\t1\tx", "queued\t1\ty"}));

    // Closing drops what speaks and waits without a notice, and closing again is harmless.
    EXPECT_EQ(addTail("dropped"), 1);
    EXPECT_EQ(addTail("dropped too"), 1);
    close();
    close();
    EXPECT_EQ(release(0), 0);
    EXPECT_EQ(TakeDone(m_owner), 0u);
    EXPECT_EQ(TakeLog(), (Lines{"queued\t1\tdropped", "queued\t1\tdropped too", "close\t1", "close\t0"}));
}

TEST_F(TestVoiceTest, WaitEndsEveryTextWithoutTakingTheCallersMessages)
{
    OpenVoice();
    // Stands for unrelated work in the caller's queue. A wait that pumped messages would remove
    // it.
    PostMessageA(m_owner, WM_USER + 7, 7, 0);
    EXPECT_EQ(addTail("one"), 1);
    EXPECT_EQ(addTail("two"), 1);
    EXPECT_EQ(wait(), 0);
    EXPECT_EQ(isBusy(), 0);
    EXPECT_EQ(Take(m_owner, WM_USER + 7).size(), 1u) << "the caller's own message is still queued";
    EXPECT_EQ(TakeDone(m_owner), 2u);
    EXPECT_EQ(TakeLog(), (Lines{"queued\t1\tone", "queued\t1\ttwo", "wait\t0"}));
}

TEST_F(TestVoiceTest, TextsOfferedDuringWaitAreRefused)
{
    const auto holdWait = m_voice.Get<PFN_TestVoiceHoldWait>("TestVoiceHoldWait");
    const auto isWaiting = m_voice.Get<PFN_TestVoiceIsWaiting>("TestVoiceIsWaiting");
    OpenVoice();
    ASSERT_EQ(addTail("one"), 1);
    // The hold must be set before the thread starts; otherwise the wait could end "one" and return
    // before the texts below are offered.
    holdWait(TRUE);
    // The wait blocks while held, so it needs its own thread. Up to the join only non-fatal checks
    // are used: an early return would destroy a joinable thread and terminate the program.
    std::thread waiter([this] { wait(); });
    while (!isWaiting()) std::this_thread::yield();
    EXPECT_EQ(addTail("during"), 0);
    EXPECT_EQ(interrupt("during"), 0);
    EXPECT_EQ(Current(), "one");
    holdWait(FALSE);
    waiter.join();
    EXPECT_FALSE(isWaiting());
    EXPECT_EQ(addTail("after"), 1);
    // "wait" stands before the two refused texts, so it is logged when the wait begins and not
    // when it returns.
    EXPECT_EQ(TakeLog(), (Lines{"queued\t1\tone", "wait\t0", "queued\t0\tduring", "now\t0\tduring", "queued\t1\tafter"}));
}

TEST_F(TestVoiceTest, LanguageIsSettableAndZeroWhileClosed)
{
    const auto setLangID = m_voice.Get<PFN_TestVoiceSetLangID>("TestVoiceSetLangID");
    EXPECT_EQ(getLangID(), 0);
    OpenVoice();
    // 0x0409 is 1033, the default language. The change below takes effect at once, without
    // reopening the voice.
    EXPECT_EQ(getLangID(), 0x0409);
    setLangID(0x0411);
    EXPECT_EQ(getLangID(), 0x0411);
}

TEST_F(TestVoiceTest, OpenLogsItsOwnerAndSettingItsHandles)
{
    const auto setting = m_voice.Get<PFN_VoiceSetting>("VoiceSetting");
    EXPECT_EQ(setting(m_owner, m_voice.Module()), 0);
    // Called directly because OpenVoice would clear the "open" line that is checked below.
    ASSERT_NE(open(m_owner), 0);
    EXPECT_EQ(setting(m_owner, nullptr), 1);
    std::ostringstream module;
    module << "0x" << std::hex << reinterpret_cast<uintptr_t>(m_voice.Module());
    EXPECT_EQ(TakeLog(), (Lines{"setting\t0\t" + OwnerHex() + "\t" + module.str(), "open\t1\t" + OwnerHex(),
                                "setting\t1\t" + OwnerHex() + "\t0x0"}));
    // A result set for the setting stands in for a plug-in whose dialog fails.
    const auto setResult = m_voice.Get<PFN_TestVoiceSetResult>("TestVoiceSetResult");
    ASSERT_TRUE(setResult("VoiceSetting", -1));
    EXPECT_EQ(setting(m_owner, nullptr), -1);
    EXPECT_EQ(TakeLog(), (Lines{"setting\t-1\t" + OwnerHex() + "\t0x0"}));
}

// The voice is never opened here: the text-to-audio entries work without VoiceOpen and post to the
// window passed to them.
TEST_F(TestVoiceTest, TextToAudioEntriesReturnConfiguredResultsAndPostTheirScripts)
{
    const auto setResult = m_voice.Get<PFN_TestVoiceSetResult>("TestVoiceSetResult");
    const auto script = m_voice.Get<PFN_TestVoiceScript>("TestVoiceScript");
    const auto openJob = m_voice.Get<PFN_OpenText2AudioTape>("OpenText2AudioTape");
    const auto start = m_voice.Get<PFN_StartText2Audio>("StartText2Audio");
    const auto next = m_voice.Get<PFN_NextText2Audio>("NextText2Audio");
    const auto closeFile = m_voice.Get<PFN_CloseFileText2Audio>("CloseFileText2Audio");
    const auto closeJob = m_voice.Get<PFN_CloseText2Audio>("CloseText2Audio");

    // Opening has no configurable result, so its name is refused like an unknown one.
    EXPECT_FALSE(setResult("VoiceOpen", 1));
    EXPECT_FALSE(script("NextText2Audio", nullptr, -1));
    EXPECT_TRUE(setResult("StartText2Audio", -4));
    const TestVoicePost started[] = {{kText2AudioStarted, 0}, {kText2AudioProgress, 20}};
    const TestVoicePost line[] = {{kText2AudioLineDone, 0}};
    EXPECT_TRUE(script("StartText2Audio", started, 2));
    EXPECT_TRUE(script("NextText2Audio", line, 1));

    EXPECT_EQ(openJob(m_owner, nullptr, TRUE), 0);
    // The file name holds a two-byte CP932 character that must reach the log unchanged. The
    // scripted messages are posted although the result is a failure, as the check below shows.
    EXPECT_EQ(start(m_owner, "in.txt", "out\x82\xa0.wav"), -4);
    EXPECT_EQ(next(), 0);
    EXPECT_EQ(closeFile(), 0);
    EXPECT_EQ(closeJob(), 0);
    EXPECT_EQ(Take(m_owner, kText2AudioMessage),
              (std::vector<std::pair<WPARAM, LPARAM>>{{2000, 0}, {2001, 20}, {2002, 0}}));
    // Handles above 4 GiB arrive whole.
    const auto openImport = m_voice.Get<PFN_OpenText2Audio>("OpenText2Audio");
    // Both values need more than 32 bits. Cut to 32 bits, the first would be logged as 0x12345678.
    EXPECT_EQ(openImport(reinterpret_cast<HWND>(uintptr_t{0x7F0012345678}),
                         reinterpret_cast<HMODULE>(uintptr_t{0x7F00ABCDEF01}), FALSE), 0);
    EXPECT_EQ(TakeLog(), (Lines{"OpenText2AudioTape\t0\t" + OwnerHex() + "\t0x0\t1",
                                "StartText2Audio\t-4\t" + OwnerHex() + "\tin.txt\tout\x82\xa0.wav",
                                "NextText2Audio\t0", "CloseFileText2Audio\t0", "CloseText2Audio\t0",
                                "OpenText2Audio\t0\t0x7f0012345678\t0x7f00abcdef01\t0"}));
}

TEST_F(TestVoiceTest, RenderedTonesLastAsTheirTextSaysAndAreLoggedWithIt)
{
    const auto tones = m_voice.Get<PFN_TestVoiceRenderTones>("TestVoiceRenderTones");
    const auto setResult = m_voice.Get<PFN_TestVoiceSetResult>("TestVoiceSetResult");
    const auto start = m_voice.Get<PFN_StartText2Audio>("StartText2Audio");
    kelm::testing::TempDir dir;
    const std::string text = dir.Path() + "/guide.txt", wave = dir.Path() + "/work.wav";
    kelm::testing::WriteFileBytes(text, "Tape number 1, A-side.");
    tones(TRUE);
    EXPECT_EQ(start(m_owner, text.c_str(), wave.c_str()), 0);
    // 300 ms + 10 ms for each of the 22 bytes, 16,000 Hz mono 16-bit.
    const std::string bytes = kelm::testing::ReadFileBytes(wave);
    // 300 + 10 * 22 = 520 ms, at 16 samples per ms and 2 bytes per sample, is 16,640 bytes, after
    // a 44-byte WAV header.
    ASSERT_EQ(bytes.size(), 44u + 520u * 16u * 2u);
    EXPECT_EQ(bytes.compare(0, 4, "RIFF"), 0);
    if (kelm::testing::HaveProgram("soxi")) {
        EXPECT_EQ(kelm::testing::RunCommand("soxi -D " + kelm::testing::ShellQuote(wave)).output, "0.520000\n");
    }
    // A refused start writes nothing; off again, nothing is written either.
    std::filesystem::remove(wave);
    setResult("StartText2Audio", -2);
    EXPECT_EQ(start(m_owner, text.c_str(), wave.c_str()), -2);
    setResult("StartText2Audio", 0);
    tones(FALSE);
    EXPECT_EQ(start(m_owner, text.c_str(), wave.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(wave));
    const Lines log = TakeLog();
    // Three starts and one tone. The tone line directly follows the line of the start that
    // rendered it, hence index 1.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1], "tone\t520\tTape number 1, A-side.");
}

// Rendering: each line that holds more than blanks becomes a tone and its pause in the wave
// file, handed over by Start and Next, done when the voice's thread posts; soxi reads the
// completed file. A text that cannot be read, a wave file that cannot be made and a text of
// blank lines give the plug-in's answers.
TEST_F(TestVoiceTest, RenderingWritesEachLineAsAToneThenItsPause)
{
    const auto setRender = m_voice.Get<PFN_TestVoiceSetRender>("TestVoiceSetRender");
    const auto start = m_voice.Get<PFN_StartText2Audio>("StartText2Audio");
    const auto next = m_voice.Get<PFN_NextText2Audio>("NextText2Audio");
    const auto closeFile = m_voice.Get<PFN_CloseFileText2Audio>("CloseFileText2Audio");
    ASSERT_TRUE(setRender && start && next && closeFile);
    // Each line becomes 300 + 200 ms, half a second: 11,025 samples or 22,050 bytes.
    setRender(300, 200);
    TempDir dir;
    const std::string text = dir.File("three.txt");
    const std::string wave = dir.File("out.wav");
    // Three lines count: the one with a blank before its CRLF is skipped, and the last needs no
    // line end. Both CRLF and LF end a line.
    kelm::testing::WriteFileBytes(text, "one\r\n \r\ntwo\nthree");
    // Starting hands over the first line itself, so only two of the calls to next below find a
    // line and the third answers 0.
    ASSERT_EQ(start(m_owner, text.c_str(), wave.c_str()), 0);
    EXPECT_EQ(next(), 1);
    EXPECT_EQ(next(), 1);
    EXPECT_EQ(next(), 0);
    EXPECT_EQ(closeFile(), 0);
    EXPECT_EQ(next(), -1) << "no file after it is closed";
    // The shares are 1/3, 2/3 and 3/3 cut to whole percent, so 33, 66 and 100. The second 100
    // comes from the call that found no line left.
    EXPECT_EQ(Take(m_owner, kText2AudioMessage),
              (std::vector<std::pair<WPARAM, LPARAM>>{
                  {2001, 33}, {2002, 0}, {2001, 66}, {2002, 0}, {2001, 100}, {2002, 0}, {2001, 100}}));
    // Three lines of 0.5 s, 16-bit mono at 22,050 Hz.
    const std::string bytes = kelm::testing::ReadFileBytes(wave);
    EXPECT_EQ(bytes.size(), 44u + 3 * 22050);
    if (kelm::testing::HaveProgram("soxi")) {
        // 33,075 samples are 1.5 s at 22,050 Hz.
        for (const auto& [option, value] : {std::pair{"-s", "33075\n"}, std::pair{"-r", "22050\n"}, std::pair{"-c", "1\n"}})
            EXPECT_EQ(kelm::testing::RunCommand(std::string("soxi ") + option + " " + kelm::testing::ShellQuote(wave)).output,
                      value);
    }

    const std::string blank = dir.File("blank.txt");
    kelm::testing::WriteFileBytes(blank, " \n\n");
    // Neither of these two failing starts posts anything: the messages taken below all belong to
    // the blank text.
    EXPECT_EQ(start(m_owner, dir.File("missing.txt").c_str(), wave.c_str()), -4);
    EXPECT_EQ(start(m_owner, text.c_str(), dir.File("no/such/folder.wav").c_str()), -2);
    ASSERT_EQ(start(m_owner, blank.c_str(), wave.c_str()), 0);
    EXPECT_EQ(next(), 0);
    EXPECT_EQ(closeFile(), 0);
    EXPECT_EQ(Take(m_owner, kText2AudioMessage), (std::vector<std::pair<WPARAM, LPARAM>>{{2002, 0}, {2001, 100}}));
    // Only the header is left: the blank text's file has replaced the 1.5 s of sound written to
    // the same path.
    EXPECT_EQ(kelm::testing::ReadFileBytes(wave).size(), 44u);
}

TEST_F(TestVoiceTest, AutomaticModeEndsTextsOnTheClockAndLeavesNoThreadAfterClose)
{
    const auto setAutomatic = m_voice.Get<PFN_TestVoiceSetAutomatic>("TestVoiceSetAutomatic");
    // The fake clock must exist before the voice opens, because the voice's thread measures its
    // texts on it.
    kelm::platform::FakeClock clock;
    // Must come before OpenVoice, since the mode is taken up when the voice opens.
    setAutomatic(TRUE);
    OpenVoice();
    EXPECT_EQ(VoiceThreads(), 1);
    ASSERT_EQ(addTail("0123456789"), 1);  // 60 + 10 * 10 ms
    ASSERT_EQ(addTail("abc"), 1);         // then 60 + 30 ms
    // Waits until the voice's thread sleeps on the clock. Time moved before that could pass unseen
    // by the thread.
    ASSERT_TRUE(clock.WaitForWaiters(1));
    // The first text is due at 60 + 10 * 10 = 160 ms, so one millisecond short of it nothing may
    // have ended.
    clock.Advance(159);
    EXPECT_EQ(TakeDone(m_owner), 0u);
    clock.Advance(1);
    EXPECT_EQ(TakeDone(m_owner), 1u);
    EXPECT_EQ(Current(), "abc");
    // "abc" is timed from when it began to speak, at 160 ms, not from when it was queued. It lasts
    // 60 + 10 * 3 = 90 ms and ends at 250.
    clock.Advance(89);
    EXPECT_EQ(TakeDone(m_owner), 0u);
    clock.Advance(1);
    EXPECT_EQ(TakeDone(m_owner), 1u);
    EXPECT_EQ(isBusy(), 0);

    ASSERT_EQ(addTail("never ends"), 1);
    // The text would be due after 160 ms. Closing first means that even 1000 ms later no notice
    // arrives and the thread is gone.
    close();
    clock.Advance(1000);
    EXPECT_EQ(TakeDone(m_owner), 0u);
    EXPECT_EQ(VoiceThreads(), 0);
}

TEST_F(TestVoiceTest, SpeechLogGetsEachLineInUtf8)
{
    TempDir folder;
    const std::string path = folder.Path() + "/speech.log";
    // Set before opening because the "open" line is expected in the file too. OpenVoice clears
    // only the log in memory, not what was already written to the file.
    kelm::testing::ScopedEnvironment log("KELM_SPEECH_LOG", path.c_str());
    OpenVoice();
    EXPECT_EQ(addTail("\x82\xa0\tb"), 1);  // a CP932 kana, a tab
    EXPECT_EQ(kelm::testing::ReadFileBytes(path),
              "open\t1\t" + OwnerHex() + "\nqueued\t1\t\xe3\x81\x82 b\n");
}

TEST(TestVoiceVariantTest, EachVariantLoadsByTheBindersNameAndExportsJustItsNames)
{
    std::vector<std::string> all(std::begin(kEntries), std::end(kEntries));
    // The name must be one of kEntries; erasing at the end position, when nothing is found, is
    // undefined.
    auto without = [&all](const std::string& name) {
        std::vector<std::string> names = all;
        names.erase(std::find(names.begin(), names.end(), name));
        return names;
    };
    struct Case {
        const char* variant;
        std::vector<std::string> entries;
        int opened;  // VoiceOpen's result, -1 when it lacks the entry
    };
    const Case cases[] = {
        {"TestVoiceAll", all, 1},
        {"TestVoiceOpenOnly", {"VoiceOpen"}, 1},
        {"TestVoiceNoOpen", without("VoiceOpen"), -1},
        {"TestVoiceOpenFails", all, 0},
        {"TestVoiceNoCount", without("VoiceGetCount"), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        std::set<std::string> expected(c.entries.begin(), c.entries.end());
        expected.insert(std::begin(kControls), std::end(kControls));

        const auto nm = kelm::testing::RunCommand("nm -D --defined-only " +
                                                  kelm::testing::ShellQuote(kVoices + "/" + c.variant + ".qvx"));
        ASSERT_EQ(nm.exitCode, 0) << nm.output;
        std::set<std::string> defined;
        std::istringstream lines(nm.output);
        // Each nm line ends in the symbol's name after a blank, so "0000 T VoiceOpen" gives
        // "VoiceOpen".
        for (std::string line; std::getline(lines, line);) defined.insert(line.substr(line.rfind(' ') + 1));
        // Comparing whole sets also catches extra exports, and an entry that lost its C linkage
        // would show up under a mangled name.
        EXPECT_EQ(defined, expected) << "plain C names, and no others";

        // Loaded anew in each round and unloaded at its end, so only one variant at a time is
        // loaded under the shared file name.
        LoadedVoice voice(c.variant);
        ASSERT_NE(voice.Module(), nullptr) << GetLastError();
        for (const char* entry : kEntries)
            EXPECT_EQ(GetProcAddress(voice.Module(), entry) != nullptr, expected.count(entry) == 1) << entry;
        EXPECT_EQ(GetProcAddress(voice.Module(), kVoiceComvertName), nullptr);

        // The variant without VoiceOpen skips this block, so its -1 is never compared.
        if (const auto open = voice.Get<PFN_VoiceOpen>("VoiceOpen")) {
            const HWND owner = MakeOwner();
            EXPECT_EQ(open(owner), c.opened);
            // The variant with only VoiceOpen has no close entry and is unloaded while still open.
            if (const auto close = voice.Get<PFN_VoiceClose>("VoiceClose")) close();
            DestroyWindow(owner);
        }
    }
}

TEST(TestVoiceVariantTest, AVariantWithoutVoiceCloseEndsItsAutomaticThreadWhenUnloaded)
{
    // Read when VoiceOpen runs, so it must be set before that call. The switch through
    // TestVoiceSetAutomatic is not used here.
    kelm::testing::ScopedEnvironment automatic("KELM_TEST_VOICE", "auto");
    {
        // The inner block ends the life of the loaded voice, so the thread count after it is taken
        // once the module has been freed.
        LoadedVoice voice("TestVoiceOpenOnly");
        const auto open = voice.Get<PFN_VoiceOpen>("VoiceOpen");
        ASSERT_NE(open, nullptr);
        const HWND owner = MakeOwner();
        EXPECT_EQ(open(owner), 1);
        EXPECT_EQ(VoiceThreads(), 1);
        DestroyWindow(owner);
    }
    // This variant has no VoiceClose, so unloading alone must end the thread. A thread that
    // outlived the module would go on running code that is no longer mapped.
    EXPECT_EQ(VoiceThreads(), 0);
}

}  // namespace

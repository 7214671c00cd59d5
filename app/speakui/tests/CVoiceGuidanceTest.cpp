// The guidance speaker over the recording test voice and real resource plug-ins: when it
// speaks, posts the speech-finished message and pauses the player; long texts in pieces;
// strings, formats and the word texts of the English plug-in; a second thread speaking.
#include "app/speakui/CVoiceGuidance.h"

#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "app/speakui/tests/VoiceProgram.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::platform::Utf8ToCp932;
using kelm::speakui::testing::MakeOwnerWindow;
using kelm::speakui::testing::TakeDone;
using kelm::speakui::testing::VoiceCall;
using kelm::speakui::testing::VoiceProgram;

namespace {

// Folder prefix without a trailing slash: each use appends "/" and a plug-in's file name.
const std::string kFixtures = KELM_KVR_FIXTURES;

// Counts how often the speaker asks for the player to pause. The count is never reset, so it
// covers the fixture's whole life, including the texts a test speaks while setting up.
class CountingHost : public ISpeakingHost {
public:
    void PauseForGuidance() override { ++pauses; }
    int pauses = 0;
};

/// A program with the test voice and one resource plug-in, and its speaker, opened unless
/// asked not to, owned by a window of the test's thread.
class SpeakerFixture {
public:
    // The initializer hands the speaker the address of `owner` before that object has a window, so
    // the body attaches one before OpenVoice is given it. With `open` false there is a resource
    // binding but no voice, which is enough for the string and wording tests.
    explicit SpeakerFixture(const std::string& kvr = KELM_KVR_ENG, bool open = true, const char* variant = "TestVoiceAll")
        : program(variant, {kvr}), speaker(&owner, TRUE)
    {
        owner.Attach(MakeOwnerWindow());
        auto binding = std::make_unique<CResourcePlugin>();
        // The constructor passes the program the plug-in's whole path, but loads it by its bare
        // file name under the program's own path.
        EXPECT_TRUE(binding->Load(program.Path(std::filesystem::path(kvr).filename().string()).c_str()));
        // The speaker takes ownership of the binding here, so `binding` is empty afterwards and
        // must not be used again.
        speaker.SetResourcePlugin(std::move(binding));
        speaker.SetHost(&host);
        if (open) {
            EXPECT_TRUE(speaker.OpenVoice(owner));
        }
    }
    // Closes without waiting, because the test voice keeps speaking a text until it is released
    // and a waiting close would hold up every test that leaves one. It also runs when no voice was
    // opened or the test has already closed it.
    ~SpeakerFixture() { speaker.CloseVoice(FALSE); }

    /// Texts the voice was handed and took, in order: "now " or "queued " and the text.
    std::vector<std::string> Taken() const
    {
        // Only calls with result "1" count, so a text the full queue refused is left out. Tests
        // that must see refusals as well read the program's log instead.
        std::vector<std::string> taken;
        for (const VoiceCall& call : program.Log())
            if ((call.verb == "now" || call.verb == "queued") && call.result == "1")
                taken.push_back(call.verb + " " + (call.arguments.empty() ? "" : call.arguments[0]));
        return taken;
    }
    bool Traced(const std::string& words) const
    {
        for (const std::string& line : program.Trace())
            if (line.find(words) != std::string::npos) return true;
        return false;
    }

    // The order of these members matters. They are destroyed in reverse, so the speaker goes
    // first, while the host and owner it points to, and the program its plug-ins came from, still
    // exist.
    VoiceProgram program;
    CWnd owner;
    CountingHost host;
    CVoiceGuidance speaker;
};

// Four outcomes are told apart. Without a voice the result is 0 and nothing is posted. With
// guidance off the result is 1 and the message is posted at once. An accepted text gives 1 and one
// pause, with no message yet. A refused or empty text gives 0 and the message, so a caller waiting
// for the end of speech is not left hanging.
TEST(CVoiceGuidanceTest, SpeakingPostsDoneWheneverItDoesNotSpeakAndPausesThePlayerWhenItDoes)
{
    enum class Setup { NoVoice, GuidanceOff, Idle, DuringWait, QueueFull };
    struct Case {
        const char* what;
        Setup setup;
        std::function<int(CVoiceGuidance&)> speak;
        int result;
        int posted;
        int pauses;
        std::vector<std::string> taken;
    };
    // The returned function keeps only the pointer, so the text must outlive the table. String
    // literals do, and a null pointer passes through unchanged for the "null" case.
    const auto queued = [](const char* text) { return [text](CVoiceGuidance& s) { return s.SpeakQueued(text); }; };
    const auto now = [](const char* text) { return [text](CVoiceGuidance& s) { return s.SpeakNow(text); }; };
    const Case cases[] = {
        {"no voice, queued", Setup::NoVoice, queued("Hello"), 0, 0, 0, {}},
        {"no voice, now", Setup::NoVoice, now("Hello"), 0, 0, 0, {}},
        {"guidance off", Setup::GuidanceOff, queued("Hello"), 1, 1, 0, {}},
        {"guidance off, a string", Setup::GuidanceOff, [](CVoiceGuidance& s) { return s.SpeakNowString(IDS_OK); }, 1, 1, 0, {}},
        {"accepted, queued", Setup::Idle, queued("Hello"), 1, 0, 1, {"queued Hello"}},
        {"accepted, now", Setup::Idle, now("Hello"), 1, 0, 1, {"now Hello"}},
        {"accepted, by mode", Setup::Idle, [](CVoiceGuidance& s) { return s.Speak("Hello", 1); }, 1, 0, 1, {"now Hello"}},
        {"a string", Setup::Idle, [](CVoiceGuidance& s) { return s.SpeakString(IDS_OK, 0); }, 1, 0, 1, {"queued O.K."}},
        {"empty", Setup::Idle, now(""), 0, 1, 0, {}},
        {"null", Setup::Idle, queued(nullptr), 0, 1, 0, {}},
        {"one blank", Setup::Idle, queued(" "), 0, 1, 0, {}},
        {"an absent string", Setup::Idle, [](CVoiceGuidance& s) { return s.SpeakQueuedString(1); }, 0, 1, 0, {}},
        {"during a wait", Setup::DuringWait, queued("Hello"), 0, 1, 0, {}},
        {"queue full", Setup::QueueFull, queued("Hello"), 0, 1, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh speaker, so the pause count starts at zero and no queue or held
        // wait carries over.
        SpeakerFixture f(KELM_KVR_ENG, c.setup != Setup::NoVoice);
        std::thread waiter;
        if (c.setup == Setup::GuidanceOff) f.speaker.SetGuidanceOn(FALSE);
        if (c.setup == Setup::QueueFull) {
            // The bound is `<=` on purpose: the first filler starts speaking and leaves the queue,
            // so it takes kVoiceQueueTexts + 1 of them to fill every place. Each one must still be
            // accepted.
            for (int i = 0; i <= kVoiceQueueTexts; ++i) {
                ASSERT_EQ(f.speaker.AddTail(f.speaker.GetVoice(), "Filler"), 1);
            }
        }
        if (c.setup == Setup::DuringWait) {
            // Holds the voice inside its wait, then lets a second thread enter it. The loop below
            // spins until the voice reports the wait, since a text spoken earlier would simply be
            // accepted.
            f.program.Control<PFN_TestVoiceHoldWait>("TestVoiceHoldWait")(TRUE);
            waiter = std::thread([&f] { f.speaker.Wait(); });
            while (!f.program.Control<PFN_TestVoiceIsWaiting>("TestVoiceIsWaiting")()) std::this_thread::yield();
        }
        // Drops the calls and messages of the setup, so that the fillers do not count as the
        // case's own. The pause count stays, which also shows that texts added with AddTail do not
        // pause the player.
        f.program.ClearLog();
        TakeDone(f.owner);

        EXPECT_EQ(c.speak(f.speaker), c.result);
        EXPECT_EQ(TakeDone(f.owner), c.posted);
        EXPECT_EQ(f.host.pauses, c.pauses);
        EXPECT_EQ(f.Taken(), c.taken);

        // The hold must be lifted before joining, or the waiter would never return. The join must
        // come before the fixture goes, because the thread still uses its speaker, and destroying
        // a joinable std::thread ends the process.
        if (waiter.joinable()) {
            f.program.Control<PFN_TestVoiceHoldWait>("TestVoiceHoldWait")(FALSE);
            waiter.join();
        }
    }
}

// Switching guidance off hides the voice's state without stopping it: IsBusy falls to 0 while
// "Hello" is still the current text, as the check after the second OpenVoice shows.
TEST(CVoiceGuidanceTest, GuidanceOffIsNeverBusyAndOpeningTwiceKeepsTheVoice)
{
    SpeakerFixture f;
    const CVoiceHandle* voice = f.speaker.GetVoice();
    ASSERT_EQ(f.speaker.SpeakQueued("Hello"), 1);
    EXPECT_EQ(f.speaker.IsBusy(), 1);
    f.speaker.SetGuidanceOn(FALSE);
    EXPECT_EQ(f.speaker.IsBusy(), 0);
    f.speaker.SetGuidanceOn(TRUE);

    f.program.ClearLog();
    EXPECT_TRUE(f.speaker.OpenVoice(f.owner));
    // The same handle together with an empty log proves that the second OpenVoice did nothing to
    // the voice. Either check alone would miss a reopening that happened to return the same
    // address.
    EXPECT_EQ(f.speaker.GetVoice(), voice);
    EXPECT_TRUE(f.program.Log().empty()) << "the open voice was neither closed nor reopened";
    EXPECT_EQ(f.program.Current(), "Hello");

    f.speaker.Stop();
    EXPECT_EQ(f.speaker.IsBusy(), 0);
    f.speaker.CloseVoice(FALSE);
    EXPECT_EQ(f.speaker.GetVoice(), nullptr);
    // Once the voice is closed a text gives 0, the same result as for a speaker that never opened
    // one.
    EXPECT_EQ(f.speaker.SpeakQueued("Hello"), 0);
}

// Uses its own program and owner because SpeakerFixture closes the voice in its destructor, which
// would hide what the speaker's destructor does by itself.
TEST(CVoiceGuidanceTest, ASpeakerDestroyedWithItsVoiceOpenStopsClosesAndUnloadsIt)
{
    VoiceProgram program("TestVoiceAll");
    CWnd owner;
    owner.Attach(MakeOwnerWindow());
    {
        CVoiceGuidance speaker(&owner, TRUE);
        ASSERT_TRUE(speaker.OpenVoice(owner));
        ASSERT_EQ(speaker.SpeakQueued("Hello"), 1);
        // The inner scope ends right after this, so the log holds only what the destructor caused:
        // a stop and two closes without a "wait", although a text is still speaking.
        program.ClearLog();
    }
    EXPECT_EQ(program.Verbs(), (std::vector<std::string>{"stop", "close", "close"}));
    EXPECT_TRUE(program.ReleaseAndIsUnloaded());
}

// The fixture plug-in replaces "Hello" and has nothing for "Goodbye", which must therefore reach
// the voice unchanged rather than be dropped.
TEST(CVoiceGuidanceTest, TextsPassThroughThePluginsReplacement)
{
    SpeakerFixture f(kFixtures + "/KvrVoxentry.kvr");
    EXPECT_EQ(f.speaker.SpeakQueued("Hello"), 1);
    EXPECT_EQ(f.speaker.SpeakQueued("Goodbye"), 1);
    EXPECT_EQ(f.Taken(), (std::vector<std::string>{"queued Good day", "queued Goodbye"}));
}

/// A 600-byte comment of Japanese and English words, one run of 300 bytes without a break.
std::string LongComment()
{
    // The opening is 13 bytes: five double-byte characters and " x ". The unbroken run therefore
    // starts at an odd offset, and a cut at any even offset inside it would split a character.
    std::string text = Utf8ToCp932("章の説明、") + " x ";
    for (int i = 0; i < 150; ++i) text += Utf8ToCp932("漢");
    text += " ";
    while (text.size() < 600) text += Utf8ToCp932("録音") + " note, ";
    // The lengths add up to 600 exactly: 13 + 300 + 1 = 314, then 26 rounds of 11 bytes. The
    // prefix length guards against half a character at the end should the words above change.
    return text.substr(0, kelm::platform::Cp932PrefixLength(text, 600));
}

// Lets texts be compared without regard to blanks at the breaks between pieces. Erasing single
// bytes is harmless here, because 0x20 is never the trail byte of a CP932 character.
std::string WithoutBlanks(std::string text)
{
    std::erase(text, ' ');
    return text;
}

TEST(CVoiceGuidanceTest, ALongTextIsSpokenInPiecesTheVoiceTakesNothingLost)
{
    const std::string comment = LongComment();
    ASSERT_EQ(comment.size(), 600u);
    SpeakerFixture f;
    // "Before" speaks and "Waiting" takes a queue place, so the test can tell whether the first
    // piece both interrupts the one and drops the other.
    ASSERT_EQ(f.speaker.SpeakQueued("Before"), 1);
    ASSERT_EQ(f.speaker.SpeakQueued("Waiting"), 1);
    f.program.ClearLog();

    EXPECT_EQ(f.speaker.SpeakNow(comment.c_str()), 1);

    // Reads the whole log rather than the accepted texts, so a refused piece or any extra call
    // would show up in the loop.
    const std::vector<VoiceCall> calls = f.program.Log();
    ASSERT_GE(calls.size(), 3u);
    std::string joined;
    kelm::testing::TempDir folder;
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].verb, i == 0 ? "now" : "queued") << "the first piece interrupts, the rest queue";
        EXPECT_EQ(calls[i].result, "1");
        ASSERT_EQ(calls[i].arguments.size(), 1u);
        const std::string& piece = calls[i].arguments[0];
        EXPECT_LT(piece.size(), static_cast<size_t>(kVoiceTextLimitBytes));
        const std::string file = folder.File("piece" + std::to_string(i));
        kelm::testing::WriteFileBytes(file, piece);
        // iconv serves as an independent judge: a piece that starts or ends in the middle of a
        // character is not valid CP932 and gives a nonzero exit code.
        const auto judged = kelm::testing::RunCommand("iconv -f CP932 -t UTF-8 " + kelm::testing::ShellQuote(file));
        EXPECT_EQ(judged.exitCode, 0) << judged.output;
        joined += piece;
    }
    EXPECT_EQ(WithoutBlanks(joined), WithoutBlanks(comment));
    EXPECT_EQ(f.program.Current(), calls[0].arguments[0]);
    // The count leaves out the text being spoken. With n pieces the first speaks and n - 1 wait; a
    // surviving "Waiting" would make it n.
    EXPECT_EQ(f.speaker.GetCount(f.speaker.GetVoice()), static_cast<int>(calls.size()) - 1) << "\"Waiting\" was dropped";
}

TEST(CVoiceGuidanceTest, PiecesTheFullQueueNoLongerTakesAreCutAndTraced)
{
    SpeakerFixture f;
    // One filler fewer than in the queue-full case above: one speaks and kVoiceQueueTexts - 1
    // wait, which leaves a single free place.
    for (int i = 0; i < kVoiceQueueTexts; ++i) {
        ASSERT_EQ(f.speaker.AddTail(f.speaker.GetVoice(), "Filler"), 1);
    }
    f.program.ClearLog();
    // The result follows the first piece alone. Since that one was taken, the speaker reports
    // success, pauses the player once and posts no message, although the later pieces are refused
    // and only traced.
    EXPECT_EQ(f.speaker.SpeakQueued(LongComment().c_str()), 1) << "the first piece takes the last place";
    EXPECT_EQ(TakeDone(f.owner), 0);
    EXPECT_EQ(f.host.pauses, 1);
    EXPECT_EQ(f.Taken().size(), 1u);
    EXPECT_TRUE(f.Traced("not spoken"));
}

// No voice is opened, because loading strings needs only the resource binding.
TEST(CVoiceGuidanceTest, StringsLoadWholeOrCutAtACharacterIntoABuffer)
{
    SpeakerFixture f(kFixtures + "/KvrJapanese.kvr", false);
    // The literal is split before the B because it is a hex digit and would be read as part of the
    // \x81 escape. The string is 10 bytes: "%s" and four double-byte characters.
    const std::string button = "%s\x83{\x83^\x83\x93\x81" "B";  // CP932, as the fixture holds it
    CString text;
    EXPECT_TRUE(f.speaker.LoadString(IDS_BUTTON, text));
    EXPECT_EQ(std::string(text), button);
    // A missing id must also clear the target, which still holds the button text from the call
    // above.
    EXPECT_FALSE(f.speaker.LoadString(1, text));
    EXPECT_TRUE(text.IsEmpty());

    struct Case {
        int size;
        std::string loaded;
    };
    // The size includes the terminator. Size 4 leaves room for three bytes, but the third would be
    // a lead byte alone, so only "%s" is kept; size 5 fits the whole character. Size 1 has room
    // for the terminator only.
    const Case cases[] = {{1, ""}, {3, "%s"}, {4, "%s"}, {5, "%s\x83{"}, {100, button}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // One byte larger than the largest size tested, so that buffer[c.size] exists for 100 too
        // and can serve as the guard byte.
        char buffer[101];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(f.speaker.LoadString(IDS_BUTTON, buffer, c.size), static_cast<int>(c.loaded.size()));
        EXPECT_EQ(std::string(buffer), c.loaded);
        EXPECT_EQ(buffer[c.size], '#') << "nothing written past the buffer";
    }
    CVoiceGuidance unbound(nullptr, TRUE);
    EXPECT_FALSE(unbound.LoadString(IDS_BUTTON, text));
}

// The fixture's format cannot take the argument it is given. The speaker then returns the argument
// itself and traces the mismatch, so the user still hears "OK".
TEST(CVoiceGuidanceTest, AFormatThatDoesNotFitItsArgumentsSpeaksTheArgumentsAlone)
{
    {
        SpeakerFixture english;
        EXPECT_EQ(std::string(english.speaker.FormatString(IDS_BUTTON, CString("Play"))), "Play button.");
    }
    SpeakerFixture f(kFixtures + "/KvrBadFormat.kvr");
    const CString text = f.speaker.FormatString(IDS_BUTTON, "OK");
    EXPECT_EQ(std::string(text), "OK");
    EXPECT_TRUE(f.Traced("does not fit"));
    EXPECT_EQ(f.speaker.SpeakNow(f.speaker.FormatString(IDS_BUTTON, "OK")), 1);
    EXPECT_EQ(f.Taken(), (std::vector<std::string>{"now OK"}));
}

TEST(CVoiceGuidanceTest, SizesDurationsAndFormatsBecomeTheEnglishWords)
{
    SpeakerFixture f(KELM_KVR_ENG, false);
    struct Case {
        std::function<CString()> make;
        const char* words;
    };
    constexpr ULONGLONG kMega = 1024ull * 1024;
    // A size moves to the next unit only above 1024 of the current one: exactly 1 MB is still
    // "1024.0 KB", and one byte over 1 GB becomes "1.0 GB". Durations are in milliseconds and cut,
    // not rounded, so 59,999 gives 59 seconds. The last row needs more than 32 bits: 90,000,000
    // seconds are 25,000 hours, which are not carried into days.
    const Case cases[] = {
        {[] { return CVoiceGuidance::FormatSize(1023); }, "1.0 KB"},
        {[] { return CVoiceGuidance::FormatSize(kMega); }, "1024.0 KB"},
        {[] { return CVoiceGuidance::FormatSize(kMega * 1024); }, "1024.0 MB"},
        {[] { return CVoiceGuidance::FormatSize(kMega * 1024 + 1); }, "1.0 GB"},
        {[&] { return f.speaker.SizeUnitsToWords("12.5 MB of 2.0 GB, 3 KB"); }, "12.5 mega bytes of 2.0 giga bytes, 3 kiro bytes"},
        {[&] { return f.speaker.AudioFormatToWords("IMA ADPCM 22.05kHz Stereo"); }, "ima A D P C M 22.05kiro hertz stereo"},
        {[&] { return f.speaker.AudioFormatToWords("MP3 128kbps Mono"); }, "M P 3 128K B P S mono"},
        {[&] { return f.speaker.FileTypeToWords("01.MP3"); }, "01 dot M P 3"},
        {[&] { return f.speaker.FileTypeToWords("Take.WAV"); }, "take dot wave"},
        {[&] { return f.speaker.FormatDuration(0); }, "0hour 0minute 0second"},
        {[&] { return f.speaker.FormatDuration(59'999); }, "0hour 0minute 59second"},
        {[&] { return f.speaker.FormatDuration(3'723'000); }, "1hour 2minute 3second"},
        {[&] { return f.speaker.FormatDuration(90'000'000'000); }, "25000hour 0minute 0second"},
    };
    for (const Case& c : cases) EXPECT_EQ(std::string(c.make()), c.words);

    // A letter pair that is a double-byte character's trail byte is no file type.
    const std::string kanji = Utf8ToCp932("ｱ") + "\x83" "wav";  // 0x83 0x77 is one character
    // The text must come back unchanged. The half-width character before it is a single byte; a
    // scan that took it for a lead byte would pair it with 0x83 and then find "wav" standing free.
    EXPECT_EQ(std::string(f.speaker.FileTypeToWords(kanji.c_str())), Utf8ToCp932("ｱ") + "\x83" "wav");
}

TEST(CVoiceGuidanceTest, TheTextToAudioChoicesCarryTheGuidanceSwitch)
{
    SpeakerFixture f;
    // The guidance switch is the last argument of the text-to-audio calls, so this reads it from
    // the newest log entry. It must be called right after the call it checks.
    const auto lastSpeakArgument = [&f] { return f.program.Log().back().arguments.back(); };
    EXPECT_EQ(f.speaker.OpenText2Audio(f.owner, nullptr), 0);
    EXPECT_EQ(lastSpeakArgument(), "1");
    f.speaker.SetGuidanceOn(FALSE);
    EXPECT_EQ(f.speaker.OpenText2AudioTape(f.owner, nullptr), 0);
    EXPECT_EQ(f.program.Log().back().verb, "OpenText2AudioTape");
    EXPECT_EQ(lastSpeakArgument(), "0");
}

// Both threads share one speaker without any lock in the test, so the speaker and its binder must
// keep their own state consistent.
TEST(CVoiceGuidanceTest, ASecondThreadQueuesAndAsksWhileTheFirstSpeaks)
{
    SpeakerFixture f;
    const auto release = f.program.Control<PFN_TestVoiceRelease>("TestVoiceRelease");
    constexpr int kRounds = 200;
    std::thread other([&f] {
        for (int i = 0; i < kRounds; ++i) {
            // The result is deliberately not checked: the queue may be full at that moment, and
            // either answer is right. The counts below must merely never turn negative, the answer
            // a voice that is not open gives.
            f.speaker.AddTail(f.speaker.GetVoice(), "Other");
            EXPECT_GE(f.speaker.GetCount(f.speaker.GetVoice()), 0);
            EXPECT_GE(f.speaker.IsBusy(), 0);
        }
    });
    int spoken = 0;
    for (int i = 0; i < kRounds; ++i) {
        spoken += f.speaker.SpeakNow(("Now " + std::to_string(i)).c_str());
        // Ends one text per round, so the voice also moves on through its queue while the other
        // thread adds to it.
        release(1);
    }
    other.join();
    EXPECT_EQ(spoken, kRounds);
    int interrupts = 0;
    // Adds 1 for each accepted interrupt. The other thread's texts are logged as "queued", so the
    // sum must match the first thread's rounds exactly, with none lost or doubled. The join above
    // ensures the log is complete.
    for (const std::string& taken : f.Taken()) interrupts += taken.starts_with("now ");
    EXPECT_EQ(interrupts, kRounds);
}

}  // namespace

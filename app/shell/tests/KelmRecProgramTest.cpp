// The program as a user starts it: kelmrec in a real terminal (tmux) with a project the book
// model made on its command line, its screen and what it spoke (espeak-ng's transcript),
// its greeting without a book, its ways out, a second start while it runs or after it was killed,
// a book built by Ctrl+B that the DAISY checker judges, one Ctrl+W writes onto an
// emulated disc that the ISO tools read back, and a whole book made by keys from New to
// the disc.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shellbase/RecFormat.h"
#include "app/shellbase/tests/BookFixture.h"
#include "lib/daisy/tests/DaisyCheck.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "app/shellbase/Settings.h"
#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/testing/TmuxPane.h"

namespace {

using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::uitesting::SpeechTranscript;
using kelm::uitesting::TmuxPane;

/// Private settings, runtime and speech-log folders, a three-section project, and kelmrec
/// in tmux panes with them.
class KelmRecInTmux : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!TmuxPane::HaveTmux()) GTEST_SKIP() << "tmux is not installed";
        for (const char* folder : {"config", "runtime", "Book"}) ASSERT_EQ(mkdir(m_dir.File(folder).c_str(), 0700), 0);
        kelm::shell::testing::MakeLibraryBook(m_dir.File("Book"), {2, 1, 1});
        m_project = kelm::book::testing::NccPath(m_dir.File("Book"));
    }

    std::vector<std::string> Environment() const
    {
        std::vector<std::string> environment{"KELM_AUDIO=test", "KELM_SPEECH_LOG=" + m_dir.File("speech.log"),
                                             "XDG_CONFIG_HOME=" + m_dir.File("config"),
                                             "XDG_RUNTIME_DIR=" + m_dir.File("runtime"), "HOME=" + m_dir.Path()};
        environment.insert(environment.end(), m_extraEnvironment.begin(), m_extraEnvironment.end());
        return environment;
    }
    /// kelmrec in a new pane of its own folder ("run1", "run2"...).
    std::unique_ptr<TmuxPane> Start(const std::vector<std::string>& arguments)
    {
        const std::string folder = m_dir.File("run" + std::to_string(++m_runs));
        mkdir(folder.c_str(), 0700);
        TmuxPane::Options options;
        options.folder = folder;
        options.environment = Environment();
        options.columns = m_columns;
        options.rows = m_rows;
        auto pane = std::make_unique<TmuxPane>(options, KELMREC, arguments);
        EXPECT_TRUE(pane->Started());
        return pane;
    }
    /// kelmrec started outside any terminal, as a second start from a launcher: its exit
    /// status and what it wrote.
    kelm::testing::CommandResult StartDetached()
    {
        std::string command = "env";
        for (const std::string& variable : Environment()) command += " " + ShellQuote(variable);
        return RunCommand("cd " + ShellQuote(m_dir.Path()) + " && timeout 60 " + command + " " + ShellQuote(KELMREC) +
                          " </dev/null");
    }

    /// kelmrec on a book MakeBookToBuild made in `book`: Ctrl+B, the empty section deleted,
    /// Start.
    void StartBuildOf(const std::string& book, SpeechTranscript& speech, std::unique_ptr<TmuxPane>& pane);

    kelm::testing::TempDir m_dir;
    std::string m_project;
    int m_runs = 0;
    std::vector<std::string> m_extraEnvironment;
    int m_columns = 120;  // the panes' size
    int m_rows = 40;
};

/// The running program's screen: the title with the path, the menu bar, both lists with
/// their headings and rows (three sections; the first one's two phrases).
std::vector<std::string> MainScreen(const std::string& project)
{
    return {"┌─ KELMREC - " + project + " ─", "│ File  Edit  Move  Control  Tool  Option  Help ",
            "Section  Level   Heading", "│ >1        1       H1                  2 ", "│  2        1       H2 ",
            "│  3        1       H3 ", "Phrase   Length  Pause", "│ >1        1.0          ", "│  2        1.0          "};
}

/// The exit question on the screen.
const std::vector<std::string> kExitQuestion = {"┌─ Check ─", "Exit the program,", "are you sure?", "[<OK>]", "[ Cancel ]"};

/// The row of the first line of `screen` that holds `text`; -1 when none does.
int RowOf(const std::string& screen, const std::string& text)
{
    const std::vector<std::string> lines = kelm::uitesting::TextLines(screen);
    for (size_t row = 0; row < lines.size(); ++row)
        if (lines[row].find(text) != std::string::npos) return static_cast<int>(row);
    return -1;
}

/// Tab until the cursor stands on the phrase list's first row.
void TabToPhraseList(TmuxPane& pane)
{
    const std::string phraseRow = "2," + std::to_string(RowOf(pane.Capture(), "│ >1        1.0"));
    for (int tab = 0; tab < 20 && pane.Cursor() != phraseRow; ++tab) {
        const std::string before = pane.Cursor();
        ASSERT_TRUE(pane.Keys("Tab"));
        ASSERT_TRUE(pane.Becomes([&](const std::string&) { return pane.Cursor() != before; }));
    }
    ASSERT_EQ(pane.Cursor(), phraseRow);
}

/// A 44.1 kHz mono 16-bit WAV of 1 kHz tones at `levelsDb` (dBFS), each 1 s and followed by
/// `silence` seconds of silence.
void WriteTones(const std::string& path, const std::vector<double>& levelsDb, double silence = 1.0)
{
    constexpr uint32_t kRate = 44100;
    std::vector<int16_t> samples;
    for (const double db : levelsDb) {
        const double amplitude = 32767.0 * std::pow(10.0, db / 20.0);
        for (uint32_t n = 0; n < kRate; ++n)
            samples.push_back(static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * 1000.0 * n / kRate))));
        samples.insert(samples.end(), static_cast<size_t>(kRate * silence), 0);
    }
    std::string bytes;
    const auto put = [&bytes](uint32_t value, int size) {
        for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
    bytes += "RIFF";
    put(36 + dataBytes, 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(kRate, 4);
    put(kRate * 2, 4);
    put(2, 2);
    put(16, 2);
    bytes += "data";
    put(dataBytes, 4);
    for (const int16_t sample : samples) put(static_cast<uint16_t>(sample), 2);
    std::ofstream(path, std::ios::binary) << bytes;
}

// Before recording, F8 runs the test: each phrase is counted on screen and its level said;
// Space stops it. Without a sound device F8 says so and nothing starts.
TEST_F(KelmRecInTmux, TheTestRecordingCountsAndJudgesEachPhraseAndAMissingDeviceIsSaid)
{
    WriteTones(m_dir.File("tones.wav"), {-1.0, -8.0, -20.0});
    m_extraEnvironment = {"KELM_TEST_AUDIO_IN=" + m_dir.File("tones.wav")};
    {
        auto pane = Start({m_project});
        SpeechTranscript speech(m_dir.File("speech.log"));
        ASSERT_TRUE(pane->Shows(MainScreen(m_project)));
        ASSERT_NO_FATAL_FAILURE(TabToPhraseList(*pane));
        ASSERT_TRUE(pane->Keys("F8"));
        EXPECT_TRUE(speech.WaitFor("Prepare for recording.")) << ::testing::PrintToString(speech.All());
        for (const char* word : {"High.", "Good.", "Low."})
            EXPECT_TRUE(speech.WaitFor(word)) << word << ::testing::PrintToString(speech.All());
        EXPECT_TRUE(pane->Shows({" TEST 03"}));
        ASSERT_TRUE(pane->Keys("Space"));
        EXPECT_TRUE(pane->Shows({" STOP"}));
        ASSERT_TRUE(pane->Keys("M-F4"));
        ASSERT_TRUE(pane->Shows(kExitQuestion));
        ASSERT_TRUE(pane->Keys("Enter"));
        EXPECT_EQ(pane->ExitStatus(), "0") << pane->Errors();
    }
    m_extraEnvironment = {"KELM_AUDIO=null"};
    auto pane = Start({m_project});
    SpeechTranscript speech(m_dir.File("speech.log"));
    ASSERT_TRUE(pane->Shows(MainScreen(m_project)));
    ASSERT_NO_FATAL_FAILURE(TabToPhraseList(*pane));
    ASSERT_TRUE(pane->Keys("F8"));
    EXPECT_TRUE(speech.WaitFor("Unable to initialize recording device.")) << ::testing::PrintToString(speech.All());
    ASSERT_TRUE(pane->Keys("Enter"));
    EXPECT_TRUE(pane->Shows({" STOP"}));
}

TEST_F(KelmRecInTmux, AProjectOnTheCommandLineIsShownAndSpokenAndTheProgramEndsByAltF4OrFileExit)
{
    SpeechTranscript transcript(m_dir.File("speech.log"));
    {
        auto pane = Start({m_project});
        ASSERT_TRUE(pane->Shows(MainScreen(m_project)));
        // The section list says its name as it takes the focus.
        ASSERT_TRUE(transcript.WaitFor("Section")) << ::testing::PrintToString(transcript.All());

        ASSERT_TRUE(pane->Keys("M-F4"));
        ASSERT_TRUE(pane->Shows(kExitQuestion));
        ASSERT_TRUE(pane->Keys("Enter"));
        EXPECT_EQ(pane->ExitStatus(), "0") << pane->Errors();
    }
    {
        auto pane = Start({m_project});
        ASSERT_TRUE(pane->Shows(MainScreen(m_project)));
        // File, then up from its first item round to Exit, the last.
        ASSERT_TRUE(pane->Keys("F10"));
        ASSERT_TRUE(pane->Keys("Down"));
        ASSERT_TRUE(pane->Shows({"│  Exit             │"}));
        ASSERT_TRUE(pane->Keys("Up"));
        ASSERT_TRUE(transcript.WaitFor("Exit, x"));
        ASSERT_TRUE(pane->Keys("Enter"));
        ASSERT_TRUE(pane->Shows(kExitQuestion));
        ASSERT_TRUE(pane->Keys("Enter"));
        EXPECT_EQ(pane->ExitStatus(), "0") << pane->Errors();
    }
}

// The guidance voice saved as the system's own Japanese engine's "Standard male": the menu
// is spoken by that mode (the transcript names it), and File, Exit ends the program well,
// the engine's worker joined on the way out.
TEST_F(KelmRecInTmux, TheGuidanceVoiceMayBeTheJapaneseEngineWhoseWorkerEndsWithTheProgram)
{
    if (!std::filesystem::exists(std::string(KELM_VELLORA_DIR) + "/VC1.DIC"))
        GTEST_SKIP() << "the build put no dictionaries beside the engine";
    const auto registered = RunCommand("XDG_CONFIG_HOME=" + ShellQuote(m_dir.File("config")) + " " +
                                       ShellQuote(KELM_REGSVR) + " " + ShellQuote(KELM_VELSAPI) + " 2>&1");
    ASSERT_EQ(0, registered.exitCode) << registered.output;
    const std::string standardMale = "{E6339F41-FD66-11D2-BCBF-00C0F6B05B93}";
    {
        kelm::platform::ScopedRegistryRoot settings(m_dir.File("config/kelmrec"));
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Qvx\\Guidance", 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &key, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, "ModeID", 0, REG_SZ, reinterpret_cast<const BYTE*>(standardMale.c_str()),
                                                static_cast<DWORD>(standardMale.size() + 1)));
        RegCloseKey(key);
    }
    SpeechTranscript transcript(m_dir.File("speech.log"));
    auto pane = Start({m_project});
    ASSERT_TRUE(pane->Shows(MainScreen(m_project)));
    ASSERT_TRUE(pane->Keys("F10"));
    ASSERT_TRUE(pane->Keys("Down"));
    ASSERT_TRUE(pane->Shows({"│  Exit             │"}));
    ASSERT_TRUE(pane->Keys("Up"));
    ASSERT_TRUE(transcript.WaitFor("Exit, x")) << ::testing::PrintToString(transcript.All());
    ASSERT_TRUE(pane->Keys("Enter"));
    ASSERT_TRUE(pane->Shows(kExitQuestion));
    ASSERT_TRUE(pane->Keys("Enter"));
    EXPECT_EQ(pane->ExitStatus(), "0") << pane->Errors();
    std::ifstream log(m_dir.File("speech.log"));
    bool spokenByTheEngine = false;
    for (std::string line; std::getline(log, line);)
        if (line.find("Exit, x") != std::string::npos) spokenByTheEngine = line.starts_with("TextData\t" + standardMale);
    EXPECT_TRUE(spokenByTheEngine) << "the menu item spoken by Standard male";
}

TEST_F(KelmRecInTmux, TabReachesThePhraseListWhoseRowsMoveAndWhoseEndIsSpoken)
{
    if (!kelm::testing::HaveProgram("sox")) GTEST_SKIP() << "sox is not installed";
    // Two sections of three and two phrases of a second each, in silent WAV files; made by
    // the library, the phrases have no pause, and the pause column stays empty.
    const std::string book = m_dir.File("Lists");
    ASSERT_EQ(mkdir(book.c_str(), 0700), 0);
    ASSERT_NO_FATAL_FAILURE(kelm::shell::testing::MakeLibraryBook(book, {3, 2}));
    for (const char* audio : {"s1.wav", "s2.wav"})
        ASSERT_EQ(RunCommand("sox -n -r 22050 -c 1 -b 16 " + ShellQuote(book + "/" + audio) + " trim 0 5").exitCode, 0);
    auto pane = Start({kelm::book::testing::NccPath(book)});
    SpeechTranscript speech(m_dir.File("speech.log"));

    // The sections above with their headings, the first section's phrases below.
    ASSERT_TRUE(pane->Shows({"│  Section  Level   Heading             Phrase  Length     Page",
                             "│ >1        1       H1                  3       00:00:03",
                             "│  2        1       H2                  2       00:00:02",
                             "│  Phrase   Length  Pause  Group   Page   Mark   Audio file",
                             "│ >1        1.0                                  s1.wav",
                             "│  3        1.0                                  s1.wav", "Section 1     / 2",
                             "Phrase  1     / 3"}));
    EXPECT_TRUE(speech.WaitFor("Section")) << "the section list has the focus";

    // Tab plays the current phrase and goes on through the form's order (the section list,
    // the panel buttons, the phrase list) until the cursor stands on the phrase list's row.
    ASSERT_NO_FATAL_FAILURE(TabToPhraseList(*pane));
    EXPECT_TRUE(speech.WaitFor("Phrase"));

    ASSERT_TRUE(pane->Keys("Down"));
    EXPECT_TRUE(pane->Shows({"│  1        1.0", "│ >2        1.0                                  s1.wav", "Phrase  2     / 3"}));
    // End is the frame's accelerator of the Move menu's last-item command, which takes it
    // before the list; Page Down reaches the list and goes to its empty end row here.
    ASSERT_TRUE(pane->Keys("PageDown"));
    EXPECT_TRUE(pane->Shows({"│  2        1.0", "│  3        1.0", "Phrase  3     / 3"}));
    EXPECT_TRUE(speech.WaitFor("End of section."));

    ASSERT_TRUE(pane->Keys("M-F4"));
    ASSERT_TRUE(pane->Shows(kExitQuestion));
    ASSERT_TRUE(pane->Keys("Enter"));
    EXPECT_EQ(pane->ExitStatus(), "0") << pane->Errors();
}

// A narrator fixes a section by keys alone: Ctrl+X, Ctrl+V, Delete after its question, and
// Ctrl+Z brings each command back whole.
TEST_F(KelmRecInTmux, CutPasteAndDeleteOnThePhraseListAreEachUndoneByCtrlZ)
{
    const std::string book = m_dir.File("Edit");
    ASSERT_EQ(mkdir(book.c_str(), 0700), 0);
    ASSERT_NO_FATAL_FAILURE(kelm::shell::testing::MakeLibraryBook(book, {3, 2}));
    auto pane = Start({kelm::book::testing::NccPath(book)});
    SpeechTranscript speech(m_dir.File("speech.log"));
    ASSERT_TRUE(pane->Shows({"Section 1     / 2", "Phrase  1     / 3"}));
    // Taken once the book is shown: loading it lays the tape sides out into the marks.
    const auto before = kelm::book::testing::SnapshotDirectory(book);
    ASSERT_NO_FATAL_FAILURE(TabToPhraseList(*pane));

    ASSERT_TRUE(pane->Keys("C-x"));
    EXPECT_TRUE(speech.WaitFor("Cut"));
    EXPECT_TRUE(pane->Shows({"Phrase  1     / 2"}));
    ASSERT_TRUE(pane->Keys("C-v"));
    EXPECT_TRUE(speech.WaitFor("Paste"));
    EXPECT_TRUE(pane->Shows({"Phrase  1     / 3"}));
    ASSERT_TRUE(pane->Keys("DC"));
    EXPECT_TRUE(pane->Shows({"Delete the phrase,"}));
    ASSERT_TRUE(pane->Keys("Enter"));
    EXPECT_TRUE(speech.WaitFor("Finished."));
    EXPECT_TRUE(pane->Shows({"Phrase  1     / 2"}));
    for (const char* count : {"3", "2", "3"}) {
        ASSERT_TRUE(pane->Keys("C-z"));
        EXPECT_TRUE(speech.WaitFor("Undo"));
        EXPECT_TRUE(pane->Shows({std::string("Phrase  1     / ") + count}));
    }
    // Every byte the files held before the first key is back; the model only appends, and
    // what the paste appended is no longer reachable.
    const auto after = kelm::book::testing::SnapshotDirectory(book);
    EXPECT_EQ(kelm::book::testing::ChangedPrefixes(before, after), "");
    EXPECT_EQ(kelm::book::testing::WalkRawProject(book).Faults(), "");
    EXPECT_EQ(kelm::book::testing::WalkRawProject(book).Order(), "S1[2,3,4] S2[5,6]");

    ASSERT_TRUE(pane->Keys("M-F4"));
    ASSERT_TRUE(pane->Shows(kExitQuestion));
    ASSERT_TRUE(pane->Keys("Enter"));
    EXPECT_EQ(pane->ExitStatus(), "0") << pane->Errors();
}

TEST_F(KelmRecInTmux, JoinALevelAndAPageAreMadeByTheirKeysAndEachUndoneByCtrlZ)
{
    namespace raw = kelm::book::testing;
    const std::string book = m_dir.File("Shape");
    ASSERT_EQ(mkdir(book.c_str(), 0700), 0);
    ASSERT_NO_FATAL_FAILURE(kelm::shell::testing::MakeLibraryBook(book, {3, 2}));
    const std::string order = raw::WalkRawProject(book).Order();
    ASSERT_EQ(order, "S1[2,3,4] S2[5,6]");
    auto pane = Start({raw::NccPath(book)});
    SpeechTranscript speech(m_dir.File("speech.log"));
    ASSERT_TRUE(pane->Shows({"Section 1     / 2", "Phrase  1     / 3"}));
    // Taken once the book is shown: loading it lays the tape sides out into the marks.
    const auto before = raw::SnapshotDirectory(book);
    ASSERT_NO_FATAL_FAILURE(TabToPhraseList(*pane));

    // Join the first two phrases through the menu: tmux delivers Ctrl+M as Enter.
    ASSERT_TRUE(pane->Keys("S-Down"));
    ASSERT_TRUE(pane->Keys("M-e"));
    ASSERT_TRUE(pane->Keys("j"));
    ASSERT_TRUE(pane->Shows({"Join the phrase,"}));
    ASSERT_TRUE(pane->Keys("Enter"));
    EXPECT_TRUE(speech.WaitFor("Finished."));
    EXPECT_TRUE(pane->Shows({"Phrase  1     / 2"}));
    EXPECT_EQ(raw::WalkRawProject(book).Order(), "S1[2,4] S2[5,6]");

    // The first section a level down, from the section list.
    ASSERT_TRUE(pane->Keys("BTab"));
    ASSERT_TRUE(pane->Keys("S-F11"));
    EXPECT_TRUE(speech.WaitFor("Level 2."));
    EXPECT_EQ(raw::ReadRawProject(book).sections.at(0).level, 2);

    // A page on the joined phrase, from the phrase list.
    ASSERT_TRUE(pane->Keys("Tab"));
    ASSERT_TRUE(pane->Keys("p"));
    EXPECT_TRUE(speech.WaitFor("Page."));
    EXPECT_TRUE(speech.WaitFor("Checked."));
    EXPECT_EQ(raw::ReadRawProject(book).phraseRecords.at(1).flags & 0x0F000000u, 0x09000000u)
        << "an automatic normal page";

    for (int undo = 0; undo < 3; ++undo) {
        ASSERT_TRUE(pane->Keys("C-z"));
        EXPECT_TRUE(speech.WaitFor("Undo"));
    }
    // Back where the join was asked for: three phrases, the second focused.
    EXPECT_TRUE(pane->Shows({"Phrase  2     / 3"}));
    EXPECT_EQ(raw::ChangedPrefixes(before, raw::SnapshotDirectory(book)), "");
    EXPECT_EQ(raw::WalkRawProject(book).Order(), order);
    EXPECT_EQ(raw::WalkRawProject(book).Faults(), "");

    ASSERT_TRUE(pane->Keys("M-F4"));
    ASSERT_TRUE(pane->Shows(kExitQuestion));
    ASSERT_TRUE(pane->Keys("Enter"));
    EXPECT_EQ(pane->ExitStatus(), "0") << pane->Errors();
}

// The section property dialog from the section list: Alt+Right moves it to the next section,
// a typed heading changes that section only, and Ctrl+Z brings every byte back.
TEST_F(KelmRecInTmux, EnterOnASectionOpensItsPropertiesWhoseHeadingIsStoredAndUndoneByCtrlZ)
{
    namespace raw = kelm::book::testing;
    const std::string book = m_dir.File("Book");
    const auto sections = [&book] {
        const raw::RawProject project = raw::ReadRawProject(book);
        std::string all;
        for (const raw::RawSection& section : project.sections) {
            std::string heading;
            EXPECT_TRUE(project.Text(section.heading, &heading));
            all += heading + ":" + std::to_string(section.level) + " ";
        }
        return all;
    };
    ASSERT_EQ(sections(), "H1:1 H2:1 H3:1 ");
    auto pane = Start({m_project});
    SpeechTranscript speech(m_dir.File("speech.log"));
    ASSERT_TRUE(pane->Shows(MainScreen(m_project)));
    // Taken once the book is shown: loading it lays the tape sides out into the marks.
    const auto before = raw::SnapshotDirectory(book);
    ASSERT_TRUE(speech.WaitFor("Section")) << ::testing::PrintToString(speech.All());

    ASSERT_TRUE(pane->Keys("Enter"));
    EXPECT_TRUE(speech.WaitFor("Setting of the section property.")) << ::testing::PrintToString(speech.All());
    ASSERT_TRUE(pane->Shows({"Section property", "H1"}));
    ASSERT_TRUE(pane->Keys("M-Right"));
    EXPECT_TRUE(speech.WaitFor("Next section")) << ::testing::PrintToString(speech.All());
    ASSERT_TRUE(pane->Shows({"Section property", "H2"}));
    EXPECT_EQ(sections(), "H1:1 H2:1 H3:1 ") << "moving on without a change writes nothing";

    // From the level to the heading, whose text goes for the new one.
    ASSERT_TRUE(pane->Keys("Tab"));
    ASSERT_TRUE(pane->Keys("End"));
    ASSERT_TRUE(pane->Keys("BSpace"));
    ASSERT_TRUE(pane->Keys("BSpace"));
    ASSERT_TRUE(pane->Keys("-l " + ShellQuote("Ch & 2")));
    ASSERT_TRUE(pane->Shows({"Ch & 2"}));
    ASSERT_TRUE(pane->Keys("Enter"));
    EXPECT_TRUE(speech.WaitFor("Done")) << ::testing::PrintToString(speech.All());
    EXPECT_TRUE(pane->Shows({"│ >2        1       Ch & 2"}, {"Section property"}));
    EXPECT_EQ(sections(), "H1:1 Ch &amp; 2:1 H3:1 ");
    EXPECT_EQ(raw::WalkRawProject(book).Faults(), "");

    ASSERT_TRUE(pane->Keys("C-z"));
    EXPECT_TRUE(speech.WaitFor("Undo"));
    EXPECT_TRUE(pane->Shows({"│ >2        1       H2"}));
    EXPECT_EQ(raw::ChangedPrefixes(before, raw::SnapshotDirectory(book)), "");
    EXPECT_EQ(sections(), "H1:1 H2:1 H3:1 ");

    ASSERT_TRUE(pane->Keys("M-F4"));
    ASSERT_TRUE(pane->Shows(kExitQuestion));
    ASSERT_TRUE(pane->Keys("Enter"));
    EXPECT_EQ(pane->ExitStatus(), "0") << pane->Errors();
}

TEST_F(KelmRecInTmux, PagesHomeEndAndAHeadingAreReachedByTheirKeys)
{
    const std::string book = m_dir.File("Moves");
    ASSERT_EQ(mkdir(book.c_str(), 0700), 0);
    ASSERT_NO_FATAL_FAILURE(kelm::shell::testing::MakeLibraryBook(book, {3, 2, 2}));
    {
        // One page: the second phrase of the second section.
        CMyBook pages;
        IMDBOOK_PRJ_INFO info;
        ASSERT_EQ(pages.Open(kelm::book::testing::NccPath(book).c_str(), &info), 1);
        const int section = pages.GetSecIDFromSequence(2);
        IMDBOOK_PHR_INFO phrase;
        ASSERT_EQ(pages.OpenSection(section, nullptr), 0);
        ASSERT_EQ(pages.OpenPhrase(0, nullptr), 0);
        ASSERT_EQ(pages.RequestNextPhrase(&phrase), 0);
        ASSERT_EQ(pages.RequestNextPhrase(&phrase), 0);
        ASSERT_EQ(pages.SetNormalPage(section, phrase.iPhraseID, 0, 1), 0);
        ASSERT_EQ(pages.CloseBook(), 0);
    }
    auto pane = Start({kelm::book::testing::NccPath(book)});
    SpeechTranscript speech(m_dir.File("speech.log"));
    ASSERT_TRUE(pane->Shows({"Section 1     / 3", "Phrase  1     / 3"}));
    ASSERT_NO_FATAL_FAILURE(TabToPhraseList(*pane));

    ASSERT_TRUE(pane->Keys("C-Down"));
    EXPECT_TRUE(speech.WaitFor("Next page."));
    EXPECT_TRUE(pane->Shows({"Section 2     / 3", "Phrase  2     / 2"}));
    ASSERT_TRUE(pane->Keys("C-Down"));
    EXPECT_TRUE(pane->Shows({"Unable to move.", "There is nothing further that way."}));
    ASSERT_TRUE(pane->Keys("Enter"));
    EXPECT_TRUE(pane->Shows({"Section 2     / 3", "Phrase  2     / 2"}, {"Unable to move."}));

    ASSERT_TRUE(pane->Keys("Home"));
    EXPECT_TRUE(pane->Shows({"Phrase  1     / 2"}));
    ASSERT_TRUE(pane->Keys("End"));
    EXPECT_TRUE(pane->Shows({"Phrase  2     / 2"})) << "the last phrase, not the end row";

    ASSERT_TRUE(pane->Keys("C-f"));
    ASSERT_TRUE(pane->Shows({"Input the word what find."}));
    ASSERT_TRUE(pane->Keys("-l h3"));
    ASSERT_TRUE(pane->Keys("Enter"));
    EXPECT_TRUE(pane->Shows({"Section 3     / 3"}));
    ASSERT_TRUE(pane->Keys("Escape"));
    EXPECT_TRUE(pane->Shows({"Section 3     / 3"}, {"Input the word what find."}));

    ASSERT_TRUE(pane->Keys("M-F4"));
    ASSERT_TRUE(pane->Shows(kExitQuestion));
    ASSERT_TRUE(pane->Keys("Enter"));
    EXPECT_EQ(pane->ExitStatus(), "0") << pane->Errors();
}

/// The seconds a WAV file of the test device holds once it is closed (its header's data
/// size is written then); 0 while it is open.
double ClosedSeconds(const std::string& wav)
{
    std::ifstream file(wav, std::ios::binary);
    unsigned char header[44] = {};
    if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
    const auto le32 = [&](size_t at) {
        return static_cast<double>(header[at] | header[at + 1] << 8 | header[at + 2] << 16 |
                                   static_cast<uint32_t>(header[at + 3]) << 24);
    };
    return le32(28) > 0 ? le32(40) / le32(28) : 0;
}

/// The sample rate in a WAV file's header; 0 when it has none.
uint32_t Rate(const std::string& wav)
{
    std::ifstream file(wav, std::ios::binary);
    unsigned char header[28] = {};
    if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
    return header[24] | header[25] << 8 | header[26] << 16 | static_cast<uint32_t>(header[27]) << 24;
}

/// The rough pitch of each whole window of `step` seconds of a WAV file, as sox measures it.
std::vector<double> Pitches(const std::string& wav, double step)
{
    std::vector<double> pitches;
    const double seconds = ClosedSeconds(wav);
    for (double start = 0; start + step <= seconds + 0.02; start += step) {
        const std::string stat = RunCommand("sox " + ShellQuote(wav) + " -n trim " + std::to_string(start) + " " +
                                            std::to_string(step) + " stat 2>&1")
                                     .output;
        const size_t at = stat.find("Rough   frequency:");
        if (at != std::string::npos) pitches.push_back(std::stod(stat.substr(at + 18)));
    }
    return pitches;
}

// A narrator checks the book by ear: F5 plays every phrase in order and the lists follow,
// F6 doubles the speed without changing the pitch, Space stops at once.
TEST_F(KelmRecInTmux, F5PlaysTheBookInOrderF6DoublesTheSpeedAtTheSamePitchAndSpaceStops)
{
    if (!kelm::testing::HaveProgram("sox")) GTEST_SKIP() << "sox is not installed";
    // Two sections of two phrases, a second each, every phrase a tone of its own.
    const std::string book = m_dir.File("Tones");
    ASSERT_EQ(mkdir(book.c_str(), 0700), 0);
    ASSERT_NO_FATAL_FAILURE(kelm::shell::testing::MakeLibraryBook(book, {2, 2}));
    const std::vector<double> tones{440, 550, 660, 880};
    for (size_t i = 0; i < tones.size(); ++i)
        ASSERT_EQ(RunCommand("sox -n -r 22050 -c 1 -b 16 " + ShellQuote(m_dir.File("t" + std::to_string(i) + ".wav")) +
                             " synth 1 sine " + std::to_string(static_cast<int>(tones[i])) + " vol 0.5")
                      .exitCode,
                  0);
    for (int s = 0; s < 2; ++s)
        ASSERT_EQ(RunCommand("sox " + ShellQuote(m_dir.File("t" + std::to_string(2 * s) + ".wav")) + " " +
                             ShellQuote(m_dir.File("t" + std::to_string(2 * s + 1) + ".wav")) + " " +
                             ShellQuote(book + "/s" + std::to_string(s + 1) + ".wav"))
                      .exitCode,
                  0);
    const std::string outputs = m_dir.File("out");
    ASSERT_EQ(mkdir(outputs.c_str(), 0700), 0);
    m_extraEnvironment = {"KELM_TEST_AUDIO_OUT=" + outputs + "/out%d.wav"};
    // The device's outputs in opening order: the voice's and the player's.
    const auto outputFiles = [&] {
        std::vector<std::string> files;
        for (int i = 0; std::ifstream(outputs + "/out" + std::to_string(i) + ".wav").good(); ++i)
            files.push_back(outputs + "/out" + std::to_string(i) + ".wav");
        return files;
    };
    // The seconds the closed outputs from `first` on hold; with a rate, only those of it
    // (the player's outputs are of its output rate, the voice's of its own).
    const auto closedSince = [&](size_t first, uint32_t rate = 0) {
        const std::vector<std::string> files = outputFiles();
        double seconds = 0;
        for (size_t i = first; i < files.size(); ++i)
            if (rate == 0 || Rate(files[i]) == rate) seconds += ClosedSeconds(files[i]);
        return seconds;
    };
    SpeechTranscript speech(m_dir.File("speech.log"));
    auto pane = Start({kelm::book::testing::NccPath(book)});
    ASSERT_TRUE(pane->Shows({"Section 1     / 2", "Phrase  1     / 2"}));
    ASSERT_TRUE(speech.WaitFor("Section"));
    // Plays from the first phrase (T with Shift selects the first section) until `seconds`
    // of closed output came; the outputs it opened.
    const auto playThrough = [&](double seconds) {
        EXPECT_TRUE(pane->Keys("T"));
        EXPECT_TRUE(pane->Shows({"Section 1     / 2", "Phrase  1     / 2"}));
        const size_t first = outputFiles().size();
        EXPECT_TRUE(pane->Keys("F5"));
        EXPECT_TRUE(pane->Shows({"PLAY"}));
        // The lists follow the phrase heard to the last one.
        EXPECT_TRUE(pane->Shows({"Section 2     / 2", "Phrase  2     / 2"}));
        EXPECT_TRUE(pane->Becomes([&](const std::string&) { return closedSince(first) >= seconds; }))
            << closedSince(first) << " s of output closed";
        const std::vector<std::string> files = outputFiles();
        return std::vector<std::string>(files.begin() + static_cast<std::ptrdiff_t>(first), files.end());
    };
    const std::vector<std::string> normal = playThrough(3.9);

    ASSERT_TRUE(pane->Keys("F6"));
    ASSERT_TRUE(pane->Keys("F6"));
    ASSERT_TRUE(speech.WaitFor("2 times."));
    const std::vector<std::string> fast = playThrough(1.9);

    // Space stops while the first phrase plays; nothing more comes out.
    ASSERT_TRUE(pane->Keys("T"));
    ASSERT_TRUE(pane->Shows({"Section 1     / 2", "Phrase  1     / 2"}));
    const size_t stopFirst = outputFiles().size();
    ASSERT_TRUE(pane->Keys("F5"));
    ASSERT_TRUE(pane->Shows({"PLAY"}));
    ASSERT_TRUE(pane->Keys("Space"));
    ASSERT_TRUE(pane->Shows({"STOP"}));
    ASSERT_TRUE(pane->Keys("M-F4"));
    ASSERT_TRUE(pane->Shows(kExitQuestion));
    ASSERT_TRUE(pane->Keys("Enter"));
    EXPECT_EQ(pane->ExitStatus(), "0") << pane->Errors();

    // Every tone in order, at its pitch, at either speed.
    double normalSeconds = 0;
    double fastSeconds = 0;
    for (const auto& [files, step, seconds] :
         {std::tuple{&normal, 1.0, &normalSeconds}, std::tuple{&fast, 0.5, &fastSeconds}}) {
        std::vector<double> heard;
        for (const std::string& file : *files) {
            if (Rate(file) != Rate(files->back())) continue;  // the voice's
            *seconds += ClosedSeconds(file);
            for (const double pitch : Pitches(file, step)) heard.push_back(pitch);
        }
        ASSERT_EQ(heard.size(), tones.size()) << step << " " << ::testing::PrintToString(heard);
        for (size_t i = 0; i < tones.size(); ++i) EXPECT_NEAR(heard[i], tones[i], tones[i] * 0.03) << step << " " << i;
    }
    EXPECT_NEAR(fastSeconds, normalSeconds / 2, normalSeconds / 2 * 0.1);
    ASSERT_FALSE(normal.empty());
    EXPECT_LT(closedSince(stopFirst, Rate(normal.front())), 0.9) << "Space cut the first phrase short, nothing followed";
}

// Started without a book, the program greets the user and asks what to do first.
TEST_F(KelmRecInTmux, StartedWithoutABookItGreetsTheUserAndAsksWhatToDoFirst)
{
    SpeechTranscript speech(m_dir.File("speech.log"));
    auto pane = Start({});
    ASSERT_TRUE(pane->Shows({"Selection of the operation", "[Open"}));
    ASSERT_TRUE(speech.WaitFor("Open"));
    const std::vector<std::string> heard = speech.All();
    const std::vector<std::string> opening = {"Welcome to Kelm voce Recording Software!", "Select the operation.",
                                              "Operation.", "Open"};
    // Only the section list's name, as it took the focus under the dialog, comes first.
    const auto greeting = std::find(heard.begin(), heard.end(), opening.front());
    ASSERT_NE(greeting, heard.end()) << ::testing::PrintToString(heard);
    EXPECT_EQ(std::vector<std::string>(heard.begin(), greeting), std::vector<std::string>{"Section"});
    ASSERT_GE(heard.end() - greeting, static_cast<long>(opening.size()));
    EXPECT_EQ(std::vector<std::string>(greeting, greeting + static_cast<long>(opening.size())), opening)
        << ::testing::PrintToString(heard);

    ASSERT_TRUE(pane->Keys("Escape"));
    EXPECT_TRUE(speech.WaitFor("Cancel"));
    ASSERT_TRUE(pane->Keys("M-F4"));
    ASSERT_TRUE(pane->Shows(kExitQuestion));
    ASSERT_TRUE(pane->Keys("Enter"));
    EXPECT_EQ(pane->ExitStatus(), "0") << pane->Errors();
}

// File New as a user meets it: the recording format is asked and said first, then the folder
// is named, then the book information is said and its typed title is in the new project.
TEST_F(KelmRecInTmux, FileNewAsksTheFormatAndTheBookInformationWhoseTitleIsStored)
{
    SpeechTranscript speech(m_dir.File("speech.log"));
    auto pane = Start({});
    ASSERT_TRUE(pane->Shows({"Selection of the operation"}));
    ASSERT_TRUE(speech.WaitFor("Open"));
    ASSERT_TRUE(pane->Keys("Down"));
    ASSERT_TRUE(speech.WaitFor("New"));
    ASSERT_TRUE(pane->Keys("Enter"));

    ASSERT_TRUE(pane->Shows({"Setting of the recording format", "[MP3 32kbps Mono"}));
    EXPECT_TRUE(speech.WaitFor("Setting of the recording format."));
    EXPECT_TRUE(speech.WaitFor("M P 3 32K B P S mono")) << "the format combo says its choice as words";
    // Each control speaks as Tab reaches it; Enter on the OK button presses it.
    ASSERT_TRUE(pane->Keys("Tab"));
    EXPECT_TRUE(speech.WaitFor("O.K. button.")) << ::testing::PrintToString(speech.All());
    // OK says "Done" at once (the dialogs' own tests hear it), but the next dialog's title
    // interrupts it: whether it reached the voice before that depends on how far the voice
    // had got with the combo's text, so this run does not ask for it.
    ASSERT_TRUE(pane->Keys("Enter"));

    // The folder dialog opens in the home folder.
    ASSERT_TRUE(pane->Shows({"Input the project folder name."}));
    ASSERT_TRUE(pane->Keys("-l NewBook"));
    ASSERT_TRUE(pane->Keys("Enter"));
    ASSERT_TRUE(pane->Shows({"Create the folder NewBook,"}));
    ASSERT_TRUE(pane->Keys("Enter"));

    ASSERT_TRUE(pane->Shows({"Setting of the book information"}));
    EXPECT_TRUE(speech.WaitFor("Set the book information."));
    EXPECT_TRUE(speech.WaitFor("Title."));
    ASSERT_TRUE(pane->Keys("Tab"));
    EXPECT_TRUE(speech.WaitFor("Author.")) << ::testing::PrintToString(speech.All());
    ASSERT_TRUE(pane->Keys("BTab"));
    EXPECT_TRUE(speech.WaitFor("Title.")) << ::testing::PrintToString(speech.All());
    // The title box holds "Title": cleared, then typed.
    ASSERT_TRUE(pane->Keys("End BSpace BSpace BSpace BSpace BSpace"));
    ASSERT_TRUE(pane->Keys("-l 'Tom & Jerry'"));
    ASSERT_TRUE(pane->Shows({"Tom & Jerry"}));
    ASSERT_TRUE(pane->Keys("Enter"));
    const std::string book = m_dir.File("NewBook");
    ASSERT_TRUE(pane->Shows({"KELMREC - " + kelm::book::testing::NccPath(book)}));

    ASSERT_TRUE(pane->Keys("M-F4"));
    ASSERT_TRUE(pane->Shows(kExitQuestion));
    ASSERT_TRUE(pane->Keys("Enter"));
    EXPECT_EQ(pane->ExitStatus(), "0") << pane->Errors();

    // The project stores its texts escaped once.
    const kelm::book::testing::RawProject project = kelm::book::testing::ReadRawProject(book);
    ASSERT_GE(project.ncc.size(), kelm::book::testing::kHdrTitle + 4);
    std::string title;
    ASSERT_TRUE(project.Text(kelm::book::testing::Le32(project.ncc, kelm::book::testing::kHdrTitle), &title));
    EXPECT_EQ(title, "Tom &amp; Jerry");
}

// File Open of a DAISY book's ncc.html: a new project is named, the import dialog says its
// phases and its result, and the view then lists the book's headings.
TEST_F(KelmRecInTmux, FileOpenOfADaisyBookImportsItIntoANewProjectThatTheViewLists)
{
    if (kelm::testing::SharedDir().empty()) GTEST_SKIP() << "no shared data folder";
    const std::string ncc = kelm::testing::SharedDir() + "/data/daisy202/samples/dontworrybehappy/ncc.html";
    SpeechTranscript speech(m_dir.File("speech.log"));
    auto pane = Start({});
    ASSERT_TRUE(pane->Shows({"Selection of the operation", "[Open"}));
    ASSERT_TRUE(speech.WaitFor("Open"));
    ASSERT_TRUE(pane->Keys("Enter"));
    ASSERT_TRUE(pane->Shows({"Open file.", "File name:"}));
    ASSERT_TRUE(pane->Keys("M-n C-a"));
    ASSERT_TRUE(pane->Keys("-l " + ShellQuote(ncc)));
    ASSERT_TRUE(pane->Keys("Enter"));
    ASSERT_TRUE(pane->Shows({"Input the project folder name."}));
    ASSERT_TRUE(pane->Keys("-l Imported"));
    ASSERT_TRUE(pane->Keys("Enter"));
    ASSERT_TRUE(pane->Shows({"Create the folder Imported,"}));
    ASSERT_TRUE(pane->Keys("Enter"));

    ASSERT_TRUE(pane->Shows({"DAISY import", "Import DAISY book, are you sure?", "[<Start>]"}));
    EXPECT_TRUE(speech.WaitFor("Import DAISY book, are you sure?"));
    // The phases' own words are not waited for: a quick import's result notice stops them
    // before the voice reaches them (the dialog's tests hear each phase).
    ASSERT_TRUE(pane->Keys("Enter"));
    ASSERT_TRUE(pane->Shows({"Finished DAISY import.", "The book is ready to edit."}));
    EXPECT_TRUE(speech.WaitFor("Finished DAISY import."));
    ASSERT_TRUE(pane->Keys("Enter"));
    EXPECT_TRUE(speech.WaitFor("Check"));

    const std::string project = kelm::book::testing::NccPath(m_dir.File("Imported"));
    ASSERT_TRUE(pane->Shows({"KELMREC - " + project, "Don't Worry, Be Hap", "Introductio", "Versa media, pre pe",
                             "  Culmen interludia", "Concludio", "  Repetitio ad naus", "Notes"}));
    ASSERT_TRUE(pane->Keys("M-F4"));
    ASSERT_TRUE(pane->Shows(kExitQuestion));
    ASSERT_TRUE(pane->Keys("Enter"));
    EXPECT_EQ(pane->ExitStatus(), "0") << pane->Errors();
}

TEST_F(KelmRecInTmux, ASecondStartBringsTheFirstForwardAndEndsAndAfterAKillTheNextStartTakesOver)
{
    SpeechTranscript transcript(m_dir.File("speech.log"));
    auto first = Start({m_project});
    ASSERT_TRUE(first->Shows(MainScreen(m_project)));
    ASSERT_TRUE(transcript.WaitFor("Section"));

    // The second start asks the first to come forward and ends with status 0; the first
    // names its window.
    const kelm::testing::CommandResult second = StartDetached();
    EXPECT_EQ(second.exitCode, 0) << second.output;
    EXPECT_TRUE(transcript.WaitFor("KELMREC - " + m_project)) << ::testing::PrintToString(transcript.All());
    EXPECT_TRUE(first->Shows(MainScreen(m_project)));

    // Killed, the first leaves its lock with the kernel: the next start runs.
    const std::string pids = RunCommand("pgrep -f -x " + ShellQuote(std::string(KELMREC) + " " + m_project)).output;
    ASSERT_FALSE(pids.empty());
    for (const std::string& pid : kelm::uitesting::TextLines(pids)) ASSERT_EQ(kill(std::stoi(pid), SIGKILL), 0);
    EXPECT_EQ(first->ExitStatus(), std::to_string(128 + SIGKILL));

    auto next = Start({m_project});
    EXPECT_TRUE(next->Shows(MainScreen(m_project)));
    ASSERT_TRUE(next->Keys("M-F4"));
    ASSERT_TRUE(next->Shows(kExitQuestion));
    ASSERT_TRUE(next->Keys("Enter"));
    EXPECT_EQ(next->ExitStatus(), "0") << next->Errors();
}


TEST_F(KelmRecInTmux, WithoutATerminalTheProgramSaysWhyAndEndsWithStatusOne)
{
    const kelm::testing::CommandResult alone = StartDetached();
    EXPECT_EQ(alone.exitCode, 1);
    EXPECT_NE(alone.output.find("KELMREC: this terminal cannot be used"), std::string::npos) << alone.output;
    // It left nothing behind: a start in a terminal runs.
    SpeechTranscript transcript(m_dir.File("speech.log"));
    auto pane = Start({});
    ASSERT_TRUE(pane->Shows({"┌─ KELMREC V"}));
    // Without a book the program asks what to do first, aloud, and says its title again on F9.
    ASSERT_TRUE(pane->Shows({"Selection of the operation"}));
    ASSERT_TRUE(transcript.WaitFor("Select the operation.")) << ::testing::PrintToString(transcript.All());
    ASSERT_TRUE(pane->Keys("F9"));
    ASSERT_TRUE(transcript.WaitFor("Select the operation.")) << ::testing::PrintToString(transcript.All());
    ASSERT_TRUE(pane->Keys("Escape"));
    ASSERT_TRUE(pane->Becomes(
        [](const std::string& screen) { return screen.find("Selection of the operation") == std::string::npos; }));
    ASSERT_TRUE(pane->Keys("M-F4"));
    ASSERT_TRUE(pane->Shows(kExitQuestion));
    ASSERT_TRUE(pane->Keys("Enter"));
    EXPECT_EQ(pane->ExitStatus(), "0") << pane->Errors();
}

// At 80 x 24, the smallest terminal the program asks for, the main window fits: a Tab round
// stops on every list, panel button and slider, each on a cell of its own inside the screen
// (a braille display or magnifier follows the cursor). A smaller terminal is said to be too
// small, aloud as well as on its last row.
TEST_F(KelmRecInTmux, AtEightyByTwentyFourEveryControlIsOnScreenAndASmallerTerminalIsSaidTooSmall)
{
    m_columns = 80;
    m_rows = 24;
    SpeechTranscript speech(m_dir.File("speech.log"));
    auto pane = Start({m_project});
    ASSERT_TRUE(pane->Shows({"Section  Level", "Phrase   Length", "│ >1        1.0"}));
    ASSERT_TRUE(speech.WaitFor("Section"));

    std::vector<std::string> stops{pane->Cursor()};
    for (int tab = 0; tab < 40; ++tab) {
        const std::string before = pane->Cursor();
        ASSERT_TRUE(pane->Keys("Tab"));
        ASSERT_TRUE(pane->Becomes([&](const std::string&) { return pane->Cursor() != before; }))
            << "two Tab stops share the cell " << before << "\n" << pane->Capture();
        if (pane->Cursor() == stops.front()) break;
        stops.push_back(pane->Cursor());
    }
    SCOPED_TRACE(::testing::PrintToString(stops) + "\n" + pane->Capture());
    // Two lists, sixteen buttons and two sliders.
    EXPECT_GE(stops.size(), 20u);
    EXPECT_EQ(std::set<std::string>(stops.begin(), stops.end()).size(), stops.size()) << "a cell shared by two stops";
    for (const std::string& stop : stops) {
        const int column = std::stoi(stop.substr(0, stop.find(',')));
        const int row = std::stoi(stop.substr(stop.find(',') + 1));
        EXPECT_TRUE(column >= 0 && column < 80 && row >= 0 && row < 24) << stop;
        // A stop's cell shows its control: the lists' rows, a button's or a slider's face.
        const std::string line = kelm::uitesting::TextLines(pane->Capture())[static_cast<size_t>(row)];
        EXPECT_NE(line, std::string(line.size(), ' ')) << stop;
    }

    ASSERT_TRUE(pane->Resize(70, 20));
    EXPECT_TRUE(speech.WaitFor("The terminal is too small: it needs 80 x 24."))
        << ::testing::PrintToString(speech.All());
    EXPECT_TRUE(pane->Shows({"The terminal is too small"}));
    // Shift+Tab from the section list to the record button on the last row: the part shown
    // scrolls so it is in view, above the notice, with the cursor on it.
    ASSERT_TRUE(pane->Keys("BTab"));
    EXPECT_TRUE(pane->Becomes([&](const std::string& screen) {
        const int row = RowOf(screen, "[ REC ]");
        const std::string cursor = pane->Cursor();
        return row >= 0 && row < 19 && cursor.substr(cursor.find(',') + 1) == std::to_string(row);
    })) << pane->Capture();
    EXPECT_EQ(RowOf(pane->Capture(), "The terminal is too small"), 19);
    ASSERT_TRUE(pane->Resize(80, 24));
    ASSERT_TRUE(pane->Keys("M-F4"));
    ASSERT_TRUE(pane->Shows(kExitQuestion));
    ASSERT_TRUE(pane->Keys("Enter"));
    EXPECT_EQ(pane->ExitStatus(), "0") << pane->Errors();
}

// Without voice data the program runs silent: the terminal says why before the screen is
// taken and again once it is given back, so the reason is there after the program ends.
TEST_F(KelmRecInTmux, WithoutVoiceDataTheTerminalSaysWhyBeforeAndAfterTheRun)
{
    ASSERT_EQ(mkdir(m_dir.File("no-voices").c_str(), 0700), 0);
    m_extraEnvironment = {"ESPEAK_DATA_PATH=" + m_dir.File("no-voices")};
    auto pane = Start({m_project});
    ASSERT_TRUE(pane->Shows(MainScreen(m_project)));
    const std::string reason = "KELMREC: nothing will be heard: no voice opened: ESPEAK_DATA_PATH=";
    EXPECT_EQ(pane->Capture().find(reason), std::string::npos) << "the running screen is the program's";
    ASSERT_TRUE(pane->Keys("M-F4"));
    ASSERT_TRUE(pane->Shows(kExitQuestion));
    ASSERT_TRUE(pane->Keys("Enter"));
    EXPECT_EQ(pane->ExitStatus(), "0") << pane->Errors();
    // The terminal given back shows what was printed before the screen was taken, then the
    // same once more.
    const std::string after = pane->Capture();
    const size_t first = after.find(reason);
    ASSERT_NE(first, std::string::npos) << after;
    EXPECT_NE(after.find(reason, first + reason.size()), std::string::npos) << after;
}

/// The loud stretches (a peak above a tenth of full scale, apart by more than 0.3 s) of the
/// 16-bit PCM data of WAV files played one after another.
int ToneRuns(const std::vector<std::string>& wavs)
{
    int runs = 0;
    size_t quiet = SIZE_MAX;
    for (const std::string& wav : wavs) {
        const std::string bytes = kelm::testing::ReadFileBytes(wav);
        const uint32_t rate = Rate(wav);
        if (bytes.size() < 44 || rate == 0) continue;
        for (size_t at = 44; at + 1 < bytes.size(); at += 2) {
            const auto sample = static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) |
                                                     static_cast<uint8_t>(bytes[at + 1]) << 8);
            if (std::abs(static_cast<int>(sample)) > 3277) {
                if (quiet > rate * 3 / 10) ++runs;
                quiet = 0;
            } else if (quiet != SIZE_MAX) {
                ++quiet;
            }
        }
    }
    return runs;
}

// The narrator reads: each pause cuts a phrase that appears in the list at once, and a long
// silence ends the recording by itself; the phrases play back. Stop before any voice leaves
// the book as it was.
TEST_F(KelmRecInTmux, ShiftF8RecordsAPhraseAtEachPauseStopsAfterTheSilenceAndThePhrasesPlay)
{
    if (!kelm::testing::HaveProgram("sox")) GTEST_SKIP() << "sox is not installed";
    const std::string book = m_dir.File("Reading");
    ASSERT_EQ(mkdir(book.c_str(), 0700), 0);
    ASSERT_NO_FATAL_FAILURE(kelm::shell::testing::MakeLibraryBook(book, {2}));
    {
        ASSERT_EQ(mkdir(m_dir.File("config/kelmrec").c_str(), 0700), 0);
        const kelm::platform::ScopedRegistryRoot settings(m_dir.File("config/kelmrec/"));
        ASSERT_EQ(WriteUserRegDword(kelm::shell::reg::kAutoRecordStop, 3000), 0);
    }
    WriteTones(m_dir.File("reading.wav"), {-6.0, -6.0, -6.0, -6.0}, 1.2);
    const std::string outputs = m_dir.File("out");
    ASSERT_EQ(mkdir(outputs.c_str(), 0700), 0);
    m_extraEnvironment = {"KELM_TEST_AUDIO_IN=" + m_dir.File("reading.wav"),
                          "KELM_TEST_AUDIO_OUT=" + outputs + "/out%d.wav"};
    const auto outputFiles = [&] {
        std::vector<std::string> files;
        for (int i = 0; std::ifstream(outputs + "/out" + std::to_string(i) + ".wav").good(); ++i)
            files.push_back(outputs + "/out" + std::to_string(i) + ".wav");
        return files;
    };
    {
        SpeechTranscript speech(m_dir.File("speech.log"));
        auto pane = Start({kelm::book::testing::NccPath(book)});
        ASSERT_TRUE(pane->Shows({"Section 1     / 1"}));
        ASSERT_NO_FATAL_FAILURE(TabToPhraseList(*pane));
        ASSERT_TRUE(pane->Keys("Down"));  // the end row: overwrite appends
        ASSERT_TRUE(pane->Keys("Down"));
        ASSERT_TRUE(pane->Shows({"│  1        1.0", "│  2        1.0"}));  // neither focused
        ASSERT_TRUE(pane->Keys("S-F8"));
        EXPECT_TRUE(speech.WaitFor("Recording.")) << ::testing::PrintToString(speech.All());
        // The rows come while the reading goes on; the silence after it stops the recording.
        EXPECT_TRUE(pane->Shows({" REC", "│  5 "}));
        EXPECT_TRUE(pane->Shows({" STOP", "Phrase  6     / 6"}));
        const kelm::book::testing::RawProject project = kelm::book::testing::ReadRawProject(book);
        const kelm::book::testing::WalkResult walk = kelm::book::testing::WalkRawProject(project);
        ASSERT_EQ(walk.Faults(), "");
        ASSERT_EQ(walk.sectionOrder.size(), 1u);
        const std::vector<int>& ids = walk.phrases.at(walk.sectionOrder.front());
        ASSERT_EQ(ids.size(), 6u);
        std::string audio;
        uint32_t lastEnd = 0;
        for (size_t i = 2; i < ids.size(); ++i) {
            const auto& phrase = project.phraseRecords[static_cast<size_t>(ids[i] - 1)];
            std::string name;
            ASSERT_TRUE(project.Text(phrase.audio, &name));
            if (audio.empty()) audio = name;
            EXPECT_EQ(name, audio);
            // The voice: the tone within the tail margins; the phrase runs on to the next voice
            // (the last one to the automatic stop, 3 s of silence later).
            EXPECT_GE(phrase.inner, 900u) << i;
            EXPECT_LE(phrase.inner, 1300u) << i;
            if (i + 1 < ids.size()) {
                EXPECT_GE(phrase.end - phrase.start, 2000u) << i;
                EXPECT_LE(phrase.end - phrase.start, 2300u) << i;
                if (i > 2) EXPECT_EQ(phrase.start, lastEnd) << i;
            } else {
                EXPECT_GE(phrase.end - phrase.start, 4000u) << i;
            }
            lastEnd = phrase.end;
        }
        ASSERT_FALSE(audio.empty());
        const auto seconds = RunCommand("soxi -D " + ShellQuote(book + "/" + audio) + " 2>&1");
        ASSERT_EQ(seconds.exitCode, 0) << seconds.output;
        EXPECT_GE(std::stod(seconds.output) * 1000 + 30, lastEnd) << seconds.output;

        // F5 on the first phrase recorded plays the four tones.
        ASSERT_TRUE(pane->Keys("Up"));
        ASSERT_TRUE(pane->Keys("Up"));
        ASSERT_TRUE(pane->Keys("Up"));
        ASSERT_TRUE(pane->Shows({"Phrase  3     / 6"}));
        const size_t first = outputFiles().size();
        ASSERT_TRUE(pane->Keys("F5"));
        EXPECT_TRUE(pane->Shows({"PLAY"}));
        EXPECT_TRUE(pane->Shows({"STOP", "Phrase  6     / 6"}));
        EXPECT_TRUE(pane->Becomes([&](const std::string&) {
            const std::vector<std::string> files = outputFiles();
            std::vector<std::string> played(files.begin() + static_cast<std::ptrdiff_t>(first), files.end());
            return ToneRuns(played) >= 4;
        }));
        std::vector<std::string> played = outputFiles();
        played.erase(played.begin(), played.begin() + static_cast<std::ptrdiff_t>(first));
        EXPECT_EQ(ToneRuns(played), 4);
        ASSERT_TRUE(pane->Keys("M-F4"));
        ASSERT_TRUE(pane->Shows(kExitQuestion));
        ASSERT_TRUE(pane->Keys("Enter"));
        EXPECT_EQ(pane->ExitStatus(), "0") << pane->Errors();
    }

    // Stop before any voice: the two phrases the overwrite removed are back, nothing else
    // changed.
    WriteTones(m_dir.File("silence.wav"), {}, 5.0);
    m_extraEnvironment = {"KELM_TEST_AUDIO_IN=" + m_dir.File("silence.wav")};
    const std::string order = kelm::book::testing::WalkRawProject(book).Order();
    SpeechTranscript speech(m_dir.File("speech.log"));
    speech.Next(speech.All().size());  // what the first run said
    auto pane = Start({kelm::book::testing::NccPath(book)});
    ASSERT_TRUE(pane->Shows({"Section 1     / 1"}));
    // Taken once the book is shown: loading it lays the tape sides out into the marks.
    const auto before = kelm::book::testing::SnapshotDirectory(book);
    ASSERT_NO_FATAL_FAILURE(TabToPhraseList(*pane));
    ASSERT_TRUE(pane->Keys("S-F8"));
    ASSERT_TRUE(speech.WaitFor("Recording.")) << ::testing::PrintToString(speech.All());
    ASSERT_TRUE(pane->Shows({" PAUSE"}));
    ASSERT_TRUE(pane->Keys("Space"));
    EXPECT_TRUE(pane->Shows({" STOP", "Phrase  1     / 6"}));
    ASSERT_TRUE(pane->Keys("M-F4"));
    ASSERT_TRUE(pane->Shows(kExitQuestion));
    ASSERT_TRUE(pane->Keys("Enter"));
    EXPECT_EQ(pane->ExitStatus(), "0") << pane->Errors();
    // The files are judged once the book is closed: the put-back phrases reach them then.
    EXPECT_EQ(kelm::book::testing::ChangedPrefixes(before, kelm::book::testing::SnapshotDirectory(book)), "");
    EXPECT_EQ(kelm::book::testing::WalkRawProject(book).Order(), order);
}

}  // namespace

namespace {

/// The project in `book` recorded as PCM 22.05 kHz mono, its language English.
void MakeEnglishPcm22Mono(const std::string& book)
{
    CMyBook project;
    IMDBOOK_PRJ_INFO info;
    ASSERT_EQ(project.Open(kelm::book::testing::NccPath(book).c_str(), &info), 1);
    ASSERT_EQ(SetRecFormat(2, &info), 1);
    info.strLanguage = "en";
    ASSERT_EQ(project.SetProjectInfo(&info), 0);
    ASSERT_EQ(project.CloseBook(), 0);
}

/// The audio files the SMIL files of a book folder name, once each.
std::set<std::string> SmilAudio(const std::string& folder)
{
    std::set<std::string> names;
    const std::regex source("<audio[^>]*src=\"([^\"]+)\"");
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".smil") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (std::sregex_iterator it(text.begin(), text.end(), source), end; it != end; ++it) names.insert((*it)[1]);
    }
    return names;
}

/// The checker's errors on a built book: only the project's own files lying beside it.
void ExpectOnlyTheProjectBesideTheBook(const kelm::testing::DaisyCheckReport& check)
{
    for (const kelm::testing::DaisyCheckFinding& finding : check.findings) {
        if (finding.severity != "ERROR") continue;
        const std::string where = finding.where.substr(0, finding.where.find(':'));
        const std::string extension = std::filesystem::path(where).extension().string();
        EXPECT_TRUE(finding.rule == "fileset/media-type" &&
                    (extension == ".imdn" || extension == ".imph" || extension == ".imtt"))
            << check.output;
    }
}

/// The disc image in `disc` judged against the book folder `book`: isoinfo reads its Joliet
/// volume, xorriso lists `names` and finds no unreadable block, and every .html, .smil and
/// .wav of the book that 7z extracts into `out` equals its source (cmp), none missing.
/// Ctrl+W from the view, the CD writing settings and the writing dialog by keys to their
/// end, each question heard before it is answered; back on the view, `view` is shown.
void WriteTheBookByKeys(TmuxPane& pane, SpeechTranscript& speech, const std::vector<std::string>& view)
{
    ASSERT_TRUE(pane.Keys("C-w"));
    ASSERT_TRUE(pane.Shows({"Setting of the CD writing", "Writing speed:", "24 times."}));
    ASSERT_TRUE(pane.Keys("Enter"));
    ASSERT_TRUE(pane.Shows({"CD writing", "[<Start>]"}));
    ASSERT_TRUE(speech.WaitFor("Run CD writing, are you sure?")) << ::testing::PrintToString(speech.All());
    ASSERT_TRUE(pane.Keys("Enter"));
    ASSERT_TRUE(pane.Shows({"Finished CD writing.", "Take the disc out of the drive."}));
    ASSERT_TRUE(speech.WaitFor("Finished CD writing.")) << ::testing::PrintToString(speech.All());
    ASSERT_TRUE(pane.Keys("Enter"));
    ASSERT_TRUE(pane.Shows(view, {"Finished CD writing."}));
}

void ExpectDiscHoldsTheBook(const std::string& disc, const std::string& book, const std::vector<std::string>& names,
                            const std::string& out)
{
    const std::string image = ShellQuote(disc + "/disc.img");
    const auto tool = [](const std::string& command) {
        const auto result = RunCommand("LANG=C.UTF-8 LC_ALL=C.UTF-8 " + command + " 2>&1");
        EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.output;
        return result.output;
    };
    const std::string volume = tool("isoinfo -d -J -i " + image);
    EXPECT_NE(volume.find("Volume id: ISO9660"), std::string::npos) << volume;
    EXPECT_NE(volume.find("Joliet"), std::string::npos) << volume;
    const std::string listed = tool("xorriso -indev " + image + " -find / -exec lsdl --");
    for (const std::string& name : names)
        EXPECT_NE(listed.find(name + "'"), std::string::npos) << name << "\n" << listed;
    const std::string media = tool("xorriso -indev " + image + " -check_media --");
    EXPECT_EQ(media.find("unreadable"), std::string::npos) << media;
    tool("mkdir " + ShellQuote(out) + " && cd " + ShellQuote(out) + " && 7z x -y " + image);
    const std::string folder = out + "/" + std::filesystem::path(book).filename().string() + "/";
    size_t compared = 0;
    for (const auto& entry : std::filesystem::directory_iterator(book)) {
        const std::string name = entry.path().filename().string();
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".html" && extension != ".smil" && extension != ".wav")) continue;
        ++compared;
        const auto same = RunCommand("cmp " + ShellQuote(entry.path().string()) + " " + ShellQuote(folder + name) + " 2>&1");
        EXPECT_EQ(same.exitCode, 0) << name << ": " << same.output;
    }
    EXPECT_GE(compared, 4u);
}

}  // namespace

// Ctrl+B on a project of sox audio with an empty section: the view asks about the empty
// section, Enter removes it, the build dialog runs by keys to its end, and the folder then
// holds a DAISY 2.02 book that daisy202-check and xmllint accept, each section's audio as
// long as the section.
/// A book of three sections, the second one empty, over 22,050 Hz tones (sox): phrase p of
/// a section spans p to p + 1 s of its file.
void MakeBookToBuild(const std::string& book)
{
    ASSERT_EQ(mkdir(book.c_str(), 0700), 0);
    ASSERT_NO_FATAL_FAILURE(kelm::shell::testing::MakeLibraryBookOf(book, {{"s1.wav", "s1.wav"}, {}, {"s3.wav"}}));
    ASSERT_NO_FATAL_FAILURE(MakeEnglishPcm22Mono(book));
    for (const auto& [name, seconds] : {std::pair{"s1.wav", 2}, std::pair{"s3.wav", 1}})
        ASSERT_EQ(RunCommand("sox -n -r 22050 -c 1 -b 16 " + ShellQuote(book + "/" + name) + " synth " +
                             std::to_string(seconds) + " sine 440 vol 0.3")
                      .exitCode,
                  0);
}

void KelmRecInTmux::StartBuildOf(const std::string& book, SpeechTranscript& speech, std::unique_ptr<TmuxPane>& pane)
{
    ASSERT_NO_FATAL_FAILURE(MakeBookToBuild(book));
    const std::string project = kelm::book::testing::NccPath(book);
    pane = Start({project});
    ASSERT_TRUE(pane->Shows({"KELMREC - " + project, "Section 1     / 3"}));
    ASSERT_TRUE(pane->Keys("C-b"));
    ASSERT_TRUE(pane->Shows({"Empty section exists.", "Delete, are you sure?"}));
    EXPECT_TRUE(speech.WaitFor("Empty section exists. Delete, are you sure?")) << ::testing::PrintToString(speech.All());
    ASSERT_TRUE(pane->Keys("Enter"));
    ASSERT_TRUE(pane->Shows({"Build book", "Run build book, are you sure?", "[<Start>]"}));
    ASSERT_TRUE(pane->Keys("Enter"));
}

TEST_F(KelmRecInTmux, CtrlBBuildsABookAfterTheEmptySectionIsRemoved)
{
    for (const char* tool : {"sox", "soxi", "xmllint"}) {
        if (!kelm::testing::HaveProgram(tool)) GTEST_SKIP() << tool << " is missing";
    }
    const std::string book = m_dir.File("Built");
    SpeechTranscript speech(m_dir.File("speech.log"));
    std::unique_ptr<TmuxPane> pane;
    ASSERT_NO_FATAL_FAILURE(StartBuildOf(book, speech, pane));
    ASSERT_TRUE(pane->Shows({"Finished build book process."}));
    EXPECT_TRUE(speech.WaitFor("Finished build book process.")) << ::testing::PrintToString(speech.All());
    ASSERT_TRUE(pane->Keys("Enter"));
    ASSERT_TRUE(pane->Shows({"Section 1     / 2"}));
    ASSERT_TRUE(pane->Keys("M-F4"));
    ASSERT_TRUE(pane->Shows(kExitQuestion));
    ASSERT_TRUE(pane->Keys("Enter"));
    EXPECT_EQ(pane->ExitStatus(), "0") << pane->Errors();

    const auto lint = RunCommand("xmllint --noout " + ShellQuote(book + "/ncc.html") + " 2>&1");
    EXPECT_EQ(lint.exitCode, 0) << lint.output;
    const kelm::testing::DaisyCheckReport check = kelm::testing::RunDaisyCheck(book);
    if (!check.available) GTEST_SKIP() << check.skipReason;
    ExpectOnlyTheProjectBesideTheBook(check);
    // Each section plays from one file as long as the section: 2 s and 1 s.
    std::vector<double> seconds;
    for (const std::string& name : SmilAudio(book)) {
        const auto length = RunCommand("soxi -D " + ShellQuote(book + "/" + name));
        ASSERT_EQ(length.exitCode, 0) << name << ": " << length.output;
        seconds.push_back(std::stod(length.output));
    }
    std::sort(seconds.begin(), seconds.end());
    ASSERT_EQ(seconds.size(), 2u) << ::testing::PrintToString(seconds);
    EXPECT_NEAR(seconds[0], 1.0, 0.1);
    EXPECT_NEAR(seconds[1], 2.0, 0.1);
}

// Audio import through the program: Alt+T A on a book's only section, the recording settings
// taken with Enter, the path of a sox WAV of three tones typed into the setting dialog and the
// import started by Enter: "Finished audio import." is shown and spoken, and after the program
// has ended the project holds the section's phrase and the three phrases of the tones, its
// chains whole.
TEST_F(KelmRecInTmux, AudioImportTakesAWavByKeysIntoTheSection)
{
    if (!kelm::testing::HaveProgram("sox")) GTEST_SKIP() << "sox is missing";
    const std::string book = m_dir.File("Imported");
    ASSERT_EQ(mkdir(book.c_str(), 0700), 0);
    ASSERT_NO_FATAL_FAILURE(kelm::shell::testing::MakeLibraryBookOf(book, {{"s1.wav"}}));
    ASSERT_NO_FATAL_FAILURE(MakeEnglishPcm22Mono(book));
    ASSERT_EQ(RunCommand("sox -n -r 22050 -c 1 -b 16 " + ShellQuote(book + "/s1.wav") + " synth 1 sine 440 vol 0.3")
                  .exitCode,
              0);
    const std::string tones = m_dir.File("tones.wav");
    std::string command = "sox -n -r 22050 -c 1 -b 16 " + ShellQuote(tones) + " synth 0.5 sine 440 vol 0.5 pad 0 1.2";
    for (int i = 1; i < 3; ++i) command += " : synth 0.5 sine 440 vol 0.5 pad 0 1.2";
    ASSERT_EQ(RunCommand(command).exitCode, 0);

    const std::string project = kelm::book::testing::NccPath(book);
    auto pane = Start({project});
    SpeechTranscript speech(m_dir.File("speech.log"));
    ASSERT_TRUE(pane->Shows({"KELMREC - " + project, "Section 1     / 1"}));
    ASSERT_TRUE(pane->Keys("M-t"));
    ASSERT_TRUE(pane->Keys("a"));
    ASSERT_TRUE(pane->Shows({"Phrase pause time"}));
    ASSERT_TRUE(pane->Keys("Enter"));
    ASSERT_TRUE(pane->Shows({"Select the audio file to import."}));
    ASSERT_TRUE(pane->Keys("-l " + ShellQuote(tones)));
    ASSERT_TRUE(pane->Keys("Enter"));
    ASSERT_TRUE(pane->Shows({"Audio import", "[<Start>]"}));
    ASSERT_TRUE(pane->Keys("Enter"));
    ASSERT_TRUE(pane->Shows({"Finished audio import."}));
    EXPECT_TRUE(speech.WaitFor("Finished audio import.")) << ::testing::PrintToString(speech.All());
    ASSERT_TRUE(pane->Keys("Enter"));
    ASSERT_TRUE(pane->Shows({"Section 1     / 1"}, {"Finished audio import."}));
    ASSERT_TRUE(pane->Keys("M-F4"));
    ASSERT_TRUE(pane->Shows(kExitQuestion));
    ASSERT_TRUE(pane->Keys("Enter"));
    EXPECT_EQ(pane->ExitStatus(), "0") << pane->Errors();

    const auto walk = kelm::book::testing::WalkRawProject(book);
    EXPECT_EQ(walk.Faults(), "");
    ASSERT_EQ(walk.sectionOrder.size(), 1u);
    EXPECT_EQ(walk.phrases.at(walk.sectionOrder[0]).size(), 4u) << walk.Order();
}

// CD write through the program: KELM_DRIVES names drive E an emulated CD-R drive over a
// private image folder and "CdDriveLetter" holds E. The book is built by Ctrl+B, then Ctrl+W
// takes the CD writing settings by Enter and the writing dialog by Enter to "Finished CD
// writing.". The disc image is then judged: isoinfo reads its Joliet volume, xorriso lists
// the book and finds no bad block, and every file 7z takes out equals the book folder's own
// (cmp). With the setting removed, a second start finds drive E by itself.
TEST_F(KelmRecInTmux, CtrlWWritesTheBuiltBookOntoTheEmulatedDiscAndTheNextStartFindsDriveE)
{
    for (const char* tool : {"sox", "isoinfo", "xorriso", "7z", "cmp"}) {
        if (!kelm::testing::HaveProgram(tool)) GTEST_SKIP() << tool << " is missing";
    }
    const std::string book = m_dir.File("DiscBook");
    ASSERT_EQ(mkdir(book.c_str(), 0700), 0);
    ASSERT_NO_FATAL_FAILURE(kelm::shell::testing::MakeLibraryBookOf(book, {{"s1.wav"}, {"s2.wav"}}));
    ASSERT_NO_FATAL_FAILURE(MakeEnglishPcm22Mono(book));
    for (const char* name : {"s1.wav", "s2.wav"})
        ASSERT_EQ(RunCommand("sox -n -r 22050 -c 1 -b 16 " + ShellQuote(book + "/" + name) + " synth 1 sine 440 vol 0.3")
                      .exitCode,
                  0);
    const std::string disc = m_dir.File("disc");
    const std::string temp = m_dir.File("tmp");
    for (const std::string& folder : {disc, temp, m_dir.File("config/kelmrec")})
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string drives = m_dir.File("drives.ini");
    kelm::testing::WriteFileBytes(drives, "[Drives]\nE=emulator\n\n[E]\nImage=" + disc + "\n");
    m_extraEnvironment = {"KELM_DRIVES=" + drives, "TMPDIR=" + temp};
    const std::string settingsFolder = m_dir.File("config/kelmrec/");
    {
        const kelm::platform::ScopedRegistryRoot settings(settingsFolder);
        ASSERT_EQ(WriteUserRegValue(kelm::shell::reg::kCdDriveLetter, "E", 1, REG_SZ), 0);
    }

    const std::string project = kelm::book::testing::NccPath(book);
    {
        auto pane = Start({project});
        SpeechTranscript speech(m_dir.File("speech.log"));
        ASSERT_TRUE(pane->Shows({"KELMREC - " + project, "Section 1     / 2"}));
        ASSERT_TRUE(pane->Keys("C-b"));
        ASSERT_TRUE(pane->Shows({"Build book", "Run build book, are you sure?", "[<Start>]"}));
        ASSERT_TRUE(pane->Keys("Enter"));
        ASSERT_TRUE(pane->Shows({"Finished build book process."}));
        ASSERT_TRUE(pane->Keys("Enter"));
        ASSERT_TRUE(pane->Shows({"Section 1     / 2"}, {"Finished build book process."}));
        ASSERT_NO_FATAL_FAILURE(WriteTheBookByKeys(*pane, speech, {"Section 1     / 2"}));
        ASSERT_TRUE(pane->Keys("M-F4"));
        ASSERT_TRUE(pane->Shows(kExitQuestion));
        ASSERT_TRUE(pane->Keys("Enter"));
        EXPECT_EQ(pane->ExitStatus(), "0") << pane->Errors();
    }

    ExpectDiscHoldsTheBook(disc, book, {"/discinfo.html", "/DiscBook/ncc.html"}, m_dir.File("out"));

    // The start-up search: the drive setting gone, the next start stores E (one byte) again.
    {
        const kelm::platform::ScopedRegistryRoot settings(settingsFolder);
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, KELMREC_SETTINGS_KEY, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
        EXPECT_EQ(RegDeleteValueA(key, kelm::shell::reg::kCdDriveLetter), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    {
        auto pane = Start({project});
        ASSERT_TRUE(pane->Shows({"KELMREC - " + project, "Section 1     / 2"}));
        ASSERT_TRUE(pane->Keys("M-F4"));
        ASSERT_TRUE(pane->Shows(kExitQuestion));
        ASSERT_TRUE(pane->Keys("Enter"));
        EXPECT_EQ(pane->ExitStatus(), "0") << pane->Errors();
    }
    const kelm::platform::ScopedRegistryRoot settings(settingsFolder);
    BYTE stored[8] = {};
    EXPECT_EQ(ReadUserRegValue(kelm::shell::reg::kCdDriveLetter, stored, sizeof stored), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stored)), "E");
}

namespace {

/// A tone of the test device's output: its length and its pitch (from its zero crossings).
struct HeardTone {
    double seconds = 0;
    double hz = 0;
};

/// The tones (a peak above a tenth of full scale, apart by more than 0.3 s of quiet) of the
/// 16-bit mono PCM data of a WAV file.
std::vector<HeardTone> HeardTones(const std::string& wav)
{
    std::vector<HeardTone> tones;
    const std::string bytes = kelm::testing::ReadFileBytes(wav);
    const uint32_t rate = Rate(wav);
    if (bytes.size() < 44 || rate == 0) return tones;
    size_t first = 0, last = 0, crossings = 0, quiet = SIZE_MAX;
    int16_t previous = 0;
    const auto close = [&] {
        if (quiet == SIZE_MAX || last <= first) return;
        const double seconds = static_cast<double>(last - first) / rate;
        tones.push_back({seconds, crossings / 2.0 / seconds});
    };
    for (size_t at = 44, n = 0; at + 1 < bytes.size(); at += 2, ++n) {
        const auto sample =
            static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
        if (std::abs(static_cast<int>(sample)) > 3277) {
            if (quiet > rate * 3 / 10) {
                close();
                first = n;
                crossings = 0;
            }
            quiet = 0;
            last = n;
        } else if (quiet != SIZE_MAX) {
            ++quiet;
        }
        // Inside a tone: its quiet instants around each crossing included.
        if (quiet < rate / 50 && n > first && (previous < 0) != (sample < 0)) ++crossings;
        previous = sample;
    }
    close();
    return tones;
}

}  // namespace

// The promise of the program, by keys alone and hearing every step: a new book, recorded
// phrase by phrase with the pauses cut live and stopped by the silence after the reading,
// corrected, played at twice the speed, built, exported into a second project in MP3 and
// written onto a blank CD-R, then the program ends. Each step waits on what is shown and
// spoken; the judges read the files after the program has ended.
TEST_F(KelmRecInTmux, ABookMadeEndToEndByKeys)
{
    namespace raw = kelm::book::testing;
    for (const char* tool : {"sox", "soxi", "xmllint", "ffprobe", "isoinfo", "xorriso", "7z", "cmp"}) {
        if (!kelm::testing::HaveProgram(tool)) GTEST_SKIP() << tool << " is missing";
    }
    // Six 1 s tones of their own pitch, 1.2 s apart, then silence (the test input's format).
    const std::vector<int> pitches{440, 550, 660, 770, 880, 990};
    std::string tones = "sox -n -r 44100 -c 1 -b 16 " + ShellQuote(m_dir.File("reading.wav"));
    for (size_t i = 0; i < pitches.size(); ++i)
        tones += std::string(i ? " :" : "") + " synth 1 sine " + std::to_string(pitches[i]) + " vol 0.5 pad 0 1.2";
    ASSERT_EQ(RunCommand(tones).exitCode, 0);
    const std::string outputs = m_dir.File("out");
    const std::string disc = m_dir.File("disc");
    for (const std::string& folder : {outputs, disc, m_dir.File("tmp")}) ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string drives = m_dir.File("drives.ini");
    kelm::testing::WriteFileBytes(drives, "[Drives]\nE=emulator\n\n[E]\nImage=" + disc + "\n");
    m_extraEnvironment = {"KELM_TEST_AUDIO_IN=" + m_dir.File("reading.wav"),
                          "KELM_TEST_AUDIO_OUT=" + outputs + "/out%d.wav", "KELM_DRIVES=" + drives,
                          "TMPDIR=" + m_dir.File("tmp")};
    const auto outputCount = [&] {
        int count = 0;
        while (std::ifstream(outputs + "/out" + std::to_string(count) + ".wav").good()) ++count;
        return count;
    };
    const std::string book = m_dir.File("Book_1");
    const std::string exported = m_dir.File("Book_2");

    SpeechTranscript speech(m_dir.File("speech.log"));
    auto pane = Start({});
    {
        SCOPED_TRACE("step 1: New, its format and folder");
        ASSERT_TRUE(pane->Shows({"Selection of the operation", "[Open"}));
        ASSERT_TRUE(speech.WaitFor("Welcome to Kelm voce Recording Software!"));
        ASSERT_TRUE(speech.WaitFor("Select the operation."));
        ASSERT_TRUE(speech.WaitFor("Open"));
        ASSERT_TRUE(pane->Keys("Down"));
        ASSERT_TRUE(speech.WaitFor("New"));
        ASSERT_TRUE(pane->Keys("Enter"));
        ASSERT_TRUE(pane->Shows({"Setting of the recording format", "[MP3 32kbps Mono"}));
        for (int up = 0; up < 5; ++up) ASSERT_TRUE(pane->Keys("Up"));
        ASSERT_TRUE(pane->Shows({"[PCM 22.05kHz Mono"}));
        ASSERT_TRUE(pane->Keys("Enter"));
        ASSERT_TRUE(pane->Shows({"Input the project folder name."}));
        ASSERT_TRUE(pane->Keys("-l Book_1"));
        ASSERT_TRUE(pane->Keys("Enter"));
        ASSERT_TRUE(pane->Shows({"Create the folder Book_1,"}));
        ASSERT_TRUE(speech.WaitFor("Create the folder Book_1, then make new book?"));
        ASSERT_TRUE(pane->Keys("Enter"));
        ASSERT_TRUE(pane->Shows({"Setting of the book information"}));
        ASSERT_TRUE(speech.WaitFor("Set the book information."));
        ASSERT_TRUE(pane->Keys("Enter"));
        ASSERT_TRUE(pane->Shows({"KELMREC - " + raw::NccPath(book), "Section 1     / 1", "Phrase  0     / 0"},
                                {"Setting of the book information"}));
    }
    {
        SCOPED_TRACE("step 2: the automatic stop by Ctrl+R, then Shift+F8");
        ASSERT_TRUE(pane->Keys("C-r"));
        ASSERT_TRUE(pane->Shows({"Setting of the recording function", "Time to stop recording:"}));
        ASSERT_TRUE(speech.WaitFor("Set the recording function."));
        ASSERT_TRUE(speech.WaitFor("Phrase pause time"));
        for (const char* name : {"Noise level", "Section pause time.", "Create a new audio file.",
                                 "Time to stop recording."}) {
            ASSERT_TRUE(pane->Keys("Tab"));
            ASSERT_TRUE(speech.WaitFor(name)) << ::testing::PrintToString(speech.All());
        }
        // The shortest time the list offers.
        ASSERT_TRUE(pane->Keys("Down"));
        ASSERT_TRUE(pane->Shows({"[10seconds"}));
        ASSERT_TRUE(pane->Keys("Enter"));
        ASSERT_TRUE(pane->Shows({"Section 1     / 1"}, {"Setting of the recording function"}));
        ASSERT_TRUE(pane->Keys("S-F8"));
        ASSERT_TRUE(speech.WaitFor("Recording.")) << ::testing::PrintToString(speech.All());
        ASSERT_TRUE(pane->Shows({" REC", "│  5 "}));
        ASSERT_TRUE(pane->Shows({" STOP", "Phrase  6     / 6"}));
    }
    {
        SCOPED_TRACE("step 3: split, join, page, level, delete and undo, the title");
        // The lists stand on the last phrase: phrase 4 starts the second section.
        ASSERT_TRUE(pane->Keys("Up"));
        ASSERT_TRUE(pane->Keys("Up"));
        ASSERT_TRUE(pane->Shows({"Phrase  4     / 6"}));
        ASSERT_TRUE(pane->Keys("C-q"));
        ASSERT_TRUE(pane->Shows({"Split the section,"}));
        ASSERT_TRUE(speech.WaitFor("Split the section, are you sure?"));
        ASSERT_TRUE(pane->Keys("Enter"));
        ASSERT_TRUE(speech.WaitFor("Finished.")) << ::testing::PrintToString(speech.All());
        ASSERT_TRUE(pane->Shows({"Section 2     / 2", "Phrase  1     / 3"}));
        // Phrases 5 and 6; tmux delivers Ctrl+M as Enter, so through the menu.
        ASSERT_TRUE(pane->Keys("Down"));
        ASSERT_TRUE(pane->Keys("S-Down"));
        ASSERT_TRUE(pane->Keys("M-e"));
        ASSERT_TRUE(pane->Keys("j"));
        ASSERT_TRUE(pane->Shows({"Join the phrase,"}));
        ASSERT_TRUE(pane->Keys("Enter"));
        ASSERT_TRUE(speech.WaitFor("Finished."));
        ASSERT_TRUE(pane->Shows({"Section 2     / 2", "Phrase  2     / 2"}));
        // A page on the first phrase of the book.
        ASSERT_TRUE(pane->Keys("T"));
        ASSERT_TRUE(pane->Shows({"Section 1     / 2", "Phrase  1     / 3"}));
        ASSERT_TRUE(pane->Keys("p"));
        ASSERT_TRUE(speech.WaitFor("Page."));
        ASSERT_TRUE(speech.WaitFor("Checked."));
        // The second section a level down.
        ASSERT_TRUE(pane->Keys("Y"));
        ASSERT_TRUE(pane->Shows({"Section 2     / 2", "Phrase  1     / 2"}));
        ASSERT_TRUE(pane->Keys("S-F11"));
        ASSERT_TRUE(speech.WaitFor("Level 2."));
        // The second phrase deleted, and back by Ctrl+Z.
        ASSERT_TRUE(pane->Keys("T"));
        ASSERT_TRUE(pane->Shows({"Section 1     / 2", "Phrase  1     / 3"}));
        ASSERT_TRUE(pane->Keys("Down"));
        ASSERT_TRUE(pane->Shows({"Phrase  2     / 3"}));
        ASSERT_TRUE(pane->Keys("DC"));
        ASSERT_TRUE(pane->Shows({"Delete the phrase,"}));
        ASSERT_TRUE(pane->Keys("Enter"));
        ASSERT_TRUE(speech.WaitFor("Finished."));
        ASSERT_TRUE(pane->Shows({"Phrase  2     / 2"}));
        ASSERT_TRUE(pane->Keys("C-z"));
        ASSERT_TRUE(speech.WaitFor("Undo"));
        ASSERT_TRUE(pane->Shows({"Phrase  2     / 3"}));
        // The book's title: the terminal gives Tab for Ctrl+I, so Option, Book information.
        ASSERT_TRUE(pane->Keys("M-o"));
        ASSERT_TRUE(pane->Keys("b"));
        ASSERT_TRUE(pane->Shows({"Setting of the book information"}));
        ASSERT_TRUE(speech.WaitFor("Title."));
        ASSERT_TRUE(pane->Keys("End BSpace BSpace BSpace BSpace BSpace"));
        ASSERT_TRUE(pane->Keys("-l 'A Book of Tones'"));
        ASSERT_TRUE(pane->Shows({"A Book of Tones"}));
        ASSERT_TRUE(pane->Keys("Enter"));
        ASSERT_TRUE(pane->Shows({"Section 1     / 2"}, {"Setting of the book information"}));
    }
    std::vector<std::string> played;
    {
        SCOPED_TRACE("step 4: F6 twice, then F5 from the first phrase");
        ASSERT_TRUE(pane->Keys("F6"));
        ASSERT_TRUE(speech.WaitFor("1.5 times."));
        ASSERT_TRUE(pane->Keys("F6"));
        ASSERT_TRUE(speech.WaitFor("2 times."));
        ASSERT_TRUE(pane->Keys("T"));
        ASSERT_TRUE(pane->Shows({"Section 1     / 2", "Phrase  1     / 3"}));
        const int first = outputCount();
        ASSERT_TRUE(pane->Keys("F5"));
        ASSERT_TRUE(pane->Shows({"PLAY"}));
        // The lists follow to the last phrase; the play ends with the book.
        ASSERT_TRUE(pane->Shows({"Section 2     / 2", "Phrase  2     / 2", " STOP"}));
        ASSERT_TRUE(pane->Becomes([&](const std::string&) {
            for (int i = first; i < outputCount(); ++i)
                if (ClosedSeconds(outputs + "/out" + std::to_string(i) + ".wav") >= 5) return true;
            return false;
        }));
        for (int i = first; i < outputCount(); ++i) played.push_back(outputs + "/out" + std::to_string(i) + ".wav");
    }
    {
        SCOPED_TRACE("step 5: Ctrl+B");
        ASSERT_TRUE(pane->Keys("C-b"));
        ASSERT_TRUE(pane->Shows({"Build book", "Run build book, are you sure?", "[<Start>]"}));
        ASSERT_TRUE(speech.WaitFor("Run build book, are you sure?"));
        ASSERT_TRUE(pane->Keys("Enter"));
        ASSERT_TRUE(pane->Shows({"Finished build book process."}));
        ASSERT_TRUE(speech.WaitFor("Finished build book process.")) << ::testing::PrintToString(speech.All());
        ASSERT_TRUE(pane->Keys("Enter"));
        ASSERT_TRUE(pane->Shows({"KELMREC - " + raw::NccPath(book)}, {"Finished build book process."}));
        // The build closed and reopened the book: the view asks it again, and nothing from
        // before the build is left to undo.
        ASSERT_TRUE(pane->Keys("C-z"));
        ASSERT_TRUE(speech.WaitFor("Grayed Undo, Ctrl+Z, U.")) << ::testing::PrintToString(speech.All());
    }
    {
        SCOPED_TRACE("step 6: Tool, Audio export into a new MP3 project");
        ASSERT_TRUE(pane->Keys("M-t"));
        ASSERT_TRUE(pane->Keys("e"));
        ASSERT_TRUE(pane->Shows({"Setting of the recording format", "[MP3 32kbps Mono"}));
        ASSERT_TRUE(pane->Keys("Enter"));
        ASSERT_TRUE(pane->Shows({"Input the project folder name."}));
        ASSERT_TRUE(pane->Keys("-l Book_2"));
        ASSERT_TRUE(pane->Keys("Enter"));
        ASSERT_TRUE(pane->Shows({"Create the folder Book_2,"}));
        ASSERT_TRUE(pane->Keys("Enter"));
        ASSERT_TRUE(pane->Shows({"Audio export", "Run audio export, are you sure?", "[<Start>]"}));
        ASSERT_TRUE(speech.WaitFor("Run audio export, are you sure?"));
        ASSERT_TRUE(pane->Keys("Enter"));
        ASSERT_TRUE(pane->Shows({"Open exported project,"}));
        ASSERT_TRUE(speech.WaitFor("Open exported project, are you sure?"));
        // Cancel: the view stays on the book to write.
        ASSERT_TRUE(pane->Keys("Escape"));
        ASSERT_TRUE(pane->Shows({"KELMREC - " + raw::NccPath(book)}, {"Open exported project,"}));
    }
    {
        SCOPED_TRACE("step 7: Ctrl+W onto the blank CD-R of drive E");
        ASSERT_NO_FATAL_FAILURE(WriteTheBookByKeys(*pane, speech, {"KELMREC - " + raw::NccPath(book)}));
    }
    {
        SCOPED_TRACE("step 8: Alt+F4, Enter");
        ASSERT_TRUE(pane->Keys("M-F4"));
        ASSERT_TRUE(pane->Shows(kExitQuestion));
        ASSERT_TRUE(speech.WaitFor("Exit the program, are you sure?"));
        ASSERT_TRUE(pane->Keys("Enter"));
        ASSERT_EQ(pane->ExitStatus(), "0") << pane->Errors();
    }

    // The project: two sections, levels 1 and 2, five phrases, a page on the first, the title.
    {
        const raw::RawProject project = raw::ReadRawProject(book);
        const raw::WalkResult walk = raw::WalkRawProject(project);
        EXPECT_EQ(walk.Faults(), "");
        ASSERT_EQ(walk.sectionOrder.size(), 2u);
        EXPECT_EQ(project.sections.at(static_cast<size_t>(walk.sectionOrder[0] - 1)).level, 1);
        EXPECT_EQ(project.sections.at(static_cast<size_t>(walk.sectionOrder[1] - 1)).level, 2);
        EXPECT_EQ(walk.phrases.at(walk.sectionOrder[0]).size(), 3u);
        EXPECT_EQ(walk.phrases.at(walk.sectionOrder[1]).size(), 2u);
        EXPECT_EQ(walk.totals.phrases, 5u);
        EXPECT_EQ(walk.totals.normalPages, 1u);
        const int firstPhrase = walk.phrases.at(walk.sectionOrder[0]).front();
        EXPECT_NE(project.phraseRecords.at(static_cast<size_t>(firstPhrase - 1)).flags & raw::kFlagNormal, 0u);
        std::string title;
        ASSERT_GE(project.ncc.size(), raw::kHdrTitle + 4);
        ASSERT_TRUE(project.Text(raw::Le32(project.ncc, raw::kHdrTitle), &title));
        EXPECT_EQ(title, "A Book of Tones");
    }
    // The play at 2 times: half the recorded time, every tone at its own pitch.
    {
        double seconds = 0;
        std::vector<HeardTone> heard;
        for (const std::string& file : played) {
            if (Rate(file) != Rate(played.back())) continue;  // the voice's
            seconds += ClosedSeconds(file);
            for (const HeardTone& tone : HeardTones(file)) heard.push_back(tone);
        }
        const raw::WalkResult walk = raw::WalkRawProject(book);
        EXPECT_NEAR(seconds, walk.totals.duration / 1000.0 / 2, walk.totals.duration / 1000.0 / 2 * 0.1)
            << walk.totals.duration << " ms recorded";
        ASSERT_EQ(heard.size(), pitches.size()) << ::testing::PrintToString(played);
        for (size_t i = 0; i < pitches.size(); ++i) {
            EXPECT_NEAR(heard[i].hz, pitches[i], pitches[i] * 0.03) << i;
            EXPECT_NEAR(heard[i].seconds, 0.5, 0.1) << i;
        }
    }
    // The built book.
    {
        const auto lint = RunCommand("xmllint --noout " + ShellQuote(book + "/ncc.html") + " 2>&1");
        EXPECT_EQ(lint.exitCode, 0) << lint.output;
        const kelm::testing::DaisyCheckReport check = kelm::testing::RunDaisyCheck(book);
        if (check.available) ExpectOnlyTheProjectBesideTheBook(check);
    }
    // The exported project: MP3 32 kbit/s mono audio, the same five phrases.
    {
        const raw::WalkResult walk = raw::WalkRawProject(exported);
        EXPECT_EQ(walk.Faults(), "");
        EXPECT_EQ(walk.totals.phrases, 5u);
        size_t probed = 0;
        for (const auto& entry : std::filesystem::directory_iterator(exported)) {
            if (entry.path().extension() != ".mp3") continue;
            ++probed;
            std::string stream = RunCommand("ffprobe -v error -select_streams a:0 -show_entries "
                                            "stream=codec_name,sample_rate,channels,bit_rate -of csv=p=0 " +
                                            ShellQuote(entry.path().string()))
                                     .output;
            std::erase(stream, '\n');
            EXPECT_EQ(stream, "mp3,22050,1,32000") << entry.path();
        }
        EXPECT_GE(probed, 1u);
    }
    // The disc: its volume, its files, no bad block, and every file of the book on it.
    ExpectDiscHoldsTheBook(disc, book, {"/discinfo.html", "/Book_1/ncc.html"}, m_dir.File("extracted"));
}

// SIGTERM once the build has started: the program closes as if the build were cancelled,
// its workers waited for, and then ends without the exit question (nobody may be there to
// answer it) with status 0. The project is whole by the raw reader and no work file is left
// in the book's folder.
TEST_F(KelmRecInTmux, SigtermDuringTheBuildEndsTheProgramInOrderWithTheProjectWhole)
{
    if (!kelm::testing::HaveProgram("sox")) GTEST_SKIP() << "sox is missing";
    const std::string book = m_dir.File("Built");
    SpeechTranscript speech(m_dir.File("speech.log"));
    std::unique_ptr<TmuxPane> pane;
    ASSERT_NO_FATAL_FAILURE(StartBuildOf(book, speech, pane));
    // Start said: the workers run, or on so small a book the end's notice is already open.
    ASSERT_TRUE(speech.WaitFor("Start")) << ::testing::PrintToString(speech.All());

    const std::string pids =
        RunCommand("pgrep -f -x " + ShellQuote(std::string(KELMREC) + " " + kelm::book::testing::NccPath(book))).output;
    ASSERT_FALSE(pids.empty());
    for (const std::string& pid : kelm::uitesting::TextLines(pids)) ASSERT_EQ(kill(std::stoi(pid), SIGTERM), 0);
    EXPECT_EQ(pane->ExitStatus(), "0") << pane->Errors();
    for (const std::string& said : speech.All()) EXPECT_EQ(said.find("Exit the program"), std::string::npos) << said;

    EXPECT_EQ(kelm::book::testing::WalkRawProject(book).Faults(), "");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(book)) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.ends_with(".$$$") || name.ends_with(".tmp")) << name;
    }
}

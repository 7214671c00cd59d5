// The document made as the program makes it (application, single-document template, main
// frame, a fixture view that records the hints it gets) over the harness with the test voice
// and the English plug-in. The file dialogs and the message boxes are answered with keys;
// the recording format and the DAISY import stand in. Projects are made by the book model,
// old projects and DAISY books as their writers write them, audio by sox and lame; what
// reached the disk is judged by the raw project reader.
#include "app/shell/CMyDoc.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/BookDialogs.h"
#include "app/dialogs/ImportDialogs.h"
#include "app/dialogs/StandInDialog.h"
#include "app/dialogs/BookSoundInfo.h"
#include "app/shell/MainFrm.h"
#include "app/shell/testing/ShellTestApp.h"
#include "app/shell/tests/data/mainframe_ids.h"
#include "app/shellbase/RecFormat.h"
#include "app/shellbase/Settings.h"
#include "app/shellbase/testing/ShellAudioDouble.h"
#include "app/speakui/CResourcePlugin.h"
#include "app/speakui/CSpeakDialog.h"
#include "app/speakui/CSpeakFileDialog.h"
#include "lib/book/tests/OldProjectFiles.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "lib/daisy/tests/DaisyBookFixture.h"
#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/CWinApp.h"
#include "platform/ui/Input.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/testing/UiHarness.h"
#include "platform/ui/testing/voice/TestVoiceControl.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

using namespace kelm::book::testing;
using kelm::shell::testing::ShellTestApp;
using kelm::testing::HaveProgram;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;
using Lines = std::vector<std::string>;

// Templates of the English plug-in (its id header clashes with the framework's command
// names, so the ids are named here).
constexpr int kCheckTemplate = 108;
constexpr int kRecFormatTemplate = 111;
constexpr int kNoticeTemplate = 117;
constexpr int kImportTemplate = 122;
constexpr int kMessageLine1 = IDC_MESSAGE_LINE1;
constexpr char kSaveCaption[] = "Input the project folder name.";
constexpr char kOpenCaption[] = "Open file.";

std::string g_pluginPath;  // the English plug-in beside the program (CP932)
HMODULE g_voice = nullptr;  // the test voice

/// What the fixture view saw: every hint, and for each load the document's state.
struct ViewLog {
    std::vector<LPARAM> hints;
    struct Load {
        BOOL changed;
        std::string path;
    };
    std::vector<Load> loads;
};
ViewLog g_view;

/// Stands in for the main view: binds the plug-in as soon as the frame hands it the
/// speaker (a command-line open speaks before any first update), and records the hints.
class CDocTestView : public CFormView, public IMainView {
    DECLARE_DYNCREATE(CDocTestView)

public:
    CDocTestView() : CFormView(IDD_TEST_FORM) { g_pMainView = this; }
    ~CDocTestView() override
    {
        kelm::speakui::SetDialogSpeaker(nullptr);
        if (g_pMainView == this) g_pMainView = nullptr;
    }

    void SetGuidance(CVoiceGuidance* guidance) override
    {
        if (guidance && !g_pluginPath.empty()) {
            auto binding = std::make_unique<CResourcePlugin>();
            if (binding->Load(g_pluginPath.c_str())) guidance->SetResourcePlugin(std::move(binding));
        }
        kelm::speakui::SetDialogSpeaker(guidance);
    }
    kelm::shell::IShellPlayer* GetPlayer() override { return nullptr; }
    BOOL IsForcedClose() const override { return TRUE; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        // The view goes just before the frame closes the voice and waits for it: what is
        // being said has been heard by then (the harness's clock stands still meanwhile).
        if (message == WM_DESTROY && g_voice) {
            if (auto release = reinterpret_cast<PFN_TestVoiceRelease>(GetProcAddress(g_voice, "TestVoiceRelease")))
                release(0);
        }
        return CFormView::WindowProc(message, wParam, lParam);
    }
    void OnUpdate(CView*, LPARAM hint, CObject*) override
    {
        g_view.hints.push_back(hint);
        auto* document = dynamic_cast<CMyDoc*>(GetDocument());
        if (hint == CMyDoc::kHintLoadBook && document && document->IsBookLoaded()) {
            g_view.loads.push_back({document->IsBookChanged(), std::string(document->GetBookPath())});
            document->SetBookLoaded(FALSE);
        }
    }
};
IMPLEMENT_DYNCREATE(CDocTestView, CFormView)

kelm::uitesting::SessionOptions Options()
{
    kelm::uitesting::SessionOptions options;
    options.programFiles = {KELM_KVR_ENG};
    return options;
}

std::string WindowText(HWND window)
{
    char text[1024] = {};
    ::GetWindowTextA(window, text, sizeof text);
    return kelm::platform::Cp932ToUtf8(text);
}

/// A harness session with the program's document, frame and fixture view, and a script of
/// answers to the dialogs that come, in order. `events` lists what came: "open" and "save"
/// for the file dialogs, "notice <first line>", "confirm <first line>", "format", "import".
class DocSession {
public:
    DocSession() : session(Options())
    {
        g_view = ViewLog{};
        g_voice = session.Voice();
        g_pluginPath = kelm::platform::Utf8ToCp932(session.ProgramFolder() + "/" +
                                                   std::filesystem::path(KELM_KVR_ENG).filename().string());
        EXPECT_EQ(WriteUserRegDword(kelm::shell::reg::kVoiceGuidance, 0), 0);  // guidance on
    }
    ~DocSession()
    {
        kelm::dialogs::ClearAnswers();
        if (app && app->Frame() && ::IsWindow(app->Frame()->GetSafeHwnd())) app->Frame()->DestroyWindow();
        session.RunUntilIdle();
    }

    /// Makes application, document, frame and view; a path is given as the command line's.
    bool Start(const std::string& commandLinePath = {})
    {
        app = std::make_unique<ShellTestApp>(IDR_TEST_MAIN, RUNTIME_CLASS(CDocTestView),
                                             kelm::platform::Utf8ToCp932(commandLinePath));
        const bool made = app->InitInstance() != FALSE;
        session.RunUntilIdle();
        return made;
    }
    CMyDoc* Document() const { return app ? app->Document() : nullptr; }
    HWND Frame() const { return app && app->Frame() ? app->Frame()->GetSafeHwnd() : nullptr; }
    std::string BookPath() const { return kelm::platform::Cp932ToUtf8(std::string(Document()->GetBookPath())); }

    void FileOpen() { session.Command(ID_FILE_OPEN, Frame()); }
    void FileNew() { session.Command(ID_FILE_NEW, Frame()); }

    /// The next file dialog of `caption`: its name replaced by `typed` (UTF-8), then Enter.
    void Type(const char* caption, const std::string& typed)
    {
        session.WhenModal({caption, false, 0}, [this, caption, typed](HWND dialog) {
            events.push_back(caption == std::string(kSaveCaption) ? "save" : "open");
            ::SetDlgItemTextA(dialog, CSpeakFileDialog::kNameEditId, "");
            kelm::uitesting::InjectText(typed);
            kelm::ui::InjectKey(VK_RETURN, 0);
        });
    }
    /// The next file dialog of `caption` is cancelled.
    void Cancel(const char* caption)
    {
        session.WhenModal({caption, false, 0}, [this, caption](HWND) {
            events.push_back(std::string(caption == std::string(kSaveCaption) ? "save" : "open") + " cancelled");
            kelm::ui::InjectKey(VK_ESCAPE, 0);
        });
    }
    /// The next notice is read and acknowledged with Enter; `then` runs before the key.
    void Notice(std::function<void()> then = {})
    {
        session.WhenModal({"", false, kNoticeTemplate}, [this, then](HWND dialog) {
            events.push_back("notice " + WindowText(::GetDlgItem(dialog, kMessageLine1)));
            if (then) then();
            kelm::ui::InjectKey(VK_RETURN, 0);
        });
    }
    /// The next question: its first line and OK button read, then Enter (OK) or Escape.
    void Confirm(bool ok)
    {
        session.WhenModal({"", false, kCheckTemplate}, [this, ok](HWND dialog) {
            events.push_back("confirm " + WindowText(::GetDlgItem(dialog, kMessageLine1)) + " [" +
                             WindowText(::GetDlgItem(dialog, IDOK)) + "]");
            kelm::ui::InjectKey(ok ? VK_RETURN : VK_ESCAPE, 0);
        });
    }
    /// The next message box (the file dialog's overwrite question): `then` runs, then Yes.
    void MessageBoxYes(std::function<void()> then)
    {
        session.WhenModal({"", true, 0}, [this, then](HWND) {
            events.push_back("overwrite");
            then();
            kelm::ui::InjectKey(VK_RETURN, 0);
        });
    }
    /// The recording format dialog stands in: row `row` with OK, or Cancel for -1.
    void Format(int row)
    {
        kelm::dialogs::AnswerNextRun(kRecFormatTemplate, [this, row](CStandInDialog& dialog) -> INT_PTR {
            events.push_back("format");
            static_cast<CRecFormatDlg&>(dialog).m_nFormat = row;
            return row >= 0 ? IDOK : IDCANCEL;
        });
    }
    /// The DAISY import stands in: its book and source seen, then `result`.
    void Import(INT_PTR result)
    {
        kelm::dialogs::AnswerNextRun(kImportTemplate, [this, result](CStandInDialog& dialog) -> INT_PTR {
            auto& import = static_cast<CImportProgDaisy&>(dialog);
            events.push_back("import");
            importFlags = {import.m_bAudioConvert, import.m_bPageConvert, import.m_bAutoStart};
            importSources = import.GetSourceFiles().size();
            return result;
        });
    }

    /// The texts the voice was given since the last call (UTF-8); then all are ended.
    Lines Spoken()
    {
        session.RunUntilIdle();
        Lines spoken = session.Speech().TakeSpoken();
        session.ReleaseSpeech();
        session.Speech().Take();
        return spoken;
    }

    kelm::shell::testing::ScopedAudioDoubles doubles;
    kelm::uitesting::UiSession session;
    std::unique_ptr<ShellTestApp> app;
    Lines events;
    std::vector<BOOL> importFlags;
    size_t importSources = 0;
};

bool Contains(const Lines& lines, const std::string& text)
{
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

void WriteSetting(const char* name, const std::string& value)
{
    ASSERT_EQ(WriteUserRegValue(name, value.c_str(), static_cast<DWORD>(value.size() + 1), REG_SZ), 0);
}

std::string ReadSetting(const char* name)
{
    char value[MAX_PATH + 1] = {};
    return ReadUserRegValue(name, value, sizeof value, REG_SZ) == 0 ? std::string(value) : std::string("(absent)");
}

bool Make(const std::string& command)
{
    const auto result = RunCommand(command);
    EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.output;
    return result.exitCode == 0;
}

/// One second of a tone: MP3 32 kbit/s (lame) or 16-bit PCM (sox).
bool MakeAudio(const std::string& path, int rate, int channels, bool mp3)
{
    if (!mp3)
        return Make("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " +
                    ShellQuote(path) + " synth 1 sine 440");
    const std::string wav = path + ".wav";
    const bool made = Make("sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 " +
                           ShellQuote(wav) + " synth 1 sine 440") &&
                      Make("lame --silent -b 32 " + ShellQuote(wav) + " " + ShellQuote(path));
    std::filesystem::remove(wav);
    return made;
}

long Judge(const std::string& command)
{
    const auto result = RunCommand(command);
    return result.exitCode == 0 ? std::strtol(result.output.c_str(), nullptr, 10) : -1;
}

/// The sample rate or channels of a WAV file as soxi reads them ("-r", "-c").
long Soxi(const char* option, const std::string& path) { return Judge(std::string("soxi ") + option + " " + ShellQuote(path)); }

/// An entry of an MPEG audio file's first stream as ffprobe reads it ("sample_rate").
long Ffprobe(const char* entry, const std::string& path)
{
    return Judge(std::string("ffprobe -v error -select_streams a:0 -show_entries stream=") + entry +
                 " -of default=nw=1:nk=1 " + ShellQuote(path));
}

/// The phrase file's name as the header holds it.
std::string PhraseFileName(const RawProject& raw)
{
    const std::string field = raw.ncc.substr(kHdrPhraseName, 32);
    return field.substr(0, field.find('\0'));
}

/// A project made by the book model in `folder` (UTF-8, made here): sections of 3 and 2
/// phrases in "title.wav", a group on the second phrase and page 5 on the first, the
/// record's format PCM 44.1 kHz stereo (a row of the table). Closed.
void MakeProject(const std::string& folder)
{
    std::filesystem::create_directories(folder);
    CMyBook book;
    IMDBOOK_PRJ_INFO info;
    ASSERT_EQ(book.Open(kelm::platform::Utf8ToCp932(NccPath(folder)).c_str(), &info), 2);
    SetRecFormat(0, &info);
    info.strTitle = "Fixture";
    ASSERT_EQ(book.SetProjectInfo(&info), 0);
    std::vector<std::vector<int>> phrases;
    for (const int count : {3, 2}) {
        IMDBOOK_SEC_INFO section;
        section.iLevel = 1;
        section.strHeading = "Heading";
        ASSERT_GT(book.AppendSection(&section), 0);
        phrases.emplace_back();
        for (int p = 0; p < count; ++p) {
            IMDBOOK_PHR_INFO phrase;
            phrase.dwStart = static_cast<DWORD>(p) * 300;
            phrase.dwEnd = phrase.dwStart + 300;
            phrase.strAudioName = "title.wav";
            ASSERT_GT(book.InsertPhraseAfter(section.iSectionID, 0, &phrase), 0);
            phrases.back().push_back(phrase.iPhraseID);
        }
        if (phrases.size() == 1) {
            ASSERT_EQ(book.SetGroup(section.iSectionID, phrases[0][1]), 0);
            ASSERT_EQ(book.SetNormalPage(section.iSectionID, phrases[0][0], 0, 5), 0);
        }
    }
    ASSERT_EQ(book.CloseBook(), 0);
}

/// MakeProject with the title audio beside it.
void MakeProjectWithAudio(const std::string& folder)
{
    MakeProject(folder);
    ASSERT_TRUE(MakeAudio(folder + "/title.wav", 22050, 1, false));  // PCM 22.05 kHz mono: a row
}

/// Sets the group bit on the first phrase of the second section, counted in its section
/// as an older program would have counted it.
void PatchGroupOntoFirstPhrase(const std::string& folder)
{
    const RawProject raw = ReadRawProject(folder);
    const WalkResult walk = WalkRawProject(raw);
    ASSERT_EQ(walk.sectionOrder.size(), 2u);
    const int section = walk.sectionOrder[1];
    const int first = walk.phrases.at(section).front();
    const RawPhrase& phrase = raw.phraseRecords.at(static_cast<size_t>(first - 1));
    PatchLe32(ProjectFile(folder, PhraseFileName(raw)), PhraseOffset(first) + kPhrFlags, phrase.flags | kFlagGroup);
    const RawSection& record = raw.sections.at(static_cast<size_t>(section - 1));
    PatchLe32(NccPath(folder), SectionOffset(section) + kSecGroups, record.groups + 1);
}

bool SkipWithoutAudioTools()
{
    for (const char* tool : {"sox", "soxi", "lame", "ffprobe"})
        if (!HaveProgram(tool)) return true;
    return false;
}

// ---- File New ---------------------------------------------------------------------------

TEST(CMyDocTest, FolderNameRuleTakesLettersDigitsAndUnderscoresBelow64)
{
    DocSession s;
    ASSERT_TRUE(s.Start());
    struct Case {
        const char* label;
        std::string name;  // CP932
        bool allowed;
    };
    const Case cases[] = {
        {"63 letters, digits and underscores", std::string(30, 'a') + "_0123456789" + std::string(22, 'Z'), true},
        {"64 characters", std::string(64, 'b'), false},
        {"a blank", "My Book", false},
        {"a hyphen", "My-Book", false},
        {"half-width katakana", "\xB6\xC5_1", true},
        {"a dot", "book.old", false},
        {"nothing", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        s.events.clear();
        if (!c.allowed) s.Notice();
        EXPECT_EQ(s.Document()->ValidateBookFolderName(c.name.c_str()) != FALSE, c.allowed);
        s.session.RunUntilIdle();
        EXPECT_EQ(s.events, c.allowed ? Lines{} : Lines{"notice Use at most 63 letters, digits or under bars."});
    }
}

TEST(CMyDocTest, NewAsksUntilANameIsFreeAndConfirmedThenMakesTheProject)
{
    DocSession s;
    TempDir dir;
    ASSERT_TRUE(s.Start());
    WriteSetting(kelm::shell::reg::kCreationFolder, dir.Path());
    std::filesystem::create_directory(dir.File("Taken"));
    kelm::testing::WriteFileBytes(dir.File("Vanishing"), "a file");

    s.Format(3);                          // MP3 256 kbit/s stereo
    s.Type(kSaveCaption, "My-Book");      // refused by the rule
    s.Notice();
    s.Type(kSaveCaption, "Vanishing");    // a file: the overwrite question...
    s.MessageBoxYes([&] {                 // ...while someone makes a folder of that name
        std::filesystem::remove(dir.File("Vanishing"));
        std::filesystem::create_directory(dir.File("Vanishing"));
    });
    s.Notice();                           // the folder exists
    s.Type(kSaveCaption, "Book_1");
    s.Confirm(false);                     // Cancel asks again
    s.Type(kSaveCaption, "Book_1");
    s.Confirm(true);
    s.FileNew();

    EXPECT_EQ(s.events, (Lines{"format", "save", "notice Use at most 63 letters, digits or under bars.", "save",
                               "overwrite", "notice A folder of this name exists.", "save",
                               "confirm Create the folder Book_1, [Create]", "save",
                               "confirm Create the folder Book_1, [Create]"}));
    const std::string folder = dir.File("Book_1");
    ASSERT_EQ(s.BookPath(), folder + "/Ncc.imdn");
    EXPECT_FALSE(s.Document()->IsBookChanged());
    EXPECT_EQ(g_view.hints, (std::vector<LPARAM>{0, 4, 0}));  // the first update, then the new book
    ASSERT_EQ(g_view.loads.size(), 1u);
    EXPECT_EQ(ReadSetting(kelm::shell::reg::kDefaultFolder), folder + "/");
    EXPECT_FALSE(std::filesystem::exists(dir.File("My-Book")));

    // On disk: an empty project of the chosen format, normalised as a new book.
    const RawProject raw = ReadRawProject(folder);
    EXPECT_EQ(WalkRawProject(raw).Faults(), "");
    EXPECT_EQ(raw.sectionCount, 0u);
    IMDBOOK_PRJ_INFO info;
    ASSERT_EQ(s.Document()->GetBook()->GetProjectInfo(&info), 0);
    EXPECT_EQ(info.dwFormat, 4u);
    EXPECT_EQ(info.dwBitRate, 256000u);
    EXPECT_EQ(info.dwSampleRate, 44100u);
    EXPECT_EQ(info.dwChannels, 2u);
    EXPECT_EQ(std::string(info.strTitle), "Title");
    EXPECT_EQ(std::string(info.strCharset), "iso-8859-1");
}

TEST(CMyDocTest, NewCancelledWithoutABookSaysThereIsNone)
{
    struct Case {
        const char* label;
        std::function<void(DocSession&)> script;
        Lines events;
    };
    const Case cases[] = {
        {"format cancelled", [](DocSession& s) { s.Format(-1); }, {"format"}},
        {"save dialog cancelled", [](DocSession& s) {
             s.Format(7);
             s.Cancel(kSaveCaption);
         }, {"format", "save cancelled"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DocSession s;
        ASSERT_TRUE(s.Start());
        s.Spoken();
        c.script(s);
        s.FileNew();
        EXPECT_EQ(s.events, c.events);
        EXPECT_TRUE(Contains(s.Spoken(), "The book does not exist."));
        EXPECT_EQ(s.BookPath(), "");
        EXPECT_EQ(g_view.loads.size(), 0u);
    }
}

// ---- File Open --------------------------------------------------------------------------

TEST(CMyDocTest, OpenFromTheDialogAndTheCommandLineLoadsTheProjectCleaned)
{
    if (SkipWithoutAudioTools()) GTEST_SKIP() << "sox, soxi, lame or ffprobe is missing";
    for (const bool commandLine : {false, true}) {
        SCOPED_TRACE(commandLine ? "command line" : "dialog");
        TempDir dir;
        const std::string folder = dir.File("Book1");
        MakeProjectWithAudio(folder);
        PatchGroupOntoFirstPhrase(folder);
        ASSERT_NE(WalkRawProject(folder).Faults(), "");  // the walker sees the misplaced group

        DocSession s;
        if (commandLine) {
            ASSERT_TRUE(s.Start(NccPath(folder)));
        } else {
            ASSERT_TRUE(s.Start());
            s.Type(kOpenCaption, NccPath(folder));
            s.FileOpen();
            EXPECT_EQ(s.events, Lines{"open"});
        }
        ASSERT_EQ(s.BookPath(), NccPath(folder));
        EXPECT_EQ(kelm::platform::Cp932ToUtf8(static_cast<LPCSTR>(s.Document()->GetPathName())), NccPath(folder)) << "the title's path";
        // The lists are emptied, then the book loads (the command line's first update
        // follows its open).
        ASSERT_GE(g_view.hints.size(), 2u);
        const auto first = std::find(g_view.hints.begin(), g_view.hints.end(), CMyDoc::kHintEmptyLists);
        ASSERT_NE(first, g_view.hints.end());
        ASSERT_NE(first + 1, g_view.hints.end());
        EXPECT_EQ(*(first + 1), CMyDoc::kHintLoadBook);
        ASSERT_EQ(g_view.loads.size(), 1u);
        EXPECT_TRUE(g_view.loads[0].changed);
        EXPECT_EQ(kelm::platform::Cp932ToUtf8(g_view.loads[0].path), NccPath(folder));
        EXPECT_EQ(ReadSetting(kelm::shell::reg::kDefaultFolder), folder + "/");

        // The section start lost its group bit; the rest of the book is as it was.
        const WalkResult walk = WalkRawProject(folder);
        EXPECT_EQ(walk.Faults(), "");
        EXPECT_EQ(walk.totals.groups, 1u);
        EXPECT_EQ(walk.totals.normalPages, 1u);
        EXPECT_EQ(walk.Order(), "S1[2,3,4] S2[5,6]");

        // The stored format is the title audio's, as soxi reads it.
        const std::string audio = folder + "/title.wav";
        IMDBOOK_PRJ_INFO info;
        ASSERT_EQ(s.Document()->GetBook()->GetProjectInfo(&info), 0);
        EXPECT_EQ(info.dwFormat, 1u);
        EXPECT_EQ(long(info.dwSampleRate), Soxi("-r", audio));
        EXPECT_EQ(long(info.dwChannels), Soxi("-c", audio));
        EXPECT_EQ(info.dwBitRate, 0u);
        EXPECT_TRUE(std::filesystem::exists(folder + "/BackUp/bp00_Ncc.imdn"));
    }
}

TEST(CMyDocTest, ADamagedProjectFailsEveryTimeAndLeavesTheBackupsAndThePreviousBook)
{
    TempDir dir;
    const std::string good = dir.File("Good");
    const std::string damaged = dir.File("Damaged");
    MakeProject(good);
    MakeProject(damaged);
    DocSession s;
    ASSERT_TRUE(s.Start(NccPath(damaged)));  // its backups: one generation
    ASSERT_EQ(s.BookPath(), NccPath(damaged));
    s.Type(kOpenCaption, NccPath(good));
    s.FileOpen();
    ASSERT_EQ(s.BookPath(), NccPath(good));

    PatchLe32(NccPath(damaged), kHdrSectionSize, 999);  // the backup's own checks pass it
    const auto backups = SnapshotDirectory(damaged + "/BackUp");
    const auto project = SnapshotDirectory(damaged);
    ASSERT_FALSE(backups.empty());
    s.events.clear();
    for (int attempt = 0; attempt < 5; ++attempt) {
        s.Type(kOpenCaption, NccPath(damaged));
        s.Notice();
    }
    s.Cancel(kOpenCaption);
    s.FileOpen();

    Lines expected;
    for (int attempt = 0; attempt < 5; ++attempt) {
        expected.push_back("open");
        expected.push_back("notice Incorrect project data.");
    }
    expected.push_back("open cancelled");
    EXPECT_EQ(s.events, expected);
    EXPECT_EQ(SnapshotDirectory(damaged + "/BackUp"), backups);
    EXPECT_EQ(SnapshotDirectory(damaged), project);
    EXPECT_EQ(s.BookPath(), NccPath(good));
    EXPECT_EQ(s.Document()->GetBook()->IsMidstParse(), 1);
}

TEST(CMyDocTest, BadChoicesGiveTheirNoticesAndAskAgain)
{
    TempDir dir;
    const std::string readOnly = dir.File("ReadOnly");
    MakeProject(readOnly);
    const std::string bad = dir.File("Bad-Name");
    MakeProject(bad);
    const std::string locked = dir.File("Locked");
    MakeProject(locked);
    const std::string missingSide = dir.File("MissingSide");
    MakeProject(missingSide);
    const RawProject raw = ReadRawProject(missingSide);
    std::filesystem::remove(ProjectFile(missingSide, PhraseFileName(raw)));
    const std::string lockedPhrases = ProjectFile(locked, PhraseFileName(ReadRawProject(locked)));
    ASSERT_TRUE(SetFileAttributesA(lockedPhrases.c_str(), FILE_ATTRIBUTE_READONLY));
    kelm::testing::WriteFileBytes(dir.File("notes.txt"), "text");
    // A project file of random bytes: one notice, the program's own, that it is damaged.
    const std::string random = dir.File("Random");
    MakeProject(random);
    std::string noise(4096, '\0');
    uint32_t seed = 11;
    for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
    kelm::testing::WriteFileBytes(NccPath(random), noise);

    struct Case {
        const char* label;
        std::string typed;
        const char* notice;  // first line
    };
    const Case cases[] = {
        {"a file that is not there", dir.File("Gone/Ncc.imdn"), "Selected file does not exist."},
        {"a file of another kind", dir.File("notes.txt"), "Selected file does not exist."},
        {"a folder name against the rule", NccPath(bad), "Use at most 63 letters, digits or under bars."},
        {"a phrase file without write bits", NccPath(locked), "Project of read only attribute."},
        {"a phrase file that is gone", NccPath(missingSide), "Access error."},
        {"a project file of random bytes", NccPath(random), "Incorrect project data."},
    };
    kelm::platform::TraceCapture boxes;
    DocSession s;
    ASSERT_TRUE(s.Start());
    for (const Case& c : cases) {
        s.Type(kOpenCaption, c.typed);
        s.Notice();
    }
    s.Cancel(kOpenCaption);
    s.FileOpen();
    Lines expected;
    for (const Case& c : cases) {
        expected.push_back("open");
        expected.push_back(std::string("notice ") + c.notice);
    }
    expected.push_back("open cancelled");
    EXPECT_EQ(s.events, expected);
    EXPECT_TRUE(boxes.MessageBoxes().empty()) << "no message box of the book model beside the notices";
    EXPECT_TRUE(Contains(s.Spoken(), "The book does not exist."));
    EXPECT_EQ(s.BookPath(), "");
    EXPECT_FALSE(std::filesystem::exists(locked + "/BackUp/bp00_Ncc.imdn"));

    // A project whose own file has no write bits opens read-only: nothing is written.
    ASSERT_TRUE(SetFileAttributesA(NccPath(readOnly).c_str(), FILE_ATTRIBUTE_READONLY));
    const auto before = SnapshotDirectory(readOnly);
    s.events.clear();
    s.Type(kOpenCaption, NccPath(readOnly));
    s.FileOpen();
    EXPECT_EQ(s.events, Lines{"open"});
    ASSERT_EQ(s.BookPath(), NccPath(readOnly));
    EXPECT_TRUE(s.Document()->GetBook()->IsReadOnly());
    EXPECT_EQ(SnapshotDirectory(readOnly), before);
    EXPECT_FALSE(std::filesystem::exists(readOnly + "/BackUp"));
}

TEST(CMyDocTest, AFolderThatCannotBeReadStartsTheDialogAtHome)
{
    TempDir home;
    kelm::testing::ScopedEnvironment homeVariable("HOME", home.Path().c_str());
    struct Case {
        const char* label;
        std::string stored;    // "" : none stored
        bool damagedSettings;  // the settings file is spoiled after the value was stored
        std::string folder;    // where the dialog starts
    };
    TempDir dir;
    const Case cases[] = {
        {"none stored", "", false, home.Path()},
        {"a folder that is gone", dir.File("gone") + "/", false, home.Path()},
        {"a settings file that cannot be read", dir.Path() + "/", true, home.Path()},
        {"a folder that is there", dir.Path() + "/", false, dir.Path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DocSession s;
        ASSERT_TRUE(s.Start());
        if (!c.stored.empty()) WriteSetting(kelm::shell::reg::kDefaultFolder, c.stored);
        if (c.damagedSettings) {
            const std::string file = s.session.RegistryFolder() + "/user.reg";
            ASSERT_TRUE(std::filesystem::exists(file));
            kelm::testing::WriteFileBytes(file, "not a registry file\n");
        }
        std::string started;
        s.session.WhenModal({kOpenCaption, false, 0}, [&](HWND dialog) {
            const HWND combo = ::GetDlgItem(dialog, CSpeakFileDialog::kFolderComboId);
            started = WindowText(combo);
            kelm::ui::InjectKey(VK_ESCAPE, 0);
        });
        s.FileOpen();
        EXPECT_EQ(started, std::filesystem::path(c.folder).filename().string());
    }
}

TEST(CMyDocTest, TheNccOnlyOpenOffersDaisyBooksOnceThenProjectsAgain)
{
    DocSession s;
    ASSERT_TRUE(s.Start());
    struct Seen {
        std::string name;
        int types = 0;
    };
    std::vector<Seen> seen;
    auto look = [&](HWND dialog) {
        seen.push_back({WindowText(::GetDlgItem(dialog, CSpeakFileDialog::kNameEditId)),
                        static_cast<int>(::SendMessageA(::GetDlgItem(dialog, CSpeakFileDialog::kTypesComboId),
                                                        CB_GETCOUNT, 0, 0))});
        kelm::ui::InjectKey(VK_ESCAPE, 0);
    };
    s.Document()->SetNccOnly(TRUE);
    s.session.WhenModal({kOpenCaption, false, 0}, look);
    s.FileOpen();
    EXPECT_FALSE(s.Document()->IsNccOnly());
    s.session.WhenModal({kOpenCaption, false, 0}, look);
    s.FileOpen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name, "ncc.html");
    EXPECT_EQ(seen[0].types, 1);
    EXPECT_EQ(seen[1].name, "Ncc.imdn");
    EXPECT_EQ(seen[1].types, 2);
}

// ---- DAISY books --------------------------------------------------------------------------

/// A DAISY book written by the export's holders into `folder` with its clip's audio made
/// by sox (and lame), its navigation file renamed "ncc.htm".
void MakeDaisyBook(const std::string& folder, bool mp3, int rate)
{
    std::filesystem::create_directories(folder);
    kelm::testing::BookLayout layout;
    layout.title.strTitle = "Daisy";
    const std::string audio = mp3 ? "a.mp3" : "a.wav";
    layout.steps = {kelm::testing::Heading(1, "Title"), kelm::testing::Clip(audio, 0, 900)};
    kelm::testing::FillTitleNumbers(layout);
    TempDir work;
    const kelm::testing::WrittenBook written = kelm::testing::WriteBook(layout, folder, work.Path());
    ASSERT_EQ(written.result, 0);
    std::filesystem::rename(folder + "/ncc.html", folder + "/ncc.htm");
    ASSERT_TRUE(MakeAudio(folder + "/" + audio, rate, 1, mp3));
}

TEST(CMyDocTest, ADaisyBookIsImportedIntoANewProjectOfItsFormat)
{
    if (SkipWithoutAudioTools()) GTEST_SKIP() << "sox, soxi, lame or ffprobe is missing";
    struct Case {
        const char* label;
        bool mp3;
        int rate;
        Lines events;
        DWORD format, bitRate, sampleRate;
    };
    const Case cases[] = {
        {"MP3 32 kbit/s mono: a row of the table", true, 22050,
         {"open", "save", "confirm Create the folder Imported, [Create]", "import"}, 4, 32000, 22050},
        {"PCM 48 kHz: the format is asked first", false, 48000,
         {"open", "format", "save", "confirm Create the folder Imported, [Create]", "import"}, 1, 0, 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string daisy = dir.File("daisy");
        MakeDaisyBook(daisy, c.mp3, c.rate);
        KELMSOUNDINFO sound{};
        ASSERT_EQ(GetBookSoundInfo(kelm::platform::Utf8ToCp932(daisy + "/ncc.htm").c_str(), &sound), 1);
        EXPECT_EQ(long(sound.dwSamplesPerSec), c.mp3 ? Ffprobe("sample_rate", daisy + "/a.mp3") : Soxi("-r", daisy + "/a.wav"));

        DocSession s;
        ASSERT_TRUE(s.Start());
        WriteSetting(kelm::shell::reg::kCreationFolder, dir.Path());
        s.Type(kOpenCaption, daisy + "/ncc.htm");
        s.Format(1);  // PCM 44.1 kHz mono, when asked
        s.Type(kSaveCaption, "Imported");
        s.Confirm(true);
        s.Import(IDOK);
        s.FileOpen();
        if (c.mp3) kelm::dialogs::ClearAnswers();

        EXPECT_EQ(s.events, c.events);
        EXPECT_EQ(s.importFlags, (std::vector<BOOL>{TRUE, FALSE, FALSE}));
        EXPECT_EQ(s.importSources, 1u);
        const std::string project = dir.File("Imported");
        ASSERT_EQ(s.BookPath(), NccPath(project));
        EXPECT_TRUE(g_view.loads.size() == 1 && g_view.loads[0].changed);
        IMDBOOK_PRJ_INFO info;
        ASSERT_EQ(s.Document()->GetBook()->GetProjectInfo(&info), 0);
        EXPECT_EQ(info.dwFormat, c.format);
        EXPECT_EQ(info.dwBitRate, c.bitRate);
        EXPECT_EQ(info.dwSampleRate, c.sampleRate);
        EXPECT_EQ(info.dwChannels, 1u);
    }
}

TEST(CMyDocTest, ACancelledImportKeepsThePreviousBookAndRemovesTheNewFolder)
{
    if (SkipWithoutAudioTools()) GTEST_SKIP() << "sox, soxi, lame or ffprobe is missing";
    TempDir dir;
    const std::string daisy = dir.File("daisy");
    MakeDaisyBook(daisy, true, 22050);
    const std::string previous = dir.File("Previous");
    MakeProject(previous);

    for (const bool withBook : {true, false}) {
        SCOPED_TRACE(withBook ? "a book open" : "no book");
        DocSession s;
        ASSERT_TRUE(withBook ? s.Start(NccPath(previous)) : s.Start());
        WriteSetting(kelm::shell::reg::kCreationFolder, dir.Path());
        s.Spoken();
        s.Type(kOpenCaption, daisy + "/ncc.htm");
        s.Type(kSaveCaption, "Cancelled");
        s.Confirm(true);
        s.Import(IDCANCEL);
        s.FileOpen();
        EXPECT_EQ(s.events, (Lines{"open", "save", "confirm Create the folder Cancelled, [Create]", "import"}));
        EXPECT_FALSE(std::filesystem::exists(dir.File("Cancelled")));
        EXPECT_EQ(s.BookPath(), withBook ? NccPath(previous) : std::string());
        EXPECT_EQ(Contains(s.Spoken(), "The book does not exist."), !withBook);
    }
}

// ---- Old projects -----------------------------------------------------------------------

/// An old project of one section with two phrases in `folder` (made here).
OldProject MakeOldProject(const std::string& folder)
{
    std::filesystem::create_directories(folder);
    OldProject old;
    old.title = "Old book";
    old.sectionRecords = 1;
    OldSection section;
    section.slot = 1;
    section.phraseFile = "SEC1";
    section.heading = "Chapter";
    section.phrases = {{1, "A001", 0, 1500, 0, 0}, {2, "A001", 1500, 700, 0, 0}};
    old.sections = {section};
    WriteOldProject(folder, old);
    return old;
}

TEST(CMyDocTest, AnOldProjectIsConvertedAndOpened)
{
    TempDir dir;
    const std::string folder = dir.File("OldBook");
    const OldProject old = MakeOldProject(folder);
    DocSession s;
    ASSERT_TRUE(s.Start());
    s.Type(kOpenCaption, VrjPath(folder, old));
    s.FileOpen();
    EXPECT_EQ(s.events, Lines{"open"});
    ASSERT_EQ(s.BookPath(), NccPath(folder));
    const WalkResult walk = WalkRawProject(folder);
    EXPECT_EQ(walk.Faults(), "");
    EXPECT_EQ(walk.sectionOrder.size(), 1u);
    EXPECT_EQ(walk.totals.phrases, 2u);
}

TEST(CMyDocTest, AReadOnlyOrDamagedOldProjectGivesItsNoticeAndNoProject)
{
    struct Case {
        const char* label;
        std::function<void(const std::string& folder, const OldProject& old)> spoil;
        const char* notice;
    };
    const Case cases[] = {
        {"read-only", [](const std::string& folder, const OldProject& old) {
             ASSERT_TRUE(SetFileAttributesA(VrjPath(folder, old).c_str(), FILE_ATTRIBUTE_READONLY));
         }, "Project of read only attribute."},
        {"fewer sections than it counts", [](const std::string& folder, const OldProject& old) {
             PatchLe32(VrjPath(folder, old), 20, 2);
         }, "Project conversion error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string folder = dir.File("OldBook");
        const OldProject old = MakeOldProject(folder);
        c.spoil(folder, old);
        const auto before = SnapshotDirectory(folder);
        DocSession s;
        ASSERT_TRUE(s.Start());
        s.Type(kOpenCaption, VrjPath(folder, old));
        s.Notice();
        s.Cancel(kOpenCaption);
        s.FileOpen();
        EXPECT_EQ(s.events, (Lines{"open", std::string("notice ") + c.notice, "open cancelled"}));
        EXPECT_FALSE(std::filesystem::exists(NccPath(folder)));
        EXPECT_EQ(SnapshotDirectory(folder), before);
        EXPECT_EQ(s.BookPath(), "");
    }
}

}  // namespace

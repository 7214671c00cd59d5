// The view's tool commands over the harness on projects the book model makes: the checks
// before a build (empty sections asked about and removed under one undo point, heading
// levels, page numbers and a damaged chain) with their notices and the rows they select,
// what the build dialog is handed and what the view does afterwards, the storage
// information's texts, the TTS engine selection whose plug-in call fails, and the imports,
// exports and pause-time detection with their dialogs answered by keys.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/BookDialogs.h"
#include "app/dialogs/CBuildBookDlg.h"
#include "app/dialogs/CExportProgAudio.h"
#include "app/dialogs/StorageInfoDlg.h"
#include "app/shell/tests/EditFixture.h"
#include "app/shell/tests/ViewSession.h"
#include "app/speakui/CSpeakFileDialog.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/VoicePluginAbi.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/testing/voice/TestVoiceControl.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

namespace fs = std::filesystem;
using namespace kelm::shell::viewtesting;
using namespace kelm::shell::edittesting;
using kelm::book::testing::SnapshotDirectory;
using kelm::book::testing::WalkRawProject;

/// What the view handed the build dialog, or nothing when it never ran.
struct BuildHandover {
    bool ran = false;
    std::string path;
    int section = -1;
};

/// The next build dialog is not shown: it notes what it was given, reports `reportRow`
/// as its section (-1: leaves the view's) and ends with `result`.
void AnswerBuild(BuildHandover* handover, INT_PTR result = IDOK, int reportRow = -1)
{
    kelm::dialogs::AnswerNextRun(IDD_BUILD_BOOK, [=](CStandInDialog& dialog) {
        auto& build = dynamic_cast<CBuildBookDlg&>(dialog);
        handover->ran = true;
        handover->path = Utf8(build.GetProjectPath());
        handover->section = build.GetCurrentSection();
        if (reportRow >= 0) build.SetCurrentSection(reportRow);
        return result;
    });
}

/// The view on a book of level-1 sections of `counts` phrases of `ms` each, standing on
/// section `row`.
struct ToolBook {
    explicit ToolBook(const std::vector<int>& counts, int row = 0, DWORD ms = 1000)
    {
        MakeBookOfSections(folder, counts, ms);
        started = view.Start(NccPath(folder));
        if (started) SelectRow(view, view.View()->SectionList(), row);
    }
    /// A read-only file in the book's folder, which then cannot be written: the book may
    /// not be written. The test gives the owner's write permission back.
    void MakeReadOnly()
    {
        kelm::testing::WriteFileBytes(folder + "/a.wav", "RIFF");
        ASSERT_TRUE(SetFileAttributesA((folder + "/a.wav").c_str(), FILE_ATTRIBUTE_READONLY));
        fs::permissions(folder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
    /// On the book made read-only, `command` says "Project of read only attribute.", never
    /// opens the dialog of template `templateId` and leaves the folder as it was.
    void ExpectRefusedAsReadOnly(int templateId, const std::function<void()>& command)
    {
        ASSERT_NO_FATAL_FAILURE(MakeReadOnly());
        const auto before = SnapshotDirectory(folder);
        bool opened = false;
        view.session.WhenModal({"", false, templateId}, [&](HWND) {
            opened = true;
            kelm::ui::InjectKey(VK_ESCAPE);
        });
        std::vector<std::string> shown;
        AnswerNotices(view, &shown);
        command();
        view.session.RunUntilIdle();
        kelm::dialogs::ClearAnswers();
        EXPECT_EQ(shown, std::vector<std::string>{"Project of read only attribute."});
        EXPECT_FALSE(opened);
        EXPECT_TRUE(SnapshotDirectory(folder) == before) << "the project as it was";
        fs::permissions(folder, fs::perms::owner_write, fs::perm_options::add);
    }
    kelm::testing::TempDir dir;
    const std::string folder = dir.File("Book");
    ViewSession view;
    bool started = false;
};

std::vector<int> PhraseCounts(CMyBook& book)
{
    std::vector<int> counts;
    IMDBOOK_SEC_INFO section;
    book.OpenSection(0, nullptr);
    while (book.RequestNextSection(&section) == 0) counts.push_back(static_cast<int>(section.dwPhraseCount));
    return counts;
}

// Build on a book of no time says so and opens nothing, as on a book that may not be
// written; Cancel at the empty-section question
// keeps the book as it was and stands on the first empty section; OK removes the empty
// sections, three of them above the current one, which moves up by three rows, and the
// dialog gets the project and that row; afterwards undo and the clipboard are empty.
TEST(MyViewToolsTest, BuildChecksTheBookFirstAndHandsTheDialogThePathAndRow)
{
    {
        SCOPED_TRACE("no recorded contents");
        ToolBook book({0, 0});
        ASSERT_TRUE(book.started);
        CMyView& v = *book.view.View();
        BuildHandover handover;
        AnswerBuild(&handover);
        Lines shown;
        AnswerNotices(book.view, &shown);
        EXPECT_EQ(v.BuildBook(FALSE), 0);
        EXPECT_EQ(shown, Lines{"No recorded contents."});
        EXPECT_FALSE(handover.ran);
        kelm::dialogs::ClearAnswers();
    }
    {
        SCOPED_TRACE("a book that may not be written");
        ToolBook book({1, 0});
        ASSERT_TRUE(book.started);
        CMyView& v = *book.view.View();
        ASSERT_NO_FATAL_FAILURE(book.MakeReadOnly());
        const auto before = SnapshotDirectory(book.folder);
        BuildHandover handover;
        AnswerBuild(&handover);
        Lines shown;
        AnswerNotices(book.view, &shown);
        EXPECT_EQ(v.BuildBook(FALSE), 0);
        book.view.session.RunUntilIdle();
        EXPECT_EQ(shown, Lines{"Project of read only attribute."});
        EXPECT_FALSE(handover.ran);
        EXPECT_EQ(SnapshotDirectory(book.folder), before);
        fs::permissions(book.folder, fs::perms::owner_write, fs::perm_options::add);
        kelm::dialogs::ClearAnswers();
    }
    {
        SCOPED_TRACE("cancel at the empty-section question");
        ToolBook book({1, 0, 2, 0, 1}, 4);
        ASSERT_TRUE(book.started);
        CMyView& v = *book.view.View();
        const auto before = SnapshotDirectory(book.folder);
        BuildHandover handover;
        AnswerBuild(&handover);
        Lines asked;
        AnswerQuestions(book.view, IDCANCEL, &asked);
        EXPECT_EQ(v.BuildBook(FALSE), 0);
        book.view.session.RunUntilIdle();
        EXPECT_EQ(asked, Lines{"Empty section exists."});
        EXPECT_FALSE(handover.ran);
        EXPECT_EQ(SnapshotDirectory(book.folder), before);
        EXPECT_EQ(v.GetSectionRow(), 1);
        kelm::dialogs::ClearAnswers();
    }
    {
        SCOPED_TRACE("OK removes three empty sections above the current one");
        ToolBook book({1, 0, 0, 2, 0, 1}, 5);
        ASSERT_TRUE(book.started);
        CMyView& v = *book.view.View();
        AnswerQuestions(book.view, IDOK);
        BuildHandover handover;
        AnswerBuild(&handover, IDOK);
        EXPECT_EQ(v.BuildBook(FALSE), 1);
        book.view.session.RunUntilIdle();
        EXPECT_EQ(PhraseCounts(*v.GetBook()), (std::vector<int>{1, 2, 1}));
        ASSERT_TRUE(handover.ran);
        EXPECT_EQ(handover.path, NccPath(book.folder));
        EXPECT_EQ(handover.section, 2);
        EXPECT_EQ(v.GetSectionRow(), 2);
        EXPECT_EQ(v.GetBook()->GetCurUndoSize(), 0u);
        EXPECT_EQ(WalkRawProject(book.folder).Faults(), "");
    }
    {
        SCOPED_TRACE("the dialog's reported section is shown afterwards");
        ToolBook book({1, 1, 1}, 0);
        ASSERT_TRUE(book.started);
        CMyView& v = *book.view.View();
        SelectRow(book.view, v.PhraseList(), 0);
        v.OnEditCopy();
        ASSERT_NE(v.Clipboard().GetContentKind(), CClipboardList::kEmpty);
        BuildHandover handover;
        AnswerBuild(&handover, IDCANCEL, 2);
        EXPECT_EQ(v.BuildBook(FALSE), 0);
        book.view.session.RunUntilIdle();
        EXPECT_TRUE(handover.ran);
        EXPECT_EQ(v.GetSectionRow(), 2);
        EXPECT_EQ(v.Clipboard().GetContentKind(), CClipboardList::kEmpty);
    }
}

// The removal of the empty sections is one step of the book's history: one Undo brings them
// back, every byte of the project as it was.
TEST(MyViewToolsTest, OneUndoRestoresTheEmptySectionsTheCheckRemoved)
{
    ToolBook book({1, 0, 2, 0, 0, 1}, 5);
    ASSERT_TRUE(book.started);
    CMyView& v = *book.view.View();
    const BookBefore before(book.folder);
    AnswerQuestions(book.view, IDOK);
    EXPECT_EQ(v.CheckBeforeBuild(), 1);
    book.view.session.RunUntilIdle();
    EXPECT_EQ(PhraseCounts(*v.GetBook()), (std::vector<int>{1, 2, 1}));
    EXPECT_EQ(v.GetSectionRow(), 2);
    ExpectOneUndoRestores(book.view, v, book.folder, before);
    EXPECT_EQ(PhraseCounts(*v.GetBook()), (std::vector<int>{1, 0, 2, 0, 0, 1}));
}

// A heading level that jumps and a page out of order or past 999,999 are named with their
// numbers, the place selected; the book is not built.
TEST(MyViewToolsTest, LevelAndPageNoticesNameTheNumberAndSelectThePlace)
{
    struct Case {
        const char* name;
        std::function<void(CMyBook&)> damage;
        std::string spoken;  // the notice's spoken text
        int sectionRow, phraseRow;
        bool noticeAtLoad;  // the page check runs as the book loads too
    };
    const auto phraseOf = [](CMyBook& book, DWORD section, int index) {
        IMDBOOK_PHR_INFO phrase;
        book.OpenSection(book.GetSecIDFromSequence(section), nullptr);
        book.OpenPhrase(0, nullptr);
        for (int i = 0; i <= index; ++i) book.RequestNextPhrase(&phrase);
        return phrase.iPhraseID;
    };
    const auto page = [&](CMyBook& book, DWORD section, int index, DWORD number) {
        ASSERT_EQ(book.SetNormalPage(book.GetSecIDFromSequence(section), phraseOf(book, section, index), 0, number), 0)
            << book.GetImdLastError();
    };
    const Case cases[] = {
        {"a level jumps from 1 to 3",
         [](CMyBook& book) { ASSERT_EQ(book.SetLevelVal(book.GetSecIDFromSequence(3), 3), 0); },
         "Correct level setting of the section number 3.", 2, 0, false},
        {"a page below the one before it",
         [&](CMyBook& book) {
             page(book, 1, 0, 5);
             page(book, 2, 1, 3);
         },
         "Correct a page number over 6.", 1, 1, true},
        {"a page past 999,999",
         [&](CMyBook& book) { page(book, 3, 1, 1000000); }, "Exceeded 999,999 maximum pages.", 2, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelm::testing::TempDir dir;
        const std::string folder = dir.File("Book");
        MakeBookOfSections(folder, {2, 2, 2}, 1000);
        {
            CMyBook book;
            ASSERT_EQ(book.Open(NccPath(folder).c_str(), nullptr), 1);
            ASSERT_NO_FATAL_FAILURE(c.damage(book));
            ASSERT_EQ(book.CloseBook(), 0);
        }
        ViewSession view;
        Lines atLoad;
        if (c.noticeAtLoad) AnswerNotices(view, &atLoad);
        ASSERT_TRUE(view.Start(NccPath(folder)));
        EXPECT_EQ(atLoad.size(), c.noticeAtLoad ? 1u : 0u);
        CMyView& v = *view.View();
        SelectRow(view, v.SectionList(), 0);
        Said(view);
        BuildHandover handover;
        AnswerBuild(&handover);
        Lines shown;
        AnswerNotices(view, &shown);
        EXPECT_EQ(v.BuildBook(FALSE), 0);
        const std::vector<std::string> said = Said(view);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_TRUE(SaidContains(said, c.spoken)) << ::testing::PrintToString(said);
        EXPECT_FALSE(handover.ran);
        EXPECT_EQ(v.GetSectionRow(), c.sectionRow);
        EXPECT_EQ(v.GetPhraseRow(), c.phraseRow);
    }
}

// A page walk that meets a chain damaged while the book is open fails with "Unknown error."
// and builds nothing.
TEST(MyViewToolsTest, APageCheckOverADamagedChainSaysUnknownError)
{
    namespace raw = kelm::book::testing;
    kelm::testing::TempDir dir;
    const std::string folder = dir.File("Book");
    ViewSession view;
    ASSERT_TRUE(StartOnRawBook(view, folder, {3, 2}));
    CMyView& v = *view.View();
    // S1[2,3,4] S2[5,6]: phrase 4 leads back to 2.
    raw::PatchLe32(raw::ProjectFile(folder, "ImdPhrInfo.imph"), raw::PhraseOffset(4) + raw::kPhrNext, 2);
    Lines shown;
    AnswerNotices(view, &shown);
    EXPECT_EQ(v.CheckPageNumbers(), 0);
    view.session.RunUntilIdle();
    EXPECT_EQ(shown, Lines{"Unknown error."});
}

// Refresh says so at once and lays the tape sides out again (the book's last phrase ends
// the last side); Book information stores what the dialog gives back on OK, nothing on
// Cancel.
TEST(MyViewToolsTest, RefreshLaysTheSidesOutAndBookInformationStoresItsAnswer)
{
    ToolBook book({2, 1});
    ASSERT_TRUE(book.started);
    CMyView& v = *book.view.View();
    CMyBook& model = *v.GetBook();
    const int last = model.GetSecIDFromSequence(2);
    IMDBOOK_PHR_INFO phrase;
    ASSERT_EQ(model.OpenSection(last, nullptr), 0);
    ASSERT_EQ(model.OpenPhrase(-1, &phrase), 0);
    ASSERT_EQ(model.SetPhraseMark(phrase.iPhraseID, 0), 0);
    Said(book.view);
    v.OnRefresh();
    const std::vector<std::string> said = Said(book.view);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.front(), "now Refresh.");
    ASSERT_EQ(model.OpenSection(last, nullptr), 0);
    ASSERT_EQ(model.OpenPhrase(-1, &phrase), 0);
    EXPECT_NE(phrase.dwMark & 0x3FFFFFFFu, 0u) << "the running time at the end of the last side";

    book.view.app->Document()->SetModifiedFlag(FALSE);
    for (const INT_PTR answer : {IDCANCEL, IDOK}) {
        kelm::dialogs::AnswerNextRun(IDD_BOOK_INFORMATION, [=](CStandInDialog& dialog) {
            dynamic_cast<CBookInfoDlg&>(dialog).m_strTitle = answer == IDOK ? "Taken" : "Dropped";
            return answer;
        });
        v.OnBookInfo();
    }
    IMDBOOK_PRJ_INFO info;
    ASSERT_EQ(model.GetProjectInfo(&info), 0);
    EXPECT_EQ(Utf8(info.strTitle), "Taken");
    EXPECT_TRUE(book.view.app->Document()->IsModified());
}

// Storage information: the format, the recorded time, the folder's files (not its
// sub-folders) and the disk's free space as size texts, and the time that space holds in
// the book's format; other coding kinds and a zero rate hold no time.
TEST(MyViewToolsTest, StorageInformationTextsFollowTheFormatAndTheDisk)
{
    struct Case {
        const char* name;
        int row;          // recording format row, -1: the project's format code 3 (other MPEG)
        bool zeroRate;    // the project's bit rate set to 0 once open
        const char* format;
        const char* remaining;
    };
    constexpr ULONGLONG kFree = 441000000;  // 10,000 s of PCM 22.05 kHz mono
    const Case cases[] = {
        {"PCM 22.05 kHz mono", 2, false, "PCM 22.05kHz Mono", "02:46:40"},
        {"MP3 32 kbit/s", 7, false, "MP3 32kbps Mono", "30:37:30"},
        {"another MPEG kind", -1, false, nullptr, "00:00:00"},
        {"MP3 of bit rate 0", 7, true, nullptr, "00:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelm::testing::TempDir dir;
        const std::string folder = dir.File("Book");
        MakeBookOfSections(folder, {2, 1}, 1500);
        {
            CMyBook book;
            IMDBOOK_PRJ_INFO info;
            ASSERT_EQ(book.Open(NccPath(folder).c_str(), &info), 1);
            ASSERT_EQ(SetRecFormat(c.row >= 0 ? c.row : 2, &info), 1);
            ASSERT_EQ(book.SetProjectInfo(&info), 0);
            ASSERT_EQ(book.CloseBook(), 0);
        }
        // Audio of known sizes, and a sub-folder whose files do not count.
        std::ofstream(folder + "/a.wav", std::ios::binary) << std::string(300000, 'a');
        std::ofstream(folder + "/b.mp3", std::ios::binary) << std::string(200000, 'b');
        fs::create_directories(folder + "/BackUp");
        std::ofstream(folder + "/BackUp/big", std::ios::binary) << std::string(5000000, 'c');
        const kelm::platform::ScopedFreeSpace space(folder.c_str(), kFree);

        ViewSession view;
        ASSERT_TRUE(view.Start(NccPath(folder)));
        CMyView& v = *view.View();
        if (c.row < 0 || c.zeroRate) {
            // Opening asks for a format the recording table holds: these are set once open.
            IMDBOOK_PRJ_INFO info;
            ASSERT_EQ(v.GetBook()->GetProjectInfo(&info), 0);
            if (c.row < 0) info.dwFormat = 3;
            if (c.zeroRate) info.dwBitRate = 0;
            ASSERT_EQ(v.GetBook()->SetProjectInfo(&info), 0);
        }
        ULONGLONG files = 0;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file()) files += entry.file_size();
        ASSERT_GT(files, 500000u);
        ASSERT_LT(files, 600000u);
        CStorageInfoDlg dialog;
        v.FillStorageInfo(dialog);
        if (c.format) {
            EXPECT_EQ(Utf8(dialog.m_strFormat), c.format);
        }
        EXPECT_EQ(Utf8(dialog.m_strRecordedTime), "00:00:04");
        EXPECT_EQ(Utf8(dialog.m_strRecordedSize), Utf8(CVoiceGuidance::FormatSize(files)));
        EXPECT_EQ(Utf8(dialog.m_strRemainingSize), "420.6 MB");
        EXPECT_EQ(Utf8(dialog.m_strRemainingTime), c.remaining);
    }
}

// The TTS engine selection: the plug-in's setting call gets a cover window over the view;
// when the call fails the main window is enabled again and the cover is gone.
TEST(MyViewToolsTest, TheTtsEngineSelectionEnablesTheMainWindowAfterAFailedCall)
{
    ToolBook book({1});
    ASSERT_TRUE(book.started);
    CMyView& v = *book.view.View();
    auto setResult =
        reinterpret_cast<PFN_TestVoiceSetResult>(GetProcAddress(book.view.session.Voice(), "TestVoiceSetResult"));
    ASSERT_NE(setResult, nullptr);
    ASSERT_TRUE(setResult("VoiceSetting", 0));
    const auto children = [&] {
        int count = 0;
        for (HWND child = ::GetWindow(v.GetSafeHwnd(), GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT))
            ++count;
        return count;
    };
    const int before = children();
    book.view.session.Speech().Take();
    v.OnTtsEngine();
    book.view.session.RunUntilIdle();
    std::string owner;
    for (const std::string& entry : book.view.session.Speech().Take())
        if (entry.rfind("setting\t", 0) == 0) owner = entry;
    ASSERT_FALSE(owner.empty()) << "the plug-in's setting call";
    // "setting", its result, the owner window, the resource module.
    EXPECT_EQ(owner.substr(0, 10), "setting\t0\t");
    EXPECT_NE(owner.substr(10, 4), "0x0\t") << "the cover window is the owner: " << owner;
    EXPECT_TRUE(::IsWindowEnabled(book.view.Frame()));
    EXPECT_EQ(children(), before);
    setResult("VoiceSetting", 1);
}

}  // namespace

namespace {

/// Four half-second 440 Hz tones, each followed by 1.2 s of silence, as 16-bit mono WAV.
bool MakeFourTones(const std::string& path)
{
    std::string command = "sox -n -r 22050 -c 1 -b 16 " + kelm::testing::ShellQuote(path) +
                          " synth 0.5 sine 440 vol 0.5 pad 0 1.2";
    for (int i = 1; i < 4; ++i) command += " : synth 0.5 sine 440 vol 0.5 pad 0 1.2";
    return kelm::testing::RunCommand(command).exitCode == 0;
}

/// Answers the audio import's dialogs from the view's command on: the recording settings
/// with OK, (`endRow`) the new-section question with `newSection`, the setting dialog with
/// `sources`, the progress dialog with Start and its closing notice with OK.
struct AudioImportAnswers {
    AudioImportAnswers(ViewSession& view, const std::string& sources, bool endRow, int newSection = IDOK)
    {
        view.session.WhenModal({"", false, IDD_RECORDING_FUNCTION}, {{VK_RETURN, 0}});
        if (endRow) {
            view.session.WhenModal({"", false, kConfirmTemplate}, [&view, this, newSection](HWND dialog) {
                said = Said(view);
                char line[128] = {};
                ::GetDlgItemTextA(dialog, kMessageLine1, line, sizeof line);
                asked.push_back(Utf8(line));
                kelm::ui::InjectKey(newSection == IDOK ? VK_RETURN : VK_ESCAPE);
            });
        }
        if (endRow && newSection != IDOK) return;
        view.session.WhenModal({"", false, IDD_IMPORT_SETTING}, [sources](HWND dialog) {
            // Set whole: typed keys would follow the key state earlier tests left.
            ::SetDlgItemTextA(dialog, IDC_IMPORT_PATH, sources.c_str());
            kelm::ui::InjectKey(VK_RETURN);
        });
        view.session.WhenModal({"", false, IDD_IMPORT}, {{VK_RETURN, 0}});
        AnswerNotices(view, &shown);
    }
    Lines asked, shown, said;
};

/// What an import on the end row must leave: the dialog's finish, the phrase counts, no undo
/// step, an empty clipboard.
void ExpectImportEnded(CMyView& v, const AudioImportAnswers& answers, const std::string& finished,
                       const std::vector<int>& counts)
{
    EXPECT_EQ(answers.asked, Lines{"Create a new section and import,"});
    EXPECT_EQ(answers.shown, Lines{finished});
    EXPECT_EQ(PhraseCounts(*v.GetBook()), counts);
    EXPECT_EQ(v.GetBook()->GetCurUndoSize(), 0u);
    EXPECT_EQ(v.Clipboard().GetContentKind(), CClipboardList::kEmpty);
}

/// The first section's first phrase on the clipboard, the view on the end row after it.
void CopyFirstPhraseThenStandOnTheEndRow(ViewSession& view, CMyView& v)
{
    SelectRow(view, v.SectionList(), 0);
    SelectRow(view, v.PhraseList(), 0);
    v.OnEditCopy();
    ASSERT_NE(v.Clipboard().GetContentKind(), CClipboardList::kEmpty);
    SelectRow(view, v.SectionList(), 1);
    ASSERT_EQ(v.GetSectionRow(), 1);
}

}  // namespace

// Audio import on the end row: "End of book." and the question, then a new "Heading"
// section takes the WAV's four tones as four phrases, each within 100 ms of its tone, named
// after the file; the undo steps and the clipboard are empty afterwards. Cancel at the
// question imports nothing and keeps the book and its clipboard as they were; a book that
// may not be written starts nothing.
TEST(MyViewToolsTest, AudioImportOnTheEndRowMakesAHeadingSectionOfTheFilesPhrases)
{
    if (!kelm::testing::HaveProgram("sox")) GTEST_SKIP() << "sox is missing";
    {
        SCOPED_TRACE("OK at the question");
        ToolBook book({1}, 1);
        ASSERT_TRUE(book.started);
        CMyView& v = *book.view.View();
        const std::string wav = book.dir.File("tones.wav");
        ASSERT_TRUE(MakeFourTones(wav));
        CopyFirstPhraseThenStandOnTheEndRow(book.view, v);
        AudioImportAnswers answers(book.view, wav, true);
        Said(book.view);
        v.OnAudioImport();
        book.view.session.RunUntilIdle();
        EXPECT_TRUE(SaidContains(answers.said, "queued End of book.")) << ::testing::PrintToString(answers.said);
        ExpectImportEnded(v, answers, "Finished audio import.", {1, 4});

        const auto raw = kelm::book::testing::ReadRawProject(book.folder);
        const auto walk = WalkRawProject(raw);
        EXPECT_EQ(walk.Faults(), "");
        ASSERT_EQ(walk.sectionOrder.size(), 2u);
        const auto& section = raw.sections[static_cast<size_t>(walk.sectionOrder[1] - 1)];
        std::string heading, source;
        EXPECT_TRUE(raw.Text(section.heading, &heading));
        EXPECT_TRUE(raw.Text(section.second, &source));
        EXPECT_EQ(heading, "Heading");
        EXPECT_EQ(source, "tones.wav");
        EXPECT_EQ(section.level, 1);
        const auto& ids = walk.phrases.at(walk.sectionOrder[1]);
        ASSERT_EQ(ids.size(), 4u);
        // Each phrase begins with the recording's lead-in before its tone (at 1.7 s steps)
        // and ends where the next begins; the last ends with the file (6.8 s).
        std::string audio;
        for (size_t i = 0; i < ids.size(); ++i) {
            SCOPED_TRACE(i);
            const auto& phrase = raw.phraseRecords[static_cast<size_t>(ids[i] - 1)];
            const int tone = static_cast<int>(i) * 1700;
            EXPECT_LE(static_cast<int>(phrase.start), tone);
            EXPECT_GE(static_cast<int>(phrase.start), tone - 150);
            if (i + 1 < ids.size())
                EXPECT_EQ(phrase.end, raw.phraseRecords[static_cast<size_t>(ids[i + 1] - 1)].start);
            else
                EXPECT_NEAR(static_cast<int>(phrase.end), 6800, 100);
            std::string name;
            EXPECT_TRUE(raw.Text(phrase.audio, &name));
            if (i == 0) audio = name;
            EXPECT_EQ(name, audio) << "one file for the section";
        }
        EXPECT_TRUE(fs::exists(fs::path(book.folder) / audio)) << audio;
    }
    {
        SCOPED_TRACE("Cancel at the question");
        ToolBook book({1}, 1);
        ASSERT_TRUE(book.started);
        CMyView& v = *book.view.View();
        CopyFirstPhraseThenStandOnTheEndRow(book.view, v);
        const auto before = SnapshotDirectory(book.folder);
        AudioImportAnswers answers(book.view, "", true, IDCANCEL);
        v.OnAudioImport();
        book.view.session.RunUntilIdle();
        EXPECT_EQ(answers.asked, Lines{"Create a new section and import,"});
        EXPECT_EQ(PhraseCounts(*v.GetBook()), (std::vector<int>{1}));
        EXPECT_NE(v.Clipboard().GetContentKind(), CClipboardList::kEmpty);
        EXPECT_EQ(SnapshotDirectory(book.folder), before);
    }
    {
        SCOPED_TRACE("a book that may not be written");
        ToolBook book({1}, 0);
        ASSERT_TRUE(book.started);
        book.ExpectRefusedAsReadOnly(IDD_RECORDING_FUNCTION, [&] { book.view.View()->OnAudioImport(); });
    }
}

// Text import on the end row through the test voice: each of three lines rendered as half a
// second of tone and a second of silence becomes a phrase of a new "Heading" section named
// after the text file; the undo steps and the clipboard are empty afterwards.
TEST(MyViewToolsTest, TextImportOnTheEndRowSpeaksEachLineIntoAPhraseOfANewSection)
{
    ToolBook book({1}, 1);
    ASSERT_TRUE(book.started);
    CMyView& v = *book.view.View();
    const auto render =
        reinterpret_cast<PFN_TestVoiceSetRender>(GetProcAddress(book.view.session.Voice(), "TestVoiceSetRender"));
    ASSERT_NE(render, nullptr);
    render(500, 1000);
    const std::string text = book.dir.File("story.txt");
    kelm::testing::WriteFileBytes(text, "One.\nTwo.\nThree.\n");
    CopyFirstPhraseThenStandOnTheEndRow(book.view, v);
    AudioImportAnswers answers(book.view, text, true);
    v.OnTextImport();
    book.view.session.RunUntilIdle();
    ExpectImportEnded(v, answers, "Finished text import.", {1, 3});
    const auto raw = kelm::book::testing::ReadRawProject(book.folder);
    const auto walk = WalkRawProject(raw);
    EXPECT_EQ(walk.Faults(), "");
    ASSERT_EQ(walk.sectionOrder.size(), 2u);
    std::string source;
    EXPECT_TRUE(raw.Text(raw.sections[static_cast<size_t>(walk.sectionOrder[1] - 1)].second, &source));
    EXPECT_EQ(source, "story.txt");
    EXPECT_FALSE(fs::exists(fs::path(book.folder) / "Temp.wav"));
}

// Pause-time detection rewrites phrase times outside the undo record: a run (whatever its
// notice) leaves no undo step and an empty clipboard; Cancel before Start keeps both; a book
// of no time says "No recorded contents." and opens nothing.
TEST(MyViewToolsTest, PauseDetectionClearsUndoAndTheClipboardOnlyWhenItRan)
{
    struct Case {
        const char* name;
        std::vector<int> counts;
        bool start;
    };
    for (const Case& c : {Case{"a run", {2, 1}, true}, Case{"Cancel before Start", {2, 1}, false},
                          Case{"no recorded contents", {0, 0}, false}}) {
        SCOPED_TRACE(c.name);
        ToolBook book(c.counts, 0);
        ASSERT_TRUE(book.started);
        CMyView& v = *book.view.View();
        const bool recorded = c.counts[0] > 0;
        if (recorded) {
            SelectRow(book.view, v.PhraseList(), 0);
            v.OnEditCopy();
        }
        ASSERT_GT(v.InsertHeadingSection(FALSE), 0);
        ASSERT_GT(v.GetBook()->GetCurUndoSize(), 0u);
        bool opened = false;
        Lines shown;
        if (!recorded) {
            AnswerNotices(book.view, &shown);
        } else if (c.start) {
            book.view.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND) {
                opened = true;
                kelm::ui::InjectKey(VK_RETURN);
            });
            // Its closing notice (the phrases of the fixture have no audio to read).
            book.view.session.WhenModal({"End Confirm", false, 0}, {{VK_RETURN, 0}});
        } else {
            book.view.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND) {
                opened = true;
                kelm::ui::InjectKey(VK_ESCAPE);
            });
        }
        v.OnDetectPauseTime();
        book.view.session.RunUntilIdle();
        kelm::dialogs::ClearAnswers();
        if (!recorded) {
            EXPECT_EQ(shown, Lines{"No recorded contents."});
            EXPECT_FALSE(opened);
            EXPECT_GT(v.GetBook()->GetCurUndoSize(), 0u);
            continue;
        }
        EXPECT_TRUE(opened);
        EXPECT_EQ(v.GetBook()->GetCurUndoSize() == 0, c.start);
        EXPECT_EQ(v.Clipboard().GetContentKind() == CClipboardList::kEmpty, c.start);
    }
}

// ToC import from the second of three sections of a recorded book: the overwrite question
// names section 2, Cancel there opens nothing and keeps the clipboard; OK, the text file and
// Start retitle the sections from the second on ("One", "Two") and append the rest
// ("Three"); the undo steps and the clipboard are empty afterwards.
TEST(MyViewToolsTest, TocImportAsksFromWhichSectionThenRetitlesFromThere)
{
    for (const bool overwrite : {false, true}) {
        SCOPED_TRACE(overwrite ? "OK" : "Cancel");
        ToolBook book({1, 1, 1}, 0);
        ASSERT_TRUE(book.started);
        CMyView& v = *book.view.View();
        SelectRow(book.view, v.PhraseList(), 0);
        v.OnEditCopy();
        SelectRow(book.view, v.SectionList(), 1);
        const std::string toc = book.dir.File("toc.txt");
        kelm::testing::WriteFileBytes(toc, "One\nTwo\nThree\n");
        Lines asked, shown;
        AnswerQuestions(book.view, overwrite ? IDOK : IDCANCEL, &asked);
        bool opened = false;
        book.view.session.WhenModal({"", false, IDD_IMPORT_SETTING}, [&](HWND dialog) {
            opened = true;
            ::SetDlgItemTextA(dialog, IDC_IMPORT_PATH, toc.c_str());
            kelm::ui::InjectKey(VK_RETURN);
        });
        book.view.session.WhenModal({"", false, IDD_IMPORT}, {{VK_RETURN, 0}});
        AnswerNotices(book.view, &shown);
        v.OnTocImport();
        book.view.session.RunUntilIdle();
        kelm::dialogs::ClearAnswers();
        EXPECT_EQ(asked, Lines{"Overwrite the toc from the section No. 2,"});
        EXPECT_EQ(opened, overwrite);
        EXPECT_EQ(v.Clipboard().GetContentKind() == CClipboardList::kEmpty, overwrite);
        if (!overwrite) continue;
        EXPECT_EQ(shown, Lines{"Finished ToC import."});
        EXPECT_EQ(v.GetBook()->GetCurUndoSize(), 0u);
        const auto raw = kelm::book::testing::ReadRawProject(book.folder);
        const auto walk = WalkRawProject(raw);
        EXPECT_EQ(walk.Faults(), "");
        Lines headings;
        for (const int id : walk.sectionOrder) {
            std::string heading;
            EXPECT_TRUE(raw.Text(raw.sections[static_cast<size_t>(id - 1)].heading, &heading));
            headings.push_back(heading);
        }
        ASSERT_EQ(headings.size(), 4u) << ::testing::PrintToString(headings);
        EXPECT_EQ((Lines{headings[1], headings[2], headings[3]}), (Lines{"One", "Two", "Three"}));
    }
}

namespace {

/// The audio export's questions before its dialog answered: the first format, a new
/// project "Export" beside the book, OK to create it.
void AnswerExportTarget(ToolBook& book)
{
    kelm::dialogs::AnswerNextRun(IDD_RECORDING_FORMAT, [](CStandInDialog& dialog) -> INT_PTR {
        static_cast<CRecFormatDlg&>(dialog).m_nFormat = 0;
        return IDOK;
    });
    book.view.session.WhenModal({"Input the project folder name.", false, 0}, [](HWND dialog) {
        ::SetDlgItemTextA(dialog, CSpeakFileDialog::kNameEditId, "Export");
        kelm::ui::InjectKey(VK_RETURN);
    });
    AnswerQuestions(book.view, IDOK);
}

}  // namespace

// Audio export: the document makes the new project (format, folder name, the folder
// question), and the export dialog is lent the view's book and the new project's file; a
// dialog that ends with Cancel leaves the view on its own book, the new project's folder
// made.
TEST(MyViewToolsTest, AudioExportHandsTheDialogTheViewsBookAndTheNewProject)
{
    ToolBook book({1, 1}, 0);
    ASSERT_TRUE(book.started);
    CMyView& v = *book.view.View();
    AnswerExportTarget(book);
    CMyBook* lent = nullptr;
    std::string target;
    kelm::dialogs::AnswerNextRun(IDD_IMPORT, [&](CStandInDialog& dialog) -> INT_PTR {
        auto& exporting = dynamic_cast<CExportProgAudio&>(dialog);
        lent = exporting.GetBook();
        if (!exporting.GetSourceFiles().empty()) target = Utf8(exporting.GetSourceFiles().front());
        return IDCANCEL;
    });
    const CString before = v.GetDocument()->GetPathName();
    v.OnAudioExport();
    book.view.session.RunUntilIdle();
    kelm::dialogs::ClearAnswers();
    EXPECT_EQ(lent, v.GetBook());
    // The file dialog starts beside the open book.
    EXPECT_EQ(target, NccPath(book.dir.File("Export")));
    EXPECT_TRUE(fs::exists(target));
    EXPECT_EQ(v.GetDocument()->GetPathName(), before);
    EXPECT_EQ(std::string(v.GetBook()->GetBookPath()), NccPath(book.folder));
}

namespace {

/// The view's test voice renders every announcement as a tone as long as its text says, each
/// render ending at once.
void RenderAnnouncementsAsTones(ViewSession& view)
{
    const HMODULE voice = view.session.Voice();
    const auto tones = reinterpret_cast<PFN_TestVoiceRenderTones>(GetProcAddress(voice, "TestVoiceRenderTones"));
    const auto script = reinterpret_cast<PFN_TestVoiceScript>(GetProcAddress(voice, "TestVoiceScript"));
    ASSERT_TRUE(tones && script);
    tones(TRUE);
    const TestVoicePost done{kText2AudioLineDone, 0};
    script("StartText2Audio", &done, 1);
}

/// Sides of 60 s (a 2-minute tape), 1 s of silence at each end, every guide on, no B
/// adjustment, the output format row `formatRow`, and a stored folder and prefix the
/// dialog is to replace.
void StoreTapeSettings(int formatRow)
{
    namespace reg = kelm::shell::reg;
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, DWORD>>{
             {reg::kTapeAudio, static_cast<DWORD>(formatRow)}, {reg::kTapeSize, 2}, {reg::kTapeNoVocA1, 1},
             {reg::kTapeNoVocA2, 1}, {reg::kTapeNoVocB1, 1}, {reg::kTapeNoVocB2, 1}, {reg::kTapeAdjustB, 0},
             {reg::kTapeGuideTop, 1}, {reg::kTapeGuideTail, 1}, {reg::kTapeGuideTail2, 1}})
        ASSERT_EQ(WriteUserRegDword(name, value), 0) << name;
    ASSERT_EQ(WriteUserRegValue(reg::kTapeFile, "OLD", 4, REG_SZ), 0);
    ASSERT_EQ(WriteUserRegValue(reg::kTapeFolder, "/nowhere/", 10, REG_SZ), 0);
}

/// A book of level-1 sections of `counts` phrases of `ms` each over a real "title.wav" (sox,
/// 22,050 Hz mono), the view on it at section `row`.
struct TapeBook : ToolBook {
    TapeBook(const std::vector<int>& counts, DWORD ms, int row) : ToolBook(counts, row, ms)
    {
        const int longest = *std::max_element(counts.begin(), counts.end());
        made = kelm::testing::RunCommand("sox -n -r 22050 -c 1 -b 16 " + kelm::testing::ShellQuote(folder + "/title.wav") +
                                         " synth " + std::to_string(longest * ms / 1000 + 1) + " sine 440 vol 0.5")
                   .exitCode == 0;
    }
    bool made = false;
};

/// The phrase ids of the view's book in book order.
std::vector<int> PhraseIds(CMyBook& book)
{
    std::vector<int> ids;
    for (DWORD s = 1; s <= book.GetSectionCount(); ++s) {
        if (book.OpenSection(book.GetSecIDFromSequence(s), nullptr) != 0 || book.OpenPhrase(0, nullptr) != 0) continue;
        IMDBOOK_PHR_INFO phrase;
        while (book.RequestNextPhrase(&phrase) == 0) ids.push_back(phrase.iPhraseID);
    }
    return ids;
}

/// ffprobe's "codec,rate,channels,bit rate" of the file's audio stream (an MP3's empty
/// trailing field dropped).
std::string ProbeStream(const std::string& file)
{
    std::string out = kelm::testing::RunCommand("ffprobe -v error -select_streams a:0 -show_entries "
                                                "stream=codec_name,sample_rate,channels,bit_rate -of csv=p=0 " +
                                                kelm::testing::ShellQuote(file))
                          .output;
    std::erase(out, '\n');
    while (!out.empty() && out.back() == ',') out.pop_back();
    return out;
}

long SoxiMs(const std::string& file)
{
    const auto r = kelm::testing::RunCommand("soxi -D " + kelm::testing::ShellQuote(file));
    return r.exitCode == 0 ? std::lround(std::strtod(r.output.c_str(), nullptr) * 1000.0) : -1;
}

}  // namespace

// Tape export through the view, every dialog answered by keys: the sides are laid out again
// by the user's marks before the settings open (their time bits, wiped beforehand, are back);
// the folder, prefix and format typed and chosen there reach the export, whose sides soxi and
// ffprobe judge (names, format, lengths to the silences, title, announcements and phrases);
// afterwards the view stands where it stood on its book, open again.
TEST(MyViewToolsTest, TapeExportHandsTheChosenFolderPrefixAndFormatToTheExport)
{
    for (const char* tool : {"sox", "soxi", "ffprobe"}) {
        if (!kelm::testing::HaveProgram(tool)) GTEST_SKIP() << tool << " is missing";
    }
    struct Case {
        const char* name;
        int formatRow;
        const char* prefix;
        const char* extension;
        const char* stream;  // ffprobe's codec, rate, channels, bit rate
        long tolerance;      // ms; an MP3's length holds its encoder's delay and padding
    };
    const Case cases[] = {
        {"WAV", 2, "BK_1", ".WAV", "pcm_s16le,22050,1,352800", 10},
        {"MP3", 7, "M3", ".MP3", "mp3,22050,1,32000", 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Title 1_1, then side A of tape 1 to 1_3 (marked), side B the one phrase 2_1
        // (marked), side A of tape 2 section 3.
        TapeBook book({3, 1, 2}, 2000, 1);
        ASSERT_TRUE(book.started && book.made);
        CMyView& v = *book.view.View();
        SelectRow(book.view, v.PhraseList(), 0);
        CMyBook& model = *v.GetBook();
        const std::vector<int> ids = PhraseIds(model);
        ASSERT_EQ(ids.size(), 6u);
        // The user's side ends, their running times wiped.
        for (size_t i = 0; i < ids.size(); ++i)
            ASSERT_EQ(model.SetPhraseMark(ids[i], i == 2 || i == 3 ? 0x80000000u : 0u), 0);
        ASSERT_NO_FATAL_FAILURE(StoreTapeSettings(c.formatRow));
        ASSERT_NO_FATAL_FAILURE(RenderAnnouncementsAsTones(book.view));
        const std::string out = book.dir.File("Tapes");
        fs::create_directories(out);

        std::vector<DWORD> marksAtSetting;
        book.view.session.WhenModal({"", false, IDD_TAPE_EXPORT}, [&](HWND dialog) {
            for (const int id : ids) {
                int section = 0, phrase = 0;
                IMDBOOK_PHR_INFO info;
                if (model.FindPhrasePosition(id, &section, &phrase) == 1 &&
                    model.OpenSection(model.GetSecIDFromSequence(static_cast<DWORD>(section + 1)), nullptr) == 0 &&
                    model.OpenPhrase(id, &info) == 0)
                    marksAtSetting.push_back(info.dwMark & 0x3FFFFFFFu);
            }
            ::SetDlgItemTextA(dialog, IDC_TAPE_FOLDER, out.c_str());
            ::SetDlgItemTextA(dialog, IDC_TAPE_FILE_NAME, c.prefix);
            kelm::ui::InjectKey(VK_RETURN);
        });
        book.view.session.WhenModal({"", false, IDD_IMPORT}, {{VK_RETURN, 0}});
        Lines shown;
        AnswerNotices(book.view, &shown);
        v.OnTapeExport();
        book.view.session.RunUntilIdle();
        kelm::dialogs::ClearAnswers();

        ASSERT_EQ(marksAtSetting.size(), 6u);
        for (const size_t end : {2u, 3u, 5u}) EXPECT_NE(marksAtSetting[end], 0u) << "side end " << end;
        for (const size_t other : {0u, 1u, 4u}) EXPECT_EQ(marksAtSetting[other], 0u) << other;
        EXPECT_EQ(shown, Lines{"Finished tape export."});

        const auto tone = [](const char* text) { return static_cast<long>(TestVoiceToneMs(static_cast<int>(std::strlen(text)))); };
        // silence + title + 1 s + guide + 1 s + phrases + (2 s + end guide) + silence
        const std::string p = c.prefix;
        const std::vector<std::pair<std::string, long>> sides = {
            {"A001" + p, 1000 + 2000 + 1000 + tone("Tape number 1, A-side.") + 1000 + 4000 + 2000 +
                             tone("A-side is finished.") + 1000},
            {"B001" + p, 1000 + 2000 + 1000 + tone("Tape number 1, B-side.") + 1000 + 2000 + 2000 +
                             tone("Continues to tape number 2.") + 1000},
            {"A002" + p, 1000 + 2000 + 1000 + tone("Tape number 2, A-side.") + 1000 + 4000 + 1000},
        };
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(out)) files.push_back(entry.path().filename());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{sides[0].first + c.extension, sides[2].first + c.extension,
                                                   sides[1].first + c.extension, "OUTPUT.CSV"}));
        std::string csv;
        const char* const spans[] = {"1_1,1_3", "2_1,2_1", "3_1,3_2"};
        for (size_t i = 0; i < sides.size(); ++i) {
            SCOPED_TRACE(sides[i].first);
            const std::string file = out + "/" + sides[i].first + c.extension;
            EXPECT_EQ(ProbeStream(file), c.stream);
            EXPECT_NEAR(SoxiMs(file), sides[i].second, c.tolerance);
            csv += sides[i].first + c.extension + "," + spans[i] + ",";
            csv += "0:00:" + std::string(sides[i].second / 1000 < 10 ? "0" : "") + std::to_string(sides[i].second / 1000);
            csv += "\n";
        }
        // An MP3 side's playing time is counted from its PCM, not the file soxi reads.
        if (c.tolerance == 10) {
            EXPECT_EQ(kelm::testing::ReadFileBytes(out + "/OUTPUT.CSV"), csv);
        }
        // The view is on its own book again, where it stood.
        EXPECT_EQ(std::string(model.GetBookPath()), NccPath(book.folder));
        EXPECT_EQ(PhraseIds(model), ids);
        EXPECT_EQ(v.GetSectionRow(), 1);
        EXPECT_EQ(v.GetPhraseRow(), 0);
        EXPECT_EQ(v.SectionList().GetRowCount(), 4);
    }
}

// Tape export's refusals and ends without a run: a book of no time says "No recorded
// contents." and opens nothing; Cancel in the settings stores nothing and opens no export; a
// book that may not be written is refused before its sides are laid out and nothing opens;
// side marks that do not fit and Cancel at the Check question: the export ends with "Cancel"
// spoken, nothing written, and the view stands on the phrase whose side ran over.
TEST(MyViewToolsTest, TapeExportRefusesABookOfNoTimeAndShowsThePhraseThatDidNotFit)
{
    if (!kelm::testing::HaveProgram("sox")) GTEST_SKIP() << "sox is missing";
    {
        SCOPED_TRACE("no recorded contents");
        ToolBook book({0, 0});
        ASSERT_TRUE(book.started);
        bool opened = false;
        book.view.session.WhenModal({"", false, IDD_TAPE_EXPORT}, [&](HWND) {
            opened = true;
            kelm::ui::InjectKey(VK_ESCAPE);
        });
        Lines shown;
        AnswerNotices(book.view, &shown);
        // Through the menu command's id.
        book.view.View()->SendMessage(WM_COMMAND, ID_TAPE_EXPORT, 0);
        book.view.session.RunUntilIdle();
        kelm::dialogs::ClearAnswers();
        EXPECT_EQ(shown, Lines{"No recorded contents."});
        EXPECT_FALSE(opened);
    }
    const auto tapeFolder = [] {
        char text[MAX_PATH + 1] = {};
        if (ReadUserRegValue(kelm::shell::reg::kTapeFolder, text, sizeof text, REG_SZ) != 0) return std::string();
        return std::string(text);
    };
    {
        SCOPED_TRACE("Cancel in the settings");
        TapeBook book({2}, 2000, 0);
        ASSERT_TRUE(book.started && book.made);
        ASSERT_NO_FATAL_FAILURE(StoreTapeSettings(2));
        const std::string out = book.dir.File("Tapes");
        fs::create_directories(out);
        bool exported = false;
        book.view.session.WhenModal({"", false, IDD_TAPE_EXPORT}, [&](HWND dialog) {
            ::SetDlgItemTextA(dialog, IDC_TAPE_FOLDER, out.c_str());
            kelm::ui::InjectKey(VK_ESCAPE);
        });
        book.view.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND) {
            exported = true;
            kelm::ui::InjectKey(VK_ESCAPE);
        });
        book.view.View()->OnTapeExport();
        book.view.session.RunUntilIdle();
        kelm::dialogs::ClearAnswers();
        EXPECT_FALSE(exported);
        EXPECT_EQ(tapeFolder(), "/nowhere/");
        EXPECT_TRUE(fs::is_empty(out));
    }
    {
        // The layout would write the sides into the project: refused, nothing opened.
        SCOPED_TRACE("a book that may not be written");
        TapeBook book({3}, 2000, 0);
        ASSERT_TRUE(book.started && book.made);
        ASSERT_NO_FATAL_FAILURE(StoreTapeSettings(2));
        book.ExpectRefusedAsReadOnly(IDD_TAPE_EXPORT, [&] { book.view.View()->OnTapeExport(); });
    }
    {
        SCOPED_TRACE("marks that do not fit, Cancel at the question");
        // One side of 60 s cannot hold the second section's twelve 6-second phrases.
        TapeBook book({1, 12}, 6000, 0);
        ASSERT_TRUE(book.started && book.made);
        CMyView& v = *book.view.View();
        ASSERT_NO_FATAL_FAILURE(StoreTapeSettings(2));
        ASSERT_NO_FATAL_FAILURE(RenderAnnouncementsAsTones(book.view));
        const std::string out = book.dir.File("Tapes");
        fs::create_directories(out);
        book.view.session.WhenModal({"", false, IDD_TAPE_EXPORT}, [&](HWND dialog) {
            ::SetDlgItemTextA(dialog, IDC_TAPE_FOLDER, out.c_str());
            kelm::ui::InjectKey(VK_RETURN);
        });
        bool checked = false;
        book.view.session.WhenModal({"", false, IDD_TAPE_CHECK}, [&](HWND) {
            checked = true;
            kelm::ui::InjectKey(VK_ESCAPE);
        });
        Said(book.view);
        v.OnTapeExport();
        book.view.session.RunUntilIdle();
        kelm::dialogs::ClearAnswers();
        EXPECT_TRUE(checked);
        EXPECT_TRUE(SaidContains(Said(book.view), "Cancel"));
        EXPECT_TRUE(fs::is_empty(out));
        EXPECT_EQ(std::string(v.GetBook()->GetBookPath()), NccPath(book.folder));
        EXPECT_EQ(v.GetSectionRow(), 1);
        EXPECT_EQ(v.GetPhraseRow(), 11);
    }
}

namespace {

/// Three espeak-ng sentences, each followed by a second of silence, as one WAV at `path`
/// (22,050 Hz mono, espeak-ng's own); the sentences' starts in ms.
std::vector<long> MakeSpokenSentences(const std::string& path)
{
    const char* const sentences[] = {"The river runs to the sea.", "Birds sing in the morning.",
                                     "We walk home at night."};
    std::vector<long> starts;
    std::string parts;
    long at = 0;
    for (size_t i = 0; i < std::size(sentences); ++i) {
        const std::string spoken = path + ".s" + std::to_string(i) + ".wav";
        const std::string padded = path + ".p" + std::to_string(i) + ".wav";
        if (kelm::testing::RunCommand("espeak-ng -w " + kelm::testing::ShellQuote(spoken) + " " +
                                      kelm::testing::ShellQuote(sentences[i]))
                    .exitCode != 0 ||
            kelm::testing::RunCommand("sox " + kelm::testing::ShellQuote(spoken) + " " +
                                      kelm::testing::ShellQuote(padded) + " pad 0 1")
                    .exitCode != 0)
            return {};
        starts.push_back(at);
        at += SoxiMs(padded);
        parts += " " + kelm::testing::ShellQuote(padded);
    }
    if (kelm::testing::RunCommand("sox" + parts + " " + kelm::testing::ShellQuote(path)).exitCode != 0) return {};
    return starts;
}

}  // namespace

// The real road of an audio import into a book recorded as "MP3 32kbps Mono": a WAV of three
// espeak-ng sentences with second-long pauses and a 44.1 kHz stereo MP3 of two tones. The
// first file fills the section the view stands on, cut at its pauses into three phrases; the
// second begins a new section of its two tones; each section carries its file's name. Every
// audio file the phrases name is MP3 of the book's format by ffprobe, and the book's time is
// within 100 ms a file of the sources' by soxi.
TEST(MyViewToolsTest, AudioImportOfSpeechAndAStereoMp3TakesTheBooksFormatAndCutsAtThePauses)
{
    for (const char* tool : {"sox", "soxi", "lame", "ffprobe", "espeak-ng"})
        if (!kelm::testing::HaveProgram(tool)) GTEST_SKIP() << tool << " is missing";
    kelm::testing::TempDir dir;
    const std::string folder = dir.File("Book");
    MakeBookOfSections(folder, {0}, 1000);
    {
        CMyBook model;
        IMDBOOK_PRJ_INFO info;
        ASSERT_EQ(model.Open(NccPath(folder).c_str(), &info), 1);
        ASSERT_EQ(SetRecFormat(7, &info), 1);  // "MP3 32kbps Mono"
        ASSERT_EQ(model.SetProjectInfo(&info), 0);
        ASSERT_EQ(model.CloseBook(), 0);
    }
    fs::create_directories(dir.File("src"));
    const std::string speech = dir.File("src/speech.wav");
    const std::vector<long> starts = MakeSpokenSentences(speech);
    ASSERT_EQ(starts.size(), 3u);
    const std::string tones = dir.File("src/tones.wav");
    const std::string music = dir.File("src/music.mp3");
    ASSERT_EQ(kelm::testing::RunCommand("sox -n -r 44100 -c 2 -b 16 " + kelm::testing::ShellQuote(tones) +
                                        " synth 0.5 sine 440 vol 0.5 pad 0 1 : synth 0.5 sine 660 vol 0.5 pad 0 1")
                  .exitCode,
              0);
    ASSERT_EQ(kelm::testing::RunCommand("lame --quiet -b 128 " + kelm::testing::ShellQuote(tones) + " " +
                                        kelm::testing::ShellQuote(music))
                  .exitCode,
              0);
    ASSERT_EQ(ProbeStream(music), "mp3,44100,2,128000");

    ViewSession view;
    ASSERT_TRUE(view.Start(NccPath(folder)));
    CMyView& v = *view.View();
    SelectRow(view, v.SectionList(), 0);
    AudioImportAnswers answers(view, "\"" + speech + "\" \"" + music + "\"", false);
    v.OnAudioImport();
    view.session.RunUntilIdle();
    EXPECT_EQ(answers.shown, Lines{"Finished audio import."});

    const auto raw = kelm::book::testing::ReadRawProject(folder);
    const auto walk = WalkRawProject(raw);
    EXPECT_EQ(walk.Faults(), "");
    ASSERT_EQ(walk.sectionOrder.size(), 2u);
    const char* const names[] = {"speech.wav", "music.mp3"};
    const size_t expectedPhrases[] = {3, 2};
    std::vector<std::string> audio;
    ULONGLONG total = 0;
    for (size_t s = 0; s < 2; ++s) {
        SCOPED_TRACE(names[s]);
        std::string label;
        EXPECT_TRUE(raw.Text(raw.sections[static_cast<size_t>(walk.sectionOrder[s] - 1)].second, &label));
        EXPECT_EQ(label, names[s]);
        const auto& ids = walk.phrases.at(walk.sectionOrder[s]);
        ASSERT_EQ(ids.size(), expectedPhrases[s]);
        for (size_t i = 0; i < ids.size(); ++i) {
            const auto& phrase = raw.phraseRecords[static_cast<size_t>(ids[i] - 1)];
            total += phrase.end - phrase.start;
            std::string name;
            EXPECT_TRUE(raw.Text(phrase.audio, &name));
            if (std::find(audio.begin(), audio.end(), name) == audio.end()) audio.push_back(name);
            // A sentence after the first begins its phrase: the cut lies in the pause before
            // it (or the lead-in the recording keeps).
            if (s == 0 && i > 0) {
                EXPECT_GE(static_cast<long>(phrase.start), starts[i] - 1000) << i;
                EXPECT_LE(static_cast<long>(phrase.start), starts[i] + 150) << i;
            }
        }
    }
    ASSERT_FALSE(audio.empty());
    for (const std::string& name : audio) EXPECT_EQ(ProbeStream(folder + "/" + name), "mp3,22050,1,32000") << name;
    const long sources = SoxiMs(speech) + SoxiMs(music);
    EXPECT_NEAR(static_cast<long>(total), sources, 200);
    EXPECT_EQ(v.GetBook()->GetTotalTime(), total);
}

// The build, the audio export and the DAISY import close the view's book for their work and
// leave it open again. When the dialog leaves it closed, the view opens the project itself
// and stays at its rows. A project that is gone or damaged by then says "Access error.", empties the
// lists, creates no new project and changes nothing: the keys of editing, playing, moving
// and building that follow refuse without touching the closed book.
TEST(MyViewToolsTest, AfterADialogThatClosedTheBookTheViewOpensItAgainOrSaysAccessError)
{
    struct Command {
        const char* name;
        UINT templateId;
        std::function<void(ToolBook&)> before;
        std::function<void(CMyView&)> run;
    };
    const Command commands[] = {
        {"build", IDD_BUILD_BOOK, [](ToolBook&) {}, [](CMyView& v) { v.BuildBook(FALSE); }},
        {"audio export", IDD_IMPORT, AnswerExportTarget, [](CMyView& v) { v.OnAudioExport(); }},
        {"DAISY import", IDD_IMPORT,
         [](ToolBook&) {
             // The setting dialog of every import, on the DAISY import's texts.
             kelm::dialogs::AnswerNextRun(IDD_IMPORT_SETTING_TEXT, [](CStandInDialog&) -> INT_PTR { return IDOK; });
         },
         [](CMyView& v) { v.OnDaisyImport(); }},
    };
    struct Spoil {
        const char* name;
        std::function<void(const std::string& project)> apply;  // null: the project stays whole
    };
    const Spoil spoils[] = {
        {"project whole", nullptr},
        {"project gone", [](const std::string& project) { fs::rename(project, project + ".away"); }},
        {"project damaged",
         [](const std::string& project) {
             std::fstream file(project, std::ios::in | std::ios::out | std::ios::binary);
             file.write("\0\0\0\0", 4);
         }},
    };
    for (const Command& command : commands) {
        for (const Spoil& spoil : spoils) {
            SCOPED_TRACE(std::string(command.name) + ", " + spoil.name);
            ToolBook book({2, 3}, 1);
            ASSERT_TRUE(book.started);
            CMyView& v = *book.view.View();
            SelectRow(book.view, v.PhraseList(), 2);
            const std::string project = NccPath(book.folder);
            command.before(book);
            bool ran = false;
            kelm::dialogs::AnswerNextRun(command.templateId, [&](CStandInDialog& dialog) -> INT_PTR {
                ran = true;
                // As the dialogs' Start does; their own reopen as they go is left out.
                dynamic_cast<CImportProg&>(dialog).GetBook()->CloseBook();
                if (spoil.apply) spoil.apply(project);
                return IDCANCEL;
            });
            Lines shown;
            AnswerNotices(book.view, &shown, 8);
            command.run(v);
            book.view.session.RunUntilIdle();
            ASSERT_TRUE(ran);
            CMyBook& lent = *v.GetBook();
            if (!spoil.apply) {
                EXPECT_EQ(shown, Lines{});
                EXPECT_TRUE(lent.IsMidstParse());
                EXPECT_TRUE(v.IsBookOpen());
                EXPECT_FALSE(lent.IsReadOnly());
                EXPECT_EQ(v.GetSectionRow(), 1);
                EXPECT_EQ(v.GetPhraseRow(), 2);
                EXPECT_EQ(RowsOf(v.PhraseList()).size(), 4u);
                kelm::dialogs::ClearAnswers();
                continue;
            }
            EXPECT_EQ(shown, Lines{"Access error."});
            EXPECT_FALSE(lent.IsMidstParse());
            EXPECT_FALSE(v.IsBookOpen());
            EXPECT_EQ(v.SectionList().GetRowCount(), 0);
            EXPECT_EQ(v.PhraseList().GetRowCount(), 0);
            // Opening the missing project would have made a new, empty one.
            EXPECT_EQ(fs::exists(project), spoil.name != std::string("project gone"));

            const auto after = SnapshotDirectory(book.folder);
            shown.clear();
            kelm::shell::testing::PlayerDouble* player = book.view.doubles.LastPlayer();
            if (player) player->TakeLog();
            Press(book.view, 'Z', kelm::ui::kControl);
            Press(book.view, VK_DELETE);
            Press(book.view, VK_DOWN);
            Press(book.view, VK_F5);
            Press(book.view, 'B', kelm::ui::kControl);
            Press(book.view, 'P');
            book.view.session.RunUntilIdle();
            for (const std::string& line : shown) EXPECT_EQ(line, "Access error.");
            if (player) {
                EXPECT_EQ(PlayerCalls(player, {"PlayAudioFile"}), Lines{});
            }
            EXPECT_FALSE(lent.IsMidstParse());
            EXPECT_TRUE(SnapshotDirectory(book.folder) == after) << "nothing written after the failed reopen";
            kelm::dialogs::ClearAnswers();
        }
    }
}

// The DAISY import dialog over the harness with the test voice and the English plug-in,
// with the real importer and clean-up worker: books the DAISY writers make over sox audio
// and the third-party sample books, judged by the project files, cmp-like comparison,
// soxi, ffprobe and daisy202-check. A gate in the workers' progress reports holds a run
// at a known point, so the tests act "during the import" without waiting on time.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/ImportDialogs.h"
#include "app/dialogs/tests/DialogSession.h"
#include "app/dialogs/tests/WorkerGate.h"
#include "app/shellbase/CMyBook.h"
#include "app/shellbase/RecFormat.h"
#include "app/shellbase/ShellUtil.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "lib/daisy/tests/DaisyBookFixture.h"
#include "lib/daisy/tests/DaisyCheck.h"
#include "platform/ui/Input.h"
#include "platform/ui/testing/UiHarness.h"
#include "platform/testing/TestSupport.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::dialogs::testing::DialogSession;
using kelm::dialogs::testing::Holds;
using kelm::dialogs::testing::Lines;
using kelm::dialogs::testing::RecordLog;
using kelm::dialogs::testing::ProbeStream;
using kelm::testing::ReadFileBytes;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;

namespace fs = std::filesystem;

namespace {

constexpr int kPcm22Mono = 2;  // a row of the recording-format table

bool HaveAudioTools()
{
    for (const char* tool : {"sox", "soxi", "ffprobe"})
        if (!kelm::testing::HaveProgram(tool)) return false;
    return true;
}

std::string Sample(const char* name) { return kelm::testing::SharedDir() + "/data/daisy202/samples/" + name; }

/// A section of a project made by the test: its heading and, when `seconds` is not 0, one
/// phrase over a 22.05 kHz mono WAV of that length.
struct Section {
    std::string heading;
    int seconds = 0;
};

/// A PCM 22.05 kHz mono project in `dir` with those sections.
void MakeProject(const std::string& dir, const std::vector<Section>& sections)
{
    fs::create_directories(dir);
    CMyBook book;
    IMDBOOK_PRJ_INFO info;
    ASSERT_EQ(book.Open(kelm::book::testing::NccPath(dir).c_str(), &info), 2);
    ASSERT_EQ(SetRecFormat(kPcm22Mono, &info), 1);
    info.strTitle = "Studio title";
    ASSERT_EQ(book.SetProjectInfo(&info), 0);
    for (const Section& s : sections) {
        IMDBOOK_SEC_INFO section;
        section.iLevel = 1;
        section.strHeading = s.heading.c_str();
        ASSERT_GT(book.AppendSection(&section), 0);
        if (s.seconds == 0) continue;
        CString name;
        ASSERT_EQ(book.GetNextAudioName(name), 0);
        const std::string file = std::string(name) + ".wav";
        ASSERT_EQ(RunCommand("sox -n -r 22050 -c 1 -b 16 " + ShellQuote(dir + "/" + file) + " synth " +
                             std::to_string(s.seconds) + " sine 330 vol 0.3")
                      .exitCode,
                  0);
        IMDBOOK_PHR_INFO phrase;
        phrase.dwEnd = static_cast<DWORD>(s.seconds) * 1000;
        phrase.strAudioName = file.c_str();
        ASSERT_GT(book.InsertPhraseAfter(section.iSectionID, 0, &phrase), 0);
    }
    ASSERT_EQ(book.CloseBook(), 0);
}

/// What a project holds: its headings in order and the audio file of each phrase.
struct ProjectView {
    IMDBOOK_PRJ_INFO info;
    std::vector<std::string> headings;
    std::vector<std::string> audio;
};

ProjectView ReadProject(const std::string& dir)
{
    ProjectView view;
    CMyBook book;
    EXPECT_EQ(book.Open(kelm::book::testing::NccPath(dir).c_str(), &view.info), 1);
    std::vector<int> ids;
    IMDBOOK_SEC_INFO section;
    book.OpenSection(0, nullptr);
    while (book.RequestNextSection(&section) >= 0) {
        ids.push_back(section.iSectionID);
        view.headings.emplace_back(static_cast<LPCSTR>(section.strHeading));
    }
    for (const int id : ids) {
        book.OpenSection(id, nullptr);
        book.OpenPhrase(0, nullptr);
        IMDBOOK_PHR_INFO phrase;
        while (book.RequestNextPhrase(&phrase) >= 0) view.audio.emplace_back(static_cast<LPCSTR>(phrase.strAudioName));
    }
    book.CloseBook();
    return view;
}

/// The dialog with a gate: the first progress report of the gated phase (1 the import, 2
/// the conversion) waits on the worker's thread until the test opens it.
class GatedImport : public CImportProgDaisy {
public:
    int gatedPhase = 0;

    int OnProgress(int done, int total) override
    {
        Hold(1);
        return CImportProgDaisy::OnProgress(done, total);
    }
    void Progress(int done, int total) override
    {
        Hold(2);
        CImportProgDaisy::Progress(done, total);
    }
    void Open() { m_gate.Open(); }
    /// Runs the dialog's messages until a worker waits at the gate.
    void WaitHeld(kelm::uitesting::UiSession& session) { m_gate.WaitHeld(session); }

private:
    void Hold(int phase)
    {
        if (phase == gatedPhase) m_gate.Hold();
    }

    kelm::dialogs::testing::WorkerGate m_gate;
};

/// A run of the dialog on the project in `dir` (the lent book open on it) importing `ncc`.
struct ImportRun : kelm::dialogs::testing::ProgressRun {
    CMyBook book;
    std::string project;

    void Lend(CImportProgDaisy& dialog, const std::string& dir, const std::string& ncc)
    {
        project = dir;
        ASSERT_GE(book.Open(kelm::book::testing::NccPath(dir).c_str(), nullptr), 1);
        dialog.SetBook(&book);
        dialog.SetSourceFile(ncc.c_str());
    }
    INT_PTR Start(CImportProgDaisy& dialog, bool start = true) { return Run(dialog, IDD_IMPORT, start); }
};

}  // namespace

// Into an empty project, without conversion, from the third-party sample book: the phases are
// said in order, F9 during the import says the status and the percentage, and the project
// takes the book's information and its recording format.
TEST(CImportProgDaisyTest, AnEmptyProjectTakesTheBookItsInformationAndFormat)
{
    if (!HaveAudioTools()) GTEST_SKIP() << "sox, soxi or ffprobe is missing";
    if (kelm::testing::SharedDir().empty()) GTEST_SKIP() << "no shared data folder";
    TempDir dir;
    const std::string ncc = Sample("dontworrybehappy") + "/ncc.html";
    MakeProject(dir.File("p"), {});
    ImportRun run;
    GatedImport dialog;
    dialog.gatedPhase = 1;
    dialog.m_bAudioConvert = FALSE;
    run.Lend(dialog, dir.File("p"), ncc);
    Lines opened, f9;
    run.s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND) {
        opened = run.s.Said();
        kelm::ui::InjectKey(VK_RETURN);
    });
    run.s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND) {
        dialog.WaitHeld(run.s.session);
        run.s.Said();
        kelm::ui::InjectKey(VK_F9);
    });
    run.s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND) {
        f9 = run.s.Said();
        dialog.Open();
    });
    run.AnswerNotice();
    EXPECT_EQ(run.Start(dialog, false), IDOK);

    EXPECT_TRUE(Holds(opened, "Import DAISY book, are you sure?")) << ::testing::PrintToString(opened);
    std::erase(f9, "queued Running.");
    EXPECT_EQ(f9, (Lines{"stop", "queued Importing DAISY book.", "queued 0 Percent Finished."}));
    EXPECT_EQ(run.notice, "End Confirm|Finished DAISY import.|The book is ready to edit.|");
    EXPECT_TRUE(Holds(run.said, "now Check")) << ::testing::PrintToString(run.said);
    EXPECT_TRUE(run.book.IsMidstParse()) << "the lent book is open again";

    const ProjectView view = ReadProject(run.project);
    EXPECT_EQ(std::string(view.info.strTitle), "Don&apos;t Worry, Be Happy Lyrics") << "stored escaped";
    EXPECT_EQ(std::string(view.info.strAuthor), "Bobby McFerrin");
    EXPECT_EQ(std::string(view.info.strLanguage), "en-US");
    EXPECT_EQ(std::string(view.info.strIdentifier), "F00000");
    ASSERT_FALSE(view.headings.empty());
    EXPECT_EQ(view.headings.size(), 7u);
    EXPECT_EQ(view.headings[1], "Introductio");
    // The format row is the title audio's, as ffprobe reads it.
    const std::string title = Sample("dontworrybehappy") + "/speechgen0001.mp3";
    const RecFormatRow& row = g_recFormats[REC_FORMAT_DEFAULT];
    EXPECT_EQ(ProbeStream(title), "mp3," + std::to_string(row.dwSampleRate) + "," + std::to_string(row.dwChannels));
    EXPECT_EQ(view.info.dwFormat, row.dwFormat);
    EXPECT_EQ(view.info.dwBitRate, row.dwBitRate);
    EXPECT_EQ(view.info.dwSampleRate, row.dwSampleRate);
    const std::string log = RecordLog();
    EXPECT_NE(log.find("BookImport " + ncc + " to " + kelm::book::testing::NccPath(run.project)), std::string::npos)
        << log;
}

// With conversion: into an empty project, into one with audio and into one with a table of
// contents only. What the project held stays as it was, the book's sections follow, and
// every new audio file is in the project's format.
TEST(CImportProgDaisyTest, TheBookFollowsWhatTheProjectHeldAndItsAudioIsConverted)
{
    if (!HaveAudioTools()) GTEST_SKIP() << "sox, soxi or ffprobe is missing";
    const kelm::testing::TempDaisyBook book(kelm::testing::SmallBook());
    ASSERT_TRUE(kelm::testing::MakeClipAudio(book.Layout(), book.Folder()));
    const kelm::testing::DaisyCheckReport check = kelm::testing::RunDaisyCheck(book.Folder());
    if (check.available) {
        EXPECT_EQ(check.errors, 0) << check.output;
    }

    struct Case {
        const char* name;
        std::vector<Section> held;
        const char* title;  ///< the project's title afterwards
    };
    const Case cases[] = {
        {"empty", {}, "Small book"},
        {"with audio", {{"Recorded one", 2}, {"Recorded two", 1}}, "Studio title"},
        {"table of contents only", {{"Part A", 0}, {"Part B", 0}}, "Studio title"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string project = dir.File("p");
        MakeProject(project, c.held);
        const ProjectView before = ReadProject(project);
        std::vector<std::string> oldBytes;
        for (const std::string& file : before.audio) oldBytes.push_back(ReadFileBytes(project + "/" + file));

        ImportRun run;
        CImportProgDaisy dialog;
        run.Lend(dialog, project, book.Ncc());
        run.AnswerNotice();
        ASSERT_EQ(run.Start(dialog), IDOK);
        EXPECT_TRUE(Holds(run.said, "Importing DAISY book.")) << ::testing::PrintToString(run.said);
        EXPECT_TRUE(Holds(run.said, "Converting audio.")) << ::testing::PrintToString(run.said);
        EXPECT_EQ(run.notice, "End Confirm|Finished DAISY import.|The book is ready to edit.|");

        const ProjectView after = ReadProject(project);
        std::vector<std::string> headings;
        for (const Section& s : c.held) headings.push_back(s.heading);
        for (const char* h : {"Small book", "Chapter one", "Chapter two"}) headings.emplace_back(h);
        EXPECT_EQ(after.headings, headings);
        EXPECT_EQ(std::string(after.info.strTitle), c.title);
        EXPECT_EQ(after.info.dwSampleRate, 22050u) << "the project keeps its format";
        ASSERT_GE(after.audio.size(), before.audio.size());
        for (size_t i = 0; i < before.audio.size(); ++i) {
            EXPECT_EQ(after.audio[i], before.audio[i]);
            EXPECT_TRUE(ReadFileBytes(project + "/" + after.audio[i]) == oldBytes[i]) << after.audio[i];
        }
        ASSERT_GT(after.audio.size(), before.audio.size());
        for (size_t i = before.audio.size(); i < after.audio.size(); ++i) {
            SCOPED_TRACE(after.audio[i]);
            const std::string file = project + "/" + after.audio[i];
            EXPECT_EQ(ProbeStream(file), "pcm_s16le,22050,1");
        }
    }
}

// Failures end with Cancel, keep what was imported, and say why in an error notice.
TEST(CImportProgDaisyTest, FailuresSayWhyAndKeepWhatWasImported)
{
    if (!HaveAudioTools()) GTEST_SKIP() << "sox, soxi or ffprobe is missing";
    const kelm::testing::TempDaisyBook book(kelm::testing::SmallBook());
    ASSERT_TRUE(kelm::testing::MakeClipAudio(book.Layout(), book.Folder()));
    TempDir damaged;
    kelm::testing::WriteFileBytes(damaged.File("ncc.html"), "<html><body>no headings <h1");

    // The size of an empty project: a limit one byte above it lets the first heading in.
    DWORD emptySize = 0;
    {
        TempDir dir;
        MakeProject(dir.File("p"), {});
        CMyBook probe;
        ASSERT_EQ(probe.Open(kelm::book::testing::NccPath(dir.File("p")).c_str(), nullptr), 1);
        ASSERT_TRUE(probe.GetBookNccSize(&emptySize));
        probe.CloseBook();
    }
    struct Case {
        const char* name;
        std::string ncc;
        DWORD limit;
        bool unreadableProject;
        std::string notice;
        std::vector<std::string> headings;
    };
    const Case cases[] = {
        {"size limit", book.Ncc(), emptySize + 1, false, "Error|Unknown error.|Try again.|", {"Small book"}},
        {"damaged book", damaged.File("ncc.html"), 0, false,
         "Error|Incorrect project data.|The project can not be opened.|", {}},
        {"book deleted after the choice", damaged.File("gone/ncc.html"), 0, false,
         "Error|Incorrect project data.|The project can not be opened.|", {}},
        {"project that does not open", book.Ncc(), 0, true, "Error|Access error.|Access error.|", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string project = dir.File("p");
        MakeProject(project, {});
        ImportRun run;
        CImportProgDaisy dialog;
        dialog.m_bAudioConvert = FALSE;
        if (c.limit) dialog.SetImportSizeLimit(c.limit);
        run.Lend(dialog, project, c.ncc);
        if (c.unreadableProject) {
            // The project's file is damaged after the book was lent.
            run.book.CloseBook();
            kelm::testing::WriteFileBytes(kelm::book::testing::NccPath(project), "not a project");
            run.book.Open(kelm::book::testing::NccPath(project).c_str(), nullptr);
        }
        run.AnswerNotice();
        EXPECT_EQ(run.Start(dialog), IDCANCEL);
        EXPECT_EQ(run.notice, c.notice);
        if (!c.unreadableProject) {
            EXPECT_EQ(ReadProject(project).headings, c.headings);
        }
    }
}

// Cancel while importing and while converting: Stop ends the run with "Cancelled.", the log
// says so, what was written stays and the lent book is open again.
TEST(CImportProgDaisyTest, StopDuringEitherPhaseCancels)
{
    if (!HaveAudioTools()) GTEST_SKIP() << "sox, soxi or ffprobe is missing";
    const kelm::testing::TempDaisyBook book(kelm::testing::SmallBook());
    ASSERT_TRUE(kelm::testing::MakeClipAudio(book.Layout(), book.Folder()));
    for (const int phase : {1, 2}) {
        SCOPED_TRACE(phase == 1 ? "importing" : "converting");
        TempDir dir;
        const std::string project = dir.File("p");
        MakeProject(project, {{"Recorded", 1}});
        ImportRun run;
        GatedImport dialog;
        dialog.gatedPhase = phase;
        run.Lend(dialog, project, book.Ncc());
        std::string question;
        bool cancelEnabled = true;
        run.s.session.WhenModal({"", false, IDD_IMPORT}, {{VK_RETURN, 0}});
        run.s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND) {
            dialog.WaitHeld(run.s.session);
            kelm::ui::InjectKey(VK_ESCAPE);
        });
        run.s.session.WhenModal({"", false, IDD_CHECK}, [&](HWND box) {
            question = kelm::dialogs::testing::NoticeText(box);
            kelm::ui::InjectKey(VK_RETURN);  // Stop
        });
        run.s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND w) {
            cancelEnabled = IsWindowEnabled(GetDlgItem(w, IDCANCEL)) != FALSE;
            dialog.Open();
        });
        EXPECT_EQ(run.Start(dialog, false), IDCANCEL);
        EXPECT_EQ(dialog.GetPhase(), phase);
        EXPECT_EQ(question, "Check|Cancel import DAISY book,|are you sure?|");
        EXPECT_FALSE(cancelEnabled);
        EXPECT_TRUE(Holds(run.said, "now Cancelled.")) << ::testing::PrintToString(run.said);
        const std::string log = RecordLog();
        EXPECT_NE(log.find("Cancel\nCanceled\n"), std::string::npos) << log;
        EXPECT_TRUE(run.book.IsMidstParse());
        const ProjectView after = ReadProject(project);
        ASSERT_FALSE(after.headings.empty());
        EXPECT_EQ(after.headings.front(), "Recorded");
        if (phase == 2) {
            EXPECT_EQ(after.headings.size(), 4u) << "the import had ended";
        }
    }
}

// Automatic mode starts by itself and ends with OK without a notice; a dialog that goes
// while the import runs stops the worker and waits for it (clean under the sanitizers).
TEST(CImportProgDaisyTest, AutomaticModeAndADialogGoneMidImport)
{
    if (!HaveAudioTools()) GTEST_SKIP() << "sox, soxi or ffprobe is missing";
    const kelm::testing::TempDaisyBook book(kelm::testing::SmallBook());
    ASSERT_TRUE(kelm::testing::MakeClipAudio(book.Layout(), book.Folder()));
    {
        TempDir dir;
        MakeProject(dir.File("p"), {});
        ImportRun run;
        CImportProgDaisy dialog;
        dialog.m_bAutoStart = TRUE;
        dialog.m_bAudioConvert = FALSE;
        run.Lend(dialog, dir.File("p"), book.Ncc());
        EXPECT_EQ(run.Start(dialog, false), IDOK);
        EXPECT_EQ(run.notice, "");
        EXPECT_FALSE(Holds(run.said, "Finished DAISY import.")) << ::testing::PrintToString(run.said);
        EXPECT_EQ(ReadProject(dir.File("p")).headings.size(), 3u);
    }
    {
        TempDir dir;
        MakeProject(dir.File("p"), {});
        ImportRun run;
        GatedImport dialog;
        dialog.gatedPhase = 1;
        run.Lend(dialog, dir.File("p"), book.Ncc());
        run.s.session.WhenModal({"", false, IDD_IMPORT}, {{VK_RETURN, 0}});
        run.s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND w) {
            dialog.WaitHeld(run.s.session);
            EndDialog(w, IDABORT);
            dialog.Open();
        });
        EXPECT_EQ(run.Start(dialog, false), IDABORT);
        EXPECT_TRUE(run.book.IsMidstParse());
    }
}

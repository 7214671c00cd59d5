// The build book dialog over the harness with the test voice and the English plug-in: with
// scripted workers for every end code, question and fault, and with the real workers on
// projects the book model makes over sox and lame audio, judged by xmllint, ffprobe and
// daisy202-check.
#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/CBuildBookDlg.h"
#include "app/dialogs/tests/BookBesideProject.h"
#include "app/dialogs/tests/DialogSession.h"
#include "app/dialogs/tests/WorkerGate.h"
#include "app/shellbase/CBookFileScan.h"
#include "app/shellbase/CMyBook.h"
#include "app/shellbase/RecFormat.h"
#include "app/shellbase/ShellUtil.h"
#include "app/shellbase/tests/BookFixture.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Input.h"
#include "platform/ui/testing/UiHarness.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::dialogs::testing::DialogSession;
using kelm::dialogs::testing::Holds;
using kelm::dialogs::testing::Lines;
using kelm::dialogs::testing::RecordLog;
using kelm::dialogs::testing::ProbeStream;
using kelm::dialogs::testing::NoticeText;
using kelm::testing::ReadFileBytes;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;

namespace fs = std::filesystem;

namespace {

/// What the scripted workers answer, and the calls they were given in order.
struct Script {
    int checkResult = -1;
    int deleteResult = -1;
    int joinCode = 0;
    int exportCode = 0;
    std::string held;  ///< the step ("check", "join") that reports nothing; the test ends it
    int errorPhraseId = 42;
    std::vector<std::string> calls;
    STDE_EXPORT_INFO exportInfo;
    std::string exportFolder;
    std::function<void()> onExport;  ///< run as the export starts
};

/// Scripted workers: each step reports its scripted result as it starts, on the dialog's
/// thread, through the same roads the program's workers take.
class FakeWorkers : public IBuildBookWorkers {
public:
    FakeWorkers(HWND owner, Script& script, CBuildBookDlg& sink) : m_owner(owner), m_script(script), m_sink(sink) {}
    ~FakeWorkers() override { m_script.calls.emplace_back("gone"); }

    bool StartCheck(LPCSTR) override
    {
        m_script.calls.emplace_back("check");
        if (m_script.checkResult >= 0) m_index = m_script.checkResult;
        if (m_script.held != "check") ::PostMessageA(m_owner, WM_BOOKSCAN_FINISHED, 0, m_script.checkResult);
        return true;
    }
    void StartDeleteStale() override
    {
        m_script.calls.emplace_back("delete");
        ::PostMessageA(m_owner, WM_BOOKSCAN_FINISHED, 1, m_script.deleteResult);
    }
    int GetSectionIndex() const override { return m_index; }
    void SetSectionIndex(int index) override { m_index = index; }
    bool StartJoinAudio(LPCSTR) override
    {
        m_script.calls.emplace_back("join");
        if (m_script.held != "join") m_sink.Finished(m_script.joinCode);
        return true;
    }
    bool StartExport(const STDE_EXPORT_INFO& info, LPCSTR, LPCSTR folder) override
    {
        m_script.calls.emplace_back("export");
        m_script.exportInfo = info;
        m_script.exportFolder = folder;
        if (m_script.onExport) m_script.onExport();
        m_sink.OnFinish(m_script.exportCode);
        return true;
    }
    int GetExportError(int* sectionId, int* phraseId) const override
    {
        *sectionId = 3;
        *phraseId = m_script.errorPhraseId;
        return 9;
    }
    void Cancel() override { m_script.calls.emplace_back("cancel"); }

private:
    HWND m_owner;
    Script& m_script;
    CBuildBookDlg& m_sink;
    int m_index = -1;
};

class ScriptedBuild : public CBuildBookDlg {
public:
    Script script;

protected:
    std::unique_ptr<IBuildBookWorkers> CreateWorkers(HWND owner) override
    {
        return std::make_unique<FakeWorkers>(owner, script, *this);
    }
};

int BarPosition(HWND dialog)
{
    return static_cast<int>(::SendMessageA(::GetDlgItem(dialog, IDC_PROGRESS_BAR), PBM_GETPOS, 0, 0));
}

/// A project of two sections of one phrase each (audio need not exist for the scripted
/// workers), with an identifier so that opening the dialog writes nothing.
void MakeSmallProject(const std::string& dir, const std::vector<std::vector<std::string>>& sections)
{
    fs::create_directories(dir);
    kelm::shell::testing::MakeLibraryBookOf(dir, sections);
    CMyBook book;
    IMDBOOK_PRJ_INFO info;
    ASSERT_EQ(book.Open(kelm::book::testing::NccPath(dir).c_str(), &info), 1);
    info.strIdentifier = "kept-0001";
    info.strLanguage = "en";
    ASSERT_EQ(book.SetProjectInfo(&info), 0);
    ASSERT_EQ(book.CloseBook(), 0);
}

/// A run of the dialog on the project in `dir`, the lent book open on it.
struct BuildRun {
    DialogSession s;
    CMyBook book;
    std::string project;
    std::string notice;  ///< the notice's caption and lines; empty when none came
    Lines said;

    void Lend(CBuildBookDlg& dialog, const std::string& dir)
    {
        project = kelm::book::testing::NccPath(dir);
        ASSERT_EQ(book.Open(project.c_str(), nullptr), 1);
        dialog.SetBook(&book);
        dialog.SetProjectPath(project.c_str());
    }
    void AnswerNotice()
    {
        s.session.WhenModal({"", false, IDD_END_CONFIRM}, [this](HWND box) {
            notice = NoticeText(box);
            kelm::ui::InjectKey(VK_RETURN);
        });
    }
    /// Presses Start (unless the test's own answers do), runs the dialog and keeps what was said.
    INT_PTR Run(CBuildBookDlg& dialog, bool pressStart = true)
    {
        if (pressStart) s.session.WhenModal({"", false, IDD_BUILD_BOOK}, {{VK_RETURN, 0}});
        const INT_PTR result = dialog.DoModal();
        said = s.Said();
        return result;
    }
};

constexpr const char* kFinished = "End Confirm|Finished build book process.|The book is ready to write to a CD.|";
constexpr const char* kIncorrect = "Error|Incorrect project data.|The project can not be opened.|";
constexpr const char* kAccess = "Error|Access error.|Access error.|";
constexpr const char* kUnknown = "Error|Unknown error.|Try again.|";
constexpr const char* kNoSpace = "Error|Not enough space available.|Make room on the disk.|";

}  // namespace

// Every end code of the last step: its "Record.log" line, the notice, its "Check" speech, the
// result and the phrase the view is to show; "Not enough space available." instead when the
// disk has 5 MiB free; with automatic start no success notice.
TEST(CBuildBookDlgTest, EachEndCodeGivesItsLogLineNoticeAndResult)
{
    struct Case {
        int code;
        bool diskFull;
        bool autoStart;
        const char* logLine;
        const char* notice;  ///< "" none
        INT_PTR result;
    };
    const Case cases[] = {
        {0, false, false, "DACV_ERR_SUCCES(0)", kFinished, IDOK},
        {0, false, true, "DACV_ERR_SUCCES(0)", "", IDOK},
        {-1, false, false, "DACV_ERR_PARSE_NCC(-1)", kIncorrect, IDCANCEL},
        {-1, true, false, "DACV_ERR_PARSE_NCC(-1)", kIncorrect, IDCANCEL},
        {-2, false, false, "DACV_ERR_CREATE_IMD(-2)", kUnknown, IDCANCEL},
        {-2, true, false, "DACV_ERR_CREATE_IMD(-2)", kNoSpace, IDCANCEL},
        {-3, false, false, "DACV_ERR_CANCELED(-3)\n Cenceled", "", IDCANCEL},
        {-4, false, false, "DACV_ERR_WRITE(-4)", kUnknown, IDCANCEL},
        {-5, true, false, "DACV_ERR_READ(-5)", kNoSpace, IDCANCEL},
        {-6, false, false, "DACV_ERR_ANALYZE(-6)", kAccess, IDCANCEL},
        {-6, true, false, "DACV_ERR_ANALYZE(-6)", kNoSpace, IDCANCEL},
        {-8, false, false, "UNKNOWN(-8)", kUnknown, IDCANCEL},
        {-999, true, false, "UNKNOWN(-999)", kNoSpace, IDCANCEL},
        {7, false, false, "UNKNOWN(7)", kUnknown, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + (c.diskFull ? " disk full" : "") + (c.autoStart ? " automatic" : ""));
        TempDir dir;
        MakeSmallProject(dir.File("p"), {{"a.wav"}, {"b.wav"}});
        // The disk fills up during the export (the compaction before wants room of its own).
        std::optional<kelm::platform::ScopedFreeSpace> space;
        BuildRun run;
        ScriptedBuild dialog;
        if (c.diskFull) dialog.script.onExport = [&] { space.emplace(dir.File("p").c_str(), 5ull << 20); };
        dialog.script.exportCode = c.code;
        dialog.SetAutoStart(c.autoStart);
        run.Lend(dialog, dir.File("p"));
        run.AnswerNotice();
        EXPECT_EQ(run.Run(dialog, !c.autoStart), c.result);

        EXPECT_EQ(run.notice, c.notice);
        EXPECT_EQ(Holds(run.said, "now Check"), *c.notice != '\0') << ::testing::PrintToString(run.said);
        EXPECT_EQ(Holds(run.said, "now Cancelled."), c.code == -3) << ::testing::PrintToString(run.said);
        EXPECT_EQ(dialog.script.calls, (std::vector<std::string>{"check", "delete", "join", "export", "cancel", "gone"}));
        const std::string log = RecordLog();
        EXPECT_NE(log.find(std::string(c.logLine) + "\n"), std::string::npos) << log;
        EXPECT_EQ(dialog.GetErrorPhraseId(), c.code == 0 || c.code == -3 ? 0 : 42);
        EXPECT_TRUE(run.book.IsMidstParse()) << "the lent book is open again";
        // The book is written into the project's folder, named by the program.
        EXPECT_EQ(dialog.script.exportFolder, dir.File("p"));
        EXPECT_EQ(std::string(dialog.script.exportInfo.strGenerator), std::string(GetAppTitleVersion()));
        EXPECT_EQ(std::string(dialog.script.exportInfo.strLanguage), "en");
    }
}

// The check's results: a project that cannot be read and a refused deletion end with "Access
// error."; an empty section asks, OK goes on from the worker's section and Cancel ends with
// that section current. The project holds a real empty section, which the text table's
// compaction refuses: that is left to the question.
TEST(CBuildBookDlgTest, TheCheckAsksAboutAnEmptySectionAndStopsOnAnUnreadableProject)
{
    struct Case {
        const char* name;
        int checkResult;
        int deleteResult;
        int answer;  ///< to the empty-section question; 0 none asked
        INT_PTR result;
        const char* notice;
        std::vector<std::string> calls;
        int currentSection;
    };
    const Case cases[] = {
        {"project unreadable", -2, -1, 0, IDCANCEL, kAccess, {"check", "cancel", "gone"}, 5},
        {"deletion refused", -1, -2, 0, IDCANCEL, kAccess, {"check", "delete", "cancel", "gone"}, 5},
        {"empty section kept", 1, -1, VK_ESCAPE, IDCANCEL, "", {"check", "cancel", "gone"}, 1},
        {"empty section passed", 1, -1, VK_RETURN, IDOK, kFinished,
         {"check", "delete", "join", "export", "cancel", "gone"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        MakeSmallProject(dir.File("p"), {{"a.wav"}, {}, {"b.wav"}});
        BuildRun run;
        ScriptedBuild dialog;
        dialog.script.checkResult = c.checkResult;
        dialog.script.deleteResult = c.deleteResult;
        dialog.SetCurrentSection(5);
        run.Lend(dialog, dir.File("p"));
        std::string question;
        if (c.answer) {
            run.s.session.WhenModal({"", false, IDD_CHECK}, [&](HWND box) {
                question = NoticeText(box);
                kelm::ui::InjectKey(c.answer);
            });
        }
        run.AnswerNotice();
        EXPECT_EQ(run.Run(dialog), c.result);
        EXPECT_EQ(run.notice, c.notice);
        EXPECT_EQ(dialog.script.calls, c.calls);
        EXPECT_EQ(dialog.GetCurrentSection(), c.currentSection);
        if (c.answer) {
            EXPECT_EQ(question, "Error|Empty section exists.|Delete, are you sure?|");
            EXPECT_TRUE(Holds(run.said, "Empty section exists. Delete, are you sure?")) << ::testing::PrintToString(run.said);
        }
    }
}

// Reports below the bar leave it where it is; a report past 32 bits of percent still reads
// right; F9 says the status and the percentage.
TEST(CBuildBookDlgTest, TheBarOnlyRisesAndTakesLargeCounts)
{
    TempDir dir;
    MakeSmallProject(dir.File("p"), {{"a.wav"}, {"b.wav"}});
    BuildRun run;
    ScriptedBuild dialog;
    dialog.script.held = "join";
    run.Lend(dialog, dir.File("p"));
    std::vector<int> positions;
    Lines f9;
    run.s.session.WhenModal({"", false, IDD_BUILD_BOOK}, {{VK_RETURN, 0}});
    run.s.session.WhenModal({"", false, IDD_BUILD_BOOK}, [&](HWND window) {
        for (const int percent : {50, 30, 70}) {
            dialog.Progress(percent, 100);
            run.s.session.RunUntilIdle();
            positions.push_back(BarPosition(window));
        }
        dialog.ReportProgress(3'000'000'000ull, 4'000'000'000ull);
        run.s.session.RunUntilIdle();
        positions.push_back(BarPosition(window));
        run.s.Said();
        kelm::ui::InjectKey(VK_F9);
    });
    run.s.session.WhenModal({"", false, IDD_BUILD_BOOK}, [&](HWND) {
        f9 = run.s.Said();
        dialog.Finished(0);
    });
    run.AnswerNotice();
    EXPECT_EQ(run.Run(dialog, false), IDOK);
    EXPECT_EQ(positions, (std::vector<int>{50, 50, 70, 75}));
    std::erase(f9, "queued Running.");
    EXPECT_EQ(f9, (Lines{"stop", "queued Running build book process.", "queued 75 Percent Finished."}));
}

// A stop confirmed while a step is just finishing: that step's result starts nothing more
// and the run ends "Cancelled."; the question says "Stop" and "Continue".
TEST(CBuildBookDlgTest, AStopConfirmedAsAStepEndsStartsNothingMore)
{
    struct Case {
        const char* held;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"check", {"check", "cancel", "cancel", "gone"}},
        {"join", {"check", "delete", "join", "cancel", "cancel", "gone"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        TempDir dir;
        MakeSmallProject(dir.File("p"), {{"a.wav"}, {"b.wav"}});
        BuildRun run;
        ScriptedBuild dialog;
        dialog.script.held = c.held;
        run.Lend(dialog, dir.File("p"));
        std::string question;
        run.s.session.WhenModal({"", false, IDD_BUILD_BOOK}, {{VK_RETURN, 0}});
        run.s.session.WhenModal({"", false, IDD_BUILD_BOOK}, {{VK_ESCAPE, 0}});
        run.s.session.WhenModal({"", false, IDD_CHECK}, [&](HWND box) {
            question = NoticeText(box);
            kelm::ui::InjectKey(VK_RETURN);
        });
        run.s.session.WhenModal({"", false, IDD_BUILD_BOOK}, [&](HWND window) {
            // The held step finishes its own work only now.
            if (std::string(c.held) == "check")
                ::PostMessageA(window, WM_BOOKSCAN_FINISHED, 0, -1);
            else
                dialog.Finished(0);
        });
        run.AnswerNotice();
        EXPECT_EQ(run.Run(dialog, false), IDCANCEL);
        EXPECT_EQ(question, "Check|Cancel build book,|are you sure?|");
        EXPECT_EQ(dialog.script.calls, c.calls);
        EXPECT_EQ(run.notice, "");
        EXPECT_TRUE(Holds(run.said, "now Cancelled.")) << ::testing::PrintToString(run.said);
        EXPECT_NE(RecordLog().find("Cancel \n"), std::string::npos);
    }
}

// A text table or page write that fails ends the run with "Access error." before any audio is
// joined or book written; every write of both steps is failed in turn.
TEST(CBuildBookDlgTest, AFailedTextTableOrPageWriteStopsTheRun)
{
    bool textTableFailed = false;
    bool pagesFailed = false;
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        TempDir dir;
        MakeSmallProject(dir.File("p"), {{"a.wav"}, {"b.wav"}});
        BuildRun run;
        ScriptedBuild dialog;
        run.Lend(dialog, dir.File("p"));
        std::optional<kelm::platform::FailNthWrite> failure;
        run.s.session.WhenModal({"", false, IDD_BUILD_BOOK}, [&](HWND) {
            failure.emplace(n);
            kelm::ui::InjectKey(VK_RETURN);
        });
        run.AnswerNotice();
        const INT_PTR result = run.Run(dialog, false);
        const bool fired = failure->Fired();
        failure.reset();
        if (!fired) {
            EXPECT_EQ(result, IDOK);
            break;
        }
        if (result == IDOK) continue;  // the failed write was one of the log's
        EXPECT_EQ(run.notice, kAccess);
        const auto& calls = dialog.script.calls;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "join"), 0);
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "export"), 0);
        if (calls.front() == "check") pagesFailed = true;
        else textTableFailed = true;
        // The project still opens.
        CMyBook again;
        EXPECT_EQ(again.Open(run.project.c_str(), nullptr), 1);
        again.CloseBook();
    }
    EXPECT_TRUE(textTableFailed);
    EXPECT_TRUE(pagesFailed);
}

namespace {

/// Workers whose audio joining blocks on a thread of its own until cancelled, then reports
/// -3 from there.
class BlockingWorkers : public FakeWorkers {
public:
    using FakeWorkers::FakeWorkers;
    ~BlockingWorkers() override
    {
        Cancel();
        if (m_thread.joinable()) m_thread.join();
    }
    bool StartJoinAudio(LPCSTR) override
    {
        m_thread = std::thread([this] {
            {
                std::unique_lock lock(m_mutex);
                m_started = true;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return m_cancelled; });
            }
            Sink().Progress(1, 2);
            Sink().Finished(-3);
        });
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_started; });
        return true;
    }
    void Cancel() override
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        m_changed.notify_all();
    }
    CBuildBookDlg* sink = nullptr;

private:
    CBuildBookDlg& Sink() { return *sink; }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_started = false;
    bool m_cancelled = false;
    std::thread m_thread;
};

class BlockedBuild : public ScriptedBuild {
protected:
    std::unique_ptr<IBuildBookWorkers> CreateWorkers(HWND owner) override
    {
        auto workers = std::make_unique<BlockingWorkers>(owner, script, *this);
        workers->sink = this;
        return workers;
    }
};

}  // namespace

// The dialog ended while a worker runs: the worker is stopped and waited for before it goes,
// its late reports reach nothing, and the lent book opens again.
TEST(CBuildBookDlgTest, TheDialogGoneMidRunWaitsForItsWorker)
{
    TempDir dir;
    MakeSmallProject(dir.File("p"), {{"a.wav"}, {"b.wav"}});
    BuildRun run;
    auto dialog = std::make_unique<BlockedBuild>();
    run.Lend(*dialog, dir.File("p"));
    run.s.session.WhenModal({"", false, IDD_BUILD_BOOK}, {{VK_RETURN, 0}});
    run.s.session.WhenModal({"", false, IDD_BUILD_BOOK}, [&](HWND window) { ::EndDialog(window, IDABORT); });
    EXPECT_EQ(dialog->DoModal(), IDABORT);
    run.s.Said();
    EXPECT_TRUE(run.book.IsMidstParse());
    dialog.reset();
    run.s.session.RunUntilIdle();
}

namespace {

bool HaveAudioTools()
{
    for (const char* tool : {"sox", "lame", "ffprobe", "xmllint"})
        if (!kelm::testing::HaveProgram(tool)) return false;
    return true;
}

/// A project by the book model in the format of `row`, two sections of two 1 s phrases: in
/// PCM the first section's phrases lie in two files; in MP3 each section has one file.
void MakeRecordedProject(const std::string& dir, int row)
{
    const bool mp3 = g_recFormats[row].dwFormat == 4;
    const std::vector<std::vector<std::string>> sections =
        mp3 ? std::vector<std::vector<std::string>>{{"s1.mp3", "s1.mp3"}, {"s2.mp3", "s2.mp3"}}
            : std::vector<std::vector<std::string>>{{"s1a.wav", "s1b.wav"}, {"s2.wav", "s2.wav"}};
    fs::create_directories(dir);
    kelm::shell::testing::MakeLibraryBookOf(dir, sections);
    std::set<std::string> files;
    for (const auto& section : sections) files.insert(section.begin(), section.end());
    int tone = 300;
    for (const std::string& file : files) {
        // Each phrase p of a section spans p to p + 1 s of its file: two seconds cover both.
        const std::string wav = dir + "/" + (mp3 ? file + ".src.wav" : file);
        ASSERT_EQ(RunCommand("sox -n -r 22050 -c 1 -b 16 " + ShellQuote(wav) + " synth 2 sine " +
                             std::to_string(tone += 80) + " vol 0.3")
                      .exitCode,
                  0);
        if (!mp3) continue;
        ASSERT_EQ(RunCommand("lame --quiet -b 32 -m m " + ShellQuote(wav) + " " + ShellQuote(dir + "/" + file)).exitCode,
                  0);
        fs::remove(wav);
    }
    CMyBook book;
    IMDBOOK_PRJ_INFO info;
    ASSERT_EQ(book.Open(kelm::book::testing::NccPath(dir).c_str(), &info), 1);
    ASSERT_EQ(SetRecFormat(row, &info), 1);
    info.strLanguage = "en";
    ASSERT_EQ(book.SetProjectInfo(&info), 0);
    ASSERT_EQ(book.CloseBook(), 0);
}

/// The audio files the SMIL files of a book folder name, once each.
std::set<std::string> SmilAudio(const std::string& folder)
{
    std::set<std::string> names;
    const std::regex source("<audio[^>]*src=\"([^\"]+)\"");
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().extension() != ".smil") continue;
        const std::string text = ReadFileBytes(entry.path().string());
        for (std::sregex_iterator it(text.begin(), text.end(), source), end; it != end; ++it) names.insert((*it)[1]);
    }
    return names;
}

/// The positions of `lines` in `log`, in order; fails at the first not found after the last.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& lines)
{
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = log.find(line + "\n", at);
        ASSERT_NE(found, std::string::npos) << line << " after byte " << at << " of\n" << log;
        at = found + line.size();
    }
}

}  // namespace

// A real build of a PCM and of an MP3 project: the book and its SMIL files are well formed
// and pass daisy202-check, each section plays from one audio file in the book's format, the
// pages lie beside the book, the empty identifier became the time, "Record.log" holds the
// steps in order and the project opens again.
TEST(CBuildBookDlgTest, ARealBuildWritesAValidBookFromThePcmOrMp3Project)
{
    if (!HaveAudioTools()) GTEST_SKIP() << "sox, lame, ffprobe or xmllint is missing";
    struct Case {
        int row;
        const char* probe;
    };
    const Case cases[] = {{2, "pcm_s16le,22050,1"}, {REC_FORMAT_DEFAULT, "mp3,22050,1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(g_recFormats[c.row].name);
        TempDir dir;
        const std::string folder = dir.File("book");
        MakeRecordedProject(folder, c.row);
        BuildRun run;
        CBuildBookDlg dialog;
        run.Lend(dialog, folder);
        run.AnswerNotice();
        ASSERT_EQ(run.Run(dialog), IDOK);
        EXPECT_EQ(run.notice, kFinished);
        EXPECT_TRUE(Holds(run.said, "Checking the project.")) << ::testing::PrintToString(run.said);
        EXPECT_TRUE(Holds(run.said, "Writing the book information.")) << ::testing::PrintToString(run.said);

        kelm::dialogs::testing::ExpectBookBesideProject(folder, 2);
        const std::set<std::string> audio = SmilAudio(folder);
        EXPECT_EQ(audio.size(), 2u) << ::testing::PrintToString(audio);
        for (const std::string& name : audio) EXPECT_EQ(ProbeStream(folder + "/" + name), c.probe) << name;
        EXPECT_TRUE(fs::exists(dir.File("discinfo.html")));
        EXPECT_TRUE(fs::exists(dir.File("KVRInfo.html")));

        ASSERT_TRUE(run.book.IsMidstParse()) << "the project opens again";
        IMDBOOK_PRJ_INFO info;
        ASSERT_EQ(run.book.GetProjectInfo(&info), 0);
        EXPECT_TRUE(std::regex_match(std::string(info.strIdentifier), std::regex("[0-9]{12}"))) << info.strIdentifier;
        ExpectInOrder(RecordLog(), {"##### Build book start #####", "Checking the project.", "##### Create discinfo #####",
                                    "Writing the book information.", "##### ExportDaisy #####", "DACV_ERR_SUCCES(0)",
                                    "Finished"});
    }
}

namespace {

/// The real dialog whose export waits at its first progress report until the test opens it.
class GatedBuild : public CBuildBookDlg {
public:
    int OnProgress(int done, int total) override
    {
        gate.Hold();
        return CBuildBookDlg::OnProgress(done, total);
    }
    kelm::dialogs::testing::WorkerGate gate;
};

}  // namespace

// Stop during the export: "Cancelled." after the queue is waited out, no notice, Cancel, and
// the project opens again with its sections and every phrase's audio; no book is left.
TEST(CBuildBookDlgTest, StopDuringTheExportLeavesTheProjectAndNoBook)
{
    if (!HaveAudioTools()) GTEST_SKIP() << "sox, lame, ffprobe or xmllint is missing";
    TempDir dir;
    const std::string folder = dir.File("book");
    MakeRecordedProject(folder, 2);
    BuildRun run;
    GatedBuild dialog;
    run.Lend(dialog, folder);
    run.s.session.WhenModal({"", false, IDD_BUILD_BOOK}, {{VK_RETURN, 0}});
    run.s.session.WhenModal({"", false, IDD_BUILD_BOOK}, [&](HWND) {
        dialog.gate.WaitHeld(run.s.session);
        kelm::ui::InjectKey(VK_ESCAPE);
    });
    run.s.session.WhenModal({"", false, IDD_CHECK}, {{VK_RETURN, 0}});
    run.s.session.WhenModal({"", false, IDD_BUILD_BOOK}, [&](HWND) { dialog.gate.Open(); });
    run.AnswerNotice();
    EXPECT_EQ(run.Run(dialog, false), IDCANCEL);
    EXPECT_EQ(run.notice, "");
    EXPECT_TRUE(Holds(run.said, "now Cancelled.")) << ::testing::PrintToString(run.said);
    EXPECT_FALSE(fs::exists(folder + "/ncc.html"));
    for (const auto& entry : fs::directory_iterator(folder)) EXPECT_NE(entry.path().extension(), ".smil");

    ASSERT_TRUE(run.book.IsMidstParse()) << "the project opens again";
    EXPECT_EQ(run.book.GetSectionCount(), 2u);
    EXPECT_EQ(run.book.GetPhraseCountFrom(0), 4u);
    IMDBOOK_PHR_INFO phrase;
    IMDBOOK_SEC_INFO section;
    std::vector<int> ids;
    run.book.OpenSection(0, nullptr);
    while (run.book.RequestNextSection(&section) >= 0) ids.push_back(section.iSectionID);
    for (const int id : ids) {
        run.book.OpenSection(id, nullptr);
        run.book.OpenPhrase(0, nullptr);
        while (run.book.RequestNextPhrase(&phrase) >= 0)
            EXPECT_TRUE(fs::exists(folder + "/" + std::string(phrase.strAudioName))) << phrase.strAudioName;
    }
}

// The CD writing dialog through the harness with the test voice, over an emulated drive:
// a book the book model makes and the DAISY export builds goes onto the disc, which
// isoinfo, xorriso and 7z then read; what is spoken on the way, the notices of every
// failure, and the commands the drive was sent.
#include "app/dialogs/CCDWriteProgDlg.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <cstring>
#include <functional>
#include <map>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/tests/DialogSession.h"
#include "app/shellbase/CMyBook.h"
#include "lib/daisy/tests/ConversionTesting.h"
#include "lib/daisy/tests/DaisyCheck.h"
#include "lib/disc/CNormalCDWrite.h"
#include "lib/disc/tests/DriveTestSupport.h"
#include "lib/disc/tests/IsoListing.h"
#include "platform/WinFile.h"
#include "platform/scsi/EmulatedDisc.h"
#include "platform/testing/ScopedEmulatedDrive.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/Input.h"
#include "platform/ui/Menus.h"
#include "platform/ui/testing/UiHarness.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::dialogs::testing::Lines;
using kelm::dialogs::testing::ProgressRun;
using kelm::testing::ReadFileBytes;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

namespace {

constexpr BYTE kWrite10 = 0x2A;
constexpr BYTE kPreventAllow = 0x1E;
constexpr BYTE kStartStop = 0x1B;

/// The dialog with what each status left behind: the phase, whether Cancel was enabled and
/// Close in the system menu grayed. At the first phase 4 it is asked, as F9 asks, to say
/// where it is.
class WatchedDialog : public CCDWriteProgDlg {
public:
    WatchedDialog() : CCDWriteProgDlg(TRUE) {}

    struct Seen {
        int phase;
        bool cancelEnabled;
        bool closeGrayed;
    };
    std::vector<Seen> seen;
    /// Runs once, as the first status is shown.
    std::function<void()> onFirstStatus;

protected:
    afx_msg LRESULT OnStatus(WPARAM wParam, LPARAM lParam)
    {
        const int before = GetPhase();
        OnWriteStatusMessage(wParam, lParam);
        const HMENU menu = ::GetSystemMenu(GetSafeHwnd(), FALSE);
        // EnableMenuItem answers the state before; the state is put back at once.
        const UINT state = ::EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
        ::EnableMenuItem(menu, SC_CLOSE, MF_BYCOMMAND | (state & MF_GRAYED));
        seen.push_back({GetPhase(), ::IsWindowEnabled(::GetDlgItem(GetSafeHwnd(), IDCANCEL)) != FALSE,
                        (state & MF_GRAYED) != 0});
        if (before != 4 && GetPhase() == 4) SpeakInformation(TRUE);
        if (onFirstStatus) std::exchange(onFirstStatus, nullptr)();
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(WatchedDialog, CCDWriteProgDlg)
    ON_MESSAGE(CCDWriteProgDlg::kWriteStatus, OnStatus)
END_MESSAGE_MAP()

/// Ends the process with a message when a test has not finished within its time: a wait
/// that never ends must fail the run, not hang it.
class Watchdog {
public:
    explicit Watchdog(std::chrono::minutes limit)
        : m_thread([this, limit] {
              std::unique_lock<std::mutex> lock(m_lock);
              if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
                  std::fprintf(stderr, "watchdog: %s did not finish in time\n",
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
                  std::abort();
              }
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_finished = true;
        }
        m_done.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

/// While the CD writing dialog waits, the session's fake clock is moved on a few
/// milliseconds at each of its idle visits, so that the writer's and the preparation's
/// timed waits come due; a question or notice opened meanwhile gets its own answers.
void KeepClockMoving(kelm::uitesting::UiSession& session)
{
    session.WhenModal({"", false, IDD_CD_WRITING}, [&session](HWND) {
        KeepClockMoving(session);
        session.RunFor(5);
    });
}

std::vector<std::string> FilesOf(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool IsBookFile(const std::string& name, bool master)
{
    for (const char* ending : {".mp3", ".wav", ".smil", ".html"})
        if (name.size() > std::strlen(ending) && name.ends_with(ending)) return true;
    return master && (name == "Ncc.imdn" || name == "ImdTxtTabl.imtt" || name == "ImdPhrInfo.imph");
}

std::string Tool(const std::string& command)
{
    const auto result = RunCommand(kelm::disc::testing::Tools() + command + " 2>&1");
    EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.output;
    return result.output;
}

/// The lines of `said` holding each of `texts`, in that order (gaps allowed).
bool SaidInOrder(const Lines& said, const std::vector<std::string>& texts)
{
    auto at = said.begin();
    for (const std::string& text : texts) {
        at = std::find_if(at, said.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
        if (at == said.end()) return false;
        ++at;
    }
    return true;
}

size_t Count(const std::vector<kelm::platform::EmulatedCommand>& log, BYTE opcode)
{
    return static_cast<size_t>(std::count_if(log.begin(), log.end(), [opcode](const auto& c) { return !c.cdb.empty() && c.cdb[0] == opcode; }));
}

/// The last PREVENT ALLOW left the medium removable, and a START STOP UNIT ejected it.
bool EjectedAndUnlocked(const std::vector<kelm::platform::EmulatedCommand>& log)
{
    const auto lastLock = std::find_if(log.rbegin(), log.rend(), [](const auto& c) { return c.cdb[0] == kPreventAllow; });
    const bool unlocked = lastLock != log.rend() && (lastLock->cdb[4] & 1) == 0;
    const bool ejected = std::any_of(log.begin(), log.end(), [](const auto& c) {
        return c.cdb[0] == kStartStop && (c.cdb[4] & 3) == 2 && c.status == 0;
    });
    return unlocked && ejected;
}

struct Options {
    bool master = false;
    bool onTheFly = false;
    /// Escape pressed (and the cancel question answered Stop) as soon as Start was.
    bool cancelAtStart = false;
    /// Answers to the questions on the way (template, key), in order.
    std::vector<std::pair<int, UINT>> answers = {};
    /// Runs as the first status is shown (the preparation has named its first file).
    std::function<void()> onFirstStatus = {};
};

struct Outcome {
    INT_PTR result = 0;
    std::string notice;  ///< caption and lines of the notice, empty when none
    std::string resultBox;  ///< the three-line result dialog's caption and lines
    Lines said;
    std::vector<kelm::platform::EmulatedCommand> log;
    std::vector<WatchedDialog::Seen> seen;
    bool bookOpenAgain = false;
};

class CDWriteProgDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"isoinfo", "xorriso", "7z", "sox", "lame"})
            if (!kelm::testing::HaveProgram(tool)) GTEST_SKIP() << tool << " is needed (scripts/packages.txt)";
        std::filesystem::create_directories(m_temp);
    }
    void TearDown() override
    {
        m_drive.reset();
        // Every work file of the writer, the image file among them, went with the disc.
        if (std::filesystem::exists(m_temp)) {
            EXPECT_EQ(FilesOf(m_temp), std::vector<std::string>{});
        }
    }

    void Insert(kelm::platform::EmulatedIdentity identity = {})
    {
        m_drive.reset();
        m_drive = std::make_unique<kelm::testing::ScopedEmulatedDrive>('E', m_disc, identity);
        // The disc an earlier write ejected is put back, and the drive's note of the load
        // taken, so that nothing waits for a disc (on the session's clock, which only
        // the test moves).
        const BYTE load[6] = {kStartStop, 0, 0, 0, 3, 0};
        const BYTE ready[6] = {};
        m_drive->Drive().Execute(load, kelm::platform::ScsiDirection::None, nullptr, 0, 1000);
        m_drive->Drive().Execute(ready, kelm::platform::ScsiDirection::None, nullptr, 0, 1000);
        m_drive->Drive().Execute(ready, kelm::platform::ScsiDirection::None, nullptr, 0, 1000);
    }

    /// The CD write command's part, then the dialog on the book of `project`.
    Outcome Write(const std::string& project, const Options& options = {})
    {
        Outcome outcome;
        ProgressRun run;
        CMyBook book;
        // A missing project is made new (2) as the view would make it.
        const bool existed = std::filesystem::exists(project);
        EXPECT_EQ(book.Open(project.c_str(), nullptr), existed ? 1 : 2);
        WatchedDialog dialog;
        CNormalCDWrite writer;
        EXPECT_EQ(writer.OpenInterface(nullptr, &dialog), 1);
        EXPECT_EQ(writer.ConnectDrive("E:"), 1);
        int out = 0;
        EXPECT_EQ(writer.OpenWriteDisc("E:", 1, 0, &out), 1) << out;
        CDWRITEREQUEST request{};
        request.info.nOnTheFly = options.onTheFly ? 1 : 0;
        request.info.nWriteSpeed = 8;
        std::snprintf(request.info.szVolumeId, sizeof request.info.szVolumeId, "ISO9660");
        std::memcpy(request.szDriveLetter, "E:\0", 3);
        request.nMasterProject = options.master ? 1 : 0;
        request.nDriveLocked = writer.DriveLock();
        request.pWriter = &writer;
        dialog.SetBook(&book);
        dialog.SetRequest(&request);
        dialog.onFirstStatus = options.onFirstStatus;
        m_drive->Drive().ClearLog();

        if (options.cancelAtStart) {
            run.s.session.WhenModal({"", false, IDD_CD_WRITING}, {{VK_RETURN, 0}});
            run.s.session.WhenModal({"", false, IDD_CD_WRITING}, {{VK_ESCAPE, 0}});
            run.s.session.WhenModal({"", false, IDD_CHECK}, {{VK_RETURN, 0}});  // "Stop"
        } else {
            run.s.session.WhenModal({"", false, IDD_CD_WRITING}, {{VK_RETURN, 0}});
        }
        KeepClockMoving(run.s.session);
        for (const auto& [templateId, key] : options.answers)
            run.s.session.WhenModal({"", false, templateId}, {{key, 0}});
        run.s.session.WhenModal({"", false, IDD_END_CONFIRM}, [&](HWND box) {
            outcome.notice = kelm::dialogs::testing::NoticeText(box);
            kelm::ui::InjectKey(VK_RETURN);
        });
        run.s.session.WhenModal({"", false, IDD_END_CONFIRM_BOOK}, [&](HWND box) {
            outcome.resultBox = kelm::dialogs::testing::NoticeText(box) +
                                kelm::dialogs::testing::ItemText(box, IDC_MESSAGE_LINE3);
            kelm::ui::InjectKey(VK_RETURN);
        });
        outcome.result = run.Run(dialog, IDD_CD_WRITING, false);
        outcome.said = run.said;
        outcome.log = m_drive->Drive().Log();
        outcome.seen = dialog.seen;
        outcome.bookOpenAgain = book.IsMidstParse() != 0;
        EXPECT_EQ(writer.IsOpenInterface(), 0);
        return outcome;
    }

    std::string Image() const { return m_disc + "/disc.img"; }
    /// The root of the last session as isoinfo lists it.
    std::string LastSession(const std::string& arguments)
    {
        const kelm::platform::EmulatedDisc state = m_drive->Drive().Disc();
        const DWORD start = state.tracks.empty() ? 0 : state.tracks.back().start;
        return Tool("isoinfo -T " + std::to_string(start) + " -J " + arguments + " -i " + ShellQuote(Image()));
    }

    Watchdog m_watchdog{std::chrono::minutes(10)};
    kelm::disc::testing::IsolatedDrives m_drives;
    kelm::testing::TempDir m_work;
    std::string m_temp = m_work.File("tmp");
    kelm::testing::ScopedEnvironment m_tmpdir{"TMPDIR", m_temp.c_str()};
    std::string m_disc = m_work.File("disc");
    std::unique_ptr<kelm::testing::ScopedEmulatedDrive> m_drive;
};

const std::vector<std::string> kRoad = {"Run CD writing, are you sure?", "Preparing for files.", "Preparing for CD writing.",
                                        "Running CD writing.",           "Closing session.",     "Finished CD writing."};

}  // namespace

// The whole road on a blank disc, for each purpose and with and without the image: the
// phases spoken in order, the write uncancellable from phase 4, the disc ejected and
// unlocked with one session that holds the page and the book's files, byte for byte.
TEST_F(CDWriteProgDlgTest, ABuiltBookGoesOntoABlankDiscWhole)
{
    struct Case {
        const char* name;
        bool master;
        bool onTheFly;
    };
    const Case cases[] = {{"distribution copy through the image", false, false}, {"master project on the fly", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string books = m_work.File(std::string("books-") + (c.master ? "m" : "d"));
        const std::string project = kelm::testing::WriteBuiltBook(books + "/Story");
        kelm::testing::WriteFileBytes(books + "/Story/notes.html.bak", "not part of the book");
        m_drive.reset();
        std::filesystem::remove_all(m_disc);  // a blank disc
        Insert();
        const Outcome outcome = Write(project, {.master = c.master, .onTheFly = c.onTheFly});
        EXPECT_EQ(outcome.result, IDOK);
        EXPECT_EQ(outcome.notice, "End Confirm|Finished CD writing.|Take the disc out of the drive.|");
        // On the fly no image is made: the writer has no phase 2 to report.
        std::vector<std::string> road = kRoad;
        if (c.onTheFly) std::erase(road, "Preparing for CD writing.");
        EXPECT_TRUE(SaidInOrder(outcome.said, road)) << ::testing::PrintToString(outcome.said);
        EXPECT_TRUE(SaidInOrder(outcome.said, {"Finished CD writing.", "now Check"})) << ::testing::PrintToString(outcome.said);
        EXPECT_TRUE(outcome.bookOpenAgain);
        // F9 in phase 4: the phase, then the bar's percentage.
        const std::regex percent("queued [0-9]+ Percent Finished\\.");
        const auto running = std::find(outcome.said.begin(), outcome.said.end(), "queued Running CD writing.");
        ASSERT_NE(running, outcome.said.end());
        EXPECT_TRUE(std::any_of(running + 1, outcome.said.end(), [&](const std::string& l) { return std::regex_match(l, percent); }))
            << ::testing::PrintToString(outcome.said);
        for (const auto& seen : outcome.seen) {
            SCOPED_TRACE(seen.phase);
            EXPECT_EQ(seen.cancelEnabled, seen.phase < 4);
            EXPECT_EQ(seen.closeGrayed, seen.phase >= 4);
        }
        EXPECT_TRUE(std::any_of(outcome.seen.begin(), outcome.seen.end(), [](const auto& s) { return s.phase == 5; }));

        EXPECT_TRUE(EjectedAndUnlocked(outcome.log));
        const kelm::platform::EmulatedDisc state = m_drive->Drive().Disc();
        EXPECT_EQ(state.tracks.size(), 1u);
        EXPECT_EQ(state.ClosedSessionCount(), 1);
        const std::string listing = Tool("isoinfo -J -l -i " + ShellQuote(Image()));
        const kelm::disc::testing::Listing listed = kelm::disc::testing::IsoinfoListing(listing);
        EXPECT_TRUE(listed.contains("/discinfo.html")) << listing;
        std::vector<std::string> want;
        for (const std::string& name : FilesOf(books + "/Story"))
            if (IsBookFile(name, c.master)) want.push_back(name);
        std::vector<std::string> onDisc;
        for (const auto& [path, entry] : listed)
            if (path.starts_with("/Story/")) onDisc.push_back(path.substr(7));
        std::sort(onDisc.begin(), onDisc.end());
        EXPECT_EQ(onDisc, want) << listing;
        EXPECT_EQ(std::count(want.begin(), want.end(), "Ncc.imdn"), c.master ? 1 : 0);
        const std::string media = Tool("xorriso -indev " + ShellQuote(Image()) + " -check_media --");
        EXPECT_EQ(media.find("unreadable"), std::string::npos) << media;
        kelm::testing::TempDir out;
        Tool("cd " + ShellQuote(out.Path()) + " && 7z x -y " + ShellQuote(Image()));
        for (const std::string& name : want)
            EXPECT_TRUE(ReadFileBytes(out.File("Story/" + name)) == ReadFileBytes(books + "/Story/" + name)) << name;
        EXPECT_NE(ReadFileBytes(out.File("discinfo.html")).find("Story/ncc.html"), std::string::npos);
        if (!c.master) {
            // The distribution copy on the disc is a DAISY book by itself.
            KELM_EXPECT_DAISY_BOOK_VALID(out.File("Story"));
        }
    }
}

// A second book appended while the last session stays valid: the new session and its page
// list both books. The same book again asks before it replaces its files: OK leaves one
// copy of each in the new tree, Cancel ends with "Cancelled." before any WRITE.
TEST_F(CDWriteProgDlgTest, ASecondBookIsAppendedAndTheSameBookIsReplacedOnlyWhenAllowed)
{
    const std::string first = kelm::testing::WriteBuiltBook(m_work.File("books/First"));
    const std::string second = kelm::testing::WriteBuiltBook(m_work.File("books/Second"));
    Insert();
    ASSERT_EQ(Write(first).result, IDOK);
    Insert();  // the disc put back
    const Outcome appended = Write(second);
    ASSERT_EQ(appended.result, IDOK) << appended.notice;
    const kelm::disc::testing::Listing both = kelm::disc::testing::IsoinfoListing(LastSession("-l"));
    for (const char* path : {"/First/ncc.html", "/Second/ncc.html", "/discinfo.html"})
        EXPECT_TRUE(both.contains(path)) << path;
    const std::string page = LastSession("-x /discinfo.html");
    EXPECT_NE(page.find("First/ncc.html"), std::string::npos) << page;
    EXPECT_NE(page.find("Second/ncc.html"), std::string::npos) << page;

    struct Case {
        const char* name;
        UINT answer;
        INT_PTR result;
    };
    for (const Case& c : {Case{"Cancel keeps the disc", VK_ESCAPE, IDCANCEL}, Case{"OK replaces", VK_RETURN, IDOK}}) {
        SCOPED_TRACE(c.name);
        Insert();
        const size_t tracksBefore = m_drive->Drive().Disc().tracks.size();
        const Outcome again = Write(second, {.answers = {{IDD_CHECK, c.answer}}});
        EXPECT_EQ(again.result, c.result) << again.notice;
        EXPECT_TRUE(kelm::dialogs::testing::Holds(again.said, "The same book exists. Overwrite?"))
            << ::testing::PrintToString(again.said);
        if (c.result == IDCANCEL) {
            EXPECT_EQ(again.notice, "");
            EXPECT_TRUE(kelm::dialogs::testing::Holds(again.said, "now Cancelled.")) << ::testing::PrintToString(again.said);
            EXPECT_EQ(Count(again.log, kWrite10), 0u);
            EXPECT_EQ(m_drive->Drive().Disc().tracks.size(), tracksBefore);
            continue;
        }
        // Every path once in the new tree (isoinfo -f: one path a line), both books whole.
        std::map<std::string, int> seen;
        std::istringstream paths(LastSession("-f"));
        for (std::string line; std::getline(paths, line);) ++seen[line];
        for (const auto& [path, times] : seen) EXPECT_EQ(times, 1) << path;
        for (const char* book : {"First", "Second"})
            for (const std::string& name : FilesOf(m_work.File(std::string("books/") + book)))
                if (IsBookFile(name, false)) {
                    EXPECT_EQ(seen["/" + std::string(book) + "/" + name], 1) << name;
                }
    }
}

// Every failure ends in one notice (or "Cancelled."), IDCANCEL, the writer released; the
// drive's log shows whether anything was written.
TEST_F(CDWriteProgDlgTest, FailuresEndWithTheirNoticeAndWriteNothingTheyShouldNot)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& books)> before;  // made ready; the disc not inserted yet
        kelm::platform::EmulatedIdentity identity;
        Options options;
        std::string notice;  // caption and first line; empty: none
        std::string said;    // one line said
        INT_PTR result;
        bool writes;         // WRITEs reach the drive
        bool ejected;
    };
    kelm::platform::EmulatedIdentity small;
    small.capacity = 1200;
    std::unique_ptr<kelm::platform::ScopedFreeSpace> lowSpace;
    const std::string temp = m_temp;
    const auto tempFull = [&](const std::string&) { lowSpace = std::make_unique<kelm::platform::ScopedFreeSpace>(temp.c_str(), 4096); };
    const std::string disc = m_disc;
    const auto otherProgram = [&](const std::string& books) {
        const std::string iso = books + "/other.iso";
        std::filesystem::create_directories(books + "/other");
        kelm::testing::WriteFileBytes(books + "/other/readme.txt", "made elsewhere");
        Tool("xorriso -outdev " + ShellQuote(iso) + " -joliet on -map " + ShellQuote(books + "/other") + " / -commit");
        EXPECT_EQ(kelm::platform::ImportIso(disc, iso, true), "");
    };
    const auto audioMissing = [](const std::string& books) {
        // The first audio file a SMIL names goes.
        for (const auto& entry : std::filesystem::directory_iterator(books + "/Book")) {
            if (entry.path().extension() != ".smil") continue;
            std::smatch match;
            const std::string smil = ReadFileBytes(entry.path().string());
            const std::regex audio("src=\"([^\"#]+\\.(mp3|wav))\"");
            if (!std::regex_search(smil, match, audio)) continue;
            ASSERT_TRUE(std::filesystem::remove(books + "/Book/" + match[1].str())) << match[1].str();
            return;
        }
        FAIL() << "no SMIL names audio";
    };
    std::string vanishing;  // the book folder's last file, deleted once the preparation names files
    const auto huge = [](const std::string& books) {
        // Sparse: 4 GiB of audio the disc could never take.
        const std::string path = books + "/Book/huge.wav";
        kelm::testing::WriteFileBytes(path, "");
        std::filesystem::resize_file(path, 4ull << 30);
    };
    const Case cases[] = {
        {"cancelled during the preparation", {}, {}, {.cancelAtStart = true}, "", "now Cancelled.", IDCANCEL, false, false},
        {"a disc too small", {}, small, {}, "Error|Not enough space available.", "Not enough space available", IDCANCEL, false, false},
        {"no room for the image", tempFull, {}, {}, "", "Not enough space available. Possible to write", IDCANCEL, false, false},
        {"no room for an image not needed on the fly", tempFull, {}, {.onTheFly = true}, "End Confirm|Finished CD writing.",
         "Finished CD writing.", IDOK, true, true},
        {"another program's disc kept valid", otherProgram, {}, {}, "Error|The disc was written by another application.",
         "can not be valid the last sesstion.", IDCANCEL, false, true},
        {"a SMIL naming a missing audio file", audioMissing, {}, {}, "Error|Incorrect project data.", "Incorrect project data.,",
         IDCANCEL, false, false},
        {"a file of 4 GiB", huge, {}, {}, "Error|Not enough space available.", "Not enough space available", IDCANCEL, false,
         false},
        {"a file gone after the listing", {}, {}, {.onFirstStatus = [&] { std::filesystem::remove(vanishing); }},
         "Error|Unknown error.", "Unknown error.", IDCANCEL, false, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string books = m_work.File("case" + std::to_string(n++));
        const std::string project = kelm::testing::WriteBuiltBook(books + "/Book");
        std::filesystem::remove_all(m_disc);
        m_drive.reset();
        if (c.before) c.before(books);
        std::vector<std::string> files = FilesOf(books + "/Book");
        std::erase_if(files, [](const std::string& name) { return !IsBookFile(name, false); });
        vanishing = books + "/Book/" + files.back();
        Insert(c.identity);
        const Outcome outcome = Write(project, c.options);
        lowSpace.reset();
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.notice.substr(0, c.notice.size()), c.notice) << outcome.notice;
        EXPECT_TRUE(kelm::dialogs::testing::Holds(outcome.said, c.said)) << ::testing::PrintToString(outcome.said);
        EXPECT_EQ(Count(outcome.log, kWrite10) > 0, c.writes);
        EXPECT_EQ(EjectedAndUnlocked(outcome.log), c.ejected);
        EXPECT_TRUE(outcome.bookOpenAgain);
        if (std::string(c.name) == "no room for the image") {
            EXPECT_EQ(outcome.resultBox, "Error|Not enough space available.|Switch off Creating the temporary image|in the "
                                         "Setting of the CD-R drive.");
        }
    }
}

// A write error in the second book's track: "CD writing error." as an error, and the first
// book is still read whole from the disc.
TEST_F(CDWriteProgDlgTest, AWriteErrorKeepsTheEarlierBookReadable)
{
    const std::string first = kelm::testing::WriteBuiltBook(m_work.File("books/First"));
    const std::string second = kelm::testing::WriteBuiltBook(m_work.File("books/Second"));
    Insert();
    ASSERT_EQ(Write(first).result, IDOK);
    const kelm::platform::EmulatedDisc before = m_drive->Drive().Disc();
    kelm::platform::EmulatedIdentity faulty;
    faulty.faults.writeErrorLba = before.tracks[0].size + kelm::platform::kFirstSessionGap + 25;
    Insert(faulty);
    const Outcome outcome = Write(second);
    EXPECT_EQ(outcome.result, IDCANCEL);
    EXPECT_EQ(outcome.notice.substr(0, 24), "Error|CD writing error.|") << outcome.notice;
    EXPECT_FALSE(EjectedAndUnlocked(outcome.log));
    kelm::testing::TempDir out;
    Tool("xorriso -osirrox on -indev " + ShellQuote(Image()) + " -extract / " + ShellQuote(out.File("x")));
    for (const std::string& name : FilesOf(m_work.File("books/First")))
        if (IsBookFile(name, false)) {
            EXPECT_TRUE(ReadFileBytes(out.File("x/First/" + name)) == ReadFileBytes(m_work.File("books/First/" + name))) << name;
        }
    const std::string listing = Tool("isoinfo -J -l -i " + ShellQuote(Image()));
    EXPECT_EQ(listing.find("Second"), std::string::npos) << listing;
}

// The dialog ended while its preparation thread lists a large folder: the thread is waited
// for before anything it reads goes, nothing is written, the drive is released.
TEST_F(CDWriteProgDlgTest, TheDialogGoingAwayWaitsForItsPreparation)
{
    const std::string project = kelm::testing::WriteBuiltBook(m_work.File("books/Big"));
    for (int i = 0; i < 400; ++i) kelm::testing::WriteFileBytes(m_work.File("books/Big/extra" + std::to_string(i) + ".txt"), "x");
    Insert();
    ProgressRun run;
    CMyBook book;
    ASSERT_EQ(book.Open(project.c_str(), nullptr), 1);
    CDWRITEREQUEST request{};
    std::snprintf(request.info.szVolumeId, sizeof request.info.szVolumeId, "ISO9660");
    std::memcpy(request.szDriveLetter, "E:\0", 3);
    CNormalCDWrite writer;
    {
        CCDWriteProgDlg dialog(TRUE);
        ASSERT_EQ(writer.OpenInterface(nullptr, &dialog), 1);
        ASSERT_EQ(writer.ConnectDrive("E:"), 1);
        int out = 0;
        ASSERT_EQ(writer.OpenWriteDisc("E:", 1, 0, &out), 1) << out;
        request.pWriter = &writer;
        dialog.SetBook(&book);
        dialog.SetRequest(&request);
        m_drive->Drive().ClearLog();
        run.s.session.WhenModal({"", false, IDD_CD_WRITING}, {{VK_RETURN, 0}});
        run.s.session.WhenModal({"", false, IDD_CD_WRITING}, [](HWND w) { ::EndDialog(w, IDABORT); });
        EXPECT_EQ(run.Run(dialog, IDD_CD_WRITING, false), IDABORT);
    }
    EXPECT_EQ(Count(m_drive->Drive().Log(), kWrite10), 0u);
    EXPECT_EQ(writer.IsOpenInterface(), 0);
    EXPECT_EQ(book.IsMidstParse(), 1);
}

// A project that was never built (opening the lent book made it, so its folder holds only
// the project's files and no ncc.html): "Incorrect project data." and nothing written.
TEST_F(CDWriteProgDlgTest, AProjectNeverBuiltIsRefusedBeforeAnythingIsWritten)
{
    const std::string folder = m_work.File("books/New");
    std::filesystem::create_directories(folder);
    Insert();
    const Outcome outcome = Write(folder + "/Ncc.imdn", {.master = true});
    EXPECT_EQ(outcome.result, IDCANCEL);
    EXPECT_EQ(outcome.notice.substr(0, 30), "Error|Incorrect project data.|") << outcome.notice;
    EXPECT_EQ(Count(outcome.log, kWrite10), 0u);
    EXPECT_TRUE(m_drive->Drive().Disc().Blank());
}

// The pause-time detection dialog over the harness with the test voice and the English
// plug-in, on books the book library makes over sox and lame audio: the pause starts the
// worker stores (read back by the raw project reader), the phrases it leaves as they were,
// the progress it posts, Stop part way, and a phrase list that cannot be walked.
#include "app/dialogs/CPauseDetectDlg.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/tests/DialogSession.h"
#include "app/dialogs/tests/FakeView.h"
#include "app/dialogs/tests/PauseFixtures.h"
#include "app/dialogs/tests/WorkerGate.h"
#include "app/shellbase/CMyBook.h"
#include "app/shellbase/RecFormat.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/Input.h"
#include "platform/ui/testing/UiHarness.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::dialogs::testing::DialogSession;
using kelm::dialogs::testing::HavePauseTools;
using kelm::dialogs::testing::kBlockMs;
using kelm::dialogs::testing::kPatternMs;
using kelm::dialogs::testing::Lines;
using kelm::testing::TempDir;
namespace raw = kelm::book::testing;

namespace {

constexpr DWORD kOldInner = 1234;  // the pause start every phrase holds before a run
constexpr int kMarginMs = 100;     // the tail margin of the default 400 ms pause

/// One phrase of a test book: its file (in the project folder) and span.
struct Span {
    std::string file;
    DWORD start = 0, end = kPatternMs;
};

/// A PCM 22.05 kHz mono project in `dir`: one section per entry of `sections`, each holding
/// those phrases, every phrase's pause start kOldInner.
void MakeBook(const std::string& dir, const std::vector<std::vector<Span>>& sections)
{
    std::filesystem::create_directories(dir);
    CMyBook book;
    IMDBOOK_PRJ_INFO info;
    ASSERT_EQ(book.Open(raw::NccPath(dir).c_str(), &info), 2);
    ASSERT_EQ(SetRecFormat(2, &info), 1);
    ASSERT_EQ(book.SetProjectInfo(&info), 0);
    for (const std::vector<Span>& phrases : sections) {
        IMDBOOK_SEC_INFO section;
        section.iLevel = 1;
        section.strHeading = "Chapter";
        ASSERT_GT(book.AppendSection(&section), 0);
        for (const Span& span : phrases) {
            IMDBOOK_PHR_INFO phrase;
            phrase.dwStart = span.start;
            phrase.dwEnd = span.end;
            phrase.dwInner = std::min(kOldInner, span.end - span.start);
            phrase.strAudioName = span.file.c_str();
            ASSERT_GT(book.AppendPhrase(section.iSectionID, &phrase), 0);
        }
    }
    ASSERT_EQ(book.CloseBook(), 0);
}

/// The project folder `project` holding the pattern as "mono22.wav"; sox's onset of its last
/// silence, -1 when it could not be made.
int MakeMonoPattern(const std::string& project)
{
    std::filesystem::create_directories(project);
    if (!kelm::dialogs::testing::MakePattern(project + "/mono22.wav", 22050, 1, 16)) return -1;
    return kelm::dialogs::testing::SoxLastSilenceOnsetMs(project + "/mono22.wav");
}

/// Every phrase of the project as the files hold them, in book order.
std::vector<raw::RawPhrase> StoredPhrases(const std::string& dir)
{
    const raw::RawProject project = raw::ReadRawProject(dir);
    const raw::WalkResult walk = raw::WalkRawProject(project);
    EXPECT_EQ(walk.Faults(), "");
    std::vector<raw::RawPhrase> phrases;
    for (const int section : walk.sectionOrder)
        for (const int id : walk.phrases.at(section)) phrases.push_back(project.phraseRecords.at(id - 1));
    return phrases;
}

/// The dialog recording the percentages its worker posts; the post of `gatedPercent` waits
/// on the worker's thread until the test opens the gate.
class GatedDetectDlg : public CPauseDetectDlg {
public:
    int gatedPercent = -1;
    kelm::dialogs::testing::WorkerGate gate;

    std::vector<int> Posted()
    {
        std::lock_guard lock(m_mutex);
        return m_posted;
    }

protected:
    void PostProgress(int percent) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_posted.push_back(percent);
        }
        if (percent == gatedPercent) gate.Hold();
        CPauseDetectDlg::PostProgress(percent);
    }

private:
    std::mutex m_mutex;
    std::vector<int> m_posted;
};

/// The texts of a message box: caption and its lines.
std::string Shown(HWND box)
{
    std::string shown;
    char caption[128] = {};
    GetWindowTextA(box, caption, sizeof caption);
    shown = caption;
    for (const int id : {IDC_MESSAGE_LINE1, IDC_MESSAGE_LINE2, IDC_MESSAGE_LINE3}) {
        char text[512] = {};
        if (GetDlgItemTextA(box, id, text, sizeof text) > 0) shown += std::string("|") + text;
    }
    return shown;
}

bool Holds(const Lines& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

/// A run of the dialog on the project in `dir`, lent open.
struct DetectRun {
    DialogSession s;
    CMyBook book;
    kelm::dialogs::testing::FakeView view;
    std::string notice;  ///< the closing notice's caption and lines; empty when none came
    Lines said;

    void Lend(CPauseDetectDlg& dialog, const std::string& dir)
    {
        ASSERT_EQ(book.Open(raw::NccPath(dir).c_str(), nullptr), 1);
        dialog.SetBook(&book);
    }
    /// Answers the closing notice (either template) with Enter, keeping its texts.
    void AnswerNotice()
    {
        for (const int id : {IDD_END_CONFIRM, IDD_END_CONFIRM_BOOK})
            s.session.WhenModal({"", false, id}, [this](HWND box) {
                notice = Shown(box);
                kelm::ui::InjectKey(VK_RETURN);
            });
    }
    INT_PTR Run(CPauseDetectDlg& dialog, bool start = true)
    {
        if (start) s.session.WhenModal({"", false, IDD_IMPORT}, {{VK_RETURN, 0}});
        const INT_PTR result = dialog.DoModal();
        said = s.Said();
        return result;
    }
};

/// Four sources of the pattern and a fifth that is deleted before the run.
struct SixPhraseBook {
    TempDir dir;
    std::string project = dir.File("p");
    std::vector<Span> spans;
    std::vector<int> onsets;  ///< sox's onset of each span's last silence, from the span's start; -1: none

    bool Make()
    {
        using namespace kelm::dialogs::testing;
        std::filesystem::create_directories(project);
        auto at = [&](const char* name) { return project + "/" + name; };
        if (!MakePattern(at("mono22.wav"), 22050, 1, 16) || !MakePattern(at("stereo44.wav"), 44100, 2, 16) ||
            !MakePattern(at("byte11.wav"), 11025, 1, 8) || !MakeMp3(at("mono22.wav"), at("mono22.mp3")) ||
            !MakePattern(at("gone.wav"), 22050, 1, 16))
            return false;
        spans = {{"mono22.wav"}, {"stereo44.wav"}, {"byte11.wav"}, {"mono22.mp3"}, {"mono22.wav", 1000, kPatternMs},
                 {"gone.wav"}};
        for (const Span& span : spans) {
            const int onset = SoxLastSilenceOnsetMs(at(span.file.c_str()));
            if (onset <= 0) return false;
            onsets.push_back(onset - static_cast<int>(span.start));
        }
        return true;
    }
};

}  // namespace

// Start over six phrases: the new pause starts are stored (one analysis block from sox's
// onset less the margin), the phrase whose file is gone keeps its times and is counted, the
// book is marked changed, progress comes once per new percentage and the closing notice
// tells the count.
TEST(CPauseDetectDlgTest, EveryPhraseGetsItsPauseStartAndAMissingFileIsCounted)
{
    if (!HavePauseTools()) GTEST_SKIP() << "sox, soxi or lame is missing";
    SixPhraseBook b;
    ASSERT_TRUE(b.Make());
    MakeBook(b.project, {b.spans});
    std::filesystem::remove(b.project + "/gone.wav");

    DetectRun run;
    GatedDetectDlg dialog;
    run.Lend(dialog, b.project);
    Lines opened;
    run.s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND) {
        opened = run.s.Said();
        kelm::ui::InjectKey(VK_RETURN);
    });
    run.AnswerNotice();
    EXPECT_EQ(run.Run(dialog, false), IDOK);

    EXPECT_TRUE(Holds(opened, "Run detecting the pause time, are you sure?")) << ::testing::PrintToString(opened);
    EXPECT_TRUE(Holds(run.said, "Detecting the pause time.")) << ::testing::PrintToString(run.said);
    EXPECT_EQ(run.view.log, (Lines{"SetBookChanged"}));
    EXPECT_EQ(dialog.Posted(), (std::vector<int>{17, 33, 50, 67, 83, 100}));
    EXPECT_EQ(run.notice, "End Confirm|Finish detecting the pause time.|The phrases are split at the pauses.|"
                          "1 phrases could not be analysed.");
    EXPECT_TRUE(Holds(run.said, "Finish detecting the pause time. 1 phrases could not be analysed."))
        << ::testing::PrintToString(run.said);
    EXPECT_EQ(dialog.GetUnanalysedCount(), 1);

    run.book.CloseBook();
    const std::vector<raw::RawPhrase> stored = StoredPhrases(b.project);
    ASSERT_EQ(stored.size(), b.spans.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE(b.spans[i].file);
        EXPECT_EQ(stored[i].start, b.spans[i].start);
        EXPECT_EQ(stored[i].end, b.spans[i].end);
        if (b.spans[i].file == "gone.wav") {
            EXPECT_EQ(stored[i].inner, kOldInner);
        } else {
            EXPECT_NEAR(static_cast<int>(stored[i].inner), b.onsets[i] - kMarginMs, static_cast<int>(kBlockMs));
        }
    }
}

// Progress is posted only when the whole percentage changes: 250 phrases give 1 to 100 once
// each. Their file is missing, so all of them keep their times and are counted.
TEST(CPauseDetectDlgTest, ProgressIsPostedOnlyWhenThePercentageChanges)
{
    TempDir dir;
    const std::string project = dir.File("p");
    MakeBook(project, {std::vector<Span>(250, Span{"none.wav", 0, 500})});
    DetectRun run;
    GatedDetectDlg dialog;
    run.Lend(dialog, project);
    run.AnswerNotice();
    EXPECT_EQ(run.Run(dialog), IDOK);
    std::vector<int> every(100);
    for (int i = 0; i < 100; ++i) every[static_cast<size_t>(i)] = i + 1;
    EXPECT_EQ(dialog.Posted(), every);
    EXPECT_EQ(dialog.GetUnanalysedCount(), 250);
    EXPECT_NE(run.notice.find("250 phrases could not be analysed."), std::string::npos) << run.notice;
}

// Stop after the third phrase: three phrases have new pause starts, the rest keep theirs,
// "Cancelled." is said and the dialog ends as cancelled. Continue first goes on.
TEST(CPauseDetectDlgTest, StopAfterTheThirdPhraseKeepsTheRest)
{
    if (!HavePauseTools()) GTEST_SKIP() << "sox, soxi or lame is missing";
    SixPhraseBook b;
    ASSERT_TRUE(b.Make());
    MakeBook(b.project, {b.spans});

    DetectRun run;
    GatedDetectDlg dialog;
    dialog.gatedPercent = 67;  // posted before the fourth phrase is read
    run.Lend(dialog, b.project);
    std::vector<std::string> questions;
    bool cancelEnabled = true;
    run.s.session.WhenModal({"", false, IDD_IMPORT}, {{VK_RETURN, 0}});
    run.s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND) {
        dialog.gate.WaitHeld(run.s.session);
        kelm::ui::InjectKey(VK_ESCAPE);
    });
    run.s.session.WhenModal({"", false, IDD_CHECK}, [&](HWND box) {
        questions.push_back(Shown(box));
        kelm::ui::InjectKey(VK_ESCAPE);  // Continue
    });
    run.s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND) { kelm::ui::InjectKey(VK_ESCAPE); });
    run.s.session.WhenModal({"", false, IDD_CHECK}, [&](HWND box) {
        questions.push_back(Shown(box));
        kelm::ui::InjectKey(VK_RETURN);  // Stop
    });
    run.s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND w) {
        cancelEnabled = IsWindowEnabled(GetDlgItem(w, IDCANCEL)) != FALSE;
        dialog.gate.Open();
    });
    EXPECT_EQ(run.Run(dialog, false), IDCANCEL);
    EXPECT_EQ(questions, (std::vector<std::string>(2, "Check|Cancel detecting the pause time,|are you sure?")));
    EXPECT_FALSE(cancelEnabled);
    EXPECT_TRUE(Holds(run.said, "now Cancelled.")) << ::testing::PrintToString(run.said);
    EXPECT_EQ(dialog.GetFinishKind(), CPauseDetectDlg::kCancelled);

    run.book.CloseBook();
    const std::vector<raw::RawPhrase> stored = StoredPhrases(b.project);
    ASSERT_EQ(stored.size(), 6u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_NEAR(static_cast<int>(stored[i].inner), b.onsets[i] - kMarginMs, static_cast<int>(kBlockMs)) << i;
    for (size_t i = 3; i < 6; ++i) EXPECT_EQ(stored[i].inner, kOldInner) << i;
}

// A phrase list that cannot be walked ends with "Unknown error."; the phrases done before
// keep their new pause starts. Cancel before Start ends at once and changes nothing.
TEST(CPauseDetectDlgTest, AnUnreadablePhraseListIsAnErrorAndCancelBeforeStartChangesNothing)
{
    if (!HavePauseTools()) GTEST_SKIP() << "sox, soxi or lame is missing";
    TempDir dir;
    const std::string project = dir.File("p");
    const int onset = MakeMonoPattern(project);
    ASSERT_GT(onset, 0);
    MakeBook(project, {{Span{"mono22.wav"}}, {Span{"mono22.wav"}, Span{"mono22.wav"}}});
    {
        DetectRun run;
        CPauseDetectDlg dialog;
        run.Lend(dialog, project);
        run.s.session.WhenModal({"", false, IDD_IMPORT}, {{VK_ESCAPE, 0}});
        EXPECT_EQ(run.Run(dialog, false), IDCANCEL);
        EXPECT_EQ(run.view.log, Lines{});
        run.book.CloseBook();
        for (const raw::RawPhrase& phrase : StoredPhrases(project)) EXPECT_EQ(phrase.inner, kOldInner);
    }
    const raw::WalkResult walk = raw::WalkRawProject(project);
    ASSERT_EQ(walk.sectionOrder.size(), 2u);
    DetectRun run;
    CPauseDetectDlg dialog;
    run.Lend(dialog, project);
    // Once the book is open, the second section's chain starts at a phrase record the file
    // does not hold.
    raw::PatchLe32(raw::ProjectFile(project, "Ncc.imdn"), raw::SectionOffset(walk.sectionOrder[1]) + raw::kSecFirst,
                   5000);
    run.AnswerNotice();
    EXPECT_EQ(run.Run(dialog), IDCANCEL);
    EXPECT_EQ(run.notice, "Error|Unknown error.|Try again.");
    EXPECT_EQ(dialog.GetFinishKind(), CPauseDetectDlg::kPhrasesUnreadable);
    run.book.CloseBook();
    const raw::RawProject stored = raw::ReadRawProject(project);
    const std::vector<int>& first = walk.phrases.at(walk.sectionOrder[0]);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NEAR(static_cast<int>(stored.phraseRecords.at(first[0] - 1).inner), onset - kMarginMs,
                static_cast<int>(kBlockMs));
    for (const int id : walk.phrases.at(walk.sectionOrder[1])) EXPECT_EQ(stored.phraseRecords.at(id - 1).inner, kOldInner);
}

// The dialog going away while its worker runs stops the worker and waits for it (clean under
// the sanitizers): what was stored stays, and the phrases after the one the stop found keep
// their times. The worker goes on from the gate as the dialog goes, so how many phrases it
// finishes before the stop reaches it varies; the first two were done before.
TEST(CPauseDetectDlgTest, ADialogGoneMidRunStopsItsWorker)
{
    if (!HavePauseTools()) GTEST_SKIP() << "sox, soxi or lame is missing";
    TempDir dir;
    const std::string project = dir.File("p");
    const int onset = MakeMonoPattern(project);
    ASSERT_GT(onset, 0);
    constexpr size_t kPhrases = 600;
    MakeBook(project, {std::vector<Span>(kPhrases, Span{"mono22.wav"})});
    DetectRun run;
    GatedDetectDlg dialog;
    dialog.gatedPercent = 1;  // posted before the third phrase is read
    run.Lend(dialog, project);
    run.s.session.WhenModal({"", false, IDD_IMPORT}, {{VK_RETURN, 0}});
    run.s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND w) {
        dialog.gate.WaitHeld(run.s.session);
        EndDialog(w, IDABORT);
        dialog.gate.Open();
    });
    EXPECT_EQ(run.Run(dialog, false), IDABORT);
    run.book.CloseBook();
    const std::vector<raw::RawPhrase> stored = StoredPhrases(project);
    ASSERT_EQ(stored.size(), kPhrases);
    size_t done = 0;
    while (done < kPhrases && stored[done].inner != kOldInner) ++done;
    EXPECT_GE(done, 2u);
    EXPECT_LT(done, kPhrases) << "the worker was stopped before the end";
    for (size_t i = 0; i < done; ++i)
        EXPECT_NEAR(static_cast<int>(stored[i].inner), onset - kMarginMs, static_cast<int>(kBlockMs)) << i;
    for (size_t i = done; i < kPhrases; ++i) EXPECT_EQ(stored[i].inner, kOldInner) << i;
}

// The audio import dialog over the harness with the test voice and the English plug-in. The
// view is a fake that logs every recording call and drives the real recording consumer as
// the view does; the consumer is watched (ImportFixtures.h). Sources are made by sox and lame.
#include <algorithm>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/CImportProgAudio.h"
#include "app/dialogs/tests/DialogSession.h"
#include "app/dialogs/tests/ImportFixtures.h"
#include "app/shellbase/CMyBook.h"
#include "app/shellbase/RecordLog.h"
#include "app/shellbase/ShellUtil.h"
#include "platform/WinFile.h"
#include "platform/WinSync.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/Input.h"
#include "platform/ui/testing/UiHarness.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::dialogs::testing::DataBytes;
using kelm::dialogs::testing::DialogSession;
using kelm::dialogs::testing::HaveTools;
using kelm::dialogs::testing::ImportRun;
using kelm::dialogs::testing::kMp3_32Mono;
using kelm::dialogs::testing::kPcm22Mono;
using kelm::dialogs::testing::Lines;
using kelm::dialogs::testing::MakeTones;
using kelm::dialogs::testing::RecordLog;
using kelm::dialogs::testing::SoxiSeconds;
using kelm::testing::ReadFileBytes;

namespace {

/// The dialog with its bar's positions logged and its cancel event in view.
class WatchedImport : public CImportProgAudio {
public:
    std::vector<int> positions;
    HANDLE CancelEvent() const { return m_hCancel.Get(); }

protected:
    afx_msg LRESULT OnLoggedProgress(WPARAM percent, LPARAM lParam)
    {
        positions.push_back(static_cast<int>(percent));
        return OnProgressMessage(percent, lParam);
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(WatchedImport, CImportProgAudio)
    ON_MESSAGE(CImportProgAudio::kProgress, OnLoggedProgress)
END_MESSAGE_MAP()

bool Holds(const Lines& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line == text; });
}

}  // namespace

// Two MP3 files into an MP3 32 kbps book at 22,050 Hz: the encoder's 60 ms are fed as zeros
// between the files and after the last, the second file begins a new section, every phrase
// is labelled with the file it began in, and each file is fed whole.
TEST(CImportProgAudioTest, TwoMp3FilesGoInWholeWithTheGapAndANewSection)
{
    if (!HaveTools()) GTEST_SKIP() << "sox, soxi or lame is missing";
    ImportRun run(kMp3_32Mono);
    const std::string one = run.dir.File("one.mp3");
    const std::string two = run.dir.File("two.mp3");
    MakeTones(one, 2, 44100, 2);
    MakeTones(two, 3);
    WatchedImport dialog;
    run.Lend(dialog, one + " " + two);
    run.AnswerNotice();
    EXPECT_EQ(run.Run(dialog), IDOK);

    EXPECT_EQ(run.view.Calls(),
              (std::vector<std::string>{"SetBookChanged", "InitRecordParam 2", "RecordStart sink", "AutoSecAdd 0",
                                        "RecordFinish"}));
    const std::vector<std::string> feeds = run.Feeds();
    ASSERT_EQ(feeds.size(), 4u) << ::testing::PrintToString(feeds);
    EXPECT_EQ(feeds[1], "gap 2646 zeros");
    EXPECT_EQ(feeds[3], "gap 2646 zeros");
    // 16-bit mono at 22,050 Hz: 44,100 bytes a second, within a 26 ms MP3 frame of soxi's length.
    for (const auto& [text, file] : {std::pair{feeds[0], one}, std::pair{feeds[2], two}}) {
        SCOPED_TRACE(file);
        EXPECT_NEAR(DataBytes(text) / 44100.0, SoxiSeconds(file), 0.03);
    }
    EXPECT_EQ(run.view.Sources(), (std::vector<std::string>{"one.mp3", "one.mp3", "two.mp3", "two.mp3", "two.mp3"}));
    EXPECT_EQ(run.notice, "End Confirm|Finished audio import.||");
    EXPECT_TRUE(Holds(run.said, "now Check")) << ::testing::PrintToString(run.said);
    EXPECT_TRUE(ReadFileBytes(GetProgramFolderFile("Record.log")).find("##### Import audio start #####\n1/2\n2/2\n") !=
                std::string::npos)
        << RecordLog();
}

// One WAV file into a PCM book: no gap block, no new section, the bar rising per block to 100.
TEST(CImportProgAudioTest, OneWavIntoAPcmBookHasNoGapAndTheBarRisesTo100)
{
    if (!HaveTools()) GTEST_SKIP() << "sox, soxi or lame is missing";
    ImportRun run(kPcm22Mono);
    const std::string wav = run.dir.File("talk.wav");
    MakeTones(wav, 3);
    WatchedImport dialog;
    run.Lend(dialog, wav);
    run.AnswerNotice();
    EXPECT_EQ(run.Run(dialog), IDOK);

    EXPECT_EQ(run.view.Calls(),
              (std::vector<std::string>{"SetBookChanged", "InitRecordParam 1", "RecordStart sink", "RecordFinish"}));
    const std::vector<std::string> feeds = run.Feeds();
    ASSERT_EQ(feeds.size(), 1u) << ::testing::PrintToString(feeds);
    EXPECT_EQ(DataBytes(feeds[0]), static_cast<ULONG>(SoxiSeconds(wav) * 44100 + 0.5));
    EXPECT_EQ(run.view.Sources(), (std::vector<std::string>{"talk.wav", "talk.wav", "talk.wav"}));
    ASSERT_GT(dialog.positions.size(), 10u);
    EXPECT_EQ(dialog.positions.front(), 0);
    EXPECT_EQ(dialog.positions.back(), 100);
    EXPECT_TRUE(std::is_sorted(dialog.positions.begin(), dialog.positions.end()));
    EXPECT_EQ(run.notice, "End Confirm|Finished audio import.||");
    EXPECT_TRUE(Holds(run.said, "now Check")) << ::testing::PrintToString(run.said);
}

// Each finish the worker can post, shown before Start: the notice, its title, the word its
// button says, the lines in "Record.log" and the dialog's result; a time-up set by the view
// shows and logs nothing.
TEST(CImportProgAudioTest, TheFinishTable)
{
    struct Case {
        int code;
        int result;
        BOOL timeup;
        const char* notice;  // "" none
        const char* button;  // what closing it says
        const char* log;     // the lines written for it
        INT_PTR modal;
    };
    const Case cases[] = {
        {0, -1, FALSE, "End Confirm|Finished audio import.||", "now Check", "Finished audio import.\n\n", IDOK},
        {0, -3, FALSE, "Error|Not enough space available.||", "now Check", "Not enough space available.\n\n", IDCANCEL},
        {0, -2, FALSE, "Error|Access error.||", "now OK", "Access error.\n\n", IDCANCEL},
        {0, -4, FALSE, "Error|Access error.||", "now OK", "Access error.\n\n", IDCANCEL},
        {0, -7, FALSE, "Error|Unknown error.||", "now OK", "Unknown error.\n\n", IDCANCEL},
        {1, -1, FALSE, "", "now Cancelled.", "Canceled\n", IDCANCEL},
        {2, -4, FALSE, "", "", "", IDCANCEL},
        {3, -1, FALSE, "Error|Unknown error.||", "now OK", "Unknown error.\n\n", IDCANCEL},
        {4, -1, FALSE, "Error|Unknown error.||", "now OK", "Unknown error.\n\n", IDCANCEL},
        {5, -1, FALSE, "Error|Unknown error.||", "now OK", "Unknown error.\n\n", IDCANCEL},
        {0, -2, TRUE, "", "", "", IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + ", " + std::to_string(c.result) + (c.timeup ? ", time-up" : ""));
        ImportRun run(kPcm22Mono);
        run.view.timeup = c.timeup;
        WatchedImport dialog;
        run.Lend(dialog, run.dir.File("a.wav"));
        WriteRecordLog("test\n", TRUE);
        WriteRecordLog(nullptr);
        run.s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND w) {
            ::PostMessageA(w, CImportProgAudio::kFinish, static_cast<WPARAM>(c.code), static_cast<LPARAM>(c.result));
        });
        run.AnswerNotice();
        EXPECT_EQ(run.Run(dialog, false), c.modal);
        EXPECT_EQ(run.notice, c.notice);
        if (*c.button) {
            EXPECT_TRUE(Holds(run.said, c.button)) << ::testing::PrintToString(run.said);
        }
        EXPECT_EQ(RecordLog(), std::string("test\n") + c.log + "Finished\n");
        const std::vector<std::string> calls = run.view.Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "OnRecordError -4"), c.code == 2 ? 1 : 0);
        EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const std::string& call) {
            return call.rfind("InitRecordParam", 0) == 0;
        })) << "the worker was never let go";
    }
}

// Cancel before Start ends at once, the worker gone with it and the view untouched. Cancel
// while running asks; Continue goes on to the end, Stop ends with "Cancelled.".
TEST(CImportProgAudioTest, CancelBeforeStartAndWhileRunning)
{
    if (!HaveTools()) GTEST_SKIP() << "sox, soxi or lame is missing";
    {
        ImportRun run(kPcm22Mono);
        WatchedImport dialog;
        run.Lend(dialog, run.dir.File("a.wav"));
        run.s.session.WhenModal({"", false, IDD_IMPORT}, {{VK_ESCAPE, 0}});
        EXPECT_EQ(run.Run(dialog, false), IDCANCEL);
        EXPECT_TRUE(run.view.Calls().empty());
        EXPECT_TRUE(run.demand->Feeds().empty());
    }
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "Stop" : "Continue");
        ImportRun run(kPcm22Mono);
        const std::string wav = run.dir.File("talk.wav");
        MakeTones(wav, 2);
        WatchedImport dialog;
        run.Lend(dialog, wav);
        run.demand->holdAt = 3;
        Lines asked;
        run.s.session.WhenModal({"", false, IDD_IMPORT}, {{VK_RETURN, 0}});
        run.s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND) {
            run.demand->gate.WaitHeld(run.s.session);
            run.s.Said();
            kelm::ui::InjectKey(VK_ESCAPE);
        });
        run.s.session.WhenModal({"", false, IDD_CHECK}, [&](HWND box) {
            asked.push_back(kelm::dialogs::testing::NoticeText(box));
            kelm::ui::InjectKey(stop ? VK_RETURN : VK_ESCAPE);
        });
        run.s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND) { run.demand->gate.Open(); });
        run.AnswerNotice();
        const INT_PTR result = run.Run(dialog, false);
        EXPECT_EQ(asked, (Lines{"Check|Cancel audio import, are you sure?||"}));
        EXPECT_EQ(run.view.Calls().back(), "RecordFinish");
        if (stop) {
            EXPECT_EQ(result, IDCANCEL);
            EXPECT_EQ(run.notice, "");
            EXPECT_TRUE(Holds(run.said, "now Cancelled.")) << ::testing::PrintToString(run.said);
            EXPECT_NE(RecordLog().find("Cancel\nCanceled\nFinished\n"), std::string::npos) << RecordLog();
            EXPECT_LT(DataBytes(run.Feeds().at(0)), 44100u * 2) << "the rest of the file was not fed";
        } else {
            EXPECT_EQ(result, IDOK);
            EXPECT_EQ(run.notice, "End Confirm|Finished audio import.||");
            EXPECT_EQ(DataBytes(run.Feeds().at(0)), static_cast<ULONG>(SoxiSeconds(wav) * 44100 + 0.5));
        }
    }
}

// The first failed feed ends the import: no byte of a later file is fed, and the notice says
// why, titled "Error"; a source that cannot be read ends with "Unknown error." after the files
// before it went in; a book with no encoder and a list of no file stop before anything is fed.
TEST(CImportProgAudioTest, FailuresEndTheImportAndSayWhy)
{
    if (!HaveTools()) GTEST_SKIP() << "sox, soxi or lame is missing";
    struct Case {
        const char* name;
        int failAt;
        ULONGLONG freeBytes;  // 0: as it is
        const char* notice;
    };
    const Case cases[] = {
        {"access error", 3, 0, "Error|Access error.||"},
        {"disk full", 3, 5 * 1024 * 1024, "Error|Not enough space available.||"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImportRun run(kPcm22Mono);
        std::string files;
        for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
            MakeTones(run.dir.File(name), 1);
            files += run.dir.File(name) + " ";
        }
        std::optional<kelm::platform::ScopedFreeSpace> space;
        if (c.freeBytes) space.emplace(run.dir.File("p").c_str(), c.freeBytes);
        WatchedImport dialog;
        run.Lend(dialog, files);
        run.demand->failAt = c.failAt;
        run.AnswerNotice();
        EXPECT_EQ(run.Run(dialog), IDCANCEL);
        EXPECT_EQ(run.demand->Feeds().size(), 3u) << "nothing fed after the failure";
        EXPECT_EQ(run.view.Calls(),
                  (std::vector<std::string>{"SetBookChanged", "InitRecordParam 3", "RecordStart sink", "RecordFinish"}));
        EXPECT_EQ(run.notice, c.notice);
    }

    // Sources that cannot be read: the first file's phrases stay, the rest is not fed.
    struct Source {
        const char* name;
        const char* second;  // made by the test: "missing", "text", "empty", "5ch"
    };
    for (const Source& c : {Source{"missing", "missing"}, Source{"text named .mp3", "text"},
                            Source{"no data", "empty"}, Source{"five channels", "5ch"}}) {
        SCOPED_TRACE(c.name);
        ImportRun run(kPcm22Mono);
        const std::string first = run.dir.File("first.wav");
        MakeTones(first, 2, 8000);
        std::string second = run.dir.File("second.wav");
        const std::string kind = c.second;
        if (kind == "text") {
            second = run.dir.File("second.mp3");
            kelm::testing::WriteFileBytes(second, "not audio at all\n");
        } else if (kind == "empty") {
            // A RIFF header whose data chunk holds nothing.
            const std::string header("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x22\x56\0\0\x44\xac\0\0"
                                     "\x02\0\x10\0data\0\0\0\0",
                                     44);
            kelm::testing::WriteFileBytes(second, header);
        } else if (kind == "5ch") {
            MakeTones(second, 1, 22050, 5);
        }
        WatchedImport dialog;
        run.Lend(dialog, first + " " + second);
        run.AnswerNotice();
        EXPECT_EQ(run.Run(dialog), IDCANCEL);
        EXPECT_EQ(run.notice, "Error|Unknown error.||");
        EXPECT_EQ(run.view.Sources(), (std::vector<std::string>{"first.wav", "first.wav"}));
        EXPECT_EQ(run.Feeds().size(), 1u) << "only the first file was fed";
    }

    // A list of no file: nothing changed.
    {
        ImportRun run(kPcm22Mono);
        WatchedImport dialog;
        run.Lend(dialog, "");
        run.AnswerNotice();
        EXPECT_EQ(run.Run(dialog), IDCANCEL);
        EXPECT_EQ(run.notice, "Error|Unknown error.||");
        EXPECT_TRUE(run.view.Calls().empty());
    }
}

// A start the view refuses goes to its recording error report, with no notice of the
// dialog's; a view that cannot write a phrase ends the import with "Access error.".
TEST(CImportProgAudioTest, TheViewsRefusalsEndTheImport)
{
    if (!HaveTools()) GTEST_SKIP() << "sox, soxi or lame is missing";
    {
        ImportRun run(kPcm22Mono);
        run.view.startResult = -4;
        const std::string wav = run.dir.File("a.wav");
        MakeTones(wav, 1);
        WatchedImport dialog;
        run.Lend(dialog, wav);
        run.AnswerNotice();
        EXPECT_EQ(run.Run(dialog), IDCANCEL);
        EXPECT_EQ(run.notice, "");
        EXPECT_EQ(run.view.Calls(), (std::vector<std::string>{"SetBookChanged", "InitRecordParam 1", "RecordStart sink",
                                                              "OnRecordError -4"}));
        EXPECT_TRUE(run.demand->Feeds().empty());
    }
    {
        ImportRun run(kPcm22Mono);
        run.view.phraseFailKind = PHRASE_STATE_DETECT;
        run.view.phraseFailResult = -2;
        const std::string a = run.dir.File("a.wav");
        const std::string b = run.dir.File("b.wav");
        MakeTones(a, 3);
        MakeTones(b, 1);
        WatchedImport dialog;
        run.Lend(dialog, a + " " + b);
        run.AnswerNotice();
        EXPECT_EQ(run.Run(dialog), IDCANCEL);
        EXPECT_EQ(run.notice, "Error|Access error.||");
        // The stream ends at the refusal: the phrase under way is the last, the next file is never read.
        const std::vector<std::string> sources = run.view.Sources();
        EXPECT_TRUE(std::all_of(sources.begin(), sources.end(), [](const std::string& s) { return s == "a.wav"; }));
        const std::vector<std::string> feeds = run.Feeds();
        ASSERT_EQ(feeds.size(), 1u) << ::testing::PrintToString(feeds);
        EXPECT_LT(DataBytes(feeds[0]), static_cast<ULONG>(SoxiSeconds(a) * 44100)) << "a.wav was not fed to its end";
        const std::vector<std::string> calls = run.view.Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "AutoSecAdd 0"), 0);
    }
}

// A book whose coding kind has no encoder ends before anything is fed.
TEST(CImportProgAudioTest, ABookWithoutAnEncoderFeedsNothing)
{
    class OddBook : public CMyBook {
    public:
        int GetSoundInfo(KELMSOUNDINFO* sound) override
        {
            *sound = KELMSOUNDINFO{22050, 1, 2, 0, 44100, 2, 0, 3, 0};
            return 1;
        }
    };
    ImportRun run(kPcm22Mono);
    OddBook odd;
    WatchedImport dialog;
    run.Lend(dialog, run.dir.File("a.wav"));
    dialog.SetBook(&odd);
    run.AnswerNotice();
    EXPECT_EQ(run.Run(dialog), IDCANCEL);
    EXPECT_EQ(run.notice, "Error|Unknown error.||");
    EXPECT_EQ(run.view.Calls(), (std::vector<std::string>{"SetBookChanged", "InitRecordParam 1"}));
    EXPECT_TRUE(run.demand->Feeds().empty());
}

// The dialog going away while a feed is held: it signals the worker and waits for it, so the
// worker's last steps (the view's end of the stream) come before DoModal returns (clean under
// the sanitizers).
TEST(CImportProgAudioTest, ADialogGoneWhileAFeedIsHeldWaitsForTheWorker)
{
    if (!HaveTools()) GTEST_SKIP() << "sox, soxi or lame is missing";
    ImportRun run(kPcm22Mono);
    const std::string wav = run.dir.File("talk.wav");
    MakeTones(wav, 2);
    WatchedImport dialog;
    run.Lend(dialog, wav);
    run.demand->holdAt = 2;
    std::thread opener;
    run.s.session.WhenModal({"", false, IDD_IMPORT}, {{VK_RETURN, 0}});
    run.s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND w) {
        run.demand->gate.WaitHeld(run.s.session);
        // The feed is let go only once the dialog has signalled its worker to stop.
        opener = std::thread([&, cancel = dialog.CancelEvent()] {
            WaitForSingleObject(cancel, INFINITE);
            run.demand->gate.Open();
        });
        EndDialog(w, IDABORT);
    });
    EXPECT_EQ(run.Run(dialog, false), IDABORT);
    EXPECT_TRUE(run.view.finished.load()) << "the worker ended the stream before the dialog went";
    opener.join();
    EXPECT_EQ(run.view.Calls().back(), "RecordFinish");
}

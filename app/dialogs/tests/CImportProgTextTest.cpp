// The text import dialog over the harness with the test voice and the English plug-in: the
// voice renders each line of the text as a tone and a pause into "Temp.wav" (or follows a
// script, or fails as told), and the audio import's road takes the file into a fake view
// that drives the real recording consumer (ImportFixtures.h). What the voice was asked, what
// was said, the finishes the dialog received and what the view was fed are judged.
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/CImportProgText.h"
#include "app/dialogs/tests/DialogSession.h"
#include "app/dialogs/tests/ImportFixtures.h"
#include "app/shellbase/RecordLog.h"
#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/VoicePluginAbi.h"
#include "platform/WinFile.h"
#include "platform/WinSync.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/Input.h"
#include "platform/ui/testing/UiHarness.h"
#include "platform/ui/testing/voice/TestVoiceControl.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::dialogs::testing::DataBytes;
using kelm::dialogs::testing::ImportRun;
using kelm::dialogs::testing::kPcm22Mono;
using kelm::dialogs::testing::Lines;
using kelm::dialogs::testing::NoticeText;
using kelm::dialogs::testing::RecordLog;

namespace fs = std::filesystem;

namespace {

using Finish = std::pair<int, int>;
using Finishes = std::vector<Finish>;

/// The dialog with the finishes and line-done messages it received logged. With `completeBeforeWait` its worker, having posted a request, waits until
/// the dialog has completed that file (or the run is cancelled) before its own wait.
class WatchedText : public CImportProgText {
public:
    WatchedText() : m_completed(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}

    Finishes finishes;
    int linesDone = 0;
    bool completeBeforeWait = false;

protected:
    void PostSourceRequest(int index) override
    {
        CImportProgText::PostSourceRequest(index);
        if (!completeBeforeWait) return;
        const HANDLE waits[2] = {m_completed.Get(), m_hCancel.Get()};
        WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    }
    afx_msg LRESULT OnLoggedFinish(WPARAM code, LPARAM result)
    {
        finishes.emplace_back(static_cast<int>(code), static_cast<int>(result));
        return OnFinish(code, result);
    }
    afx_msg LRESULT OnLoggedText2Audio(WPARAM what, LPARAM value)
    {
        if (what != kText2AudioLineDone) return OnText2Audio(what, value);
        ++linesDone;
        const bool ready = WaitForSingleObject(m_hContinue.Get(), 0) == WAIT_OBJECT_0;
        OnText2Audio(what, value);
        // The line that completed the file set source-ready.
        if (!ready && WaitForSingleObject(m_hContinue.Get(), 0) == WAIT_OBJECT_0) SetEvent(m_completed.Get());
        return 0;
    }
    DECLARE_MESSAGE_MAP()

private:
    kelm::platform::FileHandle m_completed;
};

BEGIN_MESSAGE_MAP(WatchedText, CImportProgText)
    ON_MESSAGE(CImportProgAudio::kFinish, OnLoggedFinish)
    ON_MESSAGE(kText2AudioMessage, OnLoggedText2Audio)
END_MESSAGE_MAP()

/// A text import into a 22,050 Hz PCM book, with the test voice's controls.
struct TextRun : ImportRun {
    TextRun() : ImportRun(kPcm22Mono) {}

    template <typename Control>
    Control Voice(const char* name)
    {
        const auto control = reinterpret_cast<Control>(GetProcAddress(s.session.Voice(), name));
        EXPECT_NE(control, nullptr) << name;
        return control;
    }
    /// Each line of the text becomes half a second of tone and a second of silence.
    void Render() { Voice<PFN_TestVoiceSetRender>("TestVoiceSetRender")(500, 1000); }
    /// The text file `name` (UTF-8) holding `text`, lent to the dialog; its path as the
    /// program holds it (CP932).
    std::string Lend(CImportProgText& dialog, const std::string& name, const std::string& text)
    {
        kelm::testing::WriteFileBytes(dir.File(name), text);
        const std::string path = kelm::platform::Utf8ToCp932(dir.File(name));
        ImportRun::Lend(dialog, path);
        return path;
    }
    std::string WorkFile() const { return dir.File("p") + "/Temp.wav"; }
    /// The voice's whole log.
    std::string VoiceLog()
    {
        const auto copy = Voice<PFN_TestVoiceCopyLog>("TestVoiceCopyLog");
        std::string log(static_cast<size_t>(copy(nullptr, 0)), '\0');
        copy(log.data(), static_cast<int>(log.size()) + 1);
        return log;
    }
    /// The voice's text-to-audio calls: the entry and its result, and StartText2Audio's two
    /// paths.
    Lines Jobs()
    {
        Lines jobs;
        std::istringstream lines(VoiceLog());
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream split(line);
            for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
            if (fields.size() < 2 || fields[0].find("Text2Audio") == std::string::npos) continue;
            std::string job = fields[0] + " " + fields[1];
            if (fields[0] == "StartText2Audio" && fields.size() == 5) job += " " + fields[3] + " " + fields[4];
            jobs.push_back(job);
        }
        return jobs;
    }
    /// Answers the notice, noting whether the work file was there while it showed.
    void AnswerNoticeNotingWorkFile()
    {
        s.session.WhenModal({"", false, IDD_END_CONFIRM}, [this](HWND box) {
            notice = NoticeText(box);
            workFileAtNotice = fs::exists(WorkFile());
            kelm::ui::InjectKey(VK_RETURN);
        });
    }
    std::optional<bool> workFileAtNotice;
};

/// The view's phrases of kind DETECT.
size_t Detected(kelm::dialogs::testing::RecordingView& view) { return view.Sources().size(); }

}  // namespace

// A three-line text becomes three phrases of the book named after the text: the voice is
// chosen with the Start button's window and the English plug-in, each line is handed over
// when the last is done, the work file is completed once and fed whole, the view is busy
// for the run, and "Temp.wav" (a stale one too) is gone after. A Japanese name and text,
// in Shift-JIS or UTF-8, reach the voice as they are.
TEST(CImportProgTextTest, AThreeLineTextBecomesThreePhrases)
{
    if (!kelm::dialogs::testing::HaveTools()) GTEST_SKIP() << "sox, soxi or lame is missing";
    struct Case {
        const char* name;  // UTF-8
        std::string text;
    };
    const std::string japanese = "\xe4\xb8\x80\xe3\x80\x82\n\xe4\xba\x8c\xe3\x80\x82\n\xe4\xb8\x89\xe3\x80\x82\n";
    for (const Case& c : {Case{"story.txt", "One.\nTwo.\nThree.\n"},
                          Case{"\xe7\x89\xa9\xe8\xaa\x9e.txt", kelm::platform::Utf8ToCp932(japanese)},
                          Case{"utf8.txt", japanese}}) {
        SCOPED_TRACE(c.name);
        TextRun run;
        run.Render();
        WatchedText dialog;
        const std::string text = run.Lend(dialog, c.name, c.text);
        kelm::testing::WriteFileBytes(run.WorkFile(), "stale");
        HWND startButton = nullptr;
        run.s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND w) {
            startButton = GetDlgItem(w, IDOK);
            kelm::ui::InjectKey(VK_RETURN);
        });
        run.AnswerNotice();
        EXPECT_EQ(run.Run(dialog, false), IDOK);

        EXPECT_EQ(run.Jobs(),
                  (Lines{"OpenText2Audio 0", "StartText2Audio 0 " + text + " " + run.WorkFile(), "NextText2Audio 1",
                         "NextText2Audio 1", "NextText2Audio 0", "CloseFileText2Audio 0", "CloseText2Audio 0"}));
        EXPECT_EQ(dialog.linesDone, 3);
        EXPECT_EQ(dialog.finishes, (Finishes{{0, -1}}));
        EXPECT_EQ(run.view.Calls(), (Lines{"SetBookChanged", "SetBusy 1", "InitRecordParam 1", "RecordStart sink",
                                           "RecordFinish", "SetBusy 0"}));
        // Three lines of 1.5 s, 16-bit mono at 22,050 Hz, fed whole.
        const Lines feeds = run.Feeds();
        ASSERT_EQ(feeds.size(), 1u) << ::testing::PrintToString(feeds);
        EXPECT_EQ(DataBytes(feeds[0]), 3u * 66150);
        const std::string source = kelm::platform::Utf8ToCp932(c.name);
        EXPECT_EQ(run.view.Sources(), (Lines{source, source, source}));
        EXPECT_EQ(run.notice, "End Confirm|Finished text import.||");
        EXPECT_FALSE(fs::exists(run.WorkFile()));
        EXPECT_NE(RecordLog().find("##### Import text start #####\n"), std::string::npos) << RecordLog();

        EXPECT_EQ(run.said, (Lines{"stop", "queued Run text import, are you sure?", "queued start button.",
                                   "now Start", "queued Converting text file.", "queued Running import audio file.",
                                   "stop", "now Finished text import.", "queued O.K. button.", "now Check"}));
        ASSERT_NE(startButton, nullptr);
        std::ostringstream handles;
        handles << std::hex << reinterpret_cast<uintptr_t>(startButton) << "\t0x"
                << reinterpret_cast<uintptr_t>(CResourcePlugin::GetSafeHandle(run.s.speaker.GetResourcePlugin()));
        EXPECT_NE(run.VoiceLog().find("OpenText2Audio\t0\t0x" + handles.str() + "\t1"), std::string::npos)
            << run.VoiceLog();
    }
}

// Every way the voice can fail to render, as the plug-in answers it (at the start, or when
// the next line is asked for) or as the rendering voice meets it (a text it cannot read):
// one finish (code 5), the voice's notice titled "Error" and its spoken text, "Temp.wav" (a
// stale one too) deleted before the voice was asked, nothing fed.
TEST(CImportProgTextTest, AVoiceThatCannotRenderEndsTheRunOnce)
{
    struct Case {
        const char* name;
        int start;  // StartText2Audio's answer; 0 with `next` 0: the rendering voice, the text gone
        int next;   // NextText2Audio's answer after the first line
    };
    for (const Case& c : {Case{"no job", -1, 0}, Case{"no destination", -2, 0}, Case{"no memory", -3, 0},
                          Case{"text unreadable", -4, 0}, Case{"no sink", -5, 0}, Case{"text gone", 0, 0},
                          Case{"next refused", 0, -1}}) {
        SCOPED_TRACE(c.name);
        TextRun run;
        const auto setResult = run.Voice<PFN_TestVoiceSetResult>("TestVoiceSetResult");
        if (c.start) {
            setResult("StartText2Audio", c.start);
        } else if (c.next) {
            const TestVoicePost done[] = {{kText2AudioLineDone, 0}};
            run.Voice<PFN_TestVoiceScript>("TestVoiceScript")("StartText2Audio", done, 1);
            setResult("NextText2Audio", c.next);
        } else {
            run.Render();
        }
        WatchedText dialog;
        const std::string text = run.Lend(dialog, "story.txt", "One.\n");
        if (!c.start && !c.next) fs::remove(text);
        kelm::testing::WriteFileBytes(run.WorkFile(), "stale");
        run.AnswerNoticeNotingWorkFile();
        EXPECT_EQ(run.Run(dialog), IDCANCEL);

        EXPECT_EQ(run.notice, "Error|Unable to text import with |selected audio format.|");
        EXPECT_EQ(run.workFileAtNotice, std::optional<bool>(false));
        EXPECT_EQ(dialog.finishes, (Finishes{{5, -1}}));
        const int answer = c.start ? c.start : c.next ? 0 : -4;
        Lines jobs{"OpenText2Audio 0", "StartText2Audio " + std::to_string(answer) + " " + text + " " + run.WorkFile()};
        if (c.next) jobs.push_back("NextText2Audio " + std::to_string(c.next));
        jobs.push_back("CloseText2Audio 0");
        EXPECT_EQ(run.Jobs(), jobs);
        EXPECT_TRUE(kelm::dialogs::testing::Holds(run.said, "now Unable to text import with selected TTS enjine."))
            << ::testing::PrintToString(run.said);
        EXPECT_EQ(run.view.Calls(), (Lines{"SetBookChanged", "SetBusy 1", "InitRecordParam 1", "RecordStart sink",
                                           "RecordFinish", "SetBusy 0"}));
        EXPECT_TRUE(run.demand->Feeds().empty());
        EXPECT_FALSE(fs::exists(run.WorkFile()));
    }
}

// Cancel before Start, and a voice choice the user cancels, render nothing and make no work
// file. Stop while the voice renders ends the run once, "Cancelled." said, no further line
// handed over.
TEST(CImportProgTextTest, CancelBeforeStartAndWhileRendering)
{
    for (const bool choiceCancelled : {false, true}) {
        SCOPED_TRACE(choiceCancelled ? "voice choice cancelled" : "Cancel before Start");
        TextRun run;
        run.Render();
        if (choiceCancelled) run.Voice<PFN_TestVoiceSetResult>("TestVoiceSetResult")("OpenText2Audio", -1);
        WatchedText dialog;
        run.Lend(dialog, "story.txt", "One.\n");
        if (!choiceCancelled) run.s.session.WhenModal({"", false, IDD_IMPORT}, {{VK_ESCAPE, 0}});
        EXPECT_EQ(run.Run(dialog, false), IDCANCEL);
        EXPECT_EQ(run.Jobs(), (Lines{choiceCancelled ? "OpenText2Audio -1" : "OpenText2Audio 0", "CloseText2Audio 0"}));
        EXPECT_TRUE(run.view.Calls().empty());
        EXPECT_FALSE(fs::exists(run.WorkFile()));
    }

    TextRun run;
    // The first line is handed over and never finishes.
    const TestVoicePost progress[] = {{kText2AudioProgress, 50}};
    run.Voice<PFN_TestVoiceScript>("TestVoiceScript")("StartText2Audio", progress, 1);
    WatchedText dialog;
    const std::string text = run.Lend(dialog, "story.txt", "One.\nTwo.\n");
    Lines asked;
    run.s.session.WhenModal({"", false, IDD_IMPORT}, {{VK_RETURN, 0}});
    run.s.session.WhenModal({"", false, IDD_IMPORT}, [&](HWND) {
        while (run.Jobs().size() < 2) {
            run.s.session.RunUntilIdle();
            std::this_thread::yield();
        }
        run.s.Said();
        kelm::ui::InjectKey(VK_ESCAPE);
    });
    run.s.session.WhenModal({"", false, IDD_CHECK}, [&](HWND box) {
        asked.push_back(NoticeText(box));
        kelm::ui::InjectKey(VK_RETURN);
    });
    run.AnswerNotice();
    EXPECT_EQ(run.Run(dialog, false), IDCANCEL);
    EXPECT_EQ(asked, (Lines{"Check|Cancel text import, are you sure?||"}));
    EXPECT_EQ(run.notice, "");
    EXPECT_EQ(dialog.finishes, (Finishes{{1, -1}}));
    EXPECT_TRUE(kelm::dialogs::testing::Holds(run.said, "now Cancelled.")) << ::testing::PrintToString(run.said);
    EXPECT_EQ(run.Jobs(),
              (Lines{"OpenText2Audio 0", "StartText2Audio 0 " + text + " " + run.WorkFile(), "CloseText2Audio 0"}));
    EXPECT_EQ(run.view.Calls().back(), "SetBusy 0");
    EXPECT_TRUE(run.demand->Feeds().empty());
    EXPECT_NE(RecordLog().find("Cancel\nCanceled\nFinished\n"), std::string::npos) << RecordLog();
}

// A voice that completes the file before the worker waits for it: the worker resets
// source-ready before it posts its request, so the completion is kept and the run ends. (A
// worker left waiting would leave the dialog idle and unanswered, which the harness fails
// and ends.)
TEST(CImportProgTextTest, AFileCompletedBeforeTheWorkerWaitsIsKept)
{
    if (!kelm::dialogs::testing::HaveTools()) GTEST_SKIP() << "sox, soxi or lame is missing";
    TextRun run;
    run.Render();
    WatchedText dialog;
    dialog.completeBeforeWait = true;
    run.Lend(dialog, "story.txt", "One.\nTwo.\n");
    run.AnswerNotice();
    EXPECT_EQ(run.Run(dialog), IDOK);
    EXPECT_EQ(run.notice, "End Confirm|Finished text import.||");
    EXPECT_EQ(Detected(run.view), 2u);
}

// A text with nothing to say: the voice completes a work file without audio and the audio
// import finds nothing to read in it: "Unknown error.", nothing fed, no phrase.
TEST(CImportProgTextTest, ATextWithNothingToSayEndsWithUnknownError)
{
    for (const char* text : {"", " \n\n"}) {
        SCOPED_TRACE(::testing::PrintToString(text));
        TextRun run;
        run.Render();
        WatchedText dialog;
        const std::string path = run.Lend(dialog, "empty.txt", text);
        run.AnswerNotice();
        EXPECT_EQ(run.Run(dialog), IDCANCEL);
        EXPECT_EQ(run.notice, "Error|Unknown error.||");
        EXPECT_EQ(run.Jobs(), (Lines{"OpenText2Audio 0", "StartText2Audio 0 " + path + " " + run.WorkFile(),
                                     "NextText2Audio 0", "CloseFileText2Audio 0", "CloseText2Audio 0"}));
        EXPECT_TRUE(run.demand->Feeds().empty());
        EXPECT_EQ(Detected(run.view), 0u);
        EXPECT_FALSE(fs::exists(run.WorkFile()));
    }
}

// The view's recording control over the recorder double: the test recording (counter, level
// words, settings), the way on to the real recording, and every ending: Stop, a failed start
// and the recorder's errors, each with one notice, the recorder stopped once and every
// control usable afterwards. Then the real recording's phrases in the book as the raw reader
// sees them: order, times, audio files, flags, new sections and files, punch-in, and the
// book given back whole when nothing was recorded.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/tests/EditFixture.h"
#include "app/shell/tests/ViewSession.h"
#include "lib/audio/IAudioDemandDispatcher.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace kelm::shell::viewtesting;
using kelm::shell::testing::RecorderDouble;
using kelm::shell::testing::RecorderEvent;
using kelm::platform::ScopedFreeSpace;
using Lines = std::vector<std::string>;

constexpr ULONGLONG kElevenMiB = 11534336;

/// The recorder's calls whose first word is one of `kinds`, since the last take.
Lines RecorderCalls(RecorderDouble* recorder, const Lines& kinds)
{
    Lines calls;
    for (const std::string& call : recorder->TakeLog())
        if (std::find(kinds.begin(), kinds.end(), call.substr(0, call.find(' '))) != kinds.end()) calls.push_back(call);
    return calls;
}

RecorderEvent Phrase(int kind, ULONG startMs = 0, ULONG endMs = 0) { return {startMs, endMs, kind, false, {}}; }

/// A block of two 16-bit stereo frames whose first channel peaks at `sample`; the second
/// channel is at full scale, which the level must not take.
RecorderEvent StereoBlock(int sample)
{
    RecorderEvent block;
    block.block = true;
    for (const int value : {sample, 32767, -sample / 2, 32767}) {
        const auto word = static_cast<uint16_t>(static_cast<int16_t>(value));
        block.data.push_back(static_cast<UCHAR>(word & 0xFF));
        block.data.push_back(static_cast<UCHAR>(word >> 8));
    }
    return block;
}

void WriteText(const char* name, const char* text)
{
    ASSERT_EQ(WriteUserRegValue(name, text, static_cast<DWORD>(std::strlen(text) + 1), REG_SZ), 0);
}

/// The view on a book of sections of `counts` phrases of 1 s ("title.wav"), the phrase row
/// `row` of the first section focused.
struct RecordingView {
    explicit RecordingView(const std::vector<int>& counts = {3}, int row = 0)
    {
        folder = dir.File("Book");
        MakeBookOfSections(folder, counts, 1000);
        started = view.Start(NccPath(folder));
        if (!started) return;
        v = view.View();
        recorder = view.doubles.LastRecorder();
        SelectRow(view, v->PhraseList(), row);
        recorder->TakeLog();
        Said(view);
    }
    /// Record twice: the test, then the real recording (waiting for voice).
    void StartRecording()
    {
        recorder->SetStopEvents({Phrase(PHRASE_STATE_END)});
        Record();
        Record();
        recorder->SetStopEvents({});
    }
    /// StartRecording with the recorder's log emptied after it and every notice from then
    /// on answered and noted in `shown`.
    void StartRecordingNoting(Lines* shown)
    {
        StartRecording();
        recorder->TakeLog();
        AnswerNotices(view, shown);
    }
    /// Space, the recorder ending with `events`, and what follows.
    void StopWith(std::vector<RecorderEvent> events)
    {
        recorder->SetStopEvents(std::move(events));
        Press(view, VK_SPACE);
        recorder->WaitDelivered();
        view.session.RunUntilIdle();
        recorder->SetStopEvents({});
    }
    /// F8, and what follows it.
    void Record()
    {
        Press(view, VK_F8);
        view.session.RunUntilIdle();
    }
    /// Delivers the events from the recorder's thread and lets their messages run.
    void Deliver(std::vector<RecorderEvent> events)
    {
        recorder->Deliver(std::move(events));
        recorder->WaitDelivered();
        view.session.RunUntilIdle();
    }
    std::string State() const { return Text(v->GetSafeHwnd(), CMyView::kRecordStateId); }
    bool Enabled(UINT id) const { return ::IsWindowEnabled(::GetDlgItem(v->GetSafeHwnd(), static_cast<int>(id))) != 0; }
    /// Every control a recording disables is enabled again.
    bool AllEnabled() const
    {
        for (const UINT id : {IDC_VIEW_LEVEL_UP, IDC_VIEW_LEVEL_DOWN, IDC_VIEW_GROUP, IDC_VIEW_PAGE, IDC_VIEW_MARK,
                              IDC_VIEW_FIRST, IDC_VIEW_BACK, IDC_VIEW_PLAY, IDC_VIEW_FORWARD, IDC_VIEW_LAST,
                              IDC_VIEW_RECORD, IDC_VIEW_RECORD_MODE, IDC_VIEW_PLAY_SPEED, IDC_VIEW_NEW_SECTION,
                              IDC_VIEW_SECTION_LIST, IDC_VIEW_PHRASE_LIST})
            if (!Enabled(id)) return false;
        return true;
    }
    size_t Stops() { return RecorderCalls(recorder, {"RecordPhraseStop"}).size(); }
    /// The recording ended with the one notice `notice` (shown and said), the recorder
    /// stopped once and the view idle with every control usable.
    void ExpectEndedWithNotice(const char* notice, const Lines& shown)
    {
        const Lines said = Said(view);
        EXPECT_TRUE(SaidContains(said, notice)) << ::testing::PrintToString(said);
        EXPECT_EQ(shown.size(), 1u);
        EXPECT_EQ(Stops(), 1u);
        EXPECT_EQ(v->GetRecordState(), CMyView::REC_NON);
        EXPECT_EQ(State(), " STOP");
        EXPECT_TRUE(AllEnabled());
    }

    kelm::testing::TempDir dir;
    std::string folder;
    ViewSession view;
    bool started = false;
    CMyView* v = nullptr;
    RecorderDouble* recorder = nullptr;
};

TEST(MyViewRecordTest, TheTestCountsPhrasesToNinetyNineAndSaysEachPhrasesLevel)
{
    RecordingView r;
    ASSERT_TRUE(r.started);
    r.Record();
    EXPECT_EQ(r.recorder->TakeLog(),
              (Lines{"SetSynchronizeMode 1", "RecordPhraseInit (null) 1", "GetDetectParam", "SetDetectParam",
                     "SetPhraseTailMargin 100", "SetGain 0 1.000", "RecordPhraseStart"}));
    EXPECT_TRUE(SaidContains(Said(r.view), "now Prepare for recording."));
    EXPECT_EQ(r.v->GetRecordState(), CMyView::REC_TEST);
    EXPECT_EQ(r.State(), " TEST");
    EXPECT_FALSE(r.Enabled(IDC_VIEW_PLAY));
    EXPECT_FALSE(r.Enabled(IDC_VIEW_PHRASE_LIST));
    EXPECT_FALSE(r.Enabled(IDC_VIEW_RECORD_MODE));
    EXPECT_TRUE(r.Enabled(IDC_VIEW_RECORD));

    // Each phrase: voice, its loudest block, then the pause that says its level (the noise
    // level is -31 dB). Samples are the nearest to each level.
    struct Case {
        double db;
        const char* said;
    };
    const Case cases[] = {{-2.9, "queued High."}, {-3.0, "queued Good."}, {-12.0, "queued Good."},
                          {-12.1, "queued Low."}, {-31.0, nullptr},       {-90.0, nullptr}};
    int phrases = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.db);
        const int sample = static_cast<int>(std::lround(32767.0 * std::pow(10.0, c.db / 20.0)));
        r.Deliver({Phrase(PHRASE_STATE_DETECT), StereoBlock(sample), Phrase(PHRASE_STATE_NOVOC, 0, 500)});
        ++phrases;
        EXPECT_EQ(Said(r.view), c.said ? Lines{c.said} : Lines{});
    }
    EXPECT_EQ(r.State(), " TEST 0" + std::to_string(phrases));

    // The counter goes to 99 and starts at 1 again.
    r.Deliver(std::vector<RecorderEvent>(static_cast<size_t>(99 - phrases), Phrase(PHRASE_STATE_START)));
    EXPECT_EQ(r.State(), " TEST 99");
    r.Deliver({Phrase(PHRASE_STATE_DETECT)});
    EXPECT_EQ(r.State(), " TEST 01");

    // Space stops: the recorder ends the stream on its thread and the view is idle again.
    r.recorder->SetStopEvents({Phrase(PHRASE_STATE_END)});
    r.recorder->TakeLog();
    Press(r.view, VK_SPACE);
    r.recorder->WaitDelivered();
    r.view.session.RunUntilIdle();
    EXPECT_EQ(r.Stops(), 1u);
    EXPECT_EQ(r.v->GetRecordState(), CMyView::REC_NON);
    EXPECT_EQ(r.State(), " STOP");
    EXPECT_TRUE(r.AllEnabled());
}

// The recording settings dialog from the view: 1 when it closes with OK (the pause time
// chosen there stored), 0 on Escape (nothing stored).
TEST(MyViewRecordTest, RecordSettingIsOneOnOkWithTheChoiceStoredAndZeroOnEscape)
{
    RecordingView r;
    ASSERT_TRUE(r.started);
    ASSERT_EQ(WriteUserRegDword(kelm::shell::reg::kPauseTime, 400), 0);
    r.view.session.WhenModal({"", false, IDD_RECORDING_FUNCTION}, [](HWND dialog) {
        ::SetFocus(GetDlgItem(dialog, IDC_REC_PAUSE_TIME));
        kelm::ui::InjectKey(VK_DOWN);
    });
    r.view.session.WhenModal({"", false, IDD_RECORDING_FUNCTION}, {{VK_RETURN, 0}});
    EXPECT_EQ(r.v->DoRecordSetting(), 1);
    const DWORD chosen = ReadUserRegDword(kelm::shell::reg::kPauseTime, 0);
    EXPECT_NE(chosen, 400u);

    r.view.session.WhenModal({"", false, IDD_RECORDING_FUNCTION}, {{VK_ESCAPE, 0}});
    EXPECT_EQ(r.v->DoRecordSetting(), 0);
    EXPECT_EQ(ReadUserRegDword(kelm::shell::reg::kPauseTime, 0), chosen);
}

TEST(MyViewRecordTest, TheSettingsGiveTheGainTheTailMarginAndTheNoiseLevelWithinTheirRanges)
{
    RecordingView r;
    ASSERT_TRUE(r.started);
    struct Case {
        const char* boost;
        DWORD pauseMs;
        const char* noise;
        std::string gain;
        std::string margin;
        float noiseDb;
    };
    const Case cases[] = {
        {"0.0", 400, "-40.0", "SetGain 0 1.000", "SetPhraseTailMargin 100", -40.0F},
        {"6.0", 399, "-90.0", "SetGain 1 1.995", "SetPhraseTailMargin 99", -90.0F},
        {"-20.0", 1000, "0.0", "SetGain 1 0.100", "SetPhraseTailMargin 100", 0.0F},
        {"abc", 100, "abc", "SetGain 0 1.000", "SetPhraseTailMargin 25", -31.0F},
        {"99", 400, "-90.1", "SetGain 0 1.000", "SetPhraseTailMargin 100", -31.0F},
        {"20.1", 400, "0.5", "SetGain 0 1.000", "SetPhraseTailMargin 100", -31.0F},
        // No pause at all is a damaged setting: the default 400 ms, not a cut at every block.
        {"1.0", 0, "-35.0", "SetGain 1 1.122", "SetPhraseTailMargin 100", -35.0F},
        {"2.0", 3, "-35.0", "SetGain 1 1.259", "SetPhraseTailMargin 0", -35.0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.boost);
        ASSERT_NO_FATAL_FAILURE(WriteText(kelm::shell::reg::kSoundBoost, c.boost));
        ASSERT_NO_FATAL_FAILURE(WriteText(kelm::shell::reg::kNoiseLevel, c.noise));
        ASSERT_EQ(WriteUserRegDword(kelm::shell::reg::kPauseTime, c.pauseMs), 0);
        r.Record();
        EXPECT_EQ(RecorderCalls(r.recorder, {"SetGain", "SetPhraseTailMargin"}), (Lines{c.margin, c.gain}));
        EXPECT_EQ(r.v->GetPeakLevel(), c.noiseDb);
        r.v->StopPlayOrRecord();
        r.view.session.RunUntilIdle();
        ASSERT_EQ(r.v->GetRecordState(), CMyView::REC_NON);
    }
}

TEST(MyViewRecordTest, EachFailedStartEndsWithItsNoticeTheRecorderStoppedOnceAndEveryControlEnabled)
{
    RecordingView r;
    ASSERT_TRUE(r.started);
    struct Case {
        int code;
        ULONGLONG freeBytes;
        const char* notice;
    };
    const Case cases[] = {
        {0, 0, "Unable to initialize recorded phrase."},
        {-2, 0, "Unable to initialize recording device."},
        {-4, kElevenMiB, "Not enough space available."},
        {-4, kElevenMiB + 1, "Reached maximum size for the audio file."},
        {-5, 0, "Unable to initialize recording file."},
        {-6, 0, "Unable to initialize recording file."},
        {-7, 0, "Unknown error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        std::unique_ptr<ScopedFreeSpace> space;
        if (c.freeBytes) space = std::make_unique<ScopedFreeSpace>(r.folder.c_str(), c.freeBytes);
        r.recorder->SetResult("RecordPhraseInit", c.code);
        Lines shown;
        AnswerNotices(r.view, &shown);
        r.Record();
        r.ExpectEndedWithNotice(c.notice, shown);
    }
}

TEST(MyViewRecordTest, EachErrorOfTheRecorderEndsTheTestWithOneNotice)
{
    RecordingView r;
    ASSERT_TRUE(r.started);
    struct Case {
        int kind;
        ULONGLONG freeBytes;
        const char* notice;
    };
    const Case cases[] = {
        {PHRASE_STATE_WERR, 0, "Access error."},
        {PHRASE_STATE_MEMERR, 0, "Access error."},
        {PHRASE_STATE_DEVERR, 0, "Access error."},
        {-9, 0, "Unknown error."},
        {PHRASE_STATE_TIMEUP, kElevenMiB, "Not enough space available."},
        {PHRASE_STATE_TIMEUP, kElevenMiB * 4, "Reached maximum size for the audio file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        r.Record();
        ASSERT_EQ(r.v->GetRecordState(), CMyView::REC_TEST);
        r.recorder->TakeLog();
        Said(r.view);
        const ScopedFreeSpace space(r.folder.c_str(), c.freeBytes ? c.freeBytes : kElevenMiB * 4);
        Lines shown;
        AnswerNotices(r.view, &shown);
        // The error, and an end the recorder might still send: one notice.
        r.Deliver({Phrase(c.kind), Phrase(PHRASE_STATE_END)});
        r.ExpectEndedWithNotice(c.notice, shown);
    }
}

TEST(MyViewRecordTest, RecordDuringTheTestGoesOnToTheRecordingAndWaitsForTheRecorderOnlySoLong)
{
    RecordingView r;
    ASSERT_TRUE(r.started);
    r.recorder->SetStopEvents({Phrase(PHRASE_STATE_END)});
    {
        // 11 MiB free: the test runs, the recording is refused.
        const ScopedFreeSpace full(r.folder.c_str(), kElevenMiB);
        r.Record();
        ASSERT_EQ(r.v->GetRecordState(), CMyView::REC_TEST);
        r.recorder->TakeLog();
        Lines shown;
        AnswerNotices(r.view, &shown);
        r.Record();
        r.ExpectEndedWithNotice("Not enough space available.", shown);
    }
    const ScopedFreeSpace space(r.folder.c_str(), kElevenMiB * 4);
    r.Record();
    r.recorder->TakeLog();
    Said(r.view);
    r.Record();
    const Lines calls = RecorderCalls(r.recorder, {"RecordPhraseStop", "WaitForProcessFinish", "SetSynchronizeMode",
                                                   "RecordPhraseInit", "RecordPhraseStart", "SetMaxFileSize"});
    const std::string path = static_cast<LPCSTR>(r.v->GetAudioFolder());
    EXPECT_EQ(calls, (Lines{"RecordPhraseStop", "WaitForProcessFinish 10000", "SetMaxFileSize 35651584 0",
                            "SetSynchronizeMode 0", "RecordPhraseInit " + path + "a000001.wav 1",
                            "RecordPhraseStart"}));
    EXPECT_TRUE(SaidContains(Said(r.view), "now Recording."));
    EXPECT_EQ(r.v->GetRecordState(), CMyView::REC_PAUSE);
    EXPECT_EQ(r.State(), " PAUSE");
    EXPECT_FALSE(r.Enabled(IDC_VIEW_RECORD));

    // Record while waiting for voice does nothing.
    r.v->SendMessage(WM_USER + 4098, 0, 0);
    r.view.session.RunUntilIdle();
    EXPECT_EQ(r.recorder->TakeLog(), Lines{});
    EXPECT_EQ(r.v->GetRecordState(), CMyView::REC_PAUSE);

    // Stop: the recorder stopped once, its end message ends the recording, the audio number
    // reserved for the file is given back.
    const int lastNumber = r.v->GetBook()->GetLastAudioNumber();
    Press(r.view, VK_SPACE);
    r.recorder->WaitDelivered();
    r.view.session.RunUntilIdle();
    EXPECT_EQ(r.Stops(), 1u);
    EXPECT_EQ(r.v->GetRecordState(), CMyView::REC_NON);
    EXPECT_EQ(r.v->GetBook()->GetLastAudioNumber(), lastNumber - 1);
    EXPECT_TRUE(r.AllEnabled());

    // A recorder that does not finish within the wait ends the recording with a notice.
    r.Record();
    r.recorder->SetStopEvents({});
    r.recorder->SetResult("WaitForProcessFinish", -1);
    r.recorder->TakeLog();
    Lines shown;
    AnswerNotices(r.view, &shown);
    r.Record();
    r.ExpectEndedWithNotice("Unknown error.", shown);

    // The recorder fails as it ends the test: its own notice, once.
    r.recorder->SetResult("WaitForProcessFinish", 1);
    r.Record();
    r.recorder->SetStopEvents({Phrase(PHRASE_STATE_WERR)});
    r.recorder->TakeLog();
    shown.clear();
    AnswerNotices(r.view, &shown);
    r.Record();
    r.ExpectEndedWithNotice("Access error.", shown);
}

TEST(MyViewRecordTest, ADoubleClickStartsAtOnceAMissingSectionIsMadeAndCancelOrAReadOnlyBookStartsNothing)
{
    RecordingView r;
    ASSERT_TRUE(r.started);
    const ScopedFreeSpace space(r.folder.c_str(), kElevenMiB * 4);
    // A double click on REC: the test and at once the recording.
    r.recorder->SetStopEvents({Phrase(PHRASE_STATE_END)});
    const HWND button = ::GetDlgItem(r.v->GetSafeHwnd(), IDC_VIEW_RECORD);
    r.v->SendMessage(WM_COMMAND, MAKEWPARAM(IDC_VIEW_RECORD, BN_DOUBLECLICKED), reinterpret_cast<LPARAM>(button));
    r.view.session.RunUntilIdle();
    EXPECT_EQ(RecorderCalls(r.recorder, {"RecordPhraseInit"}).size(), 2u);
    EXPECT_EQ(r.v->GetRecordState(), CMyView::REC_PAUSE);
    r.v->StopPlayOrRecord();
    r.recorder->WaitDelivered();
    r.view.session.RunUntilIdle();
    ASSERT_EQ(r.v->GetRecordState(), CMyView::REC_NON);

    // Punch-in mode asks what to replace; Cancel starts nothing.
    r.v->SetRecordMode(0);
    r.view.session.WhenModal({"", false, 110}, {{VK_ESCAPE, 0}});
    r.recorder->TakeLog();
    r.Record();
    EXPECT_EQ(RecorderCalls(r.recorder, {"RecordPhraseInit"}), Lines{});
    EXPECT_EQ(r.v->GetRecordState(), CMyView::REC_NON);
    r.v->SetRecordMode(1);

    // On the end row of the sections a section is made first, then the test starts.
    const DWORD sections = r.v->GetBook()->GetSectionCount();
    SelectRow(r.view, r.v->SectionList(), static_cast<int>(sections));
    r.Record();
    EXPECT_EQ(r.v->GetBook()->GetSectionCount(), sections + 1);
    EXPECT_EQ(r.v->GetRecordState(), CMyView::REC_TEST);
    r.v->StopPlayOrRecord();
    r.view.session.RunUntilIdle();
    EXPECT_EQ(r.v->GetRecordState(), CMyView::REC_NON);

    // A book with read-only files whose clearing the user cancels: nothing starts.
    const std::string audio = r.folder + "/a.wav";
    kelm::testing::WriteFileBytes(audio, "RIFF");
    ASSERT_TRUE(SetFileAttributesA(audio.c_str(), FILE_ATTRIBUTE_READONLY));
    int questions = 0;
    r.view.session.WhenModal({"", false, 108}, [&](HWND) {
        ++questions;
        kelm::ui::InjectKey(VK_ESCAPE);
    });
    r.recorder->TakeLog();
    r.Record();
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(RecorderCalls(r.recorder, {"RecordPhraseInit"}), Lines{});
    EXPECT_EQ(r.v->GetRecordState(), CMyView::REC_NON);
}

// ---- Phrases into the book -----------------------------------------------------------

namespace raw = kelm::book::testing;

/// Each section's phrases by the raw reader, in book order: "#id start-end audio", with
/// "p" for a page, "g" for a group start, "m" for a mark.
Lines RawPhrases(const std::string& folder)
{
    const raw::RawProject project = raw::ReadRawProject(folder);
    const raw::WalkResult walk = raw::WalkRawProject(project);
    Lines sections;
    for (const int section : walk.sectionOrder) {
        std::string text;
        const auto found = walk.phrases.find(section);
        if (found != walk.phrases.end()) {
            for (const int id : found->second) {
                const raw::RawPhrase& phrase = project.phraseRecords[static_cast<size_t>(id - 1)];
                std::string audio;
                project.Text(phrase.audio, &audio);
                text += (text.empty() ? "#" : " #") + std::to_string(id) + " " + std::to_string(phrase.start) + "-" +
                        std::to_string(phrase.end) + " " + audio;
                if (phrase.flags & raw::kFlagNormal) text += "p";
                if (phrase.flags & raw::kFlagGroup) text += "g";
                if (phrase.mark & 0x80000000u) text += "m";
            }
        }
        sections.push_back(text);
    }
    EXPECT_EQ(walk.Faults(), "");
    return sections;
}

void WriteDword(const char* name, DWORD value) { ASSERT_EQ(WriteUserRegDword(name, value), 0); }

/// The automatic section after 2 s of silence, with or without a file of its own.
void SetAutoSection(DWORD newFile)
{
    WriteDword(kelm::shell::reg::kAutoAddSection, 2000);
    WriteDword(kelm::shell::reg::kAutoCreateFile, newFile);
}

TEST(MyViewRecordBookTest, AScriptBecomesPhrasesInOrderWithTheirFileAndThePendingFlags)
{
    RecordingView r({3}, 3);  // the end row: overwrite appends
    ASSERT_TRUE(r.started);
    const ScopedFreeSpace space(r.folder.c_str(), kElevenMiB * 4);
    r.StartRecording();
    ASSERT_EQ(r.v->GetRecordState(), CMyView::REC_PAUSE);
    EXPECT_EQ(r.v->GetBook()->GetCurUndoSize(), 0u);

    r.Deliver({Phrase(PHRASE_STATE_START)});
    EXPECT_EQ(r.v->GetRecordState(), CMyView::REC_PROG);
    EXPECT_EQ(r.State(), " REC");
    // Page and group while the first phrase is recorded go to it.
    r.v->OnPage();
    r.v->OnGroup();
    r.Deliver({Phrase(PHRASE_STATE_NOVOC, 0, 900), Phrase(PHRASE_STATE_NOVOC_MID, 900, 1500),
               Phrase(PHRASE_STATE_DETECT, 0, 1300)});
    EXPECT_EQ(r.v->PhraseList().GetRowCount(), 5);  // four phrases and the REC row
    EXPECT_EQ(r.v->GetPhraseRow(), 4);
    // Times that are negative or run backwards store nothing.
    r.Deliver({Phrase(PHRASE_STATE_NOVOC, 1300, 2200), Phrase(PHRASE_STATE_DETECT, 2600, 1300),
               Phrase(PHRASE_STATE_DETECT, 0xFFFFFFF0u, 100), Phrase(PHRASE_STATE_NOVOC_MID, 0xFFFFFFF0u, 5),
               Phrase(PHRASE_STATE_DETECT, 1300, 2600)});
    r.v->OnMark();
    r.StopWith({Phrase(PHRASE_STATE_DETECT, 2600, 3000), Phrase(PHRASE_STATE_END)});

    EXPECT_EQ(RawPhrases(r.folder), (Lines{"#2 0-1000 title.wav #3 1000-2000 title.wav #4 2000-3000 title.wav "
                                           "#5 0-1300 a000001.wavpg #6 1300-2600 a000001.wav #7 2600-3000 a000001.wavm"}));
    EXPECT_EQ(r.v->GetRecordState(), CMyView::REC_NON);
    EXPECT_EQ(r.v->GetBook()->GetLastAudioNumber(), 1);  // the file was used
    EXPECT_EQ(r.v->GetBook()->GetCurUndoSize(), 0u);      // recorded audio is not undone
    EXPECT_EQ(r.v->GetPhraseRow(), 5);                    // the last phrase recorded
    EXPECT_TRUE(r.AllEnabled());
}

TEST(MyViewRecordBookTest, AnAutomaticSectionOpensAfterTheSilenceWithOrWithoutAFileOfItsOwn)
{
    for (const DWORD newFile : {1u, 0u}) {
        SCOPED_TRACE(newFile);
        RecordingView r({1}, 1);
        ASSERT_TRUE(r.started);
        const ScopedFreeSpace space(r.folder.c_str(), kElevenMiB * 4);
        SetAutoSection(newFile);
        r.StartRecording();
        r.Deliver({Phrase(PHRASE_STATE_START), Phrase(PHRASE_STATE_NOVOC, 0, 1000),
                   Phrase(PHRASE_STATE_NOVOC_MID, 1000, 2100)});
        EXPECT_TRUE(r.Enabled(IDC_VIEW_NEW_SECTION));
        r.recorder->TakeLog();
        Said(r.view);
        r.Deliver({Phrase(PHRASE_STATE_NOVOC_MID, 2100, 3100)});  // 2.1 s of silence
        const std::string path = static_cast<LPCSTR>(r.v->GetAudioFolder());
        if (newFile) {
            EXPECT_EQ(RecorderCalls(r.recorder, {"RequestShiftFile"}), Lines{"RequestShiftFile " + path + "a000002.wav"});
            // The recorder ends the file (the phrase, then END) and waits for voice again;
            // the voice opens the new section in the new file.
            r.Deliver({Phrase(PHRASE_STATE_DETECT, 0, 3100), Phrase(PHRASE_STATE_END)});
            EXPECT_EQ(r.v->GetRecordState(), CMyView::REC_PAUSE);
            EXPECT_EQ(RawPhrases(r.folder), (Lines{"#2 0-1000 title.wav #3 0-3100 a000001.wav"}));
            r.Deliver({Phrase(PHRASE_STATE_START)});
            EXPECT_TRUE(SaidContains(Said(r.view), "now Create Section."));
            r.StopWith({Phrase(PHRASE_STATE_DETECT, 0, 1500), Phrase(PHRASE_STATE_END)});
            EXPECT_EQ(RawPhrases(r.folder),
                      (Lines{"#2 0-1000 title.wav #3 0-3100 a000001.wav", "#4 0-1500 a000002.wav"}));
            EXPECT_EQ(r.v->GetBook()->GetLastAudioNumber(), 2);
        } else {
            EXPECT_EQ(RecorderCalls(r.recorder, {"RequestShiftFile"}), Lines{});
            EXPECT_FALSE(r.Enabled(IDC_VIEW_NEW_SECTION));
            EXPECT_FALSE(r.Enabled(IDC_VIEW_RECORD));
            // The next voice ends the phrase and opens the new section for the next one.
            r.Deliver({Phrase(PHRASE_STATE_DETECT, 0, 3100)});
            EXPECT_TRUE(r.Enabled(IDC_VIEW_NEW_SECTION));
            EXPECT_TRUE(r.Enabled(IDC_VIEW_RECORD));
            EXPECT_EQ(r.v->GetSectionRow(), 1);
            r.StopWith({Phrase(PHRASE_STATE_DETECT, 3100, 4000), Phrase(PHRASE_STATE_END)});
            EXPECT_EQ(RawPhrases(r.folder),
                      (Lines{"#2 0-1000 title.wav #3 0-3100 a000001.wav", "#4 3100-4000 a000001.wav"}));
            EXPECT_EQ(r.v->GetBook()->GetLastAudioNumber(), 1);
        }
        EXPECT_EQ(r.v->GetRecordState(), CMyView::REC_NON);
    }
}

TEST(MyViewRecordBookTest, PunchInTwoOnTheThirdOfFivePhrasesReplacesTheThirdAndTheFourth)
{
    RecordingView r({5}, 2);
    ASSERT_TRUE(r.started);
    const ScopedFreeSpace space(r.folder.c_str(), kElevenMiB * 4);
    r.v->SetRecordMode(0);
    r.view.session.WhenModal({"", false, 110}, {{VK_DOWN, 0}, {VK_DOWN, 0}, {VK_RETURN, 0}});
    r.StartRecording();
    ASSERT_EQ(r.v->GetRecordState(), CMyView::REC_PAUSE);
    EXPECT_EQ(RawPhrases(r.folder), (Lines{"#2 0-1000 title.wav #3 1000-2000 title.wav #6 4000-5000 title.wav"}));
    r.Deliver({Phrase(PHRASE_STATE_START), Phrase(PHRASE_STATE_NOVOC, 0, 800), Phrase(PHRASE_STATE_DETECT, 0, 1000)});
    r.StopWith({Phrase(PHRASE_STATE_DETECT, 1000, 1800), Phrase(PHRASE_STATE_END)});
    EXPECT_EQ(RawPhrases(r.folder), (Lines{"#2 0-1000 title.wav #3 1000-2000 title.wav #7 0-1000 a000001.wav "
                                           "#8 1000-1800 a000001.wav #6 4000-5000 title.wav"}));
    r.v->SetRecordMode(1);
}

TEST(MyViewRecordBookTest, StopWithNothingRecordedLeavesTheBookAsItWasAndTheCommandBeforeUndoable)
{
    struct Case {
        const char* name;
        int row;
        int mode;
        std::vector<std::pair<UINT, UINT>> punchIn;
        bool exact;  // nothing was removed: not a byte written
    };
    const Case cases[] = {
        {"end row", 3, 1, {}, true},
        {"punch-in Nothing", 1, 0, {{VK_RETURN, 0}}, true},
        {"punch-in 2", 0, 0, {{VK_DOWN, 0}, {VK_DOWN, 0}, {VK_RETURN, 0}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingView r({3}, 0);
        ASSERT_TRUE(r.started);
        const ScopedFreeSpace space(r.folder.c_str(), kElevenMiB * 4);
        // The user's command before the recording: a page on the first phrase.
        const auto first = raw::SnapshotDirectory(r.folder);
        const std::string firstOrder = raw::WalkRawProject(r.folder).Order();
        r.v->OnPage();
        r.view.session.RunUntilIdle();
        ASSERT_EQ(r.v->GetBook()->GetCurUndoSize(), 1u);
        SelectRow(r.view, r.v->PhraseList(), c.row);
        const auto before = raw::SnapshotDirectory(r.folder);
        const std::string order = raw::WalkRawProject(r.folder).Order();

        r.v->SetRecordMode(c.mode);
        if (!c.punchIn.empty()) r.view.session.WhenModal({"", false, 110}, c.punchIn);
        r.StartRecording();
        ASSERT_EQ(r.v->GetRecordState(), CMyView::REC_PAUSE);
        r.StopWith({Phrase(PHRASE_STATE_END)});
        EXPECT_EQ(r.v->GetRecordState(), CMyView::REC_NON);
        if (c.exact)
            EXPECT_EQ(raw::SnapshotDirectory(r.folder), before);
        else
            EXPECT_EQ(raw::ChangedPrefixes(before, raw::SnapshotDirectory(r.folder)), "");
        EXPECT_EQ(raw::WalkRawProject(r.folder).Order(), order);
        EXPECT_EQ(r.v->GetPhraseRow(), c.row);
        // One more Undo still takes the page back.
        ASSERT_EQ(r.v->GetBook()->GetCurUndoSize(), 1u);
        r.v->OnEditUndo();
        r.view.session.RunUntilIdle();
        EXPECT_EQ(raw::ChangedPrefixes(first, raw::SnapshotDirectory(r.folder)), "");
        EXPECT_EQ(raw::WalkRawProject(r.folder).Order(), firstOrder);
        r.v->SetRecordMode(1);
    }
}

TEST(MyViewRecordBookTest, ElevenMiBFreeRefusesBeforeAnythingIsRemovedAndOneByteMoreGivesAOneMiBFile)
{
    RecordingView r({3}, 0);  // overwrite on the first row would remove all three
    ASSERT_TRUE(r.started);
    {
        const ScopedFreeSpace full(r.folder.c_str(), kElevenMiB);
        const auto before = raw::SnapshotDirectory(r.folder);
        r.recorder->SetStopEvents({Phrase(PHRASE_STATE_END)});
        r.Record();
        Lines shown;
        AnswerNotices(r.view, &shown);
        r.Record();
        r.ExpectEndedWithNotice("Not enough space available.", shown);
        EXPECT_EQ(raw::SnapshotDirectory(r.folder), before);
    }
    const ScopedFreeSpace space(r.folder.c_str(), kElevenMiB + 1);
    r.StartRecording();
    EXPECT_EQ(RecorderCalls(r.recorder, {"SetMaxFileSize"}), Lines{"SetMaxFileSize 1048577 0"});
    r.StopWith({Phrase(PHRASE_STATE_END)});
    EXPECT_EQ(RawPhrases(r.folder), (Lines{"#2 0-1000 title.wav #3 1000-2000 title.wav #4 2000-3000 title.wav"}));
}

TEST(MyViewRecordBookTest, APhraseTheBookCannotStoreEndsWithAccessErrorAndLeavesNoPartOfItsRecord)
{
    RecordingView r({1}, 1);
    ASSERT_TRUE(r.started);
    const ScopedFreeSpace space(r.folder.c_str(), kElevenMiB * 4);
    Lines shown;
    r.StartRecordingNoting(&shown);
    r.Deliver({Phrase(PHRASE_STATE_START), Phrase(PHRASE_STATE_DETECT, 0, 1000)});
    const std::string phraseFile = r.folder + "/ImdPhrInfo.imph";
    const std::string textFile = r.folder + "/ImdTxtTabl.imtt";
    const auto phrases = std::filesystem::file_size(phraseFile);
    const auto texts = std::filesystem::file_size(textFile);
    {
        // The disk fills up 10 bytes into the next phrase's first text (its audio name).
        const kelm::shell::edittesting::ScopedFileSizeLimit full(std::max(phrases, texts) + 10);
        r.Deliver({Phrase(PHRASE_STATE_DETECT, 1000, 1500)});
    }
    r.ExpectEndedWithNotice("Access error.", shown);
    EXPECT_EQ(std::filesystem::file_size(phraseFile), phrases);
    EXPECT_EQ(std::filesystem::file_size(textFile), texts);
    EXPECT_EQ(RawPhrases(r.folder), (Lines{"#2 0-1000 title.wav #3 0-1000 a000001.wav"}));
}

TEST(MyViewRecordBookTest, AWriteErrorDropsTheLastPhraseAndATimeUpKeepsThePhrasesBeforeIt)
{
    struct Case {
        int kind;
        const char* notice;
        Lines phrases;
    };
    const Case cases[] = {
        {PHRASE_STATE_WERR, "Access error.", {"#2 0-1000 title.wav #3 0-1000 a000001.wav"}},
        {PHRASE_STATE_TIMEUP, "Reached maximum size for the audio file.",
         {"#2 0-1000 title.wav #3 0-1000 a000001.wav #4 1000-1500 a000001.wav"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        RecordingView r({1}, 1);
        ASSERT_TRUE(r.started);
        const ScopedFreeSpace space(r.folder.c_str(), kElevenMiB * 4);
        Lines shown;
        r.StartRecordingNoting(&shown);
        r.Deliver({Phrase(PHRASE_STATE_START), Phrase(PHRASE_STATE_DETECT, 0, 1000),
                   Phrase(PHRASE_STATE_DETECT, 1000, 1500), Phrase(c.kind, 0, 1500)});
        r.ExpectEndedWithNotice(c.notice, shown);
        EXPECT_EQ(RawPhrases(r.folder), c.phrases);
    }
}

}  // namespace

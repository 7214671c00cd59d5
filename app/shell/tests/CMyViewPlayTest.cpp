// The main view's playing, made as the program makes it over the harness with the audio
// doubles: continuous play through its worker (ten files ahead, one more per file heard),
// where it starts and stops, Stop, the play messages as the window shows them, record mode
// and Record, the volume steps, the sliders, the recording source and its play mute.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/tests/ViewSession.h"
#include "lib/audio/IAudioDemandDispatcher.h"
#include "lib/audio/IAudioSupplyDispatcher.h"
#include "platform/audio/TestMixer.h"
#include "platform/res/Menu.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/Controls.h"

namespace {

using namespace kelm::shell::viewtesting;
using kelm::shell::testing::PlayerDouble;
using kelm::shell::testing::PlayMessage;
using Lines = std::vector<std::string>;

/// "start end" of each file the player was given since the last take.
Lines Ranges(PlayerDouble* player)
{
    Lines ranges;
    for (const std::string& call : PlayerCalls(player, {"PlayAudioFile"})) {
        const std::string rest = call.substr(call.find(' ') + 1);           // path start end data
        const std::string times = rest.substr(rest.find(".wav ") + 5);      // start end data
        ranges.push_back(times.substr(0, times.rfind(' ')));
    }
    return ranges;
}

/// What was said since the last take, without the stops of the speech before it.
Lines Spoken(ViewSession& view)
{
    Lines texts = Said(view);
    std::erase(texts, "stop");
    return texts;
}

/// Focuses section row `section`, then phrase row `phrase`, and forgets what that said and
/// played.
void FocusRows(ViewSession& view, int section, int phrase)
{
    CMyView& v = *view.View();
    SelectRow(view, v.SectionList(), section);
    SelectRow(view, v.PhraseList(), phrase);
    ASSERT_EQ(v.GetSectionRow(), section);
    ASSERT_EQ(v.GetPhraseRow(), phrase);
    Said(view);
    view.doubles.LastPlayer()->TakeLog();
}

/// The files heard are delivered and what they post is handled.
void Hear(ViewSession& view, size_t files)
{
    PlayerDouble* player = view.doubles.LastPlayer();
    player->PlayOut(files);
    player->WaitDelivered();
    view.session.RunUntilIdle();
}

TEST(MyViewPlayTest, ContinuousPlayQueuesTenAheadOneMorePerFileHeardAndTheListsFollow)
{
    kelm::testing::TempDir dir;
    const std::string folder = dir.File("Book");
    MakeBookOfSections(folder, {14, 3}, 1000);
    ViewSession view;
    ASSERT_TRUE(view.Start(NccPath(folder)));
    CMyView& v = *view.View();
    PlayerDouble* player = view.doubles.LastPlayer();
    KELMSOUNDINFO output{44100, 2, 2, 0, 176400, 4, 0, 0, 0};
    KELMSOUNDINFO source{22050, 1, 2, 0, 44100, 2, 0, 0, 0};
    player->SetSoundDetail(output, source);
    CString sourceText;
    ASSERT_TRUE(GetAudioFormatText(&source, sourceText));
    FocusRows(view, 0, 1);
    const size_t before = player->QueuedTotal();

    Press(view, VK_F5);
    ASSERT_TRUE(player->WaitForQueuedTotal(before + 10));
    EXPECT_TRUE(v.HasPlayWorker());
    EXPECT_EQ(v.PlayArraySize(), 16u) << "phrases 2-14 of the first section and the second whole";
    Lines expected;
    for (int p = 1; p <= 10; ++p) expected.push_back(std::to_string(p * 1000) + " " + std::to_string(p * 1000 + 1000));
    EXPECT_EQ(Ranges(player), expected) << "the paths are checked by the single-phrase tests";

    // Each file heard gives one more; the phrase list follows the one being heard, the state
    // field and the recorded-format field show what plays.
    Hear(view, 1);
    ASSERT_TRUE(player->WaitForQueuedTotal(before + 11));
    EXPECT_EQ(v.GetPhraseRow(), 1);
    Hear(view, 3);
    ASSERT_TRUE(player->WaitForQueuedTotal(before + 14));
    EXPECT_EQ(v.GetSectionRow(), 0);
    EXPECT_EQ(v.GetPhraseRow(), 4);
    EXPECT_EQ(Text(v.GetSafeHwnd(), IDC_VIEW_RECORDED_FORMAT), std::string(sourceText));
    EXPECT_EQ(Text(v.GetSafeHwnd(), IDC_VIEW_RECORD_STATE), " STOP") << "the last message was the file's end";
    EXPECT_EQ(Spoken(view), Lines{}) << "the player's selection speaks nothing and plays nothing";

    // Into the second section: the section list follows and its phrase list shows the row.
    Hear(view, 10);
    // The play worker queues the last files on its own thread: wait for them, not for luck.
    ASSERT_TRUE(player->WaitForQueuedTotal(before + 16));
    EXPECT_EQ(v.GetSectionRow(), 1);
    EXPECT_EQ(v.GetPhraseRow(), 0);
    const size_t queued = player->QueuedTotal();
    EXPECT_EQ(queued, before + 16) << "everything is queued";

    // Space stops: no worker, no record left (the list's entries were released, the rest
    // dropped), nothing queued after, and a late notice selects nothing.
    const std::vector<ULONG> late = player->Queued();
    ASSERT_FALSE(late.empty());
    player->TakeLog();
    Press(view, VK_SPACE);
    EXPECT_FALSE(v.HasPlayWorker());
    EXPECT_EQ(v.PendingPlayRecords(), 0u);
    EXPECT_EQ(PlayerCalls(player, {"ClearAudio", "CloseAudioFile", "PlayAudioFile"}),
              (Lines{"ClearAudio 2 0", "CloseAudioFile"}));
    player->Deliver({{AS_MSG_START, late.back()}});
    player->WaitDelivered();
    view.session.RunUntilIdle();
    EXPECT_EQ(v.GetSectionRow(), 1);
    EXPECT_EQ(v.GetPhraseRow(), 0);
    EXPECT_EQ(player->QueuedTotal(), queued);
}

TEST(MyViewPlayTest, PlayStartsAtTheFocusOrTheNextSectionAndEndsBeforeAnEmptySection)
{
    kelm::testing::TempDir dir;
    const std::string folder = dir.File("Book");
    // Sections: 2 phrases, 3, none, 4; then the end row of the book (row 4).
    MakeBookOfSections(folder, {2, 3, 0, 4}, 1000);
    ViewSession view;
    ASSERT_TRUE(view.Start(NccPath(folder)));
    CMyView& v = *view.View();
    PlayerDouble* player = view.doubles.LastPlayer();
    struct Case {
        int section;
        int phrase;
        Lines ranges;  // of the files queued, in order
        Lines said;
    };
    const Case cases[] = {
        {0, 1, {"1000 2000", "0 1000", "1000 2000", "2000 3000"}, {}},  // stops before the empty section
        {0, 2, {"0 1000", "1000 2000", "2000 3000"}, {}},               // end row: the next section
        {1, 3, {}, {}},                                                   // the next section is empty
        {2, 0, {}, {"now Empty section."}},
        {3, 4, {}, {"now End of section."}},                              // no section after it
        {4, 0, {}, {"now End of book."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.section) + " " + std::to_string(c.phrase));
        FocusRows(view, c.section, c.phrase);
        const size_t before = player->QueuedTotal();
        Press(view, VK_F5);
        ASSERT_TRUE(player->WaitForQueuedTotal(before + c.ranges.size()));
        Press(view, VK_SPACE);  // the worker has ended once Stop returns: all it queued is logged
        EXPECT_EQ(Ranges(player), c.ranges);
        EXPECT_EQ(Spoken(view), c.said);
        EXPECT_FALSE(v.HasPlayWorker());
        EXPECT_EQ(v.PendingPlayRecords(), 0u);
    }
}

// What the dialogs ask of the view: the phrases of the current section's rows (none on the
// end row or outside the list), the audio folder ending in a separator, the play control
// posted, the player and the view as its listener.
TEST(MyViewPlayTest, TheDialogsSeamOpensTheRowsPhrasesAndPostsThePlayControl)
{
    kelm::testing::TempDir dir;
    const std::string folder = dir.File("Book");
    MakeBookOfSections(folder, {2, 3}, 1000);
    ViewSession view;
    ASSERT_TRUE(view.Start(NccPath(folder)));
    CMyView& v = *view.View();
    PlayerDouble* player = view.doubles.LastPlayer();
    FocusRows(view, 1, 1);
    IDialogView& seam = v;
    for (const int row : {0, 1, 2}) {
        SCOPED_TRACE(row);
        IMDBOOK_PHR_INFO phrase;
        ASSERT_EQ(seam.OpenPhraseAt(row, &phrase), 0);
        EXPECT_EQ(phrase.dwStart, static_cast<DWORD>(row) * 1000);
        EXPECT_EQ(std::string(static_cast<LPCSTR>(phrase.strAudioName)), "title.wav");
    }
    for (const int row : {3, 4, -1}) {
        IMDBOOK_PHR_INFO phrase;
        EXPECT_EQ(seam.OpenPhraseAt(row, &phrase), -1) << row;
    }
    EXPECT_EQ(std::string(static_cast<LPCSTR>(seam.GetAudioFolder())),
              kelm::platform::Utf8ToCp932(folder) + "/");
    EXPECT_EQ(seam.GetPlayer(), player);
    EXPECT_EQ(seam.GetPlayDispatcher(), static_cast<IAudioPlayDispatcher*>(&v));
    seam.PostPlayControl(1);
    view.session.RunUntilIdle();
    EXPECT_EQ(Ranges(player), (Lines{"1000 2000"}));
    Press(view, VK_SPACE);
}

// What the section property dialog asks of the view: the section rows, the moves of the
// selection kept within the sections, and a change stored as one undo step, its heading as
// typed escaped once, so a heading holding "&" keeps its stored bytes (the raw reader judges).
TEST(MyViewPlayTest, TheDialogsSeamMovesThroughTheSectionsAndStoresAChange)
{
    kelm::testing::TempDir dir;
    const std::string folder = dir.File("Book");
    MakeBookOfSections(folder, {2, 0, 1}, 1000);
    {
        CMyBook book;
        IMDBOOK_PRJ_INFO info;
        ASSERT_EQ(book.Open(kelm::platform::Utf8ToCp932(NccPath(folder)).c_str(), &info), 1);
        ASSERT_EQ(book.SetSectionString(1, "A & B", nullptr, 0), 0);
        ASSERT_EQ(book.CloseBook(), 0);
    }
    const auto texts = [&folder] {
        const kelm::book::testing::RawProject raw = kelm::book::testing::ReadRawProject(folder);
        std::string heading, comment;
        EXPECT_TRUE(raw.Text(raw.sections.at(0).heading, &heading));
        EXPECT_TRUE(raw.Text(raw.sections.at(0).second, &comment));
        return heading + "|" + comment + "|" + std::to_string(raw.sections.at(0).level);
    };
    ASSERT_EQ(texts(), "A &amp; B||1");
    ViewSession view;
    ASSERT_TRUE(view.Start(NccPath(folder)));
    CMyView& v = *view.View();
    IDialogView& seam = v;
    EXPECT_EQ(seam.GetSectionRowCount(), 4);
    std::vector<int> rows;
    for (const int step : {-1, 1, 1, 1, -1, -1, -1}) {
        seam.MoveSectionSelection(step);
        view.session.RunUntilIdle();
        rows.push_back(seam.GetCurrentSectionRow());
    }
    EXPECT_EQ(rows, (std::vector<int>{0, 1, 2, 2, 1, 0, 0})) << "never onto the end row";
    IMDBOOK_SEC_INFO section;
    ASSERT_EQ(seam.OpenSectionAt(0, &section), 0);
    EXPECT_EQ(seam.OpenSectionAt(3, &section), -1) << "the end row";
    ASSERT_EQ(seam.OpenSectionAt(0, &section), 0);
    section.strHeading = CSpeakDialog::UnescapeXml(section.strHeading);
    section.strSecond = "new";
    section.iLevel = 2;
    seam.SetSectionInfo(&section);
    EXPECT_EQ(texts(), "A &amp; B|new|2");
    EXPECT_EQ(kelm::book::testing::WalkRawProject(folder).Faults(), "");
    ASSERT_EQ(v.GetBook()->GetCurUndoSize(), 1u);
    v.OnEditUndo();
    EXPECT_EQ(texts(), "A &amp; B||1");
}

TEST(MyViewPlayTest, AFileThatCannotBeReadStopsContinuousPlay)
{
    kelm::testing::TempDir dir;
    const std::string folder = dir.File("Book");
    MakeBookOfSections(folder, {12}, 1000);
    ViewSession view;
    ASSERT_TRUE(view.Start(NccPath(folder)));
    CMyView& v = *view.View();
    PlayerDouble* player = view.doubles.LastPlayer();
    FocusRows(view, 0, 0);
    const size_t before = player->QueuedTotal();
    Press(view, VK_F5);
    ASSERT_TRUE(player->WaitForQueuedTotal(before + 10));
    player->TakeLog();
    player->Deliver({{AS_MSG_READERROR, 0}});
    player->WaitDelivered();
    view.session.RunUntilIdle();
    EXPECT_FALSE(v.HasPlayWorker());
    EXPECT_EQ(v.PendingPlayRecords(), 0u);
    EXPECT_EQ(Text(v.GetSafeHwnd(), IDC_VIEW_RECORD_STATE), " STOP");
    EXPECT_EQ(PlayerCalls(player, {"ClearAudio", "PlayAudioFile"}), Lines{"ClearAudio 2 0"});
}

TEST(MyViewPlayTest, RecordModeTogglesOutsideARecordingAndRecordAsksTheRecordingControl)
{
    kelm::testing::TempDir dir;
    const std::string folder = dir.File("Book");
    MakeBookOfSections(folder, {1}, 1000);
    ViewSession view;
    ASSERT_TRUE(view.Start(NccPath(folder)));
    CMyView& v = *view.View();
    ASSERT_EQ(v.GetRecordMode(), 1);
    struct Case {
        int recordState;
        int mode;
        UINT image;
        Lines said;
    };
    const Case cases[] = {
        {0, 0, 218, {"now Punch in."}},
        {0, 1, 214, {"now Over write."}},
        {2, 1, 214, {}},  // recording: nothing changes
    };
    for (const Case& c : cases) {
        v.SetRecordState(c.recordState);
        Said(view);
        view.session.Command(ID_RECORD_MODE, v.GetSafeHwnd());
        EXPECT_EQ(v.GetRecordMode(), c.mode);
        EXPECT_EQ(v.PanelButton(IDC_VIEW_RECORD_MODE)->GetImageId(), c.image);
        EXPECT_EQ(Spoken(view), c.said);
    }
    v.SetRecordState(0);

    // F8, or the REC button clicked with Shift held (wParam 1). The recorder ends its
    // streams when stopped, as the engine does.
    view.doubles.LastRecorder()->SetStopEvents({{0, 0, PHRASE_STATE_END, false, {}}});
    FocusOn(view, v.PhraseList().m_hWnd);
    for (const bool shift : {false, true}) {
        g_posted.clear();
        if (shift) {
            Press(view, VK_SHIFT, 0, kelm::ui::KeyAction::Down);
            view.session.Command(IDC_VIEW_RECORD, v.GetSafeHwnd());
            Press(view, VK_SHIFT, 0, kelm::ui::KeyAction::Up);
        } else {
            Press(view, VK_F8);
        }
        view.session.RunUntilIdle();
        const auto record = std::find_if(g_posted.begin(), g_posted.end(),
                                         [](const auto& posted) { return posted.first == WM_USER + 4098; });
        ASSERT_NE(record, g_posted.end());
        EXPECT_EQ(record->second, shift ? 1u : 0u);
        // The test recording it started ends before the next round.
        v.StopPlayOrRecord();
        view.doubles.LastRecorder()->WaitDelivered();
        view.session.RunUntilIdle();
        EXPECT_EQ(v.GetRecordState(), CMyView::REC_NON);
    }
}

/// The mixer's "Set" calls since the last take.
Lines MixerSets(ViewSession& view)
{
    Lines sets;
    for (const std::string& call : view.doubles.LastMixer()->TakeLog())
        if (call.rfind("Set", 0) == 0) sets.push_back(call);
    return sets;
}

std::string MixerValue(int percent) { return std::to_string(percent * 65535 / 100); }

TEST(MyViewPlayTest, VolumeKeysStepByFiveSetTheMixerAndSayTheNewValue)
{
    ViewSession view;
    ASSERT_TRUE(view.Start());
    CMyView& v = *view.View();
    view.doubles.LastMixer()->SetRecSelect(4098, 1);  // the line input records
    struct Case {
        UINT key;
        UINT modifiers;
        int from;
        int to;
        const char* set;
        const char* said;
    };
    const Case cases[] = {
        {VK_F4, 0, 97, 100, "SetRecVolume 4098 ", "now Line in Volume 100%."},
        {VK_F4, 0, 100, 100, "SetRecVolume 4098 ", "now Line in Volume 100%."},
        {VK_F4, 0, 0, 5, "SetRecVolume 4098 ", "now Line in Volume 5%."},
        {VK_F4, kelm::ui::kShift, 40, 35, "SetRecVolume 4098 ", "now Line in Volume 35%."},
        {VK_F3, 0, 52, 55, "SetPlayVolume 4104 ", "now Wave out Volume 55%."},
        {VK_F3, kelm::ui::kShift, 3, 0, "SetPlayVolume 4104 ", "now Wave out Volume 0%."},
        {VK_F3, kelm::ui::kShift, 0, 0, "SetPlayVolume 4104 ", "now Wave out Volume 0%."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.key) + " " + std::to_string(c.modifiers) + " from " + std::to_string(c.from));
        CSliderCtrl& slider = c.key == VK_F4 ? v.RecordVolume() : v.WaveOutVolume();
        slider.SetPos(c.from);
        FocusOn(view, v.PhraseList().m_hWnd);
        Said(view);
        MixerSets(view);
        Press(view, c.key, c.modifiers);
        EXPECT_EQ(slider.GetPos(), c.to);
        EXPECT_EQ(MixerSets(view), Lines{c.set + MixerValue(c.to)});
        EXPECT_EQ(Spoken(view), Lines{c.said});
    }
    EXPECT_EQ(Text(v.GetSafeHwnd(), IDC_VIEW_SOURCE_LABEL), "Line in");

    // A slider moved by the user sets the volume at every place; its end says it.
    for (const auto& [slider, set, name] :
         {std::tuple{&v.RecordVolume(), "SetRecVolume 4098 ", "Line in"},
          std::tuple{&v.WaveOutVolume(), "SetPlayVolume 4104 ", "Wave out"}}) {
        SCOPED_TRACE(name);
        Said(view);
        MixerSets(view);
        for (const int place : {20, 30}) {
            slider->SetPos(place);
            v.SendMessage(WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, place), reinterpret_cast<LPARAM>(slider->m_hWnd));
        }
        EXPECT_EQ(MixerSets(view), (Lines{set + MixerValue(20), set + MixerValue(30)}));
        EXPECT_EQ(Spoken(view), Lines{});
        v.SendMessage(WM_HSCROLL, MAKEWPARAM(SB_ENDSCROLL, 0), reinterpret_cast<LPARAM>(slider->m_hWnd));
        EXPECT_EQ(Spoken(view), Lines{std::string("now ") + name + " Volume 30%."});
    }
}

TEST(MyViewPlayTest, WithoutAMixerTheSoundCommandsDoAndSayNothing)
{
    ViewSession view(0x0409, true);
    ASSERT_TRUE(view.Start());
    CMyView& v = *view.View();
    FocusOn(view, v.SectionList().m_hWnd);
    Said(view);
    MixerSets(view);
    for (const UINT key : {UINT(VK_F3), UINT(VK_F4)})
        for (const UINT modifiers : {0u, static_cast<UINT>(kelm::ui::kShift)}) Press(view, key, modifiers);
    for (const int command : {ID_RECORD_LINE, ID_RECORD_MICROPHONE, ID_PLAY_MUTE_OFF, ID_PLAY_MUTE_ON})
        view.session.Command(command, v.GetSafeHwnd());
    v.SendMessage(WM_HSCROLL, MAKEWPARAM(SB_ENDSCROLL, 0), reinterpret_cast<LPARAM>(v.RecordVolume().m_hWnd));
    EXPECT_EQ(MixerSets(view), Lines{});
    for (const std::string& said : Spoken(view)) EXPECT_EQ(said.find("Volume"), std::string::npos) << said;
}

TEST(MyViewPlayTest, TheSourceItemsSelectOneLineClearItsMuteAndReadItsVolume)
{
    ViewSession view;
    ASSERT_TRUE(view.Start());
    CMyView& v = *view.View();
    auto* mixer = view.doubles.LastMixer();
    const HMENU menu = ::GetMenu(view.Frame());
    struct Case {
        int command;
        UINT line;
        DWORD mute;    // the line's record mute before
        DWORD volume;  // its record volume before, as the mixer reads it
        int percent;
        const char* label;
        const char* said;
    };
    const Case cases[] = {
        {ID_RECORD_MICROPHONE, 4099, 1, 32767, 49, "Mic in", "now Mike in Volume 49%."},
        {ID_RECORD_LINE, 4098, 0, 65535, 100, "Line in", "now Line in Volume 100%."},
        // A mixer value above its range is held to 100 %.
        {ID_RECORD_MICROPHONE, 4099, 0, 70000, 100, "Mic in", "now Mike in Volume 100%."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        mixer->SetRecMute(c.line, static_cast<LONG>(c.mute));
        mixer->SetRecVolume(c.line, static_cast<UINT>(c.volume));
        MixerSets(view);
        Said(view);
        view.session.Command(c.command, v.GetSafeHwnd());
        Lines expected;
        for (UINT line = 4096; line <= 4106; ++line)
            expected.push_back("SetRecSelect " + std::to_string(line) + (line == c.line ? " 1" : " 0"));
        if (c.mute) expected.push_back("SetRecMute " + std::to_string(c.line) + " 0");
        expected.push_back("SetRecVolume " + std::to_string(c.line) + " " + MixerValue(c.percent));
        EXPECT_EQ(MixerSets(view), expected);
        EXPECT_EQ(v.RecordVolume().GetPos(), c.percent);
        EXPECT_EQ(Spoken(view), Lines{c.said});
        EXPECT_EQ(Text(v.GetSafeHwnd(), IDC_VIEW_SOURCE_LABEL), c.label);
        EXPECT_EQ(v.GetRecordSource(), c.line);
        EXPECT_TRUE(GetMenuState(menu, static_cast<UINT>(c.command), MF_BYCOMMAND) & MF_CHECKED);
    }

    // A volume that cannot be read: the line is chosen, the slider stays, nothing is said.
    mixer->FailReads("RecVolume", 4098);
    v.RecordVolume().SetPos(12);
    MixerSets(view);
    Said(view);
    view.session.Command(ID_RECORD_LINE, v.GetSafeHwnd());
    EXPECT_EQ(MixerSets(view).size(), 11u) << "the eleven lines selected or not, no volume";
    EXPECT_EQ(v.RecordVolume().GetPos(), 12);
    EXPECT_EQ(Spoken(view), Lines{});
    EXPECT_EQ(v.GetRecordSource(), 4098u);
    view.session.Command(ID_RECORD_MICROPHONE, v.GetSafeHwnd());
    MixerSets(view);

    // The play mute of the source chosen last.
    for (const auto& [command, value] : {std::pair{ID_PLAY_MUTE_ON, "1"}, std::pair{ID_PLAY_MUTE_OFF, "0"}}) {
        view.session.Command(command, v.GetSafeHwnd());
        EXPECT_EQ(MixerSets(view), Lines{std::string("SetPlayMute 4099 ") + value});
        EXPECT_TRUE(GetMenuState(menu, static_cast<UINT>(command), MF_BYCOMMAND) & MF_CHECKED);
    }

    // No line selected: the menu's mark decides, and without one the first line.
    for (UINT line = 4096; line <= 4106; ++line) mixer->SetRecSelect(line, 0);
    EXPECT_EQ(v.GetRecordSource(), 4099u);
    CheckMenuItem(menu, ID_RECORD_MICROPHONE, MF_BYCOMMAND | MF_UNCHECKED);
    EXPECT_EQ(v.GetRecordSource(), 4096u);
}

// The same items through the program's own mixer over the test sound card: the recording
// MUX moves to the chosen line, a recording mute on it is cleared, and the slider shows the
// volume the card holds, which is written back as the slider's step.
TEST(MyViewPlayTest, TheSourceItemsWorkTheSoundCardsRecordingSide)
{
    using kelm::platform::MixerControlRef;
    auto card = std::make_shared<kelm::platform::TestMixer>(
        std::vector<kelm::platform::TestMixer::Device>{kelm::platform::MakeTestSoundCard()});
    kelm::platform::SetMixerBackend(card);
    struct Restore {
        ~Restore() { kelm::platform::SetMixerBackend(nullptr); }
    } restore;
    // The card's recording destination (1): its MUX (control 1) chooses line (0) or microphone
    // (1); each source has volume (0) and mute (1).
    const MixerControlRef mux{1, MixerControlRef::kDestinationLine, 1};
    const MixerControlRef lineVolume{1, 0, 0}, lineMute{1, 0, 1}, micVolume{1, 1, 0};
    card->SetValues(0, lineMute, {1});
    card->SetValues(0, lineVolume, {39322, 39322});  // 60 %

    ViewSession view;
    view.doubles.UseProgramMixer(true);
    ASSERT_TRUE(view.Start());
    CMyView& v = *view.View();
    EXPECT_EQ(v.GetRecordSource(), 4099u) << "the card starts with the microphone recording";

    Said(view);
    view.session.Command(ID_RECORD_LINE, v.GetSafeHwnd());
    EXPECT_EQ(card->Values(0, mux), (std::vector<DWORD>{1, 0}));
    EXPECT_EQ(card->Values(0, lineMute), std::vector<DWORD>{0});
    EXPECT_EQ(card->Values(0, lineVolume), (std::vector<DWORD>{39321, 39321}));
    EXPECT_EQ(v.RecordVolume().GetPos(), 60);
    EXPECT_EQ(Spoken(view), Lines{"now Line in Volume 60%."});
    EXPECT_EQ(v.GetRecordSource(), 4098u);

    view.session.Command(ID_RECORD_MICROPHONE, v.GetSafeHwnd());
    EXPECT_EQ(card->Values(0, mux), (std::vector<DWORD>{0, 1}));
    EXPECT_EQ(card->Values(0, micVolume), std::vector<DWORD>{48495});  // 49,151 reads as 74 %
    EXPECT_EQ(v.RecordVolume().GetPos(), 74);
    EXPECT_EQ(Spoken(view), Lines{"now Mike in Volume 74%."});
    EXPECT_EQ(v.GetRecordSource(), 4099u);
}

}  // namespace

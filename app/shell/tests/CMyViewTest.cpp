// The main view made as the program makes it (application, single-document template over
// the program's own resources, main frame, the view) over the harness with the test voice,
// the English plug-in and a Japanese fixture plug-in that records its calls, and the audio
// doubles: construction and destruction in order, the first update, the binding of the
// resource plug-in, the text refresh, the layout and the fonts it gives its controls.
#include "app/shell/CMyView.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <tuple>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/BookDialogs.h"
#include "app/dialogs/StandInDialog.h"
#include "app/shell/KelmRecIds.h"
#include "app/shell/testing/ShellTestApp.h"
#include "app/shell/tests/ViewSession.h"
#include "app/shellbase/PhraseBits.h"
#include "app/shellbase/RecFormat.h"
#include "app/shellbase/Settings.h"
#include "app/shellbase/testing/ShellAudioDouble.h"
#include "app/speakui/CResourcePlugin.h"
#include "app/speakui/CSpeakFileDialog.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/CodePage.h"
#include "platform/Locale.h"
#include "platform/Module.h"
#include "platform/WinFile.h"
#include "platform/res/Menu.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/CWinApp.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/ListView.h"
#include "platform/ui/SystemParameters.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/testing/UiHarness.h"
#include "platform/ui/testing/voice/TestVoiceControl.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

using namespace kelm::shell::viewtesting;
using Lines = std::vector<std::string>;

// The exit question.
constexpr int kCheckTemplate = 108;

// The lifecycle log and the doubles' logs are emptied as they are taken, so the order of the takes
// matters: the first holds what making the view caused, and the one after Close holds the
// deletions alone. A take added in between would steal lines from a later check.
TEST(MyViewTest, ConstructionFirstUpdateAndDestructionInOrder)
{
    ViewSession view;
    ASSERT_TRUE(view.Start());
    CMyView& v = *view.View();

    EXPECT_EQ(LifecycleLog().TakeLog(), (Lines{"mixer made", "player made", "recorder made", "level meter made"}));
    EXPECT_EQ(CMyView::RunningWatchers(), 1);
    Lines meter;
    // Paint rectangles are left out because they belong to the layout, which has its own test with
    // exact numbers. What remains is the meter's set-up: Create, then the colour type, in that
    // order.
    for (const std::string& call : view.doubles.LastLevelMeter()->TakeLog())
        if (call.rfind("SetPaintRect", 0) != 0) meter.push_back(call);
    EXPECT_EQ(meter, (Lines{"Create 0,0 1 22050 2", "SetColorType 1"}));
    const Lines player = view.doubles.LastPlayer()->TakeLog();
    // The speed is looked for anywhere in the log, since the player gets other calls while it is
    // made. With nothing stored the view starts at step 1, whose value for the player is 2, hence
    // "SetPlaySpeed 2 0".
    EXPECT_NE(std::find(player.begin(), player.end(), "SetPlaySpeed 2 0"), player.end());

    // The first update: the edit counts a double-byte character as one position.
    EXPECT_TRUE(v.GetCharCountFlag());
    EXPECT_EQ(v.GetStatusStringId(), IDS_STATUS_STOP);

    // Columns with the table's widths, alignments and the plug-in's headings; every
    // default width stored, as none was.
    EXPECT_EQ(ColumnsOf(v.SectionList().m_hWnd),
              "75R Section|70C Level|162L Heading|70R Phrase|95C Length|120L Page|150L Comment|");
    std::string phrase;
    // The expected heading line is built from the view's own column table, unlike the section
    // list's, which is spelled out above. A column is written as width, alignment letter and
    // heading, so a width of 150 aligned left gives "150L " and its text. Changing the table
    // changes both sides here; the stored widths below still hold fixed numbers.
    for (size_t i = 0; i < CMyView::kPhraseColumns.size(); ++i) {
        const auto& column = CMyView::kPhraseColumns[i];
        phrase += std::to_string(column.width) +
                  (column.format == LVCFMT_RIGHT ? "R " : column.format == LVCFMT_CENTER ? "C " : "L ") +
                  Utf8(CResourcePlugin::LoadString(view.Bound(), column.heading)) + "|";
    }
    EXPECT_EQ(ColumnsOf(v.PhraseList().m_hWnd), phrase);
    EXPECT_EQ(kelm::ui::ListPageOf(v.PhraseList().m_hWnd).columns.size(), 9u);
    // Stored names count columns from 0. SectionWidth2 is the third column, Heading, at 162 in the
    // line above, and SectionWidth6 is the seventh, Comment, at 150. PhraseWidth8 is the last of
    // the nine phrase columns.
    EXPECT_EQ(StoredDword("SectionWidth2"), 162u);
    EXPECT_EQ(StoredDword("SectionWidth6"), 150u);
    EXPECT_EQ(StoredDword("PhraseWidth8"), 150u);

    // Sliders 0-100, page 5, disabled.
    for (CSliderCtrl* slider : {&v.RecordVolume(), &v.WaveOutVolume()}) {
        EXPECT_EQ(slider->GetRangeMin(), 0);
        EXPECT_EQ(slider->GetRangeMax(), 100);
        EXPECT_EQ(slider->GetPageSize(), 5);
        EXPECT_FALSE(slider->IsWindowEnabled());
    }

    // The plug-in's menu on the frame, menus 1-4 grayed.
    const HMENU menu = ::GetMenu(view.Frame());
    // Fatal, because the position checks below mean nothing without a menu. Menu 0 has to stay
    // usable while no book is open.
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(GetMenuState(menu, 0, MF_BYPOSITION) & MF_GRAYED);
    for (UINT position = 1; position <= 4; ++position)
        EXPECT_TRUE(GetMenuState(menu, position, MF_BYPOSITION) & MF_GRAYED) << position;

    // Status "STOP", then the operation selection.
    EXPECT_EQ(g_posted, (std::vector<std::pair<UINT, WPARAM>>{{WM_USER + 4097, IDS_STATUS_STOP}, {WM_USER + 4096, 0}}));

    // Closing inside the test, not at the end of its scope, lets the log be read after the view
    // has gone.
    view.Close();
    EXPECT_EQ(g_pMyView, nullptr);
    // The player goes with the view's window, before what its call-backs use; the rest with
    // the view.
    EXPECT_EQ(LifecycleLog().TakeLog(),
              (Lines{"player deleted", "level meter deleted", "recorder deleted", "mixer deleted"}));
    // One watcher ran while the view lived. The count must fall back to 0, or a later test in the
    // same process would start from a wrong number.
    EXPECT_EQ(CMyView::RunningWatchers(), 0);
}

TEST(MyViewTest, ANoticeOfTheCommandLineOpenSpeaksThroughThePluginBeforeTheFirstUpdate)
{
    ViewSession view;
    std::vector<std::string> seen;
    // The answer is registered before Start because the notice comes up inside Start, whose call
    // does not return until the dialog is closed. Registered later, it would have nothing to
    // answer.
    view.session.WhenModal({"", false, kNoticeTemplate}, [&](HWND dialog) {
        char line[256] = {};
        ::GetDlgItemTextA(dialog, kMessageLine1, line, sizeof line);
        // The section list gets its window in the first update, so a missing handle dates the
        // notice before it. The pointer is tested first, as the view itself may not exist yet when
        // the dialog opens.
        const bool updated = g_pMyView && g_pMyView->SectionList().GetSafeHwnd();
        seen.push_back(Utf8(line) + (updated ? " after" : " before") + " the first update");
        kelm::ui::InjectKey(VK_RETURN, 0);
    });
    ASSERT_TRUE(view.Start(view.session.ProgramFolder() + "/Gone/Ncc.imdn"));
    // Comparing the whole list also shows that the notice came up once. Its English text proves
    // that the words were already to be had from a plug-in at that moment.
    EXPECT_EQ(seen, Lines{"Selected file does not exist. before the first update"});
    ASSERT_NE(view.Bound(), nullptr);
    EXPECT_EQ(view.Bound()->GetLangID(), 0x0409);
    // The failed open must not stop the start: after the notice the view is bound to English and
    // has had its first update, which is what gives the list a window.
    EXPECT_NE(view.View()->SectionList().GetSafeHwnd(), nullptr);
}

// The settings are written between making the session and Start, because the view reads them while
// it starts. They mix usable values, one out of range and some left out, so that each way of
// falling back can be told from the others.
TEST(MyViewTest, StoredSettingsAreTakenWhenUsableAndNoMixerLeavesTheVolumesIdle)
{
    ViewSession view(0x0409, true);
    ASSERT_EQ(WriteUserRegDword("SectionWidth6", 200), 0);
    ASSERT_EQ(WriteUserRegDword("SectionWidth2", 300), 0);
    ASSERT_EQ(WriteUserRegDword("PhraseWidth1", 33), 0);
    ASSERT_EQ(WriteUserRegDword("PlaySpeed", 9), 0);  // no such step: the default stays
    ASSERT_EQ(WriteUserRegDword("RecordMode", 0), 0);
    ASSERT_TRUE(view.Start());
    CMyView& v = *view.View();
    // The steps run from 0 to 4, so the stored 9 is refused and step 1 stays. The player must be
    // told the same step, value 2, and not the refused number.
    EXPECT_EQ(v.GetPlaySpeedIndex(), 1);
    const Lines player = view.doubles.LastPlayer()->TakeLog();
    EXPECT_NE(std::find(player.begin(), player.end(), "SetPlaySpeed 2 0"), player.end());
    EXPECT_EQ(v.GetRecordMode(), 0);
    // Image 218 belongs to record mode 0 and 214 to mode 1, so the stored 0 has reached the button
    // as well as the member.
    EXPECT_EQ(v.PanelButton(IDC_VIEW_RECORD_MODE)->GetImageId(), 218u);

    const kelm::ui::ListPage sections = kelm::ui::ListPageOf(v.SectionList().m_hWnd);
    ASSERT_EQ(sections.columns.size(), 7u);
    // Columns 2 and 6 take the stored 300 and 200. Column 0 had nothing stored and takes its
    // default of 75, so a missing width does not discard the ones that are there.
    EXPECT_EQ(sections.columns[2].width, 300);
    EXPECT_EQ(sections.columns[6].width, 200);
    EXPECT_EQ(sections.columns[0].width, 75) << "unreadable widths take the default";
    EXPECT_EQ(kelm::ui::ListPageOf(v.PhraseList().m_hWnd).columns[1].width, 33);
    // SectionWidth6 decides whether defaults are written. In the first test it was absent and the
    // whole set was stored; here it reads 200, so SectionWidth0 stays absent, which StoredDword
    // answers with 0xFFFFFFFF.
    EXPECT_EQ(StoredDword("SectionWidth0"), 0xFFFFFFFFu) << "nothing written while SectionWidth6 reads";

    // Without a mixer there is no volume to show: the sliders rest at 0 and stay disabled, and
    // below none of the source and mute items carries a check, since a check would claim a state
    // nobody has read.
    for (CSliderCtrl* slider : {&v.RecordVolume(), &v.WaveOutVolume()}) {
        EXPECT_EQ(slider->GetPos(), 0);
        EXPECT_FALSE(slider->IsWindowEnabled());
    }
    const HMENU menu = ::GetMenu(view.Frame());
    for (UINT item : {ID_RECORD_LINE, ID_RECORD_MICROPHONE, ID_PLAY_MUTE_OFF, ID_PLAY_MUTE_ON})
        EXPECT_FALSE(GetMenuState(menu, item, MF_BYCOMMAND) & MF_CHECKED) << item;
}

TEST(MyViewTest, TheMixerChecksTheRecordingSourceAndThePlayMute)
{
    ViewSession view;
    ASSERT_TRUE(view.Start());
    auto* mixer = view.doubles.LastMixer();
    // The state is set on the double after the view has started, so the refresh below is what
    // carries it to the menu and the label. Source 4099 comes out as the microphone; the status
    // speech test uses 4098 and hears "Line in".
    mixer->SetRecSelect(4099, 1);
    mixer->SetPlayMute(4099, 1);
    view.Update(CMyView::kHintRefreshTexts);
    const HMENU menu = ::GetMenu(view.Frame());
    EXPECT_TRUE(GetMenuState(menu, ID_RECORD_MICROPHONE, MF_BYCOMMAND) & MF_CHECKED);
    // The two sources exclude each other: checking the microphone has to leave the line item
    // clear.
    EXPECT_FALSE(GetMenuState(menu, ID_RECORD_LINE, MF_BYCOMMAND) & MF_CHECKED);
    EXPECT_TRUE(GetMenuState(menu, ID_PLAY_MUTE_ON, MF_BYCOMMAND) & MF_CHECKED);
    char label[64] = {};
    ::GetDlgItemTextA(view.View()->GetSafeHwnd(), IDC_VIEW_SOURCE_LABEL, label, sizeof label);
    // The expected label is read from the bound plug-in, so the check holds for whatever wording
    // that plug-in carries.
    EXPECT_EQ(Utf8(label), Utf8(CResourcePlugin::LoadString(view.Bound(), IDS_MIC_IN)));
}

TEST(MyViewTest, BindingFollowsTheVoiceLanguage)
{
    ViewSession view;
    ASSERT_TRUE(view.Start());
    const HWND window = view.View()->GetSafeHwnd();
    ASSERT_NE(view.Bound(), nullptr);
    EXPECT_EQ(view.Bound()->GetLangID(), 0x0409);

    // The rows run in sequence on one view, and each starts from the plug-in the row before it
    // left bound. Reordering them changes what they test: the second row needs Japanese already
    // bound, and the fourth needs something other than English.
    struct Case {
        const char* what;
        LANGID voice;
        LANGID bound;
        bool kept;
    };
    LANGID user = 0;
    // The user's language depends on the machine that runs the test, so the expected plug-in is
    // looked up and not fixed. If no plug-in serves that language, user stays 0 and the last row
    // expects English, 0x0409.
    if (auto found = CResourcePlugin::FindPlugin(GetUserDefaultLangID())) user = found->GetLangID();
    const std::vector<Case> cases = {
        {"voice Japanese", 0x0411, 0x0411, false},
        {"Japanese with Japanese bound", 0x0411, 0x0411, true},
        {"one Japanese to another", 0x0811, 0x0411, true},
        {"voice English", 0x0409, 0x0409, false},
        {"a voice of no language: the user's", 0, user ? user : LANGID{0x0409}, false},
    };
    // Japanese is kept for 0x0811 because the primary language is the low ten bits of the
    // identifier: 0x0811 and 0x0411 both give 0x11. The bound plug-in already speaks that
    // language, so it is not replaced.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CResourcePlugin* before = view.Bound();
        view.SetVoiceLanguage(c.voice);
        view.Update(CMyView::kHintBindResources);
        ASSERT_NE(view.Bound(), nullptr);
        EXPECT_EQ(view.Bound()->GetLangID(), c.bound);
        // Identity is checked just where the plug-in must be kept. The other rows claim no change
        // of pointer: for the last one the user's language may be English, which the row before
        // has already bound.
        if (c.kept) {
            EXPECT_EQ(view.Bound(), before);
        }
        EXPECT_EQ(view.View()->GetResourceLangID(), c.bound);
    }

    // The Japanese fixture was told where to send the reader's texts.
    view.SetVoiceLanguage(0x0411);
    view.Update(CMyView::kHintBindResources);
    // The call record lives in the plug-in's own module, so it is reached by an exported function
    // of that module and not through the view. A missing export stops the test before the null
    // pointer is called.
    const HMODULE module = CResourcePlugin::GetSafeHandle(view.Bound());
    const auto calls = reinterpret_cast<const char* (*)()>(GetProcAddress(module, "FixtureCalls"));
    ASSERT_NE(calls, nullptr);
    char expected[64];
    // The fixture should have been given the view's window, the number 2000 and the message
    // WM_USER + 4101, which is 1024 + 4101 = 5125. Comparing the whole record also shows a single
    // open in it, although Japanese was bound earlier in this test too.
    std::snprintf(expected, sizeof expected, "open %p 2000 %u\n", static_cast<void*>(window), WM_USER + 4101);
    EXPECT_EQ(std::string(calls()), expected);

    // Nothing found: the binding stays.
    for (const auto& entry : std::filesystem::directory_iterator(view.session.ProgramFolder()))
        if (entry.path().extension() == ".kvr") std::filesystem::remove(entry.path());
    // With the plug-in files gone the German voice finds nothing to bind. The view has to keep the
    // Japanese plug-in it holds, since letting go of it first would leave no texts at all. Both
    // the pointer and the language must be unchanged.
    const CResourcePlugin* before = view.Bound();
    view.SetVoiceLanguage(0x0407);
    view.Update(CMyView::kHintBindResources);
    EXPECT_EQ(view.Bound(), before);
    EXPECT_EQ(view.View()->GetResourceLangID(), 0x0411);
}

TEST(MyViewTest, TextRefreshShowsTheStepAndModeImages)
{
    ViewSession view;
    ASSERT_TRUE(view.Start());
    CMyView& v = *view.View();
    // Indexed by speed step, and not in rising order: step 1, normal speed, shows image 203 and
    // step 2, 1.5 times, shows 202. The numbers are written out here, while the button test reads
    // the view's own table, so an edit of the table shows up here.
    const std::vector<UINT> speedImages{201, 203, 202, 204, 205};
    for (int step = 0; step < 5; ++step) {
        // Setting the index changes the member; the refresh then brings the button's image into
        // line with it. The record mode below works in the same two steps.
        v.SetPlaySpeedIndex(step);
        view.Update(CMyView::kHintRefreshTexts);
        EXPECT_EQ(v.PanelButton(IDC_VIEW_PLAY_SPEED)->GetImageId(), speedImages[static_cast<size_t>(step)]) << step;
    }
    for (const auto& [mode, image] : {std::pair{1, 214u}, std::pair{0, 218u}}) {
        v.SetRecordMode(mode);
        view.Update(CMyView::kHintRefreshTexts);
        EXPECT_EQ(v.PanelButton(IDC_VIEW_RECORD_MODE)->GetImageId(), image) << mode;
    }
    // These buttons have one image whatever the step and mode, so they are checked once, after the
    // refreshes, to see that those left them alone.
    EXPECT_EQ(v.PanelButton(IDC_VIEW_LEVEL_UP)->GetImageId(), 209u);
    EXPECT_EQ(v.PanelButton(IDC_VIEW_STOP)->GetImageId(), 217u);
}

// The expected places are worked out from the client size by the same arithmetic for both sizes.
// 784 by 408 is the smallest client with the full layout; the next test starts one pixel below it.
TEST(MyViewTest, LayoutFollowsTheClientDownToItsSmallestSize)
{
    ViewSession view;
    ASSERT_TRUE(view.Start());
    CMyView& v = *view.View();
    struct Case {
        int width, height;
        int w, h;  // as laid out
    };
    for (const Case& c : {Case{1024, 768, 1024, 768}, Case{784, 408, 784, 408}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Empties the meter's log of the layouts made while starting, so that the exact comparison
        // at the end of the loop sees this call's rectangle alone.
        view.doubles.LastLevelMeter()->TakeLog();
        v.LayoutControls(c.width, c.height);
        // Each list gets half of the height left after 136 pixels for the button rows and gaps.
        // For 768 that is 316: the upper list spans 8 to 324, its buttons 332 to 380, the phrase
        // list 388 to 704 and the transport row 712 to 760, which leaves 8 below. For 408 it is
        // 136, and the transport row ends at 400.
        const int a = (c.h - 136) / 2;
        const auto at = [](int x, int y, int cx, int cy) {
            return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(cx) + "x" + std::to_string(cy);
        };
        EXPECT_EQ(view.Rect(1000), at(8, 8, c.w - 54, a));
        EXPECT_EQ(view.Rect(IDC_VIEW_PHRASE_LIST), at(8, a + 72, c.w - 244, a));
        const std::vector<UINT> upper{IDC_VIEW_LEVEL_UP,    IDC_VIEW_LEVEL_DOWN, IDC_VIEW_NEW_SECTION,
                                      IDC_VIEW_GROUP,       IDC_VIEW_PAGE,       IDC_VIEW_MARK,
                                      IDC_VIEW_RECORD_MODE, IDC_VIEW_PLAY_SPEED};
        // The upper row steps by 68, a button of 64 and a gap of 4, so the eighth button starts at
        // 8 + 7 * 68 = 484. The transport row below it steps by 72, with gaps of 8.
        for (size_t i = 0; i < upper.size(); ++i)
            EXPECT_EQ(view.Rect(upper[i]), at(8 + 68 * static_cast<int>(i), a + 16, 64, 48)) << upper[i];
        const std::vector<std::pair<UINT, int>> transport{
            {IDC_VIEW_FIRST, 8},  {IDC_VIEW_BACK, 80},  {IDC_VIEW_PLAY, 152},  {IDC_VIEW_FORWARD, 224},
            {IDC_VIEW_LAST, 296}, {IDC_VIEW_STOP, 368}, {IDC_VIEW_RECORD, 440}};
        for (const auto& [id, x] : transport) EXPECT_EQ(view.Rect(id), at(x, 2 * a + 80, 64, 48)) << id;
        // The meter is not a child control here but a rectangle given to the double, on the right
        // edge. For 1024 by 768 it is 986,10,1016,770: 30 wide, with its lower edge 2 past the
        // client height, as the layout passes it.
        EXPECT_EQ(view.doubles.LastLevelMeter()->TakeLog(),
                  Lines{"SetPaintRect " + std::to_string(c.w - 38) + ",10," + std::to_string(c.w - 8) + "," +
                        std::to_string(c.h + 2)});
    }
}

// Below the full layout (a terminal of 80 x 24 gives about 78 x 20 cells of 8 x 16), every
// control still lies inside the client and in whole cells no other control shares, so the
// cursor on a focused control's first cell is on that control only.
TEST(MyViewTest, ASmallClientKeepsEveryControlInsideInCellsOfItsOwn)
{
    ViewSession view;
    ASSERT_TRUE(view.Start());
    CMyView& v = *view.View();
    struct Case {
        int width, height;  // the client
        int w, h;           // what the controls must fit in
    };
    // 624 by 320 is 78 by 20 cells. 783 by 407 misses the full layout by one pixel each way, and
    // 784 by 300 is wide enough but too low. The last client is smaller than the compact minimum,
    // so the controls are laid out for that minimum and may reach beyond the window.
    for (const Case& c : {Case{624, 320, 624, 320}, Case{624, 336, 624, 336}, Case{783, 407, 783, 407},
                          Case{784, 300, 784, 300}, Case{300, 100, CMyView::kCompactMinWidth, CMyView::kCompactMinHeight}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        v.LayoutControls(c.width, c.height);
        struct Placed {
            int id;
            RECT cells;
        };
        std::vector<Placed> placed;
        for (HWND child = ::GetWindow(v.GetSafeHwnd(), GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
            // Hidden children take no cell and no focus, so they may lie anywhere.
            if (!::IsWindowVisible(child)) continue;
            RECT rect{};
            ::GetWindowRect(child, &rect);
            // Window rectangles come in screen coordinates; both corners are mapped into the
            // view's client, where the limits and the cells are counted.
            MapWindowPoints(nullptr, v.GetSafeHwnd(), reinterpret_cast<LPPOINT>(&rect), 2);
            const int id = ::GetDlgCtrlID(child);
            EXPECT_TRUE(rect.left >= 0 && rect.top >= 0 && rect.right <= c.w && rect.bottom <= c.h)
                << id << " at " << view.Rect(static_cast<UINT>(id));
            EXPECT_TRUE(rect.right > rect.left && rect.bottom > rect.top) << id;
            // Left and top are rounded down and right and bottom up, so that a cell touched by one
            // pixel counts as taken. A control from x 8 to 74 covers cells 1 to 9, kept as 1 and
            // 10, with the right end outside.
            placed.push_back({id, RECT{rect.left / 8, rect.top / 16, (rect.right + 7) / 8, (rect.bottom + 15) / 16}});
        }
        // Guards the pair check below, which would pass without comparing anything if the controls
        // were hidden or missing.
        ASSERT_GE(placed.size(), 30u);
        for (size_t i = 0; i < placed.size(); ++i)
            for (size_t j = i + 1; j < placed.size(); ++j) {
                const RECT& a = placed[i].cells;
                const RECT& b = placed[j].cells;
                // Two rectangles overlap when each starts before the other ends, in both
                // directions. As the ends are exclusive, controls in neighbouring cells, such as 1
                // to 10 and 10 to 12, do not count as sharing.
                EXPECT_FALSE(a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom)
                    << placed[i].id << " and " << placed[j].id << " share a cell";
            }
        // The lists keep rows enough for a heading and a few items.
        for (const UINT list : {UINT(IDC_VIEW_SECTION_LIST), UINT(IDC_VIEW_PHRASE_LIST)}) {
            RECT rect{};
            ::GetWindowRect(::GetDlgItem(v.GetSafeHwnd(), static_cast<int>(list)), &rect);
            // Five rows of 16 make 80 pixels. A layout could satisfy the checks above by squeezing
            // the lists to nothing, which this prevents.
            EXPECT_GE(rect.bottom - rect.top, 5 * 16) << list;
        }
    }
}

TEST(MyViewTest, FontsTheViewMadeGoOnceNothingHoldsThemAndTheBrushesFollowTheColours)
{
    ViewSession view;
    ASSERT_TRUE(view.Start());
    CMyView& v = *view.View();
    const HWND window = v.GetSafeHwnd();
    const auto fontOf = [](HWND control) { return reinterpret_cast<HFONT>(::SendMessageA(control, WM_GETFONT, 0, 0)); };
    // GetObject answers 0 for a handle that has been deleted, which makes it a test for whether a
    // font still exists.
    const auto alive = [](HFONT font) {
        LOGFONTA described{};
        return GetObjectA(font, sizeof described, &described) != 0;
    };

    const HFONT first = fontOf(v.SectionList().m_hWnd);
    // The labels use a font of their own. It is kept here to show that replacing the lists' font
    // does not touch it.
    const HFONT label = fontOf(::GetDlgItem(window, IDC_VIEW_SECTION_LABEL));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(fontOf(window), first) << "the view takes the section list's font";
    EXPECT_EQ(fontOf(v.PhraseList().m_hWnd), first);

    // Twice more: each time the lists' previous font, which the view held too, goes once.
    for (int round = 0; round < 2; ++round) {
        const HFONT previous = fontOf(v.SectionList().m_hWnd);
        ::SendMessageA(window, WM_SETTINGCHANGE, 0, 0);
        const HFONT now = fontOf(v.SectionList().m_hWnd);
        ASSERT_NE(now, previous);
        EXPECT_EQ(fontOf(window), now);
        EXPECT_EQ(fontOf(v.PhraseList().m_hWnd), now);
        EXPECT_TRUE(alive(now));
        // The previous font may go after the section list, the phrase list and the view itself
        // have all been given the new one; the three checks above establish that first.
        EXPECT_FALSE(alive(previous)) << "a replaced font no control holds is deleted";
        EXPECT_TRUE(alive(label)) << "the texts' font is untouched";
        EXPECT_EQ(fontOf(::GetDlgItem(window, IDC_VIEW_SECTION_LABEL)), label);
    }
    const HFONT last = fontOf(window);

    // The state brushes: the window-text colour XOR the three masks.
    const DWORD text = GetSysColor(COLOR_WINDOWTEXT);
    const std::vector<DWORD> masks{0xFFFFA2u, 0x00FFFFu, 0xFFAAFFu};
    for (int i = 0; i < 3; ++i) {
        LOGBRUSH brush{};
        ASSERT_NE(GetObjectA(v.GetStateBrush(i), sizeof brush, &brush), 0);
        EXPECT_EQ(brush.lbColor, text ^ masks[static_cast<size_t>(i)]) << i;
    }

    // The two handles were copied out beforehand, because after Close there are no controls left
    // to ask for them.
    view.Close();
    EXPECT_FALSE(alive(last)) << "the view's fonts go with it";
    EXPECT_FALSE(alive(label));
}


// ---- The lists: loading a book, rows, cells, caches, notifications -------------------

/// A project the book model makes in `folder` (made here): sections of levels 1 to 7;
/// ShapeListsFixture gives it the rest. Section 1, "a &amp; b" with the comment "first": five phrases of 1.5 s (inner position
/// 1 s) in "title.wav" starting pages 3 to 7 by hand, the second a group, the third marked,
/// the fourth with the tape time 65.250 s (second flag), the fifth with the comment "note".
/// Section 2: one phrase on an unnumbered page. Section 3: a front page "x" and a special
/// page "iv". Section 4: page 11 by hand, then an automatic page not numbered yet.
/// Sections 5-7: empty.
void MakeListsFixture(const std::string& folder)
{
    CMyBook book;
    // An ASSERT in a helper returns from that helper alone. The wrapper makes a failure in
    // CreateBook end this function as well, so that nothing is appended to a book that was not
    // made.
    ASSERT_NO_FATAL_FAILURE(CreateBook(book, folder));
    const int phraseCounts[] = {5, 1, 2, 2, 0, 0, 0};
    std::vector<std::vector<int>> ids;
    std::vector<int> sectionIds;
    for (int level = 1; level <= 7; ++level) {
        IMDBOOK_SEC_INFO section;
        section.iLevel = level;
        // The first heading holds the entity as it is written in the file. The list and the speech
        // are expected to show "a & b", which tests the decoding on the way out.
        section.strHeading = level == 1 ? CString("a &amp; b") : CString("L") + CString(std::to_string(level).c_str());
        if (level == 1) section.strSecond = "first";
        ASSERT_GT(book.AppendSection(&section), 0);
        // AppendSection fills in the section's id in the structure it is given, and the phrases
        // below are appended under that id.
        sectionIds.push_back(section.iSectionID);
        ids.emplace_back();
        for (int p = 0; p < phraseCounts[level - 1]; ++p) {
            IMDBOOK_PHR_INFO phrase;
            // The start and end are positions in the audio file, while the inner position is
            // counted from the phrase's own start. The third phrase runs from 3000 to 4500 with
            // inner 1000, which the list shows as length 1.5 and pause 0.5, the 500 ms after the
            // inner position.
            phrase.dwStart = static_cast<DWORD>(p) * 1500;
            phrase.dwInner = 1000;
            phrase.dwEnd = phrase.dwStart + 1500;
            phrase.strAudioName = "title.wav";
            const int id = book.AppendPhrase(section.iSectionID, &phrase);
            ASSERT_GT(id, 0);
            ids.back().push_back(id);
        }
    }
    // The book is closed here because the view opens the same files afterwards.
    ASSERT_EQ(book.CloseBook(), 0);
}

/// The sections' ids in order and the phrase ids of each.
void BookIds(CMyBook& book, std::vector<int>& sectionIds, std::vector<std::vector<int>>& ids)
{
    IMDBOOK_SEC_INFO section;
    book.OpenSection(0, nullptr);
    while (book.RequestNextSection(&section) == 0) sectionIds.push_back(section.iSectionID);
    for (const int id : sectionIds) {
        ids.emplace_back();
        IMDBOOK_PHR_INFO phrase;
        book.OpenSection(id, nullptr);
        book.OpenPhrase(0, nullptr);
        while (book.RequestNextPhrase(&phrase) == 0) ids.back().push_back(phrase.iPhraseID);
    }
}

/// The lists' fixture's pages, marks and comment, written into the open book.
void ShapeListsFixture(CMyBook& book)
{
    std::vector<std::vector<int>> ids;
    std::vector<int> sectionIds;
    BookIds(book, sectionIds, ids);
    auto sectionId = [&](int index) { return sectionIds[static_cast<size_t>(index)]; };
    for (int p = 0; p < 5; ++p)
        ASSERT_EQ(book.SetNormalPage(sectionId(0), ids[0][static_cast<size_t>(p)], 0, static_cast<DWORD>(3 + p)), 0)
            << book.GetImdLastError() << " " << p;
    ASSERT_EQ(book.SetGroup(sectionId(0), ids[0][1]), 0);
    // The mark value packs a flag for the mark, a second flag and a time in milliseconds. The
    // first call sets the mark without a time; the next sets the second flag with 65250, which the
    // list shows as 1:05.250A.
    ASSERT_EQ(book.SetPhraseMark(ids[0][2], MakeMarkValue(TRUE, FALSE, 0)), 0);
    ASSERT_EQ(book.SetPhraseMark(ids[0][3], MakeMarkValue(FALSE, TRUE, 65250)), 0);
    ASSERT_EQ(book.SetPhraseString(ids[0][4], "note"), 0);
    ASSERT_EQ(book.SetNormalPage(sectionId(1), ids[1][0], 0, 0xFFFFFF), 0);
    ASSERT_EQ(book.SetAbnormalPage(sectionId(2), ids[2][0], IMD_PAGE_FRONT, "x"), 0);
    ASSERT_EQ(book.SetAbnormalPage(sectionId(2), ids[2][1], IMD_PAGE_SPECIAL, "iv"), 0);
    ASSERT_EQ(book.SetNormalPage(sectionId(3), ids[3][0], 0, 11), 0);
    ASSERT_EQ(book.SetNormalPage(sectionId(3), ids[3][1], 1, 0), 0);
    // The load's tape layout ended the last side on the book's last phrase: no time here.
    ASSERT_EQ(book.SetPhraseMark(ids[3][1], 0), 0);
}

/// The view started on a project made in `folder`, then `shape` writes its pages, marks
/// and texts into the view's open book, as edits after loading would, and the lists are
/// shown again. Loading numbers the pages and lays the tape sides out, so a project holding
/// these states from the start would show them changed.
bool StartAndShape(ViewSession& view, const std::string& folder, const std::function<void(CMyBook&)>& shape)
{
    if (!view.Start(NccPath(folder))) return false;
    CMyView& v = *view.View();
    shape(*v.GetBook());
    v.GetBook()->ClearUndo();
    v.SetPhraseRowToShow(0);
    v.DispSectionList(0);
    view.session.RunUntilIdle();
    // The shaping function returns nothing, and its ASSERTs leave that function alone. Asking for
    // fatal failures turns them into a false here, which the callers assert on.
    return !::testing::Test::HasFatalFailure();
}

TEST(MyViewListsTest, PageAndIndentTextsByKindAndLevel)
{
    struct Case {
        DWORD flags;
        const char* label;
        const char* shown;
    };
    // The page number sits in the low bits of the flags beside the kind bits. An automatic 12 is
    // shown plain and a 12 by hand in brackets, while both 0 and 0xFFFFFF stand for no number and
    // give "*". Front and special pages show their label, in square and in angle brackets.
    const Case cases[] = {
        {0, "", ""},
        {IMD_PAGE_NORMAL | IMD_PAGE_AUTO | 12, "", "12"},
        {IMD_PAGE_NORMAL | 12, "", "(12)"},
        {IMD_PAGE_NORMAL, "", "*"},
        {IMD_PAGE_NORMAL | IMD_PAGE_AUTO | 0xFFFFFF, "", "*"},
        {IMD_PAGE_FRONT, "x", "[x]"},
        {IMD_PAGE_SPECIAL, "iv", "<iv>"},
        {IMD_PHRASE_GROUP, "", ""},
    };
    for (const Case& c : cases) {
        IMDBOOK_PHR_INFO phrase;
        phrase.dwFlags = c.flags;
        phrase.strPageText = c.label;
        EXPECT_EQ(std::string(CMyView::GetPageText(phrase)), c.shown) << std::hex << c.flags;
    }
    // The indent is two spaces for each level below the first, so level 6 gets ten. Level 7 and
    // the invalid level 0 get none.
    const std::pair<int, const char*> levels[] = {{1, ""}, {2, "  "}, {6, "          "}, {7, ""}, {0, ""}};
    for (const auto& [level, indent] : levels) EXPECT_EQ(std::string(CMyView::GetLevelIndent(level)), indent) << level;
}

// Follows one book from its files to what the lists, the title, the counters and the keys show.
// Each row is the cells joined by bars, and the last row of each list is the empty end row, so
// seven sections give eight items.
TEST(MyViewListsTest, TheLoadedBookShowsItsSectionsAndTheFocusedSectionsPhrases)
{
    kelm::testing::TempDir dir;
    MakeListsFixture(dir.File("Book"));
    ViewSession view;
    ASSERT_TRUE(StartAndShape(view, dir.File("Book"), ShapeListsFixture));
    CMyView& v = *view.View();
    ASSERT_EQ(v.SectionList().GetItemCount(), 8);

    // Five phrases of 1.5 s make 7.5 s, shown as 00:00:07 because the part below a second is cut.
    // The page cell gives first, last and count, as in 3-7 (5); a page without a number is "*".
    // Section 3 has front and special pages alone, which this cell leaves out.
    EXPECT_EQ(RowsOf(v.SectionList()), (Lines{
                                           "1|1|a & b|5|00:00:07|3-7 (5)|first",
                                           "2|2|  L2|1|00:00:01|* (1)|",
                                           "3|3|    L3|2|00:00:03||",
                                           "4|4|      L4|2|00:00:03|11-* (2)|",
                                           "5|5|        L5|0|00:00:00||",
                                           "6|6|          L6|0|00:00:00||",
                                           "7|7|L7|0|00:00:00||",
                                           "||||||",
                                       }));
    // Column by column: number, length, pause, group, page, mark, file, tape time and comment. The
    // fourth row's 65250 ms becomes 1:05.250 with the side letter A.
    EXPECT_EQ(RowsOf(v.PhraseList()), (Lines{
                                          "1|1.5|0.5||(3)||title.wav||",
                                          "2|1.5|0.5|*|(4)||title.wav||",
                                          "3|1.5|0.5||(5)|*|title.wav||",
                                          "4|1.5|0.5||(6)||title.wav|1:05.250A|",
                                          "5|1.5|0.5||(7)||title.wav||note",
                                          "||||||||",
                                      }));
    // The title and the counters.
    char title[256] = {};
    ::GetWindowTextA(view.Frame(), title, sizeof title);
    EXPECT_NE(std::string(title).find(" - " + NccPath(dir.File("Book"))), std::string::npos) << title;
    const HWND window = v.GetSafeHwnd();
    EXPECT_EQ(Text(window, IDC_VIEW_SECTION_NUMBER) + "/" + Text(window, IDC_VIEW_SECTION_COUNT) + " " +
                  Text(window, IDC_VIEW_PHRASE_NUMBER) + "/" + Text(window, IDC_VIEW_PHRASE_COUNT),
              "1/7 1/5");

    // The pages of sections 3 and 4, by the keys of the section list.
    ::SetFocus(v.SectionList().m_hWnd);
    view.session.RunUntilIdle();
    // Two steps down lead from section 1 to section 3, and the phrase list has to follow the
    // section focus by itself. The counters further down then read section 4 of 7 and phrase 1 of
    // 2.
    view.session.Key(VK_DOWN);
    view.session.Key(VK_DOWN);
    EXPECT_EQ(RowsOf(v.PhraseList()), (Lines{"1|1.5|0.5||[x]||title.wav||", "2|1.5|0.5||<iv>||title.wav||", "||||||||"}));
    view.session.Key(VK_DOWN);
    EXPECT_EQ(RowsOf(v.PhraseList()), (Lines{"1|1.5|0.5||(11)||title.wav||", "2|1.5|0.5||*||title.wav||", "||||||||"}));
    EXPECT_EQ(Text(window, IDC_VIEW_SECTION_NUMBER) + "/" + Text(window, IDC_VIEW_SECTION_COUNT) + " " +
                  Text(window, IDC_VIEW_PHRASE_NUMBER) + "/" + Text(window, IDC_VIEW_PHRASE_COUNT),
              "4/7 1/2");

    // While recording (states 2 and 3) the focused phrase row is the live "REC" row.
    for (const int state : {2, 3}) {
        v.SetRecordState(state);
        // The live phrase is the view's record of what is being recorded, not a phrase of the
        // book. Its group, page 9 by hand and mark must show in the focused row as "*", "(9)" and
        // "*", with the number replaced by REC and the length, pause and file left empty.
        v.LivePhrase().dwFlags = IMD_PHRASE_GROUP | IMD_PAGE_NORMAL | 9;
        v.LivePhrase().dwMark = MARK_SET;
        v.SetPhraseRowToShow(1);
        v.DispPhraseList(FALSE);
        EXPECT_EQ(RowsOf(v.PhraseList()), (Lines{"1|1.5|0.5||(11)||title.wav||", "REC|||*|(9)|*|||", "||||||||"}))
            << state;
    }
    // Leaving the record state does not by itself repaint the row, so it is redrawn here. The text
    // from the book comes back, which shows that the live values were not written into it.
    v.SetRecordState(0);
    v.RedrawPhraseRow(1);
    EXPECT_EQ(RowsOf(v.PhraseList())[1], "2|1.5|0.5||*||title.wav||");
}

/// A project of no sections, its record's format a row of the table. Closed.
void MakeEmptyBook(const std::string& folder)
{
    CMyBook book;
    ASSERT_NO_FATAL_FAILURE(CreateBook(book, folder));
    ASSERT_EQ(book.CloseBook(), 0);
}

/// The sections of a closed project as "level heading" each.
Lines SectionsOf(const std::string& folder)
{
    CMyBook book;
    IMDBOOK_PRJ_INFO info;
    Lines sections;
    if (book.Open(kelm::platform::Utf8ToCp932(NccPath(folder)).c_str(), &info) != 1) return {"cannot open"};
    IMDBOOK_SEC_INFO section;
    book.OpenSection(0, nullptr);
    while (book.RequestNextSection(&section) == 0)
        sections.push_back(std::to_string(section.iLevel) + " " + std::string(section.strHeading));
    book.CloseBook();
    return sections;
}

TEST(MyViewListsTest, ABookWithoutSectionsGetsItsHeadingOnceAndOnlyWhenWritable)
{
    kelm::testing::TempDir dir;
    const std::string writable = dir.File("Writable");
    const std::string readOnly = dir.File("ReadOnly");
    MakeEmptyBook(writable);
    MakeEmptyBook(readOnly);
    int dialogs = 0;
    // One call answers one run of dialog 109, counts it and cancels it. It has to be given anew
    // before each load that is expected to bring the dialog up.
    auto answerBookInfo = [&] {
        kelm::dialogs::AnswerNextRun(109, [&](CStandInDialog&) {
            ++dialogs;
            return static_cast<INT_PTR>(IDCANCEL);
        });
    };
    const Lines shown{"1|1|Heading|0|00:00:00||", "||||||"};

    // Writable: the section is written when the book loads, the Book information dialog
    // comes up for the new book, and loading it again adds nothing.
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        if (load == 0) answerBookInfo();
        ViewSession view;
        ASSERT_TRUE(view.Start(NccPath(writable)));
        EXPECT_EQ(RowsOf(view.View()->SectionList()), shown);
        // The row data is the section's id. A positive value means that the row has a section in
        // the book behind it, in contrast to the read-only case below, where it is 0.
        EXPECT_GT(view.View()->SectionList().GetRowData(0), 0);
        EXPECT_EQ(dialogs, 1);
        // Closed before the files are read, so that the project is not opened a second time under
        // the view and all that it writes has been written.
        view.Close();
        EXPECT_EQ(SectionsOf(writable), Lines{"1 Heading"});
        // The files themselves, read without the model: one sound section, that heading.
        const kelm::book::testing::RawProject raw = kelm::book::testing::ReadRawProject(writable);
        const kelm::book::testing::WalkResult walk = kelm::book::testing::WalkRawProject(raw);
        EXPECT_EQ(walk.Faults(), "");
        ASSERT_EQ(walk.sectionOrder.size(), 1u);
        std::string heading;
        // The section order holds ids counted from 1, and the raw records are indexed from 0,
        // hence the minus 1.
        EXPECT_TRUE(raw.Text(raw.sections.at(static_cast<size_t>(walk.sectionOrder[0] - 1)).heading, &heading));
        EXPECT_EQ(heading, "Heading");
    }
    kelm::dialogs::ClearAnswers();

    // Read-only: the row is shown without a section behind it, and nothing is written.
    ASSERT_TRUE(SetFileAttributesA(NccPath(readOnly).c_str(), FILE_ATTRIBUTE_READONLY));
    // The snapshot is taken after the attribute is set and before the view starts. The one at the
    // end is taken after the inner scope has destroyed the view, so that writes made while closing
    // would be noticed as well.
    const auto before = kelm::book::testing::SnapshotDirectory(readOnly);
    answerBookInfo();
    {
        ViewSession view;
        ASSERT_TRUE(view.Start(NccPath(readOnly)));
        ASSERT_TRUE(view.View()->GetBook()->IsReadOnly());
        EXPECT_EQ(RowsOf(view.View()->SectionList()), shown);
        EXPECT_EQ(view.View()->SectionList().GetRowData(0), 0);
        EXPECT_EQ(RowsOf(view.View()->PhraseList()), Lines{"||||||||"});
        // The dialog comes up for the read-only book too, which brings the count to 2.
        EXPECT_EQ(dialogs, 2);
    }
    EXPECT_EQ(kelm::book::testing::SnapshotDirectory(readOnly), before);
    kelm::dialogs::ClearAnswers();
}

// The lists hold no texts of their own but ask for the rows they show. The row log records each
// row the view works out, which lets the test count work instead of measuring time. With 100000
// phrases of 100 ms, working out rows that are out of view would be felt at each key.
TEST(MyViewListsTest, ASectionOf100000PhrasesComputesOnlyTheVisibleRowsOncePerRange)
{
    kelm::testing::TempDir dir;
    MakeBookOfSections(dir.File("Large"), {100000}, 100);
    ViewSession view;
    ASSERT_TRUE(view.Start(NccPath(dir.File("Large"))));
    CMyView& v = *view.View();
    CBookListCtrl& list = v.PhraseList();
    ASSERT_EQ(list.GetItemCount(), 100001);
    ::SetFocus(list.m_hWnd);
    view.session.RunUntilIdle();

    std::vector<std::pair<int, int>> log;
    // The view keeps a pointer to this local vector. The vector was declared after the session and
    // is destroyed before it, so the pointer is taken back at the end of the test.
    v.SetRowLog(&log);
    // Each render computes the rows it shows, once each, none at or past the count.
    auto render = [&](const std::string& step) -> kelm::ui::ListPage {
        SCOPED_TRACE(step);
        log.clear();
        // The page is read twice after the log is cleared. If the second reading computed its rows
        // again, each would stand twice in the log and the comparison with the visible range below
        // would fail.
        const kelm::ui::ListPage first = kelm::ui::ListPageOf(list.m_hWnd);
        const kelm::ui::ListPage again = kelm::ui::ListPageOf(list.m_hWnd);
        EXPECT_FALSE(first.rows.empty());
        EXPECT_EQ(again.rows, first.rows);
        std::vector<int> rows;
        for (const auto& [which, row] : log) {
            EXPECT_EQ(which, 1);
            rows.push_back(row);
        }
        std::vector<int> shown;
        // The visible rows are the run that begins at the page's top: a top of 10 with 3 rows
        // gives 10, 11 and 12. The log must hold exactly these, in this order.
        for (size_t i = 0; i < first.rows.size(); ++i) shown.push_back(first.top + static_cast<int>(i));
        EXPECT_EQ(rows, shown) << "computed once each, the visible rows only";
        for (const int row : rows) EXPECT_LT(row, first.count);
        return first;
    };
    view.session.Key(VK_END);
    kelm::ui::ListPage page = render("End");
    // The row before the last is read below, so there must be at least two. After End the last row
    // is the empty end row and the one above it carries 100000.
    ASSERT_GE(page.rows.size(), 2u);
    EXPECT_EQ(page.rows.back()[0], "");  // the end row
    EXPECT_EQ(page.rows[page.rows.size() - 2][0], "100000");
    // Moves far enough from the end for whole pages of new rows to come into view, so that the
    // count is also checked in the middle of the list.
    for (int i = 0; i < 50; ++i) view.session.Key(VK_PRIOR);
    render("Page Up");
    view.session.Key(VK_HOME);
    page = render("Home");
    ASSERT_FALSE(page.rows.empty());
    EXPECT_EQ(page.rows[0][0], "1");
    view.session.Type("70000");
    page = render("type-ahead");
    // Typing the digits finds the row by its number, and numbers count from 1 while rows count
    // from 0, so 70000 lands on row 69999. The log shows that the search itself did not work out
    // the rows it passed over.
    EXPECT_EQ(list.GetNextItem(-1, LVNI_FOCUSED), 69999);
    v.SetRowLog(nullptr);
}

TEST(MyViewListsTest, BadInputGivesCutTextsEmptyListsAndNoMatch)
{
    kelm::testing::TempDir dir;
    const std::string folder = dir.File("Book");
    {
        CMyBook book;
        ASSERT_NO_FATAL_FAILURE(CreateBook(book, folder));
        for (const char* heading : {"日本語の本", "B", "C"}) {
            IMDBOOK_SEC_INFO section;
            section.iLevel = 1;
            section.strHeading = kelm::platform::Utf8ToCp932(heading).c_str();
            ASSERT_GT(book.AppendSection(&section), 0);
            for (int p = 0; p < 3; ++p) {
                IMDBOOK_PHR_INFO phrase;
                phrase.dwStart = static_cast<DWORD>(p) * 1000;
                phrase.dwEnd = phrase.dwStart + 1000;
                phrase.strAudioName = "title.wav";
                ASSERT_GT(book.AppendPhrase(section.iSectionID, &phrase), 0);
            }
        }
        ASSERT_EQ(book.CloseBook(), 0);
    }
    ViewSession view;
    ASSERT_TRUE(view.Start(NccPath(folder)));
    CMyView& v = *view.View();
    const HWND sections = v.SectionList().m_hWnd;

    // A heading longer than the caller's buffer is cut before a character that would not
    // fit whole, and terminated; nothing is written past the buffer.
    const std::string heading = kelm::platform::Utf8ToCp932("日本語の本");
    // Sizes run from room for the terminator alone to one more than the ten bytes of the five
    // double-byte characters and their terminator need.
    for (int size = 1; size <= 12; ++size) {
        SCOPED_TRACE(size);
        char buffer[16];
        // The filler shows where the view has written. The buffer is larger than the largest size
        // told to the view, so a write beyond the limit lands in it and is noticed.
        std::memset(buffer, '#', sizeof buffer);
        NMLVDISPINFOA info{};
        info.hdr = {sections, IDC_VIEW_SECTION_LIST, LVN_GETDISPINFOA};
        info.item.mask = LVIF_TEXT;
        info.item.iItem = 0;
        info.item.iSubItem = 2;
        info.item.pszText = buffer;
        info.item.cchTextMax = size;
        ::SendMessageA(v.GetSafeHwnd(), WM_NOTIFY, IDC_VIEW_SECTION_LIST, reinterpret_cast<LPARAM>(&info));
        // One byte goes to the terminator, and the rest is rounded down to whole characters of two
        // bytes. A size of 6 leaves 5 bytes, so 4 are kept and the fifth stays untouched; sizes 1
        // and 2 give an empty text; sizes 11 and 12 give the whole heading of 10 bytes.
        const size_t kept = std::min(static_cast<size_t>((size - 1) / 2 * 2), heading.size());
        EXPECT_EQ(std::string(buffer), heading.substr(0, kept));
        EXPECT_EQ(std::string(buffer + kept + 1, sizeof buffer - kept - 1), std::string(sizeof buffer - kept - 1, '#'));
    }

    // Type-ahead that matches no row answers -1 and leaves the focus where it was.
    const std::pair<const char*, LRESULT> finds[] = {{"x", -1}, {"", -1}, {"9", -1}, {"2", 1}};
    // The search message is sent straight to the view, as a list without texts of its own would do
    // for a typed key. It matches on the row number, so "2" gives row 1, while the empty text must
    // not count as a match for the first row.
    for (const auto& [typed, row] : finds) {
        NMLVFINDITEMA find{};
        find.hdr = {sections, IDC_VIEW_SECTION_LIST, LVN_ODFINDITEMA};
        find.lvfi.flags = LVFI_STRING | LVFI_PARTIAL;
        find.lvfi.psz = typed;
        EXPECT_EQ(::SendMessageA(v.GetSafeHwnd(), WM_NOTIFY, IDC_VIEW_SECTION_LIST, reinterpret_cast<LPARAM>(&find)), row)
            << typed;
    }
    ::SetFocus(sections);
    view.session.RunUntilIdle();
    view.session.Type("x");
    EXPECT_EQ(v.SectionList().GetNextItem(-1, LVNI_FOCUSED), 0);

    // A section gone behind the view's back cannot be opened: its phrase list is the end
    // row alone, and its row shows only its number.
    const int goneId = v.SectionList().GetRowData(1);
    // The section is removed through the model and the list is not told, so row 1 still carries an
    // id that no longer exists.
    ASSERT_EQ(v.GetBook()->RemoveSection(goneId), 0);
    view.session.Key(VK_DOWN);
    EXPECT_EQ(RowsOf(v.PhraseList()), Lines{"||||||||"});
    v.RedrawSectionRow(1);
    // The number comes from the row itself and stays, while the cells that need the section's
    // record are left empty.
    EXPECT_EQ(RowsOf(v.SectionList())[1], "2||||||");
}

// The files are changed behind the open book to make walks that would go round for ever. The
// limits are upper bounds and not exact counts, because what matters is that each walk ends,
// within the number of records there are, and that the lists remain usable.
TEST(MyViewListsTest, ADamagedProjectShowsWhatItsWalksGiveAndNeverHangs)
{
    namespace raw = kelm::book::testing;
    kelm::testing::TempDir dir;
    const std::string folder = dir.File("Book");
    ViewSession view;
    ASSERT_TRUE(StartOnRawBook(view, folder, {3, 2}));
    CMyView& v = *view.View();
    ASSERT_EQ(v.PhraseList().GetItemCount(), 4);

    // S1[2,3,4] S2[5,6], damaged while open (the opening pass would cut these loops):
    // phrase 4 leads back to 2 and section 1 claims 2^32 - 1 phrases.
    raw::PatchLe32(raw::ProjectFile(folder, "ImdPhrInfo.imph"), raw::PhraseOffset(4) + raw::kPhrNext, 2);
    raw::PatchLe32(NccPath(folder), raw::SectionOffset(1) + raw::kSecCount, 0xFFFFFFFFu);
    v.DispSectionList(0);
    v.DispPhraseList(TRUE);
    view.session.RunUntilIdle();
    EXPECT_EQ(v.SectionList().GetItemCount(), 3);
    // The highest phrase id is 6, so six records and the end row make 7 rows at most.
    EXPECT_LE(v.PhraseList().GetItemCount(), 7) << "no more rows than the phrase file holds records";
    const Lines shown = RowsOf(v.PhraseList());
    EXPECT_EQ(shown.size(), static_cast<size_t>(v.PhraseList().GetItemCount()));
    EXPECT_EQ(shown.back(), "||||||||");
    ::SetFocus(v.PhraseList().m_hWnd);
    view.session.RunUntilIdle();
    // The keys at both ends of the list make it fetch its last and first rows, which would hang or
    // fail if the row count and the walk disagreed.
    view.session.Key(VK_END);
    view.session.Key(VK_HOME);
    EXPECT_EQ(v.PhraseList().GetNextItem(-1, LVNI_FOCUSED), 0);

    // Section 2 leading back to 1: the section list ends too.
    raw::PatchLe32(NccPath(folder), raw::SectionOffset(2) + raw::kSecNext, 1);
    v.DispSectionList(0);
    view.session.RunUntilIdle();
    EXPECT_LE(v.SectionList().GetItemCount(), 3) << "no more rows than the file holds section records";
    EXPECT_EQ(RowsOf(v.SectionList()).back(), "||||||");
}

/// Clicks on list rows find the row by the list's own item rectangle.
void RegisterListRows()
{
    kelm::uitesting::RegisterRowLocator(WC_LISTVIEWA, [](HWND list, int index, POINT* at) {
        RECT rect{};
        // LVM_GETITEMRECT reads from the left member which rectangle is wanted, and then writes
        // the result over it, so it has to be set before the call. The click goes to the middle of
        // the bounds: 0 to 600 by 16 to 32 gives 300, 24.
        rect.left = LVIR_BOUNDS;
        if (!::SendMessageA(list, LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&rect)))
            return false;
        *at = {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
        return true;
    });
}

TEST(MyViewListsTest, ListsSpeakTheirMovesPlayWhatTheySelectAndEndFastPlay)
{
    RegisterListRows();
    kelm::testing::TempDir dir;
    const std::string folder = dir.File("Book");
    // Eleven phrases and the end row give 12 rows, enough for several numbers that begin with 1.
    // The second section is empty, for the speech on empty sections.
    MakeBookOfSections(folder, {11, 0}, 1500);
    ViewSession view;
    ASSERT_TRUE(view.Start(NccPath(folder)));
    CMyView& v = *view.View();
    auto* player = view.doubles.LastPlayer();
    const HWND sections = v.SectionList().m_hWnd;
    const HWND phrases = v.PhraseList().m_hWnd;
    auto said = [&](UINT id) { return Utf8(CResourcePlugin::LoadString(view.Bound(), id)); };
    auto focusTo = [&](HWND list) {
        ::SetFocus(list);
        view.session.RunUntilIdle();
    };
    auto focused = [](HWND list) { return static_cast<int>(::SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED)); };
    // Both logs are emptied here. The player's is then left alone through the three focus moves
    // that follow, as they are counted together.
    view.session.Speech().TakeSpoken();
    player->TakeLog();

    // Focus speech: "Section" on entering the section list, "Phrase" on coming back.
    focusTo(phrases);
    view.session.Speech().TakeSpoken();
    focusTo(sections);
    EXPECT_EQ(view.session.Speech().TakeSpoken(), Lines{said(IDS_SECTION_2)});
    EXPECT_TRUE(v.GetSectionFocusFlag());
    focusTo(phrases);
    EXPECT_EQ(view.session.Speech().TakeSpoken(), Lines{said(IDS_PHRASE_2)});
    // Leaving a list ends fast play: each of the three focus moves above.
    const Lines endFast{"PlayPause 0", "SetForward 0", "SetRewind 0", "PlayRestart 0"};
    Lines threeTimes;
    for (int i = 0; i < 3; ++i) threeTimes.insert(threeTimes.end(), endFast.begin(), endFast.end());
    EXPECT_EQ(player->TakeLog(), threeTimes);

    // Type-ahead over the 12 rows from the end row: row 1, then 10, 11, 12.
    view.session.Key(VK_END);
    ASSERT_EQ(focused(phrases), 11);
    std::vector<int> found;
    // Typing the same character again goes on to the next match after the focus and wraps round at
    // the end. From row 11 the first 1 finds row 0, then come the rows numbered 10, 11 and 12. The
    // last is the end row, which is found by its number although its cell shows none.
    for (int i = 0; i < 4; ++i) {
        view.session.Type("1");
        found.push_back(focused(phrases));
    }
    EXPECT_EQ(found, (std::vector<int>{0, 9, 10, 11}));
    view.session.Speech().TakeSpoken();

    // Keys: the end row of a section, the end of the book, an empty section.
    view.session.Key(VK_HOME);
    player->TakeLog();
    view.session.Key(VK_END);
    EXPECT_EQ(view.session.Speech().TakeSpoken().front(), said(IDS_END_OF_SECTION));
    // Even with nothing to play, arriving on a row stops what was playing before: the queue is
    // cleared and the file closed.
    EXPECT_EQ(player->TakeLog(), (Lines{"ClearAudio 2 0", "CloseAudioFile"})) << "nothing plays on the end row";
    focusTo(sections);
    view.session.Speech().TakeSpoken();
    view.session.Key(VK_END);
    EXPECT_EQ(view.session.Speech().TakeSpoken().front(), said(IDS_END_OF_BOOK));
    // From the end row, Up reaches section 2, which has no phrases.
    view.session.Key(VK_UP);
    EXPECT_EQ(view.session.Speech().TakeSpoken().front(), said(IDS_EMPTY_SECTION));

    // The mouse: a new selection speaks the range, or the empty section.
    view.session.ClickRow(sections, 0);
    EXPECT_EQ(view.session.Speech().TakeSpoken().front(), said(IDS_SELECTED_RANGE));
    view.session.ClickRow(sections, 1);
    EXPECT_EQ(view.session.Speech().TakeSpoken().front(), said(IDS_EMPTY_SECTION));
    view.session.ClickRow(sections, 0);
    view.session.Speech().TakeSpoken();

    // A click on a phrase plays it from the book's folder with its times.
    player->TakeLog();
    view.session.ClickRow(phrases, 2);
    Lines plays;
    for (const std::string& call : player->TakeLog())
        if (call.rfind("PlayAudioFile", 0) == 0) plays.push_back(call.substr(0, call.rfind(' ')));
    ASSERT_FALSE(plays.empty());
    EXPECT_EQ(plays.back(), "PlayAudioFile " + folder + "/title.wav 3000 4500");
    EXPECT_GT(v.PendingPlayRecords(), 0u);
    // The player's release (code 0) of every entry frees the play records.
    std::vector<kelm::shell::testing::PlayMessage> released;
    for (ULONG key = 1; key <= 64; ++key) released.push_back({0, key});
    player->Deliver(released);
    // The count may be read once the messages have been handed over, so the test waits for that
    // first.
    player->WaitDelivered();
    EXPECT_EQ(v.PendingPlayRecords(), 0u);

    // The Right arrow held plays fast forward; released, normal speed again.
    player->TakeLog();
    view.session.Key(VK_RIGHT);
    const Lines right = player->TakeLog();
    const Lines fast{"PlayPause 0", "SetRewind 0", "SetForward 1", "PlayRestart 0"};
    const Lines normal{"PlayPause 0", "SetRewind 0", "SetForward 0", "PlayRestart 0"};
    // One key press here is a down and an up. The last eight calls are the four that switch
    // forward on and the four that switch it off; calls before them belong to what the key stopped
    // and are not compared.
    ASSERT_GE(right.size(), 8u);
    EXPECT_EQ(Lines(right.end() - 8, right.end() - 4), fast);
    EXPECT_EQ(Lines(right.end() - 4, right.end()), normal);
}

// ---- Status speech, keys and panel ---------------------------------------------------

Lines Queued(const Lines& texts)
{
    Lines lines;
    for (const std::string& text : texts) lines.push_back("queued " + text);
    return lines;
}

/// The view started on the lists' fixture made in `folder`, the focus on its first phrase
/// and everything said so far heard.
bool StartOnListsFixture(ViewSession& view, const std::string& folder)
{
    MakeListsFixture(folder);
    if (!StartAndShape(view, folder, ShapeListsFixture)) return false;
    SelectRow(view, view.View()->PhraseList(), 0);
    // Selecting the row speaks, so what was said is taken and dropped here. Otherwise the first
    // check of each test using this helper would begin with that speech.
    Said(view);
    return true;
}

/// A book of two sections. Section 1 ("S", level 1), phrases of 1.5 s (1 s voiced) in
/// "title.wav": 1 a page 11 by hand, 2 an automatic page (numbered 12), 3 a front page
/// "x", 4 a special page "iv", 5 a group start, 6 a mark without a time, 7 the tape time
/// 65.25 s on side A, 8 3 s on side B, 9 a page by hand without a number, 10 an automatic
/// page not numbered yet, 11 in "01.MP3" with the comment `comment` (ShapePhraseKindsFixture
/// writes all but the phrases into the open book). Section 2: empty.
void MakePhraseKindsFixture(const std::string& folder)
{
    CMyBook book;
    ASSERT_NO_FATAL_FAILURE(CreateBook(book, folder));
    IMDBOOK_SEC_INFO section;
    section.iLevel = 1;
    section.strHeading = "S";
    ASSERT_GT(book.AppendSection(&section), 0);
    std::vector<int> ids;
    for (int p = 0; p < 11; ++p) {
        IMDBOOK_PHR_INFO phrase;
        phrase.dwStart = static_cast<DWORD>(p) * 1500;
        phrase.dwInner = 1000;
        phrase.dwEnd = phrase.dwStart + 1500;
        // The eleventh phrase lies in another file, which lets the file name in the report be told
        // from the one all the others share.
        phrase.strAudioName = p == 10 ? "01.MP3" : "title.wav";
        ids.push_back(book.AppendPhrase(section.iSectionID, &phrase));
        ASSERT_GT(ids.back(), 0);
    }
    IMDBOOK_SEC_INFO empty;
    empty.iLevel = 1;
    empty.strHeading = "E";
    ASSERT_GT(book.AppendSection(&empty), 0);
    ASSERT_EQ(book.CloseBook(), 0);
}

/// The phrase kinds' pages, groups, marks and comment, written into the open book.
void ShapePhraseKindsFixture(CMyBook& book, const std::string& comment)
{
    std::vector<std::vector<int>> phraseIds;
    std::vector<int> sectionIds;
    BookIds(book, sectionIds, phraseIds);
    const std::vector<int>& ids = phraseIds[0];
    const int s = sectionIds[0];
    ASSERT_EQ(book.SetNormalPage(s, ids[0], 0, 11), 0);
    ASSERT_EQ(book.SetNormalPage(s, ids[1], 1, 0), 0);
    int bad = 0;
    int expected = 0;
    // Numbers the second phrase 12, after the 11 set by hand on the first. It runs before the
    // tenth phrase is made an automatic page, since that one has to remain without a number.
    ASSERT_EQ(book.AssignPageNumber(&bad, &expected), 0);
    ASSERT_EQ(book.SetAbnormalPage(s, ids[2], IMD_PAGE_FRONT, "x"), 0);
    ASSERT_EQ(book.SetAbnormalPage(s, ids[3], IMD_PAGE_SPECIAL, "iv"), 0);
    ASSERT_EQ(book.SetGroup(s, ids[4]), 0);
    ASSERT_EQ(book.SetPhraseMark(ids[5], MakeMarkValue(TRUE, FALSE, 0)), 0);
    ASSERT_EQ(book.SetPhraseMark(ids[6], MakeMarkValue(FALSE, TRUE, 65250)), 0);
    // With both flags off and a time of 3000, this is 3 s on side B; the call before it, with the
    // second flag on, is on side A.
    ASSERT_EQ(book.SetPhraseMark(ids[7], MakeMarkValue(FALSE, FALSE, 3000)), 0);
    ASSERT_EQ(book.SetNormalPage(s, ids[8], 0, 0xFFFFFF), 0);
    ASSERT_EQ(book.SetNormalPage(s, ids[9], 1, 0), 0);
    ASSERT_EQ(book.SetPhraseString(ids[10], comment.c_str()), 0);
    // The load's tape layout ended the last side on the book's last phrase: no time here.
    ASSERT_EQ(book.SetPhraseMark(ids[10], 0), 0);
}

TEST(MyViewStatusTest, StatusKeysWithoutABookSayOnlyThatThereIsNone)
{
    ViewSession view;
    ASSERT_TRUE(view.Start());
    ASSERT_FALSE(view.View()->IsBookOpen());
    Said(view);
    const std::pair<UINT, UINT> keys[] = {
        {VK_F9, 0}, {VK_F12, 0}, {VK_F9, kelm::ui::kShift}, {VK_F1, kelm::ui::kShift}};
    // The whole speech must be this one line, so a key that went on to report a section or phrase
    // after the notice would fail.
    for (const auto& [key, modifiers] : keys) {
        Press(view, key, modifiers);
        EXPECT_EQ(Said(view), Queued({"The book does not exist."})) << key << " " << modifiers;
    }
}

TEST(MyViewStatusTest, F9OnTheSectionListReportsTheSectionAndWithShiftThePositionInShort)
{
    kelm::testing::TempDir dir;
    MakeListsFixture(dir.File("Book"));
    ViewSession view;
    ASSERT_TRUE(StartAndShape(view, dir.File("Book"), ShapeListsFixture));
    CMyView& v = *view.View();
    struct Case {
        const char* name;
        int row;
        int alsoSelected;  // another row selected besides, or -1
        UINT modifiers;
        Lines said;
    };
    // The expected lines follow the shape of the book. A single page has no "End page" line, a
    // page without a number is spoken as "Automatic", and section 1's 7.5 s are cut to 7. A second
    // selected row puts the count of the selection in front and leaves the rest as it was.
    const Case cases[] = {
        {"heading, level, pages 3-7, comment", 0, -1, 0,
         {"Selecting section 1.", "Heading a & b.", "Level 1.", "Total phrases 5.", "Length 0hour 0minute 7second.",
          "Start page 3.", "End page 7.", "Page count 5.", "Comment first."}},
        {"one page not numbered", 1, -1, 0,
         {"Selecting section 2.", "Heading L2.", "Level 2.", "Total phrases 1.", "Length 0hour 0minute 1second.",
          "Start page Automatic.", "Page count 1."}},
        {"last page not numbered", 3, -1, 0,
         {"Selecting section 4.", "Heading L4.", "Level 4.", "Total phrases 2.", "Length 0hour 0minute 3second.",
          "Start page 11.", "End page Automatic.", "Page count 2."}},
        {"two sections selected", 0, 1, 0,
         {"Selecting list 2.", "Selecting section 1.", "Heading a & b.", "Level 1.", "Total phrases 5.",
          "Length 0hour 0minute 7second.", "Start page 3.", "End page 7.", "Page count 5.", "Comment first."}},
        {"the end row", 7, -1, 0, {"End of book."}},
        {"Shift", 0, -1, kelm::ui::kShift,
         {"Selecting section 1.", "Selecting phrase 1.", "Level 1.", "Attribute.", "Page.", "Total phrases 5.",
          "Total sections 7."}},
        {"Shift on an empty section", 4, -1, kelm::ui::kShift,
         {"Selecting section 5.", "Empty section.", "Level 5.", "Attribute.", "Nothing.", "Total phrases 0.",
          "Total sections 7."}},
        {"Shift on the end row", 7, -1, kelm::ui::kShift,
         {"End of book.", "End of book.", "Nothing.", "Nothing.", "Total phrases 0.", "Total sections 7."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectRow(view, v.SectionList(), c.row);
        if (c.alsoSelected >= 0) v.SectionList().SetItemState(c.alsoSelected, LVIS_SELECTED, LVIS_SELECTED);
        // Selecting and extending the selection speak too, so that speech is dropped before the
        // key is pressed.
        Said(view);
        Press(view, VK_F9, c.modifiers);
        // A report begins by stopping the voice, and then its lines wait their turn one after
        // another. Without the stop it would be heard only after whatever was still being said.
        Lines expected{"stop"};
        for (const std::string& line : Queued(c.said)) expected.push_back(line);
        EXPECT_EQ(Said(view), expected);
    }
}

TEST(MyViewStatusTest, F9OnThePhraseListReportsThePhraseByItsKind)
{
    kelm::testing::TempDir dir;
    std::string comment;
    // Words with rising numbers make each part of the comment different, so that a piece lost,
    // repeated or out of order shows when the pieces are joined.
    for (int i = 0; comment.size() < 590; ++i) comment += "word" + std::to_string(i) + " ";
    comment += "end";
    MakePhraseKindsFixture(dir.File("Kinds"));
    ViewSession view;
    ASSERT_TRUE(StartAndShape(view, dir.File("Kinds"),
                              [&](CMyBook& book) { ShapePhraseKindsFixture(book, comment); }));
    CMyView& v = *view.View();
    CVoiceGuidance* guidance = v.GetGuidance();
    ASSERT_NE(guidance, nullptr);
    // The words for a file name come from the guidance object itself, so the test checks that they
    // are used and not how they are worded.
    const std::string title = "Audio file " + Utf8(guidance->FileTypeToWords("title.wav")) + ".";
    const Lines length{"Length 1second 5.", "Pause 0second 5."};
    // Puts a report together in its fixed order: number, attributes, length, pause, file, and then
    // what comes after the file, such as the tape time. "1second 5" is 1.5 s, and "0second 5" is
    // the half second after the inner position.
    auto report = [&](int row, const Lines& attributes, const Lines& after = {}) {
        Lines said{"Selecting phrase " + std::to_string(row + 1) + ".", "Attribute."};
        said.insert(said.end(), attributes.begin(), attributes.end());
        said.insert(said.end(), length.begin(), length.end());
        said.push_back(title);
        said.insert(said.end(), after.begin(), after.end());
        return said;
    };
    struct Case {
        const char* name;
        int row;
        Lines said;
    };
    const std::vector<Case> cases{
        {"a page by hand", 0, report(0, {"Page.", "Manual Number 11."})},
        {"an automatic page", 1, report(1, {"Page.", "Automatic Number 12."})},
        {"a front page", 2, report(2, {"Page.", "Front x"})},
        {"a special page", 3, report(3, {"Page.", "Special iv"})},
        {"a group", 4, report(4, {"Group."})},
        {"a mark without a time", 5, report(5, {"Mark."})},
        {"side A", 6, report(6, {"Nothing."}, {"Total 1minute 5second。", "A-side."})},
        {"side B", 7, report(7, {"Nothing."}, {"Total 0minute 3second。", "B-side."})},
        {"no number by hand", 8, report(8, {"Page.", "Manual"})},
        {"no number yet", 9, report(9, {"Page.", "Automatic"})},
        {"the end row", 11, {"End of section."}},
    };
    ::SetFocus(v.PhraseList().m_hWnd);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SelectRow(view, v.PhraseList(), c.row);
        Said(view);
        Press(view, VK_F9);
        Lines expected{"stop"};
        for (const std::string& line : Queued(c.said)) expected.push_back(line);
        EXPECT_EQ(Said(view), expected);
    }

    // Two phrases selected: the count first.
    SelectRow(view, v.PhraseList(), 4);
    v.PhraseList().SetItemState(5, LVIS_SELECTED, LVIS_SELECTED);
    Said(view);
    Press(view, VK_F9);
    Lines expected{"stop", "queued Selecting list 2."};
    for (const std::string& line : Queued(report(4, {"Group."}))) expected.push_back(line);
    EXPECT_EQ(Said(view), expected);

    // A comment of 600 bytes is spoken whole, in the pieces the voice takes.
    SelectRow(view, v.PhraseList(), 10);
    Said(view);
    Press(view, VK_F9);
    const Lines said = Said(view);
    const Lines head{"stop", "queued Selecting phrase 11.", "queued Attribute.", "queued Nothing.",
                     "queued Length 1second 5.", "queued Pause 0second 5.",
                     "queued Audio file " + Utf8(guidance->FileTypeToWords("01.MP3")) + "."};
    // After the fixed head there must be at least two pieces, or the comment was not divided at
    // all.
    ASSERT_GT(said.size(), head.size() + 1);
    EXPECT_EQ(Lines(said.begin(), said.begin() + static_cast<long>(head.size())), head);
    std::string spoken;
    // Each piece must be queued, as one said at once would cut off the piece before it. The prefix
    // "queued " is seven characters long and is taken off; the rest is joined without anything in
    // between, so spaces at the cuts must be kept by the view.
    for (auto it = said.begin() + static_cast<long>(head.size()); it != said.end(); ++it) {
        ASSERT_EQ(it->rfind("queued ", 0), 0u) << *it;
        spoken += it->substr(7);
    }
    EXPECT_EQ(spoken, "Comment " + comment + ".");

    // Shift on an empty section.
    SelectRow(view, v.SectionList(), 1);
    ::SetFocus(v.PhraseList().m_hWnd);
    Said(view);
    Press(view, VK_F9, kelm::ui::kShift);
    EXPECT_EQ(Said(view), (Lines{"stop", "queued Selecting section 2.", "queued Empty section.", "queued Level 1.",
                                 "queued Attribute.", "queued Nothing.", "queued Total phrases 0.",
                                 "queued Total sections 2."}));
}

TEST(MyViewStatusTest, TheRecordStatesChooseTheReport)
{
    kelm::testing::TempDir dir;
    ViewSession view;
    ASSERT_TRUE(StartOnListsFixture(view, dir.File("Book")));
    CMyView& v = *view.View();

    // The test recording: its phrase counter, whichever status key.
    v.SetRecordState(1);
    v.SetTestCount(7);
    // In state 1 both keys lead to the same short report with the test counter, although they
    // differ once the state is 0.
    for (const std::pair<UINT, UINT>& key : {std::pair<UINT, UINT>{VK_F12, 0}, {VK_F1, kelm::ui::kShift}}) {
        Press(view, key.first, key.second);
        EXPECT_EQ(Said(view), Queued({"Prepare for recording.", "Total phrases 7."})) << key.first;
    }
    // Recording: F9 says nothing.
    v.SetRecordState(2);
    Press(view, VK_F9);
    // The microphone may be picking up the loudspeaker, so F9 must not speak during a recording.
    EXPECT_EQ(Said(view), Lines{});

    // Shift+F1: the volumes at once, then the position and the formats.
    for (const int state : {2, 0}) {
        // Both states expect the same text: Shift+F1 is answered while recording as well, unlike
        // F9. The slider range is 0 to 100, so the positions 35 and 80 are spoken directly as
        // percentages.
        SCOPED_TRACE(state);
        v.SetRecordState(state);
        view.doubles.LastMixer()->SetRecSelect(4098, 1);
        v.RecordVolume().SetPos(35);
        v.WaveOutVolume().SetPos(80);
        ::SetDlgItemTextA(v.GetSafeHwnd(), IDC_VIEW_RECORDED_FORMAT, "MP3 32kbps");
        // The recording format is read from the control that shows it and turned into words by the
        // guidance object. It must not be empty, or the expected line would say nothing about the
        // format.
        const std::string format =
            Utf8(v.GetGuidance()->AudioFormatToWords(Text(v.GetSafeHwnd(), IDC_VIEW_AUDIO_FORMAT).c_str()));
        ASSERT_FALSE(format.empty());
        Press(view, VK_F1, kelm::ui::kShift);
        // The recording volume cuts in and the rest waits behind it. The first line names the
        // source, here the line input, because 4098 was selected on the mixer.
        Lines expected{"now Line in Volume 35%."};
        for (const std::string& line :
             Queued({"Wave out Volume 80%.", "Selecting section 1.", "Total sections 7.", "Selecting phrase 1.",
                     "Total phrases 5.", "Recording Format. " + format + ".", "Recorded format. MP3 32kbps."}))
            expected.push_back(line);
        EXPECT_EQ(Said(view), expected);
    }
}

TEST(MyViewStatusTest, TabPlaysAndAHeldMoveKeyRestartsThePlayerOnceAfterItAndTheSpeech)
{
    kelm::testing::TempDir dir;
    const std::string folder = dir.File("Book");
    MakeBookOfSections(folder, {6}, 1500);
    ViewSession view;
    ASSERT_TRUE(view.Start(NccPath(folder)));
    CMyView& v = *view.View();
    auto* player = view.doubles.LastPlayer();
    auto* frame = view.app->Frame();

    SelectRow(view, v.PhraseList(), 2);
    Said(view);
    player->TakeLog();
    Press(view, VK_TAB);
    const Lines plays = PlayerCalls(player, {"PlayAudioFile"});
    ASSERT_EQ(plays.size(), 1u);
    EXPECT_EQ(plays[0].substr(0, plays[0].rfind(' ')), "PlayAudioFile " + folder + "/title.wav 3000 4500");

    // Up held over a long announcement: paused once; the player restarts once, after both
    // the key's release and the end of the speech, in either order.
    for (const bool keyFirst : {true, false}) {
        SCOPED_TRACE(keyFirst ? "key released first" : "speech ended first");
        SelectRow(view, v.PhraseList(), 4);
        Said(view);
        player->TakeLog();
        ASSERT_EQ(frame->GetPauseReasons(), 0u);
        // The test voice goes on "speaking" until it is released, which makes this announcement
        // last as long as the test needs.
        v.GetGuidance()->SpeakQueued("A long announcement that goes on while the key is held.");
        view.session.RunUntilIdle();
        // Two downs without an up stand for a key that repeats while held. The focus moves twice,
        // from row 4 to 2, but the pause is sent once.
        Press(view, VK_UP, 0, kelm::ui::KeyAction::Down);
        Press(view, VK_UP, 0, kelm::ui::KeyAction::Down);
        EXPECT_EQ(frame->GetPauseReasons(), CMainFrame::kPauseGuidance | CMainFrame::kPauseHeldKey);
        const std::vector<std::string> pausing{"PlayPause", "PlayRestart"};
        EXPECT_EQ(PlayerCalls(player, pausing), Lines{"PlayPause 0"});
        if (keyFirst)
            Press(view, VK_UP, 0, kelm::ui::KeyAction::Up);
        else
            view.session.ReleaseSpeech();
        EXPECT_EQ(PlayerCalls(player, pausing), Lines{}) << "one reason is left";
        if (keyFirst)
            view.session.ReleaseSpeech();
        else
            Press(view, VK_UP, 0, kelm::ui::KeyAction::Up);
        EXPECT_EQ(PlayerCalls(player, pausing), Lines{"PlayRestart 0"});
        EXPECT_EQ(frame->GetPauseReasons(), 0u);
        EXPECT_EQ(v.GetPhraseRow(), 2);
    }
}

TEST(MyViewStatusTest, TAndYMoveThroughTheSectionsAndShowThem)
{
    kelm::testing::TempDir dir;
    ViewSession view;
    ASSERT_TRUE(StartOnListsFixture(view, dir.File("Book")));
    CMyView& v = *view.View();
    const int phrases[] = {5, 1, 2, 2, 0, 0, 0};
    struct Step {
        UINT key;
        UINT modifiers;
        int row;
        Lines said;
    };
    // Y goes to the next section and T to the one before; with Shift they go to the last and the
    // first. The final step presses T on the first section and stays there. Each step starts where
    // the one before it ended.
    const Step steps[] = {
        {'Y', 0, 1, {}},
        {'Y', 0, 2, {}},
        {'T', 0, 1, {}},
        // The section list says the section is empty; the phrase list, playing its end row, again.
        {'Y', kelm::ui::kShift, 6, {"queued Empty section.", "now Empty section."}},
        {'T', kelm::ui::kShift, 0, {}},
        {'T', 0, 0, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(1, static_cast<char>(step.key)) + (step.modifiers ? " with Shift" : ""));
        Press(view, step.key, step.modifiers);
        EXPECT_EQ(v.GetSectionRow(), step.row);
        EXPECT_EQ(v.SectionList().GetNextItem(-1, LVNI_FOCUSED), step.row);
        // The phrase list must already belong to the new section: its phrases and the end row, for
        // example 2 for section 2.
        EXPECT_EQ(v.PhraseList().GetItemCount(), phrases[step.row] + 1);
        EXPECT_EQ(Said(view), step.said) << "nothing typed";
    }
    // While recording the keys are not the view's.
    v.SetRecordState(2);
    Press(view, 'Y');
    EXPECT_EQ(v.GetSectionRow(), 0);
    v.SetRecordState(0);
}

TEST(MyViewStatusTest, AltF4IsRefusedOnlyWhileRecordingAndTheWidthKeyUpsAreSwallowed)
{
    ViewSession view;
    ASSERT_TRUE(view.Start());
    CMyView& v = *view.View();
    const HWND list = v.PhraseList().m_hWnd;
    for (const UINT key : {243u, 244u}) {
        // The messages are built by hand and given to the view directly. An answer of true means
        // that the message goes no further, so the focused list does not see the key.
        MSG message{list, WM_KEYUP, key, 0, 0, {0, 0}};
        EXPECT_TRUE(v.PreTranslateMessage(&message)) << key;
    }

    int asked = 0;
    auto answer = [&] {
        view.session.WhenModal({"", false, kCheckTemplate}, [&](HWND) {
            ++asked;
            kelm::ui::InjectKey(VK_ESCAPE, 0);
        });
    };
    ::SetFocus(list);
    view.session.RunUntilIdle();
    for (const int state : {2, 1}) {
        v.SetRecordState(state);
        // Bit 29 of the parameter says that Alt is down, which is how a real Alt+F4 arrives.
        MSG message{list, WM_SYSKEYDOWN, VK_F4, 1 << 29, 0, {0, 0}};
        EXPECT_TRUE(v.PreTranslateMessage(&message)) << state;
    }
    // The answer is registered before the key is tried in the record state. It would therefore
    // catch a question that should not come, and it remains waiting for the one that should.
    answer();
    v.SetRecordState(2);
    Press(view, VK_F4, kelm::ui::kAlt);
    EXPECT_EQ(asked, 0) << "no question while recording";
    v.SetRecordState(0);
    Press(view, VK_F4, kelm::ui::kAlt);
    EXPECT_EQ(asked, 1) << "the program asks before it closes";
    // Escape refuses the question, so the frame has to be still there.
    EXPECT_TRUE(::IsWindow(view.Frame()));
}

TEST(MyViewStatusTest, KeysAreAnnouncedWhileGuidanceIsOnAndTheDeleteKeysTypeNothing)
{
    kelm::testing::TempDir dir;
    ViewSession view;
    ASSERT_TRUE(StartOnListsFixture(view, dir.File("Book")));
    CMyView& v = *view.View();
    auto type = [&](UINT key, const char* text) {
        // The key is sent with the character it types, and the messages are then run the way the
        // program does it, so that the view sees the key before the focused control does.
        EXPECT_TRUE(kelm::ui::InjectKey(key, 0, text));
        PumpAsProgram(view);
        return Said(view);
    };
    EXPECT_EQ(type('Q', "q"), Lines{"now q"}) << "a typed character";
    EXPECT_EQ(type(VK_CAPITAL, ""), Lines{"now Capital lock on"}) << "a lock key";
    // Pressed again to put the lock back as it was, so that the keys after it are typed under the
    // same state.
    type(VK_CAPITAL, "");
    // The keys that delete a phrase and a section: the key of the Japanese keyboard is
    // announced as it goes down, neither types its character, and each asks first.
    for (int i = 0; i < 2; ++i)
        view.session.WhenModal({"", false, 108}, [](HWND) { kelm::ui::InjectKey(VK_ESCAPE); });
    const Lines deletePhrase = type(220, "\\");
    ASSERT_FALSE(deletePhrase.empty());
    EXPECT_EQ(deletePhrase.front(), "now Back slash");
    // The question is searched for in the whole speech, as the dialog says other things as well
    // and their order is not the point here.
    EXPECT_NE(::testing::PrintToString(deletePhrase).find("Delete the phrase, are you sure?"), std::string::npos)
        << ::testing::PrintToString(deletePhrase);
    EXPECT_NE(::testing::PrintToString(type(222, "'")).find("Delete the section, are you sure?"), std::string::npos);
    EXPECT_EQ(v.GetSectionRow(), 0);
    EXPECT_EQ(v.GetPhraseRow(), 0);

    v.GetGuidance()->SetGuidanceOn(FALSE);
    EXPECT_EQ(type('Q', "q"), Lines{});
    EXPECT_EQ(type(VK_CAPITAL, ""), Lines{});
    v.GetGuidance()->SetGuidanceOn(TRUE);
}

TEST(MyViewStatusTest, PlaySpeedStepsWrapOnlyOnTheButton)
{
    ViewSession view;
    ASSERT_TRUE(view.Start());
    CMyView& v = *view.View();
    auto* player = view.doubles.LastPlayer();
    const char* names[] = {"zero point seven five times.", "Normal.", "1.5 times.", "2 times.", "3 times."};
    struct Case {
        int from;
        int command;
        int to;
    };
    // The button goes round, from step 4 back to 0, while the menu commands stop at the ends: up
    // from 4 stays at 4 and down from 0 stays at 0. At an end the step is still spoken and sent to
    // the player, so that the key is not met with silence.
    const Case cases[] = {
        {4, IDC_VIEW_PLAY_SPEED, 0}, {0, IDC_VIEW_PLAY_SPEED, 1}, {2, IDC_VIEW_PLAY_SPEED, 3}, {4, ID_SPEED_UP, 4},
        {3, ID_SPEED_UP, 4},         {0, ID_SPEED_DOWN, 0},       {1, ID_SPEED_DOWN, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " " + std::to_string(c.command));
        v.SetPlaySpeedIndex(c.from);
        // Speech and player calls from setting the starting step are dropped, so the checks see
        // those of the command alone.
        Said(view);
        player->TakeLog();
        view.session.Command(c.command, v.GetSafeHwnd());
        const auto step = static_cast<size_t>(c.to);
        EXPECT_EQ(v.GetPlaySpeedIndex(), c.to);
        EXPECT_EQ(v.PanelButton(IDC_VIEW_PLAY_SPEED)->GetImageId(), CMyView::kPlaySpeedImages[step]);
        EXPECT_EQ(Said(view), Lines{std::string("now ") + names[step]});
        EXPECT_EQ(PlayerCalls(player, {"SetPlaySpeed"}),
                  Lines{"SetPlaySpeed " + std::to_string(CMyView::kPlaySpeedValues[step]) + " 0"});
    }
}

TEST(MyViewStatusTest, PhraseButtonsMoveOnlyWithoutARecordState)
{
    kelm::testing::TempDir dir;
    MakeBookOfSections(dir.File("Book"), {5}, 1500);
    ViewSession view;
    ASSERT_TRUE(view.Start(NccPath(dir.File("Book"))));
    CMyView& v = *view.View();
    // Starting from row 2 of five phrases. "Last" goes to row 4, the last phrase, and not to the
    // end row at 5.
    const std::pair<int, int> buttons[] = {
        {IDC_VIEW_BACK, 1}, {IDC_VIEW_FIRST, 0}, {IDC_VIEW_FORWARD, 3}, {IDC_VIEW_LAST, 4}};
    for (const int state : {0, 2}) {
        for (const auto& [id, row] : buttons) {
            SCOPED_TRACE(std::to_string(id) + " in state " + std::to_string(state));
            SelectRow(view, v.PhraseList(), 2);
            // The state is set around the command alone: the row has to be selected without it,
            // and it is cleared before anything can fail. In either state the focus ends on the
            // phrase list.
            v.SetRecordState(state);
            view.session.Command(id, v.GetSafeHwnd());
            v.SetRecordState(0);
            EXPECT_EQ(v.PhraseList().GetNextItem(-1, LVNI_FOCUSED), state == 0 ? row : 2);
            EXPECT_EQ(::GetFocus(), v.PhraseList().m_hWnd);
        }
    }
}

std::map<HWND, std::pair<WNDPROC, int>> g_setTexts;  // a counted control: its procedure, its WM_SETTEXTs

// Stands in for a control's window procedure, counts the texts set on it and passes each message
// on, so that the control still behaves and shows its text.
LRESULT CALLBACK CountSetText(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto& [procedure, count] = g_setTexts[window];
    if (message == WM_SETTEXT) ++count;
    return CallWindowProcA(procedure, window, message, wParam, lParam);
}

TEST(MyViewStatusTest, TheCountersAreRewrittenOnlyWhenTheirNumberChanged)
{
    kelm::testing::TempDir dir;
    MakeBookOfSections(dir.File("Book"), {5, 3}, 1500);
    ViewSession view;
    ASSERT_TRUE(view.Start(NccPath(dir.File("Book"))));
    CMyView& v = *view.View();
    const HWND window = v.GetSafeHwnd();
    const UINT counters[] = {IDC_VIEW_SECTION_NUMBER, IDC_VIEW_PHRASE_NUMBER, IDC_VIEW_SECTION_COUNT,
                             IDC_VIEW_PHRASE_COUNT};
    g_setTexts.clear();
    for (const UINT id : counters) {
        const HWND control = ::GetDlgItem(window, static_cast<int>(id));
        // Setting the new procedure returns the one it replaces, which is kept so that messages
        // can be passed on and the control restored.
        g_setTexts[control].first = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CountSetText)));
    }
    auto written = [&] {
        std::string counts;
        for (const UINT id : counters) {
            auto& entry = g_setTexts[::GetDlgItem(window, static_cast<int>(id))];
            // Gives one digit for each counter in the order of the array above and sets its count
            // back to 0, so that each step is counted by itself.
            counts += std::to_string(std::exchange(entry.second, 0));
        }
        return counts;
    };
    auto shown = [&] {
        return Text(window, IDC_VIEW_SECTION_NUMBER) + "/" + Text(window, IDC_VIEW_SECTION_COUNT) + " " +
               Text(window, IDC_VIEW_PHRASE_NUMBER) + "/" + Text(window, IDC_VIEW_PHRASE_COUNT);
    };
    ::SetFocus(v.PhraseList().m_hWnd);
    view.session.RunUntilIdle();
    // The writes caused by starting and by taking the focus are dropped here.
    written();
    struct Step {
        HWND list;
        UINT key;
        const char* shown;
        const char* written;  // WM_SETTEXTs of 1036, 1037, 1038, 1039
    };
    // Moving to section 2 gives 1101: the section number goes from 1 to 2, the phrase number from
    // 3 to 1 and the phrase count from 5 to 3, while the count of sections stays at 2. Moving back
    // gives 1001, because the phrase number is 1 in both.
    const Step steps[] = {
        {v.PhraseList().m_hWnd, VK_DOWN, "1/2 2/5", "0100"},
        {v.PhraseList().m_hWnd, VK_DOWN, "1/2 3/5", "0100"},
        {v.SectionList().m_hWnd, VK_DOWN, "2/2 1/3", "1101"},
        {v.SectionList().m_hWnd, VK_UP, "1/2 1/5", "1001"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.shown);
        ::SetFocus(step.list);
        view.session.Key(step.key);
        EXPECT_EQ(shown(), step.shown);
        EXPECT_EQ(written(), step.written);
    }
    // The controls get their own procedures back before the view is destroyed, so that the
    // messages of their destruction no longer pass through the counter.
    for (auto& [control, entry] : g_setTexts)
        SetWindowLongPtrA(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(entry.first));
}

TEST(MyViewStatusTest, TheStartUpChoiceCreatesOpensOrImportsAndCancelledSaysThereIsNoBook)
{
    struct Case {
        const char* name;
        int choice;  // -1: cancelled
        Lines events;
    };
    const Case cases[] = {
        {"New", COperationSelectDlg::kNew, {"format"}},
        {"Open", COperationSelectDlg::kOpen, {"open Ncc.imdn 2"}},
        {"DAISY import", COperationSelectDlg::kDaisyImport, {"open ncc.html 1"}},
        {"Cancel", -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewSession view;
        Lines events;
        // Whatever the choice leads to is cancelled straight away and leaves its trace in the
        // events: "format" for the dialog of a new book, or the proposed file name with the number
        // of file types on offer. Both answers are registered for each choice, so a choice that
        // opens the wrong dialog is caught by its trace.
        kelm::dialogs::AnswerNextRun(111, [&](CStandInDialog&) -> INT_PTR {
            events.push_back("format");
            return IDCANCEL;
        });
        view.session.WhenModal({"Open file.", false, 0}, [&](HWND dialog) {
            char name[64] = {};
            ::GetDlgItemTextA(dialog, CSpeakFileDialog::kNameEditId, name, sizeof name);
            const auto types =
                ::SendMessageA(::GetDlgItem(dialog, CSpeakFileDialog::kTypesComboId), CB_GETCOUNT, 0, 0);
            events.push_back(std::string("open ") + name + " " + std::to_string(types));
            kelm::ui::InjectKey(VK_ESCAPE, 0);
        });
        ASSERT_TRUE(view.Start({}, [&](CStandInDialog& dialog) -> INT_PTR {
            if (c.choice < 0) return IDCANCEL;
            static_cast<COperationSelectDlg&>(dialog).m_nChoice = c.choice;
            return IDOK;
        }));
        EXPECT_EQ(events, c.events);
        const Lines said = Said(view);
        ASSERT_FALSE(said.empty());
        // Each way out leaves the program without a book, and this is the last thing said, however
        // far the user had got before cancelling.
        EXPECT_EQ(said.back(), "queued The book does not exist.");
        EXPECT_FALSE(view.app->Document()->IsNccOnly());
    }

    // With a book open (from the command line) nothing is asked or said.
    kelm::testing::TempDir dir;
    MakeBookOfSections(dir.File("Book"), {1}, 1500);
    ViewSession view;
    bool asked = false;
    ASSERT_TRUE(view.Start(NccPath(dir.File("Book")), [&](CStandInDialog&) -> INT_PTR {
        asked = true;
        return IDCANCEL;
    }));
    Said(view);
    // The start-up message is sent once more by hand, with the earlier speech already dropped.
    // With a book open it must do nothing.
    view.View()->SendMessage(WM_USER + 4096, 0, 0);
    EXPECT_FALSE(asked);
    EXPECT_EQ(Said(view), Lines{});
}

TEST(MyViewStatusTest, StatusTextPlayControlAndFocusPlayMessages)
{
    kelm::testing::TempDir dir;
    const std::string folder = dir.File("Book");
    MakeBookOfSections(folder, {3}, 1500);
    ViewSession view;
    ASSERT_TRUE(view.Start(NccPath(folder)));
    CMyView& v = *view.View();
    auto* player = view.doubles.LastPlayer();
    const HWND window = v.GetSafeHwnd();

    // The number is shown for the test state alone, with two digits: 7 gives " TEST 07", 0 gives
    // no number, and the 3 sent with PLAY is ignored.
    const std::tuple<UINT, LPARAM, const char*> texts[] = {
        {IDS_STATUS_STOP, 0, " STOP"}, {IDS_TEST, 7, " TEST 07"}, {IDS_TEST, 0, " TEST"}, {IDS_PLAY_2, 3, " PLAY"}};
    for (const auto& [id, number, shown] : texts) {
        v.SendMessage(WM_USER + 4097, id, number);
        EXPECT_EQ(Text(window, IDC_VIEW_RECORD_STATE), shown);
        EXPECT_EQ(v.GetStatusStringId(), id);
    }

    SelectRow(view, v.PhraseList(), 1);
    const Lines stop{"ClearAudio 2 0", "CloseAudioFile"};
    const std::string play = "PlayAudioFile " + folder + "/title.wav 1500 3000";
    struct Case {
        WPARAM mode;
        int playing;
        bool plays;
    };
    // Mode 0 stops, mode 1 plays from the start even while something is playing, and mode 2
    // changes over: it stops when the player is playing and plays when it is not.
    const Case cases[] = {{0, 1, false}, {1, 1, true}, {2, 1, false}, {2, 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.playing));
        // The double is told what to answer when the view asks whether it is playing, as it plays
        // nothing itself.
        player->SetMidstPlay(c.playing);
        player->TakeLog();
        v.SendMessage(WM_USER + 4103, c.mode, 0);
        const Lines calls = PlayerCalls(player, {"ClearAudio", "CloseAudioFile", "PlayAudioFile"});
        ASSERT_GE(calls.size(), 2u);
        // The two stopping calls come first in all the cases, including those that go on to play,
        // so that two phrases are not heard over each other.
        EXPECT_EQ(Lines(calls.begin(), calls.begin() + 2), stop);
        if (c.plays) {
            ASSERT_EQ(calls.size(), 3u);
            EXPECT_EQ(calls[2].substr(0, calls[2].rfind(' ')), play);
        } else {
            EXPECT_EQ(calls.size(), 2u);
        }
    }
    player->SetMidstPlay(0);

    // Focus to a window; on the phrase list it plays too.
    const std::pair<HWND, bool> targets[] = {{v.SectionList().m_hWnd, false}, {v.PhraseList().m_hWnd, true}};
    for (const auto& [target, plays] : targets) {
        player->TakeLog();
        v.SendMessage(WM_USER + 4105, reinterpret_cast<WPARAM>(target), 0);
        view.session.RunUntilIdle();
        EXPECT_EQ(::GetFocus(), target);
        EXPECT_EQ(PlayerCalls(player, {"PlayAudioFile"}).size(), plays ? 1u : 0u);
    }
}


// A blind user finds the panel by Tab: each button and slider says its name as it takes the
// focus (a slider its value too), once per visit.
TEST(MyViewTest, ATabRoundSpeaksEachPanelControlsNameOnce)
{
    // On a section with phrases and on an empty one.
    for (const int phrases : {2, 0}) {
        SCOPED_TRACE(std::to_string(phrases) + " phrases");
        kelm::testing::TempDir dir;
        const std::string folder = dir.File("Book");
        MakeBookOfSections(folder, {phrases}, 1000);
        ViewSession view;
        ASSERT_TRUE(view.Start(NccPath(folder)));
        const auto name = [&](UINT id) { return Utf8(CResourcePlugin::LoadString(view.Bound(), id)); };
        struct Control {
            UINT id;
            std::string said;  // the start of what it says
        };
        std::vector<Control> controls;
        // For these controls the name is the string with the control's own id. The wave out volume
        // is the exception and takes its name from IDS_WAVE_OUT.
        for (const UINT id : {IDC_VIEW_LEVEL_UP, IDC_VIEW_LEVEL_DOWN, IDC_VIEW_NEW_SECTION, IDC_VIEW_GROUP, IDC_VIEW_PAGE,
                              IDC_VIEW_MARK, IDC_VIEW_RECORD_MODE, IDC_VIEW_PLAY_SPEED, IDC_VIEW_FIRST, IDC_VIEW_BACK,
                              IDC_VIEW_PLAY, IDC_VIEW_FORWARD, IDC_VIEW_LAST, IDC_VIEW_STOP, IDC_VIEW_RECORD,
                              IDC_VIEW_RECORD_VOLUME})
            controls.push_back({id, name(id)});
        controls.push_back({IDC_VIEW_WAVE_OUT_VOLUME, name(IDS_WAVE_OUT)});
        // An empty name would make the test worthless: every line that begins with "now " would
        // match it.
        for (const Control& control : controls) ASSERT_FALSE(control.said.empty()) << control.id;

        FocusOn(view, view.View()->SectionList().m_hWnd);
        Said(view);
        std::vector<std::string> heard;
        std::vector<int> visited;
        // The limit of 40 ends the round even if Tab never comes back to the section list. It is
        // larger than the number of controls looked for, so a complete round fits.
        for (int stop = 0; stop < 40; ++stop) {
            Press(view, VK_TAB);
            const HWND focus = ::GetFocus();
            const int id = focus ? ::GetDlgCtrlID(focus) : 0;
            const Lines said = Said(view);
            for (const Control& control : controls) {
                if (static_cast<int>(control.id) != id) continue;
                SCOPED_TRACE(control.said);
                const auto named = std::count_if(said.begin(), said.end(), [&](const std::string& line) {
                    // The beginning of the line is compared, because a slider adds its value after
                    // its name.
                    return line.rfind("now " + control.said, 0) == 0;
                });
                EXPECT_EQ(named, 1) << ::testing::PrintToString(said);
                // Tab plays the current phrase first ("Empty section." on an empty one); the
                // name, said at once after it, is what stays.
                EXPECT_TRUE(!said.empty() && said.back().rfind("now " + control.said, 0) == 0)
                    << ::testing::PrintToString(said);
                heard.push_back(control.said);
            }
            visited.push_back(id);
            // A round is complete when the section list has the focus again. The controls visited
            // are printed with a failure, which shows where the round went astray.
            if (stop > 0 && focus == view.View()->SectionList().m_hWnd) break;
        }
        SCOPED_TRACE(::testing::PrintToString(visited));
        // Once for each name means that no control was left out, and none was visited twice before
        // the round closed.
        for (const Control& control : controls)
            EXPECT_EQ(std::count(heard.begin(), heard.end(), control.said), 1) << control.said;
    }
}

// A greyed command's key must not be swallowed: a key the focused control uses (Enter on a
// button, Home and End in a list) goes to it; one nothing takes says the command's greyed
// menu text, so a dead key is told from a wrong one.
TEST(MyViewTest, AGreyedCommandsKeyGoesToTheFocusedControlOrSaysItIsGreyed)
{
    // Looks for the word in the spoken lines, wherever it stands, as it comes after the menu text.
    const auto holdsGrayed = [](const Lines& lines) {
        return std::any_of(lines.begin(), lines.end(),
                           [](const std::string& line) { return line.find("Grayed") != std::string::npos; });
    };
    {
        SCOPED_TRACE("without a book");
        ViewSession view;
        ASSERT_TRUE(view.Start());
        CMyView& v = *view.View();
        FocusOn(view, v.SectionList().m_hWnd);
        Said(view);
        // Nothing in the section list uses Ctrl+X, so the key falls to the announcement of the
        // greyed command.
        Press(view, 'X', kelm::ui::kControl);
        const Lines afterCut = Said(view);
        EXPECT_TRUE(holdsGrayed(afterCut)) << "Ctrl+X without a book: " << ::testing::PrintToString(afterCut);

        FocusOn(view, ::GetDlgItem(v.GetSafeHwnd(), IDC_VIEW_PLAY_SPEED));
        const int speed = v.GetPlaySpeedIndex();
        Said(view);
        Press(view, VK_RETURN);
        // The speed changing shows that the key arrived at the button. The speech is checked as
        // well, since the key could have done its work and still been announced as greyed.
        EXPECT_NE(v.GetPlaySpeedIndex(), speed) << "Enter pressed the Play speed button";
        EXPECT_FALSE(holdsGrayed(Said(view)));
    }
    {
        SCOPED_TRACE("on a book");
        kelm::testing::TempDir dir;
        const std::string folder = dir.File("Book");
        MakeBookOfSections(folder, {3}, 1000);
        ViewSession view;
        ASSERT_TRUE(view.Start(NccPath(folder)));
        CMyView& v = *view.View();
        FocusOn(view, v.PhraseList().m_hWnd);
        // Moves off the first phrase, so that End and Home both have a way to go and neither can
        // pass by leaving the row where it was.
        Press(view, VK_DOWN);
        ASSERT_EQ(v.GetPhraseRow(), 1);
        // On a book Home and End are the view's Move top and Move bottom: the first and the
        // last phrase (not the end row).
        Press(view, VK_END);
        EXPECT_EQ(v.GetPhraseRow(), 2) << "the last of the three phrases";
        Press(view, VK_HOME);
        EXPECT_EQ(v.GetPhraseRow(), 0);
    }
}

}  // namespace

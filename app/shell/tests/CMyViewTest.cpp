// The main view made as the program makes it (application, single-document template over
// the program's own resources, main frame, the view) over the harness with the test voice,
// the English plug-in and a Japanese fixture plug-in that records its calls, and the audio
// doubles: construction and destruction in order, the first update, the binding of the
// resource plug-in, the text refresh, the layout and the fonts it gives its controls.
#include "app/shell/CMyView.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/StandInDialog.h"
#include "app/shell/KelmRecIds.h"
#include "app/shell/PhraseBits.h"
#include "app/shell/RecFormat.h"
#include "app/shell/Settings.h"
#include "app/shell/testing/ShellAudioDouble.h"
#include "app/shell/testing/ShellTestApp.h"
#include "app/shell/tests/ViewSession.h"
#include "app/speakui/CResourcePlugin.h"
#include "platform/CodePage.h"
#include "platform/Locale.h"
#include "platform/Module.h"
#include "lib/book/tests/RawProjectFiles.h"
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

namespace {

using namespace kelm::shell::viewtesting;
using Lines = std::vector<std::string>;

TEST(MyViewTest, ConstructionFirstUpdateAndDestructionInOrder)
{
    ViewSession view;
    ASSERT_TRUE(view.Start());
    CMyView& v = *view.View();

    EXPECT_EQ(LifecycleLog().TakeLog(), (Lines{"mixer made", "player made", "recorder made", "level meter made"}));
    EXPECT_EQ(CMyView::RunningWatchers(), 1);
    Lines meter;
    for (const std::string& call : view.doubles.LastLevelMeter()->TakeLog())
        if (call.rfind("SetPaintRect", 0) != 0) meter.push_back(call);
    EXPECT_EQ(meter, (Lines{"Create 0,0 1 22050 2", "SetColorType 1"}));
    const Lines player = view.doubles.LastPlayer()->TakeLog();
    EXPECT_NE(std::find(player.begin(), player.end(), "SetPlaySpeed 2 0"), player.end());

    // The first update: the edit counts a double-byte character as one position.
    EXPECT_TRUE(v.GetCharCountFlag());
    EXPECT_EQ(v.GetStatusStringId(), 61597u);

    // Columns with the table's widths, alignments and the plug-in's headings; every
    // default width stored, as none was.
    EXPECT_EQ(ColumnsOf(v.SectionList().m_hWnd),
              "75R Section|70C Level|162L Heading|70R Phrase|95C Length|120L Page|150L Comment|");
    std::string phrase;
    for (size_t i = 0; i < CMyView::kPhraseColumns.size(); ++i) {
        const auto& column = CMyView::kPhraseColumns[i];
        phrase += std::to_string(column.width) +
                  (column.format == LVCFMT_RIGHT ? "R " : column.format == LVCFMT_CENTER ? "C " : "L ") +
                  Utf8(CResourcePlugin::LoadString(view.Bound(), column.heading)) + "|";
    }
    EXPECT_EQ(ColumnsOf(v.PhraseList().m_hWnd), phrase);
    EXPECT_EQ(kelm::ui::ListPageOf(v.PhraseList().m_hWnd).columns.size(), 9u);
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
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(GetMenuState(menu, 0, MF_BYPOSITION) & MF_GRAYED);
    for (UINT position = 1; position <= 4; ++position)
        EXPECT_TRUE(GetMenuState(menu, position, MF_BYPOSITION) & MF_GRAYED) << position;

    // Status "STOP", then the operation selection.
    EXPECT_EQ(g_posted, (std::vector<std::pair<UINT, WPARAM>>{{WM_USER + 4097, 61597}, {WM_USER + 4096, 0}}));

    view.Close();
    EXPECT_EQ(g_pMyView, nullptr);
    // The player goes with the view's window, before what its call-backs use; the rest with
    // the view.
    EXPECT_EQ(LifecycleLog().TakeLog(),
              (Lines{"player deleted", "level meter deleted", "recorder deleted", "mixer deleted"}));
    EXPECT_EQ(CMyView::RunningWatchers(), 0);
}

TEST(MyViewTest, ANoticeOfTheCommandLineOpenSpeaksThroughThePluginBeforeTheFirstUpdate)
{
    ViewSession view;
    std::vector<std::string> seen;
    view.session.WhenModal({"", false, kNoticeTemplate}, [&](HWND dialog) {
        char line[256] = {};
        ::GetDlgItemTextA(dialog, kMessageLine1, line, sizeof line);
        const bool updated = g_pMyView && g_pMyView->SectionList().GetSafeHwnd();
        seen.push_back(Utf8(line) + (updated ? " after" : " before") + " the first update");
        kelm::ui::InjectKey(VK_RETURN, 0);
    });
    ASSERT_TRUE(view.Start(view.session.ProgramFolder() + "/Gone/Ncc.imdn"));
    EXPECT_EQ(seen, Lines{"Selected file does not exist. before the first update"});
    ASSERT_NE(view.Bound(), nullptr);
    EXPECT_EQ(view.Bound()->GetLangID(), 0x0409);
    EXPECT_NE(view.View()->SectionList().GetSafeHwnd(), nullptr);
}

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
    EXPECT_EQ(v.GetPlaySpeedIndex(), 1);
    const Lines player = view.doubles.LastPlayer()->TakeLog();
    EXPECT_NE(std::find(player.begin(), player.end(), "SetPlaySpeed 2 0"), player.end());
    EXPECT_EQ(v.GetRecordMode(), 0);
    EXPECT_EQ(v.PanelButton(1031)->GetImageId(), 218u);

    const kelm::ui::ListPage sections = kelm::ui::ListPageOf(v.SectionList().m_hWnd);
    ASSERT_EQ(sections.columns.size(), 7u);
    EXPECT_EQ(sections.columns[2].width, 300);
    EXPECT_EQ(sections.columns[6].width, 200);
    EXPECT_EQ(sections.columns[0].width, 75) << "unreadable widths take the default";
    EXPECT_EQ(kelm::ui::ListPageOf(v.PhraseList().m_hWnd).columns[1].width, 33);
    EXPECT_EQ(StoredDword("SectionWidth0"), 0xFFFFFFFFu) << "nothing written while SectionWidth6 reads";

    for (CSliderCtrl* slider : {&v.RecordVolume(), &v.WaveOutVolume()}) {
        EXPECT_EQ(slider->GetPos(), 0);
        EXPECT_FALSE(slider->IsWindowEnabled());
    }
    const HMENU menu = ::GetMenu(view.Frame());
    for (UINT item : {32842u, 32843u, 40017u, 40018u})
        EXPECT_FALSE(GetMenuState(menu, item, MF_BYCOMMAND) & MF_CHECKED) << item;
}

TEST(MyViewTest, TheMixerChecksTheRecordingSourceAndThePlayMute)
{
    ViewSession view;
    ASSERT_TRUE(view.Start());
    auto* mixer = view.doubles.LastMixer();
    mixer->SetRecSelect(4099, 1);
    mixer->SetPlayMute(4099, 1);
    view.Update(CMyView::kHintRefreshTexts);
    const HMENU menu = ::GetMenu(view.Frame());
    EXPECT_TRUE(GetMenuState(menu, 32843, MF_BYCOMMAND) & MF_CHECKED);
    EXPECT_FALSE(GetMenuState(menu, 32842, MF_BYCOMMAND) & MF_CHECKED);
    EXPECT_TRUE(GetMenuState(menu, 40018, MF_BYCOMMAND) & MF_CHECKED);
    char label[64] = {};
    ::GetDlgItemTextA(view.View()->GetSafeHwnd(), 1115, label, sizeof label);
    EXPECT_EQ(Utf8(label), Utf8(CResourcePlugin::LoadString(view.Bound(), 61750)));
}

TEST(MyViewTest, BindingFollowsTheVoiceLanguage)
{
    ViewSession view;
    ASSERT_TRUE(view.Start());
    const HWND window = view.View()->GetSafeHwnd();
    ASSERT_NE(view.Bound(), nullptr);
    EXPECT_EQ(view.Bound()->GetLangID(), 0x0409);

    struct Case {
        const char* what;
        LANGID voice;
        LANGID bound;
        bool kept;
    };
    LANGID user = 0;
    if (auto found = CResourcePlugin::FindPlugin(GetUserDefaultLangID())) user = found->GetLangID();
    const std::vector<Case> cases = {
        {"voice Japanese", 0x0411, 0x0411, false},
        {"Japanese with Japanese bound", 0x0411, 0x0411, true},
        {"one Japanese to another", 0x0811, 0x0411, true},
        {"voice English", 0x0409, 0x0409, false},
        {"a voice of no language: the user's", 0, user ? user : LANGID{0x0409}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CResourcePlugin* before = view.Bound();
        view.SetVoiceLanguage(c.voice);
        view.Update(CMyView::kHintBindResources);
        ASSERT_NE(view.Bound(), nullptr);
        EXPECT_EQ(view.Bound()->GetLangID(), c.bound);
        if (c.kept) {
            EXPECT_EQ(view.Bound(), before);
        }
        EXPECT_EQ(view.View()->GetResourceLangID(), c.bound);
    }

    // The Japanese fixture was told where to send the reader's texts.
    view.SetVoiceLanguage(0x0411);
    view.Update(CMyView::kHintBindResources);
    const HMODULE module = CResourcePlugin::GetSafeHandle(view.Bound());
    const auto calls = reinterpret_cast<const char* (*)()>(GetProcAddress(module, "FixtureCalls"));
    ASSERT_NE(calls, nullptr);
    char expected[64];
    std::snprintf(expected, sizeof expected, "open %p 2000 %u\n", static_cast<void*>(window), WM_USER + 4101);
    EXPECT_EQ(std::string(calls()), expected);

    // Nothing found: the binding stays.
    for (const auto& entry : std::filesystem::directory_iterator(view.session.ProgramFolder()))
        if (entry.path().extension() == ".kvr") std::filesystem::remove(entry.path());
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
    const std::vector<UINT> speedImages{201, 203, 202, 204, 205};
    for (int step = 0; step < 5; ++step) {
        v.SetPlaySpeedIndex(step);
        view.Update(CMyView::kHintRefreshTexts);
        EXPECT_EQ(v.PanelButton(1053)->GetImageId(), speedImages[static_cast<size_t>(step)]) << step;
    }
    for (const auto& [mode, image] : {std::pair{1, 214u}, std::pair{0, 218u}}) {
        v.SetRecordMode(mode);
        view.Update(CMyView::kHintRefreshTexts);
        EXPECT_EQ(v.PanelButton(1031)->GetImageId(), image) << mode;
    }
    EXPECT_EQ(v.PanelButton(1012)->GetImageId(), 209u);
    EXPECT_EQ(v.PanelButton(1015)->GetImageId(), 217u);
}

TEST(MyViewTest, LayoutFollowsTheClientDownToItsSmallestSize)
{
    ViewSession view;
    ASSERT_TRUE(view.Start());
    CMyView& v = *view.View();
    struct Case {
        int width, height;
        int w, h;  // as laid out
    };
    for (const Case& c : {Case{1024, 768, 1024, 768}, Case{600, 300, 784, 408}, Case{783, 407, 784, 408}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        view.doubles.LastLevelMeter()->TakeLog();
        v.LayoutControls(c.width, c.height);
        const int a = (c.h - 136) / 2;
        const auto at = [](int x, int y, int cx, int cy) {
            return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(cx) + "x" + std::to_string(cy);
        };
        EXPECT_EQ(view.Rect(1000), at(8, 8, c.w - 54, a));
        EXPECT_EQ(view.Rect(1003), at(8, a + 72, c.w - 244, a));
        const std::vector<UINT> upper{1012, 1018, 1064, 1019, 1020, 1029, 1031, 1053};
        for (size_t i = 0; i < upper.size(); ++i)
            EXPECT_EQ(view.Rect(upper[i]), at(8 + 68 * static_cast<int>(i), a + 16, 64, 48)) << upper[i];
        const std::vector<std::pair<UINT, int>> transport{{1017, 8},   {1016, 80},  {1004, 152}, {1013, 224},
                                                          {1014, 296}, {1015, 368}, {1005, 440}};
        for (const auto& [id, x] : transport) EXPECT_EQ(view.Rect(id), at(x, 2 * a + 80, 64, 48)) << id;
        EXPECT_EQ(view.doubles.LastLevelMeter()->TakeLog(),
                  Lines{"SetPaintRect " + std::to_string(c.w - 38) + ",10," + std::to_string(c.w - 8) + "," +
                        std::to_string(c.h + 2)});
    }
}

TEST(MyViewTest, FontsTheViewMadeGoOnceNothingHoldsThemAndTheBrushesFollowTheColours)
{
    ViewSession view;
    ASSERT_TRUE(view.Start());
    CMyView& v = *view.View();
    const HWND window = v.GetSafeHwnd();
    const auto fontOf = [](HWND control) { return reinterpret_cast<HFONT>(::SendMessageA(control, WM_GETFONT, 0, 0)); };
    const auto alive = [](HFONT font) {
        LOGFONTA described{};
        return GetObjectA(font, sizeof described, &described) != 0;
    };

    const HFONT first = fontOf(v.SectionList().m_hWnd);
    const HFONT label = fontOf(::GetDlgItem(window, 1070));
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
        EXPECT_FALSE(alive(previous)) << "a replaced font no control holds is deleted";
        EXPECT_TRUE(alive(label)) << "the texts' font is untouched";
        EXPECT_EQ(fontOf(::GetDlgItem(window, 1070)), label);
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

    view.Close();
    EXPECT_FALSE(alive(last)) << "the view's fonts go with it";
    EXPECT_FALSE(alive(label));
}


// ---- The lists: loading a book, rows, cells, caches, notifications -------------------

/// A project the book model makes in `folder` (made here): sections of levels 1 to 7.
/// Section 1, "a &amp; b" with the comment "first": five phrases of 1.5 s (inner position
/// 1 s) in "title.wav" starting pages 3 to 7 by hand, the second a group, the third marked,
/// the fourth with the tape time 65.250 s (second flag), the fifth with the comment "note".
/// Section 2: one phrase on an unnumbered page. Section 3: a front page "x" and a special
/// page "iv". Section 4: page 11 by hand, then an automatic page not numbered yet.
/// Sections 5-7: empty.
void MakeListsFixture(const std::string& folder)
{
    CMyBook book;
    ASSERT_NO_FATAL_FAILURE(CreateBook(book, folder));
    const int phraseCounts[] = {5, 1, 2, 2, 0, 0, 0};
    std::vector<std::vector<int>> ids;
    std::vector<int> sectionIds;
    for (int level = 1; level <= 7; ++level) {
        IMDBOOK_SEC_INFO section;
        section.iLevel = level;
        section.strHeading = level == 1 ? CString("a &amp; b") : CString("L") + CString(std::to_string(level).c_str());
        if (level == 1) section.strSecond = "first";
        ASSERT_GT(book.AppendSection(&section), 0);
        sectionIds.push_back(section.iSectionID);
        ids.emplace_back();
        for (int p = 0; p < phraseCounts[level - 1]; ++p) {
            IMDBOOK_PHR_INFO phrase;
            phrase.dwStart = static_cast<DWORD>(p) * 1500;
            phrase.dwInner = 1000;
            phrase.dwEnd = phrase.dwStart + 1500;
            phrase.strAudioName = "title.wav";
            const int id = book.AppendPhrase(section.iSectionID, &phrase);
            ASSERT_GT(id, 0);
            ids.back().push_back(id);
        }
    }
    auto sectionId = [&](int index) { return sectionIds[static_cast<size_t>(index)]; };
    for (int p = 0; p < 5; ++p)
        ASSERT_EQ(book.SetNormalPage(sectionId(0), ids[0][static_cast<size_t>(p)], 0, static_cast<DWORD>(3 + p)), 0)
            << book.GetImdLastError() << " " << p;
    ASSERT_EQ(book.SetGroup(sectionId(0), ids[0][1]), 0);
    ASSERT_EQ(book.SetPhraseMark(ids[0][2], MakeMarkValue(TRUE, FALSE, 0)), 0);
    ASSERT_EQ(book.SetPhraseMark(ids[0][3], MakeMarkValue(FALSE, TRUE, 65250)), 0);
    ASSERT_EQ(book.SetPhraseString(ids[0][4], "note"), 0);
    ASSERT_EQ(book.SetNormalPage(sectionId(1), ids[1][0], 0, 0xFFFFFF), 0);
    ASSERT_EQ(book.SetAbnormalPage(sectionId(2), ids[2][0], IMD_PAGE_FRONT, "x"), 0);
    ASSERT_EQ(book.SetAbnormalPage(sectionId(2), ids[2][1], IMD_PAGE_SPECIAL, "iv"), 0);
    ASSERT_EQ(book.SetNormalPage(sectionId(3), ids[3][0], 0, 11), 0);
    ASSERT_EQ(book.SetNormalPage(sectionId(3), ids[3][1], 1, 0), 0);
    ASSERT_EQ(book.CloseBook(), 0);
}

TEST(MyViewListsTest, PageAndIndentTextsByKindAndLevel)
{
    struct Case {
        DWORD flags;
        const char* label;
        const char* shown;
    };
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
    const std::pair<int, const char*> levels[] = {{1, ""}, {2, "  "}, {6, "          "}, {7, ""}, {0, ""}};
    for (const auto& [level, indent] : levels) EXPECT_EQ(std::string(CMyView::GetLevelIndent(level)), indent) << level;
}

TEST(MyViewListsTest, TheLoadedBookShowsItsSectionsAndTheFocusedSectionsPhrases)
{
    kelm::testing::TempDir dir;
    MakeListsFixture(dir.File("Book"));
    ViewSession view;
    ASSERT_TRUE(view.Start(NccPath(dir.File("Book"))));
    CMyView& v = *view.View();
    ASSERT_EQ(v.SectionList().GetItemCount(), 8);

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
    EXPECT_EQ(Text(window, 1036) + "/" + Text(window, 1038) + " " + Text(window, 1037) + "/" + Text(window, 1039),
              "1/7 1/5");

    // The pages of sections 3 and 4, by the keys of the section list.
    ::SetFocus(v.SectionList().m_hWnd);
    view.session.RunUntilIdle();
    view.session.Key(VK_DOWN);
    view.session.Key(VK_DOWN);
    EXPECT_EQ(RowsOf(v.PhraseList()), (Lines{"1|1.5|0.5||[x]||title.wav||", "2|1.5|0.5||<iv>||title.wav||", "||||||||"}));
    view.session.Key(VK_DOWN);
    EXPECT_EQ(RowsOf(v.PhraseList()), (Lines{"1|1.5|0.5||(11)||title.wav||", "2|1.5|0.5||*||title.wav||", "||||||||"}));
    EXPECT_EQ(Text(window, 1036) + "/" + Text(window, 1038) + " " + Text(window, 1037) + "/" + Text(window, 1039),
              "4/7 1/2");

    // While recording (states 2 and 3) the focused phrase row is the live "REC" row.
    for (const int state : {2, 3}) {
        v.SetRecordState(state);
        v.LivePhrase().dwFlags = IMD_PHRASE_GROUP | IMD_PAGE_NORMAL | 9;
        v.LivePhrase().dwMark = MARK_SET;
        v.SetPhraseRowToShow(1);
        v.DispPhraseList(FALSE);
        EXPECT_EQ(RowsOf(v.PhraseList()), (Lines{"1|1.5|0.5||(11)||title.wav||", "REC|||*|(9)|*|||", "||||||||"}))
            << state;
    }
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
        EXPECT_GT(view.View()->SectionList().GetRowData(0), 0);
        EXPECT_EQ(dialogs, 1);
        view.Close();
        EXPECT_EQ(SectionsOf(writable), Lines{"1 Heading"});
    }
    kelm::dialogs::ClearAnswers();

    // Read-only: the row is shown without a section behind it, and nothing is written.
    ASSERT_TRUE(SetFileAttributesA(NccPath(readOnly).c_str(), FILE_ATTRIBUTE_READONLY));
    const auto before = kelm::book::testing::SnapshotDirectory(readOnly);
    answerBookInfo();
    {
        ViewSession view;
        ASSERT_TRUE(view.Start(NccPath(readOnly)));
        ASSERT_TRUE(view.View()->GetBook()->IsReadOnly());
        EXPECT_EQ(RowsOf(view.View()->SectionList()), shown);
        EXPECT_EQ(view.View()->SectionList().GetRowData(0), 0);
        EXPECT_EQ(RowsOf(view.View()->PhraseList()), Lines{"||||||||"});
        EXPECT_EQ(dialogs, 2);
    }
    EXPECT_EQ(kelm::book::testing::SnapshotDirectory(readOnly), before);
    kelm::dialogs::ClearAnswers();
}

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
    v.SetRowLog(&log);
    // Each render computes the rows it shows, once each, none at or past the count.
    auto render = [&](const std::string& step) -> kelm::ui::ListPage {
        SCOPED_TRACE(step);
        log.clear();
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
        for (size_t i = 0; i < first.rows.size(); ++i) shown.push_back(first.top + static_cast<int>(i));
        EXPECT_EQ(rows, shown) << "computed once each, the visible rows only";
        for (const int row : rows) EXPECT_LT(row, first.count);
        return first;
    };
    view.session.Key(VK_END);
    kelm::ui::ListPage page = render("End");
    ASSERT_GE(page.rows.size(), 2u);
    EXPECT_EQ(page.rows.back()[0], "");  // the end row
    EXPECT_EQ(page.rows[page.rows.size() - 2][0], "100000");
    for (int i = 0; i < 50; ++i) view.session.Key(VK_PRIOR);
    render("Page Up");
    view.session.Key(VK_HOME);
    page = render("Home");
    ASSERT_FALSE(page.rows.empty());
    EXPECT_EQ(page.rows[0][0], "1");
    view.session.Type("70000");
    page = render("type-ahead");
    EXPECT_EQ(list.GetNextItem(-1, LVNI_FOCUSED), 69999);
    v.SetRowLog(nullptr);
}

/// Clicks on list rows find the row by the list's own item rectangle.
void RegisterListRows()
{
    kelm::uitesting::RegisterRowLocator(WC_LISTVIEWA, [](HWND list, int index, POINT* at) {
        RECT rect{};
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
    view.session.Speech().TakeSpoken();
    player->TakeLog();

    // Focus speech: "Section" on entering the section list, "Phrase" on coming back.
    focusTo(phrases);
    view.session.Speech().TakeSpoken();
    focusTo(sections);
    EXPECT_EQ(view.session.Speech().TakeSpoken(), Lines{said(61260)});
    EXPECT_TRUE(v.GetSectionFocusFlag());
    focusTo(phrases);
    EXPECT_EQ(view.session.Speech().TakeSpoken(), Lines{said(61265)});
    // Leaving a list ends fast play: each of the three focus moves above.
    const Lines endFast{"PlayPause 0", "SetForward 0", "SetRewind 0", "PlayRestart 0"};
    Lines threeTimes;
    for (int i = 0; i < 3; ++i) threeTimes.insert(threeTimes.end(), endFast.begin(), endFast.end());
    EXPECT_EQ(player->TakeLog(), threeTimes);

    // Type-ahead over the 12 rows from the end row: row 1, then 10, 11, 12.
    view.session.Key(VK_END);
    ASSERT_EQ(focused(phrases), 11);
    std::vector<int> found;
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
    EXPECT_EQ(view.session.Speech().TakeSpoken().front(), said(61214));
    EXPECT_EQ(player->TakeLog(), (Lines{"ClearAudio 2 0", "CloseAudioFile"})) << "nothing plays on the end row";
    focusTo(sections);
    view.session.Speech().TakeSpoken();
    view.session.Key(VK_END);
    EXPECT_EQ(view.session.Speech().TakeSpoken().front(), said(61213));
    view.session.Key(VK_UP);
    EXPECT_EQ(view.session.Speech().TakeSpoken().front(), said(61215));

    // The mouse: a new selection speaks the range, or the empty section.
    view.session.ClickRow(sections, 0);
    EXPECT_EQ(view.session.Speech().TakeSpoken().front(), said(61211));
    view.session.ClickRow(sections, 1);
    EXPECT_EQ(view.session.Speech().TakeSpoken().front(), said(61215));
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
    player->WaitDelivered();
    EXPECT_EQ(v.PendingPlayRecords(), 0u);

    // The Right arrow held plays fast forward; released, normal speed again.
    player->TakeLog();
    view.session.Key(VK_RIGHT);
    const Lines right = player->TakeLog();
    const Lines fast{"PlayPause 0", "SetRewind 0", "SetForward 1", "PlayRestart 0"};
    const Lines normal{"PlayPause 0", "SetRewind 0", "SetForward 0", "PlayRestart 0"};
    ASSERT_GE(right.size(), 8u);
    EXPECT_EQ(Lines(right.end() - 8, right.end() - 4), fast);
    EXPECT_EQ(Lines(right.end() - 4, right.end()), normal);
}

}  // namespace

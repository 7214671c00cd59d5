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

#include "app/shell/KelmRecIds.h"
#include "app/shell/Settings.h"
#include "app/shell/testing/ShellAudioDouble.h"
#include "app/speakui/CResourcePlugin.h"
#include "platform/CodePage.h"
#include "platform/Locale.h"
#include "platform/Module.h"
#include "platform/res/Menu.h"
#include "platform/ui/CWinApp.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/ListView.h"
#include "platform/ui/SystemParameters.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/testing/UiHarness.h"
#include "platform/ui/testing/voice/TestVoiceControl.h"

namespace {

using kelm::shell::testing::LifecycleLog;
using kelm::shell::testing::ScopedAudioDoubles;
using Lines = std::vector<std::string>;

// The notice dialog of the English plug-in and its first line.
constexpr int kNoticeTemplate = 117;
constexpr int kMessageLine1 = 1063;

std::vector<std::pair<UINT, WPARAM>> g_posted;  // the view's private messages, in order

/// The view as the program has it, noting the private messages that reach it.
class CTestView : public CMyView {
    DECLARE_DYNCREATE(CTestView)

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message >= WM_USER + 4096 && message <= WM_USER + 4107) g_posted.emplace_back(message, wParam);
        return CMyView::WindowProc(message, wParam, lParam);
    }
};
IMPLEMENT_DYNCREATE(CTestView, CMyView)

class CViewTestApp : public CWinApp {
public:
    explicit CViewTestApp(std::string path = {}) : m_path(std::move(path)) {}
    BOOL InitInstance() override
    {
        m_template = new CSingleDocTemplate(IDR_MAINFRAME, RUNTIME_CLASS(CMyDoc), RUNTIME_CLASS(CMainFrame),
                                            RUNTIME_CLASS(CTestView));
        AddDocTemplate(m_template);
        CCommandLineInfo info;
        if (!m_path.empty()) info.ParseParam(m_path.c_str(), FALSE, TRUE);
        return ProcessShellCommand(info);
    }
    CMainFrame* Frame() const { return dynamic_cast<CMainFrame*>(m_pMainWnd); }
    CMyDoc* Document() const { return m_template ? dynamic_cast<CMyDoc*>(m_template->GetOnlyDocument()) : nullptr; }

private:
    std::string m_path;
    CSingleDocTemplate* m_template = nullptr;
};

kelm::uitesting::SessionOptions Options()
{
    kelm::uitesting::SessionOptions options;
    options.programFiles = {KELM_KVR_ENG, KELM_KVR_JAPANESE};
    return options;
}

std::string Utf8(LPCSTR text) { return kelm::platform::Cp932ToUtf8(text ? text : ""); }

/// The harness, the doubles and the program's application, frame, document and view.
class ViewSession {
public:
    explicit ViewSession(LANGID voiceLanguage = 0x0409, bool mixerAbsent = false) : session(Options())
    {
        g_posted.clear();
        doubles.SetMixerAbsent(mixerAbsent);
        EXPECT_EQ(WriteUserRegDword(kelm::shell::reg::kVoiceGuidance, 0), 0);
        SetVoiceLanguage(voiceLanguage);
        LifecycleLog().TakeLog();
    }
    ~ViewSession()
    {
        Close();
        session.RunUntilIdle();
    }
    /// Makes application, document, frame and view; a path is given as the command line's.
    bool Start(const std::string& commandLinePath = {})
    {
        app = std::make_unique<CViewTestApp>(kelm::platform::Utf8ToCp932(commandLinePath));
        const bool made = app->InitInstance() != FALSE;
        session.RunUntilIdle();
        if (!made || !View())
            for (const std::string& line : session.TraceLines()) ADD_FAILURE() << line;
        return made && View() != nullptr;
    }
    void Close()
    {
        // What is being said has been heard: the frame waits for the voice as it closes, and
        // the harness's clock stands still meanwhile.
        session.ReleaseSpeech();
        if (app && app->Frame() && ::IsWindow(app->Frame()->GetSafeHwnd())) app->Frame()->DestroyWindow();
        session.RunUntilIdle();
    }
    void SetVoiceLanguage(LANGID language)
    {
        auto set = reinterpret_cast<PFN_TestVoiceSetLangID>(GetProcAddress(session.Voice(), "TestVoiceSetLangID"));
        ASSERT_NE(set, nullptr);
        set(language);
    }
    CMyView* View() const { return g_pMyView; }
    HWND Frame() const { return app && app->Frame() ? app->Frame()->GetSafeHwnd() : nullptr; }
    const CResourcePlugin* Bound() const
    {
        return View() && View()->GetGuidance() ? View()->GetGuidance()->GetResourcePlugin() : nullptr;
    }
    void Update(LPARAM hint)
    {
        app->Document()->UpdateAllViews(nullptr, hint);
        session.RunUntilIdle();
    }
    /// A control's rectangle in the view's client coordinates, "x,y wxh".
    std::string Rect(UINT id) const
    {
        const HWND control = ::GetDlgItem(View()->GetSafeHwnd(), static_cast<int>(id));
        RECT rect{};
        ::GetWindowRect(control, &rect);
        MapWindowPoints(nullptr, View()->GetSafeHwnd(), reinterpret_cast<LPPOINT>(&rect), 2);
        return std::to_string(rect.left) + "," + std::to_string(rect.top) + " " + std::to_string(rect.right - rect.left) +
               "x" + std::to_string(rect.bottom - rect.top);
    }

    kelm::uitesting::UiSession session;
    ScopedAudioDoubles doubles;
    std::unique_ptr<CViewTestApp> app;
};

std::string ColumnsOf(HWND list)
{
    std::string text;
    for (const kelm::ui::ListColumn& column : kelm::ui::ListPageOf(list).columns) {
        const char* align = column.format == LVCFMT_RIGHT ? "R" : column.format == LVCFMT_CENTER ? "C" : "L";
        text += std::to_string(column.width) + align + " " + Utf8(column.heading.c_str()) + "|";
    }
    return text;
}

DWORD StoredDword(const char* name)
{
    DWORD value = 0;
    return ReadUserRegValue(name, &value, sizeof value, REG_DWORD) == 0 ? value : 0xFFFFFFFFu;
}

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
    EXPECT_EQ(LifecycleLog().TakeLog(),
              (Lines{"level meter deleted", "recorder deleted", "player deleted", "mixer deleted"}));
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

}  // namespace

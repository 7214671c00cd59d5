// The speaking dialog base run modally through the harness with the test voice: what it
// switches while it runs and puts back, what it stops when it opens, the keys it speaks or
// swallows, the repeat of its announcement, the menu items it speaks, and entity texts.
#include "app/speakui/CSpeakDialog.h"

#include <algorithm>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/speakui/tests/GuidanceSession.h"
#include "app/speakui/tests/data/fixture_ids.h"
#include "platform/Module.h"
#include "platform/res/Menu.h"
#include "platform/res/Resource.h"
#include "platform/ui/Menus.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::speakui::testing::GuidanceSession;
using Lines = std::vector<std::string>;

namespace {

/// The frame and view as the dialogs see them.
class StandInHost : public ISpeakingHost {
public:
    void PauseForGuidance() override {}
    void StopPlayOrRecord() override { ++playerStops; }
    BOOL IsBookOpen() const override { return bookOpen; }
    HWND GetViewWindow() const override { return view; }
    HACCEL GetAccelerators() const override { return accelerators; }
    void SetAccelerators(HACCEL table) override { accelerators = table; }
    void OnNoMenuOpen() override { ++menusClosed; }
    int GetMessageFontChoice() const override { return 3; }

    int playerStops = 0;
    BOOL bookOpen = FALSE;
    HWND view = nullptr;
    // Any non-null value will do: it is stored and compared here, and has to differ from the null
    // the dialog sets while it runs.
    HACCEL accelerators = reinterpret_cast<HACCEL>(uintptr_t{0x5151});
    int menusClosed = 0;
};

/// Speaks its label on focus, as the speaking buttons do.
class SpeakingButton : public CWnd {
public:
    CVoiceGuidance* speaker = nullptr;
    int f10Seen = 0;  // F10 presses that reached the control

protected:
    afx_msg void OnSetFocus(CWnd* old)
    {
        CWnd::OnSetFocus(old);
        speaker->SpeakQueued(speaker->FormatString(IDS_BUTTON, "Start"));
    }
    afx_msg void OnSysKeyDown(UINT key, UINT repeatCount, UINT flags)
    {
        if (key == VK_F10) ++f10Seen;
        CWnd::OnSysKeyDown(key, repeatCount, flags);
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(SpeakingButton, CWnd)
    ON_WM_SETFOCUS()
    ON_WM_SYSKEYDOWN()
END_MESSAGE_MAP()

class OneStopDialog : public CSpeakDialog {
public:
    explicit OneStopDialog(UINT id) : CSpeakDialog(id) {}
    BOOL OnInitDialog() override
    {
        CSpeakDialog::OnInitDialog();
        // The speaker is handed over before the button is subclassed, because the first focus uses
        // it straight away. Returning TRUE leaves the dialog manager to give that focus to the
        // first tab stop, and so Start speaks on opening.
        m_start.speaker = m_pGuidance;
        SubclassDlgItem(IDC_FIXTURE_START, &m_start);
        return TRUE;
    }
    void SpeakInformation(BOOL now) override { m_pGuidance->Speak("One stop dialog.", now ? 1 : 0); }

    SpeakingButton m_start;
};

/// A session speaking with the fixture plug-in (the English texts and the fixture
/// dialogs), the speaker given to the dialogs, a stand-in host, and a view window that
/// counts its status updates.
class DialogSession : public GuidanceSession {
public:
    DialogSession() : GuidanceSession(KELM_KVR_DIALOGS)
    {
        speaker.SetHost(&host);
        // other is the window whose messages the session records in received, so updates posted to
        // the view can be counted.
        host.view = other;
        kelm::speakui::SetDialogSpeaker(&speaker);
        plugin = CResourcePlugin::GetSafeHandle(speaker.GetResourcePlugin());
    }
    // Clears the dialogs' pointer while the speaker, a member of the base, still exists.
    ~DialogSession() { kelm::speakui::SetDialogSpeaker(nullptr); }

    /// Runs `steps` one per idle visit of the dialog's modal loop, then ends it.
    INT_PTR Run(CSpeakDialog& dialog, int templateId, std::vector<std::function<void(HWND)>> steps)
    {
        // Visits are served in the order given here, matched by the template's number. The closing
        // one posts its cancel, so it returns before the dialog acts on it and DoModal gives
        // IDCANCEL. A key injected in one step is handled after it returns, so its effect is read
        // in the next.
        for (auto& step : steps) session.WhenModal({"", false, templateId}, std::move(step));
        session.WhenModal({"", false, templateId}, [](HWND dialog) { PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0); });
        return dialog.DoModal();
    }
    /// Status updates the view was posted.
    int StatusUpdates()
    {
        // Posted messages have to be delivered before they can be counted. Clearing received
        // afterwards makes the next call count from there.
        session.RunUntilIdle();
        const auto update = std::make_tuple(other, kelm::speakui::kViewStatusMessage,
                                            WPARAM{kelm::speakui::kStatusUpdateCommand});
        const auto count = std::count(received.begin(), received.end(), update);
        received.clear();
        return static_cast<int>(count);
    }
    Lines Verbs()
    {
        Lines verbs;
        // A record entry has its verb before the first tab. Peek leaves the record as it is, so
        // Spoken can still read the same entries afterwards.
        for (const std::string& entry : session.Speech().Peek()) verbs.push_back(entry.substr(0, entry.find('\t')));
        return verbs;
    }

    StandInHost host;
    HMODULE plugin = nullptr;
};

TEST(CSpeakDialogTest, OpeningStopsSoundAndSpeechAndUpdatesTheViewOnlyWithABook)
{
    for (const BOOL bookOpen : {FALSE, TRUE}) {
        SCOPED_TRACE(bookOpen);
        DialogSession s;
        s.host.bookOpen = bookOpen;
        s.speaker.SpeakQueued("Still talking");
        // Emptied before the dialog opens, so the stop found first can come only from the opening.
        s.Spoken();
        OneStopDialog dialog(IDD_FIXTURE_ONE_STOP);
        Lines verbs;
        int updates = -1;
        s.Run(dialog, IDD_FIXTURE_ONE_STOP, {[&](HWND) {
                  verbs = s.Verbs();
                  updates = s.StatusUpdates();
              }});
        EXPECT_EQ(s.host.playerStops, 1);
        EXPECT_EQ(updates, bookOpen ? 1 : 0);
        ASSERT_FALSE(verbs.empty());
        EXPECT_EQ(verbs.front(), "stop");
    }
}

TEST(CSpeakDialogTest, DuringTheDialogThePluginsResourcesAndNoFrameKeys)
{
    DialogSession s;
    const HINSTANCE program = AfxGetResourceHandle();
    const HACCEL frameKeys = s.host.accelerators;
    // Both start at a value they must not end with, so a step that did not run is noticed.
    HINSTANCE during = nullptr;
    HACCEL keysDuring = frameKeys;
    OneStopDialog dialog(IDD_FIXTURE_ONE_STOP);
    EXPECT_EQ(s.Run(dialog, IDD_FIXTURE_ONE_STOP,
                    {[&](HWND) {
                        dialog.UpdateData(FALSE);  // exchanges with the program's module, then back
                        during = AfxGetResourceHandle();
                        keysDuring = s.host.accelerators;
                    }}),
              IDCANCEL);
    EXPECT_EQ(during, s.plugin);
    EXPECT_EQ(keysDuring, nullptr);
    EXPECT_EQ(AfxGetResourceHandle(), program);
    EXPECT_EQ(s.host.accelerators, frameKeys);

    // A template the plug-in lacks: -1, and nothing left switched.
    OneStopDialog missing(IDD_FIXTURE_MISSING);
    // Called directly and not through Run: no dialog opens, so no step would get its turn.
    EXPECT_EQ(missing.DoModal(), -1);
    EXPECT_EQ(AfxGetResourceHandle(), program);
    EXPECT_EQ(s.host.accelerators, frameKeys);
    // Still 1 from the first dialog: a dialog that cannot open does not stop the player.
    EXPECT_EQ(s.host.playerStops, 1);

    // Without a plug-in the program's own resources stay.
    s.speaker.SetResourcePlugin(nullptr);
    OneStopDialog own(IDD_FIXTURE_ONE_STOP);
    EXPECT_EQ(own.DoModal(), -1);  // the program has no such template
    EXPECT_EQ(AfxGetResourceHandle(), program);
}

TEST(CSpeakDialogTest, KeysOfADialogWithOneTabStop)
{
    DialogSession s;
    OneStopDialog dialog(IDD_FIXTURE_ONE_STOP);
    Lines shown, tab, f10, f9, f12, afterChar;
    std::vector<std::string> f9Verbs;
    s.Run(dialog, IDD_FIXTURE_ONE_STOP,
          {
              [&](HWND) {
                  shown = s.Spoken();
                  kelm::ui::InjectKey(VK_TAB);
              },
              [&](HWND) {
                  tab = s.Spoken();
                  kelm::ui::InjectKey(VK_F10);
              },
              [&](HWND) {
                  f10 = s.Spoken();
                  // Puts other words last in the speech, so F9 is seen to repeat the dialog's own
                  // announcement and not just the latest text.
                  s.speaker.SpeakQueued("Something else");
                  s.Spoken();
                  kelm::ui::InjectKey(VK_F9);
              },
              [&](HWND) {
                  f9Verbs = s.Verbs();
                  f9 = s.Spoken();
                  kelm::ui::InjectKey(VK_F12);
              },
              [&](HWND) {
                  f12 = s.Spoken();
                  kelm::ui::InjectKey('X', kelm::ui::kShift);
              },
              [&](HWND) { afterChar = s.Spoken(); },
          });
    EXPECT_EQ(shown, (Lines{"now One stop dialog.", "queued Start button."}));
    // With one tab stop Tab leads back to the same button, which is said all the same.
    EXPECT_EQ(tab, Lines{"queued Start button."});
    EXPECT_EQ(f10, Lines{});
    // The dialog swallows F10 before the focused button sees it; the button's own count proves
    // that.
    EXPECT_EQ(dialog.m_start.f10Seen, 0);
    ASSERT_FALSE(f9Verbs.empty());
    EXPECT_EQ(f9Verbs.front(), "stop");
    EXPECT_EQ(f9, Lines{"now One stop dialog."});
    EXPECT_EQ(f12, Lines{"now One stop dialog."});
    EXPECT_EQ(afterChar, Lines{"now X"});
}

TEST(CSpeakDialogTest, MenuItemsQueueFirstThenInterruptAndAClosingMenuTellsTheFrame)
{
    DialogSession s;
    const HMENU menu = CResourcePlugin::LoadMenu(s.speaker.GetResourcePlugin(), IDM_SECTION);
    // The popup belongs to menu and goes with it, so DestroyMenu is called once, on menu.
    const HMENU popup = GetSubMenu(menu, 0);
    OneStopDialog dialog(IDD_FIXTURE_ONE_STOP);
    Lines spoken;
    int closedBefore = -1;
    s.Run(dialog, IDD_FIXTURE_ONE_STOP, {[&](HWND window) {
              s.Spoken();
              // The low word is an item's id, or its position where MF_POPUP is set, and the high
              // word holds the flags. The first and fourth notices name position 0 as a popup and
              // say nothing. Cut, the first plain item, is queued behind the opening announcement;
              // Copy then cuts in.
              SendMessageA(window, WM_MENUSELECT, MAKEWPARAM(0, MF_POPUP), reinterpret_cast<LPARAM>(popup));
              SendMessageA(window, WM_MENUSELECT, MAKEWPARAM(ID_EDIT_CUT, 0), reinterpret_cast<LPARAM>(popup));
              SendMessageA(window, WM_MENUSELECT, MAKEWPARAM(ID_EDIT_COPY, 0), reinterpret_cast<LPARAM>(popup));
              SendMessageA(window, WM_MENUSELECT, MAKEWPARAM(0, MF_POPUP | MF_HILITE), reinterpret_cast<LPARAM>(menu));
              closedBefore = s.host.menusClosed;
              // Flags of 0xFFFF with a null menu mean that the menu has closed; closedBefore, read
              // just ahead, shows that the earlier notices did not tell the host so.
              SendMessageA(window, WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
              spoken = s.Spoken();
          }});
    // Item 0 says nothing; the first plain item waits behind the announcement.
    EXPECT_EQ(spoken, (Lines{"queued Cut, t", "now Copy, C"}));
    EXPECT_EQ(closedBefore, 0);
    EXPECT_EQ(s.host.menusClosed, 1);
    DestroyMenu(menu);

    // A popup interrupts even as the first item.
    OneStopDialog second(IDD_FIXTURE_ONE_STOP);
    const HMENU bar = CResourcePlugin::LoadMenu(s.speaker.GetResourcePlugin(), IDM_MAIN);
    s.Run(second, IDD_FIXTURE_ONE_STOP, {[&](HWND window) {
              s.Spoken();
              // With MF_POPUP the 1 is a position, so this is the second menu of the bar, Edit. A
              // new dialog is used because the earlier one has already had its first item.
              SendMessageA(window, WM_MENUSELECT, MAKEWPARAM(1, MF_POPUP), reinterpret_cast<LPARAM>(bar));
              spoken = s.Spoken();
          }});
    EXPECT_EQ(spoken, Lines{"now Edit, E"});
    DestroyMenu(bar);
}

TEST(CSpeakDialogTest, UnescapeXml)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    // One pass, with no second look at what it has put in: &amp;lt; yields &lt; and stops there. A
    // name it does not know and an ampersand without its semicolon stay as they are. Null counts
    // as empty.
    const Case cases[] = {
        {"a &lt;b&gt; &quot;c&quot; &apos;d&apos; &amp; e", "a <b> \"c\" 'd' & e"},
        {"&amp;lt;", "&lt;"},
        {"no entities at all", "no entities at all"},
        {"&unknown; &amp", "&unknown; &amp"},
        {"", ""},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "null");
        // EXPECT_STREQ tells null from an empty string, so the null input is seen to give real,
        // empty text.
        EXPECT_STREQ(CSpeakDialog::UnescapeXml(c.text), c.expected);
    }
}

}  // namespace

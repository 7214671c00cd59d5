// The About box and the help page, reached from the program's commands over the harness:
// what the box says and repeats, its fonts, colours and pictures; the page, its fallback
// and the notice when neither opens (the opener is a script of the test).
#include "app/shell/CAboutDlg.h"

#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/KelmRecIds.h"
#include "app/shell/tests/AppSession.h"
#include "app/shellbase/Settings.h"
#include "app/shellbase/ShellUtil.h"
#include "app/speakui/CSpeakDialog.h"
#include "platform/CodePage.h"
#include "platform/RuntimeHelpers.h"
#include "platform/Shell.h"
#include "platform/res/Resource.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/ControlColors.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Font.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

using kelm::shell::testing::AppSession;
using kelm::shell::testing::kNoticeTemplate;
using Lines = std::vector<std::string>;

constexpr UINT kAboutCommand = 57664;
constexpr UINT kHelpCommand = ID_HELP_MANUAL;

/// A string of the bound resource plug-in, in UTF-8.
std::string PluginString(UINT id)
{
    CString text;
    // Without a speaker the text stays empty.
    if (kelm::speakui::GetDialogSpeaker()) kelm::speakui::GetDialogSpeaker()->LoadString(id, text);
    return kelm::platform::Cp932ToUtf8(static_cast<LPCSTR>(text));
}

/// The voice's texts as "now TEXT" and "queued TEXT", in order.
Lines Said(kelm::uitesting::UiSession& session)
{
    // Each log entry has fields parted by tabs: the verb stands before the first tab and the text
    // after the last. Other verbs are dropped. Taking the entries empties the log, so each call
    // gives just what was said since the one before.
    Lines said;
    for (const std::string& entry : session.Speech().Take()) {
        const std::string verb = entry.substr(0, entry.find('\t'));
        if (verb == "now" || verb == "queued") said.push_back(verb + " " + entry.substr(entry.rfind('\t') + 1));
    }
    return said;
}

LOGFONTA FontOf(HWND control)
{
    LOGFONTA font{};
    GetObjectA(reinterpret_cast<HFONT>(::SendMessageA(control, WM_GETFONT, 0, 0)), sizeof font, &font);
    return font;
}

/// The text colour the dialog gives a static control.
COLORREF TextColourOf(HWND dialog, HWND control)
{
    // Asks as a static control does before it paints: the dialog gets WM_CTLCOLORSTATIC with a
    // device context, sets the text colour in it, and the colour is read back before the context
    // is released. The brush the message returns is not needed.
    const HDC dc = GetDC(control);
    ::SendMessageA(dialog, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control));
    const COLORREF colour = GetTextColor(dc);
    ReleaseDC(control, dc);
    return colour;
}

SIZE BitmapSize(HANDLE bitmap)
{
    BITMAP info{};
    // A null handle or an object that is not a bitmap gives 0 by 0, which a caller must rule out
    // before it compares two sizes.
    if (!bitmap || GetObjectA(bitmap, sizeof info, &info) != sizeof info) return SIZE{0, 0};
    return SIZE{info.bmWidth, info.bmHeight};
}

TEST(CAboutDlgTest, TheBoxSpeaksItsLinesShowsTheVersionAndPicturesAndF9RepeatsIt)
{
    AppSession s;
    // Zero means guidance on; it is written before Start so that the program starts up with it.
    ASSERT_EQ(WriteUserRegDword(kelm::shell::reg::kVoiceGuidance, 0), 0);
    ASSERT_TRUE(s.Start());
    // Ends the speech of the start-up and empties the log, so that the box's own first text is the
    // first entry seen below.
    s.session.ReleaseSpeech();
    s.session.Speech().Take();

    const std::string version(GetFileVersionText());
    // One text is spoken at once and the seven after it are queued, so the order is part of what
    // is checked. The lines come from the plug-in and the version from the program, so new wording
    // or a new version needs no change here.
    const Lines announcement = {
        "now O.K. button.",
        "queued " + kelm::platform::Cp932ToUtf8(static_cast<LPCSTR>(
                        kelm::speakui::GetDialogSpeaker()->FormatString(IDS_ABOUT_LINE_VERSION, version.c_str()))),
        "queued " + PluginString(IDS_ABOUT_LINE_ROLE),
        "queued " + PluginString(IDS_ABOUT_LINE_HELP),
        "queued " + PluginString(IDS_ABOUT_LINE_MAKER),
        "queued " + PluginString(IDS_ABOUT_LINE_MP3),
        "queued " + PluginString(IDS_ABOUT_LINE_CLOSE),
        "queued OK",
    };
    Lines shown;
    Lines repeated;
    bool checked = false;
    // The handlers are set before the command because the box is modal: they run while Command is
    // still waiting for it to close.
    s.session.WhenModal({"", false, static_cast<int>(CAboutDlg::kTemplate)}, [&](HWND dialog) {
        shown = Said(s.session);
        const HWND versionText = ::GetDlgItem(dialog, CAboutDlg::kVersionText);
        const HWND hint = ::GetDlgItem(dialog, CAboutDlg::kHelpHint);
        char text[128] = {};
        ::GetWindowTextA(versionText, text, sizeof text);
        EXPECT_EQ(std::string(text), "KELMREC " + version + " ");

        // 1.5 times the hint's height (the template's font), bold and italic.
        const LOGFONTA big = FontOf(versionText);
        const LOGFONTA plain = FontOf(hint);
        // MulDiv rounds halves away from zero, where integer division cuts them off: a height of
        // -11 gives -17, not -16. The dialog must round the same way to match.
        EXPECT_EQ(big.lfHeight, MulDiv(plain.lfHeight, 3, 2));
        EXPECT_EQ(big.lfWeight, 700);
        EXPECT_TRUE(big.lfItalic);
        EXPECT_FALSE(plain.lfItalic);
        // A COLORREF holds blue in its high byte and red in its low one, so the version is blue
        // and the hint red.
        EXPECT_EQ(TextColourOf(dialog, versionText), COLORREF{0xFF0000});
        EXPECT_EQ(TextColourOf(dialog, hint), COLORREF{0x0000FF});

        // Each picture on its frame, as a static image of the program's bitmap.
        const struct {
            int frame;
            UINT bitmap;
        } pictures[] = {{CAboutDlg::kLeftPicture, CAboutDlg::kLeftBitmap}, {CAboutDlg::kRightPicture, CAboutDlg::kRightBitmap}};
        for (const auto& picture : pictures) {
            SCOPED_TRACE(picture.frame);
            const HWND frame = ::GetDlgItem(dialog, picture.frame);
            // The low five bits of a static control's style hold its type; the mask leaves out the
            // window style bits above them.
            EXPECT_EQ(::GetWindowLongPtrA(frame, GWL_STYLE) & 0x1F, SS_BITMAP);
            const HANDLE image = reinterpret_cast<HANDLE>(::SendMessageA(frame, STM_GETIMAGE, IMAGE_BITMAP, 0));
            ASSERT_NE(image, nullptr);
            const HBITMAP original = LoadBitmapA(nullptr, MAKEINTRESOURCEA(picture.bitmap));
            const SIZE want = BitmapSize(original);
            const SIZE have = BitmapSize(image);
            // Keeps two failed lookups, both 0 by 0, from passing as equal sizes.
            EXPECT_GT(want.cx, 0);
            EXPECT_EQ(have.cx, want.cx);
            EXPECT_EQ(have.cy, want.cy);
            // This bitmap was loaded by the test and is its own to delete; the image got from the
            // control is left to the control.
            DeleteObject(original);
        }
        // A failing ASSERT leaves only this lambda, and a box that never came would not run it at
        // all, so the test checks afterwards that this point was reached.
        checked = true;
        // F9 comes last, when the first announcement has been taken from the log; the second
        // handler then sees the repeated one alone.
        kelm::ui::InjectKey(VK_F9);
    });
    s.session.WhenModal({"", false, static_cast<int>(CAboutDlg::kTemplate)}, [&](HWND) {
        repeated = Said(s.session);
        kelm::ui::InjectKey(VK_RETURN);
    });
    s.session.Command(kAboutCommand, s.Frame());
    EXPECT_TRUE(checked);
    EXPECT_EQ(shown, announcement);
    EXPECT_EQ(repeated, announcement);
}

/// An opener that notes each document it is given, and ends with `status`.
std::string MakeOpener(const kelm::testing::TempDir& dir, int status)
{
    const std::string script = dir.File("opener.sh");
    // Appends its first argument as a line to "opened" in the same folder, so several calls leave
    // several lines in order. The status is written into the script: 4 gives "exit 4", a failed
    // opening.
    kelm::testing::WriteFileBytes(script, "#!/bin/sh\necho \"$1\" >> " + kelm::testing::ShellQuote(dir.File("opened")) +
                                              "\nexit " + std::to_string(status) + "\n");
    // The script is run as a program, so it needs its execute bits.
    chmod(script.c_str(), 0755);
    return script;
}

TEST(CAboutDlgTest, HelpOpensThePluginsPageOrTheFallbackElseANoticeSaysSo)
{
    struct Case {
        const char* name;
        bool page;        // "Help/English/index.html" (the plug-in's page) is there
        bool fallback;    // "Help/index.html" is there
        int openerStatus;
        Lines opened;     // relative to the program's folder
        bool notice;
    };
    // The first row shows that the fallback is left alone when the page opens, the last that it is
    // tried when the opener fails on a page that exists. In the third the opener is not run, as
    // there is nothing to give it.
    const Case cases[] = {
        {"the page", true, true, 0, {"Help/English/index.html"}, false},
        {"the fallback", false, true, 0, {"Help/index.html"}, false},
        {"neither is there", false, false, 0, {}, true},
        {"the opener fails on both", true, true, 4, {"Help/English/index.html", "Help/index.html"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelm::testing::TempDir dir;
        AppSession s;
        ASSERT_TRUE(s.Start());
        const std::string program = s.session.ProgramFolder();
        // Both folders are made in each case, the outer one first since mkdir makes a single
        // level; only the files differ between cases.
        mkdir((program + "/Help").c_str(), 0755);
        mkdir((program + "/Help/English").c_str(), 0755);
        if (c.page) kelm::testing::WriteFileBytes(program + "/Help/English/index.html", "<html></html>\n");
        if (c.fallback) kelm::testing::WriteFileBytes(program + "/Help/index.html", "<html></html>\n");
        kelm::platform::SetShellOpener(MakeOpener(dir, c.openerStatus).c_str());

        std::string notice;
        Lines said;
        // A handler is set just for the cases that expect a notice. The box is read inside it,
        // because it is gone once Command returns.
        if (c.notice)
            s.session.WhenModal({"", false, kNoticeTemplate}, [&](HWND box) {
                notice = kelm::uitesting::Snapshot(box);
                said = Said(s.session);
                kelm::ui::InjectKey(VK_RETURN);
            });
        s.session.ReleaseSpeech();
        s.session.Speech().Take();
        s.session.Command(kHelpCommand, s.Frame());
        // Taken back before the checks, since a failing ASSERT returns from the test at once and
        // would leave this script in place for later tests.
        kelm::platform::SetShellOpener(nullptr);

        Lines opened;
        std::istringstream record(kelm::testing::ReadFileBytes(dir.File("opened")));
        // Cuts the program's folder and the slash after it: with "/tmp/p", six characters long,
        // "/tmp/p/Help/index.html" is cut at 7 and leaves "Help/index.html".
        for (std::string line; std::getline(record, line);)
            opened.push_back(line.substr(program.size() + 1));
        EXPECT_EQ(opened, c.opened);
        if (!c.notice) continue;
        EXPECT_NE(notice.find(PluginString(IDS_UNABLE_TO_OPEN_HELP_LINE1)), std::string::npos) << notice;
        EXPECT_NE(notice.find(PluginString(IDS_UNABLE_TO_OPEN_HELP_LINE2)), std::string::npos) << notice;
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.front(), "now " + PluginString(IDS_UNABLE_TO_OPEN_HELP_FILE));
        // Lets the speech of the closing box arrive. The handler has already taken the notice's
        // own texts, so what is left starts with what the OK button said.
        s.session.RunUntilIdle();
        const Lines closing = Said(s.session);
        ASSERT_FALSE(closing.empty());
        EXPECT_EQ(closing.front(), "now " + PluginString(IDS_CHECK)) << "its OK says the fourth text";
    }
}

}  // namespace

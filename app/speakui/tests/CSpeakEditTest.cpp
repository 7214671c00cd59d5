// The speaking edits through the harness with the test voice and the English texts: the
// caret and the selection spoken in UTF-16 and in byte positions, the start and end of
// the text, Shift at the focus, the context menu, character-set names, re-arming, and
// the character limit over a CP932 corpus the cp932 codec judged.
#include "app/speakui/CSpeakEdit.h"

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/speakui/CSpeakDialog.h"
#include "app/speakui/tests/GuidanceSession.h"
#include "platform/CodePage.h"
#include "platform/ui/Input.h"

using kelm::platform::Utf8ToCp932;
using kelm::speakui::testing::GuidanceSession;
using kelm::ui::kShift;
using Lines = std::vector<std::string>;

namespace {

class EditHost : public ISpeakingHost {
public:
    explicit EditHost(BOOL wide) : wide(wide) {}
    void PauseForGuidance() override {}
    BOOL UsesWidePositions() const override { return wide; }
    void OnEditFocus(HWND window) override { focused.push_back(window); }
    BOOL wide;
    std::vector<HWND> focused;
};

/// The window layer's edits count UTF-16 units; this one answers EM_GETSEL in bytes, as
/// the edits of a byte-counting system do.
LRESULT CALLBACK BytePositions(HWND edit, UINT message, WPARAM wParam, LPARAM lParam)
{
    const auto super = reinterpret_cast<WNDPROC>(GetPropA(edit, "ByteEditSuper"));
    if (message != EM_GETSEL) return CallWindowProcA(super, edit, message, wParam, lParam);
    DWORD start = 0, end = 0;
    CallWindowProcA(super, edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    char text[1024] = {};
    GetWindowTextA(edit, text, sizeof text);
    const auto bytes = [&](DWORD units) {
        return static_cast<DWORD>(kelm::speakui::Cp932ByteOfCharacter(text, units));
    };
    start = bytes(start);
    end = bytes(end);
    if (auto* out = reinterpret_cast<DWORD*>(wParam)) *out = start;
    if (auto* out = reinterpret_cast<DWORD*>(lParam)) *out = end;
    return MAKELONG(start, end);
}

/// A session with two edits in its window: the speaking one under test (ID 1) and a plain
/// one to move the focus to (ID 2).
template <typename Edit>
class EditSession : public GuidanceSession {
public:
    explicit EditSession(BOOL wide, const char* text = "") : GuidanceSession(KELM_KVR_ENG), host(wide)
    {
        speaker.SetHost(&host);
        kelm::speakui::SetDialogSpeaker(&speaker);
        const HWND made = CreateWindowExA(0, "Edit", Utf8ToCp932(text).c_str(), WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL,
                                          0, 0, 150, 20, window, reinterpret_cast<HMENU>(1), nullptr, nullptr);
        plain = CreateWindowExA(0, "Edit", "", WS_CHILD | WS_VISIBLE, 0, 30, 150, 20, window,
                                reinterpret_cast<HMENU>(2), nullptr, nullptr);
        if (!wide) {
            SetPropA(made, "ByteEditSuper", reinterpret_cast<HANDLE>(GetWindowLongPtrA(made, GWLP_WNDPROC)));
            SetWindowLongPtrA(made, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&BytePositions));
        }
        edit = std::make_unique<Edit>();
        edit->SubclassWindow(made);
        edit->SetLabel("Name");
        edit->EnableSpeech(TRUE, TRUE);
        SendMessageA(made, EM_SETSEL, 0, 0);
    }
    ~EditSession()
    {
        edit.reset();
        kelm::speakui::SetDialogSpeaker(nullptr);
    }
    void FocusEdit()
    {
        SetFocus(*edit);
        session.RunUntilIdle();
    }
    std::string Text() const
    {
        char text[1024] = {};
        GetWindowTextA(*edit, text, sizeof text);
        return text;
    }

    EditHost host;
    std::unique_ptr<Edit> edit;
    HWND plain = nullptr;
};

/// One step: a key (with modifiers) or a held Shift's press or release, and what it says.
struct Step {
    UINT key;
    UINT modifiers;
    Lines spoken;
};

void RunSteps(EditSession<CSpeakEdit>& s, const std::vector<Step>& steps)
{
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        s.session.Key(steps[i].key, steps[i].modifiers);
        s.session.ReleaseSpeech();
        Lines spoken;
        for (const std::string& line : s.Spoken())
            if (line.rfind("refused", 0) != 0) spoken.push_back(line);
        EXPECT_EQ(spoken, steps[i].spoken);
    }
}

TEST(CSpeakEditTest, TheCaretAndTheSelectionInBothPositionCounts)
{
    for (const BOOL wide : {TRUE, FALSE}) {
        SCOPED_TRACE(wide ? "UTF-16 positions" : "byte positions");
        EditSession<CSpeakEdit> s(wide, "aあbｶ");
        s.FocusEdit();
        EXPECT_EQ(s.Spoken(), (Lines{"queued Name", "queued aあbｶ"}));
        EXPECT_EQ(s.host.focused, std::vector<HWND>{*s.edit});
        RunSteps(s, {
                        {VK_RIGHT, 0, {"now あ"}},  // a double-byte character whole, once
                        {VK_RIGHT, 0, {"now b"}},
                        {VK_RIGHT, 0, {"now ｶ"}},
                        {VK_RIGHT, 0, {"now End of the sentence."}},
                        {VK_RIGHT, 0, {"now End of the sentence."}},
                        {VK_HOME, 0, {"queued a"}},
                        {VK_LEFT, 0, {"now Beginning of the sentence."}},
                        {VK_DELETE, 0, {"now あ"}},  // "a" went; the next character is said
                        {VK_RIGHT, kShift, {"now b", "now あ"}},  // the caret, then the selection at Shift's release
                        {VK_END, 0, {}},
                        {VK_BACK, 0, {"now End of the sentence."}},
                    });
        EXPECT_EQ(s.Text(), Utf8ToCp932("あb"));
    }
}

TEST(CSpeakEditTest, ShiftAtTheFocusSkipsOnlyTheSelectionThatWasThere)
{
    struct Case {
        const char* what;
        int selectionEnd;  // the selection at the focus: 0 to this
        Lines atShiftRelease;
    };
    const Case cases[] = {
        {"all selected (Shift+Tab)", -1, {}},
        {"nothing selected", 0, {"now あ"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditSession<CSpeakEdit> s(TRUE, "あい");
        SendMessageA(*s.edit, EM_SETSEL, 0, c.selectionEnd);
        kelm::ui::InjectKey(VK_SHIFT, 0, {}, kelm::ui::KeyAction::Down);
        s.session.RunUntilIdle();
        s.FocusEdit();
        s.session.ReleaseSpeech();
        s.Spoken();
        if (c.selectionEnd == 0) {
            kelm::ui::InjectKey(VK_RIGHT, 0, {}, kelm::ui::KeyAction::Press);  // Shift still down: selects
            s.session.RunUntilIdle();
            s.Spoken();
        }
        kelm::ui::InjectKey(VK_SHIFT, 0, {}, kelm::ui::KeyAction::Up);
        s.session.RunUntilIdle();
        EXPECT_EQ(s.Spoken(), c.atShiftRelease);
        // Whatever happened at the focus, a later Shift+arrow selection is said.
        s.session.Key(VK_HOME);
        s.Spoken();
        s.session.Key(VK_RIGHT, kShift);
        const Lines later = s.Spoken();
        ASSERT_FALSE(later.empty());
        EXPECT_EQ(later.back(), "now あ");
    }
}

TEST(CSpeakEditTest, AMouseDragSpeaksTheCaretThenTheSelection)
{
    EditSession<CSpeakEdit> s(TRUE, "xyz");
    s.FocusEdit();
    s.Spoken();
    const HDC dc = GetDC(*s.edit);
    SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(*s.edit, WM_GETFONT, 0, 0)));
    TEXTMETRICA metrics{};
    GetTextMetricsA(dc, &metrics);
    ReleaseDC(*s.edit, dc);
    const int cell = metrics.tmAveCharWidth;
    ASSERT_GT(cell, 0);
    RECT client{};
    GetClientRect(*s.edit, &client);
    kelm::ui::InjectMouse(*s.edit, WM_LBUTTONDOWN, 0, 2);
    s.session.RunUntilIdle();
    kelm::ui::InjectMouse(*s.edit, WM_MOUSEMOVE, cell + 1, 2);  // over the boundary after "x"
    s.session.RunUntilIdle();
    EXPECT_EQ(s.Spoken(), Lines{"now y"});
    kelm::ui::InjectMouse(*s.edit, WM_MOUSEMOVE, client.right - 1, 2);  // past the text: nothing there
    s.session.RunUntilIdle();
    EXPECT_EQ(s.Spoken(), Lines{});
    kelm::ui::InjectMouse(*s.edit, WM_LBUTTONUP, client.right - 1, 2);
    s.session.RunUntilIdle();
    EXPECT_EQ(s.Spoken(), Lines{"now xyz"});
}

TEST(CSpeakEditTest, TheContextMenuSaysMenuThenItsItems)
{
    EditSession<CSpeakEdit> s(TRUE, "abc");
    s.FocusEdit();
    s.Spoken();
    kelm::ui::InjectKey(VK_F10, kShift);
    kelm::ui::InjectKey(VK_DOWN);
    kelm::ui::InjectKey(VK_DOWN);
    kelm::ui::InjectKey(VK_ESCAPE);
    s.session.RunUntilIdle();
    // Nothing to undo or cut yet: both grayed. The first item waits behind "Menu.".
    EXPECT_EQ(s.Spoken(), (Lines{"now Menu.", "queued Grayed Undo, U.", "now Grayed Cut, t."}));
    // Opened again, the first item is queued again.
    kelm::ui::InjectKey(VK_APPS);
    kelm::ui::InjectKey(VK_DOWN);
    kelm::ui::InjectKey(VK_ESCAPE);
    s.session.RunUntilIdle();
    EXPECT_EQ(s.Spoken(), (Lines{"now Menu.", "queued Grayed Undo, U."}));
}

TEST(CSpeakEditTest, CharacterSetNamesAsWords)
{
    struct Case {
        const char* text;
        const char* spoken;
    };
    const Case cases[] = {
        {"iso-8859-1", "queued I S O minus 8859 minus 1"},
        {"ISO-2022-JP", "queued I S O minus 2022 minus JP"},
        {"utf-8", "queued utf minus 8"},
        {"shift_jis", "queued shift_jis"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EditSession<CSpeakIsoEdit> s(TRUE, c.text);
        s.FocusEdit();
        EXPECT_EQ(s.Spoken(), (Lines{"queued Name", c.spoken}));
    }
}

TEST(CSpeakEditTest, UpAndDownSelectOnlyWhenAsked)
{
    for (const BOOL upDown : {FALSE, TRUE}) {
        SCOPED_TRACE(upDown);
        EditSession<CSpeakIsoEdit> s(TRUE, "abc");
        s.edit->SetUpDownSelect(upDown);
        s.FocusEdit();
        SendMessageA(*s.edit, EM_SETSEL, 0, 2);
        s.Spoken();
        s.session.Key(VK_UP);
        EXPECT_EQ(s.Spoken(), upDown ? Lines{"now ab"} : Lines{"now c"});
    }
}

TEST(CSpeakEditTest, ReArmSpeaksTheCharacterAtTheCaretAgain)
{
    EditSession<CSpeakEdit> s(TRUE, "xyz");
    s.FocusEdit();
    s.session.Key(VK_RIGHT);
    s.Spoken();
    s.session.Key(VK_CONTROL);  // the caret stays: nothing new
    EXPECT_EQ(s.Spoken(), Lines{});
    s.edit->ReArm();
    s.session.Key(VK_CONTROL);
    EXPECT_EQ(s.Spoken(), Lines{"queued y"});
    // Re-arming does not switch speech on.
    s.edit->EnableSpeech(FALSE, TRUE);
    s.edit->ReArm();
    s.session.Key(VK_CONTROL);
    EXPECT_EQ(s.Spoken(), Lines{});
}

std::string FromHex(const std::string& hex)
{
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

TEST(CSpeakEditTest, TheLimitCutsAfterExactlyNCharactersAndChangesNoByte)
{
    std::ifstream corpus(KELM_LIMIT_CORPUS);
    ASSERT_TRUE(corpus.good()) << KELM_LIMIT_CORPUS;
    CTextLimitBuffer buffer;
    size_t cases = 0;
    for (std::string line; std::getline(corpus, line);) {
        const size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
        const std::string text = FromHex(line.substr(0, tab1));
        const int limit = std::stoi(line.substr(tab1 + 1, tab2 - tab1 - 1));
        const std::string expected = FromHex(line.substr(tab2 + 1));
        ASSERT_TRUE(buffer.SetLimit(limit));
        const LPCSTR cut = buffer.Truncate(text.c_str());
        ASSERT_NE(cut, nullptr);
        EXPECT_EQ(std::string(cut), expected) << line;
        ++cases;
    }
    EXPECT_GT(cases, 0u);

    // No limit: nothing to cut. A limit too large for a buffer: no limit.
    for (const int none : {0, -5}) {
        EXPECT_TRUE(buffer.SetLimit(none));
        EXPECT_EQ(buffer.GetLimit(), -1);
        EXPECT_EQ(buffer.Truncate("abc"), nullptr);
    }
    EXPECT_FALSE(buffer.SetLimit(0x7FFFFFFF));
    EXPECT_EQ(buffer.GetLimit(), -1);
    EXPECT_EQ(buffer.Truncate("abc"), nullptr);
    // A smaller limit after a larger one keeps working.
    ASSERT_TRUE(buffer.SetLimit(20));
    ASSERT_TRUE(buffer.SetLimit(2));
    EXPECT_STREQ(buffer.Truncate(Utf8ToCp932("ｱいう").c_str()), Utf8ToCp932("ｱい").c_str());
}

TEST(CSpeakEditTest, ALimitEditCutsItsTextWhenItLosesTheFocus)
{
    struct Case {
        const char* what;
        int limit;
        std::string text;
        std::string after;
    };
    const std::string twelve = Utf8ToCp932("abcあいうｱｲｳ漢字x");
    const std::string necRow13 = "\x87\x90\xED\x40\xFA\x40";  // "≒" of row 13 and two IBM extensions
    const Case cases[] = {
        {"12 characters to 10", 10, twelve, Utf8ToCp932("abcあいうｱｲｳ漢")},
        {"no limit", 0, twelve, twelve},
        {"within the limit, bytes kept", 3, necRow13, necRow13},
        {"cut without conversion", 2, necRow13, "\x87\x90\xED\x40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditSession<CSpeakLimitEdit> s(TRUE);
        SetWindowTextA(*s.edit, c.text.c_str());
        EXPECT_TRUE(s.edit->SetCharLimit(c.limit));
        s.FocusEdit();
        SetFocus(s.plain);
        s.session.RunUntilIdle();
        EXPECT_EQ(s.Text(), c.after);
    }
}

}  // namespace

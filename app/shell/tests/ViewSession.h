// What the tests of the main view share: the view as the program has it over the harness
// with the test voice, the English plug-in and a Japanese fixture plug-in, the audio doubles,
// and small projects the book model makes.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/CMyView.h"
#include "app/shell/KelmRecIds.h"
#include "app/shell/testing/ShellTestApp.h"
#include "app/shell/tests/StartChoice.h"
#include "app/shellbase/RecFormat.h"
#include "app/shellbase/Settings.h"
#include "app/shellbase/testing/ShellAudioDouble.h"
#include "app/speakui/CResourcePlugin.h"
#include "lib/book/tests/RawProjectFiles.h"
#include "platform/CodePage.h"
#include "platform/Module.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Input.h"
#include "platform/ui/ListView.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/testing/UiHarness.h"
#include "platform/ui/testing/voice/TestVoiceControl.h"
#include "plugins/resources-en/KvrIds.h"

namespace kelm::shell::viewtesting {

using kelm::shell::testing::LifecycleLog;
using kelm::shell::testing::ScopedAudioDoubles;
using kelm::shell::testing::ShellTestApp;

// The notice dialog of the English plug-in and its first line.
inline constexpr int kNoticeTemplate = 117;
inline constexpr int kMessageLine1 = IDC_MESSAGE_LINE1;

/// The view's private messages, in order (cleared by each ViewSession).
extern std::vector<std::pair<UINT, WPARAM>> g_posted;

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

inline kelm::uitesting::SessionOptions Options()
{
    kelm::uitesting::SessionOptions options;
    options.programFiles = {KELM_KVR_ENG, KELM_KVR_JAPANESE};
    return options;
}

inline std::string Utf8(LPCSTR text) { return kelm::platform::Cp932ToUtf8(text ? text : ""); }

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
        kelm::dialogs::ClearAnswers();
    }
    /// Makes application, document, frame and view (CTestView unless told); a path is given
    /// as the command line's. Without a book the view asks what to do at start-up: the
    /// question is cancelled unless `startChoice` answers it (an answer left unused is dropped).
    bool Start(const std::string& commandLinePath = {}, std::function<INT_PTR(CStandInDialog&)> startChoice = {},
               CRuntimeClass* viewClass = RUNTIME_CLASS(CTestView))
    {
        const kelm::shell::testing::StartChoiceAnswer answer(std::move(startChoice));
        app = std::make_unique<ShellTestApp>(IDR_MAINFRAME, viewClass,
                                             kelm::platform::Utf8ToCp932(commandLinePath));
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
    std::unique_ptr<ShellTestApp> app;
};

inline std::string ColumnsOf(HWND list)
{
    std::string text;
    for (const kelm::ui::ListColumn& column : kelm::ui::ListPageOf(list).columns) {
        const char* align = column.format == LVCFMT_RIGHT ? "R" : column.format == LVCFMT_CENTER ? "C" : "L";
        text += std::to_string(column.width) + align + " " + Utf8(column.heading.c_str()) + "|";
    }
    return text;
}

inline DWORD StoredDword(const char* name)
{
    DWORD value = 0;
    return ReadUserRegValue(name, &value, sizeof value, REG_DWORD) == 0 ? value : 0xFFFFFFFFu;
}

// ---- Projects ------------------------------------------------------------------------

inline std::string NccPath(const std::string& folder) { return folder + "/Ncc.imdn"; }

/// A new project of the book model in `folder` (made here), its format a row of the table.
inline void CreateBook(CMyBook& book, const std::string& folder)
{
    std::filesystem::create_directories(folder);
    IMDBOOK_PRJ_INFO info;
    ASSERT_EQ(book.Open(kelm::platform::Utf8ToCp932(NccPath(folder)).c_str(), &info), 2);
    SetRecFormat(0, &info);
    ASSERT_EQ(book.SetProjectInfo(&info), 0);
}

/// A book of sections of level 1 headed "S" holding `counts` phrases each of `ms` in
/// "title.wav", one after another. Closed.
inline void MakeBookOfSections(const std::string& folder, const std::vector<int>& counts, DWORD ms)
{
    CMyBook book;
    ASSERT_NO_FATAL_FAILURE(CreateBook(book, folder));
    for (const int count : counts) {
        IMDBOOK_SEC_INFO section;
        section.iLevel = 1;
        section.strHeading = "S";
        ASSERT_GT(book.AppendSection(&section), 0);
        for (int p = 0; p < count; ++p) {
            IMDBOOK_PHR_INFO phrase;
            phrase.dwStart = static_cast<DWORD>(p) * ms;
            phrase.dwEnd = phrase.dwStart + ms;
            phrase.strAudioName = "title.wav";
            ASSERT_GT(book.AppendPhrase(section.iSectionID, &phrase), 0);
        }
    }
    ASSERT_EQ(book.CloseBook(), 0);
}

/// The raw writer's simple project of sections of `counts` phrases in `folder`, written
/// record by record (so a test may damage it), and the view started on it.
inline bool StartOnRawBook(ViewSession& view, const std::string& folder, const std::vector<int>& counts)
{
    std::filesystem::create_directories(folder);
    kelm::book::testing::WriteFixtureProject(folder, kelm::book::testing::SimpleBook(counts));
    return view.Start(NccPath(folder));
}

/// The rows a list shows, each its cells joined by "|".
inline std::vector<std::string> RowsOf(const CBookListCtrl& list)
{
    std::vector<std::string> rows;
    for (const std::vector<std::string>& row : kelm::ui::ListPageOf(list.m_hWnd).rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + Utf8(row[i].c_str());
        rows.push_back(line);
    }
    return rows;
}

inline std::string Text(HWND view, UINT id)
{
    char text[64] = {};
    ::GetDlgItemTextA(view, static_cast<int>(id), text, sizeof text);
    return text;
}

// ---- Driving the view ----------------------------------------------------------------

/// Runs the queue as the program's own loop does: each message is offered to the
/// PreTranslateMessage of the windows on its way up to the main window first (the
/// harness's loop does not), so the view's key filter sees it.
inline void PumpAsProgram(ViewSession& view)
{
    MSG message;
    for (int step = 0; step < 10000 && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE); ++step) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        if (view.app->PreTranslateMessage(&message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

/// A key through the program's loop: pressed, held down (a held key repeats) or let go.
inline void Press(ViewSession& view, UINT key, UINT modifiers = 0, kelm::ui::KeyAction action = kelm::ui::KeyAction::Press)
{
    EXPECT_TRUE(kelm::ui::InjectKey(key, modifiers, {}, action)) << key;
    PumpAsProgram(view);
}

/// The voice's calls since the last take, "now Text", "queued Text" and "stop"; then
/// every text is let end.
inline std::vector<std::string> Said(ViewSession& view)
{
    view.session.RunUntilIdle();
    std::vector<std::string> said;
    for (const std::string& entry : view.session.Speech().Take()) {
        const std::string verb = entry.substr(0, entry.find('\t'));
        if (verb == "now" || verb == "queued")
            said.push_back(verb + " " + entry.substr(entry.rfind('\t') + 1));
        else if (verb == "stop")
            said.push_back(verb);
    }
    view.session.ReleaseSpeech();
    view.session.Speech().Take();
    return said;
}

/// The player's calls of one kind (their first word) since the last take.
inline std::vector<std::string> PlayerCalls(kelm::shell::testing::PlayerDouble* player, const std::vector<std::string>& kinds)
{
    std::vector<std::string> calls;
    for (const std::string& call : player->TakeLog())
        if (std::find(kinds.begin(), kinds.end(), call.substr(0, call.find(' '))) != kinds.end()) calls.push_back(call);
    return calls;
}

/// Selects `row` of a list alone and gives it the focus.
inline void SelectRow(ViewSession& view, CBookListCtrl& list, int row)
{
    ::SetFocus(list.m_hWnd);
    view.session.RunUntilIdle();
    list.SelectItem(row, -1);
    view.session.RunUntilIdle();
}

/// Every notice is answered with OK; its first display line is noted.
inline void AnswerNotices(ViewSession& view, std::vector<std::string>* shown, int count = 1)
{
    for (int i = 0; i < count; ++i)
        view.session.WhenModal({"", false, kNoticeTemplate}, [=](HWND dialog) {
            char line[128] = {};
            ::GetDlgItemTextA(dialog, kMessageLine1, line, sizeof line);
            shown->push_back(Utf8(line));
            kelm::ui::InjectKey(VK_RETURN);
        });
}

/// Whether a line of what was said holds `text`.
inline bool SaidContains(const std::vector<std::string>& said, const std::string& text)
{
    return std::any_of(said.begin(), said.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

/// Gives `window` the focus and lets the messages that follow run.
inline void FocusOn(ViewSession& view, HWND window)
{
    ::SetFocus(window);
    view.session.RunUntilIdle();
}

}  // namespace kelm::shell::viewtesting

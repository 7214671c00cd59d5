// The program's application object over the harness: a private runtime folder for its
// lock, the test voice, the English plug-in (or none), the audio doubles, a scripted drive
// search, and a close that answers the exit question.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/shell/CMyStudioApp.h"
#include "app/shell/tests/StartChoice.h"
#include "app/shellbase/DriveSearch.h"
#include "app/shellbase/Settings.h"
#include "app/shellbase/testing/ShellAudioDouble.h"
#include "platform/CodePage.h"
#include "platform/LockFile.h"
#include "platform/Module.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/testing/UiHarness.h"
#include "platform/ui/testing/voice/TestVoiceControl.h"

namespace kelm::shell::testing {

/// A drive search that finds `letter` (0: nothing).
class ScriptedDriveSearch final : public IDriveSearch {
public:
    char letter = 0;
    int searches = 0;

    int OpenInterface() override { return 1; }
    intptr_t FindFirstDrive(TDC_DRIVE_INFO* info, unsigned char) override
    {
        ++searches;
        if (!letter) return -1;
        info->cDriveLetter = letter;
        return 1;
    }
    void FindDriveClose(intptr_t) override {}
    void CloseInterface() override {}
};

inline kelm::uitesting::SessionOptions AppOptions(bool withPlugin)
{
    kelm::uitesting::SessionOptions options;
    if (withPlugin) options.programFiles = {KELM_KVR_ENG};
    return options;
}

/// The notice and question templates of the English plug-in.
inline constexpr int kCheckTemplate = 108;
inline constexpr int kNoticeTemplate = 117;

class AppSession {
public:
    explicit AppSession(bool withPlugin = true) : session(AppOptions(withPlugin))
    {
        SetDriveSearch(&drives);
        ForgetHeldUserRegValues();
    }
    ~AppSession()
    {
        Close();
        SetDriveSearch(nullptr);
        ForgetHeldUserRegValues();
        kelm::platform::SetRuntimeFolder("");  // the program put it beside this session's settings
    }

    /// Makes the application (of the test's classes, when given) and runs its start-up
    /// with `arguments` as the command line; its result. The view's start-up choice, asked
    /// when no book opens, is cancelled.
    template <class App = CMyStudioApp, class... ClassArgs>
    bool Start(std::vector<std::string> arguments = {}, ClassArgs... classes)
    {
        const kelm::shell::testing::StartChoiceAnswer answer;
        auto made = std::make_unique<App>(classes...);
        made->SetCommandLine(std::move(arguments));
        app = std::move(made);
        const bool started = app->InitInstance() != FALSE;
        session.RunUntilIdle();
        if (!started && app->m_pMainWnd) app->m_pMainWnd->DestroyWindow();
        return started;
    }
    HWND Frame() const { return app && app->m_pMainWnd ? app->m_pMainWnd->GetSafeHwnd() : nullptr; }
    std::string Title() const
    {
        char text[512] = {};
        ::GetWindowTextA(Frame(), text, sizeof text);
        return kelm::platform::Cp932ToUtf8(text);
    }
    /// Closes the frame as a user does (OK to the exit question unless the test answers
    /// it), then ExitInstance.
    void Close(bool answerQuestion = true)
    {
        if (!app) return;
        session.ReleaseSpeech();
        if (const HWND frame = Frame(); frame && ::IsWindow(frame)) {
            if (answerQuestion) session.WhenModal({"", false, kCheckTemplate}, [this](HWND question) { AnswerOk(question); });
            ::SendMessageA(frame, WM_CLOSE, 0, 0);
            session.RunUntilIdle();
        }
        app->ExitInstance();
        MSG quit;
        while (::PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
        app.reset();
        session.RunUntilIdle();
    }

    /// Ends the exit question with OK, everything said so far heard: the frame waits for
    /// the voice as it goes, and the harness's clock stands still meanwhile.
    void AnswerOk(HWND question)
    {
        const auto release = reinterpret_cast<PFN_TestVoiceRelease>(::GetProcAddress(session.Voice(), "TestVoiceRelease"));
        ASSERT_NE(release, nullptr);
        release(0);
        ::EndDialog(question, IDOK);
    }

    // Members in order of making: the lock's folder first, the harness, then the doubles.
    kelm::testing::TempDir runtime;
    kelm::testing::ScopedEnvironment runtimeVariable{"XDG_RUNTIME_DIR", runtime.Path().c_str()};
    kelm::uitesting::UiSession session;
    ScopedAudioDoubles doubles;
    ScriptedDriveSearch drives;
    std::unique_ptr<CMyStudioApp> app;
};

}  // namespace kelm::shell::testing

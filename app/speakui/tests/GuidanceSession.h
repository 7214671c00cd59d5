// A harness session for the speaking user interface's tests: the test voice and one
// resource plug-in beside the program, a speaker bound to both and owned by a shown, focused
// window that hands every key, character and click to SpeakKey, the keyboard's toggles off.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "app/speakui/CVoiceGuidance.h"
#include "platform/CodePage.h"
#include "platform/res/ResourceDefs.h"
#include "platform/ui/Input.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/testing/UiHarness.h"

namespace kelm::speakui::testing {

using Lines = std::vector<std::string>;

/// A session with one shown, focused window that hands every message a dialog would hand
/// to the speaker (keys, characters, clicks) to SpeakKey, and a speaker owned by it with
/// the English plug-in bound and the voice open.
class GuidanceSession {
public:
    explicit GuidanceSession(const std::string& kvr) : session(Options(kvr)), speaker(&owner, TRUE)
    {
        s_current = this;
        static const bool registered = [] {
            WNDCLASSA windowClass{};
            windowClass.lpfnWndProc = Proc;
            windowClass.lpszClassName = "GuidanceInputWindow";
            return RegisterClassA(&windowClass) != 0;
        }();
        EXPECT_TRUE(registered);
        window = MakeWindow("first");
        other = MakeWindow("second");
        owner.Attach(window);
        auto binding = std::make_unique<CResourcePlugin>();
        const std::string copied = session.ProgramFolder() + "/" + std::filesystem::path(kvr).filename().string();
        EXPECT_TRUE(binding->Load(kelm::platform::Utf8ToCp932(copied).c_str()));
        speaker.SetResourcePlugin(std::move(binding));
        EXPECT_TRUE(speaker.OpenVoice(window));
        Focus(window);
        // The toggles are the keyboard's, kept from one session to the next: all off.
        for (const UINT toggle : {VK_CAPITAL, VK_NUMLOCK, VK_SCROLL, VK_KANA}) {
            session.Toggle(toggle);
            if (GetKeyState(static_cast<int>(toggle)) & 1) session.Toggle(toggle);
        }
        session.ReleaseSpeech();
        session.Speech().Take();
        done = 0;
    }
    ~GuidanceSession()
    {
        speaker.CloseVoice(FALSE);
        owner.Detach();
        s_current = nullptr;
    }

    void Focus(HWND to)
    {
        SetForegroundWindow(to);
        SetFocus(to);
        session.RunUntilIdle();
    }

    /// What the voice took since the last call: "now Text" or "queued Text" (UTF-8);
    /// refused texts as "refused Text".
    Lines Spoken()
    {
        Lines spoken;
        for (const std::string& entry : session.Speech().Take()) {
            const size_t tab = entry.find('\t');
            const std::string verb = entry.substr(0, tab);
            if (verb != "now" && verb != "queued") continue;
            const bool accepted = entry.compare(tab + 1, 2, "1\t") == 0;
            spoken.push_back((accepted ? verb : "refused") + " " + entry.substr(entry.rfind('\t') + 1));
        }
        return spoken;
    }
    /// What the voice was given since the last call, stops included ("stop", "now Text",
    /// "queued Text", "refused Text", UTF-8); then every text is let end.
    Lines Said()
    {
        session.RunUntilIdle();
        Lines said;
        for (const std::string& entry : session.Speech().Take()) {
            const std::string verb = entry.substr(0, entry.find('\t'));
            if (verb == "stop") said.push_back("stop");
            if (verb != "now" && verb != "queued") continue;
            const bool accepted = entry.compare(verb.size() + 1, 2, "1\t") == 0;
            // The speech log hands its lines over in UTF-8 already.
            said.push_back((accepted ? verb : "refused") + " " + entry.substr(entry.rfind('\t') + 1));
        }
        session.ReleaseSpeech();
        session.Speech().Take();
        return said;
    }
    int TakeDone()
    {
        session.RunUntilIdle();
        const int count = done;
        done = 0;
        return count;
    }

    kelm::uitesting::UiSession session;
    CWnd owner;
    CVoiceGuidance speaker;
    HWND window = nullptr;
    HWND other = nullptr;
    Lines results;  // "down:1", "up:0", "char:1" for the watched key's messages
    UINT watched = 0;
    int done = 0;
    /// Messages from WM_USER on that the windows received: window, message, wParam.
    std::vector<std::tuple<HWND, UINT, WPARAM>> received;

private:
    static kelm::uitesting::SessionOptions Options(const std::string& kvr)
    {
        kelm::uitesting::SessionOptions options;
        options.programFiles = {kvr};
        return options;
    }
    static HWND MakeWindow(const char* name)
    {
        const HWND made = CreateWindowExA(0, "GuidanceInputWindow", name, WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                                          100, nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(made, nullptr);
        return made;
    }
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        GuidanceSession* self = s_current;
        if (self && message == kVoiceDoneMessage) ++self->done;
        if (self && message >= WM_USER) self->received.emplace_back(window, message, wParam);
        if (self && ((message >= WM_KEYFIRST && message <= WM_KEYLAST) || message == WM_LBUTTONDOWN)) {
            const MSG msg{window, message, wParam, lParam, 0, {}};
            const BOOL handled = self->speaker.SpeakKey(&msg);
            const char* kind = message == WM_KEYDOWN ? "down" : message == WM_KEYUP ? "up" : message == WM_CHAR ? "char" : nullptr;
            if (kind && (message == WM_CHAR || wParam == self->watched))
                self->results.push_back(std::string(kind) + ":" + std::to_string(handled));
        }
        return DefWindowProcA(window, message, wParam, lParam);
    }
    static inline GuidanceSession* s_current = nullptr;
};
}  // namespace kelm::speakui::testing

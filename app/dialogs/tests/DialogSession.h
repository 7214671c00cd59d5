// A harness session for the dialogs' tests: the test voice and the English plug-in beside
// the program, the speaker the dialogs borrow, a stand-in frame and view, and the speech as
// "stop", "now Text" and "queued Text" lines.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/StandInDialog.h"
#include "app/shellbase/Settings.h"
#include "app/speakui/CSpeakDialog.h"
#include "app/speakui/tests/GuidanceSession.h"
#include "platform/ui/testing/UiHarness.h"
#include "plugins/resources-en/KvrIds.h"

namespace kelm::dialogs::testing {

using Lines = std::vector<std::string>;

/// A 32-bit setting as stored; none when absent.
using Stored = std::optional<DWORD>;

/// Stores the setting unless `value` is none.
inline void Store(LPCSTR name, Stored value)
{
    if (value) {
        ASSERT_EQ(WriteUserRegDword(name, *value), 0);
    }
}

inline Stored Read(LPCSTR name)
{
    DWORD value = 0;
    if (ReadUserRegValue(name, &value, sizeof value, REG_DWORD) != 0) return std::nullopt;
    return value;
}

/// The text of a dialog's control `id` (up to 511 bytes).
inline std::string ItemText(HWND dialog, int id)
{
    char text[512] = {};
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

/// A message box's caption and two lines: "Caption|line 1|line 2|".
inline std::string MessageBoxTexts(HWND box)
{
    char caption[128] = {};
    GetWindowTextA(box, caption, sizeof caption);
    return std::string(caption) + "|" + ItemText(box, IDC_MESSAGE_LINE1) + "|" + ItemText(box, IDC_MESSAGE_LINE2) + "|";
}

/// A gate a dialog's worker waits at (Hold, on its own thread) until the test opens it, so
/// that a test acts "during the run" without waiting on time.
class WorkerGate {
public:
    /// Worker thread: waits until the gate is open.
    void Hold()
    {
        std::unique_lock lock(m_mutex);
        m_held = true;
        m_changed.wait(lock, [this] { return m_open; });
    }
    void Open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    /// Runs the dialog's messages until the worker waits at the gate.
    void WaitHeld(kelm::uitesting::UiSession& session)
    {
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_held) return;
            }
            session.RunUntilIdle();
            std::this_thread::yield();
        }
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_open = false;
};

class StandInHost : public ISpeakingHost {
public:
    void PauseForGuidance() override {}
};

class DialogSession : public kelm::speakui::testing::GuidanceSession {
public:
    DialogSession() : GuidanceSession(KELM_KVR_ENG)
    {
        speaker.SetHost(&host);
        kelm::speakui::SetDialogSpeaker(&speaker);
    }
    ~DialogSession()
    {
        kelm::speakui::SetDialogSpeaker(nullptr);
        kelm::dialogs::ClearAnswers();
    }

    /// Runs `dialog`; when its template `templateId` goes idle, `look` sees it (may be
    /// empty) and `keys` are pressed, one answer per idle visit.
    INT_PTR Run(CDialog& dialog, int templateId, std::vector<std::pair<UINT, UINT>> keys,
                std::function<void(HWND)> look = {})
    {
        if (look) session.WhenModal({"", false, templateId}, std::move(look));
        for (const auto& key : keys) session.WhenModal({"", false, templateId}, {key});
        return dialog.DoModal();
    }

    StandInHost host;
};

}  // namespace kelm::dialogs::testing

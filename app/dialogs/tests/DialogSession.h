// A harness session for the dialogs' tests: the test voice and the English plug-in beside
// the program, the speaker the dialogs borrow, a stand-in frame and view, and the speech as
// "stop", "now Text" and "queued Text" lines.
#pragma once

#include <algorithm>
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
#include "app/shellbase/ShellUtil.h"
#include "app/speakui/CSpeakDialog.h"
#include "app/speakui/tests/GuidanceSession.h"
#include "platform/testing/TestSupport.h"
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

/// True when one of `lines` holds `text`.
inline bool Holds(const Lines& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

/// The whole "Record.log" of the program folder.
inline std::string RecordLog() { return kelm::testing::ReadFileBytes(GetProgramFolderFile("Record.log")); }

/// The audio stream of `file` as ffprobe reads it: "codec,sample rate,channels".
inline std::string ProbeStream(const std::string& file)
{
    std::string out = kelm::testing::RunCommand(
                          "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " +
                          kelm::testing::ShellQuote(file))
                          .output;
    std::erase(out, '\n');
    return out;
}

/// A message box's caption and two lines, each followed by "|".
inline std::string NoticeText(HWND box)
{
    std::string shown;
    for (const int id : {IDC_MESSAGE_LINE1, IDC_MESSAGE_LINE2}) shown += ItemText(box, id) + "|";
    char caption[128] = {};
    GetWindowTextA(box, caption, sizeof caption);
    return std::string(caption) + "|" + shown;
}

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

/// A progress dialog's run in its own session: the notice it ended with and what was said.
struct ProgressRun {
    /// Answers the next notice with Enter, keeping its texts.
    void AnswerNotice()
    {
        s.session.WhenModal({"", false, IDD_END_CONFIRM}, [this](HWND box) {
            notice = NoticeText(box);
            kelm::ui::InjectKey(VK_RETURN);
        });
    }
    /// Runs `dialog` (template `templateId`), Start pressed first unless `start` is false.
    INT_PTR Run(CDialog& dialog, int templateId, bool start = true)
    {
        if (start) s.session.WhenModal({"", false, templateId}, {{VK_RETURN, 0}});
        const INT_PTR result = dialog.DoModal();
        said = s.Said();
        return result;
    }

    DialogSession s;
    std::string notice;  ///< the notice's caption and lines; empty when none came
    Lines said;          ///< everything said during the run
};

}  // namespace kelm::dialogs::testing

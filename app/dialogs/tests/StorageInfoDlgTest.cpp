// The storage information dialog through the harness: the spoken sentences of its boxes, the
// announcement order, its colours and how it ends.
#include "app/dialogs/StorageInfoDlg.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/tests/DialogSession.h"
#include "platform/ui/ControlColors.h"
#include "platform/ui/Input.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::dialogs::testing::DialogSession;
using kelm::dialogs::testing::Lines;

namespace {

void Fill(CStorageInfoDlg& dialog)
{
    dialog.m_strFormat = "MP3 128kbps Mono";
    dialog.m_strRecordedTime = "1:05:09";
    dialog.m_strRecordedSize = "12.5 MB";
    dialog.m_strRemainingTime = "10:00:00";
    dialog.m_strRemainingSize = "2.0 GB";
}

/// What F9 has the dialog say, the boxes' texts and colours, and the end result of `endKey`.
/// The session is made before the dialog, which borrows its speaker.
struct Shown {
    Lines said;
    std::vector<std::string> texts;
    std::vector<kelm::ui::ControlColors> colours;
    INT_PTR result = 0;
};

Shown RunWith(DialogSession& s, CStorageInfoDlg& dialog, UINT endKey)
{
    Shown run;
    s.session.WhenModal({"", false, IDD_STORAGE_INFORMATION}, [&](HWND w) {
        s.Said();
        for (int id : {IDC_STORAGE_FORMAT, IDC_STORAGE_RECORDED_TIME, IDC_STORAGE_RECORDED_SIZE,
                       IDC_STORAGE_REMAINING_TIME, IDC_STORAGE_REMAINING_SIZE}) {
            char text[128] = {};
            GetDlgItemTextA(w, id, text, sizeof text);
            run.texts.emplace_back(text);
            run.colours.push_back(kelm::ui::AskControlColors(GetDlgItem(w, id)));
        }
        kelm::ui::InjectKey(VK_F9, 0, {}, kelm::ui::KeyAction::Press);
    });
    s.session.WhenModal({"", false, IDD_STORAGE_INFORMATION}, [&](HWND) {
        run.said = s.Said();
        kelm::ui::InjectKey(endKey);
    });
    run.result = dialog.DoModal();
    return run;
}

}  // namespace

// F9 says the title, the five sentences in order and the OK button; the boxes show the
// caller's texts as fields; OK and Escape both end with IDOK.
TEST(CStorageInfoDlgTest, SaysEachBoxInWordsAndEndsWithOk)
{
    for (const UINT endKey : {VK_RETURN, VK_ESCAPE}) {
        SCOPED_TRACE(endKey);
        DialogSession s;
        CStorageInfoDlg dialog;
        Fill(dialog);
        const Shown run = RunWith(s, dialog, endKey);
        EXPECT_EQ(run.result, IDOK);
        EXPECT_EQ(run.texts, (std::vector<std::string>{"MP3 128kbps Mono", "1:05:09", "12.5 MB", "10:00:00", "2.0 GB"}));
        for (const kelm::ui::ControlColors& colours : run.colours) {
            EXPECT_EQ(colours.text, GetSysColor(COLOR_WINDOWTEXT));
            EXPECT_EQ(colours.background, GetSysColor(COLOR_WINDOW));
        }
        EXPECT_EQ(run.said, (Lines{"stop", "queued Storage information.", "queued Recording Format. M P 3 128K B P S mono.",
                                   "queued Recorded time. 1hour 5minute 9second.,",
                                   "queued Recorded capacity. 12.5 mega bytes.",
                                   "queued Remaining time. 10hour 0minute 0second.",
                                   "queued Remaining capacity. 2.0 giga bytes.", "queued O.K. button."}));
    }
}

// Times and sizes to their spoken forms; what is no time or no known unit is said as given.
TEST(CStorageInfoDlgTest, TimesAndSizesInWords)
{
    struct Case {
        const char* time;
        const char* size;
        const char* timeSaid;
        const char* sizeSaid;
    };
    const Case cases[] = {
        {"1:05:09", "3 KB", "1hour 5minute 9second", "3 kiro bytes"},
        {"10:00:00", "1024.0 MB", "10hour 0minute 0second", "1024.0 mega bytes"},
        {"0:05:09", "0.5 GB", "5minute 9second", "0.5 giga bytes"},
        {"0:00:00", "12 TB", "0minute 0second", "12 TB"},
        {"unknown", "", "unknown", ""},
        {"5:09", "7 bytes", "5:09", "7 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        DialogSession s;
        CStorageInfoDlg dialog;
        Fill(dialog);
        dialog.m_strRemainingTime = c.time;
        dialog.m_strRemainingSize = c.size;
        const Shown run = RunWith(s, dialog, VK_RETURN);
        ASSERT_EQ(run.said.size(), 8u) << ::testing::PrintToString(run.said);
        EXPECT_EQ(run.said[5], std::string("queued Remaining time. ") + c.timeSaid + ".");
        EXPECT_EQ(run.said[6], std::string("queued Remaining capacity. ") + c.sizeSaid + ".");
    }
}

// The voice guidance settings by keys through the harness: what each stored state opens on,
// how the recording choice follows the editing one, what OK stores and what the speaker's
// flag becomes, and a store that fails.
#include "app/dialogs/CGuidanceSettingDlg.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/tests/DialogSession.h"
#include "app/shellbase/Settings.h"
#include "platform/Registry.h"
#include "platform/ui/Input.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::dialogs::testing::DialogSession;
using kelm::dialogs::testing::Lines;
using kelm::dialogs::testing::Read;
using kelm::dialogs::testing::Store;
using kelm::dialogs::testing::Stored;
using kelm::shell::reg::kRecordingGuidance;
using kelm::shell::reg::kVoiceGuidance;

namespace {

// These values double as the combo box indexes: a stored 0 opens on item 0 and a stored 1 on item
// 1, so one table row can give both what is stored and what is shown.
constexpr DWORD kOn = 0;
constexpr DWORD kOff = 1;

// Indexes are those of the combo boxes, with -1 where nothing is selected. The defaulted
// comparison lets a test check the whole state, or a vector of states, at once.
struct Shown {
    int editing, recording;
    bool recordingEnabled;
    bool operator==(const Shown&) const = default;
};

// Reads the live controls, so it has to run from a step inside the modal loop, while the window
// still exists.
Shown Look(HWND dialog)
{
    const auto selected = [dialog](int id) {
        // CB_GETCURSEL answers CB_ERR, which is -1, when no item is selected; the rows with
        // missing or unknown values expect that number.
        return static_cast<int>(SendMessageA(GetDlgItem(dialog, id), CB_GETCURSEL, 0, 0));
    };
    return {selected(IDC_GUIDANCE_EDITING), selected(IDC_GUIDANCE_RECORDING),
            IsWindowEnabled(GetDlgItem(dialog, IDC_GUIDANCE_RECORDING)) != FALSE};
}

// The first test calls this by hand for its failure message; {1, 1, false} becomes "1/1 disabled".
std::string PrintTo(const Shown& s)
{
    return std::to_string(s.editing) + "/" + std::to_string(s.recording) + (s.recordingEnabled ? " enabled" : " disabled");
}

}  // namespace

TEST(CGuidanceSettingDlgTest, OpensOnTheStoredStateAndOkStoresOnlyWhatIsChosen)
{
    struct Case {
        const char* name;
        // An empty Stored means that the value is absent from the settings, which differs from a
        // stored 0.
        Stored editing, recording;  // stored before
        // The last key closes the dialog, and the expected result is derived from it.
        std::vector<std::pair<UINT, UINT>> keys;
        Shown opened;
        Stored wantEditing, wantRecording;  // stored after
        BOOL wantFlag;                      // the speaker's flag, TRUE before
    };
    // In "off/off, Up, Enter" the dialog opens as {1, 1, false}; Up moves editing to 0, which
    // enables recording and sets it to 0, so OK stores 0 and 0 and the flag stays TRUE.
    const Case cases[] = {
        {"on/on, Enter", kOn, kOn, {{VK_RETURN, 0}}, {0, 0, true}, kOn, kOn, TRUE},
        {"on/off, Enter", kOn, kOff, {{VK_RETURN, 0}}, {0, 1, true}, kOn, kOff, TRUE},
        {"off/on: recording forced off", kOff, kOn, {{VK_RETURN, 0}}, {1, 1, false}, kOff, kOff, FALSE},
        {"off/off, Up, Enter", kOff, kOff, {{VK_UP, 0}, {VK_RETURN, 0}}, {1, 1, false}, kOn, kOn, TRUE},
        {"on/on, Down, Enter", kOn, kOn, {{VK_DOWN, 0}, {VK_RETURN, 0}}, {0, 0, true}, kOff, kOff, FALSE},
        {"nothing stored, Enter: nothing written", {}, {}, {{VK_RETURN, 0}}, {-1, -1, true}, {}, {}, TRUE},
        {"other values select nothing", 7, kOff, {{VK_RETURN, 0}}, {-1, 1, true}, 7, kOff, TRUE},
        {"on/on, Escape", kOn, kOn, {{VK_DOWN, 0}, {VK_ESCAPE, 0}}, {0, 0, true}, kOn, kOn, TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogSession s;  // a fresh settings store each
        // Has to follow the session, which brings the fresh store, and precede Run, since the
        // opening state comes from these values.
        Store(kVoiceGuidance, c.editing);
        Store(kRecordingGuidance, c.recording);
        // Starting from TRUE makes a FALSE afterwards proof that OK changed the flag.
        s.speaker.SetGuidanceOn(TRUE);
        CGuidanceSettingDlg dialog;
        Shown opened{};
        const INT_PTR result = s.Run(dialog, IDD_VOICE_GUIDANCE, c.keys, [&](HWND w) { opened = Look(w); });
        EXPECT_EQ(result, c.keys.back().first == VK_ESCAPE ? IDCANCEL : IDOK);
        EXPECT_EQ(opened, c.opened) << PrintTo(opened);
        EXPECT_EQ(Read(kVoiceGuidance), c.wantEditing);
        EXPECT_EQ(Read(kRecordingGuidance), c.wantRecording);
        EXPECT_EQ(s.speaker.IsGuidanceOn(), c.wantFlag);
        const Lines said = s.Said();
        // Guards back() below, which is undefined on an empty vector.
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.back(), result == IDOK ? "now Done" : "now Cancel") << ::testing::PrintToString(said);
    }
}

TEST(CGuidanceSettingDlgTest, RecordingFollowsEditingAndTheTitleAndLabelsAreSpoken)
{
    DialogSession s;
    Store(kVoiceGuidance, kOn);
    Store(kRecordingGuidance, kOff);
    CGuidanceSettingDlg dialog;
    std::vector<Shown> shown;
    Lines opened;
    const UINT keys[] = {VK_DOWN, VK_UP, VK_TAB, VK_RETURN};
    for (const UINT key : keys) {
        // Each key gets its own step, and the state is taken before the key goes in, so entry n
        // shows the effect of the first n keys. The key is captured by value because the steps run
        // in DoModal, after this loop has ended.
        s.session.WhenModal({"", false, IDD_VOICE_GUIDANCE}, [&, key](HWND w) {
            if (opened.empty()) opened = s.Said();
            shown.push_back(Look(w));
            kelm::ui::InjectKey(key);
        });
    }
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // Editing off forces recording off and disables it; on again enables it with On.
    EXPECT_EQ(shown, (std::vector<Shown>{{0, 1, true}, {1, 1, false}, {0, 0, true}, {0, 0, true}}));
    EXPECT_EQ(opened, (Lines{"stop", "queued Setting of the voice guidance.", "queued Guidance at editing.", "queued On"}));
    // Recording began as Off, and switching editing off and on again does not bring that back.
    EXPECT_EQ(Read(kRecordingGuidance), Stored(kOn));
}

// A value that cannot be stored: "Access error." is heard, the dialog stays open, and neither
// the settings nor the speaker's flag change, also when the first of the two was stored.
TEST(CGuidanceSettingDlgTest, AFailedStoreSaysAccessErrorAndChangesNothing)
{
    struct Case {
        const char* name;
        Stored editing, recording;
        // Counted from 1: editing is saved first, recording second.
        int failingSave;
    };
    const Case cases[] = {
        {"the first save", kOn, kOn, 1},
        {"the second save: the first is undone", kOn, kOn, 2},
        {"the second save: the missing first is removed again", {}, kOn, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogSession s;
        Store(kVoiceGuidance, c.editing);
        Store(kRecordingGuidance, c.recording);
        s.speaker.SetGuidanceOn(TRUE);
        CGuidanceSettingDlg dialog;
        Lines atNotice;
        bool stillOpen = false;
        s.session.WhenModal({"", false, IDD_VOICE_GUIDANCE}, {{VK_UP, 0}});  // a choice of On when none
        // Leaves both choices at Off, so a save that was not undone would differ from the stored
        // On or the missing value.
        s.session.WhenModal({"", false, IDD_VOICE_GUIDANCE}, {{VK_DOWN, 0}});
        s.session.WhenModal({"", false, IDD_VOICE_GUIDANCE}, {{VK_RETURN, 0}});
        s.session.WhenModal({"", false, IDD_END_CONFIRM}, [&](HWND) {
            atNotice = s.Said();
            kelm::ui::InjectKey(VK_RETURN);
        });
        // Reached only if the dialog is still modal after the notice closes; its Escape is what
        // makes the result IDCANCEL.
        s.session.WhenModal({"", false, IDD_VOICE_GUIDANCE}, [&](HWND) {
            stillOpen = true;
            kelm::ui::InjectKey(VK_ESCAPE);
        });
        INT_PTR result = 0;
        {
            // Made after the Store calls above, so that the count covers the dialog's own saves,
            // and gone before the settings are read back.
            kelm::platform::FailNthRegistrySave failure(c.failingSave);
            result = dialog.DoModal();
        }
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_TRUE(stillOpen);
        EXPECT_NE(std::find(atNotice.begin(), atNotice.end(), "now Access error."), atNotice.end())
            << ::testing::PrintToString(atNotice);
        EXPECT_EQ(std::find(atNotice.begin(), atNotice.end(), "now Done"), atNotice.end());
        // Compared with the starting value, so in the last case the setting must be absent again.
        EXPECT_EQ(Read(kVoiceGuidance), c.editing);
        EXPECT_EQ(Read(kRecordingGuidance), c.recording);
        EXPECT_TRUE(s.speaker.IsGuidanceOn());
    }
}

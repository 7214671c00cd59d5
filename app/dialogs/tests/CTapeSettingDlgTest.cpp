// The tape export settings by keys through the harness: what it opens on, the refusals of
// OK in their order (notice said, dialog open, nothing stored), the twelve values and the
// output format an OK stores and gives, Cancel, and the folder browser.
#include "app/dialogs/CTapeSettingDlg.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/tests/DialogSession.h"
#include "app/shellbase/RecFormat.h"
#include "app/shellbase/Settings.h"
#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/Input.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::dialogs::testing::DialogSession;
using kelm::dialogs::testing::ItemText;
using kelm::dialogs::testing::Lines;
namespace reg = kelm::shell::reg;

namespace {

// Returns the raw bytes of user.reg. The tests compare them before and after a run, so a change to
// any setting shows, not only to the tape values.
std::string SettingsFile() { return kelm::testing::ReadFileBytes(kelm::platform::GetRegistryFolder() + "user.reg"); }

// Gives the text of the selected row, or an empty string when no row is selected. The opening test
// relies on that to expect "" for a list whose stored value fits no row.
std::string ComboText(HWND dialog, int id)
{
    // CB_GETCURSEL answers CB_ERR, which is -1, when nothing is selected; the row check below
    // keeps that from being passed on as a row number.
    const auto row = static_cast<int>(SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0));
    char text[256] = {};
    if (row >= 0) SendDlgItemMessageA(dialog, id, CB_GETLBTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(text));
    return text;
}

/// What the dialog shows: format, length, file, folder, four silences, four on/off lists.
using Shown = std::vector<std::string>;
// The order of the pushes is the order of the expected lists in the opening test: four main
// fields, silences A begin, A end, B begin, B end, then the switches. Moving one here means moving
// it in each case there.
Shown Look(HWND w)
{
    Shown shown = {ComboText(w, IDC_TAPE_FORMAT), ItemText(w, IDC_TAPE_LENGTH), ItemText(w, IDC_TAPE_FILE_NAME),
                   ItemText(w, IDC_TAPE_FOLDER)};
    for (const int id : {IDC_TAPE_SILENCE_A_BEGIN, IDC_TAPE_SILENCE_A_END, IDC_TAPE_SILENCE_B_BEGIN, IDC_TAPE_SILENCE_B_END})
        shown.push_back(ItemText(w, id));
    for (const int id : {IDC_TAPE_ADJUST_B, IDC_TAPE_GUIDE_TOP, IDC_TAPE_GUIDE_TAIL, IDC_TAPE_GUIDE_TAIL2})
        shown.push_back(ComboText(w, id));
    return shown;
}

// Reads a stored string, with "(absent)" for one that can't be read. That keeps a missing value
// apart from a stored empty one, which the case with an empty prefix expects.
std::string StoredText(const char* name)
{
    char text[MAX_PATH + 1] = {};
    if (ReadUserRegValue(name, text, sizeof text, REG_SZ) != 0) return "(absent)";
    return text;
}

// Matches a whole line, prefix such as "now " included, where the function of the same name in
// DialogSession.h accepts a part of a line. Bringing that one in with a using declaration would
// make the calls here ambiguous.
bool Holds(const Lines& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

/// A folder that exists for the whole run.
const std::string& OutputFolder()
{
    // Being static, the directory is made at the first call and kept until the program ends, so
    // the refusal and the storing tests share one path.
    static const kelm::testing::TempDir folder;
    return folder.Path();
}

/// The edits a case fills (control, text) before OK.
using Typed = std::vector<std::pair<int, std::string>>;

// Sets the texts directly, without key presses, in the order listed. A control that isn't listed
// keeps what the dialog opened with.
void Fill(HWND w, const Typed& typed)
{
    for (const auto& [id, text] : typed) SetDlgItemTextA(w, id, text.c_str());
}

}  // namespace

// Each case writes its settings, opens the dialog, reads it and leaves with Escape. The settings
// file must then be the same as just before the dialog opened.
TEST(CTapeSettingDlgTest, OpensOnTheStoredValuesOrTheirDefaultsAndCancelStoresNothing)
{
    struct Case {
        const char* name;
        // A setting left out here stays absent, so the dialog has to show its default.
        std::vector<std::pair<const char*, DWORD>> numbers;
        std::vector<std::pair<const char*, std::string>> texts;
        Shown shown;
    };
    // The format setting is the row itself: 7 selects "MP3 32kbps Mono", while 10 matches no row
    // and shows "". A switch stores 1 for On and 0 for Off, though On is row 0, so a stored 2
    // selects nothing either.
    const Case cases[] = {
        {"nothing stored", {}, {}, {"PCM 44.1kHz Stereo", "120", "TAPE", "", "10", "10", "10", "10", "On", "On", "On", "On"}},
        {"stored values; a prefix cut to four characters; On is row 0",
         {{reg::kTapeAudio, 7}, {reg::kTapeSize, 90}, {reg::kTapeNoVocA1, 3}, {reg::kTapeNoVocA2, 4},
          {reg::kTapeNoVocB1, 5}, {reg::kTapeNoVocB2, 6}, {reg::kTapeAdjustB, 0}, {reg::kTapeGuideTop, 1},
          {reg::kTapeGuideTail, 0}, {reg::kTapeGuideTail2, 1}},
         {{reg::kTapeFile, "BOOKS"}, {reg::kTapeFolder, "/tapes/"}},
         {"MP3 32kbps Mono", "90", "BOOK", "/tapes/", "3", "4", "5", "6", "Off", "On", "Off", "On"}},
        {"a format row and a switch no list holds select nothing", {{reg::kTapeAudio, 10}, {reg::kTapeGuideTop, 2}}, {},
         {"", "120", "TAPE", "", "10", "10", "10", "10", "On", "", "On", "On"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new session that starts without the settings of the one before: the
        // third expects the default length 120 although the second stored 90.
        DialogSession s;
        for (const auto& [name, value] : c.numbers) ASSERT_EQ(WriteUserRegDword(name, value), 0);
        // The size passed counts the terminating zero, hence the + 1.
        for (const auto& [name, text] : c.texts)
            ASSERT_EQ(WriteUserRegValue(name, text.c_str(), static_cast<DWORD>(text.size() + 1), REG_SZ), 0);
        // Taken after the case's own writes, so a later difference can only come from the dialog's
        // run.
        const std::string before = SettingsFile();
        CTapeSettingDlg dialog;
        Shown shown;
        // Run queues the look ahead of the Escape, and each takes its own idle visit, so the
        // controls are read while the window still exists.
        EXPECT_EQ(s.Run(dialog, IDD_TAPE_EXPORT, {{VK_ESCAPE, 0}}, [&](HWND w) { shown = Look(w); }), IDCANCEL);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(SettingsFile(), before);
        const Lines said = s.Said();
        EXPECT_TRUE(Holds(said, "queued Setting of the tape export.")) << ::testing::PrintToString(said);
        EXPECT_TRUE(Holds(said, "queued Recording format.")) << ::testing::PrintToString(said);
    }
}

// Each refusal: its notice said, the dialog still open with the user's text, nothing stored.
// The checks run in order, so an earlier fault is the one reported.
TEST(CTapeSettingDlgTest, OkRefusesWhatCannotBeExportedAndStoresNothing)
{
    // A path that exists but isn't a directory, for the case that gives a file as the folder.
    const std::string file = OutputFolder() + "/notes.txt";
    kelm::testing::WriteFileBytes(file, "not a folder");
    const std::string lengthNotice = "now You can set the length of the tape from 1 to 240 minutes.";
    const std::string nameNotice =
        "now The file name is allowed alphabetical or numerical half size code or under bar up to 4 characters.";
    const std::string folderNotice = "now Selecting folder does not exist. Select again.";
    // The argument is the limit for one side, half the tape in seconds: 120 minutes give 120 * 60
    // / 2 = 3600, and 10 minutes give 300.
    const auto silenceNotice = [](int seconds) {
        return "now You can set the total length of the silence from 0 to " + std::to_string(seconds) +
               " seconds for each side.";
    };
    struct Case {
        const char* name;
        // The first entry is the one read back after the notice, to see that the user's text was
        // kept.
        Typed typed;
        std::string notice;
        std::string line2;  // the notice's second line; "" not looked at
    };
    // The silence cases sit just past the limit: 1801 + 1800 = 3601 against 3600, with the sides
    // swapped in the next one. On the 10-minute tape 301 alone exceeds 300. The case with two
    // faults shows the order of the checks, as only the prefix notice is expected.
    const Case cases[] = {
        {"length 241", {{IDC_TAPE_LENGTH, "241"}}, lengthNotice, "from 1 to 240 minutes."},
        {"length 0", {{IDC_TAPE_LENGTH, "0"}}, lengthNotice, ""},
        {"length 12a", {{IDC_TAPE_LENGTH, "12a"}}, lengthNotice, ""},
        {"length empty", {{IDC_TAPE_LENGTH, ""}}, lengthNotice, ""},
        {"prefix in lower case", {{IDC_TAPE_FILE_NAME, "ab"}}, nameNotice, "digits, capital letters or under bar."},
        {"prefix of five characters", {{IDC_TAPE_FILE_NAME, "ABCDE"}}, nameNotice, ""},
        {"prefix with a blank", {{IDC_TAPE_FILE_NAME, "A B"}}, nameNotice, ""},
        {"the prefix is checked before the length", {{IDC_TAPE_FILE_NAME, "ab"}, {IDC_TAPE_LENGTH, "0"}}, nameNotice, ""},
        {"no folder", {{IDC_TAPE_FOLDER, ""}}, folderNotice, ""},
        {"a missing folder", {{IDC_TAPE_FOLDER, OutputFolder() + "/missing"}}, folderNotice, ""},
        {"a file for a folder", {{IDC_TAPE_FOLDER, file}}, folderNotice, ""},
        {"1801 + 1800 s of side A on a 120-minute tape",
         {{IDC_TAPE_SILENCE_A_BEGIN, "1801"}, {IDC_TAPE_SILENCE_A_END, "1800"}}, silenceNotice(3600),
         "can be 0 to 3600 seconds in total."},
        {"1800 + 1801 s of side B", {{IDC_TAPE_SILENCE_B_BEGIN, "1800"}, {IDC_TAPE_SILENCE_B_END, "1801"}}, silenceNotice(3600),
         ""},
        {"one silence over a 10-minute tape's side", {{IDC_TAPE_LENGTH, "10"}, {IDC_TAPE_SILENCE_B_BEGIN, "301"}},
         silenceNotice(300), ""},
        {"a silence that is no number", {{IDC_TAPE_SILENCE_A_END, "-1"}}, silenceNotice(3600), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogSession s;
        // The folder's default is empty, which OK refuses. Storing a good one first leaves the
        // case's own edit as the fault to be reported.
        ASSERT_EQ(WriteUserRegValue(reg::kTapeFolder, OutputFolder().c_str(), static_cast<DWORD>(OutputFolder().size() + 1),
                                    REG_SZ),
                  0);
        const std::string before = SettingsFile();
        CTapeSettingDlg dialog;
        Lines atNotice;
        std::string line2;
        bool stillOpen = false;
        // The four answers are used up in the order queued: fill the controls, press Enter for OK,
        // answer the notice, then look at the dialog again. Changing the order would press OK on
        // unedited controls.
        s.session.WhenModal({"", false, IDD_TAPE_EXPORT}, [&](HWND w) { Fill(w, c.typed); });
        s.session.WhenModal({"", false, IDD_TAPE_EXPORT}, {{VK_RETURN, 0}});
        // The speech and the box's text are collected before Enter is injected, since that key
        // closes the notice.
        s.session.WhenModal({"", false, IDD_END_CONFIRM}, [&](HWND w) {
            atNotice = s.Said();
            // An empty line2 is found in any text, so it comes back as "" and the check further
            // down is skipped for it.
            line2 = kelm::uitesting::Snapshot(w).find(c.line2) != std::string::npos ? c.line2 : "(not shown)";
            kelm::ui::InjectKey(VK_RETURN);
        });
        // Runs only if the dialog goes idle again after the notice. Had OK closed it, stillOpen
        // would remain false and the result wouldn't be IDCANCEL.
        s.session.WhenModal({"", false, IDD_TAPE_EXPORT}, [&](HWND w) {
            stillOpen = c.typed.empty() || ItemText(w, c.typed.front().first) == c.typed.front().second;
            kelm::ui::InjectKey(VK_ESCAPE);
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        EXPECT_TRUE(stillOpen);
        EXPECT_TRUE(Holds(atNotice, c.notice)) << ::testing::PrintToString(atNotice);
        // "now Done" is the last thing said after an accepted OK, as the storing test checks, so
        // it must not be heard by the time of the notice.
        EXPECT_FALSE(Holds(atNotice, "now Done"));
        if (!c.line2.empty()) {
            EXPECT_EQ(line2, c.line2);
        }
        EXPECT_EQ(SettingsFile(), before);
    }
}

// OK stores the twelve values, read back from the store, and gives the output format of the
// chosen row (WAV for a PCM row, MP3 with the row's bit rate otherwise), the folder and the
// prefix.
TEST(CTapeSettingDlgTest, OkStoresTheTwelveValuesAndGivesTheOutputFormat)
{
    const std::string folder = OutputFolder();
    struct Case {
        const char* name;
        int row;
        Typed typed;
        // Rows to select, not values to store: row 0 is On and is stored as 1, row 1 is Off and is
        // stored as 0.
        std::vector<int> switchRows;  // adjust, top, tail, tail2
        KELMSOUNDINFO sound;
    };
    // The braces zero the fields that aren't set, so the PCM case also expects a coding kind and
    // bit rate of 0 in the bytewise comparison at the end.
    KELMSOUNDINFO pcm{};
    pcm.dwSamplesPerSec = 44100, pcm.dwChannels = 1, pcm.dwBytesPerSample = 2;
    KELMSOUNDINFO mp3{};
    mp3.dwSamplesPerSec = 22050, mp3.dwChannels = 1, mp3.dwBytesPerSample = 2, mp3.dwCodingKind = 2, mp3.dwBitRate = 32000;
    // The limits are inclusive: 1800 + 1800 and 0 + 3600 both make exactly 3600. A 1-minute tape
    // has 30 seconds a side, and 2 + 3 and 4 + 5 stay below that. The folder is given once without
    // and once with an added separator, and both must be stored in the same form.
    const Case cases[] = {
        {"a PCM row; 1800 + 1800 s of silence fill a 120-minute tape's side exactly", 1,
         {{IDC_TAPE_LENGTH, "120"}, {IDC_TAPE_FILE_NAME, "B_01"}, {IDC_TAPE_FOLDER, folder},
          {IDC_TAPE_SILENCE_A_BEGIN, "1800"}, {IDC_TAPE_SILENCE_A_END, "1800"}, {IDC_TAPE_SILENCE_B_BEGIN, "0"},
          {IDC_TAPE_SILENCE_B_END, "3600"}},
         {1, 0, 1, 0}, pcm},
        {"an MP3 row; an empty prefix; a 1-minute tape", 7,
         {{IDC_TAPE_LENGTH, "1"}, {IDC_TAPE_FILE_NAME, ""}, {IDC_TAPE_FOLDER, folder + "/"},
          {IDC_TAPE_SILENCE_A_BEGIN, "2"}, {IDC_TAPE_SILENCE_A_END, "3"}, {IDC_TAPE_SILENCE_B_BEGIN, "4"},
          {IDC_TAPE_SILENCE_B_END, "5"}},
         {0, 1, 0, 1}, mp3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogSession s;
        CTapeSettingDlg dialog;
        s.session.WhenModal({"", false, IDD_TAPE_EXPORT}, [&](HWND w) {
            Fill(w, c.typed);
            SendDlgItemMessageA(w, IDC_TAPE_FORMAT, CB_SETCURSEL, static_cast<WPARAM>(c.row), 0);
            const int lists[] = {IDC_TAPE_ADJUST_B, IDC_TAPE_GUIDE_TOP, IDC_TAPE_GUIDE_TAIL, IDC_TAPE_GUIDE_TAIL2};
            for (size_t i = 0; i < 4; ++i)
                SendDlgItemMessageA(w, lists[i], CB_SETCURSEL, static_cast<WPARAM>(c.switchRows[i]), 0);
        });
        s.session.WhenModal({"", false, IDD_TAPE_EXPORT}, {{VK_RETURN, 0}});
        // An assertion rather than an expectation, because the stored values and the dialog's
        // members checked below mean something only after an accepted OK.
        ASSERT_EQ(dialog.DoModal(), IDOK);
        // Finds the text the case typed into a control, or "" if it has none. std::stoul throws on
        // an empty string, so each case has to list the length and all four silences.
        const auto typed = [&c](int id) {
            for (const auto& [control, text] : c.typed)
                if (control == id) return text;
            return std::string();
        };
        // An absent setting reads as 0xDEAD, which no case expects. With 0 instead, a value that
        // was never stored could pass where 0 is the right answer, as for an Off switch.
        const auto number = [](const char* name) { return kelm::dialogs::testing::Read(name).value_or(0xDEADu); };
        EXPECT_EQ(number(reg::kTapeAudio), static_cast<DWORD>(c.row));
        EXPECT_EQ(number(reg::kTapeSize), std::stoul(typed(IDC_TAPE_LENGTH)));
        EXPECT_EQ(StoredText(reg::kTapeFile), typed(IDC_TAPE_FILE_NAME));
        EXPECT_EQ(StoredText(reg::kTapeFolder), folder + "/") << "one separator at the end";
        // What the export is handed is what was stored.
        EXPECT_EQ(std::string(dialog.m_strOutputFolder), folder + "/");
        EXPECT_EQ(std::string(dialog.m_strPrefix), typed(IDC_TAPE_FILE_NAME));
        EXPECT_EQ(number(reg::kTapeNoVocA1), std::stoul(typed(IDC_TAPE_SILENCE_A_BEGIN)));
        EXPECT_EQ(number(reg::kTapeNoVocA2), std::stoul(typed(IDC_TAPE_SILENCE_A_END)));
        EXPECT_EQ(number(reg::kTapeNoVocB1), std::stoul(typed(IDC_TAPE_SILENCE_B_BEGIN)));
        EXPECT_EQ(number(reg::kTapeNoVocB2), std::stoul(typed(IDC_TAPE_SILENCE_B_END)));
        const char* switches[] = {reg::kTapeAdjustB, reg::kTapeGuideTop, reg::kTapeGuideTail, reg::kTapeGuideTail2};
        // Turns the selected row into the stored switch: row 0 gives 1 and row 1 gives 0.
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(number(switches[i]), static_cast<DWORD>(1 - c.switchRows[i])) << switches[i];
        EXPECT_EQ(std::memcmp(&dialog.m_SoundInfo, &c.sound, sizeof c.sound), 0)
            << dialog.m_SoundInfo.dwCodingKind << " " << dialog.m_SoundInfo.dwBitRate << " "
            << dialog.m_SoundInfo.dwSamplesPerSec << " " << dialog.m_SoundInfo.dwChannels;
        EXPECT_EQ(s.Said().back(), "now Done");
    }
}

// "..." and Alt+F open the browser titled for the output folder; a chosen folder fills the
// edit, a cancelled one leaves it.
TEST(CTapeSettingDlgTest, TheBrowserFillsTheOutputFolder)
{
    // Declared outside the loop, so the folder is there for the browser in all the cases.
    kelm::testing::TempDir temp;
    const std::string start = temp.Path();
    struct Case {
        const char* name;
        std::function<void(HWND)> open;
        UINT answer;
        std::string shown;
    };
    // The Escape case first puts another path into the edit, different from the stored one, so
    // that it can be told whether the cancelled browser left the text alone.
    const Case cases[] = {
        {"the button, Enter", [](HWND w) { SendDlgItemMessageA(w, IDC_TAPE_SELECT_FOLDER, BM_CLICK, 0, 0); }, VK_RETURN, start},
        {"Alt+F, Enter", [](HWND) { kelm::ui::InjectKey('F', kelm::ui::kAlt); }, VK_RETURN, start},
        {"Alt+F, Escape", [](HWND w) {
             SetDlgItemTextA(w, IDC_TAPE_FOLDER, "/somewhere/else");
             kelm::ui::InjectKey('F', kelm::ui::kAlt);
         },
         VK_ESCAPE, "/somewhere/else"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogSession s;
        ASSERT_EQ(WriteUserRegValue(reg::kTapeFolder, start.c_str(), static_cast<DWORD>(start.size() + 1), REG_SZ), 0);
        CTapeSettingDlg dialog;
        std::string shown;
        s.session.WhenModal({"", false, IDD_TAPE_EXPORT}, c.open);
        // The browser is recognised by its caption alone, so this step also checks the title. It
        // has to be queued between the two visits to the settings dialog.
        s.session.WhenModal({"Select the output folder."}, {{c.answer, 0}});
        // The edit is read once the browser has closed. Escape then ends the settings dialog,
        // which is why the result is IDCANCEL even where a folder was chosen.
        s.session.WhenModal({"", false, IDD_TAPE_EXPORT}, [&](HWND w) {
            shown = ItemText(w, IDC_TAPE_FOLDER);
            kelm::ui::InjectKey(VK_ESCAPE);
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        EXPECT_EQ(shown, c.shown);
    }
}

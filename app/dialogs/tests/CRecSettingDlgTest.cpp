// The recording settings by keys through the harness: what each stored value opens on and
// says, that a plain OK leaves the settings file as it was and one change stores only that
// value, the folder check, the folder browser, a store that fails, and the stored reals under
// a locale with a decimal comma.
#include "app/dialogs/CRecSettingDlg.h"

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/tests/DialogSession.h"
#include "app/shellbase/Settings.h"
#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"
#include "platform/ui/Input.h"
#include "plugins/resources-en/KvrIds.h"

using kelm::dialogs::testing::DialogSession;
using kelm::dialogs::testing::Lines;
namespace reg = kelm::shell::reg;

namespace {

/// A stored value: a number or a text (kept with its terminator).
using Value = std::variant<DWORD, std::string>;
using Values = std::vector<std::pair<const char*, Value>>;

void Store(const Values& values)
{
    for (const auto& [name, value] : values) {
        if (const DWORD* number = std::get_if<DWORD>(&value))
            ASSERT_EQ(WriteUserRegDword(name, *number), 0);
        else
            ASSERT_EQ(WriteUserRegValue(name, std::get<std::string>(value).c_str(),
                                        static_cast<DWORD>(std::get<std::string>(value).size() + 1), REG_SZ),
                      0);
    }
}

/// Every value of the settings key: name, type and bytes.
std::map<std::string, std::pair<DWORD, std::string>> StoredValues()
{
    std::map<std::string, std::pair<DWORD, std::string>> values;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, KELMREC_SETTINGS_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS) return values;
    for (DWORD index = 0;; ++index) {
        char name[256];
        BYTE data[1024];
        DWORD nameLength = sizeof name, size = sizeof data, type = 0;
        if (RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
        values[name] = {type, std::string(reinterpret_cast<char*>(data), size)};
    }
    RegCloseKey(key);
    return values;
}

std::string SettingsFile() { return kelm::testing::ReadFileBytes(kelm::platform::GetRegistryFolder() + "user.reg"); }

/// The combo boxes in tab order and the text each shows ("" for none), then the folder.
constexpr int kCombos[] = {IDC_REC_PAUSE_TIME, IDC_REC_NOISE_LEVEL, IDC_REC_SECTION_PAUSE, IDC_REC_NEW_FILE,
                           IDC_REC_STOP_TIME,  IDC_REC_SPEED,       IDC_REC_DC_OFFSET,     IDC_REC_SOUND_BOOST,
                           IDC_REC_MP3_QUALITY, IDC_REC_START_TIMING};
using Shown = std::vector<std::string>;

std::string TextOf(HWND window)
{
    char text[512] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

Shown Look(HWND dialog)
{
    Shown shown;
    for (const int id : kCombos) {
        const HWND combo = GetDlgItem(dialog, id);
        const auto row = static_cast<int>(SendMessageA(combo, CB_GETCURSEL, 0, 0));
        char text[256] = {};
        if (row >= 0) SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(text));
        shown.push_back(text);
    }
    shown.push_back(TextOf(GetDlgItem(dialog, IDC_REC_FOLDER)));
    return shown;
}

/// What a first start shows: every value absent or the program's defaults.
const Shown kFirstStart = {"0.4seconds", "(-22dB)", "Nothing", "Yes", "Nothing", "Normal speed(1X)", "On", "Off",
                           "Standard", "Audio detected", ""};

/// kFirstStart with the combo (index into kCombos) showing `text`.
Shown With(size_t combo, const std::string& text)
{
    Shown shown = kFirstStart;
    shown[combo] = text;
    return shown;
}

/// A folder that exists for the whole run.
const std::string& ExistingFolder()
{
    static const kelm::testing::TempDir folder;
    return folder.Path();
}

struct OpenCase {
    std::string name;
    Values stored;
    Shown shown;
};

std::vector<OpenCase> OpenCases()
{
    std::vector<OpenCase> cases = {
        {"nothing stored", {}, kFirstStart},
        {"the program's first-start values",
         {{reg::kNoiseLevel, "-31.0"}, {reg::kPauseTime, DWORD{400}}, {reg::kAutoAddSection, DWORD{0}},
          {reg::kAutoCreateFile, DWORD{1}}, {reg::kAutoRecordStop, DWORD{0}}, {reg::kRecordSpeed, DWORD{1}},
          {reg::kSoundBoost, "0.0"}, {reg::kCdOnTheFly, DWORD{0}}},
         kFirstStart},
        // Values no row holds.
        {"noise -28.5", {{reg::kNoiseLevel, "-28.5"}}, kFirstStart},
        {"noise with a decimal comma", {{reg::kNoiseLevel, "-28,0"}}, kFirstStart},
        {"noise not a number", {{reg::kNoiseLevel, "loud"}}, kFirstStart},
        {"noise empty", {{reg::kNoiseLevel, ""}}, kFirstStart},
        {"pause 350", {{reg::kPauseTime, DWORD{350}}}, With(0, "0.3seconds")},
        {"section 1500", {{reg::kAutoAddSection, DWORD{1500}}}, With(2, "")},
        {"stop 45000", {{reg::kAutoRecordStop, DWORD{45000}}}, With(4, "")},
        {"speed 3", {{reg::kRecordSpeed, DWORD{3}}}, kFirstStart},
        {"boost 1.5", {{reg::kSoundBoost, "1.5"}}, With(7, "")},
        {"create file 7 is yes", {{reg::kAutoCreateFile, DWORD{7}}}, kFirstStart},
        {"MP3 quality 7", {{reg::kEncodeQuality, DWORD{7}}}, kFirstStart},
        {"record start 5", {{reg::kRecordStart, DWORD{5}}}, With(9, "")},
        {"a folder", {{reg::kCreationFolder, ExistingFolder()}}, With(10, ExistingFolder())},
    };
    // Each row of each list.
    const std::pair<DWORD, const char*> pauses[] = {{100, "0.1seconds"}, {200, "0.2seconds"}, {300, "0.3seconds"},
                                                    {400, "0.4seconds"}, {500, "0.5seconds"}, {600, "0.6seconds"},
                                                    {700, "0.7seconds"}, {800, "0.8seconds"}, {900, "0.9seconds"},
                                                    {1000, "1.0second"}};
    for (const auto& [ms, text] : pauses) cases.push_back({"pause " + std::to_string(ms), {{reg::kPauseTime, ms}}, With(0, text)});
    const std::pair<const char*, const char*> noises[] = {
        {"-20.0", "(-20dB)High"}, {"-22.0", "(-22dB)"}, {"-24.0", "(-24dB)"},        {"-26.0", "(-26dB)"},
        {"-28.0", "(-28dB)Normal"}, {"-30.0", "(-30dB)"}, {"-32.0", "(-32dB)"},      {"-34.0", "(-34dB)"},
        {"-36.0", "(-36dB)"},     {"-38.0", "(-38dB)"}, {"-40.0", "(-40dB)Low"}};
    for (const auto& [db, text] : noises) cases.push_back({std::string("noise ") + db, {{reg::kNoiseLevel, db}}, With(1, text)});
    const std::pair<DWORD, const char*> sections[] = {{0, "Nothing"},     {1000, "1second"},  {2000, "2seconds"},
                                                      {3000, "3seconds"}, {4000, "4seconds"}, {5000, "5seconds"}};
    for (const auto& [ms, text] : sections)
        cases.push_back({"section " + std::to_string(ms), {{reg::kAutoAddSection, ms}}, With(2, text)});
    for (const auto& [value, text] : {std::pair<DWORD, const char*>{1, "Yes"}, {0, "No"}})
        cases.push_back({std::string("create file ") + text, {{reg::kAutoCreateFile, value}}, With(3, text)});
    const std::pair<DWORD, const char*> stops[] = {{0, "Nothing"},        {10000, "10seconds"}, {20000, "20seconds"},
                                                   {30000, "30seconds"},  {60000, "1minute"},   {120000, "2minutes"},
                                                   {180000, "3minutes"},  {240000, "4minutes"}, {300000, "5minutes"}};
    for (const auto& [ms, text] : stops) cases.push_back({"stop " + std::to_string(ms), {{reg::kAutoRecordStop, ms}}, With(4, text)});
    for (const auto& [value, text] : {std::pair<DWORD, const char*>{1, "Normal speed(1X)"}, {2, "Double speed(2X)"}})
        cases.push_back({std::string("speed ") + text, {{reg::kRecordSpeed, value}}, With(5, text)});
    for (const auto& [value, text] : {std::pair<DWORD, const char*>{1, "On"}, {0, "Off"}})
        cases.push_back({std::string("DC offset ") + text, {{reg::kDcOffsetCancel, value}}, With(6, text)});
    const std::pair<const char*, const char*> boosts[] = {
        {"0.0", "Off"}, {"3.0", "(+ 3dB)"}, {"6.0", "(+ 6dB)"}, {"9.0", "(+ 9dB)"}, {"12.0", "(+12dB)"}};
    for (const auto& [db, text] : boosts) cases.push_back({std::string("boost ") + db, {{reg::kSoundBoost, db}}, With(7, text)});
    const std::pair<DWORD, const char*> qualities[] = {{0, "Priority of quality"}, {1, "Standard"}, {2, "Priority of speed"}};
    for (const auto& [value, text] : qualities)
        cases.push_back({std::string("MP3 quality ") + text, {{reg::kEncodeQuality, value}}, With(8, text)});
    for (const auto& [value, text] : {std::pair<DWORD, const char*>{0, "Press of Record key"}, {1, "Audio detected"}})
        cases.push_back({std::string("record start ") + text, {{reg::kRecordStart, value}}, With(9, text)});
    return cases;
}

/// Opens the dialog over each case's stored values, looks, and ends it with OK: what it
/// showed, and the settings file afterwards the same, byte for byte.
void CheckOpeningAndPlainOk()
{
    for (const OpenCase& c : OpenCases()) {
        SCOPED_TRACE(c.name);
        DialogSession s;
        Store(c.stored);
        const std::string before = SettingsFile();
        CRecSettingExDlg dialog;
        Shown shown;
        EXPECT_EQ(s.Run(dialog, IDD_RECORDING_FUNCTION, {{VK_RETURN, 0}}, [&](HWND w) { shown = Look(w); }), IDOK);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(SettingsFile(), before) << "a plain OK stores nothing new";
        const Lines said = s.Said();
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.back(), "now Done");
    }
}

/// Prepares a run whose OK is refused with a notice: `change` sees the dialog as it opens
/// (and may press a key), then Enter; the notice is answered with Enter, what was said up to
/// it kept in `atNotice`; back in the dialog `back` sees it, and Escape ends it.
void RefusedOkThenEscape(DialogSession& s, std::function<void(HWND)> change, Lines& atNotice,
                         std::function<void(HWND)> back)
{
    s.session.WhenModal({"", false, IDD_RECORDING_FUNCTION}, std::move(change));
    s.session.WhenModal({"", false, IDD_RECORDING_FUNCTION}, {{VK_RETURN, 0}});
    s.session.WhenModal({"", false, IDD_END_CONFIRM}, [&s, &atNotice](HWND) {
        atNotice = s.Said();
        kelm::ui::InjectKey(VK_RETURN);
    });
    s.session.WhenModal({"", false, IDD_RECORDING_FUNCTION}, [back = std::move(back)](HWND w) {
        back(w);
        kelm::ui::InjectKey(VK_ESCAPE);
    });
}

bool Holds(const Lines& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

TEST(CRecSettingDlgTest, OpensOnTheStoredValuesAndAPlainOkLeavesTheFileAsItWas) { CheckOpeningAndPlainOk(); }

// One change stores that value alone; the others stay as they were, absent ones absent.
TEST(CRecSettingDlgTest, OneChangeStoresOnlyThatValue)
{
    struct Case {
        const char* name;
        Values stored;
        std::vector<std::pair<UINT, UINT>> keys;  // before Enter
        const char* changed;
        Value want;
    };
    const Values firstStart = {{reg::kNoiseLevel, "-31.0"}, {reg::kPauseTime, DWORD{400}}, {reg::kSoundBoost, "0.0"}};
    const Case cases[] = {
        {"noise -31.0, Down", firstStart, {{VK_TAB, 0}, {VK_DOWN, 0}}, reg::kNoiseLevel, "-24.0"},
        {"noise -28.0, Down", {{reg::kNoiseLevel, "-28.0"}}, {{VK_TAB, 0}, {VK_DOWN, 0}}, reg::kNoiseLevel, "-30.0"},
        {"nothing stored, pause Down", {}, {{VK_DOWN, 0}}, reg::kPauseTime, DWORD{500}},
        {"section 1500, Down from none", {{reg::kAutoAddSection, DWORD{1500}}}, {{VK_TAB, 0}, {VK_TAB, 0}, {VK_DOWN, 0}},
         reg::kAutoAddSection, DWORD{0}},
        {"boost, Up to Off", {{reg::kSoundBoost, "3.0"}},
         {{VK_TAB, 0}, {VK_TAB, 0}, {VK_TAB, 0}, {VK_TAB, 0}, {VK_TAB, 0}, {VK_TAB, 0}, {VK_TAB, 0}, {VK_UP, 0}},
         reg::kSoundBoost, "0.0"},
        {"MP3 quality 7, Up", {{reg::kEncodeQuality, DWORD{7}}},
         {{VK_TAB, 0}, {VK_TAB, 0}, {VK_TAB, 0}, {VK_TAB, 0}, {VK_TAB, 0}, {VK_TAB, 0}, {VK_TAB, 0}, {VK_TAB, 0}, {VK_UP, 0}},
         reg::kEncodeQuality, DWORD{0}},
        {"record start 5, Down from none", {{reg::kRecordStart, DWORD{5}}},
         {{VK_TAB, 0}, {VK_TAB, 0}, {VK_TAB, 0}, {VK_TAB, 0}, {VK_TAB, 0}, {VK_TAB, 0}, {VK_TAB, 0}, {VK_TAB, 0},
          {VK_TAB, 0}, {VK_DOWN, 0}},
         reg::kRecordStart, DWORD{0}},
        {"pause Down, Up: back where it opened", firstStart, {{VK_DOWN, 0}, {VK_UP, 0}}, nullptr, DWORD{0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogSession s;
        Store(c.stored);
        auto want = StoredValues();
        if (c.changed) {
            if (const DWORD* number = std::get_if<DWORD>(&c.want)) {
                std::string bytes(4, '\0');
                for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((*number >> (8 * i)) & 0xFF);
                want[c.changed] = {REG_DWORD, bytes};
            } else {
                want[c.changed] = {REG_SZ, std::get<std::string>(c.want) + std::string(1, '\0')};
            }
        }
        CRecSettingExDlg dialog;
        std::vector<std::pair<UINT, UINT>> keys = c.keys;
        keys.push_back({VK_RETURN, 0});
        EXPECT_EQ(s.Run(dialog, IDD_RECORDING_FUNCTION, keys), IDOK);
        EXPECT_EQ(StoredValues(), want);
    }
}

// Opening says the title, the first combo's label and row; Tab says each control's label and
// what it holds; F9 says the title and the focused control again.
TEST(CRecSettingDlgTest, SaysTheTitleAndEachControlWithItsValue)
{
    DialogSession s;
    Store({{reg::kCreationFolder, "/books"}});
    CRecSettingExDlg dialog;
    std::vector<Lines> said;
    std::vector<UINT> keys(13, VK_TAB);
    keys.push_back(VK_F9);
    keys.push_back(VK_ESCAPE);
    for (const UINT key : keys) {
        s.session.WhenModal({"", false, IDD_RECORDING_FUNCTION}, [&, key](HWND) {
            said.push_back(s.Said());
            kelm::ui::InjectKey(key);
        });
    }
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    said.push_back(s.Said());
    const std::vector<Lines> want = {
        {"stop", "queued Set the recording function.", "queued Phrase pause time", "queued 0.4seconds"},
        {"stop", "queued Noise level", "queued (-22dB)"},
        {"stop", "queued Section pause time.", "queued Nothing"},
        {"stop", "queued Create a new audio file.", "queued Yes"},
        {"stop", "queued Time to stop recording.", "queued Nothing"},
        {"stop", "queued Record speed", "queued Normal speed(1X)"},
        {"stop", "queued Remove D C offset.", "queued On"},
        {"stop", "queued Sound boost", "queued Off"},
        {"stop", "queued M P 3 quality.", "queued Standard"},
        {"stop", "queued Timing of start recording.", "queued Audio detected"},
        {"stop", "queued The opened folder when new creation.", "queued /books"},
        {"now Select folder. button."},
        {"now O.K. button."},
        {"now cancel button."},
        {"stop", "queued Set the recording function.", "queued cancel button."},
        {"now Cancel"},
    };
    EXPECT_EQ(said, want) << ::testing::PrintToString(said);
}

// The folder is checked before anything is stored: an existing file, a missing folder and a
// text longer than a path can be are refused with the notice, the dialog stays open with the
// user's changes, and after Cancel the settings file is as it was.
TEST(CRecSettingDlgTest, ARefusedFolderStoresNothing)
{
    kelm::testing::TempDir temp;
    const std::string file = temp.File("notes.txt");
    kelm::testing::WriteFileBytes(file, "not a folder");
    const std::string missing = temp.File("missing");
    const std::string tooLong = temp.Path() + "/" + std::string(300 - temp.Path().size(), 'a');
    for (const std::string& folder : {file, missing, tooLong}) {
        SCOPED_TRACE(folder);
        DialogSession s;
        Store({{reg::kNoiseLevel, "-31.0"}, {reg::kEncodeQuality, DWORD{1}}, {reg::kRecordStart, DWORD{1}}});
        const std::string before = SettingsFile();
        CRecSettingExDlg dialog;
        Lines atNotice;
        bool stillOpen = false;
        RefusedOkThenEscape(
            s,
            [&](HWND w) {
                // A change of every kind: the MP3 quality and the start (written first), the
                // pause time, and the folder.
                SendDlgItemMessageA(w, IDC_REC_MP3_QUALITY, CB_SETCURSEL, 0, 0);
                SendDlgItemMessageA(w, IDC_REC_START_TIMING, CB_SETCURSEL, 0, 0);
                SetDlgItemTextA(w, IDC_REC_FOLDER, folder.c_str());
                kelm::ui::InjectKey(VK_DOWN);
            },
            atNotice, [&](HWND w) { stillOpen = TextOf(GetDlgItem(w, IDC_REC_FOLDER)) == folder; });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        EXPECT_TRUE(stillOpen);
        EXPECT_TRUE(Holds(atNotice, "now Selecting folder does not exist. Select again."))
            << ::testing::PrintToString(atNotice);
        EXPECT_FALSE(Holds(atNotice, "now Done"));
        EXPECT_EQ(SettingsFile(), before);
    }
}

// An existing folder is stored; a folder text cleared stores an empty text.
TEST(CRecSettingDlgTest, AnExistingFolderOrAnEmptyTextIsStored)
{
    kelm::testing::TempDir temp;
    struct Case {
        const char* name;
        Values stored;
        std::string typed;
    };
    const Case cases[] = {
        {"an existing folder", {}, temp.Path()},
        {"a stored folder cleared", {{reg::kCreationFolder, temp.Path()}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogSession s;
        Store(c.stored);
        CRecSettingExDlg dialog;
        EXPECT_EQ(s.Run(dialog, IDD_RECORDING_FUNCTION, {{VK_RETURN, 0}},
                        [&](HWND w) { SetDlgItemTextA(w, IDC_REC_FOLDER, c.typed.c_str()); }),
                  IDOK);
        char folder[MAX_PATH + 1] = {};
        ASSERT_EQ(ReadUserRegValue(reg::kCreationFolder, folder, sizeof folder, REG_SZ), 0);
        EXPECT_EQ(std::string(folder), c.typed);
    }
}

// A value that cannot be stored: "Access error.", the dialog stays open, and what the same OK
// stored before is put back (or removed when it was absent).
TEST(CRecSettingDlgTest, AFailedStoreSaysAccessErrorAndChangesNothing)
{
    for (const int failing : {1, 2, 3}) {
        SCOPED_TRACE(failing);
        DialogSession s;
        Store({{reg::kNoiseLevel, "-31.0"}, {reg::kPauseTime, DWORD{400}}});
        const auto before = StoredValues();
        CRecSettingExDlg dialog;
        Lines atNotice;
        bool stillOpen = false;
        RefusedOkThenEscape(
            s,
            [](HWND w) {
                // Three changes: the MP3 quality (absent before), the noise level, the pause time.
                SendDlgItemMessageA(w, IDC_REC_MP3_QUALITY, CB_SETCURSEL, 2, 0);
                SendDlgItemMessageA(w, IDC_REC_NOISE_LEVEL, CB_SETCURSEL, 4, 0);
                kelm::ui::InjectKey(VK_DOWN);
            },
            atNotice, [&](HWND) { stillOpen = true; });
        INT_PTR result = 0;
        {
            kelm::platform::FailNthRegistrySave failure(failing);
            result = dialog.DoModal();
        }
        EXPECT_EQ(result, IDCANCEL);
        EXPECT_TRUE(stillOpen);
        EXPECT_TRUE(Holds(atNotice, "now Access error.")) << ::testing::PrintToString(atNotice);
        EXPECT_FALSE(Holds(atNotice, "now Done"));
        EXPECT_EQ(StoredValues(), before);
    }
}

// The folder button and Alt+F open the browser at the edit's folder with its title; a chosen
// folder goes into the edit, the focus to OK, and the edit and OK are said after a stop; a
// cancelled browser leaves the edit as it was.
TEST(CRecSettingDlgTest, TheBrowserFillsTheFolderOrLeavesItAsItWas)
{
    kelm::testing::TempDir temp;
    std::filesystem::create_directories(temp.File("books"));
    const std::string start = temp.File("books");
    constexpr const char* kTitle = "Select the opened folder when new creation.";
    struct Case {
        const char* name;
        std::function<void(HWND)> open;
        UINT answer;  // in the browser
        std::string shown;
    };
    const Case cases[] = {
        {"the button, Enter", [](HWND w) { SendDlgItemMessageA(w, IDC_REC_SELECT_FOLDER, BM_CLICK, 0, 0); }, VK_RETURN,
         start},
        {"Alt+F, Enter", [](HWND) { kelm::ui::InjectKey('F', kelm::ui::kAlt); }, VK_RETURN, start},
        {"Alt+F, Escape", [](HWND) { kelm::ui::InjectKey('F', kelm::ui::kAlt); }, VK_ESCAPE, "/somewhere/else"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DialogSession s;
        Store({{reg::kCreationFolder, c.answer == VK_ESCAPE ? "/somewhere/else" : start}});
        CRecSettingExDlg dialog;
        std::string shown;
        bool okFocused = false;
        Lines afterBrowse;
        s.session.WhenModal({"", false, IDD_RECORDING_FUNCTION}, c.open);
        s.session.WhenModal({kTitle}, {{c.answer, 0}});
        s.session.WhenModal({"", false, IDD_RECORDING_FUNCTION}, [&](HWND w) {
            afterBrowse = s.Said();
            shown = TextOf(GetDlgItem(w, IDC_REC_FOLDER));
            okFocused = GetFocus() == GetDlgItem(w, IDOK);
            kelm::ui::InjectKey(VK_ESCAPE);
        });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
        EXPECT_EQ(shown, c.shown);
        if (c.answer == VK_RETURN) {
            EXPECT_TRUE(okFocused);
            ASSERT_GE(afterBrowse.size(), 4u) << ::testing::PrintToString(afterBrowse);
            const Lines tail(afterBrowse.end() - 4, afterBrowse.end());
            EXPECT_EQ(tail, (Lines{"stop", "queued The opened folder when new creation.", "queued " + start,
                                   "queued O.K. button."}))
                << ::testing::PrintToString(afterBrowse);
        }
    }
}

TEST(CRecSettingDlgTest, TheQualityAndStartAccessorsReadTheirDefaultsAndWriteAsGiven)
{
    DialogSession s;
    EXPECT_EQ(GetEncodeQuality(), 1);
    EXPECT_EQ(GetRecordStart(), 1);
    EXPECT_EQ(GetRecordStartForEncoder(), 1);
    EXPECT_EQ(WriteEncodeQuality(2), 0);
    EXPECT_EQ(WriteRecordStart(0), 0);
    EXPECT_EQ(GetEncodeQuality(), 2);
    EXPECT_EQ(GetRecordStart(), 0);
    EXPECT_EQ(GetRecordStartForEncoder(), 0);
}

// The whole opening table again with the numbers of a German user: a point stays a point.
TEST(CRecSettingDlgTest, UnderADecimalCommaLocaleTheStoredTextsKeepTheirPoint)
{
    kelm::testing::TempDir locales;
    const std::string make = "localedef -i de_DE -f UTF-8 " + locales.File("de_DE.UTF-8") + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "the de_DE locale cannot be made here";
    // The locale folder and the locale last only as long as this test.
    struct LocaleGuard {
        std::string path, locale;
        bool hadPath;
        ~LocaleGuard()
        {
            std::setlocale(LC_ALL, locale.c_str());
            if (hadPath)
                setenv("LOCPATH", path.c_str(), 1);
            else
                unsetenv("LOCPATH");
        }
    } guard{std::getenv("LOCPATH") ? std::getenv("LOCPATH") : "", std::setlocale(LC_ALL, nullptr),
            std::getenv("LOCPATH") != nullptr};
    setenv("LOCPATH", locales.Path().c_str(), 1);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) GTEST_SKIP() << "the de_DE locale does not load";
    char comma[16];
    std::snprintf(comma, sizeof comma, "%.1f", -28.0);
    EXPECT_STREQ(comma, "-28,0") << "the locale is in force";

    CheckOpeningAndPlainOk();
    {
        DialogSession s;
        Store({{reg::kNoiseLevel, "-28.0"}, {reg::kSoundBoost, "0.0"}});
        CRecSettingExDlg dialog;
        Shown shown;
        EXPECT_EQ(s.Run(dialog, IDD_RECORDING_FUNCTION, {{VK_TAB, 0}, {VK_DOWN, 0}, {VK_RETURN, 0}},
                        [&](HWND w) { shown = Look(w); }),
                  IDOK);
        EXPECT_EQ(shown[1], "(-28dB)Normal");
        char noise[16] = {}, boost[16] = {};
        ASSERT_EQ(ReadUserRegValue(reg::kNoiseLevel, noise, sizeof noise, REG_SZ), 0);
        ASSERT_EQ(ReadUserRegValue(reg::kSoundBoost, boost, sizeof boost, REG_SZ), 0);
        EXPECT_STREQ(noise, "-30.0");
        EXPECT_STREQ(boost, "0.0");
    }
}

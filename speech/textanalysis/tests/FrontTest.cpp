// The engine front over a recording double of the driver, inside the headless harness (the
// folder chooser is a real open dialog answered with keys): how the dictionaries are found
// and what each failure says, the voice applied from the saved settings, Speak's chunks,
// the store's opens given back, the settings written and the editor's cross-process busy
// lock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "platform/Trace.h"
#include "platform/ui/CommDlg.h"
#include "platform/ui/WinUI.h"
#include "platform/ui/testing/UiHarness.h"
#include "speech/textanalysis/Conversion.h"
#include "speech/textanalysis/Front.h"
#include "speech/textanalysis/quolib32.h"
#include "speech/textanalysis/tests/DictStoreFixture.h"

namespace kelm::speech::dicttest {
namespace {

// Every failure box of OnseiOpen is expected under this caption; the editor's busy box has another
// one.
const std::string kCaption = "quodrv32.dll";
// The boxes are recorded as the bytes they were given, so the expected texts are kept in CP932 and
// compared byte for byte.
const std::string kDictOpenFailed = Sjis("音声辞書がオープンできませんでした。");
const std::string kDictPathNotSet = Sjis("音声辞書のパスが設定できませんでした。");
const std::string kDriverOpenFailed = Sjis("音声合成ドライバがオープンできません。");
const std::string kDictPathValue = Sjis("辞書パス");
// The user's settings live under this key. The machine's dictionary path is looked for one level
// up, without the last part, and in HKEY_LOCAL_MACHINE.
const char kSettingsKey[] = "Software\\Marbeck\\Vellora\\VELLORA";

// What the driver double was asked, and what it answers.
struct DriverLog {
    // Only calls whose order or number is checked go here. Spoken text, the wave path and the
    // applied voice have their own fields, and a stop leaves no trace.
    std::vector<std::string> calls;
    std::vector<std::string> spoken;
    std::string wavePath;
    VoiceRecord applied{};
    // The port number VMOpen answers, seen again in "VMCloseA 7". A test sets it to 0 to play a
    // driver that refuses a port.
    int openResult = 7;
    VoiceRecord dialogEdit{};  // what the settings dialog leaves in the record
    bool dialogEdits = false;
};
// The lambdas of the double capture nothing, so what they record has to be global. SetUp replaces
// it whole, answers included.
DriverLog g_driver;

// The voice command copies sizeof(VoiceRecord) bytes from the pointer it is given, so the caller
// must pass a complete record, not just the fields it set.
const DriverTable kDouble = {
    .open = [](void*, int) { g_driver.calls.push_back("VMOpen"); return g_driver.openResult; },
    .close = [](int port) { g_driver.calls.push_back("VMCloseA " + std::to_string(port)); return 1; },
    .out = [](int, const char* text) { g_driver.spoken.emplace_back(text); return 1; },
    .stop = [](int) { return 1; },
    .setCommand = [](int, const int* record) { std::memcpy(g_driver.applied.data(), record, sizeof(VoiceRecord)); return 1; },
    .oem = [] { return 2; },
    .getSupport = [](int type) { g_driver.calls.push_back("VMGetSupport " + std::to_string(type)); return 0; },
    .setWaveDataFilePath = [](const char* path) { g_driver.wavePath = path; return 1; },
    .setVoiceDialog =
        [](void*, int* record) {
            g_driver.calls.push_back("SetVMOnsei");
            // The edit overwrites the caller's record in place, the way the front learns what was
            // chosen. With dialogEdits off the record comes back as it went in.
            if (g_driver.dialogEdits) std::memcpy(record, g_driver.dialogEdit.data(), sizeof(VoiceRecord));
            return 0;
        },
    .waveOutCallBack = [] {},
};

struct Box {
    HWND owner = nullptr;
    std::string text;
    std::string caption;
    UINT type = 0;
};
std::vector<Box> g_boxes;

// Answers OK at once, so a failure under test never waits for a user. Null strings are recorded as
// empty ones, because a std::string cannot be built from null.
int RecordBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    g_boxes.push_back({owner, text ? text : "", caption ? caption : "", type});
    return IDOK;
}

// A missing key and a missing value give different marker strings, so a test can tell that nothing
// was created at all from a key without this value. The type is not looked at, and a value over
// 300 bytes also reads as "(absent)".
std::string ReadSetting(HKEY root, const char* key, const std::string& name)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExA(root, key, 0, KEY_READ, &opened) != ERROR_SUCCESS) return "(no key)";
    char data[300] = {};
    DWORD size = sizeof data;
    DWORD type = 0;
    const LONG read = RegQueryValueExA(opened, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(opened);
    return read == ERROR_SUCCESS ? std::string(data) : "(absent)";
}

// A failed ASSERT here leaves only this helper, not the test that called it. The size counts the
// terminating zero, which REG_SZ data is expected to carry.
void WriteSetting(HKEY root, const char* key, const std::string& name, const std::string& text)
{
    HKEY created = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_WRITE, nullptr, &created, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(created, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(created);
}

class FrontTest : public DictStoreTest {
protected:
    void SetUp() override
    {
        DictStoreTest::SetUp();
        g_driver = DriverLog{};
        g_boxes.clear();
        InstallDriverTable(&kDouble);
        platform::SetMessageBoxDialog(&RecordBox);
        // The folder set here is kept between calls, so one left by an earlier test would be found
        // before any other place is tried.
        OnseiDictPath("");
        std::filesystem::current_path(m_cwd.Path());  // a current folder without dictionaries
    }
    void TearDown() override
    {
        // The current folder belongs to the whole process; without this, later tests would start
        // in this fixture's temporary folder.
        std::filesystem::current_path(m_previousFolder);
        platform::SetMessageBoxDialog(nullptr);
        InstallDriverTable(nullptr);
        SetDictEditorRunner(nullptr);
        DictStoreTest::TearDown();
    }
    /// The chooser, when it comes, is given `file` (empty: cancelled).
    void AnswerChooser(const std::string& file)
    {
        // The answer is registered before the call that opens the dialog, since that call does not
        // return until the dialog closes. `file` is captured by value because this function has
        // long returned when the handler runs.
        m_session.WhenModal({.caption = "辞書パスの設定"}, [file](HWND dialog) {
            if (file.empty()) {
                kelm::ui::InjectKey(VK_ESCAPE);
                return;
            }
            SetFocus(GetDlgItem(dialog, edt1));
            SetDlgItemTextA(dialog, edt1, file.c_str());
            kelm::ui::InjectKey(VK_RETURN);
        });
    }
    std::string BasicInUse()
    {
        char folder[260] = {};
        Store().CopyBasicFolder(folder);
        return folder;
    }

    kelm::uitesting::UiSession m_session;
    kelm::testing::TempDir m_cwd;
    kelm::testing::TempDir m_other;  // holds a file the filter shows that is no dictionary
    // Read when the fixture is built, before SetUp changes the folder, so repeated rounds of SetUp
    // and TearDown go back to the same place.
    std::filesystem::path m_previousFolder = std::filesystem::current_path();
};

// Each case runs its own SetUp and TearDown inside the one the framework makes. SetUp is therefore
// called twice in a row at the start and once more after the loop, to pair with the framework's
// TearDown; the fixtures must bear that.
TEST_F(FrontTest, OpenFindsTheDictionariesInOrderAndTellsEachFailure)
{
    struct Case {
        const char* name;
        // Runs after SetUp, which would otherwise wipe the folder, the driver's answer or the
        // registered chooser.
        std::function<void(FrontTest&)> arrange;
        bool opens;
        std::string message;         // the failure's text ("" none)
        std::string folderOpened;    // GetBasicDictPath after the open
        std::string userValueAfter;  // "辞書パス" of the user afterwards
    };
    const std::string basic = m_basic.Path();
    std::ofstream(m_other.File("vx1.dic")) << "not a dictionary";
    // Each case leaves the places tried earlier empty, so the open has to reach the one it names.
    // A folder that was set ends the search even without dictionaries: that case fails with no
    // chooser. The user's value keeps its final "/" in the registry while the folder opened has
    // none, and a machine's value or a chosen folder is saved for the user only once the
    // dictionaries open.
    const Case cases[] = {
        {"folder set", [&](FrontTest&) { OnseiDictPath(basic.c_str()); }, true, "", basic, "(no key)"},
        {"folder set without dictionaries", [&](FrontTest&) { OnseiDictPath(m_other.Path().c_str()); }, false,
         kDictOpenFailed, "", "(no key)"},
        {"current folder", [&](FrontTest&) { WriteImage(m_cwd.File("VC1.DIC"), BuildImage(DictKind::Basic, false, BasicWords())); },
         true, "", m_cwd.Path(), "(no key)"},
        {"user's value, final separator dropped", [&](FrontTest&) { WriteSetting(HKEY_CURRENT_USER, kSettingsKey, kDictPathValue, basic + "/"); },
         true, "", basic, basic + "/"},
        {"machine's value, then saved as the user's",
         [&](FrontTest&) { WriteSetting(HKEY_LOCAL_MACHINE, "Software\\Marbeck\\Vellora", kDictPathValue, basic); }, true, "",
         basic, basic},
        {"chooser answered (name of another case)", [&](FrontTest&) { AnswerChooser(basic + "/vc1.dic"); }, true, "",
         basic, basic},
        {"chooser cancelled", [&](FrontTest&) { AnswerChooser(""); }, false, kDictPathNotSet, "", "(no key)"},
        {"no dictionary at all", [&](FrontTest&) { AnswerChooser(m_other.File("vx1.dic")); }, false, kDictOpenFailed,
         "", "(no key)"},
        {"driver refuses a port", [&](FrontTest&) { OnseiDictPath(basic.c_str()); g_driver.openResult = 0; }, false,
         kDriverOpenFailed, basic, "(no key)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.arrange(*this);
        const int port = OnseiOpen();
        EXPECT_EQ(port != 0, c.opens);
        if (c.message.empty()) {
            EXPECT_TRUE(g_boxes.empty());
        } else {
            // An ASSERT, because the lines below index the first box.
            ASSERT_EQ(g_boxes.size(), 1u);
            EXPECT_EQ(g_boxes[0].text, c.message);
            EXPECT_EQ(g_boxes[0].caption, kCaption);
            EXPECT_EQ(g_boxes[0].type, MB_ICONSTOP);
        }
        // The dictionaries are opened before the port, so a refused port still leaves the folder
        // in use and the wave path handed over. The other failures must leave no open behind.
        if (c.opens || c.message == kDriverOpenFailed) {
            EXPECT_EQ(BasicInUse(), c.folderOpened);
            EXPECT_EQ(g_driver.wavePath, c.folderOpened);
        } else {
            EXPECT_EQ(Store().OpenCount(), 0);
        }
        EXPECT_EQ(ReadSetting(HKEY_CURRENT_USER, kSettingsKey, kDictPathValue), c.userValueAfter);
        if (port != 0) {
            EXPECT_EQ(OnseiClose(port), 1);
        }
        // The registry starts empty again for the next case.
        RegDeleteKeyA(HKEY_CURRENT_USER, kSettingsKey);
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Marbeck\\Vellora");
        // m_cwd is the same folder for all cases: a dictionary left by the "current folder" case
        // would be found by the later ones before the registry or the chooser. Removing a file
        // that is not there is no error.
        for (const char* name : {"VC1.DIC", "VC2.DIC"}) std::filesystem::remove(m_cwd.File(name));
        TearDown();
    }

    // The messages are owned by the window active at the open.
    SetUp();
    const HWND owner = CreateWindowExA(0, "Static", "owner", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr,
                                       nullptr, nullptr);
    ASSERT_NE(owner, nullptr);
    SetActiveWindow(owner);
    // Lets the messages of the activation be handled before the active window is checked and the
    // open reads it.
    m_session.RunUntilIdle();
    ASSERT_EQ(GetActiveWindow(), owner);
    // A set folder without dictionaries fails without the chooser, so exactly one box comes and
    // its owner can be compared.
    OnseiDictPath(m_other.Path().c_str());
    EXPECT_EQ(OnseiOpen(), 0);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].owner, owner);
    DestroyWindow(owner);
}

TEST_F(FrontTest, OpenAppliesTheSavedVoiceWithMissingFieldsAtTheirDefaults)
{
    struct Case {
        const char* saved;  // null: no value
        VoiceRecord expected;
    };
    // The parameters follow the order of the saved text, not of the record: the sixth and seventh
    // numbers go to words 14 and 15 and the eighth to word 5. So "1,1,9,1,2,0,0,1" gives r[5] = 1
    // and r[14] = r[15] = 0.
    auto record = [](int voice, int female, int speed, int high, int volume, int word14, int plain, int echo) {
        VoiceRecord r{};
        r[0] = voice, r[1] = female, r[2] = speed, r[3] = high, r[4] = volume, r[14] = word14, r[15] = plain, r[5] = echo;
        return r;
    };
    // Fields missing at the end come from "2,0,5,0,5,1,1,0": "3,1" becomes 3,1,5,0,5,1,1,0. Spaces
    // around a number are ignored.
    const Case cases[] = {
        {"2,0,5,0,5,1,1,0", record(2, 0, 5, 0, 5, 1, 1, 0)},
        {nullptr, record(2, 0, 5, 0, 5, 1, 1, 0)},
        {"3,1", record(3, 1, 5, 0, 5, 1, 1, 0)},
        {" 4 , 0 ,9", record(4, 0, 9, 0, 5, 1, 1, 0)},
        {"1,1,9,1,2,0,0,1", record(1, 1, 9, 1, 2, 0, 0, 1)},
    };
    OnseiDictPath(m_basic.Path().c_str());
    // The selected number picks the value read at the open: 3 leads to the one whose name ends in
    // 3, and is reported as the slot.
    OnseiSetRegiInt(Sjis("選択アイコン番号").c_str(), 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved ? c.saved : "(none)");
        if (c.saved) {
            EXPECT_EQ(OnseiSetRegiStr(Sjis("音声情報3").c_str(), c.saved), 0);
        } else {
            // The case before has stored a value, which must go for the defaults to be seen. The
            // key itself exists, since the selected number was written under it.
            HKEY key = nullptr;
            ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
            RegDeleteValueA(key, Sjis("音声情報3").c_str());
            RegCloseKey(key);
        }
        const int port = OnseiOpen();
        ASSERT_NE(port, 0);
        EXPECT_EQ(g_driver.applied, c.expected);
        EXPECT_EQ(CurrentFrontState().slot, 3);
        EXPECT_EQ(CurrentFrontState().oem, 2);
        OnseiClose(port);
        Store().Close();
    }
    // The log is not cleared between the cases, so five opens give five queries, one each.
    EXPECT_EQ(std::count(g_driver.calls.begin(), g_driver.calls.end(), "VMGetSupport 9"), 5);
}

TEST_F(FrontTest, SpeakHandsTheDriverOneConversionPerChunkAndGivesTheStoreBack)
{
    OnseiDictPath(m_basic.Path().c_str());
    const std::string text = Sjis("東京の天気は晴れです。今日は雨です。");
    std::vector<std::string> expected;
    // This open lets ConvertChunk work out the expected readings, and it stays open so that Speak
    // must bring the count back to 1 rather than to 0.
    ASSERT_EQ(Store().Open(m_basic.Path().c_str(), m_basic.Path().c_str()), 1);  // the caller's own open
    for (const char* at = text.c_str(); *at != '\0';) {
        std::string reading;  // what VMfConvert gives
        const int used = ConvertChunk(at, static_cast<int>(std::strlen(at)), reading);
        // A chunk that used no bytes would leave `at` where it is and the loop would never end.
        ASSERT_GT(used, 0);
        at += used;
        // A chunk without a reading is not handed to the driver, so it is not expected either.
        if (!reading.empty()) expected.push_back(reading);
    }
    ASSERT_GE(expected.size(), 2u);

    EXPECT_EQ(Speak(text.c_str()), 1);
    EXPECT_EQ(g_driver.spoken, expected);
    // One port serves all the chunks: it is opened once before the first and closed once after the
    // last.
    EXPECT_EQ((std::vector<std::string>{"VMOpen", "VMGetSupport 9", "VMCloseA 7"}), g_driver.calls);

    // One open lost per call would show here as a count of 101.
    for (int i = 0; i < 100; ++i) Speak(text.c_str());
    EXPECT_EQ(Store().OpenCount(), 1);

    // An empty text opens and closes a port and says nothing; a null one does nothing.
    g_driver.calls.clear();
    g_driver.spoken.clear();
    EXPECT_EQ(Speak(""), 1);
    EXPECT_EQ((std::vector<std::string>{"VMOpen", "VMGetSupport 9", "VMCloseA 7"}), g_driver.calls);
    EXPECT_TRUE(g_driver.spoken.empty());
    g_driver.calls.clear();
    // The log was cleared just before, so its being empty below shows that a null text does not
    // even open a port.
    EXPECT_EQ(Speak(nullptr), 0);
    char out[256] = "x";
    EXPECT_EQ(OnseiHenkan(nullptr, out), 0);
    EXPECT_TRUE(g_driver.calls.empty());

    // A refused port gives 0 and leaves no open behind either.
    g_driver.openResult = 0;
    EXPECT_EQ(Speak(text.c_str()), 0);
    EXPECT_EQ(Store().OpenCount(), 1);
    // Gives back the test's own open; the count of 0 then shows nothing else was held.
    Store().Close();
    EXPECT_EQ(Store().OpenCount(), 0);
}

TEST_F(FrontTest, TheSettingsDialogSavesTheEditedVoiceForTheSlot)
{
    OnseiDictPath(m_basic.Path().c_str());
    OnseiSetRegiInt(Sjis("選択アイコン番号").c_str(), 2);
    OnseiSetRegiStr(Sjis("音声情報2").c_str(), "3,1");
    g_driver.dialogEdits = true;
    // The record is made by parsing the same text that is expected back, so the parser and the
    // writer are checked against each other over all eight fields.
    g_driver.dialogEdit = ParseVoiceSettings("1,0,8,1,9,0,0,1");
    g_driver.dialogEdit[6] = 1;  // the Q flag is not stored
    EXPECT_EQ(OnseiSetteiDialog(), 0);
    EXPECT_EQ(ReadSetting(HKEY_CURRENT_USER, kSettingsKey, Sjis("音声情報2")), "1,0,8,1,9,0,0,1");
    EXPECT_EQ(Store().OpenCount(), 0);
    EXPECT_EQ(std::count(g_driver.calls.begin(), g_driver.calls.end(), "SetVMOnsei"), 1);

    // A driver without the dialog: nothing shown, nothing written.
    DriverTable without = kDouble;
    // An empty entry stands for a driver that lacks this function. The saved "3,1" must stay as
    // short as it is: a rewrite would fill in all eight fields.
    without.setVoiceDialog = nullptr;
    InstallDriverTable(&without);
    OnseiSetRegiStr(Sjis("音声情報2").c_str(), "3,1");
    EXPECT_EQ(OnseiSetteiDialog(), 0);
    EXPECT_EQ(ReadSetting(HKEY_CURRENT_USER, kSettingsKey, Sjis("音声情報2")), "3,1");
    EXPECT_EQ(Store().OpenCount(), 0);
}

TEST_F(FrontTest, SettingsReportFailedSetsAndReadOtherTypesAsAbsent)
{
    const std::string name = Sjis("音声情報0");
    EXPECT_EQ(OnseiSetRegiInt("Count", 5), 0);
    EXPECT_EQ(OnseiGetRegiInt("Count", -1), 5);
    {
        // The failure is armed for the next save only within this block. Fired() shows that the
        // save was really reached, so the error does not come from an earlier step.
        platform::FailNthRegistrySave fail(1);
        EXPECT_EQ(OnseiSetRegiInt("Count", 9), static_cast<int>(ERROR_DISK_FULL));
        EXPECT_TRUE(fail.Fired());
    }
    // The failed set must not have touched the value: it is still 5, not 9.
    EXPECT_EQ(OnseiGetRegiInt("Count", -1), 5);
    {
        platform::FailNthRegistrySave fail(1);
        EXPECT_EQ(OnseiSetRegiStr(name.c_str(), "1,1"), static_cast<int>(ERROR_DISK_FULL));
    }
    char out[128];
    // The only set of this name so far failed, so the default is what comes back.
    EXPECT_EQ(OnseiGetRegiStr(name.c_str(), "2,0,5,0,5,1,1,0", out, sizeof out), 0);
    EXPECT_STREQ(out, "2,0,5,0,5,1,1,0");

    // Another type reads as absent: a number as a text, a text as a number.
    EXPECT_EQ(OnseiSetRegiInt(kDictPathValue.c_str(), 12), 0);
    // Filled beforehand, so the empty string below shows the output was written and not merely
    // left alone.
    char folder[260] = "x";
    EXPECT_EQ(OnseiGetRegiDictPath(folder), 1);
    EXPECT_STREQ(folder, "");
    EXPECT_EQ(OnseiSetRegiStr("Count", "7"), 0);
    // "7" would convert to a number, but the stored type decides: the default -1 comes back, not
    // 7.
    EXPECT_EQ(OnseiGetRegiInt("Count", -1), -1);
    // A text longer than the output keeps the default.
    EXPECT_EQ(OnseiSetRegiStr(name.c_str(), "1,1,1,1,1,1,1,1"), 0);
    // The stored text needs 16 bytes with its zero and only 6 are offered; the default needs 5 and
    // fits.
    char small[6];
    EXPECT_EQ(OnseiGetRegiStr(name.c_str(), "dflt", small, sizeof small), 0);
    EXPECT_STREQ(small, "dflt");

    // A folder of 260 bytes or more is refused: the one set before stays.
    OnseiDictPath(m_basic.Path().c_str());
    const std::string tooLong(260, 'a');
    OnseiDictPath(tooLong.c_str());
    EXPECT_EQ(OnseiSetRegiDictPath(tooLong.c_str()), static_cast<int>(ERROR_INVALID_PARAMETER));
    const int port = OnseiOpen();
    EXPECT_NE(port, 0);
    EXPECT_EQ(BasicInUse(), m_basic.Path());
    OnseiClose(port);
}

TEST_F(FrontTest, ChooserGivesTheFolderOfTheFileWithoutItsSeparator)
{
    // The chooser gives a folder without looking inside the file, so one that is no dictionary
    // will do here.
    std::ofstream(m_other.File("VC1.DIC")) << "x";
    for (const std::string& typed : {std::string("VC1.DIC"), std::string("vc1.dic")}) {
        SCOPED_TRACE(typed);
        // Capturing by reference is enough here, as the handler runs inside the VMDictPath call
        // below, while `typed` and the test are still alive.
        m_session.WhenModal({.caption = "辞書パスの設定"}, [&](HWND dialog) {
            // The filter lists the dictionary whatever the case of its name.
            const HWND list = GetDlgItem(dialog, lst1);
            EXPECT_NE(SendMessageA(list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("VC1.DIC")),
                      LB_ERR);
            SetFocus(GetDlgItem(dialog, edt1));
            SetDlgItemTextA(dialog, edt1, typed.c_str());
            kelm::ui::InjectKey(VK_RETURN);
        });
        char folder[260];
        // The same buffer gives the folder to start in and takes the result. The typed name is
        // relative to that folder, so the result must equal what went in; a separator left at the
        // end would show.
        std::strcpy(folder, m_other.Path().c_str());
        EXPECT_EQ(VMDictPath(nullptr, folder), 0);
        EXPECT_EQ(std::string(folder), m_other.Path());
    }
    m_session.WhenModal({.caption = "辞書パスの設定"}, [](HWND) { kelm::ui::InjectKey(VK_ESCAPE); });
    char folder[260] = "/kept";
    // Cancelling gives -1 and leaves the caller's buffer as it was.
    EXPECT_EQ(VMDictPath(nullptr, folder), -1);
    EXPECT_STREQ(folder, "/kept");
}

TEST_F(FrontTest, OneEditorAtATimeAcrossProcessesAndADeadHolderLetsGo)
{
    // The child stays inside its editor runner, waiting for a line that never comes, so it holds
    // the busy lock for as long as it lives. Its exit code does not matter, since it is killed.
    kelm::testing::ChildProcess child([](kelm::testing::ChildChannel& channel) {
        SetDictEditorRunner([&](HWND, const char*) {
            channel.Send("editing");
            channel.ReadLine();  // until killed
        });
        return VMDictEditEx(nullptr, "") == 1 ? 0 : 1;
    });
    ASSERT_TRUE(child.Started());
    // Waiting for this line makes sure the child already holds the lock before the parent tries
    // for it; otherwise the outcome would depend on timing.
    ASSERT_EQ(child.Channel().ReadLine(), "editing");

    EXPECT_EQ(VMDictEditEx(nullptr, Sjis("東京").c_str()), 0);
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].text, Sjis("音声辞書の編集は現在使われていますので使用できません！！"));
    EXPECT_EQ(g_boxes[0].caption, Sjis("音声辞書の編集"));
    EXPECT_EQ(g_boxes[0].type, MB_OK);

    // A killed process runs no cleanup of its own, so the lock must be of a kind the system lets
    // go when its holder dies.
    child.Kill();
    std::string word;
    SetDictEditorRunner([&](HWND, const char* given) { word = given; });
    EXPECT_EQ(VMDictEditEx(nullptr, Sjis("東京").c_str()), 1);
    EXPECT_EQ(word, Sjis("東京"));
    // Still the one box from the refused try: the second call opened the editor without a message.
    EXPECT_EQ(g_boxes.size(), 1u);
}

}  // namespace
}  // namespace kelm::speech::dicttest

// The view's CD write command over the harness: a book the DAISY export built, the drive of
// "CdDriveLetter" an emulated one (no medium, a closed disc, a blank CD-R) reached through
// the program's writer, or through a double that fails one step of the command in turn.
// Each way out is judged by its notice and by what the writer was asked to release.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/dialogs/StandInDialog.h"
#include "app/shell/CdWriteDrive.h"
#include "app/shell/tests/EditFixture.h"
#include "app/shell/tests/ViewSession.h"
#include "lib/daisy/tests/ConversionTesting.h"
#include "lib/disc/tests/DriveTestSupport.h"
#include "lib/disc/tests/IsoListing.h"
#include "platform/Clock.h"
#include "platform/scsi/EmulatedDisc.h"
#include "platform/testing/ScopedEmulatedDrive.h"
#include "platform/testing/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace kelm::shell::viewtesting;
using namespace kelm::shell::edittesting;
using kelm::testing::ReadFileBytes;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;

constexpr BYTE kPreventAllow = 0x1E;
constexpr BYTE kStartStop = 0x1B;
constexpr BYTE kWrite10 = 0x2A;

/// While it lives a helper thread moves the session's fake clock whenever something waits
/// on it: the writer polls the drive from the UI thread, which cannot move the clock itself
/// meanwhile. It stops through a wait of the layer, so a step it is taking can end.
class ClockPump {
public:
    explicit ClockPump(kelm::platform::FakeClock& clock)
        : m_clock(clock), m_stopped(::CreateEventA(nullptr, TRUE, FALSE, nullptr)), m_thread([this] {
              while (!m_stop.load()) {
                  if (m_clock.Waiters() > 0)
                      m_clock.Advance(10);
                  else
                      std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              ::SetEvent(m_stopped);
          })
    {
    }
    ~ClockPump()
    {
        m_stop.store(true);
        ::WaitForSingleObject(m_stopped, INFINITE);
        m_thread.join();
        ::CloseHandle(m_stopped);
    }
    ClockPump(const ClockPump&) = delete;
    ClockPump& operator=(const ClockPump&) = delete;

private:
    kelm::platform::FakeClock& m_clock;
    std::atomic<bool> m_stop{false};
    HANDLE m_stopped;
    std::thread m_thread;
};

/// Which steps of the command the double fails, and how.
struct Failure {
    std::vector<std::string> steps;  ///< calls' names in the log
    int code = 0;                    ///< the out code a failed call reports
};

/// The program's writer with every call the command makes noted ("connect E:", "speeds
/// 0/4") and one step failed, without reaching the drive. Its deletion is noted with what
/// was still open.
class LoggingDrive final : public kelm::shell::ICdWriteDrive {
public:
    LoggingDrive(std::vector<std::string>& log, Failure failure, kelm::platform::FakeClock& clock)
        : m_log(log), m_failure(std::move(failure)), m_clock(clock)
    {
    }
    ~LoggingDrive() override
    {
        m_log.push_back("deleted" + std::string(m_real->IsOpenInterface() ? " interface open" : "") +
                        (m_real->IsOpenDrive() ? " drive open" : ""));
    }

    int OpenInterface(INormalCDWrite* sink) override
    {
        return Step("open interface", [&] { return m_real->OpenInterface(sink); });
    }
    void CloseInterface() override
    {
        Step("close interface", [&] {
            m_real->CloseInterface();
            return 1;
        });
    }
    int IsOpenInterface() override { return m_real->IsOpenInterface(); }
    int ConnectDrive(const char* letter) override
    {
        return Step("connect " + std::string(letter), [&] { return m_real->ConnectDrive(letter); });
    }
    void DisconnectDrive() override
    {
        Step("disconnect", [&] {
            m_real->DisconnectDrive();
            return 1;
        });
    }
    int IsOpenDrive() override { return m_real->IsOpenDrive(); }
    int DiscLoad() override { return Step("load", [&] { return m_real->DiscLoad(); }); }
    int DiscEject() override { return Step("eject", [&] { return m_real->DiscEject(); }); }
    int DriveLock() override { return Step("lock", [&] { return m_real->DriveLock(); }); }
    int DriveUnlock() override { return Step("unlock", [&] { return m_real->DriveUnlock(); }); }
    int CheckDrive(DWORD ms, int* out) override
    {
        return Step("check " + std::to_string(ms), [&] { return m_real->CheckDrive(ms, out); }, out);
    }
    int OpenWriteDisc(const char* letter, int mode, int openFlag, int* out) override
    {
        return Step("open disc " + std::string(letter) + " " + std::to_string(mode) + " " + std::to_string(openFlag),
                    [&] { return m_real->OpenWriteDisc(letter, mode, openFlag, out); }, out);
    }
    int GetWriteSpeed(int* count, WRITESPEED* speeds) override
    {
        const std::string name = "speeds " + std::to_string(speeds ? *count : 0);
        if (Fails("no speeds") && !speeds) {
            m_log.push_back(name);
            *count = 0;
            return 1;
        }
        return Step(name, [&] { return m_real->GetWriteSpeed(count, speeds); });
    }
    CNormalCDWrite* Writer() override { return m_real->Writer(); }

private:
    bool Fails(const std::string& name) const
    {
        return std::find(m_failure.steps.begin(), m_failure.steps.end(), name) != m_failure.steps.end();
    }
    template <class Call>
    int Step(const std::string& name, Call call, int* out = nullptr)
    {
        m_log.push_back(name);
        if (Fails(name)) {
            if (out) *out = m_failure.code;
            return 0;
        }
        const ClockPump pump(m_clock);
        return call();
    }

    std::vector<std::string>& m_log;
    Failure m_failure;
    kelm::platform::FakeClock& m_clock;
    std::unique_ptr<kelm::shell::ICdWriteDrive> m_real = kelm::shell::MakeProgramCdWriteDrive();
};

std::string Tool(const std::string& command)
{
    const auto result = RunCommand(kelm::disc::testing::Tools() + command + " 2>&1");
    EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.output;
    return result.output;
}

/// Whether the last PREVENT ALLOW the drive took locked it.
bool LockedAtEnd(const std::vector<kelm::platform::EmulatedCommand>& log)
{
    const auto last = std::find_if(log.rbegin(), log.rend(),
                                   [](const auto& c) { return c.cdb[0] == kPreventAllow && c.status == 0; });
    return last != log.rend() && (last->cdb[4] & 1) != 0;
}
/// A lock the drive took, then let go; whether a START STOP UNIT ejected the medium.
bool Unlocked(const std::vector<kelm::platform::EmulatedCommand>& log)
{
    const auto last = std::find_if(log.rbegin(), log.rend(),
                                   [](const auto& c) { return c.cdb[0] == kPreventAllow && c.status == 0; });
    return last != log.rend() && (last->cdb[4] & 1) == 0;
}
bool Ejected(const std::vector<kelm::platform::EmulatedCommand>& log)
{
    return std::any_of(log.begin(), log.end(),
                       [](const auto& c) { return c.cdb[0] == kStartStop && (c.cdb[4] & 3) == 2 && c.status == 0; });
}
size_t Writes(const std::vector<kelm::platform::EmulatedCommand>& log)
{
    return static_cast<size_t>(
        std::count_if(log.begin(), log.end(), [](const auto& c) { return !c.cdb.empty() && c.cdb[0] == kWrite10; }));
}

/// A notice's caption and two lines, each followed by "|".
std::string NoticeLines(HWND box)
{
    char text[256] = {};
    ::GetWindowTextA(box, text, sizeof text);
    std::string lines = Utf8(text) + "|";
    for (const int id : {IDC_MESSAGE_LINE1, IDC_MESSAGE_LINE2}) {
        text[0] = 0;
        ::GetDlgItemTextA(box, id, text, sizeof text);
        lines += Utf8(text) + "|";
    }
    return lines;
}

void DeleteSetting(const char* name)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, KELMREC_SETTINGS_KEY, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
    RegDeleteValueA(key, name);
    RegCloseKey(key);
}

class CdWriteCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"isoinfo", "xorriso", "7z", "sox", "lame"})
            if (!kelm::testing::HaveProgram(tool)) GTEST_SKIP() << tool << " is needed (scripts/packages.txt)";
        m_project = kelm::testing::WriteBuiltBook(m_work.File("Story"));
        // The fixture's audio is in no recording format: the document asks for one.
        m_view.session.WhenModal({"", false, IDD_RECORDING_FORMAT}, {{VK_RETURN, 0}});
        ASSERT_TRUE(m_view.Start(m_project));
        ASSERT_EQ(WriteUserRegValue(kelm::shell::reg::kCdDriveLetter, "E", 1, REG_SZ), 0);
        // As every start of the program leaves them: the first purpose and last-session rows.
        ASSERT_EQ(WriteUserRegDword(kelm::shell::reg::kCdMakeKind, 0), 0);
        ASSERT_EQ(WriteUserRegDword(kelm::shell::reg::kSessionInfo, 0), 0);
    }
    void TearDown() override
    {
        kelm::shell::SetCdWriteDriveMaker({});
        kelm::dialogs::ClearAnswers();
    }

    /// The emulated drive E over the disc folder, its disc as `identity` makes it.
    void Insert(kelm::platform::EmulatedIdentity identity = {})
    {
        m_drive.reset();
        m_drive = std::make_unique<kelm::testing::ScopedEmulatedDrive>('E', m_disc, identity);
    }
    /// The command's writers are doubles failing `failure`; their calls go to m_calls.
    void UseDouble(Failure failure = {})
    {
        kelm::shell::SetCdWriteDriveMaker([this, failure] {
            return std::make_unique<LoggingDrive>(m_calls, failure, m_view.session.Clock());
        });
    }

    /// Runs the command: the notices answered (each noted as "spoken|line 1|line 2"), the
    /// setting dialog with `settingKey`, the writing dialog started and its clock kept moving.
    void RunCommand(UINT settingKey = VK_RETURN)
    {
        auto& session = m_view.session;
        session.WhenModal({"", false, kNoticeTemplate}, [this](HWND box) {
            m_notices.push_back(NoticeLines(box));
            kelm::ui::InjectKey(VK_RETURN);
        });
        session.WhenModal({"", false, IDD_CD_WRITING_SETTING}, [this, settingKey](HWND) {
            m_settingShown = true;
            kelm::ui::InjectKey(settingKey);
        });
        session.WhenModal({"", false, IDD_CD_WRITING}, {{VK_RETURN, 0}});
        KeepClockMoving();
        Said(m_view);
        if (m_drive) m_drive->Drive().ClearLog();
        m_view.View()->OnCdWrite();
        session.RunUntilIdle();
        m_said = Said(m_view);
    }
    void KeepClockMoving()
    {
        m_view.session.WhenModal({"", false, IDD_CD_WRITING}, [this](HWND) {
            KeepClockMoving();
            m_view.session.RunFor(5);
        });
    }
    std::vector<kelm::platform::EmulatedCommand> DriveLog() { return m_drive->Drive().Log(); }

    kelm::disc::testing::IsolatedDrives m_drives;
    kelm::testing::TempDir m_work;
    std::string m_temp = m_work.File("tmp");
    bool m_tempMade = fs::create_directories(m_temp);
    kelm::testing::ScopedEnvironment m_tmpdir{"TMPDIR", m_temp.c_str()};
    std::string m_disc = m_work.File("disc");
    std::string m_project;
    ViewSession m_view;
    std::unique_ptr<kelm::testing::ScopedEmulatedDrive> m_drive;
    std::vector<std::string> m_calls;
    std::vector<std::string> m_notices;
    bool m_settingShown = false;
    Lines m_said;
};

/// The drive opened and checked: its load refused, so the lock is taken at once.
const std::vector<std::string> kChecked = {"open interface", "connect E:", "load", "lock", "check 5000"};
/// The drive opened and checked after a load: the lock, refused for the load's unit
/// attention, taken once the drive is ready.
const std::vector<std::string> kOpened = {"open interface", "connect E:", "load", "lock", "check 5000", "lock"};
const std::vector<std::string> kReleased = {"unlock", "disconnect", "close interface", "deleted"};

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// A double fails each step of the command in turn on a blank disc: the notice of its code,
// then the drive unlocked when it was locked, disconnected when connected, the interface
// closed when open, and the writer deleted with nothing left open. A drive that names no
// speed is "Unknown error." too; Cancel in the setting dialog releases the same, and a lock
// that was refused is not undone.
TEST_F(CdWriteCommandTest, EachFailedStepSaysItsNoticeAndReleasesWhatWasTaken)
{
    const std::string noDisc = "No disc.|Insert a disc.|";
    const std::string unknown = "Unknown error.|Try again.|";
    const std::string drive = "Choose the drive in the Setting of the CD-R drive.| |";
    const std::vector<std::string> toSpeeds = Join(kOpened, {"open disc E: 1 0", "speeds 0"});
    struct Case {
        const char* name;
        Failure failure;
        std::string notice;  ///< lines of the notice; empty: none
        std::vector<std::string> calls;
        bool locked = true;  ///< the drive was locked on the way
    };
    const Case cases[] = {
        {"interface", {{"open interface"}}, drive, {"open interface", "deleted"}, false},
        {"connection", {{"connect E:"}}, drive, {"open interface", "connect E:", "close interface", "deleted"}, false},
        {"drive not ready", {{"load", "check 5000"}, -13}, noDisc, Join(kChecked, kReleased)},
        {"no disc", {{"load", "check 5000"}, -14}, noDisc, Join(kChecked, kReleased)},
        {"drive check failed", {{"load", "check 5000"}, -100}, unknown, Join(kChecked, kReleased)},
        {"disc not writable", {{"open disc E: 1 0"}, -10}, "This media can not write.|Insert a writable disc.|",
         Join(kOpened, {"open disc E: 1 0", "unlock", "eject", "disconnect", "close interface", "deleted"})},
        {"speed count", {{"speeds 0"}}, unknown, Join(toSpeeds, kReleased)},
        {"no speeds", {{"no speeds"}}, unknown, Join(toSpeeds, kReleased)},
        {"speed table", {{"speeds 4"}}, unknown, Join(Join(toSpeeds, {"speeds 4"}), kReleased)},
        {"Cancel in the setting dialog", {}, "", Join(Join(toSpeeds, {"speeds 4"}), kReleased)},
        {"lock refused, then Cancel", {{"lock"}}, "",
         Join(toSpeeds, {"speeds 4", "disconnect", "close interface", "deleted"}), false},
    };
    Insert();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_calls.clear();
        m_notices.clear();
        m_settingShown = false;
        UseDouble(c.failure);
        RunCommand(VK_ESCAPE);
        kelm::dialogs::ClearAnswers();
        EXPECT_EQ(m_calls, c.calls);
        EXPECT_EQ(m_notices, c.notice.empty() ? std::vector<std::string>{} : std::vector<std::string>{"Error|" + c.notice});
        EXPECT_EQ(m_settingShown, c.notice.empty());
        const auto log = DriveLog();
        EXPECT_EQ(Writes(log), 0u);
        if (c.locked) {
            EXPECT_TRUE(Unlocked(log));
        }
        EXPECT_FALSE(LockedAtEnd(log));
    }
    // The disc was never written: it is blank still.
    EXPECT_TRUE(m_drive->Drive().Disc().tracks.empty());
}

// The stored drive setting: missing, or no letter, says "Incorrect drive setting." and opens
// nothing; a lower-case letter, alone or with its colon, names drive "E:".
TEST_F(CdWriteCommandTest, TheDriveTextIsMadeFromTheStoredLetterAlone)
{
    struct Case {
        const char* name;
        const char* stored;  ///< null: no value
        DWORD bytes;
        bool opens;
    };
    const Case cases[] = {
        {"no value", nullptr, 0, false},
        {"a digit", "1:", 3, false},
        {"an empty text", "", 1, false},
        {"one lower-case byte", "e", 1, true},
        {"letter and colon", "e:", 3, true},
    };
    Insert();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_calls.clear();
        m_notices.clear();
        if (c.stored)
            ASSERT_EQ(WriteUserRegValue(kelm::shell::reg::kCdDriveLetter, c.stored, c.bytes, REG_SZ), 0);
        else
            ASSERT_NO_FATAL_FAILURE(DeleteSetting(kelm::shell::reg::kCdDriveLetter));
        UseDouble();
        RunCommand(VK_ESCAPE);
        kelm::dialogs::ClearAnswers();
        if (c.opens) {
            EXPECT_EQ(m_notices, std::vector<std::string>{});
            ASSERT_GE(m_calls.size(), 2u);
            EXPECT_EQ(m_calls[1], "connect E:");
            EXPECT_EQ(m_calls.back(), "deleted");
        } else {
            EXPECT_EQ(m_notices, std::vector<std::string>{"Error|Choose the drive in the Setting of the CD-R drive.| |"});
            EXPECT_TRUE(SaidContains(m_said, "Incorrect drive setting.")) << ::testing::PrintToString(m_said);
            EXPECT_EQ(m_calls, std::vector<std::string>{"deleted"});
        }
    }
}

// The program's writer (through the double, which fails nothing) on the emulated drive: without a medium "No disc."; a closed disc
// "This media can not write." with the disc ejected; each time the drive unlocked, nothing
// written, and the setting dialog never shown.
TEST_F(CdWriteCommandTest, NoMediumAndAClosedDiscAreRefusedBeforeTheSettings)
{
    {
        SCOPED_TRACE("no medium");
        kelm::platform::EmulatedIdentity identity;
        identity.faults.noMedium = 0;
        Insert(identity);
        UseDouble();
        RunCommand();
        kelm::dialogs::ClearAnswers();
        EXPECT_EQ(m_notices, std::vector<std::string>{"Error|No disc.|Insert a disc.|"});
        EXPECT_FALSE(m_settingShown);
        EXPECT_FALSE(LockedAtEnd(DriveLog()));
        EXPECT_EQ(Writes(DriveLog()), 0u);
    }
    {
        SCOPED_TRACE("a closed disc");
        m_notices.clear();
        m_drive.reset();
        const std::string content = m_work.File("old");
        fs::create_directories(content);
        kelm::testing::WriteFileBytes(content + "/old.txt", "an old disc");
        const std::string iso = m_work.File("old.iso");
        Tool("xorriso -outdev " + ShellQuote(iso) + " -map " + ShellQuote(content) + " / -commit");
        fs::remove_all(m_disc);
        ASSERT_EQ(kelm::platform::ImportIso(m_disc, iso, false), "");
        Insert();
        UseDouble();
        RunCommand();
        kelm::dialogs::ClearAnswers();
        EXPECT_EQ(m_notices, std::vector<std::string>{"Error|This media can not write.|Insert a writable disc.|"});
        EXPECT_FALSE(m_settingShown);
        const auto log = DriveLog();
        EXPECT_TRUE(Ejected(log));
        EXPECT_TRUE(Unlocked(log));
        EXPECT_EQ(Writes(log), 0u);
    }
}

// A blank CD-R through the program's writer: the setting dialog and the writing dialog by
// keys to "Finished CD writing."; the disc holds the book's files byte for byte (isoinfo,
// xorriso, 7z), the drive is ejected and unlocked, the writer deleted with nothing open,
// and the view shows its book again.
TEST_F(CdWriteCommandTest, ABlankDiscTakesTheBookByKeys)
{
    Insert();
    UseDouble();
    RunCommand();
    EXPECT_TRUE(m_settingShown);
    EXPECT_EQ(m_notices, std::vector<std::string>{"End Confirm|Finished CD writing.|Take the disc out of the drive.|"});
    EXPECT_EQ(m_calls, Join(kOpened, {"open disc E: 1 0", "speeds 0", "speeds 4", "deleted"}));
    const auto log = DriveLog();
    EXPECT_TRUE(Ejected(log));
    EXPECT_TRUE(Unlocked(log));
    EXPECT_GT(Writes(log), 0u);
    EXPECT_TRUE(m_view.View()->GetBook()->IsMidstParse());

    const std::string image = m_disc + "/disc.img";
    const std::string info = Tool("isoinfo -d -J -i " + ShellQuote(image));
    EXPECT_NE(info.find("Volume id: ISO9660"), std::string::npos) << info;
    const std::string found = Tool("xorriso -indev " + ShellQuote(image) + " -find /");
    EXPECT_NE(found.find("/Story/ncc.html"), std::string::npos) << found;
    const std::string media = Tool("xorriso -indev " + ShellQuote(image) + " -check_media --");
    EXPECT_EQ(media.find("unreadable"), std::string::npos) << media;
    kelm::testing::TempDir out;
    Tool("cd " + ShellQuote(out.Path()) + " && 7z x -y " + ShellQuote(image));
    size_t compared = 0;
    for (const auto& entry : fs::directory_iterator(m_work.File("Story"))) {
        const std::string name = entry.path().filename().string();
        const bool bookFile = name.ends_with(".html") || name.ends_with(".smil") || name.ends_with(".mp3") ||
                              name.ends_with(".wav");
        if (!entry.is_regular_file() || !bookFile) continue;
        ++compared;
        EXPECT_TRUE(ReadFileBytes(out.File("Story/" + name)) == ReadFileBytes(entry.path().string())) << name;
    }
    EXPECT_GT(compared, 3u);
}

// A book never built: the build offer first. Cancel there, or a build that does not end
// with OK, ends the command before any drive is opened; a build that ends with OK goes on to
// the drive (here the setting dialog is cancelled, and everything released).
TEST_F(CdWriteCommandTest, ABookNeverBuiltIsOfferedTheBuildFirst)
{
    ASSERT_TRUE(fs::remove(m_work.File("Story/ncc.html")));
    Insert();
    struct Case {
        const char* name;
        int question;
        INT_PTR build;  ///< 0: the build dialog must not run
        bool opens;
    };
    const Case cases[] = {{"Cancel at the question", IDCANCEL, 0, false},
                          {"the build cancelled", IDOK, IDCANCEL, false},
                          {"the build done", IDOK, IDOK, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_calls.clear();
        m_notices.clear();
        m_settingShown = false;
        UseDouble();
        Lines asked;
        AnswerQuestions(m_view, c.question, &asked);
        bool built = false;
        kelm::dialogs::AnswerNextRun(IDD_BUILD_BOOK, [&built, &c](CStandInDialog&) {
            built = true;
            return c.build;
        });
        RunCommand(VK_ESCAPE);
        kelm::dialogs::ClearAnswers();
        EXPECT_EQ(asked, Lines{"Build book processing is not run yet."});
        EXPECT_EQ(built, c.build != 0);
        EXPECT_EQ(m_notices, std::vector<std::string>{});
        EXPECT_EQ(m_settingShown, c.opens);
        const std::vector<std::string> opened = Join(
            kOpened, {"open disc E: 1 0", "speeds 0", "speeds 4", "unlock", "disconnect", "close interface", "deleted"});
        EXPECT_EQ(m_calls, c.opens ? opened : std::vector<std::string>{});
    }
}

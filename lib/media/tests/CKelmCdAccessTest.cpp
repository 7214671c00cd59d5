// The CD medium's disc-level behaviour: a missing file on an emulated CD-RW; over the
// scripted disc, where each test names what the emulated drive cannot make, the error
// state the drive's failures lead to, opening at a file-system position, the disc status
// and the operations that pass to the drive.
#include <gtest/gtest.h>

#include <string>

#include "lib/disc/CCDFileSys.h"
#include "lib/disc/CCDRipper.h"
#include "lib/media/tests/CdAccessFixture.h"
#include "platform/testing/TestSupport.h"

namespace {

using ErrorState = CKelmCdAccess::ErrorState;
using CdAccessTest = CdAccessFixture;
using CdAccessOnDriveTest = EmulatedCdFixture;

TEST_F(CdAccessTest, TheDrivesLastErrorSetsTheErrorStateAndOnlyAStoppedDriveRefusesUntilOpen)
{
    // Scripted: every last-error code of the disc layer (abort, abort failed, time-out, no
    // connection, unknown) on a write; the emulator makes only a medium write error.
    struct Case {
        DWORD code;
        const char* trace;
        ErrorState state;
        DWORD win32Error;
    };
    const Case cases[] = {
        {1, "@!!CKelmCdAccess::ERROR aborted", ErrorState::Stopped, ERROR_NOT_READY},
        {2, "@!!CKelmCdAccess::ERROR abort fail", ErrorState::Stopped, ERROR_NOT_READY},
        {3, "@!!CKelmCdAccess::ERROR ERR", ErrorState::Error, ERROR_WRITE_FAULT},
        {4, "@!!CKelmCdAccess::ERROR Timeout1", ErrorState::Stopped, ERROR_NOT_READY},
        {5, "@!!CKelmCdAccess::ERROR NOCONNECT", ErrorState::Stopped, ERROR_NOT_READY},
        {16, "@!!CKelmCdAccess::ERROR write", ErrorState::WriteError, ERROR_WRITE_FAULT},
        {0xFFFFFFFFu, "@!!CKelmCdAccess::ERROR unknwon", ErrorState::Error, ERROR_WRITE_FAULT},
        {7, "@!!CKelmCdAccess::ERROR hoge", ErrorState::Error, ERROR_WRITE_FAULT},
    };
    OpenDisc();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        m_disc->lastError = c.code;
        m_disc->writesBeforeFailure = 0;
        IKelmFileStream* file = Create("Q:\\take.wav", GENERIC_WRITE, CREATE_ALWAYS);
        ASSERT_TRUE(kelm::media::IsValidStream(file));
        DWORD written = 99;
        EXPECT_EQ(file->WriteFile("abc", 3, &written), 0);
        EXPECT_EQ(GetLastError(), c.win32Error);
        EXPECT_EQ(written, 0u);
        EXPECT_EQ(m_cd.GetErrorState(), c.state);
        EXPECT_TRUE(Traced(("CKelmCdAccess::CheckLastError " + std::to_string(static_cast<int>(c.code))).c_str()));
        EXPECT_TRUE(Traced(c.trace));

        const bool stopped = c.state == ErrorState::Stopped;
        const size_t callsBefore = m_disc->calls.size();
        EXPECT_EQ(file->WriteFile("abc", 3, &written), stopped ? 0 : 1);
        EXPECT_EQ(m_cd.GetFileAttributesA("Q:\\take.wav"), stopped ? INVALID_FILE_ATTRIBUTES : 1u);
        if (stopped) {
            EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
            EXPECT_EQ(m_disc->calls.size(), callsBefore);  // refused without asking the drive
        } else {
            EXPECT_EQ(m_cd.GetErrorState(), ErrorState::None);  // the successful write cleared it
        }
        EXPECT_EQ(m_cd.CloseHandle(file), 1);

        // Opening again (the disc is still open) clears every state.
        EXPECT_EQ(m_cd.Open(0, nullptr), 1);
        EXPECT_EQ(m_cd.GetErrorState(), ErrorState::None);
        EXPECT_EQ(m_cd.GetFileAttributesA("Q:\\take.wav"), 1u);
    }
    EXPECT_EQ(m_disc->liveFiles, 0);
}

TEST_F(CdAccessTest, FiveFailedReadsInARowStopEveryCallUntilTheDiscIsOpenedAgain)
{
    // Scripted: reads failing a counted number of times in a row, then reading again; the
    // emulator fails a block on every read of it.
    m_disc->AddFile("/BOOK/a.wav", "0123456789");
    OpenDisc();
    IKelmFileStream* file = Create("Q:\\BOOK\\a.wav", GENERIC_READ, OPEN_EXISTING);
    ASSERT_TRUE(kelm::media::IsValidStream(file));
    char buffer[4];
    DWORD got = 0;

    // Four failures, then a good read: the count starts again.
    m_disc->readFailures = 4;
    for (int n = 0; n < 4; ++n) EXPECT_EQ(file->ReadFile(buffer, 4, &got), 0);
    EXPECT_EQ(m_cd.GetErrorState(), ErrorState::Error);
    EXPECT_EQ(file->ReadFile(buffer, 4, &got), 1);
    EXPECT_EQ(m_cd.GetErrorState(), ErrorState::None);

    m_disc->readFailures = 5;
    for (int n = 0; n < 4; ++n) EXPECT_EQ(file->ReadFile(buffer, 4, &got), 0);
    EXPECT_EQ(m_cd.GetErrorState(), ErrorState::Error);
    EXPECT_EQ(file->ReadFile(buffer, 4, &got), 0);
    EXPECT_EQ(m_cd.GetErrorState(), ErrorState::Stopped);
    EXPECT_TRUE(Traced("@!!CKelmCdAccess::ERROR read stopped"));

    // Every call is refused, and none reaches the drive.
    WIN32_FIND_DATAA data{};
    ULARGE_INTEGER free{};
    FILETIME time{};
    struct Refusal {
        const char* call;
        bool refused;
    };
    const size_t callsBefore = m_disc->calls.size();
    const Refusal refusals[] = {
        {"ReadFile", file->ReadFile(buffer, 4, &got) == 0},
        {"SetFilePointer", file->SetFilePointer(0, FILE_BEGIN) == INVALID_SET_FILE_POINTER},
        {"GetFileSize", file->GetFileSize(nullptr) == INVALID_FILE_SIZE},
        {"GetFileTime", file->GetFileTime(&time, nullptr, nullptr) == 0},
        {"CreateFileA", Create("Q:\\BOOK\\a.wav", GENERIC_READ, OPEN_EXISTING) == kelm::media::InvalidStream()},
        {"FindFirstFileA", m_cd.FindFirstFileA("Q:\\BOOK\\*.*", &data) == kelm::media::InvalidStream()},
        {"CreateDirectoryA", m_cd.CreateDirectoryA("Q:\\NEW", nullptr) == 0},
        {"GetDiskFreeSpaceExA", m_cd.GetDiskFreeSpaceExA("Q:\\", &free, nullptr, nullptr) == 0},
        {"MoveFileA", m_cd.MoveFileA("Q:\\BOOK\\a.wav", "Q:\\b.wav") == 0},
        {"DeleteFileA", m_cd.DeleteFileA("Q:\\BOOK\\a.wav") == 0},
        {"GetFileAttributesA", m_cd.GetFileAttributesA("Q:\\") == INVALID_FILE_ATTRIBUTES},
        {"EraseCD", m_cd.EraseCD(0) == 0},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.call);
        EXPECT_TRUE(r.refused);
    }
    EXPECT_EQ(m_disc->calls.size(), callsBefore);

    EXPECT_EQ(m_cd.Open(0, nullptr), 1);
    EXPECT_EQ(file->ReadFile(buffer, 4, &got), 1);
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(m_cd.CloseHandle(file), 1);
}

TEST_F(CdAccessOnDriveTest, OpeningAMissingFileIsFileNotFoundAndRefusedRequestsLeaveTheStateAlone)
{
    OpenDisc();
    ASSERT_TRUE(WriteWhole("Q:\\a.wav", "x"));
    EXPECT_EQ(Create("Q:\\missing.wav", GENERIC_READ, OPEN_EXISTING), kelm::media::InvalidStream());
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(m_cd.GetErrorState(), ErrorState::FileNotFound);
    EXPECT_TRUE(Traced("File not exist"));

    // The request's own faults are not the drive's: its last error is not consulted.
    struct Case {
        const char* label;
        DWORD access;
        DWORD disposition;
        DWORD error;
    };
    const Case cases[] = {
        {"existing, create new", GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
        {"reading, open always", GENERIC_READ, OPEN_ALWAYS, ERROR_INVALID_PARAMETER},
        {"no access", 0, OPEN_EXISTING, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Create("Q:\\a.wav", c.access, c.disposition), kelm::media::InvalidStream());
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_EQ(m_cd.GetErrorState(), ErrorState::FileNotFound);
    }
    EXPECT_FALSE(Traced("CheckLastError"));

    IKelmFileStream* file = Create("Q:\\a.wav", GENERIC_READ, OPEN_EXISTING);
    ASSERT_TRUE(kelm::media::IsValidStream(file));
    EXPECT_EQ(m_cd.GetErrorState(), ErrorState::None);
    EXPECT_EQ(m_cd.CloseHandle(file), 1);
}

TEST_F(CdAccessTest, OpenModesHandTheDriveTheRightFileSystemPosition)
{
    // Scripted: the position the disc layer reports back on opening, chosen per case, and
    // the position handed in, seen at the call.
    struct Case {
        const char* label;
        int mode;
        DWORD keptCount;       // count of the position the first open left
        bool fresh;            // no earlier open at all
        bool opens;
        const char* openedAt;  // the drive call that opened the disc
        const char* trace;
        const char* savedAt;   // the position Close(1) hands back
    };
    // The first open (mode 3) leaves position 500/keptCount, also kept as the outermost; the
    // disc then reports 640/4.
    const Case cases[] = {
        {"current", 0, 3, false, true, "OpenDrive Q: at 500/3 recover 0", "[CDFS現在位置 : 500]", "500/3"},
        {"future", 1, 3, false, true, "OpenDrive Q: at 0/0 recover 0", "[CDFS未来にリカバー：そんなのないぼけ]",
         "500/3"},
        {"past", 2, 3, false, true, "OpenDrive Q: at 500/3 recover 1", "[CDFS過去にリカバー : 500]", "500/3"},
        {"past, nothing older", 2, 1, false, false, nullptr, "[CDFS過去にリカバー : もう戻れないっす]", nullptr},
        {"past, nothing kept yet", 2, 0, true, true, "OpenDrive Q: at 0/0 recover 1", "[CDFS過去にリカバー : 0]",
         "640/4"},
        {"outermost", 3, 3, false, true, "OpenDrive Q: at 0/0 recover 0", "[CDFS最外周 0]", "640/4"},
        {"other mode", 7, 3, false, true, "OpenDrive Q: at 0/0 recover 0", "[CDFS最外周 0]", "0/0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        kelm::platform::TraceCapture trace;
        auto* disc = new ScriptedCDFile;
        CKelmCdAccess cd("Q:", std::unique_ptr<CCDFile>(disc));
        disc->reportsPosition = true;
        if (!c.fresh) {
            disc->reportedPosition[0] = 500;
            disc->reportedPosition[1] = c.keptCount;
            ASSERT_EQ(cd.Open(3, nullptr), 1);
            ASSERT_EQ(cd.Close(0), 1);
        }
        disc->reportedPosition[0] = 640;
        disc->reportedPosition[1] = 4;
        disc->calls.clear();

        EXPECT_EQ(cd.Open(c.mode, nullptr), c.opens ? 1 : 0);
        const std::string traced = TraceTextOf(trace);
        EXPECT_NE(traced.find(kelm::platform::Utf8ToCp932(c.trace)), std::string::npos) << traced;
        const auto opened = disc->CallsStartingWith("OpenDrive Q:");
        if (!c.opens) {
            EXPECT_TRUE(opened.empty());
            EXPECT_EQ(cd.IsOpenedDrive(), 0);
            EXPECT_EQ(disc->liveDrives, 0);
            continue;
        }
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].rfind(c.openedAt, 0), 0u) << opened[0];
        EXPECT_NE(traced.find(kelm::platform::Utf8ToCp932("[CDFSLBA確保 : 640 4]")), std::string::npos);
        EXPECT_EQ(traced.find(kelm::platform::Utf8ToCp932("[CDFSLBA最外周確保 : 640 4]")) != std::string::npos,
                  std::string(c.savedAt) == "640/4");

        EXPECT_EQ(cd.Close(1), 1);
        const auto closed = disc->CallsStartingWith("CloseDrive");
        ASSERT_FALSE(closed.empty());
        EXPECT_EQ(closed.back(), std::string("CloseDrive at ") + c.savedAt + " flag 1 save 1");
    }
}

TEST_F(CdAccessTest, AFailedOpenClosesTheDriveAndKeepsWhatTheDriveFound)
{
    // Scripted: a record that cannot be made (no drive interface) and a position reported
    // by an open that then fails.
    // The drive record cannot be made.
    m_disc->makeRecordError = kelm::disc::kOpenNoDriveInterface;
    EXPECT_EQ(m_cd.Open(0, nullptr), 0);
    EXPECT_NE(TraceText().find("OpenDisc[!1]"), std::string::npos);
    EXPECT_EQ(m_cd.IsOpenedDrive(), 0);
    m_disc->makeRecordError = 0;

    // The disc does not open; the position it had found stays for the next try.
    m_disc->reportsPosition = true;
    m_disc->reportedPosition[0] = 700;
    m_disc->reportedPosition[1] = 0;
    m_disc->openDiscError = kelm::disc::kOpenNotReady;
    EXPECT_EQ(m_cd.Open(0, nullptr), 0);
    EXPECT_TRUE(Traced("!2]"));
    EXPECT_EQ(m_disc->liveDrives, 0);
    EXPECT_EQ(m_cd.IsOpenedDrive(), 0);

    m_disc->openDiscError = 0;
    m_disc->reportsPosition = false;
    m_disc->calls.clear();
    EXPECT_EQ(m_cd.Open(0, nullptr), 1);
    ASSERT_EQ(m_disc->CallsStartingWith("OpenDrive Q:").size(), 1u);
    EXPECT_EQ(m_disc->CallsStartingWith("OpenDrive Q:")[0], "OpenDrive Q: at 700/0 recover 0 flag 0");
    EXPECT_EQ(m_disc->CallsStartingWith("OpenDrive -").size(), 1u);  // the record is made without a path
}

TEST_F(CdAccessTest, DiscStatusBitsFollowTheDriveRecord)
{
    // Scripted: every combination of the record's disc-state fields, most of which no
    // emulated disc reaches (an unreadable kind, a closed mark on an appendable disc).
    struct Case {
        const char* label;
        BYTE readable;
        int sessions;
        LONG nextWritable;
        int closedMark;
        int blank;
        int minimallyErased;
        int damaged;
        int erasable;
        DWORD status;
    };
    const Case cases[] = {
        {"data, appendable", 1, 1, 5000, 0, 0, 0, 0, 0, 0x01},
        {"data, appendable, session closed", 1, 1, 5000, 1, 0, 0, 0, 0, 0x61},
        {"data, full", 1, 1, -1, 0, 0, 0, 0, 0, 0x01},
        {"data, full, session closed", 1, 1, -1, 1, 0, 0, 0, 0, 0x62},
        {"data, two sessions", 1, 2, 5000, 0, 0, 0, 0, 0, 0x41},
        {"data, two sessions, rewritable, closed", 1, 2, -1, 1, 0, 0, 0, 1, 0x6A},
        {"blank", 0, 0, 0, 0, 1, 0, 0, 0, 0x80},
        {"blank, minimally erased, rewritable", 0, 0, 0, 0, 1, 1, 0, 1, 0x188},
        {"nothing readable", 0, 1, 300, 0, 0, 0, 0, 0, 0x04},
        {"nothing readable, last track damaged", 0, 1, 300, 0, 0, 0, 1, 0, 0x204},
    };
    DWORD status = 0xDEAD;
    EXPECT_EQ(m_cd.GetDiscStatus(&status), 0);  // no disc open
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DRIVEFRM& state = m_disc->discState;
        state.byReadableKind = c.readable;
        state.nSessions = c.sessions;
        state.lNextWritableAddress = c.nextWritable;
        state.bClosedDiscMark = c.closedMark;
        state.bBlank = c.blank;
        state.bMinimallyErased = c.minimallyErased;
        state.bLastTrackDamaged = c.damaged;
        state.nErasable = c.erasable;
        ASSERT_EQ(m_cd.Open(0, nullptr), 1);
        EXPECT_EQ(m_cd.GetDiscStatus(&status), 1);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(m_cd.IsErasable(), c.erasable);
        EXPECT_EQ(m_cd.Close(0), 1);
    }

    // Opening a file for writing clears the closed-disc mark.
    m_disc->discState.byReadableKind = 1;
    m_disc->discState.lNextWritableAddress = 5000;
    m_disc->discState.bClosedDiscMark = 1;
    m_disc->discState.nErasable = 0;
    OpenDisc();
    EXPECT_EQ(m_cd.GetDiscStatus(&status), 1);
    EXPECT_EQ(status, 0x61u);
    IKelmFileStream* file = Create("Q:\\new.wav", GENERIC_WRITE, CREATE_NEW);
    EXPECT_EQ(m_cd.GetDiscStatus(&status), 1);
    EXPECT_EQ(status, 0x01u);
    EXPECT_EQ(m_cd.CloseHandle(file), 1);
}

TEST_F(CdAccessTest, DiscOperationsPassToTheOpenDriveAndNeedOne)
{
    // Scripted: the call each operation hands to the disc layer, with its arguments, which
    // the emulator's commands do not show one to one.
    CDDAFRM tracks;
    tracks.dwTrackCount = 12;
    m_disc->discState.pAudioFrame = &tracks;
    struct Case {
        const char* label;
        int (*call)(CKelmCdAccess&);
        int withoutDrive;
        const char* driveCall;  // the drive's log line with an open disc
    };
    const Case cases[] = {
        {"SetSpinDownTimer", [](CKelmCdAccess& cd) { return cd.SetSpinDownTimer(30); }, 0, "SetSpinDownTimer 30"},
        {"SetSpinDownTimerSpinUpDisc", [](CKelmCdAccess& cd) { return cd.SetSpinDownTimerSpinUpDisc(9); }, 0,
         "SetSpinDownTimerSpinUpDisc 9"},
        {"SpinUpDisc", [](CKelmCdAccess& cd) { return cd.SpinUpDisc(); }, 0, "SpinUpDisc"},
        {"MakeDummyTrack", [](CKelmCdAccess& cd) { return cd.MakeDummyTrack(); }, 0, "WriteDummyTrack 1"},
        {"WriteRemainCDData", [](CKelmCdAccess& cd) { return cd.WriteRemainCDData(); }, 0, "WriteRemainCDData"},
        {"RestoreSession", [](CKelmCdAccess& cd) { return cd.RestoreSession(); }, 0, "TrackClose 1"},
        {"SendOPCInfo", [](CKelmCdAccess& cd) { return cd.SendOPCInfo(); }, 0, "SendOPCInfo"},
        {"SetCDReadWriteSpeed", [](CKelmCdAccess& cd) { return cd.SetCDReadWriteSpeed(8, 4); }, 1,
         "SetCDReadWriteSpeed 8 4"},
        {"OpenDirectory", [](CKelmCdAccess& cd) { return cd.OpenDirectory("Q:\\BOOK\\"); }, 0, "OpenDirectory /BOOK"},
        {"CloseSession", [](CKelmCdAccess& cd) { return cd.CloseSession(1); }, 1, "SessionClose at 0/0 mode 1"},
        {"GetCDDATotalTrack", [](CKelmCdAccess& cd) { return cd.GetCDDATotalTrack() == 12 ? 1 : 0; }, 0, nullptr},
        {"GetEraseProgress", [](CKelmCdAccess& cd) {
             int percent = 0;
             int left = 0;
             return cd.GetEraseProgress(&percent, &left) == 1 && percent == 42 && left == 5000 ? 1 : 0;
         }, 1, "GetBlankProgress -1"},
    };
    m_disc->folders.insert("/BOOK");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        m_disc->calls.clear();
        EXPECT_EQ(c.call(m_cd), c.withoutDrive);
        if (c.withoutDrive == 0) {
            EXPECT_TRUE(m_disc->calls.empty());
        }
        OpenDisc();
        m_disc->calls.clear();
        EXPECT_EQ(c.call(m_cd), 1);
        if (c.driveCall) {
            ASSERT_EQ(m_disc->calls.size(), 1u);
            EXPECT_EQ(m_disc->calls[0], c.driveCall);
        }
        EXPECT_EQ(m_cd.Close(0), 1);
    }
    EXPECT_TRUE(Traced("OpenDirectory:Q:\\BOOK[]"));

    char version[9];
    EXPECT_EQ(m_cd.GetDriveVersion(version, sizeof version), 0);
    OpenDisc();
    EXPECT_EQ(m_cd.GetDriveVersion(version, sizeof version), 1);
    EXPECT_STREQ(version, "KELM    ");
    m_cd.DriveReset();
    EXPECT_EQ(m_disc->calls.back(), "DriveReset");
    EXPECT_TRUE(Traced("!!DriveReset()"));
}

TEST_F(CdAccessTest, SessionCloseHandsBackTheKeptPositionWhenAskedAndReportsAFailedStep)
{
    // Scripted: the position and step a session close reports, chosen per case.
    m_disc->reportsPosition = true;
    m_disc->reportedPosition[0] = 800;
    m_disc->reportedPosition[1] = 2;
    ASSERT_EQ(m_cd.Open(3, nullptr), 1);  // keeps 800/2
    ASSERT_EQ(m_cd.Close(0), 1);
    m_disc->reportedPosition[0] = 900;
    m_disc->reportedPosition[1] = 3;
    ASSERT_EQ(m_cd.Open(2, nullptr), 1);  // recovery asked: the record carries check mode

    EXPECT_EQ(m_cd.CloseSession(0), 1);
    EXPECT_EQ(m_disc->calls.back(), "SessionClose at 800/2 mode 0");

    m_disc->sessionCloseStep = 4;
    m_disc->lastError = 3;
    EXPECT_EQ(m_cd.CloseSession(0), 0);
    EXPECT_TRUE(Traced("@CKelmCdAccess::SessionClose step 4"));
    EXPECT_EQ(m_cd.GetErrorState(), ErrorState::Error);

    EXPECT_EQ(m_cd.Close(0), 1);
    EXPECT_EQ(m_cd.CloseSession(0), 1);  // no disc: nothing to close
}

TEST_F(CdAccessTest, EraseOpensTheDriveAtTheStoredSpeedsAndClosesItAfterwards)
{
    // Scripted: the order of the calls around an erase, and an erase the disc layer
    // refuses; the emulator blanks every disc it is asked to.
    EXPECT_EQ(m_cd.SetCDReadWriteSpeed(24, 16), 1);
    EXPECT_EQ(m_cd.EraseCD(1), 1);
    const std::vector<std::string> expected = {"OpenDrive Q:", "SetCDReadWriteSpeed 24 16", "EraseCD 1 connected",
                                               "CloseDrive at 0/0 flag 1 save 0"};
    EXPECT_EQ(m_disc->calls, expected);
    EXPECT_EQ(m_cd.IsOpenedDrive(), 0);
    EXPECT_EQ(m_disc->liveDrives, 0);

    m_disc->eraseResult = 0;
    EXPECT_EQ(m_cd.EraseCD(0), 0);
    EXPECT_EQ(m_disc->liveDrives, 0);

    m_disc->makeRecordError = kelm::disc::kOpenNotConnected;
    EXPECT_EQ(m_cd.EraseCD(0), 0);
}

TEST(CdCacheSizeTest, SetCacheSizeReplacesOnlyTheSizesGiven)
{
    struct Case {
        const char* label;
        DWORD given[6];
        int stock;
        DWORD expected[6];
    };
    const Case cases[] = {
        {"defaults kept", {0, 0, 0, 0, 0, 0}, 3, {61440, 1, 10240, 1, 245760, 1}},
        {"read cache", {122880, 2, 0, 0, 0, 0}, 5, {122880, 2, 10240, 1, 245760, 1}},
        {"audio and track caches", {0, 0, 20480, 3, 491520, 2}, 0, {122880, 2, 20480, 3, 491520, 2}},
    };
    DWORD* settings[6] = {&CCDFileSys::m_dwReadCacheSize,      &CCDFileSys::m_dwReadCacheCnt,
                          &CCDFileSys::m_dwReadAudioCacheSize, &CCDFileSys::m_dwReadAudioCacheCnt,
                          &CCDFileSys::m_dwReadDACacheSize,    &CCDFileSys::m_dwReadDACacheCnt};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(CKelmCdAccess::SetCacheSize(c.given[0], c.given[1], c.given[2], c.given[3], c.given[4], c.given[5],
                                              c.stock),
                  1);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(*settings[i], c.expected[i]) << i;
        EXPECT_EQ(CCDRipper::m_iStockFileHandle, c.stock);
    }
    EXPECT_EQ(CKelmCdAccess::SetCacheSize(61440, 1, 10240, 1, 245760, 1, 3), 1);  // as the other tests expect
}

}  // namespace

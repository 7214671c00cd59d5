// The interface switch and the command set over it: transport policy, connection, the
// status rules, READ TOC by its reply, enumeration, and commands of two drives at once.
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/disc/CTmkDataConvert.h"
#include "lib/disc/CTmkSendCmd.h"
#include "lib/disc/tests/DriveTestSupport.h"
#include "platform/ByteCodec.h"
#include "platform/Module.h"
#include "platform/SysInfo.h"
#include "platform/Trace.h"
#include "platform/testing/FakeAspiManager.h"
#include "platform/testing/ScopedEmulatedDrive.h"

namespace {

using kelm::disc::testing::Ini;
using kelm::disc::testing::IsolatedDrives;
using kelm::disc::testing::RecordingDevice;
using kelm::disc::testing::SwitchScope;
using kelm::testing::ReadFileBytes;
using kelm::testing::WriteFileBytes;
using Bytes = std::vector<BYTE>;

TEST(DriveSwitchTest, CommandTypeAndPlatformChooseTheTransport)
{
    // The table shows the whole policy. With type 0 a request of 1 or 2 gets what it asks for, and
    // only 15, which leaves the choice open, depends on the platform: 1 on 9x, 2 on NT. Type 1
    // ignores the request and goes by platform. Types 2 and 3 fix the answer at 1 and 2 on both
    // platforms.
    constexpr DWORD k9x = VER_PLATFORM_WIN32_WINDOWS, kNt = VER_PLATFORM_WIN32_NT;
    struct Case {
        int cmdType;
        DWORD platform;
        BYTE forRequest[3];  // requests 1, 2, 15
    };
    const Case cases[] = {
        {0, k9x, {1, 2, 1}}, {0, kNt, {1, 2, 2}}, {1, k9x, {1, 1, 1}}, {1, kNt, {2, 2, 2}},
        {2, k9x, {1, 1, 1}}, {2, kNt, {1, 1, 1}}, {3, k9x, {2, 2, 2}}, {3, kNt, {2, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("CMD Type " + std::to_string(c.cmdType) + (c.platform == k9x ? ", 9x" : ", NT"));
        // The scope is built inside the loop, so the setting and platform of a row are in place
        // before GetIniSetting is asked and are gone before the next row.
        SwitchScope scope(Ini(c.cmdType), c.platform);
        const BYTE requests[3] = {1, 2, 15};
        for (int i = 0; i < 3; ++i) EXPECT_EQ(CTmkSwitchInterface::GetIniSetting(requests[i]), c.forRequest[i]) << int{requests[i]};
    }
    SwitchScope none("");  // no file: type 0
    // A 2 for request 15 matches the type 0 row on NT; the 9x row would give 1. The scope's
    // default platform therefore counts as NT here.
    EXPECT_EQ(CTmkSwitchInterface::GetIniSetting(15), 2);
}

TEST(DriveSwitchTest, PassThroughOn9xConnectsNothingAndSaysWhy)
{
    IsolatedDrives drives;
    kelm::testing::TempDir disc;
    // A drive does answer at E, so the null handle below comes from the transport choice and not
    // from an absent letter.
    kelm::testing::ScopedEmulatedDrive drive('E', disc.Path());
    // Type 3 picks transport 2 even on 9x, as the table in the first test shows, so ConnectDrive
    // has to refuse that pairing itself. The tests that read scope.Log() pass true as the second
    // argument of Ini.
    SwitchScope scope(Ini(3, true), VER_PLATFORM_WIN32_WINDOWS);
    EXPECT_EQ(CTmkSwitchInterface::ConnectDrive('E', 0, 0, 0, 15), nullptr);
    // The comparison is with the complete log, so both lines must appear in this order with
    // nothing before, between or after them.
    EXPECT_EQ(scope.Log(), "Windows 98 (1)!!\r\nConnectDrive(E) NG!!\r\n");
}

// A device answering INQUIRY with byte 2 (ANSI version) and byte 3 as given.
std::shared_ptr<RecordingDevice> InquiryDevice(BYTE ansi, BYTE byte3)
{
    auto device = std::make_shared<RecordingDevice>();
    // Filling the 56 bytes with blanks leaves the vendor and product text empty in the INQUIRY
    // sense; the lines below then overwrite just the five header bytes.
    Bytes reply(56, ' ');
    // Peripheral device type 5 marks a CD or DVD drive, and the top bit set in the next byte marks
    // its medium as removable.
    reply[0] = 5;
    reply[1] = 0x80;
    reply[2] = ansi;
    reply[3] = byte3;
    // The additional length counts the bytes that follow byte 4, so a reply of 56 bytes carries 56
    // - 5 = 51.
    reply[4] = 51;
    device->SetAnswer(reply);
    return device;
}

TEST(DriveSwitchTest, TheConnectionInquiryDecidesTheDriveKind)
{
    IsolatedDrives drives;
    SwitchScope scope(Ini(0, true));
    struct Case {
        BYTE ansi, byte3, kind;
        const char* line;
    };
    // Rows two and three share version 2 and differ only in the high half of byte 3: 0x02 gives
    // SCSI, 0x12 gives unknown. The version alone therefore does not settle the kind. The last row
    // keeps 0x12 and changes the version to 5, which leaves the kind unknown.
    const Case cases[] = {{0, 0x21, kTdcDriveAtapi, "(E) ATAPI !!\r\n"},
                          {2, 0x02, kTdcDriveScsi, "(E) SCSI !!\r\n"},
                          {2, 0x12, kTdcDriveUnknown, "(E) UNKNOW !!\r\n"},
                          {5, 0x12, kTdcDriveUnknown, "(E) UNKNOW !!\r\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ansi) + "/" + std::to_string(c.byte3));
        // The letter is given in lower case here and to ConnectDrive, while the handle must report
        // 'E'. The registration lasts for one pass of the loop, so the next row can put its own
        // device on the same letter.
        kelm::platform::ScopedScsiDrive letter('e', InquiryDevice(c.ansi, c.byte3));
        kelm::platform::TraceCapture trace;
        TDC_DRIVE_HANDLE* handle = CTmkSwitchInterface::ConnectDrive('e', 0, 0, 0, 15);
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->byInterface, kTdcInterfaceSpti);
        EXPECT_EQ(handle->cDriveLetter, 'E');
        EXPECT_EQ(handle->cLastLetter, 'Z');
        EXPECT_EQ(handle->byDriveKind, c.kind);
        EXPECT_EQ(handle->pbInquiry[3], c.byte3);
        EXPECT_TRUE(trace.Contains(c.line));
        // Disconnecting at the end of the pass happens while the device is still registered,
        // because the scoped letter is destroyed after this call.
        CTmkSwitchInterface::DisconnectDrive(handle);
    }

    auto refusing = std::make_shared<RecordingDevice>();
    // The predicate accepts whatever CDB arrives, so the INQUIRY sent while connecting is refused
    // as well.
    refusing->SetRefused([](const Bytes&) { return true; });
    kelm::platform::ScopedScsiDrive letter('F', refusing);
    TDC_DRIVE_HANDLE* handle = CTmkSwitchInterface::ConnectDrive('F', 0, 0, 0, 15);
    ASSERT_NE(handle, nullptr) << "a failing INQUIRY still connects";
    EXPECT_EQ(handle->byDriveKind, kTdcDriveUnknown);
    // After a failed INQUIRY the 56 stored bytes must be zero, so a caller that looks at pbInquiry
    // finds no leftovers of another drive.
    EXPECT_EQ(std::count(handle->pbInquiry, handle->pbInquiry + 56, 0), 56);
    CTmkSwitchInterface::DisconnectDrive(handle);
    EXPECT_EQ(CTmkSwitchInterface::ConnectDrive('Q', 0, 0, 0, 15), nullptr) << "a letter the directory lacks";
    // A null handle must be accepted quietly. DriveCommandTest::TearDown relies on this, since a
    // failed Connect leaves a null in its list.
    CTmkSwitchInterface::DisconnectDrive(nullptr);
    EXPECT_NE(scope.Log().find("ExecuteCommand(F) Error!!\r\n"), std::string::npos);
    EXPECT_NE(scope.Log().find("CreateDrive(Q) Error!!\r\n"), std::string::npos);
}

// Builds a command whose CDB length follows the list, so six bytes give byCdbLength 6. The
// remaining fields start at zero, which means no buffer and no data length; a command that moves
// data has to set them itself. The copy checks no bounds, so the list must fit into byCdb.
TDC_DRIVE_CMDINFO Command(std::initializer_list<BYTE> cdb, BYTE direction = kTdcNoData)
{
    TDC_DRIVE_CMDINFO cmd = {};
    cmd.byDirection = direction;
    cmd.byCdbLength = static_cast<BYTE>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), cmd.byCdb);
    return cmd;
}

TEST(DriveSwitchTest, StatusRulesAndErrorLines)
{
    IsolatedDrives drives;
    auto device = std::make_shared<RecordingDevice>();
    kelm::platform::ScopedScsiDrive letter('E', device);
    SwitchScope scope(Ini(0, true));
    // Request 2 under type 0 selects pass-through, which the DeviceReset check at the end of this
    // test depends on.
    TDC_DRIVE_HANDLE* handle = CTmkSwitchInterface::ConnectDrive('E', 0, 0, 0, 2);
    ASSERT_NE(handle, nullptr);

    // CHECK CONDITION without a sense key: the target status is cleared.
    device->SetAnswer({}, kelm::platform::kScsiStatusCheckCondition, Bytes(18, 0));
    TDC_DRIVE_CMDINFO cmd = Command({0x00, 0, 0, 0, 0, 0});
    // ExecuteCommand still returns 0 although the target status is cleared, so a target status of
    // 0 does not by itself mean that the command succeeded. Callers have to look at the return
    // value.
    EXPECT_EQ(CTmkSwitchInterface::ExecuteCommand(handle, &cmd, 3072), 0);
    EXPECT_EQ(cmd.byTargetStatus, 0);
    EXPECT_EQ(CTmkSwitchInterface::GetExeCmd(), 0x00);

    // With a sense key it stays, and the log shows the CDB and the sense.
    Bytes sense(18, 0);
    // Fixed-format sense data: 0x70 is a current error, key 2 in byte 2 is NOT READY, and 0x3A in
    // byte 12 means that no medium is present.
    sense[0] = 0x70;
    sense[2] = 0x02;
    sense[12] = 0x3A;
    device->SetAnswer({}, kelm::platform::kScsiStatusCheckCondition, sense);
    cmd = Command({0x1E, 0, 0, 0, 1, 0});
    EXPECT_EQ(CTmkSwitchInterface::ExecuteCommand(handle, &cmd, 3072), 0);
    EXPECT_EQ(cmd.byTargetStatus, 2);
    // The log holds the CDB in lower-case hex and then the first 14 of the 18 sense bytes, which
    // is far enough to include the additional code 3a and its qualifier 00.
    EXPECT_NE(scope.Log().find("1e,00,00,00,01,00\r\n  - : Sense Code 70,00,02,00,00,00,00,00,00,00,00,00,3a,00\r\n"),
              std::string::npos);

    // A direction of 4 never reaches the drive; nor does a command on an interface-0 handle.
    device->ClearSeen();
    cmd = Command({0x00, 0, 0, 0, 0, 0}, 4);
    EXPECT_EQ(CTmkSwitchInterface::ExecuteCommand(handle, &cmd, 3072), 0);
    TDC_DRIVE_HANDLE none;
    // The handle is a plain local with indeterminate contents, so InitDriveHandle must run before
    // ExecuteCommand may look at its interface field.
    CTmkSwitchInterface::InitDriveHandle(&none);
    cmd = Command({0x00, 0, 0, 0, 0, 0});
    EXPECT_EQ(CTmkSwitchInterface::ExecuteCommand(&none, &cmd, 3072), 0);
    EXPECT_TRUE(device->Seen().empty());
    EXPECT_EQ(CTmkSwitchInterface::GetDriveLastError(&none), 0xFFFFFFFFu);
    EXPECT_EQ(CTmkSwitchInterface::DeviceReset(handle, 3072), 0) << "pass-through drives take no bus reset";
    CTmkSwitchInterface::DisconnectDrive(handle);
}

TEST(DriveSwitchTest, OutputErrorMsgByKind)
{
    SwitchScope scope(Ini(0, true));
    // One command carries a transport status, a host status and sense bytes together, so each kind
    // below has to pick its own field and leave the others out of its line.
    TDC_DRIVE_CMDINFO cmd = Command({0x28, 0, 0, 0, 0x10, 0, 0, 0, 1, 0});
    cmd.byTransportStatus = 0x04;
    cmd.byHostStatus = 0x11;
    cmd.bySense[2] = 5;
    cmd.bySense[12] = 0x21;
    struct Case {
        int kind;
        const char* line;
    };
    const Case cases[] = {{1, "  - : SRB Status 04\r\n"},
                          {2, "  - : Host Adapter Error 11\r\n"},
                          {4, "  - : Sense Code 00,00,05,00,00,00,00,00,00,00,00,00,21,00\r\n"},
                          {3, "  - : Error Status 3\n"}};
    // One scope spans the four calls, so the log grows from case to case. The expected text is
    // gathered in the same order and compared once at the end.
    std::string logged;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        kelm::platform::TraceCapture trace;
        CTmkSwitchInterface::OutputErrorMsg(&cmd, c.kind);
        // The debugger output ends each record itself; the log keeps the bytes as written.
        std::string detail = c.line;
        // Only the line of kind 3 ends in a bare newline, so it alone gets a carriage return
        // inserted: "3\n" becomes "3\r\n". The other three already end in "\r\n" and stay as they
        // are.
        if (detail.back() == '\n' && detail[detail.size() - 2] != '\r') detail.insert(detail.size() - 1, "\r");
        EXPECT_EQ(trace.Lines(), (std::vector<std::string>{"28,00,00,00,10,00,00,00,01,00\r\n", detail}));
        // The log side takes c.line without that adjustment, so for kind 3 the file keeps the bare
        // newline that the debugger output does not show.
        logged += std::string("28,00,00,00,10,00,00,00,01,00\r\n") + c.line;
    }
    EXPECT_EQ(scope.Log(), logged);
}

TEST(DriveSwitchTest, AspiRoadConnectsByAddressAndScansAtLeastEightTargets)
{
    IsolatedDrives drives;
    kelm::testing::TempDir disc;
    kelm::testing::ScopedEmulatedDrive drive('E', disc.Path());
    // The manager is created before the scope, so it is already present when the switch starts.
    kelm::testing::FakeAspiManager manager("WNASPI32", 2);
    manager.SetAdapter(0, {0x0001, 7, 7});
    // Type 2 selects ASPI on both platforms, so the default platform of the scope plays no part in
    // this test.
    SwitchScope scope(Ini(2));
    TDC_DRIVE_HANDLE* handle = CTmkSwitchInterface::ConnectDrive('E', 0, 0, 0, 15);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->byInterface, kTdcInterfaceAspi);
    EXPECT_EQ(handle->iAdapterCount, 2);
    EXPECT_EQ(handle->iTargetCount, 8) << "7 targets reported, 8 scanned";
    EXPECT_EQ(handle->wAlignmentMask, 1);
    EXPECT_EQ(handle->byDriveKind, kTdcDriveAtapi);
    // GetTargets hands back the adapter's own figure of 7, while the handle above holds the scan
    // count, raised to 8. Adapter 5 lies beyond the two that exist and gives -1.
    EXPECT_EQ(CTmkSwitchInterface::GetTargets(0), 7);
    EXPECT_EQ(CTmkSwitchInterface::GetTargets(5), -1);
    // Over ASPI the reset succeeds with 1; the same call on a pass-through handle returns 0.
    EXPECT_EQ(CTmkSwitchInterface::DeviceReset(handle, 3072), 1);
    // Setting the value first makes the next check independent of what the earlier commands left
    // behind.
    CTmkSwitchInterface::SetDriveLastError(0);
    EXPECT_EQ(CTmkSwitchInterface::GetDriveLastError(handle), 0u);
    CTmkSwitchInterface::DisconnectDrive(handle);
}

// ---------------------------------------------------------------------------------------
// The command set

class DriveCommandTest : public ::testing::Test {
protected:
    TDC_DRIVE_HANDLE* Connect(char letter)
    {
        TDC_DRIVE_HANDLE* handle = CTmkSwitchInterface::ConnectDrive(letter, 0, 0, 0, 15);
        // An ASSERT cannot be used in a function that returns a value, so a failed connection is
        // reported and the null is still stored and returned. Tests that go on to use the handle
        // assume that it is valid.
        EXPECT_NE(handle, nullptr);
        m_handles.push_back(handle);
        return handle;
    }
    void TearDown() override
    {
        // TearDown runs after the test body has ended, so drives and devices local to the test are
        // already gone. Disconnecting must therefore work without the device behind the handle.
        for (TDC_DRIVE_HANDLE* handle : m_handles) CTmkSwitchInterface::DisconnectDrive(handle);
    }

    // Members are destroyed in reverse order, so m_user goes away before m_drives, and both
    // outlast the disconnects in TearDown.
    IsolatedDrives m_drives;
    CTmkSendCmd m_user;
    std::vector<TDC_DRIVE_HANDLE*> m_handles;
};

TEST_F(DriveCommandTest, AnAtapiDriveGetsTwelveByteCdbs)
{
    kelm::testing::TempDir atapiDisc, scsiDisc;
    kelm::platform::EmulatedIdentity scsi;
    scsi.form = kelm::platform::DriveForm::Scsi;
    kelm::testing::ScopedEmulatedDrive atapi('E', atapiDisc.Path()), other('F', scsiDisc.Path(), scsi);
    for (auto [letter, drive, length] : {std::tuple{'E', &atapi, size_t{12}}, std::tuple{'F', &other, size_t{6}}}) {
        SCOPED_TRACE(letter);
        TDC_DRIVE_HANDLE* handle = Connect(letter);
        // Connecting sends an INQUIRY of its own. Clearing the log after it leaves exactly one
        // entry to expect, the command under test.
        drive->Drive().ClearLog();
        ASSERT_EQ(CTmkSendCmd::PreventAllowMediumRemoval(handle, 1, 0), 1);
        const auto log = drive->Drive().Log();
        ASSERT_EQ(log.size(), 1u);
        Bytes expected = {0x1E, 0, 0, 0, 1, 0};
        // For E the six bytes are padded with zeros to twelve: 1E 00 00 00 01 00 and six more
        // zeros. For F the length is already 6 and nothing changes.
        expected.resize(length, 0);
        EXPECT_EQ(log[0].cdb, expected);
    }
}

TEST_F(DriveCommandTest, FailureLinesOfTheCommandSet)
{
    auto device = std::make_shared<RecordingDevice>();
    kelm::platform::ScopedScsiDrive letter('E', device);
    TDC_DRIVE_HANDLE* handle = Connect('E');
    // The refusal begins after Connect, so the connection's INQUIRY is not refused and the
    // failures come from the calls in the table.
    device->SetRefused([](const Bytes&) { return true; });
    BYTE buffer[2048] = {};
    SENSEKEY key = {};
    DRIVEPARAM param;
    struct Case {
        const char* line;
        std::function<int()> call;
    };
    // The lambdas capture by reference and run later in the loop, each under its own trace. That
    // trace must hold exactly one line, so a wrapper built on another command may not let a second
    // message through.
    const Case cases[] = {
        {"@1Write10() Error !!!\r\n", [&] { return CTmkSendCmd::Write10(handle, buffer, 0, 1, 2048, &key, 0); }},
        {"Read10() Error !!!\r\n", [&] { return CTmkSendCmd::ReadHeader(handle, buffer, 8, 0, 0, 0); }},
        {"Seed10() Error !!!\r\n", [&] { return CTmkSendCmd::Seek10(handle, 0, 0); }},
        {"ModeSense10() page 0x2a Error !!!\r\n", [&] { return CTmkSendCmd::GetDriveParam(handle, &param, 0); }},
        {"GotoReset() Error !!!\r\n", [&] { return CTmkSendCmd::GotoReset(handle, 0); }},
        {"SetReadWriteSpeed() Error !!!\r\n", [&] { return CTmkSendCmd::SetReadWriteSpeed(handle, 1, 1, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        kelm::platform::TraceCapture trace;
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(trace.Lines(), std::vector<std::string>{c.line});
    }
    // The key starts at zero and only the Write10 case receives its address, so the 5, ILLEGAL
    // REQUEST, can come from nowhere else.
    EXPECT_EQ(key.iSenseKey, 5) << "a failed Write10 hands its sense back";
}

TEST_F(DriveCommandTest, SpeedFactorsBecomeKilobytesPerSecond)
{
    auto device = std::make_shared<RecordingDevice>();
    kelm::platform::ScopedScsiDrive letter('E', device);
    TDC_DRIVE_HANDLE* handle = Connect('E');
    struct Case {
        int factor;
        WORD kBs;
    };
    // One speed step is 176.4 kB/s and the product is rounded to the nearest whole number: 1 gives
    // 176, 4 gives 705.6 and so 706, 10 gives 1764. The value 0xFFFF is no factor and passes
    // through unchanged.
    const Case cases[] = {{0xFFFF, 0xFFFF}, {10, 1764}, {1, 176}, {4, 706}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.factor);
        device->ClearSeen();
        ASSERT_EQ(CTmkSendCmd::SetReadWriteSpeed(handle, 0xFFFF, c.factor, 0), 1);
        ASSERT_EQ(device->Seen().size(), 1u);
        // SET CD SPEED carries the write speed big-endian in bytes 4 and 5, so 1764 arrives as 06
        // E4.
        EXPECT_EQ(kelm::platform::LoadBe16(&device->Seen()[0].cdb[4]), c.kBs);
        EXPECT_EQ(device->Seen()[0].timeoutMs, 10000u);
    }
}

TEST_F(DriveCommandTest, ReadTocSucceedsByItsReplyOnlyWhenTheBytesCame)
{
    auto device = std::make_shared<RecordingDevice>();
    kelm::platform::ScopedScsiDrive letter('E', device);
    TDC_DRIVE_HANDLE* handle = Connect('E');
    Bytes toc(12, 0);
    // The TOC length does not count its own two bytes, so a reply of 12 bytes says 10.
    kelm::platform::StoreBe16(&toc[0], 10);
    toc[2] = toc[3] = 1;
    Bytes sense(18, 0);
    sense[2] = 5;
    struct Case {
        const char* what;
        Bytes reply;
        BYTE status;
        int result;
    };
    // Success follows the length in the reply and not the status: the first row ends in CHECK
    // CONDITION and still gives 1, while the third has good status but length 0 and gives 0.
    const Case cases[] = {
        {"failed, length bytes moved", toc, kelm::platform::kScsiStatusCheckCondition, 1},
        {"failed, nothing moved", {}, kelm::platform::kScsiStatusCheckCondition, 0},
        {"succeeded, length 0", Bytes(12, 0), kelm::platform::kScsiStatusGood, 0},
        {"succeeded", toc, kelm::platform::kScsiStatusGood, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An earlier command leaves its bytes in the transfer buffer.
        device->SetAnswer(Bytes(8192, 0xEE));
        BYTE blocks[4096];
        ASSERT_EQ(CTmkSendCmd::Read10(handle, blocks, 0, 2, 2048, 0), 1);
        device->SetAnswer(c.reply, c.status, sense);
        BYTE out[12];
        // The fill value differs from the TOC and from the 0xEE bytes, so an output that was not
        // written cannot pass the comparison.
        std::memset(out, 0x5A, sizeof out);
        EXPECT_EQ(CTmkSendCmd::ReadToc(handle, out, sizeof out, 0, 0, 0, 0), c.result);
        if (c.result) {
            EXPECT_EQ(Bytes(out, out + 12), toc);
        }
        // A CD-TEXT read that moved nothing never reads the earlier bytes as text.
        CDTEXTFRM text;
        // The answer set for ReadToc is still in place, so the text read meets the same reply and
        // status and must come to the same result in each row.
        EXPECT_EQ(CTmkSendCmd::ReadDiscText(handle, &text, 0, 0), c.result);
    }
}

TEST_F(DriveCommandTest, TestUnitReadyIsReadyOnlyOnGoodStatus)
{
    kelm::testing::TempDir disc;
    kelm::platform::EmulatedIdentity identity;
    identity.faults.noMedium = 0x01;
    kelm::testing::ScopedEmulatedDrive drive('E', disc.Path(), identity);
    kelm::testing::FakeAspiManager manager;
    // Because the manager calls the command completed, completion alone cannot mean ready;
    // TestUnitRedy also has to take the target status into account.
    manager.SetCheckConditionCompletes(true);  // CHECK CONDITION reported as completed
    CTmkSwitchInterface::ReleaseInterface();   // restart the switch with the manager there
    CTmkSwitchInterface::InitializeInterface();
    // Requests 1 and 2 ask for ASPI and pass-through in turn, and both must report the missing
    // medium as key 2 with code 0x3A.
    for (const BYTE request : {BYTE{1}, BYTE{2}}) {
        SCOPED_TRACE(int{request});
        TDC_DRIVE_HANDLE* handle = CTmkSwitchInterface::ConnectDrive('E', 0, 0, 0, request);
        ASSERT_NE(handle, nullptr);
        // The shared Connect asks with 15 and lets the switch choose, so this loop connects by
        // itself and has to enter the handle for TearDown.
        m_handles.push_back(handle);
        ASSERT_EQ(handle->byDriveKind, kTdcDriveAtapi);
        SENSEKEY key = {};
        kelm::platform::TraceCapture trace;
        EXPECT_EQ(CTmkSendCmd::TestUnitRedy(handle, &key, 0), 0);
        EXPECT_EQ(key.iSenseKey, 2);
        EXPECT_EQ(key.iAsc, 0x3A);
        EXPECT_TRUE(trace.Contains("TestUnitRedy() Error !!!\r\n"));
    }
}

TEST_F(DriveCommandTest, WritersOnlyEnumerationSkipsReaderAndUnreadablePage)
{
    kelm::testing::TempDir discs;
    kelm::platform::EmulatedIdentity writer, reader, second;
    reader.driveClass = kelm::platform::DriveClass::ReadOnly;
    reader.product = "EMULATED CD-ROM";
    second.product = "SECOND WRITER";
    second.form = kelm::platform::DriveForm::Scsi;
    kelm::testing::ScopedEmulatedDrive e('E', discs.File("e"), writer), f('F', discs.File("f"), reader),
        g('G', discs.File("g"), second);
    // H writes, but its page 0x2A cannot be read.
    auto unreadable = std::make_shared<kelm::platform::EmulatedMmcDrive>([&] {
        kelm::platform::EmulatedIdentity identity;
        identity.image = discs.File("h");
        return identity;
    }());
    // The recording device stands in front of the emulated drive, so commands that the predicate
    // below lets through are answered as a real writer would.
    auto refusing = std::make_shared<RecordingDevice>(unreadable);
    // The low six bits of byte 2 in MODE SENSE(10) are the page code and the top two select
    // current, default or other values. Masking them refuses the page in each form: 0xAA & 0x3F is
    // 0x2A too.
    refusing->SetRefused([](const Bytes& cdb) { return cdb[0] == 0x5A && (cdb[2] & 0x3F) == 0x2A; });
    kelm::platform::ScopedScsiDrive h('H', refusing);

    struct Found {
        char letter;
        BYTE kind;
        std::string product;
    };
    auto enumerate = [](BYTE request) {
        std::vector<Found> found;
        TDC_DRIVE_INFO info = {};
        info.byRequest = 7;
        TDC_DRIVE_FIND* find = CTmkSendCmd::FindFirstDrive(nullptr, &info, request);
        // A null search ends the loop before its first pass, and FindDriveClose then receives that
        // null, so an empty result needs no special case.
        for (bool more = find != nullptr; more; more = CTmkSendCmd::FindNextDrive(find, &info)) {
            EXPECT_EQ(info.byRequest, 7) << "the caller's request is kept";
            // The product field is 16 characters padded with blanks and need not end in a zero,
            // hence the explicit length. "SECOND WRITER" has 13 characters and so comes back with
            // three blanks.
            found.push_back({info.cDriveLetter, info.byDriveKind, std::string(info.stInquiry.szProduct, 16)});
        }
        CTmkSendCmd::FindDriveClose(find);
        return found;
    };
    // 0x2F is 0x0F with bit 0x20 added, and that bit restricts the search to writers. F drops out
    // as a reader, and H because its capabilities page cannot be read.
    const std::vector<Found> writers = enumerate(0x2F);
    ASSERT_EQ(writers.size(), 2u);
    EXPECT_EQ(writers[0].letter, 'E');
    EXPECT_EQ(writers[0].kind, kTdcDriveAtapi);
    EXPECT_EQ(writers[0].product, "EMULATED CD-RW  ");
    EXPECT_EQ(writers[1].letter, 'G');
    EXPECT_EQ(writers[1].kind, kTdcDriveScsi);
    EXPECT_EQ(writers[1].product, "SECOND WRITER   ");
    EXPECT_EQ(enumerate(0x0F).size(), 4u) << "every optical drive without the option";
    CTmkSendCmd::FindDriveClose(nullptr);
}

// Two threads, each with a drive of its own, send commands at once: every reply is the
// thread's own drive's.
TEST_F(DriveCommandTest, TwoDrivesOnTwoThreadsKeepTheirReplies)
{
    kelm::testing::TempDir discs;
    kelm::platform::EmulatedIdentity first, second;
    first.product = "FIRST";
    second.product = "SECOND";
    kelm::testing::ScopedEmulatedDrive e('E', discs.File("e"), first), g('G', discs.File("g"), second);
    // Both connections are made before the threads start, so the threads share nothing but the
    // handle array, which they only read, and the counter.
    TDC_DRIVE_HANDLE* handles[2] = {Connect('E'), Connect('G')};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            const std::string expected = t ? "SECOND" : "FIRST";
            for (int i = 0; i < 50; ++i) {
                INQFORM inquiry = {};
                DISCINFO info = {};
                SENSEKEY key = {};
                // Comparing just the expected length skips the padding. "FIRST" and "SECOND"
                // differ in their first letter, so a reply that crossed over from the other drive
                // is counted.
                if (!CTmkSendCmd::GetInquiry(handles[t], &inquiry, 0) ||
                    std::string(inquiry.szProduct, expected.size()) != expected)
                    ++wrong;
                if (!CTmkSendCmd::ReadDiscInfo(handles[t], &info, 0) || info.iDiscStatus != 0) ++wrong;
                // The result is ignored; the call puts a command without data between the two that
                // return data.
                CTmkSendCmd::TestUnitRedy(handles[t], &key, 0);
            }
        });
    // Joining comes before the counter is read, and also before the vector is destroyed, since
    // destroying a joinable thread ends the program.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace

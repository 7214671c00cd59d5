// The two transports of the drive layer: the ASPI road over a fake manager and the
// pass-through road over devices of the drive directory.
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/disc/CSendASPI.h"
#include "lib/disc/CSendSPTI.h"
#include "lib/disc/tests/DriveTestSupport.h"
#include "platform/ByteCodec.h"
#include "platform/Trace.h"
#include "platform/WinError.h"
#include "platform/WinMemory.h"
#include "platform/testing/FakeAspiManager.h"
#include "platform/testing/ScopedEmulatedDrive.h"

namespace {

using kelm::disc::testing::IsolatedDrives;
using kelm::disc::testing::RecordingDevice;
using kelm::testing::AspiAbort;
using kelm::testing::AspiCompletion;
using kelm::testing::FakeAspiManager;

// Holds one reference of the ASPI transport for a scope.
struct AspiUser {
    // The transport counts its users, so these scopes may nest. A test declares its fake manager
    // before this object: the load then finds the fake, and the release runs while it is still
    // installed, because locals are destroyed in reverse order.
    AspiUser() { CSendASPI::InitializeASPI(); }
    ~AspiUser() { CSendASPI::ReleaseASPI(); }
};

// An INQUIRY of 36 bytes to adapter 0, target 0.
SRB_ExecSCSICmd InquiryRequest(BYTE* buffer)
{
    // Zeroing leaves the adapter, target and command code at 0. A caller that wants another target
    // sets SRB_Target afterwards; the command code is filled in by ExecuteCommand.
    SRB_ExecSCSICmd request = {};
    request.SRB_Flags = SRB_DIR_IN;
    // The length stands twice, here and in CDBByte[4], and the two must agree. The buffer passed
    // in needs room for 36 bytes.
    request.SRB_BufLen = 36;
    request.SRB_BufPointer = buffer;
    request.SRB_SenseLen = SENSE_LEN;
    request.SRB_CDBLen = 6;
    request.CDBByte[0] = 0x12;
    request.CDBByte[4] = 36;
    return request;
}

// Counts whole lines that match, line end included: for 100 the text sought is ">>>>>>>> TimeOut
// 100[ms]\r\n". A line with another time-out is not counted.
int TimeOutLines(const kelm::platform::TraceCapture& trace, DWORD timeoutMs)
{
    const std::string line = ">>>>>>>> TimeOut " + std::to_string(timeoutMs) + "[ms]\r\n";
    int count = 0;
    for (const std::string& each : trace.Lines()) count += each == line;
    return count;
}

TEST(AspiTransportTest, LoadsTheManagerOnceAndFreesItWithTheLastRelease)
{
    // Stays installed through both halves of the test. It must remain untouched while OASP_32 can
    // be loaded, and it is the one found once the inner scope has taken OASP_32 away.
    FakeAspiManager other("WNASPI32");
    {
        // The load succeeds and only the lookup of the null entries fails. This separates a
        // manager that is present but unusable from one that is absent, the case in which the
        // second name is tried.
        kelm::platform::ScopedAspiManager preferred("OASP_32", nullptr, nullptr);  // entries missing
        CSendASPI::InitializeASPI();
        EXPECT_EQ(preferred.LoadsMade(), 1);
        EXPECT_EQ(preferred.LoadsHeld(), 0) << "a manager without its entries is given back";
        EXPECT_EQ(other.Installed().LoadsMade(), 0) << "OASP_32 loaded, so WNASPI32 is not tried";
        EXPECT_EQ(CSendASPI::GetAdapters(), -1);
        CSendASPI::ReleaseASPI();
    }
    // Two starts bring the count to 2 with a single load. The first release below leaves one user
    // and the module stays held; the second reaches 0 and gives it back, after which GetAdapters
    // answers -1 again.
    CSendASPI::InitializeASPI();
    CSendASPI::InitializeASPI();
    EXPECT_EQ(other.Installed().LoadsMade(), 1) << "the second initialisation only counts";
    EXPECT_EQ(CSendASPI::GetAdapters(), 1);
    CSendASPI::ReleaseASPI();
    EXPECT_EQ(other.Installed().LoadsHeld(), 1);
    CSendASPI::ReleaseASPI();
    EXPECT_EQ(other.Installed().LoadsHeld(), 0);
    EXPECT_EQ(CSendASPI::GetAdapters(), -1);
}

TEST(AspiTransportTest, AFailingSupportCheckLeavesNothingLoadedAndALaterStartTriesAgain)
{
    FakeAspiManager manager("WNASPI32", 2);
    // Has to be set before InitializeASPI, which makes the support check as part of the start.
    manager.SetSupportStatus(SS_ERR);
    CSendASPI::InitializeASPI();
    EXPECT_EQ(CSendASPI::GetAdapters(), -1);
    EXPECT_EQ(manager.Installed().LoadsHeld(), 0);
    // With no manager in use the transport answers by itself: it returns 0 and also writes SS_ERR
    // into the caller's record, so code that looks only at the status sees the failure too.
    SRB_HAInquiry inquiry = {};
    EXPECT_EQ(CSendASPI::HostAdapterInquiry(&inquiry), 0);
    EXPECT_EQ(inquiry.SRB_Status, SS_ERR);
    EXPECT_EQ(CSendASPI::GetAspiLastError(), kAspiErrorFailed);
    CSendASPI::ReleaseASPI();  // the count is 0 already: nothing to release

    manager.SetSupportStatus(SS_COMP);
    AspiUser user;
    // Loads add up over the test: the failed start made the first, this start the second and
    // ResetASPI the third. One stays held, so the reset has to give back the old load for the new
    // one it takes.
    EXPECT_EQ(manager.Installed().LoadsMade(), 2);
    EXPECT_EQ(CSendASPI::GetAdapters(), 2);
    EXPECT_EQ(CSendASPI::ResetASPI(), 1);
    EXPECT_EQ(manager.Installed().LoadsMade(), 3);
    EXPECT_EQ(manager.Installed().LoadsHeld(), 1);
}

TEST(AspiTransportTest, WithoutAManagerEveryRequestFailsWithStatusError)
{
    IsolatedDrives drives;
    AspiUser user;
    BYTE buffer[36] = {};
    SRB_ExecSCSICmd request = InquiryRequest(buffer);
    EXPECT_EQ(CSendASPI::ExecuteCommand(&request, 3072), 0);
    EXPECT_EQ(request.SRB_Status, SS_ERR);
    EXPECT_EQ(CSendASPI::GetAspiLastError(), kAspiErrorFailed);
    SRB_BusDeviceReset reset = {};
    EXPECT_EQ(CSendASPI::ResetDevice(&reset, 3072), 0);
    EXPECT_EQ(CSendASPI::ResetASPI(), 0);
}

TEST(AspiTransportTest, StatusGivesResultAndLastError)
{
    FakeAspiManager manager;
    AspiUser user;
    struct Case {
        BYTE status;
        int result;
        DWORD lastError;
    };
    // Four statuses have a code of their own and the two others share 0xFFFFFFFF. Plain numbers
    // pin the values, so a changed constant shows up here.
    const Case cases[] = {{SS_PENDING, 0, 4}, {SS_ABORTED, 0, 1}, {SS_ABORT_FAIL, 0, 2}, {SS_ERR, 0, 3},
                          {SS_INVALID_HA, 0, 0xFFFFFFFF}, {SS_NO_DEVICE, 0, 0xFFFFFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.status});
        // No case expects 77, so a failure that sets no code is noticed.
        CSendASPI::SetAspiLastError(77);
        manager.SetForcedStatus(c.status);
        SRB_GDEVBlock request = {};
        EXPECT_EQ(CSendASPI::GetDeviceType(&request), c.result);
        EXPECT_EQ(CSendASPI::GetAspiLastError(), c.lastError);
        // A request that completes afterwards leaves the failure's code in place.
        manager.SetForcedStatus(SS_COMP);
        // A success does not clear the last error. Callers may therefore read it only after a
        // result of 0; after a 1 it can still describe an older request.
        EXPECT_EQ(CSendASPI::GetDeviceType(&request), 1);
        EXPECT_EQ(CSendASPI::GetAspiLastError(), c.lastError);
    }
}

TEST(AspiTransportTest, HostAdapterInquiryReportsCountMaskAndTargets)
{
    FakeAspiManager manager("WNASPI32", 2);
    // The first value comes back as the little-endian word at HA_Unique[0], bytes 03 00, and the
    // second as HA_Unique[3].
    manager.SetAdapter(1, {0x0003, 15, 7});
    AspiUser user;
    SRB_HAInquiry inquiry = {};
    inquiry.SRB_HaId = 1;
    // The flags and the reserved word start with all bits set, and the inquiry must succeed
    // regardless.
    inquiry.SRB_Flags = 0xFF;
    inquiry.SRB_Hdr_Rsvd = 0xFFFFFFFF;
    ASSERT_EQ(CSendASPI::HostAdapterInquiry(&inquiry), 1);
    EXPECT_EQ(inquiry.SRB_Cmd, SC_HA_INQUIRY);
    EXPECT_EQ(inquiry.HA_Count, 2);
    EXPECT_EQ(kelm::platform::LoadLe16(inquiry.HA_Unique), 3);
    EXPECT_EQ(inquiry.HA_Unique[3], 15);
    // Adapters are numbered from 0, so with two of them 1 is the last valid number and 2 the first
    // that fails.
    inquiry.SRB_HaId = 2;
    EXPECT_EQ(CSendASPI::HostAdapterInquiry(&inquiry), 0);
}

// The order of the members matters. The folder outlives the drive built on it, and the manager is
// installed before m_user loads it and removed after m_user has released it. The trace comes last,
// so it starts when the transport is already up.
class AspiExecuteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Target 0 of adapter 0 is this drive, and the other targets are empty. The disk
        // information test relies on the letter E.
        m_drive = std::make_unique<kelm::testing::ScopedEmulatedDrive>('E', m_folder.Path());
    }
    IsolatedDrives m_drives;
    kelm::testing::TempDir m_folder;
    std::unique_ptr<kelm::testing::ScopedEmulatedDrive> m_drive;
    FakeAspiManager m_manager;
    AspiUser m_user;
    kelm::platform::TraceCapture m_trace;
};

TEST_F(AspiExecuteTest, ARequestDoneAtOnceSucceedsWithoutTimingOut)
{
    BYTE buffer[36] = {};
    SRB_ExecSCSICmd request = InquiryRequest(buffer);
    // Leftover bits in the reserved field must be gone after the call, as checked below.
    request.SRB_Hdr_Rsvd = 0x12345678;
    ASSERT_EQ(CSendASPI::ExecuteCommand(&request, 0), 1);  // no time to wait: it must not wait
    EXPECT_EQ(request.SRB_Cmd, SC_EXEC_SCSI_CMD);
    // The caller gave only the direction. The transport adds the event flag in the caller's own
    // record, and it is still there after the call.
    EXPECT_EQ(request.SRB_Flags, SRB_DIR_IN | SRB_EVENT_NOTIFY);
    EXPECT_EQ(request.SRB_Hdr_Rsvd, 0u);
    // Byte 0 of an INQUIRY reply is the device type, 5 for a CD or DVD drive, and the vendor name
    // starts at byte 8.
    EXPECT_EQ(buffer[0], 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 8), 4), "KELM");
    EXPECT_EQ(TimeOutLines(m_trace, 0), 0);
}

TEST_F(AspiExecuteTest, ARequestDoneOnAnotherThreadIsWaitedFor)
{
    // The reply comes after 50 ms from another thread, far inside the limit of 60,000 ms. A call
    // that returned too early would leave buffer[0] at 0 and a request pending.
    m_manager.SetCompletion(AspiCompletion::OnThread, 50);
    BYTE buffer[36] = {};
    SRB_ExecSCSICmd request = InquiryRequest(buffer);
    ASSERT_EQ(CSendASPI::ExecuteCommand(&request, 60000), 1);
    EXPECT_EQ(buffer[0], 5);
    EXPECT_EQ(m_manager.Pending(), 0);
}

TEST_F(AspiExecuteTest, ARequestPendingAtItsTimeOutIsAbortedWithOneTraceLine)
{
    struct Case {
        AspiAbort abort;
        DWORD lastError;
    };
    // The last error follows from what the abort achieved: a request that was aborted gives the
    // aborted code, one that the abort could not end is reported as pending.
    const Case cases[] = {{AspiAbort::Succeeds, kAspiErrorAborted}, {AspiAbort::Fails, kAspiErrorPending}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.abort));
        // A capture for each case keeps the expected count at one line, whatever the case before
        // it traced.
        kelm::platform::TraceCapture trace;
        m_manager.SetCompletion(AspiCompletion::Never);
        m_manager.SetAbort(c.abort);
        BYTE buffer[36] = {};
        SRB_ExecSCSICmd request = InquiryRequest(buffer);
        EXPECT_EQ(CSendASPI::ExecuteCommand(&request, 100), 0);
        EXPECT_EQ(CSendASPI::GetAspiLastError(), c.lastError);
        EXPECT_EQ(TimeOutLines(trace, 100), 1);
    }
}

TEST_F(AspiExecuteTest, ALateCompletionAfterTheAbortIsOverBeforeTheCallReturns)
{
    // The request completes at 400 ms but its time-out is 100 ms, so it is still running for about
    // 300 ms after the abort. The call has to stay for that time, since the manager goes on using
    // the caller's memory.
    m_manager.SetCompletion(AspiCompletion::OnThread, 400);
    m_manager.SetAbort(AspiAbort::Late);
    // The caller's data between two guard areas, on the heap, so that a write after the
    // call returned lands in freed memory (AddressSanitizer) or in a guard.
    constexpr size_t kGuard = 64;
    // Bytes 0 to 63 are the first guard, 64 to 99 take the reply and 100 to 163 are the second
    // guard.
    auto* block = new BYTE[kGuard + 36 + kGuard];
    std::memset(block, 0xA5, kGuard + 36 + kGuard);
    auto request = std::make_unique<SRB_ExecSCSICmd>(InquiryRequest(block + kGuard));
    EXPECT_EQ(CSendASPI::ExecuteCommand(request.get(), 100), 0);
    // The code tells how the request stood when it timed out, even though the manager has finished
    // with it by the time the call returns.
    EXPECT_EQ(CSendASPI::GetAspiLastError(), kAspiErrorPending);
    EXPECT_EQ(TimeOutLines(m_trace, 100), 1);
    EXPECT_EQ(m_manager.Pending(), 0) << "the manager is done with the request";
    for (size_t i = 0; i < kGuard; ++i) {
        ASSERT_EQ(block[i], 0xA5) << i;
        ASSERT_EQ(block[kGuard + 36 + i], 0xA5) << i;
    }
    delete[] block;
    request.reset();
    m_manager.Drain();  // a completion still to come would now write into freed memory
}

TEST_F(AspiExecuteTest, AStrayCompletionOfAnAbandonedRequestDoesNotEndTheNextWait)
{
    // The first request outlives its abort and the settling bound, then completes while
    // the second waits on the same event.
    m_manager.SetCompletion(AspiCompletion::OnThread, CSendASPI::kAbortSettleMs + 500);
    m_manager.SetAbort(AspiAbort::Fails);
    // This buffer and its request must live until Drain below, because the manager still writes to
    // them after ExecuteCommand has given up.
    BYTE first[36] = {};
    SRB_ExecSCSICmd abandoned = InquiryRequest(first);
    EXPECT_EQ(CSendASPI::ExecuteCommand(&abandoned, 100), 0);
    // Still pending on return: the settling time ran out before the manager was done. The status
    // goes through LoadAspiStatus because another thread can write it meanwhile.
    EXPECT_EQ(kelm::platform::LoadAspiStatus(&abandoned), SS_PENDING);

    // The first call returns about 100 ms plus kAbortSettleMs after its start, and its request
    // completes at kAbortSettleMs + 500, so some 400 ms into this wait. The second request needs
    // 1,000 ms, so the stray signal comes first. A wait that took it for its own would return with
    // the reply still missing.
    m_manager.SetCompletion(AspiCompletion::OnThread, 1000);
    BYTE second[36] = {};
    SRB_ExecSCSICmd request = InquiryRequest(second);
    EXPECT_EQ(CSendASPI::ExecuteCommand(&request, 60000), 1);
    EXPECT_EQ(second[0], 5);
    m_manager.Drain();
    EXPECT_EQ(kelm::platform::LoadAspiStatus(&abandoned), SS_COMP);
}

TEST_F(AspiExecuteTest, ADeviceResetIsWaitedForWithoutAbort)
{
    m_manager.SetCompletion(AspiCompletion::AtOnce);
    SRB_BusDeviceReset reset = {};
    EXPECT_EQ(CSendASPI::ResetDevice(&reset, 3072), 1);
    EXPECT_EQ(reset.SRB_Cmd, SC_RESET_DEV);
    EXPECT_EQ(reset.SRB_Flags & SRB_EVENT_NOTIFY, SRB_EVENT_NOTIFY);
    // The record is used again with only the target changed, so the status of the first reset must
    // not be taken for that of the second.
    reset.SRB_Target = 3;  // no drive there
    EXPECT_EQ(CSendASPI::ResetDevice(&reset, 3072), 0);
    EXPECT_EQ(CSendASPI::GetAspiLastError(), kAspiErrorOther);
    EXPECT_EQ(TimeOutLines(m_trace, 3072), 0);
}

TEST_F(AspiExecuteTest, AResetPendingAtItsTimeOutFailsOnceTheManagerIsDoneWithIt)
{
    // Completion at 400 ms against a time-out of 100 ms. The result is decided at the time-out, so
    // the call returns 0 although the status reads SS_COMP by then.
    m_manager.SetCompletion(AspiCompletion::OnThread, 400);
    // On the heap, so that a write after the call returned lands in freed memory.
    auto reset = std::make_unique<SRB_BusDeviceReset>();
    EXPECT_EQ(CSendASPI::ResetDevice(reset.get(), 100), 0);
    EXPECT_EQ(CSendASPI::GetAspiLastError(), kAspiErrorPending);
    EXPECT_EQ(kelm::platform::LoadAspiStatus(reset.get()), SS_COMP) << "the manager finished before the call returned";
    EXPECT_EQ(TimeOutLines(m_trace, 100), 0) << "a reset is neither traced nor aborted";
    // Freed before Drain, so that a completion still outstanding would write into memory that is
    // gone.
    reset.reset();
    m_manager.Drain();
}

TEST_F(AspiExecuteTest, DiskInformationNamesTheLetterOfTheTarget)
{
    SRB_GetDiskInfo info = {};
    ASSERT_EQ(CSendASPI::GetDiskInformation(&info), 1);
    // The letter is given as a number counted from A, here 4.
    EXPECT_EQ(info.SRB_Int13HDriveInfo, 'E' - 'A');
    info.SRB_Target = 1;
    EXPECT_EQ(CSendASPI::GetDiskInformation(&info), 0);
    EXPECT_EQ(CSendASPI::GetAspiLastError(), kAspiErrorOther);
}

// ---------------------------------------------------------------------------------------
// Pass-through

struct SptiUser {
    // CreateDrive and ExecuteCommand refuse to work until this has run, so a test makes this
    // object before it opens a drive.
    SptiUser() { CSendSPTI::InitializeSPTI(); }
    ~SptiUser() { CSendSPTI::ReleaseSPTI(); }
};

SCSI_PASS_THROUGH_DIRECT_WITH_BUFFER InquiryPassThrough(BYTE* buffer, DWORD timeout)
{
    SCSI_PASS_THROUGH_DIRECT_WITH_BUFFER request = {};
    request.sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    request.sptd.TargetId = 1;
    request.sptd.CdbLength = 6;
    // Fewer than ucSenseBuf holds. The bytes from index 14 on keep the zeros set above, which the
    // sense test checks at index 16.
    request.sptd.SenseInfoLength = 14;
    request.sptd.DataIn = SCSI_IOCTL_DATA_IN;
    request.sptd.DataTransferLength = 36;
    // Given in units of 1/1024 second. ExecuteCommand turns it into whole seconds inside this same
    // record, so a record has to be built anew for each send.
    request.sptd.TimeOutValue = timeout;
    request.sptd.DataBuffer = buffer;
    // Counted from the start of the combined record, since the sense buffer lies behind the
    // pass-through part in the same structure.
    request.sptd.SenseInfoOffset = offsetof(SCSI_PASS_THROUGH_DIRECT_WITH_BUFFER, ucSenseBuf);
    request.sptd.Cdb[0] = 0x12;
    request.sptd.Cdb[4] = 36;
    return request;
}

class SptiTransportTest : public ::testing::Test {
protected:
    IsolatedDrives m_drives;
    std::shared_ptr<RecordingDevice> m_device = std::make_shared<RecordingDevice>();
    int m_opens = 0;
    // The opener uses m_device and m_opens through `this`, so both are declared before it. Refused
    // tries are counted as well. A failure is an empty pointer with the code in *error.
    kelm::platform::ScopedScsiDrive m_letter{'F', [this](bool readWrite, bool* readOnly, DWORD* error) {
                                                 ++m_opens;
                                                 if (readWrite) {
                                                     *error = ERROR_ACCESS_DENIED;  // refuses read-write
                                                     return std::shared_ptr<kelm::platform::ScsiDevice>();
                                                 }
                                                 *readOnly = true;
                                                 return std::shared_ptr<kelm::platform::ScsiDevice>(m_device);
                                             }};
};

TEST_F(SptiTransportTest, NothingOpensOrRunsBeforeInitialisation)
{
    IO_SCSI_CAPABILITIES capabilities = {};
    EXPECT_EQ(CSendSPTI::CreateDrive('F', &capabilities), INVALID_HANDLE_VALUE);
    EXPECT_EQ(m_opens, 0);
    // Opened directly through the platform, so the handle is valid and the refusal below comes
    // from ExecuteCommand itself.
    const HANDLE drive = kelm::platform::OpenScsiDrive('F', FALSE);
    ASSERT_NE(drive, INVALID_HANDLE_VALUE);
    BYTE buffer[36];
    SCSI_PASS_THROUGH_DIRECT_WITH_BUFFER request = InquiryPassThrough(buffer, 3072);
    EXPECT_EQ(CSendSPTI::ExecuteCommand(drive, &request), 0);
    CloseHandle(drive);
    SptiUser user;
    request = InquiryPassThrough(buffer, 3072);
    EXPECT_EQ(CSendSPTI::ExecuteCommand(drive, &request), 0) << "a closed handle";
    EXPECT_TRUE(m_device->Seen().empty());
}

TEST_F(SptiTransportTest, ALetterRefusingReadWriteOpensReadOnlyWithItsAlignment)
{
    SptiUser user;
    // A mask of 0x1FF asks for addresses that are multiples of 512.
    m_device->SetAlignmentMask(0x1FF);
    IO_SCSI_CAPABILITIES capabilities;
    // Filled with 0xEE so that a field CreateDrive leaves alone would show. The fields checked
    // besides the mask must come back as 0.
    std::memset(&capabilities, 0xEE, sizeof capabilities);
    const HANDLE drive = CSendSPTI::CreateDrive('f', &capabilities);
    ASSERT_NE(drive, INVALID_HANDLE_VALUE);
    // The first try asks for read-write and is refused, the second opens read-only.
    EXPECT_EQ(m_opens, 2);
    EXPECT_EQ(capabilities.AlignmentMask, 0x1FFu);
    EXPECT_EQ(capabilities.MaximumTransferLength, 0u);
    EXPECT_EQ(capabilities.TaggedQueuing, 0);
    CSendSPTI::CloseDrive(drive);
    // Closing a handle that was never opened has to do no harm.
    CSendSPTI::CloseDrive(INVALID_HANDLE_VALUE);
    EXPECT_EQ(CSendSPTI::CreateDrive('Q', &capabilities), INVALID_HANDLE_VALUE);
}

TEST_F(SptiTransportTest, TimeOutsBecomeSecondsInTheRecordAndAtLeastOneSecondAtTheDevice)
{
    SptiUser user;
    const HANDLE drive = CSendSPTI::CreateDrive('F', nullptr);
    ASSERT_NE(drive, INVALID_HANDLE_VALUE);
    struct Case {
        DWORD units, seconds, deviceMs;
    };
    // The units are shifted right by 10: 1023 gives 0, 3072 gives 3 and 1843200 gives 1800. The
    // record keeps the 0, while the device is given at least 1,000 ms.
    const Case cases[] = {{0, 0, 1000}, {1023, 0, 1000}, {3072, 3, 3000}, {30720, 30, 30000}, {1843200, 1800, 1800000}};
    BYTE buffer[36];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        m_device->ClearSeen();
        SCSI_PASS_THROUGH_DIRECT_WITH_BUFFER request = InquiryPassThrough(buffer, c.units);
        ASSERT_EQ(CSendSPTI::ExecuteCommand(drive, &request), 1);
        EXPECT_EQ(request.sptd.TimeOutValue, c.seconds);
        ASSERT_EQ(m_device->Seen().size(), 1u);
        EXPECT_EQ(m_device->Seen()[0].timeoutMs, c.deviceMs);
    }
    // 3,145,728 units become 3072 on the first send and 3 on the second.
    SCSI_PASS_THROUGH_DIRECT_WITH_BUFFER again = InquiryPassThrough(buffer, 3072 * 1024);
    CSendSPTI::ExecuteCommand(drive, &again);
    CSendSPTI::ExecuteCommand(drive, &again);
    EXPECT_EQ(again.sptd.TimeOutValue, 3u) << "a record sent twice is shifted twice";
    CSendSPTI::CloseDrive(drive);
}

TEST_F(SptiTransportTest, OnlyGoodStatusSucceedsAndTheRecordCarriesStatusSenseAndBytesMoved)
{
    SptiUser user;
    const HANDLE drive = CSendSPTI::CreateDrive('F', nullptr);
    BYTE buffer[36];
    std::vector<BYTE> sense(18, 0);
    sense[0] = 0x70;
    sense[2] = 0x02;
    sense[12] = 0x3A;
    sense[16] = 0x99;  // beyond the 14 bytes asked for

    m_device->SetAnswer(std::vector<BYTE>(20, 0x42));
    SCSI_PASS_THROUGH_DIRECT_WITH_BUFFER request = InquiryPassThrough(buffer, 3072);
    ASSERT_EQ(CSendSPTI::ExecuteCommand(drive, &request), 1);
    EXPECT_EQ(request.sptd.DataTransferLength, 20u) << "a short reply";

    m_device->SetAnswer({}, kelm::platform::kScsiStatusCheckCondition, sense);
    // Built again because the call before changed the length to 20 and the time-out to seconds.
    request = InquiryPassThrough(buffer, 3072);
    EXPECT_EQ(CSendSPTI::ExecuteCommand(drive, &request), 0);
    EXPECT_EQ(request.sptd.ScsiStatus, 2);
    EXPECT_EQ(request.ucSenseBuf[2], 2);
    EXPECT_EQ(request.ucSenseBuf[12], 0x3A);
    EXPECT_EQ(request.ucSenseBuf[16], 0) << "only the sense bytes asked for";

    // Here no SCSI status comes back; the failure is told through GetLastError. It is set to 0
    // first, so an older code cannot pass for the new one.
    m_device->SetTransportFailure([](const std::vector<BYTE>&) { return true; });
    request = InquiryPassThrough(buffer, 3072);
    SetLastError(0);
    EXPECT_EQ(CSendSPTI::ExecuteCommand(drive, &request), 0);
    EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);

    request = InquiryPassThrough(buffer, 3072);
    request.sptd.CdbLength = 7;
    // With the transport failure switched off, the error can come only from the CDB length of 7.
    // The empty list shows that the record was refused before it reached the device.
    m_device->SetTransportFailure(nullptr);
    m_device->ClearSeen();
    EXPECT_EQ(CSendSPTI::ExecuteCommand(drive, &request), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(m_device->Seen().empty());
    CSendSPTI::CloseDrive(drive);
}

// ---------------------------------------------------------------------------------------
// Both transports

struct StagingCase {
    const char* name;
    // Takes the size and the alignment mask. The signature is common to both transports, so one
    // test body serves the two.
    BYTE* (*get)(DWORD, WORD);
};
const StagingCase kStaging[] = {{"ASPI", &CSendASPI::GetAlignedBuffer}, {"SPTI", &CSendSPTI::GetAlignedBuffer}};

TEST(StagingBufferTest, GrowsAlignsAndClearsOnlySmallAreas)
{
    AspiUser aspi;
    SptiUser spti;
    for (const StagingCase& c : kStaging) {
        SCOPED_TRACE(c.name);
        BYTE* big = c.get(2048, 3);
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(big) & 3, 0u);
        // A marker to tell kept bytes from cleared ones. The call for 16 bytes zeroes just those;
        // the next call for 2,048 clears nothing, so 2,032 marked bytes remain.
        std::memset(big, 0xAB, 2048);
        BYTE* small = c.get(16, 3);
        ASSERT_EQ(small, big) << "no growth for a smaller size";
        EXPECT_EQ(std::count(small, small + 16, 0), 16);
        BYTE* again = c.get(2048, 3);
        ASSERT_EQ(again, big);
        EXPECT_EQ(std::count(again + 16, again + 2048, 0xAB), 2048 - 16) << "the earlier command's bytes stay";
        std::memset(again, 0xCD, 1023);
        // Comparing against `big` is valid because the area has not moved. 1,023 is the largest
        // size that is still cleared.
        EXPECT_EQ(std::count(c.get(1023, 3), big + 1023, 0), 1023) << "cleared below 1,024 bytes";

        {
            // Makes the growth to 64 KiB fail. The old area is given up as well, so the pointers
            // taken above must not be used from here on.
            kelm::platform::FailNthAllocation failure(1);
            EXPECT_EQ(c.get(64 * 1024, 0), nullptr);
            EXPECT_TRUE(failure.Fired());
        }
        BYTE* fresh = c.get(16, 0);
        ASSERT_NE(fresh, nullptr) << "a failed growth leaves no buffer; the next call allocates";
        EXPECT_EQ(std::count(fresh, fresh + 16, 0), 16);
    }
}

// Commands from several threads to two devices: each transport's lock lets one at a time
// reach a device, and every caller gets its own reply.
TEST(TransportLockTest, RequestsFromSeveralThreadsOnTwoDevicesRunOneAtATime)
{
    IsolatedDrives drives;
    auto first = std::make_shared<RecordingDevice>();
    auto second = std::make_shared<RecordingDevice>();
    // Each device answers with its own letter, so a reply that went to the wrong caller is seen in
    // the data.
    first->SetAnswer(std::vector<BYTE>(36, 'E'));
    second->SetAnswer(std::vector<BYTE>(36, 'G'));
    kelm::platform::ScopedScsiDrive e('E', first), g('G', second);
    FakeAspiManager manager;
    // Even without delay the completion comes from another thread, so the ASPI callers really have
    // to wait.
    manager.SetCompletion(AspiCompletion::OnThread, 0);
    AspiUser aspi;
    SptiUser spti;
    const HANDLE handles[2] = {CSendSPTI::CreateDrive('E', nullptr), CSendSPTI::CreateDrive('G', nullptr)};
    for (const bool aspi : {true, false}) {
        SCOPED_TRACE(aspi ? "ASPI" : "SPTI");
        // The counter is shared by the recording devices and needs a fresh start for each
        // transport.
        RecordingDevice::ResetMostAtOnce();
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                // Threads 0 and 2 use E, threads 1 and 3 use G, which makes 40 requests to each
                // device per transport.
                const int target = t % 2;
                const BYTE expected = target ? 'G' : 'E';
                for (int i = 0; i < 20; ++i) {
                    BYTE buffer[36] = {};
                    if (aspi) {
                        SRB_ExecSCSICmd request = InquiryRequest(buffer);
                        request.SRB_Target = static_cast<BYTE>(target);
                        if (CSendASPI::ExecuteCommand(&request, 60000) != 1) ++wrong;
                    } else {
                        // The 60000 here are units of 1/1024 second, about 58 seconds, while the
                        // ASPI call above takes milliseconds.
                        SCSI_PASS_THROUGH_DIRECT_WITH_BUFFER request = InquiryPassThrough(buffer, 60000);
                        if (CSendSPTI::ExecuteCommand(handles[target], &request) != 1) ++wrong;
                    }
                    if (std::count(buffer, buffer + 36, expected) != 36) ++wrong;
                }
            });
        for (std::thread& thread : threads) thread.join();
        manager.Drain();
        EXPECT_EQ(wrong, 0);
        EXPECT_EQ(RecordingDevice::MostAtOnce(), 1);
    }
    CSendSPTI::CloseDrive(handles[0]);
    CSendSPTI::CloseDrive(handles[1]);
}

}  // namespace

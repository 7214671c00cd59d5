// The MMC builders over both transports: what reaches the drive (golden table), the
// composites against the emulated drive, and the failure lines.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/disc/CSendASPICmd.h"
#include "lib/disc/CSendSPTICmd.h"
#include "lib/disc/tests/DriveTestSupport.h"
#include "platform/ByteCodec.h"
#include "platform/Clock.h"
#include "platform/Trace.h"
#include "platform/testing/FakeAspiManager.h"
#include "platform/testing/IsoImage.h"
#include "platform/scsi/EmulatedDisc.h"
#include "lib/disc/CTmkDataConvert.h"
#include "platform/testing/ScopedEmulatedDrive.h"

namespace {

using kelm::disc::mmc::Channel;
using kelm::disc::testing::IsolatedDrives;
using kelm::disc::testing::RecordingDevice;
using kelm::platform::ScsiDirection;
using Bytes = std::vector<BYTE>;

// One builder as the golden table calls it, and what must reach the drive.
struct Golden {
    const char* name;
    std::function<void(Channel&)> call;
    // The long form is not listed; Padded derives it by adding zeros up to 12 bytes.
    Bytes cdb;  // the command's own length
    ScsiDirection direction;
    DWORD length;
    DWORD timeoutMs;  // the default time-out the drive is given
};

// Data for the commands that send something. The longest of them in the table takes 2,048 bytes.
const BYTE kOut[4096] = {};

std::vector<Golden> GoldenTable()
{
    namespace mmc = kelm::disc::mmc;
    using D = ScsiDirection;
    // Static because the calls run after this function has returned, and because lambdas without a
    // capture may use it. The longest read in the table, Read10 with two blocks of 2,048, fits.
    static BYTE sink[8192];
    static const MSF start = {1, 2, 3}, end = {4, 5, 6};
    // The last argument of 0 asks for the default time-out. Some arguments are wider than their
    // field and must arrive masked: page 0x6A becomes 0x2A, and the 9 given to ReadCD becomes 1,
    // shifted to 4. Speed factors become kB/s, so 4 gives 706 (0x02C2) and 12 gives 2117 (0x0845),
    // while 0xFFFF passes unchanged. Immediate forms get a short time-out: Blank falls from
    // 1,800,000 to 3,000 ms.
    return {
        {"GetInquiry", [](Channel& c) { mmc::GetInquiry(c, nullptr, 0); }, {0x12, 0, 0, 0, 56, 0}, D::In, 56, 3'000},
        {"GetConfiguration", [](Channel& c) { mmc::GetConfiguration(c, 6, 0x1234, 64, 0); },
         {0x46, 2, 0x12, 0x34, 0, 0, 0, 0, 64, 0}, D::In, 64, 3'000},
        {"ModeSelect10", [](Channel& c) { mmc::ModeSelect10(c, kOut, 16, 0); }, {0x55, 0x10, 0, 0, 0, 0, 0, 0, 16, 0},
         D::Out, 16, 10'000},
        {"ModeSense10", [](Channel& c) { mmc::ModeSense10(c, sink, 80, 0x6A, 0); }, {0x5A, 0, 0x2A, 0, 0, 0, 0, 0, 80, 0},
         D::In, 80, 10'000},
        {"PauseResume", [](Channel& c) { mmc::PauseResume(c, 7, 0); }, {0x4B, 0, 0, 0, 0, 0, 0, 0, 1, 0}, D::None, 0, 3'000},
        {"PlayAudio12", [](Channel& c) { mmc::PlayAudio12(c, 0x01020304, 0x0A0B0C0D, 0); },
         {0xA5, 0, 1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0}, D::None, 0, 10'000},
        {"PlayAudioMSF", [](Channel& c) { mmc::PlayAudioMSF(c, &start, &end, 0); }, {0x47, 0, 0, 1, 2, 3, 4, 5, 6, 0},
         D::None, 0, 10'000},
        {"PlayAudioTrackIndex", [](Channel& c) { mmc::PlayAudioTrackIndex(c, 2, 5, 0); },
         {0x48, 0, 0, 0, 2, 0, 0, 5, 0, 0}, D::None, 0, 10'000},
        {"PlayAudioTrackRelative12", [](Channel& c) { mmc::PlayAudioTrackRelative12(c, 3, 0x100, 0x200, 0); },
         {0xA9, 0, 0, 0, 1, 0, 0, 0, 2, 0, 3, 0}, D::None, 0, 10'000},
        {"PlayScanStop", [](Channel& c) { mmc::PlayScanStop(c, 0); }, {0x4E, 0, 0, 0, 0, 0, 0, 0, 0, 0}, D::None, 0, 3'000},
        {"Scan", [](Channel& c) { mmc::Scan(c, 3, 0x10, 2, 0); }, {0xBA, 0x10, 0, 0, 0, 0x10, 0, 0, 0, 0x80, 0, 0},
         D::None, 0, 10'000},
        {"PreventAllowMediumRemoval", [](Channel& c) { mmc::PreventAllowMediumRemoval(c, 3, 0); },
         {0x1E, 0, 0, 0, 1, 0}, D::None, 0, 3'000},
        {"Read10", [](Channel& c) { mmc::Read10(c, sink, 16, 2, 2048, 0); }, {0x28, 0, 0, 0, 0, 16, 0, 0, 2, 0}, D::In,
         4096, 30'000},
        {"ReadBuffer", [](Channel& c) { mmc::ReadBuffer(c, sink, 0x0F, 0x010203, 0x40, 0); },
         {0x3C, 7, 0, 1, 2, 3, 0, 0, 0x40, 0}, D::In, 64, 10'000},
        {"ReadCD", [](Channel& c) { mmc::ReadCD(c, sink, 5, 1, 2352, 9, 0xF8, 0x0A, 0); },
         {0xBE, 4, 0, 0, 0, 5, 0, 0, 1, 0xF8, 2, 0}, D::In, 2352, 30'000},
        {"ReadCDDA", [](Channel& c) { mmc::ReadCDDA(c, sink, 7, 2, 3, 0); }, {0xD8, 0, 0, 0, 0, 7, 0, 0, 0, 2, 3, 0},
         D::In, 2 * 96, 30'000},
        {"ReadHeader", [](Channel& c) { mmc::ReadHeader(c, sink, 8, 9, 1, 0); }, {0x44, 2, 0, 0, 0, 9, 0, 0, 8, 0}, D::In,
         8, 30'000},
        {"ReadSubChannel", [](Channel& c) { mmc::ReadSubChannel(c, sink, 16, 3, 1, 1, 0); },
         {0x42, 2, 0x40, 1, 0, 0, 3, 0, 16, 0}, D::In, 16, 30'000},
        {"ReadToc", [](Channel& c) { mmc::ReadToc(c, sink, 12, 1, 0x11, 0, 0); }, {0x43, 0, 1, 0, 0, 0, 1, 0, 12, 0},
         D::In, 12, 30'000},
        {"RequestSense", [](Channel& c) { mmc::RequestSense(c, nullptr, 0); }, {0x03, 0, 0, 0, 18, 0}, D::In, 18, 3'000},
        {"SetReadWriteSpeed kB/s", [](Channel& c) { mmc::SetReadWriteSpeedKBs(c, 0x1234, 706, 0); },
         {0xBB, 0, 0x12, 0x34, 0x02, 0xC2, 0, 0, 0, 0, 0, 0}, D::None, 0, 10'000},
        {"SetReadWriteSpeed 0xFFFF, 4", [](Channel& c) { mmc::SetReadWriteSpeedFactor(c, 0xFFFF, 4, 0); },
         {0xBB, 0, 0xFF, 0xFF, 0x02, 0xC2, 0, 0, 0, 0, 0, 0}, D::None, 0, 10'000},
        {"SetReadWriteSpeed 1, 12", [](Channel& c) { mmc::SetReadWriteSpeedFactor(c, 1, 12, 0); },
         {0xBB, 0, 0x00, 0xB0, 0x08, 0x45, 0, 0, 0, 0, 0, 0}, D::None, 0, 10'000},
        {"StartStopUnit immediate", [](Channel& c) { mmc::StartStopUnit(c, 6, 1, 0); }, {0x1B, 1, 0, 0, 2, 0}, D::None, 0,
         3'000},
        {"StartStopUnit", [](Channel& c) { mmc::StartStopUnit(c, 3, 0, 0); }, {0x1B, 0, 0, 0, 3, 0}, D::None, 0, 30'000},
        {"TestUnitRedy", [](Channel& c) { mmc::TestUnitRedy(c, nullptr, 0); }, {0, 0, 0, 0, 0, 0}, D::None, 0, 3'000},
        {"WriteBuffer", [](Channel& c) { mmc::WriteBuffer(c, kOut, 2, 0x10, 32, 0); },
         {0x3B, 2, 0, 0, 0, 0x10, 0, 0, 32, 0}, D::Out, 32, 10'000},
        {"Blank immediate", [](Channel& c) { mmc::Blank(c, 0x20, 9, 1, 0); }, {0xA1, 0x11, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0},
         D::None, 0, 3'000},
        {"Blank", [](Channel& c) { mmc::Blank(c, 0, 0, 0, 0); }, {0xA1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, D::None, 0,
         1'800'000},
        {"CloseSession", [](Channel& c) { mmc::CloseSession(c, 0, 0); }, {0x5B, 0, 2, 0, 0, 0, 0, 0, 0, 0}, D::None, 0,
         300'000},
        {"CloseSession immediate", [](Channel& c) { mmc::CloseSession(c, 1, 0); }, {0x5B, 1, 2, 0, 0, 0, 0, 0, 0, 0},
         D::None, 0, 3'000},
        {"CloseTrack", [](Channel& c) { mmc::CloseTrack(c, 4, 0, 0); }, {0x5B, 0, 1, 0, 0, 4, 0, 0, 0, 0}, D::None, 0,
         30'000},
        {"ReadDiscInfo", [](Channel& c) { mmc::ReadDiscInfo(c, nullptr, 0); }, {0x51, 0, 0, 0, 0, 0, 0, 0, 34, 0}, D::In,
         34, 3'000},
        {"ReadTrackInfo", [](Channel& c) { mmc::ReadTrackInfo(c, nullptr, 5, 1, 0); },
         {0x52, 1, 0, 0, 0, 5, 0, 0, 28, 0}, D::In, 28, 10'000},
        {"SendOPCInfo", [](Channel& c) { mmc::SendOPCInfo(c, sink, 8, 1, 0); }, {0x54, 1, 0, 0, 0, 0, 0, 0, 8, 0}, D::In,
         8, 30'000},
        {"Seek10", [](Channel& c) { mmc::Seek10(c, 0x1000, 0); }, {0x2B, 0, 0, 0, 0x10, 0, 0, 0, 0, 0}, D::None, 0, 3'000},
        {"SynchronizeCache immediate", [](Channel& c) { mmc::SynchronizeCache(c, 0x20, 3, 1, 0); },
         {0x35, 2, 0, 0, 0, 0x20, 0, 0, 3, 0}, D::None, 0, 3'000},
        {"SynchronizeCache", [](Channel& c) { mmc::SynchronizeCache(c, 0, 0, 0, 0); }, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         D::None, 0, 30'000},
        {"Write10", [](Channel& c) { mmc::Write10(c, kOut, 100, 1, 2048, nullptr, 0); },
         {0x2A, 0, 0, 0, 0, 100, 0, 0, 1, 0}, D::Out, 2048, 30'000},
        {"GotoReset", [](Channel& c) { mmc::GotoReset(c, 0); }, {0xEE, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, D::None, 0,
         10'000},
    };
}

BYTE AspiFlags(ScsiDirection direction)
{
    // A command without data has neither direction flag.
    return direction == ScsiDirection::In ? SRB_DIR_IN : direction == ScsiDirection::Out ? SRB_DIR_OUT : 0;
}

Bytes Padded(Bytes cdb)
{
    // Works on its own copy, so the row keeps its short form. The commands in the table have 6, 10
    // or 12 bytes, so nothing is cut off.
    cdb.resize(12, 0);
    return cdb;
}

// A drive letter D for both roads: the pass-through handle and, through the fake ASPI
// manager, adapter 0 target 0.
class MmcBuildersTest : public ::testing::Test {
protected:
    // Runs once the members exist, so m_sptiUser has already initialised the pass-through
    // transport, without which CreateDrive fails.
    void SetUp() override
    {
        m_drive = CSendSPTI::CreateDrive('D', &m_capabilities);
        ASSERT_NE(m_drive, INVALID_HANDLE_VALUE);
        // Holds a pointer to m_capabilities, not a copy, so the two must live equally long.
        m_spti = {m_drive, &m_capabilities};
    }
    // Comes before the members are destroyed, so the handle is closed while m_sptiUser still holds
    // the transport.
    void TearDown() override { CSendSPTI::CloseDrive(m_drive); }

    IsolatedDrives m_drives;
    std::shared_ptr<RecordingDevice> m_device = std::make_shared<RecordingDevice>();
    kelm::platform::ScopedScsiDrive m_letter{'D', m_device};
    // Declared before m_aspiUser, whose start has to find the manager, and after the drive letter
    // that the manager serves as target 0.
    kelm::testing::FakeAspiManager m_manager;
    CSendASPICmd m_aspiUser;
    CSendSPTICmd m_sptiUser;
    IO_SCSI_CAPABILITIES m_capabilities = {};
    HANDLE m_drive = INVALID_HANDLE_VALUE;
    SPTI_DRIVE m_spti = {};
    const SCSI_ADDRESS m_address = {0, 0, 0, 0, 0};
};

TEST_F(MmcBuildersTest, EveryBuilderSendsItsCommandOverBothTransports)
{
    for (const Golden& row : GoldenTable()) {
        // A channel can send commands at their own length or filled up to 12 bytes. The rest of
        // the request must be the same in both forms.
        for (const bool longCdb : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (longCdb ? ", long CDB" : ""));
            const Bytes expected = longCdb ? Padded(row.cdb) : row.cdb;

            m_device->ClearSeen();
            kelm::disc::SptiTransport::Channel spti(m_spti, longCdb);
            row.call(spti);
            const auto seen = m_device->Seen();
            // Exactly one command may arrive. A builder that sent a helper command as well would
            // fail here, before the first entry is looked at.
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].cdb, expected);
            EXPECT_EQ(seen[0].direction, row.direction);
            EXPECT_EQ(seen[0].length, row.length);
            // The time-out is compared on this road only; the requests recorded by the ASPI
            // manager are checked for command, flags and lengths.
            EXPECT_EQ(seen[0].timeoutMs, row.timeoutMs);

            m_manager.ClearRequests();
            kelm::disc::AspiTransport::Channel aspi(m_address, longCdb);
            row.call(aspi);
            const auto requests = m_manager.Requests();
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].cdb, expected);
            EXPECT_EQ(requests[0].flags, AspiFlags(row.direction) | SRB_EVENT_NOTIFY);
            EXPECT_EQ(requests[0].length, row.length);
            EXPECT_EQ(requests[0].senseLength, SENSE_LEN);
        }
    }
}

TEST_F(MmcBuildersTest, WriteSpeedsFillNoMoreThanTheCallersTable)
{
    // Page 0x2A listing `factors`, as MODE SENSE(10) gives it.
    const auto page = [](const std::vector<WORD>& kBs) {
        // The layout is an 8 byte header, 32 bytes of page and 4 bytes for each speed, so one
        // speed makes 44 bytes.
        Bytes data(8 + 32 + 4 * kBs.size(), 0);
        // The length field does not count its own two bytes: 42 for one speed. The page length at
        // data[9] likewise leaves out the two bytes before its contents, giving 34.
        kelm::platform::StoreBe16(&data[0], static_cast<WORD>(data.size() - 2));
        data[8] = 0x2A;
        data[9] = static_cast<BYTE>(30 + 4 * kBs.size());
        kelm::platform::StoreBe16(&data[8 + 30], static_cast<WORD>(kBs.size()));
        // The speed lies in the last two bytes of its descriptor, high byte first.
        for (size_t i = 0; i < kBs.size(); ++i) kelm::platform::StoreBe16(&data[8 + 32 + 4 * i + 2], kBs[i]);
        return data;
    };
    // The caller asks how many, makes a table of that size, asks again: the drive (its
    // disc changed between) now lists three. The table lives on the heap, so a write past
    // it is seen by AddressSanitizer.
    m_device->SetAnswer(page({1411}));
    // A count of 0 with no table only asks how many speeds there are.
    int count = 0;
    ASSERT_EQ(CSendSPTICmd::GetWriteSpeedPerformance(m_spti, &count, nullptr, 1, 0), 1);
    ASSERT_EQ(count, 1);
    auto table = std::make_unique<WRITESPEED[]>(size_t(count));
    m_device->SetAnswer(page({7056, 2822, 1411}));
    // The count works both ways: it goes in as the room in the table, here 1, and comes out as the
    // number the drive offers, here 3. After the call it may exceed what was stored, so it is no
    // safe bound for reading the table.
    ASSERT_EQ(CSendSPTICmd::GetWriteSpeedPerformance(m_spti, &count, table.get(), 1, 0), 1);
    EXPECT_EQ(count, 3) << "what the drive offers";
    // 7056 kB/s is 40 times the base speed of 176.4 kB/s; 1411 below is 8 times.
    EXPECT_EQ(table[0].wFactor, 40);
    // A table of no room takes nothing, a larger one the three.
    count = 0;
    ASSERT_EQ(CSendSPTICmd::GetWriteSpeedPerformance(m_spti, &count, table.get(), 1, 0), 1);
    EXPECT_EQ(count, 3);
    WRITESPEED room[4] = {};
    count = 4;
    ASSERT_EQ(CSendSPTICmd::GetWriteSpeedPerformance(m_spti, &count, room, 1, 0), 1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(room[2].wFactor, 8);
    // The entry behind the last speed keeps its zero.
    EXPECT_EQ(room[3].wFactor, 0);
}

TEST_F(MmcBuildersTest, AGivenTimeOutReplacesTheDefault)
{
    // 5120 units of 1/1024 second are 5 seconds. Without them this command would get its default
    // of 300,000 ms.
    CSendSPTICmd::CloseSession(m_spti, 0, 0, 5120);
    ASSERT_EQ(m_device->Seen().size(), 1u);
    EXPECT_EQ(m_device->Seen()[0].timeoutMs, 5000u);
}

TEST_F(MmcBuildersTest, FailureLinesNameTheCommand)
{
    // The drives take the commands and refuse them, so the failure lines come from a refusal by
    // the drive and not from a broken transport.
    m_device->SetRefused([](const Bytes&) { return true; });
    auto second = std::make_shared<RecordingDevice>();
    second->SetRefused([](const Bytes&) { return true; });
    // The second letter becomes target 1 of adapter 0. With it the ASPI lines read "0 1 0", which
    // shows where the target is printed.
    kelm::platform::ScopedScsiDrive e('E', second);
    const SCSI_ADDRESS target1 = {0, 0, 0, 1, 0};
    BYTE buffer[2048];
    SENSEKEY key = {};
    struct Case {
        const char* line;  // null: no line
        std::function<void()> call;
    };
    // The lines are compared letter by letter, line end included. The transports differ: a failed
    // GetInquiry names the address over ASPI but not over pass-through. ReadHeader and GotoReset
    // fail without a line on both.
    const Case cases[] = {
        {"@2Write10() Error !!!\r\n", [&] { CSendASPICmd::Write10(target1, buffer, 0, 1, 2048, &key, 0, 0); }},
        {"@3Write10() Error !!!\r\n", [&] { CSendSPTICmd::Write10(m_spti, buffer, 0, 1, 2048, &key, 0, 0); }},
        {"Seed10() Error !!!\r\n", [&] { CSendSPTICmd::Seek10(m_spti, 0, 0, 0); }},
        {"ModeSense10() page 0x2a Error !!!\r\n", [&] { CSendSPTICmd::ModeSense10(m_spti, buffer, 80, 0x2A, 0, 0); }},
        {"GetInquiry() Error !!! 0 1 0\r\n", [&] { CSendASPICmd::GetInquiry(target1, nullptr, 0, 0); }},
        {"GetInquiry() Error !!!\r\n", [&] { CSendSPTICmd::GetInquiry(m_spti, nullptr, 0, 0); }},
        {"GetConfiguration() Error !!! 0 1 0\r\n", [&] { CSendASPICmd::GetConfiguration(target1, 0, 0, 8, 0, 0); }},
        {"ReadToc() Error !!!\r\n", [&] { CSendASPICmd::ReadToc(target1, buffer, 12, 0, 0, 0, 0, 0); }},
        {nullptr, [&] { CSendASPICmd::ReadHeader(target1, buffer, 8, 0, 0, 0, 0); }},
        {nullptr, [&] { CSendSPTICmd::ReadHeader(m_spti, buffer, 8, 0, 0, 0, 0); }},
        {nullptr, [&] { CSendASPICmd::GotoReset(target1, 0, 0); }},
        {nullptr, [&] { CSendSPTICmd::GotoReset(m_spti, 0, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "no line");
        kelm::platform::TraceCapture trace;
        c.call();
        const auto lines = trace.Lines();
        if (c.line) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0], c.line);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
    // Both Write10 cases fill the same key, so this is what the second one left. Sense key 5 with
    // code 0x24 means an illegal request with an invalid field in the command.
    EXPECT_EQ(key.iSenseKey, 5) << "a failed Write10 hands its sense back";
    EXPECT_EQ(key.iAsc, 0x24);
}

TEST_F(MmcBuildersTest, AShortReplyLeavesNoByteOfAnEarlierCommand)
{
    // A big read leaves its bytes in the staging area; the PMA that follows arrives
    // shorter than its own length field says (one descriptor of three).
    m_device->SetAnswer(Bytes(8192, 0xEE));
    BYTE blocks[4096];
    ASSERT_EQ(CSendSPTICmd::Read10(m_spti, blocks, 0, 2, 2048, 0, 0), 1);
    Bytes pma(4 + 11, 0);
    // The length field announces 35 bytes after itself, 37 in all, but just 15 arrive. A parser
    // that trusted the field would go on into the 0xEE bytes left by the read.
    kelm::platform::StoreBe16(&pma[0], 2 + 3 * 11);
    pma[4 + 1] = 0x14;
    // Bytes 8 to 10 of a descriptor are minute, second and frame. This one says 0:02:00, which is
    // 150 frames, and with the lead-in offset of 150 taken off it gives address 0.
    pma[4 + 9] = 2;
    m_device->SetAnswer(pma);
    DISCTOC toc;
    ASSERT_EQ(CSendSPTICmd::ReadDiscPma(m_spti, &toc, 0, 0), 1);
    EXPECT_EQ(toc.iLastTrack, 1);
    EXPECT_EQ(toc.iAddress[0], 2 * 75 - 150);
    // The entry after the last track was not sent, so its time is zero and 0 - 150 gives -150. Old
    // 0xEE bytes would give some other number.
    EXPECT_EQ(toc.iAddress[1], -150) << "the one descriptor that came is the last";
    EXPECT_EQ(toc.iAdr[1], 0);

    // A READ TOC that fails after a READ DISC INFORMATION that succeeded leaves the
    // caller's record as it was.
    m_device->SetAnswer(Bytes(34, 0xEE));
    DISCINFO info;
    ASSERT_EQ(CSendSPTICmd::ReadDiscInfo(m_spti, &info, 0, 0), 1);
    // Refuses READ TOC only, so the disc information command before it could succeed and leave its
    // bytes in the staging area.
    m_device->SetRefused([](const Bytes& cdb) { return cdb[0] == 0x43; });
    // A pattern in each byte makes an int field read 0x5A5A5A5A as long as nothing has written to
    // it.
    std::memset(&toc, 0x5A, sizeof toc);
    EXPECT_EQ(CSendSPTICmd::ReadDiscToc(m_spti, &toc, 0, 0), 0);
    EXPECT_EQ(toc.iFirstTrack, 0x5A5A5A5A);
}

// ---------------------------------------------------------------------------------------
// Against the emulated drive

class MmcEmulatedTest : public ::testing::Test {
protected:
    // Called by the tests and not from SetUp, because each chooses its identity, and may fill the
    // folder, before the drive exists. The log is cleared last, so the commands sent while opening
    // do not count.
    void Open(kelm::platform::EmulatedIdentity identity = {})
    {
        m_emulated = std::make_unique<kelm::testing::ScopedEmulatedDrive>('E', m_folder.Path(), identity);
        m_drive = CSendSPTI::CreateDrive('E', &m_capabilities);
        ASSERT_NE(m_drive, INVALID_HANDLE_VALUE);
        m_spti = {m_drive, &m_capabilities};
        m_emulated->Drive().ClearLog();
    }
    // A test that is skipped before Open comes here with INVALID_HANDLE_VALUE, which CloseDrive
    // accepts.
    void TearDown() override { CSendSPTI::CloseDrive(m_drive); }
    int SpeedCommands() const
    {
        int count = 0;
        // Counts the SET CD SPEED commands since the log was last cleared.
        for (const auto& command : m_emulated->Drive().Log()) count += command.cdb[0] == 0xBB;
        return count;
    }
    DRIVEPARAM Param()
    {
        DRIVEPARAM param = {};
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this
        // function returns one.
        EXPECT_EQ(CSendSPTICmd::GetDriveParam(m_spti, &param, 1, 0), 1);
        return param;
    }

    IsolatedDrives m_drives;
    kelm::testing::TempDir m_folder;
    std::unique_ptr<kelm::testing::ScopedEmulatedDrive> m_emulated;
    CSendSPTICmd m_user;
    IO_SCSI_CAPABILITIES m_capabilities = {};
    HANDLE m_drive = INVALID_HANDLE_VALUE;
    SPTI_DRIVE m_spti = {};
};

TEST_F(MmcEmulatedTest, WriteSpeedsOfADriveThatListsThemNeedNoSpeedCommand)
{
    Open();
    int count = 8;
    WRITESPEED speeds[8] = {};
    ASSERT_EQ(CSendSPTICmd::GetWriteSpeedPerformance(m_spti, &count, speeds, 1, 0), 1);
    // Four speeds in a table of eight, fastest first. They are read from the drive's own list, so
    // its current speed is not touched.
    ASSERT_EQ(count, 4);
    EXPECT_EQ(speeds[0].wFactor, 24);
    EXPECT_EQ(speeds[3].wFactor, 4);
    EXPECT_EQ(SpeedCommands(), 0);
}

TEST_F(MmcEmulatedTest, WriteSpeedsOfADriveWithoutDescriptorsAreFoundByTrying)
{
    kelm::platform::EmulatedIdentity identity;
    identity.writeSpeeds = {1, 4, 8};
    // Without descriptors the speeds have to be found by setting each factor and asking the drive
    // what it took.
    identity.speedDescriptors = false;
    Open(identity);
    // A table of room for one: one stored, the three counted.
    auto one = std::make_unique<WRITESPEED[]>(1);
    int count = 1;
    ASSERT_EQ(CSendSPTICmd::GetWriteSpeedPerformance(m_spti, &count, one.get(), 1, 0), 1);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(one[0].wFactor, 1);
    // The call above has already tried the speeds once. Clearing the log lets the count of 8 below
    // stand for the second call alone.
    m_emulated->Drive().ClearLog();
    count = 8;
    WRITESPEED speeds[8] = {};
    ASSERT_EQ(CSendSPTICmd::GetWriteSpeedPerformance(m_spti, &count, speeds, 1, 0), 1);
    ASSERT_EQ(count, 3);
    const int factors[3] = {speeds[0].wFactor, speeds[1].wFactor, speeds[2].wFactor};
    // Of the factors 1 to 8 that are tried, only the three the drive really takes are listed, and
    // here in rising order, unlike a list given by the drive.
    EXPECT_EQ(std::vector<int>(factors, factors + 3), (std::vector<int>{1, 4, 8}));
    EXPECT_EQ(speeds[1].byRotationControl, 3);
    EXPECT_EQ(speeds[1].wSpeed, 706);
    EXPECT_EQ(SpeedCommands(), 8) << "one per factor up to the maximum";
    // The search changes the drive and does not put the old speed back. A caller who wants another
    // one must set it afterwards.
    EXPECT_EQ(CTmkDataConvert::ConvertWriteSpeed(Param().wCurrentWriteSpeed), 8) << "left at the last speed tried";
    int again = 0;
    EXPECT_EQ(CSendSPTICmd::GetWriteSpeedPerformance(m_spti, &again, nullptr, 1, 0), 1) << "the list may be null";
    EXPECT_EQ(again, 3);
}

TEST_F(MmcEmulatedTest, ReadCdWithoutAnOutputBufferStillReads)
{
    kelm::testing::TempDir source;
    kelm::testing::WriteIsoSourceTree(source.File("tree"), 4096);
    const std::string iso = source.File("disc.iso");
    // An empty text means that the image was made; otherwise it gives the reason, and the test is
    // skipped, not failed.
    if (const std::string why = kelm::testing::MakeIsoImage(kelm::testing::IsoTool::Genisoimage, source.File("tree"), iso);
        !why.empty())
        GTEST_SKIP() << why;
    // The image goes into the folder before Open makes a drive over it.
    ASSERT_EQ(kelm::platform::ImportIso(m_folder.Path(), iso, false), "");
    Open();
    // With no output buffer the data goes no further than the staging area. Block 16 holds the
    // first volume descriptor of an ISO 9660 disc, which is easy to recognise.
    ASSERT_EQ(CSendSPTICmd::ReadCD(m_spti, nullptr, 16, 1, 2048, 2, 0x10, 0, 1, 0), 1);
    // The block stays in the staging area (not cleared at this size).
    const BYTE* staged = CSendSPTI::GetAlignedBuffer(2048, static_cast<WORD>(m_capabilities.AlignmentMask));
    // The literal is split because the hex escape would otherwise take in the C and the D as
    // further digits.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(staged), 6), std::string("\x01" "CD001", 6));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(staged), 2048), kelm::testing::ReadFileBytes(iso).substr(16 * 2048, 2048));
}

// Progress of an erase as the drive reports it.
struct BlankProgress : IBlankStatus {
    void OnBlankStatus(int information) override { reports.push_back(information); }
    std::vector<int> reports;
};

TEST_F(MmcEmulatedTest, AnEraseIsPolledUntilTheDriveIsReady)
{
    kelm::platform::EmulatedIdentity identity;
    identity.disc = kelm::platform::DiscType::CdRw;
    Open(identity);
    BlankProgress progress;
    ASSERT_EQ(CSendSPTICmd::HighSpeedEraseDisc(m_spti, 0, &progress, 1, 0), 1);
    EXPECT_EQ(progress.reports.size(), 3u) << "the emulated drive is busy for three polls";
    const auto log = m_emulated->Drive().Log();
    ASSERT_FALSE(log.empty());
    // Open cleared the log, so the first entry is the erase itself and not part of the opening.
    EXPECT_EQ(log[0].cdb[0], 0xA1);
    EXPECT_EQ(log[0].cdb[1], 0x11) << "minimal blank, immediate";
    // The last command is a TEST UNIT READY with good status: polling stops at the first one that
    // succeeds.
    EXPECT_EQ(log.back().cdb[0], 0x00);
    EXPECT_EQ(log.back().status, 0);
}

TEST_F(MmcEmulatedTest, AnEraseGivesUpWhenTheDriveNeverGetsReady)
{
    kelm::platform::EmulatedIdentity identity;
    identity.disc = kelm::platform::DiscType::CdRw;
    // Far more polls than fit into the waiting time, so the drive stays busy until the limit ends
    // the erase.
    identity.faults.blankPolls = 1000000;
    Open(identity);
    // Installed before the thread starts, so the whole wait runs on this clock and takes no real
    // time.
    kelm::platform::FakeClock clock;
    BlankProgress progress;
    int result = -1;
    // The erase blocks while it waits on the clock, so it needs its own thread while this one
    // moves the time.
    std::thread eraser([&] { result = CSendSPTICmd::LowSpeedEraseDisc(m_spti, 0, &progress, 1, 0); });
    // The time may only be moved once the eraser is waiting. Moved earlier, the jump would be over
    // before its waiting time had begun.
    ASSERT_TRUE(clock.WaitForWaiters(1, 60000));
    clock.Advance(kelm::disc::mmc::kEraseWaitMs + 1000);
    eraser.join();
    EXPECT_EQ(result, 0);
    // One report for about each 100 ms of waiting. The upper bound leaves room for two more, as a
    // poll may fall on either end of the wait.
    EXPECT_GE(progress.reports.size(), kelm::disc::mmc::kEraseWaitMs / 100);
    EXPECT_LE(progress.reports.size(), kelm::disc::mmc::kEraseWaitMs / 100 + 2);
}

TEST_F(MmcEmulatedTest, AspiRoadReadsTheSameDrive)
{
    Open();
    kelm::testing::FakeAspiManager manager;
    CSendASPICmd user;
    // Set before the first request, because Alignment below reports the mask of the adapter that
    // was addressed.
    manager.SetAdapter(0, {0x0003, 8, 7});
    const SCSI_ADDRESS address = {0, 0, 0, 0, 0};
    INQFORM inquiry = {};
    ASSERT_EQ(CSendASPICmd::GetInquiry(address, &inquiry, 1, 0), 1);
    EXPECT_EQ(std::string(inquiry.szProduct, 14), "EMULATED CD-RW");
    EXPECT_EQ(CSendASPICmd::Alignment(), 3) << "the mask of the adapter the request went to";
    // Starts at a value the drive does not give, so the 5 for a CD drive must come from the call.
    BYTE type = 0xFF;
    ASSERT_EQ(CSendASPICmd::GetDeviceType(address, &type, 1, 0), 1);
    EXPECT_EQ(type, 5);
    DISCINFO info = {};
    ASSERT_EQ(CSendASPICmd::ReadDiscInfo(address, &info, 1, 0), 1);
    EXPECT_EQ(info.iDiscStatus, 0) << "a blank disc";
    // The second field selects the adapter.
    const SCSI_ADDRESS nowhere = {0, 3, 0, 0, 0};
    EXPECT_EQ(CSendASPICmd::GetInquiry(nowhere, &inquiry, 1, 0), 0) << "no adapter 3";
}

}  // namespace

// The drive layer against a SCSI unit nobody here wrote, judged by a decoder nobody here
// wrote: tgtd serves an ISO as an iSCSI cd unit, libiscsi decodes the same reply bytes
// and cmp compares what was read with the ISO.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/disc/CSendSPTICmd.h"
#include "lib/disc/CTmkSendCmd.h"
#include "platform/ByteCodec.h"
#include "lib/disc/tests/DriveTestSupport.h"
#include "platform/scsi/IscsiDevice.h"
#include "platform/scsi/ScsiDrives.h"
#include "platform/testing/IsoImage.h"
#include "platform/testing/LibiscsiJudge.h"
#include "platform/testing/TestSupport.h"
#include "platform/testing/TgtdTarget.h"

namespace {

using Bytes = std::vector<BYTE>;

// Shares one tgtd unit across the suite, while each test maps letter G to it and opens its own
// handle. Raw() and the drive layer go through that same handle, so libiscsi's decoder and ours
// are judged on replies from one unit.
class MmcTgtdTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // An empty s_why means the tests can run. It is filled either by the judge check or by the
        // unit's own start, and SetUp turns the text into a skip.
        s_why = kelm::testing::LibiscsiJudgeMissing();
        if (!s_why.empty()) return;
        s_unit = new kelm::testing::TgtdIsoUnit(8192);
        s_why = s_unit->Why();
    }
    static void TearDownTestSuite()
    {
        // When the judge was missing no unit was made, and deleting the null pointer does nothing.
        delete s_unit;
        s_unit = nullptr;
    }
    void SetUp() override
    {
        if (!s_why.empty()) GTEST_SKIP() << s_why;
        // The letter has to be mapped before CreateDrive opens it. The lambda holds its own copy
        // of the URL, so later opens do not reach back into s_unit.
        m_letter = std::make_unique<kelm::platform::ScopedScsiDrive>(
            'G', [url = s_unit->Url()](bool, bool*, DWORD* error) { return kelm::platform::OpenIscsiDevice(url, error); });
        m_drive = CSendSPTI::CreateDrive('G', &m_capabilities);
        ASSERT_NE(m_drive, INVALID_HANDLE_VALUE);
        m_spti = {m_drive, &m_capabilities};
    }
    void TearDown() override
    {
        // gtest runs TearDown after a skipped SetUp too, and then the handle still has its initial
        // invalid value. Closing here comes before m_letter is destroyed with the fixture, so the
        // mapping outlives the handle.
        if (m_drive != INVALID_HANDLE_VALUE) CSendSPTI::CloseDrive(m_drive);
    }
    // The unit's raw reply to a CDB, cut to the bytes it moved.
    Bytes Raw(const Bytes& cdb, DWORD length)
    {
        Bytes reply(length, 0);
        const auto result = kelm::platform::LookupScsiDevice(m_drive)->Execute(
            cdb, kelm::platform::ScsiDirection::In, reply.data(), length, 10000);
        // An ASSERT cannot be used in a function that returns a value, so a failed command is
        // recorded and the test goes on with whatever arrived.
        EXPECT_TRUE(result.Succeeded());
        // The residual is the part not moved: 812 asked with 792 left gives 20 bytes. Capping it
        // at length keeps the unsigned subtraction from wrapping.
        reply.resize(length - std::min(length, result.residual));
        return reply;
    }

    static inline kelm::testing::TgtdIsoUnit* s_unit = nullptr;
    static inline std::string s_why;
    kelm::disc::testing::IsolatedDrives m_drives;
    std::unique_ptr<kelm::platform::ScopedScsiDrive> m_letter;
    CSendSPTICmd m_user;
    IO_SCSI_CAPABILITIES m_capabilities = {};
    HANDLE m_drive = INVALID_HANDLE_VALUE;
    SPTI_DRIVE m_spti = {};
};

TEST_F(MmcTgtdTest, InquiryDecodesAsLibiscsiDecodesIt)
{
    const Bytes raw = Raw({0x12, 0, 0, 0, 56, 0}, 56);
    kelm::testing::JudgedInquiry judged;
    ASSERT_TRUE(kelm::testing::JudgeInquiry(raw, 56, &judged));
    INQFORM ours = {};
    ASSERT_EQ(CSendSPTICmd::GetInquiry(m_spti, &ours, 0, 0), 1);
    EXPECT_EQ(ours.iPeripheral & 0x1F, judged.deviceType);
    EXPECT_EQ(ours.iRemovable, judged.removable);
    // Built with an explicit length because INQUIRY text is fixed-width and space-padded, so the
    // padding is compared as well.
    EXPECT_EQ(std::string(ours.szVendor, 8), judged.vendor);
    EXPECT_EQ(std::string(ours.szProduct, 16), judged.product);
    EXPECT_EQ(std::string(ours.szRevision, 4), judged.revision);
}

TEST_F(MmcTgtdTest, TocDecodesAsLibiscsiDecodesIt)
{
    // Bytes 7 and 8 carry the allocation length, 0x032C = 812: the 4-byte header and room for 101
    // descriptors of 8 bytes.
    const Bytes raw = Raw({0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x2C, 0}, 812);
    kelm::testing::JudgedToc judged;
    ASSERT_TRUE(kelm::testing::JudgeToc(raw, 812, &judged));
    DISCTOC ours = {};
    ASSERT_EQ(CSendSPTICmd::ReadDiscToc(m_spti, &ours, 0, 0), 1);
    EXPECT_EQ(ours.iFirstTrack, judged.first);
    EXPECT_EQ(ours.iLastTrack, judged.last);
    // Integer division drops a descriptor cut short: 20 bytes give 2, 19 give 1. Under 4 bytes the
    // subtraction would wrap, hence the separate 0.
    const size_t whole = raw.size() < 4 ? 0 : (raw.size() - 4) / 8;
    ASSERT_GE(judged.entries.size(), whole);
    ASSERT_GE(whole, 1u) << "at least the data track arrives whole";
    for (size_t n = 0; n < whole; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(ours.iControl[n], judged.entries[n].control);
        EXPECT_EQ(ours.iAdr[n] << 4, judged.entries[n].adr);  // libiscsi leaves ADR in its high nibble
        EXPECT_EQ(static_cast<uint32_t>(ours.iAddress[n]), judged.entries[n].lba);
    }
    // Entries past the last whole descriptor must be 0, so a partly received one may not leave an
    // address behind.
    for (size_t n = whole; n < 100; ++n) EXPECT_EQ(ours.iAddress[n], 0) << n;
}

// The command set on a letter mapped to the unit, by the switch's automatic road.
TEST_F(MmcTgtdTest, TheCommandSetReadsTheUnitAsLibiscsiAndCmpSeeIt)
{
    CTmkSendCmd user;
    TDC_DRIVE_HANDLE* handle = CTmkSwitchInterface::ConnectDrive('G', 0, 0, 0, 15);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(handle->byDriveKind, kTdcDriveUnknown) << "tgtd answers ANSI 5, byte 3 0x12";

    kelm::testing::JudgedInquiry inquiry;
    // Raw() uses the handle from SetUp while the command set uses the switch's own, so two routes
    // to one unit are compared.
    ASSERT_TRUE(kelm::testing::JudgeInquiry(Raw({0x12, 0, 0, 0, 56, 0}, 56), 56, &inquiry));
    INQFORM ours = {};
    ASSERT_EQ(CTmkSendCmd::GetInquiry(handle, &ours, 0), 1);
    EXPECT_EQ(ours.iPeripheral & 0x1F, inquiry.deviceType);
    EXPECT_EQ(std::string(ours.szVendor, 8), inquiry.vendor);
    EXPECT_EQ(std::string(ours.szProduct, 16), inquiry.product);

    kelm::testing::JudgedToc toc;
    ASSERT_TRUE(kelm::testing::JudgeToc(Raw({0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x2C, 0}, 812), 812, &toc));
    DISCTOC discToc = {};
    ASSERT_EQ(CTmkSendCmd::ReadDiscToc(handle, &discToc, 0), 1);
    EXPECT_EQ(discToc.iFirstTrack, toc.first);
    EXPECT_EQ(discToc.iLastTrack, toc.last);
    // at() throws on an empty list, which gtest reports as a failure instead of reading out of
    // bounds.
    EXPECT_EQ(static_cast<uint32_t>(discToc.iAddress[0]), toc.entries.at(0).lba);

    DRIVEPARAM param = {};
    EXPECT_EQ(CTmkSendCmd::GetDriveParam(handle, &param, 0), 1) << "page 0x2A";

    // READ CAPACITY, which the command set does not build, sent as a caller-built command.
    BYTE* capacity = CTmkSwitchInterface::GetAlignedBuffer(8, handle->wAlignmentMask);
    // Zeroing the whole structure also clears the CDB bytes after the opcode, which READ
    // CAPACITY(10) needs as 0 here.
    TDC_DRIVE_CMDINFO cmd = {};
    cmd.byDirection = kTdcDataIn;
    cmd.dwDataLength = 8;
    cmd.pbBuffer = capacity;
    cmd.byCdbLength = 10;
    cmd.byCdb[0] = 0x25;
    ASSERT_EQ(CTmkSwitchInterface::ExecuteCommand(handle, &cmd, 3072), 1);
    const std::string iso = kelm::testing::ReadFileBytes(s_unit->Iso());
    const DWORD blocks = static_cast<DWORD>(iso.size() / 2048);
    // The reply opens with the big-endian address of the last block, not the number of blocks,
    // hence one less.
    EXPECT_EQ(kelm::platform::LoadBe32(capacity), blocks - 1);

    // Every block through Read10, written out and compared by cmp.
    kelm::testing::TempDir out;
    std::string copy;
    std::vector<BYTE> data(16 * 2048);
    for (DWORD lba = 0; lba < blocks; lba += 16) {
        // The last round may be shorter: 40 blocks are read as 16, 16 and 8. Only count blocks are
        // appended, so bytes left in the buffer by the round before stay out of the copy.
        const WORD count = static_cast<WORD>(std::min<DWORD>(16, blocks - lba));
        ASSERT_EQ(CTmkSendCmd::Read10(handle, data.data(), lba, count, 2048, 0), 1) << lba;
        copy.append(reinterpret_cast<const char*>(data.data()), count * 2048u);
    }
    kelm::testing::WriteFileBytes(out.File("copy.iso"), copy);
    const auto cmp = kelm::testing::RunCommand("cmp " + kelm::testing::ShellQuote(s_unit->Iso()) + " " +
                                               kelm::testing::ShellQuote(out.File("copy.iso")));
    // cmp exits with 0 only if both content and length agree; otherwise its output says where they
    // part.
    EXPECT_EQ(cmp.exitCode, 0) << cmp.output;
    CTmkSwitchInterface::DisconnectDrive(handle);
}

}  // namespace

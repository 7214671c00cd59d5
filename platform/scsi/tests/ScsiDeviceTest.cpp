/*
 * Checks ScsiDevice from both ends, using a scripted device that counts the commands it gets. One
 * end is what Execute lets through: a badly formed command must be turned away before Run, while
 * commands from several threads must each come back with their own data. The other end is the
 * mounted-device text built from the INQUIRY reply, compared with fixed strings for three buses
 * and then cut apart again by CutUsbText. The tests share no state, since each builds its own
 * device.
 */
#include "platform/scsi/ScsiDevice.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/WinError.h"
#include "platform/scsi/tests/ScriptedScsiDevice.h"

namespace {

using kelm::platform::ScsiBus;
using kelm::platform::ScsiDirection;
using kelm::platform::ScsiResult;
using kelm::testing::ScriptedScsiDevice;

TEST(ScsiDeviceTest, RefusesBadCommandsBeforeTheDevice)
{
    ScriptedScsiDevice device;
    // Opcode 0 is neither of the two opcodes the scripted device answers with data, so the
    // accepted cases, which pass a null buffer, end in its check-condition branch and nothing is
    // written through the pointer. The array holds 16 bytes so that the longest refused length
    // still lies inside it.
    BYTE cdb[16] = {0x00};
    BYTE buffer[8];
    struct Case {
        const char* name;
        size_t cdbLength;
        ScsiDirection direction;
        void* data;
        DWORD length;
        bool reachesDevice;
    };
    const Case cases[] = {
        {"6 bytes", 6, ScsiDirection::None, nullptr, 0, true},
        {"10 bytes", 10, ScsiDirection::None, nullptr, 0, true},
        {"12 bytes", 12, ScsiDirection::None, nullptr, 0, true},
        {"0 bytes", 0, ScsiDirection::None, nullptr, 0, false},
        {"5 bytes", 5, ScsiDirection::None, nullptr, 0, false},
        {"16 bytes", 16, ScsiDirection::None, nullptr, 0, false},
        {"length without buffer", 6, ScsiDirection::In, nullptr, 8, false},
        {"data without direction", 6, ScsiDirection::None, buffer, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One device serves all cases and its counter is never reset, so each case looks at the
        // difference: 1 when the command got to Run, 0 when Execute refused it.
        const int before = device.Runs();
        const ScsiResult result = device.Execute({cdb, c.cdbLength}, c.direction, c.data, c.length, 1000);
        EXPECT_EQ(device.Runs() - before, c.reachesDevice ? 1 : 0);
        // An accepted command is judged by the counter alone, because the scripted device answers
        // opcode 0 with a check condition.
        if (!c.reachesDevice) {
            EXPECT_FALSE(result.transportOk);
            EXPECT_EQ(result.osError, ERROR_INVALID_PARAMETER);
        }
    }
}

// Part of what the drive-letter mapping does with a USB text, written here independently:
// "_" becomes a blank, then three texts are cut at fixed places.
void CutUsbText(std::string text, std::string& vendor, std::string& product, std::string& revision)
{
    for (char& ch : text)
        if (ch == '_') ch = ' ';
    const size_t vendorEnd = text.find('&', 22);
    vendor = text.substr(22, vendorEnd - 22);
    // Skipping 6 passes "&Prod_": from 30 the product begins at 36 and, being 16 long, ends at 52.
    // A '&' inside a text would end the cut too early, so the texts under test have none.
    const size_t productEnd = text.find('&', vendorEnd + 6);
    product = text.substr(vendorEnd + 6, productEnd - vendorEnd - 6);
    // Skipping 5 passes "&Rev_", so the revision runs from 57 to 61. Either '&' or '#' ends it.
    const size_t revisionEnd = text.find_first_of("&#", productEnd + 5);
    revision = text.substr(productEnd + 5, revisionEnd - productEnd - 5);
}

// The padding shows the field widths: KELM is filled to 8 places and TEST DRIVE to 16, with blanks
// written as underscores. The IDE form has no Ven_ or Prod_ tags and puts one more underscore
// between fields, hence five after KELM. The SCSI form carries no revision.
TEST(ScsiDeviceTest, MountedDeviceTextsOfTheThreeBuses)
{
    struct Case {
        ScsiBus bus;
        const char* text;
    };
    const Case cases[] = {
        {ScsiBus::Ide, "\\??\\IDE#CdRomKELM_____TEST_DRIVE_______1.0_#5&0&0&000#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}"},
        {ScsiBus::Scsi, "\\??\\SCSI#CdRom&Ven_KELM____&Prod_TEST_DRIVE______#4&0&0&000#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}"},
        {ScsiBus::Usb,
         "\\??\\USBSTOR#CdRom&Ven_KELM____&Prod_TEST_DRIVE______&Rev_1.0_#0000&0#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ScriptedScsiDevice device(c.bus);
        EXPECT_EQ(device.MountedDeviceText(), c.text);
    }
}

// The texts cover short, empty and completely filled fields. A field that comes back must be
// blank-padded to 8, 16 or 4 characters, so "A" returns as A and seven blanks, and the empty
// revision as four blanks.
TEST(ScsiDeviceTest, UsbTextCutAtItsPlacesGivesTheInquiryTextsBack)
{
    const char* const texts[][3] = {{"KELM", "TEST DRIVE", "1.0"}, {"MATSHITA", "DVD-RAM UJ-85J  ", "1.00"},
                                    {"A", "B", ""}, {"LONG VEN", "EXACTLY16CHARSXX", "ABCD"}};
    for (const auto& t : texts) {
        SCOPED_TRACE(t[1]);
        std::string vendor, product, revision;
        CutUsbText(kelm::platform::MakeMountedDeviceText(ScsiBus::Usb, t[0], t[1], t[2]), vendor, product, revision);
        EXPECT_EQ(vendor, (std::string(t[0]) + "        ").substr(0, 8));
        EXPECT_EQ(product, (std::string(t[1]) + "                ").substr(0, 16));
        EXPECT_EQ(revision, (std::string(t[2]) + "    ").substr(0, 4));
    }
}

// Eight threads read blocks of their own from one device; each must get its own bytes.
TEST(ScsiDeviceTest, ThreadsSharingADeviceGetTheirOwnReplies)
{
    ScriptedScsiDevice device;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            std::vector<BYTE> data(4 * 2048);
            for (DWORD round = 0; round < 50; ++round) {
                // Threads stay 1000 blocks apart and read at most up to t * 1000 + 52, so no two
                // of them ask for the same block. At offset 0 the first block of thread 0 starts
                // with byte 0 and that of thread 1 with 7000 mod 256 = 88.
                const DWORD lba = t * 1000 + round;
                BYTE cdb[10] = {0x28};
                kelm::platform::StoreBe32(cdb + 2, lba);
                kelm::platform::StoreBe16(cdb + 7, 4);
                if (!device.Execute(cdb, ScsiDirection::In, data.data(), 4 * 2048, 3000).Succeeded()) ++wrong;
                // A step of 509 gives 17 samples in the 8192 bytes, spread over all four blocks.
                // Misses are counted in an atomic and judged after the joins.
                for (size_t i = 0; i < data.size(); i += 509)
                    if (data[i] != ScriptedScsiDevice::BlockByte(lba + i / 2048, i % 2048)) ++wrong;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(device.Runs(), 8 * 50);
}

}  // namespace

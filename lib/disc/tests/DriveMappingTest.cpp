// Drive letters and SCSI addresses: the registry calls under them, the mounted devices the
// drive directory publishes, and the mapping on the NT family and on Windows 9x.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/disc/CSendSPTI.h"
#include "lib/disc/CSendSPTICmd.h"
#include "lib/disc/CTmkDataConvert.h"
#include "lib/disc/CTmkReg.h"
#include "lib/disc/tests/DriveTestSupport.h"
#include "platform/Registry.h"
#include "platform/testing/FakeAspiManager.h"

namespace {

using kelm::disc::testing::EmulatedDriveFile;
using kelm::disc::testing::Ini;
using kelm::disc::testing::SwitchScope;
using Bytes = std::vector<BYTE>;

// Checks the drive mapping from the bottom up: registry reads and cursors first, then conversion
// between letters and addresses on NT 5, NT 4 and Windows 9x. The fixtures redirect the registry
// to a temporary folder; the drive directory publishes the emulated drives' mounted devices there,
// and the NT 5 conversion reads them back. A USB drive is then searched for through ASPI, by
// INQUIRY texts and write speed. The 9x test uses no fixture, because a hand-made ASPI manager
// answers it. Outputs are preset to marker values, so a failed call can be seen to leave them
// alone.
constexpr char kMountedDevices[] = "SYSTEM\\MountedDevices";

// A mounted-device value as Windows stores it: UTF-16 with its final NUL.
void SetMountedDevice(char letter, const std::string& text)
{
    HKEY key = nullptr;
    // A failed ASSERT returns from this helper only; the calling test goes on.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMountedDevices, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    Bytes value;
    // The appended zero goes through the same widening, so the value ends in two zero bytes: "AB"
    // becomes 41 00 42 00 00 00. A zero high byte is right for ASCII text, which is what the tests
    // pass.
    for (char ch : text + '\0') {
        value.push_back(static_cast<BYTE>(ch));
        value.push_back(0);
    }
    const std::string name = std::string("\\DosDevices\\") + letter + ":";
    EXPECT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_BINARY, value.data(), static_cast<DWORD>(value.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// ---------------------------------------------------------------------------------------
// The registry calls

class DriveRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\DiscTest", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &m_key, nullptr),
                  ERROR_SUCCESS);
    }
    // Runs before the members are destroyed, so the key is closed while the registry is still
    // redirected.
    void TearDown() override { RegCloseKey(m_key); }
    // Stores exactly the bytes given and adds no terminator. Text that should end in a zero byte,
    // or that contains one, needs the std::string constructor that takes a length.
    void Set(const char* name, DWORD type, const std::string& bytes)
    {
        ASSERT_EQ(RegSetValueExA(m_key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                 static_cast<DWORD>(bytes.size())),
                  ERROR_SUCCESS);
    }

    // Declaration order matters: the registry root is built from this folder's path and must be
    // gone before the folder is.
    kelm::testing::TempDir m_folder;
    kelm::platform::ScopedRegistryRoot m_root{m_folder.Path()};
    HKEY m_key = nullptr;
};

TEST_F(DriveRegistryTest, ValuesAreReadWithinTheCallersBuffer)
{
    Set("Text", REG_SZ, std::string("E:\\disc", 8));
    Set("Bare", REG_BINARY, "ABCD");  // text stored without its zero byte
    // Little-endian 0x0000012C, which is the 300 expected below.
    Set("Number", REG_DWORD, std::string("\x2C\x01\x00\x00", 4));
    Set("Short", REG_BINARY, "ab");
    _REG_DATA* reg = CTmkReg::CreateReg(HKEY_CURRENT_USER, "Software\\DiscTest", KEY_READ);
    ASSERT_NE(reg, nullptr);

    struct Case {
        const char* name;
        DWORD room;
        int result;
        std::string text;  // what the buffer then begins with
        DWORD size;        // *size afterwards
    };
    // The size goes in as the room. On success it comes back as the text length without the zero
    // byte (7 for the 8 stored bytes); when the room is too small it is the room needed, 8 for
    // "Text" and 5 for "Bare", whose four bytes need a terminator.
    const Case cases[] = {
        {"Text", 16, 1, std::string("E:\\disc\0", 8), 7},
        {"Text", 8, 1, std::string("E:\\disc\0", 8), 7},  // its own zero byte fits
        {"Text", 7, 0, "#######", 8},                       // longer than the room: untouched
        {"Bare", 5, 1, std::string("ABCD\0", 5), 4},        // the zero byte is added
        {"Bare", 4, 0, "ABCD", 5},                          // no room for it
        {"Missing", 16, 0, "################", 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.room));
        // Larger than the largest room, 16, so at least 8 marker bytes remain behind it to show an
        // overrun.
        char buffer[24];
        std::memset(buffer, '#', sizeof buffer);
        DWORD size = c.room;
        EXPECT_EQ(CTmkReg::ReadReg(reg, c.name, buffer, &size), c.result);
        // Built with an explicit length so that zero bytes are compared too, not taken as the end.
        EXPECT_EQ(std::string(buffer, c.text.size()), c.text);
        EXPECT_EQ(std::string(buffer + c.room, sizeof buffer - c.room), std::string(sizeof buffer - c.room, '#'))
            << "nothing past the room";
        // Leaves out "Missing", the one row that fails with the size equal to the room; its size
        // afterwards is not part of the contract tested here.
        if (c.result || c.size != c.room) {
            EXPECT_EQ(size, c.size);
        }
    }

    // A BYTE buffer selects the raw read, which adds no zero byte. Four stored bytes do not fit in
    // 2 and nothing is copied, while the two bytes of "Short" fit in 3 and the size drops to 2.
    BYTE bytes[3] = {9, 9, 9};
    DWORD size = 2;
    EXPECT_EQ(CTmkReg::ReadReg(reg, "Bare", bytes, &size), 0);
    EXPECT_EQ(bytes[0], 9);
    size = 3;
    EXPECT_EQ(CTmkReg::ReadReg(reg, "Short", bytes, &size), 1);
    EXPECT_EQ(size, 2u);
    DWORD number = 7;
    EXPECT_EQ(CTmkReg::ReadReg(reg, "Number", &number), 1);
    EXPECT_EQ(number, 300u);
    number = 7;
    EXPECT_EQ(CTmkReg::ReadReg(reg, "Short", &number), 0) << "not four bytes";
    EXPECT_EQ(number, 7u);
    CTmkReg::CloseReg(reg);
    CTmkReg::CloseReg(nullptr);
}

TEST_F(DriveRegistryTest, CursorsAndKeyInformation)
{
    Set("One", REG_SZ, std::string("1\0", 2));
    Set("Two", REG_BINARY, "22");
    HKEY child = nullptr;
    ASSERT_EQ(RegCreateKeyExA(m_key, "Beta", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr), ERROR_SUCCESS);
    RegCloseKey(child);
    ASSERT_EQ(RegCreateKeyExA(m_key, "alpha", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr), ERROR_SUCCESS);
    RegCloseKey(child);

    _REG_DATA* reg = CTmkReg::CreateReg(HKEY_CURRENT_USER, "Software\\DiscTest", KEY_READ);
    ASSERT_NE(reg, nullptr);
    _REGISTRY_KEY_INFO info;
    ASSERT_EQ(CTmkReg::InfoReg(reg, &info), 1);
    EXPECT_EQ(info.dwSubKeys, 2u);
    EXPECT_EQ(info.dwValues, 2u);
    // The length of "alpha" without its terminator.
    EXPECT_EQ(info.dwMaxSubKeyLength, 5u);

    _SUBKEY_INFO key;
    _REG_FIND* keys = CTmkReg::FindFirstKey(reg, &key);
    ASSERT_NE(keys, nullptr);
    // The first call already delivers an entry, so the list starts with it before the loop asks
    // for more.
    std::vector<std::string> names = {key.szName};
    while (CTmkReg::FindNextKey(keys, &key)) names.emplace_back(key.szName);
    // Neither creation order nor byte order, in which "Beta" would come first: the keys are sorted
    // without regard to case.
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta"}));

    _VALUE_INFO value;
    _REG_FIND* values = CTmkReg::FindFirstValue(reg, &value);
    ASSERT_NE(values, nullptr);
    EXPECT_STREQ(value.szName, "One");
    // The refused call must not advance the cursor either, as the next value read from it is still
    // "Two".
    EXPECT_EQ(CTmkReg::FindNextKey(values, &key), 0) << "a value cursor walks no keys";
    EXPECT_EQ(CTmkReg::FindNextValue(keys, &value), 0) << "a key cursor walks no values";
    ASSERT_EQ(CTmkReg::FindNextValue(values, &value), 1);
    EXPECT_STREQ(value.szName, "Two");
    EXPECT_EQ(value.dwType, REG_BINARY);
    // Binary data has no terminator, so the length has to come from the entry.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(value.byData), value.dwDataLength), "22");
    EXPECT_EQ(CTmkReg::FindNextValue(values, &value), 0);
    CTmkReg::FindCloseKey(keys);
    CTmkReg::FindCloseValue(values);
    CTmkReg::CloseReg(reg);
}

TEST_F(DriveRegistryTest, AKeyMadeToBeReadIsVolatile)
{
    _REG_DATA* reg = CTmkReg::CreateReg(HKEY_CURRENT_USER, "Software\\DiscTest\\Fresh", KEY_READ);
    ASSERT_NE(reg, nullptr);
    DWORD number = 0;
    EXPECT_EQ(CTmkReg::ReadReg(reg, "Anything", &number), 0);
    CTmkReg::CloseReg(reg);
    Set("Saved", REG_DWORD, std::string(4, '\0'));  // makes the hive save itself
    const std::string file = kelm::testing::ReadFileBytes(m_folder.File("user.reg"));
    // Proves that the hive was really written; without this, an empty file would also pass the
    // check for "Fresh".
    EXPECT_NE(file.find("DiscTest"), std::string::npos);
    EXPECT_EQ(file.find("Fresh"), std::string::npos) << "a key made for reading never reaches the file";
}

// ---------------------------------------------------------------------------------------
// The mapping on the NT family

// Drive D on IDE with texts of its own and E on SCSI, each at its own address; F on USB
// with E's INQUIRY texts. Through the fake ASPI manager they are targets 0 (D) to 2 (F)
// of adapter 0.
class NtMappingTest : public ::testing::Test {
protected:
    // The registry must be redirected before the drives are registered, because the directory
    // publishes their mounted devices into it. Destruction runs in reverse, so the drives are also
    // unloaded while the redirection holds.
    kelm::testing::TempDir m_registry;
    kelm::platform::ScopedRegistryRoot m_root{m_registry.Path()};
    EmulatedDriveFile m_drives{{{'D', "Bus=ide\nAddress=1:3:0\nProduct=IDE DRIVE\n"},
                                {'E', "Bus=scsi\nAddress=2:5:0\n"},
                                {'F', "Bus=usb\nAddress=7:7:0\n"}}};
    kelm::testing::FakeAspiManager m_manager;
};

WORD CurrentWriteSpeed(char letter)
{
    // Reads the speed through SPTI, so the answer does not depend on the ASPI path that the
    // mapping uses for its comparison.
    IO_SCSI_CAPABILITIES capabilities = {};
    const HANDLE drive = CSendSPTI::CreateDrive(letter, &capabilities);
    DRIVEPARAM param = {};
    // EXPECT rather than ASSERT, so the handle is closed on failure too; the zeroed struct then
    // gives a speed of 0.
    EXPECT_EQ(CSendSPTICmd::GetDriveParam(SPTI_DRIVE{drive, &capabilities}, &param, 0, 0), 1);
    CSendSPTI::CloseDrive(drive);
    return param.wCurrentWriteSpeed;
}

TEST_F(NtMappingTest, MountedDevicesRoundTripThroughTheMapping)
{
    // The file log is switched on because the last check reads what the search wrote to it.
    SwitchScope scope(Ini(0, true));
    CTmkDataConvert user;
    ASSERT_EQ(kelm::platform::ListScsiDriveLetters(), "DEF");  // reads the drive file

    // What the directory published, read back as the mapping reads it.
    _REG_DATA* key = CTmkReg::CreateReg(HKEY_LOCAL_MACHINE, kMountedDevices, KEY_READ);
    ASSERT_NE(key, nullptr);
    const int kinds[] = {kRegDataIde, kRegDataScsi, kRegDataUsb};
    for (char letter : {'D', 'E', 'F'}) {
        TCID_REGDATA entry = {};
        entry.byDriveLetter = static_cast<BYTE>(letter);
        ASSERT_EQ(CTmkDataConvert::GetRegValueInWinNT(key, &entry), 1) << letter;
        EXPECT_EQ(entry.iKind, kinds[letter - 'D']) << entry.szDeviceDesc;
    }
    TCID_REGDATA usb = {};
    // Lower case on purpose: the entry published for F must be found all the same.
    usb.byDriveLetter = 'f';
    ASSERT_EQ(CTmkDataConvert::GetRegValueInWinNT(key, &usb), 1);
    // The texts keep their blanks at the full INQUIRY widths of 8, 16 and 4 characters.
    EXPECT_STREQ(usb.szVendor, "KELM    ");
    EXPECT_STREQ(usb.szProduct, "EMULATED CD-RW  ");
    EXPECT_STREQ(usb.szRevision, "1.00");
    CTmkReg::CloseReg(key);

    // Taken before any conversion, since the search for F changes write speeds to tell it from E.
    const WORD speedE = CurrentWriteSpeed('E'), speedF = CurrentWriteSpeed('F');
    struct Case {
        char letter;
        int port, target;
    };
    // F is found as ASPI target 2: D's texts differ, and E's match but its speed does
    // not follow what is set through ASPI.
    const Case cases[] = {{'D', 1, 3}, {'d', 1, 3}, {'E', 2, 5}, {'F', 0, 2}, {'f', 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.letter));
        int port = -1, target = -1, lun = -1;
        ASSERT_EQ(CTmkDataConvert::ConvertDriveId(c.letter, &port, &target, &lun), 1);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(target, c.target);
        EXPECT_EQ(lun, 0);
        char letter = 0;
        // The way back uses the address just found, so F must be recognised from 0:2 and not from
        // the 7:7 in its drive file.
        ASSERT_EQ(CTmkDataConvert::ConvertDriveLetter(c.port, c.target, 0, &letter), 1);
        EXPECT_EQ(letter, std::tolower(c.letter)) << "lower case on the NT family";
    }
    EXPECT_EQ(CurrentWriteSpeed('E'), speedE) << "the comparison sets the speed back";
    EXPECT_EQ(CurrentWriteSpeed('F'), speedF);
    // Target 0 is D. The log sets its texts beside the wanted ones of F: the vendors agree and the
    // products differ, which rules D out.
    EXPECT_NE(scope.Log().find("Inquiry Compare Error!! Host 0 ID 0 LUN 0\r\nKELM     KELM    \r\n"
                               " IDE DRIVE        EMULATED CD-RW  \r\n 1.00 1.00\r\n"),
              std::string::npos)
        << scope.Log();
}

TEST_F(NtMappingTest, EntriesOfOtherKindsOrMissingGiveNoAddress)
{
    SwitchScope scope(Ini(0));
    CTmkDataConvert user;
    // Called for its effect: the directory reads the drive file and publishes its own devices
    // before the extra entries are added.
    kelm::platform::ListScsiDriveLetters();
    SetMountedDevice('G', "\\??\\STORAGE#Volume#1&30a96598&0&Signature5A2AF6C3#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}");
    SetMountedDevice('H', "\\??\\FDC#GENERIC_FLOPPY_DRIVE#6&1435b2e2&0&0#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}");
    // The right kind of entry, but it names a device that is none of the fixture's drives. Q has
    // no entry at all, and '?' is not a drive letter.
    SetMountedDevice('I', "\\??\\IDE#CdRomNOWHERE#5&0&0&000#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}");
    for (char letter : {'G', 'H', 'I', 'Q', '?'}) {
        SCOPED_TRACE(std::string(1, letter));
        int port = -1, target = -1, lun = -1;
        EXPECT_EQ(CTmkDataConvert::ConvertDriveId(letter, &port, &target, &lun), 0);
        EXPECT_EQ(port + target + lun, -3) << "outputs untouched";
    }
    char letter = '#';
    // The drives answer to 1:3, 2:5 and 0:2, so 9:9 belongs to none of them.
    EXPECT_EQ(CTmkDataConvert::ConvertDriveLetter(9, 9, 0, &letter), 0);
    EXPECT_EQ(letter, '#');
}

TEST_F(NtMappingTest, Nt4AsksTheDeviceItself)
{
    // Giving a major version makes the minor 0, so this runs as NT 4.0.
    SwitchScope scope(Ini(0), VER_PLATFORM_WIN32_NT, 4);
    CTmkDataConvert user;
    int port = -1, target = -1, lun = -1;
    ASSERT_EQ(CTmkDataConvert::ConvertDriveId('f', &port, &target, &lun), 1);
    // Port and target packed into one number: 7 * 100 + 7. On NT 5 the same drive is found at 0:2.
    EXPECT_EQ(port * 100 + target, 707) << "no registry, no USB search: the device's own address";
    char letter = 0;
    ASSERT_EQ(CTmkDataConvert::ConvertDriveLetter(2, 5, 0, &letter), 1);
    EXPECT_EQ(letter, 'e');
}

// ---------------------------------------------------------------------------------------
// The mapping on Windows 9x: the ASPI manager's disk information

// A manager of one adapter whose targets report these drive numbers (0 = A:).
const BYTE kDriveNumbers[] = {0, 1, 25, 26, 255};

// The ASPI layout: status in the second byte, number of adapters in the lowest.
DWORD NumbersSupportInfo() { return DWORD{SS_COMP} << 8 | 1; }

DWORD NumbersSendCommand(LPVOID srb)
{
    // ASPI request blocks begin with the same header, so the command can be read before the block
    // is cast to its own type.
    auto* header = static_cast<SRB_Header*>(srb);
    // Stays in force for other commands and for adapters other than 0.
    BYTE status = SS_ERR;
    if (header->SRB_Cmd == SC_HA_INQUIRY && header->SRB_HaId == 0) {
        static_cast<SRB_HAInquiry*>(srb)->HA_Count = 1;
        static_cast<SRB_HAInquiry*>(srb)->HA_Unique[3] = 8;
        status = SS_COMP;
    } else if (header->SRB_Cmd == SC_GET_DISK_INFO && header->SRB_HaId == 0) {
        auto* info = static_cast<SRB_GetDiskInfo*>(srb);
        // The entries are single bytes, so sizeof is also their count; targets from 5 up report no
        // device.
        if (info->SRB_Target < sizeof kDriveNumbers) {
            info->SRB_Int13HDriveInfo = kDriveNumbers[info->SRB_Target];
            status = SS_COMP;
        } else {
            status = SS_NO_DEVICE;
        }
    }
    // The status goes into the request block as well as into the return value, so a caller can
    // look at either.
    kelm::platform::StoreAspiStatus(srb, status);
    return status;
}

TEST(Win9xMappingTest, DiskInformationNamesTheDrive)
{
    kelm::platform::ScopedAspiManager manager("WNASPI32", NumbersSupportInfo, NumbersSendCommand);
    SwitchScope scope(Ini(0), VER_PLATFORM_WIN32_WINDOWS);
    CTmkDataConvert user;
    struct Case {
        int target;
        char letter;  // 0: none
    };
    // The letter is 'A' plus the drive number: target 1 reports 1, hence B, and target 2 reports
    // 25, hence Z. Number 0 would be A: but counts as none, 26 and 255 lie past Z, and target 9 is
    // not there.
    const Case cases[] = {{0, 0}, {1, 'B'}, {2, 'Z'}, {3, 0}, {4, 0}, {9, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE("target " + std::to_string(c.target));
        char letter = '#';
        EXPECT_EQ(CTmkDataConvert::ConvertDriveLetter(0, c.target, 0, &letter), c.letter ? 1 : 0);
        EXPECT_EQ(letter, c.letter ? c.letter : '#') << "upper case on Windows 9x";
    }
    for (char letter : {'b', 'B'}) {
        int port = -1, target = -1, lun = -1;
        ASSERT_EQ(CTmkDataConvert::ConvertDriveId(letter, &port, &target, &lun), 1) << letter;
        // Port 0, target 1 and LUN 0 packed into one number: 0 * 100 + 1 * 10 + 0.
        EXPECT_EQ(port * 100 + target * 10 + lun, 10) << letter;
    }
    int port = -1, target = -1, lun = -1;
    // C: would be drive number 2, which is not in the table, so the search through the targets
    // ends without a match.
    EXPECT_EQ(CTmkDataConvert::ConvertDriveId('C', &port, &target, &lun), 0) << "no target says C:";
    EXPECT_EQ(port, -1);
}

}  // namespace

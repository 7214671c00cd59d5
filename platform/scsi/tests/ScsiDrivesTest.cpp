/*
 * Follows a drive letter from the text of a drive file to an open handle. ReadScsiDriveFile turns
 * the file into entries, GetScsiDriveFilePath says which file counts, and OpenScsiDrive makes a
 * handle through which LookupScsiDevice finds the device. The tests that open letters point
 * KELM_DRIVES at a file of their own and then call ReloadScsiDrives, in that order, so that the
 * mapping comes from that file. Letters registered from code with ScopedScsiDrive live beside the
 * mapped ones for as long as their scope lasts.
 */
#include "platform/scsi/ScsiDrives.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/SettingsFolder.h"
#include "platform/Trace.h"
#include "platform/WinError.h"
#include "platform/WinSync.h"
#include "platform/scsi/EmulatedMmcDrive.h"
#include "platform/scsi/tests/ScriptedScsiDevice.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::platform::ScsiDriveKind;
using kelm::testing::ScopedEnvironment;
using kelm::testing::TempDir;

// Flattens the entries into one string so that a case can state letters, kinds, targets and order
// in a single comparison. Each entry ends in a blank, so expected texts do too, and an emulator
// with an empty target reads "E:emu: ". An empty list gives an empty string.
std::string Describe(const std::vector<kelm::platform::ScsiDriveEntry>& entries)
{
    std::string text;
    for (const auto& entry : entries) {
        const char* kind = entry.kind == ScsiDriveKind::Device ? "dev" : entry.kind == ScsiDriveKind::Emulator ? "emu" : "iscsi";
        text += std::string(1, entry.letter) + ":" + kind + ":" + entry.target + " ";
    }
    return text;
}

// Good lines survive bad neighbours: in "not a letter" two lines are dropped and E is still read.
// Entries come out by letter and not by file order, as F stands before e in the first file but
// after it in the result. For a letter given twice the first line wins, and both a missing section
// and a file of refused lines give an empty list.
TEST(ScsiDrivesTest, DriveFilesGiveLettersAndDevices)
{
    struct Case {
        const char* name;
        const char* file;
        const char* drives;
        const char* traced;  // a line the trace must hold, or null
    };
    const Case cases[] = {
        {"the three kinds, letters of any case",
         "[Drives]\nd=/dev/sr0\nF=/dev/sg2\ne=Emulator\nG=iscsi://127.0.0.1:3260/iqn.2024-01.test:disc/1\n"
         "[E]\nImage=/tmp/disc\n",
         "D:dev:/dev/sr0 E:emu: F:dev:/dev/sg2 G:iscsi:iscsi://127.0.0.1:3260/iqn.2024-01.test:disc/1 ", nullptr},
        {"not a letter", "[Drives]\nDD=/dev/sr0\n1=/dev/sr1\nE=/dev/sr2\n", "E:dev:/dev/sr2 ", "DD=/dev/sr0: not a drive letter"},
        {"not a device", "[Drives]\nD=sr0\nE=\nF=/dev/\n", "", "D=sr0: not a device"},
        {"a letter twice", "[Drives]\nD=/dev/sr0\nd=/dev/sr1\n", "D:dev:/dev/sr0 ", "drive D is mapped already"},
        {"no [Drives] section", "[Other]\nD=/dev/sr0\n", "", nullptr},
        {"a line without '='", "[Drives]\nD /dev/sr0\nE=/dev/sr1\n", "E:dev:/dev/sr1 ", "not a section, key or comment line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const std::string path = folder.File("drives.ini");
        kelm::testing::WriteFileBytes(path, c.file);
        // The capture has to exist before the file is read, since the complaints are traced during
        // that call.
        kelm::platform::TraceCapture trace;
        EXPECT_EQ(Describe(kelm::platform::ReadScsiDriveFile(path.c_str())), c.drives);
        if (c.traced) {
            EXPECT_TRUE(trace.Contains(c.traced));
        }
    }
}

// The order of precedence is KELM_DRIVES, then XDG_CONFIG_HOME, then .config under HOME. The
// variable names the file itself and is taken as it stands, blank included, while the other two
// name a folder to which kelmrec/ is added.
TEST(ScsiDrivesTest, DriveFileIsFoundByVariableElseInTheSettingsFolder)
{
    TempDir home;
    {
        ScopedEnvironment config("XDG_CONFIG_HOME", home.File("config").c_str());
        // A null value stands for no KELM_DRIVES, so that the path has to come from the settings
        // folder even if the test run was started with the variable set.
        ScopedEnvironment drives("KELM_DRIVES", nullptr);
        EXPECT_EQ(kelm::platform::GetSettingsFolder(), home.File("config") + "/kelmrec/");
        EXPECT_EQ(kelm::platform::GetScsiDriveFilePath(), home.File("config") + "/kelmrec/drives.ini");
    }
    {
        // A relative XDG_CONFIG_HOME must count as absent, which is why the folder expected next
        // is built from HOME.
        ScopedEnvironment relative("XDG_CONFIG_HOME", "relative/ignored");
        ScopedEnvironment homeVariable("HOME", home.Path().c_str());
        EXPECT_EQ(kelm::platform::GetSettingsFolder(), home.Path() + "/.config/kelmrec/");
        ScopedEnvironment drives("KELM_DRIVES", "/elsewhere/my drives.ini");
        EXPECT_EQ(kelm::platform::GetScsiDriveFilePath(), "/elsewhere/my drives.ini");
    }
}

// Three letters with different origins: K is registered with a ready device, R with a function
// that opens one, and Q comes from the file. The list shows all three without any of them being
// opened, Q included, whose device does not exist.
TEST(ScsiDrivesTest, OpensRegisteredAndMappedLettersOnly)
{
    TempDir folder;
    const std::string path = folder.File("drives.ini");
    kelm::testing::WriteFileBytes(path, "[Drives]\nQ=/dev/kelm-no-such-device\n");
    ScopedEnvironment drives("KELM_DRIVES", path.c_str());
    kelm::platform::ReloadScsiDrives();

    auto device = std::make_shared<kelm::testing::ScriptedScsiDevice>();
    {
        kelm::platform::ScopedScsiDrive registered('k', device);
        // The function receives the wish for read-write and reports through the flag what was
        // really granted. R is opened with TRUE below and must still be read-only, so the flag
        // counts and not the request.
        kelm::platform::ScopedScsiDrive readOnly('R', [device](bool readWrite, bool* readOnly, DWORD*) {
            *readOnly = true;  // as a drive that refuses read-write
            return device;
        });
        EXPECT_EQ(kelm::platform::ListScsiDriveLetters(), "KQR");

        const HANDLE k = kelm::platform::OpenScsiDrive('K', TRUE);
        ASSERT_NE(k, INVALID_HANDLE_VALUE);
        EXPECT_EQ(kelm::platform::LookupScsiDevice(k), device);
        EXPECT_FALSE(kelm::platform::IsScsiDriveReadOnly(k));
        const HANDLE r = kelm::platform::OpenScsiDrive('r', TRUE);
        EXPECT_TRUE(kelm::platform::IsScsiDriveReadOnly(r));
        EXPECT_TRUE(CloseHandle(k));
        EXPECT_TRUE(CloseHandle(r));
        // A closed handle no longer leads to a device, although the device itself lives on in the
        // test's own pointer. The error code is read straight after the failed lookup, before
        // another call can replace it.
        EXPECT_FALSE(kelm::platform::LookupScsiDevice(k));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    // Leaving the scope takes K and R away again and leaves the letter from the file.
    EXPECT_EQ(kelm::platform::ListScsiDriveLetters(), "Q");

    struct Case {
        char letter;
        DWORD error;
    };
    // Three roads to the same error: K is no longer registered, z was never mapped, and q is
    // mapped to a device path that does not exist.
    const Case cases[] = {{'K', ERROR_FILE_NOT_FOUND}, {'z', ERROR_FILE_NOT_FOUND}, {'q', ERROR_FILE_NOT_FOUND}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.letter);
        EXPECT_EQ(kelm::platform::OpenScsiDrive(c.letter, TRUE), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    kelm::platform::ReloadScsiDrives();
}

}  // namespace

namespace {

// The section is found although it is written [e] and the letter E, and keywords are read in any
// case. WriteSpeeds=8, 4 becomes the ascending list 4, 8, and a revision of "bad form" shows as
// its first four characters, "bad_", in the mounted-device text.
TEST(ScsiDrivesTest, EmulatorLetterTakesItsSectionAndKeepsOneDrive)
{
    TempDir folder;
    const std::string path = folder.File("drives.ini");
    kelm::testing::WriteFileBytes(path, "[Drives]\nE=emulator\n[e]\nImage=" + folder.File("disc") +
                                            "\nVendor=ACME\nForm=scsi\nBus=usb\nClass=cd-r\nWriteSpeeds=8, 4\n"
                                            "SpeedDescriptors=no\nDisc=CD-RW\nCapacity=1000\nRevision=bad form\nForm=floppy\n");
    ScopedEnvironment drives("KELM_DRIVES", path.c_str());
    kelm::platform::ReloadScsiDrives();
    const HANDLE first = kelm::platform::OpenScsiDrive('e', TRUE);
    const HANDLE second = kelm::platform::OpenScsiDrive('E', FALSE);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    const auto device = kelm::platform::LookupScsiDevice(first);
    EXPECT_EQ(device, kelm::platform::LookupScsiDevice(second));  // one drive, one disc
    // The expected target 4 equals 'E' - 'A'.
    EXPECT_EQ(device->Address().target, 4);
    EXPECT_EQ(device->Bus(), kelm::platform::ScsiBus::Usb);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // What follows the '#' after the revision is left open.
    EXPECT_EQ(device->MountedDeviceText().rfind("\\??\\USBSTOR#CdRom&Ven_ACME____&Prod_EMULATED_CD-RW__&Rev_bad_#", 0), 0u);
    // The lookup returns the base type, and the cast proves that an emulator is behind it. The raw
    // pointer stays valid because device keeps its share until the end of the test.
    const auto* drive = dynamic_cast<kelm::platform::EmulatedMmcDrive*>(device.get());
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->Identity().form, kelm::platform::DriveForm::Scsi);  // the first Form line counts
    EXPECT_EQ(drive->Identity().driveClass, kelm::platform::DriveClass::CdR);
    EXPECT_EQ(drive->Identity().writeSpeeds, (std::vector<int>{4, 8}));
    EXPECT_FALSE(drive->Identity().speedDescriptors);
    EXPECT_EQ(drive->Disc().type, kelm::platform::DiscType::CdRw);
    EXPECT_EQ(drive->Disc().capacity, 1000u);
    CloseHandle(first);
    CloseHandle(second);
    kelm::platform::ReloadScsiDrives();
}

// The section is read directly, so the file needs no [Drives] part. A value that cannot be read
// leaves its field as a default-built identity has it. WriteSpeeds=4,x is refused as a whole: the
// list equals the default, and the trace quotes the full value.
TEST(ScsiDrivesTest, EmulatorSectionWithBadValuesKeepsDefaultsAndSaysSo)
{
    TempDir folder;
    const std::string path = folder.File("drives.ini");
    kelm::testing::WriteFileBytes(path, "[F]\nImage=" + folder.File("disc") + "\nForm=floppy\nWriteSpeeds=4,x\nCapacity=-5\n");
    kelm::platform::TraceCapture trace;
    const kelm::platform::EmulatedIdentity identity = kelm::platform::ReadEmulatedIdentity(path.c_str(), "F");
    const kelm::platform::EmulatedIdentity defaults;
    EXPECT_EQ(identity.form, defaults.form);
    EXPECT_EQ(identity.writeSpeeds, defaults.writeSpeeds);
    EXPECT_EQ(identity.capacity, defaults.capacity);
    EXPECT_TRUE(trace.Contains("[F] Form=floppy: not understood"));
    EXPECT_TRUE(trace.Contains("[F] WriteSpeeds=4,x: not understood"));
    EXPECT_TRUE(trace.Contains("[F] Capacity=-5: not understood"));
}

}  // namespace

// The mapping between drive letters and SCSI addresses of CTmkDataConvert.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/disc/CSendASPI.h"
#include "lib/disc/CSendASPICmd.h"
#include "lib/disc/CSendSPTI.h"
#include "lib/disc/CSendSPTICmd.h"
#include "lib/disc/CTmkDataConvert.h"
#include "lib/disc/CTmkDebugFile.h"
#include "lib/disc/CTmkReg.h"
#include "platform/CodePage.h"
#include "platform/SysInfo.h"
#include "platform/WinSync.h"
#include "platform/scsi/ScsiDrives.h"

namespace {

constexpr char kMountedDevices[] = "SYSTEM\\MountedDevices";
constexpr DWORD kReadAccess = 0x20019;
constexpr DWORD kEntryBytes = 500;
// An adapter that reports fewer targets than the minimum, even 0, still has this many tried:
// targets 0 to 7 in the Windows 9x search, 0 to 63 in the USB search.
constexpr int kMinTargets9x = 8;
constexpr int kMinTargetsUsb = 64;

struct Platform {
    DWORD id = 0;  // 1 Windows 9x, 2 NT family, else neither
    DWORD major = 0;
};

// When GetVersionExA fails, id stays 0, which matches neither family, so ConvertDriveId and
// ConvertDriveLetter both give 0. The structure size must be set before the call, because the API
// uses it to tell which structure it was handed.
Platform CurrentPlatform()
{
    OSVERSIONINFOA version = {};
    version.dwOSVersionInfoSize = sizeof version;
    Platform platform;
    if (GetVersionExA(&version)) {
        platform.id = version.dwPlatformId;
        platform.major = version.dwMajorVersion;
    }
    return platform;
}

// 'a'..'z' count from 'a', anything else from 'A'.
int LetterIndex(char letter)
{
    // Both cases of a letter give one number ('c' and 'C' are 2). The range is not checked: a
    // character that is no letter gives a number outside 0 to 25.
    return letter >= 'a' && letter <= 'z' ? letter - 'a' : letter - 'A';
}

// Each value is cut to a byte, so 256 would become 0. The length and path id stay 0, and
// comparisons in this file look at the other fields.
SCSI_ADDRESS MakeAddress(int port, int target, int lun)
{
    SCSI_ADDRESS address = {};
    address.PortNumber = static_cast<UCHAR>(port);
    address.TargetId = static_cast<UCHAR>(target);
    address.Lun = static_cast<UCHAR>(lun);
    return address;
}

// The address of a letter's device, as IOCTL_SCSI_GET_ADDRESS answers it (length and path
// id 0). The device is opened for reading and writing (or only reading where the drive
// allows no more) and closed again.
bool DeviceAddress(char letter, SCSI_ADDRESS* address)
{
    const HANDLE drive = kelm::platform::OpenScsiDrive(letter, TRUE);
    if (drive == INVALID_HANDLE_VALUE) return false;
    // The lookup may find no device for an open handle; *address is then left alone and the result
    // is false. The handle must be closed on that way too, hence the single exit below.
    const auto device = kelm::platform::LookupScsiDevice(drive);
    bool found = false;
    if (device) {
        const kelm::platform::ScsiAddress at = device->Address();
        *address = MakeAddress(at.host, at.target, at.lun);
        found = true;
    }
    CloseHandle(drive);
    return found;
}

// Host adapter inquiry: the highest target count of the adapter, or -1 when it fails.
int AdapterTargets(int adapter)
{
    SRB_HAInquiry inquiry = {};
    inquiry.SRB_HaId = static_cast<BYTE>(adapter);
    if (!CSendASPI::HostAdapterInquiry(&inquiry)) return -1;
    // The count is a byte, 0 to 255, so it cannot be mistaken for the -1 of a failed inquiry.
    return inquiry.HA_Unique[3];
}

// The piece of `text` from `from` up to the first of `stops` or its end.
std::string Cut(const std::string& text, size_t from, const char* stops, size_t* end)
{
    // A start at or past the end gives an empty piece, and npos in *end tells the caller that
    // nothing follows. Otherwise *end is the index of the stop character itself: "ab&cd" cut from
    // 0 at "&" gives "ab" and 2.
    if (from >= text.size()) {
        *end = std::string::npos;
        return {};
    }
    *end = text.find_first_of(stops, from);
    return text.substr(from, *end == std::string::npos ? std::string::npos : *end - from);
}

// Text longer than the field is cut to size - 1 characters, so the field ends in a NUL whatever
// the length of the text.
void CopyField(char* field, size_t size, const std::string& text)
{
    const size_t length = std::min(text.size(), size - 1);
    std::memcpy(field, text.data(), length);
    field[length] = 0;
}

// The inquiry field is compared by its length, since it need not hold a NUL. An entry text longer
// than the field never matches, and an empty one matches every drive.
bool BeginsWith(const char* inquiryText, size_t inquiryLength, const char* entryText)
{
    const size_t length = std::strlen(entryText);
    return length <= inquiryLength && std::memcmp(inquiryText, entryText, length) == 0;
}

// Whole multiples of 176.4 kB/s, rounded down: 706 gives 7060 / 1764 = 4, but 705 gives 3. This
// differs from ConvertWriteSpeed, which rounds up from nine tenths on.
int Factor(WORD kBs)
{
    return static_cast<int>(kBs * 10 / 1764);
}

}  // namespace

void CTmkDataConvert::InitializeInterface()
{
    // Only the first user takes a reference on the transports; later ones just raise the count.
    // The count is a plain int without a lock, so users must not come and go on several threads at
    // once.
    if (m_iInstanceNum++ == 0) {
        CSendASPI::InitializeASPI();
        CSendSPTI::InitializeSPTI();
    }
}

void CTmkDataConvert::ReleaseInterface()
{
    if (m_iInstanceNum <= 0) return;
    // The count is still 1 when the last user calls DestroyInterface, which releases the
    // transports only while the count is above 0. Lowering it first would leave both references
    // held.
    if (m_iInstanceNum == 1) {
        DestroyInterface();
        return;
    }
    --m_iInstanceNum;
}

// Drops the one reference the users of this class hold on each transport: destroying the
// transports here would pull them from under the interface switch and its drives.
void CTmkDataConvert::DestroyInterface()
{
    if (m_iInstanceNum > 0) {
        CSendASPI::ReleaseASPI();
        CSendSPTI::ReleaseSPTI();
    }
    // Whatever the count was, it is now 0, so releases that follow from remaining users return at
    // once and do not give the references back twice.
    m_iInstanceNum = 0;
}

int CTmkDataConvert::ConvertDriveId(char letter, int* port, int* target, int* lun)
{
    if (!port || !target || !lun) return 0;
    const Platform platform = CurrentPlatform();
    // The searches write into this local record, even for candidates they then reject. Copying it
    // out only after success is what keeps the caller's three values untouched on failure.
    SCSI_ADDRESS address = {};
    int found = 0;
    if (platform.id == VER_PLATFORM_WIN32_WINDOWS)
        found = ConvertDriveIdInWin98(letter, &address, kMinTargets9x);
    else if (platform.id == VER_PLATFORM_WIN32_NT)
        found = ConvertDriveIdInWinNT(letter, &address, platform.major);
    if (!found) return 0;
    *port = address.PortNumber;
    *target = address.TargetId;
    *lun = address.Lun;
    return 1;
}

int CTmkDataConvert::ConvertDriveLetter(int port, int target, int lun, char* letter)
{
    if (!letter) return 0;
    const Platform platform = CurrentPlatform();
    const SCSI_ADDRESS address = MakeAddress(port, target, lun);
    if (platform.id == VER_PLATFORM_WIN32_WINDOWS) return ConvertDriveLetterInWin98(address, letter);
    if (platform.id == VER_PLATFORM_WIN32_NT) return ConvertDriveLetterInWinNT(address, letter, platform.major);
    return 0;
}

// Asks ASPI about target after target, LUN 0 only, until one reports the wanted drive number (2
// for C). One adapter whose inquiry fails ends the whole search with 0, even if later adapters
// remain.
int CTmkDataConvert::ConvertDriveIdInWin98(char letter, SCSI_ADDRESS* address, int minTargets)
{
    const int wanted = LetterIndex(letter);
    const int adapters = CSendASPI::GetAdapters();
    for (int adapter = 0; adapter < adapters; ++adapter) {
        const int highest = AdapterTargets(adapter);
        if (highest < 0) return 0;
        for (int target = 0; target < std::max(highest, minTargets); ++target) {
            SRB_GetDiskInfo info = {};
            info.SRB_HaId = static_cast<BYTE>(adapter);
            info.SRB_Target = static_cast<BYTE>(target);
            if (CSendASPI::GetDiskInformation(&info) && info.SRB_Int13HDriveInfo == wanted) {
                *address = MakeAddress(adapter, target, 0);
                return 1;
            }
        }
    }
    return 0;
}

int CTmkDataConvert::ConvertDriveLetterInWin98(const SCSI_ADDRESS& address, char* letter)
{
    SRB_GetDiskInfo info = {};
    info.SRB_HaId = address.PortNumber;
    info.SRB_Target = address.TargetId;
    info.SRB_Lun = address.Lun;
    if (!CSendASPI::GetDiskInformation(&info)) return 0;
    const int number = info.SRB_Int13HDriveInfo;
    // Numbers 1 to 25 become 'B' to 'Z', so 2 gives 'C'. Number 0 is refused, as is anything that
    // would fall past 'Z'.
    if (number < 1 || number > 25) return 0;
    *letter = static_cast<char>('A' + number);
    return 1;
}

int CTmkDataConvert::GetRegValueInWinNT(_REG_DATA* key, TCID_REGDATA* regdata)
{
    if (!key || !regdata) return 0;
    char name[32];
    // The letter goes in as given, in either case, because registry value names are matched
    // without regard to case.
    std::snprintf(name, sizeof name, "\\DosDevices\\%c:", static_cast<char>(regdata->byDriveLetter));
    BYTE value[kEntryBytes] = {};
    DWORD size = sizeof value;
    // An entry under two bytes cannot hold even the final character, and would make the unit count
    // below negative.
    if (!CTmkReg::ReadReg(key, name, value, &size) || size < 2) return 0;
    // UTF-16 without its final character (the NUL the entry ends in).
    const int units = static_cast<int>(size / 2) - 1;
    WCHAR wide[kEntryBytes / 2];
    // Each unit is put together low byte first: 5C 00 gives 0x005C, a backslash. A full 500-byte
    // entry gives 249 units, which fits the 250 of the array.
    for (int i = 0; i < units; ++i) wide[i] = static_cast<WCHAR>(value[2 * i] | value[2 * i + 1] << 8);
    char text[256] = {};
    // An empty text skips the conversion, since WideCharToMultiByte fails for a length of 0. The
    // last byte of the buffer is held back as the NUL; a text needing more than 255 bytes makes
    // the conversion fail, and the entry is refused.
    if (units > 0 &&
        WideCharToMultiByte(932, 0, wide, units, text, sizeof text - 1, nullptr, nullptr) == 0)
        return 0;
    int kind = -1;
    if (std::strncmp(text, "\\??\\IDE", 7) == 0) kind = kRegDataIde;
    else if (std::strncmp(text, "\\??\\SCSI", 8) == 0) kind = kRegDataScsi;
    else if (std::strncmp(text, "\\??\\USBSTOR", 11) == 0) kind = kRegDataUsb;
    // Nothing has been written to regdata up to here, so an entry of another kind leaves it as it
    // was.
    if (kind < 0) return 0;
    std::memcpy(regdata->szDeviceDesc, text, sizeof regdata->szDeviceDesc);
    regdata->iKind = kind;
    if (kind != kRegDataUsb) return 1;

    // The INQUIRY texts of a USB mass-storage path, at their fixed places after the
    // device class and the vendor marker; blanks there are written '_'.
    std::string path = text;
    std::replace(path.begin(), path.end(), '_', ' ');
    size_t end = 0;
    const std::string vendor = Cut(path, 22, "&", &end);
    const std::string product = end == std::string::npos ? std::string() : Cut(path, end + 6, "&", &end);
    const std::string revision = end == std::string::npos ? std::string() : Cut(path, end + 5, "&#", &end);
    CopyField(regdata->szVendor, sizeof regdata->szVendor, vendor);
    CopyField(regdata->szProduct, sizeof regdata->szProduct, product);
    CopyField(regdata->szRevision, sizeof regdata->szRevision, revision);
    return 1;
}

int CTmkDataConvert::GetRegValueInWin98(_REG_DATA* key, TCID_REGDATA* regdata)
{
    if (!key || !regdata) return 0;
    char letter[4] = {}, target[4] = {}, lun[4] = {}, revision[17] = {}, description[257] = {};
    // Room is the lambda's own copy, so the size ReadReg is handed a pointer to can change without
    // touching the caller's sizeof.
    const auto read = [key](const char* name, char* text, DWORD room) { return CTmkReg::ReadReg(key, name, text, &room); };
    // All five values must be read before the first field is written, so a partial entry leaves
    // regdata unchanged.
    if (!read("CurrentDriveLetterAssignment", letter, sizeof letter) || !read("SCSITargetID", target, sizeof target) ||
        !read("SCSILUN", lun, sizeof lun) || !read("RevisionLevel", revision, sizeof revision) ||
        !read("DeviceDesc", description, sizeof description))
        return 0;
    regdata->byDriveLetter = static_cast<BYTE>(letter[0]);
    regdata->iTargetId = std::atoi(target);
    regdata->iLun = std::atoi(lun);
    CopyField(regdata->szRevision, sizeof regdata->szRevision, revision);
    CopyField(regdata->szDeviceDesc, sizeof regdata->szDeviceDesc, description);
    const std::string text = description;
    // The description is split by position: characters 0 to 7 are the vendor, and up to 17 from
    // position 8 are the product. A description of 8 characters or fewer has no product.
    CopyField(regdata->szVendor, sizeof regdata->szVendor, text.substr(0, 8));
    CopyField(regdata->szProduct, sizeof regdata->szProduct, text.size() > 8 ? text.substr(8, 17) : std::string());
    return 1;
}

namespace {

// The letter's mounted-device entry; false when the key or the entry is missing.
bool ReadEntry(char letter, TCID_REGDATA* entry)
{
    _REG_DATA* key = CTmkReg::CreateReg(HKEY_LOCAL_MACHINE, kMountedDevices, kReadAccess);
    if (!key) return false;
    // The clearing has to come before the letter is set, because GetRegValueInWinNT builds the
    // value name from that letter. It also leaves the INQUIRY texts empty for IDE and SCSI
    // entries.
    std::memset(entry, 0, sizeof *entry);
    entry->byDriveLetter = static_cast<BYTE>(letter);
    const bool read = CTmkDataConvert::GetRegValueInWinNT(key, entry) != 0;
    CTmkReg::CloseReg(key);
    return read;
}

}  // namespace

// Up to major version 4 the device is asked directly. Later versions need a registry entry of a
// known kind first: USB storage is then searched for through ASPI, and the other kinds answer for
// themselves. The USB way changes the drive's write speed for a while, through SpeedFollows.
int CTmkDataConvert::ConvertDriveIdInWinNT(char letter, SCSI_ADDRESS* address, DWORD major)
{
    if (major <= 4) return DeviceAddress(letter, address);
    TCID_REGDATA entry;
    if (!ReadEntry(letter, &entry)) return 0;
    if (entry.iKind == kRegDataUsb) return SetScsiAdrInWinNT(entry, address, kMinTargetsUsb);
    return DeviceAddress(letter, address);
}

int CTmkDataConvert::ConvertDriveLetterInWinNT(const SCSI_ADDRESS& address, char* letter, DWORD major)
{
    // The lowest matching letter wins. Port and target decide for devices that report an address;
    // for USB storage the address stays fixed while each letter's entry is tested against it.
    for (char each = 'a'; each <= 'z'; ++each) {
        bool match = false;
        SCSI_ADDRESS found = {};
        if (major > 4) {
            TCID_REGDATA entry;
            if (!ReadEntry(each, &entry)) continue;
            if (entry.iKind == kRegDataUsb)
                match = CompareDriveLetterWithScsiAdr(each, address, entry) != 0;
            else
                match = DeviceAddress(each, &found) && found.PortNumber == address.PortNumber &&
                        found.TargetId == address.TargetId;
        } else {
            match = DeviceAddress(each, &found) && found.PortNumber == address.PortNumber &&
                    found.TargetId == address.TargetId;
        }
        if (match) {
            *letter = each;
            return 1;
        }
    }
    return 0;
}

// Every candidate is written to *address before it is tested, so after a failure it holds the last
// one tried. The caller must use it only when the result is 1.
int CTmkDataConvert::SetScsiAdrInWinNT(const TCID_REGDATA& entry, SCSI_ADDRESS* address, int minTargets)
{
    const int adapters = CSendASPI::GetAdapters();
    for (int adapter = 0; adapter < adapters; ++adapter) {
        const int highest = AdapterTargets(adapter);
        if (highest < 0) return 0;
        for (int target = 0; target < std::max(highest, minTargets); ++target) {
            *address = MakeAddress(adapter, target, 0);
            if (CompareDriveLetterWithScsiAdr(static_cast<char>(entry.byDriveLetter), *address, entry)) return 1;
        }
    }
    return 0;
}

int CTmkDataConvert::CompareDriveLetterWithScsiAdr(char letter, const SCSI_ADDRESS& address, const TCID_REGDATA& entry)
{
    INQFORM inquiry = {};
    const int asked = CSendASPICmd::GetInquiry(address, &inquiry, 0, 0);
    using kelm::disc::DriveLog;
    using kelm::disc::DriveLogTo;
    if (!asked) DriveLog(DriveLogTo::File, "CompareDriveLetterWithScsiAdr() -> GetInquiry() Error!!");
    // The texts are compared before the speed test, so the speeds of a drive with other texts are
    // never touched. After a failed inquiry the comparison is skipped and the lines below log
    // empty inquiry texts.
    if (!asked || !BeginsWith(inquiry.szVendor, sizeof inquiry.szVendor, entry.szVendor) ||
        !BeginsWith(inquiry.szProduct, sizeof inquiry.szProduct, entry.szProduct) ||
        !BeginsWith(inquiry.szRevision, sizeof inquiry.szRevision, entry.szRevision)) {
        DriveLog(DriveLogTo::File, "Inquiry Compare Error!! Host %d ID %d LUN %d", address.PortNumber,
                 address.TargetId, address.Lun);
        DriveLog(DriveLogTo::File, "%.*s %s", static_cast<int>(sizeof inquiry.szVendor), inquiry.szVendor,
                 entry.szVendor);
        DriveLog(DriveLogTo::File, " %.*s %s", static_cast<int>(sizeof inquiry.szProduct), inquiry.szProduct,
                 entry.szProduct);
        DriveLog(DriveLogTo::File, " %.*s %s", static_cast<int>(sizeof inquiry.szRevision), inquiry.szRevision,
                 entry.szRevision);
        return 0;
    }
    // On Windows 9x equal texts are enough, and no speed is changed.
    if (CurrentPlatform().id == VER_PLATFORM_WIN32_WINDOWS) return 1;
    return SpeedFollows(letter, address);
}

// The letter's pass-through drive and the ASPI target are one drive when a write speed set
// through ASPI shows through pass-through too. The speeds found first are set back.
int CTmkDataConvert::SpeedFollows(char letter, const SCSI_ADDRESS& address)
{
    IO_SCSI_CAPABILITIES capabilities = {};
    const HANDLE device = CSendSPTI::CreateDrive(letter, &capabilities);
    if (device == INVALID_HANDLE_VALUE) return 0;
    // The drive record points to the local capabilities, so both must live until the last
    // pass-through call below.
    const SPTI_DRIVE drive = {device, &capabilities};
    DRIVEPARAM before = {};
    // The speeds must be read before the first change. When this read fails the test still runs,
    // but there is nothing to set back afterwards.
    const bool restorable = CSendASPICmd::GetDriveParam(address, &before, 0, 0) != 0;

    int counted = 0;
    CSendASPICmd::SetReadWriteSpeed(address, 0xFFFF, 0xFFFF, 0, 0);
    DRIVEPARAM passThrough = {}, aspi = {};
    // The loop is entered only if pass-through now reports the maximum as the current speed, which
    // is the state the request through ASPI should have led to.
    if (CSendSPTICmd::GetDriveParam(drive, &passThrough, 0, 0) &&
        passThrough.wMaxWriteSpeed == passThrough.wCurrentWriteSpeed &&
        CSendASPICmd::GetDriveParam(address, &aspi, 0, 0)) {
        // The top factor is taken now because the loop overwrites the record. With a maximum of
        // 1764 kB/s it is 10 and factors 1 to 9 are tried; a top of 1 or 0 leaves none, and the
        // result is 0.
        const int top = Factor(aspi.wMaxWriteSpeed);
        for (int factor = 1; factor < top; ++factor) {
            CSendASPICmd::SetReadWriteSpeed(address, 0xFFFF, factor, 0, 0);
            // A factor counts only when both transports report exactly it. A drive that answers
            // 706 kB/s to a request for 1 gives 4 and is not counted, but does count when 4 is
            // asked for. One such factor is enough.
            if (CSendASPICmd::GetDriveParam(address, &aspi, 0, 0) &&
                CSendSPTICmd::GetDriveParam(drive, &passThrough, 0, 0) &&
                Factor(aspi.wCurrentWriteSpeed) == factor && Factor(passThrough.wCurrentWriteSpeed) == factor)
                ++counted;
        }
    }
    if (restorable)
        CSendASPICmd::SetReadWriteSpeed(address, before.wCurrentReadSpeed, before.wCurrentWriteSpeed, 0, 0);
    CSendSPTI::CloseDrive(device);
    return counted > 0;
}

/*
 * Maps drive letters to SCSI devices and hands them out as handles. One process-wide Directory,
 * guarded by its mutex, holds the entries loaded on first use, the emulated drives and the
 * temporary registrations. Listing and opening first load and publish the entries, then take the
 * lock again to look letters up; an open releases it before touching the device and wraps the
 * result in a handle object. A reload drops entries and emulated drives so that the next call
 * reads afresh, while registrations stay.
 */
#include "platform/scsi/ScsiDrives.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "platform/CodePage.h"
#include "platform/KernelObject.h"
#include "platform/PrivateProfile.h"
#include "platform/Registry.h"
#include "platform/SettingsFolder.h"
#include "platform/Trace.h"
#include "platform/WinError.h"
#include "platform/WinFile.h"
#include "platform/scsi/EmulatedMmcDrive.h"
#include "platform/scsi/IscsiDevice.h"
#include "platform/scsi/SgIoDevice.h"

namespace kelm::platform {

namespace {

constexpr char kDrivesSection[] = "Drives";
constexpr char kMountedDevicesKey[] = "SYSTEM\\MountedDevices";

struct Registration {
    uint64_t id;
    char letter;
    ScsiDeviceOpener opener;
};

// The process's drive directory (design notes 1-3), guarded by its lock. Devices are
// opened outside the lock: an iSCSI login may take seconds.
struct Directory {
    std::mutex lock;
    bool loaded = false;
    bool published = false;  // the mounted devices of `entries` are in the registry
    std::vector<ScsiDriveEntry> entries;
    // Made on first open of a letter. The shared pointers let open handles keep a drive after a
    // reload has cleared this map.
    std::map<char, std::shared_ptr<ScsiDevice>> emulated;
    std::vector<Registration> registrations;  // newest last
    uint64_t nextId = 1;
};

Directory& TheDirectory()
{
    // A function-local static is built once, at first use, even when several threads arrive
    // together, so static objects elsewhere may call in during start-up.
    static Directory directory;
    return directory;
}

// The entries in force; called with the directory lock held.
const std::vector<ScsiDriveEntry>& LoadedEntries(Directory& directory)
{
    if (!directory.loaded) {
        const std::string path = GetScsiDriveFilePath();
        const bool fromFile = GetPathKind(path.c_str()) == PathKind::File;
        // The defaults stand in for a missing file, not for an empty one: a file without a usable
        // line gives no drives at all.
        directory.entries = fromFile ? ReadScsiDriveFile(path.c_str()) : DefaultScsiDrives();
        directory.loaded = true;
        directory.published = !fromFile;  // the /dev/sr* found alone are not opened to publish them
    }
    return directory.entries;
}

std::shared_ptr<ScsiDevice> OpenEntry(const ScsiDriveEntry& entry, bool readWrite, bool* readOnly, DWORD* error);

// Writes "\DosDevices\X:" under HKEY_LOCAL_MACHINE "SYSTEM\MountedDevices" for every
// entry of the file, as Windows keeps them: the device's text in UTF-16 with its final NUL,
// binary. Values of letters no longer mapped go. Drives that do not open or answer get no
// value. Called without the directory lock: opening a device may take it.
void PublishMountedDevices(const std::vector<ScsiDriveEntry>& entries)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMountedDevicesKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
        TraceFormat("%s: cannot be made, no drive is published\r\n", kMountedDevicesKey);
        return;
    }
    // Clears all 26 names before writing, so a letter dropped since the last load leaves nothing
    // behind. The result is ignored because a name without a value needs no work.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        const std::string name = std::string("\\DosDevices\\") + letter + ":";
        RegDeleteValueA(key, name.c_str());
    }
    for (const ScsiDriveEntry& entry : entries) {
        bool readOnly = true;
        DWORD error = 0;
        // Opened read only, since publishing just asks for the text. The reference ends with this
        // pass of the loop; an emulated drive lives on in the directory's map.
        const std::shared_ptr<ScsiDevice> device = OpenEntry(entry, false, &readOnly, &error);
        const std::string text = device ? device->MountedDeviceText() : std::string();
        if (text.empty()) continue;
        // A length of -1 makes the count include the final NUL, so the stored value ends in two
        // zero bytes without further work.
        const int units = MultiByteToWideChar(932, 0, text.c_str(), -1, nullptr, 0);
        if (units <= 0) continue;
        std::vector<WCHAR> wide(static_cast<size_t>(units));
        MultiByteToWideChar(932, 0, text.c_str(), -1, wide.data(), units);
        std::vector<BYTE> bytes(wide.size() * 2);
        for (size_t i = 0; i < wide.size(); ++i) {
            // Splits each unit low byte first, whatever the host's byte order: 'A' (0x0041) is
            // stored as 41 00.
            bytes[2 * i] = static_cast<BYTE>(wide[i] & 0xFF);
            bytes[2 * i + 1] = static_cast<BYTE>(wide[i] >> 8);
        }
        const std::string name = std::string("\\DosDevices\\") + entry.letter + ":";
        RegSetValueExA(key, name.c_str(), 0, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
    }
    RegCloseKey(key);
}

// Publishes the loaded entries once per load.
void PublishIfLoaded(Directory& directory)
{
    // Works on a copy, because a reload on another thread may clear the directory's entries while
    // the devices are being opened.
    std::vector<ScsiDriveEntry> entries;
    {
        std::lock_guard<std::mutex> hold(directory.lock);
        LoadedEntries(directory);
        if (directory.published) return;
        // Set before the work is done, so that a second thread does not publish the same load
        // again. That thread may therefore go on before the registry values are written.
        directory.published = true;
        entries = directory.entries;
    }
    PublishMountedDevices(entries);
}

// What the handle table holds for an open drive. Its shared pointer keeps the device alive through
// a reload or the end of a registration; both members are const, so reading them needs no lock.
class ScsiDriveObject final : public KernelObject {
public:
    ScsiDriveObject(std::shared_ptr<ScsiDevice> device, bool readOnly) : m_device(std::move(device)), m_readOnly(readOnly)
    {
    }
    const std::shared_ptr<ScsiDevice>& Device() const { return m_device; }
    bool ReadOnly() const { return m_readOnly; }

private:
    const std::shared_ptr<ScsiDevice> m_device;
    const bool m_readOnly;
};

std::shared_ptr<ScsiDevice> OpenEntry(const ScsiDriveEntry& entry, bool readWrite, bool* readOnly, DWORD* error)
{
    switch (entry.kind) {
    case ScsiDriveKind::Device:
        return OpenSgIoDevice(entry.target, readWrite, readOnly, error);
    case ScsiDriveKind::Iscsi:
        return OpenIscsiDevice(entry.target, error);
    case ScsiDriveKind::Emulator:
        break;
    }
    // One emulated drive per letter for all its handles (design note 3).
    Directory& directory = TheDirectory();
    // The mutex is not recursive, so a caller that holds the directory lock would deadlock here.
    std::lock_guard<std::mutex> hold(directory.lock);
    // The lookup creates an empty slot for a new letter. A failed open leaves it null, so the next
    // open tries again.
    std::shared_ptr<ScsiDevice>& device = directory.emulated[entry.letter];
    if (!device) device = OpenEmulatedMmcDrive(entry.driveFile.c_str(), entry.letter, error);
    return device;
}

}  // namespace

std::string GetScsiDriveFilePath()
{
    // A variable that is set but empty counts as unset.
    if (const char* path = std::getenv("KELM_DRIVES"); path && *path) return Utf8ToCp932(path);
    return GetSettingsFolder() + "drives.ini";
}

std::vector<ScsiDriveEntry> ReadScsiDriveFile(LPCSTR path)
{
    std::vector<ScsiDriveEntry> entries;
    std::vector<char> keys(4096);
    // A null key name asks for the list of keys, each ended by a NUL. With D and E mapped the
    // buffer holds D NUL E NUL NUL, and the loop's offset goes 0, 2, then 4, where it ends.
    const DWORD length = GetPrivateProfileStringA(kDrivesSection, nullptr, "", keys.data(),
                                                  static_cast<DWORD>(keys.size()), path);
    for (size_t at = 0; at < length; at += std::strlen(keys.data() + at) + 1) {
        const std::string key = keys.data() + at;
        char value[1024];
        GetPrivateProfileStringA(kDrivesSection, key.c_str(), "", value, sizeof value, path);
        const std::string text = value;
        ScsiDriveEntry entry;
        entry.driveFile = path;
        // The cast matters: a CP932 lead byte can be negative as a plain char, which isalpha and
        // toupper do not accept.
        if (key.size() != 1 || !std::isalpha(static_cast<unsigned char>(key[0]))) {
            TraceFormat("%s: [Drives] %s=%s: not a drive letter, skipped\r\n", path, key.c_str(), value);
            continue;
        }
        entry.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
        if (EqualsNoCase(text, "emulator")) {
            entry.kind = ScsiDriveKind::Emulator;
        } else if (BeginsNoCase(text, "iscsi://")) {
            entry.kind = ScsiDriveKind::Iscsi;
            entry.target = text;
        } else if (text.size() > 5 && text.rfind("/dev/", 0) == 0) {
            entry.kind = ScsiDriveKind::Device;
            entry.target = Cp932ToUtf8(text);
        } else {
            TraceFormat("%s: [Drives] %s=%s: not a device, \"emulator\" or iscsi:// URL, skipped\r\n", path,
                        key.c_str(), value);
            continue;
        }
        // Letters are upper case by now, so "e" and "E" collide and the earlier line stays.
        const bool taken = std::any_of(entries.begin(), entries.end(),
                                       [&](const ScsiDriveEntry& other) { return other.letter == entry.letter; });
        if (taken) {
            TraceFormat("%s: [Drives] %s=%s: drive %c is mapped already, skipped\r\n", path, key.c_str(), value,
                        entry.letter);
            continue;
        }
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const ScsiDriveEntry& a, const ScsiDriveEntry& b) { return a.letter < b.letter; });
    return entries;
}

std::vector<ScsiDriveEntry> DefaultScsiDrives()
{
    std::vector<ScsiDriveEntry> entries;
    // Letters follow list order, not device numbers: sr0 and sr2 become D and E. D to Z leaves
    // room for 23 drives; further ones get no letter.
    char letter = 'D';
    for (const std::string& path : ListSgIoDrives()) {
        if (letter > 'Z') break;
        entries.push_back({letter++, ScsiDriveKind::Device, path, {}});
    }
    return entries;
}

std::string ListScsiDriveLetters()
{
    Directory& directory = TheDirectory();
    PublishIfLoaded(directory);
    std::lock_guard<std::mutex> hold(directory.lock);
    std::string letters;
    // Loads again if a reload slipped in after publishing released the lock.
    for (const ScsiDriveEntry& entry : LoadedEntries(directory)) letters += entry.letter;
    for (const Registration& registration : directory.registrations) letters += registration.letter;
    // Sorting must come first, because unique drops only neighbouring duplicates. Entries D and E
    // with registrations E and C give "DEEC", then "CDEE", then "CDE".
    std::sort(letters.begin(), letters.end());
    letters.erase(std::unique(letters.begin(), letters.end()), letters.end());
    return letters;
}

HANDLE OpenScsiDrive(char letter, BOOL readWrite) noexcept
{
    try {
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
        Directory& directory = TheDirectory();
        PublishIfLoaded(directory);
        std::unique_lock<std::mutex> hold(directory.lock);
        ScsiDeviceOpener opener;
        // Searches from the newest registration back, so an inner scope hides an outer one for the
        // same letter.
        for (auto it = directory.registrations.rbegin(); it != directory.registrations.rend() && !opener; ++it)
            if (it->letter == upper) opener = it->opener;
        std::optional<ScsiDriveEntry> entry;
        if (!opener)
            for (const ScsiDriveEntry& each : LoadedEntries(directory))
                if (each.letter == upper) entry = each;
        if (!opener && !entry) return FailWith(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
        // Must be released before opening: OpenEntry takes the same mutex for an emulated drive.
        hold.unlock();

        // Preset from the request because the iSCSI and emulator paths never write it.
        bool readOnly = !readWrite;
        // Stands as the reason when an opener returns null without giving one.
        DWORD error = ERROR_GEN_FAILURE;
        const std::shared_ptr<ScsiDevice> device =
            opener ? opener(readWrite != FALSE, &readOnly, &error) : OpenEntry(*entry, readWrite != FALSE, &readOnly, &error);
        if (!device) return FailWith(error, INVALID_HANDLE_VALUE);
        return RegisterHandle(std::make_shared<ScsiDriveObject>(device, readOnly));
    } catch (...) {
        // Nothing may leave a noexcept function, so any exception, a registered opener's included,
        // ends up as this code.
        return FailWith(ERROR_NOT_ENOUGH_MEMORY, INVALID_HANDLE_VALUE);
    }
}

// The returned shared pointer keeps the device alive for the caller even if the handle is closed
// during a command.
std::shared_ptr<ScsiDevice> LookupScsiDevice(HANDLE drive) noexcept
{
    const std::shared_ptr<ScsiDriveObject> object = LookupHandleAs<ScsiDriveObject>(drive);
    if (!object) return FailWith(ERROR_INVALID_HANDLE, nullptr);
    return object->Device();
}

// A handle that is not a drive also gives false, so false alone does not prove that the drive is
// writable.
bool IsScsiDriveReadOnly(HANDLE drive) noexcept
{
    const std::shared_ptr<ScsiDriveObject> object = LookupHandleAs<ScsiDriveObject>(drive);
    return object && object->ReadOnly();
}

// Open handles keep their old emulated drive, while the next open of that letter makes a new one.
// Registry values are not touched here; a later load from a file rewrites them.
void ReloadScsiDrives()
{
    Directory& directory = TheDirectory();
    std::lock_guard<std::mutex> hold(directory.lock);
    directory.loaded = false;
    directory.published = false;
    directory.entries.clear();
    directory.emulated.clear();
}

ScopedScsiDrive::ScopedScsiDrive(char letter, ScsiDeviceOpener opener)
    : m_letter(static_cast<char>(std::toupper(static_cast<unsigned char>(letter))))
{
    Directory& directory = TheDirectory();
    std::lock_guard<std::mutex> hold(directory.lock);
    // The id, not the letter, names the registration, since one letter may be registered several
    // times at once.
    m_id = directory.nextId++;
    directory.registrations.push_back({m_id, m_letter, std::move(opener)});
}

ScopedScsiDrive::ScopedScsiDrive(char letter, std::shared_ptr<ScsiDevice> device)
    : ScopedScsiDrive(letter, [device](bool, bool*, DWORD*) { return device; })
{
}

// Removes by id instead of dropping the newest, so scopes may end in any order. An older
// registration or the file's drive for the letter then shows again.
ScopedScsiDrive::~ScopedScsiDrive()
{
    Directory& directory = TheDirectory();
    std::lock_guard<std::mutex> hold(directory.lock);
    std::erase_if(directory.registrations, [this](const Registration& each) { return each.id == m_id; });
}

}  // namespace kelm::platform

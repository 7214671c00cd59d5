// Helpers of the drive-layer tests: a drive directory that holds only the letters a test
// registers, and a device that records what reaches it (optionally passing each command
// on to another device, such as the emulated drive) and counts how many commands run at
// once across all such devices.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/disc/CTmkSwitchInterface.h"
#include "platform/Module.h"
#include "platform/SysInfo.h"
#include "platform/scsi/EmulatedDisc.h"
#include "platform/scsi/ScsiDevice.h"
#include "platform/scsi/ScsiDrives.h"
#include "platform/testing/TestSupport.h"

namespace kelm::disc::testing {

/// While it lives the drive directory holds only what the test registers (an empty drive
/// file, so no /dev/sr* or settings file leaks in).
class IsolatedDrives {
public:
    IsolatedDrives()
        : m_file(m_folder.File("drives.ini")),
          m_written((kelm::testing::WriteFileBytes(m_file, "[Drives]\n"), true)),
          m_variable("KELM_DRIVES", m_file.c_str())
    {
        platform::ReloadScsiDrives();
    }
    ~IsolatedDrives() { platform::ReloadScsiDrives(); }

private:
    kelm::testing::TempDir m_folder;
    std::string m_file;
    bool m_written;
    kelm::testing::ScopedEnvironment m_variable;
};

/// The program's folder with a "WinTDC.ini" of this text (none when empty), a platform
/// (NT 5, Windows 9x 4.10, or the major version given), and one user of the switch for
/// the scope.
class SwitchScope {
public:
    SwitchScope(const std::string& ini, DWORD platformId = VER_PLATFORM_WIN32_NT, DWORD major = 0)
        : m_program(m_folder.Path()),
          m_version(platformId, major ? major : platformId == VER_PLATFORM_WIN32_NT ? 5 : 4, major ? 0 : 10)
    {
        if (!ini.empty()) kelm::testing::WriteFileBytes(m_folder.File("WinTDC.ini"), ini);
        CTmkSwitchInterface::InitializeInterface();
    }
    ~SwitchScope() { CTmkSwitchInterface::ReleaseInterface(); }
    std::string Log() const { return kelm::testing::ReadFileBytes(m_folder.File("WinTDC.txt")); }

private:
    kelm::testing::TempDir m_folder;
    kelm::platform::ScopedProgramPath m_program;
    kelm::platform::ScopedWindowsVersion m_version;
};

/// The text of a "WinTDC.ini".
inline std::string Ini(int cmdType, bool fileLog = false)
{
    return "[DLL Setting]\nCMD Type=" + std::to_string(cmdType) + "\nFile log=" + (fileLog ? "1" : "0") + "\n";
}

/// While it lives the drive directory holds the emulated drives of a drive file: one per
/// letter, with the keys of its section ("Bus=usb\nAddress=1:3:0\n"), each over its own
/// image folder. The directory publishes their mounted devices when it reads the file.
class EmulatedDriveFile {
public:
    explicit EmulatedDriveFile(const std::vector<std::pair<char, std::string>>& drives)
        : m_file(m_folder.File("drives.ini"))
    {
        std::string text = "[Drives]\n";
        for (const auto& [letter, keys] : drives) text += std::string(1, letter) + "=emulator\n";
        for (const auto& [letter, keys] : drives)
            text += "[" + std::string(1, letter) + "]\nImage=" + Image(letter) + "\n" + keys;
        kelm::testing::WriteFileBytes(m_file, text);
        m_variable = std::make_unique<kelm::testing::ScopedEnvironment>("KELM_DRIVES", m_file.c_str());
        platform::ReloadScsiDrives();
    }
    ~EmulatedDriveFile()
    {
        m_variable.reset();
        platform::ReloadScsiDrives();
    }
    std::string Image(char letter) const { return m_folder.File(std::string("disc-") + letter); }

private:
    kelm::testing::TempDir m_folder;
    std::string m_file;
    std::unique_ptr<kelm::testing::ScopedEnvironment> m_variable;
};

/// Makes the image folder hold a CD-R whose one track (5,000 blocks, 300 written, open) is
/// damaged and was not written in packets. False when the state cannot be saved.
inline bool MakeDamagedTrackDisc(const std::string& folder)
{
    platform::EmulatedDisc state(folder);
    if (!state.Load(platform::DiscType::CdR, platform::kDefaultDiscCapacity)) return false;
    platform::DiscTrack track;
    track.size = 5000;
    track.written = 300;
    track.closed = false;
    track.damaged = true;
    track.nextWritable = 300;
    state.tracks = {track};
    state.sessionClosed = {false};
    state.nextTrackStart = 5000;
    return state.Save();
}

/// One command as a RecordingDevice saw it.
struct SeenCommand {
    std::vector<BYTE> cdb;
    platform::ScsiDirection direction = platform::ScsiDirection::None;
    DWORD length = 0;
    DWORD timeoutMs = 0;
};

/// Records every command; passes it to `inner` when given, else answers with `reply`
/// (data in), `status` and `sense`. Commands running at once over all recording devices
/// are counted, so a test can see whether a lock serialised them.
class RecordingDevice : public platform::ScsiDevice {
public:
    explicit RecordingDevice(std::shared_ptr<platform::ScsiDevice> inner = nullptr) : m_inner(std::move(inner)) {}

    WORD AlignmentMask() const noexcept override { return m_mask; }
    void SetAlignmentMask(WORD mask) { m_mask = mask; }
    /// The answer of a device without inner: data-in bytes (cut to the length asked; the
    /// rest is residual), status and sense.
    void SetAnswer(std::vector<BYTE> reply, BYTE status = platform::kScsiStatusGood, std::vector<BYTE> sense = {})
    {
        std::lock_guard<std::mutex> hold(m_seenLock);
        m_reply = std::move(reply);
        m_status = status;
        m_sense = std::move(sense);
    }
    /// Commands whose CDB satisfies this fail at the transport (not sent on).
    void SetTransportFailure(std::function<bool(const std::vector<BYTE>&)> fails) { m_fails = std::move(fails); }
    /// Commands whose CDB satisfies this answer CHECK CONDITION 5/24/00 (not sent on).
    void SetRefused(std::function<bool(const std::vector<BYTE>&)> refused) { m_refused = std::move(refused); }

    std::vector<SeenCommand> Seen() const
    {
        std::lock_guard<std::mutex> hold(m_seenLock);
        return m_seen;
    }
    void ClearSeen()
    {
        std::lock_guard<std::mutex> hold(m_seenLock);
        m_seen.clear();
    }
    static int MostAtOnce() { return s_most; }
    static void ResetMostAtOnce() { s_most = 0; }

protected:
    platform::ScsiResult Run(const platform::ScsiCommand& command) noexcept override
    {
        const int now = ++s_running;
        for (int most = s_most; now > most && !s_most.compare_exchange_weak(most, now);) {
        }
        std::this_thread::yield();  // give a second caller the chance to overlap
        std::vector<BYTE> cdb(command.cdb.begin(), command.cdb.end());
        std::vector<BYTE> reply, sense;
        BYTE status = 0;
        {
            std::lock_guard<std::mutex> hold(m_seenLock);
            m_seen.push_back({cdb, command.direction, command.length, command.timeoutMs});
            reply = m_reply;
            status = m_status;
            sense = m_sense;
        }
        platform::ScsiResult result;
        if (m_fails && m_fails(cdb)) {
            result.osError = 1117;  // ERROR_IO_DEVICE
        } else if (m_refused && m_refused(cdb)) {
            result.transportOk = true;
            result.scsiStatus = platform::kScsiStatusCheckCondition;
            result.sense[0] = 0x70;
            result.sense[2] = 5;
            result.sense[7] = 10;
            result.sense[12] = 0x24;
            result.senseLength = 18;
        } else if (m_inner) {
            result = m_inner->Execute(command);
        } else {
            result.transportOk = true;
            result.scsiStatus = status;
            if (command.direction == platform::ScsiDirection::In) {
                const DWORD moved = std::min<DWORD>(command.length, static_cast<DWORD>(reply.size()));
                if (moved) std::memcpy(command.data, reply.data(), moved);
                result.residual = command.length - moved;
            }
            std::copy_n(sense.begin(), std::min(sense.size(), sizeof result.sense), result.sense);
            result.senseLength = static_cast<BYTE>(std::min(sense.size(), sizeof result.sense));
        }
        --s_running;
        return result;
    }

private:
    std::shared_ptr<platform::ScsiDevice> m_inner;
    WORD m_mask = 0;
    mutable std::mutex m_seenLock;
    std::vector<SeenCommand> m_seen;
    std::vector<BYTE> m_reply;
    BYTE m_status = 0;
    std::vector<BYTE> m_sense;
    std::function<bool(const std::vector<BYTE>&)> m_fails;
    std::function<bool(const std::vector<BYTE>&)> m_refused;
    static inline std::atomic<int> s_running{0};
    static inline std::atomic<int> s_most{0};
};

}  // namespace kelm::disc::testing

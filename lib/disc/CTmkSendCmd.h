// The drive layer's command set over the interface switch: one static function per MMC
// command for a connected drive (the commands of MmcCommands.h, their CDBs 12 bytes long
// on ATAPI drives), and the search for the machine's optical drives.
#pragma once

#include <cstddef>

#include "lib/disc/CTmkSwitchInterface.h"
#include "lib/disc/MmcBuilders.h"

/// One drive found. Shared with the main program; its layout is part of that contract.
struct TDC_DRIVE_INFO {
    BYTE byRequest;      ///< set by the caller and kept: what the drive control completes
    INQFORM stInquiry;   ///< the drive's decoded INQUIRY data
    BYTE byDriveKind;    ///< kTdcDrive...
    int iHostAdapter;    ///< ASPI address, -1 while unknown
    int iTarget;
    int iLun;
    char cDriveLetter;   ///< upper case, 0 while unknown
};
static_assert(sizeof(TDC_DRIVE_INFO) == 116 && offsetof(TDC_DRIVE_INFO, stInquiry) == 4 &&
              offsetof(TDC_DRIVE_INFO, byDriveKind) == 96 && offsetof(TDC_DRIVE_INFO, iHostAdapter) == 100 &&
              offsetof(TDC_DRIVE_INFO, iTarget) == 104 && offsetof(TDC_DRIVE_INFO, iLun) == 108 &&
              offsetof(TDC_DRIVE_INFO, cDriveLetter) == 112);

/// An enumeration cursor (FindFirstDrive to FindDriveClose).
struct TDC_DRIVE_FIND {
    BYTE byInterface;            ///< kTdcInterfaceAspi or kTdcInterfaceSpti
    BYTE byOption;               ///< the request's high nibble; 0x20: writers only
    TDC_DRIVE_HANDLE* pHandle;   ///< the drive connected now, or null
    int iAdapter, iTarget, iLun; ///< ASPI position
    int iAdapterCount, iTargetCount;
    char cLetter;                ///< pass-through position
};

namespace kelm::disc {

/// The switch's road of MmcBuilders: the CDB length follows the drive's kind, failure
/// lines go to the debugger output and the log, READ TOC succeeds by its reply.
struct SwitchTransport {
    using Drive = TDC_DRIVE_HANDLE*;
    class Channel final : public mmc::Channel {
    public:
        explicit Channel(TDC_DRIVE_HANDLE* handle) : m_handle(handle) {}
        bool LongCdb() const override { return m_handle && m_handle->byDriveKind == kTdcDriveAtapi; }
        BYTE* Stage(DWORD size) override;
        mmc::Outcome Send(std::span<const BYTE> cdb, mmc::Data data, BYTE* area, DWORD length, DWORD timeoutMs) override;
        void ReportFailure(const mmc::Command& command) override;
        bool TocByReply() const override { return true; }

    private:
        TDC_DRIVE_HANDLE* m_handle;
    };
};

}  // namespace kelm::disc

/// Static command set (MmcBuilders.h with the handle first and the time-out last, 0 the
/// command's default) and drive enumeration; an object is a user of the drive layer.
///
/// Decisions beyond the plain commands: READ TOC succeeds when the reply's length bytes
/// are not both 0, also after a failed command, but then only when the device moved them;
/// TEST UNIT READY is ready only on GOOD status; an erase waits for the drive at most
/// mmc::kEraseWaitMs.
///
/// Threads: a command uses its thread's transfer buffer from building to copying out, so
/// commands of two threads never share a reply area; the transports run one command of
/// the process at a time.
class CTmkSendCmd : public CTmkSwitchInterface, public kelm::disc::MmcBuilders<kelm::disc::SwitchTransport> {
public:
    /// ASPI bus device reset (default time-out 30,720); 0 on pass-through drives.
    static int DeviceReset(TDC_DRIVE_HANDLE* handle, DWORD timeout);

    /// Starts a search: transport from GetIniSetting(request & 0x0F), writers only with
    /// option 0x20. From `start` when given (its address or letter), else from adapter 0
    /// target 0 or the first letter that connects. The first optical drive that matches
    /// fills `info` (its byRequest kept); null when none does.
    static TDC_DRIVE_FIND* FindFirstDrive(TDC_DRIVE_HANDLE* start, TDC_DRIVE_INFO* info, BYTE request);
    /// The next match: 1, or 0 when no drive is left.
    static int FindNextDrive(TDC_DRIVE_FIND* find, TDC_DRIVE_INFO* info);
    /// Disconnects the current drive and frees the cursor; null is ignored.
    static void FindDriveClose(TDC_DRIVE_FIND* find);

private:
    static bool Matches(TDC_DRIVE_FIND* find);
    static void Fill(const TDC_DRIVE_FIND* find, TDC_DRIVE_INFO* info);
    static int ConnectNextDrive(TDC_DRIVE_FIND* find);
};

// The decoders of MMC replies into the drive layer's records, and the one encoder of a
// mode page. Replies are big-endian; records hold host-order integers.
#pragma once

#include <cstddef>
#include <span>

#include "lib/disc/MmcRecords.h"
#include "platform/WinTypes.h"
#include "platform/scsi/PassThrough.h"

struct _REG_DATA;

/// A drive's entry as the registry describes it (zeroed by the caller before use).
struct TCID_REGDATA {
    BYTE byDriveLetter;       ///< input
    char szDeviceDesc[256];   ///< the mounted-device text (or the Windows 9x description)
    char szRevision[16];
    char szVendor[16];
    char szProduct[19];
    int iTargetId;            ///< Windows 9x entry form
    int iLun;                 ///< Windows 9x entry form
    int iKind;                ///< kRegDataIde, kRegDataScsi, kRegDataUsb
};
static_assert(sizeof(TCID_REGDATA) == 320 && offsetof(TCID_REGDATA, iTargetId) == 308 &&
              offsetof(TCID_REGDATA, iKind) == 316);

inline constexpr int kRegDataIde = 0;
inline constexpr int kRegDataScsi = 1;
inline constexpr int kRegDataUsb = 2;

/// Static decoders, and the mapping between drive letters and SCSI addresses. An object is
/// a user of both transports (constructor InitializeInterface, destructor
/// ReleaseInterface).
///
/// The mapping: on Windows 9x through the ASPI manager's disk information; on the NT family
/// through the registry's mounted devices (kinds IDE and SCSI: the address the letter's
/// device reports; USB mass storage: the ASPI target whose INQUIRY texts equal the
/// entry's and whose write speed follows, seen through both transports). Every failure
/// gives 0 with the outputs untouched; keys and devices are always closed. The USB
/// comparison sets the drive's speeds back to what it found.
///
/// A reply is the bytes the drive really sent: a decoder reads only
/// inside it and inside the length the reply gives itself (its length field, a page
/// length, a descriptor count), and leaves every field it does not reach 0. Never fails,
/// except where a result is stated. Any thread.
class CTmkDataConvert {
public:
    CTmkDataConvert() { InitializeInterface(); }
    virtual ~CTmkDataConvert() { ReleaseInterface(); }
    static void InitializeInterface();
    static void ReleaseInterface();
    static void DestroyInterface();

    /// Letter (any case) to address: 1 and the three values when the letter's drive was
    /// found, else 0.
    static int ConvertDriveId(char letter, int* port, int* target, int* lun);
    /// Address to letter: 1 and the letter (upper case on Windows 9x, lower on NT).
    static int ConvertDriveLetter(int port, int target, int lun, char* letter);

    /// The mounted-device entry of regdata's letter from an open "SYSTEM\MountedDevices"
    /// key: the text, its kind and, for USB mass storage, the INQUIRY texts cut from it.
    static int GetRegValueInWinNT(_REG_DATA* key, TCID_REGDATA* regdata);
    /// A Windows 9x device entry's values.
    static int GetRegValueInWin98(_REG_DATA* key, TCID_REGDATA* regdata);

    static void ConvertInquiry(std::span<const BYTE> reply, INQFORM* inquiry);
    /// MODE SENSE(10) data holding page 0x2A.
    static void ConvertDriveParam(std::span<const BYTE> modeData, DRIVEPARAM* param);
    /// The write speed descriptors of page 0x2A whose speed gives a nonzero factor: the
    /// first `room` of them stored into `speeds` (when it is not null); returns how many the
    /// page offers, which may be more than were stored. A page of length 28 or less has none.
    static int ConvertWriteSpeed(std::span<const BYTE> modeData, WRITESPEED* speeds, int room);
    /// kB/s to a speed factor: x 1,000 / 176,400, rounded up from nine tenths on.
    static int ConvertWriteSpeed(WORD kBs);
    /// The 52-byte page 05 from the record; the bytes it does not name are left as the
    /// caller's buffer holds them.
    static void ConvertWriteParam(const WRITEPARAM* param, BYTE* page);
    /// The 8-byte MODE SELECT(10) header.
    static void SetModeSelect10Header(BYTE* header, WORD dataLength, WORD blockDescriptorLength);
    static void ConvertPlayInfo(std::span<const BYTE> reply, PLAYINFO* info, int msf);
    /// READ TOC format 1 into the session fields (the rest of the record is kept).
    static void ConvertSessionParam(std::span<const BYTE> reply, DISCTOC* toc);
    /// READ TOC format 0 into the track fields and the three arrays (the session fields
    /// are kept); entries of descriptors that did not arrive whole are 0.
    static void ConvertTocParam(std::span<const BYTE> reply, DISCTOC* toc);
    /// READ TOC format 3 (PMA, MSF); the record is cleared first.
    static void ConvertPmaParam(std::span<const BYTE> reply, DISCTOC* toc);
    static void ConvertAtipParam(std::span<const BYTE> reply, DISCATIP* atip);
    /// One CD-TEXT block of READ TOC format 5: 1 when the block is in the reply; 0, with
    /// only the data length set, when it is not.
    static int ConvertTextParam(std::span<const BYTE> reply, CDTEXTFRM* text, int block);
    static void ConvertSenseData(std::span<const BYTE> sense, SENSEKEY* key);
    static void ConvertDiscInfo(std::span<const BYTE> reply, DISCINFO* info);
    static void ConvertTrackInfo(std::span<const BYTE> reply, TRACKINFO* info);
    /// Inactivity timer multiplier code to milliseconds (0 gives 0xFFFFFFFF, vendor
    /// specific); 0 for codes above 15, with *ms untouched.
    static int ConvertInactivityTimerMultiplierValue(DWORD code, DWORD* ms);

private:
    static int ConvertDriveIdInWin98(char letter, SCSI_ADDRESS* address, int minTargets);
    static int ConvertDriveLetterInWin98(const SCSI_ADDRESS& address, char* letter);
    static int ConvertDriveIdInWinNT(char letter, SCSI_ADDRESS* address, DWORD major);
    static int ConvertDriveLetterInWinNT(const SCSI_ADDRESS& address, char* letter, DWORD major);
    static int SetScsiAdrInWinNT(const TCID_REGDATA& entry, SCSI_ADDRESS* address, int minTargets);
    static int SetScsiAdrInWin98(const TCID_REGDATA& entry, SCSI_ADDRESS* address, int minTargets)
    {
        return SetScsiAdrInWinNT(entry, address, minTargets);
    }
    static int CompareDriveLetterWithScsiAdr(char letter, const SCSI_ADDRESS& address, const TCID_REGDATA& entry);
    static int SpeedFollows(char letter, const SCSI_ADDRESS& address);

    static inline int m_iInstanceNum = 0;
};

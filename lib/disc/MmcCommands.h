// The MMC command set of the drive layer, written once: every command's CDB, data
// direction and length, default time-out and failure line, the composites built from
// them, and the decoding of their replies. The builders of the two transports
// (CSendASPICmd, CSendSPTICmd) and the command set over the interface switch
// (CTmkSendCmd) only supply a channel. Internal to lib/disc.
#pragma once

#include <span>
#include <string>

#include "lib/disc/MmcRecords.h"
#include "platform/WinTypes.h"

namespace kelm::disc::mmc {

enum class Data { None, In, Out };

/// One command as the table gives it.
struct Command {
    BYTE cdb[12] = {};
    BYTE ownLength = 10;        ///< the command's own CDB length (6, 10 or 12)
    Data data = Data::None;
    DWORD length = 0;           ///< bytes of the data phase
    DWORD defaultTimeoutMs = 0; ///< milliseconds counted 1,024 to the second
    const char* name = "";      ///< the builder's name, for its failure line
    int page = -1;              ///< MODE SENSE's page, for its failure line
};

/// What came back of a command.
struct Outcome {
    bool ok = false;         ///< came back with GOOD status
    bool completed = false;  ///< came back at all (ok, or a status such as CHECK CONDITION)
    DWORD moved = 0;         ///< data bytes the device moved
    BYTE sense[18] = {};     ///< fixed-format sense as far as the transport returns it
};

/// How the commands reach one drive.
class Channel {
public:
    virtual ~Channel() = default;
    /// Every CDB goes as 12 bytes (what ATAPI drives take).
    virtual bool LongCdb() const = 0;
    /// The staging area of `size` bytes (size > 0); null when it cannot be had.
    virtual BYTE* Stage(DWORD size) = 0;
    /// Sends one CDB with the staging area. `timeoutMs` is the command's time-out.
    virtual Outcome Send(std::span<const BYTE> cdb, Data data, BYTE* area, DWORD length, DWORD timeoutMs) = 0;
    /// Writes the failure line of a command (the default: "<name>() Error !!!\r\n" to the
    /// debugger output, with MODE SENSE's page).
    virtual void ReportFailure(const Command& command);
    /// READ TOC succeeds by its reply's length bytes, even when the command failed but
    /// the device moved them (the command set's rule); else by the command.
    virtual bool TocByReply() const { return false; }
};

/// Writes a failure line to the debugger output.
void WriteFailureLine(const char* text);
/// The default failure line of a command: "<name>() Error !!!\r\n", with MODE SENSE's page.
std::string FailureLine(const Command& command);

// The builders. Each returns 1 on success, 0 on failure; a time-out of 0 is the command's
// default. A failed builder leaves its output untouched, except the SENSEKEY of
// TestUnitRedy and Write10.
int GetInquiry(Channel& channel, INQFORM* inquiry, DWORD timeout);
int GetDeviceType(Channel& channel, BYTE* type, DWORD timeout);
int GetConfiguration(Channel& channel, BYTE rt, WORD startFeature, WORD length, DWORD timeout);
int ModeSelect10(Channel& channel, const BYTE* data, WORD length, DWORD timeout);
int ModeSense10(Channel& channel, BYTE* out, WORD length, int page, DWORD timeout);
int GetDriveParam(Channel& channel, DRIVEPARAM* param, DWORD timeout);
/// The drive's write speeds: *count on entry is the room of `speeds` (entries; none when
/// `speeds` is null), on return the number the drive offers, of which at most the room are
/// stored (a drive may offer more on a second call than on the first).
int GetWriteSpeedPerformance(Channel& channel, int* count, WRITESPEED* speeds, DWORD timeout);
int SetWriteParam(Channel& channel, const WRITEPARAM* param, DWORD timeout);
int SetInactivityTimerMultiplier(Channel& channel, DWORD value, DWORD timeout);
int GetInactivityTimerMultiplier(Channel& channel, DWORD* value, DWORD timeout);
int PauseResume(Channel& channel, int resume, DWORD timeout);
int PlayAudio12(Channel& channel, DWORD lba, DWORD length, DWORD timeout);
int PlayAudioMSF(Channel& channel, const MSF* start, const MSF* end, DWORD timeout);
int PlayAudioTrackIndex(Channel& channel, int startTrack, int endTrack, DWORD timeout);
int PlayAudioTrackRelative12(Channel& channel, int track, DWORD relLba, DWORD length, DWORD timeout);
int PlayScanStop(Channel& channel, DWORD timeout);
int Scan(Channel& channel, BYTE direct, DWORD lba, BYTE type, DWORD timeout);
int PreventAllowMediumRemoval(Channel& channel, BYTE prevent, DWORD timeout);
int Read10(Channel& channel, void* out, DWORD lba, WORD blocks, WORD blockSize, DWORD timeout);
int ReadBuffer(Channel& channel, void* out, int mode, DWORD offset, DWORD length, DWORD timeout);
int ReadCD(Channel& channel, void* out, DWORD lba, WORD blocks, WORD blockSize, BYTE sectorType, BYTE flags,
           BYTE subChannel, DWORD timeout);
int ReadCDDA(Channel& channel, void* out, DWORD lba, DWORD blocks, BYTE subCode, DWORD timeout);
int ReadHeader(Channel& channel, void* out, WORD length, DWORD lba, int msf, DWORD timeout);
int ReadSubChannel(Channel& channel, void* out, WORD length, BYTE track, BYTE format, int msf, DWORD timeout);
int ReadCurrentPosition(Channel& channel, PLAYINFO* info, int msf, DWORD timeout);
int ReadToc(Channel& channel, void* out, WORD length, BYTE track, BYTE format, int msf, DWORD timeout);
int ReadDiscToc(Channel& channel, DISCTOC* toc, DWORD timeout);
int ReadDiscPma(Channel& channel, DISCTOC* toc, DWORD timeout);
int ReadDiscAtip(Channel& channel, DISCATIP* atip, DWORD timeout);
int ReadDiscText(Channel& channel, CDTEXTFRM* text, int block, DWORD timeout);
int RequestSense(Channel& channel, SENSEKEY* key, DWORD timeout);
int SetReadWriteSpeedKBs(Channel& channel, WORD readKBs, WORD writeKBs, DWORD timeout);
int SetReadWriteSpeedFactor(Channel& channel, int readX, int writeX, DWORD timeout);
int StartStopUnit(Channel& channel, BYTE loEjStart, int immediate, DWORD timeout);
int TestUnitRedy(Channel& channel, SENSEKEY* key, DWORD timeout);
int WriteBuffer(Channel& channel, const void* data, int mode, DWORD offset, DWORD length, DWORD timeout);
int Blank(Channel& channel, DWORD address, BYTE type, int immediate, DWORD timeout);
int HighSpeedEraseDisc(Channel& channel, int noWait, IBlankStatus* status);
int LowSpeedEraseDisc(Channel& channel, int noWait, IBlankStatus* status);
int CloseSession(Channel& channel, int immediate, DWORD timeout);
int CloseTrack(Channel& channel, BYTE track, int immediate, DWORD timeout);
int ReadDiscInfo(Channel& channel, DISCINFO* info, DWORD timeout);
int ReadTrackInfo(Channel& channel, TRACKINFO* info, DWORD number, int addressType, DWORD timeout);
int SendOPCInfo(Channel& channel, void* out, WORD length, int doOpc, DWORD timeout);
int Seek10(Channel& channel, DWORD lba, DWORD timeout);
int SynchronizeCache(Channel& channel, DWORD lba, WORD blocks, int immediate, DWORD timeout);
int Write10(Channel& channel, const void* data, DWORD lba, WORD blocks, WORD blockSize, SENSEKEY* key, DWORD timeout);
int GotoReset(Channel& channel, DWORD timeout);

/// A speed factor as SET CD SPEED takes it: 0xFFFF (low 16 bits) stays the drive's
/// maximum; others x 176.4 kB/s, rounded up from .5.
WORD SpeedFactorToKBs(int factor);

/// The longest an erase waits for the drive to become ready: BLANK's own default
/// time-out (1,843,200 units, 1,800 s).
inline constexpr DWORD kEraseWaitMs = 1800u * 1000u;

}  // namespace kelm::disc::mmc

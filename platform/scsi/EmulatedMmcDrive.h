// A CD-R/RW drive in software: the disc of an image folder (EmulatedDisc) answering MMC
// commands as a drive does, so that every disc-layer test runs without a CD writer and
// the ISO tools can read what was written.
//
// Design notes:
// (1) Identity decides what the drive says of itself: INQUIRY texts and form (atapi:
//     ANSI 0, byte 3 0x32; scsi: ANSI 5, byte 3 0x02; hisup: ANSI 5, byte 3 0x12), bus,
//     class (read-only, CD-R, CD-RW, CD-RW with buffer-underrun protection), the write
//     speed table and whether page 0x2A lists it. The atapi form also takes 6- and 10-byte
//     commands padded to 12 bytes; the others only a command's own length.
// (2) Errors are CHECK CONDITION with fixed-format sense (0x70, 18 bytes; byte 2 the key
//     alone): 5/20/00 an unknown command, 5/24/00 a CDB field out of range or a transfer
//     length that disagrees with the CDB, 5/21/00 an unrecorded block, 2/3A/0x no medium,
//     6/28/00 once after a load, 5/53/02 an eject while removal is prevented.
// (3) A data-in reply shorter than the CDB's allocation length moves what it has and
//     reports the rest as residual; the transfer length must equal the allocation length.
// (4) Every command is logged (CDB, length, status, sense) for tests to read.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/WinTypes.h"
#include "platform/scsi/EmulatedDisc.h"
#include "platform/scsi/ScsiDevice.h"

namespace kelm::platform {

namespace emulated {
struct DriveState;
struct Request;
struct Sense;
}

enum class DriveForm { Atapi, Scsi, Hisup };
enum class DriveClass { ReadOnly, CdR, CdRw, CdRwBuf };

/// The faults real drives show, for driving every failure road of the disc layer. Set in
/// code (SetFaults) or by keys of the drive's section in the drive file (in brackets).
struct EmulatorFaults {
    int busyWrites = 0;                 ///< the next N WRITEs answer 2/04/08 (BusyWrites)
    std::optional<DWORD> writeErrorLba;  ///< a WRITE covering this LBA answers 3/0C/00 (WriteErrorAt)
    int notReadyAfterLoad = 0;          ///< after a load, N commands answer 2/04/01 (BecomingReady)
    BYTE notReadyQualifier = 0x01;      ///< ... or 2/04/00 with 0 (BecomingReadyQualifier)
    std::optional<BYTE> noMedium;       ///< every disc command answers 2/3A/00 or 2/3A/01 (NoMedium)
    bool readHeaderRefused = false;     ///< READ HEADER answers 5/20/00 (ReadHeaderRefused)
    bool zeroReadSpeedRefused = false;  ///< SET CD SPEED with read speed 0 answers 5/24/00 (ZeroReadSpeedRefused)
    bool syncCacheFails = false;        ///< SYNCHRONIZE CACHE answers 3/0C/00 (SyncCacheFails)
    bool closeSessionFails = false;     ///< CLOSE SESSION answers 3/0C/00 (CloseSessionFails)
    std::optional<BYTE> stuckOpcode;    ///< the next command of this opcode times out undone (StuckCommand)
    bool invisibleTrackShowsPacket = false;  ///< after packet parameters the invisible track says
                                             ///< track mode 5, data mode 1 (PacketInvisibleTrack)
    std::optional<DWORD> corruptBlock;  ///< this block reads back other than written (CorruptBlock)
    std::optional<DWORD> readErrorLba;  ///< a READ covering this LBA answers 3/11/00 (ReadErrorAt)
    int blankPolls = 3;                 ///< TEST UNIT READYs answering 2/04/07 after an immediate BLANK (BlankPolls)
    /// The n-th recording command from now (WRITE, SYNCHRONIZE CACHE, CLOSE TRACK/SESSION,
    /// BLANK; n >= 1) ends the process with _exit(exitStatus) before it is done: a program
    /// killed, or the power cut, between two of them (ExitAtRecording, for a child process).
    int exitAtRecording = 0;
    int exitStatus = 77;
    bool blankProgressKeySpecificOnly = false;  ///< progress only in sense bytes 15-17, not in the
                                                ///< information bytes (BlankProgress=key-specific)
};

/// What the emulated drive says of itself, and the disc of a new image folder.
struct EmulatedIdentity {
    std::string vendor = "KELM";
    std::string product = "EMULATED CD-RW";
    std::string revision = "1.00";
    DriveForm form = DriveForm::Atapi;
    ScsiBus bus = ScsiBus::Ide;
    DriveClass driveClass = DriveClass::CdRwBuf;
    std::vector<int> writeSpeeds = {4, 8, 16, 24};  ///< speed factors (x 176.4 kB/s), ascending
    bool speedDescriptors = true;                   ///< page 0x2A lists the write speeds
    EmulatorFaults faults;                          ///< armed at start
    std::string image;                              ///< the image folder (Linux path)
    ScsiAddress address;                            ///< what Address() answers
    DiscType disc = DiscType::CdR;                  ///< for a new image folder
    DWORD capacity = kDefaultDiscCapacity;          ///< for a new image folder
};

/// Reads an identity from the section named `section` of a drive file (keys Vendor,
/// Product, Revision, Form (atapi/scsi/hisup), Bus (ide/scsi/usb), Address
/// ("host:target:lun", what Address() answers; without it target = the letter from A as
/// 0), Class (read-only,
/// cd-r, cd-rw, cd-rw-buf), WriteSpeeds ("4,8,16"), SpeedDescriptors (yes/no), Image,
/// Disc (CD-R/CD-RW/CD-ROM), Capacity, and the fault keys of EmulatorFaults); missing keys
/// keep the defaults, bad values are traced and keep them too.
EmulatedIdentity ReadEmulatedIdentity(LPCSTR driveFile, LPCSTR section);

/// One logged command (design note 4); a WRITE also records its LBA and block count.
struct EmulatedCommand {
    std::vector<BYTE> cdb;
    DWORD length = 0;
    BYTE status = 0;
    BYTE senseKey = 0, asc = 0, ascq = 0;
    bool timedOut = false;  ///< held past its time-out and not done (EmulatorFaults::stuckOpcode)
    DWORD lba = 0, blocks = 0;
};

/// Speed factor x to kB/s: x x 176.4 rounded (4 gives 706, 12 gives 2,117).
WORD SpeedFactorToKBps(int factor);

class EmulatedMmcDrive final : public ScsiDevice {
public:
    /// A drive over identity.image; the disc is loaded (or made blank) at once.
    explicit EmulatedMmcDrive(EmulatedIdentity identity);
    ~EmulatedMmcDrive() override;

    ScsiBus Bus() const noexcept override { return m_identity.bus; }
    ScsiAddress Address() const noexcept override;
    const EmulatedIdentity& Identity() const { return m_identity; }

    /// A copy of the command log; ClearLog empties it.
    std::vector<EmulatedCommand> Log() const;
    void ClearLog();
    /// A copy of the disc as the drive holds it now.
    EmulatedDisc Disc() const;
    /// The faults armed now (they count down as they fire); SetFaults replaces them.
    EmulatorFaults Faults() const;
    void SetFaults(const EmulatorFaults& faults);

protected:
    ScsiResult Run(const ScsiCommand& command) noexcept override;
    bool RunReset(DWORD* osError) noexcept override;

private:
    emulated::Sense Dispatch(const emulated::Request& request, EmulatedCommand& logged);

    const EmulatedIdentity m_identity;
    std::unique_ptr<emulated::DriveState> m_state;
};

/// The emulated drive of a drive-file letter: its section's identity.
std::shared_ptr<ScsiDevice> OpenEmulatedMmcDrive(LPCSTR driveFile, char letter, DWORD* error);

}  // namespace kelm::platform

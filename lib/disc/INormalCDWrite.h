// What the track-at-once data CD writer (CNormalCDWrite) tells its caller, the caller's
// request for one write, and the writer's status phases and result codes.
#pragma once

#include "platform/WinTypes.h"

/// The caller's request for one write: filled by the caller, copied whole by StartWrite
/// (48 bytes, fields in this order).
struct NCWRITEINFO {
    int nOnTheFly;          ///< nonzero: the track is fed from the files; 0: through the image file
    int nTestWrite;         ///< 0 write only; 2 a test pass, then the real one; other: one test pass
    int nCloseDisc;         ///< nonzero: the track's write parameters allow no further session
    int nWriteSpeed;        ///< speed factor for writing (the read speed is 0xFFFF)
    char szVolumeId[32];    ///< volume identifier, NUL-terminated when shorter (the program gives "ISO9660")
};
static_assert(sizeof(NCWRITEINFO) == 48, "the write request keeps its size");

/// Implemented by the caller of CNormalCDWrite; the writer borrows it from OpenInterface to
/// CloseInterface. Calls come from the writer's threads (the writing thread in phases 1 and
/// 2, the data feed's threads after that), never from the caller's own: an implementation
/// only hands them on to its thread. Operations in slot order.
class INormalCDWrite {
public:
    /// The whole write ended well (after the session close).
    virtual void OnWriteComplete() = 0;
    /// Progress: phase (kelm::disc::kNcwPhase...), done of total.
    virtual void OnWriteStatus(int phase, int done, int total, int reserved) = 0;
    /// Never called by the writer.
    virtual void OnReserved2() {}
    /// Never called by the writer.
    virtual void OnReserved3(int, int, int) {}
    /// The write failed or was cancelled: code as TAOGetLastError gives it. Nothing more
    /// comes for that write.
    virtual void OnSendErrorEvent(int code) = 0;
    virtual ~INormalCDWrite() = default;
};

namespace kelm::disc {

// Status phases of INormalCDWrite::OnWriteStatus.
inline constexpr int kNcwPhaseFileSystem = 1;  ///< 0 of 1 before the file system is built, 1 of 1 after
inline constexpr int kNcwPhaseImage = 2;       ///< bytes copied into the image file of bytes needed
inline constexpr int kNcwPhaseTest = 3;        ///< blocks written in a test pass of the track's blocks
inline constexpr int kNcwPhaseWrite = 4;       ///< blocks written of the track's blocks
inline constexpr int kNcwPhaseClose = 5;       ///< closing the session, 0 of 0

// Result codes: TAOGetLastError, the out values of OpenWriteDisc, SetWriteFile and
// CheckDrive, and OnSendErrorEvent.
inline constexpr int kNcwCancelled = 1;          ///< StopWrite
inline constexpr int kNcwNoDisc = -1;            ///< OpenWriteDisc: no disc (the wait gave up)
inline constexpr int kNcwUnusableDisc = -2;      ///< OpenWriteDisc: unknown or damaged disc
/// A local file could not be created, found or opened, or the writing thread could not be
/// started.
inline constexpr int kNcwLocalFile = -3;
inline constexpr int kNcwEmptyList = -4;         ///< the file list is empty when a pass starts
inline constexpr int kNcwCopyFailed = -5;        ///< reading or writing failed while the image was made
inline constexpr int kNcwBlockRefused = -6;      ///< the drive refused a block
inline constexpr int kNcwExists = -7;            ///< SetWriteFile: the name exists and overwrite was 0
inline constexpr int kNcwNotRemoved = -8;        ///< SetWriteFile: the existing file could not be removed
inline constexpr int kNcwAppendableOther = -9;   ///< OpenWriteDisc: an appendable file system and mode != 1
inline constexpr int kNcwNotWritable = -10;      ///< OpenWriteDisc: closed, full or not recordable
/// SetWriteFile: not enough room left on the disc (also a file of 4 GiB or more).
inline constexpr int kNcwNoRoom = -11;
inline constexpr int kNcwNoImageSpace = -12;     ///< too little free space for the image file
inline constexpr int kNcwCheckNotReady = -13;    ///< CheckDrive: the drive gave -2
inline constexpr int kNcwCheckNoDisc = -14;      ///< CheckDrive: the drive gave -4
/// SetWriteFile: a disc name the file system cannot record or a Windows reader cannot open
/// (too long; one of * : ; \ | < > " or a control character, which also keeps out version
/// suffixes such as ";1"; a trailing "." or " "; a device name), or a disc path of 256
/// bytes or more. Refused before anything is made.
inline constexpr int kNcwBadName = -15;
/// SetWriteFile: a disc name that would not come back as given ("?", what a conversion to
/// CP932 leaves for a character it lacks, or bytes that are not CP932), or a local path
/// holding "?" that names no file. Refused before anything is made.
inline constexpr int kNcwUnrepresentableName = -16;
/// OpenWriteDisc: the disc's last track was left unfinished by a write that failed or was
/// cut short (damaged, or open and part written): its earlier books still read, but no
/// session can follow it.
inline constexpr int kNcwUnfinishedTrack = -17;
/// Any other failure; also a failed search of the disc's folder in SetWriteFile.
inline constexpr int kNcwFailed = -100;

}  // namespace kelm::disc

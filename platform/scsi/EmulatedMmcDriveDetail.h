// Inside the emulated drive: its state and the helpers its command handlers share.
// Included only by the emulated drive's own sources.
#pragma once

#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/ByteCodec.h"
#include "platform/scsi/EmulatedMmcDrive.h"

namespace kelm::platform::emulated {

/// A sense key with its additional sense code and qualifier; key 0 is success.
struct Sense {
    BYTE key = 0, asc = 0, ascq = 0;
    DWORD information = 0;      ///< sense bytes 3-6, when informationValid
    bool informationValid = false;
    BYTE keySpecific[3] = {};  ///< sense bytes 15-17
    bool Ok() const { return key == 0 && asc == 0; }
};

inline constexpr Sense kGood = {};
inline constexpr Sense kInvalidOpcode = {5, 0x20, 0x00};
inline constexpr Sense kInvalidField = {5, 0x24, 0x00};
inline constexpr Sense kInvalidParameterField = {5, 0x26, 0x00};
inline constexpr Sense kLbaOutOfRange = {5, 0x21, 0x00};
inline constexpr Sense kIllegalTrackMode = {5, 0x64, 0x00};
inline constexpr Sense kRemovalPrevented = {5, 0x53, 0x02};
inline constexpr Sense kMediumChanged = {6, 0x28, 0x00};
inline constexpr Sense kInvalidWriteAddress = {5, 0x21, 0x02};
inline constexpr Sense kWriteError = {3, 0x0C, 0x00};
inline constexpr Sense kUnrecoveredReadError = {3, 0x11, 0x00};
inline constexpr Sense kLongWriteInProgress = {2, 0x04, 0x08};
inline constexpr Sense kIncompatibleMedium = {5, 0x30, 0x05};
inline constexpr Sense kFormatInProgress = {2, 0x04, 0x07};

/// One command as a handler sees it.
struct Request {
    std::span<const BYTE> cdb;
    ScsiDirection direction;
    BYTE* data;
    DWORD length;
    DWORD* residual;

    BYTE Opcode() const { return cdb[0]; }
    WORD Be16(size_t at) const { return LoadBe16(&cdb[at]); }
    DWORD Be32(size_t at) const { return LoadBe32(&cdb[at]); }
    /// Sends a data-in reply: the transfer length must equal the allocation length;
    /// a shorter reply leaves the rest as residual (design note 3 of the header).
    Sense Reply(const std::vector<BYTE>& reply, DWORD allocation) const;
};

struct DriveState {
    explicit DriveState(const std::string& folder) : disc(folder) {}

    mutable std::mutex logLock;  // the log is read by tests from any thread
    std::vector<EmulatedCommand> log;
    EmulatedDisc disc;
    bool trayOpen = false;
    bool prevented = false;
    bool unitAttention = false;
    Sense lastSense;
    BYTE timerMultiplier = 0;
    bool invisibleShowsPacket = false;  // the invisible track reports packet writing
    WORD readSpeed = 0, writeSpeed = 0;  // current, kB/s
    EmulatorFaults faults;

    // Write parameters (mode page 05) as last selected; the power-on ones are
    // track-at-once, mode 1, the next session allowed.
    std::vector<BYTE> writePage = DefaultWritePage();
    bool packetPending = false;  // blocks written since the last packet ended
    // A test write's track: it advances like a real one and is never recorded.
    std::optional<DiscTrack> simulated;
    // An immediate BLANK: polls still answering 2/04/07, and the blocks it covered.
    int blankPollsLeft = 0, blankPollsTotal = 0;
    DWORD blankBlocks = 0;
    int notReadyLeft = 0;  // commands still answering "becoming ready" after a load

    static std::vector<BYTE> DefaultWritePage();
};

// The read-side commands (EmulatedMmcRead.cpp); each needs a medium in the drive.
Sense ReadDiscInformation(DriveState& state, const Request& request);
Sense ReadTrackInformation(DriveState& state, const Request& request);
Sense ReadToc(DriveState& state, const Request& request);
Sense ReadHeader(DriveState& state, const Request& request);
Sense ReadCd(DriveState& state, const Request& request);
Sense Read10(DriveState& state, const Request& request);
Sense ReadCapacity(DriveState& state, const Request& request);

// The write-side commands (EmulatedMmcWrite.cpp).
Sense SelectWritePage(DriveState& state, const BYTE* page, size_t length);
Sense Write10(DriveState& state, const EmulatedIdentity& identity, const Request& request, EmulatedCommand& logged);
Sense SynchronizeCache(DriveState& state);
Sense CloseTrackSession(DriveState& state, const Request& request);
Sense Blank(DriveState& state, const EmulatedIdentity& identity, const Request& request);
/// What TEST UNIT READY answers while an immediate BLANK is still "running".
Sense BlankProgress(DriveState& state);

/// LBA to the 4 bytes of a TOC address field: big-endian LBA, or 0, M, S, F of LBA + 150.
void StoreAddress(BYTE* at, DWORD lba, bool msf);
/// The three bytes M, S, F of a frame count.
void StoreMsf(BYTE* at, DWORD frames);

}  // namespace kelm::platform::emulated

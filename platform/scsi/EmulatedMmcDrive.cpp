/*
 * Answers the SCSI commands of a CD drive in software, against a disc kept in an image folder. Run
 * puts each command through a fixed series of checks (armed time-out, CDB length, readiness, unit
 * attention, medium) and hands what passes to Dispatch, whose handlers work on one shared
 * DriveState and return a Sense. Run turns a failed Sense into sense bytes, remembers it for
 * REQUEST SENSE and logs the command. The disc and the faults are guarded by the device lock, the
 * log by its own lock. OpenEmulatedMmcDrive builds such a drive from one section of an ini file,
 * which also arms the faults.
 */
#include "platform/scsi/EmulatedMmcDrive.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <utility>

#include "platform/CodePage.h"
#include "platform/PrivateProfile.h"
#include "platform/SettingsFolder.h"
#include "platform/Trace.h"
#include "platform/WinError.h"
#include "platform/scsi/EmulatedMmcDriveDetail.h"

#include <unistd.h>

namespace kelm::platform {

using namespace emulated;

namespace {

constexpr int kMaxReadFactor = 40;
constexpr DWORD kInquiryBytes = 56;
constexpr size_t kModeHeaderBytes = 8;

// A command's own CDB length by its group code.
size_t OwnCdbLength(BYTE opcode)
{
    // The top three bits of the opcode are its group: 0x28 >> 5 is 1, so READ(10) has 10 bytes,
    // and 0xBE >> 5 is 5, so READ CD has 12. The 0 for the other groups makes Run refuse the
    // opcode as invalid.
    switch (opcode >> 5) {
    case 0: return 6;
    case 1:
    case 2: return 10;
    case 5: return 12;
    default: return 0;
    }
}

// Commands a drive answers without a disc in it.
bool NeedsMedium(BYTE opcode)
{
    // Run uses this to decide which commands the not-ready countdown, a running blank and a
    // missing disc may hold up. An opcode not listed counts as needing the disc, so on an empty
    // drive it fails with "no medium" before Dispatch can call it invalid.
    switch (opcode) {
    case 0x03:  // REQUEST SENSE
    case 0x12:  // INQUIRY
    case 0x1B:  // START STOP UNIT
    case 0x1E:  // PREVENT ALLOW MEDIUM REMOVAL
    case 0x55:  // MODE SELECT(10)
    case 0x5A:  // MODE SENSE(10)
    case 0xBB:  // SET CD SPEED
        return false;
    default:
        return true;
    }
}

// Keeps the order of the factors; ClampSpeed relies on it being ascending.
std::vector<WORD> SpeedTable(const std::vector<int>& factors)
{
    std::vector<WORD> speeds;
    for (const int factor : factors) speeds.push_back(SpeedFactorToKBps(factor));
    return speeds;
}

// The highest speed of the table not above the request (0 and 0xFFFF ask for the
// highest); below the lowest, the lowest.
WORD ClampSpeed(const std::vector<WORD>& table, WORD request)
{
    // The table must be ascending, since the loop keeps the last entry that fits and back() stands
    // for the fastest. With the read speeds 706, 1411, 2822, 4234, 5645 and 7056, a request of
    // 3000 gives 2822 and one of 100 gives 706. An empty table gives 0.
    if (table.empty()) return 0;
    if (request == 0 || request == 0xFFFF) return table.back();
    WORD chosen = table.front();
    for (const WORD speed : table)
        if (speed <= request) chosen = speed;
    return chosen;
}

std::vector<int> ReadSpeedFactors()
{
    return {4, 8, 16, 24, 32, kMaxReadFactor};
}

// The low four bits of byte 2 of the write parameters page are the write type, and 0 is packet
// writing.
bool ParamsArePacket(const std::vector<BYTE>& writePage) { return (writePage[2] & 0x0F) == 0; }

// Builds fixed-format sense data. Byte 7 counts the bytes after it, 18 - 8 = 10, and 0xF0 is the
// response code 0x70 with the bit that declares the information field valid.
std::vector<BYTE> SenseBytes(const Sense& sense)
{
    std::vector<BYTE> bytes(18, 0);
    bytes[0] = sense.informationValid ? 0xF0 : 0x70;
    bytes[2] = sense.key;
    StoreBe32(&bytes[3], sense.information);
    bytes[7] = 10;
    bytes[12] = sense.asc;
    bytes[13] = sense.ascq;
    std::memcpy(&bytes[15], sense.keySpecific, 3);
    return bytes;
}

// ---------------------------------------------------------------------------------------
// Commands without the disc

Sense Inquiry(const EmulatedIdentity& identity, const Request& request)
{
    if (request.cdb[1] & 0x01) return kInvalidField;  // no vital product data pages
    // Filling with spaces pads a vendor, product or revision shorter than its field; the copies
    // below cut a longer one to 8, 16 or 4 bytes.
    std::vector<BYTE> reply(kInquiryBytes, ' ');
    reply[0] = 0x05;  // CD/DVD device
    reply[1] = 0x80;  // removable
    switch (identity.form) {
    case DriveForm::Atapi: reply[2] = 0x00; reply[3] = 0x32; break;
    case DriveForm::Scsi: reply[2] = 0x05; reply[3] = 0x02; break;
    case DriveForm::Hisup: reply[2] = 0x05; reply[3] = 0x12; break;
    }
    // The additional length leaves out the first five bytes: 56 - 5 = 51.
    reply[4] = kInquiryBytes - 5;
    // These are flag bytes, so the spaces put there by the fill must go: 0x20 would read as a set
    // bit.
    reply[5] = reply[6] = reply[7] = 0;
    std::memcpy(&reply[8], identity.vendor.data(), std::min<size_t>(identity.vendor.size(), 8));
    std::memcpy(&reply[16], identity.product.data(), std::min<size_t>(identity.product.size(), 16));
    std::memcpy(&reply[32], identity.revision.data(), std::min<size_t>(identity.revision.size(), 4));
    return request.Reply(reply, request.cdb[4]);
}

// Builds the page from the drive's class and its current speeds and lock state. It is 30 bytes
// long, or with speed descriptors 32 plus 4 for each write speed: six speeds give 56 bytes and a
// page length of 54, as the length leaves out the page's first two bytes.
std::vector<BYTE> CapabilitiesPage(const DriveState& state, const EmulatedIdentity& identity)
{
    const bool writes = identity.driveClass != DriveClass::ReadOnly;
    const std::vector<WORD> writeSpeeds = writes ? SpeedTable(identity.writeSpeeds) : std::vector<WORD>{};
    const bool descriptors = identity.speedDescriptors && !writeSpeeds.empty();
    std::vector<BYTE> page(descriptors ? 32 + 4 * writeSpeeds.size() : 30, 0);
    page[0] = 0x2A;
    page[1] = static_cast<BYTE>(page.size() - 2);
    page[2] = 0x07;  // reads CD-R, CD-RW, method 2
    switch (identity.driveClass) {
    case DriveClass::ReadOnly: page[3] = 0x00; break;
    case DriveClass::CdR: page[3] = 0x05; break;  // CD-R, test write
    case DriveClass::CdRw:
    case DriveClass::CdRwBuf: page[3] = 0x07; break;
    }
    page[4] = 0x71 | (identity.driveClass == DriveClass::CdRwBuf ? 0x80 : 0x00);  // audio, mode 2 forms, multi-session, BUF
    page[5] = 0x03;                                                              // CD-DA commands, accurate
    page[6] = 0x29 | (state.prevented ? 0x02 : 0x00);                           // lock, eject, tray; lock state
    page[7] = 0x03;
    StoreBe16(&page[8], SpeedFactorToKBps(kMaxReadFactor));
    StoreBe16(&page[10], 256);
    StoreBe16(&page[12], 2048);
    StoreBe16(&page[14], state.readSpeed);
    // The fastest write speed is the last of the ascending table; a read-only drive has an empty
    // table and reports 0.
    StoreBe16(&page[18], writeSpeeds.empty() ? 0 : writeSpeeds.back());
    StoreBe16(&page[20], state.writeSpeed);
    if (descriptors) {
        StoreBe16(&page[28], state.writeSpeed);
        StoreBe16(&page[30], static_cast<WORD>(writeSpeeds.size()));
        size_t at = 32;
        // The table is ascending, so it is walked backwards. Each descriptor is four bytes, with
        // the speed in the last two and the first two left at 0.
        for (auto speed = writeSpeeds.rbegin(); speed != writeSpeeds.rend(); ++speed, at += 4)  // fastest first
            StoreBe16(&page[at + 2], *speed);
    }
    return page;
}

Sense ModeSense(const DriveState& state, const EmulatedIdentity& identity, const Request& request)
{
    std::vector<BYTE> page;
    // Only the page code is looked at. The two bits above it, which ask for current, changeable or
    // default values, are masked off, so each request gets the current values.
    switch (request.cdb[2] & 0x3F) {
    case 0x2A: page = CapabilitiesPage(state, identity); break;
    // After the inactivity multiplier come the units of an MSF address: 60 seconds in a minute and
    // 75 frames in a second.
    case 0x0D: page = {0x0D, 6, 0, static_cast<BYTE>(state.timerMultiplier & 0x0F), 0, 60, 0, 75}; break;
    case 0x05: page = state.writePage; break;
    default: return kInvalidField;
    }
    std::vector<BYTE> reply(kModeHeaderBytes + page.size(), 0);
    std::copy(page.begin(), page.end(), reply.begin() + kModeHeaderBytes);
    // The length field does not count its own two bytes: the 8-byte page 0x0D makes a reply of 16
    // bytes and a length of 14.
    StoreBe16(&reply[0], static_cast<WORD>(reply.size() - 2));
    return request.Reply(reply, request.Be16(7));
}

Sense ModeSelect(DriveState& state, const Request& request)
{
    // The parameter length in the CDB must equal the bytes really sent, and these must hold the
    // header and at least a page's code and length, so the reads below stay inside the buffer.
    if (request.Be16(7) != request.length || request.length < kModeHeaderBytes + 2) return kInvalidField;
    // Bytes 6 and 7 of the header give the length of the block descriptors, which are skipped to
    // reach the page. That length comes from the host, hence the second check before the page is
    // read.
    const size_t pageAt = kModeHeaderBytes + LoadBe16(request.data + 6);
    if (pageAt + 2 > request.length) return kInvalidParameterField;
    const BYTE* page = request.data + pageAt;
    if ((page[0] & 0x3F) == 0x05) return SelectWritePage(state, page, request.length - pageAt);
    // Only one page is taken per command. For the timer page the whole 8 bytes must be there, and
    // only the multiplier is kept.
    if ((page[0] & 0x3F) == 0x0D && page[1] == 6 && pageAt + 8 <= request.length) {
        state.timerMultiplier = page[3] & 0x0F;
        return kGood;
    }
    return kInvalidParameterField;
}

Sense SetCdSpeed(DriveState& state, const EmulatedIdentity& identity, const Request& request)
{
    // Tested before either speed changes, so a refused command leaves both as they were. Without
    // this fault a request of 0 selects the fastest speed.
    if (state.faults.zeroReadSpeedRefused && request.Be16(2) == 0) return kInvalidField;
    state.readSpeed = ClampSpeed(SpeedTable(ReadSpeedFactors()), request.Be16(2));
    // A read-only drive ignores the write speed in the command and still succeeds.
    if (identity.driveClass != DriveClass::ReadOnly)
        state.writeSpeed = ClampSpeed(SpeedTable(identity.writeSpeeds), request.Be16(4));
    return kGood;
}

Sense StartStopUnit(DriveState& state, const Request& request)
{
    const bool loadEject = request.cdb[4] & 0x02, start = request.cdb[4] & 0x01;
    // Without the load/eject bit this is a plain start or stop, which changes nothing and only
    // tells whether a disc is there. The qualifier of "no medium" is 2 with the tray open and 1
    // with it closed.
    if (!loadEject) return state.disc.mediumPresent ? kGood : Sense{2, 0x3A, state.trayOpen ? BYTE{2} : BYTE{1}};
    if (!start) {
        // The lock stops only the eject; loading is still allowed.
        if (state.prevented) return kRemovalPrevented;
        state.trayOpen = true;
        if (state.disc.mediumPresent) {
            // The absence is saved too, so the folder shows an ejected disc until the next load
            // sets the flag again.
            state.disc.mediumPresent = false;
            state.disc.Save();
        }
        return kGood;
    }
    state.trayOpen = false;
    // The disc goes back in as its folder holds it; a damaged state leaves the drive empty.
    if (state.disc.Load(state.disc.type, state.disc.capacity) && !state.disc.mediumPresent) {
        state.disc.mediumPresent = true;
        state.disc.Save();
    }
    // Only a loaded disc raises the attention, which Run reports once as a changed medium.
    state.unitAttention = state.disc.mediumPresent;
    // Run tests this count before the attention. With 3 here, three commands that need the disc
    // fail as not ready, the next reports the changed medium, and only the one after that is
    // carried out.
    state.notReadyLeft = state.faults.notReadyAfterLoad;
    return kGood;
}

// Whether a READ (10) or READ CD covers the block armed as unreadable.
bool CoversReadError(const DriveState& state, const Request& request)
{
    if (!state.faults.readErrorLba) return false;
    const DWORD lba = request.Be32(2);
    // READ(10) has a 16-bit block count at byte 7, READ CD a 24-bit one at byte 6.
    const DWORD count = request.Opcode() == 0x28 ? request.Be16(7) : LoadBe(&request.cdb[6], 3);
    // Comparing the distance from the start avoids the sum lba + count, which could wrap. With
    // block 100 armed, a read of 10 blocks from 90 misses it (10 < 10 is false) and one of 11
    // covers it.
    return *state.faults.readErrorLba >= lba && *state.faults.readErrorLba - lba < count;
}

// A block armed as corrupt reads back with its first bytes inverted.
void CorruptRead(const DriveState& state, const Request& request)
{
    if (!state.faults.corruptBlock) return;
    const DWORD lba = request.Be32(2);
    const DWORD count = request.Opcode() == 0x28 ? request.Be16(7) : LoadBe(&request.cdb[6], 3);
    const DWORD bad = *state.faults.corruptBlock;
    // The test for a count of 0 also protects the division below.
    if (count == 0 || bad < lba || bad >= lba + count) return;
    // The block size comes from the transfer itself, so this serves whatever sector form was read.
    // A read of 8 blocks from 100 into 16,384 bytes has 2,048 per block, so block 103 starts at
    // byte 6,144.
    BYTE* block = request.data + size_t{bad - lba} * (request.length / count);
    for (int i = 0; i < 16; ++i) block[i] ^= 0xFF;
}

Sense RequestSense(DriveState& state, const Request& request)
{
    // Asking takes the sense away, so a second REQUEST SENSE reports none. Run does not clear it
    // when a command succeeds, so an older failure can still be read here after later good
    // commands.
    const Sense pending = std::exchange(state.lastSense, kGood);
    return request.Reply(SenseBytes(pending), request.cdb[4]);
}

}  // namespace

namespace emulated {

// Sends a reply to the host, cut to the allocation length. The command must be a data-in one whose
// buffer is exactly as long as its CDB says, else it is refused. For a reply of 56 bytes, an
// allocation of 36 moves 36 and leaves a residual of 0, while one of 96 moves 56 and leaves 40.
Sense Request::Reply(const std::vector<BYTE>& reply, DWORD allocation) const
{
    if (direction != ScsiDirection::In || length != allocation) return kInvalidField;
    const DWORD moved = std::min<DWORD>(allocation, static_cast<DWORD>(reply.size()));
    if (moved) std::memcpy(data, reply.data(), moved);
    *residual = allocation - moved;
    return kGood;
}

// Writes minutes, seconds and frames in binary, not BCD, at 75 frames a second: 359,999 frames
// become 79, 59, 74.
void StoreMsf(BYTE* at, DWORD frames)
{
    at[0] = static_cast<BYTE>(frames / (60 * 75));
    at[1] = static_cast<BYTE>(frames / 75 % 60);
    at[2] = static_cast<BYTE>(frames % 75);
}

void StoreAddress(BYTE* at, DWORD lba, bool msf)
{
    if (!msf) {
        StoreBe32(at, lba);
        return;
    }
    at[0] = 0;
    // MSF addresses count from 150 frames (two seconds) before block 0, so LBA 0 is stored as
    // 00:02:00.
    StoreMsf(at + 1, lba + 150);
}

}  // namespace emulated

WORD SpeedFactorToKBps(int factor)
{
    // The product is in bytes per second: single speed is 75 sectors of 2,352 bytes, 176,400. The
    // division by 1,000 rounds half up, so factor 4 gives 705,600 and then 706.
    const DWORD tenths = static_cast<DWORD>(factor) * 176400;
    return static_cast<WORD>(tenths / 1000 + (tenths % 1000 >= 500 ? 1 : 0));
}

// The state is built from m_identity.image, so m_identity has to be initialised before m_state.
EmulatedMmcDrive::EmulatedMmcDrive(EmulatedIdentity identity)
    : m_identity(std::move(identity)), m_state(std::make_unique<DriveState>(m_identity.image))
{
    m_state->disc.Load(m_identity.disc, m_identity.capacity);
    m_state->faults = m_identity.faults;
    m_state->readSpeed = SpeedFactorToKBps(kMaxReadFactor);
    // Takes the last factor as the fastest, so the list must be ascending, as ReadEmulatedIdentity
    // leaves it.
    if (m_identity.driveClass != DriveClass::ReadOnly && !m_identity.writeSpeeds.empty())
        m_state->writeSpeed = SpeedFactorToKBps(m_identity.writeSpeeds.back());
}

// Defined here because the unique_ptr can delete a DriveState only where that type is complete.
EmulatedMmcDrive::~EmulatedMmcDrive() = default;

ScsiAddress EmulatedMmcDrive::Address() const noexcept { return m_identity.address; }

// Returns a copy. The log has a lock of its own, which Run takes only to add its entry, so the log
// can be read while a command is still being carried out.
std::vector<EmulatedCommand> EmulatedMmcDrive::Log() const
{
    std::lock_guard<std::mutex> hold(m_state->logLock);
    return m_state->log;
}

void EmulatedMmcDrive::ClearLog()
{
    std::lock_guard<std::mutex> hold(m_state->logLock);
    m_state->log.clear();
}

EmulatedDisc EmulatedMmcDrive::Disc() const
{
    // The disc changes only under the device lock, which Execute holds.
    std::lock_guard<std::mutex> hold(DeviceLock());
    return m_state->disc;
}

EmulatorFaults EmulatedMmcDrive::Faults() const
{
    std::lock_guard<std::mutex> hold(DeviceLock());
    return m_state->faults;
}

void EmulatedMmcDrive::SetFaults(const EmulatorFaults& faults)
{
    std::lock_guard<std::mutex> hold(DeviceLock());
    // The whole set is replaced, so a countdown kept in the faults, such as exitAtRecording,
    // starts afresh. Not-ready or blank polls already running are counted in the state and go on.
    m_state->faults = faults;
    // Derived from the fault and the current write page together, so it must be worked out again
    // when the faults change.
    m_state->invisibleShowsPacket = faults.invisibleTrackShowsPacket && ParamsArePacket(m_state->writePage);
}

bool EmulatedMmcDrive::RunReset(DWORD*) noexcept
{
    // After a reset the host gets one unit attention, but only if a disc is in the drive.
    m_state->unitAttention = m_state->disc.mediumPresent;
    return true;
}

// The order of the checks decides which error the host sees when several apply, so moving one
// changes the drive's behaviour. Nothing may be thrown out of this noexcept method: that would end
// the program.
ScsiResult EmulatedMmcDrive::Run(const ScsiCommand& command) noexcept
{
    ScsiResult result;
    result.transportOk = true;
    DriveState& state = *m_state;
    const Request request{command.cdb, command.direction, static_cast<BYTE*>(command.data), command.length,
                          &result.residual};
    Sense sense = kGood;
    EmulatedCommand logged;
    try {
        logged.cdb.assign(command.cdb.begin(), command.cdb.end());
        logged.length = command.length;
        const BYTE opcode = request.Opcode();
        const size_t own = OwnCdbLength(opcode);
        const bool needsMedium = NeedsMedium(opcode);
        if (state.faults.stuckOpcode == opcode) {
            // Held past its time-out: the host gives up, the command is never done.
            state.faults.stuckOpcode.reset();
            result.transportOk = false;
            result.timedOut = true;
            result.osError = ERROR_SEM_TIMEOUT;
            result.residual = command.length;
            logged.timedOut = true;
        } else if (own == 0) {
            sense = kInvalidOpcode;
        } else if (command.cdb.size() != own && !(m_identity.form == DriveForm::Atapi && command.cdb.size() == 12)) {
            // An ATAPI drive takes its commands in 12-byte packets, so there a 6 or 10-byte
            // command padded to 12 is accepted as well.
            sense = kInvalidField;
        } else if (needsMedium && state.notReadyLeft > 0) {
            // Each refused command counts down by one, so the drive becomes ready through being
            // polled, not through time.
            --state.notReadyLeft;
            sense = {2, 0x04, state.faults.notReadyQualifier};
        } else if (state.unitAttention && opcode != 0x12 && opcode != 0x03) {
            // The report uses up the attention and the command itself is not carried out; the host
            // has to send it again. INQUIRY and REQUEST SENSE pass without clearing it.
            state.unitAttention = false;
            sense = kMediumChanged;
        } else if (needsMedium && state.blankPollsLeft > 0) {
            sense = BlankProgress(state);
        } else if (needsMedium && state.faults.noMedium) {
            // The fault's value is the sense qualifier to report, and it goes before the disc's
            // real presence.
            sense = {2, 0x3A, *state.faults.noMedium};
        } else if (needsMedium && !state.disc.mediumPresent) {
            sense = {2, 0x3A, state.trayOpen ? BYTE{2} : BYTE{1}};
        } else {
            sense = Dispatch(request, logged);
        }
    } catch (...) {
        sense = {4, 0x44, 0x00};  // internal target failure
    }
    if (!sense.Ok()) {
        result.scsiStatus = kScsiStatusCheckCondition;
        const std::vector<BYTE> bytes = SenseBytes(sense);
        std::memcpy(result.sense, bytes.data(), bytes.size());
        result.senseLength = static_cast<BYTE>(bytes.size());
        // A failed command counts as having moved no data, whatever its handler had set before.
        result.residual = command.length;
        state.lastSense = sense;
    }
    logged.status = result.scsiStatus;
    logged.senseKey = sense.key;
    logged.asc = sense.asc;
    logged.ascq = sense.ascq;
    // Adding an entry can run out of memory. It has its own try block so that a lost entry neither
    // ends the program nor changes the result already decided.
    try {
        std::lock_guard<std::mutex> hold(state.logLock);
        state.log.push_back(std::move(logged));
    } catch (...) {
    }
    return result;
}

Sense EmulatedMmcDrive::Dispatch(const emulated::Request& request, EmulatedCommand& logged)
{
    DriveState& state = *m_state;
    const BYTE opcode = request.Opcode();
    // Counts WRITE(10), SYNCHRONIZE CACHE, CLOSE TRACK/SESSION and BLANK. With 3 set, two of them
    // are carried out and the third ends the process before it starts. _exit runs no destructors
    // and flushes no streams, so the folder is left as a killed program would leave it.
    if (state.faults.exitAtRecording > 0 &&
        (opcode == 0x2A || opcode == 0x35 || opcode == 0x5B || opcode == 0xA1) && --state.faults.exitAtRecording == 0)
        ::_exit(state.faults.exitStatus);
    switch (request.Opcode()) {
    case 0x00: return kGood;  // TEST UNIT READY: the medium is there
    case 0x03: return RequestSense(state, request);
    case 0x12: return Inquiry(m_identity, request);
    case 0x1B: return StartStopUnit(state, request);
    case 0x1E: state.prevented = request.cdb[4] & 0x01; return kGood;
    case 0x25: return ReadCapacity(state, request);
    case 0x28:
    case 0xBE: {
        // An armed read error fails the whole command before any block is read, while corruption
        // is applied only after the read has succeeded, as it needs the data in the buffer.
        if (CoversReadError(state, request)) return kUnrecoveredReadError;
        const Sense sense = request.Opcode() == 0x28 ? Read10(state, request) : ReadCd(state, request);
        if (sense.Ok()) CorruptRead(state, request);
        return sense;
    }
    case 0x2A: return Write10(state, m_identity, request, logged);
    case 0x35: return SynchronizeCache(state);
    case 0x2B: return request.Be32(2) <= state.disc.capacity ? kGood : kLbaOutOfRange;  // SEEK(10)
    case 0x43: return ReadToc(state, request);
    case 0x44: return state.faults.readHeaderRefused ? kInvalidOpcode : ReadHeader(state, request);
    case 0x51: return ReadDiscInformation(state, request);
    case 0x52: return ReadTrackInformation(state, request);
    // No calibration takes place; only the parameter length is compared with the bytes sent.
    case 0x54: return request.Be16(7) == request.length ? kGood : kInvalidField;  // SEND OPC INFORMATION
    case 0x55: return ModeSelect(state, request);
    case 0x5A: return ModeSense(state, m_identity, request);
    case 0x5B: return CloseTrackSession(state, request);
    case 0xA1: return Blank(state, m_identity, request);
    case 0xBB: return SetCdSpeed(state, m_identity, request);
    default: return kInvalidOpcode;
    }
}

// ---------------------------------------------------------------------------------------
// Identity from the drive file

EmulatedIdentity ReadEmulatedIdentity(LPCSTR driveFile, LPCSTR section)
{
    // Starts from the default identity and changes only what the section gives. An empty or
    // missing key is passed over in silence; one that cannot be understood is traced and also
    // keeps its default.
    EmulatedIdentity identity;
    auto text = [&](const char* key) {
        char value[512];
        GetPrivateProfileStringA(section, key, "", value, sizeof value, driveFile);
        return std::string(value);
    };
    auto lower = [](std::string value) {
        // The cast matters: tolower is undefined for negative values, which a char above 0x7F can
        // be.
        for (char& ch : value) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return value;
    };
    auto bad = [&](const char* key, const std::string& value) {
        TraceFormat("%s: [%s] %s=%s: not understood, the default is kept\r\n", driveFile, section, key, value.c_str());
    };
    if (const std::string v = text("Vendor"); !v.empty()) identity.vendor = v;
    if (const std::string v = text("Product"); !v.empty()) identity.product = v;
    if (const std::string v = text("Revision"); !v.empty()) identity.revision = v;
    if (const std::string v = lower(text("Form")); !v.empty()) {
        if (v == "atapi") identity.form = DriveForm::Atapi;
        else if (v == "scsi") identity.form = DriveForm::Scsi;
        else if (v == "hisup") identity.form = DriveForm::Hisup;
        else bad("Form", v);
    }
    if (const std::string v = lower(text("Bus")); !v.empty()) {
        if (v == "ide") identity.bus = ScsiBus::Ide;
        else if (v == "scsi") identity.bus = ScsiBus::Scsi;
        else if (v == "usb") identity.bus = ScsiBus::Usb;
        else bad("Bus", v);
    }
    if (const std::string v = text("Address"); !v.empty()) {
        unsigned host = 0, target = 0, lun = 0;
        char tail = 0;
        // The trailing %c catches anything after the third number: "0:1:0" converts three fields
        // and is taken, "0:1:0x" converts four and is refused, as is "0:1" with two.
        if (std::sscanf(v.c_str(), "%u:%u:%u%c", &host, &target, &lun, &tail) == 3 && host < 256 && target < 256 &&
            lun < 256)
            identity.address = {static_cast<BYTE>(host), 0, static_cast<BYTE>(target), static_cast<BYTE>(lun)};
        else
            bad("Address", v);
    }
    if (const std::string v = lower(text("Class")); !v.empty()) {
        if (v == "read-only") identity.driveClass = DriveClass::ReadOnly;
        else if (v == "cd-r") identity.driveClass = DriveClass::CdR;
        else if (v == "cd-rw") identity.driveClass = DriveClass::CdRw;
        else if (v == "cd-rw-buf") identity.driveClass = DriveClass::CdRwBuf;
        else bad("Class", v);
    }
    if (const std::string v = text("WriteSpeeds"); !v.empty()) {
        std::vector<int> speeds;
        std::istringstream list(v);
        std::string item;
        bool ok = true;
        while (std::getline(list, item, ',')) {
            const int factor = std::atoi(item.c_str());
            // atoi gives 0 for text that is no number, so one bad item rejects the whole list
            // rather than being dropped from it.
            ok = ok && factor > 0 && factor < 100;
            speeds.push_back(factor);
        }
        // The list may be given in any order: "16,4,8" becomes 4, 8, 16, the ascending order that
        // ClampSpeed and the constructor need.
        std::sort(speeds.begin(), speeds.end());
        if (ok && !speeds.empty()) identity.writeSpeeds = speeds;
        else bad("WriteSpeeds", v);
    }
    if (const std::string v = lower(text("SpeedDescriptors")); !v.empty()) {
        if (v == "yes" || v == "no") identity.speedDescriptors = v == "yes";
        else bad("SpeedDescriptors", v);
    }
    if (const std::string v = text("Disc"); !v.empty()) {
        if (v == "CD-R") identity.disc = DiscType::CdR;
        else if (v == "CD-RW") identity.disc = DiscType::CdRw;
        else if (v == "CD-ROM") identity.disc = DiscType::CdRom;
        else bad("Disc", v);
    }
    if (const std::string v = text("Capacity"); !v.empty()) {
        const long blocks = std::atol(v.c_str());
        if (blocks > 0 && blocks < 0x7FFFFFFF) identity.capacity = static_cast<DWORD>(blocks);
        else bad("Capacity", v);
    }
    auto number = [&](const char* key, long low, long high) -> std::optional<long> {
        const std::string v = text(key);
        if (v.empty()) return std::nullopt;
        char* end = nullptr;
        // Base 0 accepts decimal, hexadecimal with 0x and octal with a leading 0, so an opcode may
        // be given as 0x2A or 42. The test of *end refuses trailing characters.
        const long value = std::strtol(v.c_str(), &end, 0);
        if (*end == '\0' && value >= low && value <= high) return value;
        bad(key, v);
        return std::nullopt;
    };
    auto yes = [&](const char* key, bool& flag) {
        const std::string v = lower(text(key));
        if (v.empty()) return;
        if (v == "yes" || v == "no") flag = v == "yes";
        else bad(key, v);
    };
    EmulatorFaults& faults = identity.faults;
    if (const auto n = number("BusyWrites", 0, 1000000)) faults.busyWrites = static_cast<int>(*n);
    if (const auto n = number("WriteErrorAt", 0, 0x7FFFFFFF)) faults.writeErrorLba = static_cast<DWORD>(*n);
    if (const auto n = number("BecomingReady", 0, 1000000)) faults.notReadyAfterLoad = static_cast<int>(*n);
    if (const auto n = number("BecomingReadyQualifier", 0, 1)) faults.notReadyQualifier = static_cast<BYTE>(*n);
    // The value is the qualifier, so 0 arms the fault too; only leaving the key out keeps the
    // drive's real medium state.
    if (const auto n = number("NoMedium", 0, 1)) faults.noMedium = static_cast<BYTE>(*n);
    if (const auto n = number("StuckCommand", 0, 0xFF)) faults.stuckOpcode = static_cast<BYTE>(*n);
    if (const auto n = number("CorruptBlock", 0, 0x7FFFFFFF)) faults.corruptBlock = static_cast<DWORD>(*n);
    if (const auto n = number("ReadErrorAt", 0, 0x7FFFFFFF)) faults.readErrorLba = static_cast<DWORD>(*n);
    if (const auto n = number("BlankPolls", 0, 1000000)) faults.blankPolls = static_cast<int>(*n);
    if (const auto n = number("ExitAtRecording", 0, 1000000)) faults.exitAtRecording = static_cast<int>(*n);
    yes("ReadHeaderRefused", faults.readHeaderRefused);
    yes("ZeroReadSpeedRefused", faults.zeroReadSpeedRefused);
    yes("SyncCacheFails", faults.syncCacheFails);
    yes("CloseSessionFails", faults.closeSessionFails);
    yes("PacketInvisibleTrack", faults.invisibleTrackShowsPacket);
    if (const std::string v = lower(text("BlankProgress")); !v.empty()) {
        if (v == "information" || v == "key-specific") faults.blankProgressKeySpecificOnly = v == "key-specific";
        else bad("BlankProgress", v);
    }
    const std::string image = text("Image");
    // The disc wants a Linux path, so the name is converted from code page 932 to UTF-8. Without a
    // key the folder is named after the section, which gives each drive letter a disc of its own.
    identity.image = Cp932ToUtf8(image.empty() ? GetSettingsFolder() + "emulated-" + section : image);
    return identity;
}

std::shared_ptr<ScsiDevice> OpenEmulatedMmcDrive(LPCSTR driveFile, char letter, DWORD* error)
{
    try {
        const char section[2] = {letter, '\0'};
        EmulatedIdentity identity = ReadEmulatedIdentity(driveFile, section);
        char address[64];
        // Without an address the target follows from the letter, C giving 2, so that drives do not
        // share one. An address that is present but malformed does not come here and keeps the
        // default.
        if (GetPrivateProfileStringA(section, "Address", "", address, sizeof address, driveFile) == 0)
            identity.address.target = static_cast<BYTE>(std::toupper(static_cast<unsigned char>(letter)) - 'A');
        return std::make_shared<EmulatedMmcDrive>(std::move(identity));
    } catch (...) {
        // Any exception is reported as lack of memory; the caller may pass null when it does not
        // want the code.
        if (error) *error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
}

}  // namespace kelm::platform

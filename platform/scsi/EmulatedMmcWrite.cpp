// The emulated drive's recording: write parameters (mode page 05), WRITE(10) at the next
// writable address, track-at-once tracks closed by SYNCHRONIZE CACHE, packets that end
// past their link blocks, CLOSE TRACK and CLOSE SESSION, and BLANK of a CD-RW.
//
// Design notes:
// (1) A WRITE is checked whole before anything is recorded (length, address, capacity,
//     faults), so a refused or failed WRITE leaves disc.img and disc.state as they were.
// (2) A track-at-once track is closed by SYNCHRONIZE CACHE: its size is the blocks
//     written and 2 run-out blocks; a further track of the session starts 150 blocks on.
// (3) A packet ends at SYNCHRONIZE CACHE or CLOSE TRACK: the next writable address moves
//     past 7 link blocks, so the packet's last block lies at that address - 8.
// (4) CLOSE SESSION with multi-session 3 leaves the disc appendable, the next track
//     11,400 blocks after the first session's end (lead-out, lead-in, pre-gap) or 6,900
//     after a later one's; with 0 or 1 the disc is complete.
// (5) In test-write mode a WRITE is checked and accepted and moves a simulated track on;
//     nothing is recorded, and SYNCHRONIZE CACHE or a close discards the simulated track.
// (6) A WRITE reaches the image and appends to the state (EmulatedDisc::Note); SYNCHRONIZE
//     CACHE and the closes write the state whole.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

#include "platform/Trace.h"
#include "platform/scsi/EmulatedMmcDriveDetail.h"

namespace kelm::platform::emulated {

namespace {

constexpr size_t kWritePageBytes = 52;
constexpr DWORD kRunOutBlocks = 2;
constexpr DWORD kTrackGap = 150;
constexpr DWORD kLinkBlocks = 7;
constexpr DWORD kMinimalBlankBlocks = 4500;

struct WriteParams {
    int writeType = 1;
    bool test = false;
    int multiSession = 3;
    int trackMode = 4;
    int blockType = 8;

    bool Packet() const { return writeType == 0; }
    bool Audio() const { return blockType == 0; }
    DWORD BlockBytes() const { return Audio() ? 2352 : 2048; }
};

WriteParams ParamsOf(const std::vector<BYTE>& page)
{
    WriteParams params;
    params.writeType = page[2] & 0x0F;
    params.test = page[2] & 0x10;
    params.multiSession = page[3] >> 6;
    params.trackMode = page[3] & 0x0F;
    params.blockType = page[4] & 0x0F;
    return params;
}

// The combinations the writers send: track-at-once data, packet data, track-at-once audio.
bool Accepted(const WriteParams& params)
{
    if (params.multiSession == 2) return false;
    const bool taoData = params.writeType == 1 && params.trackMode == 4 && params.blockType == 8;
    const bool packetData = params.writeType == 0 && params.trackMode == 5 && params.blockType == 8;
    const bool audio = params.writeType == 1 && (params.trackMode == 0 || params.trackMode == 2) && params.blockType == 0;
    return taoData || packetData || audio;
}

bool WriteAt(const std::string& path, uint64_t offset, const BYTE* data, size_t bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < bytes) {
        const ssize_t put = ::pwrite(fd, data + done, bytes - done, static_cast<off_t>(offset + done));
        if (put <= 0) break;
        done += static_cast<size_t>(put);
    }
    const bool written = done == bytes;
    ::close(fd);
    return written;
}

void EndPacket(DriveState& state)
{
    DiscTrack* open = state.disc.OpenTrack();
    if (open && open->packet && state.packetPending) open->nextWritable += kLinkBlocks;
    state.packetPending = false;
}

// Closes the open track, if any (design notes 2 and 3).
void CloseOpenTrack(DriveState& state)
{
    DiscTrack* open = state.disc.OpenTrack();
    if (!open) return;
    if (open->packet) {
        EndPacket(state);
        open->size = open->nextWritable - open->start;
        state.disc.nextTrackStart = open->start + open->size;
    } else {
        open->size = open->written + kRunOutBlocks;
        state.disc.nextTrackStart = open->start + open->size + kTrackGap;
    }
    open->closed = true;
    open->nextWritable = 0;
}

}  // namespace

std::vector<BYTE> DriveState::DefaultWritePage()
{
    std::vector<BYTE> page(kWritePageBytes, 0);
    page[0] = 0x05;
    page[1] = 0x32;
    page[2] = 0x01;       // track-at-once
    page[3] = 0xC0 | 4;   // next session allowed, data track
    page[4] = 8;          // mode 1, 2,048 bytes
    return page;
}

Sense SelectWritePage(DriveState& state, const BYTE* page, size_t length)
{
    if (page[1] != kWritePageBytes - 2 || length != kWritePageBytes) return kInvalidParameterField;
    std::vector<BYTE> selected(page, page + kWritePageBytes);
    selected[0] &= 0x3F;
    const WriteParams params = ParamsOf(selected);
    if (!Accepted(params)) return kInvalidParameterField;
    state.writePage = selected;
    if (params.Packet() && state.faults.invisibleTrackShowsPacket) state.invisibleShowsPacket = true;
    return kGood;
}

Sense Write10(DriveState& state, const EmulatedIdentity& identity, const Request& request, EmulatedCommand& logged)
{
    EmulatedDisc& disc = state.disc;
    const DWORD lba = request.Be32(2);
    const DWORD count = request.Be16(7);
    logged.lba = lba;
    logged.blocks = count;
    if (identity.driveClass == DriveClass::ReadOnly) return kInvalidOpcode;
    const WriteParams params = ParamsOf(state.writePage);
    if (request.direction != ScsiDirection::Out || request.length != count * params.BlockBytes() || count == 0)
        return kInvalidField;
    if (state.faults.busyWrites > 0) {
        --state.faults.busyWrites;
        return kLongWriteInProgress;
    }
    if (disc.complete) return kInvalidWriteAddress;
    DiscTrack* open = disc.OpenTrack();
    const DWORD expected = params.test && state.simulated ? state.simulated->nextWritable
                           : open                         ? open->nextWritable
                                                          : disc.nextTrackStart;
    if (lba != expected) return kInvalidWriteAddress;
    if (uint64_t{lba} + count > disc.capacity) return kLbaOutOfRange;
    if (state.faults.writeErrorLba && *state.faults.writeErrorLba >= lba && *state.faults.writeErrorLba < lba + count) {
        if (open && !params.test) {
            open->damaged = true;
            disc.Save();
        }
        return kWriteError;
    }
    if (params.test) {
        if (!state.simulated) {
            state.simulated = DiscTrack();
            state.simulated->start = lba;
        }
        state.simulated->nextWritable = lba + count;
        return kGood;
    }
    bool newSession = false;
    if (!open) {
        DiscTrack track;
        track.number = static_cast<int>(disc.tracks.size()) + 1;
        newSession = disc.sessionClosed.empty() || disc.sessionClosed.back();
        if (newSession) disc.sessionClosed.push_back(false);
        track.session = disc.SessionCount();
        track.start = lba;
        track.kind = params.Audio() ? TrackKind::Audio : TrackKind::Mode1;
        track.packet = params.Packet();
        track.closed = false;
        disc.tracks.push_back(track);
        open = &disc.tracks.back();
    }
    const bool recorded = params.Audio()
                              ? WriteAt(disc.TrackFilePath(*open), uint64_t{lba - open->start} * 2352, request.data, request.length)
                              : WriteAt(disc.FilePath("disc.img"), uint64_t{lba} * 2048, request.data, request.length);
    if (!recorded) {
        TraceFormat("emulated drive: the image in %s cannot be written\r\n", disc.Folder().c_str());
        return kWriteError;
    }
    open->nextWritable = lba + count;
    open->written = open->size = open->nextWritable - open->start;
    state.packetPending = open->packet;
    disc.Note(newSession);
    return kGood;
}

Sense SynchronizeCache(DriveState& state)
{
    if (state.faults.syncCacheFails) return kWriteError;
    state.simulated.reset();
    DiscTrack* open = state.disc.OpenTrack();
    if (!open) return kGood;
    if (open->packet) EndPacket(state);
    else CloseOpenTrack(state);
    state.disc.Save();
    return kGood;
}

Sense CloseTrackSession(DriveState& state, const Request& request)
{
    EmulatedDisc& disc = state.disc;
    const bool wasSimulated = state.simulated.has_value();
    state.simulated.reset();
    switch (request.cdb[2] & 0x07) {
    case 1: {  // close track
        const DWORD number = request.Be16(4);
        DiscTrack* open = disc.OpenTrack();
        if (open && number == static_cast<DWORD>(open->number)) {
            CloseOpenTrack(state);
            disc.Save();
            return kGood;
        }
        const bool lastClosed = !open && !disc.tracks.empty() && number == static_cast<DWORD>(disc.tracks.back().number);
        return lastClosed || wasSimulated ? kGood : kInvalidField;
    }
    case 2: {  // close session
        if (state.faults.closeSessionFails) return kWriteError;
        if (wasSimulated || ParamsOf(state.writePage).test) return kGood;
        if (DiscTrack* open = disc.OpenTrack()) {
            TraceFormat("emulated drive: CLOSE SESSION closes the open track %d first\r\n", open->number);
            CloseOpenTrack(state);
        }
        if (disc.sessionClosed.empty() || disc.sessionClosed.back()) return kGood;  // nothing open
        disc.sessionClosed.back() = true;
        const DiscTrack& last = disc.tracks.back();
        const DWORD end = last.start + last.size;
        if (ParamsOf(state.writePage).multiSession == 3) {
            disc.complete = false;
            disc.nextTrackStart = end + (disc.SessionCount() == 1 ? kFirstSessionGap : kLaterSessionGap);
        } else {
            disc.complete = true;
            disc.nextTrackStart = end;
        }
        disc.Save();
        return kGood;
    }
    default:
        return kInvalidField;
    }
}

Sense Blank(DriveState& state, const EmulatedIdentity& identity, const Request& request)
{
    if (identity.driveClass == DriveClass::ReadOnly || identity.driveClass == DriveClass::CdR) return kInvalidOpcode;
    EmulatedDisc& disc = state.disc;
    if (disc.type != DiscType::CdRw) return kIncompatibleMedium;
    const BYTE type = request.cdb[1] & 0x07;
    if (type > 1) return kInvalidField;
    const bool full = type == 0;
    if (full) {
        std::error_code ignored;
        for (const DiscTrack& track : disc.tracks)
            if (track.kind != TrackKind::Mode1) std::filesystem::remove(disc.TrackFilePath(track), ignored);
        std::filesystem::resize_file(disc.FilePath("disc.img"), 0, ignored);
    }
    disc.tracks.clear();
    disc.sessionClosed.clear();
    disc.complete = false;
    disc.nextTrackStart = 0;
    state.simulated.reset();
    state.packetPending = false;
    disc.Save();
    if (request.cdb[1] & 0x10) {  // immediate: the drive reports progress while "blanking"
        state.blankPollsLeft = state.blankPollsTotal = std::max(0, state.faults.blankPolls);
        state.blankBlocks = full ? disc.capacity : kMinimalBlankBlocks;
    }
    return kGood;
}

Sense BlankProgress(DriveState& state)
{
    const int total = std::max(1, state.blankPollsTotal);
    const DWORD blocksLeft = static_cast<DWORD>(uint64_t{state.blankBlocks} * state.blankPollsLeft / total);
    const WORD done = static_cast<WORD>(uint64_t{65536} * (total - state.blankPollsLeft) / total);
    --state.blankPollsLeft;
    Sense sense = kFormatInProgress;
    if (!state.faults.blankProgressKeySpecificOnly) {
        sense.informationValid = true;
        sense.information = blocksLeft;
    }
    sense.keySpecific[0] = 0x80;  // SKSV: the progress indication is valid
    sense.keySpecific[1] = static_cast<BYTE>(done >> 8);
    sense.keySpecific[2] = static_cast<BYTE>(done);
    return sense;
}

}  // namespace kelm::platform::emulated

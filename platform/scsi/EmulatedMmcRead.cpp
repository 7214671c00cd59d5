// The emulated drive's answers about the disc and its reads: disc and track information,
// the TOC in its formats, READ HEADER, READ CD, READ(10) and READ CAPACITY.
#include <algorithm>
#include <cstring>

#include "platform/scsi/EmulatedMmcDriveDetail.h"

namespace kelm::platform::emulated {

namespace {

// The lead-in start an unwritten CD-R and CD-RW report in their ATIP (97:26:66, 97:22:04).
constexpr DWORD kCdrLeadInFrames = (97 * 60 + 26) * 75 + 66;
// As a frame count this is (97 * 60 + 22) * 75 + 4 = 438,154. It is already an absolute disc time,
// so StoreMsf takes it without the 150 frames that LBAs need.
constexpr DWORD kCdrwLeadInFrames = (97 * 60 + 22) * 75 + 4;

// A track as READ TRACK INFORMATION describes it, recorded or the invisible one.
struct TrackView {
    int number = 0, session = 0;
    // nextWritable means something only while nextWritableValid is set; a closed track leaves both
    // it and freeBlocks at 0.
    DWORD start = 0, size = 0, freeBlocks = 0, nextWritable = 0;
    bool nextWritableValid = false, blank = false, packet = false, damaged = false;
    // These are the low nibbles of reply bytes 5 and 6; a dataMode of 0x0F says the data mode is
    // not known or does not apply.
    BYTE trackMode = 4, dataMode = 1;
};

// The Q sub-channel control nibble: bit 2 marks data, bit 0 marks a track written in packets. The
// TOC and PMA entries use it beside the ADR nibble, and ViewOf reports it as the track mode.
BYTE ControlOf(const DiscTrack& track)
{
    if (track.kind == TrackKind::Audio) return 0x0;
    return track.packet ? 0x5 : 0x4;
}

// An open track takes the next writes itself, and a complete disc takes none, so in both cases
// there is no invisible track to report.
bool HasInvisibleTrack(EmulatedDisc& disc) { return !disc.complete && !disc.OpenTrack(); }

// The session an invisible track belongs to: the open one, else a new, empty one.
int InvisibleSession(const EmulatedDisc& disc)
{
    // With two sessions, an open second one gives 2 and a closed one gives 3. The empty test must
    // come first, since back() on an empty vector is undefined.
    const bool lastOpen = !disc.sessionClosed.empty() && !disc.sessionClosed.back();
    return lastOpen ? disc.SessionCount() : disc.SessionCount() + 1;
}

TrackView ViewOf(const EmulatedDisc& disc, const DiscTrack& track)
{
    TrackView view;
    view.number = track.number;
    view.session = track.session;
    view.start = track.start;
    view.packet = track.packet;
    view.damaged = track.damaged;
    view.trackMode = ControlOf(track);
    view.dataMode = track.kind == TrackKind::Audio ? 0x0F : track.kind == TrackKind::Mode1 ? 1 : 2;
    if (track.closed) {
        view.size = track.size;
    } else {  // reserved to the end of the disc while it is written
        // With capacity 360,000, start 1,000 and nextWritable 1,500, the size is 359,000 and the
        // free blocks are 358,500: size counts from the track start, free space from the write
        // position.
        view.size = disc.capacity - track.start;
        view.nextWritable = track.nextWritable;
        view.nextWritableValid = true;
        view.freeBlocks = disc.capacity - track.nextWritable;
    }
    return view;
}

TrackView InvisibleView(const DriveState& state)
{
    const EmulatedDisc& disc = state.disc;
    TrackView view;
    view.number = disc.tracks.empty() ? 1 : disc.tracks.back().number + 1;
    view.session = InvisibleSession(disc);
    view.start = view.nextWritable = disc.nextTrackStart;
    // The comparison keeps the unsigned subtraction from wrapping to a huge size when the next
    // track would start at or past the capacity.
    view.size = view.freeBlocks = disc.capacity > disc.nextTrackStart ? disc.capacity - disc.nextTrackStart : 0;
    view.nextWritableValid = true;
    view.blank = true;
    view.trackMode = 4;
    view.dataMode = 0x0F;
    if (state.invisibleShowsPacket) {  // as some drives report once packet parameters were sent
        view.trackMode = 5;
        view.dataMode = 1;
    }
    return view;
}

}  // namespace

Sense ReadDiscInformation(DriveState& state, const Request& request)
{
    EmulatedDisc& disc = state.disc;
    std::vector<BYTE> reply(34, 0);
    // The length field does not count its own two bytes: 34 - 2 = 32.
    StoreBe16(&reply[0], 32);
    BYTE status, lastState;
    int sessions = disc.SessionCount(), firstInLast, lastInLast;
    const int lastTrack = disc.tracks.empty() ? 0 : disc.tracks.back().number;
    if (disc.complete) {
        status = 2;
        lastState = 3;
    } else if (disc.Blank()) {
        status = 0;
        lastState = 0;
    } else {
        status = 1;
        // An open session that already holds the last track is incomplete (1); one that has no
        // track yet is empty (0).
        lastState = InvisibleSession(disc) == disc.SessionCount() && disc.tracks.back().session == disc.SessionCount() ? 1 : 0;
    }
    // After one closed session with tracks 1 to 3 and no open track, the reply names session 2 as
    // the last, with track 4 as both its first and last track.
    if (HasInvisibleTrack(disc) && InvisibleSession(disc) > disc.SessionCount()) {
        sessions = InvisibleSession(disc);  // the empty session the next track opens
        lastState = 0;
        firstInLast = lastInLast = lastTrack + 1;
    } else {
        // An open track is itself the last one, so nothing is added. With tracks 1 and 2 closed in
        // a session still open, the invisible track 3 is the last, and the loop finds 1 as the
        // first.
        firstInLast = lastInLast = lastTrack + (HasInvisibleTrack(disc) ? 1 : 0);
        for (const DiscTrack& track : disc.tracks)
            if (track.session == sessions) {
                firstInLast = track.number;
                break;
            }
    }
    // Bit 4 is erasable, bits 2-3 the state of the last session, bits 0-1 the disc status. An
    // appendable CD-RW whose last session is empty gives 0x10 | 0 << 2 | 1 = 0x11.
    reply[2] = static_cast<BYTE>((disc.type == DiscType::CdRw ? 0x10 : 0) | lastState << 2 | status);
    reply[3] = 1;
    reply[4] = static_cast<BYTE>(sessions);
    reply[5] = static_cast<BYTE>(firstInLast);
    reply[6] = static_cast<BYTE>(lastInLast);
    reply[7] = 0x20;  // unrestricted use
    // Disc type 0x20 stands for CD-ROM XA, which one mode 2 track is enough to make; 0x00 covers
    // audio and plain mode 1 discs.
    reply[8] = std::any_of(disc.tracks.begin(), disc.tracks.end(),
                           [](const DiscTrack& track) { return track.kind == TrackKind::Mode2Form1 || track.kind == TrackKind::Mode2Form2; })
                   ? 0x20
                   : 0x00;
    if (disc.complete) {
        // Eight bytes cover both the next lead-in address (16-19) and the last possible lead-out
        // (20-23); all ones tell the host that nothing more can be added.
        std::memset(&reply[16], 0xFF, 8);
    } else {
        StoreMsf(&reply[17], disc.Blank() ? (disc.type == DiscType::CdRw ? kCdrwLeadInFrames : kCdrLeadInFrames)
                                          : disc.nextTrackStart + 150);
        StoreMsf(&reply[21], disc.capacity + 150);
    }
    return request.Reply(reply, request.Be16(7));
}

Sense ReadTrackInformation(DriveState& state, const Request& request)
{
    EmulatedDisc& disc = state.disc;
    const DWORD number = request.Be32(2);
    const bool invisible = HasInvisibleTrack(disc);
    TrackView view;
    // The low two bits of CDB byte 1 say how to read the number in bytes 2-5. Each accepted case
    // fills the same view, so the reply is encoded in one place below.
    switch (request.cdb[1] & 0x03) {
    case 0: {  // by LBA
        // A track found at the LBA wins. Otherwise the address may lie in the unwritten space,
        // which belongs to the invisible track or to the open one, never both, as
        // HasInvisibleTrack requires that no track is open. Capacity itself is already out of
        // range.
        if (const DiscTrack* track = disc.TrackAt(number)) view = ViewOf(disc, *track);
        else if (invisible && number >= disc.nextTrackStart && number < disc.capacity) view = InvisibleView(state);
        else if (DiscTrack* open = disc.OpenTrack(); open && number >= open->start && number < disc.capacity) view = ViewOf(disc, *open);
        else return kInvalidField;
        break;
    }
    case 1: {  // by track number; 0xFF names the invisible track
        const DWORD last = disc.tracks.empty() ? 0 : disc.tracks.back().number;
        // Indexing by number - 1 relies on tracks being numbered from 1 without gaps, in the order
        // they are stored.
        if (number >= 1 && number <= last) view = ViewOf(disc, disc.tracks[number - 1]);
        else if (invisible && (number == last + 1 || number == 0xFF)) view = InvisibleView(state);
        else return kInvalidField;
        break;
    }
    default:
        return kInvalidField;
    }
    std::vector<BYTE> reply(28, 0);
    StoreBe16(&reply[0], 26);
    reply[2] = static_cast<BYTE>(view.number);
    reply[3] = static_cast<BYTE>(view.session);
    reply[5] = static_cast<BYTE>((view.damaged ? 0x20 : 0) | view.trackMode);
    reply[6] = static_cast<BYTE>((view.blank ? 0x40 : 0) | (view.packet ? 0x20 : 0) | view.dataMode);
    reply[7] = view.nextWritableValid ? 0x01 : 0x00;
    StoreBe32(&reply[8], view.start);
    StoreBe32(&reply[12], view.nextWritableValid ? view.nextWritable : 0);
    StoreBe32(&reply[16], view.freeBlocks);
    // Bytes 20-23, the fixed packet size, stay zero, which is why the size goes to 24 and not to
    // 20.
    StoreBe32(&reply[24], view.size);
    return request.Reply(reply, request.Be16(7));
}

Sense ReadToc(DriveState& state, const Request& request)
{
    const EmulatedDisc& disc = state.disc;
    const bool msf = request.cdb[1] & 0x02;
    const BYTE number = request.cdb[6];
    const int closedSessions = disc.ClosedSessionCount();
    std::vector<const DiscTrack*> listed;  // tracks of complete sessions
    for (const DiscTrack& track : disc.tracks)
        if (track.session <= closedSessions && track.closed) listed.push_back(&track);
    std::vector<BYTE> reply(4, 0);
    // Appends one 8-byte TOC entry and fills it by index, because resize may move the buffer and
    // would leave an earlier pointer dangling.
    auto descriptor = [&](const DiscTrack& track, BYTE point, DWORD lba) {
        const size_t at = reply.size();
        reply.resize(at + 8, 0);
        // The high nibble 1 is the ADR for position data; a data track written without packets
        // gives 0x14, an audio track 0x10.
        reply[at + 1] = static_cast<BYTE>(0x10 | ControlOf(track));
        reply[at + 2] = point;
        StoreAddress(&reply[at + 4], lba, msf);
    };
    switch (request.cdb[2] & 0x0F) {
    case 0:  // the tracks of complete sessions and their lead-out
        // With no complete session the reply is the bare 4-byte header, its first and last track
        // numbers 0, and the command still succeeds.
        if (!listed.empty()) {
            const DiscTrack& last = *listed.back();
            // 0xAA asks for the lead-out alone: it passes this check, matches no track number in
            // the loop below, and leaves just the final entry.
            if (number > last.number && number != 0xAA) return kInvalidField;
            reply[2] = 1;
            reply[3] = static_cast<BYTE>(last.number);
            for (const DiscTrack* track : listed)
                if (number == 0 || track->number >= number) descriptor(*track, static_cast<BYTE>(track->number), track->start);
            descriptor(last, 0xAA, last.start + last.size);
        }
        break;
    case 1:  // the first track of the last complete session
        if (!listed.empty()) {
            // In this format bytes 2 and 3 hold the first and last complete session numbers, not
            // track numbers.
            reply[2] = 1;
            reply[3] = static_cast<BYTE>(closedSessions);
            const auto first = std::find_if(listed.begin(), listed.end(),
                                            [&](const DiscTrack* track) { return track->session == closedSessions; });
            descriptor(**first, static_cast<BYTE>((*first)->number), (*first)->start);
        }
        break;
    case 3:  // the PMA: one entry per recorded track, its start as P-time, its end as time
        if (disc.type == DiscType::CdRom) return kInvalidField;
        // Unlike format 0 this also lists tracks of a session still open, in 11-byte entries.
        for (const DiscTrack& track : disc.tracks) {
            const size_t at = reply.size();
            reply.resize(at + 11, 0);
            reply[at + 1] = static_cast<BYTE>(0x10 | ControlOf(track));
            reply[at + 3] = static_cast<BYTE>(track.number);
            // An open track ends at its write position. Start 1,000 with nextWritable 1,500 gives
            // 1,000 + 500 + 150 = frame 1,650, or 00:22:00.
            StoreMsf(&reply[at + 4], track.start + (track.closed ? track.size : track.nextWritable - track.start) + 150);
            StoreMsf(&reply[at + 8], track.start + 150);
        }
        break;
    case 4:  // ATIP
        if (disc.type == DiscType::CdRom) return kInvalidField;
        reply.resize(28, 0);
        reply[4] = 0x51;                    // indicative writing power 5, reference speed 1
        reply[5] = 0x40;                    // unrestricted use
        reply[6] = static_cast<BYTE>(0x80 | (disc.type == DiscType::CdRw ? 0x40 : 0));
        StoreMsf(&reply[8], disc.type == DiscType::CdRw ? kCdrwLeadInFrames : kCdrLeadInFrames);
        StoreMsf(&reply[12], disc.capacity + 150);
        break;
    default:
        return kInvalidField;
    }
    // The length is set last because each format grows the reply differently. Two tracks and a
    // lead-out in format 0 make 4 + 3 * 8 = 28 bytes, so the field says 26.
    StoreBe16(&reply[0], static_cast<WORD>(reply.size() - 2));
    return request.Reply(reply, request.Be16(7));
}

Sense ReadHeader(DriveState& state, const Request& request)
{
    const DWORD lba = request.Be32(2);
    const DiscTrack* track = state.disc.TrackAt(lba);
    // Belonging to a track is not enough: a block past the written part has no header to read and
    // counts as unrecorded.
    if (!track || lba >= track->start + track->written) return kLbaOutOfRange;
    std::vector<BYTE> reply(8, 0);
    reply[0] = track->kind == TrackKind::Audio ? 0 : track->kind == TrackKind::Mode1 ? 1 : 2;
    StoreAddress(&reply[4], lba, request.cdb[1] & 0x02);
    return request.Reply(reply, request.Be16(7));
}

namespace {

// Reads `count` blocks from `lba` track by track; each block `blockBytes` long, made by
// `readRun` (disc, lba, count, out) for one track's run.
template <class ReadRun>
Sense ReadRuns(const EmulatedDisc& disc, DWORD lba, DWORD count, DWORD blockBytes, BYTE* out, ReadRun readRun)
{
    // Each pass covers the part of the request inside one track. If blocks 0-99 are one track and
    // the next begins at 100, a read of 30 from LBA 90 becomes runs of 10 and 20. On an error,
    // runs already done stay in the buffer.
    while (count > 0) {
        const DiscTrack* track = disc.TrackAt(lba);
        if (!track || lba >= track->start + track->written) return kLbaOutOfRange;
        // The check above ensures lba lies below the written end, so this subtraction cannot wrap
        // and the run is at least 1, which keeps the loop moving.
        const DWORD run = std::min(count, track->start + track->written - lba);
        const Sense sense = readRun(*track, lba, run, out);
        if (!sense.Ok()) return sense;
        lba += run;
        count -= run;
        // Widening to size_t first makes the product use the pointer-size type where that is wider
        // than a DWORD.
        out += size_t{run} * blockBytes;
    }
    return kGood;
}

}  // namespace

Sense ReadCd(DriveState& state, const Request& request)
{
    const EmulatedDisc& disc = state.disc;
    const BYTE expected = (request.cdb[1] >> 2) & 0x07;
    const DWORD lba = request.Be32(2);
    const DWORD count = LoadBe(&request.cdb[6], 3);
    const BYTE flags = request.cdb[9];
    // Two selections are served: 0x10, user data alone, and 0x58, sub-header, user data and
    // EDC/ECC. Sub-channel data, asked for in the low bits of byte 10, is refused.
    if ((request.cdb[10] & 0x07) != 0 || (flags != 0x10 && flags != 0x58)) return kInvalidField;
    // A count of zero is a valid command that moves nothing, so the LBA is not looked at, but a
    // buffer length other than 0 is still a mismatch.
    if (count == 0) return request.length == 0 ? kGood : kInvalidField;
    // The first block is looked up before the length is checked, because its track kind sets the
    // block size; an unrecorded start therefore answers 5/21/00 even if the length is wrong too.
    const DiscTrack* first = disc.TrackAt(lba);
    if (!first || lba >= first->start + first->written) return kLbaOutOfRange;
    // Every block of the command is as long as the first's (one sector kind per read).
    const DWORD blockBytes = flags == 0x58 ? 2336 : EmulatedDisc::UserBytes(first->kind);
    // Ten blocks with flags 0x58 need 10 * 2,336 = 23,360 bytes. There is no short reply with a
    // residual here, as Request::Reply would give.
    if (request.direction != ScsiDirection::In || request.length != count * blockBytes) return kInvalidField;
    return ReadRuns(disc, lba, count, blockBytes, request.data, [&](const DiscTrack& track, DWORD at, DWORD run, BYTE* out) {
        const bool mode2 = track.kind == TrackKind::Mode2Form1 || track.kind == TrackKind::Mode2Form2;
        // Expected sector types: 1 CD-DA, 2 mode 1, 3 mode 2 of either form, 4 form 1, 5 form 2.
        const bool matches = expected == 0 || (expected == 1 && track.kind == TrackKind::Audio) ||
                             (expected == 2 && track.kind == TrackKind::Mode1) || (expected == 3 && mode2) ||
                             (expected == 4 && track.kind == TrackKind::Mode2Form1) ||
                             (expected == 5 && track.kind == TrackKind::Mode2Form2);
        // Tested for each track's run, so a read that begins in the right kind of track and
        // crosses into another fails at the boundary.
        if (!matches) return kIllegalTrackMode;
        if (flags == 0x58) {
            if (!mode2) return kIllegalTrackMode;
            return disc.ReadMode2Sectors(at, run, out) ? kGood : kLbaOutOfRange;
        }
        // With no expected type given, a read may go from mode 1 into form 1, both 2,048 bytes a
        // block, but not into a kind of another block length, which would break the output stride.
        if (EmulatedDisc::UserBytes(track.kind) != blockBytes) return kIllegalTrackMode;
        return disc.ReadUserData(at, run, out) ? kGood : kLbaOutOfRange;
    });
}

Sense Read10(DriveState& state, const Request& request)
{
    const DWORD lba = request.Be32(2);
    const DWORD count = request.Be16(7);
    // Four blocks need 8,192 bytes. A count of zero is accepted with any direction, as long as the
    // length is 0 too.
    if (request.length != count * 2048 || (count && request.direction != ScsiDirection::In)) return kInvalidField;
    return ReadRuns(state.disc, lba, count, 2048, request.data, [&](const DiscTrack& track, DWORD at, DWORD run, BYTE* out) {
        // READ(10) is fixed at 2,048-byte blocks, so audio and form 2 tracks answer 5/64/00 and
        // have to be read with READ CD.
        if (track.kind != TrackKind::Mode1 && track.kind != TrackKind::Mode2Form1) return kIllegalTrackMode;
        return state.disc.ReadUserData(at, run, out) ? kGood : kLbaOutOfRange;
    });
}

Sense ReadCapacity(DriveState& state, const Request& request)
{
    DWORD last = 0;
    // The last track with anything written decides, so an empty track at the end does not count.
    // Start 0 with 300 blocks written gives 299; a disc with nothing written gives 0.
    for (const DiscTrack& track : state.disc.tracks)
        if (track.written) last = track.start + track.written - 1;
    std::vector<BYTE> reply(8, 0);
    StoreBe32(&reply[0], last);
    StoreBe32(&reply[4], 2048);
    // This CDB has no allocation length field, so the fixed 8 stands in for it and the transfer
    // length must be 8.
    return request.Reply(reply, 8);
}

}  // namespace kelm::platform::emulated

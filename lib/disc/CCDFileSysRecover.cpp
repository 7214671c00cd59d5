// Finding a file system again after an interrupted write: the identification block that
// follows each temporary image, and the recovery open that takes up its Joliet path table.
#include <algorithm>
#include <vector>

#include "lib/disc/CCDFileSys.h"
#include "platform/Trace.h"

namespace {

/// The search never looks at or below this address (the first session's lead-in area and
/// descriptors lie there).
constexpr DWORD kLowestSearchAddress = 450;
constexpr DWORD kStepAfterReadable = 7;
constexpr int kTrackBlank = 0x40;      ///< track information byte 6
constexpr int kTrackPacket = 0x20;     ///< track information byte 6
constexpr int kPacketDataTrack = 5;    ///< byte 5: data recorded incrementally, no damage or copy
constexpr int kDataMode1 = 1;
/// An identification block ends a packet-written track: on a closed track it lies among its
/// last blocks (run-out and link blocks follow it), on an open one 8 before the next
/// writable address.
constexpr DWORD kPacketTail = 11;
constexpr DWORD kOpenPacketTail = 8;

/// Room for one block of whatever length the drive reads now (an audio track's 2,352 bytes
/// after a track was read), and at least a data block.
size_t BlockRoom(const CCDRipper& drive)
{
    return std::max<size_t>(size_t(std::max(drive.GetNowReadBlockLen(), 0)), kelm::disc::kCdfsBlockLength);
}

}  // namespace

bool CCDFileSys::ExamineIdentification(DWORD lba, LONG* previous, DWORD* count, bool* readable)
{
    std::vector<BYTE> block(BlockRoom(*this));
    const bool read = ReadLogicalBlock(block.data(), lba, 1) != 0;
    if (readable != nullptr) *readable = read;
    if (!read) return false;
    const auto fields = kelm::disc::DecodeIdentification(block);
    if (!fields) return false;
    SetJolietPathTable(fields->dwJolietPathTableSize, fields->dwJolietPathTable);
    if (previous != nullptr) *previous = fields->lPreviousAddress;
    if (count != nullptr) *count = fields->dwCount;
    return true;
}

bool CCDFileSys::SearchIdentification(DWORD start, LONG* previous, DWORD* count, DWORD* found)
{
    // The tracks, to step from one into the one before it.
    struct Span {
        DWORD first, end;
    };
    std::vector<Span> tracks;
    DISCINFO disc{};
    if (ReadDiscInfo(&disc) != 0) {
        for (int number = 1; number <= disc.iLastSessionLastTrack; ++number) {
            TRACKINFO track{};
            if (ReadTrackInfo(&track, number) == 0) break;
            if ((track.iByte6 & kTrackBlank) != 0) continue;
            const DWORD end = track.iNwaValid != 0 ? track.dwNextWritable : track.dwTrackStart + track.dwTrackSize;
            tracks.push_back({track.dwTrackStart, end});
        }
    }
    const auto trackOf = [&](DWORD lba) {
        for (size_t i = tracks.size(); i-- > 0;)
            if (lba >= tracks[i].first && lba < tracks[i].end) return int(i);
        return -1;
    };
    DWORD at = start;
    int track = trackOf(at);
    while (at > kLowestSearchAddress) {
        bool readable = false;
        if (ExamineIdentification(at, previous, count, &readable)) {
            *found = at;
            return true;
        }
        const DWORD step = readable ? kStepAfterReadable : 1;
        if (track >= 0 && at < tracks[size_t(track)].first + step) {
            // Past the start of this track: on from the last block of the one before.
            if (track == 0) return false;
            --track;
            at = tracks[size_t(track)].end - 1;
            continue;
        }
        if (at < step) return false;
        at -= step;
        if (track < 0) track = trackOf(at);
    }
    return false;
}

int CCDFileSys::CheckTmpCDFS(DWORD address, int checkSessions, int walk, LONG* previous, DWORD* count, void* /*unused*/)
{
    const auto notFound = [this] {
        SetJolietPathTable(0, 0);
        return 0;
    };
    LONG ignoredPrevious = 0;
    DWORD ignoredCount = 0;
    if (previous == nullptr) previous = &ignoredPrevious;
    if (count == nullptr) count = &ignoredCount;
    DISCINFO disc{};
    if (ReadDiscInfo(&disc) == 0) return notFound();

    if (walk != 0) {
        if (address == 0xFFFFFFFF) return notFound();
        const LONG given = *previous;
        DWORD found = 0;
        if (given <= 0) return SearchIdentification(address, previous, count, &found) ? 1 : notFound();
        if (!SearchIdentification(DWORD(given), previous, count, &found)) return notFound();
        if (found != DWORD(given)) return 1;
        // The given block itself: the image before it, else an older one further back.
        if (*count > 1 && *previous > 0 && ExamineIdentification(DWORD(*previous), previous, count)) return 1;
        return SearchIdentification(DWORD(given) - 1, previous, count, &found) ? 1 : notFound();
    }

    if (disc.iLastSessionState != 1 && checkSessions != 0) {
        DISCTOC toc{};
        if (ReadDiscToc(&toc) == 0) return -1;
        if (toc.iLastSession > 1) ExamineIdentification(DWORD(toc.iLastSessionStart), previous, count);
        return notFound();
    }
    // The last recorded track of the last session: the blank one after it (on an
    // appendable disc) says nothing of what was written, whatever mode it reports.
    TRACKINFO track{};
    int number = disc.iLastSessionLastTrack;
    for (; number >= std::max(1, disc.iLastSessionFirstTrack); --number) {
        if (ReadTrackInfo(&track, number) == 0) return -1;
        if ((track.iByte6 & kTrackBlank) == 0) break;
    }
    if (number < std::max(1, disc.iLastSessionFirstTrack)) return notFound();
    if (track.iByte5 != kPacketDataTrack || (track.iByte6 & 0x0F) != kDataMode1) return 0;
    const LONG at = *previous > 0 ? *previous : LONG(address) - LONG(kOpenPacketTail);
    return at > 0 && ExamineIdentification(DWORD(at), previous, count) ? 1 : -1;
}

CDFSFRM* CCDFileSys::OpenRestoreCDFS(const char* name, int mode, LONG* previous, int* result)
{
    kelm::platform::TraceFormat("**** OpenRestoreCDFS ****");
    int code = 253;
    DISCINFO disc{};
    if (ReadDiscInfo(&disc) != 0) {
        for (int number = disc.iLastSessionLastTrack; number >= 1; --number) {
            TRACKINFO track{};
            if (ReadTrackInfo(&track, number) == 0) break;
            if ((track.iByte6 & kTrackBlank) != 0) continue;
            SetJolietPathTable(0, 0);
            if ((track.iByte6 & kTrackPacket) == 0) {
                m_dwRestoreStart = track.dwTrackStart;
            } else {
                // The identification block: at the caller's address, else the last readable
                // block among the track's last ones.
                LONG at = previous != nullptr && *previous > 0 ? *previous : 0;
                DWORD count = 0;
                if (at == 0) {
                    const bool open = track.iNwaValid != 0;
                    const DWORD end = open ? track.dwNextWritable : track.dwTrackStart + track.dwTrackSize;
                    const DWORD lowest = end - std::min(end - track.dwTrackStart, open ? kOpenPacketTail : kPacketTail);
                    for (DWORD lba = end - (open ? kOpenPacketTail : 1); lba >= lowest && lba > track.dwTrackStart; --lba) {
                        std::vector<BYTE> block(BlockRoom(*this));
                        if (ReadLogicalBlock(block.data(), lba, 1) != 0) {
                            at = LONG(lba);
                            break;
                        }
                    }
                }
                LONG found = at;
                if (at <= 0 || CheckTmpCDFS(DWORD(at) + kOpenPacketTail, 0, 0, &found, &count) != 1) continue;
                if (previous != nullptr) *previous = at;
            }
            CDFSFRM* fs = OpenCDFS(name, mode, &code);
            m_dwRestoreStart = 0xFFFFFFFF;
            if (fs != nullptr) {
                if (result != nullptr) *result = 0;
                return fs;
            }
        }
    }
    SetJolietPathTable(0, 0);
    m_dwRestoreStart = 0xFFFFFFFF;
    if (result != nullptr) *result = code;
    return nullptr;
}

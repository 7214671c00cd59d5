/*
 * Lists and reads audio tracks through libcdio behind Win32-style handles and error codes. A
 * source path is converted and classified first: a folder is searched for files, anything else
 * that exists is opened as a disc and its audio tracks are collected. Opening one track repeats
 * that path and hands the disc to a registered object, which the read, seek and size calls look up
 * again by handle. The exported functions are noexcept, so each gives NoThrow a fallback result
 * for a body that may allocate.
 */
#include "platform/CdAudio.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include <cdio/cdio.h>
#include <cdio/logging.h>

#include "platform/CodePage.h"
#include "platform/KernelObject.h"
#include "platform/NoThrow.h"
#include "platform/Trace.h"
#include "platform/WinError.h"
#include "platform/WinFile.h"

namespace kelm::platform {

namespace {

constexpr TraceTag kTrace("@CdAudio");

// libcdio reports through one process-wide handler (design note 3).
void RouteLibcdioLog(cdio_log_level_t level, const char message[])
{
    if (level >= CDIO_LOG_WARN) kTrace("libcdio: %s", message);
}

// Lets a unique_ptr own the disc, so each early return after a successful open also releases it.
struct DiscCloser {
    void operator()(CdIo_t* disc) const noexcept { cdio_destroy(disc); }
};
using DiscPtr = std::unique_ptr<CdIo_t, DiscCloser>;

struct DiscTrack {
    unsigned number = 0;
    lsn_t firstLsn = 0;
    uint32_t frames = 0;
};

// Opens the disc in a drive or an image; null with the reason in *error.
DiscPtr OpenDisc(const std::string& sourceUtf8, PathKind kind, DWORD* error)
{
    // The handler must be in place before the first cdio_open, which may already log; threads
    // racing here wait until it is set.
    static std::once_flag logRouted;
    std::call_once(logRouted, [] { cdio_log_set_handler(RouteLibcdioLog); });
    DiscPtr disc(cdio_open(sourceUtf8.c_str(), DRIVER_UNKNOWN));
    if (!disc) {
        kTrace("no disc libcdio can read: %s", sourceUtf8.c_str());
        *error = kind == PathKind::Other ? ERROR_NOT_READY : ERROR_BAD_FORMAT;
    }
    return disc;
}

// The audio tracks of an open disc, in track order (design note 2).
DWORD ReadAudioTracks(CdIo_t* disc, std::vector<DiscTrack>& tracks)
{
    const track_t first = cdio_get_first_track_num(disc);
    const track_t count = cdio_get_num_tracks(disc);
    if (first == CDIO_INVALID_TRACK || count == CDIO_INVALID_TRACK) return ERROR_NOT_READY;
    // Numbering may start above 1: first 3 with count 2 visits tracks 3 and 4. The counter is
    // wider than track_t so that it cannot wrap.
    for (unsigned number = first; number < unsigned(first) + count; ++number) {
        const track_t track = static_cast<track_t>(number);
        if (cdio_get_track_format(disc, track) != TRACK_FORMAT_AUDIO) continue;
        const lsn_t lsn = cdio_get_track_lsn(disc, track);
        const unsigned frames = cdio_get_track_sec_count(disc, track);
        // One unusable start fails the whole disc. Entries may already be in the vector then, so
        // callers must drop it on any error.
        if (lsn == CDIO_INVALID_LSN) return ERROR_NOT_READY;
        tracks.push_back({number, lsn, frames});
    }
    return tracks.empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}

// Pads to at least two digits: 7 gives "Track07.cda", 100 gives "Track100.cda".
std::string TrackFileName(unsigned number)
{
    char name[32];
    std::snprintf(name, sizeof name, "Track%02u.cda", number);
    return name;
}

// The number of a track file name "TrackNN.cda" (letters of any case); 0 when the name is
// of another form.
unsigned TrackNumberOfName(const std::string& name)
{
    // "track" and ".cda" take 9 characters, so a longer name has at least one character between
    // them.
    if (name.size() <= 9 || !BeginsNoCase(name, "track") || !EndsNoCase(name, ".cda")) return 0;
    unsigned number = 0;
    for (size_t i = 5; i < name.size() - 4; ++i) {
        // Testing the limit before multiplying keeps number at or below 10,009, so a long run of
        // digits cannot overflow it. "Track0.cda" also ends as 0 and counts as no track.
        if (!std::isdigit(static_cast<unsigned char>(name[i])) || number > 1000) return 0;
        number = number * 10 + static_cast<unsigned>(name[i] - '0');
    }
    return number;
}

// Splits a track path "SOURCE/NAME" (design note 1); false when it has no SOURCE.
bool SplitTrackPath(LPCSTR path, std::string& source, std::string& name)
{
    if (path == nullptr) return false;
    const size_t separator = FindLastPathSeparator(path);
    // A separator at index 0 would leave an empty source, so "/Track01.cda" is refused like a bare
    // name.
    if (separator == std::string::npos || separator == 0) return false;
    source.assign(path, separator);
    name.assign(path + separator + 1);
    return true;
}

DWORD ListFolderTracks(const std::string& folderCp932, std::vector<CdAudioTrackFile>& tracks)
{
    WIN32_FIND_DATAA found;
    const std::string pattern = folderCp932 + "/*.cda";
    FindHandle search(FindFirstFileA(pattern.c_str(), &found));
    if (!search) return GetLastError() == ERROR_PATH_NOT_FOUND ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND;
    do {
        // In a do-while, continue still evaluates the condition, so the search moves on to the
        // next entry.
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        // The high half is widened before the shift; shifting a 32-bit value by 32 would be
        // undefined.
        tracks.push_back({found.cFileName, (uint64_t(found.nFileSizeHigh) << 32) | found.nFileSizeLow});
    } while (FindNextFileA(search.Get(), &found));
    return tracks.empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}

// One open track of a disc: its own libcdio handle, so handles never share a position.
class CdAudioTrackObject : public KernelObject {
public:
    CdAudioTrackObject(DiscPtr disc, const DiscTrack& track) : m_disc(std::move(disc)), m_track(track) {}

    uint64_t SizeBytes() const noexcept { return uint64_t(m_track.frames) * kCdAudioFrameBytes; }

    // The disc delivers whole sectors, so the byte range is widened to sectors and the wanted part
    // copied out. 1,000 bytes at position 2,000 give frame 0, skip 2,000 and frameCount 2; bytes
    // 2,000 to 2,999 are copied.
    BOOL Read(BYTE* buffer, DWORD bytes, DWORD* read)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        uint64_t position = m_position;
        // The position never exceeds the size, which keeps this subtraction from wrapping. At the
        // end wanted is 0 and the loop is skipped.
        const uint64_t wanted = std::min<uint64_t>(bytes, SizeBytes() - position);
        uint64_t done = 0;
        std::vector<BYTE> frames;
        while (done < wanted) {
            const uint64_t frame = position / kCdAudioFrameBytes;
            const DWORD skip = static_cast<DWORD>(position % kCdAudioFrameBytes);
            // Rounds up to whole sectors, then caps the count. A capped round ends on a sector
            // boundary, so only the first round can have a nonzero skip.
            const uint64_t frameCount = std::min<uint64_t>((skip + (wanted - done) + kCdAudioFrameBytes - 1) / kCdAudioFrameBytes,
                                                           kFramesPerRead);
            frames.resize(frameCount * kCdAudioFrameBytes);
            // frame counts from the start of the track, while libcdio wants a sector number on the
            // disc.
            const lsn_t lsn = static_cast<lsn_t>(m_track.firstLsn + frame);
            if (cdio_read_audio_sectors(m_disc.get(), frames.data(), lsn, static_cast<uint32_t>(frameCount)) !=
                DRIVER_OP_SUCCESS) {
                kTrace("track %u: frame %d cannot be read", static_cast<unsigned>(m_track.number),
                       static_cast<int>(lsn));
                // Leaves m_position as it was, though earlier rounds may already have filled part
                // of the buffer.
                return FailWith(ERROR_READ_FAULT, FALSE);
            }
            const uint64_t piece = std::min<uint64_t>(frames.size() - skip, wanted - done);
            std::copy_n(frames.begin() + skip, piece, buffer + done);
            done += piece;
            position += piece;
        }
        // Stored only after all rounds succeed, so a failed read can be repeated from the same
        // place.
        m_position = position;
        if (read) *read = static_cast<DWORD>(done);
        return TRUE;
    }

    // Clamping to the size upholds the bound that Read relies on when it subtracts the position.
    void Seek(uint64_t offsetBytes)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_position = std::min(offsetBytes, SizeBytes());
    }

private:
    static constexpr uint64_t kFramesPerRead = 32;  // about 75 KB, under a drive's usual transfer limit

    // Held through a whole Read, so a Seek on the same track waits and its position is not
    // overwritten by the read's final store.
    std::mutex m_lock;
    DiscPtr m_disc;
    DiscTrack m_track;
    uint64_t m_position = 0;
};

// The shared pointer keeps the track alive for the length of a call, even if its handle is closed
// meanwhile.
std::shared_ptr<CdAudioTrackObject> TrackOf(HANDLE handle)
{
    auto track = LookupHandleAs<CdAudioTrackObject>(handle);
    if (!track) SetLastError(ERROR_INVALID_HANDLE);
    return track;
}

}  // namespace

DWORD ListCdAudioTracks(LPCSTR source, std::vector<CdAudioTrackFile>& tracks) noexcept
{
    tracks.clear();
    const DWORD error = NoThrow<DWORD>(ERROR_NOT_ENOUGH_MEMORY, [&]() -> DWORD {
        if (source == nullptr || *source == '\0') return ERROR_PATH_NOT_FOUND;
        // Converted first: a name without a Linux form would otherwise pass for a missing one.
        std::string sourceUtf8;
        if (!ToSystemPath(source, sourceUtf8)) return ERROR_INVALID_NAME;
        const PathKind kind = GetPathKind(source);
        if (kind == PathKind::Missing) return ERROR_PATH_NOT_FOUND;
        // The folder search gets the original CP932 path, not the UTF-8 form that libcdio needs.
        if (kind == PathKind::Folder) return ListFolderTracks(source, tracks);
        DWORD failure = ERROR_SUCCESS;
        const DiscPtr disc = OpenDisc(sourceUtf8, kind, &failure);
        if (!disc) return failure;
        std::vector<DiscTrack> discTracks;
        if (const DWORD result = ReadAudioTracks(disc.get(), discTracks); result != ERROR_SUCCESS) return result;
        for (const DiscTrack& track : discTracks)
            tracks.push_back({TrackFileName(track.number), uint64_t(track.frames) * kCdAudioFrameBytes});
        return ERROR_SUCCESS;
    });
    // An exception while entries are being added can leave some behind; a failed call must return
    // none.
    if (error != ERROR_SUCCESS) tracks.clear();
    return error;
}

// Looks only at the source: the name's form and the track's existence are not checked, so
// "disc.cue/readme.txt" also gives true if disc.cue is a file.
bool IsCdDiscTrackPath(LPCSTR path) noexcept
{
    return NoThrow(false, [&] {
        std::string source;
        std::string name;
        if (!SplitTrackPath(path, source, name)) return false;
        const PathKind kind = GetPathKind(source.c_str());
        return kind == PathKind::File || kind == PathKind::Other;
    });
}

HANDLE OpenCdAudioTrack(LPCSTR path) noexcept
{
    return NoThrow(INVALID_HANDLE_VALUE, [&]() -> HANDLE {
        const auto fail = [](DWORD error) { return FailWith(error, INVALID_HANDLE_VALUE); };
        std::string source;
        std::string name;
        if (!SplitTrackPath(path, source, name)) return fail(path == nullptr ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND);
        // A malformed name gives 0 here but is rejected only after the disc is read, so errors of
        // the source are reported first.
        const unsigned number = TrackNumberOfName(name);
        std::string sourceUtf8;
        if (!ToSystemPath(source.c_str(), sourceUtf8)) return fail(ERROR_INVALID_NAME);
        const PathKind kind = GetPathKind(source.c_str());
        if (kind == PathKind::Missing) return fail(ERROR_PATH_NOT_FOUND);
        if (kind == PathKind::Folder) return fail(ERROR_DIRECTORY);
        DWORD failure = ERROR_SUCCESS;
        DiscPtr disc = OpenDisc(sourceUtf8, kind, &failure);
        if (!disc) return fail(failure);
        std::vector<DiscTrack> tracks;
        if (const DWORD result = ReadAudioTracks(disc.get(), tracks); result != ERROR_SUCCESS) return fail(result);
        // Matches by number, not index: with data in track 1, track 2 is at index 0.
        const auto track = std::find_if(tracks.begin(), tracks.end(), [&](const DiscTrack& t) { return t.number == number; });
        if (number == 0 || track == tracks.end()) return fail(ERROR_FILE_NOT_FOUND);
        // The disc moves into the object and is closed with it; the track entry is copied because
        // the vector ends here.
        return RegisterHandle(std::make_shared<CdAudioTrackObject>(std::move(disc), *track));
    });
}

BOOL ReadCdAudioTrack(HANDLE track, void* buffer, DWORD bytes, DWORD* read) noexcept
{
    // Cleared before anything can fail, so the caller sees 0 on each failure path.
    if (read) *read = 0;
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        const auto object = TrackOf(track);
        if (!object) return FALSE;
        // A null buffer is accepted for 0 bytes, since Read then copies nothing.
        if (buffer == nullptr && bytes != 0) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
        return object->Read(static_cast<BYTE*>(buffer), bytes, read);
    });
}

BOOL SetCdAudioTrackPointer(HANDLE track, uint64_t offsetBytes) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        const auto object = TrackOf(track);
        if (!object) return FALSE;
        object->Seek(offsetBytes);
        return TRUE;
    });
}

BOOL GetCdAudioTrackSize(HANDLE track, uint64_t* sizeBytes) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        const auto object = TrackOf(track);
        if (!object) return FALSE;
        if (sizeBytes) *sizeBytes = object->SizeBytes();
        return TRUE;
    });
}

// Uses the lookup directly, because TrackOf would set the last error when the answer is merely no.
bool IsCdAudioTrackHandle(HANDLE handle) noexcept
{
    return NoThrow(false, [&] { return LookupHandleAs<CdAudioTrackObject>(handle) != nullptr; });
}

}  // namespace kelm::platform

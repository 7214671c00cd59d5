// Reading files and audio tracks through the read caches, the audio track list of a disc,
// and the drive's cache synchronisation.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "lib/disc/CCDFileSys.h"
#include "lib/disc/CdfsLayout.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"

namespace {

constexpr DWORD kDataBlock = 2048;
constexpr DWORD kAudioBlock = 2352;
constexpr int kDataCaches = 3;
constexpr int kAudioFileCaches = 1;
constexpr int kTrackCaches = 1;
constexpr DWORD kMaxTracks = 100;
/// Blocks between the end of the last audio track and a following data track's start
/// (lead-out, lead-in and pre-gap of a new session) when the drive gives no track length.
constexpr DWORD kSessionGap = 11402;

// Decides only which cache size OpenFSFile uses; such a file is still read in data blocks like any
// other.
bool IsAudioFileName(std::string_view name)
{
    for (const char* extension : {".wav", ".mp3", ".mp2"})
        if (kelm::platform::EndsNoCase(name, extension)) return true;
    return false;
}

}  // namespace

// Returns 0 for success, unlike most methods here. The ripper is started and released at once, so
// this only finds out whether it can be started.
int CCDFileSys::InitCDFileSys()
{
    m_pOpenDirectory = nullptr;
    HashInit(0);
    if (InitCDRipper() != 0) return 1;
    ReleaseCDRipper();
    return 0;
}

void CCDFileSys::ReleaseCDFileSys() { ReleaseCDRipper(); }

// Disc type and read parameters are set before the caches are made. Returns 1 only when both
// groups exist; the audio file group is not attempted if the data group fails.
int CCDFileSys::InitCDFSReadCacheHandle()
{
    SetDiscType(kRipperDataDisc);
    if (SetReadParameter(int(kDataBlock), 0, 0, 0, 1, 0) == 0) return 0;
    return InitReadCacheHandle(kDataCaches, int(m_dwReadCacheCnt), m_dwReadCacheSize, 1) != 0 &&
                   InitReadCacheHandle(kAudioFileCaches, int(m_dwReadAudioCacheCnt), m_dwReadAudioCacheSize, 0) != 0
               ? 1
               : 0;
}

int CCDFileSys::InitCDDAReadCacheHandle()
{
    SetDiscType(kRipperAudioDisc);
    if (SetReadParameter(int(kAudioBlock), 0, 0, 0, 1, 0) == 0) return 0;
    return InitReadCacheHandle(kTrackCaches, int(m_dwReadDACacheCnt), m_dwReadDACacheSize, 1);
}

// Finds the folder, then the record, then builds a cache over the file's extent. *result is 0, or
// -1 for an unusable path, -2 for the folder, -4 for a missing name or a directory, -5 for the
// read parameters, -3 for memory or cache. A null result pointer is allowed.
CDREADFRM* CCDFileSys::OpenFSFile(CDFSFRM* fs, const char* path, int* result)
{
    int ignored = 0;
    if (result == nullptr) result = &ignored;
    std::vector<std::string> parts = kelm::disc::CdfsPathParts(path);
    // A path that ends in a separator names a folder and is refused.
    const bool named = path != nullptr && !kelm::platform::EndsWithPathSeparator(path) && !parts.empty();
    if (fs == nullptr || !named) {
        *result = -1;
        return nullptr;
    }
    const std::string name = parts.back();
    parts.pop_back();
    const std::string folder = "/" + kelm::disc::CdfsPathKey(parts);
    int error = 0;
    const int number = OpenDirectory(fs, folder.c_str(), 0) != 0 ? GetDirectoryNo(fs, folder.c_str(), &error) : 0;
    if (number == 0 || error != 0) {
        *result = -2;
        return nullptr;
    }
    DIRRECFRM record{};
    FINDDATA* walk = GetFirstDirectoryData(fs, DWORD(number), 1, &record, name.c_str());
    // The walk can be closed before it is tested, because the record has been copied out and the
    // pointer is afterwards only compared with null.
    CloseDirectoryData(walk);
    if (walk == nullptr || (record.byFlags & kelm::disc::kDirRecFlagDirectory) != 0) {
        *result = -4;
        return nullptr;
    }
    SetDiscType(kRipperDataDisc);
    if (SetReadParameter(int(kDataBlock), 0, 0, 0, 1, 0) == 0) {
        *result = -5;
        return nullptr;
    }
    std::unique_ptr<CDREADFRM> file(new (std::nothrow) CDREADFRM);
    const bool audio = IsAudioFileName(name);
    if (file) {
        // The range runs from the first block to the one just past the file, so reads ahead have a
        // bound.
        file->pReadCache = InitReadCache(int(audio ? m_dwReadAudioCacheCnt : m_dwReadCacheCnt),
                                         audio ? m_dwReadAudioCacheSize : m_dwReadCacheSize, record.dwExtent,
                                         record.dwExtent + kelm::disc::FileBlocks(record.dwDataLength), 0);
    }
    if (!file || file->pReadCache == nullptr) {
        *result = -3;
        return nullptr;
    }
    file->dwBlockLength = kDataBlock;
    file->dwStart = record.dwExtent;
    file->dwSize = record.dwDataLength;
    file->date = record.date;
    *result = 0;
    return file.release();  // the caller's until CloseCDFile
}

// Accepts only a name such as "/Track07.cda", which gives track 7 and entry 6 of the list. The
// error codes match those of OpenFSFile, except that no -2 occurs.
CDREADFRM* CCDFileSys::OpenDAFile(CDDAFRM* tracks, const char* path, int* result)
{
    int ignored = 0;
    if (result == nullptr) result = &ignored;
    // "TrackNN.cda" in the root only.
    const std::string_view whole = path != nullptr ? path : "";
    const size_t slash = kelm::platform::FindLastPathSeparator(whole);
    const std::string_view name = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
    // The only separator must be the leading one; a name without any is refused too.
    const bool inRoot = slash == 0;
    // Five letters, two digits and four characters of extension make 11. The length is tested
    // first, so the digit positions exist when they are read.
    const bool shaped = name.size() == 11 && kelm::platform::BeginsNoCase(name, "track") &&
                        kelm::platform::EndsNoCase(name, ".cda") && name[5] >= '0' && name[5] <= '9' &&
                        name[6] >= '0' && name[6] <= '9';
    if (tracks == nullptr || !inRoot || !shaped) {
        *result = -1;
        return nullptr;
    }
    const DWORD track = DWORD((name[5] - '0') * 10 + (name[6] - '0'));
    if (track < 1 || track > tracks->dwTrackCount || track > kMaxTracks) {
        *result = -4;
        return nullptr;
    }
    const CDDATRACK& entry = tracks->tracks[track - 1];
    SetDiscType(kRipperAudioDisc);
    if (SetReadParameter(int(kAudioBlock), 0, 0, 0, 1, 0) == 0) {
        *result = -5;
        return nullptr;
    }
    std::unique_ptr<CDREADFRM> file(new (std::nothrow) CDREADFRM);
    if (file)
        file->pReadCache = InitReadCache(int(m_dwReadDACacheCnt), m_dwReadDACacheSize, entry.dwStart,
                                         entry.dwStart + entry.dwLength, 0);
    if (!file || file->pReadCache == nullptr) {
        *result = -3;
        return nullptr;
    }
    file->dwBlockLength = kAudioBlock;
    file->dwStart = entry.dwStart;
    // The size is in bytes, as for data files, so ReadCDFile and SetCDFilePointer serve both
    // kinds.
    file->dwSize = entry.dwLength * kAudioBlock;
    *result = 0;
    return file.release();  // the caller's until CloseCDFile
}

// A read at the end of the file succeeds with *read at 0, so callers must look at the count to
// notice the end.
int CCDFileSys::ReadCDFile(CDREADFRM* file, void* buffer, DWORD length, DWORD* read)
{
    if (read != nullptr) *read = 0;
    if (file == nullptr || (buffer == nullptr && length > 0)) return 0;
    const DWORD count = std::min(length, file->dwSize - std::min(file->dwSize, file->dwPosition));
    if (count == 0) return 1;
    // The position is split into block and offset: with 2048-byte blocks, size 5000 and position
    // 4000, a request for 2000 bytes reads 1000 from offset 1952 of the file's second block.
    if (ReadCDCacheData(file->pReadCache, buffer, file->dwStart + file->dwPosition / file->dwBlockLength,
                        file->dwPosition % file->dwBlockLength, count) == 0)
        return 0;
    // Moved only after a successful read, so a failed one can be tried again from the same place.
    file->dwPosition += count;
    if (read != nullptr) *read = count;
    return 1;
}

// The target may be anything from 0 to the size itself; otherwise 0xFFFFFFFF is returned and the
// position stays. FILE_END takes only zero or negative distances and is refused for an empty file.
DWORD CCDFileSys::SetCDFilePointer(CDREADFRM* file, LONG distance, DWORD method)
{
    if (file == nullptr) return 0xFFFFFFFF;
    const int64_t size = file->dwSize;
    // Stays -1 for an unknown method or a refused distance, which the range test below then turns
    // away.
    int64_t target = -1;
    if (method == FILE_BEGIN && distance >= 0 && distance <= size) target = distance;
    else if (method == FILE_CURRENT) target = int64_t{file->dwPosition} + distance;
    else if (method == FILE_END && distance <= 0 && size != 0) target = size + distance;
    if (target < 0 || target > size) return 0xFFFFFFFF;
    file->dwPosition = DWORD(target);
    return file->dwPosition;
}

// A file being written is sequential, so only moves that lead to the present position succeed.
// FILE_CURRENT with 0 therefore serves to ask for the position.
DWORD CCDFileSys::SetCDFilePointer(CDWRITEFRM* file, LONG distance, DWORD method)
{
    if (file == nullptr) return 0xFFFFFFFF;
    const bool inPlace = (method == FILE_BEGIN && distance >= 0 && DWORD(distance) == file->dwPosition) ||
                         (method == FILE_CURRENT && distance == 0) ||
                         (method == FILE_END && distance == 0 && file->dwPosition == file->dwWritten);
    return inPlace ? file->dwPosition : 0xFFFFFFFF;
}

// Only OpenFSFile sets the date; a track opened by OpenDAFile gives the field's initial value.
int CCDFileSys::GetCDFileTime(const CDREADFRM* file, DATETIME_S* date) const
{
    if (file == nullptr || date == nullptr) return 0;
    *date = file->date;
    return 1;
}

void CCDFileSys::CloseCDFile(CDREADFRM* file)
{
    if (file == nullptr) return;
    // The cache is released first, as its only pointer here goes with the object.
    ReleaseReadCache(file->pReadCache);
    delete file;
}

// ---------------------------------------------------------------------------------------
// Audio tracks

// Default-initialised: every member has its own initialiser (clang 14 cannot compile the
// braced form of this array of strings).
CDDAFRM* CCDFileSys::OpenCDDAHandle() { return new (std::nothrow) CDDAFRM; }

// Builds the track list from the table of contents, refined by what the drive says of each track.
// *result is 0, or -2 for memory, -3 for an unreadable table of contents, -4 when the first track
// is data.
CDDAFRM* CCDFileSys::OpenCDDA(const char* /*drive*/, int discKind, int readText, int kindFlag, int* result)
{
    int ignored = 0;
    if (result == nullptr) result = &ignored;
    std::unique_ptr<CDDAFRM> tracks(OpenCDDAHandle());
    if (!tracks) {
        *result = -2;
        return nullptr;
    }
    DISCTOC toc{};
    if (ReadDiscToc(&toc) == 0) {
        *result = -3;
        return nullptr;
    }
    if ((toc.iControl[0] & 0x04) != 0) {
        *result = -4;
        return nullptr;
    }
    // The last address a recordable disc can hold bounds every track.
    DWORD last = 0xFFFFFFFF;
    DISCATIP atip{};
    // If this reading is skipped or fails, last keeps its highest value and limits nothing. The
    // test for more than 150 keeps the subtraction above zero.
    if (discKind != 1 && ReadDiscAtip(&atip) != 0 && atip.iLastLeadOutStart > 150)
        last = DWORD(atip.iLastLeadOutStart - 150);
    const int entries = std::clamp(toc.iLastTrack - toc.iFirstTrack + 1, 0, int(kMaxTracks));
    // The entry after the last track holds the lead-out: tracks 1 to 12 use entries 0 to 11, and
    // entry 12 is the end.
    tracks->dwLeadOut = DWORD(toc.iAddress[entries]);
    for (int i = 0; i < entries; ++i) {
        const DWORD start = DWORD(toc.iAddress[i]);
        // The list stops at the first data track. Since start is below last from here on, last -
        // start cannot wrap.
        if ((toc.iControl[i] & 0x04) != 0 || start >= last) break;
        TRACKINFO info{};
        DWORD length = 0;
        if (ReadTrackInfo(&info, toc.iFirstTrack + i) != 0 && info.dwTrackSize > 0) {
            length = info.dwTrackSize;
        } else {
            const DWORD next = DWORD(toc.iAddress[i + 1]);
            length = next > start ? next - start : 0;
            // The distance to a data track includes the session gap: a start of 200000 and a next
            // start of 231402 give 31402, less 11402, so 20000. The clamp leaves 0 for a shorter
            // distance.
            if (i + 1 < entries && (toc.iControl[i + 1] & 0x04) != 0) length -= std::min(length, kSessionGap);
        }
        if (last != 0xFFFFFFFF) length = std::min(length, last - start);
        CDDATRACK& track = tracks->tracks[tracks->dwTrackCount++];
        track.dwStart = start;
        track.dwLength = length;
        // Milliseconds at 75 blocks a second: 13500 blocks give 180000. The product is 64-bit
        // because it can exceed 32 bits before the division.
        track.dwTime = DWORD(uint64_t{length} * 1000 / 75);
        track.byKind = kindFlag != 0 ? 0 : 2;
        tracks->dwTotalTime += track.dwTime;
    }
    if (readText != 0) {
        for (int field = 0; field < 2; ++field) {
            CDTEXTFRM text{};
            // Missing text is no error; its strings just stay empty.
            if (ReadTextData(&text, field) == 0) continue;
            BYTE* strings[kMaxTracks + 1] = {};
            SetTextData(text, strings);
            for (DWORD n = 0; n <= kMaxTracks; ++n) {
                // The text is copied into the track list, so each buffer is freed here, including
                // the one in the last slot, which has no place in the list.
                if (strings[n] != nullptr && n < kMaxTracks) tracks->text[field][n] = reinterpret_cast<char*>(strings[n]);
                delete[] strings[n];
            }
        }
    }
    *result = 0;
    return tracks.release();  // the caller's until CloseCDDA
}

// Appends one track to the list. The drive's own figures win if it gives a size and bit 0x40 is
// clear; otherwise start and end are used, with end as the first block after the track. Returns 0
// when the list is full.
int CCDFileSys::SetCDDATrackInfo(CDDAFRM* tracks, DWORD start, DWORD end, DWORD flags)
{
    if (tracks == nullptr || tracks->dwTrackCount >= kMaxTracks) return 0;
    CDDATRACK& track = tracks->tracks[tracks->dwTrackCount];
    TRACKINFO info{};
    // Tracks are asked for by number from 1, so the next one is the count plus one.
    if (ReadTrackInfo(&info, int(tracks->dwTrackCount) + 1) != 0 && info.dwTrackSize > 0 && (info.iByte6 & 0x40) == 0) {
        track.dwStart = info.dwTrackStart;
        track.dwLength = info.dwTrackSize;
    } else {
        track.dwStart = start;
        track.dwLength = end > start ? end - start : 0;
    }
    track.dwTime = DWORD(uint64_t{track.dwLength} * 1000 / 75);
    // Bit 0x02 takes precedence: flags 0x22 give 255, not 2.
    track.byKind = (flags & 0x02) != 0 ? 255 : (flags & 0x20) != 0 ? 2 : 1;
    tracks->dwTotalTime += track.dwTime;
    ++tracks->dwTrackCount;
    return 1;
}

DWORD CCDFileSys::GetCDTrackTime(const CDDAFRM* tracks, DWORD track) const
{
    if (tracks == nullptr || track < 1 || track > tracks->dwTrackCount) return 0;
    return tracks->tracks[track - 1].dwTime;
}

DWORD CCDFileSys::GetCDFileSize(const CDDAFRM* tracks, DWORD track) const
{
    if (tracks == nullptr || track < 1 || track > tracks->dwTrackCount) return 0;
    return tracks->tracks[track - 1].dwLength * kAudioBlock;
}

// A null buffer asks for the length alone; the buffer then needs one byte more for the terminating
// zero. A return of 0 means either empty text or a field or index out of range.
int CCDFileSys::GetCDTextData(const CDDAFRM* tracks, int field, DWORD index, char* buffer) const
{
    if (tracks == nullptr || field < 0 || field > 1 || index >= kMaxTracks) return 0;
    const std::string& text = tracks->text[field][index];
    if (buffer != nullptr) std::memcpy(buffer, text.c_str(), text.size() + 1);
    return int(text.size());
}

// ---------------------------------------------------------------------------------------
// Cache synchronisation

int CCDFileSys::SynchronizeCache(CDFSFRM* fs, int force)
{
    // Without force, nothing is sent unless a write is pending; -1 in lPendingWrite means none.
    if (force == 0 && (fs == nullptr || fs->lPendingWrite == -1)) return 1;
    const int synchronised = SynchronizeCache();
    // A write error may be noted even when the call itself succeeded. It reaches the caller
    // through the drive's last error, while the return value stays that of the synchronisation.
    if (m_iWriteErrorFlg != 0) {
        SetDriveLastError(synchronised != 0 ? kelm::disc::kDriveWriteError : kelm::disc::kDriveTimeout);
        kelm::platform::TraceFormat("%s", synchronised != 0 ? "SynchronizeCache: write error" : "SynchronizeCache: failed");
        m_iWriteErrorFlg = 0;
        // A drive that then does not answer replaces the error just set with a timeout.
        if (CheckDrive(10000, 1) == -2) {
            SetDriveLastError(kelm::disc::kDriveTimeout);
            kelm::platform::TraceFormat("SynchronizeCache: drive timed out");
        }
    }
    // Cleared after a failure too, so the next unforced call returns 1 without reaching the drive.
    if (fs != nullptr) fs->lPendingWrite = -1;
    return synchronised;
}

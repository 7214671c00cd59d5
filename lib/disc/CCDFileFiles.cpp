// The file API's file side: files opened for reading or created and committed by path,
// searches, folders made and opened, entries deleted and asked about.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "lib/disc/CCDFile.h"
#include "lib/disc/CCDFileSys.h"
#include "lib/disc/CdfsLayout.h"
#include "platform/CodePage.h"
#include "platform/WinError.h"
#include "platform/WinFile.h"

namespace {

using kelm::disc::CdfsPathKey;
using kelm::disc::CdfsPathParts;
using kelm::platform::EqualsNoCase;
using kelm::platform::FailWith;

// The failure answer of the position, size and attribute calls alike, the same value the Win32
// calls give for an invalid pointer, size or attribute set.
constexpr DWORD kNoPosition = 0xFFFFFFFFu;
constexpr DWORD kAttributesDirectory = 17;  // directory, read-only
constexpr DWORD kAttributesFile = 1;        // read-only
/// Our own mark in CDFILEFRM::dwFlags, above the byte of write flags: the file takes the
/// place of the entry of its name when committed (design note 2).
constexpr DWORD kReplaceAtCommit = 0x100;
/// Blocks before the drive's next writable address that a write error may still have
/// cost (design note 5).
constexpr DWORD kWriteErrorMargin = 28;

/// The system's own files, written outside every directory.
constexpr const char* kSystemFiles[] = {"/CDFS.cdfs", "/TmpCDFS.cdfs", "/TmpCDFSId.cdfs", "/DummyTrack.cdfs"};

/// A path taken apart: its folder ("/" + key, "/" for the root), the last name and that
/// name's stem and extension (after the last "."; empty without one).
struct PathParts {
    std::string directory;
    std::string name;
    std::string stem;
    std::string extension;
};

// "/BOOK/a.b.html" gives the name "a.b.html", the stem "a.b" and the extension "html". A null
// path, or one ending in a separator, leaves the name empty, and callers take that as "no file
// named"; the directory then holds every part of the path.
PathParts Split(const char* path)
{
    PathParts split;
    std::vector<std::string> parts = CdfsPathParts(path);
    if (path != nullptr && !kelm::platform::EndsWithPathSeparator(path) && !parts.empty()) {
        split.name = parts.back();
        parts.pop_back();
    }
    split.directory = "/" + CdfsPathKey(parts);
    const size_t dot = split.name.rfind('.');
    // Without a dot the position is npos, so substr returns the whole name as the stem and the
    // extension stays empty.
    split.stem = split.name.substr(0, dot);
    if (dot != std::string::npos) split.extension = split.name.substr(dot + 1);
    return split;
}

// The extension alone decides, in any letter case. Neither the folder nor the "TrackNN" form is
// looked at here.
bool IsTrackName(const PathParts& split)
{
    return EqualsNoCase(split.extension, "cda");
}

bool IsRoot(const std::string& directory)
{
    return directory == "/";
}

/// Whether a name matches a search pattern: "*.*" all, "*.ext" by extension, "name.*" by
/// stem, else the whole name; letter case does not count.
bool Matches(const CDFILELISTFRM& search, const std::string& name)
{
    const std::string_view stem = search.szName, extension = search.szExtension;
    if (stem == "*" && extension == "*") return true;
    const size_t dot = name.rfind('.');
    const std::string nameStem = name.substr(0, dot);
    const std::string nameExtension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    if (stem == "*") return EqualsNoCase(nameExtension, extension);
    if (extension == "*") return EqualsNoCase(nameStem, stem);
    return EqualsNoCase(name, search.szPattern);
}

// Clearing the entry first keeps values of an earlier search result out of it. A name longer than
// 259 bytes is cut to fit.
void FillEntry(const DIRRECFRM& record, const char* name, CDFILEINFO* info)
{
    std::memset(info, 0, sizeof *info);
    std::snprintf(info->szName, sizeof info->szName, "%s", name);
    const bool directory = (record.byFlags & kelm::disc::kDirRecFlagDirectory) != 0;
    info->nDirectory = directory ? 1 : 0;
    info->dwSize = record.dwDataLength;
    info->dwAttributes = directory ? kAttributesDirectory : kAttributesFile;
    // The recorded year counts from 1900, so 105 becomes 2005.
    info->wYear = WORD(record.date.byYear + 1900);
    info->wMonth = record.date.byMonth;
    info->wDay = record.date.byDay;
    info->wHour = record.date.byHour;
    info->wMinute = record.date.byMinute;
    info->wSecond = record.date.bySecond;
}

/// The start of a call that reports through `error`: it points at `ignored` when the
/// caller gave none and reads 0; false with `noRecord` in it without a record or file
/// system object.
bool StartCall(const DRIVEFRM* record, int*& error, int& ignored, int noRecord)
{
    // The pointer is passed by reference, so the caller can write through its own `error`
    // afterwards without testing it for null again.
    if (error == nullptr) error = &ignored;
    *error = 0;
    if (record != nullptr && record->pFileSys != nullptr) return true;
    *error = noRecord;
    return false;
}

// Two digits at least: 1 gives "Track01.cda", 100 gives "Track100.cda". Even the largest DWORD
// needs 20 bytes with the terminator, so the callers' 24-byte buffers suffice.
void TrackName(DWORD track, char* name, size_t size)
{
    std::snprintf(name, size, "Track%02u.cda", unsigned(track));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Files

CDFILEFRM* CCDFile::CreateCDFile(DRIVEFRM* record, const char* path, DWORD access, DWORD disposition, DWORD flags,
                                 int* error)
{
    using namespace kelm::disc;
    int ignored = 0;
    if (!StartCall(record, error, ignored, kCreateNoRecord)) return nullptr;
    // The critical section can be entered again by the thread that holds it. The write path
    // depends on this, since it calls CreateCDDirectory, which takes the same lock.
    kelm::platform::CriticalSectionGuard hold(m_lock);
    CCDFileSys& fs = *record->pFileSys;
    const PathParts split = Split(path);
    // A null path ends here too, because Split gives it no name. The strlen below therefore gets a
    // real string.
    if (split.name.empty()) {
        *error = kCreateNoName;
        return nullptr;
    }
    // Value-initialised, so both frame pointers start null and the clean-up at the end can tell
    // what was opened. The unique_ptr frees the record on each early return.
    std::unique_ptr<CDFILEFRM> file(new (std::nothrow) CDFILEFRM{});
    if (!file) {
        *error = kCreateNotOpened;
        return nullptr;
    }
    // A path that is too long leaves szPath empty. Reading a data file then fails on `fits`, and
    // writing is refused by JudgePath, so a data file never reaches CloseCDFile, which takes the
    // name from szPath, without one.
    const bool fits = std::strlen(path) < kMaxCdfsPathBytes;
    if (fits) std::snprintf(file->szPath, sizeof file->szPath, "%s", path);

    // Returns 0 with pReadFrame set, or the kCreate code to report. Audio tracks are looked up in
    // the audio frame and need no file system; other names go through the folder.
    const auto openForReading = [&]() -> int {
        if (disposition != OPEN_EXISTING) return kCreateBadDisposition;
        int result = 0;
        if (IsTrackName(split)) {
            if (record->pAudioFrame == nullptr) return kCreateNoAudio;
            if (fs.InitCDDAReadCacheHandle() == 0) return kCreateNoReadCache;
            file->pReadFrame = fs.OpenDAFile(record->pAudioFrame, path, &result);
            return file->pReadFrame != nullptr ? 0 : kCreateNoAudio;
        }
        CDFSFRM* frame = record->pFileSysFrame;
        // The tests run from left to right: nothing is called without a frame, and the cache is
        // synchronised before the folder is opened. A failure of any of them is reported as a file
        // not found.
        if (frame == nullptr || !fits || fs.SynchronizeCache(frame, 0) == 0 ||
            fs.OpenDirectory(frame, split.directory.c_str(), record->nDirectoryMode) == 0)
            return kCreateNotFound;
        file->pReadFrame = fs.OpenFSFile(frame, path, &result);
        return file->pReadFrame != nullptr ? 0 : kCreateNotFound;
    };

    // The order matters. Arguments and name are judged while nothing has changed, then the frame
    // the write mode depends on is opened, then the folder is made and searched, then the room is
    // measured, and the write frame comes last, so no later step has to undo it.
    const auto openForWriting = [&]() -> int {
        if (disposition != CREATE_NEW && disposition != CREATE_ALWAYS) return kCreateBadDisposition;
        const bool track = IsTrackName(split);
        CDFSFRM* frame = record->pFileSysFrame;
        // With no file system open yet, the name is judged by the Joliet limits.
        switch (JudgePath(path, frame == nullptr || frame->byJoliet != 0)) {
        case NameVerdict::Recordable: break;
        case NameVerdict::Unrepresentable: return kCreateUnrepresentableName;
        default: return kCreateBadName;
        }
        if (record->lNextWritableAddress == -1) return kCreateWriteModeRefused;  // the disc takes no more
        if (track) {
            // The audio frame is stored in the drive record at once and stays there even if a
            // later step refuses the file.
            if (record->pAudioFrame == nullptr && (record->pAudioFrame = fs.OpenCDDAHandle()) == nullptr)
                return kCreateNoAudioFrame;
            record->byOpenFrames |= 2;
        } else {
            // A new file system is begun only when the next writable address is 0, so nothing lies
            // on the disc yet. A disc that holds data but has no file system open gets
            // kCreateNotFound below.
            if (frame == nullptr && record->lNextWritableAddress == 0) {
                if (fs.InitCDFSReadCacheHandle() == 0) return kCreateNoReadCache;
                int result = 0;
                record->pFileSysFrame = frame = fs.OpenBlankCDFS(nullptr, 1, &result);
            }
            if (frame == nullptr) return kCreateNotFound;
            record->byOpenFrames |= 1;
        }
        // Sent after the frames are opened, because the parameters differ between a record with a
        // file system and one with audio only. Just the low byte of the flags is handed on.
        if (SetCDWriteMode(record, flags & 0xFF, 1, 0, 1, 0) != 0) return kCreateWriteModeRefused;

        bool replace = false;
        std::string directory;  // empty: outside every directory
        // The whole path is compared, byte for byte. A system file keeps `directory` empty and so
        // skips the folder, the test for an existing entry and the room limit; the recovery copy
        // and the closing file system are what that room is kept for.
        const bool systemFile = std::any_of(std::begin(kSystemFiles), std::end(kSystemFiles),
                                            [&](const char* name) { return std::strcmp(path, name) == 0; });
        if (!systemFile && !track) {
            directory = split.directory;
            // Missing parents are made as well, and they remain when a later step fails.
            if (CreateCDDirectory(record, directory.c_str()) == 0) return kCreateNoDirectory;
            int failed = 0;
            // Folder numbers start at 1, so 0 or less is a failure even when `failed` was not set.
            const int number = fs.GetDirectoryNo(frame, directory.c_str(), &failed);
            if (failed != 0 || number <= 0) return kCreateNoDirectoryNumber;
            // SearchCDFile is given a bare name, so the folder has to be opened and made the
            // current one before the search.
            if (fs.OpenDirectory(frame, directory.c_str(), 1) == 0) return kCreateNotOpened;
            frame->dwCurrentDirectory = DWORD(number);
            LONG offset = -1;
            // A result of 0 means the search itself failed. A name that is simply not there leaves
            // the offset negative, which is the normal case for a new file.
            if (fs.SearchCDFile(frame, split.name.c_str(), &offset) == 0) return kCreateSearchFailed;
            if (offset >= 0) {
                if (disposition == CREATE_NEW) return kCreateExists;
                // The old entry is only noted here. CloseCDFile removes it when the new file is
                // committed.
                replace = true;
            }
        }
        // Where the drive writes next, also on a track it reports damaged (design note 6).
        DWORD first = 0xFFFFFFFF;
        // An unknown address is no error by itself: it refuses the file only when a room limit
        // applies, and otherwise goes to OpenWriteFile as 0xFFFFFFFF.
        if (!NextFileStart(record, &first)) first = 0xFFFFFFFF;
        // The limit is exclusive: with an end of 300000, a start at 299999 still has one block and
        // a start at 300000 is refused. Measuring after the folder was made lets a new folder
        // count. When the disc's end is unknown, dwRoomEnd stays 0.
        if (DWORD end = 0; !directory.empty() && FileRoomEnd(record, &end)) {
            // Design note 10: not one block past the room.
            if (first == 0xFFFFFFFF || first >= end) return kCreateNoRoom;
            file->dwRoomEnd = end;
        }
        file->pWriteFrame = fs.OpenWriteFile(nullptr, first, 1);
        if (file->pWriteFrame == nullptr) return kCreateNotOpened;
        // CloseCDFile reads this folder back to find where the entry belongs; an empty one tells
        // it to make no entry.
        std::snprintf(file->pWriteFrame->szDirectory, sizeof file->pWriteFrame->szDirectory, "%s", directory.c_str());
        // The caller's flags are masked to one byte, so they cannot set the replace mark by
        // accident: flags 2 with a replacement give 0x102.
        file->dwFlags = (flags & 0xFF) | (replace ? kReplaceAtCommit : 0);
        return 0;
    };

    // Stands for any other access value, including reading and writing combined.
    int code = kCreateBadAccess;
    if (access == GENERIC_READ)
        code = openForReading();
    else if (access == GENERIC_WRITE)
        code = openForWriting();
    if (code != 0) {
        // Nothing is left open: a write frame is the last step and never fails after it.
        if (file->pReadFrame != nullptr) fs.CloseCDFile(file->pReadFrame);
        *error = code;
        return nullptr;
    }
    file->dwAccess = access;
    return file.release();  // the caller's until CloseCDFile
}

int CCDFile::CloseCDFile(DRIVEFRM* record, CDFILEFRM* file, int flush, int commit)
{
    if (record == nullptr || record->pFileSys == nullptr || file == nullptr) return 0;
    kelm::platform::CriticalSectionGuard hold(m_lock);
    CCDFileSys& fs = *record->pFileSys;
    std::unique_ptr<CDFILEFRM> owned(file);  // freed in any case
    // A file opened for reading has nothing to flush or enter, so both arguments are ignored and
    // the close succeeds.
    if (file->pReadFrame != nullptr) {
        fs.CloseCDFile(file->pReadFrame);
        return 1;
    }
    CDWRITEFRM* write = file->pWriteFrame;
    if (write == nullptr) return 0;
    int result = 1;
    if (file->bRefused != 0) {
        // Design note 10: what was taken stays on the disc, in no folder.
        commit = 0;
        result = 0;
    }
    CDFSFRM* frame = record->pFileSysFrame;
    // A file described by its source is fed by the writer, an empty one as a zero block.
    const bool described = write->pWriteCache == nullptr;
    // Closing takes two calls. This one ends the writing, but length, start and folder are still
    // read from the frame below, so the call with 1 has to stay at the very end.
    fs.CloseCDFile(write, 0);  // its last blocks queued and written
    const bool outside = write->szDirectory[0] == '\0';
    // Rounded up to whole blocks: 5000 bytes in blocks of 2048 give (5000 + 2047) / 2048 = 3.
    const DWORD blocks = described ? kelm::disc::FileBlocks(write->dwWritten)
                                   : (write->dwWritten + write->dwBlockLength - 1) / write->dwBlockLength;
    // A WRITE the write thread saw fail counts as the file's own write error.
    if (fs.WriteFailed() != 0) CCDFileSys::m_iWriteErrorFlg = 1;
    // The flag is a static of CCDFileSys, so it is shared by its objects and not kept per file.
    // This method reads and sets it but does not clear it.
    const bool writeError = CCDFileSys::GetWriteErrorFlg() != 0;
    // For a file in a folder the flush request alone does nothing unless audio is open: its last
    // packet may stay pending so that the next file can follow on. A write error forces the
    // synchronisation, since the drive's address is needed next.
    if ((flush != 0 && (outside || record->pAudioFrame != nullptr)) || writeError) {
        const int synchronised = frame != nullptr ? fs.SynchronizeCache(frame, 1) : fs.SynchronizeCache();
        if (synchronised == 0) result = 0;
    } else if (frame != nullptr && blocks > 0) {
        // Keeps the first block after this file: a start of 1000 with 3 blocks gives 1003.
        // NextFileStart goes by the end of the pending packet before it asks the drive.
        frame->lPendingWrite = LONG(write->dwStart + blocks);
    }
    DWORD kept = blocks;
    if (writeError) {
        // Design note 5: only the blocks well before the drive's next writable address
        // surely reached the disc.
        int code = 0;
        const DWORD next = fs.GetNextWriteLBA(&code, 1);
        // With a start of 1000 and a next address of 1100, 1100 - 28 - 1000 = 72 blocks are kept;
        // with 1020 none are. Adding the margin to the start in the test keeps the unsigned
        // subtraction from wrapping round.
        const DWORD reached =
            code == 0 && next >= write->dwStart + kWriteErrorMargin ? next - kWriteErrorMargin - write->dwStart : 0;
        if (reached < blocks) {
            kept = reached;
            // The directory record is made from this frame, so the shortened length has to be set
            // before the entry is added: 72 blocks of 2048 give 147456 bytes.
            write->dwWritten = reached * write->dwBlockLength;
        }
        // The result becomes 0 even though the shortened file may still be entered, so a caller
        // that gets 0 cannot conclude that the name is absent from the folder.
        record->bWriteError = 1;
        result = 0;
    }
    const PathParts split = Split(file->szPath);
    if (result != 0 && IsTrackName(split) && record->pAudioFrame != nullptr)
        (void)fs.SetCDDATrackInfo(record->pAudioFrame, write->dwStart, write->dwStart + blocks, file->dwFlags & 0xFF);
    // A failure without a write error, such as a refused synchronisation, makes no entry. After a
    // write error the entry is still made, with the blocks that were kept.
    if ((result != 0 || writeError) && commit != 0 && frame != nullptr) {
        // Files outside the folders are counted too, because they take blocks on the disc like the
        // others.
        frame->dwTotalBlocks += kept;
        if (!outside) {
            int failed = 0;
            const int number = fs.GetDirectoryNo(frame, write->szDirectory, &failed);
            // The old entry goes before the new one is added. Both have the same path, so deleting
            // afterwards could hit the new entry. When the old one cannot be deleted, none is
            // added.
            if ((file->dwFlags & kReplaceAtCommit) != 0 && fs.DeleteCDFile(frame, file->szPath) == 0) failed = 1;
            const LONG offset =
                failed == 0 ? fs.AddDirectoryRecord(frame, DWORD(number), split.name.c_str(), 2, write) : -1;
            // A negative offset means no record was added. Otherwise the offset is also entered in
            // the hash table under folder and name.
            if (offset < 0)
                result = 0;
            else
                (void)fs.AddCDFSHashTable(frame, write->szDirectory, split.name.c_str(), DWORD(offset));
        }
    }
    fs.CloseCDFile(write, 1);
    return result;
}

int CCDFile::ReadCDFile(DRIVEFRM* record, CDFILEFRM* file, void* buffer, DWORD length, DWORD* read)
{
    // Set before any check, so a refused call does not leave an old count with the caller.
    if (read != nullptr) *read = 0;
    if (record == nullptr || record->pFileSys == nullptr || file == nullptr || file->pReadFrame == nullptr) return 0;
    return record->pFileSys->ReadCDFile(file->pReadFrame, buffer, length, read);
}

DWORD CCDFile::SetCDFilePointer(DRIVEFRM* record, CDFILEFRM* file, LONG distance, DWORD method)
{
    if (record == nullptr || record->pFileSys == nullptr || file == nullptr) return kNoPosition;
    kelm::platform::CriticalSectionGuard hold(m_lock);
    if (file->pReadFrame != nullptr) return record->pFileSys->SetCDFilePointer(file->pReadFrame, distance, method);
    if (file->pWriteFrame != nullptr) return record->pFileSys->SetCDFilePointer(file->pWriteFrame, distance, method);
    return kNoPosition;
}

DWORD CCDFile::GetCDFileSize(DRIVEFRM* record, CDFILEFRM* file)
{
    if (record == nullptr || record->pFileSys == nullptr || file == nullptr) return kNoPosition;
    kelm::platform::CriticalSectionGuard hold(m_lock);
    if (file->pReadFrame != nullptr) return record->pFileSys->GetCDFileSize(file->pReadFrame);
    // The bytes accepted so far; the value grows with the file while it is being written.
    if (file->pWriteFrame != nullptr) return file->pWriteFrame->dwWritten;
    return kNoPosition;
}

int CCDFile::GetCDFileTime(DRIVEFRM* record, CDFILEFRM* file, DATETIME_S* time)
{
    if (record == nullptr || record->pFileSys == nullptr || file == nullptr || time == nullptr) return 0;
    kelm::platform::CriticalSectionGuard hold(m_lock);
    if (file->pReadFrame != nullptr) return record->pFileSys->GetCDFileTime(file->pReadFrame, time);
    if (file->pWriteFrame == nullptr) return 0;
    *time = file->pWriteFrame->date;
    return 1;
}

int CCDFile::SetCDFileTime(DRIVEFRM* record, CDFILEFRM* file, const DATETIME_S* time)
{
    if (record == nullptr || record->pFileSys == nullptr || file == nullptr || time == nullptr) return 0;
    kelm::platform::CriticalSectionGuard hold(m_lock);
    // A file on the disc keeps the time it was recorded with.
    if (file->pWriteFrame == nullptr) return FailWith(ERROR_ACCESS_DENIED, 0);
    // The time is kept in the write frame, from which the directory record is made, so it has to
    // be set before CloseCDFile.
    record->pFileSys->SetCDFileTime(file->pWriteFrame, *time);
    return 1;
}

// ---------------------------------------------------------------------------------------
// Searches

bool CCDFile::NextMatch(DRIVEFRM* record, CDFILELISTFRM* search, CDFILEINFO* info)
{
    CCDFileSys& fs = *record->pFileSys;
    // The entries of the folder, then (in the root) the audio tracks.
    if (auto* walk = static_cast<FINDDATA*>(search->pDirectoryEnum)) {
        DIRRECFRM entry{};
        // The walk keeps its place between calls, so each call goes on after the entry returned
        // last.
        while (fs.GetNextDirectoryData(walk, &entry) != 0) {
            // A record a delete left behind has no identifier (design note 3).
            if (entry.byIdLength == 0 || !Matches(*search, walk->szName)) continue;
            FillEntry(entry, walk->szName, info);
            return true;
        }
        // Clearing the pointer keeps FindCDClose from closing the walk a second time and sends
        // later calls straight to the tracks.
        fs.CloseDirectoryData(walk);
        search->pDirectoryEnum = nullptr;
    }
    const CDDAFRM* tracks = record->pAudioFrame;
    if (tracks == nullptr || !IsRoot(search->szDirectory)) return false;
    // FindFirstCDFile sets the counter to 0 when tracks do not belong to the search, and the first
    // test then ends the loop before the cast to DWORD.
    for (; search->nAudioTrack >= 1 && DWORD(search->nAudioTrack) <= fs.GetCDTotalTrack(tracks); ++search->nAudioTrack) {
        char name[24];
        TrackName(DWORD(search->nAudioTrack), name, sizeof name);
        if (!Matches(*search, name)) continue;
        // The cleared fields also serve as the date and time of a track, which are not filled in
        // and stay 0.
        std::memset(info, 0, sizeof *info);
        std::snprintf(info->szName, sizeof info->szName, "%s", name);
        info->dwSize = fs.GetCDFileSize(tracks, DWORD(search->nAudioTrack));
        info->dwAttributes = kAttributesFile;
        // The return skips the loop's own increment; without this line the next call would give
        // the same track again.
        ++search->nAudioTrack;
        return true;
    }
    return false;
}

CDFILELISTFRM* CCDFile::FindFirstCDFile(DRIVEFRM* record, const char* pattern, CDFILEINFO* info, int kind, int* error)
{
    using namespace kelm::disc;
    int ignored = 0;
    if (!StartCall(record, error, ignored, kFindNoDirectory)) return nullptr;
    kelm::platform::CriticalSectionGuard hold(m_lock);
    CCDFileSys& fs = *record->pFileSys;
    const PathParts split = Split(pattern);
    // The sizes are tested with >= to leave space for the terminator, so a name may have 255 bytes
    // and a folder 259. None of the copies below can then cut the text.
    if (split.name.empty() || info == nullptr || split.name.size() >= sizeof CDFILELISTFRM::szName ||
        split.directory.size() >= sizeof CDFILELISTFRM::szDirectory) {
        *error = kFindBadName;
        return nullptr;
    }
    auto* search = new (std::nothrow) CDFILELISTFRM{};
    if (search == nullptr) {
        *error = kFindNoMemory;
        return nullptr;
    }
    std::snprintf(search->szPattern, sizeof search->szPattern, "%s", split.name.c_str());
    std::snprintf(search->szDirectory, sizeof search->szDirectory, "%s", split.directory.c_str());
    std::snprintf(search->szName, sizeof search->szName, "%s", split.stem.c_str());
    std::snprintf(search->szExtension, sizeof search->szExtension, "%s", split.extension.c_str());
    if (split.name.find('.') == std::string::npos) search->szExtension[0] = '\0';
    // FindCDClose ends an enumeration stored in the search and frees the search, so each failure
    // after the allocation has to leave through here.
    const auto fail = [&](int code) {
        (void)FindCDClose(record, search);
        *error = code;
        return static_cast<CDFILELISTFRM*>(nullptr);
    };

    const bool tracks = record->pAudioFrame != nullptr && IsRoot(split.directory);
    search->nAudioTrack = tracks ? 1 : 0;
    if (CDFSFRM* frame = record->pFileSysFrame) {
        // `failed` starts at 1, so a folder that cannot be opened counts as a failure although
        // GetDirectoryNo is never asked.
        int failed = 1, number = 0;
        if (fs.OpenDirectory(frame, split.directory.c_str(), record->nDirectoryMode) != 0)
            number = fs.GetDirectoryNo(frame, split.directory.c_str(), &failed);
        if (failed != 0 || number <= 0) {
            // In the root of a disc with audio tracks a missing folder is no error, as the tracks
            // can still match.
            if (!tracks) return fail(kFindNoDirectory);
        } else {
            search->dwDirectoryNumber = DWORD(number);
            DIRRECFRM entry{};
            FINDDATA* walk = fs.GetFirstDirectoryData(frame, DWORD(number), kind, &entry, nullptr);
            if (walk == nullptr && !tracks) return fail(kFindEmptyDirectory);
            search->pDirectoryEnum = walk;
            // Starting the walk already delivers its first entry, which has to be tested here:
            // NextMatch goes on with the second and would pass over it.
            if (walk != nullptr && entry.byIdLength != 0 && Matches(*search, walk->szName)) {
                FillEntry(entry, walk->szName, info);
                return search;
            }
        }
    } else if (!tracks) {
        return fail(kFindNoDirectory);
    }
    // Reached when the first entry did not match or there was no walk; the rest of the folder and
    // then the tracks are tried.
    if (!NextMatch(record, search, info)) return fail(kFindNoMatch);
    return search;
}

int CCDFile::FindNextCDFile(DRIVEFRM* record, CDFILELISTFRM* search, CDFILEINFO* info)
{
    if (record == nullptr || record->pFileSys == nullptr || search == nullptr || info == nullptr) return 0;
    kelm::platform::CriticalSectionGuard hold(m_lock);
    // Calling again after the end is harmless: the walk is null and the track counter is past the
    // last track, so the answer stays 0.
    return NextMatch(record, search, info) ? 1 : 0;
}

int CCDFile::FindCDClose(DRIVEFRM* record, CDFILELISTFRM* search)
{
    if (search == nullptr) return 0;
    kelm::platform::CriticalSectionGuard hold(m_lock);
    // A search that ran to its end has no walk left, so just the search record is freed.
    if (auto* walk = static_cast<FINDDATA*>(search->pDirectoryEnum); walk != nullptr && record != nullptr &&
                                                                       record->pFileSys != nullptr)
        record->pFileSys->CloseDirectoryData(walk);
    delete search;  // made by FindFirstCDFile
    return 1;
}

// ---------------------------------------------------------------------------------------
// Folders and entries

int CCDFile::CreateCDDirectory(DRIVEFRM* record, const char* path)
{
    if (record == nullptr || record->pFileSys == nullptr || path == nullptr) return 0;
    kelm::platform::CriticalSectionGuard hold(m_lock);
    CCDFileSys& fs = *record->pFileSys;
    CDFSFRM* frame = record->pFileSysFrame;
    switch (kelm::disc::JudgePath(path, frame == nullptr || frame->byJoliet != 0)) {
    case kelm::disc::NameVerdict::Recordable: break;
    case kelm::disc::NameVerdict::TooLong: return FailWith(ERROR_FILENAME_EXCED_RANGE, 0);
    case kelm::disc::NameVerdict::Forbidden: return FailWith(ERROR_INVALID_NAME, 0);
    case kelm::disc::NameVerdict::Unrepresentable: return FailWith(ERROR_NO_UNICODE_TRANSLATION, 0);
    }
    if (frame == nullptr) {
        // A new file system, only on a disc that holds none.
        if (record->lNextWritableAddress != 0 || fs.InitCDFSReadCacheHandle() == 0) return 0;
        int result = 0;
        if ((frame = fs.OpenBlankCDFS(nullptr, 1, &result)) == nullptr) return 0;
        record->pFileSysFrame = frame;
        record->byOpenFrames |= 1;
    }
    const std::vector<std::string> parts = CdfsPathParts(path);
    std::vector<std::string> above;
    // For "/BOOK/AUDIO" the first pass adds BOOK with a null parent, which stands for the root,
    // and the second adds AUDIO below BOOK. For the root itself there are no parts and the result
    // is 1. Folders added before a failing level remain.
    for (const std::string& part : parts) {
        const std::string parent = "/" + CdfsPathKey(above);
        above.push_back(part);
        const std::string level = "/" + CdfsPathKey(above);
        if (fs.AddCDDirectory(frame, above.size() == 1 ? nullptr : parent.c_str(), level.c_str(), 0) != 0) return 0;
    }
    return 1;
}

int CCDFile::OpenDirectory(DRIVEFRM* record, const char* path)
{
    if (record == nullptr || record->pFileSys == nullptr || record->pFileSysFrame == nullptr || path == nullptr)
        return 0;
    kelm::platform::CriticalSectionGuard hold(m_lock);
    // The mode is fixed at 1, as it is when a file is created; reading and searching pass the
    // record's nDirectoryMode instead.
    return record->pFileSys->OpenDirectory(record->pFileSysFrame, path, 1);
}

int CCDFile::DeleteCDFile(DRIVEFRM* record, const char* path)
{
    if (record == nullptr || record->pFileSys == nullptr || record->pFileSysFrame == nullptr || path == nullptr)
        return 0;
    kelm::platform::CriticalSectionGuard hold(m_lock);
    const int result = record->pFileSys->DeleteCDFile(record->pFileSysFrame, path);
    // A delete changes the file system without a file being created, so the packet-writing
    // parameters are requested here. A refusal does not undo the delete, which is why its result
    // is ignored.
    if (result == 1) (void)SetCDWriteMode(record, 0, 1, 0, 1, 0);
    return result;
}

DWORD CCDFile::GetCDFileAttributes(DRIVEFRM* record, const char* path)
{
    if (record == nullptr || record->pFileSys == nullptr || path == nullptr) return kNoPosition;
    kelm::platform::CriticalSectionGuard hold(m_lock);
    CCDFileSys& fs = *record->pFileSys;
    const PathParts split = Split(path);
    if (CDFSFRM* frame = record->pFileSysFrame) {
        // Only the root may be given without a name: "/" is a directory, while "/BOOK/" with its
        // trailing separator is answered as not found.
        if (split.name.empty()) return CdfsPathParts(path).empty() ? kAttributesDirectory : kNoPosition;
        int failed = 0;
        if (fs.OpenDirectory(frame, split.directory.c_str(), record->nDirectoryMode) != 0) {
            const int number = fs.GetDirectoryNo(frame, split.directory.c_str(), &failed);
            DIRRECFRM entry{};
            FINDDATA* walk =
                failed == 0 ? fs.GetFirstDirectoryData(frame, DWORD(number), 1, &entry, split.name.c_str()) : nullptr;
            if (walk != nullptr) {
                // The entry was filled into a local record, so its flags can still be read once
                // the walk is closed.
                fs.CloseDirectoryData(walk);
                return (entry.byFlags & kelm::disc::kDirRecFlagDirectory) != 0 ? kAttributesDirectory : kAttributesFile;
            }
        }
    }
    // An audio track reads as a read-only file.
    if (const CDDAFRM* tracks = record->pAudioFrame; tracks != nullptr && IsRoot(split.directory)) {
        // Each track's name is built and compared in any letter case, so "track01.CDA" is found,
        // but "Track1.cda" without the leading zero is not.
        for (DWORD track = 1; track <= fs.GetCDTotalTrack(tracks); ++track) {
            char name[24];
            TrackName(track, name, sizeof name);
            if (EqualsNoCase(split.name, name)) return kAttributesFile;
        }
    }
    return kNoPosition;
}

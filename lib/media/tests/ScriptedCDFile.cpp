/*
 * Plays a disc drive entirely in memory, so code that drives a CCDFile can be tested without
 * hardware. File contents, times and folder names live in two containers that AddFile and
 * AddFolders fill and the disc calls read and change. A drive is opened in two steps: OpenDrive
 * without a record makes one, and OpenDrive with that record fills in the disc's state. File and
 * search handles are looked up in maps before use, so a closed or unknown handle gets a failure
 * answer. Many calls also leave a text line in a log, while preset counters and results make
 * chosen steps fail.
 */
#include "lib/media/tests/ScriptedCDFile.h"

#include <algorithm>
#include <cstring>

#include "platform/CString.h"
#include "platform/WinFile.h"

namespace {

// The failure answer of the methods that return a DWORD. Zero could not serve, since it is a valid
// position and the size of an empty file.
constexpr DWORD kNone = 0xFFFFFFFFu;

// Takes a long long so that int and DWORD arguments both print by value: an int -1 gives "-1",
// while a DWORD 0xFFFFFFFF gives "4294967295".
std::string Number(long long value)
{
    return std::to_string(value);
}

// "/A/B.TXT" gives "/A"; "/A", "/" and a name without a slash all give "/". AddFolders relies on
// reaching "/" to end its loop.
std::string ParentOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string LeafOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SameNoCase(const std::string& left, const std::string& right)
{
    return CString(left.c_str()).CompareNoCase(right.c_str()) == 0;
}

/// The disc's patterns: "*.*", "*.ext", "name.*" or a whole name, in any case.
bool Matches(const std::string& name, const std::string& pattern)
{
    if (pattern == "*.*" || pattern == "*") return true;
    // Splits at the last dot, which stays with the extension: "A.B.TXT" becomes "A.B" and ".TXT".
    // A name without a dot is all stem, so "README" matches "README.*" but not "*.TXT".
    const size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    // Dropping only the star leaves ".ext", the form the extension has. "*.*" must be answered
    // before this, or it would look for an extension spelled ".*".
    if (pattern.rfind("*.", 0) == 0) return SameNoCase(extension, pattern.substr(1));
    // The length test comes first because size() - 2 would wrap on a shorter pattern and make
    // compare throw.
    if (pattern.size() > 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0)
        return SameNoCase(stem, pattern.substr(0, pattern.size() - 2));
    return SameNoCase(name, pattern);
}

// Builds the search record for a file or folder. The year field counts from 1900, so 99 becomes
// 1999; folders are passed an empty time and so show year 1900 with month and day 0.
CDFILEINFO Entry(const std::string& name, bool folder, DWORD size, const DATETIME_S& time)
{
    // Zeroing the record supplies the terminator, as strncpy copies one character less than the
    // field holds and cuts longer names.
    CDFILEINFO entry{};
    std::strncpy(entry.szName, name.c_str(), sizeof entry.szName - 1);
    entry.nDirectory = folder ? 1 : 0;
    entry.dwSize = size;
    // The same two values that GetCDFileAttributes returns; keep them in step so a search and a
    // direct query agree.
    entry.dwAttributes = folder ? 17 : 1;
    // The recorded fields, read as local time.
    entry.wYear = static_cast<WORD>(1900 + time.byYear);
    entry.wMonth = time.byMonth;
    entry.wDay = time.byDay;
    entry.wHour = time.byHour;
    entry.wMinute = time.byMinute;
    entry.wSecond = time.bySecond;
    return entry;
}

}  // namespace

ScriptedCDFile::ScriptedCDFile() : CCDFile(nullptr, kelm::disc::kMediaCacheBytes)
{
    // AddFolders stops before "/", so the root has to be entered here for searches in it to find
    // their folder.
    folders.insert("/");
}

// Frees file and search handles that are still open. Drive records are not kept in a map;
// CloseDrive frees those.
ScriptedCDFile::~ScriptedCDFile()
{
    for (auto& open : m_openFiles) delete open.first;
    for (auto& search : m_searches) delete search.first;
}

// Adds the path and each parent below the root: "/A/B/C" enters "/A/B/C", "/A/B" and "/A".
void ScriptedCDFile::AddFolders(const std::string& path)
{
    for (std::string folder = path; folder != "/" && !folder.empty(); folder = ParentOf(folder)) folders.insert(folder);
}

void ScriptedCDFile::AddFile(const std::string& path, const std::string& bytes, DATETIME_S time)
{
    AddFolders(ParentOf(path));
    files[path] = DiscFile{bytes, time};
}

// Returns the matching log lines in call order. The prefix need not end at a word:
// "SetSpinDownTimer" also finds the "SetSpinDownTimerSpinUpDisc" lines, and a trailing space keeps
// them apart.
std::vector<std::string> ScriptedCDFile::CallsStartingWith(const std::string& prefix) const
{
    std::vector<std::string> found;
    for (const std::string& line : calls) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
}

// Blocks until an OpenDrive on another thread has reached its wait. Call it before
// OpenDriveCancel: once cancelled, that OpenDrive clears the flag again and this would keep
// waiting. There is no timeout.
void ScriptedCDFile::AwaitWaiting()
{
    std::unique_lock<std::mutex> lock(m_waitLock);
    m_waitChanged.wait(lock, [this] { return m_bWaiting; });
}

DRIVEFRM* ScriptedCDFile::OpenDrive(const char* letter, int dirMode, int* error, DRIVEFRM* record, int openFlag,
                                    int checkMode)
{
    const std::string drive = letter ? letter : "-";
    // First step: makes a record, owned by the caller until CloseDrive. It counts as connected
    // only if a drive letter was given.
    if (!record) {
        Log("OpenDrive " + drive);
        if (makeRecordError) {
            *error = makeRecordError;
            return nullptr;
        }
        auto* made = new DRIVEFRM{};
        ++liveDrives;
        made->nDirectoryMode = dirMode;
        made->bConnected = letter ? 1 : 0;
        *error = 0;
        return made;
    }
    // Logged before the record changes, so the line shows the recovery position the caller passed
    // in.
    Log("OpenDrive " + drive + " at " + Number(record->dwRecoveryAddress) + "/" + Number(record->dwRecoveryCount) +
        " recover " + Number(checkMode) + " flag " + Number(openFlag));
    // Holds the open until OpenDriveCancel is called. The wait releases the lock, which lets
    // AwaitWaiting and OpenDriveCancel take it. The cancelled flag is not reset here, so a cancel
    // that came earlier ends the wait at once.
    if (waitsForCancel) {
        std::unique_lock<std::mutex> lock(m_waitLock);
        m_bWaiting = true;
        m_waitChanged.notify_all();
        m_waitChanged.wait(lock, [this] { return m_bCancelled; });
        m_bWaiting = false;
        *error = kelm::disc::kOpenNotReady;
        return nullptr;
    }
    // These fields and the reported position are set before the error check, so a failed open
    // still hands them back. The record stays the caller's even when the result is null.
    record->bConnected = 1;
    record->nCheckMode = checkMode;
    if (reportsPosition) {
        record->dwRecoveryAddress = reportedPosition[0];
        record->dwRecoveryCount = reportedPosition[1];
    }
    if (openDiscError) {
        *error = openDiscError;
        return nullptr;
    }
    record->byReadableKind = discState.byReadableKind;
    record->lNextWritableAddress = discState.lNextWritableAddress;
    record->pAudioFrame = discState.pAudioFrame;
    record->nSessions = discState.nSessions;
    record->nErasable = discState.nErasable;
    record->bBlank = discState.bBlank;
    record->bMinimallyErased = discState.bMinimallyErased;
    record->bLastTrackDamaged = discState.bLastTrackDamaged;
    record->bClosedDiscMark = discState.bClosedDiscMark;
    *error = 0;
    return record;
}

// Only raises the flag and wakes the waiting OpenDrive, which then returns kOpenNotReady on its
// own thread.
int ScriptedCDFile::OpenDriveCancel(DRIVEFRM* record)
{
    if (!record) return 0;
    std::lock_guard<std::mutex> lock(m_waitLock);
    m_bCancelled = true;
    m_waitChanged.notify_all();
    return 1;
}

int ScriptedCDFile::CloseDrive(DRIVEFRM* record, int flag, int flag2, DWORD*)
{
    if (!record) return 0;
    // Must precede the delete, as the line reads the record. The record is gone afterwards
    // whatever closeDriveResult says.
    Log("CloseDrive at " + Number(record->dwRecoveryAddress) + "/" + Number(record->dwRecoveryCount) + " flag " +
        Number(flag) + " save " + Number(flag2));
    delete record;
    --liveDrives;
    return closeDriveResult;
}

CDFILEFRM* ScriptedCDFile::CreateCDFile(DRIVEFRM* record, const char* path, DWORD access, DWORD disposition,
                                        DWORD flags, int* error)
{
    Log(std::string("CreateCDFile ") + path);
    const auto fail = [error](int code) -> CDFILEFRM* {
        *error = code;
        return nullptr;
    };
    if (!record) return fail(-1);
    const std::string name = path;
    const bool exists = files.count(name) != 0;
    // Access is compared as a whole, so read and write combined falls through to kCreateBadAccess.
    if (access == GENERIC_READ) {
        if (disposition != OPEN_EXISTING) return fail(kelm::disc::kCreateBadDisposition);
        if (!exists) return fail(kelm::disc::kCreateNotFound);
    } else if (access == GENERIC_WRITE) {
        if (disposition != CREATE_NEW && disposition != CREATE_ALWAYS) return fail(kelm::disc::kCreateBadDisposition);
        if (exists && disposition == CREATE_NEW) return fail(kelm::disc::kCreateExists);
        // Writing creates missing parent folders. With CREATE_ALWAYS an existing file loses its
        // bytes and its time here, before anything is written.
        AddFolders(ParentOf(name));
        files[name] = DiscFile{};
    } else {
        return fail(kelm::disc::kCreateBadAccess);
    }
    auto* file = new CDFILEFRM{};
    ++liveFiles;
    // The handle's copy of the path may be cut to fit; later calls use the full name kept in
    // m_openFiles.
    std::strncpy(file->szPath, path, sizeof file->szPath - 1);
    file->dwAccess = access;
    file->dwFlags = flags;
    m_openFiles[file] = OpenFile{name, access == GENERIC_WRITE, 0};
    *error = 0;
    return file;
}

// The log line reads the map entry, so it comes before the erase. The handle is freed even if
// closeFileResult reports failure, and a second close finds no entry and returns 0.
int ScriptedCDFile::CloseCDFile(DRIVEFRM*, CDFILEFRM* file, int flush, int commit)
{
    const auto open = m_openFiles.find(file);
    if (open == m_openFiles.end()) return 0;
    Log("CloseCDFile " + open->second.path + " " + Number(flush) + " " + Number(commit));
    m_openFiles.erase(open);
    delete file;
    --liveFiles;
    return closeFileResult;
}

int ScriptedCDFile::ReadCDFile(DRIVEFRM* record, CDFILEFRM* file, void* buffer, DWORD length, DWORD* read)
{
    *read = 0;
    const auto open = m_openFiles.find(file);
    if (!record || open == m_openFiles.end()) return 0;
    // Each failure uses up one count and leaves the position alone: with 2 set, two reads fail and
    // the third returns the data the first asked for.
    if (readFailures > 0) {
        --readFailures;
        return 0;
    }
    const std::string& bytes = files[open->second.path].bytes;
    const DWORD position = open->second.position;
    // Reading at the end succeeds with a count of 0. With 10 bytes, position 8 and length 4, the
    // count is 2; the comparison keeps the unsigned subtraction from wrapping.
    const DWORD count = position < bytes.size() ? std::min<DWORD>(length, bytes.size() - position) : 0;
    std::memcpy(buffer, bytes.data() + position, count);
    open->second.position += count;
    *read = count;
    return 1;
}

int ScriptedCDFile::WriteCDFile(DRIVEFRM* record, CDFILEFRM* file, const void* data, DWORD length, DWORD* written)
{
    *written = 0;
    const auto open = m_openFiles.find(file);
    if (!record || open == m_openFiles.end() || !open->second.writing) return 0;
    // A value of 2 lets two writes through and fails the third, then becomes -1, which switches
    // the failure off so later writes succeed.
    if (writesBeforeFailure == 0) {
        writesBeforeFailure = -1;
        return 0;
    }
    if (writesBeforeFailure > 0) --writesBeforeFailure;
    files[open->second.path].bytes.append(static_cast<const char*>(data), length);
    open->second.position += length;
    *written = length;
    return 1;
}

DWORD ScriptedCDFile::SetCDFilePointer(DRIVEFRM* record, CDFILEFRM* file, LONG distance, DWORD method)
{
    const auto open = m_openFiles.find(file);
    if (!record || open == m_openFiles.end()) return kNone;
    OpenFile& state = open->second;
    if (state.writing) {
        // A file being written moves nothing; only a seek to where it stands answers.
        if (method == FILE_BEGIN && static_cast<DWORD>(distance) == state.position) return state.position;
        if (method == FILE_CURRENT && state.position == 0) return 0;
        return kNone;
    }
    const int64_t size = static_cast<int64_t>(files[state.path].bytes.size());
    // Stays -1, and so is refused, unless a case below accepts the move. In a file of 100 bytes
    // FILE_BEGIN with 100 is allowed and 101 is not; FILE_END with -10 gives 90 and with -200 is
    // refused. An empty file refuses FILE_END even with distance 0.
    int64_t target = -1;
    if (method == FILE_BEGIN && distance <= size) target = distance;
    if (method == FILE_CURRENT && state.position + int64_t{distance} <= size) target = state.position + distance;
    if (method == FILE_END && distance <= 0 && size != 0) target = size + distance;
    if (target < 0) return kNone;
    state.position = static_cast<DWORD>(target);
    return state.position;
}

DWORD ScriptedCDFile::GetCDFileSize(DRIVEFRM* record, CDFILEFRM* file)
{
    const auto open = m_openFiles.find(file);
    if (!record || open == m_openFiles.end()) return kNone;
    return static_cast<DWORD>(files[open->second.path].bytes.size());
}

int ScriptedCDFile::GetCDFileTime(DRIVEFRM* record, CDFILEFRM* file, DATETIME_S* time)
{
    const auto open = m_openFiles.find(file);
    if (!record || open == m_openFiles.end()) return 0;
    *time = files[open->second.path].time;
    return 1;
}

int ScriptedCDFile::SetCDFileTime(DRIVEFRM* record, CDFILEFRM* file, const DATETIME_S* time)
{
    const auto open = m_openFiles.find(file);
    if (!record || open == m_openFiles.end()) return 0;
    // Keeps the accepted times in order, so a test can still see one that a later call replaced.
    timesSet.push_back(*time);
    files[open->second.path].time = *time;
    return 1;
}

// Collects all matches up front, folders before files, and hands out the first. Later changes to
// the disc therefore do not alter a running search.
CDFILELISTFRM* ScriptedCDFile::FindFirstCDFile(DRIVEFRM* record, const char* pattern, CDFILEINFO* info, int kind,
                                               int* error)
{
    Log(std::string("FindFirstCDFile ") + pattern + " " + Number(kind));
    if (!record) {
        *error = kelm::disc::kFindNoDirectory;
        return nullptr;
    }
    const std::string folder = ParentOf(pattern);
    const std::string namePattern = LeafOf(pattern);
    if (!folders.count(folder)) {
        *error = kelm::disc::kFindNoDirectory;
        return nullptr;
    }
    Search search;
    // Only this exact pattern gets the two special folder entries, so it succeeds even in an empty
    // folder, where "*.TXT" ends in kFindNoMatch.
    if (namePattern == "*.*") {
        search.entries.push_back(Entry("", true, 0, {}));
        search.entries.push_back(Entry("\x01", true, 0, {}));
    }
    for (const std::string& other : folders) {
        // The root is its own parent by ParentOf, so without the first test it would be listed
        // inside itself.
        if (other != "/" && ParentOf(other) == folder && Matches(LeafOf(other), namePattern))
            search.entries.push_back(Entry(LeafOf(other), true, 0, {}));
    }
    for (const auto& [path, file] : files) {
        if (ParentOf(path) == folder && Matches(LeafOf(path), namePattern))
            search.entries.push_back(Entry(LeafOf(path), false, static_cast<DWORD>(file.bytes.size()), file.time));
    }
    if (search.entries.empty()) {
        *error = kelm::disc::kFindNoMatch;
        return nullptr;
    }
    *info = search.entries[0];
    // Entry 0 has already been returned, so FindNextCDFile goes on from 1.
    search.next = 1;
    auto* handle = new CDFILELISTFRM{};
    ++liveSearches;
    m_searches[handle] = std::move(search);
    *error = 0;
    return handle;
}

int ScriptedCDFile::FindNextCDFile(DRIVEFRM* record, CDFILELISTFRM* handle, CDFILEINFO* info)
{
    const auto found = m_searches.find(handle);
    if (!record || found == m_searches.end()) return 0;
    Search& search = found->second;
    // At the end info is left untouched and the search stays open; FindCDClose is still needed.
    if (search.next >= search.entries.size()) return 0;
    *info = search.entries[search.next++];
    return 1;
}

int ScriptedCDFile::FindCDClose(DRIVEFRM*, CDFILELISTFRM* handle)
{
    const auto found = m_searches.find(handle);
    if (found == m_searches.end()) return 0;
    Log("FindCDClose");
    m_searches.erase(found);
    delete handle;
    --liveSearches;
    return 1;
}

int ScriptedCDFile::CreateCDDirectory(DRIVEFRM* record, const char* path)
{
    Log(std::string("CreateCDDirectory ") + path);
    // A file of the same name blocks the folder. A folder that already exists counts as success,
    // and missing parents are added.
    if (!record || files.count(path)) return 0;
    AddFolders(path);
    return 1;
}

int ScriptedCDFile::OpenDirectory(DRIVEFRM* record, const char* path)
{
    Log(std::string("OpenDirectory ") + path);
    return record && folders.count(path) ? 1 : 0;
}

int ScriptedCDFile::DeleteCDFile(DRIVEFRM* record, const char* path)
{
    Log(std::string("DeleteCDFile ") + path);
    if (!record) return 0;
    // An open file cannot be deleted. Its handle reaches the bytes by path through files[], which
    // would silently create a new empty entry after an erase.
    for (const auto& open : m_openFiles) {
        if (open.second.path == path) return 0;
    }
    return files.erase(path) ? 1 : 0;
}

DWORD ScriptedCDFile::GetCDFileAttributes(DRIVEFRM* record, const char* path)
{
    Log(std::string("GetCDFileAttributes ") + path);
    if (!record) return kNone;
    if (folders.count(path)) return 17;
    return files.count(path) ? 1 : kNone;
}

int ScriptedCDFile::GetCDDiskFreeSpaceEx(DRIVEFRM* record, const char* path, ULARGE_INTEGER* freeToCaller,
                                         ULARGE_INTEGER* total, ULARGE_INTEGER* free)
{
    Log(std::string("GetCDDiskFreeSpaceEx ") + path);
    if (!record) return 0;
    // The three figures differ, so a mixed-up output shows in a test; the first is 614400000
    // bytes. Null outputs are skipped.
    if (freeToCaller) freeToCaller->QuadPart = 300000ull * 2048;
    if (total) total->QuadPart = 40000ull * 2048;
    if (free) free->QuadPart = 310000ull * 2048;
    return 1;
}

// Needs a record, since the log line reads its recovery position. The result is whatever step the
// test has set.
int ScriptedCDFile::SessionClose(DRIVEFRM* record, int closeDisc)
{
    Log("SessionClose at " + Number(record->dwRecoveryAddress) + "/" + Number(record->dwRecoveryCount) + " mode " +
        Number(closeDisc));
    return sessionCloseStep;
}

int ScriptedCDFile::TrackClose(DRIVEFRM*, int withCopy)
{
    Log("TrackClose " + Number(withCopy));
    return 1;
}

int ScriptedCDFile::WriteDummyTrack(DRIVEFRM*, int address)
{
    Log("WriteDummyTrack " + Number(address));
    return 1;
}

int ScriptedCDFile::EraseCD(DRIVEFRM* record, int full)
{
    // A null record is accepted and logs "unconnected", just like a record made without a drive
    // letter.
    Log("EraseCD " + Number(full) + (record && record->bConnected ? " connected" : " unconnected"));
    return eraseResult;
}

int ScriptedCDFile::GetBlankProgress(int* percent, int* millisecondsLeft, DWORD value)
{
    // The cast makes 0xFFFFFFFF appear as "-1" in the log.
    Log("GetBlankProgress " + Number(static_cast<LONG>(value)));
    *percent = 42;
    *millisecondsLeft = 5000;
    return 1;
}

int ScriptedCDFile::SetSpinDownTimer(DRIVEFRM*, DWORD time)
{
    Log("SetSpinDownTimer " + Number(time));
    return 1;
}

int ScriptedCDFile::SpinUpDisc(DRIVEFRM*)
{
    Log("SpinUpDisc");
    return 1;
}

int ScriptedCDFile::SetSpinDownTimerSpinUpDisc(DRIVEFRM*, DWORD time)
{
    Log("SetSpinDownTimerSpinUpDisc " + Number(time));
    return 1;
}

int ScriptedCDFile::SetCDReadWriteSpeed(DRIVEFRM*, int readSpeed, int writeSpeed)
{
    Log("SetCDReadWriteSpeed " + Number(readSpeed) + " " + Number(writeSpeed));
    return 1;
}

int ScriptedCDFile::GetDriveVersion(DRIVEFRM*, char* text, DWORD size)
{
    const std::string version = "KELM    TEST DRIVE      1.00";
    // Size must be at least 1, as size - 1 would wrap at 0. The text has 28 characters: a buffer
    // of 9 gets the first 8 and a terminator at index 8, a larger one is terminated at 28 at the
    // latest.
    std::strncpy(text, version.c_str(), size - 1);
    text[std::min<size_t>(size - 1, version.size())] = '\0';
    return 1;
}

DWORD ScriptedCDFile::GetDriveLastError(DRIVEFRM* record)
{
    // A missing record has its own code, so it cannot be taken for the error the test has set,
    // unless that is the same value.
    return record ? lastError : kelm::disc::kDriveNoRecord;
}

int ScriptedCDFile::SendOPCInfo(DRIVEFRM*)
{
    Log("SendOPCInfo");
    return 1;
}

void ScriptedCDFile::DriveReset(DRIVEFRM*)
{
    Log("DriveReset");
}

// Only logs: WriteCDFile appends its bytes at once, so no data is held back here.
int ScriptedCDFile::WriteRemainCDData(DRIVEFRM*)
{
    Log("WriteRemainCDData");
    return 1;
}

/*
 * Offers a disc through calls shaped like the Win32 file functions, on top of the disc file system
 * in CCDFile. Open makes the drive record and reads the disc; CreateFileA and FindFirstFileA then
 * hand out CCdFileStream objects, which go back through CloseHandle or FindClose. The streams
 * share the access object's drive record and error state, so a failure on one stream can block the
 * others: once the state is Stopped, file calls are refused until Open or Close resets it. Close
 * ends the disc side of all open streams before it gives up the drive record. The recovery
 * positions outlive Close, because the next Open may start from them.
 */
#include "lib/media/CKelmCdAccess.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "lib/disc/CCDFileSys.h"
#include "lib/disc/CCDRipper.h"
#include "lib/media/MediaCopy.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinTime.h"

using kelm::media::InvalidStream;
using kelm::media::IsValidStream;
using kelm::platform::FailWith;

namespace {

// "[CDFS現在位置 : %d]"
constexpr char kTraceCurrent[] = "[CDFS\x8C\xBB\x8D\xDD\x88\xCA\x92u : %d]";
// "[CDFS未来にリカバー：そんなのないぼけ]"
constexpr char kTraceFuture[] = "[CDFS\x96\xA2\x97\x88\x82\xC9\x83\x8A\x83J\x83o\x81[\x81" "F\x82\xBB\x82\xF1\x82\xC8\x82\xCC\x82\xC8\x82\xA2\x82\xDA\x82\xAF]";
// "[CDFS過去にリカバー : もう戻れないっす]"
constexpr char kTracePastNone[] = "[CDFS\x89\xDF\x8B\x8E\x82\xC9\x83\x8A\x83J\x83o\x81[ : \x82\xE0\x82\xA4\x96\xDF\x82\xEA\x82\xC8\x82\xA2\x82\xC1\x82\xB7]";
// "[CDFS過去にリカバー : %d]"
constexpr char kTracePast[] = "[CDFS\x89\xDF\x8B\x8E\x82\xC9\x83\x8A\x83J\x83o\x81[ : %d]";
// "[CDFS最外周 %d]"
constexpr char kTraceOutermost[] = "[CDFS\x8D\xC5\x8AO\x8E\xFC %d]";
// "[CDFSLBA確保 : %d %d]"
constexpr char kTraceSecured[] = "[CDFSLBA\x8Am\x95\xDB : %d %d]";
// "[CDFSLBA最外周確保 : %d %d]"
constexpr char kTraceOutermostSecured[] = "[CDFSLBA\x8D\xC5\x8AO\x8E\xFC\x8Am\x95\xDB : %d %d]";

// Failed reads in a row, counted over all streams of one access; a successful read or Open starts
// the count again.
constexpr int kReadFailuresToStop = 5;
// 9,000,000,000 ticks of 100 ns, which is more than 32 bits hold.
constexpr int64_t kTicksPerQuarterHour = 15 * 60 * kelm::platform::kFileTimeTicksPerSecond;
constexpr int kDiscYearFirst = 1900;
// The record keeps the year in one byte, counted from 1900.
constexpr int kDiscYearLast = 1900 + 255;
// -48 quarter hours is 12 hours west of UTC, and 52 is 13 hours east.
constexpr int kDiscOffsetLowest = -48;   // quarter hours, as ISO 9660 allows
constexpr int kDiscOffsetHighest = 52;

// Every line here is in the drive layer's form ("@CKelmCdAccess::Method ..."), so the file
// has no tag of its own.
using kelm::platform::TraceFormat;

/// What the drive's last error means for the medium.
struct DriveErrorMeaning {
    DWORD code;
    LPCSTR trace;
    CKelmCdAccess::ErrorState state;
};
// Stopped makes Ready and Usable refuse later calls, while Error and WriteError only choose the
// error reported and let the caller try again.
constexpr DriveErrorMeaning kDriveErrors[] = {
    {kelm::disc::kDriveAborted, "@!!CKelmCdAccess::ERROR aborted", CKelmCdAccess::ErrorState::Stopped},
    {kelm::disc::kDriveAbortFailed, "@!!CKelmCdAccess::ERROR abort fail", CKelmCdAccess::ErrorState::Stopped},
    {kelm::disc::kDriveError, "@!!CKelmCdAccess::ERROR ERR", CKelmCdAccess::ErrorState::Error},
    {kelm::disc::kDriveTimeout, "@!!CKelmCdAccess::ERROR Timeout1", CKelmCdAccess::ErrorState::Stopped},
    {kelm::disc::kDriveNoConnection, "@!!CKelmCdAccess::ERROR NOCONNECT", CKelmCdAccess::ErrorState::Stopped},
    {kelm::disc::kDriveWriteError, "@!!CKelmCdAccess::ERROR write", CKelmCdAccess::ErrorState::WriteError},
    {kelm::disc::kDriveNoRecord, "@!!CKelmCdAccess::ERROR unknwon", CKelmCdAccess::ErrorState::Error},
};
// Stands for any code the table lacks. Its own code of 0 is not compared with anything.
constexpr DriveErrorMeaning kOtherDriveError = {0, "@!!CKelmCdAccess::ERROR hoge",
                                                CKelmCdAccess::ErrorState::Error};

/// The path as the disc knows it: the part after the prefix's ":", "\" as "/", absolute.
/// (":" is never a CP932 trail byte; the replacement walks characters.)
CString DiscPath(LPCSTR name)
{
    // "CD:\Book\ncc.html" becomes "/Book/ncc.html", and "ncc.html" becomes "/ncc.html". Null, an
    // empty name and a bare "CD:" all become "/".
    CString path(name ? name : "");
    const int colon = path.Find(':');
    if (colon >= 0) path = path.Mid(colon + 1);
    path.Replace('\\', '/');
    if (path.IsEmpty() || path[0] != '/') path = "/" + path;
    return path;
}

/// A path that ends at its prefix's ":" or after ":" and one separator (or is just "/").
bool IsDiscRoot(LPCSTR name)
{
    // "CD:", "CD:\" and "/" are the root. An empty name without a prefix is not, although DiscPath
    // turns it into "/".
    CString path(name ? name : "");
    const int colon = path.Find(':');
    CString rest = colon >= 0 ? path.Mid(colon + 1) : path;
    rest.Replace('\\', '/');
    return rest == "/" || (colon >= 0 && rest.IsEmpty());
}

/// Hands a file-system position (address and recovery count) to the drive record.
void PutPosition(DRIVEFRM& drive, const DWORD (&position)[2])
{
    drive.dwRecoveryAddress = position[0];
    drive.dwRecoveryCount = position[1];
}

/// The UTC instant of a disc time; a time of all zeros (none recorded) gives 0. False for
/// fields or an offset out of range.
bool DiscTimeToFileTime(const DATETIME_S& time, FILETIME& utc)
{
    // The UTC offset is left out of this test, so a record with only an offset still counts as
    // having no time.
    if (time.byMonth == 0 && time.byDay == 0 && time.byYear == 0 && time.byHour == 0 && time.byMinute == 0 &&
        time.bySecond == 0) {
        utc = FILETIME{0, 0};
        return true;
    }
    if (time.cUtcOffset < kDiscOffsetLowest || time.cUtcOffset > kDiscOffsetHighest) return false;
    SYSTEMTIME fields{};
    fields.wYear = static_cast<WORD>(kDiscYearFirst + time.byYear);
    fields.wMonth = time.byMonth;
    fields.wDay = time.byDay;
    fields.wHour = time.byHour;
    fields.wMinute = time.byMinute;
    fields.wSecond = time.bySecond;
    FILETIME asRecorded{};
    // Also the check of the fields: a month of 13 or a 30 February fails the conversion here.
    if (!SystemTimeToFileTime(&fields, &asRecorded)) return false;
    // The fields show the recorder's own clock, so the offset is taken away to reach UTC. With an
    // offset of 36 (9 hours), 09:00 on the disc is 00:00 UTC.
    const int64_t ticks =
        static_cast<int64_t>(kelm::platform::FileTimeTicks(asRecorded)) - time.cUtcOffset * kTicksPerQuarterHour;
    if (ticks < 0) return false;
    utc = kelm::platform::FileTimeFromTicks(static_cast<uint64_t>(ticks));
    return true;
}

/// The disc time of a UTC instant on a clock `quarterHours` east of UTC (whole seconds).
/// False for an instant the disc's years (1900-2155) cannot hold.
bool FileTimeToDiscTime(const FILETIME& utc, int quarterHours, DATETIME_S& time)
{
    const int64_t ticks =
        static_cast<int64_t>(kelm::platform::FileTimeTicks(utc)) + quarterHours * kTicksPerQuarterHour;
    // A negative count would turn into a huge time in the unsigned conversion below.
    if (ticks < 0) return false;
    const FILETIME onClock = kelm::platform::FileTimeFromTicks(static_cast<uint64_t>(ticks));
    SYSTEMTIME fields{};
    if (!FileTimeToSystemTime(&onClock, &fields)) return false;
    // Checked before the subtraction is narrowed to a byte: 2155 gives 255, but 2156 would wrap to
    // 0.
    if (fields.wYear < kDiscYearFirst || fields.wYear > kDiscYearLast) return false;
    time.byYear = static_cast<BYTE>(fields.wYear - kDiscYearFirst);
    time.byMonth = static_cast<BYTE>(fields.wMonth);
    time.byDay = static_cast<BYTE>(fields.wDay);
    time.byHour = static_cast<BYTE>(fields.wHour);
    time.byMinute = static_cast<BYTE>(fields.wMinute);
    time.bySecond = static_cast<BYTE>(fields.wSecond);
    time.cUtcOffset = static_cast<signed char>(quarterHours);
    return true;
}

/// A search entry of the disc as Win32 find data: "." and ".." for the folder and its
/// parent, folders 0x10 with size 0, files read-only with their size, the entry's local
/// date and time as UTC in all three times (left 0 when the date is not a date).
void FillFindData(const CDFILEINFO& entry, LPWIN32_FIND_DATAA data)
{
    // The times, the high half of the size and the name's terminator all rely on this clearing.
    std::memset(data, 0, sizeof *data);
    // The name may fill its whole array without a terminator, so the length is bounded by the
    // array.
    const size_t length = strnlen(entry.szName, sizeof entry.szName);
    // ISO 9660 names a directory's own entry with the byte 0 and its parent with the byte 1, so
    // the first arrives here as an empty string.
    if (length == 0) {
        std::strcpy(data->cFileName, ".");
    } else if (length == 1 && entry.szName[0] == '\x01') {
        std::strcpy(data->cFileName, "..");
    } else {
        std::memcpy(data->cFileName, entry.szName, std::min(length, sizeof data->cFileName - 1));
    }
    if (entry.nDirectory) {
        data->dwFileAttributes = FILE_ATTRIBUTE_DIRECTORY;
    } else {
        data->dwFileAttributes = FILE_ATTRIBUTE_READONLY;
        data->nFileSizeLow = entry.dwSize;
    }
    SYSTEMTIME local{};
    local.wYear = entry.wYear;
    local.wMonth = entry.wMonth;
    local.wDay = entry.wDay;
    local.wHour = entry.wHour;
    local.wMinute = entry.wMinute;
    local.wSecond = entry.wSecond;
    FILETIME localTime{};
    FILETIME utc{};
    if (SystemTimeToFileTime(&local, &localTime) && LocalFileTimeToFileTime(&localTime, &utc)) {
        data->ftCreationTime = utc;
        data->ftLastAccessTime = utc;
        data->ftLastWriteTime = utc;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// CCdFileStream

CCdFileStream::CCdFileStream(CKelmCdAccess& access, CDFILEFRM* file, LPCSTR name, bool writing)
    : m_pAccess(&access), m_pFile(file), m_bSearch(false), m_bWriting(writing)
{
    m_strFileName = name;
}

// A search stream has no disc file. Release looks at m_pFile first, so that must stay null for the
// search to be closed as one.
CCdFileStream::CCdFileStream(CKelmCdAccess& access, CDFILELISTFRM* search, LPCSTR pattern)
    : m_pAccess(&access), m_pSearch(search), m_bSearch(true), m_bWriting(false)
{
    m_strFileName = pattern;
}

// Closes the disc side if nobody has yet, which Adopt relies on when it drops a stream. If the
// access was closed first, Release returns at once without touching it.
CCdFileStream::~CCdFileStream()
{
    (void)Release();
}

// Ends the disc side once and remembers the result; later calls return the same result without
// touching the disc. Both the caller and CKelmCdAccess::Close may get here first, in either order.
// The object itself stays alive, as deleting it is the task of the access object's CloseHandle or
// FindClose.
int CCdFileStream::Release()
{
    if (m_bReleased) return m_nReleaseResult;
    m_bReleased = true;
    // Read only after the check above, because a released stream may outlive its access object.
    CCDFile& disc = *m_pAccess->m_pCDFile;
    DRIVEFRM* drive = m_pAccess->m_pDrive.load();
    if (m_pFile) {
        m_nReleaseResult = disc.CloseCDFile(drive, m_pFile, 1, 1);
        if (!m_nReleaseResult)
            TraceFormat("@CKelmCdAccess::CloseCDFile %s failed", static_cast<LPCSTR>(m_strFileName));
    } else if (m_pSearch) {
        (void)disc.FindCDClose(drive, m_pSearch);
        m_nReleaseResult = 1;
    }
    m_pFile = nullptr;
    m_pSearch = nullptr;
    return m_nReleaseResult;
}

// The guard of the stream calls. It sets the last error itself, so callers just return their
// failure value. The wrong kind of stream is reported before the state, so a read on a search
// gives ERROR_INVALID_HANDLE even when the drive has stopped.
bool CCdFileStream::Usable(bool search) const
{
    if (search != m_bSearch) return FailWith(ERROR_INVALID_HANDLE, false);
    if (m_bReleased || m_pAccess->m_errorState == CKelmCdAccess::ErrorState::Stopped)
        return FailWith(ERROR_NOT_READY, false);
    return true;
}

int CCdFileStream::ReadFile(LPVOID buffer, DWORD count, LPDWORD read)
{
    // Cleared before any check, so a refused or failed read reports 0 bytes.
    if (read) *read = 0;
    if (!Usable(false)) return 0;
    CKelmCdAccess& access = *m_pAccess;
    DWORD got = 0;
    if (!access.m_pCDFile->ReadCDFile(access.m_pDrive, m_pFile, buffer, count, &got)) {
        TraceFormat("@CKelmCdAccess::ReadCDFile %s failed", static_cast<LPCSTR>(m_strFileName));
        // Must come before SetErrorFromState, which picks the last error from the state set here.
        // The fifth failure in a row thus gives ERROR_NOT_READY instead of ERROR_READ_FAULT.
        access.CountReadFailure();
        access.SetErrorFromState(ERROR_READ_FAULT);
        return 0;
    }
    // One good read ends the run of failures: four failures, a success and four more do not reach
    // the limit of five.
    access.m_errorState = CKelmCdAccess::ErrorState::None;
    access.m_nReadFailures = 0;
    m_dwPosition += got;
    if (read) *read = got;
    return 1;
}

// Appends to the disc file. m_dwWritten is the end of the data and m_dwPosition is where the
// caller believes to be; data is taken only while the two agree. Both advance by the count the
// file system reports, not by the count asked for.
int CCdFileStream::WriteFile(LPCVOID data, DWORD count, LPDWORD written)
{
    if (written) *written = 0;
    if (!Usable(false)) return 0;
    if (!m_bWriting) return FailWith(ERROR_ACCESS_DENIED, 0);
    if (m_dwPosition != m_dwWritten) {
        // The disc takes data only at the end: writing elsewhere would put the bytes where
        // the caller does not expect them.
        TraceFormat("@CKelmCdAccess::WriteFile %s at %u, not at the end %u: refused",
                    static_cast<LPCSTR>(m_strFileName), static_cast<unsigned>(m_dwPosition),
                    static_cast<unsigned>(m_dwWritten));
        return FailWith(ERROR_NOT_SUPPORTED, 0);
    }
    CKelmCdAccess& access = *m_pAccess;
    DWORD put = 0;
    if (!access.m_pCDFile->WriteCDFile(access.m_pDrive, m_pFile, data, count, &put)) {
        TraceFormat("@CKelmCdAccess::WriteCDFile %s failed", static_cast<LPCSTR>(m_strFileName));
        // Asks the drive for the cause first, since the last error set below depends on the state.
        // Write failures do not count towards the limit on reads.
        access.CheckLastError();
        access.SetErrorFromState(ERROR_WRITE_FAULT);
        return 0;
    }
    access.m_errorState = CKelmCdAccess::ErrorState::None;
    m_dwWritten += put;
    m_dwPosition += put;
    // New data means the disc no longer counts as closed; GetDiscStatus then reports 0x01 instead
    // of 0x61 or 0x62.
    access.m_pDrive.load()->bClosedDiscMark = 0;
    if (written) *written = put;
    return 1;
}

DWORD CCdFileStream::SetFilePointer(LONG distance, DWORD method)
{
    if (!Usable(false)) return INVALID_SET_FILE_POINTER;
    if (method != FILE_BEGIN && method != FILE_CURRENT && method != FILE_END)
        return FailWith(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
    if (m_bWriting) {
        // The disc's file stands at its end and never moves; the caller's position does.
        const int64_t base = method == FILE_BEGIN ? 0 : method == FILE_CURRENT ? m_dwPosition : m_dwWritten;
        // Summed in 64 bits, so a large move neither wraps past 4 GB nor hides a result below
        // zero.
        const int64_t target = base + distance;
        if (target < 0) return FailWith(ERROR_NEGATIVE_SEEK, INVALID_SET_FILE_POINTER);
        // 0xFFFFFFFF is the failure value, so it cannot also be returned as a position.
        if (target >= INVALID_SET_FILE_POINTER) return FailWith(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
        // Stored even when the call then fails, so that WriteFile refuses until the caller is back
        // at the end. After 100 bytes, a seek to 40 fails and leaves 40 here; a seek of 0 from
        // FILE_END brings back 100 and succeeds.
        m_dwPosition = static_cast<DWORD>(target);
        if (m_dwPosition != m_dwWritten) return FailWith(ERROR_NOT_SUPPORTED, INVALID_SET_FILE_POINTER);
        SetLastError(NO_ERROR);
        return m_dwPosition;
    }
    CKelmCdAccess& access = *m_pAccess;
    const DWORD position = access.m_pCDFile->SetCDFilePointer(access.m_pDrive, m_pFile, distance, method);
    if (position == INVALID_SET_FILE_POINTER) return FailWith(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
    m_dwPosition = position;
    SetLastError(NO_ERROR);
    return position;
}

int CCdFileStream::SetEndOfFile()
{
    return FailWith(ERROR_NOT_SUPPORTED, 0);
}

DWORD CCdFileStream::GetFileSize(LPDWORD high)
{
    if (!Usable(false)) return INVALID_FILE_SIZE;
    if (high) *high = 0;
    CKelmCdAccess& access = *m_pAccess;
    const DWORD size = access.m_pCDFile->GetCDFileSize(access.m_pDrive, m_pFile);
    // Set on success too, so that an older error is not taken for the outcome of this call.
    SetLastError(size == INVALID_FILE_SIZE ? ERROR_READ_FAULT : NO_ERROR);
    return size;
}

// Closes the disc file but keeps the object, which still has to go back through
// CKelmCdAccess::CloseHandle. That call then finds the stored result.
int CCdFileStream::CloseHandle()
{
    if (m_bSearch) return FailWith(ERROR_INVALID_HANDLE, 0);
    return Release();
}

int CCdFileStream::FindNextFileA(LPWIN32_FIND_DATAA data)
{
    if (!Usable(true)) return 0;
    if (!data) return FailWith(ERROR_INVALID_PARAMETER, 0);
    CKelmCdAccess& access = *m_pAccess;
    CDFILEINFO entry{};
    // Whatever ended the search, the caller sees ERROR_NO_MORE_FILES, and `data` stays as it was.
    if (access.m_pCDFile->FindNextCDFile(access.m_pDrive, m_pSearch, &entry) != 1)
        return FailWith(ERROR_NO_MORE_FILES, 0);
    FillFindData(entry, data);
    return 1;
}

int CCdFileStream::FindClose()
{
    if (!m_bSearch) return FailWith(ERROR_INVALID_HANDLE, 0);
    (void)Release();
    return 1;
}

// The disc file has one recorded time, which serves for all three. A file without a recorded time
// succeeds with times of 0; only fields out of range fail.
int CCdFileStream::GetFileTime(LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite)
{
    if (!Usable(false)) return 0;
    CKelmCdAccess& access = *m_pAccess;
    DATETIME_S recorded{};
    if (!access.m_pCDFile->GetCDFileTime(access.m_pDrive, m_pFile, &recorded)) return FailWith(ERROR_READ_FAULT, 0);
    FILETIME utc{};
    if (!DiscTimeToFileTime(recorded, utc)) {
        TraceFormat("@CKelmCdAccess::GetFileTime %s: no valid time", static_cast<LPCSTR>(m_strFileName));
        return FailWith(ERROR_INVALID_DATA, 0);
    }
    if (creation) *creation = utc;
    if (lastAccess) *lastAccess = utc;
    if (lastWrite) *lastWrite = utc;
    return 1;
}

int CCdFileStream::SetFileTime(const FILETIME* creation, const FILETIME*, const FILETIME*)
{
    if (!Usable(false)) return 0;
    // Only the creation time is used. Null or 0 means there is nothing to change, and that counts
    // as success.
    if (!creation || kelm::platform::FileTimeTicks(*creation) == 0) return 1;
    DATETIME_S recorded{};
    // Recorded in UTC with an offset of 0, whatever clock SetUTCDefHours chose; fractions of a
    // second are dropped.
    if (!FileTimeToDiscTime(*creation, 0, recorded)) return FailWith(ERROR_INVALID_PARAMETER, 0);
    CKelmCdAccess& access = *m_pAccess;
    if (!access.m_pCDFile->SetCDFileTime(access.m_pDrive, m_pFile, &recorded)) return FailWith(ERROR_WRITE_FAULT, 0);
    return 1;
}

// ---------------------------------------------------------------------------------------
// CKelmCdAccess

CKelmCdAccess::CKelmCdAccess(LPCSTR drivePath, LPCSTR fileSystemPath)
    : CKelmCdAccess(drivePath, std::make_unique<CCDFile>(fileSystemPath, kelm::disc::kMediaCacheBytes))
{
}

CKelmCdAccess::CKelmCdAccess(LPCSTR drivePath, std::unique_ptr<CCDFile> fileSystem)
    : m_pCDFile(std::move(fileSystem)), m_strDrivePath(drivePath ? drivePath : "")
{
}

// The members are still alive here, so open streams and the drive record can be closed through
// m_pCDFile.
CKelmCdAccess::~CKelmCdAccess()
{
    (void)Close(0);
}

// The guard of the calls that take a path. It needs a disc opened by Open and a drive that has not
// stopped, and sets ERROR_NOT_READY otherwise.
bool CKelmCdAccess::Ready() const
{
    if (!m_bDiscOpen || m_errorState == ErrorState::Stopped) return FailWith(ERROR_NOT_READY, false);
    return true;
}

// Turns the current state into a last error. Callers that want the drive's view call
// CheckLastError first; `fallback` is used when the state names no particular cause.
void CKelmCdAccess::SetErrorFromState(DWORD fallback) const
{
    switch (m_errorState) {
    case ErrorState::Stopped: SetLastError(ERROR_NOT_READY); break;
    case ErrorState::FileNotFound: SetLastError(ERROR_FILE_NOT_FOUND); break;
    case ErrorState::WriteError: SetLastError(ERROR_WRITE_FAULT); break;
    default: SetLastError(fallback); break;
    }
}

// Replaces the error state with the meaning of the drive's last code, so it belongs right after
// the failed call. A code missing from the table leaves the default, which is ErrorState::Error.
void CKelmCdAccess::CheckLastError()
{
    const DWORD code = m_pCDFile->GetDriveLastError(m_pDrive);
    TraceFormat("CKelmCdAccess::CheckLastError %d", static_cast<int>(code));
    const DriveErrorMeaning* meaning = &kOtherDriveError;
    for (const DriveErrorMeaning& known : kDriveErrors) {
        if (known.code == code) meaning = &known;
    }
    TraceFormat("%s", meaning->trace);
    m_errorState = meaning->state;
}

// The first four failures in a row take their state from the drive, which may already be Stopped
// after a timeout. The fifth stops the access without asking.
void CKelmCdAccess::CountReadFailure()
{
    if (++m_nReadFailures >= kReadFailuresToStop) {
        TraceFormat("@!!CKelmCdAccess::ERROR read stopped");
        m_errorState = ErrorState::Stopped;
        return;
    }
    CheckLastError();
}

// Puts the stream on the list before giving up ownership. If the list cannot grow, the unique_ptr
// still owns the stream, and its destructor closes the disc file or search.
IKelmFileStream* CKelmCdAccess::Adopt(std::unique_ptr<CCdFileStream> stream)
{
    try {
        m_openStreams.push_back(stream.get());
    } catch (const std::bad_alloc&) {
        stream.reset();  // closes the disc file
        return FailWith(ERROR_NOT_ENOUGH_MEMORY, InvalidStream());
    }
    return stream.release();  // the caller's until CloseHandle or FindClose
}

// Finds the stream by comparing addresses, without following the pointer, so one that is not on
// this access's list gives nullptr.
CCdFileStream* CKelmCdAccess::OwnStream(IKelmFileStream* stream) const
{
    if (!IsValidStream(stream)) return nullptr;
    const auto found = std::find(m_openStreams.begin(), m_openStreams.end(), stream);
    return found == m_openStreams.end() ? nullptr : *found;
}

void CKelmCdAccess::Forget(CCdFileStream* stream)
{
    m_openStreams.erase(std::remove(m_openStreams.begin(), m_openStreams.end(), stream), m_openStreams.end());
}

// Ends the disc side only. The streams stay on the list, so the caller can still return them to
// CloseHandle or FindClose after the disc is closed.
void CKelmCdAccess::ReleaseStreams()
{
    for (CCdFileStream* stream : m_openStreams) (void)stream->Release();
}

IKelmFileStream* CKelmCdAccess::CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES,
                                            DWORD disposition, DWORD flagsAndAttributes, HANDLE)
{
    if (!Ready()) return InvalidStream();
    if (!name) return FailWith(ERROR_INVALID_PARAMETER, InvalidStream());
    DRIVEFRM* drive = m_pDrive;
    int status = 0;
    CDFILEFRM* file =
        m_pCDFile->CreateCDFile(drive, DiscPath(name), access, disposition, flagsAndAttributes, &status);
    if (!file) {
        TraceFormat("@CKelmCdAccess::CreateCDFile %s: %d", name, status);
        switch (status) {
        // Of the refusals named in this switch, only this one also changes the error state.
        case kelm::disc::kCreateNotFound:
            TraceFormat("File not exist");
            m_errorState = ErrorState::FileNotFound;
            return FailWith(ERROR_FILE_NOT_FOUND, InvalidStream());
        // The request itself was refused: the drive has nothing new to report.
        case kelm::disc::kCreateBadDisposition: return FailWith(ERROR_INVALID_PARAMETER, InvalidStream());
        case kelm::disc::kCreateBadAccess: return FailWith(ERROR_ACCESS_DENIED, InvalidStream());
        case kelm::disc::kCreateExists:
            // For CREATE_NEW the existing file is itself the reason; for other dispositions it
            // means that the file may not be opened this way.
            return FailWith(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED, InvalidStream());
        case kelm::disc::kCreateBadName:
        case kelm::disc::kCreateUnrepresentableName: return FailWith(ERROR_INVALID_NAME, InvalidStream());
        case kelm::disc::kCreateNoRoom: return FailWith(ERROR_DISK_FULL, InvalidStream());
        default:
            CheckLastError();
            SetErrorFromState(ERROR_GEN_FAILURE);
            return InvalidStream();
        }
    }
    // Other dispositions leave the recorded time alone. A failure to set the date is traced, but
    // the new file stands.
    if (disposition == CREATE_NEW || disposition == CREATE_ALWAYS) {
        // Dated on the clock SetUTCDefHours names, so the instant is right whatever that
        // clock is.
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        DATETIME_S recorded{};
        // Hours become quarter hours, so 9 is recorded as 36.
        if (!FileTimeToDiscTime(now, m_nUtcHours * 4, recorded) || !m_pCDFile->SetCDFileTime(drive, file, &recorded))
            TraceFormat("@CKelmCdAccess::SetCDFileTime %s failed", name);
    }
    m_errorState = ErrorState::None;
    const bool writing = (access & GENERIC_WRITE) != 0;
    // As in WriteFile, opening for writing already ends the closed state that GetDiscStatus
    // reports.
    if (writing) drive->bClosedDiscMark = 0;
    std::unique_ptr<CCdFileStream> stream;
    try {
        // If this fails, no stream exists that could close the disc file, so the handler has to do
        // it.
        stream = std::make_unique<CCdFileStream>(*this, file, name, writing);
    } catch (const std::bad_alloc&) {
        (void)m_pCDFile->CloseCDFile(drive, file, 1, 1);
        return FailWith(ERROR_NOT_ENOUGH_MEMORY, InvalidStream());
    }
    return Adopt(std::move(stream));
}

// Delivers the first entry at once; the rest come from FindNextFileA on the stream returned.
// Failures are reported from the search's own status, and the error state of the access is left
// alone.
IKelmFileStream* CKelmCdAccess::FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data)
{
    if (!Ready()) return InvalidStream();
    if (!pattern || !data) return FailWith(ERROR_INVALID_PARAMETER, InvalidStream());
    std::memset(data, 0, sizeof *data);
    DRIVEFRM* drive = m_pDrive;
    CDFILEINFO entry{};
    int status = 0;
    CDFILELISTFRM* search = m_pCDFile->FindFirstCDFile(drive, DiscPath(pattern), &entry, 1, &status);
    if (!search) {
        switch (status) {
        case kelm::disc::kFindBadName: return FailWith(ERROR_INVALID_NAME, InvalidStream());
        case kelm::disc::kFindNoDirectory: return FailWith(ERROR_PATH_NOT_FOUND, InvalidStream());
        case kelm::disc::kFindNoMemory: return FailWith(ERROR_NOT_ENOUGH_MEMORY, InvalidStream());
        default: return FailWith(ERROR_FILE_NOT_FOUND, InvalidStream());
        }
    }
    FillFindData(entry, data);
    std::unique_ptr<CCdFileStream> stream;
    try {
        stream = std::make_unique<CCdFileStream>(*this, search, pattern);
    } catch (const std::bad_alloc&) {
        (void)m_pCDFile->FindCDClose(drive, search);
        return FailWith(ERROR_NOT_ENOUGH_MEMORY, InvalidStream());
    }
    return Adopt(std::move(stream));
}

int CKelmCdAccess::CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES)
{
    if (!Ready()) return 0;
    if (m_pCDFile->CreateCDDirectory(m_pDrive, DiscPath(name))) return 1;
    TraceFormat("@CKelmCdAccess::CreateCDDirectory %s failed", name ? name : "");
    return FailWith(ERROR_ACCESS_DENIED, 0);
}

int CKelmCdAccess::RemoveDirectoryA(LPCSTR)
{
    return FailWith(ERROR_NOT_SUPPORTED, 0);
}

int CKelmCdAccess::GetDiskFreeSpaceExA(LPCSTR directory, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER totalBytes,
                                       PULARGE_INTEGER totalFreeBytes)
{
    if (!Ready()) return 0;
    // A null directory becomes "/" in DiscPath, so it asks about the whole disc.
    if (m_pCDFile->GetCDDiskFreeSpaceEx(m_pDrive, DiscPath(directory), freeToCaller, totalBytes, totalFreeBytes))
        return 1;
    return FailWith(ERROR_NOT_READY, 0);
}

int CKelmCdAccess::MoveFileA(LPCSTR from, LPCSTR to)
{
    if (!Ready()) return 0;
    if (!from || !to) return FailWith(ERROR_INVALID_PARAMETER, 0);
    // This access is both source and target. No last error is set here when the move fails.
    return kelm::media::MoveThroughStreams(*this, from, *this, to) ? 1 : 0;
}

int CKelmCdAccess::DeleteFileA(LPCSTR name)
{
    if (!Ready()) return 0;
    // Any refusal by the file system becomes ERROR_ACCESS_DENIED, a missing file included.
    if (m_pCDFile->DeleteCDFile(m_pDrive, DiscPath(name))) return 1;
    TraceFormat("@CKelmCdAccess::DeleteCDFile %s failed", name ? name : "");
    return FailWith(ERROR_ACCESS_DENIED, 0);
}

int CKelmCdAccess::CopyFileA(LPCSTR, LPCSTR, int)
{
    return FailWith(ERROR_NOT_SUPPORTED, 0);
}

int CKelmCdAccess::CloseHandle(IKelmFileStream* stream)
{
    CCdFileStream* own = OwnStream(stream);
    if (!own || own->IsSearch()) return FailWith(ERROR_INVALID_HANDLE, 0);
    // Taken before Release sets the flag. A stream that was closed earlier only repeats its stored
    // result, and the drive's last error would then belong to some other call.
    const bool onDisc = !own->m_bReleased;
    const int result = own->Release();
    if (!result) {
        if (onDisc) CheckLastError();
        SetErrorFromState(ERROR_WRITE_FAULT);
    }
    // The stream leaves the list and is deleted even if closing failed, so the caller must not use
    // the pointer again. It has to leave the list first, or Close would later reach a deleted
    // object.
    Forget(own);
    delete own;  // the caller handed the stream back with its handle
    return result;
}

int CKelmCdAccess::FindClose(IKelmFileStream* stream)
{
    CCdFileStream* own = OwnStream(stream);
    if (!own || !own->IsSearch()) return FailWith(ERROR_INVALID_HANDLE, 0);
    (void)own->Release();
    Forget(own);
    delete own;  // the caller handed the search back with its handle
    return 1;
}

DWORD CKelmCdAccess::GetFileAttributesA(LPCSTR name)
{
    if (!Ready()) return INVALID_FILE_ATTRIBUTES;
    if (!name) return FailWith(ERROR_INVALID_PARAMETER, INVALID_FILE_ATTRIBUTES);
    // The root is answered here without asking the file system.
    if (IsDiscRoot(name)) return FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY;
    const DWORD attributes = m_pCDFile->GetCDFileAttributes(m_pDrive, DiscPath(name));
    if (attributes == INVALID_FILE_ATTRIBUTES) return FailWith(ERROR_FILE_NOT_FOUND, INVALID_FILE_ATTRIBUTES);
    return attributes | FILE_ATTRIBUTE_READONLY;
}

int CKelmCdAccess::SetFileAttributesA(LPCSTR, DWORD)
{
    return FailWith(ERROR_NOT_SUPPORTED, 0);
}

// Opens the disc in two steps: the first OpenDrive call only makes the drive record, the second
// opens the drive path with it. In between, `mode` decides which recovery position the record
// carries: 0 takes the last one, 1 clears the address, 2 goes back to an older copy, and other
// values start afresh. Failures after the first step go through Close, so no half-opened drive
// remains.
int CKelmCdAccess::Open(int mode, LPCSTR drivePath)
{
    m_errorState = ErrorState::None;
    m_nReadFailures = 0;
    if (drivePath) m_strDrivePath = drivePath;
    // An open disc stays as it is whatever the mode; a new drive path is only kept for the next
    // opening.
    if (m_bDiscOpen) return 1;
    // A cancel that came before the opening is used up here, so the call after this one can go
    // ahead.
    if (m_bCancel.exchange(false)) return 0;

    // The opening is one trace record: "OpenDisc[", the line of the mode, then "]" or the
    // failure.
    CString opening("OpenDisc[");
    const auto addLine = [&opening](LPCSTR format, int value) {
        CString line;
        line.Format(format, value);
        opening += line + "\r\n";
    };
    int status = 0;
    DRIVEFRM* drive = m_pDrive;
    if (!drive) {
        drive = m_pCDFile->OpenDrive(nullptr, 1, &status, nullptr, 0, 0);
        // Published before the long second step, so that OpenDriveCancel can reach the record from
        // another thread.
        m_pDrive = drive;
    }
    if (!drive || m_bCancel) {
        TraceFormat("%s!1]\r\n@CKelmCdAccess::OpenDrive %d", static_cast<LPCSTR>(opening), status);
        (void)Close(0);
        return 0;
    }

    int recover = 0;
    switch (mode) {
    case 0:
        addLine(kTraceCurrent, static_cast<int>(m_dwPosition[0]));
        PutPosition(*drive, m_dwPosition);
        break;
    case 1:
        opening += CString(kTraceFuture) + "\r\n";
        drive->dwRecoveryAddress = 0;
        break;
    case 2:
        if (m_dwPosition[1] == 1) {
            // The first recovery copy has nothing older to go back to.
            TraceFormat("%s", static_cast<LPCSTR>(opening + kTracePastNone));
            (void)Close(0);
            return 0;
        }
        addLine(kTracePast, static_cast<int>(m_dwPosition[0]));
        PutPosition(*drive, m_dwPosition);
        recover = 1;
        break;
    default:
        // Mode 3 and any value not handled above: both the current and the saved position are
        // forgotten before the disc is searched.
        m_dwPosition[0] = m_dwPosition[1] = 0;
        m_dwSaved[0] = m_dwSaved[1] = 0;
        addLine(kTraceOutermost, 0);
        PutPosition(*drive, m_dwPosition);
        break;
    }

    if (!m_pCDFile->OpenDrive(m_strDrivePath, 1, &status, drive, 0, recover)) {
        // Whatever position the failed opening did find is kept for the next try in mode 0 or 2.
        // It must be read before Close, which gives up the record; zeros leave the old values.
        if (drive->dwRecoveryAddress) m_dwPosition[0] = drive->dwRecoveryAddress;
        if (drive->dwRecoveryCount) m_dwPosition[1] = drive->dwRecoveryCount;
        TraceFormat("%s!2]\r\n@CKelmCdAccess::OpenDrive %d", static_cast<LPCSTR>(opening), status);
        (void)Close(0);
        return 0;
    }
    m_bDiscOpen = true;
    TraceFormat("%s", static_cast<LPCSTR>(opening + "]"));
    m_dwPosition[0] = drive->dwRecoveryAddress;
    m_dwPosition[1] = drive->dwRecoveryCount;
    TraceFormat(kTraceSecured, static_cast<int>(m_dwPosition[0]), static_cast<int>(m_dwPosition[1]));
    // m_dwSaved keeps the outermost position, while later openings in mode 2 move only
    // m_dwPosition. Close with save 1 and CloseSession put it back into the drive record.
    if (mode == 3 || (mode == 2 && m_dwSaved[0] == 0 && m_dwSaved[1] == 0)) {
        m_dwSaved[0] = m_dwPosition[0];
        m_dwSaved[1] = m_dwPosition[1];
        TraceFormat(kTraceOutermostSecured, static_cast<int>(m_dwSaved[0]), static_cast<int>(m_dwSaved[1]));
    }
    return 1;
}

// Brings the object back to its unopened state even if CloseDrive fails, and returns 1 when there
// was no drive. It leaves m_dwPosition and m_dwSaved alone, since the next Open may need them.
int CKelmCdAccess::Close(int save)
{
    // Files first: their records hang on the drive record that closing frees.
    ReleaseStreams();
    int result = 1;
    if (DRIVEFRM* drive = m_pDrive) {
        // The record may carry an older position after a recovery, so the outermost one is put
        // back before the closing that saves.
        if (save == 1) PutPosition(*drive, m_dwSaved);
        result = m_pCDFile->CloseDrive(drive, 1, save, nullptr);
        TraceFormat("CloseDrive[%s]", save == 1 ? " Save CDFS " : " Normal ");
    }
    m_pDrive = nullptr;
    m_bDiscOpen = false;
    // Clears the cancel that ended an opening; otherwise the next Open would return 0 as well.
    m_bCancel = false;
    m_errorState = ErrorState::None;
    return result;
}

int CKelmCdAccess::CloseSession(int mode)
{
    // Without an open disc there is nothing to close, which counts as success.
    if (!m_bDiscOpen) return 1;
    DRIVEFRM* drive = m_pDrive;
    if (drive->nCheckMode) PutPosition(*drive, m_dwSaved);
    const int failedStep = m_pCDFile->SessionClose(drive, mode);
    // SessionClose returns 0 for success and otherwise the step that failed, the reverse of the 1
    // and 0 used by most calls here.
    if (failedStep != 0) {
        TraceFormat("@CKelmCdAccess::SessionClose step %d", failedStep);
        CheckLastError();
        return 0;
    }
    return 1;
}

int CKelmCdAccess::EraseCD(int mode)
{
    if (m_errorState == ErrorState::Stopped) return 0;
    // Erasing does not need a disc opened by Open, so the drive is opened here if no record exists
    // yet.
    if (!m_pDrive) {
        int status = 0;
        DRIVEFRM* drive = m_pCDFile->OpenDrive(m_strDrivePath, 1, &status, nullptr, 0, 0);
        if (!drive) {
            TraceFormat("@CKelmCdAccess::EraseCD OpenDrive %d", status);
            (void)Close(0);
            return 0;
        }
        m_pDrive = drive;
    }
    (void)m_pCDFile->SetCDReadWriteSpeed(m_pDrive, m_nReadSpeed, m_nWriteSpeed);
    // The drive is closed afterwards whether or not the erase worked, so the caller has to call
    // Open again before using files.
    const int result = m_pCDFile->EraseCD(m_pDrive, mode);
    if (!result) TraceFormat("@CKelmCdAccess::EraseCD failed");
    (void)Close(0);
    return result;
}

// Uses neither the drive record nor the open state, so it answers without a disc opened by Open.
int CKelmCdAccess::GetEraseProgress(int* percent, int* millisecondsLeft)
{
    return m_pCDFile->GetBlankProgress(percent, millisecondsLeft, 0xFFFFFFFFu);
}

int CKelmCdAccess::OpenDirectory(LPCSTR path)
{
    CString shown(path ? path : "");
    const size_t separator = kelm::platform::FindLastPathSeparator(static_cast<LPCSTR>(shown));
    // Cuts one separator at the end, so "CD:\Book\" is looked up as "/Book", but keeps a path that
    // is only a separator. The search is used instead of a look at the last byte because 0x5C can
    // also be the second byte of a CP932 character.
    if (separator != std::string_view::npos && separator + 1 == static_cast<size_t>(shown.GetLength()) &&
        shown.GetLength() > 1)
        shown = shown.Left(shown.GetLength() - 1);
    const int result = m_bDiscOpen ? m_pCDFile->OpenDirectory(m_pDrive, DiscPath(shown)) : 0;
    TraceFormat("OpenDirectory:%s[%s]", static_cast<LPCSTR>(shown), result ? "" : "!");
    return result;
}

int CKelmCdAccess::OpenDriveCancel()
{
    // Set before the record is read: if Open has not published the record yet, it finds the flag
    // right after the first step. Otherwise the running opening is told directly below. With a
    // disc already open, the flag just waits until Close clears it.
    m_bCancel = true;
    DRIVEFRM* drive = m_pDrive.load();
    if (drive && !m_bDiscOpen) return m_pCDFile->OpenDriveCancel(drive);
    return 0;
}

int CKelmCdAccess::GetDriveVersion(LPSTR buffer, DWORD length)
{
    // Leaves an empty string for the caller when there is no drive.
    if (buffer && length) *buffer = '\0';
    DRIVEFRM* drive = m_pDrive;
    return drive ? m_pCDFile->GetDriveVersion(drive, buffer, length) : 0;
}

int CKelmCdAccess::IsErasable()
{
    const DRIVEFRM* drive = m_pDrive;
    return drive ? drive->nErasable : 0;
}

// Builds a bit mask from the drive record. The first three cases exclude one another: a readable
// disc, a blank one, and the rest. An erasable disc adds 0x08 to any of them. For example, two
// sessions, a next writable address, the closed mark and an erasable disc give 0x40 | 0x61 | 0x08
// = 0x69.
int CKelmCdAccess::GetDiscStatus(DWORD* status)
{
    if (!m_bDiscOpen || !status) return 0;
    const DRIVEFRM& drive = *m_pDrive.load();
    DWORD mask = 0;
    if (drive.byReadableKind != 0) {
        if (drive.nSessions > 1) mask |= 0x40;
        // The address matters only while the closed mark is set; without the mark both branches
        // give 0x01.
        if (drive.lNextWritableAddress == -1)
            mask |= drive.bClosedDiscMark ? 0x62 : 0x01;
        else
            mask |= drive.bClosedDiscMark ? 0x61 : 0x01;
    } else if (drive.bBlank) {
        mask |= drive.bMinimallyErased ? 0x180 : 0x80;
    } else {
        mask |= drive.bLastTrackDamaged ? 0x204 : 0x04;
    }
    if (drive.nErasable) mask |= 0x08;
    *status = mask;
    return 1;
}

int CKelmCdAccess::GetCDDATotalTrack()
{
    const DRIVEFRM* drive = m_pDrive;
    return drive && drive->pAudioFrame ? static_cast<int>(drive->pAudioFrame->dwTrackCount) : 0;
}

int CKelmCdAccess::SetCDReadWriteSpeed(int readSpeed, int writeSpeed)
{
    // Stored even without an open disc, because EraseCD sends these values before it erases. In
    // that case the call reports success without reaching the drive.
    m_nReadSpeed = readSpeed;
    m_nWriteSpeed = writeSpeed;
    return m_bDiscOpen ? m_pCDFile->SetCDReadWriteSpeed(m_pDrive, readSpeed, writeSpeed) : 1;
}

// This call and those down to SendOPCInfo need only the drive record, not an open disc, and return
// 0 without one.
int CKelmCdAccess::SetSpinDownTimer(DWORD time)
{
    return m_pDrive ? m_pCDFile->SetSpinDownTimer(m_pDrive, time) : 0;
}

int CKelmCdAccess::SetSpinDownTimerSpinUpDisc(DWORD time)
{
    return m_pDrive ? m_pCDFile->SetSpinDownTimerSpinUpDisc(m_pDrive, time) : 0;
}

int CKelmCdAccess::SpinUpDisc()
{
    return m_pDrive ? m_pCDFile->SpinUpDisc(m_pDrive) : 0;
}

int CKelmCdAccess::MakeDummyTrack()
{
    return m_pDrive ? m_pCDFile->WriteDummyTrack(m_pDrive, 1) : 0;
}

int CKelmCdAccess::WriteRemainCDData()
{
    return m_pDrive ? m_pCDFile->WriteRemainCDData(m_pDrive) : 0;
}

int CKelmCdAccess::RestoreSession()
{
    // Restoring here means closing the track, not the session.
    return m_pDrive ? m_pCDFile->TrackClose(m_pDrive, 1) : 0;
}

int CKelmCdAccess::SendOPCInfo()
{
    return m_pDrive ? m_pCDFile->SendOPCInfo(m_pDrive) : 0;
}

// Passes the reset on to the drive and leaves this object's open flag, error state and streams as
// they are.
void CKelmCdAccess::DriveReset()
{
    TraceFormat("!!DriveReset()");
    if (m_pDrive) m_pCDFile->DriveReset(m_pDrive);
}

int CKelmCdAccess::SetUTCDefHours(int hours)
{
    // Accepts -12 to 13 hours. 14 would be 56 quarter hours, above the limit of 52, so it is
    // refused and the old setting stays.
    if (hours * 4 < kDiscOffsetLowest || hours * 4 > kDiscOffsetHighest) return 0;
    m_nUtcHours = hours;
    return 1;
}

// These settings are static members, so they hold for all accesses in the process and not just
// this one. A cache value of 0 keeps the current setting, but stockFileHandles is stored as given,
// 0 included.
int CKelmCdAccess::SetCacheSize(DWORD readCacheSize, DWORD readCacheCount, DWORD audioCacheSize,
                                DWORD audioCacheCount, DWORD daCacheSize, DWORD daCacheCount, int stockFileHandles)
{
    const auto replace = [](DWORD& setting, DWORD value) {
        if (value != 0) setting = value;
    };
    replace(CCDFileSys::m_dwReadCacheSize, readCacheSize);
    replace(CCDFileSys::m_dwReadCacheCnt, readCacheCount);
    replace(CCDFileSys::m_dwReadAudioCacheSize, audioCacheSize);
    replace(CCDFileSys::m_dwReadAudioCacheCnt, audioCacheCount);
    replace(CCDFileSys::m_dwReadDACacheSize, daCacheSize);
    replace(CCDFileSys::m_dwReadDACacheCnt, daCacheCount);
    CCDRipper::m_iStockFileHandle = stockFileHandles;
    return 1;
}

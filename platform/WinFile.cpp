#include "platform/WinFile.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "platform/CodePage.h"
#include "platform/InjectedFailure.h"
#include "platform/KernelObject.h"
#include "platform/NoThrow.h"
#include "platform/PosixError.h"
#include "platform/Trace.h"
#include "platform/WinSync.h"

using kelm::platform::ErrorFromErrno;
using kelm::platform::FailWith;
using kelm::platform::FileTimeFromUnix;
using kelm::platform::InjectedFailure;
using kelm::platform::KernelObject;
using kelm::platform::LookupHandleAs;
using kelm::platform::NoThrow;
using kelm::platform::RegisterHandle;
using kelm::platform::ToSystemPath;

namespace {

constexpr mode_t kWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
constexpr size_t kIoChunkBytes = size_t{1} << 30;  // one system call moves at most this
constexpr size_t kCopyBlockBytes = 64 * 1024;

bool IsReadOnlyMode(mode_t mode) { return (mode & kWriteBits) == 0; }

// ---------------------------------------------------------------------------------------
// Paths and errors

std::string ParentFolder(const std::string& path)
{
    const size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return "/";
    const size_t slash = path.rfind('/', end);
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A missing name is "file not found" when its folder exists, else "path not found".
DWORD MissingPathError(const std::string& path)
{
    struct stat folder;
    return (::stat(ParentFolder(path).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode)) ? ERROR_FILE_NOT_FOUND
                                                                                         : ERROR_PATH_NOT_FOUND;
}

}  // namespace

namespace kelm::platform {

DWORD ErrorFromErrno(int error, const std::string* path)
{
    switch (error) {
    case ENOENT:
        return path ? MissingPathError(*path) : ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return ERROR_ACCESS_DENIED;
    case EEXIST:
        return ERROR_ALREADY_EXISTS;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return ERROR_DISK_FULL;
    case EINVAL:
        return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG:
        return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
        return ERROR_TOO_MANY_OPEN_FILES;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EXDEV:
        return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
    case ETXTBSY:
        return ERROR_SHARING_VIOLATION;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF:
        return ERROR_INVALID_HANDLE;
    default:
        return ERROR_GEN_FAILURE;
    }
}

}  // namespace kelm::platform

namespace {

// ---------------------------------------------------------------------------------------
// File status

struct FileId {
    dev_t device;
    ino_t inode;
    auto operator<=>(const FileId&) const = default;
};

struct FileInfo {
    mode_t mode = 0;
    FileId id{};
    uint64_t sizeBytes = 0;
    struct timespec lastAccess{};
    struct timespec lastWrite{};
    FILETIME creationTime{};
    FILETIME lastAccessTime{};
    FILETIME lastWriteTime{};
};

FILETIME ToFileTime(const struct statx_timestamp& stamp) { return FileTimeFromUnix(stamp.tv_sec, stamp.tv_nsec); }

// statx of a path (relative to dirFd) or, with AT_EMPTY_PATH, of dirFd itself; errno on
// failure. The creation time is the birth time where the file system keeps one, else the
// last write time: Linux has no other notion of it.
bool ReadInfo(int dirFd, const char* path, int flags, FileInfo& info)
{
    struct statx status;
    if (::statx(dirFd, path, flags, STATX_BASIC_STATS | STATX_BTIME, &status) != 0) return false;
    info.mode = status.stx_mode;
    info.id = FileId{makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino};
    info.sizeBytes = status.stx_size;
    info.lastAccess = {status.stx_atime.tv_sec, status.stx_atime.tv_nsec};
    info.lastWrite = {status.stx_mtime.tv_sec, status.stx_mtime.tv_nsec};
    info.lastAccessTime = ToFileTime(status.stx_atime);
    info.lastWriteTime = ToFileTime(status.stx_mtime);
    info.creationTime = (status.stx_mask & STATX_BTIME) ? ToFileTime(status.stx_btime) : info.lastWriteTime;
    return true;
}

bool ReadPathInfo(const std::string& path, bool followLink, FileInfo& info)
{
    return ReadInfo(AT_FDCWD, path.c_str(), followLink ? 0 : AT_SYMLINK_NOFOLLOW, info);
}

DWORD AttributesOf(mode_t mode)
{
    DWORD attributes = S_ISDIR(mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
    if (IsReadOnlyMode(mode)) attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// The write bits SetFileAttributesA gives back: the owner's, and the group's and others'
// where they may read and the umask lets new files have them.
mode_t RestoredWriteBits(mode_t mode)
{
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");  // umask() itself would change it
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Umask:", 0) == 0) {
            mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
            break;
        }
    }
    return S_IWUSR | (((mode & (S_IRGRP | S_IROTH)) >> 1) & ~mask);
}

// ---------------------------------------------------------------------------------------
// Open files and share modes (design note 3)

class FileObject;

struct OpenFileRegistry {
    std::mutex lock;
    std::multimap<FileId, const FileObject*> files;
    // Files that go with their last open (FILE_FLAG_DELETE_ON_CLOSE), by the path they
    // were opened by.
    std::map<FileId, std::string> deleteOnClose;
};

OpenFileRegistry& Registry()
{
    static OpenFileRegistry* registry = new OpenFileRegistry;  // never destroyed: handles may outlive main
    return *registry;
}

// Removes a delete-on-close file whose last open has gone, when its path still names it.
// Called under the registry lock.
void DeleteIfLastOpen(OpenFileRegistry& registry, const FileId& id)
{
    if (registry.files.count(id) != 0) return;
    const auto pending = registry.deleteOnClose.find(id);
    if (pending == registry.deleteOnClose.end()) return;
    struct stat status;
    if (::lstat(pending->second.c_str(), &status) == 0 && FileId{status.st_dev, status.st_ino} == id)
        ::unlink(pending->second.c_str());
    registry.deleteOnClose.erase(pending);
}

class FileObject final : public KernelObject {
public:
    FileObject(int fd, FileId id, bool canRead, bool canWrite, DWORD share, std::string deleteOnClosePath)
        : m_fd(fd), m_id(id), m_canRead(canRead), m_canWrite(canWrite), m_share(share),
          m_deleteOnClosePath(std::move(deleteOnClosePath))
    {
    }
    ~FileObject() override
    {
        if (m_registered) {
            OpenFileRegistry& registry = Registry();
            std::lock_guard<std::mutex> guard(registry.lock);
            auto [first, last] = registry.files.equal_range(m_id);
            for (auto it = first; it != last; ++it) {
                if (it->second == this) {
                    registry.files.erase(it);
                    break;
                }
            }
            DeleteIfLastOpen(registry, m_id);
        }
        ::close(m_fd);
    }
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;

    int Fd() const { return m_fd; }
    int ReadableFileDescriptor() const override { return m_canRead ? m_fd : -1; }
    int ReadWriteFileDescriptor() const override { return m_canRead && m_canWrite ? m_fd : -1; }
    const FileId& Id() const { return m_id; }
    bool CanRead() const { return m_canRead; }
    bool CanWrite() const { return m_canWrite; }
    bool DeletesOnClose() const { return !m_deleteOnClosePath.empty(); }

    /// Lists this open unless the opens of the same file refuse it: NO_ERROR, else
    /// ERROR_SHARING_VIOLATION, or ERROR_ACCESS_DENIED for a file that waits for its last
    /// open to close to be deleted.
    DWORD Register()
    {
        OpenFileRegistry& registry = Registry();
        std::lock_guard<std::mutex> guard(registry.lock);
        auto [first, last] = registry.files.equal_range(m_id);
        bool deleteOnCloseOpen = false;
        for (auto it = first; it != last; ++it) {
            if (!CompatibleWith(*it->second)) return ERROR_SHARING_VIOLATION;
            deleteOnCloseOpen = deleteOnCloseOpen || it->second->DeletesOnClose();
        }
        if (!deleteOnCloseOpen && registry.deleteOnClose.count(m_id) != 0) return ERROR_ACCESS_DENIED;
        registry.files.emplace(m_id, this);
        if (DeletesOnClose()) registry.deleteOnClose.emplace(m_id, m_deleteOnClosePath);
        m_registered = true;
        return NO_ERROR;
    }

    /// Each open must share what the other one does with the file; deleting it on close
    /// counts as deleting. An open without data access (attributes and times only) neither
    /// restricts nor is restricted, as on Win32.
    bool CompatibleWith(const FileObject& other) const
    {
        if (!AccessesData() || !other.AccessesData()) return true;
        if (m_canRead && !(other.m_share & FILE_SHARE_READ)) return false;
        if (m_canWrite && !(other.m_share & FILE_SHARE_WRITE)) return false;
        if (DeletesOnClose() && !(other.m_share & FILE_SHARE_DELETE)) return false;
        if (other.m_canRead && !(m_share & FILE_SHARE_READ)) return false;
        if (other.m_canWrite && !(m_share & FILE_SHARE_WRITE)) return false;
        if (other.DeletesOnClose() && !(m_share & FILE_SHARE_DELETE)) return false;
        return true;
    }

    DWORD Share() const { return m_share; }

private:
    bool AccessesData() const { return m_canRead || m_canWrite || DeletesOnClose(); }

    const int m_fd;
    const FileId m_id;
    const bool m_canRead;
    const bool m_canWrite;
    const DWORD m_share;
    const std::string m_deleteOnClosePath;  // empty unless FILE_FLAG_DELETE_ON_CLOSE
    bool m_registered = false;
};

// True when every open of the file lets it be deleted or renamed. Called under the
// registry lock.
bool OpensShareDelete(const OpenFileRegistry& registry, const FileId& id)
{
    auto [first, last] = registry.files.equal_range(id);
    return std::all_of(first, last, [](const auto& entry) { return (entry.second->Share() & FILE_SHARE_DELETE) != 0; });
}

// Writes, cuts and copies this process made through the layer, counted after each reached
// the system, so that a change watch asked later knows whether to look at the queue at once.
std::atomic<uint64_t> g_layerWrites{0};

void CountLayerWrite() noexcept { g_layerWrites.fetch_add(1, std::memory_order_release); }

// A folder without write bits takes no new names and gives none up, even to root, as a
// read-only file refuses writing (design note 2).
bool FolderRefusesNames(const std::string& path)
{
    struct stat folder;
    return ::stat(ParentFolder(path).c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) && IsReadOnlyMode(folder.st_mode);
}

class SearchObject final : public KernelObject {
public:
    explicit SearchObject(std::vector<WIN32_FIND_DATAA> entries) : m_entries(std::move(entries)) {}
    /// Copies the next entry; false after the last.
    bool Next(WIN32_FIND_DATAA& data)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_next >= m_entries.size()) return false;
        data = m_entries[m_next++];
        return true;
    }

private:
    std::mutex m_lock;
    const std::vector<WIN32_FIND_DATAA> m_entries;
    size_t m_next = 0;
};

std::shared_ptr<FileObject> LookupFile(HANDLE handle)
{
    auto file = LookupHandleAs<FileObject>(handle);
    if (!file) SetLastError(ERROR_INVALID_HANDLE);
    return file;
}

// Opens `path` by the CreateFileA rules; null with the last error set on failure. On
// success `successError` is what CreateFileA leaves as the last error.
std::shared_ptr<FileObject> OpenFileObject(const std::string& path, DWORD access, DWORD share, DWORD disposition,
                                           DWORD flags, DWORD& successError)
{
    const bool wantRead = (access & (GENERIC_READ | GENERIC_ALL)) != 0;
    const bool wantWrite = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
        (disposition == TRUNCATE_EXISTING && !wantWrite))
        return FailWith(ERROR_INVALID_PARAMETER, nullptr);
    const bool mayTruncate = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    const bool deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    // Asked only where a name is to be made or deleted: an open of an existing file
    // looks at no folder.
    auto folderRefusesNames = [&path, known = std::optional<bool>()]() mutable {
        if (!known) known = FolderRefusesNames(path);
        return *known;
    };

    int accessMode = O_RDONLY;
    if (wantWrite || mayTruncate) accessMode = wantRead ? O_RDWR : O_WRONLY;
    // Non-blocking only while opening, so that a FIFO never hangs the caller. Truncation
    // waits until the share check has passed (O_TRUNC would cut a file another open owns).
    const int openFlags = accessMode | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    int fd = -1;
    bool created = false;
    if (disposition == CREATE_NEW) {
        struct stat existing;
        if (folderRefusesNames() && ::lstat(path.c_str(), &existing) != 0)
            return FailWith(ERROR_ACCESS_DENIED, nullptr);
        fd = ::open(path.c_str(), openFlags | O_CREAT | O_EXCL, 0666);
        created = fd >= 0;
    } else if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
        fd = ::open(path.c_str(), openFlags);
    } else {
        // Open first and create only when missing, to know whether the file was there.
        for (int attempt = 0; attempt < 8; ++attempt) {
            fd = ::open(path.c_str(), openFlags);
            if (fd >= 0 || errno != ENOENT) break;
            if (folderRefusesNames()) return FailWith(ERROR_ACCESS_DENIED, nullptr);
            fd = ::open(path.c_str(), openFlags | O_CREAT | O_EXCL, 0666);
            if (fd >= 0 || errno != EEXIST) {
                created = fd >= 0;
                break;
            }
        }
    }
    if (fd < 0) {
        const int error = errno;
        return FailWith(error == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(error, &path), nullptr);
    }
    FileInfo info;
    if (!ReadInfo(fd, "", AT_EMPTY_PATH, info)) {
        const int error = errno;
        ::close(fd);
        return FailWith(ErrorFromErrno(error), nullptr);
    }
    // A regular file never waits, so the flag matters to the rest only.
    if (!S_ISREG(info.mode)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // A folder is not a file; a read-only file refuses writing and deletion even to root,
    // and so does a file in a folder without write bits its deletion (note 2).
    if (S_ISDIR(info.mode) || (!created && IsReadOnlyMode(info.mode) && (wantWrite || mayTruncate || deleteOnClose)) ||
        (deleteOnClose && folderRefusesNames())) {
        ::close(fd);
        return FailWith(ERROR_ACCESS_DENIED, nullptr);
    }
    auto file = std::make_shared<FileObject>(fd, info.id, wantRead, wantWrite, share, deleteOnClose ? path : "");
    if (const DWORD refused = file->Register(); refused != NO_ERROR) return FailWith(refused, nullptr);
    if (mayTruncate && !created && S_ISREG(info.mode)) {
        if (::ftruncate(fd, 0) != 0) return FailWith(ErrorFromErrno(errno), nullptr);
        CountLayerWrite();
    }
    successError = ((disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) && !created) ? ERROR_ALREADY_EXISTS
                                                                                               : NO_ERROR;
    return file;
}

// ---------------------------------------------------------------------------------------
// Reading and writing

InjectedFailure g_writeFailure;
std::atomic<DWORD> g_writeFailureBytes{0};  // what a failing WriteFile still writes
InjectedFailure g_readFailure;
InjectedFailure g_writeExit;  // its "error" is the exit status
InjectedFailure g_nameChangeExit;  // likewise

// The write seams, taken once per counted write: an armed exit ends the process here;
// an armed failure gives its error (NO_ERROR when none is armed).
DWORD TakeWriteSeams()
{
    if (DWORD status; g_writeExit.Take(status)) ::_exit(static_cast<int>(status));
    if (DWORD injected; g_writeFailure.Take(injected)) return injected;
    return NO_ERROR;
}

// Writes all of `data` without passing the seams; `done` counts what reached the file
// even when it fails part way.
DWORD WriteAllUnseamed(int fd, const char* data, size_t size, size_t& done)
{
    done = 0;
    DWORD result = NO_ERROR;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, std::min(size - done, kIoChunkBytes));
        if (n < 0) {
            if (errno == EINTR) continue;
            result = ErrorFromErrno(errno);
            break;
        }
        if (n == 0) {
            result = ERROR_DISK_FULL;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (done != 0) CountLayerWrite();
    return result;
}

// Writes all of `data`, one counted write for the seams.
DWORD WriteAll(int fd, const char* data, size_t size, size_t& done)
{
    done = 0;
    if (const DWORD injected = TakeWriteSeams(); injected != NO_ERROR) {
        const size_t part = std::min<size_t>(size, g_writeFailureBytes.load());
        if (part != 0) (void)WriteAllUnseamed(fd, data, part, done);
        return injected;
    }
    return WriteAllUnseamed(fd, data, size, done);
}

// Reads until `size` bytes or the end of the file.
// Reads size bytes at the file offset, or from offset *at (pread: the offset stays).
DWORD ReadAll(int fd, char* data, size_t size, size_t& done, const off_t* at = nullptr)
{
    done = 0;
    while (done < size) {
        const size_t chunk = std::min(size - done, kIoChunkBytes);
        const ssize_t n = at ? ::pread(fd, data + done, chunk, *at + static_cast<off_t>(done))
                             : ::read(fd, data + done, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrorFromErrno(errno);
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return NO_ERROR;
}

// Copies file data, times and the read-only attribute; removes a partial destination.
BOOL CopyFileData(const std::string& from, const std::string& to, bool failIfExists)
{
    DWORD ignored = 0;
    // Others may go on reading and writing the source while it is copied, as on Win32.
    const auto source =
        OpenFileObject(from, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0, ignored);
    if (!source) return FALSE;
    // The destination shares nothing, so when it is the source itself (by the same name or
    // through a link) the share check refuses it before it could be truncated.
    auto target = OpenFileObject(to, GENERIC_WRITE, 0, failIfExists ? CREATE_NEW : CREATE_ALWAYS, 0, ignored);
    if (!target) return FALSE;

    DWORD error = NO_ERROR;
    std::vector<char> block(kCopyBlockBytes);
    for (;;) {
        size_t got = 0;
        error = ReadAll(source->Fd(), block.data(), block.size(), got);
        if (error != NO_ERROR || got == 0) break;
        size_t put = 0;
        error = WriteAll(target->Fd(), block.data(), got, put);
        if (error != NO_ERROR) break;
    }
    FileInfo info;
    if (error == NO_ERROR && !ReadInfo(source->Fd(), "", AT_EMPTY_PATH, info)) error = ErrorFromErrno(errno);
    if (error == NO_ERROR) {
        const struct timespec times[2] = {info.lastAccess, info.lastWrite};
        if (::futimens(target->Fd(), times) != 0) error = ErrorFromErrno(errno);
    }
    if (error == NO_ERROR && IsReadOnlyMode(info.mode)) {
        struct stat targetStatus;
        if (::fstat(target->Fd(), &targetStatus) != 0 || ::fchmod(target->Fd(), targetStatus.st_mode & ~kWriteBits) != 0)
            error = ErrorFromErrno(errno);
    }
    if (error != NO_ERROR) {
        // Only a regular file this copy wrote under that very name is removed: a device
        // (such as /dev/full) or the link that led to it is not the copy's to delete.
        FileInfo written;
        const bool removable = ReadPathInfo(to, false, written) && S_ISREG(written.mode) && written.id == target->Id();
        target.reset();
        if (removable) ::unlink(to.c_str());
        return FailWith(error, FALSE);
    }
    return TRUE;
}

// A file moved to another file system: copied (never over an existing name), then the
// source deleted; when the source cannot be deleted the copy goes again.
BOOL MoveAcrossFileSystems(const std::string& from, const std::string& to)
{
    FileInfo existing;
    if (ReadPathInfo(to, false, existing)) return FailWith(ERROR_ALREADY_EXISTS, FALSE);
    if (!CopyFileData(from, to, true))
        return GetLastError() == ERROR_FILE_EXISTS ? FailWith(ERROR_ALREADY_EXISTS, FALSE) : FALSE;
    OpenFileRegistry& registry = Registry();
    std::lock_guard<std::mutex> guard(registry.lock);
    FileInfo source;
    DWORD error = NO_ERROR;
    if (!ReadPathInfo(from, false, source))
        error = ErrorFromErrno(errno, &from);
    else if (!OpensShareDelete(registry, source.id))
        error = ERROR_SHARING_VIOLATION;
    else if (::unlink(from.c_str()) != 0)
        error = ErrorFromErrno(errno, &from);
    if (error == NO_ERROR) return TRUE;
    ::unlink(to.c_str());
    return FailWith(error, FALSE);
}

// A found entry as WIN32_FIND_DATAA; false for a name CP932 cannot hold (note 1).
bool MakeFindData(const std::string& nameUtf8, const FileInfo& info, WIN32_FIND_DATAA& data)
{
    bool ok = false;
    const std::string name = kelm::platform::Utf8ToCp932(nameUtf8, &ok);
    if (!ok || name.size() >= MAX_PATH) {
        kelm::platform::TraceFormat("@FindFirstFileA: name left out (no CP932 form): %s", name.c_str());
        return false;
    }
    data = WIN32_FIND_DATAA{};
    data.dwFileAttributes = AttributesOf(info.mode);
    data.ftCreationTime = info.creationTime;
    data.ftLastAccessTime = info.lastAccessTime;
    data.ftLastWriteTime = info.lastWriteTime;
    data.nFileSizeHigh = static_cast<DWORD>(info.sizeBytes >> 32);
    data.nFileSizeLow = static_cast<DWORD>(info.sizeBytes & 0xFFFFFFFFu);
    std::memcpy(data.cFileName, name.data(), name.size());
    return true;
}

// ---------------------------------------------------------------------------------------
// Wildcards

// Decodes UTF-8 into code points, ASCII letters folded to lower case.
std::u32string FoldedCodePoints(const std::string& utf8)
{
    std::u32string out;
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t code = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
        for (size_t k = 1; k < length && i + k < utf8.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        if (code >= U'A' && code <= U'Z') code += U'a' - U'A';
        out.push_back(code);
        i += length;
    }
    return out;
}

// The Win32 wildcard rules of FindFirstFileA (see the header): a "*" just before a "."
// may not pass the name's last dot, "?" may match nothing before a dot or at the end, and
// a "." may match the end of a name when only wildcards follow it.
class WildcardMatcher {
public:
    explicit WildcardMatcher(const std::string& patternUtf8)
    {
        const std::u32string pattern = FoldedCodePoints(patternUtf8);
        for (size_t i = 0; i < pattern.size(); ++i) {
            const char32_t c = pattern[i];
            if (c == U'*')
                m_tokens.push_back({i + 1 < pattern.size() && pattern[i + 1] == U'.' ? Kind::StarBeforeDot : Kind::Star, 0});
            else if (c == U'?')
                m_tokens.push_back({Kind::AnyOne, 0});
            else if (c == U'.')
                m_tokens.push_back({Kind::Dot, 0});
            else
                m_tokens.push_back({Kind::Literal, c});
        }
    }

    bool Matches(const std::string& nameUtf8)
    {
        m_name = FoldedCodePoints(nameUtf8);
        const size_t lastDot = m_name.rfind(U'.');
        m_lastDot = lastDot == std::u32string::npos ? m_name.size() : lastDot;
        m_memo.assign((m_tokens.size() + 1) * (m_name.size() + 1), -1);
        return Match(0, 0);
    }

private:
    enum class Kind { Literal, Star, StarBeforeDot, AnyOne, Dot };
    struct Token {
        Kind kind;
        char32_t literal;
    };

    bool Match(size_t token, size_t at)
    {
        const size_t size = m_name.size();
        if (token == m_tokens.size()) return at == size;
        signed char& memo = m_memo[token * (size + 1) + at];
        if (memo >= 0) return memo != 0;
        bool result = false;
        switch (m_tokens[token].kind) {
        case Kind::Literal:
            result = at < size && m_name[at] == m_tokens[token].literal && Match(token + 1, at + 1);
            break;
        case Kind::Star:
            result = Match(token + 1, at) || (at < size && Match(token, at + 1));
            break;
        case Kind::StarBeforeDot:
            result = Match(token + 1, at) || (at < size && at != m_lastDot && Match(token, at + 1));
            break;
        case Kind::AnyOne:
            result = (at < size && Match(token + 1, at + 1)) ||
                     ((at == size || m_name[at] == U'.') && Match(token + 1, at));
            break;
        case Kind::Dot:
            result = (at < size && m_name[at] == U'.' && Match(token + 1, at + 1)) || (at == size && Match(token + 1, at));
            break;
        }
        memo = result ? 1 : 0;
        return result;
    }

    std::vector<Token> m_tokens;
    std::u32string m_name;
    size_t m_lastDot = 0;
    std::vector<signed char> m_memo;
};

bool HasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

// Every entry of `folder` whose name matches; the last error is set when the folder
// cannot be read.
bool ListMatches(const std::string& folder, const std::string& pattern,
                 std::vector<std::pair<std::string, WIN32_FIND_DATAA>>& found)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        const int error = errno;
        return FailWith(error == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(error), false);
    }
    WildcardMatcher matcher(pattern);
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!matcher.Matches(name)) continue;
        FileInfo info;
        // A link is described by what it points to; a dangling one by itself.
        if (!ReadInfo(::dirfd(dir), name.c_str(), 0, info) &&
            !ReadInfo(::dirfd(dir), name.c_str(), AT_SYMLINK_NOFOLLOW, info))
            continue;  // gone since it was listed
        WIN32_FIND_DATAA data;
        if (MakeFindData(name, info, data)) found.emplace_back(name, data);
    }
    ::closedir(dir);
    return true;
}

// The folders ScopedFreeSpace has armed (real paths), with the space each reports.
struct FreeSpaceSeams {
    std::mutex lock;
    std::vector<std::pair<std::string, uint64_t>> armed;
};

FreeSpaceSeams& FreeSpace()
{
    static auto* seams = new FreeSpaceSeams;
    return *seams;
}

// The path with every link, "." and ".." resolved; empty (errno set) when it cannot be.
std::string RealSystemPath(const std::string& path)
{
    // realpath with a null buffer allocates what the result needs, so nothing is cut.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

// The free space an armed seam gives for `path`: that of the deepest armed folder holding
// it, if any.
std::optional<uint64_t> ArmedFreeSpace(const std::string& path)
{
    FreeSpaceSeams& seams = FreeSpace();
    {
        std::lock_guard<std::mutex> guard(seams.lock);
        if (seams.armed.empty()) return std::nullopt;
    }
    const std::string real = RealSystemPath(path);
    if (real.empty()) return std::nullopt;
    std::lock_guard<std::mutex> guard(seams.lock);
    std::optional<uint64_t> bytes;
    size_t deepest = 0;
    for (const auto& [folder, armedBytes] : seams.armed) {
        const bool inside = real == folder || folder == "/" ||
                            (real.size() > folder.size() && real.compare(0, folder.size(), folder) == 0 &&
                             real[folder.size()] == '/');
        if (inside && folder.size() >= deepest) {
            deepest = folder.size();
            bytes = armedBytes;
        }
    }
    return bytes;
}

// Copies a result text with the Win32 length rules of GetTempPathA and friends.
DWORD CopyOut(const std::string& text, DWORD bufferLength, LPSTR buffer)
{
    if (!buffer || bufferLength <= text.size()) return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return static_cast<DWORD>(text.size());
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Handles

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE) noexcept
{
    return NoThrow(INVALID_HANDLE_VALUE, [&]() -> HANDLE {
        std::string systemPath;
        if (!ToSystemPath(path, systemPath)) return INVALID_HANDLE_VALUE;
        DWORD successError = NO_ERROR;
        auto file = OpenFileObject(systemPath, access, share, disposition, flagsAndAttributes, successError);
        if (!file) return INVALID_HANDLE_VALUE;
        const HANDLE handle = RegisterHandle(std::move(file));
        SetLastError(successError);
        return handle;
    });
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD read, LPOVERLAPPED overlapped) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (read) *read = 0;
        const auto file = LookupFile(handle);
        if (!file) return FALSE;
        if ((overlapped && overlapped->hEvent) || (!buffer && count)) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
        if (!file->CanRead()) return FailWith(ERROR_ACCESS_DENIED, FALSE);
        size_t done = 0;
        if (DWORD injected; g_readFailure.Take(injected)) return FailWith(injected, FALSE);
        const off_t at = overlapped ? static_cast<off_t>(static_cast<uint64_t>(overlapped->OffsetHigh) << 32 |
                                                          overlapped->Offset)
                                    : 0;
        const DWORD error = ReadAll(file->Fd(), static_cast<char*>(buffer), count, done, overlapped ? &at : nullptr);
        if (read) *read = static_cast<DWORD>(done);
        if (overlapped) overlapped->InternalHigh = done;
        if (error != NO_ERROR) return FailWith(error, FALSE);
        if (done == 0 && count > 0) SetLastError(ERROR_HANDLE_EOF);
        return TRUE;
    });
}

BOOL WriteFile(HANDLE handle, LPCVOID data, DWORD count, LPDWORD written, LPOVERLAPPED overlapped) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (written) *written = 0;
        const auto file = LookupFile(handle);
        if (!file) return FALSE;
        if (overlapped || (!data && count)) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
        if (!file->CanWrite()) return FailWith(ERROR_ACCESS_DENIED, FALSE);
        size_t done = 0;
        const DWORD error = WriteAll(file->Fd(), static_cast<const char*>(data), count, done);
        if (written) *written = static_cast<DWORD>(done);
        return error == NO_ERROR ? TRUE : FailWith(error, FALSE);
    });
}

namespace kelm::platform {

namespace {

// A step reads at most this much past the page cache; such reads need the buffer, the file
// offset and the length aligned, and this alignment suits every file system met in practice
// (a file system that wants more refuses the read, and the step goes the usual way).
constexpr size_t kUncachedReadBytes = size_t{2} << 20;
constexpr size_t kUncachedAlign = 4096;

// True when none of the `bytes` bytes at `offset` of the file are in the page cache, clean
// or dirty; false also where the system cannot tell (a kernel before cachestat).
bool NoneCached(int fd, off_t offset, size_t bytes)
{
    // The C library and its headers may be older than the kernel; cachestat came after the
    // architectures' numbers were unified, so it is 451 wherever the headers do not say.
#ifdef __NR_cachestat
    constexpr long kCachestat = __NR_cachestat;
#else
    constexpr long kCachestat = 451;
#endif
    struct {
        uint64_t offset;
        uint64_t length;
    } range{static_cast<uint64_t>(offset), bytes};
    struct {
        uint64_t cached, dirty, writeback, evicted, recentlyEvicted;
    } counts{};
    return ::syscall(kCachestat, fd, &range, &counts, 0) == 0 && counts.cached == 0;
}

// The largest run of whole alignment units inside `buffer`, at most `bytes` long.
std::span<BYTE> AlignedPart(std::span<BYTE> buffer, size_t bytes)
{
    void* start = buffer.data();
    size_t space = buffer.size();
    if (!std::align(kUncachedAlign, kUncachedAlign, start, space)) return {};
    return {static_cast<BYTE*>(start), std::min(space, bytes) / kUncachedAlign * kUncachedAlign};
}

// Reads the source's next bytes past the page cache, when they are not there and the
// pointer stands on an aligned offset: a file read once for a copy (the audio of a
// recording made days before) then costs the system neither filing its pages nor copying
// out of them. `uncachedBuffer(bytes)` gives an aligned buffer of whole units, up to
// `bytes` long, and may throw std::bad_alloc. The bytes read (0 at the end), or -1 with
// errno set for a failed read, with where they are; nothing when this way cannot be taken
// (a file system that refuses it, bytes already cached): the pointer has then not moved.
struct UncachedRead {
    ssize_t bytes;
    const BYTE* data;
};
template <class UncachedBuffer>
std::optional<UncachedRead> ReadUncached(int fd, size_t count, UncachedBuffer&& uncachedBuffer)
{
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    struct stat status;
    if (at < 0 || at % static_cast<off_t>(kUncachedAlign) != 0 || ::fstat(fd, &status) != 0 ||
        !S_ISREG(status.st_mode) || status.st_size <= at)
        return std::nullopt;
    // No further than the unit holding the file's last byte: the system would fill the rest
    // of the buffer with zeros.
    const uint64_t left = static_cast<uint64_t>(status.st_size - at);
    const size_t want = static_cast<size_t>(std::min<uint64_t>(
        std::min(count, kUncachedReadBytes) / kUncachedAlign * kUncachedAlign,
        (left + kUncachedAlign - 1) / kUncachedAlign * kUncachedAlign));
    if (want == 0 || !NoneCached(fd, at, want)) return std::nullopt;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) return std::nullopt;
    // The handle reads through the cache again however this ends.
    struct Restore {
        int fd;
        int flags;
        ~Restore() { (void)::fcntl(fd, F_SETFL, flags); }
    } restore{fd, flags};
    const std::span<BYTE> buffer = uncachedBuffer(want);
    if (buffer.empty()) return std::nullopt;
    ssize_t n = 0;
    do {
        n = ::read(fd, buffer.data(), buffer.size());
    } while (n < 0 && errno == EINTR);
    // Refused at the read itself (a file system that takes the flag but not these sizes).
    if (n < 0 && errno == EINVAL) return std::nullopt;
    return UncachedRead{n, buffer.data()};
}

// One step of CopyFileBytes over at most `count` bytes; `plainBuffer` gives the buffer of the
// plain way when it is taken, `uncachedBuffer` that of reads past the page cache (see
// ReadUncached); both may throw std::bad_alloc.
template <class PlainBuffer, class UncachedBuffer>
FileCopyStep CopyFileStep(HANDLE sourceHandle, HANDLE targetHandle, size_t count, PlainBuffer&& plainBuffer,
                          UncachedBuffer&& uncachedBuffer, DWORD* copied)
{
    if (copied) *copied = 0;
    const auto source = LookupFile(sourceHandle);
    if (!source) return FileCopyStep::ReadFailed;
    const auto target = LookupFile(targetHandle);
    if (!target) return FileCopyStep::WriteFailed;
    if (count == 0) return FailWith(ERROR_INVALID_PARAMETER, FileCopyStep::ReadFailed);
    if (!source->CanRead()) return FailWith(ERROR_ACCESS_DENIED, FileCopyStep::ReadFailed);
    if (!target->CanWrite()) return FailWith(ERROR_ACCESS_DENIED, FileCopyStep::WriteFailed);
    if (DWORD injected; g_readFailure.Take(injected)) return FailWith(injected, FileCopyStep::ReadFailed);
    if (const DWORD injected = TakeWriteSeams(); injected != NO_ERROR)
        return FailWith(injected, FileCopyStep::WriteFailed);
    count = std::min(count, size_t{0xFFFFFFFFu});
    if (const std::optional<UncachedRead> read = ReadUncached(source->Fd(), count, uncachedBuffer)) {
        if (read->bytes < 0) return FailWith(ErrorFromErrno(errno), FileCopyStep::ReadFailed);
        if (read->bytes == 0) {
            SetLastError(ERROR_HANDLE_EOF);
            return FileCopyStep::End;
        }
        // Written through the cache: the copy is done when the bytes are handed over, not
        // when the disk has them.
        size_t put = 0;
        const DWORD error = WriteAllUnseamed(target->Fd(), reinterpret_cast<const char*>(read->data),
                                             static_cast<size_t>(read->bytes), put);
        if (copied) *copied = static_cast<DWORD>(put);
        return error == NO_ERROR ? FileCopyStep::Copied : FailWith(error, FileCopyStep::WriteFailed);
    }
    // Inside the system first (where the file system can, the kernel clones the blocks
    // instead of copying them); any failure there (another file system, a kind of file
    // that cannot, a fault) is left to the plain way, which tells a read's failure from a
    // write's.
    for (;;) {
        const ssize_t n = ::copy_file_range(source->Fd(), nullptr, target->Fd(), nullptr, count, 0);
        if (n > 0) {
            CountLayerWrite();
            if (copied) *copied = static_cast<DWORD>(n);
            return FileCopyStep::Copied;
        }
        if (n == 0) {
            // The end of the source, or a file that says so without being at its end
            // (some special file systems): the plain way knows. A regular file whose
            // pointer stands at its size needs no buffer to tell.
            struct stat status;
            if (::fstat(source->Fd(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0 &&
                ::lseek(source->Fd(), 0, SEEK_CUR) >= status.st_size) {
                SetLastError(ERROR_HANDLE_EOF);
                return FileCopyStep::End;
            }
            break;
        }
        if (errno != EINTR) break;
    }
    const std::span<BYTE> buffer = plainBuffer();
    count = std::min(count, buffer.size());
    size_t got = 0;
    if (const DWORD error = ReadAll(source->Fd(), reinterpret_cast<char*>(buffer.data()), count, got);
        error != NO_ERROR)
        return FailWith(error, FileCopyStep::ReadFailed);
    if (got == 0) {
        SetLastError(ERROR_HANDLE_EOF);
        return FileCopyStep::End;
    }
    size_t put = 0;
    const DWORD error = WriteAllUnseamed(target->Fd(), reinterpret_cast<const char*>(buffer.data()), got, put);
    if (copied) *copied = static_cast<DWORD>(put);
    return error == NO_ERROR ? FileCopyStep::Copied : FailWith(error, FileCopyStep::WriteFailed);
}

}  // namespace

FileCopyStep CopyFileBytes(HANDLE sourceHandle, HANDLE targetHandle, std::span<BYTE> buffer, DWORD* copied) noexcept
{
    return NoThrow(FileCopyStep::ReadFailed, [&] {
        return CopyFileStep(
            sourceHandle, targetHandle, buffer.size(), [buffer] { return buffer; },
            [buffer](size_t bytes) { return AlignedPart(buffer, bytes); }, copied);
    });
}

FileCopyStep CopyFileBytes(HANDLE sourceHandle, HANDLE targetHandle, size_t blockBytes, std::vector<BYTE>& buffer,
                           DWORD* copied) noexcept
{
    return NoThrow(FileCopyStep::ReadFailed, [&] {
        return CopyFileStep(
            sourceHandle, targetHandle, blockBytes,
            [&] {
                if (buffer.size() < blockBytes) buffer.resize(blockBytes);
                return std::span<BYTE>(buffer.data(), blockBytes);
            },
            [&](size_t bytes) {
                if (buffer.size() < bytes + kUncachedAlign) buffer.resize(bytes + kUncachedAlign);
                return AlignedPart(buffer, bytes);
            },
            copied);
    });
}

}  // namespace kelm::platform

DWORD SetFilePointer(HANDLE handle, LONG distance, PLONG distanceHigh, DWORD method) noexcept
{
    return NoThrow(INVALID_SET_FILE_POINTER, [&]() -> DWORD {
        const auto file = LookupFile(handle);
        if (!file) return INVALID_SET_FILE_POINTER;
        // With a high word the two halves form one signed 64-bit distance.
        const int64_t move =
            distanceHigh ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                                static_cast<uint32_t>(distance))
                         : static_cast<int64_t>(distance);
        int64_t base = 0;
        if (method == FILE_CURRENT) {
            base = ::lseek(file->Fd(), 0, SEEK_CUR);
        } else if (method == FILE_END) {
            struct stat status;
            base = ::fstat(file->Fd(), &status) == 0 ? status.st_size : -1;
        } else if (method != FILE_BEGIN) {
            return FailWith(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
        }
        if (base < 0) return FailWith(ErrorFromErrno(errno), INVALID_SET_FILE_POINTER);
        int64_t target = 0;
        if (__builtin_add_overflow(base, move, &target)) return FailWith(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
        if (target < 0) return FailWith(ERROR_NEGATIVE_SEEK, INVALID_SET_FILE_POINTER);
        if (!distanceHigh && target > int64_t{0xFFFFFFFF}) return FailWith(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
        // Asking where the pointer stands (a move of 0 from it) needs no second call.
        if (target != base || method != FILE_CURRENT) {
            if (::lseek(file->Fd(), target, SEEK_SET) < 0) return FailWith(ErrorFromErrno(errno), INVALID_SET_FILE_POINTER);
        }
        if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<uint32_t>(static_cast<uint64_t>(target) >> 32));
        SetLastError(NO_ERROR);
        return static_cast<DWORD>(static_cast<uint64_t>(target) & 0xFFFFFFFFu);
    });
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) noexcept
{
    return NoThrow(INVALID_FILE_SIZE, [&]() -> DWORD {
        const auto file = LookupFile(handle);
        if (!file) return INVALID_FILE_SIZE;
        struct stat status;
        if (::fstat(file->Fd(), &status) != 0) return FailWith(ErrorFromErrno(errno), INVALID_FILE_SIZE);
        const uint64_t size = static_cast<uint64_t>(status.st_size);
        if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
        SetLastError(NO_ERROR);
        return static_cast<DWORD>(size & 0xFFFFFFFFu);
    });
}

BOOL SetEndOfFile(HANDLE handle) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        const auto file = LookupFile(handle);
        if (!file) return FALSE;
        if (!file->CanWrite()) return FailWith(ERROR_ACCESS_DENIED, FALSE);
        const off_t position = ::lseek(file->Fd(), 0, SEEK_CUR);
        if (position < 0 || ::ftruncate(file->Fd(), position) != 0) return FailWith(ErrorFromErrno(errno), FALSE);
        CountLayerWrite();
        return TRUE;
    });
}

BOOL FlushFileBuffers(HANDLE handle) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        const auto file = LookupFile(handle);
        if (!file) return FALSE;
        if (!file->CanWrite()) return FailWith(ERROR_ACCESS_DENIED, FALSE);
        if (::fsync(file->Fd()) != 0 && errno != EINVAL) return FailWith(ErrorFromErrno(errno), FALSE);
        return TRUE;  // EINVAL: a device that keeps nothing to flush (/dev/null)
    });
}

BOOL GetFileTime(HANDLE handle, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        const auto file = LookupFile(handle);
        if (!file) return FALSE;
        FileInfo info;
        if (!ReadInfo(file->Fd(), "", AT_EMPTY_PATH, info)) return FailWith(ErrorFromErrno(errno), FALSE);
        if (creation) *creation = info.creationTime;
        if (lastAccess) *lastAccess = info.lastAccessTime;
        if (lastWrite) *lastWrite = info.lastWriteTime;
        return TRUE;
    });
}

BOOL SetFileTime(HANDLE handle, const FILETIME*, const FILETIME* lastAccess, const FILETIME* lastWrite) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        const auto file = LookupFile(handle);
        if (!file) return FALSE;
        if (!file->CanWrite()) return FailWith(ERROR_ACCESS_DENIED, FALSE);
        // The creation time is accepted and ignored: Linux has no call that sets a birth
        // time, and a copy that keeps its own creation time harms no caller.
        const auto toTimespec = [](const FILETIME* time) {
            struct timespec stamp{0, UTIME_OMIT};
            if (!time || kelm::platform::FileTimeTicks(*time) == 0) return stamp;
            int64_t seconds = 0;
            uint32_t nanoseconds = 0;
            kelm::platform::UnixFromFileTime(*time, seconds, nanoseconds);
            stamp.tv_sec = static_cast<time_t>(seconds);
            stamp.tv_nsec = static_cast<decltype(stamp.tv_nsec)>(nanoseconds);
            return stamp;
        };
        const struct timespec times[2] = {toTimespec(lastAccess), toTimespec(lastWrite)};
        if (::futimens(file->Fd(), times) != 0) return FailWith(ErrorFromErrno(errno), FALSE);
        return TRUE;
    });
}

// ---------------------------------------------------------------------------------------
// Names

BOOL DeleteFileA(LPCSTR path) noexcept
{
    if (DWORD status; g_nameChangeExit.Take(status)) ::_exit(static_cast<int>(status));
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        std::string systemPath;
        if (!ToSystemPath(path, systemPath)) return FALSE;
        OpenFileRegistry& registry = Registry();
        std::lock_guard<std::mutex> guard(registry.lock);  // no open may slip in before the unlink
        FileInfo info;
        if (!ReadPathInfo(systemPath, false, info)) return FailWith(ErrorFromErrno(errno, &systemPath), FALSE);
        if (S_ISDIR(info.mode) || (!S_ISLNK(info.mode) && IsReadOnlyMode(info.mode)) || FolderRefusesNames(systemPath))
            return FailWith(ERROR_ACCESS_DENIED, FALSE);
        if (!OpensShareDelete(registry, info.id)) return FailWith(ERROR_SHARING_VIOLATION, FALSE);
        if (::unlink(systemPath.c_str()) != 0) return FailWith(ErrorFromErrno(errno, &systemPath), FALSE);
        return TRUE;
    });
}

BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL failIfExists) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        std::string source;
        std::string target;
        if (!ToSystemPath(from, source) || !ToSystemPath(to, target)) return FALSE;
        return CopyFileData(source, target, failIfExists != FALSE);
    });
}

namespace {

// What a move of source to target needs before the rename: the source's status in info,
// both folders taking names, and no open of the source refusing deletion. NO_ERROR or the
// error. Called under the registry lock.
DWORD MayMove(const OpenFileRegistry& registry, const std::string& source, const std::string& target, FileInfo& info)
{
    if (!ReadPathInfo(source, false, info)) return ErrorFromErrno(errno, &source);
    // A rename inside one folder looks at that folder once.
    if (FolderRefusesNames(source) ||
        (ParentFolder(source) != ParentFolder(target) && FolderRefusesNames(target)))
        return ERROR_ACCESS_DENIED;
    if (!OpensShareDelete(registry, info.id)) return ERROR_SHARING_VIOLATION;
    return NO_ERROR;
}

}  // namespace

BOOL MoveFileA(LPCSTR from, LPCSTR to) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        std::string source;
        std::string target;
        if (!ToSystemPath(from, source) || !ToSystemPath(to, target)) return FALSE;
        FileInfo info;
        {
            OpenFileRegistry& registry = Registry();
            std::lock_guard<std::mutex> guard(registry.lock);
            if (const DWORD error = MayMove(registry, source, target, info); error != NO_ERROR)
                return FailWith(error, FALSE);
            if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return TRUE;
            int error = errno;
            if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
                // A file system without RENAME_NOREPLACE: a link cannot replace either.
                if (!S_ISDIR(info.mode)) {
                    if (::link(source.c_str(), target.c_str()) == 0) {
                        ::unlink(source.c_str());
                        return TRUE;
                    }
                    error = errno;
                } else {
                    FileInfo existing;
                    if (ReadPathInfo(target, false, existing)) return FailWith(ERROR_ALREADY_EXISTS, FALSE);
                    if (::rename(source.c_str(), target.c_str()) == 0) return TRUE;
                    error = errno;
                }
            }
            if (error == EEXIST || error == ENOTEMPTY) return FailWith(ERROR_ALREADY_EXISTS, FALSE);
            if (error != EXDEV) return FailWith(ErrorFromErrno(error, &target), FALSE);
        }
        if (S_ISDIR(info.mode)) return FailWith(ERROR_NOT_SAME_DEVICE, FALSE);
        return MoveAcrossFileSystems(source, target);
    });
}

namespace {

// Syncs a file's data or a folder's entries; false with errno. Folders cannot be opened
// for writing, and fsync of a read-only descriptor is enough on Linux.
bool SyncPath(const std::string& path, bool folder)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    const int error = errno;
    ::close(fd);
    errno = error;
    return synced;
}

}  // namespace

BOOL MoveFileExA(LPCSTR from, LPCSTR to, DWORD flags) noexcept
{
    if (DWORD status; g_nameChangeExit.Take(status)) ::_exit(static_cast<int>(status));
    constexpr DWORD kKnown = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (flags & ~kKnown) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
        if (!MoveFileA(from, to)) return FALSE;
        std::string target;
        if ((flags & MOVEFILE_WRITE_THROUGH) && ToSystemPath(to, target) && !SyncPath(ParentFolder(target), true))
            return FailWith(ErrorFromErrno(errno, &target), FALSE);
        return TRUE;
    }
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        std::string source;
        std::string target;
        if (!ToSystemPath(from, source) || !ToSystemPath(to, target)) return FALSE;
        FileInfo info;
        // The replaced file's blocks are freed when its last reference goes, which takes
        // long for a large file: a reference is held here until the registry lock is
        // released (destroyed after the guard), so the freeing never holds up the opens
        // and closes of other threads.
        struct Reference {
            int fd = -1;
            ~Reference()
            {
                if (fd >= 0) ::close(fd);
            }
        } replaced;
        OpenFileRegistry& registry = Registry();
        std::lock_guard<std::mutex> guard(registry.lock);
        if (const DWORD error = MayMove(registry, source, target, info); error != NO_ERROR)
            return FailWith(error, FALSE);
        FileInfo existing;
        if (ReadPathInfo(target, false, existing)) {
            if (existing.id == info.id) return TRUE;  // one file under both names
            if (S_ISDIR(existing.mode) || S_ISDIR(info.mode) || IsReadOnlyMode(existing.mode))
                return FailWith(ERROR_ACCESS_DENIED, FALSE);
            if (!OpensShareDelete(registry, existing.id)) return FailWith(ERROR_SHARING_VIOLATION, FALSE);
            if (S_ISREG(existing.mode)) replaced.fd = ::open(target.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW);
        }
        // The data first: a rename that reaches the disk before the data would leave
        // an empty file under the old name after a crash.
        if ((flags & MOVEFILE_WRITE_THROUGH) && !S_ISDIR(info.mode) && !SyncPath(source, false))
            return FailWith(ErrorFromErrno(errno, &source), FALSE);
        if (::rename(source.c_str(), target.c_str()) == 0) {
            if (flags & MOVEFILE_WRITE_THROUGH) {
                const std::string sourceFolder = ParentFolder(source);
                const std::string targetFolder = ParentFolder(target);
                if (!SyncPath(targetFolder, true) || (sourceFolder != targetFolder && !SyncPath(sourceFolder, true)))
                    return FailWith(ErrorFromErrno(errno, &target), FALSE);
            }
            return TRUE;
        }
        return FailWith(errno == EXDEV ? ERROR_NOT_SAME_DEVICE : ErrorFromErrno(errno, &target), FALSE);
    });
}

DWORD GetFileAttributesA(LPCSTR path) noexcept
{
    return NoThrow(INVALID_FILE_ATTRIBUTES, [&]() -> DWORD {
        std::string systemPath;
        if (!ToSystemPath(path, systemPath)) return INVALID_FILE_ATTRIBUTES;
        FileInfo info;
        if (!ReadPathInfo(systemPath, true, info))
            return FailWith(ErrorFromErrno(errno, &systemPath), INVALID_FILE_ATTRIBUTES);
        return AttributesOf(info.mode);
    });
}

BOOL SetFileAttributesA(LPCSTR path, DWORD attributes) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        std::string systemPath;
        if (!ToSystemPath(path, systemPath)) return FALSE;
        struct stat status;
        if (::stat(systemPath.c_str(), &status) != 0) return FailWith(ErrorFromErrno(errno, &systemPath), FALSE);
        // Read-only does not protect a folder's contents on Win32; folders keep their bits.
        if (S_ISDIR(status.st_mode)) return TRUE;
        const mode_t mode = status.st_mode & 07777;
        mode_t wanted = mode;
        if (attributes & FILE_ATTRIBUTE_READONLY)
            wanted = mode & ~kWriteBits;
        else if (IsReadOnlyMode(mode))
            wanted = mode | RestoredWriteBits(mode);
        if (wanted != mode && ::chmod(systemPath.c_str(), wanted) != 0)
            return FailWith(ErrorFromErrno(errno, &systemPath), FALSE);
        return TRUE;
    });
}

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        std::string systemPath;
        if (!ToSystemPath(path, systemPath)) return FALSE;
        if (FolderRefusesNames(systemPath)) {
            struct stat existing;
            return FailWith(::lstat(systemPath.c_str(), &existing) == 0 ? ERROR_ALREADY_EXISTS : ERROR_ACCESS_DENIED, FALSE);
        }
        if (::mkdir(systemPath.c_str(), 0777) == 0) return TRUE;
        return FailWith(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno), FALSE);
    });
}

BOOL RemoveDirectoryA(LPCSTR path) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        std::string systemPath;
        if (!ToSystemPath(path, systemPath)) return FALSE;
        struct stat folder;
        if (::stat(systemPath.c_str(), &folder) == 0 && S_ISDIR(folder.st_mode) && FolderRefusesNames(systemPath))
            return FailWith(ERROR_ACCESS_DENIED, FALSE);
        if (::rmdir(systemPath.c_str()) == 0) return TRUE;
        const int error = errno;
        if (error == EEXIST) return FailWith(ERROR_DIR_NOT_EMPTY, FALSE);
        if (error == ENOTDIR) {
            struct stat status;
            if (::lstat(systemPath.c_str(), &status) == 0 && !S_ISDIR(status.st_mode))
                return FailWith(ERROR_DIRECTORY, FALSE);
        }
        return FailWith(ErrorFromErrno(error, &systemPath), FALSE);
    });
}

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) noexcept
{
    return NoThrow(INVALID_HANDLE_VALUE, [&]() -> HANDLE {
        if (!data) return FailWith(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
        std::string systemPattern;
        if (!ToSystemPath(pattern, systemPattern)) return INVALID_HANDLE_VALUE;
        const size_t slash = systemPattern.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : systemPattern.substr(0, slash);
        const std::string name = slash == std::string::npos ? systemPattern : systemPattern.substr(slash + 1);
        if (name.empty()) return FailWith(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);

        std::vector<std::pair<std::string, WIN32_FIND_DATAA>> found;
        if (HasWildcard(name)) {
            if (!ListMatches(folder, name, found)) return INVALID_HANDLE_VALUE;
        } else {
            FileInfo info;
            if (!ReadPathInfo(systemPattern, true, info) && !ReadPathInfo(systemPattern, false, info))
                return FailWith(ErrorFromErrno(errno, &systemPattern), INVALID_HANDLE_VALUE);
            WIN32_FIND_DATAA entry;
            if (MakeFindData(name, info, entry)) found.emplace_back(name, entry);
        }
        if (found.empty()) return FailWith(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
        // Name order, "." and ".." first, as NTFS lists a folder.
        const auto rank = [](const std::string& name) { return name == "." ? 0 : name == ".." ? 1 : 2; };
        std::sort(found.begin(), found.end(), [&](const auto& a, const auto& b) {
            return std::make_pair(rank(a.first), std::string_view(a.first)) <
                   std::make_pair(rank(b.first), std::string_view(b.first));
        });
        std::vector<WIN32_FIND_DATAA> entries;
        entries.reserve(found.size());
        for (const auto& [entryName, entry] : found) entries.push_back(entry);
        auto search = std::make_shared<SearchObject>(std::move(entries));
        search->Next(*data);
        return RegisterHandle(std::move(search));
    });
}

BOOL FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA data) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        const auto search = LookupHandleAs<SearchObject>(handle);
        if (!search) return FailWith(ERROR_INVALID_HANDLE, FALSE);
        if (!data) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
        return search->Next(*data) ? TRUE : FailWith(ERROR_NO_MORE_FILES, FALSE);
    });
}

BOOL FindClose(HANDLE handle) noexcept
{
    if (!LookupHandleAs<SearchObject>(handle) || !kelm::platform::UnregisterHandle(handle))
        return FailWith(ERROR_INVALID_HANDLE, FALSE);
    return TRUE;
}

BOOL GetDiskFreeSpaceExA(LPCSTR folder, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER totalBytes,
                         PULARGE_INTEGER totalFreeBytes) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        std::string systemPath = ".";
        if (folder && !ToSystemPath(folder, systemPath)) return FALSE;
        struct statvfs space;
        if (::statvfs(systemPath.c_str(), &space) != 0)
            return FailWith(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno), FALSE);
        const uint64_t unit = space.f_frsize ? space.f_frsize : space.f_bsize;
        uint64_t available = static_cast<uint64_t>(space.f_bavail) * unit;
        uint64_t total = static_cast<uint64_t>(space.f_blocks) * unit;
        uint64_t allFree = static_cast<uint64_t>(space.f_bfree) * unit;
        if (const std::optional<uint64_t> armed = ArmedFreeSpace(systemPath)) {
            available = allFree = *armed;
            total = std::max(total, *armed);
        }
        if (freeToCaller) freeToCaller->QuadPart = available;
        if (totalBytes) totalBytes->QuadPart = total;
        if (totalFreeBytes) totalFreeBytes->QuadPart = allFree;
        return TRUE;
    });
}

DWORD GetTempPathA(DWORD bufferLength, LPSTR buffer) noexcept
{
    return NoThrow<DWORD>(0, [&]() -> DWORD {
        const char* fromEnvironment = std::getenv("TMPDIR");
        std::string folder = (fromEnvironment && *fromEnvironment) ? fromEnvironment : "/tmp";
        if (folder.back() != '/') folder += '/';
        bool ok = false;
        std::string cp932 = kelm::platform::Utf8ToCp932(folder, &ok);
        if (!ok) cp932 = "/tmp/";  // a folder CP932 cannot name is of no use to callers
        return CopyOut(cp932, bufferLength, buffer);
    });
}

UINT GetTempFileNameA(LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR out) noexcept
{
    return NoThrow<UINT>(0, [&]() -> UINT {
        if (!folder || !out) return FailWith(ERROR_INVALID_PARAMETER, UINT{0});
        std::string base(folder);
        if (!base.empty() && base.back() != '/' && base.back() != '\\') base += '/';
        base.append(prefix ? prefix : "", prefix ? std::min<size_t>(std::strlen(prefix), 3) : 0);
        const auto nameOf = [&](UINT number) {
            char digits[8];
            std::snprintf(digits, sizeof digits, "%X", number & 0xFFFFu);
            return base + digits + ".tmp";
        };
        const auto give = [&](const std::string& name, UINT number) -> UINT {
            if (name.size() >= MAX_PATH) return FailWith(ERROR_FILENAME_EXCED_RANGE, UINT{0});
            std::memcpy(out, name.c_str(), name.size() + 1);
            return number;
        };
        if (unique != 0) return give(nameOf(unique), unique & 0xFFFFu);
        // Start where the clock points, as Win32 does, and walk the 65,535 numbers once.
        const UINT start = static_cast<UINT>(GetTickCount64() % 0xFFFFu) + 1;
        for (UINT step = 0; step < 0xFFFFu; ++step) {
            const UINT number = (start - 1 + step) % 0xFFFFu + 1;
            const std::string name = nameOf(number);
            if (name.size() >= MAX_PATH) return FailWith(ERROR_FILENAME_EXCED_RANGE, UINT{0});
            const HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                            nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                CloseHandle(file);
                return give(name, number);
            }
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) return UINT{0};
        }
        return FailWith(ERROR_FILE_EXISTS, UINT{0});
    });
}

DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) noexcept
{
    return NoThrow<DWORD>(0, [&]() -> DWORD {
        std::vector<char> path(4096);
        while (!::getcwd(path.data(), path.size())) {
            if (errno != ERANGE) return FailWith(ErrorFromErrno(errno), DWORD{0});
            path.resize(path.size() * 2);
        }
        return CopyOut(kelm::platform::Utf8ToCp932(path.data()), bufferLength, buffer);
    });
}

// ---------------------------------------------------------------------------------------
// Test seam

namespace kelm::platform {

bool ToSystemPath(LPCSTR cp932, std::string& utf8)
{
    if (!cp932) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (*cp932 == '\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    bool ok = false;
    utf8 = Cp932ToUtf8(cp932, &ok);
    if (!ok) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    std::replace(utf8.begin(), utf8.end(), '\\', '/');
    return true;
}

PathKind GetPathKind(LPCSTR path) noexcept
{
    return NoThrow(PathKind::Missing, [&]() -> PathKind {
        std::string systemPath;
        FileInfo info;
        if (!ToSystemPath(path, systemPath) || !ReadPathInfo(systemPath, true, info)) return PathKind::Missing;
        if (S_ISREG(info.mode)) return PathKind::File;
        return S_ISDIR(info.mode) ? PathKind::Folder : PathKind::Other;
    });
}

PathFacts GetPathFacts(LPCSTR path) noexcept
{
    return NoThrow(PathFacts{}, [&]() -> PathFacts {
        PathFacts facts;
        std::string systemPath;
        FileInfo info;
        if (!ToSystemPath(path, systemPath) || !ReadPathInfo(systemPath, false, info)) return facts;
        if (S_ISLNK(info.mode)) {
            facts.viaLink = true;
            if (!ReadPathInfo(systemPath, true, info)) return facts;
        }
        facts.kind = S_ISREG(info.mode) ? PathKind::File : S_ISDIR(info.mode) ? PathKind::Folder : PathKind::Other;
        if (facts.kind == PathKind::File) facts.sizeBytes = info.sizeBytes;
        facts.device = static_cast<uint64_t>(info.id.device);
        facts.inode = static_cast<uint64_t>(info.id.inode);
        return facts;
    });
}

bool GetRealPath(LPCSTR path, std::string& realPath) noexcept
{
    return NoThrow(false, [&]() -> bool {
        std::string systemPath;
        if (!ToSystemPath(path, systemPath)) return false;
        const std::string resolved = RealSystemPath(systemPath);
        if (resolved.empty()) return FailWith(ErrorFromErrno(errno, &systemPath), false);
        bool ok = false;
        realPath = kelm::platform::Utf8ToCp932(resolved, &ok);
        if (!ok) return FailWith(ERROR_INVALID_NAME, false);
        return true;
    });
}

bool IsSameFile(LPCSTR first, LPCSTR second) noexcept
{
    return NoThrow(false, [&]() -> bool {
        std::string firstPath;
        std::string secondPath;
        FileInfo firstInfo;
        FileInfo secondInfo;
        return ToSystemPath(first, firstPath) && ToSystemPath(second, secondPath) &&
               ReadPathInfo(firstPath, true, firstInfo) && ReadPathInfo(secondPath, true, secondInfo) &&
               firstInfo.id == secondInfo.id;
    });
}

FailNthWrite::FailNthWrite(int n, DWORD error, DWORD bytesWritten) noexcept
{
    g_writeFailureBytes = bytesWritten;
    g_writeFailure.Arm(n, error);
}

FailNthWrite::~FailNthWrite()
{
    g_writeFailure.callsBeforeFailure = 0;
    g_writeFailureBytes = 0;
}

bool FailNthWrite::Fired() const noexcept { return g_writeFailure.fired; }

ExitAtNthWrite::ExitAtNthWrite(int n, int status) noexcept { g_writeExit.Arm(n, static_cast<DWORD>(status)); }

ExitAtNthWrite::~ExitAtNthWrite() { g_writeExit.Disarm(); }

ExitAtNthNameChange::ExitAtNthNameChange(int n, int status) noexcept
{
    g_nameChangeExit.Arm(n, static_cast<DWORD>(status));
}

ExitAtNthNameChange::~ExitAtNthNameChange() { g_nameChangeExit.Disarm(); }

FailNthRead::FailNthRead(int n, DWORD error) noexcept { g_readFailure.Arm(n, error); }

FailNthRead::~FailNthRead() { g_readFailure.callsBeforeFailure = 0; }

bool FailNthRead::Fired() const noexcept { return g_readFailure.fired; }

ScopedFreeSpace::ScopedFreeSpace(LPCSTR folder, ULONGLONG bytes)
{
    std::string systemPath;
    const bool converted = ToSystemPath(folder, systemPath);
    m_folder = converted ? RealSystemPath(systemPath) : std::string();
    assert(!m_folder.empty() && "ScopedFreeSpace needs an existing folder");
    FreeSpaceSeams& seams = FreeSpace();
    std::lock_guard<std::mutex> guard(seams.lock);
    seams.armed.emplace_back(m_folder, bytes);
}

ScopedFreeSpace::~ScopedFreeSpace()
{
    FreeSpaceSeams& seams = FreeSpace();
    std::lock_guard<std::mutex> guard(seams.lock);
    // The last one armed for this folder goes, so nested seams unwind in order.
    for (auto it = seams.armed.rbegin(); it != seams.armed.rend(); ++it) {
        if (it->first == m_folder) {
            seams.armed.erase(std::next(it).base());
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Change watches: one inotify queue for the process, drained by whichever watch asks.

namespace {

struct ChangeQueue {
    std::mutex lock;
    int fd = -2;  // -2: not made yet, -1: the system refused
    struct Entry {
        int users = 0;
        uint64_t changes = 0;
    };
    std::map<int, Entry> watches;  // by watch descriptor
    uint64_t overflows = 0;        // events lost: every watch counts as changed

    int Fd()
    {
        if (fd == -2) {
            fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (fd < 0) fd = -1;
        }
        return fd;
    }

    void Drain()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0) return;  // EAGAIN: nothing more queued
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_Q_OVERFLOW) {
                    ++overflows;
                } else if (auto entry = watches.find(event->wd); entry != watches.end()) {
                    ++entry->second.changes;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }
};

ChangeQueue& Changes()
{
    static ChangeQueue* queue = new ChangeQueue;  // lives to the end of the process
    return *queue;
}

}  // namespace

bool FileChangeWatch::Add(HANDLE file) noexcept
{
    return NoThrow(false, [&] {
        const auto object = LookupFile(file);
        ChangeQueue& queue = Changes();
        std::lock_guard<std::mutex> guard(queue.lock);
        if (!object || queue.Fd() < 0) {
            m_blind = true;
            return false;
        }
        // The inode behind the descriptor, whatever name it has now.
        const std::string path = "/proc/self/fd/" + std::to_string(object->Fd());
        const int descriptor = ::inotify_add_watch(queue.fd, path.c_str(), IN_MODIFY);
        if (descriptor < 0) {
            m_blind = true;
            return false;
        }
        queue.Drain();  // what happened before counts as seen
        ChangeQueue::Entry& entry = queue.watches[descriptor];
        ++entry.users;
        m_watches.push_back(Watch{descriptor, entry.changes});
        m_seenOverflows = queue.overflows;
        return true;
    });
}

void FileChangeWatch::Clear() noexcept
{
    if (!m_watches.empty()) {
        ChangeQueue& queue = Changes();
        std::lock_guard<std::mutex> guard(queue.lock);
        for (const Watch& watch : m_watches) {
            const auto entry = queue.watches.find(watch.descriptor);
            if (entry == queue.watches.end() || --entry->second.users > 0) continue;
            queue.watches.erase(entry);
            (void)::inotify_rm_watch(queue.fd, watch.descriptor);
        }
        m_watches.clear();
    }
    m_blind = false;
    m_bTickAsked = false;
}

bool FileChangeWatch::ChangedByTick() noexcept
{
    if (m_blind) return true;
    if (m_watches.empty()) return false;
    const uint64_t writes = g_layerWrites.load(std::memory_order_acquire);
    const uint64_t tick = GetTickCount64();
    if (m_bTickAsked && writes == m_seenLayerWrites && tick == m_seenTick) return false;
    m_bTickAsked = true;
    m_seenLayerWrites = writes;
    m_seenTick = tick;
    return Changed();
}

bool FileChangeWatch::Changed() noexcept
{
    if (m_blind) return true;
    if (m_watches.empty()) return false;
    ChangeQueue& queue = Changes();
    std::lock_guard<std::mutex> guard(queue.lock);
    queue.Drain();
    bool changed = queue.overflows != m_seenOverflows;
    m_seenOverflows = queue.overflows;
    for (Watch& watch : m_watches) {
        const auto entry = queue.watches.find(watch.descriptor);
        const uint64_t changes = entry == queue.watches.end() ? watch.seen + 1 : entry->second.changes;
        if (changes != watch.seen) changed = true;
        watch.seen = changes;
    }
    return changed;
}

}  // namespace kelm::platform

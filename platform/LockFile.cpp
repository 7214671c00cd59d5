/*
 * Builds checked file paths in a private per-user folder and takes flocks on files there. A lock
 * request turns its name into a path, which makes and checks the folder on the way, opens the
 * file, asks the kernel for the flock and then enters the path in a process-wide table; unlocking
 * takes the entry out and closes the descriptor. The exclusive-only lock class passes its calls to
 * the general one. The table and the placed folder each have their own mutex, while a lock object
 * has none for its members.
 */
#include "platform/LockFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/NoThrow.h"
#include "platform/PosixError.h"
#include "platform/WinSync.h"

namespace kelm::platform {
namespace {

// Counted after escaping and without the suffix.
constexpr size_t kMaxBaseNameBytes = 64;
// A 64-bit hash in hexadecimal, four bits to a digit.
constexpr size_t kHashDigits = 16;

// Makes `path` a folder of ours that only we may enter (design note 3).
bool MakePrivateFolder(const std::string& path)
{
    // An existing folder is no failure here; the checks below decide whether it may be used. Only
    // the last component is made, so the parent must exist.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return FailWith(ErrorFromErrno(errno, &path), false);
    struct stat status;
    // lstat does not follow a link, so a link to a folder shows up as a link and fails the S_ISDIR
    // test.
    if (::lstat(path.c_str(), &status) != 0) return FailWith(ErrorFromErrno(errno, &path), false);
    // Any permission bit for group or others refuses the folder: 0755 & 077 leaves 055, 0700
    // leaves 0.
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0)
        return FailWith(ERROR_ACCESS_DENIED, false);
    return true;
}

// "%" and "~" are not kept, which leaves them free to mark escapes and shortened names. A leading
// "." is not kept either, so no name becomes ".", ".." or a hidden file.
bool IsNameByteKept(unsigned char byte, bool first)
{
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9')) return true;
    return byte == '-' || byte == '_' || (byte == '.' && !first);
}

// FNV-1a, 64-bit: a short, stable stand-in for a long name.
uint64_t NameHash(std::string_view name)
{
    // Processes find each other's lock by computing the same file name, so changing these
    // constants would separate programs that run side by side.
    uint64_t hash = 14695981039346656037ull;
    for (const char c : name) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// The paths of the lock files this process holds, with one entry per holding object.
struct HeldLocks {
    std::mutex lock;
    // A multiset because two objects of one process can hold the same file shared; the path must
    // stay until the last of them lets go.
    std::multiset<std::string> paths;
};

HeldLocks& Held()
{
    static HeldLocks* held = new HeldLocks;  // never destroyed: locks may be let go after main
    return *held;
}

}  // namespace

namespace {
std::mutex g_placedLock;
std::string g_placedFolder;  // SetRuntimeFolder's; "" for the user's
}  // namespace

// Only stores the path; the folder is made and checked when a path is next asked for. Locks
// already held keep the file they opened.
void SetRuntimeFolder(std::string folder)
{
    const std::lock_guard<std::mutex> hold(g_placedLock);
    g_placedFolder = std::move(folder);
}

bool GetRuntimeFolder(std::string& folder) noexcept
{
    return NoThrow(false, [&]() -> bool {
        {
            const std::lock_guard<std::mutex> hold(g_placedLock);
            if (!g_placedFolder.empty()) {
                folder = g_placedFolder;
                return MakePrivateFolder(folder);
            }
        }
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        struct stat status;
        // A value that is relative, or names no existing folder, is passed over in favour of /tmp.
        if (runtime && runtime[0] == '/' && ::stat(runtime, &status) == 0 && S_ISDIR(status.st_mode)) {
            folder = std::string(runtime) + "/kelmrec";
        } else {
            // /tmp is common to all users, so the user id keeps their folders apart; it is the
            // same effective id that the ownership check compares.
            folder = "/tmp/kelmrec-" + std::to_string(::geteuid());
        }
        return MakePrivateFolder(folder);
    });
}

bool GetRuntimeSubfolder(LPCSTR name, std::string& folder) noexcept
{
    return NoThrow(false, [&]() -> bool {
        if (!name || !*name) return FailWith(ERROR_INVALID_PARAMETER, false);
        for (const char* c = name; *c; ++c) {
            // Unsuitable bytes are refused here, not escaped; as "/" is among them, the name stays
            // a single folder level.
            if (*c == '.' || !IsNameByteKept(static_cast<unsigned char>(*c), true)) return FailWith(ERROR_INVALID_PARAMETER, false);
        }
        std::string runtime;
        // The parent comes first, since mkdir makes one level only.
        if (!GetRuntimeFolder(runtime)) return false;
        folder = runtime + "/" + name;
        return MakePrivateFolder(folder);
    });
}

bool GetRuntimeFilePath(LPCSTR name, std::string_view suffix, std::string& path) noexcept
{
    return GetRuntimeFilePath(nullptr, name, suffix, path);
}

bool GetRuntimeFilePath(LPCSTR subfolder, LPCSTR name, std::string_view suffix, std::string& path) noexcept
{
    return NoThrow(false, [&]() -> bool {
        if (!name || !*name) return FailWith(ERROR_INVALID_PARAMETER, false);
        const std::string_view text(name);
        std::string base;
        for (size_t i = 0; i < text.size(); ++i) {
            const auto byte = static_cast<unsigned char>(text[i]);
            if (IsNameByteKept(byte, i == 0)) {
                base += static_cast<char>(byte);
            } else {
                char escaped[4];
                // "a b" becomes "a%20b"; the four bytes hold "%", two digits and the NUL.
                std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
                base += escaped;
            }
        }
        if (base.size() > kMaxBaseNameBytes) {
            char hash[kHashDigits + 1];
            std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(NameHash(text)));
            // 64 - 16 - 1 = 47 bytes of the name, "~" and 16 digits make 64 again. The hash covers
            // the unescaped name, so long names with the same beginning still differ.
            base = base.substr(0, kMaxBaseNameBytes - kHashDigits - 1) + "~" + hash;
        }
        std::string folder;
        if (!(subfolder ? GetRuntimeSubfolder(subfolder, folder) : GetRuntimeFolder(folder))) return false;
        path = folder + "/" + base + std::string(suffix);
        return true;
    });
}

// A null name is kept as "" and makes each attempt to lock fail with ERROR_INVALID_PARAMETER.
CrossProcessLock::CrossProcessLock(LPCSTR subfolder, LPCSTR name)
    : m_subfolder(subfolder ? subfolder : ""), m_name(name ? name : "")
{
}

CrossProcessLock::~CrossProcessLock() { Unlock(); }

bool CrossProcessLock::TryLock(LockMode mode) noexcept { return Take(mode, false); }

bool CrossProcessLock::Lock(LockMode mode, DWORD timeoutMs, DWORD pollMs) noexcept
{
    if (timeoutMs == INFINITE) return Take(mode, true);
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (true) {
        if (Take(mode, false)) return true;
        // Only a lock held elsewhere is worth another try; other errors end the wait at once.
        if (GetLastError() != ERROR_LOCK_VIOLATION) return false;
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) return FailWith(ERROR_TIMEOUT, false);
        // Sleeps no longer than the time left: with a time-out of 100 and a poll of 30 the tries
        // come at about 0, 30, 60, 90 and 100. The minimum of 1 keeps a poll of 0 from spinning.
        Sleep(static_cast<DWORD>(std::min<ULONGLONG>(std::max<DWORD>(pollMs, 1), deadline - now)));
    }
}

bool CrossProcessLock::Take(LockMode mode, bool wait) noexcept
{
    return NoThrow(false, [&]() -> bool {
        if (m_fd >= 0) {
            if (m_mode == mode) return true;
            Unlock();  // design note 4
        }
        std::string path;
        if (!GetRuntimeFilePath(m_subfolder.empty() ? nullptr : m_subfolder.c_str(), m_name.c_str(), ".lock", path))
            return false;
        // Each call makes an open file description of its own, which is what an flock belongs to,
        // so objects in one process exclude each other. O_CLOEXEC keeps a program started by exec
        // from inheriting the descriptor and holding the lock on.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
        if (fd < 0) return FailWith(ErrorFromErrno(errno, &path), false);
        const int operation = (mode == LockMode::Shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
        while (::flock(fd, operation) != 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may change errno.
            const int error = errno;
            ::close(fd);
            return FailWith(error == EWOULDBLOCK ? ERROR_LOCK_VIOLATION : ErrorFromErrno(error), false);
        }
        HeldLocks& held = Held();
        std::lock_guard<std::mutex> guard(held.lock);
        // Entered only once the flock is had, so a thread still waiting for it does not count as a
        // holder.
        held.paths.insert(path);
        m_path = std::move(path);
        m_mode = mode;
        m_fd = fd;
        return true;
    });
}

void CrossProcessLock::Unlock() noexcept
{
    if (m_fd < 0) return;
    {
        HeldLocks& held = Held();
        std::lock_guard<std::mutex> guard(held.lock);
        // Erasing by iterator removes one entry; erasing by value would also drop those of other
        // shared holders.
        if (const auto it = held.paths.find(m_path); it != held.paths.end()) held.paths.erase(it);
    }
    ::close(m_fd);  // closing the only open of the file drops its flock
    m_fd = -1;
}

LockFile::LockFile(LPCSTR name) : m_lock(nullptr, name) {}

LockFile::~LockFile() = default;

bool LockFile::TryLock() noexcept { return m_lock.TryLock(LockMode::Exclusive); }

// INFINITE leads to a blocking flock in the kernel, without polling.
bool LockFile::Lock() noexcept { return m_lock.Lock(LockMode::Exclusive, INFINITE); }

void LockFile::Unlock() noexcept { m_lock.Unlock(); }

// Looks the path up in the table and does not touch the lock file, so a hold by another process
// gives false. The name goes through the same path rules as when locking, which may make the
// runtime folder.
bool LockFile::HeldByThisProcess(LPCSTR name) noexcept
{
    return NoThrow(false, [&]() -> bool {
        std::string path;
        if (!GetRuntimeFilePath(name, ".lock", path)) return false;
        HeldLocks& held = Held();
        std::lock_guard<std::mutex> guard(held.lock);
        return held.paths.count(path) != 0;
    });
}

}  // namespace kelm::platform

// Locks shared by the processes of one user: an flock on "<name>.lock" in the program's
// runtime folder. Named mutexes hold one for their name (single instance), and other
// cross-process locks build on it.
//
// Design notes:
// (1) The kernel drops an flock when the process that holds it ends, however it ends, so a
//     lock never goes stale and nothing has to be cleaned up after a crash.
// (2) Lock files are never deleted: removing one while another process waits on its open
//     file would let a third process lock a new file of the same name at the same time.
// (3) The runtime folder is "$XDG_RUNTIME_DIR/kelmrec" when that variable names an
//     absolute folder, else "/tmp/kelmrec-<uid>". It is made with mode 0700; one that is a
//     link, belongs to another user or lets others in is refused, so no other user can
//     plant or take our locks and sockets.
#pragma once

#include <string>
#include <string_view>

#include "platform/WinError.h"
#include "platform/WinTypes.h"

namespace kelm::platform {

/// The runtime folder (design note 3), made when missing; false with the last error set
/// (ERROR_ACCESS_DENIED for a folder that is not safely ours).
bool GetRuntimeFolder(std::string& folder) noexcept;

/// The Linux path of the runtime file for a CP932 name and a suffix (".lock", ".sock").
/// Bytes other than ASCII letters, digits, "-", "_" and an inner "." become "%XX", and a
/// name longer than 64 bytes after that keeps its first 47 and a 16-digit hash of the
/// whole, so every name gives one short file name of its own. False as GetRuntimeFolder,
/// or with ERROR_INVALID_PARAMETER for a null or empty name.
bool GetRuntimeFilePath(LPCSTR name, std::string_view suffix, std::string& path) noexcept;

/// One exclusive flock on "<name>.lock" (design notes 1, 2). Each object opens the file
/// itself, so two objects exclude each other even in one process; one object is not a
/// lock between the threads that share it. Unlocks on destruction.
class LockFile {
public:
    explicit LockFile(LPCSTR name);
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    /// Takes the lock when it is free (true at once when this object holds it). False with
    /// ERROR_LOCK_VIOLATION while another object or process holds it, or with the reason
    /// the file could not be opened.
    [[nodiscard]] bool TryLock() noexcept;
    /// Waits, without limit, until the lock is free and takes it. False only when the file
    /// cannot be opened or locked.
    [[nodiscard]] bool Lock() noexcept;
    /// Lets the lock go; nothing when it is not held.
    void Unlock() noexcept;
    bool IsHeld() const noexcept { return m_fd >= 0; }

    /// True while some LockFile of this process holds the lock of `name`.
    static bool HeldByThisProcess(LPCSTR name) noexcept;

private:
    bool Take(int operation) noexcept;

    std::string m_name;  // CP932
    std::string m_path;  // set while held
    int m_fd = -1;
};

}  // namespace kelm::platform

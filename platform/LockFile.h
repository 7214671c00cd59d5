// Locks shared by the processes of one user: an flock on "<name>.lock" in the program's
// runtime folder (or a private folder inside it). Named mutexes hold one for their name
// (single instance); CrossProcessLock adds shared holds and time-outs for other
// cross-process locks.
//
// Design notes:
// (1) The kernel drops an flock when the process that holds it ends, however it ends, so a
//     lock never goes stale and nothing has to be cleaned up after a crash.
// (2) Lock files are never deleted: removing one while another process waits on its open
//     file would let a third process lock a new file of the same name at the same time.
// (3) The runtime folder is "$XDG_RUNTIME_DIR/kelmrec" when that variable names an
//     absolute folder, else "/tmp/kelmrec-<uid>", unless the program placed it elsewhere
//     (SetRuntimeFolder: beside its settings, so that programs on other settings never meet
//     and the files go when the settings go). It is made with mode 0700; one that is a
//     link, belongs to another user or lets others in is refused, so no other user can
//     plant or take our locks and sockets. Its subfolders are made and checked the same way.
// (4) Converting a held flock to the other mode is not atomic (the kernel lets the old
//     hold go first), so CrossProcessLock says so: a conversion that fails holds nothing.
#pragma once

#include <string>
#include <string_view>

#include "platform/WinError.h"
#include "platform/WinTypes.h"

namespace kelm::platform {

/// The runtime folder (design note 3), made when missing; false with the last error set
/// (ERROR_ACCESS_DENIED for a folder that is not safely ours).
bool GetRuntimeFolder(std::string& folder) noexcept;
/// Places the process's runtime folder at `folder` (whose parent must exist) from now on;
/// "" goes back to the user's. Set it before the first lock or socket is made.
void SetRuntimeFolder(std::string folder);

/// The runtime folder's subfolder `name` (ASCII letters, digits, "-" and "_" only, else
/// ERROR_INVALID_PARAMETER), made when missing and checked as the runtime folder is.
bool GetRuntimeSubfolder(LPCSTR name, std::string& folder) noexcept;

/// The Linux path of the runtime file for a CP932 name and a suffix (".lock", ".sock").
/// Bytes other than ASCII letters, digits, "-", "_" and an inner "." become "%XX", and a
/// name longer than 64 bytes after that keeps its first 47 and a 16-digit hash of the
/// whole, so every name gives one short file name of its own. False as GetRuntimeFolder,
/// or with ERROR_INVALID_PARAMETER for a null or empty name.
bool GetRuntimeFilePath(LPCSTR name, std::string_view suffix, std::string& path) noexcept;
/// The same in the runtime subfolder `subfolder` (null: the runtime folder itself).
bool GetRuntimeFilePath(LPCSTR subfolder, LPCSTR name, std::string_view suffix, std::string& path) noexcept;

enum class LockMode {
    Shared,     ///< any number of shared holders at once, no exclusive one
    Exclusive,  ///< one holder, no shared ones
};

/// An flock on "<name>.lock" in the runtime folder or one of its subfolders (design notes
/// 1-4), held shared or exclusive, taken at once or polled for on the layer's clock (so a
/// FakeClock drives its time-outs in tests). Each object opens the file itself: two objects
/// exclude each other even in one process; one object is no lock between the threads that
/// share it. Unlocks on destruction.
class CrossProcessLock {
public:
    /// `subfolder` as GetRuntimeFilePath takes it (null: the runtime folder).
    CrossProcessLock(LPCSTR subfolder, LPCSTR name);
    ~CrossProcessLock();
    CrossProcessLock(const CrossProcessLock&) = delete;
    CrossProcessLock& operator=(const CrossProcessLock&) = delete;

    /// Takes the lock in `mode` when no other holder stands in the way (true at once when
    /// this object holds it in that mode). A hold of the other mode is let go first
    /// (design note 4): when the new one cannot be had, nothing is held. False with
    /// ERROR_LOCK_VIOLATION while others hold it, or with the reason the file could not be
    /// opened.
    [[nodiscard]] bool TryLock(LockMode mode) noexcept;
    /// Tries every `pollMs` (at least 1) until the lock is had, for at most `timeoutMs` of
    /// the layer's clock: the last try comes at the time-out, then false with ERROR_TIMEOUT.
    /// INFINITE waits in the kernel without polling. False at once when the file cannot be
    /// opened or locked.
    [[nodiscard]] bool Lock(LockMode mode, DWORD timeoutMs, DWORD pollMs = 1) noexcept;
    /// Lets the lock go; nothing when it is not held.
    void Unlock() noexcept;
    bool IsHeld() const noexcept { return m_fd >= 0; }
    /// The mode it is held in (meaningful while held).
    LockMode Mode() const noexcept { return m_mode; }

private:
    bool Take(LockMode mode, bool wait) noexcept;

    std::string m_subfolder;  // empty: the runtime folder
    std::string m_name;       // CP932
    std::string m_path;       // set while held
    LockMode m_mode = LockMode::Exclusive;
    int m_fd = -1;
};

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
    bool IsHeld() const noexcept { return m_lock.IsHeld(); }

    /// True while some LockFile of this process holds the lock of `name`.
    static bool HeldByThisProcess(LPCSTR name) noexcept;

private:
    CrossProcessLock m_lock;  // always exclusive
};

}  // namespace kelm::platform

// The driver's ports: a table of 20 slots per process (slot 0 never handed out, so ports are
// 1..19), each bound to its owner window and its output, and the lock that orders opens
// between processes. Callers in one process use it from one thread at a time.
//
// Design notes:
// (1) The table is the process's own; the lock only keeps two processes' opens from
//     running at once. It is a lock file: the kernel lets it go when its holder dies, so a
//     process killed in the middle of an open never blocks the others.
// (2) An open waits for the lock for at most 10 s, polling every millisecond on the
//     platform's clock, and fails with 0 after that; every way out lets the lock go.
#pragma once

#include <array>
#include <cstdint>

#include "platform/WinTypes.h"

namespace kelm::driver {

inline constexpr int kPortSlots = 20;
inline constexpr int kFirstPort = 1;
inline constexpr int kLastPort = kPortSlots - 1;
inline constexpr DWORD kOpenLockTimeoutMs = 10000;
/// The lock file's folder and name in the runtime folder (platform/LockFile.h).
inline constexpr const char* kOpenLockFolder = "quodrv";
inline constexpr const char* kOpenLockName = "open";

/// One port. Handles and the output's objects are pointer-sized.
struct PortSlot {
    int32_t inUse = 0;            ///< 0 free, 1 taken
    HWND window = nullptr;        ///< the owner: speech-finished messages go to it
    int32_t directSound = 0;      ///< the output flag: 0 wave device, nonzero DirectSound
    int32_t directSoundState = 0; ///< nonzero while a DirectSound stream is open
    int32_t globalFocus = 0;      ///< 1 from the open on
    int32_t x = 0;                ///< the 3D position
    int32_t y = 0;
    int32_t z = 0;
    uintptr_t outputWord = 0;     ///< the output layer's own
    void* buffer3D = nullptr;     ///< the port's 3D buffer object (the output layer's)
};

class PortTable {
public:
    /// Takes the first free port for `window` (note 2): its number, or 0 when the lock
    /// stays held, all 19 are taken or the output cannot be opened (each traced).
    int Open(HWND window, int openFlag) noexcept;
    /// Closes the port's output and frees it; false for a port that is not open.
    bool Close(int port) noexcept;
    /// The open port's slot; null for 0, a number above 19 or a port not open.
    PortSlot* Find(int port) noexcept;
    /// Closes every port still open (the process is unloading the driver).
    void CloseAll() noexcept;

private:
    std::array<PortSlot, kPortSlots> m_slots{};
};

/// This process's table.
PortTable& Ports() noexcept;

}  // namespace kelm::driver

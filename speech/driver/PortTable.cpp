/*
 * Hands out speech ports and ties each one's output and engine to a slot. Open takes the lowest
 * free slot under the cross-process lock, opens the output, marks the slot and starts the engine;
 * Close undoes this and clears the slot. A slot's inUse flag decides whether Find, and through it
 * Close, sees the port.
 */
#include "speech/driver/PortTable.h"

#include "platform/LockFile.h"
#include "platform/Trace.h"
#include "speech/driver/DriverOutput.h"
#include "speech/driver/DriverSettings.h"
#include "speech/driver/SpeechBlocks.h"

namespace kelm::driver {
namespace {

constexpr platform::TraceTag kTrace("quodrv32 ports");

}  // namespace

int PortTable::Open(HWND window, int openFlag) noexcept
{
    platform::CrossProcessLock lock(kOpenLockFolder, kOpenLockName);
    if (!lock.Lock(platform::LockMode::Exclusive, kOpenLockTimeoutMs)) {
        kTrace("VMOpen: the open lock stayed held (error %lu)", static_cast<unsigned long>(GetLastError()));
        return 0;
    }
    for (int port = kFirstPort; port <= kLastPort; ++port) {
        PortSlot& slot = m_slots[port];
        if (slot.inUse) continue;
        // The slot is not marked yet, so a failure leaves it free. No further port is tried.
        if (!DriverOutput().Open(port, window, openFlag)) {
            kTrace("VMOpen: the output of port %d cannot be opened", port);
            return 0;
        }
        slot = PortSlot{};
        // Set before the engine starts, so Find already returns the port during that call.
        slot.inUse = 1;
        slot.window = window;
        slot.globalFocus = 1;
        // A port without a voice still opens: it takes settings, and says nothing. Tokens
        // left waiting by strings before the engine started are not carried into it.
        StartSpeechEngine(port);
        Settings().ResetPending();
        return port;
    }
    kTrace("VMOpen: all %d ports are open", kLastPort);
    return 0;
}

bool PortTable::Close(int port) noexcept
{
    if (!Find(port)) return false;
    // The slot is cleared last, so Find still returns the port while its output and engine shut
    // down.
    DriverOutput().Close(port);
    EndSpeechEngine(port);
    m_slots[port] = PortSlot{};
    return true;
}

// The range is checked before the array is read. The pointer leads into the table itself, and
// Close resets what it shows.
PortSlot* PortTable::Find(int port) noexcept
{
    if (port < kFirstPort || port > kLastPort || !m_slots[port].inUse) return nullptr;
    return &m_slots[port];
}

void PortTable::CloseAll() noexcept
{
    // Close turns away free slots, so they need no check here.
    for (int port = kFirstPort; port <= kLastPort; ++port) Close(port);
}

PortTable& Ports() noexcept
{
    static PortTable table;
    return table;
}

}  // namespace kelm::driver

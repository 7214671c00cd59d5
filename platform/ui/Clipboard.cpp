/*
 * Keeps global memory and a single text clipboard inside the process. Blocks are byte vectors in a
 * map keyed by handle numbers, and the clipboard is one such handle plus the id of the thread that
 * has it open. Each structure has its own lock: clipboard functions call the memory functions
 * while holding theirs, and the memory functions never take the clipboard's, so that order must
 * stay.
 */
#include "platform/ui/Clipboard.h"

#include <map>
#include <utility>
#include <mutex>
#include <vector>

#include "platform/KernelObject.h"
#include "platform/NoThrow.h"
#include "platform/WinSync.h"

using kelm::platform::FailWith;

namespace {

struct Memory {
    std::mutex lock;
    std::map<uintptr_t, std::vector<BYTE>> blocks;
};

Memory& Blocks()
{
    static Memory* memory = new Memory;  // never destroyed: threads may outlive main
    return *memory;
}

struct ClipboardState {
    std::mutex lock;
    DWORD openBy = 0;  // the thread that has it open, or 0
    HGLOBAL text = nullptr;
};

ClipboardState& Clipboard()
{
    static ClipboardState* clipboard = new ClipboardState;
    return *clipboard;
}

bool OpenedHere(const ClipboardState& clipboard)
{
    return clipboard.openBy != 0 && clipboard.openBy == GetCurrentThreadId();
}

}  // namespace

HGLOBAL GlobalAlloc(UINT, size_t bytes) noexcept
{
    if (bytes == 0) return FailWith(ERROR_INVALID_PARAMETER, HGLOBAL{nullptr});
    return kelm::platform::NoThrow<HGLOBAL>(nullptr, [&] {
        const uintptr_t number = kelm::platform::NewHandleNumber();
        std::lock_guard<std::mutex> guard(Blocks().lock);
        Blocks().blocks.emplace(number, std::vector<BYTE>(bytes, 0));
        return reinterpret_cast<HGLOBAL>(number);
    });
}

// The pointer stays good until GlobalFree: map nodes do not move, and no block is resized after
// GlobalAlloc. Locks are not counted, so freeing a locked block takes its bytes away at once.
LPVOID GlobalLock(HGLOBAL memory) noexcept
{
    std::lock_guard<std::mutex> guard(Blocks().lock);
    const auto found = Blocks().blocks.find(reinterpret_cast<uintptr_t>(memory));
    if (found == Blocks().blocks.end()) return FailWith(ERROR_INVALID_HANDLE, LPVOID{nullptr});
    return found->second.data();
}

// Only reports whether the block exists. It leaves the locking to GlobalSize, since the mutex is
// not recursive.
BOOL GlobalUnlock(HGLOBAL memory) noexcept
{
    return GlobalSize(memory) != 0;
}

size_t GlobalSize(HGLOBAL memory) noexcept
{
    std::lock_guard<std::mutex> guard(Blocks().lock);
    const auto found = Blocks().blocks.find(reinterpret_cast<uintptr_t>(memory));
    return found == Blocks().blocks.end() ? 0 : found->second.size();
}

HGLOBAL GlobalFree(HGLOBAL memory) noexcept
{
    std::lock_guard<std::mutex> guard(Blocks().lock);
    return Blocks().blocks.erase(reinterpret_cast<uintptr_t>(memory)) ? nullptr
                                                                       : FailWith(ERROR_INVALID_HANDLE, memory);
}

BOOL OpenClipboard(HWND) noexcept
{
    ClipboardState& clipboard = Clipboard();
    std::lock_guard<std::mutex> guard(clipboard.lock);
    // The owner is a thread, not a window, and opens are not counted: the same thread may open
    // twice, and its first CloseClipboard ends both.
    if (clipboard.openBy != 0 && clipboard.openBy != GetCurrentThreadId())
        return FailWith(ERROR_ACCESS_DENIED, FALSE);
    clipboard.openBy = GetCurrentThreadId();
    return TRUE;
}

BOOL CloseClipboard() noexcept
{
    ClipboardState& clipboard = Clipboard();
    std::lock_guard<std::mutex> guard(clipboard.lock);
    if (!OpenedHere(clipboard)) return FailWith(ERROR_CLIPBOARD_NOT_OPEN, FALSE);
    clipboard.openBy = 0;
    return TRUE;
}

BOOL EmptyClipboard() noexcept
{
    ClipboardState& clipboard = Clipboard();
    std::lock_guard<std::mutex> guard(clipboard.lock);
    if (!OpenedHere(clipboard)) return FailWith(ERROR_CLIPBOARD_NOT_OPEN, FALSE);
    if (clipboard.text) GlobalFree(std::exchange(clipboard.text, nullptr));
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE memory) noexcept
{
    ClipboardState& clipboard = Clipboard();
    std::lock_guard<std::mutex> guard(clipboard.lock);
    if (!OpenedHere(clipboard)) return FailWith(ERROR_CLIPBOARD_NOT_OPEN, HANDLE{nullptr});
    // A refusal here leaves the memory with the caller. The size test also turns away freed and
    // unknown handles, which GlobalSize reports as 0.
    if (format != CF_TEXT || GlobalSize(memory) == 0) return FailWith(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
    // Handing over the handle already held must not free it, or the clipboard would keep a dead
    // one.
    if (clipboard.text && clipboard.text != memory) GlobalFree(clipboard.text);
    clipboard.text = memory;
    return memory;
}

HANDLE GetClipboardData(UINT format) noexcept
{
    ClipboardState& clipboard = Clipboard();
    std::lock_guard<std::mutex> guard(clipboard.lock);
    if (!OpenedHere(clipboard)) return FailWith(ERROR_CLIPBOARD_NOT_OPEN, HANDLE{nullptr});
    // Another format or an empty clipboard gives null with no error code set.
    return format == CF_TEXT ? clipboard.text : nullptr;
}

BOOL IsClipboardFormatAvailable(UINT format) noexcept
{
    ClipboardState& clipboard = Clipboard();
    std::lock_guard<std::mutex> guard(clipboard.lock);
    return format == CF_TEXT && clipboard.text != nullptr;
}

/*
 * Keeps one process-wide table of hooks and runs the matching ones for a message. RunHooks copies
 * the matching hooks into a frame under the table's lock, releases the lock, and pushes the frame
 * on the thread's stack before calling the first procedure. CallNextHookEx finds its place through
 * the top frame of that stack, not through its handle argument. Removal marks a hook as well as
 * erasing it, so runs that already copied it pass over it.
 */
#include "platform/ui/Hooks.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/KernelObject.h"
#include "platform/NoThrow.h"
#include "platform/Trace.h"
#include "platform/WinSync.h"
#include "platform/ui/WindowCore.h"

using kelm::platform::FailWith;
using kelm::platform::NoThrow;

namespace kelm::ui::detail {

struct Hook {
    HHOOK handle;
    int kind;
    DWORD threadId;
    HOOKPROC procedure;
    // Set on removal for the sake of frames that still hold the hook through their own shared
    // pointer.
    std::atomic<bool> removed{false};
};

/// One run of a chain on a thread: CallNextHookEx goes on from `next`.
struct HookFrame {
    std::vector<std::shared_ptr<Hook>> chain;  // newest first
    size_t next = 0;
};

namespace {

struct HookTable {
    std::mutex lock;
    std::vector<std::shared_ptr<Hook>> hooks;  // oldest first
    // Stored again after each change to the list, while the lock is held.
    std::atomic<size_t> count{0};              // hooks.size(), read without the lock
};

HookTable& Hooks()
{
    static auto* table = new HookTable;  // never destroyed
    return *table;
}

/// Calls the next hook of the frame that was not removed meanwhile; 0 after the last.
LRESULT CallFrom(HookFrame& frame, int code, WPARAM wParam, LPARAM lParam)
{
    while (frame.next < frame.chain.size()) {
        // The index moves on before the call, so a CallNextHookEx made inside the procedure
        // reaches the following hook and not the same one again.
        const std::shared_ptr<Hook>& hook = frame.chain[frame.next++];
        if (!hook->removed) return hook->procedure(code, wParam, lParam);
    }
    return 0;
}

}  // namespace

LRESULT RunHooks(int kind, int code, WPARAM wParam, LPARAM lParam)
{
    if (Hooks().count.load(std::memory_order_relaxed) == 0) return 0;  // the usual case, every message
    const DWORD self = GetCurrentThreadId();
    HookFrame frame;
    {
        // The lock covers only the copying: a hook procedure may itself install or remove hooks,
        // which takes this lock.
        std::lock_guard<std::mutex> guard(Hooks().lock);
        // The thread's own hooks come first, then the hooks for all threads; newest first.
        for (const DWORD owner : {self, DWORD{0}})
            for (auto it = Hooks().hooks.rbegin(); it != Hooks().hooks.rend(); ++it)
                if ((*it)->kind == kind && (*it)->threadId == owner) frame.chain.push_back(*it);
    }
    if (frame.chain.empty()) return 0;
    ThreadState& thread = CurrentThread();
    // A hook that sends a message can start another run, whose frame lies on top until it ends.
    // With hooks A and B, A is called here and B only if A calls CallNextHookEx; the result is
    // whatever A returns.
    thread.hookFrames.push_back(&frame);
    const LRESULT result = CallFrom(frame, code, wParam, lParam);
    thread.hookFrames.pop_back();
    return result;
}

void DropThreadHooks(DWORD threadId)
{
    std::lock_guard<std::mutex> guard(Hooks().lock);
    auto& hooks = Hooks().hooks;
    // Hooks for all threads carry the id 0 and so stay when one thread's hooks are dropped.
    for (const auto& hook : hooks)
        if (hook->threadId == threadId) hook->removed = true;
    hooks.erase(std::remove_if(hooks.begin(), hooks.end(), [](const auto& hook) { return hook->removed.load(); }),
                hooks.end());
    Hooks().count = hooks.size();
}

}  // namespace kelm::ui::detail

HHOOK SetWindowsHookExA(int kind, HOOKPROC procedure, HINSTANCE, DWORD threadId) noexcept
{
    return NoThrow<HHOOK>(nullptr, [&]() -> HHOOK {
        if (kind != WH_GETMESSAGE && kind != WH_CBT && kind != WH_CALLWNDPROC && kind != WH_KEYBOARD)
            return FailWith(ERROR_INVALID_HOOK_FILTER, HHOOK{nullptr});
        if (!procedure) return FailWith(ERROR_INVALID_PARAMETER, HHOOK{nullptr});
        if (threadId == 0) {
            // For every thread of the process, also those that make their queue later.
        } else if (threadId == GetCurrentThreadId())
            kelm::ui::detail::CurrentThread();  // makes the queue
        else if (!kelm::ui::detail::HasQueue(threadId))
            return FailWith(ERROR_INVALID_THREAD_ID, HHOOK{nullptr});
        auto hook = std::make_shared<kelm::ui::detail::Hook>();
        hook->handle = reinterpret_cast<HHOOK>(kelm::platform::NewHandleNumber());
        hook->kind = kind;
        hook->threadId = threadId;
        hook->procedure = procedure;
        // The hook is filled in completely before it enters the table, where other threads can see
        // it.
        std::lock_guard<std::mutex> guard(kelm::ui::detail::Hooks().lock);
        kelm::ui::detail::Hooks().hooks.push_back(hook);
        kelm::ui::detail::Hooks().count = kelm::ui::detail::Hooks().hooks.size();
        return hook->handle;
    });
}

LRESULT CallNextHookEx(HHOOK, int code, WPARAM wParam, LPARAM lParam) noexcept
{
    kelm::ui::detail::ThreadState& thread = kelm::ui::detail::CurrentThread();
    // Outside a running chain there is nothing to go on to, so the answer is 0.
    if (thread.hookFrames.empty()) return 0;
    return kelm::ui::detail::CallFrom(*thread.hookFrames.back(), code, wParam, lParam);
}

BOOL UnhookWindowsHookEx(HHOOK handle) noexcept
{
    std::lock_guard<std::mutex> guard(kelm::ui::detail::Hooks().lock);
    auto& hooks = kelm::ui::detail::Hooks().hooks;
    const auto it = std::find_if(hooks.begin(), hooks.end(), [&](const auto& hook) { return hook->handle == handle; });
    if (it == hooks.end()) return FailWith(ERROR_INVALID_HOOK_HANDLE, FALSE);
    (*it)->removed = true;
    // This drops only the table's reference. The mark has to be set before it, since erasing
    // invalidates the iterator.
    hooks.erase(it);
    kelm::ui::detail::Hooks().count = hooks.size();
    return TRUE;
}

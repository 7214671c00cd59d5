#include "platform/ui/MessageQueue.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/KernelObject.h"
#include "platform/NoThrow.h"
#include "platform/Trace.h"
#include "platform/WinSync.h"
#include "platform/audio/WaveDevice.h"
#include "platform/ui/Hooks.h"
#include "platform/ui/ImeScript.h"
#include "platform/ui/Input.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowCore.h"

using kelm::platform::FailWith;
using kelm::platform::NoThrow;
using kelm::platform::WaitCondition;
using kelm::platform::WaitLock;

namespace kelm::ui::detail {
namespace {

constexpr size_t kQueueLimit = 10'000;

}  // namespace

struct MessageQueue {
    std::deque<QueuedMessage> posted;
    std::deque<QueuedMessage> input;
    bool quit = false;
    int quitCode = 0;
    bool waiting = false;  // its thread is blocked in GetMessageA
};

namespace {

// Every thread's queue, under the wait lock.
std::unordered_map<DWORD, std::shared_ptr<MessageQueue>>& Queues()
{
    static auto* queues = new std::unordered_map<DWORD, std::shared_ptr<MessageQueue>>;  // never destroyed
    return *queues;
}

// Ends the calling thread's window work: its windows, hooks and queue go.
void EndThread();

struct ThreadStateOwner {
    ThreadState* state = nullptr;
    ~ThreadStateOwner() { EndThread(); }
};
thread_local ThreadStateOwner t_thread;

void EndThread()
{
    ThreadState* state = t_thread.state;
    if (!state) return;
    DestroyThreadWindows(state->threadId);
    DropThreadHooks(state->threadId);
    DropThreadInputContext(state->threadId);
    std::shared_ptr<MessageQueue> queue;  // its messages are freed outside the lock
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        auto it = Queues().find(state->threadId);
        if (it != Queues().end()) {
            queue = std::move(it->second);
            Queues().erase(it);
        }
    }
    t_thread.state = nullptr;
    delete state;
}

/// Which messages a GetMessageA or PeekMessageA asks for.
struct Filter {
    bool threadOnly = false;                 // (HWND)-1
    std::unordered_set<HWND> windows;        // a window and its children; empty: any
    UINT first = 0;
    UINT last = 0;

    bool InRange(UINT message) const { return (first == 0 && last == 0) || (message >= first && message <= last); }
    bool Matches(const MSG& msg) const
    {
        if (threadOnly && msg.hwnd) return false;
        if (!windows.empty() && !windows.count(msg.hwnd)) return false;
        return InRange(msg.message);
    }
};

/// Gives an input message its window (design note 1); false when there is none to take it.
bool Route(const ThreadState& thread, const QueuedMessage& entry, MSG& routed)
{
    routed = entry.msg;
    if (entry.window) return !entry.window->gone;
    if (thread.focus && !thread.focus->gone) {
        routed.hwnd = thread.focus->handle;
        return true;
    }
    if (thread.active && !thread.active->gone) {
        // Without a focus window keys go to the active window as system keys, as on Win32.
        routed.hwnd = thread.active->handle;
        if (routed.message == WM_KEYDOWN) routed.message = WM_SYSKEYDOWN;
        if (routed.message == WM_KEYUP) routed.message = WM_SYSKEYUP;
        return true;
    }
    return false;
}

enum class Found { None, Message, Quit };

/// Finds the first message the filter asks for, in the order of design note 1, under the
/// wait lock; with `remove` takes it out into `taken`. Messages that can no longer be
/// delivered go to `dropped`, to be freed outside the lock.
Found FindLocked(MessageQueue& queue, const ThreadState& thread, const Filter& filter, bool remove, MSG& found,
                 QueuedMessage& taken, std::vector<QueuedMessage>& dropped)
{
    for (auto it = queue.posted.begin(); it != queue.posted.end();) {
        if (it->window && it->window->gone) {
            dropped.push_back(std::move(*it));
            it = queue.posted.erase(it);
            continue;
        }
        if (filter.Matches(it->msg)) {
            found = it->msg;
            if (remove) {
                taken = std::move(*it);
                queue.posted.erase(it);
            }
            return Found::Message;
        }
        ++it;
    }
    for (auto it = queue.input.begin(); it != queue.input.end();) {
        MSG routed;
        if (!Route(thread, *it, routed)) {
            dropped.push_back(std::move(*it));
            it = queue.input.erase(it);
            continue;
        }
        if (filter.Matches(routed)) {
            found = routed;
            if (remove) {
                taken = std::move(*it);
                taken.msg = routed;
                queue.input.erase(it);
            }
            return Found::Message;
        }
        ++it;
    }
    if (queue.quit && !filter.threadOnly && filter.InRange(WM_QUIT)) {
        found = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0, GetTickCount(), {0, 0}};
        if (remove) queue.quit = false;
        return Found::Quit;
    }
    return Found::None;
}

/// The filter of a GetMessageA or PeekMessageA call; false (with the last error) for a
/// window that is not the calling thread's.
bool MakeFilter(HWND window, UINT first, UINT last, Filter& filter)
{
    filter.first = first;
    filter.last = last;
    if (window == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) {
        filter.threadOnly = true;
        return true;
    }
    if (!window) return true;
    std::lock_guard<std::mutex> guard(UiLock());
    const WindowPtr found = LookupWindowLocked(window);
    if (!found || found->threadId != GetCurrentThreadId()) return FailWith(ERROR_INVALID_WINDOW_HANDLE, false);
    // The window and everything below it now; only this thread could add children.
    std::vector<HWND> pending{window};
    while (!pending.empty()) {
        const HWND next = pending.back();
        pending.pop_back();
        filter.windows.insert(next);
        if (const WindowPtr child = LookupWindowLocked(next))
            pending.insert(pending.end(), child->children.begin(), child->children.end());
    }
    return true;
}

/// What taking a message out changes for the thread: its key state, its last key-down and
/// the owned text of its current message.
void NoteTaken(ThreadState& thread, QueuedMessage& taken)
{
    if (taken.input) {
        thread.keys = taken.input->keys;
        if (taken.msg.message == WM_KEYDOWN || taken.msg.message == WM_SYSKEYDOWN) {
            thread.lastKey = taken.msg;
            thread.lastKeyText = std::move(taken.input->keyText);
            thread.haveLastKey = true;
        }
    }
    thread.currentText = std::move(taken.text);
}

/// GetMessageA and PeekMessageA: -1 failure, 0 nothing (peek only), 1 a message, 2 WM_QUIT.
int Receive(LPMSG message, HWND window, UINT first, UINT last, bool wait, bool remove)
{
    if (!message) return FailWith(ERROR_INVALID_PARAMETER, -1);
    ThreadState& thread = CurrentThread();
    Filter filter;
    if (!MakeFilter(window, first, last, filter)) return -1;
    MessageQueue& queue = *thread.queue;

    Found found = Found::None;
    MSG msg{};
    for (;;) {
        QueuedMessage taken;
        std::vector<QueuedMessage> dropped;
        {
            std::unique_lock<std::mutex> guard(WaitLock());
            found = FindLocked(queue, thread, filter, remove, msg, taken, dropped);
            if (found == Found::None && wait) {
                queue.waiting = true;
                kelm::platform::WaitOnClock(guard, INFINITE, [&] {
                    found = FindLocked(queue, thread, filter, remove, msg, taken, dropped);
                    return found != Found::None;
                });
                queue.waiting = false;
            }
        }
        if (found == Found::None) return 0;
        const bool isKey = msg.message == WM_KEYDOWN || msg.message == WM_KEYUP || msg.message == WM_SYSKEYDOWN ||
                           msg.message == WM_SYSKEYUP;
        if (!remove) {
            // A peek shows the key to the keyboard hooks as one still queued; what they answer
            // cannot throw it away: the take that follows asks them again.
            if (isKey) RunHooks(WH_KEYBOARD, HC_NOREMOVE, msg.wParam, msg.lParam);
            break;
        }
        NoteTaken(thread, taken);
        // A keyboard hook that answers non-zero throws the key away; the caller gets the next.
        if (!isKey || RunHooks(WH_KEYBOARD, HC_ACTION, msg.wParam, msg.lParam) == 0) break;
    }
    RunHooks(WH_GETMESSAGE, HC_ACTION, remove ? PM_REMOVE : PM_NOREMOVE, reinterpret_cast<LPARAM>(&msg));
    *message = msg;
    return (found == Found::Quit || msg.message == WM_QUIT) ? 2 : 1;
}

bool InputMethodOpen(HWND window)
{
    const HIMC context = ImmGetContext(window);
    const bool open = context && ImmGetOpenStatus(context);
    if (context) ImmReleaseContext(window, context);
    return open;
}

BOOL Post(HWND window, UINT message, WPARAM wParam, LPARAM lParam, std::unique_ptr<OwnedParam> text)
{
    QueuedMessage entry;
    DWORD threadId;
    if (window) {
        entry.window = LookupWindow(window);
        if (!entry.window) return FALSE;
        threadId = entry.window->threadId;
        if (message == WM_QUIT)
            kelm::platform::TraceFormat("PostMessageA: WM_QUIT posted to window %p ends its thread's message loop",
                                        window);
    } else {
        threadId = CurrentThread().threadId;
    }
    if (text) lParam = text->Pointer();
    entry.msg = MSG{window, message, wParam, lParam, GetTickCount(), {0, 0}};
    entry.text = std::move(text);
    return Enqueue(threadId, std::move(entry)) ? TRUE : FALSE;
}

}  // namespace

bool HasQueue(DWORD threadId)
{
    std::lock_guard<std::mutex> guard(WaitLock());
    return Queues().count(threadId) != 0;
}

ThreadState& CurrentThread()
{
    if (!t_thread.state) {
        static const bool registered = (kelm::platform::AddThreadEndHandler(&EndThread), true);
        (void)registered;
        auto state = std::make_unique<ThreadState>();
        state->threadId = GetCurrentThreadId();
        state->queue = std::make_shared<MessageQueue>();
        {
            std::lock_guard<std::mutex> guard(WaitLock());
            Queues()[state->threadId] = state->queue;
        }
        t_thread.state = state.release();
    }
    return *t_thread.state;
}

bool Enqueue(DWORD threadId, QueuedMessage entry)
{
    bool full = false;
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        auto it = Queues().find(threadId);
        if (it == Queues().end()) return FailWith(ERROR_INVALID_THREAD_ID, false);
        MessageQueue& queue = *it->second;
        full = queue.posted.size() + queue.input.size() >= kQueueLimit;
        if (!full) {
            (entry.input ? queue.input : queue.posted).push_back(std::move(entry));
            kelm::platform::NoteSignal();
            // Only a thread waiting on this queue needs waking, unless a fake clock must
            // see every thread it counts as blocked run again.
            wake = queue.waiting || kelm::platform::ClockIsFake();
        }
    }
    if (full) {
        kelm::platform::TraceFormat("PostMessageA: the queue of thread %u is full (%zu messages); message 0x%X dropped",
                                    threadId, kQueueLimit, entry.msg.message);
        return FailWith(ERROR_NOT_ENOUGH_QUOTA, false);
    }
    if (wake) WaitCondition().notify_all();
    return true;
}

void DropWindowMessages(const Window& window)
{
    std::vector<QueuedMessage> dropped;  // freed outside the lock
    std::lock_guard<std::mutex> guard(WaitLock());
    auto it = Queues().find(window.threadId);
    if (it == Queues().end()) return;
    for (std::deque<QueuedMessage>* list : {&it->second->posted, &it->second->input}) {
        auto kept = std::stable_partition(list->begin(), list->end(),
                                          [&](const QueuedMessage& entry) { return entry.window.get() != &window; });
        std::move(kept, list->end(), std::back_inserter(dropped));
        list->erase(kept, list->end());
    }
}

}  // namespace kelm::ui::detail

using kelm::ui::detail::CurrentThread;

namespace {

// The wave devices post their window callbacks through the queues.
const bool g_wavePosterInstalled = (kelm::platform::SetWaveWindowPoster(&PostMessageA), true);

}  // namespace

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    return NoThrow<BOOL>(FALSE, [&] { return kelm::ui::detail::Post(window, message, wParam, lParam, nullptr); });
}

BOOL kelm::ui::WaitForMessage(HWND window, DWORD timeoutMs) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        using namespace kelm::ui::detail;
        ThreadState& thread = CurrentThread();
        Filter filter;
        if (!MakeFilter(window, 0, 0, filter)) return FALSE;
        MessageQueue& queue = *thread.queue;
        std::vector<QueuedMessage> dropped;  // freed outside the lock
        QueuedMessage taken;
        MSG found{};
        std::unique_lock<std::mutex> guard(WaitLock());
        const auto ready = [&] { return FindLocked(queue, thread, filter, false, found, taken, dropped) != Found::None; };
        if (ready()) return TRUE;
        if (timeoutMs == 0) return FALSE;
        queue.waiting = true;
        const bool arrived = kelm::platform::WaitOnClock(guard, timeoutMs, ready);
        queue.waiting = false;
        return arrived ? TRUE : FALSE;
    });
}

BOOL kelm::ui::PostMessageText(HWND window, UINT message, WPARAM wParam, std::string_view text) noexcept
{
    return NoThrow<BOOL>(FALSE, [&] {
        auto owned = std::make_unique<kelm::ui::detail::OwnedParam>();
        owned->bytes = text;
        return kelm::ui::detail::Post(window, message, wParam, 0, std::move(owned));
    });
}

BOOL kelm::ui::PostCopyData(HWND window, HWND source, ULONG_PTR code, std::string_view bytes) noexcept
{
    return NoThrow<BOOL>(FALSE, [&] {
        if (!window) return FailWith(ERROR_INVALID_WINDOW_HANDLE, FALSE);
        if (bytes.size() > UINT32_MAX) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
        auto owned = std::make_unique<kelm::ui::detail::OwnedParam>();
        owned->bytes = bytes;
        owned->isCopyData = true;
        owned->copyData = COPYDATASTRUCT{code, static_cast<DWORD>(bytes.size()), owned->bytes.data()};
        return kelm::ui::detail::Post(window, WM_COPYDATA, reinterpret_cast<WPARAM>(source), 0, std::move(owned));
    });
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (threadId == GetCurrentThreadId()) CurrentThread();  // a call of the thread itself makes its queue
        kelm::ui::detail::QueuedMessage entry;
        entry.msg = MSG{nullptr, message, wParam, lParam, GetTickCount(), {0, 0}};
        return kelm::ui::detail::Enqueue(threadId, std::move(entry)) ? TRUE : FALSE;
    });
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept
{
    const kelm::ui::detail::WindowPtr found = kelm::ui::detail::LookupWindow(window);
    if (!found || !kelm::ui::detail::OnOwnThread(*found, "SendMessageA")) return 0;
    return kelm::ui::detail::CallProcedure(found, message, wParam, lParam);
}

BOOL GetMessageA(LPMSG message, HWND window, UINT first, UINT last) noexcept
{
    return NoThrow<BOOL>(-1, [&]() -> BOOL {
        const int received = kelm::ui::detail::Receive(message, window, first, last, true, true);
        return received < 0 ? -1 : received == 2 ? FALSE : TRUE;
    });
}

BOOL PeekMessageA(LPMSG message, HWND window, UINT first, UINT last, UINT options) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        return kelm::ui::detail::Receive(message, window, first, last, false, (options & PM_REMOVE) != 0) > 0 ? TRUE
                                                                                                          : FALSE;
    });
}

BOOL TranslateMessage(const MSG* message) noexcept
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (!message || message->message < WM_KEYDOWN || message->message > WM_SYSKEYUP ||
            message->message == WM_CHAR)
            return FALSE;
        kelm::ui::detail::ThreadState& thread = CurrentThread();
        const MSG& last = thread.lastKey;
        if (!thread.haveLastKey || last.hwnd != message->hwnd || last.message != message->message ||
            last.wParam != message->wParam || last.lParam != message->lParam)
            return TRUE;
        thread.haveLastKey = false;  // a key-down types its text once
        const UINT charMessage = message->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
        if (message->wParam == VK_PROCESSKEY && charMessage == WM_CHAR && !thread.lastKeyText.empty() &&
            kelm::ui::detail::InputMethodOpen(message->hwnd)) {
            // The text an input method outside composed (the terminal's) is its result here,
            // so the window and the hooks hear a commit; the default handling types it.
            kelm::ui::ImeScript(message->hwnd).CommitText(thread.lastKeyText);
            return TRUE;
        }
        for (const char byte : thread.lastKeyText)
            PostMessageA(message->hwnd, charMessage, static_cast<BYTE>(byte), message->lParam);
        return TRUE;
    });
}

LRESULT DispatchMessageA(const MSG* message) noexcept
{
    return NoThrow<LRESULT>(0, [&]() -> LRESULT {
        if (!message || !message->hwnd) return 0;
        kelm::ui::detail::WindowPtr window;
        WNDPROC procedure = nullptr;
        {
            std::lock_guard<std::mutex> guard(kelm::ui::detail::UiLock());  // once: this runs for every message
            window = kelm::ui::detail::LookupWindowLocked(message->hwnd);
            if (window) procedure = window->proc;
        }
        if (!window) return FailWith(ERROR_INVALID_WINDOW_HANDLE, LRESULT{0});
        if (!kelm::ui::detail::OnOwnThread(*window, "DispatchMessageA")) return 0;
        const LRESULT result = procedure(message->hwnd, message->message, message->wParam, message->lParam);
        kelm::ui::detail::ThreadState& thread = CurrentThread();
        if (thread.currentText && message->lParam == thread.currentText->Pointer())
            thread.currentText.reset();  // what it pointed at is no longer needed
        return result;
    });
}

void PostQuitMessage(int exitCode) noexcept
{
    kelm::ui::detail::ThreadState& thread = CurrentThread();
    {
        std::lock_guard<std::mutex> guard(WaitLock());
        thread.queue->quit = true;
        thread.queue->quitCode = exitCode;
        kelm::platform::NoteSignal();
    }
    WaitCondition().notify_all();
}

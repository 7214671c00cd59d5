// Messages from a worker thread to a window: PostMessageA on one thread, GetMessageA and
// DispatchMessageA on the window's thread, against a bare queue (a mutex, a condition
// variable and a deque of MSGs) whose consumer calls a procedure for each, so the figure
// shows what the window layer's queue costs. Each iteration posts a batch and waits until
// the other thread has handled all of it; items are messages.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/WinSync.h"
#include "platform/ui/WinUI.h"

namespace {

constexpr int kBatch = 1000;  // well below the queue's 10,000

std::atomic<int64_t> g_handled{0};

LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_USER) {
        g_handled.fetch_add(1, std::memory_order_release);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void WaitForHandled(int64_t target)
{
    while (g_handled.load(std::memory_order_acquire) < target) std::this_thread::yield();
}

void BM_PostDispatchCrossThread(benchmark::State& state)
{
    static const ATOM registered = [] {
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = &CountingProc;
        windowClass.lpszClassName = "KelmBenchCounter";
        return RegisterClassA(&windowClass);
    }();
    if (!registered) {
        state.SkipWithError("the window class could not be registered");
        return;
    }
    std::atomic<HWND> window{nullptr};
    std::thread ui([&] {
        window = CreateWindowExA(0, "KelmBenchCounter", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    });
    while (!window.load()) std::this_thread::yield();
    g_handled = 0;
    int64_t posted = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) PostMessageA(window.load(), WM_USER, static_cast<WPARAM>(i), 0);
        posted += kBatch;
        WaitForHandled(posted);
    }
    PostMessageA(window.load(), WM_QUIT, 0, 0);  // ends the window thread's loop
    ui.join();
    state.SetItemsProcessed(posted);
}

/// The reference: the least a cross-thread queue of MSGs does.
struct BareQueue {
    std::mutex lock;
    std::condition_variable ready;
    std::deque<MSG> messages;
    bool quit = false;
};

LRESULT CALLBACK BareProc(HWND, UINT message, WPARAM, LPARAM)
{
    if (message == WM_USER) g_handled.fetch_add(1, std::memory_order_release);
    return 0;
}

void BM_ReferenceQueueCrossThread(benchmark::State& state)
{
    BareQueue queue;
    WNDPROC procedure = &BareProc;
    std::thread consumer([&] {
        for (;;) {
            MSG msg;
            {
                std::unique_lock<std::mutex> guard(queue.lock);
                queue.ready.wait(guard, [&] { return queue.quit || !queue.messages.empty(); });
                if (queue.messages.empty()) return;
                msg = queue.messages.front();
                queue.messages.pop_front();
            }
            procedure(msg.hwnd, msg.message, msg.wParam, msg.lParam);
        }
    });
    g_handled = 0;
    int64_t posted = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            {
                std::lock_guard<std::mutex> guard(queue.lock);
                queue.messages.push_back(MSG{nullptr, WM_USER, static_cast<WPARAM>(i), 0, GetTickCount(), {0, 0}});
            }
            queue.ready.notify_one();
        }
        posted += kBatch;
        WaitForHandled(posted);
    }
    {
        std::lock_guard<std::mutex> guard(queue.lock);
        queue.quit = true;
    }
    queue.ready.notify_one();
    consumer.join();
    state.SetItemsProcessed(posted);
}

}  // namespace

BENCHMARK(BM_PostDispatchCrossThread)->UseRealTime();
BENCHMARK(BM_ReferenceQueueCrossThread)->UseRealTime();

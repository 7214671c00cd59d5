#include "lib/daisy/DaisyWorker.h"

#include <memory>
#include <utility>

namespace kelm::daisy {

namespace {

struct ThreadStart {
    std::function<void()> run;
    HANDLE previous;  ///< the last run's thread, waited for and closed before this run
};

DWORD WINAPI RunThread(LPVOID parameter)
{
    const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(parameter));
    if (start->previous) {
        WaitForSingleObject(start->previous, INFINITE);
        CloseHandle(start->previous);
    }
    start->run();
    return 0;
}

}  // namespace

ConversionThread::~ConversionThread()
{
    if (!m_hThread) return;
    // From the run's own thread (the owner destroyed from its sink) there is nothing left to
    // wait for: the run touches nothing of its owner after that.
    if (m_dwThreadId != GetCurrentThreadId()) WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
}

bool ConversionThread::Start(std::function<void()> run)
{
    auto* start = new ThreadStart{std::move(run), m_hThread};
    DWORD threadId = 0;
    const HANDLE thread = CreateThread(nullptr, 0, RunThread, start, CREATE_SUSPENDED, &threadId);
    if (!thread) {
        delete start;  // the thread never ran: the handle of the last run stays ours
        return false;
    }
    m_hThread = thread;
    m_dwThreadId = threadId;
    ResumeThread(thread);
    return true;
}

void ConversionThread::WaitForLast()
{
    if (!m_hThread || m_dwThreadId == GetCurrentThreadId()) return;
    WaitForSingleObject(m_hThread, INFINITE);
    CloseHandle(m_hThread);
    m_hThread = nullptr;
}

}  // namespace kelm::daisy

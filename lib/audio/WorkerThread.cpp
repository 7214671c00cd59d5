/*
 * Creates a thread for a caller's object and later joins it, keeping the handle open until the
 * thread has ended.
 */
#include "lib/audio/WorkerThread.h"

#include "platform/Trace.h"

namespace kelm::audio {

ThreadHandle StartWorkerThread(LPTHREAD_START_ROUTINE routine, void* self, int stackBytes, DWORD creationFlags)
{
    const size_t stack = stackBytes > 0 ? size_t(stackBytes) : 0;
    return ThreadHandle(CreateThread(nullptr, stack, routine, self, creationFlags, nullptr));
}

void EndWorkerThread(ThreadHandle& thread, const char* traceOnTimeout, DWORD waitMs)
{
    if (!thread) return;
    if (WaitForSingleObject(thread.Get(), waitMs) == WAIT_TIMEOUT) {
        // Passed as an argument, so percent signs in the text are printed as they are.
        kelm::platform::TraceFormat("%s", traceOnTimeout);
        WaitForSingleObject(thread.Get(), INFINITE);
    }
    thread.Reset();
}

}  // namespace kelm::audio

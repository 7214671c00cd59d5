// Starting and ending the worker threads of the audio objects (the recording consumer's save
// and call-back threads, the wave player's data and report threads, the wave recorder's
// prepare and dispatch threads).
#pragma once

#include "platform/WinFile.h"
#include "platform/WinSync.h"
#include "platform/WinTypes.h"

namespace kelm::audio {

using ThreadHandle = kelm::platform::ScopedHandle<CloseHandle>;

/// Starts routine(self) on a new thread; stackBytes is a hint (0 or less: the default);
/// creationFlags CREATE_SUSPENDED leaves it waiting for ResumeThread. An invalid handle when
/// the thread cannot be made.
ThreadHandle StartWorkerThread(LPTHREAD_START_ROUTINE routine, void* self, int stackBytes, DWORD creationFlags = 0);
/// Waits waitMs for the thread to end, traces `traceOnTimeout` if it has not, then waits
/// for good (the thread works on its owner, which must not go first), and closes the
/// handle. Nothing for an invalid handle. The caller has told the thread to end.
void EndWorkerThread(ThreadHandle& thread, const char* traceOnTimeout, DWORD waitMs = 3000);

}  // namespace kelm::audio

#include "platform/CWinThread.h"

#include <memory>

CWinThread::CWinThread(AFX_THREADPROC routine, LPVOID parameter)
    : m_pfnThreadProc(routine), m_pThreadParams(parameter)
{
}

CWinThread::~CWinThread()
{
    if (m_hThread) CloseHandle(m_hThread);
}

DWORD CWinThread::ResumeThread() { return ::ResumeThread(m_hThread); }

DWORD WINAPI CWinThread::Start(LPVOID self)
{
    auto* thread = static_cast<CWinThread*>(self);
    const UINT code = thread->m_pfnThreadProc(thread->m_pThreadParams);
    // The framework's ownership rule: an auto-deleted thread object ends with its thread.
    if (thread->m_bAutoDelete) delete thread;
    return code;
}

CWinThread* AfxBeginThread(AFX_THREADPROC routine, LPVOID parameter, int priority, UINT stackSize, DWORD createFlags,
                           LPSECURITY_ATTRIBUTES security)
{
    if (!routine) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto thread = std::make_unique<CWinThread>(routine, parameter);
    // Created suspended in any case, so the object is complete before its routine runs.
    const HANDLE handle = CreateThread(security, stackSize, &CWinThread::Start, thread.get(),
                                       createFlags | CREATE_SUSPENDED, &thread->m_nThreadID);
    if (!handle) return nullptr;
    thread->m_hThread = handle;
    SetThreadPriority(handle, priority);
    CWinThread* started = thread.release();  // from here on the thread object owns itself
    if (!(createFlags & CREATE_SUSPENDED)) ::ResumeThread(handle);
    return started;
}

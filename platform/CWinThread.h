// The framework's worker thread object: AfxBeginThread starts a routine on a thread of
// the layer (platform/WinSync.h) and hands back the CWinThread that stands for it.
#pragma once

#include "platform/WinSync.h"
#include "platform/WinTypes.h"

typedef UINT (*AFX_THREADPROC)(LPVOID parameter);

/// One worker thread started by AfxBeginThread. With m_bAutoDelete TRUE (the default) the
/// object deletes itself, closing m_hThread, when the routine returns, so the caller may
/// not touch it after the thread could have ended; to keep it (and wait on m_hThread),
/// start the thread CREATE_SUSPENDED, set m_bAutoDelete to FALSE, then ResumeThread, and
/// delete it after the wait. The routine's result is the thread's exit code.
class CWinThread {
public:
    CWinThread(AFX_THREADPROC routine, LPVOID parameter);
    /// Closes m_hThread. Delete only a thread object that is not auto-deleted, after its
    /// thread has ended.
    virtual ~CWinThread();
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;

    /// ResumeThread of m_hThread: the previous suspend count.
    DWORD ResumeThread();

    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    BOOL m_bAutoDelete = TRUE;

private:
    static DWORD WINAPI Start(LPVOID self);
    friend CWinThread* AfxBeginThread(AFX_THREADPROC, LPVOID, int, UINT, DWORD, LPSECURITY_ATTRIBUTES);

    AFX_THREADPROC m_pfnThreadProc;
    LPVOID m_pThreadParams;
};

/// Starts `routine(parameter)` on a new thread with the priority as a hint (the stack size
/// is one too, as for CreateThread); CREATE_SUSPENDED leaves it waiting for ResumeThread.
/// Null when no thread could be started.
CWinThread* AfxBeginThread(AFX_THREADPROC routine, LPVOID parameter, int priority = THREAD_PRIORITY_NORMAL,
                           UINT stackSize = 0, DWORD createFlags = 0, LPSECURITY_ATTRIBUTES security = nullptr);

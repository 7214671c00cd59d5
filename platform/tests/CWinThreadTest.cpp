// The framework's and the C runtime's ways of starting a thread: AfxBeginThread with its
// thread object, suspended or auto-deleted, and _beginthreadex.
#include "platform/CWinThread.h"

#include <atomic>

#include <gtest/gtest.h>

#include "platform/tests/ThreadTestSupport.h"

using kelm::testing::ExitCodeOf;
using kelm::testing::Handle;
using kelm::testing::kHangMs;

namespace {

struct Job {
    std::atomic<bool> resumed{false};
    std::atomic<int> runs{0};
    HANDLE done = nullptr;  // set when the routine is about to return
};

UINT RunJob(LPVOID parameter)
{
    auto* job = static_cast<Job*>(parameter);
    job->runs.fetch_add(1);
    const UINT code = job->resumed ? 42 : 1;
    if (job->done) SetEvent(job->done);
    return code;
}

TEST(CWinThreadTest, SuspendedThreadKeptAfterItsEndRunsOnResumeAndGivesItsExitCode)
{
    Job job;
    CWinThread* thread = AfxBeginThread(&RunJob, &job, THREAD_PRIORITY_BELOW_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    ASSERT_NE(thread->m_hThread, nullptr);
    EXPECT_NE(thread->m_nThreadID, 0u);
    EXPECT_TRUE(thread->m_bAutoDelete);
    thread->m_bAutoDelete = FALSE;
    EXPECT_EQ(WaitForSingleObject(thread->m_hThread, 10), WAIT_TIMEOUT);
    EXPECT_EQ(job.runs.load(), 0);

    job.resumed = true;
    EXPECT_EQ(thread->ResumeThread(), 1u);
    ASSERT_EQ(WaitForSingleObject(thread->m_hThread, kHangMs), WAIT_OBJECT_0);
    EXPECT_EQ(ExitCodeOf(thread->m_hThread), 42u);  // the object and its handle outlive the thread
    EXPECT_EQ(job.runs.load(), 1);
    const HANDLE handle = thread->m_hThread;
    delete thread;
    EXPECT_FALSE(CloseHandle(handle)) << "deleting the object closed its handle";
}

TEST(CWinThreadTest, AutoDeletedThreadObjectGoesWithItsThread)
{
    Job job;
    job.resumed = true;
    CWinThread* thread = AfxBeginThread(&RunJob, &job, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    const HANDLE handle = thread->m_hThread;
    ASSERT_NE(ResumeThread(handle), static_cast<DWORD>(-1));
    // From here on the object may be gone. It is deleted, and its handle closed, before
    // the thread counts as ended, so once this wait returns (either way) the handle is gone.
    const DWORD waited = WaitForSingleObject(handle, kHangMs);
    EXPECT_TRUE(waited == WAIT_OBJECT_0 || waited == WAIT_FAILED) << waited;
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeThread(handle, &code));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(job.runs.load(), 1);
}

TEST(CWinThreadTest, BeginThreadExReturnsAHandleToWaitOnAndClose)
{
    std::atomic<int> ran{0};
    unsigned id = 0;
    const uintptr_t raw = _beginthreadex(
        nullptr, 0, [](void* p) -> unsigned { return static_cast<std::atomic<int>*>(p)->fetch_add(1) + 7; }, &ran, 0,
        &id);
    ASSERT_NE(raw, 0u);
    EXPECT_NE(id, 0u);
    Handle thread(reinterpret_cast<HANDLE>(raw));
    ASSERT_EQ(WaitForSingleObject(thread, kHangMs), WAIT_OBJECT_0);
    EXPECT_EQ(ExitCodeOf(thread), 7u);
    EXPECT_EQ(ran.load(), 1);

    EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace

// Repeating announcements: a thread per job keeps the time and posts "due" to the speaker's
// hidden window; the UI thread decides and speaks, so the voice, the resource plug-in and
// the host are only ever used on the UI thread, and closing the voice or replacing the
// plug-in cannot race a job.
#include <algorithm>
#include <string_view>

#include "app/speakui/CVoiceGuidance.h"
#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinSync.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/Window.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("Voice guidance");
constexpr char kRepeatWindowClass[] = "KelmGuidanceRepeat";
constexpr UINT kRepeatDueMessage = WM_APP + 1;  // wParam: the job's serial, lParam: the job

/// The job's thread: note the time, post "due" unless one still waits, wait out the rest
/// of the interval on the stop event. It reads only the job's fixed fields and its flags.
DWORD WINAPI RepeatThread(LPVOID parameter)
{
    auto* job = static_cast<REPEAT_JOB*>(parameter);
    const HANDLE stop = job->hStop;
    const HWND notify = job->hNotify;
    const UINT serial = job->nSerial;
    const DWORD intervalMs = std::max<DWORD>(job->dwInterval, 1);
    while (!job->bStop) {
        const ULONGLONG start = GetTickCount64();
        if (!job->bDuePosted.exchange(TRUE)) {
            if (!PostMessageA(notify, kRepeatDueMessage, serial, reinterpret_cast<LPARAM>(job)))
                job->bDuePosted = FALSE;
        }
        for (;;) {
            const ULONGLONG passed = GetTickCount64() - start;
            if (passed >= intervalMs) break;
            if (WaitForSingleObject(stop, static_cast<DWORD>(intervalMs - passed)) == WAIT_OBJECT_0) return 0;
        }
    }
    return 0;
}

}  // namespace

LRESULT CALLBACK CVoiceGuidance::RepeatWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kRepeatDueMessage) {
        auto* speaker = reinterpret_cast<CVoiceGuidance*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        if (speaker) speaker->OnRepeatDue(reinterpret_cast<REPEAT_JOB*>(lParam), static_cast<UINT>(wParam));
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void CVoiceGuidance::OnRepeatDue(REPEAT_JOB* job, UINT serial)
{
    // A notice may outlive its job (StopRepeat ran after it was posted): only a live job
    // with the same serial counts.
    const auto it = std::find(m_repeatJobs.begin(), m_repeatJobs.end(), job);
    if (it == m_repeatJobs.end() || job->nSerial != serial) return;
    job->bDuePosted = FALSE;
    if (!job->hThread || job->bStop) return;
    if (m_pVoice && m_bGuidanceOn && IsBusy() <= 0 && GetCount(m_pVoice) <= 0) SpeakQueued(job->szText);
}

REPEAT_JOB* CVoiceGuidance::StartRepeat(LPCSTR text, DWORD intervalMs)
{
    if (!m_pVoice) return nullptr;
    if (!m_hRepeatWindow) {
        static const bool registered = [] {
            WNDCLASSA windowClass{};
            windowClass.lpfnWndProc = RepeatWindowProc;
            windowClass.lpszClassName = kRepeatWindowClass;
            return RegisterClassA(&windowClass) != 0;
        }();
        if (registered)
            m_hRepeatWindow = CreateWindowExA(0, kRepeatWindowClass, "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        if (!m_hRepeatWindow) {
            kTrace("no window for repeating announcements");
            return nullptr;
        }
        SetWindowLongPtrA(m_hRepeatWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    auto job = std::make_unique<REPEAT_JOB>();
    const std::string_view whole(text ? text : "");
    const size_t length = kelm::platform::Cp932PrefixLength(whole, sizeof job->szText - 1);
    whole.copy(job->szText, length);
    job->szText[length] = '\0';
    job->dwInterval = intervalMs;
    job->hNotify = m_hRepeatWindow;
    job->nSerial = ++m_nRepeatSerial;
    job->pSpeaker = this;
    job->hStop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!job->hStop) return nullptr;
    m_repeatJobs.push_back(job.get());
    job->hThread = CreateThread(nullptr, 0, RepeatThread, job.get(), 0, nullptr);
    if (!job->hThread) {
        m_repeatJobs.pop_back();
        CloseHandle(job->hStop);
        kTrace("a repeating announcement's thread did not start");
        return nullptr;
    }
    return job.release();  // held in m_repeatJobs until StopRepeat or the destructor
}

REPEAT_JOB* CVoiceGuidance::StartRepeatString(UINT id, DWORD intervalMs)
{
    CString text;
    LoadString(id, text);
    return StartRepeat(text, intervalMs);
}

void CVoiceGuidance::EndRepeatThread(REPEAT_JOB& job) noexcept
{
    if (!job.hThread) return;
    job.bStop = TRUE;
    SetEvent(job.hStop);
    WaitForSingleObject(job.hThread, INFINITE);
    CloseHandle(job.hThread);
    job.hThread = nullptr;
}

void CVoiceGuidance::EndRepeatThreads() noexcept
{
    for (REPEAT_JOB* job : m_repeatJobs) EndRepeatThread(*job);
}

void CVoiceGuidance::StopRepeat(REPEAT_JOB* job)
{
    if (!job) return;
    const auto it = std::find(m_repeatJobs.begin(), m_repeatJobs.end(), job);
    if (it == m_repeatJobs.end()) {
        kTrace("StopRepeat: not a job of this speaker");
        return;
    }
    m_repeatJobs.erase(it);
    EndRepeatThread(*job);
    CloseHandle(job->hStop);
    delete job;  // the speaker made it in StartRepeat
}

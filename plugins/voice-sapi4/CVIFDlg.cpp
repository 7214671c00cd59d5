// The voice interface: queue, hidden window, worker and their state machine.
#include "plugins/voice-sapi4/CVIFDlg.h"

#include <algorithm>
#include <cstring>

#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/com/Com.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/MessageQueue.h"
#include "platform/ui/Window.h"
#include "plugins/voice-sapi4/QvxIds.h"

namespace {

// Takes texts from callers through a locked queue to the voice, one at a time. AddTail and
// Interrupt change the shared state and wake the worker; Tick turns that state into posted
// messages, and the window thread's handlers drive the voice and move the state on. The voice's
// notices come back to OnNotice, whose return to Idle wakes the worker for the next text. The
// queue, state, countdown and interrupt flag share the queue's lock, which is let go before the
// voice is called.
constexpr kelm::platform::TraceTag kTrace("Voice I/F");

// The worker's countdown when nothing can time out: it sleeps until it is woken.
constexpr DWORD kNoTimeout = INFINITE;
constexpr DWORD kPollMs = 10;
// The buffer a text is taken into: a queued text is shorter (kVoiceTextLimitBytes).
constexpr int kTextBufferBytes = 256;
// CP932 gives at most one UTF-16 unit per byte, so 255 bytes and the NUL fit.
constexpr int kWideTextChars = 512;

bool IsOneBlank(const char* text) { return text[0] == ' ' && text[1] == '\0'; }

}  // namespace

CVIFDlg::CVIFDlg() { timeBeginPeriod(1); }

CVIFDlg::~CVIFDlg()
{
    Close();
    timeEndPeriod(1);
}

DWORD CVIFDlg::SpeakingTimeoutMs(size_t characters)
{
    // 100 characters get 3000 + 15 000 = 18 000 ms; 20 would get 6000 and are raised to 10 000.
    // The floor holds up to 46 characters (9900).
    const size_t ms = 3000 + 150 * characters;
    return static_cast<DWORD>(std::max<size_t>(10'000, ms));
}

BOOL CVIFDlg::IsOpen() const { return m_hWindowThread != nullptr; }

BOOL CVIFDlg::Open(HWND owner, HMODULE resources)
{
    Close();  // never two windows, voices or workers
    {
        CTextQueue::Guard guard(m_queue);
        if (!guard) {
            kTrace("open: the queue's lock was not free");
            return FALSE;
        }
        m_queue.Clear();
        m_state = State::Idle;
        m_bInterrupt = FALSE;
        m_nWaiting = 0;
        m_dwCountdownMs = kNoTimeout;
        m_bOpen = FALSE;
        m_langId = 0;
    }
    m_hOwner = owner;
    m_hResources = resources;
    m_bInitialised = FALSE;
    // Ready and quit are manual-reset and stay set once signalled. Wake is auto-reset: several
    // wakes before the worker looks merge into one step, which is enough because Tick reads the
    // whole state.
    m_hReady = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_hQuit = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    m_hWake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (m_hReady && m_hQuit && m_hWake) m_hWindowThread = CreateThread(nullptr, 0, WindowThreadMain, this, 0, nullptr);
    if (!m_hWindowThread) {
        kTrace("open: the window thread cannot be started");
    } else if (WaitForSingleObject(m_hReady, kThreadEndTimeoutMs) != WAIT_OBJECT_0) {
        kTrace("open: the window thread did not get ready");  // it is left to end by itself
        CloseHandle(m_hWindowThread);
        m_hWindowThread = nullptr;
    } else if (!m_bInitialised) {
        // The failed window thread still has to run down, so its end is awaited before the events
        // are closed below.
        WaitForSingleObject(m_hWindowThread, kThreadEndTimeoutMs);
        CloseHandle(m_hWindowThread);
        m_hWindowThread = nullptr;
    }
    if (m_hReady) CloseHandle(m_hReady);
    m_hReady = nullptr;
    // On success the quit and wake events stay open for the worker; Close frees them.
    if (m_hWindowThread) return TRUE;
    if (m_hQuit) CloseHandle(m_hQuit);
    m_hQuit = nullptr;
    if (m_hWake) CloseHandle(m_hWake);
    m_hWake = nullptr;
    return FALSE;
}

void CVIFDlg::Close()
{
    // The thread handle is the mark of an open voice, also for IsOpen, so a second Close does
    // nothing.
    if (!m_hWindowThread) return;
    Wait();
    // Posted rather than destroyed here, because a window can be destroyed only by the thread that
    // made it.
    if (!PostMessageA(m_hWnd, kCloseWindowMessage, 0, 0))
        kTrace("close: the window cannot be told (%u)", static_cast<unsigned>(GetLastError()));
    if (WaitForSingleObject(m_hWindowThread, kThreadEndTimeoutMs) != WAIT_OBJECT_0)
        kTrace("close: the window thread did not end in %u ms", static_cast<unsigned>(kThreadEndTimeoutMs));
    CloseHandle(m_hWindowThread);
    m_hWindowThread = nullptr;
    CloseHandle(m_hQuit);
    m_hQuit = nullptr;
    CloseHandle(m_hWake);
    m_hWake = nullptr;
}

DWORD WINAPI CVIFDlg::WindowThreadMain(LPVOID self)
{
    static_cast<CVIFDlg*>(self)->RunWindowThread();
    return 0;
}

void CVIFDlg::RunWindowThread()
{
    CoInitialize(nullptr);
    const HWND window = CreateDialogParamA(m_hResources, MAKEINTRESOURCEA(IDD_VOICE_IF), m_hOwner, DialogProc,
                                           reinterpret_cast<LPARAM>(this));
    // OnInitDialog destroys the window when the voice or the worker fails, so a handle alone does
    // not prove success; IsWindow does.
    m_bInitialised = window != nullptr && IsWindow(window);
    if (!window) kTrace("open: the window cannot be made (%u)", static_cast<unsigned>(GetLastError()));
    // Copied before the signal, so that the choice to run the loop does not hang on a member Open
    // may use again.
    const bool run = m_bInitialised;
    SetEvent(m_hReady);  // Open may free m_hReady from here on
    // OnDestroy's quit message ends the loop. After a failed start the loop is skipped and the
    // thread simply ends.
    if (run) {
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    }
    CoUninitialize();
}

INT_PTR CALLBACK CVIFDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        // Stored before OnInitDialog runs, because a failure there destroys the window at once and
        // WM_DESTROY must find the object to clean up. Messages that come before WM_INITDIALOG
        // find null and get the default handling.
        SetWindowLongPtrA(window, GWLP_USERDATA, lParam);
        return reinterpret_cast<CVIFDlg*>(lParam)->OnInitDialog(window);
    }
    auto* self = reinterpret_cast<CVIFDlg*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (!self) return FALSE;
    if (self->m_windowHook) self->m_windowHook(message);
    switch (message) {
    case kSpeakNextMessage: self->OnSpeakNext(); return TRUE;
    case kStopTextMessage: self->OnStopText(); return TRUE;
    case kRecreateMessage: self->OnRecreate(); return TRUE;
    case kRunWorkMessage: self->OnRunWork(); return TRUE;
    case kVoiceNoticeMessage: self->OnNotice(wParam); return TRUE;
    case kCloseWindowMessage: DestroyWindow(window); return TRUE;
    case WM_DESTROY: self->OnDestroy(); return TRUE;
    default: return FALSE;
    }
}

BOOL CVIFDlg::OnInitDialog(HWND window)
{
    m_hWnd = window;
    m_pVoice = std::make_unique<CVoice>();
    if (!m_pVoice->Create(window)) {
        kTrace("open: no voice");
        // DestroyWindow calls OnDestroy before it returns, which releases the voice, so nothing is
        // left to undo here.
        DestroyWindow(window);
        return FALSE;
    }
    const LANGID language = m_pVoice->GetLangID();
    {
        CTextQueue::Guard guard(m_queue);
        m_langId = language;
        m_bOpen = TRUE;
    }
    // Started last: the worker posts to m_hWnd, and its steps count on a voice being there.
    m_hWorker = CreateThread(nullptr, 0, WorkerMain, this, 0, nullptr);
    if (!m_hWorker) {
        kTrace("open: the worker cannot be started");
        DestroyWindow(window);
        return FALSE;
    }
    return FALSE;  // stays hidden and takes no focus
}

void CVIFDlg::OnDestroy()
{
    // Cut first, so that messages still to come no longer reach the object.
    SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, 0);
    {
        CTextQueue::Guard guard(m_queue);
        m_bOpen = FALSE;  // from now on every operation answers as closed
    }
    // The worker goes before the voice and m_hWnd, since it posts to that window until it ends.
    EndWorker();
    if (m_pVoice) m_pVoice->Close();
    m_pVoice.reset();
    m_hWnd = nullptr;
    PostQuitMessage(0);
}

void CVIFDlg::EndWorker()
{
    // Null when OnInitDialog failed before the worker was started.
    if (!m_hWorker) return;
    SetEvent(m_hQuit);
    if (WaitForSingleObject(m_hWorker, kThreadEndTimeoutMs) != WAIT_OBJECT_0)
        kTrace("close: the worker did not end in %u ms", static_cast<unsigned>(kThreadEndTimeoutMs));
    CloseHandle(m_hWorker);
    m_hWorker = nullptr;
}

DWORD WINAPI CVIFDlg::WorkerMain(LPVOID self)
{
    static_cast<CVIFDlg*>(self)->RunWorker();
    return 0;
}

void CVIFDlg::RunWorker()
{
    for (;;) {
        DWORD sleepMs = kNoTimeout;
        {
            CTextQueue::Guard guard(m_queue);
            if (guard && m_dwCountdownMs != kNoTimeout) {
                const ULONGLONG passedMs = GetTickCount64() - m_lastTickMs;
                // The rest of the countdown: with 3000 ms set at tick 10 000 and the clock at 11
                // 200, it sleeps 1800 ms. Overdue gives 0, an immediate step.
                sleepMs = passedMs >= m_dwCountdownMs ? 0 : static_cast<DWORD>(m_dwCountdownMs - passedMs);
            }
        }
        // Quit stands first because the wait reports the lowest signalled index, so an end wins
        // over a wake that is set as well.
        const HANDLE events[] = {m_hQuit, m_hWake};
        const DWORD woken = WaitForMultipleObjects(2, events, FALSE, sleepMs);
        if (woken != WAIT_OBJECT_0 + 1 && woken != WAIT_TIMEOUT) return;  // told to end
        const ULONGLONG nowMs = GetTickCount64();
        CTextQueue::Guard guard(m_queue);
        if (!guard) {
            kTrace("worker: the queue's lock was not free");
            continue;
        }
        const bool timedOut = m_dwCountdownMs != kNoTimeout && nowMs - m_lastTickMs >= m_dwCountdownMs;
        // Switched off before the step. A step into Recreating sets no new countdown, and a spent
        // one left in place would make the worker loop with a sleep of 0 until the voice is back.
        if (timedOut) m_dwCountdownMs = kNoTimeout;
        Tick(nowMs, timedOut);
    }
}

void CVIFDlg::SetCountdown(DWORD ms, ULONGLONG nowMs)
{
    m_dwCountdownMs = ms;
    m_lastTickMs = nowMs;
}

void CVIFDlg::WakeWorker()
{
    if (m_hWake) SetEvent(m_hWake);
}

void CVIFDlg::Tick(ULONGLONG nowMs, bool timedOut)
{
    switch (m_state) {
    case State::Idle:
        // No text is out, so there is nothing to stop and the pending interrupt is spent; until
        // then IsBusy counts it.
        m_bInterrupt = FALSE;
        if (m_queue.Count() > 0) {
            m_state = State::Handing;
            SetCountdown(kNoticeTimeoutMs, nowMs);
            PostToWindow(kSpeakNextMessage);
        }
        break;
    case State::Handing:  // the window has not taken the text in time: ask again
        if (!timedOut) break;
        // A surplus request does no harm: OnSpeakNext acts only in Handing and leaves that state
        // with the first one it handles.
        SetCountdown(kNoticeTimeoutMs, nowMs);
        PostToWindow(kSpeakNextMessage);
        break;
    case State::Started:
    case State::Stopping:
        if (!timedOut) break;
        kTrace("the voice did not report the %s of a text in %u ms: re-created",
               m_state == State::Started ? "start" : "end", static_cast<unsigned>(kNoticeTimeoutMs));
        // Set before the message is posted, so that late notices of the voice being replaced are
        // dropped by OnNotice.
        m_state = State::Recreating;
        PostToWindow(kRecreateMessage);
        break;
    case State::Speaking:
        if (m_bInterrupt) {
            // The state stays Speaking until OnStopText has the message, as the text may end by
            // itself first.
            PostToWindow(kStopTextMessage);
        } else if (nowMs >= m_speakingDeadlineMs) {
            kTrace("a text did not end in its speaking time: the voice is re-created");
            m_state = State::Recreating;
            PostToWindow(kRecreateMessage);
        } else {
            // Counts to the fixed deadline, so a wake in mid-text does not lengthen the allowance:
            // 18 000 ms allowed and 5000 gone leaves 13 000.
            SetCountdown(static_cast<DWORD>(m_speakingDeadlineMs - nowMs), nowMs);
        }
        break;
    case State::Recreating: break;
    }
}

void CVIFDlg::PostToWindow(UINT message)
{
    if (!PostMessageA(m_hWnd, message, 0, 0))
        kTrace("message 0x%X not posted to the window (%u)", message, static_cast<unsigned>(GetLastError()));
}

void CVIFDlg::PostDone()
{
    if (!PostMessageA(m_hOwner, kVoiceDoneMessage, 0, 0))
        kTrace("the speech-finished message was not posted (%u)", static_cast<unsigned>(GetLastError()));
}

void CVIFDlg::OnSpeakNext()
{
    char text[kTextBufferBytes];
    WCHAR wide[kWideTextChars];
    {
        CTextQueue::Guard guard(m_queue);
        if (!guard || m_state != State::Handing) return;
        const ULONGLONG nowMs = GetTickCount64();
        // A Stop between the worker's request and this message may have emptied the queue. The
        // wake then lets the worker clear the interrupt and look again.
        if (m_queue.Get(text, sizeof text) < 0) {
            m_state = State::Idle;
            m_dwCountdownMs = kNoTimeout;
            WakeWorker();
            return;
        }
        // A text that cannot be converted is handed over empty, so it still goes through the usual
        // states.
        if (MultiByteToWideChar(932, 0, text, -1, wide, kWideTextChars) == 0) wide[0] = 0;
        m_nTextChars = 0;
        while (wide[m_nTextChars]) ++m_nTextChars;
        // Entered before Speak, so the state is in place when the start notice arrives, and the
        // lock is free while the engine works.
        m_state = State::Started;
        SetCountdown(kNoticeTimeoutMs, nowMs);
        ++m_progress;
    }
    const HRESULT hr = m_pVoice->Speak(wide);
    // The state is left at Started: with no notice to follow, the countdown runs out and the
    // worker has the voice re-created.
    if (FAILED(hr)) kTrace("the voice refused a text (0x%08X)", static_cast<unsigned>(hr));
}

void CVIFDlg::OnStopText()
{
    {
        CTextQueue::Guard guard(m_queue);
        // The text may have ended before this message came; stopping then would hit no text or the
        // next one.
        if (!guard || m_state != State::Speaking) return;
        m_state = State::Stopping;
        SetCountdown(kNoticeTimeoutMs, GetTickCount64());
        // Spent here, or the next text would be stopped as soon as it started.
        m_bInterrupt = FALSE;
    }
    m_pVoice->Stop();
}

void CVIFDlg::OnRunWork()
{
    if (m_work) m_work();
    const LANGID language = m_pVoice ? m_pVoice->GetLangID() : 0;
    {
        CTextQueue::Guard guard(m_queue);
        if (guard) m_langId = language;
    }
    // Signalled last, because the waiting caller then closes the event and clears m_work.
    SetEvent(m_hWorkDone);
}

bool CVIFDlg::RunOnWindowThread(std::function<void()> work)
{
    if (!IsOpen()) return false;
    m_work = std::move(work);
    m_hWorkDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    bool ran = false;
    if (!m_hWorkDone || !PostMessageA(m_hWnd, kRunWorkMessage, 0, 0)) {
        kTrace("the window thread cannot be asked (%u)", static_cast<unsigned>(GetLastError()));
    } else {
        // The work may take as long as a user in a dialog; it ends when the window thread does.
        const HANDLE ends[] = {m_hWorkDone, m_hWindowThread};
        ran = WaitForMultipleObjects(2, ends, FALSE, INFINITE) == WAIT_OBJECT_0;
    }
    if (m_hWorkDone) CloseHandle(m_hWorkDone);
    m_hWorkDone = nullptr;
    // The work holds references to the caller's locals, so it must not outlive the call.
    m_work = nullptr;
    return ran;
}

int CVIFDlg::Setting(HWND owner, HMODULE resources)
{
    if (!IsOpen()) return 0;
    // The queue is emptied and the voice idle before the dialog opens. The answer can be queued
    // only after this Wait, since texts are refused while one runs.
    Stop();
    Wait();
    INT_PTR result = 0;
    if (!RunOnWindowThread([&] { result = m_pVoice ? m_pVoice->ChooseVoice(owner, resources) : 0; })) return 0;
    if (result == IDOK) AddTail("OK");
    if (result == IDCANCEL) AddTail("Cancel");
    Wait();
    return 1;
}

std::unique_ptr<CTTSMode> CVIFDlg::CopyVoiceMode()
{
    std::unique_ptr<CTTSMode> copy;
    RunOnWindowThread([&] {
        if (m_pVoice && m_pVoice->GetMode()) copy = CTTSMode::CopyMode(*m_pVoice->GetMode(), nullptr);
    });
    return copy;
}

void CVIFDlg::ResetVoice()
{
    RunOnWindowThread([&] {
        if (m_pVoice && !m_pVoice->Reset()) kTrace("the voice cannot be re-created from its settings");
    });
}

void CVIFDlg::Say(const char* text)
{
    if (AddTail(text)) Wait();
}

void CVIFDlg::OnRecreate()
{
    if (!m_pVoice->Reset()) kTrace("the voice cannot be re-created");
    // The new mode may speak another language; read before the lock is taken, as it asks the
    // engine.
    const LANGID language = m_pVoice->GetLangID();
    {
        CTextQueue::Guard guard(m_queue);
        if (!guard) return;
        m_state = State::Idle;
        m_dwCountdownMs = kNoTimeout;
        WakeWorker();
        m_langId = language;
        ++m_progress;
        // Posted under the lock, so a caller that sees the voice idle has its message.
        if (m_queue.Count() == 0) PostDone();
    }
}

void CVIFDlg::OnNotice(WPARAM notice)
{
    {
        CTextQueue::Guard guard(m_queue);
        if (!guard) return;
        const ULONGLONG nowMs = GetTickCount64();
        if (notice == kVoiceNoticeStarted) {
            if (m_state != State::Started) return;  // stale
            m_state = State::Speaking;
            SetCountdown(SpeakingTimeoutMs(m_nTextChars), nowMs);
            // Kept as a fixed time beside the countdown, which Tick may set anew.
            m_speakingDeadlineMs = nowMs + SpeakingTimeoutMs(m_nTextChars);
            if (m_bInterrupt) WakeWorker();  // an interrupt that came before the start
            return;
        }
        if (notice != kVoiceNoticeStopped) return;
        // Started is accepted too: a text can end without its start having been reported.
        if (m_state != State::Started && m_state != State::Speaking && m_state != State::Stopping) return;  // stale
        // Stopped with one text waiting: no message, as that text will bring its own. Stopped with
        // none waiting, or ended by itself with two waiting: message.
        const bool done = !(m_state == State::Stopping && m_queue.Count() > 0);
        m_state = State::Idle;
        m_dwCountdownMs = kNoTimeout;
        WakeWorker();
        ++m_progress;
        if (done) PostDone();  // under the lock: a caller that sees the voice idle has it
    }
}

bool CVIFDlg::Refused(const char* text, bool refuseBlank)
{
    if (!text || !*text) return true;
    // The longest text accepted has kVoiceTextLimitBytes - 1 bytes, NUL not counted.
    if (std::strlen(text) >= static_cast<size_t>(kVoiceTextLimitBytes)) return true;
    return refuseBlank && IsOneBlank(text);
}

int CVIFDlg::AddTail(const char* text)
{
    if (Refused(text, true)) return 0;
    CTextQueue::Guard guard(m_queue);
    if (!guard) {
        kTrace("a text was refused: the queue's lock was not free");
        return 0;
    }
    // Refused during a Wait, or a steady supply of texts could keep that Wait from ending.
    if (!m_bOpen || m_nWaiting > 0) return 0;
    // The NUL is queued with the text: "OK" takes 3 bytes.
    const int length = static_cast<int>(std::strlen(text)) + 1;
    if (m_queue.Put(text, length) != length) return 0;
    // In the other states the return to Idle wakes the worker, which then finds this text.
    if (m_state == State::Idle) WakeWorker();
    return 1;
}

int CVIFDlg::Interrupt(const char* text)
{
    if (Refused(text, false)) return 0;
    CTextQueue::Guard guard(m_queue);
    if (!guard) {
        kTrace("an interrupt was refused: the queue's lock was not free");
        return 0;
    }
    if (!m_bOpen || m_nWaiting > 0) return 0;
    m_bInterrupt = TRUE;
    m_queue.Clear();
    // The wake may precede the Put below: the worker needs the lock, which is held until this
    // returns.
    WakeWorker();
    if (IsOneBlank(text)) return 0;
    const int length = static_cast<int>(std::strlen(text)) + 1;
    return m_queue.Put(text, length) == length ? 1 : 0;
}

void CVIFDlg::Stop()
{
    CTextQueue::Guard guard(m_queue);
    if (!guard) {
        kTrace("stop: the queue's lock was not free");
        return;
    }
    if (!m_bOpen) return;
    m_bInterrupt = TRUE;
    m_queue.Clear();
    WakeWorker();
}

int CVIFDlg::IsBusy()
{
    CTextQueue::Guard guard(m_queue);
    if (!guard || !m_bOpen) return 0;
    return m_bInterrupt || m_state != State::Idle || m_queue.Count() > 0 ? 1 : 0;
}

int CVIFDlg::GetCount()
{
    CTextQueue::Guard guard(m_queue);
    if (!guard || !m_bOpen) return 0;
    return m_queue.Count();
}

LANGID CVIFDlg::GetLangID()
{
    CTextQueue::Guard guard(m_queue);
    if (!guard || !m_bOpen) return 0;
    return m_langId;
}

ULONGLONG CVIFDlg::Progress()
{
    CTextQueue::Guard guard(m_queue);
    // The state sits above bit 40 so that changes cannot cancel out. When OnSpeakNext takes a
    // text, the count falls by 1 and m_progress rises by 1, but Handing to Started still changes
    // the sum.
    return m_progress + static_cast<ULONGLONG>(m_queue.Count()) + (static_cast<ULONGLONG>(m_state) << 40);
}

void CVIFDlg::Wait()
{
    {
        CTextQueue::Guard guard(m_queue);
        if (!guard || !m_bOpen) return;
        // A count, not a flag, since several threads may wait at once.
        ++m_nWaiting;
    }
    ULONGLONG progress = Progress();
    ULONGLONG deadlineMs = GetTickCount64() + kStallTimeoutMs;
    while (IsBusy()) {
        Sleep(kPollMs);
        const ULONGLONG nowMs = GetTickCount64();
        if (const ULONGLONG now = Progress(); now != progress) {
            progress = now;
            // Each change gives a fresh 60 000 ms. The longest text the buffer holds, 255
            // characters, may speak 3000 + 38 250 = 41 250 ms, so a long text alone does not end
            // the wait.
            deadlineMs = nowMs + kStallTimeoutMs;
        } else if (nowMs >= deadlineMs) {
            kTrace("wait: the voice made no progress in %u ms; given up", static_cast<unsigned>(kStallTimeoutMs));
            break;
        }
    }
    for (;;) {  // the count must come down, or every later text would be refused
        CTextQueue::Guard guard(m_queue);
        if (!guard) continue;
        --m_nWaiting;
        break;
    }
}

// The voice interface: the texts callers queue, the hidden window "VOICE I/F" that hands
// them one by one to the guidance voice, and the worker that watches the voice with
// time-outs. The voice plug-in's speaking entries are its operations.
//
// Design notes:
// (1) Threads. The hidden window lives on a thread of its own (the window thread), with
//     its own queue; the voice (CVoice) is made, driven and closed there only, and its
//     notices arrive there. The worker thread only posts to the window. It sleeps on two
//     events, the end and the wake (set by a text queued while idle, an interrupt, a stop
//     and every return to Idle), with the countdown of the state's time-out as its time-out
//     on the layer's clock (none while Idle), so a queued text reaches the voice at once
//     and nothing polls. Callers may use every operation from any thread; none of them
//     dispatches a message of the caller's thread.
// (2) The queue's lock (CTextQueue::Guard) guards the queue, the state, the countdown and
//     the pending interrupt; the window thread calls the engine outside it. An operation
//     that cannot take the lock within its time-out fails (0, traced).
// (3) States: Idle, Handing (the worker asked the window to hand over the oldest text;
//     only in this state does the window take one, so one text is in the engine at a
//     time), Started (handed, start awaited), Speaking, Stopping (stop asked, end awaited),
//     Recreating. Started and Stopping wait kNoticeTimeoutMs, Speaking the text's speaking
//     time-out (SpeakingTimeoutMs); then the voice is re-created from the settings.
// (4) The owner gets kVoiceDoneMessage once per text that ended, except for a text stopped
//     while others wait, and once after a re-creation that left nothing queued, so an owner
//     that paused for speech always resumes. Notices that arrive when no text is out are
//     stale (a voice being replaced) and are dropped.
// (5) Every wait is bounded: Wait and Close give up after kStallTimeoutMs without progress,
//     Close waits for the threads at most kThreadEndTimeoutMs (traced).
#pragma once

#include <functional>
#include <memory>

#include "platform/WinSync.h"
#include "platform/ui/WinUser.h"
#include "plugins/voice-sapi4/CTextQueue.h"
#include "plugins/voice-sapi4/CVoice.h"

/// The hidden window's private messages (above WM_USER, so none is a system message).
inline constexpr UINT kSpeakNextMessage = WM_USER + 1;
inline constexpr UINT kStopTextMessage = WM_USER + 2;
inline constexpr UINT kRecreateMessage = WM_USER + 3;
inline constexpr UINT kRunWorkMessage = WM_USER + 4;
inline constexpr UINT kCloseWindowMessage = WM_USER + 18;

/// The voice interface of the plug-in: one per library. Open and Close from one thread at
/// a time (the host's); the speaking operations from any thread.
class CVIFDlg {
public:
    enum class State { Idle, Handing, Started, Speaking, Stopping, Recreating };

    static constexpr DWORD kNoticeTimeoutMs = 3000;
    static constexpr DWORD kStallTimeoutMs = 60'000;
    static constexpr DWORD kThreadEndTimeoutMs = 30'000;

    /// Raises the timer resolution for the object's life.
    CVIFDlg();
    /// Closes the voice.
    ~CVIFDlg();
    CVIFDlg(const CVIFDlg&) = delete;
    CVIFDlg& operator=(const CVIFDlg&) = delete;

    /// Opens the voice (closing an open one first): the window (dialog `IDD_VOICE_IF` of
    /// `resources`, owned by `owner`) on its thread, the voice from the settings, the
    /// worker. FALSE, with nothing left running, when any of them fails.
    BOOL Open(HWND owner, HMODULE resources);
    /// Waits as Wait does, then ends the window, the voice and both threads. Returns when
    /// they are gone; nothing when closed.
    void Close();
    /// 1 queued; 0 refused: closed, a Wait running, null, empty, one blank, too long, full.
    int AddTail(const char* text);
    /// Clears the queue, stops the current text and queues `text`: 1 queued; 0 refused
    /// (closed, a Wait running, null, empty, too long: nothing cleared) and 0 for one blank
    /// (cleared and stopped, nothing queued).
    int Interrupt(const char* text);
    /// Clears the queue and stops the current text.
    void Stop();
    /// 1 while a text is out, an interrupt pends or texts wait; 0 when closed.
    int IsBusy();
    /// Returns when nothing is busy (or after kStallTimeoutMs without progress); texts
    /// offered meanwhile are refused. Dispatches no message of the calling thread.
    void Wait();
    /// The number of texts waiting; 0 when closed.
    int GetCount();
    /// The voice's language; 0 when closed.
    LANGID GetLangID();
    /// Lets the user choose the guidance voice: stops and waits for the voice, runs the
    /// voice choice dialog (template 126 of `resources`, owned by `owner`) on the window
    /// thread, which owns the voice, while the caller waits, then says "OK" or "Cancel" in
    /// the voice then in use and waits again. 1; 0 when closed.
    int Setting(HWND owner, HMODULE resources);
    BOOL IsOpen() const;
    /// A copy of the voice's current mode (its pitch, speed and volume) on the wave mapper,
    /// made on the window thread; null when closed or when it does not open. The voice is
    /// silenced by the copy.
    std::unique_ptr<CTTSMode> CopyVoiceMode();
    /// Opens the voice again from the settings ("Guidance", else the default voice), on the
    /// window thread. Nothing when closed.
    void ResetVoice();
    /// Queues `text` and waits until it is spoken; nothing when it is refused.
    void Say(const char* text);

    /// The speaking time-out of a text of `characters` UTF-16 units.
    static DWORD SpeakingTimeoutMs(size_t characters);

    /// Test seam: called on the window thread before each message of the hidden window is
    /// handled. Set it while closed.
    void SetWindowHook(std::function<void(UINT message)> hook) { m_windowHook = std::move(hook); }

private:
    static DWORD WINAPI WindowThreadMain(LPVOID self);
    static DWORD WINAPI WorkerMain(LPVOID self);
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    void RunWindowThread();
    void RunWorker();
    BOOL OnInitDialog(HWND window);
    void OnDestroy();
    void OnSpeakNext();
    void OnStopText();
    void OnRecreate();
    void OnRunWork();
    /// Runs `work` on the window thread, which alone touches the voice, while the caller
    /// waits; the voice's language is read again after it. False when closed or when the
    /// window thread ended first.
    bool RunOnWindowThread(std::function<void()> work);
    void OnNotice(WPARAM notice);
    /// The worker's step, woken or at the end of the countdown (timedOut); the caller holds
    /// the lock.
    void Tick(ULONGLONG nowMs, bool timedOut);
    void SetCountdown(DWORD ms, ULONGLONG nowMs);
    /// Wakes the worker for a step (design note 1); the caller holds the lock.
    void WakeWorker();
    void PostToWindow(UINT message);
    void PostDone();
    void EndWorker();
    bool Refused(const char* text, bool refuseBlank);
    /// A number that changes whenever the voice makes progress (for the bounded waits).
    ULONGLONG Progress();

    CTextQueue m_queue;
    // Guarded by the queue's lock:
    State m_state = State::Idle;
    BOOL m_bInterrupt = FALSE;
    int m_nWaiting = 0;
    DWORD m_dwCountdownMs = INFINITE;  // the state's time-out; INFINITE: none
    ULONGLONG m_lastTickMs = 0;
    ULONGLONG m_speakingDeadlineMs = 0;
    size_t m_nTextChars = 0;
    ULONGLONG m_progress = 0;
    BOOL m_bOpen = FALSE;      // window, voice and worker running
    LANGID m_langId = 0;

    // Set before the threads start and read by them; changed only by Open and Close.
    HWND m_hOwner = nullptr;
    HMODULE m_hResources = nullptr;
    HWND m_hWnd = nullptr;     // the window thread's; others read it only between Open and Close
    HANDLE m_hWindowThread = nullptr;
    HANDLE m_hWorker = nullptr;
    HANDLE m_hReady = nullptr;   // the window thread's initialisation is done
    HANDLE m_hQuit = nullptr;    // tells the worker to end
    HANDLE m_hWake = nullptr;    // wakes the worker for a step (auto-reset)
    BOOL m_bInitialised = FALSE;
    std::unique_ptr<CVoice> m_pVoice;  // the window thread's only
    // Work for the window thread (one at a time, from the host's thread): the caller sets
    // m_work, posts kRunWorkMessage and waits for m_hWorkDone.
    std::function<void()> m_work;
    HANDLE m_hWorkDone = nullptr;
    std::function<void(UINT)> m_windowHook;
};

// The program's one voice: every dialog, control and announcement speaks through
// CVoiceGuidance, which binds the voice plug-in (CVoiceEngine), holds the guidance switch
// and the bound resource plug-in, and turns sizes, durations and format names into words.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <span>
#include <vector>

#include "app/speakui/CResourcePlugin.h"
#include "app/speakui/CVoiceEngine.h"
#include "app/speakui/ISpeakingHost.h"
#include "app/speakui/SpeechText.h"
#include "platform/CString.h"
#include "platform/ui/CWnd.h"
#include "platform/ui/WinUser.h"

class CVoiceGuidance;

/// One repeating announcement: made by CVoiceGuidance::StartRepeat, freed by StopRepeat
/// (or by the speaker's destructor). Its thread only keeps the time; it never touches the
/// speaker or the voice: when an announcement is due it posts that to the speaker's window
/// on the UI thread, which decides and speaks.
struct REPEAT_JOB {
    HANDLE hThread = nullptr;  // null once the thread has ended and been joined
    HANDLE hStop = nullptr;    // manual-reset event: set to end the thread at once
    std::atomic<BOOL> bStop{FALSE};
    std::atomic<BOOL> bDuePosted{FALSE};  // a due notice waits in the UI queue
    DWORD dwInterval = 0;                 // milliseconds
    char szText[256] = {};                // at most 255 bytes, cut at a character boundary
    HWND hNotify = nullptr;               // the speaker's window
    UINT nSerial = 0;                     // tells a stale notice from this job's
    CVoiceGuidance* pSpeaker = nullptr;
};

/// The guidance speaker. Owns the open voice and the bound resource plug-in; borrows the
/// owner window and the host. UI thread only, except SpeakQueued, GetCount and IsBusy,
/// which a repeating announcement's thread may call while the voice is open.
///
/// Whenever it does not speak because guidance is off or the voice refused the text, it
/// posts kVoiceDoneMessage (wParam 0, lParam 0) to the owner, so the owner always learns
/// that speech is over.
class CVoiceGuidance : public CVoiceEngine {
public:
    /// `owner` (may be null: nothing is posted) receives kVoiceDoneMessage.
    CVoiceGuidance(CWnd* owner, BOOL guidanceOn) noexcept : m_pOwner(owner), m_bGuidanceOn(guidanceOn) {}
    /// Stops and frees the repeating announcements still held, deletes the resource plug-in
    /// binding, then closes a voice still open (without waiting).
    ~CVoiceGuidance() override;

    /// Opens the voice with `owner`; TRUE when open. With a voice already open it keeps
    /// that one (the plug-in is not reloaded under threads that speak through it).
    BOOL OpenVoice(HWND owner);
    /// Ends every repeating announcement's thread first (their records stay for StopRepeat),
    /// then closes the open voice (see CVoiceEngine::Close); nothing more without one.
    void CloseVoice(BOOL wait);

    /// Speaks `text` (CP932; null is an empty text) after what is queued. Without a voice: 0,
    /// nothing posted. Guidance off: posts, 1. Accepted: the host pauses, 1. Refused (empty,
    /// one blank, during a wait, queue full): posts, 0. A text too long for the voice is
    /// spoken in pieces cut at blanks or punctuation; pieces the queue no longer takes are
    /// dropped, traced.
    int SpeakQueued(LPCSTR text);
    /// As SpeakQueued, but drops what is queued and speaks the first piece at once.
    int SpeakNow(LPCSTR text);
    int SpeakQueuedString(UINT id);
    int SpeakNowString(UINT id);
    /// Mode 1: SpeakNow; any other mode: SpeakQueued.
    int Speak(LPCSTR text, int mode);
    int SpeakString(UINT id, int mode);
    /// Drops the queue and the current text; nothing without a voice.
    void Stop();
    /// The voice's busy answer while guidance is on; 0 while it is off.
    int IsBusy() const override;

    BOOL IsGuidanceOn() const noexcept { return m_bGuidanceOn; }
    void SetGuidanceOn(BOOL on) noexcept { m_bGuidanceOn = on; }
    /// The open voice, null without one.
    const CVoiceHandle* GetVoice() const noexcept { return m_pVoice; }
    CResourcePlugin* GetResourcePlugin() const noexcept { return m_pResources.get(); }
    /// Ends every repeating announcement's thread (their records stay for StopRepeat), then
    /// takes the binding; the one held before is deleted (unloaded).
    void SetResourcePlugin(std::unique_ptr<CResourcePlugin> binding) noexcept;
    /// One typed character (a WM_CHAR byte of CP932): printable ASCII and half-width
    /// katakana are spoken (mode 1 now, else queued); a lead byte is remembered and the
    /// valid trail byte after it skipped, so a double-byte character is never said by halves.
    void SpeakChar(UINT character, int mode);
    /// Speaks a key announcement for a message a window is about to handle (lock keys, the
    /// Japanese keyboard's keys, Print screen, typed characters). TRUE when handled; FALSE,
    /// nothing spoken, for other messages and keys, and without an owner window. Guidance
    /// off: posts the done message, TRUE. Any message but WM_CHAR forgets a pending lead byte.
    BOOL SpeakKey(const MSG* message);
    /// The messages a speaking window hands to SpeakKey: key downs and ups (system keys
    /// too), characters, and left and right button downs and double clicks.
    static constexpr bool IsKeyAnnouncementMessage(UINT message) noexcept
    {
        switch (message) {
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
        case WM_CHAR:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONDBLCLK:
            return true;
        default:
            return false;
        }
    }
    /// Speaks a menu item of WM_MENUSELECT: the system menu's words, else the item's text
    /// (by command, else by position) as words, the mnemonic last; grayed in its sentence;
    /// checked then queued. `now`: interrupt, else queue. Non-zero for a separator.
    int SpeakMenuItem(UINT item, UINT flags, BOOL now, HMENU menu);

    /// Starts an announcement of `text` (cut to 255 bytes at a character) that is spoken,
    /// queued, whenever the voice is idle with nothing waiting and guidance is on, at most
    /// once per `intervalMs` (the layer's clock). Null without a voice or when it cannot
    /// start. UI thread; the UI thread's messages must be dispatched for it to speak.
    REPEAT_JOB* StartRepeat(LPCSTR text, DWORD intervalMs);
    REPEAT_JOB* StartRepeatString(UINT id, DWORD intervalMs);
    /// Ends the job's thread (at once) and frees the job; nothing for null.
    void StopRepeat(REPEAT_JOB* job);

    /// The frame's hook (may be null); borrowed.
    void SetHost(ISpeakingHost* host) noexcept { m_pHost = host; }
    ISpeakingHost* GetHost() const noexcept { return m_pHost; }

    /// `out` = the bound plug-in's string `id`; empty without a plug-in or string. TRUE when
    /// not empty.
    BOOL LoadString(UINT id, CString& out) const;
    /// String `id` into `buffer` of `size` bytes, cut at a character boundary and always
    /// NUL-terminated (for size > 0); its length in bytes.
    int LoadString(UINT id, LPSTR buffer, int size) const;
    /// String `id` used as a printf format with `arguments` (numbers, texts). When its
    /// conversions do not fit the arguments, traced, and the arguments alone, blanks between.
    template <typename... Args>
    CString FormatString(UINT id, const Args&... arguments) const
    {
        const std::array<kelm::speakui::FormatArgument, sizeof...(Args)> list{
            kelm::speakui::MakeFormatArgument(arguments)...};
        return FormatStringWith(id, list);
    }
    CString FormatStringWith(UINT id, std::span<const kelm::speakui::FormatArgument> arguments) const;

    using CVoiceEngine::OpenText2Audio;
    using CVoiceEngine::OpenText2AudioTape;
    /// The text-import voice choice, spoken while guidance is on; 0 chosen, non-zero not.
    int OpenText2Audio(HWND owner, HMODULE resources);
    /// The tape-export voice choice, as OpenText2Audio.
    int OpenText2AudioTape(HWND owner, HMODULE resources);

    /// "%.1f %s": GB above 1024^3 bytes, MB above 1024^2, else KB (1024^3 is "1024.0 MB").
    static CString FormatSize(ULONGLONG bytes);
    /// "KB", "MB", "GB" as words.
    CString SizeUnitsToWords(LPCSTR text) const;
    /// Lower-cased, then codec, rate and channel names as words ("adpcm" before "pcm").
    CString AudioFormatToWords(LPCSTR text) const;
    /// Lower-cased, then "." and the file types as words.
    CString FileTypeToWords(LPCSTR text) const;
    /// "1hour 2minute 3second": whole hours (not wrapped at a day), minutes and seconds.
    CString FormatDuration(ULONGLONG milliseconds) const;
    /// The bound plug-in's replacement for the text, when it has one.
    void ApplyReplacement(CString& text) const;

private:
    int SpeakText(LPCSTR text, bool now);
    void PostDone() const;
    /// Ends every live repeat thread; the records stay until StopRepeat.
    void EndRepeatThreads() noexcept;
    static void EndRepeatThread(REPEAT_JOB& job) noexcept;
    static LRESULT CALLBACK RepeatWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void OnRepeatDue(REPEAT_JOB* job, UINT serial);

    CWnd* m_pOwner;
    std::atomic<BOOL> m_bGuidanceOn;  // read by repeating announcements' threads
    CVoiceHandle* m_pVoice = nullptr;  // made and deleted by the engine
    std::unique_ptr<CResourcePlugin> m_pResources;
    ISpeakingHost* m_pHost = nullptr;
    BOOL m_bDbcsPending = FALSE;
    HWND m_hDbcsWindow = nullptr;  // where the pending lead byte was typed
    HWND m_hRepeatWindow = nullptr;  // made at the first StartRepeat, on the UI thread
    std::vector<REPEAT_JOB*> m_repeatJobs;  // owned: freed by StopRepeat or the destructor
    UINT m_nRepeatSerial = 0;
};

// The guidance voice: one voice mode on the wave device that speaks the texts the voice
// plug-in's window hands it, and reports the start and end of each to that window.
#pragma once

#include <memory>

#include "platform/ui/WinUser.h"
#include "plugins/voice-sapi4/CTTSMode.h"

/// The notice a voice posts to its notify window: wParam kVoiceNoticeStarted when the engine
/// begins a text, kVoiceNoticeStopped when its audio ends (also after Stop).
inline constexpr UINT kVoiceNoticeMessage = 0x8064;
inline constexpr WPARAM kVoiceNoticeStarted = 100;
inline constexpr WPARAM kVoiceNoticeStopped = 101;

/// The guidance voice. Owns its mode; the two notify sinks are parts of the voice itself
/// (their reference counts never free them), registered with the mode while it is kept.
/// Threads: the calls come from the plug-in's window thread; the engine calls the sinks on
/// its own thread, and they only post to the notify window, so every change of state
/// happens on the window's thread.
class CVoice {
public:
    CVoice();
    /// Closes the voice.
    ~CVoice();
    CVoice(const CVoice&) = delete;
    CVoice& operator=(const CVoice&) = delete;

    /// Keeps `notifyWindow` for the notices and opens the default voice (DefaultMode) with
    /// the sink registered. FALSE when COM is of another major version than 23, when no
    /// mode opens or the registration fails (the voice is then closed).
    BOOL Create(HWND notifyWindow);
    /// Hands one text (UTF-16, NUL-terminated) to the engine; -1 without a mode, else the
    /// engine's answer.
    HRESULT Speak(LPCWSTR text);
    /// Ends the text being spoken and those waiting; each ends with its stop notice.
    void Stop();
    /// Silences the mode, unregisters the sink and deletes the mode. Nothing without one.
    void Close();
    /// Opens the voice saved under "Guidance" (else the default voice) and makes it the
    /// voice's mode (SetMode).
    BOOL Reset();
    /// Replaces the mode: the old one is unregistered and deleted, the sink registered with
    /// the new one. FALSE for a null mode and when the registration fails (the voice is
    /// then closed).
    BOOL SetMode(std::unique_ptr<CTTSMode> mode);
    /// Runs the voice choice dialog (template 126 of `resources`, owned by `owner`) on a
    /// copy of the mode, the sink unregistered meanwhile. OK: the chosen mode replaces the
    /// old one and is saved under "Guidance"; Cancel: the voice is opened again from the
    /// settings. IDOK or IDCANCEL (IDCANCEL without COM or a mode); 0 when the sink cannot
    /// be registered again (the voice is then closed). The caller says "OK" or "Cancel".
    INT_PTR ChooseVoice(HWND owner, HMODULE resources);
    /// The mode's language; without a mode, the user's primary language.
    LANGID GetLangID() const;
    /// The current mode (owned by the voice), null while closed.
    CTTSMode* GetMode() const { return m_pMode.get(); }

private:
    // Posts kVoiceNoticeStopped on the end of audio; all else is answered S_OK.
    class NotifySink final : public ITTSNotifySink {
    public:
        explicit NotifySink(CVoice& voice) : m_voice(voice) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
        ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
        HRESULT STDMETHODCALLTYPE AttribChanged(DWORD) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE AudioStart(QWORD) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE AudioStop(QWORD) override;
        HRESULT STDMETHODCALLTYPE Visual(QWORD, WCHAR, WCHAR, DWORD, PTTSMOUTH) override { return S_OK; }

    private:
        CVoice& m_voice;
    };
    // Posts kVoiceNoticeStarted when a text's data begins; all else is answered S_OK.
    class BufNotifySink final : public ITTSBufNotifySink {
    public:
        explicit BufNotifySink(CVoice& voice) : m_voice(voice) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
        ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
        ULONG STDMETHODCALLTYPE Release() override { return 1; }
        HRESULT STDMETHODCALLTYPE TextDataDone(QWORD, DWORD) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE TextDataStarted(QWORD) override;
        HRESULT STDMETHODCALLTYPE BookMark(QWORD, DWORD) override { return S_OK; }
        HRESULT STDMETHODCALLTYPE WordPosition(QWORD, DWORD) override { return S_OK; }

    private:
        CVoice& m_voice;
    };

    void Post(WPARAM notice) const;

    HWND m_hWnd = nullptr;
    BOOL m_bComUsable = FALSE;
    DWORD m_dwKey = 0;
    NotifySink m_notifySink;
    BufNotifySink m_bufNotifySink;
    // Last: deleted first, so the engine is done with the sinks before they go.
    std::unique_ptr<CTTSMode> m_pMode;
};

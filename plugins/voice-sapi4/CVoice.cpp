// The guidance voice over one voice mode on the wave device, and its two notify sinks.
#include "plugins/voice-sapi4/CVoice.h"

#include "platform/Locale.h"
#include "platform/Trace.h"
#include "platform/ui/MessageQueue.h"
#include "plugins/voice-sapi4/CVoiceDlg.h"
#include "plugins/voice-sapi4/VoiceSettings.h"

namespace {

// Wraps one voice mode and turns the engine's callbacks into window messages. Create or Reset
// gives SetMode a mode, which registers the notify sink on it; Speak then passes the text with the
// second sink, and the sinks post its start and end to the window given to Create. ChooseVoice
// swaps the mode after a dialog.
constexpr kelm::platform::TraceTag kTrace("Voice");

// The major version of the COM library whose speech interfaces the voice is written for.
constexpr DWORD kComMajorVersion = 23;

}  // namespace

HRESULT CVoice::NotifySink::QueryInterface(REFIID iid, void** object)
{
    const bool known = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ITTSNotifySink);
    return kelm::com::Answer(known ? this : nullptr, object);
}

HRESULT CVoice::NotifySink::AudioStop(QWORD)
{
    // Posted, so the state change happens later in the window's message loop and not inside the
    // engine's call.
    m_voice.Post(kVoiceNoticeStopped);
    return S_OK;
}

HRESULT CVoice::BufNotifySink::QueryInterface(REFIID iid, void** object)
{
    const bool known = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_ITTSBufNotifySink);
    return kelm::com::Answer(known ? this : nullptr, object);
}

HRESULT CVoice::BufNotifySink::TextDataStarted(QWORD)
{
    m_voice.Post(kVoiceNoticeStarted);
    return S_OK;
}

CVoice::CVoice() : m_notifySink(*this), m_bufNotifySink(*this) {}

CVoice::~CVoice() { Close(); }

void CVoice::Post(WPARAM notice) const
{
    if (!PostMessageA(m_hWnd, kVoiceNoticeMessage, notice, 0))
        kTrace("notice %u not posted (%u)", static_cast<unsigned>(notice), static_cast<unsigned>(GetLastError()));
}

BOOL CVoice::Create(HWND notifyWindow)
{
    // Set before a mode is registered, since Post sends the sinks' notices to this window.
    m_hWnd = notifyWindow;
    m_bComUsable = HIWORD(CoBuildVersion()) == kComMajorVersion;
    if (!m_bComUsable) {
        kTrace("COM %u is not the version the voice needs", static_cast<unsigned>(HIWORD(CoBuildVersion())));
        return FALSE;
    }
    return SetMode(DefaultMode());
}

HRESULT CVoice::Speak(LPCWSTR text)
{
    // -1 is a failing HRESULT, so the caller's FAILED test catches it.
    if (!m_bComUsable || !m_pMode || !text) return -1;
    size_t length = 0;
    while (text[length]) ++length;
    // The size is in bytes and includes the NUL: "OK" gives (2 + 1) * 2 = 6.
    SDATA data{const_cast<WCHAR*>(text), static_cast<DWORD>((length + 1) * sizeof(WCHAR))};
    return m_pMode->TextData(CHARSET_TEXT, 0, data, static_cast<ITTSBufNotifySink*>(&m_bufNotifySink),
                             IID_ITTSBufNotifySink);
}

void CVoice::Stop()
{
    if (m_bComUsable && m_pMode) m_pMode->AudioReset();
}

void CVoice::Close()
{
    if (!m_pMode) return;
    m_pMode->AudioReset();
    // The key belongs to this mode's registration, so it is given back before the mode is
    // released.
    m_pMode->UnRegister(m_dwKey);
    m_pMode.reset();
}

BOOL CVoice::Reset()
{
    std::unique_ptr<CTTSMode> mode = LoadMode(kGuidanceSubKey);
    if (!mode) mode = DefaultMode();
    // When neither mode opens, SetMode gets null: the old mode is closed all the same and Speak
    // fails until a later Reset succeeds.
    return SetMode(std::move(mode));
}

INT_PTR CVoice::ChooseVoice(HWND owner, HMODULE resources)
{
    if (!m_bComUsable || !m_pMode) return IDCANCEL;
    // The sink is off during the dialog, so the old mode sends the window no notices; the
    // registration below renews the key for whichever mode is then in use.
    m_pMode->UnRegister(m_dwKey);
    CVoiceDlg dialog(resources, owner);
    dialog.SetMode(CTTSMode::CopyMode(*m_pMode, nullptr));
    dialog.m_bSpeak = TRUE;
    const INT_PTR result = dialog.DoModal();
    std::unique_ptr<CTTSMode> chosen = result == IDOK ? dialog.GetMode() : nullptr;
    if (chosen) {
        SaveMode(kGuidanceSubKey, *chosen);
        m_pMode = std::move(chosen);
    } else {
        // Cancel (or a choice that no longer opens): the voice as the settings have it;
        // the old mode stays when they give none.
        std::unique_ptr<CTTSMode> saved = LoadMode(kGuidanceSubKey);
        if (!saved) saved = DefaultMode();
        if (saved) m_pMode = std::move(saved);
    }
    const HRESULT hr = m_pMode->Register(static_cast<ITTSNotifySink*>(&m_notifySink), IID_ITTSNotifySink, &m_dwKey);
    if (FAILED(hr)) {
        kTrace("the notify sink cannot be registered again (0x%08X)", static_cast<unsigned>(hr));
        // Without the sink no end of speech would be reported, so the mode is dropped. The 0 is
        // neither IDOK nor IDCANCEL, and Setting then says nothing.
        m_pMode.reset();
        return 0;
    }
    return result;
}

BOOL CVoice::SetMode(std::unique_ptr<CTTSMode> mode)
{
    Close();
    if (!mode) return FALSE;
    m_pMode = std::move(mode);
    const HRESULT hr = m_pMode->Register(static_cast<ITTSNotifySink*>(&m_notifySink), IID_ITTSNotifySink, &m_dwKey);
    if (FAILED(hr)) {
        kTrace("the notify sink cannot be registered (0x%08X)", static_cast<unsigned>(hr));
        m_pMode.reset();
        return FALSE;
    }
    return TRUE;
}

LANGID CVoice::GetLangID() const
{
    TTSMODEINFO info;
    if (m_pMode && SUCCEEDED(m_pMode->ModeGet(&info))) return info.language.LanguageID;
    // Without a mode the answer is the user's primary language alone: 0x0411 becomes 0x11.
    return PRIMARYLANGID(GetUserDefaultLangID());
}

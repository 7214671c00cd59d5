// The speech interfaces over the providers: the enumerator, the wave-device destination
// and the central with its engine thread (platform/com/Sapi4.h has the notice rules).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <utility>

#include "platform/CodePage.h"
#include "platform/Registry.h"
#include "platform/Trace.h"
#include "platform/WinSync.h"
#include "platform/com/AudioDest.h"
#include "platform/com/BuiltInClasses.h"
#include "platform/com/ScriptedTts.h"
#ifdef KELM_HAVE_ESPEAK
#include "platform/com/EspeakTts.h"
#endif
#include "platform/com/TtsProvider.h"

namespace kelm::com {

namespace {

// Guards the list and the flag below. Providers() holds it while it makes the first choice, so two
// first callers cannot each build their own set of providers.
std::mutex g_providersLock;
std::vector<std::shared_ptr<TtsProvider>> g_providers;
bool g_providersChosen = false;
constexpr kelm::platform::TraceTag kTrace("KELM_TTS");

// KELM_TTS: "scripted:<mode list file>", "espeak", "none", or unset for every real
// provider built. An unknown name or an unreadable list gives no provider, and a trace.
std::vector<std::shared_ptr<TtsProvider>> ProvidersFromEnvironment()
{
    const char* chosen = std::getenv("KELM_TTS");
    const std::string name = chosen ? chosen : "";
    std::vector<std::shared_ptr<TtsProvider>> providers;
    // The prefix is nine characters long, hence substr(9) and the + 9 in the trace:
    // "scripted:modes.txt" gives "modes.txt".
    if (name.rfind("scripted:", 0) == 0) {
        std::vector<ScriptedMode> modes;
        if (ScriptedTtsProvider::ReadModes(name.substr(9), &modes))
            providers.push_back(std::make_shared<ScriptedTtsProvider>(std::move(modes)));
        else
            kTrace("cannot read the scripted mode list %s", name.c_str() + 9);
#ifdef KELM_HAVE_ESPEAK
    } else if (name.empty() || name == "espeak") {
        // An unset and an empty variable both arrive here as an empty name. Without
        // KELM_HAVE_ESPEAK this branch is gone: an empty name then gives an empty list without a
        // trace, and "espeak" is traced as unknown below.
        providers.push_back(MakeEspeakTtsProvider());
#endif
    } else if (!name.empty() && name != "none") {
        kTrace("no speech provider \"%s\" in this build", name.c_str());
    }
    return providers;
}

// Reads the environment on first use, unless SetTtsProviders has already filled the list. The
// caller gets a copy whose shared pointers keep the providers alive even if the list is replaced
// meanwhile.
std::vector<std::shared_ptr<TtsProvider>> Providers()
{
    std::lock_guard<std::mutex> guard(g_providersLock);
    if (!g_providersChosen) {
        g_providers = ProvidersFromEnvironment();
        g_providersChosen = true;
    }
    return g_providers;
}

// True for an empty text too, since all_of holds for an empty range. U+3000 is the ideographic
// space. Speak() uses this to pass over the voice while still sending the text's notices.
bool IsBlank(const std::u16string& text)
{
    return std::all_of(text.begin(), text.end(), [](char16_t c) {
        return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0x3000;
    });
}

// std::clamp needs minimum <= maximum, so a provider's limits must keep that order.
DWORD Clamp(DWORD value, const TtsRange& range) { return std::clamp(value, range.minimum, range.maximum); }

// ---------------------------------------------------------------------------------------
// The central: one voice, its queue of texts and the engine thread that speaks them.

class Central final : public ITTSCentralW, public ITTSAttributesW, private TtsSpeech {
public:
    // The object starts with one reference, which belongs to whoever made it. It holds the audio
    // object for its whole life because the voice writes to that destination.
    Central(const TTSMODEINFOW& info, const TtsLimits& limits, std::unique_ptr<TtsVoice> voice, IUnknown* audio)
        : m_info(info), m_limits(limits), m_voice(std::move(voice)), m_audio(audio)
    {
        m_audio->AddRef();
        PutDefaults();
    }

    // Kept out of the constructor so that a failure can be reported. After false the caller
    // releases the object; Close() then finds no thread and deletes it at once, and the destructor
    // closes whichever events were made.
    bool Start()
    {
        m_wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        // The reset event is manual-reset, unlike the other two: once set it ends every later
        // WaitReset of the same text, until Run() clears it for the next one.
        m_reset = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        m_resume = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (!m_wake || !m_reset || !m_resume) return false;
        m_thread = CreateThread(nullptr, 0, &Central::ThreadMain, this, 0, &m_threadId);
        return m_thread != nullptr;
    }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return AnswerOneOf(iid, IID_ITTSCentralW, static_cast<ITTSCentralW*>(this), IID_ITTSAttributesW,
                           static_cast<ITTSAttributesW*>(this), object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // Close() may delete the object, so the result comes from this local and not from m_refs.
        const ULONG left = --m_refs;
        if (left == 0) Close();
        return left;
    }

    // ITTSCentral
    HRESULT STDMETHODCALLTYPE Inject(LPCWSTR text) override
    {
        if (!text) return E_POINTER;
        std::u16string tags(text);
        if (tags.find(u"\\rst\\") != std::u16string::npos) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                PutDefaults();
            }
            ApplyAttributes();
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE ModeGet(PTTSMODEINFOW record) override
    {
        if (!record) return E_POINTER;
        *record = m_info;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Phoneme(VOICECHARSET, DWORD, SDATA, PSDATA phonemes) override
    {
        if (phonemes) *phonemes = SDATA{nullptr, 0};
        return E_NOTIMPL;
    }

    HRESULT STDMETHODCALLTYPE PosnGet(PQWORD position) override
    {
        // A position is the tick count in milliseconds, the same clock that stamps the notices,
        // and not an offset into the audio.
        if (!position) return E_INVALIDARG;
        *position = Now();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE ToFileTime(PQWORD position, FILETIME* time) override
    {
        if (!position || !time) return E_INVALIDARG;
        // A position is a time stamp of the tick clock: as far before now on the wall clock.
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        // FILETIME counts 100 ns units, so a millisecond is 10,000 of them. Position 5000 asked
        // about at tick 7000 gives the wall time minus 2000 * 10,000 units, two seconds ago. The
        // two branches keep the unsigned difference from wrapping when the position lies ahead of
        // now.
        const uint64_t wall = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
        const QWORD ticks = Now();
        const uint64_t when = *position <= ticks ? wall - (ticks - *position) * 10000u : wall + (*position - ticks) * 10000u;
        time->dwLowDateTime = static_cast<DWORD>(when);
        time->dwHighDateTime = static_cast<DWORD>(when >> 32);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE AudioPause() override
    {
        // Setting the flag is enough, with no event: Run() checks it before it takes a text, and
        // WaitReset() checks it when the provider's current wait has run out.
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_paused) return TTSERR_ALREADYPAUSED;
        m_paused = true;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE AudioResume() override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_paused) return TTSERR_NOTPAUSED;
            m_paused = false;
        }
        // The engine thread may be held in either of two places: WaitReset() waits on m_resume in
        // the middle of a text, Run() on m_wake between texts. A signal nobody was waiting for
        // stays set and costs one extra turn of a loop, as both loops check the state again.
        SetEvent(m_resume);
        SetEvent(m_wake);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE TextData(VOICECHARSET charset, DWORD, SDATA data, PVOID notify, IID notifyIid) override
    {
        if (charset != CHARSET_TEXT) return E_INVALIDARG;
        if (!data.pData && data.dwSize) return E_POINTER;
        // The pointer is cast to the sink interface further down without a QueryInterface, so the
        // caller's IID is what vouches for its type.
        if (notify && !IsEqualIID(notifyIid, IID_ITTSBufNotifySinkW)) return E_INVALIDARG;
        std::u16string text;
        const auto* bytes = static_cast<const unsigned char*>(data.pData);
        // Joins byte pairs, low byte first, so the buffer needs no alignment. The text ends at the
        // first zero unit or at dwSize, and an odd last byte is ignored: with dwSize 5 the pairs
        // at 0 and 2 are read and byte 4 is not.
        for (DWORD at = 0; at + 1 < data.dwSize; at += 2) {  // never past dwSize
            const char16_t c = static_cast<char16_t>(bytes[at] | (bytes[at + 1] << 8));
            if (c == 0) break;
            text += c;
        }
        const std::string utf8 = Utf16ToUtf8(text);
        // The voice is asked on the caller's thread before anything is queued, so a refusal is the
        // result of TextData itself: no sink reference is taken and no notice follows.
        const HRESULT accepted = m_voice->Accept(text);
        if (FAILED(accepted)) return accepted;
        LogSpeech("TextData", m_info.gModeID, utf8);

        auto* sink = static_cast<ITTSBufNotifySinkW*>(notify);
        // This reference belongs to the queue entry. Run() gives it back after the text's last
        // notice, or Close() does if the text is dropped unspoken.
        if (sink) sink->AddRef();
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_queue.push_back({std::move(text), sink, false});
        }
        SetEvent(m_wake);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE AudioReset() override
    {
        LogSpeech("AudioReset", m_info.gModeID, {});
        std::lock_guard<std::mutex> guard(m_lock);
        // Waiting texts are marked, not removed, so each still goes through Speak() and gets its
        // notices. With one text speaking and two waiting, the event ends the first, and the other
        // two are started and done without reaching the voice. Texts queued after this call are
        // spoken as usual.
        for (Pending& pending : m_queue) pending.reset = true;
        // Run() sets m_speaking and clears the event under this same lock, so a reset cannot fall
        // between the two and be lost.
        if (m_speaking) SetEvent(m_reset);
        // A reset ends a pause: the ended texts get their notices now.
        if (m_paused) {
            m_paused = false;
            SetEvent(m_resume);
            SetEvent(m_wake);
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Register(PVOID sink, IID iid, DWORD* key) override
    {
        if (!key) return E_POINTER;
        *key = 0;
        if (!sink) return E_POINTER;
        if (!IsEqualIID(iid, IID_ITTSNotifySinkW)) return E_NOINTERFACE;
        // The voice may refuse sinks altogether; it is asked before the reference is taken, so a
        // refusal leaves nothing to undo.
        if (const HRESULT refused = m_voice->AcceptSink(); FAILED(refused)) return refused;
        auto* notify = static_cast<ITTSNotifySinkW*>(sink);
        notify->AddRef();
        std::lock_guard<std::mutex> guard(m_lock);
        *key = m_nextKey++;
        // Keys count up from 1, so the 0 stored in *key on the failure paths above is not the
        // first key handed out.
        m_sinks.push_back({*key, notify, 0, false});
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE UnRegister(DWORD key) override
    {
        // The sink is released after the lock is dropped: its Release is the client's code and may
        // call back into this object, which would block on m_lock.
        ITTSNotifySinkW* release = nullptr;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            auto it = std::find_if(m_sinks.begin(), m_sinks.end(),
                                   [key](const Registration& r) { return r.key == key && !r.gone; });
            if (it == m_sinks.end()) return E_INVALIDARG;
            // Marked before the wait, which gives up the lock: from here NotifyAll() does not
            // collect the entry again, and a second UnRegister with the same key gets
            // E_INVALIDARG. The iterator outlasts the wait because m_sinks is a std::list, where
            // adding or erasing other entries does not move this one.
            it->gone = true;
            // A call in progress on another thread ends before UnRegister returns; from a
            // sink itself the engine thread lets go of it after the call.
            if (GetCurrentThreadId() != m_threadId) m_idle.wait(guard, [&] { return it->busy == 0; });
            // Also reached on the engine thread when no NotifyAll() is running, for example from a
            // text's own TextDataStarted; the entry is then not busy and can go at once.
            if (it->busy == 0) {
                release = it->sink;
                m_sinks.erase(it);
            } else {
                it->engineErases = true;
            }
        }
        if (release) release->Release();
        return S_OK;
    }

    // ITTSAttributes
    HRESULT STDMETHODCALLTYPE PitchGet(WORD* pitch) override { return GetAttribute(pitch, m_pitch); }
    HRESULT STDMETHODCALLTYPE PitchSet(WORD pitch) override
    {
        // A value out of range is brought to the nearest limit and the call still succeeds. With a
        // range of 50 to 400, a pitch of 600 is stored as 400.
        SetAttribute([&] { m_pitch = static_cast<WORD>(Clamp(pitch, m_limits.pitch)); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RealTimeGet(DWORD* realTime) override { return GetAttribute(realTime, m_realTime); }
    HRESULT STDMETHODCALLTYPE RealTimeSet(DWORD realTime) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_realTime = realTime;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SpeedGet(DWORD* speed) override { return GetAttribute(speed, m_speed); }
    HRESULT STDMETHODCALLTYPE SpeedSet(DWORD speed) override
    {
        SetAttribute([&] { m_speed = Clamp(speed, m_limits.speed); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE VolumeGet(DWORD* volume) override { return GetAttribute(volume, m_volume); }
    HRESULT STDMETHODCALLTYPE VolumeSet(DWORD volume) override
    {
        SetAttribute([&] {
            // The low word is the left channel and the high word the right, each clamped by
            // itself. With a range of 0 to 0x8000, 0xFFFF4000 splits into 0x4000 and 0xFFFF and is
            // stored as 0x80004000.
            const DWORD left = Clamp(volume & 0xFFFFu, m_limits.volume);
            const DWORD right = Clamp(volume >> 16, m_limits.volume);
            m_volume = left | (right << 16);
        });
        return S_OK;
    }

private:
    // A text waiting for the engine thread. The sink is null or carries one counted reference;
    // moving the struct does not touch the count, so whoever ends up with the entry must release
    // it.
    struct Pending {
        std::u16string text;
        ITTSBufNotifySinkW* sink;
        bool reset;
    };
    struct Registration {
        DWORD key;
        ITTSNotifySinkW* sink;
        // How many NotifyAll() passes have collected this entry and not yet finished. While it is
        // above zero the entry must stay in the list, because the pass holds a pointer to it.
        int busy;
        bool gone;
        // Unregistered from a sink during its own call: the engine thread erases it when the
        // call is over. Any other UnRegister erases its entry itself once no call runs, so
        // the entry it waits on is never erased under it.
        bool engineErases = false;
    };

    // Reached from Close() or from the end of ThreadMain(), when Run() is over or never began, so
    // no lock is taken. The thread handle is closed by those two; the queue was emptied by
    // Close().
    ~Central()
    {
        if (m_wake) CloseHandle(m_wake);
        if (m_reset) CloseHandle(m_reset);
        if (m_resume) CloseHandle(m_resume);
        for (Registration& r : m_sinks) r.sink->Release();
        m_voice.reset();  // before the destination it writes to
        m_audio->Release();
    }

    // Call with m_lock held, except from the constructor. It changes the stored values and does
    // not tell the voice; ApplyAttributes() does that.
    void PutDefaults()
    {
        m_pitch = static_cast<WORD>(m_limits.pitch.standard);
        m_speed = m_limits.speed.standard;
        // Puts the one standard level in both channels: 0x8000 becomes 0x80008000.
        m_volume = (m_limits.volume.standard & 0xFFFFu) | (m_limits.volume.standard << 16);
    }

    template <class Value>
    HRESULT GetAttribute(Value* out, const Value& attribute)
    {
        if (!out) return E_POINTER;
        // The attribute comes in by reference and is read here, under the lock, so callers pass
        // the member without locking.
        std::lock_guard<std::mutex> guard(m_lock);
        *out = attribute;
        return S_OK;
    }

    // The change runs with m_lock held and must not take it itself. The voice is told afterwards,
    // with the lock released.
    template <class Change>
    void SetAttribute(Change change)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            change();
        }
        ApplyAttributes();
    }

    void ApplyAttributes()
    {
        WORD pitch;
        DWORD speed, volume;
        {
            // Takes one consistent set of the three values, then calls the voice without the lock.
            // That call runs on the client's thread, so it can reach the voice while the engine
            // thread is inside Speak().
            std::lock_guard<std::mutex> guard(m_lock);
            pitch = m_pitch, speed = m_speed, volume = m_volume;
        }
        m_voice->SetAttributes(pitch, speed, volume);
    }

    // The last Release: nothing waiting is spoken and no sink is called again.
    void Close()
    {
        // The waiting texts are swapped out under the lock and their sinks released outside it,
        // since a sink's Release runs client code.
        std::deque<Pending> dropped;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_closing = true;
            dropped.swap(m_queue);
        }
        for (Pending& pending : dropped)
            if (pending.sink) pending.sink->Release();
        // The engine thread may be in WaitReset() or waiting for work in Run(), so both events are
        // set; m_closing was set first, so whichever wait ends sees it.
        SetEvent(m_reset);
        SetEvent(m_wake);
        // There is no thread when Start() failed, so there is nothing to wait for.
        if (!m_thread) {
            delete this;
            return;
        }
        // The engine thread cannot wait for its own end. It marks the object and returns into the
        // sink's call; Run() leaves at its next check and ThreadMain() deletes. The flag is
        // written and read on that one thread, so it needs no lock.
        if (GetCurrentThreadId() == m_threadId) {
            m_deleteOnExit = true;  // released from a sink: the engine thread ends and deletes
            return;
        }
        // Waits until the engine thread has stopped touching the object. A sink call in progress
        // must return first, so a sink that waits for the releasing thread would block both.
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        delete this;
    }

    static DWORD WINAPI ThreadMain(LPVOID self)
    {
        auto* central = static_cast<Central*>(self);
        central->Run();
        if (central->m_deleteOnExit) {
            CloseHandle(central->m_thread);
            delete central;
        }
        return 0;
    }

    void Run()
    {
        for (;;) {
            Pending pending;
            {
                std::unique_lock<std::mutex> guard(m_lock);
                // The state decides, not the event: several SetEvent calls may merge into one, yet
                // each queued text is found because the queue is checked before waiting. A signal
                // between unlock and wait is kept, since an auto-reset event stays set until a
                // wait takes it.
                while ((m_queue.empty() || m_paused) && !m_closing) {
                    guard.unlock();
                    WaitForSingleObject(m_wake, INFINITE);
                    guard.lock();
                }
                if (m_closing) return;
                pending = std::move(m_queue.front());
                m_queue.pop_front();
                // Done under the lock together with the event below, so AudioReset() sees the text
                // either still queued, and marks it, or speaking, and sets the event. Clearing the
                // event keeps a reset meant for the previous text from ending this one.
                m_speaking = true;
                m_audioStarted = false;
                if (pending.reset)
                    SetEvent(m_reset);
                else
                    ResetEvent(m_reset);
            }
            Speak(pending);
            if (pending.sink) pending.sink->Release();
            bool idle;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                idle = m_queue.empty();
            }
            // Called when no text was waiting a moment ago. One may arrive just before the call,
            // and the next turn of the loop then speaks it.
            if (idle) m_voice->Idle();
        }
    }

    void Speak(const Pending& pending)
    {
        // The notices run in a fixed order: TextDataStarted, AudioStart if the voice reports
        // audio, AudioStop, TextDataDone. Blank and reset texts skip the voice and get the rest.
        // Closing() is asked again before each notice because a sink may drop the last reference
        // in the one before.
        if (pending.sink && !Closing()) pending.sink->TextDataStarted(Now());
        if (!pending.reset && !IsBlank(pending.text)) m_voice->Speak(pending.text, *this);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Cleared before the last notices, so an AudioReset made from one of them does not
            // signal a text that has already ended.
            m_speaking = false;
        }
        NotifyAll([](ITTSNotifySinkW* sink) { sink->AudioStop(Now()); });
        if (pending.sink && !Closing()) pending.sink->TextDataDone(Now(), 0);
    }

    // TtsSpeech
    void AudioStarted() override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // A voice may report its start more than once; the sinks hear the first report for
            // each text. Run() clears the flag when it takes the next one.
            if (m_audioStarted) return;
            m_audioStarted = true;
        }
        NotifyAll([](ITTSNotifySinkW* sink) { sink->AudioStart(Now()); });
    }
    bool WaitReset(DWORD ms) override
    {
        // True tells the voice to stop, false that the time has passed. A pause is noticed when
        // the wait runs out: paused 40 ms into a wait of 100, the call goes on to 100 ms, then
        // stays in the loop below and returns false after the resume.
        if (WaitForSingleObject(m_reset, ms) == WAIT_OBJECT_0) return true;
        // Paused: the provider's time stands still until the resume (or a reset).
        const HANDLE either[2] = {m_reset, m_resume};
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                // Closing counts as a reset. A reset that arrives just before this check may still
                // give false here; the event stays set, so the next call returns true at once.
                if (!m_paused || m_closing) return m_closing;
            }
            // When both events are set, the wait reports the lower index, so m_reset stands first
            // and a reset wins over a resume.
            if (WaitForMultipleObjects(2, either, FALSE, INFINITE) == WAIT_OBJECT_0) return true;
        }
    }

    template <class Call>
    void NotifyAll(Call call)
    {
        // Sinks are called without the lock, so they may call back into this object. Raising busy
        // under the lock keeps each collected entry in the list meanwhile, and std::list keeps
        // these pointers valid while other sinks register.
        std::vector<Registration*> called;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_closing) return;
            for (Registration& r : m_sinks) {
                if (r.gone) continue;
                ++r.busy;
                called.push_back(&r);
            }
        }
        for (Registration* r : called) {
            if (!Closing()) call(r->sink);
        }
        std::vector<ITTSNotifySinkW*> release;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // The pass is over for all its entries together. Those unregistered from within a
            // sink's call are erased here; the others marked gone belong to an UnRegister waiting
            // on another thread, which notify_all wakes to erase its own.
            for (Registration* r : called) --r->busy;
            for (auto it = m_sinks.begin(); it != m_sinks.end();) {
                if (it->gone && it->busy == 0 && it->engineErases) {
                    release.push_back(it->sink);
                    it = m_sinks.erase(it);
                } else {
                    ++it;
                }
            }
        }
        m_idle.notify_all();
        for (ITTSNotifySinkW* sink : release) sink->Release();
    }

    // Takes m_lock, so it must not be called with the lock held.
    bool Closing()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_closing;
    }

    static QWORD Now() { return GetTickCount64(); }

    std::atomic<ULONG> m_refs{1};
    const TTSMODEINFOW m_info;
    const TtsLimits m_limits;
    std::unique_ptr<TtsVoice> m_voice;
    IUnknown* m_audio;

    // Guards the members from the queue to the volume, except m_deleteOnExit, which belongs to the
    // engine thread. Client code is not called while it is held.
    std::mutex m_lock;
    std::condition_variable m_idle;
    std::deque<Pending> m_queue;
    std::list<Registration> m_sinks;
    DWORD m_nextKey = 1;
    bool m_speaking = false;
    bool m_audioStarted = false;
    bool m_closing = false;
    bool m_deleteOnExit = false;
    bool m_paused = false;
    DWORD m_realTime = 0x100;
    WORD m_pitch = 0;
    DWORD m_speed = 0;
    DWORD m_volume = 0;

    // Set when Run() should look again: a text was queued, a pause ended or the object is closing.
    HANDLE m_wake = nullptr;
    HANDLE m_reset = nullptr;
    HANDLE m_resume = nullptr;
    HANDLE m_thread = nullptr;
    DWORD m_threadId = 0;
};

// ---------------------------------------------------------------------------------------
// The enumerator: the providers' modes as they were when it was made.

// Whether every text field of a record an engine gave ends within its field.
bool Terminated(const TTSMODEINFOW& record)
{
    // Find() later reads szModeName as a zero-ended string, so a record without an end would be
    // read past its field.
    const auto ends = [](const WCHAR* field, size_t capacity) { return std::find(field, field + capacity, 0) != field + capacity; };
    return ends(record.szMfgName, TTSI_NAMELEN) && ends(record.szProductName, TTSI_NAMELEN) &&
           ends(record.szModeName, TTSI_NAMELEN) && ends(record.language.szDialect, LANG_LEN) &&
           ends(record.szSpeaker, TTSI_NAMELEN) && ends(record.szStyle, TTSI_NAMELEN);
}

// The engines registered under HKEY_LOCAL_MACHINE "SOFTWARE\Voice\TextToSpeech\Engine"
// (value: the engine's CLSID string), in the key's value order, each with its modes. An
// engine that cannot be made or enumerated is left out, and a mode with a field that does
// not end; each is traced.
struct RegisteredEngine {
    ITTSEnumW* engine;  // one reference
    std::vector<TTSMODEINFOW> modes;
};

// Each entry returned carries one reference to its engine, which the caller takes over. A missing
// key gives an empty list.
std::vector<RegisteredEngine> RegisteredEngines()
{
    std::vector<RegisteredEngine> engines;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Voice\\TextToSpeech\\Engine", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return engines;
    for (DWORD index = 0;; ++index) {
        char name[256];
        // Both sizes are set anew on every turn because RegEnumValueA overwrites them with the
        // lengths it read. A value too long for the buffers comes back as an error and is traced
        // and skipped.
        DWORD nameLength = sizeof name;
        BYTE data[256];
        DWORD size = sizeof data;
        DWORD type = 0;
        const LONG read = RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data, &size);
        if (read == ERROR_NO_MORE_ITEMS) break;
        if (read != ERROR_SUCCESS) {
            kTrace("registered engine %u cannot be read (error %ld)", static_cast<unsigned>(index), static_cast<long>(read));
            continue;
        }
        // The size of a REG_SZ value may or may not count a terminator, so the text is built from
        // the size and trailing zeros are then stripped.
        std::string text(reinterpret_cast<const char*>(data), size);
        while (!text.empty() && text.back() == '\0') text.pop_back();
        CLSID clsid;
        if (type != REG_SZ || !ParseGuid(text, &clsid)) {
            kTrace("registered engine \"%s\" names no CLSID; left out", name);
            continue;
        }
        ITTSEnumW* engine = nullptr;
        const HRESULT made = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_ITTSEnumW, reinterpret_cast<void**>(&engine));
        if (FAILED(made) || !engine) {
            kTrace("registered engine \"%s\" %s cannot be made (0x%08X); left out", name, text.c_str(), static_cast<unsigned>(made));
            continue;
        }
        RegisteredEngine entry{engine, {}};
        bool failed = false;
        // An engine that never says it has ended is cut off: no engine has this many modes.
        for (int count = 0; count < 4096; ++count) {
            TTSMODEINFOW record{};
            ULONG fetched = 0;
            // Asks for one record at a time. A record that comes with a result other than S_OK is
            // still kept, and the listing ends after it.
            const HRESULT next = engine->Next(1, &record, &fetched);
            if (FAILED(next)) {
                kTrace("registered engine \"%s\" fails to list its modes (0x%08X); left out", name, static_cast<unsigned>(next));
                failed = true;
                break;
            }
            if (fetched != 1) break;
            if (Terminated(record))
                entry.modes.push_back(record);
            else
                kTrace("registered engine \"%s\": a mode with an unterminated name is left out", name);
            if (next != S_OK) break;
        }
        // A failure drops the whole engine, including modes already read, so the reference goes
        // back here instead of into the list.
        if (failed) {
            engine->Release();
            continue;
        }
        engines.push_back(std::move(entry));
    }
    RegCloseKey(key);
    return engines;
}

class Enumerator final : public ITTSEnumW, public ITTSFindW {
public:
    Enumerator()
    {
        // Registered engines come before the providers, so their modes are listed first and Find()
        // falls back to one of them when there are any. After construction m_modes does not
        // change, which is why Find() and Select() read it without the lock.
        for (RegisteredEngine& engine : RegisteredEngines()) {
            m_engines.push_back(engine.engine);
            for (const TTSMODEINFOW& mode : engine.modes) m_modes.push_back({nullptr, engine.engine, mode});
        }
        for (const std::shared_ptr<TtsProvider>& provider : Providers())
            for (const TTSMODEINFOW& mode : provider->Modes()) m_modes.push_back({provider, nullptr, mode});
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        return AnswerOneOf(iid, IID_ITTSEnumW, static_cast<ITTSEnumW*>(this), IID_ITTSFindW,
                           static_cast<ITTSFindW*>(this), object);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG count, PTTSMODEINFOW records, ULONG* fetched) override
    {
        if (!records && count) return E_POINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        // Of three modes, Next(2) gives two and S_OK, the next Next(2) gives one and S_FALSE, and
        // a further one gives none and S_FALSE.
        ULONG given = 0;
        while (given < count && m_position < m_modes.size()) records[given++] = m_modes[m_position++].info;
        if (fetched) *fetched = given;
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const size_t left = m_modes.size() - m_position;
        // The step is cut to what is left, so m_position stays within the list and the subtraction
        // above cannot wrap. At position 3 of 5, Skip(4) moves to 5 and returns S_FALSE.
        m_position += std::min<size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_position = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(ITTSEnumW** copy) override
    {
        if (!copy) return E_INVALIDARG;
        // The copy constructor reads this object's position, so it runs under this lock. The copy
        // starts at the same position and then moves by itself.
        std::lock_guard<std::mutex> guard(m_lock);
        *copy = new Enumerator(*this);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Find(PTTSMODEINFOW wanted, void*, PTTSMODEINFOW found) override
    {
        if (!wanted || !found) return E_INVALIDARG;
        const auto byId = std::find_if(m_modes.begin(), m_modes.end(),
                                       [&](const Mode& mode) { return IsEqualGUID(mode.info.gModeID, wanted->gModeID); });
        // The wanted name ends within its field, whatever the caller left after it.
        const std::u16string_view name(wanted->szModeName,
                                       std::find(wanted->szModeName, wanted->szModeName + TTSI_NAMELEN, 0) - wanted->szModeName);
        // A name matches as a prefix: "Ann" finds a mode called "Anna". An empty name matches
        // nothing, since it would otherwise fit every mode.
        const auto byName = std::find_if(m_modes.begin(), m_modes.end(), [&](const Mode& mode) {
            return !name.empty() && std::u16string_view(mode.info.szModeName).substr(0, name.size()) == name;
        });
        // Takes the mode with the wanted id, else the first name match, else the first mode of
        // all. So S_OK does not mean the wanted mode was found: the caller must look at the
        // record. S_FALSE means there are no modes.
        const auto chosen = byId != m_modes.end() ? byId : byName != m_modes.end() ? byName : m_modes.begin();
        if (chosen == m_modes.end()) {
            *found = TTSMODEINFOW{};
            return S_FALSE;
        }
        *found = chosen->info;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Select(GUID modeId, ITTSCentralW** central, IUnknown* audio) override
    {
        if (!central) return E_POINTER;
        *central = nullptr;
        if (!audio) return E_INVALIDARG;
        auto found = std::find_if(m_modes.begin(), m_modes.end(),
                                  [&](const Mode& mode) { return IsEqualGUID(mode.info.gModeID, modeId); });
        if (found == m_modes.end()) return E_INVALIDARG;
        // A registered engine's mode: the engine opens it and hands back its own central.
        if (found->engine) return found->engine->Select(modeId, central, audio);

        TtsDestination destination;
        IAudioMultiMediaDevice* device = nullptr;
        // Tells the two destinations apart by what the object answers: a wave device gives its
        // number, else it must be a file destination. The device interface is released at once, as
        // the central keeps its own reference to the audio object.
        if (SUCCEEDED(audio->QueryInterface(IID_IAudioMultiMediaDevice, reinterpret_cast<void**>(&device)))) {
            device->DeviceNumGet(&destination.waveDevice);
            device->Release();
        } else if (TtsAudioOut* file = FileAudioOutOf(audio)) {
            destination.file = file;  // the central holds the destination
        } else {
            return E_INVALIDARG;
        }

        TtsProvider& provider = *found->provider;
        std::unique_ptr<TtsVoice> voice;
        const HRESULT hr = provider.CreateVoice(modeId, destination, &voice);
        if (FAILED(hr)) return hr;
        if (!voice) return E_FAIL;
        // Created with one reference, which passes to the caller on success. If Start() fails,
        // Release() drops it and so deletes the object and its voice.
        auto* made = new Central(found->info, provider.Limits(modeId), std::move(voice), audio);
        if (!made->Start()) {
            made->Release();
            return E_OUTOFMEMORY;
        }
        *central = made;
        return S_OK;
    }

private:
    // Exactly one of provider and engine is set, and Select() branches on engine. The engine
    // pointer is not counted here.
    struct Mode {
        std::shared_ptr<TtsProvider> provider;  // a built-in provider's mode, or
        ITTSEnumW* engine;                      // a registered engine's (held by m_engines)
        TTSMODEINFOW info;
    };

    // A copy holds the engines too (called under other's lock).
    Enumerator(const Enumerator& other) : m_engines(other.m_engines), m_modes(other.m_modes), m_position(other.m_position)
    {
        // The copied pointers need their own references, because each enumerator's destructor
        // releases every engine it lists.
        for (ITTSEnumW* engine : m_engines) engine->AddRef();
    }

    // The engines' enumerators live as long as this one, so their servers stay loaded.
    ~Enumerator()
    {
        for (ITTSEnumW* engine : m_engines) engine->Release();
    }
    std::atomic<ULONG> m_refs{1};
    std::mutex m_lock;
    std::vector<ITTSEnumW*> m_engines;
    std::vector<Mode> m_modes;
    size_t m_position = 0;
};

}  // namespace

// Gives the function that makes the class, or null when the CLSID is not one of these three.
ClassFactory FindBuiltInClass(REFCLSID clsid) noexcept
{
    if (IsEqualCLSID(clsid, CLSID_TTSEnumerator)) return &MakeInstance<Enumerator>;
    if (IsEqualCLSID(clsid, CLSID_MMAudioDest)) return &MakeWaveAudioDest;
    if (IsEqualCLSID(clsid, CLSID_AudioDestFile)) return &MakeFileAudioDest;
    return nullptr;
}

// An empty list counts as a choice too: the flag keeps Providers() from reading the environment
// later. Enumerators already made keep the modes and providers they started with.
void SetTtsProviders(std::vector<std::shared_ptr<TtsProvider>> providers)
{
    std::lock_guard<std::mutex> guard(g_providersLock);
    g_providers = std::move(providers);
    g_providersChosen = true;
}

void ChooseTtsProvidersFromEnvironment()
{
    // The list is built before SetTtsProviders takes the lock, so reading a mode list does not
    // hold up other callers.
    SetTtsProviders(ProvidersFromEnvironment());
}

std::string Utf16ToUtf8(std::u16string_view text)
{
    // An empty text leaves early because the converter treats a length of 0 as an error.
    if (text.empty()) return {};
    // The converter puts U+FFFD for what is not UTF-16 (a lone surrogate).
    const int length = static_cast<int>(text.size());
    // The first call measures, the second fills: a single U+00E9 is one unit in and two bytes out.
    // The length is passed, so no terminator is counted, and a failed measure gives an empty
    // string.
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), length, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

std::u16string Utf8ToUtf16(std::string_view utf8)
{
    // The same two steps the other way. Empty input makes the converter return 0, which gives an
    // empty string here.
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::u16string wide(static_cast<size_t>(length > 0 ? length : 0), u'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

TTSMODEINFOW ModeRecord(const TtsModeText& mode)
{
    // Zeroed first, so the fields not set below, such as szStyle, read as zero or empty. The
    // mode's name also serves as the speaker's.
    TTSMODEINFOW record{};
    record.gEngineID = mode.engine;
    CopyName(record.szMfgName, TTSI_NAMELEN, mode.manufacturer);
    CopyName(record.szProductName, TTSI_NAMELEN, mode.product);
    record.gModeID = mode.mode;
    CopyName(record.szModeName, TTSI_NAMELEN, mode.name);
    record.language.LanguageID = mode.language;
    CopyName(record.language.szDialect, LANG_LEN, mode.dialect);
    CopyName(record.szSpeaker, TTSI_NAMELEN, mode.name);
    record.wGender = mode.gender;
    record.wAge = mode.age;
    return record;
}

void CopyName(WCHAR* field, size_t capacity, std::u16string_view text)
{
    // With no room even for the terminator nothing is written; without this check capacity - 1
    // would wrap. Longer texts are cut: "Anna" into a field of 4 gives "Ann" and the zero.
    if (capacity == 0) return;
    const size_t length = std::min(text.size(), capacity - 1);
    std::copy_n(text.data(), length, field);
    field[length] = 0;
}

void LogSpeech(const char* what, REFGUID mode, const std::string& utf8)
{
    const char* path = std::getenv("KELM_SPEECH_LOG");
    if (!path || !*path) return;
    static std::mutex logLock;
    std::string line = std::string(what) + "\t" + GuidToString(mode);
    // One line per call: the name, the mode and, for TextData, the text. The 'T' test keeps the
    // text column even when the text is empty; AudioReset passes none and has two columns.
    if (!utf8.empty() || what[0] == 'T') {
        line += '\t';
        // Tabs and line breaks in the text become spaces, so a record stays on one line with its
        // columns intact. The cast matters where char is signed: UTF-8 bytes from 0x80 up would be
        // negative and be replaced as well.
        for (char c : utf8) line += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
    }
    line += '\n';
    // Keeps lines from different threads of this process whole. The file is opened to append and
    // closed for each line, so a reader sees each one as soon as it is written; if it cannot be
    // opened, the line is dropped.
    std::lock_guard<std::mutex> guard(logLock);
    if (FILE* file = std::fopen(path, "ab")) {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fclose(file);
    }
}

}  // namespace kelm::com

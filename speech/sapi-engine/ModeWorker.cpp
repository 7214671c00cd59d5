/*
 * Speaks a mode's queued texts on a thread of its own. The public methods only set request flags
 * under m_lock and signal; the thread looks at them in Control, between pieces, words and writes.
 * Run takes the front text, the Speak methods cut it into readings, RenderAndDeliver turns each
 * into PCM and Deliver feeds that to the audio destination. Whatever interrupts this travels back
 * up as a Step, and Run then ends the text, cleans up after a reset or leaves. m_hIdle tells
 * waiting callers that no text is held or that the thread rests in a pause.
 */
#include "speech/sapi-engine/ModeWorker.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/ByteCodec.h"
#include "platform/Trace.h"
#include "platform/WinSync.h"
#include "speech/driver/quodrv32.h"
#include "speech/sapi-engine/ControlTags.h"
#include "speech/sapi-engine/PcmRender.h"
#include "speech/sapi-engine/TextPreparation.h"
#include "speech/textanalysis/quolib32.h"

namespace kelm::velsapi {
namespace {

constexpr platform::TraceTag kTrace("VelSapi worker");
// Pause and Reset stop waiting after these times and return; the request itself stays set.
constexpr DWORD kPauseWaitMs = 3000;
constexpr DWORD kResetWaitMs = 1000;
constexpr size_t kPhoneticPieceBytes = 200;
constexpr size_t kWriteAtLeast = 1000;

// The text being spoken, the worker's own copy: the mode object may drop its queue entry
// (AudioReset) while the worker still holds it.
struct Item {
    DWORD serial = 0;
    std::u16string text;
    VOICECHARSET charset = CHARSET_TEXT;
    ITTSBufNotifySinkW* sink = nullptr;  // one reference of the worker's
};

// How a step left the text: go on, the text is over (spoken or failed), a reset, the end.
enum class Step { Go, Ended, Reset, Quit };

// Control characters end a piece as well, though SpeakPhonetic does not keep them in it.
bool EndsPhoneticPiece(unsigned char c)
{
    return c < 32 || c == '!' || c == ',' || c == '.' || c == '?' || c == 0xA1 || c == 0xA4;  // ｡ ､
}

class ModeWorker final : public IModeWorker {
public:
    explicit ModeWorker(TtsModeObject& mode)
        : m_mode(mode),
          m_hSignal(CreateEventA(nullptr, FALSE, FALSE, nullptr)),
          m_hIdle(CreateEventA(nullptr, TRUE, TRUE, nullptr))
    {
    }
    ~ModeWorker() override
    {
        // The thread waits on both events, so it must be joined before they are closed.
        Stop();
        if (m_hSignal) CloseHandle(m_hSignal);
        if (m_hIdle) CloseHandle(m_hIdle);
    }

    void Start() override
    {
        // The thread is made on the first Start and then reused. While the mode is paused no work
        // is flagged; Resume does that later.
        if (!m_thread.joinable()) {
            try {
                m_thread = std::thread(&ModeWorker::Run, this);
            } catch (const std::system_error&) {
                kTrace("no worker thread could be made");
                return;
            }
        }
        if (!m_mode.m_bPaused) Request([this] { m_bWork = true; });
    }
    void Pause() override
    {
        // With no text in hand there is nothing to hold, and a pause flag left behind would stop
        // the next text.
        if (!m_thread.joinable() || IsIdle()) return;
        Request([this] { m_bPause = true; });
        WaitForSingleObject(m_hIdle, kPauseWaitMs);
    }
    bool Reset() override
    {
        const bool busy = m_thread.joinable() && !IsIdle();
        if (busy) {
            Request([this] { m_bReset = true; });
            WaitForSingleObject(m_hIdle, kResetWaitMs);
        } else {
            // A worker held by a pause drops its text when it is let go.
            Request([this] {
                if (m_bHolding) m_bReset = true;
            });
        }
        // Lets go a worker held in a pause. If none is held, Run clears the flag when it next
        // takes up work.
        Request([this] { m_bResume = true; });
        return busy;
    }
    void Resume() override
    {
        // Cleared before the worker is woken, as Control would otherwise turn this resume into a
        // reset.
        m_mode.m_bResetDuringPause = false;
        Request([this] {
            m_bResume = true;
            m_bWork = true;
        });
    }
    void Stop() override
    {
        if (!m_thread.joinable()) return;
        // The worker itself must not come here, since a thread cannot join itself.
        Request([this] { m_bQuit = true; });
        m_thread.join();
    }

private:
    template <class Change>
    void Request(Change change)
    {
        {
            const std::lock_guard<std::mutex> guard(m_lock);
            change();
        }
        // The event stays set until a wait takes it, so a request made between the worker's look
        // at the flags and its wait is not lost.
        SetEvent(m_hSignal);
    }
    bool IsIdle() const { return WaitForSingleObject(m_hIdle, 0) == WAIT_OBJECT_0; }
    // Only looks: the reset flag stays set for Control to take. The renderer polls this to break
    // off early.
    bool QuitOrReset()
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        return m_bQuit || m_bReset;
    }

    void Run();
    bool TakeItem(Item& item);
    void EndItem(const Item& item);
    Step Control();
    Step SpeakText(const Item& item);
    Step SpeakPhonetic(const Item& item);
    Step RenderAndDeliver(const std::string& reading, bool phonetic);
    Step Deliver(const std::vector<BYTE>& bytes);

    TtsModeObject& m_mode;
    HANDLE m_hSignal;  // auto-reset: a request came
    HANDLE m_hIdle;    // manual: the worker holds no text, or waits in a pause
    std::thread m_thread;
    std::mutex m_lock;  // the requests below
    bool m_bWork = false;
    bool m_bPause = false;
    bool m_bReset = false;
    bool m_bResume = false;
    bool m_bQuit = false;
    bool m_bHolding = false;  // waiting in a pause with a text
};

void ModeWorker::Run()
{
    DWORD free = 0;
    if (SUCCEEDED(m_mode.AudioDest()->FreeSpace(&free, nullptr))) m_mode.m_dwFreeSpace = free;
    for (;;) {
        SetEvent(m_hIdle);
        for (;;) {
            {
                const std::lock_guard<std::mutex> guard(m_lock);
                if (m_bQuit) return;
                if (m_bWork) {
                    m_bWork = false;
                    // A reset that finds no text in hand cancels the pending work along with
                    // itself.
                    if (m_bReset) {
                        m_bReset = false;
                        continue;
                    }
                    // A resume left over from a Reset or Resume without a pause would end the next
                    // pause at once.
                    m_bResume = false;
                    break;
                }
            }
            WaitForSingleObject(m_hSignal, INFINITE);
        }
        Item item;
        // Work may be flagged with nothing queued, as Resume does so without looking at the queue.
        if (!TakeItem(item)) {
            m_mode.m_bRunning = false;
            continue;
        }
        ResetEvent(m_hIdle);
        m_mode.ApplyVoiceSettings();
        if (item.sink) item.sink->TextDataStarted(m_mode.Position());
        const Step ending = item.charset == CHARSET_ENGINEPHONETIC ? SpeakPhonetic(item) : SpeakText(item);
        if (ending == Step::Quit) {
            if (item.sink) item.sink->Release();
            return;
        }
        if (ending == Step::Reset) {
            {
                // The mode object drops every queued text after the reset: none is taken.
                const std::lock_guard<std::mutex> guard(m_lock);
                m_bWork = false;
            }
            // The driver's generation is dropped first, then the sound already handed over is
            // stopped and flushed before the device is given up. TextDataDone is not sent for such
            // a text.
            VMGeneratePcmReset();
            m_mode.Audio()->Stop();
            m_mode.Audio()->Flush();
            m_mode.Audio()->UnClaim();
            m_mode.m_bClaimed = false;
            m_mode.m_bHasWork = false;
            m_mode.m_bRunning = false;
        } else {
            EndItem(item);
        }
        if (item.sink) item.sink->Release();
    }
}

bool ModeWorker::TakeItem(Item& item)
{
    const std::lock_guard<std::mutex> guard(m_mode.QueueLock());
    if (m_mode.Queue().empty()) return false;
    QueuedText& first = m_mode.Queue().front();
    item.serial = first.serial;
    item.charset = first.charset;
    // The bytes are little-endian UTF-16 up to the first zero unit: 41 00 42 00 00 00 gives "AB".
    // An odd last byte is ignored.
    for (size_t at = 0; at + 1 < first.bytes.size(); at += 2) {
        const char16_t c = static_cast<char16_t>(platform::LoadLe16(&first.bytes[at]));
        if (c == 0) break;
        item.text += c;
    }
    item.sink = first.sink;
    // Taken under the queue lock, because the entry and its own reference may be gone once the
    // lock is free. The entry stays at the front until EndItem removes it.
    if (item.sink) item.sink->AddRef();
    first.started = true;
    return true;
}

void ModeWorker::EndItem(const Item& item)
{
    if (item.sink) item.sink->TextDataDone(m_mode.Position(), 0);
    ITTSBufNotifySinkW* queued = nullptr;
    bool more = false;
    {
        const std::lock_guard<std::mutex> guard(m_mode.QueueLock());
        auto& queue = m_mode.Queue();
        // The entry may have been dropped while the text was spoken; the serial keeps a different
        // one from being removed in its place.
        if (!queue.empty() && queue.front().serial == item.serial) {
            queued = queue.front().sink;
            queue.erase(queue.begin());
        }
        more = !queue.empty();
    }
    // The queue's reference, released outside the lock because this call enters the client's
    // object.
    if (queued) queued->Release();
    // With more text waiting the audio stays claimed, and Run goes straight on to the next entry.
    if (more) {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_bWork = true;
        return;
    }
    m_mode.m_bRunning = false;
    m_mode.Audio()->UnClaim();
    m_mode.m_bPaused = false;
    m_mode.m_bClaimed = false;
    m_mode.m_bHasWork = false;
}

Step ModeWorker::Control()
{
    std::unique_lock<std::mutex> guard(m_lock);
    // Quit comes before reset and reset before pause, so a worker told to end never settles into a
    // pause.
    if (m_bQuit) return Step::Quit;
    if (m_bReset) {
        m_bReset = false;
        return Step::Reset;
    }
    if (!m_bPause) return Step::Go;
    m_bPause = false;
    // Set before the idle event: a Reset that sees the worker idle depends on this flag to know a
    // text is still held.
    m_bHolding = true;
    guard.unlock();
    SetEvent(m_hIdle);
    for (;;) {
        guard.lock();
        if (m_bQuit) return Step::Quit;
        if (m_bResume) {
            m_bResume = false;
            // Resume flags work too, but here the held text simply goes on; EndItem raises the
            // flag again if others wait.
            m_bWork = false;
            m_bHolding = false;
            const bool reset = m_bReset || m_mode.m_bResetDuringPause;
            m_bReset = false;
            guard.unlock();
            ResetEvent(m_hIdle);
            DWORD free = 0;
            // The destination may have drained during the pause, so its room is read again.
            if (SUCCEEDED(m_mode.AudioDest()->FreeSpace(&free, nullptr))) m_mode.m_dwFreeSpace = free;
            return reset ? Step::Reset : Step::Go;
        }
        guard.unlock();
        WaitForSingleObject(m_hSignal, INFINITE);
    }
}

Step ModeWorker::SpeakText(const Item& item)
{
    const std::u16string_view text = item.text;
    for (size_t cursor = 0; cursor < text.size();) {
        if (const Step step = Control(); step != Step::Go) return step;
        const size_t pieceStart = cursor;
        const Piece piece = CutPiece(text, cursor);
        if (piece.kind == Piece::Kind::Tag) {
            TagEffect effect;
            {
                const std::lock_guard<std::recursive_mutex> guard(m_mode.SettingsLock());
                effect = InterpretTag(piece.text, m_mode.TagTarget());
            }
            if (effect.bookmark && item.sink) item.sink->BookMark(m_mode.Position(), *effect.bookmark);
            if (effect.pauseMs) {
                const WaveChoice& wave = m_mode.Wave();
                // Whole bytes per millisecond, rounded down: 11025 Hz at 16 bits gives 22, so a
                // pause of 1000 ms becomes 22000 bytes. Silence is 0x80 for unsigned 8-bit samples
                // and 0 for 16-bit ones.
                const DWORD bytesPerMs = wave.rate * (wave.bits / 8) / 1000;
                const std::vector<BYTE> silence(static_cast<size_t>(bytesPerMs) * *effect.pauseMs,
                                                wave.bits == 8 ? 0x80 : 0);
                if (const Step step = Deliver(silence); step != Step::Go) return step;
            }
            continue;
        }
        VoiceSetting setting;
        {
            const std::lock_guard<std::recursive_mutex> guard(m_mode.SettingsLock());
            // A fresh copy for each piece, so a tag or a dialog takes effect from the next piece
            // on.
            setting = m_mode.ModeSetting();
        }
        const std::string cp932 = PrepareTextPiece(piece.text, setting);
        // The piece's start counted in CP932 bytes: two kanji before it make 4.
        const auto pieceOffset = static_cast<DWORD>(ToCp932(text.substr(0, pieceStart)).size());
        for (size_t at = 0; at < cp932.size();) {
            if (const Step step = Control(); step != Step::Go) return step;
            std::string reading;
            int used = 0;
            {
                // Held over both driver calls, so the reading switch set for this mode is still in
                // force when VMConvert runs. The exchange uses up the emphasis, which marks one
                // reading only.
                const std::lock_guard<std::mutex> guard(ConvertLock());
                if (m_mode.m_bEmphasis.exchange(false)) reading = "<";
                VMSetBouYomi(setting[VoiceSetting::kAddressContext] != 0 ? 1 : 0);
                char out[256] = {};
                used = VMConvert(cp932.c_str() + at, out);
                reading += out;
            }
            if (item.sink) item.sink->WordPosition(m_mode.Position(), pieceOffset + static_cast<DWORD>(at));
            // When the converter takes nothing, one byte is skipped so that the loop still reaches
            // its end.
            at += used > 0 ? static_cast<size_t>(used) : 1;
            if (const Step step = RenderAndDeliver(reading, false); step != Step::Go) return step;
        }
    }
    return Step::Ended;
}

Step ModeWorker::SpeakPhonetic(const Item& item)
{
    const std::string cp932 = ToCp932(item.text);
    for (size_t at = 0; at < cp932.size();) {
        if (const Step step = Control(); step != Step::Go) return step;
        std::string piece;
        // A piece ends with its punctuation mark, kept in it, or at 200 bytes: "ｱ,ｲ" is spoken as
        // "ｱ," and "ｲ". A lone control character leaves an empty piece, which RenderAndDeliver
        // passes over.
        while (at < cp932.size() && piece.size() < kPhoneticPieceBytes) {
            const auto c = static_cast<unsigned char>(cp932[at++]);
            if (c >= 32) piece += static_cast<char>(c);
            if (EndsPhoneticPiece(c)) break;
        }
        if (const Step step = RenderAndDeliver(piece, true); step != Step::Go) return step;
    }
    return Step::Ended;
}

Step ModeWorker::RenderAndDeliver(const std::string& reading, bool phonetic)
{
    if (reading.empty()) return Step::Go;
    std::optional<std::vector<BYTE>> bytes;
    try {
        const std::lock_guard<std::recursive_mutex> guard(RenderLock());
        // Applied again under the render lock, so that the settings in the driver are this mode's
        // when the reading is rendered.
        m_mode.ApplyVoiceSettings();
        bytes = RenderReading(reading.c_str(), m_mode.Wave(), [this] { return QuitOrReset(); });
    } catch (const std::bad_alloc&) {
        VMGeneratePcmReset();
        kTrace("no memory for the speech of a piece: the text ends");
        return Step::Ended;
    }
    if (!bytes) {
        // No bytes means either an interruption or a refusal. For an interruption Control takes
        // the request and names the step; a refused reading is skipped in phonetic text but ends
        // ordinary text.
        if (QuitOrReset()) return Control();
        kTrace("the driver refused the reading %s", reading.c_str());
        return phonetic ? Step::Go : Step::Ended;
    }
    return Deliver(*bytes);
}

Step ModeWorker::Deliver(const std::vector<BYTE>& bytes)
{
    const size_t frame = m_mode.Wave().bits == 8 ? 1 : 2;
    DWORD lastFree = 0xFFFFFFFFu;
    int samePolls = 0;
    int refusals = 0;
    for (size_t at = 0; at < bytes.size();) {
        if (const Step step = Control(); step != Step::Go) return step;
        DWORD free = 0;
        if (FAILED(m_mode.AudioDest()->FreeSpace(&free, nullptr))) free = 0;
        m_mode.m_dwFreeSpace = free;
        // Counts polls in a row with unchanged room. With 5000 bytes left and 600 free, the third
        // poll brings this to 2 and the 600 are written; a small room that still changes is left
        // to grow to kWriteAtLeast.
        samePolls = free == lastFree ? samePolls + 1 : 0;
        lastFree = free;
        const size_t left = bytes.size() - at;
        size_t take = 0;
        if (free >= left)
            take = left;
        else if (free >= kWriteAtLeast || (free > 0 && samePolls >= 2))
            take = free;
        // Never splits a 16-bit sample: a room of 601 bytes takes 600.
        take -= take % frame;
        if (take == 0) {
            // Waits on the request signal, not a plain sleep, so a pause or reset cuts the wait
            // short.
            WaitForSingleObject(m_hSignal, kPollMs);
            continue;
        }
        if (const HRESULT hr = m_mode.AudioDest()->DataSet(const_cast<BYTE*>(&bytes[at]), static_cast<DWORD>(take));
            FAILED(hr)) {
            // Counts refusals in a row, as a successful write sets it back to 0. After each one
            // the device is claimed and started, and the same bytes are offered again.
            if (++refusals >= kDataSetTries) {
                kTrace("the destination refused %zu bytes %d times (%08X): the text ends", take, refusals,
                       static_cast<unsigned>(hr));
                return Step::Ended;
            }
            m_mode.Audio()->Claim();
            m_mode.Audio()->Start();
            m_mode.m_bClaimed = true;
            continue;
        }
        refusals = 0;
        at += take;
    }
    return Step::Go;
}

}  // namespace

std::unique_ptr<IModeWorker> MakeModeWorker(TtsModeObject& mode) { return std::make_unique<ModeWorker>(mode); }

}  // namespace kelm::velsapi

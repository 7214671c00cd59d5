// The wave-device and file destinations, for providers (the device number, the file's
// TtsAudioOut) and for engines that drive them (IAudio, IAudioDest and their notices).
#include "platform/com/AudioDest.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ByteCodec.h"
#include "platform/Trace.h"
#include "platform/WinTime.h"
#include "platform/audio/WaveDevice.h"

namespace kelm::com {

namespace {

constexpr kelm::platform::TraceTag kTrace("KELM_TTS");

using kelm::com::RefCounted;

using kelm::platform::LoadLe16;
using kelm::platform::LoadLe32;
using kelm::platform::StoreLe16;
using kelm::platform::StoreLe32;

// Asked for by Select only: gives the file destination itself, to reach its TtsAudioOut.
constexpr IID kIidFileAudioDest = {0x7E2D5F11, 0x3C4B, 0x4A19, {0xB1, 0x62, 0x0D, 0x4E, 0x8A, 0x27, 0x93, 0x5C}};

constexpr size_t kWaveFormatBytes = 18;

/// A mono PCM format as the destinations keep it.
struct PcmFormat {
    DWORD rate = 22050;
    WORD bits = 16;
    WORD BlockAlign() const { return static_cast<WORD>(bits / 8); }
    DWORD BytesPerSecond() const { return rate * BlockAlign(); }
    bool operator==(const PcmFormat&) const = default;
};

// Reads a WAVEFORMATEX field by field; only mono PCM at 8 or 16 bits whose block and byte
// rate agree with it is taken.
bool ReadFormat(const SDATA& data, PcmFormat* format)
{
    if (!data.pData || data.dwSize < 16) return false;
    const auto* bytes = static_cast<const BYTE*>(data.pData);
    const WORD tag = LoadLe16(bytes), channels = LoadLe16(bytes + 2);
    const DWORD rate = LoadLe32(bytes + 4), perSecond = LoadLe32(bytes + 8);
    const WORD align = LoadLe16(bytes + 12), bits = LoadLe16(bytes + 14);
    if (tag != WAVE_FORMAT_PCM || channels != 1 || (bits != 8 && bits != 16)) return false;
    if (rate < 1000 || rate > 192000 || align != bits / 8 || perSecond != rate * align) return false;
    *format = PcmFormat{rate, bits};
    return true;
}

WAVEFORMATEX DeviceFormat(const PcmFormat& format)
{
    return WAVEFORMATEX{WAVE_FORMAT_PCM, 1, format.rate, format.BytesPerSecond(), format.BlockAlign(), format.bits, 0};
}

// ---------------------------------------------------------------------------------------
// The notices of a destination, on a thread of their own.

struct Notice {
    enum class Kind { Start, Stop, Space, Mark, Task } kind;
    DWORD value = 0;  // stop reason, free bytes, mark
    BOOL flag = FALSE;
    std::function<void()> task;  // Task: the destination's own housekeeping
};

// The thread starts with the first notice. A notice with no sink passed is dropped. The
// state is shared with the thread, so a destination released from inside a notice (the
// thread then goes on alone and ends) leaves nothing behind it.
class NoticeThread {
public:
    ~NoticeThread() { Shutdown(); }

    /// Ends the thread (a notice being given ends first, unless this is inside it); later
    /// notices are dropped.
    void Shutdown()
    {
        {
            std::lock_guard<std::mutex> guard(m_state->lock);
            m_state->quit = true;
            m_state->queue.clear();
        }
        m_state->changed.notify_all();
        if (!m_thread.joinable()) return;
        if (std::this_thread::get_id() == m_thread.get_id())
            m_thread.detach();
        else
            m_thread.join();
    }

    void Post(Notice notice)
    {
        {
            std::lock_guard<std::mutex> guard(m_state->lock);
            if (m_state->quit) return;
            if (notice.kind != Notice::Kind::Task && !m_state->sink) return;
            m_state->queue.push_back(std::move(notice));
            if (!m_thread.joinable()) m_thread = std::thread(&NoticeThread::Run, m_state);
        }
        m_state->changed.notify_all();
    }

    /// Replaces the sink; a call to the old one on the thread ends first (unless this is
    /// that call).
    void SetSink(IAudioDestNotifySink* sink)
    {
        if (sink) sink->AddRef();
        IAudioDestNotifySink* old = nullptr;
        {
            std::unique_lock<std::mutex> guard(m_state->lock);
            if (std::this_thread::get_id() != m_thread.get_id())
                m_state->changed.wait(guard, [&] { return !m_state->busy; });
            old = m_state->sink;
            m_state->sink = sink;
        }
        if (old) old->Release();
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<Notice> queue;
        IAudioDestNotifySink* sink = nullptr;  // one reference
        bool busy = false;
        bool quit = false;
        ~State()
        {
            if (sink) sink->Release();
        }
    };

    static void Run(std::shared_ptr<State> state)
    {
        std::unique_lock<std::mutex> guard(state->lock);
        for (;;) {
            state->changed.wait(guard, [&] { return state->quit || !state->queue.empty(); });
            if (state->quit) return;
            Notice notice = std::move(state->queue.front());
            state->queue.pop_front();
            IAudioDestNotifySink* sink = state->sink;
            if (!sink && notice.kind != Notice::Kind::Task) continue;
            state->busy = true;
            guard.unlock();
            switch (notice.kind) {
            case Notice::Kind::Start: sink->AudioStart(); break;
            case Notice::Kind::Stop: sink->AudioStop(static_cast<WORD>(notice.value)); break;
            case Notice::Kind::Space: sink->FreeSpace(notice.value, FALSE); break;
            case Notice::Kind::Mark: sink->BookMark(notice.value, notice.flag); break;
            case Notice::Kind::Task: notice.task(); break;
            }
            guard.lock();
            state->busy = false;
            state->changed.notify_all();
        }
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::thread m_thread;
};

// ---------------------------------------------------------------------------------------
// What both destinations share: the format, the claim, the positions, the bookmarks.

class EngineAudio : public IAudio, public IAudioDest {
public:
    HRESULT STDMETHODCALLTYPE LevelGet(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LevelSet(DWORD) override { return E_NOTIMPL; }

    HRESULT STDMETHODCALLTYPE PassNotify(PVOID sink, IID iid) override
    {
        if (sink && !IsEqualIID(iid, IID_IAudioDestNotifySink)) return E_NOINTERFACE;
        m_notices.SetSink(static_cast<IAudioDestNotifySink*>(sink));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PosnGet(PQWORD position) override
    {
        if (!position) return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_lock);
        *position = m_played;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TotalGet(PQWORD total) override
    {
        if (!total) return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_lock);
        *total = m_total;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ToFileTime(PQWORD position, FILETIME* time) override
    {
        if (!position || !time) return E_INVALIDARG;
        QWORD played;
        DWORD perSecond;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            played = m_played;
            perSecond = m_format.BytesPerSecond();
        }
        FILETIME now{};
        GetSystemTimeAsFileTime(&now);
        const uint64_t wall = (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
        // 100 ns units from the audio played now to `position`, either way.
        const auto span = [perSecond](QWORD bytes) { return bytes * 10'000'000u / perSecond; };
        const uint64_t when = *position >= played ? wall + span(*position - played) : wall - span(played - *position);
        time->dwLowDateTime = static_cast<DWORD>(when);
        time->dwHighDateTime = static_cast<DWORD>(when >> 32);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE WaveFormatGet(PSDATA format) override
    {
        if (!format) return E_INVALIDARG;
        auto* bytes = static_cast<BYTE*>(CoTaskMemAlloc(kWaveFormatBytes));
        if (!bytes) return E_OUTOFMEMORY;
        const WAVEFORMATEX wave = DeviceFormat(Format());
        StoreLe16(bytes, wave.wFormatTag);
        StoreLe16(bytes + 2, wave.nChannels);
        StoreLe32(bytes + 4, wave.nSamplesPerSec);
        StoreLe32(bytes + 8, wave.nAvgBytesPerSec);
        StoreLe16(bytes + 12, wave.nBlockAlign);
        StoreLe16(bytes + 14, wave.wBitsPerSample);
        StoreLe16(bytes + 16, 0);
        *format = SDATA{bytes, kWaveFormatBytes};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE WaveFormatSet(SDATA data) override
    {
        PcmFormat format;
        if (!ReadFormat(data, &format)) return AUDERR_WAVEFORMATNOTSUPPORTED;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Released but still playing out counts as claimed: the device plays the old format.
            if (m_claimed || m_deviceOpen) return AUDERR_ALREADYCLAIMED;
        }
        if (!Accepts(format)) return AUDERR_WAVEFORMATNOTSUPPORTED;
        std::lock_guard<std::mutex> guard(m_lock);
        m_format = format;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE BookMark(DWORD mark) override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_marks.push_back({m_total, mark});
        }
        PassMarks(FALSE);
        return S_OK;
    }

protected:
    virtual ~EngineAudio() = default;

    /// The engine's interfaces for QueryInterface; null for any other `iid`.
    IUnknown* EngineInterface(REFIID iid)
    {
        if (IsEqualIID(iid, IID_IAudio)) return static_cast<IAudio*>(this);
        if (IsEqualIID(iid, IID_IAudioDest)) return static_cast<IAudioDest*>(this);
        return nullptr;
    }

    /// Whether the destination can take `format` now (called outside the lock).
    virtual bool Accepts(const PcmFormat& format) = 0;

    PcmFormat Format()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_format;
    }

    /// Gives the notices of the marks the played position has reached.
    void PassMarks(BOOL flushed)
    {
        std::vector<DWORD> reached;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            while (!m_marks.empty() && m_marks.front().at <= m_played) {
                reached.push_back(m_marks.front().mark);
                m_marks.pop_front();
            }
        }
        for (DWORD mark : reached) m_notices.Post({Notice::Kind::Mark, mark, flushed, {}});
    }

    /// The sound begins (a start notice) unless it is on; under m_lock.
    void SoundOnLocked()
    {
        if (m_soundOn) return;
        m_soundOn = true;
        m_notices.Post({Notice::Kind::Start, 0, FALSE, {}});
    }
    /// The sound ends (a stop notice for `reason`) if it was on; under m_lock.
    void SoundOffLocked(DWORD reason)
    {
        if (!m_soundOn) return;
        m_soundOn = false;
        m_notices.Post({Notice::Kind::Stop, reason, FALSE, {}});
    }

    struct Mark {
        QWORD at;
        DWORD mark;
    };

    NoticeThread m_notices;  // first made, last gone: the members below may post to it
    std::mutex m_lock;       // the members below
    PcmFormat m_format;
    bool m_claimed = false;
    bool m_deviceOpen = false;  // a device plays the format (released, still playing out)
    bool m_started = false;
    bool m_soundOn = false;
    QWORD m_total = 0;   // bytes written
    QWORD m_played = 0;  // bytes played (or dropped)
    std::deque<Mark> m_marks;
};

// ---------------------------------------------------------------------------------------
// The wave-device destination.

class WaveAudioDest final : public RefCounted<WaveAudioDest, IAudioMultiMediaDevice, EngineAudio> {
public:
    ~WaveAudioDest() override
    {
        m_notices.Shutdown();  // no housekeeping runs on members going now
        std::lock_guard<std::mutex> device(m_deviceLock);
        if (!m_wave) return;
        (void)waveOutReset(m_wave);
        ForgetPlayedBlocks();
        (void)waveOutClose(m_wave);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        const bool own = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IAudioMultiMediaDevice);
        return Answer(own ? static_cast<IAudioMultiMediaDevice*>(this) : EngineInterface(iid), object);
    }

    HRESULT STDMETHODCALLTYPE DeviceNumSet(DWORD deviceId) override
    {
        m_device = deviceId;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DeviceNumGet(DWORD* deviceId) override
    {
        if (!deviceId) return E_POINTER;
        *deviceId = m_device;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Claim() override
    {
        std::lock_guard<std::mutex> device(m_deviceLock);
        if (!m_wave) {
            const WAVEFORMATEX format = DeviceFormat(Format());
            HWAVEOUT wave = nullptr;
            const MMRESULT opened = waveOutOpen(&wave, m_device, &format, reinterpret_cast<DWORD_PTR>(&Callback),
                                                reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION);
            if (opened != MMSYSERR_NOERROR) {
                kTrace("the wave destination cannot open device %d (%u)", static_cast<int>(m_device.load()), opened);
                return opened == WAVERR_BADFORMAT ? AUDERR_WAVEFORMATNOTSUPPORTED : AUDERR_DEVICEFAILED;
            }
            (void)waveOutPause(wave);  // nothing plays before Start
            m_wave = wave;
            std::lock_guard<std::mutex> guard(m_lock);
            m_started = false;
            m_deviceOpen = true;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_claimed = true;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE UnClaim() override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_claimed = false;
        }
        CloseWhenDone();
        return S_OK;
    }

    // Device calls are made outside m_lock: the device's callback takes it.
    HRESULT STDMETHODCALLTYPE Start() override
    {
        std::lock_guard<std::mutex> device(m_deviceLock);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_claimed || !m_wave) return AUDERR_NOTCLAIMED;
        }
        (void)waveOutRestart(m_wave);
        std::lock_guard<std::mutex> guard(m_lock);
        m_started = true;
        if (m_pendingBytes > 0) SoundOnLocked();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Stop() override
    {
        std::lock_guard<std::mutex> device(m_deviceLock);
        if (m_wave) (void)waveOutPause(m_wave);
        std::lock_guard<std::mutex> guard(m_lock);
        m_started = false;
        SoundOffLocked(IANSRSN_INACTIVE);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Flush() override
    {
        {
            std::lock_guard<std::mutex> device(m_deviceLock);
            if (m_wave) {
                m_flushing = true;
                (void)waveOutReset(m_wave);  // every block comes back through Callback
                m_flushing = false;
            }
        }
        CloseWhenDone();
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE FreeSpace(DWORD* bytes, BOOL* eof) override
    {
        if (!bytes) return E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_lock);
        *bytes = FreeLocked();
        if (eof) *eof = FALSE;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE DataSet(PVOID data, DWORD bytes) override
    {
        if (!data && bytes) return E_INVALIDARG;
        std::lock_guard<std::mutex> device(m_deviceLock);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_claimed || !m_wave) return AUDERR_NOTCLAIMED;
            if (bytes % m_format.BlockAlign() != 0) return AUDERR_NEEDWAVEFORMAT;
            if (bytes > FreeLocked()) return AUDERR_NOTENOUGHSPACE;
        }
        if (bytes == 0) return S_OK;
        ForgetPlayedBlocks();
        auto block = std::make_unique<Block>();
        block->data.assign(static_cast<const BYTE*>(data), static_cast<const BYTE*>(data) + bytes);
        block->header.lpData = reinterpret_cast<LPSTR>(block->data.data());
        block->header.dwBufferLength = bytes;
        block->header.dwUser = reinterpret_cast<DWORD_PTR>(block.get());
        if (waveOutPrepareHeader(m_wave, &block->header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return AUDERR_DEVICEFAILED;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_pendingBytes += bytes;
            m_total += bytes;
            block->queued = true;
            if (m_started) SoundOnLocked();  // before the device may give the block back
        }
        if (const MMRESULT written = waveOutWrite(m_wave, &block->header, sizeof(WAVEHDR)); written != MMSYSERR_NOERROR) {
            kTrace("the wave destination's device refused data (%u)", written);
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_pendingBytes -= bytes;
                m_total -= bytes;
                block->queued = false;
                if (m_pendingBytes == 0) SoundOffLocked(IANSRSN_NODATA);
            }
            (void)waveOutUnprepareHeader(m_wave, &block->header, sizeof(WAVEHDR));
            return AUDERR_DEVICEFAILED;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_blocks.push_back(std::move(block));
        return S_OK;
    }

private:
    // How much written audio the destination holds before DataSet refuses more.
    static constexpr DWORD kBufferMs = 1000;

    struct Block {
        WAVEHDR header{};
        std::vector<BYTE> data;
        bool queued = false;  // under m_lock
    };

    bool Accepts(const PcmFormat& format) override
    {
        const WAVEFORMATEX wave = DeviceFormat(format);
        return waveOutOpen(nullptr, m_device, &wave, 0, 0, WAVE_FORMAT_QUERY) == MMSYSERR_NOERROR;
    }

    DWORD FreeLocked() const
    {
        const DWORD capacity = std::max<DWORD>(4096, static_cast<DWORD>(uint64_t{m_format.BytesPerSecond()} * kBufferMs / 1000));
        return m_pendingBytes >= capacity ? 0 : static_cast<DWORD>(capacity - m_pendingBytes);
    }

    // Under m_deviceLock: unprepares and frees the blocks the device gave back.
    void ForgetPlayedBlocks()
    {
        std::vector<std::unique_ptr<Block>> played;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            for (auto it = m_blocks.begin(); it != m_blocks.end();) {
                if ((*it)->queued) {
                    ++it;
                } else {
                    played.push_back(std::move(*it));
                    it = m_blocks.erase(it);
                }
            }
        }
        for (auto& block : played) (void)waveOutUnprepareHeader(m_wave, &block->header, sizeof(WAVEHDR));
    }

    // The device is let go once it is unclaimed and holds nothing.
    void CloseWhenDone()
    {
        std::lock_guard<std::mutex> device(m_deviceLock);
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_wave || m_claimed || m_pendingBytes > 0) return;
            SoundOffLocked(IANSRSN_INACTIVE);
            m_started = false;
            m_deviceOpen = false;
        }
        ForgetPlayedBlocks();
        if (waveOutClose(m_wave) != MMSYSERR_NOERROR) kTrace("the wave destination's device does not close");
        m_wave = nullptr;
    }

    // On the device's thread: no device call here; the rest is left to the notice thread.
    static void CALLBACK Callback(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
    {
        if (message != WOM_DONE) return;
        auto* self = reinterpret_cast<WaveAudioDest*>(instance);
        auto* block = reinterpret_cast<Block*>(reinterpret_cast<WAVEHDR*>(param1)->dwUser);
        {
            std::lock_guard<std::mutex> guard(self->m_lock);
            block->queued = false;
            self->m_pendingBytes -= block->header.dwBufferLength;
            self->m_played += block->header.dwBufferLength;
        }
        self->PassMarks(self->m_flushing ? TRUE : FALSE);  // the marks before the end
        bool drained;
        {
            std::lock_guard<std::mutex> guard(self->m_lock);
            drained = self->m_pendingBytes == 0;
            self->m_notices.Post({Notice::Kind::Space, self->FreeLocked(), FALSE, {}});
            if (drained) self->SoundOffLocked(IANSRSN_NODATA);
        }
        if (drained) self->m_notices.Post({Notice::Kind::Task, 0, FALSE, [self] { self->CloseWhenDone(); }});
    }

    std::atomic<DWORD> m_device{0xFFFFFFFFu};
    std::atomic<bool> m_flushing{false};
    std::mutex m_deviceLock;  // every device call but the callback's; taken before m_lock
    HWAVEOUT m_wave = nullptr;  // under m_deviceLock
    QWORD m_pendingBytes = 0;   // under m_lock
    std::vector<std::unique_ptr<Block>> m_blocks;  // under m_lock
};

// ---------------------------------------------------------------------------------------
// The file destination: a mono WAV whose header gets its sizes at Flush. Everything
// written has played at once.

class FileAudioDest final : public RefCounted<FileAudioDest, IAudioFile, EngineAudio>, public TtsAudioOut {
public:
    ~FileAudioDest() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        CloseFile();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override
    {
        const bool own = IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IAudioFile) || IsEqualIID(iid, kIidFileAudioDest);
        return Answer(own ? static_cast<IAudioFile*>(this) : EngineInterface(iid), object);
    }

    /// Completes the file's header; for an engine, also the end of the sound.
    HRESULT STDMETHODCALLTYPE Flush() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        SoundOffLocked(IANSRSN_NODATA);
        return WriteHeader() ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE RealTimeGet(WORD* realTime) override
    {
        if (!realTime) return E_POINTER;
        *realTime = m_realTime;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RealTimeSet(WORD realTime) override
    {
        m_realTime = realTime;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Set(LPCWSTR path, DWORD) override
    {
        if (!path) return E_POINTER;
        std::lock_guard<std::mutex> guard(m_lock);
        CloseFile();
        const std::string utf8 = Utf16ToUtf8(path);
        m_file = utf8.empty() ? nullptr : std::fopen(utf8.c_str(), "wb");
        if (!m_file) return E_FAIL;
        m_dataBytes = 0;
        return WriteHeader() ? S_OK : E_FAIL;
    }

    // IAudio
    HRESULT STDMETHODCALLTYPE Claim() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_claimed = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UnClaim() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_claimed = false;
        m_started = false;
        SoundOffLocked(IANSRSN_NODATA);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Start() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_claimed) return AUDERR_NOTCLAIMED;
        m_started = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_started = false;
        SoundOffLocked(IANSRSN_INACTIVE);
        return S_OK;
    }

    // IAudioDest
    HRESULT STDMETHODCALLTYPE FreeSpace(DWORD* bytes, BOOL* eof) override
    {
        if (!bytes) return E_INVALIDARG;
        *bytes = kFreeBytes;
        if (eof) *eof = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DataSet(PVOID data, DWORD bytes) override
    {
        if (!data && bytes) return E_INVALIDARG;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!m_claimed) return AUDERR_NOTCLAIMED;
            if (bytes % m_format.BlockAlign() != 0) return AUDERR_NEEDWAVEFORMAT;
            if (bytes > kFreeBytes) return AUDERR_NOTENOUGHSPACE;
            if (bytes == 0) return S_OK;
            if (!m_file) return AUDERR_DEVICEFAILED;
            if (std::fwrite(data, 1, bytes, m_file) != bytes) {
                kTrace("the file destination cannot write %u bytes", static_cast<unsigned>(bytes));
                return AUDERR_DEVICEFAILED;
            }
            m_dataBytes += bytes;
            m_total += bytes;
            m_played = m_total;
            if (m_started) SoundOnLocked();
        }
        return S_OK;
    }

    // TtsAudioOut: a provider's 16-bit samples; the first fixes the rate of an empty file.
    bool Write(const int16_t* samples, size_t count, DWORD sampleRate) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_file) return false;
        if (m_dataBytes == 0) m_format = PcmFormat{sampleRate, 16};
        std::vector<BYTE> bytes(count * 2);
        for (size_t i = 0; i < count; ++i) StoreLe16(&bytes[2 * i], static_cast<WORD>(samples[i]));
        if (std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size()) return false;
        m_dataBytes += static_cast<DWORD>(bytes.size());
        return true;
    }

private:
    // What DataSet takes in one call: the file never fills.
    static constexpr DWORD kFreeBytes = 0x10000;

    // The format of a file is that of its first data: another one only while it is empty.
    bool Accepts(const PcmFormat& format) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_dataBytes == 0 || format == m_format;
    }

    void CloseFile()
    {
        if (!m_file) return;
        WriteHeader();
        std::fclose(m_file);
        m_file = nullptr;
    }

    bool WriteHeader()
    {
        if (!m_file) return false;
        BYTE header[44];
        std::memcpy(header, "RIFF", 4);
        StoreLe32(header + 4, 36 + m_dataBytes);
        std::memcpy(header + 8, "WAVEfmt ", 8);
        StoreLe32(header + 16, 16);
        StoreLe16(header + 20, WAVE_FORMAT_PCM);
        StoreLe16(header + 22, 1);  // mono
        StoreLe32(header + 24, m_format.rate);
        StoreLe32(header + 28, m_format.BytesPerSecond());
        StoreLe16(header + 32, m_format.BlockAlign());
        StoreLe16(header + 34, m_format.bits);
        std::memcpy(header + 36, "data", 4);
        StoreLe32(header + 40, m_dataBytes);
        const bool written = std::fseek(m_file, 0, SEEK_SET) == 0 && std::fwrite(header, 1, sizeof header, m_file) == sizeof header &&
                             std::fseek(m_file, 0, SEEK_END) == 0 && std::fflush(m_file) == 0;
        return written;
    }

    std::atomic<WORD> m_realTime{0x100};
    FILE* m_file = nullptr;  // under m_lock
    DWORD m_dataBytes = 0;   // under m_lock
};

}  // namespace

HRESULT MakeWaveAudioDest(REFIID iid, void** object) { return MakeInstance<WaveAudioDest>(iid, object); }
HRESULT MakeFileAudioDest(REFIID iid, void** object) { return MakeInstance<FileAudioDest>(iid, object); }

TtsAudioOut* FileAudioOutOf(IUnknown* audio)
{
    IUnknown* file = nullptr;
    if (!audio || FAILED(audio->QueryInterface(kIidFileAudioDest, reinterpret_cast<void**>(&file)))) return nullptr;
    file->Release();  // the caller holds the destination
    return static_cast<FileAudioDest*>(static_cast<IAudioFile*>(file));
}

}  // namespace kelm::com

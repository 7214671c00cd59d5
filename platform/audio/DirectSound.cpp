/*
 * Mixes 16-bit PCM buffers in software and plays the result through the waveOut functions.
 * CreateSoundBuffer gives out primary and secondary buffers, which hold a counted reference on
 * their owner, CDirectSound; it keeps the buffer list, the wave device, the mixing thread and the
 * one mutex. A primary's Play opens the device and starts Run, which waits until a header is free
 * and a secondary plays, sums the playing buffers through MixInto and queues the block; DeviceDone
 * then frees the header again. That callback takes the mutex, so code that makes the device return
 * headers must not hold it.
 */
#include "platform/audio/DirectSound.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <new>
#include <numbers>
#include <thread>
#include <vector>

#include "platform/ByteCodec.h"
#include "platform/RefCounted.h"
#include "platform/Trace.h"
#include "platform/WinSync.h"

namespace {

constexpr kelm::platform::TraceTag kTrace("DirectSound");
constexpr DWORD kMixFrames = 441;  // 40 ms at 11,025 Hz
// Two blocks let the thread prepare one while the device plays the other. At 11,025 Hz up to 2 *
// 441 frames, about 80 ms, are queued ahead.
constexpr size_t kMixHeaders = 2;

using kelm::platform::RefCounted;

class CDirectSound;

// A secondary buffer (notes 2 to 4). Its play state is guarded by the owner's lock.
class CSecondary final : public RefCounted<CSecondary, IDirectSoundBuffer, IDirectSoundNotify,
                                                      IDirectSound3DBuffer> {
public:
    CSecondary(CDirectSound& owner, DWORD bytes, const WAVEFORMATEX& format);
    ~CSecondary();

    HRESULT QueryInterface(DSIID iid, void** object) override
    {
        if (!object) return DSERR_INVALIDPARAM;
        *object = nullptr;
        // The casts are needed: the base interfaces lie at different addresses, and a plain this
        // stored through the void pointer could lead to the wrong function table. The unknown id
        // gives the same pointer as the buffer id, which keeps the object's identity single.
        if (iid == IID_IDirectSoundUnknown || iid == IID_IDirectSoundBuffer) *object = static_cast<IDirectSoundBuffer*>(this);
        else if (iid == IID_IDirectSoundNotify) *object = static_cast<IDirectSoundNotify*>(this);
        else if (iid == IID_IDirectSound3DBuffer) *object = static_cast<IDirectSound3DBuffer*>(this);
        else return DSERR_NOINTERFACE;
        AddRef();
        return DS_OK;
    }
    HRESULT SetFormat(LPCWAVEFORMATEX) override { return DSERR_UNSUPPORTED; }
    HRESULT Play(DWORD, DWORD, DWORD flags) override;
    HRESULT Stop() override;
    HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* first, LPDWORD firstBytes, LPVOID* second,
                                   LPDWORD secondBytes, DWORD flags) override;
    HRESULT Unlock(LPVOID, DWORD, LPVOID, DWORD) override { return DS_OK; }
    HRESULT SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) override;
    HRESULT SetPosition(float x, float y, float z, DWORD apply) override;

    /// Adds this buffer's next frames into the mix; the stop events once it is drained.
    void MixInto(std::array<int32_t, 2 * kMixFrames>& mix);
    bool Playing() const noexcept { return m_bPlaying; }

private:
    // Needs the owner's lock held. Stop and Run's mixing both end here, and each gets here only
    // for a buffer that is playing, so one stop gives one round of signals.
    void Stopped();

    CDirectSound& m_owner;
    std::vector<BYTE> m_data;
    DWORD m_dwRate;
    int m_iChannels;
    // Counted in source frames and fractional, since the source rate may differ from the mix rate:
    // 2.5 lies halfway between frames 2 and 3.
    double m_position = 0;
    bool m_bPlaying = false;
    float m_x = 0;
    std::vector<HANDLE> m_stopEvents;
};

// The primary buffer: its looping Play starts the owner's mix.
class CPrimary final : public RefCounted<CPrimary, IDirectSoundBuffer> {
public:
    explicit CPrimary(CDirectSound& owner);
    ~CPrimary();
    HRESULT QueryInterface(DSIID iid, void** object) override
    {
        if (!object) return DSERR_INVALIDPARAM;
        *object = nullptr;
        if (iid != IID_IDirectSoundUnknown && iid != IID_IDirectSoundBuffer) return DSERR_NOINTERFACE;
        *object = static_cast<IDirectSoundBuffer*>(this);
        AddRef();
        return DS_OK;
    }
    HRESULT SetFormat(LPCWAVEFORMATEX format) override;
    HRESULT Play(DWORD, DWORD, DWORD flags) override;
    HRESULT Stop() override;
    HRESULT Lock(DWORD, DWORD, LPVOID*, LPDWORD, LPVOID*, LPDWORD, DWORD) override
    {
        return DSERR_UNSUPPORTED;
    }
    HRESULT Unlock(LPVOID, DWORD, LPVOID, DWORD) override { return DSERR_UNSUPPORTED; }

private:
    CDirectSound& m_owner;
};

class CDirectSound final : public RefCounted<CDirectSound, IDirectSound> {
public:
    ~CDirectSound() { StopMix(); }

    HRESULT QueryInterface(DSIID iid, void** object) override
    {
        if (!object) return DSERR_INVALIDPARAM;
        *object = nullptr;
        if (iid != IID_IDirectSoundUnknown && iid != IID_IDirectSound) return DSERR_NOINTERFACE;
        *object = static_cast<IDirectSound*>(this);
        AddRef();
        return DS_OK;
    }
    HRESULT SetCooperativeLevel(HWND, DWORD level) override
    {
        return level == DSSCL_NORMAL || level == DSSCL_PRIORITY ? DS_OK : DSERR_INVALIDPARAM;
    }
    HRESULT CreateSoundBuffer(LPCDSBUFFERDESC description, IDirectSoundBuffer** buffer,
                                                void* outer) override
    {
        if (!buffer || !description || outer) return DSERR_INVALIDPARAM;
        *buffer = nullptr;
        try {
            // Tested before the format, because a primary is described with a null format and a
            // size of 0, which the checks below would refuse.
            if (description->dwFlags & DSBCAPS_PRIMARYBUFFER) {
                *buffer = new CPrimary(*this);
                return DS_OK;
            }
            const LPCWAVEFORMATEX format = description->lpwfxFormat;
            if (!format || format->wFormatTag != WAVE_FORMAT_PCM || format->wBitsPerSample != 16 ||
                (format->nChannels != 1 && format->nChannels != 2) || format->nSamplesPerSec == 0 ||
                description->dwBufferBytes == 0)
                return DSERR_INVALIDPARAM;
            *buffer = static_cast<IDirectSoundBuffer*>(new CSecondary(*this, description->dwBufferBytes, *format));
            return DS_OK;
        } catch (const std::bad_alloc&) {
            return DSERR_OUTOFMEMORY;
        }
    }

    std::mutex& Lock() noexcept { return m_lock; }
    void Add(CSecondary* buffer)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_buffers.push_back(buffer);
    }
    void Remove(CSecondary* buffer)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::erase(m_buffers, buffer);
    }
    /// A buffer started playing: the mixing thread may have work (called under the lock).
    void Wake() noexcept { m_wake.notify_all(); }
    void SetFormat(const WAVEFORMATEX& format)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_format = format;
    }
    HRESULT StartMix();
    void StopMix();

private:
    static void CALLBACK DeviceDone(HWAVEOUT, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
    {
        // Any open or close message sent while StartMix or StopMix holds the lock must leave here,
        // before the lock is taken, or the call would wait for itself.
        if (message != MM_WOM_DONE) return;
        auto* self = reinterpret_cast<CDirectSound*>(instance);
        std::lock_guard<std::mutex> guard(self->m_lock);
        for (size_t h = 0; h < kMixHeaders; ++h)
            if (&self->m_headers[h] == reinterpret_cast<WAVEHDR*>(param1)) self->m_queued[h] = false;
        self->m_wake.notify_all();
    }
    void Run();

    std::mutex m_lock;
    std::condition_variable m_wake;
    // Uncounted pointers: counting them would form a cycle with each buffer's reference to its
    // owner. A buffer enters in its constructor and leaves in its destructor.
    std::vector<CSecondary*> m_buffers;
    WAVEFORMATEX m_format{WAVE_FORMAT_PCM, 2, 11025, 11025 * 4, 4, 16, 0};
    HWAVEOUT m_device = nullptr;
    std::thread m_thread;
    bool m_bQuit = false;
    std::array<WAVEHDR, kMixHeaders> m_headers{};
    std::array<bool, kMixHeaders> m_queued{};
    // The headers point into these bytes, so a block must not be resized or refilled while its
    // header is queued. Run sizes them once, before its first write.
    std::array<std::vector<BYTE>, kMixHeaders> m_blocks;
};

CSecondary::CSecondary(CDirectSound& owner, DWORD bytes, const WAVEFORMATEX& format)
    : m_owner(owner), m_data(bytes), m_dwRate(format.nSamplesPerSec), m_iChannels(format.nChannels)
{
    m_owner.AddRef();
    m_owner.Add(this);
}

CSecondary::~CSecondary()
{
    // The order matters: Release may destroy the owner, so the buffer leaves the list first and
    // m_owner is not touched afterwards. A buffer destroyed while it plays signals no stop events.
    m_owner.Remove(this);
    m_owner.Release();
}

HRESULT CSecondary::Play(DWORD, DWORD, DWORD flags)
{
    if (flags & DSBPLAY_LOOPING) return DSERR_INVALIDPARAM;  // played once only
    std::lock_guard<std::mutex> guard(m_owner.Lock());
    // Play during play just rewinds to the start; the part cut off signals no stop event.
    m_position = 0;
    m_bPlaying = true;
    m_owner.Wake();
    return DS_OK;
}

HRESULT CSecondary::Stop()
{
    std::lock_guard<std::mutex> guard(m_owner.Lock());
    if (m_bPlaying) Stopped();
    return DS_OK;
}

void CSecondary::Stopped()
{
    m_bPlaying = false;
    for (HANDLE event : m_stopEvents) SetEvent(event);
}

HRESULT CSecondary::Lock(DWORD offset, DWORD bytes, LPVOID* first, LPDWORD firstBytes, LPVOID* second,
                         LPDWORD secondBytes, DWORD flags)
{
    if (!first || !firstBytes) return DSERR_INVALIDPARAM;
    if (flags & DSBLOCK_ENTIREBUFFER) {
        offset = 0;
        bytes = static_cast<DWORD>(m_data.size());
    }
    // The subtraction avoids adding two 32-bit values, whose sum could wrap to a small number.
    // With 1,000 bytes held, offset 900 leaves room for 100 bytes and 101 are refused.
    if (offset > m_data.size() || bytes > m_data.size() - offset) return DSERR_INVALIDPARAM;
    *first = m_data.data() + offset;
    *firstBytes = bytes;
    if (second) *second = nullptr;
    if (secondBytes) *secondBytes = 0;
    return DS_OK;
}

HRESULT CSecondary::SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions)
{
    if (count && !positions) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> guard(m_owner.Lock());
    if (m_bPlaying) return DSERR_INVALIDPARAM;
    // Collected aside and moved in at the end, so one refused entry leaves the earlier events in
    // force. A count of 0 clears them.
    std::vector<HANDLE> events;
    for (DWORD i = 0; i < count; ++i) {
        if (positions[i].dwOffset != DSBPN_OFFSETSTOP || !positions[i].hEventNotify) return DSERR_UNSUPPORTED;
        events.push_back(positions[i].hEventNotify);
    }
    m_stopEvents = std::move(events);
    return DS_OK;
}

HRESULT CSecondary::SetPosition(float x, float, float, DWORD)
{
    std::lock_guard<std::mutex> guard(m_owner.Lock());
    m_x = x;
    return DS_OK;
}

void CSecondary::MixInto(std::array<int32_t, 2 * kMixFrames>& mix)
{
    // Whole frames only: 10 bytes of stereo make 2 frames of 4 bytes, and the last 2 bytes are not
    // played.
    const size_t frames = m_data.size() / (2 * static_cast<size_t>(m_iChannels));
    const double step = m_dwRate / 11025.0;
    // Maps x to 0..pi/2. At x = 0 both gains are about 0.707, so a sample of 10,000 adds 7,071 to
    // each side; at x = -1 the left gets all of it and the right nothing.
    const double angle = (std::clamp(m_x, -1.0f, 1.0f) + 1.0) * std::numbers::pi / 4;
    const double gains[2] = {std::cos(angle), std::sin(angle)};
    auto sampleAt = [&](size_t frame) {
        // Stereo sources are averaged to one value before panning, so the pan alone decides how
        // the sound is spread over left and right.
        int sum = 0;
        for (int c = 0; c < m_iChannels; ++c)
            sum += static_cast<SHORT>(kelm::platform::LoadLe16(&m_data[2 * (frame * m_iChannels + c)]));
        return static_cast<double>(sum) / m_iChannels;
    };
    for (size_t i = 0; i < kMixFrames; ++i) {
        const size_t k = static_cast<size_t>(m_position);
        if (k >= frames) break;
        const double f = m_position - static_cast<double>(k);
        // Position 2.25 takes three quarters of frame 2 and one quarter of frame 3. The last frame
        // has no neighbour and blends towards 0 instead of reading past the data.
        const double sample = sampleAt(k) * (1 - f) + (k + 1 < frames ? sampleAt(k + 1) : 0.0) * f;
        for (int c = 0; c < 2; ++c) mix[2 * i + c] += static_cast<int32_t>(std::lround(sample * gains[c]));
        m_position += step;
    }
    // Tested after the loop, so a buffer that ends exactly with the block stops now and not a
    // block later; one shorter than a frame stops at its first mix. The events can fire while
    // queued blocks are still to be heard.
    if (static_cast<size_t>(m_position) >= frames) Stopped();
}

CPrimary::CPrimary(CDirectSound& owner) : m_owner(owner) { m_owner.AddRef(); }

CPrimary::~CPrimary() { m_owner.Release(); }

HRESULT CPrimary::SetFormat(LPCWAVEFORMATEX format)
{
    if (!format || format->wFormatTag != WAVE_FORMAT_PCM || format->wBitsPerSample != 16 ||
        (format->nChannels != 1 && format->nChannels != 2) || format->nSamplesPerSec == 0)
        return DSERR_INVALIDPARAM;
    // Only stored: a device that is already open keeps its format until the mix is stopped and
    // started again.
    m_owner.SetFormat(*format);
    return DS_OK;
}

HRESULT CPrimary::Play(DWORD, DWORD, DWORD flags)
{
    if (!(flags & DSBPLAY_LOOPING)) return DSERR_INVALIDPARAM;
    return m_owner.StartMix();
}

HRESULT CPrimary::Stop()
{
    m_owner.StopMix();
    return DS_OK;
}

HRESULT CDirectSound::StartMix()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_device) return DS_OK;
    WAVEFORMATEX format = m_format;
    // SetFormat does not check these two fields, so they are derived here: 2 channels at 11,025 Hz
    // give 4 bytes a frame and 44,100 bytes a second.
    format.nBlockAlign = static_cast<WORD>(format.nChannels * 2);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    if (waveOutOpen(&m_device, WAVE_MAPPER, &format, reinterpret_cast<DWORD_PTR>(&DeviceDone),
                    reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
        kTrace("the wave device cannot be opened for the mix");
        m_device = nullptr;
        return DSERR_GENERIC;
    }
    m_format = format;
    m_bQuit = false;
    m_queued = {};
    try {
        m_thread = std::thread(&CDirectSound::Run, this);
    } catch (const std::system_error&) {
        waveOutClose(m_device);
        m_device = nullptr;
        return DSERR_GENERIC;
    }
    return DS_OK;
}

void CDirectSound::StopMix()
{
    HWAVEOUT device;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_device) return;
        m_bQuit = true;
        m_wake.notify_all();
        device = m_device;
    }
    // Joined with the lock released, since Run needs it to wake up and see m_bQuit. Once the
    // thread is gone, no new header can be queued behind the reset.
    m_thread.join();
    waveOutReset(device);  // every queued header comes back (its callback takes the lock)
    std::lock_guard<std::mutex> guard(m_lock);
    for (WAVEHDR& header : m_headers) waveOutUnprepareHeader(device, &header, sizeof header);
    waveOutClose(device);
    m_device = nullptr;
}

void CDirectSound::Run()
{
    std::unique_lock<std::mutex> lock(m_lock);
    const size_t channels = m_format.nChannels;
    for (auto& block : m_blocks) block.assign(kMixFrames * channels * 2, 0);
    for (;;) {
        size_t free = kMixHeaders;
        // The predicate also chooses the header: free becomes the first index not queued, or
        // kMixHeaders when both are out. Play, StopMix and DeviceDone notify the same condition,
        // so everything is tested again at each wake.
        m_wake.wait(lock, [&] {
            if (m_bQuit) return true;
            free = std::find(m_queued.begin(), m_queued.end(), false) - m_queued.begin();
            return free < kMixHeaders &&
                   std::any_of(m_buffers.begin(), m_buffers.end(), [](const CSecondary* b) { return b->Playing(); });
        });
        if (m_bQuit) return;
        std::array<int32_t, 2 * kMixFrames> mix{};
        for (CSecondary* buffer : m_buffers)
            if (buffer->Playing()) buffer->MixInto(mix);
        std::vector<BYTE>& block = m_blocks[free];
        for (size_t i = 0; i < kMixFrames; ++i) {
            for (size_t c = 0; c < channels; ++c) {
                // Clamping waits until all buffers are summed in 32 bits: 30,000 + 10,000 becomes
                // 32,767 instead of wrapping to a negative sample. A mono device gets the average
                // of the two sides.
                const int32_t value = channels == 2 ? mix[2 * i + c] : (mix[2 * i] + mix[2 * i + 1]) / 2;
                kelm::platform::StoreLe16(&block[2 * (i * channels + c)],
                                          static_cast<WORD>(static_cast<SHORT>(std::clamp(value, -32768, 32767))));
            }
        }
        WAVEHDR& header = m_headers[free];
        header = WAVEHDR{};
        header.lpData = reinterpret_cast<LPSTR>(block.data());
        header.dwBufferLength = static_cast<DWORD>(block.size());
        // Marked before the lock is released: the done callback may run before waveOutWrite
        // returns, and a later mark would overwrite its false, leaving the header taken for good.
        m_queued[free] = true;
        const HWAVEOUT device = m_device;
        lock.unlock();  // the device's callback takes the lock
        const bool written = waveOutPrepareHeader(device, &header, sizeof header) == MMSYSERR_NOERROR &&
                             waveOutWrite(device, &header, sizeof header) == MMSYSERR_NOERROR;
        lock.lock();
        if (!written) {
            kTrace("the mix could not be written to the device");
            m_queued[free] = false;
            // The thread mixes nothing more but stays until StopMix joins it. m_device remains
            // set, so a new start needs a Stop first.
            m_wake.wait(lock, [&] { return m_bQuit; });
            return;
        }
    }
}

}  // namespace

HRESULT DirectSoundCreate(const void* device, LPDIRECTSOUND* object, void* outer) noexcept
{
    if (!object || device || outer) return DSERR_INVALIDPARAM;
    *object = nullptr;
    if (waveOutGetNumDevs() == 0) return DSERR_GENERIC;
    try {
        *object = new CDirectSound();
    } catch (const std::bad_alloc&) {
        return DSERR_OUTOFMEMORY;
    }
    return DS_OK;
}

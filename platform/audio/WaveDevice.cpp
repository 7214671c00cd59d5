#include "platform/audio/WaveDevice.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/KernelObject.h"
#include "platform/Trace.h"
#include "platform/audio/MmGuarded.h"
#include "platform/audio/WaveBackend.h"

// Design of one open device (see also the notes in WaveDevice.h):
// (1) Callers change state only under m_lock: they queue headers, or set a wanted state
//     (pause, start, reset, close) and bump m_requested. The device thread applies wanted
//     states between two pieces (ApplyCommands), so a Write or Read of the backend is never
//     cut off in the middle, and a header's memory is never used after it was handed back.
// (2) A caller outside the device thread then waits until the device thread has applied its
//     request and delivered the callbacks it queued. A caller on the device thread (inside a
//     callback) applies the request itself: the backend is idle then.
// (3) Callbacks are queued under the lock (m_events) and delivered by the device thread with
//     the lock released, oldest first; WHDR_DONE is set when the callback is queued.
// (4) Output headers are DONE when heard, not when handed to the backend: the backend tells
//     how many frames were heard, and each header remembers the frame count at its end.

namespace kelm::platform {
namespace {

std::atomic<WaveWindowPoster> g_windowPoster{nullptr};

constexpr auto kSlowDeviceThread = std::chrono::seconds(5);
constexpr uint32_t kMaxPlayOutWaitMs = 20;

class WaveDevice final : public KernelObject {
public:
    WaveDevice(WaveDirection direction, std::shared_ptr<WaveBackend> backend,
               std::unique_ptr<IWaveStream> stream, const WavePcmFormat& format,
               DWORD_PTR callback, DWORD_PTR instance, bool windowCallback)
        : m_direction(direction), m_backend(std::move(backend)), m_stream(std::move(stream)),
          m_format(format), m_frameBytes(format.BytesPerFrame()),
          m_pieceFrames(std::max<uint32_t>(1, m_stream->PieceFrames())), m_callback(callback),
          m_instance(instance), m_bWindowCallback(windowCallback), m_wantRunning(direction == WaveDirection::Output),
          m_running(m_wantRunning)
    {
    }

    WaveDirection Direction() const { return m_direction; }
    WaveBackend& Backend() const { return *m_backend; }

    /// Starts the device thread and waits until it issued the open callback.
    [[nodiscard]] MMRESULT Launch(HANDLE handle, std::shared_ptr<WaveDevice> self);

    [[nodiscard]] MMRESULT Prepare(WAVEHDR* header);
    [[nodiscard]] MMRESULT Unprepare(WAVEHDR* header);
    /// Output write or input add-buffer.
    [[nodiscard]] MMRESULT Queue(WAVEHDR* header);
    /// Output: pause (true) or restart. Input: start (true) or stop.
    [[nodiscard]] MMRESULT SetRunning(bool running);
    [[nodiscard]] MMRESULT Reset();
    [[nodiscard]] MMRESULT Close();
    [[nodiscard]] MMRESULT Position(MMTIME* time);
    uint64_t DroppedFrames();

private:
    struct Event {
        UINT message;
        WAVEHDR* header;
    };

    bool OnDeviceThread() const { return std::this_thread::get_id() == m_threadId; }
    UINT Message(UINT outputMessage, UINT inputMessage) const
    {
        return m_direction == WaveDirection::Output ? outputMessage : inputMessage;
    }
    void Run(std::shared_ptr<WaveDevice> self);
    bool Step(std::unique_lock<std::mutex>& lock);
    bool StepOutput(std::unique_lock<std::mutex>& lock);
    bool StepInput(std::unique_lock<std::mutex>& lock);
    void ApplyCommands();
    void DeliverEvents(std::unique_lock<std::mutex>& lock);
    void QueueEvent(UINT message, WAVEHDR* header);
    void Finish(WAVEHDR* header);
    void FinishAll();
    void MarkLost();
    MMRESULT Request(std::unique_lock<std::mutex>& lock);
    void WakeDevice();

    const WaveDirection m_direction;
    const std::shared_ptr<WaveBackend> m_backend;
    std::unique_ptr<IWaveStream> m_stream;  // device thread only, but Interrupt; null once closed
    const WavePcmFormat m_format;
    const uint32_t m_frameBytes;
    const uint32_t m_pieceFrames;
    const DWORD_PTR m_callback;
    const DWORD_PTR m_instance;
    const bool m_bWindowCallback;  // m_callback is a window to post to
    HANDLE m_handle = nullptr;
    std::thread::id m_threadId;

    std::mutex m_lock;
    std::condition_variable m_wakeDevice;  // the device thread waits on it
    std::condition_variable m_changed;     // callers wait on it
    bool m_wake = false;

    // Queued headers, oldest first. Output: the first m_writtenHeaders are wholly written
    // and wait to be heard; m_endFrames holds the frame count at the end of each of them.
    std::deque<WAVEHDR*> m_queue;
    size_t m_writtenHeaders = 0;
    std::deque<uint64_t> m_endFrames;
    uint32_t m_offsetFrames = 0;  // into the first header not wholly written
    uint64_t m_writtenFrames = 0;
    uint64_t m_playedFrames = 0;
    uint64_t m_positionBase = 0;

    // Wanted and applied states (design note 1).
    bool m_wantRunning;  // output: not paused (a new output plays); input: started
    bool m_running;      // as applied to the stream
    bool m_resetPending = false;
    bool m_closing = false;
    bool m_lost = false;
    uint64_t m_requested = 0;
    uint64_t m_applied = 0;

    std::deque<Event> m_events;
    uint64_t m_eventsQueued = 0;
    uint64_t m_eventsDelivered = 0;
    uint64_t m_eventsToDeliver = 0;  // queued when the last request was applied
    bool m_threadDone = false;

    std::vector<BYTE> m_scratch;  // input frames captured while no header is queued
    uint64_t m_droppedFrames = 0;
    bool m_dropping = false;
};

std::shared_ptr<WaveDevice> FindDevice(HANDLE handle, WaveDirection direction)
{
    auto device = LookupHandleAs<WaveDevice>(handle);
    if (device && device->Direction() != direction) return nullptr;
    return device;
}


MMRESULT WaveDevice::Launch(HANDLE handle, std::shared_ptr<WaveDevice> self)
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_handle = handle;
    if (m_direction == WaveDirection::Input) m_scratch.resize(size_t{m_pieceFrames} * m_frameBytes);
    QueueEvent(Message(WOM_OPEN, WIM_OPEN), nullptr);
    try {
        std::thread thread(&WaveDevice::Run, this, std::move(self));
        m_threadId = thread.get_id();
        thread.detach();  // Close waits for m_threadDone; the thread keeps the object alive
    } catch (const std::exception&) {
        return MMSYSERR_NOMEM;
    }
    while (!m_changed.wait_for(lock, kSlowDeviceThread, [&] { return m_eventsDelivered >= 1; }))
        OutputDebugStringA("@wave device: the open callback has not returned for 5 s");
    return MMSYSERR_NOERROR;
}

void WaveDevice::Run(std::shared_ptr<WaveDevice> self)
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        DeliverEvents(lock);
        if (m_requested != m_applied) ApplyCommands();
        if (m_closing) break;  // closing is only allowed with nothing queued
        if (!m_events.empty()) continue;
        if (Step(lock)) continue;
        m_wakeDevice.wait(lock, [&] { return m_wake; });
        m_wake = false;
    }
    std::unique_ptr<IWaveStream> stream = std::move(m_stream);  // Interrupt sees null from now
    if (m_direction == WaveDirection::Input && m_running) stream->Stop();
    stream.reset();  // closes the backend stream on this thread, as every other call
    QueueEvent(Message(WOM_CLOSE, WIM_CLOSE), nullptr);
    DeliverEvents(lock);
    m_threadDone = true;
    m_changed.notify_all();
}

bool WaveDevice::Step(std::unique_lock<std::mutex>& lock)
{
    if (m_lost || !m_running) return false;
    return m_direction == WaveDirection::Output ? StepOutput(lock) : StepInput(lock);
}

// Hands the backend one piece of the first header not wholly written, or waits for the
// written ones to be heard. True when it did something (the loop then looks again).
bool WaveDevice::StepOutput(std::unique_lock<std::mutex>& lock)
{
    m_playedFrames = std::max(m_playedFrames, m_stream->PlayedFrames());
    bool finished = false;
    while (m_writtenHeaders > 0 && m_endFrames.front() <= m_playedFrames) {
        Finish(m_queue.front());
        m_queue.pop_front();
        m_endFrames.pop_front();
        --m_writtenHeaders;
        finished = true;
    }
    if (finished) return true;

    if (m_writtenHeaders < m_queue.size()) {
        WAVEHDR* header = m_queue[m_writtenHeaders];
        const uint32_t headerFrames = header->dwBufferLength / m_frameBytes;  // a partial frame at the end is not played
        if (m_offsetFrames >= headerFrames) {
            m_endFrames.push_back(m_writtenFrames);
            ++m_writtenHeaders;
            m_offsetFrames = 0;
            return true;
        }
        const BYTE* data = reinterpret_cast<const BYTE*>(header->lpData) + size_t{m_offsetFrames} * m_frameBytes;
        const uint32_t frames = std::min(headerFrames - m_offsetFrames, m_pieceFrames);
        lock.unlock();  // the header stays queued: only this thread hands headers back
        const WaveTransfer transfer = m_stream->Write(data, frames);
        lock.lock();
        if (transfer.status == WaveTransfer::Status::Lost) {
            MarkLost();
        } else if (transfer.status == WaveTransfer::Status::Frames) {
            m_offsetFrames += transfer.frames;
            m_writtenFrames += transfer.frames;
            m_playedFrames = std::max(m_playedFrames, m_stream->PlayedFrames());  // a pause now sees it
        }
        return true;
    }

    if (m_writtenHeaders == 0) return false;  // nothing to play: wait for a header
    const uint32_t waitMs = m_stream->FlushUntil(m_endFrames.front());
    if (waitMs == 0) return true;
    m_wakeDevice.wait_for(lock, std::chrono::milliseconds(std::min(waitMs, kMaxPlayOutWaitMs)),
                          [&] { return m_wake; });
    m_wake = false;
    return true;
}

// Reads one piece into the head header (or drops it when none is queued) and hands the
// header back when it is full.
bool WaveDevice::StepInput(std::unique_lock<std::mutex>& lock)
{
    WAVEHDR* header = m_queue.empty() ? nullptr : m_queue.front();
    BYTE* target = m_scratch.data();
    uint32_t frames = m_pieceFrames;
    if (header) {
        const uint32_t roomFrames = (header->dwBufferLength - header->dwBytesRecorded) / m_frameBytes;
        if (roomFrames == 0) {
            m_queue.pop_front();
            Finish(header);
            return true;
        }
        target = reinterpret_cast<BYTE*>(header->lpData) + header->dwBytesRecorded;
        frames = std::min(roomFrames, m_pieceFrames);
    }
    lock.unlock();  // as for output: the header stays queued while the backend fills it
    const WaveTransfer transfer = m_stream->Read(target, frames);
    lock.lock();
    if (transfer.status == WaveTransfer::Status::Lost) {
        MarkLost();
    } else if (transfer.status == WaveTransfer::Status::Frames) {
        if (header) {
            header->dwBytesRecorded += transfer.frames * m_frameBytes;
            m_dropping = false;
        } else {
            if (!m_dropping) OutputDebugStringA("@waveIn: no buffer queued, captured frames are dropped");
            m_dropping = true;
            m_droppedFrames += transfer.frames;
        }
    }
    return true;
}

// Device thread, under the lock (design note 1).
void WaveDevice::ApplyCommands()
{
    if (m_resetPending) {
        m_resetPending = false;
        if (m_direction == WaveDirection::Output) {
            if (!m_lost) m_stream->Drop();
            FinishAll();
            m_writtenHeaders = 0;
            m_endFrames.clear();
            m_offsetFrames = 0;
            m_playedFrames = m_writtenFrames;
            m_positionBase = m_writtenFrames;
        } else {
            m_wantRunning = false;
            if (m_running && !m_lost) m_stream->Stop();
            m_running = false;
            FinishAll();  // the head with its bytes, the others with none
        }
    }
    if (m_wantRunning != m_running && !m_lost) {
        if (m_direction == WaveDirection::Output) {
            m_wantRunning ? m_stream->Resume() : m_stream->Pause();
            m_running = m_wantRunning;
        } else if (m_wantRunning) {
            m_running = m_stream->Start();
            if (!m_running) MarkLost();
        } else {
            m_stream->Stop();
            m_running = false;
            if (!m_queue.empty() && m_queue.front()->dwBytesRecorded > 0) {
                Finish(m_queue.front());
                m_queue.pop_front();
            }
        }
    }
    m_applied = m_requested;
    m_eventsToDeliver = m_eventsQueued;
    m_changed.notify_all();
}

void WaveDevice::DeliverEvents(std::unique_lock<std::mutex>& lock)
{
    while (!m_events.empty()) {
        const Event event = m_events.front();
        m_events.pop_front();
        lock.unlock();
        if (m_callback && m_bWindowCallback) {
            const WaveWindowPoster poster = g_windowPoster.load();
            if (!poster || !poster(reinterpret_cast<HWND>(m_callback), event.message, reinterpret_cast<WPARAM>(m_handle),
                                   reinterpret_cast<LPARAM>(event.header)))
                TraceFormat("@wave device: message 0x%X could not be posted to window %p", event.message,
                            reinterpret_cast<void*>(m_callback));
        } else if (m_callback) {
            try {
                if (m_direction == WaveDirection::Output)
                    reinterpret_cast<LPWAVEOUTPROC>(m_callback)(static_cast<HWAVEOUT>(m_handle), event.message,
                                                                m_instance, reinterpret_cast<DWORD_PTR>(event.header), 0);
                else
                    reinterpret_cast<LPWAVEINPROC>(m_callback)(static_cast<HWAVEIN>(m_handle), event.message,
                                                               m_instance, reinterpret_cast<DWORD_PTR>(event.header), 0);
            } catch (...) {
                OutputDebugStringA("@wave device: a callback threw; ignored");
            }
        }
        lock.lock();
        ++m_eventsDelivered;
        m_changed.notify_all();
    }
}

void WaveDevice::QueueEvent(UINT message, WAVEHDR* header)
{
    m_events.push_back({message, header});
    ++m_eventsQueued;
}

// The header leaves the layer here: it is not touched after this (design note 2 of the
// header).
void WaveDevice::Finish(WAVEHDR* header)
{
    header->dwFlags = (header->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    QueueEvent(Message(WOM_DONE, WIM_DATA), header);
}

void WaveDevice::FinishAll()
{
    for (WAVEHDR* header : m_queue) Finish(header);
    m_queue.clear();
}

// The backend is gone: every queued header goes back, later writes are refused.
void WaveDevice::MarkLost()
{
    if (m_lost) return;
    m_lost = true;
    TraceFormat("@%s: the device is gone", m_direction == WaveDirection::Output ? "waveOut" : "waveIn");
    if (m_direction == WaveDirection::Output) {
        m_writtenHeaders = 0;
        m_endFrames.clear();
        m_offsetFrames = 0;
    }
    FinishAll();
}

void WaveDevice::WakeDevice()
{
    m_wake = true;
    m_wakeDevice.notify_one();
}

// Hands a changed wanted state to the device thread and waits until it was applied and its
// callbacks delivered (design note 2). Called under the lock.
MMRESULT WaveDevice::Request(std::unique_lock<std::mutex>& lock)
{
    ++m_requested;
    if (OnDeviceThread()) {
        ApplyCommands();
        return MMSYSERR_NOERROR;
    }
    const uint64_t request = m_requested;
    WakeDevice();
    if (m_stream) m_stream->Interrupt();
    while (!m_changed.wait_for(lock, kSlowDeviceThread, [&] {
        return m_threadDone || (m_applied >= request && m_eventsDelivered >= m_eventsToDeliver);
    }))
        OutputDebugStringA("@wave device: the device thread has not answered for 5 s");
    return MMSYSERR_NOERROR;
}

MMRESULT WaveDevice::Prepare(WAVEHDR* header)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closing) return MMSYSERR_INVALHANDLE;
    if (header->dwFlags & WHDR_PREPARED) return MMSYSERR_NOERROR;
    const WaveCall call = m_direction == WaveDirection::Output ? WaveCall::OutPrepare : WaveCall::InPrepare;
    if (const MMRESULT failure = m_backend->InjectedFailure(call)) return failure;
    header->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT WaveDevice::Unprepare(WAVEHDR* header)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closing) return MMSYSERR_INVALHANDLE;
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT WaveDevice::Queue(WAVEHDR* header)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closing) return MMSYSERR_INVALHANDLE;
    if (!(header->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (header->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    if (m_lost) return MMSYSERR_NODRIVER;
    const WaveCall call = m_direction == WaveDirection::Output ? WaveCall::OutWrite : WaveCall::InAddBuffer;
    if (const MMRESULT failure = m_backend->InjectedFailure(call)) return failure;
    m_queue.push_back(header);  // may throw bad_alloc: nothing changed yet
    header->dwFlags = (header->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    if (m_direction == WaveDirection::Input) header->dwBytesRecorded = 0;
    WakeDevice();
    return MMSYSERR_NOERROR;
}

MMRESULT WaveDevice::SetRunning(bool running)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_closing) return MMSYSERR_INVALHANDLE;
    if (m_lost) return MMSYSERR_NODRIVER;
    m_wantRunning = running;
    return Request(lock);
}

MMRESULT WaveDevice::Reset()
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_closing) return MMSYSERR_INVALHANDLE;
    m_resetPending = true;
    return Request(lock);
}

MMRESULT WaveDevice::Close()
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_closing) return MMSYSERR_INVALHANDLE;
    if (!m_queue.empty()) return WAVERR_STILLPLAYING;
    m_closing = true;
    UnregisterHandle(m_handle);  // later calls with the handle are refused
    if (OnDeviceThread()) return MMSYSERR_NOERROR;  // the thread ends after this callback
    WakeDevice();
    if (m_stream) m_stream->Interrupt();
    while (!m_changed.wait_for(lock, kSlowDeviceThread, [&] { return m_threadDone; }))
        OutputDebugStringA("@wave device: the device thread has not ended for 5 s");
    return MMSYSERR_NOERROR;
}

MMRESULT WaveDevice::Position(MMTIME* time)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_closing) return MMSYSERR_INVALHANDLE;
    const uint64_t frames = m_playedFrames - m_positionBase;
    switch (time->wType) {
    case TIME_SAMPLES:
        time->u.sample = static_cast<DWORD>(frames);
        break;
    case TIME_MS:
        time->u.ms = static_cast<DWORD>(frames * 1000 / m_format.rate);
        break;
    default:
        time->wType = TIME_BYTES;
        time->u.cb = static_cast<DWORD>(frames * m_frameBytes);
        break;
    }
    return MMSYSERR_NOERROR;
}

uint64_t WaveDevice::DroppedFrames()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_droppedFrames;
}

// ---------------------------------------------------------------------------------------
// The calls

const char* CallName(WaveDirection direction, const char* output, const char* input)
{
    return direction == WaveDirection::Output ? output : input;
}

MMRESULT Noted(WaveBackend& backend, const char* name, MMRESULT result)
{
    backend.NoteCall(name, result);
    return result;
}

bool ValidFormat(const WAVEFORMATEX& format)
{
    return format.wFormatTag == WAVE_FORMAT_PCM && format.nChannels >= 1 && format.nChannels <= 8 &&
           (format.wBitsPerSample == 8 || format.wBitsPerSample == 16) && format.nSamplesPerSec >= 1000 &&
           format.nSamplesPerSec <= 192000 && format.nBlockAlign == format.nChannels * format.wBitsPerSample / 8;
}

template <class DeviceHandle>
MMRESULT Open(WaveDirection direction, DeviceHandle* device, UINT deviceId, const WAVEFORMATEX* format,
              DWORD_PTR callback, DWORD_PTR instance, DWORD flags) noexcept
{
    const char* name = CallName(direction, "waveOutOpen", "waveInOpen");
    return MmGuarded([&]() -> MMRESULT {
        std::shared_ptr<WaveBackend> backend = CurrentWaveBackend();
        const bool query = (flags & WAVE_FORMAT_QUERY) != 0;
        const DWORD callbackKind = flags & CALLBACK_TYPEMASK;
        if (!format || (!device && !query)) return Noted(*backend, name, MMSYSERR_INVALPARAM);
        const bool windowKind = callbackKind == CALLBACK_WINDOW;
        if (callbackKind != CALLBACK_NULL && callbackKind != CALLBACK_FUNCTION && !windowKind) {
            TraceFormat("@%s: only function and window callbacks are offered (flags 0x%x)", name,
                        static_cast<unsigned>(flags));
            return Noted(*backend, name, MMSYSERR_INVALFLAG);
        }
        if (windowKind && !g_windowPoster.load()) {
            TraceFormat("@%s: a window callback needs the window layer, which is not loaded", name);
            return Noted(*backend, name, MMSYSERR_INVALFLAG);
        }
        if (callbackKind != CALLBACK_NULL && callback == 0) return Noted(*backend, name, MMSYSERR_INVALPARAM);
        if (!ValidFormat(*format)) return Noted(*backend, name, WAVERR_BADFORMAT);
        if (deviceId != WAVE_MAPPER && deviceId >= backend->DeviceCount(direction))
            return Noted(*backend, name, MMSYSERR_BADDEVICEID);
        const WaveCall call = direction == WaveDirection::Output ? WaveCall::OutOpen : WaveCall::InOpen;
        if (const MMRESULT failure = backend->InjectedFailure(call)) return Noted(*backend, name, failure);

        const WavePcmFormat pcm{format->nSamplesPerSec, format->nChannels, format->wBitsPerSample};
        std::unique_ptr<IWaveStream> stream;
        if (const MMRESULT result = backend->OpenStream(direction, pcm, stream)) return Noted(*backend, name, result);
        if (query) return Noted(*backend, name, MMSYSERR_NOERROR);

        auto object = std::make_shared<WaveDevice>(direction, backend, std::move(stream), pcm,
                                                   callbackKind == CALLBACK_NULL ? 0 : callback, instance, windowKind);
        HANDLE handle = RegisterHandle(object);
        *device = static_cast<DeviceHandle>(handle);  // before the open callback, which may use it
        if (const MMRESULT result = object->Launch(handle, object)) {
            UnregisterHandle(handle);
            *device = nullptr;
            return Noted(*backend, name, result);
        }
        return Noted(*backend, name, MMSYSERR_NOERROR);
    });
}

bool ValidHeader(const WAVEHDR* header, UINT headerSize)
{
    return header && headerSize >= sizeof(WAVEHDR) && header->lpData;
}

// One call on an open device: looks the device up, runs `action` and notes it.
template <class Action>
MMRESULT DeviceCall(WaveDirection direction, HANDLE handle, const char* name, Action action) noexcept
{
    return MmGuarded([&]() -> MMRESULT {
        auto device = FindDevice(handle, direction);
        if (!device) return Noted(*CurrentWaveBackend(), name, MMSYSERR_INVALHANDLE);
        return Noted(device->Backend(), name, action(*device));
    });
}

// A device call with a header, which is checked first.
template <class Action>
MMRESULT HeaderCall(WaveDirection direction, HANDLE handle, WAVEHDR* header, UINT headerSize,
                    const char* name, Action action) noexcept
{
    return DeviceCall(direction, handle, name, [&](WaveDevice& device) {
        return ValidHeader(header, headerSize) ? action(device, header) : MMSYSERR_INVALPARAM;
    });
}

UINT DeviceCount(WaveDirection direction) noexcept
{
    try {
        return CurrentWaveBackend()->DeviceCount(direction);
    } catch (...) {
        return 0;
    }
}

}  // namespace

uint64_t WaveInDroppedFrames(HWAVEIN device) noexcept
{
    auto object = FindDevice(device, WaveDirection::Input);
    return object ? object->DroppedFrames() : 0;
}

}  // namespace kelm::platform

using kelm::platform::DeviceCall;
using kelm::platform::HeaderCall;
using kelm::platform::WaveDirection;

UINT waveOutGetNumDevs() noexcept { return kelm::platform::DeviceCount(WaveDirection::Output); }
UINT waveInGetNumDevs() noexcept { return kelm::platform::DeviceCount(WaveDirection::Input); }

MMRESULT waveOutOpen(LPHWAVEOUT device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback,
                     DWORD_PTR instance, DWORD flags) noexcept
{
    return kelm::platform::Open(WaveDirection::Output, device, deviceId, format, callback, instance, flags);
}

MMRESULT waveInOpen(LPHWAVEIN device, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback,
                    DWORD_PTR instance, DWORD flags) noexcept
{
    return kelm::platform::Open(WaveDirection::Input, device, deviceId, format, callback, instance, flags);
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize) noexcept
{
    return HeaderCall(WaveDirection::Output, device, header, headerSize, "waveOutPrepareHeader",
                      [](auto& d, WAVEHDR* h) { return d.Prepare(h); });
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, LPWAVEHDR header, UINT headerSize) noexcept
{
    return HeaderCall(WaveDirection::Output, device, header, headerSize, "waveOutUnprepareHeader",
                      [](auto& d, WAVEHDR* h) { return d.Unprepare(h); });
}

MMRESULT waveOutWrite(HWAVEOUT device, LPWAVEHDR header, UINT headerSize) noexcept
{
    return HeaderCall(WaveDirection::Output, device, header, headerSize, "waveOutWrite",
                      [](auto& d, WAVEHDR* h) { return d.Queue(h); });
}

MMRESULT waveOutPause(HWAVEOUT device) noexcept
{
    return DeviceCall(WaveDirection::Output, device, "waveOutPause", [](auto& d) { return d.SetRunning(false); });
}

MMRESULT waveOutRestart(HWAVEOUT device) noexcept
{
    return DeviceCall(WaveDirection::Output, device, "waveOutRestart", [](auto& d) { return d.SetRunning(true); });
}

MMRESULT waveOutReset(HWAVEOUT device) noexcept
{
    return DeviceCall(WaveDirection::Output, device, "waveOutReset", [](auto& d) { return d.Reset(); });
}

MMRESULT waveOutClose(HWAVEOUT device) noexcept
{
    return DeviceCall(WaveDirection::Output, device, "waveOutClose", [](auto& d) { return d.Close(); });
}

MMRESULT waveOutGetPosition(HWAVEOUT device, LPMMTIME time, UINT timeSize) noexcept
{
    auto object = kelm::platform::FindDevice(device, WaveDirection::Output);
    if (!object) return MMSYSERR_INVALHANDLE;
    if (!time || timeSize < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
    return object->Position(time);
}

MMRESULT waveInPrepareHeader(HWAVEIN device, LPWAVEHDR header, UINT headerSize) noexcept
{
    return HeaderCall(WaveDirection::Input, device, header, headerSize, "waveInPrepareHeader",
                      [](auto& d, WAVEHDR* h) { return d.Prepare(h); });
}

MMRESULT waveInUnprepareHeader(HWAVEIN device, LPWAVEHDR header, UINT headerSize) noexcept
{
    return HeaderCall(WaveDirection::Input, device, header, headerSize, "waveInUnprepareHeader",
                      [](auto& d, WAVEHDR* h) { return d.Unprepare(h); });
}

MMRESULT waveInAddBuffer(HWAVEIN device, LPWAVEHDR header, UINT headerSize) noexcept
{
    return HeaderCall(WaveDirection::Input, device, header, headerSize, "waveInAddBuffer",
                      [](auto& d, WAVEHDR* h) { return d.Queue(h); });
}

MMRESULT waveInStart(HWAVEIN device) noexcept
{
    return DeviceCall(WaveDirection::Input, device, "waveInStart", [](auto& d) { return d.SetRunning(true); });
}

MMRESULT waveInStop(HWAVEIN device) noexcept
{
    return DeviceCall(WaveDirection::Input, device, "waveInStop", [](auto& d) { return d.SetRunning(false); });
}

MMRESULT waveInReset(HWAVEIN device) noexcept
{
    return DeviceCall(WaveDirection::Input, device, "waveInReset", [](auto& d) { return d.Reset(); });
}

MMRESULT waveInClose(HWAVEIN device) noexcept
{
    return DeviceCall(WaveDirection::Input, device, "waveInClose", [](auto& d) { return d.Close(); });
}

void kelm::platform::SetWaveWindowPoster(WaveWindowPoster poster) noexcept { g_windowPoster.store(poster); }

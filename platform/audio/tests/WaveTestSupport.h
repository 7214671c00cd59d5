// Helpers of the wave device tests: a callback recorder that tests wait on (always with a
// time-out), buffers with their headers, PCM patterns.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/WaveDevice.h"

namespace kelm::testing {

/// Generous: a wait that fails means a lost callback, never a slow machine.
constexpr uint32_t kWaitMs = 20000;

inline WAVEFORMATEX PcmFormat(DWORD rate, WORD channels, WORD bits)
{
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = bits;
    format.nBlockAlign = static_cast<WORD>(channels * bits / 8);
    format.nAvgBytesPerSec = rate * format.nBlockAlign;
    return format;
}

/// Bytes that differ from position to position and from seed to seed, so that a reordered,
/// repeated or lost piece shows.
inline std::vector<BYTE> Pattern(size_t bytes, uint32_t seed)
{
    std::vector<BYTE> data(bytes);
    uint32_t state = seed * 2654435761u + 1;
    for (BYTE& b : data) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<BYTE>(state >> 24);
    }
    return data;
}

/// One callback as the device issued it.
struct WaveCallback {
    HANDLE device;
    UINT message;
    WAVEHDR* header;
    std::thread::id thread;
};

/// Records every callback of the devices opened with it (instance = this). A hook, when set,
/// runs inside the callback on the device thread, before the callback is recorded.
class CallbackRecorder {
public:
    static DWORD_PTR OutProc() { return reinterpret_cast<DWORD_PTR>(&OnOutput); }
    static DWORD_PTR InProc() { return reinterpret_cast<DWORD_PTR>(&OnInput); }
    DWORD_PTR Instance() { return reinterpret_cast<DWORD_PTR>(this); }

    void SetHook(std::function<void(const WaveCallback&)> hook)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_hook = std::move(hook);
    }

    /// Waits until `count` callbacks of `message` came; false after kWaitMs.
    [[nodiscard]] bool WaitFor(UINT message, size_t count)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return CountLocked(message) >= count; });
    }
    size_t Count(UINT message)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return CountLocked(message);
    }
    std::vector<WaveCallback> All()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    /// The headers of `message` callbacks, in the order they came.
    std::vector<WAVEHDR*> Headers(UINT message)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<WAVEHDR*> headers;
        for (const WaveCallback& call : m_calls)
            if (call.message == message) headers.push_back(call.header);
        return headers;
    }

private:
    static void CALLBACK OnOutput(HWAVEOUT device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
    {
        reinterpret_cast<CallbackRecorder*>(instance)->Record({device, message, reinterpret_cast<WAVEHDR*>(param1),
                                                               std::this_thread::get_id()});
    }
    static void CALLBACK OnInput(HWAVEIN device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR)
    {
        reinterpret_cast<CallbackRecorder*>(instance)->Record({device, message, reinterpret_cast<WAVEHDR*>(param1),
                                                               std::this_thread::get_id()});
    }
    void Record(const WaveCallback& call)
    {
        std::function<void(const WaveCallback&)> hook;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            hook = m_hook;
        }
        if (hook) hook(call);
        // Notified under the lock: a waiter may destroy the recorder as soon as it returns.
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back(call);
        m_changed.notify_all();
    }
    size_t CountLocked(UINT message) const
    {
        size_t count = 0;
        for (const WaveCallback& call : m_calls) count += call.message == message;
        return count;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<WaveCallback> m_calls;
    std::function<void(const WaveCallback&)> m_hook;
};

/// A buffer with its header; the header is not prepared.
struct WaveBuffer {
    explicit WaveBuffer(std::vector<BYTE> bytes) : data(std::move(bytes))
    {
        // An empty buffer still has an address, as the caller of a device would give.
        header.lpData = reinterpret_cast<LPSTR>(data.empty() ? &emptyData : data.data());
        header.dwBufferLength = static_cast<DWORD>(data.size());
    }
    explicit WaveBuffer(size_t bytes) : WaveBuffer(std::vector<BYTE>(bytes, 0xEE)) {}
    WaveBuffer(const WaveBuffer&) = delete;
    WaveBuffer& operator=(const WaveBuffer&) = delete;

    std::vector<BYTE> Recorded() const { return {data.begin(), data.begin() + header.dwBytesRecorded}; }

    std::vector<BYTE> data;
    BYTE emptyData = 0;
    WAVEHDR header{};
};

using WaveBuffers = std::vector<std::unique_ptr<WaveBuffer>>;

/// Buffers of the given sizes, each filled with its own pattern.
inline WaveBuffers PatternBuffers(const std::vector<size_t>& sizes, uint32_t seed)
{
    WaveBuffers buffers;
    for (size_t i = 0; i < sizes.size(); ++i)
        buffers.push_back(std::make_unique<WaveBuffer>(Pattern(sizes[i], seed + static_cast<uint32_t>(i))));
    return buffers;
}

inline std::vector<BYTE> Joined(const WaveBuffers& buffers)
{
    std::vector<BYTE> all;
    for (const auto& buffer : buffers) all.insert(all.end(), buffer->data.begin(), buffer->data.end());
    return all;
}

inline std::vector<WAVEHDR*> HeadersOf(const WaveBuffers& buffers)
{
    std::vector<WAVEHDR*> headers;
    for (const auto& buffer : buffers) headers.push_back(&buffer->header);
    return headers;
}

/// Opens the default output (or input) with the recorder's callback; null when that failed
/// (the failure is reported).
inline HWAVEOUT OpenOutput(CallbackRecorder& recorder, const WAVEFORMATEX& format)
{
    HWAVEOUT device = nullptr;
    EXPECT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, CallbackRecorder::OutProc(), recorder.Instance(),
                          CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    return device;
}
inline HWAVEIN OpenInput(CallbackRecorder& recorder, const WAVEFORMATEX& format)
{
    HWAVEIN device = nullptr;
    EXPECT_EQ(waveInOpen(&device, WAVE_MAPPER, &format, CallbackRecorder::InProc(), recorder.Instance(),
                         CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    return device;
}

/// Prepares each buffer and writes it (output) or adds it (input), in order.
inline void PrepareAndWrite(HWAVEOUT device, const WaveBuffers& buffers)
{
    for (const auto& buffer : buffers) {
        ASSERT_EQ(waveOutPrepareHeader(device, &buffer->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveOutWrite(device, &buffer->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
}
inline void PrepareAndAdd(HWAVEIN device, const WaveBuffers& buffers)
{
    for (const auto& buffer : buffers) {
        ASSERT_EQ(waveInPrepareHeader(device, &buffer->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        ASSERT_EQ(waveInAddBuffer(device, &buffer->header, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
}

/// A PCM WAV file of `frames`, written field by field.
inline std::string WavFileBytes(const WAVEFORMATEX& format, const std::vector<BYTE>& frames)
{
    std::string out;
    auto put = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    const auto size = static_cast<uint32_t>(frames.size());
    out += "RIFF";
    put(36 + size + size % 2, 4);
    out += "WAVEfmt ";
    put(16, 4);
    put(format.wFormatTag, 2);
    put(format.nChannels, 2);
    put(format.nSamplesPerSec, 4);
    put(format.nAvgBytesPerSec, 4);
    put(format.nBlockAlign, 2);
    put(format.wBitsPerSample, 2);
    out += "data";
    put(size, 4);
    out.append(frames.begin(), frames.end());
    if (size % 2) out.push_back('\0');
    return out;
}

}  // namespace kelm::testing

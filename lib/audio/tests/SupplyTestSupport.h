// A playback source driving a device of the test's own (a thread that asks for blocks as
// fast as it can and keeps what it gets), a listener that records every message, and the
// WAV fixtures the playback tests play. Test code only.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/audio/CAudioSupply.h"
#include "lib/audio/CKelmAudioDecoder.h"
#include "lib/audio/IAudioSupplyDispatcher.h"
#include "lib/audio/KelmSoundInfo.h"
#include "lib/audio/tests/AudioTestSupport.h"
#include "platform/testing/TestSupport.h"

namespace kelm::supplytest {

/// Generous: the tests run eight at a time on a loaded machine and under ThreadSanitizer.
inline constexpr std::chrono::seconds kPatience{120};

struct Message {
    int kind;
    LONG status;
    DWORD position;
    DWORD userData;
    bool onCallerThread;  // on the thread that made the listener
};

/// Records every message with the thread it came on; Base is IAudioSupplyDispatcher or an
/// interface derived from it.
template <class Base>
class ListenerOf : public Base {
public:
    void OnPlayMessage(int kind, AS_AUDIOINFO* info) override
    {
        if (onMessage) onMessage(kind, *info);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(
            {kind, info->lStatus, info->dwPosition, info->dwUserData, std::this_thread::get_id() == m_caller});
        m_changed.notify_all();
    }
    void OnChangeFastPlay(int factor) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_factors.push_back({factor, std::this_thread::get_id()});
        m_changed.notify_all();
    }

    std::vector<Message> Messages() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    std::vector<std::pair<int, std::thread::id>> Factors() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_factors;
    }
    /// Waits until `count` messages of `kind` have come; false after `patience`.
    bool WaitForKind(int kind, size_t count = 1,
                     std::chrono::milliseconds patience = std::chrono::milliseconds(kPatience)) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, patience, [&] {
            size_t seen = 0;
            for (const Message& m : m_messages) seen += m.kind == kind;
            return seen >= count;
        });
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.clear();
    }

    /// Called first on every message (on its thread), when set.
    std::function<void(int, const AS_AUDIOINFO&)> onMessage;

private:
    std::thread::id m_caller = std::this_thread::get_id();
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Message> m_messages;
    std::vector<std::pair<int, std::thread::id>> m_factors;
};

using Listener = ListenerOf<IAudioSupplyDispatcher>;

/// The kinds (and for AS_MSG_END the status) of messages, as text: "3 2 1(0) 0 -1".
inline std::string Sequence(const std::vector<Message>& messages)
{
    std::string text;
    for (const Message& m : messages) {
        if (!text.empty()) text += ' ';
        text += std::to_string(m.kind);
        if (m.kind == AS_MSG_END) text += "(" + std::to_string(m.status) + ")";
    }
    return text;
}

/// A playback source whose device is a thread of the test: it asks for blocks (prepared 1)
/// as fast as it can until the answer is 0, then makes its last call with a null buffer.
/// Every device start gets its own output string.
class TestDeviceSupply : public CAudioSupply {
public:
    explicit TestDeviceSupply(IAudioSupplyDispatcher* listener) : CAudioSupply(listener, 0) {}
    ~TestDeviceSupply() override
    {
        EndSupply();
        Join();
    }

    int OnPlayStart(KELMSOUNDINFO* format) override
    {
        Join();
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_nStarts;
        if (refuse) return 0;
        m_format = *format;
        m_plays.emplace_back();
        m_nPlayed = 0;
        m_bStopAsked = false;
        m_bHeld = false;
        m_bEnded = false;
        m_device = std::thread([this] { Run(); });
        m_deviceId = m_device.get_id();
        return 1;
    }
    int OnPlayStop() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_nStops;
        m_bStopAsked = true;
        m_changed.notify_all();
        return 1;
    }

    /// The device refuses to start.
    std::atomic<bool> refuse{false};
    /// Passed as the silence argument of every request.
    std::atomic<int> silence{0};
    /// After this many blocks with data the device waits until it is told to stop.
    std::atomic<int> holdAfterBlocks{-1};
    /// The device never makes its last call.
    std::atomic<bool> neverEnd{false};
    /// A misreporting device: the source bytes of every played block, multiplied.
    std::atomic<int> sourceScale{1};
    /// Requests the device may still make (-1: any number); at 0 it waits for Grant.
    std::atomic<int> credits{-1};

    /// One more request (none when credits is -1: it only wakes the device), then waits
    /// until the device (started meanwhile if need be) has made it and waits again, or has
    /// ended; false once it has ended.
    bool Grant()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (credits >= 0) ++credits;
        m_changed.notify_all();
        if (credits < 0) return !m_bEnded;
        m_changed.wait_for(lock, kPatience, [&] { return m_bEnded || (credits == 0 && m_bWaitingCredit); });
        return !m_bEnded;
    }
    /// Waits until the device has used its credits and waits for more; false after kPatience.
    bool WaitCreditsUsed()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [&] { return credits == 0 && m_bWaitingCredit; });
    }
    /// What the device of the last start got so far.
    std::string Output() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_plays.empty() ? std::string() : m_plays.back();
    }
    /// What the device of the last start has played: all it got before its current request.
    size_t Played() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nPlayed;
    }
    /// The thread of the last device start.
    std::thread::id DeviceThread() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_deviceId;
    }

    /// Waits until the device holds (holdAfterBlocks); false after kPatience.
    bool WaitHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kPatience, [&] { return m_bHeld; });
    }
    std::vector<std::string> Plays() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_plays;
    }
    int Starts() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nStarts;
    }
    int Stops() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nStops;
    }
    int Requests() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nRequests;
    }
    KELMSOUNDINFO Format() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_format;
    }
    /// Ends the device thread of the last start, if any.
    void Join()
    {
        if (m_device.joinable()) m_device.join();
    }

private:
    void Run()
    {
        DWORD blockBytes;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            blockBytes = m_format.dwBlockLength;
        }
        std::vector<UCHAR> buffer(blockBytes);
        ULONG length = 0;
        ULONG source = 0;
        int blocks = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_bWaitingCredit = true;
                m_changed.notify_all();
                m_changed.wait(lock, [&] { return credits != 0; });
                m_bWaitingCredit = false;
                if (credits > 0) --credits;
                m_nPlayed = m_plays.back().size();  // asking again, it has played all it got
            }
            source *= static_cast<ULONG>(sourceScale.load());
            const int result = RequestAudioProcess(buffer.data(), &length, &source, 1, silence);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                ++m_nRequests;
                m_plays.back().append(reinterpret_cast<const char*>(buffer.data()), length);
            }
            if (!result) break;
            if (length != 0 && ++blocks == holdAfterBlocks) {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_bHeld = true;
                m_changed.notify_all();
                m_changed.wait(lock, [&] { return m_bStopAsked; });
            }
        }
        if (!neverEnd) RequestAudioProcess(nullptr, nullptr, nullptr, 1, 0);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bEnded = true;
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    KELMSOUNDINFO m_format{};
    std::vector<std::string> m_plays;
    int m_nStarts = 0;
    int m_nStops = 0;
    int m_nRequests = 0;
    size_t m_nPlayed = 0;
    bool m_bStopAsked = false;
    bool m_bHeld = false;
    bool m_bEnded = false;  // the device of the last start has made its last call
    bool m_bWaitingCredit = false;
    std::thread m_device;
    std::thread::id m_deviceId;
};

/// A decoder of silence in a given format that keeps the end it was last asked for, so that
/// ranges of any length play without files.
class SilenceDecoder : public CKelmAudioDecoder {
public:
    explicit SilenceDecoder(KELMSOUNDINFO format) : m_format(format) {}
    ~SilenceDecoder() override { EndDecodeCore(); }
    DWORD InitAudioDecodeCore(const char*, DWORD startMs, DWORD endMs, KELMSOUNDINFO* info) override
    {
        askedEndMs = endMs;
        if (info) *info = m_format;
        m_bMidstDecode = true;
        return RangeBytes(startMs, endMs, m_format.dwAvgBytesPerSec, m_format.dwBlockAlign);
    }
    DWORD GetNextPcmCore(BYTE* buffer, DWORD bytes) override
    {
        bytes -= bytes % m_format.dwBlockAlign;
        std::fill(buffer, buffer + bytes, BYTE{0});
        return bytes;
    }
    DWORD GetPlayTimeCore(const char*, DWORD, DWORD) override { return 0; }
    void EndDecodeCore() override { m_bMidstDecode = false; }

    std::atomic<DWORD> askedEndMs{0};

private:
    KELMSOUNDINFO m_format;
};

/// One range to queue; the rest of AS_AUDIO_FILE_INFO at its usual values.
inline int Queue(CAudioSupply& supply, const std::string& path, CKelmAudioDecoder* decoder, DWORD startMs, DWORD endMs,
                 DWORD userData = 0, short speed = -1, short tone = -1, DWORD flags = AS_ADD_TAIL, LONG list = 0,
                 DWORD offsetMs = 0, BYTE single = 0)
{
    AS_AUDIO_FILE_INFO info{path.c_str(), decoder, startMs, offsetMs, endMs, userData, flags, list, single, speed, tone};
    return supply.SetAudioFile(&info);
}

/// A WAV file of `samples` (interleaved 16-bit) made by sox, 16-bit or 8-bit.
inline std::string MakeWav(const kelm::testing::TempDir& dir, const std::string& name,
                           const std::vector<short>& samples, int rate, int channels, int bits = 16)
{
    const std::string raw = dir.File(name + ".raw");
    const std::string wav = dir.File(name + ".wav");
    kelm::audiotest::WriteRaw16(raw, samples);
    const std::string encoding = bits == 8 ? " -e unsigned -b 8 " : " -e signed -b 16 ";
    EXPECT_TRUE(kelm::audiotest::RunSox("-t raw -r " + std::to_string(rate) + " -e signed -b 16 -c " +
                                        std::to_string(channels) + " " + kelm::testing::ShellQuote(raw) + encoding +
                                        kelm::testing::ShellQuote(wav)));
    return wav;
}

/// sox's decode of a sound file as 16-bit bytes (8-bit widened as sox widens it).
inline std::string SoxDecode(const kelm::testing::TempDir& dir, const std::string& path)
{
    const std::string raw = dir.File("decoded.raw");
    EXPECT_TRUE(kelm::audiotest::RunSox(kelm::testing::ShellQuote(path) + " -t raw -e signed -b 16 " +
                                        kelm::testing::ShellQuote(raw)));
    return kelm::testing::ReadFileBytes(raw);
}

/// Where two byte strings first differ, for failure messages.
inline std::string FirstDifference(const std::string& ours, const std::string& theirs)
{
    size_t i = 0;
    while (i < ours.size() && i < theirs.size() && ours[i] == theirs[i]) ++i;
    return "sizes " + std::to_string(ours.size()) + " and " + std::to_string(theirs.size()) + ", first difference at byte " +
           std::to_string(i);
}

}  // namespace kelm::supplytest

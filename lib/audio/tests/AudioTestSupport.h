// Helpers for the audio tests: raw 16-bit buffers through sox and espeak-ng, test tones,
// the measurement of a tone's amplitude in a buffer, and the state a test shares with the
// threads that call its callbacks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/TestWaveDevice.h"
#include "platform/testing/TestSupport.h"

namespace kelm::audiotest {

/// Success when every program is on PATH; else a failure naming the missing ones.
::testing::AssertionResult HavePrograms(const std::vector<std::string>& programs);

/// Samples as signed 16-bit little-endian bytes, and back (an odd last byte is dropped).
std::string PcmBytes(const std::vector<short>& samples);
std::vector<short> PcmSamples(const std::string& bytes);

/// Signed 16-bit little-endian raw files, the form in which we hand sound to sox.
std::vector<short> ReadRaw16(const std::string& path);
void WriteRaw16(const std::string& path, const std::vector<short>& samples);
/// sox's arguments for a raw mono 16-bit stream at `rate`.
std::string RawFormat16(int rate);

/// Runs a shell command; a failure carries the command and its output.
::testing::AssertionResult RunShell(const std::string& commandLine);
/// Runs sox (without dither, so that conversions are exact) with the given arguments; a
/// failure carries sox's output.
::testing::AssertionResult RunSox(const std::string& arguments);
/// Runs sox `effects` over samples at `rate` and returns the 16-bit result at `outRate`.
std::vector<short> SoxProcess(const kelm::testing::TempDir& dir, const std::vector<short>& samples, int rate,
                              int outRate, const std::string& effects);

/// A few seconds of English speech from espeak-ng, mono 16-bit at `rate`, as sox makes it;
/// empty (with a test failure) when espeak-ng or sox failed.
std::vector<short> MakeSpeech(const kelm::testing::TempDir& dir, const std::string& text, int rate);

/// amplitude x sin(2 pi frequency n / rate) for n = 0 ... count - 1, rounded.
std::vector<short> MakeSine(double frequency, int rate, int count, double amplitude);

/// Amplitude of the component at `frequency` in samples[first ... first + count), by a least
/// squares fit of a sine and a cosine (exact for a pure tone whatever the number of periods).
double ToneAmplitude(const std::vector<short>& samples, size_t first, size_t count, double frequency, int rate);

/// The test wave device captures this WAV file (of exactly the format its input is opened
/// with) and then nothing more.
void CaptureWavFile(kelm::platform::TestWaveDevice& device, const std::string& wavPath);
/// How often `entry` ("waveInOpen 0", "in0 start") stands in the device's call log.
size_t CountInLog(const kelm::platform::TestWaveDevice& device, const std::string& entry);

/// A fixture whose wave devices are the test device on its stepped clock: device time passes
/// only when the test lets it.
class SteppedWaveDeviceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    size_t CountInLog(const std::string& entry) const { return kelm::audiotest::CountInLog(*m_device, entry); }

    std::shared_ptr<kelm::platform::TestWaveDevice> m_device;
};

/// What a test's callback object shares with the threads that call it: one lock, one
/// condition, and waits that give up only after a time no slow machine needs (a wait that
/// runs out means a lost event).
class WaitableState {
protected:
    static constexpr std::chrono::seconds kWait{30};

    /// Changes the state under the lock and wakes the waiters.
    template <class Change>
    void Set(Change change)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        change();
        m_changed.notify_all();
    }
    /// A copy taken under the lock.
    template <class T>
    T Locked(const T& value) const
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return value;
    }
    /// False when the predicate (called under the lock) did not hold within kWait.
    template <class Predicate>
    bool WaitUntil(Predicate predicate)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, kWait, predicate);
    }

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
};

}  // namespace kelm::audiotest

// The DirectSound subset on the test device: secondary buffers mixed into the primary's
// stereo stream at their 3D position (left and right levels judged by sox remix), the stop
// event signalled once per buffer (also a buffer of 10 samples, and on Stop), the formats
// and notifications it refuses.
#include "platform/audio/DirectSound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "platform/ByteCodec.h"
#include "platform/WinSync.h"
#include "platform/audio/TestWaveDevice.h"
#include "platform/audio/WaveBackend.h"
#include "platform/testing/TestSupport.h"

namespace kelm::testing {
namespace {

// Plays short generated tones through the DirectSound layer and judges the result from outside:
// stop events tell when a buffer has ended, and the WAV file written by the test device tells how
// loud each side was. The fixture installs the device as the process's wave backend and starts a
// looping primary, and the secondaries made by the tests are mixed into it. A WAV file may be
// measured only after Close, so a test that needs several files closes and sets up again for each.
// kWaitMs is an upper bound for a playback that hangs; a wait returns as soon as its event is
// signalled.
constexpr DWORD kWaitMs = 30000;

WAVEFORMATEX Mono16(DWORD rate)
{
    return WAVEFORMATEX{WAVE_FORMAT_PCM, 1, rate, rate * 2, 2, 16, 0};
}

class DirectSoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_device->SetClock(platform::TestClockMode::Accelerated, 50);
        // The %d gives each opened output its own file, counted from 0, so setting up again on the
        // same device does not overwrite the recording before it.
        m_device->SetOutputFile(m_dir.File("out%d.wav"));
        platform::SetWaveBackend(m_device);
        ASSERT_EQ(DirectSoundCreate(nullptr, &m_sound, nullptr), DS_OK);
        ASSERT_EQ(m_sound->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
        // A primary is described without size or format, hence the 0 and the null; its format is
        // set by SetFormat below.
        DSBUFFERDESC primary{sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER | DSBCAPS_CTRL3D, 0, 0, nullptr};
        ASSERT_EQ(m_sound->CreateSoundBuffer(&primary, &m_primary, nullptr), DS_OK);
        WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 11025, 11025 * 4, 4, 16, 0};
        ASSERT_EQ(m_primary->SetFormat(&format), DS_OK);
        ASSERT_EQ(m_primary->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
    }
    void TearDown() override
    {
        Close();
        platform::SetWaveBackend(nullptr);
    }
    // May run twice, once from a test and once from TearDown, because the pointers are cleared
    // after the release. A null m_sound is also the sign by which the panning test knows that it
    // must set up again.
    void Close()
    {
        if (m_primary) m_primary->Release();
        if (m_sound) m_sound->Release();
        m_primary = nullptr;
        m_sound = nullptr;
    }

    /// A secondary of `samples` (16-bit mono at `rate`) with a stop event at x.
    IDirectSoundBuffer* Secondary(const std::vector<SHORT>& samples, DWORD rate, HANDLE event, float x)
    {
        WAVEFORMATEX format = Mono16(rate);
        // Both control flags are needed for the two interfaces queried below. The size is in
        // bytes, two per sample: 5512 samples make 11024 bytes.
        DSBUFFERDESC description{sizeof(DSBUFFERDESC), DSBCAPS_CTRL3D | DSBCAPS_CTRLPOSITIONNOTIFY,
                                 static_cast<DWORD>(samples.size() * 2), 0, &format};
        IDirectSoundBuffer* buffer = nullptr;
        // The checks here are EXPECT because a fatal ASSERT cannot be used in a function that
        // returns a value; callers test the returned pointer instead. They also own the buffer's
        // reference and must release it.
        EXPECT_EQ(m_sound->CreateSoundBuffer(&description, &buffer, nullptr), DS_OK);
        if (!buffer) return nullptr;
        IDirectSoundNotify* notify = nullptr;
        EXPECT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)), DS_OK);
        const DSBPOSITIONNOTIFY stop{DSBPN_OFFSETSTOP, event};
        EXPECT_EQ(notify->SetNotificationPositions(1, &stop), DS_OK);
        notify->Release();
        IDirectSound3DBuffer* placed = nullptr;
        EXPECT_EQ(buffer->QueryInterface(IID_IDirectSound3DBuffer, reinterpret_cast<void**>(&placed)), DS_OK);
        EXPECT_EQ(placed->SetPosition(x, 0, 0, DS3D_IMMEDIATE), DS_OK);
        placed->Release();
        void* data = nullptr;
        DWORD bytes = 0;
        // With DSBLOCK_ENTIREBUFFER the size argument 0 is ignored. The lock starts at offset 0
        // and cannot wrap, so no second region is asked for.
        EXPECT_EQ(buffer->Lock(0, 0, &data, &bytes, nullptr, nullptr, DSBLOCK_ENTIREBUFFER), DS_OK);
        EXPECT_EQ(bytes, samples.size() * 2);
        for (size_t i = 0; i < samples.size(); ++i)
            platform::StoreLe16(static_cast<BYTE*>(data) + 2 * i, static_cast<WORD>(samples[i]));
        EXPECT_EQ(buffer->Unlock(data, bytes, nullptr, 0), DS_OK);
        return buffer;
    }

    // A 440 Hz tone when played at 11025 Hz, about 25 samples to a period, with a peak of 12000.
    // At 16000 Hz the same samples sound higher, which does not matter where just the stop event
    // is tested.
    static std::vector<SHORT> Sine(size_t count)
    {
        std::vector<SHORT> samples(count);
        for (size_t i = 0; i < count; ++i)
            samples[i] = static_cast<SHORT>(12000 * std::sin(2 * std::numbers::pi * 440 * i / 11025.0));
        return samples;
    }

    /// sox's RMS level of one channel of a WAV file.
    double ChannelRms(const std::string& wav, int channel)
    {
        // sox prints its statistics on stderr, so they are redirected into the captured output.
        // remix keeps one channel, counted from 1: 1 is left, 2 is right.
        const auto result = RunCommand("sox " + ShellQuote(wav) + " -n remix " + std::to_string(channel) + " stat 2>&1");
        EXPECT_EQ(result.exitCode, 0) << result.output;
        const size_t at = result.output.find("RMS     amplitude:");
        EXPECT_NE(at, std::string::npos) << result.output;
        // 18 is the length of the searched label; stod skips the blanks after it and stops behind
        // the number.
        return at == std::string::npos ? 0 : std::stod(result.output.substr(at + 18));
    }

    TempDir m_dir;
    std::shared_ptr<platform::TestWaveDevice> m_device = std::make_shared<platform::TestWaveDevice>();
    IDirectSound* m_sound = nullptr;
    IDirectSoundBuffer* m_primary = nullptr;
};

TEST_F(DirectSoundTest, PositionPansByConstantPower)
{
    struct Case {
        float x;
        double leftOverRight;  // cos / sin of (x + 1) pi / 4
    };
    // For x = -0.5 the angle is pi/8 and cos/sin is tan(3 pi/8), about 2.414; for 0 both gains are
    // equal; for 0.5 the ratio is tan(pi/8), about 0.414.
    const Case cases[] = {{-0.5f, std::tan(std::numbers::pi * 3 / 8)}, {0.0f, 1.0}, {0.5f, std::tan(std::numbers::pi / 8)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        // The first case uses what gtest already set up; later ones start again after the Close
        // below, on the same device object, so its output count keeps growing.
        if (!m_sound) SetUp();
        HANDLE stopped = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        IDirectSoundBuffer* buffer = Secondary(Sine(5512), 11025, stopped, c.x);
        ASSERT_NE(buffer, nullptr);
        ASSERT_EQ(buffer->Play(0, 0, 0), DS_OK);
        ASSERT_EQ(WaitForSingleObject(stopped, kWaitMs), WAIT_OBJECT_0);
        buffer->Release();
        Close();  // the device closes: its file is complete
        const std::string wav = m_dir.File("out" + std::to_string(m_device->OutputCount() - 1) + ".wav");
        const double left = ChannelRms(wav, 1), right = ChannelRms(wav, 2);
        // Silence would make the ratio meaningless. Silence before or after the tone does no harm,
        // as it lowers both levels by the same factor.
        ASSERT_GT(left + right, 0.05);
        EXPECT_NEAR(left / right, c.leftOverRight, 0.02 * c.leftOverRight);
        CloseHandle(stopped);
    }
}

TEST_F(DirectSoundTest, StopEventOncePerBuffer)
{
    // Three buffers one after the other, the first of 10 samples and one at 16,000 Hz: each
    // event is signalled when its buffer has played, and only then.
    std::vector<HANDLE> events;
    std::vector<IDirectSoundBuffer*> buffers;
    const std::vector<std::pair<size_t, DWORD>> sizes = {{10, 11025}, {3000, 16000}, {2000, 11025}};
    for (const auto& [count, rate] : sizes) {
        // Manual-reset events stay signalled after a wait, so each has to be reset by hand before
        // it can show whether a second signal arrives.
        events.push_back(CreateEventA(nullptr, TRUE, FALSE, nullptr));
        buffers.push_back(Secondary(Sine(count), rate, events.back(), 0));
        ASSERT_NE(buffers.back(), nullptr);
    }
    for (size_t k = 0; k < buffers.size(); ++k) {
        ASSERT_EQ(buffers[k]->Play(0, 0, 0), DS_OK);
        ASSERT_EQ(WaitForSingleObject(events[k], kWaitMs), WAIT_OBJECT_0) << k;
        ResetEvent(events[k]);
        for (size_t j = 0; j < k; ++j) EXPECT_EQ(WaitForSingleObject(events[j], 0), WAIT_TIMEOUT) << "again " << j;
    }
    // Stop while playing signals once; Stop of a stopped buffer does not.
    ASSERT_EQ(buffers[2]->Play(0, 0, 0), DS_OK);
    ASSERT_EQ(buffers[2]->Stop(), DS_OK);
    // A timeout of 0 demands that the event is already set when Stop returns.
    EXPECT_EQ(WaitForSingleObject(events[2], 0), WAIT_OBJECT_0);
    ResetEvent(events[2]);
    ASSERT_EQ(buffers[2]->Stop(), DS_OK);
    EXPECT_EQ(WaitForSingleObject(events[2], 0), WAIT_TIMEOUT);
    for (size_t k = 0; k < buffers.size(); ++k) {
        buffers[k]->Release();
        CloseHandle(events[k]);
    }
}

TEST_F(DirectSoundTest, RefusesWhatItDoesNotDo)
{
    WAVEFORMATEX eight{WAVE_FORMAT_PCM, 1, 11025, 11025, 1, 8, 0};
    DSBUFFERDESC description{sizeof(DSBUFFERDESC), DSBCAPS_CTRLPOSITIONNOTIFY, 100, 0, &eight};
    IDirectSoundBuffer* buffer = nullptr;
    EXPECT_EQ(m_sound->CreateSoundBuffer(&description, &buffer, nullptr), DSERR_INVALIDPARAM);
    WAVEFORMATEX mono = Mono16(11025);
    description.lpwfxFormat = &mono;
    description.dwBufferBytes = 0;
    EXPECT_EQ(m_sound->CreateSoundBuffer(&description, &buffer, nullptr), DSERR_INVALIDPARAM);
    description.dwBufferBytes = 100;
    // The same description with a valid format and size is accepted, which shows that the two
    // refusals above came from the 8-bit format and the zero size.
    ASSERT_EQ(m_sound->CreateSoundBuffer(&description, &buffer, nullptr), DS_OK);
    IDirectSoundNotify* notify = nullptr;
    ASSERT_EQ(buffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)), DS_OK);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Byte 50 of 100 is a real play position, unlike DSBPN_OFFSETSTOP, which Secondary registers
    // successfully.
    const DSBPOSITIONNOTIFY middle{50, event};
    EXPECT_EQ(notify->SetNotificationPositions(1, &middle), DSERR_UNSUPPORTED);
    notify->Release();
    EXPECT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DSERR_INVALIDPARAM);
    buffer->Release();
    CloseHandle(event);
    IDirectSound* none = nullptr;
    const int device = 1;
    EXPECT_EQ(DirectSoundCreate(&device, &none, nullptr), DSERR_INVALIDPARAM);
}

}  // namespace
}  // namespace kelm::testing

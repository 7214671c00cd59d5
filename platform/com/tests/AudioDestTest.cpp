// The destinations as an engine drives them: the formats each takes, the claim, what lands
// in the WAV file (judged by soxi) and on the test wave device, and the notices in their
// order: the sound's start and end once per stretch, the free space, the bookmarks.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/ByteCodec.h"
#include "platform/audio/TestWaveDevice.h"
#include "platform/com/Sapi4.h"
#include "platform/com/TtsProvider.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;

std::vector<BYTE> Format(WORD tag, WORD channels, DWORD rate, WORD bits, WORD align, DWORD perSecond)
{
    std::vector<BYTE> bytes(18, 0);
    kelm::platform::StoreLe16(&bytes[0], tag);
    kelm::platform::StoreLe16(&bytes[2], channels);
    kelm::platform::StoreLe32(&bytes[4], rate);
    kelm::platform::StoreLe32(&bytes[8], perSecond);
    kelm::platform::StoreLe16(&bytes[12], align);
    kelm::platform::StoreLe16(&bytes[14], bits);
    return bytes;
}
std::vector<BYTE> Mono(DWORD rate, WORD bits) { return Format(1, 1, rate, bits, bits / 8, rate * (bits / 8)); }

HRESULT SetFormat(IAudio* audio, std::vector<BYTE> format)
{
    return audio->WaveFormatSet(SDATA{format.data(), static_cast<DWORD>(format.size())});
}

// The notices in the order they came, as text.
class RecordingSink final : public IAudioDestNotifySink {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE AudioStop(WORD reason) override { return Note("stop " + std::to_string(reason)); }
    HRESULT STDMETHODCALLTYPE AudioStart() override { return Note("start"); }
    HRESULT STDMETHODCALLTYPE FreeSpace(DWORD, BOOL) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_spaceNotices;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE BookMark(DWORD mark, BOOL flushed) override
    {
        return Note("mark " + std::to_string(mark) + (flushed ? " flushed" : ""));
    }

    /// The notices (free space left out) once `count` came, at most 10 s of real time.
    std::vector<std::string> WaitFor(size_t count)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return m_notes.size() >= count; });
        return m_notes;
    }
    int SpaceNotices()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_spaceNotices;
    }

private:
    HRESULT Note(std::string note)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_notes.push_back(std::move(note));
        }
        m_changed.notify_all();
        return S_OK;
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_notes;
    int m_spaceNotices = 0;
};

// A destination's engine interfaces, released at the end.
struct Destination {
    explicit Destination(REFCLSID clsid)
    {
        EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IAudio, reinterpret_cast<void**>(&audio)));
        EXPECT_EQ(S_OK, audio->QueryInterface(IID_IAudioDest, reinterpret_cast<void**>(&dest)));
        EXPECT_EQ(S_OK, audio->PassNotify(&sink, IID_IAudioDestNotifySink));
    }
    ~Destination()
    {
        dest->Release();
        audio->Release();
    }
    IAudio* audio = nullptr;
    IAudioDest* dest = nullptr;
    RecordingSink sink;  // outlives the destination: the last Release ends its notices
};

TEST(AudioDestTest, FileDestinationTakesMonoPcmOfOneFormatPerFile)
{
    TempDir dir;
    auto file = std::make_unique<Destination>(CLSID_AudioDestFile);
    IAudioFile* named = nullptr;
    ASSERT_EQ(S_OK, file->audio->QueryInterface(IID_IAudioFile, reinterpret_cast<void**>(&named)));
    ASSERT_EQ(S_OK, named->Set(kelm::com::Utf8ToUtf16(dir.File("toy.wav")).c_str(), 0));

    struct Case {
        const char* what;
        std::vector<BYTE> format;
        HRESULT expected;
    };
    const Case cases[] = {
        {"stereo", Format(1, 2, 22050, 16, 4, 88200), AUDERR_WAVEFORMATNOTSUPPORTED},
        {"not PCM", Format(2, 1, 22050, 16, 2, 44100), AUDERR_WAVEFORMATNOTSUPPORTED},
        {"24 bits", Mono(22050, 24), AUDERR_WAVEFORMATNOTSUPPORTED},
        {"a byte rate that does not agree", Format(1, 1, 22050, 16, 2, 22050), AUDERR_WAVEFORMATNOTSUPPORTED},
        {"cut short", std::vector<BYTE>(12, 1), AUDERR_WAVEFORMATNOTSUPPORTED},
        {"16 bits at 16000", Mono(16000, 16), S_OK},
        {"8 bits at 8000", Mono(8000, 8), S_OK},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, SetFormat(file->audio, c.format)) << c.what;
    SDATA got{};
    ASSERT_EQ(S_OK, file->audio->WaveFormatGet(&got));
    EXPECT_EQ(Mono(8000, 8), std::vector<BYTE>(static_cast<BYTE*>(got.pData), static_cast<BYTE*>(got.pData) + got.dwSize));
    CoTaskMemFree(got.pData);

    std::vector<BYTE> samples(4000, 0x80);
    for (size_t i = 0; i < samples.size(); i += 8) samples[i] = 0xF0;
    EXPECT_EQ(AUDERR_NOTCLAIMED, file->dest->DataSet(samples.data(), 100));
    EXPECT_EQ(AUDERR_NOTCLAIMED, file->audio->Start());
    ASSERT_EQ(S_OK, file->audio->Claim());
    EXPECT_EQ(AUDERR_ALREADYCLAIMED, SetFormat(file->audio, Mono(11025, 16)));
    ASSERT_EQ(S_OK, file->audio->Start());
    ASSERT_EQ(S_OK, file->dest->DataSet(samples.data(), 2000));
    ASSERT_EQ(S_OK, file->dest->BookMark(7));
    ASSERT_EQ(S_OK, file->dest->DataSet(samples.data() + 2000, 2000));
    QWORD played = 0;
    ASSERT_EQ(S_OK, file->audio->PosnGet(&played));
    EXPECT_EQ(4000u, played) << "a file plays what it is given at once";
    ASSERT_EQ(S_OK, file->audio->UnClaim());
    EXPECT_EQ((std::vector<std::string>{"start", "mark 7", "stop 0"}), file->sink.WaitFor(3));

    // The file keeps the format of its data: another one only in the next file.
    EXPECT_EQ(AUDERR_WAVEFORMATNOTSUPPORTED, SetFormat(file->audio, Mono(16000, 16)));
    EXPECT_EQ(S_OK, SetFormat(file->audio, Mono(8000, 8)));
    ASSERT_EQ(S_OK, named->Flush());
    for (const auto& [option, expected] : {std::pair{"-r", "8000\n"}, std::pair{"-b", "8\n"}, std::pair{"-s", "4000\n"}}) {
        const auto soxi = RunCommand(std::string("soxi ") + option + " " + ShellQuote(dir.File("toy.wav")));
        EXPECT_EQ(0, soxi.exitCode);
        EXPECT_EQ(expected, soxi.output) << option;
    }
    EXPECT_EQ(kelm::testing::ReadFileBytes(dir.File("toy.wav")).substr(44),
              std::string(samples.begin(), samples.end()));
    named->Release();
}

class WaveDestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_device->SetClock(kelm::platform::TestClockMode::Stepped);
        kelm::platform::SetWaveBackend(m_device);
    }
    void TearDown() override { kelm::platform::SetWaveBackend(nullptr); }

    /// The output the destination opened last (a format query opens one of its own).
    size_t Output() const { return m_device->OutputCount() - 1; }
    /// Lets the device play until it played `bytes` of that output (10 ms steps).
    void PlayUntil(size_t bytes)
    {
        for (int step = 0; step < 1000; ++step) {
            m_device->AdvanceClock(10);
            if (m_device->WaitForOutputBytes(Output(), bytes, 20)) break;
        }
    }

    std::shared_ptr<kelm::platform::TestWaveDevice> m_device = std::make_shared<kelm::platform::TestWaveDevice>();
};

TEST_F(WaveDestTest, PlaysOnTheDeviceWithOneStartAndStopAndItsMarks)
{
    m_device->RefuseOutputRate(22050);
    Destination wave(CLSID_MMAudioDest);
    EXPECT_EQ(AUDERR_WAVEFORMATNOTSUPPORTED, SetFormat(wave.audio, Mono(22050, 16))) << "the device cannot play it";
    ASSERT_EQ(S_OK, SetFormat(wave.audio, Mono(11025, 16)));
    EXPECT_EQ(AUDERR_NOTCLAIMED, wave.dest->DataSet(nullptr, 0));
    ASSERT_EQ(S_OK, wave.audio->Claim());

    DWORD free = 0;
    ASSERT_EQ(S_OK, wave.dest->FreeSpace(&free, nullptr));
    EXPECT_EQ(22050u, free) << "a second of audio";
    std::vector<BYTE> samples(free + 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<BYTE>(i * 7);
    EXPECT_EQ(AUDERR_NOTENOUGHSPACE, wave.dest->DataSet(samples.data(), free + 2));
    EXPECT_EQ(AUDERR_NEEDWAVEFORMAT, wave.dest->DataSet(samples.data(), 3));

    // Written before Start, nothing plays yet.
    ASSERT_EQ(S_OK, wave.dest->DataSet(samples.data(), 4410));
    ASSERT_EQ(S_OK, wave.dest->BookMark(1));
    m_device->AdvanceClock(500);
    EXPECT_FALSE(m_device->WaitForOutputBytes(Output(), 1, 50));
    ASSERT_EQ(S_OK, wave.audio->Start());
    ASSERT_EQ(S_OK, wave.dest->DataSet(samples.data() + 4410, 4410));
    ASSERT_EQ(S_OK, wave.dest->BookMark(2));
    ASSERT_EQ(S_OK, wave.dest->FreeSpace(&free, nullptr));
    EXPECT_EQ(22050u - 8820u, free);
    PlayUntil(8820);
    EXPECT_EQ((std::vector<std::string>{"start", "mark 1", "mark 2", "stop 0"}), wave.sink.WaitFor(4));
    EXPECT_EQ(std::vector<BYTE>(samples.begin(), samples.begin() + 8820), m_device->OutputBytes(Output()));
    EXPECT_GE(wave.sink.SpaceNotices(), 2);
    QWORD played = 0, total = 0;
    ASSERT_EQ(S_OK, wave.audio->PosnGet(&played));
    ASSERT_EQ(S_OK, wave.audio->TotalGet(&total));
    EXPECT_EQ(8820u, played);
    EXPECT_EQ(8820u, total);

    // A flush drops what has not played: its mark comes back flushed, and the sound ends.
    ASSERT_EQ(S_OK, wave.dest->DataSet(samples.data(), 4410));
    ASSERT_EQ(S_OK, wave.dest->BookMark(3));
    ASSERT_EQ(S_OK, wave.audio->Flush());
    EXPECT_EQ((std::vector<std::string>{"start", "mark 1", "mark 2", "stop 0", "start", "mark 3 flushed", "stop 0"}),
              wave.sink.WaitFor(7));

    // Let go, the device closes; claimed again, it opens anew.
    ASSERT_EQ(S_OK, wave.audio->UnClaim());
    ASSERT_EQ(S_OK, wave.audio->Claim());
    ASSERT_EQ(S_OK, wave.audio->UnClaim());
    const std::vector<std::string> log = m_device->CallLog();
    int opens = 0, closes = 0;
    for (const std::string& call : log) {
        opens += call == "waveOutOpen 0";
        closes += call == "waveOutClose 0";
    }
    EXPECT_EQ(2, closes);
    EXPECT_EQ(opens, closes + 1) << "one format query, then an open per claim";
}

TEST_F(WaveDestTest, UnClaimLetsWhatWasWrittenPlayOutAndStopEndsTheSound)
{
    Destination wave(CLSID_MMAudioDest);
    ASSERT_EQ(S_OK, SetFormat(wave.audio, Mono(8000, 8)));
    std::vector<BYTE> samples(8000, 0x90);
    // Released while its audio is still to play (the device stalled), the format cannot
    // change under it.
    m_device->StallCompletions(true);
    ASSERT_EQ(S_OK, wave.audio->Claim());
    ASSERT_EQ(S_OK, wave.dest->DataSet(samples.data(), 800));
    ASSERT_EQ(S_OK, wave.audio->UnClaim());
    EXPECT_EQ(AUDERR_ALREADYCLAIMED, SetFormat(wave.audio, Mono(16000, 8))) << "its audio is still to play";

    // Claimed again, the held audio and more play as one stretch; released at once, all
    // of it is heard.
    ASSERT_EQ(S_OK, wave.audio->Claim());
    ASSERT_EQ(S_OK, wave.dest->DataSet(samples.data() + 800, 800));
    ASSERT_EQ(S_OK, wave.audio->Start());
    ASSERT_EQ(S_OK, wave.audio->UnClaim());
    m_device->StallCompletions(false);
    PlayUntil(1600);
    EXPECT_EQ(std::vector<BYTE>(samples.begin(), samples.begin() + 1600), m_device->OutputBytes(Output()));
    EXPECT_EQ((std::vector<std::string>{"start", "stop 0"}), wave.sink.WaitFor(2));

    // Stopped while a second of audio plays: the sound ends as stopped.
    ASSERT_EQ(S_OK, wave.audio->Claim());
    ASSERT_EQ(S_OK, wave.audio->Start());
    ASSERT_EQ(S_OK, wave.dest->DataSet(samples.data(), 8000));
    ASSERT_EQ(S_OK, wave.audio->Stop());
    EXPECT_EQ((std::vector<std::string>{"start", "stop 0", "start", "stop 2"}), wave.sink.WaitFor(4));
}

}  // namespace

// The file player end to end through the wave player: every kind of file against its
// reference decode, durations and pitch at every speed (on the test device and on ALSA's
// "file" PCM), the volume steps, several players at once, the decoder choice by name and
// destruction while playing.
#include "lib/audio/CAudioPlayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <typeinfo>

#include "lib/audio/tests/AudioTestSupport.h"
#include "lib/audio/tests/CodecTestSupport.h"
#include "lib/audio/tests/SupplyTestSupport.h"
#include "platform/audio/AlsaWaveBackend.h"
#include "platform/audio/TestWaveDevice.h"
#include "platform/WinFile.h"

namespace {

using kelm::audiotest::HavePrograms;
using kelm::audiotest::RunShell;
using kelm::codectest::TestSignal;
using kelm::platform::TestClockMode;
using kelm::platform::TestWaveDevice;
using kelm::supplytest::FirstDifference;
using kelm::supplytest::MakeWav;
using kelm::supplytest::Sequence;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;

/// The player's listener: the supply's messages, and the wave player's blocks, start and stop.
class PlayListener : public kelm::supplytest::ListenerOf<IAudioPlayDispatcher> {
public:
    void OnPlayData(UCHAR* data, ULONG length) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!data) {
            m_events.push_back("end");
            return;
        }
        if (m_events.empty() || m_events.back() != "data") m_events.push_back("data");
        m_played.append(reinterpret_cast<const char*>(data), length);
        m_changed.notify_all();
    }
    void OnPlayStart(KELMSOUNDINFO*) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back("start");
    }
    void OnPlayStop() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back("stop");
    }
    /// "start", "data" (one or more blocks), "stop", "end" (the null block), in order.
    std::string Events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string text;
        for (const std::string& e : m_events) text += (text.empty() ? "" : " ") + e;
        return text;
    }
    std::string Played() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_played;
    }
    /// Waits for the wave player's first data request (it has taken its device).
    bool WaitForData() const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, kelm::supplytest::kPatience, [&] {
            return std::find(m_events.begin(), m_events.end(), "data") != m_events.end();
        });
    }

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_events;
    std::string m_played;
};

/// Installs the test wave device for each test.
class CAudioPlayerTest : public ::testing::Test {
protected:
    void SetUp() override { Install(TestClockMode::Accelerated, 200.0); }
    void TearDown() override { kelm::platform::SetWaveBackend(nullptr); }
    void Install(TestClockMode mode, double factor = 1.0)
    {
        m_device = std::make_shared<TestWaveDevice>();
        m_device->SetClock(mode, factor);
        kelm::platform::SetWaveBackend(m_device);
    }
    std::string Output(size_t index) const
    {
        const std::vector<BYTE> bytes = m_device->OutputBytes(index);
        return std::string(bytes.begin(), bytes.end());
    }

    const TempDir dir;
    std::shared_ptr<TestWaveDevice> m_device;
};

/// What sox's `stat` says of a file: the named figure ("RMS     amplitude", "Rough   frequency").
double SoxStat(const std::string& path, const std::string& figure)
{
    const auto result = kelm::testing::RunCommand("sox " + ShellQuote(path) + " -n stat 2>&1");
    const size_t at = result.output.find(figure);
    if (at == std::string::npos) {
        ADD_FAILURE() << result.output;
        return 0.0;
    }
    return std::atof(result.output.c_str() + result.output.find(':', at) + 1);
}

double SoxiSeconds(const std::string& path)
{
    const auto result = kelm::testing::RunCommand("soxi -D " + ShellQuote(path));
    EXPECT_EQ(result.exitCode, 0) << result.output;
    return std::atof(result.output.c_str());
}

std::string MpegFile(const TempDir& dir, const std::string& name, const std::vector<short>& stereo, const std::string& codec)
{
    const std::string raw = dir.File(name + ".raw");
    const std::string path = dir.File(name);
    kelm::audiotest::WriteRaw16(raw, stereo);
    EXPECT_TRUE(RunShell("ffmpeg -v error -y -f s16le -ar 44100 -ac 2 -i " + ShellQuote(raw) + " -c:a " + codec +
                         " -b:a 128k -f " + (codec == "mp2" ? "mp2 " : "mp3 ") + ShellQuote(path)));
    return path;
}

// Every kind of file plays through the wave player as its reference decodes it: the device
// gets the range with the wave player's 256-byte fade-in and its closing block of silence;
// the dispatcher sees the start, every block played, then the null block, and no stop.
TEST_F(CAudioPlayerTest, EveryKindPlaysAsItsReferenceDecodes)
{
    ASSERT_TRUE(HavePrograms({"sox", "ffmpeg", "mpg123"}));
    const std::vector<short> stereo = TestSignal(44100, 2, 66150);
    const std::string mp3 = MpegFile(dir, "signal.mp3", stereo, "libmp3lame");
    const std::string mp2 = MpegFile(dir, "signal.mp2", stereo, "mp2");
    const std::string riffMp3 = dir.File("mpeg-in-riff.wav");
    const std::string mp3Bytes = kelm::testing::ReadFileBytes(mp3);
    kelm::testing::WriteFileBytes(riffMp3, kelm::codectest::RiffBuilder().Format(85, 2, 44100, 0, 1).Chunk("data", mp3Bytes).Build());
    const std::string cda = dir.File("Track01.cda");
    kelm::testing::WriteFileBytes(cda, kelm::audiotest::PcmBytes(stereo));
    const kelm::codectest::ImaFixture ima = kelm::codectest::MakeImaFixture(dir, 22050, 1, 15 * 4096 + 8192, 15, 0);
    kelm::testing::WriteFileBytes(dir.File("ima.wav"), ima.standard);
    kelm::testing::WriteFileBytes(dir.File("variant.wav"), ima.variant);

    struct Case {
        const char* name;
        std::string path;
        std::string reference;  // 16-bit from the range's first frame
        int rate;
        int channels;
    };
    const Case cases[] = {
        {"16-bit mono", MakeWav(dir, "mono", TestSignal(44100, 1, 66150), 44100, 1), "", 44100, 1},
        {"16-bit stereo", MakeWav(dir, "stereo", stereo, 44100, 2), "", 44100, 2},
        {"8-bit mono", MakeWav(dir, "bits8", TestSignal(22050, 1, 33075), 22050, 1, 8), "", 22050, 1},
        {"ADPCM variant", dir.File("variant.wav"), kelm::supplytest::SoxDecode(dir, dir.File("ima.wav")), 22050, 1},
        {"MP3", mp3, kelm::codectest::Mpg123Decode(dir, mp3), 44100, 2},
        {"MP2", mp2, kelm::codectest::Mpg123Decode(dir, mp2), 44100, 2},
        {"MPEG in RIFF named .wav", riffMp3, kelm::codectest::Mpg123Decode(dir, mp3), 44100, 2},
        {"CD audio", cda, kelm::audiotest::PcmBytes(stereo), 44100, 2},
    };
    size_t output = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reference = c.reference.empty() ? kelm::supplytest::SoxDecode(dir, c.path) : c.reference;
        const size_t frameBytes = 2 * static_cast<size_t>(c.channels);
        const size_t rangeBytes = (static_cast<size_t>(c.rate) + 1) * frameBytes;  // [0, 1000] ms
        ASSERT_GE(reference.size(), rangeBytes);
        PlayListener listener;
        {
            CAudioPlayer player(&listener);
            player.SetOutputFrequency(0);
            ASSERT_EQ(player.PlayAudioFile(c.path.c_str(), 0, 1000, 5), 1);
            ASSERT_TRUE(listener.WaitForKind(AS_MSG_EMPTY));
            EXPECT_EQ(player.GetSoundInfo()->dwSamplesPerSec, DWORD(c.rate));
        }
        const std::string played = Output(output++);
        const std::string expected = reference.substr(256, rangeBytes - 256);
        ASSERT_GE(played.size(), rangeBytes);
        EXPECT_TRUE(played.compare(256, rangeBytes - 256, expected) == 0)
            << FirstDifference(played.substr(256, rangeBytes - 256), expected);
        EXPECT_EQ(played.find_first_not_of('\0', rangeBytes), std::string::npos) << "silence closes the play";
        EXPECT_EQ(listener.Played(), played.substr(0, listener.Played().size()));
        EXPECT_GE(listener.Played().size(), rangeBytes);
        EXPECT_EQ(listener.Events(), "start data end");
        EXPECT_EQ(Sequence(listener.Messages()), "3 2 1(0) 0 -1");
    }
}

// Speech and a 220 Hz tone at steps 1, 2, 4, 6 and 10 (0.75x to 3x): the played file lasts
// the source's duration divided by the speed, within 2 %, and the tone keeps its pitch within
// 1 %.
TEST_F(CAudioPlayerTest, DurationAndPitchFollowTheSpeed)
{
    ASSERT_TRUE(HavePrograms({"sox", "soxi", "espeak-ng"}));
    std::vector<short> speech;
    const std::vector<short> spoken = kelm::audiotest::MakeSpeech(
        dir, "Listeners may slow the voice down, or play it three times faster, and the pitch must stay where it was.",
        44100);
    ASSERT_FALSE(spoken.empty());
    while (speech.size() < 60u * 44100) speech.insert(speech.end(), spoken.begin(), spoken.end());
    speech.resize(60u * 44100);
    const std::string paths[] = {MakeWav(dir, "speech", speech, 44100, 1),
                                 MakeWav(dir, "tone", kelm::audiotest::MakeSine(220.0, 44100, 60 * 44100, 8000.0), 44100, 1)};
    m_device->SetOutputFile(dir.File("played%d.wav"));
    const struct {
        int step;
        double speed;
    } steps[] = {{1, 0.75}, {2, 1.0}, {4, 1.5}, {6, 2.0}, {10, 3.0}};
    size_t output = 0;
    for (const std::string& path : paths) {
        for (const auto& s : steps) {
            SCOPED_TRACE(path + " at step " + std::to_string(s.step));
            PlayListener listener;
            {
                CAudioPlayer player(&listener);
                player.SetPlaySpeed(s.step, 0);
                ASSERT_EQ(player.PlayAudioFile(path.c_str(), 0, 60000, 0), 1);
                ASSERT_TRUE(listener.WaitForKind(AS_MSG_EMPTY));
            }
            const std::string played = dir.File("played" + std::to_string(output++) + ".wav");
            EXPECT_NEAR(SoxiSeconds(played) * s.speed / 60.0, 1.0, 0.02);
            if (path == paths[1]) {
                EXPECT_NEAR(SoxStat(played, "Rough   frequency") / 220.0, 1.0, 0.01);
            }
        }
    }
}

// The same plays through ALSA's "file" PCM (on its "null" PCM) give the same durations as on
// the test device.
TEST(CAudioPlayerAlsaTest, DurationsOnAlsaMatchTheTestDevice)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    const TempDir dir;
    const std::string tone = MakeWav(dir, "tone", kelm::audiotest::MakeSine(220.0, 44100, 2 * 44100, 8000.0), 44100, 1);
    for (const int step : {1, 2, 4, 6, 10}) {
        SCOPED_TRACE(step);
        double seconds[2] = {};
        for (int alsa = 0; alsa < 2; ++alsa) {
            const std::string raw = dir.File("alsa" + std::to_string(step) + ".raw");
            std::shared_ptr<TestWaveDevice> device;
            if (alsa) {
                kelm::platform::AlsaWaveConfig config;
                config.outputPcm = "kelm_out";
                config.configText = "pcm.kelm_out { type file slave.pcm { type null } file \"" + raw + "\" format \"raw\" }\n";
                auto backend = kelm::platform::MakeAlsaWaveBackend(config);
                ASSERT_TRUE(backend);
                kelm::platform::SetWaveBackend(backend);
            } else {
                device = std::make_shared<TestWaveDevice>();
                device->SetClock(TestClockMode::Accelerated, 50.0);
                kelm::platform::SetWaveBackend(device);
            }
            kelm::supplytest::Listener listener;
            {
                CAudioPlayer player(nullptr);
                player.SetASDispatcher(&listener);
                player.SetPlaySpeed(step, 0);
                ASSERT_EQ(player.PlayAudioFile(tone.c_str(), 0, 2000, 0), 1);
                ASSERT_TRUE(listener.WaitForKind(AS_MSG_EMPTY));
            }
            kelm::platform::SetWaveBackend(nullptr);
            const size_t bytes = alsa ? kelm::testing::ReadFileBytes(raw).size() : device->OutputBytes(0).size();
            seconds[alsa] = double(bytes) / 88200;
        }
        EXPECT_GT(seconds[0], 0.5);
        EXPECT_NEAR(seconds[1] / seconds[0], 1.0, 0.02);
    }
}

// SetVolumeLevel lowers the level by the table's steps: 50 by 15 dB, 30 by 33 dB (sox's RMS,
// within 0.05 dB); 101 changes nothing.
TEST_F(CAudioPlayerTest, VolumeLevelsFollowTheTable)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    const std::string tone = MakeWav(dir, "tone", kelm::audiotest::MakeSine(440.0, 44100, 44100, 16000.0), 44100, 1);
    m_device->SetOutputFile(dir.File("level%d.wav"));
    PlayListener listener;
    CAudioPlayer player(&listener);
    EXPECT_EQ(player.GetVolumeLevel(), 100);
    EXPECT_EQ(player.SetVolumeLevel(101), 100);
    EXPECT_EQ(player.SetVolumeLevel(-1), 100);
    const int levels[] = {100, 50, 30};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(player.SetVolumeLevel(levels[i]), levels[i]);
        ASSERT_EQ(player.PlayAudioFile(tone.c_str(), 0, 1000, 0), 1);
        ASSERT_TRUE(listener.WaitForKind(AS_MSG_EMPTY, i + 1));
    }
    EXPECT_EQ(player.SetVolumeLevel(101), 30);
    // The level over the middle of each play, clear of the fade-in and the closing silence.
    double rms[3];
    for (size_t i = 0; i < 3; ++i) {
        const std::string middle = dir.File("middle" + std::to_string(i) + ".wav");
        ASSERT_TRUE(kelm::audiotest::RunSox(ShellQuote(dir.File("level" + std::to_string(i) + ".wav")) + " " +
                                            ShellQuote(middle) + " trim 0.1 0.8"));
        rms[i] = SoxStat(middle, "RMS     amplitude");
    }
    EXPECT_NEAR(20 * std::log10(rms[1] / rms[0]), -15.0, 0.05);
    EXPECT_NEAR(20 * std::log10(rms[2] / rms[0]), -33.0, 0.05);
}

// Five players play at once, each its own tone for its own time; a sixth finds no device
// left and ends its entry with -7.
TEST_F(CAudioPlayerTest, FivePlayersAtOnceAndASixthRefused)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    Install(TestClockMode::Stepped);
    std::vector<std::string> tones;
    for (int i = 0; i < 6; ++i)
        tones.push_back(MakeWav(dir, "tone" + std::to_string(i),
                                kelm::audiotest::MakeSine(300.0 + 100 * i, 44100, 44100, 8000.0), 44100, 1));
    std::vector<std::unique_ptr<PlayListener>> listeners;
    std::vector<std::unique_ptr<CAudioPlayer>> players;
    for (int i = 0; i < 5; ++i) {
        listeners.push_back(std::make_unique<PlayListener>());
        players.push_back(std::make_unique<CAudioPlayer>(listeners.back().get()));
        ASSERT_EQ(players.back()->PlayAudioFile(tones[i].c_str(), 0, 400 + 100 * i, 0), 1);
        ASSERT_TRUE(listeners.back()->WaitForData());
    }
    PlayListener sixthListener;
    {
        CAudioPlayer sixth(&sixthListener);
        ASSERT_EQ(sixth.PlayAudioFile(tones[5].c_str(), 0, 500, 0), 1);
        ASSERT_TRUE(sixthListener.WaitForKind(AS_MSG_EMPTY));
        EXPECT_EQ(Sequence(sixthListener.Messages()), "3 2 1(-7) 0 -1");
    }
    for (int ms = 0; ms < 60000; ms += 50) {
        bool all = true;
        for (const auto& l : listeners) all = all && l->WaitForKind(AS_MSG_EMPTY, 1, std::chrono::milliseconds(0));
        if (all) break;
        m_device->AdvanceClock(50);
    }
    players.clear();
    ASSERT_EQ(m_device->OutputCount(), 5u);
    for (size_t output = 0; output < 5; ++output) {
        const std::vector<short> samples = kelm::audiotest::PcmSamples(Output(output));
        // Which tone it holds, and only that one.
        int tone = -1;
        for (int i = 0; i < 5; ++i) {
            if (kelm::audiotest::ToneAmplitude(samples, 1000, 8820, 300.0 + 100 * i, 44100) > 4000) tone = i;
        }
        ASSERT_GE(tone, 0) << "output " << output;
        for (int i = 0; i < 5; ++i) {
            if (i != tone) {
                EXPECT_LT(kelm::audiotest::ToneAmplitude(samples, 1000, 8820, 300.0 + 100 * i, 44100), 50.0);
            }
        }
        const double seconds = double(samples.size()) / 44100;
        EXPECT_NEAR(seconds, (400 + 100 * tone) / 1000.0, 0.12) << "output " << output;
    }
}

// The decoder is chosen by the extension of the last path component, whatever its case; a
// ".wav" file by its header, looked into once while the file stays as it is.
TEST_F(CAudioPlayerTest, DecoderChoiceByName)
{
    ASSERT_TRUE(HavePrograms({"sox", "ffmpeg"}));
    const std::string pcm = kelm::testing::ReadFileBytes(MakeWav(dir, "pcm", TestSignal(22050, 1, 22050), 22050, 1));
    const std::string mp3 =
        kelm::testing::ReadFileBytes(MpegFile(dir, "s.mp3", TestSignal(44100, 2, 22050), "libmp3lame"));
    const std::string riffMp3 = kelm::codectest::RiffBuilder().Format(85, 2, 44100, 0, 1).Chunk("data", mp3).Build();
    const auto file = [&](const std::string& name, const std::string& bytes) {
        kelm::testing::WriteFileBytes(dir.File(name), bytes);
        return dir.File(name);
    };
    CreateDirectoryA(dir.File("x.wav").c_str(), nullptr);
    PlayListener listener;
    CAudioPlayer player(&listener);
    const auto kind = [&](const std::string& path) -> std::string {
        CKelmAudioDecoder* decoder = player.GetAudioDecoder(path.c_str());
        if (!decoder) return "none";
        if (typeid(*decoder) == typeid(CKelmWavDecoder)) return "WAV";
        if (typeid(*decoder) == typeid(CKelmMp3MulDec)) return "MPEG";
        if (typeid(*decoder) == typeid(CKelmCdaDecoder)) return "CD";
        return "other";
    };
    struct Case {
        std::string path;
        const char* expected;
    };
    const Case cases[] = {
        {file("UPPER.WAV", pcm), "WAV"},
        {file("tag85.wav", riffMp3), "MPEG"},
        {file("a.wav.mp3", mp3), "MPEG"},
        {file("x.wav/b.mp3", mp3), "MPEG"},
        {file("c.MP2", mp3), "MPEG"},
        {dir.File("d.mpeg"), "MPEG"},
        {dir.File("Track02.CDA"), "CD"},
        {dir.File("notes.txt"), "none"},
        {dir.File("wav"), "none"},
        {dir.File("missing.wav"), "WAV"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(kind(c.path), c.expected);
    }
    {
        // A second request for an unchanged file reads nothing.
        kelm::platform::FailNthRead failure(1);
        EXPECT_EQ(kind(dir.File("tag85.wav")), "MPEG");
        EXPECT_FALSE(failure.Fired());
    }
    // A file that appears, or is replaced, is looked into again.
    file("missing.wav", riffMp3);
    EXPECT_EQ(kind(dir.File("missing.wav")), "MPEG");
    file("tag85.wav", pcm + "more");
    EXPECT_EQ(kind(dir.File("tag85.wav")), "WAV");

    // Played: a missing file ends with -5, a name without a decoder with -3.
    player.PlayPause(0);
    player.PlayAudioFile(dir.File("gone.wav").c_str(), 0, 500, 1);
    player.PlayAudioFile(dir.File("notes.txt").c_str(), 0, 500, 2);
    player.PlayRestart(0);
    ASSERT_TRUE(listener.WaitForKind(AS_MSG_EMPTY));
    EXPECT_EQ(Sequence(listener.Messages()), "1(-5) 0 1(-3) 0 -1");
}

// A pause tells the dispatcher after the wave player was told to stop; destroying a player
// while it plays stops everything before its parts go (AddressSanitizer watches).
TEST_F(CAudioPlayerTest, PauseAndDestructionWhilePlaying)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    Install(TestClockMode::RealTime);
    const std::string tone = MakeWav(dir, "tone", kelm::audiotest::MakeSine(440.0, 44100, 4 * 44100, 8000.0), 44100, 2);
    PlayListener listener;
    {
        CAudioPlayer player(&listener);
        ASSERT_EQ(player.PlayAudioFile(tone.c_str(), 0, 4000, 0), 1);
        ASSERT_TRUE(m_device->WaitForOutputBytes(0, 17640, 60000));
        EXPECT_EQ(player.IsMidstPlay(), 1);
        EXPECT_EQ(player.PlayPause(0), 1);
        // The wave player hands back what it played while it stops, so blocks may follow
        // the stop, and the stop is told after the wave player was told, so its null block
        // may come before or after it; no block follows the null one.
        const std::string events = listener.Events();
        EXPECT_EQ(events.rfind("start data", 0), 0u) << events;
        EXPECT_NE(events.find("stop"), std::string::npos) << events;
        std::string blocks = events;
        if (const auto at = blocks.find(" stop"); at != std::string::npos) blocks.erase(at, 5);
        EXPECT_EQ(blocks.substr(blocks.size() - 3), "end") << events;
        EXPECT_EQ(player.PlayRestart(0), 1);
        ASSERT_TRUE(listener.WaitForKind(AS_MSG_START, 2));
        ASSERT_TRUE(m_device->WaitForOutputBytes(1, 17640, 60000));
    }
    EXPECT_EQ(Sequence(listener.Messages()).substr(0, 8), "3 2 3 2 ");
}

/// A listener that holds its first call of one kind (a data block on the wave player's
/// thread, or a start message on the message thread) until the player names another
/// listener, runs `whileHeld` there, and only then marks the call ended. Counts its calls in
/// a counter that outlives it.
class HoldingListener : public IAudioPlayDispatcher {
public:
    enum class Hold { Data, Start };
    HoldingListener(Hold hold, const AS_TARGETINFO* normal, std::atomic<int>& calls, std::function<void()> whileHeld)
        : m_calls(calls), m_hold(hold), m_normal(normal), m_whileHeld(std::move(whileHeld))
    {
    }
    void OnPlayMessage(int kind, AS_AUDIOINFO*) override
    {
        ++m_calls;
        if (m_hold == Hold::Start && kind == AS_MSG_START) Held();
    }
    void OnPlayData(UCHAR*, ULONG) override
    {
        ++m_calls;
        if (m_hold == Hold::Data) Held();
    }
    void WaitHeld()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_bHeld; });
    }

    std::atomic<bool> ended{false};

private:
    void Held()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_bHeld) return;
            m_bHeld = true;
        }
        m_changed.notify_all();
        // The other thread has stored the new listener once this ends; it is then waiting,
        // or (if the player did not wait) already gone on to free this one.
        while (m_normal->pDispatcher.load() == this) std::this_thread::yield();
        if (m_whileHeld) m_whileHeld();
        ended = true;
    }

    std::atomic<int>& m_calls;
    const Hold m_hold;
    const AS_TARGETINFO* m_normal;
    std::function<void()> m_whileHeld;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bHeld = false;
};

// The thread replacing a listener (a dialog closing) waits for a call to the old one under way
// on another thread, and the old one hears nothing after: it is freed at once (AddressSanitizer
// watches). The held call may use the player, even stop it, while the change waits.
TEST_F(CAudioPlayerTest, ListenerReplacedIsCalledNoMoreOnceTheChangeReturns)
{
    const std::string tone = MakeWav(dir, "tone", kelm::audiotest::MakeSine(440.0, 44100, 44100, 8000.0), 44100, 2);
    using Hold = HoldingListener::Hold;
    struct Case {
        const char* name;
        Hold hold;
        bool stopWhileHeld;
    };
    for (const Case& c : {Case{"data block", Hold::Data, false}, Case{"start message", Hold::Start, false},
                          Case{"start message stopping", Hold::Start, true}}) {
        SCOPED_TRACE(c.name);
        PlayListener next;
        CAudioPlayer player(nullptr);
        std::atomic<int> heldCalls{0};
        auto held = std::make_unique<HoldingListener>(c.hold, player.GetTargetInfo(0), heldCalls, [&] {
            if (c.stopWhileHeld) player.ClearAudio(0, 0);
        });
        player.SetAPDispatcher(held.get());
        ASSERT_EQ(player.PlayAudioFile(tone.c_str(), 0, 300, 1), 1);
        ASSERT_EQ(player.PlayAudioFile(tone.c_str(), 300, 600, 2), 2);
        held->WaitHeld();
        player.SetAPDispatcher(&next);
        EXPECT_TRUE(held->ended);
        const int callsBefore = heldCalls;
        held.reset();
        ASSERT_TRUE(next.WaitForKind(AS_MSG_EMPTY));
        EXPECT_EQ(heldCalls, callsBefore);
        if (!c.stopWhileHeld) {
            EXPECT_NE(next.Events().find("data"), std::string::npos);
        }
    }
}

// A listener may replace itself from its own call: the change does not wait for that call.
TEST_F(CAudioPlayerTest, ListenerMayReplaceItselfFromItsCall)
{
    const std::string tone = MakeWav(dir, "tone", kelm::audiotest::MakeSine(440.0, 44100, 44100, 8000.0), 44100, 2);
    PlayListener next;
    CAudioPlayer player(nullptr);
    PlayListener first;
    first.onMessage = [&](int kind, const AS_AUDIOINFO&) {
        if (kind == AS_MSG_START) player.SetAPDispatcher(&next);
    };
    player.SetAPDispatcher(&first);
    ASSERT_EQ(player.PlayAudioFile(tone.c_str(), 0, 300, 1), 1);
    ASSERT_TRUE(next.WaitForKind(AS_MSG_EMPTY));
    EXPECT_EQ(Sequence(first.Messages()), "3 2");
    EXPECT_EQ(Sequence(next.Messages()), "1(0) 0 -1");
}

}  // namespace

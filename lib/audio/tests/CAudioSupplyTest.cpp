// The playback source with one list: what the device gets against sox's and mpg123's decode
// of the same range, durations at every speed, the messages of each way an entry ends, and
// the faults a broken device or listener could cause.
#include "lib/audio/CAudioSupply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>

#include "lib/audio/CKelmMp3MulDec.h"
#include "lib/audio/CKelmWavDecoder.h"
#include "lib/audio/tests/AudioTestSupport.h"
#include "lib/audio/tests/CodecTestSupport.h"
#include "lib/audio/tests/SupplyTestSupport.h"
#include "platform/Trace.h"

namespace {

using kelm::audiotest::HavePrograms;
using kelm::codectest::TestSignal;
using kelm::supplytest::FirstDifference;
using kelm::supplytest::Listener;
using kelm::supplytest::MakeWav;
using kelm::supplytest::Queue;
using kelm::supplytest::Sequence;
using kelm::supplytest::TestDeviceSupply;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;

// The device gets exactly the decode of the range at normal speed, flat tone and volume 1.0
// at the source's rate: the WAV decoder's window starts at the first whole frame of the
// start and holds one frame past the whole frames of the range, the MPEG decoder's at the
// frame holding the start. Played to its end the entry tells 3, 2, 1(0), 0, then list empty.
TEST(CAudioSupplyTest, OutputEqualsTheReferenceDecodeOfTheRange)
{
    ASSERT_TRUE(HavePrograms({"sox", "lame", "mpg123"}));
    struct Case {
        const char* name;
        int rate;
        int channels;
        int bits;
        bool mp3;
        DWORD startMs;
        DWORD endMs;
    };
    const Case cases[] = {
        {"16-bit mono", 44100, 1, 16, false, 250, 1750},
        {"16-bit stereo", 44100, 2, 16, false, 500, 1900},
        {"8-bit mono at 22,050 Hz", 22050, 1, 8, false, 200, 1400},
        {"MP3 stereo", 44100, 2, 16, true, 0, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir dir;
        const std::vector<short> signal = TestSignal(c.rate, c.channels, 2 * c.rate);
        std::string path;
        std::string reference;
        if (c.mp3) {
            path = dir.File("signal.mp3");
            kelm::audiotest::WriteRaw16(dir.File("signal.raw"), signal);
            ASSERT_TRUE(kelm::audiotest::RunShell("lame --quiet -r --little-endian --signed --bitwidth 16 -s 44.1 -m s -b 128 " +
                                                  ShellQuote(dir.File("signal.raw")) + " " + ShellQuote(path)));
            reference = kelm::codectest::Mpg123Decode(dir, path);
        } else {
            path = MakeWav(dir, "signal", signal, c.rate, c.channels, c.bits);
            reference = kelm::supplytest::SoxDecode(dir, path);
        }
        const size_t frameBytes = 2 * static_cast<size_t>(c.channels);
        const size_t firstFrame = static_cast<size_t>(uint64_t(c.startMs) * c.rate / 1000);
        const size_t frames = static_cast<size_t>(uint64_t(c.endMs - c.startMs) * c.rate / 1000) + 1;
        ASSERT_GE(reference.size(), (firstFrame + frames) * frameBytes);
        const std::string expected = reference.substr(firstFrame * frameBytes, frames * frameBytes);

        Listener listener;
        CKelmWavDecoder wav;
        CKelmMp3MulDec mp3;
        TestDeviceSupply supply(&listener);
        supply.SetOutputFrequency(0);
        ASSERT_EQ(Queue(supply, path, c.mp3 ? static_cast<CKelmAudioDecoder*>(&mp3) : &wav, c.startMs, c.endMs, 7), 1);
        ASSERT_TRUE(listener.WaitForKind(AS_MSG_EMPTY));
        ASSERT_EQ(supply.Plays().size(), 1u);
        const std::string output = supply.Plays()[0];
        EXPECT_TRUE(output == expected) << FirstDifference(output, expected);
        EXPECT_EQ(supply.Format().dwSamplesPerSec, DWORD(c.rate));
        EXPECT_EQ(supply.Format().dwBytesPerSample, 2u);
        EXPECT_EQ(Sequence(listener.Messages()), "3 2 1(0) 0 -1");
        for (const auto& m : listener.Messages()) {
            EXPECT_FALSE(m.onCallerThread);
            if (m.kind != AS_MSG_EMPTY) {
                EXPECT_EQ(m.userData, 7u);
            }
        }
    }
}

// Signal-to-noise of `ours` against `theirs` at the best lag within a few samples, over the
// middle of the signal (the ends hold the filters' run-in).
double BestSnrDb(const std::vector<short>& ours, const std::vector<short>& theirs)
{
    double best = -1e9;
    const size_t margin = 2000;
    const size_t length = std::min(ours.size(), theirs.size()) - 2 * margin;
    for (int lag = -8; lag <= 8; ++lag) {
        double signal = 0;
        double noise = 0;
        for (size_t i = margin; i < margin + length; ++i) {
            const double a = theirs[i];
            const double b = ours[static_cast<size_t>(static_cast<long>(i) + lag)];
            signal += a * a;
            noise += (a - b) * (a - b);
        }
        best = std::max(best, 10.0 * std::log10(signal / std::max(noise, 1.0)));
    }
    return best;
}

// A 22,050 Hz source played at the 44,100 Hz output is resampled close to sox's very high
// quality rate conversion: at least 30 dB of signal to difference on a two-tone signal.
TEST(CAudioSupplyTest, ResampledOutputIsCloseToSoxRate)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    const TempDir dir;
    std::vector<short> tones = kelm::audiotest::MakeSine(440.0, 22050, 44100, 8000.0);
    const std::vector<short> high = kelm::audiotest::MakeSine(2500.0, 22050, 44100, 4000.0);
    for (size_t i = 0; i < tones.size(); ++i) tones[i] = static_cast<short>(tones[i] + high[i]);
    const std::string path = MakeWav(dir, "tones", tones, 22050, 1);
    ASSERT_TRUE(kelm::audiotest::RunSox(ShellQuote(path) + " -t raw -e signed -b 16 -r 44100 " +
                                        ShellQuote(dir.File("sox.raw")) + " rate -v"));
    const std::vector<short> theirs = kelm::audiotest::ReadRaw16(dir.File("sox.raw"));

    Listener listener;
    CKelmWavDecoder wav;
    TestDeviceSupply supply(&listener);
    ASSERT_EQ(Queue(supply, path, &wav, 0, 2000), 1);
    ASSERT_TRUE(listener.WaitForKind(AS_MSG_EMPTY));
    EXPECT_EQ(supply.Format().dwSamplesPerSec, 44100u);
    const std::vector<short> ours = kelm::audiotest::PcmSamples(supply.Plays().at(0));
    EXPECT_NEAR(double(ours.size()), double(theirs.size()), 4.0);
    EXPECT_GE(BestSnrDb(ours, theirs), 30.0);
}

// Speech played at steps 1, 2, 4, 6 and 10 (0.75x to 3x), set on the list and on the entry,
// mono and stereo, lasts the source's duration divided by the speed, within 2 %.
TEST(CAudioSupplyTest, OutputLengthFollowsTheSpeedByListAndByEntry)
{
    ASSERT_TRUE(HavePrograms({"espeak-ng", "sox"}));
    const TempDir dir;
    const std::vector<short> speech = kelm::audiotest::MakeSpeech(
        dir,
        "The narrator reads the book one phrase at a time. Listeners may slow the voice down, or play it three "
        "times faster, and the pitch must stay where it was.",
        44100);
    ASSERT_GT(speech.size(), 3u * 44100);
    std::vector<short> stereo;
    for (short s : speech) {
        stereo.push_back(s);
        stereo.push_back(static_cast<short>(s * 3 / 4));
    }
    const DWORD durationMs = static_cast<DWORD>(speech.size() * 1000 / 44100);
    const std::string paths[2] = {MakeWav(dir, "mono", speech, 44100, 1), MakeWav(dir, "stereo", stereo, 44100, 2)};
    const struct {
        int step;
        double speed;
    } steps[] = {{1, 0.75}, {2, 1.0}, {4, 1.5}, {6, 2.0}, {10, 3.0}};
    for (int channels = 1; channels <= 2; ++channels) {
        for (const bool byEntry : {false, true}) {
            Listener listener;
            CKelmWavDecoder wav;
            TestDeviceSupply supply(&listener);
            size_t empties = 0;
            for (const auto& s : steps) {
                SCOPED_TRACE(std::to_string(channels) + " channel(s), step " + std::to_string(s.step) +
                             (byEntry ? " on the entry" : " on the list"));
                if (!byEntry) {
                    ASSERT_EQ(supply.SetPlaySpeed(s.step, 0), s.step);
                }
                ASSERT_EQ(Queue(supply, paths[channels - 1], &wav, 0, durationMs, 0,
                                static_cast<short>(byEntry ? s.step : -1)),
                          1);
                ASSERT_TRUE(listener.WaitForKind(AS_MSG_EMPTY, ++empties));
                const std::string output = supply.Plays().back();
                const double frames = double(output.size()) / (2 * channels);
                EXPECT_NEAR(frames * s.speed / double(speech.size()), 1.0, 0.02);
            }
        }
    }
}

// The messages of every way an entry can end, in order, as kinds with the status of kind 1.
TEST(CAudioSupplyTest, MessageSequences)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    const TempDir dir;
    const std::string tone = MakeWav(dir, "tone", kelm::audiotest::MakeSine(440.0, 44100, 44100, 8000.0), 44100, 1);
    struct Case {
        const char* name;
        std::function<void(TestDeviceSupply&, Listener&, CKelmWavDecoder&)> run;
        const char* expected;
    };
    const Case cases[] = {
        {"missing file, then the next entry",
         [&](TestDeviceSupply& supply, Listener& listener, CKelmWavDecoder& wav) {
             supply.PlayPause(0);
             Queue(supply, dir.File("missing.wav"), &wav, 0, 500);
             Queue(supply, tone, &wav, 0, 300);
             supply.PlayRestart(0);
             ASSERT_TRUE(listener.WaitForKind(AS_MSG_EMPTY));
         },
         "1(-5) 0 3 2 1(0) 0 -1"},
        {"no decoder, no path, an empty range",
         [&](TestDeviceSupply& supply, Listener& listener, CKelmWavDecoder& wav) {
             supply.PlayPause(0);
             Queue(supply, tone, nullptr, 0, 500);
             Queue(supply, "", &wav, 0, 500);
             Queue(supply, tone, &wav, 400, 400, 0, -1, -1, AS_ADD_TAIL, 0, 0);
             supply.PlayRestart(0);
             ASSERT_TRUE(listener.WaitForKind(AS_MSG_EMPTY));
         },
         "1(-3) 0 1(-3) 0 1(0) 0 -1"},
        {"device refusing",
         [&](TestDeviceSupply& supply, Listener& listener, CKelmWavDecoder& wav) {
             supply.refuse = true;
             Queue(supply, tone, &wav, 0, 500);
             ASSERT_TRUE(listener.WaitForKind(AS_MSG_EMPTY));
         },
         "3 2 1(-7) 0 -1"},
        {"skip on the last entry",
         [&](TestDeviceSupply& supply, Listener& listener, CKelmWavDecoder& wav) {
             supply.holdAfterBlocks = 2;
             Queue(supply, tone, &wav, 0, 900);
             ASSERT_TRUE(supply.WaitHeld());
             EXPECT_EQ(supply.SkipToNext(0), 0);
             ASSERT_TRUE(listener.WaitForKind(AS_MSG_EMPTY));
         },
         "3 2 1(1) 0 -1"},
        {"clear of a queued entry at offset 0",
         [&](TestDeviceSupply& supply, Listener& listener, CKelmWavDecoder& wav) {
             supply.PlayPause(0);
             Queue(supply, tone, &wav, 0, 500, 11);
             ASSERT_EQ(supply.ClearAudio(0, 0), 1);
             // Kind 0 came on this thread, before the call returned.
             const auto messages = listener.Messages();
             ASSERT_FALSE(messages.empty());
             EXPECT_EQ(messages[0].kind, AS_MSG_RELEASE);
             EXPECT_TRUE(messages[0].onCallerThread);
             EXPECT_EQ(messages[0].userData, 11u);
             ASSERT_TRUE(listener.WaitForKind(AS_MSG_EMPTY));
         },
         "0 -1"},
        {"clear of a queued entry at an offset",
         [&](TestDeviceSupply& supply, Listener& listener, CKelmWavDecoder& wav) {
             supply.PlayPause(0);
             Queue(supply, tone, &wav, 0, 500, 12, -1, -1, AS_ADD_TAIL, 0, 200);
             ASSERT_EQ(supply.ClearAudio(0, 0), 1);
             ASSERT_TRUE(listener.WaitForKind(AS_MSG_EMPTY));
             for (const auto& m : listener.Messages()) EXPECT_FALSE(m.onCallerThread);
             EXPECT_EQ(listener.Messages()[0].position, 200u);
         },
         "1(1) 0 -1"},
        {"entry whose offset reaches its end",
         [&](TestDeviceSupply& supply, Listener& listener, CKelmWavDecoder& wav) {
             Queue(supply, tone, &wav, 100, 600, 0, -1, -1, AS_ADD_TAIL, 0, 500);
             ASSERT_TRUE(listener.WaitForKind(AS_MSG_EMPTY));
             EXPECT_EQ(supply.Starts(), 0);
         },
         "1(0) 0 -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener listener;
        CKelmWavDecoder wav;
        TestDeviceSupply supply(&listener);
        c.run(supply, listener, wav);
        EXPECT_EQ(Sequence(listener.Messages()), c.expected);
    }
}

// A read that fails while the entry plays: the listener hears of it (-2) and the entry ends.
TEST(CAudioSupplyTest, ReadErrorWhilePlayingEndsTheEntry)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    const TempDir dir;
    const std::string path = MakeWav(dir, "tone", kelm::audiotest::MakeSine(440.0, 44100, 3 * 44100, 8000.0), 44100, 1);
    kelm::codectest::TestStream stream;
    stream.failRead = 6;  // past the header, inside the data
    CKelmWavDecoder wav;
    wav.SetFileStream(&stream);
    Listener listener;
    TestDeviceSupply supply(&listener);
    ASSERT_EQ(Queue(supply, path, &wav, 0, 3000), 1);
    ASSERT_TRUE(listener.WaitForKind(AS_MSG_EMPTY));
    EXPECT_EQ(Sequence(listener.Messages()), "3 2 -2 1(0) 0 -1");
    ASSERT_EQ(supply.Plays().size(), 1u);
    EXPECT_LT(supply.Plays()[0].size(), 3u * 88200);
}

// PlayPause keeps the entry at the position the device reached; PlayRestart plays on from
// there: the second device start begins within one block of where the first stopped.
TEST(CAudioSupplyTest, PauseThenRestartGoesOnWhereItStopped)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    const TempDir dir;
    const std::string path = MakeWav(dir, "signal", TestSignal(44100, 1, 3 * 44100), 44100, 1);
    const std::string reference = kelm::supplytest::SoxDecode(dir, path);
    Listener listener;
    CKelmWavDecoder wav;
    TestDeviceSupply supply(&listener);
    supply.holdAfterBlocks = 7;
    ASSERT_EQ(Queue(supply, path, &wav, 0, 2500), 1);
    ASSERT_TRUE(supply.WaitHeld());
    EXPECT_EQ(supply.PlayPause(0), 1);
    EXPECT_EQ(supply.IsPause(0), 1);
    EXPECT_EQ(supply.IsMidstPlayAudioNow(0), 0);
    EXPECT_EQ(supply.IsMidstPlayAudio(0), 1);
    const AS_AUDIOINFO* info = supply.GetCurAudioInfo(0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->lStatus, AS_STATUS_STOPPED);
    EXPECT_NEAR(double(info->dwPosition), 700.0, 1.0);

    supply.holdAfterBlocks = -1;
    EXPECT_EQ(supply.PlayRestart(0), 1);
    ASSERT_TRUE(listener.WaitForKind(AS_MSG_EMPTY));
    const auto plays = supply.Plays();
    ASSERT_EQ(plays.size(), 2u);
    EXPECT_TRUE(reference.compare(0, plays[0].size(), plays[0]) == 0);
    // Where the second play begins in the reference.
    const std::string head = plays[1].substr(0, 4096);
    const size_t resumed = reference.find(head);
    ASSERT_NE(resumed, std::string::npos);
    const double blockBytes = supply.Format().dwBlockLength;
    EXPECT_LE(std::abs(double(resumed) - double(plays[0].size())), blockBytes);
    EXPECT_TRUE(reference.compare(resumed, plays[1].size(), plays[1]) == 0);
    EXPECT_EQ(Sequence(listener.Messages()), "3 2 3 2 1(0) 0 -1");
}

// Out-of-range settings and requests change nothing.
TEST(CAudioSupplyTest, OutOfRangeSettingsAndRequestsChangeNothing)
{
    Listener listener;
    TestDeviceSupply supply(&listener);
    EXPECT_EQ(supply.SetPlaySpeed(4, 0), 4);
    EXPECT_EQ(supply.SetPlaySpeed(11, 0), 4);
    EXPECT_EQ(supply.SetPlaySpeed(-1, 0), 4);
    EXPECT_EQ(supply.SetToneLevel(9, 0), 9);
    EXPECT_EQ(supply.SetToneLevel(13, 0), 9);
    EXPECT_EQ(supply.GetPlaySpeed(0), 4);
    EXPECT_EQ(supply.GetToneLevel(0), 9);
    CKelmWavDecoder wav;
    EXPECT_EQ(Queue(supply, "x.wav", &wav, 0, 100, 0, -1, -1, 0), 0);
    EXPECT_EQ(Queue(supply, "x.wav", &wav, 0, 100, 0, -1, -1, AS_ADD_TAIL, 5), 0);
    EXPECT_EQ(supply.SetAudioFile(nullptr), 0);
    EXPECT_EQ(supply.GetListSize(0), 0);
    EXPECT_EQ(supply.GetCurAudioInfo(0), nullptr);
    EXPECT_EQ(supply.GetTargetInfo(3), nullptr);
    EXPECT_TRUE(listener.Messages().empty());
}

// A file stream that keeps the largest read it was asked for.
class LargestReadStream : public kelm::codectest::TestStream {
public:
    BOOL OnReadInputFile(HANDLE file, void* buffer, DWORD bytes, DWORD* read) override
    {
        if (bytes > largest) largest = bytes;  // one reading thread
        return TestStream::OnReadInputFile(file, buffer, bytes, read);
    }
    std::atomic<DWORD> largest{0};
};

// A 96 kHz stereo source is read in chunks of at most 17,640 bytes; at output rate 0 a
// 96 kHz mono source slowed to half speed (step 0) makes more than the old fixed work
// buffers held, and plays whole (AddressSanitizer checks the buffers).
TEST(CAudioSupplyTest, HighRateSourcesReadInBoundedChunksAndConvertWhole)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    const TempDir dir;
    const std::string stereo = MakeWav(dir, "stereo96", TestSignal(96000, 2, 96000), 96000, 2);
    const std::string mono = MakeWav(dir, "mono96", kelm::audiotest::MakeSine(300.0, 96000, 96000, 8000.0), 96000, 1);
    Listener listener;
    LargestReadStream stream;
    CKelmWavDecoder wav;
    wav.SetFileStream(&stream);
    TestDeviceSupply supply(&listener);
    supply.SetOutputFrequency(0);
    ASSERT_EQ(Queue(supply, stereo, &wav, 0, 1000), 1);
    ASSERT_TRUE(listener.WaitForKind(AS_MSG_EMPTY));
    EXPECT_LE(stream.largest.load(), 17640u);
    EXPECT_GT(stream.largest.load(), 8000u);
    EXPECT_EQ(supply.Plays().at(0).size(), 96000u * 4);

    ASSERT_EQ(Queue(supply, mono, &wav, 0, 1000, 0, 0), 1);
    ASSERT_TRUE(listener.WaitForKind(AS_MSG_EMPTY, 2));
    EXPECT_EQ(supply.Format().dwSamplesPerSec, 96000u);
    EXPECT_NEAR(double(supply.Plays().at(1).size()) / 2 / 96000, 2.0, 0.04);
}

/// A second of a 440 Hz tone, a listener, a WAV decoder and the supply under test.
class ToneSupplyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(HavePrograms({"sox"}));
        path = MakeWav(dir, "tone", kelm::audiotest::MakeSine(440.0, 44100, 44100, 8000.0), 44100, 1);
    }

    const TempDir dir;
    std::string path;
    Listener listener;
    CKelmWavDecoder wav;
    TestDeviceSupply supply{&listener};
};

// A device that asks for silence is behind: every sixth such request steps the tone back to
// flat first, then the list's speed down by one; at normal speed the play ends.
TEST_F(ToneSupplyTest, SilentRequestsStepToneThenSpeedBack)
{
    supply.silence = 1;
    supply.SetToneLevel(9, 0);
    supply.SetPlaySpeed(4, 0);
    ASSERT_EQ(Queue(supply, path, &wav, 0, 1000), 1);
    ASSERT_TRUE(listener.WaitForKind(AS_MSG_RELEASE));
    EXPECT_EQ(supply.GetToneLevel(0), 6);
    EXPECT_EQ(supply.GetPlaySpeed(0), 2);
    EXPECT_EQ(supply.Requests(), 18);
    const std::string output = supply.Plays().at(0);
    EXPECT_EQ(output, std::string(output.size(), '\0'));
}

// A device that never makes its last call cannot hang the thread that stops it: the stop
// ends the play itself after its bounded wait, and the late last call does nothing.
TEST_F(ToneSupplyTest, StopOfADeviceThatNeverEndsReturns)
{
    supply.holdAfterBlocks = 2;
    supply.neverEnd = true;
    ASSERT_EQ(Queue(supply, path, &wav, 0, 1000), 1);
    ASSERT_TRUE(supply.WaitHeld());
    EXPECT_EQ(supply.PlayPause(0), 1);
    EXPECT_EQ(supply.IsMidstPlayAudioNow(0), 0);
    supply.Join();
    EXPECT_EQ(supply.RequestAudioProcess(nullptr, nullptr, nullptr, 1, 0), 0);
    EXPECT_EQ(supply.ClearAudio(0, 0), 1);
    ASSERT_TRUE(listener.WaitForKind(AS_MSG_EMPTY));
    EXPECT_EQ(Sequence(listener.Messages()), "3 2 1(1) 0 -1");
    EXPECT_NEAR(double(listener.Messages()[2].position), 200.0, 1.0);
}

// A device that reports more source bytes than it was given cannot push an entry's position
// past its range's end (which would replay the phrase from its start): stopped at the end, the
// entry is played out and released on restart without a second device start.
TEST_F(ToneSupplyTest, PositionNeverPassesTheRangeEnd)
{
    supply.sourceScale = 3;
    supply.holdAfterBlocks = 5;
    ASSERT_EQ(Queue(supply, path, &wav, 100, 700), 1);
    ASSERT_TRUE(supply.WaitHeld());
    supply.PlayPause(0);
    const AS_AUDIOINFO* info = supply.GetCurAudioInfo(0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->dwPosition, 600u);
    supply.PlayRestart(0);
    ASSERT_TRUE(listener.WaitForKind(AS_MSG_EMPTY));
    EXPECT_EQ(supply.Starts(), 1);
    EXPECT_EQ(Sequence(listener.Messages()), "3 2 1(0) 0 -1");
}

// The listener's AS_MSG_RELEASE for an entry removed at offset 0 comes after the play lock is
// released: another thread of the listener may call the supply meanwhile.
TEST(CAudioSupplyTest, ReleaseOnTheCallersThreadLetsOtherThreadsIn)
{
    Listener listener;
    TestDeviceSupply supply(&listener);
    std::atomic<int> answered{0};
    listener.onMessage = [&](int kind, const AS_AUDIOINFO&) {
        if (kind != AS_MSG_RELEASE) return;
        auto other = std::async(std::launch::async, [&] { return supply.GetListSize(0); });
        if (other.wait_for(std::chrono::seconds(20)) == std::future_status::ready) ++answered;
    };
    CKelmWavDecoder wav;
    supply.PlayPause(0);
    Queue(supply, "a.wav", &wav, 0, 500);
    Queue(supply, "b.wav", &wav, 0, 500);
    ASSERT_EQ(supply.ClearAudio(0, 0), 1);
    EXPECT_EQ(answered.load(), 2);
    ASSERT_TRUE(listener.WaitForKind(AS_MSG_EMPTY));
}

// A 5-hour range is asked of the decoder whole; only where the byte count would pass what a
// signed 32-bit count holds (CD audio past 3.38 h) is it cut, and the cut is traced.
TEST(CAudioSupplyTest, LongRangesAreCutOnlyWhereTheByteCountEnds)
{
    struct Case {
        const char* name;
        DWORD rate;
        DWORD channels;
        bool cut;
    };
    const Case cases[] = {{"22,050 Hz mono", 22050, 1, false}, {"44,100 Hz stereo", 44100, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string traced;
        std::mutex traceMutex;
        const auto oldSink = kelm::platform::SetTraceSink([&](std::string_view text) {
            std::lock_guard<std::mutex> lock(traceMutex);
            traced.append(text);
        });
        {
            const KELMSOUNDINFO format = kelm::codectest::SoundInfo(c.rate, c.channels, 2);
            kelm::supplytest::SilenceDecoder decoder(format);
            Listener listener;
            TestDeviceSupply supply(&listener);
            supply.holdAfterBlocks = 1;
            const DWORD fiveHoursMs = 5 * 3600 * 1000;
            ASSERT_EQ(Queue(supply, "long.wav", &decoder, 0, fiveHoursMs), 1);
            ASSERT_TRUE(supply.WaitHeld());
            EXPECT_EQ(decoder.askedEndMs.load(), fiveHoursMs);
            supply.ClearAudio(0, 0);
            ASSERT_TRUE(listener.WaitForKind(AS_MSG_EMPTY));
        }
        kelm::platform::SetTraceSink(oldSink);
        std::lock_guard<std::mutex> lock(traceMutex);
        EXPECT_EQ(traced.find("range cut") != std::string::npos, c.cut) << traced;
    }
}

}  // namespace

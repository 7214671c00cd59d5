// The playback source as one stream: phrases joined without reopening or restarting, the
// other list interrupting the normal one, fast forward and rewind by thinning, and filters
// switched on while playing.
#include "lib/audio/CAudioSupply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "lib/audio/CKelmWavDecoder.h"
#include "lib/audio/tests/AudioTestSupport.h"
#include "lib/audio/tests/CodecTestSupport.h"
#include "lib/audio/tests/SupplyTestSupport.h"

namespace {

using kelm::audiotest::HavePrograms;
using kelm::codectest::TestSignal;
using kelm::supplytest::FirstDifference;
using kelm::supplytest::Listener;
using kelm::supplytest::MakeWav;
using kelm::supplytest::Queue;
using kelm::supplytest::Sequence;
using kelm::supplytest::TestDeviceSupply;
using kelm::testing::TempDir;

/// A WAV decoder that counts how often a decode is set up.
class CountingWavDecoder : public CKelmWavDecoder {
public:
    DWORD InitAudioDecode(const char* name, DWORD startMs, DWORD endMs, KELMSOUNDINFO* info) override
    {
        ++inits;
        return CKelmWavDecoder::InitAudioDecode(name, startMs, endMs, info);
    }
    std::atomic<int> inits{0};
};

/// Bytes of [startMs, endMs] as the WAV decoder counts them (one frame past the whole frames).
size_t RangeBytes(DWORD startMs, DWORD endMs, int rate, int frameBytes)
{
    return (static_cast<size_t>(uint64_t(endMs - startMs) * rate / 1000) + 1) * frameBytes;
}

/// Mono 16-bit at 44,100 Hz from millisecond `ms` of a sox decode.
size_t At(DWORD ms)
{
    return static_cast<size_t>(uint64_t(ms) * 44100 / 1000) * 2;
}

// Two ranges of one file, the second starting within 9 ms of the first's end: one decode set
// up, one device start, the joined range bit for bit, and the second's start notice once the
// device has played the first's bytes, within one block. A wider gap sets the decode up again
// (at the second's start) without restarting the device.
TEST(CAudioSupplyJoinTest, AdjacentRangesOfOneFileRunOn)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    const TempDir dir;
    const std::string path = MakeWav(dir, "signal", TestSignal(44100, 1, 3 * 44100), 44100, 1);
    const std::string reference = kelm::supplytest::SoxDecode(dir, path);
    struct Case {
        const char* name;
        DWORD secondStartMs;
        int inits;
        std::string expected;
    };
    const size_t first = RangeBytes(300, 1300, 44100, 2);
    const Case cases[] = {
        {"5 ms apart", 1305, 1,
         reference.substr(At(300), first + static_cast<size_t>(uint64_t(2400 - 1305) * 88200 / 1000 / 2 * 2))},
        {"20 ms apart", 1320, 2,
         reference.substr(At(300), first) + reference.substr(At(1320), RangeBytes(1320, 2400, 44100, 2))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener listener;
        CountingWavDecoder wav;
        TestDeviceSupply supply(&listener);
        supply.SetOutputFrequency(0);
        size_t heardAtSecondStart = 0;
        int starts = 0;
        listener.onMessage = [&](int kind, const AS_AUDIOINFO&) {
            if (kind == AS_MSG_START && ++starts == 2) heardAtSecondStart = supply.Played();
        };
        supply.credits = 0;
        Queue(supply, path, &wav, 300, 1300, 1);
        Queue(supply, path, &wav, c.secondStartMs, 2400, 2);
        // One block at a time, waiting at the first's end for its notice.
        while (!listener.WaitForKind(AS_MSG_EMPTY, 1, std::chrono::milliseconds(0))) {
            if (!supply.Grant()) break;
            if (supply.Played() >= first) listener.WaitForKind(AS_MSG_START, 2);
        }
        ASSERT_TRUE(listener.WaitForKind(AS_MSG_EMPTY));
        EXPECT_EQ(wav.inits.load(), c.inits);
        EXPECT_EQ(supply.Starts(), 1);
        const std::string output = supply.Plays().at(0);
        EXPECT_TRUE(output == c.expected) << FirstDifference(output, c.expected);
        EXPECT_GE(heardAtSecondStart, first);
        EXPECT_LT(heardAtSecondStart, first + supply.Format().dwBlockLength);
        EXPECT_EQ(Sequence(listener.Messages()), "3 2 1(0) 0 2 1(0) 0 -1");
    }
}

// Entries of other files: joined only under seamless play and with the same rate, channels
// and sample width; continue off, a single entry, or an entry with nothing to play (outside
// seamless play) ends the walk and the device starts again.
TEST(CAudioSupplyJoinTest, OtherFilesJoinOnlyUnderSeamlessPlayWithTheSameFormat)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    const TempDir dir;
    const std::string a = MakeWav(dir, "a", TestSignal(44100, 1, 44100), 44100, 1);
    const std::string b = MakeWav(dir, "b", kelm::audiotest::MakeSine(660.0, 44100, 44100, 6000.0), 44100, 1);
    const std::string slow = MakeWav(dir, "slow", kelm::audiotest::MakeSine(660.0, 22050, 22050, 6000.0), 22050, 1);
    const std::string refA = kelm::supplytest::SoxDecode(dir, a);
    const std::string refB = kelm::supplytest::SoxDecode(dir, b);
    struct Case {
        const char* name;
        bool seamless;
        bool continueOn;
        const std::string* second;
        BYTE firstSingle;
        bool nothingBetween;
        int starts;
        const char* messages;
    };
    const Case cases[] = {
        {"another file", false, true, &b, 0, false, 2, "3 2 1(0) 0 3 2 1(0) 0 -1"},
        {"seamless", true, true, &b, 0, false, 1, "3 2 3 1(0) 0 2 1(0) 0 -1"},
        {"seamless, another rate", true, true, &slow, 0, false, 2, "3 2 1(0) 0 3 2 1(0) 0 -1"},
        {"seamless, continue off", true, false, &b, 0, false, 2, "3 2 1(0) 0 3 2 1(0) 0 -1"},
        {"seamless, single first", true, true, &b, 1, false, 2, "3 2 1(0) 0 3 2 1(0) 0 -1"},
        {"seamless, nothing between", true, true, &b, 0, true, 1, "3 2 3 1(0) 0 1(-3) 0 2 1(0) 0 -1"},
        {"nothing between", false, true, &b, 0, true, 2, "3 2 1(0) 0 1(-3) 0 3 2 1(0) 0 -1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener listener;
        CKelmWavDecoder first;
        CKelmWavDecoder second;
        TestDeviceSupply supply(&listener);
        supply.SetOutputFrequency(0);
        supply.SetSeamLessPlay(c.seamless);
        supply.SetPlayContinue(c.continueOn, 0);
        supply.PlayPause(0);
        Queue(supply, a, &first, 0, 800, 1, -1, -1, AS_ADD_TAIL, 0, 0, c.firstSingle);
        if (c.nothingBetween) Queue(supply, a, nullptr, 0, 800, 9);
        Queue(supply, *c.second, &second, 0, 600, 2);
        supply.PlayRestart(0);
        ASSERT_TRUE(listener.WaitForKind(AS_MSG_EMPTY));
        EXPECT_EQ(supply.Starts(), c.starts);
        EXPECT_EQ(Sequence(listener.Messages()), c.messages);
        if (c.starts == 1) {
            const std::string expected = refA.substr(0, RangeBytes(0, 800, 44100, 2)) + refB.substr(0, RangeBytes(0, 600, 44100, 2));
            EXPECT_TRUE(supply.Output() == expected) << FirstDifference(supply.Output(), expected);
        }
    }
}

// A 22,050 Hz source played at 44,100 Hz: two adjacent ranges of one file (run on in one
// decode) and two files joined under seamless play give, sample for sample, what one range
// over both gives, and that is twice the source's frames: what the resampler holds back is
// given out once, at the end of the stream, never as silence or a loss at the join.
TEST(CAudioSupplyJoinTest, ResampledJoinsGiveTheSamplesOfOneRange)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    const TempDir dir;
    constexpr size_t kHalf = 17640;  // 800 ms, a whole number of the source's chunks
    const std::vector<short> signal = TestSignal(22050, 1, 2 * kHalf);
    const std::string whole = MakeWav(dir, "whole", signal, 22050, 1);
    const std::string a = MakeWav(dir, "a", std::vector<short>(signal.begin(), signal.begin() + kHalf), 22050, 1);
    const std::string b = MakeWav(dir, "b", std::vector<short>(signal.begin() + kHalf, signal.end()), 22050, 1);
    struct Range {
        const std::string* path;
        DWORD startMs;
        DWORD endMs;
    };
    struct Case {
        const char* name;
        std::vector<Range> ranges;
        const char* messages;
    };
    const Case cases[] = {
        {"one range", {{&whole, 0, 1600}}, "3 2 1(0) 0 -1"},
        {"adjacent ranges of one file", {{&whole, 0, 800}, {&whole, 800, 1600}}, "3 2 1(0) 0 2 1(0) 0 -1"},
        {"two files, seamless", {{&a, 0, 800}, {&b, 0, 800}}, "3 2 3 1(0) 0 2 1(0) 0 -1"},
    };
    std::string oneRange;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Listener listener;
        CKelmWavDecoder decoders[2];
        TestDeviceSupply supply(&listener);
        supply.SetSeamLessPlay(1);
        supply.PlayPause(0);
        // One decoder per file: ranges of one file run on in its decode.
        for (size_t i = 0; i < c.ranges.size(); ++i)
            Queue(supply, *c.ranges[i].path, &decoders[c.ranges[i].path == c.ranges[0].path ? 0 : 1], c.ranges[i].startMs,
                  c.ranges[i].endMs, DWORD(i + 1));
        supply.PlayRestart(0);
        ASSERT_TRUE(listener.WaitForKind(AS_MSG_EMPTY));
        EXPECT_EQ(supply.Starts(), 1);
        EXPECT_EQ(supply.Format().dwSamplesPerSec, 44100u);
        EXPECT_EQ(Sequence(listener.Messages()), c.messages);
        const std::string output = supply.Output();
        EXPECT_EQ(output.size(), 2 * 2 * signal.size()) << "round(frames x 44,100 / 22,050)";
        if (oneRange.empty()) {
            oneRange = output;
            continue;
        }
        EXPECT_TRUE(output == oneRange) << FirstDifference(output, oneRange);
    }
}

// The other list interrupts the normal one, whose entry keeps its position; the normal list
// comes back only once the other is empty and goes on within one block of where it stopped;
// ClearAudio(2) empties both, each list's listener hearing of its own entries.
TEST(CAudioSupplyJoinTest, OtherListInterruptsAndNormalListResumes)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    const TempDir dir;
    const std::string path = MakeWav(dir, "signal", TestSignal(44100, 1, 3 * 44100), 44100, 1);
    const std::string reference = kelm::supplytest::SoxDecode(dir, path);
    Listener normal;
    Listener other;
    AS_TARGETINFO otherList(&other);
    CKelmWavDecoder wav;
    CKelmWavDecoder otherWav;
    TestDeviceSupply supply(&normal);
    supply.SetOutputFrequency(0);
    // Without a record the other list's operations do nothing.
    EXPECT_EQ(supply.GetListSize(1), 0);
    EXPECT_EQ(supply.ClearAudio(1, 0), 0);
    EXPECT_EQ(Queue(supply, path, &otherWav, 0, 300, 0, -1, -1, AS_ADD_TAIL, 1), 0);

    supply.holdAfterBlocks = 6;
    ASSERT_EQ(Queue(supply, path, &wav, 0, 2000, 1), 1);
    ASSERT_TRUE(supply.WaitHeld());
    supply.holdAfterBlocks = -1;
    supply.SetOtherTarget(&otherList);
    ASSERT_EQ(Queue(supply, path, &otherWav, 2000, 2300, 5, -1, -1, AS_ADD_TAIL, 1), 1);
    // One request more for the stopped device's last answer; the other list's device then
    // waits before its first, so that its entry is still there.
    supply.credits = 1;
    EXPECT_EQ(supply.StartOtherPlayList(&otherList), 1);
    EXPECT_EQ(supply.GetCurTarget(), 1);
    EXPECT_EQ(supply.StartNormalPlayList(), 0);
    supply.credits = -1;
    supply.Grant();
    ASSERT_TRUE(other.WaitForKind(AS_MSG_EMPTY));
    EXPECT_EQ(supply.GetListSize(0), 1);
    EXPECT_EQ(supply.StartNormalPlayList(), 1);
    EXPECT_EQ(supply.GetCurTarget(), 0);
    ASSERT_TRUE(normal.WaitForKind(AS_MSG_EMPTY));

    const auto plays = supply.Plays();
    ASSERT_EQ(plays.size(), 3u);
    EXPECT_EQ(plays[0].size(), 6u * supply.Format().dwBlockLength);
    EXPECT_TRUE(plays[1] == reference.substr(At(2000), RangeBytes(2000, 2300, 44100, 2)));
    const size_t resumed = reference.find(plays[2].substr(0, 4096));
    ASSERT_NE(resumed, std::string::npos);
    EXPECT_LE(std::abs(double(resumed) - double(plays[0].size())), double(supply.Format().dwBlockLength));
    EXPECT_EQ(Sequence(normal.Messages()), "3 2 3 2 1(0) 0 -1");
    EXPECT_EQ(Sequence(other.Messages()), "3 2 1(0) 0 -1");

    // Both lists cleared at once.
    normal.Clear();
    other.Clear();
    supply.PlayPause(0);
    supply.PlayPause(1);
    Queue(supply, path, &wav, 0, 500, 3);
    Queue(supply, path, &otherWav, 0, 500, 4, -1, -1, AS_ADD_TAIL, 1, 100);
    EXPECT_EQ(supply.ClearAudio(2, 0), 1);
    ASSERT_TRUE(normal.WaitForKind(AS_MSG_EMPTY));
    ASSERT_TRUE(other.WaitForKind(AS_MSG_EMPTY));
    EXPECT_EQ(Sequence(normal.Messages()), "0 -1");
    EXPECT_EQ(Sequence(other.Messages()), "1(1) 0 -1");
    EXPECT_EQ(supply.GetListSize(0) + supply.GetListSize(1), 0);
}

/// Every factor-th sample, shifted right by 2 bits.
std::string Thinned(const std::string& bytes, size_t factor)
{
    const std::vector<short> samples = kelm::audiotest::PcmSamples(bytes);
    std::vector<short> kept;
    for (size_t i = 0; i < samples.size(); i += factor) kept.push_back(static_cast<short>(samples[i] >> 2));
    return kelm::audiotest::PcmBytes(kept);
}

// Fast forward keeps every second sample, a quarter of its level; rewind plays an entry
// stopped at an offset from its start to that offset, thinned the same way. Refused while
// the other is on.
TEST(CAudioSupplyJoinTest, FastForwardAndRewindThinTheSound)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    const TempDir dir;
    const std::string path = MakeWav(dir, "signal", TestSignal(44100, 1, 2 * 44100), 44100, 1);
    const std::string reference = kelm::supplytest::SoxDecode(dir, path);
    Listener listener;
    CKelmWavDecoder wav;
    TestDeviceSupply supply(&listener);
    supply.SetOutputFrequency(0);
    supply.SetPlaySpeed(6, 0);  // speed and tone give way to thinning
    EXPECT_EQ(supply.SetForward(1), 1);
    EXPECT_EQ(supply.SetRewind(1), 0);
    EXPECT_EQ(supply.SetForward(1), 1);
    // Switching wakes the list, which may tell it is empty: wait for each entry's release.
    ASSERT_EQ(Queue(supply, path, &wav, 200, 1200), 1);
    ASSERT_TRUE(listener.WaitForKind(AS_MSG_RELEASE));
    const std::string forward = Thinned(reference.substr(At(200), RangeBytes(200, 1200, 44100, 2)), 2);
    EXPECT_TRUE(supply.Plays().at(0) == forward) << FirstDifference(supply.Plays().at(0), forward);

    EXPECT_EQ(supply.SetForward(0), 0);
    EXPECT_EQ(supply.SetRewind(1), 1);
    ASSERT_EQ(Queue(supply, path, &wav, 200, 1200, 0, -1, -1, AS_ADD_TAIL, 0, 500), 1);
    ASSERT_TRUE(listener.WaitForKind(AS_MSG_RELEASE, 2));
    const std::string rewind = Thinned(reference.substr(At(200), RangeBytes(200, 700, 44100, 2)), 2);
    EXPECT_TRUE(supply.Plays().at(1) == rewind) << FirstDifference(supply.Plays().at(1), rewind);
}

// Accelerated fast play doubles the factor after each 3,000 ms of output, at most twice,
// telling the normal list's listener on the device's thread.
TEST(CAudioSupplyJoinTest, AcceleratedFastPlayDoublesTheFactor)
{
    Listener listener;
    kelm::supplytest::SilenceDecoder decoder(kelm::codectest::SoundInfo(44100, 1, 2));
    TestDeviceSupply supply(&listener);
    supply.SetFastPlayParam(1, 2, 2, 3000);
    supply.SetForward(1);
    ASSERT_EQ(Queue(supply, "silence", &decoder, 0, 40000), 1);
    ASSERT_TRUE(listener.WaitForKind(AS_MSG_RELEASE));
    const auto factors = listener.Factors();
    ASSERT_EQ(factors.size(), 2u);
    EXPECT_EQ(factors[0].first, 4);
    EXPECT_EQ(factors[1].first, 8);
    for (const auto& f : factors) EXPECT_EQ(f.second, supply.DeviceThread());
    // 6 s of source make the first 3 s, 12 s the next 3 s, the last 22 s come at factor 8.
    const double outputSeconds = double(supply.Plays().at(0).size()) / 88200;
    EXPECT_NEAR(outputSeconds, 3.0 + 3.0 + 22.0 / 8, 0.25);
}

/// The level in dB of `frequency` in mono 16-bit bytes from `fromSecond` to `toSecond`.
double LevelDb(const std::string& bytes, double frequency, double fromSecond, double toSecond)
{
    const std::vector<short> samples = kelm::audiotest::PcmSamples(bytes);
    const size_t first = static_cast<size_t>(fromSecond * 44100);
    const size_t count = static_cast<size_t>((toSecond - fromSecond) * 44100);
    return 20.0 * std::log10(kelm::audiotest::ToneAmplitude(samples, first, count, frequency, 44100));
}

/// The order-2 Butterworth response of the bilinear design at `frequency`, in dB.
double ButterworthDb(double frequency, double cutoff, bool highPass)
{
    const double ratio = std::tan(std::numbers::pi * frequency / 44100) / std::tan(std::numbers::pi * cutoff / 44100);
    const double r = highPass ? 1.0 / ratio : ratio;
    return -10.0 * std::log10(1.0 + std::pow(r, 4));
}

// A filter switched on while playing works from the next chunk: the band it stops falls by
// the order-2 Butterworth attenuation, the band it passes stays. A low-pass asked above the
// usable band is designed just inside it and lets the sound through.
TEST(CAudioSupplyJoinTest, FiltersSwitchedOnWhilePlaying)
{
    ASSERT_TRUE(HavePrograms({"sox"}));
    const TempDir dir;
    struct Case {
        const char* name;
        bool highPass;
        int cutoffHz;
        double stopHz;
        double passHz;
    };
    const Case cases[] = {
        {"high-pass at 100 Hz", true, 100, 20.0, 1000.0},
        {"low-pass at 1,000 Hz", false, 1000, 5000.0, 200.0},
        {"low-pass asked at 30,000 Hz", false, 30000, 0.0, 1000.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int frames = 4 * 44100;
        std::vector<short> mix = kelm::audiotest::MakeSine(c.passHz, 44100, frames, 6000.0);
        if (c.stopHz > 0) {
            const std::vector<short> stop = kelm::audiotest::MakeSine(c.stopHz, 44100, frames, 6000.0);
            for (int i = 0; i < frames; ++i) mix[i] = static_cast<short>(mix[i] + stop[i]);
        }
        const std::string path = MakeWav(dir, c.name, mix, 44100, 1);
        Listener listener;
        CKelmWavDecoder wav;
        TestDeviceSupply supply(&listener);
        supply.credits = 10;  // one second unfiltered
        ASSERT_EQ(Queue(supply, path, &wav, 0, 4000), 1);
        ASSERT_TRUE(supply.WaitCreditsUsed());
        EXPECT_EQ(c.highPass ? supply.SetHighPassFilter(1, c.cutoffHz, 2) : supply.SetLowPassFilter(1, c.cutoffHz, 2), 1);
        supply.credits = -1;
        supply.Grant();
        ASSERT_TRUE(listener.WaitForKind(AS_MSG_EMPTY));
        const std::string output = supply.Plays().at(0);
        ASSERT_EQ(output.size(), RangeBytes(0, 4000, 44100, 2) - 2);  // the file's 4 s
        const double passBefore = LevelDb(output, c.passHz, 0.0, 1.0);
        const double passAfter = LevelDb(output, c.passHz, 1.5, 3.9);
        EXPECT_NEAR(passAfter - passBefore, ButterworthDb(c.passHz, std::min(c.cutoffHz, 21608), c.highPass), 0.1);
        if (c.stopHz > 0) {
            const double stopBefore = LevelDb(output, c.stopHz, 0.0, 1.0);
            const double stopAfter = LevelDb(output, c.stopHz, 1.5, 3.9);
            EXPECT_NEAR(stopAfter - stopBefore, ButterworthDb(c.stopHz, c.cutoffHz, c.highPass), 1.0);
        }
    }
}

}  // namespace

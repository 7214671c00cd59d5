// The waveform display's points: their values against sox's figures for the same stretch,
// the notch arithmetic, the point cache against fresh computations, and bad files.
#include "lib/audio/CWavePrepare.h"

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/audio/tests/DisplayTestSupport.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;
using kelm::audiotest::MakeWav;

// Opens the file but does not attach it, since the tests check the result of SetAudioFile
// themselves, refusals included.
struct OpenWave {
    explicit OpenWave(const std::string& path)
    {
        EXPECT_EQ(file.OpenFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), 1) << path;
    }
    CHrdAudioFile file;
    CWavePrepare prepare;
};

TEST(WavePrepareTest, PointsHoldSoxsLargestAndSmallestValuesOfTheirStretch)
{
    ASSERT_TRUE(kelm::testing::HaveProgram("sox"));
    TempDir dir;
    struct Case {
        const char* name;
        const char* format;
        // bytesPerSample counts a whole frame, all channels together: 4 for 16-bit stereo. Each
        // notch is a multiple of it, so every point starts on a frame boundary and can be matched
        // by a sox trim.
        int channels, bytesPerSample, notch;
    };
    const Case cases[] = {
        {"mono16.wav", "-r 8000 -c 1 -b 16 -e signed", 1, 2, 882},
        {"stereo16.wav", "-r 8000 -c 2 -b 16 -e signed", 2, 4, 1000},
        {"mono8.wav", "-r 8000 -c 1 -b 8 -e unsigned", 1, 1, 441},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A rising and falling tone, so that every point differs, with different channels.
        const std::string path =
            MakeWav(dir, c.name, c.format, "synth 0.6 sine 310 sine 520 fade t 0.2 0.6 0.3 vol 0.9");
        OpenWave wave(path);
        ASSERT_EQ(wave.prepare.SetAudioFile(&wave.file), 1);
        const DWORD bytes = wave.prepare.GetTotalBytes();
        const int points = wave.prepare.SetNotch(c.notch);
        // Rounded up, so a remainder gets a point of its own: 9600 bytes at a notch of 882 give 11
        // points, the last with 780 bytes.
        ASSERT_EQ(points, static_cast<int>((bytes + c.notch - 1) / c.notch));
        ASSERT_EQ(wave.prepare.PrepareDispData(0, points), points);
        std::vector<std::vector<int>> maxima, minima;  // [point][channel]
        for (int k = 0; k < points; ++k) {
            int a = 0, b = 0;
            ASSERT_EQ(wave.prepare.GetNextDispData(1, &a, &b), 1);
            maxima.push_back({a, b});
        }
        // The walk is at its end, and null pointers are accepted there.
        EXPECT_EQ(wave.prepare.GetNextDispData(1, nullptr, nullptr), -1);
        // Preparing the same range again takes the walk back to its first point, this time to read
        // the smallest values.
        wave.prepare.PrepareDispData(0, points);
        for (int k = 0; k < points; ++k) {
            int a = 0, b = 0;
            ASSERT_EQ(wave.prepare.GetNextDispData(0, &a, &b), 1);
            minima.push_back({a, b});
        }
        const int frameBytes = c.bytesPerSample;
        // Sox reports amplitudes as fractions of full scale, so they are multiplied back to sample
        // values: 128 for one byte per channel, 32768 for two.
        const double scale = c.bytesPerSample / c.channels == 1 ? 128.0 : 32768.0;
        for (int k : {0, 1, points / 2, points - 2, points - 1}) {
            const int firstFrame = k * c.notch / frameBytes;
            // The last point covers only what is left: for the 16-bit mono file 9600 - 8820 = 780
            // bytes, or 390 frames.
            const int frames = std::min<int>(c.notch, static_cast<int>(bytes) - k * c.notch) / frameBytes;
            for (int channel = 0; channel < c.channels; ++channel) {
                const kelm::audiotest::SoxAmplitudes sox =
                    kelm::audiotest::SoxStat(ShellQuote(path), "trim " + std::to_string(firstFrame) + "s " +
                                                                   std::to_string(frames) + "s remix " + std::to_string(channel + 1));
                ASSERT_TRUE(sox.ok) << k;
                EXPECT_EQ(maxima[k][channel], std::lround(sox.maximum * scale)) << "point " << k << " channel " << channel;
                EXPECT_EQ(minima[k][channel], std::lround(sox.minimum * scale)) << "point " << k << " channel " << channel;
            }
            // For a single channel the second value of each pair repeats the first.
            if (c.channels == 1) {
                EXPECT_EQ(maxima[k][1], maxima[k][0]);
                EXPECT_EQ(minima[k][1], minima[k][0]);
            }
        }
    }
}

TEST(WavePrepareTest, NotchesCountPointsAndKeepTheShortLastOne)
{
    TempDir dir;
    const std::string path = MakeWav(dir, "short.wav", "-r 8000 -c 1 -b 16 -e signed", "synth 500s sine 300");
    OpenWave wave(path);
    ASSERT_EQ(wave.prepare.SetAudioFile(&wave.file), 1);
    ASSERT_EQ(wave.prepare.GetTotalBytes(), 1000u);
    // 500 samples of 2 bytes make 1000 bytes: three full points of 300 and a last one of 100.
    EXPECT_EQ(wave.prepare.SetNotch(300), 4);
    EXPECT_EQ(wave.prepare.PrepareDispData(0, 10), 4);
    EXPECT_EQ(wave.prepare.CheckContinuity(), 1);
    CPaintData last;
    ASSERT_EQ(wave.prepare.GetMaxMinData(900, 300, &last), 1);
    EXPECT_EQ(last.m_dwLength, 100u);
    // 0 and negative notches are refused: the old one stays.
    EXPECT_EQ(wave.prepare.SetNotch(0), 4);
    EXPECT_EQ(wave.prepare.SetNotch(-5), 4);
    EXPECT_EQ(wave.prepare.GetNotch(), 300);
    EXPECT_EQ(wave.prepare.SetNotch(1000), 1);
    // A notch longer than the data still gives one point, not none.
    EXPECT_EQ(wave.prepare.SetNotch(1001), 1);
    // Reads are held to the data and the buffer.
    CPcmData buffer;
    buffer.Allocate(64);
    // Only 10 bytes remain after 990. The next call is limited by the 64-byte buffer instead, and
    // a read at the very end gives 0, not an error.
    EXPECT_EQ(wave.prepare.GetSoundData(&buffer, 990, 64), 10);
    EXPECT_EQ(wave.prepare.GetSoundData(&buffer, 0, 1000), 64);
    EXPECT_EQ(wave.prepare.GetSoundData(&buffer, 1000, 4), 0);
    EXPECT_EQ(wave.prepare.PrepareDispData(5, 10), 0);  // beyond the points
}

/// The points a walk gives, alternating largest and smallest pairs.
std::vector<int> Walk(CWavePrepare& prepare)
{
    std::vector<int> values;
    int a = 0, b = 0;
    // The first argument picks the value, 0 for smallest and 1 for largest, and each successful
    // call moves on one point. Anything other than 1 ends the walk.
    for (int k = 0; prepare.GetNextDispData(k % 2, &a, &b) == 1; ++k) {
        values.push_back(a);
        values.push_back(b);
    }
    return values;
}

TEST(WavePrepareTest, TheCacheGivesWhatAFreshComputationGives)
{
    TempDir dir;
    const std::string path =
        MakeWav(dir, "cache.wav", "-r 8000 -c 2 -b 16 -e signed", "synth 1 sine 200-900 sine 700 fade t 0.3 1 0.4");
    OpenWave cached(path);
    ASSERT_EQ(cached.prepare.SetAudioFile(&cached.file), 1);
    const int total = cached.prepare.SetNotch(400);  // 80 points
    struct Window {
        DWORD first;
        int count;
    };
    // Each window is prepared on top of what the one before left in the cache. {19, 20} shares
    // points 19 to 24 with {5, 20}, {10, 20} goes back, {3, 10} lies inside {0, 30}, {60, 20}
    // shares nothing, {75, 5} starts just where {50, 25} ends, and two windows reach beyond the 80
    // points.
    const Window windows[] = {
        {0, 20}, {5, 20}, {19, 20}, {10, 20}, {0, 20}, {0, 30}, {3, 10}, {60, 20}, {70, 40}, {50, 25}, {75, 5}, {2, 20}, {0, 200},
    };
    for (const Window w : windows) {
        SCOPED_TRACE(std::to_string(w.first) + "+" + std::to_string(w.count));
        const int held = cached.prepare.PrepareDispData(w.first, w.count);
        // Cut at the end of the data: from point 70, 40 are asked for and 10 are held.
        EXPECT_EQ(held, std::min<int>(w.count, total - static_cast<int>(w.first)));
        EXPECT_EQ(cached.prepare.CheckContinuity(), 1);
        const std::vector<int> got = Walk(cached.prepare);
        // A new preparer for each window has no earlier points to reuse, so its walk is the
        // reference for the cached one.
        OpenWave fresh(path);
        ASSERT_EQ(fresh.prepare.SetAudioFile(&fresh.file), 1);
        fresh.prepare.SetNotch(400);
        EXPECT_EQ(fresh.prepare.PrepareDispData(w.first, w.count), held);
        EXPECT_EQ(got, Walk(fresh.prepare));
    }
    // A changed notch rebuilds the cache.
    cached.prepare.SetNotch(800);
    // At a notch of 800 the 32000 bytes make 40 points, so all 10 asked for exist.
    EXPECT_EQ(cached.prepare.PrepareDispData(0, 10), 10);
    EXPECT_EQ(cached.prepare.CheckContinuity(), 1);
}

TEST(WavePrepareTest, FilesThatAreNotReadableWavesAreRefused)
{
    TempDir dir;
    kelm::testing::WriteFileBytes(dir.File("text.wav"), "this is not a wave file at all, just words");
    // The length is passed explicitly because the zero bytes would otherwise end the string. The
    // file stops right after the name of the format chunk, before its size.
    kelm::testing::WriteFileBytes(dir.File("short.wav"), std::string("RIFF\x10\0\0\0WAVEfmt ", 16));
    for (const char* name : {"text.wav", "short.wav"}) {
        OpenWave wave(dir.File(name));
        EXPECT_EQ(wave.prepare.SetAudioFile(&wave.file), 0) << name;
        EXPECT_EQ(wave.prepare.SetNotch(100), 0);
        EXPECT_EQ(wave.prepare.PrepareDispData(0, 10), 0);
        CPcmData buffer;
        buffer.Allocate(10);
        // Without an accepted file, reads and appends give -1, which sets them apart from the 0 of
        // a read at the end of good data. The point counts above are simply 0.
        EXPECT_EQ(wave.prepare.GetSoundData(&buffer, 0, 10), -1);
        EXPECT_EQ(wave.prepare.AddSooundData(reinterpret_cast<const BYTE*>("ab"), 2), -1);
    }
    CWavePrepare none;
    // A null file is refused like an unreadable one, and the preparer can still be asked for its
    // point count.
    EXPECT_EQ(none.SetAudioFile(nullptr), 0);
    EXPECT_EQ(none.GetTotalPointNum(), 0u);
}

}  // namespace

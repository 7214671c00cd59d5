// The level meter judged by what it draws into a test window's image: orientation, segment
// colours, lit lengths and the held peak line, the dB scale, levels of tones made by sox,
// degenerate settings, the text form, and feeding against setting up on two threads.
#include "lib/audio/CLevelPaint.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/audio/tests/DisplayTestSupport.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::audiotest::TestWindowImages;
using kelm::canvas::PixelColor;

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr int kOrigin = 10;  // the meter's rectangle starts here in the window

/// Interleaved 16-bit frames of one value per channel.
std::vector<BYTE> Block16(int frames, std::vector<int> values)
{
    std::vector<BYTE> bytes;
    for (int frame = 0; frame < frames; ++frame)
        for (int value : values) {
            bytes.push_back(static_cast<BYTE>(value & 0xFF));
            bytes.push_back(static_cast<BYTE>((value >> 8) & 0xFF));
        }
    return bytes;
}

class LevelPaintTest : public ::testing::Test {
protected:
    /// Creates the meter over width x height at (kOrigin, kOrigin) of a fresh window.
    void Make(int width, int height, int channels, int bytesPerSample = 2)
    {
        m_window = m_images.AddWindow(kOrigin + width + 10, kOrigin + height + 10);
        CRect rect(kOrigin, kOrigin, kOrigin + width, kOrigin + height);
        ASSERT_EQ(m_meter.Create(m_window, &rect, channels, 44100, bytesPerSample), 1);
    }
    /// The colour of the meter's pixel (x, y) in the window.
    COLORREF At(int x, int y) { return PixelColor(m_images.Image(m_window), kOrigin + x, kOrigin + y); }
    void Feed(const std::vector<BYTE>& block) { m_meter.DisplayLevelMeter(block.data(), static_cast<int>(block.size())); }

    TestWindowImages m_images;
    HWND m_window = nullptr;
    CLevelPaint m_meter;
};

TEST_F(LevelPaintTest, TallRectanglesGiveVerticalMetersAndWideOnesHorizontal)
{
    struct Case {
        int width, height;
        bool vertical;
    };
    for (const Case c : {Case{20, 200, true}, Case{200, 20, false}}) {
        SCOPED_TRACE(c.vertical ? "vertical" : "horizontal");
        m_meter.Delete();
        Make(c.width, c.height, 2);
        m_meter.ShowdB(0);
        // Channel 1 at full scale, channel 2 silent.
        Feed(Block16(100, {32767, 0}));
        // Point (along, across): along counts from the quiet end.
        auto at = [&](int along, int across) {
            return c.vertical ? At(across, c.height - 1 - along) : At(along, across);
        };
        // The first band lights from the quiet end to the loud end; the second stays dark,
        // except its held peak line, which does not exceed a segment and so is not drawn.
        EXPECT_NE(at(0, 2), kBlack);
        EXPECT_NE(at(196, 2), kBlack);  // the last segment (65, pixels 195 and 196)
        EXPECT_EQ(at(0, 17), kBlack);
        EXPECT_EQ(at(100, 17), kBlack);
        // The grey bar between the bands.
        EXPECT_EQ(at(100, 9), RGB(128, 128, 128));
        EXPECT_EQ(at(100, 10), RGB(128, 128, 128));
    }
}

TEST_F(LevelPaintTest, SegmentsTakeTheirColoursForBothColourTypes)
{
    Make(20, 200, 2);  // 66 segments of 2 pixels and a gap: q 16, e 15, f 9
    m_meter.ShowdB(0);
    struct Case {
        int segment;
        COLORREF type1, type0;
    };
    const Case cases[] = {
        {0, RGB(0, 100, 0), RGB(255, 255, 255)},     {16, RGB(0, 244, 0), RGB(111, 111, 255)},
        {17, RGB(15, 255, 0), RGB(91, 100, 255)},    {32, RGB(240, 255, 0), RGB(0, 100, 255)},
        {33, RGB(255, 248, 0), RGB(7, 100, 255)},    {65, RGB(255, 24, 0), RGB(231, 100, 255)},
    };
    for (int type : {1, 0}) {
        m_meter.SetColorType(type);
        EXPECT_EQ(m_meter.GetColorType(), type);
        Feed(Block16(10, {-32768, -32768}));
        for (const Case& c : cases) {
            const int bottom = 199 - 3 * c.segment;
            for (int x : {0, 5, 12, 19}) {  // both bands
                EXPECT_EQ(At(x, bottom), type ? c.type1 : c.type0) << "segment " << c.segment << " type " << type;
                EXPECT_EQ(At(x, bottom - 1), type ? c.type1 : c.type0) << "segment " << c.segment;
                EXPECT_EQ(At(x, bottom - 2), kBlack) << "gap above segment " << c.segment;
            }
        }
    }
    // Without notch lines, the segments touch: no black between them.
    m_meter.SetDrawNotchLine(0);
    Feed(Block16(10, {32767, 32767}));
    for (int y = 0; y < 200; ++y) EXPECT_NE(At(5, y), kBlack) << y;
}

TEST_F(LevelPaintTest, SilenceLightsNothingWhileTheHeldPeakStaysForTheHoldTime)
{
    Make(20, 200, 2);
    m_meter.ShowdB(0);
    Feed(Block16(4410, {32767, 32767}));  // 100 ms each block
    EXPECT_EQ(At(5, 0), kWhite) << "the held line of a full-scale peak, at the top";
    // 800 ms worth of bytes (141,120) pass in eight silent blocks of 17,640 bytes.
    const std::vector<BYTE> silence = Block16(4410, {0, 0});
    for (int block = 1; block <= 8; ++block) {
        Feed(silence);
        EXPECT_EQ(At(5, 0), kWhite) << "block " << block;
        for (int y = 1; y < 200; ++y) ASSERT_EQ(At(5, y), kBlack) << "block " << block << " row " << y;
    }
    Feed(silence);
    for (int y = 0; y < 200; ++y) ASSERT_EQ(At(5, y), kBlack) << "row " << y;
    // Null data clears the levels too.
    Feed(Block16(10, {32767, 32767}));
    m_meter.DisplayLevelMeter(nullptr, 0);
    EXPECT_EQ(At(5, 0), kBlack);
    EXPECT_EQ(At(5, 199), kBlack);
}

/// The rows (vertical) or columns (horizontal) where the scale's colour appears, as the
/// first of each run.
std::vector<int> RunStarts(const std::vector<bool>& marked)
{
    std::vector<int> starts;
    for (size_t i = 0; i < marked.size(); ++i)
        if (marked[i] && (i == 0 || !marked[i - 1])) starts.push_back(static_cast<int>(i));
    return starts;
}

TEST_F(LevelPaintTest, TheScaleMarksEveryTenDecibelsAtFiftyDecibels)
{
    // Vertical: labels -10 ... -40 dB at the left edge, i x 40 - 2 pixels from the top.
    Make(20, 200, 2);
    m_meter.DisplayLevelMeter(nullptr, 0);
    std::vector<bool> rows(200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 20; ++x) rows[static_cast<size_t>(y)] = rows[static_cast<size_t>(y)] || At(x, y) == kWhite;
    EXPECT_EQ(RunStarts(rows), (std::vector<int>{38, 78, 118, 158}));
    kelm::audiotest::KeepPicture(m_images.Image(m_window), "level-meter-scale-vertical.png");

    // Horizontal: 5-pixel ticks at i x 40 from the left, labels below them from row 5.
    m_meter.Delete();
    Make(200, 20, 2);
    m_meter.DisplayLevelMeter(nullptr, 0);
    std::vector<bool> ticks(200);
    for (int x = 0; x < 200; ++x) ticks[static_cast<size_t>(x)] = At(x, 0) == kWhite && At(x, 4) == kWhite;
    EXPECT_EQ(RunStarts(ticks), (std::vector<int>{40, 80, 120, 160}));
    // Each label ("-40dB" ... "-10dB", 5 cells of 5 x 12) centred under its tick, from row 5.
    for (int x : {40, 80, 120, 160}) {
        int lit = 0, outside = 0;
        for (int y = 5; y < 20; ++y)
            for (int dx = -20; dx <= 20; ++dx) {
                const bool white = At(x + dx, y) == kWhite;
                (dx >= -13 && dx <= 12 && y < 17 ? lit : outside) += white;
            }
        EXPECT_GT(lit, 30) << "label under " << x;
        EXPECT_EQ(outside, 0) << "label under " << x;
    }

    // Colour type 0 writes the scale in yellow; ShowdB (0) leaves it out.
    m_meter.SetColorType(0);
    EXPECT_EQ(At(40, 0), RGB(255, 255, 0));
    m_meter.ShowdB(0);
    m_meter.DisplayLevelMeter();
    EXPECT_EQ(At(40, 0), kBlack);
}

TEST_F(LevelPaintTest, LowestLevelsAndTheTextForm)
{
    Make(20, 200, 2);
    m_meter.SetMinimumDecibel(20.0f);
    EXPECT_EQ(m_meter.GetLevelText(10), "1: -20 dB, held -20 dB [----------]\n2: -20 dB, held -20 dB [----------]\n");
    m_meter.SetMinimumDecibel(-50.0f);  // the sign does not matter
    Feed(Block16(100, {32767, 0}));
    EXPECT_EQ(m_meter.GetLevelText(10), "1: 0 dB, held 0 dB [#########|]\n2: -50 dB, held -50 dB [----------]\n");
    Feed(Block16(100, {16384, 0}));  // -6 dB under the held full scale
    EXPECT_EQ(m_meter.GetLevelText(10), "1: -6 dB, held 0 dB [########-|]\n2: -50 dB, held -50 dB [----------]\n");
    Feed(Block16(100, {0, 0}));
    EXPECT_EQ(m_meter.GetLevelText(10), "1: -50 dB, held 0 dB [---------|]\n2: -50 dB, held -50 dB [----------]\n");

    // A mono meter is one band over the whole width and one line of text.
    m_meter.Delete();
    Make(20, 200, 1);
    m_meter.ShowdB(0);
    Feed(Block16(100, {32767}));
    EXPECT_NE(At(0, 150), kBlack);
    EXPECT_NE(At(10, 150), kBlack);
    EXPECT_NE(At(19, 150), kBlack);
    EXPECT_EQ(m_meter.GetLevelText(4), "1: 0 dB, held 0 dB [###|]\n");
}

TEST_F(LevelPaintTest, LevelsOfSoxTonesMatchSoxsAmplitude)
{
    ASSERT_TRUE(kelm::testing::HaveProgram("sox"));
    kelm::testing::TempDir dir;
    // A long mono meter without gaps: one pixel is 0.025 dB.
    Make(20, 2000, 1);
    m_meter.ShowdB(0);
    m_meter.SetDrawNotchLine(0);
    struct Case {
        const char* format;  // sox's raw format arguments
        int bytesPerSample;
        double volume;
    };
    for (const Case c : {Case{"-e signed -b 16", 2, 0.5}, Case{"-e signed -b 16", 2, 0.05}, Case{"-e unsigned -b 8", 1, 0.8}}) {
        SCOPED_TRACE(std::string(c.format) + " at " + std::to_string(c.volume));
        const std::string path = dir.File("tone.raw");
        const std::string format = std::string("-t raw -r 44100 -c 1 ") + c.format;
        ASSERT_EQ(kelm::testing::RunCommand("sox -D -n " + format + " " + path + " synth 0.1 sine 997 vol " +
                                            std::to_string(c.volume))
                      .exitCode,
                  0);
        const kelm::audiotest::SoxAmplitudes sox = kelm::audiotest::SoxStat(format + " " + kelm::testing::ShellQuote(path));
        ASSERT_TRUE(sox.ok);
        const std::string bytes = kelm::testing::ReadFileBytes(path);
        m_meter.SetSoundParam(1, 44100, c.bytesPerSample);
        m_meter.ClearValue();
        m_meter.DisplayLevelMeter(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<int>(bytes.size()));
        int top = 0;
        while (top < 2000 && At(10, top) == kBlack) ++top;
        const double shown = (static_cast<double>(2000 - top) / 2000.0 - 1.0) * 50.0;
        const double expected = 20.0 * std::log10(std::max(sox.maximum, -sox.minimum));
        EXPECT_NEAR(shown, expected, 0.1);
    }
}

TEST_F(LevelPaintTest, DegenerateSizesLevelsAndIntervalsStillGiveAPicture)
{
    CLevelPaint uncreated;
    uncreated.DisplayLevelMeter();
    uncreated.SetColorType(0);
    EXPECT_EQ(uncreated.GetLevelText(3), "1: -50 dB, held -50 dB [---]\n2: -50 dB, held -50 dB [---]\n");

    struct Case {
        RECT rect;
        float lowest;
        int interval;
        int channels, bytesPerSample;
    };
    const Case cases[] = {
        {{0, 0, 0, 0}, 50.0f, 800, 2, 2},     {{5, 5, 4, 1}, 50.0f, 800, 2, 2},   {{0, 0, 1, 1}, 0.0f, 0, 2, 2},
        {{0, 0, 3, 5}, 0.5f, -7, 1, 1},       {{0, 0, 7, 2}, 1e30f, INT_MAX, 9, 3}, {{0, 0, 2, 9}, NAN, INT_MIN, -1, 0},
        {{0, 0, 40, 11}, 3.0f, 800, 2, 2},  // fewer than four segments
    };
    for (const Case& c : cases) {
        CLevelPaint meter;
        CRect rect(c.rect);
        const HWND window = m_images.AddWindow(50, 50);
        ASSERT_EQ(meter.Create(window, &rect, c.channels, 44100, c.bytesPerSample), 1);
        EXPECT_EQ(meter.Create(window, &rect, c.channels, 44100, c.bytesPerSample), 0) << "created twice";
        meter.SetMinimumDecibel(c.lowest);
        meter.SetPaintInterval(c.interval);
        for (int colorType : {0, 1}) {
            meter.SetColorType(colorType);
            meter.SetDrawNotchLine(colorType);
            const std::vector<BYTE> full = Block16(3, {32767, -32768});
            meter.DisplayLevelMeter(full.data(), static_cast<int>(full.size()));
            meter.DisplayLevelMeter(full.data(), 3);  // not a whole frame
            meter.DisplayLevelMeter(full.data(), -5);
            meter.DisplayLevelMeter(nullptr, 0);
        }
        EXPECT_FALSE(meter.GetLevelText(5).empty());
        meter.SetPaintRect(nullptr);
        meter.DisplayLevelMeter();
    }
}

TEST_F(LevelPaintTest, FeedingWhileTheSettingsChangeOnAnotherThread)
{
    Make(20, 200, 2);
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        const std::vector<BYTE> loud = Block16(441, {20000, -30000});
        const std::vector<BYTE> quiet = Block16(441, {100, 0});
        for (int i = 0; !stop.load(); ++i) {
            const std::vector<BYTE>& block = i % 2 ? loud : quiet;
            m_meter.DisplayLevelMeter(block.data(), static_cast<int>(block.size()));
        }
    });
    for (int i = 0; i < 200; ++i) {
        m_meter.SetMinimumDecibel(static_cast<float>(10 + i % 50));
        m_meter.SetColorType(i % 2);
        m_meter.SetDrawNotchLine(i % 3);
        m_meter.SetPaintInterval(i % 1000);
        m_meter.SetSoundParam(1 + i % 2, 44100, 2);
        CRect rect(kOrigin, kOrigin, kOrigin + 20 + i % 7, kOrigin + 200 - i % 11);
        m_meter.SetPaintRect(&rect);
        m_meter.ShowdB(i % 2);
        EXPECT_FALSE(m_meter.GetLevelText(8).empty());
    }
    stop = true;
    feeder.join();
    EXPECT_GT(m_images.Releases(m_window), 0);
}

TEST_F(LevelPaintTest, AStereoMeterPictureForAPersonToSee)
{
    Make(200, 40, 2);
    Feed(Block16(4410, {32767, 8000}));
    Feed(Block16(4410, {3000, 5000}));
    kelm::audiotest::KeepPicture(m_images.Image(m_window), "level-meter-stereo.png");
    EXPECT_NE(At(19, 5), kBlack);
}

}  // namespace

// The waveform painter judged by what it draws: the envelope where the formula puts it, a
// scroll that shifts the saved image against a full repaint, selection colouring and the
// inverted cursor, the palettes, the text form, merged requests, appends from a recording
// thread, and its settings' edge cases.
#include "lib/audio/CWavePaint.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/audio/tests/DisplayTestSupport.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::audiotest::TestWindowImages;
using kelm::canvas::PixelColor;
using kelm::canvas::PixelIndex;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;
using kelm::audiotest::MakeWav;

/// A painter whose bitmaps the test may look at.
class TestPainter : public CWavePaint {
public:
    // Delete runs here, while the object is still a TestPainter, and not first in a base
    // destructor. It must tolerate repeated calls: a test may have called it already, and each
    // derived destructor calls it again.
    ~TestPainter() override { Delete(); }
    // The displayed bitmap, with selection and cursor drawn in. Saved() is the pure waveform that
    // a scroll can shift, so the tests compare the two to see what was added.
    HBITMAP Work() const { return m_hWork; }
    HBITMAP Saved() const { return m_hSaved; }
};

/// A WAV file opened for the display, with its preparer.
struct Wave {
    // The checks are EXPECT because a fatal ASSERT returns from its function, which a constructor
    // does not allow. A failed open is therefore reported and the test runs on.
    explicit Wave(const std::string& path, DWORD access = GENERIC_READ)
    {
        EXPECT_EQ(file.OpenFile(path.c_str(), access, FILE_SHARE_READ, OPEN_EXISTING), 1) << path;
        EXPECT_EQ(prepare.SetAudioFile(&file), 1);
    }
    // Declared before prepare, which is given its address: members are destroyed in reverse order,
    // so the preparer goes first.
    CHrdAudioFile file;
    CWavePrepare prepare;
};

class WavePaintTest : public ::testing::Test {
protected:
    /// Asks for a pass and waits until it has reached the window.
    void PaintAndWait(CWavePaint& painter, HWND window)
    {
        // The count must be read before the request. A quick pass could otherwise finish in
        // between and already be counted, and the wait for one more would run to its deadline.
        const int before = m_images.Releases(window);
        painter.PaintRequire();
        WaitForReleases(window, before + 1);
    }
    void WaitForReleases(HWND window, int count)
    {
        // The deadline turns a paint thread that never paints into a failure after 30 seconds
        // rather than a hang. The steady clock keeps changes of the system time out of it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m_images.Releases(window) < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A fatal failure leaves only this helper. The calling test goes on, so its later pixel
        // checks may fail as well.
        ASSERT_GE(m_images.Releases(window), count) << "the paint thread did not paint";
    }

    TestWindowImages m_images;
    TempDir m_dir;
};

/// Every pixel of two bitmaps of one size, as colours.
std::vector<COLORREF> Pixels(HBITMAP bitmap)
{
    BITMAP info{};
    GetObjectA(bitmap, sizeof info, &info);
    std::vector<COLORREF> pixels;
    // Row by row from the top, so two lists are equal only if each position matches. The list does
    // not record the width, hence the condition that both bitmaps have one size.
    for (int y = 0; y < info.bmHeight; ++y)
        for (int x = 0; x < info.bmWidth; ++x) pixels.push_back(PixelColor(bitmap, x, y));
    return pixels;
}

TEST_F(WavePaintTest, SettingsAreHeldToTheirRanges)
{
    const std::string path = MakeWav(m_dir, "tone.wav", "-c 1 -b 16 -e signed", "synth 0.5 sine 440");
    Wave wave(path);
    TestPainter painter;
    painter.PaintRequire();  // before CreatePainter: nothing
    EXPECT_EQ(painter.GetWaveText(4), "");
    const HWND window = m_images.AddWindow(200, 100);
    CRect rect(0, 0, 101, 50);
    ASSERT_EQ(painter.CreatePainter(window, &wave.prepare, &rect, 441, 8), 1);
    // A second creation is refused while the first is in force. After Delete it works again, as
    // the test of merged requests shows.
    EXPECT_EQ(painter.CreatePainter(window, &wave.prepare, &rect, 441, 8), 0);
    BITMAP info{};
    GetObjectA(painter.Work(), sizeof info, &info);
    EXPECT_EQ(info.bmWidth, 104);  // widened to a multiple of 8
    EXPECT_EQ(painter.GetMappingRate(), 2.0);
    // 1000 / 441 is 2.27, which rounds up to 3 points. At two points to a pixel the start must
    // also be even, which gives 4, and the byte position read back is 1764 and not the 1000 that
    // was set.
    painter.SetPaintStartBytes(1000);
    EXPECT_EQ(painter.GetPaintStartPos(), 4u);  // 3 points, raised to a multiple of 2
    EXPECT_EQ(painter.GetPaintStartBytes(), 4u * 441);
    painter.SetMappingRate(1);
    EXPECT_EQ(painter.GetMappingRate(), 1.0);
    // With one point to a pixel an odd start is allowed, so the same 1000 bytes now stay at 3
    // points.
    painter.SetPaintStartBytes(1000);
    EXPECT_EQ(painter.GetPaintStartPos(), 3u);
    const DWORD total = wave.prepare.GetTotalBytes();
    painter.SetSelectRange(100, total + 5000);
    DWORD first = 0, last = 0;
    painter.GetSelectRange(&first, &last);
    EXPECT_EQ(first, 100u);
    EXPECT_EQ(last, total);
    painter.SetSelectRange(0xFFFFFFFFu, 200);  // all bits set: the first stays
    painter.GetSelectRange(&first, &last);
    EXPECT_EQ(first, 100u);
    EXPECT_EQ(last, 200u);
    painter.SetCurLineBytes(total + 1);
    EXPECT_EQ(painter.GetCurLineBytes(), total);
    // Zero and negative notches are ignored, so the 441 given to CreatePainter is still in force.
    painter.SetNotchBytes(0);
    painter.SetNotchBytes(-3);
    EXPECT_EQ(painter.GetNotchBytes(), 441);
    EXPECT_EQ(painter.GetSoundInfo().dwChannels, 1u);
    PaintAndWait(painter, window);
}

/// The envelope's pixels: point k's own pixel lies on the line that starts there.
void ExpectEnvelope(HBITMAP saved, CWavePrepare& prepare, DWORD start, int notch, int step, double verticalRate,
                    int width, int height)
{
    // The pen colour is taken from the picture itself, so the check does not depend on the palette
    // or the bit depth.
    const COLORREF pen = PixelColor(saved, width / 2, 0);  // the top border line
    const KELMSOUNDINFO format = prepare.GetSoundInfo();
    const int channels = static_cast<int>(format.dwChannels);
    const double largest = prepare.GetMaxDataValue();
    // The picture holds width * step points unless the data ends sooner. At 64 pixels and step 2
    // that is 128, but the 8-bit case has only 3200 / 40 = 80.
    const int visible = static_cast<int>(std::min<DWORD>(static_cast<DWORD>(width * step), prepare.GetTotalPointNum() - start));
    int checked = 0;
    // The last visible point is left out because no line starts there.
    for (int k = 0; k + 1 < visible; ++k) {
        CPaintData point;
        ASSERT_EQ(prepare.GetMaxMinData((start + k) * static_cast<DWORD>(notch), notch, &point), 1);
        // Even points are drawn at their smallest value and odd ones at their largest. The parity
        // is that of the absolute point number, so a point keeps its role wherever the display
        // starts.
        const bool odd = (start + k) % 2 != 0;
        for (int channel = 0; channel < channels; ++channel) {
            const int value = odd ? (channel ? point.m_iMax2 : point.m_iMax1) : (channel ? point.m_iMin2 : point.m_iMin1);
            // Heights are measured from the bottom here and turned into rows below. With two
            // channels and 60 rows, the first has its centre at 45, which is row 15 in the upper
            // half, and the second at 15, which is row 45.
            const double centre = channels == 2 ? (channel ? height / 4.0 : 3.0 * height / 4) : height / 2.0;
            const double scale = channels == 2 ? height / 4.0 : height / 2.0;
            // The clamp keeps a magnified wave within its channel's band: at a rate of 3.5
            // anything beyond about 0.29 of the largest value lies on the edge. For one channel
            // and 60 rows, half the largest value at rate 1 gives y = 45 and so row 15.
            const int y = static_cast<int>(centre + std::clamp(value / largest * verticalRate, -1.0, 1.0) * scale);
            const int row = height - y;
            // At step 2 halves round up: points 1 and 2 both fall on column 1, points 3 and 4 on
            // column 2.
            const int column = static_cast<int>(std::lround(static_cast<double>(k) / step));
            // A single channel's value clamped to -1 gives y = 0 and row = height, one below the
            // bitmap, so there is no pixel to look at.
            if (row < 0 || row >= height) continue;
            EXPECT_EQ(PixelColor(saved, column, row), pen) << "point " << k << " channel " << channel << " at " << column << ","
                                                             << row;
            ++checked;
        }
    }
    // Guards against passing without having tested much, should many rows fall outside the bitmap.
    EXPECT_GT(checked, visible / 2);
}

TEST_F(WavePaintTest, TheEnvelopeLiesWhereItsValuesPutIt)
{
    struct Case {
        const char* format;
        int step;
        double verticalRate;
    };
    const Case cases[] = {
        {"-c 1 -b 16 -e signed", 2, 1.0}, {"-c 1 -b 16 -e signed", 1, 1.0}, {"-c 2 -b 16 -e signed", 2, 1.0},
        {"-c 2 -b 16 -e signed", 1, 3.5}, {"-c 1 -b 8 -e unsigned", 2, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " step " + std::to_string(c.step) + " rate " + std::to_string(c.verticalRate));
        const std::string path =
            MakeWav(m_dir, "envelope.wav", c.format, "synth 0.4 sine 30 sine 45 fade t 0.05 0.4 0.1 vol 0.8");
        // Declared before the painter, so that the painter is destroyed first: its thread reads
        // through this preparer. Both end with the round, before the next one writes the same file
        // name again.
        Wave wave(path);
        TestPainter painter;
        const HWND window = m_images.AddWindow(80, 60);
        CRect rect(0, 0, 64, 60);
        ASSERT_EQ(painter.CreatePainter(window, &wave.prepare, &rect, 40, 8), 1);
        // The argument is a flag and not the rate: true gives one point to a pixel, false gives
        // two.
        painter.SetMappingRate(c.step == 1);
        painter.SetVerticalRate(c.verticalRate);
        PaintAndWait(painter, window);
        ExpectEnvelope(painter.Saved(), wave.prepare, 0, 40, c.step, c.verticalRate, 64, 60);
    }
}

TEST_F(WavePaintTest, AScrollDrawsWhatAFullRepaintDraws)
{
    const std::string mono = MakeWav(m_dir, "mono.wav", "-c 1 -b 16 -e signed", "synth 1 sine 20-300 fade t 0.1 1 0.3 vol 0.9");
    const std::string stereo = MakeWav(m_dir, "stereo.wav", "-c 2 -b 16 -e signed", "synth 1 sine 25 sine 70 vol 0.7");
    // The moves run both ways, and one is no move at all, which must still paint. At step 2 the
    // window spans 96 points, so 0 to 2000 shifts by 20 points or 10 pixels and most of the image
    // can be reused. From 14000 only 20 of the 160 mono points are left, so part of the window has
    // no data.
    struct Case {
        const std::string* path;
        int step;
        DWORD fromBytes, toBytes;
    };
    // 16,000 or 32,000 data bytes; notch 100: 160 or 320 points; 48 pixels wide.
    const Case cases[] = {
        {&mono, 2, 0, 2000},        {&mono, 2, 4000, 3000},    {&mono, 1, 0, 300},       {&mono, 1, 5000, 4100},
        {&mono, 2, 9000, 14000},    {&mono, 2, 14000, 9000},   {&stereo, 2, 0, 2400},    {&stereo, 1, 20000, 17000},
        {&stereo, 2, 26000, 30000}, {&mono, 2, 2000, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.path == &mono ? "mono " : "stereo ") + std::to_string(c.step) + ": " + std::to_string(c.fromBytes) +
                     " to " + std::to_string(c.toBytes));
        Wave scrolledWave(*c.path);
        TestPainter scrolled;
        const HWND first = m_images.AddWindow(48, 40);
        CRect rect(0, 0, 48, 40);
        ASSERT_EQ(scrolled.CreatePainter(first, &scrolledWave.prepare, &rect, 100, 8), 1);
        scrolled.SetMappingRate(c.step == 1);
        scrolled.SetPaintStartBytes(c.fromBytes);
        // This pass fills the saved image. Without it the second pass would have nothing to shift
        // and the comparison would prove little.
        PaintAndWait(scrolled, first);
        scrolled.SetPaintStartBytes(c.toBytes);
        PaintAndWait(scrolled, first);

        // A file and preparer of its own, so that no points cached for the scrolled painter reach
        // the reference picture.
        Wave freshWave(*c.path);
        TestPainter fresh;
        const HWND second = m_images.AddWindow(48, 40);
        ASSERT_EQ(fresh.CreatePainter(second, &freshWave.prepare, &rect, 100, 8), 1);
        fresh.SetMappingRate(c.step == 1);
        fresh.SetPaintStartBytes(c.toBytes);
        PaintAndWait(fresh, second);
        EXPECT_EQ(Pixels(scrolled.Saved()), Pixels(fresh.Saved()));
        EXPECT_EQ(Pixels(m_images.Image(first)), Pixels(m_images.Image(second)));
    }
}

TEST_F(WavePaintTest, SelectionAndCursorOnAnEightBitBitmap)
{
    const std::string path = MakeWav(m_dir, "select.wav", "-c 1 -b 16 -e signed", "synth 0.5 sine 50 vol 0.7");
    Wave wave(path);
    TestPainter painter;
    const HWND window = m_images.AddWindow(64, 40);
    CRect rect(0, 0, 64, 40);
    ASSERT_EQ(painter.CreatePainter(window, &wave.prepare, &rect, 50, 8), 1);
    // Points 20 ... 40 selected (pixels 10 ... 20); the cursor at point 80 (pixel 40).
    painter.SetSelectRange(1000, 2000);
    painter.SetCurLineBytes(4000);
    PaintAndWait(painter, window);
    int changed = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 1; x < 63; ++x) {  // the side lines are drawn after the saved copy
            const int pure = PixelIndex(painter.Saved(), x, y);
            const int shown = PixelIndex(painter.Work(), x, y);
            int expected = pure;
            // Selected pixels have their palette index combined with 202 by OR, so 7 becomes 207.
            // Index 255 would stay 255 under OR and 0 would become 202, so these two are mapped
            // separately, to 202 and 200. The range is half open, and the top and bottom lines
            // keep their colour.
            if (x >= 10 && x < 20 && y >= 1 && y < 39) expected = pure == 255 ? 202 : pure == 0 ? 200 : (pure | 202);
            // The cursor inverts the index, so 0 becomes 255 and 255 becomes 0. No index is its
            // own inverse, so the cursor shows on any colour.
            if (x == 40) expected = 255 - pure;
            EXPECT_EQ(shown, expected) << x << "," << y;
            changed += shown != pure;
        }
    // The selection covers 10 * 38 = 380 pixels and the cursor 40, so this count needs more than
    // 340 selected pixels to have changed.
    EXPECT_GT(changed, 10 * 38);
}

TEST_F(WavePaintTest, PalettesAsBuilt)
{
    const std::string path = MakeWav(m_dir, "p.wav", "-c 1 -b 16 -e signed", "synth 0.1 sine 50");
    struct Case {
        int bits;
        std::vector<std::pair<int, DWORD>> entries;  // index, 0x00RRGGBB
        size_t size;
    };
    // Chosen entries only, with the full size of 2 to the power of the bit depth. Entries 200 and
    // 202 of the 8-bit palette are the ones the selection gives to indexes 0 and 255.
    const Case cases[] = {
        {1, {{0, 0x000096}, {1, 0xFFFFFF}}, 2},
        {4, {{0, 0}, {1, 0x110000}, {2, 0x001100}, {3, 0x000011}, {4, 0x111100}, {5, 0x110011}, {6, 0x001111}, {7, 0x111111},
             {8, 0x880000}, {14, 0x888888}, {15, 0xFFFFFF}}, 16},
        {8, {{0, 0}, {1, 0x010000}, {7, 0x010101}, {8, 0x080000}, {200, 0xC5C500}, {202, 0x00C5C5}, {252, 0xF6F6F6},
             {253, 0}, {254, 0}, {255, 0xFFFFFF}}, 256},
    };
    for (const Case& c : cases) {
        Wave wave(path);
        TestPainter painter;
        CRect rect(0, 0, 16, 8);
        ASSERT_EQ(painter.CreatePainter(m_images.AddWindow(16, 8), &wave.prepare, &rect, 100, c.bits), 1);
        const std::vector<DWORD> palette = kelm::canvas::BitmapPalette(painter.Work());
        ASSERT_EQ(palette.size(), c.size) << c.bits;
        for (const auto& [index, colour] : c.entries) EXPECT_EQ(palette[static_cast<size_t>(index)], colour) << c.bits << " " << index;
    }
}

TEST_F(WavePaintTest, TheTextFormOfAToneBurst)
{
    // A quarter second of silence, a quarter of tone, half a second of silence: 100 points of 160 bytes.
    const std::string path = MakeWav(m_dir, "burst.wav", "-c 1 -b 16 -e signed", "synth 0.25 sine 440 vol 0.9 pad 0.25 0.5");
    Wave wave(path);
    ASSERT_EQ(wave.prepare.GetTotalBytes(), 16000u);
    TestPainter painter;
    const HWND window = m_images.AddWindow(64, 40);
    CRect rect(0, 0, 56, 40);
    ASSERT_EQ(painter.CreatePainter(window, &wave.prepare, &rect, 160, 4), 1);
    painter.SetSelectRange(4000, 8000);
    painter.SetCurLineBytes(12000);
    // Each of the 10 columns stands for 1600 bytes. The tone and the selection both span bytes
    // 4000 to 8000, or columns 2.5 to 5, and so mark columns 2, 3 and 4. The cursor at 12000 is at
    // 7.5 and marks column 7.
    EXPECT_EQ(painter.GetWaveText(10), "  ###     \n  ===  |  \n");
    PaintAndWait(painter, window);
    kelm::audiotest::KeepPicture(m_images.Image(window), "waveform-tone-burst.png");
}

/// A painter whose first pass waits until the test lets it go, counting passes.
class GatedPainter : public TestPainter {
public:
    // Delete must run before the mutex and condition variables below are destroyed, because the
    // paint thread uses them in OnPaintPureWave.
    ~GatedPainter() override { Delete(); }
    void OnPaintPureWave() override
    {
        std::unique_lock<std::mutex> guard(lock);
        ++passes;
        entered.notify_all();
        // The predicate covers a release that comes before the wait as well as spurious wakeups.
        // Since open is never set back, later passes go straight through.
        released.wait(guard, [&] { return open; });
        // The drawing itself runs without the lock, so the test thread can take it meanwhile.
        guard.unlock();
        CWavePaint::OnPaintPureWave();
    }
    std::mutex lock;
    std::condition_variable entered, released;
    // Guarded by lock, like open, while the painter is running.
    int passes = 0;
    bool open = false;
};

TEST_F(WavePaintTest, RequestsDuringAPassMergeIntoOneMore)
{
    const std::string path = MakeWav(m_dir, "m.wav", "-c 1 -b 16 -e signed", "synth 0.2 sine 50");
    Wave wave(path);
    GatedPainter painter;
    const HWND window = m_images.AddWindow(32, 16);
    CRect rect(0, 0, 32, 16);
    ASSERT_EQ(painter.CreatePainter(window, &wave.prepare, &rect, 100, 8), 1);
    painter.PaintRequire();
    {
        std::unique_lock<std::mutex> guard(painter.lock);
        // The five requests must arrive while the first pass is held inside. Sent earlier, some
        // could merge into that first pass and the count would say nothing.
        painter.entered.wait(guard, [&] { return painter.passes == 1; });
    }
    for (int i = 0; i < 5; ++i) painter.PaintRequire();
    {
        std::lock_guard<std::mutex> guard(painter.lock);
        painter.open = true;
    }
    painter.released.notify_all();
    WaitForReleases(window, 2);
    painter.Delete();
    EXPECT_EQ(painter.passes, 2);
    // Created again after Delete, it paints again.
    ASSERT_EQ(painter.CreatePainter(window, &wave.prepare, &rect, 100, 8), 1);
    PaintAndWait(painter, window);
    EXPECT_EQ(painter.passes, 3);
}

TEST_F(WavePaintTest, RecordedDataIsAppendedWhileTheDisplayPaints)
{
    const std::string path = MakeWav(m_dir, "rec.wav", "-c 1 -b 16 -e signed", "synth 0.1 sine 50");
    // Write access is asked for here because the recorder appends through this preparer.
    Wave wave(path, GENERIC_READ | GENERIC_WRITE);
    const DWORD before = wave.prepare.GetTotalBytes();
    TestPainter painter;
    const HWND window = m_images.AddWindow(64, 32);
    CRect rect(0, 0, 64, 32);
    ASSERT_EQ(painter.CreatePainter(window, &wave.prepare, &rect, 200, 8), 1);
    std::atomic<bool> done{false};
    std::thread recorder([&] {
        std::vector<BYTE> block(400);
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<BYTE>(i * 37);
        for (int i = 0; i < 100; ++i) EXPECT_EQ(wave.prepare.AddSooundData(block.data(), 400), 400);
        done = true;
    });
    // Runs until the recorder is done, but at least three rounds, so that scrolled passes happen
    // even if the recorder finishes first.
    for (int i = 0; !done || i < 3; ++i) {
        // The start steps through 0, 400 ... 2400 bytes and jumps back. At a notch of 200 a step
        // is two points, or one pixel, so passes scroll while the data grows.
        painter.SetPaintStartBytes(static_cast<DWORD>(i % 7) * 400);
        painter.SetSelectRange(0, static_cast<DWORD>(i) * 100);
        PaintAndWait(painter, window);
    }
    // Joined before the total is read, so all 100 blocks of 400 bytes are in.
    recorder.join();
    EXPECT_EQ(wave.prepare.GetTotalBytes(), before + 40000);
    // Starts at the first recorded byte, so this pass shows appended data and not the original
    // tone.
    painter.SetPaintStartBytes(before);
    PaintAndWait(painter, window);
    painter.Delete();
}

TEST_F(WavePaintTest, AFileThatIsNotAWaveGivesTheBackgroundOnly)
{
    kelm::testing::WriteFileBytes(m_dir.File("bad.wav"), "no wave here");
    CHrdAudioFile file;
    ASSERT_EQ(file.OpenFile(m_dir.File("bad.wav").c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), 1);
    CWavePrepare prepare;
    EXPECT_EQ(prepare.SetAudioFile(&file), 0);
    TestPainter painter;
    const HWND window = m_images.AddWindow(32, 20);
    CRect rect(0, 0, 32, 20);
    // The painter can be created although the preparer refused its file. The start position set
    // next then has no data to refer to, and the pass must still reach the window.
    ASSERT_EQ(painter.CreatePainter(window, &prepare, &rect, 100, 8), 1);
    painter.SetPaintStartBytes(5000);
    PaintAndWait(painter, window);
    // Grey background and the lines; no envelope between them.
    const COLORREF grey = PixelColor(painter.Saved(), 5, 5);
    for (int x = 1; x < 31; ++x) EXPECT_EQ(PixelColor(painter.Saved(), x, 5), grey);
    // The border differs from the background, which shows that the pass drew something and did not
    // just leave one colour everywhere.
    EXPECT_NE(grey, PixelColor(painter.Saved(), 5, 0));
}

}  // namespace

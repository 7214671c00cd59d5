// The phrase splitting painter judged by what it draws: the ruler's automatic step, its
// ticks and labels on a recording canvas, the play and split lines, zoom extremes that must
// not hang the paint thread, a PNG of a painted strip over a sox tone with a gap, and its
// creation and deletion (run under AddressSanitizer too).
#include "app/dialogs/CSplitWavePaint.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/audio/tests/DisplayTestSupport.h"
#include "platform/WinFile.h"
#include "platform/testing/TestSupport.h"

namespace {

using kelm::audiotest::TestWindowImages;
using kelm::canvas::DrawRecord;
using kelm::canvas::PixelColor;
using kelm::testing::RunCommand;
using kelm::testing::ShellQuote;
using kelm::testing::TempDir;

constexpr COLORREF kRulerBack = RGB(200, 200, 255);
constexpr COLORREF kRulerFore = RGB(0, 0, 255);

/// The dialog's side: a window and a count of view-position updates.
class FakeOwner : public ISplitWaveOwner {
public:
    explicit FakeOwner(HWND window) : m_window(window) {}
    HWND GetOwnerWindow() override { return m_window; }
    void UpdateViewPosition() override { ++updates; }
    std::atomic<int> updates{0};

private:
    HWND m_window;
};

/// A painter whose contexts the test may record.
class TestPainter : public CSplitWavePaint {
public:
    using CSplitWavePaint::CSplitWavePaint;
    HDC RulerDC() const { return m_hRulerDC; }
    HDC WorkDC() const { return m_hWorkDC; }
    HPEN RulerPen() const { return m_hRulerPen; }
    HBRUSH RulerBrush() const { return m_hRulerBrush; }
    HFONT RulerFont() const { return m_hRulerFont; }
};

/// A WAV file sox makes (44,100 Hz 16-bit mono unless told), opened with its preparer.
struct Wave {
    Wave(const TempDir& dir, const std::string& name, const std::string& effects,
         const std::string& format = "-r 44100 -c 1 -b 16")
    {
        path = dir.File(name);
        const auto made = RunCommand("sox -D -n " + format + " " + ShellQuote(path) + " " + effects + " 2>&1");
        EXPECT_EQ(made.exitCode, 0) << made.output;
        EXPECT_EQ(file.OpenFile(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), 1) << path;
        EXPECT_EQ(prepare.SetAudioFile(&file), 1);
    }
    std::string path;
    CHrdAudioFile file;
    CWavePrepare prepare;
};

class SplitWavePaintTest : public ::testing::Test {
protected:
    /// Asks for a pass and waits (a bounded while) until it has reached the window.
    ::testing::AssertionResult PaintAndWait(CWavePaint& painter, HWND window,
                                            std::chrono::seconds watchdog = std::chrono::seconds(20))
    {
        const int before = m_images.Releases(window);
        painter.PaintRequire();
        const auto deadline = std::chrono::steady_clock::now() + watchdog;
        while (m_images.Releases(window) <= before) {
            if (std::chrono::steady_clock::now() > deadline)
                return ::testing::AssertionFailure() << "the paint thread did not finish a pass";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return ::testing::AssertionSuccess();
    }

    TestWindowImages m_images;
    TempDir m_dir;
};

/// A painter created over a window of `width` x 124: a ruler 24 high over the waveform.
struct Strip {
    Strip(TestWindowImages& images, CWavePrepare& prepare, int notch, int width = 400)
        : window(images.AddWindow(width, 124)), owner(window), painter(&owner)
    {
        CRect rect(0, 24, width, 124), ruler(0, 0, width, 24);
        created = painter.CreateWithRuler(&prepare, &rect, &ruler, notch, 8);
        EXPECT_EQ(created, 1);
    }
    HWND window;
    FakeOwner owner;
    TestPainter painter;
    int created = 0;
};

/// The device x the anisotropic ruler mapping gives a point (two points a pixel).
LONG Column(long long point)
{
    return static_cast<LONG>(std::llround(point / 2.0));
}

TEST_F(SplitWavePaintTest, TheAutomaticStepIsARoundStepNearWhat300NotchesLast)
{
    // 48,000 Hz 16-bit stereo: 192,000 bytes a second, so 300 notches of n bytes last
    // n / 0.64 ms.
    Wave wave(m_dir, "tone.wav", "synth 0.1 sine 440", "-r 48000 -c 2 -b 16");
    const HWND window = m_images.AddWindow(200, 100);
    FakeOwner owner(window);
    CSplitWavePaint painter(&owner);
    CRect rect(0, 24, 200, 100), ruler(0, 0, 200, 24);
    ASSERT_EQ(painter.CreateWithRuler(&wave.prepare, &rect, &ruler, 4, 8), 1);
    EXPECT_EQ(painter.GetRulerStep(), 1000);
    struct Case {
        DWORD lastsMills;
        int step;
    };
    for (const Case c : {Case{250000, 200000}, Case{75000, 50000}, Case{30000, 30000}, Case{7000, 5000},
                         Case{800, 500}, Case{400, 1000}}) {
        painter.SetNotchBytes(static_cast<int>(c.lastsMills * 64 / 100));
        painter.SetRulerStep(-1);
        EXPECT_EQ(painter.GetRulerStep(), c.step) << c.lastsMills << " ms";
    }
    painter.SetRulerStep(250);  // any other value is the step
    EXPECT_EQ(painter.GetRulerStep(), 250);
    EXPECT_EQ(painter.BytesToMills(192000), 1000u);
    EXPECT_EQ(painter.BytesToMills(191999), 999u);
}

TEST_F(SplitWavePaintTest, ConversionsAndTheRulerNeedAFormat)
{
    const HWND window = m_images.AddWindow(200, 100);
    FakeOwner owner(window);
    CSplitWavePaint painter(&owner);
    CWavePrepare empty;  // no file: no format
    CRect rect(0, 24, 200, 100), ruler(0, 0, 200, 24);
    ASSERT_EQ(painter.CreateWithRuler(&empty, &rect, &ruler, 882, 8), 1);
    EXPECT_EQ(painter.BytesToMills(88200), 0u);
    EXPECT_EQ(painter.MillsToPoint(1000), 0u);
    painter.SetRulerStep(-1);
    EXPECT_EQ(painter.GetRulerStep(), 1000);
    ASSERT_TRUE(PaintAndWait(painter, window));
    // The ruler is its background and border only.
    for (int x : {0, 50, 120})
        for (int y = 1; y < 23; ++y) ASSERT_EQ(PixelColor(m_images.Image(window), x + 1, y), kRulerBack) << x << "," << y;
}

TEST_F(SplitWavePaintTest, CreationRefusesWhatCannotPaint)
{
    Wave wave(m_dir, "tone.wav", "synth 0.1 sine 440");
    CRect rect(0, 24, 200, 100), ruler(0, 0, 200, 24);
    FakeOwner windowless(nullptr);
    CSplitWavePaint noWindow(&windowless);
    EXPECT_EQ(noWindow.CreateWithRuler(&wave.prepare, &rect, &ruler, 882, 8), 0);
    CSplitWavePaint noOwner(nullptr);
    EXPECT_EQ(noOwner.CreateWithRuler(&wave.prepare, &rect, &ruler, 882, 8), 0);
    const HWND window = m_images.AddWindow(200, 100);
    FakeOwner owner(window);
    CSplitWavePaint painter(&owner);
    EXPECT_EQ(painter.CreateWithRuler(&wave.prepare, &rect, &ruler, 0, 8), 0);
    EXPECT_EQ(painter.CreateWithRuler(&wave.prepare, &rect, &ruler, 882, 8), 1);
    EXPECT_EQ(painter.CreateWithRuler(&wave.prepare, &rect, &ruler, 882, 8), 0);  // once
    // A ruler of no width or height draws nothing; the waveform still paints.
    for (CRect flat : {CRect(0, 0, 200, 0), CRect(10, 0, 10, 24)}) {
        const HWND other = m_images.AddWindow(200, 100);
        FakeOwner otherOwner(other);
        CSplitWavePaint flatRuler(&otherOwner);
        ASSERT_EQ(flatRuler.CreateWithRuler(&wave.prepare, &rect, &flat, 882, 8), 1);
        EXPECT_EQ(flatRuler.GetRulerBitmap(), nullptr);
        ASSERT_TRUE(PaintAndWait(flatRuler, other));
        EXPECT_EQ(PixelColor(m_images.Image(other), 5, 5), RGB(0, 0, 0));  // the window's own black
    }
}

/// The ruler's lines from a recording: (device x, top, bottom) of each vertical tick.
struct Tick {
    LONG x, from, to;
    bool operator==(const Tick&) const = default;
};
std::vector<Tick> Ticks(const std::vector<DrawRecord>& records)
{
    std::vector<Tick> ticks;
    for (const DrawRecord& r : records)
        if (r.op == DrawRecord::Line) ticks.push_back(Tick{r.device.left, r.device.top, r.device.bottom});
    return ticks;
}
std::vector<DrawRecord> Texts(const std::vector<DrawRecord>& records)
{
    std::vector<DrawRecord> texts;
    std::copy_if(records.begin(), records.end(), std::back_inserter(texts),
                 [](const DrawRecord& r) { return r.op == DrawRecord::Text; });
    return texts;
}

TEST_F(SplitWavePaintTest, TheRulerHasTicksAndLabelsAndTheLinesTheirColours)
{
    // Notches of 882 bytes at 88,200 bytes a second: 100 points a second, 50 pixels.
    Wave wave(m_dir, "tone.wav", "synth 3 sine 440");
    Strip strip(m_images, wave.prepare, 882);
    const HWND window = strip.window;
    TestPainter& painter = strip.painter;
    FakeOwner& owner = strip.owner;

    // The lines, from the start of the phrase: play at 1 s, split at 1.5 s.
    painter.SetPlayLineBytes(88200);
    painter.SetCurLineBytes(132300);
    kelm::canvas::RecordDrawing(painter.WorkDC(), true);
    kelm::canvas::RecordDrawing(painter.RulerDC(), true);
    ASSERT_TRUE(PaintAndWait(painter, window));
    EXPECT_GE(owner.updates.load(), 1);  // the owner's update comes with every pass
    const std::vector<DrawRecord> work = kelm::canvas::DrawingRecords(painter.WorkDC());
    std::vector<LONG> inverted, red;
    for (const DrawRecord& r : work) {
        if (r.op == DrawRecord::Invert && r.device.right - r.device.left == 1) inverted.push_back(r.device.left);
        if (r.op == DrawRecord::Line && r.color == RGB(255, 0, 0)) red.push_back(r.device.left);
    }
    EXPECT_EQ(inverted, std::vector<LONG>{Column(100)});
    EXPECT_EQ(red, std::vector<LONG>{Column(150)});

    // Aligned start at 0: a main tick at every second (16 of 24 high), the middle one as
    // high, the others 8; labels 7 points right of the main tick.
    const std::vector<DrawRecord> rulerRecords = kelm::canvas::DrawingRecords(painter.RulerDC());
    const std::vector<Tick> ticks = Ticks(rulerRecords);
    ASSERT_EQ(ticks.size(), 80u);  // 8 s of ruler, 10 ticks a second
    for (size_t i = 0; i < 20; ++i) {
        const long long point = 10 * static_cast<long long>(i);
        const LONG top = i % 10 == 0 || i % 10 == 5 ? 24 - 16 : 24 - 8;
        EXPECT_EQ(ticks[i], (Tick{Column(point), 24, top})) << i;
    }
    const std::vector<DrawRecord> labels = Texts(rulerRecords);
    ASSERT_EQ(labels.size(), 8u);
    EXPECT_EQ(labels[0].text, "00:00:00");
    EXPECT_EQ(labels[1].text, "00:00:01");
    EXPECT_EQ(labels[1].device.left, Column(100 + 7));
    EXPECT_EQ(labels[1].device.top, 0);  // hung from the top edge
    EXPECT_EQ(labels[1].backMode, TRANSPARENT);

    // Far into a long phrase (the view may start past this short file's data), half a
    // second after 1:02:05: a free start labels the left edge with that time, an aligned one
    // the next whole second.
    struct Case {
        BOOL freeStart;
        LONG firstMainTick;
        const char* firstVisibleLabel;
        LONG labelAt;
    };
    for (const Case c : {Case{TRUE, 0, "01:02:05", Column(7)}, Case{FALSE, Column(50), "01:02:06", Column(50 + 7)}}) {
        painter.SetRulerFreeStart(c.freeStart);
        EXPECT_EQ(painter.IsRulerFreeStart(), c.freeStart);
        painter.SetPaintStartBytes(3725500u / 10 * 882);  // 3,725,500 ms
        kelm::canvas::RecordDrawing(painter.RulerDC(), true);
        ASSERT_TRUE(PaintAndWait(painter, window));
        const std::vector<DrawRecord> records = kelm::canvas::DrawingRecords(painter.RulerDC());
        const std::vector<Tick> ticks = Ticks(records);
        EXPECT_NE(std::find(ticks.begin(), ticks.end(), Tick{c.firstMainTick, 24, 8}), ticks.end()) << c.freeStart;
        std::vector<DrawRecord> visible = Texts(records);
        std::erase_if(visible, [](const DrawRecord& r) { return r.device.left < 0; });
        ASSERT_FALSE(visible.empty());
        EXPECT_EQ(visible.front().text, c.firstVisibleLabel) << c.freeStart;
        EXPECT_EQ(visible.front().device.left, c.labelAt) << c.freeStart;
    }
    // The label of 3,725,000 ms itself.
    painter.SetPaintStartBytes(372500u * 882);
    kelm::canvas::RecordDrawing(painter.RulerDC(), true);
    ASSERT_TRUE(PaintAndWait(painter, window));
    const std::vector<DrawRecord> exact = Texts(kelm::canvas::DrawingRecords(painter.RulerDC()));
    ASSERT_FALSE(exact.empty());
    EXPECT_EQ(exact.front().text, "01:02:05");
    EXPECT_EQ(exact.front().device.left, Column(7));
}

TEST_F(SplitWavePaintTest, LinesPastTheDataAreHeldToItAndLeftOutOfView)
{
    Wave wave(m_dir, "tone.wav", "synth 1 sine 440");
    Strip strip(m_images, wave.prepare, 882);
    const HWND window = strip.window;
    TestPainter& painter = strip.painter;
    painter.SetPlayLineBytes(0xFFFFFFF0u);
    painter.SetCurLineBytes(0xFFFFFFF0u);
    EXPECT_EQ(painter.GetCurLineBytes(), wave.prepare.GetTotalBytes());
    kelm::canvas::RecordDrawing(painter.WorkDC(), true);
    ASSERT_TRUE(PaintAndWait(painter, window));
    std::vector<LONG> lines;
    for (const DrawRecord& r : kelm::canvas::DrawingRecords(painter.WorkDC()))
        if ((r.op == DrawRecord::Invert && r.device.right - r.device.left == 1) || r.color == RGB(255, 0, 0))
            lines.push_back(r.device.left);
    // Both at the end of the data (one second, 100 points), inside the strip.
    EXPECT_EQ(lines, (std::vector<LONG>{Column(100), Column(100)}));
    // Scrolled past them, neither is drawn.
    painter.SetPaintStartBytes(2 * 88200);
    kelm::canvas::RecordDrawing(painter.WorkDC(), true);
    ASSERT_TRUE(PaintAndWait(painter, window));
    for (const DrawRecord& r : kelm::canvas::DrawingRecords(painter.WorkDC()))
        EXPECT_FALSE(r.color == RGB(255, 0, 0) && r.op == DrawRecord::Line);
}

TEST_F(SplitWavePaintTest, ZoomExtremesNeverHangThePaintThread)
{
    // 44,100 Hz 16-bit mono: notches from one byte to one minute of audio each, with the
    // finest and the default step, and the automatic one.
    Wave wave(m_dir, "tone.wav", "synth 2 sine 440");
    Strip strip(m_images, wave.prepare, 882);
    const HWND window = strip.window;
    CSplitWavePaint& painter = strip.painter;
    for (const int notch : {1, 2, 882, 88200, 60 * 88200})
        for (const int step : {1, 1000, -1}) {
            painter.SetNotchBytes(notch);
            painter.SetRulerStep(step);
            for (DWORD start : {0u, 44100u, 0xFFFF0000u}) {
                painter.SetPaintStartBytes(start);
                EXPECT_TRUE(PaintAndWait(painter, window, std::chrono::seconds(10)))
                    << "notch " << notch << ", step " << step << ", start " << start;
            }
        }
}

/// Pixels of `colour` in column x of rows [top, bottom) of a bitmap.
int CountInColumn(HBITMAP bitmap, int x, int top, int bottom, COLORREF colour)
{
    int count = 0;
    for (int y = top; y < bottom; ++y) count += PixelColor(bitmap, x, y) == colour;
    return count;
}

TEST_F(SplitWavePaintTest, APaintedStripSnapshotShowsRulerToneGapAndLines)
{
    // A second of tone, a second of silence, a second of tone; 441-byte notches: 100
    // pixels a second on a strip 320 wide under a ruler 24 high.
    const std::string tone = m_dir.File("tone.wav");
    const std::string gap = m_dir.File("gap.wav");
    for (const std::string& command :
         {"sox -D -n -r 44100 -c 1 -b 16 " + ShellQuote(tone) + " synth 1 sine 440 vol 0.8",
          "sox -D -n -r 44100 -c 1 -b 16 " + ShellQuote(gap) + " trim 0 1",
          "sox -D " + ShellQuote(tone) + " " + ShellQuote(gap) + " " + ShellQuote(tone) + " " +
              ShellQuote(m_dir.File("strip.wav"))}) {
        const auto made = RunCommand(command + " 2>&1");
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }
    CHrdAudioFile file;
    ASSERT_EQ(file.OpenFile(m_dir.File("strip.wav").c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), 1);
    CWavePrepare prepare;
    ASSERT_EQ(prepare.SetAudioFile(&file), 1);
    Strip strip(m_images, prepare, 441, 320);
    const HWND window = strip.window;
    CSplitWavePaint& painter = strip.painter;
    painter.SetCurLineBytes(88200 * 3 / 2);  // 1.5 s: x 150
    painter.SetPlayLineBytes(88200 / 2);     // 0.5 s: x 50
    ASSERT_TRUE(PaintAndWait(painter, window));
    const HBITMAP image = m_images.Image(window);
    const std::string png = std::string(KELM_TEST_PICTURES) + "/split-wave-strip.png";
    kelm::audiotest::KeepPicture(image, "split-wave-strip.png");

    // Counted in the PNG as a person would see it: the red split line down the whole
    // strip but its border rows, the main tick of 2 s 15 pixels high (rows 9-23) plus the
    // ruler's top border, the tone's ink left of the gap and none in its middle.
    const std::string script =
        "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
        "def column(x, top, bottom, test): return sum(1 for y in range(top, bottom) if test(im.getpixel((x, y))))\n"
        "red = lambda p: p[0] > 200 and p[1] < 60 and p[2] < 60\n"
        "blue = lambda p: p == (0, 0, 255)\n"
        "ink = lambda p: p[2] > 100 and p[0] < 60 and p[1] < 60\n"
        "print(column(150, 24, 124, red), column(200, 0, 24, blue), column(80, 0, 24, blue),"
        " sum(column(x, 26, 122, ink) for x in range(20, 40)), sum(column(x, 26, 122, ink) for x in range(140, 160)))\n";
    const auto counted = RunCommand("/usr/bin/python3 -c " + ShellQuote(script) + " " + ShellQuote(png) + " 2>&1");
    ASSERT_EQ(counted.exitCode, 0) << counted.output;
    int splitRed = 0, mainTick = 0, minorTick = 0, toneInk = 0, gapInk = 0;
    ASSERT_EQ(std::sscanf(counted.output.c_str(), "%d %d %d %d %d", &splitRed, &mainTick, &minorTick, &toneInk, &gapInk), 5)
        << counted.output;
    EXPECT_GE(splitRed, 96);
    EXPECT_EQ(mainTick, 16);
    EXPECT_EQ(minorTick, 7 + 1);  // 0.8 s: half as high (rows 17-23), plus the border
    EXPECT_GT(toneInk, 200);
    EXPECT_LT(gapInk, 60);  // the silent middle: the centre line only
    // The play line is the inverse of what lies under it, in the window's image too.
    EXPECT_EQ(CountInColumn(image, 50, 30, 118, RGB(255, 255, 255)), 0);
}

TEST_F(SplitWavePaintTest, DeleteIsIdempotentAndLeavesTheStockFont)
{
    Wave wave(m_dir, "tone.wav", "synth 0.5 sine 440");
    const HWND window = m_images.AddWindow(200, 100);
    const HGDIOBJ stockFont = GetStockObject(SYSTEM_FONT);
    CRect rect(0, 24, 200, 100), ruler(0, 0, 200, 24);
    {
        TestPainter never(nullptr);  // never created: its destructor frees only its pen
    }
    {
        FakeOwner owner(window);
        TestPainter painter(&owner);
        ASSERT_EQ(painter.CreateWithRuler(&wave.prepare, &rect, &ruler, 441, 8), 1);
        ASSERT_TRUE(PaintAndWait(painter, window));
        EXPECT_EQ(painter.RulerFont(), stockFont);
        const HGDIOBJ brush = painter.RulerBrush();
        painter.Delete();
        painter.Delete();
        LOGBRUSH gone{};
        EXPECT_EQ(GetObjectA(brush, sizeof gone, &gone), 0);  // freed once
        EXPECT_EQ(painter.GetRulerBitmap(), nullptr);
        // Made again after a Delete, with the owner it had.
        ASSERT_EQ(painter.CreateWithRuler(&wave.prepare, &rect, &ruler, 441, 8), 1);
        ASSERT_TRUE(PaintAndWait(painter, window));
    }  // the destructor after a live paint thread
    LOGFONTA font{};
    EXPECT_EQ(GetObjectA(stockFont, sizeof font, &font), static_cast<int>(sizeof font));
}

}  // namespace

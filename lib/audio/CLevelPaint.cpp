/*
 * Turns PCM blocks into peak levels in decibels and shows them as a segmented meter in a window,
 * or as text. A block is measured by ExtractMax, its peaks are stored per channel under m_lock,
 * and PaintLocked draws by copying a picture with every segment lit and blacking out what the
 * level does not reach. RebuildLocked prepares that picture, so a change of size, colours or sound
 * format goes through it before the next paint. Methods ending in Locked expect the caller to hold
 * m_lock; the mutex is not recursive, so they must not call the public methods, which take it
 * themselves.
 */
#include "lib/audio/CLevelPaint.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/ByteCodec.h"
#include "platform/ui/Font.h"

namespace {

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kGrey = RGB(128, 128, 128);
constexpr COLORREF kWhite = RGB(255, 255, 255);

/// A sample's magnitude; -v - 1 for a negative v, so the most negative value is full scale.
int Magnitude(int value)
{
    // Counting from -1 keeps both signs in one range: -32768 gives 32767, where plain negation
    // would give 32768, one above full scale. The cost is that -1 counts as 0.
    return value < 0 ? -1 - value : value;
}

/// The largest magnitude per channel of interleaved samples: 16-bit signed, or 8-bit WAV
/// bytes centred on 128 (as CVolumeLevel measures them).
std::array<int, 2> ExtractMax(const BYTE* data, int bytes, int channels, int bytesPerSample)
{
    // The second entry stays 0 for mono. Channels must be 1 or 2 and bytesPerSample at least 1,
    // which SetSoundParam ensures; otherwise the division or the index below would fail.
    std::array<int, 2> peaks{0, 0};
    const int frameBytes = channels * bytesPerSample;
    // An incomplete last frame is ignored: 10 bytes of 16-bit stereo are two frames of 4 bytes,
    // and the last 2 bytes are not read.
    const int frames = bytes / frameBytes;
    for (int frame = 0; frame < frames; ++frame)
        for (int channel = 0; channel < channels; ++channel) {
            const BYTE* sample = data + static_cast<ptrdiff_t>(frame) * frameBytes + channel * bytesPerSample;
            // An 8-bit byte of 0 becomes -128 and then magnitude 127, the same as a byte of 255,
            // so both extremes reach full scale.
            const int value = bytesPerSample == 1 ? static_cast<int>(*sample) - 128
                                                  : static_cast<int16_t>(kelm::platform::LoadLe16(sample));
            peaks[static_cast<size_t>(channel)] = std::max(peaks[static_cast<size_t>(channel)], Magnitude(value));
        }
    return peaks;
}

int Clamp255(int value)
{
    return std::clamp(value, 0, 255);
}

/// The colour of segment j (from 0 at the quiet end) of n.
COLORREF SegmentColor(int colorType, int j, int n)
{
    // The quiet half of the meter is two ramps of q segments and the loud half one longer ramp,
    // hence e / 2 there. For n = 50, q is 12, e is 21 and f is 12: in the green palette segment 0
    // is (0, 100, 0), segment 12 is (0, 244, 0), segment 24 is (252, 255, 0) and segment 49 is
    // (255, 5, 0).
    const int q = std::max(1, n / 4);  // at least 1: fewer than four segments still get colours
    const int e = 255 / q;
    const int f = 155 / q;
    // Type 0 starts at white, loses red and green together, then red alone, and gains red again in
    // the loud half. The clamps matter here: segment 24 of 50 would have red 100 - 144. Other
    // types use the green palette.
    if (colorType == 0) {
        if (j <= q) return RGB(Clamp255(255 - j * f), Clamp255(255 - j * f), 255);
        if (j <= 2 * q) return RGB(Clamp255(100 - (j - q) * f), 100, 255);
        return RGB(Clamp255(e / 2 * (j - 2 * q)), 100, 255);
    }
    if (j <= q) return RGB(0, Clamp255(100 + j * f), 0);
    if (j <= 2 * q) return RGB(Clamp255((j - q) * e), 255, 0);
    return RGB(255, Clamp255(255 - e / 2 * (j - 2 * q)), 0);
}

void Fill(HDC dc, RECT rect, COLORREF color)
{
    const HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
}

/// A band of the meter across its length: [from, to) pixels.
struct Band {
    int from = 0;
    int to = 0;
};

}  // namespace

CLevelPaint::CLevelPaint() = default;

CLevelPaint::~CLevelPaint()
{
    Delete();
}

int CLevelPaint::Create(HWND hWnd, CRect* pRect, int nChannels, int nSamplesPerSec, int nBytesPerSample)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A second Create changes nothing, not even the window; Delete has to come first.
        if (m_bCreated) return 0;
        m_hWnd = hWnd;
        m_rect = pRect ? CRect(*pRect) : CRect();
        m_bCreated = true;
    }
    // Called with the lock released, because SetSoundParam takes the same mutex. m_bCreated is
    // already set, so it builds the pictures too.
    SetSoundParam(nChannels, nSamplesPerSec, nBytesPerSample);
    std::lock_guard<std::mutex> guard(m_lock);
    ClearValueLocked();
    RebuildLocked();
    PaintLocked();
    return 1;
}

void CLevelPaint::SetPaintRect(CRect* pRect)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_rect = pRect ? CRect(*pRect) : CRect();
    // Nothing is painted here; the new rectangle shows at the next paint. Before Create the
    // rectangle is just stored.
    if (m_bCreated) RebuildLocked();
}

void CLevelPaint::SetSoundParam(int nChannels, int nSamplesPerSec, int nBytesPerSample)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_nChannels = nChannels >= 2 ? 2 : 1;
    // These limits protect later divisions by the channel count and by the frame size. A request
    // for 6 channels becomes 2, one for 0 becomes 1, and 3 bytes per sample become 2.
    m_nSamplesPerSec = std::max(1, nSamplesPerSec);
    m_nBytesPerSample = nBytesPerSample == 1 ? 1 : 2;
    CalcValueLocked();
    if (m_bCreated) RebuildLocked();
}

void CLevelPaint::SetColorType(int nType)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_nColorType = nType;
    // The colours are part of the stock picture, so a repaint without a rebuild would still show
    // the old ones.
    RebuildLocked();
    PaintLocked();
}

int CLevelPaint::GetColorType()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nColorType;
}

void CLevelPaint::SetDrawNotchLine(int bDraw)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_bNotchLine = bDraw != 0;
    // The notch changes the segment thickness, and with it the number of segments and their places
    // in the stock picture.
    CalcValueLocked();
    RebuildLocked();
    PaintLocked();
}

void CLevelPaint::ShowdB(int bShow)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_bShowdB = bShow != 0;
}

void CLevelPaint::SetMinimumDecibel(float fDecibel)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // At least 1 dB: the scale divides by the magnitude's marks and the lit length by the level.
    float magnitude = std::fabs(fDecibel);
    if (!(magnitude >= 1.0f)) magnitude = 1.0f;  // NaN too
    // The upper limit also catches infinity, which could not be converted to int below. The
    // integer copy is truncated and serves the scale: 48.7 gives a floor of -48.7 dB and a scale
    // for 48 dB.
    magnitude = std::min(magnitude, 1000.0f);
    m_fMinimumdB = -magnitude;
    m_nMinimumdB = static_cast<int>(magnitude);
    // Stored levels are decibels against the old floor. Silence kept at -50 dB would light a sixth
    // of the meter once the floor is -60 dB.
    ClearValueLocked();
    CalcValueLocked();
    RebuildLocked();
}

void CLevelPaint::SetPaintInterval(int nMilliseconds)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // With 0 ms the hold count is 0 bytes, so the held peak follows every block.
    m_nIntervalMs = std::max(0, nMilliseconds);
    CalcValueLocked();
    ClearValueLocked();
}

void CLevelPaint::DisplayLevelMeter(const BYTE* pData, int nBytes)
{
    if (!pData) {
        std::lock_guard<std::mutex> guard(m_lock);
        ClearValueLocked();
        PaintLocked();
        return;
    }
    int channels = 0;
    int bytesPerSample = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The format is copied so that the whole block is measured with one format, even if
        // SetSoundParam runs meanwhile.
        channels = m_nChannels;
        bytesPerSample = m_nBytesPerSample;
    }
    // Measured outside the lock into locals; only the results are stored under it.
    const std::array<int, 2> peaks = ExtractMax(pData, std::max(0, nBytes), channels, bytesPerSample);
    std::lock_guard<std::mutex> guard(m_lock);
    // The format may have changed since the copy above. A 16-bit peak of 20000 met by an 8-bit
    // scale is cut to 127 here instead of giving a level above 0 dB.
    const int fullScale = m_nBytesPerSample == 1 ? 127 : 32767;
    for (int c = 0; c < m_nChannels; ++c) {
        Channel& channel = m_channels[c];
        channel.iPeak = std::min(peaks[static_cast<size_t>(c)], fullScale);
        // Hold time is counted in bytes of audio, not by a clock. Once the count is reached the
        // current peak replaces the held one, even if it is lower; before that a louder peak takes
        // over at once and leaves the counter as it is. At 141,120 bytes for 800 ms, eight blocks
        // of 17,640 bytes that are not louder fill the counter and the next block releases the
        // peak.
        if (channel.nHoldBytes >= m_nHoldByteCount) {
            channel.iHeldPeak = channel.iPeak;
            channel.nHoldBytes = 0;
        } else if (channel.iPeak > channel.iHeldPeak) {
            channel.iHeldPeak = channel.iPeak;
        } else {
            channel.nHoldBytes += std::max(0, nBytes);
        }
        channel.fdB = ToDecibelLocked(channel.iPeak);
        channel.fHelddB = ToDecibelLocked(channel.iHeldPeak);
    }
    // Mirrors the mono level, so the second channel does not start from an outdated one if the
    // meter is switched to stereo.
    if (m_nChannels == 1) m_channels[1] = m_channels[0];
    PaintLocked();
    // Painting works from the decibel values, which stay, so a later repaint without data shows
    // the same levels.
    for (Channel& channel : m_channels) channel.iPeak = 0;
}

void CLevelPaint::DisplayLevelMeter()
{
    std::lock_guard<std::mutex> guard(m_lock);
    PaintLocked();
}

void CLevelPaint::ClearValue()
{
    std::lock_guard<std::mutex> guard(m_lock);
    ClearValueLocked();
}

void CLevelPaint::Delete()
{
    std::lock_guard<std::mutex> guard(m_lock);
    FreePicturesLocked();
    m_bCreated = false;
}

std::string CLevelPaint::GetLevelText(int nChars)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const int chars = std::max(0, nChars);
    std::string text;
    for (int c = 0; c < m_nChannels; ++c) {
        const Channel& channel = m_channels[c];
        std::string bar(static_cast<size_t>(chars), '-');
        // The bar uses the meter's own length rule with characters for pixels. With a floor of -50
        // dB and 20 characters, -25 dB gives 10 '#', and a held -12.5 dB gives 15, so '|' goes to
        // index 14. It is written after the fill because it may replace a '#'; at the floor there
        // is no mark.
        std::fill_n(bar.begin(), LitLengthLocked(channel.fdB, chars), '#');
        if (const int held = LitLengthLocked(channel.fHelddB, chars); held > 0) bar[static_cast<size_t>(held - 1)] = '|';
        char line[96];
        std::snprintf(line, sizeof line, "%d: %ld dB, held %ld dB [", c + 1, std::lround(channel.fdB),
                      std::lround(channel.fHelddB));
        text += line + bar + "]\n";
    }
    return text;
}

void CLevelPaint::CalcValueLocked()
{
    // The first factor is widened so that the product is formed in 64 bits. Stereo 16-bit at
    // 44,100 Hz held for 800 ms gives 141,120 bytes.
    const long long hold = static_cast<long long>(m_nBytesPerSample) * m_nChannels * m_nSamplesPerSec * m_nIntervalMs / 1000;
    m_nHoldByteCount = std::min<long long>(hold, LLONG_MAX / 4);
    // A square rectangle counts as horizontal.
    m_bVertical = m_rect.Height() > m_rect.Width();
    m_nLength = std::max<LONG>(0, m_bVertical ? m_rect.Height() : m_rect.Width());
    m_nThickness = m_bNotchLine ? 2 : 1;
    // One pixel is added to the thickness for the pitch: 150 pixels hold 50 segments of pitch 3
    // with the notch, or 75 of pitch 2 without.
    m_nSegments = m_nLength / (m_nThickness + 1);
    m_nScaleStep = m_nMinimumdB >= 30 ? 10 : m_nMinimumdB >= 10 ? 5 : 2;
    // A floor of -1 dB would give 1 / 2 = 0 marks and a division by zero on the next line. The
    // usual 50 dB over 150 pixels gives 5 marks 30 pixels apart.
    m_nMarks = std::max(1, m_nMinimumdB / m_nScaleStep);
    m_nMarkSpacing = m_nLength / m_nMarks;
}

void CLevelPaint::FreePicturesLocked()
{
    // The device contexts go first, since GDI does not delete a bitmap still selected into one.
    // Each handle is nulled as it is freed, so a second call does nothing and PaintLocked sees
    // that there is no picture.
    for (HDC* dc : {&m_hPictureDC, &m_hStockDC})
        if (*dc) DeleteDC(std::exchange(*dc, nullptr));
    for (HGDIOBJ* object : {reinterpret_cast<HGDIOBJ*>(&m_hPicture), reinterpret_cast<HGDIOBJ*>(&m_hStock),
                            reinterpret_cast<HGDIOBJ*>(&m_hFont), reinterpret_cast<HGDIOBJ*>(&m_hPen)})
        if (*object) DeleteObject(std::exchange(*object, nullptr));
}

void CLevelPaint::RebuildLocked()
{
    FreePicturesLocked();
    CalcValueLocked();
    const int width = m_rect.Width();
    const int height = m_rect.Height();
    if (width <= 0 || height <= 0) return;  // an empty rectangle: nothing to draw into
    m_hPicture = CreateCompatibleBitmap(nullptr, width, height);
    m_hStock = CreateCompatibleBitmap(nullptr, width, height);
    m_hPictureDC = CreateCompatibleDC(nullptr);
    m_hStockDC = CreateCompatibleDC(nullptr);
    // The pictures exist all together or not at all, which lets PaintLocked test a single handle.
    if (!m_hPicture || !m_hStock || !m_hPictureDC || !m_hStockDC) {
        FreePicturesLocked();
        return;
    }
    SelectObject(m_hPictureDC, m_hPicture);
    SelectObject(m_hStockDC, m_hStock);

    // The font grows with the meter but stays between 10 and 18: 600 pixels in mono give 36, cut
    // to 18, while 150 pixels in stereo give 4, raised to 12.
    int fontHeight = static_cast<int>(0.06 * m_nLength / m_nChannels);
    fontHeight = std::min(fontHeight, 18);
    if (fontHeight < 10) fontHeight = 12;
    m_hFont = CreateFontA(fontHeight, fontHeight / 2 - 1, 0, 0, 300, 0, 0, 0, 0, 0, 0, 0, 0, "");
    m_textColor = m_nColorType == 1 ? kWhite : RGB(255, 255, 0);
    m_hPen = CreatePen(PS_SOLID, 1, m_textColor);
    const int thinnest = 20 / m_nChannels;
    // A scale needs 20 pixels in both directions for mono and 10 for stereo, besides a font.
    m_bScaleFits = m_hFont && width >= thinnest && height >= thinnest;

    // The stock picture: every segment lit.
    const HDC dc = m_hStockDC;
    Fill(dc, RECT{0, 0, width, height}, kBlack);
    const int cross = m_bVertical ? width : height;
    const int centre = cross / 2;
    if (m_nChannels == 2) {
        Fill(dc, m_bVertical ? RECT{centre - 2, 0, centre + 2, height} : RECT{0, centre - 2, width, centre + 2}, kGrey);
    }
    // The stereo bands overlap the grey strip by a pixel on either side and leave two pixels of
    // it. For a width of 40 the strip is 18 to 22 and the bands are 0 to 19 and 21 to 40, end
    // excluded.
    const Band bands[2] = {m_nChannels == 2 ? Band{0, centre - 1} : Band{0, cross}, Band{centre + 1, cross}};
    const int pitch = m_nThickness + 1;
    // Without the notch a segment fills its whole pitch, so no black line remains between
    // neighbours.
    const int drawn = m_bNotchLine ? m_nThickness : pitch;
    for (int c = 0; c < m_nChannels; ++c) {
        const Band band = bands[c];
        for (int j = 0; j < m_nSegments; ++j) {
            const int near = j * pitch;  // from the bottom (vertical) or the left
            const RECT segment = m_bVertical ? RECT{band.from, height - near - drawn, band.to, height - near}
                                             : RECT{near, band.from, near + drawn, band.to};
            Fill(dc, segment, SegmentColor(m_nColorType, j, m_nSegments));
        }
    }
}

float CLevelPaint::ToDecibelLocked(int peak) const
{
    const double fullScale = m_nBytesPerSample == 1 ? 127.0 : 32767.0;
    // Silence has no logarithm, so it is given the floor. Otherwise 16384 of 32767 is about -6 dB,
    // and a peak of 1, about -90 dB, is raised to a floor of -50.
    if (peak <= 0) return m_fMinimumdB;
    return static_cast<float>(std::max<double>(m_fMinimumdB, 20.0 * std::log10(peak / fullScale)));
}

int CLevelPaint::LitLengthLocked(float dB, int length) const
{
    // Written as a negation so that NaN lights nothing as well. The floor is at most -1 dB, so the
    // division below is defined: -25 dB over a floor of -50 dB lights 75 of 150 pixels, and 0 dB
    // lights them all.
    if (!(dB > m_fMinimumdB)) return 0;
    const double lit = (1.0 - static_cast<double>(dB) / m_fMinimumdB) * length;
    return std::clamp(static_cast<int>(lit), 0, length);
}

void CLevelPaint::PaintLocked()
{
    if (!m_bCreated || !m_hPictureDC) return;
    const int width = m_rect.Width();
    const int height = m_rect.Height();
    // Starts from the fully lit picture, which also wipes the last held line and scale.
    BitBlt(m_hPictureDC, 0, 0, width, height, m_hStockDC, 0, 0, SRCCOPY);
    const int cross = m_bVertical ? width : height;
    const int centre = cross / 2;
    const Band bands[2] = {m_nChannels == 2 ? Band{0, centre - 1} : Band{0, cross}, Band{centre + 1, cross}};
    for (int c = 0; c < m_nChannels; ++c) {
        const Band band = bands[c];
        const int lit = LitLengthLocked(m_channels[c].fdB, m_nLength);
        // A vertical meter fills from the bottom, so its unlit part begins at row 0; a horizontal
        // one fills from the left.
        Fill(m_hPictureDC, m_bVertical ? RECT{band.from, 0, band.to, m_nLength - lit} : RECT{lit, band.from, m_nLength, band.to},
             kBlack);
        const int held = LitLengthLocked(m_channels[c].fHelddB, m_nLength);
        // A held peak within the first segment gets no line, which keeps a silent meter dark. A
        // held length of 75 out of 150 is drawn at row 75 or column 74.
        if (held > m_nThickness && m_nLength > 0) {
            const int row = std::clamp(m_nLength - held, 0, m_nLength - 1);
            const int column = std::clamp(held - 1, 0, m_nLength - 1);
            Fill(m_hPictureDC, m_bVertical ? RECT{band.from, row, band.to, row + 1} : RECT{column, band.from, column + 1, band.to},
                 kWhite);
        }
    }
    // The scale goes into the memory picture before the copy to the window, so the window receives
    // the finished meter in one step.
    if (m_bShowdB && m_bScaleFits) DrawScaleLocked();
    if (const HDC window = GetDC(m_hWnd)) {
        BitBlt(window, m_rect.left, m_rect.top, width, height, m_hPictureDC, 0, 0, SRCCOPY);
        ReleaseDC(m_hWnd, window);
    }
}

void CLevelPaint::DrawScaleLocked()
{
    const HDC dc = m_hPictureDC;
    const HGDIOBJ oldFont = SelectObject(dc, m_hFont);
    const HGDIOBJ oldPen = SelectObject(dc, m_hPen);
    SetTextColor(dc, m_textColor);
    SetBkMode(dc, TRANSPARENT);
    char label[32];
    // Both ends stay unlabelled: a 50 dB scale shows 10 to 40 dB.
    for (int i = 1; i < m_nMarks; ++i) {
        const int at = i * m_nMarkSpacing;
        if (m_bVertical) {
            const int length = std::snprintf(label, sizeof label, "-%ddB", i * m_nScaleStep);
            TextOutA(dc, 0, at - 2, label, length);
        } else {
            // Ticks are placed from the left but labels from the right, where 0 dB lies. With 150
            // pixels and a spacing of 30, the first tick is at 30 and the first label, -10dB, is
            // centred on 120, below the fourth tick.
            MoveToEx(dc, at, 0, nullptr);
            LineTo(dc, at, 5);
            const int length = std::snprintf(label, sizeof label, "%ddB", -i * m_nScaleStep);
            SIZE extent{};
            GetTextExtentPoint32A(dc, label, length, &extent);
            TextOutA(dc, m_nLength - at - extent.cx / 2, 5, label, length);
        }
    }
    // The old objects go back so that the meter's font and pen are not left selected in the
    // picture's context.
    if (oldFont) SelectObject(dc, oldFont);
    if (oldPen) SelectObject(dc, oldPen);
}

void CLevelPaint::ClearValueLocked()
{
    for (Channel& channel : m_channels) {
        channel.iPeak = 0;
        channel.iHeldPeak = 0;
        channel.nHoldBytes = 0;
        // Uses the present floor, so a caller changing the floor has to store it before clearing.
        channel.fdB = m_fMinimumdB;
        channel.fHelddB = m_fMinimumdB;
    }
}

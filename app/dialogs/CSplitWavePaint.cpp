/*
 * Adds a time ruler and two marker lines to the base painter's waveform. The owner's thread stores
 * the play line, ruler step and free start under m_lock; the paint thread copies them out under
 * the same lock and draws from the copies with the lock released. PaintRuler draws only into an
 * off-screen bitmap, which OnPaintConclude copies to the target after the waveform. Times and
 * positions are converted by the wave's byte rate and the notch size, truncating. The ruler
 * objects are made after the base painter is created and freed once the base's Delete has
 * returned.
 */
#include "app/dialogs/CSplitWavePaint.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <utility>

namespace {

/// Milliseconds of `bytes` at `bytesPerSecond`, truncated and held to a DWORD; 0 without a rate.
DWORD MillsOfBytes(unsigned long long bytes, DWORD bytesPerSecond)
{
    if (bytesPerSecond == 0) return 0;
    // 88,200 bytes at 176,400 bytes per second give 500 ms. The product is formed in 64 bits, so a
    // full DWORD of bytes does not wrap before the division.
    return static_cast<DWORD>(std::min<unsigned long long>(bytes * 1000 / bytesPerSecond, 0xFFFFFFFFu));
}

/// Notches (points) `mills` ms fill: the bytes of that time, truncated, over the notch size.
unsigned long long PointsOfMills(unsigned long long mills, DWORD bytesPerSecond, int notch)
{
    if (bytesPerSecond == 0 || notch <= 0) return 0;
    // 1,000 ms at 176,400 bytes per second with a notch of 400 bytes are 176,400 / 400 = 441
    // points. `mills` is 64 bits wide, which keeps the product from wrapping.
    return bytesPerSecond * mills / 1000 / static_cast<unsigned>(notch);
}

// A COLORREF keeps red in its lowest byte while an RGBQUAD starts with blue, so the channels are
// taken out one by one rather than copied as a whole.
RGBQUAD Quad(COLORREF colour)
{
    return RGBQUAD{GetBValue(colour), GetGValue(colour), GetRValue(colour), 0};
}

}  // namespace

CSplitWavePaint::CSplitWavePaint(ISplitWaveOwner* pOwner)
    : m_pOwner(pOwner), m_hSplitPen(CreatePen(PS_SOLID, 0, RGB(255, 0, 0)))
{
}

CSplitWavePaint::~CSplitWavePaint()
{
    // The paint thread draws with the split pen: it ends (in Delete) before the pen goes.
    Delete();
    if (m_hSplitPen) DeleteObject(std::exchange(m_hSplitPen, nullptr));
}

int CSplitWavePaint::CreateWithRuler(CWavePrepare* pPrepare, CRect* pRect, CRect* pRulerRect, int nNotchBytes,
                                     int nBitsPerPixel)
{
    const HWND window = m_pOwner ? m_pOwner->GetOwnerWindow() : nullptr;
    // A second call without a Delete in between is refused, as it would overwrite the ruler
    // handles and leak the first set.
    if (!window || nNotchBytes <= 0 || m_bRulerCreated) return 0;
    if (!CreatePainter(window, pPrepare, pRect, nNotchBytes, nBitsPerPixel)) return 0;
    // No pass runs before the first PaintRequire: the ruler is made before the thread starts.
    m_rectRuler = pRulerRect ? CRect(*pRulerRect) : CRect();
    m_crRulerBack = RGB(200, 200, 255);
    m_crRulerFore = RGB(0, 0, 255);
    m_hRulerDC = CreateCompatibleDC(nullptr);
    // An empty ruler rectangle still counts as success: there is then no bitmap, and PaintRuler
    // and OnPaintConclude both leave the ruler out.
    if (m_rectRuler.Width() > 0 && m_rectRuler.Height() > 0) {
        m_pRulerInfo = std::make_unique<RulerInfo>();
        BITMAPINFOHEADER& header = m_pRulerInfo->header;
        header = BITMAPINFOHEADER{};
        header.biSize = sizeof header;
        header.biWidth = m_rectRuler.Width();
        header.biHeight = m_rectRuler.Height();  // bottom-up
        header.biPlanes = 1;
        header.biBitCount = 1;
        header.biCompression = BI_RGB;
        header.biClrUsed = 2;
        m_pRulerInfo->colours[0] = Quad(m_crRulerBack);
        m_pRulerInfo->colours[1] = Quad(m_crRulerFore);
        // RulerInfo is a header followed directly by its colours, the layout of a BITMAPINFO with
        // two entries, which is what makes this cast work.
        m_hRulerBitmap = CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(m_pRulerInfo.get()),
                                          DIB_RGB_COLORS, &m_pRulerBits, nullptr, 0);
        // The context's own bitmap is kept because FreeRuler must select it back before ours can
        // be deleted.
        if (m_hRulerBitmap && m_hRulerDC) m_hRulerOldBitmap = SelectObject(m_hRulerDC, m_hRulerBitmap);
    }
    m_hRulerBrush = CreateSolidBrush(m_crRulerBack);
    m_hRulerPen = CreatePen(PS_SOLID, 1, m_crRulerFore);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_nRulerStep = 1000;
    }
    m_hRulerFont = static_cast<HFONT>(GetStockObject(SYSTEM_FONT));
    m_bRulerCreated = true;
    return 1;
}

void CSplitWavePaint::SetPlayLineBytes(DWORD dwBytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The position is held to the length of the data, and to 0 while there is no wave.
    m_dwPlayLine = std::min(dwBytes, m_pPrepare ? m_pPrepare->GetTotalBytes() : 0);
}

void CSplitWavePaint::SetRulerStep(int nMills)
{
    if (nMills != -1) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_nRulerStep = nMills;
        return;
    }
    // A round step near what 300 notches last.
    const DWORD span = MillsOfBytes(static_cast<unsigned long long>(std::max(0, GetNotchBytes())) * 300, BytesPerSecond());
    DWORD step = 1000;
    // The first bound that the span exceeds sets the unit, and the span is cut to a multiple of
    // it. At 176,400 bytes per second and a notch of 4,410 bytes, 300 notches last 7,500 ms: over
    // 5,000 but not over 10,000, so the step is 5,000. A span of 23,000 ms gives 20,000.
    for (const DWORD a : {100000u, 10000u, 1000u}) {
        if (span > a) {
            step = a * (span / a);
            break;
        }
        if (span > a / 2) {
            step = a / 2 * (span / (a / 2));
            break;
        }
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_nRulerStep = static_cast<int>(std::min<DWORD>(step, std::numeric_limits<int>::max()));
}

int CSplitWavePaint::GetRulerStep()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nRulerStep;
}

void CSplitWavePaint::SetRulerFreeStart(int bFree)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_bRulerFreeStart = bFree ? TRUE : FALSE;
}

int CSplitWavePaint::IsRulerFreeStart()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bRulerFreeStart;
}

void CSplitWavePaint::RequestRulerRedraw()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bRulerRedraw = TRUE;
    }
    // Called after the block has released m_lock, so the request to paint is made without holding
    // it.
    PaintRequire();
}

DWORD CSplitWavePaint::BytesPerSecond()
{
    return GetSoundInfo().dwAvgBytesPerSec;
}

DWORD CSplitWavePaint::BytesToMills(DWORD dwBytes)
{
    return MillsOfBytes(dwBytes, BytesPerSecond());
}

DWORD CSplitWavePaint::MillsToPoint(DWORD dwMills)
{
    return static_cast<DWORD>(std::min<unsigned long long>(PointsOfMills(dwMills, BytesPerSecond(), GetNotchBytes()),
                                                           0xFFFFFFFFu));
}

int CSplitWavePaint::MillsToRulerX(DWORD dwMills)
{
    // The difference is signed: a time at point 441 with the paint start at 500 lies at -59, left
    // of the ruler's edge.
    const long long x = static_cast<long long>(MillsToPoint(dwMills)) - GetPaintStartPos();
    return static_cast<int>(std::clamp<long long>(x, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

void CSplitWavePaint::FreeRuler()
{
    // The context goes first. A bitmap cannot be deleted while selected, and the brush and pen may
    // still be selected too, so deleting the context releases them for the loop below.
    if (m_hRulerDC) {
        if (m_hRulerOldBitmap) SelectObject(m_hRulerDC, m_hRulerOldBitmap);
        DeleteDC(std::exchange(m_hRulerDC, nullptr));
    }
    m_hRulerOldBitmap = nullptr;
    for (HGDIOBJ* object : {reinterpret_cast<HGDIOBJ*>(&m_hRulerBitmap), reinterpret_cast<HGDIOBJ*>(&m_hRulerBrush),
                            reinterpret_cast<HGDIOBJ*>(&m_hRulerPen)})
        if (*object) DeleteObject(std::exchange(*object, nullptr));
    m_hRulerFont = nullptr;  // the stock font is everyone's: it is only forgotten
    // The pixel memory belongs to the DIB section and went with the bitmap, so the pointer is only
    // cleared.
    m_pRulerBits = nullptr;
    m_pRulerInfo.reset();
}

void CSplitWavePaint::Delete()
{
    // The base ends the paint thread first: a pass may be drawing the ruler.
    CWavePaint::Delete();
    FreeRuler();
    m_bRulerCreated = false;
    // Real starts are 0 or more, so -1 can't match the first ruler drawn after a new
    // CreateWithRuler.
    m_llLastRulerStart = m_llLastRulerStep = -1;
}

void CSplitWavePaint::OnPaintPureWave()
{
    // No lock is taken around this call: the owner answers it with setters such as
    // SetPlayLineBytes, which lock the non-recursive m_lock themselves.
    if (m_pOwner && m_pOwner->GetOwnerWindow()) m_pOwner->UpdateViewPosition();
    CWavePaint::OnPaintPureWave();
}

void CSplitWavePaint::OnPaintAddition(HDC hDC)
{
    if (!m_bRulerCreated) return;
    DWORD playLine = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        playLine = m_dwPlayLine;
    }
    PaintLine(hDC, nullptr, playLine);
    PaintLine(hDC, m_hSplitPen, m_dwCurLineInUse);
    PaintRuler();
}

void CSplitWavePaint::PaintRuler()
{
    long long step = 0;
    BOOL freeStart = FALSE;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        step = m_nRulerStep;
        freeStart = m_bRulerFreeStart;
    }
    if (!m_hRulerDC || !m_hRulerBitmap) return;
    const int width = m_rectRuler.Width();
    const int height = m_rectRuler.Height();
    const DWORD bytesPerSecond = m_pPrepareInUse ? m_pPrepareInUse->GetSoundInfo().dwAvgBytesPerSec : 0;
    // The right edge in points, the unit of the ticks: 800 pixels at a mapping rate of 2.0 cover
    // 1,600 points.
    const long long limit = static_cast<long long>(width * m_dMappingRate);
    const DWORD leftTime =
        MillsOfBytes(static_cast<unsigned long long>(m_dwStart) * static_cast<unsigned>(std::max(0, m_nNotch)), bytesPerSecond);
    // With a step of 1,000 a left edge at 2,349 ms starts at 2,000, so labels stay on round times
    // while the view scrolls. A step of 0 or less must not reach the division.
    const long long start = freeStart || step <= 0 ? leftTime : leftTime / step * step;
    // Nothing keeps a drawn ruler valid across the mapping rate or the width: it is drawn anew
    // every pass (the flag stays set).
    if (!m_bRulerRedraw && start == m_llLastRulerStart && step == m_llLastRulerStep) return;

    const HGDIOBJ oldBrush = SelectObject(m_hRulerDC, m_hRulerBrush);
    const HGDIOBJ oldPen = SelectObject(m_hRulerDC, m_hRulerPen);
    const HGDIOBJ oldFont = SelectObject(m_hRulerDC, m_hRulerFont);
    ChangeMappingMode(m_hRulerDC, &m_rectRuler, 0);
    Rectangle(m_hRulerDC, 0, 0, width, height);
    ChangeMappingMode(m_hRulerDC, &m_rectRuler, 1);
    SetBkMode(m_hRulerDC, TRANSPARENT);
    SetTextColor(m_hRulerDC, m_crRulerFore);
    // A step under one point would never advance (a far zoom with a fixed step): no ticks
    // then; nor without a format.
    const long long stepPoints = step > 0 ? static_cast<long long>(PointsOfMills(static_cast<unsigned long long>(step), bytesPerSecond, m_nNotch)) : 0;
    if (stepPoints >= 1) {
        // The rounded-down start usually lies left of the edge. With 441 points per second and a
        // paint start of 1,036 points, the start of 2,000 ms is point 882, so x begins at -154.
        long long x = freeStart ? 0
                                : static_cast<long long>(PointsOfMills(static_cast<unsigned long long>(start), bytesPerSecond, m_nNotch)) -
                                      m_dwStart;
        long long time = start;
        const int tick = static_cast<int>(height * 0.7);
        while (x < limit) {
            for (int i = 0; i < 10; ++i) {
                // Multiplying before dividing keeps the rounding of one tick from adding to the
                // next: with 441 points per step the middle tick is at 220.
                const long long at = x + stepPoints * i / 10;
                if (i == 0 && at < 0) continue;  // before the bitmap's left edge
                MoveToEx(m_hRulerDC, static_cast<int>(at), 0, nullptr);
                LineTo(m_hRulerDC, static_cast<int>(at), i == 0 || i == 5 ? tick : tick / 2);
            }
            // Whole seconds are split for the label: 3,725,000 ms becomes 01:02:05.
            const long long seconds = time / 1000;
            std::snprintf(m_szLabel, sizeof m_szLabel, "%02d:%02d:%02d", static_cast<int>(seconds / 3600),
                          static_cast<int>(seconds % 3600 / 60), static_cast<int>(seconds % 60));
            TextOutA(m_hRulerDC, static_cast<int>(x + 7), height, m_szLabel, 8);
            x += stepPoints;
            time += step;
        }
    }
    ChangeMappingMode(m_hRulerDC, &m_rectRuler, 0);
    // A fresh context had nothing selected (null): ours stay selected until it is deleted.
    if (oldFont) SelectObject(m_hRulerDC, oldFont);
    if (oldPen) SelectObject(m_hRulerDC, oldPen);
    if (oldBrush) SelectObject(m_hRulerDC, oldBrush);
    m_llLastRulerStart = start;
    m_llLastRulerStep = step;
}

void CSplitWavePaint::OnPaintConclude(HDC hDC)
{
    // The base draws first, so that the waveform cannot cover the ruler copied in afterwards.
    CWavePaint::OnPaintConclude(hDC);
    if (m_hRulerDC && m_hRulerBitmap)
        BitBlt(hDC, m_rectRuler.left, m_rectRuler.top, m_rectRuler.Width(), m_rectRuler.Height(), m_hRulerDC, 0, 0,
               SRCCOPY);
}

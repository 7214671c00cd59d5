#include "lib/audio/CWavePaint.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/ui/Font.h"

namespace {

constexpr DWORD kAllBits = 0xFFFFFFFFu;
constexpr COLORREF kGrey = RGB(128, 128, 128);

/// The colour table of a work bitmap: blue 150 and white for 1 bit; for 16 and 256 colours
/// black first, white last, and between them groups of red, green, blue, yellow, magenta,
/// cyan and grey of rising intensity.
std::vector<RGBQUAD> Palette(int bitsPerPixel)
{
    if (bitsPerPixel == 1) return {RGBQUAD{150, 0, 0, 0}, RGBQUAD{255, 255, 255, 0}};
    if (bitsPerPixel < 2 || bitsPerPixel > 8) return {};  // work bitmaps have 1, 4 or 8 bits
    const int colours = 1 << bitsPerPixel;
    std::vector<RGBQUAD> palette(static_cast<size_t>(colours), RGBQUAD{0, 0, 0, 0});
    palette.back() = RGBQUAD{255, 255, 255, 0};
    size_t index = 1;
    for (int k = 1; k < colours - 7; k += 7) {
        const BYTE i = static_cast<BYTE>(std::min(255, 256 / (colours - 1) * k));
        // RGBQUAD is blue, green, red.
        for (const RGBQUAD entry : {RGBQUAD{0, 0, i, 0}, RGBQUAD{0, i, 0, 0}, RGBQUAD{i, 0, 0, 0}, RGBQUAD{0, i, i, 0},
                                    RGBQUAD{i, 0, i, 0}, RGBQUAD{i, i, 0, 0}, RGBQUAD{i, i, i, 0}})
            if (index < palette.size() - 1) palette[index++] = entry;
    }
    return palette;
}

}  // namespace

CWavePaint::CWavePaint() = default;

CWavePaint::~CWavePaint()
{
    Delete();
}

int CWavePaint::CreatePainter(HWND hWnd, CWavePrepare* pPrepare, CRect* pRect, int nNotchBytes, int nBitsPerPixel)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_bCreated || nNotchBytes <= 0) return 0;
        m_hWnd = hWnd;
        m_dVerticalRate = 1.0;
        m_dwSelectFirst = m_dwSelectLast = 0;
        m_dwStartRequest = 0;
        m_dwCurLine = 0;
        m_nStepRequest = 2;
        m_nNotchRequest = nNotchBytes;
        m_nBitsPerPixel = nBitsPerPixel == 1 || nBitsPerPixel == 4 ? nBitsPerPixel : 8;
    }
    SetWavePrepare(pPrepare);
    SetPaintRect(pRect);
    // The paint thread does not run yet: the in-use values are set here.
    m_hPen = CreatePen(PS_SOLID, 1, RGB(0, 0, 150));
    m_hLinePen = CreatePen(PS_SOLID, 1, RGB(0, 0, 150));
    m_hBrush = CreateSolidBrush(RGB(255, 255, 255));
    m_hGreyBrush = CreateSolidBrush(kGrey);
    m_nNotch = nNotchBytes;
    m_nStep = 2;
    m_dMappingRate = 2.0;
    m_dwStart = 0;
    if (pPrepare) pPrepare->SetNotch(nNotchBytes);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_rectInUse = m_rect;
        m_pPrepareInUse = m_pPrepare;
        m_bRemake = false;
        m_bFullRepaint = true;
        m_bCreated = true;
    }
    OnPaintRemake();
    m_hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return 1;
}

void CWavePaint::Delete()
{
    if (m_hThread) {
        m_bQuit = true;
        SetEvent(m_hEvent);
        // Waits until the thread has ended, however long its pass takes: it paints into
        // what is freed below.
        kelm::audio::EndWorkerThread(m_hThread, "waveform paint thread slow to end");
    }
    FreeBitmaps();
    for (HGDIOBJ* object : {reinterpret_cast<HGDIOBJ*>(&m_hPen), reinterpret_cast<HGDIOBJ*>(&m_hLinePen),
                            reinterpret_cast<HGDIOBJ*>(&m_hBrush), reinterpret_cast<HGDIOBJ*>(&m_hGreyBrush)})
        if (*object) DeleteObject(std::exchange(*object, nullptr));
    if (m_hEvent) CloseHandle(std::exchange(m_hEvent, nullptr));
    m_bQuit = false;
    m_bPending = false;
    m_bHavePrevious = false;
    std::lock_guard<std::mutex> guard(m_lock);
    m_bCreated = false;
}

void CWavePaint::SetWavePrepare(CWavePrepare* pPrepare)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_pPrepare = pPrepare;
    m_bFullRepaint = true;
}

void CWavePaint::SetPaintRect(CRect* pRect)
{
    std::lock_guard<std::mutex> guard(m_lock);
    CRect rect = pRect ? CRect(*pRect) : CRect();
    const LONG width = std::clamp<LONG>(rect.Width(), 0, 0x8000);
    const LONG height = std::clamp<LONG>(rect.Height(), 0, 0x8000);
    rect.right = rect.left + (width + 7) / 8 * 8;
    rect.bottom = rect.top + height;
    m_rect = rect;
    m_bRemake = true;
    m_bFullRepaint = true;
}

void CWavePaint::SetSelectRange(DWORD dwFirst, DWORD dwLast)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const DWORD total = m_pPrepare ? m_pPrepare->GetTotalBytes() : 0;
    if (dwFirst != kAllBits) m_dwSelectFirst = std::min(dwFirst, total);
    if (dwLast != kAllBits) m_dwSelectLast = std::min(dwLast, total);
}

void CWavePaint::GetSelectRange(DWORD* pFirst, DWORD* pLast)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (pFirst) *pFirst = m_dwSelectFirst;
    if (pLast) *pLast = m_dwSelectLast;
}

void CWavePaint::SetCurLineBytes(DWORD dwBytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_dwCurLine = std::min(dwBytes, m_pPrepare ? m_pPrepare->GetTotalBytes() : 0);
}

DWORD CWavePaint::GetCurLineBytes()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_dwCurLine;
}

double CWavePaint::GetMappingRate()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nStepRequest;
}

void CWavePaint::SetMappingRate(int nOne)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_nStepRequest = nOne ? 1 : 2;
    m_dwStartRequest = (m_dwStartRequest + static_cast<DWORD>(m_nStepRequest) - 1) / static_cast<DWORD>(m_nStepRequest) *
                       static_cast<DWORD>(m_nStepRequest);
}

double CWavePaint::GetVerticalRate()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_dVerticalRate;
}

void CWavePaint::SetVerticalRate(double dRate)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_dVerticalRate = std::isfinite(dRate) ? dRate : 1.0;
    m_bFullRepaint = true;
}

int CWavePaint::GetNotchBytes()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_nNotchRequest;
}

void CWavePaint::SetNotchBytes(int nBytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (nBytes <= 0) return;  // a notch of 0 would divide the data by nothing
    m_nNotchRequest = nBytes;
    m_bFullRepaint = true;
}

DWORD CWavePaint::GetPaintStartPos()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_dwStartRequest;
}

DWORD CWavePaint::GetPaintStartBytes()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<DWORD>(std::min<unsigned long long>(
        static_cast<unsigned long long>(m_dwStartRequest) * static_cast<unsigned>(std::max(0, m_nNotchRequest)), kAllBits));
}

void CWavePaint::SetPaintStartBytes(DWORD dwBytes)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_nNotchRequest <= 0) return;
    const unsigned long long notch = static_cast<unsigned>(m_nNotchRequest);
    const unsigned long long step = static_cast<unsigned>(m_nStepRequest);
    const unsigned long long point = (dwBytes + notch - 1) / notch;
    m_dwStartRequest = static_cast<DWORD>(std::min<unsigned long long>((point + step - 1) / step * step, kAllBits - 1));
}

KELMSOUNDINFO CWavePaint::GetSoundInfo()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pPrepare ? m_pPrepare->GetSoundInfo() : KELMSOUNDINFO{};
}

void CWavePaint::PaintRequire()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_bCreated) return;
        if (!m_hThread) {
            m_hThread = kelm::audio::StartWorkerThread(&CWavePaint::PaintThread, this, 0);
            if (!m_hThread) return;
        }
    }
    m_bPending = true;
    SetEvent(m_hEvent);
}

DWORD WINAPI CWavePaint::PaintThread(LPVOID self)
{
    CWavePaint* painter = static_cast<CWavePaint*>(self);
    while (!painter->m_bQuit) {
        // A request that comes while a pass paints leaves m_bPending set: one more pass.
        if (!painter->m_bPending.exchange(false)) {
            WaitForSingleObject(painter->m_hEvent, INFINITE);
            ResetEvent(painter->m_hEvent);
            continue;
        }
        painter->PaintPass();
    }
    return 0;
}

void CWavePaint::PaintPass()
{
    int notch = 0;
    int step = 2;
    bool remake = false;
    bool full = false;
    HWND window = nullptr;
    CWavePrepare* prepare = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        notch = m_nNotchRequest;
        step = m_nStepRequest;
        m_dwStart = m_dwStartRequest;
        remake = std::exchange(m_bRemake, false);
        full = std::exchange(m_bFullRepaint, false);
        window = m_hWnd;
        prepare = m_pPrepare;
        m_dVerticalInUse = m_dVerticalRate;
        m_dwSelectInUse[0] = m_dwSelectFirst;
        m_dwSelectInUse[1] = m_dwSelectLast;
        m_dwCurLineInUse = m_dwCurLine;
        if (remake) m_rectInUse = m_rect;
    }
    if (prepare != m_pPrepareInUse) {
        m_pPrepareInUse = prepare;
        full = true;
        if (prepare) prepare->SetNotch(notch);
    }
    if (notch != m_nNotch && prepare) {
        prepare->SetNotch(notch);
        m_nNotch = notch;
        full = true;
    }
    if (step != m_nStep) full = true;
    m_nStep = step;
    m_dMappingRate = step;
    if (remake) OnPaintRemake();
    m_bFullPass = full || !m_bHavePrevious;
    OnPaintPureWave();
    if (m_hWorkDC) OnPaintAddition(m_hWorkDC);
    if (const HDC dc = GetDC(window)) {
        OnPaintConclude(dc);
        ReleaseDC(window, dc);
    }
}

HBITMAP CWavePaint::MakeBitmap(void** bits)
{
    const std::vector<RGBQUAD> palette = Palette(m_nBitsPerPixel);
    std::vector<BYTE> info(sizeof(BITMAPINFOHEADER) + palette.size() * sizeof(RGBQUAD));
    BITMAPINFOHEADER header{};
    header.biSize = sizeof header;
    header.biWidth = m_rectInUse.Width();
    header.biHeight = m_rectInUse.Height();
    header.biPlanes = 1;
    header.biBitCount = static_cast<WORD>(m_nBitsPerPixel);
    header.biCompression = BI_RGB;
    header.biClrUsed = static_cast<DWORD>(palette.size());
    std::memcpy(info.data(), &header, sizeof header);
    std::memcpy(info.data() + sizeof header, palette.data(), palette.size() * sizeof(RGBQUAD));
    return CreateDIBSection(nullptr, reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS, bits, nullptr, 0);
}

void CWavePaint::FreeBitmaps()
{
    for (HDC* dc : {&m_hWorkDC, &m_hSavedDC})
        if (*dc) DeleteDC(std::exchange(*dc, nullptr));
    for (HBITMAP* bitmap : {&m_hWork, &m_hSaved})
        if (*bitmap) DeleteObject(std::exchange(*bitmap, nullptr));
    m_pWorkBits = nullptr;
}

void CWavePaint::OnPaintRemake()
{
    FreeBitmaps();
    m_bHavePrevious = false;
    if (m_rectInUse.IsRectEmpty()) return;  // nothing to draw into
    void* bits = nullptr;
    m_hWork = MakeBitmap(&bits);
    m_pWorkBits = static_cast<BYTE*>(bits);
    void* savedBits = nullptr;
    m_hSaved = MakeBitmap(&savedBits);
    m_hWorkDC = CreateCompatibleDC(nullptr);
    m_hSavedDC = CreateCompatibleDC(nullptr);
    if (!m_hWork || !m_hSaved || !m_hWorkDC || !m_hSavedDC) {
        FreeBitmaps();
        return;
    }
    SelectObject(m_hWorkDC, m_hWork);
    SelectObject(m_hSavedDC, m_hSaved);
}

void CWavePaint::OnPaintPureWave()
{
    PrepareVirtualWave(m_hBrush, m_hPen, m_hLinePen);
}

void CWavePaint::OnPaintAddition(HDC hDC)
{
    PaintSelectRect();
    PaintLine(hDC, nullptr, m_dwCurLineInUse);
}

void CWavePaint::OnPaintConclude(HDC hDC)
{
    if (!m_hWorkDC) return;
    BitBlt(hDC, m_rectInUse.left, m_rectInUse.top, m_rectInUse.Width(), m_rectInUse.Height(), m_hWorkDC, 0, 0, SRCCOPY);
}

void CWavePaint::PaintSelectRect()
{
    if (m_dwSelectInUse[0] >= m_dwSelectInUse[1]) return;
    RECT rect{};
    CalcRectInWindow(m_dwSelectInUse[0], m_dwSelectInUse[1], &rect);
    ChangeDIBRectColor(&rect, 202);
}

void CWavePaint::PaintLine(HDC hDC, HPEN hPen, DWORD dwBytes)
{
    if (!hDC || m_nNotch <= 0) return;
    const long long point = static_cast<long long>(dwBytes / static_cast<DWORD>(m_nNotch)) - m_dwStart;
    const int x = ColumnOfPoint(point);
    if (point < 0 || x < 0 || x >= m_rectInUse.Width()) return;
    ChangeMappingMode(hDC, &m_rectInUse, 0);
    if (!hPen) {
        const RECT column{x, 0, x + 1, m_rectInUse.Height()};
        InvertRect(hDC, &column);
        return;
    }
    const HGDIOBJ old = SelectObject(hDC, hPen);
    MoveToEx(hDC, x, 0, nullptr);
    LineTo(hDC, x, m_rectInUse.Height());
    if (old) SelectObject(hDC, old);
}

void CWavePaint::ChangeDIBRectColor(RECT* pRect, BYTE colour)
{
    if (!pRect || !m_hWorkDC) return;
    if (m_nBitsPerPixel != 8 || !m_pWorkBits) {
        ChangeMappingMode(m_hWorkDC, &m_rectInUse, 0);
        InvertRect(m_hWorkDC, pRect);
        return;
    }
    const int width = m_rectInUse.Width();
    const int height = m_rectInUse.Height();
    const int stride = (width + 3) / 4 * 4;
    const int left = std::clamp<int>(pRect->left, 0, width);
    const int right = std::clamp<int>(pRect->right, 0, width);
    const int top = std::clamp<int>(pRect->top, 0, height);
    const int bottom = std::clamp<int>(pRect->bottom, 0, height);
    for (int y = top; y < bottom; ++y) {
        BYTE* row = m_pWorkBits + static_cast<ptrdiff_t>(height - 1 - y) * stride;  // rows are bottom-up
        for (int x = left; x < right; ++x)
            row[x] = row[x] == 255 ? colour : row[x] == 0 ? 200 : static_cast<BYTE>(row[x] | colour);
    }
}

void CWavePaint::ChangeMappingMode(HDC hDC, CRect* pRect, int bOn)
{
    if (!bOn || !pRect) {
        SetMapMode(hDC, MM_TEXT);
        SetViewportOrgEx(hDC, 0, 0, nullptr);
        return;
    }
    SetMapMode(hDC, MM_ANISOTROPIC);
    SetWindowExtEx(hDC, static_cast<int>(pRect->Width() * m_dMappingRate), pRect->Height(), nullptr);
    SetViewportExtEx(hDC, pRect->Width(), -pRect->Height(), nullptr);
    SetViewportOrgEx(hDC, 0, pRect->Height(), nullptr);
}

int CWavePaint::ColumnOfPoint(long long point) const
{
    // As the anisotropic mapping rounds: to the nearest pixel, halves away from zero.
    return static_cast<int>(std::clamp<long long>(std::llround(static_cast<double>(point) / m_dMappingRate), -0x10000, 0x10000));
}

void CWavePaint::CalcRectInWindow(DWORD dwFirst, DWORD dwLast, RECT* pRect)
{
    if (!pRect) return;
    const int width = m_rectInUse.Width();
    *pRect = RECT{0, 1, 0, std::max<LONG>(1, m_rectInUse.Height() - 1)};
    if (m_nNotch <= 0 || dwFirst >= dwLast) return;
    const long long first = static_cast<long long>(dwFirst / static_cast<DWORD>(m_nNotch)) - m_dwStart;
    const long long last = static_cast<long long>(dwLast / static_cast<DWORD>(m_nNotch)) - m_dwStart;
    pRect->left = std::clamp(ColumnOfPoint(first), 0, width);
    pRect->right = std::clamp(ColumnOfPoint(last), 0, width);
}

void CWavePaint::PaintVirtualSide(HDC hDC, HPEN hPen)
{
    const int width = m_rectInUse.Width();
    const int height = m_rectInUse.Height();
    ChangeMappingMode(hDC, &m_rectInUse, 0);
    const HGDIOBJ old = SelectObject(hDC, hPen);
    for (int x : {0, width - 1}) {
        MoveToEx(hDC, x, 0, nullptr);
        LineTo(hDC, x, height);
    }
    if (old) SelectObject(hDC, old);
}

void CWavePaint::PaintVirtualBgd(HDC hDC, HBRUSH hBrush, HPEN hPen, int nFrom, int nTo)
{
    const int width = m_rectInUse.Width();
    const int height = m_rectInUse.Height();
    ChangeMappingMode(hDC, &m_rectInUse, 0);
    const int left = std::clamp(ColumnOfPoint(nFrom), 0, width);
    const int right = nTo >= static_cast<int>(width * m_dMappingRate) ? width : std::clamp(ColumnOfPoint(nTo), 0, width);
    const int dataEnd = std::clamp(ColumnOfPoint(m_nVisible), left, right);
    const RECT data{left, 0, dataEnd, height};
    const RECT beyond{dataEnd, 0, right, height};
    FillRect(hDC, &data, hBrush);
    FillRect(hDC, &beyond, m_hGreyBrush);
    std::vector<int> rows = {0, height - 1, height - height / 2};
    if (m_nChannels == 2) {
        rows.push_back(height - 3 * height / 4);
        rows.push_back(height - height / 4);
    }
    const HGDIOBJ old = SelectObject(hDC, hPen);
    for (int row : rows) {
        MoveToEx(hDC, left, row, nullptr);
        LineTo(hDC, right, row);
    }
    if (old) SelectObject(hDC, old);
}

void CWavePaint::PaintVirtualWave(HDC hDC, HPEN hPen, DWORD dwStartPoint, int x, int count)
{
    const int height = m_rectInUse.Height();
    ChangeMappingMode(hDC, &m_rectInUse, 1);
    const HGDIOBJ old = SelectObject(hDC, hPen);
    const double largest = std::max(1, m_nMaxValue);
    for (int channel = 0; channel < m_nChannels; ++channel) {
        const double centre = m_nChannels == 2 ? (channel == 0 ? 3.0 * height / 4 : height / 4.0) : height / 2.0;
        const double scale = m_nChannels == 2 ? height / 4.0 : height / 2.0;
        for (int i = 0; i < count; ++i) {
            const long long point = static_cast<long long>(dwStartPoint) + i;
            const long long index = point - m_dwStart;
            if (index < 0 || index >= static_cast<long long>(m_points.size())) break;  // the data ends here
            const Envelope& e = m_points[static_cast<size_t>(index)];
            // Odd points take the largest values, even ones the smallest: the line zig-zags.
            const int value = point % 2 ? (channel == 0 ? e.max1 : e.max2) : (channel == 0 ? e.min1 : e.min2);
            const double y = centre + std::clamp(value / largest * m_dVerticalInUse, -1.0, 1.0) * scale;
            if (i == 0) MoveToEx(hDC, x + i, static_cast<int>(y), nullptr);
            else LineTo(hDC, x + i, static_cast<int>(y));
        }
    }
    if (old) SelectObject(hDC, old);
    ChangeMappingMode(hDC, &m_rectInUse, 0);
}

void CWavePaint::RedrawPoints(int from, int to)
{
    const int capacity = static_cast<int>(m_rectInUse.Width() * m_dMappingRate);
    from = std::clamp(from, 0, capacity);
    to = std::clamp(to, from, capacity);
    // Every segment that may touch the repainted columns is drawn again over them.
    const int margin = 2 * m_nStep + 2;
    PaintVirtualBgd(m_hWorkDC, m_hBrush, m_hLinePen, from, to);
    const int first = std::max(0, from - margin);
    const int last = std::min(m_nVisible, to + margin);
    if (last > first) PaintVirtualWave(m_hWorkDC, m_hPen, m_dwStart + static_cast<DWORD>(first), first, last - first);
}

void CWavePaint::PrepareVirtualWave(HBRUSH hBrush, HPEN hPen, HPEN hLinePen)
{
    if (!m_hWorkDC) return;
    CWavePrepare* prepare = m_pPrepareInUse;
    const int width = m_rectInUse.Width();
    const int height = m_rectInUse.Height();
    const int capacity = static_cast<int>(width * m_dMappingRate);
    const DWORD total = prepare ? prepare->GetTotalPointNum() : 0;
    m_nVisible = m_dwStart < total ? static_cast<int>(std::min<DWORD>(static_cast<DWORD>(capacity), total - m_dwStart)) : 0;
    const KELMSOUNDINFO format = prepare ? prepare->GetSoundInfo() : KELMSOUNDINFO{};
    m_nChannels = format.dwChannels == 2 ? 2 : 1;
    m_nMaxValue = prepare ? prepare->GetMaxDataValue() : 32767;

    m_points.clear();
    if (m_nVisible > 0) {
        const int held = prepare->PrepareDispData(m_dwStart, m_nVisible);
        m_points.resize(static_cast<size_t>(held));
        for (Envelope& e : m_points) prepare->GetNextDispData(1, &e.max1, &e.max2);
        prepare->PrepareDispData(m_dwStart, m_nVisible);
        for (Envelope& e : m_points) prepare->GetNextDispData(0, &e.min1, &e.min2);
        m_nVisible = held;
    }

    const long long delta = static_cast<long long>(m_dwStart) - m_dwPrevStart;
    if (!m_bFullPass && m_bHavePrevious && delta == 0 && m_nVisible == m_nPrevVisible) {
        BitBlt(m_hWorkDC, 0, 0, width, height, m_hSavedDC, 0, 0, SRCCOPY);
    } else if (!m_bFullPass && m_bHavePrevious && std::llabs(delta) < capacity) {
        // Shift what was drawn and draw only what comes into view, and the edges.
        ChangeMappingMode(m_hWorkDC, &m_rectInUse, 0);
        BitBlt(m_hWorkDC, static_cast<int>(-delta / m_nStep), 0, width, height, m_hSavedDC, 0, 0, SRCCOPY);
        const int margin = 2 * m_nStep + 2;
        if (delta >= 0) {
            RedrawPoints(0, margin);
            const long long previousLast = static_cast<long long>(m_dwPrevStart) + m_nPrevVisible - 1 - m_dwStart;
            RedrawPoints(static_cast<int>(std::max<long long>(0, previousLast - margin)), capacity);
        } else {
            RedrawPoints(0, static_cast<int>(-delta) + margin);
            RedrawPoints(m_nVisible - margin, capacity);
        }
    } else {
        PaintVirtualBgd(m_hWorkDC, hBrush, hLinePen, 0, capacity);
        if (m_nVisible > 0) PaintVirtualWave(m_hWorkDC, hPen, m_dwStart, 0, m_nVisible);
    }
    ChangeMappingMode(m_hWorkDC, &m_rectInUse, 0);
    BitBlt(m_hSavedDC, 0, 0, width, height, m_hWorkDC, 0, 0, SRCCOPY);
    PaintVirtualSide(m_hWorkDC, hLinePen);
    m_bHavePrevious = true;
    m_dwPrevStart = m_dwStart;
    m_nPrevVisible = m_nVisible;
}

std::string CWavePaint::GetWaveText(int nChars)
{
    CWavePrepare* prepare = nullptr;
    DWORD start = 0;
    int notch = 0;
    int step = 2;
    int width = 0;
    DWORD select[2] = {0, 0};
    DWORD cursor = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        prepare = m_pPrepare;
        start = m_dwStartRequest;
        notch = m_nNotchRequest;
        step = m_nStepRequest;
        width = m_rect.Width();
        select[0] = m_dwSelectFirst;
        select[1] = m_dwSelectLast;
        cursor = m_dwCurLine;
    }
    const int chars = std::max(0, nChars);
    if (!prepare || notch <= 0) return std::string();
    const KELMSOUNDINFO format = prepare->GetSoundInfo();
    const int channels = format.dwChannels == 2 ? 2 : 1;
    const int largest = prepare->GetMaxDataValue();
    const DWORD total = prepare->GetTotalPointNum();
    const long long visible = start < total ? std::min<long long>(static_cast<long long>(width) * step, total - start) : 0;
    std::vector<std::string> lines(static_cast<size_t>(channels), std::string(static_cast<size_t>(chars), ' '));
    std::string markers(static_cast<size_t>(chars), ' ');
    static const char kLevels[] = " .:-=+*#";
    for (int i = 0; i < chars; ++i) {
        const long long first = i * visible / chars;
        const long long last = std::max(first + 1, (i + 1) * visible / chars);  // one point at least
        int magnitude[2] = {0, 0};
        bool any = false;
        for (long long k = first; k < last && k < visible; ++k) {
            CPaintData point;
            const unsigned long long at = (start + static_cast<unsigned long long>(k)) * static_cast<unsigned>(notch);
            if (at > kAllBits || !prepare->GetMaxMinData(static_cast<DWORD>(at), notch, &point)) break;
            any = true;
            magnitude[0] = std::max({magnitude[0], std::abs(point.m_iMax1), std::abs(point.m_iMin1)});
            magnitude[1] = std::max({magnitude[1], std::abs(point.m_iMax2), std::abs(point.m_iMin2)});
        }
        for (int c = 0; c < channels && any; ++c)
            lines[static_cast<size_t>(c)][static_cast<size_t>(i)] =
                kLevels[std::clamp(magnitude[c] * 8 / (largest + 1), 0, 7)];
        const unsigned long long fromByte = (start + static_cast<unsigned long long>(first)) * static_cast<unsigned>(notch);
        const unsigned long long toByte = (start + static_cast<unsigned long long>(last)) * static_cast<unsigned>(notch);
        if (select[0] < select[1] && select[0] < toByte && select[1] > fromByte) markers[static_cast<size_t>(i)] = '=';
        if (cursor >= fromByte && cursor < toByte) markers[static_cast<size_t>(i)] = '|';
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text + markers + "\n";
}

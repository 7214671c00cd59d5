// The waveform display: the envelope of a WAV file with a selection, a cursor line and
// horizontal and vertical zoom, drawn on a paint thread of its own into device-independent
// bitmaps of the canvas and copied into a window; and the same picture as text.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "lib/audio/CWavePrepare.h"
#include "lib/audio/WorkerThread.h"
#include "platform/canvas/CRect.h"
#include "platform/canvas/Gdi.h"

/// Draws the points of a lent CWavePrepare. Setters run on the caller's thread and only
/// store requests (under the painter's lock); the paint thread takes them at its next pass.
/// Requests that arrive while a pass paints are merged into one further pass. The virtual
/// operations from OnPaintRemake on run on the paint thread; a derived painter overrides
/// OnPaintPureWave and OnPaintConclude, and must call Delete in its own destructor so that
/// the thread has ended before its overrides go.
class CWavePaint {
public:
    CWavePaint();

    /// Stores the window, binds the preparer, sets the rectangle, notch (also on the
    /// preparer) and two points per pixel, and makes the bitmaps of 1, 4 or 8 bits (others
    /// count as 8). 0 when created already or for a notch of 0 or less.
    virtual int CreatePainter(HWND hWnd, CWavePrepare* pPrepare, CRect* pRect, int nNotchBytes, int nBitsPerPixel);
    /// Tells the paint thread to end, waits until it has, and frees bitmaps, contexts, pen
    /// and brush; CreatePainter may follow.
    virtual void Delete();
    virtual void SetWavePrepare(CWavePrepare* pPrepare);
    /// Copies the rectangle, widened to a multiple of 8 pixels; remake and full repaint.
    virtual void SetPaintRect(CRect* pRect);
    /// Each value unless it is 0xFFFFFFFF, held to the total bytes.
    virtual void SetSelectRange(DWORD dwFirst, DWORD dwLast);
    virtual void GetSelectRange(DWORD* pFirst, DWORD* pLast);
    /// The cursor line position in bytes, held to the total bytes.
    virtual void SetCurLineBytes(DWORD dwBytes);
    virtual DWORD GetCurLineBytes();
    /// 1.0 or 2.0 points per pixel.
    virtual double GetMappingRate();
    /// Non-zero: one point per pixel; 0: two.
    virtual void SetMappingRate(int nOne);
    virtual double GetVerticalRate();
    /// Values are multiplied by it before they are drawn; full repaint.
    virtual void SetVerticalRate(double dRate);
    virtual int GetNotchBytes();
    /// 0 or less is refused (the notch stays); full repaint.
    virtual void SetNotchBytes(int nBytes);
    virtual DWORD GetPaintStartPos();
    virtual DWORD GetPaintStartBytes();
    /// Start point = bytes / notch rounded up, raised to a multiple of the points per pixel.
    virtual void SetPaintStartBytes(DWORD dwBytes);
    virtual KELMSOUNDINFO GetSoundInfo();
    /// Wakes the paint thread, starting it the first time; nothing before CreatePainter.
    virtual void PaintRequire();
    virtual ~CWavePaint();

    // The paint thread's steps.
    /// Recreates both bitmaps for the current rectangle.
    virtual void OnPaintRemake();
    virtual void OnPaintPureWave();
    /// The selection, then the cursor column inverted.
    virtual void OnPaintAddition(HDC hDC);
    /// Copies the work bitmap into the window at the paint rectangle.
    virtual void OnPaintConclude(HDC hDC);
    /// Colours the selection (colour index 202).
    virtual void PaintSelectRect();
    /// A vertical line at a byte position; without a pen the 1-pixel column is inverted.
    virtual void PaintLine(HDC hDC, HPEN hPen, DWORD dwBytes);
    /// On an 8-bit work bitmap: white takes the colour, black 200, others OR it in; other
    /// depths are inverted.
    virtual void ChangeDIBRectColor(RECT* pRect, BYTE colour);
    /// On: x in points (window extent width x mapping rate), y upwards from the bottom; off:
    /// one unit one pixel.
    virtual void ChangeMappingMode(HDC hDC, CRect* pRect, int bOn);
    /// The pixel columns of a byte range, rows 1 ... height - 1; zero width outside the view.
    virtual void CalcRectInWindow(DWORD dwFirst, DWORD dwLast, RECT* pRect);
    virtual void PaintVirtualSide(HDC hDC, HPEN hPen);
    virtual void PrepareVirtualWave(HBRUSH hBrush, HPEN hPen, HPEN hLinePen);
    /// Points from..to (from the start point) on the brush, grey beyond the last point, and
    /// the border, centre and channel lines over those columns.
    virtual void PaintVirtualBgd(HDC hDC, HBRUSH hBrush, HPEN hPen, int nFrom, int nTo);
    /// The envelope of `count` points from startPoint, drawn from x points into the view.
    virtual void PaintVirtualWave(HDC hDC, HPEN hPen, DWORD dwStartPoint, int x, int count);

    /// The picture as text: per channel a line of nChars characters, each the largest
    /// magnitude of the visible points it covers on eight levels (" .:-=+*#"), then a marker
    /// line ('=' under the selection, '|' at the cursor). Lines end with '\n'.
    std::string GetWaveText(int nChars);

protected:
    /// The pixel column of a point counted from the start point.
    int ColumnOfPoint(long long point) const;
    /// Repaints the background and the envelope over points [from, to) of the view.
    void RedrawPoints(int from, int to);
    HBITMAP MakeBitmap(void** bits);
    void FreeBitmaps();

    static DWORD WINAPI PaintThread(LPVOID self);
    void PaintPass();

    // Requests, under m_lock.
    std::mutex m_lock;
    HWND m_hWnd = nullptr;
    CWavePrepare* m_pPrepare = nullptr;
    CRect m_rect;
    int m_nNotchRequest = 0;
    DWORD m_dwStartRequest = 0;
    int m_nStepRequest = 2;
    double m_dVerticalRate = 1.0;
    DWORD m_dwSelectFirst = 0;
    DWORD m_dwSelectLast = 0;
    DWORD m_dwCurLine = 0;
    bool m_bRemake = false;
    bool m_bFullRepaint = true;
    bool m_bCreated = false;
    int m_nBitsPerPixel = 8;

    // The paint thread and its event.
    kelm::audio::ThreadHandle m_hThread;
    HANDLE m_hEvent = nullptr;
    std::atomic<bool> m_bQuit{false};
    std::atomic<bool> m_bPending{false};  // a pass is asked for

    // In use by the paint thread (and by CreatePainter and Delete while it does not run).
    int m_nNotch = 0;
    DWORD m_dwStart = 0;
    int m_nStep = 2;
    double m_dMappingRate = 2.0;
    double m_dVerticalInUse = 1.0;
    CRect m_rectInUse;
    CWavePrepare* m_pPrepareInUse = nullptr;
    int m_nMaxValue = 32767;
    int m_nChannels = 1;
    int m_nVisible = 0;
    struct Envelope {
        int max1, min1, max2, min2;
    };
    std::vector<Envelope> m_points;  // the visible points, loaded through the cache each pass
    bool m_bFullPass = true;
    bool m_bHavePrevious = false;
    DWORD m_dwPrevStart = 0;
    int m_nPrevVisible = 0;
    DWORD m_dwSelectInUse[2] = {0, 0};
    DWORD m_dwCurLineInUse = 0;
    HDC m_hWorkDC = nullptr;
    HBITMAP m_hWork = nullptr;
    BYTE* m_pWorkBits = nullptr;
    HDC m_hSavedDC = nullptr;
    HBITMAP m_hSaved = nullptr;
    HPEN m_hPen = nullptr;
    HPEN m_hLinePen = nullptr;
    HBRUSH m_hBrush = nullptr;
    HBRUSH m_hGreyBrush = nullptr;
};

// The waveform strip of the phrase splitting dialog: the waveform display with a time ruler
// above it, a red split line where the phrase will be cut and an inverted play line.
#pragma once

#include <memory>

#include "lib/audio/CWavePaint.h"

/// What the painter needs of the dialog that owns it.
class ISplitWaveOwner {
public:
    virtual ~ISplitWaveOwner() = default;
    /// The owner's window; null before it is made and after it has gone.
    virtual HWND GetOwnerWindow() = 0;
    /// Called on the paint thread at the start of every pass while the window exists: the
    /// owner keeps the play position in view and sets the play line (SetPlayLineBytes,
    /// SetPaintStartBytes), which the pass after this one shows.
    virtual void UpdateViewPosition() = 0;
};

/// The base painter with a ruler: "hh:mm:ss" labels every ruler step, a tick of 70 % of the
/// ruler height at each label and half-way, ticks of half that at the tenths. The split
/// line is the base's current line (SetCurLineBytes).
///
/// Threads: the owner's thread calls the setters (SetPlayLineBytes, SetRulerStep,
/// SetRulerFreeStart, RequestRulerRedraw) and the base's; like the base's they only store
/// requests under the painter's lock, and the paint thread takes them at its next pass
/// (PaintRequire asks for one). The ruler's objects and bitmap, made by CreateWithRuler and
/// freed by Delete while no pass runs, belong to the paint thread in between.
class CSplitWavePaint : public CWavePaint {
public:
    explicit CSplitWavePaint(ISplitWaveOwner* pOwner);

    /// The painter over the owner's window, its ruler bitmap (1 bit, background then
    /// foreground colour) for `pRulerRect` (owner's client coordinates), the ruler's brush,
    /// pen and font and a step of 1,000 ms. 1; 0 without an owner window, for a notch of 0 or
    /// less or when created already.
    int CreateWithRuler(CWavePrepare* pPrepare, CRect* pRect, CRect* pRulerRect, int nNotchBytes, int nBitsPerPixel);
    /// The play line's position in bytes (drawn inverted; past the data it is not drawn).
    void SetPlayLineBytes(DWORD dwBytes);
    /// The ruler step in ms; -1 chooses it from the notch size: a round step near what 300
    /// notches last (1,000 ms for 500 ms or less).
    void SetRulerStep(int nMills);
    int GetRulerStep();
    /// Non-zero: the first label at the left edge; 0: labels on multiples of the step.
    void SetRulerFreeStart(int bFree);
    int IsRulerFreeStart();
    /// The ruler is drawn anew at the next pass, which this asks for.
    void RequestRulerRedraw();

    /// Milliseconds of `dwBytes` in the wave's format (truncated); 0 without a format.
    DWORD BytesToMills(DWORD dwBytes);
    /// Points (notches) of `dwMills` ms at the notch size in effect; 0 without a format.
    DWORD MillsToPoint(DWORD dwMills);
    /// MillsToPoint less the paint start point: the ruler x (in points) of a time.
    int MillsToRulerX(DWORD dwMills);

    void Delete() override;
    ~CSplitWavePaint() override;

    void OnPaintPureWave() override;
    /// The play line inverted, the split line in red, then the ruler (no selection).
    void OnPaintAddition(HDC hDC) override;
    /// The waveform, then the ruler into its rectangle.
    void OnPaintConclude(HDC hDC) override;

    /// The ruler bitmap (null before CreateWithRuler): tests and text front ends read it.
    HBITMAP GetRulerBitmap() const { return m_hRulerBitmap; }

protected:
    /// Draws the ruler bitmap for the time at the paint start. Paint thread.
    void PaintRuler();

    /// The ruler bitmap's header with its two colours.
    struct RulerInfo {
        BITMAPINFOHEADER header;
        RGBQUAD colours[2];
    };
    /// Frees the ruler's context, bitmap and objects (not the stock font).
    void FreeRuler();
    /// Bytes per second of the wave; 0 without a format.
    DWORD BytesPerSecond();

    // Set by CreateWithRuler and Delete while no pass runs; the paint thread's in between.
    ISplitWaveOwner* m_pOwner;
    CRect m_rectRuler;
    HBRUSH m_hRulerBrush = nullptr;
    HPEN m_hRulerPen = nullptr;
    HFONT m_hRulerFont = nullptr;  // the stock system font: never deleted
    char m_szLabel[20] = {};
    BOOL m_bRulerRedraw = TRUE;
    long long m_llLastRulerStart = -1;
    long long m_llLastRulerStep = -1;
    HDC m_hRulerDC = nullptr;
    HBITMAP m_hRulerBitmap = nullptr;
    HGDIOBJ m_hRulerOldBitmap = nullptr;
    std::unique_ptr<RulerInfo> m_pRulerInfo;
    void* m_pRulerBits = nullptr;
    COLORREF m_crRulerBack = RGB(200, 200, 255);
    COLORREF m_crRulerFore = RGB(0, 0, 255);
    BOOL m_bRulerFreeStart = FALSE;
    DWORD m_dwPlayLine = 0;
    HPEN m_hSplitPen = nullptr;
    int m_nRulerStep = 1000;
    bool m_bRulerCreated = false;
};

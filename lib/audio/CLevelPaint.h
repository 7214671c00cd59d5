// The segmented peak level meter of the main view: one or two channels, a held peak line and
// a dB scale, drawn on the canvas into a rectangle of a window, and the same levels as text
// for the terminal front end.
#pragma once

#include <mutex>
#include <string>

#include "platform/WinTypes.h"
#include "platform/canvas/CRect.h"
#include "platform/canvas/Gdi.h"

/// A level meter fed with the PCM blocks being recorded or played. Owns its two memory
/// pictures (the one being drawn and the fully lit stock picture), its font and pen.
/// Thread use: fed (DisplayLevelMeter) from the library's audio threads, set up from the UI
/// thread; one lock guards settings, levels and drawing, and a block is measured outside it.
/// Any size, level or interval gives a picture (an empty rectangle draws nothing).
class CLevelPaint {
public:
    CLevelPaint();
    virtual ~CLevelPaint();
    CLevelPaint(const CLevelPaint&) = delete;
    CLevelPaint& operator=(const CLevelPaint&) = delete;

    /// Stores the window, rectangle and sound parameters, builds the pictures and shows the
    /// unlit meter. 1, or 0 when created already.
    int Create(HWND hWnd, CRect* pRect, int nChannels, int nSamplesPerSec, int nBytesPerSample);
    /// New rectangle (null: empty); the pictures are rebuilt once created.
    void SetPaintRect(CRect* pRect);
    /// Channels (1 or 2; others count as the nearer), rate (at least 1) and bytes per sample
    /// (1, else 2); levels measured from then on use them.
    void SetSoundParam(int nChannels, int nSamplesPerSec, int nBytesPerSample);
    /// 1: green, yellow, red; 0: white to blue. Rebuilds and repaints.
    void SetColorType(int nType);
    int GetColorType();
    /// Non-zero: a one-pixel gap between segments. Rebuilds and repaints.
    void SetDrawNotchLine(int bDraw);
    /// Non-zero shows the dB scale (where it fits).
    void ShowdB(int bShow);
    /// The lowest level shown becomes -|fDecibel|, at least 1 dB below full scale; levels are
    /// cleared and the pictures rebuilt.
    void SetMinimumDecibel(float fDecibel);
    /// The time a peak is held, in ms (a negative time counts as 0); levels are cleared.
    void SetPaintInterval(int nMilliseconds);
    /// Measures a block (interleaved samples), paints, then clears the current peaks; with
    /// null data, clears all levels and paints.
    void DisplayLevelMeter(const BYTE* pData, int nBytes);
    /// Paints the present levels again.
    void DisplayLevelMeter();
    /// All levels to the lowest level, hold counters to 0.
    void ClearValue();
    /// Frees the pictures, font and pen; Create may follow.
    void Delete();

    /// The levels as text, one line per channel shown: the current and held level in whole
    /// dB and a bar of `nChars` characters ('#' lit, '-' unlit, '|' at the held peak).
    std::string GetLevelText(int nChars);

private:
    struct Channel {
        int iPeak = 0;        // current peak magnitude
        int iHeldPeak = 0;    // held peak magnitude
        long long nHoldBytes = 0;  // bytes since the held peak was taken
        float fdB = -50.0f;
        float fHelddB = -50.0f;
    };

    void CalcValueLocked();
    void RebuildLocked();
    void PaintLocked();
    void ClearValueLocked();
    void FreePicturesLocked();
    float ToDecibelLocked(int peak) const;
    /// The pixels of the meter's length that a level lights.
    int LitLengthLocked(float dB, int length) const;
    void DrawScaleLocked();

    std::mutex m_lock;
    HWND m_hWnd = nullptr;
    CRect m_rect;
    bool m_bCreated = false;
    int m_nChannels = 2;
    int m_nSamplesPerSec = 44100;
    int m_nBytesPerSample = 2;
    bool m_bVertical = true;
    bool m_bShowdB = true;
    bool m_bScaleFits = false;
    bool m_bNotchLine = true;
    int m_nColorType = 1;
    float m_fMinimumdB = -50.0f;
    int m_nMinimumdB = 50;
    int m_nIntervalMs = 800;
    long long m_nHoldByteCount = 0;
    Channel m_channels[2];
    int m_nLength = 0;          // the meter's length in pixels
    int m_nThickness = 2;       // segment thickness
    int m_nSegments = 0;
    int m_nScaleStep = 10;      // dB between scale marks
    int m_nMarks = 0;
    int m_nMarkSpacing = 0;     // pixels
    HDC m_hPictureDC = nullptr;
    HBITMAP m_hPicture = nullptr;
    HDC m_hStockDC = nullptr;
    HBITMAP m_hStock = nullptr;
    HFONT m_hFont = nullptr;
    COLORREF m_textColor = 0;
    HPEN m_hPen = nullptr;
};

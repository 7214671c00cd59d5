// The system's numbers: the frame model's metrics, the work area, the fonts and colours of
// the desktop and the high-contrast switch. They are the same on every machine until set:
// tests set them in code, the terminal front end sets the work area from the terminal.
//
// Calls are thread-safe.
#pragma once

#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"

#define SPI_GETICONTITLELOGFONT 0x001Fu
#define SPI_SETICONTITLELOGFONT 0x0022u
#define SPI_GETNONCLIENTMETRICS 0x0029u
#define SPI_SETNONCLIENTMETRICS 0x002Au
#define SPI_SETWORKAREA 0x002Fu
#define SPI_GETWORKAREA 0x0030u
#define SPI_GETHIGHCONTRAST 0x0042u
#define SPI_SETHIGHCONTRAST 0x0043u

#define HCF_HIGHCONTRASTON 0x00000001u

struct NONCLIENTMETRICSA {
    UINT cbSize;
    int iBorderWidth;
    int iScrollWidth;
    int iScrollHeight;
    int iCaptionWidth;
    int iCaptionHeight;
    LOGFONTA lfCaptionFont;
    int iSmCaptionWidth;
    int iSmCaptionHeight;
    LOGFONTA lfSmCaptionFont;
    int iMenuWidth;
    int iMenuHeight;
    LOGFONTA lfMenuFont;
    LOGFONTA lfStatusFont;
    LOGFONTA lfMessageFont;
};
typedef NONCLIENTMETRICSA NONCLIENTMETRICS;

struct HIGHCONTRASTA {
    UINT cbSize;
    DWORD dwFlags;
    LPSTR lpszDefaultScheme;
};
typedef HIGHCONTRASTA HIGHCONTRAST;

/// Reads (SPI_GET*) or sets (SPI_SET*) a system parameter. NONCLIENTMETRICSA and
/// HIGHCONTRASTA need their cbSize (`param` for the first is its size too); FALSE with
/// ERROR_INVALID_PARAMETER for a wrong size, a null pointer or an action not kept here.
/// SPI_SETWORKAREA also sets the screen to the work area's right and bottom edges.
BOOL SystemParametersInfoA(UINT action, UINT param, LPVOID value, UINT winIni) noexcept;
#define SystemParametersInfo SystemParametersInfoA

// GetSysColor indices.
#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_ACTIVEBORDER 10
#define COLOR_INACTIVEBORDER 11
#define COLOR_APPWORKSPACE 12
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_BTNSHADOW 16
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_INACTIVECAPTIONTEXT 19
#define COLOR_BTNHIGHLIGHT 20
#define COLOR_3DFACE COLOR_BTNFACE

/// The colour (0x00BBGGRR) of a display element: the classic scheme (as SetSysColors left
/// it), or black and white while high contrast is on. 0 for an unknown index.
DWORD GetSysColor(int index) noexcept;
/// Sets colours of the scheme (elements: COLOR_* indices; unknown ones are passed over).
/// No window is told (Win32 sends WM_SYSCOLORCHANGE), and the brushes GetSysColorBrush
/// made keep their colour. FALSE with ERROR_INVALID_PARAMETER for null arrays.
BOOL SetSysColors(int count, const INT* elements, const DWORD* colors) noexcept;

#define RGB(r, g, b) \
    (static_cast<DWORD>(static_cast<BYTE>(r) | (static_cast<WORD>(static_cast<BYTE>(g)) << 8) | \
                        (static_cast<DWORD>(static_cast<BYTE>(b)) << 16)))

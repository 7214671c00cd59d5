// The visual-styles theme library's entries, as a program resolves them by name from
// "UxTheme.dll" when that library is present (Linux has none; tests supply one). Only the
// types and numbers a caller needs: nothing here is implemented.
#pragma once

#include "platform/canvas/Gdi.h"

typedef void* HTHEME;

#define BP_PUSHBUTTON 1
#define PBS_NORMAL 1
#define PBS_HOT 2
#define PBS_PRESSED 3
#define PBS_DISABLED 4
#define PBS_DEFAULTED 5

extern "C" {
typedef HTHEME (*PFN_OpenThemeData)(HWND window, LPCWSTR classList);
typedef LONG (*PFN_CloseThemeData)(HTHEME theme);
typedef HBRUSH (*PFN_GetThemeSysColorBrush)(HTHEME theme, int colorId);
typedef LONG (*PFN_DrawThemeBackground)(HTHEME theme, HDC dc, int partId, int stateId, const RECT* rect,
                                        const RECT* clipRect);
typedef LONG (*PFN_GetThemeBackgroundContentRect)(HTHEME theme, HDC dc, int partId, int stateId,
                                                  const RECT* boundingRect, RECT* contentRect);
}

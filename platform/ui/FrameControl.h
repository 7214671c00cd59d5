// The classic faces of controls drawn by their owners: the push-button frame, a rectangle's
// outline and the dotted focus rectangle, in the system colours (SystemParameters.h).
//
// Design notes:
// (1) DrawFrameControl (DFC_BUTTON, DFCS_BUTTONPUSH) fills the rectangle with COLOR_BTNFACE
//     and draws a two-pixel edge: raised (COLOR_BTNHIGHLIGHT top and left, COLOR_BTNSHADOW
//     inside and COLOR_WINDOWFRAME outside at the bottom and right), or with DFCS_PUSHED
//     a flat one-pixel COLOR_BTNSHADOW frame. DFCS_HOT draws the same face. With
//     DFCS_ADJUSTRECT the rectangle is also shrunk to the content inside the edge.
// (2) DrawFocusRect inverts every other pixel of the rectangle's outline, so drawing it twice
//     takes it away again.
// Calls are thread-safe; rectangles exclude their right and bottom edges.
#pragma once

#include "platform/canvas/Gdi.h"

#define DFC_BUTTON 4u
#define DFCS_BUTTONPUSH 0x0010u
#define DFCS_PUSHED 0x0200u
#define DFCS_HOT 0x1000u
#define DFCS_ADJUSTRECT 0x2000u

/// Draws a frame control (design note 1); FALSE for an unknown context, a null rectangle or
/// a kind other than a push button.
BOOL DrawFrameControl(HDC dc, LPRECT rect, UINT type, UINT state) noexcept;
/// A one-pixel outline of the rectangle in the brush's colour; 0 for an unknown brush or context.
int FrameRect(HDC dc, const RECT* rect, HBRUSH brush) noexcept;
/// Inverts the dotted outline of the rectangle (design note 2).
BOOL DrawFocusRect(HDC dc, const RECT* rect) noexcept;

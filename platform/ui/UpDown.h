// The up-down control ("msctls_updown32"), headless: its range, position and buddy, its
// messages and notices as on Win32, and the framework's wrapper. The terminal front end
// reads the state and draws it.
//
// Design notes:
// (1) Range: an upper and a lower end, in either order (UDM_SETRANGE's low word is the
//     upper end, its high word the lower one, as callers write them with MAKELONG); at first
//     upper 0 and lower 100. The position always lies between them: a position set outside
//     is clamped to the nearer end. "Up" steps toward the upper end (+1 when it lies above
//     the lower one, else -1), "down" toward the lower end.
// (2) A step (Up or Down while focused and enabled, UDS_HORZ: Right or Left, or a click on
//     the control's upper or lower half) first sends WM_NOTIFY UDN_DELTAPOS to the parent
//     (NMUPDOWN: the position and the step's delta); a non-zero answer refuses the step.
//     Otherwise the position moves, clamped at the ends (UDS_WRAP: round to the other
//     end), and the parent gets WM_VSCROLL (UDS_HORZ: WM_HSCROLL) with SB_THUMBPOSITION and
//     the position, then SB_ENDSCROLL when the key is released. The notices come at every
//     step, also at an end where the position stays, so a parent that only wants the
//     direction (step through a list) hears each press.
// (3) Buddy: UDM_SETBUDDY's window, or with UDS_AUTOBUDDY the window made before the
//     control; with UDS_SETBUDDYINT the buddy's text shows the position in decimal.
#pragma once

#include "platform/res/ResourceDefs.h"
#include "platform/ui/CWnd.h"
#include "platform/ui/WinUser.h"

#define UPDOWN_CLASSA "msctls_updown32"

#define UDS_WRAP 0x0001
#define UDS_SETBUDDYINT 0x0002
#define UDS_ALIGNRIGHT 0x0004
#define UDS_ALIGNLEFT 0x0008
#define UDS_AUTOBUDDY 0x0010
#define UDS_ARROWKEYS 0x0020
#define UDS_HORZ 0x0040
#define UDS_NOTHOUSANDS 0x0080

#define UDM_SETRANGE (WM_USER + 101)
#define UDM_GETRANGE (WM_USER + 102)
#define UDM_SETPOS (WM_USER + 103)
#define UDM_GETPOS (WM_USER + 104)
#define UDM_SETBUDDY (WM_USER + 105)
#define UDM_GETBUDDY (WM_USER + 106)
#define UDM_SETRANGE32 (WM_USER + 111)
#define UDM_GETRANGE32 (WM_USER + 112)
#define UDM_SETPOS32 (WM_USER + 113)
#define UDM_GETPOS32 (WM_USER + 114)

#define UD_MAXVAL 0x7fff
#define UD_MINVAL (-UD_MAXVAL)

#define UDN_FIRST (0U - 721U)
#define UDN_DELTAPOS (UDN_FIRST - 1)

/// What UDN_DELTAPOS carries: the position before the step and the step.
struct NMUPDOWN {
    NMHDR hdr;
    int iPos;
    int iDelta;
};
typedef NMUPDOWN* LPNMUPDOWN;

/// The framework's up-down control: thin calls of the messages above. UI thread only.
class CSpinButtonCtrl : public CWnd {
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    /// `lower` and `upper` in either order (design note 1).
    void SetRange(short lower, short upper);
    void SetRange32(int lower, int upper);
    void GetRange(int& lower, int& upper) const;
    void GetRange32(int& lower, int& upper) const;
    /// The previous position.
    int SetPos(int position);
    int SetPos32(int position);
    int GetPos() const;
    int GetPos32(LPBOOL error = nullptr) const;
    CWnd* SetBuddy(CWnd* buddy);
    CWnd* GetBuddy() const;
};

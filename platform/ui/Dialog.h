// Dialogs from templates (platform/res/ResourceFormats.h): the "#32770" window with its
// controls placed from dialog units through the dialog font, modal runs with their own
// message loop, and the dialog manager's keys.
//
// Design notes:
// (1) A template is built whole or not at all: a control of an unknown class, a broken
//     template or a control that refuses its creation destroys what was made, traces why
//     and fails (null from CreateDialog*, -1 from DialogBox*). An absent template gives
//     ERROR_RESOURCE_NAME_NOT_FOUND.
// (2) Dialog units: x and cx count quarters of the dialog font's average character width,
//     y and cy eighths of its height (platform/ui/Font.h's cell model), so a template gives
//     the same pixels everywhere. The template's x and y place the dialog's window, its cx
//     and cy size the client area; controls are placed in the client area.
// (3) Creation: the dialog window (hidden), WM_SETFONT, the controls in template order,
//     the DLGINIT list of the same name filled into its combo and list boxes, then
//     WM_INITDIALOG (wParam: the first tab stop; an answer of TRUE gives it the focus), and
//     the window shown when the template says WS_VISIBLE. DialogBox* always shows it.
// (4) Modal runs: the owner's top-level window is disabled for the run and enabled again
//     before the dialog goes; the loop takes the dialog's thread's messages, lets
//     IsDialogMessageA handle the dialog's keys and ends once EndDialog is called (from any
//     handler, also of a nested run). A WM_QUIT taken out ends the run (result IDCANCEL)
//     and is posted again for the outer loop.
// (5) IsDialogMessageA, for a message of the dialog or one of its descendants: Tab and
//     Shift+Tab go over the visible, enabled WS_TABSTOP controls (a control answering
//     DLGC_HASSETSEL gets its whole text selected) in stacking order (creation
//     order until SetWindowPos restacks), entering a WS_EX_CONTROLPARENT child (a DS_CONTROL
//     dialog gets that style) as if its controls were the dialog's own; the arrows inside
//     the focused control's WS_GROUP group among its siblings, Enter clicks the focused push
//     button, else the default button (DM_GETDEFID: DM_SETDEFID's, else the first
//     BS_DEFPUSHBUTTON), else IDOK; Escape sends IDCANCEL; Alt+letter (the letter alone
//     when the focus takes no characters) goes to the control whose text marks that
//     letter with "&": a button is clicked, any other control's next tab stop focused.
//     A control keeps what it asks for in WM_GETDLGCODE.
// Calls are made on the dialog's own thread.
#pragma once

#include <functional>

#include "platform/res/Resource.h"
#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/WinUser.h"

typedef INT_PTR(CALLBACK* DLGPROC)(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

#define WM_GETDLGCODE 0x0087u
#define WM_INITDIALOG 0x0110u
#define DM_GETDEFID (WM_USER + 0)
#define DM_SETDEFID (WM_USER + 1)
#define DC_HASDEFID 0x534Bu

#define DLGC_WANTARROWS 0x0001u
#define DLGC_WANTTAB 0x0002u
#define DLGC_WANTALLKEYS 0x0004u
#define DLGC_WANTMESSAGE 0x0004u
#define DLGC_HASSETSEL 0x0008u
#define DLGC_DEFPUSHBUTTON 0x0010u
#define DLGC_UNDEFPUSHBUTTON 0x0020u
#define DLGC_RADIOBUTTON 0x0040u
#define DLGC_WANTCHARS 0x0080u
#define DLGC_STATIC 0x0100u
#define DLGC_BUTTON 0x2000u

#define BM_GETCHECK 0x00F0u
#define BM_SETCHECK 0x00F1u
#define BST_UNCHECKED 0
#define BST_CHECKED 1
#define BST_INDETERMINATE 2
#define CB_ADDSTRING 0x0143u
#define LB_ADDSTRING 0x0180u

/// The window memory of a dialog: DWLP_MSGRESULT is what a dialog procedure answers for
/// a message whose result is not its BOOL.
#define DWLP_MSGRESULT 0
#define DLGWINDOWEXTRA 24

/// Creates a modeless dialog from template `name` of `module` (null: the program).
HWND CreateDialogParamA(HINSTANCE module, LPCSTR name, HWND parent, DLGPROC procedure, LPARAM param) noexcept;
#define CreateDialogParam CreateDialogParamA
/// The same from a template's bytes in the stored layout.
HWND CreateDialogIndirectParamA(HINSTANCE module, LPCVOID templateBytes, size_t size, HWND parent,
                                DLGPROC procedure, LPARAM param) noexcept;
/// Runs a modal dialog (design note 4): EndDialog's result, or -1 when it was not made.
INT_PTR DialogBoxParamA(HINSTANCE module, LPCSTR name, HWND parent, DLGPROC procedure, LPARAM param) noexcept;
#define DialogBoxParam DialogBoxParamA
INT_PTR DialogBoxIndirectParamA(HINSTANCE module, LPCVOID templateBytes, size_t size, HWND parent,
                                DLGPROC procedure, LPARAM param) noexcept;
/// Ends a modal run with `result` and hides the dialog (a modeless one stays until
/// destroyed). FALSE with ERROR_INVALID_WINDOW_HANDLE for a window that is no dialog.
BOOL EndDialog(HWND dialog, INT_PTR result) noexcept;
/// The dialog window's default procedure: the dialog procedure first, then WM_CLOSE as
/// IDCANCEL, DM_GETDEFID and DM_SETDEFID, and DefWindowProcA.
LRESULT DefDlgProcA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
#define DefDlgProc DefDlgProcA

/// Handles a message meant for the dialog or its controls (design note 5); TRUE when it
/// was taken (every message of the dialog's windows is dispatched here).
BOOL IsDialogMessageA(HWND dialog, LPMSG message) noexcept;
#define IsDialogMessage IsDialogMessageA
/// The next (or previous) visible, enabled WS_TABSTOP child after `control`, wrapping;
/// `control` itself when it is the only one; null when there is none.
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous) noexcept;
/// The next (or previous) visible, enabled control of `control`'s WS_GROUP group, wrapping.
HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous) noexcept;

/// Dialog units to pixels through the dialog's font (design note 2).
BOOL MapDialogRect(HWND dialog, LPRECT rect) noexcept;
/// The system font's base units: LOWORD the width, HIWORD the height.
LONG GetDialogBaseUnits() noexcept;

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
#define SendDlgItemMessage SendDlgItemMessageA
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) noexcept;
#define SetDlgItemText SetDlgItemTextA
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int bufferLength) noexcept;
#define GetDlgItemText GetDlgItemTextA
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) noexcept;
/// The control's text as a decimal number (leading and trailing blanks allowed); 0 with
/// *translated FALSE when it is no number or does not fit.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) noexcept;
BOOL CheckDlgButton(HWND dialog, int id, UINT check) noexcept;
UINT IsDlgButtonChecked(HWND dialog, int id) noexcept;
/// Checks `check` and unchecks the other buttons from `first` to `last`.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check) noexcept;

namespace kelm::ui {

/// Runs a dialog made by CreateDialog* modally (design note 4), as DialogBox* does after
/// creation; `filter`, when given, sees each message first and takes it by answering TRUE
/// (the framework's pre-translation). EndDialog's result, or -1 for a window that is no
/// dialog or went without EndDialog.
INT_PTR RunModalDialog(HWND dialog, HWND owner, const std::function<BOOL(MSG*)>& filter = nullptr);

/// Called by a modal run, on its thread, each time its thread's queue is empty before it
/// waits, with the dialog being run; a test harness answers dialogs from it. It answers
/// true when it acted (posted, injected, ended the dialog): the run looks again; false
/// lets the run wait for its next message. Returns the handler it replaces (null: none).
/// Any thread's modal run calls it.
using ModalIdleHandler = std::function<bool(HWND dialog)>;
/// Makes the dialog of template `name` a page of `parent` (a property sheet): a hidden
/// child with WS_EX_CONTROLPARENT at the parent's client origin, whatever the template's
/// frame, place and menu say; its DLGINIT list is filled in as for CreateDialogParamA. Null
/// as CreateDialogParamA fails.
HWND CreatePageDialog(HINSTANCE module, LPCSTR name, HWND parent, DLGPROC procedure, LPARAM param);

/// The number of the template a dialog was made from by CreateDialogParamA or
/// DialogBoxParamA; 0 for a template named by a string or given in memory, or no dialog.
int DialogTemplateId(HWND dialog);
ModalIdleHandler SetModalIdleHandler(ModalIdleHandler handler);

}  // namespace kelm::ui

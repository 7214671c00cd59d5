// Message boxes as dialogs: on a thread with a message queue MessageBoxA
// (platform/Trace.h) runs a modal "#32770" of the type's buttons, driven by the dialog
// manager's keys like any other dialog, so a front end shows it and a test answers it with
// keys. A thread without a queue cannot run one; there the notifier answers.
//
// Design notes:
// (1) The box: the text as a static (id 0xFFFF, no "&" mnemonics), then the type's buttons
//     in a row below it: OK; OK, Cancel; Abort, Retry, Ignore; Yes, No, Cancel; Yes, No;
//     Retry, Cancel. MB_DEFBUTTON2/3 make the second or third the default and focused one.
//     Placed in dialog units of the system font, centred on the screen.
// (2) Escape answers IDCANCEL where there is a Cancel button, IDOK in a box of OK alone,
//     and does nothing else (Yes/No must be answered), as on Win32.
// (3) The owner's top-level window is disabled while the box runs, as for any modal dialog.
#pragma once

#include "platform/Trace.h"
#include "platform/ui/WinUser.h"

#define AFX_IDS_APP_TITLE 0xE000u

/// The framework's message box: owned by the calling thread's active window, with the
/// program's title (the string AFX_IDS_APP_TITLE of the program, else its file name).
int AfxMessageBox(LPCSTR text, UINT type = MB_OK, UINT helpId = 0) noexcept;
/// The same with the text of string resource `promptId`.
int AfxMessageBox(UINT promptId, UINT type = MB_OK, UINT helpId = (UINT)-1) noexcept;

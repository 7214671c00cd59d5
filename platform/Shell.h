// Opening a document with the desktop's own program, as the shell does for a user who
// double-clicks it: here through xdg-open (Debian's xdg-utils), run detached from the
// program's terminal.
//
// Design notes:
// (1) The opener runs in a session of its own with standard input, output and error on
//     /dev/null, so a program it chooses can neither draw on nor read the terminal the
//     program's screen lives in.
// (2) A result needs the opener's verdict: ShellExecuteA waits for the opener to end, up to
//     a bound of real time. An opener that ends with status 0, or is still running at the
//     bound (a program it started in the foreground shows the page), counts as opened; one
//     that ends with another status, is killed or cannot be started counts as "no program
//     for it". An opener left running is reaped by a thread of its own when it ends.
// (3) Tests replace the opener by a program of their own (SetShellOpener), which gets the
//     same single argument: the document's absolute Linux path.
#pragma once

#include "platform/WinTypes.h"

#define SW_SHOWDEFAULT 10

/// ShellExecuteA's failures, each 32 or less.
#define SE_ERR_FNF 2u
#define SE_ERR_PNF 3u
#define SE_ERR_ACCESSDENIED 5u
#define SE_ERR_OOM 8u
#define SE_ERR_NOASSOC 31u

/// Opens `file` (CP932; "\" or "/" separated, relative to the working folder when not
/// absolute) with the opener. `operation` null or "open"; `parameters` and `directory`
/// must be null or empty. A value above 32 when the opener took the document (design note
/// 2); else SE_ERR_FNF for a missing file (or a null or empty name), SE_ERR_PNF when its
/// folder is missing, SE_ERR_NOASSOC when the opener failed or another verb was asked,
/// SE_ERR_OOM when no process could be made. Any thread; it waits for the opener.
HINSTANCE ShellExecuteA(HWND window, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                        int showCommand) noexcept;
#define ShellExecute ShellExecuteA

namespace kelm::platform {

/// How long ShellExecuteA waits for the opener's verdict (design note 2), in ms.
inline constexpr DWORD kShellOpenerWaitMs = 10'000;

/// Installs the opener program (a path, or a name looked up on PATH) and its wait bound;
/// null goes back to "xdg-open" and kShellOpenerWaitMs. Any thread.
void SetShellOpener(LPCSTR program, DWORD waitMs = kShellOpenerWaitMs) noexcept;

}  // namespace kelm::platform

// Tooltip texts without a tooltip window. A terminal has no hover, so a tool's text is asked
// for when the tool gets the focus (or by a test): the window that enabled tooltips gets
// TTN_NEEDTEXTA, and TTN_NEEDTEXTW when the first answer was empty, as a tooltip control
// would send them. Controls are asked for by window (TTF_IDISHWND, idFrom the control's
// HWND), toolbar buttons by command id. UI thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/ui/WinUser.h"

#define TTN_FIRST (0u - 520u)
#define TTN_NEEDTEXTA (TTN_FIRST - 0u)
#define TTN_NEEDTEXTW (TTN_FIRST - 10u)
#define TTF_IDISHWND 0x0001u

/// What TTN_NEEDTEXTA carries: the handler sets lpszText (a text, or MAKEINTRESOURCE of a
/// string of hinst) or fills szText.
struct NMTTDISPINFOA {
    NMHDR hdr;
    LPSTR lpszText;
    char szText[80];
    HINSTANCE hinst;
    UINT uFlags;
    LPARAM lParam;
};

struct NMTTDISPINFOW {
    NMHDR hdr;
    LPWSTR lpszText;
    WCHAR szText[80];
    HINSTANCE hinst;
    UINT uFlags;
    LPARAM lParam;
};

typedef NMTTDISPINFOA TOOLTIPTEXTA;
typedef NMTTDISPINFOW TOOLTIPTEXTW;

namespace kelm::ui {

/// The tooltip text (CP932) of a control, asked of its nearest ancestor that enabled
/// tooltips; empty when none did or none answered.
std::string AskToolTipText(HWND control);

/// The tooltip text (CP932) of a tool known by id (a toolbar button's command), asked of
/// `owner`; empty when it gave none.
std::string AskToolTipTextById(HWND owner, UINT id);

/// Whether EnableToolTips is on for the window.
bool ToolTipsEnabled(HWND window);

/// Answers a TTN_NEEDTEXTA (`text`, CP932, cut to szText at a character boundary) or
/// TTN_NEEDTEXTW (`text` in UTF-16, cut to szText) in its szText.
void FillToolTipText(NMHDR* header, std::string_view text) noexcept;

}  // namespace kelm::ui

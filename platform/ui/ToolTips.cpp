/*
 * Gets tooltip text by sending the requests a tooltip control would send and reading back what the
 * handler left in the structure. AskToolTipText and AskToolTipTextById differ only in how they
 * find the owner and name the tool; both end in Ask, which tries the narrow request and then the
 * wide one. EnableToolTips marks a window with a property that the search through a control's
 * ancestors looks for. FillToolTipText is the answering side, for a handler that already has its
 * text.
 */
#include "platform/ui/ToolTips.h"

#include <cstring>

#include "platform/CodePage.h"
#include "platform/res/Resource.h"
#include "platform/ui/CWnd.h"
#include "platform/ui/Window.h"

namespace {

constexpr const char* kToolTipsProp = "KelmToolTips";

/// One round of the two requests to `owner`.
std::string Ask(HWND owner, UINT_PTR idFrom, UINT flags)
{
    // Zeroed first, so a handler that does not answer leaves a null pointer and an empty szText,
    // which read as no text.
    NMTTDISPINFOA narrow{};
    narrow.hdr = NMHDR{nullptr, idFrom, TTN_NEEDTEXTA};
    narrow.uFlags = flags;
    SendMessageA(owner, WM_NOTIFY, idFrom, reinterpret_cast<LPARAM>(&narrow));
    std::string text;
    // A value that fits in 16 bits is a string id, not an address, so this test must come before
    // the pointer is read.
    if (narrow.lpszText && IS_INTRESOURCE(narrow.lpszText)) {
        char buffer[512] = {};
        const UINT id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(narrow.lpszText));
        LoadStringA(static_cast<HMODULE>(narrow.hinst), id, buffer, sizeof buffer);
        text = buffer;
    } else if (narrow.lpszText) {
        text = narrow.lpszText;
    } else {
        // The handler may fill all 80 bytes without a terminator, so the length is bounded.
        text.assign(narrow.szText, strnlen(narrow.szText, sizeof narrow.szText));
    }
    if (!text.empty()) return text;

    NMTTDISPINFOW wide{};
    wide.hdr = NMHDR{nullptr, idFrom, TTN_NEEDTEXTW};
    wide.uFlags = flags;
    SendMessageA(owner, WM_NOTIFY, idFrom, reinterpret_cast<LPARAM>(&wide));
    const WCHAR* source = wide.lpszText && !IS_INTRESOURCE(wide.lpszText) ? wide.lpszText : wide.szText;
    size_t length = 0;
    // A pointer from the handler is read up to its terminator; szText ends after 80 units at the
    // latest.
    const size_t limit = source == wide.szText ? std::size(wide.szText) : SIZE_MAX;
    while (length < limit && source[length]) ++length;
    if (length == 0) return {};
    const int needed = WideCharToMultiByte(932, 0, source, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    text.resize(static_cast<size_t>(needed));
    WideCharToMultiByte(932, 0, source, static_cast<int>(length), text.data(), needed, nullptr, nullptr);
    return text;
}

}  // namespace

BOOL CWnd::EnableToolTips(BOOL enable)
{
    if (!::IsWindow(m_hWnd)) return FALSE;
    if (enable) return SetPropA(m_hWnd, kToolTipsProp, reinterpret_cast<HANDLE>(1));
    RemovePropA(m_hWnd, kToolTipsProp);
    return TRUE;
}

namespace kelm::ui {

bool ToolTipsEnabled(HWND window) { return window && GetPropA(window, kToolTipsProp) != nullptr; }

std::string AskToolTipText(HWND control)
{
    // Starts at the parent, so the control's own mark does not count. The first marked ancestor
    // settles it, even with an empty answer.
    for (HWND owner = ::GetParent(control); owner; owner = ::GetParent(owner))
        if (ToolTipsEnabled(owner)) return Ask(owner, reinterpret_cast<UINT_PTR>(control), TTF_IDISHWND);
    return {};
}

void FillToolTipText(NMHDR* header, std::string_view text) noexcept
{
    if (header->code == TTN_NEEDTEXTW) {
        auto* info = reinterpret_cast<NMTTDISPINFOW*>(header);
        const int written = MultiByteToWideChar(932, 0, text.data(), static_cast<int>(text.size()), info->szText,
                                                static_cast<int>(std::size(info->szText)) - 1);
        info->szText[written > 0 ? written : 0] = 0;
    } else {
        auto* info = reinterpret_cast<NMTTDISPINFOA*>(header);
        // One byte is kept for the terminator, so at most 79 bytes of text remain.
        const size_t kept = kelm::platform::Cp932PrefixLength(text, sizeof info->szText - 1);
        if (kept > 0) std::memcpy(info->szText, text.data(), kept);  // an empty text may have no bytes at all
        info->szText[kept] = '\0';
    }
}

std::string AskToolTipTextById(HWND owner, UINT id)
{
    // An id of 0 counts as no tool and is not asked about.
    if (!::IsWindow(owner) || id == 0) return {};
    return Ask(owner, id, 0);
}

}  // namespace kelm::ui

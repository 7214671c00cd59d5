/*
 * Makes edit controls speak by watching their window messages. WindowProc lets focus, key
 * releases, mouse moves and menu highlights trigger speech, and SpeakCaret compares the selection
 * with the one it last saw to decide what to say. Labels and text go through the virtual
 * SpeakText, which the character-set variant overrides to reword them. The limit variant uses
 * CTextLimitBuffer to cut its text when the focus leaves; SetLimit has to succeed before Truncate
 * returns anything.
 */
#include "app/speakui/CSpeakEdit.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "app/speakui/CSpeakDialog.h"
#include "app/speakui/SpeechText.h"
#include "platform/CodePage.h"
#include "platform/ui/Input.h"
#include "platform/ui/Menus.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

/// What is spoken of a text at most: its first 512 bytes, cut at a character.
constexpr size_t kSpokenBytes = 512;

// A double-byte character that starts at byte 511 would cross the limit, so it is left out whole
// and 511 bytes remain.
std::string SpokenPart(std::string_view text)
{
    return std::string(text.substr(0, kelm::platform::Cp932PrefixLength(text, kSpokenBytes)));
}

std::string WindowTextOf(HWND window)
{
    // One byte more than the length, for the NUL that GetWindowTextA writes. The reported length
    // can be larger than the real one, so the string is then cut to the count actually copied. The
    // max keeps a negative value from becoming a huge size.
    std::string text(static_cast<size_t>(std::max(GetWindowTextLengthA(window), 0)) + 1, '\0');
    text.resize(static_cast<size_t>(std::max(GetWindowTextA(window, text.data(), static_cast<int>(text.size())), 0)));
    return text;
}

/// Keys after which the character at the caret is said at once; after any other it waits.
bool SpeaksNow(UINT key)
{
    switch (key) {
    // The mouse messages pass 0, as no key is involved.
    case 0:
    case VK_BACK:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
    case VK_DELETE:
        return true;
    default:
        return false;
    }
}

}  // namespace

CSpeakEdit::CSpeakEdit() : m_pGuidance(kelm::speakui::GetDialogSpeaker())
{
    // Read once, here. Without a host the positions count as UTF-16 units.
    if (const ISpeakingHost* host = Host()) m_bWidePositions = host->UsesWidePositions();
}

ISpeakingHost* CSpeakEdit::Host() const { return m_pGuidance ? m_pGuidance->GetHost() : nullptr; }

void CSpeakEdit::SetLabel(LPCSTR text) { m_strLabel = text ? text : ""; }
void CSpeakEdit::SetLabel(const CString& text) { m_strLabel = text; }

void CSpeakEdit::Announce(BOOL label, BOOL content)
{
    if (!m_bSpeechOn) return;
    if (label) SpeakText(m_strLabel, FALSE);
    // Content needs both switches, and is queued after the label so that the label is heard first.
    if (content && m_bSpeakContent) SpeakText(SpokenPart(WindowTextOf(GetSafeHwnd())).c_str(), FALSE);
}

void CSpeakEdit::AnnounceAfterStop(BOOL label, BOOL content)
{
    // Speech stops even when this edit's own speech is off and Announce then says nothing.
    if (m_pGuidance) m_pGuidance->Stop();
    Announce(label, content);
}

void CSpeakEdit::EnableSpeech(BOOL on, BOOL content)
{
    m_bSpeechOn = on;
    m_bSpeakContent = content;
}

void CSpeakEdit::SpeakText(LPCSTR text, BOOL now)
{
    // Does not look at m_bSpeechOn: the callers here test it, and a direct call speaks regardless.
    if (!m_pGuidance) return;
    if (now)
        m_pGuidance->SpeakNow(text);
    else
        m_pGuidance->SpeakQueued(text);
}

void CSpeakEdit::ResetSelection()
{
    m_nLastSelStart = 0;
    m_nLastSelEnd = 0;
}

BOOL CSpeakEdit::IsSelectionKey(UINT key) { return key == VK_SHIFT ? TRUE : FALSE; }

void CSpeakEdit::ReArm()
{
    // No real caret is at -1, so the next move counts as new. With the caret at 3 the start
    // differs from 0 and 3 differs from -1, so that character is said even if it was the last one
    // spoken.
    m_nLastCaret = -1;
    ResetSelection();
    m_bSkipNextSelection = FALSE;
    m_nMenuItemsSpoken = 0;
}

BOOL CSpeakEdit::PreCreateWindow(CREATESTRUCTA& create)
{
    // Takes effect only for an edit created through MFC; a subclassed dialog control already
    // exists and does not pass here.
    create.dwExStyle |= WS_EX_CLIENTEDGE;
    return CEdit::PreCreateWindow(create);
}

void CSpeakEdit::SpeakCaret(BOOL selectionMode, UINT key)
{
    // Tests only the content switch; WindowProc tests m_bSpeechOn before it calls.
    if (!m_bSpeakContent || !m_pGuidance) return;
    const std::string text = SpokenPart(WindowTextOf(GetSafeHwnd()));
    int start = 0, end = 0;
    GetSel(start, end);
    // Only the first 512 bytes are read, so larger positions are brought back to 512.
    start = std::clamp(start, 0, static_cast<int>(kSpokenBytes));
    end = std::clamp(end, 0, static_cast<int>(kSpokenBytes));

    // GetSel gives the two ends in order, not which one is the caret, so the end that moved is
    // taken. From 2..2, Shift+Right gives 2..3 and the caret is 3; Shift+Left gives 1..2 and the
    // caret is 1. If neither end moved, the caret stays as it was.
    int caret = m_nLastCaret;
    if (start == m_nLastSelStart) {
        if (end != m_nLastSelEnd) caret = end;
    } else {
        caret = start;
    }
    // Stored before the early returns below, so a skipped selection also counts as seen.
    m_nLastSelStart = start;
    m_nLastSelEnd = end;

    // Positions index characters (UTF-16 units, one per CP932 character) or bytes.
    const auto byteOf = [&](int position) {
        // Turns a position into a byte offset in `text`. After one double-byte character, position
        // 1 in characters is byte 2.
        return m_bWidePositions ? kelm::speakui::Cp932ByteOfCharacter(text, static_cast<size_t>(position))
                                : std::min(static_cast<size_t>(position), text.size());
    };
    // Counted in the same unit as the caret, so the two can be compared.
    const int length =
        static_cast<int>(m_bWidePositions ? kelm::speakui::Cp932CharacterCount(text) : text.size());

    if (selectionMode && start != end) {
        if (m_bSkipNextSelection) {
            m_bSkipNextSelection = FALSE;
            return;
        }
        const size_t from = byteOf(start), to = byteOf(end);
        // The ends are in order, so `to - from` cannot wrap around.
        SpeakText(text.substr(from, to - from).c_str(), TRUE);
        return;
    }
    // Left is not in this list: in an empty text it falls through to the beginning message, while
    // Right, Delete and Backspace say the end.
    if (caret >= length && (key == VK_BACK || key == VK_RIGHT || key == VK_DELETE)) {
        // Delete and Backspace count even when the caret has not moved, because the text under it
        // may have. Deleting "b" from "abc" leaves the caret at 1, and "c" is said.
        m_pGuidance->SpeakNowString(IDS_END_OF_SENTENCE);
    } else if (caret != m_nLastCaret || key == VK_DELETE || key == VK_BACK) {
        if (caret >= 0 && caret < length) {
            const size_t at = byteOf(caret);
            // In byte positions the caret may stand on a trail byte: say nothing half.
            const bool onBoundary = m_bWidePositions || kelm::platform::Cp932PrefixLength(text, at) == at;
            if (onBoundary) SpeakText(text.substr(at, kelm::platform::Cp932CharLength(text, at)).c_str(), SpeaksNow(key));
        }
    } else if (caret == 0 && key == VK_LEFT) {
        m_pGuidance->SpeakNowString(IDS_BEGINNING_OF_SENTENCE);
    }
    m_nLastCaret = caret;
}

LRESULT CSpeakEdit::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_SETFOCUS: {
        // The base class runs first. The selection read afterwards becomes the baseline, so the
        // next key release reports only what changed since the focus arrived.
        const LRESULT result = CEdit::WindowProc(message, wParam, lParam);
        int start = 0, end = 0;
        GetSel(start, end);
        m_nLastSelStart = start;
        m_nLastSelEnd = end;
        m_nLastCaret = end;
        if (ISpeakingHost* host = Host()) host->OnEditFocus(GetSafeHwnd());
        // Shift+Tab arrives with the whole text selected: the Shift's release would read it
        // all. Only a selection there at arrival is skipped, and only until Shift goes up.
        m_bSkipNextSelection = (GetKeyState(VK_SHIFT) & 0x8000) && start != end ? TRUE : FALSE;
        if (m_bSpeechOn) {
            if (m_pGuidance) m_pGuidance->Stop();
            Announce(TRUE, TRUE);
        }
        return result;
    }
    case WM_KEYUP:
        // By the release the edit has already handled the key-down, so the caret is at its new
        // place.
        if (m_bSpeechOn) SpeakCaret(IsSelectionKey(static_cast<UINT>(wParam)), static_cast<UINT>(wParam));
        // Must follow SpeakCaret. On the release of Shift the key already reads as up, and
        // clearing the flag earlier would let the whole selection be read.
        if (!(GetKeyState(VK_SHIFT) & 0x8000)) m_bSkipNextSelection = FALSE;
        return CEdit::WindowProc(message, wParam, lParam);
    case WM_LBUTTONDOWN:
        m_bMouseDown = TRUE;
        return CEdit::WindowProc(message, wParam, lParam);
    case WM_MOUSEMOVE: {
        // The edit moves the selection first; then it is read.
        const LRESULT result = CEdit::WindowProc(message, wParam, lParam);
        // Selection mode is off during a drag, so only the character at the moving end is said;
        // the release of the button reads the whole selection.
        if (m_bSpeechOn && m_bMouseDown) SpeakCaret(FALSE, 0);
        return result;
    }
    case WM_LBUTTONUP: {
        m_bMouseDown = FALSE;
        const LRESULT result = CEdit::WindowProc(message, wParam, lParam);
        if (m_bSpeechOn) SpeakCaret(TRUE, 0);
        return result;
    }
    case WM_CONTEXTMENU:
        if (m_bSpeechOn && m_pGuidance) {
            // Starting again at 0 queues the first item behind the word for the menu instead of
            // cutting it off; later items interrupt.
            m_nMenuItemsSpoken = 0;
            m_pGuidance->SpeakNowString(IDS_MENU);
        }
        return CEdit::WindowProc(message, wParam, lParam);
    case WM_MENUSELECT: {
        const LRESULT result = CEdit::WindowProc(message, wParam, lParam);
        const UINT item = LOWORD(wParam), flags = HIWORD(wParam);
        if (item != 0 && m_bSpeechOn && m_pGuidance && !(flags == 0xFFFF && lParam == 0)) {
            const BOOL now = (m_nMenuItemsSpoken > 0 || (flags & MF_POPUP)) ? TRUE : FALSE;
            m_pGuidance->SpeakMenuItem(item, flags, now, reinterpret_cast<HMENU>(lParam));
            ++m_nMenuItemsSpoken;
        }
        return result;
    }
    default:
        return CEdit::WindowProc(message, wParam, lParam);
    }
}

void CSpeakIsoEdit::SpeakText(LPCSTR text, BOOL now)
{
    std::string words(text ? text : "");
    // "iso-8859-1" loses its first four bytes and becomes the ISO text, the minus text and
    // "8859-1"; the step below then replaces the remaining hyphen. A lone "-" at the caret also
    // passes here and is said as a word.
    if (kelm::platform::BeginsNoCase(words, "iso-")) {
        CString iso, minus;
        if (m_pGuidance) {
            m_pGuidance->LoadString(IDS_ISO, iso);
            m_pGuidance->LoadString(IDS_MINUS, minus);
        }
        words = std::string(static_cast<LPCSTR>(iso)) + static_cast<LPCSTR>(minus) + words.substr(4);
    }
    if (words.find('-') != std::string::npos) {
        CString minus;
        if (m_pGuidance) m_pGuidance->LoadString(IDS_MINUS, minus);
        kelm::speakui::ReplaceAtCharacters(words, "-", static_cast<LPCSTR>(minus));
    }
    CSpeakEdit::SpeakText(words.c_str(), now);
}

BOOL CSpeakIsoEdit::IsSelectionKey(UINT key)
{
    if (key == VK_SHIFT) return TRUE;
    // With the option on, releasing Up or Down reads the selected text whole instead of one
    // character.
    return m_bUpDownSelect && (key == VK_UP || key == VK_DOWN) ? TRUE : FALSE;
}

BOOL CTextLimitBuffer::SetLimit(int characters)
{
    if (characters <= 0) {
        Free();
        return TRUE;
    }
    // 2n + 3 bytes: n double-byte characters, the NUL, and room the callers have relied on.
    if (characters > (INT_MAX - 3) / 2) {
        // Tested before the multiplication so that the size stays within an int.
        Free();
        return FALSE;
    }
    const size_t size = 2 * static_cast<size_t>(characters) + 3;
    // The buffer only grows. A limit of 20 takes 43 bytes, and a later limit of 10 keeps them, so
    // m_nSize may exceed what the current limit needs.
    if (size > m_nSize) {
        m_buffer.reset(new (std::nothrow) char[size]);
        if (!m_buffer) {
            // The old buffer is already gone here; Free also clears the size and limit that
            // described it.
            Free();
            return FALSE;
        }
        m_nSize = size;
    }
    m_nLimit = characters;
    return TRUE;
}

LPCSTR CTextLimitBuffer::Truncate(LPCSTR text)
{
    if (m_nLimit <= 0 || !m_buffer || !text) return nullptr;
    const std::string_view whole(text);
    const size_t keep = kelm::speakui::Cp932ByteOfCharacter(whole, static_cast<size_t>(m_nLimit));
    // Leaves one byte for the NUL. A limit of 10 needs at most 20 bytes of the 23. The text must
    // not be an earlier result of this method, since memcpy needs separate areas.
    const size_t bytes = std::min(keep, m_nSize - 1);  // n characters are never more than 2n bytes
    std::memcpy(m_buffer.get(), text, bytes);
    m_buffer[bytes] = '\0';
    return m_buffer.get();
}

void CTextLimitBuffer::Free() noexcept
{
    m_buffer.reset();
    m_nSize = 0;
    // -1 marks that there is no limit, and Truncate then returns null.
    m_nLimit = -1;
}

LRESULT CSpeakLimitEdit::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_KILLFOCUS) return CSpeakEdit::WindowProc(message, wParam, lParam);
    const LRESULT result = CSpeakEdit::WindowProc(message, wParam, lParam);
    const std::string text = WindowTextOf(GetSafeHwnd());
    // Set back only what was cut: a text within the limit keeps every byte as it is.
    if (LPCSTR cut = m_buffer.Truncate(text.c_str()); cut && std::strlen(cut) < text.size()) SetWindowText(cut);
    return result;
}

CString CSpeakLimitEdit::GetLimitedText()
{
    const std::string text = WindowTextOf(GetSafeHwnd());
    LPCSTR cut = m_buffer.Truncate(text.c_str());
    // Without a limit the full text is returned. The control itself is not changed: with a limit
    // of 3, "abcd" gives "abc" while the edit still shows all four characters.
    return cut ? CString(cut) : CString(text.c_str());
}

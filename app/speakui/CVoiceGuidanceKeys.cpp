// The guidance speaker's announcements of input: typed characters, keys and menu items.
#include <string>
#include <string_view>

#include "app/speakui/CVoiceGuidance.h"
#include "platform/CodePage.h"
#include "platform/res/Menu.h"
#include "platform/res/ResourceDefs.h"
#include "platform/ui/Input.h"
#include "platform/ui/Menus.h"
#include "plugins/resources-en/KvrIds.h"

namespace {

/// Printable ASCII and half-width katakana: the single-byte characters of CP932 worth a
/// word. Decided by the code page, not by the C library's locale.
bool IsSpeakableByte(BYTE value) { return (value >= 0x20 && value <= 0x7E) || (value >= 0xA1 && value <= 0xDF); }

// The second byte of a CP932 double-byte character. Digits and the blank lie below 0x40 and 0x7F
// is left out, so none of these can complete a pending lead byte.
bool IsTrailByte(BYTE value) { return (value >= 0x40 && value <= 0x7E) || (value >= 0x80 && value <= 0xFC); }

// GetKeyState gives the state as of the last message this thread took from its queue, which
// matches the key message being handled; the high bit means down, the low bit toggled.
bool IsDown(int virtualKey) { return (GetKeyState(virtualKey) & 0x8000) != 0; }
bool IsToggled(int virtualKey) { return (GetKeyState(virtualKey) & 1) != 0; }

// Set in a key-down's lParam when the key was down already, that is, on auto-repeat.
constexpr LPARAM kRepeatBit = LPARAM{1} << 30;

/// The string a key-down announces, 0 for none. `repeat`: bit 30 of lParam.
UINT KeyDownString(UINT key, bool repeat)
{
    // These keys are looked at before the repeat test, so holding one announces it again on each
    // repeat; the keys further down speak once per press.
    switch (key) {
    case VK_INSERT:
        return IDS_INSERT;
    case VK_OEM_5:
    case VK_OEM_102:  // the back-slash keys; with Shift or Kana they type another character
        return IsDown(VK_SHIFT) || IsToggled(VK_KANA) ? 0 : IDS_BACK_SLASH;
    default:
        break;
    }
    if (repeat) return 0;
    switch (key) {
    case VK_PAUSE:
        return IDS_PAUSE;
    case VK_CAPITAL:
        // The toggle state already includes this press, so it names the state the key has just
        // switched to.
        return IsToggled(VK_CAPITAL) ? IDS_CAPITAL_LOCK_ON : IDS_CAPITAL_LOCK_OFF;
    case VK_LWIN:
    case VK_RWIN:
        return IDS_WINDOWS;
    case VK_APPS:
        return IDS_APPLICATION;
    case VK_NUMLOCK:
        return IsToggled(VK_NUMLOCK) ? IDS_NUMERIC_LOCK_ON : IDS_NUMERIC_LOCK_OFF;
    case VK_SCROLL:
        return IsToggled(VK_SCROLL) ? IDS_SCROLL_LOCK_ON : IDS_SCROLL_LOCK_OFF;
    default:
        return 0;
    }
}

bool IsInputMethodOpen(HWND window)
{
    // A window without an input context counts as closed; a context obtained must be released on
    // the same window.
    const HIMC context = ImmGetContext(window);
    if (!context) return false;
    const bool open = ImmGetOpenStatus(context) != FALSE;
    ImmReleaseContext(window, context);
    return open;
}

/// The item's text, read whole: by command, else by position.
std::string MenuItemText(HMENU menu, UINT item)
{
    // WM_MENUSELECT names an ordinary item by its command but one that opens a submenu by its
    // position, hence the second try.
    for (const UINT by : {MF_BYCOMMAND, MF_BYPOSITION}) {
        const int length = GetMenuStringA(menu, item, nullptr, 0, by);
        if (length <= 0) continue;
        // One byte more than the length, for the NUL GetMenuStringA writes; the resize to the
        // count it returns takes that byte off again.
        std::string text(static_cast<size_t>(length) + 1, '\0');
        text.resize(static_cast<size_t>(GetMenuStringA(menu, item, text.data(), length + 1, by)));
        if (!text.empty()) return text;
    }
    return {};
}

}  // namespace

void CVoiceGuidance::SpeakChar(UINT character, int mode)
{
    if (character > 0xFF) {  // not a byte of CP932
        m_bDbcsPending = FALSE;
        return;
    }
    const auto value = static_cast<BYTE>(character);
    if (m_bDbcsPending) {
        // Cleared whether or not a trail byte follows. Bytes 0x82, 0xA0 are both passed over in
        // silence, while 0x82, 0x31 falls through and speaks "1".
        m_bDbcsPending = FALSE;
        if (IsTrailByte(value)) return;  // the second half of a character already skipped
    }
    if (IsDBCSLeadByte(value)) {
        m_bDbcsPending = TRUE;
        return;
    }
    if (!IsSpeakableByte(value)) return;
    const char text[2] = {static_cast<char>(value), '\0'};
    Speak(text, mode);
}

BOOL CVoiceGuidance::SpeakKey(const MSG* message)
{
    if (!message) return FALSE;
    // A trail byte is expected only in the window where its lead byte was typed; a character for
    // another window starts afresh.
    if (message->message != WM_CHAR || message->hwnd != m_hDbcsWindow) m_bDbcsPending = FALSE;
    if (!m_pOwner || !m_pOwner->GetSafeHwnd()) return FALSE;
    if (!m_bGuidanceOn) {
        PostDone();
        return TRUE;
    }
    const auto key = static_cast<UINT>(message->wParam);
    UINT id = 0;
    switch (message->message) {
    case WM_KEYDOWN:
        // Control silences the voice on its first press only. FALSE is returned so the key still
        // counts as unhandled.
        if (key == VK_CONTROL && (message->lParam & kRepeatBit) == 0) {
            Stop();
            if (!IsBusy()) PostDone();
            return FALSE;
        }
        id = KeyDownString(key, (message->lParam & kRepeatBit) != 0);
        break;
    case WM_KEYUP:
        // Windows normally sends no key-down for Print screen, so it is announced on release.
        if (key == VK_SNAPSHOT) id = IDS_PRINT_SCREEN;
        if (key == VK_DBE_SBCSCHAR || key == VK_DBE_DBCSCHAR)
            id = IsInputMethodOpen(m_pOwner->GetSafeHwnd()) ? IDS_HALF_SIZE : IDS_FULL_SIZE;
        break;
    case WM_CHAR:
        // The voice refuses a lone blank, so the owner is told directly and speech in progress is
        // not interrupted.
        if (key == ' ') {
            PostDone();
            return TRUE;
        }
        SpeakChar(key, 1);
        // Recorded only when SpeakChar has just kept a lead byte, so the test at the top lets the
        // next character of this window complete it.
        if (m_bDbcsPending) m_hDbcsWindow = message->hwnd;
        return TRUE;
    default:
        return FALSE;
    }
    if (id == 0) return FALSE;
    // The result is dropped: a key with a string counts as handled even if the voice refuses it.
    SpeakNowString(id);
    return TRUE;
}

int CVoiceGuidance::SpeakMenuItem(UINT item, UINT flags, BOOL now, HMENU menu)
{
    if (flags & MF_SEPARATOR) return 1;
    if (!m_bGuidanceOn) {
        PostDone();
        return 1;
    }
    UINT systemId = 0;
    // Item 0 with MF_SYSMENU is the system menu itself; its commands are recognised below by
    // number, whatever the flags.
    if (item == 0 && (flags & MF_SYSMENU)) systemId = IDS_SYSTEM_MENU;
    switch (item) {
    case SC_CLOSE: systemId = IDS_CLOSE; break;
    case SC_RESTORE: systemId = IDS_RESTORE; break;
    case SC_MAXIMIZE: systemId = IDS_MAXIMIZE; break;
    case SC_SIZE: systemId = IDS_SIZE; break;
    case SC_MOVE: systemId = IDS_MOVE; break;
    case SC_MINIMIZE: systemId = IDS_MINIMIZE; break;
    default: break;
    }
    CString text;
    if (systemId) {
        LoadString(systemId, text);
    } else {
        std::string words = kelm::speakui::RewordMenuText(MenuItemText(menu, item));
        static constexpr struct {
            const char* from;
            UINT id;
        } kWords[] = {{"\x81\xAA", IDS_ARROW_UP}, {"\x81\xAB", IDS_ARROW_DOWN}, {"\x81\xA9", IDS_ARROW_LEFT},
                      {"\x81\xA8", IDS_ARROW_RIGHT}, {"Alt", IDS_ALT}, {"ToC", IDS_TOC}};
        for (const auto& rule : kWords) {
            // A quick test that spares loading words the text does not need; ReplaceAtCharacters
            // does the actual matching.
            if (words.find(rule.from) == std::string::npos) continue;
            CString word;
            LoadString(rule.id, word);
            kelm::speakui::ReplaceAtCharacters(words, rule.from, static_cast<LPCSTR>(word));
        }
        text = CString(words);
    }
    // Applied after the rewording, so the sentence is built around the finished words of system
    // and ordinary items alike.
    if (flags & MF_GRAYED) text = FormatString(IDS_GRAYED, text);
    int result = 0;
    if (!text.IsEmpty()) {
        result = now ? SpeakNow(text) : SpeakQueued(text);
    } else if (m_pVoice) {
        PostDone();  // an item without words: nothing to say, but the owner learns it
    }
    // Queued even when `now` is set, or it would cut off the item's own words; its outcome does
    // not change the result.
    if (flags & MF_CHECKED) SpeakQueuedString(IDS_CHECKED);
    return result;
}

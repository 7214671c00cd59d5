/*
 * Turns a terminal's bytes into key presses, and adds the releases that such bytes do not report.
 * KeyDecoder::Feed keeps unread bytes in m_pending and lets DecodeOne cut keys off the front until
 * it answers 0 for an unfinished one; the caller then either feeds more or, after a pause, calls
 * Flush to settle what is left. KeyRepeater holds one key down at a time and releases it when
 * another key comes or its time runs out, so the caller must call Tick by NextDeadline. InjectKeys
 * passes the resulting events on in order.
 */
#include "platform/ui/terminal/TerminalKeys.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/res/ResourceDefs.h"

namespace kelm::ui::terminal {

namespace {

constexpr char kEscape = '\x1b';

/// Printable ASCII on a US keyboard: the key and whether Shift is down.
struct AsciiKey {
    UINT virtualKey;
    bool shift;
};

// Covers all 95 printable ASCII characters, which Flush relies on when it dereferences the answer
// for "[" and "O". Letters and digits have their upper-case ASCII code as virtual key, so "a"
// gives 0x41 without Shift.
std::optional<AsciiKey> KeyOfAscii(char c)
{
    if (c >= 'a' && c <= 'z') return AsciiKey{static_cast<UINT>(c - 'a' + 'A'), false};
    if (c >= 'A' && c <= 'Z') return AsciiKey{static_cast<UINT>(c), true};
    if (c >= '0' && c <= '9') return AsciiKey{static_cast<UINT>(c), false};
    if (c == ' ') return AsciiKey{VK_SPACE, false};
    // The position in the string is the digit on the same key: "!" is at 1 and gives the key "1",
    // ")" is at 0.
    static constexpr std::string_view kShiftedDigits = ")!@#$%^&*(";
    if (const size_t at = kShiftedDigits.find(c); at != std::string_view::npos)
        return AsciiKey{static_cast<UINT>('0' + at), true};
    static constexpr struct {
        char plain;
        char shifted;
        UINT virtualKey;
    } kSymbols[] = {
        {';', ':', VK_OEM_1},      {'=', '+', 0xBB},          {',', '<', 0xBC}, {'-', '_', 0xBD},
        {'.', '>', VK_OEM_PERIOD}, {'/', '?', 0xBF},          {'`', '~', 0xC0}, {'[', '{', 0xDB},
        {'\\', '|', 0xDC},         {']', '}', 0xDD},          {'\'', '"', 0xDE},
    };
    for (const auto& symbol : kSymbols) {
        if (c == symbol.plain) return AsciiKey{symbol.virtualKey, false};
        if (c == symbol.shifted) return AsciiKey{symbol.virtualKey, true};
    }
    return std::nullopt;
}

/// The modifiers of xterm's parameter (1 + Shift 1, Alt 2, Ctrl 4).
UINT ModifiersOfParameter(int parameter)
{
    if (parameter < 2) return 0;
    // Parameter 6 leaves 5, which is Shift and Ctrl; bits above the lowest three are ignored.
    const int bits = parameter - 1;
    UINT modifiers = 0;
    if (bits & 1) modifiers |= kShift;
    if (bits & 2) modifiers |= kAlt;
    if (bits & 4) modifiers |= kControl;
    return modifiers;
}

/// The key of a CSI or SS3 sequence's final byte (letters), or 0.
UINT KeyOfFinal(char final)
{
    // Serves both forms, so "ESC [ A" and "ESC O A" are the same Up key.
    switch (final) {
    case 'A': return VK_UP;
    case 'B': return VK_DOWN;
    case 'C': return VK_RIGHT;
    case 'D': return VK_LEFT;
    case 'H': return VK_HOME;
    case 'F': return VK_END;
    case 'P': return VK_F1;
    case 'Q': return VK_F2;
    case 'R': return VK_F3;
    case 'S': return VK_F4;
    default: return 0;
    }
}

/// The key of "CSI number ~", or 0.
UINT KeyOfTildeNumber(int number)
{
    // The numbers have gaps at 16 and 22, hence three ranges: 15 is F5, 17 is F6, 24 is F12.
    switch (number) {
    case 1: case 7: return VK_HOME;
    case 2: return VK_INSERT;
    case 3: return VK_DELETE;
    case 4: case 8: return VK_END;
    case 5: return VK_PRIOR;
    case 6: return VK_NEXT;
    case 11: case 12: case 13: case 14: case 15: return static_cast<UINT>(VK_F1 + number - 11);
    case 17: case 18: case 19: case 20: case 21: return static_cast<UINT>(VK_F6 + number - 17);
    case 23: case 24: return static_cast<UINT>(VK_F11 + number - 23);
    default: return 0;
    }
}

// For the trace only: keeps raw control bytes out of the log, so the bytes 1B 5B 01 read
// "ESC[\x01".
std::string Printable(std::string_view bytes)
{
    std::string shown;
    for (unsigned char c : bytes) {
        if (c == 0x1B) shown += "ESC";
        else if (c < 0x20 || c >= 0x7F) shown += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
        else shown += static_cast<char>(c);
    }
    return shown;
}

/// A key typed as a character (design note 2); nullopt (traced) when CP932 lacks it.
std::optional<TerminalKey> CharacterKey(std::string_view utf8, UINT extraModifiers)
{
    if (utf8.size() == 1) {
        // ASCII gets its real key, so "A" comes as the key A with Shift and the text "A". Other
        // characters have no key of their own here and go as VK_PROCESSKEY with their CP932 text.
        if (const auto ascii = KeyOfAscii(utf8[0]))
            return TerminalKey{ascii->virtualKey, (ascii->shift ? kShift : 0u) | extraModifiers, std::string(utf8)};
    }
    bool ok = false;
    std::string cp932 = kelm::platform::Utf8ToCp932(utf8, &ok);
    if (!ok || cp932.empty()) {
        kelm::platform::TraceFormat("Terminal: character %s has no CP932 form; dropped", Printable(utf8).c_str());
        return std::nullopt;
    }
    return TerminalKey{VK_PROCESSKEY, extraModifiers, std::move(cp932)};
}

/// The length of the UTF-8 character a lead byte starts, or 0 for no lead byte.
size_t Utf8Length(unsigned char lead)
{
    // 0x80-0xBF only continue a character, and 0xC0, 0xC1 and 0xF5 up start no valid one, so all
    // of these give 0.
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

/// A control character or single byte as a key; nullopt when it is no key of its own.
std::optional<TerminalKey> ControlKey(unsigned char c)
{
    // These cases come before the letter range below, so Ctrl+H, Ctrl+I, Ctrl+J and Ctrl+M arrive
    // as Backspace, Tab and Enter, whose bytes they share.
    switch (c) {
    case 0x00: return TerminalKey{VK_CONTROL, 0, {}};  // Ctrl+Space: Ctrl by itself
    case 0x08: case 0x7F: return TerminalKey{VK_BACK, 0, {}};
    case 0x09: return TerminalKey{VK_TAB, 0, {}};
    case 0x0A: case 0x0D: return TerminalKey{VK_RETURN, 0, {}};
    default: break;
    }
    // 0x03 gives "A" + 2, that is Ctrl+C. 0x1C to 0x1F fall through and are no key.
    if (c >= 0x01 && c <= 0x1A) return TerminalKey{static_cast<UINT>('A' + c - 1), kControl, {}};
    return std::nullopt;
}

/// The key of an extended sequence's character code with its modifiers; nullopt for a
/// code that is no key here. Ctrl+Space stays Ctrl by itself (design note 2).
std::optional<TerminalKey> CodedKey(int code, UINT modifiers)
{
    switch (code) {
    case 9: return TerminalKey{VK_TAB, modifiers, {}};
    case 13: return TerminalKey{VK_RETURN, modifiers, {}};
    case 27: return TerminalKey{VK_ESCAPE, modifiers, {}};
    case 8: case 127: return TerminalKey{VK_BACK, modifiers, {}};
    // Only with Ctrl alone; Space with other modifiers goes on to the general case below.
    case 32:
        if (modifiers == kControl) return TerminalKey{VK_CONTROL, 0, {}};
        break;
    default: break;
    }
    // Checked before the cast to char, since a code can be as large as 9999.
    if (code < 0x20 || code > 0x7E) return std::nullopt;
    const auto ascii = KeyOfAscii(static_cast<char>(code));
    if (!ascii) return std::nullopt;
    // A key with Ctrl types nothing; with Alt it keeps its character, as Escape + key does.
    std::string text = (modifiers & kControl) ? std::string() : std::string(1, static_cast<char>(code));
    // A shifted character brings Shift with it even if the sequence did not name it: code 65 gives
    // the key A with Shift.
    return TerminalKey{ascii->virtualKey, modifiers | (ascii->shift ? kShift : 0u), std::move(text)};
}

}  // namespace

// Takes one key off the front of `bytes`, which must not be empty. Returns the bytes used, or 0
// when more are needed; a count above 0 with `key` still empty means the bytes were dropped, and
// the caller must still skip them.
size_t KeyDecoder::DecodeOne(std::string_view bytes, std::optional<TerminalKey>& key) const
{
    const auto first = static_cast<unsigned char>(bytes[0]);
    if (first != 0x1B) {
        if (first < 0x20 || first == 0x7F) {
            key = ControlKey(first);
            if (!key) kelm::platform::TraceFormat("Terminal: control byte %s ignored", Printable(bytes.substr(0, 1)).c_str());
            return 1;
        }
        const size_t length = Utf8Length(first);
        if (length == 0) {
            kelm::platform::TraceFormat("Terminal: byte %s is no UTF-8; dropped", Printable(bytes.substr(0, 1)).c_str());
            return 1;
        }
        // What has arrived is checked at once, so a broken character does not hold back the keys
        // behind it: E3 41 drops E3 and leaves 41 to be read as "A".
        if (bytes.size() < length) {
            for (size_t i = 1; i < bytes.size(); ++i)
                if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) {
                    kelm::platform::TraceFormat("Terminal: cut UTF-8 %s dropped", Printable(bytes.substr(0, i)).c_str());
                    return i;
                }
            return 0;  // the rest comes later
        }
        for (size_t i = 1; i < length; ++i)
            if ((static_cast<unsigned char>(bytes[i]) & 0xC0) != 0x80) {
                kelm::platform::TraceFormat("Terminal: cut UTF-8 %s dropped", Printable(bytes.substr(0, i)).c_str());
                return i;
            }
        key = CharacterKey(bytes.substr(0, length), 0);
        return length;
    }

    // Escape: a sequence, Alt+key, or the Escape key once nothing follows (Flush).
    if (bytes.size() < 2) return 0;
    const char second = bytes[1];
    if (second == '[' || second == 'O') {
        // CSI: parameters 0x30-0x3F, intermediates 0x20-0x2F, a final 0x40-0x7E. SS3: one byte.
        size_t end = 2;
        if (second == '[') {
            while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) >= 0x20 &&
                   static_cast<unsigned char>(bytes[end]) <= 0x3F)
                ++end;
        }
        // No final byte yet. If none comes, Flush takes a bare "ESC [" or "ESC O" for Alt with
        // that character.
        if (end >= bytes.size()) return 0;
        const char final = bytes[end];
        const std::string_view parameters = bytes.substr(2, end - 2);
        const size_t used = end + 1;
        if (static_cast<unsigned char>(final) < 0x40 || static_cast<unsigned char>(final) > 0x7E) {
            kelm::platform::TraceFormat("Terminal: broken sequence %s ignored", Printable(bytes.substr(0, used)).c_str());
            return used;
        }
        // Starts with one 0, so a sequence without parameters still has numbers[0]; "1;5" gives
        // {1, 5} and ";5" gives {0, 5}. The cap keeps a long run of digits from overflowing int.
        std::vector<int> numbers{0};
        bool plain = true;
        for (char c : parameters) {
            if (c >= '0' && c <= '9')
                numbers.back() = std::min(numbers.back() * 10 + (c - '0'), 9999);
            else if (c == ';')
                numbers.push_back(0);
            else
                plain = false;
        }
        UINT virtualKey = 0;
        // The modifiers stand second in each form read here: "CSI 1;5C" is Ctrl+Right, "CSI 3;5~"
        // Ctrl+Delete, and "CSI 27;5;109~" Ctrl+M.
        UINT modifiers = numbers.size() > 1 ? ModifiersOfParameter(numbers[1]) : 0;
        // The extended forms tell keys apart that share a control byte (Ctrl+M and Enter,
        // Ctrl+I and Tab): "CSI 27 ; modifiers ; code ~" and "CSI code ; modifiers u".
        const bool otherKey = second == '[' && final == '~' && numbers.size() == 3 && numbers[0] == 27;
        // Private marks and intermediate bytes clear `plain`, so such a sequence is traced and
        // skipped instead of being read as a key it resembles.
        if (plain && (otherKey || (second == '[' && final == 'u'))) {
            if (std::optional<TerminalKey> coded = CodedKey(otherKey ? numbers[2] : numbers[0], modifiers)) {
                key = std::move(coded);
                return used;
            }
            kelm::platform::TraceFormat("Terminal: unknown key %s ignored", Printable(bytes.substr(0, used)).c_str());
            return used;
        }
        if (plain) {
            if (second == '[' && final == '~')
                virtualKey = KeyOfTildeNumber(numbers[0]);
            else if (second == '[' && final == 'Z' && parameters.empty())
                virtualKey = VK_TAB, modifiers = kShift;
            else
                virtualKey = KeyOfFinal(final);
        }
        // The whole sequence is used up even when unknown, or its tail would be typed into the
        // focused control as text.
        if (!virtualKey) {
            kelm::platform::TraceFormat("Terminal: unknown sequence %s ignored", Printable(bytes.substr(0, used)).c_str());
            return used;
        }
        key = TerminalKey{virtualKey, modifiers, {}};
        return used;
    }
    // Answered here because the recursion below would see a lone Escape and wait for more bytes.
    if (second == kEscape) {
        key = TerminalKey{VK_ESCAPE, kAlt, {}};
        return 2;
    }
    // Alt+key: the key after the Escape, decoded on its own.
    std::optional<TerminalKey> inner;
    // Goes one level deep at most, since a second Escape has returned already. "ESC x" uses 1 byte
    // inside and 2 in all; 0 means the character after the Escape is still cut, so the Escape
    // waits with it.
    const size_t used = DecodeOne(bytes.substr(1), inner);
    if (used == 0) return 0;
    if (inner) {
        inner->modifiers |= kAlt;
        key = std::move(inner);
    }
    return used + 1;
}

std::vector<TerminalKey> KeyDecoder::Feed(std::string_view bytes)
{
    m_pending.append(bytes);
    std::vector<TerminalKey> keys;
    size_t at = 0;
    while (at < m_pending.size()) {
        std::optional<TerminalKey> key;
        const size_t used = DecodeOne(std::string_view(m_pending).substr(at), key);
        // The unfinished rest stays for the next call: "a", ESC, "[" gives the key A now, and a
        // later "A" completes Up.
        if (used == 0) break;
        if (key) keys.push_back(std::move(*key));
        at += used;
    }
    // Erased once after the loop, as DecodeOne reads through a view into this string.
    m_pending.erase(0, at);
    return keys;
}

std::vector<TerminalKey> KeyDecoder::Flush()
{
    std::vector<TerminalKey> keys;
    // Emptied whatever follows, so the next Feed starts afresh and cannot join new bytes to an old
    // Escape.
    const std::string pending = std::exchange(m_pending, {});
    // Nothing followed in time, so this was the Escape key itself and not the start of a sequence.
    if (pending == "\x1b")
        keys.push_back(TerminalKey{VK_ESCAPE, 0, {}});
    else if (pending == "\x1b[" || pending == "\x1bO")
        keys.push_back(TerminalKey{KeyOfAscii(pending[1])->virtualKey,
                                   kAlt | (KeyOfAscii(pending[1])->shift ? kShift : 0u), pending.substr(1)});
    else if (!pending.empty())
        kelm::platform::TraceFormat("Terminal: cut input %s dropped", Printable(pending).c_str());
    return keys;
}

std::vector<InjectedKey> KeyRepeater::Key(const TerminalKey& key, uint64_t nowMs)
{
    // An overdue release goes first, so the same key after a long pause is a new press and not a
    // repeat. With 120 ms, a key at 1000 and 1030 repeats and moves its release to 1150; at 1200
    // it gives an Up and a fresh Down.
    std::vector<InjectedKey> events = Tick(nowMs);
    if (m_down && *m_down == key) {
        m_lastMs = nowMs;
        events.push_back(InjectedKey{key.virtualKey, key.modifiers, key.text, KeyAction::Down, true});
        return events;
    }
    // A different key ends the held one. Its Up carries the modifiers it went down with, not those
    // of the new key, and comes before the new Down.
    if (m_down) {
        events.push_back(InjectedKey{m_down->virtualKey, m_down->modifiers, {}, KeyAction::Up, false});
        m_down.reset();
    }
    m_down = key;
    m_lastMs = nowMs;
    events.push_back(InjectedKey{key.virtualKey, key.modifiers, key.text, KeyAction::Down, false});
    return events;
}

std::vector<InjectedKey> KeyRepeater::Tick(uint64_t nowMs)
{
    // Due at the deadline itself, the same sum NextDeadline gives, so a caller that wakes exactly
    // then finds the release ready and does not wait again.
    if (!m_down || nowMs < m_lastMs + m_releaseAfterMs) return {};
    InjectedKey up{m_down->virtualKey, m_down->modifiers, {}, KeyAction::Up, false};
    m_down.reset();
    // m_down is already empty here, so each press is released once, however often Tick is called.
    return {up};
}

std::optional<uint64_t> KeyRepeater::NextDeadline() const
{
    if (!m_down) return std::nullopt;
    return m_lastMs + m_releaseAfterMs;
}

BOOL InjectKeys(const std::vector<InjectedKey>& keys)
{
    // A failed key does not stop the rest, so a release later in the list still goes out. An empty
    // list gives TRUE.
    BOOL all = TRUE;
    for (const InjectedKey& key : keys)
        if (!kelm::ui::InjectKey(key.virtualKey, key.modifiers, key.text, key.action)) all = FALSE;
    return all;
}

}  // namespace kelm::ui::terminal

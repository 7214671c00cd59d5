// Terminal keys as the window layer's keys. A terminal sends bytes: characters in UTF-8,
// control characters for Ctrl+letter, and escape sequences (xterm's, which tmux sends too)
// for the function, arrow and page keys with their Shift, Alt and Ctrl; Alt+key comes as
// Escape followed by the key. It reports no releases.
//
// Design notes:
// (1) KeyDecoder turns bytes into keys. An escape sequence or UTF-8 character cut at the
//     end of the bytes waits for the next Feed; Flush (called when the escape delay passed
//     without more bytes) settles it: a lone Escape is the Escape key, Escape followed by
//     "[" or "O" is Alt+"[" or Alt+"O", anything else is dropped. An unknown sequence is
//     ignored and traced; bytes that are not UTF-8 are dropped (traced); a character CP932
//     lacks is dropped (traced).
// (2) Typed characters carry their CP932 text: ASCII with the US keyboard's key (Shift for
//     capitals and shifted symbols), anything else as an input method's key
//     (VK_PROCESSKEY). Keys a terminal cannot send alone: Ctrl+Space stands for Ctrl by
//     itself (the key that stops speech); the menu key is Shift+F10, sent as it is.
//     Where the terminal offers them (TerminalOutput asks), xterm's modifyOtherKeys
//     ("CSI 27;m;code~") and the "CSI code;m u" form bring Ctrl+M and Ctrl+I apart from
//     Enter and Tab.
// (3) KeyRepeater gives the keys their releases: a key goes down, a repeat of it that
//     comes within the release time stays down with the repeat bit, and it goes up when no
//     repeat came within that time or another key comes.
// Neither class touches the window layer; InjectKeys does. One thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Input.h"

namespace kelm::ui::terminal {

/// One key as the terminal sent it.
struct TerminalKey {
    UINT virtualKey = 0;
    UINT modifiers = 0;  ///< kShift | kControl | kAlt
    std::string text;    ///< CP932 text the key types; empty for none or the standard text
    bool operator==(const TerminalKey&) const = default;
};

/// Design note 1.
class KeyDecoder {
public:
    /// The keys the bytes complete, in order.
    std::vector<TerminalKey> Feed(std::string_view bytes);
    /// Settles what waits (design note 1).
    std::vector<TerminalKey> Flush();
    /// Whether bytes wait for more (the caller then waits the escape delay, then Flushes).
    bool Pending() const { return !m_pending.empty(); }

private:
    /// Decodes from the start of `bytes`: the bytes used (0 when more are needed) and the
    /// key, if they made one.
    size_t DecodeOne(std::string_view bytes, std::optional<TerminalKey>& key) const;

    std::string m_pending;
};

/// One key event for the window layer.
struct InjectedKey {
    UINT virtualKey = 0;
    UINT modifiers = 0;
    std::string text;
    KeyAction action = KeyAction::Press;
    bool repeat = false;  ///< a Down of a key already down
    bool operator==(const InjectedKey&) const = default;
};

/// Design note 3. Times in milliseconds of any monotonic clock.
class KeyRepeater {
public:
    explicit KeyRepeater(uint64_t releaseAfterMs = 120) : m_releaseAfterMs(releaseAfterMs) {}
    /// The events for a key that came at `nowMs`.
    std::vector<InjectedKey> Key(const TerminalKey& key, uint64_t nowMs);
    /// The release of a key held past the release time, if one is due at `nowMs`.
    std::vector<InjectedKey> Tick(uint64_t nowMs);
    /// When Tick has something to do, or nothing.
    std::optional<uint64_t> NextDeadline() const;

private:
    uint64_t m_releaseAfterMs;
    std::optional<TerminalKey> m_down;
    uint64_t m_lastMs = 0;
};

/// Feeds the events to the window layer (kelm::ui::InjectKey); FALSE when one was refused.
BOOL InjectKeys(const std::vector<InjectedKey>& keys);

}  // namespace kelm::ui::terminal

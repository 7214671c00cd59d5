// Speaking edit controls: a single-line edit that says its label and content when it gets
// the focus, the character at the caret as the caret moves, the selection as it grows, the
// start and end of the text and its context menu; a variant that keeps its text to a
// number of characters, and one that says character-set names ("iso-8859-1") as words.
#pragma once

#include <memory>

#include "app/speakui/CVoiceGuidance.h"
#include "platform/CString.h"
#include "platform/ui/Controls.h"

/// A speaking single-line edit. Borrows the speaker (and its host) set when it is
/// constructed; speech is off until EnableSpeech. UI thread only.
///
/// Caret positions of the edit are read in UTF-16 units or in bytes, as the host says
/// (ISpeakingHost::UsesWidePositions). Texts are CP932; only their first 512 bytes (cut at
/// a character) are spoken.
class CSpeakEdit : public CEdit {
public:
    CSpeakEdit();

    virtual void SetLabel(LPCSTR text);
    virtual void SetLabel(const CString& text);
    /// Queues the label and (with speak-content on) the text; nothing while speech is off.
    virtual void Announce(BOOL label, BOOL content);
    /// Stops speech first, then Announce.
    virtual void AnnounceAfterStop(BOOL label, BOOL content);
    /// Speech on or off, and whether the content is spoken (on focus, at the caret).
    virtual void EnableSpeech(BOOL on, BOOL content);
    virtual void SpeakText(LPCSTR text, BOOL now);
    virtual void ResetSelection();
    /// Whether a key-up of `key` reads the selection: Shift.
    virtual BOOL IsSelectionKey(UINT key);
    /// Forgets what was said (caret, selection, the skip of a selection, the menu count), so
    /// the edit speaks again as after a first focus; speech stays as switched.
    virtual void ReArm();

    const CString& GetLabel() const noexcept { return m_strLabel; }

protected:
    BOOL PreCreateWindow(CREATESTRUCTA& create) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    /// Speaks what a caret move or a selection change shows.
    void SpeakCaret(BOOL selectionMode, UINT key);

    CVoiceGuidance* m_pGuidance;  // borrowed; null: nothing is spoken
    CString m_strLabel;
    int m_nLastCaret = -1;  // -1: none yet
    int m_nLastSelStart = 0;
    int m_nLastSelEnd = 0;
    BOOL m_bMouseDown = FALSE;
    BOOL m_bSpeechOn = FALSE;
    BOOL m_bSpeakContent = FALSE;
    int m_nMenuItemsSpoken = 0;
    BOOL m_bSkipNextSelection = FALSE;
    BOOL m_bWidePositions = TRUE;

private:
    ISpeakingHost* Host() const;
};

/// Says "iso-" names as the letters I S O and "-" as "minus".
class CSpeakIsoEdit : public CSpeakEdit {
public:
    void SpeakText(LPCSTR text, BOOL now) override;
    /// Shift, and Up and Down when up/down select is on.
    BOOL IsSelectionKey(UINT key) override;
    void SetUpDownSelect(BOOL on) noexcept { m_bUpDownSelect = on; }

private:
    BOOL m_bUpDownSelect = FALSE;
};

/// Keeps a CP932 text to a number of characters. Owns its buffer.
class CTextLimitBuffer {
public:
    CTextLimitBuffer() = default;
    CTextLimitBuffer(const CTextLimitBuffer&) = delete;
    CTextLimitBuffer& operator=(const CTextLimitBuffer&) = delete;

    /// Sets the limit to `characters`; 0 or less means none. FALSE (and no limit) when its
    /// buffer cannot be had.
    BOOL SetLimit(int characters);
    /// The text cut after its n-th character (a double-byte character whole), or the text
    /// itself when it is within the limit; its bytes are never changed. Null without a limit
    /// or for a null text. The result lives until the next call.
    LPCSTR Truncate(LPCSTR text);
    void Free() noexcept;
    int GetLimit() const noexcept { return m_nLimit; }

private:
    int m_nLimit = -1;
    size_t m_nSize = 0;  // bytes of m_buffer: 2n + 3
    std::unique_ptr<char[]> m_buffer;
};

/// An edit whose text is cut to its character limit when it loses the focus.
class CSpeakLimitEdit : public CSpeakEdit {
public:
    BOOL SetCharLimit(int characters) { return m_buffer.SetLimit(characters); }
    int GetCharLimit() const noexcept { return m_buffer.GetLimit(); }
    /// The text as the limit keeps it (a double-byte character whole), also while the
    /// focus is still inside: what an OK pressed there takes.
    CString GetLimitedText();

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    CTextLimitBuffer m_buffer;
};

// Speaking buttons, combo boxes, progress bars, scroll bars and statics: the dialogs
// subclass their controls with these, which say their name, label or item when they get
// the focus or change. Each borrows the dialogs' speaker (GetDialogSpeaker) when it is
// constructed; speech is off until EnableSpeech. UI thread only.
#pragma once

#include "app/speakui/CSpeakEdit.h"
#include "app/speakui/CVoiceGuidance.h"
#include "platform/CString.h"
#include "platform/ui/ComboTrackbar.h"
#include "platform/ui/Controls.h"

/// A push button that says "<name> button." when it gets the focus. The name is the speech
/// text, or the caption the first time it is needed (later caption changes are not taken).
class CSpeakButton : public CButton {
public:
    CSpeakButton();

    virtual void SetSpeechText(LPCSTR text);
    virtual void SetSpeechText(const CString& text);
    virtual void EnableSpeech(BOOL on);
    virtual void SpeakButtonNow();
    virtual void SpeakButtonQueued();
    /// The name alone, interrupting.
    virtual void SpeakNameNow();
    /// Nothing to forget: a button says the same each time.
    virtual void ReArm() {}

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    /// The spoken name: the speech text lower-cased, "ok" and a few control ids by their
    /// own strings. Takes the caption first when the speech text is still empty.
    CString SpokenName();

    CVoiceGuidance* m_pGuidance;  // borrowed; null: nothing is spoken
    BOOL m_bSpeechOn = FALSE;
    CString m_strSpeech;
};

/// A combo box that says its label and current text when it gets the focus, and each item
/// the selection or the dropped list's highlight moves to, once.
class CSpeakCombo : public CComboBox {
public:
    CSpeakCombo();

    /// Also fits the drop height.
    virtual void SetLabel(LPCSTR text);
    virtual void SetLabel(const CString& text);
    /// Queues the label and (item) the current text; nothing while speech is off.
    virtual void Announce(BOOL label, BOOL item);
    /// The current text, interrupting.
    virtual void AnnounceItemNow();
    virtual void EnableSpeech(BOOL on);
    virtual void SetLowerCase(BOOL on);
    /// Makes the dropped list as tall as its items want, but no lower than the work area's
    /// bottom, and never lower than the closed combo itself.
    virtual void FitDropHeight();
    virtual void SpeakText(LPCSTR text, BOOL now);
    /// Speaks item `index` (its list text, or `text` when given) unless it was the last one
    /// spoken. Index -1 (no selection) speaks the combo's own text, nothing when empty.
    virtual void SpeakItem(int index, LPCSTR text, BOOL now);
    /// Forgets the last spoken index and item text, so the next item is spoken even when
    /// it is the same one.
    virtual void ReArm();

    const CString& GetLabel() const noexcept { return m_strLabel; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    /// The selection change, drop-down and highlight notices; the parent sees them too.
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    virtual void OnSelectionChange();
    /// The closed field's height: the lower bound of the dropped height.
    int ClosedHeight() const;
    /// Resizes the combo to `height` without moving it.
    void ResizeTo(int height);
    /// The top of the combo on the screen and the work area's bottom.
    void RoomBelow(int& top, int& bottom) const;
    CString CurrentText() const;
    /// The current text (lower-cased when asked) becomes the item text and is spoken.
    void SpeakCurrentText(BOOL now);

    CVoiceGuidance* m_pGuidance;  // borrowed; null: nothing is spoken
    int m_nLastIndex;  // INT_MIN: none
    CString m_strLabel;
    CString m_strItem;
    BOOL m_bSpeechOn = FALSE;
    BOOL m_bLowerCase = FALSE;
};

/// Says audio format names as words ("IMA ADPCM 22.05kHz Mono").
class CSpeakComboFormat : public CSpeakCombo {
public:
    void SpeakText(LPCSTR text, BOOL now) override;
};

/// Says an item up to its first "(" ("Normal speed(1X)" is "Normal speed").
class CSpeakComboHead : public CSpeakCombo {
public:
    void SpeakText(LPCSTR text, BOOL now) override;
};

/// Says "-" as "minus" and "dB" as "decibel".
class CSpeakComboDecibel : public CSpeakCombo {
public:
    CSpeakComboDecibel();
    void SpeakText(LPCSTR text, BOOL now) override;

private:
    CString m_strMinus;
    CString m_strDecibel;
};

/// A list as tall as the room from its top to the bottom of the work area.
class CSpeakComboDropFit : public CSpeakCombo {
public:
    void FitDropHeight() override;
};

/// Says drive names lower-cased, the drive brand by its spoken form.
class CSpeakComboDrive : public CSpeakCombo {
public:
    void SpeakText(LPCSTR text, BOOL now) override;
};

/// A drop-down combo of character-set names whose edit child is a speaking edit that says
/// them as words; label, speech and speaking go through that edit. Subclass the combo
/// first: its edit is taken then.
class CSpeakComboChar : public CSpeakCombo {
public:
    CSpeakComboChar() = default;
    ~CSpeakComboChar() override;
    CSpeakComboChar(const CSpeakComboChar&) = delete;
    CSpeakComboChar& operator=(const CSpeakComboChar&) = delete;
    void SetLabel(LPCSTR text) override;
    void SetLabel(const CString& text) override;
    void EnableSpeech(BOOL on) override;
    void SpeakText(LPCSTR text, BOOL now) override;
    void ReArm() override;
    CSpeakIsoEdit& GetEdit() noexcept { return m_edit; }

protected:
    void PreSubclassWindow() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void OnSelectionChange() override;

private:
    CSpeakIsoEdit m_edit;
};

/// A progress bar that says nothing of its own.
class CSpeakProgress : public CProgressCtrl {
public:
    CSpeakProgress();

protected:
    CVoiceGuidance* m_pGuidance;  // borrowed
};

/// A scroll bar that says the text its owner gave it when it gets the focus.
class CSpeakScrollBar : public CScrollBar {
public:
    CSpeakScrollBar();

    virtual void SetText(LPCSTR text);
    virtual void SetText(const CString& text);
    virtual void SpeakTextQueued();
    virtual void SpeakTextNow();
    virtual void EnableSpeech(BOOL on);
    virtual void SpeakText(LPCSTR text, BOOL now);
    /// Nothing to forget.
    virtual void ReArm() {}

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    CVoiceGuidance* m_pGuidance;  // borrowed
    CString m_strText;
    BOOL m_bSpeechOn = FALSE;
};

/// A static that swallows the key-downs the input method is processing.
class CSpeakStatic : public CStatic {
public:
    BOOL PreTranslateMessage(MSG* message) override;
    /// Nothing to forget.
    virtual void ReArm() {}
};

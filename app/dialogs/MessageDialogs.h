// The program's spoken message boxes: every refusal, question and result is shown on two
// (or three) lines and spoken as one text, which may differ from what is shown. The texts
// are resource strings of the bound plug-in, or ready texts a caller writes into the
// members; they are held whole, whatever their length.
#pragma once

#include "app/speakui/CSpeakControls.h"
#include "app/speakui/CSpeakDialog.h"
#include "platform/CString.h"

/// What the three message boxes share: the mode (1: caption "Error"), the spoken message,
/// the display lines, the OK button's spoken text and the speak-at-once flag. UI thread.
class CMessageDlg : public CSpeakDialog {
public:
    /// Mode 1 shows the caption "Error".
    static constexpr int kModeError = 1;
    /// The mode of an ordinary message.
    static constexpr int kModeNormal = 0;

    CMessageDlg(UINT templateId, int mode, CWnd* parent);

    CString m_strMessage;   ///< spoken when the box appears; empty: nothing is spoken
    CString m_strLine1;     ///< first display line
    CString m_strLine2;     ///< second display line
    CString m_strOkSpeech;  ///< spoken when OK closes the box (default "OK")
    /// 1: the message interrupts what is being said; 0: it is queued behind it.
    BOOL m_bSpeakNow = TRUE;
    int m_nMode;

    BOOL OnInitDialog() override;

protected:
    /// Switches the buttons' speech on, speaks the message (at once when `appearing` and the
    /// speak-at-once flag are both set, else queued), then queues the focused button's text.
    void SpeakMessage(BOOL appearing);
    /// Speaks `text` at once, silences the buttons (the closing focus move says nothing)
    /// and ends the dialog with `result`.
    void Finish(const CString& text, int result);
    /// Loads string `id` into `text`; an id of -1 leaves the text as it is.
    void LoadInto(int id, CString& text) const;
    virtual void EnableButtonSpeech(BOOL on);
    /// The button that has the focus, or null.
    virtual CSpeakButton* FocusedButton();

    CSpeakButton m_okButton;
};

/// "Check": an OK/Cancel question (template 108). OK and Cancel each say their own text and
/// close the box; the message is spoken once the box has settled.
class CConfirmDlg : public CMessageDlg {
public:
    explicit CConfirmDlg(int mode = kModeNormal, CWnd* parent = nullptr);

    /// The spoken message, the two lines, and the OK and Cancel texts from the plug-in's
    /// strings; -1 for the OK or Cancel id keeps that default ("OK", "Cancel").
    void SetMessage(int speechId, int line1Id, int line2Id, int okId = -1, int cancelId = -1);

    CString m_strCancelSpeech;  ///< spoken when Cancel closes the box (default "Cancel")

    BOOL OnInitDialog() override;
    void SpeakInformation(BOOL now) override;

    /// Posted by SpeakInformation to the box itself; wParam: the `now` it was given.
    static constexpr UINT kSpeakMessage = WM_USER + 200;

protected:
    CConfirmDlg(UINT templateId, int mode, CWnd* parent);
    void OnOK() override;
    void OnCancel() override;
    void EnableButtonSpeech(BOOL on) override;
    CSpeakButton* FocusedButton() override;
    afx_msg LRESULT OnSpeakMessage(WPARAM wParam, LPARAM lParam);

    CSpeakButton m_cancelButton;

    DECLARE_MESSAGE_MAP()
};

/// "End Confirm": a notice with one OK button (template 117). Escape closes it as OK does.
class CNoticeDlg : public CMessageDlg {
public:
    explicit CNoticeDlg(int mode = kModeNormal, CWnd* parent = nullptr);

    /// The spoken message, the two lines and the OK text; -1 for the OK id keeps "OK".
    void SetMessage(int speechId, int line1Id, int line2Id, int okId = -1);

    void SpeakInformation(BOOL now) override;

protected:
    CNoticeDlg(UINT templateId, int mode, CWnd* parent);
    void OnOK() override;
    void OnCancel() override;
};

/// "End Confirm" with three lines (template 128): the result of writing a disc. The caller
/// writes the message and the three lines.
class CWriteResultDlg : public CNoticeDlg {
public:
    explicit CWriteResultDlg(int mode = kModeNormal, CWnd* parent = nullptr);

    CString m_strLine3;  ///< third display line

    BOOL OnInitDialog() override;
};

/// "Check" with three lines (template 157): the tape export's question when the user's side
/// marks do not fit. OK says "OK" and Cancel "Cancel", each closing with its result. The
/// caller writes the message (kept to 256 characters, the longest the box says) and the lines.
class CCheckDlg : public CConfirmDlg {
public:
    explicit CCheckDlg(int mode = kModeNormal, CWnd* parent = nullptr);

    /// The spoken message, cut to kMessageLimit characters without splitting one.
    void SetSpokenMessage(const CString& text);

    CString m_strLine3;  ///< third display line

    static constexpr int kMessageLimit = 256;

    BOOL OnInitDialog() override;
};

// The base of every dialog of the program: its template comes from the bound resource
// plug-in, the frame's keys are off while it runs, playback and speech stop when it opens,
// it grows to the user's message-font size, announces itself when shown, speaks keys and
// menu items, and F9 or F12 repeat the announcement.
#pragma once

#include "app/speakui/CDialogFont.h"
#include "app/speakui/CVoiceGuidance.h"
#include "platform/CString.h"
#include "platform/ui/CDialog.h"
#include "plugins/resources-en/KvrIds.h"

namespace kelm::speakui {

/// The speaker the dialogs speak through (the main view's), and through its host the view
/// and the frame. Set by the view when it is made, cleared when it goes; UI thread.
void SetDialogSpeaker(CVoiceGuidance* speaker) noexcept;
CVoiceGuidance* GetDialogSpeaker() noexcept;

/// The view's status display update: posted to the view with wParam kStatusUpdateCommand.
constexpr UINT kViewStatusMessage = WM_USER + 4097;
constexpr UINT kStatusUpdateCommand = IDS_STATUS_STOP;

}  // namespace kelm::speakui

/// A speaking dialog. Borrows the speaker (and its host) set when it is constructed; owns
/// its CDialogFont. UI thread only.
class CSpeakDialog : public CDialog {
public:
    explicit CSpeakDialog(UINT templateId, CWnd* parent = nullptr);

    BOOL PreTranslateMessage(MSG* message) override;
    /// Runs the dialog with the plug-in's module as the resource module and the frame's
    /// accelerators off; both are as before afterwards, whatever the result (-1 when the
    /// template is missing).
    INT_PTR DoModal() override;
    /// Stops playing or recording, updates the view's status when a book is open, stops
    /// speech and scales the dialog to the message-font size; TRUE.
    BOOL OnInitDialog() override;
    /// Speaks the dialog's caption and state. Called when the dialog is shown and when F9
    /// or F12 is released (the progress dialogs call it by this name). Here: the title (the
    /// plug-in's spoken form of a template of its own, else the caption), now or queued,
    /// then the focused control's announcement queued; dialogs with more to say override it.
    virtual void SpeakInformation(BOOL now);
    /// Queues the announcement the focused speaking control makes when it takes the focus;
    /// nothing for a control that does not speak.
    void AnnounceFocusedControl();

    /// Data exchange with the program's own module as the resource module (the framework's
    /// messages come from it), then the plug-in's again.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    /// "&lt;", "&gt;", "&quot;", "&apos;" as their characters, then "&amp;" as "&" (so
    /// "&amp;lt;" stays "&lt;").
    static CString UnescapeXml(LPCSTR text);

protected:
    afx_msg void OnShowWindow(BOOL show, UINT status);
    afx_msg LRESULT OnMenuSelect(WPARAM wParam, LPARAM lParam);

    CVoiceGuidance* m_pGuidance;  // borrowed; may be null (nothing is spoken)
    CDialogFont m_font;
    BOOL m_bItemSpoken = FALSE;  // an item of a menu of this dialog has been spoken

    DECLARE_MESSAGE_MAP()

private:
    ISpeakingHost* Host() const;
};

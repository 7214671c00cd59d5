// The base of the dialogs whose full behaviour is not built yet, and of the built settings
// dialogs the shell's tests answer: each runs its template as a speaking dialog and gives
// what the user (or a harness script) chose. A test that wants
// no dialog on the screen answers the next run of a template in advance.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/speakui/CSpeakDialog.h"

/// Speaks as a finished dialog does: when it is shown every button, combo box and edit of
/// its template that its subclass has not taken speaks through a speaking control of the
/// base (a combo box or edit labelled by the text before it), the title and the focused
/// control are said, each control speaks as the focus reaches it, and F9 or F12 says the
/// title and focused control again. A stand-in that does no work (DoesWork false) says so
/// when the user ends it with OK, "Not available yet.", and ends with IDCANCEL instead, so
/// its caller goes on as after a cancel. UI thread.
class CStandInDialog : public CSpeakDialog {
public:
    using CSpeakDialog::CSpeakDialog;

    /// The answer's result unless one waits for this template; else the dialog runs. An
    /// answer is taken as it is, also for a stand-in that does no work.
    INT_PTR DoModal() override;
    /// Gives the template's controls their speech (once, as the dialog is first shown, when
    /// the saying waits for the first focus), then says the title and the focused control.
    void SpeakInformation(BOOL now) override;

    /// What a stand-in that does no work says when it ends with OK.
    static constexpr const char* kNotAvailable = "Not available yet.";

protected:
    /// False for a stand-in whose OK would pretend to have done work it cannot do yet.
    virtual bool DoesWork() const { return true; }

    /// Gives every control of the template its speech (see above) and switches it on; a
    /// subclass that has labelled its own controls (m_bOwnLabels) keeps their labels.
    void GiveControlsSpeech();
    /// Set by a subclass that gives its own controls their spoken labels.
    bool m_bOwnLabels = false;
    /// For a SpeakInformation of its own: the first call (the dialog being shown) posts the
    /// saying for when the first focus has been given and announced, and answers true: say
    /// nothing now. False ever after.
    bool PostponeFirstSaying();
    bool IsFirstSayingPosted() const noexcept { return m_bFirstSayingPosted; }
    /// Says the caption of control `controlId` (access marks left out) at once; nothing
    /// for a missing control or an empty caption.
    void SpeakCaptionNow(int controlId);

    /// Posted when the dialog is first shown: the information is said after the first focus
    /// has been given and announced, so that announcement's stop does not cut the title.
    static constexpr UINT kSpeakWhenShown = WM_USER + 1200;
    afx_msg LRESULT OnSpeakWhenShown(WPARAM, LPARAM);
    DECLARE_MESSAGE_MAP()

private:
    std::vector<std::unique_ptr<CWnd>> m_speakingControls;  // subclassing the template's controls
    bool m_bControlsSpeak = false;
    bool m_bFirstSayingPosted = false;
};

namespace kelm::dialogs {

/// Answers the next run of template `templateId` without showing it: `answer` fills the
/// dialog's members as the user would have and returns the result. Answers are used once,
/// in the order given; UI thread.
void AnswerNextRun(UINT templateId, std::function<INT_PTR(CStandInDialog&)> answer);
/// Drops every answer still waiting.
void ClearAnswers();

}  // namespace kelm::dialogs

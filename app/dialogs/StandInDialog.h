// The base of the dialogs whose full behaviour is not built yet: each runs its template as
// a speaking dialog and gives what the user (or a harness script) chose. A test that wants
// no dialog on the screen answers the next run of a template in advance.
#pragma once

#include <functional>

#include "app/speakui/CSpeakDialog.h"

class CStandInDialog : public CSpeakDialog {
public:
    using CSpeakDialog::CSpeakDialog;

    /// The answer's result unless one waits for this template; else the dialog runs.
    INT_PTR DoModal() override;
};

namespace kelm::dialogs {

/// Answers the next run of template `templateId` without showing it: `answer` fills the
/// dialog's members as the user would have and returns the result. Answers are used once,
/// in the order given; UI thread.
void AnswerNextRun(UINT templateId, std::function<INT_PTR(CStandInDialog&)> answer);
/// Drops every answer still waiting.
void ClearAnswers();

}  // namespace kelm::dialogs

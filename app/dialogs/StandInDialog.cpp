/*
 * Runs a template as a speaking dialog, or replaces the run with an answer queued beforehand for
 * its template id. The first SpeakInformation only gives the child controls their speech and posts
 * a message; the handler of that message calls SpeakInformation again, which then leaves the
 * talking to the base class. Subclasses with a SpeakInformation of their own get the same delay
 * from PostponeFirstSaying, which posts the same message but keeps a separate flag. The queue of
 * answers is one static without a lock, shared by the dialogs of this base.
 */
#include "app/dialogs/StandInDialog.h"

#include <cstring>
#include <deque>
#include <utility>

#include "app/speakui/CSpeakControls.h"
#include "app/speakui/CSpeakEdit.h"
#include "app/speakui/SpeechText.h"
#include "platform/res/ResourceDefs.h"
#include "platform/ui/Controls.h"
#include "platform/ui/WinUser.h"

namespace {

struct Answer {
    UINT templateId;
    std::function<INT_PTR(CStandInDialog&)> answer;
};

std::deque<Answer>& Answers()
{
    static std::deque<Answer> answers;
    return answers;
}

std::string ClassOf(HWND window)
{
    char name[64] = {};
    ::GetClassNameA(window, name, sizeof name);
    return name;
}

/// The label a combo box or edit is read out with: the text of the static before it in the
/// template, without its access mark and a closing colon; "" when none comes before it.
CString LabelBefore(HWND control)
{
    // Children made from a template stand in z-order as the template lists them, so the previous
    // sibling is the item just before this one.
    const HWND before = ::GetWindow(control, GW_HWNDPREV);
    if (!before || ClassOf(before) != "Static") return "";
    char text[256] = {};
    ::GetWindowTextA(before, text, sizeof text);
    // "Author : " loses its last space, the colon and the space before it, and is read as
    // "Author".
    std::string label = kelm::speakui::WithoutAccessMarks(text);
    while (!label.empty() && (label.back() == ':' || label.back() == ' ')) label.pop_back();
    return CString(label.c_str());
}

}  // namespace

void CStandInDialog::GiveControlsSpeech()
{
    // Set here, not in SpeakInformation, so that a subclass calling this method directly also
    // keeps the base from running it again.
    m_bControlsSpeak = true;
    for (HWND child = ::GetWindow(GetSafeHwnd(), GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
        // Finds the controls a subclass has attached and, on a repeated call, those attached here;
        // a handle without a permanent object is the only kind that gets a new one.
        CWnd* control = CWnd::FromHandlePermanent(child);
        const bool own = control != nullptr;
        if (!control) {
            const std::string kind = ClassOf(child);
            const auto style = static_cast<LONG>(::GetWindowLongPtrA(child, GWL_STYLE));
            std::unique_ptr<CWnd> speaking;
            // The low four bits hold the button's type, so check boxes, radio buttons and group
            // boxes get no speaking control here.
            const LONG buttonKind = style & 0x0F;
            if (kind == "Button" && (buttonKind == BS_PUSHBUTTON || buttonKind == BS_DEFPUSHBUTTON))
                speaking = std::make_unique<CSpeakButton>();
            else if (kind == "ComboBox")
                speaking = std::make_unique<CSpeakCombo>();
            else if (kind == "Edit")
                speaking = std::make_unique<CSpeakEdit>();
            if (!speaking || !speaking->SubclassWindow(child)) continue;
            control = speaking.get();
            // The vector keeps the object alive while the window uses it. The move hands over
            // ownership only, so `control` still points to the same object.
            m_speakingControls.push_back(std::move(speaking));
        }
        if (auto* button = dynamic_cast<CSpeakButton*>(control)) {
            button->EnableSpeech(TRUE);
        } else if (auto* combo = dynamic_cast<CSpeakCombo*>(control)) {
            if (!own || !m_bOwnLabels) combo->SetLabel(LabelBefore(child));
            combo->EnableSpeech(TRUE);
        } else if (auto* edit = dynamic_cast<CSpeakEdit*>(control)) {
            if (!own || !m_bOwnLabels) edit->SetLabel(LabelBefore(child));
            edit->EnableSpeech(TRUE, TRUE);
        }
    }
}

// The posted message comes back through the virtual SpeakInformation(TRUE), so the subclass's
// version runs a second time, gets false here and goes on to speak.
bool CStandInDialog::PostponeFirstSaying()
{
    if (m_bFirstSayingPosted) return false;
    m_bFirstSayingPosted = true;
    PostMessage(kSpeakWhenShown);
    return true;
}

void CStandInDialog::SpeakCaptionNow(int controlId)
{
    CWnd* control = GetDlgItem(controlId);
    if (!control || !m_pGuidance) return;
    CString caption;
    control->GetWindowText(caption);
    const std::string spoken = kelm::speakui::WithoutAccessMarks(static_cast<LPCSTR>(caption));
    if (!spoken.empty()) m_pGuidance->SpeakNow(spoken.c_str());
}

BEGIN_MESSAGE_MAP(CStandInDialog, CSpeakDialog)
    ON_MESSAGE(CStandInDialog::kSpeakWhenShown, OnSpeakWhenShown)
END_MESSAGE_MAP()

void CStandInDialog::SpeakInformation(BOOL now)
{
    if (!m_bControlsSpeak) {
        GiveControlsSpeech();
        PostMessage(kSpeakWhenShown);
        return;
    }
    CSpeakDialog::SpeakInformation(now);
}

LRESULT CStandInDialog::OnSpeakWhenShown(WPARAM, LPARAM)
{
    SpeakInformation(TRUE);  // the controls speak now: a subclass says what it has to say
    return 0;
}

void kelm::dialogs::AnswerNextRun(UINT templateId, std::function<INT_PTR(CStandInDialog&)> answer)
{
    Answers().push_back({templateId, std::move(answer)});
}

void kelm::dialogs::ClearAnswers() { Answers().clear(); }

INT_PTR CStandInDialog::DoModal()
{
    auto& answers = Answers();
    // A template named by number carries its id in the pointer value itself, as MAKEINTRESOURCE
    // makes it, so the cast gets the number back.
    const auto templateId = static_cast<UINT>(reinterpret_cast<uintptr_t>(m_lpszTemplateName));
    for (auto it = answers.begin(); it != answers.end(); ++it) {
        if (it->templateId != templateId) continue;
        // Moved out and erased before the call, since the answer may queue or run further dialogs
        // and change the deque, which would leave `it` invalid. Answers waiting for other
        // templates keep their places.
        const auto answer = std::move(it->answer);
        answers.erase(it);
        return answer(*this);
    }
    const INT_PTR result = CSpeakDialog::DoModal();
    if (result != IDOK || DoesWork()) return result;
    if (m_pGuidance) m_pGuidance->SpeakNow(kNotAvailable);
    return IDCANCEL;
}

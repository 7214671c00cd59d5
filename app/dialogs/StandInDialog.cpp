#include "app/dialogs/StandInDialog.h"

#include <deque>
#include <utility>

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

}  // namespace

void kelm::dialogs::AnswerNextRun(UINT templateId, std::function<INT_PTR(CStandInDialog&)> answer)
{
    Answers().push_back({templateId, std::move(answer)});
}

void kelm::dialogs::ClearAnswers() { Answers().clear(); }

INT_PTR CStandInDialog::DoModal()
{
    auto& answers = Answers();
    const auto templateId = static_cast<UINT>(reinterpret_cast<uintptr_t>(m_lpszTemplateName));
    for (auto it = answers.begin(); it != answers.end(); ++it) {
        if (it->templateId != templateId) continue;
        const auto answer = std::move(it->answer);
        answers.erase(it);
        return answer(*this);
    }
    return CSpeakDialog::DoModal();
}

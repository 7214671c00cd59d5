// The choice of operation the view asks for when it starts without a book, answered for the
// tests that start the program's classes.
#pragma once

#include <functional>
#include <memory>

#include "app/dialogs/StandInDialog.h"

namespace kelm::shell::testing {

inline constexpr UINT kStartChoiceTemplate = 112;

/// Answers the start-up choice of the next start: Cancel unless `choice` answers it. An
/// answer the start never used is dropped when this goes, so it cannot answer a later dialog.
class StartChoiceAnswer {
public:
    explicit StartChoiceAnswer(std::function<INT_PTR(CStandInDialog&)> choice = {})
    {
        kelm::dialogs::AnswerNextRun(kStartChoiceTemplate,
                                     [asked = m_asked, choice](CStandInDialog& dialog) -> INT_PTR {
                                         *asked = true;
                                         return choice ? choice(dialog) : IDCANCEL;
                                     });
    }
    ~StartChoiceAnswer()
    {
        if (!*m_asked) kelm::dialogs::ClearAnswers();
    }
    StartChoiceAnswer(const StartChoiceAnswer&) = delete;
    StartChoiceAnswer& operator=(const StartChoiceAnswer&) = delete;

private:
    std::shared_ptr<bool> m_asked = std::make_shared<bool>(false);
};

}  // namespace kelm::shell::testing

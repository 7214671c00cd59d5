// The main view as the dialogs see it (IDialogView): its read-only guard, the phrases of its
// phrase list, the book's audio folder, the play controls posted to it (logged) and its
// player (a double the test lends). UI thread, but the listener's slots.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "app/dialogs/MessageDialogs.h"
#include "app/shellbase/DialogView.h"
#include "plugins/resources-en/KvrIds.h"

namespace kelm::dialogs::testing {

class FakeView : public IDialogView, public IAudioPlayDispatcher {
public:
    /// `readOnly`: the guard asks its question (the view's own) and the user's answer decides.
    explicit FakeView(bool readOnly = false) : m_readOnly(readOnly) { kelm::shell::SetDialogView(this); }
    ~FakeView() { kelm::shell::SetDialogView(nullptr); }
    FakeView(const FakeView&) = delete;
    FakeView& operator=(const FakeView&) = delete;

    int CheckReadOnly() override
    {
        ++calls;
        if (!m_readOnly) return 0;
        CConfirmDlg question;
        question.SetMessage(IDS_PROJECT_OF_READ_ONLY_ATTRIBUTE_2, IDS_READ_ONLY_PROJECT_LINE1,
                            IDS_READ_ONLY_PROJECT_LINE2);
        return question.DoModal() == IDOK ? 0 : 1;
    }
    int OpenPhraseAt(int row, IMDBOOK_PHR_INFO* phrase) override
    {
        const auto found = phrases.find(row);
        if (found == phrases.end() || !phrase) return -1;
        *phrase = found->second;
        return 0;
    }
    CString GetAudioFolder() override { return folder.c_str(); }
    void PostPlayControl(int mode) override { posted.push_back(mode); }
    kelm::shell::IShellPlayer* GetPlayer() override { return player; }
    IAudioPlayDispatcher* GetPlayDispatcher() override { return this; }

    /// The heading search over `headings` from `section`, each section once a search.
    void BeginFindHeading() override
    {
        ++begins;
        m_examined = 0;
    }
    int FindNextHeading(const char* text) override
    {
        searched.emplace_back(text ? text : "");
        const int count = static_cast<int>(headings.size());
        while (m_examined < count) {
            ++m_examined;
            section = (section + 1) % count;
            if (Lower(headings[static_cast<size_t>(section)]).find(Lower(text ? text : "")) != std::string::npos)
                return 0;
        }
        return -1;
    }

    // The view's own listener: counts what reaches it (any thread).
    void OnPlayMessage(int, AS_AUDIOINFO*) override { ++heard; }
    void OnPlayData(UCHAR*, ULONG) override {}

    int calls = 0;  ///< read-only checks asked
    std::map<int, IMDBOOK_PHR_INFO> phrases;  ///< phrase-list rows that hold a phrase
    std::string folder = "/book/";
    std::vector<int> posted;  ///< play controls, in order
    kelm::shell::IShellPlayer* player = nullptr;
    std::atomic<int> heard{0};
    std::vector<std::string> headings;  ///< section headings, in book order
    int section = 0;                    ///< the selected section
    int begins = 0;                     ///< heading searches begun
    std::vector<std::string> searched;  ///< the texts FindNextHeading was given

private:
    static std::string Lower(std::string text)
    {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    }
    bool m_readOnly;
    int m_examined = 0;
};

}  // namespace kelm::dialogs::testing

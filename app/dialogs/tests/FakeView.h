// The main view as the dialogs see it (IDialogView): its read-only guard, its section list
// (each section with the phrases its phrase list shows), the book's audio folder, the play
// controls posted and the sections stored (logged) and its player (a double the test lends).
// UI thread, but the listener's slots.
#pragma once

#include <algorithm>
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
        log.push_back("CheckReadOnly");
        if (!m_readOnly) return 0;
        CConfirmDlg question;
        question.SetMessage(IDS_PROJECT_OF_READ_ONLY_ATTRIBUTE_2, IDS_READ_ONLY_PROJECT_LINE1,
                            IDS_READ_ONLY_PROJECT_LINE2);
        return question.DoModal() == IDOK ? 0 : 1;
    }
    int OpenPhraseAt(int row, IMDBOOK_PHR_INFO* phrase) override
    {
        const std::map<int, IMDBOOK_PHR_INFO>& rows = sections.empty() ? phrases : sections.at(sectionRow).phrases;
        const auto found = rows.find(row);
        if (found == rows.end() || !phrase) return -1;
        *phrase = found->second;
        return 0;
    }
    int OpenSectionAt(int row, IMDBOOK_SEC_INFO* section) override
    {
        if (row < 0 || row >= static_cast<int>(sections.size()) || !section || sections[row].unreadable) return -1;
        *section = sections[row].info;
        return 0;
    }
    int GetCurrentSectionRow() override { return sectionRow; }
    int GetSectionRowCount() override { return static_cast<int>(sections.size()) + 1; }
    void MoveSectionSelection(int step) override
    {
        log.push_back("MoveSectionSelection " + std::to_string(step));
        sectionRow = std::clamp(sectionRow + step, 0, std::max(static_cast<int>(sections.size()) - 1, 0));
    }
    void SetSectionInfo(IMDBOOK_SEC_INFO* section) override
    {
        log.push_back("SetSectionInfo " + std::to_string(section->iSectionID) + " " + std::to_string(section->iLevel) +
                      " [" + static_cast<LPCSTR>(section->strHeading) + "] [" +
                      static_cast<LPCSTR>(section->strSecond) + "]");
        sections.at(sectionRow).info = *section;
    }
    void SetBookChanged() override { log.push_back("SetBookChanged"); }
    CString GetAudioFolder() override { return folder.c_str(); }
    void PostPlayControl(int mode) override
    {
        posted.push_back(mode);
        log.push_back("PostPlayControl " + std::to_string(mode));
    }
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

    /// A row of the section list and the phrase-list rows it shows.
    struct Section {
        IMDBOOK_SEC_INFO info;
        std::map<int, IMDBOOK_PHR_INFO> phrases;
        bool unreadable = false;  ///< OpenSectionAt fails on it
    };

    int calls = 0;  ///< read-only checks asked
    std::vector<std::string> log;  ///< read-only checks, moves, sections stored, books changed, posts, in order
    std::vector<Section> sections;  ///< empty: the phrases below are the current section's
    int sectionRow = 0;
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

// The heading search dialog: a word typed, and each Search selects the next section whose
// heading holds it (the search itself is the main view's, through IDialogView), and stays open
// for the next one.
#pragma once

#include "app/dialogs/StandInDialog.h"
#include "platform/CString.h"

class CSpeakEdit;

/// Searches the section headings of the open book for a word (template 120). Search selects
/// the next section that holds the word and keeps the dialog open; when the view reports
/// nothing (more) found, the dialog says so in a notice and ends with IDCANCEL. A new word
/// starts a new search over every section. UI thread.
class CHeadingSearchDlg : public CStandInDialog {
public:
    explicit CHeadingSearchDlg(CWnd* parent = nullptr);

    /// Longest word the edit takes.
    static constexpr int kMaxWord = 127;

    /// One press of Search with `word`: a new search when the word differs from the last
    /// one (case counts). TRUE when a section was selected; FALSE after the miss notice.
    BOOL Search(LPCSTR word);

    BOOL OnInitDialog() override;

protected:
    /// "Find." at once, then a search with the edit's word (an empty one searches nothing
    /// and the edit's label is said again); a miss ends the dialog.
    void OnOK() override;
    /// "Exit" at once, and the dialog ends.
    void OnCancel() override;
    /// The edit once the dialog has given it speech; null before.
    CSpeakEdit* WordEdit();
    /// Puts the focus back on the edit without it announcing itself.
    void FocusWordSilently();

private:
    CString m_strWord;   // the word of the search under way
    int m_nFound = 0;    // sections found with it
    bool m_bBegun = false;  // a search was started in the view
};

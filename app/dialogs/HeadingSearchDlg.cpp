/*
 * Runs a heading search that goes on from one press of Search to the next. OnOK takes the word
 * from the edit and hands it to Search, which asks the view for the next section and restarts
 * there when the word has changed. m_strWord, m_nFound and m_bBegun carry the search between
 * presses.
 */
#include "app/dialogs/HeadingSearchDlg.h"

#include "app/dialogs/MessageDialogs.h"
#include "app/shellbase/DialogView.h"
#include "app/speakui/CSpeakEdit.h"
#include "platform/ui/CWinApp.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/WinUser.h"
#include "plugins/resources-en/KvrIds.h"

CHeadingSearchDlg::CHeadingSearchDlg(CWnd* parent) : CStandInDialog(IDD_HEADING_SEARCH, parent) {}

BOOL CHeadingSearchDlg::OnInitDialog()
{
    CStandInDialog::OnInitDialog();
    ::SendDlgItemMessageA(GetSafeHwnd(), IDC_HEADING_WORD, EM_LIMITTEXT, kMaxWord, 0);
    if (IDialogView* view = kelm::shell::GetDialogView()) view->BeginFindHeading();
    m_bBegun = true;
    m_strWord.Empty();
    m_nFound = 0;
    return TRUE;
}

BOOL CHeadingSearchDlg::Search(LPCSTR word)
{
    IDialogView* view = kelm::shell::GetDialogView();
    const CString text(word ? word : "");
    // The same word again continues after the last hit; another word starts over and clears the
    // count. m_bBegun covers a Search called before OnInitDialog.
    if (!m_bBegun || text != m_strWord) {
        m_bBegun = true;
        if (view) view->BeginFindHeading();
        m_strWord = text;
        m_nFound = 0;
    }
    // The view answers 0 for a hit. Without a view this falls through to the notice.
    if (view && view->FindNextHeading(text) == 0) {
        ++m_nFound;
        return TRUE;
    }
    // A word that found sections before has come to the end of them; else it found none.
    CNoticeDlg notice(CMessageDlg::kModeError, GetSafeHwnd() ? this : AfxGetMainWnd());
    if (m_nFound > 0)
        notice.SetMessage(IDS_FINISHED_SEARCH, IDS_FINISHED_SEARCH_LINE1, IDS_FINISHED_SEARCH_LINE2, IDS_CHECK);
    else
        notice.SetMessage(IDS_SEARCH_ITEM_NOT_FOUND, IDS_SEARCH_ITEM_NOT_FOUND_LINE1, IDS_SEARCH_ITEM_NOT_FOUND_LINE2,
                          IDS_CHECK);
    notice.DoModal();
    return FALSE;
}

CSpeakEdit* CHeadingSearchDlg::WordEdit()
{
    // Null until the control has a C++ object attached, and null too when that object is no
    // CSpeakEdit.
    return dynamic_cast<CSpeakEdit*>(CWnd::FromHandlePermanent(::GetDlgItem(GetSafeHwnd(), IDC_HEADING_WORD)));
}

void CHeadingSearchDlg::FocusWordSilently()
{
    CSpeakEdit* edit = WordEdit();
    if (!edit) return;
    edit->EnableSpeech(FALSE, FALSE);
    edit->SetFocus();
    edit->EnableSpeech(TRUE, FALSE);
}

void CHeadingSearchDlg::OnOK()
{
    FocusWordSilently();
    if (m_pGuidance) m_pGuidance->SpeakNowString(IDS_FIND);
    // Holds exactly the longest word EM_LIMITTEXT allows, plus the terminator.
    char word[kMaxWord + 1] = {};
    ::GetDlgItemTextA(GetSafeHwnd(), IDC_HEADING_WORD, word, sizeof word);
    if (word[0] == '\0') {
        // Nothing to look for: the edit's label says what is wanted.
        if (m_pGuidance) m_pGuidance->SpeakQueuedString(IDS_INPUT_THE_WORD_WHAT_FIND);
        return;
    }
    if (Search(word)) return;
    // Muted before the dialog ends, so that focus changes while closing are not spoken by the
    // edit.
    if (CSpeakEdit* edit = WordEdit()) edit->EnableSpeech(FALSE, FALSE);
    EndDialog(IDCANCEL);
}

void CHeadingSearchDlg::OnCancel()
{
    FocusWordSilently();
    if (m_pGuidance) m_pGuidance->SpeakNowString(IDS_EXIT);
    EndDialog(IDCANCEL);
}

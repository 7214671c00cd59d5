// The properties of the section selected in the main view: its level, heading and comment,
// edited in place while the user steps through the sections and listens to each.
#pragma once

#include "app/dialogs/BookDialogs.h"
#include "app/dialogs/DialogPlayRelay.h"
#include "app/speakui/CSpeakControls.h"
#include "app/speakui/CSpeakEdit.h"
#include "lib/book/ImdRecords.h"

/// "Section property": the level ("Level 1" ... "Level 6"), heading and comment of the view's
/// current section. Opening, Prev and Next load a section (Prev and Next enabled by its row,
/// the section's first phrase played through the view; PLAY disabled for a section without
/// audio). Every change goes to the view (IDialogView::SetSectionInfo) as one undoable step
/// when OK, Prev or Next leaves it, after the view's read-only check; nothing unchanged is
/// written. The heading is shown with its character references decoded and compared so.
///
/// Caller contract: construct, run, delete; all writing happens inside. The run ends with
/// IDCANCEL when the edit (if any) was taken, IDOK when the book refused it.
///
/// Threads: UI thread; the player's messages come through the relay, posted.
class CSectionPropertyDlg : public CSettingDlg {
public:
    explicit CSectionPropertyDlg(CWnd* parent = nullptr);

    static constexpr int kTextLimit = 127;
    /// Posted by the player's relay: wParam the play message kind.
    static constexpr UINT kPlayState = WM_USER + 1211;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* message) override;
    /// The title queued, the edits re-armed (they say their labels again), then the focused
    /// control.
    void SpeakInformation(BOOL now) override;

    /// The section being edited, as the view gave it (its heading as stored), and its row.
    IMDBOOK_SEC_INFO m_section;
    int m_nSectionRow = -1;
    /// What the controls were filled with: level index (-1 before a load), the decoded
    /// heading and the comment.
    int m_nLevel = -1;
    CString m_strHeading;
    CString m_strComment;
    /// The section's first phrase and its audio path (empty: nothing to play).
    IMDBOOK_PHR_INFO m_firstPhrase;
    CString m_strPhrasePath;

protected:
    enum class SaveResult { Accepted, Refused };

    void OnOK() override;
    afx_msg void OnDestroy();
    afx_msg void OnPrev();
    afx_msg void OnNext();
    afx_msg void OnPlay();
    afx_msg LRESULT OnPlayStateMessage(WPARAM kind, LPARAM);
    afx_msg LRESULT OnAppCommand(WPARAM, LPARAM lParam);

    /// Fills the controls from the view's current section (see the class comment), then
    /// moves the focus off a button that is now disabled.
    void Load();
    void Fill();
    /// Hands a change of the controls to the view.
    SaveResult Save();
    /// Prev (-1) or Next (+1), when its button is enabled: says its name, saves, moves the
    /// view's selection, loads, and has the view stop and play the new section.
    void Step(int step);

    CSpeakCombo m_level;
    CSpeakLimitEdit m_heading;
    CSpeakLimitEdit m_comment;
    CSpeakButton m_play;
    CSpeakButton m_prev;
    CSpeakButton m_next;

private:
    CDialogPlayRelay m_relay;

    DECLARE_MESSAGE_MAP()
};

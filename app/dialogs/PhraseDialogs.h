// The dialogs of one phrase: how many phrases a punch-in recording replaces (listening to
// each candidate through the view's player), and a phrase's page, group, mark and comment.
#pragma once


#include "app/dialogs/BookDialogs.h"
#include "app/dialogs/PlayRelay.h"
#include "app/speakui/CSpeakControls.h"
#include "app/speakui/CSpeakEdit.h"
#include "lib/audio/IAudioPlayDispatcher.h"
#include "lib/book/ImdRecords.h"

namespace kelm::shell {
class IShellPlayer;
}

/// "Punch in recording.": the combo offers "Nothing" and the phrase numbers from the first
/// (the current phrase) to the last; entry k replaces the k phrases from the current one.
/// Each choice plays as it is made; F5 or PLAY plays or stops the choice, Shift+F5 or a
/// double click plays phrases 1 to k in order; F, G, H, J move to the first, back, on, last.
/// While it is open the player plays at the normal speed and its messages come here (and
/// on to the view); both are given back when the dialog goes.
///
/// Threads: the player calls OnPlayMessage and OnPlayData on its own threads; they only
/// forward to the view's listener and post to the dialog. After OnDestroy nothing reaches
/// the dialog: it gives the view its listener back (the player lets a call under way end
/// first) and a message posted before that goes to a window that no longer exists.
class CPunchInDlg : public CSettingDlg, public IAudioPlayDispatcher {
public:
    explicit CPunchInDlg(CWnd* parent = nullptr);

    /// Set by the caller: the 1-based number of the current phrase, and the highest phrase
    /// number (the phrase list's rows less the end row). First above last: only "Nothing".
    int m_nFirstNumber = 0;
    int m_nLastNumber = 0;
    /// The chosen entry after OK: 0 replaces nothing, k the k phrases from the current one.
    int m_nSelection = -1;

    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* message) override;

    // IAudioPlayDispatcher: any thread.
    void OnPlayMessage(int kind, AS_AUDIOINFO* info) override;
    void OnPlayData(UCHAR* data, ULONG length) override;

    /// Posted by the player's call-back: wParam the play message kind.
    static constexpr UINT kPlayState = WM_USER + 1210;
    /// The speed step the candidates play at.
    static constexpr int kNormalSpeed = 2;

protected:
    void OnOK() override;
    void OnCancel() override;
    afx_msg void OnDestroy();
    afx_msg void OnSelectionChange();
    afx_msg void OnPlayButton();
    afx_msg void OnPlayAll();
    afx_msg LRESULT OnPlayStateMessage(WPARAM kind, LPARAM);

    /// The entry chosen in the combo (0 without one).
    int Selection();
    void Stop();
    /// Queues phrase k (k >= 1); false, after saying "Nothing.", when the view cannot open it.
    bool PlayPhrase(int k);
    /// Playing: stop; idle: play the chosen entry ("Nothing." for none).
    void Toggle();

    CSpeakCombo m_phrases;
    CSpeakButton m_play;

private:
    kelm::shell::IShellPlayer* m_pPlayer = nullptr;
    IAudioPlayDispatcher* m_pViewListener = nullptr;
    int m_nOldSpeed = -1;
    kelm::dialogs::PlayRelay m_relay;

    DECLARE_MESSAGE_MAP()
};

/// "Phrase property": page kind ("No Page", "Auto Page", "Manual Page", "Front Page",
/// "Special Page") with its text, group start, mark and comment. OK ends with IDOK only when
/// something changed and the view lets the book be changed; a manual page must be a number
/// above 0 (spaces and digits), else "Select another number." and the page edit is selected.
class CPhrasePropertyDlg : public CSettingDlg {
public:
    explicit CPhrasePropertyDlg(CWnd* parent = nullptr);

    enum PageKind { kNoPage = 0, kAutoPage = 1, kManualPage = 2, kFrontPage = 3, kSpecialPage = 4 };
    static constexpr int kPageLimit = 6;
    static constexpr int kCommentLimit = 127;
    /// A mark word never written (the layout's fill pattern): read as no mark.
    static constexpr DWORD kMarkNeverSet = 0xCCCCCCCCu;
    /// Said and shown when a manual page is no number.
    static constexpr const char* kSelectAnotherNumber = "Select another number.";

    int m_nPageKind = -1;
    /// The page number or label; given with character references, taken back as typed.
    CString m_strPage;
    int m_nGroup = -1;
    BOOL m_bGroupEnabled = TRUE;
    /// The phrase's mark word in; after OK the same word with only the mark bit (31) as
    /// chosen (a word never set becomes the bare mark or 0).
    DWORD m_dwMark = 0;
    /// Set from m_dwMark when the dialog opens: 0 "Off", 1 "On".
    int m_nMark = -1;
    CString m_strComment;
    /// Held for the caller.
    IMDBOOK_PHR_INFO m_phrase;

    /// The mark choice a word gives, and the word a choice makes of it.
    static int MarkIndexOf(DWORD word);
    static DWORD MarkWordOf(DWORD word, int index);
    /// A manual page the book takes: spaces and digits only, with a value above 0.
    static bool IsPageNumber(const CString& text);

    BOOL OnInitDialog() override;

protected:
    void OnOK() override;
    afx_msg void OnPageKindChange();

    CSpeakCombo m_pageKind;
    CSpeakLimitEdit m_page;
    CSpeakCombo m_group;
    CSpeakCombo m_mark;
    CSpeakLimitEdit m_comment;

    DECLARE_MESSAGE_MAP()
};

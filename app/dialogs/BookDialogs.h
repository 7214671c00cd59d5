// The book dialogs the shell opens at start-up and for a new book: the choice of operation,
// the recording format and the book information. Each runs its template of the resource
// plug-in as a speaking dialog; a test may answer a run in advance (StandInDialog.h).
#pragma once

#include <array>
#include <initializer_list>

#include "app/dialogs/StandInDialog.h"
#include "app/speakui/CSpeakControls.h"
#include "app/speakui/CSpeakEdit.h"
#include "lib/book/ImdRecords.h"
#include "platform/CString.h"
#include "platform/WinTypes.h"

/// What the settings dialogs of a book and of the guidance share: a spoken title (the
/// plug-in's string of the template's id), which F9 or F12 queues before the focused
/// control's label and content; OK ends with "Done" said at once, Cancel with its caption.
/// Escape does nothing while the Cancel button is disabled. UI thread.
class CSettingDlg : public CStandInDialog {
public:
    CSettingDlg(UINT templateId, CWnd* parent);

    /// The spoken title, loaded when the dialog is initialised.
    CString m_strSpeakTitle;

    BOOL OnInitDialog() override;
    /// Queues the spoken title, switches every control's speech on and queues what the
    /// focused control says as it takes the focus. When first shown: as the base does, once
    /// the first focus has been announced.
    void SpeakInformation(BOOL now) override;

protected:
    void OnCancel() override;
    /// Silences the controls, says "Done" at once and ends the dialog with IDOK.
    void EndDone();
    /// Silences the controls (the closing focus moves say nothing).
    void SilenceControls();
    /// A string of the guidance's resources; empty without them.
    CString LoadText(UINT id) const;
    /// Shows and says string `id` as `button`'s caption (nothing before the button exists).
    void SetButtonCaption(CSpeakButton& button, UINT id);
    /// A list of the template taken over by a speaking combo, with its spoken label's string.
    struct SpokenList {
        CSpeakCombo* list;
        int controlId;
        UINT labelId;
    };
    /// Subclasses each list's control and gives it its label (a missing control is passed).
    void TakeLists(std::initializer_list<SpokenList> lists);
    /// An OK that cannot close for want of a choice in `list`: queues the list's label and
    /// moves the focus to it (without the focus announcement, which would say it twice).
    void AskForChoice(CSpeakCombo& list);
    /// The folder browser titled by string `titleId`, starting at `folder`'s text; a chosen
    /// folder replaces the text, the focus goes to OK and the folder and the button are said.
    /// A cancelled browser leaves the text as it was.
    void BrowseIntoEdit(CSpeakEdit& folder, UINT titleId);
    /// True for Alt+F, which browses for a folder from anywhere in the settings dialogs that
    /// have one.
    static bool IsAltF(const MSG* message) noexcept;

    /// Queued once, before the title, when the dialog is first shown; empty: nothing.
    CString m_strGreeting;

private:
    bool m_bGreeted = false;
};

/// "Selection of the operation": open a book, make a new one or import a DAISY book. It
/// greets the user as it opens, then says what to do, the list's label and "Open".
class COperationSelectDlg : public CSettingDlg {
public:
    enum Choice { kOpen = 0, kNew = 1, kDaisyImport = 2 };

    static constexpr const char* kGreeting = "Welcome to Kelm voce Recording Software!";

    explicit COperationSelectDlg(CWnd* parent = nullptr);

    /// The row chosen in the list after OK; -1 before a run and after Cancel.
    int m_nChoice = -1;

    BOOL OnInitDialog() override;

protected:
    void OnOK() override;

    CSpeakCombo m_list;
};

/// "Setting of the recording format": one of the ten rows of the recording-format table.
class CRecFormatDlg : public CSettingDlg {
public:
    explicit CRecFormatDlg(CWnd* parent = nullptr);

    /// The chosen row after OK (the dialog opens on the table's default row).
    int m_nFormat = -1;
    /// FALSE: the Cancel button is disabled (the caller must have a format).
    BOOL m_bCancelEnabled = TRUE;

    BOOL OnInitDialog() override;

protected:
    void OnOK() override;

    CSpeakComboFormat m_list;
};

/// One row of the book information dialog's language table.
struct BookLanguage {
    const char* code;  ///< ISO 639, two letters
    UINT nameId;       ///< the name's string
};
inline constexpr int kBookLanguageCount = 139;
extern const std::array<BookLanguage, kBookLanguageCount> g_bookLanguages;

/// "Setting of the book information": the descriptive texts of a book and its language.
/// SetBookInfo and GetBookInfo work without showing the dialog. Every text box (the
/// character set's too) takes at most kTextLimit characters. OK with a change asks the
/// main view's read-only guard (IDialogView) first and ends with Cancel when it refuses.
class CBookInfoDlg : public CSettingDlg {
public:
    explicit CBookInfoDlg(CWnd* parent = nullptr);

    /// The characters a text box takes.
    static constexpr int kTextLimit = 127;

    /// Takes the record's texts (entities turned back into characters) and its language
    /// row. A new book first gets the character set "iso-8859-1" and, when untitled, the
    /// title "Title", written into `info` too.
    void SetBookInfo(IMDBOOK_PRJ_INFO* info, BOOL newBook);
    /// Gives the ten texts back as they stand and the language of the chosen row (the
    /// record's language is kept when no row is chosen).
    void GetBookInfo(IMDBOOK_PRJ_INFO* info) const;
    /// The first row whose language has this primary language id, or -1 (also for 0).
    static int FindLanguage(WORD primary);
    /// The row of a language code (ASCII case ignored), or -1.
    static int FindLanguageCode(LPCSTR code);
    /// The primary language id of a row (0 where Windows numbers none, or outside 0-138).
    static WORD PrimaryLanguageOf(int row);

    CString m_strTitle, m_strAuthor, m_strSource, m_strPublisher, m_strIdentifier, m_strCharset, m_strNarrator,
        m_strGenre, m_strGenreScheme, m_strProducer;
    int m_nLanguage = -1;  ///< the chosen row; -1: none

    BOOL OnInitDialog() override;

protected:
    void OnOK() override;

    CSpeakCombo m_language;
    CSpeakComboChar m_charset;

private:
    struct Field {
        int controlId;
        CString CBookInfoDlg::*text;
        CString IMDBOOK_PRJ_INFO::*record;
        UINT labelId;  ///< the spoken label
    };
    static const Field kFields[10];
    /// The nine plain text boxes, in the order of kFields without the character set.
    std::array<CSpeakEdit, 9> m_edits;
};

// The progress dialogs of the import family (template "Import"): every long book operation
// (imports, exports, pause detection, read-only clearing) runs in one, with a shown and
// spoken status, a progress bar, Start and Cancel, and "Running." repeated while it works.
// The DAISY import still stands in (it runs its template and answers as the user does);
// clearing the read-only attribute of a book's files is real.
#pragma once

#include <memory>
#include <vector>

#include "app/dialogs/MessageDialogs.h"
#include "app/dialogs/StandInDialog.h"
#include "app/speakui/CSpeakControls.h"
#include "app/speakui/CSpeakEdit.h"
#include "platform/CString.h"

class CMyBook;
struct REPEAT_JOB;

/// The base of the long operations: the book, the source files, the status line (shown,
/// spoken, optionally logged to "Record.log"), the progress bar, Start, and Cancel while
/// idle. A subclass gives the titles, runs the worker and ends the dialog. Workers never
/// call it: they post to the dialog, whose handlers call SetProgress and SetStatus. UI
/// thread only.
class CImportProg : public CStandInDialog {
public:
    explicit CImportProg(CWnd* parent = nullptr);
    ~CImportProg() override;

    /// The book the operation works on (borrowed).
    void SetBook(CMyBook* book) noexcept { m_pBook = book; }
    /// One source file; surrounding double quotes are removed. The status shows no file
    /// number.
    void SetSourceFile(LPCSTR path);
    /// Several source files: the text split at blanks, double-quoted names kept whole.
    void SetSourceFileList(LPCSTR text);

    CMyBook* GetBook() const noexcept { return m_pBook; }
    const std::vector<CString>& GetSourceFiles() const noexcept { return m_sourceFiles; }
    const CString& GetSourceText() const noexcept { return m_strSource; }
    BOOL IsRunning() const noexcept { return m_bRunning; }

    /// Sets the bar (0-100) and repaints it at once when the position changes.
    void SetProgress(int percent);
    /// The caption's and the top text's string ids.
    virtual void GetTitleIds(UINT& captionId, UINT& topTextId) const = 0;
    /// The status from two of the plug-in's strings (spoken, shown); see SetStatus.
    virtual void SetStatusIds(UINT speechId, UINT displayId, BOOL log);
    /// Shows `display` and keeps `speech` as the spoken status, queued when the dialog is
    /// visible. While running with more than one file both get the file number ("2/3" shown,
    /// "2 of 3." said). `log` writes that number to "Record.log". Texts are kept whole.
    virtual void SetStatus(LPCSTR speech, LPCSTR display, BOOL log);

    BOOL OnInitDialog() override;
    /// F9 or F12: the spoken status, then while running the bar's percentage, else the
    /// focused button. When first shown, once the first focus has been given.
    void SpeakInformation(BOOL now) override;

    static constexpr DWORD kRunningIntervalMs = 6000;

protected:
    /// Start: the focus moves silently to Cancel, Start is disabled and says its caption,
    /// and "Running." is repeated. A subclass starts its worker after calling it.
    void OnOK() override;
    /// While idle: Cancel says its caption and the dialog ends with IDCANCEL. While running
    /// nothing here: a subclass confirms and stops its worker.
    void OnCancel() override;
    afx_msg void OnDestroy();
    afx_msg void OnStatusFocus();
    /// Ends the repeated "Running." (nothing when it is not on).
    void StopRepeat();

    CMyBook* m_pBook = nullptr;
    CString m_strSource;
    std::vector<CString> m_sourceFiles;
    int m_nCurrentFile = 0;  ///< 1-based while running
    int m_nFileCount = 0;
    BOOL m_bRunning = FALSE;
    /// The cancel question, made by a subclass when it is needed, deleted with the dialog.
    std::unique_ptr<CConfirmDlg> m_pConfirm;
    CString m_strSpeechStatus;

    CSpeakEdit m_status;
    CSpeakProgress m_progress;
    CSpeakButton m_start;
    CSpeakButton m_cancel;

    DECLARE_MESSAGE_MAP()

private:
    REPEAT_JOB* m_pRepeat = nullptr;  // the speaker's, stopped through it
};

/// Imports a DAISY book (its "ncc.html") into the book.
class CImportProgDaisy : public CImportProg {
public:
    explicit CImportProgDaisy(CWnd* parent = nullptr) : CImportProg(parent) {}

    BOOL m_bAudioConvert = TRUE;  ///< convert the audio to the book's format
    BOOL m_bPageConvert = TRUE;   ///< number pages automatically
    BOOL m_bAutoStart = FALSE;    ///< the import starts as the dialog opens

protected:
    void GetTitleIds(UINT& captionId, UINT& topTextId) const override;
    /// The import itself is not built yet: its Start says so and ends as a cancel.
    bool DoesWork() const override { return false; }
    void OnOK() override;
};

/// Clears the read-only attribute of a book folder's files: CollectReadOnlyFiles lists them,
/// the run clears each (other attributes kept) and ends with OK.
class CReadOnlyClearDlg : public CImportProg {
public:
    explicit CReadOnlyClearDlg(CWnd* parent = nullptr) : CImportProg(parent) {}

    /// Lists the read-only files directly in `folder` (subfolders skipped): their number,
    /// or -1 when the folder yields no file at all (missing, empty or unreadable).
    int CollectReadOnlyFiles(LPCSTR folder);
    /// Clears the attribute of every listed file; a file that refuses is passed over. The
    /// number cleared.
    int ClearListed();

    const std::vector<CString>& GetFiles() const noexcept { return m_files; }

    BOOL OnInitDialog() override;

    /// Posted by the dialog to itself to start the clearing once it is shown.
    static constexpr UINT kStart = WM_USER + 1000;

protected:
    void GetTitleIds(UINT& captionId, UINT& topTextId) const override;
    afx_msg LRESULT OnStart(WPARAM wParam, LPARAM lParam);

    std::vector<CString> m_files;

    DECLARE_MESSAGE_MAP()
};

// The progress dialogs of the import family (template "Import"): every long book operation
// (imports, exports, pause detection, read-only clearing) runs in one, with a shown and
// spoken status, a progress bar, Start and Cancel, and "Running." repeated while it works.
// The DAISY import runs the importer and the audio clean-up; the table-of-contents import
// retitles the book's sections from an NCC, CSV or text file; clearing the read-only
// attribute of a book's files runs by itself.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/dialogs/CCleanupAudio.h"
#include "app/dialogs/MessageDialogs.h"
#include "app/dialogs/StandInDialog.h"
#include "app/speakui/CSpeakControls.h"
#include "app/speakui/CSpeakEdit.h"
#include "platform/WinSync.h"
#include "lib/daisy/IDaisyConvert.h"
#include "platform/CString.h"

class CDaisyAnalyze;
class CDaisyImport;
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
    /// On another template of the same controls (status, bar, Start, Cancel).
    CImportProg(UINT templateId, CWnd* parent);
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
    /// The caption's and the top text's string ids; 0 keeps the template's text.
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
    /// Repeats string `id` every kRunningIntervalMs instead of what was repeated.
    void StartRepeat(UINT id);
    /// While running: asks `question`; true when the user chose to stop (Cancel is then
    /// disabled), false when they go on (Cancel has the focus and speaks again), when a
    /// question is open already or the run ended meanwhile.
    bool ConfirmStop(std::unique_ptr<CConfirmDlg> question);
    /// When the Stop/Continue question is open: answers it as Continue and posts `message`
    /// to the dialog again, to be taken once the question has gone; true then.
    bool DeferWhileQuestionOpen(UINT message, WPARAM wParam, LPARAM lParam);
    /// Ends the run with `result`, showing `notice` first (its two lines to "Record.log").
    void EndRun(INT_PTR result, std::unique_ptr<CNoticeDlg> notice);
    /// A notice from the plug-in's strings (okId -1: the plain OK speech).
    std::unique_ptr<CNoticeDlg> MakeNotice(int mode, int speechId, int line1Id, int line2Id, int okId = -1);
    /// The running flag set and "Running." said now and repeated: what Start does beyond
    /// its focus moves, for a run that starts by itself.
    void StartRunning();

    CMyBook* m_pBook = nullptr;
    CString m_strSource;
    std::vector<CString> m_sourceFiles;
    int m_nCurrentFile = 0;  ///< 1-based while running
    int m_nFileCount = 0;
    BOOL m_bRunning = FALSE;
    BOOL m_bFinished = FALSE;  ///< the run has ended; nothing more is taken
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

/// True when the open project holds nothing a user made: no phrase, and at most one section
/// without heading or second text.
bool ProjectHoldsNothing(CMyBook& project);

/// Imports a DAISY book (its "ncc.html") into the book: the book's sections, pages and audio
/// are appended to the project on the importer's thread, then (when asked) the new audio is
/// converted to the project's format by the clean-up worker on its thread. Both workers only
/// post to the dialog; every decision runs on the dialog's thread.
///
/// Design notes:
/// (1) The lent book is closed for the run (the workers open the project themselves) and
///     opened again from its path when the dialog goes.
/// (2) A project is made again before the import only when it holds nothing a user made: no
///     phrase, and no section besides one empty first section. Any other project keeps what
///     it holds and the book's sections follow its own; only audio after them is converted.
/// (3) Whatever ends the run (success, failure, cancel), what the import wrote stays.
/// (4) The dialog going away cancels both workers and waits for them before anything they
///     use is freed; a report that comes after that goes nowhere.
class CImportProgDaisy : public CImportProg, public IDaisyConvert, public ICleanupAudioSink {
public:
    explicit CImportProgDaisy(CWnd* parent = nullptr);
    ~CImportProgDaisy() override;

    BOOL m_bAudioConvert = TRUE;  ///< convert the audio to the book's format
    BOOL m_bPageConvert = TRUE;   ///< number pages automatically
    BOOL m_bAutoStart = FALSE;    ///< the import starts as the dialog opens, keeps no notice

    /// The size the project may reach during the import (650 MiB unless lowered).
    void SetImportSizeLimit(DWORD bytes) noexcept { m_dwSizeLimit = bytes; }
    static constexpr DWORD kDefaultSizeLimit = 681574400;

    /// Posted to the dialog: a worker ended, wParam its code.
    static constexpr UINT kRunEnded = WM_USER + 100;
    /// Posted to the dialog: the bar's new position, wParam 0-100.
    static constexpr UINT kRunProgress = WM_USER + 101;

    /// 0 ready, 1 importing, 2 converting.
    int GetPhase() const noexcept { return m_nPhase; }

    BOOL OnInitDialog() override;

    // The workers' reports, on their threads.
    int OnProgress(int done, int total) override;
    int OnFinish(int code) override;
    void Progress(int done, int total) override;
    void Finished(int code) override;

protected:
    void GetTitleIds(UINT& captionId, UINT& topTextId) const override;
    /// The status of the current phase.
    virtual void SetPhaseStatus();
    /// After a successful run: what the project takes from the book; the notice to show.
    virtual std::unique_ptr<CNoticeDlg> OnSucceeded();
    /// The question asked when Cancel is pressed while running.
    virtual std::unique_ptr<CConfirmDlg> CreateCancelConfirm();

    void OnOK() override;
    void OnCancel() override;
    afx_msg void OnDestroy();
    afx_msg LRESULT OnRunEnded(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnRunProgress(WPARAM wParam, LPARAM lParam);

    /// Opens and reads the project and makes it again when it holds nothing; false (the
    /// step traced) when it cannot be opened, deleted or made again.
    bool PrepareProject(int& lastSectionId, int& lastAudioNumber);
    /// The error notice of a failed run's code.
    std::unique_ptr<CNoticeDlg> ErrorNotice(int code) const;
    void Post(UINT message, int value);
    /// Posts the bar's position for a report of `done` out of `total`.
    void PostProgress(int done, int total);

    CString m_strProjectPath;
    CString m_strAudioDir;
    int m_nPhase = 0;
    int m_nFormat = -1;  ///< the project's row of the recording-format table
    BOOL m_bNewProject = FALSE;
    std::atomic<bool> m_bStopped{false};
    DWORD m_dwSizeLimit = kDefaultSizeLimit;
    std::atomic<HWND> m_hNotify{nullptr};  ///< where the workers post; null once going
    std::unique_ptr<CDaisyAnalyze> m_pReader;
    std::unique_ptr<CDaisyImport> m_pImport;
    std::unique_ptr<CCleanupAudio> m_pCleanup;
    /// The same two, as the workers' own reports reach them: set before either starts and
    /// never changed, so a worker never reads a pointer the dialog's thread is resetting.
    CDaisyImport* m_pImportWorker = nullptr;
    CCleanupAudio* m_pCleanupWorker = nullptr;

    DECLARE_MESSAGE_MAP()
};

/// The table-of-contents import: the book's sections take their headings (from a CSV file
/// also levels and comments) from an NCC (".html", ".htm"), a CSV file (".csv", comma
/// separated: level, heading, comment) or a text file (one heading a line). Existing sections
/// are retitled in book order from the start section (phase 1); what is left over becomes
/// new sections at the end (phase 2); on success the project's title becomes the first
/// section's heading.
///
/// Design notes:
/// (1) One worker thread, made as the dialog opens; it waits for Start or Cancel and talks
///     to the dialog only by posted messages. The book is the worker's while it runs (the
///     view touches nothing while the modal dialog is up); the dialog going away cancels
///     and joins it.
/// (2) Every heading and comment passes a 127-character limit that never splits a
///     double-byte character (NCC headings too, so no broken CP932 reaches ncc.html); one
///     carriage return at a line's end is dropped, so CRLF files give clean texts.
/// (3) What was changed before a cancel or a failure stays; the title changes only on
///     success. An unreadable source touches nothing.
class CImportProgToc : public CImportProg {
public:
    explicit CImportProgToc(CWnd* parent = nullptr);
    ~CImportProgToc() override;

    /// The section phase 1 starts at; 0 (the default): the book's first section.
    void SetStartSection(int id) noexcept { m_nStartSection = id; }

    /// Posted to the dialog: the run ended, wParam its code (0 done, 1 cancelled, 2 source
    /// unreadable, other failed), lParam a detail.
    static constexpr UINT kRunEnded = WM_USER + 100;
    /// Posted to the dialog: the bar's new position, wParam 0-100.
    static constexpr UINT kRunProgress = WM_USER + 101;
    /// Characters kept of each heading and comment.
    static constexpr int kTextLimit = 127;

    BOOL OnInitDialog() override;

protected:
    void GetTitleIds(UINT& captionId, UINT& topTextId) const override;
    void OnOK() override;
    void OnCancel() override;
    afx_msg void OnDestroy();
    afx_msg LRESULT OnRunEnded(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnRunProgress(WPARAM wParam, LPARAM lParam);

    /// Worker thread: item `done` of `total` walked; posts the bar's position when it moved.
    virtual void ReportProgress(int done, int total);

    /// Worker thread: the whole run, ending in one kRunEnded.
    void Work();
    /// Worker thread: the three kinds. 0 done; -1 ended (the end was posted).
    int ImportNcc(const std::string& path, int firstSection);
    int ImportTable(const std::string& path, bool csv, int firstSection);
    /// Worker thread: true (the cancelled end posted) when Cancel was confirmed.
    bool StopAsked();
    void PostEnd(int code, int detail);
    /// The text as stored: cut to kTextLimit characters whole.
    std::string Limit(const char* text);
    /// The section after `id`, or 0 after the last.
    int NextSection(int id);

    int m_nStartSection = 0;
    int m_nLastPercent = -1;
    BOOL m_bFinished = FALSE;
    HANDLE m_hCancel = nullptr;
    HANDLE m_hStart = nullptr;
    HWND m_hNotify = nullptr;  ///< set before the worker starts, never changed while it runs
    std::thread m_worker;
    CTextLimitBuffer m_limit;
    CString m_strHeadingWord;  ///< the heading of a new section without one

    DECLARE_MESSAGE_MAP()
};

/// Clears the read-only attribute of a book folder's files: CollectReadOnlyFiles lists them;
/// the dialog then runs by itself (no button to press), a worker clears each file (other
/// attributes kept) and the dialog ends with a notice: OK when every file was cleared, an
/// "Access error." and IDCANCEL when one refused.
class CReadOnlyClearDlg : public CImportProg {
public:
    explicit CReadOnlyClearDlg(CWnd* parent = nullptr) : CImportProg(parent) {}
    ~CReadOnlyClearDlg() override;

    /// Lists the read-only files directly in `folder` (subfolders skipped): their number,
    /// or -1 when the folder yields no file at all (missing, empty or unreadable).
    int CollectReadOnlyFiles(LPCSTR folder);
    /// Clears the attribute of every listed file; a file that refuses is passed over. The
    /// number cleared.
    int ClearListed();

    const std::vector<CString>& GetFiles() const noexcept { return m_files; }

    BOOL OnInitDialog() override;

    /// Posted by the dialog to itself to start the worker once it is shown.
    static constexpr UINT kStart = WM_USER + 1000;
    /// Posted by the worker: done, wParam the number of files that refused.
    static constexpr UINT kRunEnded = WM_USER + 100;
    /// Posted by the worker: the bar's new position, wParam 0-100.
    static constexpr UINT kRunProgress = WM_USER + 101;

protected:
    void GetTitleIds(UINT& captionId, UINT& topTextId) const override;
    afx_msg LRESULT OnStart(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnRunEnded(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnRunProgress(WPARAM wParam, LPARAM lParam);
    afx_msg void OnDestroy();

    /// Clears one file's read-only bit, its other attributes kept; false when it refused.
    static bool ClearOne(const CString& file);

    std::vector<CString> m_files;
    std::thread m_worker;

    DECLARE_MESSAGE_MAP()
};

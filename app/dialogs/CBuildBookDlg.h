// The build book dialog: turns the project into a finished DAISY 2.02 book beside it, one
// worker after another (project check, stale output deleted, book and disc information
// pages, each section's audio joined into one file, ncc.html and the SMIL files), showing
// and speaking each step.
#pragma once

#include <atomic>
#include <memory>

#include "app/dialogs/CCleanupAudio.h"
#include "app/dialogs/ImportDialogs.h"
#include "lib/daisy/IDaisyConvert.h"
#include "platform/CString.h"

/// The three workers of a build behind one seam, so every result can be driven. The
/// dialog's thread calls every member. The workers report on their own threads: the check
/// and the deletion post WM_BOOKSCAN_PROGRESS and WM_BOOKSCAN_FINISHED to the owner window,
/// the audio joining reports to its ICleanupAudioSink, the export to its IDaisyConvert.
/// The destructor cancels whatever runs and waits for it, so no report comes after it.
class IBuildBookWorkers {
public:
    virtual ~IBuildBookWorkers() = default;

    /// Starts the project check of `projectPath`; false when it cannot start (nothing is
    /// reported then).
    virtual bool StartCheck(LPCSTR projectPath) = 0;
    /// Starts deleting the stale files of the checked project; it reports in every case
    /// (a deletion it refuses as WM_BOOKSCAN_FINISHED (1, -2)).
    virtual void StartDeleteStale() = 0;
    /// The section the run goes on from: the empty section the check found until set.
    virtual int GetSectionIndex() const = 0;
    virtual void SetSectionIndex(int index) = 0;
    /// Starts joining each section's audio; false when it cannot start.
    virtual bool StartJoinAudio(LPCSTR projectPath) = 0;
    /// Starts writing the book into `folder`, the audio already there; false when it
    /// cannot start.
    virtual bool StartExport(const STDE_EXPORT_INFO& info, LPCSTR projectPath, LPCSTR folder) = 0;
    /// The export's last project error with the section and phrase ids it names (-1 none).
    virtual int GetExportError(int* sectionId, int* phraseId) const = 0;
    /// Asks every worker to stop; a worker that stops reports -3.
    virtual void Cancel() = 0;
};

/// The build book dialog (template "Build book"). The caller lends the view's book, which is
/// closed while the workers run and opened again from the project path as the dialog goes.
///
/// Design notes:
/// (1) The workers reach the dialog only by posting (to an atomic window handle cleared
///     when the dialog goes); every decision runs on the dialog's thread.
/// (2) Once a stop is confirmed no further step starts: a step that ends after it ends the
///     run with "Cancelled.", even when it finished its own work. Only the export's success
///     (the book then whole) is still reported as done.
/// (3) A step that writes (the text table, the pages) and fails ends the run with "Access
///     error." ("Not enough space available." on a full disk); no later step starts.
/// (4) The bar only rises while a step runs; the percentage is worked out in 64 bits.
/// (5) The dialog going away cancels the workers and waits for them before anything they
///     use is freed.
class CBuildBookDlg : public CImportProg, public IDaisyConvert, public ICleanupAudioSink {
public:
    /// `mayClose` starts the may-close flag, which no handler here reads.
    explicit CBuildBookDlg(int mayClose = 0, CWnd* parent = nullptr);
    ~CBuildBookDlg() override;

    /// The run starts as the dialog opens and keeps no success notice.
    void SetAutoStart(BOOL autoStart) noexcept { m_bAutoStart = autoStart; }
    /// The project file ("Ncc.imdn"); the lent book's path when not set.
    void SetProjectPath(LPCSTR path) { m_strProjectPath = path ? path : ""; }
    const CString& GetProjectPath() const noexcept { return m_strProjectPath; }
    /// The section row the view shows; after a refused empty section, that section.
    void SetCurrentSection(int row) noexcept { m_iCurrentSection = row; }
    int GetCurrentSection() const noexcept { return m_iCurrentSection; }
    /// After a failed run: the phrase the export could not take (0 none), for the view to
    /// select; and the export's error code.
    int GetErrorPhraseId() const noexcept { return m_iErrorPhraseId; }
    int GetExportErrorCode() const noexcept { return m_iExportError; }
    BOOL GetMayClose() const noexcept { return m_bMayClose; }
    /// 0 while the audio is joined, 1 before it and while the book is written.
    int GetExportPhase() const noexcept { return m_nExportPhase; }

    BOOL OnInitDialog() override;

    // The workers' reports, on their threads: they only post.
    int OnProgress(int done, int total) override;
    int OnFinish(int code) override;
    void Progress(int done, int total) override;
    void Finished(int code) override;
    /// Posts the bar's position for `done` out of `total` (any thread); 0 when total is 0.
    void ReportProgress(ULONGLONG done, ULONGLONG total);

    /// Posted to the dialog: the audio joining or the export ended, wParam its code.
    static constexpr UINT kRunEnded = WM_USER + 100;
    /// Posted to the dialog: the bar's new position, wParam 0-100 (raises it only).
    static constexpr UINT kRunProgress = WM_USER + 101;

protected:
    /// The workers, made once as the dialog opens; tests give fakes.
    virtual std::unique_ptr<IBuildBookWorkers> CreateWorkers(HWND owner);

    void GetTitleIds(UINT& captionId, UINT& topTextId) const override;
    void OnOK() override;
    void OnCancel() override;
    afx_msg void OnDestroy();
    afx_msg LRESULT OnScanProgress(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnScanFinished(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnRunEnded(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnRunProgress(WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()

private:
    /// Reads the project's information; an empty identifier gets the local time.
    void ReadProjectInfo();
    /// Shows `displayId`, speaks `speechId`; `log` writes the shown text to "Record.log".
    void SetStep(UINT speechId, UINT displayId, bool log);
    /// After the deletion: the pages, then the audio joining.
    void StartPagesAndJoin();
    /// After the audio joining: the export.
    void StartExport();
    /// Ends the run by the result table.
    void Finish(int code);
    /// An error notice: "Not enough space available." on a full disk, else the given one.
    std::unique_ptr<CNoticeDlg> ErrorNotice(int speechId, int line1Id, int line2Id);
    void Post(UINT message, int value);

    CString m_strProjectPath;
    CString m_strAudioDir;
    CString m_strTitle;
    CString m_strLanguage;
    CString m_strCharset;
    BOOL m_bAutoStart = FALSE;
    BOOL m_bMayClose = FALSE;
    int m_nExportPhase = 1;
    int m_iCurrentSection = 0;
    int m_iErrorPhraseId = 0;
    int m_iExportError = 0;
    std::atomic<bool> m_bCancelling{false};
    std::atomic<HWND> m_hNotify{nullptr};  ///< where the workers post; null once going
    std::unique_ptr<IBuildBookWorkers> m_pWorkers;
};

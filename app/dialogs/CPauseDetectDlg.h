// Pause-time detection over a whole book: after the user changed the noise level or the
// pause time, every phrase's span is decoded and run through the recording's silence
// detection, and the position where its closing pause begins (which playback uses to skip
// pauses) is stored in the phrase.
#pragma once

#include <atomic>
#include <thread>

#include "app/dialogs/ImportDialogs.h"
#include "platform/WinTypes.h"

/// The progress dialog (template "Import") with its worker. The worker waits for Start or
/// Cancel, walks the lent book's phrases with one CPauseDetector (the user's settings) and
/// stores each new pause start; it meets the dialog only through two events and two posted
/// messages.
///
/// Design notes:
/// (1) A phrase whose audio cannot be analysed (file missing or unreadable, a format the
///     detector refuses) keeps its times; the run counts such phrases, traces each, and the
///     closing notice says how many there were.
/// (2) A phrase without length keeps its times and is not counted.
/// (3) A phrase list that cannot be walked or a store that fails ends the run with the error
///     notice; the phrases done before keep their new pause starts.
/// (4) Cancel asks first; Stop lets the phrase under way finish its reading but not be
///     stored. The dialog going away cancels the worker and waits for it.
class CPauseDetectDlg : public CImportProg {
public:
    explicit CPauseDetectDlg(CWnd* parent = nullptr);
    ~CPauseDetectDlg() override;

    /// How a run ended.
    enum FinishKind { kDone = 0, kCancelled = 1, kError = 2, kPhrasesUnreadable = 3 };

    /// Posted to the dialog: the run ended; wParam the finish kind, lParam the phrases that
    /// could not be analysed.
    static constexpr UINT kRunFinished = WM_USER + 1000;
    /// Posted to the dialog: the bar's new position, wParam 0-100.
    static constexpr UINT kRunProgress = WM_USER + 1001;

    BOOL OnInitDialog() override;

    /// After the run: its finish kind (-1 before it ended) and the phrases left unanalysed.
    int GetFinishKind() const noexcept { return m_nFinishKind; }
    int GetUnanalysedCount() const noexcept { return m_nUnanalysed; }

protected:
    void GetTitleIds(UINT& captionId, UINT& topTextId) const override;
    /// Worker thread: hands a new percentage to the dialog (called only when it changed).
    virtual void PostProgress(int percent);
    /// Worker thread: hands the end of the run to the dialog.
    virtual void PostFinished(int kind, int unanalysed);

    void OnOK() override;
    void OnCancel() override;
    afx_msg void OnDestroy();
    afx_msg LRESULT OnRunFinished(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnRunProgress(WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()

private:
    void WorkerMain();
    /// The walk over every phrase; the finish kind.
    int DetectAll(int& unanalysed);
    void Post(UINT message, WPARAM wParam, LPARAM lParam);
    void StopWorker();

    HANDLE m_hCancel = nullptr;  ///< manual reset: the run is to stop
    HANDLE m_hStart = nullptr;   ///< manual reset: Start was pressed
    std::thread m_worker;
    std::atomic<HWND> m_hNotify{nullptr};  ///< where the worker posts; null once going
    BOOL m_bFinished = FALSE;
    int m_nFinishKind = -1;
    int m_nUnanalysed = 0;
};

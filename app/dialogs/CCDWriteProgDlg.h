// The CD writing progress dialog: the built book goes onto a CD-R as one more session of
// the disc, with a "discinfo.html" at its root listing every book on it. The files are
// named to the writer on a thread of the dialog's own; the writer then builds and writes
// the session on its threads, and every phase is shown and spoken.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>

#include "app/dialogs/ImportDialogs.h"
#include "lib/disc/INormalCDWrite.h"
#include "platform/CString.h"

class CNormalCDWrite;

/// What the "CD write" command hands to the dialog (kept in memory only; the dialog keeps a
/// pointer to it).
struct CDWRITEREQUEST {
    NCWRITEINFO info;         ///< on the fly from CdOnTheFly, no test pass, disc left open, "ISO9660"
    char szDriveLetter[4];    ///< the writer's drive as CdDriveLetter keeps it ("E:"); read no further
    int nMasterProject;       ///< 1: the project's own files go on the disc too
    int nPostEditing;         ///< 1: editing later on a portable recorder is "On"
    int nSessionInvalid;      ///< 1: the disc's earlier sessions are left out of the disc's page
    int nDriveLocked;         ///< nonzero: DriveLock locked the drive; it is unlocked at the end
    CNormalCDWrite* pWriter;  ///< opened on the drive, the disc opened for a session
};
static_assert(offsetof(CDWRITEREQUEST, szDriveLetter) == 48 && offsetof(CDWRITEREQUEST, nDriveLocked) == 64,
              "the request keeps the layout the command fills");

/// "CD writing" (template IDD_CD_WRITING). The caller lends the view's book (SetBook),
/// which is closed while the files are read and opened again from its path as the dialog
/// goes, and sets the request before DoModal. IDOK only after a disc was written whole.
///
/// Design notes:
/// (1) Only the book folder's own files whose names end (case ignored) in ".mp3", ".wav",
///     ".smil" or ".html" are taken, and for a master project "Ncc.imdn", "ImdTxtTabl.imtt"
///     and "ImdPhrInfo.imph". Before anything is named to the writer, every file ncc.html
///     and its SMIL files name must be among them, else kIncorrectBook and nothing is
///     written.
/// (2) A disc made by another program, which must keep its last session valid, ends the run
///     before anything is written: an error notice, the disc ejected so that it can be
///     changed, IDCANCEL.
/// (3) The preparation thread reads the dialog's texts and the request; before the writer
///     is released or the dialog goes, the cancel event is set and that thread waited for.
///     The overwrite question it needs is asked on the dialog's thread; the thread waits
///     for the answer or the cancel event.
/// (4) The writer's reports only post to the dialog (to an atomic window handle cleared as
///     it goes); every decision runs on the dialog's thread.
/// (5) While the cancel question is open the write is not started: a preparation that ends
///     meanwhile (or asks whether to overwrite) is taken once the user has answered, so
///     "Stop" always stops it and "Continue" loses nothing.
/// (6) The writer the request names is released as the dialog goes in every case (disc
///     closed, drive unlocked, interface closed), also after a Cancel before the start;
///     the disc is ejected only after a write or for a disc of another program.
class CCDWriteProgDlg : public CImportProg, public INormalCDWrite {
public:
    explicit CCDWriteProgDlg(BOOL bSpeakPhases, CWnd* parent = nullptr);
    ~CCDWriteProgDlg() override;

    void SetRequest(CDWRITEREQUEST* request) noexcept { m_pRequest = request; }
    /// The phase shown: 0 before the start, then the writer's (1, 2, 4, 5).
    int GetPhase() const noexcept { return m_nPhase; }

    /// Posted: (phase, percentage) of the writer or the preparation.
    static constexpr UINT kWriteStatus = WM_USER + 100;
    /// Posted: the write ended, wParam its code.
    static constexpr UINT kWriteEnded = WM_USER + 101;
    /// Posted by the preparation thread: (100, its result).
    static constexpr UINT kPrepared = WM_USER + 102;
    /// Posted by the preparation thread: the book is on the disc already; it waits for the
    /// answer.
    static constexpr UINT kAskOverwrite = WM_USER + 103;
    /// Posted to itself: (code, not own disc) to finish once an open question has gone.
    static constexpr UINT kFinishLater = WM_USER + 104;
    /// The preparation's result for a book whose ncc.html or SMIL files name a file the
    /// folder does not hold.
    static constexpr int kIncorrectBook = -200;

    BOOL OnInitDialog() override;

    // The writer's reports, on its threads.
    void OnWriteComplete() override;
    void OnWriteStatus(int phase, int done, int total, int reserved) override;
    void OnSendErrorEvent(int code) override;

protected:
    void GetTitleIds(UINT& captionId, UINT& topTextId) const override;
    void OnOK() override;
    void OnCancel() override;
    afx_msg void OnDestroy();
    afx_msg LRESULT OnWriteStatusMessage(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnWriteEnded(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnStartWrite(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnAskOverwrite(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnFinishLater(WPARAM wParam, LPARAM lParam);

    /// The preparation thread's work: 0, 1 when cancelled, kIncorrectBook, -100 for a folder
    /// without files, or the writer's code.
    int PrepareWrite();
    /// Shows (and with spoken phases speaks) the phase; phase 4 makes the write
    /// uncancellable.
    void SetPhase(int phase);
    void SpeakPhase(int phase, BOOL withPercent);
    /// Ends the run: the writer released, the result shown, the dialog ended.
    void FinishWrite(int code, BOOL notOwnDisc);

    DECLARE_MESSAGE_MAP()

private:
    /// Sets the cancel event and waits for the preparation thread.
    void JoinPreparation();
    /// The disc closed, the drive unlocked (and ejected when asked), the writer closed.
    void ReleaseWriter(bool eject);
    /// Asks the dialog's thread whether to overwrite: true for OK; false for Cancel or when
    /// the run is being cancelled.
    bool AskOverwrite();
    void Post(UINT message, WPARAM wParam, LPARAM lParam);

    CDWRITEREQUEST* m_pRequest = nullptr;
    BOOL m_bSpeakPhases;
    int m_nPhase = 0;
    int m_nLastPercent = -1;
    bool m_bWriterReleased = false;
    /// The preparation's end came while the cancel question was open (design note 5).
    bool m_bPreparedHeld = false;
    /// The overwrite question came while the cancel question was open.
    bool m_bAskHeld = false;
    int m_nHeldResult = 0;
    HANDLE m_hCancel = nullptr;  ///< manual reset
    HANDLE m_hAnswer = nullptr;  ///< auto reset: the overwrite question was answered
    std::atomic<bool> m_bOverwrite{false};
    std::atomic<HWND> m_hNotify{nullptr};
    std::thread m_preparation;
    CString m_strBookPath;
    CString m_strTitle;
    CString m_strLanguage;
    CString m_strCharset;
    // What the sink posted last, for posting changes only (the writer's threads).
    std::mutex m_statusLock;
    int m_nPostedPhase = 0;
    int m_nPostedPercent = -1;
};

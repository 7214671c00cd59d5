// The audio import: WAV and MP3 files added to the open book as if they were recorded. Each
// file is decoded, converted to the book's format and fed to a recording consumer whose
// phrase messages the main view turns into phrases, sections and audio files.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/dialogs/CAudioSourceReader.h"
#include "app/dialogs/ImportDialogs.h"
#include "lib/audio/CAudioDemand.h"
#include "lib/audio/IAudioDemandDispatcher.h"
#include "platform/WinFile.h"

class CKelmAudioEncoder;
class IDialogView;

/// The audio import's progress dialog. It owns the recording consumer, the encoder of the
/// book's coding kind, the reader and the worker thread; the main view (IDialogView) makes
/// phrases of the consumer's messages, which this dialog labels with the source file's name.
///
/// Design notes:
/// (1) Threads: the dialog's thread handles the buttons and the posted messages; the worker
///     (ConvertThreadMain) reads and feeds the files and calls the view's recording entry
///     points; the phrase messages come on the feeding thread (synchronous mode). The worker
///     only posts to the dialog, through a window handle that OnDestroy clears first.
/// (2) One finish per run: the first finish decided (by the worker, a phrase message or a
///     subclass) is posted; later ones are dropped. OnFinish acts once as well.
/// (3) The first feed that fails ends the import: no further file is opened; the finish
///     says why ("Not enough space available." when the book's disk is nearly full, else
///     "Access error.").
/// (4) OnDestroy signals the cancel event and joins the worker before the consumer, the
///     encoder, the reader and the events go; a worker waiting for Start wakes on it.
/// (5) The view edits the book and its lists on the dialog's thread only: every call of the
///     view from the worker (or the feeding thread) is queued and made by the dialog's
///     thread in order (kViewCall) while the worker waits for its result. A cancel ends the
///     wait (the result is then -1) but never the call: what is still queued when the worker
///     has been joined is made by OnDestroy, so the view always sees the stream's end.
class CImportProgAudio : public CImportProg, public IAudioDemandDispatcher {
public:
    explicit CImportProgAudio(CWnd* parent = nullptr);
    ~CImportProgAudio() override;

    /// Posted to the dialog: the run ended, wParam the finish code, lParam the result.
    static constexpr UINT kFinish = WM_USER + 1000;
    /// Posted to the dialog: wParam the bar's position.
    static constexpr UINT kProgress = WM_USER + 1001;
    /// Posted to the dialog: wParam the spoken status's string id, lParam the shown one's.
    static constexpr UINT kStatus = WM_USER + 1002;
    /// Posted to the dialog: make the queued view calls (design note 5).
    static constexpr UINT kViewCall = WM_USER + 1003;

    /// Finish codes.
    static constexpr int kEnded = 0;          ///< the result tells how (-1 done)
    static constexpr int kCancelled = 1;
    static constexpr int kStartFailed = 2;    ///< the result is the recording start's code
    static constexpr int kNoEncoder = 3;
    static constexpr int kSourceFailed = 4;   ///< a source file could not be read
    static constexpr int kSubclassCode = 5;

    /// Bytes handed to the consumer per feed.
    static constexpr DWORD kTransferBytes = 1152;

    /// Replaces the recording consumer the dialog owns (before DoModal): tests give one
    /// that watches its feed.
    void SetAudioDemand(std::unique_ptr<CAudioDemand> demand) noexcept { m_pDemand = std::move(demand); }

    BOOL OnInitDialog() override;

    /// The consumer's phrase message (the feeding thread): labels the phrase with the name
    /// of the file it began in and hands it to the view.
    void OnPhraseMessage(ULONG startMs, ULONG endMs, int kind) override;

protected:
    void GetTitleIds(UINT& captionId, UINT& topTextId) const override;
    /// Fills `notice` for a finish it reports itself: TRUE when it did. Dialog's thread.
    virtual BOOL OnResult(CNoticeDlg& notice, int code, int result);
    /// The status shown as the dialog opens.
    virtual void PrepareStart();
    /// Lets the worker go on from its wait (Start).
    virtual void ContinueStart();
    /// The path of source `index` (worker thread): FALSE when there is none (the run
    /// stops). Records the file's name for the phrases that begin in it.
    virtual BOOL GetSourceFile(int index, CString& path);
    /// The question asked when Cancel is pressed while running (made on first use, kept).
    virtual std::unique_ptr<CConfirmDlg> CreateCancelConfirm();
    /// The line Start writes to "Record.log" as it opens a new log.
    virtual LPCSTR GetStartLogLine() const;

    void OnOK() override;
    void OnCancel() override;
    afx_msg void OnDestroy();
    afx_msg LRESULT OnFinish(WPARAM code, LPARAM result);
    afx_msg LRESULT OnProgressMessage(WPARAM percent, LPARAM);
    afx_msg LRESULT OnStatusMessage(WPARAM speechId, LPARAM displayId);
    afx_msg LRESULT OnViewCallMessage(WPARAM, LPARAM);
    /// Makes `call` with the view on the dialog's thread (design note 5); -1 when there is
    /// no view or a cancel ended the wait. Any thread.
    int CallView(std::function<int(IDialogView&)> call);

    /// Posts the run's finish unless one was posted already (design note 2). Any thread.
    void PostFinish(int code, int result);
    /// Posts to the dialog while it is there. Any thread.
    void Post(UINT message, WPARAM wParam, LPARAM lParam);
    /// The worker: waits for Start or Cancel, then reads and feeds every file.
    void ConvertThreadMain();
    /// The name (without folder) of the source being read; the worker's.
    void SetSourceName(const CString& path);

    std::unique_ptr<CAudioDemand> m_pDemand;
    std::unique_ptr<CKelmAudioEncoder> m_pEncoder;
    CAudioSourceReader m_reader;  ///< the worker's
    kelm::platform::FileHandle m_hCancel;
    kelm::platform::FileHandle m_hContinue;
    std::atomic<bool> m_bCancelled{false};
    std::atomic<bool> m_bWorkDone{false};  ///< the stream's END came
    std::atomic<bool> m_bFinishPosted{false};
    BOOL m_bFinished = FALSE;  ///< OnFinish has acted
    int m_nLastPercent = -1;   ///< the worker's
    std::atomic<int> m_nWorkerFile{0};  ///< the 1-based file the worker reads
    KELMSOUNDINFO m_sound{};   ///< the book's format, read at Start
    BOOL m_bHaveSound = FALSE;
    CString m_strAudioDir;     ///< the book's audio folder, for the disk-full test
    std::string m_strSourceName;  ///< the worker's and the feeding thread's
    std::string m_strPhraseSource;
    std::atomic<HWND> m_hNotify{nullptr};
    /// A view call queued for the dialog's thread.
    struct ViewCall {
        std::function<int(IDialogView&)> call;
        int result = -1;
        kelm::platform::FileHandle done;
    };
    /// Makes every queued view call in order. The dialog's thread.
    void RunViewCalls();
    std::mutex m_viewCallLock;
    std::deque<std::shared_ptr<ViewCall>> m_viewCalls;
    const DWORD m_dwDialogThread;  ///< the thread that made the dialog
    /// The last member: the worker uses everything above until it is joined.
    std::thread m_worker;

    DECLARE_MESSAGE_MAP()
};

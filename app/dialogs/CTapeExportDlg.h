// The tape export: the book as one audio file per cassette side in the output folder, each
// side opening with silence, the book's title and a spoken "Tape number 1, A-side.", then
// its phrases, and closing with its end announcement and silence; "OUTPUT.CSV" lists each
// file with its first and last phrase and its playing time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/dialogs/CAudioSourceReader.h"
#include "app/dialogs/CTapeLayout.h"
#include "app/dialogs/ImportDialogs.h"
#include "lib/audio/KelmSoundInfo.h"
#include "platform/CString.h"
#include "platform/WinTypes.h"

class CMyBook;

/// The progress dialog (template "Import") of the tape export. When it opens it renders each
/// guide announcement once through the voice plug-in to measure it, lays the lent book out on
/// sides (by the user's marks; automatically when they do not fit and the user agrees),
/// checks the output folder and the disk, and shows the summary; Start closes the lent book
/// and lets the worker write the sides from a book of its own.
///
/// Design notes:
/// (1) The voice plug-in renders on the dialog's thread only. The worker asks for an
///     announcement by posting kRenderGuide with a request number and waits until the dialog
///     reports that very number done, or until cancel: a report left over from measuring or
///     from an earlier request never satisfies a later one, and a cancel during a render
///     never waits on the dialog's thread.
/// (2) Silence is made as the PCM the encoder takes (TapeExportAudio), so an MP3 side's
///     silences are as long as a WAV side's.
/// (3) A run that is cancelled or fails deletes the side it was writing; the sides finished
///     before it and their lines in "OUTPUT.CSV" stay, and the trace says which were kept.
/// (4) The dialog going away stops the plug-in's rendering, cancels the worker and joins it,
///     then opens the project again in the lent book.
class CTapeExportDlg : public CImportProg {
public:
    explicit CTapeExportDlg(CWnd* parent = nullptr);
    ~CTapeExportDlg() override;

    CString m_strOutputFolder;   ///< a missing trailing separator is added when the dialog opens
    CString m_strPrefix;         ///< the file-name prefix, up to 4 characters ("TAPE")
    KELMSOUNDINFO m_SoundInfo{};  ///< the output: coding kind 0 WAV, else MP3 at its bit rate
    CTapeLayout m_Layout;        ///< its settings are read when the dialog opens

    /// How the run ended (kRunFinished's wParam).
    enum FinishKind { kDone = 0, kCancelled = 1, kError = 2 };
    /// Error codes of a run or of its preparation.
    static constexpr int kAccessError = -1;
    static constexpr int kSideTooLong = -2;
    static constexpr int kSideOver = -3;
    static constexpr int kNoSpace = -4;
    static constexpr int kUserCancel = -7;

    static constexpr UINT kRunFinished = WM_USER + 100;  ///< wParam kind, lParam code
    static constexpr UINT kRunProgress = WM_USER + 101;  ///< wParam percent
    static constexpr UINT kRenderGuide = WM_USER + 102;  ///< wParam kind, lParam request
    static constexpr UINT kNextStep = WM_USER + 103;

    /// Guide announcements by kind: 0 "Tape number %d, A-side.", 1 "A-side is finished.",
    /// 2 "Tape number %d, B-side.", 3 "Continues to tape number %d." (tape + 1).
    enum GuideKind { kGuideSideA = 0, kGuideAEnd = 1, kGuideSideB = 2, kGuideContinues = 3 };

    /// The tape number spoken in the announcements rendered only to be measured.
    static constexpr int kMeasuringTape = 77;

    BOOL OnInitDialog() override;

    /// After the run: its finish kind and code (-1 and 0 before it ended).
    int GetFinishKind() const noexcept { return m_nFinishKind; }
    int GetFinishCode() const noexcept { return m_nFinishCode; }
    /// The summary shown before Start ("3 files, 2 tapes, 1hour 20minute.").
    const CString& GetSummary() const noexcept { return m_strSummary; }

protected:
    /// Renders guide `kind` for `tape` into "WORK.WAV" on the dialog's thread; the plug-in's
    /// start result (negative: nothing will come).
    virtual int RenderGuide(int kind, int tape);
    void GetTitleIds(UINT& captionId, UINT& topTextId) const override;
    void OnOK() override;
    void OnCancel() override;
    afx_msg void OnDestroy();
    afx_msg LRESULT OnRunFinished(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnRunProgress(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnRenderGuide(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnNextStep(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnText2Audio(WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()

private:
    class Export;
    friend class Export;

    /// Preparation step 1-3's measure of "WORK.WAV" into the layout and the settings.
    int MeasureGuide(CTapeLayout::Guide guide, LPCSTR setting);
    /// After the last measure: the layout, the capacity check and the summary; a result.
    int LayOut();
    int CheckCapacity();
    /// The rendering under way has ended (request `request`, its result).
    void GuideDone(int request, int error);
    void Post(UINT message, WPARAM wParam, LPARAM lParam);
    void StopWorker();
    void WorkerMain();

    CString m_strSummary;
    std::string m_strGuideText;  ///< "GUIDE.TXT" in the book's audio folder
    std::string m_strWorkWave;   ///< "WORK.WAV" beside it
    std::string m_strCsv;        ///< "OUTPUT.CSV" in the output folder
    std::string m_strProjectPath;
    int m_nGuideStep = 0;
    int m_nTape = 0;
    BOOL m_bText2AudioOpen = FALSE;
    int m_nRendering = -1;  ///< the request being rendered (0: a measure), -1 none
    int m_nFinishKind = -1;
    int m_nFinishCode = 0;
    CAudioSourceReader m_reader;  ///< the dialog thread's (measures)

    // What the worker and the dialog share, under m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bStart = false;
    bool m_bCancel = false;
    int m_nGuideDone = 0;   ///< the last request reported done
    int m_nGuideError = 0;  ///< its result
    int m_nRequestTape = 0; ///< the tape number of the worker's request
    std::thread m_worker;
    std::atomic<HWND> m_hNotify{nullptr};  ///< where the worker posts; null once going
};

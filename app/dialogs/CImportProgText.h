// The text import: the voice plug-in speaks each text file into a work wave file, "Temp.wav"
// in the book's audio folder, and the audio import takes that file as its source, cutting it
// into phrases exactly as it would a recording.
#pragma once

#include "app/dialogs/CImportProgAudio.h"
#include "platform/CString.h"

/// The text import's progress dialog, on the audio import's worker: for each source the
/// worker asks for, the dialog has the voice render the text into the work file, then lets
/// the worker import it.
///
/// Design notes:
/// (1) The continue event is the source-ready event. The worker waits for Start before its
///     first request, and Start sets the work path before it lets the worker go, so the
///     worker never reads a path still being set nor asks for a conversion before Start.
///     Cancel before Start renders nothing and makes no work file.
/// (2) A source request resets source-ready before it posts WM_USER+5000: a conversion that
///     completes before the worker waits is kept, never lost.
/// (3) Any failure of the voice to render (a negative answer to a start or to the next line)
///     ends the run once, with "Unable to text import with selected TTS enjine."; the
///     worker's own stop that follows posts nothing more.
/// (4) The plug-in's messages count only while a conversion is under way: a stray line-done
///     message hands over nothing and completes no file.
/// (5) When the dialog goes, the worker is joined first, then the voice's job is closed,
///     then the work file is deleted: nothing writes or reads it afterwards.
class CImportProgText : public CImportProgAudio {
public:
    explicit CImportProgText(CWnd* parent = nullptr);

    /// Posted by the worker to the dialog: convert source wParam (its index).
    static constexpr UINT kConvertSource = WM_USER + 5000;
    /// The work file's name in the book's audio folder.
    static constexpr const char kWorkFileName[] = "Temp.wav";

    BOOL OnInitDialog() override;

    /// The work file's path; empty until Start.
    const CString& GetWorkPath() const noexcept { return m_strWorkPath; }

protected:
    void GetTitleIds(UINT& captionId, UINT& topTextId) const override;
    BOOL OnResult(CNoticeDlg& notice, int code, int result) override;
    void PrepareStart() override;
    /// Marks the application busy, sets the work path, then lets the worker go.
    void ContinueStart() override;
    /// Worker thread: asks the dialog to convert source `index` and waits until the work
    /// file holds it (TRUE, `path` the work file) or the run is cancelled (FALSE).
    BOOL GetSourceFile(int index, CString& path) override;
    std::unique_ptr<CConfirmDlg> CreateCancelConfirm() override;
    LPCSTR GetStartLogLine() const override;
    /// Worker thread: posts the conversion request of source `index`.
    virtual void PostSourceRequest(int index);

    afx_msg void OnDestroy();
    afx_msg LRESULT OnConvertSource(WPARAM index, LPARAM);
    afx_msg LRESULT OnText2Audio(WPARAM what, LPARAM value);

private:
    /// The voice could not render: the run ends with the voice's notice and the worker stops.
    void FailConversion(int code);

    CString m_strWorkPath;      ///< set at Start, before the worker may read it
    BOOL m_bConverting = FALSE;  ///< the voice renders a source (dialog's thread)
    BOOL m_bBusySet = FALSE;     ///< this dialog set the view's busy flag

    DECLARE_MESSAGE_MAP()
};

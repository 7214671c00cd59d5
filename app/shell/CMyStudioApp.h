// The program's application object: one running program per user, the settings' defaults,
// the single-document template (document, main frame, main view), the main window titled
// and maximised, and no run without a resource plug-in; the About box and the help page;
// and bringing the running program forward when the user starts it again.
//
// Design notes:
// (1) Start-up (InitInstance), each failure ending it: the title (string 57344); the lock
//     of that name (CreateMutexA, initially owned) beside the settings it guards, in
//     "run" of the settings folder (PlaceLocksBesideSettings: two starts on other settings
//     folders never meet, and a settings folder removed after its run leaves nothing
//     behind); when another process holds it, that
//     one is asked to come forward (ActivateOtherInstance) and this start ends; the
//     settings' defaults, the CD drive letter, the values reset at every start; the
//     template, the command line (a project path is opened); the window titled "%s V%s",
//     shown maximised; "Resource Error" when no resource plug-in was bound.
// (2) The other processes' windows cannot be seen here, so the lock and an activation
//     socket take the place of looking for the frame's property: once the frame exists
//     the program listens; a request posts WM_FRAME_BRING_FORWARD to the frame, which
//     the UI thread handles in whatever loop runs.
// (3) Shut-down: the frame asks, the views and the frame go, then the document; last of
//     all ExitInstance stops listening and closes the lock.
// (4) Exit status: 0 after a normal run and after another instance came forward; 1 when
//     start-up failed (the reason on standard error when nothing could speak it).
// UI thread.
#pragma once

#include <memory>

#include "app/shell/MainFrm.h"
#include "platform/Activation.h"
#include "platform/CString.h"
#include "platform/ui/CWinApp.h"

class CMyStudioApp : public CWinApp, public IMainFrameObserver {
public:
    /// The template's classes: the program's document, frame and view unless a test
    /// gives its own.
    explicit CMyStudioApp(CRuntimeClass* documentClass = nullptr, CRuntimeClass* frameClass = nullptr,
                          CRuntimeClass* viewClass = nullptr);
    ~CMyStudioApp() override;

    /// Design note 1.
    BOOL InitInstance() override;
    /// Puts the process's runtime folder (its locks and activation socket) in "run" of the
    /// settings folder, made when missing; the user's runtime folder stays when it cannot.
    static void PlaceLocksBesideSettings();
    /// Stops listening, closes the lock, then the base's.
    int ExitInstance() override;

    /// Listens for a second start (design note 2), then OnFrameReady.
    BOOL OnMainFrameCreated(CMainFrame& frame) override;

    /// The process's exit status (design note 4) for the result AfxWinMain gave.
    int ExitStatus(int winMainResult) const noexcept { return m_bOtherCameForward ? 0 : winMainResult; }

    CString m_strTitle;          ///< string 57344: names the lock and the frame's property
    HANDLE m_hMutex = nullptr;   ///< the single-instance lock, closed by ExitInstance

    /// The help page as a path of the program's folder when string 61922 is empty or the
    /// page does not open.
    static constexpr char kFallbackHelpPage[] = "Help/index.html";

protected:
    /// The frame exists, its document not yet open: the program takes the terminal here.
    /// FALSE ends start-up.
    virtual BOOL OnFrameReady(CMainFrame& frame);
    /// Writes the eight defaults that cannot be read, the drive letter when absent and the
    /// values reset at every start. A value that cannot be written is traced: its reader's
    /// own default stands in.
    void WriteStartSettings();

    afx_msg void OnAppAbout();
    afx_msg void OnHelpManual();
    afx_msg void OnFileNewCommand();
    afx_msg void OnFileOpenCommand();

    DECLARE_MESSAGE_MAP()

private:
    CRuntimeClass* m_pDocumentClass;
    CRuntimeClass* m_pFrameClass;
    CRuntimeClass* m_pViewClass;
    std::unique_ptr<kelm::platform::ActivationListener> m_pActivation;
    bool m_bOtherCameForward = false;
};

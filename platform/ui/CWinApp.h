// The framework's application and document templates: the one CWinApp object of a program,
// its start (InitInstance), message loop (Run) and end (ExitInstance), the command line,
// and the single-document template that makes the document, the frame and its view.
//
// Design notes:
// (1) One application object at a time: its constructor makes it AfxGetApp(); it owns the
//     templates given to AddDocTemplate and deletes them (closing their documents) with
//     itself.
// (2) CSingleDocTemplate::OpenDocumentFile: the first New or Open makes the document, then
//     the frame (LoadFrame with the template's id; its OnCreate makes the view), then runs
//     OnNewDocument or OnOpenDocument, then the first update of the views and shows the
//     frame, which becomes the main window. Later ones reuse document, frame and view,
//     running OnNewDocument or OnOpenDocument and UpdateAllViews. A failure destroys what
//     this call made and gives null.
// (3) Run is the loop: when the queue is empty OnIdle updates the toolbar; each message is
//     offered to PreTranslateMessage (the walk from its window up to the main window:
//     the frame's accelerators, a form view's dialog keys) before it is translated and
//     dispatched; WM_QUIT ends it with ExitInstance's result. Run runs once per object; a
//     second call is refused (traced, -1).
// (4) AfxWinMain(argc, argv): InitInstance, then Run; when InitInstance fails the main
//     window is destroyed, ExitInstance runs and the result is 1.
// UI thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/CFrameWnd.h"

class CWinApp;

class CDocTemplate : public CCmdTarget {
    DECLARE_DYNAMIC(CDocTemplate)

public:
    ~CDocTemplate() override = default;

    /// Design note 2; `path` null for New.
    virtual CDocument* OpenDocumentFile(LPCSTR path, BOOL makeVisible = TRUE) = 0;
    virtual void CloseAllDocuments(BOOL endSession);
    virtual void AddDocument(CDocument* document);
    virtual void RemoveDocument(CDocument* document);
    /// The `index`th "\n"-separated part of document string `m_nIDResource`; FALSE when
    /// the string is absent.
    BOOL GetDocString(CString& text, int index) const;
    UINT GetResourceId() const { return m_nIDResource; }

protected:
    CDocTemplate(UINT id, CRuntimeClass* documentClass, CRuntimeClass* frameClass, CRuntimeClass* viewClass);
    CDocument* CreateNewDocument();
    /// A frame for `document` (LoadFrame with the context); null when it was not made.
    CFrameWnd* CreateNewFrame(CDocument* document);

    UINT m_nIDResource;
    CRuntimeClass* m_pDocClass;
    CRuntimeClass* m_pFrameClass;
    CRuntimeClass* m_pViewClass;
    std::vector<CDocument*> m_documents;
};

class CSingleDocTemplate : public CDocTemplate {
    DECLARE_DYNAMIC(CSingleDocTemplate)

public:
    CSingleDocTemplate(UINT id, CRuntimeClass* documentClass, CRuntimeClass* frameClass, CRuntimeClass* viewClass);
    /// Closes the document still open.
    ~CSingleDocTemplate() override;
    CDocument* OpenDocumentFile(LPCSTR path, BOOL makeVisible = TRUE) override;
    CDocument* GetOnlyDocument() const { return m_documents.empty() ? nullptr : m_documents.front(); }
};

/// The command line: nothing (New) or one path (Open).
class CCommandLineInfo {
public:
    enum { FileNew, FileOpen, FileNothing = -1 };
    int m_nShellCommand = FileNew;
    CString m_strFileName;  // CP932
    /// One argument; a second path is ignored (traced).
    virtual void ParseParam(LPCSTR param, BOOL flag, BOOL last);
    virtual ~CCommandLineInfo() = default;
};

class CWinApp : public CCmdTarget {
    DECLARE_DYNAMIC(CWinApp)

public:
    explicit CWinApp(LPCSTR appName = nullptr);
    /// Design note 1.
    ~CWinApp() override;

    CWnd* m_pMainWnd = nullptr;
    LPCSTR m_pszAppName = nullptr;
    HINSTANCE m_hInstance = nullptr;

    virtual BOOL InitInstance();
    /// Design note 3.
    virtual int Run();
    /// The exit code WM_QUIT carried (0 when none came).
    virtual int ExitInstance();
    virtual BOOL PreTranslateMessage(MSG* message);
    /// `count` 0: the toolbar update; FALSE when there is nothing more to do.
    virtual BOOL OnIdle(LONG count);

    /// Takes ownership of the template.
    void AddDocTemplate(CDocTemplate* docTemplate);
    /// The arguments after the program name (UTF-8, as the system gives them) into `info`,
    /// as CP932.
    void ParseCommandLine(CCommandLineInfo& info);
    /// New or Open as `info` says; FALSE when it failed or made no main window.
    BOOL ProcessShellCommand(CCommandLineInfo& info);
    virtual CDocument* OpenDocumentFile(LPCSTR path);
    void CloseAllDocuments(BOOL endSession);
    /// Accepted and inert: no recent-file list, no 3D look to switch on.
    void Enable3dControls() {}
    void LoadStdProfileSettings(UINT maxRecentFiles = 4) { (void)maxRecentFiles; }

    /// The command line AfxWinMain was given (UTF-8), for ParseCommandLine.
    void SetCommandLine(std::vector<std::string> arguments) { m_arguments = std::move(arguments); }

    afx_msg void OnFileNew();
    /// No file dialog belongs to the framework here: traced, nothing opened.
    afx_msg void OnFileOpen();

protected:
    DECLARE_MESSAGE_MAP()

private:
    std::vector<std::unique_ptr<CDocTemplate>> m_templates;
    std::vector<std::string> m_arguments;
    bool m_bRan = false;
    int m_nExitCode = 0;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
/// Accepted and inert: no control container is needed.
inline void AfxEnableControlContainer() {}
/// Design note 4.
int AfxWinMain(int argc, char** argv);

/*
 * Starts and ends a program, runs its message loop and opens documents through templates.
 * AfxWinMain reaches the application object through g_app, so that object must be constructed
 * before the call. New and Open both go to the first registered template, whose OpenDocumentFile
 * builds or reuses the document and frame. m_pMainWnd ties the parts together: the template fills
 * it in when it is still null, the loop uses it to end the pre-translate walk and for idle
 * updates, and the teardown paths here clear it before they destroy windows.
 */
#include "platform/ui/CWinApp.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/res/Resource.h"

IMPLEMENT_DYNAMIC(CDocTemplate, CCmdTarget)
IMPLEMENT_DYNAMIC(CSingleDocTemplate, CDocTemplate)
IMPLEMENT_DYNAMIC(CWinApp, CCmdTarget)

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

namespace {

// Not owned: the latest CWinApp constructed sets it, and a destructor clears it only while it
// still names that object.
CWinApp* g_app = nullptr;

}  // namespace

CWinApp* AfxGetApp() { return g_app; }
CWnd* AfxGetMainWnd() { return g_app ? g_app->m_pMainWnd : nullptr; }

// -- Templates ----------------------------------------------------------------------

CDocTemplate::CDocTemplate(UINT id, CRuntimeClass* documentClass, CRuntimeClass* frameClass, CRuntimeClass* viewClass)
    : m_nIDResource(id), m_pDocClass(documentClass), m_pFrameClass(frameClass), m_pViewClass(viewClass)
{
}

void CDocTemplate::CloseAllDocuments(BOOL)
{
    // A copy: each close takes the document out of the list.
    const std::vector<CDocument*> documents = m_documents;
    for (CDocument* document : documents) document->OnCloseDocument();
}

void CDocTemplate::AddDocument(CDocument* document)
{
    m_documents.push_back(document);
    document->m_pDocTemplate = this;
}

void CDocTemplate::RemoveDocument(CDocument* document)
{
    // A document that is not in the list is ignored and keeps its template pointer, so a second
    // removal does no harm.
    const auto found = std::find(m_documents.begin(), m_documents.end(), document);
    if (found == m_documents.end()) return;
    m_documents.erase(found);
    document->m_pDocTemplate = nullptr;
}

BOOL CDocTemplate::GetDocString(CString& text, int index) const
{
    char buffer[1024] = {};
    if (LoadStringA(AfxGetResourceHandle(), m_nIDResource, buffer, sizeof buffer) <= 0) return FALSE;
    std::string_view rest(buffer);
    // Each pass drops one part from the front. With "A\nB\nC" and index 1, rest becomes "B\nC" and
    // the text is "B". An index past the last part leaves rest empty, so the result is an empty
    // text with TRUE, not FALSE.
    for (; index > 0; --index) {
        const size_t end = rest.find('\n');
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    text = CString(std::string(rest.substr(0, rest.find('\n'))).c_str());
    return TRUE;
}

CDocument* CDocTemplate::CreateNewDocument()
{
    CObject* made = m_pDocClass ? m_pDocClass->CreateObject() : nullptr;
    // A null class, a failed creation and an object of another type all end here as a null cast;
    // deleting `made` frees the last and does nothing for null.
    auto* document = dynamic_cast<CDocument*>(made);
    if (!document) {
        kelm::platform::TraceFormat("Template %u: no document could be made", m_nIDResource);
        delete made;
        return nullptr;
    }
    AddDocument(document);
    return document;
}

CFrameWnd* CDocTemplate::CreateNewFrame(CDocument* document)
{
    CObject* made = m_pFrameClass ? m_pFrameClass->CreateObject() : nullptr;
    auto* frame = dynamic_cast<CFrameWnd*>(made);
    if (!frame) {
        kelm::platform::TraceFormat("Template %u: no frame could be made", m_nIDResource);
        delete made;
        return nullptr;
    }
    CCreateContext context;
    context.m_pNewViewClass = m_pViewClass;
    context.m_pCurrentDoc = document;
    context.m_pNewDocTemplate = this;
    if (!frame->LoadFrame(m_nIDResource, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, &context)) {
        kelm::platform::TraceFormat("Template %u: the frame was not made", m_nIDResource);
        return nullptr;  // the frame deleted itself
    }
    return frame;
}

CSingleDocTemplate::CSingleDocTemplate(UINT id, CRuntimeClass* documentClass, CRuntimeClass* frameClass,
                                       CRuntimeClass* viewClass)
    : CDocTemplate(id, documentClass, frameClass, viewClass)
{
}

CSingleDocTemplate::~CSingleDocTemplate()
{
    if (CDocument* document = GetOnlyDocument()) {
        document->OnCloseDocument();
        // After OnCloseDocument the pointer is compared but not followed unless it is still in the
        // list, as the document may have deleted itself. Removing a survivor clears its pointer to
        // this template, which is about to go.
        if (GetOnlyDocument() == document) RemoveDocument(document);  // one that keeps itself is not ours
    }
}

CDocument* CSingleDocTemplate::OpenDocumentFile(LPCSTR path, BOOL makeVisible)
{
    CDocument* document = GetOnlyDocument();
    CFrameWnd* frame = nullptr;
    const bool created = document == nullptr;
    if (document) {
        // Asked before anything is replaced: a refusal returns null and leaves the open document
        // and its frame as they were.
        if (!document->SaveModified()) return nullptr;
    } else {
        document = CreateNewDocument();
        if (!document) return nullptr;
        frame = CreateNewFrame(document);
        if (!frame) {
            delete document;
            return nullptr;
        }
    }
    CWinApp* app = AfxGetApp();
    const BOOL opened = path ? document->OnOpenDocument(path) : document->OnNewDocument();
    // The frame and view already exist while the document loads. When a reused document fails to
    // open, nothing is destroyed here; only a document and frame made by this call are taken down.
    if (!opened) {
        if (created) {
            // What this call made goes: the frame (and its view), then the document. Never
            // as the main window, so no WM_QUIT is left behind.
            if (app && app->m_pMainWnd == frame) app->m_pMainWnd = nullptr;
            frame->DestroyWindow();
            delete document;
        }
        return nullptr;
    }
    if (path) document->SetPathName(path);
    if (created) {
        // Set before the first update, so that view code run by InitialUpdateFrame already gets
        // this frame from AfxGetMainWnd. A main window chosen earlier is kept.
        if (app && !app->m_pMainWnd) app->m_pMainWnd = frame;
        frame->InitialUpdateFrame(document, makeVisible);
    } else {
        document->UpdateAllViews(nullptr);
    }
    return document;
}

// -- Command line -------------------------------------------------------------------

void CCommandLineInfo::ParseParam(LPCSTR param, BOOL, BOOL)
{
    if (m_nShellCommand == FileOpen) {
        kelm::platform::TraceFormat("Command line: \"%s\" ignored, a path was given already", param);
        return;
    }
    m_nShellCommand = FileOpen;
    m_strFileName = param;
}

// -- Application --------------------------------------------------------------------

CWinApp::CWinApp(LPCSTR appName) : m_pszAppName(appName)
{
    if (g_app) kelm::platform::TraceFormat("Application: a second application object replaces the first");
    g_app = this;
}

CWinApp::~CWinApp()
{
    m_pMainWnd = nullptr;  // the loop is over: closing what is left posts no WM_QUIT
    m_templates.clear();   // closes their documents
    // Cleared last, so AfxGetApp still answers while the documents close. If a later object took
    // over, its registration is left alone.
    if (g_app == this) g_app = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

int CWinApp::Run()
{
    if (m_bRan) {
        kelm::platform::TraceFormat("Application: Run called a second time; refused");
        return -1;
    }
    m_bRan = true;
    for (;;) {
        MSG message;
        // Peeking leaves the message in the queue. OnIdle is called with 0, 1, 2 and so on until a
        // message arrives or it returns FALSE; the default returns FALSE at once, so it runs once
        // each time the queue empties.
        for (LONG idle = 0; !PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE) && OnIdle(idle); ++idle) {
        }
        // Blocks until a message comes. Zero means WM_QUIT, whose wParam becomes the exit code; a
        // failure (-1) also ends the loop.
        if (GetMessageA(&message, nullptr, 0, 0) <= 0) {
            m_nExitCode = message.message == WM_QUIT ? static_cast<int>(message.wParam) : 0;
            return ExitInstance();
        }
        if (!PreTranslateMessage(&message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

int CWinApp::ExitInstance() { return m_nExitCode; }

BOOL CWinApp::PreTranslateMessage(MSG* message)
{
    // Without a main window the stop is null and the walk goes on to the topmost parent.
    return CWnd::WalkPreTranslateTree(m_pMainWnd ? m_pMainWnd->GetSafeHwnd() : nullptr, message);
}

BOOL CWinApp::OnIdle(LONG count)
{
    if (count == 0) {
        if (auto* frame = dynamic_cast<CFrameWnd*>(m_pMainWnd)) frame->OnIdleUpdateCmdUI();
    }
    return FALSE;
}

void CWinApp::AddDocTemplate(CDocTemplate* docTemplate)
{
    if (docTemplate) m_templates.emplace_back(docTemplate);
}

void CWinApp::ParseCommandLine(CCommandLineInfo& info)
{
    for (size_t index = 0; index < m_arguments.size(); ++index) {
        const std::string cp932 = kelm::platform::Utf8ToCp932(m_arguments[index]);
        // No argument is marked as a switch, so the default ParseParam takes even "-x" as a path.
        // Given "a.dat" and "b.dat", the first is stored and the second traced. The CP932 copy
        // lives only for this call, so an override must copy what it keeps.
        info.ParseParam(cp932.c_str(), FALSE, index + 1 == m_arguments.size());
    }
}

BOOL CWinApp::ProcessShellCommand(CCommandLineInfo& info)
{
    switch (info.m_nShellCommand) {
    case CCommandLineInfo::FileNew:
        // The command route is tried first, so an ID_FILE_NEW handler in a derived application's
        // message map replaces the default New.
        if (!OnCmdMsg(ID_FILE_NEW, CN_COMMAND, nullptr, nullptr)) OnFileNew();
        return m_pMainWnd != nullptr;
    case CCommandLineInfo::FileOpen:
        return OpenDocumentFile(info.m_strFileName) != nullptr && m_pMainWnd != nullptr;
    default:
        return TRUE;
    }
}

CDocument* CWinApp::OpenDocumentFile(LPCSTR path)
{
    // Only the first template added is consulted; the order of AddDocTemplate calls therefore
    // decides what New and Open make.
    return m_templates.empty() ? nullptr : m_templates.front()->OpenDocumentFile(path);
}

void CWinApp::CloseAllDocuments(BOOL endSession)
{
    for (const auto& docTemplate : m_templates) docTemplate->CloseAllDocuments(endSession);
}

void CWinApp::OnFileNew()
{
    if (m_templates.empty()) {
        kelm::platform::TraceFormat("Application: File New without a document template");
        return;
    }
    m_templates.front()->OpenDocumentFile(nullptr);
}

void CWinApp::OnFileOpen() { kelm::platform::TraceFormat("Application: File Open has no dialog of its own here"); }

int AfxWinMain(int argc, char** argv)
{
    CWinApp* app = AfxGetApp();
    if (!app) {
        kelm::platform::TraceFormat("AfxWinMain: no application object");
        return 1;
    }
    std::vector<std::string> arguments;
    for (int index = 1; index < argc; ++index) arguments.emplace_back(argv[index]);
    app->SetCommandLine(std::move(arguments));
    if (!app->InitInstance()) {
        // The pointer is emptied before the window is destroyed, so the frame no longer counts as
        // the main window while it closes. ExitInstance still runs for its cleanup, but its result
        // gives way to 1.
        if (CWnd* main = std::exchange(app->m_pMainWnd, nullptr)) main->DestroyWindow();
        app->ExitInstance();
        return 1;
    }
    return app->Run();
}

/*
 * Keeps a document's views, path and title, and carries it through new, open and close. AddView
 * and RemoveView keep m_viewList and each view's m_pDocument in step, and the destructor clears
 * the back pointers that remain. Closing destroys the windows first, then clears the contents and
 * may delete the object. Commands the document does not take go on to its template.
 */
#include "platform/ui/CDocument.h"

#include <algorithm>
#include <string>

#include "platform/CodePage.h"
#include "platform/Trace.h"
#include "platform/WinFile.h"
#include "platform/ui/CFrameWnd.h"
#include "platform/ui/CWinApp.h"

IMPLEMENT_DYNAMIC(CDocument, CCmdTarget)

CDocument::~CDocument()
{
    for (CView* view : m_viewList) view->m_pDocument = nullptr;  // views that outlive us find no document
    if (m_pDocTemplate) m_pDocTemplate->RemoveDocument(this);
}

BOOL CDocument::OnNewDocument()
{
    DeleteContents();
    m_strPathName.Empty();
    // This follows DeleteContents so that an override which marks the document modified while
    // clearing still leaves it unmodified.
    SetModifiedFlag(FALSE);
    return TRUE;
}

BOOL CDocument::OnOpenDocument(LPCSTR path)
{
    // A null path is turned into the same failure value as a missing file; directories are refused
    // as well.
    const DWORD attributes = path ? GetFileAttributesA(path) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        kelm::platform::TraceFormat("Document: \"%s\" is no file to open", path ? path : "");
        return FALSE;
    }
    // This trial open comes before DeleteContents, so an unreadable file leaves the current
    // contents in place. The handle is closed unread: loading the data is up to an override.
    const HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        kelm::platform::TraceFormat("Document: \"%s\" cannot be read (error %u)", path, GetLastError());
        return FALSE;
    }
    CloseHandle(file);
    DeleteContents();
    SetModifiedFlag(FALSE);
    return TRUE;
}

void CDocument::OnCloseDocument()
{
    const BOOL autoDelete = m_bAutoDelete;
    m_bAutoDelete = FALSE;  // not while the frames go
    while (!m_viewList.empty()) {
        CView* view = m_viewList.front();
        CFrameWnd* frame = view->GetParentFrame();
        if (frame)
            frame->DestroyWindow();
        else
            view->DestroyWindow();
        // A view whose window was refused destruction (or had none) stops being ours here,
        // so the loop always ends.
        if (!m_viewList.empty() && m_viewList.front() == view) RemoveView(view);
    }
    m_bAutoDelete = autoDelete;
    DeleteContents();
    // The object may be gone after this line, so neither this method nor its caller may touch the
    // document afterwards unless m_bAutoDelete was off.
    if (m_bAutoDelete) delete this;  // the template made us and gave us up to this call
}

void CDocument::DeleteContents() {}
void CDocument::Serialize(CArchive&) {}
BOOL CDocument::SaveModified() { return TRUE; }
BOOL CDocument::CanCloseFrame(CFrameWnd*) { return SaveModified(); }

void CDocument::UpdateAllViews(CView* sender, LPARAM hint, CObject* hintObject)
{
    // A copy: a view's update may add or remove views.
    const std::vector<CView*> views = m_viewList;
    for (CView* view : views) {
        if (view == sender) continue;
        // The pointer is compared before it is used, since an earlier update may have removed the
        // view. With views A, B and C, if A's update removes B, only C follows; a view added
        // meanwhile is not called in this round.
        if (std::find(m_viewList.begin(), m_viewList.end(), view) == m_viewList.end()) continue;
        view->OnUpdate(sender, hint, hintObject);
    }
}

void CDocument::SetPathName(LPCSTR path, BOOL)
{
    m_strPathName = path ? path : "";
    // The temporary string lasts until SetTitle returns, and SetTitle copies the text.
    SetTitle(std::string(kelm::platform::NameOfPath(std::string_view(m_strPathName))).c_str());
}

void CDocument::SetTitle(LPCSTR title) { m_strTitle = title ? title : ""; }

void CDocument::AddView(CView* view)
{
    // A second entry for the same view would make UpdateAllViews call it twice and leave one
    // behind after RemoveView.
    if (!view || std::find(m_viewList.begin(), m_viewList.end(), view) != m_viewList.end()) return;
    m_viewList.push_back(view);
    view->m_pDocument = this;
}

void CDocument::RemoveView(CView* view)
{
    const auto found = std::find(m_viewList.begin(), m_viewList.end(), view);
    if (found == m_viewList.end()) return;
    m_viewList.erase(found);
    view->m_pDocument = nullptr;
}

BOOL CDocument::OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* handlerInfo)
{
    // The document's own map comes first, so its entry wins over one in the template for the same
    // id.
    if (CCmdTarget::OnCmdMsg(id, code, extra, handlerInfo)) return TRUE;
    return m_pDocTemplate ? m_pDocTemplate->OnCmdMsg(id, code, extra, handlerInfo) : FALSE;
}

// The framework's document: the data a single-document program shows in its views. It
// keeps its views, its path and its changed flag, tells its views of changes
// (UpdateAllViews) and takes commands after its views in the frame's route.
//
// Design notes:
// (1) The document template makes the document and owns it: OnCloseDocument destroys the
//     frames of its views, then deletes the document (m_bAutoDelete), and the template
//     lets go of it in the destructor.
// (2) Saving is the program's own business: SaveModified and CanCloseFrame agree to every
//     close, and Serialize does nothing.
// A document is used on the UI thread.
#pragma once

#include <vector>

#include "platform/ui/CCmdTarget.h"

class CArchive;
class CDocTemplate;
class CFrameWnd;
class CView;

class CDocument : public CCmdTarget {
    DECLARE_DYNAMIC(CDocument)

public:
    CDocument() = default;
    /// Lets go of the template (design note 1).
    ~CDocument() override;

    /// A fresh document: contents deleted, no path, not changed. FALSE refuses the New.
    virtual BOOL OnNewDocument();
    /// Opens `path`: FALSE (traced) when it is no readable file; else contents deleted,
    /// Serialize, not changed. The template sets the path after success.
    virtual BOOL OnOpenDocument(LPCSTR path);
    /// Destroys the frames showing the document, deletes its contents, then the document
    /// itself when m_bAutoDelete is set.
    virtual void OnCloseDocument();
    virtual void DeleteContents();
    virtual void Serialize(CArchive& archive);
    /// Design note 2: TRUE.
    virtual BOOL SaveModified();
    virtual BOOL CanCloseFrame(CFrameWnd* frame);

    /// Calls OnUpdate of every view but `sender`, in the order the views were added.
    void UpdateAllViews(CView* sender, LPARAM hint = 0, CObject* hintObject = nullptr);
    const CString& GetPathName() const { return m_strPathName; }
    /// Sets the path (CP932) and, from its last element, the title.
    virtual void SetPathName(LPCSTR path, BOOL addToRecentFiles = TRUE);
    const CString& GetTitle() const { return m_strTitle; }
    virtual void SetTitle(LPCSTR title);
    virtual void SetModifiedFlag(BOOL modified = TRUE) { m_bModified = modified; }
    BOOL IsModified() const { return m_bModified; }

    void AddView(CView* view);
    void RemoveView(CView* view);
    /// The views in the order they were added.
    const std::vector<CView*>& GetViews() const { return m_viewList; }
    CDocTemplate* GetDocTemplate() const { return m_pDocTemplate; }

    /// The document's own map, then its template's.
    BOOL OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* handlerInfo) override;

    BOOL m_bAutoDelete = TRUE;

protected:
    CString m_strPathName;
    CString m_strTitle;
    BOOL m_bModified = FALSE;

private:
    friend class CDocTemplate;
    CDocTemplate* m_pDocTemplate = nullptr;
    std::vector<CView*> m_viewList;
};

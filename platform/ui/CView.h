// The framework's views: a CView is a child window of a frame showing a document, made by
// the frame from the template's run-time class; a CFormView is a view over a dialog
// template, so its controls behave as a dialog's (Tab, arrows, Enter, Escape).
//
// Design notes:
// (1) A view is added to its document when it is created and removed when the object is
//     deleted. The object deletes itself after its window is gone (PostNcDestroy); while
//     its frame is being destroyed the frame deletes it after itself, so the frame's
//     WM_DESTROY handler still finds the view object alive but its window gone.
// (2) The first update (OnInitialUpdate) comes once, after the document's first New or
//     Open; later ones reach OnUpdate through UpdateAllViews.
// (3) Keys for a form view go to the frame's accelerators first, then to the dialog
//     manager (IsDialogMessageA).
// (4) A form view remembers its focused control when it or its frame is deactivated and
//     gives the focus back there (else to its first tab stop) when it is activated.
// UI thread.
#pragma once

#include "platform/ui/CDocument.h"
#include "platform/ui/CWnd.h"

class CFrameWnd;

#define AFX_IDW_PANE_FIRST 0xE900u
#define AFX_WS_DEFAULT_VIEW (WS_CHILD | WS_VISIBLE | WS_BORDER)

/// What a frame is given to make its view: the view's class and the document it shows.
struct CCreateContext {
    CRuntimeClass* m_pNewViewClass = nullptr;
    CDocument* m_pCurrentDoc = nullptr;
    CDocTemplate* m_pNewDocTemplate = nullptr;
    CFrameWnd* m_pCurrentFrame = nullptr;
};

namespace kelm::ui {
/// The window class of the framework's own windows (frames, plain views, control bars): its
/// procedure is the framework's from creation on.
LPCSTR FrameworkWindowClass();
}  // namespace kelm::ui

class CView : public CWnd {
    DECLARE_DYNAMIC(CView)

public:
    /// Removes the view from its document.
    ~CView() override;

    CDocument* GetDocument() const { return m_pDocument; }
    /// The frame the view is a pane of, or null.
    CFrameWnd* GetParentFrame() const;

    /// Makes the view's window as a child of `parent` and adds it to the context's
    /// document; FALSE (the document unchanged) when the window was not made.
    virtual BOOL Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                        CCreateContext* context);

    /// Design note 2; the default calls OnUpdate(nullptr, 0, nullptr).
    virtual void OnInitialUpdate();
    /// Called by UpdateAllViews; the default invalidates the view.
    virtual void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject);
    /// The frame made `activateView` its active view (activate) or replaced `deactiveView`.
    virtual void OnActivateView(BOOL activate, CView* activateView, CView* deactiveView);

    /// The view's own map, then its document's route.
    BOOL OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* handlerInfo) override;

protected:
    CView() = default;
    void PostNcDestroy() override;
    afx_msg void OnDestroy();

    CDocument* m_pDocument = nullptr;
    bool m_bInCreate = false;  // a window lost while Create runs is Create's to report

    DECLARE_MESSAGE_MAP()

private:
    friend class CDocument;
    friend class CFrameWnd;
    CFrameWnd* m_pDeleteAfter = nullptr;  // the frame being destroyed (design note 1)
};

class CFormView : public CView {
    DECLARE_DYNAMIC(CFormView)

public:
    /// Makes the dialog of the template (from AfxGetResourceHandle) as the view's window;
    /// the template must have WS_CHILD. FALSE when it is absent, broken or no child.
    BOOL Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                CCreateContext* context) override;
    void OnInitialUpdate() override;
    void OnActivateView(BOOL activate, CView* activateView, CView* deactiveView) override;
    /// Design note 3.
    BOOL PreTranslateMessage(MSG* message) override;
    /// Sizes the parent frame so the view is as large as its template; with `shrinkOnly` a
    /// view smaller than the template keeps its size in that direction.
    void ResizeParentToFit(BOOL shrinkOnly = TRUE);
    /// The size the template gave the view, in pixels.
    SIZE GetTotalSize() const { return m_totalSize; }
    /// Design note 4: remembers the focused control, if it is one of the view's.
    void SaveFocusControl();

protected:
    explicit CFormView(UINT templateId);
    explicit CFormView(LPCSTR templateName);
    afx_msg void OnSetFocus(CWnd* oldWnd);

    LPCSTR m_lpszTemplateName;

    DECLARE_MESSAGE_MAP()

private:
    SIZE m_totalSize{0, 0};
    HWND m_hWndFocus = nullptr;
};

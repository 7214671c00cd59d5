// The framework's frame window and its control bars: the main window of a single-document
// program, holding a menu bar, accelerators, a toolbar and a status bar around its view,
// and routing commands through view, document, frame and application.
//
// Design notes:
// (1) LoadFrame(id) takes the menu (m_hMenuDefault), accelerators (m_hAccelTable, may be
//     absent) and document string (its first line is the title) of that id from the
//     resource module; a missing menu or string fails it before any window is made, and
//     the object then deletes itself, as it does after its window is destroyed.
// (2) Commands (WM_COMMAND from menus, accelerators and toolbar buttons) go to the active
//     view, which passes them to its document, then to the frame's own map, then to the
//     application; the first handler wins. Before running one the frame asks the same
//     route for its update, so a grayed command never runs, and one nobody handles is
//     ignored.
// (3) Updates: at WM_INITMENUPOPUP every command item of the popup is updated (grayed when
//     nobody handles it); when the application is idle every toolbar button is.
// (4) On WM_MENUSELECT the status bar shows the first line of the item's string ("text\ntip");
//     when the menu closes, the idle message (string AFX_IDS_IDLEMESSAGE, else nothing).
//     Tooltip requests are answered with the second line of the tool's string.
// (5) Closing the main frame closes the documents: the views' windows are destroyed
//     first, then the frame's (so the frame's WM_DESTROY comes after the views'); after
//     WM_NCDESTROY the frame posts WM_QUIT, deletes its views, then itself; then the
//     document is deleted.
// (6) Layout: docked bars top (toolbar) and bottom (status bar) in creation order, the view
//     (AFX_IDW_PANE_FIRST) in the rest; RecalcLayout runs at every WM_SIZE.
// UI thread.
#pragma once

#include <memory>
#include <vector>

#include "platform/ui/CView.h"
#include "platform/ui/CommandIds.h"
#include "platform/ui/ToolTips.h"

#define AFX_IDW_TOOLBAR 0xE800u
#define AFX_IDW_STATUS_BAR 0xE801u
#define AFX_IDS_APP_TITLE 0xE000u
#define AFX_IDS_IDLEMESSAGE 0xE001u

#define FWS_ADDTOTITLE 0x00008000u

// Control bar styles (the low word of a bar's style; the window gets the rest).
#define CBRS_ALIGN_LEFT 0x1000u
#define CBRS_ALIGN_TOP 0x2000u
#define CBRS_ALIGN_RIGHT 0x4000u
#define CBRS_ALIGN_BOTTOM 0x8000u
#define CBRS_ALIGN_ANY 0xF000u
#define CBRS_TOP (CBRS_ALIGN_TOP | 0x0800u)
#define CBRS_BOTTOM (CBRS_ALIGN_BOTTOM | 0x0200u)
#define CBRS_TOOLTIPS 0x0010u
#define CBRS_FLYBY 0x0020u
#define CBRS_SIZE_DYNAMIC 0x0040u
#define CBRS_GRIPPER 0x00400000u
#define CBRS_ALL 0x0040FFFFu
#define TBSTYLE_FLAT 0x0800u

class CFrameWnd;

/// A bar along an edge of a frame; the frame lays the bars out (design note 6).
class CControlBar : public CWnd {
    DECLARE_DYNAMIC(CControlBar)

public:
    DWORD GetBarStyle() const { return m_dwStyle; }
    void SetBarStyle(DWORD style) { m_dwStyle = style; }
    void EnableDocking(DWORD style) { m_dwDockStyle = style; }
    /// The bar's height in pixels when laid out along the top or bottom.
    virtual int CalcFixedHeight() const = 0;
    /// Updates the bar's buttons through `target`'s command route (design note 3).
    virtual void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) = 0;

protected:
    CControlBar() = default;
    /// Makes the bar's window: a child of `parent` with the CBRS bits kept as the bar style.
    BOOL CreateBar(CWnd* parent, DWORD style, UINT id);
    void PostNcDestroy() override {}

    DWORD m_dwStyle = 0;
    DWORD m_dwDockStyle = 0;
};

/// A row of command buttons from a toolbar resource; a chosen button sends its command to
/// the owner frame like a menu item.
class CToolBar : public CControlBar {
    DECLARE_DYNAMIC(CToolBar)

public:
    /// `controlStyle` is the toolbar's own (TBSTYLE_FLAT), `style` window and CBRS bits;
    /// the borders are kept for the layout.
    BOOL CreateEx(CWnd* parent, DWORD controlStyle = TBSTYLE_FLAT,
                  DWORD style = WS_CHILD | WS_VISIBLE | CBRS_ALIGN_TOP, RECT borders = RECT{0, 0, 0, 0},
                  UINT id = AFX_IDW_TOOLBAR);
    /// The buttons of the toolbar resource `id` (AfxGetResourceHandle); FALSE, the buttons
    /// unchanged, when it is absent or broken.
    BOOL LoadToolBar(UINT id);

    int GetCount() const { return static_cast<int>(m_buttons.size()); }
    /// The command of the button at `index` (0 for a separator or a bad index).
    UINT GetItemID(int index) const;
    /// The position of the button of command `id`, or -1.
    int CommandToIndex(UINT id) const;
    BOOL IsButtonEnabled(UINT id) const;
    BOOL IsButtonChecked(UINT id) const;
    SIZE GetButtonSize() const { return m_buttonSize; }
    /// What a click on the button at `index` does: WM_COMMAND(id, BN_CLICKED) with the bar
    /// as sender to the owner frame. FALSE for a separator, a bad index or a grayed button.
    BOOL ClickButton(int index);
    /// The button's tooltip, asked of the owner frame by command id.
    std::string GetButtonTipText(int index) const;

    int CalcFixedHeight() const override;
    void OnUpdateCmdUI(CFrameWnd* target, BOOL disableIfNoHandler) override;

private:
    friend class CToolCmdUI;
    struct Button {
        UINT id;
        bool enabled;
        bool checked;
    };
    std::vector<Button> m_buttons;
    SIZE m_buttonSize{16, 15};
    RECT m_borders{0, 0, 0, 0};
};

/// A one-line bar of text panes; pane 0 takes the frame's messages.
class CStatusBar : public CControlBar {
    DECLARE_DYNAMIC(CStatusBar)

public:
    BOOL Create(CWnd* parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_BOTTOM, UINT id = AFX_IDW_STATUS_BAR);
    /// One pane per id: ID_SEPARATOR an empty pane, any other the string of that id.
    BOOL SetIndicators(const UINT* ids, int count);
    /// FALSE for a bad index. Pane 0's text is also the bar's window text.
    BOOL SetPaneText(int index, LPCSTR text);
    CString GetPaneText(int index) const;
    int GetCount() const { return static_cast<int>(m_panes.size()); }

    int CalcFixedHeight() const override;
    void OnUpdateCmdUI(CFrameWnd*, BOOL) override {}

private:
    std::vector<CString> m_panes{CString()};
};

class CFrameWnd : public CWnd {
    DECLARE_DYNCREATE(CFrameWnd)

public:
    CFrameWnd() = default;

    HMENU m_hMenuDefault = nullptr;
    /// Translated in PreTranslateMessage; a caller may clear it for a while and restore it.
    HACCEL m_hAccelTable = nullptr;

    /// Design note 1.
    virtual BOOL LoadFrame(UINT id, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, CWnd* parent = nullptr,
                           CCreateContext* context = nullptr);
    BOOL PreCreateWindow(CREATESTRUCTA& create) override;
    /// Key messages of the frame and its children through m_hAccelTable.
    BOOL PreTranslateMessage(MSG* message) override;
    /// Design note 2.
    BOOL OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* handlerInfo) override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    /// Design note 5: the views' windows first.
    BOOL DestroyWindow() override;

    /// Design note 6.
    virtual void RecalcLayout(BOOL notify = TRUE);
    CView* GetActiveView() const { return m_pViewActive; }
    void SetActiveView(CView* view, BOOL notify = TRUE);
    CDocument* GetActiveDocument() const;
    /// Makes the view of the context's class as pane `id`; null when it was not made.
    CWnd* CreateView(CCreateContext* context, UINT id = AFX_IDW_PANE_FIRST);
    /// The first update of the frame's views, then (makeVisible) showing the frame.
    void InitialUpdateFrame(CDocument* document, BOOL makeVisible);
    virtual void ActivateFrame(int cmdShow = -1);

    void EnableDocking(DWORD style) { m_dwDockStyle = style; }
    void DockControlBar(CControlBar* bar);
    /// The status bar's pane 0.
    void SetMessageText(LPCSTR text);
    void SetMessageText(UINT id);
    /// The first line of string `id` of the resource module (empty for 0 or none).
    virtual void GetMessageString(UINT id, CString& message) const;
    /// The idle update of the control bars (design note 3).
    void OnIdleUpdateCmdUI();

protected:
    virtual BOOL OnCreateClient(LPCREATESTRUCTA create, CCreateContext* context);
    void PostNcDestroy() override;

    afx_msg int OnCreate(LPCREATESTRUCTA create);
    afx_msg void OnDestroy();
    afx_msg void OnClose();
    afx_msg void OnSize(UINT type, int cx, int cy);
    afx_msg void OnSetFocus(CWnd* oldWnd);
    afx_msg void OnActivate(UINT state, CWnd* other, BOOL minimised);
    afx_msg void OnMenuSelect(UINT item, UINT flags, HMENU menu);
    afx_msg void OnInitMenuPopup(CMenu* popup, UINT index, BOOL sysMenu);
    afx_msg BOOL OnToolTipText(UINT id, NMHDR* header, LRESULT* result);

    UINT m_nIDHelp = 0;
    CString m_strTitle;

    DECLARE_MESSAGE_MAP()

private:
    friend class CView;
    CView* m_pViewActive = nullptr;
    DWORD m_dwDockStyle = 0;
    std::vector<CView*> m_viewsToDelete;  // design note 5
};

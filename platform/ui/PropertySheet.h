// The framework's property sheet: a modal dialog holding pages made from dialog templates,
// a row of tabs (one per page) above them, and OK and Cancel below.
//
// Design notes:
// (1) DoModal checks every page's template first: a missing one (or no page at all) gives
//     -1 and makes nothing. The sheet is as large as the largest page; each page is made
//     (CreatePageDialog, as a child holding its controls) when first shown and kept,
//     hidden, while another page shows. Its tab text is the caption id's string given to
//     the page, else its template's caption.
// (2) The tab row is a static text (AFX_IDC_TAB_CONTROL) the front end shows as it is:
//     each page's tab text, the active one in brackets. Ctrl+Tab and Ctrl+Page Down go to
//     the next page, Ctrl+Shift+Tab and Ctrl+Page Up to the previous one (round).
// (3) Changing pages asks the leaving page's OnKillActive (FALSE keeps it), then shows the
//     new page, calls its OnSetActive and puts the focus on its first tab stop. A page whose
//     template names a menu shows that menu in the sheet's menu bar while it is active; the
//     menu's commands (and WM_INITMENUPOPUP) and every command that is not OK or Cancel go
//     to the active page.
// (4) OK (Enter, or the OK button): the active page's OnKillActive, then OnApply of each
//     page made (visited) in order; a FALSE from either keeps the sheet open on that page.
//     Otherwise the sheet ends with IDOK. Cancel (Escape, the Cancel button, closing the
//     window) calls OnReset of each page made and ends with IDCANCEL.
// (5) A page's own OnOK and OnCancel do not end anything: the sheet does. A page passes the
//     keys to the sheet, so Tab moves over the page's controls and the sheet's buttons.
// UI thread only; the sheet borrows its pages (the caller owns them).
#pragma once

#include <string>
#include <vector>

#include "platform/CString.h"
#include "platform/ui/CDialog.h"

#define PSH_NOAPPLYNOW 0x00000080u
/// The id of the sheet's tab row.
#define AFX_IDC_TAB_CONTROL 0x3020

/// The sheet's header, as callers set flags in it before DoModal.
struct PROPSHEETHEADERA {
    DWORD dwSize;
    DWORD dwFlags;
    HWND hwndParent;
    HINSTANCE hInstance;
    LPCSTR pszCaption;
    UINT nPages;
    UINT nStartPage;
};

class CPropertySheet;

/// One page of a sheet: a dialog from its template, told when it becomes active, loses that
/// state, and when the sheet ends with OK (OnApply) or Cancel (OnReset).
class CPropertyPage : public CDialog {
public:
    explicit CPropertyPage(UINT templateId, UINT captionId = 0);
    explicit CPropertyPage(LPCSTR templateName, UINT captionId = 0);

    /// Becoming the shown page; the default reloads the controls from the members after the
    /// first time. TRUE.
    virtual BOOL OnSetActive();
    /// Another page or OK asks to leave: the default validates (UpdateData(TRUE)).
    virtual BOOL OnKillActive();
    /// The sheet's OK: the default calls OnOK and answers TRUE; FALSE keeps the sheet open.
    virtual BOOL OnApply();
    /// The sheet's Cancel: the default calls OnCancel.
    virtual void OnReset();
    /// Keys go to the sheet's dialog manager, not the page's own (design note 5).
    BOOL PreTranslateMessage(MSG* message) override;
    void SetModified(BOOL changed = TRUE) { m_bModified = changed != FALSE; }

    /// The tab text: the caption id's string, else (once the sheet ran) the template's caption.
    CString m_strCaption;

protected:
    /// Nothing: the sheet ends (design note 5).
    void OnOK() override;
    void OnCancel() override;

private:
    friend class CPropertySheet;
    bool m_bFirstSetActive = true;
    bool m_bModified = false;
    HMENU m_hMenu = nullptr;  // the template's menu while the sheet runs
};

/// The sheet. Borrows its pages; UI thread only.
class CPropertySheet : public CWnd {
public:
    explicit CPropertySheet(LPCSTR caption, CWnd* parent = nullptr, UINT selectPage = 0);
    explicit CPropertySheet(UINT captionId, CWnd* parent = nullptr, UINT selectPage = 0);
    ~CPropertySheet() override;
    CPropertySheet(const CPropertySheet&) = delete;
    CPropertySheet& operator=(const CPropertySheet&) = delete;

    /// Adds a page (borrowed) at the end; a null page is ignored.
    void AddPage(CPropertyPage* page);
    /// Runs the sheet (design notes 1 to 4): IDOK, IDCANCEL, or -1 when it was not made.
    virtual INT_PTR DoModal();
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    /// Null for an index outside the pages.
    CPropertyPage* GetPage(int index) const;
    /// Null while the sheet is not running.
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const { return m_nActive; }
    /// Changes the page as the keys do (OnKillActive may refuse); before DoModal, the page
    /// to start on. FALSE when refused or out of range.
    BOOL SetActivePage(int index);
    BOOL SetActivePage(CPropertyPage* page);
    void SetTitle(LPCSTR caption);
    void EndDialog(int result);
    /// The tab row's text (design note 2).
    std::string TabRowText() const;

    PROPSHEETHEADERA m_psh{};

private:
    static INT_PTR CALLBACK SheetProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    BOOL Activate(int index);
    void OnSheetOK();
    void OnSheetCancel();
    /// Takes the page keys (design note 2); TRUE when taken.
    BOOL PageKey(const MSG& message);
    void ShowTabs();

    std::string m_strCaption;
    CWnd* m_pParentWnd;
    std::vector<CPropertyPage*> m_pages;
    int m_nActive = -1;
};

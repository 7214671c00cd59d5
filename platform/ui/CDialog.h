// The framework's dialog: a CWnd over a dialog made from a template of the resource
// module (AfxGetResourceHandle), run modally (DoModal) or modeless (Create), with data
// exchange between members and controls.
//
// Design notes:
// (1) The object takes the dialog's messages from WM_INITDIALOG on (it subclasses the
//     window there and calls OnInitDialog); IDOK and IDCANCEL reach OnOK and OnCancel.
// (2) DoModal's loop offers each message to the pre-translation walk (from the message's
//     window up to the dialog) before the dialog manager's keys, so a control's or the
//     dialog's PreTranslateMessage sees keys first; CDialog's own passes keys to
//     IsDialogMessageA.
// (3) UpdateData(TRUE) reads the controls into the members; a text that is no number for
//     an int member fails the exchange (FALSE), leaves the member as it was and puts the
//     focus on the control.
#pragma once

#include "platform/ui/CWnd.h"
#include "platform/ui/Dialog.h"

class CDialog;

/// What DoDataExchange is given: the dialog and the direction.
class CDataExchange {
public:
    CDataExchange(CDialog* dialog, BOOL saveAndValidate) : m_pDlgWnd(dialog), m_bSaveAndValidate(saveAndValidate) {}
    CDialog* m_pDlgWnd;
    BOOL m_bSaveAndValidate;
    /// Ends the exchange as failed, with the focus on the control.
    void Fail(int id);
    bool m_failed = false;
};

void DDX_Text(CDataExchange* exchange, int id, CString& value);
void DDX_Text(CDataExchange* exchange, int id, int& value);
void DDX_Text(CDataExchange* exchange, int id, UINT& value);
void DDX_Check(CDataExchange* exchange, int id, int& value);
/// The selected index of a combo box (CB_GETCURSEL, CB_SETCURSEL).
void DDX_CBIndex(CDataExchange* exchange, int id, int& value);
/// The selected index of a list box (LB_GETCURSEL, LB_SETCURSEL).
void DDX_LBIndex(CDataExchange* exchange, int id, int& value);
/// Attaches a member control to the dialog's control once.
void DDX_Control(CDataExchange* exchange, int id, CWnd& control);

#define CB_GETCURSEL 0x0147u
#define CB_SETCURSEL 0x014Eu
#define LB_SETCURSEL 0x0186u
#define LB_GETCURSEL 0x0188u

class CDialog : public CWnd {
public:
    CDialog() = default;
    explicit CDialog(UINT templateId, CWnd* parent = nullptr);
    CDialog(LPCSTR templateName, CWnd* parent = nullptr);

    /// Runs the dialog modally: EndDialog's result, or -1 when it was not made.
    virtual INT_PTR DoModal();
    /// Creates it modeless; FALSE when it was not made.
    virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
    virtual BOOL Create(LPCSTR templateName, CWnd* parent = nullptr);
    void EndDialog(int result);

    /// Exchanges data with the controls (design note 3); FALSE when a value was refused.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    /// Attaches `control` to the dialog's control of that id and takes its messages.
    BOOL SubclassDlgItem(UINT id, CWnd* control);
    /// Centres the window on `alternateOwner`, else its owner or parent, else the screen.
    void CenterWindow(CWnd* alternateOwner = nullptr);

    virtual BOOL OnInitDialog();
    BOOL PreTranslateMessage(MSG* message) override;

protected:
    virtual void DoDataExchange(CDataExchange* exchange);
    virtual void OnOK();
    virtual void OnCancel();

    LPCSTR m_lpszTemplateName = nullptr;
    CWnd* m_pParentWnd = nullptr;

    DECLARE_MESSAGE_MAP()

private:
    friend INT_PTR CALLBACK AfxDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    HWND MakeWindow(LPCSTR templateName, CWnd* parent);
};

/// CDialog's dialog procedure (design note 1).
INT_PTR CALLBACK AfxDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

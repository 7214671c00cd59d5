// Ids of the framework tests' program: the form view's template, the template of the
// document, frame and view, and the commands whose routes the tests follow.
#define IDD_FORM 101
#define IDR_MAIN 102
#define IDR_NO_MENU 103
#define IDR_NO_TOOLBAR 104
#define IDR_NO_STRING 105
#define IDD_POPUP_FORM 106

#define IDC_FORM_EDIT 1001
#define IDC_FORM_BUTTON 1002
#define IDC_FORM_PLAIN 1003

#define ID_CMD_VIEW 32771
#define ID_CMD_DOC 32772
#define ID_CMD_FRAME 32773
#define ID_CMD_APP 32774
#define ID_CMD_EVERYONE 32775
#define ID_CMD_NOBODY 32776
#define ID_CMD_EXIT 32777
#define IDS_READY 57345
#define IDS_FILE_NEW 57600

#define IDD_PAGE_WORDS 110
#define IDD_PAGE_CONVERT 111
#define IDR_PAGE_MENU 112
#define IDD_PAGE_MISSING 113
#define IDC_PAGE_WORD 1010
#define IDC_PAGE_LIST 1011
#define IDC_PAGE_SPIN 1012
#define IDC_PAGE_FILE 1013
#define ID_PAGE_CUT 40001

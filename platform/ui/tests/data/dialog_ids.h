// Ids of the dialog test templates, shared by their script and the tests.
#define IDD_KEYS 200
#define IDD_ONE 201
#define IDD_PLAIN_FONT 202

#define IDC_LABEL 1000
#define IDC_NAME 1001
#define IDC_VOICE 1002
#define IDC_LOUD 1003
#define IDC_SOFT 1004
#define IDC_MALE 1005
#define IDC_FEMALE 1006
#define IDC_CHILD 1007
#define IDC_ROBOT 1008
#define IDC_APPLY 1009
#define IDC_PITCH 1010
#define IDC_SCROLL 1011
#define IDD_PAGE 203
#define IDC_PAGE_FIRST 1012
#define IDC_PAGE_SECOND 1013

// The menu tests' menu bar and accelerator table.
#define IDR_MENU 300
#define IDR_ACCEL 301
#define ID_FILE_OPEN 40001
#define ID_FILE_SAVE 40002
#define ID_APP_EXIT 40003
#define ID_EDIT_UNDO 40010
#define ID_EDIT_CUT 40011
#define ID_EDIT_PASTE 40012
#define ID_EDIT_CLEAR 40013
#define ID_VOLUME_LINE 40020
#define ID_VOLUME_MIC 40021
#define ID_RECORD 40022
#define ID_FONT_LARGE 40030
#define ID_FONT_SMALL 40031
#define ID_HELP_ABOUT 40040

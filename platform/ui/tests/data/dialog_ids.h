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

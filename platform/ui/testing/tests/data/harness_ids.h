// Ids of the harness's own test templates and strings.
#define IDD_FORM 300
#define IDD_OUTER 301
#define IDD_INNER 302
#define IDC_LABEL 1001
#define IDC_NAME 1002
#define IDC_LOUD 1003
#define IDC_MALE 1004
#define IDC_FEMALE 1005
#define IDC_LEVEL 1006
#define IDC_RATE 1007
#define IDC_NESTED 1008
#define IDS_GREETING 61693
#define IDS_NAME 61748

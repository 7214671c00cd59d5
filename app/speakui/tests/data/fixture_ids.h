// Ids of the resource plug-in fixtures' own strings.
#define IDS_FIXTURE_REPLACEMENT 500
#define IDS_FIXTURE_127 601
#define IDS_FIXTURE_128 602
#define IDS_FIXTURE_1000 603

// The speaking dialogs' fixtures: templates and their controls.
#define IDD_FIXTURE_ONE_STOP 910
#define IDD_FIXTURE_SCALE 911
#define IDD_FIXTURE_MISSING 919
#define IDC_FIXTURE_LABEL 1901
#define IDC_FIXTURE_START 1902
#define IDC_FIXTURE_SHORT 1903
#define IDC_FIXTURE_LONG 1904
#define IDC_FIXTURE_EDIT 1905
#define IDC_FIXTURE_COMBO 1906

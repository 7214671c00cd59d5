// Ids of the resource test fixture, shared by its script and the tests.
#define IDM_MAIN 102
#define IDD_PLAIN 120
#define IDD_EXTENDED 126
#define IDR_ACCEL 130
#define IDB_GLYPH 201
#define IDI_APP 102
#define IDR_TOOLBAR 128

#define IDS_HELLO 100
#define IDS_JAPANESE 101
#define IDS_ESCAPES 102
#define IDS_127 61203
#define IDS_128 61204
#define IDS_CUT 61205
// Win32 packs strings sixteen to a block, in block id / 16 + 1 at index id % 16. So 15 is index 15
// of block 1 and 16 is index 0 of block 2, on either side of a boundary.
#define IDS_LAST_OF_BLOCK 15
#define IDS_FIRST_OF_BLOCK 16

#define ID_FILE_OPEN 57601
#define ID_FILE_SAVE 57603
#define ID_APP_EXIT 57665
#define ID_EDIT_UNDO 57643
#define ID_VOLUME_LINE 32801
#define ID_VOLUME_MIC 32802
#define ID_VOLUME_WAVE 32803
#define ID_FONT_LARGE 32810
#define ID_FONT_SMALL 32811
#define ID_HELP_ABOUT 57664

#define IDC_VOICE 1104
#define IDC_PITCH 1105
#define IDC_DEFAULT 1101
#define IDC_LABEL 1097
#define IDC_SCROLL 1106
#define IDC_EDIT 1108

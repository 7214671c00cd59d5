// Ids of the program's own resources (KelmRec.rc), the ones no resource plug-in holds: the
// main view's form, the frame's menu, accelerators, toolbar, icon and document string, the
// application title and the about box's two pictures. The command ids the menu, the
// accelerators and the toolbar name are the plug-ins' (plugins/resources-en/KvrIds.h).
// Only #define lines, so resource scripts include it.
#pragma once

// ---- The main view's form and the frame's resources (menu, accelerators, toolbar, icon,
// document string) ----
#define IDD_MAIN_VIEW 101
#define IDR_MAINFRAME 102

// ---- Strings ----
#define IDS_PROGRAM_TITLE 57344
// Words the view speaks that no resource plug-in holds.
#define IDS_SAY_UNDO 24001
#define IDS_SAY_CUT 24002
#define IDS_SAY_COPY 24003
#define IDS_SAY_PASTE 24004
#define IDS_SAY_FINISHED 24005
#define IDS_SAY_SELECT_ALL 24006
#define IDS_SAY_REFRESH 24007

// ---- Bitmaps: the about box's pictures ----
#define IDB_ABOUT_PROGRAM 220
#define IDB_ABOUT_MAKER 254

// ---- Controls of the main view's form ----
#define IDC_VIEW_SECTION_LIST 1000
#define IDC_VIEW_PHRASE_LIST 1003
#define IDC_VIEW_PLAY 1004
#define IDC_VIEW_RECORD 1005
#define IDC_VIEW_LEVEL_UP 1012
#define IDC_VIEW_FORWARD 1013
#define IDC_VIEW_LAST 1014
#define IDC_VIEW_STOP 1015
#define IDC_VIEW_BACK 1016
#define IDC_VIEW_FIRST 1017
#define IDC_VIEW_LEVEL_DOWN 1018
#define IDC_VIEW_GROUP 1019
#define IDC_VIEW_PAGE 1020
#define IDC_VIEW_AUDIO_FORMAT 1027
#define IDC_VIEW_RECORDED_FORMAT 1028
#define IDC_VIEW_MARK 1029
#define IDC_VIEW_RECORD_MODE 1031
#define IDC_VIEW_RECORD_STATE 1035
#define IDC_VIEW_SECTION_NUMBER 1036
#define IDC_VIEW_PHRASE_NUMBER 1037
#define IDC_VIEW_SECTION_COUNT 1038
#define IDC_VIEW_PHRASE_COUNT 1039
#define IDC_VIEW_PLAY_SPEED 1053
#define IDC_VIEW_RECORD_VOLUME 1054
#define IDC_VIEW_NEW_SECTION 1064
#define IDC_VIEW_SECTION_LABEL 1070
#define IDC_VIEW_PHRASE_LABEL 1071
#define IDC_VIEW_SECTION_SLASH 1085
#define IDC_VIEW_PHRASE_SLASH 1086
#define IDC_VIEW_WAVE_OUT_VOLUME 1114
#define IDC_VIEW_SOURCE_LABEL 1115
#define IDC_VIEW_WAVE_OUT_LABEL 1116
#define IDC_VIEW_RECORDING_FORMAT_LABEL 1117
#define IDC_VIEW_RECORDED_FORMAT_LABEL 1123

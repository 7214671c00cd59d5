// The ids of the engine's dialogs in its own resources (VelSapi.rc).
#pragma once

#define IDD_ABOUT 101
#define IDD_TRANSLATE 103
#define IDD_GENERAL 104
#define IDD_LEXICON 105

#define IDC_DIGITS_AUTO 1001
#define IDC_DIGITS_ONE_BY_ONE 1002
#define IDC_CUT_SPACES 1003
#define IDC_CUT_LINE_BREAKS 1004
#define IDC_MAIL_DATES 1005
#define IDC_SLASH_DATES 1006
#define IDC_DATE_AUTO 1007
#define IDC_DATE_YMD 1008
#define IDC_DATE_MDY 1009
#define IDC_HEIGHT 1010
#define IDC_SPEED 1011
#define IDC_VOLUME 1012
#define IDC_HIGH_TONE 1013
#define IDC_ECHO 1014
#define IDC_TEST_FIRST 1015  // the test buttons 1015..1017 (the lexicon's two are 1015, 1016)
#define IDC_TEST_LAST 1017
#define IDC_PAN_LEFT 1018
#define IDC_PAN_CENTRE 1019
#define IDC_PAN_RIGHT 1020
#define IDC_WORD 1021
#define IDC_READING 1022
#define IDC_COMMON_NOUN 1023
#define IDC_PROPER_NOUN 1024
#define IDC_SURU_NOUN 1025
#define IDC_ADD 1026
#define IDC_ABOUT_TEXT 1027

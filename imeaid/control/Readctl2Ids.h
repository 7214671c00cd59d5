// The resource ids of the reading control's module (readctl2.rc).
#pragma once

#define IDS_READCTL2 1
#define IDS_READCTL2_PPG 2
#define IDS_READCTL2_PPG_CAPTION 200

#define IDB_READCTL2 1
#define IDI_ABOUTDLL 1
#define IDI_READCTL2 2

#define IDD_ABOUTBOX_READCTL2 1
#define IDD_PROPPAGE_READCTL2 200

#define IDC_ABOUT_TITLE 101
#define IDC_ABOUT_NOTE 102
#define IDC_PAGE_NAME 201

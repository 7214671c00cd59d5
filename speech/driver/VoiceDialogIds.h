// The ids of the voice settings dialog in the driver's own resources (quodrv32.rc).
#pragma once

#define IDD_VOICE_SETTINGS 101
#define IDB_SAMPLE_MASK 102
#define IDB_SAMPLE_UP 103
#define IDB_SAMPLE_DOWN 104

#define IDC_SAMPLE_FIRST 100  // owner-drawn sample buttons 100..104
#define IDC_SAMPLE_LAST 104
#define IDC_HEIGHT 105
#define IDC_SPEED 106
#define IDC_VOLUME 107
#define IDC_HEIGHT_LABEL 108
#define IDC_SPEED_LABEL 109
#define IDC_VOLUME_LABEL 110
#define IDC_VOICE_TYPE 111
#define IDC_HIGH_TONE 112
#define IDC_ECHO 113
#define IDC_FIGURE 114
#define IDC_YOUNG 1005

#define IDA_FIGURE_FIRST 105  // the figure's clips: 105 Taro, 106 Hanako, 107 robot Taro, 108 robot Ko

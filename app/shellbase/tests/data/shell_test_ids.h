// Ids of the test program's own resources.
#pragma once

#define IDD_FORMAT_TEST 100
#define IDC_FORMAT_COMBO 1001

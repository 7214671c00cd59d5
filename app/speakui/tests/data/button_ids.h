// The glyphs the themed button's tests give their program.
#pragma once

#define IDB_TEST_FOUR_COLOUR 1
#define IDB_TEST_PALETTED 2
#define IDB_TEST_ABSENT 3

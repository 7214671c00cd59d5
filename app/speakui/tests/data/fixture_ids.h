// Ids of the resource plug-in fixtures' own strings.
#define IDS_FIXTURE_REPLACEMENT 500
#define IDS_FIXTURE_127 601
#define IDS_FIXTURE_128 602
#define IDS_FIXTURE_1000 603

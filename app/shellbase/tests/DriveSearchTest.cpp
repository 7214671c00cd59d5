// The start-up drive search over scripted drive interfaces (the letter found, no drive, an
// interface that does not open; what is opened is closed again in order) and over the
// disc writer with an emulated drive.
#include "app/shellbase/DriveSearch.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/disc/tests/DriveTestSupport.h"
#include "platform/testing/ScopedEmulatedDrive.h"
#include "platform/testing/TestSupport.h"

namespace {

class ScriptedSearch final : public kelm::shell::IDriveSearch {
public:
    int opens = 1;          // OpenInterface's answer
    BYTE letter = 0;        // 0: no drive found
    std::vector<std::string> log;

    int OpenInterface() override
    {
        log.push_back("open");
        return opens;
    }
    intptr_t FindFirstDrive(TDC_DRIVE_INFO* info, unsigned char choice) override
    {
        log.push_back("find " + std::to_string(info->byRequest) + " " + std::to_string(choice));
        if (!letter) return -1;
        info->cDriveLetter = static_cast<char>(letter);
        return 42;
    }
    void FindDriveClose(intptr_t handle) override { log.push_back("find close " + std::to_string(handle)); }
    void CloseInterface() override { log.push_back("close"); }
};

}  // namespace

TEST(DriveSearchTest, FindsTheFirstDriveAndClosesWhatItOpened)
{
    struct Case {
        const char* name;
        int opens;
        BYTE letter;
        char found;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"drive E", 1, 'E', 'E', {"open", "find 2 15", "find close 42", "close"}},
        {"a lower-case letter", 1, 'f', 'F', {"open", "find 2 15", "find close 42", "close"}},
        {"no drive", 1, 0, 0, {"open", "find 2 15", "close"}},
        {"the interface does not open", 0, 'E', 0, {"open"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSearch search;
        search.opens = c.opens;
        search.letter = c.letter;
        kelm::shell::SetDriveSearch(&search);
        EXPECT_EQ(kelm::shell::FindFirstCdDrive(), c.found);
        kelm::shell::SetDriveSearch(nullptr);
        EXPECT_EQ(search.log, c.log);
    }
}

// The program's search goes through the disc writer: no drive while the drive directory is
// empty, then the emulated drive under F.
TEST(DriveSearchTest, TheProgramsSearchFindsTheEmulatedDriveThroughTheWriter)
{
    kelm::disc::testing::IsolatedDrives isolated;
    EXPECT_EQ(kelm::shell::FindFirstCdDrive(), 0);
    kelm::testing::TempDir disc;
    const kelm::testing::ScopedEmulatedDrive drive('F', disc.File("disc"));
    EXPECT_EQ(kelm::shell::FindFirstCdDrive(), 'F');
}

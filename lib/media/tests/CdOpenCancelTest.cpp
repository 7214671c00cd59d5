// Cancelling an open of the CD medium from another thread while it waits for the disc, on
// an emulated drive whose disc keeps becoming ready.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "lib/media/tests/CdAccessFixture.h"

namespace {

class CdOpenCancelTest : public EmulatedCdFixture {
protected:
    /// Loads the disc again (START STOP UNIT), so the faults armed count from now.
    void Reload()
    {
        const BYTE load[6] = {0x1B, 0, 0, 0, 0x03, 0};
        ASSERT_TRUE(m_drive.Drive().Execute(load, kelm::platform::ScsiDirection::None, nullptr, 0, 5000).transportOk);
    }
};

TEST_F(CdOpenCancelTest, ACancelledWaitForTheDiscFailsTheOpenAndACancelBeforehandFailsTheNextOpenOnce)
{
    kelm::platform::EmulatorFaults becomingReady;
    becomingReady.notReadyAfterLoad = 1 << 30;  // never ready while the test waits
    m_drive.Drive().SetFaults(becomingReady);
    Reload();
    m_drive.Drive().ClearLog();
    std::thread opener([this] { EXPECT_EQ(m_cd.Open(3, nullptr), 0); });
    // The open waits once it asks whether the disc is ready (TEST UNIT READY) and hears
    // "becoming ready".
    const auto waiting = [this] {
        const auto log = m_drive.Drive().Log();
        return std::count_if(log.begin(), log.end(), [](const auto& c) { return c.cdb[0] == 0x00; }) >= 2;
    };
    while (!waiting()) std::this_thread::yield();
    EXPECT_EQ(m_cd.OpenDriveCancel(), 1);
    opener.join();
    EXPECT_EQ(m_cd.IsOpenedDrive(), 0);

    m_drive.Drive().SetFaults({});
    Reload();
    EXPECT_EQ(m_cd.OpenDriveCancel(), 0);  // nothing waits: only remembered
    m_drive.Drive().ClearLog();
    EXPECT_EQ(m_cd.Open(3, nullptr), 0);
    EXPECT_TRUE(m_drive.Drive().Log().empty());
    EXPECT_EQ(m_cd.Open(3, nullptr), 1);
}

}  // namespace

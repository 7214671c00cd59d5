// Cancelling an open of the CD medium from another thread while it waits for the disc.
#include <gtest/gtest.h>

#include <thread>

#include "lib/media/tests/CdAccessFixture.h"

namespace {

using CdOpenCancelTest = CdAccessFixture;

TEST_F(CdOpenCancelTest, ACancelledWaitForTheDiscFailsTheOpenAndACancelBeforehandFailsTheNextOpenOnce)
{
    m_disc->waitsForCancel = true;
    std::thread opener([this] { EXPECT_EQ(m_cd.Open(0, nullptr), 0); });
    m_disc->AwaitWaiting();
    EXPECT_EQ(m_cd.OpenDriveCancel(), 1);
    opener.join();
    EXPECT_EQ(m_cd.IsOpenedDrive(), 0);
    EXPECT_EQ(m_disc->liveDrives, 0);

    m_disc->waitsForCancel = false;
    EXPECT_EQ(m_cd.OpenDriveCancel(), 0);  // nothing waits: only remembered
    m_disc->calls.clear();
    EXPECT_EQ(m_cd.Open(0, nullptr), 0);
    EXPECT_TRUE(m_disc->calls.empty());
    EXPECT_EQ(m_cd.Open(0, nullptr), 1);
}

}  // namespace

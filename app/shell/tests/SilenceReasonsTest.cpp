// Why a run is silent, as the program says it on the terminal: a voice that did not open
// (with the setting that cures it), nothing for a run silenced on purpose.
#include "app/shell/SilenceReasons.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/TestSupport.h"

namespace {

using kelm::testing::ScopedEnvironment;

bool AnyHolds(const std::vector<std::string>& reasons, const std::string& text)
{
    for (const std::string& reason : reasons)
        if (reason.find(text) != std::string::npos) return true;
    return false;
}

TEST(SilenceReasonsTest, AVoiceThatDidNotOpenIsNamedWithTheSettingThatCuresIt)
{
    const ScopedEnvironment audio("KELM_AUDIO", "test");
    {
        const ScopedEnvironment data("ESPEAK_DATA_PATH", "/nowhere/espeak");
        const std::vector<std::string> reasons = kelm::shell::SilenceReasons(nullptr);
        EXPECT_TRUE(AnyHolds(reasons, "no voice opened")) << ::testing::PrintToString(reasons);
        EXPECT_TRUE(AnyHolds(reasons, "ESPEAK_DATA_PATH=/nowhere/espeak")) << ::testing::PrintToString(reasons);
    }
    {
        const ScopedEnvironment data("ESPEAK_DATA_PATH", nullptr);
        const std::vector<std::string> reasons = kelm::shell::SilenceReasons(nullptr);
        EXPECT_TRUE(AnyHolds(reasons, "espeak-ng-data")) << ::testing::PrintToString(reasons);
    }
}

TEST(SilenceReasonsTest, ARunSilencedOnPurposeHasNoReason)
{
    const ScopedEnvironment audio("KELM_AUDIO", "null");
    EXPECT_TRUE(kelm::shell::SilenceReasons(nullptr).empty());
}

}  // namespace

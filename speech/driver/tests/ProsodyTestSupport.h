// Reading strings for the prosody tests: UTF-8 fixtures made CP932 by iconv, read into the
// full-width codes and the items of one clause.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "speech/driver/ProsodyItems.h"

namespace kelm::driver::prosody_testing {

inline std::vector<ClauseChar> Codes(const std::string& utf8)
{
    bool ok = false;
    const std::string cp932 = kelm::platform::Utf8ToCp932(utf8, &ok);
    EXPECT_TRUE(ok) << utf8;
    return FullWidthCodes(cp932);
}

/// The items of the first clause of `utf8`, double geminates reduced.
inline std::vector<ProsodyItem> Items(const std::string& utf8)
{
    std::vector<ProsodyItem> items = KanaToItems(Codes(utf8)).items;
    ReduceDoubleGeminates(items);
    return items;
}

}  // namespace kelm::driver::prosody_testing
